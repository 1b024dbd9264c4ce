/*
 * Reads a stream into a new or existing scene through a registered file type's handler, and writes
 * a scene out through one. OxLoadThroughFileType detects the type when asked or when none is
 * given, imports through a wrapped stream, and tries other 3D readers that list the file's
 * extension when nothing arrived. It then stamps, commits and announces the scene, or discards it.
 * OxLoadScene builds on it and prepares a camera and view. Three function-pointer hooks, each set
 * through a setter that returns the previous one, supply status text, picture saving and driver
 * attachment.
 */
#include "ox_load.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ox_api_object.h"
#include "ox_conversion.h"
#include "ox_convpages.h"
#include "ox_filetypes.h"
#include "ox_format.h"
#include "ox_list.h"
#include "ox_lng.h"
#include "ox_lock.h"
#include "ox_message.h"
#include "ox_plugin_objects.h"
#include "ox_plugins.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "ox_win32.h"

namespace {

// Language text of the elapsed-time message; it is formatted with the milliseconds as an int.
constexpr int kLoadedInText = 56;
constexpr int kEventLoaded = 14;      // (scene, 1 for a merge, 0 for a new scene)
constexpr int kEventNewScene = 9;     // (scene)
constexpr int kViewportSide = 32;

// Null until set; a null hook makes its step be skipped.
OxLoadStatusFn g_statusHook = nullptr;
OxSaveAsPictureFn g_saveAsPicture = nullptr;
OxAttachDefaultDriverFn g_attachDriver = nullptr;

// A detection request for the given kind (0 in the generic loaders, kOxType3D in OxLoadScene),
// with kReadWrite2 cleared from its default flags.
ox_FILETYPEMATCH DetectionMatch(int kind) {
    ox_FILETYPEMATCH match;
    match.flags &= ~ox_FILETYPEMATCH::kReadWrite2;
    match.kind = kind;
    return match;
}

// The scene remembers every type whose reader ran on it, so that each hears once when it goes.
void NoteLoadedThrough(ox_SCENE* scene, const ox_FILETYPE_RECORD* type) {
    // Linear search with a byte comparison of the GUID, so a type that reads into one scene
    // several times (merges) is listed once; SceneReleased walks this list.
    std::vector<GUID>& types = scene->File().loadedThrough;
    const GUID& id = type->record.type;
    if (std::none_of(types.begin(), types.end(), [&](const GUID& g) { return std::memcmp(&g, &id, sizeof id) == 0; }))
        types.push_back(id);
}

// The handler's answer to code 1 on the stream from its start, through a fresh wrapper.
int Import(ox_FILETYPE_RECORD* type, ox_STREAM* stream, ox_SCENE* scene) {
    // The handler gets a wrapper around the caller's stream; if none can be made, the import
    // counts as failed and the type is not noted.
    OxLentStream wrapper(OxWrapStream(stream, false));
    if (!wrapper)
        return 0;
    // Noted before the call, so the type is remembered (and later told of the release) even when
    // its import returns 0.
    NoteLoadedThrough(scene, type);
    return OxCallFileTypeHandler(type, reinterpret_cast<intptr_t>(wrapper.get()), reinterpret_cast<intptr_t>(scene), 0,
                                 kOxHandlerImport);
}

// A scene counts as loaded only when it has a node list with at least one entry; the handler's
// result alone does not decide it.
bool HoldsNodes(ox_SCENE* scene) { return scene->AllNodes() && scene->AllNodes()->Count() > 0; }

// Text after the last dot of the last path component, without the dot. Example:
// u"C:\\a.b\\model.3ds" gives u"3ds", while u"C:\\a.b\\model" gives empty because the dot lies
// before the last slash; a null path is also empty.
std::u16string ExtensionOfPath(const char16_t* path) {
    std::u16string p = path ? path : u"";
    size_t slash = p.find_last_of(u"/\\");
    size_t dot = p.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return {};
    return p.substr(dot + 1);
}

// Tries every other 3D reader that lists the file's extension; the one that imports wins.
ox_FILETYPE_RECORD* ImportByExtension(ox_FILETYPE_RECORD* tried, ox_STREAM* stream, ox_SCENE* scene) {
    std::u16string extension = ExtensionOfPath(stream->GetFileName());
    if (extension.empty())
        return nullptr;
    for (const auto& t : OxFileTypes()) {
        // Skips the type already tried, types without the read flag, non-3D kinds and types whose
        // name patterns reject this extension.
        if (t.get() == tried || !(t->record.flags & kOxTypeReads) || t->Kind() != kOxType3D ||
            !t->MatchesName(nullptr, extension.c_str()))
            continue;
        // Each attempt rewinds to offset 0, since a previous reader may have moved the stream.
        stream->Seek(0, 0);
        // The first type whose import returns nonzero wins; later candidates are not tried.
        if (Import(t.get(), stream, scene))
            return t.get();
    }
    return nullptr;
}

// Counts meshes that have vertices and are not hidden; a scene without a mesh list gives 0.
int CountVisibleMeshes(ox_SCENE* scene) {
    int n = 0;
    for (int i = 0; scene->Meshes() && i < scene->Meshes()->Count(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(scene->Meshes()->Get(i));
        if (mesh && mesh->vertexCount > 0 && !(mesh->Flags() & kOxNodeHidden))
            ++n;
    }
    return n;
}

// The view set-up of a scene OX_API::LoadScene hands out: an active default camera, the extents.
void PrepareView(ox_SCENE* scene) {
    int visible = CountVisibleMeshes(scene);
    // Only a scene with no active camera gets the full set-up; one that has an active camera only
    // gets a default camera if it lacks one.
    if (!scene->GetActiveCamera()) {
        if (ox_CAMERA* camera = scene->CreateCamera()) {
            scene->SetActiveCamera(camera);
            scene->SetDefaultCamera(camera);
        }
        ox_BOX box{};
        // A scene whose bounds have zero depth in the third axis gets an extra zoom and
        // invalidation; when GetBounds fails this is skipped.
        if (scene->GetBounds(&box, 0) && box.min[2] == box.max[2]) {
            const ox_ZOOMREQUEST flat = {0x121, nullptr, 1.0f};
            scene->ZoomExtents(&flat);
            scene->Invalidate(6);
        }
        // Zooming runs only when some visible mesh was counted: the request-based zoom is followed
        // by a plain one with no request.
        if (visible != 0) {
            scene->SetViewportSize(kViewportSide, kViewportSide, 1);
            const ox_ZOOMREQUEST angles = {0x29, nullptr, 1.0f};
            scene->ZoomExtents(&angles);
            scene->ZoomExtents(nullptr);
        }
    } else if (!scene->DefaultCamera()) {
        // The active camera is saved and set again afterwards, so whatever CreateCamera does to
        // the active camera is undone.
        ox_CAMERA* active = scene->GetActiveCamera();
        if (ox_CAMERA* camera = scene->CreateCamera())
            scene->SetDefaultCamera(camera);
        scene->SetActiveCamera(active);
    }
}

}  // namespace

// Returns the hook it replaced so the caller can restore it; the other two setters work the same
// way.
OxLoadStatusFn OxSetLoadStatusHook(OxLoadStatusFn hook) {
    OxLoadStatusFn old = g_statusHook;
    g_statusHook = hook;
    return old;
}

OxSaveAsPictureFn OxSetSaveAsPictureHook(OxSaveAsPictureFn hook) {
    OxSaveAsPictureFn old = g_saveAsPicture;
    g_saveAsPicture = hook;
    return old;
}

OxAttachDefaultDriverFn OxSetAttachDefaultDriverHook(OxAttachDefaultDriverFn hook) {
    OxAttachDefaultDriverFn old = g_attachDriver;
    g_attachDriver = hook;
    return old;
}

// Returns 0 when a scene exists at the end and 1 otherwise, including for null arguments.
int OxLoadThroughFileType(ox_STREAM* stream, ox_FILETYPE_RECORD* type, ox_SCENE** scenePtr, uint32_t flags,
                          void* context) {
    if (!stream || !scenePtr)
        return 1;
    // The shared load status word is cleared atomically at the start of each load.
    std::atomic_ref<int>(OxLoadStatusWord()).store(0);
    const bool quiet = flags & kOxLoadQuiet;
    // A non-null *scenePtr means merge: that scene is never released here, is not stamped with the
    // type, and the loaded event carries 1.
    const bool merge = *scenePtr != nullptr;
    // GetKeyState gives a negative value while Alt is held, so only Alt held at the start counts.
    const bool altDown = (flags & kOxLoadMarkWithAlt) && GetKeyState(VK_MENU) < 0;
    // Detection may read ahead, so the stream is put back at this entry position before importing.
    int64_t entry = stream->Tell();

    // With kOxLoadDetect the given type is only the candidate in the match; detection's answer
    // replaces it and may be null.
    if ((flags & kOxLoadDetect) || !type) {
        ox_FILETYPEMATCH match = DetectionMatch(0);
        match.type = type;
        type = OxDetectFileType(stream, &match);
    }
    // Timing starts after detection, so the reported milliseconds cover creation, import and
    // finishing.
    auto start = std::chrono::steady_clock::now();
    stream->Seek(entry, 0);

    ox_SCENE* scene = *scenePtr;
    if (!merge) {
        // Stored through the pointer before the null check, so on failure *scenePtr is null and 1
        // is returned.
        scene = ox_SCENE::Create();
        *scenePtr = scene;
        if (!scene)
            return 1;
        // Example: kOxLoadQuiet | kOxLoadMark gives kOxSceneSilent | kOxSceneLoadMarked;
        // kOxLoadMarkWithAlt alone marks only when Alt was down.
        uint32_t marks = (quiet ? uint32_t{kOxSceneSilent} : 0u) |
                         (flags & kOxLoadOption20 ? uint32_t{kOxSceneLoadOption20} : 0u) |
                         ((flags & kOxLoadMark) || altDown ? uint32_t{kOxSceneLoadMarked} : 0u);
        scene->AddFlags(marks);
        ox_SCENEFILE& file = scene->File();
        scene->SetContext(context);
        file.fileSize = stream->GetSize();
        file.fileName = stream->GetFileName() ? stream->GetFileName() : u"";
    }
    std::optional<ox_WAITCURSOR> wait;
    if (!quiet) {
        // Only a new, non-quiet load clears the message log; merges keep earlier messages.
        if (!merge)
            OxClearMessageLog();
        wait.emplace();
    }

    scene->File().loadingType = type ? &type->record : nullptr;
    int imported = type ? Import(type, stream, scene) : 0;
    // The extension fallback runs only when the import failed (or there was no type) and the scene
    // still has no nodes, so a merge into a scene with nodes never falls back.
    if (!imported && !HoldsNodes(scene))
        if (ox_FILETYPE_RECORD* other = ImportByExtension(type, stream, scene)) {
            type = other;
            scene->File().loadingType = &other->record;
        }

    ox_SCENEFILE& file = scene->File();
    // A format name already set, by the handler or an earlier load, is kept.
    if (scene->FormatName().empty() && type)
        scene->SetFormatName(type->formatName);
    // Success is judged by nodes, not by the import result: a handler that returned 0 but added
    // nodes still yields a loaded scene.
    if (HoldsNodes(scene)) {
        if (!merge && type) {
            scene->SetFormatId(type->record.type);
            scene->SetIconIndex(type->imageIndex);
            // Set only when still empty, so a value set during import is kept.
            if (!file.type)
                file.type = &type->record;
        }
    } else if (!merge) {
        scene->Release();
        scene = nullptr;
        *scenePtr = nullptr;
    }

    // kOxLoadNoFinish skips both the loaded event and Commit; Commit runs even for a quiet load.
    if (!(flags & kOxLoadNoFinish) && scene) {
        if (!quiet)
            OxBroadcastCommand(kEventLoaded, reinterpret_cast<intptr_t>(scene), merge ? 1 : 0);
        scene->Commit(0);
    }
    if (!quiet) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        char16_t text[256];
        // The hook, when set, gets this text even when the load failed.
        OxFormatW(text, 256, LngText(kLoadedInText), static_cast<int>(elapsed.count()));
        if (g_statusHook)
            g_statusHook(text);
        // The new-scene event goes only to a scene created here that survived and was finished.
        if (!merge && scene && !(flags & kOxLoadNoFinish))
            OxBroadcastCommand(kEventNewScene, reinterpret_cast<intptr_t>(scene), 0);
    }
    wait.reset();
    if (!scene)
        return 1;
    // Lights follow the scene's lighting-mode setting only for a new scene; a merge keeps the
    // target's lights.
    if (!merge)
        scene->SetupLights(scene->Settings().lightingMode);
    return 0;
}

