// The open and save file dialogs and the colour picker: modal dialogs of the dialog manager whose
// choices come from test steps (ChooseFilePath, RejectFileName, ChooseColorValue).
#include "windows.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "commdlg_internal.h"
#include "kernel_internal.h"
#include "text_internal.h"
#include "win32_ui_testing.h"

namespace win32 {

namespace {

// The calling thread's last common-dialog error, which CommDlgExtendedError returns. Each Run
// function zeroes it first, so a success or a cancel leaves 0.
thread_local DWORD t_error = 0;

// One entry per running common dialog. The kind stops a test step for one kind of dialog from
// getting the state of another kind.
struct CommonDialogEntry {
    CommonDialogKind kind;
    void* state;
};

// Allocated once and never deleted, so the mutex can still be locked while other statics are
// destroyed at exit.
std::mutex& TableMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Maps each running dialog window to its kind and its borrowed state. It is guarded by TableMutex
// and is never deleted either.
std::map<HWND, CommonDialogEntry>& Table() {
    static auto* table = new std::map<HWND, CommonDialogEntry>;
    return *table;
}

}  // namespace

void RegisterCommonDialog(HWND dialog, CommonDialogKind kind, void* state) {
    std::lock_guard<std::mutex> lock(TableMutex());
    // Overwrites any earlier entry for the same handle, so a reused handle gets the newest state.
    Table()[dialog] = CommonDialogEntry{kind, state};
}

void UnregisterCommonDialog(HWND dialog) {
    std::lock_guard<std::mutex> lock(TableMutex());
    Table().erase(dialog);
}

// Null unless the window is registered with the same kind. For example, a file dialog's handle
// asked for kColor gives null.
void* FindCommonDialog(HWND dialog, CommonDialogKind kind) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(dialog);
    return it != Table().end() && it->second.kind == kind ? it->second.state : nullptr;
}

// The fixed header words come first; the title follows as UTF-16 units plus one terminator word,
// so an empty title adds only the zero.
std::vector<WORD> EmptyDialogTemplate(DWORD style, const std::u16string& title, short cx, short cy) {
    std::vector<WORD> t = {static_cast<WORD>(style), static_cast<WORD>(style >> 16), 0, 0,  // style, ex style
                           0,                                                                 // no items
                           0, 0, static_cast<WORD>(cx), static_cast<WORD>(cy),                // x, y, cx, cy
                           0, 0};                                                             // no menu, dialog class
    t.insert(t.end(), title.begin(), title.end());
    t.push_back(0);
    return t;
}

}  // namespace win32

using namespace win32;

namespace {

// ---- Texts of either width -----------------------------------------------------------------------

std::string ToUtf8(const char* text) { return text ? std::string(text) : std::string(); }
// A null text gives an empty string instead of being converted.
std::string ToUtf8(const char16_t* text) { return text ? Utf16ToUtf8(text) : std::string(); }

template <typename Char>
std::basic_string<Char> FromUtf8(const std::string& text);
template <>
std::string FromUtf8<char>(const std::string& text) { return text; }
template <>
std::u16string FromUtf8<char16_t>(const std::string& text) { return Utf8ToUtf16(text); }

/// The length of a text of at most `max` units; false when it has no terminator within them.
template <typename Char>
bool BoundedLength(const Char* text, size_t max, size_t& length) {
    // Scans at most max units. When it returns false, length has reached max.
    for (length = 0; length < max; ++length)
        if (text[length] == 0)
            return true;
    return false;
}

/// A filter list never reaches this many units; one that does is taken as unterminated.
constexpr size_t kMaxFilterUnits = 32768;

/// Reads description/mask pairs up to the empty text that ends the list.
template <typename Char>
bool ReadFilters(const Char* filter, std::vector<std::pair<std::string, std::string>>& out) {
    // A null filter is an empty list, not an error.
    if (!filter)
        return true;
    std::vector<std::string> texts;
    size_t at = 0;
    for (;;) {
        size_t n = 0;
        // The bound shrinks as `at` advances, so kMaxFilterUnits limits the whole list, not each
        // text.
        if (at >= kMaxFilterUnits || !BoundedLength(filter + at, kMaxFilterUnits - at, n))
            return false;
        // An empty text ends the list. For example, "Text\0*.txt\0\0" gives the texts {"Text",
        // "*.txt"}.
        if (n == 0)
            break;
        texts.push_back(ToUtf8(std::basic_string<Char>(filter + at, n).c_str()));
        at += n + 1;
    }
    // An odd count leaves a description without its mask, so the list is refused.
    if (texts.size() % 2)
        return false;
    for (size_t i = 0; i < texts.size(); i += 2)
        out.emplace_back(texts[i], texts[i + 1]);
    return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Returns the index just past the last '/' or '\\'. It is 0 when there is no separator and
// path.size() when the path ends in one; for example, "a/b.txt" gives 2.
size_t NameStart(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1]))
        --i;
    return i;
}

