/*
 * Builds the plug-in manager, a property sheet of two pages over the engine's plug-in and
 * file-type records. The Plugins page lists each plug-in that has a file path, lets the user tick
 * it and shows, for the selected one, the file types and extensions it registered. The File
 * Formats page lists the file types and lets the user tick them, reorder them and open their
 * option pages. Plug-in ticks are kept in kChecked and copied into kEnabled, with the
 * configuration saved, only when the sheet closes with result 1; type ticks and order are written
 * back on PSN_APPLY.
 */
#include "ox_pluginmgr.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ox_api.h"
#include "ox_dialogs.h"
#include "ox_filetype.h"
#include "ox_filetypes.h"
#include "ox_icons.h"
#include "ox_listview_internal.h"
#include "ox_lng.h"
#include "ox_plugin_cache.h"
#include "ox_plugins.h"
#include "ox_propsheet.h"
#include "ox_scene.h"
#include "ox_sheet.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "ox_win32.h"

#include "commctrl.h"

namespace {

constexpr int kPluginsDialog = 116, kFormatsDialog = 117;
constexpr int kList = 155, kTree = 2091, kLink = 2090;
constexpr int kUp = 146, kDown = 147, kDefaults = 2107, kImportConfig = 2095, kExportConfig = 331, kShow = 2092;
constexpr int kMargin = 8;
// Bit above the column number in the sort parameter; the page's GWLP_USERDATA keeps the current
// direction.
constexpr uint32_t kSortDescending = 0x100;
constexpr COLORREF kFailedPluginBack = 0xC8C8FF;
constexpr COLORREF kOffText = 0xC8C8C8, kOffBack = 0xFFFFFF;
constexpr COLORREF kConflictText = 0xFFFFFF, kConflictBack = 0x8080FF;
// File-type flag that keeps a type off the Formats list.
constexpr uint32_t kTypeUnlisted = 0x100;
// Must equal the number of entries of kFormatColumnsList, since SwapRows copies this many cell
// texts per row.
constexpr int kFormatColumns = 6;

// Changes made while a list is being filled are not the user's.
bool g_pluginsInitialising = false;
bool g_formatsInitialising = false;
// Set when a tick or the order may differ from the records; ApplyFormats writes back only then.
bool g_formatsChanged = false;

struct Column {
    int text;                  // language text, or 0 for `fallback`
    const char16_t* fallback;
    int width;
};
// Columns 0 to 4; ComparePluginRows sorts by version, description and size for columns 1, 2 and 4,
// and by file name for any other.
constexpr Column kPluginColumns[] = {
    {615, u"File", 120}, {613, u"Version", 58}, {614, u"Description", 200}, {0, u"Status", 58}, {0, u"Size", 58},
};
constexpr Column kFormatColumnsList[kFormatColumns] = {
    {2160, u"Type Name", 150}, {2161, u"Extension", 100}, {2162, u"Type", 100},
    {2163, u"Import", 50},     {2164, u"Export", 50},     {0, u"Plugin", 80},
};

using oxlist::CellText;
using oxlist::RowChecked;
using oxlist::RowCount;
using oxlist::RowData;
using oxlist::SelectedRow;
using oxlist::SetCell;
using oxlist::SetRowChecked;

// A column with text 0 shows its fallback; otherwise the language text, with the fallback when the
// text is missing.
void AddColumns(HWND list, const Column* columns, size_t count) {
    for (size_t i = 0; i < count; ++i)
        oxlist::InsertColumn(list, static_cast<int>(i),
                             columns[i].text ? LngTextDef(columns[i].text, columns[i].fallback) : columns[i].fallback,
                             columns[i].width);
}

// The LVIF_IMAGE mask makes the list fill only iImage.
int RowImage(HWND list, int row) {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
}

/// Selects the row and scrolls it into sight.
void SelectRow(HWND list, int row) {
    oxlist::SelectRow(list, row);
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

// Answers a notification from a dialog procedure.
INT_PTR Answer(HWND page, LRESULT result) {
    SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
    return TRUE;
}

std::u16string LowerCase(std::u16string text) {
    OxCharLower(text.data());
    return text;
}

// ---- Plugins page --------------------------------------------------------------------------------

const char16_t* StatusText(const ox_PLUGIN& p) {
    // A state other than the four failure states reads loaded or defer by whether the module is
    // loaded now.
    switch (p.state) {
    case ox_PLUGIN::kNoEntry: return u"No entry";
    case ox_PLUGIN::kTooOld: return u"Old Version";
    case ox_PLUGIN::kTooNew: return u"New Version";
    case ox_PLUGIN::kRefused: return u"Error";
    default: return p.module ? u"loaded" : u"defer";
    }
}

const char16_t* ExtensionKindText(uint32_t kind) {
    // Only the low byte selects the kind; any kind not listed, 0 included, reads as a C++ API
    // extension.
    switch (kind & 0xFF) {
    case 10: return u"High quality render";
    case 11: return u"Search panel";
    case 12: return u"Custom tools";
    case 13: return u"Picture tools";
    case 14: return u"3d tools";
    case 15: return u"Toolbar";
    case 16: return u"Viewport render";
    case 17: return u"Viewport shader";
    default: return u"C++ API extension";
    }
}

uint32_t FileSize(const ox_PLUGIN& p) {
    // The file is opened quietly each time, so one that is missing or unreadable counts as 0
    // bytes, and sizes above UINT32_MAX are clamped to it; sorting by size opens both files for
    // every comparison.
    ox_FILE_STREAM file(p.path.c_str(), kOxOpenRead | kOxOpenQuiet);
    int64_t size = file.IsOpen() ? file.GetSize() : 0;
    return size > 0 ? static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX)) : 0;
}