// Loads quietly with only kOxLoadOption20 kept from the caller's flags, then makes the settings
// private, sets the name, sizes the viewport, prepares the camera and disables the export dialog.
ox_SCENE* OxLoadScene(const char16_t* path, int flags) {
    ox_SCENE* scene = nullptr;
    if (path) {
        // The stream closes when this block ends, after the load; a file that does not open gives
        // null.
        ox_FILE_STREAM file(path, kOxOpenRead | kOxOpenQuiet);
        if (!file.IsOpen())
            return nullptr;
        ox_FILETYPEMATCH match = DetectionMatch(kOxType3D);
        // Detection limited to 3D types; a null result still reaches OxLoadThroughFileType, which
        // then detects again with kind 0.
        ox_FILETYPE_RECORD* type = OxDetectFileType(&file, &match);
        OxLoadThroughFileType(&file, type, &scene, kOxLoadQuiet | (static_cast<uint32_t>(flags) & kOxLoadOption20),
                              nullptr);
    } else if ((scene = ox_SCENE::Create())) {
        scene->AddFlags(kOxSceneSilent);
    }
    if (!scene)
        return nullptr;
    scene->MakePrivateSettings();
    // The path given overrides the name taken from the stream.
    if (path)
        scene->File().fileName = path;
    scene->SetViewportSize(kViewportSide, kViewportSide, 1);
    PrepareView(scene);
    scene->AddFlags(kOxSceneNoExportDialog);
    // Without the attach hook there is no driver and SyncDriverCaps is skipped.
    if (g_attachDriver)
        g_attachDriver(scene);
    if (scene->GetDriver())
        scene->SyncDriverCaps();
    return scene;
}

