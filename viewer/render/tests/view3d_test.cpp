/*
 * Drives a 3D view window through the fixture and checks its state after each step. It covers
 * painting, synthetic mouse, key and wheel messages, menu commands, the pick callback, switching
 * drivers and the shared animation thread. ShowScene puts a scene into view_, and Painted reads
 * back the painted pixels. Drag, Mouse and Key send window messages, while Eye, Target, Up and
 * Active read the active camera. Settings such as Render/AutoRotate are written before the action
 * they steer, because the view reads them when the drag ends. The animation tests check that one
 * worker thread serves every spinning view and play bar, and that it stops once the last item
 * goes.
 */
#include "view3d_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace viewtest;

// ---- Painting ------------------------------------------------------------------------------------------

TEST_F(View3d, PaintShowsTheDriversFrameAndBlackWithoutAScene) {
    // With no scene shown, every seventh pixel in each direction must be black; ASSERT stops at
    // the first wrong one and prints its coordinates.
    win32test::Pixels empty = Painted();
    ASSERT_EQ(empty.width, kWidth);
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7)
            ASSERT_EQ(empty.At(x, y), RGB(0, 0, 0)) << x << ", " << y;

    // Showing a scene gives the view a driver. Here it is the built-in one, whose DriverKind is 0.
    ox_SCENE* scene = ShowScene();
    ASSERT_NE(view_->Driver(), nullptr);
    EXPECT_STREQ(view_->Driver()->GetName(), kOxBuiltInDriverName);
    EXPECT_EQ(view_->DriverKind(), 0);
    win32test::Pixels frame = Painted();
    // View colour 0 is the background. The mesh covers the centre but not the corner pixel (1, 1).
    const COLORREF background = scene->GetViewColor(0);
    EXPECT_EQ(frame.At(1, 1), background) << "the corner shows the scene's background";
    EXPECT_NE(frame.At(kWidth / 2, kHeight / 2), background) << "the mesh covers the centre";
}

// ---- Mouse, keys and wheel -------------------------------------------------------------------------------

TEST_F(View3d, LeftDragOrbitsTheReferenceCamera) {
    ox_SCENE* scene = ShowScene();
    ox_CAMERA* own = Active();
    ox_CAMERA* reference = scene->DefaultCamera();
    ASSERT_NE(reference, nullptr);
    // The scene's camera leads; the view's reference camera takes over at the first drag.
    ox_CAMERA* other = scene->NewCamera(1);
    other->MakeActive();
    ASSERT_NE(Active(), reference);
    const ox_VECTOR before = Eye();
    // Written before the drag, so the release that ends it starts no spin and the eye moves only
    // by the drag itself.
    SettingsWriteInt("Render", "AutoRotate", 0);
    Drag(40, 30, 50, 30);
    EXPECT_EQ(Active(), reference);
    EXPECT_FALSE(Near(Eye(), before));
    EXPECT_EQ(view_->ViewCommand(), 1165);
    EXPECT_EQ(view_->AutoRotation(), 0) << "AutoRotate 0: no spin after the flick";
    EXPECT_NE(own, nullptr);
}

// Three pixels along either axis make a drag; two in both make a click.
TEST_F(View3d, ThreePixelsMakeADrag) {
    SettingsWriteInt("Render", "AutoRotate", 0);
    // Each case is an offset from the press point to the release point and whether the eye must
    // move. (3, 0) and (0, -3) reach three pixels on one axis; (2, 2) and (-2, 0) stay under it on
    // both.
    const struct {
        int dx, dy;
        bool orbits;
    } kCases[] = {{3, 0, true}, {0, -3, true}, {2, 2, false}, {-2, 0, false}};
    ShowScene();
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        // Taken afresh for each case, because an orbiting case moves the eye that the next case
        // starts from.
        const ox_VECTOR before = Eye();
        Drag(20, 20, 20 + c.dx, 20 + c.dy);
        EXPECT_EQ(!Near(Eye(), before), c.orbits);
    }
}

