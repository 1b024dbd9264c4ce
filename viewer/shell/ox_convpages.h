// The engine's conversion option pages a format's sheet can carry: geometry transform, materials,
// texture maps and animation. Each reads the format's options when it opens and writes them when
// the sheet applies.
#pragma once

#include "ox_dialogs.h"
#include "ox_propsheet.h"
#include "windows.h"

struct ox_FILETYPE_RECORD;

/// The key the conversion options of a type live under: its second identifier, or its identifier
/// when the second one is all zero. The export conversion reads under the same key.
[[nodiscard]] GUID OxConversionOptionKey(const ox_FILETYPE_RECORD& type);

/// The pages' dialog procedures; lParam of WM_INITDIALOG is the page record whose lParam is the
/// sheet (a TOxPropSheet).
INT_PTR OxTransformPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR OxMaterialsPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR OxTexturePageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR OxAnimationPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
