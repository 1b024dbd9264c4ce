// The socket kinds of CvIO ("tcp:", "udp:", "socket:"): one non-blocking socket with a send buffer
// and a receive buffer.
//
// Courier senders write one or two messages on a fresh connection, end their side and wait. A peer
// that has closed its socket can no longer be identified (the kernel forgets the owner of a
// closing socket), so the two ends agree on the order of closing without a byte more on the wire:
// a client that sent something ends its write direction (HalfClose, or Close, which then waits for
// a bounded time) and keeps its socket until the listener's side ends; the listener's user ends
// its side only once it has taken what came, and closes with a reset whatever it does not take.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class CvSocketOpen {
    kListenOnURLPort,  // a listener on the URL's port; the URL's host must be loopback or this machine
    kListenOnAnyPort,  // a listener on a port the system picks
    kConnect,          // a connection to the URL's host and port
};

class CvSocketChannel {
public:
    CvSocketChannel() = default;
    ~CvSocketChannel() { Close(); }
    CvSocketChannel(const CvSocketChannel&) = delete;
    CvSocketChannel& operator=(const CvSocketChannel&) = delete;

    /// Opens a "tcp://" (udp false) or "udp://" (udp true) URL. A listener's own URL
    /// ("tcp://127.0.0.1:<port in URL form>") goes to *listener_url. wait_ms bounds a connect
    /// (0 means kCvSocketDefaultWaitMs). 1 when open; 0 with nothing left open (after a failed connect,
    /// errno says why: ECONNREFUSED, nothing listens; ECONNRESET, the listener took the connection
    /// and reset it; ETIMEDOUT).
    [[nodiscard]] int OpenEndpoint(const char* url, bool udp, CvSocketOpen how, int wait_ms, std::string* listener_url);
    /// Takes over a connected socket descriptor (as Accept delivers it). 1; 0 for a negative one.
    [[nodiscard]] int OpenHandle(int fd);
    /// Closes the socket; unsent bytes are dropped. A client that sent bytes and has not ended its
    /// side with HalfClose first waits (bounded) for the listener's side to shut, see above.
    void Close();
    /// Sends what is buffered (waiting as Flush does), then ends the write direction of a connected
    /// TCP socket: the peer reads the end of the stream, and reading goes on. 1 when done; 0 for a
    /// listener, a datagram socket or a closed one, or when the send or the shutdown failed.
    [[nodiscard]] int HalfClose(int wait_ms);
    /// Closes a TCP connection with a reset: unsent bytes are dropped and the peer's next read or
    /// write fails at once. Other sockets are closed as Close does.
    void Abort();
    bool IsOpen() const { return fd_ >= 0; }
    bool IsTcpListener() const { return fd_ >= 0 && listener_ && !udp_; }

    /// Waits up to timeout_ms (0: one look) for a connection from a process of this user and returns
    /// its descriptor (non-blocking, close-on-exec), with the peer's address in *from (when given);
    /// connections from anyone else, or from a peer that cannot be identified, are reset and logged.
    /// -1 when none came; *shortage (when given) is then the error (EMFILE, ENFILE, ENOBUFS or
    /// ENOMEM) when a connection waits that this process lacks a descriptor or memory to take, else 0.
    [[nodiscard]] int Accept(int timeout_ms, sockaddr_in* from = nullptr, int* shortage = nullptr);
    /// Reads n bytes, waiting until they are there, the peer ends the stream or wait_ms (0 means
    /// kCvSocketDefaultWaitMs) have passed; returns the bytes delivered. A socket error closes the
    /// stream and gives 0; with fail_short a result below n closes it and gives 0.
    size_t Read(void* buffer, size_t n, int wait_ms, bool fail_short);
    /// Buffers n bytes, sending whenever the buffer fills (a large write to an empty buffer goes
    /// out at once); returns the bytes taken (0 on a socket already in error). A failed send closes
    /// the stream and ends the write early.
    size_t Write(const void* data, size_t n, int wait_ms);
    /// Sends what is buffered, waiting at most wait_ms (0 means kCvSocketDefaultWaitMs) for room
    /// without progress. 1 when everything was sent or nothing was buffered; 0 on a socket in error
    /// or a failed send (which closes the stream). The buffer is empty afterwards.
    [[nodiscard]] int Flush(int wait_ms);

private:
    void CloseNow();
    /// Sends n bytes, waiting at most wait_ms for room without progress; the bytes sent.
    size_t SendAll(const uint8_t* data, size_t n, int wait_ms);

    int fd_ = -1;
    bool udp_ = false;
    bool listener_ = false;
    bool client_ = false;  // connected by us with kConnect
    bool sent_any_ = false;
    bool write_shut_ = false;  // HalfClose ended the write direction
    std::unique_ptr<uint8_t[]> send_;
    size_t send_fill_ = 0;
    size_t send_size_ = 0;
    std::unique_ptr<uint8_t[]> receive_;
    size_t receive_size_ = 0;
    size_t receive_offset_ = 0;
    size_t receive_held_ = 0;
};

class CvIOKind;
struct CvIOState;
enum CvIOURLKind : int;
/// Factories of the "tcp:", "udp:", "socket:" kinds and of the "connection:" kind for CvIO's kind
/// table.
std::unique_ptr<CvIOKind> CvCreateSocketKind(CvIOState& state, CvIOURLKind kind);
std::unique_ptr<CvIOKind> CvCreateConnectionKind(CvIOState& state, CvIOURLKind kind);
