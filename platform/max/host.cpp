// The plug-in host: loading libraries, the Interface, the utility panel and its roll-ups, the main
// window and the main thread's dispatcher.
#include "max_internal.h"

#include <algorithm>

#include "hostkit.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

namespace maximpl {

namespace {

// The thread that loaded the library is the main thread.
const std::thread::id g_mainThread = std::this_thread::get_id();

// Message the dispatch window answers by calling the function that lParam points to.
// RunOnMainThread delivers it with SendMessageA, which waits for the answer, so the function it
// points to stays alive for the whole call.
constexpr UINT kRunMessage = WM_USER + 1;  // lParam: a const std::function<void()>*

// Forwards to hostkit::Guarded with this host's Log as the logger. Callers test the returned bool
// to learn whether the wrapped call succeeded.
template <class Fn>
bool Guarded(const std::string& what, Fn&& fn) {
    return hostkit::Guarded(what, std::forward<Fn>(fn), Log);
}

// Window procedure of the main window. It records only position changes that could alter the
// window's z-order, and MainWindowPosCalls reports them.
LRESULT MainWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_WINDOWPOSCHANGING && lparam) {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
        // A change is recorded when SWP_NOZORDER is missing or an insert-after window is named. A
        // plain move or resize that carries SWP_NOZORDER and a null insert-after is not recorded.
        if (!(pos->flags & SWP_NOZORDER) || pos->hwndInsertAfter)
            State().windowPosCalls.push_back({pos->hwndInsertAfter, pos->flags});
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// Returning 1 tells RunOnMainThread that the call reached the main thread. It returns 1 even when
// the guarded function fails, because the result of Guarded is not passed on.
LRESULT DispatchProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kRunMessage) {
        Guarded("main-thread call", [&] { (*reinterpret_cast<const std::function<void()>*>(lparam))(); });
        return 1;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// Handles of the host's three windows. Reset clears them, but only when it runs on the main
// thread.
struct Windows {
    HWND main = nullptr, panel = nullptr, dispatch = nullptr;
};

Windows& HostWindows() {
    static Windows windows;
    return windows;
}

// Makes the host's windows on the main thread; they live until Reset.
void EnsureWindows() {
    // A main window that still exists means the set is complete. If the main window was destroyed,
    // all three windows are made again; the old panel went with the old main window, since it was
    // its child.
    Windows& w = HostWindows();
    if (w.main && IsWindow(w.main))
        return;
    // Each class is registered once per process, and Reset does not clear this flag. The same
    // WNDCLASSA is reused for all three classes, with only the procedure and the name changed.
    static bool registered = false;
    if (!registered) {
        WNDCLASSA cls{};
        cls.lpfnWndProc = MainWindowProc;
        cls.lpszClassName = "3DSMAX";
        RegisterClassA(&cls);
        cls.lpfnWndProc = DefWindowProcA;
        cls.lpszClassName = "CorvaneMaxPanel";
        RegisterClassA(&cls);
        cls.lpfnWndProc = DispatchProc;
        cls.lpszClassName = "CorvaneMaxDispatch";
        RegisterClassA(&cls);
        registered = true;
    }
    // Runs on every window creation, not only the first, and always before any roll-up dialog can
    // be created in the panel.
    RegisterControls();
    w.main = CreateWindowExA(0, "3DSMAX", "Untitled - 3ds max", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024,
                             768, nullptr, nullptr, nullptr, nullptr);
    // The panel is a child docked on the right edge of the main window: x 800 plus width 224
    // reaches 1024, the main window's width.
    w.panel = CreateWindowExA(0, "CorvaneMaxPanel", "", WS_CHILD | WS_VISIBLE, 800, 0, 224, 700, w.main,
                              nullptr, nullptr, nullptr);
    // The dispatch window has no parent, no size and no WS_VISIBLE. It is created on the main
    // thread, so messages sent to it from other threads are handled there.
    w.dispatch = CreateWindowExA(0, "CorvaneMaxDispatch", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Clears the z-order changes caused by creating the windows, so only later ones are reported.
    State().windowPosCalls.clear();
}

// Turns a dialog template name into text for logs and roll-up records. An integer resource id
// becomes "#" plus its number, so MAKEINTRESOURCE(101) gives "#101"; a null name gives "".
std::string TemplateName(LPCSTR name) {
    if (IS_INTRESOURCE(name))
        return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    return name ? name : "";
}

// The IUtil passed to a utility's BeginEditParams and EndEditParams. Through it the utility can
// close itself, but only from the main thread.
class UtilPanel : public IUtil {
public:
    void CloseUtility() override {
        if (OnMainThread())
            maxhost::CloseUtility();
    }
};

UtilPanel g_utilPanel;

// Every override checks OnMainThread first. A call from another thread returns a neutral value
// (null, 0 or "") and only increases the off-thread counter, without touching State.
class HostInterface : public IObjParam {
public:
    HWND AddRollupPage(HINSTANCE module, LPCSTR dlgTemplate, DLGPROC proc, const char* title, LPARAM param,
                       DWORD, int category) override {
        if (!OnMainThread())
            return nullptr;
        EnsureWindows();
        const std::string name = TemplateName(dlgTemplate);
        const std::string text = title ? title : "";
        // The page is listed before its WM_INITDIALOG runs, so the plug-in can find it there.
        HWND page = CreateDialogParamA(module, dlgTemplate, CommandPanel(), proc, param);
        // A missing template or a failed dialog is logged with both the title and the template
        // name, and no page is listed.
        if (!page) {
            Log("roll-up \"" + text + "\": no dialog template " + name);
            return nullptr;
        }
        // The title replaces the caption from the template, so RollupWindow can find the page by
        // its title.
        SetWindowTextA(page, text.c_str());
        // Pages stack in the command panel, each below the ones already open, so a click lands
        // on the page it is meant for.
        int top = 0;
        // top ends up as the lowest bottom edge among the listed pages, in panel client
        // coordinates. With pages ending at y 120 and 300, the new page is placed at 300; with no
        // pages it goes to 0.
        for (const Rollup& r : State().rollups) {
            RECT rect;
            // A listed page whose window is already gone fails GetWindowRect and does not move the
            // new page down.
            if (GetWindowRect(r.window, &rect)) {
                POINT bottom{rect.left, rect.bottom};
                ScreenToClient(CommandPanel(), &bottom);
                top = std::max(top, static_cast<int>(bottom.y));
            }
        }
        // Only moves the page; its size from the template and its z-order stay as they are.
        SetWindowPos(page, nullptr, 0, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        State().rollups.push_back({text, name, page, category});
        return page;
    }
    // Only pages in the list are destroyed; a handle the host never listed is ignored.
    void DeleteRollupPage(HWND page) override {
        if (!OnMainThread() || !page)
            return;
        auto& list = State().rollups;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->window == page) {
                // The entry is removed before DestroyWindow, so code that runs during the
                // destruction no longer finds the page listed.
                list.erase(it);
                DestroyWindow(page);
                return;
            }
        }
    }
    // Only the page and the message id are recorded; the mouse message is not forwarded anywhere.
    void RollupMouseMessage(HWND page, UINT message, WPARAM, LPARAM) override {
        if (OnMainThread())
            State().mouseMessages.push_back({page, message});
    }
    // The same dialog can be registered more than once. UnRegisterDlgWnd then removes every copy
    // and returns 1 if it removed any.
    void RegisterDlgWnd(HWND dialog) override {
        if (OnMainThread() && dialog)
            State().registeredDialogs.push_back(dialog);
    }
    int UnRegisterDlgWnd(HWND dialog) override {
        if (!OnMainThread())
            return 0;
        return std::erase(State().registeredDialogs, dialog) ? 1 : 0;
    }
    int GetSelNodeCount() override { return OnMainThread() ? SelectedNodeCount() : 0; }
    INode* GetSelNode(int i) override { return OnMainThread() ? SelectedNode(i) : nullptr; }
    TimeValue GetTime() override { return OnMainThread() ? State().time : 0; }
    // The pointer refers to State's string and stays valid until SetCurFileName or Reset replaces
    // it.
    const char* GetCurFileName() override { return OnMainThread() ? State().fileName.c_str() : ""; }
    // The redraw calls only count; nothing is drawn.
    void ForceCompleteRedraw(BOOL) override {
        if (OnMainThread())
            ++State().completeRedraws;
    }
    int RedrawViews(TimeValue, DWORD, ReferenceTarget*) override {
        if (!OnMainThread())
            return 0;
        ++State().viewRedraws;
        return 1;
    }
    HWND GetMAXHWnd() override {
        if (!OnMainThread())
            return nullptr;
        EnsureWindows();
        return HostWindows().main;
    }
    MtlBaseList* GetSceneMtls() override { return OnMainThread() ? SceneLibrary() : nullptr; }
    void ReloadBitmaps() override {
        if (OnMainThread())
            ReloadAllBitmaps();
    }
};

HostInterface g_interface;

// The call is recorded before it runs: its reason, whether it came from the main thread, and
// whether a module is loaded. So it stays in the record even if DllMain fails, and DllMain's
// return value is ignored.
void CallDllMain(Plugin& p, DWORD reason) {
    State().dllMainCalls.push_back({reason, std::this_thread::get_id() == g_mainThread, p.module != nullptr});
    Guarded(p.path + ": DllMain", [&] { p.dllMain(reinterpret_cast<HINSTANCE>(p.module), reason, nullptr); });
}

}  // namespace

// The single host state. Reset replaces it with a default Host.
Host& State() {
    static Host host;
    return host;
}

// Counts calls that reached OnMainThread from another thread. It is atomic because those
// increments come from other threads.
std::atomic<int>& OffThread() {
    static std::atomic<int> count{0};
    return count;
}

// Besides answering, it increases the off-thread counter on every call from another thread.
bool OnMainThread() {
    if (std::this_thread::get_id() == g_mainThread)
        return true;
    ++OffThread();
    return false;
}

void Log(const std::string& line) {
    State().log.push_back(line);
}

// Looks through libraries in load order and their descriptors in order. The first descriptor whose
// super class and class id both match and whose Create returns non-null wins. A descriptor that
// fails is skipped, and if nothing matches the result is null.
void* CreateFromDescriptors(SClass_ID superClass, Class_ID classID) {
    for (const Plugin& p : State().plugins) {
        for (ClassDesc* d : p.descriptors) {
            void* made = nullptr;
            Guarded("CreateInstance", [&] {
                if (d->SuperClassID() == superClass && d->ClassID() == classID)
                    made = d->Create(FALSE);
            });
            if (made)
                return made;
        }
    }
    return nullptr;
}

// Creates the host windows if needed, so the panel exists before any roll-up is created in it.
HWND CommandPanel() {
    EnsureWindows();
    return HostWindows().panel;
}

}  // namespace maximpl

