// Shell services of the headless Windows stand-in: the folder browser, item lists and the shell
// allocator, and opening documents and addresses. Include "windows.h", not this file.
// GetModuleHandle("shell32.dll") names the stand-in, so GetProcAddress finds these by name.
#pragma once

#include "windef.h"
#include "winuser.h"

using HRESULT = LONG;
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#ifndef GUID_DEFINED
#define GUID_DEFINED
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
#endif
using IID = GUID;
using REFIID = const IID&;

/// The shell's task allocator, as COM callers see it: the methods in the usual order, called
/// through the object's table.
struct IMalloc {
    virtual HRESULT QueryInterface(REFIID riid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void* Alloc(size_t size) = 0;
    virtual void* Realloc(void* p, size_t size) = 0;
    virtual void Free(void* p) = 0;
    virtual size_t GetSize(void* p) = 0;
    virtual int DidAlloc(void* p) = 0;
    virtual void HeapMinimize() = 0;

protected:
    ~IMalloc() = default;
};
using LPMALLOC = IMalloc*;

// Item lists: items of cb bytes (cb counting itself), ended by an item with cb 0. The stand-in's
// folder items carry the folder's path as UTF-8.
#pragma pack(push, 1)
struct SHITEMID {
    WORD cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
#pragma pack(pop)
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

extern "C" {

using BFFCALLBACK = int (*)(HWND hwnd, UINT msg, LPARAM lparam, LPARAM data);

struct BROWSEINFOA {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPSTR pszDisplayName;  // MAX_PATH units, receives the chosen folder's name
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
struct BROWSEINFOW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName;
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFOA = BROWSEINFOA*;
using LPBROWSEINFOW = BROWSEINFOW*;
static_assert(sizeof(BROWSEINFOW) == 64 && sizeof(BROWSEINFOA) == 64);

#define BIF_RETURNONLYFSDIRS 0x0001
#define BIF_DONTGOBELOWDOMAIN 0x0002
#define BIF_STATUSTEXT 0x0004
#define BIF_RETURNFSANCESTORS 0x0008
#define BIF_EDITBOX 0x0010
#define BIF_VALIDATE 0x0020
#define BIF_NEWDIALOGSTYLE 0x0040

// Callback messages and the messages the callback sends to the browser.
#define BFFM_INITIALIZED 1
#define BFFM_SELCHANGED 2
#define BFFM_VALIDATEFAILEDA 3
#define BFFM_VALIDATEFAILEDW 4
#define BFFM_SETSTATUSTEXTA (WM_USER + 100)
#define BFFM_ENABLEOK (WM_USER + 101)
#define BFFM_SETSELECTIONA (WM_USER + 102)
#define BFFM_SETSELECTIONW (WM_USER + 103)
#define BFFM_SETSTATUSTEXTW (WM_USER + 104)

/// Runs the folder browser: the callback gets BFFM_INITIALIZED and may select a start folder
/// (BFFM_SETSELECTION, wParam TRUE with a path, FALSE with an item list). Returns the chosen
/// folder's item list (free it with CoTaskMemFree or the shell allocator), with its name in
/// pszDisplayName (bounded to MAX_PATH); null when cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA info);
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info);
/// The path of a folder item list into a buffer of MAX_PATH units. FALSE, with "" written, for a
/// list that is not a folder or a path that does not fit: a path is never cut.
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
/// The shell allocator (one object for the process; Release is balanced by AddRef).
HRESULT SHGetMalloc(LPMALLOC* out);
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* p);

#define SHCNE_RENAMEITEM 0x00000001L
#define SHCNE_CREATE 0x00000002L
#define SHCNE_DELETE 0x00000004L
#define SHCNE_MKDIR 0x00000008L
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNE_ASSOCCHANGED 0x08000000L
#define SHCNF_IDLIST 0x0000
#define SHCNF_PATHA 0x0001
#define SHCNF_PATHW 0x0005
#define SHCNF_FLUSH 0x1000
/// Notes a change for the shell; the stand-in only logs it (win32test::ShellLog).
void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2);

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

/// Opens a document or address with the user's opener: verb null or "open", no parameters; an
/// http, https, mailto or file address, or an existing file. The opener gets the target as its one
/// argument (no shell reads it). Returns a value above 32 on success, SE_ERR_FNF (2) for a missing
/// file, SE_ERR_NOASSOC (31) for other verbs, parameters or schemes, or when the opener cannot run.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR folder, int show);
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder, int show);

}  // extern "C"

#define BROWSEINFO WINUSER_AW(BROWSEINFO)
#define SHBrowseForFolder WINUSER_AW(SHBrowseForFolder)
#define SHGetPathFromIDList WINUSER_AW(SHGetPathFromIDList)
#define ShellExecute WINUSER_AW(ShellExecute)
#define BFFM_SETSELECTION WINUSER_AW(BFFM_SETSELECTION)
