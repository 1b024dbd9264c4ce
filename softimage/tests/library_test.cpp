// The Tessara library as Softimage meets it: loaded by the host stand-in, called through its two
// exports, its dialogs coming from its own resources.
#include "PaintAppProcess.h"
#include "message_pump.h"
#include "PicImage.h"
#include "saa_host.h"
#include "wait.h"
#include "scratch_dir.h"
#include "win32_testing.h"
#include "windows.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class TessaraLibrary : public testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        win32test::ForgetRegistry();
        win32test::ClearMessageBoxLog();
        win32test::ClearDialogLog();
        win32test::ScriptDialogs({});
        sihost::Reset();
        ASSERT_EQ(1, sihost::LoadBridge(TESSARA_LIBRARY));
        const uint32_t model = sihost::AddModel("cube");
        sihost::AddPoint(model, 0, 0, 0);
        sihost::AddPoint(model, 1, 0, 0);
        sihost::AddPoint(model, 0, 1, 0);
        sihost::AddPolygon(model, {0, 1, 2}, 0);
        sihost::Select({model});
    }
    void TearDown() override {
        sihost::Reset();
        win32test::ScriptDialogs({});
        unsetenv("CORVANE_REGISTRY_FILE");
    }
    static std::vector<std::string> Captions(const char* text) {
        std::vector<std::string> captions;
        for (const auto& m : win32test::MessageBoxLog())
            if (m.text == text)
                captions.push_back(m.caption);
        return captions;
    }

    ScratchDir dir_;
};

}  // namespace

TEST_F(TessaraLibrary, UpdateOpensTheDialogFromTheLibrarysOwnResources) {
    std::string button, text;
    win32test::ScriptDialogs({[&](HWND d) {
        char buffer[200] = {};
        GetDlgItemTextA(d, 1000, buffer, sizeof buffer);
        button = buffer;
        text = win32test::DescribeWindow(d);
    }});
    EXPECT_EQ(0, sihost::CallExport("TSRAUpdate", false));
    ASSERT_EQ(1u, win32test::DialogLog().size());
    const auto dialog = win32test::DialogLog()[0];
    EXPECT_EQ("SoftImage/Tessara Interface", dialog.caption);
    EXPECT_EQ("#130", dialog.templateName);
    EXPECT_EQ("PAINT!", button);
    EXPECT_NE(std::string::npos, text.find("Press 'PAINT!' to send the selected objects to Tessara,\nor press 'Close'"))
        << text;
    EXPECT_TRUE(sihost::HostLog().empty());
}

TEST_F(TessaraLibrary, MessagesCarryTheLibrarysNameAndSetupHooksTheDialogItem) {
    sihost::ScriptInitResult(5);
    EXPECT_EQ(0, sihost::CallExport("TSRAUpdate", false));
    EXPECT_EQ(std::vector<std::string>{"Tessara"}, Captions("SceneInit error: 5\n"));
    EXPECT_TRUE(win32test::DialogLog().empty());

    sihost::ScriptInitResult(3);
    uintptr_t item = 0;
    EXPECT_EQ(0, sihost::CallExport("TSRADialogSetup", true, &item));
    ASSERT_NE(0u, item);
    EXPECT_TRUE(win32test::DialogLog().empty());
    EXPECT_EQ(1, sihost::FireEvent(item, 2));
    EXPECT_TRUE(win32test::DialogLog().empty());
    EXPECT_EQ(1, sihost::FireEvent(item, 3));
    ASSERT_EQ(1u, win32test::DialogLog().size());
    EXPECT_EQ("SoftImage/Tessara Interface", win32test::DialogLog()[0].caption);
}

namespace {

// The whole exchange with the paint-application stand-in: its own short private folder (window
// channels are sockets there), shared-memory namespace and registry.
class TessaraRoundTrip : public TessaraLibrary {
protected:
    static std::string AwaitLine(PaintAppProcess& app, const std::string& prefix) {
        std::string line;
        PumpUntil([&] {
            if (line.empty())
                line = app.Expect(prefix, 20);
            return !line.empty();
        });
        return line;
    }
    static std::string Button(HWND d) {
        char text[32] = {};
        GetDlgItemTextA(d, 1000, text, sizeof text);
        return text;
    }

    ShortTempDir tmpdir_;  // before the fixture's SetUp: the bridge's windows live there
};

}  // namespace

