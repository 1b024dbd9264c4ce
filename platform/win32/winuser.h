// User-interface part of the headless Windows stand-in: window classes and windows, per-thread
// message queues, timers, painting, input state, cursors, menus, clipboard and system information.
// Nothing is shown; every window has a pixel surface that tests read (win32_ui_testing.h) and input
// arrives as messages. Include "windows.h", not this file.
#pragma once

#include "windef.h"
#include "wingdi.h"

extern "C" {

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using HOOKPROC = LRESULT (*)(int, WPARAM, LPARAM);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

// ---- Records -------------------------------------------------------------------------------------

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};
struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};

struct STYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};
using LPSCROLLINFO = SCROLLINFO*;
using LPCSCROLLINFO = const SCROLLINFO*;

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

struct MENUITEMINFOA {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;  // read and written only when cbSize covers it
};
struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
using LPMENUITEMINFOA = MENUITEMINFOA*;
using LPMENUITEMINFOW = MENUITEMINFOW*;
using LPCMENUITEMINFOA = const MENUITEMINFOA*;
using LPCMENUITEMINFOW = const MENUITEMINFOW*;

/// Header of a menu template (resource type RT_MENU).
struct MENUITEMTEMPLATEHEADER {
    WORD versionNumber;
    WORD offset;
};

struct NONCLIENTMETRICSA {  // 340 bytes
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTA lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTA lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTA lfMenuFont;
    LOGFONTA lfStatusFont;
    LOGFONTA lfMessageFont;
};
struct NONCLIENTMETRICSW {  // 500 bytes
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTW lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTW lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTW lfMenuFont;
    LOGFONTW lfStatusFont;
    LOGFONTW lfMessageFont;
};
static_assert(sizeof(NONCLIENTMETRICSA) == 340 && sizeof(NONCLIENTMETRICSW) == 500);

struct DISPLAY_DEVICEA {  // 424 bytes
    DWORD cb;
    CHAR DeviceName[32];
    CHAR DeviceString[128];
    DWORD StateFlags;
    CHAR DeviceID[128];
    CHAR DeviceKey[128];
};
struct DISPLAY_DEVICEW {  // 840 bytes
    DWORD cb;
    WCHAR DeviceName[32];
    WCHAR DeviceString[128];
    DWORD StateFlags;
    WCHAR DeviceID[128];
    WCHAR DeviceKey[128];
};
static_assert(sizeof(DISPLAY_DEVICEA) == 424 && sizeof(DISPLAY_DEVICEW) == 840);

struct DLLVERSIONINFO {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};

// ---- Messages ------------------------------------------------------------------------------------

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_SHOWWINDOW 0x0018
#define WM_SETTINGCHANGE 0x001A
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_CONTEXTMENU 0x007B
#define WM_STYLECHANGING 0x007C
#define WM_STYLECHANGED 0x007D
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCHITTEST 0x0084
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0108
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_MENUSELECT 0x011F
#define WM_MENURBUTTONUP 0x0122
#define WM_UNINITMENUPOPUP 0x0125
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSELAST 0x020A
#define WM_PARENTNOTIFY 0x0210
#define WM_ENTERMENULOOP 0x0211
#define WM_EXITMENULOOP 0x0212
#define WM_CAPTURECHANGED 0x0215
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_DESTROYCLIPBOARD 0x0307
#define WM_PRINT 0x0317
#define WM_PRINTCLIENT 0x0318
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_SIZE types
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define SIZE_MAXSHOW 3
#define SIZE_MAXHIDE 4

// WM_ACTIVATE states
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// WM_PRINT flags
#define PRF_CHECKVISIBLE 0x01
#define PRF_NONCLIENT 0x02
#define PRF_CLIENT 0x04
#define PRF_ERASEBKGND 0x08
#define PRF_CHILDREN 0x10
#define PRF_OWNED 0x20

// Hit-test codes
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1

// Mouse key flags and the wheel
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define WHEEL_DELTA 120
#define GET_WHEEL_DELTA_WPARAM(w) ((short)HIWORD(w))
#define GET_KEYSTATE_WPARAM(w) (LOWORD(w))

// Virtual keys
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_NUMPAD0 0x60
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE

