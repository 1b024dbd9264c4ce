/*
 * Builds and runs the options property sheet with six pages: view colours, 3D view selection, file
 * associations and layout, texture folders, OpenGL render settings and the 2D viewer. Each page
 * procedure loads its controls on WM_INITDIALOG, calls MarkChanged when a control changes so the
 * sheet enables Apply, and on PSN_APPLY (routed through ApplyOrHelp) writes its values back.
 * Values go into the shared default scene settings returned by OxDefaultSceneSettings and into the
 * settings store, so one page's apply is seen at once by everything that reads those defaults. The
 * file also holds the material defaults dialog opened from the colours page, the folder chooser
 * used by the texture page, display-driver configuration, and the hook that reports the video
 * vendor.
 */
#include "ox_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ox_api.h"
#include "ox_assoc.h"
#include "ox_colorbutton.h"
#include "ox_controls.h"
#include "ox_driver.h"
#include "ox_filetypes.h"
#include "ox_help.h"
#include "ox_icons.h"
#include "ox_listview_internal.h"
#include "ox_lng.h"
#include "ox_propsheet.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "ox_win32.h"
#include "winshell.h"

namespace {

// Broadcast with the sheet pointer after the built-in pages are added and before Show, so plug-ins
// can append their own pages to the same sheet.
constexpr int kCmdAddOptionPages = 65;
constexpr int kCaptionText = 1308;
// Path buffers hold 260 units including the terminator; cells are read with one unit more so a
// full path is never cut short.
constexpr int kPathUnits = 260;

constexpr char kRender[] = "Render";
constexpr char kDefMat[] = "Render\\DefMat";
constexpr char kOpenGL[] = "Render\\OpenGL";
constexpr char kTextures[] = "Textures";
constexpr char kLayout[] = "Layout";

// Set through OxSetVideoVendorHook; while it is null, LoadRender treats the vendor as 0 and shows
// the driver group.
OxVideoVendorFn g_vendor = nullptr;

// Every page reads and writes this one settings object, so a value applied on one page is
// immediately the default for the rest of the program.
ox_SCENESETTINGS& Defaults() { return OxDefaultSceneSettings(); }

bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
void Check(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }

// PSM_CHANGED goes to the parent sheet and enables its Apply button; a page with no parent does
// nothing.
void MarkChanged(HWND page) {
    if (HWND sheet = GetParent(page))
        SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

// A dialog procedure replies to a notification through DWLP_MSGRESULT; returning TRUE tells the
// dialog manager that the stored value is the answer.
INT_PTR Answer(HWND page, LONG_PTR result) {
    SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
    return TRUE;
}

void ShowHelpTopic(const char* topic) { OxShowHelp(OxToWide(topic).c_str(), 0, nullptr); }

const NMHDR* Header(LPARAM lparam) { return reinterpret_cast<const NMHDR*>(lparam); }

// The notifications every page answers alike: PSN_APPLY runs the page's apply, PSN_HELP shows its
// topic (pages without one leave help to the sheet). Empty for any other notification.
std::optional<INT_PTR> ApplyOrHelp(HWND page, LPARAM lparam, void (*apply)(HWND), const char* topic) {
    const NMHDR* h = Header(lparam);
    if (h && h->code == static_cast<UINT>(PSN_APPLY)) {
        apply(page);
        return Answer(page, PSNRET_NOERROR);
    }
    // A PSN_HELP is only answered when a topic is given; otherwise the caller gets an empty value,
    // returns FALSE, and the sheet handles help itself.
    if (h && topic && h->code == static_cast<UINT>(PSN_HELP)) {
        ShowHelpTopic(topic);
        return TRUE;
    }
    return std::nullopt;
}

// Gives the index of the new entry. The pages add entries in a fixed order, so that index is the
// selection value their apply functions decode.
int ComboAdd(HWND page, int id, const char16_t* text) {
    return static_cast<int>(SendDlgItemMessageW(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}
int ComboSelection(HWND page, int id) { return static_cast<int>(SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0)); }
void ComboSelect(HWND page, int id, int index) { SendDlgItemMessageW(page, id, CB_SETCURSEL, index, 0); }

// ---- List-view helpers ----------------------------------------------------------------------------

using oxlist::InsertColumn;
using oxlist::InsertRow;
using oxlist::RowChecked;
using oxlist::RowCount;
using oxlist::RowData;
using oxlist::SelectedRow;
using oxlist::SelectRow;
using oxlist::SetCell;
using oxlist::SetRowChecked;

// Cells hold paths at the most.
std::u16string Cell(HWND list, int row, int column) { return oxlist::CellText(list, row, column, kPathUnits + 1); }

// ---- Colors ---------------------------------------------------------------------------------------

constexpr int kColorList = 117, kColorReset = 118, kColorMaterial = 410;
// The list and the live table hold at most 26 colours. FillColors stops at the first missing
// language text, so the list may be shorter, and the reset and apply loops are bounded by both
// counts.
constexpr int kColorCount = 26, kColorFirstText = 1320, kColorTitleText = 1319;

// Installed because the picker is given CC_ENABLEHOOK. It only sets the caption and returns 0, so
// the colour dialog keeps its default processing.
UINT_PTR ColorTitleHook(HWND dialog, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG)
        SetWindowTextW(dialog, LngText(kColorTitleText));
    return 0;
}

// Each list item's data holds its colour. Edits stay in the list until Apply copies them into the
// live table.
COLORREF ItemColour(HWND list, int item) {
    return static_cast<COLORREF>(SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(item), 0));
}

// Pairs each language text with the live table entry of the same index as item data.
void FillColors(HWND page) {
    HWND list = GetDlgItem(page, kColorList);
    const COLORREF* table = OxDefaultViewColors();
    for (int i = 0; i < kColorCount; ++i) {
        const char16_t* text = LngTextDef(kColorFirstText + i, nullptr);
        if (!text)
            break;
        auto at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(table[i]));
    }
}

