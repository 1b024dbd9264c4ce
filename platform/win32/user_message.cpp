// Message queues: sending, posting, retrieving and dispatching; timers; message-filter hooks;
// registered messages.
#include "ui_internal.h"

#include <algorithm>
#include <chrono>

#include "ipc_internal.h"
#include "text_internal.h"

namespace win32 {

namespace {

// The only messages whose lParam carries text that must change width between an ANSI (UTF-8) and a
// Unicode (UTF-16) procedure.
bool IsTextMessage(UINT msg) {
    return msg == WM_SETTEXT || msg == WM_GETTEXT || msg == WM_GETTEXTLENGTH;
}

// Calls a procedure of the other width for a text message: the text travels converted.
LRESULT CallConverted(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool from_unicode) {
    // The converted copy lives in a local string until proc returns, so the pointer passed on
    // stays valid for the whole call; a null lParam goes through untouched.
    if (msg == WM_SETTEXT) {
        if (!lparam)
            return proc(hwnd, msg, wparam, lparam);
        if (from_unicode) {
            std::string text = Utf16ToUtf8(reinterpret_cast<const char16_t*>(lparam));
            return proc(hwnd, msg, wparam, reinterpret_cast<LPARAM>(text.c_str()));
        }
        std::u16string text = Utf8ToUtf16(reinterpret_cast<const char*>(lparam));
        return proc(hwnd, msg, wparam, reinterpret_cast<LPARAM>(text.c_str()));
    }
    if (msg == WM_GETTEXTLENGTH) {
        // The length in the caller's units, from the text itself.
        LRESULT n = proc(hwnd, msg, wparam, lparam);
        // Zero or an error result needs no conversion. Otherwise the text is fetched at its full
        // length so that its length can be counted in the caller's units: "é" is 2 UTF-8 bytes but
        // 1 UTF-16 unit, so a Unicode caller of an ANSI procedure gets 1.
        if (n <= 0)
            return n;
        if (from_unicode) {
            std::string buf(static_cast<size_t>(n) + 1, '\0');
            proc(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
            return static_cast<LRESULT>(Utf8ToUtf16(buf.c_str()).size());
        }
        std::u16string buf(static_cast<size_t>(n) + 1, u'\0');
        proc(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
        return static_cast<LRESULT>(Utf16ToUtf8(buf.c_str()).size());
    }
    // WM_GETTEXT: wparam is the caller's buffer size in its own units.
    if (!lparam || wparam == 0)
        return proc(hwnd, msg, wparam, lparam);
    if (from_unicode) {
        // Each UTF-16 unit becomes at most 3 UTF-8 bytes, so a caller buffer of 10 units gets a
        // 31-byte scratch buffer, which is enough for the procedure's whole answer before it is
        // cut to the caller's size.
        std::string buf(wparam * 3 + 1, '\0');
        proc(hwnd, msg, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
        return CopyOut(Utf8ToUtf16(buf.c_str()), reinterpret_cast<char16_t*>(lparam), static_cast<int>(wparam));
    }
    // Each UTF-8 byte yields at most one UTF-16 unit, so wparam + 1 units hold whatever fits the
    // caller's buffer.
    std::u16string buf(wparam + 1, u'\0');
    proc(hwnd, msg, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
    return CopyOut(Utf16ToUtf8(buf.c_str()), reinterpret_cast<char*>(lparam), static_cast<int>(wparam));
}

// Selection for a message search. min and max both zero means any message number; thread_only
// selects only messages that have no window.
struct Filter {
    HWND hwnd = nullptr;
    bool thread_only = false;
    UINT min = 0;
    UINT max = 0;
};

// Walks up the parent chain from hwnd. A handle that no longer resolves ends the walk with false.
bool IsDescendantOrSelfLocked(HWND hwnd, HWND ancestor) {
    Window* w = FindWindowLocked(hwnd);
    while (w) {
        if (w->handle == ancestor)
            return true;
        w = w->parent ? FindWindowLocked(w->parent) : nullptr;
    }
    return false;
}

bool MatchesLocked(const Filter& f, HWND hwnd, UINT msg) {
    // A range is applied only when min or max is set. For example, min = WM_KEYFIRST and max =
    // WM_KEYLAST rejects WM_PAINT, while 0/0 accepts everything.
    if ((f.min || f.max) && (msg < f.min || msg > f.max))
        return false;
    if (f.thread_only)
        return hwnd == nullptr;
    if (f.hwnd)
        return IsDescendantOrSelfLocked(hwnd, f.hwnd);
    return true;
}

// Finds the next message in the order Windows uses; sent messages were handled before.
bool FindMessageLocked(ThreadState& t, const Filter& f, bool remove, MSG& out, bool& mouse_input) {
    mouse_input = false;
    // Posted messages are scanned first in FIFO order. Entries whose window has been destroyed are
    // dropped as they are met, so they can never be returned to a later search.
    for (auto it = t.posted.begin(); it != t.posted.end();) {
        if (it->msg.hwnd && !FindWindowLocked(it->msg.hwnd)) {
            it = t.posted.erase(it);  // its window is gone
            continue;
        }
        if (MatchesLocked(f, it->msg.hwnd, it->msg.message)) {
            out = it->msg;
            mouse_input = it->mouse_input;
            if (remove)
                t.posted.erase(it);
            return true;
        }
        ++it;
    }
    // The quit flag is seen only after every matching posted message, and it is returned whatever
    // the filter says. Removing it clears the flag, so WM_QUIT is delivered once per
    // PostQuitMessage.
    if (t.quit) {
        out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(t.quit_code), 0, TickNow(), {}};
        if (remove)
            t.quit = false;
        return true;
    }
    // Paint is synthesized for visible windows of this thread that have an update region or a
    // pending erase. It is never removed here and keeps coming back until the update state is
    // cleared.
    for (auto& [key, w] : Windows()) {
        if (w->thread != t.id || (w->update.Empty() && !w->erase_pending) || !IsVisibleLocked(*w))
            continue;
        if (!MatchesLocked(f, w->handle, WM_PAINT))
            continue;
        out = MSG{w->handle, WM_PAINT, 0, 0, TickNow(), {}};
        return true;
    }
    DWORD now = TickNow();
    for (Timer& timer : t.timers) {
        // The signed difference keeps the due test right across tick wraparound. With due =
        // 0xFFFFFFF0 and now = 0x10, now - due is 0x20, which is positive, so the timer has fired.
        if (static_cast<int32_t>(now - timer.due) < 0 || !MatchesLocked(f, timer.hwnd, WM_TIMER))
            continue;
        // The timer procedure travels in lParam, where Dispatch later picks it up; a null proc
        // means the window procedure gets WM_TIMER.
        out = MSG{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc), now, {}};
        if (remove)
            timer.due = now + timer.period;  // from now: late ticks never pile up
        return true;
    }
    return false;
}

// How long a waiting thread may sleep before a timer falls due.
std::chrono::milliseconds NextTimerWaitLocked(const ThreadState& t) {
    DWORD now = TickNow();
    // Sleeps at most one minute. Each timer's remaining time is clamped at zero, so an overdue
    // timer makes the wait return at once.
    int32_t best = 60000;
    for (const Timer& timer : t.timers)
        best = std::min(best, std::max<int32_t>(0, static_cast<int32_t>(timer.due - now)));
    return std::chrono::milliseconds(best);
}

bool RetrieveMessage(MSG* msg, HWND hwnd, UINT min, UINT max, UINT flags, bool wait, bool unicode) {
    (void)unicode;
    UiLock lock(UiMutex());
    // A handle of -1 asks for thread messages only; the handle itself is then cleared so it is
    // never compared against windows.
    Filter f{hwnd, hwnd == reinterpret_cast<HWND>(-1), min, max};
    if (f.thread_only)
        f.hwnd = nullptr;
    ThreadState& t = CurrentThreadLocked();
    MSG out{};
    bool mouse_input = false;
    for (;;) {
        // Sent messages are handled on every pass before the queue is searched, so a thread
        // blocked waiting here still answers senders. After a wake-up the search starts over.
        ProcessSentMessages(lock);
        if (FindMessageLocked(t, f, (flags & PM_REMOVE) != 0, out, mouse_input))
            break;
        if (!wait)
            return false;
        // Woken by a post, a send or a quit, or by the next timer falling due; a spurious wake
        // only repeats the loop.
        t.wake.wait_for(lock, NextTimerWaitLocked(t));
    }
    // Synthesized quit and paint messages carry no time of their own, so they get the current
    // tick. GetMessageTime reports this value.
    t.msg_time = out.time ? out.time : TickNow();
    if (!out.time)
        out.time = t.msg_time;
    // The cursor is read with the lock released, and the position is then stored under a fresh
    // lock. MAKELONG packs x and y into 16 bits each.
    lock.unlock();
    out.pt.x = 0;
    out.pt.y = 0;
    GetCursorPos(&out.pt);
    {
        UiLock again(UiMutex());
        CurrentThreadLocked().msg_pos = static_cast<DWORD>(MAKELONG(out.pt.x, out.pt.y));
    }
    // Only removed mouse input triggers WM_SETCURSOR, sent synchronously with HTCLIENT and the
    // mouse message number, the way Windows hit-tests before delivering.
    if (mouse_input && (flags & PM_REMOVE) && out.hwnd)
        SendMessageInternal(out.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(out.hwnd),
                            MAKELPARAM(HTCLIENT, out.message), true);
    *msg = out;
    return true;
}

// Sends to a window of another thread and waits; returns false on time-out or when the thread is
// gone. Messages sent to the caller meanwhile are handled, so two threads sending to each other
// do not block.
bool SendCrossThread(UiLock& lock, DWORD target_thread, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam,
                     bool unicode, const std::chrono::steady_clock::time_point* deadline, LRESULT& result) {
    ThreadState* target = FindThreadLocked(target_thread);
    if (!target)
        return false;
    ThreadState& self = CurrentThreadLocked();
    // The shared item keeps the request alive for both threads. The target fills in result and
    // done, and the sender reads them after it wakes.
    auto item = std::make_shared<SentMessage>();
    item->hwnd = hwnd;
    item->msg = msg;
    item->wparam = wparam;
    item->lparam = lparam;
    item->unicode = unicode;
    item->sender = self.id;
    target->sent.push_back(item);
    target->wake.notify_all();
    while (!item->done) {
        // While waiting, sends aimed at this thread are handled first; without this, two threads
        // sending to each other would both wait forever.
        if (!self.sent.empty()) {
            ProcessSentMessages(lock);
            continue;
        }
        if (!deadline) {
            self.wake.wait(lock);
            continue;
        }
        // A timeout counts only if the reply has not arrived. Marking the item abandoned and
        // pulling it from the target's queue keeps it from running later, unless the target has
        // already taken it.
        if (self.wake.wait_until(lock, *deadline) == std::cv_status::timeout && !item->done) {
            item->abandoned = true;
            if (ThreadState* t = FindThreadLocked(target_thread)) {
                auto& q = t->sent;
                q.erase(std::remove(q.begin(), q.end(), item), q.end());
            }
            return false;
        }
    }
    result = item->result;
    return true;
}

// Returns 1 on success with the reply in *result, and 0 on failure or timeout. A window of the
// calling thread is called directly, with no timeout.
LRESULT SendWithTimeout(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout_ms,
                        PDWORD_PTR result, bool unicode) {
    if (IsForeignWindow(hwnd)) {
        LRESULT r = 0;
        if (!RemoteSend(hwnd, msg, wparam, lparam, &timeout_ms, (flags & SMTO_ABORTIFHUNG) != 0, r))
            return 0;
        if (result)
            *result = static_cast<DWORD_PTR>(r);
        return 1;
    }
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return 0;
    if (w->thread == CurrentThreadIdLocked()) {
        lock.unlock();
        LRESULT r = DeliverMessage(hwnd, msg, wparam, lparam, unicode);
        if (result)
            *result = static_cast<DWORD_PTR>(r);
        return 1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    LRESULT r = 0;
    if (!SendCrossThread(lock, w->thread, hwnd, msg, wparam, lparam, unicode, &deadline, r))
        return 0;
    if (result)
        *result = static_cast<DWORD_PTR>(r);
    return 1;
}

// Broadcast posts go to each top-level window of this process and then to peer processes. A null
// window posts a thread message to the caller, and the desktop itself accepts no posts.
BOOL PostInternal(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (IsForeignWindow(hwnd))
        return RemotePost(hwnd, msg, wparam, lparam);
    if (hwnd == HWND_BROADCAST) {
        {
            UiLock lock(UiMutex());
            // Top-level windows are the desktop's children. Those whose window or owning thread is
            // gone are skipped silently.
            for (HWND h : DesktopLocked().children)
                if (Window* w = FindWindowLocked(h))
                    if (ThreadState* t = FindThreadLocked(w->thread))
                        PostLocked(*t, MSG{h, msg, wparam, lparam, TickNow(), {}});
        }
        BroadcastToPeers(msg, wparam, lparam, /*post=*/true);
        return TRUE;
    }
    UiLock lock(UiMutex());
    if (!hwnd) {
        PostLocked(CurrentThreadLocked(), MSG{nullptr, msg, wparam, lparam, TickNow(), {}});
        return TRUE;
    }
    Window* w = FindWindowLocked(hwnd);
    if (!w || w == &DesktopLocked())
        return FALSE;
    ThreadState* t = FindThreadLocked(w->thread);
    if (!t)
        return FALSE;
    PostLocked(*t, MSG{hwnd, msg, wparam, lparam, TickNow(), {}});
    return TRUE;
}

BOOL PostThreadInternal(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
    UiLock lock(UiMutex());
    ThreadState* t = FindThreadLocked(thread_id);
    if (!t)
        return FALSE;
    PostLocked(*t, MSG{nullptr, msg, wparam, lparam, TickNow(), {}});
    return TRUE;
}

LRESULT Dispatch(const MSG* msg, bool unicode) {
    if (!msg)
        return 0;
    // A timer message with a procedure runs the procedure only while a timer with that window and
    // id still exists on this thread, so a message queued before KillTimer does nothing.
    if (msg->message == WM_TIMER && msg->lParam) {
        bool live = false;
        {
            UiLock lock(UiMutex());
            for (const Timer& t : CurrentThreadLocked().timers)
                live = live || (t.hwnd == msg->hwnd && t.id == msg->wParam);
        }
        if (live)
            reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, TickNow());
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(msg->hwnd);
        // Only windows owned by the calling thread are dispatched to; other messages are dropped
        // with a result of 0.
        if (!w || w->thread != CurrentThreadIdLocked())
            return 0;
    }
    return DeliverMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam, unicode);
}

// Registered names: one table for the user's processes, shared with the global atoms.
UINT RegisterName(const std::u16string& name) {
    return RegisterSharedName(name);
}

HHOOK AddHook(int kind, HOOKPROC proc, DWORD thread_id) {
    // Only message-filter hooks are accepted; any other kind, or a null procedure, yields a null
    // handle.
    if (kind != WH_MSGFILTER || !proc)
        return nullptr;
    UiLock lock(UiMutex());
    // Thread id 0 means the calling thread; an unknown id fails.
    ThreadState* t = thread_id ? FindThreadLocked(thread_id) : &CurrentThreadLocked();
    if (!t)
        return nullptr;
    HHOOK h = reinterpret_cast<HHOOK>(NewHandleValue(HandleKind::kHook));
    t->hooks.insert(t->hooks.begin(), Hook{h, kind, proc});  // the newest hook runs first
    return h;
}

// Calls the hook after `after` (or the first one) in the calling thread's chain.
LRESULT CallHookChain(HHOOK after, int code, WPARAM wparam, LPARAM lparam, bool& called) {
    HOOKPROC proc = nullptr;
    {
        UiLock lock(UiMutex());
        auto& hooks = CurrentThreadLocked().hooks;
        auto it = hooks.begin();
        // A handle that is not in the chain makes find_if return end, and the chain then counts as
        // exhausted: called is false and the result is 0.
        if (after) {
            it = std::find_if(hooks.begin(), hooks.end(), [&](const Hook& h) { return h.handle == after; });
            if (it != hooks.end())
                ++it;
        }
        if (it == hooks.end()) {
            called = false;
            return 0;
        }
        // The procedure is copied out so it runs with the lock released; it may call
        // CallNextHookEx, which takes the lock again.
        proc = it->proc;
    }
    called = true;
    return proc(code, wparam, lparam);
}

}  // namespace

// Appends to the thread's FIFO and wakes any retrieve, wait or send blocked on that thread.
void PostLocked(ThreadState& t, const MSG& msg, bool mouse_input) {
    t.posted.push_back(PostedMessage{msg, mouse_input});
    t.wake.notify_all();
}

// Drops every timer of hwnd from this thread, both with and without a procedure.
void RemoveTimersOfWindowLocked(ThreadState& t, HWND hwnd) {
    auto& timers = t.timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& x) { return x.hwnd == hwnd; }),
                 timers.end());
}

