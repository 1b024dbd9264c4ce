// The tree view ("SysTreeView32"): items under items, expanded and collapsed, with one selected
// item (the caret), lines, buttons, images and texts the parent may supply on demand.
#include "controls_internal.h"

#include <algorithm>
#include <cstring>

#include "text_internal.h"

namespace win32 {

namespace {

// Pixels each depth level moves an item to the right; TVM_SETINDENT replaces it but never with
// less than 8.
constexpr int kDefaultIndent = 19;

// One item of the tree, kept in TreeState::nodes under its handle, while its parent's children
// vector (or TreeState::roots) holds the same handle in display order.
struct Node {
    HTREEITEM parent = nullptr;  // null for roots
    // Display order of the item's own children; Delete removes the last one first.
    std::vector<HTREEITEM> children;
    std::u16string text;
    // Set when the caller passed pszText as -1; the stored text is then left empty and TextOf asks
    // the parent through TVN_GETDISPINFO on every read.
    bool text_callback = false;
    // Image-list index; I_IMAGECALLBACK makes Paint ask the parent, and a negative result draws
    // nothing while still reserving the icon's space.
    int image = 0;
    int selected_image = 0;
    int children_flag = 0;  // cChildren; I_CHILDRENCALLBACK asks the parent
    LPARAM param = 0;
    // TVIS_ bits. TVIS_SELECTED is set and cleared only by Select, and TVIS_DROPHILITED only by
    // TVM_SELECTITEM with TVGN_DROPHILITE; Insert and SetItem strip TVIS_SELECTED.
    UINT state = 0;
};

// Per-window state shared by every helper below; an HTREEITEM is just a key into nodes, so any
// handle that is not a key is treated as unknown.
struct TreeState {
    HFONT font = nullptr;
    std::map<HTREEITEM, Node> nodes;
    std::vector<HTREEITEM> roots;
    // Handles are handed out as 0x10, 0x20, 0x30 and so on, and the counter only grows, so a
    // deleted item's handle is not given to a later item.
    uintptr_t next_handle = 0x10;
    // The selected item, or null when nothing is selected; Delete clears it without sending
    // TVN_SELCHANGED.
    HTREEITEM caret = nullptr;
    HTREEITEM drop = nullptr;
    // Top row of the view. Null, deleted or hidden under a collapsed ancestor all count as row 0
    // (see FirstVisibleRow).
    HTREEITEM first_visible = nullptr;
    // Indexed by the wparam of TVM_SETIMAGELIST, which accepts only TVSIL_NORMAL and TVSIL_STATE;
    // only the normal list affects height, layout and drawing here.
    HIMAGELIST images[3] = {nullptr, nullptr, nullptr};
    int indent = kDefaultIndent;
    int item_height = 0;  // 0: from the font
    // Set by WM_SETFOCUS and WM_KILLFOCUS; Paint uses it to choose between the highlight colours
    // and the button-face colour for the caret.
    bool focused = false;
};

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

// Returns a pointer into the map, which stays valid while other keys are added but not after this
// key is erased; callers therefore call Find again after any notification, since the parent may
// delete items while handling it.
Node* Find(TreeState& s, HTREEITEM h) {
    auto it = s.nodes.find(h);
    return it == s.nodes.end() ? nullptr : &it->second;
}

// Null means the top level; otherwise it is the given item's own children vector. Either way it is
// returned by reference, so inserts and erases edit the tree in place.
std::vector<HTREEITEM>& SiblingsOf(TreeState& s, HTREEITEM parent) {
    return parent ? s.nodes[parent].children : s.roots;
}

// Both null and TVI_ROOT name the invisible top level.
bool IsRootArg(HTREEITEM h) { return h == nullptr || h == TVI_ROOT; }

// Walks parent links upward from item; the item itself does not count. With A > B > C,
// IsAncestor(A, C) checks C's parent B, then B's parent A, and returns true.
bool IsAncestor(TreeState& s, HTREEITEM ancestor, HTREEITEM item) {
    for (Node* n = Find(s, item); n && n->parent; n = Find(s, n->parent))
        if (n->parent == ancestor)
            return true;
    return false;
}

/// The items a user sees, in order, with their depth: roots and the children of expanded items.
struct Row {
    // The visible item on this row.
    HTREEITEM item;
    // Nesting level: 0 for roots, 1 for their children, and so on.
    int depth;
};
// Depth-first preorder. Children of a collapsed item are skipped even if they are marked expanded
// themselves. For roots A (expanded, children B and C) and D, the rows are A/0, B/1, C/1, D/0.
void CollectVisible(TreeState& s, const std::vector<HTREEITEM>& level, int depth, std::vector<Row>& out) {
    for (HTREEITEM h : level) {
        out.push_back({h, depth});
        Node* n = Find(s, h);
        if (n && (n->state & TVIS_EXPANDED))
            CollectVisible(s, n->children, depth + 1, out);
    }
}
std::vector<Row> Visible(TreeState& s) {
    // Rebuilt from scratch on every call; nothing caches the row list, so it always matches the
    // current expanded states.
    std::vector<Row> rows;
    CollectVisible(s, s.roots, 0, rows);
    return rows;
}

int ItemHeight(HWND hwnd, const TreeState& s) {
    // A positive height from TVM_SETITEMHEIGHT wins; 0 or a negative value falls back to the font.
    if (s.item_height > 0)
        return s.item_height;
    // Font line height plus 3. A normal image list raises this to icon height plus 1, so a
    // 16-pixel font gives 19, and 20-pixel icons lift it to 21.
    int h = FontLineHeight(hwnd, s.font) + 3;
    int cx = 0, cy = 0;
    if (s.images[TVSIL_NORMAL] && ImageList_GetIconSize(s.images[TVSIL_NORMAL], &cx, &cy))
        h = std::max(h, cy + 1);
    return h;
}

// Index of first_visible in the current rows, found by a linear search. Collapsing an ancestor of
// the top row therefore makes the view start at row 0 again.
int FirstVisibleRow(TreeState& s, const std::vector<Row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].item == s.first_visible)
            return static_cast<int>(i);
    return 0;
}

