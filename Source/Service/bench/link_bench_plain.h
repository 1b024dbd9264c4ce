// The link benchmark's yardstick: one message per fresh loopback TCP connection, as the link sends
// them, with nothing else (no name service, no peer check, no janitor).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <vector>

/// Reads with read(buffer, n) until it gives 0 or less; everything read.
inline std::vector<char> ReadToEnd(const std::function<long(char*, size_t)>& read) {
    // Reads straight into the growing result, as a receiver that knows the size would.
    std::vector<char> data(65536);
    size_t held = 0;
    for (;;) {
        if (held == data.size())
            data.resize(data.size() * 2);
        const long n = read(data.data() + held, data.size() - held);
        if (n <= 0) {
            data.resize(held);
            return data;
        }
        held += static_cast<size_t>(n);
    }
}

/// Connects to 127.0.0.1:port, writes the bytes and closes. True when all were written.
inline bool PlainSend(int port, const char* data, size_t size) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    while (ok && size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
    close(fd);
    return ok;
}

/// A loopback listener that hands every connection's whole message to a handler, on the thread
/// that runs Serve, until Stop.
class PlainListener {
public:
    PlainListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            return;
        port_ = ntohs(at.sin_port);
    }
    ~PlainListener() {
        if (fd_ >= 0)
            close(fd_);
    }
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    int Port() const { return port_; }
    void Stop() { stop_ = true; }

    void Serve(const std::function<void(std::vector<char>)>& handle) {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            std::vector<char> message = ReadToEnd([&](char* buffer, size_t n) { return read(peer, buffer, n); });
            close(peer);
            handle(std::move(message));
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
};
