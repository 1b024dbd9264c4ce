/*
 * Keeps a process-wide list of application objects, each paired with the load base of the module
 * holding it, so helpers can answer for whichever module called them. CWinApp's constructor adds
 * its entry and its destructor removes it; every change and lookup takes the same mutex. The Afx
 * helpers map their caller's return address to a module base and pick that module's application.
 * CWaitCursor swaps in the wait cursor for its lifetime.
 */
#include "mfc/afxwin.h"

#include "mfc_internal.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Lookups compare module bases, never the object addresses themselves.
struct AppEntry {
    CWinApp* app;
    void* moduleBase;
};

// Built on first use, so a global CWinApp constructor in any module can register before or after
// other static initialisers.
std::mutex& AppMutex() {
    static std::mutex m;
    return m;
}

std::vector<AppEntry>& Apps() {
    static std::vector<AppEntry> apps;
    return apps;
}

// Any two addresses inside the same loaded object give the same base; null when dladdr cannot
// place the address.
void* ModuleBaseOf(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

}  // namespace

CWinApp* AfxAppForAddress(const void* address) {
    void* base = ModuleBaseOf(address);
    std::lock_guard<std::mutex> lock(AppMutex());
    for (const AppEntry& e : Apps())
        if (e.moduleBase == base)
            return e.app;
    // A module without its own entry gets the earliest application still registered; null only
    // when the list is empty.
    return Apps().empty() ? nullptr : Apps().front().app;
}

namespace {

CWinApp* AppFor(const void* address) {
    return AfxAppForAddress(address);
}

// Drops folders (either separator) and everything from the first dot: "/lib/libfoo.so.1" gives
// "libfoo", while ".hidden" stays whole because a dot at position 0 is kept.
std::string StemOf(const char* path) {
    std::string name = path ? path : "";
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

}  // namespace

CWinApp::CWinApp(const char* appName) : m_pszAppName(nullptr), m_hInstance(nullptr) {
    // The module's handle only: a reference taken here would never be given back, and the
    // library holding the application object could not be unloaded.
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(this), &module);
    m_hInstance = module;
    if (appName) {
        name_ = appName;
    } else {
        Dl_info info{};
        // Without a name, the caption is the holding module's file stem, or empty when dladdr
        // gives no file name.
        name_ = dladdr(this, &info) && info.dli_fname ? StemOf(info.dli_fname).c_str() : "";
    }
    // Points into name_, so it is valid only while this object lives.
    m_pszAppName = name_;
    std::lock_guard<std::mutex> lock(AppMutex());
    Apps().push_back({this, ModuleBaseOf(this)});
}

CWinApp::~CWinApp() {
    std::lock_guard<std::mutex> lock(AppMutex());
    // Every entry for this object goes, so later lookups cannot return it once it is destroyed.
    std::erase_if(Apps(), [this](const AppEntry& e) { return e.app == this; });
}

// The return address lies in the caller's code, so the result depends on which module made the
// call.
CWinApp* AfxGetApp() {
    return AppFor(__builtin_return_address(0));
}

HINSTANCE AfxGetInstanceHandle() {
    CWinApp* app = AppFor(__builtin_return_address(0));
    return app ? app->m_hInstance : nullptr;
}

HINSTANCE AfxGetResourceHandle() {
    CWinApp* app = AppFor(__builtin_return_address(0));
    return app ? app->m_hInstance : nullptr;
}

// A null text, or a missing application or name, becomes an empty string before reaching
// MessageBoxA.
int AfxMessageBox(const char* text, unsigned int type, unsigned int) {
    CWinApp* app = AppFor(__builtin_return_address(0));
    return MessageBoxA(GetActiveWindow(), text ? text : "", app && app->m_pszAppName ? app->m_pszAppName : "",
                       type);
}

CWaitCursor::CWaitCursor() : previous_(SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)  /* IDC_WAIT */))) {}

CWaitCursor::~CWaitCursor() {
    SetCursor(previous_);
}

// Shows the wait cursor again without changing the saved cursor the destructor puts back.
void CWaitCursor::Restore() {
    SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)  /* IDC_WAIT */));
}