bool HasInvalidNameCharacters(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        // Only control units below 0x20 and the four characters shown are refused; '*', '?' and
        // ':' pass.
        return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '|' || c == '"';
    });
}

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

void LogFileDialog(const win32test::FileDialogRecord& record);

// ---- Hooks run as the dialog procedure of a child dialog -----------------------------------------

struct HookBinding {
    LPOFNHOOKPROC hook = nullptr;
    UINT_PTR* answer = nullptr;  // where the answer to WM_INITDIALOG goes
};

// Carries the hook from FileDialogProc to HookThunk across CreateDialogIndirectParamW, which
// delivers WM_INITDIALOG before it returns. Being thread_local, it keeps dialogs on different
// threads apart.
thread_local HookBinding t_pending_hook;

std::mutex& HookMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Hooks of the child dialogs, keyed by child window. An entry is added at WM_INITDIALOG and
// removed at WM_NCDESTROY.
std::map<HWND, LPOFNHOOKPROC>& Hooks() {
    static auto* hooks = new std::map<HWND, LPOFNHOOKPROC>;
    return *hooks;
}

// Messages that come before WM_INITDIALOG find no hook and get FALSE. WM_INITDIALOG claims the
// pending binding and clears it, so only one child takes each binding.
INT_PTR HookThunk(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    LPOFNHOOKPROC hook = nullptr;
    UINT_PTR* answer = nullptr;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        if (msg == WM_INITDIALOG && t_pending_hook.hook) {
            Hooks()[hwnd] = t_pending_hook.hook;
            answer = t_pending_hook.answer;
            t_pending_hook = HookBinding{};
        }
        auto it = Hooks().find(hwnd);
        if (it != Hooks().end())
            hook = it->second;
        if (msg == WM_NCDESTROY)
            Hooks().erase(hwnd);
    }
    if (!hook)
        return FALSE;
    UINT_PTR r = hook(hwnd, msg, wparam, lparam);
    // answer is set only on the WM_INITDIALOG pass, so the log holds the hook's reply to that
    // message alone.
    if (answer)
        *answer = r;
    return static_cast<INT_PTR>(r);
}

// ---- File dialogs --------------------------------------------------------------------------------

enum class Outcome { kCancelled, kChosen, kRejected, kTooSmall, kFailed };

// Per-call state, owned by RunFileDialog's stack frame. FileDialogProc and the test steps reach it
// through the common dialog table; a step reports its result back through outcome and error.
struct FileDialogState {
    // Tells which record type `record` and StoreChoice are cast back to.
    bool wide = true;
    void* record = nullptr;  // the caller's OPENFILENAMEA or OPENFILENAMEW
    DWORD flags = 0;
    std::string initial_folder;
    std::string default_extension;
    LPOFNHOOKPROC hook = nullptr;
    HINSTANCE instance = nullptr;
    const void* child_template = nullptr;  // the caller's template, or null
    // Stays kCancelled when the dialog ends without a step choosing. RunFileDialog then fails with
    // error 0.
    Outcome outcome = Outcome::kCancelled;
    DWORD error = 0;
    win32test::FileDialogRecord* log = nullptr;
};

// Style of the child dialog that carries an explorer-style hook or the caller's template.
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE | DS_CONTROL;

