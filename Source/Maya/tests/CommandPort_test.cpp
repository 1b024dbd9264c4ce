// The command-port client: opening Maya's port, finding ports in Maya's table, direct addresses
// and sending MEL that Maya then runs on its main loop.
#include "CvMayaCommandPort.h"

#include "maya_fixture.h"
#include "port_test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

namespace {

// A loopback listener of the test's own that accepts every connection.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
        EXPECT_EQ(0, listen(fd_, 4));
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                accepted_.push_back(c);
            }
        });
    }
    ~Listener() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        for (int c : accepted_)
            close(c);
    }
    int Port() const { return port_; }
    // The port the connected client sees as its peer.
    static int PeerPort(int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;  // touched by the accepting thread only until it is joined
    std::thread thread_;
};

struct Entry {
    int index;
    std::string name;  // written without terminator when it fills the 108 bytes
    int port;
};

// Writes Maya's table as Maya would: the mask, then each entry's name and big-endian port.
void WriteTable(const std::vector<Entry>& entries, size_t size = 3524, mode_t mode = 0600, bool setMask = true) {
    std::string name = mayahost::PortTableShmName();
    shm_unlink(name.c_str());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> bytes(size, 0);
    uint32_t mask = 0;
    for (const Entry& e : entries) {
        size_t at = 4 + 110 * static_cast<size_t>(e.index);
        if (setMask)
            mask |= 1u << e.index;
        for (size_t i = 0; i < e.name.size() && at + i < size; ++i)
            bytes[at + i] = static_cast<unsigned char>(e.name[i]);
        if (at + 109 < size) {
            bytes[at + 108] = static_cast<unsigned char>(e.port >> 8);
            bytes[at + 109] = static_cast<unsigned char>(e.port);
        }
    }
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(mask >> (8 * i));
    ASSERT_EQ(static_cast<ssize_t>(size), write(fd, bytes.data(), size));
    fchmod(fd, mode);
    close(fd);
}

bool TableExists() {
    int fd = shm_open(mayahost::PortTableShmName().c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

class CommandPortClient : public MayaAdapterTest {};

TEST_F(CommandPortClient, OpensMayasPortAndMayaRunsWhatIsSent) {
    EXPECT_EQ(0, CvSendToCommandPort("polyCube;\n"));  // nothing open yet
    ASSERT_EQ(1, CvOpenCommandPort());
    ASSERT_FALSE(mayahost::CommandLog().empty());
    const auto& open = mayahost::CommandLog().front();
    EXPECT_EQ("commandPort -name CorvanePort", open.text);
    EXPECT_TRUE(open.display);
    EXPECT_EQ(mayahost::CommandSource::Api, open.source);
    // Opening again keeps the socket and asks Maya for nothing.
    size_t logged = mayahost::CommandLog().size();
    EXPECT_EQ(1, CvOpenCommandPort());
    EXPECT_EQ(logged, mayahost::CommandLog().size());

    EXPECT_EQ(1, CvSendToCommandPort("polyCube;\nselect -cl;\n"));
    EXPECT_EQ((std::vector<std::string>{"polyCube;", "select -cl;"}), WaitForPortStatements(2));
    EXPECT_FALSE(NodeNamed("pCube1").isNull());
    EXPECT_EQ(1, CvCloseCommandPort());
    EXPECT_EQ(0, CvSendToCommandPort("polyCube;\n"));
}

TEST_F(CommandPortClient, FindsTheNamedEntryInMayasTable) {
    Listener wanted;
    WriteTable({{0, "OtherPort", ClosedPort()}, {3, "CorvanePort", wanted.Port()}});
    int fd = CvConnectCommandPort("CorvanePort");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(wanted.Port(), Listener::PeerPort(fd));
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
}

TEST_F(CommandPortClient, ReadsNamesWithinTheirFieldAndEntriesWithinTheObject) {
    Listener full, last;
    std::string longName(108, 'n');
    // A name that fills its field has no terminator; the port bytes right after it are not part of it.
    WriteTable({{5, longName, full.Port()}});
    int fd = CvConnectCommandPort(longName.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(full.Port(), Listener::PeerPort(fd));
    close(fd);
    // Entry 31 ends at byte 3524: found in a full-size table, ignored in one of 3520 bytes.
    WriteTable({{31, "Last", last.Port()}});
    fd = CvConnectCommandPort("Last");
    ASSERT_GE(fd, 0);
    close(fd);
    WriteTable({{31, "Last", last.Port()}}, 3520);
    EXPECT_EQ(-1, CvConnectCommandPort("Last"));
}

TEST_F(CommandPortClient, RefusesWhatTheTableDoesNotOffer) {
    Listener l;
    const struct {
        const char* what;
        std::vector<Entry> entries;
        mode_t mode;
        bool mask;
    } kCases[] = {
        {"name not in the table", {{0, "OtherPort", l.Port()}}, 0600, true},
        {"entry not marked used", {{0, "CorvanePort", l.Port()}}, 0600, false},
        {"table others may write", {{0, "CorvanePort", l.Port()}}, 0622, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteTable(c.entries, 3524, c.mode, c.mask);
        EXPECT_EQ(-1, CvConnectCommandPort("CorvanePort"));
    }
    shm_unlink(mayahost::PortTableShmName().c_str());
    EXPECT_EQ(-1, CvConnectCommandPort("CorvanePort"));
    EXPECT_FALSE(TableExists());  // looking up never creates the table
}

TEST_F(CommandPortClient, ConnectsToALoopbackPortGivenDirectly) {
    int port = ClosedPort();
    Mel("commandPort -name :" + std::to_string(port));
    int fd = CvConnectCommandPort((":" + std::to_string(port)).c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(port, Listener::PeerPort(fd));
    const char text[] = "polyCube -n direct;\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), send(fd, text, sizeof text - 1, MSG_NOSIGNAL));
    EXPECT_EQ((std::vector<std::string>{"polyCube -n direct;"}), WaitForPortStatements(1));
    close(fd);
    // Nothing listens there and no TCPMUX service answers.
    EXPECT_EQ(-1, CvConnectCommandPort((":" + std::to_string(ClosedPort())).c_str()));
}

}  // namespace