// Drains this thread's sent queue in order. The lock is released around each delivery so
// procedures can send, post or create windows, and in_send counts nesting for InSendMessage.
void ProcessSentMessages(UiLock& lock) {
    ThreadState& t = CurrentThreadLocked();
    while (!t.sent.empty()) {
        auto item = t.sent.front();
        t.sent.pop_front();
        ++t.in_send;
        lock.unlock();
        LRESULT r = DeliverMessage(item->hwnd, item->msg, item->wparam, item->lparam, item->unicode);
        lock.lock();
        --t.in_send;
        item->result = r;
        // done is set under the lock before the sender is woken, so the sender's loop sees it on
        // its next check. A sender that has since exited is simply skipped.
        item->done = true;
        if (ThreadState* s = FindThreadLocked(item->sender))
            s->wake.notify_all();
    }
}

namespace {

// The width of the message each procedure on this thread is handling, innermost last.
thread_local bool t_message_is_ansi = false;

// RAII guard that sets the width for one call and restores the outer value afterwards, so a nested
// send does not leave its width behind for the caller's message.
struct SenderWidthScope {
    explicit SenderWidthScope(bool ansi) : saved(t_message_is_ansi) { t_message_is_ansi = ansi; }
    ~SenderWidthScope() { t_message_is_ansi = saved; }
    SenderWidthScope(const SenderWidthScope&) = delete;
    SenderWidthScope& operator=(const SenderWidthScope&) = delete;
    bool saved;
};

}  // namespace

