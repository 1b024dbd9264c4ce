// Menu helpers of the engine's windows: context menus from the engine's resources, tearing menu
// trees down, checking items anywhere in a tree and finding the submenu that holds a command.
#pragma once

#include <cstddef>

#include "windows.h"

/// The first popup of the engine's menu resource, taken off its bar and translated through the
/// language table; null when the resource does not load or has no popup. The caller destroys it
/// with DestroyMenuTree.
[[nodiscard]] HMENU LoadPopupMenu(int resourceId);
/// Destroys the menu and every submenu below it.
void DestroyMenuTree(HMENU menu);
/// Radio-checks `checked` among [first, last] in the first (sub)menu, depth first, that holds a
/// command of that range; nothing for a handle that is not a menu.
void CheckMenuRadioRange(HMENU menu, UINT first, UINT last, UINT checked);
/// Checks (or unchecks) every item with the command anywhere in the tree.
void CheckMenuCommand(HMENU menu, UINT command, int checked);
/// The (sub)menu, depth first, that directly holds an item with the command; null when none does.
[[nodiscard]] HMENU FindMenuOfCommand(HMENU menu, UINT command);
/// GetMenuString with a wide result on every system level: the item's text into size units (cut
/// and terminated); its length, 0 when there is none.
int OxGetMenuString(HMENU menu, UINT item, char16_t* buffer, int size, UINT flags);

/// Whether the engine's custom controls paint their parent's background before drawing
/// themselves. The engine installs no hook for it, so the answer is 0.
[[nodiscard]] int OxUseParentBackground();