using namespace maximpl;

// Every caller gets the same static HostInterface.
Interface* GetCOREInterface() {
    return &g_interface;
}

namespace maxhost {

// Returns 1 and lists the library only if it loads, has all four Lib exports, and its entries
// succeed with an allowed class count. Otherwise it returns 0 and records the reason in the log
// and in *error.
int LoadPlugin(const std::string& path, std::string* error) {
    // Frees a module that was already loaded, so a refused library does not stay mapped.
    auto fail = [&](const std::string& why, HMODULE module) {
        if (module)
            FreeLibrary(module);
        Log(path + ": " + why);
        if (error)
            *error = path + ": " + why;
        return 0;
    };
    if (std::this_thread::get_id() != g_mainThread)
        return fail("not loaded: plug-ins load on the main thread", nullptr);
    EnsureWindows();
    // 3ds max loads its plug-ins by full path; LoadLibrary searches no folder for a relative one.
    std::error_code ec;
    // An empty path is kept as it is; any other path is made absolute and normalized. With the
    // working folder C:\work, "plugins\..\a.dlu" becomes "C:\work\a.dlu". If that fails, ec is set
    // and the path is used as given.
    const std::string full = path.empty() ? path : std::filesystem::absolute(path, ec).lexically_normal().string();
    HMODULE module = LoadLibraryA(ec ? path.c_str() : full.c_str());
    if (!module)
        return fail("cannot load", nullptr);
    Plugin p;
    p.path = ec ? path : full;
    p.module = module;
    // All four Lib exports are required; DllMain is optional.
    auto describe = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "LibDescription"));
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(module, "LibNumberClasses"));
    auto classDesc = reinterpret_cast<ClassDesc* (*)(int)>(GetProcAddress(module, "LibClassDesc"));
    auto version = reinterpret_cast<ULONG (*)()>(GetProcAddress(module, "LibVersion"));
    p.dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(GetProcAddress(module, "DllMain"));
    // Exports are checked in this order, and the first missing one is named in the error, such as
    // "no export LibVersion".
    for (auto [name, proc] : {std::pair<const char*, bool>{"LibDescription", describe != nullptr},
                              {"LibNumberClasses", count != nullptr},
                              {"LibClassDesc", classDesc != nullptr},
                              {"LibVersion", version != nullptr}}) {
        if (!proc)
            return fail(std::string("no export ") + name, module);
    }
    // Attach comes before any Lib function is called, and a later refusal detaches again before
    // the module is freed.
    if (p.dllMain)
        CallDllMain(p, DLL_PROCESS_ATTACH);
    // Description, class count and version are read in one guarded step; a failure in any of them
    // leaves ok false.
    bool ok = Guarded(path + ": library entries", [&] {
        const char* d = describe();
        p.description = d ? d : "";
        p.classes = count();
        p.version = version();
    });
    // A count below 0 or above kMaxClassesPerLibrary is refused before LibClassDesc is called at
    // all.
    if (ok && (p.classes < 0 || p.classes > kMaxClassesPerLibrary)) {
        if (p.dllMain)
            CallDllMain(p, DLL_PROCESS_DETACH);
        return fail("refused: " + std::to_string(p.classes) + " classes (at most " +
                        std::to_string(kMaxClassesPerLibrary) + ")",
                    module);
    }
    // Stops at the first failing LibClassDesc. A null descriptor is skipped, but p.classes still
    // holds the count the library reported.
    for (int i = 0; ok && i < p.classes; ++i) {
        ClassDesc* d = nullptr;
        ok = Guarded(path + ": LibClassDesc", [&] { d = classDesc(i); });
        if (d)
            p.descriptors.push_back(d);
    }
    if (!ok) {
        if (p.dllMain)
            CallDllMain(p, DLL_PROCESS_DETACH);
        return fail("refused: an entry failed", module);
    }
    // The library is listed only after every step succeeded.
    State().plugins.push_back(std::move(p));
    return 1;
}

