// Common dialogs of the headless Windows stand-in: the open and save file dialogs and the colour
// picker. Include "windows.h", not this file.
//
// Each dialog is a modal dialog of the dialog manager. Nothing is shown: tests drive it with the
// steps of win32test::ScriptDialogs and the helpers ChooseFilePath, RejectFileName and
// ChooseColorValue (win32_ui_testing.h); a dialog with no step left is cancelled.
#pragma once

#include <cstddef>

#include "windef.h"
#include "winuser.h"

extern "C" {

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
    DWORD lStructSize;  // sizeof(OPENFILENAMEA), or OPENFILENAME_SIZE_VERSION_400A
    HWND hwndOwner;
    HINSTANCE hInstance;  // the module holding lpTemplateName
    LPCSTR lpstrFilter;   // description, mask list, ..., then an empty text
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // from 1; 0 for the custom filter
    LPSTR lpstrFile;     // in: initial name; out: the chosen path
    DWORD nMaxFile;      // units of lpstrFile, terminator included
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;     // out: index of the file name in lpstrFile
    WORD nFileExtension;  // out: index after the '.', or of the terminator without extension
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};

using LPOPENFILENAMEA = OPENFILENAMEA*;
using LPOPENFILENAMEW = OPENFILENAMEW*;

// The record as it stood before the three last fields; callers that fill this size are accepted.
#define OPENFILENAME_SIZE_VERSION_400A offsetof(OPENFILENAMEA, pvReserved)
#define OPENFILENAME_SIZE_VERSION_400W offsetof(OPENFILENAMEW, pvReserved)
static_assert(sizeof(OPENFILENAMEA) == 152 && sizeof(OPENFILENAMEW) == 152);
static_assert(offsetof(OPENFILENAMEW, Flags) == 96 && offsetof(OPENFILENAMEW, lpstrDefExt) == 104);
static_assert(OPENFILENAME_SIZE_VERSION_400W == 136);

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_ENABLEHOOK 0x00000020
#define OFN_ENABLETEMPLATE 0x00000040
#define OFN_ENABLETEMPLATEHANDLE 0x00000080
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_SHAREAWARE 0x00004000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_NOTESTFILECREATE 0x00010000
#define OFN_NONETWORKBUTTON 0x00020000
#define OFN_NOLONGNAMES 0x00040000
#define OFN_EXPLORER 0x00080000
#define OFN_NODEREFERENCELINKS 0x00100000
#define OFN_LONGNAMES 0x00200000
#define OFN_ENABLEINCLUDENOTIFY 0x00400000
#define OFN_ENABLESIZING 0x00800000

// CommDlgExtendedError values.
#define CDERR_DIALOGFAILURE 0xFFFF
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define CDERR_NOTEMPLATE 0x0003
#define CDERR_NOHINSTANCE 0x0004
#define CDERR_LOADSTRFAILURE 0x0005
#define CDERR_FINDRESFAILURE 0x0006
#define CDERR_LOADRESFAILURE 0x0007
#define CDERR_LOCKRESFAILURE 0x0008
#define CDERR_MEMALLOCFAILURE 0x0009
#define CDERR_MEMLOCKFAILURE 0x000A
#define CDERR_NOHOOK 0x000B
#define CDERR_REGISTERMSGFAIL 0x000C
#define FNERR_SUBCLASSFAILURE 0x3001
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003
#define CCERR_CHOOSECOLORCODES 0x5000

/// Runs the open or save dialog. TRUE with the chosen path in lpstrFile (and nFileOffset,
/// nFileExtension, lpstrFileTitle and OFN_READONLY filled); FALSE when the dialog was cancelled
/// (CommDlgExtendedError 0, lpstrFile unchanged) or failed (CommDlgExtendedError says why: a bad
/// record, a missing template, a rejected name, a path longer than lpstrFile; for the last the
/// first unit of lpstrFile receives the size needed).
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);
/// Why the calling thread's last common dialog failed; 0 after a success or a cancel.
DWORD CommDlgExtendedError();

struct CHOOSECOLORA {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;      // in with CC_RGBINIT; out: the chosen colour
    COLORREF* lpCustColors;  // 16 colours, required
    DWORD Flags;
    LPARAM lCustData;
    LPCCHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
};
struct CHOOSECOLORW {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;
    COLORREF* lpCustColors;
    DWORD Flags;
    LPARAM lCustData;
    LPCCHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
};
using LPCHOOSECOLORA = CHOOSECOLORA*;
using LPCHOOSECOLORW = CHOOSECOLORW*;
static_assert(sizeof(CHOOSECOLORA) == 72 && sizeof(CHOOSECOLORW) == 72);
static_assert(offsetof(CHOOSECOLORW, lpCustColors) == 32 && offsetof(CHOOSECOLORW, lpfnHook) == 56);

#define CC_RGBINIT 0x00000001
#define CC_FULLOPEN 0x00000002
#define CC_PREVENTFULLOPEN 0x00000004
#define CC_SHOWHELP 0x00000008
#define CC_ENABLEHOOK 0x00000010
#define CC_ENABLETEMPLATE 0x00000020
#define CC_ENABLETEMPLATEHANDLE 0x00000040
#define CC_SOLIDCOLOR 0x00000080
#define CC_ANYCOLOR 0x00000100

/// Runs the colour picker: the hook (CC_ENABLEHOOK) sees the dialog's messages first, WM_INITDIALOG
/// with the record as lParam. TRUE with rgbResult (and the custom colours) set by the choice;
/// FALSE on cancel (error 0) or for a bad record (CDERR_STRUCTSIZE, CDERR_INITIALIZATION without
/// custom colours, CDERR_NOHOOK).
BOOL ChooseColorA(LPCHOOSECOLORA cc);
BOOL ChooseColorW(LPCHOOSECOLORW cc);

}  // extern "C"

#define OPENFILENAME WINUSER_AW(OPENFILENAME)
#define CHOOSECOLOR WINUSER_AW(CHOOSECOLOR)
#define GetOpenFileName WINUSER_AW(GetOpenFileName)
#define GetSaveFileName WINUSER_AW(GetSaveFileName)
#define ChooseColor WINUSER_AW(ChooseColor)