// Draws an owner-drawn row 30 pixels tall: the background, a 22 by 22 swatch four pixels in, a 24
// by 24 edge around it (style 5 when focused, 4 otherwise), the text at x+30, y+8, and a focus
// rectangle. An itemID of -1 means there is no item, so nothing is drawn.
void DrawColorItem(const DRAWITEMSTRUCT& d) {
    if (d.itemID == static_cast<UINT>(-1))
        return;
    const bool selected = (d.itemState & ODS_SELECTED) != 0;
    const bool focused = (d.itemState & ODS_FOCUS) != 0;
    HBRUSH back = GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    FillRect(d.hDC, &d.rcItem, back);
    RECT swatch = {d.rcItem.left + 4, d.rcItem.top + 4, d.rcItem.left + 26, d.rcItem.top + 26};
    // The swatch brush is made for each draw and deleted right after use, and the stock font is
    // swapped back afterwards.
    HBRUSH colour = CreateSolidBrush(static_cast<COLORREF>(d.itemData));
    FillRect(d.hDC, &swatch, colour);
    DeleteObject(colour);
    DrawButtonEdge(d.hDC, swatch.left - 1, swatch.top - 1, 24, 24, focused ? 5 : 4);
    // LB_GETTEXT takes no buffer size, so item texts must fit in 128 units including the
    // terminator.
    char16_t text[128] = {};
    SendMessageW(d.hwndItem, LB_GETTEXT, d.itemID, reinterpret_cast<LPARAM>(text));
    HGDIOBJ font = SelectObject(d.hDC, GetStockObject(ANSI_VAR_FONT));
    SetBkMode(d.hDC, TRANSPARENT);
    SetTextColor(d.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    TextOutW(d.hDC, d.rcItem.left + 30, d.rcItem.top + 8, text, static_cast<int>(std::char_traits<char16_t>::length(text)));
    SelectObject(d.hDC, font);
    if (focused) {
        RECT r = d.rcItem;
        InflateRect(&r, -1, -1);
        DrawFocusRect(d.hDC, &r);
    }
}

// Runs on a double-click. With no selection it does nothing; a cancelled pick, or a pick equal to
// the current colour, leaves the page unmarked.
void ChangeColor(HWND page) {
    HWND list = GetDlgItem(page, kColorList);
    auto item = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
    if (item < 0)
        return;
    // Static, so custom colours chosen in the picker persist across openings for the life of the
    // process.
    static COLORREF custom[16] = {};
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = page;
    cc.rgbResult = ItemColour(list, item);
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_ENABLEHOOK;
    cc.lpfnHook = ColorTitleHook;
    if (!ChooseColorW(&cc) || cc.rgbResult == ItemColour(list, item))
        return;
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(cc.rgbResult));
    InvalidateRect(list, nullptr, TRUE);
    MarkChanged(page);
}

// Puts the defaults from SetDefaultViewColors into the items. The page is marked changed if an
// item or a default differs from the live table. Example: an item edited to red but not applied,
// with the table at its defaults, gives a difference, so Apply is enabled.
void ResetColors(HWND page) {
    HWND list = GetDlgItem(page, kColorList);
    COLORREF defaults[kColorCount];
    SetDefaultViewColors(defaults);
    bool differs = false;
    const int items = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < items && i < kColorCount; ++i) {
        differs |= ItemColour(list, i) != OxDefaultViewColors()[i] || defaults[i] != OxDefaultViewColors()[i];
        SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(defaults[i]));
    }
    InvalidateRect(list, nullptr, TRUE);
    if (differs)
        MarkChanged(page);
}

// Copies each item colour into the live table and stores it under "Colors" keyed by its decimal
// index, so item 3 is written as "3".
void ApplyColors(HWND page) {
    HWND list = GetDlgItem(page, kColorList);
    const int items = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    COLORREF* table = OxDefaultViewColors();
    for (int i = 0; i < items && i < kColorCount; ++i) {
        table[i] = ItemColour(list, i);
        char name[16];
        std::snprintf(name, sizeof name, "%d", i);
        SettingsWriteInt("Colors", name, static_cast<int>(table[i]));
    }
}

INT_PTR ColorsPage(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        LngTranslateWindow(page, nullptr);
        FillColors(page);
        return TRUE;
    // A height of 30 leaves room for the 22-pixel swatch with its four-pixel margins drawn by
    // DrawColorItem; the width is the list's client width.
    case WM_MEASUREITEM: {
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
        if (!m || m->CtlID != kColorList)
            return FALSE;
        RECT client{};
        GetClientRect(GetDlgItem(page, kColorList), &client);
        m->itemHeight = 30;
        m->itemWidth = static_cast<UINT>(client.right);
        return TRUE;
    }
    case WM_DRAWITEM: {
        const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        if (!d || d->CtlID != kColorList)
            return FALSE;
        DrawColorItem(*d);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wparam), code = HIWORD(wparam);
        if (id == kColorList && code == LBN_DBLCLK)
            ChangeColor(page);
        else if (id == kColorReset && code == BN_CLICKED)
            ResetColors(page);
        else if (id == kColorMaterial && code == BN_CLICKED)
            ShowMaterialDefaults(page);
        // Every WM_COMMAND is reported handled, including ones no branch acted on.
        return TRUE;
    }
    // No help topic is passed, so PSN_HELP falls through to the sheet.
    case WM_NOTIFY: return ApplyOrHelp(page, lparam, ApplyColors, nullptr).value_or(FALSE);
    default: return FALSE;
    }
}

// ---- 3D View --------------------------------------------------------------------------------------

constexpr int kSelectionBoxes[8] = {119, 120, 121, 327, 266, 267, 268, 269};
constexpr int kViewAxes = 153, kViewTooltips = 429;
// Bit 10, outside the eight box bits. It is always present in the value written to "SelectRender"
// but removed before the bits are compared or stored in the defaults.
constexpr int kSelectRenderMark = 0x400;

// Joins the low and high bytes. ApplyView only ever sets bits 0 to 7, so after an apply the high
// byte is 0.
int SelectionBits() { return Defaults().selectionBits | (Defaults().selectionBitsHigh << 8); }

// Box i is checked from bit i; for example, bits 0b101 check the first and third boxes.
void LoadView(HWND page) {
    for (int i = 0; i < 8; ++i)
        Check(page, kSelectionBoxes[i], (SelectionBits() >> i) & 1);
    Check(page, kViewAxes, Defaults().nodeAxes != 0);
    Check(page, kViewTooltips, Defaults().viewFlags & 1);
}

