// The plug-in as the build lays it out: beside the engine library, in the folder "plugins" where an
// engine started without a plug-in folder looks, and opened there by the viewer application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "lwo_bytes.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's life and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

using namespace lwotest::bytes;

// Two layers of one triangle each.
std::string TwoTriangles() {
    const std::string points = Chunk("PNTS", std::string(36, '\0'));
    const std::string triangle = Chunk("POLS", "FACE" + U2(3) + U2(0) + U2(1) + U2(2));
    return Form(Layer(1, "one") + points + triangle + Layer(2, "two") + points + triangle);
}

TEST(LwoViewer, TheEngineFindsThePluginInItsDefaultFolder) {
    // The build puts the plug-in where the engine beside it looks.
    EXPECT_EQ(fs::path(LWOFMT_PLUGIN).parent_path(), fs::path(ORBIX3D_LIBRARY).parent_path() / "plugins");

    // The same layout in a folder of the test's own, so that the engine's plug-in cache lands there.
    ScratchDir dir;
    fs::create_directories(dir.File("viewer/plugins"));
    fs::copy_file(ORBIX3D_LIBRARY, dir.File("viewer/Orbix3d.so"));
    fs::copy_file(LWOFMT_PLUGIN, dir.File("viewer/plugins/Lwofmt.oxd"));
    std::ofstream(dir.File("two.lw"), std::ios::binary) << TwoTriangles();
    ScopedEnv registry("CORVANE_REGISTRY_FILE", dir.File("registry"));
    ScopedEnv home("HOME", dir.Path());
    ScopedEnv state("XDG_STATE_HOME", dir.File("state"));

    ChildProcess app;
    ASSERT_TRUE(app.Start({VIEWERAPP_PROGRAM, "--engine", dir.File("viewer/Orbix3d.so")}));
    auto ask = [&](const std::string& command) {
        app.Send(command + "\n");
        return app.ReadLine(10000);
    };
    EXPECT_EQ(app.ReadLine(10000).rfind("loaded ", 0), 0u);
    EXPECT_EQ(ask("start wide").rfind("started api=", 0), 0u);
    EXPECT_EQ(ask("frame 160 120").rfind("frame ", 0), 0u);
    EXPECT_EQ(ask("open " + dir.File("two.lw")), "result 1");
    EXPECT_EQ(ask("scene"), "scene 1 camera 1 default 1 silent 0 meshes 2");
    EXPECT_EQ(ask("stop").rfind("stopped ", 0), 0u);
    EXPECT_EQ(ask("quit"), "bye");
    EXPECT_TRUE(app.Wait(10000));
    EXPECT_EQ(app.ExitCode(), 0);
    EXPECT_TRUE(fs::exists(dir.File("viewer/plugins/$cache$.$p$")));
}

}  // namespace
