// Menus: items, states, templates and the headless menu loop of TrackPopupMenu.
#include "win32_ui_testing.h"

#include <cstring>
#include <deque>

#include "ui_internal.h"

namespace win32 {

namespace {

// An item is a popup when sub is set. Command-id searches then ignore its id and descend into sub
// instead.
struct MenuItem {
    UINT type = MFT_STRING;
    UINT state = 0;
    UINT id = 0;
    HMENU sub = nullptr;
    HBITMAP checked = nullptr;
    HBITMAP unchecked = nullptr;
    HBITMAP bitmap = nullptr;
    ULONG_PTR data = 0;
    std::u16string text;
};

// popup tells CreatePopupMenu menus apart from menu bars. Items are kept in display order, so a
// position is simply an index.
struct Menu {
    bool popup = false;
    std::vector<MenuItem> items;
};

// Keyed by handle value, allocated once and never freed.
std::map<uintptr_t, Menu>& Menus() {
    static auto* menus = new std::map<uintptr_t, Menu>;
    return *menus;
}

// The pointer refers into the map node, which stays valid across other inserts and erases until
// this entry itself is erased.
Menu* FindMenuLocked(HMENU h) {
    auto it = Menus().find(reinterpret_cast<uintptr_t>(h));
    return it == Menus().end() ? nullptr : &it->second;
}

HMENU NewMenuLocked(bool popup) {
    HMENU h = reinterpret_cast<HMENU>(NewHandleValue(HandleKind::kMenu));
    Menus()[reinterpret_cast<uintptr_t>(h)].popup = popup;
    return h;
}

// Names an item by its owning menu and index. The owning menu may be a submenu below the one that
// was searched.
struct Found {
    HMENU menu = nullptr;
    size_t index = 0;
};

// By position in this menu, or by command id anywhere below it (depth first).
bool FindItemLocked(HMENU h, UINT item, bool by_position, Found& out) {
    Menu* m = FindMenuLocked(h);
    if (!m)
        return false;
    if (by_position) {
        if (item >= m->items.size())
            return false;
        out = Found{h, item};
        return true;
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        // Separators and popups never match by id. The search checks each item and then descends
        // into its submenu, so the first match in display order wins. For example, id 5 inside the
        // submenu at index 0 beats id 5 at top-level index 2.
        if (!m->items[i].sub && m->items[i].id == item && !(m->items[i].type & MFT_SEPARATOR)) {
            out = Found{h, i};
            return true;
        }
        if (m->items[i].sub && FindItemLocked(m->items[i].sub, item, false, out))
            return true;
    }
    // A submenu item can be named by its handle's value as well.
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].sub && reinterpret_cast<UINT_PTR>(m->items[i].sub) == item) {
            out = Found{h, i};
            return true;
        }
    return false;
}

// Does no bounds check, so it is valid only for a Found just produced under the same lock.
MenuItem* ItemAt(const Found& f) {
    Menu* m = FindMenuLocked(f.menu);
    return m ? &m->items[f.index] : nullptr;
}

void DestroyMenuLocked(HMENU h) {
    Menu* m = FindMenuLocked(h);
    if (!m)
        return;
    // Submenu handles are collected before the erase, because erasing invalidates m. Each submenu
    // tree is then destroyed recursively.
    std::vector<HMENU> subs;
    for (const MenuItem& i : m->items)
        if (i.sub)
            subs.push_back(i.sub);
    Menus().erase(reinterpret_cast<uintptr_t>(h));
    for (HMENU s : subs)
        DestroyMenuLocked(s);
}

