#include "CvIOSocket.h"
#include "CvIOSocket_internal.h"

#include "CvIO.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "optimised_bound.h"

using Clock = std::chrono::steady_clock;

// Milliseconds since the given steady_clock point; duration_cast truncates toward zero.
static long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(SocketURL, PartsOfURLs) {
    const struct {
        const char* url;
        int host_ok;
        const char* host;
        uint16_t port;
        int number;
    } kCases[] = {
        {"tcp://127.0.0.1:53764", 1, "127.0.0.1", 1234, 127},
        {"tcp://user@localhost:53764/path:99", 1, "localhost", 1234, 0},
        {"udp://host", 1, "host", 0, 0},
        {"tcp://host:", 1, "host", 0, 0},
        {"tcp://host:65536", 1, "host", 0, 0},
        {"tcp://host:x1", 1, "host", 0, 0},
        {"socket://17", 1, "17", 0, 17},
        {"socket://-3", 1, "-3", 0, 0},
        {"socket:17", 0, "", 0, 0},
        {"tcp:host:53764", 0, "", 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        std::string host;
        EXPECT_EQ(c.host_ok, CvURLHost(c.url, &host));
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, CvURLPort(c.url));
        EXPECT_EQ(c.number, CvURLNumber(c.url));
    }
    // CvURLPortText swaps the other way (1 becomes 256), so a port survives a round trip through
    // it and CvURLPort.
    EXPECT_EQ("53764", CvURLPortText(1234));
    EXPECT_EQ("256", CvURLPortText(1));
    EXPECT_EQ(1234, CvURLPort(("tcp://h:" + CvURLPortText(1234)).c_str()));
}

// A container made without /etc/hosts has no resolver that knows these names; they must work all
// the same, since every endpoint lies on this machine's loopback.
TEST(SocketURL, LocalNamesResolveToLoopbackWithoutTheResolver) {
    // One byte less is passed so a truncated name still ends in the zero the array was filled
    // with.
    char own[1024] = {};
    ASSERT_EQ(0, gethostname(own, sizeof own - 1));
    const std::string ownName = own;
    for (const std::string& name : {std::string("localhost"), std::string("LocalHost"), std::string("localhost."),
                                    std::string("LOCALHOST."), ownName, ownName + "."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(1, CvIsLocalHostName(name.c_str()));
        in_addr a{};
        ASSERT_EQ(1, CvResolveHost(name.c_str(), &a));
        EXPECT_EQ(htonl(INADDR_LOOPBACK), a.s_addr);
    }
    // Near misses are refused: two dots, extra or missing letters, and the empty name. A literal
    // loopback address is not a local host name either.
    for (const char* other : {"localhost..", "localhostx", "local", "", "127.0.0.1"})
        EXPECT_EQ(0, CvIsLocalHostName(other)) << other;
}

TEST(SocketURL, ResolvesOrReportsFailure) {
    in_addr a{};
    ASSERT_EQ(1, CvResolveHost("127.0.0.1", &a));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), a.s_addr);
    ASSERT_EQ(1, CvResolveHost("localhost", &a));
    EXPECT_EQ(1, CvIsLoopbackAddress(a));
    // The address is preset so the two failed lookups below can be shown to leave it untouched.
    a.s_addr = 0x01020304;
    EXPECT_EQ(0, CvResolveHost("no-such-host.invalid", &a));
    EXPECT_EQ(0, CvResolveHost("", &a));
    EXPECT_EQ(0x01020304u, a.s_addr) << "a failed lookup leaves the address alone";
    inet_pton(AF_INET, "10.1.2.3", &a);
    EXPECT_EQ(0, CvIsLoopbackAddress(a));
    // Any 127.x.x.x address counts as loopback, not only 127.0.0.1.
    inet_pton(AF_INET, "127.0.1.1", &a);
    EXPECT_EQ(1, CvIsLoopbackAddress(a));
}

// 1 when /proc/net/tcp lists a listening socket on the port, and every such socket is on 127.0.0.1.
static int ListensOnLoopbackOnly(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line of /proc/net/tcp is a column header and is skipped.
    std::getline(table, line);
    int found = 0;
    while (std::getline(table, line)) {
        unsigned slot, local_address, local_port, remote_address, remote_port, state;
        // Each row holds the slot, local address:port and remote address:port in hex, then the
        // state. Rows that do not parse are skipped.
        if (std::sscanf(line.c_str(), " %u: %X:%X %X:%X %X", &slot, &local_address, &local_port, &remote_address,
                        &remote_port, &state) != 6)
            continue;
        if (local_port != port || state != 0x0A)  // 0x0A: listening
            continue;
        if (local_address != 0x0100007F)  // 127.0.0.1 as the kernel prints it
            return 0;
        found = 1;
    }
    return found;
}