HTREEITEM AddTreeItem(HWND tree, HTREEITEM parent, const std::u16string& text, int image) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = const_cast<char16_t*>(text.c_str());
    insert.item.iImage = insert.item.iSelectedImage = image;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

void FillTree(HWND page, const ox_PLUGIN* plugin) {
    HWND tree = GetDlgItem(page, kTree);
    // The tree is cleared first, so a null plug-in leaves it empty.
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    if (!plugin)
        return;
    HTREEITEM root = AddTreeItem(tree, TVI_ROOT, plugin->description, 10);
    // Each group item is made on the first matching type or extension, so a plug-in with neither
    // shows only its description.
    HTREEITEM filters = nullptr;
    for (const auto& t : OxFileTypes()) {
        if (t->owner != plugin)
            continue;
        if (!filters)
            filters = AddTreeItem(tree, root, u"Import/Export filters", 2);
        AddTreeItem(tree, filters, OxPluginTypeItemText(*t), t->imageIndex);
    }
    HTREEITEM extensions = nullptr;
    for (const OxExtensionRecord& e : OxExtensionRecords()) {
        if (e.owner != plugin)
            continue;
        if (!extensions)
            extensions = AddTreeItem(tree, root, u"Extensions", 3);
        // E.g. kind 15 named tb with no description reads: Toolbar : "tb" No description.
        std::u16string text = std::u16string(ExtensionKindText(e.kind)) + u" : \"" + OxToWide(e.name) + u"\" " +
                              (e.description.empty() ? std::u16string(u"No description") : e.description);
        AddTreeItem(tree, extensions, text, 0);
    }
    // Expands the root and each group that was made.
    for (HTREEITEM item : {root, filters, extensions})
        if (item)
            SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
}

void LayOutPluginsPage(HWND page) {
    OxAnchorDlgItem(page, kList, kOxAnchorLeft | kOxAnchorTop | kOxAnchorRight, kMargin);
    OxAnchorDlgItem(page, kLink, kOxAnchorBottom | kOxAnchorKeepHeight, kMargin);
    HWND tree = GetDlgItem(page, kTree);
    if (!tree)
        return;
    OxAnchorDlgItem(page, kTree, kOxAnchorLeft | kOxAnchorRight, kMargin);
    // The tree reaches down to 32 pixels above the client bottom.
    RECT client{}, r{};
    GetClientRect(page, &client);
    GetWindowRect(tree, &r);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
    // The height is clamped at 0 when the tree starts below that line.
    SetWindowPos(tree, nullptr, 0, 0, r.right - r.left, std::max<int>(client.bottom - 32 - r.top, 0),
                 SWP_NOMOVE | SWP_NOZORDER);
}

