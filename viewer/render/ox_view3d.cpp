/*
 * Runs a 3D scene view window. Window messages are routed to key, wheel and mouse handlers, which
 * turn input into camera commands on the scene and pick the node and material under the cursor. A
 * one-shot pick callback can see a hit first. A left drag that ends while still moving can
 * continue as auto-rotation: the animation thread calls RequestAnimationStep, which posts a step
 * message so each orbit step runs on the window's own thread. The view owns one rendering driver
 * and moves it between scenes in SetScene, and between windows in SwitchDriver, falling back to
 * the built-in driver when one reports failure.
 */
#include "ox_view3d.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ox_animation.h"
#include "ox_animlock.h"
#include "ox_animthread.h"
#include "ox_camera.h"
#include "ox_driver_select.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_picture.h"
#include "ox_plugins.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"

namespace {

// With Shift held, OnKeyDown takes a tenth of this, so one arrow press then turns by pi/300.
constexpr float kTurnStep = 0.10471975511965977f;  // pi / 30 per key press
// A press counts as a drag once either axis reaches it: moving 2 pixels in x and 2 in y is still a
// click, but 3 in either starts the drag.
constexpr int kDragThreshold = 3;                   // pixels before a press becomes a drag
// Menu ids 34000 to 34100 stand for positions 0 to 100 of the scene's mesh list, inclusive at both
// ends.
constexpr int kFirstMeshItem = 34000, kLastMeshItem = 34100;
// Renderer ids index the names that OxExtensionNames(16) returns, so at most 20 renderers get a
// menu id.
constexpr int kFirstRendererItem = 1620, kLastRendererItem = 1639;
constexpr int kBuiltInDriverItem = 1100;
// Set above the low 16 bits of dragMode_ when a key or the edit mode chose the mode; OnMouseMove
// then keeps that mode instead of choosing one from the buttons held.
constexpr uint32_t kForcedMode = 0x10000;
constexpr DWORD kChildStyle = 0x46000000;  // WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
constexpr char kDriverFailed[] = "Driver failed, switching to software rendering.";

// These are the low 16 bits of dragMode_; any other value, such as the edit modes 10 to 12, falls
// to OnMouseMove's default branch.
enum DragMode : int { kRotate = 0, kZoom = 1, kPan = 2, kRoll = 4 };

// The answer of the vendor check, kept for the engine once asked.
int g_videoVendor = kOxVendorUnchecked;

// GetKeyState sets the sign bit while the key is held, so a negative value means pressed.
bool KeyDown(int vk) { return GetKeyState(vk) < 0; }

// A zoom factor from a signed step: growing above 1 for a positive step, shrinking toward 0 below.
float ZoomFactor(float step) { return step > 0 ? 1 + step : 1 / (std::fabs(step) + 1); }

// Both names are widened before the case-blind compare; GetDriverMenuId uses this to find a
// driver's name among the renderer names.
bool SameNameNoCase(const char* a, const char* b) {
    return WStrCompareNoCase(OxToWide(a).c_str(), OxToWide(b).c_str()) == 0;
}

// Every field not set here stays zero.
ox_PICK PickRecord(int x, int y) {
    ox_PICK pick = {};
    pick.x = static_cast<float>(x);
    pick.y = static_cast<float>(y);
    pick.options = 0xFF;   // every node kind, lighting refreshed first
    pick.options2 = 0x01;  // with the world point of the hit
    return pick;
}

}  // namespace

// ---- Life --------------------------------------------------------------------------------------------

Ox_View3d::Ox_View3d(HWND window) : Ox_Window(window) {
    // Registers the view with the animation thread when one exists; the destructor unregisters it.
    if (TAnimationThread* thread = OxAnimationThread())
        thread->ViewCreated(this);
}

Ox_View3d::~Ox_View3d() {
    // The callback hears of its removal while the scene and driver still exist.
    ClearPickCallback();
    // A spinning view leaves the animation thread before it is freed.
    StopAnimation();
    if (TAnimationThread* thread = OxAnimationThread())
        thread->ViewDestroyed(this);
    // The driver goes before the scene it draws, so that the scene never reaches a freed driver.
    ReleaseDriver();
    if (scene_)
        scene_->Release();
    scene_ = nullptr;
}

// Null when the window has no object or one of another class, because the dynamic_cast fails.
Ox_View3d* Ox_View3d::FromWindow(HWND window) { return dynamic_cast<Ox_View3d*>(Ox_Window::FromHandle(window)); }

