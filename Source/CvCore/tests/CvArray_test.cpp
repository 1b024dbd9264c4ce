/*
 * Tests CvArray: insert positions and their results, how capacity grows and shrinks, removal with
 * and without keeping order, deep copies, and the fatal exit on a bad index.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CvArray.h"

static std::vector<int> Elements(const CvArray<int>& a) {
    return std::vector<int>(a.Data(), a.Data() + a.Count());
}

TEST(CvArray, InsertPositions) {
    CvArray<int> a;
    // Position -1 appends. The result is the position the element took, or -1 when the position is
    // refused.
    EXPECT_EQ(0, a.Insert(-1, 10));
    EXPECT_EQ(1, a.Count());
    EXPECT_EQ(1, a.Insert(1, 30));   // at the count: appends
    EXPECT_EQ(1, a.Insert(1, 20));   // in the middle: moves the rest up
    EXPECT_EQ(-1, a.Insert(4, 99));  // beyond the count
    EXPECT_EQ(-1, a.Insert(-2, 99));
    EXPECT_EQ((std::vector<int>{10, 20, 30}), Elements(a));
    // a[2] refers to storage that the insert shifts, yet the inserted value is still 30.
    EXPECT_EQ(0, a.Insert(0, a[2]));  // the value may live in the array itself
    EXPECT_EQ((std::vector<int>{30, 10, 20, 30}), Elements(a));
}

TEST(CvArray, GrowthAndShrinkCapacities) {
    CvArray<int> a;
    EXPECT_EQ(8, a.GrowStep());
    a.SetSize(8);
    EXPECT_EQ(8, a.Capacity());
    // A count one past the 8-element step grows capacity to 16. A count of 30, beyond one step,
    // gets exactly 30.
    a.SetSize(9);
    EXPECT_EQ(16, a.Capacity());
    a.SetSize(30);
    EXPECT_EQ(30, a.Capacity());
    a.SetSize(3);
    EXPECT_EQ(3, a.Capacity());
    // A negative size clears the array and frees its storage, leaving a null Data.
    a.SetSize(-5);
    EXPECT_EQ(0, a.Count());
    EXPECT_EQ(0, a.Capacity());
    EXPECT_EQ(nullptr, a.Data());
    a.Append(1);
    a.Clear();
    EXPECT_EQ(nullptr, a.Data());
}

TEST(CvArray, RemoveAtWithAndWithoutOrder) {
    CvArray<char> a;
    for (char c : {'a', 'b', 'c', 'd'})
        a.Append(c);
    CvArray<char> b = a;
    a.RemoveAt(1, /*keepOrder=*/1);
    EXPECT_EQ(3, a.Count());
    EXPECT_EQ(3, a.Capacity());
    EXPECT_EQ('a', a[0]);
    EXPECT_EQ('c', a[1]);
    EXPECT_EQ('d', a[2]);
    // Without order, the last element moves into the gap: a, b, c, d becomes a, d, c.
    b.RemoveAt(1, /*keepOrder=*/0);
    EXPECT_EQ('a', b[0]);
    EXPECT_EQ('d', b[1]);
    EXPECT_EQ('c', b[2]);
}

TEST(CvArray, CopiesAreDeep) {
    CvArray<int> a;
    a.Append(1);
    CvArray<int> b(a);
    b[0] = 2;
    EXPECT_EQ(1, a[0]);
    CvWideArray w;
    // The wide array stores the 16-bit unit unchanged, with no sign extension.
    w.Append(u'\xFFE9');
    EXPECT_EQ(0xFFE9, w[0]);
}

TEST(CvArrayDeathTest, BadIndexOrRemovalIsFatal) {
    CvArray<int> a;
    a.Append(1);
    // Each bad access exits with kCvFatalErrorExitCode, and the output must match "Crash".
    EXPECT_EXIT(a[1] = 0, testing::ExitedWithCode(kCvFatalErrorExitCode), "Crash");
    EXPECT_EXIT(a[-1] = 0, testing::ExitedWithCode(kCvFatalErrorExitCode), "Crash");
    EXPECT_EXIT(a.RemoveAt(1, 1), testing::ExitedWithCode(kCvFatalErrorExitCode), "Crash");
}