int VisibleCount(HWND hwnd, const TreeState& s) {
    RECT r;
    GetClientRect(hwnd, &r);
    // Counts only whole rows, never fewer than one: a 200-pixel client with 19-pixel rows gives
    // 10.
    return std::max(1, static_cast<int>(r.bottom) / ItemHeight(hwnd, s));
}

bool HasLinesAtRoot(HWND hwnd) { return StyleOf(hwnd) & TVS_LINESATROOT; }

/// Left edge of an item's image (or text) at a depth.
int ContentLeft(HWND hwnd, const TreeState& s, int depth) {
    // The indent column just left of this edge holds the lines and the button. With indent 19 and
    // depth 2 this is 57 with TVS_LINESATROOT and 38 without it, so roots without that style sit
    // at x 0 and have no button column.
    return (depth + (HasLinesAtRoot(hwnd) ? 1 : 0)) * s.indent;
}

// ---- Notifications ------------------------------------------------------------------------------

/// Fills a TVITEM of either width for a notification (texts are not passed).
template <typename Item>
void Describe(TreeState& s, HTREEITEM h, Item& item) {
    // Only the handle, lParam and state reach the parent. An unknown or null handle leaves lParam,
    // state and stateMask at the zeroes from the caller's value-initialised struct.
    item.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
    item.hItem = h;
    if (Node* n = Find(s, h)) {
        item.lParam = n->param;
        item.state = n->state;
        item.stateMask = 0xFFFF;
    }
}

// Picks the wide or narrow NMTREEVIEW layout from NotifiesUnicode and returns the parent's answer.
// For the -ING codes, a nonzero answer is taken by the callers as a refusal.
LRESULT SendTreeNotify(HWND hwnd, TreeState& s, UINT code_w, UINT code_a, UINT action, HTREEITEM old_item,
                       HTREEITEM new_item) {
    if (NotifiesUnicode(hwnd)) {
        NMTREEVIEWW nm{};
        nm.action = action;
        Describe(s, old_item, nm.itemOld);
        Describe(s, new_item, nm.itemNew);
        return NotifyParent(hwnd, &nm.hdr, code_w);
    }
    NMTREEVIEWA nm{};
    nm.action = action;
    Describe(s, old_item, nm.itemOld);
    Describe(s, new_item, nm.itemNew);
    return NotifyParent(hwnd, &nm.hdr, code_a);
}

/// Asks the parent for what an item leaves to it (TVN_GETDISPINFO).
struct DispInfo {
    // Filled only for the fields the mask asked for; the others keep what the parent left in the
    // zeroed struct.
    std::u16string text;
    int image = 0;
    int children = 0;
};
DispInfo AskDispInfo(HWND hwnd, TreeState& s, HTREEITEM h, UINT mask) {
    // The same generic lambda serves both struct widths; the item's lParam goes along so the
    // parent can find its own data.
    DispInfo out;
    LPARAM param = Find(s, h) ? Find(s, h)->param : 0;
    auto ask = [&](auto& info, UINT code) {
        info.item.mask = mask;
        info.item.hItem = h;
        info.item.lParam = param;
        out.text = AskDisplayText(hwnd, info, code);
        // One image field comes back: iSelectedImage if the mask asks for TVIF_SELECTEDIMAGE,
        // otherwise iImage.
        out.image = (mask & TVIF_SELECTEDIMAGE) ? info.item.iSelectedImage : info.item.iImage;
        out.children = info.item.cChildren;
    };
    if (NotifiesUnicode(hwnd)) {
        NMTVDISPINFOW info{};
        ask(info, TVN_GETDISPINFOW);
    } else {
        NMTVDISPINFOA info{};
        ask(info, TVN_GETDISPINFOA);
    }
    return out;
}

// An unknown handle yields empty text. A callback item sends one TVN_GETDISPINFO per call, so
// painting, hit testing and measuring each ask again.
std::u16string TextOf(HWND hwnd, TreeState& s, HTREEITEM h) {
    Node* n = Find(s, h);
    if (!n)
        return {};
    if (!n->text_callback)
        return n->text;
    return AskDispInfo(hwnd, s, h, TVIF_TEXT).text;
}

// Real children always count. Otherwise I_CHILDRENCALLBACK asks the parent, and any other stored
// cChildren counts when it is positive.
bool HasChildren(HWND hwnd, TreeState& s, HTREEITEM h) {
    Node* n = Find(s, h);
    if (!n)
        return false;
    if (!n->children.empty())
        return true;
    if (n->children_flag == I_CHILDRENCALLBACK)
        return AskDispInfo(hwnd, s, h, TVIF_CHILDREN).children > 0;
    return n->children_flag > 0;
}

// ---- Changes ------------------------------------------------------------------------------------

void Changed(HWND hwnd, TreeState& s) {
    // Drops a first_visible that was deleted, so later lookups never meet a dead handle.
    if (s.first_visible && !Find(s, s.first_visible))
        s.first_visible = nullptr;
    // Keeps the vertical scroll bar in row units: range 0 to rows-1, page = whole rows that fit,
    // position = top row. With 25 rows, 10 per page and the view starting on row 5, this gives
    // 0..24, page 10, position 5.
    if (!(StyleOf(hwnd) & TVS_NOSCROLL)) {
        std::vector<Row> rows = Visible(s);
        int page = VisibleCount(hwnd, s);
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, static_cast<int>(rows.size()) - 1),
                      static_cast<UINT>(page), FirstVisibleRow(s, rows), 0};
        SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    }
    // Called after nearly every change to the tree, so the whole client area is repainted rather
    // than only the rows that changed.
    InvalidateRect(hwnd, nullptr, TRUE);
}

