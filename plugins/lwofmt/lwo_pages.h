// The plug-in's option pages in the engine's property sheets: the object import page, the object
// export page and the scene export page. Each page reads its options from the engine's option
// store when it opens and writes them when the sheet applies; a cancelled sheet stores nothing.
#pragma once

#include "windows.h"

class ox_PROPSHEET;

/// Adds the object import page ("General" when run, else "Object import"); with run nonzero it
/// runs the sheet and answers its result, else 1. 0 for a null sheet.
int LwoImportPages(ox_PROPSHEET* sheet, int run);
/// Adds the object export page ("Objects" inside a scene sheet, else "General"). Alone it adds the
/// engine's texture-maps, transform and materials pages and runs the sheet (its result); inside a
/// scene sheet it adds only the materials page and answers 1. 0 for a null sheet.
int LwoExportPages(ox_PROPSHEET* sheet, int inScene);
/// Adds the scene export page, the object export pages and the engine's animation, texture-maps
/// and transform pages, runs the sheet; its result (0 for a null sheet).
int LwsExportPages(ox_PROPSHEET* sheet);

INT_PTR LwoImportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR LwoExportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR LwsExportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
