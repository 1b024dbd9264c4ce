// The engine's state between InitVistara3D and DoneVistara3D: folders, language, host identifier,
// system levels, fonts and brush, and the steps of start-up and shut-down that other parts of the
// engine fill in through hooks.
#pragma once

#include <cstdint>
#include <string>

#include "ox_init.h"
#include "windows.h"

/// Start-up and shut-down steps owned by other parts of the engine, in the order they run.
enum class OxEngineHook {
    // start-up
    kCreateFileTypeList,     // every start, also while running
    kCreateAnimationThread,  // with the help object
    kRegisterWindowClasses,
    kSetDefaultViewColors,
    kLoadDrawDib,
    kCreateApi,              // makes the OX_API object and hands it to OxSetApiObject
    kSetApiHost,             // only when the record carried a host identifier
    kLoadPlugins,            // only when the plug-in folder is not empty
    kStartupDone,            // command 15 to every plug-in
    // shut-down
    kDestroyFileTypes,
    kDestroyImageLists,
    kUnloadPlugins,          // plug-ins, then the OX_API object
    kUnloadDrawDib,
    kUnloadTriangulation,
    kUnregisterWindowClasses,
    kDestroyAnimationThread,
    kCount
};
using OxEngineHookFn = void (*)();
/// Installs the function of a step (null: the step does nothing); returns the previous one.
OxEngineHookFn OxSetEngineHook(OxEngineHook step, OxEngineHookFn fn);

/// The engine's state object. One instance, OxEngine().
class ox_ENGINE {
public:
    virtual ~ox_ENGINE();

    /// Converts the ANSI record (an empty text counts as absent) and runs InitW. 0 for a null record
    /// or a wrong size.
    uintptr_t InitA(const ox_INIT* init);
    /// Applies the record and starts the engine when it is not running. 0 for a null record, a
    /// wrong size or a null module; else the OX_API object (0 while there is none).
    uintptr_t InitW(const ox_INITW* init);
    void Startup();
    /// Stops the engine once the starts are matched; nothing when this object did not start it.
    void Shutdown();

    [[nodiscard]] bool Started() const { return started_ != 0; }
    [[nodiscard]] const std::u16string& Language() const { return language_; }
    /// With '/' between names and at the end; "" means: load no plug-ins.
    [[nodiscard]] const std::u16string& PluginFolder() const { return pluginFolder_; }
    /// The engine's host identifier (16 bytes; the default one when the host gave none).
    [[nodiscard]] const uint8_t* HostId() const;
    [[nodiscard]] uint32_t HostValue() const;
    [[nodiscard]] bool HasHostId() const { return hostId_ != nullptr; }

private:
    void ApplyRecord(const ox_INITW& init);

    std::u16string language_ = u"eng";
    std::u16string pluginFolder_;
    int started_ = 0;
    uint8_t* hostId_ = nullptr;  // 16 bytes, allocated on first use
    uint32_t hostValue_ = 1;
};

[[nodiscard]] ox_ENGINE& OxEngine();

/// The engine library's module (resources come from it); null before the library was attached.
[[nodiscard]] HMODULE OxEngineModule();
/// The module resources are loaded from: the record's module field of the last start.
[[nodiscard]] HMODULE OxResourceModule();
/// The folder of a module's file, ending with '/'; "" when unknown.
[[nodiscard]] std::u16string OxModuleFolder(HMODULE module);
/// The viewer application's folder, ending with '/'.
[[nodiscard]] std::u16string OxAppFolder();
/// Successful start-ups not yet matched by a shut-down.
[[nodiscard]] int OxStartCount();

/// 0 not NT; 1 NT 4 or older; 2 major version above 4, minor 0; 3 major above 4, minor above 0.
[[nodiscard]] int OxNtLevel();
/// 0 none; on a 9x system with a build above 3: 1, 2 for minor above 9, 3 for minor 90 and up.
[[nodiscard]] int Ox9xLevel();
/// Reads the system levels again (every init and start-up).
void OxDetectSystemLevels();

/// The common-controls version measured at start-up (major + minor / 100; 0 when unknown).
[[nodiscard]] float OxCommonControlsVersion();

enum class OxFont { kCaption, kMenu, kStatus, kSmallStatus };
[[nodiscard]] HFONT OxEngineFont(OxFont which);
[[nodiscard]] HBRUSH OxPatternBrush();
/// The empty-view picture (bitmap resource 4), loaded on first use; freed at shut-down.
[[nodiscard]] HBITMAP OxEmptyViewBitmap();

/// The OX_API object InitVistara3D answers with (the kCreateApi step sets it, kUnloadPlugins clears it).
void OxSetApiObject(OX_API* api);
[[nodiscard]] OX_API* OxApiObject();

/// OX_API::CreateExtension: makes an object a plug-in registered under a name or a GUID text.
using OxCreateExtensionFn = void* (*)(const char* name);
/// Installs the function (null removes it); returns the previous one.
OxCreateExtensionFn OxSetCreateExtension(OxCreateExtensionFn fn);
/// The object made for the name; null when nothing serves it.
[[nodiscard]] void* OxCreateExtension(const char* name);

/// The library's attach and detach hook: on detach the engine stops and the module is forgotten;
/// on attach the first module recorded stays. Answers 1, or 0 for a second attach.
BOOL OxLibraryEntry(HMODULE module, DWORD reason, void* reserved);