// ---- Messages ------------------------------------------------------------------------------------------

LRESULT Ox_View3d::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    // busy_ is 1 while a message is handled; restoring the previous value instead of storing 0
    // keeps it set through nested messages until the outermost one returns.
    const int wasBusy = busy_.exchange(1);
    LRESULT result = 0;
    switch (msg) {
    // The driver learns the window's screen position, and the base class still gets the message.
    case WM_MOVE:
        if (scene_ && driver_) {
            RECT r{};
            GetWindowRect(hwnd_, &r);
            driver_->MoveTo(r.left, r.top);
        }
        result = Ox_Window::WindowProc(msg, wparam, lparam);
        break;
    case WM_PAINT: Paint(); break;
    case WM_KEYDOWN:
        if (scene_)
            OnKeyDown(wparam);
        break;
    case WM_MOUSEWHEEL:
        // HIWORD of wparam is the wheel delta, 120 per notch; the int16_t cast keeps its sign.
        if (scene_)
            OnWheel(static_cast<int16_t>(HIWORD(wparam)));
        break;
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        if (id >= kFirstMeshItem && id <= kLastMeshItem) {
            ToggleMesh(id - kFirstMeshItem);
            break;
        }
        if ((id & 0x8000) || id == kBuiltInDriverItem || id == 1228 || id == 1229 ||
            (id >= kFirstRendererItem && id <= kLastRendererItem)) {
            // Commands of the application: the window two levels up (the top window's parent).
            if (HWND up = GetParent(GetParent(hwnd_)))
                result = SendMessageW(up, WM_COMMAND, wparam, lparam);
            break;
        }
        result = Ox_Window::WindowProc(msg, wparam, lparam);
        break;
    }
    // A right click on a menu item toggles the mesh while the menu stays open, so the item's check
    // mark is refreshed here: checked means the mesh is visible.
    case WM_MENURBUTTONUP: {
        auto menu = reinterpret_cast<HMENU>(lparam);
        const int id = static_cast<int>(GetMenuItemID(menu, static_cast<int>(wparam)));
        if (id >= kFirstMeshItem && id <= kLastMeshItem && scene_) {
            ToggleMesh(id - kFirstMeshItem);
            ox_PTRLIST* meshes = scene_->Meshes();
            const int index = id - kFirstMeshItem;
            if (index < meshes->Count()) {
                const bool hidden = static_cast<ox_NODE*>(meshes->Get(index))->Flags() & kOxNodeHidden;
                CheckMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (hidden ? MF_UNCHECKED : MF_CHECKED));
            }
            break;
        }
        result = Ox_Window::WindowProc(msg, wparam, lparam);
        break;
    }
    // Losing capture, whether to another window or through ReleaseCapture, ends the drag, so later
    // moves and button releases do nothing.
    case WM_CAPTURECHANGED:
        dragging_ = 0;
        break;
    case kOxViewAnimationStep:
        // Clearing the flag before the step lets the animation thread post the next step while
        // this one runs.
        stepPending_.store(false);
        AnimationStep();
        break;
    default: result = Ox_Window::WindowProc(msg, wparam, lparam); break;
    }
    busy_.store(wasBusy);
    return result;
}

void Ox_View3d::Paint() {
    // A driver that reports failure is swapped for the built-in one before drawing; flags 3 log
    // the message and store the choice.
    if (scene_ && driver_ && driver_->Query(kOxQueryFailed))
        SwitchDriver(kBuiltInDriverItem, 3);
    const int kind = scene_ && driver_ ? driver_->Query(kOxQueryPaintMode) : 0;
    auto draw = [this](HDC dc, const RECT& rect) {
        if (scene_)
            scene_->RenderFrame(dc, &rect, 0);
        else
            PatBlt(dc, 0, 0, width_, height_, BLACKNESS);
    };
    // Paint mode 2 draws the whole client area through a window DC and then validates it; every
    // other mode paints only the update rectangle between BeginPaint and EndPaint.
    if (kind == 2) {
        HDC dc = GetDC(hwnd_);
        draw(dc, RECT{0, 0, width_, height_});
        ReleaseDC(hwnd_, dc);
        ValidateRect(hwnd_, nullptr);
        return;
    }
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd_, &ps);
    draw(dc, ps.rcPaint);
    // Every BeginPaint is closed, whatever the driver's paint mode.
    EndPaint(hwnd_, &ps);
}

