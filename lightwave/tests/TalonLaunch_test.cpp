// Talon in the Modeler program with no paint application running: the first button starts it, and
// the person goes on typing into the Modeler's terminal while the application runs. The started
// application has no share in that input: it is reached through its log and its command channel.
#include "child_process.h"
#include "started_programs.h"
#include "talon_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

constexpr int kLaunchWaitMs = 120000;

class TalonLaunch : public TalonTest {
protected:
    void TearDown() override {
        if (lwhost_.Pid() > 0) {
            lwhost_.Send("quit\n");
            lwhost_.CloseStdin();
            if (!lwhost_.Wait(10000))
                lwhost_.Kill();
        }
        if (launched_.Pid() > 0)
            launched_.Quit();
        // One the test never came to talk to (it failed first) still runs: it ends here.
        EndProgramsStartedHere(kStandIn);
        TalonTest::TearDown();
    }
    // Types a line into lwhost and returns what it printed for it: the lines up to the echo's.
    std::string Type(const std::string& line, int wait_s = 30) {
        const std::string mark = "mark-" + std::to_string(++marks_);
        if (!lwhost_.Send(line + "\necho " + mark + "\n"))
            return "<lwhost takes no input>";
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
        for (std::string l; (l = lwhost_.ReadLine(1000)) != mark;) {
            if (std::chrono::steady_clock::now() > deadline)
                return answer + "<no answer>";
            answer += l.empty() ? "" : l + "\n";
        }
        return answer;
    }

    ChildProcess lwhost_;
    PaintAppProcess launched_;
    int marks_ = 0;
};

TEST_F(TalonLaunch, TheStartedApplicationLeavesTheHostsInputAloneAndTheTexturesComeBack) {
    // The installation: the stand-in under the name the plug-in starts.
    const std::string install = dir_.File("Tessara install");
    std::filesystem::create_directories(install);
    std::filesystem::create_symlink(kStandIn, install + "/Tessara.exe");
    SetValue("Base Directory", install);
    // A loaded machine may take longer than the product's wait to start the stand-in.
    SetValue("Launch Wait", std::to_string(kLaunchWaitMs));
    const std::string object = dir_.File("object.lwo");
    Write(object, "LWO2");

    ASSERT_TRUE(lwhost_.Start({LWHOST_PROGRAM, "-m", kTalon, "-i"}));
    for (const std::string& line :
         {"object \"" + object + "\"", std::string("point 0 0 0"), std::string("point 1 0 0"), std::string("point 1 1 0"),
          std::string("point 0 1 0"), std::string("polygon FACE Red 1 1 2 3"), std::string("polygon FACE Wood 1 1 3 4"),
          std::string("surface Red 1 0.5 0"), std::string("surface Wood 0.6 0.4 0.2"),
          std::string("texture Red BaseColor"), std::string("texture Wood BaseColor"),
          std::string("activate CommandSequence Tessara")})
        Type(line);
    Type("press \"" + Text("LW_TSRA_PaintLabel") + "\"", kLaunchWaitMs / 1000 + 30);

    // Started by the plug-in: its reports are in its log, named in lwhost's debug output.
    const std::string folder = channels_ + "/corvane-" + std::to_string(getuid()) + "/";
    ASSERT_TRUE(launched_.AttachLaunched(folder)) << "no log or command channel in " << folder;
    ASSERT_TRUE(launched_.Ready());
    EXPECT_EQ(0u, launched_.Expect("lw-load").rfind("lw-load 1268542540 lightwave.tsr parts 1 triangles 2", 0));
    const std::string link = "/proc/" + std::to_string(launched_.Pid()) + "/fd/0";
    EXPECT_EQ("/dev/null", std::filesystem::read_symlink(link).string()) << "it shares the host's input";

    // The person types on into the Modeler: every line reaches it.
    const std::string layers = Type("layers");
    EXPECT_NE(std::string::npos, layers.find("BaseColor")) << layers;

    ASSERT_TRUE(launched_.Command("lw-move-uvs 0.25 0"));
    ASSERT_TRUE(launched_.Command("lw-paint 0 0"));
    Type("press \"" + Text("LW_TSRA_TextureRetrieveLabel") + "\"");
    const std::string shown = Type("print");
    EXPECT_NE(std::string::npos, shown.find("1 texture file(s) was retrieved.")) << shown;

    // Taking the UVs back asks first: answered from lwhost's lines, "no" changes nothing.
    const std::string uvs = "press \"" + Text("LW_TSRA_UVRetrieveLabel") + "\"";
    Type("answer 0");
    Type(uvs);
    EXPECT_EQ(std::string::npos, Type("print").find("New UVs:")) << "taken although the answer was no";
    Type("answer 1");
    Type(uvs);
    const std::string after = Type("print");
    EXPECT_NE(std::string::npos, after.find("New UVs: 2 surface(s) were updated.")) << after;
    EXPECT_TRUE(launched_.Quit());
}

}  // namespace
