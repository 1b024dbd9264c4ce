// Windows of other processes: how the window calls reach them, and the per-user name table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "windows.h"

namespace win32 {

// ---- Little-endian records -----------------------------------------------------------------------

/// Texts in records are at most this many UTF-16 units.
constexpr size_t kMaxTextUnits = 32767;

/// Appends little-endian fields to bytes.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    ByteWriter& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ByteWriter& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    ByteWriter& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    ByteWriter& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
    /// A 16-bit length and that many UTF-16 units, cut at max units.
    ByteWriter& Units(const std::u16string& text, size_t max) {
        size_t n = text.size() < max ? text.size() : max;
        U16(static_cast<uint16_t>(n));
        for (size_t i = 0; i < n; ++i)
            U16(text[i]);
        return *this;
    }

private:
    std::vector<uint8_t>& bytes_;
};

/// Reads little-endian fields; each read fails (false) past the end.
class ByteReader {
public:
    explicit ByteReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    bool U8(uint8_t& v) {
        if (at_ >= bytes_.size())
            return false;
        v = bytes_[at_++];
        return true;
    }
    bool U16(uint16_t& v) {
        uint8_t a, b;
        if (!U8(a) || !U8(b))
            return false;
        v = static_cast<uint16_t>(a | (b << 8));
        return true;
    }
    bool U32(uint32_t& v) {
        uint16_t a, b;
        if (!U16(a) || !U16(b))
            return false;
        v = a | (static_cast<uint32_t>(b) << 16);
        return true;
    }
    bool U64(uint64_t& v) {
        uint32_t a, b;
        if (!U32(a) || !U32(b))
            return false;
        v = a | (static_cast<uint64_t>(b) << 32);
        return true;
    }
    /// A 16-bit length and that many units; false when longer than max or cut.
    bool Units(std::u16string& text, size_t max) {
        uint16_t n;
        if (!U16(n) || n > max || bytes_.size() - at_ < size_t{n} * 2)
            return false;
        text.resize(n);
        for (char16_t& c : text) {
            uint16_t unit = 0;
            U16(unit);
            c = unit;
        }
        return true;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

// ---- Handles -------------------------------------------------------------------------------------

/// The process a window handle names (its upper 32 bits), or 0 for values that are no window
/// handle of any process (HWND_BROADCAST, HWND_TOPMOST and the like).
DWORD ProcessOfHandle(HWND hwnd);
/// A window handle of another process.
bool IsForeignWindow(HWND hwnd);
/// Messages that may cross to another process: integers only.
bool MayCross(UINT msg);

// ---- Calls on windows of other processes (ipc_windows.cpp) ---------------------------------------
// Each sets the last error on failure: ERROR_ACCESS_DENIED for another user's process or a message
// that may not cross, ERROR_INVALID_WINDOW_HANDLE when the process or window is gone,
// ERROR_TIMEOUT when a send timed out.

struct RemoteWindow {
    HWND handle = nullptr;
    DWORD thread = 0;
    DWORD style = 0;
    std::u16string class_name;
    std::u16string text;
};

bool QueryRemoteWindow(HWND hwnd, RemoteWindow& out);
BOOL RemotePost(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
/// Sends and waits (timeout_ms null: without limit), handling what is sent to the calling thread
/// meanwhile; false when the send failed or timed out. With abort_if_hung, a hung peer
/// (PeerIsHung) fails at once with ERROR_TIMEOUT.
bool RemoteSend(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, const UINT* timeout_ms, bool abort_if_hung,
                LRESULT& result);
/// Posts (without waiting) or sends to every top-level window of the user's other processes; a
/// send passes over hung peers.
void BroadcastToPeers(UINT msg, WPARAM wparam, LPARAM lparam, bool post);

enum class RemoteOp : uint32_t { kShow = 1, kBringToTop = 2, kSetForeground = 3, kSetPos = 4 };
struct RemotePlacement {
    HWND insert_after = nullptr;
    int x = 0, y = 0, cx = 0, cy = 0;
    UINT flags = 0;
};
BOOL RemoteAction(HWND hwnd, RemoteOp op, int show_cmd, const RemotePlacement& placement);

/// Starts this process's channel so that other processes find its windows (once; later calls do
/// nothing).
void StartWindowChannel();

// ---- The channel (ipc_channel.cpp) ---------------------------------------------------------------

/// "<private folder>windows/" (under a deep private folder a short folder in /tmp named after it),
/// made with mode 0700 when missing and create is true; false when it cannot be had (without
/// create: is not there) or is not the user's own folder.
bool ChannelFolder(std::string& folder, bool create = true);
/// The pids of the user's other processes with a channel (stale channels are removed).
std::vector<DWORD> PeerProcesses();

/// Windows counts a window whose thread has not answered for this long as hung; no question to
/// another process waits longer for its answer (win32test::SetPeerAnswerTimeout changes it).
constexpr UINT kDefaultAnswerMs = 5000;
/// The wait of questions to other processes, kDefaultAnswerMs unless a test set another.
UINT PeerAnswerMs();
/// Sets it; returns the previous value.
UINT SetPeerAnswerMs(UINT ms);
/// Questions that went unanswered in time, since the process started.
unsigned PeerQuestionsTimedOut();

/// One request to a peer's channel: the reply's bytes, or false when the peer is gone, is another
/// user, or failed to answer (last error set). Messages sent to the calling thread are handled
/// while it waits; with a time-out (covering the connection as well), false with ERROR_TIMEOUT
/// when it passes. For sends, whose answer waits for the peer's window.
bool CallPeer(DWORD pid, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, const UINT* timeout_ms);
/// A question the peer's channel answers by itself (its windows, a window's state): as CallPeer
/// with PeerAnswerMs. A peer that leaves it unanswered is hung: until it answers, questions to it
/// fail at once with ERROR_TIMEOUT.
bool AskPeer(DWORD pid, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);
/// The same question to several peers at once, so that those that do not answer cost one wait
/// together: each reply, or nothing for a peer that did not answer (or is hung, or gone).
std::vector<std::optional<std::vector<uint8_t>>> AskPeers(const std::vector<DWORD>& pids,
                                                           const std::vector<uint8_t>& request);
/// Whether pid left a question unanswered and has not answered it since.
bool PeerIsHung(DWORD pid);
/// Hands a request that has no reply to the peer's channel without waiting for the peer: over
/// one connection per peer, so requests arrive in the order they were made. False (last error
/// set) when the peer is gone or another user's, or reads nothing and its queue is full.
bool PostToPeer(DWORD pid, const std::vector<uint8_t>& request);

/// Serves one request of a peer; false for a malformed request (the connection is then closed).
/// answer (true on entry) is cleared for a request that has no reply.
using RequestHandler =
    std::function<bool(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, bool& answer)>;
/// Listens for the user's other processes and hands each request to the handler on a thread of
/// its connection; false when the channel cannot be made.
bool ListenForPeers(RequestHandler handler);

// ---- The per-user name table (ipc_atoms.cpp) -----------------------------------------------------

/// The number of a registered message name, the same in every process of the user; 0 on failure.
UINT RegisterSharedName(const std::u16string& name);

}  // namespace win32
