// The link to the running paint application through registered window messages. A hidden window
// of our own receives the application's reply to the discovery message; load and save requests
// carry one 32-bit value, the log id of the exchange file (CvLWPaths.h). Each button action makes
// its own link and drops it at its end; everything runs on the caller's thread.
#pragma once

#include "windows.h"

#include <cstdint>
#include <memory>

/// How long EnsureRunning waits for a started application to answer, and how often it asks.
inline constexpr int kCvPaintAppLaunchTimeoutMs = 20000;
inline constexpr int kCvPaintAppPollMs = 100;

/// The value of kCvLWDirectoriesKey that replaces the wait for a started application (decimal
/// milliseconds, 1 to kCvPaintAppLaunchWaitMaxMs; anything else is ignored).
inline constexpr const char* kCvPaintAppLaunchWaitValue = "Launch Wait";
inline constexpr int kCvPaintAppLaunchWaitMaxMs = 600000;

/// Sets the wait of every link made afterwards (kCvPaintAppLaunchTimeoutMs unless set; tests
/// shorten it). Returns the previous value.
int CvPaintAppLinkSetLaunchTimeout(int ms);

class CvPaintAppLink {
public:
    CvPaintAppLink();
    virtual ~CvPaintAppLink();
    CvPaintAppLink(const CvPaintAppLink&) = delete;
    CvPaintAppLink& operator=(const CvPaintAppLink&) = delete;

    /// The value load and save requests carry. Returns 1.
    int SetRequestValue(uint32_t value);
    /// One discovery pass: every top-level window whose title starts with "Tessara" is asked to
    /// reply. 1 when an application window is known afterwards.
    int FindPaintApp();
    /// A discovery pass; when nothing answers, Launch and ask again every kCvPaintAppPollMs until
    /// an answer or the time-out. 1 when the application answered.
    int EnsureRunning();
    /// EnsureRunning, then brings the application's window to the top. Returns 1.
    int BringToFront();
    /// EnsureRunning, then sends "MarrowV2:LoadMe" with the request value. Returns 1.
    int RequestLoad();
    /// One discovery pass (no launch); when the application answered, sends "MarrowV2:SaveMe"
    /// with the request value and returns 1, else 0.
    int RequestSave();
    /// Starts "<Base Directory>/Tessara.exe" (Base Directory of kCvLWDirectoriesKey, read without
    /// creating or changing the key; the file name matched without regard to case when needed).
    /// 1 when the process was started; 0 when the value is missing, the file does not exist or the
    /// start failed.
    int Launch();

    /// The application's window (null until a reply named it) and our own hidden window.
    HWND AppWindow() const;
    HWND OwnWindow() const;

    struct Window;

private:
    std::unique_ptr<Window> window_;
    int timeoutMs_;
};

/// The hidden window's procedure: "MarrowV2:MarrowReplying" from a window of one of this user's
/// processes names the application's window; replies naming anything else are ignored.
LRESULT CvPaintAppLinkWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
