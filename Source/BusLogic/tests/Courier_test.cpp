#include "Courier.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "Connection.h"
#include "CvIOMemory.h"
#include "NameService.h"
#include "NameService_internal.h"
#include "CvImage.h"
#include "CvScene.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "child_process.h"
#include "courier_fixture.h"
#include "file_text.h"
#include "hostile_name.h"
#include "printable.h"
#include "shared_objects.h"
#include "started_programs.h"

namespace {

// The transfer file as the courier wrote it, loaded with our reader.
std::unique_ptr<CvScene> LoadScene(const std::string& path) {
    auto scene = std::make_unique<CvScene>();
    return SceneIOLoad(scene.get(), UIString(path.c_str()), "", nullptr) == 1 ? std::move(scene) : nullptr;
}

std::vector<uint8_t> Head(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(n);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// The link targets of a process's descriptors ("socket:[123]", "/dev/shm/...").
std::set<std::string> Descriptors(const std::string& pid) {
    std::set<std::string> links;
    const std::string folder = "/proc/" + pid + "/fd";
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[512];
            const ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (e->d_name[0] != '.' && n > 0)
                links.insert(std::string(target, static_cast<size_t>(n)));
        }
        closedir(d);
    }
    return links;
}

class CourierFlowTest : public CourierTest {
protected:
    void SetUp() override {
        CourierTest::SetUp();
        courier_ = StartCourier();
        ASSERT_NE(nullptr, courier_);
        courier_->project = MakeSampleProject();
    }

    // Seeds the paint application's install folder in the registry: a folder holding "Tessara".
    void InstallTessara(const std::string& executable) {
        const std::string folder = Path("Tessara install");
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(executable, folder + "/Tessara");
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\Tessara\\Directories", 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Base Directory", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(folder.c_str()),
                                                static_cast<DWORD>(folder.size() + 1)));
        RegCloseKey(key);
    }

    TestCourier* courier_ = nullptr;
};

TEST_F(CourierFlowTest, ExportWritesTheTransferFileAndTellsTheRunningApplication) {
    PaintAppProcess tessara;
    ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP));
    ASSERT_EQ(1, courier_->Export("Tessara", UIString("C:/scenes/card.mb"), CV_ITEMS_ALL, 1, 5));

    EXPECT_FALSE(tessara.Expect("front").empty()) << "the running application is raised";
    EXPECT_EQ("document C:/scenes/card.mb models 1 faces 1 uv 0.000,0.000 shader Paint colour 0.500,0.500,0.500",
              tessara.Expect("document"));
    ASSERT_EQ(1u, courier_->requests.size());
    EXPECT_EQ(1, courier_->requests[0].selected_only);
    EXPECT_EQ(5, courier_->requests[0].request);

    const std::string path = TransferPath();
    EXPECT_EQ((std::vector<uint8_t>{0x43, 0x56, 0xAB, 0x00, 0x0D, 0x0A, 0x83, 0x0A}), Head(path, 8));
    std::unique_ptr<CvScene> scene = LoadScene(path);
    ASSERT_NE(nullptr, scene);
    UIString native;
    scene->GetNativeFileName(native);
    EXPECT_STREQ("C:/scenes/card.mb", native.Text());
    EXPECT_STREQ("ExporterMaya", scene->GetNativeApplication());
    struct stat st {};
    ASSERT_EQ(0, stat((dir_.string() + "/corvane-" + std::to_string(getuid())).c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777) << "the transfer directory is private";
    EXPECT_TRUE(tessara.Quit());
}