INT_PTR FileDialogProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG: {
        // The lParam of WM_INITDIALOG is the &s that RunFileDialog passed to
        // DialogBoxIndirectParamW.
        auto* s = reinterpret_cast<FileDialogState*>(lparam);
        // Registered before any hook runs, so a hook or a test step called during initialisation
        // can already find the state.
        RegisterCommonDialog(hwnd, CommonDialogKind::kFile, s);
        if (!s->hook)
            return TRUE;
        auto record = reinterpret_cast<LPARAM>(s->record);
        // With neither OFN_EXPLORER nor a template, the hook gets every later message from the
        // tail of this procedure.
        if (!(s->flags & OFN_EXPLORER) && !s->child_template) {
            // An old-style hook is the dialog's own hook.
            s->log->hook_answer = s->hook(hwnd, WM_INITDIALOG, 0, record);
            return TRUE;
        }
        // The caller's template (or an empty one) becomes a child dialog run by the hook.
        std::vector<WORD> empty = EmptyDialogTemplate(kChildStyle, u"", 10, 10);
        const void* tmpl = s->child_template ? s->child_template : empty.data();
        t_pending_hook = HookBinding{s->hook, &s->log->hook_answer};
        HWND child = CreateDialogIndirectParamW(s->instance, static_cast<LPCDLGTEMPLATEW>(tmpl), hwnd, HookThunk,
                                                record);
        // Cleared again so that a create that never reached WM_INITDIALOG leaves no binding for a
        // later dialog on this thread.
        t_pending_hook = HookBinding{};
        // Ending here makes RunFileDialog see kFailed and fail with CDERR_DIALOGFAILURE.
        if (!child) {
            s->outcome = Outcome::kFailed;
            s->error = CDERR_DIALOGFAILURE;
            EndDialog(hwnd, IDCANCEL);
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wparam) == IDCANCEL) {
            // The outcome is left as it was, so this counts as a cancel unless a step already set
            // something.
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        }
        break;
    case WM_DESTROY:
        // After this the state can no longer be found, and neither a step nor the old-style hook
        // below can reach it.
        UnregisterCommonDialog(hwnd);
        break;
    default:
        break;
    }
    // Only an old-style hook is called here. WM_INITDIALOG and the cancel command return above and
    // never reach it.
    if (auto* s = static_cast<FileDialogState*>(FindCommonDialog(hwnd, CommonDialogKind::kFile));
        s && s->hook && !(s->flags & OFN_EXPLORER) && !s->child_template)
        return static_cast<INT_PTR>(s->hook(hwnd, msg, wparam, lparam));
    return FALSE;
}

/// Writes a chosen path into the caller's record; false (error set) when it does not fit.
template <typename Rec, typename Char>
bool StoreChoice(Rec* ofn, const std::string& path, bool read_only, FileDialogState& s) {
    std::basic_string<Char> text = FromUtf8<Char>(path);
    // The path plus its terminator must fit nMaxFile. The length must also stay below 0xFFFF so
    // that the offsets fit in a WORD.
    if (text.size() + 1 > ofn->nMaxFile || text.size() >= 0xFFFF) {
        size_t need = text.size() + 1;
        // Reports the size needed. A wide record gets it in the first unit, capped at 0xFFFF; a
        // narrow one gets the low byte, then the high byte. For example, a 300-character path
        // needs 301 = 0x12D and stores 0x2D, then 0x01.
        if (sizeof(Char) == 2 && ofn->nMaxFile >= 1)
            ofn->lpstrFile[0] = static_cast<Char>(std::min<size_t>(need, 0xFFFF));
        else if (sizeof(Char) == 1 && ofn->nMaxFile >= 2)
            ofn->lpstrFile[0] = static_cast<Char>(need & 0xFF), ofn->lpstrFile[1] = static_cast<Char>((need >> 8) & 0xFF);
        s.outcome = Outcome::kTooSmall;
        s.error = FNERR_BUFFERTOOSMALL;
        return false;
    }
    std::copy(text.begin(), text.end(), ofn->lpstrFile);
    ofn->lpstrFile[text.size()] = 0;
    // Same scan as NameStart, done on the converted text so that the offsets count its units.
    size_t name = text.size();
    while (name > 0 && text[name - 1] != Char('/') && text[name - 1] != Char('\\'))
        --name;
    size_t dot = text.find_last_of(Char('.'));
    ofn->nFileOffset = static_cast<WORD>(name);
    // Only a dot inside the file name counts. For example, "a/b.txt" gives nFileOffset 2 and
    // nFileExtension 4, while "d.x/f" gives 4 and 5, the index of the terminator.
    ofn->nFileExtension = static_cast<WORD>(dot != std::basic_string<Char>::npos && dot >= name ? dot + 1 : text.size());
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        std::basic_string<Char> title = text.substr(name);
        // A title that does not fit is left empty rather than cut.
        if (title.size() + 1 > ofn->nMaxFileTitle)
            title.clear();
        std::copy(title.begin(), title.end(), ofn->lpstrFileTitle);
        ofn->lpstrFileTitle[title.size()] = 0;
    }
    // OFN_READONLY follows the step's read_only either way, so a flag the caller set can be
    // cleared.
    ofn->Flags = read_only ? (ofn->Flags | OFN_READONLY) : (ofn->Flags & ~static_cast<DWORD>(OFN_READONLY));
    s.outcome = Outcome::kChosen;
    // The log keeps the UTF-8 path as the step gave it.
    s.log->chosen = path;
    return true;
}

