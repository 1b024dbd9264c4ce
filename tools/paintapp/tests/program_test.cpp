// The program as the bridges meet it: started as "Tessara.exe", found by its window and atom, and
// driven through window messages from the test, which plays the bridge's side.
#include "CvCommon.h"
#include "CvIOMemory.h"
#include "MeshBlock.h"
#include "PaintAppProcess.h"
#include "block_bytes.h"
#include "hostile_name.h"
#include "peer_fixture.h"
#include "printable.h"
#include "project_bytes.h"
#include "wait.h"
#include "win32_shell_testing.h"
#include "windows.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

struct Received {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
std::vector<Received> g_received;
UINT g_replying = 0;

// The bridge's window keeps the peer's replies (a broadcast reaches it too: that is not kept).
LRESULT BridgeProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == g_replying) {
        g_received.push_back({msg, wparam, lparam});
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

struct FindArgs {
    DWORD pid;
    HWND found;
};

BOOL FindPaintWindow(HWND hwnd, LPARAM param) {
    auto* args = reinterpret_cast<FindArgs*>(param);
    char title[64] = {};
    DWORD pid = 0;
    GetWindowTextA(hwnd, title, sizeof title);
    if (std::string(title) == "Tessara Paint" && GetWindowThreadProcessId(hwnd, &pid) && pid == args->pid) {
        args->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

class TessaraProgram : public PeerFixture {
protected:
    void SetUp() override {
        PeerFixture::SetUp();
        // The channels between processes and the atom table live in the test's own folder.
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", "", 1);
        g_received.clear();
        replying_ = g_replying = RegisterWindowMessageA("MarrowV2:MarrowReplying");
        WNDCLASSA cls = {};
        cls.lpfnWndProc = BridgeProc;
        cls.lpszClassName = "test bridge window";
        RegisterClassA(&cls);
        bridge_ = CreateWindowExA(0, "test bridge window", "bridge", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                  nullptr);
        ASSERT_TRUE(bridge_);
        ASSERT_TRUE(Start(app_));
        peer_ = FindPeer(app_.Pid());
        ASSERT_TRUE(peer_);
    }
    void TearDown() override {
        if (app_.Pid() > 0)
            app_.Quit();
        DestroyWindow(bridge_);
        unsetenv("TMPDIR");
        PeerFixture::TearDown();
    }
    static bool Start(PaintAppProcess& app) {
        return app.Spawn({TESSARA_EXE}) && app.Ready("Tessara");
    }
    static HWND FindPeer(pid_t pid) {
        FindArgs args{static_cast<DWORD>(pid), nullptr};
        EnumWindows(FindPaintWindow, reinterpret_cast<LPARAM>(&args));
        return args.found;
    }
    static UINT Message(const char* name) { return RegisterWindowMessageA(name); }
    // Handles what reaches the test's windows until `count` replies came (or 10 s passed).
    bool AwaitReplies(size_t count) {
        return WaitFor(
            [&] {
                MSG msg;
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                    DispatchMessageA(&msg);
                return g_received.size() >= count;
            },
            10000);
    }
    void PumpPending() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }

    PaintAppProcess app_;
    HWND bridge_ = nullptr;
    HWND peer_ = nullptr;
    UINT replying_ = 0;
};

}  // namespace

TEST_F(TessaraProgram, HoldsItsAtomUntilItEndsHoweverItEnds) {
    EXPECT_NE(0, GlobalFindAtomA("MarrowV2:Running"));
    const struct {
        const char* what;
        std::function<void(PaintAppProcess&)> end;
    } kEnds[] = {
        {"quit", [](PaintAppProcess& app) { app.Send("quit"); }},
        {"end of input", [](PaintAppProcess& app) { app.CloseInput(); }},
        {"SIGTERM", [](PaintAppProcess& app) { kill(app.Pid(), SIGTERM); }},
        {"SIGINT", [](PaintAppProcess& app) { kill(app.Pid(), SIGINT); }},
    };
    app_.Quit();
    for (const auto& c : kEnds) {
        SCOPED_TRACE(c.what);
        PaintAppProcess app;
        ASSERT_TRUE(Start(app));
        EXPECT_NE(0, GlobalFindAtomA("MarrowV2:Running"));
        c.end(app);
        ASSERT_TRUE(app.Quit(""));
        EXPECT_EQ(0, GlobalFindAtomA("MarrowV2:Running"));
    }
}

// SIGTERM and SIGINT reach the program's main thread, whose handler begins its quit: every other
// thread it runs (the reader of its input, the window channel's, the link's) begins with them
// blocked, so that none of them takes one, nor, once the quit began, ends the process by it.
TEST_F(TessaraProgram, OnlyItsMainThreadTakesTheQuitSignals) {
    // A message served: the channel's serving thread is there too.
    SendMessageA(peer_, Message("MarrowV2:HostCallingMax3"), reinterpret_cast<WPARAM>(bridge_), 0);
    ASSERT_EQ("lw-hello", app_.Expect("lw-hello"));
    const uint64_t quit = (uint64_t{1} << (SIGTERM - 1)) | (uint64_t{1} << (SIGINT - 1));
    int threads = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(app_.Pid()) + "/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line) && line.rfind("SigBlk:", 0) != 0) {
        }
        if (line.empty())
            continue;  // the thread ended meanwhile
        const uint64_t blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
        const bool main = task.path().filename() == std::to_string(app_.Pid());
        EXPECT_EQ(main ? 0 : quit, blocked & quit) << "thread " << task.path().filename();
        ++threads;
    }
    EXPECT_GE(threads, 3) << "the main thread, the reader, the channel's";
}

