#include "ox_view3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ox_animation.h"
#include "ox_animation_link.h"
#include "ox_animthread.h"
#include "ox_camera.h"
#include "ox_driver_select.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "scratch_dir.h"
#include "win32_testing.h"
#include "win32_ui_testing.h"

namespace {

// The view as the factory makes it, recording what its seams are asked.
class ProbeView : public Ox_View3d {
public:
    using Ox_View3d::Ox_View3d;
    void ShowContextMenu(int x, int y) override { menus.push_back({x, y}); }
    void OnCommand(int id, LPARAM control, int code) override {
        if (id == kStepInside && OxAnimationThread()) {
            steppedInside = OxAnimationThread()->Step();
            busyInside = Busy();
            return;
        }
        commands.push_back(id);
        Ox_View3d::OnCommand(id, control, code);
    }
    static constexpr int kStepInside = 12345;
    std::vector<POINT> menus;
    std::vector<int> commands;
    int steppedInside = -1;
    int busyInside = 0;
};

Ox_Window* MakeProbe(HWND window, const CREATESTRUCTW*) { return new ProbeView(window); }

// A play bar as the thread sees it: counts its ticks.
class CountingBar final : public OxAnimatedBar {
public:
    explicit CountingBar(Ox_Window* view = nullptr) : view_(view) {}
    void AnimationTick() override { ticks.fetch_add(1); }
    Ox_Window* AnimationView() override { return view_; }
    std::atomic<int> ticks{0};

private:
    Ox_Window* view_;
};

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Handles this thread's messages until the condition holds; false after the time-out.
template <typename Pred>
bool PumpUntil(Pred done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Pump();
        std::this_thread::yield();
    }
    return true;
}

bool Near(const ox_VECTOR& a, const ox_VECTOR& b, float eps = 1e-4f) {
    return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps && std::fabs(a.z - b.z) < eps;
}

std::vector<std::string> LoggedTexts() {
    std::vector<std::string> out;
    if (const ox_PTRLIST* log = OxMessageLog())
        for (int i = 0; i < log->Count(); ++i)
            out.push_back(OxToAnsi(static_cast<const ox_MESSAGE*>(log->Get(i))->text));
    return out;
}

