// The engine library as the viewer application loads it: through the stand-in program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process.h"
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
    EXPECT_EQ(first, "started api=" + api + " module=" + handle_ + " version=135");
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

}  // namespace
