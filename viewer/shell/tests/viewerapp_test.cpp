// The engine library as the viewer application loads it: through the stand-in program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "child_process.h"
#include "command_output.h"
#include "scratch_dir.h"

namespace {

class ViewerApp : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        setenv("HOME", dir_.Path().c_str(), 1);
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        setenv("XDG_STATE_HOME", dir_.File("state").c_str(), 1);
        ASSERT_TRUE(app_.Start({VIEWERAPP_PROGRAM, "--engine", ORBIX3D_LIBRARY}));
        std::string loaded = app_.ReadLine(10000);
        ASSERT_EQ(loaded.rfind("loaded ", 0), 0u) << loaded;
        handle_ = loaded.substr(7);
    }
    void TearDown() override {
        app_.Send("quit\n");
        EXPECT_EQ(app_.ReadLine(10000), "bye");
        EXPECT_TRUE(app_.Wait(10000));
        EXPECT_EQ(app_.ExitCode(), 0);
    }
    std::string Ask(const std::string& command) {
        app_.Send(command + "\n");
        return app_.ReadLine(10000);
    }
    // Starts the engine with the stand-in format plug-in (as t.oxd, answering as the script says)
    // and makes the frame with the top window.
    void Host(const std::string& script, int width = 160, int height = 120) {
        std::filesystem::create_directories(dir_.File("plugins"));
        std::filesystem::copy_file(TESTFMT_PLUGIN, dir_.File("plugins/t.oxd"));
        std::ofstream(dir_.File("plugins/t.txt")) << script;
        ASSERT_EQ(Ask("start wide plugins=" + dir_.File("plugins")).rfind("started api=", 0), 0u);
        ASSERT_EQ(Ask("frame " + std::to_string(width) + " " + std::to_string(height)).rfind("frame ", 0), 0u);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_.File(name), std::ios::binary) << bytes;
        return dir_.File(name);
    }
    // The lines of the frame's log up to its end.
    std::vector<std::string> Log() {
        app_.Send("log\n");
        std::vector<std::string> lines;
        for (std::string line = app_.ReadLine(10000); line.rfind("log ", 0) == 0; line = app_.ReadLine(10000))
            lines.push_back(line.substr(4));
        return lines;
    }
    // The handler calls of the stand-in plug-in from the n-th on ("TAG CODE" each).
    std::vector<std::string> HandlerCalls(size_t from = 0) {
        std::ifstream in(dir_.File("plugins/t.calls"));
        std::vector<std::string> calls;
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())));
        return calls;
    }
    ScratchDir dir_;
    ChildProcess app_;
    std::string handle_;
};

TEST_F(ViewerApp, StartsAndStopsTheEngineLibrary) {
    // The answer is the OX_API object; the module field is what LoadLibrary gave.
    std::string first = Ask("start wide app=" + dir_.Path() + " lang=eng plugins=" + dir_.File("none"));
    ASSERT_EQ(first.rfind("started api=", 0), 0u) << first;
    std::string api = first.substr(12, first.find(' ', 12) - 12);
    EXPECT_NE(api, "0");
    EXPECT_EQ(first, "started api=" + api + " module=" + handle_ + " version=136");
    EXPECT_EQ(Ask("start ansi key=Software\\Corvane\\Other"), first);
    EXPECT_EQ(Ask("stop"), "stopped 0");
    EXPECT_EQ(Ask("stop"), "stopped 0");
}

TEST_F(ViewerApp, WrongSizesAreRefused) {
    for (const char* size : {"71", "73", "40"}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Ask(std::string("start wide size=") + size), "started api=0 module=0 version=0");
        EXPECT_EQ(Ask(std::string("start ansi size=") + size), "started api=0 module=0 version=0");
    }
    EXPECT_EQ(Ask("stop"), "stopped 0");
}