// Example: with the first and third boxes checked, flags is 0x405 and bits is 5. "SelectRender"
// and "SelectAxis" are written only when axes are on or the bits changed, while "ViewFlags" is
// always written with only its bit 0 replaced.
void ApplyView(HWND page) {
    int flags = kSelectRenderMark;
    for (int i = 0; i < 8; ++i)
        if (Checked(page, kSelectionBoxes[i]))
            flags |= 1 << i;
    const int bits = flags & ~kSelectRenderMark;
    const bool differs = bits != SelectionBits();
    Defaults().selectionBits = static_cast<uint8_t>(bits);
    Defaults().selectionBitsHigh = static_cast<uint8_t>(bits >> 8);
    Defaults().nodeAxes = Checked(page, kViewAxes);
    if (Defaults().nodeAxes || differs) {
        SettingsWriteInt(kRender, "SelectRender", flags);
        SettingsWriteInt(kRender, "SelectAxis", Defaults().nodeAxes);
    }
    Defaults().viewFlags = static_cast<uint8_t>((Defaults().viewFlags & ~1) | (Checked(page, kViewTooltips) ? 1 : 0));
    SettingsWriteInt(kRender, "ViewFlags", Defaults().viewFlags);
}

INT_PTR ViewPage(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        LngTranslateWindow(page, nullptr);
        LoadView(page);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        // Only clicks on the first three selection boxes and the axes box mark the sheet changed.
        // The other boxes and the tooltip box are still read by ApplyView whenever Apply runs.
        if (HIWORD(wparam) == BN_CLICKED && (id == 119 || id == 120 || id == 121 || id == kViewAxes))
            MarkChanged(page);
        return TRUE;
    }
    case WM_NOTIFY: return ApplyOrHelp(page, lparam, ApplyView, nullptr).value_or(FALSE);
    default: return FALSE;
    }
}

// ---- Files ----------------------------------------------------------------------------------------

constexpr int kAssocList = 122, kSelectAll = 124, kSelect3d = 192, kUnselect3d = 194, kSelect2d = 191,
              kUnselect2d = 193;
constexpr int kVisibleFiles = 101, kLaunchMode = 263, kShowFolders = 484;
// Limit for a row's comma-joined format names.
constexpr size_t kFormatsUnits = 255;

// The page's engine-wide marks: check changes count once the list is filled.
bool g_filesFilled = false;
// Set by a checkbox change or a kind button. ApplyFiles rewrites the associations only while it is
// set.
bool g_associationsTouched = false;
// Set when either layout combo changes; their settings are written only then. These flags live at
// file scope, so every open Files page shares them.
bool g_combosTouched = false;

bool LessNoCase(const std::u16string& a, const std::u16string& b) {
    return WStrCompareNoCase(a.c_str(), b.c_str()) < 0;
}

// Rows for every readable, shown type of an associable kind: one per extension (any case).
void FillAssociations(HWND page) {
    HWND list = GetDlgItem(page, kAssocList);
    ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(OxImageList(16)));
    InsertColumn(list, 0, LngText(2609), 70);
    InsertColumn(list, 1, LngText(2315), 200);
    InsertColumn(list, 2, LngText(807), 100);
    struct Row {
        std::u16string extension;
        ox_FILETYPE_RECORD* type;
        std::u16string formats;
    };
    std::vector<Row> rows;
    for (const auto& t : OxFileTypes()) {
        // A type is skipped when bit 0x100 is set, when it cannot be read, or when its kind is
        // neither odd nor 2.
        const uint32_t flags = t->record.flags;
        // 3D kinds (bit 0) and pictures (kind 2), which the 2D buttons below select.
        if ((flags & 0x100) || !(flags & kOxTypeReads) || !((t->Kind() & 1) || t->Kind() == 2))
            continue;
        // Wildcard and empty extensions are skipped. A repeated extension, compared without case,
        // keeps the first type's row, whose record supplies the icon and kind.
        for (const std::u16string& ext : t->split) {
            if (ext.empty() || ext[0] == u'*' || ext[0] == u'?')
                continue;
            auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
                return WStrCompareNoCase(r.extension.c_str(), ext.c_str()) == 0;
            });
            if (row == rows.end()) {
                rows.push_back({ext, t.get(), t->formatName.substr(0, kFormatsUnits)});
                continue;
            }
            // Later types' names are appended only while the total stays within 255 units.
            // Example: 250 units plus ",ABC" gives 254 and is appended; plus ",ABCDEF" gives 257
            // and is skipped.
            if (row->formats.size() + 1 + t->formatName.size() <= kFormatsUnits)
                row->formats += u"," + t->formatName;
        }
    }
    // Rows sort by their type's first extension, not by their own. The sort is stable, so a type's
    // rows keep their insertion order, and a type with no extensions sorts first.
    auto firstExtension = [](const Row& r) { return r.type->split.empty() ? std::u16string() : r.type->split[0]; };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return LessNoCase(firstExtension(a), firstExtension(b)); });
    // Each row's data is its type record, which CheckKind and ApplyFiles read back. An associated
    // extension is checked; otherwise column 2 shows whatever OxIsAssociated left in the zeroed
    // owner buffer.
    for (const Row& r : rows) {
        const int at = InsertRow(list, RowCount(list), r.extension, reinterpret_cast<LPARAM>(r.type), r.type->imageIndex);
        SetCell(list, at, 1, r.formats);
        char16_t owner[kPathUnits] = {};
        if (OxIsAssociated(r.extension.c_str(), owner))
            SetRowChecked(list, at, true);
        else
            SetCell(list, at, 2, owner);
    }
}

// Matches Kind() exactly against 1 or 2. It marks the page touched and changed even when no row
// matched.
void CheckKind(HWND page, uint32_t kind, bool on) {
    HWND list = GetDlgItem(page, kAssocList);
    for (int row = 0; row < RowCount(list); ++row)
        if (reinterpret_cast<const ox_FILETYPE_RECORD*>(RowData(list, row))->Kind() == kind)
            SetRowChecked(list, row, on);
    g_associationsTouched = true;
    MarkChanged(page);
}

// Unchecked rows lose their association. Checked rows are registered only when the type's icon
// location is found, with a description built from a fixed prefix and the format name.
void ApplyFiles(HWND page) {
    HWND list = GetDlgItem(page, kAssocList);
    if (g_associationsTouched) {
        bool handled = false;
        for (int row = 0; row < RowCount(list); ++row) {
            auto* type = reinterpret_cast<ox_FILETYPE_RECORD*>(RowData(list, row));
            const std::u16string extension = Cell(list, row, 0);
            if (!RowChecked(list, row)) {
                OxRemoveAssociation(extension.c_str());
                handled = true;
                continue;
            }
            std::u16string iconFile;
            int iconIndex = 0;
            if (!OxTypeIconLocation(*type, &iconFile, &iconIndex))
                continue;
            const std::u16string description = u"Vistara " + type->formatName;
            OxSetAssociation(extension.c_str(), description.c_str(), iconFile.c_str(), iconIndex, 1);
            handled = true;
        }
        // The shell is told that associations changed only when at least one row was removed or
        // set.
        if (handled)
            SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
        g_associationsTouched = false;
    }
    if (g_combosTouched) {
        const int visible = ComboSelection(page, kVisibleFiles);
        // Combo index to stored FileType: 0 gives 1, 1 gives 3, and 2 gives 0. LoadFileLayout maps
        // back 1 to 0, 3 to 1, and any other value to 2.
        SettingsWriteInt(kLayout, "FileType", visible == 0 ? 1 : visible == 1 ? 3 : 0);
        SettingsWriteInt(kLayout, "OnStartup", ComboSelection(page, kLaunchMode));
        g_combosTouched = false;
    }
    // Written on every apply, whether or not the box changed.
    SettingsWriteInt(kLayout, "FoldersInFiles", Checked(page, kShowFolders));
}