TEST_F(View3d, ShortPressSelectsAndRightClickOpensTheMenu) {
    ox_SCENE* scene = ShowScene();
    auto* mesh = static_cast<ox_NODE*>(scene->Meshes()->Get(0));
    const ox_VECTOR before = Eye();
    // The press lands on the mesh at the centre and the release is only two pixels away, so this
    // counts as a click. It selects the mesh in the scene and in the view's PickedNode, and it
    // opens no menu.
    Drag(kWidth / 2, kHeight / 2, kWidth / 2 + 2, kHeight / 2 + 2);
    EXPECT_EQ(scene->GetSelectedNode(), mesh);
    EXPECT_EQ(view_->PickedNode(), mesh);
    EXPECT_TRUE(Near(Eye(), before)) << "under 3 pixels is a click, not a drag";
    EXPECT_TRUE(view_->menus.empty());

    // The right button moves one pixel, under the drag threshold. The menu therefore opens at the
    // release point (21, 11), not at the press point, and the camera stays put.
    Mouse(WM_RBUTTONDOWN, 20, 10);
    Mouse(WM_MOUSEMOVE, 21, 11);
    Mouse(WM_RBUTTONUP, 21, 11);
    ASSERT_EQ(view_->menus.size(), 1u);
    EXPECT_EQ(view_->menus[0].x, 21);
    EXPECT_EQ(view_->menus[0].y, 11);
    EXPECT_TRUE(Near(Eye(), before));
}

TEST_F(View3d, DragModesMoveTheCameraTheirWay) {
    SettingsWriteInt("Render", "AutoRotate", 0);
    ShowScene();
    // Shift: roll about the line of sight, the eye stays.
    ox_VECTOR eye = Eye(), up = Up(), target = Target();
    // Shift is held only for this drag and released before the next step, so the pan below runs
    // without it.
    win32test::SetKeyState(VK_SHIFT, true);
    Drag(40, 30, 60, 30);
    win32test::SetKeyState(VK_SHIFT, false);
    EXPECT_TRUE(Near(Eye(), eye));
    EXPECT_FALSE(Near(Up(), up));

    // Left and right together pan: eye and target move by the same step.
    eye = Eye();
    target = Target();
    // Both buttons are pressed, the mouse moves by (10, 6), and the buttons are released in
    // reverse order. The steps of eye and target are then compared with each other, not with a
    // fixed distance.
    Mouse(WM_LBUTTONDOWN, 40, 30);
    Mouse(WM_RBUTTONDOWN, 40, 30);
    Mouse(WM_MOUSEMOVE, 50, 36);
    Mouse(WM_RBUTTONUP, 50, 36);
    Mouse(WM_LBUTTONUP, 50, 36);
    const ox_VECTOR eyeStep = {Eye().x - eye.x, Eye().y - eye.y, Eye().z - eye.z};
    const ox_VECTOR targetStep = {Target().x - target.x, Target().y - target.y, Target().z - target.z};
    EXPECT_FALSE(Near(eyeStep, {0, 0, 0}));
    EXPECT_TRUE(Near(eyeStep, targetStep, 1e-3f));
    // The right button took part in the drag, so its release opens no menu, unlike the click in
    // the test above.
    EXPECT_TRUE(view_->menus.empty()) << "a right button that dragged opens no menu";

    // The wheel zooms (the field of view changes).
    const float fov = Active()->fov;
    // One wheel notch is 120 in the high word of wParam. The field of view is divided by 24/150 +
    // 1 = 1.16; for example, a fov of 1.0 becomes about 0.862.
    SendMessageW(view_->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_NEAR(Active()->fov, fov * (1 / (24.0f / 150 + 1)), 1e-5f);
}

TEST_F(View3d, KeysTurnAndDolly) {
    ShowScene();
    ox_VECTOR eye = Eye(), target = Target();
    // The left arrow turns the line of sight about the eye, so the eye stays and the target moves.
    Key(VK_LEFT);
    EXPECT_TRUE(Near(Eye(), eye)) << "a turn keeps the eye";
    EXPECT_FALSE(Near(Target(), target));
    {
        // The line of sight turns by pi / 30.
        const ox_VECTOR after = Target();
        // The angle between the old and new sight lines is acos(dot / (|a| |b|)). Clamping keeps
        // rounding from pushing the ratio outside acos's domain of [-1, 1].
        const double a[3] = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
        const double b[3] = {after.x - eye.x, after.y - eye.y, after.z - eye.z};
        const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        const double lengths = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) *
                               std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        EXPECT_NEAR(std::acos(std::clamp(dot / lengths, -1.0, 1.0)), M_PI / 30, 1e-3);
    }

    eye = Eye();
    target = Target();
    const float distance = std::sqrt((target.x - eye.x) * (target.x - eye.x) + (target.y - eye.y) * (target.y - eye.y) +
                                     (target.z - eye.z) * (target.z - eye.z));
    // The projection is made current before its near and far planes are read, so the expected step
    // uses the range the key will use.
    view_->Scene()->EnsureProjection();
    const ox_PROJECTOR* projector = view_->Scene()->Projector();
    const float range = projector->farZ - projector->nearZ;
    Key(VK_UP);
    const ox_VECTOR moved = Eye();
    const float step = std::sqrt((moved.x - eye.x) * (moved.x - eye.x) + (moved.y - eye.y) * (moved.y - eye.y) +
                                 (moved.z - eye.z) * (moved.z - eye.z));
    // The up arrow moves the eye by 5% of far minus near; a range of 200 gives a step of 10. The
    // tolerance grows with the range but is never under 1e-3.
    EXPECT_NEAR(step, range * 0.05f, 1e-3f * std::max(1.0f, range));
    // Checks that eye and target started apart, so there was a line of sight to move along.
    EXPECT_GT(distance, 0);
}