void Ox_View3d::OnKeyDown(WPARAM key) {
    const float step = KeyDown(VK_SHIFT) ? 0.1f : 1.0f;
    switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
        SaveReferenceCamera();
        scene_->CameraCommand(7, key == VK_LEFT ? step * kTurnStep : -step * kTurnStep, 0);
        break;
    case VK_UP:
    case VK_DOWN: {
        SaveReferenceCamera();
        scene_->EnsureProjection();
        const ox_PROJECTOR* projector = scene_->Projector();
        // The move is 5% of the distance from the near to the far plane. Example: near 1 and far
        // 101 give 5 units a press, or 0.5 with Shift; without a projector the move is 0.
        const float range = projector ? projector->farZ - projector->nearZ : 0;
        scene_->CameraCommand(4, range * step * (key == VK_UP ? 0.05f : -0.05f), 0);
        break;
    }
    default: break;
    }
}

void Ox_View3d::OnWheel(int delta) {
    // Example: one notch forward, delta 120, gives a = -24 and a step of -0.16, so the factor is
    // 1/1.16, about 0.862; one notch back gives 1.16.
    const float a = static_cast<float>(delta) * -0.2f;
    scene_->CameraCommand(9, ZoomFactor(a / 150), 0);
}

void Ox_View3d::ToggleMesh(int index) {
    if (!scene_)
        return;
    ox_PTRLIST* meshes = scene_->Meshes();
    // The id comes from the host's menus too: only positions of the list are taken.
    if (!meshes || index < 0 || index >= meshes->Count())
        return;
    auto* mesh = static_cast<ox_NODE*>(meshes->Get(index));
    // Flipping the hidden flag shows a hidden mesh and hides a shown one; the mesh is told of the
    // change, then the scene is invalidated.
    mesh->SetFlags(mesh->Flags() ^ kOxNodeHidden);
    mesh->OnChanged(128);
    scene_->Invalidate(10);
}

void Ox_View3d::OnSize(int type, int width, int height) {
    Ox_Window::OnSize(type, width, height);
    // The stored size is used by Paint when there is no scene and by SwitchDriver when it sets the
    // viewport.
    width_ = width;
    height_ = height;
    if (scene_)
        scene_->SetViewportSize(width, height, 0);
    UpdateDriverKind();
}

// ---- Mouse ---------------------------------------------------------------------------------------------

void Ox_View3d::PickAt(ox_PICK* pick, int x, int y) {
    *pick = PickRecord(x, y);
    scene_->Pick(pick);
}

void Ox_View3d::CaptureDrag(int x, int y) {
    // The press point serves the drag threshold; the last point gives each move its delta.
    lastX_ = pressX_ = x;
    lastY_ = pressY_ = y;
    SetCapture(hwnd_);
    dragging_ = 1;
    dragStarted_ = 0;
}