// Null text becomes an empty string; narrow text is treated as UTF-8.
std::u16string TextArg(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

std::u16string TextArg(const char* text) {
    return text ? Utf8ToUtf16(text) : std::u16string();
}

// An item from the flags of AppendMenu, InsertMenu and ModifyMenu.
template <typename Ch>
bool ItemFromFlags(UINT flags, UINT_PTR item, const Ch* text, MenuItem& out) {
    // Reset first so no field of a previous item carries over.
    out = MenuItem{};
    out.type = flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBARBREAK | MF_MENUBREAK | MF_RIGHTJUSTIFY);
    out.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    // With MF_POPUP, the item argument is the submenu handle. It must name an existing menu, or
    // the whole call fails.
    if (flags & MF_POPUP) {
        out.sub = reinterpret_cast<HMENU>(item);
        if (!FindMenuLocked(out.sub))
            return false;
    } else {
        out.id = static_cast<UINT>(item);
    }
    // The text argument is reused: it is the bitmap handle for MF_BITMAP and the application data
    // for MF_OWNERDRAW. Separators ignore it.
    if (flags & MF_BITMAP)
        out.bitmap = reinterpret_cast<HBITMAP>(const_cast<Ch*>(text));
    else if (flags & MF_OWNERDRAW)
        out.data = reinterpret_cast<ULONG_PTR>(text);
    else if (!(flags & MF_SEPARATOR))
        out.text = TextArg(text);
    return true;
}

template <typename Ch>
BOOL InsertAny(HMENU menu, UINT position, UINT flags, UINT_PTR item, const Ch* text, bool append) {
    UiLock lock(UiMutex());
    MenuItem it;
    if (!FindMenuLocked(menu) || !ItemFromFlags(flags, item, text, it))
        return FALSE;
    // Defaults to the end of the top menu.
    Found f{menu, FindMenuLocked(menu)->items.size()};
    // Append always goes to the end, and so does a by-position insert at or past the count (3
    // items, position 7 gives index 3). Otherwise the named item must exist, and the new item goes
    // before it, inside a submenu when it was found by id.
    if (!append && !((flags & MF_BYPOSITION) && position >= f.index) && !FindItemLocked(menu, position, (flags & MF_BYPOSITION) != 0, f))
        return FALSE;
    // Looked up again because f.menu may be a submenu rather than menu.
    auto& items = FindMenuLocked(f.menu)->items;
    items.insert(items.begin() + static_cast<ptrdiff_t>(f.index), it);
    return TRUE;
}

template <typename Ch>
BOOL ModifyAny(HMENU menu, UINT position, UINT flags, UINT_PTR item, const Ch* text) {
    UiLock lock(UiMutex());
    Found f;
    MenuItem it;
    if (!FindItemLocked(menu, position, (flags & MF_BYPOSITION) != 0, f) || !ItemFromFlags(flags, item, text, it))
        return FALSE;
    MenuItem* old = ItemAt(f);
    // If the replaced item owned a submenu that the new item does not keep, that submenu tree is
    // destroyed. Passing the same submenu keeps it.
    if (old->sub && old->sub != it.sub)
        DestroyMenuLocked(old->sub);
    *old = it;
    return TRUE;
}

// MENUITEMINFO comes in two sizes: without hbmpItem, and whole.
template <typename Info>
bool InfoSizeOk(const Info* info) {
    // Any cbSize from the offset of hbmpItem up to the full size is accepted.
    return info && info->cbSize >= offsetof(Info, hbmpItem) && info->cbSize <= sizeof(Info);
}

template <typename Info>
bool HasBitmapField(const Info* info) {
    // Only the full size exposes hbmpItem, so a smaller struct never has that field read or
    // written.
    return info->cbSize >= sizeof(Info);
}

