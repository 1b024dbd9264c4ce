/*
 * Starts and stops the engine from an init record. The ANSI record's texts are made wide, and the
 * wide record is applied to file-level globals: resource module, settings key, application and
 * plug-in folders, language and host identifier. Startup does its full work only for the first
 * start; it runs its own steps and the slots of a step table in a fixed order. Shutdown tears the
 * same things down in reverse once the start count falls to zero. Any part of the engine can
 * replace a slot of the step table through OxSetEngineHook, and Run skips empty slots. The library
 * entry keeps the module handle and, at detach, stops the engine only while its object still
 * exists.
 */
#include "ox_shell.h"

#include <array>
#include <cstring>
#include <mutex>

#include "ox_api_object.h"
#include "ox_engine.h"
#include "ox_filetypes.h"
#include "ox_icons.h"
#include "ox_lng.h"
#include "ox_message.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "ox_triangulate.h"
#include "ox_top.h"
#include "ox_win32.h"
#include "ox_window.h"

namespace {

constexpr char kDefaultSettingsKey[] = "Software\\Corvane Ltd\\Folioset";
constexpr char kPluginsPathKey[] = "Software\\Corvane Ltd\\Vistara";
// The buffer below holds half this many char16_t units, because the registry read takes its size
// in bytes.
constexpr DWORD kMaxPluginsPathBytes = 32768;  // a longer value is refused, never cut
// The host identifier is always copied as exactly this many bytes from the caller's pointer.
constexpr size_t kHostIdBytes = 16;
// The host identifier and value reported while the host gave none.
constexpr uint8_t kDefaultHostId[kHostIdBytes] = {0x6F, 0x78, 0x33, 0x64, 0x2D, 0x76, 0x69, 0x65,
                                                  0x77, 0x65, 0x72, 0x2D, 0x68, 0x6F, 0x73, 0x74};
constexpr uint32_t kDefaultHostValue = 1;

// Created by the first full Startup and deleted by the last Shutdown, so OxCommonControlsVersion
// reads 0 outside that span.
struct ox_HELP {
    HMODULE htmlHelp = nullptr;        // "hhctrl.ocx", loaded on the first help request
    FARPROC htmlHelpEntry = nullptr;
    // Major version plus minor in hundredths: a major of 5 and a minor of 82 give 5.82.
    float commonControlsVersion = 0;
};

// The steps the shell fills itself; the others wait for the parts of the engine that own them.
std::array<OxEngineHookFn, static_cast<size_t>(OxEngineHook::kCount)> DefaultHooks() {
    // The array is value-initialised, so every step without a default stays null, and Run skips
    // it.
    std::array<OxEngineHookFn, static_cast<size_t>(OxEngineHook::kCount)> hooks{};
    hooks[static_cast<size_t>(OxEngineHook::kCreateApi)] = OxApiStepCreate;
    hooks[static_cast<size_t>(OxEngineHook::kLoadPlugins)] = OxApiStepLoadPlugins;
    hooks[static_cast<size_t>(OxEngineHook::kStartupDone)] = OxApiStepStartupDone;
    hooks[static_cast<size_t>(OxEngineHook::kUnloadPlugins)] = OxApiStepUnload;
    hooks[static_cast<size_t>(OxEngineHook::kDestroyFileTypes)] = OxDestroyFileTypes;
    hooks[static_cast<size_t>(OxEngineHook::kDestroyImageLists)] = OxDestroyImageLists;
    // The lambdas fit these calls into the table's no-argument form.
    hooks[static_cast<size_t>(OxEngineHook::kUnloadTriangulation)] = [] { UnloadTriang32(); };
    hooks[static_cast<size_t>(OxEngineHook::kRegisterWindowClasses)] = [] {
        // The top window is installed before the class registration; the registration's result is
        // dropped.
        OxInstallTopWindow();
        (void)RegisterWindowClasses();
    };
    hooks[static_cast<size_t>(OxEngineHook::kUnregisterWindowClasses)] = UnregisterWindowClasses;
    hooks[static_cast<size_t>(OxEngineHook::kSetDefaultViewColors)] = [] { SetDefaultViewColors(nullptr); };
    return hooks;
}
// Made on first use: the rendering layer installs its steps from the engine library's load hook,
// which may run before this file's globals are initialised.
std::array<OxEngineHookFn, static_cast<size_t>(OxEngineHook::kCount)>& Hooks() {
    // A function-local static is initialised on the first call. A hook set before the file's
    // globals exist therefore starts from the defaults and is kept.
    static std::array<OxEngineHookFn, static_cast<size_t>(OxEngineHook::kCount)> hooks = DefaultHooks();
    return hooks;
}
HMODULE g_engineModule = nullptr;    // set at attach, cleared at detach
HMODULE g_resourceModule = nullptr;
std::u16string g_appFolder;          // "" until set
// The number of started engine objects. The first start does the full setup, and the Shutdown that
// brings it back to zero does the teardown.
int g_startCount = 0;
int g_ntLevel = 0;
int g_9xLevel = 0;
ox_HELP* g_help = nullptr;
// Index 0 is a bold 14-pixel font, 1 the menu font, 2 the status font, and 3 the status font at
// height -11. OxEngineFont indexes this array by OxFont.
std::array<HFONT, 4> g_fonts{};
HBRUSH g_patternBrush = nullptr;
HBITMAP g_emptyView = nullptr;
OX_API* g_api = nullptr;
// False once the engine object is destroyed at exit: a detach after that finds nothing to stop.
bool g_engineAlive = false;

void Run(OxEngineHook step) {
    if (OxEngineHookFn fn = Hooks()[static_cast<size_t>(step)])
        fn();
}

// Backslashes become slashes and one trailing slash is ensured: "C:\app" gives "C:/app/". An empty
// text stays empty.
std::u16string WithSlashes(std::u16string folder) {
    for (char16_t& c : folder)
        if (c == u'\\')
            c = u'/';
    if (!folder.empty() && folder.back() != u'/')
        folder.push_back(u'/');
    return folder;
}

std::u16string ModuleFolder(HMODULE module) {
    char16_t path[4096];
    DWORD n = OxGetModuleFileName(module, path, 4096);
    // A length of 4095 or more is treated as failure, since the path may have been cut to fit the
    // buffer.
    if (n == 0 || n >= 4095)
        return {};
    // For example, "C:\x\a.dll" gives "C:/x/". A name whose only separator is its first character
    // gives "".
    std::u16string name(path, n);
    // Cut after the last separator; the search stops at the second character.
    for (size_t i = name.size(); i-- > 1;)
        if (name[i] == u'/' || name[i] == u'\\')
            return WithSlashes(name.substr(0, i + 1));
    return {};
}

// "PluginsPath" under HKEY_CURRENT_USER, then under the settings root; empty when neither exists
// (or the value is longer than the engine takes).
std::u16string PluginsPathSetting() {
    std::u16string buffer(kMaxPluginsPathBytes / 2, u'\0');
    // c_str() stops the copy at the first null, which drops the unused tail of the buffer.
    if (RegReadStringW(HKEY_CURRENT_USER, kPluginsPathKey, "PluginsPath", buffer.data(), kMaxPluginsPathBytes))
        return std::u16string(buffer.c_str());
    // The second read runs only when the settings root differs, so the same key is never read
    // twice.
    if (OxSettingsRoot() != HKEY_CURRENT_USER &&
        RegReadStringW(OxSettingsRoot(), kPluginsPathKey, "PluginsPath", buffer.data(), kMaxPluginsPathBytes))
        return std::u16string(buffer.c_str());
    return {};
}

// Each handle is reset to null, so a later call deletes nothing twice. This also deletes the
// pattern brush.
void DeleteFontsAndBrush() {
    for (HFONT& f : g_fonts) {
        if (f)
            DeleteObject(f);
        f = nullptr;
    }
    if (g_patternBrush)
        DeleteObject(g_patternBrush);
    g_patternBrush = nullptr;
}

void CreateFonts() {
    DeleteFontsAndBrush();
    // Tahoma at NT level 3, Arial otherwise.
    const char16_t* face = OxNtLevel() == 3 ? u"Tahoma" : u"Arial";
    g_fonts[0] = CreateFontW(14, 0, 0, 0, 700, 0, 0, 0, OEM_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, FF_SWISS | DEFAULT_PITCH, face);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // When the metrics cannot be read, fonts 1 to 3 stay null.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        g_fonts[1] = CreateFontIndirectW(&metrics.lfMenuFont);
        g_fonts[2] = CreateFontIndirectW(&metrics.lfStatusFont);
        metrics.lfStatusFont.lfHeight = -11;
        g_fonts[3] = CreateFontIndirectW(&metrics.lfStatusFont);
    }
}