TEST(SocketStream, ListenerPublishesLoopbackURLAndAcceptsAConnection) {
    CvIO listener;
    ASSERT_EQ(1, listener.Open("tcp://localhost:0", CVIO_READ));
    const std::string url = listener.GetURL().Text();
    ASSERT_EQ(0u, url.rfind("tcp://127.0.0.1:", 0)) << url;
    const uint16_t port = CvURLPort(url.c_str());
    ASSERT_NE(0, port);
    EXPECT_EQ(1, ListensOnLoopbackOnly(port));
    // A TCP listener reports little-endian order, while the connected client reports order 1.
    EXPECT_EQ(CVIO_LITTLE_ENDIAN, listener.GetByteOrder());
    EXPECT_EQ(0, listener.IsSeekable());

    CvIO client;
    ASSERT_EQ(1, client.Open(url.c_str(), CVIO_UPDATE));
    EXPECT_EQ(1, client.GetByteOrder());
    listener.SetTimeout(2000);
    CvIO* raw = nullptr;
    char four[4];
    // An accept happens only through a read exactly the size of a CvIO pointer; a 4-byte read
    // returns 0 and accepts nothing.
    EXPECT_EQ(0, listener.Read(four, 4)) << "only a read of one stream pointer accepts";
    ASSERT_EQ(static_cast<int>(sizeof raw), listener.Read(&raw, sizeof raw));
    // The accepted stream belongs to the caller and is deleted here by unique_ptr.
    std::unique_ptr<CvIO> accepted(raw);
    ASSERT_TRUE(accepted && accepted->IsOpen());
    EXPECT_EQ(CVIO_KIND_SOCKET, accepted->GetURLKind());
    accepted->SetTimeout(4000);

    // Eight bytes in two bursts 50 ms apart: one read gets all eight.
    std::thread writer([&] {
        EXPECT_EQ(4, client.Write("abcd", 4));
        EXPECT_EQ(1, client.Flush());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(4, client.Write("efgh", 4));
        EXPECT_EQ(1, client.Flush());
    });
    char buffer[8] = {};
    // The read waits, within the 4000 ms timeout, until all eight bytes have come, rather than
    // returning after the first burst of four.
    EXPECT_EQ(8, accepted->Read(buffer, 8));
    writer.join();
    EXPECT_EQ("abcdefgh", std::string(buffer, 8));

    // The client has sent, so closing ends its side and waits for the listener's: here the
    // listener's user ends it as soon as it has read the end of the stream.
    std::thread listener_side([&] {
        char rest[8];
        EXPECT_EQ(0, accepted->Read(rest, 8)) << "end of stream";
        EXPECT_EQ(1, accepted->HalfClose());
    });
    auto start = Clock::now();
    client.Close();
    listener_side.join();
    // Finishing well under a second shows Close returned as soon as HalfClose ended the other
    // side.
    EXPECT_LT(ElapsedMs(start), 1000);
}