template <typename Info>
void ApplyInfo(const Info* info, MenuItem& item) {
    UINT mask = info->fMask;
    // MIIM_TYPE replaces type and content together. A bitmap comes from dwTypeData, text comes
    // from it unless the item is a separator or owner-draw, and the other content is cleared.
    if (mask & MIIM_TYPE) {
        item.type = info->fType;
        item.bitmap = nullptr;
        item.text.clear();
        if (info->fType & MFT_BITMAP)
            item.bitmap = reinterpret_cast<HBITMAP>(info->dwTypeData);
        else if (!(info->fType & (MFT_SEPARATOR | MFT_OWNERDRAW)))
            item.text = TextArg(info->dwTypeData);
    }
    // Changes the type bits but keeps the existing MFT_BITMAP bit.
    if (mask & MIIM_FTYPE)
        item.type = (item.type & MFT_BITMAP) | (info->fType & ~MFT_BITMAP);
    // Applied after MIIM_TYPE, so when both are set the string wins.
    if (mask & MIIM_STRING)
        item.text = TextArg(info->dwTypeData);
    if ((mask & MIIM_BITMAP) && HasBitmapField(info))
        item.bitmap = info->hbmpItem;
    if (mask & MIIM_STATE)
        item.state = info->fState;
    if (mask & MIIM_ID)
        item.id = info->wID;
    if (mask & MIIM_SUBMENU)
        item.sub = info->hSubMenu;
    if (mask & MIIM_CHECKMARKS) {
        item.checked = info->hbmpChecked;
        item.unchecked = info->hbmpUnchecked;
    }
    if (mask & MIIM_DATA)
        item.data = info->dwItemData;
}

int CopyText(const std::u16string& text, char16_t* out, int size) {
    return CopyOut(text, out, size);
}

// Converted to UTF-8 first, so the size and the result count bytes rather than UTF-16 units.
int CopyText(const std::u16string& text, char* out, int size) {
    return CopyOut(Utf16ToUtf8(text.c_str()), out, size);
}

size_t LengthIn(const std::u16string& text, char16_t) {
    return text.size();
}

// Counted in UTF-8 bytes. For example, "é" is one UTF-16 unit but two bytes.
size_t LengthIn(const std::u16string& text, char) {
    return Utf16ToUtf8(text.c_str()).size();
}

template <typename Info>
void FillInfo(const MenuItem& item, Info* info) {
    using Ch = std::remove_pointer_t<decltype(info->dwTypeData)>;
    UINT mask = info->fMask;
    // Text is reported for MIIM_STRING, or for MIIM_TYPE on a plain text item.
    bool text_wanted = (mask & MIIM_STRING) || ((mask & MIIM_TYPE) && !(item.type & (MFT_BITMAP | MFT_SEPARATOR | MFT_OWNERDRAW)));
    if (mask & (MIIM_TYPE | MIIM_FTYPE))
        info->fType = item.type;
    // A bitmap item returns its handle through dwTypeData.
    if ((mask & MIIM_TYPE) && (item.type & MFT_BITMAP))
        info->dwTypeData = reinterpret_cast<Ch*>(item.bitmap);
    if (text_wanted) {
        // A null buffer or a zero cch is a size query: cch receives the length without terminator.
        // Otherwise cch receives what CopyOut returns.
        if (!info->dwTypeData || info->cch == 0) {
            info->cch = static_cast<UINT>(LengthIn(item.text, Ch{}));
        } else {
            info->cch = static_cast<UINT>(CopyText(item.text, info->dwTypeData, static_cast<int>(info->cch)));
        }
    }
    if ((mask & MIIM_BITMAP) && HasBitmapField(info))
        info->hbmpItem = item.bitmap;
    if (mask & MIIM_STATE)
        info->fState = item.state;
    if (mask & MIIM_ID)
        info->wID = item.id;
    if (mask & MIIM_SUBMENU)
        info->hSubMenu = item.sub;
    if (mask & MIIM_CHECKMARKS) {
        info->hbmpChecked = item.checked;
        info->hbmpUnchecked = item.unchecked;
    }
    if (mask & MIIM_DATA)
        info->dwItemData = item.data;
}

template <typename Info>
BOOL InsertItemAny(HMENU menu, UINT item, BOOL by_position, const Info* info) {
    if (!InfoSizeOk(info))
        return FALSE;
    UiLock lock(UiMutex());
    Menu* m = FindMenuLocked(menu);
    if (!m)
        return FALSE;
    MenuItem it;
    ApplyInfo(info, it);
    // A submenu named in the info must exist.
    if (it.sub && !FindMenuLocked(it.sub))
        return FALSE;
    Found f{menu, m->items.size()};
    // Same placement rule as InsertAny: by position at or past the count appends, otherwise the
    // new item goes before the named item.
    if (!(by_position && item >= f.index) && !FindItemLocked(menu, item, by_position != FALSE, f))
        return FALSE;
    auto& items = FindMenuLocked(f.menu)->items;
    items.insert(items.begin() + static_cast<ptrdiff_t>(f.index), it);
    return TRUE;
}