/// Expands or collapses an item. TVN_ITEMEXPANDING (nonzero refuses) and TVN_ITEMEXPANDED come
/// for what the user does, and for TVM_EXPAND only until the item was first expanded.
bool Expand(HWND hwnd, const std::shared_ptr<TreeState>& s, HTREEITEM h, UINT code, bool by_user) {
    // An unknown item returns false without notifications.
    Node* n = Find(*s, h);
    if (!n)
        return false;
    // The low two bits hold TVE_COLLAPSE (1), TVE_EXPAND (2) or TVE_TOGGLE (3); 0 is rejected
    // below, and toggle resolves against the current state.
    UINT action = code & 3;
    bool open = n->state & TVIS_EXPANDED;
    if (action == TVE_TOGGLE)
        action = open ? TVE_COLLAPSE : TVE_EXPAND;
    if (action != TVE_EXPAND && action != TVE_COLLAPSE)
        return false;
    // Already in the requested state, for example expanding an open item: returns true with no
    // notification, unless TVE_COLLAPSERESET asks for the reset anyway.
    if ((action == TVE_EXPAND) == open && !(code & TVE_COLLAPSERESET))
        return true;
    // Decided before the state changes, so the EXPANDED notification below goes out exactly when
    // the EXPANDING one did.
    bool notify = by_user || !(n->state & TVIS_EXPANDEDONCE);
    if (notify && SendTreeNotify(hwnd, *s, TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDINGA, action, nullptr, h))
        return false;
    n = Find(*s, h);  // the parent may have deleted it
    if (!n)
        return false;
    if (action == TVE_EXPAND) {
        n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    } else {
        n->state &= ~TVIS_EXPANDED;
        if (code & TVE_COLLAPSERESET)
            n->state &= ~TVIS_EXPANDEDONCE;
    }
    // The scroll bar and repaint are updated before TVN_ITEMEXPANDED, so a parent reacting to it
    // sees the new layout.
    Changed(hwnd, *s);
    if (notify)
        SendTreeNotify(hwnd, *s, TVN_ITEMEXPANDEDW, TVN_ITEMEXPANDEDA, action, nullptr, h);
    return true;
}

/// Makes an item the caret: TVN_SELCHANGING (nonzero refuses), TVN_SELCHANGED with the old and new
/// item. A single-expand tree then collapses the branch it left and opens the one it entered.
bool Select(HWND hwnd, const std::shared_ptr<TreeState>& s, HTREEITEM h, UINT action) {
    // A null handle is allowed and clears the selection.
    if (h && !Find(*s, h))
        return false;
    HTREEITEM old = s->caret;
    if (old == h)
        return true;
    // A nonzero answer to TVN_SELCHANGING keeps the old caret; the target is then checked again
    // because the handler may have deleted it.
    if (SendTreeNotify(hwnd, *s, TVN_SELCHANGINGW, TVN_SELCHANGINGA, action, old, h))
        return false;
    if (h && !Find(*s, h))
        return false;
    if (Node* o = Find(*s, old))
        o->state &= ~TVIS_SELECTED;
    if (Node* n = Find(*s, h))
        n->state |= TVIS_SELECTED;
    s->caret = h;
    InvalidateRect(hwnd, nullptr, TRUE);
    // The old item is reported only if it still exists, so the parent never receives a dead handle
    // in itemOld.
    SendTreeNotify(hwnd, *s, TVN_SELCHANGEDW, TVN_SELCHANGEDA, action, Find(*s, old) ? old : nullptr, h);
    // Skipped if the TVN_SELCHANGED handler already moved the caret elsewhere.
    if ((StyleOf(hwnd) & TVS_SINGLEEXPAND) && h && s->caret == h) {
        // Collapse the old item and its ancestors that do not lead to the new one.
        for (HTREEITEM up = old; up && Find(*s, up); up = Find(*s, up) ? Find(*s, up)->parent : nullptr) {
            if (up == h || IsAncestor(*s, up, h))
                break;
            if (Find(*s, up)->state & TVIS_EXPANDED)
                Expand(hwnd, s, up, TVE_COLLAPSE, true);
        }
        // Opens the new item only when it has children, real or reported by the parent; each
        // Expand here counts as a user action and notifies.
        if (Find(*s, h) && !(Find(*s, h)->state & TVIS_EXPANDED) && HasChildren(hwnd, *s, h))
            Expand(hwnd, s, h, TVE_EXPAND, true);
    }
    return true;
}

HTREEITEM Insert(HWND hwnd, const std::shared_ptr<TreeState>& s, const TVINSERTSTRUCTW& in, bool ansi) {
    // An unknown parent fails with a null handle and inserts nothing.
    HTREEITEM parent = IsRootArg(in.hParent) ? nullptr : in.hParent;
    if (parent && !Find(*s, parent))
        return nullptr;
    Node node;
    node.parent = parent;
    const TVITEMW& item = in.item;
    if (item.mask & TVIF_TEXT) {
        // -1 stands for a text callback; any other pointer is read as narrow or wide text,
        // depending on ansi.
        node.text_callback = reinterpret_cast<intptr_t>(item.pszText) == -1;
        if (!node.text_callback)
            node.text = TextArgument(reinterpret_cast<LPARAM>(item.pszText), ansi);
    }
    if (item.mask & TVIF_IMAGE)
        node.image = item.iImage;
    if (item.mask & TVIF_SELECTEDIMAGE)
        node.selected_image = item.iSelectedImage;
    if (item.mask & TVIF_CHILDREN)
        node.children_flag = item.cChildren;
    if (item.mask & TVIF_PARAM)
        node.param = item.lParam;
    // Only bits present in both state and stateMask are taken, and TVIS_SELECTED never is, so a
    // new item cannot become the caret this way.
    if (item.mask & TVIF_STATE)
        node.state = item.state & item.stateMask & ~TVIS_SELECTED;
    // Handles are allocated before the position is chosen; the vector insert below cannot fail on
    // a missing position, because every branch leaves at within 0..size.
    auto handle = reinterpret_cast<HTREEITEM>(s->next_handle);
    s->next_handle += 0x10;
    std::vector<HTREEITEM>& siblings = SiblingsOf(*s, parent);
    size_t at = siblings.size();
    // TVI_FIRST puts the item at 0 and TVI_LAST at the end. An hInsertAfter that is not a sibling
    // also means the end.
    if (in.hInsertAfter == TVI_FIRST) {
        at = 0;
    } else if (in.hInsertAfter == TVI_SORT) {
        // Case-folded UTF-8 comparison. The new item goes after every sibling whose text is less
        // than or equal to it, so equal texts keep their insertion order. Callback items have
        // empty stored text and therefore sort first.
        std::string key = FoldCase(Utf16ToUtf8(node.text));
        at = 0;
        while (at < siblings.size() && FoldCase(Utf16ToUtf8(s->nodes[siblings[at]].text)) <= key)
            ++at;
    } else if (in.hInsertAfter != TVI_LAST) {
        auto it = std::find(siblings.begin(), siblings.end(), in.hInsertAfter);
        if (it != siblings.end())
            at = static_cast<size_t>(it - siblings.begin()) + 1;
    }
    siblings.insert(siblings.begin() + static_cast<ptrdiff_t>(at), handle);
    // Adding a key to the std::map does not invalidate the siblings reference used just above.
    s->nodes[handle] = std::move(node);
    Changed(hwnd, *s);
    return handle;
}