// The pick callback sees a hit first and may end the click there. Otherwise the node and material
// under the cursor are kept for the release or double click, a drag mode is chosen from held keys
// and the edit mode, and the mouse is captured.
void Ox_View3d::OnLButtonDown(WPARAM, int x, int y) {
    pickedMaterial_ = nullptr;
    if (!scene_)
        return;
    // Read at every press; OrbitStep uses it to choose the orbit command.
    coordinateSystem_ = SettingsReadInt("Render", "CRDSystem", 1);
    StopAnimation();
    velocityX_ = velocityY_ = 0;
    dragMode_ = kRotate;
    ox_PICK pick;
    PickAt(&pick, x, y);
    if (pick.node && pickCallback_) {
        ox_PICKHIT hit = {pick, 0, pick.node->OwnerScene()};
        const int answer = pickCallback_(&hit, kOxPickEventHit, &hit, pickUser_);
        // The kOxPickRemove bit drops the callback, which then gets its removed event; without
        // kOxPickGoOn the click ends here, with no capture and no drag.
        if (answer & kOxPickRemove)
            ClearPickCallback();
        if (!(answer & kOxPickGoOn))
            return;
    }
    // The pick is repeated after the callback has run, and this second result is the one the view
    // keeps.
    PickAt(&pick, x, y);
    pickedNode_ = pick.node;
    pressPick_ = currentPick_ = pick.world;
    // A face index inside the mesh gives that face's material; when the index is out of range or
    // the face has none, the mesh's own material is used.
    if (pick.node && pick.node->NodeType() == kOxNodeMesh && pick.index >= 0 && pick.kind == 299) {
        auto* mesh = static_cast<ox_MESH*>(pick.node);
        pickedMaterial_ = pick.index < mesh->faceCount ? mesh->MaterialOfFace(pick.index) : nullptr;
        if (!pickedMaterial_)
            pickedMaterial_ = mesh->material;
    }
    // When several keys are held the last test wins: P or F1 beats R or F3, which beats S or F4.
    if (KeyDown('S') || KeyDown(VK_F4))
        dragMode_ = kZoom | kForcedMode;
    if (KeyDown('R') || KeyDown(VK_F3))
        dragMode_ = kRotate | kForcedMode;
    if (KeyDown('P') || KeyDown(VK_F1))
        dragMode_ = kPan | kForcedMode;
    if (pickedNode_) {
        const int editMode = SettingsReadInt("edit3d", "mode", 0);
        if (editMode) {
            SelectPicked(KeyDown(VK_CONTROL) ? 1 : 0);
            // Edit modes 1, 2 and 3 pick 10, 12 and 11 with the forced bit; other non-zero modes
            // keep the key-chosen mode. The axis bits are 1 X, 2 Y, 4 Z and 8 for the crd setting.
            const int modes[4] = {dragMode_, 10 | kForcedMode, 12 | kForcedMode, 11 | kForcedMode};
            if (editMode >= 1 && editMode <= 3)
                dragMode_ = modes[editMode];
            editAxes_ = (SettingsReadInt("edit3d", "X", 1) ? 1 : 0) | (SettingsReadInt("edit3d", "Y", 1) ? 2 : 0) |
                        (SettingsReadInt("edit3d", "Z", 1) ? 4 : 0) | (SettingsReadInt("edit3d", "crd", 0) ? 8 : 0);
        }
    }
    // Only the low bits are tested, so any rotate, including one forced by R or F3, becomes an
    // unforced roll while Shift is held.
    if ((dragMode_ & 0xFFFF) == 0 && KeyDown(VK_SHIFT))
        dragMode_ = kRoll;
    CaptureDrag(x, y);
}

void Ox_View3d::OnRButtonDown(WPARAM, int x, int y) {
    StopAnimation();
    dragMode_ = kZoom;
    // The pick under a right press is kept in rightPick_.
    if (scene_)
        PickAt(&rightPick_, x, y);
    CaptureDrag(x, y);
}

void Ox_View3d::OnMButtonDown(WPARAM, int x, int y) {
    StopAnimation();
    dragMode_ = kPan;
    CaptureDrag(x, y);
}

void Ox_View3d::OnMouseMove(WPARAM keys, int x, int y) {
    if (!dragging_ || !scene_)
        return;
    if (!dragStarted_ && std::abs(x - pressX_) < kDragThreshold && std::abs(y - pressY_) < kDragThreshold)
        return;
    // While a camera other than the default is active, each move first copies it into the default
    // camera, so the drag moves the default camera.
    SaveReferenceCamera();
    dragStarted_ = 1;
    int mode = dragMode_ & 0xFFFF;
    // Without the forced bit, the buttons held now decide: left and right together pan, roll stays
    // roll, left alone rotates and right alone zooms. With only the middle button the press's mode
    // stays.
    if (!(dragMode_ & kForcedMode)) {
        const bool left = keys & MK_LBUTTON, right = keys & MK_RBUTTON;
        if (left && right)
            mode = kPan;
        else if (mode == kRoll)
            mode = kRoll;
        else if (left)
            mode = kRotate;
        else if (right)
            mode = kZoom;
    }
    switch (mode) {
    case kRotate:
        // The move delta becomes the velocity that StartAutoRotate keeps turning by after release.
        velocityX_ = static_cast<float>(lastX_ - x);
        velocityY_ = static_cast<float>(lastY_ - y);
        OrbitStep();
        break;
    // Example: moving up 30 pixels gives a step of -0.2 and a factor of 1/1.2; moving down 30
    // pixels gives 1.2.
    case kZoom: scene_->CameraCommand(9, ZoomFactor(static_cast<float>(lastY_ - y) * (-1.0f / 150)), 0); break;
    case kPan: scene_->CameraCommand(10, static_cast<float>(x - lastX_), static_cast<float>(y - lastY_)); break;
    case kRoll:
        viewCommand_ = 1165;
        scene_->CameraCommand(3, static_cast<float>(lastX_ - x) * 0.005f, 0);
        break;
    default:
        // Object edits (move, scale, rotate) work on the view's edit list, which nothing fills:
        // an empty list edits nothing.
        break;
    }
    lastX_ = x;
    lastY_ = y;
}

