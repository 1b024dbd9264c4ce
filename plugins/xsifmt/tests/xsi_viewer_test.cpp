// The plug-in as the build lays it out: beside the engine library, in the folder "plugins" where an
// engine started without a plug-in folder looks, and opened there by the viewer application.
#include <gtest/gtest.h>

#include <filesystem>

#include "scratch_dir.h"
#include "viewer_app_testing.h"

namespace {

namespace fs = std::filesystem;

TEST(XsiViewer, TheEngineFindsThePluginInItsDefaultFolder) {
    // The build puts the plug-in where the engine beside it looks.
    EXPECT_EQ(fs::path(XSIFMT_PLUGIN).parent_path(), fs::path(ORBIX3D_LIBRARY).parent_path() / "plugins");

    // The same layout in a folder of the test's own, so that the engine's plug-in cache lands there.
    ScratchDir dir;
    ExpectTheViewerOpens(dir, XSIFMT_PLUGIN, "Xsifmt.oxd", "box.xsi",
                         "xsi 0300txt 0032\r\n"
                         "Frame box {\r\n"
                         "  Frame lid {\r\n"
                         "  }\r\n"
                         "}\r\n",
                         "scene 1 camera 1 default 1 silent 0 meshes 2");
}

}  // namespace
