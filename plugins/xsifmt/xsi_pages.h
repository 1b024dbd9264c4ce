// The plug-in's option pages in the engine's property sheets: two export pages before the engine's
// texture-maps and transform pages, and one import page. Each page reads its options from the
// engine's option store when it opens and writes them when the sheet applies.
#pragma once

#include "windows.h"

class ox_PROPSHEET;

/// Adds the export pages, runs the sheet; the sheet's answer (0 for a null sheet).
int XsiExportPages(ox_PROPSHEET* sheet);
/// Adds the import page, runs the sheet; the sheet's answer (0 for a null sheet).
int XsiImportPages(ox_PROPSHEET* sheet);

INT_PTR XsiExportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR XsiAnimationDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR XsiImportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