// nt4_size is a second lStructSize that is also accepted, the record size before its last three
// fields.
template <typename Rec, typename Char>
BOOL RunFileDialog(Rec* ofn, bool save, size_t nt4_size) {
    t_error = 0;
    win32test::FileDialogRecord log;
    log.save = save;
    log.wide = sizeof(Char) == 2;
    // Every failure sets the thread error, records it in the log and returns FALSE.
    auto fail = [&](DWORD error) {
        t_error = error;
        log.error = error;
        LogFileDialog(log);
        return FALSE;
    };
    // Checked before any other field is read.
    if (!ofn || (ofn->lStructSize != sizeof(Rec) && ofn->lStructSize != nt4_size))
        return fail(CDERR_STRUCTSIZE);
    log.flags = ofn->Flags;
    log.filter_index = ofn->nFilterIndex;
    log.instance = ofn->hInstance;
    log.hook = (ofn->Flags & OFN_ENABLEHOOK) != 0;
    log.initial_folder = ToUtf8(ofn->lpstrInitialDir);
    log.default_extension = ToUtf8(ofn->lpstrDefExt);
    log.title = ToUtf8(ofn->lpstrTitle);
    if (ofn->Flags & OFN_ENABLETEMPLATE) {
        const Char* name = ofn->lpTemplateName;
        // Integer resource names are logged as "#" plus the number; for example,
        // MAKEINTRESOURCE(100) gives "#100".
        log.template_name = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : ToUtf8(name);
    }
    size_t file_length = 0;
    // lpstrFile must hold terminated text within nMaxFile units; that text is the initial file
    // name.
    if (!ofn->lpstrFile || ofn->nMaxFile == 0 || !BoundedLength(ofn->lpstrFile, ofn->nMaxFile, file_length))
        return fail(CDERR_INITIALIZATION);
    log.initial_file = ToUtf8(std::basic_string<Char>(ofn->lpstrFile, file_length).c_str());
    if (!ReadFilters(ofn->lpstrFilter, log.filters))
        return fail(CDERR_INITIALIZATION);
    if ((ofn->Flags & OFN_ENABLEHOOK) && !ofn->lpfnHook)
        return fail(CDERR_NOHOOK);
    FileDialogState s;
    s.wide = log.wide;
    s.record = ofn;
    s.flags = ofn->Flags;
    s.initial_folder = log.initial_folder;
    s.default_extension = log.default_extension;
    // lpfnHook is ignored unless OFN_ENABLEHOOK is set.
    s.hook = (ofn->Flags & OFN_ENABLEHOOK) ? ofn->lpfnHook : nullptr;
    s.instance = ofn->hInstance;
    s.log = &log;
    if (ofn->Flags & OFN_ENABLETEMPLATE) {
        if (!ofn->hInstance)
            return fail(CDERR_NOHINSTANCE);
        HRSRC found = nullptr;
        if constexpr (sizeof(Char) == 2)
            found = FindResourceW(ofn->hInstance, ofn->lpTemplateName, RT_DIALOG);
        else
            found = FindResourceA(ofn->hInstance, ofn->lpTemplateName, RT_DIALOG);
        if (!found)
            return fail(CDERR_FINDRESFAILURE);
        // The template is found and loaded before the dialog runs, and the locked resource becomes
        // the child dialog's template.
        s.child_template = LockResource(LoadResource(ofn->hInstance, found));
        if (!s.child_template)
            return fail(CDERR_LOADRESFAILURE);
    }
    // Only the part after the last separator is checked, so the folder part may hold any
    // characters.
    if (HasInvalidNameCharacters(log.initial_file.substr(NameStart(log.initial_file))))
        return fail(FNERR_INVALIDFILENAME);
    std::u16string title = ofn->lpstrTitle ? Utf8ToUtf16(log.title) : (save ? u"Save As" : u"Open");
    std::vector<WORD> tmpl = EmptyDialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, title, 280, 160);
    // Blocks until a step or a cancel ends the dialog. `s` lives on this frame for the whole run,
    // which the borrowed-state rule of the table needs.
    INT_PTR r = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), ofn->hwndOwner,
                                        FileDialogProc, reinterpret_cast<LPARAM>(&s));
    // -1 means the modal dialog could not be created at all.
    if (r == -1)
        return fail(CDERR_DIALOGFAILURE);
    // A cancel carries error 0, so it returns FALSE while CommDlgExtendedError gives 0.
    if (s.outcome != Outcome::kChosen)
        return fail(s.error);
    log.result = TRUE;
    LogFileDialog(log);
    return TRUE;
}