// ---- Classes and windows -------------------------------------------------------------------------

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_GLOBALCLASS 0x4000

#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_CHILDWINDOW WS_CHILD
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_NOPARENTNOTIFY 0x00000004u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_WINDOWEDGE 0x00000100u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CONTROLPARENT 0x00010000u
#define WS_EX_STATICEDGE 0x00020000u
#define WS_EX_APPWINDOW 0x00040000u

#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#define SW_FORCEMINIMIZE 11

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400
#define SWP_DEFERERASE 0x2000
#define SWP_ASYNCWINDOWPOS 0x4000

#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)
#define HWND_BROADCAST ((HWND)0xffff)

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

#define GCLP_MENUNAME (-8)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCLP_HMODULE (-16)
#define GCL_CBWNDEXTRA (-18)
#define GCL_CBCLSEXTRA (-20)
#define GCLP_WNDPROC (-24)
#define GCL_STYLE (-26)
#define GCLP_HICONSM (-34)

#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

/// Registers a class; the name compares without case. Returns its atom (0xC000 and up), 0 when the
/// record is invalid or a class of that name is already registered for the module.
ATOM RegisterClassA(const WNDCLASSA* cls);
ATOM RegisterClassW(const WNDCLASSW* cls);
ATOM RegisterClassExA(const WNDCLASSEXA* cls);
ATOM RegisterClassExW(const WNDCLASSEXW* cls);
/// Fails while windows of the class exist.
BOOL UnregisterClassA(LPCSTR name, HINSTANCE module);
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE module);
BOOL GetClassInfoExW(HINSTANCE module, LPCWSTR name, WNDCLASSEXW* out);
int GetClassNameA(HWND hwnd, LPSTR buffer, int size);
int GetClassNameW(HWND hwnd, LPWSTR buffer, int size);
ULONG_PTR GetClassLongPtrW(HWND hwnd, int index);
ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value);
#define GetClassLongPtrA GetClassLongPtrW
#define SetClassLongPtrA SetClassLongPtrW

/// Creates a window: WM_GETMINMAXINFO (resizable top-level windows), WM_NCCREATE, WM_CREATE (-1
/// fails the creation), WM_SIZE, WM_MOVE, WM_PARENTNOTIFY to the parent of a child, and
/// WM_SHOWWINDOW when WS_VISIBLE is given. For a child, menu is its control id. Null on failure.
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE module, LPVOID param);
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE module, LPVOID param);
/// WM_DESTROY to the window and then to its children, WM_NCDESTROY to the children and last to the
/// window. Only the thread that created the window may destroy it.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
/// Disabling sends WM_ENABLE (FALSE) and takes the focus away from the window.
BOOL EnableWindow(HWND hwnd, BOOL enable);
/// The parent of a child window, the owner of a popup, else null.
HWND GetParent(HWND hwnd);
HWND GetAncestor(HWND hwnd, UINT flags);
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetDesktopWindow();
/// Calls fn for every descendant (depth-first, in z-order) until it returns FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM param);
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
LRESULT SendDlgItemMessageA(HWND parent, int id, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT SendDlgItemMessageW(HWND parent, int id, UINT msg, WPARAM wparam, LPARAM lparam);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id);
/// The calling thread's id as the message functions use it.
DWORD GetCurrentThreadId();

LONG GetWindowLongA(HWND hwnd, int index);
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongA(HWND hwnd, int index, LONG value);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
/// Extra bytes at offsets [0, cbWndExtra - sizeof(LONG_PTR)], or the GWL/GWLP values. Setting
/// GWLP_WNDPROC subclasses the window (the W form makes its procedure a wide one); setting GWL_STYLE
/// sends WM_STYLECHANGING and WM_STYLECHANGED. Returns the previous value, 0 on failure.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
/// Default handling: window text, WM_CLOSE (DestroyWindow), WM_WINDOWPOSCHANGING (min/max tracking
/// size), WM_WINDOWPOSCHANGED (WM_SIZE, WM_MOVE), WM_ERASEBKGND (class brush), WM_PAINT (validates),
/// WM_PRINT, WM_SETCURSOR (class cursor), WM_RBUTTONUP (WM_CONTEXTMENU), WM_ACTIVATE (focus).
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size);
int GetWindowTextLengthA(HWND hwnd);
int GetWindowTextLengthW(HWND hwnd);

/// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
/// WM_WINDOWPOSCHANGING, then the move, then WM_WINDOWPOSCHANGED; positions of children are in their
/// parent's client coordinates.
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
/// The window rectangle in screen coordinates.
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);
BOOL ScreenToClient(HWND hwnd, LPPOINT pt);
BOOL ClientToScreen(HWND hwnd, LPPOINT pt);
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
/// The deepest visible, enabled window under a screen point.
HWND WindowFromPoint(POINT pt);
HWND ChildWindowFromPoint(HWND parent, POINT pt);

// ---- Rectangles ----------------------------------------------------------------------------------

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(LPRECT rect);
BOOL CopyRect(LPRECT dst, const RECT* src);
BOOL IsRectEmpty(const RECT* rect);
BOOL EqualRect(const RECT* a, const RECT* b);
BOOL PtInRect(const RECT* rect, POINT pt);
BOOL OffsetRect(LPRECT rect, int dx, int dy);
BOOL InflateRect(LPRECT rect, int dx, int dy);
BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b);
BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b);

// ---- Messages ------------------------------------------------------------------------------------

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008

/// A direct call on the window's own thread; to a window of another thread it waits until that
/// thread handles it (meanwhile handling messages sent to the caller). HWND_BROADCAST sends to every
/// top-level window. 0 for an invalid window.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
/// As SendMessage, giving up after timeout_ms; returns 0 on time-out or failure.
LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT flags,
                            UINT timeout_ms, PDWORD_PTR result);
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT flags,
                            UINT timeout_ms, PDWORD_PTR result);
/// Queues on the window's thread; FALSE for an invalid or destroyed window. A null hwnd posts to
/// the calling thread.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
/// FALSE when the thread has no message queue yet (it gets one with its first message call).
BOOL PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
/// Order: sent messages, posted messages, WM_QUIT, WM_PAINT, WM_TIMER. hwnd filters to the window
/// and its descendants ((HWND)-1: thread messages only); min/max filter message numbers (0, 0: all).
/// GetMessage waits; it returns 0 for WM_QUIT, -1 for an invalid filter window.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max);
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max);
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove);
/// Waits until the calling thread's queue has something to retrieve.
BOOL WaitMessage();
/// Posts WM_CHAR for a WM_KEYDOWN that produces a character; TRUE when it did.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
/// Accelerator tables are not part of this stand-in: always 0 (the message is not translated).
int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg);
int TranslateAcceleratorW(HWND hwnd, HACCEL table, LPMSG msg);
DWORD GetMessageTime();
DWORD GetMessagePos();
BOOL InSendMessage();
/// The same name (without case) gives the same number, 0xC000 to 0xFFFF, within the process.
UINT RegisterWindowMessageA(LPCSTR name);
UINT RegisterWindowMessageW(LPCWSTR name);

#define WH_MSGFILTER (-1)
#define MSGF_DIALOGBOX 0
#define MSGF_MESSAGEBOX 1
#define MSGF_MENU 2
#define MSGF_SCROLLBAR 5

/// Only WH_MSGFILTER hooks of a thread of this process (thread_id 0: the caller's) are kept;
/// other kinds return null. A hook sees (code, 0, MSG*) while a menu loop runs.
HHOOK SetWindowsHookExA(int kind, HOOKPROC proc, HINSTANCE module, DWORD thread_id);
HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE module, DWORD thread_id);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam);
/// Passes msg to the thread's message-filter hooks; TRUE when one of them handled it.
BOOL CallMsgFilterA(LPMSG msg, int code);
BOOL CallMsgFilterW(LPMSG msg, int code);

// ---- Timers --------------------------------------------------------------------------------------

#define USER_TIMER_MINIMUM 0x0000000A

/// A window timer (hwnd, id) replaces one with the same pair and returns id; a thread timer
/// (hwnd null) gets a new id. Periods below USER_TIMER_MINIMUM ms are raised to it. WM_TIMER comes
/// only when the queue holds nothing else, at most one pending per timer. 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Painting ------------------------------------------------------------------------------------

