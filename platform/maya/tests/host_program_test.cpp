// The host program (tools/mayahost), driven as a person or the bridge would drive it.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hostile_name.h"
#include "maya_test_util.h"
#include "port_test_util.h"
#include "printable.h"

extern char** environ;

namespace {

// One run of the host program with pipes on its standard streams.
class Host {
public:
    explicit Host(std::vector<std::string> args) {
        int in[2], out[2], err[2];
        EXPECT_EQ(0, pipe2(in, O_CLOEXEC));
        EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
        EXPECT_EQ(0, pipe2(err, O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        args.insert(args.begin(), MAYAHOST_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(0, posix_spawn(&pid_, MAYAHOST_PROGRAM, &actions, nullptr, argv.data(), environ));
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }

    ~Host() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0)
                close(fd);
    }

    void Write(const std::string& text) {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(in_, text.data(), text.size()));
    }
    void CloseInput() {
        close(in_);
        in_ = -1;
    }

    // Reads standard output until it holds the text (true) or 10 s passed.
    bool WaitForOutput(const std::string& text) { return WaitUntilHeld(out, text); }
    // The same for standard error.
    bool WaitForError(const std::string& text) { return WaitUntilHeld(err, text); }

    // Waits up to 10 s for the program to end and reads what is left; the exit code or -1.
    int Wait() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out_ >= 0 || err_ >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count())))
                break;
        }
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            pollfd none{-1, 0, 0};
            poll(&none, 0, 10);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out, err;

