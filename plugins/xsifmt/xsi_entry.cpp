/*
 * Connects the plug-in to the engine. OxDLLFunc answers the engine's commands, and its start
 * command stores the API and module, registers the icon, and describes and registers the dotXSI
 * file type whose handler is XsiFormatCallback. The callback then routes each request by code to
 * the export or import option pages, to an import that runs a TXSIReader over the stream into the
 * scene, or to export.
 */
#include "xsi_entry.h"

#include <cstring>
#include <memory>

#include "ox_filetype.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "xsi_module.h"
#include "xsi_pages.h"
#include "xsi_reader.h"
#include "xsi_writer.h"

namespace {

constexpr int kBuiltForApi = 134;
constexpr intptr_t kStarted = kOxStartAccepted | kOxStartMayStayUnloaded;
constexpr char16_t kVersionText[] = u"2.23";
constexpr char16_t kDescription[] = u"Softimage dotXSI Import/Export";
constexpr char16_t kExtensions[] = u"xsi";
constexpr char16_t kFormatName[] = u"Softimage dotXSI scene";
constexpr uint8_t kPlacementMode = 4;
// The default view of an imported scene: 273, 295 and 214 degrees.
constexpr float kViewAngles[3] = {4.764749f, 5.148721f, 3.735005f};

intptr_t CopyText(void* buffer, const char16_t* text) {
    if (!buffer)
        return 0;
    // Copies the text together with its terminating zero, so the caller's buffer must hold that
    // many units; its size is not checked here.
    std::memcpy(buffer, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
    return 1;
}

// Answers 0 without an API, before anything is stored or registered; otherwise it answers the
// accepted-start flags.
intptr_t Start(OX_API* api, HMODULE module) {
    if (!api)
        return 0;
    XsiSetApi(api, module);
    api->RegisterICON(module, u"W3D", &kXsiIconGroup);
    ox_FILETYPE type;
    // Every field of the type that is not set below stays zero.
    std::memset(&type, 0, sizeof type);
    type.size = sizeof type;
    // Both option sheets are offered: the import page is reached only through its flag.
    type.flags = kOxType3D | kOxTypeWrites | kOxTypeReads | kOxTypeImportPages | kOxTypeExportPages;
    type.extensions = const_cast<char16_t*>(kExtensions);
    type.formatName = const_cast<char16_t*>(kFormatName);
    type.iconGroup = kXsiIconGroup;
    type.module = module;
    type.handler = XsiFormatCallback;
    type.type = kXsiTypeId;
    api->RegisterTYPE(&type);
    return kStarted;
}

// Answers 0 for a missing stream or scene without touching the scene; otherwise it answers Read's
// result.
int Import(ox_IOSTREAM* in, ox_SCENE* scene) {
    if (!in || !scene)
        return 0;
    auto reader = std::make_unique<TXSIReader>(scene, in);
    const int result = reader->Read();
    // The scene info and the duplicate-material merge are applied whatever Read returned, so a
    // failed import still gets them.
    scene->SetInfo(5, kPlacementMode);
    scene->SetInfo(6, reinterpret_cast<intptr_t>(kViewAngles));
    scene->MergeDuplicateMaterials();
    reader.reset();
    return result;
}

}  // namespace

intptr_t OxDLLFunc(int command, void* p1, void* p2) {
    switch (command) {
    case kOxCmdVersion: return kBuiltForApi;
    case kOxCmdStart: return Start(static_cast<OX_API*>(p1), static_cast<HMODULE>(p2));
    case kOxCmdVersionText: return CopyText(p1, kVersionText);
    case kOxCmdDescription: return CopyText(p1, kDescription);
    default: return 0;
    }
}

int XsiFormatCallback(intptr_t a1, intptr_t a2, intptr_t a3, int code) {
    if (code == 5)
        return XsiExportPages(reinterpret_cast<ox_PROPSHEET*>(a3));
    if (code == 9)
        return XsiImportPages(reinterpret_cast<ox_PROPSHEET*>(a3));
    if (code == 1)
        return Import(reinterpret_cast<ox_IOSTREAM*>(a1), reinterpret_cast<ox_SCENE*>(a2));
    if (code == 2)
        return XsiExport(reinterpret_cast<ox_IOSTREAM*>(a1), reinterpret_cast<ox_SCENE*>(a2));
    return 0;
}