// The lower controls show the stored layout values.
void LoadFileLayout(HWND page) {
    // The three entries must stay in this order for the FileType mapping to hold.
    for (int id : {1369, 1370, 1371})
        ComboAdd(page, kVisibleFiles, LngText(id));
    for (int id : {1372, 1373, 1374})
        ComboAdd(page, kLaunchMode, LngText(id));
    const int fileType = SettingsReadInt(kLayout, "FileType", 1);
    ComboSelect(page, kVisibleFiles, fileType == 1 ? 0 : fileType == 3 ? 1 : 2);
    // Out-of-range stored values are clamped to the three launch entries.
    ComboSelect(page, kLaunchMode, std::clamp(SettingsReadInt(kLayout, "OnStartup", 0), 0, 2));
    Check(page, kShowFolders, SettingsReadInt(kLayout, "FoldersInFiles", 0) != 0);
}

INT_PTR FilesPage(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        LngTranslateWindow(page, nullptr);
        // The flags are cleared and the filled mark is held false while the list fills, so the
        // check states set by FillAssociations do not count as user changes.
        g_filesFilled = false;
        g_associationsTouched = g_combosTouched = false;
        FillAssociations(page);
        LoadFileLayout(page);
        g_filesFilled = true;
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wparam), code = HIWORD(wparam);
        if (code == BN_CLICKED) {
            switch (id) {
            case kSelectAll:
                // Select-all checks both kinds, each call marking the page changed.
                CheckKind(page, 2, true);
                CheckKind(page, 1, true);
                break;
            case kSelect3d: CheckKind(page, 1, true); break;
            case kUnselect3d: CheckKind(page, 1, false); break;
            case kSelect2d: CheckKind(page, 2, true); break;
            case kUnselect2d: CheckKind(page, 2, false); break;
            case kShowFolders: MarkChanged(page); break;
            default: break;
            }
        } else if (code == CBN_SELCHANGE && (id == kVisibleFiles || id == kLaunchMode)) {
            g_combosTouched = true;
            MarkChanged(page);
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        const NMHDR* h = Header(lparam);
        if (!h)
            return FALSE;
        if (auto answer = ApplyOrHelp(page, lparam, ApplyFiles, nullptr))
            return *answer;
        // Counts only changes to the state-image bits, which hold the checkbox, and only after
        // filling; selection and focus changes are ignored.
        if (h->idFrom == kAssocList && h->code == static_cast<UINT>(LVN_ITEMCHANGED) && g_filesFilled) {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
            if (change->uChanged & LVIF_STATE && ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK)) {
                g_associationsTouched = true;
                MarkChanged(page);
            }
        }
        // Other list notifications are left unhandled.
        return FALSE;
    }
    default: return FALSE;
    }
}

// ---- Textures -------------------------------------------------------------------------------------

constexpr int kFolderList = 141, kFolderAdd = 142, kFolderDelete = 143, kFolderEdit = 144, kFolderUp = 146,
              kFolderDown = 147;
constexpr int kTextureRes = 148, kBilinear = 149, kUseAlpha = 264, kReload = 265, kPerspective = 426;
constexpr int kRecursiveText = 2261;
// Exponents 4 to 12 give sizes 16 to 4096; the combo index is the exponent minus 4.
constexpr int kSmallestExponent = 4, kLargestExponent = 12;

// Edit and Delete need a selection, Up needs a row above, and Down needs a row below. Example:
// with three rows and the last selected, Down is disabled.
void FolderButtons(HWND page) {
    HWND list = GetDlgItem(page, kFolderList);
    const int row = SelectedRow(list), rows = RowCount(list);
    EnableWindow(GetDlgItem(page, kFolderEdit), row >= 0);
    EnableWindow(GetDlgItem(page, kFolderDelete), row >= 0);
    EnableWindow(GetDlgItem(page, kFolderUp), row > 0);
    EnableWindow(GetDlgItem(page, kFolderDown), row >= 0 && row < rows - 1);
}

// Column 1 holds the recursive text or nothing, and apply reads only whether it is empty. A
// checked row means the folder is included.
void AddFolderRow(HWND list, const std::u16string& folder, bool recursive, bool on) {
    const int at = InsertRow(list, RowCount(list), folder, 0);
    SetCell(list, at, 1, recursive ? LngText(kRecursiveText) : u"");
    SetRowChecked(list, at, on);
}

// Folders are read as "0", "1" and so on until a number is missing or empty, so the list must stay
// numbered without gaps. "n_sub" gives recursion, and a nonzero "n_exclude" unchecks the row.
void LoadTextures(HWND page) {
    HWND list = GetDlgItem(page, kFolderList);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    InsertColumn(list, 0, LngText(2259), 200);
    InsertColumn(list, 1, LngText(2260), 80);
    for (int n = 0;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%d", n);
        char16_t folder[kPathUnits + 1] = {};
        if (!SettingsReadStringW(kTextures, name, folder, sizeof folder) || !folder[0])
            break;
        std::snprintf(name, sizeof name, "%d_sub", n);
        const bool recursive = SettingsReadInt(kTextures, name, 0) != 0;
        std::snprintf(name, sizeof name, "%d_exclude", n);
        AddFolderRow(list, folder, recursive, SettingsReadInt(kTextures, name, 0) == 0);
    }
    for (int e = kSmallestExponent; e <= kLargestExponent; ++e) {
        char16_t text[32] = {};
        const std::string size = std::to_string(1 << e);
        const std::u16string wide = OxToWide(size + " x " + size);
        // The longest entry, "4096 x 4096", is 11 units, which fits the zeroed 32-unit buffer with
        // its terminator.
        std::copy(wide.begin(), wide.end(), text);
        ComboAdd(page, kTextureRes, text);
    }
    // With no stored value, 11 is used, so "2048 x 2048" at index 7 is selected.
    const int exponent = std::clamp(SettingsReadInt(kRender, "TextureRes", 11), kSmallestExponent, kLargestExponent);
    ComboSelect(page, kTextureRes, exponent - kSmallestExponent);
    Check(page, kBilinear, SettingsReadInt(kRender, "TextureFilter", 1) != 0);
    Check(page, kUseAlpha, SettingsReadInt(kRender, "UseAlpha32", 0) != 0);
    Check(page, kReload, SettingsReadInt(kRender, "ReloadTextures", 1) != 0);
    Check(page, kPerspective, Defaults().perspectiveCorrection != 0);
    FolderButtons(page);
}

