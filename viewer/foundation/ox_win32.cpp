/*
 * Passes the engine's UTF-16 text to the wide system entry points, and does temporary files and
 * file attributes with POSIX calls (open, stat) on the native form of the path. The message entry
 * point table starts out holding the wide functions, and OxBindUnicodeEntryPoints fills it again.
 * That same call looks up the two shell functions in shell32 when the process already has it
 * loaded, and stores them in atomics. OxSHGetPathFromIDList and OxShellExecute read those atomics,
 * so they answer 0 until the binding has found the shell.
 */
#include "ox_win32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "ox_stream.h"
#include "ox_text.h"

HMODULE OxLoadLibraryEx(const char16_t* name, HANDLE reserved, DWORD flags) {
    return LoadLibraryExW(name, reserved, flags);
}

DWORD OxGetModuleFileName(HMODULE module, char16_t* buffer, DWORD n) {
    if (!buffer || n == 0)
        return 0;
    DWORD len = GetModuleFileNameW(module, buffer, n);
    // When the name fills all n units, GetModuleFileNameW returns n and the text is cut, so the
    // length is then measured from what actually landed in the buffer instead of trusting len.
    return len < n ? len : static_cast<DWORD>(WStrLen(buffer));
}

HANDLE OxLoadImage(HINSTANCE instance, const char16_t* name, UINT type, int cx, int cy, UINT flags) {
    // An integer resource id is not a pointer to text, so it goes through unchanged; converting it
    // would read from a small integer address.
    if (IS_INTRESOURCE(name))
        return LoadImageA(instance, reinterpret_cast<LPCSTR>(name), type, cx, cy, flags);
    char converted[256];
    WideToAnsiN(name, converted, sizeof converted);
    return LoadImageA(instance, converted, type, cx, cy, flags);
}

INT_PTR OxDialogBoxParam(HINSTANCE instance, const char16_t* templateName, HWND parent, DLGPROC proc, LPARAM param) {
    return DialogBoxParamW(instance, templateName, parent, proc, param);
}