// One texture in a format nobody writes must not hold back the scene: the export goes out and the
// user is told which image stayed unsaved.
// A peer names its documents and shaders as it likes: every line of the application stand-in
// carries such a name escaped, on its one line, and its drivers read it in that form. Nothing a
// name holds acts on a terminal or forges a line (a "ready" a driver would take).
TEST_F(CourierFlowTest, TheApplicationsLinesCarryAPeersNamesEscaped) {
    PaintAppProcess tessara;
    ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP));
    Shader* paint = courier_->project->GetNextScene(nullptr)->GetShader(0);
    ASSERT_NE(nullptr, paint);
    int request = 0;
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        const std::string shown = printable::Line(h.name);
        // The transfer file holds shader names of at most 124 characters (a longer one is refused).
        const std::string shader = h.name.size() <= 124 ? h.name : "Paint";
        paint->GetRootNode()->SetUIText("Name", UIString(shader.c_str()));
        const size_t from = tessara.Seen().size();
        ASSERT_EQ(1, courier_->Export("Tessara", UIString(h.name.c_str()), CV_ITEMS_ALL, 0, 0));
        const std::string summary =
            "models 1 faces 1 uv 0.000,0.000 shader " + printable::Line(shader) + " colour 0.500,0.500,0.500";
        EXPECT_EQ("document " + shown + " " + summary, tessara.Expect("document "));
        ASSERT_TRUE(tessara.Command("print"));
        EXPECT_EQ("document " + shown + " " + summary, tessara.Seen()[tessara.Seen().size() - 2]);
        ASSERT_TRUE(tessara.Command("send-update 5"));
        EXPECT_EQ("request " + shown + " " + std::to_string(++request) + " 5", tessara.Expect("request "));
        ASSERT_TRUE(tessara.Command("request 1"));
        ++request;
        // Answered from the transfer file saved first, while nothing changed: its shader's name.
        EXPECT_EQ(0u, tessara.Expect("changed ").rfind("changed " + shown + " 1 models 1 faces 1 ", 0));
        std::string printed;
        for (size_t i = from; i < tessara.Seen().size(); ++i)
            printed += tessara.Seen()[i] + "\n";
        EXPECT_EQ("", ForgedLineIn(printed));
    }
    EXPECT_TRUE(tessara.Quit());
}

TEST_F(CourierFlowTest, AnImageThatCannotBeSavedDoesNotStopTheExport) {
    CvScene* scene = courier_->project->GetNextScene(nullptr);
    Shader* paint = scene->GetShader(0);
    ASSERT_NE(nullptr, paint);
    ShaderNode* node = paint->AddNode();
    node->SetString("BaseType", "Image");
    node->SetUIString("FileName", UIString("t.psd"));
    paint->GetRootNode()->SetNodeRef("DiffuseColor", node, "OutColor");
    auto image = std::make_unique<ShaderImage>();
    image->SetFileName(UIString("t.psd"));
    auto pixels = std::make_unique<CvImage>();
    ASSERT_EQ(1, pixels->Allocate(4, 4, CVECOL_ARGB32));
    image->SetImage(std::move(pixels));
    node->SetPointer("ShaderImage", image.get());
    scene->GetShaderImageList().Add(image.release());

    PaintAppProcess tessara;
    ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP));
    // The debug log is standard error here: the line comes once, not once from each.
    testing::internal::CaptureStderr();
    const int exported = courier_->Export("Tessara", UIString("card"), CV_ITEMS_ALL, 0, 0);
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_EQ(1, exported);
    EXPECT_NE(std::string::npos, told.find("t.psd")) << told;
    EXPECT_EQ(1, std::count(told.begin(), told.end(), '\n')) << told;
    EXPECT_NE(std::string::npos, SceneIOGetLastError().find("t.psd")) << SceneIOGetLastError();
    EXPECT_EQ(0, tessara.Expect("document").rfind("document card models 1 faces 1", 0));

    std::unique_ptr<CvScene> sent = LoadScene(TransferPath());
    ASSERT_NE(nullptr, sent);
    ASSERT_NE(nullptr, sent->GetModel(0));
    EXPECT_EQ(1, sent->GetModel(0)->GetPolygonCount());
    Shader* read = sent->GetShader(0);
    ASSERT_NE(nullptr, read);
    const ShaderNode* texture = read->GetRootNode()->GetChildNodeViaCopy("DiffuseColor");
    ASSERT_NE(nullptr, texture);
    UIString file;
    ASSERT_EQ(1, texture->GetUIString("FileName", file));
    EXPECT_STREQ("t.psd", file.Text());
    EXPECT_TRUE(tessara.Quit());
}

TEST_F(CourierFlowTest, NothingIsSentForAProjectWithoutAScene) {
    PaintAppProcess tessara;
    ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP));
    courier_->project = MediaProject::Create();
    EXPECT_EQ(0, courier_->Export("Tessara", UIString("doc"), CV_ITEMS_ALL, 0, 0));
    courier_->project.reset();
    EXPECT_EQ(0, courier_->Export("Tessara", UIString("doc"), CV_ITEMS_ALL, 0, 0));
    EXPECT_FALSE(std::filesystem::exists(TransferPath()));
    // The stand-in answers "print" only after what reached it before: no document, no raise.
    EXPECT_FALSE(tessara.Command("print"));
    for (const std::string& line : tessara.Seen())
        EXPECT_TRUE(line.rfind("document", 0) != 0 && line != "front") << line;
}

