/*
 * Binds check boxes to the engine's integer options under a GUID key and answers notifications
 * through DWLP_MSGRESULT. Help and cancel are handled the same way on every page, and PageRecord
 * fills the PROPSHEETPAGEW that adds a page to the sheet.
 */
#include "option_pages.h"

namespace {

constexpr DWORD kPageFlags = PSP_USETITLE | PSP_HASHELP;
// Command ids matched against the low word of WM_COMMAND's wparam: 2 is the standard IDCANCEL and
// 9 is IDHELP.
constexpr int kCancel = 2, kHelp = 9;

void ShowHelp(OX_API* api, const char* help) {
    if (api)
        api->ShowHelp(help, 0);
}

}  // namespace

bool PageChecked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

void PageCheck(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }

void PageEnable(HWND page, int id, bool on) {
    if (HWND control = GetDlgItem(page, id))
        EnableWindow(control, on ? TRUE : FALSE);
}

void PageLoadChecks(OX_API* api, HWND page, const GUID& key, const PageCheckOption* checks, size_t count) {
    for (size_t i = 0; i < count; ++i)
        PageCheck(page, checks[i].control, (api ? api->GetOptionInt(&key, checks[i].option, checks[i].def) : checks[i].def) != 0);
}

void PageStoreChecks(OX_API* api, HWND page, const GUID& key, const PageCheckOption* checks, size_t count) {
    // Without an engine nothing is stored, so the options keep their values.
    if (!api)
        return;
    for (size_t i = 0; i < count; ++i)
        api->SetOptionInt(&key, checks[i].option, PageChecked(page, checks[i].control) ? 1 : 0);
}

INT_PTR PageAnswer(HWND page, LONG_PTR result) {
    // For notifications a dialog procedure's return value does not reach the sheet. The answer
    // must be placed in DWLP_MSGRESULT, and TRUE says the message was handled.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
    return TRUE;
}

bool PageIsNotice(LPARAM lparam, int code) {
    const auto* header = reinterpret_cast<const NMHDR*>(lparam);
    return header && header->code == static_cast<UINT>(code);
}

bool PageCommonMessage(OX_API* api, HWND page, UINT message, WPARAM wparam, LPARAM lparam, const char* help) {
    if (message == WM_HELP || (message == WM_NOTIFY && PageIsNotice(lparam, PSN_HELP)) ||
        (message == WM_COMMAND && LOWORD(wparam) == kHelp)) {
        ShowHelp(api, help);
        return true;
    }
    if (message == WM_COMMAND && LOWORD(wparam) == kCancel) {
        EndDialog(page, 0);
        return true;
    }
    return false;
}

PROPSHEETPAGEW PageRecord(HINSTANCE module, int dialog, const char16_t* title, DLGPROC procedure) {
    PROPSHEETPAGEW record{};
    record.dwSize = sizeof record;
    record.dwFlags = kPageFlags;
    record.hInstance = module;
    record.pszTemplate = MAKEINTRESOURCEW(dialog);
    record.pszTitle = title;
    record.pfnDlgProc = procedure;
    return record;
}
