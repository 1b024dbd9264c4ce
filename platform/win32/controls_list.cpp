// The "ListBox" and "ComboBox" classes. Both keep their items in a ListItems; a combo box's list
// is not a window of its own here: dropping it down is a state the test hooks and
// CB_SHOWDROPDOWN change.
#include "controls_internal.h"

#include <algorithm>
#include <cstring>

#include "text_internal.h"

namespace win32 {

namespace {

// One row of a list box or combo box. `data` is the item data of LB_SETITEMDATA and
// CB_SETITEMDATA; for lists without strings it is also what the item shows and what searches
// compare.
struct ListItem {
    std::u16string text;
    ULONG_PTR data = 0;
    bool selected = false;  // multiple-selection list boxes
};

/// The items of a list box or combo box, with the searches both answer.
struct ListItems {
    std::vector<ListItem> items;
    // Only LB_ADDSTRING and CB_ADDSTRING obey it; an insert at an index keeps the index it was
    // given.
    bool sorted = false;
    bool strings = true;  // false: owner-drawn without LBS_HASSTRINGS, the "text" is the data

    int Count() const { return static_cast<int>(items.size()); }
    // Every handler checks an index here before touching `items`, so -1 and indices past the end
    // give -1 (LB_ERR, CB_ERR) rather than a read out of range.
    bool Valid(int i) const { return i >= 0 && i < Count(); }
    /// An item's data, or -1 (LB_ERR, CB_ERR) for a bad index.
    LRESULT Data(int i) const { return Valid(i) ? static_cast<LRESULT>(items[static_cast<size_t>(i)].data) : -1; }
    // Returns TRUE when the index exists. A bad index gives -1 and leaves the items unchanged.
    LRESULT SetData(int i, LPARAM data) {
        if (!Valid(i))
            return -1;
        items[static_cast<size_t>(i)].data = static_cast<ULONG_PTR>(data);
        return TRUE;
    }

    /// Inserts at an index (-1: the end; sorted lists find their own place); the index, or -1.
    int Insert(int at, std::u16string text, ULONG_PTR data, bool by_sort) {
        // -1 and 0..Count() are accepted. Count() appends, so with 3 items, 3 is valid and 4
        // fails.
        if (at < -1 || at > Count())
            return -1;
        // Only an add into a sorted list of strings looks for a place. Owner-drawn lists without
        // strings have no text to compare, so they append.
        if (by_sort && sorted && strings) {
            // upper_bound compares folded-case UTF-8 forms. It puts the new text after any items
            // that compare equal, so equal texts keep their order of adding: adding "b" to ["a",
            // "B", "c"] gives index 2, after "B".
            auto pos = std::upper_bound(items.begin(), items.end(), text, [](const std::u16string& t, const ListItem& item) {
                return FoldCase(Utf16ToUtf8(t)) < FoldCase(Utf16ToUtf8(item.text));
            });
            at = static_cast<int>(pos - items.begin());
        } else if (at == -1) {
            at = Count();
        }
        // New items start unselected, even in a multiple-selection list.
        items.insert(items.begin() + at, ListItem{std::move(text), data, false});
        return at;
    }

