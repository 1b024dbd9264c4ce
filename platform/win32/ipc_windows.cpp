// Window calls that reach the windows of the user's other processes, the requests that carry them,
// and the enumeration and search of top-level windows across processes.
//
// Requests, little-endian, each starting with its kind (32 bits), and their replies:
//   1 list                                   count (32), then per top-level window: a window record
//   2 query  hwnd (64)                       found (8), then a window record when found
//   3 post   hwnd (64) msg (32) wparam (64) lparam (64)        none
//   4 send   hwnd (64) msg (32) wparam (64) lparam (64) timeout (32; 0xFFFFFFFF none)
//                                                             ok (32) error (32) result (64)
//   5 action hwnd (64) op (32) show (32) after (64) x y cx cy (32 each) flags (32)    result (32)
//   6 broadcast post (8) msg (32) wparam (64) lparam (64)     none for a post, else ok (32)
// Lists, queries and actions are questions the peer's channel answers without its windows'
// threads (AskPeer): a peer that does not answer in time is hung and passed over. Posts never
// wait for the peer; sends wait as long as their caller allows.
// A window record: hwnd (64), thread (32), style (32), class and text as a length (16) and that many
// UTF-16 units (at most 32767 each). A request of another kind or length closes the connection.
#include "windows.h"

#include <unistd.h>

#include <cstring>

#include "ipc_internal.h"
#include "text_internal.h"
#include "ui_internal.h"
#include "win32_ui_testing.h"