// Swaps both cells and the check states but not the row data, which is 0 for every folder row. It
// selects b, so the selection follows the moved folder.
void SwapRows(HWND list, int a, int b) {
    const std::u16string ta[2] = {Cell(list, a, 0), Cell(list, a, 1)}, tb[2] = {Cell(list, b, 0), Cell(list, b, 1)};
    const bool ca = RowChecked(list, a), cb = RowChecked(list, b);
    for (int c = 0; c < 2; ++c) {
        SetCell(list, a, c, tb[c]);
        SetCell(list, b, c, ta[c]);
    }
    SetRowChecked(list, a, cb);
    SetRowChecked(list, b, ca);
    SelectRow(list, b);
}

// The current path is cut to 259 units to leave room for the terminator, then used as the
// browser's start folder. A cancel leaves the row unchanged.
void EditFolder(HWND page, int row) {
    HWND list = GetDlgItem(page, kFolderList);
    char16_t folder[kPathUnits] = {};
    const std::u16string current = Cell(list, row, 0).substr(0, kPathUnits - 1);
    std::copy(current.begin(), current.end(), folder);
    if (!OxChooseFolder(page, folder, LngText(1403)))
        return;
    SetCell(list, row, 0, folder);
    MarkChanged(page);
}

// Runs for every button click and resolution change. The default case covers the checkboxes and
// the combo. Up and Down mark the page changed even when no swap happened, and the early returns
// skip the button refresh.
void TextureCommand(HWND page, int id) {
    HWND list = GetDlgItem(page, kFolderList);
    const int row = SelectedRow(list);
    switch (id) {
    case kFolderAdd: {
        char16_t folder[kPathUnits] = {};
        if (!OxChooseFolder(page, folder, LngText(1403)))
            return;
        AddFolderRow(list, folder, false, true);
        SelectRow(list, RowCount(list) - 1);
        MarkChanged(page);
        break;
    }
    case kFolderDelete:
        // Any answer but Yes keeps the row. After a delete the previous row is selected, or row 0
        // when the first row went.
        if (row < 0 || MessageBoxW(page, LngText(1049), LngText(1046), MB_YESNOCANCEL | MB_ICONWARNING) != IDYES)
            return;
        SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
        if (RowCount(list))
            SelectRow(list, std::max(row - 1, 0));
        MarkChanged(page);
        break;
    case kFolderEdit:
        if (row >= 0)
            EditFolder(page, row);
        break;
    case kFolderUp:
        if (row > 0)
            SwapRows(list, row, row - 1);
        MarkChanged(page);
        break;
    case kFolderDown:
        if (row >= 0 && row + 1 < RowCount(list))
            SwapRows(list, row, row + 1);
        MarkChanged(page);
        break;
    default: MarkChanged(page); break;
    }
    FolderButtons(page);
}

// A double-click on column 1 toggles the recursive text; anywhere else on a row it edits the
// folder. An iItem below 0 is a click on empty space.
void FolderDoubleClick(HWND page, const NMITEMACTIVATE& hit) {
    HWND list = GetDlgItem(page, kFolderList);
    if (hit.iItem < 0)
        return;
    if (hit.iSubItem == 1) {
        SetCell(list, hit.iItem, 1, Cell(list, hit.iItem, 1).empty() ? LngText(kRecursiveText) : u"");
        MarkChanged(page);
        return;
    }
    EditFolder(page, hit.iItem);
}

// The new values go in first; only then are the numbers past the new end removed, so a failed
// write leaves the earlier list readable.
void ApplyTextures(HWND page) {
    HWND list = GetDlgItem(page, kFolderList);
    // Exclusions are stored only with common controls 4.7 or later (the small tolerance absorbs
    // float rounding). Otherwise every "n_exclude" is deleted, so all folders load as included.
    const bool excludes = OxCommonControlsVersion() >= 4.7f - 1e-4f;
    const int rows = RowCount(list);
    for (int n = 0; n < rows; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%d", n);
        // A failed path write stops the whole apply, so the remaining folders and the render
        // values below are not written.
        if (!SettingsWriteStringW(kTextures, name, Cell(list, n, 0).c_str()))
            return;
        std::snprintf(name, sizeof name, "%d_sub", n);
        SettingsWriteInt(kTextures, name, Cell(list, n, 1).empty() ? 0 : 1);
        std::snprintf(name, sizeof name, "%d_exclude", n);
        if (excludes && !RowChecked(list, n))
            SettingsWriteInt(kTextures, name, 1);
        else
            SettingsDeleteValue(kTextures, name);
    }
    // Removes old numbers past the new count until the first missing one. Example: with five
    // stored and three rows, 0 to 2 are rewritten, 3 and 4 are deleted with their suffixes, and
    // the loop stops at 5.
    for (int n = rows;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%d", n);
        if (!SettingsValueSize(kTextures, name))
            break;
        SettingsDeleteValue(kTextures, name);
        for (const char* suffix : {"_sub", "_exclude"}) {
            std::snprintf(name, sizeof name, "%d%s", n, suffix);
            SettingsDeleteValue(kTextures, name);
        }
    }
    // No selection (-1) becomes index 0, giving 16. Index 7 stores exponent 11 and a texture side
    // of 2048.
    const int index = std::max(ComboSelection(page, kTextureRes), 0);
    SettingsWriteInt(kRender, "TextureRes", index + kSmallestExponent);
    Defaults().textureSide = 1 << (index + kSmallestExponent);
    Defaults().bilinear = Checked(page, kBilinear);
    Defaults().keepAlpha = Checked(page, kUseAlpha);
    Defaults().perspectiveCorrection = Checked(page, kPerspective);
    SettingsWriteInt(kRender, "TextureFilter", Defaults().bilinear);
    SettingsWriteInt(kRender, "UseAlpha32", Defaults().keepAlpha);
    // Reloading is kept only in the settings store, not in the defaults.
    SettingsWriteInt(kRender, "ReloadTextures", Checked(page, kReload));
    SettingsWriteInt(kRender, "TextureCorrection", Defaults().perspectiveCorrection);
}

