/*
 * Tests CoderBuilder's prefix codes, which are built from how often each value was added: the tree
 * shape for given counts, the table order, the merging of a double with its float, NaN handling,
 * the depth limit, and a round trip through a Coder.
 */
#include "CoderBuilder.h"

#include "Coder.h"

#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Pairs a code's bits with its length. The defaulted == lets EXPECT_EQ compare whole codes.
struct Code {
    int bits;
    int length;
    bool operator==(const Code&) const = default;
};

// The outputs start at -1, so a Find that writes nothing shows up in the result.
Code CodeOf(const CoderBuilder& b, double value) {
    Code c{-1, -1};
    EXPECT_EQ(1, b.Find(value, &c.bits, &c.length)) << value;
    return c;
}

}  // namespace

TEST(CoderBuilder, FrequentValuesGetShorterCodes) {
    CoderBuilder b;
    for (double v : {1.0, 1.0, 2.0, 1.0, 3.0})
        b.AddValue(v);
    ASSERT_EQ(1, b.Build());
    EXPECT_EQ(3, b.Count());
    // 2.0 and 3.0 join first (count 2), then meet 1.0 (count 3): the pair, the smaller count,
    // goes left.
    EXPECT_EQ((Code{1, 1}), CodeOf(b, 1.0));
    EXPECT_EQ((Code{0, 2}), CodeOf(b, 2.0));
    EXPECT_EQ((Code{1, 2}), CodeOf(b, 3.0));

    std::vector<double> values;
    double value = 0;
    int bits = 0, length = 0;
    // GetEntry returns 0 past the last entry, and the entries come out in ascending value order.
    for (int k = 0; b.GetEntry(k, &value, &bits, &length); ++k)
        values.push_back(value);
    EXPECT_EQ((std::vector<double>{1.0, 2.0, 3.0}), values);
    EXPECT_EQ(0, b.GetEntry(-1, &value, &bits, &length));
    EXPECT_EQ(0, b.Find(4.0, &bits, &length));
}

TEST(CoderBuilder, OneValueHasTheEmptyCode) {
    CoderBuilder b;
    b.AddValue(5.0);
    b.AddValue(5.0);
    ASSERT_EQ(1, b.Build());
    // With a single distinct value, the tree is a lone leaf, so its code has length 0.
    EXPECT_EQ((Code{0, 0}), CodeOf(b, 5.0));
}

TEST(CoderBuilder, DoubleAndItsFloatAreOneValueAndTiesGoLeftToTheSmaller) {
    CoderBuilder b;
    b.AddValue(0.1);
    b.AddValue(static_cast<float>(0.1));
    b.AddValue(0.7);
    b.AddValue(0.7);
    // The float of 0.1 counts as the same value as the double 0.1, so each of the two values is
    // counted twice.
    EXPECT_EQ(2, b.Count());
    ASSERT_EQ(1, b.Build());
    // Equal counts of 2 and 2 put the smaller value, 0.1, on bit 0.
    EXPECT_EQ((Code{0, 1}), CodeOf(b, 0.1));
    EXPECT_EQ((Code{1, 1}), CodeOf(b, 0.7));
}

TEST(CoderBuilder, NaNsCountAsOneValueAndKeepTheTableOrdered) {
    CoderBuilder b;
    for (double v : {double(NAN), 1.0, -double(NAN), 2.0, double(NAN)})
        b.AddValue(v);
    // NaNs of either sign merge into one value, which sorts after 2.0 at index 2.
    EXPECT_EQ(3, b.Count());
    ASSERT_EQ(1, b.Build());
    double last = 0;
    ASSERT_EQ(1, b.GetEntry(2, &last, nullptr, nullptr));
    EXPECT_TRUE(std::isnan(last));
}

TEST(CoderBuilder, CodesLongerThanTheIntHoldAreRefused) {
    // Counts that grow like the Fibonacci numbers give a tree as deep as it has leaves less one.
    auto build = [](int leaves) {
        CoderBuilder b;
        // Value i is added f0 times, with f0 running 1, 1, 2, 3, 5 and so on, so each new leaf
        // outweighs all the earlier ones together and the tree becomes a chain.
        int64_t f0 = 1, f1 = 1;
        for (int i = 0; i < leaves; ++i) {
            for (int64_t n = 0; n < f0; ++n)
                b.AddValue(i);
            const int64_t next = f0 + f1;
            f0 = f1;
            f1 = next;
        }
        const int ok = b.Build();
        int longest = 0;
        int length = 0;
        for (int k = 0; b.GetEntry(k, nullptr, nullptr, &length); ++k)
            longest = std::max(longest, length);
        // A refused build leaves Count at 0, and that is reported as -1.
        return std::pair{ok, b.Count() ? longest : -1};
    };
    // 32 leaves need codes of up to 31 bits. 33 leaves would need 32 bits, so Build returns 0.
    EXPECT_EQ((std::pair{1, 31}), build(32));
    EXPECT_EQ((std::pair{0, -1}), build(33));
}

TEST(CoderBuilder, CodesFillACoderThatFindsEveryValue) {
    CoderBuilder b;
    std::map<float, int> counts;
    for (int i = 0; i < 500; ++i) {
        // (i * 37) % 23 runs through all 23 residues, giving quarter steps from 0 to 5.5 with
        // uneven counts.
        const float v = static_cast<float>((i * 37) % 23) * 0.25f;
        b.AddValue(v);
        ++counts[v];
    }
    ASSERT_EQ(1, b.Build());
    Coder coder;
    double value = 0;
    int bits = 0, length = 0;
    for (int k = 0; b.GetEntry(k, &value, &bits, &length); ++k)
        coder.AddCode(value, bits, length);
    ASSERT_EQ(counts.size(), coder.Entries().size());  // no two values share a code
    for (const auto& [v, n] : counts) {
        ASSERT_EQ(1, b.Find(v, &bits, &length));
        float found = -1.0f;
        EXPECT_EQ(1, coder.Lookup(bits, length, &found));
        EXPECT_EQ(v, found);
    }
}