void CreatePatternBrushFromResource() {
    HBITMAP pattern = LoadBitmapW(OxResourceModule(), MAKEINTRESOURCE(3));
    if (!pattern)
        return;
    g_patternBrush = CreatePatternBrush(pattern);
    DeleteObject(pattern);  // the brush keeps its own copy of the pattern
}

// Loads the library only for the version query and frees it afterwards. Any failure gives 0.
float MeasureCommonControls() {
    HMODULE comctl = LoadLibraryA("Comctl32.dll");
    if (!comctl)
        return 0;
    float version = 0;
    using DllGetVersionFn = long (*)(DLLVERSIONINFO*);
    if (auto get = reinterpret_cast<DllGetVersionFn>(GetProcAddress(comctl, "DllGetVersion"))) {
        DLLVERSIONINFO info{};
        info.cbSize = sizeof info;
        // DllGetVersion returns S_OK, which is 0, on success.
        if (get(&info) == 0)
            version = static_cast<float>(info.dwMajorVersion) + static_cast<float>(info.dwMinorVersion) * 0.01f;
    }
    FreeLibrary(comctl);
    return version;
}

// The language of the "Language" setting (8 characters at most) becomes the preferred one; the
// engine's table is loaded for the base name of the record's language text.
void LoadEngineLanguage(const std::u16string& baseName) {
    // Eight characters plus the terminator. An empty or unreadable setting leaves the preferred
    // language as it was.
    char code[9] = {};
    if (SettingsReadString("", "Language", code, sizeof code) && code[0])
        LngSetPreferredLanguage(OxToWide(code).c_str());
    std::u16string base = baseName;
    // A path is absolute when it starts with a slash or backslash, or has a drive colon as its
    // second character. For example, "eng" is not absolute, so it becomes the application folder
    // followed by "eng".
    bool absolute = !base.empty() && (base[0] == u'/' || base[0] == u'\\' || (base.size() > 1 && base[1] == u':'));
    if (!base.empty() && !absolute)
        base = OxAppFolder() + base;  // language files sit beside the application, never in the current folder
    // The English module is set before the table is loaded.
    LngSetEnglishModule(OxResourceModule());
    LngSetGlobalTable(TLngTable::Load(base.c_str(), OxResourceModule()));
}