INT_PTR TexturesPage(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        LngTranslateWindow(page, nullptr);
        LoadTextures(page);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wparam), code = HIWORD(wparam);
        if (code == BN_CLICKED || (id == kTextureRes && code == CBN_SELCHANGE))
            TextureCommand(page, id);
        return TRUE;
    }
    // F1 shows the same topic as the sheet's help button.
    case WM_HELP: ShowHelpTopic("opt_txt.htm"); return TRUE;
    case WM_NOTIFY: {
        const NMHDR* h = Header(lparam);
        if (!h)
            return FALSE;
        if (auto answer = ApplyOrHelp(page, lparam, ApplyTextures, "opt_txt.htm"))
            return *answer;
        // For list views, NM_DBLCLK carries an NMITEMACTIVATE. Item changes refresh the buttons as
        // the selection moves.
        if (h->idFrom == kFolderList && h->code == static_cast<UINT>(NM_DBLCLK))
            FolderDoubleClick(page, *reinterpret_cast<const NMITEMACTIVATE*>(lparam));
        else if (h->idFrom == kFolderList && h->code == static_cast<UINT>(LVN_ITEMCHANGED))
            FolderButtons(page);
        return FALSE;
    }
    default: return FALSE;
    }
}

// ---- Render ---------------------------------------------------------------------------------------

constexpr int kDepthCombo = 150, kLineSmooth = 151, kPolygonSmooth = 152, kVertexArrays = 328, kNoExposeRedraw = 427,
              kIncremental = 428, kGpu = 531, kConfigure = 2003, kConfigureLabel = 2001, kConfigureIcon = 2002;
constexpr int kDepths[3] = {16, 24, 32};

void LoadRender(HWND page) {
    for (int bits : kDepths) {
        char16_t text[64] = {};
        LngFormatW(text, 64, 1387, bits);
        ComboAdd(page, kDepthCombo, text);
    }
    const ox_SCENESETTINGS& s = Defaults();
    // Stored depths map to entries by threshold; for example, a depth of 20 selects the 16-bit
    // entry.
    ComboSelect(page, kDepthCombo, s.depthBits >= 32 ? 2 : s.depthBits >= 24 ? 1 : 0);
    Check(page, kLineSmooth, s.lineSmoothing);
    Check(page, kPolygonSmooth, s.polygonSmoothing);
    Check(page, kVertexArrays, s.vertexArrays);
    // Bit 0 of swapBits drives one box and bit 1 the other; ApplyRender rebuilds both from the
    // boxes.
    Check(page, kNoExposeRedraw, s.swapBits & 1);
    Check(page, kIncremental, s.swapBits & 2);
    Check(page, kGpu, s.gpuTransform);
    const int vendor = g_vendor ? g_vendor() : 0;
    // The driver configuration controls are shown only for vendor 0, which includes no hook at
    // all, or vendor 2.
    const bool driverGroup = vendor == 0 || vendor == 2;
    for (int id : {kConfigure, kConfigureLabel, kConfigureIcon})
        if (HWND control = GetDlgItem(page, id))
            ShowWindow(control, driverGroup ? SW_SHOW : SW_HIDE);
}

void ApplyRender(HWND page) {
    ox_SCENESETTINGS& s = Defaults();
    // The selection is clamped so that -1 maps to 16 bits.
    s.depthBits = static_cast<uint8_t>(kDepths[std::clamp(ComboSelection(page, kDepthCombo), 0, 2)]);
    s.lineSmoothing = Checked(page, kLineSmooth);
    s.polygonSmoothing = Checked(page, kPolygonSmooth);
    s.vertexArrays = Checked(page, kVertexArrays);
    s.swapBits = static_cast<uint8_t>((Checked(page, kNoExposeRedraw) ? 1 : 0) | (Checked(page, kIncremental) ? 2 : 0));
    s.gpuTransform = Checked(page, kGpu);
    SettingsWriteInt(kOpenGL, "LineSmooth", s.lineSmoothing);
    SettingsWriteInt(kOpenGL, "PolygonSmooth", s.polygonSmoothing);
    SettingsWriteInt(kOpenGL, "DepthBits", s.depthBits);
    SettingsWriteInt(kOpenGL, "Ext", s.vertexArrays);
    SettingsWriteInt(kOpenGL, "Swap", s.swapBits);
    SettingsWriteInt(kOpenGL, "GPU", s.gpuTransform);
}

INT_PTR RenderPage(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        LngTranslateWindow(page, nullptr);
        LoadRender(page);
        return TRUE;
    case WM_COMMAND:
        // Configure runs the driver dialog at once rather than on Apply; other clicks and combo
        // changes only mark the page changed.
        if (LOWORD(wparam) == kConfigure && HIWORD(wparam) == BN_CLICKED)
            OxConfigureDisplayDriver(page);
        else if (HIWORD(wparam) == BN_CLICKED || HIWORD(wparam) == CBN_SELCHANGE)
            MarkChanged(page);
        return TRUE;
    case WM_HELP: ShowHelpTopic("opt_render.htm"); return TRUE;
    case WM_NOTIFY: return ApplyOrHelp(page, lparam, ApplyRender, "opt_render.htm").value_or(FALSE);
    default: return FALSE;
    }
}

// ---- 2D Viewer ------------------------------------------------------------------------------------

constexpr int kBackground = 388, kMarkers = 387;
// A checkbox id, its settings name, and the value used when the name is not stored.
struct TwoDBox {
    int id;
    const char* name;
    int def;
};
constexpr TwoDBox kTwoDBoxes[] = {
    {423, "ViewShrink", 1}, {424, "ViewEnlarge", 0}, {482, "ViewShrink_", 1}, {483, "ViewEnlarge_", 0}};

void Load2d(HWND page) {
    // Colour buttons take their colour in wparam through kOxColorSet; white is the default when
    // nothing is stored.
    SendDlgItemMessageW(page, kBackground, kOxColorSet,
                        static_cast<WPARAM>(SettingsReadInt(kOx2dSection, kOx2dBackgroundName, 0xFFFFFF)), 0);
    SendDlgItemMessageW(page, kMarkers, kOxColorSet,
                        static_cast<WPARAM>(SettingsReadInt(kOx2dSection, kOx2dMarkerName, 0xFFFFFF)), 0);
    for (const TwoDBox& b : kTwoDBoxes)
        Check(page, b.id, SettingsReadInt(kOx2dSection, b.name, b.def) != 0);
}

