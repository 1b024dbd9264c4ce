// The 3D view: the window that shows one scene through its render driver, turns mouse drags, keys
// and the wheel into camera moves, selects what is clicked, switches render drivers and keeps the
// camera spinning after a flick.
#pragma once

#include <atomic>
#include <cstdint>

#include "ox_object.h"
#include "ox_window.h"

class ox_SCENE;
class ox_DRIVER;
class ox_NODE;
class MATERIAL3D;
class TPicture;

/// What a pick callback gets for a hit: the pick record and the scene of the node hit.
struct ox_PICKHIT {
    ox_PICK pick;
    int32_t extra;
    ox_SCENE* scene;
};

/// A one-shot pick handler: (hit, 2, hit, user) for a node hit under the left button answers bits
/// (kOxPickRemove, kOxPickGoOn); (view, 1, null, user) when it is removed.
using OxViewPickFn = int (*)(void* record, int event, void* hit, void* user);
enum : int { kOxPickRemove = 0x1, kOxPickGoOn = 0x2 };
enum : int { kOxPickEventRemoved = 1, kOxPickEventHit = 2 };

/// What the view asks of the top window that owns it.
class OxViewOwner {
public:
    /// Selects the node (keeping the others when keep), without the owner's own notification.
    virtual void SelectNode(ox_NODE* node, int keep) = 0;
    /// Lays the children out again (after the view changed its window).
    virtual void LayoutChildren() = 0;
    /// The owner's play bar window; null when it has none (the view then asks the play bars
    /// registered with its parent window).
    virtual HWND PlayBarWindow() { return nullptr; }
    /// Shows (visible 1) or hides the node and its subtree; 0 lets the view do it itself.
    virtual int ShowNodeTree(ox_NODE* /*node*/, int /*visible*/) { return 0; }
    /// The owner's own command handler (1136, 1137); 0 when the owner does not take the command.
    virtual int TopCommand(int /*id*/) { return 0; }
    /// One zoom step (+1 or -1) of the picture the owner shows; 0 when it shows none.
    virtual int ZoomPicture(int /*step*/) { return 0; }

protected:
    ~OxViewOwner() = default;
};

/// A note or measurement sprite the view's commands make.
struct OxMarkupRequest {
    int kind;                  // 1 note, 2 point coordinates, 3 distance between points[0] and [1]
    const char16_t* text;
    ox_VECTOR points[2];       // the picked point(s)
    ox_VECTOR offset;          // where the label sits, relative to the first point
    float width, height;       // 0.25 by 0.5
};
/// Makes the sprite of a request; the default makes a "Markup" sprite of the request's kind, text,
/// points, offset and size, its own label material two-sided. A test or a tool may install its own; returns the previous
/// function.
using OxMarkupFn = ox_NODE* (*)(ox_SCENE* scene, const OxMarkupRequest& request);
OxMarkupFn OxSetMarkupHook(OxMarkupFn fn);
/// The scene's property sheet (command 1533); nothing until its part installs it.
using OxScenePropertiesFn = void (*)(HWND parent, ox_SCENE* scene);
OxScenePropertiesFn OxSetScenePropertiesHook(OxScenePropertiesFn fn);

/// Command 1643: every top-level node of the scene that is neither selected nor kept from
/// scene-wide commands joins the selection, the others staying selected (one pass over the scene).
void OxSelectTopLevelNodes(ox_SCENE* scene);
/// The pick callback of the distance measurement (command 1665): the second hit makes a "Markup"
/// sprite of kind 3 between the two hits; event 1 frees the record.
int OxMeasureDistanceCallback(void* record, int event, void* hit, void* user);

/// The message the animation thread posts to a spinning view's window: one step on the window's
/// own thread.
constexpr UINT kOxViewAnimationStep = WM_APP + 0x3D1;

class Ox_View3d : public Ox_Window {
public:
    explicit Ox_View3d(HWND window);
    ~Ox_View3d() override;

    void OnLButtonDblClk(WPARAM keys, int x, int y) override;
    void OnLButtonDown(WPARAM keys, int x, int y) override;
    void OnLButtonUp(WPARAM keys, int x, int y) override;
    void OnRButtonDown(WPARAM keys, int x, int y) override;
    void OnRButtonUp(WPARAM keys, int x, int y) override;
    void OnMButtonDown(WPARAM keys, int x, int y) override;
    void OnMButtonUp(WPARAM keys, int x, int y) override;
    void OnMouseMove(WPARAM keys, int x, int y) override;
    void OnSize(int type, int width, int height) override;
    /// 200 without a scene; 0 for the view's own commands, 200 for all others.
    int QueryCommand(int id) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnCommand(int id, LPARAM control, int code) override;
    /// The one operation the view adds: the Top view; 1.
    virtual int SelectTopView();

