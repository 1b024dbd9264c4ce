// Start-up and shut-down of the shared core.
#include "CvStartup.h"

#include "CvCommon.h"
#include "CvIOMemory.h"
#include "NameService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The shut-down undoes the start in order, and the name service's shared memory, which this
// process alone used, goes with it.
TEST(CvStartup, ShutdownUndoesTheStartInOrder) {
    std::string object;
    ASSERT_EQ(1, CvSharedMemoryName(kNameServiceURL, &object));
    struct stat st {};
    ASSERT_EQ(1, CvStartupCore());
    ASSERT_EQ(1, CvStartupCourier());
    EXPECT_EQ((std::vector<std::string>{"Courier2", "Courier1", "Janitor thread", "Main application data tree (appData)",
                                        "SceneIO", "ModelIO", "ImageIO"}),
              CvShutdownCallbackNames());
    EXPECT_EQ(0, stat(("/dev/shm" + object).c_str(), &st));
    ASSERT_EQ(1, CvShutdownCore());
    EXPECT_TRUE(CvShutdownCallbackNames().empty());
    EXPECT_NE(0, stat(("/dev/shm" + object).c_str(), &st)) << "the name service's memory stayed";
    NameService names;
    EXPECT_LT(names.FindByName("ExporterMaya", 0), 0);
}

}  // namespace
