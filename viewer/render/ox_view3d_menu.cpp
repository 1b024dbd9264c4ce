// The 3D view's context menu, its command states and its command handler.
#include "ox_view3d.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ox_api_object.h"
#include "ox_camera.h"
#include "ox_filedialog.h"
#include "ox_filetype.h"
#include "ox_format.h"
#include "ox_list.h"
#include "ox_lng.h"
#include "ox_material.h"
#include "ox_menus.h"
#include "ox_mesh.h"
#include "ox_node.h"
#include "ox_picture.h"
#include "ox_pictures.h"
#include "ox_playbar.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_sprite.h"
#include "ox_text.h"

namespace {

// Sent with the menu handle as wparam to the view's grandparent window, after the play bar items
// are set and before the mesh list, cameras and selection items are added.
constexpr UINT kHostMenuMessage = 32869;  // to the application: it may change the menu
// Mesh items take ids 34000 up to 34100, one per position in the scene's mesh list; meshes beyond
// the 101st get no item.
constexpr int kFirstMeshItem = 34000, kMaxMeshItems = 101;
// One id per position in the scene's camera list, so a command's camera index is id - 1290;
// positions past 99 get no item.
constexpr int kFirstCameraItem = 1290, kLastCameraItem = 1389;
// Ten stored views, numbered 1 to 10; loading uses these ids, while saving uses 1231..1240 (id -
// 1230), so both ranges name the same slots.
constexpr int kFirstUserView = 1242, kLastUserView = 1251;
constexpr int kMenuTextChars = 256;
constexpr float kMarkupWidth = 0.25f, kMarkupHeight = 0.5f;
constexpr float kMarkupLift = 0.2f;  // of the scene bounds' diagonal, along the picked face's normal

// Null means AddMarkup falls back to MakeMarkupNode.
OxMarkupFn g_markup = nullptr;
// Null means command 1533 does nothing.
OxScenePropertiesFn g_sceneProperties = nullptr;

// The default sprite of a markup request: a "Markup" sprite of the request's kind anchored at its
// free points, its label lifted by the offset.
ox_NODE* MakeMarkupNode(ox_SCENE* scene, const OxMarkupRequest& request) {
    // Returns null when the scene makes no sprite; AddMarkup ignores the result either way.
    ox_SPRITE* sprite = scene->CreateSprite();
    if (!sprite)
        return nullptr;
    sprite->SetName("Markup");
    // The sprite's label lives in the sprite's own material, seen from both sides.
    if (sprite->material)
        sprite->material->materialFlags |= kOxMatTwoSided;
    sprite->kind = request.kind;
    // Both anchors are filled for every kind; for kinds 1 and 2, AddMarkup leaves points[1]
    // zeroed, so the second anchor sits at the origin.
    for (int i = 0; i < 2; ++i) {
        sprite->anchors[i].mesh = nullptr;
        sprite->anchors[i].points[0] = request.points[i];
        sprite->anchors[i].result = request.points[i];
    }
    sprite->position = request.points[0];
    sprite->offset = request.offset;
    sprite->SetText(request.text);
    // Rendering the label sizes it from its picture; a markup keeps the size it was asked for.
    sprite->labelSize[0] = request.width;
    sprite->labelSize[1] = request.height;
    sprite->OnChanged(0);
    return sprite;
}

// The settings section a file type's default camera is stored in (the type's option section).
std::string DefaultCameraSection(const GUID& id) {
    // Gives "Plugins\<type id as text>\defcamera"; command 1256 rebuilds the same path for each
    // key under "Plugins", so the two must stay in step.
    char text[kOxGuidTextChars];
    return std::string("Plugins\\") + OxGuidToString(id, text) + "\\defcamera";
}

// Reads an item's current text by command id; used as a format string for items 1255 and 1257.
std::u16string MenuText(HMENU menu, UINT id) {
    char16_t text[kMenuTextChars] = {};
    OxGetMenuString(menu, id, text, kMenuTextChars, MF_BYCOMMAND);
    return text;
}

void SetMenuText(HMENU root, UINT id, const char16_t* text) {
    if (HMENU menu = FindMenuOfCommand(root, id)) {
        // Only the checked and grayed bits are kept and passed back, so renaming an item leaves
        // its mark and enabled state as they were.
        const UINT state = GetMenuState(menu, id, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED);
        ModifyMenuW(menu, id, MF_BYCOMMAND | MF_STRING | state, id, text);
    }
}

// The number is the node's 1-based position in the list it came from; the third mesh, when it has
// no name, shows as "noname (3)".
std::u16string NodeName(ox_NODE* node, int number) {
    char16_t name[kMenuTextChars] = {};
    node->GetNameW(name, kMenuTextChars);
    if (name[0])
        return name;
    OxFormatW(name, kMenuTextChars, u"noname (%i)", number);
    return name;
}

// The answer of a question box with the engine's texts.
int Ask(HWND owner, int text, UINT buttons) {
    // Returns IDYES, IDNO or IDCANCEL, which ExecuteCommand hands back as its own result.
    return MessageBoxW(owner, LngText(text), LngText(1046), buttons | MB_ICONQUESTION);
}

// The picked face's unit normal in world space; straight up in z when no mesh face was hit.
ox_VECTOR PickNormal(const ox_PICK& pick) {
    const ox_VECTOR up = {0, 0, 1};
    // Only a face hit counts: a mesh node, pick kind 299 and a face index of zero or more.
    if (!pick.node || pick.node->NodeType() != kOxNodeMesh || pick.kind != 299 || pick.index < 0)
        return up;
    auto* mesh = static_cast<ox_MESH*>(pick.node);
    if (pick.index >= mesh->faceCount || !mesh->faces || !mesh->vertices)
        return up;
    // The face is read as three vertex indices, each checked against the mesh's vertex count
    // before use.
    const int* face = mesh->faces[pick.index];
    for (int k = 0; k < 3; ++k)
        if (face[k] < 0 || face[k] >= mesh->vertexCount)
            return up;
    ox_VECTOR p[3];
    for (int k = 0; k < 3; ++k)
        mesh->TransformPoints(&mesh->vertices[face[k]], &p[k], 1);
    const ox_VECTOR a = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    const ox_VECTOR b = {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
    // Cross product of the two edges, so its direction follows the corner order: p0 (0,0,0), p1
    // (1,0,0), p2 (0,1,0) gives (0,0,1).
    ox_VECTOR n = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // The negated test catches a zero length from a degenerate face as well as NaN.
    if (!(length > 0))
        return up;
    return {n.x / length, n.y / length, n.z / length};
}

// What command 1665 leaves for its pick callback: the first point and where it was picked.
struct MeasureRecord {
    // Lives from command 1665 until the callback's removal event; first holds the right-click pick
    // taken when the command ran.
    Ox_View3d* view;
    ox_PICK first;
};

}  // namespace

// Returning the previous hook lets a caller put it back later.
OxMarkupFn OxSetMarkupHook(OxMarkupFn fn) {
    OxMarkupFn previous = g_markup;
    g_markup = fn;
    return previous;
}

OxScenePropertiesFn OxSetScenePropertiesHook(OxScenePropertiesFn fn) {
    OxScenePropertiesFn previous = g_sceneProperties;
    g_sceneProperties = fn;
    return previous;
}

// ---- Helpers of the view -------------------------------------------------------------------------------

VIEW_ANIMATE_WND* Ox_View3d::PlayBar() const {
    // The owner's bar wins; when the owner names a window that is not a play bar, the cast gives
    // null and the parent's play bars are not asked.
    if (owner_)
        if (HWND bar = owner_->PlayBarWindow())
            return dynamic_cast<VIEW_ANIMATE_WND*>(Ox_Window::FromHandle(bar));
    return OxTopPlayBar(GetParent(hwnd_));
}

namespace {

// Shows or hides node and every node below it, from one children map that the trees of a command
// share. Parent links come from plug-ins: each node is walked once even when they form a loop.
void ShowSubtree(ox_NODE* node, int visible, OxChildrenOnDemand& children) {
    // Depth-first walk with an explicit stack; seen holds every node already queued, so a loop in
    // the parent links ends the walk rather than repeating it.
    std::vector<ox_NODE*> pending = {node};
    OxNodeSlots seen;
    seen.Add(node, 0);
    while (!pending.empty()) {
        ox_NODE* n = pending.back();
        pending.pop_back();
        // Visible clears the hidden flag and hidden sets it; other flags keep their values, and
        // each node is told of the change with OnChanged(128).
        n->SetFlags(visible ? n->Flags() & ~kOxNodeHidden : n->Flags() | kOxNodeHidden);
        n->OnChanged(128);
        for (ox_NODE* child : children.Of(n))
            if (seen.Add(child, 0))
                pending.push_back(child);
    }
}

}  // namespace

// A null node does nothing; when the owner answers nonzero it has handled the tree and the view
// does not walk it.
void Ox_View3d::ShowTree(ox_NODE* node, int visible) {
    if (!node || (owner_ && owner_->ShowNodeTree(node, visible)))
        return;
    // The children map is built for this one call; command 1136/1137 builds a single map for all
    // roots instead.
    OxChildrenOnDemand children(scene_);
    ShowSubtree(node, visible, children);
}

void Ox_View3d::SelectTopLevelNodes() { OxSelectTopLevelNodes(scene_); }

// A scene with no node list selects nothing, passing an empty array with count 0.
void OxSelectTopLevelNodes(ox_SCENE* scene) {
    ox_PTRLIST* nodes = scene->AllNodes();
    std::vector<ox_NODE*> chosen;
    for (int i = 0; nodes && i < nodes->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(nodes->Get(i));
        if (!node->Parent() && !(node->Flags() & (kOxNodeSelected | kOxNodeNoSceneCommands)))
            chosen.push_back(node);
    }
    // One pass adds them all: a selection per root would scan the scene once per root.
    scene->AddToSelection(chosen.data(), static_cast<int>(chosen.size()));
}

void Ox_View3d::AddMeasurement(const ox_VECTOR* points) {
    if (scene_)
        AddMarkup(3, u"Dimension", points, 2);
}

void Ox_View3d::AddMarkup(int kind, const char16_t* text, const ox_VECTOR* points, int count) {
    // The markup's label is lifted along the picked face's normal by a fifth of the scene's
    // diagonal: bounds (0,0,0) to (3,4,0) give a diagonal of 5, a lift of 1, and with no face hit
    // an offset of (0,0,1).
    ox_VECTOR min{}, max{};
    scene_->GetSceneBounds(0, &min, &max);
    const float dx = max.x - min.x, dy = max.y - min.y, dz = max.z - min.z;
    const float diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The normal comes from rightPick_ as it is at call time, not from the points passed in.
    const ox_VECTOR normal = PickNormal(rightPick_);
    // A non-finite diagonal, from bounds that are not finite, gives no lift at all.
    const float lift = std::isfinite(diagonal) ? kMarkupLift * diagonal : 0;
    OxMarkupRequest request = {};
    request.kind = kind;
    request.text = text;
    // At most two points are copied; the rest of the request stays zeroed.
    for (int i = 0; i < count && i < 2; ++i)
        request.points[i] = points[i];
    request.offset = {normal.x * lift, normal.y * lift, normal.z * lift};
    request.width = kMarkupWidth;
    request.height = kMarkupHeight;
    (g_markup ? g_markup : MakeMarkupNode)(scene_, request);
    // The scene commits even when the hook made no sprite.
    scene_->Commit(0);
}

// ---- The context menu ----------------------------------------------------------------------------------

void Ox_View3d::ShowContextMenu(int x, int y) {
    // Without popup menu 8, no menu is shown.
    HMENU menu = LoadPopupMenu(8);
    if (!menu)
        return;
    // 1. The play bar's items (the host adds them) follow its state.
    VIEW_ANIMATE_WND* bar = PlayBar();
    // Items 1280..1282 choose the animation type and 31297..31299 the direction; all are grayed
    // without a play bar.
    for (UINT id : {1280u, 1281u, 1282u, 31297u, 31298u, 31299u})
        EnableMenuItem(menu, id, MF_BYCOMMAND | (bar ? MF_ENABLED : MF_GRAYED));
    if (bar) {
        const int direction = bar->Direction();
        // A positive direction marks 31297, a negative one 31299 and zero 31298; ExecuteCommand
        // forwards these as 201, 207 and 209.
        CheckMenuRadioRange(menu, 31297, 31299, direction > 0 ? 31297 : direction < 0 ? 31299 : 31298);
        // The animation type is taken as an offset from 1280 into the three type items.
        CheckMenuRadioRange(menu, 1280, 1282, static_cast<UINT>(1280 + bar->AnimationType()));
    }
    // 2. The application may change the menu.
    if (HWND up = GetParent(GetParent(hwnd_)))
        SendMessageW(up, kHostMenuMessage, reinterpret_cast<WPARAM>(menu), 0);
    // 3. The mesh list, where the application asked for it.
    if (HMENU meshMenu = scene_ ? FindMenuOfCommand(menu, kFirstMeshItem) : nullptr) {
        // Removes the submenu's first item, which sits where the mesh items go, before inserting
        // them.
        DeleteMenu(meshMenu, 0, MF_BYPOSITION);
        ox_PTRLIST* meshes = scene_->Meshes();
        const int count = std::min(meshes->Count(), kMaxMeshItems);
        for (int i = 0; i < count; ++i) {
            auto* mesh = static_cast<ox_NODE*>(meshes->Get(i));
            const UINT id = static_cast<UINT>(kFirstMeshItem + i);
            // A checked item means the mesh is shown; a selected mesh becomes the default item, so
            // when several are selected the last one in the list keeps that mark.
            const UINT check = mesh->Flags() & kOxNodeHidden ? MF_UNCHECKED : MF_CHECKED;
            InsertMenuW(meshMenu, static_cast<UINT>(i), MF_BYPOSITION | MF_STRING | check, id,
                        NodeName(mesh, i + 1).c_str());
            if (mesh->Flags() & kOxNodeSelected)
                SetMenuDefaultItem(meshMenu, id, FALSE);
        }
    }
    // 4. The coordinate system.
    CheckMenuCommand(menu, SettingsReadInt("Render", "CRDSystem", 1) ? 1210 : 1209, 1);
    // 5. The scene's cameras other than the view's own.
    bool cameraMarked = false;
    ox_PTRLIST* cameras = scene_ ? scene_->Cameras() : nullptr;
    // Cameras are listed only when there are at least two; each id uses the camera's list index,
    // not its menu position: with [default, A, B], A gets 1291 at position 0 and B gets 1292.
    if (cameras && cameras->Count() > 1) {
        if (HMENU views = FindMenuOfCommand(menu, 1165)) {
            UINT position = 0;
            int active = -1;
            for (int i = 0; i < cameras->Count() && i <= kLastCameraItem - kFirstCameraItem; ++i) {
                auto* camera = static_cast<ox_CAMERA*>(cameras->Get(i));
                if (camera == scene_->DefaultCamera())
                    continue;
                InsertMenuW(views, position++, MF_BYPOSITION | MF_STRING, static_cast<UINT_PTR>(kFirstCameraItem + i),
                            NodeName(camera, i + 1).c_str());
                if (camera == scene_->GetActiveCamera())
                    active = i;
            }
            if (position > 0)
                InsertMenuW(views, position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
            if (active >= 0) {
                CheckMenuRadioItem(views, kFirstCameraItem, kLastCameraItem, static_cast<UINT>(kFirstCameraItem + active),
                                   MF_BYCOMMAND);
                // With a scene camera marked, step 10 leaves the preset views unmarked.
                cameraMarked = true;
            }
        }
    }
    // 6. Switches.
    CheckMenuCommand(menu, 1158, SettingsReadInt("Render", "AutoRotate", 1) ? 1 : 0);
    CheckMenuCommand(menu, 1689, SettingsReadInt("Render", "AutoZoom", 1) ? 1 : 0);
    // 7. The stored views.
    for (int id = kFirstUserView; id <= kLastUserView; ++id) {
        const int number = id - kFirstUserView + 1;
        char16_t text[kMenuTextChars] = {}, shortcut[32] = {};
        LngFormatW(text, kMenuTextChars, 1042, number);
        // Stored view 4 (id 1245) gets no shortcut text; the others get "Alt+F1", "Alt+F2" and so
        // on after their names.
        if (id != 1245) {
            OxFormatW(shortcut, 32, u"\tAlt+F%d", number);
            std::u16string both = std::u16string(text) + shortcut;
            SetMenuText(menu, static_cast<UINT>(id), both.c_str());
        } else {
            SetMenuText(menu, static_cast<UINT>(id), text);
        }
    }
    // 8. The selection's items.
    ox_NODE* selected = scene_ ? scene_->GetSelectedNode() : nullptr;
    // The item set follows the selection list's count; the mesh-only item 1177 follows the single
    // selected node's type.
    const bool hasSelection = scene_ && scene_->Selection() && scene_->Selection()->Count() > 0;
    if (hasSelection) {
        AppendMenuW(menu, MF_STRING, 1667, LngText(2529));
        AppendMenuW(menu, MF_STRING, 1136, LngText(1008));
        if (selected && selected->NodeType() == kOxNodeMesh)
            AppendMenuW(menu, MF_STRING, 1177, LngText(1044));
        AppendMenuW(menu, MF_STRING, 1666, LngText(2078));
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, 1133, LngText(1006));
    } else {
        AppendMenuW(menu, MF_STRING, 1136, LngText(1008));
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, 1533, LngText(1050));
    }
    // 9. The tools of the selected node.
    if (selected)
        BuildNodeContextMenu(hwnd_, menu, scene_, selected, nullptr);
    // 10. The view's mark and the file type's name.
    if (!cameraMarked)
        CheckMenuRadioRange(menu, 1159, 1165, static_cast<UINT>(viewCommand_));
    if (scene_ && scene_->File().type) {
        for (UINT id : {1255u, 1257u}) {
            // The item's own text serves as the format and is filled with the scene's format name;
            // a menu without a file type keeps its text unchanged.
            const std::u16string format = MenuText(menu, id);
            char16_t text[kMenuTextChars] = {};
            OxFormatW(text, kMenuTextChars, format.c_str(), scene_->FormatName().c_str());
            SetMenuText(menu, id, text);
        }
    }
    // 11. Shown with the view disabled.
    if (driver_)
        driver_->Notify(kOxNotifyContextMenu, menu);
    POINT at{x, y};
    ClientToScreen(hwnd_, &at);
    HWND window = hwnd_;
    // The view is disabled while the menu is tracked, then enabled and focused again; the chosen
    // command reaches the view window as WM_COMMAND, and the menu and its submenus are destroyed
    // afterwards.
    EnableWindow(window, FALSE);
    TrackPopupMenu(menu, TPM_LEFTBUTTON, at.x, at.y, 0, window, nullptr);
    EnableWindow(window, TRUE);
    SetFocus(window);
    DestroyMenuTree(menu);
}