/// Deletes an item and everything under it, children first, telling the parent of each
/// (TVN_DELETEITEM); the tree is looked at again after every notification.
void Delete(HWND hwnd, const std::shared_ptr<TreeState>& s, HTREEITEM h) {
    // Unknown handles are ignored silently.
    Node* n = Find(*s, h);
    if (!n)
        return;
    // Children go first, last to first. The item is looked up again on every pass, because each
    // TVN_DELETEITEM handler may already have removed items or added new ones.
    while (true) {
        n = Find(*s, h);
        if (!n || n->children.empty())
            break;
        Delete(hwnd, s, n->children.back());
    }
    if (!Find(*s, h))
        return;
    // h goes in itemOld while the node still exists, so Describe can pass its lParam to the
    // parent.
    SendTreeNotify(hwnd, *s, TVN_DELETEITEMW, TVN_DELETEITEMA, 0, h, nullptr);
    n = Find(*s, h);
    if (!n)
        return;
    // Found again after the notification; the unlink uses the parent recorded on the node, and the
    // caret and drop target are cleared without notifications.
    std::vector<HTREEITEM>& siblings = SiblingsOf(*s, n->parent);
    siblings.erase(std::remove(siblings.begin(), siblings.end(), h), siblings.end());
    s->nodes.erase(h);
    if (s->caret == h)
        s->caret = nullptr;
    if (s->drop == h)
        s->drop = nullptr;
    Changed(hwnd, *s);
}

HTREEITEM Next(HWND hwnd, const std::shared_ptr<TreeState>& s, UINT code, HTREEITEM h) {
    // Returns the neighbour in the item's own sibling list, or null past either end or for an
    // unknown item.
    auto sibling = [&](int step) -> HTREEITEM {
        Node* n = Find(*s, h);
        if (!n)
            return nullptr;
        std::vector<HTREEITEM>& list = SiblingsOf(*s, n->parent);
        auto it = std::find(list.begin(), list.end(), h);
        ptrdiff_t at = (it - list.begin()) + step;
        return at >= 0 && at < static_cast<ptrdiff_t>(list.size()) ? list[static_cast<size_t>(at)] : nullptr;
    };
    // Moves one row within the flattened visible list; an item hidden under a collapsed ancestor
    // is not in it, so the result is null.
    auto visible_step = [&](int step) -> HTREEITEM {
        std::vector<Row> rows = Visible(*s);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].item == h) {
                ptrdiff_t at = static_cast<ptrdiff_t>(i) + step;
                return at >= 0 && at < static_cast<ptrdiff_t>(rows.size()) ? rows[static_cast<size_t>(at)].item : nullptr;
            }
        return nullptr;
    };
    switch (code) {
    // TVGN_ROOT ignores h and returns the first top-level item.
    case TVGN_ROOT: return s->roots.empty() ? nullptr : s->roots.front();
    case TVGN_NEXT: return sibling(1);
    case TVGN_PREVIOUS: return sibling(-1);
    case TVGN_PARENT: return Find(*s, h) ? Find(*s, h)->parent : nullptr;
    case TVGN_CHILD: {
        // For TVGN_CHILD, null or TVI_ROOT means the top level.
        if (IsRootArg(h))
            return s->roots.empty() ? nullptr : s->roots.front();
        Node* n = Find(*s, h);
        return n && !n->children.empty() ? n->children.front() : nullptr;
    }
    case TVGN_CARET: return s->caret;
    case TVGN_DROPHILITE: return s->drop;
    // Falls back to row 0 when first_visible is unset or no longer visible.
    case TVGN_FIRSTVISIBLE: {
        std::vector<Row> rows = Visible(*s);
        return rows.empty() ? nullptr : rows[static_cast<size_t>(FirstVisibleRow(*s, rows))].item;
    }
    case TVGN_NEXTVISIBLE: return visible_step(1);
    case TVGN_PREVIOUSVISIBLE: return visible_step(-1);
    case TVGN_LASTVISIBLE: {
        std::vector<Row> rows = Visible(*s);
        return rows.empty() ? nullptr : rows.back().item;
    }
    default:
        (void)hwnd;
        // Any other code returns null.
        return nullptr;
    }
}

bool SetItem(HWND hwnd, const std::shared_ptr<TreeState>& s, const TVITEMW& in, bool ansi) {
    // Fields whose mask bits are clear keep their values.
    Node* n = Find(*s, in.hItem);
    if (!n)
        return false;
    if (in.mask & TVIF_TEXT) {
        // Switching to a callback also clears the stored text, which makes the item sort as empty
        // text afterwards.
        n->text_callback = reinterpret_cast<intptr_t>(in.pszText) == -1;
        n->text = n->text_callback ? std::u16string() : TextArgument(reinterpret_cast<LPARAM>(in.pszText), ansi);
    }
    if (in.mask & TVIF_IMAGE)
        n->image = in.iImage;
    if (in.mask & TVIF_SELECTEDIMAGE)
        n->selected_image = in.iSelectedImage;
    if (in.mask & TVIF_CHILDREN)
        n->children_flag = in.cChildren;
    if (in.mask & TVIF_PARAM)
        n->param = in.lParam;
    if (in.mask & TVIF_STATE) {
        UINT mask = in.stateMask & ~TVIS_SELECTED;  // the caret moves only through selection
        // Only bits in the mask change. For example, stateMask TVIS_BOLD | TVIS_SELECTED with
        // state TVIS_BOLD sets bold and leaves the selection untouched. Setting TVIS_EXPANDED here
        // opens or closes the item without notifications.
        n->state = (n->state & ~mask) | (in.state & mask);
    }
    Changed(hwnd, *s);
    return true;
}