TEST_F(CourierFlowTest, ChangesMadeInTheApplicationComeBackAndItsRequestsAreAnswered) {
    PaintAppProcess tessara;
    ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP));
    ASSERT_EQ(1, courier_->Export("Tessara", UIString("card"), CV_ITEMS_ALL, 0, 0));
    ASSERT_TRUE(tessara.Command("wait document"));

    // The application changes the document and announces it: the bridge asks for it, with the
    // announced request value, and gets it back through the transfer file.
    ASSERT_TRUE(tessara.Command("move-uvs 0.25 0"));
    ASSERT_TRUE(tessara.Command("recolour 1 0 0"));
    ASSERT_TRUE(tessara.Command("send-update 5"));
    EXPECT_EQ("request card 1 5", tessara.Expect("request"));
    ASSERT_TRUE(courier_->WaitUntil([&] { return courier_->changes.size() == 1; }));
    const TestCourier::Received& change = courier_->changes[0];
    EXPECT_EQ("card", change.document);
    EXPECT_EQ(5, change.items);
    float u = 0, v = 0;
    double r = 0, g = 0, b = 0;
    ASSERT_EQ(1, FirstUV(*change.project, &u, &v));
    EXPECT_FLOAT_EQ(0.25f, u);
    EXPECT_FLOAT_EQ(0.0f, v);
    ASSERT_EQ(1, FirstShaderColour(*change.project, &r, &g, &b));
    EXPECT_EQ(1.0, r);
    EXPECT_EQ(0.0, g);

    // The application asks for the host's document: saved where it says, answered with DCCH; asked
    // again while nothing changed, the bridge answers without saving again.
    ASSERT_TRUE(tessara.Command("request 1"));
    EXPECT_EQ("changed card 1 models 1 faces 1 uv 0.000,0.000 shader Paint colour 0.500,0.500,0.500",
              tessara.Expect("changed"));
    std::string request_path;
    ASSERT_EQ(1, CvPrivateFolder(&request_path));
    request_path += "Tessara-request.cv3";
    struct stat first {};
    ASSERT_EQ(0, stat(request_path.c_str(), &first));
    ASSERT_TRUE(tessara.Command("request 1"));
    EXPECT_FALSE(tessara.Expect("changed").empty());
    struct stat second {};
    ASSERT_EQ(0, stat(request_path.c_str(), &second));
    EXPECT_EQ(first.st_ino, second.st_ino) << "saved again";
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
    ASSERT_TRUE(courier_->WaitUntil([&] { return courier_->requests.size() == 3; }));
    EXPECT_EQ(2, courier_->requests[1].request);
    EXPECT_EQ(0, courier_->requests[1].selected_only);
    EXPECT_TRUE(tessara.Quit());
}

TEST_F(CourierFlowTest, ExportStartsTheInstalledApplicationAndWaitsForIt) {
    const EndsProgramsStartedHere ends(CORVANE_PAINTAPP);  // the one the courier starts, whatever the outcome
    InstallTessara(CORVANE_PAINTAPP);
    ASSERT_EQ(0, CvIsApplicationRegistered("Tessara"));
    const std::set<std::string> ours = Descriptors("self");

    PaintAppProcess tessara;
    ASSERT_EQ(1, courier_->Export("Tessara", UIString("card"), CV_ITEMS_ALL, 0, 0));
    // Started with nothing of ours: it is reached through its log and its command channel.
    std::string folder;
    ASSERT_EQ(1, CvPrivateFolder(&folder));
    ASSERT_TRUE(tessara.AttachLaunched(folder));
    ASSERT_TRUE(tessara.Ready());
    EXPECT_FALSE(tessara.Expect("document card").empty());

    const std::string pid = std::to_string(tessara.Pid());
    const auto link = [&](const std::string& what) {
        char target[512] = {};
        return readlink(("/proc/" + pid + "/" + what).c_str(), target, sizeof target - 1) > 0 ? std::string(target)
                                                                                              : std::string();
    };
    EXPECT_EQ(Path("Tessara install"), link("cwd"));
    EXPECT_EQ("/dev/null", link("fd/0")) << "the host's standard input is not the application's";
    EXPECT_EQ(folder + "Tessara.log", link("fd/1"));
    EXPECT_EQ(folder + "Tessara.log", link("fd/2"));
    for (const std::string& link : Descriptors(pid)) {
        if (link.rfind("socket:", 0) == 0) {
            EXPECT_EQ(0u, ours.count(link)) << "the application holds the bridge's " << link;
        }
    }
    EXPECT_TRUE(tessara.Quit()) << "the ended application was not reaped";
}

