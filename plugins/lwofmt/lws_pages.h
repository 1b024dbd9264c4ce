// The scene import's user interface: the open dialog that asks where a missing object is (with a
// "Skip All" button), and the "Folders" import page that keeps the content folders the object
// search walks.
#pragma once

#include "windows.h"

class ox_PROPSHEET;

/// Asks for a missing object with the open dialog: path (in: the starting path, out: the chosen
/// file; pathUnits units), filter "EXT|description|pattern|". 1 when a file was chosen; 0 when
/// cancelled, with the path emptied. "Skip All" cancels and clears the skip-all flag.
int LwsOpenObjectDialog(HWND owner, char16_t* path, int pathUnits, const char16_t* filter);
/// The open dialog's hook: translates its extra part, and "Skip All".
UINT_PTR ChooseFolderHook(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

/// Adds the "Folders" page and the object import page, runs the sheet; its result (0 for a null
/// sheet).
int LwsImportPages(ox_PROPSHEET* sheet);
INT_PTR LwsImportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
