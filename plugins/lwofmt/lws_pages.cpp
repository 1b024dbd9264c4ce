/*
 * Provides the "Folders" page of the scene import options and the open dialog that asks the user
 * to locate an object file. The Folders page keeps a list view of object folders that it reads
 * from the numbered options "Folders\0", "Folders\1"… when the page opens. It writes them back,
 * together with two check boxes, when the sheet applies. The open dialog parses a
 * separator-terminated filter string into a default extension and a filter list, then shows the
 * common open dialog with a template whose hook can cancel it. LwsImportPages puts the Folders
 * page first, adds the pages from LwoImportPages after it, and runs the sheet.
 */
#include "lws_pages.h"

#include <algorithm>
#include <string>
#include <vector>

#include "commctrl.h"
#include "commdlg.h"
#include "lwo_module.h"
#include "lwo_pages.h"
#include "lws_reader.h"
#include "ox_api.h"
#include "ox_propsheet.h"
#include "winshell.h"

namespace {

// ---- The open dialog for a missing object -------------------------------------------------------

constexpr int kSkipAll = 202;
constexpr DWORD kOpenFlags = 0x881864;  // sizing, explorer, file and path must exist, template, hook, no read-only
constexpr size_t kFileTitleUnits = 512;
// Upper bound on the default extension taken from the filter; longer leading text is cut to this
// many units.
constexpr size_t kDefaultExtensionUnits = 10;

// The folder part of a path: everything before its last separator ("" when it has none).
std::u16string FolderPart(const std::u16string& path) {
    const size_t cut = path.find_last_of(u"/\\");
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// ASCII-only case folding; characters outside A–Z compare unchanged.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
bool ContainsNoCase(const std::u16string& text, const std::u16string& part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char16_t a, char16_t b) { return Lower(a) == Lower(b); }) != text.end();
}

// ---- The "Folders" page -------------------------------------------------------------------------

constexpr int kFoldersTemplate = 43;
constexpr int kList = 303, kDown = 304, kAdd = 305, kDelete = 306, kEdit = 307, kUp = 308;
constexpr int kPrompt = 310, kJoin = 311;
constexpr int kFoldersTitleText = 29, kSelectFolderText = 26, kSureText = 27, kQuestionText = 28;
// Size of the buffer handed to the engine's folder chooser, so a start path is only passed when it
// fits with its terminator.
constexpr int kBrowseUnits = MAX_PATH;

// Returns the engine's translated string for id, or the fallback when there is no engine or it
// yields null or an empty string.
const char16_t* PluginText(int id, const char16_t* fallback) {
    OX_API* api = LwoApi();
    const char16_t* text = api ? api->GetPluginString(LwoPluginRecord(), id) : nullptr;
    return text && *text ? text : fallback;
}

HWND List(HWND page) { return GetDlgItem(page, kList); }
int RowCount(HWND page) { return ListView_GetItemCount(List(page)); }
int Selected(HWND page) { return ListView_GetNextItem(List(page), -1, LVNI_SELECTED); }

// A row's whole text, however long.
std::u16string RowText(HWND page, int row) {
    // LVM_GETITEMTEXTW returns the count copied, so a result that fills the buffer may be cut.
    // With 256 units, a 300-unit name returns 255, which fails the test, and the buffer doubles to
    // 512 before the next try.
    std::u16string text(256, u'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
        const auto got = static_cast<size_t>(SendMessageW(List(page), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                                          reinterpret_cast<LPARAM>(&item)));
        if (got + 1 < text.size()) {
            text.resize(got);
            return text;
        }
        text.assign(text.size() * 2, u'\0');
    }
}