// Started by a bridge the program has no standard input of its own: commands come through the
// FIFO "Tessara.commands" in the private folder, which one program of the name holds at a time.
TEST_F(TessaraProgram, TakesCommandsThroughItsChannelWhichOneProgramOfTheNameHolds) {
    std::string folder;
    ASSERT_EQ(1, CvPrivateFolder(&folder));
    const std::string fifo = folder + "Tessara.commands";
    const auto command = [&](const std::string& line) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const bool sent = fd >= 0 && write(fd, (line + "\n").data(), line.size() + 1) == ssize_t(line.size() + 1);
        if (fd >= 0)
            close(fd);
        return sent;
    };
    ASSERT_TRUE(command("lw-silent"));
    EXPECT_EQ("ok lw-silent", app_.Expect("ok lw-silent"));

    PaintAppProcess second;
    ASSERT_TRUE(Start(second));
    EXPECT_EQ("no command channel: " + fifo + " is read by another Tessara", second.Expect("no command channel"));
    EXPECT_TRUE(second.Quit());

    // As a bridge starts it: no standard input, its reports in a log.
    app_.Quit();
    EXPECT_FALSE(std::filesystem::exists(fifo)) << "the channel goes with its program";
    PaintAppProcess launched;
    const std::string log = folder + "Tessara.log";
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(TESSARA_EXE), nullptr};
    const int spawned = posix_spawn(&pid, TESSARA_EXE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(0, spawned);
    // Whatever the checks below find, the program goes and is reaped.
    struct Reaped {
        pid_t& pid;
        ~Reaped() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaped{pid};
    ASSERT_TRUE(launched.AttachLaunched(folder));
    ASSERT_TRUE(launched.Ready());
    EXPECT_TRUE(launched.Command("lw-silent")) << "the end of /dev/null did not end it";
    EXPECT_TRUE(launched.Send("quit"));
    int status = -1;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(TessaraProgram, AnswersDiscoveryInsideTheCallUnlessSilent) {
    const UINT calling = Message("MarrowV2:HostCallingMax3");
    SendMessageA(peer_, calling, reinterpret_cast<WPARAM>(bridge_), 0);
    ASSERT_EQ(1u, g_received.size());  // before SendMessage returned
    EXPECT_EQ(replying_, g_received[0].message);
    EXPECT_EQ(reinterpret_cast<WPARAM>(peer_), g_received[0].wparam);
    EXPECT_EQ("lw-hello", app_.Expect("lw-hello"));

    // A window handle that names no process of this user is refused.
    SendMessageA(peer_, calling, reinterpret_cast<WPARAM>(win32test::SetWindowProcess(bridge_, 1)), 0);
    EXPECT_EQ("refused MarrowV2:HostCallingMax3", app_.Expect("refused"));

    ASSERT_TRUE(app_.Command("lw-silent"));
    SendMessageA(peer_, calling, reinterpret_cast<WPARAM>(bridge_), 0);
    EXPECT_EQ("lw-hello ignored", app_.Expect("lw-hello"));
    PumpPending();
    EXPECT_EQ(1u, g_received.size());
}

TEST_F(TessaraProgram, LoadsTheExchangeFileTheLogNames) {
    WriteFile("lightwave.tsr", MakeProject(SampleProject()).bytes);
    ProjectBytes flipped = MakeProject(SampleProject());
    flipped.bytes[600] ^= 4;
    WriteFile("flipped.tsr", flipped.bytes);
    WriteLog(11, "lightwave.tsr\n");
    WriteLog(12, "flipped.tsr\n");
    WriteLog(13, "../x\n");
    // The bridge's log names the file as it likes: the report shows the name escaped.
    WriteFile("t\x1B]0;X\x07\xFF.tsr", MakeProject(SampleProject()).bytes);
    WriteLog(15, "t\x1B]0;X\x07\xFF.tsr\n");
    WriteLog(16, "\x1B]0;X\x07\xFF/x\n");
    const struct {
        uint32_t id;
        const char* line;  // the start of the report
    } kCases[] = {
        {11, "lw-load 11 lightwave.tsr parts 1 triangles 3 vertices 4 materials 2"},
        {12, "lw-load-failed 12: checksum"},
        {13, "lw-load-failed 13: log 13 names no plain file"},
        {14, "lw-load-failed 14: cannot open"},
        {15, "lw-load 15 t\\x1B]0;X\\x07\\xFF.tsr parts 1 triangles 3"},
        {16, "lw-load-failed 16: log 16 names no plain file: \\x1B]0;X\\x07\\xFF/x"},
    };
    const UINT load = Message("MarrowV2:LoadMe");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        SendMessageA(peer_, load, reinterpret_cast<WPARAM>(bridge_), c.id);
        const std::string line = app_.Expect("lw-load");
        EXPECT_EQ(0u, line.rfind(c.line, 0)) << line;
    }
}

TEST_F(TessaraProgram, SaveWritesUVsAndPathsBeforeItsCallReturns) {
    WriteFile("lightwave.tsr", MakeProject(SampleProject()).bytes);
    WriteLog(21, "lightwave.tsr\n");
    SendMessageA(peer_, Message("MarrowV2:LoadMe"), reinterpret_cast<WPARAM>(bridge_), 21);
    ASSERT_NE("", app_.Expect("lw-load 21"));
    ASSERT_TRUE(app_.Command("lw-move-uvs 0.25 0"));
    ASSERT_TRUE(app_.Command("lw-paint 1 0"));
    SendMessageA(peer_, Message("MarrowV2:SaveMe"), 0, 21);

    std::vector<uint8_t> cor, paths;
    std::string error;
    ASSERT_EQ(1, ReadForeignFile(folder_ + "/lightwave.cor", 1 << 20, &cor, &error)) << error;
    ASSERT_EQ(188u, cor.size());
    EXPECT_EQ(0, std::memcmp(cor.data(), "CORR\3\0\0\0", 8));
    float u = 0;
    std::memcpy(&u, cor.data() + 8 + 12, 4);  // corner A of the first record: stored u 0
    EXPECT_FLOAT_EQ(0.25f, u);
    ASSERT_EQ(1, ReadForeignFile(folder_ + "/lightwave.tsrpaths", 1 << 20, &paths, &error)) << error;
    const std::string text(paths.begin(), paths.end());
    ASSERT_EQ(0u, text.find(">exportpaths\nm=1 c=0 "));
    const size_t second_blank = text.find(' ', text.find("c=0"));
    const std::string picture = text.substr(second_blank + 3, text.find('\n', second_blank) - second_blank - 3);
    EXPECT_EQ(0, std::system(("identify -quiet '" + picture + "' >/dev/null 2>&1").c_str())) << picture;
    EXPECT_EQ("lw-saved 3 1", app_.Expect("lw-saved"));
}

TEST_F(TessaraProgram, SoftimageBlockGoesAndComesBack) {
    std::string error;
    SharedBlock sent;
    ASSERT_EQ(1, sent.Create(kMeshBlockName, MakeTestBlock(), &error)) << error;
    PostMessageA(HWND_BROADCAST, Message("MarrowV2:SICalling"), reinterpret_cast<WPARAM>(bridge_), 0);
    ASSERT_TRUE(AwaitReplies(1));
    EXPECT_EQ(reinterpret_cast<WPARAM>(peer_), g_received[0].wparam);
    EXPECT_EQ(0, g_received[0].lparam);

    const UINT mesh = Message("MarrowV2:MarrowSIMesh");
    PostMessageA(peer_, mesh, reinterpret_cast<WPARAM>(bridge_), static_cast<LPARAM>(0x10000));
    EXPECT_EQ(0u, app_.Expect("si-block").rfind("si-block 1 8 12 1 maps 1", 0));
    ASSERT_TRUE(AwaitReplies(2));
    EXPECT_EQ(1, g_received[1].lparam);
    sent.Remove();

    ASSERT_TRUE(app_.Command("si-return 1 paint"));
    ASSERT_TRUE(AwaitReplies(3));
    EXPECT_EQ(2, g_received[2].lparam);
    EXPECT_NE(0u, g_received[2].wparam);
    SharedBlock returned;
    ASSERT_EQ(1, returned.OpenReadOnly(kMeshBlockName, &error)) << error;  // ours, mode 0600
    MeshBlockContents contents;
    ASSERT_EQ(1, ParseMeshBlock(returned.Data(), returned.Size(), &contents, &error)) << error;
    ASSERT_EQ(1u, contents.materials.size());
    const MeshBlockPicture& map = contents.materials[0].maps[0];
    ASSERT_EQ(4, map.width);
    ASSERT_EQ(2, map.height);
    const std::vector<uint8_t> picture = TestPicture();
    EXPECT_EQ(picture[12 + 2], map.pixels[0]);  // first data row = last picture row, blue first
    EXPECT_EQ(picture[12], map.pixels[2]);
    returned.Close();

    PostMessageA(peer_, mesh, 0, 0);
    EXPECT_EQ("si-ack", app_.Expect("si-ack"));
    EXPECT_EQ(0, returned.OpenReadOnly(kMeshBlockName, &error));
}

// The exchange folder comes from the registry, which any program of the user may have written: a
// command's outcome line that names it shows it escaped, on its one line.
TEST_F(TessaraProgram, AnOutcomeLineShowsTheExchangeFolderEscaped) {
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        const std::string folder = dir_.File(h.name);  // never made: painting into it fails, naming it
        SetTempDirectory(folder);
        const size_t before = app_.Seen().size();
        ASSERT_TRUE(app_.Send("lw-paint 0 0"));
        const std::string line = app_.Expect("failed lw-paint");
        // A value longer than the stand-in reads (999 bytes) is no exchange folder, unnamed.
        if (folder.size() < 999) {
            EXPECT_NE(std::string::npos, line.find(printable::Line(folder))) << line;
        }
        // A command of no meaning marks the end of what the first one printed.
        ASSERT_TRUE(app_.Send("no-such-command"));
        ASSERT_NE("", app_.Expect("failed no-such-command"));
        std::string printed;
        for (size_t i = before; i < app_.Seen().size(); ++i)
            printed += app_.Seen()[i] + "\n";
        EXPECT_EQ("", ForgedLineIn(printed));
    }
}

