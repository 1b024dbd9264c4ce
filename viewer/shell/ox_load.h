// Loading scenes from streams and saving them through the handlers of registered file types.
#pragma once

#include <cstdint>

#include "ox_api.h"

class ox_SCENE;
class ox_STREAM;
struct ox_FILETYPE_RECORD;

/// Flags of OxLoadThroughFileType.
enum : uint32_t {
    kOxLoadDetect = 0x01,        // detect the type even when one is given (it is then the candidate)
    kOxLoadMarkWithAlt = 0x02,   // a new scene gets kOxSceneLoadMarked when Alt is down at the start
    kOxLoadNoFinish = 0x04,      // no commit and no end events
    kOxLoadMark = 0x08,          // a new scene gets kOxSceneLoadMarked
    kOxLoadQuiet = 0x10,         // no wait cursor, progress texts or log reset; a new scene is silent
    kOxLoadOption20 = 0x20,      // a new scene gets kOxSceneLoadOption20
};

/// Handler codes the engine sends.
enum : int { kOxHandlerImport = 1, kOxHandlerExport = 2, kOxHandlerSceneReleased = 4 };

/// Loads the stream into *scene (null: a new scene, stored through the pointer) through the type
/// (null: detected). 0 when a scene resulted, 1 when none did (*scene is then null for a new one).
int OxLoadThroughFileType(ox_STREAM* stream, ox_FILETYPE_RECORD* type, ox_SCENE** scene, uint32_t flags,
                          void* context);
/// OX_API::LoadScene: the file at path (null: an empty silent scene) as a ready-to-view scene; null
/// when the file does not open or nothing could be loaded. Of the flags only kOxLoadOption20 counts.
[[nodiscard]] ox_SCENE* OxLoadScene(const char16_t* path, int flags);
/// Writes the scene to the stream through the type of that identifier: the handler's result; 0
/// for an unknown identifier, a type that cannot write a scene, or a save-protected scene (which
/// logs "Save protection fault").
int OxSaveThroughFileType(ox_SCENE* scene, ox_STREAM* stream, const GUID* type);

/// Installs (on) or removes the loaders ox_SCENE::OpenFile and SaveFile go through.
void OxInstallSceneFileHooks(bool on);

/// Where a load reports its elapsed time (text 56); null removes the hook. Returns the previous one.
using OxLoadStatusFn = void (*)(const char16_t* text);
OxLoadStatusFn OxSetLoadStatusHook(OxLoadStatusFn hook);
/// Renders the scene and saves it as a picture of the type under the name (rendering installs it);
/// without it picture writers answer 0.
using OxSaveAsPictureFn = int (*)(ox_SCENE* scene, const char16_t* path, const GUID* type);
OxSaveAsPictureFn OxSetSaveAsPictureHook(OxSaveAsPictureFn hook);
/// Selects the default render driver for a scene OX_API::LoadScene made and attaches it without a
/// window (rendering installs it); without it the scene has no driver.
using OxAttachDefaultDriverFn = void (*)(ox_SCENE* scene);
OxAttachDefaultDriverFn OxSetAttachDefaultDriverHook(OxAttachDefaultDriverFn hook);
