// Wrappers around the system calls that take or give text: the engine keeps text in UTF-16 and
// always takes the wide entry points here. Calls with a POSIX equivalent use it directly.
#pragma once

#include <cstddef>

#include "windows.h"

/// LoadLibraryExW.
HMODULE OxLoadLibraryEx(const char16_t* name, HANDLE reserved, DWORD flags);
/// The module's file name into n units (cut at a character boundary); returns its length.
DWORD OxGetModuleFileName(HMODULE module, char16_t* buffer, DWORD n);
/// LoadImageA, also where the wide entry points are used: a name given as text (a resource name,
/// or a file with LR_LOADFROMFILE) is converted into 256 bytes, cut at a character boundary when
/// longer; an integer id (MAKEINTRESOURCE) passes through. Null on failure, as LoadImageA.
HANDLE OxLoadImage(HINSTANCE instance, const char16_t* name, UINT type, int cx, int cy, UINT flags);
/// DialogBoxParamW with the template passed unchanged (engine templates are integer ids or
/// names valid for both widths); answers what the dialog returned, -1 when it could not run.
INT_PTR OxDialogBoxParam(HINSTANCE instance, const char16_t* templateName, HWND parent, DLGPROC proc, LPARAM param);
/// Makes a new empty file "<prefix's first 3 characters><hex number>.tmp" in folder, created
/// exclusively with mode 0600; its path goes into out (kOxPathChars units). With a nonzero unique
/// the name is formed from that number and nothing is created. Returns the number used, 0 on failure.
UINT OxGetTempFileName(const char16_t* folder, const char16_t* prefix, UINT unique, char16_t* out);

constexpr DWORD kOxFileAttributeReadOnly = 0x1;
constexpr DWORD kOxFileAttributeHidden = 0x2;
constexpr DWORD kOxFileAttributeDirectory = 0x10;
constexpr DWORD kOxFileAttributeNormal = 0x80;
constexpr DWORD kOxInvalidFileAttributes = 0xFFFFFFFF;
/// Attribute bits of a path (hidden: a name starting with "."); kOxInvalidFileAttributes when it
/// does not exist.
DWORD OxGetFileAttributes(const char16_t* name);

/// 1 when a menu item type has neither MFT_BITMAP (4) nor MFT_SEPARATOR (0x800).
int IsTextMenuItemType(UINT type);

// ---- windows, menus and drawing (always the wide entry points)

/// The message entry points engine code sends, posts, subclasses and reads window longs through.
struct ox_ENTRYPOINTS {
    LRESULT (*CallWindowProc)(WNDPROC, HWND, UINT, WPARAM, LPARAM);
    int (*TranslateAccelerator)(HWND, HACCEL, LPMSG);
    LONG_PTR (*SetWindowLong)(HWND, int, LONG_PTR);
    LONG_PTR (*GetWindowLong)(HWND, int);
    LRESULT (*SendMessage)(HWND, UINT, WPARAM, LPARAM);
    LRESULT (*SendDlgItemMessage)(HWND, int, UINT, WPARAM, LPARAM);
    BOOL (*PostMessage)(HWND, UINT, WPARAM, LPARAM);
    BOOL (*PeekMessage)(LPMSG, HWND, UINT, UINT, UINT);
    LRESULT (*SendMessageTimeout)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
};
/// Filled with the wide entry points from the start; OxBindUnicodeEntryPoints (engine start-up)
/// binds them again and looks the shell's entry points up.
extern ox_ENTRYPOINTS OxEntryPoints;
/// The default window procedure windows of the engine pass unhandled messages to.
extern WNDPROC OxDefWindowProc;
void OxBindUnicodeEntryPoints();

HWND OxCreateWindowEx(DWORD exStyle, const char16_t* className, const char16_t* title, DWORD style, int x, int y,
                      int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL OxSetWindowText(HWND window, const char16_t* text);
/// The window's text into n units; returns its length, 0 when nothing was read.
int OxGetWindowText(HWND window, char16_t* buffer, int n);
int OxGetDlgItemText(HWND dialog, int id, char16_t* buffer, int n);
BOOL OxSetDlgItemText(HWND dialog, int id, const char16_t* text);
BOOL OxAppendMenu(HMENU menu, UINT flags, UINT_PTR item, const char16_t* text);
BOOL OxInsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, const char16_t* text);
BOOL OxInsertMenuItem(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL OxSetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL OxGetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
/// DrawTextW of the whole text.
int OxDrawText(HDC dc, const char16_t* text, RECT* rect, UINT format);
/// The system's hot-track colour, or blue (0xFF0000) when the system has none.
COLORREF GetHotLightColor();

/// Combo-box messages sent through the wide entry point.
LRESULT OxComboAddString(HWND combo, const char16_t* text);
LRESULT OxComboFindString(HWND combo, int start, const char16_t* text);
LRESULT OxComboFindStringExact(HWND combo, int start, const char16_t* text);
LRESULT OxComboGetCount(HWND combo);
LRESULT OxComboGetCurSel(HWND combo);
LRESULT OxComboSetCurSel(HWND combo, int index);
/// The item's text into a buffer the caller made large enough (the combo box's own rule).
LRESULT OxComboGetLBText(HWND combo, int index, char16_t* buffer);

/// The shell's entry points, bound only when the shell library is already loaded in the process;
/// without them these answer 0 (and an empty path).
int OxSHGetPathFromIDList(const void* itemList, char16_t* path);
HINSTANCE OxShellExecute(HWND window, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                         const char16_t* folder, int show);