/// Adds to the update region (null: the whole client area); WM_PAINT follows when the queue is
/// otherwise empty and the window is visible.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
/// Sends WM_PAINT at once when the update region is not empty.
BOOL UpdateWindow(HWND hwnd);
/// FALSE when the update region is empty.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase);
/// A DC clipped to the update region, which becomes empty; rcPaint is its bounding rectangle.
/// WM_ERASEBKGND is sent first when an erase was asked for.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
/// A DC on the window's client area (null hwnd: the screen).
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HWND WindowFromDC(HDC hdc);

#define SW_SCROLLCHILDREN 0x0001
#define SW_INVALIDATE 0x0002
#define SW_ERASE 0x0004

/// Moves the client pixels by (dx, dy) and invalidates what was uncovered; with a null rect (or
/// SW_SCROLLCHILDREN) child windows move too.
BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* rect, const RECT* clip);
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* rect, const RECT* clip, HRGN update,
                   LPRECT update_rect, UINT flags);

/// Fills with a brush, or with the system colour (n - 1) when the brush value is a small number n.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
/// Inverts a dotted one-pixel frame (drawing it twice removes it).
BOOL DrawFocusRect(HDC hdc, const RECT* rect);

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_EDITCONTROL 0x00002000
#define DT_HIDEPREFIX 0x00100000

/// Draws (or with DT_CALCRECT measures into rect) text with the DC's font; length -1 means up to the
/// terminator. Lines break at CR, LF and CR LF unless DT_SINGLELINE; '&' marks an underlined prefix
/// unless DT_NOPREFIX. Returns the text height (the bottom offset with DT_VCENTER or DT_BOTTOM).
int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format);
int DrawTextW(HDC hdc, LPCWSTR text, int length, LPRECT rect, UINT format);

// ---- Scroll bars of a window ---------------------------------------------------------------------

#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8
#define SIF_RANGE 0x0001
#define SIF_PAGE 0x0002
#define SIF_POS 0x0004
#define SIF_DISABLENOSCROLL 0x0008
#define SIF_TRACKPOS 0x0010
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)

/// The window's own horizontal or vertical bar, or a scroll bar control's (SB_CTL). The position is kept
/// within [min, max - max(page - 1, 0)]; the bar is shown while the range is larger than the page
/// and hidden otherwise (unless SIF_DISABLENOSCROLL), which changes the client area. Returns the
/// new position.
int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw);
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);

// ---- Input state ---------------------------------------------------------------------------------

/// Focus, capture and the active window belong to the calling thread.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
/// The previous capture window gets WM_CAPTURECHANGED.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
/// Key state that tests set (win32_ui_testing.h): bit 15 down, bit 0 toggled.
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);
BOOL GetCursorPos(LPPOINT pt);
BOOL SetCursorPos(int x, int y);
UINT GetDoubleClickTime();

#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_UPARROW MAKEINTRESOURCE(32516)
#define IDC_SIZENWSE MAKEINTRESOURCE(32642)
#define IDC_SIZENESW MAKEINTRESOURCE(32643)
#define IDC_SIZEWE MAKEINTRESOURCE(32644)
#define IDC_SIZENS MAKEINTRESOURCE(32645)
#define IDC_SIZEALL MAKEINTRESOURCE(32646)
#define IDC_NO MAKEINTRESOURCE(32648)
#define IDC_HAND MAKEINTRESOURCE(32649)
#define IDC_APPSTARTING MAKEINTRESOURCE(32650)
#define IDC_HELP MAKEINTRESOURCE(32651)

/// With a null module one of the system cursors IDC_*; null for an unknown id.
HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name);
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
/// Returns the previous cursor.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
/// System cursors are kept.
BOOL DestroyCursor(HCURSOR cursor);
int ShowCursor(BOOL show);

// ---- Images --------------------------------------------------------------------------------------

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define IMAGE_ENHMETAFILE 3

#define LR_DEFAULTCOLOR 0x00000000u
#define LR_MONOCHROME 0x00000001u
#define LR_COLOR 0x00000002u
#define LR_COPYRETURNORG 0x00000004u
#define LR_COPYDELETEORG 0x00000008u
#define LR_LOADFROMFILE 0x00000010u
#define LR_LOADTRANSPARENT 0x00000020u
#define LR_DEFAULTSIZE 0x00000040u
#define LR_VGACOLOR 0x00000080u
#define LR_LOADMAP3DCOLORS 0x00001000u
#define LR_CREATEDIBSECTION 0x00002000u
#define LR_COPYFROMRESOURCE 0x00004000u
#define LR_SHARED 0x00008000u