// ---- Command states and commands -----------------------------------------------------------------------

int Ox_View3d::QueryCommand(int id) {
    // 0 means the view handles the command and 200 means it does not. Ids above 12500 belong to
    // the driver when there is one; without a driver they fall through to 200.
    if (!scene_)
        return 200;
    if (id > 12500 && driver_)
        return 0;
    const struct {
        int first, last;
    } kOwn[] = {{10051, 10999}, {1231, 1240}, {1242, 1251}, {1290, 1389}, {1136, 1137}, {1158, 1165},
                {1173, 1175},   {1209, 1210}, {1255, 1257}, {1526, 1528}, {1533, 1533}, {1643, 1643},
                {1660, 1660},   {1663, 1665}};
    for (const auto& range : kOwn)
        if (id >= range.first && id <= range.last)
            return 0;
    // These four act on the selected node, so they are the view's only while a node is selected.
    if (id == 1133 || id == 1172 || id == 1176 || id == 1177)
        return scene_->GetSelectedNode() ? 0 : 200;
    return 200;
}

void Ox_View3d::OnCommand(int id, LPARAM, int) { ExecuteCommand(id); }

void Ox_View3d::ShowBackground(TPicture* picture) {
    // The picture is handed on to the scene or the driver; when neither exists it is released
    // here, so the caller never releases it after this call.
    if (scene_ && scene_->GetDriver() == driver_)
        scene_->SetBackgroundPicture(picture);
    else if (driver_)
        driver_->SetBackgroundPicture(picture);
    else if (picture)
        picture->Release();
}