// Column sort: lParamSort holds the column and the direction bit.
int ComparePluginRows(LPARAM a, LPARAM b, LPARAM how) {
    const auto* x = reinterpret_cast<const ox_PLUGIN*>(a);
    const auto* y = reinterpret_cast<const ox_PLUGIN*>(b);
    int r = 0;
    // Column 0 and the status column 3 compare file names; the direction bit negates the result,
    // e.g. 0x104 sorts by size, largest first.
    switch (how & 0xFF) {
    case 1: r = WStrCompareNoCase(x->versionText.c_str(), y->versionText.c_str()); break;
    case 2: r = WStrCompareNoCase(x->description.c_str(), y->description.c_str()); break;
    case 4: {
        uint32_t sx = FileSize(*x), sy = FileSize(*y);
        r = sx < sy ? -1 : sx > sy ? 1 : 0;
        break;
    }
    default: r = WStrCompareNoCase(x->fileName.c_str(), y->fileName.c_str()); break;
    }
    return (how & kSortDescending) ? -r : r;
}

void InitPluginsPage(HWND page) {
    // Set while the rows are filled, so the LVN_ITEMCHANGED sent for each new row and tick leaves
    // the plug-ins' kChecked flags alone.
    g_pluginsInitialising = true;
    LngTranslateWindow(page, nullptr);
    LayOutPluginsPage(page);
    HWND list = GetDlgItem(page, kList);
    DWORD extended = LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT;
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    AddColumns(list, kPluginColumns, std::size(kPluginColumns));
    int row = 0;
    for (ox_PLUGIN* p : OxPlugins()) {
        if (p->path.empty())
            continue;
        // The row's data is the plug-in record itself, read back by the notifications and the sort
        // callback; the shown name is lower-cased.
        int at = oxlist::InsertRow(list, row, LowerCase(p->fileName), reinterpret_cast<LPARAM>(p));
        if (at < 0)
            continue;
        SetCell(list, at, 1, p->versionText);
        SetCell(list, at, 2, p->description);
        SetCell(list, at, 3, StatusText(*p));
        char16_t size[kOxKilobytesChars] = {};
        SetCell(list, at, 4, FormatKilobytes(FileSize(*p), size));
        SetRowChecked(list, at, (p->flags & ox_PLUGIN::kChecked) != 0);
        ++row;
    }
    // A sort parameter of 0 means file names ascending.
    SendMessageW(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&ComparePluginRows));
    HWND tree = GetDlgItem(page, kTree);
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(OxImageList(16)));
    SetWindowLongPtrW(tree, GWL_STYLE,
                      GetWindowLongPtrW(tree, GWL_STYLE) | TVS_TRACKSELECT | TVS_SINGLEEXPAND | TVS_FULLROWSELECT);
    // Selecting the first row fills the tree through LVN_ITEMCHANGED.
    if (RowCount(list) > 0)
        SelectRow(list, 0);
    g_pluginsInitialising = false;
}

INT_PTR PluginsNotify(HWND page, NMHDR* h) {
    if (h->idFrom != kList)
        return FALSE;
    HWND list = h->hwndFrom;
    switch (h->code) {
    case LVN_ITEMCHANGED: {
        auto* change = reinterpret_cast<NMLISTVIEW*>(h);
        auto* plugin = reinterpret_cast<ox_PLUGIN*>(RowData(list, change->iItem));
        if (!plugin)
            return FALSE;
        // The tree is refilled only when the row becomes selected, not on each state change of it.
        if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED))
            FillTree(page, plugin);
        // Outside filling, every change of a row, not only its tick, copies its checkbox into
        // kChecked; kEnabled stays as it is until the sheet closes.
        if (!g_pluginsInitialising) {
            if (RowChecked(list, change->iItem))
                plugin->flags |= ox_PLUGIN::kChecked;
            else
                plugin->flags &= ~static_cast<uint32_t>(ox_PLUGIN::kChecked);
        }
        return FALSE;
    }
    case NM_CUSTOMDRAW: {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
        // Per-item painting is asked for at prepaint; a plug-in not in the usable state gets the
        // failed-plug-in background, and CDRF_NEWFONT makes the list use the changed colours.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
            return Answer(page, CDRF_NOTIFYITEMDRAW);
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            auto* plugin = reinterpret_cast<const ox_PLUGIN*>(draw->nmcd.lItemlParam);
            if (plugin && plugin->state != ox_PLUGIN::kUsable)
                draw->clrTextBk = kFailedPluginBack;
            return Answer(page, CDRF_NEWFONT);
        }
        return FALSE;
    }
    case LVN_COLUMNCLICK: {
        auto* click = reinterpret_cast<NMLISTVIEW*>(h);
        // Each click flips the stored direction whichever column it hits, so a click on a new
        // column may start in descending order.
        auto direction = static_cast<uint32_t>(GetWindowLongPtrW(page, GWLP_USERDATA)) ^ kSortDescending;
        SetWindowLongPtrW(page, GWLP_USERDATA, static_cast<LONG_PTR>(direction));
        SendMessageW(list, LVM_SORTITEMS, static_cast<WPARAM>(static_cast<uint32_t>(click->iSubItem) | direction),
                     reinterpret_cast<LPARAM>(&ComparePluginRows));
        return FALSE;
    }
    default:
        return FALSE;
    }
}