/// IMAGE_BITMAP: a bitmap from the module's RT_BITMAP resource (a packed DIB: header, colour table
/// or masks, rows), or with LR_LOADFROMFILE from the .bmp file the name gives ('\\' reads as '/',
/// a leading drive letter is dropped; the module is then ignored). BI_RGB at 1, 4, 8, 16, 24 or 32
/// bits and BI_BITFIELDS at 16 or 32 bits are read; RLE data and data that is cut short or
/// inconsistent is refused. cx and cy 0 keep the picture's size, otherwise it is stretched to them
/// (nearest pixel). The result is a bitmap of the screen's depth (monochrome for a 1-bit picture or
/// with LR_MONOCHROME); with LR_CREATEDIBSECTION a bottom-up DIB section of 1 bit (1-bit pictures,
/// keeping their two colours), 32 bits (32-bit pictures) or 24 bits (the rest). The caller deletes
/// it with DeleteObject; LR_SHARED, LR_LOADTRANSPARENT and LR_LOADMAP3DCOLORS change nothing.
/// A null module without LR_LOADFROMFILE names a system bitmap, of which there are none here.
/// IMAGE_ICON and IMAGE_CURSOR: the picture of the module's icon or cursor group (or, with
/// LR_LOADFROMFILE, of the .ico or .cur file) whose width is nearest to cx (0: SM_CXICON or
/// SM_CXCURSOR): the same width, else the smallest wider, else the widest. A cursor resource
/// without LR_LOADFROMFILE is what LoadCursor gives. LR_SHARED icons are loaded once per module and
/// name. A null module names the system icons (IDI_*). Null on failure, with the last error set (ERROR_FILE_NOT_FOUND,
/// ERROR_RESOURCE_NAME_NOT_FOUND and the other resource errors, ERROR_BAD_FORMAT for bad data,
/// ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY).
HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int cx, int cy, UINT flags);
HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags);

// ---- Icons ---------------------------------------------------------------------------------------

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;   // 1 bit: 1 where the picture is transparent
    HBITMAP hbmColor;  // null for a monochrome icon, whose mask holds the AND rows over the XOR rows
};
using PICONINFO = ICONINFO*;

#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_HAND MAKEINTRESOURCE(32513)
#define IDI_ERROR IDI_HAND
#define IDI_QUESTION MAKEINTRESOURCE(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCE(32515)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ASTERISK MAKEINTRESOURCE(32516)
#define IDI_INFORMATION IDI_ASTERISK
#define IDI_WINLOGO MAKEINTRESOURCE(32517)
#define IDI_SHIELD MAKEINTRESOURCE(32518)

#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
#define DI_COMPAT 0x0004
#define DI_DEFAULTSIZE 0x0008

#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define ICON_SMALL 0
#define ICON_BIG 1
#define ICON_SMALL2 2

/// The module's icon group at SM_CXICON, loaded once per module and name (DestroyIcon leaves it);
/// a null module names the system icons (IDI_*). Null with ERROR_RESOURCE_NAME_NOT_FOUND.
HICON LoadIconA(HINSTANCE module, LPCSTR name);
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
/// An icon or cursor from copies of the two bitmaps (the mask alone for a monochrome one).
HICON CreateIconIndirect(PICONINFO info);
/// Hot spot (an icon's centre) and new copies of the mask and colour bitmaps, which the caller
/// deletes. FALSE for a handle that is no icon or picture cursor.
BOOL GetIconInfo(HICON icon, PICONINFO info);
/// Draws the picture stretched to cx x cy (0: its own size, or SM_CXICON with DI_DEFAULTSIZE):
/// with DI_NORMAL the mask ANDs the destination and the colour XORs it; DI_MASK or DI_IMAGE alone
/// copies that bitmap. step and the flicker-free brush are not used.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker_free, UINT flags);
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
/// TRUE for an icon (shared ones stay); FALSE for an unknown handle.
BOOL DestroyIcon(HICON icon);