// Works only on the main thread. It closes the utility, clears the scene, and then unloads
// libraries in reverse load order, the newest first.
void UnloadPlugins() {
    if (std::this_thread::get_id() != g_mainThread)
        return;
    CloseUtility();
    // The scene goes first: its objects may be of the libraries' classes.
    if (!State().plugins.empty())
        ResetScene();
    auto& list = State().plugins;
    while (!list.empty()) {
        Plugin p = std::move(list.back());
        list.pop_back();
        // Pages the library left open go before its code does.
        for (size_t i = State().rollups.size(); i-- > 0;) {
            // The walk goes from the back so that removing entry i leaves the entries still to
            // visit where they are.
            HWND page = State().rollups[i].window;
            // A page belongs to a library when its window instance equals the library's module,
            // which is the module handed to CreateDialogParamA.
            if (reinterpret_cast<HMODULE>(GetWindowLongPtrA(page, GWLP_HINSTANCE)) == p.module) {
                State().rollups.erase(State().rollups.begin() + static_cast<long>(i));
                DestroyWindow(page);
            }
        }
        if (p.dllMain)
            CallDllMain(p, DLL_PROCESS_DETACH);
        // Linked-class entries have no module and no DllMain, so they are dropped without detach
        // or FreeLibrary.
        if (p.module) {
            hostkit::CheckLeaksBeforeUnload();
            FreeLibrary(p.module);
        }
    }
}