class View3d : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        setenv("XDG_STATE_HOME", dir_.File("state").c_str(), 1);
        win32test::ForgetRegistry();
        win32test::ResetKeyState();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\View3dTest");
        OxInstallDriverHooks();
        OxInstallViewHooks();
        OxSetWindowFactory(OxWindowClass::kView3d, MakeProbe);
        std::filesystem::create_directories(dir_.File("plugins"));
        std::filesystem::copy_file(TESTDRV_PLUGIN, dir_.File("plugins/drv.oxd"));
        if (!driverScript_.empty())
            std::ofstream(dir_.File("plugins/drv.txt")) << driverScript_;
        folder_ = OxToWide(dir_.File("plugins"));
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = folder_.c_str();
        ASSERT_NE(InitVistara3D(&init), 0u);
        ASSERT_NE(OxAnimationThread(), nullptr);
        window_ = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kView3d), u"", WS_POPUP | WS_VISIBLE, 0, 0,
                                  kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        view_ = static_cast<ProbeView*>(Ox_View3d::FromWindow(window_));
        ASSERT_NE(view_, nullptr);
        view_->ResizeToClient();
    }
    void TearDown() override {
        if (view_)
            ::DestroyWindow(view_->GetHwnd());
        Pump();
        DoneVistara3D();
        OxSetWindowFactory(OxWindowClass::kView3d, nullptr);
        OxClearMessageLog();
        win32test::ResetKeyState();
        win32test::ForgetRegistry();
    }

    // A tetrahedron round the origin (or a flat square in z = 0), with a camera of its own.
    ox_SCENE* MakeScene(bool flat = false) {
        ox_SCENE* scene = ox_SCENE::Create();
        ox_MESH* mesh = scene->CreateMesh();
        if (flat) {
            mesh->SetVertexCount(4, 0);
            mesh->vertices[0] = {-1, -1, 0};
            mesh->vertices[1] = {1, -1, 0};
            mesh->vertices[2] = {1, 1, 0};
            mesh->vertices[3] = {-1, 1, 0};
            mesh->SetFaceCount(2, 3, 0);
            const int faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (int f = 0; f < 2; ++f)
                for (int k = 0; k < 3; ++k)
                    mesh->faces[f][k] = faces[f][k];
        } else {
            mesh->SetVertexCount(4, 0);
            mesh->vertices[0] = {-1, -1, -1};
            mesh->vertices[1] = {1, -1, -1};
            mesh->vertices[2] = {0, 1, -1};
            mesh->vertices[3] = {0, 0, 1};
            mesh->SetFaceCount(4, 3, 0);
            const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
            for (int f = 0; f < 4; ++f)
                for (int k = 0; k < 3; ++k)
                    mesh->faces[f][k] = faces[f][k];
        }
        scene->Commit(0);
        return scene;
    }
    ox_SCENE* ShowScene(bool flat = false) {
        ox_SCENE* scene = MakeScene(flat);
        view_->SetScene(scene);
        return scene;
    }
    ox_CAMERA* Active() { return view_->Scene()->GetActiveCamera(); }
    ox_VECTOR Eye() {
        ox_VECTOR e{};
        Active()->GetEye(&e, 1);
        return e;
    }
    ox_VECTOR Target() {
        ox_VECTOR t{};
        Active()->GetTargetPoint(&t, 1);
        return t;
    }
    ox_VECTOR Up() {
        ox_VECTOR u{};
        Active()->GetUp(&u, 1);
        return u;
    }
    void Mouse(UINT msg, int x, int y, int wheel = 0) {
        win32test::PostMouseAt(view_->GetHwnd(), msg, x, y, wheel);
        Pump();
    }
    void Drag(int x0, int y0, int x1, int y1) {
        Mouse(WM_LBUTTONDOWN, x0, y0);
        Mouse(WM_MOUSEMOVE, x1, y1);
        Mouse(WM_LBUTTONUP, x1, y1);
    }
    void Key(UINT vk) {
        SendMessageW(view_->GetHwnd(), WM_KEYDOWN, vk, 0);
    }
    win32test::Pixels Painted() {
        InvalidateRect(view_->GetHwnd(), nullptr, FALSE);
        UpdateWindow(view_->GetHwnd());
        return win32test::WindowSurface(view_->GetHwnd());
    }

    static constexpr int kWidth = 96, kHeight = 72;
    std::string driverScript_;
    ScratchDir dir_;
    std::u16string folder_;
    HWND window_ = nullptr;
    ProbeView* view_ = nullptr;
};

// ---- Painting ------------------------------------------------------------------------------------------

TEST_F(View3d, PaintShowsTheDriversFrameAndBlackWithoutAScene) {
    win32test::Pixels empty = Painted();
    ASSERT_EQ(empty.width, kWidth);
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7)
            ASSERT_EQ(empty.At(x, y), RGB(0, 0, 0)) << x << ", " << y;

    ox_SCENE* scene = ShowScene();
    ASSERT_NE(view_->Driver(), nullptr);
    EXPECT_STREQ(view_->Driver()->GetName(), kOxBuiltInDriverName);
    EXPECT_EQ(view_->DriverKind(), 0);
    win32test::Pixels frame = Painted();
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
    const struct {
        int dx, dy;
        bool orbits;
    } kCases[] = {{3, 0, true}, {0, -3, true}, {2, 2, false}, {-2, 0, false}};
    ShowScene();
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        const ox_VECTOR before = Eye();
        Drag(20, 20, 20 + c.dx, 20 + c.dy);
        EXPECT_EQ(!Near(Eye(), before), c.orbits);
    }
}

