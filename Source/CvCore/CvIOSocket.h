// Socket helpers behind the "tcp:", "udp:" and "socket:" kinds of CvIO: URL parts, host
// resolution, sockets bound to the loopback address and the identity of a connected peer.
//
// Every endpoint of this system lies on this machine. Sockets are bound to 127.0.0.1 only (the host
// name may resolve to another loopback address, 127.0.1.1 on Debian), and listeners publish
// "tcp://127.0.0.1:<port>".
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

/// How long a socket read, connect or flush waits for the peer when the stream sets no time-out.
inline constexpr int kCvSocketDefaultWaitMs = 4000;

/// Host part of a URL: the text after "//", up to the first '/', after the first '@' when there is
/// one, up to ':'. 1 and host filled; 0 (host untouched) when the URL has no "//".
[[nodiscard]] int CvURLHost(const char* url, std::string* host);
/// Port of a URL: the decimal number after the first ':' of the host part, in the URL port form
/// (the port's two bytes exchanged, see CvURLPortText), converted back to the port. 0 when the URL
/// has no "//", no number, or one that is not a 16-bit value.
[[nodiscard]] uint16_t CvURLPort(const char* url);
/// The decimal number right after "//" (the handle of "socket://7"); 0 when there is no "//", no
/// number or one that is not a positive int.
[[nodiscard]] int CvURLNumber(const char* url);
/// The decimal text that stands for `port` in a URL: the port with its two bytes exchanged (the
/// network-order port field read as a little-endian number), so port 1234 is "53764".
std::string CvURLPortText(uint16_t port);

/// Resolves a host text (at most 1023 characters used): a dotted address directly; "localhost" and
/// this machine's own host name (any case, with or without a trailing dot) to 127.0.0.1 without
/// asking the system resolver, which a minimal machine without /etc/hosts cannot answer; else the
/// first IPv4 address of the name. 1 and *address (network order) filled; 0 when it cannot be
/// resolved.
[[nodiscard]] int CvResolveHost(const char* host, in_addr* address);
/// 1 when host names this machine by name: "localhost" or the machine's host name, compared without
/// regard to case or a trailing dot.
[[nodiscard]] int CvIsLocalHostName(const char* host);
/// 1 when the address (network order) lies in 127.0.0.0/8.
[[nodiscard]] int CvIsLoopbackAddress(in_addr address);

/// Makes a socket of `type` (SOCK_STREAM or SOCK_DGRAM), close-on-exec, bound to 127.0.0.1 and
/// `port` (host order; 0 lets the system pick), and reads the bound address back into *bound.
/// With for_connect (port 0), the port is picked by the connect that follows, among those free for
/// the peer it connects to: a sender's connections end on its side first, and the ports they hold
/// for a minute afterwards (TIME_WAIT) would otherwise run out after some 28,000 messages.
/// Returns the descriptor, or -1 (nothing left open).
[[nodiscard]] int CvOpenBoundSocket(int type, uint16_t port, sockaddr_in* bound, bool for_connect = false);

/// The descriptor of the TCP listener this process holds open under url (the "tcp://127.0.0.1:<port>"
/// its stream publishes), for waiting until a connection is there: it becomes readable. -1 when
/// there is none. The stream keeps owning the descriptor; it is valid until the stream closes.
[[nodiscard]] int CvListenerDescriptor(const char* url);

/// The user that owns the socket at the other end of the connected TCP socket `fd`, looked up with
/// the kernel's socket-diagnostics query (what `ss -e` shows). 1 and *uid filled when that socket
/// still exists and is held by a process; 0 when it cannot be found or has already been closed by
/// its owner (the kernel then no longer knows whose it was), errno then being the error of a query
/// that could not be made (see CvIsResourceShortage) or 0.
[[nodiscard]] int CvSocketPeerUid(int fd, uid_t* uid);

/// 1 for the errors of a call that lacked a descriptor or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM):
/// the process, not what it was given, is at fault, and the same call may work later.
[[nodiscard]] bool CvIsResourceShortage(int error);
/// "a.b.c.d:port" of an IPv4 address (network order).
std::string CvAddressText(const sockaddr_in& address);
/// The peer's address an accepted stream's URL carries ("socket://7/127.0.0.1:40312" gives
/// "127.0.0.1:40312"): kept from the accept, since the peer may have gone by the time it is asked
/// for. Empty when the URL carries none.
std::string CvAcceptedPeer(const char* url);