void SetRowText(HWND page, int row, const std::u16string& text) {
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = const_cast<char16_t*>(text.c_str());
    SendMessageW(List(page), LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void Select(HWND page, int row) {
    // Row -1 applies the state change to every row, clearing any old selection and focus before
    // the new row is marked.
    ListView_SetItemState(List(page), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (row >= 0)
        ListView_SetItemState(List(page), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

int AppendRow(HWND page, const std::u16string& text) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = RowCount(page);
    item.pszText = const_cast<char16_t*>(text.c_str());
    return static_cast<int>(SendMessageW(List(page), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void UpdateButtons(HWND page) {
    const int row = Selected(page);
    const int count = RowCount(page);
    auto enable = [&](int id, bool on) {
        if (HWND control = GetDlgItem(page, id))
            EnableWindow(control, on ? TRUE : FALSE);
    };
    enable(kAdd, true);
    enable(kEdit, row >= 0);
    enable(kDelete, row >= 0);
    enable(kUp, row > 0);
    // Down needs a row after the selection: with 3 rows it is enabled for rows 0 and 1 only.
    enable(kDown, row >= 0 && row + 1 < count);
}

void Changed(HWND page) {
    UpdateButtons(page);
    // Tells the property sheet this page has unsaved edits, so the sheet can enable Apply.
    PropSheet_Changed(GetParent(page), page);
}

// A folder from the engine's chooser, or from the system's folder browser when the engine offers
// none; false when the user chose nothing.
bool AskFolder(HWND page, const char16_t* title, const std::u16string& start, std::u16string* out) {
    OX_API* api = LwoApi();
    // When the engine's chooser returns false, or there is no engine, the system folder browser is
    // shown instead.
    if (api && start.size() < static_cast<size_t>(kBrowseUnits)) {
        char16_t folder[kBrowseUnits] = {};
        // The array is zero-filled and start is shorter than it, so the copied path stays
        // terminated.
        start.copy(folder, start.size());
        if (api->BrowseForFolder(page, folder, title)) {
            *out = folder;
            return true;
        }
    }
    char16_t name[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = page;
    info.pszDisplayName = name;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    // The browser opens at the row's folder.
    info.lpfn = [](HWND browser, UINT message, LPARAM, LPARAM data) -> int {
        if (message == BFFM_INITIALIZED && data)
            SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
        return 0;
    };
    // The pointer stays valid because SHBrowseForFolderW is modal and start outlives the call.
    info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (!chosen)
        return false;
    char16_t path[MAX_PATH] = {};
    const BOOL ok = SHGetPathFromIDListW(chosen, path);
    // The item list returned by the browser is freed whether or not a path could be read from it.
    CoTaskMemFree(chosen);
    if (!ok)
        return false;
    *out = path;
    return true;
}

void FoldersLoad(HWND page) {
    HWND list = List(page);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    RECT client{};
    GetClientRect(list, &client);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<char16_t*>(u"Folder");
    // Gives the single column nearly the list's whole client width.
    column.cx = client.right - client.left - 4;
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    OX_API* api = LwoApi();
    if (!api)
        return;
    // Reading stops at the first index whose option is missing or empty, so the stored list must
    // be numbered without gaps.
    for (int i = 0;; ++i) {
        const std::string name = "Folders\\" + std::to_string(i);
        const int size = api->GetOptionSize(&kLwsTypeId, name.c_str());
        // The buffer gets one more unit than the reported size, and the byte count passed below
        // matches its real size.
        std::u16string folder(static_cast<size_t>(size > 0 ? size : 0) + 1, u'\0');
        if (!api->GetOptionString(&kLwsTypeId, name.c_str(), folder.data(),
                                  static_cast<int>(folder.size() * sizeof(char16_t))) ||
            !folder[0])
            break;
        AppendRow(page, folder.c_str());
    }
    CheckDlgButton(page, kPrompt, api->GetOptionInt(&kLwsTypeId, "prompt2", 1) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, kJoin, api->GetOptionInt(&kLwsTypeId, "joinmat", 1) ? BST_CHECKED : BST_UNCHECKED);
}

void FoldersStore(HWND page) {
    OX_API* api = LwoApi();
    if (!api)
        return;
    // Deleting the whole key first drops entries above the new row count; otherwise a shorter list
    // would reload with stale rows after it.
    api->DeleteOptionKey(&kLwsTypeId, "Folders");
    const int count = RowCount(page);
    for (int i = 0; i < count; ++i) {
        const std::string name = "Folders\\" + std::to_string(i);
        api->SetOptionString(&kLwsTypeId, name.c_str(), RowText(page, i).c_str());
    }
    api->SetOptionInt(&kLwsTypeId, "prompt2", IsDlgButtonChecked(page, kPrompt) == BST_CHECKED ? 1 : 0);
    api->SetOptionInt(&kLwsTypeId, "joinmat", IsDlgButtonChecked(page, kJoin) == BST_CHECKED ? 1 : 0);
}

void AddFolder(HWND page) {
    std::u16string folder;
    if (!AskFolder(page, PluginText(kSelectFolderText, u"Select object folder"), {}, &folder))
        return;
    Select(page, AppendRow(page, folder));
    Changed(page);
}

void EditFolder(HWND page) {
    const int row = Selected(page);
    std::u16string folder;
    // The browser starts at the selected row's folder, and the row keeps its text if the user
    // chooses nothing.
    if (row < 0 || !AskFolder(page, u"Choose Folder", RowText(page, row), &folder))
        return;
    SetRowText(page, row, folder);
    Changed(page);
}

void DeleteFolder(HWND page) {
    const int row = Selected(page);
    if (row < 0)
        return;
    // Only Yes deletes; No and Cancel both leave the list unchanged.
    if (MessageBoxW(page, PluginText(kSureText, u"Are you sure?"), PluginText(kQuestionText, u"Question"),
                    MB_YESNOCANCEL | MB_ICONEXCLAMATION) != IDYES)
        return;
    SendMessageW(List(page), LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    // Selects the row before the deleted one, or row 0. Deleting row 2 of 3 selects row 1,
    // deleting row 0 selects the new row 0, and an emptied list selects nothing.
    Select(page, RowCount(page) ? std::max(row - 1, 0) : -1);
    Changed(page);
}

void MoveFolder(HWND page, int step) {
    const int row = Selected(page);
    const int other = row + step;
    if (row < 0 || other < 0 || other >= RowCount(page))
        return;
    // Moving swaps the two rows' texts, not the items themselves, and the selection follows the
    // moved text.
    const std::u16string a = RowText(page, row), b = RowText(page, other);
    SetRowText(page, row, b);
    SetRowText(page, other, a);
    Select(page, other);
    Changed(page);
}

}  // namespace

// Hook for the dialog template. Returning TRUE on WM_INITDIALOG after translating its controls
// keeps default focus handling.
UINT_PTR ChooseFolderHook(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    (void)lparam;
    if (message == WM_INITDIALOG) {
        if (OX_API* api = LwoApi())
            api->TranslateDialog(LwoPluginRecord(), dialog);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wparam) == kSkipAll) {
        // After LwsSetSkipAll(0), a posted Cancel click closes the open dialog as if the user had
        // cancelled. The open dialog is the hook dialog's parent.
        LwsSetSkipAll(0);
        HWND open = GetParent(dialog);
        PostMessageW(open, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(open, IDCANCEL)));
        return TRUE;
    }
    return FALSE;
}

int LwsOpenObjectDialog(HWND owner, char16_t* path, int pathUnits, const char16_t* filter) {
    if (!path || pathUnits <= 0)
        return 0;
    // The caller's buffer is read up to its first terminator, or to pathUnits when none occurs.
    // Clearing path[0] means every failure path returns with an empty path.
    const std::u16string start(path, std::find(path, path + pathUnits, u'\0'));
    path[0] = 0;
    std::u16string list = filter ? filter : u"";
    if (list.empty())
        return 0;
    // "EXT|description|pattern|": the text before the first separator is the default extension,
    // the rest the filter list with every separator a terminator.
    const char16_t separator = list.back();
    // The last character of the filter names the separator. For "LWO|Objects|*.lwo|", first is 3,
    // extension becomes "LWO", and list becomes "Objects|*.lwo|". If no separator is found, npos
    // makes min keep up to 10 units and the list becomes empty.
    const size_t first = list.find(separator);
    const std::u16string extension = list.substr(0, std::min(first, kDefaultExtensionUnits));
    list = first == std::u16string::npos ? std::u16string() : list.substr(first + 1);
    std::vector<std::u16string> parts;
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find(separator, at);
        // parts collects description and pattern pairs, so patterns sit at the odd indices;
        // "Objects|*.lwo|" gives {"Objects", "*.lwo"}.
        parts.push_back(list.substr(at, end - at));
        at = end == std::u16string::npos ? list.size() : end + 1;
    }
    std::replace(list.begin(), list.end(), separator, u'\0');
    // The extra terminator ends the filter list with two nulls, as the open dialog requires.
    list.push_back(u'\0');

    const std::u16string folder = FolderPart(start);
    std::u16string name = start.substr(folder.empty() ? 0 : folder.size() + 1);
    // The pattern that names the typed file's extension, else the first.
    DWORD filterIndex = 1;
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos)
        for (size_t i = 1; i < parts.size(); i += 2)
            if (ContainsNoCase(parts[i], u"*." + name.substr(dot + 1))) {
                // Pattern index 1 maps to filter 1 and index 3 to filter 2. A typed "box.LWO"
                // matches "*.lwo" without regard to case and selects filter 1.
                filterIndex = static_cast<DWORD>(i / 2 + 1);
                break;
            }

    std::vector<char16_t> file(static_cast<size_t>(pathUnits), u'\0');
    std::vector<char16_t> title(kFileTitleUnits, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::fill(file.begin(), file.end(), u'\0');
        // The typed name is copied without its folder and cut to leave room for a terminator; the
        // folder goes in lpstrInitialDir.
        name.copy(file.data(), std::min(name.size(), file.size() - 1));
        OPENFILENAMEW open{};
        open.lStructSize = sizeof open;
        open.hwndOwner = owner;
        open.hInstance = LwoModule();
        open.lpstrFilter = list.c_str();
        open.nFilterIndex = filterIndex;
        open.lpstrFile = file.data();
        open.nMaxFile = static_cast<DWORD>(file.size());
        open.lpstrFileTitle = title.data();
        open.nMaxFileTitle = static_cast<DWORD>(title.size());
        open.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        open.lpstrDefExt = extension.c_str();
        open.lpfnHook = ChooseFolderHook;
        open.lpTemplateName = u"FILEOPENPROP";
        open.Flags = kOpenFlags;
        if (GetOpenFileNameW(&open)) {
            // file has exactly pathUnits units, so the copy fills the caller's buffer, and the
            // last unit is forced to a terminator.
            std::copy(file.begin(), file.end(), path);
            path[pathUnits - 1] = 0;
            return 1;
        }
        const DWORD error = CommDlgExtendedError();
        if (error == FNERR_BUFFERTOOSMALL) {
            // A file whose path does not fit is refused, never cut to a path that names another.
            MessageBoxW(owner, u"The path of the chosen file is too long.", nullptr, MB_OK | MB_ICONEXCLAMATION);
            break;
        }
        // Only an invalid initial name earns a second attempt, made with the name cleared; any
        // other failure, including cancel, ends the loop.
        if (attempt > 0 || error != FNERR_INVALIDFILENAME)
            break;
        name.clear();
    }
    path[0] = 0;
    return 0;
}

INT_PTR LwsImportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        if (OX_API* api = LwoApi())
            api->TranslateDialog(LwoPluginRecord(), page);
        FoldersLoad(page);
        UpdateButtons(page);
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        if (!header)
            break;
        if (header->code == static_cast<UINT>(PSN_APPLY)) {
            FoldersStore(page);
            // PSNRET_NOERROR lets the sheet close or apply after the options are written.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
            return TRUE;
        }
        if (header->code == static_cast<UINT>(PSN_HELP)) {
            if (OX_API* api = LwoApi())
                api->ShowHelp("imp_lws.htm", 0);
            return TRUE;
        }
        // Double-clicking a row edits it, the same as the Edit button.
        if (header->idFrom == kList && header->code == static_cast<UINT>(NM_DBLCLK)) {
            EditFolder(page);
            return TRUE;
        }
        if (header->idFrom == kList && header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
            UpdateButtons(page);
            return TRUE;
        }
        break;
    }
    case WM_HELP:
        if (OX_API* api = LwoApi())
            api->ShowHelp("imp_lws.htm", 0);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case kAdd: AddFolder(page); return TRUE;
        case kEdit: EditFolder(page); return TRUE;
        case kDelete: DeleteFolder(page); return TRUE;
        case kUp: MoveFolder(page, -1); return TRUE;
        case kDown: MoveFolder(page, 1); return TRUE;
        // Toggling the prompt box only marks the page changed; its value is read at apply time in
        // FoldersStore.
        case kPrompt: PropSheet_Changed(GetParent(page), page); return TRUE;
        case IDHELP:
            if (OX_API* api = LwoApi())
                api->ShowHelp("imp_lws.htm", 0);
            return TRUE;
        default: break;
        }
        break;
    default: break;
    }
    return FALSE;
}

int LwsImportPages(ox_PROPSHEET* sheet) {
    if (!sheet)
        return 0;
    PROPSHEETPAGEW record{};
    record.dwSize = sizeof record;
    record.dwFlags = PSP_USETITLE | PSP_HASHELP;
    record.hInstance = LwoModule();
    record.pszTemplate = MAKEINTRESOURCEW(kFoldersTemplate);
    record.pszTitle = PluginText(kFoldersTitleText, u"Folders");
    record.pfnDlgProc = LwsImportDlgProc;
    // The Folders page is added before the pages from LwoImportPages, so it comes first in the
    // sheet.
    sheet->AddPage(&record);
    LwoImportPages(sheet, 0);
    // Returns the sheet's own result, or 0 when no sheet was given.
    return sheet->Run();
}
