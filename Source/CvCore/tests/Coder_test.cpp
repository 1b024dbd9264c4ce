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
    EXPECT_TRUE(std::isinf(c.Entries()[0].value));
    EXPECT_GT(c.Entries()[0].value, 0);
    EXPECT_LT(c.Entries()[1].value, 0);
    EXPECT_EQ(0.1f, c.Entries()[2].value);
}