    /// Shows the scene (null: none); the view owns it and destroys the one it showed.
    void SetScene(ox_SCENE* scene);
    /// Replaces the driver by the one of a menu id (1620 + position in the renderer list, else
    /// the built-in one) in a new window. Flags: 1 store the choice, 2 report a failed driver.
    void SwitchDriver(int id, int flags);
    void ReleaseDriver();
    /// 1620 + the position of the name (null: the current driver's) in the renderer list; 1100
    /// when it is not there.
    int GetDriverMenuId(const char* name);
    void UpdateDriverKind();
    /// Logs what still holds driver data after a driver change.
    void CheckDriverData();
    void Redraw(int full);
    /// Picks a preset view 1159..1165 and answers the id; any other id changes nothing.
    int SetViewCommand(int id);
    void TopViewIfFlat();
    /// 0 when one is installed or either argument is null; else installs it (cursor 121) and 1.
    int SetPickCallback(OxViewPickFn callback, void* user);
    void ClearPickCallback();
    /// Builds, shows and tracks the context menu at a client point.
    virtual void ShowContextMenu(int x, int y);
    /// Carries a command out: 0 without a scene; a question's answer where one is asked; else 1.
    int ExecuteCommand(int id);
    /// The measurement sprite between two points (the second hit of command 1665).
    void AddMeasurement(const ox_VECTOR* points);
    void SaveReferenceCamera();
    void OrbitStep();
    void StartAutoRotate();
    void StopAnimation();
    /// One step of the spin: 1 when the camera moved.
    int AnimationStep();
    /// Selects the picked node (keeping the others when add).
    void SelectPicked(int add);

    /// 1 while the window procedure runs (read by the animation thread).
    [[nodiscard]] int Busy() const { return busy_.load(); }
    /// Called by the animation thread: posts one step to the window unless one is on its way.
    void RequestAnimationStep();

    [[nodiscard]] ox_SCENE* Scene() const { return scene_; }
    [[nodiscard]] ox_DRIVER* Driver() const { return driver_; }
    [[nodiscard]] int ViewCommand() const { return viewCommand_; }
    [[nodiscard]] int DriverKind() const { return driverKind_; }
    [[nodiscard]] int AutoRotation() const { return autoRotate_; }
    [[nodiscard]] ox_NODE* PickedNode() const { return pickedNode_; }
    [[nodiscard]] const ox_PICK& RightPick() const { return rightPick_; }
    [[nodiscard]] OxViewPickFn PickCallback() const { return pickCallback_; }
    void SetOwner(OxViewOwner* owner) { owner_ = owner; }

    /// The view of an engine window, null for any other window.
    [[nodiscard]] static Ox_View3d* FromWindow(HWND window);

private:
    [[nodiscard]] class VIEW_ANIMATE_WND* PlayBar() const;
    void AddMarkup(int kind, const char16_t* text, const ox_VECTOR* points, int count);
    void ShowTree(ox_NODE* node, int visible);
    void SelectTopLevelNodes();
    void Paint();
    void OnKeyDown(WPARAM key);
    void OnWheel(int delta);
    void ToggleMesh(int index);
    void Zoom(float factor);
    void PickAt(ox_PICK* pick, int x, int y);
    void CaptureDrag(int x, int y);
    void AttachDriver();
    // Hands the picture (or none) to the view's driver, through the scene when the scene draws
    // with it, so that the scene can tell plug-ins what is shown.
    void ShowBackground(TPicture* picture);

    float viewAngles_[3] = {};
    ox_VECTOR pressPick_ = {};
    ox_VECTOR currentPick_ = {};
    int32_t viewCommand_ = 1165;
    int32_t coordinateSystem_ = 1;
    int32_t autoRotate_ = 0;
    float velocityX_ = 0, velocityY_ = 0;
    OxViewOwner* owner_ = nullptr;
    int32_t driverKind_ = -1;
    int32_t dragging_ = 0;
    int32_t dragMode_ = 0;
    int32_t editAxes_ = 0;
    uint8_t dragStarted_ = 0;
    int32_t lastX_ = 0, lastY_ = 0, pressX_ = 0, pressY_ = 0;
    ox_SCENE* scene_ = nullptr;
    ox_DRIVER* driver_ = nullptr;
    ox_NODE* pickedNode_ = nullptr;
    MATERIAL3D* pickedMaterial_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    ox_PICK rightPick_ = {};
    OxViewPickFn pickCallback_ = nullptr;
    void* pickUser_ = nullptr;
    std::atomic<int> busy_{0};
    // The window the animation thread posts steps to while the view spins (null otherwise), and
    // whether a step is on its way.
    std::atomic<HWND> animationWindow_{nullptr};
    std::atomic<bool> stepPending_{false};
};

/// Installs the view: the window factory of its class and the scene's interactive pick.
void OxInstallViewHooks();