template <typename Info>
BOOL GetItemAny(HMENU menu, UINT item, BOOL by_position, Info* info) {
    if (!InfoSizeOk(info))
        return FALSE;
    UiLock lock(UiMutex());
    Found f;
    if (!FindItemLocked(menu, item, by_position != FALSE, f))
        return FALSE;
    FillInfo(*ItemAt(f), info);
    return TRUE;
}

template <typename Info>
BOOL SetItemAny(HMENU menu, UINT item, BOOL by_position, const Info* info) {
    if (!InfoSizeOk(info))
        return FALSE;
    UiLock lock(UiMutex());
    Found f;
    if (!FindItemLocked(menu, item, by_position != FALSE, f))
        return FALSE;
    // Changes are made on a copy and committed only after the submenu check, so a failure leaves
    // the item unchanged. Unlike ModifyAny, a replaced submenu is not destroyed.
    MenuItem copy = *ItemAt(f);
    ApplyInfo(info, copy);
    if (copy.sub && !FindMenuLocked(copy.sub))
        return FALSE;
    *ItemAt(f) = copy;
    return TRUE;
}

template <typename Ch>
int GetStringAny(HMENU menu, UINT item, Ch* buffer, int size, UINT flags) {
    UiLock lock(UiMutex());
    Found f;
    if (!FindItemLocked(menu, item, (flags & MF_BYPOSITION) != 0, f))
        return 0;
    const MenuItem& it = *ItemAt(f);
    // A null buffer returns the length without copying anything.
    if (!buffer)
        return static_cast<int>(LengthIn(it.text, Ch{}));
    return CopyText(it.text, buffer, size);
}

// ---- Templates -----------------------------------------------------------------------------------

