/*
 * Plays the application's animation controller behind the engine's play bar and answers the
 * script's play-bar commands. SetUpPlayBar builds the bar window, with a toolbar and a track bar
 * inside it, below the top window. It then hands the bar those two windows, the top window's scene
 * and Controller through kOxPlayBarSetup, and later calls only send that set-up again. The bar
 * reads and sets the time, rate, items and lock through Controller, which keeps them all in
 * g_animation. The first "animation" command freezes the tick count, so each "tick" moves the
 * bar's clock by an exact step and then waits for the bar to set the time.
 */
#include "playbar.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "ox_playsetup.h"
#include "win32_testing.h"

namespace viewerapp {
namespace {

// The animation the script describes, as the application's controller answers it.
struct Animation {
    float time = 0, length = 0, rate = 0;
    int lock = 0, item = 0;
    int sets = 0;  // how often the bar set the time
    std::vector<std::u16string> items{u"Take 1", u"Take 2", u"Take 3"};
} g_animation;

// Answers 0 for any operation it does not know. Operation 2 also counts each set time in sets,
// which is what WaitForStep watches.
int Controller(void*, ox_SCENE*, int operation, intptr_t a, intptr_t b, void* out) {
    auto* value = static_cast<float*>(out);
    switch (operation) {
    case 2:
        if (!value)
            return 0;
        g_animation.time = *value;
        ++g_animation.sets;
        return 1;
    case 3: if (value) *value = g_animation.time; return value != nullptr;
    case 4: if (value) *value = g_animation.length; return value != nullptr;
    case 5: if (value) g_animation.rate = *value; return value != nullptr;
    case 7: return static_cast<int>(g_animation.items.size());
    case 8: {
        auto* name = reinterpret_cast<char16_t*>(b);
        if (!name || a < 0 || static_cast<size_t>(a) >= g_animation.items.size())
            return 0;
        const std::u16string& item = g_animation.items[static_cast<size_t>(a)];
        // A name is cut to 255 characters and ended with a zero, so at most 256 char16_t are
        // written: "Take 1" writes 6 and then the terminator.
        size_t n = std::min<size_t>(item.size(), 255);
        item.copy(name, n);
        name[n] = 0;
        return 1;
    }
    case 9:
        // An out-of-range index leaves the chosen item as it was and answers 0.
        if (a < 0 || static_cast<size_t>(a) >= g_animation.items.size())
            return 0;
        g_animation.item = static_cast<int>(a);
        return 1;
    case 10: return g_animation.item;
    case 14: return g_animation.lock;
    case 15: g_animation.lock = a != 0; return 1;
    default: return 0;
    }
}

constexpr int kBarHeight = 28;
HWND g_bar = nullptr, g_top = nullptr, g_toolbar = nullptr, g_track = nullptr;
bool g_clockStopped = false;

int SendSetUp(HWND toolbar, HWND track) {
    ox_PLAYBARSETUP setup{};
    setup.size = sizeof setup;
    setup.toolbar = toolbar;
    setup.trackBar = track;
    setup.scene = reinterpret_cast<ox_SCENE*>(SendMessageW(g_top, 1033, 0, 0));
    setup.controller = &Controller;
    setup.top = g_top;
    return static_cast<int>(SendMessageW(g_bar, kOxPlayBarSetup, 0, reinterpret_cast<LPARAM>(&setup)));
}

// Answers 0 when no bar was built or its window is gone, as after "stop" destroys the frame.
int SetUpAgain() { return g_bar && IsWindow(g_bar) ? SendSetUp(g_toolbar, g_track) : 0; }

void PrintTime(const char* tail) { std::printf("time %g%s\n", g_animation.time, tail); }

// Runs the queued messages until the bar set the time, or gives up after a while.
bool WaitForStep() {
    // The count is taken before any message runs. The loop ends when Controller's set raises it or
    // after three seconds, and it yields while the queue is empty.
    const int sets = g_animation.sets;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (g_animation.sets == sets && std::chrono::steady_clock::now() < deadline) {
        MSG m;
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        } else {
            std::this_thread::yield();
        }
    }
    return g_animation.sets != sets;
}

}  // namespace

void SetUpPlayBar(HWND frame, HWND top, HINSTANCE engine) {
    if (!frame || !top)
        return;
    g_top = top;
    // A new bar is built only when there is none, its window is gone, or a later "frame" made a
    // new frame. Otherwise the set-up is sent again so the bar takes up a newly opened scene.
    if (!g_bar || !IsWindow(g_bar) || GetParent(g_bar) != frame) {
        RECT r{};
        GetWindowRect(top, &r);
        const int width = r.right - r.left, height = r.bottom - r.top;
        // The frame grows by the bar's height; the top window keeps its size.
        RECT f{};
        GetWindowRect(frame, &f);
        SetWindowPos(frame, nullptr, 0, 0, f.right - f.left, f.bottom - f.top + kBarHeight, SWP_NOMOVE | SWP_NOZORDER);
        // The bar starts at the top window's bottom edge. A 240-high top window puts it at y 240,
        // in a frame grown by 28.
        g_bar = CreateWindowExW(0, u"VIEW_ANIMATE_WND", u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, height, 0, 0,
                                frame, nullptr, engine, nullptr);
        g_toolbar = CreateWindowExW(0, u"Ox_Toolbar", u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, g_bar, nullptr, engine,
                                    nullptr);
        g_track = CreateWindowExW(0, u"KB_TrackBar3d", u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, g_bar, nullptr, engine,
                                  nullptr);
        SendSetUp(g_toolbar, g_track);
        // Sized after the set-up, so that the bar lays out its parts.
        MoveWindow(g_bar, 0, height, width, kBarHeight, TRUE);
        return;
    }
    SetUpAgain();
}

bool PlayBarCommand(const std::string& command, std::istringstream& words) {
    if (command == "animation") {
        words >> g_animation.length;
        // The clock is frozen only once, so later "animation" commands keep the frozen count
        // rather than freezing it at a new one.
        if (!g_clockStopped) {
            win32test::FreezeTickCount(GetTickCount());
            g_clockStopped = true;
        }
        std::printf("result %d\n", SetUpAgain());
    } else if (command == "bar") {
        int id = 0;
        words >> id;
        if (g_bar && IsWindow(g_bar))
            SendMessageW(g_bar, WM_COMMAND, static_cast<WPARAM>(id), 0);
        PrintTime("");
    } else if (command == "tick") {
        DWORD ms = 0;
        std::string how;
        words >> ms >> how;
        win32test::AdvanceTickCount(ms);
        // With "nowait" no message is run. Otherwise " idle" marks a wait in which the bar set no
        // time.
        if (how == "nowait")
            std::printf("ticked\n");
        else
            PrintTime(WaitForStep() ? "" : " idle");
    } else if (command == "animation-state") {
        std::printf("animation time %g length %g rate %g lock %d item %d sets %d\n", g_animation.time,
                    g_animation.length, g_animation.rate, g_animation.lock, g_animation.item, g_animation.sets);
    } else {
        return false;
    }
    return true;
}

}  // namespace viewerapp