bool GetItem(HWND hwnd, const std::shared_ptr<TreeState>& s, TVITEMW& out, bool ansi) {
    if (!Find(*s, out.hItem))
        return false;
    // Text is fetched first because a callback item makes the parent run code that may delete the
    // item, so the node is looked up again afterwards. A negative cchTextMax counts as 0.
    if (out.mask & TVIF_TEXT)
        CopyTextOut(TextOf(hwnd, *s, out.hItem), out.pszText, static_cast<size_t>(std::max(out.cchTextMax, 0)), ansi);
    Node* n = Find(*s, out.hItem);
    if (!n)
        return false;
    if (out.mask & TVIF_IMAGE)
        out.iImage = n->image;
    if (out.mask & TVIF_SELECTEDIMAGE)
        out.iSelectedImage = n->selected_image;
    // Real children report 1. Otherwise the stored flag is returned as is, including
    // I_CHILDRENCALLBACK.
    if (out.mask & TVIF_CHILDREN)
        out.cChildren = n->children.empty() ? n->children_flag : 1;
    if (out.mask & TVIF_PARAM)
        out.lParam = n->param;
    // Fields whose mask bits are clear are left as the caller had them.
    if (out.mask & TVIF_STATE)
        out.state = n->state & out.stateMask;
    return true;
}

void EnsureVisible(HWND hwnd, const std::shared_ptr<TreeState>& s, HTREEITEM h) {
    Node* n = Find(*s, h);
    if (!n)
        return;
    std::vector<HTREEITEM> chain;
    // Collects ancestors from the nearest up to the root, then expands them root first. Since this
    // is not a user action, each item notifies only before its first expansion, and the parent may
    // refuse.
    for (HTREEITEM up = n->parent; up; up = Find(*s, up) ? Find(*s, up)->parent : nullptr)
        chain.push_back(up);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        Expand(hwnd, s, *it, TVE_EXPAND, false);
    std::vector<Row> rows = Visible(*s);
    int first = FirstVisibleRow(*s, rows), page = VisibleCount(hwnd, *s);
    // If an expansion was refused, the item is not among the rows and the view stays where it was.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].item != h)
            continue;
        int at = static_cast<int>(i);
        // An item above the top becomes the top row. One below the page becomes the last row: with
        // the first row 0, a page of 10 and the item on row 14, rows[5] becomes the top.
        if (at < first)
            s->first_visible = h;
        else if (at >= first + page)
            s->first_visible = rows[static_cast<size_t>(at - page + 1)].item;
    }
    Changed(hwnd, *s);
}

/// The row an item is on and its rectangle (the whole row, or the text only).
bool ItemRect(HWND hwnd, TreeState& s, HTREEITEM h, bool text_only, RECT& out) {
    // Returns false for an item that is not visible in the expanded tree. Rows scrolled above the
    // top get a negative y, rows below the client get a y past its bottom, and both still succeed.
    std::vector<Row> rows = Visible(s);
    int first = FirstVisibleRow(s, rows), height = ItemHeight(hwnd, s);
    RECT client;
    GetClientRect(hwnd, &client);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].item != h)
            continue;
        int y = (static_cast<int>(i) - first) * height;
        out = RECT{0, y, client.right, y + height};
        // Matches Paint's label box: text left of content, plus the icon width and 3 when there is
        // a normal image list, then the text width plus 4. With content 38, 16-pixel icons and
        // 50-pixel text, this gives 57 to 111.
        if (text_only) {
            int left = ContentLeft(hwnd, s, rows[i].depth);
            int cx = 0, cy = 0;
            if (s.images[TVSIL_NORMAL] && ImageList_GetIconSize(s.images[TVSIL_NORMAL], &cx, &cy))
                left += cx + 3;
            out.left = left;
            out.right = left + FontTextWidth(hwnd, s.font, TextOf(hwnd, s, h)) + 4;
        }
        return true;
    }
    return false;
}

TVHITTESTINFO HitTest(HWND hwnd, TreeState& s, POINT pt) {
    // Starts as nowhere with a null item; pt is echoed back unchanged.
    TVHITTESTINFO hit{pt, TVHT_NOWHERE, nullptr};
    RECT client;
    GetClientRect(hwnd, &client);
    if (pt.y < 0) {
        hit.flags = TVHT_ABOVE;
        return hit;
    }
    std::vector<Row> rows = Visible(s);
    // Integer division maps y to a row below the top row, so y 0..18 with 19-pixel rows is the top
    // row.
    int at = FirstVisibleRow(s, rows) + pt.y / ItemHeight(hwnd, s);
    if (at < 0 || at >= static_cast<int>(rows.size())) {
        // Past the last row: below if under the client area, otherwise nowhere.
        hit.flags = pt.y >= client.bottom ? TVHT_BELOW : TVHT_NOWHERE;
        return hit;
    }
    const Row& row = rows[static_cast<size_t>(at)];
    hit.hItem = row.item;
    int content = ContentLeft(hwnd, s, row.depth);
    RECT text;
    // The text rectangle splits the row into icon, label and the space to the right; its result is
    // not checked because the row is known to be visible.
    ItemRect(hwnd, s, row.item, true, text);
    // Left of the content, the indent column right next to it is the button when TVS_HASBUTTONS is
    // set, whether or not the item has children; everything further left is indent. With indent 19
    // and content 38, x 19..37 hits the button.
    if (pt.x < content)
        hit.flags = (pt.x >= content - s.indent && (StyleOf(hwnd) & TVS_HASBUTTONS)) ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
    else if (pt.x < text.left)
        hit.flags = TVHT_ONITEMICON;
    else if (pt.x < text.right)
        hit.flags = TVHT_ONITEMLABEL;
    else
        hit.flags = TVHT_ONITEMRIGHT;
    return hit;
}