int Ox_View3d::ExecuteCommand(int id) {
    // Zoom steps go to a picture the owner shows first, with or without a scene here.
    if ((id == 250 || id == 251) && owner_ && owner_->ZoomPicture(id == 250 ? 1 : -1))
        return 1;
    if (!scene_)
        return 0;
    ox_CAMERA* active = scene_->GetActiveCamera();
    ox_NODE* selected = scene_->GetSelectedNode();
    // Ids above 12500 go to the driver, with the id carried in the pointer argument; the answer is
    // 1 with or without a driver.
    if (id > 12500) {
        if (driver_)
            driver_->Notify(kOxNotifyCommand, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
        return 1;
    }
    if (id >= 1159 && id <= 1165)
        return SetViewCommand(id);
    if (id >= 1231 && id <= 1240) {
        // Saving asks first and returns the answer; 1231 saves slot 1, the slot that 1242 loads.
        const int answer = Ask(hwnd_, 1047, MB_YESNOCANCEL);
        if (answer == IDYES && active)
            active->SaveSettings(id - 1230);
        return answer;
    }
    if (id >= kFirstUserView && id <= kLastUserView) {
        // The spin stops before the stored view is loaded.
        StopAnimation();
        if (active)
            active->LoadSettings(id - kFirstUserView + 1);
        scene_->Invalidate(14);
        return 1;
    }
    if (id >= kFirstCameraItem && id <= kLastCameraItem) {
        ox_PTRLIST* cameras = scene_->Cameras();
        const int index = id - kFirstCameraItem;
        // An index past the current camera list does nothing, since the list can shrink after the
        // menu was built.
        if (cameras && index < cameras->Count()) {
            static_cast<ox_CAMERA*>(cameras->Get(index))->MakeActive();
            scene_->Invalidate(14);
        }
        return 1;
    }
    if ((id >= 1280 && id <= 1282) || (id >= 31297 && id <= 31299)) {
        if (VIEW_ANIMATE_WND* bar = PlayBar()) {
            // The type items pass through as they are; the direction items become the play bar's
            // commands 201, 207 and 209.
            const int forwarded = id <= 1282 ? id : id == 31297 ? 201 : id == 31298 ? 207 : 209;
            bar->OnCommand(forwarded, 0, 0);
        }
        return 1;
    }
    switch (id) {
    case 1255:
    case 1257:
        if (const ox_FILETYPE* type = scene_->File().type) {
            // 1255 saves the active camera into the file type's section and 1257 deletes that
            // section; neither does anything when the scene's file has no type.
            const std::string section = DefaultCameraSection(type->type);
            if (id == 1255 && active)
                active->SaveSettings(reinterpret_cast<intptr_t>(section.c_str()));
            if (id == 1257)
                SettingsDeleteSection(section.c_str());
        }
        return 1;
    case 1256: {
        const int answer = Ask(hwnd_, 1048, MB_YESNO);
        if (answer != IDYES)
            return answer;
        // Every file type's default camera: the "defcamera" section below each "Plugins" key.
        std::vector<std::string> sections;
        HKEY key = nullptr;
        // Subkey names are gathered first and the sections deleted only after the key is closed,
        // so deleting does not shift the enumeration indices.
        if (RegOpenKeyExA(OxSettingsRoot(), OxSettingsSectionKey("Plugins").c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            char name[260];
            for (DWORD i = 0;; ++i) {
                DWORD size = sizeof name;
                if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
                sections.push_back(std::string("Plugins\\") + name + "\\defcamera");
            }
            RegCloseKey(key);
        }
        for (const std::string& section : sections)
            SettingsDeleteSection(section.c_str());
        return answer;
    }
    case 1526:
    case 1527:
    case 1528:
        // 1526..1528 become processing modes 2..4, applied only when a mesh is selected.
        if (selected && selected->NodeType() == kOxNodeMesh)
            scene_->ProcessMeshes(id - 1524, static_cast<ox_MESH*>(selected));
        return 1;
    case 1533:
        if (g_sceneProperties)
            g_sceneProperties(hwnd_, scene_);
        return 1;
    case 1643: SelectTopLevelNodes(); return 1;
    case 1663:
    // 1663 makes a note (kind 1) and 1664 a coordinate label (kind 2), both at the last
    // right-click pick.
    case 1664: AddMarkup(id == 1663 ? 1 : 2, u"Click here to edit text", &rightPick_.world, 1); return 1;
    case 1665: {
        auto record = std::make_unique<MeasureRecord>();
        record->view = this;
        record->first = rightPick_;
        // The record is handed over only when the scene accepts the callback; otherwise the
        // unique_ptr frees it here.
        if (scene_->SetPickCallback(reinterpret_cast<intptr_t>(&OxMeasureDistanceCallback), record.get()))
            record.release();  // the callback frees it with event 1
        return 1;
    }
    case 250:
    case 251:
        // Zooming in by 1/1.1 and out by 1.1 means one step each way brings the camera back to
        // where it was.
        scene_->CameraCommand(9, id == 250 ? 0.9090909f : 1.1f, 0);
        return 1;
    case 1133:
        if (selected)
            ShowNodeProperties(hwnd_, selected);
        return 1;
    case 1136:
    case 1137:
        // The owner handles the command first; the view walks the trees only when the owner
        // returns 0.
        if (owner_ && owner_->TopCommand(id))
            return 1;
        // Without an owner: show (1136) or hide (1137) every top-level node, all from one
        // children map.
        {
            OxChildrenOnDemand children(scene_);
            // Each top-level node is offered to the owner first, then walked from the shared
            // children map.
            for (int i = 0; i < scene_->AllNodes()->Count(); ++i)
                if (auto* node = static_cast<ox_NODE*>(scene_->AllNodes()->Get(i)); !node->Parent())
                    if (!owner_ || !owner_->ShowNodeTree(node, id == 1136))
                        ShowSubtree(node, id == 1136, children);
        }
        scene_->Invalidate(10);
        return 1;
    case 1158:
        if (HWND up = GetParent(GetParent(hwnd_)))
            SendMessageW(up, WM_COMMAND, 1158, 0);
        return 1;
    case 1172:
        if (selected) {
            SaveReferenceCamera();
            // Zooms to the selected node, keeping the previous camera as a reference first.
            const ox_ZOOMREQUEST request = {0x31, selected, 1.0f};
            scene_->ZoomExtents(&request);
        }
        return 1;
    case 1173:
    case 1175: {
        SaveReferenceCamera();
        // 1173 and 1175 zoom to the extents with different request flags; with no node given, the
        // whole scene is the target.
        const ox_ZOOMREQUEST request = {id == 1173 ? 0x29 : 0x2B, nullptr, 1.0f};
        scene_->ZoomExtents(&request);
        scene_->Invalidate(14);
        return 1;
    }
    case 1174:
        SaveReferenceCamera();
        scene_->ZoomExtents(nullptr);
        return 1;
    case 1176: {
        ox_PTRLIST* meshes = scene_->Meshes();
        for (int i = 0; i < meshes->Count(); ++i) {
            auto* mesh = static_cast<ox_NODE*>(meshes->Get(i));
            // Only visible top-level meshes are hidden; then the selected node's tree is shown,
            // which does nothing when no node is selected.
            if (!mesh->Parent() && !(mesh->Flags() & kOxNodeHidden)) {
                mesh->SetFlags(mesh->Flags() | kOxNodeHidden);
                mesh->OnChanged(128);
            }
        }
        ShowTree(selected, 1);
        scene_->Invalidate(10);
        return 1;
    }
    case 1177:
        if (selected) {
            selected->SetFlags(selected->Flags() | kOxNodeHidden);
            selected->OnChanged(128);
            scene_->Invalidate(10);
        }
        return 1;
    case 1209:
    case 1210: SettingsWriteInt("Render", "CRDSystem", id == 1210 ? 1 : 0); return 1;
    case 1228: {
        char16_t path[kOxFileDialogNameChars] = {};
        SettingsReadStringW("Render", "BkImage", path, sizeof path);
        // A leading '*' marks a cleared background; it is stripped so the dialog opens on the
        // stored path, turning "*img.png" into "img.png".
        if (path[0] == u'*')
            std::char_traits<char16_t>::move(path, path + 1, std::char_traits<char16_t>::length(path));
        // A cancelled dialog keeps the setting and the shown background unchanged.
        if (!OxFileDialogForTypes(hwnd_, path, 0))
            return 1;
        SettingsWriteStringW("Render", "BkImage", path);
        if (driver_) {
            TPicture* picture = OxNewPicture();
            // LoadFileW answers 1 on success; only then does the picture go to ShowBackground,
            // otherwise it is released here.
            if (picture && picture->LoadFileW(path) == 1)
                ShowBackground(picture);
            else if (picture)
                picture->Release();
        }
        scene_->Invalidate(10);
        return 1;
    }
    case 1229: {
        char16_t path[kOxFileDialogNameChars] = {};
        SettingsReadStringW("Render", "BkImage", path, sizeof path);
        // Cleared once: a path that already carries the mark keeps a single one.
        const std::u16string cleared = path[0] == u'*' ? std::u16string(path) : u"*" + std::u16string(path);
        SettingsWriteStringW("Render", "BkImage", cleared.c_str());
        if (driver_)
            ShowBackground(nullptr);
        scene_->Invalidate(10);
        return 1;
    }
    default: return 1;
    }
}

// ---- The distance measurement --------------------------------------------------------------------------

int OxMeasureDistanceCallback(void*, int event, void* hit, void* user) {
    // The record belongs to the callback. The removal event deletes it; a hit measures from the
    // first pick to this one and answers kOxPickRemove, after which the removal event frees the
    // record.
    auto* record = static_cast<MeasureRecord*>(user);
    if (event == kOxPickEventRemoved) {
        delete record;
        return 0;
    }
    if (event != kOxPickEventHit || !record || !hit)
        return 0;
    const ox_VECTOR points[2] = {record->first.world, static_cast<ox_PICKHIT*>(hit)->pick.world};
    record->view->AddMeasurement(points);
    return kOxPickRemove;
}
