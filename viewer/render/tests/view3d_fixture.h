// The 3D view tests' fixture: the engine started with the stand-in driver plug-in, and a view window
// whose object records what its seams are asked.
#pragma once

#include "ox_view3d.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ox_animation.h"
#include "ox_animlock.h"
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

namespace viewtest {

// The view as the factory makes it, recording what its seams are asked.
class ProbeView : public Ox_View3d {
public:
    using Ox_View3d::Ox_View3d;
    // Records every requested point. The base menu runs only when realMenu is set, so plain View3d
    // tests see the request without a tracked popup.
    void ShowContextMenu(int x, int y) override {
        menus.push_back({x, y});
        if (realMenu)
            Ox_View3d::ShowContextMenu(x, y);
    }
    // kStepInside is handled here rather than logged or forwarded: it steps the animation thread
    // from inside a command handler and stores both the step's result and Busy() at that moment.
    // Every other id is appended to commands and then passed to the base view.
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
    bool realMenu = false;
    std::vector<POINT> menus;
    std::vector<int> commands;
    // These stay at -1 and 0 until a kStepInside command arrives while an animation thread exists.
    int steppedInside = -1;
    int busyInside = 0;
};

// SetUp installs this as the kView3d factory, so every view window created afterwards is a
// ProbeView and FromWindow's result can be cast to one. The creation struct is ignored.
inline Ox_Window* MakeProbe(HWND window, const CREATESTRUCTW*) { return new ProbeView(window); }

// A play bar as the thread sees it: counts its ticks.
class CountingBar final : public OxAnimatedBar {
public:
    // AnimationView returns whatever window was passed here, which is null by default.
    explicit CountingBar(Ox_Window* view = nullptr) : view_(view) {}
    // fetch_add on the atomic keeps the count exact even when AnimationTick runs on a thread other
    // than the one reading ticks.
    void AnimationTick() override { ticks.fetch_add(1); }
    Ox_Window* AnimationView() override { return view_; }
    std::atomic<int> ticks{0};

private:
    Ox_Window* view_;
};

// Drains the queue without blocking. It loops until PeekMessageW finds nothing, so messages posted
// by handlers during dispatch are handled in the same call.
inline void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Handles this thread's messages until the condition holds; false after the time-out.
template <typename Pred>
bool PumpUntil(Pred done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    // The deadline is fixed once. Because done() is checked before the clock, a condition that
    // already holds returns true even with a zero limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Pump();
        std::this_thread::yield();
    }
    return true;
}

// The tolerance applies per component, not to the distance. With the default eps, (0,0,0) and
// (5e-5,5e-5,5e-5) are near even though they lie about 8.7e-5 apart, and a difference exactly
// equal to eps fails the strict comparison.
inline bool Near(const ox_VECTOR& a, const ox_VECTOR& b, float eps = 1e-4f) {
    return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps && std::fabs(a.z - b.z) < eps;
}

// Returns the log's texts in log order, converted to narrow strings. The result is empty when
// OxMessageLog returns null.
inline std::vector<std::string> LoggedTexts() {
    std::vector<std::string> out;
    if (const ox_PTRLIST* log = OxMessageLog())
        for (int i = 0; i < log->Count(); ++i)
            out.push_back(OxToAnsi(static_cast<const ox_MESSAGE*>(log->Get(i))->text));
    return out;
}

class View3d : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry file and the state folder are redirected into the scratch directory before
        // ForgetRegistry and the settings key are applied, so no test reads another test's
        // settings.
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        setenv("XDG_STATE_HOME", dir_.File("state").c_str(), 1);
        win32test::ForgetRegistry();
        win32test::ResetKeyState();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\View3dTest");
        OxClearMessageLog();  // the tests read what the view logs
        OxInstallDriverHooks();
        OxInstallViewHooks();
        OxSetWindowFactory(OxWindowClass::kView3d, MakeProbe);
        std::filesystem::create_directories(dir_.File("plugins"));
        std::filesystem::copy_file(TESTDRV_PLUGIN, dir_.File("plugins/drv.oxd"));
        // Derived fixtures must assign driverScript_ before calling this SetUp. The script is
        // written beside the plug-in before the engine is initialised with that folder.
        if (!driverScript_.empty())
            std::ofstream(dir_.File("plugins/drv.txt")) << driverScript_;
        // folder_ is a member, so init.pluginFolder points at storage that lives as long as the
        // fixture.
        folder_ = OxToWide(dir_.File("plugins"));
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = folder_.c_str();
        // A failing ASSERT returns from SetUp early. TearDown still runs, which is why it checks
        // view_ for null.
        ASSERT_NE(InitVistara3D(&init), 0u);
        ASSERT_NE(OxAnimationThread(), nullptr);
        window_ = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kView3d), u"", WS_POPUP | WS_VISIBLE, 0, 0,
                                  kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // This cast holds only because MakeProbe was installed as the factory above.
        view_ = static_cast<ProbeView*>(Ox_View3d::FromWindow(window_));
        ASSERT_NE(view_, nullptr);
        view_->ResizeToClient();
    }
    // The window is destroyed and its messages pumped while the engine is still up. Only then is
    // the engine shut down and the factory removed.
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
        // The tetrahedron spans -1 to 1 on every axis, so its bounds diagonal is sqrt(12), about
        // 3.46. The flat square is split into two triangles along the 0–2 diagonal.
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
        // Commit runs once, after the vertices and faces are filled in.
        scene->Commit(0);
        return scene;
    }
    ox_SCENE* ShowScene(bool flat = false) {
        ox_SCENE* scene = MakeScene(flat);
        view_->SetScene(scene);
        return scene;
    }
    // Needs a scene to have been shown first, because view_->Scene() is dereferenced directly.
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
    // The message is posted and then pumped, so the view's handler has run by the time this
    // returns.
    void Mouse(UINT msg, int x, int y, int wheel = 0) {
        win32test::PostMouseAt(view_->GetHwnd(), msg, x, y, wheel);
        Pump();
    }
    // Only one move arrives between the press and the release, so the view sees a jump with no
    // intermediate positions.
    void Drag(int x0, int y0, int x1, int y1) {
        Mouse(WM_LBUTTONDOWN, x0, y0);
        Mouse(WM_MOUSEMOVE, x1, y1);
        Mouse(WM_LBUTTONUP, x1, y1);
    }
    void Key(UINT vk) {
        // SendMessageW delivers the key synchronously. No WM_KEYUP follows.
        SendMessageW(view_->GetHwnd(), WM_KEYDOWN, vk, 0);
    }
    win32test::Pixels Painted() {
        // Invalidating without erase and then calling UpdateWindow forces a synchronous WM_PAINT
        // before the surface is captured.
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

}  // namespace viewtest