TEST_F(TessaraRoundTrip, SendsTheCubeAndWritesThePaintedMapBackInPlace) {
    sihost::Reset();
    ASSERT_EQ(1, sihost::LoadBridge(TESSARA_LIBRARY));
    // A cube with material "red", whose local texture's picture is red.pic.
    std::filesystem::create_directories(dir_.File("w"));
    const std::string red_pic = dir_.File("w/red.pic");
    std::vector<uint8_t> picture(4 * 4 * 3);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 5);
    ASSERT_EQ(1, WritePicImage(red_pic.c_str(), 4, 4, picture.data(), 1));
    const uint32_t red = sihost::AddMaterial("red", 1, 0, 0);
    const uint32_t texture = sihost::AddTexture("redmap", dir_.File("w/red"));
    sihost::SetTextureFactors(texture, 1, 0, 0, 0);
    sihost::AddLocalTexture(red, texture);
    const uint32_t cube = sihost::AddModel("cube");
    for (int k = 0; k < 8; ++k)
        sihost::AddPoint(cube, k & 1, (k >> 1) & 1, (k >> 2) & 1);
    for (const std::vector<int>& face : std::vector<std::vector<int>>{
             {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}})
        ASSERT_GE(sihost::AddPolygon(cube, face, red), 0);
    sihost::SetCornerUV(cube, 0, 0, texture, 0.5f, 0.25f);
    sihost::Select({cube});

    PaintAppProcess app;
    ASSERT_TRUE(app.Spawn({TESSARA_EXE}) && app.Ready("Tessara"));
    std::string block_line, idle, ack;
    bool sent_block_gone = false, rewritten = false;
    const std::string name = "/cv-" + std::to_string(geteuid()) + "-roundtrip-" + std::to_string(getpid()) +
                             "-MarrowMMF_MaxMesh";
    win32test::ScriptDialogs({[&](HWND d) {
        win32test::Click(GetDlgItem(d, 1000));
        block_line = AwaitLine(app, "si-block");
        PumpUntil([&] { return Button(d) == "Paint!"; });
        idle = Button(d);
        const int fd = shm_open(name.c_str(), O_RDONLY, 0);
        sent_block_gone = fd < 0;
        if (fd >= 0)
            close(fd);
        // The painted map comes back and is written over the picture it was sent from.
        struct timespec old[2] = {{0, 0}, {0, 0}};
        utimensat(AT_FDCWD, red_pic.c_str(), old, 0);
        if (!app.Command("si-return 1 paint"))
            return;
        ack = AwaitLine(app, "si-ack");
        rewritten = PumpUntil([&] {
            struct stat st {};
            return stat(red_pic.c_str(), &st) == 0 && st.st_mtim.tv_sec != 0;
        });
    }});
    EXPECT_EQ(0, sihost::CallExport("TSRAUpdate", false));
    // One model, 8 vertices, 12 triangles, one material with its colour map; vertex 0 at the origin
    // and corner 0's UV as set.
    EXPECT_EQ(0u, block_line.rfind("si-block 1 8 12 1 maps 1 first 0.000,0.000,", 0)) << block_line;
    EXPECT_NE(std::string::npos, block_line.find(" uv 0.500,0.250")) << block_line;
    EXPECT_EQ("Paint!", idle);
    EXPECT_TRUE(sent_block_gone) << "the sent block loses its name once collected";
    EXPECT_EQ("si-ack", ack);
    EXPECT_TRUE(rewritten) << "the picture was written again";
    ASSERT_EQ(1u, win32test::DialogLog().size());
    EXPECT_EQ(0, win32test::DialogLog()[0].result) << "the dialog ends once the maps are stored";
    // The stand-in hands back the picture it received: the file holds it, read the right way up.
    std::vector<uint8_t> rgb(picture.size()), expected(picture.size());
    ASSERT_EQ(48u, ReadPicImage(red_pic.c_str(), rgb.data(), 1, rgb.size()));
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 4; ++x)
            for (size_t c = 0; c < 3; ++c)
                expected[(y * 4 + x) * 3 + c] = picture[((3 - y) * 4 + x) * 3 + (2 - c)];
    EXPECT_EQ(expected, rgb);
    EXPECT_NE(std::string::npos, sihost::Printout().find("picture \"" + dir_.File("w/red") + "\"")) << sihost::Printout();
    EXPECT_EQ(0, sihost::OpenTriangulations());
    EXPECT_TRUE(sihost::HostLog().empty());
    EXPECT_TRUE(app.Quit());

    // Nothing the exchange left behind keeps the library loaded once Softimage lets it go.
    sihost::UnloadBridges();
    EXPECT_EQ(nullptr, dlopen(TESSARA_LIBRARY, RTLD_LAZY | RTLD_NOLOAD)) << "Tessara stays loaded after its unload";
}