std::mutex& LogMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Never deleted, like the other tables. Every file dialog call is appended here, whether it
// succeeds or fails.
std::vector<win32test::FileDialogRecord>& FileLog() {
    static auto* log = new std::vector<win32test::FileDialogRecord>;
    return *log;
}

void LogFileDialog(const win32test::FileDialogRecord& record) {
    std::lock_guard<std::mutex> lock(LogMutex());
    FileLog().push_back(record);
}

// ---- Colour picker -------------------------------------------------------------------------------

struct ColorDialogState {
    void* record = nullptr;  // the caller's CHOOSECOLORA or CHOOSECOLORW
    COLORREF* result = nullptr;  // its rgbResult
    COLORREF* custom = nullptr;  // its 16 custom colours
    LPCCHOOKPROC hook = nullptr;
    // Set only by ChooseColorValue, so any other way of ending the dialog returns FALSE.
    bool chosen = false;
};

// Looked up first; messages that come before WM_INITDIALOG find nothing and get FALSE.
INT_PTR ColorDialogProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* s = static_cast<ColorDialogState*>(FindCommonDialog(hwnd, CommonDialogKind::kColor));
    if (msg == WM_INITDIALOG) {
        s = reinterpret_cast<ColorDialogState*>(lparam);
        RegisterCommonDialog(hwnd, CommonDialogKind::kColor, s);
        // The hook is given the caller's record as lParam, not the internal state.
        lparam = reinterpret_cast<LPARAM>(s->record);
    }
    if (!s)
        return FALSE;
    // `s` is already held, so the hook still sees WM_DESTROY after the entry is removed.
    if (msg == WM_DESTROY)
        UnregisterCommonDialog(hwnd);
    // The hook sees every message first; an answer other than 0 means it handled it.
    if (s->hook && s->hook(hwnd, msg, wparam, lparam))
        return TRUE;
    if (msg == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
    }
    // TRUE only for WM_INITDIALOG, which lets the dialog manager set the default focus.
    return msg == WM_INITDIALOG;
}

template <typename Rec>
BOOL RunColorDialog(Rec* cc) {
    t_error = 0;
    if (!cc || cc->lStructSize != sizeof(Rec))
        return t_error = CDERR_STRUCTSIZE, FALSE;
    if (!cc->lpCustColors)
        return t_error = CDERR_INITIALIZATION, FALSE;
    if ((cc->Flags & CC_ENABLEHOOK) && !cc->lpfnHook)
        return t_error = CDERR_NOHOOK, FALSE;
    ColorDialogState s;
    s.record = cc;
    s.result = &cc->rgbResult;
    s.custom = cc->lpCustColors;
    s.hook = (cc->Flags & CC_ENABLEHOOK) ? cc->lpfnHook : nullptr;
    // Without CC_RGBINIT, the caller's rgbResult is replaced by 0 before the dialog starts.
    if (!(cc->Flags & CC_RGBINIT))
        cc->rgbResult = 0;
    std::vector<WORD> tmpl = EmptyDialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, u"Color", 220, 190);
    INT_PTR r = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), cc->hwndOwner,
                                        ColorDialogProc, reinterpret_cast<LPARAM>(&s));
    if (r == -1)
        return t_error = CDERR_DIALOGFAILURE, FALSE;
    // A cancel returns FALSE with t_error still 0.
    return s.chosen ? TRUE : FALSE;
}

}  // namespace

extern "C" {

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) {
    // The open and save entry points differ only in the save flag and the character type.
    return RunFileDialog<OPENFILENAMEA, char>(ofn, false, OPENFILENAME_SIZE_VERSION_400A);
}

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
    return RunFileDialog<OPENFILENAMEW, char16_t>(ofn, false, OPENFILENAME_SIZE_VERSION_400W);
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) {
    return RunFileDialog<OPENFILENAMEA, char>(ofn, true, OPENFILENAME_SIZE_VERSION_400A);
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
    return RunFileDialog<OPENFILENAMEW, char16_t>(ofn, true, OPENFILENAME_SIZE_VERSION_400W);
}