// Lists descriptors from code already in the process as a library named name. It has no module, no
// DllMain and a default version, and classes counts null descriptors too.
int AddLinkedClasses(const std::string& name, const std::vector<ClassDesc*>& descriptors) {
    if (std::this_thread::get_id() != g_mainThread)
        return 0;
    EnsureWindows();
    Plugin p;
    p.path = name;
    p.description = name;
    p.classes = static_cast<int>(descriptors.size());
    for (ClassDesc* d : descriptors)
        if (d)
            p.descriptors.push_back(d);
    State().plugins.push_back(std::move(p));
    return 1;
}

std::vector<PluginInfo> Plugins() {
    std::vector<PluginInfo> out;
    for (const Plugin& p : State().plugins)
        out.push_back({p.path, p.description, p.classes, p.version});
    return out;
}

// Each descriptor gives exactly one entry, even if one of its calls fails. Fields filled before
// the failure are kept and the rest stay default.
std::vector<DescriptorInfo> Descriptors() {
    std::vector<DescriptorInfo> out;
    for (const Plugin& p : State().plugins) {
        for (ClassDesc* d : p.descriptors) {
            DescriptorInfo info;
            Guarded("descriptor", [&] {
                const char* name = d->ClassName();
                const char* category = d->Category();
                info.className = name ? name : "";
                info.category = category ? category : "";
                // Only a ClassDesc2 has an internal name; for any other descriptor it stays empty.
                if (auto* d2 = dynamic_cast<ClassDesc2*>(d)) {
                    const char* internal = d2->InternalName();
                    info.internalName = internal ? internal : "";
                }
                info.superClass = d->SuperClassID();
                info.classA = d->ClassID().PartA();
                info.classB = d->ClassID().PartB();
            });
            out.push_back(info);
        }
    }
    return out;
}

