// Headless stand-in for the Windows services the system calls that have no POSIX equivalent.
// Declares the usual Win32 names, types and values; nothing here is shown on a screen.
// 16-bit text is UTF-16 in char16_t; the "ANSI" code page is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using ULONG = uint32_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using CHAR = char;
using WCHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260

// Message-box styles and answers.
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Every function has C linkage, as the system's own libraries export it, so GetProcAddress finds
// it by its plain name.
extern "C" {

/// Shows nothing: records owner, caption, text and style (see win32_testing.h), prints the box to
/// stderr and answers the next scripted answer, else the box's default button.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);

/// Debugger output: goes to the capture sink while a test captures it, else to stderr.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

}  // extern "C"

// ---- Kernel services: error codes, last error, tick count, temporary folder, version ----
#include "winkernel.h"
// ---- Registry ----
#include "winreg.h"
// ---- Modules and resources ----
#include "winmodule.h"
// User interface, graphics and global memory.
#include "windef.h"
#include "wingdi.h"
#include "winuser.h"
#include "winmem.h"
// Dialogs.
#include "windlg.h"
// Standard controls.
#include "winctrl.h"
// Common dialogs, the shell, and windows, messages and atoms shared between processes.
#include "commdlg.h"
#include "winshell.h"
#include "winshare.h"
