// The plug-in manager: plug-in libraries of the plug-in folder, their entry protocol, lazy loading
// through command lists, broadcasts, in-process plug-ins and the named extensions plug-ins offer.
// Everything here runs on the engine's main thread, except Load, which picture loading may reach
// from a worker thread and which is therefore serialised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_lng.h"
#include "windows.h"

/// One known plug-in. Plug-ins see it only as an opaque handle.
struct ox_PLUGIN {
    enum State { kUsable = 0, kNoEntry = 1, kTooOld = 2, kTooNew = 3, kRefused = 4, kNotTried = 5 };
    enum Flags : uint32_t { kTableLoaded = 0x1, kFound = 0x2, kEnabled = 0x8, kChecked = 0x10 };

    ox_PLUGIN() = default;
    ~ox_PLUGIN();
    ox_PLUGIN(const ox_PLUGIN&) = delete;
    ox_PLUGIN& operator=(const ox_PLUGIN&) = delete;

    /// Loads and starts the plug-in; 1 when usable. Failed plug-ins are never tried again.
    int Load();
    /// The entry's answer, loading the plug-in first when the command is in its command list; 0
    /// for a failed plug-in or an unloaded one and a command not in its list.
    intptr_t Send(int command, void* p1, void* p2);
    /// Command 2 to a usable plug-in with an entry, then frees the library and what it owns.
    void Unload();
    /// Its language table, loaded on first use (null when it has none).
    const TLngTable* Table();

    std::u16string path;         // empty for in-process plug-ins
    std::u16string fileName;
    std::u16string versionText;
    std::u16string description;
    uint32_t flags = kEnabled;
    uint8_t id[16] = {};
    std::vector<int32_t> commands;
    std::unique_ptr<TLngTable> table;
    int state = kNotTried;
    uint32_t startFlags = 0;
    HMODULE module = nullptr;
    uint64_t fileTime = 0;       // last write, FILETIME (100 ns steps since 1601)
    uint32_t fileSize = 0;
    OxDLLFuncType entry = nullptr;
};

/// Opens the plug-in folder (OxPluginFolder::Open), scans it and loads its plug-ins (once, at
/// start-up); the folder stays open until UnloadPlugins. 1 when a plug-in list exists after.
int LoadPlugins(const char16_t* folder);
class OxPluginFolder;
/// The folder LoadPlugins opened, when folder names it (as LoadPlugins was given it or as it was
/// resolved, a trailing separator aside); null otherwise.
[[nodiscard]] const OxPluginFolder* OxLoadedPluginFolder(const char16_t* folder);
/// Every plug-in in list order; 0 without a plug-in list, else 1. Engine code reaches it through
/// the foundation's OxBroadcastCommand, whose hook OxInstallPluginHooks sets.
int OxPluginsBroadcast(int command, void* p1, void* p2);
void OxInstallPluginHooks(bool on);
/// The first nonzero answer in list order; 0 when none answers.
intptr_t SendCommandFirst(int command, void* p1, void* p2);
/// Unloads and forgets every plug-in, then destroys the OX_API object. 0.
int UnloadPlugins();
/// A plug-in given as its entry function: 1 when added, 0 when that entry is there already.
int AddInProcessPlugin(OxDLLFuncType entry);
/// 1 when the entry's plug-in was unloaded and removed.
int RemoveInProcessPlugin(OxDLLFuncType entry);
/// Loads an outside library: an absolute path as it is, a plain name from the application folder;
/// never from the current folder. Null when it does not load.
HMODULE OxLoadModule(const char16_t* name);

/// The plug-ins in list order (empty without a list).
[[nodiscard]] std::vector<ox_PLUGIN*> OxPlugins();
/// The plug-in of a module: the one being loaded first, then the list; null when none.
[[nodiscard]] ox_PLUGIN* OxPluginOfModule(HMODULE module);
/// The plug-in whose Load runs now; null when none.
[[nodiscard]] ox_PLUGIN* OxPluginBeingLoaded();
/// The first plug-in whose file name matches without regard to case.
[[nodiscard]] ox_PLUGIN* OxPluginOfFile(const char16_t* fileName);

/// Extension kinds (the low byte of the kind word) the engine itself looks at.
enum : int { kOxExtensionTools3D = 14, kOxExtensionToolbar = 15, kOxExtensionViewportRenderer = 16 };
/// Named extensions (kinds: 16 viewport renderer and the others of the plug-in manager dialog). A
/// toolbar extension's object is asked at once for the value the list keeps.
int OxRegisterExtension(HMODULE module, const char* name, int kind, const char16_t* description);
/// The object a plug-in makes for the name: the first plug-in that answers command 0xF002, else
/// the owner of an extension of that name. Null when nothing serves it.
void* OxCreateNamedObject(const char* name);
/// The registered extension of that name (any case): its description and kind. Null when none.
const char16_t* OxFindExtension(const char* name, int* kind);
/// The value kept for a toolbar extension of that name; 0 for any other.
[[nodiscard]] int OxExtensionCachedValue(const char* name);
/// The extension's position in the registration order; -1 when none has that name.
[[nodiscard]] int OxFindExtensionIndex(const char* name);
/// Names of the extensions whose kind's low byte is kind (all for 0), in registration order; they
/// live until the extensions are freed.
[[nodiscard]] std::vector<const char*> OxExtensionNames(int kind);
/// Frees the extension list.
void OxFreeExtensions();

/// A named extension as the plug-in cache keeps it.
struct OxExtensionRecord {
    uint32_t kind = 0;
    uint32_t cachedValue = 0;
    std::string name;
    std::u16string description;
    ox_PLUGIN* owner = nullptr;
};
/// The extensions in registration order.
[[nodiscard]] std::vector<OxExtensionRecord> OxExtensionRecords();
/// Appends an extension read from the cache (the list is made when missing).
void OxAddExtensionRecord(const OxExtensionRecord& record);

/// The plug-in list itself, for the cache: appends a record, or unloads, removes and deletes one.
void OxAppendPlugin(std::unique_ptr<ox_PLUGIN> plugin);
void OxDeletePlugin(ox_PLUGIN* plugin);
/// The plug-in cache "$cache$.$p$" and the configuration "$plugin$.cfg" of the plug-in folder.
constexpr char16_t kOxPluginCacheName[] = u"$cache$.$p$";
constexpr char16_t kOxPluginConfigName[] = u"$plugin$.cfg";