LRESULT DeliverMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool from_unicode) {
    WNDPROC proc;
    bool unicode;
    {
        // The procedure and its width are copied under the lock and called without it, since the
        // procedure may reenter this module.
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w || !w->proc)
            return 0;
        proc = w->proc;
        unicode = w->unicode;
    }
    // When no conversion is needed, the recorded width is the sender's; for a converted text
    // message it is the procedure's own, because that is the form its text arrives in.
    if (from_unicode == unicode || !IsTextMessage(msg)) {
        SenderWidthScope width(!from_unicode);
        return proc(hwnd, msg, wparam, lparam);
    }
    SenderWidthScope width(!unicode);  // the text arrives converted to the procedure's width
    return CallConverted(proc, hwnd, msg, wparam, lparam, from_unicode);
}

bool MessageIsAnsi() {
    return t_message_is_ansi;
}

LRESULT SendMessageInternal(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool unicode) {
    // The top-level list is copied so that the lock can be dropped: each window gets its message
    // synchronously and may create or destroy windows meanwhile. A broadcast always returns 0.
    if (hwnd == HWND_BROADCAST) {
        std::vector<HWND> tops;
        {
            UiLock lock(UiMutex());
            tops = DesktopLocked().children;
        }
        for (HWND h : tops)
            SendMessageInternal(h, msg, wparam, lparam, unicode);
        BroadcastToPeers(msg, wparam, lparam, /*post=*/false);
        return 0;
    }
    // A window in another process is sent to with no timeout and without abort-if-hung.
    if (IsForeignWindow(hwnd)) {
        LRESULT r = 0;
        RemoteSend(hwnd, msg, wparam, lparam, nullptr, /*abort_if_hung=*/false, r);
        return r;
    }
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return 0;
    if (w->thread == CurrentThreadIdLocked()) {
        lock.unlock();
        return DeliverMessage(hwnd, msg, wparam, lparam, unicode);
    }
    LRESULT r = 0;
    // Waits with no deadline. If the owning thread is gone, the result stays 0.
    SendCrossThread(lock, w->thread, hwnd, msg, wparam, lparam, unicode, nullptr, r);
    return r;
}

}  // namespace win32