void Apply2d(HWND page) {
    SettingsWriteInt(kOx2dSection, kOx2dBackgroundName,
                     static_cast<int>(SendDlgItemMessageW(page, kBackground, kOxColorGet, 0, 0)));
    SettingsWriteInt(kOx2dSection, kOx2dMarkerName, static_cast<int>(SendDlgItemMessageW(page, kMarkers, kOxColorGet, 0, 0)));
    for (const TwoDBox& b : kTwoDBoxes)
        SettingsWriteInt(kOx2dSection, b.name, Checked(page, b.id));
}

INT_PTR TwoDPage(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        LngTranslateWindow(page, nullptr);
        Load2d(page);
        return TRUE;
    // Colour buttons send kOxColorChanged after a pick, which enables Apply.
    case kOxColorChanged: MarkChanged(page); return TRUE;
    case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED)
            MarkChanged(page);
        return TRUE;
    case WM_HELP: ShowHelpTopic("opt_2d.htm"); return TRUE;
    case WM_NOTIFY: return ApplyOrHelp(page, lparam, Apply2d, "opt_2d.htm").value_or(FALSE);
    default: return FALSE;
    }
}

// ---- Material defaults ----------------------------------------------------------------------------

constexpr int kGlossEdit = 380, kLevelEdit = 381, kReflectionEdit = 408, kOpacityEdit = 212, kPreview = 385,
              kMaterialReset = 410;

// Shows a fraction as a rounded percentage; for example, 0.2 is shown as "20".
void SetPercent(HWND dialog, int id, float fraction) {
    OxSetDlgItemText(dialog, id, OxToWide(std::to_string(static_cast<int>(std::lround(fraction * 100)))).c_str());
}

// The edit's integer, or false when it holds none.
bool IntegerOf(HWND dialog, int id, int* value) {
    // Only spaces are trimmed, and from_chars must consume the rest. " 7 " gives 7 and "-5" gives
    // -5, while "12a", "+5" and an empty edit give false.
    char16_t text[32] = {};
    OxGetDlgItemText(dialog, id, text, 32);
    const std::string ansi = OxToAnsi(text);
    const char* begin = ansi.c_str();
    while (*begin == ' ')
        ++begin;
    const char* end = ansi.c_str() + ansi.size();
    while (end > begin && end[-1] == ' ')
        --end;
    return begin != end && std::from_chars(begin, end, *value).ptr == end;
}

void FillMaterialEdits(HWND dialog) {
    SetPercent(dialog, kGlossEdit, Defaults().glossiness);
    SetPercent(dialog, kLevelEdit, Defaults().specularLevel);
    SetPercent(dialog, kReflectionEdit, Defaults().reflection);
}

// Draws a highlight curve of cos raised to a power. Power is 2·2^(gloss/10): gloss 20 gives 8,
// gloss 0 gives 2, and gloss 100 gives 2048. Level 100 makes the peak reach the top margin.
void DrawHighlight(HWND dialog, const DRAWITEMSTRUCT& d) {
    int gloss = 0, level = 0;
    if (!IntegerOf(dialog, kGlossEdit, &gloss) || !IntegerOf(dialog, kLevelEdit, &level))
        return;
    // Unparsable or out-of-range edits leave the preview undrawn, without even erasing its
    // background.
    if (gloss < 0 || gloss > 100 || level < 0 || level > 1000)
        return;
    const RECT& area = d.rcItem;
    FillRect(d.hDC, &area, GetSysColorBrush(COLOR_BTNFACE));
    const double power = 2 * std::pow(2.0, 10.0 * gloss / 100.0);
    const double height = level / 100.0;
    const int w = area.right - area.left, h = area.bottom - area.top - 10;
    if (w <= 0 || h <= 0)
        return;
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    HGDIOBJ pen = SelectObject(d.hDC, GetStockObject(BLACK_PEN));
    for (int i = 0; i < w; ++i) {
        // c runs from cos(-π/2), which is 0, at the left edge to 1 in the middle; negative values
        // are clamped to 0 before the power.
        const double c = std::cos((i - w / 2.0) / w * std::numbers::pi);
        // The baseline is five pixels above the bottom minus the curve height; at the centre with
        // level 100, y is area.top + 5.
        const int y = static_cast<int>(area.top + 5 + h - h * height * std::pow(std::max(c, 0.0), power));
        if (y < h + 5) {
            RECT column = {area.left + i, y + 1, area.left + i + 1, y + 1 + h - y + 4};
            FillRect(d.hDC, &column, white);
        }
        if (i == 0)
            MoveToEx(d.hDC, area.left + i, y, nullptr);
        else
            LineTo(d.hDC, area.left + i, y);
    }
    SelectObject(d.hDC, pen);
}

// The up-down ranges are 0 to 100, with 0 to 1000 for the level. Opacity is shown as 0 and
// disabled.
INT_PTR MaterialDefaultsProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        LngTranslateWindow(dialog, nullptr);
        SendDlgItemMessageW(dialog, 382, UDM_SETRANGE32, 0, 100);
        SendDlgItemMessageW(dialog, 383, UDM_SETRANGE32, 0, 1000);
        SendDlgItemMessageW(dialog, 409, UDM_SETRANGE32, 0, 100);
        SendDlgItemMessageW(dialog, 214, UDM_SETRANGE32, 0, 100);
        OxSetDlgItemText(dialog, kOpacityEdit, u"0");
        EnableWindow(GetDlgItem(dialog, kOpacityEdit), FALSE);
        FillMaterialEdits(dialog);
        return TRUE;
    case WM_DRAWITEM: {
        const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        if (!d || d->CtlID != kPreview)
            return FALSE;
        DrawHighlight(dialog, *d);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wparam), code = HIWORD(wparam);
        if ((id == kGlossEdit || id == kLevelEdit) && code == EN_CHANGE) {
            InvalidateRect(GetDlgItem(dialog, kPreview), nullptr, TRUE);
        } else if (id == kMaterialReset && code == BN_CLICKED) {
            // Reset writes the defaults and deletes the stored section at once, so it holds even
            // if the dialog is then cancelled.
            Defaults().glossiness = 0.2f;
            Defaults().specularLevel = 1.0f;
            Defaults().reflection = 0;
            FillMaterialEdits(dialog);
            SettingsDeleteSection(kDefMat);
            InvalidateRect(GetDlgItem(dialog, kPreview), nullptr, TRUE);
        } else if (id == IDOK) {
            const struct {
                int id;
                float* field;
            } fields[] = {{kGlossEdit, &Defaults().glossiness},
                          {kLevelEdit, &Defaults().specularLevel},
                          {kReflectionEdit, &Defaults().reflection}};
            // Only edits that parse change their field, each at value × 0.01, so a level of 1000
            // becomes 10. Typed values are taken as parsed, without the up-down ranges.
            for (const auto& f : fields) {
                int value = 0;
                if (IntegerOf(dialog, f.id, &value))
                    *f.field = static_cast<float>(value) * 0.01f;
            }
            SettingsWriteFloat(kDefMat, "Reflection", Defaults().reflection);
            SettingsWriteFloat(kDefMat, "Glossiness", Defaults().glossiness);
            SettingsWriteFloat(kDefMat, "SpecLevel", Defaults().specularLevel);
            EndDialog(dialog, 1);
        } else if (id == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        return TRUE;
    }
    default: return FALSE;
    }
}