private:
    bool WaitUntilHeld(const std::string& stream, const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stream.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count())))
                return stream.find(text) != std::string::npos;
        }
        return true;
    }

    // Reads whatever arrives within the time; false when nothing can arrive any more.
    bool Pump(int timeoutMs) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0)
            return false;
        if (poll(fds, 2, timeoutMs) <= 0)
            return false;
        for (auto [fd, text] : {std::pair{&out_, &out}, std::pair{&err_, &err}}) {
            pollfd& p = fds[fd == &out_ ? 0 : 1];
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(*fd, buf, sizeof buf);
            if (n <= 0) {
                close(*fd);
                *fd = -1;
            } else {
                text->append(buf, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

class HostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        tag_ = std::string("hosttest-") + info->name() + "-" + std::to_string(getpid());
        dir_ = ::testing::TempDir() + tag_;
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string tag_, dir_;
};

TEST_F(HostProgram, PersonBuildsASceneLoadsAPluginAndListsTheScene) {
    std::string script = dir_ + "/scene.mel";
    std::ofstream(script) << "polyCube -n box;\nnurbsSphere -n ball;\n";
    Host host({});
    host.Write("source \"" + script + "\";\nloadPlugin \"" MAYA_TEST_PLUGIN "\";\n");
    host.Write("testAdd 20 22;\nls -type mesh -type nurbsSurface;\nnosuch;\n");
    host.Write("testEcho last");  // no ';': runs at the end of the input
    host.CloseInput();
    EXPECT_EQ(0, host.Wait()) << host.err;
    EXPECT_NE(std::string::npos, host.out.find("// Result: maya_test_plugin //")) << host.out;
    EXPECT_NE(std::string::npos, host.out.find("// Result: 42 //")) << host.out;
    EXPECT_NE(std::string::npos, host.out.find("// Result: boxShape ballShape //")) << host.out;
    EXPECT_NE(std::string::npos, host.out.find("// Result: last //")) << host.out;
    EXPECT_NE(std::string::npos, host.err.find("Cannot find procedure \"nosuch\"")) << host.err;
}

TEST_F(HostProgram, CommandsFromArgumentsAndAFailingOneEndTheRun) {
    Host ok({"-p", MAYA_TEST_PLUGIN, "-c", "testAdd 2 3", "-c", "quit"});
    EXPECT_EQ(0, ok.Wait()) << ok.err;
    EXPECT_EQ("// Result: 5 //\n", ok.out);

    Host failing({"-c", "polyCube -n a", "-c", "setAttr a.nosuch 1", "-c", "quit"});
    EXPECT_EQ(1, failing.Wait());
    EXPECT_NE(std::string::npos, failing.err.find("no attribute nosuch")) << failing.err;

    Host usage({"-x"});
    EXPECT_EQ(2, usage.Wait());
}

TEST_F(HostProgram, ServesItsCommandPortUntilToldToQuit) {
    std::string out = dir_ + "/remote.tst";
    Host host({"-p", MAYA_TEST_PLUGIN, "-c", "commandPort -name HostPort; workspace -q -rd"});
    ASSERT_TRUE(host.WaitForOutput("// Result: ")) << host.err;
    Table table = ReadTable();
    ASSERT_EQ(1u, table.used.size());
    EXPECT_EQ("HostPort", table.used[0].name);
    int fd = Connect(table.used[0].port);
    ASSERT_GE(fd, 0);
    std::string text = "polyCube -n remote;\nfile -exportAll -type TestFormat \"" + out + "\";\nquit;\n";
    ASSERT_EQ(static_cast<ssize_t>(text.size()), send(fd, text.data(), text.size(), MSG_NOSIGNAL));
    EXPECT_EQ(0, host.Wait()) << host.err;
    close(fd);
    std::ifstream in(out);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ("ascii=0\nremoteShape\n", written.str());
    // The host closed its port on the way out.
    EXPECT_EQ(0u, ReadTable().mask);
}

// A line of the host that carries what a scene, a file, a command port or the command line named
// shows it escaped, on its one line: a bad option, a result, a MEL error naming a file, the MEL a
// plug-in has shown, a statement from a port, a port's warning.
TEST_F(HostProgram, LinesCarryingNamesFromOutsideShowThemEscaped) {
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        const std::string shown = printable::Line(h.name);
        Host option({"-" + h.name});
        EXPECT_EQ(2, option.Wait());
        EXPECT_NE(std::string::npos, option.err.find("mayahost: -" + shown + " is not an option\n")) << option.err;
        EXPECT_EQ("", ForgedLineIn(option.err));

        // A port's name holds 107 bytes at most.
        const std::string portName = h.name.substr(0, 100);
        Host host({"-e", "-i", "-p", MAYA_TEST_PLUGIN, "-c", "commandPort -name \"" + portName + "\""});
        host.Write("testEcho \"" + h.name + "\";\n");
        ASSERT_TRUE(host.WaitForOutput("// Result: " + shown + " //\n")) << host.out;
        host.Write("testMel \"testEcho \\\"" + h.name + "\\\"\" 1;\n");
        ASSERT_TRUE(host.WaitForOutput("\ntestEcho \"" + shown + "\"\n")) << host.out;
        host.Write("source \"" + dir_ + "/" + h.name + "\";\n");
        ASSERT_TRUE(host.WaitForError(shown)) << host.err;

        int port = 0;
        for (const TableEntry& e : ReadTable().used)
            port = e.name == portName ? e.port : port;
        ASSERT_GT(port, 0);
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        const std::string statement = "testEcho \"" + h.name + "\";";
        ASSERT_EQ(static_cast<ssize_t>(statement.size()), send(fd, statement.data(), statement.size(), MSG_NOSIGNAL));
        ASSERT_TRUE(host.WaitForOutput("// Port: testEcho \"" + shown + "\"; //\n")) << host.out;
        // More than the port keeps of a statement without its ';': the connection is dropped. The
        // port reads the megabyte over and over as it comes, so one name (a title sequence and a
        // line feed) stands for the others here.
        if (&h == &kHostileNames.front()) {
            const std::string unended(1100 * 1024, 'x');
            for (size_t sent = 0; sent < unended.size();) {
                const ssize_t n = send(fd, unended.data() + sent, unended.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ASSERT_TRUE(host.WaitForError("commandPort " + printable::Line(portName) + ": dropped")) << host.err;
        }
        close(fd);
        host.Write("quit;\n");
        EXPECT_EQ(0, host.Wait()) << host.err;
        EXPECT_EQ("", ForgedLineIn(host.out));
        EXPECT_EQ("", ForgedLineIn(host.err));
    }
}

}  // namespace