using namespace win32;

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return SendMessageInternal(hwnd, msg, wparam, lparam, false);
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return SendMessageInternal(hwnd, msg, wparam, lparam, true);
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout_ms,
                            PDWORD_PTR result) {
    return SendWithTimeout(hwnd, msg, wparam, lparam, flags, timeout_ms, result, false);
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout_ms,
                            PDWORD_PTR result) {
    return SendWithTimeout(hwnd, msg, wparam, lparam, flags, timeout_ms, result, true);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return PostInternal(hwnd, msg, wparam, lparam);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return PostInternal(hwnd, msg, wparam, lparam);
}

BOOL PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
    return PostThreadInternal(thread_id, msg, wparam, lparam);
}

BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
    return PostThreadInternal(thread_id, msg, wparam, lparam);
}

void PostQuitMessage(int exit_code) {
    UiLock lock(UiMutex());
    ThreadState& t = CurrentThreadLocked();
    t.quit = true;
    t.quit_code = exit_code;
    t.wake.notify_all();
}

// Returns -1 for a null MSG pointer or a window that is neither null, -1, nor valid. Otherwise it
// blocks until a message arrives and returns 0 only for WM_QUIT.
static BOOL GetMessageAny(LPMSG msg, HWND hwnd, UINT min, UINT max, bool unicode) {
    if (!msg)
        return -1;
    if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd))
        return -1;
    RetrieveMessage(msg, hwnd, min, max, PM_REMOVE, /*wait=*/true, unicode);
    return msg->message != WM_QUIT;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) {
    return GetMessageAny(msg, hwnd, min, max, false);
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max) {
    return GetMessageAny(msg, hwnd, min, max, true);
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
    // The remove argument is passed on as flags; only its PM_REMOVE bit decides whether the
    // message leaves the queue.
    return msg && RetrieveMessage(msg, hwnd, min, max, remove, /*wait=*/false, false);
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
    return msg && RetrieveMessage(msg, hwnd, min, max, remove, /*wait=*/false, true);
}