TEST_F(CourierFlowTest, LaunchGivesUpOnAnApplicationThatNeverRegisters) {
    const int previous = CvCourier::SetLaunchWaitLimit(300);
    EXPECT_EQ(0, courier_->LaunchApplication("Tessara", 1)) << "not installed";
    InstallTessara("/bin/true");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, courier_->Export("Tessara", UIString("card"), CV_ITEMS_ALL, 0, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(1, courier_->LaunchApplication("Tessara", 0)) << "started, without waiting";
    CvCourier::SetLaunchWaitLimit(previous);
}

// An export that sends nothing tells the user why, whatever stopped it; one that goes out leaves
// no reason behind.
TEST_F(CourierFlowTest, EveryExportThatSendsNothingSaysWhy) {
    const int previous = CvCourier::SetLaunchWaitLimit(300);
    const std::string notExecutable = Path("not a program");
    std::ofstream(notExecutable) << "plain text";
    const std::string privateFolder = dir_.string() + "/corvane-" + std::to_string(getuid());
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* reason;
    } kCases[] = {
        {"no application installed", [] {},
         "The export to Tessara sent nothing: Tessara is not running, and no installed Tessara was found to start."},
        {"an installed file that does not start", [&] { InstallTessara(notExecutable); },
         "The export to Tessara sent nothing: Tessara could not be started ("},
        {"an application that never answers", [&] { InstallTessara("/bin/true"); },
         "but did not answer within 300 ms."},
        {"no scene", [&] { courier_->project = MediaProject::Create(); },
         "The export to Tessara sent nothing: the host gave no scene to export."},
        {"no project", [&] { courier_->project.reset(); },
         "The export to Tessara sent nothing: the host gave nothing to export."},
        {"the private folder refused",
         [&] {
             std::error_code ec;
             std::filesystem::remove_all(privateFolder, ec);
             std::ofstream(privateFolder) << "not a folder";
         },
         "The export to Tessara sent nothing: the private folder for the transfer file cannot be used ("},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(Path("Tessara install"), ec);
        win32test::ForgetRegistry();
        courier_->project = MakeSampleProject();
        c.arrange();
        EXPECT_EQ(0, courier_->Export("Tessara", UIString("card"), CV_ITEMS_ALL, 0, 0));
        const std::string why = CvLastExportProblem();
        EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
        std::filesystem::remove(privateFolder, ec);  // the file of the last case, if it is one
    }

    PaintAppProcess tessara;
    ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP));
    courier_->project = MakeSampleProject();
    ASSERT_EQ(1, courier_->Export("Tessara", UIString("card"), CV_ITEMS_ALL, 0, 0));
    EXPECT_EQ("", CvLastExportProblem());
    EXPECT_TRUE(tessara.Quit());
    CvCourier::SetLaunchWaitLimit(previous);
}

TEST_F(CourierFlowTest, LaunchRaisesARunningApplicationInsteadOfStartingIt) {
    PaintAppProcess tessara;
    ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP));
    InstallTessara("/bin/false");  // would fail if started
    EXPECT_EQ(1, courier_->LaunchApplication("Tessara", 1));
    EXPECT_EQ("front", tessara.Expect("front"));
    EXPECT_EQ(1, CvExportToTessara(UIString("card"), 0, 0));
    EXPECT_EQ(0, CvExportToFlatmap(UIString("card"), 0, 0)) << "no UV application";
    EXPECT_TRUE(tessara.Quit());
}

// The application quits while documents it took wait for their turn (its output is not read yet,
// so the handler of the one before waits to print): the quit handles them first, and every
// document its sender was told it took arrives, in the order sent. The quit's wait is made long
// enough for the slowest machine: its own bound is the link's to test.
TEST_F(CourierFlowTest, TheApplicationHandlesTheDocumentsItTookBeforeItQuits) {
    constexpr int kDocuments = 200;
    PaintAppProcess tessara;
    ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP, "Tessara", {"--quit-wait", "600000"}));
    const std::string path = Path("card.cv3");
    std::unique_ptr<MediaProject> project = MakeSampleProject();
    ASSERT_EQ(1, SceneIOSave(project->GetNextScene(nullptr), UIString(path.c_str()), "CV3", "", nullptr));
    // Names so long that the lines of a third of the documents fill the pipe of its output.
    const std::string stem(1000, 'd');
    for (int i = 0; i < kDocuments; ++i) {
        const std::string document = stem + std::to_string(i);
        std::string why;
        ASSERT_EQ(1, courier_->GetEngine()->SendEXPT("Tessara", document.c_str(), path.c_str(), &why)) << why;
    }
    ASSERT_TRUE(tessara.Send("quit"));
    for (int i = 0; i < kDocuments; ++i) {
        const std::string line = tessara.Expect("document ");
        ASSERT_EQ(0u, line.rfind("document " + stem + std::to_string(i) + " models 1", 0))
            << "document " << i << ": " << line.substr(0, 40) << "...";
    }
    EXPECT_TRUE(tessara.Quit(""));
}

