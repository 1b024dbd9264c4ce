// The shell: the folder browser (a modal dialog driven by ChooseFolderPath), folder item lists and
// the task allocator, change notices, and ShellExecute, which hands addresses and files to the
// user's opener program.
#include "windows.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "commdlg_internal.h"
#include "kernel_internal.h"
#include "quiet_thread_internal.h"
#include "text_internal.h"
#include "win32_ui_testing.h"

extern char** environ;

using namespace win32;

namespace {

// Process-wide state behind one mutex: the call log, the opener path set by SetOpener, and the
// count of spawned openers not yet waited for; WaitForOpeners sleeps on reaped until that count is
// zero.
struct ShellState {
    std::mutex mutex;
    std::condition_variable reaped;
    std::vector<win32test::ShellRecord> log;
    std::string opener;
    int running = 0;  // openers not reaped yet
};

ShellState& Shell() {
    static auto* state = new ShellState;  // reaper threads may outlive static destructors
    return *state;
}

// Every shell entry point appends its record here; ShellLog copies this vector and ClearShellLog
// empties it, under the same lock.
void Log(win32test::ShellRecord record) {
    std::lock_guard<std::mutex> lock(Shell().mutex);
    Shell().log.push_back(std::move(record));
}

// A null pointer becomes an empty string, so optional Win32 string arguments can be passed
// straight through.
std::string ToUtf8(const char* text) { return text ? std::string(text) : std::string(); }
std::string ToUtf8(const char16_t* text) { return text ? Utf16ToUtf8(text) : std::string(); }

// False both when stat fails and when the path names something other than a directory.
bool IsDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Item lists ----------------------------------------------------------------------------------

/// A list of one item holding the path, ended by an empty item; null when the path is too long
/// for an item.
PIDLIST_ABSOLUTE MakeFolderList(const std::string& path) {
    // The size field counts its own two bytes, so it is the path length plus 2 and must fit in 16
    // bits.
    if (path.empty() || path.size() + 2 > 0xFFFF)
        return nullptr;
    size_t cb = path.size() + 2;
    // Two extra bytes hold the zero-size item that ends the list: for "/a", cb is 4 and the block
    // is 4, 0, '/', 'a', 0, 0.
    auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(cb + 2));
    if (!bytes)
        return nullptr;
    // The size is stored little-endian, low byte first.
    bytes[0] = static_cast<BYTE>(cb), bytes[1] = static_cast<BYTE>(cb >> 8);
    std::memcpy(bytes + 2, path.data(), path.size());
    bytes[cb] = 0, bytes[cb + 1] = 0;
    return reinterpret_cast<PIDLIST_ABSOLUTE>(bytes);
}

/// The path of a list made by MakeFolderList; false for anything else.
bool FolderOfList(PCIDLIST_ABSOLUTE list, std::string& path) {
    if (!list)
        return false;
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    // A size of 0 is the end marker and 2 is an item with no path; both are refused.
    size_t cb = bytes[0] | (bytes[1] << 8);
    if (cb <= 2)
        return false;
    if ((bytes[cb] | (bytes[cb + 1] << 8)) != 0)
        return false;  // more than one item: not ours
    path.assign(reinterpret_cast<const char*>(bytes + 2), cb - 2);
    // A path with an embedded NUL could not be returned as a C string, so such a list is refused.
    return path.find('\0') == std::string::npos;
}

// Backs both SHGetPathFromIDList forms; Char picks UTF-16 or UTF-8 output, and out must hold
// MAX_PATH characters.
template <typename Char>
BOOL PathFromList(PCIDLIST_ABSOLUTE list, Char* out) {
    if (!out)
        return FALSE;
    // Cleared first so that every later failure leaves an empty string rather than the caller's
    // old text.
    out[0] = 0;
    std::string path;
    if (!FolderOfList(list, path))
        return FALSE;
    std::basic_string<Char> text;
    if constexpr (sizeof(Char) == 2)
        text = Utf8ToUtf16(path);
    else
        text = path;
    // Counted in output units after conversion: a 260-unit path needs 261 with its terminator and
    // is refused.
    if (text.size() >= MAX_PATH)
        return FALSE;  // never a cut path
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return TRUE;
}