// ---- Views, commands and the pick callback ---------------------------------------------------------------

TEST_F(View3d, FlatSceneOpensInTheTopViewAndPresetsPickViews) {
    // A flat scene opens with view command 1161, with the eye straight above the target on the z
    // axis.
    ShowScene(/*flat=*/true);
    EXPECT_EQ(view_->ViewCommand(), 1161);
    ox_VECTOR eye = Eye(), target = Target();
    EXPECT_NEAR(eye.x, target.x, 1e-3f);
    EXPECT_NEAR(eye.y, target.y, 1e-3f);
    EXPECT_GT(eye.z, target.z) << "looking down the z axis";

    // SetViewCommand(1158) returns 1158 but leaves both the command and the eye unchanged. 1163
    // returns 1, changes the command and moves the eye, and SelectTopView returns to 1161.
    EXPECT_EQ(view_->SetViewCommand(1158), 1158);
    EXPECT_EQ(view_->ViewCommand(), 1161);
    EXPECT_TRUE(Near(Eye(), eye));

    EXPECT_EQ(view_->SetViewCommand(1163), 1);
    EXPECT_EQ(view_->ViewCommand(), 1163);
    EXPECT_FALSE(Near(Eye(), eye));
    EXPECT_EQ(view_->SelectTopView(), 1);
    EXPECT_EQ(view_->ViewCommand(), 1161);
}

// Holds the test's record of callback calls. answer is what the callback returns, and it decides
// whether the callback stays installed. hitNode is filled only from hit events.
struct PickLog {
    std::vector<int> events;
    int answer = kOxPickRemove;
    ox_NODE* hitNode = nullptr;
};

// Matches the engine's callback signature. record is cast to ox_PICKHIT only for hit events, the
// third argument is ignored, and user carries the PickLog.
int RecordPick(void* record, int event, void*, void* user) {
    auto* log = static_cast<PickLog*>(user);
    log->events.push_back(event);
    if (event == kOxPickEventHit)
        log->hitNode = static_cast<ox_PICKHIT*>(record)->pick.node;
    return log->answer;
}

