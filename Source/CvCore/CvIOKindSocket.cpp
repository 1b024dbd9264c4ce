// The socket kinds of CvIO ("tcp:", "udp:", "socket:") over CvSocketChannel, and the
// "connection:" kind, which only carries a name.
#include "CvIOKind.h"
#include "CvIOSocket.h"
#include "CvIOSocket_internal.h"

#include "CvIO.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kSocketByteOrder = 1;  // big-endian

class CvSocketKind : public CvIOKind {
public:
    CvSocketKind(CvIOState& state, CvIOURLKind kind) : CvIOKind(state), kind_(kind) {}

    int Open(const char* url, int mode) override {
        state_.byte_order = kSocketByteOrder;
        if (kind_ == CVIO_KIND_SOCKET)
            return OpenHandle(url);
        CvSocketOpen how = CvSocketOpen::kListenOnAnyPort;
        if (mode == CVIO_UPDATE)
            how = CvSocketOpen::kConnect;
        else if (mode == CVIO_READ)
            how = CvSocketOpen::kListenOnURLPort;
        std::string listener_url;
        if (!channel_.OpenEndpoint(url, kind_ == CVIO_KIND_UDP, how, state_.timeout_ms, &listener_url))
            return 0;
        if (how != CvSocketOpen::kConnect) {
            state_.url.Set(listener_url.c_str());
            if (kind_ == CVIO_KIND_TCP)
                state_.byte_order = CVIO_LITTLE_ENDIAN;
        }
        return 1;
    }
    int Close() override {
        channel_.Close();
        return 1;
    }
    int Flush() override { return channel_.Flush(state_.timeout_ms); }
    int HalfClose() override { return channel_.HalfClose(state_.timeout_ms); }
    void Abort() override { channel_.Abort(); }
    int IsOpen() override { return channel_.IsOpen() ? 1 : 0; }
    int Read(void* buffer, int n) override {
        if (channel_.IsTcpListener())
            return Accept(buffer, n);
        return static_cast<int>(
            channel_.Read(buffer, static_cast<size_t>(n), state_.timeout_ms, state_.fail_on_short_read != 0));
    }
    int Write(const void* data, int n) override {
        return static_cast<int>(channel_.Write(data, static_cast<size_t>(n), state_.timeout_ms));
    }

private:
    // "socket://<descriptor>": takes over a connected socket (what an accept delivered).
    int OpenHandle(const char* url) {
        const int fd = CvURLNumber(url);
        int type = 0;
        socklen_t length = sizeof type;
        if (fd <= 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
            return 0;
        return channel_.OpenHandle(fd);
    }

    // A read of one stream pointer on a TCP listener accepts a connection and hands out a new
    // stream on it, which the caller owns; its URL carries the peer's address
    // ("socket://<descriptor>/<address>:<port>", see CvAcceptedPeer). A null pointer is handed out
    // when a connection waits that the process lacks a descriptor or memory to take (it stays
    // waiting; errno says what is lacking); nothing (0) when none waits.
    int Accept(void* buffer, int n) {
        if (n != static_cast<int>(sizeof(CvIO*)))
            return 0;
        sockaddr_in peer{};
        int shortage = 0;
        const int fd = channel_.Accept(state_.timeout_ms, &peer, &shortage);
        CvIO* handed_out = nullptr;
        if (fd < 0 && !shortage)
            return 0;
        errno = shortage;
        if (fd >= 0) {
            auto stream = std::make_unique<CvIO>();
            const std::string url = "socket://" + std::to_string(fd) + "/" + CvAddressText(peer);
            if (!stream->Open(url.c_str(), CVIO_UPDATE)) {
                close(fd);
                return 0;
            }
            handed_out = stream.release();
        }
        std::memcpy(buffer, &handed_out, sizeof handed_out);
        return n;
    }

    CvIOURLKind kind_;
    CvSocketChannel channel_;
};

// Records its URL (CvIO keeps it) and opens nothing.
class CvConnectionKind : public CvIOKind {
public:
    using CvIOKind::CvIOKind;
    int Open(const char*, int) override { return 1; }
    int Close() override { return 1; }
    int IsOpen() override { return 0; }
    int Read(void*, int) override { return 0; }
    int Write(const void*, int) override { return 0; }
};

}  // namespace

std::unique_ptr<CvIOKind> CvCreateSocketKind(CvIOState& state, CvIOURLKind kind) {
    return std::make_unique<CvSocketKind>(state, kind);
}

std::unique_ptr<CvIOKind> CvCreateConnectionKind(CvIOState& state, CvIOURLKind) {
    return std::make_unique<CvConnectionKind>(state);
}