// ---- Folder browser ------------------------------------------------------------------------------

struct FolderDialogState {
    bool wide = true;
    BFFCALLBACK callback = nullptr;
    LPARAM data = 0;
    std::string start;   // from BFFM_SETSELECTION
    std::string chosen;  // empty when cancelled
};

// The state is looked up in the common-dialog registry, which has no entry for this window until
// WM_INITDIALOG registers one.
INT_PTR FolderDialogProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* s = static_cast<FolderDialogState*>(FindCommonDialog(hwnd, CommonDialogKind::kFolder));
    switch (msg) {
    case WM_INITDIALOG:
        s = reinterpret_cast<FolderDialogState*>(lparam);
        RegisterCommonDialog(hwnd, CommonDialogKind::kFolder, s);
        // The callback runs only after registration, so a BFFM_SETSELECTION it sends back from
        // BFFM_INITIALIZED finds the state.
        if (s->callback)
            s->callback(hwnd, BFFM_INITIALIZED, 0, s->data);
        return TRUE;
    case BFFM_SETSELECTIONA:
    case BFFM_SETSELECTIONW:
        if (!s)
            return FALSE;
        // A zero wparam means lparam is an item list; otherwise it is a path whose width follows
        // the message, A or W.
        if (!wparam)
            FolderOfList(reinterpret_cast<PCIDLIST_ABSOLUTE>(lparam), s->start);
        else if (msg == BFFM_SETSELECTIONW)
            s->start = ToUtf8(reinterpret_cast<const char16_t*>(lparam));
        else
            s->start = ToUtf8(reinterpret_cast<const char*>(lparam));
        return TRUE;
    case WM_COMMAND:
        // Cancelling leaves chosen empty, which BrowseForFolder reads as no choice;
        // ChooseFolderPath fills chosen before it ends the dialog.
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        // Drops the registry entry before the state on BrowseForFolder's stack goes away.
        UnregisterCommonDialog(hwnd);
        return FALSE;
    default:
        return FALSE;
    }
}

// Runs the dialog modally with s on this stack, logs the start and chosen folders, and returns a
// new list that the caller frees, or null when cancelled.
template <typename Info>
PIDLIST_ABSOLUTE BrowseForFolder(Info* info, bool wide) {
    if (!info)
        return nullptr;
    FolderDialogState s;
    s.wide = wide;
    s.callback = info->lpfn;
    s.data = info->lParam;
    // The title goes through UTF-8 so both widths reach one UTF-16 string; an empty or null title
    // gets the default caption.
    std::u16string title = Utf8ToUtf16(ToUtf8(info->lpszTitle));
    std::vector<WORD> tmpl = EmptyDialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                                 title.empty() ? u"Browse for Folder" : title, 200, 220);
    DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), info->hwndOwner,
                            FolderDialogProc, reinterpret_cast<LPARAM>(&s));
    win32test::ShellRecord record;
    record.call = "SHBrowseForFolder";
    record.folder = s.start;
    record.target = s.chosen;
    // A chosen path too long for an item also gives null, and the log then records a failed result
    // beside that path.
    PIDLIST_ABSOLUTE list = s.chosen.empty() ? nullptr : MakeFolderList(s.chosen);
    record.result = list != nullptr;
    Log(std::move(record));
    if (list && info->pszDisplayName) {
        std::string name = s.chosen;
        // "/data/textures/" gives "textures"; "/" stays "/" because the size check keeps a lone
        // root.
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        if (size_t slash = name.find_last_of('/'); slash != std::string::npos && name.size() > 1)
            name = name.substr(slash + 1);
        if constexpr (std::is_same_v<Info, BROWSEINFOW>)
            CopyTruncated(Utf8ToUtf16(name), info->pszDisplayName, MAX_PATH);
        else
            CopyTruncated(name, info->pszDisplayName, MAX_PATH);
    }
    return list;
}

// ---- The allocator -------------------------------------------------------------------------------

