// Helpers of the command-port tests: reading the shared table as a plug-in would, and plain
// loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "maya_host.h"

// One used slot: the name as stored and its port decoded to host order.
struct TableEntry {
    std::string name;
    int port = 0;
};

// The table as the plug-in side reads it: mask, then 32 entries of name and big-endian port.
struct Table {
    bool exists = false;
    std::uint32_t mask = 0;
    std::vector<TableEntry> used;
    off_t size = 0;
    mode_t mode = 0;
};

// Opens the shared-memory table read-only under the host's name; if it cannot be opened, a default
// Table with exists false comes back, and a short read also leaves exists false while size and
// mode are still filled in.
inline Table ReadTable() {
    Table t;
    int fd = shm_open(mayahost::PortTableShmName().c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return t;
    struct stat st {};
    fstat(fd, &st);
    t.size = st.st_size;
    // Only the permission bits are kept, so tests can compare against an octal mode.
    t.mode = st.st_mode & 0777;
    unsigned char bytes[3520] = {};
    if (pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) {
        t.exists = true;
        // The mask is read little-endian from the first four bytes; bit i set means slot i is in
        // use.
        t.mask = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        for (int i = 0; i < 32; ++i) {
            if (!(t.mask >> i & 1u))
                continue;
            // Each slot is 110 bytes after the mask: a name of up to 108 bytes, ended by a NUL or
            // by the field's end, then the port high byte first, so bytes 0x1F 0x90 give 8080.
            const unsigned char* e = bytes + 4 + 110 * i;
            t.used.push_back({std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 108)),
                              e[108] << 8 | e[109]});
        }
    }
    close(fd);
    return t;
}

inline int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A loopback port nobody listens on.
inline int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