// Picture writers go to the picture hook, save protection blocks only 3D writers, and anything
// else must be a 3D type that writes and lacks kOxTypeConstantTexts; an unknown or null identifier
// returns 0.
int OxSaveThroughFileType(ox_SCENE* scene, ox_STREAM* stream, const GUID* id) {
    if (!scene || !stream)
        return 0;
    ox_FILETYPE_RECORD* type = id ? OxFindFileType(*id, 0) : nullptr;
    const bool writes = type && (type->record.flags & kOxTypeWrites);
    if (writes && type->Kind() == kOxTypePicture) {
        ox_WAITCURSOR wait;
        // The name is copied before the stream is closed; the hook writes to that path rather than
        // to the stream.
        std::u16string name = stream->GetFileName() ? stream->GetFileName() : u"";
        stream->Close();
        return g_saveAsPicture ? g_saveAsPicture(scene, name.c_str(), &type->record.type) : 0;
    }
    if (writes && type->Kind() == kOxType3D && (scene->Flags() & kOxSceneSaveProtected)) {
        OxLogMessageW(kOxMessageFatal, u"Save protection fault");
        return 0;
    }
    if (!writes || (type->record.flags & kOxTypeConstantTexts) || type->Kind() != kOxType3D)
        return 0;
    // A type that is not ready has no handler, so 0 is returned after the wrapper is made.
    OxFileTypeHandler handler = type->IsReady() ? type->record.handler : nullptr;
    OxLentStream wrapper(OxWrapStream(stream, false));
    if (!wrapper)
        return 0;
    int result = 0;
    if (handler) {
        scene->GetInfo(10, nullptr);
        ox_WAITCURSOR wait;
        // Both conversions are applied with the type's option key before the handler runs and
        // restored in the opposite order afterwards.
        const GUID key = OxConversionOptionKey(*type);
        TTransformConversion transform;
        TMaterialConversion materials;
        transform.Apply(scene, &key);
        materials.Apply(scene, &key);
        result = handler(reinterpret_cast<intptr_t>(wrapper.get()), reinterpret_cast<intptr_t>(scene), 0,
                         kOxHandlerExport);
        materials.Restore();
        transform.Restore();
    }
    return result;
}