// A 24-bit BMP file of w x h in one colour (blue, green, red bytes).
std::string BmpFile(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    const int row = (w * 3 + 3) / 4 * 4;
    std::string bytes(54 + static_cast<size_t>(row) * h, '\0');
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, static_cast<uint32_t>(bytes.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    put(22, static_cast<uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t at = 54 + static_cast<size_t>(y) * row + 3 * x;
            bytes[at] = static_cast<char>(b);
            bytes[at + 1] = static_cast<char>(g);
            bytes[at + 2] = static_cast<char>(r);
        }
    return bytes;
}

constexpr char kTypes[] =
    "type SCN 801 scn,Scn Scene format\n"
    "type PIC 802 bmp Picture format\n";

TEST_F(ViewerApp, OpensFilesIntoTheViews) {
    Host(kTypes);
    EXPECT_EQ(Ask("scene"), "scene 0 camera 0 default 0 silent 0 meshes 0");
    std::string box = File("box.scn", "mesh box\nmesh lid\n");
    EXPECT_EQ(Ask("open " + box), "result 1");
    EXPECT_EQ(Ask("filename"), "filename " + box);
    EXPECT_EQ(Ask("scene"), "scene 1 camera 1 default 1 silent 0 meshes 2");
    const size_t calls = HandlerCalls().size();
    EXPECT_EQ(Ask("open " + box), "result 1");
    EXPECT_EQ(HandlerCalls(calls), std::vector<std::string>{});
    // Another letter case names another file here. The scene it replaces goes first, and the type
    // it was read through hears of it.
    std::string other = File("box.Scn", "mesh one\n");
    EXPECT_EQ(Ask("open " + other), "result 1");
    EXPECT_EQ(HandlerCalls(calls), (std::vector<std::string>{"SCN 4", "SCN 1"}));
    EXPECT_EQ(Ask("scene"), "scene 1 camera 1 default 1 silent 0 meshes 1");

    EXPECT_EQ(Ask("open " + File("notes.lnk", "x")), "result 0");
    EXPECT_EQ(Ask("scene"), "scene 0 camera 0 default 0 silent 0 meshes 0");

    // A picture goes to the picture view, centred at zoom 1; its redraw reaches the frame.
    Log();
    EXPECT_EQ(Ask("open " + File("red.bmp", BmpFile(40, 20, 0, 0, 255))), "result 1");
    EXPECT_EQ(Ask("pump"), "pumped");
    EXPECT_EQ(Ask("pixel 80 60"), "pixel 0000ff");
    std::vector<std::string> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "customdraw 1 0 0 160 120 60 50 1 1");
    // The 3D view's zoom commands step the shown picture's zoom.
    EXPECT_EQ(Ask("send3d 273 250 0"), "result 0");
    EXPECT_EQ(Ask("pump"), "pumped");
    log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(" 1.5 1.5"), std::string::npos) << log.back();
    // A picture its type cannot read leaves the empty picture view: grey.
    EXPECT_EQ(Ask("open " + File("bad.bmp", "BMnot a picture")), "result 0");
    EXPECT_EQ(Ask("pump"), "pumped");
    EXPECT_EQ(Ask("pixel 80 60"), "pixel 808080");

    // Scenes made for plug-ins are silent and come with an active default camera.
    EXPECT_EQ(Ask("loadscene " + box), "loadscene 1 camera 1 default 1 silent 1 meshes 2");
    EXPECT_EQ(Ask("loadscene null"), "loadscene 1 camera 1 default 1 silent 1 meshes 0");
}

TEST_F(ViewerApp, CopyPutsTheViewOnTheClipboard) {
    Host(kTypes);
    EXPECT_EQ(Ask("copy"), "result 0");
    EXPECT_EQ(Ask("clipboard " + dir_.File("none.bmp")), "clipboard none");
    EXPECT_EQ(Ask("open " + File("box.scn", "mesh box\n")), "result 1");
    EXPECT_EQ(Ask("copy"), "result 1");
    EXPECT_EQ(Ask("clipboard " + dir_.File("clip.bmp")), "clipboard " + std::to_string(54 + 160 * 120 * 3));
    EXPECT_EQ(CommandOutput("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + dir_.File("clip.bmp") +
                            "'); im.load(); print(im.size, im.mode)\" 2>/dev/null"),
              "(160, 120) RGB");
}