// Returns once any message is available, without removing it. The empty filter matches every
// message, and sent messages are handled while waiting.
BOOL WaitMessage() {
    MSG msg;
    UiLock lock(UiMutex());
    ThreadState& t = CurrentThreadLocked();
    for (;;) {
        ProcessSentMessages(lock);
        bool mouse_input;
        if (FindMessageLocked(t, Filter{}, false, msg, mouse_input))
            return TRUE;
        t.wake.wait_for(lock, NextTimerWaitLocked(t));
    }
}

LRESULT DispatchMessageA(const MSG* msg) {
    return Dispatch(msg, false);
}

LRESULT DispatchMessageW(const MSG* msg) {
    return Dispatch(msg, true);
}

int TranslateAcceleratorA(HWND, HACCEL, LPMSG) {
    return 0;
}

int TranslateAcceleratorW(HWND, HACCEL, LPMSG) {
    return 0;
}

// Both values belong to the last message retrieved by this thread; GetMessagePos packs x and y
// into 16 bits each.
DWORD GetMessageTime() {
    UiLock lock(UiMutex());
    return CurrentThreadLocked().msg_time;
}

DWORD GetMessagePos() {
    UiLock lock(UiMutex());
    return CurrentThreadLocked().msg_pos;
}

BOOL InSendMessage() {
    UiLock lock(UiMutex());
    return CurrentThreadLocked().in_send > 0;
}

