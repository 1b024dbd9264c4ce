/*
 * Tests Coder's table: entries are ordered by length, then by bits compared as signed ints. A
 * repeated code keeps its first value, values are stored as floats, and Lookup needs both bits and
 * length to match.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Coder.h"

TEST(Coder, OrderedByLengthThenBitsFirstValueKept) {
    Coder c;
    EXPECT_EQ(1, c.AddCode(1.0, 2, 3));
    EXPECT_EQ(1, c.AddCode(0.5, 2, 2));
    EXPECT_EQ(1, c.AddCode(0.75, 2, 2));  // same code: the table keeps 0.5
    c.AddCode(0.25, 1, 2);
    c.AddCode(-1.0, -1, 2);  // bits compare as signed
    c.AddCode(2.0, 0, 1);
    const auto& e = c.Entries();
    ASSERT_EQ(5u, e.size());
    // Length 1 comes before length 2, and within length 2 the bits -1, 1, 2 ascend. The second
    // code (2, 2) was dropped.
    const struct { float value; int bits, length; } kExpected[] = {
        {2.0f, 0, 1}, {-1.0f, -1, 2}, {0.25f, 1, 2}, {0.5f, 2, 2}, {1.0f, 2, 3},
    };
    for (size_t i = 0; i < e.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kExpected[i].value, e[i].value);
        EXPECT_EQ(kExpected[i].bits, e[i].bits);
        EXPECT_EQ(kExpected[i].length, e[i].length);
    }
}

TEST(Coder, ValuesBeyondFloatSaturate) {
    Coder c;
    c.AddCode(1e300, 0, 1);
    c.AddCode(-1e300, 1, 1);
    c.AddCode(0.1, 0, 2);
    // Doubles beyond the float range become infinities with their sign, and 0.1 is rounded to
    // float.
    EXPECT_TRUE(std::isinf(c.Entries()[0].value));
    EXPECT_GT(c.Entries()[0].value, 0);
    EXPECT_LT(c.Entries()[1].value, 0);
    EXPECT_EQ(0.1f, c.Entries()[2].value);
}

TEST(Coder, LookupByBitsAndLength) {
    Coder c;
    c.AddCode(1.5, 2, 3);
    c.AddCode(INFINITY, 1, 1);
    c.AddCode(NAN, 0, 1);
    const struct {
        int bits, length;
        int found;
        float value;
    } kCases[] = {
        {2, 3, 1, 1.5f},
        {1, 1, 1, 0.0f},   // stored as infinity
        {0, 1, 1, 0.0f},   // stored as NaN
        {5, 5, 0, -7.0f},  // absent: the output stays
        {2, 2, 0, -7.0f},  // same bits, other length
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(testing::Message() << k.bits << "/" << k.length);
        // The -7 sentinel shows whether Lookup wrote anything. Stored infinity and NaN come back
        // as 0.
        float value = -7.0f;
        EXPECT_EQ(k.found, c.Lookup(k.bits, k.length, &value));
        EXPECT_EQ(k.value, value);
    }
}
