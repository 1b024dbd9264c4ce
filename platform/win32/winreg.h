// Registry of the stand-in. Included from windows.h.
//
// Keys and values live in one per-user file: the path in CORVANE_REGISTRY_FILE when that is set
// and not empty, else "${XDG_CONFIG_HOME:-$HOME/.config}/corvane/registry". Every change is saved
// at once (a temporary file beside it, then a rename) under a lock on "<file>.lock" (beside the
// file a link leads to), and a file that another process changed is read again before the next
// call, so two processes see each other's values. A change waits a few seconds at most for a lock
// another process holds, then fails with ERROR_REGISTRY_IO_FAILED and one line on standard error
// naming the lock. All calls may be made from any thread. A file that cannot be read whole (edited by hand
// into something else) is read as far as it goes but never overwritten: changes then fail with
// ERROR_REGISTRY_CORRUPT. tools/regedit lists, sets and deletes values from the command line.
//
// Key and value names compare without regard to case; 8-bit names are kept byte for byte and
// 16-bit names are stored as UTF-8. A key path is split at '\'; ".." and "." are plain names. A
// string value keeps the width it was written in and is converted when read in the other width
// (the "ANSI" code page is UTF-8). Every call returns ERROR_SUCCESS or a Win32 error code.
#pragma once

#include "windows.h"
#include "winkernel.h"

extern "C" {

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using CONST_BYTE = const BYTE;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Predefined roots. A root given as the 32-bit value (0x80000001) without sign extension is
// accepted as well, so a root read from a 32-bit record field can be passed on as it is.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003))))

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

// Access rights. A handle keeps the rights it was opened with; a call that needs a right the
// handle lacks fails with ERROR_ACCESS_DENIED, as on the system.
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define MAXIMUM_ALLOWED 0x02000000u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_EXECUTE KEY_READ
#define KEY_WRITE 0x00020006u
#define KEY_ALL_ACCESS 0x000F003Fu

// Key options and dispositions.
#define REG_OPTION_RESERVED 0x0000u
#define REG_OPTION_NON_VOLATILE 0x0000u
#define REG_OPTION_VOLATILE 0x0001u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

/// Opens or creates root\sub_key, creating every missing key on the way; *result gets a new handle
/// with the access asked for. The sub-key must not be null nor start with '\'; "" opens root
/// itself. *disposition (when given) says whether the key was created. Volatile keys are kept like
/// the others. On failure *result is null.
LSTATUS RegCreateKeyExA(HKEY root, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options,
                        REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCreateKeyExW(HKEY root, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options,
                        REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
/// Opens an existing key (null or "" opens root itself); ERROR_FILE_NOT_FOUND when it is missing.
/// On failure *result is null.
LSTATUS RegOpenKeyExA(HKEY root, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result);
/// Closes a handle; closing a predefined root does nothing. ERROR_INVALID_HANDLE for a handle that
/// is not open (closing twice is therefore harmless).
LSTATUS RegCloseKey(HKEY key);

/// Reads a value (null or "" is the key's default value). With data null, only *type and the size
/// in *size are filled. With data given, *size is the buffer's size in bytes: when the value fits it
/// is copied and *size becomes its size; when not, ERROR_MORE_DATA, *size the size needed, and the
/// buffer is left alone. ERROR_FILE_NOT_FOUND when the value is missing; ERROR_INVALID_PARAMETER for
/// data without size. A string read in the other width is converted first; the sizes are those of
/// the converted data. A value stored without terminator is returned without one.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
/// Creates or replaces a value with size bytes of data, stored as they are (for REG_SZ the caller
/// counts the terminator). ERROR_INVALID_PARAMETER for null data with a nonzero size.
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
/// Removes a value; ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
/// Removes key\sub_key with its values. Refused with ERROR_ACCESS_DENIED while the key has
/// sub-keys, and for a predefined root; ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
/// Removes key\sub_key with everything below it. With sub_key null, removes every value and sub-key
/// of key but keeps key itself.
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key);
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key);

/// Name of the sub-key at index (sub-keys in the order of their names, without regard to case).
/// size / *size counts characters with the terminator going in and without it coming out.
/// ERROR_NO_MORE_ITEMS past the last sub-key; ERROR_MORE_DATA when the name does not fit. Keys have
/// no class and no write time: a class buffer gets "" and the time is 0.
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size);
LSTATUS RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD size);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD size, LPDWORD reserved,
                      LPSTR key_class, LPDWORD class_size, PFILETIME write_time);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD size, LPDWORD reserved,
                      LPWSTR key_class, LPDWORD class_size, PFILETIME write_time);
/// Value at index (values in the order they were first written): its name as for RegEnumKeyEx
/// (ERROR_MORE_DATA and *name_size unchanged when it does not fit), then type and data as for
/// RegQueryValueEx.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size);

#ifdef UNICODE
#define RegCreateKeyEx RegCreateKeyExW
#define RegOpenKeyEx RegOpenKeyExW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteKey RegDeleteKeyW
#define RegDeleteTree RegDeleteTreeW
#define RegEnumKey RegEnumKeyW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW
#else
#define RegCreateKeyEx RegCreateKeyExA
#define RegOpenKeyEx RegOpenKeyExA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegDeleteValue RegDeleteValueA
#define RegDeleteKey RegDeleteKeyA
#define RegDeleteTree RegDeleteTreeA
#define RegEnumKey RegEnumKeyA
#define RegEnumKeyEx RegEnumKeyExA
#define RegEnumValue RegEnumValueA
#endif

}  // extern "C"