// ---- Bitmaps -------------------------------------------------------------------------------------
/// LoadImage(module, name, IMAGE_BITMAP, 0, 0, 0).
HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name);
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);

// ---- Menus ---------------------------------------------------------------------------------------

#define MF_INSERT 0x00000000u
#define MF_CHANGE 0x00000080u
#define MF_APPEND 0x00000100u
#define MF_DELETE 0x00000200u
#define MF_REMOVE 0x00001000u
#define MF_BYCOMMAND 0x00000000u
#define MF_BYPOSITION 0x00000400u
#define MF_SEPARATOR 0x00000800u
#define MF_ENABLED 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_UNCHECKED 0x00000000u
#define MF_CHECKED 0x00000008u
#define MF_USECHECKBITMAPS 0x00000200u
#define MF_STRING 0x00000000u
#define MF_BITMAP 0x00000004u
#define MF_OWNERDRAW 0x00000100u
#define MF_POPUP 0x00000010u
#define MF_MENUBARBREAK 0x00000020u
#define MF_MENUBREAK 0x00000040u
#define MF_UNHILITE 0x00000000u
#define MF_HILITE 0x00000080u
#define MF_DEFAULT 0x00001000u
#define MF_RIGHTJUSTIFY 0x00004000u
#define MF_END 0x00000080u  // last item of a level in a menu template

#define MFT_STRING MF_STRING
#define MFT_BITMAP MF_BITMAP
#define MFT_MENUBARBREAK MF_MENUBARBREAK
#define MFT_MENUBREAK MF_MENUBREAK
#define MFT_OWNERDRAW MF_OWNERDRAW
#define MFT_RADIOCHECK 0x00000200u
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTORDER 0x00002000u
#define MFT_RIGHTJUSTIFY MF_RIGHTJUSTIFY
#define MFS_GRAYED 0x00000003u
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_HILITE MF_HILITE
#define MFS_ENABLED MF_ENABLED
#define MFS_UNCHECKED MF_UNCHECKED
#define MFS_UNHILITE MF_UNHILITE
#define MFS_DEFAULT MF_DEFAULT

#define MIIM_STATE 0x00000001u
#define MIIM_ID 0x00000002u
#define MIIM_SUBMENU 0x00000004u
#define MIIM_CHECKMARKS 0x00000008u
#define MIIM_TYPE 0x00000010u
#define MIIM_DATA 0x00000020u
#define MIIM_STRING 0x00000040u
#define MIIM_BITMAP 0x00000080u
#define MIIM_FTYPE 0x00000100u

#define TPM_LEFTBUTTON 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u
#define TPM_RECURSE 0x0001u

#define GMDI_USEDISABLED 0x0001u
#define GMDI_GOINTOPOPUPS 0x0002u

HMENU CreateMenu();
HMENU CreatePopupMenu();
/// Destroys the menu and its submenus.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
/// item is a command id, or the submenu handle with MF_POPUP; text is ignored for separators and
/// bitmaps.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text);
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
/// Accepts the record size without hbmpItem as well as the full one.
BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOA info);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info);
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOA info);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOW info);
BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOA info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info);
/// Removes an item; a submenu survives RemoveMenu and is destroyed by DeleteMenu.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
int GetMenuItemCount(HMENU menu);
/// -1 for a submenu item or an invalid position.
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
/// Searches submenus too when flags has MF_BYCOMMAND; returns the characters copied (or the text
/// length when buffer is null).
int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
/// Returns the previous check state (MF_CHECKED or MF_UNCHECKED), -1 when the item is missing.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
/// Returns the previous state (MF_GRAYED, MF_DISABLED bits), -1 when the item is missing.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position);
UINT GetMenuDefaultItem(HMENU menu, UINT by_position, UINT flags);
HMENU GetMenu(HWND hwnd);
BOOL SetMenu(HWND hwnd, HMENU menu);
BOOL DrawMenuBar(HWND hwnd);
/// The menu resource (RT_MENU) of a module, built as LoadMenuIndirect builds it; null when the
/// module has no such resource or it is malformed.
HMENU LoadMenuA(HINSTANCE module, LPCSTR name);
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);
/// Builds a menu from a menu template (standard or extended form); null when it is malformed.
HMENU LoadMenuIndirectA(const void* tmpl);
HMENU LoadMenuIndirectW(const void* tmpl);
/// Runs a menu loop headless: the choice comes from win32test::ScriptMenu (unscripted menus are
/// cancelled), messages of the thread pass the WH_MSGFILTER hooks with MSGF_MENU, and WM_CANCELMODE
/// ends the loop. With TPM_RETURNCMD returns the chosen id (0 when cancelled); otherwise posts
/// WM_COMMAND to the owner and returns TRUE for a choice.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* ignored);
BOOL EndMenu();

