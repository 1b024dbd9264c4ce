/*
 * Drives the engine's animation play bar: a drawn time track and a toolbar with play, step, stop,
 * lock and item buttons, all answered through a controller callback. KB_TrackBar3d keeps a float
 * value between a minimum and a maximum and reports each user change to its parent as WM_HSCROLL.
 * VIEW_ANIMATE_WND must get a setup message before anything else; that message links the track,
 * toolbar, scene and controller and registers the bar under its top window. While playing, Tick
 * adds elapsed time to a pending step and posts kStepMessage. ApplyPendingStep then moves the time
 * on the bar's thread through SetTime, which passes the value through the track, the controller
 * and a broadcast.
 */
#include "ox_playbar.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "ox_animation.h"
#include "ox_animlock.h"
#include "ox_controls.h"
#include "ox_dialogs.h"
#include "ox_format.h"
#include "ox_lng.h"
#include "ox_menus.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "ox_timetext.h"
#include "ox_toolbar.h"

namespace {

// Commands of the bar's buttons and menus.
enum : int {
    kPlayForward = 201,
    kNextItem = 204,
    kStepForward = 205,
    kStepBackward = 206,
    kStop = 207,
    kLock = 208,
    kPlayBackward = 209,
    // Menu commands 1280..1282 choose the end-of-range behaviour 0..2 kept in type_.
    kFirstType = 1280,
    kLastType = 1282,
    // Commands 1284..1383 pass a rate of 1..100 to the controller as operation 5.
    kFirstRate = 1284,
    kLastRate = 1383,
    kOptions = 1496,
    // Item menu entries are this base plus the item index.
    kFirstItem = 10000,
};
constexpr UINT kOpenOptions = 1148;  // from the owner: the options dialog as command 1496
constexpr int kItemNameChars = 256;
constexpr int kItemsPerColumn = 30;
constexpr int kTrackHeight = 15;

// Both windows paint everything themselves, between BeginPaint and EndPaint.
template <typename Draw>
LRESULT PaintWindow(HWND window, Draw draw) {
    // Everything is drawn inside BeginPaint/EndPaint, so the update region is validated and
    // WM_PAINT stops repeating.
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    draw(dc);
    EndPaint(window, &ps);
    return 0;
}

// Maps each top window to the play bar registered for it, in a function-local static so it exists
// at first use.
std::map<HWND, VIEW_ANIMATE_WND*>& TopBars() {
    static std::map<HWND, VIEW_ANIMATE_WND*> bars;
    return bars;
}

}  // namespace

// ---- KB_TrackBar3d -------------------------------------------------------------------------------------

Ox_Window* OxMakeTrackBar(HWND window, const CREATESTRUCTW*) { return new KB_TrackBar3d(window); }

void KB_TrackBar3d::SetDisplay(int mode, int smooth) {
    displayMode_ = mode;
    smooth_ = smooth;
    Repaint(false);
}

// Rounds to whole frames when a positive frame rate is known. At 25 fps, 1.03 becomes round(25.75)
// / 25 = 1.04; otherwise the value passes unchanged.
float KB_TrackBar3d::Snap(float value) const {
    if (!(fps_ > 0))
        return value;
    return std::round(value * fps_) / fps_;
}

// The upper bound is at least minimum_, so an inverted range clamps every value to minimum_ rather
// than handing std::clamp bounds in the wrong order.
float KB_TrackBar3d::Clamp(float value) const { return std::clamp(value, minimum_, std::max(minimum_, maximum_)); }

// The thumb travels between the two square end buttons, each height_ wide; an empty range parks it
// against the start button.
int KB_TrackBar3d::ThumbLeft() const {
    if (maximum_ == minimum_)
        return height_;
    const float travel = static_cast<float>(width_ - 2 * height_ - kThumbWidth);
    return height_ + static_cast<int>(travel * (value_ - minimum_) / (maximum_ - minimum_));
}

// Parts: 0 is the track or outside, 1 the thumb body, 2 and 3 its left and right arrows, 4 the
// start button, 5 the end button. The thumb is tested first, so it wins where it overlaps an end
// button.
int KB_TrackBar3d::HitTest(int x, int y) const {
    if (y < 0 || y >= height_)
        return 0;
    const int thumb = ThumbLeft();
    if (x >= thumb && x < thumb + kThumbWidth) {
        if (x < thumb + kArrowWidth)
            return 2;
        if (x >= thumb + kThumbWidth - kArrowWidth)
            return 3;
        return 1;
    }
    if (x < height_)
        return 4;
    if (x > width_ - height_)
        return 5;
    return 0;
}