TEST_F(ViewerApp, RenderRequests) {
    Host(kTypes);
    EXPECT_EQ(Ask("render 64 48 1 0 " + dir_.File("none.dib")), "render 0 0");
    EXPECT_EQ(Ask("open " + File("box.scn", "mesh box\n")), "result 1");
    // Anti-aliased: the image has the asked size (a 40-byte header and 24-bit rows).
    EXPECT_EQ(Ask("render 64 48 1 0 " + dir_.File("aa.dib")), "render 1 " + std::to_string(40 + 64 * 48 * 3));
    // With a file header it is a BMP file that other readers take.
    const std::string bmp = dir_.File("image.bmp");
    EXPECT_EQ(Ask("render 30 20 2 0 " + bmp), "render 1 " + std::to_string(54 + 92 * 20));
    std::ifstream in(bmp, std::ios::binary);
    std::string head(14, '\0');
    in.read(head.data(), 14);
    EXPECT_EQ(head.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<uint8_t>(head[10]), 54);
    EXPECT_EQ(CommandOutput("/usr/bin/bmptopnm " + bmp + " 2>/dev/null | head -c 2"), "P6");
    for (const char* refused : {"0 48 1", "64 -2 0", "16385 10 0", "8193 10 1"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(Ask(std::string("render ") + refused + " 0 " + dir_.File("x.dib")), "render 0 0");
    }
}

// Whether a 24-bit BMP file shows more than one colour (something besides the background).
bool ShowsSomething(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 54)
        return false;
    auto word = [&](size_t at) {
        return static_cast<int32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                    static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    };
    const int width = word(18), height = std::abs(word(22));
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4, offset = static_cast<size_t>(word(10));
    if (bytes.size() < offset + stride * static_cast<size_t>(height))
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (bytes.compare(offset + y * stride + x * 3, 3, bytes, offset, 3) != 0)
                return true;
    return false;
}

TEST_F(ViewerApp, ShowingEveryNodeZoomsToThem) {
    Host(kTypes);
    EXPECT_EQ(Ask("open " + File("cubes.scn", "cube box\ncube lid\n")), "result 1");
    EXPECT_EQ(Ask("option 11 0"), "result 1") << "no ground: it follows the objects";
    const std::string image = dir_.File("view.bmp");
    auto render = [&] {
        EXPECT_EQ(Ask("render 32 24 2 0 " + image).rfind("render 1 ", 0), 0u);
        return ShowsSomething(image);
    };
    ASSERT_TRUE(render());
    // Both cubes moved far off to one side: the camera stays, the view shows only its background.
    for (const char* mesh : {"0", "1"})
        EXPECT_EQ(Ask(std::string("mesh 1044 ") + mesh + " 500 0 0"), "result 1");
    EXPECT_FALSE(render());
    EXPECT_EQ(Ask("send 273 1137 0"), "result 0");
    // Showing everything brings them back and moves the camera onto them.
    EXPECT_EQ(Ask("send 273 1135 0"), "result 0");
    EXPECT_TRUE(render());
    // Showing them with the other command leaves the camera where it looks.
    for (const char* mesh : {"0", "1"})
        EXPECT_EQ(Ask(std::string("mesh 1044 ") + mesh + " -1000 0 0"), "result 1");
    EXPECT_EQ(Ask("send 273 1136 0"), "result 0");
    EXPECT_FALSE(render());
}

