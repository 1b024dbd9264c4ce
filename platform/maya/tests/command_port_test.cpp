// Command ports: the shared table, statements arriving over TCP and running on the main loop,
// and the refusal of other users.
#include "maya/MGlobal.h"
#include "maya/MSelectionList.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "maya_test_util.h"
#include "port_internal.h"
#include "port_test_util.h"

namespace {

void Send(int fd, const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), send(fd, text.data(), text.size(), MSG_NOSIGNAL));
}

std::vector<std::string> PortTexts() {
    std::vector<std::string> out;
    for (const auto& r : mayahost::CommandLog())
        if (r.source == mayahost::CommandSource::Port)
            out.push_back(r.text);
    return out;
}

// Runs the main loop until the port has delivered count statements, or 5 s passed.
std::vector<std::string> WaitForPortStatements(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (PortTexts().size() < count && std::chrono::steady_clock::now() < deadline)
        mayahost::ProcessEvents(50);
    return PortTexts();
}

using CommandPort = MayaTest;

TEST_F(CommandPort, PublishedPortRunsStatementsOnTheMainLoopInOrder) {
    EXPECT_FALSE(ReadTable().exists);
    ASSERT_TRUE(MGlobal::executeCommand("commandPort -name CorvanePort", true, false));
    int port = mayahost::CommandPortNumber("CorvanePort");
    ASSERT_GT(port, 0);
    Table table = ReadTable();
    ASSERT_TRUE(table.exists);
    EXPECT_EQ(3524, table.size);
    EXPECT_EQ(0600u, table.mode);
    ASSERT_EQ(1u, table.used.size());
    EXPECT_EQ("CorvanePort", table.used[0].name);
    EXPECT_EQ(port, table.used[0].port);

    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    Send(fd, "polyCube;\nselect -cl;\n");
    // Nothing runs off the main loop.
    EXPECT_TRUE(NodeNamed("pCube1").isNull());
    EXPECT_EQ((std::vector<std::string>{"polyCube;", "select -cl;"}), WaitForPortStatements(2));
    EXPECT_FALSE(NodeNamed("pCube1").isNull());
    // Statements split over several sends, and one that only ends when the sender goes quiet.
    Send(fd, "select pCu");
    Send(fd, "be1; polyCube -n late");
    auto texts = WaitForPortStatements(4);
    ASSERT_EQ(4u, texts.size());
    EXPECT_EQ("select pCube1;", texts[2]);
    EXPECT_EQ("polyCube -n late", texts[3]);
    EXPECT_FALSE(NodeNamed("late").isNull());
    close(fd);

    // Opening the same name again fails; closing removes the entry and the listener.
    EXPECT_FALSE(MGlobal::executeCommand("commandPort -name CorvanePort"));
    ASSERT_TRUE(MGlobal::executeCommand("commandPort -close -name CorvanePort", true, false));
    table = ReadTable();
    EXPECT_EQ(0u, table.mask);
    EXPECT_TRUE(table.used.empty());
    EXPECT_EQ(0, mayahost::CommandPortNumber("CorvanePort"));
    EXPECT_LT(Connect(port), 0);
    EXPECT_FALSE(MGlobal::executeCommand("commandPort -close -name CorvanePort"));
}

TEST_F(CommandPort, TableEntriesAreClaimedFreedAndReusedByName) {
    Mel("commandPort -name first; commandPort -name second; commandPort -name third");
    Mel("commandPort -close -name second");
    Mel("commandPort -name fourth");  // takes the freed entry 1
    Table t = ReadTable();
    EXPECT_EQ(0x7u, t.mask);
    ASSERT_EQ(3u, t.used.size());
    EXPECT_EQ("fourth", t.used[1].name);

    // The last host to close the table removes it. One that crashed left its table behind with an
    // entry whose port is dead: the name can be taken over. One whose port answers cannot.
    Mel("commandPort -close -name third");
    mayahost::Shutdown();
    EXPECT_LT(shm_open(mayahost::PortTableShmName().c_str(), O_RDONLY | O_CLOEXEC, 0), 0) << "the table stayed";
    {
        int fd = shm_open(mayahost::PortTableShmName().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, 3520));
        auto* bytes = static_cast<unsigned char*>(mmap(nullptr, 3520, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
        int dead = ClosedPort();
        bytes[0] = 0x20;  // entry 5
        std::memcpy(bytes + 4 + 110 * 5, "Stale", 6);
        bytes[4 + 110 * 5 + 108] = static_cast<unsigned char>(dead >> 8);
        bytes[4 + 110 * 5 + 109] = static_cast<unsigned char>(dead & 0xff);
        munmap(bytes, 3520);
    }
    Mel("commandPort -name Stale");
    t = ReadTable();
    ASSERT_EQ(1u, t.used.size());
    EXPECT_EQ(mayahost::CommandPortNumber("Stale"), t.used[0].port);

    const std::string kBadNames[] = {
        "commandPort -name \"\"",
        "commandPort -name " + std::string(108, 'x'),  // no room for the terminator
        "commandPort -name remote.host:7001",
        "commandPort -name :notaport",
        "commandPort",
    };
    for (const std::string& mel : kBadNames)
        EXPECT_EQ(0, mayahost::RunMel(mel)) << mel;
}

TEST_F(CommandPort, FixedLoopbackPortIsNotPublished) {
    int port = ClosedPort();
    Mel("commandPort -name :" + std::to_string(port));
    EXPECT_FALSE(ReadTable().exists);
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    Send(fd, "polyCube -n viaFixed;");
    EXPECT_EQ(std::vector<std::string>{"polyCube -n viaFixed;"}, WaitForPortStatements(1));
    close(fd);
}

TEST_F(CommandPort, PeerOwnerIsFoundForLoopbackConnections) {
    Mel("commandPort -name mine");
    int port = mayahost::CommandPortNumber("mine");
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(listener, 1));
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int client = Connect(ntohs(a.sin_port));
    int accepted = accept(listener, nullptr, nullptr);
    uid_t uid = 12345;
    ASSERT_TRUE(mayaimpl::PeerUid(accepted, uid));
    EXPECT_EQ(geteuid(), uid);
    close(client);
    close(accepted);
    close(listener);
    EXPECT_GT(port, 0);
}

TEST_F(CommandPort, ConnectionsFromAnotherUserAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Mel("commandPort -name guarded");
    int port = mayahost::CommandPortNumber("guarded");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        int fd = Connect(port);
        if (fd < 0)
            _exit(3);
        const char text[] = "polyCube -n intruder;";
        ssize_t n = send(fd, text, sizeof text - 1, MSG_NOSIGNAL);
        (void)n;
        char c;
        n = recv(fd, &c, 1, 0);  // until the host hangs up
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    // A connection of our own, accepted after the refused one, still works.
    int fd = Connect(port);
    Send(fd, "polyCube -n friend;");
    EXPECT_EQ(std::vector<std::string>{"polyCube -n friend;"}, WaitForPortStatements(1));
    EXPECT_TRUE(NodeNamed("intruder").isNull());
    close(fd);

    // A table that another user made under our name is not used.
    Mel("commandPort -close -name guarded");
    mayahost::Shutdown();
    std::string name = mayahost::PortTableShmName();
    shm_unlink(name.c_str());
    int shm = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(shm, 0);
    ASSERT_EQ(0, fchown(shm, 65534, 65534));
    close(shm);
    std::string error;
    EXPECT_EQ(0, mayahost::RunMel("commandPort -name guarded", nullptr, &error));
    EXPECT_NE(std::string::npos, error.find("another user")) << error;
}

}  // namespace