class TemplateReader {
public:
    // A bounds-checked little-endian reader over a byte range; a Word read fails rather than pass
    // size_.
    TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Word(WORD& v) {
        if (pos_ + 2 > size_)
            return false;
        // For example, the bytes 0x34 0x12 read as 0x1234.
        v = static_cast<WORD>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool Dword(DWORD& v) {
        WORD lo, hi;
        if (!Word(lo) || !Word(hi))
            return false;
        v = lo | (DWORD{hi} << 16);
        return true;
    }
    // Reads UTF-16 units up to a zero terminator, and fails if the data ends first.
    bool Text(std::u16string& out) {
        out.clear();
        for (WORD c; Word(c);) {
            if (c == 0)
                return true;
            out += static_cast<char16_t>(c);
        }
        return false;
    }
    bool Skip(size_t n) {
        if (pos_ + n > size_)
            return false;
        pos_ += n;
        return true;
    }
    // Rounds up to a multiple of 4 (5 becomes 8, 8 stays 8). It is clamped to size_, so later
    // reads fail instead of overrunning.
    void AlignDword() { pos_ = std::min(size_, (pos_ + 3) & ~size_t{3}); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Bounds the recursion over nested popups in templates and snapshots. Deeper nesting makes a load
// fail and truncates a snapshot.
constexpr int kMaxMenuDepth = 16;

// Standard template: per item a WORD of flags, an id unless MF_POPUP, the text; MF_END closes a level.
bool ReadItems(TemplateReader& r, HMENU menu, int depth) {
    if (depth > kMaxMenuDepth)
        return false;
    for (;;) {
        WORD flags, id = 0;
        // Popup items carry no id WORD.
        if (!r.Word(flags) || (!(flags & MF_POPUP) && !r.Word(id)))
            return false;
        MenuItem item;
        std::u16string text;
        if (!r.Text(text))
            return false;
        item.type = flags & (MF_MENUBARBREAK | MF_MENUBREAK | MF_OWNERDRAW | MF_BITMAP);
        item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
        item.id = id;
        // A non-popup item with id 0 and empty text becomes a separator.
        if (!(flags & MF_POPUP) && id == 0 && text.empty())
            item.type |= MFT_SEPARATOR;
        else
            item.text = text;
        if (flags & MF_POPUP) {
            // The submenu is attached before its items are read. On a failure midway it is already
            // in the tree, so MenuFromTemplate's destroy of the root removes it.
            item.sub = NewMenuLocked(true);
            FindMenuLocked(menu)->items.push_back(item);
            if (!ReadItems(r, item.sub, depth + 1))
                return false;
        } else {
            FindMenuLocked(menu)->items.push_back(item);
        }
        // MF_END on an item ends this level. For a popup, it takes effect only after that popup's
        // own items are read.
        if (flags & MF_END)
            return true;
    }
}

// Extended template: type, state, id (DWORD each), a WORD of resource flags (0x01 popup, 0x80
// last), the text, alignment to a DWORD; a popup adds a help id and its items.
bool ReadItemsEx(TemplateReader& r, HMENU menu, int depth) {
    if (depth > kMaxMenuDepth)
        return false;
    for (;;) {
        DWORD type, state, id, help;
        WORD res;
        MenuItem item;
        if (!r.Dword(type) || !r.Dword(state) || !r.Dword(id) || !r.Word(res) || !r.Text(item.text))
            return false;
        // The text is padded to a DWORD boundary before the next field.
        r.AlignDword();
        item.type = type;
        item.state = state;
        item.id = id;
        if (res & 0x01) {
            // The help id is read only to keep the reader in step, and is discarded.
            if (!r.Dword(help))
                return false;
            item.sub = NewMenuLocked(true);
            FindMenuLocked(menu)->items.push_back(item);
            if (!ReadItemsEx(r, item.sub, depth + 1))
                return false;
        } else {
            FindMenuLocked(menu)->items.push_back(item);
        }
        if (res & 0x80)
            return true;
    }
}

// ---- The menu loop -------------------------------------------------------------------------------

struct LoopState {
    // script is consumed one action at a time by TrackPopupMenu; log gets one record per call.
    // end_requested is set by EndMenu and reset at each TrackPopupMenu start.
    std::deque<win32test::MenuAction> script;
    std::vector<win32test::TrackedMenu> log;
    bool end_requested = false;
};

LoopState& LoopLocked() {
    static auto* state = new LoopState;
    return *state;
}

// Copies the tree into plain records with UTF-8 text. Below the depth limit, submenu lists are
// left empty.
std::vector<win32test::MenuItemSnapshot> SnapshotLocked(HMENU h, int depth) {
    std::vector<win32test::MenuItemSnapshot> out;
    Menu* m = FindMenuLocked(h);
    if (!m || depth > kMaxMenuDepth)
        return out;
    for (const MenuItem& i : m->items) {
        win32test::MenuItemSnapshot s{i.id, i.type, i.state, Utf16ToUtf8(i.text.c_str()), {}};
        if (i.sub)
            s.submenu = SnapshotLocked(i.sub, depth + 1);
        out.push_back(std::move(s));
    }
    return out;
}

bool NextAction(win32test::MenuAction& a) {
    // Pops under the lock, so actions can be queued from handlers that run during the loop. An
    // empty script ends the loop.
    UiLock lock(UiMutex());
    auto& script = LoopLocked().script;
    if (script.empty())
        return false;
    a = script.front();
    script.pop_front();
    return true;
}

// Handles the thread's queued messages as a menu loop does; true when the menu is to close.
bool PumpInMenu() {
    MSG msg;
    // Drains the queued messages without waiting for new ones.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (CallMsgFilterW(&msg, MSGF_MENU))
            continue;
        if (msg.message == WM_CANCELMODE || msg.message == WM_QUIT ||
            (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE)) {
            // WM_QUIT is posted again so the caller's own loop still sees it after the menu
            // closes.
            if (msg.message == WM_QUIT)
                PostQuitMessage(static_cast<int>(msg.wParam));
            return true;
        }
        if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST)
            continue;  // keys belong to the menu while it is open
        DispatchMessageW(&msg);
        UiLock lock(UiMutex());
        // Checked after each dispatch, so an EndMenu called from a handler closes the menu before
        // the next message is processed.
        if (LoopLocked().end_requested)
            return true;
    }
    return false;
}

}  // namespace

}  // namespace win32