namespace {

// By identifier when given; otherwise detected with kind 0 and the stream rewound to offset 0 for
// the load that follows.
void* SceneFileType(ox_STREAM* stream, const GUID* id) {
    if (id)
        return OxFindFileType(*id, 0);
    ox_FILETYPEMATCH match = DetectionMatch(0);
    ox_FILETYPE_RECORD* type = OxDetectFileType(stream, &match);
    stream->Seek(0, 0);
    return type;
}

// A non-null scene is loaded into as a merge; the flags pass through unchanged.
int SceneLoad(ox_STREAM* stream, void* type, ox_SCENE* scene, uint32_t flags) {
    return OxLoadThroughFileType(stream, static_cast<ox_FILETYPE_RECORD*>(type), &scene, flags, nullptr);
}

// Code 4 to each type the scene was read through, found again by its identifier: a type whose
// plug-in has gone since (or is not loaded now) hears nothing, and none is loaded for the notice.
void SceneReleased(ox_SCENE* scene) {
    // The loop walks a copy, so handlers that change the scene's list do not disturb it.
    const std::vector<GUID> types = scene->File().loadedThrough;
    for (const GUID& id : types) {
        ox_FILETYPE_RECORD* type = OxFindFileType(id, 0);
        // Only types found by identifier whose owner has an entry are called; others are skipped
        // silently.
        if (type && type->owner && type->owner->entry)
            OxCallFileTypeHandler(type, 0, reinterpret_cast<intptr_t>(scene), 0, kOxHandlerSceneReleased);
    }
}

}  // namespace

void OxInstallSceneFileHooks(bool on) {
    // One static table for the program's life: on passes its address, off passes null.
    static const OxSceneFileHooks hooks = {SceneFileType, SceneLoad, OxSaveThroughFileType, SceneReleased};
    OxSetSceneFileHooks(on ? &hooks : nullptr);
}
