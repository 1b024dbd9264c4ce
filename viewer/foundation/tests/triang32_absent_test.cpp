// A program whose folder holds no triangulation library: the engine says so once and then skips
// polygons quietly. The current folder holds one, and it must not be taken from there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ox_list.h"
#include "ox_lock.h"
#include "ox_message.h"
#include "ox_triangulate.h"
#include "test_env.h"
#include "win32_testing.h"

namespace {

class AbsentLibrary : public oxtest::EngineTest {};

TEST_F(AbsentLibrary, FirstCallSaysSoOnceLaterCallsAreQuiet) {
    const std::filesystem::path here = std::filesystem::current_path();
    ASSERT_EQ(chdir(std::filesystem::path(TRIANG32_LIBRARY).parent_path().c_str()), 0);
    win32test::ClearMessageBoxLog();
    OxClearMessageLog();
    const ox_VECTOR quad[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const int32_t index[] = {0, 1, 2, 3};
    const int32_t four = 4;
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    EXPECT_EQ(TriangulatePolygon(quad, 4, index, &four, 1, 0), 0);
    EXPECT_EQ(TriangulatePolygon(quad, 4, index, &four, 1, 0), 0);
    EXPECT_EQ(LoadTriang32(), 0);
    ASSERT_EQ(chdir(here.c_str()), 0);
    const auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Vistara");
    EXPECT_EQ(boxes[0].text, "Triang32.dll load failed. All polygons will be skiped");
    EXPECT_TRUE(boxes[0].style & MB_TASKMODAL);
    const ox_PTRLIST* log = OxMessageLog();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->Count(), 1);
    EXPECT_EQ(static_cast<ox_MESSAGE*>(log->Get(0))->kind, kOxMessageFatal);
    // Unloading forgets the failure; the next use tries again (and fails again here).
    EXPECT_EQ(UnloadTriang32(), 0);
    EXPECT_EQ(LoadTriang32(), 0);
    EXPECT_EQ(win32test::MessageBoxLog().size(), 2u);
}

}  // namespace