TEST_F(View3d, ShortPressSelectsAndRightClickOpensTheMenu) {
    ox_SCENE* scene = ShowScene();
    auto* mesh = static_cast<ox_NODE*>(scene->Meshes()->Get(0));
    const ox_VECTOR before = Eye();
    Drag(kWidth / 2, kHeight / 2, kWidth / 2 + 2, kHeight / 2 + 2);
    EXPECT_EQ(scene->GetSelectedNode(), mesh);
    EXPECT_EQ(view_->PickedNode(), mesh);
    EXPECT_TRUE(Near(Eye(), before)) << "under 3 pixels is a click, not a drag";
    EXPECT_TRUE(view_->menus.empty());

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
    win32test::SetKeyState(VK_SHIFT, true);
    Drag(40, 30, 60, 30);
    win32test::SetKeyState(VK_SHIFT, false);
    EXPECT_TRUE(Near(Eye(), eye));
    EXPECT_FALSE(Near(Up(), up));

    // Left and right together pan: eye and target move by the same step.
    eye = Eye();
    target = Target();
    Mouse(WM_LBUTTONDOWN, 40, 30);
    Mouse(WM_RBUTTONDOWN, 40, 30);
    Mouse(WM_MOUSEMOVE, 50, 36);
    Mouse(WM_RBUTTONUP, 50, 36);
    Mouse(WM_LBUTTONUP, 50, 36);
    const ox_VECTOR eyeStep = {Eye().x - eye.x, Eye().y - eye.y, Eye().z - eye.z};
    const ox_VECTOR targetStep = {Target().x - target.x, Target().y - target.y, Target().z - target.z};
    EXPECT_FALSE(Near(eyeStep, {0, 0, 0}));
    EXPECT_TRUE(Near(eyeStep, targetStep, 1e-3f));
    EXPECT_TRUE(view_->menus.empty()) << "a right button that dragged opens no menu";

    // The wheel zooms (the field of view changes).
    const float fov = Active()->fov;
    SendMessageW(view_->GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_NEAR(Active()->fov, fov * (1 / (24.0f / 150 + 1)), 1e-5f);
}

TEST_F(View3d, KeysTurnAndDolly) {
    ShowScene();
    ox_VECTOR eye = Eye(), target = Target();
    Key(VK_LEFT);
    EXPECT_TRUE(Near(Eye(), eye)) << "a turn keeps the eye";
    EXPECT_FALSE(Near(Target(), target));
    {
        // The line of sight turns by pi / 30.
        const ox_VECTOR after = Target();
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
    view_->Scene()->EnsureProjection();
    const ox_PROJECTOR* projector = view_->Scene()->Projector();
    const float range = projector->farZ - projector->nearZ;
    Key(VK_UP);
    const ox_VECTOR moved = Eye();
    const float step = std::sqrt((moved.x - eye.x) * (moved.x - eye.x) + (moved.y - eye.y) * (moved.y - eye.y) +
                                 (moved.z - eye.z) * (moved.z - eye.z));
    EXPECT_NEAR(step, range * 0.05f, 1e-3f * std::max(1.0f, range));
    EXPECT_GT(distance, 0);
}

// ---- Views, commands and the pick callback ---------------------------------------------------------------

TEST_F(View3d, FlatSceneOpensInTheTopViewAndPresetsPickViews) {
    ShowScene(/*flat=*/true);
    EXPECT_EQ(view_->ViewCommand(), 1161);
    ox_VECTOR eye = Eye(), target = Target();
    EXPECT_NEAR(eye.x, target.x, 1e-3f);
    EXPECT_NEAR(eye.y, target.y, 1e-3f);
    EXPECT_GT(eye.z, target.z) << "looking down the z axis";

    EXPECT_EQ(view_->SetViewCommand(1158), 1158);
    EXPECT_EQ(view_->ViewCommand(), 1161);
    EXPECT_TRUE(Near(Eye(), eye));

    EXPECT_EQ(view_->SetViewCommand(1163), 1);
    EXPECT_EQ(view_->ViewCommand(), 1163);
    EXPECT_FALSE(Near(Eye(), eye));
    EXPECT_EQ(view_->SelectTopView(), 1);
    EXPECT_EQ(view_->ViewCommand(), 1161);
}

struct PickLog {
    std::vector<int> events;
    int answer = kOxPickRemove;
    ox_NODE* hitNode = nullptr;
};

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
    EXPECT_EQ(view_->SetPickCallback(RecordPick, nullptr), 0);
    EXPECT_EQ(scene->SetPickCallback(reinterpret_cast<intptr_t>(&RecordPick), &log), 1);
    EXPECT_EQ(view_->SetPickCallback(RecordPick, &log), 0) << "one at a time";
    win32test::CursorDescription cursor;
    ASSERT_TRUE(win32test::DescribeCursor(view_->Cursor(), &cursor));
    EXPECT_EQ(cursor.id, 121);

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
    view_->SetScene(MakeScene());
    EXPECT_EQ(log.events, (std::vector<int>{kOxPickEventHit, kOxPickEventRemoved}));
}

TEST_F(View3d, MeshCommandsToggleOnlyListedMeshes) {
    ox_SCENE* scene = ShowScene();
    auto* mesh = static_cast<ox_NODE*>(scene->Meshes()->Get(0));
    const HWND hwnd = view_->GetHwnd();
    SendMessageW(hwnd, WM_COMMAND, 34000, 0);
    EXPECT_TRUE(mesh->Flags() & kOxNodeHidden);
    SendMessageW(hwnd, WM_COMMAND, 34000, 0);
    EXPECT_FALSE(mesh->Flags() & kOxNodeHidden);
    for (int id : {34001, 34100}) {
        SendMessageW(hwnd, WM_COMMAND, static_cast<WPARAM>(id), 0);
        EXPECT_FALSE(mesh->Flags() & kOxNodeHidden) << id;
    }
    EXPECT_TRUE(view_->commands.empty());
}

// ---- Drivers ---------------------------------------------------------------------------------------------

TEST_F(View3d, SwitchingDriversSwapsWindowsAndStoresTheChoice) {
    ShowScene();
    EXPECT_EQ(view_->GetDriverMenuId("test_driver"), 1620);
    EXPECT_EQ(view_->GetDriverMenuId("TEST_DRIVER"), 1620);
    EXPECT_EQ(view_->GetDriverMenuId(kOxBuiltInDriverName), 1100);
    EXPECT_EQ(view_->GetDriverMenuId(nullptr), 1100);

    const HWND old = view_->GetHwnd();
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

    view_->SwitchDriver(1100, 0);
    EXPECT_STREQ(view_->Driver()->GetName(), kOxBuiltInDriverName);
    SettingsReadString("Render", "API", stored, sizeof stored);
    EXPECT_STREQ(stored, "test_driver") << "without flag 1 the choice is not stored";
    EXPECT_TRUE(LoggedTexts().empty());
}

class FailingDriverView : public View3d {
protected:
    void SetUp() override {
        driverScript_ = "failafter 1\n";
        View3d::SetUp();
    }
};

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
    TAnimationThread* thread = OxAnimationThread();
    const int starts = thread->StartCount();
    Drag(30, 30, 40, 34);
    ASSERT_EQ(view_->AutoRotation(), 13);
    EXPECT_TRUE(thread->Running());
    EXPECT_EQ(thread->StartCount(), starts + 1);
    for (int turn = 0; turn < 3; ++turn) {
        const ox_VECTOR before = Eye();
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
    Pump();
    EXPECT_TRUE(Near(Eye(), still)) << "a step posted before the stop changes nothing";
}

TEST_F(View3d, AViewInItsWindowProcedureIsSkipped) {
    ShowScene();
    view_->StartAutoRotate();
    CountingBar bar(view_);
    TAnimationThread* thread = OxAnimationThread();
    thread->AddPlayBar(&bar);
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
    Pump();
}

TEST(AnimationThread, BarsAndViewsShareOneWorkerThatStopsCleanly) {
    TAnimationThread thread;
    CountingBar first, second;
    thread.AddPlayBar(&first);
    ASSERT_TRUE(thread.Running());
    EXPECT_EQ(thread.AddPlayBar(&second), 1);
    EXPECT_EQ(thread.StartCount(), 1);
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
    ASSERT_EQ(OxAnimationThread(), nullptr);
    OxInstallAnimationThreadHooks();
    OxAnimationLock(0);  // no thread, so no lock to leave
    OxAnimationLock(1);
    OxAnimationLock(0);
    OxCreateAnimationThread();
    ASSERT_NE(OxAnimationThread(), nullptr);
    OxAnimationLock(1);
    OxAnimationLock(1);
    OxAnimationLock(0);
    OxAnimationLock(0);
    OxDestroyAnimationThread();
    EXPECT_EQ(OxAnimationThread(), nullptr);
    OxAnimationLock(0);
}

}  // namespace
