// The plug-in as the build lays it out: beside the engine library, in the folder "plugins" where an
// engine started without a plug-in folder looks, and opened there by the viewer application.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lwo_bytes.h"
#include "scratch_dir.h"
#include "viewer_app_testing.h"

namespace {

namespace fs = std::filesystem;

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
    ExpectTheViewerOpens(dir, LWOFMT_PLUGIN, "Lwofmt.oxd", "two.lw", TwoTriangles(),
                         "scene 1 camera 1 default 1 silent 0 meshes 2");
}

}  // namespace
