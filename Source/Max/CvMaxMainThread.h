// 3ds max is called on its main thread only, yet the applications' requests arrive on the
// connection's thread. A hidden window made on the main thread runs such calls there: the caller
// sends it the work and waits, for a bounded time, until the main thread has run it whole; or,
// for work whose outcome nobody needs (a message for the user), posts it and goes on.
#pragma once

#include <functional>

/// How long a call from another thread waits for the main thread, in milliseconds.
inline constexpr int kCvMaxMainThreadWaitMs = 30000;

/// Makes the hidden window on the calling thread, which becomes the main thread. Once; 1 when the
/// window exists.
int CvMaxStartMainThread();
/// Ends the waits of calls in flight (their work does not run), lets no new call wait, and
/// destroys the window. Main thread only; nothing when not started. The main thread stays known:
/// calls from other threads afterwards are answered "closing" and run nothing.
void CvMaxStopMainThread();
/// 1 on the main thread, and on any thread before the first start; 0 on other threads, also
/// after the stop.
int CvMaxOnMainThread();
/// Runs work on the main thread, whole: at once on the main thread (or before the start);
/// otherwise through the hidden window, waiting at most the bound. 1 when the work ran to its
/// end; 0 when the wait ended first or the window is gone, with the reason (naming what) in the
/// debug log. Work that was started stays running on the main thread after a time-out, so it
/// must own (or share) everything it touches. Work arriving while an export runs on the main
/// thread (CvMaxExportGuard) waits, within the bound, until that export has ended.
int CvMaxRunOnMainThread(const char* what, std::function<void()> work);
/// Hands work to the main thread without waiting for it: the main thread runs it when it next
/// handles messages (work meeting an export in progress runs after the export). For what no caller
/// needs the outcome of, such as a message box, so the calling thread never waits for the user;
/// work owns what it uses. Before the start it runs at once. 1 when the work was handed over (or
/// ran); 0 once the stop has begun, with the reason in the debug log. Work still queued when
/// CvMaxStopMainThread runs is dropped without running.
int CvMaxPostToMainThread(const char* what, std::function<void()> work);
/// As CvMaxRunOnMainThread, for work that touches what the caller only lends: work the main
/// thread has started is waited for to its end, also past the bound (then 1), so nothing it uses
/// is freed under it. Work not yet started when the bound passes never runs.
int CvMaxRunOnMainThreadBorrowing(const char* what, std::function<void()> work);
/// Sets the bound in milliseconds (tests lower it); returns the previous one.
int CvMaxSetMainThreadWait(int ms);

/// Marks an export in progress on the main thread for as long as it lives. The export's own
/// message boxes handle messages, so work from other threads would otherwise run inside it.
class CvMaxExportGuard {
public:
    CvMaxExportGuard();
    ~CvMaxExportGuard();
    CvMaxExportGuard(const CvMaxExportGuard&) = delete;
    CvMaxExportGuard& operator=(const CvMaxExportGuard&) = delete;

    /// False when an export was in progress already (an export started from inside another one):
    /// the caller must not export, and the guard marks nothing.
    bool Entered() const { return entered_; }

private:
    bool entered_ = false;
};