TEST_F(View3d, PickCallbackIsOneShot) {
    ox_SCENE* scene = ShowScene();
    PickLog log;
    // A callback with a null user pointer is refused with 0.
    EXPECT_EQ(view_->SetPickCallback(RecordPick, nullptr), 0);
    // The scene takes the same callback as an integer-cast function pointer and returns 1. Once
    // one is installed, the view refuses a second one.
    EXPECT_EQ(scene->SetPickCallback(reinterpret_cast<intptr_t>(&RecordPick), &log), 1);
    EXPECT_EQ(view_->SetPickCallback(RecordPick, &log), 0) << "one at a time";
    win32test::CursorDescription cursor;
    // The cursor depends on whether a callback is waiting: id 121 while one is installed, 32512
    // after it is gone.
    ASSERT_TRUE(win32test::DescribeCursor(view_->Cursor(), &cursor));
    EXPECT_EQ(cursor.id, 121);

    // A press and release at the same centre point is a click on the mesh. With kOxPickRemove the
    // callback sees a hit, then its own removal, and the click selects nothing.
    Drag(kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2);
    EXPECT_EQ(log.events, (std::vector<int>{kOxPickEventHit, kOxPickEventRemoved}));
    EXPECT_EQ(log.hitNode, scene->Meshes()->Get(0));
    EXPECT_EQ(view_->PickCallback(), nullptr);
    EXPECT_EQ(scene->GetSelectedNode(), nullptr) << "without bit 2 the click ends in the callback";
    ASSERT_TRUE(win32test::DescribeCursor(view_->Cursor(), &cursor));
    EXPECT_EQ(cursor.id, 32512);

    // Bit 2 lets the click go on and keep the callback; SetScene removes it.
    log = {};
    log.answer = kOxPickGoOn;
    ASSERT_EQ(view_->SetPickCallback(RecordPick, &log), 1);
    Drag(kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2);
    EXPECT_EQ(scene->GetSelectedNode(), scene->Meshes()->Get(0));
    EXPECT_EQ(log.events, (std::vector<int>{kOxPickEventHit}));
    // Replacing the scene removes the installed callback, which it reports with one more removed
    // event.
    view_->SetScene(MakeScene());
    EXPECT_EQ(log.events, (std::vector<int>{kOxPickEventHit, kOxPickEventRemoved}));
}

TEST_F(View3d, MeshCommandsToggleOnlyListedMeshes) {
    ox_SCENE* scene = ShowScene();
    auto* mesh = static_cast<ox_NODE*>(scene->Meshes()->Get(0));
    const HWND hwnd = view_->GetHwnd();
    // Command 34000 toggles the hidden flag of the scene's only mesh: the first send hides it and
    // the second shows it again.
    SendMessageW(hwnd, WM_COMMAND, 34000, 0);
    EXPECT_TRUE(mesh->Flags() & kOxNodeHidden);
    SendMessageW(hwnd, WM_COMMAND, 34000, 0);
    EXPECT_FALSE(mesh->Flags() & kOxNodeHidden);
    // These two ids leave the mesh's flag alone, and none of the three commands reaches the view's
    // commands list.
    for (int id : {34001, 34100}) {
        SendMessageW(hwnd, WM_COMMAND, static_cast<WPARAM>(id), 0);
        EXPECT_FALSE(mesh->Flags() & kOxNodeHidden) << id;
    }
    EXPECT_TRUE(view_->commands.empty());
}

// ---- Drivers ---------------------------------------------------------------------------------------------