// Installed as the language text source; it gives null while no table is loaded.
const char16_t* LanguageTextOrNull(int id) {
    const TLngTable* table = LngGlobalTable();
    return table ? table->Text(id) : nullptr;
}

// The whole text, or null for a null or empty one.
const char16_t* Keep(std::u16string& store, const char* text) {
    if (!text || !*text)
        return nullptr;
    store = OxToWide(text);
    return store.empty() ? nullptr : store.c_str();
}

}  // namespace

// Returns the previous step, so a caller can chain to it or put it back.
OxEngineHookFn OxSetEngineHook(OxEngineHook step, OxEngineHookFn fn) {
    OxEngineHookFn old = Hooks()[static_cast<size_t>(step)];
    Hooks()[static_cast<size_t>(step)] = fn;
    return old;
}

// Each call marks the engine alive. The destructor clears the mark when static objects are
// destroyed at exit.
ox_ENGINE& OxEngine() {
    static ox_ENGINE engine;
    g_engineAlive = true;
    return engine;
}

ox_ENGINE::~ox_ENGINE() {
    // Shutdown runs before the host identifier is freed, while the globals it uses are still set.
    Shutdown();
    delete[] hostId_;
    hostId_ = nullptr;
    g_engineAlive = false;
}

// Both fall back to the defaults until a record with a host identifier has been applied.
const uint8_t* ox_ENGINE::HostId() const { return hostId_ ? hostId_ : kDefaultHostId; }
uint32_t ox_ENGINE::HostValue() const { return hostId_ ? hostValue_ : kDefaultHostValue; }

uintptr_t ox_ENGINE::InitA(const ox_INIT* init) {
    // The record size must match exactly. Null or empty texts become null wide pointers, so InitW
    // takes its defaults for them.
    if (!init || init->size != sizeof(ox_INIT))
        return 0;
    std::u16string key, plugins, app, language;
    ox_INITW wide{};
    wide.size = sizeof wide;
    wide.reserved = init->reserved;
    wide.settingsRoot = init->settingsRoot;
    wide.settingsKey = Keep(key, init->settingsKey);
    wide.pluginFolder = Keep(plugins, init->pluginFolder);
    wide.appFolder = Keep(app, init->appFolder);
    wide.module = init->module;
    wide.language = Keep(language, init->language);
    wide.hostId = init->hostId;
    wide.hostValue = init->hostValue;
    return InitW(&wide);
}

uintptr_t ox_ENGINE::InitW(const ox_INITW* init) {
    // A record without a module is refused. The result is the API object pointer that the create
    // step stores, or 0.
    if (!init || init->size != sizeof(ox_INITW) || !init->module)
        return 0;
    ApplyRecord(*init);
    Startup();
    return reinterpret_cast<uintptr_t>(g_api);
}

