// Kernel services of the stand-in: error codes and the thread's last error, the tick count, the
// temporary folder and the system version. Included from windows.h.
#pragma once

#include "windows.h"

extern "C" {

// ---------------------------------------------------------------------------------------------
// Error codes and the last error
// ---------------------------------------------------------------------------------------------
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_KEY_DELETED 1018L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_NOT_ENOUGH_QUOTA 1816L

/// The calling thread's last error code, as set by the calls below that document it.
DWORD GetLastError();
void SetLastError(DWORD code);

// ---------------------------------------------------------------------------------------------
// Clock, temporary folder, system version
// ---------------------------------------------------------------------------------------------
/// Milliseconds of a monotonic clock, wrapping at 2^32 (win32_testing.h can freeze it).
DWORD GetTickCount();

/// The private per-user folder "${TMPDIR:-/tmp}/corvane-<uid>/" (TMPDIR only when it is an absolute
/// path), created with mode 0700 when missing and refused when it exists but is not a directory
/// owned by this user (a wrong mode on our own folder is set back to 0700). Returns the length
/// copied without the terminator; when the buffer is too small nothing is copied and the result is
/// the size needed, terminator included; 0 on failure (last error ERROR_ACCESS_DENIED or
/// ERROR_PATH_NOT_FOUND).
DWORD GetTempPathA(DWORD size, LPSTR buffer);
DWORD GetTempPathW(DWORD size, LPWSTR buffer);

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXA : OSVERSIONINFOA {
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
struct OSVERSIONINFOEXW : OSVERSIONINFOW {
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOW) == 276);
static_assert(sizeof(OSVERSIONINFOEXA) == 156 && sizeof(OSVERSIONINFOEXW) == 284);

/// Fills the record with the version of an NT-family system (5.1, build 2600, so that every
/// wide-or-ANSI choice takes the wide path; win32_testing.h can change it). The caller sets
/// dwOSVersionInfoSize to the size of the plain or the EX record; any other size gives FALSE with
/// ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExA(LPOSVERSIONINFOA info);
BOOL GetVersionExW(LPOSVERSIONINFOW info);

// ---------------------------------------------------------------------------------------------
// Generic names: the "ANSI" forms unless UNICODE is defined.
// ---------------------------------------------------------------------------------------------
#ifdef UNICODE
#define GetTempPath GetTempPathW
#define GetVersionEx GetVersionExW
#define OSVERSIONINFO OSVERSIONINFOW
#define OSVERSIONINFOEX OSVERSIONINFOEXW
#else
#define GetTempPath GetTempPathA
#define GetVersionEx GetVersionExA
#define OSVERSIONINFO OSVERSIONINFOA
#define OSVERSIONINFOEX OSVERSIONINFOEXA
#endif

}  // extern "C"
