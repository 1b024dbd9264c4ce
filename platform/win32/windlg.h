// Dialog manager of the headless Windows stand-in: dialog templates, modal and modeless dialogs,
// the default dialog procedure, keyboard navigation and the item helpers. Include "windows.h",
// not this file.
//
// Dialog units: the dialog's font (the template's FONT, else the system font) gives the base
// units, its average character width and its height; x units are a quarter of the first, y units
// an eighth of the second. The stand-in's 8-point face gives 6 x 12 pixels.
#pragma once

#include "windef.h"
#include "wingdi.h"
#include "winuser.h"

extern "C" {

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Templates (resource type RT_DIALOG). Both forms are read field by field; the records below give
// the fixed heads, which are followed by texts and items that the dialog manager parses.
#pragma pack(push, 2)
struct DLGTEMPLATE {  // 18 bytes
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
};
struct DLGITEMTEMPLATE {  // 18 bytes
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
};
#pragma pack(pop)
static_assert(sizeof(DLGTEMPLATE) == 18 && sizeof(DLGITEMTEMPLATE) == 18);
using LPCDLGTEMPLATEA = const DLGTEMPLATE*;
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;

struct HELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
};
using LPHELPINFO = HELPINFO*;
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002

// Dialog styles.
#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// The dialog class, its extra bytes and their slots (64-bit layout).
#define WC_DIALOG MAKEINTATOM(0x8002)
#define DLGWINDOWEXTRA 30
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

// Messages.
#define WM_INITDIALOG 0x0110
#define WM_NEXTDLGCTL 0x0028
#define WM_GETDLGCODE 0x0087
#define WM_HELP 0x0053
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_COMPAREITEM 0x0039
#define WM_VKEYTOITEM 0x002E
#define WM_CHARTOITEM 0x002F
#define WM_QUERYDRAGICON 0x0037
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DM_REPOSITION (WM_USER + 2)
#define DC_HASDEFID 0x534B

// WM_GETDLGCODE answers.
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// Button messages and states the item helpers send.
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BN_CLICKED 0

/// Runs a modal dialog: the owner (the top-level window of parent) is disabled, the dialog made
/// from the template (a resource of the module, or given in memory), and messages are handled
/// until EndDialog; then the owner is enabled again and the dialog destroyed. Returns EndDialog's
/// result; -1 when the template is missing or malformed, or an item cannot be made (last error
/// ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_INVALID_DATA or ERROR_CANNOT_FIND_WND_CLASS). A WM_QUIT
/// ends the dialog with 0 and is posted again for the caller's loop. The A forms give the
/// procedure ANSI messages.
INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamA(HINSTANCE module, LPCDLGTEMPLATEA tmpl, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param);
/// Makes a modeless dialog and returns it (shown when the template has WS_VISIBLE); null on the
/// failures DialogBoxParam reports with -1.
HWND CreateDialogParamA(HINSTANCE module, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamA(HINSTANCE module, LPCDLGTEMPLATEA tmpl, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param);
/// Ends a dialog with a result: a modal dialog's loop returns it once the current message is done
/// (also when called from WM_INITDIALOG). FALSE for a window that is not a dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);
/// The dialog class's procedure: calls the dialog procedure (DWLP_DLGPROC) and, when it returns
/// FALSE, does the default handling (WM_CLOSE sends IDCANCEL, DM_ messages, WM_NEXTDLGCTL...).
LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam);
/// Handles keyboard navigation for a message meant for the dialog or one of its descendants (Tab,
/// arrows in a group, Enter, Escape, F1, Alt+mnemonic) and dispatches the others; FALSE for a
/// message of another window, which is left alone.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg);
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
/// Dialog units to pixels with the dialog's base units.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
/// Base units of the system font: width in the low word, height in the high word.
LONG GetDialogBaseUnits();
/// The next (or previous) enabled, visible WS_TABSTOP control, walking into child dialogs with
/// WS_EX_CONTROLPARENT and wrapping around; the first one for a null control.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
/// The next (or previous) enabled, visible control of the control's group (WS_GROUP starts one),
/// wrapping inside the group.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
/// The item's text as a decimal number (leading and trailing blanks allowed, a '-' when signed);
/// 0 and *translated FALSE when it is not a number or does not fit 32 bits.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
/// BM_SETCHECK / BM_GETCHECK to an item.
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
/// Checks `check` and clears every other item with an id in [first, last].
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

#define DialogBoxA(m, t, p, f) DialogBoxParamA(m, t, p, f, 0)
#define DialogBoxW(m, t, p, f) DialogBoxParamW(m, t, p, f, 0)
#define DialogBoxIndirectA(m, t, p, f) DialogBoxIndirectParamA(m, t, p, f, 0)
#define DialogBoxIndirectW(m, t, p, f) DialogBoxIndirectParamW(m, t, p, f, 0)
#define CreateDialogA(m, t, p, f) CreateDialogParamA(m, t, p, f, 0)
#define CreateDialogW(m, t, p, f) CreateDialogParamW(m, t, p, f, 0)
#define CreateDialogIndirectA(m, t, p, f) CreateDialogIndirectParamA(m, t, p, f, 0)
#define CreateDialogIndirectW(m, t, p, f) CreateDialogIndirectParamW(m, t, p, f, 0)
#define DialogBoxParam WINUSER_AW(DialogBoxParam)
#define DialogBoxIndirectParam WINUSER_AW(DialogBoxIndirectParam)
#define CreateDialogParam WINUSER_AW(CreateDialogParam)
#define CreateDialogIndirectParam WINUSER_AW(CreateDialogIndirectParam)
#define DialogBox WINUSER_AW(DialogBox)
#define DialogBoxIndirect WINUSER_AW(DialogBoxIndirect)
#define CreateDialog WINUSER_AW(CreateDialog)
#define CreateDialogIndirect WINUSER_AW(CreateDialogIndirect)
#define DefDlgProc WINUSER_AW(DefDlgProc)
#define IsDialogMessage WINUSER_AW(IsDialogMessage)
#define GetDlgItemText WINUSER_AW(GetDlgItemText)
#define SetDlgItemText WINUSER_AW(SetDlgItemText)

}  // extern "C"