void ox_ENGINE::ApplyRecord(const ox_INITW& init) {
    // The resource module is set first, because ModuleFolder(OxResourceModule()) below depends on
    // it. The settings key is set before SettingsReadInt reads from it.
    g_resourceModule = init.module;
    OxDetectSystemLevels();
    OxBindUnicodeEntryPoints();
    HKEY root = init.settingsRoot ? init.settingsRoot : HKEY_CURRENT_USER;
    if (init.settingsKey)
        OxSetSettingsKey(root, OxToAnsi(init.settingsKey).c_str());
    else
        OxSetSettingsKey(root, kDefaultSettingsKey);
    // Without a folder in the record, an application folder set earlier is kept.
    if (init.appFolder)
        g_appFolder = WithSlashes(init.appFolder);
    else if (g_appFolder.empty())
        g_appFolder = ModuleFolder(OxResourceModule());
    if (init.pluginFolder) {
        pluginFolder_ = WithSlashes(init.pluginFolder);
    } else {
        // When "PluginsFromOX" is non-zero, the registry path is used. An empty result falls back
        // to the application folder plus "plugins/".
        std::u16string path = SettingsReadInt("", "PluginsFromOX", 0) ? PluginsPathSetting() : std::u16string();
        pluginFolder_ = WithSlashes(path.empty() ? g_appFolder + u"plugins/" : path);
    }
    language_ = init.language ? init.language : u"eng";
    // The buffer is allocated once and overwritten by later records; the destructor frees it.
    if (init.hostId) {
        if (!hostId_)
            hostId_ = new uint8_t[kHostIdBytes];
        std::memcpy(hostId_, init.hostId, kHostIdBytes);
        hostValue_ = init.hostValue;
    }
}

void ox_ENGINE::Startup() {
    // This step runs on every call, even when this engine has already started.
    Run(OxEngineHook::kCreateFileTypeList);
    if (started_)
        return;
    // started_ becomes the new count, which is never 0. Only the call that moves the count from 0
    // to 1 goes on.
    started_ = g_startCount + 1;
    if (g_startCount++ != 0)
        return;
    if (!g_help)
        g_help = new ox_HELP;
    Run(OxEngineHook::kCreateAnimationThread);
    g_help->commonControlsVersion = MeasureCommonControls();
    OxSetMainThread();
    OxDetectSystemLevels();
    OxBindUnicodeEntryPoints();
    LoadEngineLanguage(language_);
    OxSetLanguageTextSource(LanguageTextOrNull);
    OxInstallShellReports();
    // Fonts come before the brush, because CreateFonts begins by deleting the pattern brush.
    CreateFonts();
    CreatePatternBrushFromResource();
    Run(OxEngineHook::kRegisterWindowClasses);
    Run(OxEngineHook::kSetDefaultViewColors);
    Run(OxEngineHook::kLoadDrawDib);
    Run(OxEngineHook::kCreateApi);
    // The host step runs only when a record supplied a host identifier.
    if (hostId_)
        Run(OxEngineHook::kSetApiHost);
    // The plug-in folder is empty only when a wide record passes an empty folder text.
    if (!pluginFolder_.empty())
        Run(OxEngineHook::kLoadPlugins);
    Run(OxEngineHook::kStartupDone);
}

void ox_ENGINE::Shutdown() {
    // This is a no-op unless this engine started. Only the stop that leaves no started engine
    // tears down.
    if (!started_)
        return;
    started_ = 0;
    if (--g_startCount > 0)
        return;
    // The count is clamped, so it never goes below zero.
    g_startCount = 0;
    Run(OxEngineHook::kDestroyFileTypes);
    if (g_emptyView)
        DeleteObject(g_emptyView);
    g_emptyView = nullptr;
    Run(OxEngineHook::kDestroyImageLists);
    OxClearMessageLog();
    DeleteFontsAndBrush();
    Run(OxEngineHook::kUnloadPlugins);
    // The API pointer is cleared only after the plug-ins have been unloaded.
    g_api = nullptr;
    Run(OxEngineHook::kUnloadDrawDib);
    Run(OxEngineHook::kUnloadTriangulation);
    // The text source is cleared before the table is freed, so no lookup reaches a freed table.
    OxSetLanguageTextSource(nullptr);
    LngFree();
    Run(OxEngineHook::kUnregisterWindowClasses);
    delete g_help;
    g_help = nullptr;
    Run(OxEngineHook::kDestroyAnimationThread);
}