void Ox_View3d::OnLButtonUp(WPARAM keys, int, int) {
    // A release while another button is still down keeps the drag and the capture.
    if (!dragging_ || (keys & (MK_RBUTTON | MK_MBUTTON)))
        return;
    dragging_ = 0;
    const bool started = dragStarted_;
    ReleaseCapture();
    if (!scene_)
        return;
    // A real drag ends here, with auto-rotation when the last move left a velocity and the
    // AutoRotate setting allows it; only a click goes on to selection.
    if (started) {
        if ((velocityX_ != 0 || velocityY_ != 0) && SettingsReadInt("Render", "AutoRotate", 1))
            StartAutoRotate();
        return;
    }
    // Shift with a picked material leaves the selection as it is.
    if (KeyDown(VK_SHIFT) && pickedMaterial_)
        return;
    SelectPicked(KeyDown(VK_CONTROL) ? 1 : 0);
    // With Space held, the camera zooms to the selected mesh, or to the whole scene when nothing
    // is selected or the selection is not a mesh.
    if (!KeyDown(VK_SPACE))
        return;
    ox_NODE* selected = scene_->GetSelectedNode();
    if (selected && selected->NodeType() == kOxNodeMesh) {
        const ox_ZOOMREQUEST request = {0x31, selected, 1.0f};
        scene_->ZoomExtents(&request);
        OnCommand(1176, 0, 0);
    } else {
        OnCommand(1136, 0, 0);
        const ox_ZOOMREQUEST request = {0x21, nullptr, 1.0f};
        scene_->ZoomExtents(&request);
    }
    scene_->Invalidate(10);
}

void Ox_View3d::OnRButtonUp(WPARAM keys, int x, int y) {
    if (!dragging_ || (keys & (MK_LBUTTON | MK_MBUTTON)))
        return;
    const bool started = dragStarted_;
    ReleaseCapture();
    dragging_ = 0;
    // The context menu opens only for a click, never at the end of a zoom drag.
    if (!started)
        ShowContextMenu(x, y);
}

void Ox_View3d::OnMButtonUp(WPARAM keys, int, int) {
    if (!dragging_ || (keys & (MK_LBUTTON | MK_RBUTTON)))
        return;
    dragging_ = 0;
    ReleaseCapture();
}

void Ox_View3d::OnLButtonDblClk(WPARAM, int, int) {
    StopAnimation();
    // The material kept from the press is dropped when the scene no longer lists it.
    if (pickedMaterial_ && (!scene_ || scene_->Materials()->IndexOf(pickedMaterial_) < 0))
        pickedMaterial_ = nullptr;
    if (KeyDown(VK_SHIFT) && pickedMaterial_)
        return;
    if (pickedNode_)
        ShowNodeProperties(hwnd_, pickedNode_);
}

void Ox_View3d::SelectPicked(int add) {
    if (!scene_)
        return;
    // Clicking the node that is already selected, without adding, changes nothing; otherwise the
    // owner selects when there is one, else the scene itself.
    if (pickedNode_ == scene_->GetSelectedNode() && !add)
        return;
    if (owner_)
        owner_->SelectNode(pickedNode_, add);
    else
        scene_->SelectNode(pickedNode_, 1, add);
}

// ---- The camera ----------------------------------------------------------------------------------------

void Ox_View3d::SaveReferenceCamera() {
    if (!scene_)
        return;
    ox_CAMERA* active = scene_->GetActiveCamera();
    ox_CAMERA* reference = scene_->DefaultCamera();
    // Nothing happens with no active camera, no default camera, or when the default camera is
    // already the active one.
    if (!active || !reference || active == reference)
        return;
    reference->CopyFrom(*active);
    reference->MakeActive();
    scene_->Invalidate(14);
}

void Ox_View3d::OrbitStep() {
    if (!scene_)
        return;
    // The camera command runs between OxAnimationLock(1) and OxAnimationLock(0), as does the
    // window swap in SwitchDriver.
    OxAnimationLock(1);
    viewCommand_ = 1165;
    // Coordinate system 0 uses command 13 and any other uses 12; both velocities are negated.
    scene_->CameraCommand(coordinateSystem_ == 0 ? 13 : 12, -velocityX_, -velocityY_);
    OxAnimationLock(0);
}

