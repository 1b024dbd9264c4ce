// Windows, messages and atoms shared between the processes of one user. Include "windows.h", not
// this file.
//
// A window handle names its process. Calls on a window of another process of the same user reach
// that process through its channel, a Unix-domain socket in the private per-user folder
// (win32test::WindowChannelFolder); both ends check that the peer is the same user. Only integer
// messages cross: WM_NULL, WM_CLOSE, WM_USER to 0x7FFF, WM_APP to 0xBFFF and registered messages,
// with their 64-bit wParam and lParam; others fail with ERROR_ACCESS_DENIED. Calls on a window of
// another user fail with ERROR_ACCESS_DENIED.
//
// Registered message names and global atoms share one per-user table, a file of the private
// folder (mode 0600, locked while it is read and written): one number from 0xC000 to 0xFFFF per
// name, names compared without regard to case, at most 255 characters. Atoms outlive the process
// that added them.
#pragma once

#include "windef.h"
#include "winuser.h"

#define ERROR_TIMEOUT 1460L

extern "C" {

/// Calls fn for every top-level window: this process's first (z-order), then each other process's
/// of the same user; stops when fn returns FALSE.
BOOL EnumWindows(WNDENUMPROC fn, LPARAM param);
/// The first top-level window whose class (without regard to case) and title (exact) match;
/// a null class or title matches any. Searched like EnumWindows.
HWND FindWindowA(LPCSTR class_name, LPCSTR title);
HWND FindWindowW(LPCWSTR class_name, LPCWSTR title);
BOOL IsIconic(HWND hwnd);
/// Brings a top-level window to the top of the z-order; TRUE when it exists.
BOOL BringWindowToTop(HWND hwnd);

/// Adds a reference to the name's atom, adding the name when it is new; 0 for an empty or
/// over-long name or a full table.
ATOM GlobalAddAtomA(LPCSTR name);
ATOM GlobalAddAtomW(LPCWSTR name);
/// The atom of a name in the table, else 0.
ATOM GlobalFindAtomA(LPCSTR name);
ATOM GlobalFindAtomW(LPCWSTR name);
/// Drops one reference; the name goes at 0 references. Returns 0 on success, else the atom.
ATOM GlobalDeleteAtom(ATOM atom);
/// Copies the atom's name (cut at `size` - 1 units, terminated); the units copied, 0 when unknown.
UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size);
UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size);

}  // extern "C"

#define FindWindow WINUSER_AW(FindWindow)
#define GlobalAddAtom WINUSER_AW(GlobalAddAtom)
#define GlobalFindAtom WINUSER_AW(GlobalFindAtom)
#define GlobalGetAtomName WINUSER_AW(GlobalGetAtomName)