// A sender that ended its side itself (to wait for the receiver's end, as senders of the link do)
// reads on, and closes without waiting any more, whether or not the receiver ever ended its side.
TEST(SocketStream, AClientThatEndedItsSideReadsOnAndClosesAtOnce) {
    CvIO listener;
    ASSERT_EQ(1, listener.Open("tcp://127.0.0.1:0", CVIO_READ));
    CvIO client;
    ASSERT_EQ(1, client.Open(listener.GetURL().Text(), CVIO_UPDATE));
    listener.SetTimeout(2000);
    CvIO* raw = nullptr;
    ASSERT_EQ(static_cast<int>(sizeof raw), listener.Read(&raw, sizeof raw));
    std::unique_ptr<CvIO> accepted(raw);
    // The accepted stream's URL carries the peer's address, and CvAcceptedPeer extracts a
    // non-empty part from it.
    EXPECT_NE("", CvAcceptedPeer(accepted->GetURL().Text())) << "the accept keeps the peer's address";

    EXPECT_EQ(5, client.Write("hello", 5));
    EXPECT_EQ(1, client.HalfClose()) << "sends what is buffered first";
    accepted->SetTimeout(4000);
    char buffer[8] = {};
    // Five bytes come back although eight were asked for, because the end of stream follows them.
    EXPECT_EQ(5, accepted->Read(buffer, sizeof buffer)) << "all of it, then the end";
    EXPECT_EQ("hello", std::string(buffer, 5));
    EXPECT_EQ(4, accepted->Write("back", 4));
    EXPECT_EQ(1, accepted->Flush());
    client.SetTimeout(4000);
    // Ending the writing side leaves the reading side working.
    EXPECT_EQ(4, client.Read(buffer, 4)) << "reading goes on";

    // The listener's side never ends: a close that waited for it would take its 2 s linger.
    CvIO second;
    ASSERT_EQ(1, second.Open(listener.GetURL().Text(), CVIO_UPDATE));
    EXPECT_EQ(1, second.Write("x", 1));
    EXPECT_EQ(1, second.HalfClose());
    const auto start = Clock::now();
    second.Close();
    // The close must finish within the 0.5 s bound, far below the 2 s linger a waiting close would
    // take.
    EXPECT_EQ("", OverOptimisedBound("a close after the end of our side", ElapsedMs(start) / 1000.0, 0.5, "s"));

    EXPECT_EQ(0, listener.HalfClose()) << "a listener has no writing side";
    CvIO file;
    EXPECT_EQ(0, file.HalfClose()) << "nor has a closed stream";
}

TEST(SocketStream, DatagramsGoToABoundUdpStream) {
    CvIO receiver;
    ASSERT_EQ(1, receiver.Open("udp://127.0.0.1:0", CVIO_READ));
    const std::string url = receiver.GetURL().Text();
    ASSERT_EQ(0u, url.rfind("udp://127.0.0.1:", 0)) << url;
    EXPECT_EQ(1, receiver.GetByteOrder()) << "only a TCP listener is little-endian";
    CvIO sender;
    ASSERT_EQ(1, sender.Open(url.c_str(), CVIO_UPDATE));
    // The write stays buffered until Flush. The receiver then reads it in the same default order
    // it was written in.
    EXPECT_EQ(1, sender.WriteInt32(0x01020304));
    EXPECT_EQ(1, sender.Flush());
    receiver.SetTimeout(2000);
    EXPECT_EQ(0x01020304, receiver.ReadInt32());
}

TEST(SocketStream, ConnectionKindOnlyCarriesItsName) {
    CvIO io;
    // Opening a connection: URL reports success, but the stream stays not open. Reads and writes
    // move nothing, and Flush still reports 1.
    EXPECT_EQ(1, io.Open("connection:Tessara", CVIO_UPDATE));
    EXPECT_EQ(0, io.IsOpen());
    EXPECT_STREQ("connection:Tessara", io.GetURL().Text());
    char b[4];
    EXPECT_EQ(0, io.Read(b, 4));
    EXPECT_EQ(0, io.Write("x", 1));
    EXPECT_EQ(1, io.Flush());
}