using namespace win32;

HMENU CreateMenu() {
    UiLock lock(UiMutex());
    return NewMenuLocked(false);
}

HMENU CreatePopupMenu() {
    UiLock lock(UiMutex());
    return NewMenuLocked(true);
}

BOOL DestroyMenu(HMENU menu) {
    UiLock lock(UiMutex());
    if (!FindMenuLocked(menu))
        return FALSE;
    // The whole subtree of submenus is destroyed with it.
    DestroyMenuLocked(menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    UiLock lock(UiMutex());
    return FindMenuLocked(menu) != nullptr;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text) {
    return InsertAny(menu, 0, flags, item, text, true);
}
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text) {
    return InsertAny(menu, 0, flags, item, text, true);
}
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text) {
    return InsertAny(menu, position, flags, item, text, false);
}
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text) {
    return InsertAny(menu, position, flags, item, text, false);
}
BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text) {
    return ModifyAny(menu, position, flags, item, text);
}
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text) {
    return ModifyAny(menu, position, flags, item, text);
}
BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOA info) {
    return InsertItemAny(menu, item, by_position, info);
}
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info) {
    return InsertItemAny(menu, item, by_position, info);
}
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOA info) {
    return GetItemAny(menu, item, by_position, info);
}
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOW info) {
    return GetItemAny(menu, item, by_position, info);
}
BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOA info) {
    return SetItemAny(menu, item, by_position, info);
}
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info) {
    return SetItemAny(menu, item, by_position, info);
}

static BOOL Remove(HMENU menu, UINT position, UINT flags, bool destroy) {
    UiLock lock(UiMutex());
    Found f;
    if (!FindItemLocked(menu, position, (flags & MF_BYPOSITION) != 0, f))
        return FALSE;
    auto& items = FindMenuLocked(f.menu)->items;
    // The submenu is saved before the erase. RemoveMenu leaves it alive for the caller; DeleteMenu
    // destroys it.
    HMENU sub = items[f.index].sub;
    items.erase(items.begin() + static_cast<ptrdiff_t>(f.index));
    if (destroy && sub)
        DestroyMenuLocked(sub);
    return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    return Remove(menu, position, flags, false);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    return Remove(menu, position, flags, true);
}

int GetMenuItemCount(HMENU menu) {
    UiLock lock(UiMutex());
    Menu* m = FindMenuLocked(menu);
    // Returns -1 for an unknown menu.
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    UiLock lock(UiMutex());
    Menu* m = FindMenuLocked(menu);
    // Popups, unknown menus and out-of-range positions all yield -1 as a UINT.
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size() || m->items[static_cast<size_t>(position)].sub)
        return static_cast<UINT>(-1);
    return m->items[static_cast<size_t>(position)].id;
}