void KB_TrackBar3d::SetRange(float minimum, float maximum) {
    if (minimum == minimum_ && maximum == maximum_)
        return;
    minimum_ = minimum;
    maximum_ = maximum;
    value_ = Clamp(value_);
    Repaint(false);
}

void KB_TrackBar3d::SetValue(float value) {
    // Only a smooth track keeps fractions of a frame; otherwise the value is snapped before
    // clamping.
    value = Clamp(smooth_ ? value : Snap(value));
    if (value == value_)
        return;
    value_ = value;
    Repaint(false);
}

void KB_TrackBar3d::Notify(int code) {
    // The parent gets only the integer part, cut to 16 bits, in the high word; the play bar reads
    // the full float through GetValue instead.
    const auto whole = static_cast<uint16_t>(static_cast<int>(value_));
    SendMessageW(GetParent(hwnd_), WM_HSCROLL, MAKEWPARAM(code, whole), reinterpret_cast<LPARAM>(hwnd_));
}

void KB_TrackBar3d::Repaint(bool now) {
    if (!hwnd_)
        return;
    // FALSE, because WM_ERASEBKGND is swallowed and Paint covers the whole client area.
    InvalidateRect(hwnd_, nullptr, FALSE);
    if (now)
        UpdateWindow(hwnd_);
}

void KB_TrackBar3d::OnSize(int type, int width, int height) {
    Ox_Window::OnSize(type, width, height);
    width_ = width;
    height_ = height;
    Repaint(false);
}

void KB_TrackBar3d::OnLButtonDown(WPARAM, int x, int y) {
    const int part = HitTest(x, y);
    if (part == 0) {
        // A click on the track jumps there (when the bar has room for a track at all).
        const int end = height_;
        if (width_ <= 3 * end)
            return;
        // Maps x across the span between the end buttons. With minimum 0, maximum 10, width 230
        // and height 15, a click at x=115 gives 0 + 10 * 100 / 200 = 5.
        float value = minimum_ + (maximum_ - minimum_) * static_cast<float>(x - end) / static_cast<float>(width_ - 2 * end);
        value = Clamp(smooth_ ? value : Snap(value));
        if (value != value_) {
            value_ = value;
            Repaint(true);
            // The repaint happens first so the thumb is already drawn at the new place when the
            // parent reacts.
            Notify(kOxTrackClick);
        }
        return;
    }
    // hot_ records whether the cursor is still over the pressed part, and only then does it draw
    // sunken; the capture keeps moves and the release coming here even outside the window.
    pressed_ = hot_ = part;
    if (part == 1)
        dragOffset_ = ThumbLeft() - x;
    SetCapture(hwnd_);
    Repaint(false);
}

void KB_TrackBar3d::OnMouseMove(WPARAM, int x, int y) {
    if (pressed_ < 0)
        return;
    if (pressed_ != 1) {
        // For buttons, a move only toggles the sunken look as the cursor leaves or re-enters the
        // pressed part.
        const int hot = HitTest(x, y) == pressed_ ? pressed_ : -1;
        if (hot != hot_) {
            hot_ = hot;
            Repaint(false);
        }
        return;
    }
    // A bar too narrow for its thumb has no travel: the drag changes nothing.
    const int travel = width_ - 2 * height_ - kThumbWidth;
    if (travel <= 0)
        return;
    // Inverts ThumbLeft: the new thumb left is x + dragOffset_, and its distance from height_
    // scaled over travel gives the value.
    float value = minimum_ + static_cast<float>(dragOffset_ + x - height_) * (maximum_ - minimum_) / static_cast<float>(travel);
    value = Clamp(smooth_ ? value : Snap(value));
    if (value == value_)
        return;
    value_ = value;
    Repaint(true);
    Notify(kOxTrackDrag);
}