UINT RegisterWindowMessageA(LPCSTR name) {
    return name ? RegisterName(Utf8ToUtf16(name)) : 0;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
    return name ? RegisterName(name) : 0;
}

// ---- Hooks ---------------------------------------------------------------------------------------

HHOOK SetWindowsHookExA(int kind, HOOKPROC proc, HINSTANCE, DWORD thread_id) {
    return AddHook(kind, proc, thread_id);
}

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD thread_id) {
    return AddHook(kind, proc, thread_id);
}

// Searches only the calling thread's chain, so a hook installed for another thread is not found
// from here.
BOOL UnhookWindowsHookEx(HHOOK hook) {
    UiLock lock(UiMutex());
    ThreadState& t = CurrentThreadLocked();
    auto it = std::find_if(t.hooks.begin(), t.hooks.end(), [&](const Hook& h) { return h.handle == hook; });
    if (it == t.hooks.end())
        return FALSE;
    t.hooks.erase(it);
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam) {
    bool called;
    return CallHookChain(hook, code, wparam, lparam, called);
}

// Starts at the newest hook with the MSG pointer as lParam. With no hooks installed the result is
// 0, so FALSE means the message was not filtered.
static BOOL MsgFilter(LPMSG msg, int code) {
    if (!msg)
        return FALSE;
    bool called;
    return CallHookChain(nullptr, code, 0, reinterpret_cast<LPARAM>(msg), called) != 0;
}

BOOL CallMsgFilterA(LPMSG msg, int code) {
    return MsgFilter(msg, code);
}

BOOL CallMsgFilterW(LPMSG msg, int code) {
    return MsgFilter(msg, code);
}