HMODULE OxEngineModule() {
    // When the entry has not yet recorded the handle, it is found from the address of
    // OxLibraryEntry without changing the module's reference count.
    if (!g_engineModule)
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&OxLibraryEntry), &g_engineModule);
    return g_engineModule;
}

std::u16string OxModuleFolder(HMODULE module) { return ModuleFolder(module); }

// Falls back to the engine module when no record has set a resource module.
HMODULE OxResourceModule() { return g_resourceModule ? g_resourceModule : OxEngineModule(); }
std::u16string OxAppFolder() { return g_appFolder; }
int OxStartCount() { return g_startCount; }
int OxNtLevel() { return g_ntLevel; }
int Ox9xLevel() { return g_9xLevel; }

// Both levels are reset first, so a failed query leaves them at 0. On NT, a major version of 4 or
// less gives 1, minor 0 gives 2, and anything else gives 3. Otherwise, with a build low word above
// 3, minor 90 and up gives 3, 10 to 89 gives 2, and 0 to 9 gives 1.
void OxDetectSystemLevels() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    g_ntLevel = 0;
    g_9xLevel = 0;
    if (!GetVersionExA(&info))
        return;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (info.dwMajorVersion <= 4)
            g_ntLevel = 1;
        else
            g_ntLevel = info.dwMinorVersion == 0 ? 2 : 3;
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && (info.dwBuildNumber & 0xFFFF) > 3) {
        g_9xLevel = info.dwMinorVersion >= 90 ? 3 : info.dwMinorVersion > 9 ? 2 : 1;
    }
}

float OxCommonControlsVersion() { return g_help ? g_help->commonControlsVersion : 0; }
HFONT OxEngineFont(OxFont which) { return g_fonts[static_cast<size_t>(which)]; }
HBRUSH OxPatternBrush() { return g_patternBrush; }

// Loaded on first request; Shutdown deletes it and resets it to null.
HBITMAP OxEmptyViewBitmap() {
    if (!g_emptyView)
        g_emptyView = LoadBitmapW(OxResourceModule(), MAKEINTRESOURCE(4));
    return g_emptyView;
}

static OxCreateExtensionFn g_createExtension = nullptr;

// Returns the previous factory.
OxCreateExtensionFn OxSetCreateExtension(OxCreateExtensionFn fn) {
    OxCreateExtensionFn old = g_createExtension;
    g_createExtension = fn;
    return old;
}

// Gives null when no factory is set or the name is null.
void* OxCreateExtension(const char* name) { return g_createExtension && name ? g_createExtension(name) : nullptr; }

void OxSetApiObject(OX_API* api) { g_api = api; }
OX_API* OxApiObject() { return g_api; }

BOOL OxLibraryEntry(HMODULE module, DWORD reason, void*) {
    if (reason == DLL_PROCESS_DETACH) {
        // A detach after the engine object has been destroyed stops nothing.
        if (g_engineAlive)
            DoneVistara3D();
        g_engineModule = nullptr;
        return TRUE;
    }
    if (reason == DLL_PROCESS_ATTACH) {
        // Under the dynamic loader a library is attached once per load; the first handle stays.
        if (g_engineModule)
            return FALSE;
        g_engineModule = module;
    }
    return TRUE;
}

uintptr_t InitVistara3D(ox_INIT* init) {
    if (!init || init->size != sizeof(ox_INIT))
        return 0;
    // The record's module is overwritten with the engine module, so InitW's module check passes.
    // The return value is whatever API pointer is current, even when InitA refused the record.
    init->module = OxEngineModule();
    OxEngine().InitA(init);
    return reinterpret_cast<uintptr_t>(g_api);
}

uintptr_t InitVistara3D(ox_INITW* init) {
    if (!init || init->size != sizeof(ox_INITW))
        return 0;
    init->module = OxEngineModule();
    OxEngine().InitW(init);
    return reinterpret_cast<uintptr_t>(g_api);
}

extern "C" uintptr_t InitVistara3DA(ox_INIT* init) { return InitVistara3D(init); }
extern "C" uintptr_t InitVistara3DW(ox_INITW* init) { return InitVistara3D(init); }

extern "C" OxMessageObserverFn ObserveMessagesVistara3D(OxMessageObserverFn observer) {
    return OxSetMessageObserver(observer);
}

// Stops the engine, then reports 1 or 0 from Started().
extern "C" uint32_t DoneVistara3D() {
    OxEngine().Shutdown();
    return OxEngine().Started() ? 1u : 0u;
}
