// Start-up and shut-down of the shared core.
#include "CvStartup.h"

#include "CvCommon.h"
#include "NameService.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(CvStartup, ShutdownUndoesTheStartInOrder) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    setenv("CORVANE_SHM_NAMESPACE", (std::string("build-") + info->name() + "-" + std::to_string(getpid())).c_str(), 1);
    ASSERT_EQ(1, CvStartupCore());
    ASSERT_EQ(1, CvStartupCourier());
    EXPECT_EQ((std::vector<std::string>{"Courier2", "Courier1", "Janitor thread", "Main application data tree (appData)",
                                        "SceneIO", "ModelIO", "ImageIO"}),
              CvShutdownCallbackNames());
    ASSERT_EQ(1, CvShutdownCore());
    EXPECT_TRUE(CvShutdownCallbackNames().empty());
    NameService names;
    EXPECT_LT(names.FindByName("ExporterMaya", 0), 0);
    unsetenv("CORVANE_SHM_NAMESPACE");
}

}  // namespace