// ---- File Formats page ---------------------------------------------------------------------------

const char16_t* KindText(uint32_t flags) {
    switch (flags & 0xFF) {
    case kOxType3D: return u"3D Scene";
    case kOxTypePicture: return u"Picture";
    case kOxTypeVideo: return u"Video file";
    case kOxTypeArchive: return u"Archive";
    case kOxTypeAudio: return u"Audio file";
    case kOxTypeShader: return u"Shader";
    case kOxTypeMaterial: return u"Material file";
    // An unknown kind leaves the Type cell empty.
    default: return u"";
    }
}

bool Listed(const ox_FILETYPE_RECORD& t, bool conflictsOnly) {
    // Types with the unlisted flag or without an owning plug-in are never shown; with
    // conflictsOnly, only those OxMarkFileTypeConflicts marked are.
    if ((t.record.flags & kTypeUnlisted) || !t.owner)
        return false;
    return !conflictsOnly || t.conflict;
}

void EnableButtons(HWND page, int row) {
    HWND list = GetDlgItem(page, kList);
    // Row -1 disables all four buttons; Up needs a row above, Down a row below, and the options
    // buttons the type's import or export pages flag.
    auto* type = row >= 0 ? reinterpret_cast<const ox_FILETYPE_RECORD*>(RowData(list, row)) : nullptr;
    EnableWindow(GetDlgItem(page, kUp), type && row > 0);
    EnableWindow(GetDlgItem(page, kDown), type && row < RowCount(list) - 1);
    EnableWindow(GetDlgItem(page, kImportConfig), type && (type->record.flags & kOxTypeImportPages));
    EnableWindow(GetDlgItem(page, kExportConfig), type && (type->record.flags & kOxTypeExportPages));
}

void FillFormats(HWND page, const std::vector<ox_FILETYPE_RECORD*>& types, bool conflictsOnly) {
    HWND list = GetDlgItem(page, kList);
    // The flag is saved and restored, so a caller that is already filling keeps it set.
    bool was = g_formatsInitialising;
    g_formatsInitialising = true;
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    int row = 0;
    for (ox_FILETYPE_RECORD* t : types) {
        if (!Listed(*t, conflictsOnly))
            continue;
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
        item.iItem = row;
        item.pszText = t->formatName.data();
        item.iImage = t->imageIndex;
        item.lParam = reinterpret_cast<LPARAM>(t);
        int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (at < 0)
            continue;
        // An extension text starting with a carriage return leaves the Extension cell blank.
        if (!t->extensions.empty() && t->extensions[0] != u'\r')
            SetCell(list, at, 1, t->extensions);
        SetCell(list, at, 2, KindText(t->record.flags));
        SetCell(list, at, 3, (t->record.flags & kOxTypeReads) ? u"Yes" : u"");
        SetCell(list, at, 4, (t->record.flags & kOxTypeWrites) ? u"Yes" : u"");
        SetCell(list, at, 5, t->owner->fileName);
        SetRowChecked(list, at, (t->enabled & 1) != 0);
        ++row;
    }
    // Refilling drops the selection, so the buttons are disabled.
    EnableButtons(page, -1);
    g_formatsInitialising = was;
}

// The engine's current order of types, as pointers to records that OxFileTypes keeps owning.
std::vector<ox_FILETYPE_RECORD*> TypeList() {
    std::vector<ox_FILETYPE_RECORD*> types;
    for (const auto& t : OxFileTypes())
        types.push_back(t.get());
    return types;
}

// Index 1 of the combo box is Conflicts only.
bool ConflictsOnly(HWND page) { return SendDlgItemMessageW(page, kShow, CB_GETCURSEL, 0, 0) == 1; }

