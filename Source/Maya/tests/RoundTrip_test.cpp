// The road of one request with the plug-in loaded in the host: export to the paint application,
// its changes sent back and applied on the main thread, and document requests answered.
#include "Courier.h"
#include "CvCommon.h"
#include "CvScene.h"
#include "PaintAppProcess.h"
#include "CvIO.h"
#include "CvIOSocket.h"
#include "CvModel.h"
#include "NameService.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"
#include "maya/MDoubleArray.h"
#include "maya/MFnNumericData.h"
#include "maya/MFnSet.h"
#include "maya/MGlobal.h"
#include "maya_fixture.h"
#include "captured_errors.h"
#include "file_text.h"
#include "hostile_name.h"
#include "port_internal.h"
#include "scratch_dir.h"
#include "unstartable_install.h"
#include "wait.h"

#include <dlfcn.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

std::vector<double> BoxUVs() {
    MDoubleArray uvs;
    EXPECT_TRUE(MGlobal::executeCommand("polyUVSet -q -faceUVs box", uvs));
    return uvs.items();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// What the bridge wrote to its debug log so far (its private folder is the test's, by TMPDIR).
std::string BridgeDebugLog() {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        return "";
    std::ifstream in(folder + "MoraineLog.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file texture's path text, by node.
std::map<std::string, std::string> TexturePaths() {
    std::map<std::string, std::string> paths;
    std::istringstream names(Mel("ls -type file"));
    for (std::string name; names >> name;)
        paths[name] = Mel("getAttr " + name + ".fileTextureName");
    return paths;
}

class RoundTrip : public MayaAdapterTest {
protected:
    void SetUp() override {
        MayaAdapterTest::SetUp();
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        Mel("polyCube -ch false -n box");
        Mel("shadingNode -asShader blinn -n boxPaint");
        Mel("setAttr -type double3 boxPaint.color 0.5 0.5 0.5");
        Mel("sets -renderable true -noSurfaceShader true -empty -name boxPaintSG");
        Mel("connectAttr -f boxPaint.outColor boxPaintSG.surfaceShader");
        Mel("sets -e -forceElement boxPaintSG box");
        Mel("select box");
        ASSERT_TRUE(app_.Start(CORVANE_PAINTAPP));
        std::string error;
        ASSERT_EQ(1, mayahost::LoadPlugin(std::string(CORVANE_DELIVERABLES) + "/Corvane4.so", &error)) << error;
    }
    void TearDown() override {
        app_.Quit();
        MayaAdapterTest::TearDown();
        unsetenv("TMPDIR");
    }
    // Waits for the application's line while the host's main loop runs.
    std::string Serve(const std::string& prefix, int ms = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string line = app_.Expect(prefix, 20);
            if (!line.empty())
                return line;
            mayahost::ProcessEvents(20);
        }
        return "";
    }
    // Exports, then has the application ask for the document: the request comes to the command
    // port and waits there for the main thread, which the test does not run.
    void RequestWaitingForTheMainThread() {
        Mel("CvExportToMoraine 1");
        ASSERT_FALSE(app_.Expect("document").empty());
        app_.Send("request 5");
        pollfd pending{mayaimpl::PortWakeFd(), POLLIN, 0};
        ASSERT_EQ(1, poll(&pending, 1, 10000)) << "the request never reached the command port";
    }
    ScratchDir dir_;
    PaintAppProcess app_;
};

TEST_F(RoundTrip, ChangesComeBackOnTheMainThread) {
    std::vector<double> before = BoxUVs();
    int offThread = mayahost::OffThreadCalls();
    Mel("CvExportToMoraine 1");
    std::string document = app_.Expect("document");
    EXPECT_EQ(0u, document.rfind("document MayaUnsaveFile0 models 1 faces 6 ", 0)) << document;
    EXPECT_NE(std::string::npos, document.find("shader boxPaint")) << document;

    ASSERT_TRUE(app_.Command("move-uvs 0.25 0.1"));
    ASSERT_TRUE(app_.Command("recolour 0.9 0.3 0.1"));
    ASSERT_TRUE(app_.Command("send-update 5"));
    std::vector<std::string> port = WaitForPortStatements(2);
    EXPECT_EQ((std::vector<std::string>{"CvUpdateUVs;", "CvUpdateMaterials;"}), port);

    std::vector<double> after = BoxUVs();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); i += 2) {
        EXPECT_NEAR(before[i] + 0.25, after[i], 1e-6);
        EXPECT_NEAR(before[i + 1] - 0.1, after[i + 1], 1e-6);
    }
    MObject data;
    MFnDependencyNode(NodeNamed("boxPaint")).findPlug("color").getValue(data);
    float r = 0, g = 0, b = 0;
    MFnNumericData(data).getData(r, g, b);
    EXPECT_NEAR(0.9, r, 1e-6);
    EXPECT_NEAR(0.3, g, 1e-6);
    EXPECT_NEAR(0.1, b, 1e-6);
    EXPECT_TRUE(MFnSet(NodeNamed("boxPaintSG")).isMember(PathNamed("boxShape")));

    // A request from the application is built on the main thread and answered.
    app_.Send("request 5");
    std::string changed = Serve("changed");
    EXPECT_EQ(0u, changed.rfind("changed MayaUnsaveFile0 5 models 1 faces 6", 0)) << changed;
    EXPECT_EQ(offThread, mayahost::OffThreadCalls());

    Mel("CvExportToMoraine 1");
    EXPECT_EQ(0u, app_.Expect("document").rfind("document MayaUnsaveFile1 ", 0));
}