void KB_TrackBar3d::OnLButtonUp(WPARAM, int x, int y) {
    if (pressed_ < 0)
        return;
    const int part = pressed_;
    // Buttons act on release, and only when it happens over the part that was pressed, so dragging
    // off a button cancels it.
    const bool same = HitTest(x, y) == part;
    if (same && (part == 2 || part == 3)) {
        // Arrows step one frame, or 1.0 when no frame rate is set, and the result is snapped even
        // on a smooth track.
        const float frame = fps_ > 0 ? 1 / fps_ : 1.0f;
        const float value = Clamp(Snap(part == 2 ? value_ - frame : value_ + frame));
        if (value != value_) {
            const int before = ThumbLeft();
            value_ = value;
            Repaint(true);
            Notify(part == 2 ? kOxTrackStepBack : kOxTrackStepForward);
            // The cursor follows the thumb so that it stays on the arrow.
            POINT cursor{};
            GetCursorPos(&cursor);
            SetCursorPos(cursor.x + ThumbLeft() - before, cursor.y);
        }
    } else if (same && (part == 4 || part == 5)) {
        // End buttons jump to the exact range ends without snapping.
        const float value = part == 4 ? minimum_ : maximum_;
        if (value != value_) {
            value_ = value;
            Repaint(true);
            Notify(part == 4 ? kOxTrackToStart : kOxTrackToEnd);
        }
    }
    // This triggers WM_CAPTURECHANGED, which resets pressed_ and hot_ to -1.
    ReleaseCapture();
}

LRESULT KB_TrackBar3d::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    // Message interface for callers: WM_USER reads the value truncated to an int.
    case WM_USER: return static_cast<LRESULT>(static_cast<int>(value_));
    case WM_USER + 5:
        if (wparam) {
            // WM_USER+5 sets the value from lparam only when wparam is nonzero; it is clamped but
            // neither snapped nor reported to the parent.
            const float value = Clamp(static_cast<float>(static_cast<int>(lparam)));
            if (value != value_) {
                value_ = value;
                Repaint(false);
            }
        }
        return 0;
    case WM_USER + 7:
    case WM_USER + 8:
        (msg == WM_USER + 7 ? minimum_ : maximum_) = static_cast<float>(static_cast<int>(lparam));
        if (wparam)
            Repaint(false);
        return 0;
    case WM_CAPTURECHANGED:
        pressed_ = hot_ = -1;
        Repaint(false);
        return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintWindow(hwnd_, [this](HDC dc) { Paint(dc); });
    default: return Ox_Window::WindowProc(msg, wparam, lparam);
    }
}

void KB_TrackBar3d::Paint(HDC dc) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
    // The track colour is the per-channel mean of the button face and shadow colours.
    const COLORREF track = RGB((GetRValue(face) + GetRValue(shadow)) / 2, (GetGValue(face) + GetGValue(shadow)) / 2,
                               (GetBValue(face) + GetBValue(shadow)) / 2);
    const int end = height_;
    HBRUSH brush = CreateSolidBrush(track);
    RECT r{end, 0, width_ - end, height_};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    HBRUSH text = CreateSolidBrush(GetSysColor(COLOR_BTNTEXT));
    // The end buttons: a bar and a triangle pointing to their side.
    for (int side = 0; side < 2; ++side) {
        const int x = side == 0 ? 0 : width_ - end;
        const bool down = pressed_ == 4 + side && hot_ == pressed_;
        DrawButtonEdge(dc, x, 0, end, height_, kOxEdgeThin | kOxEdgeFill | (down ? kOxEdgeSunken : 0));
        const int mid = height_ / 2, cx = x + end / 2;
        // A two-pixel bar on the outer side plus a four-row triangle narrowing by one pixel per
        // step, mirrored for the end button.
        RECT bar{side == 0 ? cx - 3 : cx + 2, mid - 3, side == 0 ? cx - 2 : cx + 3, mid + 4};
        FillRect(dc, &bar, text);
        for (int k = 0; k < 4; ++k) {
            RECT line{side == 0 ? cx - 1 + k : cx + 1 - k, mid - 3 + k, side == 0 ? cx + k : cx + 2 - k, mid + 4 - k};
            FillRect(dc, &line, text);
        }
    }
    // The thumb with its arrows and the time texts.
    const int thumb = ThumbLeft();
    DrawButtonEdge(dc, thumb, 0, kThumbWidth, height_, kOxEdgeFill);
    DrawEtchedLine(dc, thumb + kArrowWidth, 1, 0, height_ - 2);
    DrawEtchedLine(dc, thumb + kThumbWidth - kArrowWidth - 2, 1, 0, height_ - 2);
    for (int side = 0; side < 2; ++side) {
        if (pressed_ == 2 + side && hot_ == pressed_)
            DrawButtonEdge(dc, side == 0 ? thumb : thumb + kThumbWidth - kArrowWidth, 0, kArrowWidth, height_,
                           kOxEdgeSunken | kOxEdgeThin);
        const int cx = side == 0 ? thumb + kArrowWidth / 2 : thumb + kThumbWidth - kArrowWidth / 2, mid = height_ / 2;
        for (int k = 0; k < 3; ++k) {
            RECT line{side == 0 ? cx - 1 + k : cx + 1 - k, mid - 2 + k, side == 0 ? cx + k : cx + 2 - k, mid + 3 - k};
            FillRect(dc, &line, text);
        }
    }
    DeleteObject(text);
    char16_t value[64], length[64], shown[160];
    FormatTimeTextW(value_, value, 64, displayMode_, fps_);
    FormatTimeTextW(maximum_ - minimum_, length, 64, displayMode_, fps_);
    // The thumb shows the current time and the range length, both formatted in the track's display
    // mode.
    OxFormatW(shown, 160, u"%s / %s", value, length);
    HGDIOBJ oldFont = SelectObject(dc, OxEngineFont(OxFont::kSmallStatus));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT box{thumb + kArrowWidth, 0, thumb + kThumbWidth - kArrowWidth, height_};
    DrawTextW(dc, shown, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
}