class TaskAllocator final : public IMalloc {
public:
    // Any interface identifier is answered with this same object.
    HRESULT QueryInterface(REFIID, void** out) override {
        if (!out)
            return E_POINTER;
        *out = this;
        return S_OK;
    }
    // The counts are constants, so any sequence of AddRef and Release calls leaves the object in
    // place.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }  // one object for the process, never freed
    void* Alloc(size_t size) override { return CoTaskMemAlloc(size); }
    // Zero is raised to one byte, as in CoTaskMemAlloc, so shrinking to nothing keeps a live
    // block.
    void* Realloc(void* p, size_t size) override { return std::realloc(p, size ? size : 1); }
    void Free(void* p) override { CoTaskMemFree(p); }
    // This works because CoTaskMemAlloc takes its blocks from malloc; the usable size may exceed
    // the size requested.
    size_t GetSize(void* p) override { return p ? ::malloc_usable_size(p) : static_cast<size_t>(-1); }
    // -1 means the allocator cannot tell whether it owns the block.
    int DidAlloc(void*) override { return -1; }
    void HeapMinimize() override {}
};

// ---- Opening ---------------------------------------------------------------------------------------

constexpr INT_PTR kOpened = 42;

// Lengths are compared first; bytes are cast to unsigned char so high bytes never reach tolower as
// negative values.
bool EqualNoCaseAscii(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

/// The scheme of an address ("http" in "http://..."); empty when the text is not one. One letter
/// before ':' is a drive, not a scheme.
std::string SchemeOf(const std::string& target) {
    // A colon at index 0 or 1 is rejected, so "C:\dir" has no scheme while "mailto:x" gives
    // "mailto".
    size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(target[0])))
        return {};
    // After the first letter only letters, digits, '+', '-' and '.' may appear; anything else, a
    // space for one, makes the text a path.
    for (size_t i = 1; i < colon; ++i) {
        char c = target[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return target.substr(0, colon);
}

/// Starts the opener with the target as its one argument and reaps it in the background.
INT_PTR StartOpener(const std::string& target, win32test::ShellRecord& record) {
    // Read under the lock because SetOpener may change it from another thread; an empty setting
    // falls back to the default path.
    std::string opener;
    {
        std::lock_guard<std::mutex> lock(Shell().mutex);
        opener = Shell().opener.empty() ? "/usr/bin/xdg-open" : Shell().opener;
    }
    // The target is one argv entry with no shell in between, so spaces or ';' are never split or
    // run.
    record.argv = {opener, target};
    std::vector<char*> argv = {record.argv[0].data(), record.argv[1].data(), nullptr};
    pid_t pid = 0;
    // A spawn failure is returned without being logged here, because Execute logs it.
    if (::posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return SE_ERR_NOASSOC;
    {
        std::lock_guard<std::mutex> lock(Shell().mutex);
        // Counted before the reaper exists, so WaitForOpeners cannot see zero between the spawn
        // and the reap.
        ++Shell().running;
    }
    // kOpened is above 32, which ShellExecute callers read as success.
    record.result = kOpened;
    record.pid = pid;
    // Logged before the reaper starts so the reaper can find this record by its pid.
    Log(record);
    auto reap = [pid] {
        int status = 0;
        // Retries only after an interrupting signal; any other failure leaves status at 0.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(Shell().mutex);
        for (auto& r : Shell().log)
            if (r.pid == pid && r.exit_status < 0)
                r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        --Shell().running;
        Shell().reaped.notify_all();
    };
    try {
        win32::QuietThread(reap).detach();
    } catch (const std::system_error&) {
        reap();  // no thread to wait in: wait here
    }
    return kOpened;
}

INT_PTR Execute(const std::string& verb, bool has_verb, const std::string& file, const std::string& parameters,
                const std::string& folder, int show) {
    win32test::ShellRecord record;
    record.call = "ShellExecute";
    record.verb = verb;
    record.target = file;
    record.parameters = parameters;
    record.folder = folder;
    record.show = show;
    // Logs the record with its result and returns that result, for every outcome other than a
    // successful spawn.
    auto answer = [&](INT_PTR r) {
        record.result = r;
        Log(record);
        return r;
    };
    // A null verb means open; any other verb, any parameters or an empty file is refused before
    // anything starts.
    if ((has_verb && !EqualNoCaseAscii(verb, "open")) || !parameters.empty() || file.empty())
        return answer(SE_ERR_NOASSOC);
    std::string scheme = SchemeOf(file);
    if (!scheme.empty()) {
        // Only these four schemes are passed on, so "ftp:" or "javascript:" get SE_ERR_NOASSOC.
        if (!EqualNoCaseAscii(scheme, "http") && !EqualNoCaseAscii(scheme, "https") &&
            !EqualNoCaseAscii(scheme, "mailto") && !EqualNoCaseAscii(scheme, "file"))
            return answer(SE_ERR_NOASSOC);
        INT_PTR r = StartOpener(file, record);
        // StartOpener has already logged a success, so answer runs only after a spawn failure,
        // which avoids a second record.
        return r == kOpened ? r : answer(r);
    }
    std::string path = NormalizePath(file);
    // With no folder a relative path stays relative to the process's working directory.
    if (path[0] != '/' && !folder.empty())
        path = NormalizePath(folder) + "/" + path;
    struct stat st{};
    // Any stat failure, not just a missing file, is reported as file not found.
    if (::stat(path.c_str(), &st) != 0)
        return answer(SE_ERR_FNF);
    INT_PTR r = StartOpener(path, record);
    return r == kOpened ? r : answer(r);
}

// The integer code is returned cast to an HINSTANCE, as ShellExecute does in Win32.
HINSTANCE AsInstance(INT_PTR value) {
    return reinterpret_cast<HINSTANCE>(value);
}

}  // namespace

extern "C" {

PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA info) {
    return BrowseForFolder(info, false);
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info) {
    return BrowseForFolder(info, true);
}

BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path) {
    return PathFromList(list, path);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
    return PathFromList(list, path);
}