TEST_F(View3d, SwitchingDriversSwapsWindowsAndStoresTheChoice) {
    ShowScene();
    // Driver names are looked up without regard to case. A null name gives the id of the current
    // driver: 1100 while the built-in one runs, 1620 after the switch.
    EXPECT_EQ(view_->GetDriverMenuId("test_driver"), 1620);
    EXPECT_EQ(view_->GetDriverMenuId("TEST_DRIVER"), 1620);
    EXPECT_EQ(view_->GetDriverMenuId(kOxBuiltInDriverName), 1100);
    EXPECT_EQ(view_->GetDriverMenuId(nullptr), 1100);

    const HWND old = view_->GetHwnd();
    // Switching destroys the old window and makes a new one. FromWindow maps the new window to the
    // view, the driver's header holds it, and the scene uses the new driver. Flag 1 also stores
    // the driver's name under Render/API.
    view_->SwitchDriver(1620, 1);
    EXPECT_FALSE(IsWindow(old));
    ASSERT_TRUE(IsWindow(view_->GetHwnd()));
    EXPECT_EQ(Ox_View3d::FromWindow(view_->GetHwnd()), view_);
    ASSERT_NE(view_->Driver(), nullptr);
    EXPECT_STREQ(view_->Driver()->GetName(), "test_driver");
    EXPECT_EQ(view_->Driver()->header.window, view_->GetHwnd());
    EXPECT_EQ(view_->Scene()->GetDriver(), view_->Driver());
    EXPECT_EQ(view_->GetDriverMenuId(nullptr), 1620);
    char stored[64] = {};
    SettingsReadString("Render", "API", stored, sizeof stored);
    EXPECT_STREQ(stored, "test_driver");

    // Flag 0 switches back without storing, so Render/API keeps the name written by the first
    // switch. Neither switch logs any text.
    view_->SwitchDriver(1100, 0);
    EXPECT_STREQ(view_->Driver()->GetName(), kOxBuiltInDriverName);
    SettingsReadString("Render", "API", stored, sizeof stored);
    EXPECT_STREQ(stored, "test_driver") << "without flag 1 the choice is not stored";
    EXPECT_TRUE(LoggedTexts().empty());
}

// Sets the driver script before the base SetUp runs, so the script is in place when the fixture
// sets itself up.
class FailingDriverView : public View3d {
protected:
    void SetUp() override {
        driverScript_ = "failafter 1\n";
        View3d::SetUp();
    }
};

// Switching succeeds, but the next paint finds the driver failed and falls back to the built-in
// driver. The message is logged by the following paint. The fallback's name is stored even though
// this switch used flag 0.
TEST_F(FailingDriverView, AFailedDriverIsReplacedAtTheNextPaint) {
    ShowScene();
    view_->SwitchDriver(1620, 0);
    ASSERT_STREQ(view_->Driver()->GetName(), "test_driver");
    EXPECT_TRUE(LoggedTexts().empty());
    Painted();
    EXPECT_STREQ(view_->Driver()->GetName(), kOxBuiltInDriverName);
    Painted();
    EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"Driver failed, switching to software rendering."}));
    char stored[64] = {};
    SettingsReadString("Render", "API", stored, sizeof stored);
    EXPECT_STREQ(stored, kOxBuiltInDriverName);
}

// ---- The animation thread --------------------------------------------------------------------------------

TEST_F(View3d, AFlickKeepsTheCameraTurningOnOneThread) {
    ShowScene();
    // The thread is the process-wide one shared by all views. Its start count shows whether a drag
    // started a new worker.
    TAnimationThread* thread = OxAnimationThread();
    const int starts = thread->StartCount();
    // AutoRotate is not written here, so the flick (10, 4) leaves an auto-rotation of 13 and
    // starts the worker once.
    Drag(30, 30, 40, 34);
    ASSERT_EQ(view_->AutoRotation(), 13);
    EXPECT_TRUE(thread->Running());
    EXPECT_EQ(thread->StartCount(), starts + 1);
    for (int turn = 0; turn < 3; ++turn) {
        const ox_VECTOR before = Eye();
        // PumpUntil runs the message loop until the eye moves. Each of the three turns has to move
        // it, and the start count afterwards proves they all ran on the same worker.
        ASSERT_TRUE(PumpUntil([&] { return !Near(Eye(), before); })) << "turn " << turn;
    }
    EXPECT_EQ(thread->StartCount(), starts + 1);

    // A press in the view stops the spin and the thread with it.
    Mouse(WM_LBUTTONDOWN, 5, 5);
    Mouse(WM_LBUTTONUP, 5, 5);
    EXPECT_EQ(view_->AutoRotation(), 0);
    EXPECT_FALSE(thread->Running());
    EXPECT_EQ(thread->HasWork(), 0);
    const ox_VECTOR still = Eye();
    // Pumping delivers any step posted before the stop, and the eye must not move from it.
    Pump();
    EXPECT_TRUE(Near(Eye(), still)) << "a step posted before the stop changes nothing";
}