// ---- VIEW_ANIMATE_WND ----------------------------------------------------------------------------------

Ox_Window* OxMakePlayBar(HWND window, const CREATESTRUCTW*) { return new VIEW_ANIMATE_WND(window); }

VIEW_ANIMATE_WND* OxTopPlayBar(HWND top) {
    auto it = TopBars().find(top);
    // A null top is never looked up as a key.
    return top && it != TopBars().end() ? it->second : nullptr;
}

VIEW_ANIMATE_WND::~VIEW_ANIMATE_WND() {
    StopPlaying();
    auto it = TopBars().find(top_);
    // Another bar may have taken the same top window since, so the entry is erased only while it
    // still names this bar.
    if (top_ && it != TopBars().end() && it->second == this)
        TopBars().erase(it);
}

int VIEW_ANIMATE_WND::Setup(const ox_PLAYBARSETUP& setup) {
    // The size check rejects a setup struct of another layout; without a controller nothing is
    // changed and 0 is returned.
    if (setup.size != sizeof(ox_PLAYBARSETUP) || !setup.controller)
        return 0;
    // Stopped before the controller and scene are swapped, so no tick can step the old scene.
    StopPlaying();
    toolbarWindow_ = setup.toolbar;
    toolbar_ = Ox_Toolbar::FromHandle(setup.toolbar);
    trackWindow_ = setup.trackBar;
    track_ = dynamic_cast<KB_TrackBar3d*>(Ox_Window::FromHandle(setup.trackBar));
    scene_ = setup.scene;
    controller_ = setup.controller;
    owner_ = setup.owner;
    view_ = Ox_Window::FromHandle(setup.view);
    options_ = setup.options;
    // Drops the old registration only if it still points here, then registers under the new top
    // window.
    if (top_ && OxTopPlayBar(top_) == this)
        TopBars().erase(top_);
    top_ = setup.top;
    if (top_)
        TopBars()[top_] = this;
    if (toolbar_) {
        toolbar_->SetOwner(this);
        // Buttons are added only to an empty toolbar, so a repeated setup does not duplicate them.
        if (toolbar_->ButtonCount() == 0) {
            toolbar_->AddButton(2, kPlayBackward, 0, nullptr, u"Play backward");
            toolbar_->AddButton(3, kStepBackward, 0, nullptr, u"Step backward");
            toolbar_->AddButton(7, kStop, 0, nullptr, u"Stop");
            toolbar_->AddButton(4, kStepForward, 0, nullptr, u"Step forward");
            toolbar_->AddButton(1, kPlayForward, kOxButtonDropDown | kOxButtonMenu, nullptr, u"Play");
            if (options_ & kOxPlayBarLockButton)
                toolbar_->AddButton(6, kLock, 0, nullptr, u"Lock");
            toolbar_->AddButton(0, kNextItem, kOxButtonLabel | kOxButtonMenu | kOxButtonDropDown, u"", u"Next item");
        }
    }
    ReadSettings();
    UpdateTitle();
    UpdateRange(0);
    return 1;
}