std::vector<DllMainCall> DllMainCalls() {
    return State().dllMainCalls;
}

// Opens the first descriptor that is a utility and whose class name equals className exactly. Any
// open utility is closed first, so at most one is open.
int OpenUtility(const std::string& className) {
    if (!OnMainThread())
        return 0;
    CloseUtility();
    for (const Plugin& p : State().plugins) {
        for (ClassDesc* d : p.descriptors) {
            bool match = false;
            Guarded("descriptor", [&] {
                const char* name = d->ClassName();
                match = d->SuperClassID() == UTILITY_CLASS_ID && name && className == name;
            });
            if (!match)
                continue;
            void* made = nullptr;
            // A failed or null Create leaves no utility open and returns 0.
            if (!Guarded(className + ": Create", [&] { made = d->Create(FALSE); }) || !made) {
                Log(className + ": Create gave no utility");
                return 0;
            }
            auto* utility = static_cast<UtilityObj*>(made);
            // The utility is stored before BeginEditParams, so a CloseUtility called from inside
            // BeginEditParams finds it and closes it. The result is 1 even if BeginEditParams
            // fails.
            State().utilityClass = d;
            State().utility = utility;
            Guarded(className + ": BeginEditParams", [&] { utility->BeginEditParams(&g_interface, &g_utilPanel); });
            return 1;
        }
    }
    Log("no utility " + className);
    return 0;
}

// Returns 0 when called from another thread or when no utility is open.
int CloseUtility() {
    if (!OnMainThread())
        return 0;
    UtilityObj* utility = State().utility;
    if (!utility)
        return 0;
    // Cleared before EndEditParams, so a CloseUtility reached again from inside it returns 0
    // instead of ending and deleting the same utility twice.
    State().utility = nullptr;
    Guarded("EndEditParams", [&] { utility->EndEditParams(&g_interface, &g_utilPanel); });
    Guarded("DeleteThis", [&] { utility->DeleteThis(); });
    State().utilityClass = nullptr;
    return 1;
}

