/*
 * Win32 menu helpers: a translated context menu from a resource, teardown of whole menu trees, and
 * recursive checking and searching by command id through every submenu. LoadPopupMenu detaches its
 * popup from the bar, so DestroyMenuTree frees what it returns. OxGetMenuString picks wide or ANSI
 * calls by system level.
 */
#include "ox_menus.h"

#include <string>

#include "ox_lng.h"
#include "ox_shell.h"
#include "ox_text.h"

HMENU LoadPopupMenu(int resourceId) {
    HMENU bar = LoadMenuW(OxResourceModule(), MAKEINTRESOURCEW(resourceId));
    if (!bar)
        return nullptr;
    HMENU popup = GetSubMenu(bar, 0);
    // The popup is removed from the bar before the bar is destroyed, since destroying a menu also
    // destroys submenus still attached to it.
    if (popup)
        RemoveMenu(bar, 0, MF_BYPOSITION);
    DestroyMenu(bar);
    if (popup)
        LngTranslateMenu(popup, nullptr);
    return popup;
}

void DestroyMenuTree(HMENU menu) {
    if (!IsMenu(menu))
        return;
    // The count is read on each pass because removing an item shrinks it.
    for (int i = 0; i < GetMenuItemCount(menu);) {
        HMENU sub = GetSubMenu(menu, i);
        if (!sub) {
            ++i;
            continue;
        }
        // Removing shifts the later items up: the same position is looked at again.
        RemoveMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
        DestroyMenuTree(sub);
    }
    DestroyMenu(menu);
}

namespace {

// Depth first: the first menu holding any id in [first, last] gets the radio check and the search
// stops there; other menus in the tree are left as they are.
bool RadioInTree(HMENU menu, UINT first, UINT last, UINT checked) {
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            if (RadioInTree(sub, first, last, checked))
                return true;
            continue;
        }
        UINT id = GetMenuItemID(menu, i);
        // GetMenuItemID gives -1 for positions without a command id, so those are excluded.
        if (id != static_cast<UINT>(-1) && id >= first && id <= last) {
            CheckMenuRadioItem(menu, first, last, checked, MF_BYCOMMAND);
            return true;
        }
    }
    return false;
}

}  // namespace

void CheckMenuRadioRange(HMENU menu, UINT first, UINT last, UINT checked) {
    if (IsMenu(menu))
        RadioInTree(menu, first, last, checked);
}

void CheckMenuCommand(HMENU menu, UINT command, int checked) {
    if (!IsMenu(menu))
        return;
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        // Unlike the radio helper, every matching item in every submenu is changed.
        if (HMENU sub = GetSubMenu(menu, i))
            CheckMenuCommand(sub, command, checked);
        else if (GetMenuItemID(menu, i) == command)
            CheckMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | (checked ? MF_CHECKED : MF_UNCHECKED));
    }
}

HMENU FindMenuOfCommand(HMENU menu, UINT command) {
    if (!IsMenu(menu))
        return nullptr;
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            if (HMENU found = FindMenuOfCommand(sub, command))
                return found;
        } else if (GetMenuItemID(menu, i) == command) {
            return menu;
        }
    }
    return nullptr;
}

int OxGetMenuString(HMENU menu, UINT item, char16_t* buffer, int size, UINT flags) {
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = 0;
    if (OxNtLevel() > 0)
        return GetMenuStringW(menu, item, buffer, size, flags);
    // Without wide calls: the ANSI text, converted and cut to the caller's buffer.
    char text[1024] = {};
    // Fixed 1024-byte ANSI buffer; longer texts are cut there, then converted and copied bounded
    // to size units, the count copied being returned.
    if (GetMenuStringA(menu, item, text, static_cast<int>(sizeof text), flags) <= 0)
        return 0;
    return static_cast<int>(OxCopyBounded(buffer, static_cast<size_t>(size), OxToWide(text)));
}

int OxUseParentBackground() { return 0; }