TEST_F(RoundTrip, ChangesAndRequestsForAnotherDocumentAreLeftAlone) {
    Mel("CvExportToMoraine 1");
    ASSERT_FALSE(app_.Expect("document").empty());
    ASSERT_TRUE(app_.Command("move-uvs 0.25 0.1"));
    // The user saved the scene under another name and sent it to the UV application, which does
    // not run: the bridge's current document is now other.mb, the application's is not.
    Mel("file -rename other.mb");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, mayahost::RunMel("CvExportToMoraine 0"));
    const std::string told = testing::internal::GetCapturedStderr();
    // The user is told why, not only that it failed.
    EXPECT_NE(std::string::npos, told.find("The export to Flatmap sent nothing: Flatmap ")) << told;
    std::vector<double> before = BoxUVs();
    mayahost::ClearCommandLog();
    app_.Send("request 5");
    EXPECT_EQ("", Serve("changed", 2000));
    ASSERT_TRUE(app_.Command("send-update 5"));
    EXPECT_TRUE(WaitForPortStatements(1, 1000).empty());
    EXPECT_EQ(before, BoxUVs());
}

// A failed export fails its command (scripts catch it) and says why once, on one line; the host
// adds its own line for any failed command. A scene path longer than a message carries is refused
// by that name before the transfer file is written.
TEST_F(RoundTrip, AFailedExportSaysWhyOnce) {
    UIString transfer;
    ASSERT_EQ(1, CvGetTransferPath(transfer));
    const struct {
        const char* what;
        std::string scene;
        const char* command;
        std::string to, reason;
        bool saved;
    } kCases[] = {
        {"the application does not run", "other.mb", "CvExportToMoraine 0", "Flatmap",
         "Flatmap is not running, and no installed Flatmap was found to start", true},
        {"a scene path longer than a message carries", "/" + std::string(1100, 's') + ".mb", "CvExportToMoraine 1",
         "Tessara", "the scene's path has 1104 bytes, more than the 1023 a message carries", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::remove(transfer.Text());
        Mel("file -rename \"" + c.scene + "\"");
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, mayahost::RunMel(c.command));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1u, Count(err, "The export to " + c.to + " sent nothing: " + c.reason + ".\n")) << err;
        EXPECT_EQ(1u, Count(err, c.reason)) << err;
        EXPECT_EQ(1u, Count(err, "// Error: " + std::string(c.command).substr(0, 17))) << err;
        EXPECT_EQ(c.saved, access(transfer.Text(), F_OK) == 0);
    }
}