void VIEW_ANIMATE_WND::ReadSettings() {
    // Speed and skip-frame values are read by Tick, so they change only under the animation lock.
    OxAnimationLock(1);
    skipFrames_ = SettingsReadInt("Animate", "SkipFrames", 0);
    speed_ = SettingsReadFloat("Animate", "PlaySpeed", 1.0f);
    OxAnimationLock(0);
    // Type is clamped to the three behaviours StepForward and StepBackward handle.
    type_ = std::clamp(SettingsReadInt("Animation", "Type", 1), 0, 2);
    if (track_)
        track_->SetDisplay(SettingsReadInt("Animate", "DisplayTime", 0), SettingsReadInt("Animate", "SmoothTrack", 1));
}

// Float answers come back through the out parameter and are 0 without a controller; AskResult
// returns the callback's own result instead. Operations 3 and 4 are read as the current time and
// the length.
float VIEW_ANIMATE_WND::Ask(int operation, intptr_t a) {
    float out = 0;
    if (controller_)
        controller_(owner_, scene_, operation, a, 0, &out);
    return out;
}

intptr_t VIEW_ANIMATE_WND::AskResult(int operation, intptr_t a, intptr_t b) {
    float out = 0;
    return controller_ ? controller_(owner_, scene_, operation, a, b, &out) : 0;
}

float VIEW_ANIMATE_WND::StartTime() const { return scene_ ? scene_->GetHostValue20() : 0; }

int VIEW_ANIMATE_WND::Direction() const {
    if (!toolbar_)
        return 0;
    // The checked play button is the only record of the direction; 0 means neither is checked or
    // there is no toolbar.
    for (int command : {kPlayForward, kPlayBackward})
        if (const OxToolButton* b = toolbar_->FindButton(command); b && (b->state & kOxButtonChecked))
            return command == kPlayForward ? 1 : -1;
    return 0;
}

void VIEW_ANIMATE_WND::SetChecked(int command, bool on) {
    if (toolbar_)
        toolbar_->SetChecked(command, on);
}

void VIEW_ANIMATE_WND::StartPlaying(bool forward) {
    OxAnimationLock(1);
    // State shared with Tick is reset under the lock before the bar is handed to OxAddPlayBar.
    playing_.store(true);
    lastTick_ = GetTickCount();
    pendingStep_ = 0;
    OxAnimationLock(0);
    SetChecked(forward ? kPlayForward : kPlayBackward, true);
    SetChecked(forward ? kPlayBackward : kPlayForward, false);
    OxAddPlayBar(this);
}

void VIEW_ANIMATE_WND::StopPlaying() {
    // exchange makes stopping idempotent: OxRemovePlayBar runs only for the call that actually
    // cleared the flag.
    if (!playing_.exchange(false))
        return;
    OxRemovePlayBar(this);
}

int VIEW_ANIMATE_WND::Tick() {
    if (!playing_.load())
        return 0;
    const DWORD now = GetTickCount();
    const DWORD elapsed = now - lastTick_;
    lastTick_ = now;
    // Normal gaps advance by real time times speed, e.g. 40 ms at speed 1 gives 0.04. Gaps of 400
    // ms or more, or of 2000 ms or more when skipFrames_ is 0, advance a fixed 0.1 instead.
    const float step = elapsed < 400 || (skipFrames_ == 0 && elapsed < 2000)
                           ? static_cast<float>(elapsed) * speed_ * 0.001f
                           : 0.1f;
    if (step == 0)
        return 0;
    // The scene time, the controller and the plug-ins belong to the bar's thread: hand the step over.
    pendingStep_ += step;
    // Only one step message is queued at a time; further ticks just add to pendingStep_. A failed
    // post clears the flag so the next tick retries.
    if (!stepPosted_ && hwnd_) {
        stepPosted_ = true;
        if (!PostMessageW(hwnd_, kStepMessage, 0, 0))
            stepPosted_ = false;
    }
    return 1;
}