int Ox_View3d::SetViewCommand(int id) {
    // Ids outside 1159 to 1165 come back unchanged, so a caller can tell them apart from the
    // answer 1.
    if (id < 1159 || id > 1165)
        return id;
    viewCommand_ = id;
    if (!scene_)
        return 1;
    // Example: 1161 gives (1161 - 1158) * 256 + 0x21 = 0x321, and 1165 always uses 0x29.
    const ox_ZOOMREQUEST request = {id == 1165 ? 0x29 : (id - 1158) * 256 + 0x21, nullptr, 1.0f};
    SaveReferenceCamera();
    scene_->ZoomExtents(&request);
    scene_->Invalidate(14);
    return 1;
}

int Ox_View3d::SelectTopView() {
    SetViewCommand(1161);
    return 1;
}

void Ox_View3d::TopViewIfFlat() {
    if (!scene_)
        return;
    scene_->GetSceneBounds(0, nullptr, nullptr);
    const ox_BOX& box = scene_->SceneBox();
    // A scene whose box has no depth in z, with min z equal to max z, opens in the top view.
    if (!box.IsEmpty() && box.min[2] == box.max[2])
        SetViewCommand(1161);
}

void Ox_View3d::Redraw(int full) {
    if (scene_)
        scene_->Invalidate(full ? 14 : 10);
}

// ---- Auto-rotation -------------------------------------------------------------------------------------

void Ox_View3d::StartAutoRotate() {
    StopAnimation();
    TAnimationThread* thread = OxAnimationThread();
    if (!thread)
        return;
    // The window is stored before the view joins the thread, so the first step request already
    // finds where to post.
    animationWindow_.store(hwnd_);
    autoRotate_ = 13;
    thread->AddView(this);
}

void Ox_View3d::StopAnimation() {
    if (!autoRotate_)
        return;
    autoRotate_ = 0;
    animationWindow_.store(nullptr);
    if (TAnimationThread* thread = OxAnimationThread())
        thread->RemoveView(this);
}

void Ox_View3d::RequestAnimationStep() {
    // Called from the animation thread. stepPending_ lets only one step message wait at a time,
    // and a failed post clears it so a later call can post again.
    HWND window = animationWindow_.load();
    if (!window || stepPending_.exchange(true))
        return;
    if (!PostMessageW(window, kOxViewAnimationStep, 0, 0))
        stepPending_.store(false);
}

int Ox_View3d::AnimationStep() {
    // A step posted before the spin stopped finds the state cleared.
    if (!scene_ || !autoRotate_)
        return 0;
    OrbitStep();
    return 1;
}

// ---- The pick callback ---------------------------------------------------------------------------------

int Ox_View3d::SetPickCallback(OxViewPickFn callback, void* user) {
    // One callback at a time: a second one is refused with 0 until the first is cleared, and a
    // null callback or null user is refused as well.
    if (pickCallback_ || !callback || !user)
        return 0;
    pickCallback_ = callback;
    pickUser_ = user;
    SetCursorResource(OxResourceModule(), MAKEINTRESOURCE(121));
    return 1;
}

void Ox_View3d::ClearPickCallback() {
    if (!pickCallback_)
        return;
    OxViewPickFn callback = pickCallback_;
    void* user = pickUser_;
    // The fields are cleared before the callback is told, so it hears of its removal once even if
    // it leads back here.
    pickCallback_ = nullptr;
    pickUser_ = nullptr;
    callback(this, kOxPickEventRemoved, nullptr, user);
    if (hwnd_)
        SetCursorResource(nullptr, IDC_ARROW);
}

// ---- Scene and driver ----------------------------------------------------------------------------------

