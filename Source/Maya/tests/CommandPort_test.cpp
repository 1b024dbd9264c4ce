// The command-port client: opening Maya's port, finding ports in Maya's table, direct addresses
// and sending MEL that Maya then runs on its main loop.
#include "CvMayaCommandPort.h"

#include "CvChunkStream.h"
#include "CvCommon.h"
#include "CvMayaCommands.h"
#include "CvMayaCourier.h"
#include "CvScene.h"
#include "MediaProject.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "maya_fixture.h"
#include "model_edit.h"
#include "port_test_util.h"
#include "scratch_dir.h"
#include "win32_testing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// A loopback listener of the test's own that accepts every connection (on 127.0.0.1 and a free
// port unless told otherwise). `greet`, when given, is called with each accepted socket first.
class Listener {
public:
    explicit Listener(in_addr_t address = INADDR_LOOPBACK, int port = 0, std::function<void(int)> greet = {}) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t len = sizeof a;
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        bindError_ = bound_ ? 0 : errno;
        if (bound_) {
            EXPECT_EQ(0, listen(fd_, 4));
        }
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, greet] {
            for (;;) {
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                if (greet)
                    greet(c);
                std::lock_guard<std::mutex> lock(mutex_);
                accepted_.push_back(c);
            }
        });
    }
    bool Bound() const { return bound_; }
    int BindError() const { return bindError_; }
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
    bool bound_ = false;
    int bindError_ = 0;
    std::mutex mutex_;
    std::vector<int> accepted_;  // grown by the accepting thread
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

// Maya closed its port (the user ran "commandPort -close", or Maya went away): the kept socket
// is found dead both by a send and by the next open, which asks Maya for the port again.
TEST_F(CommandPortClient, APortMayaClosedIsOpenedAgain) {
    for (bool sendFirst : {true, false}) {
        SCOPED_TRACE(sendFirst ? "a send finds it closed" : "the open finds it closed");
        ASSERT_EQ(1, CvOpenCommandPort());
        Mel("commandPort -close -name CorvanePort");
        if (sendFirst) {
            EXPECT_EQ(0, CvSendToCommandPort("polyCube -n lost;\n"));
            EXPECT_EQ(0, CvCommandPortIsOpen());
        }
        mayahost::ClearCommandLog();
        ASSERT_EQ(1, CvOpenCommandPort());
        ASSERT_FALSE(mayahost::CommandLog().empty());
        EXPECT_EQ("commandPort -name CorvanePort", mayahost::CommandLog().front().text);
        EXPECT_EQ(1, CvSendToCommandPort("polyCube -n kept;\n"));
        EXPECT_EQ((std::vector<std::string>{"polyCube -n kept;"}), WaitForPortStatements(1));
        EXPECT_TRUE(NodeNamed("lost").isNull());
        Mel("delete kept");
    }
}

// An address in 127/8 of this process's own, so that listeners on fixed ports (port 1, a named
// service's port) never meet another test's.
in_addr_t OwnLoopbackAddress() {
    const uint32_t pid = static_cast<uint32_t>(getpid());
    return 127u << 24 | (100u + (pid >> 16) % 100u) << 16 | ((pid >> 8) & 0xFFu) << 8 | (1u + pid % 250u);
}