// ---- Clipboard -----------------------------------------------------------------------------------

#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_DIB 8
#define CF_UNICODETEXT 13
#define CF_DIBV5 17

/// One clipboard for the process; only one window (or thread, with a null window) opens it at a time.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
/// Frees what it holds; the window that opened it becomes the owner.
BOOL EmptyClipboard();
/// Takes ownership of data (a global memory block, or an HBITMAP for CF_BITMAP); the clipboard must
/// be open and emptied by the caller. Returns data, null on failure.
HANDLE SetClipboardData(UINT format, HANDLE data);
/// The clipboard's own handle (do not free it); the clipboard must be open.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();

// ---- System information --------------------------------------------------------------------------

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_DESKTOP COLOR_BACKGROUND
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_BTNHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
#define COLOR_MENUHILIGHT 29
#define COLOR_MENUBAR 30

/// The classic system colours (tests may change them); 0 for an unknown index.
DWORD GetSysColor(int index);
/// A shared solid brush of the colour (never deleted); null for an unknown index.
HBRUSH GetSysColorBrush(int index);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXMAXTRACK 59
#define SM_CYMAXTRACK 60
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_MOUSEWHEELPRESENT 75
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80

int GetSystemMetrics(int index);

#define SPI_GETNONCLIENTMETRICS 0x0029
#define SPI_GETWORKAREA 0x0030
#define SPI_GETWHEELSCROLLLINES 0x0068

/// SPI_GETNONCLIENTMETRICS (cbSize must be the record's size), SPI_GETWORKAREA (the screen),
/// SPI_GETWHEELSCROLLLINES; FALSE for anything else.
BOOL SystemParametersInfoA(UINT action, UINT uiparam, PVOID pvparam, UINT ini);
BOOL SystemParametersInfoW(UINT action, UINT uiparam, PVOID pvparam, UINT ini);

#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001u
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004u

/// Devices of the list tests set (empty by default); FALSE past its end or for a bad record size.
BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, DISPLAY_DEVICEA* out, DWORD flags);
BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* out, DWORD flags);

/// The common-controls library version (4.72 unless tests set another); what "Comctl32.dll"
/// answers to DllGetVersion (GetProcAddress finds it there). E_INVALIDARG-like failure (non-zero)
/// for a bad record.
long DllGetVersion(DLLVERSIONINFO* info);

// ---- Text helpers --------------------------------------------------------------------------------
// Case mapping covers ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic; it never depends on a
// locale. A "string" below 0x10000 is one character, mapped and returned as such.

LPSTR CharLowerA(LPSTR text);
LPWSTR CharLowerW(LPWSTR text);
LPSTR CharUpperA(LPSTR text);
LPWSTR CharUpperW(LPWSTR text);
/// Compares code points after case mapping; null sorts before any text.
int lstrcmpiA(LPCSTR a, LPCSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrlenA(LPCSTR text);
int lstrlenW(LPCWSTR text);
/// Copies at most size - 1 units and terminates; the A form never splits a UTF-8 sequence.
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int size);
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int size);