void Ox_View3d::SetScene(ox_SCENE* scene) {
    ClearPickCallback();
    StopAnimation();
    // A new scene starts with view command 1165 and no picks; the new-camera branch below tests
    // 1165 before zooming to the extents.
    viewCommand_ = 1165;
    pickedNode_ = nullptr;
    pickedMaterial_ = nullptr;
    if (scene_) {
        // The driver stays with the view: the old scene lets go of it before it is destroyed.
        if (driver_ && scene_->GetDriver() == driver_) {
            driver_->Notify(kOxNotifyScenePictures, scene_);
            scene_->SetDriver(nullptr);
            driver_->header.scene = nullptr;
        }
        scene_->Release();
    }
    scene_ = scene;
    if (scene_) {
        // A scene loaded elsewhere may hold a driver of its own: the view's driver replaces it.
        if (ox_DRIVER* own = scene_->GetDriver(); own && own != driver_) {
            OxReleaseDriver(own);
            scene_->SetDriver(nullptr);
        }
        for (int i = 0; i < 3; ++i)
            viewAngles_[i] = scene_->ViewAngles()[i];
        scene_->SetViewportSize(width_, height_, 1);
        const int visible = scene_->CountVisibleMeshes();
        // A scene without an active camera gets one new camera as both active and default; a scene
        // with an active camera but no default gets a default that stays inactive.
        if (!scene_->GetActiveCamera()) {
            if (ox_CAMERA* camera = scene_->NewCamera(visible == 0 ? 1 : 0)) {
                camera->MakeActive();
                scene_->SetDefaultCamera(camera);
                camera->SetFlags(camera->Flags() | kOxNodeNoSceneCommands);
                TopViewIfFlat();
                if (visible > 0 && viewCommand_ == 1165) {
                    const ox_ZOOMREQUEST request = {0x29, nullptr, 1.0f};
                    scene_->ZoomExtents(&request);
                    scene_->ZoomExtents(nullptr);
                }
            }
        } else if (!scene_->DefaultCamera()) {
            if (ox_CAMERA* camera = scene_->NewCamera(0)) {
                camera->SetFlags(camera->Flags() | kOxNodeNoSceneCommands);
                scene_->SetDefaultCamera(camera);
            }
        }
        // The first scene chooses the driver: the Render API setting, or, when it is empty, the
        // NVIDIA OpenGL viewport on NVIDIA hardware, with an empty name for any other vendor. The
        // vendor answer stays in g_videoVendor.
        if (!driver_) {
            char name[64] = {};
            SettingsReadString("Render", "API", name, sizeof name);
            if (!name[0]) {
                g_videoVendor = OxDetectVideoVendor();
                if (g_videoVendor == kOxVendorNVidia)
                    OxCopyBounded(name, sizeof name, "viewport_NVIDIAOPENGL");
            }
            OxSelectDriverWait(&driver_, name);
            if (driver_)
                driver_->MoveTo(0, 0);
        }
    }
    if (driver_) {
        AttachDriver();
        if (driver_->Query(kOxQueryFailed)) {
            // SwitchDriver does the remaining setup, so this path returns early.
            SwitchDriver(kBuiltInDriverItem, 3);
            return;
        }
        if (scene_)
            scene_->SyncDriverCaps();
        UpdateDriverKind();
    }
    if (scene_) {
        scene_->ReloadTextures(0);
        Invalidate();
    }
}

void Ox_View3d::AttachDriver() {
    driver_->Attach(hwnd_, scene_);
    // Drivers of plug-ins record the scene only in themselves: the scene learns its driver here.
    if (scene_ && scene_->GetDriver() != driver_)
        scene_->SetDriver(driver_);
}

void Ox_View3d::SwitchDriver(int id, int flags) {
    // Runs at most twice: when the driver chosen after a window swap reports failure, the second
    // pass retries with the built-in driver and flags 3.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (flags & 2)
            OxLogMessageA(kOxMessageNormal, kDriverFailed);
        std::string name;
        // Ids outside the renderer range leave the name empty, which is stored as
        // kOxBuiltInDriverName.
        if (id >= kFirstRendererItem && id <= kLastRendererItem) {
            const std::vector<const char*> renderers = OxExtensionNames(16);
            const size_t position = static_cast<size_t>(id - kFirstRendererItem);
            if (position < renderers.size())
                name = renderers[position];
        }
        if (driver_) {
            ReleaseDriver();
            // The new driver gets a window of its own: a fresh one takes this object, the old one
            // is destroyed with the placeholder object the fresh window was made with.
            HWND old = hwnd_;
            RECT frame{};
            GetWindowRect(old, &frame);
            HWND parent = GetParent(old);
            POINT origin{frame.left, frame.top};
            if (parent)
                ScreenToClient(parent, &origin);
            // A view without a parent window (a tool's own) keeps its window's style.
            const DWORD style = parent ? kChildStyle : static_cast<DWORD>(GetWindowLongW(old, GWL_STYLE));
            HWND fresh = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kView3d), u"", style, origin.x,
                                         origin.y, frame.right - frame.left, frame.bottom - frame.top, parent, nullptr,
                                         OxEngineModule(), nullptr);
            // BindTo exchanges the objects: this view takes the fresh window and the placeholder
            // takes the old one, so DestroyWindow frees only the placeholder. If no fresh window
            // is made, the driver is selected for the old window.
            if (Ox_View3d* placeholder = fresh ? FromWindow(fresh) : nullptr) {
                OxAnimationLock(1);
                BindTo(fresh);
                placeholder->BindTo(old);
                if (autoRotate_)
                    animationWindow_.store(fresh);
                OxAnimationLock(0);
                ::DestroyWindow(old);
                if (scene_) {
                    width_ = height_ = 0;
                    if (owner_)
                        owner_->LayoutChildren();
                    else
                        ResizeToClient();
                    ShowWindow(fresh, SW_SHOWNA);
                }
            }
            OxSelectDriverWait(&driver_, name.c_str());
            CheckDriverData();
            if (driver_)
                AttachDriver();
            if (driver_ && driver_->Query(kOxQueryFailed) && attempt == 0) {
                id = kBuiltInDriverItem;
                flags = 3;
                continue;
            }
        } else {
            OxSelectDriverWait(&driver_, name.c_str());
            if (driver_)
                AttachDriver();
        }
        if (scene_) {
            scene_->SyncDriverCaps();
            scene_->SetViewportSize(width_, height_, 1);
            Redraw(1);
            scene_->ReleaseDriverData(1);
            scene_->Invalidate(14);
        }
        // Flag 1 stores the choice as the Render API setting.
        if (flags & 1)
            SettingsWriteString("Render", "API", name.empty() ? kOxBuiltInDriverName : name.c_str());
        UpdateDriverKind();
        return;
    }
}