TEST_F(ViewerApp, HostMessagesOnAScene) {
    Host(kTypes);
    EXPECT_EQ(Ask("get-color 0"), "result -1");
    EXPECT_EQ(Ask("open " + File("box.scn", "mesh box\n")), "result 1");
    EXPECT_EQ(Ask("send 1028 0 0"), "result 1");
    EXPECT_EQ(Ask("driver-info"), "result 32 Software Z buffer by Corvane,Inc");
    EXPECT_EQ(Ask("option 0 8"), "result 0");
    EXPECT_EQ(Ask("option 0 4"), "result 1");
    EXPECT_EQ(Ask("get-option 0"), "result 4");
    EXPECT_EQ(Ask("option-float 13 200"), "result 0 200");
    EXPECT_EQ(Ask("view 2"), "result 1");
    EXPECT_EQ(Ask("view 9"), "result 0");
    EXPECT_EQ(Ask("mesh 1041 0 0 0 0"), "result 1");
    EXPECT_EQ(Ask("mesh 1044 5 1 2 3"), "result 0");
    EXPECT_EQ(Ask("color 0 123456"), "result 1");
    EXPECT_EQ(Ask("get-color 0"), "result " + std::to_string(0x123456));
    // The scene asks the application for its times.
    EXPECT_EQ(Ask("host 2.5 10 30 0"), "host");
    EXPECT_EQ(Ask("host-state").rfind("host time 2.5 fps 30 queries ", 0), 0u);
    EXPECT_EQ(Ask("size 100 80"), "sized");
    EXPECT_EQ(Ask("copy"), "result 1");
    EXPECT_EQ(Ask("clipboard " + dir_.File("clip.bmp")), "clipboard " + std::to_string(54 + 100 * 80 * 3));
}

// The frame's play bar plays the application's animation (10 s here) on the stand-in clock, which
// moves only when the script says.
TEST_F(ViewerApp, PlayBarPlaysStepsAndStops) {
    Host(kTypes);
    ASSERT_EQ(Ask("open " + File("box.scn", "mesh box\n")), "result 1");
    const std::pair<const char*, const char*> script[] = {
        {"animation 10", "result 1"},
        {"bar 205", "time 1"},
        {"bar 206", "time 0"},
        {"bar 206", "time 0"},  // stepping back from the start stays there
        {"bar 201", "time 0"},
        {"tick 100", "time 0.1"},
        {"tick 1500", "time 1.6"},  // a stall plays whole without SkipFrames
        {"bar 207", "time 1.6"},
        {"tick 500 nowait", "ticked"},
        {"bar 201", "time 1.6"},
        {"tick 100", "time 1.7"},  // the time that passed while stopped is not played
        {"bar 207", "time 1.7"},
        {"bar 205", "time 2.7"},
        {"bar 205", "time 3.7"},
        {"bar 205", "time 4.7"},
        {"bar 205", "time 5.7"},
        {"bar 205", "time 6.7"},
        {"bar 205", "time 7.7"},
        {"bar 205", "time 8.7"},
        {"bar 205", "time 9.7"},
        {"bar 201", "time 9.7"},
        {"tick 400", "time 0"},  // cyclic: past the end starts again exactly at the start
        {"bar 207", "time 0"},
        {"bar 1282", "time 0"},  // ping-pong
        {"bar 201", "time 0"},
        {"tick 1500", "time 1.5"},
        {"tick 3000", "time 1.6"},  // a longer stall plays a tenth
        {"bar 205", "time 2.6"},
        {"bar 205", "time 3.6"},
        {"bar 205", "time 4.6"},
        {"bar 205", "time 5.6"},
        {"bar 205", "time 6.6"},
        {"bar 205", "time 7.6"},
        {"bar 205", "time 8.6"},
        {"bar 205", "time 9.6"},
        {"tick 500", "time 10"},  // turns at the end
        {"tick 500", "time 9.5"},
        {"bar 207", "time 9.5"},
        {"bar 205", "time 10"},
        {"bar 201", "time 0"},  // play from the end starts at the start
        {"bar 207", "time 0"},
        {"bar 10002", "time 0"},
    };
    for (const auto& [command, answer] : script) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Ask(command), answer);
    }
    EXPECT_EQ(Ask("animation-state").rfind("animation time 0 length 10 rate 0 lock 0 item 2 sets ", 0), 0u);
}

}  // namespace