// ---- Generic names: the "ANSI" forms unless UNICODE is defined -----------------------------------
#ifdef UNICODE
#define WINUSER_AW(name) name##W
#else
#define WINUSER_AW(name) name##A
#endif
#define WNDCLASS WINUSER_AW(WNDCLASS)
#define WNDCLASSEX WINUSER_AW(WNDCLASSEX)
#define CREATESTRUCT WINUSER_AW(CREATESTRUCT)
#define MENUITEMINFO WINUSER_AW(MENUITEMINFO)
#define NONCLIENTMETRICS WINUSER_AW(NONCLIENTMETRICS)
#define DISPLAY_DEVICE WINUSER_AW(DISPLAY_DEVICE)
#define RegisterClass WINUSER_AW(RegisterClass)
#define RegisterClassEx WINUSER_AW(RegisterClassEx)
#define UnregisterClass WINUSER_AW(UnregisterClass)
#define GetClassName WINUSER_AW(GetClassName)
#define CreateWindowEx WINUSER_AW(CreateWindowEx)
#define CreateWindow(cls, title, style, x, y, w, h, parent, menu, module, param) \
    CreateWindowEx(0, cls, title, style, x, y, w, h, parent, menu, module, param)
#define DefWindowProc WINUSER_AW(DefWindowProc)
#define CallWindowProc WINUSER_AW(CallWindowProc)
#define GetWindowLong WINUSER_AW(GetWindowLong)
#define SetWindowLong WINUSER_AW(SetWindowLong)
#define GetWindowLongPtr WINUSER_AW(GetWindowLongPtr)
#define SetWindowLongPtr WINUSER_AW(SetWindowLongPtr)
#define SetWindowText WINUSER_AW(SetWindowText)
#define GetWindowText WINUSER_AW(GetWindowText)
#define GetWindowTextLength WINUSER_AW(GetWindowTextLength)
#define SendMessage WINUSER_AW(SendMessage)
#define SendMessageTimeout WINUSER_AW(SendMessageTimeout)
#define SendDlgItemMessage WINUSER_AW(SendDlgItemMessage)
#define PostMessage WINUSER_AW(PostMessage)
#define PostThreadMessage WINUSER_AW(PostThreadMessage)
#define GetMessage WINUSER_AW(GetMessage)
#define PeekMessage WINUSER_AW(PeekMessage)
#define DispatchMessage WINUSER_AW(DispatchMessage)
#define TranslateAccelerator WINUSER_AW(TranslateAccelerator)
#define RegisterWindowMessage WINUSER_AW(RegisterWindowMessage)
#define SetWindowsHookEx WINUSER_AW(SetWindowsHookEx)
#define CallMsgFilter WINUSER_AW(CallMsgFilter)
#define DrawText WINUSER_AW(DrawText)
#define LoadCursor WINUSER_AW(LoadCursor)
#define LoadImage WINUSER_AW(LoadImage)
#define LoadBitmap WINUSER_AW(LoadBitmap)
#define LoadIcon WINUSER_AW(LoadIcon)
#define AppendMenu WINUSER_AW(AppendMenu)
#define InsertMenu WINUSER_AW(InsertMenu)
#define ModifyMenu WINUSER_AW(ModifyMenu)
#define InsertMenuItem WINUSER_AW(InsertMenuItem)
#define GetMenuItemInfo WINUSER_AW(GetMenuItemInfo)
#define SetMenuItemInfo WINUSER_AW(SetMenuItemInfo)
#define GetMenuString WINUSER_AW(GetMenuString)
#define LoadMenu WINUSER_AW(LoadMenu)
#define LoadMenuIndirect WINUSER_AW(LoadMenuIndirect)
#define SystemParametersInfo WINUSER_AW(SystemParametersInfo)
#define EnumDisplayDevices WINUSER_AW(EnumDisplayDevices)
#define CharLower WINUSER_AW(CharLower)
#define CharUpper WINUSER_AW(CharUpper)
#define lstrcmpi WINUSER_AW(lstrcmpi)
#define lstrcmp WINUSER_AW(lstrcmp)
#define lstrlen WINUSER_AW(lstrlen)
#define lstrcpyn WINUSER_AW(lstrcpyn)
#define LOGFONT WINUSER_AW(LOGFONT)
#define TEXTMETRIC WINUSER_AW(TEXTMETRIC)
#define CreateFont WINUSER_AW(CreateFont)
#define CreateFontIndirect WINUSER_AW(CreateFontIndirect)
#define GetObject WINUSER_AW(GetObject)
#define TextOut WINUSER_AW(TextOut)
#define GetTextExtentPoint32 WINUSER_AW(GetTextExtentPoint32)
#define GetTextMetrics WINUSER_AW(GetTextMetrics)

}  // extern "C"