// The stand-in application started as a test drives a stuck quit: its output on a pipe of one
// page that the test stops reading (so that a document's handler cannot return), its standard
// error in a file or on a pipe of one page nobody reads, and started through a shell that may
// first leave SIGTERM and SIGINT ignored, as a launcher's `trap '' INT TERM` does.
class StuckApplication {
public:
    ~StuckApplication() {
        for (const int fd : {to_, from_, errors_})
            if (fd >= 0)
                close(fd);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    /// Starts it with a quit wait of 1 ms; its standard error goes to errorFile, or when that is
    /// empty to a pipe left unread. Waits for its "ready" line.
    bool Start(const std::string& errorFile, bool ignoring) {
        int in[2], out[2], err[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
            (errorFile.empty() && pipe2(err, O_CLOEXEC) != 0))
            return false;
        for (const int fd : {out[0], err[0]})
            if (fd >= 0)
                fcntl(fd, F_SETPIPE_SZ, 4096);
        capacity_ = fcntl(out[0], F_GETPIPE_SZ);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (errorFile.empty())
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string script = std::string(ignoring ? "trap '' INT TERM; " : "") + "exec \"$0\" \"$@\"";
        std::vector<std::string> args = {"/bin/sh", "-c", script, CORVANE_PAINTAPP, "--quit-wait", "1"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        for (const int fd : {in[0], out[1], err[1]})
            if (fd >= 0)
                close(fd);
        to_ = in[1];
        from_ = out[0];
        errors_ = err[0];
        if (spawned != 0) {
            pid_ = -1;
            return false;
        }
        // Its lines up to "ready", read a byte at a time: nothing after it is taken off the pipe.
        std::string line;
        for (char c; line.rfind("ready Tessara ", 0) != 0;) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, kPaintAppWaitMs) <= 0 || read(from_, &c, 1) != 1)
                return false;
            line = c == '\n' ? "" : line + c;
        }
        return true;
    }
    bool Send(const std::string& line) {
        return write(to_, (line + "\n").data(), line.size() + 1) == static_cast<ssize_t>(line.size() + 1);
    }
    /// Bytes waiting on the pipe of its output, and on that of its standard error when it has one.
    int OutputWaiting() const { return Waiting(from_); }
    int ErrorsWaiting() const { return Waiting(errors_); }
    int Capacity() const { return capacity_; }
    /// Reads its output to the end: a handler stuck writing there returns.
    void DrainOutput() {
        char buffer[4096];
        for (;;) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, kPaintAppWaitMs) <= 0 || read(from_, buffer, sizeof buffer) <= 0)
                return;
        }
    }
    /// Waits up to timeout_ms for it to end; its wait status then, -1 when it did not.
    int Wait(int timeout_ms) {
        int status = -1;
        if (!WaitFor([&] { return pid_ < 0 || waitpid(pid_, &status, WNOHANG) == pid_ ? (pid_ = -1, true) : false; },
                     timeout_ms))
            return -1;
        return status;
    }
    pid_t Pid() const { return pid_; }

private:
    static int Waiting(int fd) {
        int n = 0;
        return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int errors_ = -1;
    int capacity_ = 0;
};

// The shared-memory objects of this test's namespace that stand now.
std::vector<std::string> SharedObjectsOfThisTest() {
    std::string name;
    if (!CvSharedMemoryName(kNameServiceURL, &name))
        return {"no name"};
    return SharedObjectsBeside(name);
}