    /// The first item after `start` (-1 or out of range: from the top), wrapping, whose text
    /// starts with (or, exact, equals) the text without regard to case; lists without strings
    /// compare the item data. -1 when none.
    int Find(int start, const std::u16string& text, bool exact, ULONG_PTR data = 0) const {
        // An empty list matches nothing, even an empty prefix.
        int n = Count();
        if (n == 0)
            return -1;
        // Any start outside -1..n-1 searches from the top, the same as -1.
        if (start < -1 || start >= n)
            start = -1;
        for (int k = 1; k <= n; ++k) {
            // The search starts at the item after `start`, wraps, and ends at `start` itself. With
            // n = 4 and start = 2 it visits 3, 0, 1, 2.
            int i = (start + k) % n;
            const ListItem& item = items[static_cast<size_t>(i)];
            if (!strings) {
                if (item.data == data)
                    return i;
                continue;
            }
            // An exact match is a prefix match of equal length, so case is ignored in both: "ABC"
            // matches "abc" exactly, and "ab" finds "abc" only as a prefix.
            bool match = exact ? (item.text.size() == text.size() && StartsWithNoCase(item.text, text))
                               : StartsWithNoCase(item.text, text);
            if (match)
                return i;
        }
        return -1;
    }
};

/// Copies an item's text for LB_GETTEXT / CB_GETLBTEXT, whose buffer carries no size: the whole
/// text and its terminator, as the length messages told the caller to make room for. Lists
/// without strings copy the item data.
LRESULT CopyItemText(const ListItems& list, int i, LPARAM buffer, bool ansi) {
    // The index is checked before the buffer, so a bad index and a null buffer both answer -1.
    if (!list.Valid(i))
        return -1;
    const ListItem& item = list.items[static_cast<size_t>(i)];
    if (!buffer)
        return -1;
    // Without strings the "text" is the raw item data: sizeof(ULONG_PTR) bytes are copied and that
    // byte count is returned. This matches what ItemTextLength reports.
    if (!list.strings) {
        std::memcpy(reinterpret_cast<void*>(buffer), &item.data, sizeof item.data);
        return sizeof item.data;
    }
    int units = TextUnits(item.text, ansi);
    // The size given to CopyTextOut is the text's own length plus the terminator, since the
    // caller's buffer has no known size. A caller that made room from LB_GETTEXTLEN + 1 gets the
    // whole text.
    return CopyTextOut(item.text, reinterpret_cast<void*>(buffer), static_cast<size_t>(units) + 1, ansi);
}

// The length in units of the message's width, without the terminator. UTF-8 counts for ANSI can
// differ from the UTF-16 count. Lists without strings report the size of the item data.
LRESULT ItemTextLength(const ListItems& list, int i, bool ansi) {
    if (!list.Valid(i))
        return -1;
    return list.strings ? TextUnits(list.items[static_cast<size_t>(i)].text, ansi) : sizeof(ULONG_PTR);
}

/// The text argument of an add, insert or find: item data for lists without strings.
std::u16string ItemArgument(const ListItems& list, LPARAM lparam, bool ansi, ULONG_PTR& data) {
    // `data` is always written: 0 for lists with strings, the lparam value itself for lists
    // without. Find then compares that value with each item's data.
    data = 0;
    if (!list.strings) {
        data = static_cast<ULONG_PTR>(lparam);
        return {};
    }
    return TextArgument(lparam, ansi);
}

// WM_DELETEITEM to the parent for one removed item. A window without a parent is not told.
void SendDeleteItem(HWND control, UINT type, int index, ULONG_PTR data) {
    HWND parent = GetParent(control);
    if (!parent)
        return;
    DELETEITEMSTRUCT d{};
    d.CtlType = type;
    d.CtlID = static_cast<UINT>(GetDlgCtrlID(control));
    d.itemID = static_cast<UINT>(index);
    d.hwndItem = control;
    d.itemData = data;
    SendMessageW(parent, WM_DELETEITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
}

/// WM_MEASUREITEM for an owner-drawn list: the height the owner asks for, else the default.
int MeasureItem(HWND control, UINT type, int item, int default_height) {
    // The owner gets the client width and the default height, and may change itemHeight.
    MEASUREITEMSTRUCT m{};
    m.CtlType = type;
    m.CtlID = static_cast<UINT>(GetDlgCtrlID(control));
    m.itemID = static_cast<UINT>(item);
    RECT r;
    GetClientRect(control, &r);
    m.itemWidth = static_cast<UINT>(r.right - r.left);
    m.itemHeight = static_cast<UINT>(default_height);
    if (HWND parent = GetParent(control))
        SendMessageW(parent, WM_MEASUREITEM, m.CtlID, reinterpret_cast<LPARAM>(&m));
    // Only heights from 1 to 32767 are taken. An owner that leaves 0 or writes a larger value gets
    // the default instead.
    return m.itemHeight > 0 && m.itemHeight < 32768 ? static_cast<int>(m.itemHeight) : default_height;
}

/// The height of a line of the font (or the system font) plus a little room.
int DefaultItemHeight(HWND control, HFONT font) {
    // Two pixels of room above the font's line. With a 16-pixel line, items are 18 pixels high.
    return FontLineHeight(control, font) + 2;
}

// Asks the owner to draw a whole item (ODA_DRAWENTIRE). A disabled control adds ODS_DISABLED to
// the state given.
void SendDrawItem(HWND control, UINT type, HDC dc, int item, const RECT& rect, UINT state, ULONG_PTR data) {
    DRAWITEMSTRUCT di{};
    di.CtlType = type;
    di.CtlID = static_cast<UINT>(GetDlgCtrlID(control));
    di.itemID = static_cast<UINT>(item);
    di.itemAction = ODA_DRAWENTIRE;
    di.itemState = state | (IsWindowEnabled(control) ? 0u : ODS_DISABLED);
    di.hwndItem = control;
    di.hDC = dc;
    di.rcItem = rect;
    di.itemData = data;
    if (HWND parent = GetParent(control))
        SendMessageW(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

// Draws a plain item's text in one vertically centred line, two pixels in from the left. `&` is
// drawn as it is, and tabs expand.
void DrawItemText(HDC dc, const std::u16string& text, RECT rect, bool selected) {
    // The DC's text colour is saved and restored, so a selected row's highlight colour does not
    // leak into the next row.
    COLORREF ink = GetTextColor(dc);
    if (selected) {
        FillSolid(dc, rect, GetSysColor(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    }
    SetBkMode(dc, TRANSPARENT);
    rect.left += 2;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
    SetTextColor(dc, ink);
}

// ---- List box -----------------------------------------------------------------------------------

struct ListBoxState {
    // Set by WM_SETFONT and, through HandleControlBasics, for owner-drawn lists. Selected into the
    // DC when painting.
    HFONT font = nullptr;
    ListItems list;
    int cursel = -1;  // single selection; the caret of a multiple-selection list
    // Index of the item in the first row. ClampTop keeps it between 0 and Count() minus the
    // visible rows.
    int top = 0;
    // Pixels per row, for every item: owner-drawn lists measure only item 0.
    int item_height = 0;
    bool focused = false;
    bool scrolls = false;  // made with WS_VSCROLL: the bar comes and goes with the overflow
};

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

// LBS_MULTIPLESEL and LBS_EXTENDEDSEL both keep per-item `selected` flags. `cursel` is then only
// the caret.
bool IsMultiple(HWND hwnd) { return StyleOf(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }
bool IsOwnerDrawn(HWND hwnd) { return StyleOf(hwnd) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE); }

// Whole rows only, at least one. A 100-pixel client with 18-pixel items gives 5. The 1 floor on
// the height avoids a division by zero before an item height is known.
int VisibleRows(HWND hwnd, const ListBoxState& s) {
    RECT r;
    GetClientRect(hwnd, &r);
    return std::max(1, static_cast<int>(r.bottom - r.top) / std::max(1, s.item_height));
}

// The last page ends with the last item. With 10 items and 4 rows, top stays in 0..6; with fewer
// items than rows, top is 0.
void ClampTop(HWND hwnd, ListBoxState& s) {
    int rows = VisibleRows(hwnd, s);
    s.top = std::clamp(s.top, 0, std::max(0, s.list.Count() - rows));
}

/// The vertical scroll bar follows the items: shown when they overflow (for WS_VSCROLL lists).
void UpdateScrollBar(HWND hwnd, ListBoxState& s) {
    // The top is clamped before nPos is taken from it, and again after SetScrollInfo, which can
    // change the client area when it shows or hides the bar. Lists made without WS_VSCROLL are
    // only clamped.
    ClampTop(hwnd, s);
    if (!s.scrolls)
        return;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    if (StyleOf(hwnd) & LBS_DISABLENOSCROLL)
        si.fMask |= SIF_DISABLENOSCROLL;
    si.nMin = 0;
    // The range is in items and the page in rows. With 10 items and 4 rows the bar spans 0..9 with
    // a page of 4, so it scrolls to 6 at most, as ClampTop allows.
    si.nMax = std::max(0, s.list.Count() - 1);
    si.nPage = static_cast<UINT>(VisibleRows(hwnd, s));
    si.nPos = s.top;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    ClampTop(hwnd, s);
}

// What every change to the items, the top or the item height calls: the bar and top follow, and
// the whole client is repainted.
void Changed(HWND hwnd, ListBoxState& s) {
    UpdateScrollBar(hwnd, s);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Rows are placed relative to the top. Items above it get a negative top edge and items below the
// visible rows lie past the client, so callers check.
RECT ItemRect(HWND hwnd, const ListBoxState& s, int i) {
    RECT r;
    GetClientRect(hwnd, &r);
    int y = (i - s.top) * s.item_height;
    return RECT{0, y, r.right, y + s.item_height};
}

// Multiple-selection lists read the item's flag; single-selection lists compare with `cursel`.
bool IsSelected(HWND hwnd, const ListBoxState& s, int i) {
    if (!s.list.Valid(i))
        return false;
    return IsMultiple(hwnd) ? s.list.items[static_cast<size_t>(i)].selected : s.cursel == i;
}

// Scrolls the least needed: an item above the top becomes the first row, and an item below the
// last row becomes the last. With 4 rows, top 0 and i = 6, top becomes 3.
void EnsureVisible(HWND hwnd, ListBoxState& s, int i) {
    int rows = VisibleRows(hwnd, s);
    if (i < s.top)
        s.top = i;
    else if (i >= s.top + rows)
        s.top = i - rows + 1;
    UpdateScrollBar(hwnd, s);
}

// `s` is held by a shared pointer for the whole paint, so an owner that destroys the window during
// WM_DRAWITEM leaves an orphaned state rather than a freed one.
void PaintListBox(HWND hwnd, const std::shared_ptr<ListBoxState>& s) {
    ControlPaint paint(hwnd, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    HBRUSH bg = ControlColors(hwnd, dc, WM_CTLCOLORLISTBOX, true);
    FillRect(dc, &paint.client(), bg);
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    bool owner = IsOwnerDrawn(hwnd);
    // One row more than VisibleRows so a partly shown last row is drawn too.
    int rows = VisibleRows(hwnd, *s) + 1;
    // The items to draw are read before any callback: the owner may change the list meanwhile.
    struct Row {
        int index;
        RECT rect;
        UINT state;
        ULONG_PTR data;
        std::u16string text;
    };
    std::vector<Row> draw;
    for (int i = s->top; i < s->list.Count() && i < s->top + rows; ++i) {
        RECT r = ItemRect(hwnd, *s, i);
        // Stops at the first row that starts below the client.
        if (r.top >= paint.client().bottom)
            break;
        // ODS_FOCUS goes to the caret row only while the list has the focus.
        UINT state = (IsSelected(hwnd, *s, i) ? ODS_SELECTED : 0u) | (s->focused && s->cursel == i ? ODS_FOCUS : 0u);
        const ListItem& item = s->list.items[static_cast<size_t>(i)];
        draw.push_back(Row{i, r, state, item.data, item.text});
    }
    // Drawn from the copies, so items the owner deletes or adds during WM_DRAWITEM do not move the
    // rows being drawn.
    for (const Row& row : draw) {
        if (owner)
            SendDrawItem(hwnd, ODT_LISTBOX, dc, row.index, row.rect, row.state, row.data);
        else
            DrawItemText(dc, row.text, row.rect, row.state & ODS_SELECTED);
    }
    // The owner is asked to draw item -1 in the first row's place, with only ODS_FOCUS.
    if (owner && draw.empty() && s->focused) {
        // An empty owner-drawn list still shows where the focus is.
        RECT r{0, 0, paint.client().right, s->item_height};
        SendDrawItem(hwnd, ODT_LISTBOX, dc, -1, r, ODS_FOCUS, 0);
    }
}

/// Selects an item as the user does (LBN_SELCHANGE when it changed and LBS_NOTIFY is set).
void UserSelect(HWND hwnd, const std::shared_ptr<ListBoxState>& s, int i) {
    // A bad index, such as a click below the last item (-1), or an LBS_NOSEL list, changes nothing
    // and notifies nothing.
    if (!s->list.Valid(i) || (StyleOf(hwnd) & LBS_NOSEL))
        return;
    bool changed;
    if (IsMultiple(hwnd)) {
        auto& item = s->list.items[static_cast<size_t>(i)];
        // LBS_MULTIPLESEL toggles the item, and LBS_EXTENDEDSEL always selects it. Either way the
        // caret moves to it and the change counts, so LBN_SELCHANGE is sent on every click.
        item.selected = !item.selected || (StyleOf(hwnd) & LBS_EXTENDEDSEL);
        changed = true;
        s->cursel = i;
    } else {
        // A single-selection list notifies only when a different item is chosen; clicking the
        // selected item again is silent.
        changed = s->cursel != i;
        s->cursel = i;
    }
    EnsureVisible(hwnd, *s, i);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (changed && (StyleOf(hwnd) & LBS_NOTIFY))
        NotifyCommand(hwnd, LBN_SELCHANGE);
}

// The item under a client y, or -1 above the client and below the last item. With 18-pixel items
// and top 2, y = 40 gives item 4.
int ItemAt(const ListBoxState& s, int y) {
    if (y < 0)
        return -1;
    int i = s.top + y / std::max(1, s.item_height);
    return s.list.Valid(i) ? i : -1;
}

// One line for the test hooks. Two items with the first flagged selected and the caret on it give:
// items 2 selection 0 ["a"*, "b"]. Lists without strings show the item data in decimal.
std::string DescribeList(const ListItems& list, int cursel) {
    std::string out = "items " + std::to_string(list.Count()) + " selection " + std::to_string(cursel);
    for (int i = 0; i < list.Count(); ++i) {
        const ListItem& item = list.items[static_cast<size_t>(i)];
        out += i == 0 ? " [" : ", ";
        out += list.strings ? "\"" + Utf16ToUtf8(item.text) + "\"" : std::to_string(item.data);
        if (item.selected)
            out += "*";
    }
    // An empty list gets no brackets at all.
    if (list.Count())
        out += "]";
    return out;
}

/// Deletes one item (or all for -1), telling an owner-drawn list's owner.
void DeleteItems(HWND hwnd, UINT type, ListItems& list, int i, bool owner) {
    // The removed items' indices and data are kept before erasing, and the owner is told only
    // after the list has changed. Deleting all reports indices 0..n-1 as they were. A single index
    // must be valid; the callers check it.
    std::vector<std::pair<int, ULONG_PTR>> gone;
    if (i == -1) {
        for (int k = 0; k < list.Count(); ++k)
            gone.emplace_back(k, list.items[static_cast<size_t>(k)].data);
        list.items.clear();
    } else {
        gone.emplace_back(i, list.items[static_cast<size_t>(i)].data);
        list.items.erase(list.items.begin() + i);
    }
    if (owner)
        for (auto& [index, data] : gone)
            SendDeleteItem(hwnd, type, index, data);
}

}  // namespace

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Null only before WM_NCCREATE; those messages go straight to DefWindowProcW. On WM_NCDESTROY
    // the state is already out of the table but `s` still holds it for this last message.
    auto s = StateForMessage<ListBoxState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    // Only plain lists derive their item height from the font. Owner-drawn lists pass the font on
    // to HandleControlBasics and keep the height their owner measured.
    if (msg == WM_SETFONT && !IsOwnerDrawn(hwnd)) {
        s->font = reinterpret_cast<HFONT>(wparam);
        s->item_height = DefaultItemHeight(hwnd, s->font);
        Changed(hwnd, *s);
        return 0;
    }
    if (HandleControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    bool ansi = MessageIsAnsi();
    // Most list messages take the item index in wparam.
    int i = static_cast<int>(wparam);
    switch (msg) {
    case WM_CREATE: {
        DWORD style = StyleOf(hwnd);
        // The style is read once at creation. Later style changes do not change scrolling, sorting
        // or whether items carry strings.
        s->scrolls = style & WS_VSCROLL;
        s->list.sorted = style & LBS_SORT;
        // Plain lists always have strings; owner-drawn ones only with LBS_HASSTRINGS.
        s->list.strings = !IsOwnerDrawn(hwnd) || (style & LBS_HASSTRINGS);
        s->item_height = DefaultItemHeight(hwnd, s->font);
        // Owner-drawn lists ask WM_MEASUREITEM once, for item 0, and use that height for all rows.
        if (IsOwnerDrawn(hwnd))
            s->item_height = MeasureItem(hwnd, ODT_LISTBOX, 0, s->item_height);
        UpdateScrollBar(hwnd, *s);
        return 0;
    }
    case WM_NCDESTROY:
        // Owner-drawn lists send WM_DELETEITEM for each remaining item before the window goes. The
        // message then still reaches DefWindowProcW.
        if (IsOwnerDrawn(hwnd))
            DeleteItems(hwnd, ODT_LISTBOX, s->list, -1, true);
        break;
    case WM_SIZE:
        UpdateScrollBar(hwnd, *s);
        break;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        ULONG_PTR data;
        std::u16string text = ItemArgument(s->list, lparam, ansi, data);
        // An add appends or finds its sorted place. An insert uses wparam as the index, -1 meaning
        // the end.
        int at = s->list.Insert(msg == LB_ADDSTRING ? -1 : i, std::move(text), data, msg == LB_ADDSTRING);
        if (at < 0)
            return LB_ERR;
        // A single selection at or after the new index moves with its item. With cursel 2 and an
        // insert at 1, cursel becomes 3. Multiple-selection lists keep their caret index.
        if (!IsMultiple(hwnd) && s->cursel >= at)
            ++s->cursel;
        Changed(hwnd, *s);
        return at;
    }
    // A selection on the deleted item is cleared; one after it moves up. The answer is the number
    // of items left.
    case LB_DELETESTRING:
        if (!s->list.Valid(i))
            return LB_ERR;
        DeleteItems(hwnd, ODT_LISTBOX, s->list, i, IsOwnerDrawn(hwnd));
        if (s->cursel == i)
            s->cursel = -1;
        else if (s->cursel > i)
            --s->cursel;
        Changed(hwnd, *s);
        return s->list.Count();
    // Also scrolls back to the top; owner-drawn lists get a WM_DELETEITEM for each item.
    case LB_RESETCONTENT:
        DeleteItems(hwnd, ODT_LISTBOX, s->list, -1, IsOwnerDrawn(hwnd));
        s->cursel = -1;
        s->top = 0;
        Changed(hwnd, *s);
        return 0;
    case LB_GETCOUNT:
        return s->list.Count();
    // Multiple-selection lists refuse it. -1 clears the selection and still answers LB_ERR.
    case LB_SETCURSEL:
        if (IsMultiple(hwnd))
            return LB_ERR;
        if (i == -1) {
            s->cursel = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return LB_ERR;
        }
        if (!s->list.Valid(i))
            return LB_ERR;
        s->cursel = i;
        EnsureVisible(hwnd, *s, i);
        InvalidateRect(hwnd, nullptr, TRUE);
        return i;
    case LB_GETCURSEL:
        // Multiple-selection lists answer the caret when it is a valid item. Single-selection
        // lists answer the selection, LB_ERR when none.
        return IsMultiple(hwnd) ? (s->list.Valid(s->cursel) ? s->cursel : LB_ERR) : (s->cursel >= 0 ? s->cursel : LB_ERR);
    case LB_SETSEL: {
        if (!IsMultiple(hwnd))
            return LB_ERR;
        // LB_SETSEL takes the item in lparam (-1: all items) and the new state in wparam.
        int at = static_cast<int>(lparam);
        if (at == -1) {
            for (auto& item : s->list.items)
                item.selected = wparam != 0;
        } else {
            if (!s->list.Valid(at))
                return LB_ERR;
            s->list.items[static_cast<size_t>(at)].selected = wparam != 0;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case LB_GETSEL:
        // LB_GETSEL answers 1 or 0, and LB_ERR for a bad index.
        return s->list.Valid(i) ? (IsSelected(hwnd, *s, i) ? 1 : 0) : LB_ERR;
    case LB_GETSELCOUNT: {
        if (!IsMultiple(hwnd))
            return LB_ERR;
        return std::count_if(s->list.items.begin(), s->list.items.end(), [](const ListItem& item) { return item.selected; });
    }
    case LB_GETSELITEMS: {
        // wparam is the number of ints the caller's array holds. With room for 2 and items 1, 3
        // and 4 selected, only 1 and 3 are written and 2 is returned.
        if (!IsMultiple(hwnd) || !lparam)
            return LB_ERR;
        int* out = reinterpret_cast<int*>(lparam);
        int n = 0;
        for (int k = 0; k < s->list.Count() && n < i; ++k)
            if (s->list.items[static_cast<size_t>(k)].selected)
                out[n++] = k;
        return n;
    }
    case LB_GETTEXT:
        return CopyItemText(s->list, i, lparam, ansi);
    case LB_GETTEXTLEN:
        return ItemTextLength(s->list, i, ansi);
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
        ULONG_PTR data;
        std::u16string text = ItemArgument(s->list, lparam, ansi, data);
        int found = s->list.Find(i, text, msg == LB_FINDSTRINGEXACT, data);
        if (found < 0)
            return LB_ERR;
        if (msg == LB_SELECTSTRING && !IsMultiple(hwnd)) {
            s->cursel = found;
            EnsureVisible(hwnd, *s, found);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return found;
    }
    case LB_GETTOPINDEX:
        return s->top;
    // Index 0 is accepted on an empty list. Changed then clamps the top, so asking for the last
    // item of a long list leaves the last page shown.
    case LB_SETTOPINDEX:
        if (!s->list.Valid(i) && !(i == 0 && s->list.Count() == 0))
            return LB_ERR;
        s->top = i;
        Changed(hwnd, *s);
        return 0;
    // The rect follows ItemRect, so items scrolled out of view get rects outside the client.
    case LB_GETITEMRECT: {
        if (!lparam || (!s->list.Valid(i) && !(i == 0 && s->list.Count() == 0)))
            return LB_ERR;
        *reinterpret_cast<RECT*>(lparam) = ItemRect(hwnd, *s, i);
        return 1;
    }
    case LB_GETITEMDATA:
        return s->list.Data(i);
    case LB_SETITEMDATA:
        return s->list.SetData(i, lparam);
    // LB_GETCARETINDEX answers `cursel` as it is, -1 included.
    case LB_GETCARETINDEX:
        return s->cursel;
    case LB_SETCARETINDEX:
        if (!s->list.Valid(i))
            return LB_ERR;
        // Only multiple-selection lists move their caret. A single-selection list just scrolls the
        // item into view and keeps its selection.
        if (IsMultiple(hwnd))
            s->cursel = i;
        EnsureVisible(hwnd, *s, i);
        return 0;
    case LB_GETITEMHEIGHT:
        return s->item_height;
    case LB_SETITEMHEIGHT: {
        // Only the low word counts, and heights from 1 to 255.
        int h = static_cast<int>(LOWORD(lparam));
        if (h <= 0 || h > 255)
            return LB_ERR;
        s->item_height = h;
        Changed(hwnd, *s);
        return 0;
    }
    // The answer packs the item in the low word and 1 in the high word when the point is outside
    // the client or below the last item. A point below 5 items answers item 4 with 1; an empty
    // list answers 0 with 1.
    case LB_ITEMFROMPOINT: {
        int at = ItemAt(*s, GET_Y_LPARAM(lparam));
        RECT r;
        GetClientRect(hwnd, &r);
        bool outside = at < 0 || !PtInRect(&r, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        if (at < 0)
            at = std::max(0, s->list.Count() - 1);
        return MAKELONG(at, outside ? 1 : 0);
    }
    case WM_VSCROLL: {
        int rows = VisibleRows(hwnd, *s);
        switch (LOWORD(wparam)) {
        case SB_LINEUP: --s->top; break;
        case SB_LINEDOWN: ++s->top; break;
        case SB_PAGEUP: s->top -= rows; break;
        case SB_PAGEDOWN: s->top += rows; break;
        case SB_TOP: s->top = 0; break;
        // Count() is beyond any valid top. Changed clamps it to the last page.
        case SB_BOTTOM: s->top = s->list.Count(); break;
        case SB_THUMBPOSITION:
        // The thumb position is the signed high word of wparam, in items, as the range set in
        // UpdateScrollBar.
        case SB_THUMBTRACK: s->top = static_cast<int>(static_cast<short>(HIWORD(wparam))); break;
        default: break;
        }
        Changed(hwnd, *s);
        return 0;
    }
    case WM_MOUSEWHEEL:
        // Each notch of 120 scrolls three rows, up for a positive delta. Integer division drops
        // partial notches: a delta of 60 scrolls nothing, -240 scrolls six rows down.
        s->top -= GET_WHEEL_DELTA_WPARAM(wparam) / 120 * 3;
        Changed(hwnd, *s);
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        // Focus comes before the selection, so LBN_SETFOCUS reaches the parent before
        // LBN_SELCHANGE.
        UserSelect(hwnd, s, ItemAt(*s, GET_Y_LPARAM(lparam)));
        return 0;
    case WM_LBUTTONDBLCLK: {
        int at = ItemAt(*s, GET_Y_LPARAM(lparam));
        if (at >= 0 && (StyleOf(hwnd) & LBS_NOTIFY))
            NotifyCommand(hwnd, LBN_DBLCLK);
        return 0;
    }
    // Moves from `cursel`. With no selection, VK_UP and VK_HOME pick item 0. On an empty list
    // every key gives -1, which UserSelect ignores. In multiple-selection lists the move goes
    // through UserSelect, so LBS_MULTIPLESEL toggles the item arrived at.
    case WM_KEYDOWN: {
        int at = s->cursel;
        switch (wparam) {
        case VK_UP: at = std::max(0, at - 1); break;
        case VK_DOWN: at = std::min(s->list.Count() - 1, at + 1); break;
        case VK_HOME: at = 0; break;
        case VK_END: at = s->list.Count() - 1; break;
        default: return 0;
        }
        UserSelect(hwnd, s, at);
        return 0;
    }
    // `focused` only drives the ODS_FOCUS and highlight state of painting. The notification goes
    // only to LBS_NOTIFY lists.
    case WM_SETFOCUS:
        s->focused = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        if (StyleOf(hwnd) & LBS_NOTIFY)
            NotifyCommand(hwnd, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        if (StyleOf(hwnd) & LBS_NOTIFY)
            NotifyCommand(hwnd, LBN_KILLFOCUS);
        return 0;
    case WM_PAINT:
        PaintListBox(hwnd, s);
        return 0;
    default:
        // The registered test message is not a constant, so it is matched here rather than in a
        // case label.
        if (msg == ControlTestMessage()) {
            auto* request = reinterpret_cast<TestRequest*>(lparam);
            switch (static_cast<TestAction>(wparam)) {
            case TestAction::kDescribe:
                *request->text += DescribeList(s->list, s->cursel);
                return 1;
            case TestAction::kChooseItem:
            case TestAction::kDoubleClickItem: {
                // A click is aimed at the middle of the item after scrolling it into view, so the
                // same path as a user's click selects it and notifies.
                if (!s->list.Valid(request->a))
                    return 0;
                EnsureVisible(hwnd, *s, request->a);
                RECT r = ItemRect(hwnd, *s, request->a);
                LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
                SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
                // A double click follows a single click, as the system delivers one: down, up,
                // double-click, up.
                if (static_cast<TestAction>(wparam) == TestAction::kDoubleClickItem) {
                    SendMessageW(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
                    SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
                }
                return 1;
            }
            default:
                return 0;
            }
        }
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// ---- Combo box ----------------------------------------------------------------------------------

namespace {

// Control id of the combo box's child edit. Its WM_COMMAND notifications come back to the combo
// box.
constexpr int kEditId = 1001;

// State of a combo box. Its list is only these items and the `dropped` flag; no list window is
// made.
struct ComboState {
    HFONT font = nullptr;
    ListItems list;
    int cursel = -1;
    bool dropped = false;
    bool focused = false;
    int item_height = 0;
    // Taken from CREATESTRUCT before the window is shrunk to its field height. It is the height
    // CB_GETDROPPEDCONTROLRECT answers.
    int dropped_height = 0;  // the height the control was made with: its list's room
    HWND edit = nullptr;     // CBS_DROPDOWN and CBS_SIMPLE
    // While set, EN_CHANGE and EN_UPDATE from the edit are not passed on as CBN_EDIT*
    // notifications.
    bool syncing = false;    // the edit's text is being set by the combo box itself
};

// The low two style bits are the kind: CBS_SIMPLE, CBS_DROPDOWN or CBS_DROPDOWNLIST.
DWORD ComboKind(HWND hwnd) { return StyleOf(hwnd) & 3; }
bool ComboOwnerDrawn(HWND hwnd) { return StyleOf(hwnd) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE); }

/// The text the selection field shows follows the selection.
void SyncText(HWND hwnd, ComboState& s) {
    // With no selection, or a list without strings, the text is empty.
    std::u16string text = s.list.Valid(s.cursel) && s.list.strings ? s.list.items[static_cast<size_t>(s.cursel)].text
                                                                      : std::u16string();
    // Goes to DefWindowProcW directly, past this class's own WM_SETTEXT, which would forward to
    // the edit or look the text up as an item.
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The edit changes only when an item is selected. Clearing the selection keeps what the user
    // typed.
    if (s.edit && s.cursel >= 0) {
        s.syncing = true;
        SetWindowTextW(s.edit, text.c_str());
        s.syncing = false;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

// A simple combo box's list is always shown, so it never drops or closes. Setting the state it
// already has sends nothing.
void SetDropped(HWND hwnd, ComboState& s, bool dropped) {
    if (ComboKind(hwnd) == CBS_SIMPLE || s.dropped == dropped)
        return;
    // CBN_DROPDOWN is sent while still closed, and CBN_CLOSEUP once closed, so the parent sees
    // each before or after the change as it happens.
    if (dropped)
        NotifyCommand(hwnd, CBN_DROPDOWN);
    s.dropped = dropped;
    if (!dropped)
        NotifyCommand(hwnd, CBN_CLOSEUP);
}

// Three pixels of border above and below the text. 18-pixel items give a 24-pixel field.
int FieldHeight(const ComboState& s) { return s.item_height + 6; }

void PaintCombo(HWND hwnd, const std::shared_ptr<ComboState>& s) {
    ControlPaint paint(hwnd, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    const RECT& client = paint.client();
    bool list_field = ComboKind(hwnd) == CBS_DROPDOWNLIST;
    // A drop-down list's field asks for static colours; kinds with an edit ask for edit colours.
    HBRUSH bg = ControlColors(hwnd, dc, list_field ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, true);
    FillRect(dc, &client, bg);
    DrawEdge3D(dc, client, true);
    // The arrow button is as wide as a vertical scroll bar and is inset 2 pixels inside the sunken
    // edge. It looks pressed while dropped.
    int button = GetSystemMetrics(SM_CXVSCROLL);
    RECT arrow{client.right - 2 - button, client.top + 2, client.right - 2, client.bottom - 2};
    if (ComboKind(hwnd) != CBS_SIMPLE) {
        FillSolid(dc, arrow, GetSysColor(COLOR_BTNFACE));
        DrawEdge3D(dc, arrow, s->dropped);
        int cx = (arrow.left + arrow.right) / 2, cy = (arrow.top + arrow.bottom) / 2;
        COLORREF ink = GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        // A downward triangle of four rows, 7, 5, 3 and 1 pixels wide, centred on the button.
        for (int row = 0; row < 4; ++row)
            FillSolid(dc, RECT{cx - 3 + row, cy - 1 + row, cx + 4 - row, cy + row}, ink);
    }
    if (!list_field)
        return;  // the edit shows the text
    RECT field{client.left + 3, client.top + 3, arrow.left - 1, client.bottom - 3};
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    // The field is highlighted only while focused and closed.
    bool highlight = s->focused && !s->dropped;
    if (ComboOwnerDrawn(hwnd)) {
        ULONG_PTR data = s->list.Valid(s->cursel) ? s->list.items[static_cast<size_t>(s->cursel)].data : 0;
        // The owner draws the field with ODS_COMBOBOXEDIT. With no selection the item is -1 and
        // the data 0.
        SendDrawItem(hwnd, ODT_COMBOBOX, dc, s->cursel, field,
                     ODS_COMBOBOXEDIT | (highlight ? ODS_SELECTED | ODS_FOCUS : 0u), data);
        return;
    }
    if (s->list.Valid(s->cursel))
        DrawItemText(dc, s->list.items[static_cast<size_t>(s->cursel)].text, field, highlight);
}

/// Picks an item as the user does from the dropped list.
void UserChoose(HWND hwnd, const std::shared_ptr<ComboState>& s, int i) {
    // The list drops, the item is chosen, and it closes again, so the parent gets CBN_DROPDOWN,
    // CBN_SELCHANGE (only for a new item), CBN_SELENDOK and CBN_CLOSEUP in that order. For
    // CBS_SIMPLE only the middle two are sent.
    if (!s->list.Valid(i))
        return;
    SetDropped(hwnd, *s, true);
    bool changed = s->cursel != i;
    s->cursel = i;
    SyncText(hwnd, *s);
    if (changed)
        NotifyCommand(hwnd, CBN_SELCHANGE);
    NotifyCommand(hwnd, CBN_SELENDOK);
    SetDropped(hwnd, *s, false);
}

}  // namespace

LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto s = StateForMessage<ComboState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    // Handled here in full: the font also goes to the edit. Non-owner-drawn combos take a new item
    // height and have the window resized to the new field height.
    if (msg == WM_SETFONT) {
        s->font = reinterpret_cast<HFONT>(wparam);
        if (s->edit)
            SendMessageW(s->edit, WM_SETFONT, wparam, lparam);
        if (!ComboOwnerDrawn(hwnd)) {
            s->item_height = DefaultItemHeight(hwnd, s->font);
            RECT r;
            GetWindowRect(hwnd, &r);
            SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, FieldHeight(*s), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    if (HandleControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    bool ansi = MessageIsAnsi();
    int i = static_cast<int>(wparam);
    switch (msg) {
    case WM_CREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        DWORD style = StyleOf(hwnd);
        s->list.sorted = style & CBS_SORT;
        s->list.strings = !ComboOwnerDrawn(hwnd) || (style & CBS_HASSTRINGS);
        // The creation height, before the window is shrunk to its field.
        s->dropped_height = cs->cy;
        s->item_height = DefaultItemHeight(hwnd, s->font);
        if (ComboOwnerDrawn(hwnd))
            s->item_height = MeasureItem(hwnd, ODT_COMBOBOX, 0, s->item_height);
        RECT r;
        GetClientRect(hwnd, &r);
        // Drop-down and simple combos get an edit across the field. Drop-down combos leave room
        // for the arrow button; simple ones have none.
        if (ComboKind(hwnd) == CBS_DROPDOWN || ComboKind(hwnd) == CBS_SIMPLE) {
            int button = ComboKind(hwnd) == CBS_SIMPLE ? 0 : GetSystemMetrics(SM_CXVSCROLL);
            s->edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 3, 3,
                                      std::max<int>(1, r.right - 6 - button), std::max(1, s->item_height), hwnd,
                                      reinterpret_cast<HMENU>(static_cast<uintptr_t>(kEditId)), cs->hInstance, nullptr);
        }
        // Simple combos keep their made height; the others shrink to the field.
        if (ComboKind(hwnd) != CBS_SIMPLE)
            SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, FieldHeight(*s), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_NCDESTROY:
        if (ComboOwnerDrawn(hwnd))
            DeleteItems(hwnd, ODT_COMBOBOX, s->list, -1, true);
        break;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_COMMAND:
        // Only the own edit's notifications count, and not while SyncText sets its text.
        if (s->edit && reinterpret_cast<HWND>(lparam) == s->edit && !s->syncing) {
            if (HIWORD(wparam) == EN_UPDATE)
                NotifyCommand(hwnd, CBN_EDITUPDATE);
            if (HIWORD(wparam) == EN_CHANGE) {
                std::u16string text = WindowTextOf(s->edit);
                // The combo box's own text follows the edit's, so its window text is always what
                // the edit shows.
                DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
                NotifyCommand(hwnd, CBN_EDITCHANGE);
            }
        }
        return 0;
    case WM_SETTEXT:
        // With an edit, the text goes to the edit and then to the combo's own text. The result is
        // nonzero only if both succeed. If the edit fails, the own text is left unchanged.
        if (s->edit)
            return SendMessageW(s->edit, WM_SETTEXT, wparam, lparam) && DefWindowProcW(hwnd, msg, wparam, lparam);
        {
            // A drop-down list shows only its items: the text selects the item it names.
            int found = s->list.Find(-1, TextArgument(lparam, false), true);
            // A drop-down list takes only the exact text of an item, case ignored. Any other text
            // answers CB_ERR and changes nothing.
            if (found < 0)
                return CB_ERR;
            s->cursel = found;
            SyncText(hwnd, *s);
            return TRUE;
        }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        ULONG_PTR data;
        std::u16string text = ItemArgument(s->list, lparam, ansi, data);
        int at = s->list.Insert(msg == CB_ADDSTRING ? -1 : i, std::move(text), data, msg == CB_ADDSTRING);
        if (at < 0)
            return CB_ERR;
        // A selection at or after the new index moves with its item.
        if (s->cursel >= at)
            ++s->cursel;
        return at;
    }
    case CB_DELETESTRING:
        if (!s->list.Valid(i))
            return CB_ERR;
        DeleteItems(hwnd, ODT_COMBOBOX, s->list, i, ComboOwnerDrawn(hwnd));
        // Deleting the selected item clears the selection and empties the combo's own text. The
        // edit keeps its text, since SyncText leaves it alone without a selection.
        if (s->cursel == i) {
            s->cursel = -1;
            SyncText(hwnd, *s);
        } else if (s->cursel > i) {
            --s->cursel;
        }
        return s->list.Count();
    case CB_RESETCONTENT:
        DeleteItems(hwnd, ODT_COMBOBOX, s->list, -1, ComboOwnerDrawn(hwnd));
        s->cursel = -1;
        SyncText(hwnd, *s);
        return CB_OKAY;
    case CB_GETCOUNT:
        return s->list.Count();
    case CB_GETLBTEXT:
        return CopyItemText(s->list, i, lparam, ansi);
    case CB_GETLBTEXTLEN:
        return ItemTextLength(s->list, i, ansi);
    case CB_GETITEMDATA:
        return s->list.Data(i);
    case CB_SETITEMDATA:
        return s->list.SetData(i, lparam);
    case CB_SHOWDROPDOWN:
        SetDropped(hwnd, *s, wparam != 0);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return s->dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
        if (!lparam)
            return CB_ERR;
        RECT r;
        GetWindowRect(hwnd, &r);
        // The rect is in screen coordinates. It is the control's own width, from its top down to
        // the creation height, or to the field height if that is taller. A combo made 200 high
        // with a 24-pixel field answers a rect 200 high.
        r.bottom = r.top + std::max<int>(s->dropped_height, FieldHeight(*s));
        *reinterpret_cast<RECT*>(lparam) = r;
        return TRUE;
    }
    case CB_GETCURSEL:
        return s->cursel >= 0 ? s->cursel : CB_ERR;
    // -1 clears the selection and its text, and still answers CB_ERR. Any other bad index answers
    // CB_ERR and changes nothing.
    case CB_SETCURSEL:
        if (i != -1 && !s->list.Valid(i))
            return CB_ERR;
        s->cursel = i;
        SyncText(hwnd, *s);
        return i == -1 ? CB_ERR : i;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
        ULONG_PTR data;
        std::u16string text = ItemArgument(s->list, lparam, ansi, data);
        int found = s->list.Find(i, text, msg == CB_FINDSTRINGEXACT, data);
        if (found < 0)
            return CB_ERR;
        // CB_SELECTSTRING selects in every kind and brings the field text with it.
        if (msg == CB_SELECTSTRING) {
            s->cursel = found;
            SyncText(hwnd, *s);
        }
        return found;
    }
    case CB_GETITEMHEIGHT:
        return s->item_height;
    case CB_SETITEMHEIGHT: {
        // Unlike LB_SETITEMHEIGHT, the whole lparam is taken, and wparam is not read. Only the
        // item height and a repaint change; the window is not resized.
        int h = static_cast<int>(lparam);
        if (h <= 0 || h > 255)
            return CB_ERR;
        s->item_height = h;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case CB_LIMITTEXT:
        // Answers TRUE even without an edit.
        if (s->edit)
            SendMessageW(s->edit, EM_LIMITTEXT, wparam, 0);
        return TRUE;
    case CB_GETEDITSEL:
        return s->edit ? SendMessageW(s->edit, EM_GETSEL, wparam, lparam) : CB_ERR;
    case CB_SETEDITSEL:
        // The low and high words of lparam are the start and end, read as signed, so -1 passes to
        // EM_SETSEL as -1.
        return s->edit ? (SendMessageW(s->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lparam))),
                                       static_cast<LPARAM>(static_cast<short>(HIWORD(lparam)))),
                          TRUE)
                       : CB_ERR;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        // A click anywhere on the control opens a closed list or closes an open one.
        SetDropped(hwnd, *s, !s->dropped);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_KEYDOWN: {
        int at = s->cursel;
        switch (wparam) {
        case VK_UP: at = std::max(0, at - 1); break;
        case VK_DOWN: at = std::min(s->list.Count() - 1, at + 1); break;
        // F4 opens or closes the list without moving the selection.
        case VK_F4: SetDropped(hwnd, *s, !s->dropped); return 0;
        default: return 0;
        }
        // Arrows change the selection and notify CBN_SELCHANGE without dropping the list or
        // sending CBN_SELENDOK. At either end nothing happens.
        if (s->list.Valid(at) && at != s->cursel) {
            s->cursel = at;
            SyncText(hwnd, *s);
            NotifyCommand(hwnd, CBN_SELCHANGE);
        }
        return 0;
    }
    case WM_SETFOCUS:
        s->focused = true;
        // Focus moves on to the edit. The WM_KILLFOCUS that follows is ignored below, so the combo
        // stays marked focused.
        if (s->edit)
            SetFocus(s->edit);
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyCommand(hwnd, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // wparam is the window getting the focus. Losing it to its own edit is not a real loss of
        // focus.
        if (s->edit && reinterpret_cast<HWND>(wparam) == s->edit)
            return 0;
        s->focused = false;
        // Losing the focus closes a dropped list, with CBN_CLOSEUP, before CBN_KILLFOCUS.
        SetDropped(hwnd, *s, false);
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyCommand(hwnd, CBN_KILLFOCUS);
        return 0;
    case WM_PAINT:
        PaintCombo(hwnd, s);
        return 0;
    default:
        // The test hooks act through UserChoose, which sends the same notifications as a choice
        // from the dropped list.
        if (msg == ControlTestMessage()) {
            auto* request = reinterpret_cast<TestRequest*>(lparam);
            switch (static_cast<TestAction>(wparam)) {
            case TestAction::kDescribe:
                *request->text += DescribeList(s->list, s->cursel);
                return 1;
            case TestAction::kChooseItem:
                if (!s->list.Valid(request->a))
                    return 0;
                UserChoose(hwnd, s, request->a);
                return 1;
            case TestAction::kDoubleClickItem:
                // Only simple combos, whose list is always shown, can be double-clicked.
                // CBN_DBLCLK follows the choice.
                if (!s->list.Valid(request->a) || ComboKind(hwnd) != CBS_SIMPLE)
                    return 0;
                UserChoose(hwnd, s, request->a);
                NotifyCommand(hwnd, CBN_DBLCLK);
                return 1;
            default:
                return 0;
            }
        }
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