// Swaps two rows: their texts, images, item data and check states.
void SwapRows(HWND list, int a, int b) {
    // All cells, the data, the image and the tick of both rows are read before anything is
    // written, since writing row a first would lose what row b needs.
    std::u16string texts[2][kFormatColumns];
    LPARAM data[2] = {RowData(list, a), RowData(list, b)};
    int images[2] = {RowImage(list, a), RowImage(list, b)};
    bool checks[2] = {RowChecked(list, a), RowChecked(list, b)};
    for (int c = 0; c < kFormatColumns; ++c) {
        texts[0][c] = CellText(list, a, c);
        texts[1][c] = CellText(list, b, c);
    }
    const int rows[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        LVITEMW item{};
        item.mask = LVIF_PARAM | LVIF_IMAGE;
        item.iItem = rows[i];
        item.lParam = data[1 - i];
        item.iImage = images[1 - i];
        SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        for (int c = 0; c < kFormatColumns; ++c)
            SetCell(list, rows[i], c, texts[1 - i][c]);
        SetRowChecked(list, rows[i], checks[1 - i]);
    }
}

void FormatsChanged(HWND page) {
    g_formatsChanged = true;
    PropSheet_Changed(GetParent(page), page);
}

void MoveRow(HWND page, int step) {
    HWND list = GetDlgItem(page, kList);
    // Step is -1 or 1; nothing moves without a selection or past either end.
    int row = SelectedRow(list), to = row + step;
    if (row < 0 || to < 0 || to >= RowCount(list))
        return;
    bool was = g_formatsInitialising;
    // The swap runs with the filling flag set, so its LVN_ITEMCHANGED notifications neither change
    // g_formatsChanged nor the buttons halfway through.
    g_formatsInitialising = true;
    SwapRows(list, row, to);
    SelectRow(list, to);
    g_formatsInitialising = was;
    EnableButtons(page, to);
    // The new order lives only in the rows until ApplyFormats writes it back.
    FormatsChanged(page);
}

void LayOutFormatsPage(HWND page) {
    for (int id : {kUp, 2106, kDefaults, kDown, kExportConfig, kImportConfig})
        OxAnchorDlgItem(page, id, kOxAnchorRight | kOxAnchorKeepWidth, kMargin);
    // The buttons keep to the right edge; the list is then narrowed to end 10 pixels left of Up,
    // with a width never below 0.
    OxAnchorDlgItem(page, kList, kOxAnchorLeft | kOxAnchorBottom, kMargin);
    HWND list = GetDlgItem(page, kList), up = GetDlgItem(page, kUp);
    if (!list || !up)
        return;
    RECT l{}, u{};
    GetWindowRect(list, &l);
    GetWindowRect(up, &u);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&l), 2);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&u), 2);
    SetWindowPos(list, nullptr, 0, 0, std::max<int>(u.left - 10 - l.left, 0), l.bottom - l.top, SWP_NOMOVE | SWP_NOZORDER);
}

void InitFormatsPage(HWND page) {
    g_formatsInitialising = true;
    // Cleared so that only the user's edits since opening count as changes.
    g_formatsChanged = false;
    LayOutFormatsPage(page);
    LngTranslateWindow(page, nullptr);
    HWND combo = GetDlgItem(page, kShow);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"All formats"));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Conflicts only"));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    // The combo box starts on All formats and is hidden, so the list is first filled with every
    // listed type.
    ShowWindow(combo, SW_HIDE);
    HWND list = GetDlgItem(page, kList);
    DWORD extended = LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT;
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(OxImageList(16)));
    AddColumns(list, kFormatColumnsList, kFormatColumns);
    // Conflicts are marked before filling so that the custom draw can colour them.
    OxMarkFileTypeConflicts();
    FillFormats(page, TypeList(), false);
    g_formatsInitialising = false;
}

void ApplyFormats(HWND page) {
    // Nothing is written back when no tick or order changed.
    if (!g_formatsChanged)
        return;
    g_formatsChanged = false;
    HWND list = GetDlgItem(page, kList);
    std::vector<ox_FILETYPE_RECORD*> shown;
    // Each row's tick sets or clears bit 0 of its type's enabled and leaves the other bits; the
    // rows' order then fills the places those types hold in the full order.
    for (int row = 0, n = RowCount(list); row < n; ++row) {
        auto* t = reinterpret_cast<ox_FILETYPE_RECORD*>(RowData(list, row));
        if (!t)
            continue;
        t->enabled = RowChecked(list, row) ? t->enabled | 1u : t->enabled & ~1u;
        shown.push_back(t);
    }
    (void)OxReorderFileTypes(OxOrderWithShownTypes(shown));
}