// The application quits while the handler of a document cannot return (its output is not read).
// Its quit waits as the link's quit does: one SIGTERM or SIGINT ends it, by that signal, naming the
// handler it leaves, with nothing of its shared memory left behind, also when its standard error
// is a pipe nobody reads (the lines are then lost, not the end). Started with the signals ignored,
// it ignores them through the quit and ends as the handler returns.
TEST_F(CourierFlowTest, AQuitStuckOnADocumentEndsAtOneSignalUnlessTheyWereIgnored) {
    const std::string path = Path("card.cv3");
    std::unique_ptr<MediaProject> project = MakeSampleProject();
    ASSERT_EQ(1, SceneIOSave(project->GetNextScene(nullptr), UIString(path.c_str()), "CV3", "", nullptr));
    const struct {
        const char* what;
        int signal;               // 0: SIGTERM and SIGINT, ignored
        bool errors_unread;       // standard error a pipe nobody reads
    } kCases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGTERM, standard error unread", SIGTERM, true},
        {"both ignored", 0, false},
    };
    const std::string stem(1000, 'd');  // a few lines fill a page
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (!CvCourier::Instance())
            courier_ = StartCourier();
        ASSERT_NE(nullptr, courier_);
        const std::string errors = c.errors_unread ? "" : Path("tessara.err");
        StuckApplication tessara;
        ASSERT_TRUE(tessara.Start(errors, /*ignoring=*/c.signal == 0));
        int sent = 0;
        // Documents until the output holds so much that the next line does not fit.
        while (tessara.OutputWaiting() <= tessara.Capacity() - static_cast<int>(stem.size()) - 100) {
            const std::string document = stem + std::to_string(sent++);
            std::string why;
            ASSERT_EQ(1, courier_->GetEngine()->SendEXPT("Tessara", document.c_str(), path.c_str(), &why)) << why;
            WaitFor([&] { return tessara.OutputWaiting() > 0; }, 100);
        }
        // More, taken: their turns wait behind the handler that cannot print, and the lines that
        // name them as the quit gives them up are more than a page.
        for (int i = 0; i < 40; ++i) {
            std::string why;
            ASSERT_EQ(1, courier_->GetEngine()->SendEXPT("Tessara", ("queued " + std::to_string(i)).c_str(),
                                                         path.c_str(), &why))
                << why;
        }
        ASSERT_TRUE(tessara.Send("quit"));
        const std::string waiting = "CvConnection: still waiting to quit for the handler of the message taken from ";
        if (c.errors_unread) {
            // The lines of the turns given up fill its standard error: the quit is blocked writing there.
            ASSERT_TRUE(WaitFor([&] { return tessara.ErrorsWaiting() > tessara.Capacity() - 512; }, kPaintAppWaitMs));
        } else {
            ASSERT_TRUE(WaitFor([&] { return FileBytes(errors).find(waiting) != std::string::npos; }, kPaintAppWaitMs))
                << FileBytes(errors);
            const std::string offer = "; SIGTERM or SIGINT (Ctrl+C) ends the process now, leaving it unhandled\n";
            EXPECT_EQ(c.signal != 0, FileBytes(errors).find(offer) != std::string::npos) << FileBytes(errors);
        }
        // The application is the last to hold the name service's block.
        CvRunShutdownCallbacks();
        courier_ = nullptr;
        ASSERT_NE(std::vector<std::string>{}, SharedObjectsOfThisTest());
        if (c.signal == 0) {
            ASSERT_EQ(0, kill(tessara.Pid(), SIGTERM));
            ASSERT_EQ(0, kill(tessara.Pid(), SIGINT));
            tessara.DrainOutput();
            const int status = tessara.Wait(kPaintAppWaitMs);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(std::string::npos, FileBytes(errors).find(" ended the process")) << FileBytes(errors);
        } else {
            ASSERT_EQ(0, kill(tessara.Pid(), c.signal));
            const int status = tessara.Wait(kPaintAppWaitMs);
            ASSERT_NE(-1, status) << "the signal did not end the quit";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            if (!c.errors_unread) {
                const std::string ended = std::string("CvConnection: ") + (c.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                          " ended the process while it waited to quit: the handler of the message "
                                          "taken from 127.0.0.1:";
                EXPECT_NE(std::string::npos, FileBytes(errors).find(ended)) << FileBytes(errors);
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, SharedObjectsOfThisTest());
    }
}

// An application that runs but does not answer (stopped) is there: the export starts no second
// one, installed or not, and says that it did not take the raise.
TEST_F(CourierFlowTest, AStoppedApplicationIsNotStartedAgainAndTheExportSaysItDidNotAnswer) {
    const std::string marker = Path("started again");
    const std::string script = Path("Tessara script");
    std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // As in earnest, the raise is given up only after the stopped application's slot has aged out
    // (a receipt wait of 10 s, a live window of 10 s), here both shortened.
    NameServiceSetLiveWindowForTesting(2000);
    const int previous = ConnectionSetReceiptWait(4000);
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        std::error_code ec;
        std::filesystem::remove_all(Path("Tessara install"), ec);
        win32test::ForgetRegistry();
        if (installed)
            InstallTessara(script);
        PaintAppProcess tessara;
        ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP));
        ASSERT_EQ(0, kill(tessara.Pid(), SIGSTOP));
        // Its last heartbeat counts as now, however slow the machine was to get here.
        const int slot = NameService::Instance()->FindByName("Tessara", 0);
        NameServiceEntry entry;
        ASSERT_EQ(1, NameService::Instance()->ReadEntry(&entry, slot));
        entry.heartbeat = CvTickCount();
        uint8_t bytes[kNameServiceSlotSize];
        entry.Encode(bytes);
        ASSERT_EQ(1, NameService::Instance()->WriteEntry(bytes, slot));
        EXPECT_EQ(0, courier_->Export("Tessara", UIString("card"), CV_ITEMS_ALL, 0, 0));
        const std::string why = CvLastExportProblem();
        EXPECT_EQ(0u, why.find("The export to Tessara sent nothing: Tessara (slot ")) << why;
        EXPECT_NE(std::string::npos, why.find(") did not take the message within 4000 ms.")) << why;
        EXPECT_FALSE(std::filesystem::exists(marker)) << "a second Tessara was started";
        kill(tessara.Pid(), SIGCONT);
        EXPECT_TRUE(tessara.Quit());
    }
    ConnectionSetReceiptWait(previous);
    NameServiceSetLiveWindowForTesting(0);
}