std::string Dotted(in_addr_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{htonl(address)};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

TEST_F(CommandPortClient, AHostAndAServiceNameUseTheServicesPort) {
    // netbase's service table names x11; the listener takes its port on an address of our own.
    const servent* x11 = getservbyname("x11", "tcp");
    ASSERT_NE(nullptr, x11) << "no service table (/etc/services)";
    const int port = ntohs(static_cast<uint16_t>(x11->s_port));
    const in_addr_t address = OwnLoopbackAddress();
    Listener service(address, port);
    ASSERT_TRUE(service.Bound()) << std::strerror(service.BindError());
    int fd = CvConnectCommandPort((Dotted(address) + ":x11").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(port, Listener::PeerPort(fd));
    close(fd);
}

// A service the system does not know is asked of the TCPMUX service on port 1 of the host, which
// answers '+' and hands the connection over, or '-' and refuses.
TEST_F(CommandPortClient, AnUnknownServiceIsAskedOfTheMultiplexerOnPortOne) {
    const struct {
        const char* what;
        const char* reply;
        bool connects;
    } kCases[] = {
        {"the multiplexer hands the connection over", "+Go\r\n", true},
        {"the multiplexer refuses", "-Service not available\r\n", false},
    };
    const in_addr_t address = OwnLoopbackAddress();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::mutex asked_mutex;
        std::string asked;
        Listener mux(address, 1, [&](int fd) {
            std::string line;
            char ch = 0;
            pollfd p{fd, POLLIN, 0};
            while (line.size() < 256 && poll(&p, 1, 10000) > 0 && recv(fd, &ch, 1, 0) == 1) {
                line.push_back(ch);
                if (ch == '\n')
                    break;
            }
            {
                std::lock_guard<std::mutex> lock(asked_mutex);
                asked = line;
            }
            (void)!send(fd, c.reply, std::strlen(c.reply), MSG_NOSIGNAL);
        });
        if (!mux.Bound() && (mux.BindError() == EACCES || mux.BindError() == EPERM))
            GTEST_SKIP() << "listening on port 1 needs the right to bind ports below 1024";
        ASSERT_TRUE(mux.Bound()) << std::strerror(mux.BindError());
        errno = 0;
        int fd = CvConnectCommandPort((Dotted(address) + ":corvane-paint").c_str());
        if (c.connects) {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(1, Listener::PeerPort(fd));
            int on = 0;
            socklen_t size = sizeof on;
            getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size);
            EXPECT_NE(0, on);
            close(fd);
        } else {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(ECONNREFUSED, errno);
        }
        std::lock_guard<std::mutex> lock(asked_mutex);
        EXPECT_EQ("corvane-paint\r\n", asked);
    }
}

// ---- the courier's update commands -------------------------------------------------------------

// The Maya courier of this process, without its link opened: a received change is held and its
// update commands go to Maya's command port.
class MayaCourierUpdates : public CommandPortClient {
protected:
    void SetUp() override {
        CommandPortClient::SetUp();
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        courier_ = new CvMayaCourier("ExporterMaya");
        CvRegisterShutdownCallback(&CvDestroyCourier, "Courier2");
        CvMayaSetCurrentSceneName(UIString::FromText("scene.mb"));
    }
    void TearDown() override {
        CvRunShutdownCallbacks();
        CvMayaResetCommandState();
        unsetenv("TMPDIR");
        CommandPortClient::TearDown();
    }
    // DocumentChanged for the current scene with a new project, standard error and the debugger
    // output captured; *held is the project handed over.
    int Change(int32_t items, MediaProject** held = nullptr) {
        auto project = MediaProject::Create();
        if (held)
            *held = project.get();
        testing::internal::CaptureStderr();
        win32test::CaptureDebugOutput(true);
        const int result = courier_->DocumentChanged(std::move(project), UIString::FromText("scene.mb"), items, 0);
        win32test::CaptureDebugOutput(false);
        debug_ = win32test::TakeDebugOutput();
        err_ = testing::internal::GetCapturedStderr();
        return result;
    }
    ScratchDir dir_;
    CvMayaCourier* courier_ = nullptr;  // the shut-down deletes it
    std::string err_, debug_;
};

TEST_F(MayaCourierUpdates, EachItemSendsItsCommandAndNoItemsSendNothing) {
    const struct {
        const char* what;
        int32_t items;
        std::vector<std::string> statements;
    } kCases[] = {
        {"UVs and shaders", CV_ITEMS_UVS | CV_ITEMS_SHADERS, {"CvUpdateUVs;", "CvUpdateMaterials;"}},
        {"images", CV_ITEMS_IMAGES, {"CvUpdateTextures;"}},
        {"no items", 0, {}},
    };
    ASSERT_EQ(1, CvOpenCommandPort());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        mayahost::ClearCommandLog();
        MediaProject* given = nullptr;
        EXPECT_EQ(1, Change(c.items, &given));
        EXPECT_EQ(given, CvMayaHeldProject().get());
        EXPECT_EQ("", err_);
        // A last statement of the test's own marks the end of what the change sent.
        ASSERT_EQ(1, CvSendToCommandPort("select -cl;\n"));
        std::vector<std::string> expected = c.statements;
        expected.push_back("select -cl;");
        EXPECT_EQ(expected, WaitForPortStatements(expected.size()));
    }
}