void Ox_View3d::ReleaseDriver() {
    if (!driver_)
        return;
    // The scene lets go of the driver before it is released, so it never keeps a pointer to a
    // freed driver.
    if (scene_ && scene_->GetDriver() == driver_)
        scene_->SetDriver(nullptr);
    driver_->header.scene = nullptr;
    OxReleaseDriver(driver_);
    driver_ = nullptr;
}

int Ox_View3d::GetDriverMenuId(const char* name) {
    if (!name)
        name = driver_ ? driver_->GetName() : "";
    const std::vector<const char*> renderers = OxExtensionNames(16);
    // Only the first 20 names have a menu id; a name with no match, and an empty name when there
    // is no driver, give the built-in driver's item.
    for (size_t i = 0; i < renderers.size() && i <= static_cast<size_t>(kLastRendererItem - kFirstRendererItem); ++i)
        if (SameNameNoCase(renderers[i], name))
            return kFirstRendererItem + static_cast<int>(i);
    return kBuiltInDriverItem;
}

void Ox_View3d::UpdateDriverKind() {
    if (!driver_)
        return;
    // A driver that answers the kind-16 query counts as kind 16 whatever its plain kind.
    const int kind = driver_->Query(kOxQueryKind16) ? 16 : driver_->Query(kOxQueryKind);
    if (kind != driverKind_)
        driverKind_ = kind;
}

void Ox_View3d::CheckDriverData() {
    if (!scene_)
        return;
    // Logs the materials and pictures that still hold driver data after the driver change.
    ox_PTRLIST* materials = scene_->Materials();
    for (int i = 0; materials && i < materials->Count(); ++i)
        if (static_cast<MATERIAL3D*>(materials->Get(i))->driverData)
            OxLogMessageA(kOxMessageNormal, "MATERIAL3D::driverdata non NULL");
    ox_PTRLIST* pictures = scene_->Pictures();
    for (int i = 0; pictures && i < pictures->Count(); ++i)
        if (static_cast<TPicture*>(pictures->Get(i))->DriverData())
            OxLogMessageA(kOxMessageNormal, "TPicture::driverdata non NULL");
}

// ---- Installation --------------------------------------------------------------------------------------

void OxInstallViewHooks() {
    // Each window of the 3D view class gets a new Ox_View3d as its object.
    OxSetWindowFactory(OxWindowClass::kView3d,
                       [](HWND window, const CREATESTRUCTW*) -> Ox_Window* { return new Ox_View3d(window); });
    // The callback arrives as an integer and is cast back; a window without a 3D view answers 0.
    OxSetPickHandlerHook([](HWND window, ox_SCENE*, intptr_t callback, void* user) {
        Ox_View3d* view = Ox_View3d::FromWindow(window);
        return view ? view->SetPickCallback(reinterpret_cast<OxViewPickFn>(callback), user) : 0;
    });
    OxInstallAnimationThreadHooks();
}
