// Wrappers around the system calls that take or give text: the engine keeps text in UTF-16 and
// always takes the wide entry points here. Calls with a POSIX equivalent use it directly.
#pragma once

#include <cstddef>

#include "windows.h"

/// LoadLibraryExW.
HMODULE OxLoadLibraryEx(const char16_t* name, HANDLE reserved, DWORD flags);
/// The module's file name into n units (cut at a character boundary); returns its length.
DWORD OxGetModuleFileName(HMODULE module, char16_t* buffer, DWORD n);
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
