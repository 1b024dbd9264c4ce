// The module's activation and button actions, run in the test process on the Modeler stand-in.
#include "CvLWPlugin.h"

#include "CvCommon.h"
#include "CvI8N.h"
#include "CvInstallPaths.h"
#include "SceneIO.h"
#include "lw_fixture.h"
#include "lw_host.h"

#include <filesystem>
#include <stdexcept>

namespace {

class LWPluginTest : public LWFixture {
protected:
    void SetUp() override {
        LWFixture::SetUp();
        lwhost::Reset();
    }
    void TearDown() override {
        lwhost::Reset();
        LWFixture::TearDown();
    }
    static int Activate(int version = 3) {
        return CvLWActivate(version, reinterpret_cast<LWGlobalFunc>(lwhost::GlobalFunction()),
                            lwhost::CommandLocal(), nullptr);
    }
    // Main panels are counted by their title "  version 1.0".
    static size_t MainPanels() {
        size_t n = 0;
        for (const auto& p : lwhost::Panels())
            n += p.title == "  version 1.0";
        return n;
    }
    static int FormatsNamed(const char* name) {
        int n = 0;
        if (SceneIOFormats())
            SceneIOFormats()->Walk([&](CvSceneFormat* f) {
                n += std::string(f->GetName()) == name;
                return false;
            });
        return n;
    }
};

TEST_F(LWPluginTest, AStartUpWithoutResourceFolderForgetsTheTextsOfAnEarlierOne) {
    const std::string resources = dir_.File("resources");
    std::filesystem::create_directories(resources);
    std::filesystem::copy(LW_SCRIPTS, resources + "/Scripts", std::filesystem::copy_options::recursive);
    SetValue("Resource Directory", resources);
    // The first start-up has the copied scripts, so the key has its shipped text.
    CvLWStartup();
    EXPECT_STREQ("Help", CvI8NText("LW_TSRA_HelpLabel").Get());
    CvLWShutdown(nullptr);

    // With the key deleted, the next start-up clears the resource folder, and the texts revert to
    // bracketed keys.
    DeleteKey();
    CvLWStartup();
    EXPECT_STREQ("[LW_TSRA_HelpLabel]", CvI8NText("LW_TSRA_HelpLabel").Get());
    EXPECT_EQ(0, CvGetResourceDirectory().Length()) << "the earlier folder is forgotten";
    CvLWShutdown(nullptr);
}

TEST_F(LWPluginTest, FormatsAreRegisteredOnceWhateverTheActivations) {
    // Two activations register each format once but open a main panel each time, giving 2 panels.
    ASSERT_EQ(0, Activate());
    ASSERT_EQ(0, Activate());
    EXPECT_EQ(1, FormatsNamed("3DS"));
    EXPECT_EQ(1, FormatsNamed("MDL"));
    EXPECT_EQ(2u, MainPanels());
}

TEST_F(LWPluginTest, NoPanelWithoutEveryService) {
    ASSERT_EQ(0, Activate()) << "services left by a successful activation";
    ASSERT_EQ(1u, MainPanels());
    const struct {
        const char* what;
        uint32_t productInfo;
        const char* withheld;
    } kCases[] = {
        {"major version 5", 0x00510042, nullptr},
        {"no surface editor", kLWDefaultProductInfo, "SurfaceEditor Functions"},
        {"no texture functions", kLWDefaultProductInfo, "Texture Functions 2"},
    };
    // Each case changes the product info or withholds one service: activation still returns 0, but
    // acquiring the globals fails and no new panel opens.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        lwhost::SetProductInfo(c.productInfo);
        if (c.withheld)
            lwhost::WithholdGlobal(c.withheld);
        EXPECT_EQ(0, Activate());
        EXPECT_EQ(0, CvLWAcquireGlobals(reinterpret_cast<LWGlobalFunc>(lwhost::GlobalFunction())));
        EXPECT_EQ(1u, MainPanels());
    }
    lwhost::Reset();
    // Product info with major 6 makes activation ask for "Scene Objects 3" and "Texture Functions"
    // without the "2".
    lwhost::SetProductInfo(0x00610042);  // major 6 asks for the older services
    EXPECT_EQ(0, Activate());
    const auto requests = lwhost::GlobalRequests();
    EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "Scene Objects 3"));
    EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "Texture Functions"));
    EXPECT_EQ(6, CvLWProduct().major);
}

TEST_F(LWPluginTest, ProductInfoDecodes) {
    // The expected decoding of 0x00710042 is major 7, minor 1, build 4.
    const CvLWProductVersion v = CvLWDecodeProductInfo(0x00710042);
    EXPECT_EQ(7, v.major);
    EXPECT_EQ(1, v.minor);
    EXPECT_EQ(4, v.build);
}

// A failing action ends only itself: the state says so, the exception message is shown, and the
// host goes on.
TEST_F(LWPluginTest, ActionsEndInTheExceptionMessageWhateverStopsThem) {
    ASSERT_EQ(0, Activate());
    const struct {
        const char* what;
        std::function<void()> action;
        int state;
    } kCases[] = {
        {"fatal error of the core", [] { CvFatalError("a scan without an open edit"); }, 2},
        {"exception", [] { throw std::runtime_error("out of memory"); }, 2},
        {"foreign exception", [] { throw 42; }, 2},
        {"normal end", [] {}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const size_t before = lwhost::Messages().size();
        // The state starts at 1; a core fatal error, a std exception or a non-std throw each set
        // it to 2 and add one info message of two texts, while a normal end sets 0 and adds none.
        CvLWErrorState = 1;
        CvLWRunAction(c.action);
        EXPECT_EQ(c.state, CvLWErrorState);
        const auto messages = lwhost::Messages();
        ASSERT_EQ(before + (c.state == 2 ? 1 : 0), messages.size());
        if (c.state == 2) {
            EXPECT_EQ("info", messages.back().kind);
            ASSERT_EQ(2u, messages.back().texts.size());
            // The first text is bracketed because no language file is loaded.
            EXPECT_EQ("[LW_TSRA_Exception_line1]", messages.back().texts[0]);
        }
    }
}

}  // namespace
