// The list view ("SysListView32") in report mode: a header of columns over rows of texts, with
// check boxes, small icons, selection, grid lines, custom drawing and virtual (LVS_OWNERDATA)
// lists whose rows the parent supplies on demand.
#include "controls_internal.h"

#include <algorithm>
#include <set>

#include "text_internal.h"

namespace win32 {

namespace {

// Space in pixels between a cell's edge and its text, kept on both sides; autosized column widths
// add it twice.
constexpr int kTextMargin = 4;
// Side in pixels of the drawn check box. With check boxes on, rows and the state-image area grow
// to at least this plus 3.
constexpr int kCheckSize = 13;

// A header column. width never goes below 0 through InsertColumn, SetColumn or SetColumnWidth.
// subitem defaults to the column's position at insertion and is only stored and returned; text
// lookup and drawing use the column's position.
struct Column {
    std::u16string text;
    int width = 50;
    int fmt = LVCFMT_LEFT;
    int subitem = 0;
};

// One cell text of an item. callback marks a text set as LPSTR_TEXTCALLBACK (-1): it keeps no text
// of its own and is fetched from the parent with LVN_GETDISPINFO each time it is read.
struct SubText {
    std::u16string text;
    bool callback = false;
};

// A row of an ordinary list. state holds the LVIS_* bits, including the state-image index in
// LVIS_STATEIMAGEMASK. image may be I_IMAGECALLBACK, in which case ItemImage asks the parent.
struct Item {
    std::vector<SubText> texts;  // by subitem; missing ones are empty
    int image = 0;
    LPARAM param = 0;
    UINT state = 0;
    int indent = 0;
};

// All per-window data of one list view. Ordinary lists keep their rows in items. With owner_data
// set, items is never filled (InsertItem refuses); only virtual_count, virtual_selected and
// virtual_focused record the rows, and texts and images come from the parent. top is the index of
// the first visible row and is kept in range by UpdateScroll.
struct ListViewState {
    HFONT font = nullptr;
    std::vector<Column> columns;
    std::vector<Item> items;
    bool owner_data = false;
    // Row count of an owner-data list, set only by LVM_SETITEMCOUNT and cleared by DeleteAll.
    int virtual_count = 0;
    std::set<int> virtual_selected;  // owner-data lists keep only what differs from "nothing"
    // Index of the focused row of an owner-data list, or -1 for none.
    int virtual_focused = -1;
    DWORD ex_style = 0;
    // Indexed by LVSIL_NORMAL, LVSIL_SMALL and LVSIL_STATE; only the small and state lists are
    // drawn. They are destroyed on WM_DESTROY unless LVS_SHAREIMAGELISTS is set.
    HIMAGELIST images[3] = {nullptr, nullptr, nullptr};
    int top = 0;
    // CLR_DEFAULT means the system colour. bk may also be CLR_NONE, which leaves the background
    // unpainted.
    COLORREF bk = CLR_DEFAULT;
    COLORREF text = CLR_DEFAULT;
    COLORREF text_bk = CLR_DEFAULT;
    // Tracks WM_SETFOCUS and WM_KILLFOCUS. A selection is filled with the highlight colour only
    // while this is set.
    bool focused = false;
};

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

// Number of rows, whichever storage form is in use. Valid accepts exactly the indexes 0 to Count -
// 1, so for an empty list it accepts none.
int Count(const ListViewState& s) { return s.owner_data ? s.virtual_count : static_cast<int>(s.items.size()); }
bool Valid(const ListViewState& s, int i) { return i >= 0 && i < Count(s); }

// Owner-data lists keep only selection and focus, so their state never carries state-image or
// other bits. An index outside the list reads as 0.
UINT StateOf(const ListViewState& s, int i) {
    if (!Valid(s, i))
        return 0;
    if (!s.owner_data)
        return s.items[static_cast<size_t>(i)].state;
    return (s.virtual_selected.count(i) ? LVIS_SELECTED : 0u) | (s.virtual_focused == i ? LVIS_FOCUSED : 0u);
}

// The row height is the largest of three values: the font line plus 2, the small icon height plus
// 1, and, with check boxes, kCheckSize + 3. For a 16-pixel line and 16x16 icons that is max(18,
// 17) = 18; check boxes then keep 18, since 13 + 3 = 16.
int RowHeight(HWND hwnd, const ListViewState& s) {
    int h = FontLineHeight(hwnd, s.font) + 2;
    int cx = 0, cy = 0;
    if (s.images[LVSIL_SMALL] && ImageList_GetIconSize(s.images[LVSIL_SMALL], &cx, &cy))
        h = std::max(h, cy + 1);
    if (s.ex_style & LVS_EX_CHECKBOXES)
        h = std::max(h, kCheckSize + 3);
    return h;
}

// Paint draws the header itself. It is 6 pixels taller than a text line, or 0 under
// LVS_NOCOLUMNHEADER.
int HeaderHeight(HWND hwnd, const ListViewState& s) {
    return (StyleOf(hwnd) & LVS_NOCOLUMNHEADER) ? 0 : FontLineHeight(hwnd, s.font) + 6;
}

// Counts only whole rows below the header, and at least 1 even in a tiny window. A client 200 high
// with a 22-pixel header and 18-pixel rows gives 178 / 18 = 9.
int VisibleRows(HWND hwnd, const ListViewState& s) {
    RECT r;
    GetClientRect(hwnd, &r);
    return std::max(1, static_cast<int>(r.bottom - HeaderHeight(hwnd, s)) / RowHeight(hwnd, s));
}

// Clamps top so the last page stays filled when there are enough rows, then mirrors range and page
// into the vertical scroll bar. With 20 rows and 9 visible, top stays within 0..11; with fewer
// rows than fit, top is 0. Changes of top, count, font, extended style and image lists are
// followed by this call.
void UpdateScroll(HWND hwnd, ListViewState& s) {
    int rows = VisibleRows(hwnd, s);
    // The clamp runs even under LVS_NOSCROLL, so top stays in range without a scroll bar.
    s.top = std::clamp(s.top, 0, std::max(0, Count(s) - rows));
    if (StyleOf(hwnd) & LVS_NOSCROLL)
        return;
    // nMax is Count - 1 and nPage is the number of whole visible rows, so the thumb can reach
    // Count - rows, matching the clamp above.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, Count(s) - 1), static_cast<UINT>(rows), s.top, 0};
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

/// Left edges of the columns in display order, and the end of the last.
std::vector<int> ColumnEdges(const ListViewState& s) {
    // Widths simply accumulate from x = 0: widths 100 and 60 give {0, 100, 160}. With no columns
    // the result is {0}, so rows are 0 wide. No horizontal scroll offset is applied.
    std::vector<int> edges{0};
    for (const Column& c : s.columns)
        edges.push_back(edges.back() + c.width);
    return edges;
}

int StateImageWidth(const ListViewState& s) {
    if (s.ex_style & LVS_EX_CHECKBOXES)
        return kCheckSize + 3;
    int cx = 0, cy = 0;
    if (s.images[LVSIL_STATE] && ImageList_GetIconSize(s.images[LVSIL_STATE], &cx, &cy))
        return cx + 2;
    return 0;
}

int SmallImageWidth(const ListViewState& s) {
    int cx = 0, cy = 0;
    if (s.images[LVSIL_SMALL] && ImageList_GetIconSize(s.images[LVSIL_SMALL], &cx, &cy))
        return cx + 2;
    return 0;
}

// Rows above top get a negative y. The rectangle ends at the right edge of the last column, not of
// the window.
RECT RowRect(HWND hwnd, const ListViewState& s, int i) {
    int h = RowHeight(hwnd, s);
    int y = HeaderHeight(hwnd, s) + (i - s.top) * h;
    return RECT{0, y, ColumnEdges(s).back(), y + h};
}

/// A part of a row (LVIR_*) of a subitem (0: the item).
RECT PartRect(HWND hwnd, const ListViewState& s, int i, int sub, int part) {
    // A subitem that has a column gets that whole column cell, whatever part is asked. Subitem 0
    // is split into the state image, the small icon and the label.
    RECT row = RowRect(hwnd, s, i);
    std::vector<int> edges = ColumnEdges(s);
    if (sub > 0 && sub < static_cast<int>(s.columns.size()))
        return RECT{edges[static_cast<size_t>(sub)], row.top, edges[static_cast<size_t>(sub) + 1], row.bottom};
    // Example: with state images 16 + 2 wide, small icons 16 + 2 wide and a first column 100 wide,
    // the icon part is 18..36 and the label part 36..100.
    int first_end = s.columns.empty() ? row.right : edges[1];
    int icon_left = StateImageWidth(s);
    int label_left = icon_left + SmallImageWidth(s);
    switch (part) {
    case LVIR_ICON: return RECT{icon_left, row.top, label_left, row.bottom};
    case LVIR_LABEL: return RECT{label_left, row.top, first_end, row.bottom};
    // Full-row selection stretches the highlight to the end of the last column; otherwise it ends
    // with the first column. Both start after the state image, so check boxes are never
    // highlighted.
    case LVIR_SELECTBOUNDS:
        if (s.ex_style & LVS_EX_FULLROWSELECT)
            return RECT{icon_left, row.top, row.right, row.bottom};
        return RECT{icon_left, row.top, first_end, row.bottom};
    default:
        // The default covers LVIR_BOUNDS and any unknown code. Subitems past the last column get
        // the whole row. Subitem 0 gets the whole row for LVIR_BOUNDS, but only up to the end of
        // the first column otherwise.
        return sub > 0 ? row : RECT{0, row.top, sub == 0 && part == LVIR_BOUNDS ? row.right : first_end, row.bottom};
    }
}

// Maps a client point to a row and column with the same arithmetic as RowRect and ColumnEdges. For
// points over the header, below the last row or beside the columns, iItem stays -1 and the flags
// tell which case applies.
LVHITTESTINFO HitTest(HWND hwnd, const ListViewState& s, POINT pt) {
    LVHITTESTINFO hit{pt, 0, -1, 0};
    RECT client;
    GetClientRect(hwnd, &client);
    int header = HeaderHeight(hwnd, s);
    if (pt.y < header) {
        // Points in the header count as LVHT_NOWHERE, not as an item; only a negative y reports
        // LVHT_ABOVE.
        hit.flags = pt.y < 0 ? LVHT_ABOVE : LVHT_NOWHERE;
        return hit;
    }
    // pt.y is at least header here, so the division rounds down to a row. With a 22-pixel header
    // and 18-pixel rows, y = 60 falls in row top + 2.
    int i = s.top + (pt.y - header) / RowHeight(hwnd, s);
    std::vector<int> edges = ColumnEdges(s);
    // Empty space below the last row is LVHT_BELOW only when it is also below the client area;
    // inside the window it is LVHT_NOWHERE.
    if (!Valid(s, i) || pt.x < 0 || pt.x >= edges.back()) {
        hit.flags = pt.y >= client.bottom ? LVHT_BELOW : LVHT_NOWHERE;
        return hit;
    }
    hit.iItem = i;
    for (size_t c = 0; c + 1 < edges.size(); ++c)
        if (pt.x >= edges[c] && pt.x < edges[c + 1])
            hit.iSubItem = static_cast<int>(c);
    // Only the first column has the state-image and icon zones; a point in any other column is on
    // its label.
    int state_w = StateImageWidth(s), icon_w = SmallImageWidth(s);
    if (hit.iSubItem == 0 && pt.x < state_w)
        hit.flags = LVHT_ONITEMSTATEICON;
    else if (hit.iSubItem == 0 && pt.x < state_w + icon_w)
        hit.flags = LVHT_ONITEMICON;
    else
        hit.flags = LVHT_ONITEMLABEL;
    return hit;
}

// ---- Notifications ------------------------------------------------------------------------------

LRESULT SendListNotify(HWND hwnd, UINT code, int item, int sub, UINT new_state, UINT old_state, UINT changed,
                       LPARAM param, POINT at = POINT{0, 0}) {
    // Fills an NMLISTVIEW and returns the parent's answer from NotifyParent. SetItemState and
    // DeleteAll act on that answer.
    NMLISTVIEW nm{};
    nm.iItem = item;
    nm.iSubItem = sub;
    nm.uNewState = new_state;
    nm.uOldState = old_state;
    nm.uChanged = changed;
    nm.ptAction = at;
    nm.lParam = param;
    return NotifyParent(hwnd, &nm.hdr, code);
}

// The NMITEMACTIVATE record serves NM_CLICK, NM_DBLCLK and NM_RCLICK, and the parent's answer is
// dropped.
void SendActivate(HWND hwnd, UINT code, int item, int sub, POINT at) {
    NMITEMACTIVATE nm{};
    nm.iItem = item;
    nm.iSubItem = sub;
    nm.ptAction = at;
    NotifyParent(hwnd, &nm.hdr, code);
}

/// Asks the parent for what an item leaves to it (LVN_GETDISPINFO): the text of a subitem, the
/// image, and for owner-data lists the state.
struct DispInfo {
    // Only the fields AskDispInfo fills. image and state are copied back whether or not they were
    // in the mask.
    std::u16string text;
    int image = 0;
    UINT state = 0;
};
// One generic lambda serves both the wide and the ANSI record; NotifiesUnicode picks which code
// and layout the parent receives. The text is kept only when LVIF_TEXT was asked for; otherwise
// out.text stays empty.
DispInfo AskDispInfo(HWND hwnd, int item, int sub, UINT mask, LPARAM param) {
    DispInfo out;
    auto ask = [&](auto& info, UINT code) {
        info.item.mask = mask;
        info.item.iItem = item;
        info.item.iSubItem = sub;
        info.item.lParam = param;
        // Lets the parent hand back the state-image bits along with the text.
        info.item.stateMask = LVIS_STATEIMAGEMASK;
        std::u16string text = AskDisplayText(hwnd, info, code);
        if (mask & LVIF_TEXT)
            out.text = std::move(text);
        out.image = info.item.iImage;
        out.state = info.item.state;
    };
    if (NotifiesUnicode(hwnd)) {
        NMLVDISPINFOW info{};
        ask(info, LVN_GETDISPINFOW);
    } else {
        NMLVDISPINFOA info{};
        ask(info, LVN_GETDISPINFOA);
    }
    return out;
}

// Stored texts are returned directly. Callback texts, and every text of an owner-data list, cost
// one LVN_GETDISPINFO round trip per call. The parent can change the list during that call, so
// callers check the index again afterwards.
std::u16string ItemText(HWND hwnd, const std::shared_ptr<ListViewState>& s, int i, int sub) {
    if (!Valid(*s, i))
        return {};
    if (s->owner_data)
        return AskDispInfo(hwnd, i, sub, LVIF_TEXT, 0).text;
    const Item& item = s->items[static_cast<size_t>(i)];
    // A subitem that was never set reads as empty without asking the parent.
    if (sub >= static_cast<int>(item.texts.size()))
        return {};
    const SubText& t = item.texts[static_cast<size_t>(sub)];
    if (!t.callback)
        return t.text;
    return AskDispInfo(hwnd, i, sub, LVIF_TEXT, item.param).text;
}

// Returns -1 for an invalid index, which Paint treats as no icon. Owner-data rows always ask the
// parent, with lParam 0.
int ItemImage(HWND hwnd, const std::shared_ptr<ListViewState>& s, int i) {
    if (!Valid(*s, i))
        return -1;
    if (s->owner_data)
        return AskDispInfo(hwnd, i, 0, LVIF_IMAGE, 0).image;
    const Item& item = s->items[static_cast<size_t>(i)];
    if (item.image != I_IMAGECALLBACK)
        return item.image;
    return AskDispInfo(hwnd, i, 0, LVIF_IMAGE, item.param).image;
}

// Only the LVNI_SELECTED, LVNI_FOCUSED, LVNI_CUT and LVNI_DROPHILITED bits filter, and an item
// must have all the bits asked for. With none of them, the next row matches. Every direction
// except LVNI_ABOVE searches forward. start itself is excluded, and -1 starts at row 0.
int NextItem(const ListViewState& s, int start, UINT flags) {
    UINT want = flags & (LVNI_SELECTED | LVNI_FOCUSED | LVNI_CUT | LVNI_DROPHILITED);
    auto matches = [&](int i) { return (StateOf(s, i) & want) == want; };
    // The backward search starts at start - 1, so a start of 0 or -1 gives -1.
    if (flags & LVNI_ABOVE) {
        for (int i = start - 1; i >= 0; --i)
            if (matches(i))
                return i;
        return -1;
    }
    // Owner-data queries are answered from the set without walking every row. With selection {3,
    // 7}, start 3 gives upper_bound 7, and start -1 gives 3.
    if (s.owner_data && want == LVNI_SELECTED) {
        auto it = s.virtual_selected.upper_bound(start);
        return it == s.virtual_selected.end() ? -1 : *it;
    }
    if (s.owner_data && want == LVNI_FOCUSED)
        return s.virtual_focused > start ? s.virtual_focused : -1;
    // Combined flags on owner-data lists fall back to this linear walk over StateOf.
    for (int i = std::max(start + 1, 0); i < Count(s); ++i)
        if (matches(i))
            return i;
    return -1;
}

bool SetItemState(HWND hwnd, const std::shared_ptr<ListViewState>& s, int i, UINT state, UINT mask);

/// Clears the selection of every item but one (-1: of all).
void DeselectAllBut(HWND hwnd, const std::shared_ptr<ListViewState>& s, int keep) {
    // After each change, the next selected item is looked up from k, so the walk moves forward and
    // sees whatever the notification handlers changed meanwhile. keep itself is stepped over.
    for (int k = NextItem(*s, -1, LVNI_SELECTED); k >= 0; k = NextItem(*s, k, LVNI_SELECTED))
        if (k != keep)
            SetItemState(hwnd, s, k, 0, LVIS_SELECTED);
}

/// Changes the masked state bits of an item as LVM_SETITEMSTATE does: LVN_ITEMCHANGING (nonzero
/// refuses), then LVN_ITEMCHANGED with the old and new state. One selection in LVS_SINGLESEL lists
/// and one focused item in all. Returns false when refused or out of range.
bool SetItemState(HWND hwnd, const std::shared_ptr<ListViewState>& s, int i, UINT state, UINT mask) {
    // An out-of-range index fails. A change that leaves the state as it was succeeds without any
    // notification.
    if (!Valid(*s, i))
        return false;
    UINT old = StateOf(*s, i);
    // Only masked bits change. For example, old state LVIS_SELECTED plus state image 1, with mask
    // LVIS_SELECTED and state 0, leaves just the image bits, so the check is untouched.
    UINT next = (old & ~mask) | (state & mask);
    if (next == old)
        return true;
    LPARAM param = s->owner_data ? 0 : s->items[static_cast<size_t>(i)].param;
    // The notification carries the intended new state, and a nonzero answer refuses the whole
    // change.
    if (SendListNotify(hwnd, LVN_ITEMCHANGING, i, 0, next, old, LVIF_STATE, param))
        return false;
    // The parent may have changed the list meanwhile: check the item again.
    if (!Valid(*s, i))
        return false;
    // In single-selection lists, newly selecting one item first deselects the others, each with
    // its own pair of notifications, before this item's state is stored.
    if ((next & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (StyleOf(hwnd) & LVS_SINGLESEL))
        DeselectAllBut(hwnd, s, i);
    // In the same way, the item focused earlier is told to lose focus before this item takes it.
    if ((next & LVIS_FOCUSED) && !(old & LVIS_FOCUSED)) {
        int focused = NextItem(*s, -1, LVNI_FOCUSED);
        if (focused >= 0 && focused != i)
            SetItemState(hwnd, s, focused, 0, LVIS_FOCUSED);
    }
    // The nested calls notified the parent again, and it may have shrunk the list.
    if (!Valid(*s, i))
        return false;
    // Owner-data rows store only selection and focus, in the set and the index; other bits of next
    // are not kept.
    if (s->owner_data) {
        if (next & LVIS_SELECTED)
            s->virtual_selected.insert(i);
        else
            s->virtual_selected.erase(i);
        if (next & LVIS_FOCUSED)
            s->virtual_focused = i;
        else if (s->virtual_focused == i)
            s->virtual_focused = -1;
    } else {
        s->items[static_cast<size_t>(i)].state = next;
    }
    // The whole window is repainted, not just the row. LVN_ITEMCHANGED comes after the change is
    // stored, so a parent that queries the item sees the new state.
    InvalidateRect(hwnd, nullptr, TRUE);
    SendListNotify(hwnd, LVN_ITEMCHANGED, i, 0, next, old, LVIF_STATE, param);
    return true;
}

// ---- Sorting ------------------------------------------------------------------------------------

/// A merge sort that reads only inside its ranges whatever the comparison answers: a callback
/// that is no strict ordering gives some order, never an access out of range.
template <typename Less>
void MergeSort(std::vector<size_t>& order, Less less) {
    // Bottom-up passes merge runs of width 1, 2, 4, ..., writing each pass into scratch and then
    // swapping. With 5 entries: width 1 merges (0,1) and (2,3) and copies 4; width 2 merges 0..1
    // with 2..3 and copies 4; width 4 merges 0..3 with 4. Equal elements keep their order, because
    // the right run is taken only when strictly less.
    std::vector<size_t> scratch(order.size());
    for (size_t width = 1; width < order.size(); width *= 2) {
        for (size_t lo = 0; lo < order.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, order.size()), hi = std::min(lo + 2 * width, order.size());
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi)
                scratch[out++] = less(order[b], order[a]) ? order[b++] : order[a++];
            while (a < mid)
                scratch[out++] = order[a++];
            while (b < hi)
                scratch[out++] = order[b++];
        }
        // Every index was written in this pass, so the swapped-out buffer can be overwritten by
        // the next pass.
        order.swap(scratch);
    }
}

// Owner-data lists and a null callback leave the order alone. The callback receives the item
// lParams, or with by_index (LVM_SORTITEMSEX) the items' current indexes, plus the caller's param.
// A negative result puts its first argument first.
void Sort(HWND hwnd, const std::shared_ptr<ListViewState>& s, PFNLVCOMPARE compare, LPARAM param, bool by_index) {
    if (s->owner_data || !compare)
        return;
    // Keys are collected once up front, so the comparisons read no item data while sorting.
    std::vector<LPARAM> keys;
    for (size_t i = 0; i < s->items.size(); ++i)
        keys.push_back(by_index ? static_cast<LPARAM>(i) : s->items[i].param);
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    MergeSort(order, [&](size_t a, size_t b) { return compare(keys[a], keys[b], param) < 0; });
    // The callback may have changed the list: sort only when it still has the same items.
    if (order.size() != s->items.size())
        return;
    std::vector<Item> sorted;
    sorted.reserve(order.size());
    // order is a permutation of 0..n-1, so each item is moved out exactly once. Selection and
    // focus travel with their items, since they live in Item::state.
    for (size_t k : order)
        sorted.push_back(std::move(s->items[k]));
    s->items = std::move(sorted);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// ---- Items and columns --------------------------------------------------------------------------

int InsertItem(HWND hwnd, const std::shared_ptr<ListViewState>& s, const LVITEMW& in, bool ansi) {
    // Owner-data lists take no items, and an insert must name subitem 0; either case gives -1.
    // Only the first text is set here; subitem texts come later through SetItem.
    if (s->owner_data || in.iSubItem != 0)
        return -1;
    Item item;
    if (in.mask & LVIF_TEXT) {
        SubText t;
        // LPSTR_TEXTCALLBACK is the pointer value -1. Such texts are fetched from the parent
        // whenever they are read.
        t.callback = reinterpret_cast<intptr_t>(in.pszText) == -1;
        if (!t.callback)
            t.text = TextArgument(reinterpret_cast<LPARAM>(in.pszText), ansi);
        item.texts.push_back(t);
    }
    if (in.mask & LVIF_IMAGE)
        item.image = in.iImage;
    if (in.mask & LVIF_PARAM)
        item.param = in.lParam;
    if (in.mask & LVIF_INDENT)
        item.indent = in.iIndent;
    UINT state = (in.mask & LVIF_STATE) ? (in.state & in.stateMask) : 0;
    // With check boxes on, an item given no state image starts unchecked (image 1).
    if ((s->ex_style & LVS_EX_CHECKBOXES) && !(state & LVIS_STATEIMAGEMASK))
        state |= INDEXTOSTATEIMAGEMASK(1);
    // Selection and focus are not stored directly. They are applied after LVN_INSERTITEM through
    // SetItemState, so they go through the usual notifications and the single-selection rule.
    item.state = state & ~(LVIS_SELECTED | LVIS_FOCUSED);
    // The requested index is clamped, so a negative iItem prepends and one past the end appends.
    int at = std::clamp(in.iItem, 0, static_cast<int>(s->items.size()));
    DWORD style = StyleOf(hwnd);
    // Sorted styles ignore iItem. The new item goes before the first existing item whose
    // case-folded UTF-8 key it should precede, so equal keys land after the existing ones:
    // inserting "b" among ascending "a", "c" gives index 1. A callback text skips this and uses
    // the clamped index; existing callback items compare as their empty stored text.
    if ((style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) && !item.texts.empty() && !item.texts[0].callback) {
        std::string key = FoldCase(Utf16ToUtf8(item.texts[0].text));
        at = 0;
        while (at < static_cast<int>(s->items.size())) {
            const Item& other = s->items[static_cast<size_t>(at)];
            std::string other_key = other.texts.empty() ? std::string() : FoldCase(Utf16ToUtf8(other.texts[0].text));
            bool before = (style & LVS_SORTASCENDING) ? key < other_key : key > other_key;
            if (before)
                break;
            ++at;
        }
    }
    s->items.insert(s->items.begin() + at, std::move(item));
    UpdateScroll(hwnd, *s);
    InvalidateRect(hwnd, nullptr, TRUE);
    // The reported index is the final position, after any sorting.
    SendListNotify(hwnd, LVN_INSERTITEM, at, 0, 0, 0, 0, 0);
    // Selection and focus asked for at insertion come with their notifications.
    if (state & (LVIS_SELECTED | LVIS_FOCUSED))
        SetItemState(hwnd, s, at, state, LVIS_SELECTED | LVIS_FOCUSED);
    return at;
}

/// Sets the fields of an item or subitem from a record (LVM_SETITEM, LVM_SETITEMTEXT).
bool SetItem(HWND hwnd, const std::shared_ptr<ListViewState>& s, int i, const LVITEMW& in, bool ansi) {
    // Subitem 0 is always allowed; a higher subitem needs a column at that position.
    if (!Valid(*s, i) || in.iSubItem < 0 || (in.iSubItem > 0 && in.iSubItem >= static_cast<int>(s->columns.size())))
        return false;
    // Owner-data rows hold only state, so a record without LVIF_STATE fails.
    if (s->owner_data)
        return (in.mask & LVIF_STATE) ? SetItemState(hwnd, s, i, in.state, in.stateMask) : false;
    Item& item = s->items[static_cast<size_t>(i)];
    if (in.mask & LVIF_TEXT) {
        // Setting a later subitem first pads the texts with empty, non-callback entries.
        if (item.texts.size() <= static_cast<size_t>(in.iSubItem))
            item.texts.resize(static_cast<size_t>(in.iSubItem) + 1);
        SubText& t = item.texts[static_cast<size_t>(in.iSubItem)];
        t.callback = reinterpret_cast<intptr_t>(in.pszText) == -1;
        t.text = t.callback ? std::u16string() : TextArgument(reinterpret_cast<LPARAM>(in.pszText), ansi);
    }
    // Image, lParam and indent belong to the item, so records for subitems set only their text.
    if (in.iSubItem == 0) {
        if (in.mask & LVIF_IMAGE)
            item.image = in.iImage;
        if (in.mask & LVIF_PARAM)
            item.param = in.lParam;
        if (in.mask & LVIF_INDENT)
            item.indent = in.iIndent;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    // The state is applied last through SetItemState. The result is false when the parent refuses
    // the state change, even though the other fields were already stored.
    if (in.iSubItem == 0 && (in.mask & LVIF_STATE))
        return SetItemState(hwnd, s, i, in.state, in.stateMask);
    return true;
}

// Reading the text or the image may call the parent, which may delete the item. So the index is
// checked again after each, before the item is read further.
bool GetItem(HWND hwnd, const std::shared_ptr<ListViewState>& s, LVITEMW& out, bool ansi) {
    int i = out.iItem;
    if (!Valid(*s, i) || out.iSubItem < 0)
        return false;
    if (out.mask & LVIF_TEXT) {
        std::u16string text = ItemText(hwnd, s, i, out.iSubItem);
        // A negative cchTextMax is treated as a zero-size buffer.
        CopyTextOut(text, out.pszText, static_cast<size_t>(std::max(out.cchTextMax, 0)), ansi);
    }
    if (!Valid(*s, i))
        return false;
    if (out.mask & LVIF_IMAGE)
        out.iImage = ItemImage(hwnd, s, i);
    if (!Valid(*s, i))
        return false;
    if (out.mask & LVIF_STATE)
        out.state = StateOf(*s, i) & out.stateMask;
    // Owner-data lists store no lParam or indent, so those fields are left as the caller passed
    // them.
    if (!s->owner_data) {
        const Item& item = s->items[static_cast<size_t>(i)];
        if (out.mask & LVIF_PARAM)
            out.lParam = item.param;
        if (out.mask & LVIF_INDENT)
            out.iIndent = item.indent;
    }
    return true;
}

// Owner-data rows are only announced; the count stays until LVM_SETITEMCOUNT changes it.
bool DeleteItem(HWND hwnd, const std::shared_ptr<ListViewState>& s, int i) {
    if (!Valid(*s, i))
        return false;
    if (s->owner_data) {
        SendListNotify(hwnd, LVN_DELETEITEM, i, 0, 0, 0, 0, 0);
        return true;
    }
    // The parent is told before the removal and may change the list in its handler, hence the
    // check that follows.
    SendListNotify(hwnd, LVN_DELETEITEM, i, 0, 0, 0, 0, s->items[static_cast<size_t>(i)].param);
    if (!Valid(*s, i))
        return false;
    s->items.erase(s->items.begin() + i);
    UpdateScroll(hwnd, *s);
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

void DeleteAll(HWND hwnd, const std::shared_ptr<ListViewState>& s) {
    // A nonzero answer to LVN_DELETEALLITEMS suppresses the per-item LVN_DELETEITEM notifications.
    bool quiet = SendListNotify(hwnd, LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, 0) != 0;
    if (!s->owner_data && !quiet) {
        // Each item is told in turn; the list is looked at again after every notification.
        while (!s->items.empty()) {
            LPARAM param = s->items.front().param;
            // This is always the front item, so each notification names index 0.
            SendListNotify(hwnd, LVN_DELETEITEM, 0, 0, 0, 0, 0, param);
            // The handler may have emptied the list itself.
            if (!s->items.empty())
                s->items.erase(s->items.begin());
        }
    }
    // Everything is reset whichever path was taken, including the owner-data count, selection and
    // focus.
    s->items.clear();
    s->virtual_selected.clear();
    s->virtual_focused = -1;
    if (s->owner_data)
        s->virtual_count = 0;
    s->top = 0;
    UpdateScroll(hwnd, *s);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// A negative position fails, and one past the end appends. The subitem number defaults to the
// final position unless LVCF_SUBITEM gives one.
int InsertColumn(HWND hwnd, ListViewState& s, int at, const LVCOLUMNW& in, bool ansi) {
    if (at < 0)
        return -1;
    at = std::min(at, static_cast<int>(s.columns.size()));
    Column c;
    c.subitem = at;
    if (in.mask & LVCF_TEXT)
        c.text = TextArgument(reinterpret_cast<LPARAM>(in.pszText), ansi);
    if (in.mask & LVCF_WIDTH)
        c.width = std::max(0, in.cx);
    if (in.mask & LVCF_FMT)
        c.fmt = in.fmt;
    if (in.mask & LVCF_SUBITEM)
        c.subitem = in.iSubItem;
    // Item texts stay indexed by position. After inserting at k, each column from k on shows the
    // texts stored for its new position.
    s.columns.insert(s.columns.begin() + at, c);
    InvalidateRect(hwnd, nullptr, TRUE);
    return at;
}

// Only the fields named in the mask change. An index past the last column fails.
bool SetColumn(HWND hwnd, ListViewState& s, int at, const LVCOLUMNW& in, bool ansi) {
    if (at < 0 || at >= static_cast<int>(s.columns.size()))
        return false;
    Column& c = s.columns[static_cast<size_t>(at)];
    if (in.mask & LVCF_TEXT)
        c.text = TextArgument(reinterpret_cast<LPARAM>(in.pszText), ansi);
    if (in.mask & LVCF_WIDTH)
        c.width = std::max(0, in.cx);
    if (in.mask & LVCF_FMT)
        c.fmt = in.fmt;
    if (in.mask & LVCF_SUBITEM)
        c.subitem = in.iSubItem;
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

// Fields not in the mask are left as the caller set them. The text is copied through CopyTextOut,
// limited by the caller's buffer size.
bool GetColumn(const ListViewState& s, int at, LVCOLUMNW& out, bool ansi) {
    if (at < 0 || at >= static_cast<int>(s.columns.size()))
        return false;
    const Column& c = s.columns[static_cast<size_t>(at)];
    if (out.mask & LVCF_TEXT)
        CopyTextOut(c.text, out.pszText, static_cast<size_t>(std::max(out.cchTextMax, 0)), ansi);
    if (out.mask & LVCF_WIDTH)
        out.cx = c.width;
    if (out.mask & LVCF_FMT)
        out.fmt = c.fmt;
    if (out.mask & LVCF_SUBITEM)
        out.iSubItem = c.subitem;
    return true;
}

// LVSCW_AUTOSIZE fits the widest cell text of the column, and LVSCW_AUTOSIZE_USEHEADER also counts
// the header text. A margin is added on each side, and for column 0 the state and small image
// widths too: a widest text of 80 in column 1 gives 80 + 2 * 4 = 88. Owner-data lists measure no
// rows.
bool SetColumnWidth(HWND hwnd, const std::shared_ptr<ListViewState>& s, int at, int width) {
    if (at < 0 || at >= static_cast<int>(s->columns.size()))
        return false;
    if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        int widest = width == LVSCW_AUTOSIZE_USEHEADER ? FontTextWidth(hwnd, s->font, s->columns[static_cast<size_t>(at)].text) : 0;
        int rows = s->owner_data ? 0 : Count(*s);
        for (int i = 0; i < rows; ++i)
            widest = std::max(widest, FontTextWidth(hwnd, s->font, ItemText(hwnd, s, i, at)));
        width = widest + 2 * kTextMargin + (at == 0 ? StateImageWidth(*s) + SmallImageWidth(*s) : 0);
    }
    if (at >= static_cast<int>(s->columns.size()))
        return false;
    // Other negative widths become 0.
    s->columns[static_cast<size_t>(at)].width = std::max(0, width);
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

// Scrolls the least needed. With top 0 and 9 rows visible, item 12 sets top to 12 - 9 + 1 = 4,
// which leaves it on the last whole row. UpdateScroll then clamps top, so an index past the end
// cannot leave top out of range.
void EnsureVisible(HWND hwnd, ListViewState& s, int i) {
    int rows = VisibleRows(hwnd, s);
    if (i < s.top)
        s.top = i;
    else if (i >= s.top + rows)
        s.top = i - rows + 1;
    UpdateScroll(hwnd, s);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// ---- Painting -----------------------------------------------------------------------------------

void DrawCheck(HDC dc, RECT box, bool checked) {
    // Draws a box framed in the shadow colour and filled with the window colour. When checked, it
    // adds a tick of two line segments, three pixels thick, made by repeating each segment one
    // pixel lower.
    FrameSolid(dc, box, GetSysColor(COLOR_BTNSHADOW));
    RECT inside{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
    FillSolid(dc, inside, GetSysColor(COLOR_WINDOW));
    if (!checked)
        return;
    COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
    for (int t = 0; t < 3; ++t) {
        DrawLine(dc, inside.left + 2, inside.top + 4 + t, inside.left + 4, inside.top + 6 + t, ink);
        DrawLine(dc, inside.left + 4, inside.top + 6 + t, inside.left + 9, inside.top + 1 + t, ink);
    }
}

// Refills the shared record for one stage and sends NM_CUSTOMDRAW. The colour fields are left as
// they are, so colours the parent changes in one stage carry into the next unless the caller
// resets them.
LRESULT CustomDraw(HWND hwnd, NMLVCUSTOMDRAW& cd, DWORD stage, HDC dc, RECT rc, DWORD_PTR spec, UINT item_state,
                   LPARAM param, int sub) {
    cd.nmcd.dwDrawStage = stage;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = rc;
    cd.nmcd.dwItemSpec = spec;
    cd.nmcd.uItemState = item_state;
    cd.nmcd.lItemlParam = param;
    cd.iSubItem = sub;
    return NotifyParent(hwnd, &cd.nmcd.hdr, NM_CUSTOMDRAW);
}

// Paint calls this after the rows, so the header covers anything drawn into its band. A column is
// right-aligned or centred only when fmt is exactly LVCFMT_RIGHT or LVCFMT_CENTER; any other fmt
// gives left alignment.
void PaintHeader(HWND hwnd, HDC dc, const ListViewState& s, const RECT& client) {
    int h = HeaderHeight(hwnd, s);
    if (h == 0)
        return;
    FillSolid(dc, RECT{0, 0, client.right, h}, GetSysColor(COLOR_BTNFACE));
    std::vector<int> edges = ColumnEdges(s);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    for (size_t c = 0; c < s.columns.size(); ++c) {
        RECT cell{edges[c], 0, edges[c + 1], h};
        DrawEdge3D(dc, cell, false);
        RECT text{cell.left + kTextMargin, cell.top, cell.right - kTextMargin, cell.bottom};
        UINT align = s.columns[c].fmt == LVCFMT_RIGHT ? DT_RIGHT : s.columns[c].fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        DrawTextW(dc, s.columns[c].text.c_str(), static_cast<int>(s.columns[c].text.size()), &text,
                  align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

// Paints the background, then each visible row (state image, icon, cell texts, focus frame) with
// its custom-draw stages around it, then grid lines and the header. The parent is asked at each
// stage and may change the list, so the row index is checked after every notification.
void Paint(HWND hwnd, const std::shared_ptr<ListViewState>& s) {
    ControlPaint paint(hwnd, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    const RECT client = paint.client();
    COLORREF bk = s->bk == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s->bk;
    // CLR_NONE leaves whatever is under the window; CLR_DEFAULT uses the window colour.
    if (s->bk != CLR_NONE)
        FillSolid(dc, client, bk);
    SetBkMode(dc, TRANSPARENT);
    NMLVCUSTOMDRAW cd{};
    // The CDDS_PREPAINT answer decides, for the whole paint, whether item and post-paint
    // notifications are sent, or whether nothing more is drawn at all.
    LRESULT global = CustomDraw(hwnd, cd, CDDS_PREPAINT, dc, client, 0, 0, 0, 0);
    if (global & CDRF_SKIPDEFAULT)
        return;
    // The font ControlPaint selected is remembered and selected again for each row. A font the
    // parent chooses for one row does not carry into the next unless it answers CDRF_NEWFONT.
    HGDIOBJ row_font = GetCurrentObject(dc, OBJ_FONT);
    int header = HeaderHeight(hwnd, *s);
    // One extra row covers a partly visible last row. The loop also stops at the end of the list
    // and at the client bottom.
    int rows = VisibleRows(hwnd, *s) + 1;
    std::vector<int> edges = ColumnEdges(*s);
    bool full_row = s->ex_style & LVS_EX_FULLROWSELECT;
    for (int i = s->top; i < s->top + rows && Valid(*s, i); ++i) {
        RECT row = RowRect(hwnd, *s, i);
        if (row.top >= client.bottom)
            break;
        UINT state = StateOf(*s, i);
        LPARAM param = s->owner_data ? 0 : s->items[static_cast<size_t>(i)].param;
        // Without focus, a selection shows only under LVS_SHOWSELALWAYS, and then in the
        // button-face colour instead of the highlight.
        bool selected = (state & LVIS_SELECTED) && (s->focused || (StyleOf(hwnd) & LVS_SHOWSELALWAYS));
        // The default colours are set before every row, so the parent sees them in
        // CDDS_ITEMPREPAINT and may replace them.
        cd.clrText = s->text == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : s->text;
        cd.clrTextBk = s->text_bk == CLR_DEFAULT ? bk : s->text_bk;
        UINT item_state = ((state & LVIS_SELECTED) ? CDIS_SELECTED : 0u) | ((state & LVIS_FOCUSED) ? CDIS_FOCUS : 0u);
        LRESULT answer = CDRF_DODEFAULT;
        if (global & CDRF_NOTIFYITEMDRAW)
            answer = CustomDraw(hwnd, cd, CDDS_ITEMPREPAINT, dc, row, static_cast<DWORD_PTR>(i), item_state, param, 0);
        if (!Valid(*s, i))
            break;  // the parent shrank the list meanwhile
        if (answer & CDRF_SKIPDEFAULT)
            continue;
        if (!(answer & CDRF_NEWFONT))
            SelectObject(dc, row_font);
        COLORREF row_text = cd.clrText, row_bk = cd.clrTextBk;
        // The row band is filled only when its back colour differs from the general background.
        if (row_bk != CLR_NONE && row_bk != CLR_DEFAULT && row_bk != bk)
            FillSolid(dc, RECT{edges.front(), row.top, edges.back(), row.bottom}, row_bk);
        RECT sel = PartRect(hwnd, *s, i, 0, LVIR_SELECTBOUNDS);
        if (selected)
            FillSolid(dc, sel, GetSysColor(s->focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
        int x = 0;
        if (s->ex_style & LVS_EX_CHECKBOXES) {
            int top = (row.top + row.bottom - kCheckSize) / 2;
            // State image index 2 is drawn as checked; any other index as unchecked.
            DrawCheck(dc, RECT{x + 1, top, x + 1 + kCheckSize, top + kCheckSize}, ((state & LVIS_STATEIMAGEMASK) >> 12) == 2);
            x += StateImageWidth(*s);
        } else if (s->images[LVSIL_STATE]) {
            int index = static_cast<int>((state & LVIS_STATEIMAGEMASK) >> 12);
            int cx = 0, cy = 0;
            ImageList_GetIconSize(s->images[LVSIL_STATE], &cx, &cy);
            // The state-image index stored in the item is one above the image list index, and 0
            // draws nothing.
            if (index > 0)
                ImageList_Draw(s->images[LVSIL_STATE], index - 1, dc, x, (row.top + row.bottom - cy) / 2, ILD_TRANSPARENT);
            x += StateImageWidth(*s);
        }
        // For owner-data rows, each paint costs an LVN_GETDISPINFO round trip here.
        if (s->images[LVSIL_SMALL]) {
            int image = ItemImage(hwnd, s, i);
            int cx = 0, cy = 0;
            ImageList_GetIconSize(s->images[LVSIL_SMALL], &cx, &cy);
            if (image >= 0)
                ImageList_Draw(s->images[LVSIL_SMALL], image, dc, x + 1, (row.top + row.bottom - cy) / 2,
                               selected ? ILD_SELECTED : ILD_TRANSPARENT);
        }
        // The loop condition checks the row again, because subitem notifications and text
        // callbacks can shrink the list.
        for (size_t c = 0; c < s->columns.size() && Valid(*s, i); ++c) {
            COLORREF text_colour = row_text, back = row_bk;
            // Each subitem starts from the row's colours, so changes the parent makes for one cell
            // do not carry into the next.
            if (answer & CDRF_NOTIFYSUBITEMDRAW) {
                cd.clrText = row_text;
                cd.clrTextBk = row_bk;
                RECT cell{edges[c], row.top, edges[c + 1], row.bottom};
                LRESULT sub = CustomDraw(hwnd, cd, CDDS_ITEMPREPAINT | CDDS_SUBITEM, dc, cell, static_cast<DWORD_PTR>(i),
                                         item_state, param, static_cast<int>(c));
                if (sub & CDRF_SKIPDEFAULT)
                    continue;
                text_colour = cd.clrText;
                back = cd.clrTextBk;
                if (back != row_bk && back != CLR_NONE && back != CLR_DEFAULT)
                    FillSolid(dc, cell, back);
            }
            if (!Valid(*s, i))
                break;
            // Column 0 draws its text in the label part after the icons; other columns use their
            // whole cell.
            RECT cell = PartRect(hwnd, *s, i, static_cast<int>(c), c == 0 ? LVIR_LABEL : LVIR_BOUNDS);
            // Without full-row selection, only the first column's text turns highlight-coloured.
            bool highlighted = selected && (c == 0 || full_row);
            SetTextColor(dc, highlighted && s->focused ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text_colour);
            std::u16string text = ItemText(hwnd, s, i, static_cast<int>(c));
            RECT t{cell.left + kTextMargin, cell.top, cell.right - kTextMargin, cell.bottom};
            UINT align = s->columns[c].fmt == LVCFMT_RIGHT ? DT_RIGHT : s->columns[c].fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        // The focus rectangle outlines the selection bounds, and only while the list has focus.
        if (s->focused && (state & LVIS_FOCUSED))
            DrawFocusRect(dc, &sel);
        if (answer & CDRF_NOTIFYPOSTPAINT)
            CustomDraw(hwnd, cd, CDDS_ITEMPOSTPAINT, dc, row, static_cast<DWORD_PTR>(i), item_state, param, 0);
    }
    // Selects the original font again before the grid and the header are drawn.
    SelectObject(dc, row_font);
    if (s->ex_style & LVS_EX_GRIDLINES) {
        COLORREF grid = GetSysColor(COLOR_BTNFACE);
        int h = RowHeight(hwnd, *s);
        // Horizontal lines sit on the last pixel of each row all the way to the client bottom,
        // including below the last item. Vertical lines sit on the last pixel of each column and
        // run from below the header to the bottom.
        for (int y = header + h - 1; y < client.bottom; y += h)
            FillSolid(dc, RECT{0, y, edges.back(), y + 1}, grid);
        for (size_t c = 1; c < edges.size(); ++c)
            FillSolid(dc, RECT{edges[c] - 1, header, edges[c], client.bottom}, grid);
    }
    PaintHeader(hwnd, dc, *s, client);
    if (global & CDRF_NOTIFYPOSTPAINT)
        CustomDraw(hwnd, cd, CDDS_POSTPAINT, dc, client, 0, 0, 0, 0);
}

// ---- Input --------------------------------------------------------------------------------------

void ToggleCheck(HWND hwnd, const std::shared_ptr<ListViewState>& s, int i) {
    // Image 2 becomes 1, and any other image, 0 included, becomes 2. The change goes through
    // SetItemState and may be refused.
    UINT image = (StateOf(*s, i) & LVIS_STATEIMAGEMASK) >> 12;
    SetItemState(hwnd, s, i, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// Handles one click. A header click reports the column; a double click only reports NM_DBLCLK; a
// click on a check box toggles it. A click on an item's first column, or anywhere on the row with
// full-row selection, selects and focuses that item. Every single click outside the header ends
// with NM_CLICK, even over empty space with iItem -1.
void Click(HWND hwnd, const std::shared_ptr<ListViewState>& s, POINT pt, bool double_click) {
    SetFocus(hwnd);
    LVHITTESTINFO hit = HitTest(hwnd, *s, pt);
    // The header is tested on pt.y directly, since HitTest reports this band as LVHT_NOWHERE.
    if (pt.y < HeaderHeight(hwnd, *s) && pt.y >= 0) {
        std::vector<int> edges = ColumnEdges(*s);
        for (size_t c = 0; c + 1 < edges.size(); ++c)
            if (pt.x >= edges[c] && pt.x < edges[c + 1] && !(StyleOf(hwnd) & LVS_NOSORTHEADER) && !double_click)
                SendListNotify(hwnd, LVN_COLUMNCLICK, -1, static_cast<int>(c), 0, 0, 0, 0);
        return;
    }
    if (double_click) {
        SendActivate(hwnd, NM_DBLCLK, hit.iItem, hit.iSubItem, pt);
        return;
    }
    // Toggling the check leaves selection and focus as they are.
    if (hit.iItem >= 0 && hit.flags == LVHT_ONITEMSTATEICON && (s->ex_style & LVS_EX_CHECKBOXES)) {
        ToggleCheck(hwnd, s, hit.iItem);
    } else if (hit.iItem >= 0) {
        bool full_row = s->ex_style & LVS_EX_FULLROWSELECT;
        if (hit.iSubItem == 0 || full_row) {
            // In multi-selection lists the click replaces the whole selection here;
            // single-selection lists get the same effect inside SetItemState.
            if (!(StyleOf(hwnd) & LVS_SINGLESEL))
                DeselectAllBut(hwnd, s, hit.iItem);
            SetItemState(hwnd, s, hit.iItem, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        }
    }
    SendActivate(hwnd, NM_CLICK, hit.iItem, hit.iSubItem, pt);
}

// Scrolls the row into view first, because PartRect's coordinates depend on top.
POINT CellCentre(HWND hwnd, const std::shared_ptr<ListViewState>& s, int i, int sub) {
    EnsureVisible(hwnd, *s, i);
    RECT r = PartRect(hwnd, *s, i, sub, sub == 0 ? LVIR_LABEL : LVIR_BOUNDS);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Builds a test summary such as: items 3 selected [0, 2] rows ["a" checked, "b" unchecked, "c"
// unchecked]. Owner-data lists and empty lists get no rows part, and the check words appear only
// with check boxes on.
std::string Describe(HWND hwnd, const std::shared_ptr<ListViewState>& s) {
    std::string out = "items " + std::to_string(Count(*s)) + " selected [";
    bool first = true;
    for (int i = NextItem(*s, -1, LVNI_SELECTED); i >= 0; i = NextItem(*s, i, LVNI_SELECTED)) {
        out += (first ? "" : ", ") + std::to_string(i);
        first = false;
    }
    out += "]";
    if (!s->owner_data)
        for (int i = 0; i < Count(*s); ++i) {
            out += i == 0 ? " rows [" : ", ";
            out += "\"" + Utf16ToUtf8(ItemText(hwnd, s, i, 0)) + "\"";
            if (s->ex_style & LVS_EX_CHECKBOXES)
                out += ((StateOf(*s, i) & LVIS_STATEIMAGEMASK) >> 12) == 2 ? " checked" : " unchecked";
            if (i + 1 == Count(*s))
                out += "]";
        }
    return out;
}

// Drives the list through Click as a user would, so selection, focus and notifications follow the
// same path as real input. Returns 1 when the action was carried out, and 0 for unknown actions or
// indexes out of range.
LRESULT RunTestAction(HWND hwnd, const std::shared_ptr<ListViewState>& s, WPARAM action, TestRequest& request) {
    switch (static_cast<TestAction>(action)) {
    case TestAction::kDescribe:
        *request.text += Describe(hwnd, s);
        return 1;
    case TestAction::kChooseItem:
    case TestAction::kDoubleClickItem: {
        // A list with no columns still accepts subitem 0.
        if (!Valid(*s, request.a) || request.b < 0 || request.b >= std::max<int>(1, static_cast<int>(s->columns.size())))
            return 0;
        POINT at = CellCentre(hwnd, s, request.a, request.b);
        Click(hwnd, s, at, false);
        if (static_cast<TestAction>(action) == TestAction::kDoubleClickItem)
            Click(hwnd, s, at, true);
        return 1;
    }
    case TestAction::kClickColumn: {
        if (request.a < 0 || request.a >= static_cast<int>(s->columns.size()) || HeaderHeight(hwnd, *s) == 0)
            return 0;
        std::vector<int> edges = ColumnEdges(*s);
        // y = 1 lies inside the header band, which is at least 6 pixels high whenever it is
        // present.
        Click(hwnd, s, POINT{(edges[static_cast<size_t>(request.a)] + edges[static_cast<size_t>(request.a) + 1]) / 2, 1}, false);
        return 1;
    }
    case TestAction::kToggleCheck: {
        if (!Valid(*s, request.a) || !(s->ex_style & LVS_EX_CHECKBOXES))
            return 0;
        EnsureVisible(hwnd, *s, request.a);
        RECT row = RowRect(hwnd, *s, request.a);
        // x = 1 + 6 = 7 is the middle of the check box, which Paint draws starting at x = 1.
        Click(hwnd, s, POINT{1 + kCheckSize / 2, (row.top + row.bottom) / 2}, false);
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace

// Window procedure for the list. Messages common to all controls go to HandleCommonControlBasics
// first. The rest act on the window's ListViewState, with wparam usually read as an item or column
// index.
LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto s = StateForMessage<ListViewState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    if (HandleCommonControlBasics(hwnd, msg, wparam, lparam, s->font, &result)) {
        // A new font changes the row height, so the scroll range is recomputed.
        if (msg == WM_SETFONT)
            UpdateScroll(hwnd, *s);
        return result;
    }
    // The ANSI messages run through the same code and read the record as the wide one. Only the
    // text conversions differ, and this flag selects them.
    bool ansi = msg == LVM_INSERTITEMA || msg == LVM_SETITEMA || msg == LVM_GETITEMA || msg == LVM_GETITEMTEXTA ||
                msg == LVM_SETITEMTEXTA || msg == LVM_INSERTCOLUMNA || msg == LVM_SETCOLUMNA || msg == LVM_GETCOLUMNA;
    int i = static_cast<int>(wparam);
    switch (msg) {
    case WM_CREATE:
        // Owner-data mode is fixed at creation; later style changes do not switch the storage.
        s->owner_data = StyleOf(hwnd) & LVS_OWNERDATA;
        UpdateScroll(hwnd, *s);
        return 0;
    case WM_DESTROY:
        // The control owns its image lists unless LVS_SHAREIMAGELISTS is set. Each entry is nulled
        // after it is destroyed.
        if (!(StyleOf(hwnd) & LVS_SHAREIMAGELISTS))
            for (HIMAGELIST& list : s->images)
                if (list) {
                    ImageList_Destroy(list);
                    list = nullptr;
                }
        break;
    case WM_SIZE:
        UpdateScroll(hwnd, *s);
        break;
    case WM_GETDLGCODE:
        // Makes arrow keys and characters reach the list instead of being used for dialog
        // navigation.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        s->focused = msg == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        {
            NMHDR h{};
            NotifyParent(hwnd, &h, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
        }
        return 0;
    case LVM_INSERTCOLUMNA:
    case LVM_INSERTCOLUMNW:
        // Returns the column's final index, or -1 without a record.
        return lparam ? InsertColumn(hwnd, *s, i, *reinterpret_cast<const LVCOLUMNW*>(lparam), ansi) : -1;
    case LVM_SETCOLUMNA:
    case LVM_SETCOLUMNW:
        return lparam && SetColumn(hwnd, *s, i, *reinterpret_cast<const LVCOLUMNW*>(lparam), ansi);
    case LVM_GETCOLUMNA:
    case LVM_GETCOLUMNW:
        return lparam && GetColumn(*s, i, *reinterpret_cast<LVCOLUMNW*>(lparam), ansi);
    case LVM_DELETECOLUMN:
        if (i < 0 || i >= static_cast<int>(s->columns.size()))
            return FALSE;
        // Later subitem texts shift down one place with the column. Deleting column 0 keeps the
        // texts as they are.
        s->columns.erase(s->columns.begin() + i);
        for (Item& item : s->items)
            if (static_cast<int>(item.texts.size()) > i && i > 0)
                item.texts.erase(item.texts.begin() + i);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETCOLUMNWIDTH:
        return i >= 0 && i < static_cast<int>(s->columns.size()) ? s->columns[static_cast<size_t>(i)].width : 0;
    case LVM_SETCOLUMNWIDTH:
        // The width arrives in the low word of lParam and is read as signed, so LVSCW_AUTOSIZE
        // (-1) and LVSCW_AUTOSIZE_USEHEADER (-2) survive the 16-bit trip.
        return SetColumnWidth(hwnd, s, i, static_cast<int>(static_cast<short>(LOWORD(lparam))));
    case LVM_GETHEADER:
        return 0;  // the header is drawn by the list itself, not a window of its own
    case LVM_INSERTITEMA:
    case LVM_INSERTITEMW:
        return lparam ? InsertItem(hwnd, s, *reinterpret_cast<const LVITEMW*>(lparam), ansi) : -1;
    case LVM_SETITEMA:
    case LVM_SETITEMW: {
        if (!lparam)
            return FALSE;
        const auto& in = *reinterpret_cast<const LVITEMW*>(lparam);
        return SetItem(hwnd, s, in.iItem, in, ansi);
    }
    case LVM_GETITEMA:
    case LVM_GETITEMW:
        return lparam && GetItem(hwnd, s, *reinterpret_cast<LVITEMW*>(lparam), ansi);
    case LVM_SETITEMTEXTA:
    case LVM_SETITEMTEXTW: {
        if (!lparam)
            return FALSE;
        // Works on a copy whose mask is forced to LVIF_TEXT, so only the text of the subitem named
        // in the record changes. The item index comes from wparam.
        LVITEMW in = *reinterpret_cast<const LVITEMW*>(lparam);
        in.mask = LVIF_TEXT;
        return SetItem(hwnd, s, i, in, ansi);
    }
    case LVM_GETITEMTEXTA:
    case LVM_GETITEMTEXTW: {
        auto* out = reinterpret_cast<LVITEMW*>(lparam);
        if (!out || !Valid(*s, i))
            return 0;
        std::u16string text = ItemText(hwnd, s, i, out->iSubItem);
        // Returns what CopyTextOut returns for the caller's buffer.
        return CopyTextOut(text, out->pszText, static_cast<size_t>(std::max(out->cchTextMax, 0)), ansi);
    }
    case LVM_DELETEITEM:
        return DeleteItem(hwnd, s, i);
    case LVM_DELETEALLITEMS:
        DeleteAll(hwnd, s);
        return TRUE;
    case LVM_GETITEMCOUNT:
        return Count(*s);
    case LVM_SETITEMCOUNT:
        // Ordinary lists ignore the count. Shrinking an owner-data list drops selection and focus
        // at or past the new end: count 5 with selection {2, 6} leaves {2}.
        if (s->owner_data) {
            s->virtual_count = std::max(0, i);
            auto& sel = s->virtual_selected;
            sel.erase(sel.lower_bound(s->virtual_count), sel.end());
            if (s->virtual_focused >= s->virtual_count)
                s->virtual_focused = -1;
            UpdateScroll(hwnd, *s);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return TRUE;
    case LVM_SETITEMSTATE: {
        if (!lparam)
            return FALSE;
        const auto& in = *reinterpret_cast<const LVITEMW*>(lparam);
        // Index -1 applies the state to every row, each with its own notifications. The result is
        // TRUE even if some changes are refused.
        if (i == -1) {
            for (int k = 0; k < Count(*s); ++k)
                SetItemState(hwnd, s, k, in.state, in.stateMask);
            return TRUE;
        }
        return SetItemState(hwnd, s, i, in.state, in.stateMask);
    }
    case LVM_GETITEMSTATE:
        // lParam is the mask of the state bits wanted.
        return StateOf(*s, i) & static_cast<UINT>(lparam);
    case LVM_GETNEXTITEM:
        // Only the low word of lParam carries the LVNI_* flags.
        return NextItem(*s, i, LOWORD(lparam));
    case LVM_GETSELECTEDCOUNT: {
        if (s->owner_data)
            return static_cast<LRESULT>(s->virtual_selected.size());
        // Ordinary lists count their selected items one by one.
        return std::count_if(s->items.begin(), s->items.end(), [](const Item& it) { return it.state & LVIS_SELECTED; });
    }
    case LVM_ENSUREVISIBLE:
        if (!Valid(*s, i))
            return FALSE;
        EnsureVisible(hwnd, *s, i);
        return TRUE;
    case LVM_GETTOPINDEX:
        return s->top;
    case LVM_GETCOUNTPERPAGE:
        return VisibleRows(hwnd, *s);
    case LVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lparam);
        if (!r || !Valid(*s, i))
            return FALSE;
        *r = PartRect(hwnd, *s, i, 0, r->left);
        return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lparam);
        // On input, top holds the subitem and left the LVIR_* code. Subitem 0 is accepted even
        // without columns.
        if (!r || !Valid(*s, i) || r->top < 0 || r->top >= std::max<int>(1, static_cast<int>(s->columns.size())))
            return FALSE;
        *r = PartRect(hwnd, *s, i, r->top, r->left);
        return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
        auto* hit = reinterpret_cast<LVHITTESTINFO*>(lparam);
        if (!hit)
            return -1;
        LVHITTESTINFO found = HitTest(hwnd, *s, hit->pt);
        hit->flags = found.flags;
        hit->iItem = found.iItem;
        // Only LVM_SUBITEMHITTEST writes the subitem back. Both messages return the item index, or
        // -1 when no item is hit.
        if (msg == LVM_SUBITEMHITTEST)
            hit->iSubItem = found.iSubItem;
        return found.iItem;
    }
    case LVM_SETIMAGELIST: {
        // Only indexes up to LVSIL_STATE are kept. The previous list is returned to the caller
        // without being destroyed. New icon sizes can change the row height, and so the scroll
        // range.
        if (wparam > LVSIL_STATE)
            return 0;
        HIMAGELIST old = s->images[wparam];
        s->images[wparam] = reinterpret_cast<HIMAGELIST>(lparam);
        UpdateScroll(hwnd, *s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
        return wparam <= LVSIL_STATE ? reinterpret_cast<LRESULT>(s->images[wparam]) : 0;
    case LVM_SORTITEMS:
    case LVM_SORTITEMSEX:
        if (s->owner_data || !lparam)
            return FALSE;
        // wparam is the caller's value, passed to each comparison, and lparam is the comparison
        // function. LVM_SORTITEMSEX hands the function item indexes instead of lParams.
        Sort(hwnd, s, reinterpret_cast<PFNLVCOMPARE>(lparam), static_cast<LPARAM>(wparam), msg == LVM_SORTITEMSEX);
        return TRUE;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = s->ex_style;
        // wparam names the bits to change, and 0 means all of them. For example, wparam 0 with
        // lParam LVS_EX_GRIDLINES turns grid lines on and every other extended style off.
        DWORD mask = wparam ? static_cast<DWORD>(wparam) : 0xFFFFFFFFu;
        s->ex_style = (old & ~mask) | (static_cast<DWORD>(lparam) & mask);
        // Turning check boxes on gives items without a state image the unchecked image 1. Turning
        // them off keeps the images.
        if ((s->ex_style & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
            for (Item& item : s->items)
                if (!(item.state & LVIS_STATEIMAGEMASK))
                    item.state |= INDEXTOSTATEIMAGEMASK(1);
        UpdateScroll(hwnd, *s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return s->ex_style;
    case LVM_SETBKCOLOR:
        s->bk = static_cast<COLORREF>(lparam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETBKCOLOR:
        // CLR_DEFAULT is reported as the system window colour that Paint uses for it.
        return s->bk == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s->bk;
    case LVM_SETTEXTCOLOR:
        s->text = static_cast<COLORREF>(lparam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETTEXTCOLOR:
        return s->text == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : s->text;
    case LVM_SETTEXTBKCOLOR:
        s->text_bk = static_cast<COLORREF>(lparam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETTEXTBKCOLOR:
        // The text background is reported as stored, CLR_DEFAULT included.
        return s->text_bk;
    case LVM_REDRAWITEMS:
    // Both messages repaint every row; there is no per-row invalidation.
    case LVM_UPDATE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case WM_VSCROLL: {
        int rows = VisibleRows(hwnd, *s);
        switch (LOWORD(wparam)) {
        // These steps may push top out of range; UpdateScroll below clamps it.
        case SB_LINEUP: --s->top; break;
        case SB_LINEDOWN: ++s->top; break;
        case SB_PAGEUP: s->top -= rows; break;
        case SB_PAGEDOWN: s->top += rows; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: {
            // The live tracking position is read from the scroll bar rather than the 16-bit
            // position in wparam.
            SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
            GetScrollInfo(hwnd, SB_VERT, &si);
            s->top = si.nTrackPos;
            break;
        }
        default: break;
        }
        UpdateScroll(hwnd, *s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_MOUSEWHEEL:
        // Each 120-unit notch scrolls three rows, upward for positive deltas. Integer division
        // drops parts of a notch, so a delta of 60 does nothing, while -240 moves top down by 6.
        s->top -= GET_WHEEL_DELTA_WPARAM(wparam) / 120 * 3;
        UpdateScroll(hwnd, *s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Single and double clicks share Click and are told apart by double_click.
        Click(hwnd, s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, msg == WM_LBUTTONDBLCLK);
        return 0;
    case WM_RBUTTONDOWN: {
        POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        LVHITTESTINFO hit = HitTest(hwnd, *s, pt);
        // Right clicks only notify; they change neither selection nor focus.
        SendActivate(hwnd, NM_RCLICK, hit.iItem, hit.iSubItem, pt);
        return 0;
    }
    case WM_KEYDOWN: {
        int focus = NextItem(*s, -1, LVNI_FOCUSED);
        int next = focus;
        switch (wparam) {
        // With no focused item (-1), Up and Down both move to row 0.
        case VK_UP: next = std::max(0, focus - 1); break;
        case VK_DOWN: next = std::min(Count(*s) - 1, focus + 1); break;
        case VK_HOME: next = 0; break;
        case VK_END: next = Count(*s) - 1; break;
        case VK_SPACE:
            if (focus >= 0 && (s->ex_style & LVS_EX_CHECKBOXES))
                ToggleCheck(hwnd, s, focus);
            return 0;
        default: return 0;
        }
        // In an empty list the target is invalid, and the key is ignored.
        if (!Valid(*s, next))
            return 0;
        // A keyboard move makes the target the only selected item, then focuses it and scrolls it
        // into view.
        DeselectAllBut(hwnd, s, next);
        SetItemState(hwnd, s, next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        EnsureVisible(hwnd, *s, next);
        return 0;
    }
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    default:
        // Test requests arrive on the message ControlTestMessage returns, and lParam must point to
        // a TestRequest.
        if (msg == ControlTestMessage())
            return RunTestAction(hwnd, s, wparam, *reinterpret_cast<TestRequest*>(lparam));
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
