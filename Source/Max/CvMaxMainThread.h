// 3ds max is called on its main thread only, yet the applications' requests arrive on the
// connection's thread. A hidden window made on the main thread runs such calls there: the caller
// sends it the work and waits, for a bounded time, until the main thread has run it whole.
#pragma once

#include <functional>

/// How long a call from another thread waits for the main thread, in milliseconds.
inline constexpr int kCvMaxMainThreadWaitMs = 30000;

/// Makes the hidden window on the calling thread, which becomes the main thread. Once; 1 when the
/// window exists.
int CvMaxStartMainThread();
/// Ends the waits of calls in flight (their work does not run), lets no new call wait, and
/// destroys the window. Main thread only; nothing when not started.
void CvMaxStopMainThread();
/// 1 on the main thread, and on any thread before the start.
int CvMaxOnMainThread();
/// Runs work on the main thread, whole: at once on the main thread (or before the start);
/// otherwise through the hidden window, waiting at most the bound. 1 when the work ran to its
/// end; 0 when the wait ended first or the window is gone, with the reason (naming what) in the
/// debug log. Work that was started stays running on the main thread after a time-out, so it
/// must own (or share) everything it touches.
int CvMaxRunOnMainThread(const char* what, std::function<void()> work);
/// Sets the bound in milliseconds (tests lower it); returns the previous one.
int CvMaxSetMainThreadWait(int ms);
