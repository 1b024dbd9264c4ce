/*
 * Keeps the process-wide plug-in list and the registry of named extensions that plug-ins register.
 * LoadPlugins opens and scans the plug-in folder, loads each library plug-in unless the scan came
 * back valid and the plug-in allows staying unloaded, then sorts file types and reads the
 * configuration. Later, Send loads a sleeping plug-in on demand when the command is in its command
 * list. While Load runs, g_loading names the plug-in so OxPluginOfModule can find the owner of
 * registrations made during start-up. UnloadPlugins stops, frees and deletes every plug-in and the
 * extension records.
 */
#include "ox_plugins.h"

#include <algorithm>
#include <mutex>

#include "ox_api_object.h"
#include "ox_driver.h"
#include "ox_filetypes.h"
#include "ox_plugin_cache.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scenelink.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "ox_top.h"
#include "ox_win32.h"

namespace {

// Indexed by ox_PLUGIN::State: kNoEntry 1 gives 35, kTooOld 2 gives 36, kTooNew 3 gives 37,
// kRefused 4 gives 34. Slot 0 is never read, because only states 1 to 4 index the table.
constexpr int kLoadFailedTexts[] = {0, 35, 36, 37, 34};  // by state; others: 38

std::vector<ox_PLUGIN*>* g_plugins = nullptr;  // owned; null until created
// Load saves and restores it, so a nested Load under the recursive lock puts back the outer
// plug-in.
ox_PLUGIN* g_loading = nullptr;                // the plug-in whose Load runs
bool g_pluginsLoaded = false;                  // plug-ins loaded later get command 15 at once
std::recursive_mutex g_loadLock;               // Load may be reached from worker threads
OxPluginFolder g_folder;                       // the plug-in folder LoadPlugins opened
std::u16string g_folderGiven;                  // that folder as LoadPlugins was given it

using ox_EXTENSION = OxExtensionRecord;
std::vector<std::unique_ptr<ox_EXTENSION>>* g_extensions = nullptr;  // records stay put: lists point at names

// Makes the list on first use, so callers that append never see null. Readers that must not create
// it test g_plugins directly.
std::vector<ox_PLUGIN*>& List() {
    if (!g_plugins) {
        g_plugins = new std::vector<ox_PLUGIN*>;
        g_plugins->reserve(10);
    }
    return *g_plugins;
}

bool SameText(const char* a, const char* b) {
    return a && b && WStrCompareNoCase(OxToWide(a).c_str(), OxToWide(b).c_str()) == 0;
}

void ReportLoadFailure(const ox_PLUGIN& p) {
    int id = p.state >= 1 && p.state <= 4 ? kLoadFailedTexts[p.state] : 38;
    char16_t text[1024];
    // When the text can't be formatted, the bare file name is shown instead.
    if (!LngFormatW(text, 1024, id, p.fileName.c_str()))
        OxCopyBounded(text, 1024, p.fileName);
    OxLogMessageW(kOxMessageFatal, text);
    MessageBoxW(nullptr, text, u"Vistara", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

std::u16string AnswerText(ox_PLUGIN& p, int command) {
    // The buffer's size is not passed: it holds 512 units and the last one is forced to 0.
    std::u16string buffer(kOxPluginTextChars, u'\0');
    p.entry(command, buffer.data(), nullptr);
    buffer[kOxPluginTextChars - 1] = 0;
    // Cuts at the first 0, so only what the plug-in wrote is kept, not the padding.
    return std::u16string(buffer.c_str());
}

}  // namespace

ox_PLUGIN::~ox_PLUGIN() { Unload(); }

int ox_PLUGIN::Load() {
    std::lock_guard<std::recursive_mutex> hold(g_loadLock);
    // Already loaded, or in-process (an entry without a path): nothing is loaded, and the answer
    // is whether it is usable.
    if (module || (entry && path.empty()))
        return state == kUsable ? 1 : 0;
    // Any failure state ends here, so a failed library is not tried again.
    if (state != kUsable && state != kNotTried)
        return 0;
    // Every exit below restores the outer value.
    ox_PLUGIN* outer = g_loading;
    g_loading = this;
    // Loaded through the folder checked at start-up (or, for a plug-in of another folder, through
    // that folder checked now), the library itself checked on the descriptor it is loaded from.
    const size_t slash = path.find_last_of(u"/\\");
    // Example: "plugins/a.dll" gives folder "plugins" and file "a.dll"; a bare "a.dll" gives "."
    // and "a.dll".
    const std::u16string folderPath = slash == std::u16string::npos ? u"." : path.substr(0, slash);
    const std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
    std::u16string why;
    OxPluginFolder own;
    // The folder LoadPlugins opened is reused when it matches. Any other folder is opened into
    // own, which closes when Load returns.
    const OxPluginFolder* folder = OxLoadedPluginFolder(folderPath.c_str());
    if (!folder && own.Open(folderPath.c_str(), &why))
        folder = &own;
    module = folder ? OxLoadPluginLibrary(*folder, file, &why) : nullptr;
    if (!why.empty())
        OxLogMessageW(kOxMessageWarning, why.c_str());
    // With no library, the state becomes kRefused without the message box, since there is nothing
    // to free.
    if (!module) {
        state = kRefused;
        g_loading = outer;
        return 0;
    }
    entry = reinterpret_cast<OxDLLFuncType>(GetProcAddress(module, kOxDLLFuncName));
    if (!entry) {
        state = kNoEntry;
    } else {
        state = kUsable;
        // The version answer must lie in kOxApiOldestVersion..kOxApiVersion inclusive; below that
        // gives kTooOld, above it kTooNew.
        intptr_t version = entry(kOxCmdVersion, nullptr, nullptr);
        if (version < kOxApiOldestVersion)
            state = kTooOld;
        else if (version > kOxApiVersion)
            state = kTooNew;
    }
    if (state == kUsable) {
        // The start answer is a flag word; without kOxStartAccepted the plug-in counts as
        // kRefused.
        startFlags = static_cast<uint32_t>(entry(kOxCmdStart, OxApiObject(), module));
        if (!(startFlags & kOxStartAccepted)) {
            state = kRefused;
        } else {
            versionText = AnswerText(*this, kOxCmdVersionText);
            description = AnswerText(*this, kOxCmdDescription);
            entry(kOxCmdIdentifier, id, nullptr);
            // LoadPlugins has already passed start-up, so a plug-in loaded afterwards gets the
            // start-up-done command at once.
            if (g_pluginsLoaded)
                entry(kOxCmdStartupDone, nullptr, nullptr);
        }
    }
    g_loading = outer;
    if (state != kUsable) {
        ReportLoadFailure(*this);
        // After a failed version check or start, the library is freed without the stop command.
        FreeLibrary(module);
        module = nullptr;
        entry = nullptr;
        return 0;
    }
    return 1;
}

intptr_t ox_PLUGIN::Send(int command, void* p1, void* p2) {
    if (state != kUsable && state != kNotTried)
        return 0;
    // Without an entry, only listed commands wake the plug-in. With commands {5, 7}, Send(7) loads
    // it, while Send(9) returns 0 and leaves it unloaded.
    if (!entry) {
        if (std::find(commands.begin(), commands.end(), command) == commands.end())
            return 0;
        if (!Load())
            return 0;
    }
    return entry(command, p1, p2);
}

void ox_PLUGIN::Unload() {
    // Stop goes only to a plug-in that started successfully.
    if (state == kUsable && entry)
        entry(kOxCmdStop, OxApiObject(), nullptr);
    if (module)
        FreeLibrary(module);
    module = nullptr;
    // An in-process plug-in keeps its entry, which is how AddInProcessPlugin and
    // RemoveInProcessPlugin find it.
    if (!path.empty())
        entry = nullptr;
    versionText.clear();
    description.clear();
    table.reset();
    flags &= ~kTableLoaded;
    // With commands cleared, Send no longer reloads this plug-in on demand.
    commands.clear();
}

const TLngTable* ox_PLUGIN::Table() {
    if (!(flags & kTableLoaded)) {
        // The flag is set first, so a missing table (null) is looked for only once.
        flags |= kTableLoaded;
        table.reset(TLngTable::Load(path.empty() ? nullptr : path.c_str(), module));
    }
    return table.get();
}

int LoadPlugins(const char16_t* folder) {
    // Backslashes become slashes, so the stored folder compares with the folders Load derives from
    // plug-in paths.
    std::u16string dir = folder ? folder : u"";
    for (char16_t& c : dir)
        if (c == u'\\')
            c = u'/';
    if (!OxApiObject())
        OxCreateApiObject();
    // The list is made even when no folder opens, which is why every path returns 1.
    List();
    // A folder others could put a library into is never scanned: loading one runs its code as us.
    std::u16string why;
    g_folderGiven = dir;
    // An empty name means ".". When the folder won't open, start-up still completes with no
    // library plug-ins.
    if (!g_folder.Open(dir.empty() ? u"." : dir.c_str(), &why)) {
        OxLogMessageW(kOxMessageWarning, why.c_str());
        g_pluginsLoaded = true;
        return 1;
    }
    int valid = ScanPlugins(g_folder);
    if (OX_API* api = OxApiObject())
        api->SetState(1);
    // A copy is walked because loading runs plug-in code that may change the list. In-process
    // plug-ins are skipped.
    for (ox_PLUGIN* p : std::vector<ox_PLUGIN*>(List())) {
        if (p->path.empty() || (valid && (p->startFlags & kOxStartMayStayUnloaded)))
            continue;
        if (!p->Load()) {
            if (OX_API* api = OxApiObject())
                api->MessageF(u"Plugin load error: %s", p->fileName.c_str());
            else
                OxLogMessageW(kOxMessageNormal, (u"Plugin load error: " + p->fileName).c_str());
        }
    }
    // The cache is written only when the scan reported it not valid.
    if (!valid)
        WritePluginCache(g_folder);
    OxSortFileTypes();
    OxReadPluginConfigIn(g_folder);
    g_pluginsLoaded = true;
    return 1;
}

const OxPluginFolder* OxLoadedPluginFolder(const char16_t* folder) {
    if (!folder || g_folder.Descriptor() < 0)
        return nullptr;
    auto trimmed = [](std::u16string path) {
        for (char16_t& c : path)
            if (c == u'\\')
                c = u'/';
        // Trailing separators go, but a lone "/" stays: "plugins\" becomes "plugins".
        while (path.size() > 1 && path.back() == u'/')
            path.pop_back();
        return path;
    };
    const std::u16string asked = trimmed(folder);
    // An empty given folder stands for ".", matching what Load passes for a path without a slash.
    return asked == trimmed(g_folderGiven.empty() ? u"." : g_folderGiven) || asked == g_folder.Path() ? &g_folder
                                                                                                       : nullptr;
}

int OxPluginsBroadcast(int command, void* p1, void* p2) {
    if (!g_plugins)
        return 0;
    // Walks a copy, so a plug-in that adds or removes plug-ins while answering doesn't break the
    // loop. Each Send may load a sleeping plug-in.
    for (ox_PLUGIN* p : std::vector<ox_PLUGIN*>(*g_plugins))
        p->Send(command, p1, p2);
    return 1;
}

// Options applied to a window: the driver of the 3D view beside it hears of it before the plug-ins.
static void NotifyDriverOfWindow(HWND window) {
    auto* top = dynamic_cast<Ox_Top*>(Ox_Window::FromHandle(GetParent(window)));
    if (!top || !top->Scene() || !top->View3d())
        return;
    if (ox_DRIVER* driver = top->View3d()->GetDriver())
        driver->Notify(kOxNotifyConfigured, nullptr);
}

static int BroadcastHook(int command, intptr_t a, intptr_t b) {
    // For the options-applied command, a is the window handle.
    if (command == kOxCmdOptionsApplied && a)
        NotifyDriverOfWindow(reinterpret_cast<HWND>(a));
    return OxPluginsBroadcast(command, reinterpret_cast<void*>(a), reinterpret_cast<void*>(b));
}

// The 3D tools of the node context menu.
static void ToolExtensionsHook(std::vector<OxToolExtension>* out) {
    if (g_extensions)
        for (const auto& e : *g_extensions)
            if ((e->kind & 0xFF) == kOxExtensionTools3D)
                out->push_back({e->description, OxFindExtensionIndex(e->name.c_str()), e->kind});
}

void OxInstallPluginHooks(bool on) {
    OxSetBroadcastHook(on ? BroadcastHook : nullptr);
    OxSetToolExtensionsHook(on ? ToolExtensionsHook : nullptr);
}

intptr_t SendCommandFirst(int command, void* p1, void* p2) {
    if (!g_plugins)
        return 0;
    // Stops at the first nonzero answer: later plug-ins are neither asked nor loaded.
    for (ox_PLUGIN* p : std::vector<ox_PLUGIN*>(*g_plugins))
        if (intptr_t answer = p->Send(command, p1, p2))
            return answer;
    return 0;
}

int UnloadPlugins() {
    // The scene's cached primitive maker lives in a plug-in: give it back while the code is there.
    OxReleasePrimitiveExtension();
    if (g_plugins) {
        // Every plug-in is stopped before any is deleted, so each stop command runs while the
        // others are still loaded.
        for (ox_PLUGIN* p : *g_plugins)
            p->Unload();
        for (ox_PLUGIN* p : *g_plugins)
            delete p;
        delete g_plugins;
        g_plugins = nullptr;
    }
    OxFreeExtensions();
    g_pluginsLoaded = false;
    g_folder.Close();
    g_folderGiven.clear();
    return 0;
}

int AddInProcessPlugin(OxDLLFuncType entry) {
    if (!entry)
        return 0;
    // One record per in-process entry: a second add returns 0.
    for (ox_PLUGIN* p : List())
        if (p->entry == entry && p->path.empty())
            return 0;
    auto* p = new ox_PLUGIN;
    // kUsable with no path, so Load treats it as loaded and never looks for a library.
    p->state = ox_PLUGIN::kUsable;
    p->entry = entry;
    List().push_back(p);
    return 1;
}

int RemoveInProcessPlugin(OxDLLFuncType entry) {
    if (!g_plugins)
        return 0;
    auto it = std::find_if(g_plugins->begin(), g_plugins->end(),
                           [&](ox_PLUGIN* p) { return p->entry == entry && p->path.empty(); });
    if (it == g_plugins->end())
        return 0;
    ox_PLUGIN* p = *it;
    g_plugins->erase(it);
    delete p;
    return 1;
}

HMODULE OxLoadModule(const char16_t* name) {
    if (!name || !*name)
        return nullptr;
    std::u16string n = name;
    // A leading slash or backslash, or a drive letter and colon followed by more, counts as
    // absolute. "C:/x.dll" loads as given, while "x.dll" is taken from the application folder.
    bool absolute = n[0] == u'/' || n[0] == u'\\' || (n.size() > 2 && n[1] == u':');
    if (absolute)
        return LoadLibraryExW(n.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    std::u16string app = OxAppFolder();
    // Without an application folder nothing loads, rather than searching elsewhere.
    if (app.empty())
        return nullptr;
    return LoadLibraryExW((app + n).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::vector<ox_PLUGIN*> OxPlugins() { return g_plugins ? *g_plugins : std::vector<ox_PLUGIN*>(); }

ox_PLUGIN* OxPluginOfModule(HMODULE module) {
    // While Load's library is still loading, module is null, so a null module matches the plug-in
    // being loaded. The list is searched only for a non-null module.
    if (g_loading && g_loading->module == module)
        return g_loading;
    if (g_plugins && module)
        for (ox_PLUGIN* p : *g_plugins)
            if (p->module == module)
                return p;
    return nullptr;
}

ox_PLUGIN* OxPluginBeingLoaded() { return g_loading; }

ox_PLUGIN* OxPluginOfFile(const char16_t* fileName) {
    if (g_plugins && fileName)
        for (ox_PLUGIN* p : *g_plugins)
            if (WStrCompareNoCase(p->fileName.c_str(), fileName) == 0)
                return p;
    return nullptr;
}

int OxRegisterExtension(HMODULE module, const char* name, int kind, const char16_t* description) {
    ox_PLUGIN* owner = OxPluginOfModule(module);
    // Modules that belong to no known plug-in can't register.
    if (!owner || !name)
        return 0;
    if (!g_extensions)
        g_extensions = new std::vector<std::unique_ptr<ox_EXTENSION>>;
    // The first registration of a name wins; a repeat in any case returns 1 and changes nothing.
    for (const auto& e : *g_extensions)
        if (SameText(e->name.c_str(), name))
            return 1;
    g_extensions->push_back(std::make_unique<ox_EXTENSION>(
        ox_EXTENSION{static_cast<uint32_t>(kind), 0, name, description ? description : u"", owner}));
    if ((kind & 0xFF) == kOxExtensionToolbar) {
        // The reference stays valid while the object is made, because records are held by pointer
        // and don't move when the vector grows.
        ox_EXTENSION& added = *g_extensions->back();
        if (auto* object = static_cast<ox_TOOLBAREXT*>(OxCreateExtension(name))) {
            added.cachedValue = static_cast<uint32_t>(object->GetValue());
            object->Release();
        }
    }
    return 1;
}

int OxExtensionCachedValue(const char* name) {
    if (g_extensions && name)
        for (const auto& e : *g_extensions)
            if (SameText(e->name.c_str(), name))
                return static_cast<int>(e->cachedValue);
    return 0;
}

int OxFindExtensionIndex(const char* name) {
    if (g_extensions && name)
        for (size_t i = 0; i < g_extensions->size(); ++i)
            if (SameText((*g_extensions)[i]->name.c_str(), name))
                return static_cast<int>(i);
    return -1;
}

void* OxCreateNamedObject(const char* name) {
    if (!name)
        return nullptr;
    // Every plug-in is asked first, which may load those that list the command. The extension list
    // is used only when none answers.
    if (intptr_t answer = SendCommandFirst(kOxCmdCreateObject, const_cast<char*>(name), nullptr))
        return reinterpret_cast<void*>(answer);
    if (!g_extensions)
        return nullptr;
    // Only the first record with that name counts; each check below ends the search.
    for (const auto& record : *g_extensions) {
        const ox_EXTENSION& e = *record;
        if (!SameText(e.name.c_str(), name))
            continue;
        if (!e.owner)
            return nullptr;
        if (!(e.owner->flags & ox_PLUGIN::kEnabled))
            return nullptr;
        // An owner not yet loaded is loaded here, whether or not its command list names the create
        // command.
        if (!e.owner->entry && !e.owner->Load())
            return nullptr;
        // The owner is asked with the name as it registered it: names match without regard to case.
        return reinterpret_cast<void*>(e.owner->Send(kOxCmdCreateObject, const_cast<char*>(e.name.c_str()), nullptr));
    }
    return nullptr;
}

const char16_t* OxFindExtension(const char* name, int* kind) {
    if (g_extensions && name)
        for (const auto& e : *g_extensions)
            if (SameText(e->name.c_str(), name)) {
                if (kind)
                    *kind = static_cast<int>(e->kind);
                return e->description.c_str();
            }
    return nullptr;
}

std::vector<const char*> OxExtensionNames(int kind) {
    std::vector<const char*> names;
    if (g_extensions)
        for (const auto& e : *g_extensions)
            if (kind == 0 || static_cast<int>(e->kind & 0xFF) == kind)
                names.push_back(e->name.c_str());
    return names;
}

void OxFreeExtensions() {
    delete g_extensions;
    g_extensions = nullptr;
}

std::vector<OxExtensionRecord> OxExtensionRecords() {
    std::vector<OxExtensionRecord> out;
    if (g_extensions)
        for (const auto& e : *g_extensions)
            out.push_back(*e);
    return out;
}

void OxAddExtensionRecord(const OxExtensionRecord& record) {
    if (!g_extensions)
        g_extensions = new std::vector<std::unique_ptr<ox_EXTENSION>>;
    g_extensions->push_back(std::make_unique<ox_EXTENSION>(record));
}

void OxAppendPlugin(std::unique_ptr<ox_PLUGIN> plugin) {
    if (plugin)
        List().push_back(plugin.release());
}

void OxDeletePlugin(ox_PLUGIN* plugin) {
    if (!g_plugins || !plugin)
        return;
    auto it = std::find(g_plugins->begin(), g_plugins->end(), plugin);
    if (it == g_plugins->end())
        return;
    g_plugins->erase(it);
    // Nothing may keep pointing at it: extensions it owned go with it.
    if (g_extensions)
        g_extensions->erase(std::remove_if(g_extensions->begin(), g_extensions->end(),
                                           [&](const auto& e) { return e->owner == plugin; }),
                            g_extensions->end());
    // Deleted last, after it has left both lists; its destructor unloads it.
    delete plugin;
}