void VIEW_ANIMATE_WND::ApplyPendingStep() {
    OxAnimationLock(1);
    // Taking and zeroing the sum under the lock, together with clearing stepPosted_, lets Tick
    // queue the next message.
    const float step = pendingStep_;
    pendingStep_ = 0;
    stepPosted_ = false;
    OxAnimationLock(0);
    if (!playing_.load() || step == 0)
        return;
    // Any direction other than forward, including none checked, steps backward.
    if (Direction() > 0)
        StepForward(step);
    else
        StepBackward(step);
}

void VIEW_ANIMATE_WND::StepForward(float step) {
    const float start = StartTime(), end = start + Ask(4);
    const float t = Ask(3) + step;
    // Within range the time is simply set. Past the end while playing, type 0 stops and relies on
    // the track clamping, type 1 wraps to the start, and type 2 sets the end and reverses. With
    // start 0, length 10, time 9.95 and step 0.1, t = 10.05 takes that path.
    if (t <= end) {
        SetTime(t);
    } else if (playing_.load()) {
        switch (type_) {
        case 0:
            OnCommand(kStop, 0, 0);
            SetTime(t);
            break;
        case 1: SetTime(start); break;
        default:
            SetTime(end);
            OnCommand(kPlayBackward, 0, 0);
            break;
        }
    } else {
        // Stepping by hand, not playing, stops at the end.
        SetTime(end);
    }
}

void VIEW_ANIMATE_WND::StepBackward(float step) {
    const float start = StartTime(), end = start + Ask(4);
    const float t = Ask(3) - step;
    // Mirror of StepForward: type 1 wraps to the end, and type 2 turns forward from the start.
    if (t >= start) {
        SetTime(t);
    } else if (playing_.load()) {
        switch (type_) {
        case 0:
            OnCommand(kStop, 0, 0);
            SetTime(t);
            break;
        case 1: SetTime(end); break;
        default:
            OnCommand(kPlayForward, 0, 0);
            SetTime(start);
            break;
        }
    } else {
        SetTime(start);
    }
}

void VIEW_ANIMATE_WND::SetTime(float time) {
    // Operation 14 nonzero is treated as locked, and then time is never changed.
    if (!controller_ || AskResult(14))
        return;
    if (track_) {
        // The track clamps and, unless smooth, snaps first, so the scene gets the same time the
        // bar shows.
        track_->SetValue(time);
        time = track_->GetValue();
    }
    // The controller's set-time call (operation 2) and the broadcast of command 262 are bracketed
    // by BeginUpdate/EndUpdate on the scene.
    if (scene_)
        scene_->BeginUpdate();
    controller_(owner_, scene_, 2, 0, 0, &time);
    OxBroadcastCommand(262, reinterpret_cast<intptr_t>(scene_), reinterpret_cast<intptr_t>(&time));
    if (scene_)
        scene_->EndUpdate();
    UpdateLockButton();
}

void VIEW_ANIMATE_WND::UpdateRange(float time) {
    const float fps = scene_ ? scene_->GetFramesPerSecond() : -1;
    const float start = StartTime(), length = Ask(4);
    if (track_) {
        // A frame rate is passed on only when positive, so the track keeps its previous rate
        // otherwise.
        if (fps > 0)
            track_->SetFramesPerSecond(fps);
        track_->SetRange(start, start + length);
        // The track is disabled when the range has no length.
        EnableWindow(trackWindow_, length > 0);
    }
    SetTime(time);
}

void VIEW_ANIMATE_WND::UpdateLockButton() {
    if (!(options_ & kOxPlayBarLockButton) || !controller_)
        return;
    const bool locked = AskResult(14) != 0;
    if (OxToolButton* button = toolbar_ ? toolbar_->FindButton(kLock) : nullptr) {
        // Images 5 and 6 show the locked and unlocked state; style, label and tooltip are kept.
        toolbar_->SetButton(locked ? 5 : 6, kLock, button->style, button->label.c_str(), button->tooltip.c_str());
        toolbar_->SetChecked(kLock, locked);
    }
    // A locked bar disables its track.
    if (trackWindow_)
        EnableWindow(trackWindow_, !locked);
    if (toolbarWindow_)
        InvalidateRect(toolbarWindow_, nullptr, FALSE);
}

