/*
 * Drives the play bar and its track bar through Win32 messages, with a fake host and the tick
 * count frozen so that each tick sees an exact elapsed time. The fixture starts the plug-in folder
 * environment, routes broadcasts into g_broadcasts, and builds a scene whose host callback answers
 * query 6 with 25. Make creates the bar with a toolbar and a track bar as children, then binds
 * them, the scene and anim_ through Control with the setup message. Commands arrive as synchronous
 * WM_COMMAND messages and ticks are driven by hand. Pump then dispatches whatever a tick posted,
 * so a test can tell what the tick does from what its posted message does.
 */
#include "ox_playbar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_toolbar.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

// The host's side of a play bar: a ten-second animation at 25 frames per second, three items.
struct Animation {
    // Current time in seconds. The bar reads and writes it only through Control, and tests set it
    // directly to place the playhead.
    float time = 0;
    // The end time that Control reports. The loop, play and step tests rely on 10 being the end.
    float length = 10;
    // Lock flag read and set through Control: 1 after the first press of button 208, 0 after the
    // second.
    int locked = 0;
    // Selected item index. Control stores whatever the bar sends, and the tests expect it to wrap
    // from 2 back to 0.
    int item = 0;
    // Every value the bar pushes through operation 5, in order, so a test can check that exactly
    // one rate arrived.
    std::vector<float> rates;
};

// Answers the bar's operations from the Animation given as owner, and returns 0 for any operation
// it does not handle. Time and rate values travel as a float through out. Item operations take the
// index in a, and operation 8 writes a name into the buffer that b points at.
int Control(void* owner, ox_SCENE*, int operation, intptr_t a, intptr_t b, void* out) {
    auto* anim = static_cast<Animation*>(owner);
    switch (operation) {
    case 2: anim->time = *static_cast<float*>(out); return 1;
    case 3: *static_cast<float*>(out) = anim->time; return 1;
    case 4: *static_cast<float*>(out) = anim->length; return 1;
    case 5: anim->rates.push_back(*static_cast<float*>(out)); return 1;
    // Reports three items. The menu test expects three entries, and the cycling test expects a
    // wrap after the third.
    case 7: return 3;
    case 8: {
        // The item index picks a letter: 0 gives "item A", 1 "item B", 2 "item C".
        const std::u16string name = u"item " + std::u16string(1, static_cast<char16_t>(u'A' + a));
        std::copy(name.begin(), name.end() + 1, reinterpret_cast<char16_t*>(b));
        return 1;
    }
    case 9: anim->item = static_cast<int>(a); return 1;
    case 10: return anim->item;
    case 14: return anim->locked;
    case 15: anim->locked = static_cast<int>(a); return 1;
    default: return 0;
    }
}

// Host callback of the scene. With a non-null out, query 6 yields 25 and query 20 yields 0; every
// other query fails with 0 and writes nothing.
int SceneHost(ox_SCENE*, int query, intptr_t, intptr_t, float* out) {
    if (query == 6 && out) {
        *out = 25;
        return 1;
    }
    if (query == 20 && out) {
        *out = 0;
        return 1;
    }
    return 0;
}

struct Broadcast {
    int command;
    float time;
};
// Filled by RecordBroadcast. It is cleared in SetUp and again just before a measured tick, so a
// test counts only the broadcasts of the step under test.
std::vector<Broadcast> g_broadcasts;

int RecordBroadcast(int command, intptr_t, intptr_t b) {
    // A non-zero b is read as a pointer to the time. Broadcasts without one are recorded with -1,
    // so they can still be told apart.
    g_broadcasts.push_back({command, b ? *reinterpret_cast<const float*>(b) : -1});
    return 0;
}

