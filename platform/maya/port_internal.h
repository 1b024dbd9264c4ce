// Command ports: MEL text that arrives on loopback TCP ports, queued for the main loop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mayaimpl {

/// A descriptor that is readable while port statements wait (-1 if none could be made).
int PortWakeFd();
/// Takes the waiting statements, oldest first.
std::vector<std::string> TakePortStatements();

/// The POSIX shared-memory name for a system name ("memory://NAME" or "NAME"):
/// "/cv-<uid>-NAME", or "/cv-<uid>-<ns>-NAME" when CORVANE_SHM_NAMESPACE is set, every character
/// outside [A-Za-z0-9._-] replaced by '_'.
std::string ShmNameFor(std::string_view systemName);

/// The uid owning the socket at the other end of an accepted loopback TCP connection, found
/// with a sock_diag query. 0 when it cannot be found.
int PeerUid(int fd, uid_t& uid);

// The command-port table "Maya_Unix_Socket_Share": a 32-bit little-endian mask of used entries,
// then 32 entries of 110 bytes (a zero-terminated name of up to 108 bytes and the TCP port in
// network byte order). The object is 3524 bytes, so the last entry's port lies inside it (3520
// would cut it off).
constexpr std::size_t kPortTableSize = 3524;
constexpr int kPortTableEntries = 32;
constexpr std::size_t kPortEntryStride = 110;
constexpr std::size_t kPortNameSize = 108;
constexpr const char* kPortTableName = "Maya_Unix_Socket_Share";

}  // namespace mayaimpl