// Changed documents keep arriving on connection threads while the main thread runs the updates of
// the earlier ones: each update reads a whole project, and the last one leaves the same result as
// a single one (the thread sanitizer run of scripts/tsan.sh watches the hand-over).
TEST_F(RoundTrip, ChangesArrivingWhileUpdatesRunAreAppliedWhole) {
    const std::vector<double> before = BoxUVs();
    Mel("CvExportToMoraine 1");
    ASSERT_FALSE(app_.Expect("document").empty());
    ASSERT_TRUE(app_.Command("move-uvs 0.25 0.1"));
    constexpr size_t kUpdates = 5;
    for (size_t i = 0; i < kUpdates; ++i)
        app_.Send("send-update 5");
    std::vector<std::string> port = WaitForPortStatements(2 * kUpdates, 30000);
    ASSERT_EQ(2 * kUpdates, port.size());
    EXPECT_EQ(kUpdates, static_cast<size_t>(std::count(port.begin(), port.end(), "CvUpdateUVs;")));
    EXPECT_EQ(kUpdates, static_cast<size_t>(std::count(port.begin(), port.end(), "CvUpdateMaterials;")));
    for (size_t i = 0; i < kUpdates; ++i)
        EXPECT_FALSE(app_.Expect("ok send-update").empty()) << i;
    const std::vector<double> after = BoxUVs();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); i += 2) {
        EXPECT_NEAR(before[i] + 0.25, after[i], 1e-6);
        EXPECT_NEAR(before[i + 1] - 0.1, after[i + 1], 1e-6);
    }
}

// A request waits for the main thread, which unloads the plug-in instead of serving it: the unload
// ends the wait rather than sitting out the main-thread limit, and the request is answered with
// nothing.
TEST_F(RoundTrip, UnloadingEndsAWaitingRequest) {
    ASSERT_NO_FATAL_FAILURE(RequestWaitingForTheMainThread());

    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(1, mayahost::UnloadPlugin("Corvane4", &error)) << error;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Document request for \"MayaUnsaveFile0\" not answered: the plug-in is unloading"))
        << err;
    EXPECT_EQ((std::vector<std::string>{"CvServeDocumentRequest;"}), mayaimpl::TakePortStatements());
    // The export saved through the plug-in's own code: nothing of it keeps the library loaded.
    EXPECT_EQ(nullptr, dlopen((std::string(CORVANE_DELIVERABLES) + "/Corvane4.so").c_str(), RTLD_LAZY | RTLD_NOLOAD))
        << "still loaded after its unload";
}

// Updates the plug-in took while a request waited for the main thread wait their turn when the
// plug-in is unloaded: the unload ends the request and handles them before the library goes, so
// each update the application was told was taken is answered with its request.
TEST_F(RoundTrip, UpdatesTakenBeforeAnUnloadAreHandledByIt) {
    ASSERT_NO_FATAL_FAILURE(RequestWaitingForTheMainThread());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(app_.Command("send-update 5")) << "update " << i << " was not taken";
    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(1, mayahost::UnloadPlugin("Corvane4", &error)) << error;
    testing::internal::GetCapturedStderr();
    // The application numbers its messages: the request 1, the updates 2 to 4.
    for (int value = 2; value <= 4; ++value)
        EXPECT_EQ("request MayaUnsaveFile0 " + std::to_string(value) + " 5", app_.Expect("request MayaUnsaveFile0 "));
    mayaimpl::TakePortStatements();
}

TEST_F(RoundTrip, ImagesOnlyUpdateTheTextures) {
    Mel("CvExportToMoraine 1");
    ASSERT_FALSE(app_.Expect("document").empty());
    ASSERT_TRUE(app_.Command("send-update 2"));
    EXPECT_EQ((std::vector<std::string>{"CvUpdateTextures;"}), WaitForPortStatements(1));
}

TEST_F(RoundTrip, ExportsToFlatmapWithoutArgumentAndSendsAnEmptySelection) {
    PaintAppProcess flatmap;
    ASSERT_TRUE(flatmap.Start(CORVANE_PAINTAPP, "Flatmap"));
    Mel("CvExportToMoraine");
    EXPECT_EQ(0u, flatmap.Expect("document").rfind("document MayaUnsaveFile0 ", 0));
    Mel("CvExportToMoraine 0");
    EXPECT_EQ(0u, flatmap.Expect("document").rfind("document MayaUnsaveFile1 ", 0));
    flatmap.Quit();

    Mel("select -cl");
    Mel("CvExportSelected 1");
    EXPECT_EQ(0u, app_.Expect("document").rfind("document MayaUnsaveFile2 models 0", 0));
}