TEST_F(TessaraProgram, RefusesBlocksItCannotTrustWithoutReplying) {
    const UINT mesh = Message("MarrowV2:MarrowSIMesh");
    std::string name;
    ASSERT_EQ(1, CvSharedMemoryName(kMeshBlockName, &name));
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        mode_t mode;
    } kCases[] = {
        {"material region past the end", [](std::vector<uint8_t>& b) { BlockPut32(b, 12, 2); }, 0600},
        {"width x height overflows",
         [](std::vector<uint8_t>& b) {
             BlockPut32(b, kTestMap0At + 2080, 0x40000000);
             BlockPut32(b, kTestMap0At + 2084, 0x40000000);
         },
         0600},
        {"readable by others", [](std::vector<uint8_t>&) {}, 0644},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = MakeTestBlock();
        c.change(bytes);
        std::string error;
        SharedBlock sent;
        ASSERT_EQ(1, sent.Create(kMeshBlockName, bytes, &error)) << error;
        const int fd = shm_open(name.c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, fchmod(fd, c.mode));
        close(fd);
        PostMessageA(peer_, mesh, reinterpret_cast<WPARAM>(bridge_), 0x10000);
        EXPECT_EQ(0u, app_.Expect("si-block").rfind("si-block-failed: ", 0));
        sent.Remove();
    }
    PumpPending();
    EXPECT_TRUE(g_received.empty());
}

namespace {

// The program claims its slot before it prints "ready", so a document can come first: the driver
// keeps it for the next Expect instead of reading past it.
TEST(PaintAppDriver, LinesBeforeTheReadyLineAreKept) {
    int to[2], from[2];
    ASSERT_EQ(0, pipe2(to, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(from, O_CLOEXEC));
    PaintAppProcess app;
    app.Attach(to[1], from[0]);
    const std::string output = "document early\nready Tessara 3 4242\nchanged later\n";
    ASSERT_EQ(static_cast<ssize_t>(output.size()), write(from[1], output.data(), output.size()));
    close(from[1]);
    ASSERT_TRUE(app.Ready());
    EXPECT_EQ(4242, app.Pid());
    EXPECT_EQ("ready Tessara 3 4242", app.Seen().back());
    EXPECT_EQ("document early", app.Expect("document", 1000));
    EXPECT_EQ("changed later", app.Expect("changed", 1000));
    close(to[0]);
}

}  // namespace