// ---- Painting -----------------------------------------------------------------------------------

void Paint(HWND hwnd, const std::shared_ptr<TreeState>& s) {
    ControlPaint paint(hwnd, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    // The whole client area is filled first; rows are then drawn with transparent text over it.
    FillSolid(dc, paint.client(), GetSysColor(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    std::vector<Row> rows = Visible(*s);
    int first = FirstVisibleRow(*s, rows), height = ItemHeight(hwnd, *s);
    DWORD style = StyleOf(hwnd);
    COLORREF lines = GetSysColor(COLOR_GRAYTEXT);
    // Starts at the top row and stops at the first row whose top edge is past the client bottom.
    for (size_t i = static_cast<size_t>(first); i < rows.size(); ++i) {
        int y = (static_cast<int>(i) - first) * height;
        if (y >= paint.client().bottom)
            break;
        HTREEITEM h = rows[i].item;
        // Callbacks made while painting earlier rows may have deleted items; the rest of the
        // precomputed rows is then dropped rather than drawn stale.
        if (!Find(*s, h))
            break;  // gone in a callback
        int content = ContentLeft(hwnd, *s, rows[i].depth);
        int mid = y + height / 2;
        bool show_button = (style & TVS_HASBUTTONS) && (rows[i].depth > 0 || HasLinesAtRoot(hwnd)) && HasChildren(hwnd, *s, h);
        // Only a short horizontal connector is drawn, from the middle of the indent column to the
        // content edge; no vertical lines are drawn.
        if ((style & TVS_HASLINES) && (rows[i].depth > 0 || HasLinesAtRoot(hwnd)))
            DrawLine(dc, content - s->indent / 2, mid, content, mid, lines);
        if (show_button && Find(*s, h)) {
            // The button is a 9-pixel box centred in the indent column. With indent 19 and content
            // 38, its centre is at 29 and it spans 25 to 34. There is always a minus; a collapsed
            // item adds the vertical stroke that makes it a plus.
            int cx = content - s->indent / 2;
            RECT box{cx - 4, mid - 4, cx + 5, mid + 5};
            FillSolid(dc, box, GetSysColor(COLOR_WINDOW));
            FrameSolid(dc, box, lines);
            DrawLine(dc, cx - 2, mid, cx + 3, mid, GetSysColor(COLOR_WINDOWTEXT));
            if (!(Find(*s, h)->state & TVIS_EXPANDED))
                DrawLine(dc, cx, mid - 2, cx, mid + 3, GetSysColor(COLOR_WINDOWTEXT));
        }
        // HasChildren may have called the parent, so the node is looked up again before its fields
        // are read.
        Node* n = Find(*s, h);
        if (!n)
            break;
        bool selected = n->state & TVIS_SELECTED;
        int x = content;
        if (s->images[TVSIL_NORMAL]) {
            int cx = 0, cy = 0;
            ImageList_GetIconSize(s->images[TVSIL_NORMAL], &cx, &cy);
            // The selected item uses its selected image, with I_IMAGECALLBACK resolved through the
            // parent. The icon width plus 3 is reserved even when nothing is drawn.
            int image = selected ? n->selected_image : n->image;
            if (image == I_IMAGECALLBACK)
                image = AskDispInfo(hwnd, *s, h, selected ? TVIF_SELECTEDIMAGE : TVIF_IMAGE).image;
            if (image >= 0)
                ImageList_Draw(s->images[TVSIL_NORMAL], image, dc, x, y + (height - cy) / 2, ILD_TRANSPARENT);
            x += cx + 3;
        }
        std::u16string text = TextOf(hwnd, *s, h);
        SIZE size{0, 0};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        // TVS_FULLROWSELECT stretches the highlight to the client's right edge; otherwise it
        // covers the text plus 4, the same as ItemRect.
        RECT label{x, y, (style & TVS_FULLROWSELECT) ? paint.client().right : x + size.cx + 4, y + height};
        // The highlight shows with focus, or without focus only under TVS_SHOWSELALWAYS, and then
        // in the button-face colour with normal text colour.
        bool show_selection = selected && (s->focused || (style & TVS_SHOWSELALWAYS));
        if (show_selection)
            FillSolid(dc, label, GetSysColor(s->focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(show_selection && s->focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        // The text starts 2 pixels inside the highlight; DT_NOPREFIX keeps ampersands literal.
        RECT t{label.left + 2, label.top, label.right, label.bottom};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

// ---- Input --------------------------------------------------------------------------------------

void SendSimple(HWND hwnd, UINT code, LRESULT* answer = nullptr) {
    // Sends a bare NMHDR with the given code; when answer is given it receives the parent's return
    // value.
    NMHDR h{};
    LRESULT r = NotifyParent(hwnd, &h, code);
    if (answer)
        *answer = r;
}

void Click(HWND hwnd, const std::shared_ptr<TreeState>& s, POINT pt, bool double_click) {
    // Takes focus before anything else, so the selection highlight is drawn in the focused
    // colours.
    SetFocus(hwnd);
    TVHITTESTINFO hit = HitTest(hwnd, *s, pt);
    // A double click sends NM_DBLCLK. A zero answer on an icon or label toggles the item; the
    // click itself never selects anything.
    if (double_click) {
        LRESULT handled = 0;
        SendSimple(hwnd, NM_DBLCLK, &handled);
        if (!handled && hit.hItem && (hit.flags & TVHT_ONITEM) && Find(*s, hit.hItem))
            Expand(hwnd, s, hit.hItem, TVE_TOGGLE, true);
        return;
    }
    // A press on a button only toggles the item: no NM_CLICK is sent and the selection stays.
    if (hit.hItem && hit.flags == TVHT_ONITEMBUTTON) {
        Expand(hwnd, s, hit.hItem, TVE_TOGGLE, true);
        return;
    }
    LRESULT handled = 0;
    // A nonzero NM_CLICK answer stops the selection. Otherwise the item is selected when the press
    // hit its icon or label, or anywhere on its row under TVS_FULLROWSELECT.
    SendSimple(hwnd, NM_CLICK, &handled);
    if (!handled && hit.hItem && Find(*s, hit.hItem) &&
        ((hit.flags & TVHT_ONITEM) || (StyleOf(hwnd) & TVS_FULLROWSELECT)))
        Select(hwnd, s, hit.hItem, TVC_BYMOUSE);
}

std::string DescribeTree(HWND hwnd, const std::shared_ptr<TreeState>& s) {
    // Summarises the visible rows, for example: items 3 visible ["A"*, >"B"]. Each '>' is one
    // depth level and '*' marks the caret. With no visible rows only the count is written.
    std::string out = "items " + std::to_string(s->nodes.size());
    std::vector<Row> rows = Visible(*s);
    for (size_t i = 0; i < rows.size(); ++i) {
        out += i == 0 ? " visible [" : ", ";
        out += std::string(static_cast<size_t>(rows[i].depth), '>') + "\"" + Utf16ToUtf8(TextOf(hwnd, *s, rows[i].item)) + "\"";
        if (rows[i].item == s->caret)
            out += "*";
        if (i + 1 == rows.size())
            out += "]";
    }
    return out;
}

LRESULT RunTestAction(HWND hwnd, const std::shared_ptr<TreeState>& s, WPARAM action, TestRequest& request) {
    switch (static_cast<TestAction>(action)) {
    case TestAction::kDescribe:
        *request.text += DescribeTree(hwnd, s);
        return 1;
    case TestAction::kChooseItem:
    case TestAction::kDoubleClickItem: {
        // The index counts the rows a user sees.
        std::vector<Row> rows = Visible(*s);
        if (request.a < 0 || request.a >= static_cast<int>(rows.size()))
            return 0;
        HTREEITEM h = rows[static_cast<size_t>(request.a)].item;
        // Scrolls the row into view so the click point computed next lands inside the client area.
        EnsureVisible(hwnd, s, h);
        RECT r;
        if (!ItemRect(hwnd, *s, h, true, r))
            return 0;
        // Clicks the centre of the text rectangle, which hit-tests as the label. A double click is
        // preceded by a single click, as a real mouse would do.
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        Click(hwnd, s, at, false);
        if (static_cast<TestAction>(action) == TestAction::kDoubleClickItem)
            Click(hwnd, s, at, true);
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace

LRESULT TreeViewProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Without state for this window, every message goes to DefWindowProcW.
    auto s = StateForMessage<TreeState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    // Messages handled by HandleCommonControlBasics return its result before any tree message is
    // looked at; it is also given the stored font.
    if (HandleCommonControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    // Only the three A messages read or write narrow text; every other message is treated as wide
    // or has no text.
    bool ansi = msg == TVM_INSERTITEMA || msg == TVM_GETITEMA || msg == TVM_SETITEMA;
    // Most TVM_ messages carry the item handle in lparam.
    auto item_arg = reinterpret_cast<HTREEITEM>(lparam);
    switch (msg) {
    case WM_DESTROY:
        // Roots are deleted last first, so the parent gets a TVN_DELETEITEM for every item before
        // the window goes away.
        while (!s->roots.empty())
            Delete(hwnd, s, s->roots.back());
        break;
    case WM_SIZE:
        // A new size changes how many rows fit, and so the scroll page.
        Changed(hwnd, *s);
        break;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The whole view is repainted, because the caret's colours depend on focus.
        s->focused = msg == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        SendSimple(hwnd, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
        return 0;
    case TVM_INSERTITEMA:
    case TVM_INSERTITEMW:
        // The narrow and wide insert structs are both read through the wide layout, and the ansi
        // flag tells Insert how to read pszText. A null lparam returns 0.
        return lparam ? reinterpret_cast<LRESULT>(Insert(hwnd, s, *reinterpret_cast<const TVINSERTSTRUCTW*>(lparam), ansi)) : 0;
    case TVM_DELETEITEM:
        // Null or TVI_ROOT deletes every item.
        if (IsRootArg(item_arg)) {
            while (!s->roots.empty())
                Delete(hwnd, s, s->roots.back());
            return TRUE;
        }
        if (!Find(*s, item_arg))
            return FALSE;
        Delete(hwnd, s, item_arg);
        return TRUE;
    case TVM_EXPAND:
        // Not a user action, so notifications come only before an item's first expansion.
        return Expand(hwnd, s, item_arg, static_cast<UINT>(wparam), false);
    case TVM_GETNEXTITEM:
        return reinterpret_cast<LRESULT>(Next(hwnd, s, static_cast<UINT>(wparam), item_arg));
    case TVM_SELECTITEM:
        // wparam selects the kind of selection; only the caret goes through notifications.
        switch (wparam) {
        case TVGN_CARET:
            return Select(hwnd, s, item_arg, TVC_UNKNOWN);
        case TVGN_DROPHILITE:
            // Null clears the drop highlight; an unknown item fails and leaves it as it was.
            if (item_arg && !Find(*s, item_arg))
                return FALSE;
            if (Node* o = Find(*s, s->drop))
                o->state &= ~TVIS_DROPHILITED;
            s->drop = item_arg;
            if (Node* n = Find(*s, item_arg))
                n->state |= TVIS_DROPHILITED;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        // Any existing item is accepted, but one hidden under a collapsed ancestor makes the view
        // start at row 0.
        case TVGN_FIRSTVISIBLE:
            if (!Find(*s, item_arg))
                return FALSE;
            s->first_visible = item_arg;
            Changed(hwnd, *s);
            return TRUE;
        default:
            return FALSE;
        }
    case TVM_GETITEMA:
    case TVM_GETITEMW:
        // The result is 1 on success and 0 for a null lparam or unknown item.
        return lparam && GetItem(hwnd, s, *reinterpret_cast<TVITEMW*>(lparam), ansi);
    case TVM_SETITEMA:
    case TVM_SETITEMW:
        return lparam && SetItem(hwnd, s, *reinterpret_cast<const TVITEMW*>(lparam), ansi);
    case TVM_GETITEMSTATE: {
        // Takes the handle from wparam and the state mask from lparam; an unknown item gives 0.
        Node* n = Find(*s, reinterpret_cast<HTREEITEM>(wparam));
        return n ? (n->state & static_cast<UINT>(lparam)) : 0;
    }
    case TVM_GETCOUNT:
        return static_cast<LRESULT>(s->nodes.size());
    case TVM_GETVISIBLECOUNT:
        return VisibleCount(hwnd, *s);
    case TVM_SETIMAGELIST: {
        if (wparam != TVSIL_NORMAL && wparam != TVSIL_STATE)
            return 0;
        // Returns the list it replaces. The row height is recomputed because it may follow the
        // icon size.
        HIMAGELIST old = s->images[wparam];
        s->images[wparam] = reinterpret_cast<HIMAGELIST>(lparam);
        Changed(hwnd, *s);
        return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETIMAGELIST:
        return (wparam == TVSIL_NORMAL || wparam == TVSIL_STATE) ? reinterpret_cast<LRESULT>(s->images[wparam]) : 0;
    case TVM_ENSUREVISIBLE:
        if (!Find(*s, item_arg))
            return FALSE;
        EnsureVisible(hwnd, s, item_arg);
        return TRUE;
    // The caller stores the item handle in the RECT's first bytes; memcpy reads it without
    // aliasing the RECT as a handle. wparam nonzero asks for the text rectangle only, and the RECT
    // is written only on success.
    case TVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lparam);
        if (!r)
            return FALSE;
        HTREEITEM h;
        std::memcpy(&h, r, sizeof h);
        return Find(*s, h) && ItemRect(hwnd, *s, h, wparam != 0, *r);
    }
    case TVM_HITTEST: {
        auto* hit = reinterpret_cast<TVHITTESTINFO*>(lparam);
        if (!hit)
            return 0;
        TVHITTESTINFO found = HitTest(hwnd, *s, hit->pt);
        hit->flags = found.flags;
        hit->hItem = found.hItem;
        // All flags are written back, but the handle is returned only for a hit on an icon, label
        // or button.
        return (found.flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON)) ? reinterpret_cast<LRESULT>(found.hItem) : 0;
    }
    case TVM_GETINDENT:
        return s->indent;
    case TVM_SETINDENT:
        // wparam below 8 is raised to 8.
        s->indent = std::max(static_cast<int>(wparam), 8);
        Changed(hwnd, *s);
        return 0;
    case TVM_GETITEMHEIGHT:
        return ItemHeight(hwnd, *s);
    case TVM_SETITEMHEIGHT: {
        int old = ItemHeight(hwnd, *s);
        // The low word is read as signed, so 0xFFFF becomes -1, which like 0 returns to the
        // font-derived height. The old effective height is returned.
        s->item_height = static_cast<int>(static_cast<short>(LOWORD(wparam)));
        Changed(hwnd, *s);
        return old;
    }
    case TVM_SORTCHILDREN: {
        if (!IsRootArg(item_arg) && !Find(*s, item_arg))
            return FALSE;
        // For an item, SiblingsOf gives that item's children vector, which is the list sorted
        // here.
        std::vector<HTREEITEM>& list = IsRootArg(item_arg) ? s->roots : SiblingsOf(*s, item_arg);
        // A stable sort by case-folded stored text keeps equal texts in their current order;
        // callback items have empty stored text and move to the front.
        std::stable_sort(list.begin(), list.end(), [&](HTREEITEM a, HTREEITEM b) {
            return FoldCase(Utf16ToUtf8(s->nodes[a].text)) < FoldCase(Utf16ToUtf8(s->nodes[b].text));
        });
        Changed(hwnd, *s);
        return TRUE;
    }
    case WM_VSCROLL: {
        std::vector<Row> rows = Visible(*s);
        int first = FirstVisibleRow(*s, rows);
        // Line up and line down move one row; the thumb gives an absolute row in the high word;
        // other codes keep the row and only re-clamp it.
        switch (LOWORD(wparam)) {
        case SB_LINEUP: --first; break;
        case SB_LINEDOWN: ++first; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: first = static_cast<short>(HIWORD(wparam)); break;
        default: break;
        }
        // With 25 rows and the view at row 24, SB_LINEDOWN gives 25, which is clamped back to 24.
        first = std::clamp(first, 0, std::max(0, static_cast<int>(rows.size()) - 1));
        s->first_visible = rows.empty() ? nullptr : rows[static_cast<size_t>(first)].item;
        Changed(hwnd, *s);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        Click(hwnd, s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, msg == WM_LBUTTONDBLCLK);
        return 0;
    case WM_RBUTTONDOWN:
        // Only NM_RCLICK is sent; neither the selection nor the focus changes.
        SendSimple(hwnd, NM_RCLICK);
        return 0;
    case WM_KEYDOWN: {
        HTREEITEM target = nullptr;
        switch (wparam) {
        // Without a caret, Up finds nothing and does nothing, while Down selects the first root.
        case VK_UP: target = Next(hwnd, s, TVGN_PREVIOUSVISIBLE, s->caret); break;
        case VK_DOWN: target = s->caret ? Next(hwnd, s, TVGN_NEXTVISIBLE, s->caret) : Next(hwnd, s, TVGN_ROOT, nullptr); break;
        case VK_LEFT:
            // Left collapses an open caret; if it is already closed, it selects the caret's parent
            // instead.
            if (Find(*s, s->caret) && (Find(*s, s->caret)->state & TVIS_EXPANDED))
                Expand(hwnd, s, s->caret, TVE_COLLAPSE, true);
            else
                target = Next(hwnd, s, TVGN_PARENT, s->caret);
            break;
        case VK_RIGHT:
            // Right only expands the caret and never moves the selection to a child.
            if (Find(*s, s->caret))
                Expand(hwnd, s, s->caret, TVE_EXPAND, true);
            break;
        default: break;
        }
        // Each key move goes through Select, so the parent can refuse it in TVN_SELCHANGING.
        if (target)
            Select(hwnd, s, target, TVC_BYKEYBOARD);
        return 0;
    }
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    default:
        // The test message carries the action in wparam and a TestRequest in lparam.
        if (msg == ControlTestMessage())
            return RunTestAction(hwnd, s, wparam, *reinterpret_cast<TestRequest*>(lparam));
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