TEST_F(View3d, AViewInItsWindowProcedureIsSkipped) {
    ShowScene();
    view_->StartAutoRotate();
    // The bar plays into view_ and is added to the same thread, so one step would reach both the
    // view and the bar.
    CountingBar bar(view_);
    TAnimationThread* thread = OxAnimationThread();
    thread->AddPlayBar(&bar);
    // This command makes the view step the thread from inside its own window procedure. The view
    // records being busy once but is stepped zero times there, and Step reports 2.
    SendMessageW(view_->GetHwnd(), WM_COMMAND, ProbeView::kStepInside, 0);
    EXPECT_EQ(view_->busyInside, 1);
    EXPECT_EQ(view_->steppedInside, 0) << "neither the view nor the bar playing into it";
    EXPECT_EQ(thread->Step(), 2);
    thread->RemovePlayBar(&bar);
    view_->StopAnimation();
    EXPECT_FALSE(thread->Running());
}

TEST_F(View3d, DestroyingASpinningViewTakesItOffTheThread) {
    ShowScene();
    view_->StartAutoRotate();
    TAnimationThread* thread = OxAnimationThread();
    ASSERT_TRUE(thread->Running());
    ::DestroyWindow(view_->GetHwnd());
    view_ = nullptr;
    EXPECT_EQ(thread->HasWork(), 0);
    EXPECT_FALSE(thread->Running());
    // Any message posted before the destruction is delivered now, with no view left to receive it.
    Pump();
}

TEST(AnimationThread, BarsAndViewsShareOneWorkerThatStopsCleanly) {
    // A thread object of its own, separate from the process-wide one used by the view tests.
    TAnimationThread thread;
    CountingBar first, second;
    thread.AddPlayBar(&first);
    ASSERT_TRUE(thread.Running());
    // The second bar joins the running worker, returns 1 and does not start another one, so the
    // start count stays 1.
    EXPECT_EQ(thread.AddPlayBar(&second), 1);
    EXPECT_EQ(thread.StartCount(), 1);
    // Waits up to ten seconds, yielding, for the second bar to tick twice, so both bars are known
    // to be stepped by the one worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (second.ticks.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GE(second.ticks.load(), 2);
    thread.RemovePlayBar(&first);
    EXPECT_TRUE(thread.Running());
    const int firstTicks = first.ticks.load();

    // Removing the last item while holding the animation lock neither deadlocks nor steps again.
    thread.Lock(1);
    thread.RemovePlayBar(&second);
    const int secondTicks = second.ticks.load();
    EXPECT_FALSE(thread.Running());
    thread.Lock(0);
    EXPECT_EQ(first.ticks.load(), firstTicks);
    EXPECT_EQ(second.ticks.load(), secondTicks);

    // A new item starts a fresh worker.
    thread.AddPlayBar(&first);
    EXPECT_EQ(thread.StartCount(), 2);
    thread.Stop();
    const int stopped = first.ticks.load();
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(first.ticks.load(), stopped);
}

TEST(AnimationThread, TheLockDoesNothingWithoutTheThread) {
    // No process-wide thread exists yet. Until one is created, the lock calls must not block.
    ASSERT_EQ(OxAnimationThread(), nullptr);
    OxInstallAnimationThreadHooks();
    OxAnimationLock(0);  // no thread, so no lock to leave
    OxAnimationLock(1);
    OxAnimationLock(0);
    OxCreateAnimationThread();
    ASSERT_NE(OxAnimationThread(), nullptr);
    // Two nested Lock(1) calls are balanced by two Lock(0) calls. After the thread is destroyed,
    // Lock(0) is again a call with no effect.
    OxAnimationLock(1);
    OxAnimationLock(1);
    OxAnimationLock(0);
    OxAnimationLock(0);
    OxDestroyAnimationThread();
    EXPECT_EQ(OxAnimationThread(), nullptr);
    OxAnimationLock(0);
}

}  // namespace