// Gives "" when no utility is open, including while EndEditParams runs.
std::string OpenUtilityName() {
    std::string name;
    if (State().utility && State().utilityClass)
        Guarded("descriptor", [&] {
            const char* n = State().utilityClass->ClassName();
            name = n ? n : "";
        });
    return name;
}

std::vector<RollupInfo> Rollups() {
    std::vector<RollupInfo> out;
    for (const Rollup& r : State().rollups)
        out.push_back({r.title, r.templateName, r.window, r.category});
    return out;
}

// With several pages sharing a title, the one listed first wins.
HWND RollupWindow(const std::string& title) {
    for (const Rollup& r : State().rollups)
        if (r.title == title)
            return r.window;
    return nullptr;
}

int CompleteRedraws() {
    return State().completeRedraws;
}

int ViewRedraws() {
    return State().viewRedraws;
}

std::vector<MouseMessage> RollupMouseMessages() {
    return State().mouseMessages;
}

std::vector<HWND> RegisteredDialogs() {
    return State().registeredDialogs;
}

int OffThreadCalls() {
    return OffThread();
}

std::vector<std::string> HostLog() {
    return State().log;
}

// From another thread the windows are not created, so the handle may be null.
HWND MainWindow() {
    if (std::this_thread::get_id() == g_mainThread)
        EnsureWindows();
    return HostWindows().main;
}

std::vector<WindowPosCall> MainWindowPosCalls() {
    return State().windowPosCalls;
}

void SetCurFileName(const std::string& name) {
    State().fileName = name;
}

void SetTime(int t) {
    State().time = t;
}

// On the main thread fn runs at once. From another thread the caller waits until the main thread
// handles kRunMessage, which needs the main thread to be pumping messages, for example in
// PumpUntil.
bool RunOnMainThread(const std::function<void()>& fn) {
    if (std::this_thread::get_id() == g_mainThread) {
        Guarded("main-thread call", fn);
        return true;
    }
    // The dispatch window exists only after some main-thread call created the windows; without it,
    // the call fails with false.
    HWND dispatch = HostWindows().dispatch;
    if (!dispatch)
        return false;
    return SendMessageA(dispatch, kRunMessage, 0, reinterpret_cast<LPARAM>(&fn)) == 1;
}

// Sleeps without pumping messages, so a RunOnMainThread call from another thread waits at least
// ms.
bool BlockMainThread(int ms) {
    if (std::this_thread::get_id() != g_mainThread)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

// Alternates between checking done, handling every queued message, and sleeping 1 ms. Messages
// sent from other threads are handled inside PeekMessageA.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // At the deadline done gets one last check. With timeoutMs 0 and done false, it returns at
        // once without pumping.
        if (std::chrono::steady_clock::now() >= end)
            return done();
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Tears down in order: scene, script state, libraries, leftover roll-ups, then windows. The panel
// goes with the main window because it is that window's child.
void Reset() {
    ResetScene();
    ForgetScriptState();
    UnloadPlugins();
    for (const Rollup& r : State().rollups)
        DestroyWindow(r.window);
    Windows& w = HostWindows();
    // Windows are destroyed and forgotten only on the main thread; elsewhere the handles are kept.
    if (std::this_thread::get_id() == g_mainThread) {
        for (HWND h : {w.dispatch, w.main})
            if (h)
                DestroyWindow(h);
        w = Windows{};
    }
    // State, the off-thread counter and the mesh limit go back to their defaults.
    State() = Host{};
    OffThread() = 0;
    MeshCountLimit() = MAX_MESH_COUNT;
}

// Returns the previous limit.
int SetMeshCountLimit(int limit) {
    return MeshCountLimit().exchange(limit);
}

}  // namespace maxhost