namespace {

// The library in the Softimage program, driven by lines as a person types them: the dialogs the
// bridge raises (the program's location, a returned map's picture file) are answered from there.
class TessaraInSihost : public testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
    }
    void TearDown() override {
        if (sihost_.Pid() > 0) {
            sihost_.Send("quit\n");
            sihost_.CloseStdin();
            if (!sihost_.Wait(10000))
                sihost_.Kill();
        }
        unsetenv("CORVANE_REGISTRY_FILE");
    }
    // Types a line and returns what sihost printed for it (the lines up to the echo's).
    std::string Type(const std::string& line) {
        const std::string mark = "mark-" + std::to_string(++marks_);
        if (!sihost_.Send(line + "\necho " + mark + "\n"))
            return "<sihost takes no input>";
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (std::string l; (l = sihost_.ReadLine(1000)) != mark;) {
            if (std::chrono::steady_clock::now() > deadline)
                return answer + "<no answer>";
            answer += l.empty() ? "" : l + "\n";
        }
        return answer;
    }

    static std::string SeenLines(const PaintAppProcess& app) {
        std::string lines;
        for (const std::string& line : app.Seen())
            lines += line + "\n";
        return lines;
    }

    ScratchDir dir_;
    ShortTempDir tmpdir_;
    ChildProcess sihost_;
    int marks_ = 0;
};

}  // namespace

TEST_F(TessaraInSihost, TheFileDialogsOfASendAndAReturnAreAnsweredFromTheHostsLines) {
    std::filesystem::create_directories(dir_.File("w"));
    ASSERT_TRUE(sihost_.Start({SIHOST_PROGRAM, "-l", TESSARA_LIBRARY, "-i"}));
    for (const std::string& line : {std::string("material red 1 0 0"), "texture redmap " + dir_.File("w/red"),
                                    std::string("factors 2 1 0 0 0"), std::string("local 1 2"), std::string("model tri"),
                                    std::string("point 3 0 0 0"), std::string("point 3 1 0 0"),
                                    std::string("point 3 0 1 0"), std::string("polygon 3 1 0 1 2"),
                                    std::string("select 3"), std::string("call TSRAUpdate")})
        EXPECT_EQ(std::string::npos, Type(line).find("<no answer>")) << line;

    // No application runs and none is installed: the bridge asks where it is, and the question is
    // cancelled (had it not been open, the bridge's own dialog would have closed instead, and the
    // send below could not be made).
    Type("press 1000");
    EXPECT_EQ("", Type("cancel"));

    // With the application running, the map comes back and asks for its picture file.
    PaintAppProcess app;
    ASSERT_TRUE(app.Spawn({TESSARA_EXE}) && app.Ready("Tessara"));
    Type("press 1000");
    EXPECT_FALSE(app.Expect("si-block").empty());
    // The map goes back once the bridge has let the sent block go (its button reads "Paint!"
    // again), as a person hands it back: the returned block takes the same name.
    const std::string sent = "/cv-" + std::to_string(geteuid()) + "-sihost-" + std::to_string(getpid()) +
                             "-MarrowMMF_MaxMesh";
    EXPECT_TRUE(WaitFor(
        [&] {
            const int fd = shm_open(sent.c_str(), O_RDONLY, 0);
            if (fd >= 0)
                close(fd);
            return fd < 0;
        },
        10000))
        << "the sent block keeps its name";
    const std::string out = dir_.File("w/out.pic");
    ASSERT_TRUE(app.Command("si-return 0 paint")) << SeenLines(app);
    EXPECT_FALSE(app.Expect("si-ack").empty());
    // The choice ends the save dialog; the map stored, the bridge's dialog ends and the call
    // typed at the start answers.
    EXPECT_EQ("0\n", Type("choose " + out));
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }, 10000)) << "the chosen picture was not written";
    EXPECT_TRUE(app.Quit());
}