// Maya closed the command port after the export: the update that arrives then cannot be handed to
// Maya, and the bridge says so once instead of losing it without a word. The next export opens
// the port again, and the next update is applied.
TEST_F(RoundTrip, AnUpdateAfterMayaClosedThePortIsReportedAndTheNextExportReconnects) {
    const std::vector<double> before = BoxUVs();
    Mel("CvExportToMoraine 1");
    ASSERT_FALSE(app_.Expect("document").empty());
    Mel("commandPort -close -name CorvanePort");
    ASSERT_TRUE(app_.Command("move-uvs 0.25 0.1"));
    testing::internal::CaptureStderr();
    const bool sent = app_.Command("send-update 5");
    const bool said = WaitFor([] { return BridgeDebugLog().find("could not be sent") != std::string::npos; }, 20000);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(said) << err;
    // One line for the user; the debugger's copy of the log line (on standard error here) is
    // marked as the courier's.
    const std::string line = "Changes to \"MayaUnsaveFile0\" not applied: CvUpdateUVs, CvUpdateMaterials could not be sent";
    EXPECT_EQ(1u, Count(err, "\n" + line) + (err.rfind(line, 0) == 0 ? 1 : 0)) << err;
    EXPECT_EQ(1u, Count(err, "CvMayaCourier: " + line)) << err;
    EXPECT_EQ(2u, Count(err, "could not be sent")) << err;
    EXPECT_TRUE(PortStatements().empty());
    EXPECT_EQ(before, BoxUVs());

    Mel("CvExportToMoraine 1");
    ASSERT_FALSE(app_.Expect("document").empty());
    ASSERT_TRUE(app_.Command("move-uvs 0.25 0.1"));
    ASSERT_TRUE(app_.Command("send-update 5"));
    EXPECT_EQ((std::vector<std::string>{"CvUpdateUVs;", "CvUpdateMaterials;"}), WaitForPortStatements(2));
    const std::vector<double> after = BoxUVs();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); i += 2) {
        EXPECT_NEAR(before[i] + 0.25, after[i], 1e-6);
        EXPECT_NEAR(before[i + 1] - 0.1, after[i + 1], 1e-6);
    }
}

// Surfaces go out as the meshes they turn into; the UVs that come back for them have no place on
// the surface. Each is refused in one line, never announced as updated, and keeps its UVs, while
// the polygon mesh beside them takes its new UVs.
TEST_F(RoundTrip, SurfacesKeepTheirUVsAndSayWhyWhileTheMeshTakesItsOwn) {
    Mel("polyCube -ch false -n cage; polyToSubd -n subby cage; delete cage");
    Mel("nurbsSphere -n ball");
    Mel("select box subby ball");
    const std::vector<double> box = BoxUVs(), subby = SurfaceUVs("subby"), ball = SurfaceUVs("ball");
    Mel("CvExportToMoraine 1");
    const std::string document = app_.Expect("document");
    EXPECT_NE(std::string::npos, document.find(" models 3 ")) << document;
    ASSERT_TRUE(app_.Command("move-uvs 0.25 0.1"));
    testing::internal::CaptureStderr();
    const bool sent = app_.Command("send-update 1");
    const std::vector<std::string> port = WaitForPortStatements(1);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sent);
    ASSERT_EQ((std::vector<std::string>{"CvUpdateUVs;"}), port);
    EXPECT_EQ(1u, Count(err, "UVs for subdivision surface subby not applied: 96 faces for 6 base faces\n")) << err;
    EXPECT_EQ(1u, Count(err, "UVs for NURBS surface ball not applied: ")) << err;
    EXPECT_EQ(2u, Count(err, "not applied")) << err;
    EXPECT_EQ(1u, Count(err, "Updating UVs for")) << err;
    EXPECT_EQ(1u, Count(err, "Updating UVs for: boxShape\n")) << err;
    EXPECT_EQ(subby, SurfaceUVs("subby"));
    EXPECT_EQ(ball, SurfaceUVs("ball"));
    const std::vector<double> after = BoxUVs();
    ASSERT_EQ(box.size(), after.size());
    for (size_t i = 0; i < after.size(); i += 2)
        EXPECT_NEAR(box[i] + 0.25, after[i], 1e-6);
}