HMENU GetSubMenu(HMENU menu, int position) {
    UiLock lock(UiMutex());
    Menu* m = FindMenuLocked(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return nullptr;
    return m->items[static_cast<size_t>(position)].sub;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
    return GetStringAny(menu, item, buffer, size, flags);
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags) {
    return GetStringAny(menu, item, buffer, size, flags);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    UiLock lock(UiMutex());
    Found f;
    if (!FindItemLocked(menu, item, (flags & MF_BYPOSITION) != 0, f))
        return static_cast<UINT>(-1);
    const MenuItem& it = *ItemAt(f);
    // Type and state bits are merged. For a popup, the item count goes into bits 8 and up, above
    // MF_POPUP and the low byte; for example, 3 items give 0x300 in the high part.
    UINT state = it.state | it.type;
    if (it.sub)
        if (Menu* s = FindMenuLocked(it.sub))
            state = (static_cast<UINT>(s->items.size()) << 8) | MF_POPUP | (state & 0xFF);
    return state;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    UiLock lock(UiMutex());
    Found f;
    if (!FindItemLocked(menu, item, (flags & MF_BYPOSITION) != 0, f))
        return static_cast<DWORD>(-1);
    MenuItem& it = *ItemAt(f);
    // Returns only the previous MF_CHECKED bit. A flags value without MF_CHECKED unchecks the
    // item.
    DWORD old = it.state & MF_CHECKED;
    it.state = (it.state & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    UiLock lock(UiMutex());
    bool by_position = (flags & MF_BYPOSITION) != 0;
    Found f;
    if (!FindItemLocked(menu, check, by_position, f))
        return FALSE;
    auto& items = FindMenuLocked(f.menu)->items;
    for (size_t i = 0; i < items.size(); ++i) {
        // The range is compared against positions or ids of the items in the menu that holds the
        // checked item; popups and separators are skipped. For example, first 0, last 2, check 1
        // by position checks item 1 and unchecks items 0 and 2.
        UINT key = by_position ? static_cast<UINT>(i) : items[i].id;
        if (key < first || key > last || items[i].sub || (items[i].type & MFT_SEPARATOR))
            continue;
        if (i == f.index) {
            items[i].type |= MFT_RADIOCHECK;
            items[i].state |= MF_CHECKED;
        } else {
            items[i].state &= ~MF_CHECKED;
        }
    }
    return TRUE;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    UiLock lock(UiMutex());
    Found f;
    if (!FindItemLocked(menu, item, (enable & MF_BYPOSITION) != 0, f))
        return -1;
    MenuItem& it = *ItemAt(f);
    UINT old = it.state & (MF_GRAYED | MF_DISABLED);
    // Only the grayed and disabled bits are replaced; their previous values are returned.
    it.state = (it.state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(old);
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position) {
    UiLock lock(UiMutex());
    Menu* m = FindMenuLocked(menu);
    if (!m)
        return FALSE;
    Found f{};
    // An item of -1 clears the default.
    bool none = item == static_cast<UINT>(-1);
    if (!none) {
        // By id, the item must be a direct item of this menu, not one found inside a submenu.
        if (by_position ? item >= m->items.size() : !FindItemLocked(menu, item, false, f) || f.menu != menu)
            return FALSE;
        if (by_position)
            f = Found{menu, item};
    }
    // Cleared on every item first, so a menu has at most one default.
    for (MenuItem& i : m->items)
        i.state &= ~MF_DEFAULT;
    if (!none)
        m->items[f.index].state |= MF_DEFAULT;
    return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT by_position, UINT flags) {
    (void)flags;
    UiLock lock(UiMutex());
    Menu* m = FindMenuLocked(menu);
    if (!m)
        return static_cast<UINT>(-1);
    // Returns the first default item found; flags plays no part.
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].state & MF_DEFAULT)
            return by_position ? static_cast<UINT>(i) : m->items[i].id;
    return static_cast<UINT>(-1);
}

HMENU GetMenu(HWND hwnd) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    return (w && !(w->style & WS_CHILD)) ? w->menu : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        // Child windows cannot own menus. A null menu removes the current one.
        if (!w || (w->style & WS_CHILD) || (menu && !FindMenuLocked(menu)))
            return FALSE;
        w->menu = menu;
    }
    // The frame change runs after the lock is released, so the window can recompute its non-client
    // area for the new menu.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) {
    // Draws nothing and only reports whether the window exists.
    return IsWindow(hwnd);
}

HMENU win32::MenuFromTemplate(const void* tmpl, size_t size) {
    if (!tmpl)
        return nullptr;
    TemplateReader r(static_cast<const uint8_t*>(tmpl), size);
    WORD version, offset;
    // The header is two WORDs: version 0 selects the standard layout and 1 the extended one.
    // offset bytes are skipped before the first item.
    if (!r.Word(version) || !r.Word(offset) || version > 1)
        return nullptr;
    UiLock lock(UiMutex());
    HMENU menu = NewMenuLocked(false);
    bool ok = r.Skip(offset) && (version == 0 ? ReadItems(r, menu, 0) : ReadItemsEx(r, menu, 0));
    if (!ok) {
        // Destroys the partly built root together with every submenu already attached.
        DestroyMenuLocked(menu);
        return nullptr;
    }
    return menu;
}

