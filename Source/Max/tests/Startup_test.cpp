// The utility's creation in the test process: the base path and the one singleton.
#include "CvInstallPaths.h"
#include "CvMaxPlugin.h"
#include "max_fixture.h"
#include "max/object.h"
#include "scratch_dir.h"

#include <unistd.h>

#include <climits>

namespace {

class Startup : public MaxAdapterTest {
protected:
    void SetUp() override {
        MaxAdapterTest::SetUp();
        setenv("TMPDIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        CvMaxPluginShutdown();
        MaxAdapterTest::TearDown();
        unsetenv("TMPDIR");
    }
    ScratchDir dir_;
};

TEST_F(Startup, TheFirstCreateSetsTheBasePathToTheLibrarysFolder) {
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string folder = self;
    folder.resize(folder.rfind('/') + 1);

    ClassDesc* desc = CvMaxClassDesc(0);
    void* first = desc->Create(FALSE);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, CvMaxPluginInstance());
    const UIString base = CvGetBasePath();
    EXPECT_EQ(folder, base.Text() ? base.Text() : "");
    // A second Create leaves the base path alone.
    CvSetBasePath(UIString::FromText("/elsewhere/"));
    EXPECT_EQ(first, desc->Create(FALSE));
    EXPECT_STREQ("/elsewhere/", CvGetBasePath().Text());

    CvMaxPluginShutdown();
    EXPECT_EQ(nullptr, CvMaxPluginInstance());
    // The modifier's descriptor makes a new modifier each time.
    auto* a = static_cast<Modifier*>(CvMaxClassDesc(1)->Create(FALSE));
    auto* b = static_cast<Modifier*>(CvMaxClassDesc(1)->Create(FALSE));
    ASSERT_NE(nullptr, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(Class_ID(kMercatorClassA, kMercatorClassB), a->ClassID());
    a->DeleteThis();
    b->DeleteThis();
}

}  // namespace