// The export sends texture paths made absolute; the shaders that come back, one of them
// recoloured, leave every file texture's path text as the user wrote it (relative stays relative).
TEST_F(RoundTrip, RecolouringOneShaderLeavesEveryTexturePathAsItWas) {
    SourceFixture("wood_box.mel");
    Mel("select box woodBox");
    const std::map<std::string, std::string> paths = TexturePaths();
    ASSERT_EQ("maps/wood.tga", paths.at("woodColor"));
    Mel("CvExportToMoraine 1");
    const std::string document = app_.Expect("document");
    EXPECT_NE(std::string::npos, document.find(" shader boxPaint ")) << document;  // the one recoloured
    ASSERT_TRUE(app_.Command("recolour 0.9 0.3 0.1"));
    ASSERT_TRUE(app_.Command("send-update 4"));
    EXPECT_EQ((std::vector<std::string>{"CvUpdateMaterials;"}), WaitForPortStatements(1));
    MObject data;
    MFnDependencyNode(NodeNamed("boxPaint")).findPlug("color").getValue(data);
    float r = 0, g = 0, b = 0;
    MFnNumericData(data).getData(r, g, b);
    EXPECT_NEAR(0.9, r, 1e-6);
    EXPECT_EQ(paths, TexturePaths());
}

// The transfer file holds names of at most 124 characters, and a name cut to fit would not be
// found again when the scene comes back: an export with a longer one is refused with one line
// naming each, and nothing reaches the application.
TEST_F(RoundTrip, NamesTooLongForTheTransferFileAreToldAndNothingIsSent) {
    const std::string shader(130, 's'), node(130, 'n');
    const struct {
        const char* what;
        std::vector<std::string> renames;    // "old new" pairs for the rename command
        std::vector<std::string> told;
    } kCases[] = {
        {"a shader name", {"boxPaint " + shader}, {"shader \"" + shader + "\" (130 characters, at most 124)"}},
        {"a shader and a node name",
         {"boxPaint " + shader, "box " + node},
         {"shader \"" + shader + "\" (130 characters", "node \"" + node + "\" (130 characters"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const std::string& r : c.renames)
            Mel("rename " + r);
        Mel("select -cl");
        Mel("select " + (c.renames.size() > 1 ? node : std::string("box")));
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, mayahost::RunMel("CvExportToMoraine 1"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1u, Count(err, "was refused")) << err;
        for (const std::string& part : c.told)
            EXPECT_NE(std::string::npos, err.find(part)) << err;
        // Back to names that fit: the next document the application gets is this export's.
        for (auto r = c.renames.rbegin(); r != c.renames.rend(); ++r) {
            const size_t space = r->find(' ');
            Mel("rename " + r->substr(space + 1) + " " + r->substr(0, space));
        }
        Mel("select box");
        Mel("CvExportToMoraine 1");
        const std::string document = app_.Expect("document");
        EXPECT_NE(std::string::npos, document.find("shader boxPaint")) << document;
    }
}

// A texture path longer than the transfer file holds: the user is told, naming shader and path,
// and the scene goes without that texture; the other texture of the shader goes as it is.
TEST_F(RoundTrip, ATexturePathTooLongForTheTransferFileIsToldAndLeftOut) {
    SourceFixture("wood_box.mel");
    const std::string path = "/" + std::string(144, 'p') + ".tga";
    ASSERT_EQ(149u, path.size());
    Mel("setAttr -type \"string\" woodColor.fileTextureName \"" + path + "\"");
    Mel("select woodBox");
    testing::internal::CaptureStderr();
    Mel("CvExportToMoraine 1");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, Count(err, "the shader \"wood\" uses the texture \"" + path + "\", whose path has 149 characters"))
        << err;
    EXPECT_FALSE(app_.Expect("document").empty());

    // The transfer file the application loaded: wood without its colour texture, with its bump map.
    UIString transfer;
    ASSERT_EQ(1, CvGetTransferPath(transfer));
    CvScene sent;
    CvIO in(transfer, CVIO_READ);
    CvSceneFormatCV3 cv3;
    cv3.Attach(&in, 0);
    ASSERT_EQ(1, cv3.Read(&sent, "", nullptr));
    std::vector<std::string> files;
    for (int n = 0; Shader* shader = sent.GetShader(n); ++n) {
        for (ShaderNode* node = shader->GetNextNode(-1); node; node = shader->GetNextNode(node->GetId())) {
            UIString file;
            if (node->GetUIString("FileName", file))
                files.push_back(file.Text());
        }
    }
    ASSERT_EQ(1u, files.size());
    EXPECT_NE(std::string::npos, files[0].find("wood_bump.tga")) << files[0];
}

