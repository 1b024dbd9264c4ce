// The extended combo box ("ComboBoxEx32"): a combo box child, owner-drawn by this control, whose
// items carry an image, a selected image, an indent and a value besides their text.
#include "controls_internal.h"

#include <algorithm>

namespace win32 {

namespace {

// Keeps a parallel list of item records next to an owner-drawn, string-holding combo box child,
// and draws each entry from its record: indent, image, then text. Insert, CBEM_SETITEMA/W,
// CBEM_DELETEITEM and the CB_ text messages change both lists together, so index i of the items
// vector and string i of the child refer to the same entry. The child sends its measure, draw and
// command messages to this control as its parent. A few combo messages are answered from the
// records, and those in the pass-through range go on to the child. Each indent level shifts an
// item right by kIndentPixels; level 2 starts 20 pixels further in.
constexpr int kIndentPixels = 10;

// An image index of -1 means no image. When text_callback is set, text is left empty and the
// parent supplies the text through CBEN_GETDISPINFO each time it is needed.
struct ExItem {
    std::u16string text;
    bool text_callback = false;
    int image = -1;
    int selected_image = -1;
    int overlay = 0;
    int indent = 0;
    LPARAM param = 0;
};

// items must stay the same length as the child's string list and in the same order. images is only
// stored here; replacing it does not destroy the old list.
struct ComboExState {
    HFONT font = nullptr;
    HWND combo = nullptr;
    HIMAGELIST images = nullptr;
    std::vector<ExItem> items;
};

// Takes INT_PTR so that CB_GETCURSEL's CB_ERR (-1) and large WPARAM values are both rejected.
bool Valid(const ComboExState& s, INT_PTR i) { return i >= 0 && i < static_cast<INT_PTR>(s.items.size()); }

/// Reads an item record of either width (both share the layout) into an item, for the mask's
/// fields.
void ReadItem(const COMBOBOXEXITEMW& in, bool ansi, ExItem& item) {
    // Only the fields named in the mask are touched, so CBEM_SETITEMA/W can change one field of an
    // existing record and leave the rest alone.
    if (in.mask & CBEIF_TEXT) {
        // A text pointer of -1 marks callback text; the stored text is cleared and no string is
        // read from it.
        item.text_callback = reinterpret_cast<intptr_t>(in.pszText) == -1;
        item.text = item.text_callback ? std::u16string() : TextArgument(reinterpret_cast<LPARAM>(in.pszText), ansi);
    }
    if (in.mask & CBEIF_IMAGE)
        item.image = in.iImage;
    if (in.mask & CBEIF_SELECTEDIMAGE)
        item.selected_image = in.iSelectedImage;
    if (in.mask & CBEIF_OVERLAY)
        item.overlay = in.iOverlay;
    if (in.mask & CBEIF_INDENT)
        item.indent = in.iIndent;
    if (in.mask & CBEIF_LPARAM)
        item.param = in.lParam;
}

void WriteItem(const ExItem& item, bool ansi, COMBOBOXEXITEMW& out) {
    // The caller's cchTextMax is clamped at zero, so a negative size copies nothing.
    if (out.mask & CBEIF_TEXT)
        CopyTextOut(item.text, out.pszText, static_cast<size_t>(std::max(out.cchTextMax, 0)), ansi);
    if (out.mask & CBEIF_IMAGE)
        out.iImage = item.image;
    if (out.mask & CBEIF_SELECTEDIMAGE)
        out.iSelectedImage = item.selected_image;
    if (out.mask & CBEIF_OVERLAY)
        out.iOverlay = item.overlay;
    if (out.mask & CBEIF_INDENT)
        out.iIndent = item.indent;
    if (out.mask & CBEIF_LPARAM)
        out.lParam = item.param;
}

/// The text of an item, asking the parent (CBEN_GETDISPINFO) for a callback text.
std::u16string ItemText(HWND hwnd, const std::shared_ptr<ComboExState>& s, int i) {
    // An out-of-range index gives an empty string.
    if (!Valid(*s, i))
        return {};
    if (!s->items[static_cast<size_t>(i)].text_callback)
        return s->items[static_cast<size_t>(i)].text;
    struct {
        NMHDR hdr;
        COMBOBOXEXITEMW item;
    } info{};
    info.item.mask = CBEIF_TEXT;
    info.item.iItem = i;
    // The request names only the text field and the item's index; the parent's reply becomes the
    // text.
    return AskDisplayText(hwnd, info, CBEN_GETDISPINFOW);
}

int Insert(HWND hwnd, const std::shared_ptr<ComboExState>& s, const COMBOBOXEXITEMW& in, bool ansi) {
    INT_PTR at = in.iItem;
    // -1 appends: with 3 items, at becomes 3; an index of 4 or more, or below -1, fails with -1.
    if (at == -1)
        at = static_cast<INT_PTR>(s->items.size());
    if (at < 0 || at > static_cast<INT_PTR>(s->items.size()))
        return -1;
    ExItem item;
    ReadItem(in, ansi, item);
    // The record goes in before ItemText runs, so a callback request for this index reaches the
    // new item.
    s->items.insert(s->items.begin() + at, item);
    std::u16string text = ItemText(hwnd, s, static_cast<int>(at));
    // The child gets the same text at the same index, which keeps the two lists in step.
    SendMessageW(s->combo, CB_INSERTSTRING, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text.c_str()));
    return static_cast<int>(at);
}

void Draw(HWND hwnd, const std::shared_ptr<ComboExState>& s, const DRAWITEMSTRUCT& di) {
    HDC dc = di.hDC;
    RECT r = di.rcItem;
    bool selected = di.itemState & ODS_SELECTED;
    // The background is filled before the index check, so an entry with no record, such as itemID
    // -1 cast to int, still gets cleared.
    FillSolid(dc, r, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    int i = static_cast<int>(di.itemID);
    if (!Valid(*s, i))
        return;
    // Copies the record, so a parent that changes the items during the callback text request below
    // cannot invalidate it.
    ExItem item = s->items[static_cast<size_t>(i)];
    // The edit part of the combo ignores the indent. Otherwise indent 2 puts x at left + 2 + 20.
    int x = r.left + 2 + ((di.itemState & ODS_COMBOBOXEDIT) ? 0 : item.indent * kIndentPixels);
    // The selected image is used only for a selected entry that has one (index 0 or more).
    int image = selected && item.selected_image >= 0 ? item.selected_image : item.image;
    int cx = 0, cy = 0;
    if (s->images && ImageList_GetIconSize(s->images, &cx, &cy)) {
        if (image >= 0)
            ImageList_Draw(s->images, image, dc, x, (r.top + r.bottom - cy) / 2, ILD_TRANSPARENT);
        // Room for an icon is kept even when the item has no image, so texts line up under each
        // other.
        x += cx + 4;
    }
    std::u16string text = ItemText(hwnd, s, i);
    HGDIOBJ old = s->font ? SelectObject(dc, s->font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT t{x, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (old)
        SelectObject(dc, old);
}

int ItemHeight(HWND hwnd, const ComboExState& s) {
    int h = FontLineHeight(hwnd, s.font);
    int cx = 0, cy = 0;
    if (s.images)
        ImageList_GetIconSize(s.images, &cx, &cy);
    // Font height of 16 with 20-pixel icons gives 22.
    return std::max(h, cy) + 2;
}

bool IsPassThrough(UINT msg) {
    // Messages in this numeric range go to the child unchanged. The switch's own cases for
    // CB_RESETCONTENT, CB_ADDSTRING and similar come first, so those keep the item list in step.
    return msg >= CB_GETEDITSEL && msg <= 0x0161;  // the combo box messages
}

}  // namespace

LRESULT ComboBoxExProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto s = StateForMessage<ComboExState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    // WM_SETFONT is handled before the shared handler, so the child's entry height also follows
    // the new font. WM_GETFONT is still answered from s->font.
    if (msg == WM_SETFONT) {
        s->font = reinterpret_cast<HFONT>(wparam);
        if (s->combo)
            SendMessageW(s->combo, CB_SETITEMHEIGHT, 0, ItemHeight(hwnd, *s));
        return 0;
    }
    if (HandleCommonControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    // Only the A item messages read and write ANSI text. The CB_ and WM_ text messages use the
    // caller's width instead.
    bool ansi = msg == CBEM_INSERTITEMA || msg == CBEM_GETITEMA || msg == CBEM_SETITEMA;
    switch (msg) {
    case WM_CREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        RECT r;
        GetClientRect(hwnd, &r);
        // The low two style bits pick the child's kind. Zero falls back to a drop-down list.
        DWORD kind = static_cast<DWORD>(cs->style) & 3;
        s->combo = CreateWindowExW(0, u"ComboBox", u"",
                                   WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS |
                                       (kind ? kind : CBS_DROPDOWNLIST),
                                   0, 0, r.right, cs->cy, hwnd, reinterpret_cast<HMENU>(cs->hMenu), cs->hInstance, nullptr);
        // Returning -1 makes window creation fail.
        if (!s->combo)
            return -1;
        RECT c;
        GetWindowRect(s->combo, &c);
        // The outer window takes the child's actual height, so it covers no more than the combo.
        SetWindowPos(hwnd, nullptr, 0, 0, cs->cx, c.bottom - c.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (s->combo) {
            RECT c;
            GetWindowRect(s->combo, &c);
            // The child follows the new width and keeps its own height.
            SetWindowPos(s->combo, nullptr, 0, 0, LOWORD(lparam), c.bottom - c.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    case WM_SETFOCUS:
        if (s->combo)
            SetFocus(s->combo);
        return 0;
    case WM_MEASUREITEM: {
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
        m->itemHeight = static_cast<UINT>(ItemHeight(hwnd, *s));
        return TRUE;
    }
    case WM_DRAWITEM:
        Draw(hwnd, s, *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
    case WM_DELETEITEM:
        // No per-entry data is owned on the child's side, so deleting an entry has nothing to
        // free.
        return TRUE;
    case WM_COMMAND:
        // The combo box's notifications reach the parent under this control's id.
        if (reinterpret_cast<HWND>(lparam) == s->combo)
            NotifyCommand(hwnd, HIWORD(wparam));
        return 0;
    case CBEM_SETIMAGELIST: {
        HIMAGELIST old = s->images;
        s->images = reinterpret_cast<HIMAGELIST>(lparam);
        // A new image list can change the icon height, so the entry height is recomputed.
        SendMessageW(s->combo, CB_SETITEMHEIGHT, 0, ItemHeight(hwnd, *s));
        InvalidateRect(s->combo, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case CBEM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(s->images);
    case CBEM_GETCOMBOCONTROL:
        return reinterpret_cast<LRESULT>(s->combo);
    case CBEM_GETEDITCONTROL:
        return reinterpret_cast<LRESULT>(GetDlgItem(s->combo, 1001));
    case CBEM_INSERTITEMA:
    case CBEM_INSERTITEMW:
        if (!lparam)
            return -1;
        return Insert(hwnd, s, *reinterpret_cast<const COMBOBOXEXITEMW*>(lparam), ansi);
    case CBEM_GETITEMA:
    case CBEM_GETITEMW: {
        auto* item = reinterpret_cast<COMBOBOXEXITEMW*>(lparam);
        if (!item)
            return FALSE;
        // -1 means the current selection. With nothing selected, CB_GETCURSEL's CB_ERR fails the
        // check below.
        INT_PTR i = item->iItem == -1 ? SendMessageW(s->combo, CB_GETCURSEL, 0, 0) : item->iItem;
        if (!Valid(*s, i))
            return FALSE;
        // A copy takes the resolved callback text, so the stored record keeps its callback marker.
        ExItem copy = s->items[static_cast<size_t>(i)];
        copy.text = ItemText(hwnd, s, static_cast<int>(i));
        WriteItem(copy, ansi, *item);
        return TRUE;
    }
    case CBEM_SETITEMA:
    case CBEM_SETITEMW: {
        const auto* item = reinterpret_cast<const COMBOBOXEXITEMW*>(lparam);
        if (!item)
            return FALSE;
        INT_PTR i = item->iItem == -1 ? SendMessageW(s->combo, CB_GETCURSEL, 0, 0) : item->iItem;
        if (!Valid(*s, i))
            return FALSE;
        ReadItem(*item, ansi, s->items[static_cast<size_t>(i)]);
        if (item->mask & CBEIF_TEXT) {
            std::u16string text = ItemText(hwnd, s, static_cast<int>(i));
            // A changed text is applied by deleting and reinserting at the same index, which keeps
            // the positions aligned.
            SendMessageW(s->combo, CB_DELETESTRING, static_cast<WPARAM>(i), 0);
            SendMessageW(s->combo, CB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.c_str()));
        }
        InvalidateRect(s->combo, nullptr, TRUE);
        return TRUE;
    }
    case CBEM_DELETEITEM: {
        if (!Valid(*s, static_cast<INT_PTR>(wparam)))
            return CB_ERR;
        s->items.erase(s->items.begin() + static_cast<ptrdiff_t>(wparam));
        // Returns the child's answer to CB_DELETESTRING.
        return SendMessageW(s->combo, CB_DELETESTRING, wparam, 0);
    }
    case CB_RESETCONTENT:
        s->items.clear();
        return SendMessageW(s->combo, CB_RESETCONTENT, 0, 0);
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT;
        // wparam is narrowed to int first, so a 64-bit (WPARAM)-1 becomes -1 and appends.
        item.iItem = msg == CB_ADDSTRING ? -1 : static_cast<INT_PTR>(static_cast<int>(wparam));
        item.pszText = reinterpret_cast<LPWSTR>(lparam);
        int at = Insert(hwnd, s, item, MessageIsAnsi());
        return at < 0 ? CB_ERR : at;
    }
    case CB_SETITEMDATA:
        if (!Valid(*s, static_cast<INT_PTR>(wparam)))
            return CB_ERR;
        // Shares the field that CBEIF_LPARAM reads and writes, so both views of item data agree.
        s->items[wparam].param = lparam;
        return TRUE;
    case CB_GETITEMDATA:
        return Valid(*s, static_cast<INT_PTR>(wparam)) ? s->items[wparam].param : CB_ERR;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        // Forwarded with the caller's width, so the child converts the text as the caller expects.
        return MessageIsAnsi() ? SendMessageA(s->combo, msg, wparam, lparam) : SendMessageW(s->combo, msg, wparam, lparam);
    default:
        if (IsPassThrough(msg))
            return MessageIsAnsi() ? SendMessageA(s->combo, msg, wparam, lparam) : SendMessageW(s->combo, msg, wparam, lparam);
        if (msg == ControlTestMessage())
            return s->combo ? SendMessageW(s->combo, msg, wparam, lparam) : 0;
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