// Empties this thread's message queue. This is the only way a tick's posted step reaches the bar,
// so without it the time never moves.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class PlayBar : public shelltest::PluginFolderTest {
protected:
    // Start must succeed before the hook and the scene are set up. The clock is frozen at 100000
    // ms, so after this only AdvanceTickCount moves it.
    void SetUp() override {
        shelltest::PluginFolderTest::SetUp();
        ASSERT_NE(Start(), nullptr);
        g_broadcasts.clear();
        OxSetBroadcastHook(RecordBroadcast);
        win32test::FreezeTickCount(100000);
        scene_ = ox_SCENE::Create();
        scene_->SetHostCallback(SceneHost);
    }
    // Undoes SetUp in reverse order. The window goes before the scene it was bound to is released,
    // and the hook and clock are restored before the environment ends.
    void TearDown() override {
        if (window_)
            DestroyWindow(window_);
        scene_->SetHostCallback(nullptr);
        scene_->Release();
        OxSetBroadcastHook(nullptr);
        win32test::ThawTickCount();
        shelltest::PluginFolderTest::TearDown();
    }
    // Builds the bar as a 26-pixel-high visible popup of the given width, with a toolbar and a
    // track bar as children. The setup message must return 1. The bar's object is then found from
    // its handle, and ResizeToClient lays out the children for that width.
    VIEW_ANIMATE_WND* Make(uint32_t options = 0, int width = 500) {
        window_ = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kAnimate), u"", WS_POPUP | WS_VISIBLE, 0, 0, width,
                                  26, nullptr, nullptr, OxEngineModule(), nullptr);
        HWND toolbar = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kToolbar), u"", WS_CHILD | WS_VISIBLE, 0, 0,
                                       10, 10, window_, nullptr, OxEngineModule(), nullptr);
        track_ = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kTrackBar), u"", WS_CHILD | WS_VISIBLE, 0, 0, 10,
                                 10, window_, nullptr, OxEngineModule(), nullptr);
        // The first member is the structure's own size. Options carries flags such as
        // kOxPlayBarLockButton.
        ox_PLAYBARSETUP setup{sizeof setup, toolbar, track_, scene_, Control, &anim_, nullptr, nullptr, options};
        EXPECT_EQ(SendMessageW(window_, kOxPlayBarSetup, 0, reinterpret_cast<LPARAM>(&setup)), 1);
        auto* bar = dynamic_cast<VIEW_ANIMATE_WND*>(Ox_Window::FromHandle(window_));
        bar->ResizeToClient();
        return bar;
    }
    // Delivers id synchronously as WM_COMMAND with lParam 0, so its effects are visible as soon as
    // this returns.
    void Command(int id) { SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(id), 0); }
    // The time that passes on the system clock before the animation thread's next tick.
    void Tick(VIEW_ANIMATE_WND* bar, DWORD ms) {
        // The clock moves first so the tick sees ms of elapsed time. Pump then runs the step the
        // tick posted.
        win32test::AdvanceTickCount(ms);
        bar->Tick();
        Pump();
    }

    // A fresh fixture per test, so each test starts at time 0, unlocked, on item 0.
    Animation anim_;
    ox_SCENE* scene_ = nullptr;
    // TearDown destroys it if set. Tests that create several windows destroy each one and reset
    // this to null.
    HWND window_ = nullptr;
    HWND track_ = nullptr;
};

// Every case starts 0.05 s before the 10 s end and ticks 100 ms, so the step would pass the end.
// Cyclic wraps to 0, ping-pong clamps to 10 and reverses, and simple stops.
TEST_F(PlayBar, LoopModesAtTheEnds) {
    VIEW_ANIMATE_WND* bar = Make();
    ASSERT_EQ(bar->AnimationType(), 1) << "Cyclic by default";
    anim_.time = 9.95f;
    Command(201);
    ASSERT_TRUE(bar->Playing());
    EXPECT_EQ(bar->Direction(), 1);
    Tick(bar, 100);
    EXPECT_EQ(anim_.time, 0.0f) << "Cyclic jumps to the start, not past it";

    Command(1282);  // Ping-Pong
    // The chosen type is also stored in the settings, where it reads back as 2.
    EXPECT_EQ(SettingsReadInt("Animation", "Type", 0), 2);
    anim_.time = 9.95f;
    Tick(bar, 100);
    EXPECT_EQ(anim_.time, 10.0f);
    EXPECT_EQ(bar->Direction(), -1);
    EXPECT_TRUE(bar->Playing());
    // Going backward from 0.05, the same 100 ms tick reaches 0 and the direction turns back to 1.
    anim_.time = 0.05f;
    Tick(bar, 100);
    EXPECT_EQ(anim_.time, 0.0f);
    EXPECT_EQ(bar->Direction(), 1);

    Command(1280);  // Simple: stops at the end
    anim_.time = 9.95f;
    Tick(bar, 100);
    // Stopped at the end, the bar reports last state 1 and direction 0.
    EXPECT_FALSE(bar->Playing());
    EXPECT_EQ(bar->LastState(), 1);
    EXPECT_EQ(bar->Direction(), 0);
}

