// Test helper: a loopback TCP listener that takes one connection, waits until its first bytes are
// there (the sender's flush is over) and resets it unread, as a peer that was killed or that
// refused the sender does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

class ResettingListener {
public:
    ResettingListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([fd = fd_] {
            const int taken = accept(fd, nullptr, nullptr);
            if (taken < 0)
                return;  // the listener was shut without a connection
            pollfd sent{taken, POLLIN, 0};
            poll(&sent, 1, 60000);
            const linger abort{1, 0};
            setsockopt(taken, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            close(taken);
        });
    }
    ~ResettingListener() {
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);  // wakes an accept still waiting
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    ResettingListener(const ResettingListener&) = delete;
    ResettingListener& operator=(const ResettingListener&) = delete;

    /// The port it listens on (host order); 0 when it could not be opened.
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};