// Maya exports to a paint application that is stopped: the raise waits out the bridge's receipt
// wait, the export says the application did not take it, and once the application runs again the
// raise is never handled: the next export's raise is the only one it sees.
TEST_F(RoundTrip, ARaiseToAStoppedApplicationIsNeverHandledOnceItRunsAgain) {
    ASSERT_EQ(0, kill(app_.Pid(), SIGSTOP));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, mayahost::RunMel("CvExportToMoraine 1"));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, kill(app_.Pid(), SIGCONT));
    EXPECT_EQ(1u, Count(err, ") did not take the message within 10000 ms.\n")) << err;
    // Stopped for that long, its name-service slot counts as free until its next heartbeat.
    NameService names;
    ASSERT_TRUE(WaitFor([&] { return names.FindByName("Tessara", 0) > 0; }, 30000));
    Mel("CvExportToMoraine 1");
    ASSERT_EQ(0u, app_.Expect("document").rfind("document MayaUnsaveFile", 0));
    EXPECT_EQ(1, std::count(app_.Seen().begin(), app_.Seen().end(), "front"));
}

// Whether a connection to the TCP port (host order) waits on this machine, taken by the kernel and
// not yet accepted or closed by the listener's process.
bool ConnectionWaitsOn(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = local.find(':');
        // Established, or ended by its sender (it half-closes once the message is out).
        if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
            (state == "01" || state == "08"))
            return true;
    }
    return false;
}

// The paint application is killed while the raise of an export waits for it: the export fails at
// once rather than after the receipt wait (the raise was reset, and the document then finds no
// application), and says so in one line.
TEST_F(RoundTrip, AnApplicationKilledWhileTheRaiseWaitsFailsTheExportAtOnce) {
    NameService names;
    NameServiceEntry entry;
    ASSERT_EQ(1, names.ReadEntry(&entry, names.FindByName("Tessara", 0)));
    const uint16_t port = CvURLPort(entry.GetURLText().c_str());
    ASSERT_EQ(0, kill(app_.Pid(), SIGSTOP));
    std::atomic<bool> waited{false};
    std::thread killer([&] {
        waited = WaitFor([&] { return ConnectionWaitsOn(port); }, 30000);
        kill(app_.Pid(), SIGKILL);
    });
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, mayahost::RunMel("CvExportToMoraine 1"));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string err = testing::internal::GetCapturedStderr();
    killer.join();
    app_.CloseInput();  // nobody reads it any more
    EXPECT_TRUE(app_.Quit(""));
    EXPECT_TRUE(waited);
    EXPECT_EQ(1u, Count(err, "The export to Tessara sent nothing: Tessara (slot ")) << err;
    EXPECT_EQ(1u, Count(err, ") is not running or cannot be reached.\n")) << err;
    EXPECT_LT(took, std::chrono::seconds(8)) << "the export sat out the receipt wait";
}