UINT OxGetTempFileName(const char16_t* folder, const char16_t* prefix, UINT unique, char16_t* out) {
    // out is emptied first, so every failure below leaves an empty path as well as returning 0.
    if (out)
        out[0] = 0;
    if (!folder || !out)
        return 0;
    std::u16string base(folder);
    if (!base.empty() && base.back() != u'/' && base.back() != u'\\')
        base += u'/';
    // Only the first three characters of prefix are used, and a null prefix adds none: folder
    // "/tmp", prefix "report" gives base "/tmp/rep".
    base += std::u16string_view(prefix ? prefix : u"").substr(0, 3);
    auto nameFor = [&](UINT number) {
        char hex[16];
        // Only the low 16 bits of the number appear, in upper-case hex: 0x12345 gives "2345.tmp",
        // so the example base becomes "/tmp/rep2345.tmp".
        std::snprintf(hex, sizeof hex, "%X.tmp", number & 0xFFFF);
        return base + OxToWide(hex);
    };
    if (unique != 0) {
        // With a nonzero unique nothing is created and the whole unique is returned, even though
        // the name shows only its low 16 bits.
        OxCopyBounded(out, kOxPathChars, nameFor(unique));
        return unique;
    }
    // Like the system: numbers from a time-based start, the first free one taken exclusively.
    UINT start = static_cast<UINT>(std::time(nullptr) ^ getpid()) & 0xFFFF;
    for (UINT i = 0; i < 0xFFFF; ++i) {
        // The modulo plus one keeps number in 1..0xFFFF, so a success is never 0. Over the 0xFFFF
        // tries each value comes up once: start 0xFFFE gives 0xFFFF, then 1, 2 and so on.
        UINT number = (start + i) % 0xFFFF + 1;
        std::u16string name = nameFor(number);
        // O_EXCL makes the open fail with EEXIST when the name is taken, so two callers racing for
        // the same number never both get it.
        int fd = open(OxNativePath(name.c_str()).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            OxCopyBounded(out, kOxPathChars, name);
            return number;
        }
        // Any failure other than a taken name, such as a missing folder or no permission, ends the
        // search at once, since trying more numbers would not help.
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

DWORD OxGetFileAttributes(const char16_t* name) {
    struct stat st;
    // A null or empty name, or a path stat cannot read, counts as not existing.
    if (!name || !*name || stat(OxNativePath(name).c_str(), &st) != 0)
        return kOxInvalidFileAttributes;
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= kOxFileAttributeDirectory;
    // Read-only means only that the owner's write bit is clear; the group and other bits are not
    // looked at.
    if (!(st.st_mode & S_IWUSR))
        attributes |= kOxFileAttributeReadOnly;
    std::u16string_view path(name);
    size_t slash = path.find_last_of(u"/\\");
    std::u16string_view leaf = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    // "/a/.cfg" is hidden, while "/a/." and "/a/.." are not, because those leaves name directories
    // and not dot-files.
    if (!leaf.empty() && leaf[0] == u'.' && leaf != u"." && leaf != u"..")
        attributes |= kOxFileAttributeHidden;
    // A path with none of the bits set reports Normal, so a plain file never answers 0.
    return attributes ? attributes : kOxFileAttributeNormal;
}

int IsTextMenuItemType(UINT type) { return (type & (0x4 | 0x800)) == 0; }

// ---- windows, menus and drawing

ox_ENTRYPOINTS OxEntryPoints = {CallWindowProcW,    TranslateAcceleratorW, SetWindowLongPtrW,
                                GetWindowLongPtrW,  SendMessageW,          SendDlgItemMessageW,
                                PostMessageW,       PeekMessageW,          SendMessageTimeoutW};

WNDPROC OxDefWindowProc = DefWindowProcW;

namespace {

using ShGetPathFn = BOOL (*)(const void*, char16_t*);
using ShellExecuteFn = HINSTANCE (*)(HWND, const char16_t*, const char16_t*, const char16_t*, const char16_t*, int);
// Both pointers are null until OxBindUnicodeEntryPoints finds the shell; being atomic, they can be
// stored there and read by the wrappers without a data race.
std::atomic<ShGetPathFn> g_shGetPath{nullptr};
std::atomic<ShellExecuteFn> g_shellExecute{nullptr};

// Combo-box messages.
constexpr UINT kCbAddString = 0x0143;
constexpr UINT kCbGetCount = 0x0146;
constexpr UINT kCbGetCurSel = 0x0147;
constexpr UINT kCbGetLBText = 0x0148;
constexpr UINT kCbFindString = 0x014C;
constexpr UINT kCbSetCurSel = 0x014E;
constexpr UINT kCbFindStringExact = 0x0158;

}  // namespace

void OxBindUnicodeEntryPoints() {
    OxEntryPoints = {CallWindowProcW,   TranslateAcceleratorW, SetWindowLongPtrW,
                     GetWindowLongPtrW, SendMessageW,          SendDlgItemMessageW,
                     PostMessageW,      PeekMessageW,          SendMessageTimeoutW};
    // The shell library is used only when the process already has it; it is never loaded for this.
    HMODULE shell = GetModuleHandleW(u"shell32.dll");
    // A missing export leaves only that pointer null; the other shell wrapper can still work.
    g_shGetPath = shell ? reinterpret_cast<ShGetPathFn>(GetProcAddress(shell, "SHGetPathFromIDListW")) : nullptr;
    g_shellExecute = shell ? reinterpret_cast<ShellExecuteFn>(GetProcAddress(shell, "ShellExecuteW")) : nullptr;
}

HWND OxCreateWindowEx(DWORD exStyle, const char16_t* className, const char16_t* title, DWORD style, int x, int y,
                      int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowExW(exStyle, className, title, style, x, y, width, height, parent, menu, instance, param);
}

BOOL OxSetWindowText(HWND window, const char16_t* text) { return SetWindowTextW(window, text); }

int OxGetWindowText(HWND window, char16_t* buffer, int n) {
    if (!buffer || n <= 0)
        return 0;
    // The buffer is emptied first, so a failing call leaves empty text, and a zero or negative
    // length is answered as 0.
    buffer[0] = 0;
    int len = GetWindowTextW(window, buffer, n);
    return len > 0 ? len : 0;
}

int OxGetDlgItemText(HWND dialog, int id, char16_t* buffer, int n) {
    return OxGetWindowText(GetDlgItem(dialog, id), buffer, n);
}

BOOL OxSetDlgItemText(HWND dialog, int id, const char16_t* text) { return SetWindowTextW(GetDlgItem(dialog, id), text); }

BOOL OxAppendMenu(HMENU menu, UINT flags, UINT_PTR item, const char16_t* text) {
    return AppendMenuW(menu, flags, item, text);
}

BOOL OxInsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, const char16_t* text) {
    return InsertMenuW(menu, position, flags, item, text);
}

BOOL OxInsertMenuItem(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
    return InsertMenuItemW(menu, item, byPosition, info);
}

BOOL OxSetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
    return SetMenuItemInfoW(menu, item, byPosition, info);
}

