/*
 * A hidden top-level window lets the LightWave and Softimage bridges reach PaintPeer through
 * registered window messages. Open registers the message names, creates the window, stores this
 * object in the window's user data so the static Procedure can find it, then adds the running
 * atom. Handle checks that the sender belongs to this user, passes the message to the peer and
 * reports the peer's line. Close undoes Open in reverse, and the destructor calls it.
 */
#include "PeerWindow.h"

#include "CvCommon.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kClassName = "Tessara paint window";
constexpr const char* kTitle = "Tessara Paint";
constexpr const char* kRunningAtom = "MarrowV2:Running";
constexpr UINT kDiscoveryTimeoutMs = 5000;

}  // namespace

// The window's process id is checked against the owner of /proc/<pid>. A null handle, a handle
// that is no window, or a process id of 0 gives 0.
int PeerWindow::SameUser(HWND hwnd) {
    DWORD pid = 0;
    if (!hwnd || !IsWindow(hwnd) || !GetWindowThreadProcessId(hwnd, &pid) || pid == 0)
        return 0;
    struct stat st;
    const std::string proc = "/proc/" + std::to_string(pid);
    return ::stat(proc.c_str(), &st) == 0 && st.st_uid == ::geteuid() ? 1 : 0;
}

int PeerWindow::Open(std::string* error) {
    // The order the LightWave bridge registers them in, then the Softimage bridge's own.
    load_ = RegisterWindowMessageA("MarrowV2:LoadMe");
    replying_ = RegisterWindowMessageA("MarrowV2:MarrowReplying");
    mesh_ = RegisterWindowMessageA("MarrowV2:MarrowSIMesh");
    calling_ = RegisterWindowMessageA("MarrowV2:HostCallingMax3");
    front_ = RegisterWindowMessageA("MarrowV2:FrontMe");
    close_ = RegisterWindowMessageA("MarrowV2:CloseMe");
    save_ = RegisterWindowMessageA("MarrowV2:SaveMe");
    si_calling_ = RegisterWindowMessageA("MarrowV2:SICalling");
    // A name that cannot be registered gives 0, so any failure stops Open before a window exists.
    if (!load_ || !replying_ || !mesh_ || !calling_ || !front_ || !close_ || !save_ || !si_calling_) {
        // The message names live in the private folder, which the core checks by the same rule:
        // its refusal names the folder, its owner and what to do.
        std::string folder;
        const std::string why = CvPrivateFolder(&folder) ? std::string() : CvLastRefusal();
        *error = "cannot register the bridge messages" + (why.empty() ? std::string() : ": " + why);
        return 0;
    }
    WNDCLASSA cls = {};
    cls.lpfnWndProc = &PeerWindow::Procedure;
    cls.lpszClassName = kClassName;
    // The result is ignored on purpose.
    RegisterClassA(&cls);  // a second window of the process finds the class registered
    window_ = CreateWindowExA(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                              nullptr, nullptr);
    if (!window_) {
        *error = "cannot open the window";
        return 0;
    }
    // Messages that arrive during CreateWindowExA find no object in the user data, so Procedure
    // passes them to DefWindowProcA.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    const UINT replying = replying_;
    // The poster ignores the message name it is given: it always posts "MarrowV2:MarrowReplying",
    // captured by value so it does not depend on this object.
    peer_ = std::make_unique<PaintPeer>(reinterpret_cast<uintptr_t>(window_),
                                        [replying](uintptr_t to, const char*, uintptr_t wparam, intptr_t lparam) {
                                            return PostMessageA(reinterpret_cast<HWND>(to), replying,
                                                                static_cast<WPARAM>(wparam),
                                                                static_cast<LPARAM>(lparam)) != FALSE;
                                        });
    atom_ = GlobalAddAtomA(kRunningAtom);
    if (!atom_) {
        *error = "cannot add the atom";
        // Close also destroys the window and shuts the peer down, so a failed Open leaves neither
        // behind.
        Close();
        return 0;
    }
    return 1;
}

void PeerWindow::Close() {
    if (atom_)
        GlobalDeleteAtom(atom_);
    atom_ = 0;
    if (peer_)
        peer_->Shutdown();
    if (window_) {
        // The pointer is cleared first, so messages sent while the window is destroyed no longer
        // reach this object.
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    window_ = nullptr;
}

LRESULT PeerWindow::Procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<PeerWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    LRESULT result = 0;
    // Registered message numbers lie from 0xC000 up, so system messages go straight to the default
    // procedure.
    if (self && msg >= 0xC000 && self->Handle(msg, wparam, lparam, &result))
        return result;
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

int PeerWindow::Handle(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    const HWND sender = reinterpret_cast<HWND>(wparam);
    const auto refused = [&](const char* name) {
        report_(std::string("refused ") + name);
        return 1;
    };
    if (msg == calling_) {
        if (!SameUser(sender))
            return refused("MarrowV2:HostCallingMax3");
        if (!peer_->AnswersDiscovery()) {
            report_("lw-hello ignored");
            return 1;
        }
        // Answered inside the bridge's call; a bridge that stopped answering cannot hold us.
        DWORD_PTR answer = 0;
        // With SMTO_ABORTIFHUNG and a 5000 ms limit, a hung bridge makes this return 0, which is
        // reported as "lw-hello unanswered".
        const bool sent = SendMessageTimeoutA(sender, replying_, reinterpret_cast<WPARAM>(window_), 0,
                                              SMTO_ABORTIFHUNG, kDiscoveryTimeoutMs, &answer) != 0;
        report_(sent ? "lw-hello" : "lw-hello unanswered");
        return 1;
    }
    if (msg == load_) {
        if (!SameUser(sender))
            return refused("MarrowV2:LoadMe");
        report_(peer_->LoadMe(static_cast<uint32_t>(lparam)));
        *result = 1;
        return 1;
    }
    if (msg == save_) {
        // The bridge sends no window with the save request; the message itself came through a
        // channel that only this user's processes reach.
        report_(peer_->SaveMe(static_cast<uint32_t>(lparam)));
        *result = 1;
        return 1;
    }
    if (msg == si_calling_) {
        if (!SameUser(sender))
            return refused("MarrowV2:SICalling");
        report_(peer_->SICalling(static_cast<uintptr_t>(wparam)));
        return 1;
    }
    if (msg == mesh_) {
        // A wparam of 0 is the end of a return, (0, 0), which carries no sender window to check.
        if (wparam != 0 && !SameUser(sender))
            return refused("MarrowV2:MarrowSIMesh");
        report_(peer_->SIMesh(static_cast<uintptr_t>(wparam), static_cast<intptr_t>(lparam)));
        return 1;
    }
    // Unmatched messages, FrontMe and CloseMe among them, return 0, so Procedure passes them to
    // DefWindowProcA.
    return 0;
}
