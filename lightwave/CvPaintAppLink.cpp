#include "CvPaintAppLink.h"

#include "CvCommon.h"
#include "CvIO.h"
#include "CvInstallPaths.h"
#include "CvLWPaths.h"
#include "UIString.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>

namespace {

constexpr const char* kClassName = "window class for Frescade-TSRA plugin messages";
constexpr const char* kWindowTitle = "window for TSRA messages";
constexpr const char* kAppName = "Tessara";
constexpr const char* kExecutable = "Tessara.exe";
// A discovery message to a window that does not answer gives up after this long, so one hung
// program whose title starts with the name cannot stop the host.
constexpr UINT kDiscoverySendTimeoutMs = 5000;

int g_launchTimeoutMs = kCvPaintAppLaunchTimeoutMs;

// 1 when hwnd is a live window of a process that runs under this user.
int SameUserWindow(HWND hwnd) {
    DWORD pid = 0;
    if (!hwnd || !IsWindow(hwnd) || !GetWindowThreadProcessId(hwnd, &pid) || pid == 0)
        return 0;
    struct stat st;
    const std::string proc = "/proc/" + std::to_string(pid);
    return ::stat(proc.c_str(), &st) == 0 && st.st_uid == ::geteuid() ? 1 : 0;
}

}  // namespace

int CvPaintAppLinkSetLaunchTimeout(int ms) {
    const int before = g_launchTimeoutMs;
    g_launchTimeoutMs = ms;
    return before;
}

// The inner message-window object.
struct CvPaintAppLink::Window {
    HWND app = nullptr;
    HWND own = nullptr;
    uint32_t requestValue = 0;
    UINT loadMe = 0, replying = 0, siMesh = 0, calling = 0, frontMe = 0, closeMe = 0, saveMe = 0;

    Window() {
        loadMe = RegisterWindowMessageA("MarrowV2:LoadMe");
        replying = RegisterWindowMessageA("MarrowV2:MarrowReplying");
        siMesh = RegisterWindowMessageA("MarrowV2:MarrowSIMesh");
        calling = RegisterWindowMessageA("MarrowV2:HostCallingMax3");
        frontMe = RegisterWindowMessageA("MarrowV2:FrontMe");
        closeMe = RegisterWindowMessageA("MarrowV2:CloseMe");
        saveMe = RegisterWindowMessageA("MarrowV2:SaveMe");
        WNDCLASSA cls = {};
        cls.lpfnWndProc = CvPaintAppLinkWndProc;
        cls.lpszClassName = kClassName;
        RegisterClassA(&cls);
        own = CreateWindowExA(0, kClassName, kWindowTitle, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        if (own)
            SetWindowLongPtrA(own, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    virtual ~Window() {
        if (own)
            DestroyWindow(own);
        UnregisterClassA(kClassName, nullptr);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    static BOOL Ask(HWND hwnd, LPARAM param) {
        auto* self = reinterpret_cast<Window*>(param);
        char title[20] = {};
        GetWindowTextA(hwnd, title, sizeof title);
        title[std::strlen(kAppName)] = '\0';
        if (hwnd != self->own && std::strcmp(title, kAppName) == 0) {
            DWORD_PTR ignored = 0;
            SendMessageTimeoutA(hwnd, self->calling, reinterpret_cast<WPARAM>(self->own), 0, SMTO_ABORTIFHUNG,
                                kDiscoverySendTimeoutMs, &ignored);
        }
        return TRUE;
    }

    int Discover() {
        app = nullptr;
        if (!own)
            return 0;
        EnumWindows(&Window::Ask, reinterpret_cast<LPARAM>(this));
        MSG msg;
        if (PeekMessageA(&msg, own, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return app ? 1 : 0;
    }
};

LRESULT CvPaintAppLinkWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* window = reinterpret_cast<CvPaintAppLink::Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (window && message == window->replying) {
        // Only a window of this user's own processes may become the peer: anyone else could
        // otherwise receive our requests and choose the files we read back.
        const HWND from = reinterpret_cast<HWND>(wparam);
        if (SameUserWindow(from))
            window->app = from;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

CvPaintAppLink::CvPaintAppLink() : window_(std::make_unique<Window>()), timeoutMs_(g_launchTimeoutMs) {
    // A slow machine may need longer for the application to start: "Launch Wait" (milliseconds)
    // beside the install folders replaces the wait where it holds a sound number.
    std::string text;
    int ms = 0;
    if (CvLWReadDirectoryValue(kCvPaintAppLaunchWaitValue, &text)) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
        if (ec == std::errc() && end == text.data() + text.size() && ms > 0 && ms <= kCvPaintAppLaunchWaitMaxMs)
            timeoutMs_ = ms;
    }
}

CvPaintAppLink::~CvPaintAppLink() = default;

int CvPaintAppLink::SetRequestValue(uint32_t value) {
    window_->requestValue = value;
    return 1;
}

int CvPaintAppLink::FindPaintApp() {
    return window_->Discover();
}

int CvPaintAppLink::EnsureRunning() {
    if (FindPaintApp())
        return 1;
    if (!Launch())
        return 0;
    const uint32_t start = CvTickCount();
    for (;;) {
        if (FindPaintApp())
            return 1;
        if (CvTickCount() - start >= static_cast<uint32_t>(timeoutMs_))
            break;
        CvSleep(kCvPaintAppPollMs);
    }
    return FindPaintApp();
}

int CvPaintAppLink::BringToFront() {
    EnsureRunning();
    BringWindowToTop(window_->app);
    return 1;
}

int CvPaintAppLink::RequestLoad() {
    EnsureRunning();
    if (window_->app)
        SendMessageA(window_->app, window_->loadMe, reinterpret_cast<WPARAM>(window_->own),
                     static_cast<LPARAM>(window_->requestValue));
    return 1;
}

int CvPaintAppLink::RequestSave() {
    if (!FindPaintApp() || !window_->app)
        return 0;
    SendMessageA(window_->app, window_->saveMe, 0, static_cast<LPARAM>(window_->requestValue));
    return 1;
}

int CvPaintAppLink::Launch() {
    // Reading never creates the key or writes a value: a missing value means "not installed".
    std::string folder;
    if (!CvLWReadDirectoryValue("Base Directory", &folder) || folder.empty())
        return 0;
    CvLWTrimPath(folder);
    std::string found;
    if (!CvResolveFilePath((folder + "/" + kExecutable).c_str(), &found))
        return 0;
    return CvLaunchProcess(UIString(found.c_str()));
}

HWND CvPaintAppLink::AppWindow() const {
    return window_->app;
}

HWND CvPaintAppLink::OwnWindow() const {
    return window_->own;
}