BOOL OxGetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
    return GetMenuItemInfoW(menu, item, byPosition, info);
}

int OxDrawText(HDC dc, const char16_t* text, RECT* rect, UINT format) { return DrawTextW(dc, text, -1, rect, format); }

COLORREF GetHotLightColor() {
    // GetSysColorBrush answers null for a colour the system does not support. COLORREF keeps red
    // in the low byte, which makes 0xFF0000 pure blue.
    return GetSysColorBrush(COLOR_HOTLIGHT) ? GetSysColor(COLOR_HOTLIGHT) : COLORREF{0xFF0000};
}

// The combo wrappers call SendMessageW directly, not through OxEntryPoints; the text pointer
// travels in lParam.
static LRESULT ComboSend(HWND combo, UINT msg, WPARAM wparam, const void* text) {
    return SendMessageW(combo, msg, wparam, reinterpret_cast<LPARAM>(text));
}

LRESULT OxComboAddString(HWND combo, const char16_t* text) { return ComboSend(combo, kCbAddString, 0, text); }
LRESULT OxComboFindString(HWND combo, int start, const char16_t* text) {
    return ComboSend(combo, kCbFindString, static_cast<WPARAM>(start), text);
}
LRESULT OxComboFindStringExact(HWND combo, int start, const char16_t* text) {
    return ComboSend(combo, kCbFindStringExact, static_cast<WPARAM>(start), text);
}
LRESULT OxComboGetCount(HWND combo) { return ComboSend(combo, kCbGetCount, 0, nullptr); }
LRESULT OxComboGetCurSel(HWND combo) { return ComboSend(combo, kCbGetCurSel, 0, nullptr); }
LRESULT OxComboSetCurSel(HWND combo, int index) { return ComboSend(combo, kCbSetCurSel, static_cast<WPARAM>(index), nullptr); }
LRESULT OxComboGetLBText(HWND combo, int index, char16_t* buffer) {
    return ComboSend(combo, kCbGetLBText, static_cast<WPARAM>(index), buffer);
}

int OxSHGetPathFromIDList(const void* itemList, char16_t* path) {
    if (ShGetPathFn fn = g_shGetPath.load())
        return fn(itemList, path);
    // Without the shell entry point the caller still gets a terminated, empty path.
    if (path)
        path[0] = 0;
    return 0;
}

HINSTANCE OxShellExecute(HWND window, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                         const char16_t* folder, int show) {
    ShellExecuteFn fn = g_shellExecute.load();
    return fn ? fn(window, verb, file, parameters, folder, show) : nullptr;
}
