#include "CvMaxMainThread.h"

#include "CvCommon.h"
#include "CvMaxPlugin.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kWindowClass = "CvMaxMainThread";
constexpr UINT kRunMessage = WM_APP + 0x4D;  // wParam: the job's number
// The window's answer to work that arrives during an export: not taken, send it again later.
constexpr LRESULT kDeferred = 2;

struct Job {
    std::string what;
    std::function<void()> work;
    // Under the dispatcher's mutex:
    bool deferred = false;  // told once that it waits for an export
    bool started = false;   // the main thread took it
    bool done = false;      // and ran it to its end
    bool posted = false;    // nobody waits for it (CvMaxPostToMainThread)
};

struct Dispatcher {
    std::mutex mutex;
    std::condition_variable changed;  // an export ended, a job ended, or the stop began
    HWND window = nullptr;
    // The thread that started the dispatcher; kept after the stop, so that other threads are
    // never taken for it. No id before the first start.
    std::thread::id main;
    bool started = false;
    bool closing = false;
    int exporting = 0;  // exports in progress on the main thread (at most 1)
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

void Log(const std::string& what, const std::string& why) {
    CvDebugLog(("CvMaxMainThread: " + (what.empty() ? std::string("call") : what) + " " + why + "\n").c_str());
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
        if (d.exporting > 0) {
            // The message arrived while an export's own message box handles messages: the job
            // stays listed and its sender sends it again once the export has ended (a posted job
            // is posted again by the export's guard).
            if (!it->second->deferred)
                Log(it->second->what, "waits for the export in progress");
            it->second->deferred = true;
            return kDeferred;
        }
        job = std::move(it->second);
        d.jobs.erase(it);
        job->started = true;
    }
    job->work();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        job->done = true;
    }
    d.changed.notify_all();
    return 1;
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
    d.changed.notify_all();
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
    return d.main == std::thread::id() || d.main == std::this_thread::get_id() ? 1 : 0;
}

int CvMaxSetMainThreadWait(int ms) {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.mutex);
    const int old = d.waitMs;
    d.waitMs = ms;
    return old;
}

namespace {

int Run(const char* what, std::function<void()> work, bool borrowed) {
    if (CvMaxOnMainThread()) {
        work();
        return 1;
    }
    Dispatcher& d = D();
    auto job = std::make_shared<Job>();
    job->what = what ? what : "";
    job->work = std::move(work);
    uint64_t id = 0;
    HWND window = nullptr;
    int waitMs = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.closing || !d.window) {
            Log(job->what, "not run: the plug-in is closing");
            return 0;
        }
        id = d.nextJob++;
        d.jobs.emplace(id, job);
        window = d.window;
        waitMs = d.waitMs;
        ++d.inFlight;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool ran = false;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        // Rounded up: a bound of 300 ms cut to whole milliseconds would give up at 299.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        DWORD_PTR result = 0;
        const LRESULT sent = SendMessageTimeoutA(window, kRunMessage, static_cast<WPARAM>(id), 0, SMTO_NORMAL,
                                                 static_cast<UINT>(left), &result);
        if (sent && result == 1) {
            ran = true;
            break;
        }
        if (!sent && IsWindow(window)) {
            // Timed out. The bound holds whatever the send's own clock said: a job not yet taken
            // is sent again while time is left (the main thread runs whichever message it takes
            // first, and the others find nothing); a job already taken is waited for until the
            // bound.
            std::unique_lock<std::mutex> lock(d.mutex);
            if (!job->started)
                continue;
            ran = d.changed.wait_until(lock, deadline, [&job] { return job->done; });
            break;
        }
        if (!sent || result != static_cast<DWORD_PTR>(kDeferred))
            break;
        std::unique_lock<std::mutex> lock(d.mutex);
        d.changed.wait_until(lock, deadline, [&d] { return d.exporting == 0 || d.closing; });
        if (d.closing)
            break;
    }
    bool taken = true, closing = false;
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        taken = d.jobs.erase(id) == 0;
        closing = d.closing;
        // Started work of a lender's goes on using what was lent: the loan ends with the work.
        if (!ran && borrowed && job->started) {
            if (!job->done) {
                lock.unlock();
                Log(job->what, "outlasts the wait of " + std::to_string(waitMs) + " ms; its caller waits for its end");
                lock.lock();
            }
            d.changed.wait(lock, [&job] { return job->done; });
            ran = true;
        }
    }
    --d.inFlight;
    if (ran)
        return 1;
    if (closing)
        Log(job->what, "not run: the plug-in is closing");
    else if (!taken)
        Log(job->what, "not run: the main thread did not take it within " + std::to_string(waitMs) + " ms");
    else
        Log(job->what, "not run: the main thread did not finish it within " + std::to_string(waitMs) + " ms");
    return 0;
}

}  // namespace

int CvMaxPostToMainThread(const char* what, std::function<void()> work) {
    Dispatcher& d = D();
    auto job = std::make_shared<Job>();
    job->what = what ? what : "";
    job->work = std::move(work);
    job->posted = true;
    HWND window = nullptr;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.closing || (d.started && !d.window)) {
            Log(job->what, "not run: the plug-in is closing");
            return 0;
        }
        if (d.started) {
            id = d.nextJob++;
            d.jobs.emplace(id, job);
            window = d.window;
        }
    }
    if (!window) {
        // Before the start there is no main thread to wait for.
        job->work();
        return 1;
    }
    if (PostMessageA(window, kRunMessage, static_cast<WPARAM>(id), 0))
        return 1;
    std::lock_guard<std::mutex> lock(d.mutex);
    d.jobs.erase(id);
    Log(job->what, "not run: the main thread's window took no message");
    return 0;
}

int CvMaxRunOnMainThread(const char* what, std::function<void()> work) {
    return Run(what, std::move(work), /*borrowed=*/false);
}

int CvMaxRunOnMainThreadBorrowing(const char* what, std::function<void()> work) {
    return Run(what, std::move(work), /*borrowed=*/true);
}

CvMaxExportGuard::CvMaxExportGuard() {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.exporting > 0)
        return;
    ++d.exporting;
    entered_ = true;
}

CvMaxExportGuard::~CvMaxExportGuard() {
    if (!entered_)
        return;
    Dispatcher& d = D();
    std::vector<uint64_t> again;
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        --d.exporting;
        // Posted work that met the export has nobody to send it again: it is posted anew.
        for (auto& [id, job] : d.jobs) {
            if (job->posted && job->deferred) {
                job->deferred = false;
                again.push_back(id);
            }
        }
        window = d.closing ? nullptr : d.window;
    }
    d.changed.notify_all();
    for (uint64_t id : again)
        if (window)
            PostMessageA(window, kRunMessage, static_cast<WPARAM>(id), 0);
}
