// The paint application's window for the bridges: the top-level window "Tessara Paint", the
// registered "MarrowV2:..." messages and the global atom "MarrowV2:Running" that tells the
// Softimage bridge the application runs. Messages are handled on the thread that opened the
// window, which must run the message loop; each gives one report line.
#pragma once

#include "PaintPeer.h"
#include "windows.h"

#include <functional>
#include <memory>
#include <string>

class PeerWindow {
public:
    using Reporter = std::function<void(const std::string& line)>;

    explicit PeerWindow(Reporter report) : report_(std::move(report)) {}
    PeerWindow(const PeerWindow&) = delete;
    PeerWindow& operator=(const PeerWindow&) = delete;
    ~PeerWindow() { Close(); }

    /// Registers the messages, opens the window and adds the atom. 1, or 0 with error set (what
    /// was made is undone).
    [[nodiscard]] int Open(std::string* error);
    /// Deletes the atom, removes a returned block still waiting and destroys the window. May be
    /// called twice.
    void Close();

    HWND Handle() const { return window_; }
    PaintPeer* Peer() { return peer_.get(); }

    /// 1 when hwnd is a window of a process of this user.
    static int SameUser(HWND hwnd);

private:
    static LRESULT Procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    // 1 when this was one of our messages (handled); 0 otherwise.
    int Handle(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);

    Reporter report_;
    HWND window_ = nullptr;
    ATOM atom_ = 0;
    std::unique_ptr<PaintPeer> peer_;
    UINT load_ = 0, replying_ = 0, mesh_ = 0, calling_ = 0, front_ = 0, close_ = 0, save_ = 0, si_calling_ = 0;
};