// Changes sent back in a file that does not load: one line tells the user which file and why, and
// the scene is left as it was (no update command reaches Maya).
TEST_F(RoundTrip, ChangesInADamagedFileAreToldAndChangeNothing) {
    const std::vector<double> before = BoxUVs();
    Mel("CvExportToMoraine 1");
    ASSERT_FALSE(app_.Expect("document").empty());
    const std::string damaged = dir_.Path() + "/damaged.cv3";
    {
        // The binary form's magic, then a chunk whose length runs past the end of the file.
        const unsigned char bytes[] = {0x43, 0x56, 0xAB, 0x00, 0x0D, 0x0A, 0x83, 0x0A, 'C', 'V', '3', 'F', 0x81, 0xFF, 0xFF, 0xFF};
        std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    // Standard error into a file of the test's while the connection thread writes to it.
    const std::string errFile = dir_.Path() + "/stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int to = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(to, 0);
    dup2(to, 2);
    close(to);
    auto told = [&errFile] {
        std::ifstream in(errFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    mayahost::ClearCommandLog();
    const bool sent = app_.Command("send-file 5 " + damaged);
    const bool shown = WaitFor([&] { return told().find("were not applied") != std::string::npos; }, 20000);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(shown) << told();
    EXPECT_NE(std::string::npos, told().find("the transfer file \"" + damaged + "\" did not load")) << told();
    EXPECT_TRUE(WaitForPortStatements(1, 500).empty());
    EXPECT_EQ(before, BoxUVs());
}

// A peer names its documents, the files it sends back and the models in them as it likes, and an
// application's install folder is what its installer wrote into the registry: every line the
// host prints that carries such a name shows it escaped, on its one line (no title set, no forged
// second line, nothing turned around).
TEST_F(RoundTrip, EveryLineThatCarriesAPeersNameIsOneEscapedLine) {
    Mel("CvExportToMoraine 1");
    const std::string document = app_.Expect("document");
    ASSERT_EQ(0u, document.rfind("document MayaUnsaveFile0 ", 0)) << document;
    // The scene sent, back with its model named by the peer.
    RegisterSceneCV3();
    UIString transfer;
    ASSERT_EQ(1, CvGetTransferPath(transfer));
    CvScene scene;
    ASSERT_EQ(1, SceneIOLoad(&scene, transfer, nullptr, nullptr)) << SceneIOGetLastError();
    ASSERT_NE(nullptr, scene.GetModel(0));
    scene.GetModel(0)->GetASCIIName().SetText(kHostileName.c_str());
    const std::string renamed = dir_.File("renamed.cv3");
    ASSERT_EQ(1, SceneIOSave(&scene, UIString::FromText(renamed.c_str()), "CV3", "", nullptr)) << SceneIOGetLastError();
    // The install folder of a UV application that does not start, in a registry of the test's own.
    ASSERT_TRUE(InstallUnstartable(dir_.File("registry"), "Software\\Corvane Ltd\\Flatmap\\Directories",
                                   dir_.File(kHostileName), "Flatmap"));

    const struct {
        const char* what;
        std::function<bool()> arrange;
        std::string line;  // the line the host prints, whole
        int portStatements;
    } kCases[] = {
        {"a changed file that is not there",
         [&] {
             return app_.Command("rename " + HexEscaped(kHostileName)) &&
                    app_.Command("send-file 5 " + HexEscaped(dir_.File(kHostileName + ".missing")));
         },
         "The changes sent back for \"" + kHostileNameShown + "\" were not applied: the transfer file \"" +
             dir_.File(kHostileNameShown) + ".missing\" is not a regular file; not loaded. The scene is as it was.",
         0},
        {"changes to another document", [&] { return app_.Command("send-file 5 " + HexEscaped(renamed)); },
         "Changes for \"" + kHostileNameShown + "\" ignored: it is not the current scene", 0},
        {"a model name that is no node name",
         [&] { return app_.Command("rename MayaUnsaveFile0") && app_.Command("send-file 4 " + HexEscaped(renamed)); },
         "Refusing the received model name \"" + kHostileNameShown + "\": not a node name", 1},
        {"changed UVs of a model whose name is no node name",
         [&] { return app_.Command("rename MayaUnsaveFile0") && app_.Command("send-file 1 " + HexEscaped(renamed)); },
         "Skipping model \"" + kHostileNameShown + "\": the name is not a node name", 1},
        {"an application that does not start from where its installer put it",
         [&] {
             std::string result, error;
             return mayahost::RunMel("CvExportToMoraine 0", &result, &error) == 0;
         },
         "The export to Flatmap sent nothing: Flatmap could not be started (" + dir_.File(kHostileNameShown) +
             "/Flatmap).",
         0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        mayahost::ClearCommandLog();
        CapturedErrors errors(dir_.File("stderr.txt"));
        ASSERT_TRUE(c.arrange());
        // The line is printed on the connection thread, or on the main thread once the update
        // command came through the command port.
        const bool shown = WaitFor(
            [&] {
                mayahost::ProcessEvents(20);
                return PortStatements().size() >= size_t(c.portStatements) &&
                       FileBytes(dir_.File("stderr.txt")).find(c.line) != std::string::npos;
            },
            20000);
        const std::string err = errors.Text();
        EXPECT_TRUE(shown) << err;
        EXPECT_EQ(1u, Count(err, c.line + "\n")) << err;
        EXPECT_EQ("", RawByteIn(err));
    }
    win32test::ForgetRegistry();
}

}  // namespace