// The application as a peer in this process: it takes documents, and drops every raise (as an
// application drops a message whose sender stalled, or one that came in a flood), which resets the
// raise's connection.
class RaiseDroppingPeer {
public:
    RaiseDroppingPeer() : connection_(NameService::Instance()) {
        connection_.SetMessageCheck(&DropRaises);
        connection_.SetReceiveCallback(&Record, this);
        connection_.Start("Tessara");
    }
    // The messages taken are handled before the callback goes, while what it records still exists.
    ~RaiseDroppingPeer() { connection_.SetReceiveCallback(nullptr, nullptr); }
    RaiseDroppingPeer(const RaiseDroppingPeer&) = delete;
    RaiseDroppingPeer& operator=(const RaiseDroppingPeer&) = delete;
    /// The tags of the messages taken so far, waiting up to timeout_ms for n of them.
    std::vector<std::string> Taken(size_t n, int timeout_ms) {
        WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(mutex_);
                return taken_.size() >= n;
            },
            timeout_ms);
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }

private:
    static void DropRaises(const uint8_t* bytes, size_t size, bool, ConnectionMessageVerdict* out) {
        if (size >= 4 && std::memcmp(bytes, "APCM", 4) == 0) {
            out->refused = true;
            out->why = "a raise";
        }
    }
    static int Record(CvIO* stream, void* user) {
        auto* self = static_cast<RaiseDroppingPeer*>(user);
        char tag[4] = {};
        const int n = stream->Read(tag, sizeof tag);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->taken_.emplace_back(tag, n > 0 ? static_cast<size_t>(n) : 0);
        return 0;
    }

    Connection connection_;
    std::mutex mutex_;
    std::vector<std::string> taken_;
};

// A reset raise says only that the application dropped that one connection, not that it is
// stopped: the export goes on to find it registered, starts nothing, and its document arrives.
TEST_F(CourierFlowTest, ARaiseTheApplicationResetsDoesNotStopTheExport) {
    const std::string marker = Path("started");
    const std::string script = Path("Tessara script");
    std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    InstallTessara(script);
    RaiseDroppingPeer tessara;
    ASSERT_TRUE(WaitFor([] { return NameService::Instance()->FindByName("Tessara", 0) > 0; }, 30000));
    win32test::CaptureDebugOutput(true);
    EXPECT_EQ(1, courier_->Export("Tessara", UIString("card"), CV_ITEMS_ALL, 0, 0)) << CvLastExportProblem();
    EXPECT_EQ("", CvLastExportProblem());
    EXPECT_EQ((std::vector<std::string>{"EXPT"}), tessara.Taken(1, 30000));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a second Tessara was started";
    win32test::CaptureDebugOutput(false);
    const std::string logged = win32test::TakeDebugOutput();
    EXPECT_EQ(0u, logged.find("CvConnection: dropped the connection from 127.0.0.1:")) << logged;
    EXPECT_NE(std::string::npos, logged.find(": a raise\n")) << logged;
}

