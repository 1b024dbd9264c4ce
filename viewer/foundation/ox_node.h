// The engine side of the node base: the numbered texts it shows and the node context menu.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "ox_object.h"
#include "windows.h"

/// The record plug-ins receive with event 6 before the node context menu is filled.
struct ox_NODEMENUEVENT {
    intptr_t window;
    intptr_t parentMenu;
    intptr_t popupMenu;
    intptr_t node;   // the selected ox_NODE, or 0
    intptr_t scene;  // the ox_SCENE
    intptr_t zero;
};
static_assert(sizeof(ox_NODEMENUEVENT) == 6 * sizeof(void*));

/// Command ids of the node context menu.
enum : int {
    kOxCmdInvertFaces = 1526,
    kOxCmdJoinPoints = 1527,
    kOxCmdDoubleSided = 1528,
    kOxCmdPivotToObject = 1683,
    kOxCmdPivotToScene = 1684,
    kOxCmdPivotToSelection = 1685,
    kOxCmdMeshProperties = 1686,
    kOxCmdConvertToMeshes = 1687,
    kOxCmdFirstToolExtension = 10051,
};

/// Builds the "&Tools" submenu of the 3D view's context menu into popup (a new one when null):
/// plug-ins add their items first (event 6), then the pivot, conversion and mesh items and the
/// tool extensions. A popup with items is inserted at position 0 of parent, an empty one is
/// destroyed. Returns 1.
int BuildNodeContextMenu(HWND window, HMENU parent, ox_SCENE* scene, ox_NODE* node, HMENU popup);

/// The language text of id, or "" when there is none.
const char16_t* OxTextOrEmpty(int id);

/// The bounds notice of a changed mesh: every ancestor of node keeps only its cached-bounds valid
/// bit (kOxValidCachedBounds).
void OxReduceAncestorsValid(ox_NODE* node);

/// A pass that gives many nodes of a scene the bounds notice: while one lives on this thread, the
/// notice remembers the nodes whose ancestors it has reduced and stops where it meets one, so a
/// pass over every mesh of one deep chain walks the chain once, not once per mesh. Only for passes
/// that invalidate and nothing else: while one lives no node may gain a valid bit other than the
/// cached-bounds bit and no parent link may change. An inner pass shares the outermost one's memory.
class OxBoundsNoticePass {
public:
    OxBoundsNoticePass();
    ~OxBoundsNoticePass();
    OxBoundsNoticePass(const OxBoundsNoticePass&) = delete;
    OxBoundsNoticePass& operator=(const OxBoundsNoticePass&) = delete;

private:
    friend void OxReduceAncestorsValid(ox_NODE* node);
    OxBoundsNoticePass* outer_;
    std::unordered_set<const ox_NODE*> reduced_;  // nodes whose every ancestor holds the bounds bit at most
};
