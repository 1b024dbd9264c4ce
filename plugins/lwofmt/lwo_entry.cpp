/*
 * Provides the plug-in's entry point and the two format callbacks the engine calls for LightWave
 * objects and scenes. OxDLLFunc answers the engine's version and description queries, and its
 * start command stores the API and module, installs the open-dialog chooser, registers two icon
 * groups and registers the object and scene file types with their callbacks. The object callback
 * routes option-sheet codes to the page builders, export to LwoExport, and import to a TLWOReader
 * that reads the object, derives materials, flips coordinates and can split meshes. The scene
 * callback does the same for scenes and also clears the remembered folders when a scene is
 * released.
 */
#include "lwo_entry.h"

#include <cstring>
#include <memory>
#include <string>

#include "lwo_module.h"
#include "lwo_pages.h"
#include "lws_pages.h"
#include "lwo_reader.h"
#include "lwo_writer.h"
#include "lws_reader.h"
#include "lws_writer.h"
#include "ox_filetype.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

// The engine asks for this value through kOxCmdVersion.
constexpr int kBuiltForApi = 135;
constexpr intptr_t kStarted = kOxStartAccepted | kOxStartMayStayUnloaded;
constexpr char16_t kVersionText[] = u"2.05";
constexpr char16_t kDescription[] = u"Lightwave import/export filter";
constexpr char16_t kObjectExtensions[] = u"lwo,lw";
constexpr char16_t kObjectName[] = u"Lightwave Object";
constexpr char16_t kSceneExtensions[] = u"lws";
constexpr char16_t kSceneName[] = u"Lightwave Scene";
// "FORM", the four size bytes, then the form type.
constexpr char kObjectSignature[] =
    "#signature {\"FORM\",,,,,\"LWOB\"} #signature {\"FORM\",,,,,\"LWLO\"} #signature {\"FORM\",,,,,\"LWO2\"}";
// Objects and scenes are read and written, each with its import and export option sheets.
constexpr uint32_t kTypeFlags =
    kOxType3D | kOxTypeReads | kOxTypeWrites | kOxTypeImportPages | kOxTypeExportPages;
constexpr int kFlipEverything = 0xFFFF;

// Copies the text and its terminating zero into the engine's buffer, returning 0 only when no
// buffer is given.
intptr_t CopyText(void* buffer, const char16_t* text) {
    if (!buffer)
        return 0;
    std::memcpy(buffer, text, (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
    return 1;
}

void Register(OX_API* api, HMODULE module, const char16_t* extensions, const char16_t* name, const GUID& icons,
              const char* script, OxFileTypeHandler handler, const GUID& id, uint32_t flags = kTypeFlags) {
    ox_FILETYPE type;
    // Every field left unset stays zero, and size holds the structure's own size.
    std::memset(&type, 0, sizeof type);
    type.size = sizeof type;
    type.flags = flags;
    type.extensions = const_cast<char16_t*>(extensions);
    type.formatName = const_cast<char16_t*>(name);
    type.iconGroup = icons;
    type.module = module;
    type.script = script;
    type.handler = handler;
    type.type = id;
    api->RegisterTYPE(&type);
}

intptr_t Start(OX_API* api, HMODULE module) {
    if (!api)
        return 0;
    LwoSetApi(api, module);
    // Missing objects of a scene are asked for with the open dialog.
    LwsSetChooser(LwsOpenObjectDialog);
    api->RegisterICON(module, u"LWO", &kLwoIconGroup);
    api->RegisterICON(module, u"LWS", &kLwsIconGroup);
    Register(api, module, kObjectExtensions, kObjectName, kLwoIconGroup, kObjectSignature, LwoFormatCallback,
             kLwoTypeId);
    Register(api, module, kSceneExtensions, kSceneName, kLwsIconGroup, nullptr, LwsFormatCallback, kLwsTypeId);
    return kStarted;
}

int Import(ox_IOSTREAM* in, ox_SCENE* scene) {
    if (!in || !scene || !LwoApi())
        return 0;
    auto reader = std::make_unique<TLWOReader>(in, scene);
    // The read's result is kept and returned even though materials, the flip and the split below
    // still run after a failed read.
    const int result = reader->Read();
    reader->DeriveMaterials();
    // A scene import flips once itself, after all of its objects.
    if (!LwoLoad().sceneImport)
        scene->FlipCoordinateSystem(kFlipEverything);
    // With "breakobject" on, each mesh from this object is split by material.
    if (LwoApi()->GetOptionInt(&kLwoTypeId, "breakobject", 0)) {
        ox_LIST* meshes = reader->Meshes();
        for (int i = 0; meshes && i < meshes->GetCount(); ++i)
            if (auto* mesh = static_cast<ox_MESH*>(meshes->Get(i)))
                mesh->SplitByMaterial();
    }
    // The reader is destroyed only here, after the split has walked its mesh list.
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
    // Any command not handled here, including an unknown one, answers 0.
    default: return 0;
    }
}

int LwoFormatCallback(intptr_t a1, intptr_t a2, intptr_t a3, int code) {
    // Each code is checked in turn, and an unknown code returns 0.
    if (code == kOxFormatExportPages)
        return LwoExportPages(reinterpret_cast<ox_PROPSHEET*>(a3), 0);
    if (code == kOxFormatImportPages)
        return LwoImportPages(reinterpret_cast<ox_PROPSHEET*>(a3), 1);
    if (code == kOxFormatImport)
        return Import(reinterpret_cast<ox_IOSTREAM*>(a1), reinterpret_cast<ox_SCENE*>(a2));
    if (code == kOxFormatExport)
        return LwoExport(reinterpret_cast<ox_IOSTREAM*>(a1), reinterpret_cast<ox_SCENE*>(a2), nullptr);
    return 0;
}

int LwsFormatCallback(intptr_t a1, intptr_t a2, intptr_t a3, int code) {
    switch (code) {
    case kOxFormatExportPages: return LwsExportPages(reinterpret_cast<ox_PROPSHEET*>(a3));
    case kOxFormatImportPages: return LwsImportPages(reinterpret_cast<ox_PROPSHEET*>(a3));
    case kOxFormatImport: return LwsImport(reinterpret_cast<ox_IOSTREAM*>(a1), reinterpret_cast<ox_SCENE*>(a2));
    case kOxFormatExport: return LwsExport(reinterpret_cast<ox_IOSTREAM*>(a1), reinterpret_cast<ox_SCENE*>(a2));
    // Releasing a scene clears the recent folders, so a later scene import starts with none.
    case kOxFormatSceneReleased: LwsForgetRecentFolders(); return 0;
    default: return 0;
    }
}