DWORD CommDlgExtendedError() {
    return t_error;
}

BOOL ChooseColorA(LPCHOOSECOLORA cc) {
    // The record type selects the A or W instance of the template.
    return RunColorDialog(cc);
}

BOOL ChooseColorW(LPCHOOSECOLORW cc) {
    return RunColorDialog(cc);
}

}  // extern "C"

namespace win32test {

// Returns false and leaves the dialog running when the handle is not a file dialog or the path is
// refused. Once the dialog has ended it returns true, even when the path did not fit lpstrFile.
bool ChooseFilePath(HWND dialog, const std::string& chosen, bool read_only) {
    auto* s = static_cast<FileDialogState*>(FindCommonDialog(dialog, CommonDialogKind::kFile));
    if (!s)
        return false;
    std::string path = chosen;
    // A relative path, one with no leading separator and no drive colon, is joined to the initial
    // folder. For example, "C:/docs" and "a.txt" give "C:/docs/a.txt".
    if (!path.empty() && !IsSeparator(path[0]) && !s->initial_folder.empty() &&
        !(path.size() > 1 && path[1] == ':')) {
        std::string folder = s->initial_folder;
        if (!IsSeparator(folder.back()))
            folder += '/';
        path = folder + path;
    }
    size_t name = NameStart(path);
    // A path ending in a separator names no file and is refused.
    if (name == path.size())
        return false;  // a folder, not a file
    // The default extension is added only when the name has no dot. For example, "report" with
    // "txt" becomes "report.txt", while "report.v1" stays as it is.
    if (path.find('.', name) == std::string::npos && !s->default_extension.empty())
        path += "." + s->default_extension;
    // The existence checks use the normalized path, but the record receives `path` before
    // normalization.
    std::string local = NormalizePath(path);
    std::string folder = local.substr(0, NameStart(local));
    // OFN_FILEMUSTEXIST is checked only for open dialogs.
    bool must_exist = !s->log->save && (s->flags & OFN_FILEMUSTEXIST);
    // Either flag requires the folder to exist. A path with no folder part skips this check.
    if ((s->flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !folder.empty() && !IsDirectory(folder))
        return false;
    if (must_exist && !Exists(local))
        return false;
    if (s->wide)
        StoreChoice<OPENFILENAMEW, char16_t>(static_cast<OPENFILENAMEW*>(s->record), path, read_only, *s);
    else
        StoreChoice<OPENFILENAMEA, char>(static_cast<OPENFILENAMEA*>(s->record), path, read_only, *s);
    // A path too long for lpstrFile ends the dialog with IDCANCEL and kTooSmall, so the caller
    // gets FNERR_BUFFERTOOSMALL.
    EndDialog(dialog, s->outcome == Outcome::kChosen ? IDOK : IDCANCEL);
    return true;
}

bool RejectFileName(HWND dialog) {
    auto* s = static_cast<FileDialogState*>(FindCommonDialog(dialog, CommonDialogKind::kFile));
    if (!s)
        return false;
    // The caller's GetOpenFileName or GetSaveFileName returns FALSE with FNERR_INVALIDFILENAME,
    // and lpstrFile is left untouched.
    s->outcome = Outcome::kRejected;
    s->error = FNERR_INVALIDFILENAME;
    EndDialog(dialog, IDCANCEL);
    return true;
}

std::vector<FileDialogRecord> FileDialogLog() {
    std::lock_guard<std::mutex> lock(LogMutex());
    // Returns a copy, so the caller can read it without holding the lock.
    return FileLog();
}

void ClearFileDialogLog() {
    std::lock_guard<std::mutex> lock(LogMutex());
    FileLog().clear();
}

bool ChooseColorValue(HWND dialog, COLORREF rgb, const std::vector<COLORREF>& custom) {
    auto* s = static_cast<ColorDialogState*>(FindCommonDialog(dialog, CommonDialogKind::kColor));
    if (!s)
        return false;
    *s->result = rgb;
    // Copies at most 16 colours. A shorter list leaves the rest of the caller's array unchanged.
    std::copy_n(custom.begin(), std::min<size_t>(custom.size(), 16), s->custom);
    s->chosen = true;
    EndDialog(dialog, IDOK);
    return true;
}

}  // namespace win32test