// Templates given in memory carry no size; the walk stops at the end markers.
constexpr size_t kUnboundedTemplate = size_t{1} << 24;

// The A and W forms share one reader because the template is binary either way.
HMENU LoadMenuIndirectA(const void* tmpl) {
    return MenuFromTemplate(tmpl, kUnboundedTemplate);
}

HMENU LoadMenuIndirectW(const void* tmpl) {
    return MenuFromTemplate(tmpl, kUnboundedTemplate);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* ignored) {
    (void)reserved;
    (void)ignored;
    win32test::TrackedMenu record;
    {
        UiLock lock(UiMutex());
        if (!FindMenuLocked(menu) || !FindWindowLocked(owner))
            return FALSE;
        // The snapshot is taken before any notification, so the log records the menu as passed in,
        // before WM_INITMENUPOPUP handlers change it.
        record = win32test::TrackedMenu{menu, owner, x, y, flags, SnapshotLocked(menu, 0), 0};
        // Reset so that an EndMenu from an earlier loop cannot close this one.
        LoopLocked().end_requested = false;
    }
    bool notify = !(flags & TPM_NONOTIFY);
    if (notify) {
        SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
        SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    }
    UINT chosen = 0;
    win32test::MenuAction action;
    while (NextAction(action)) {
        if (action.kind == win32test::MenuAction::kCancel)
            break;
        if (action.kind == win32test::MenuAction::kPump) {
            if (PumpInMenu())
                break;
            continue;
        }
        Found f;
        MenuItem item;
        {
            UiLock lock(UiMutex());
            // Items are always looked up by command id anywhere in the tree. Unknown ids are
            // skipped.
            if (!FindItemLocked(menu, action.id, false, f))
                continue;
            // The item is copied so the lock can be released before messages are sent.
            item = *ItemAt(f);
        }
        if (action.kind == win32test::MenuAction::kRightClick) {
            // Reports the item's index and its containing menu, then keeps the loop running.
            SendMessageW(owner, WM_MENURBUTTONUP, f.index, reinterpret_cast<LPARAM>(f.menu));
            continue;
        }
        // Only enabled, non-popup, non-separator items end the loop. Choosing any other item is
        // ignored.
        if (!item.sub && !(item.state & (MF_GRAYED | MF_DISABLED)) && !(item.type & MFT_SEPARATOR)) {
            chosen = item.id;
            break;
        }
    }
    if (notify) {
        SendMessageW(owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
        SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
    }
    {
        UiLock lock(UiMutex());
        record.chosen = chosen;
        LoopLocked().log.push_back(std::move(record));
    }
    // With TPM_RETURNCMD the chosen id is returned directly, 0 when nothing was chosen, and no
    // WM_COMMAND is posted.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    // Otherwise WM_COMMAND is posted only when an item was chosen and notifications are enabled.
    if (chosen && notify)
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}

BOOL EndMenu() {
    UiLock lock(UiMutex());
    // Only sets the flag; PumpInMenu acts on it after the next dispatched message.
    LoopLocked().end_requested = true;
    return TRUE;
}

namespace win32test {

void ScriptMenu(std::vector<MenuAction> actions) {
    UiLock lock(UiMutex());
    // Replaces any actions still pending instead of appending to them.
    LoopLocked().script.assign(actions.begin(), actions.end());
}

std::vector<TrackedMenu> MenuLog() {
    UiLock lock(UiMutex());
    // Returns a copy, so the caller can read it without holding the lock.
    return LoopLocked().log;
}

void ClearMenuLog() {
    UiLock lock(UiMutex());
    LoopLocked().log.clear();
}

}  // namespace win32test