TEST(SocketStream, SocketKindTakesOverOnlyASocketDescriptor) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    CvIO over_socket;
    EXPECT_EQ(1, over_socket.Open(("socket://" + std::to_string(fds[0])).c_str(), CVIO_UPDATE));
    EXPECT_EQ(1, over_socket.GetByteOrder());
    EXPECT_EQ(3, over_socket.Write("abc", 3));
    EXPECT_EQ(1, over_socket.Flush());
    char b[3];
    EXPECT_EQ(3, read(fds[1], b, 3));
    // Only fds[1] is closed here; fds[0] was taken over by over_socket.
    close(fds[1]);

    int pipe_fds[2];
    ASSERT_EQ(0, pipe2(pipe_fds, O_CLOEXEC));
    CvIO over_pipe;
    // A pipe end, descriptor 0 and a URL without a number are all refused.
    EXPECT_EQ(0, over_pipe.Open(("socket://" + std::to_string(pipe_fds[0])).c_str(), CVIO_UPDATE));
    EXPECT_EQ(0, over_pipe.Open("socket://0", CVIO_UPDATE));
    EXPECT_EQ(0, over_pipe.Open("socket:", CVIO_UPDATE));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(SocketChannel, ListenerRefusesNonLoopbackHostAndAcceptWaitsOnlyItsTimeout) {
    CvSocketChannel listener;
    std::string url;
    // A listener on a non-loopback address is refused, as is a host that cannot be resolved.
    EXPECT_EQ(0, listener.OpenEndpoint("tcp://10.0.0.1:0", false, CvSocketOpen::kListenOnURLPort, 0, &url));
    EXPECT_EQ(0, listener.OpenEndpoint("tcp://no-such-host.invalid:0", false, CvSocketOpen::kListenOnAnyPort, 0, &url));
    ASSERT_EQ(1, listener.OpenEndpoint("tcp://127.0.0.1:0", false, CvSocketOpen::kListenOnAnyPort, 0, &url));
    auto start = Clock::now();
    // With no client, Accept(0) polls and returns -1 at once. Accept(30) waits about its timeout:
    // at least 25 ms to allow for clock granularity, and well under a second.
    EXPECT_EQ(-1, listener.Accept(0));
    EXPECT_EQ(-1, listener.Accept(30));
    long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 25);
    EXPECT_LT(elapsed, 1000);
    char b[4];
    // Read takes buffer, size, wait in milliseconds and fail_short. A listening channel returns 0
    // from it.
    EXPECT_EQ(0u, listener.Read(b, 4, 0, false)) << "a listener has nothing to read";
}

TEST(SocketChannel, ShortReadsWaitThenDeliverWhatCame) {
    CvSocketChannel listener, client, accepted;
    std::string url;
    ASSERT_EQ(1, listener.OpenEndpoint("tcp://127.0.0.1:0", false, CvSocketOpen::kListenOnURLPort, 0, &url));
    ASSERT_EQ(1, client.OpenEndpoint(url.c_str(), false, CvSocketOpen::kConnect, 0, nullptr));
    ASSERT_EQ(1, accepted.OpenHandle(listener.Accept(2000)));
    ASSERT_EQ(5u, client.Write("12345", 5, 0));
    ASSERT_EQ(1, client.Flush(0));

    char buffer[8] = {};
    auto start = Clock::now();
    // Three of the five buffered bytes are asked for, so the read returns at once.
    EXPECT_EQ(3u, accepted.Read(buffer, 3, 0, false));
    // Eight are asked for but only two remain. After the 60 ms wait the two are returned, and the
    // channel stays open because fail_short is false.
    EXPECT_EQ(2u, accepted.Read(buffer, 8, 60, false)) << "only two more came within the wait";
    EXPECT_GE(ElapsedMs(start), 55);
    EXPECT_TRUE(accepted.IsOpen());

    ASSERT_EQ(5u, client.Write("12345", 5, 0));
    ASSERT_EQ(1, client.Flush(0));
    // With fail_short true, getting 5 of 8 bytes within the wait counts as failure: 0 is returned
    // and the channel closes.
    EXPECT_EQ(0u, accepted.Read(buffer, 8, 60, /*fail_short=*/true));
    EXPECT_FALSE(accepted.IsOpen());
}

// Small writes gather in the channel's buffer and large ones go out directly; small reads come from
// its buffer and large ones straight into the caller's. Mixed, the bytes keep their order.
TEST(SocketChannel, MixedSmallAndLargeTransfersKeepTheBytesInOrder) {
    CvSocketChannel listener, client, accepted;
    std::string url;
    ASSERT_EQ(1, listener.OpenEndpoint("tcp://127.0.0.1:0", false, CvSocketOpen::kListenOnURLPort, 0, &url));
    ASSERT_EQ(1, client.OpenEndpoint(url.c_str(), false, CvSocketOpen::kConnect, 0, nullptr));
    ASSERT_EQ(1, accepted.OpenHandle(listener.Accept(2000)));

    // The sizes sit on both sides of 16384 (16383, 16384, 16385), between tiny ones and ones of
    // several hundred kilobytes up to 1 MiB. Writes therefore alternate between gathering in the
    // buffer and going out directly.
    const size_t kWrites[] = {3, 20000, 1, 1 << 20, 16383, 16384, 16385, 5, 300000, 2};
    std::string sent;
    for (size_t n : kWrites)
        for (size_t i = 0; i < n; ++i)
            sent.push_back(static_cast<char>((sent.size() * 7 + sent.size() / 251) & 0xff));
    std::thread writer([&] {
        size_t at = 0;
        for (size_t n : kWrites) {
            EXPECT_EQ(n, client.Write(sent.data() + at, n, 4000));
            at += n;
        }
        EXPECT_EQ(1, client.Flush(4000));
        // Closing after the flush gives the reader the end of stream checked at the end.
        client.Close();
    });
    const size_t kReads[] = {1, 40000, 7, 16384, 100000, 1 << 20, 9};
    std::string got;
    for (size_t i = 0; got.size() < sent.size(); ++i) {
        // Read sizes cycle through kReads. Each is capped by what is still owed, so the last read
        // does not ask past the total.
        const size_t want = std::min(kReads[i % std::size(kReads)], sent.size() - got.size());
        std::string piece(want, '\0');
        ASSERT_EQ(want, accepted.Read(piece.data(), want, 4000, false)) << "read " << i;
        got += piece;
    }
    writer.join();
    EXPECT_TRUE(got == sent) << "the bytes arrived changed or out of order";
    char one = 0;
    EXPECT_EQ(0u, accepted.Read(&one, 1, 1000, false)) << "end of stream";
}