// ---- The folder browser ----------------------------------------------------------------------------

int SelectStartFolder(HWND browser, UINT msg, LPARAM, LPARAM data) {
    // data is the browse info's lParam, the start path. OxChooseFolder keeps that string alive
    // while the browser runs; with null data nothing is selected.
    if (msg == BFFM_INITIALIZED && data)
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

}  // namespace

// Returns 0 when there is no API object or no sheet.
int ShowOptionsSheet(HWND owner, int startPage) {
    OX_API* api = OxApiObject();
    ox_PROPSHEET* sheet = api ? api->CreatePropertySheet(owner) : nullptr;
    if (!sheet)
        return 0;
    struct Page {
        int dialog, title, icon;
        DLGPROC proc;
    };
    // Each entry gives a dialog template, a title text and an icon resource, with 0 meaning no
    // icon. The order here is the page order that startPage indexes.
    static const Page kPages[] = {{9, 1300, 217, ColorsPage},  {10, 1301, 0, ViewPage},    {11, 1302, 216, FilesPage},
                                  {16, 1303, 0, TexturesPage}, {17, 1304, 0, RenderPage}, {49, 1307, 218, TwoDPage}};
    for (const Page& p : kPages) {
        PROPSHEETPAGEW page{};
        page.dwSize = sizeof page;
        // Pages with an icon get one more flag bit (4) than the others.
        page.dwFlags = p.icon ? 0x2C : 0x28;
        page.hInstance = OxResourceModule();
        page.pszTemplate = MAKEINTRESOURCEW(p.dialog);
        page.pszIcon = MAKEINTRESOURCEW(p.icon);
        page.pszTitle = LngText(p.title);
        page.pfnDlgProc = p.proc;
        sheet->AddPage(&page);
    }
    OxBroadcastCommand(kCmdAddOptionPages, reinterpret_cast<intptr_t>(sheet), 0);
    // A negative start page opens the first page.
    const int result = sheet->Show(startPage < 0 ? 0 : startPage, LngText(kCaptionText));
    // By Show's documented answers, a cancelled sheet returns 2, which is nonzero, so it also
    // broadcasts the options-applied command.
    if (result)
        OxBroadcastCommand(kOxCmdOptionsApplied, 0, 0);
    // The sheet is destroyed after every run that created it.
    sheet->Destroy();
    return result;
}

// Returns the EndDialog value: 1 after OK and 0 after Cancel.
int ShowMaterialDefaults(HWND owner) {
    return static_cast<int>(
        DialogBoxParamW(OxResourceModule(), MAKEINTRESOURCEW(51), owner, MaterialDefaultsProc, 0));
}

// path must hold kPathUnits units. On refusal or cancel it is left unchanged and 0 is returned.
int OxChooseFolder(HWND owner, char16_t* path, const char16_t* title) {
    std::u16string start = path;
    // One trailing separator is dropped from the start path before it is handed to the browser.
    if (!start.empty() && (start.back() == u'\\' || start.back() == u'/'))
        start.pop_back();
    char16_t display[kPathUnits] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = display;
    info.lpszTitle = title;
    info.lpfn = SelectStartFolder;
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (!chosen)
        return 0;
    // A choice longer than the caller's buffer is refused, and the user told: cut, it would name
    // another folder (the shell never cuts a path either).
    char16_t folder[MAX_PATH] = {};
    const BOOL ok = SHGetPathFromIDListW(chosen, folder);
    // The shell's item list is freed right after the path is taken from it.
    CoTaskMemFree(chosen);
    const size_t length = std::char_traits<char16_t>::length(folder);
    // Example: a 259-character path fits with its terminator, while 260 characters are refused.
    if (!ok || length >= kPathUnits) {
        const std::u16string text = OxToWide("The chosen folder's path is too long: at most " +
                                             std::to_string(kPathUnits - 1) +
                                             " characters fit. Choose a folder with a shorter path.");
        MessageBoxW(owner, text.c_str(), LngText(41), MB_OK | MB_ICONWARNING);
        return 0;
    }
    std::copy(folder, folder + length + 1, path);
    return 1;
}

int OxConfigureDisplayDriver(HWND window) {
    // The owner is the grandparent, the parent of the page's sheet. A null window skips the
    // commands sent to it.
    HWND owner = window ? GetParent(GetParent(window)) : nullptr;
    constexpr int kDriverConfigCommand = 32872;
    if (owner)
        SendMessageW(owner, WM_COMMAND, kDriverConfigCommand, 1);
    auto* config = static_cast<ox_GLCONFIG*>(OxCreateExtension(kOxGLConfigName));
    if (!config)
        return 0;
    const int result = config->ConfigureDisplay();
    // With an owner, the second command (2) and the broadcast follow only a result of 1; other
    // results return after releasing the extension.
    if (owner && result != 1) {
        config->Release();
        return result;
    }
    if (owner)
        SendMessageW(owner, WM_COMMAND, kDriverConfigCommand, 2);
    // Without an owner, a result of 1 still broadcasts options-applied.
    if (result == 1)
        OxBroadcastCommand(kOxCmdOptionsApplied, reinterpret_cast<intptr_t>(window), 0);
    config->Release();
    return result;
}

// Returns the previous hook, so a caller can restore or chain it; null clears it.
OxVideoVendorFn OxSetVideoVendorHook(OxVideoVendorFn hook) {
    OxVideoVendorFn previous = g_vendor;
    g_vendor = hook;
    return previous;
}