INT_PTR FormatsNotify(HWND page, NMHDR* h) {
    // PSN_APPLY comes from the sheet, not the list, so it is handled before the id check.
    if (h->code == PSN_APPLY) {
        ApplyFormats(page);
        return Answer(page, PSNRET_NOERROR);
    }
    if (h->idFrom != kList)
        return FALSE;
    HWND list = h->hwndFrom;
    switch (h->code) {
    case LVN_ITEMCHANGED: {
        if (g_formatsInitialising)
            return FALSE;
        auto* change = reinterpret_cast<NMLISTVIEW*>(h);
        EnableButtons(page, SelectedRow(list));
        auto* type = reinterpret_cast<const ox_FILETYPE_RECORD*>(RowData(list, change->iItem));
        // A tick that differs from the record marks the page changed; a change of selection only
        // updates the buttons.
        if (type && RowChecked(list, change->iItem) != ((type->enabled & 1) != 0))
            g_formatsChanged = true;
        return FALSE;
    }
    case NM_CUSTOMDRAW: {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
            return Answer(page, CDRF_NOTIFYITEMDRAW);
        if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT)
            return FALSE;
        auto* type = reinterpret_cast<const ox_FILETYPE_RECORD*>(draw->nmcd.lItemlParam);
        if (!type)
            return FALSE;
        // A type of an unticked plug-in is greyed even when it conflicts; otherwise a conflict
        // gets the conflict colours.
        if (type->owner && !(type->owner->flags & ox_PLUGIN::kChecked)) {
            draw->clrText = kOffText;
            draw->clrTextBk = kOffBack;
        } else if (type->conflict) {
            draw->clrText = kConflictText;
            draw->clrTextBk = kConflictBack;
        }
        return Answer(page, CDRF_NEWFONT);
    }
    default:
        return FALSE;
    }
}

void FormatsCommand(HWND page, int id, int code) {
    HWND list = GetDlgItem(page, kList);
    switch (id) {
    case kUp: MoveRow(page, -1); break;
    case kDown: MoveRow(page, 1); break;
    case kDefaults:
        // The standard order is listed again and marked as a change, so Apply writes it back.
        FillFormats(page, OxStandardFileTypeOrder(), ConflictsOnly(page));
        FormatsChanged(page);
        break;
    case kShow:
        if (code == CBN_SELCHANGE)
            FillFormats(page, TypeList(), ConflictsOnly(page));
        break;
    case kImportConfig:
    case kExportConfig: {
        // Needs a selected row with a type record; opens that type's import or export options over
        // this page.
        auto* type = reinterpret_cast<ox_FILETYPE_RECORD*>(RowData(list, SelectedRow(list)));
        if (!type || SelectedRow(list) < 0)
            break;
        if (id == kImportConfig)
            OxRunImportOptions(page, type, 0, 0);
        else
            OxRunExportOptions(page, type);
        break;
    }
    default: break;
    }
}

// The configuration file of the plug-in folder.
std::u16string ConfigPath() {
    // Folder 0 of the API object is used when it gives one, else the engine's plug-in folder; a
    // separator is added only when missing, e.g. C:/p becomes C:/p/ before the file name.
    char16_t folder[MAX_PATH] = {};
    if (OX_API* api = OxApiObject())
        api->GetFolder(0, folder, MAX_PATH);
    std::u16string path = folder[0] ? folder : OxEngine().PluginFolder();
    if (!path.empty() && path.back() != u'/' && path.back() != u'\\')
        path += u'/';
    return path + kOxPluginConfigName;
}

PROPSHEETPAGEW Page(int dialog, const char16_t* title, DLGPROC proc) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    // Every page shows its title and has a help button; its dialog template comes from the
    // resource module.
    page.dwFlags = PSP_USETITLE | PSP_HASHELP;
    page.hInstance = OxResourceModule();
    page.pszTemplate = MAKEINTRESOURCEW(dialog);
    page.pszTitle = title;
    page.pfnDlgProc = proc;
    return page;
}

}  // namespace