TEST(SocketChannel, FlushToAResetPeerFailsAndWritesDoNotRaiseSigpipe) {
    CvSocketChannel listener, client;
    std::string url;
    ASSERT_EQ(1, listener.OpenEndpoint("tcp://127.0.0.1:0", false, CvSocketOpen::kListenOnURLPort, 0, &url));
    ASSERT_EQ(1, client.OpenEndpoint(url.c_str(), false, CvSocketOpen::kConnect, 0, nullptr));
    int fd = listener.Accept(2000);
    ASSERT_GE(fd, 0);
    // SO_LINGER on with a zero timeout makes close send a reset instead of an orderly end.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);  // resets the connection

    int result = 1;
    // Writes may still succeed before the reset arrives, so the loop retries up to 50 times until
    // the channel closes itself. A SIGPIPE from these writes would end the whole test process.
    for (int i = 0; i < 50 && client.IsOpen(); ++i) {
        client.Write("x", 1, 0);
        result = client.Flush(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(0, result);
    EXPECT_FALSE(client.IsOpen());
}

TEST(SocketChannel, ConnectionsFromAnotherUserAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "connecting as another user needs root";
    CvSocketChannel listener;
    std::string url;
    ASSERT_EQ(1, listener.OpenEndpoint("tcp://127.0.0.1:0", false, CvSocketOpen::kListenOnURLPort, 0, &url));

    ChildProcess stranger;
    // The peer helper gets the listener's URL and its other arguments. Its "ready" line is awaited
    // before the accept.
    ASSERT_TRUE(stranger.Start({CVCORE_PEER, "connect", url, "65534", "DCRQ"}));
    ASSERT_EQ("ready", stranger.ReadLine(30000));
    // The stranger's connection is dropped inside Accept, which finds nothing else and returns -1
    // after 100 ms.
    EXPECT_EQ(-1, listener.Accept(100));

    ChildProcess friendly;
    ASSERT_TRUE(friendly.Start({CVCORE_PEER, "connect", url, "-1", "EXPT"}));
    ASSERT_EQ("ready", friendly.ReadLine(30000));
    // The second peer is accepted, and the four bytes it sent arrive intact.
    int fd = listener.Accept(2000);
    ASSERT_GE(fd, 0);
    CvSocketChannel accepted;
    ASSERT_EQ(1, accepted.OpenHandle(fd));
    char b[4];
    EXPECT_EQ(4u, accepted.Read(b, 4, 0, false));
    EXPECT_EQ("EXPT", std::string(b, 4));
}

TEST(SocketChannel, PeerThatClosedBeforeTheAcceptCannotBeIdentified) {
    CvSocketChannel listener;
    std::string url;
    ASSERT_EQ(1, listener.OpenEndpoint("tcp://127.0.0.1:0", false, CvSocketOpen::kListenOnURLPort, 0, &url));
    int raw = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(CvURLPort(url.c_str()));
    ASSERT_EQ(0, connect(raw, reinterpret_cast<sockaddr*>(&to), sizeof to));
    ASSERT_EQ(4, send(raw, "DCRQ", 4, MSG_NOSIGNAL));
    // The raw client closes before the accept, so its owner can no longer be determined and Accept
    // drops it, returning -1.
    close(raw);
    EXPECT_EQ(-1, listener.Accept(100));
}