TEST_F(PlayBar, TicksPostTheirStepAndStallsFollowSkipFrames) {
    // With skipping off at speed 2, a 1.5 s stall advances 1.5 * 2 = 3 s. With skipping on, the
    // same stall advances only 0.1 s. At speed 1, a 2.5 s stall with skipping off also gives 0.1
    // s, while 300 ms with skipping on gives the full 0.3 s.
    const struct {
        int skipFrames;
        float speed;
        DWORD stall;
        float advance;
    } kCases[] = {
        {0, 2.0f, 1500, 3.0f},
        {1, 2.0f, 1500, 0.1f},
        {0, 1.0f, 2500, 0.1f},
        {1, 1.0f, 300, 0.3f},
    };
    for (const auto& c : kCases) {
        // The trace number packs both inputs: 11500 means skip-frames 1 and a 1500 ms stall.
        SCOPED_TRACE(c.skipFrames * 10000 + static_cast<int>(c.stall));
        SettingsWriteInt("Animate", "SkipFrames", c.skipFrames);
        SettingsWriteFloat("Animate", "PlaySpeed", c.speed);
        VIEW_ANIMATE_WND* bar = Make();
        anim_.time = 1;
        Command(201);
        // The clock jumps with no tick in between, so the next tick sees the whole stall as
        // elapsed time since the play command.
        win32test::AdvanceTickCount(c.stall);
        g_broadcasts.clear();
        // The tick returns 1 but only posts its step. Time and broadcasts change only once Pump
        // dispatches that step.
        EXPECT_EQ(bar->Tick(), 1);
        EXPECT_EQ(anim_.time, 1.0f) << "the tick itself never moves the time";
        EXPECT_TRUE(g_broadcasts.empty());
        Pump();
        EXPECT_NEAR(anim_.time, 1 + c.advance, 1e-4f);
        ASSERT_EQ(g_broadcasts.size(), 1u);
        // Exactly one broadcast, with command 262, carrying the time the step just set.
        EXPECT_EQ(g_broadcasts[0].command, 262);
        EXPECT_NEAR(g_broadcasts[0].time, anim_.time, 1e-6f);
        // Each case makes its own bar. Destroying it here and clearing window_ keeps TearDown from
        // destroying a stale handle.
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

TEST_F(PlayBar, PlayAtTheEndRestartsAndStepsStopAtTheEnds) {
    VIEW_ANIMATE_WND* bar = Make();
    anim_.time = 10;
    Command(201);
    // Play at the end first rewinds to 0 and then runs.
    EXPECT_EQ(anim_.time, 0.0f);
    EXPECT_TRUE(bar->Playing());
    // Command 207 stops playback. While stopped, buttons 201 and 209 show images 1 and 2.
    Command(207);
    EXPECT_FALSE(bar->Playing());
    EXPECT_EQ(bar->Toolbar()->FindButton(201)->image, 1);
    EXPECT_EQ(bar->Toolbar()->FindButton(209)->image, 2);

    anim_.time = 9.5f;
    Command(205);
    EXPECT_EQ(anim_.time, 10.0f) << "a step past the end while stopped stops at the end";
    anim_.time = 0.5f;
    Command(206);
    EXPECT_EQ(anim_.time, 0.0f);
    Command(209);
    EXPECT_EQ(anim_.time, 10.0f) << "backward from the start begins at the end";
    // The backward start records last state 2 and direction -1.
    EXPECT_EQ(bar->LastState(), 2);
    EXPECT_EQ(bar->Direction(), -1);
}

TEST_F(PlayBar, TheLockDisablesEverythingButItsButton) {
    // Only with kOxPlayBarLockButton does the bar have button 208.
    VIEW_ANIMATE_WND* bar = Make(kOxPlayBarLockButton);
    Ox_Toolbar* toolbar = bar->Toolbar();
    ASSERT_NE(toolbar->FindButton(208), nullptr);
    // QueryCommand(201) already answers 0 before the lock is pressed.
    EXPECT_EQ(bar->QueryCommand(201), 0);
    // The press goes through Control, which sets anim_.locked. After that, every other button and
    // the track bar are disabled and SetTime is ignored.
    Command(208);
    EXPECT_EQ(anim_.locked, 1);
    for (int id : {201, 204, 205, 206, 207, 209})
        EXPECT_EQ(toolbar->IsEnabled(*toolbar->FindButton(id)), 0) << id;
    EXPECT_EQ(toolbar->IsEnabled(*toolbar->FindButton(208)), 1);
    EXPECT_FALSE(IsWindowEnabled(track_));
    anim_.time = 3;
    bar->SetTime(5);
    EXPECT_EQ(anim_.time, 3.0f) << "no time change while locked";
    Command(208);
    EXPECT_EQ(anim_.locked, 0);
    // The second press clears the lock through Control and also moves the time to 0.
    EXPECT_EQ(anim_.time, 0.0f) << "unlocking goes to time 0";
    EXPECT_TRUE(IsWindowEnabled(track_));
}

TEST_F(PlayBar, ItemsAndRatesGoToTheController) {
    VIEW_ANIMATE_WND* bar = Make();
    // The label of button 204 comes from Control's name operation for the current item.
    OxToolButton* title = bar->Toolbar()->FindButton(204);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->label, u"item A");
    // Each press of 204 selects the next item, and the label follows it.
    Command(204);
    EXPECT_EQ(anim_.item, 1);
    EXPECT_EQ(title->label, u"item B");
    // 10002 selects item 2 directly. The menu check below shows 10000 as item 0.
    Command(10002);
    EXPECT_EQ(anim_.item, 2);
    Command(204);
    EXPECT_EQ(anim_.item, 0) << "after the last item comes the first";
    // 1290 makes the bar push exactly one rate, 7, through Control.
    Command(1290);
    EXPECT_EQ(anim_.rates, (std::vector<float>{7}));

    // Requesting the menu of button 204 returns one entry per item, with the current item (0 after
    // the wrap) checked. Every requested menu is handed back with kOxToolbarMenuDone.
    HMENU items = reinterpret_cast<HMENU>(SendMessageW(window_, kOxToolbarMenuRequest, 204, 0));
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(GetMenuItemCount(items), 3);
    EXPECT_EQ(GetMenuState(items, 10000, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    SendMessageW(window_, kOxToolbarMenuDone, 204, reinterpret_cast<LPARAM>(items));
    // The menu of button 201 lists the animation types. 1281 is checked, matching the default type
    // 1 seen when the bar was made.
    HMENU types = reinterpret_cast<HMENU>(SendMessageW(window_, kOxToolbarMenuRequest, 201, 0));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(GetMenuState(types, 1281, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    SendMessageW(window_, kOxToolbarMenuDone, 201, reinterpret_cast<LPARAM>(types));
}

// ---- The track bar -------------------------------------------------------------------------------------

class TrackBar : public PlayBar {
protected:
    // A standalone track bar popup, 15 pixels high, with range 0 to 10 at fps. Smooth goes to
    // SetDisplay and decides whether dragged values snap to frames.
    KB_TrackBar3d* MakeTrack(int width, float fps, int smooth) {
        window_ = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kTrackBar), u"", WS_POPUP | WS_VISIBLE, 0, 0,
                                  width, 15, nullptr, nullptr, OxEngineModule(), nullptr);
        auto* track = dynamic_cast<KB_TrackBar3d*>(Ox_Window::FromHandle(window_));
        track->ResizeToClient();
        track->SetRange(0, 10);
        track->SetFramesPerSecond(fps);
        track->SetDisplay(0, smooth);
        return track;
    }
    // Mouse message at x with y fixed at 7. Only button-down carries MK_LBUTTON.
    void Send(UINT msg, int x) { SendMessageW(window_, msg, msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, 7)); }
};

TEST_F(TrackBar, DraggedValuesSnapToFramesUnlessSmooth) {
    for (int smooth : {0, 1}) {
        SCOPED_TRACE(smooth);
        // 267 pixels of travel: most positions fall between frames.
        KB_TrackBar3d* track = MakeTrack(417, 25, smooth);
        // Grabs the thumb 60 pixels in, then drags it in 15 moves of 7 pixels, sampling the value
        // after each move.
        const int grab = track->ThumbLeft() + 60;
        Send(WM_LBUTTONDOWN, grab);
        std::vector<float> seen;
        for (int dx = 1; dx <= 15; ++dx) {
            Send(WM_MOUSEMOVE, grab + dx * 7);
            seen.push_back(track->GetValue());
        }
        Send(WM_LBUTTONUP, grab + 105);
        bool allOnFrames = true;
        for (float v : seen)
            allOnFrames = allOnFrames && std::fabs(v * 25 - std::round(v * 25)) < 1e-3f;
        // With snapping every sample lies on a frame. Smooth mode must show at least one value in
        // between.
        EXPECT_EQ(allOnFrames, smooth == 0);
        EXPECT_GT(track->GetValue(), 0.0f);
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

TEST_F(TrackBar, ClicksStepsAndMessages) {
    KB_TrackBar3d* track = MakeTrack(400, 25, 0);
    // A click on the track: (x - 15) / 370 of the range, without any rounding offset.
    Send(WM_LBUTTONDOWN, 15 + 185 + 150);
    Send(WM_LBUTTONUP, 15 + 185 + 150);
    // Within about half a frame (0.02 at 25 fps) of the exact ratio. The second check rules out
    // rounding up by a quarter unit.
    EXPECT_NEAR(track->GetValue(), 10.0f * 335 / 370, 0.021f);
    EXPECT_LT(track->GetValue(), 10.0f * 335 / 370 + 0.25f);

    track->SetValue(2);
    // A click just inside the thumb's right edge steps one frame forward, from 2 to 2 + 1/25 =
    // 2.04.
    const int right = track->ThumbLeft() + KB_TrackBar3d::kThumbWidth - 3;
    Send(WM_LBUTTONDOWN, right);
    Send(WM_LBUTTONUP, right);
    EXPECT_NEAR(track->GetValue(), 2.04f, 1e-5f);
    // A click near the right end lands exactly on the maximum, 10.
    Send(WM_LBUTTONDOWN, 398);
    Send(WM_LBUTTONUP, 398);
    EXPECT_EQ(track->GetValue(), 10.0f);

    // WM_USER + 5 with wParam 0 returns 0 and changes nothing. With wParam 1 it takes lParam as
    // the value: 3 is then what WM_USER returns, and 50 is clamped to 10.
    EXPECT_EQ(SendMessageW(window_, WM_USER + 5, 0, 3), 0);
    EXPECT_EQ(track->GetValue(), 10.0f) << "WM_USER + 5 with 0 changes nothing";
    SendMessageW(window_, WM_USER + 5, 1, 3);
    EXPECT_EQ(SendMessageW(window_, WM_USER, 0, 0), 3);
    SendMessageW(window_, WM_USER + 5, 1, 50);
    EXPECT_EQ(track->GetValue(), 10.0f) << "clamped to the range";
}

TEST_F(TrackBar, ABarNarrowerThanItsThumbNeverDividesByZero) {
    // At these widths the thumb leaves little or no travel. Dragging must keep the value at 0, a
    // click must leave a finite value, and painting must not fail.
    for (int width : {150, 130, 40}) {
        SCOPED_TRACE(width);
        KB_TrackBar3d* track = MakeTrack(width, 25, 0);
        track->SetValue(0);
        // The press lands 20 pixels past the arrow, then the drag and release happen at x 60.
        Send(WM_LBUTTONDOWN, 20 + KB_TrackBar3d::kArrowWidth);
        Send(WM_MOUSEMOVE, 60);
        Send(WM_LBUTTONUP, 60);
        EXPECT_EQ(track->GetValue(), 0.0f);
        Send(WM_LBUTTONDOWN, width / 2);
        Send(WM_LBUTTONUP, width / 2);
        EXPECT_TRUE(std::isfinite(track->GetValue()));
        // Forces a paint at this width before the window goes.
        UpdateWindow(window_);
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

}  // namespace