namespace win32 {

namespace {

enum Kind : uint32_t { kList = 1, kQuery = 2, kPost = 3, kSend = 4, kAction = 5, kBroadcast = 6 };
constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

using Out = ByteWriter;
using In = ByteReader;

uint64_t Bits(HWND h) { return reinterpret_cast<uintptr_t>(h); }
HWND Handle(uint64_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

void PutWindow(Out& out, const RemoteWindow& w) {
    out.U64(Bits(w.handle)).U32(w.thread).U32(w.style).Units(w.class_name, kMaxTextUnits).Units(w.text, kMaxTextUnits);
}

bool GetWindow(In& in, RemoteWindow& w) {
    uint64_t h;
    if (!in.U64(h) || !in.U32(w.thread) || !in.U32(w.style) || !in.Units(w.class_name, kMaxTextUnits) || !in.Units(w.text, kMaxTextUnits))
        return false;
    w.handle = Handle(h);
    return true;
}

// ---- This process's side -------------------------------------------------------------------------

bool IsOwnWindowLocked(HWND hwnd) {
    Window* w = FindWindowLocked(hwnd);
    return w && w != &DesktopLocked();
}

RemoteWindow DescribeLocked(const Window& w) {
    return RemoteWindow{w.handle, w.thread, w.style, w.cls ? w.cls->name : std::u16string(), w.text};
}

std::vector<RemoteWindow> OwnTopLevelWindows() {
    std::vector<RemoteWindow> out;
    UiLock lock(UiMutex());
    for (HWND h : DesktopLocked().children)
        if (Window* w = FindWindowLocked(h))
            out.push_back(DescribeLocked(*w));
    return out;
}

bool OwnWindow(HWND hwnd) {
    UiLock lock(UiMutex());
    return IsOwnWindowLocked(hwnd);
}

bool HandleRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, bool& answer) {
    In in(request);
    Out out(reply);
    uint32_t kind = 0;
    if (!in.U32(kind))
        return false;
    switch (kind) {
    case kList: {
        if (!in.AtEnd())
            return false;
        std::vector<RemoteWindow> windows = OwnTopLevelWindows();
        out.U32(static_cast<uint32_t>(windows.size()));
        for (const RemoteWindow& w : windows)
            PutWindow(out, w);
        return true;
    }
    case kQuery: {
        uint64_t h;
        if (!in.U64(h) || !in.AtEnd())
            return false;
        UiLock lock(UiMutex());
        Window* w = IsOwnWindowLocked(Handle(h)) ? FindWindowLocked(Handle(h)) : nullptr;
        out.U8(w != nullptr);
        if (w)
            PutWindow(out, DescribeLocked(*w));
        return true;
    }
    case kPost: {
        uint64_t h, wparam, lparam;
        uint32_t msg;
        if (!in.U64(h) || !in.U32(msg) || !in.U64(wparam) || !in.U64(lparam) || !in.AtEnd())
            return false;
        if (MayCross(msg) && OwnWindow(Handle(h)))
            PostMessageW(Handle(h), msg, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
        answer = false;
        return true;
    }
    case kSend: {
        uint64_t h, wparam, lparam;
        uint32_t msg, timeout;
        if (!in.U64(h) || !in.U32(msg) || !in.U64(wparam) || !in.U64(lparam) || !in.U32(timeout) || !in.AtEnd())
            return false;
        HWND hwnd = Handle(h);
        uint32_t ok = 0, error = ERROR_INVALID_WINDOW_HANDLE;
        LRESULT result = 0;
        if (!MayCross(msg)) {
            error = ERROR_ACCESS_DENIED;
        } else if (OwnWindow(hwnd)) {
            DWORD_PTR r = 0;
            ok = timeout == kNoTimeout
                     ? (result = SendMessageW(hwnd, msg, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)), 1)
                     : SendMessageTimeoutW(hwnd, msg, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam),
                                           SMTO_NORMAL, timeout, &r) != 0;
            if (timeout != kNoTimeout)
                result = static_cast<LRESULT>(r);
            error = ok ? 0 : (OwnWindow(hwnd) ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
        }
        out.U32(ok).U32(error).U64(static_cast<uint64_t>(result));
        return true;
    }
    case kAction: {
        uint64_t h, after;
        uint32_t op, show, x, y, cx, cy, flags;
        if (!in.U64(h) || !in.U32(op) || !in.U32(show) || !in.U64(after) || !in.U32(x) || !in.U32(y) ||
            !in.U32(cx) || !in.U32(cy) || !in.U32(flags) || !in.AtEnd())
            return false;
        HWND hwnd = Handle(h);
        BOOL r = FALSE;
        if (OwnWindow(hwnd)) {
            switch (static_cast<RemoteOp>(op)) {
            case RemoteOp::kShow: r = ShowWindow(hwnd, static_cast<int>(show)); break;
            case RemoteOp::kBringToTop: r = BringWindowToTop(hwnd); break;
            case RemoteOp::kSetForeground: r = SetForegroundWindow(hwnd); break;
            case RemoteOp::kSetPos:
                r = SetWindowPos(hwnd, Handle(after), static_cast<int>(x), static_cast<int>(y), static_cast<int>(cx),
                                 static_cast<int>(cy), flags);
                break;
            default: return false;
            }
        }
        out.U32(static_cast<uint32_t>(r));
        return true;
    }
    case kBroadcast: {
        uint8_t post;
        uint64_t wparam, lparam;
        uint32_t msg;
        if (!in.U8(post) || !in.U32(msg) || !in.U64(wparam) || !in.U64(lparam) || !in.AtEnd())
            return false;
        answer = !post;
        if (!MayCross(msg)) {
            out.U32(0);
            return true;
        }
        // Each own top-level window, never HWND_BROADCAST: that would reach the peers again.
        for (const RemoteWindow& w : OwnTopLevelWindows()) {
            if (post)
                PostMessageW(w.handle, msg, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
            else
                SendMessageW(w.handle, msg, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
        }
        out.U32(1);
        return true;
    }
    default:
        return false;
    }
}

// ---- The caller's side ---------------------------------------------------------------------------

/// A peer's list of windows; false when the reply is malformed.
bool ParseList(DWORD pid, const std::vector<uint8_t>& reply, std::vector<RemoteWindow>& windows) {
    In in(reply);
    uint32_t count;
    if (!in.U32(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        RemoteWindow w;
        if (!GetWindow(in, w) || ProcessOfHandle(w.handle) != pid)
            return false;  // a peer answers for its own windows only
        windows.push_back(std::move(w));
    }
    return in.AtEnd();
}

/// Every top-level window: ours first, then each peer's, in the order of their pids; peers that
/// do not answer in time are passed over.
std::vector<RemoteWindow> AllTopLevelWindows() {
    std::vector<RemoteWindow> all = OwnTopLevelWindows();
    std::vector<uint8_t> request;
    Out(request).U32(kList);
    const std::vector<DWORD> pids = PeerProcesses();
    const auto replies = AskPeers(pids, request);
    for (size_t i = 0; i < pids.size(); ++i) {
        std::vector<RemoteWindow> windows;
        if (replies[i] && ParseList(pids[i], *replies[i], windows))
            all.insert(all.end(), windows.begin(), windows.end());
    }
    return all;
}

HWND Find(const char16_t* class_name, const char16_t* title) {
    std::u16string cls = class_name ? ClassNameArg(class_name) : std::u16string();
    for (const RemoteWindow& w : AllTopLevelWindows())
        if ((!class_name || EqualNoCase(w.class_name, cls)) && (!title || w.text == title))
            return w.handle;
    return nullptr;
}

}  // namespace

bool QueryRemoteWindow(HWND hwnd, RemoteWindow& out) {
    std::vector<uint8_t> request, reply;
    Out(request).U32(kQuery).U64(Bits(hwnd));
    if (!AskPeer(ProcessOfHandle(hwnd), request, reply))
        return false;
    In in(reply);
    uint8_t found = 0;
    if (!in.U8(found) || (found && (!GetWindow(in, out) || out.handle != hwnd)) || !in.AtEnd() || !found) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

BOOL RemotePost(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (!MayCross(msg)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Queued with the peer's channel, never waiting for it: a window the peer no longer has drops
    // the message there.
    std::vector<uint8_t> request;
    Out(request).U32(kPost).U64(Bits(hwnd)).U32(msg).U64(wparam).U64(static_cast<uint64_t>(lparam));
    return PostToPeer(ProcessOfHandle(hwnd), request) ? TRUE : FALSE;
}

bool RemoteSend(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, const UINT* timeout_ms, bool abort_if_hung,
                LRESULT& result) {
    result = 0;
    if (!MayCross(msg)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (abort_if_hung && PeerIsHung(ProcessOfHandle(hwnd))) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    std::vector<uint8_t> request, reply;
    Out(request).U32(kSend).U64(Bits(hwnd)).U32(msg).U64(wparam).U64(static_cast<uint64_t>(lparam));
    Out(request).U32(timeout_ms ? *timeout_ms : kNoTimeout);
    if (!CallPeer(ProcessOfHandle(hwnd), request, reply, timeout_ms))
        return false;
    In in(reply);
    uint32_t ok = 0, error = 0;
    uint64_t r = 0;
    if (!in.U32(ok) || !in.U32(error) || !in.U64(r)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!ok) {
        SetLastError(error);
        return false;
    }
    result = static_cast<LRESULT>(r);
    return true;
}

void BroadcastToPeers(UINT msg, WPARAM wparam, LPARAM lparam, bool post) {
    if (!MayCross(msg))
        return;
    std::vector<uint8_t> request, reply;
    Out(request).U32(kBroadcast).U8(post).U32(msg).U64(wparam).U64(static_cast<uint64_t>(lparam));
    for (DWORD pid : PeerProcesses()) {
        if (post)
            PostToPeer(pid, request);
        else if (!PeerIsHung(pid))
            CallPeer(pid, request, reply, nullptr);
    }
}

BOOL RemoteAction(HWND hwnd, RemoteOp op, int show_cmd, const RemotePlacement& p) {
    std::vector<uint8_t> request, reply;
    Out(request)
        .U32(kAction)
        .U64(Bits(hwnd))
        .U32(static_cast<uint32_t>(op))
        .U32(static_cast<uint32_t>(show_cmd))
        .U64(Bits(p.insert_after))
        .U32(static_cast<uint32_t>(p.x))
        .U32(static_cast<uint32_t>(p.y))
        .U32(static_cast<uint32_t>(p.cx))
        .U32(static_cast<uint32_t>(p.cy))
        .U32(p.flags);
    if (!AskPeer(ProcessOfHandle(hwnd), request, reply))
        return FALSE;
    In in(reply);
    uint32_t r = 0;
    return in.U32(r) && in.AtEnd() ? static_cast<BOOL>(r) : FALSE;
}

void StartWindowChannel() {
    ListenForPeers(HandleRequest);
}

}  // namespace win32

using namespace win32;

extern "C" {

BOOL EnumWindows(WNDENUMPROC fn, LPARAM param) {
    if (!fn)
        return FALSE;
    for (const RemoteWindow& w : AllTopLevelWindows())
        if (!fn(w.handle, param))
            return FALSE;
    return TRUE;
}

HWND FindWindowA(LPCSTR class_name, LPCSTR title) {
    std::u16string cls, text;
    if (class_name)
        cls = ClassNameArg(class_name);
    if (title)
        text = Utf8ToUtf16(title);
    return Find(class_name ? cls.c_str() : nullptr, title ? text.c_str() : nullptr);
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR title) {
    return Find(class_name, title);
}

BOOL IsIconic(HWND hwnd) {
    if (IsForeignWindow(hwnd)) {
        RemoteWindow w;
        return QueryRemoteWindow(hwnd, w) && (w.style & WS_MINIMIZE);
    }
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    return w && (w->style & WS_MINIMIZE);
}

BOOL BringWindowToTop(HWND hwnd) {
    if (IsForeignWindow(hwnd))
        return RemoteAction(hwnd, RemoteOp::kBringToTop, 0, RemotePlacement{});
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

}  // extern "C"

namespace win32test {

HWND SetWindowProcess(HWND hwnd, DWORD pid) {
    auto v = reinterpret_cast<uintptr_t>(hwnd);
    return reinterpret_cast<HWND>((v & 0xFFFFFFFFu) | (static_cast<uintptr_t>(pid) << 32));
}

std::string WindowChannelFolder() {
    std::string folder;
    return ChannelFolder(folder) ? folder : std::string();
}

UINT SetPeerAnswerTimeout(UINT ms) {
    return win32::SetPeerAnswerMs(ms);
}

unsigned PeerQuestionsTimedOut() {
    return win32::PeerQuestionsTimedOut();
}

}  // namespace win32test
