// What the format plug-ins' option pages have in common: check boxes bound to the plug-in's options,
// the answers a page gives its sheet, what every page does with cancel and help, and the record
// that adds a page to the engine's sheet.
#pragma once

#include <cstddef>

#include "commctrl.h"
#include "ox_api.h"

/// A check box and the option it shows, with the value it shows while the option is missing.
struct PageCheckOption {
    int control;
    const char* option;
    int def;
};

bool PageChecked(HWND page, int id);
void PageCheck(HWND page, int id, bool on);
void PageEnable(HWND page, int id, bool on);

/// Each box checked when its option under key is nonzero (its default without an engine).
void PageLoadChecks(OX_API* api, HWND page, const GUID& key, const PageCheckOption* checks, size_t count);
/// Each option under key set to 1 or 0 from its box.
void PageStoreChecks(OX_API* api, HWND page, const GUID& key, const PageCheckOption* checks, size_t count);

/// The answer to a notification, in the page's message result; TRUE.
INT_PTR PageAnswer(HWND page, LONG_PTR result);
/// Whether a WM_NOTIFY's header carries the code.
bool PageIsNotice(LPARAM lparam, int code);

/// What every page does with cancel and help (F1, a Help button of the page, or the sheet's own Help
/// button, which the sheet passes on as a notice): the help page named opened through the engine;
/// true when handled.
bool PageCommonMessage(OX_API* api, HWND page, UINT message, WPARAM wparam, LPARAM lparam, const char* help);

/// A titled page with help, of the dialog template in module.
PROPSHEETPAGEW PageRecord(HINSTANCE module, int dialog, const char16_t* title, DLGPROC procedure);
