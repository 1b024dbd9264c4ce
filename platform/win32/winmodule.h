// Modules over the dynamic loader and the resources they carry. Included from windows.h.
#pragma once

#include "windows.h"
#include "winkernel.h"

extern "C" {

// ---------------------------------------------------------------------------------------------
// Modules
//
// A module handle is the address at which the dynamic loader mapped the library (or the main
// program), as on Windows, so a handle can be passed between libraries.
// A library finds its own handle with GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, (LPCSTR)&some_function_of_its_own, &handle).
// ---------------------------------------------------------------------------------------------
// Declared as void (*)() rather than returning INT_PTR: that is the one function pointer type the
// compiler lets callers cast to their own function types without a warning.
using FARPROC = void (*)();

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/// Loads a library and returns its handle, counting one more reference; null on failure (last
/// error ERROR_MOD_NOT_FOUND, the loader's message goes to the debugger output). The name is an
/// absolute path ('\\' reads as '/', a leading drive letter "C:" is dropped) or a plain file
/// name: a library already loaded, else a file of that name in the main program's folder. Nothing
/// else is searched: not the current folder, not a library path. With LOAD_LIBRARY_AS_DATAFILE a library that is loaded already is returned
/// as it is (one more reference); any other is not mapped: the handle gives its resources and
/// file name only, none of its code runs, and FreeLibrary closes it.
/// A name "/proc/self/fd/N" loads the regular file open on descriptor N (which stays the caller's):
/// the library a caller checked on its descriptor is the one loaded, whatever its path names by
/// then. Its module file name (GetModuleFileName) is the path the descriptor had when it loaded.
HMODULE LoadLibraryA(LPCSTR name);
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags);
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE reserved, DWORD flags);
/// Drops one reference taken by LoadLibrary; the library is unmapped with its last reference.
/// TRUE on success, FALSE for a handle that names no loaded module.
BOOL FreeLibrary(HMODULE module);
/// Handle of a module that is already loaded, without counting a reference: null names the main
/// program; a name with '/' (or '\\') is a full path; a plain file name matches the file name of a
/// loaded library (exactly, else without regard to case). The system libraries this stand-in plays
/// ("user32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll", any case) name the stand-in
/// itself, for LoadLibrary too. Null when nothing matches.
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE GetModuleHandleW(LPCWSTR name);
/// As GetModuleHandle; with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the name is an address inside
/// the module. Counts a reference unless UNCHANGED_REFCOUNT; PIN keeps the module loaded for good.
/// TRUE and *module set on success; FALSE and *module null otherwise.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
/// Address of a function or variable that the module itself exports (not one of a library it
/// depends on); null with ERROR_PROC_NOT_FOUND when there is none. Ordinals are not supported.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
/// Absolute path of the module's file (null: the main program) into buffer[0, size), terminated.
/// Returns the length copied without the terminator; when the path does not fit it is cut at a
/// character boundary, the result is size and the last error ERROR_INSUFFICIENT_BUFFER. 0 with
/// ERROR_MOD_NOT_FOUND for an unknown handle.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// ---------------------------------------------------------------------------------------------
// Resources
//
// A module carries its resources in one table that it exports (win32_resources.h describes the
// table and the resource compiler that writes it). Names and types are either integer ids
// (MAKEINTRESOURCE, at most 0xFFFF) or texts compared without regard to case; a text "#123"
// stands for the id 123. A null module means the main program.
// ---------------------------------------------------------------------------------------------
struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;

#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

// An integer resource id that reads as a name of either width, so that MAKEINTRESOURCE and the
// RT_* types can be given to the A and the W calls alike.
struct IntResourceId {
    WORD id;
    operator LPSTR() const { return MAKEINTRESOURCEA(id); }
    operator LPWSTR() const { return MAKEINTRESOURCEW(id); }
};
#define MAKEINTRESOURCE(i) (IntResourceId{static_cast<WORD>(i)})

// Standard resource types.
#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)

/// The resource of that name and type in the module; null with ERROR_RESOURCE_TYPE_NOT_FOUND or
/// ERROR_RESOURCE_NAME_NOT_FOUND (ERROR_RESOURCE_DATA_NOT_FOUND when the module carries none).
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
/// The resource's data; it is read-only and lives as long as the module stays loaded.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
/// Size of the resource's data in bytes; 0 for null.
DWORD SizeofResource(HMODULE module, HRSRC resource);
/// Nothing to free: resources live in the module. Returns FALSE, as the system does.
BOOL FreeResource(HGLOBAL loaded);

using ENUMRESTYPEPROCA = BOOL (*)(HMODULE module, LPSTR type, LONG_PTR param);
using ENUMRESTYPEPROCW = BOOL (*)(HMODULE module, LPWSTR type, LONG_PTR param);
using ENUMRESNAMEPROCA = BOOL (*)(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);
using ENUMRESNAMEPROCW = BOOL (*)(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param);
/// Calls fn for each resource type of the module, then (EnumResourceNames) for each name of one
/// type, in the system's order: names first, compared without regard to case, then ids ascending.
/// Ids come as MAKEINTRESOURCE values, names as texts valid during the call. Stops when fn returns
/// FALSE. FALSE when the module carries no resources (or none of the type).
BOOL EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA fn, LONG_PTR param);
BOOL EnumResourceTypesW(HMODULE module, ENUMRESTYPEPROCW fn, LONG_PTR param);
BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA fn, LONG_PTR param);
BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW fn, LONG_PTR param);

/// String id from the module's string table into buffer[0, size), terminated and cut at a
/// character boundary when it does not fit. Returns the length copied without the terminator, 0
/// when the string does not exist. LoadStringW with size 0 stores into *(LPCWSTR*)buffer a pointer
/// to the string inside the resource (not terminated) and returns its length.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);

// ---------------------------------------------------------------------------------------------
// Generic names: the "ANSI" forms unless UNICODE is defined.
// ---------------------------------------------------------------------------------------------
#ifdef UNICODE
#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
#define GetModuleHandle GetModuleHandleW
#define GetModuleHandleEx GetModuleHandleExW
#define GetModuleFileName GetModuleFileNameW
#define FindResource FindResourceW
#define LoadString LoadStringW
#define EnumResourceTypes EnumResourceTypesW
#define EnumResourceNames EnumResourceNamesW
#else
#define LoadLibrary LoadLibraryA
#define LoadLibraryEx LoadLibraryExA
#define GetModuleHandle GetModuleHandleA
#define GetModuleHandleEx GetModuleHandleExA
#define GetModuleFileName GetModuleFileNameA
#define FindResource FindResourceA
#define LoadString LoadStringA
#define EnumResourceTypes EnumResourceTypesA
#define EnumResourceNames EnumResourceNamesA
#endif

}  // extern "C"