HRESULT SHGetMalloc(LPMALLOC* out) {
    // One allocator for the process, handed out on every call.
    static TaskAllocator* allocator = new TaskAllocator;
    if (!out)
        return E_POINTER;
    *out = allocator;
    return S_OK;
}

void* CoTaskMemAlloc(size_t size) {
    // A zero-size request is raised to one byte, so a zero size by itself does not yield null.
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* p) {
    std::free(p);
}

void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID) {
    win32test::ShellRecord record;
    record.call = "SHChangeNotify";
    record.result = event;
    // The low byte of flags names the item type; only the two path forms fill the target.
    if ((flags & 0xFF) == SHCNF_PATHW)
        record.target = ToUtf8(static_cast<const char16_t*>(item1));
    else if ((flags & 0xFF) == SHCNF_PATHA)
        record.target = ToUtf8(static_cast<const char*>(item1));
    Log(std::move(record));
}

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR folder, int show) {
    // The null check is passed apart because ToUtf8 maps null and empty to the same text, and only
    // null means the default verb.
    return AsInstance(Execute(ToUtf8(verb), verb != nullptr, ToUtf8(file), ToUtf8(parameters), ToUtf8(folder), show));
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder, int show) {
    return AsInstance(Execute(ToUtf8(verb), verb != nullptr, ToUtf8(file), ToUtf8(parameters), ToUtf8(folder), show));
}

}  // extern "C"

namespace win32test {

// A refusal leaves the dialog open for the next step; the path is stored as given, not normalized.
bool ChooseFolderPath(HWND dialog, const std::string& path) {
    auto* s = static_cast<FolderDialogState*>(FindCommonDialog(dialog, CommonDialogKind::kFolder));
    if (!s || !IsDirectory(NormalizePath(path)))
        return false;
    s->chosen = path;
    EndDialog(dialog, IDOK);
    return true;
}

void SetOpener(const std::string& path) {
    std::lock_guard<std::mutex> lock(Shell().mutex);
    Shell().opener = path;
}

std::vector<ShellRecord> ShellLog() {
    std::lock_guard<std::mutex> lock(Shell().mutex);
    return Shell().log;
}

void ClearShellLog() {
    std::lock_guard<std::mutex> lock(Shell().mutex);
    Shell().log.clear();
}

// Returns false when the timeout passes with openers still running.
bool WaitForOpeners(DWORD timeout_ms) {
    std::unique_lock<std::mutex> lock(Shell().mutex);
    return Shell().reaped.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return Shell().running == 0; });
}

}  // namespace win32test