// One pair of the stress test below, run in a process of its own: the courier and the stand-in
// exchange every kind of message for CORVANE_STRESS_ROUNDS rounds (an export: APCM and EXPT; an
// update: DCUP, DCRQ and DCCH; a request: DCRQ and DCCH). Every message must arrive once, in the
// order sent, and be handled: the stand-in's lines of a round come exactly as listed, and the
// courier sees each of its messages once. The last line counts the messages.
TEST_F(CourierFlowTest, DISABLED_StressPair) {
    const char* text = std::getenv("CORVANE_STRESS_ROUNDS");
    const int rounds = text ? std::atoi(text) : 10;
    PaintAppProcess tessara;
    ASSERT_TRUE(tessara.Start(CORVANE_PAINTAPP));
    int messages = 0;
    int32_t request = 0;  // the stand-in numbers the messages it sends
    const auto next = [&](const std::string& prefix) {
        const std::string line = tessara.Expect("");
        EXPECT_EQ(0u, line.rfind(prefix, 0)) << "expected \"" << prefix << "\", got \"" << line << "\"";
        messages += line.rfind("ok ", 0) == 0 ? 0 : 1;
        return line.rfind(prefix, 0) == 0;
    };
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string document = "card" + std::to_string(round);
        ASSERT_EQ(1, courier_->Export("Tessara", UIString(document.c_str()), CV_ITEMS_ALL, 0, round))
            << CvLastExportProblem();
        ASSERT_TRUE(next("front"));
        ASSERT_TRUE(next("document " + document + " models 1"));

        ASSERT_TRUE(tessara.Send("send-update 5"));
        ASSERT_TRUE(next("ok send-update"));
        ASSERT_TRUE(next("request " + document + " " + std::to_string(++request) + " 5"));
        ASSERT_TRUE(courier_->WaitUntil([&] { return courier_->changes.size() == static_cast<size_t>(round) + 1; },
                                        kPaintAppWaitMs));
        ASSERT_TRUE(tessara.Send("request 1"));
        ++request;
        ASSERT_TRUE(next("ok request"));
        ASSERT_TRUE(next("changed " + document + " 1 models 1"));
        ASSERT_TRUE(courier_->WaitUntil([&] { return courier_->requests.size() == 2u * (round + 1); },
                                        kPaintAppWaitMs));
        std::lock_guard<std::mutex> lock(courier_->mutex);
        ASSERT_EQ(static_cast<size_t>(round) + 1, courier_->updates.size()) << "each DCUP once";
        EXPECT_EQ(document, courier_->changes.back().document);
        EXPECT_EQ(document, courier_->requests.back().document);
        messages += 3;  // the DCUP, DCCH and DCRQ the courier saw
    }
    EXPECT_TRUE(tessara.Quit());
    std::printf("stress rounds %d messages %d\n", rounds, messages);
}

// Several courier and stand-in pairs at once, beside as many busy loops as the machine has
// processors: no message of any round is lost, repeated or handled out of order. Each pair runs in
// a process of its own (the courier is one per process); the optimised pass runs more rounds.
TEST(CourierStressTest, SeveralPairsBesideBusyLoopsLoseNoMessage) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kRounds = 15;
#else
    constexpr int kRounds = 100;
#endif
    constexpr int kPairs = 4;
    constexpr int kMessagesPerRound = 7;
    const unsigned loops = std::max(2u, std::thread::hardware_concurrency());
    // Threads of this process, ended however the test ends.
    struct BusyLoops {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        ~BusyLoops() {
            stop = true;
            for (std::thread& t : threads)
                t.join();
        }
    } busy;
    for (unsigned i = 0; i < loops; ++i) {
        busy.threads.emplace_back([&busy] {
            while (!busy.stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    const std::string rounds = std::to_string(kRounds);
    setenv("CORVANE_STRESS_ROUNDS", rounds.c_str(), 1);  // the test guard restores the environment
    // A shard of a sharded run would hand each pair a shard of its one test: none, as often as not.
    for (const char* sharding : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
        unsetenv(sharding);
    std::vector<std::unique_ptr<ChildProcess>> pairs;
    for (int i = 0; i < kPairs; ++i) {
        pairs.push_back(std::make_unique<ChildProcess>());
        // A group of its own: its stand-in goes with it should the test end early.
        ASSERT_TRUE(pairs.back()->Start(
            {"/proc/self/exe", "--gtest_filter=CourierFlowTest.DISABLED_StressPair", "--gtest_also_run_disabled_tests"},
            {}, /*own_group=*/true));
    }
    int total = 0;
    for (auto& pair : pairs) {
        std::string line, output;
        bool counted = false;
        while (!(line = pair->ReadLine(300000)).empty()) {
            output += line + "\n";
            if (line.rfind("stress rounds ", 0) == 0) {
                total += std::atoi(line.substr(line.rfind(' ') + 1).c_str());
                counted = true;
            }
        }
        EXPECT_TRUE(pair->Wait(60000));
        EXPECT_EQ(0, pair->ExitCode()) << output;
        EXPECT_TRUE(counted) << "the pair ran no rounds:\n" << output;
    }
    std::printf("%d pairs, %d rounds each, beside %u busy loops: %d messages of %d arrived\n", kPairs, kRounds, loops,
                total, kPairs * kRounds * kMessagesPerRound);
    EXPECT_EQ(kPairs * kRounds * kMessagesPerRound, total);
}

}  // namespace