// ---- Timers --------------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
    UiLock lock(UiMutex());
    ThreadState& t = CurrentThreadLocked();
    // A window timer must belong to a window of the calling thread; otherwise the call fails with
    // 0.
    if (hwnd) {
        Window* w = FindWindowLocked(hwnd);
        if (!w || w->thread != t.id)
            return 0;
    }
    // Elapse times below USER_TIMER_MINIMUM are raised to it, so 0 cannot make a timer that is
    // always due.
    UINT period = std::max<UINT>(elapse_ms, USER_TIMER_MINIMUM);
    if (hwnd) {
        // Setting an existing window/id pair replaces its period and procedure and restarts its
        // count from now, rather than adding a second timer.
        for (Timer& timer : t.timers)
            if (timer.hwnd == hwnd && timer.id == id) {
                timer.period = period;
                timer.proc = proc;
                timer.due = TickNow() + period;
                t.wake.notify_all();
                return id;
            }
    } else {
        // Thread timers ignore the given id and take the next value of a process-wide counter;
        // that value is what the caller must pass to KillTimer.
        static UINT_PTR next_thread_timer = 0x7FFE0000;
        id = next_thread_timer++;
    }
    t.timers.push_back(Timer{hwnd, id, period, proc, TickNow() + period});
    t.wake.notify_all();
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    UiLock lock(UiMutex());
    // Matches both window and id, and only within the calling thread's timers.
    auto& timers = CurrentThreadLocked().timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end())
        return FALSE;
    timers.erase(it);
    return TRUE;
}

// ---- Keyboard translation ------------------------------------------------------------------------

BOOL TranslateMessage(const MSG* msg) {
    // Only key-down messages can produce characters; everything else returns FALSE and posts
    // nothing.
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    UINT vk = static_cast<UINT>(msg->wParam);
    bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
    char16_t ch = 0;
    // Ctrl turns a letter into its control code ('A' gives 1, 'Z' gives 26). Otherwise Shift and
    // Caps Lock cancel each other: with neither held, 'A' (65) + 32 gives 'a' (97).
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl)
            ch = static_cast<char16_t>(vk - 'A' + 1);
        else
            ch = static_cast<char16_t>((shift != caps) ? vk : vk + 32);
    } else if (vk >= '0' && vk <= '9') {
        // Shifted digits are indexed by the digit, so Shift+1 reads index 1 and gives '!'.
        static const char16_t kShifted[] = u")!@#$%^&*(";
        ch = shift ? kShifted[vk - '0'] : static_cast<char16_t>(vk);
    } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
        // Keypad digits ignore Shift.
        ch = static_cast<char16_t>(u'0' + (vk - VK_NUMPAD0));
    } else {
        struct Key {
            UINT vk;
            char16_t plain, shifted;
        };
        static const Key kKeys[] = {
            {VK_SPACE, u' ', u' '},      {VK_RETURN, u'\r', u'\r'},   {VK_BACK, 8, 8},
            {VK_TAB, u'\t', u'\t'},      {VK_ESCAPE, 27, 27},         {VK_MULTIPLY, u'*', u'*'},
            {VK_ADD, u'+', u'+'},        {VK_SUBTRACT, u'-', u'-'},   {VK_DECIMAL, u'.', u'.'},
            {VK_DIVIDE, u'/', u'/'},     {VK_OEM_1, u';', u':'},      {VK_OEM_PLUS, u'=', u'+'},
            {VK_OEM_COMMA, u',', u'<'},  {VK_OEM_MINUS, u'-', u'_'},  {VK_OEM_PERIOD, u'.', u'>'},
            {VK_OEM_2, u'/', u'?'},      {VK_OEM_3, u'`', u'~'},      {VK_OEM_4, u'[', u'{'},
            {VK_OEM_5, u'\\', u'|'},     {VK_OEM_6, u']', u'}'},      {VK_OEM_7, u'\'', u'"'},
        };
        for (const Key& k : kKeys)
            if (k.vk == vk)
                ch = shift ? k.shifted : k.plain;
    }
    // Keys that have no character, such as arrows or function keys, return FALSE.
    if (!ch)
        return FALSE;
    UINT char_msg = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    UiLock lock(UiMutex());
    ThreadState& t = CurrentThreadLocked();
    // Placed at the front of the posted queue, so the character is the next message retrieved,
    // ahead of anything posted earlier.
    t.posted.push_front(PostedMessage{MSG{msg->hwnd, char_msg, ch, msg->lParam, TickNow(), msg->pt}, false});
    return TRUE;
}
