// The animation play bar (a toolbar of play, step, stop and option buttons beside a time slider)
// and its slider, the float-valued track bar with step arrows on its thumb.
#pragma once

#include <atomic>
#include <cstdint>

#include "ox_animation_link.h"
#include "ox_playsetup.h"
#include "ox_window.h"

class Ox_Toolbar;
struct OxToolButton;

/// Notification codes of the track bar (low word of WM_HSCROLL's wParam).
enum : int {
    kOxTrackStepBack = 0,
    kOxTrackStepForward = 1,
    kOxTrackClick = 4,
    kOxTrackDrag = 5,
    kOxTrackToStart = 6,
    kOxTrackToEnd = 7,
};

class KB_TrackBar3d : public Ox_Window {
public:
    explicit KB_TrackBar3d(HWND window) : Ox_Window(window) {}

    void OnLButtonDown(WPARAM keys, int x, int y) override;
    void OnLButtonUp(WPARAM keys, int x, int y) override;
    void OnMouseMove(WPARAM keys, int x, int y) override;
    void OnSize(int type, int width, int height) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

    /// Repaints when the range changed.
    void SetRange(float minimum, float maximum);
    /// Snapped to frames unless smooth, clamped; repaints when it changed.
    void SetValue(float value);
    [[nodiscard]] float GetValue() const { return value_; }
    [[nodiscard]] float Minimum() const { return minimum_; }
    [[nodiscard]] float Maximum() const { return maximum_; }
    void SetFramesPerSecond(float fps) { fps_ = fps; }
    void SetDisplay(int mode, int smooth);
    /// 0 track or outside, 1 thumb, 2 and 3 the thumb's arrows, 4 and 5 the end buttons.
    [[nodiscard]] int HitTest(int x, int y) const;
    [[nodiscard]] int ThumbLeft() const;

    static constexpr int kThumbWidth = 120;
    static constexpr int kArrowWidth = 14;

private:
    [[nodiscard]] float Snap(float value) const;
    [[nodiscard]] float Clamp(float value) const;
    void Notify(int code);
    void Repaint(bool now);
    void Paint(HDC dc);

    float minimum_ = 0, maximum_ = 100.0f, value_ = 0;
    int width_ = 0, height_ = 0;
    float fps_ = 1.0f;
    int pressed_ = -1, hot_ = -1, dragOffset_ = 0;
    int displayMode_ = 0, smooth_ = 0;
};

/// The play bar. The animation thread ticks it while it plays; the tick only measures the time that
/// passed and posts the step to the bar's window, whose thread moves the scene time.
class VIEW_ANIMATE_WND : public Ox_Window, public OxAnimatedBar {
public:
    explicit VIEW_ANIMATE_WND(HWND window) : Ox_Window(window) {}
    ~VIEW_ANIMATE_WND() override;

    void OnSize(int type, int width, int height) override;
    /// With the lock button and the lock on, 200 (disabled) for every command but 208; else 0.
    int QueryCommand(int id) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnCommand(int id, LPARAM control, int code) override;

    /// Takes the parts, adds the buttons to an empty toolbar, reads the settings, shows the current
    /// item and calls UpdateRange(0). 0 for a record of the wrong size or without a controller.
    int Setup(const ox_PLAYBARSETUP& setup);
    /// On the animation thread under the animation lock: 1 when a step was posted.
    int Tick();
    void AnimationTick() override { Tick(); }
    Ox_Window* AnimationView() override { return view_; }
    /// Moves the time (nothing while locked) through the track bar, the controller and the plug-ins.
    void SetTime(float time);
    void UpdateRange(float time);
    void StepForward(float step);
    void StepBackward(float step);
    /// Reads "Animate" and "Animation" settings into the bar and its track bar.
    void ReadSettings();

    [[nodiscard]] bool Playing() const { return playing_.load(); }
    [[nodiscard]] int AnimationType() const { return type_; }
    [[nodiscard]] int LastState() const { return lastState_; }
    [[nodiscard]] Ox_Toolbar* Toolbar() const { return toolbar_; }
    [[nodiscard]] KB_TrackBar3d* TrackBar() const { return track_; }
    /// The bar's play direction as its buttons show it: 1 forward, -1 backward, 0 neither.
    [[nodiscard]] int Direction() const;

    /// The message that carries the ticks' steps to the bar's window.
    static constexpr UINT kStepMessage = WM_APP + 0x3D2;

private:
    float Ask(int operation, intptr_t a = 0);
    intptr_t AskResult(int operation, intptr_t a = 0, intptr_t b = 0);
    [[nodiscard]] float StartTime() const;
    void StartPlaying(bool forward);
    void StopPlaying();
    void SetChecked(int command, bool on);
    void UpdateLockButton();
    void UpdateTitle();
    void Layout();
    void Paint(HDC dc);
    HMENU MenuFor(int command);
    void ApplyPendingStep();

    uint32_t options_ = 0;
    int skipFrames_ = 0;
    int type_ = 1;
    DWORD lastTick_ = 0;
    HWND trackWindow_ = nullptr;
    KB_TrackBar3d* track_ = nullptr;
    std::atomic<bool> playing_{false};
    int width_ = 0, height_ = 0;
    float speed_ = 1.0f;
    Ox_Toolbar* toolbar_ = nullptr;
    HWND toolbarWindow_ = nullptr;
    ox_SCENE* scene_ = nullptr;
    OxPlayControllerFn controller_ = nullptr;
    void* owner_ = nullptr;
    int lastState_ = 1;
    Ox_Window* view_ = nullptr;
    HWND top_ = nullptr;
    // Under the animation lock: the time the ticks measured and not yet applied, and whether a
    // step message is on its way.
    float pendingStep_ = 0;
    bool stepPosted_ = false;
};

/// The play bar registered with a top window; null when it has none.
[[nodiscard]] VIEW_ANIMATE_WND* OxTopPlayBar(HWND top);

/// The class factories.
Ox_Window* OxMakePlayBar(HWND window, const CREATESTRUCTW* create);
Ox_Window* OxMakeTrackBar(HWND window, const CREATESTRUCTW* create);
