/*
 * Checks CvToolName against ids at both edges of each named range, plus zero, a negative id and
 * INT32_MAX. Named ids return 1 and give their name, other ids return 0, and CvToolQuery returns 0
 * for every listed id.
 */
#include "ToolDefs.h"

#include "CvString.h"

#include <gtest/gtest.h>

TEST(CvToolName, NamesEveryIdOfTheTableAndNoOther) {
    const struct {
        int32_t id;
        const char* name;  // null: no name
    } kCases[] = {
        {1099, nullptr},        {1100, "MagicWand"},    {1103, "MagicWand"},    {1104, "MoveObject"},
        {1105, nullptr},        {1106, "ScaleObject"},  {1107, nullptr},        {1111, "RotateObject"},
        {1112, nullptr},        {1113, "Fill"},         {1114, nullptr},        {1299, nullptr},
        {1300, "LassoSelect"},  {1303, "LassoSelect"},  {1304, "PolySelect"},   {1307, "PolySelect"},
        {1308, "RectSelect"},   {1311, "RectSelect"},   {1312, "ElipseSelect"}, {1315, "ElipseSelect"},
        {1316, nullptr},        {0, nullptr},           {-1300, nullptr},       {INT32_MAX, nullptr},
    };
    for (const auto& c : kCases) {
        // Any failure below is reported with the id being checked.
        SCOPED_TRACE(c.id);
        // The preset text shows that a failed lookup leaves the output unwritten.
        CvString name("untouched");
        EXPECT_EQ(c.name ? 1 : 0, CvToolName(c.id, &name));
        EXPECT_STREQ(c.name ? c.name : "untouched", name.Text());
        // Without an output the answer is the same.
        EXPECT_EQ(c.name ? 1 : 0, CvToolName(c.id, nullptr));
        EXPECT_EQ(0, CvToolQuery(c.id));
    }
}