void VIEW_ANIMATE_WND::UpdateTitle() {
    if (!toolbar_ || !controller_)
        return;
    OxToolButton* title = toolbar_->FindButton(kNextItem);
    if (!title)
        return;
    char16_t name[kItemNameChars] = {};
    // Operation 8 fills the name of the item whose index operation 10 returns.
    AskResult(8, AskResult(10), reinterpret_cast<intptr_t>(name));
    // Terminated at the last unit in case the controller fills the whole buffer.
    name[kItemNameChars - 1] = 0;
    toolbar_->SetButton(title->image, kNextItem, title->style, name, title->tooltip.c_str());
    toolbar_->Relayout();
    InvalidateRect(toolbarWindow_, nullptr, FALSE);
    // The label width changes the toolbar's size, so the bar is resized and the range re-read for
    // the new item.
    ResizeToClient();
    UpdateRange(0);
}

int VIEW_ANIMATE_WND::QueryCommand(int id) {
    // While locked, every command but the lock itself answers 200; otherwise 0.
    if ((options_ & kOxPlayBarLockButton) && id != kLock && controller_ && AskResult(14))
        return 200;
    return 0;
}

void VIEW_ANIMATE_WND::OnCommand(int id, LPARAM, int) {
    if (!controller_)
        return;
    switch (id) {
    case kPlayForward:
    case kPlayBackward: {
        const bool forward = id == kPlayForward;
        // Playing the other way only swaps the check marks, since Direction reads them on the next
        // step; playing the same way changes nothing.
        if (playing_.load() && Direction() == (forward ? -1 : 1)) {
            SetChecked(forward ? kPlayBackward : kPlayForward, false);
            SetChecked(id, true);
        } else if (!playing_.load()) {
            const float start = StartTime(), end = start + Ask(4), now = Ask(3);
            // Starting at or past the end (or, backward, at or before the start) first jumps to
            // the opposite end so play has room.
            if (forward && now >= end)
                SetTime(start);
            if (!forward && now <= start)
                SetTime(end);
            StartPlaying(forward);
        }
        // lastState_ records 0 forward, 1 stopped and 2 backward.
        lastState_ = forward ? 0 : 2;
        return;
    }
    // Step buttons move 1.0 time unit; not playing, they stop at the range ends.
    case kStepForward: StepForward(1.0f); return;
    case kStepBackward: StepBackward(1.0f); return;
    case kStop:
        if (!playing_.load())
            return;
        StopPlaying();
        SetChecked(kPlayForward, false);
        SetChecked(kPlayBackward, false);
        if (toolbar_)
            for (auto [command, image] : {std::pair{kPlayForward, 1}, std::pair{kPlayBackward, 2}})
                if (OxToolButton* b = toolbar_->FindButton(command))
                    b->image = image;
        lastState_ = 1;
        return;
    case kLock: {
        const bool locked = AskResult(14) != 0;
        // Operation 15 receives the negated lock state, toggling it.
        AskResult(15, locked ? 0 : 1);
        StopPlaying();
        SetChecked(kPlayForward, false);
        SetChecked(kPlayBackward, false);
        UpdateLockButton();
        // After unlocking, time goes back to 0.
        if (locked)
            SetTime(0);
        lastState_ = 1;
        return;
    }
    case kNextItem: {
        const intptr_t count = AskResult(7), current = AskResult(10);
        // Wraps past the last item: with count 3 and current 2 it selects 0.
        AskResult(9, current + 1 < count ? current + 1 : 0);
        UpdateTitle();
        return;
    }
    case kOptions:
        if (ShowAnimationOptions(hwnd_, scene_)) {
            ReadSettings();
            Invalidate();
            if (track_)
                track_->Invalidate();
            // Settings may change the display mode or snapping, so the current time is set again
            // through the track.
            SetTime(Ask(3));
        }
        return;
    default: break;
    }
    if (id >= kFirstType && id <= kLastType) {
        type_ = id - kFirstType;
        SettingsWriteInt("Animation", "Type", type_);
    } else if (id >= kFirstRate && id <= kLastRate) {
        float n = static_cast<float>(id - kFirstRate + 1);
        controller_(owner_, scene_, 5, 0, 0, &n);
    } else if (id >= kFirstItem) {
        AskResult(9, id - kFirstItem);
        UpdateTitle();
    }
}