std::u16string OxPluginTypeItemText(const ox_FILETYPE_RECORD& type) {
    // E.g. a type that only writes gives Name [ext] Export, and one that reads and writes gives
    // Name [ext] Import/Export.
    std::u16string text = type.formatName + u" [" + type.extensions + u"]";
    bool reads = type.record.flags & kOxTypeReads, writes = type.record.flags & kOxTypeWrites;
    if (reads)
        text += u" Import";
    if (reads && writes)
        text += u"/";
    if (writes)
        text += reads ? u"Export" : u" Export";
    return text;
}

// Clears every mark, then compares each pair of types once over their split extension lists; an
// equal non-empty extension, ignoring case, marks both, e.g. two types that both list jpg are both
// marked. A type is never compared with itself.
void OxMarkFileTypeConflicts() {
    const auto& types = OxFileTypes();
    for (const auto& t : types)
        t->conflict = false;
    for (size_t i = 0; i < types.size(); ++i)
        for (size_t j = i + 1; j < types.size(); ++j)
            for (const std::u16string& a : types[i]->split)
                for (const std::u16string& b : types[j]->split)
                    if (!a.empty() && WStrCompareNoCase(a.c_str(), b.c_str()) == 0)
                        types[i]->conflict = types[j]->conflict = true;
}

// Keeps the full order but fills the places held by shown types, one after another, from the shown
// list; e.g. A B C D with D and B shown in that order gives A D C B.
std::vector<ox_FILETYPE_RECORD*> OxOrderWithShownTypes(const std::vector<ox_FILETYPE_RECORD*>& shown) {
    std::vector<ox_FILETYPE_RECORD*> order = TypeList();
    size_t next = 0;
    for (ox_FILETYPE_RECORD*& slot : order) {
        if (next < shown.size() && std::find(shown.begin(), shown.end(), slot) != shown.end())
            slot = shown[next++];
    }
    return order;
}

INT_PTR OxPluginsPageProc(HWND page, UINT msg, WPARAM, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        InitPluginsPage(page);
        return TRUE;
    case WM_NOTIFY:
        return PluginsNotify(page, reinterpret_cast<NMHDR*>(lparam));
    case WM_SIZE:
        LayOutPluginsPage(page);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR OxFormatsPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        InitFormatsPage(page);
        return TRUE;
    case WM_NOTIFY:
        return FormatsNotify(page, reinterpret_cast<NMHDR*>(lparam));
    case WM_COMMAND:
        // Every command is reported as handled.
        FormatsCommand(page, LOWORD(wparam), HIWORD(wparam));
        return TRUE;
    case WM_SIZE:
        LayOutFormatsPage(page);
        return FALSE;
    default:
        return FALSE;
    }
}

int ShowPluginManager(HWND owner) {
    // Ticks start as a copy of kEnabled, so the pages edit kChecked without touching what is in
    // force.
    for (ox_PLUGIN* p : OxPlugins())
        p->flags = (p->flags & ox_PLUGIN::kEnabled) ? p->flags | ox_PLUGIN::kChecked
                                                    : p->flags & ~static_cast<uint32_t>(ox_PLUGIN::kChecked);
    OX_API* api = OxApiObject();
    // The sheet comes from the API object when there is one, else from the engine directly.
    ox_PROPSHEET* sheet = api ? api->CreatePropertySheet(owner) : OxNewPropertySheet(owner);
    if (!sheet)
        return 0;
    sheet->SetResizable(1);
    PROPSHEETPAGEW plugins = Page(kPluginsDialog, u"Plugins", OxPluginsPageProc);
    PROPSHEETPAGEW formats = Page(kFormatsDialog, u"File Formats", OxFormatsPageProc);
    sheet->AddPage(&plugins);
    sheet->AddPage(&formats);
    sheet->SetLayoutName("dialog_plugins");
    int result = sheet->Show(0, u"Plugins manager");
    sheet->Release();
    // Only result 1 commits; any other result leaves the plug-ins' kEnabled and the saved
    // configuration as they were.
    if (result != 1)
        return 0;
    // The ticks become the plug-ins' kEnabled and the configuration is saved into the plug-in
    // folder; the save's result is ignored and 0 is returned either way.
    for (ox_PLUGIN* p : OxPlugins())
        p->flags = (p->flags & ox_PLUGIN::kChecked) ? p->flags | ox_PLUGIN::kEnabled
                                                    : p->flags & ~static_cast<uint32_t>(ox_PLUGIN::kEnabled);
    (void)OxSavePluginConfig(ConfigPath().c_str());
    return 0;
}
