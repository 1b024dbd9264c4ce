#include "CvMaxMainThread.h"

#include "CvCommon.h"
#include "CvMaxPlugin.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr const char* kWindowClass = "CvMaxMainThread";
constexpr UINT kRunMessage = WM_APP + 0x4D;  // wParam: the job's number

struct Job {
    std::function<void()> work;
};

struct Dispatcher {
    std::mutex mutex;
    HWND window = nullptr;
    std::thread::id main;
    bool started = false;
    bool closing = false;
    int waitMs = kCvMaxMainThreadWaitMs;
    uint64_t nextJob = 1;
    // Jobs sent and not yet taken by the main thread. A job that the main thread takes is run
    // from its own reference, so a sender that gave up leaves nothing behind that it used.
    std::map<uint64_t, std::shared_ptr<Job>> jobs;
    std::atomic<int> inFlight{0};
};

Dispatcher& D() {
    static Dispatcher d;
    return d;
}

LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg != kRunMessage)
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    Dispatcher& d = D();
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        auto it = d.jobs.find(static_cast<uint64_t>(wparam));
        if (it == d.jobs.end() || d.closing)
            return 0;
        job = std::move(it->second);
        d.jobs.erase(it);
    }
    job->work();
    return 1;
}

void Log(const char* what, const std::string& why) {
    CvDebugLog(("CvMaxMainThread: " + std::string(what ? what : "call") + " not run: " + why + "\n").c_str());
}

}  // namespace

int CvMaxStartMainThread() {
    Dispatcher& d = D();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.started)
            return d.window ? 1 : 0;
    }
    WNDCLASSA cls{};
    cls.lpfnWndProc = WindowProc;
    cls.hInstance = CvMaxModuleHandle();
    cls.lpszClassName = kWindowClass;
    RegisterClassA(&cls);
    HWND window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, CvMaxModuleHandle(), nullptr);
    std::lock_guard<std::mutex> lock(d.mutex);
    d.window = window;
    d.main = std::this_thread::get_id();
    d.started = true;
    d.closing = false;
    return window ? 1 : 0;
}

void CvMaxStopMainThread() {
    Dispatcher& d = D();
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.started || d.main != std::this_thread::get_id())
            return;
        d.closing = true;
        window = d.window;
    }
    // Senders already waiting are answered at once (the work does not run) as the main thread
    // handles their messages here; new ones no longer wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (d.inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (window && PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        std::this_thread::yield();
    }
    if (window)
        DestroyWindow(window);
    UnregisterClassA(kWindowClass, CvMaxModuleHandle());
    std::lock_guard<std::mutex> lock(d.mutex);
    d.window = nullptr;
    d.started = false;
    d.jobs.clear();
}

int CvMaxOnMainThread() {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.mutex);
    return !d.started || d.main == std::this_thread::get_id() ? 1 : 0;
}

int CvMaxSetMainThreadWait(int ms) {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.mutex);
    const int old = d.waitMs;
    d.waitMs = ms;
    return old;
}

int CvMaxRunOnMainThread(const char* what, std::function<void()> work) {
    if (CvMaxOnMainThread()) {
        work();
        return 1;
    }
    Dispatcher& d = D();
    uint64_t id = 0;
    HWND window = nullptr;
    int waitMs = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.closing || !d.window) {
            Log(what, "the plug-in is closing");
            return 0;
        }
        id = d.nextJob++;
        auto job = std::make_shared<Job>();
        job->work = std::move(work);
        d.jobs.emplace(id, std::move(job));
        window = d.window;
        waitMs = d.waitMs;
        ++d.inFlight;
    }
    DWORD_PTR result = 0;
    const LRESULT sent = SendMessageTimeoutA(window, kRunMessage, static_cast<WPARAM>(id), 0, SMTO_NORMAL,
                                             static_cast<UINT>(waitMs), &result);
    bool taken = true, closing = false;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        taken = d.jobs.erase(id) == 0;
        closing = d.closing;
    }
    --d.inFlight;
    if (sent && result == 1)
        return 1;
    if (closing)
        Log(what, "the plug-in is closing");
    else if (!taken)
        Log(what, "the main thread did not take it within " + std::to_string(waitMs) + " ms");
    else
        Log(what, "the main thread did not finish it within " + std::to_string(waitMs) + " ms");
    return 0;
}