TEST_F(MayaCourierUpdates, ChangesThatCannotReachMayaAreReportedAndTheNextOpenReconnects) {
    ASSERT_EQ(1, CvOpenCommandPort());
    Mel("commandPort -close -name CorvanePort");
    MediaProject* given = nullptr;
    EXPECT_EQ(0, Change(CV_ITEMS_UVS | CV_ITEMS_SHADERS, &given));
    const std::string line =
        "Changes to \"scene.mb\" not applied: CvUpdateUVs, CvUpdateMaterials could not be sent to Maya (its "
        "command port is closed; export again to reconnect)\n";
    EXPECT_EQ(line, err_);
    EXPECT_EQ("CvMayaCourier: " + line, debug_);
    EXPECT_EQ(given, CvMayaHeldProject().get());  // still there for a command run by hand

    ASSERT_EQ(1, CvOpenCommandPort());
    mayahost::ClearCommandLog();
    EXPECT_EQ(1, Change(CV_ITEMS_UVS));
    EXPECT_EQ((std::vector<std::string>{"CvUpdateUVs;"}), WaitForPortStatements(1));

    CvCloseCommandPort();  // never opened: the same line
    EXPECT_EQ(0, Change(CV_ITEMS_IMAGES));
    EXPECT_NE(std::string::npos, err_.find("Changes to \"scene.mb\" not applied: CvUpdateTextures could not be sent"))
        << err_;
}

// A loaded file becomes a project of its own that replaces the held one whole: a command still
// reading the old one keeps it as it was.
TEST_F(MayaCourierUpdates, AReceivedFileReplacesTheHeldProjectWhole) {
    RegisterSceneCV3();
    SceneIOInitialize();
    const std::string file = dir_.File("received.cv3");
    {
        auto scene = SceneOf(ModelOf("card", {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 0}, {1, 0}, {1, 1}}}}));
        ASSERT_EQ(1, SceneIOSave(scene.get(), UIString::FromText(file.c_str()), "CV3", "", nullptr));
    }
    ASSERT_EQ(1, CvOpenCommandPort());
    auto first = MediaProject::Create();
    first->AddScene(std::make_unique<CvScene>());
    CvMayaSetHeldProject(std::move(first));
    const std::shared_ptr<MediaProject> reading = CvMayaHeldProject();
    mayahost::ClearCommandLog();

    EXPECT_EQ(1, courier_->LoadReceivedFile(UIString::FromText(file.c_str())));
    const std::shared_ptr<MediaProject> held = CvMayaHeldProject();
    ASSERT_NE(nullptr, held);
    EXPECT_NE(reading, held);
    CvScene* loaded = held->GetNextScene(nullptr);
    ASSERT_NE(nullptr, loaded);
    ASSERT_NE(nullptr, loaded->GetModel(0));
    EXPECT_STREQ("card", loaded->GetModel(0)->GetASCIIName().Text());
    EXPECT_EQ(nullptr, reading->GetNextScene(reading->GetNextScene(nullptr)));  // one scene, as it was
    EXPECT_EQ(nullptr, reading->GetNextScene(nullptr)->GetModel(0));
    EXPECT_EQ((std::vector<std::string>{"CvUpdateUVs;"}), WaitForPortStatements(1));

    // A file that does not load changes nothing.
    EXPECT_EQ(1, courier_->LoadReceivedFile(UIString::FromText(dir_.File("missing.cv3").c_str())));
    EXPECT_EQ(held, CvMayaHeldProject());
}

}  // namespace