HMENU VIEW_ANIMATE_WND::MenuFor(int command) {
    if (command == kPlayForward) {
        HMENU menu = LoadPopupMenu(11);
        if (menu)
            CheckMenuRadioRange(menu, kFirstType, kLastType, static_cast<UINT>(kFirstType + type_));
        return menu;
    }
    if (command != kNextItem || !controller_)
        return nullptr;
    HMENU menu = CreatePopupMenu();
    const intptr_t count = AskResult(7), current = AskResult(10);
    for (intptr_t i = 0; menu && i < count; ++i) {
        char16_t name[kItemNameChars] = {};
        AskResult(8, i, reinterpret_cast<intptr_t>(name));
        name[kItemNameChars - 1] = 0;
        UINT flags = MF_STRING | (i == current ? MF_CHECKED : 0);
        // Every 30 items start a new menu column, at indexes 30, 60 and so on.
        if (i > 0 && i % kItemsPerColumn == 0)
            flags |= MF_MENUBARBREAK;
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(kFirstItem + i), name);
    }
    return menu;
}

void VIEW_ANIMATE_WND::Layout() {
    const int toolWidth = toolbar_ ? toolbar_->BarWidth() : 0;
    const int toolHeight = toolbar_ ? toolbar_->BarHeight() : 0;
    // The track fills what the toolbar leaves, minus 7 pixels of margins. At width 400 with a
    // 120-wide toolbar, the track spans 273 pixels from x=3 and the toolbar starts at 278, 122
    // wide.
    const int trackWidth = trackWindow_ ? std::max(0, width_ - toolWidth - 7) : 0;
    if (trackWindow_)
        MoveWindow(trackWindow_, 3, (height_ - kTrackHeight) / 2 + 1, trackWidth, kTrackHeight, TRUE);
    if (toolbarWindow_)
        MoveWindow(toolbarWindow_, trackWidth + 5, (height_ - toolHeight) / 2, std::max(0, width_ - trackWidth - 5),
                   toolHeight, TRUE);
}

void VIEW_ANIMATE_WND::OnSize(int type, int width, int height) {
    Ox_Window::OnSize(type, width, height);
    width_ = width;
    height_ = height;
    Layout();
}

void VIEW_ANIMATE_WND::Paint(HDC dc) {
    RECT all{0, 0, width_, height_};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    if (!trackWindow_)
        return;
    RECT r{};
    GetWindowRect(trackWindow_, &r);
    POINT corner{r.left, r.top};
    ScreenToClient(hwnd_, &corner);
    // A sunken frame one pixel outside the track window, with its screen rectangle converted to
    // this window's client coordinates.
    DrawButtonEdge(dc, corner.x - 1, corner.y - 1, r.right - r.left + 2, r.bottom - r.top + 2, kOxEdgeSunken | kOxEdgeThin);
}

LRESULT VIEW_ANIMATE_WND::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case kOxPlayBarSetup: {
        const auto* setup = reinterpret_cast<const ox_PLAYBARSETUP*>(lparam);
        // A null setup pointer answers 0 like a rejected one.
        return setup ? Setup(*setup) : 0;
    }
    case kStepMessage: ApplyPendingStep(); return 0;
    case kOxToolbarMenuRequest: return reinterpret_cast<LRESULT>(MenuFor(static_cast<int>(wparam)));
    case kOxToolbarMenuDone:
        // The menu from MenuFor is destroyed once the toolbar is done with it.
        if (lparam)
            DestroyMenuTree(reinterpret_cast<HMENU>(lparam));
        return 0;
    case kOpenOptions: OnCommand(kOptions, 0, 0); return 0;
    case WM_HSCROLL:
        if (track_ && reinterpret_cast<HWND>(lparam) == trackWindow_) {
            // The float value is read from the track rather than the message's 16-bit integer.
            const float value = track_->GetValue();
            if (value != Ask(3))
                SetTime(value);
            // Focus goes back to the driver's window so the view keeps keyboard input after a
            // track drag.
            if (ox_DRIVER* driver = scene_ ? scene_->GetDriver() : nullptr; driver && driver->header.window)
                SetFocus(driver->header.window);
            return 0;
        }
        return Ox_Window::WindowProc(msg, wparam, lparam);
    case WM_SYSCOLORCHANGE:
        // Both child controls are told of the colour change.
        for (HWND child : {trackWindow_, toolbarWindow_})
            if (child)
                SendMessageW(child, msg, wparam, lparam);
        return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintWindow(hwnd_, [this](HDC dc) { Paint(dc); });
    default: return Ox_Window::WindowProc(msg, wparam, lparam);
    }
}
