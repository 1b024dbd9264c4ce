/*
 * Tests CvPalette entry storage and its nearest-colour search. SetEntry grows the table to cover
 * the index it writes. GetEntry answers 0 below the table and white above it. FindNearest returns
 * the index with the least squared RGB distance, ignoring alpha, follows fixed tie rules, and sees
 * every later change.
 */
#include "CvPalette.h"

#include <gtest/gtest.h>
#include <random>

static uint32_t Rgb(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// Sums the squared differences of red, green and blue; alpha does not count.
static int SquaredDistance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {16, 8, 0}) {
        int c = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        d += c * c;
    }
    return d;
}

TEST(CvPalette, GetEntryOutsideTheTable) {
    CvPalette p;
    ASSERT_EQ(1, p.SetEntry(0, Rgb(1, 2, 3)));
    EXPECT_EQ(0u, p.GetEntry(-1));
    EXPECT_EQ(0xFFFFFFFFu, p.GetEntry(1));
    EXPECT_EQ(Rgb(1, 2, 3), p.GetEntry(0));
}

TEST(CvPalette, SetEntryRange) {
    CvPalette p;
    EXPECT_EQ(0, p.SetEntry(70000, Rgb(1, 1, 1)));
    EXPECT_EQ(0, p.SetEntry(-1, Rgb(1, 1, 1)));
    EXPECT_EQ(0, p.GetCount());
    EXPECT_EQ(1, p.SetEntry(65535, Rgb(1, 1, 1)));
    // 65535 is the highest index accepted, and writing it alone grows the count to 65536.
    EXPECT_EQ(65536, p.GetCount());
}

TEST(CvPalette, EntriesSkippedByAHigherIndexAreZero) {
    CvPalette p;
    ASSERT_EQ(1, p.SetEntry(0, Rgb(9, 9, 9)));
    ASSERT_EQ(1, p.SetEntry(40, Rgb(7, 7, 7)));
    EXPECT_EQ(41, p.GetCount());
    for (int i = 1; i < 40; ++i)
        EXPECT_EQ(0u, p.GetEntry(i)) << i;
    EXPECT_EQ(Rgb(9, 9, 9), p.GetEntry(0));
}

TEST(CvPalette, NearestTieRules) {
    {
        SCOPED_TRACE("equal colours: the higher index wins");
        CvPalette p;
        p.SetEntry(0, Rgb(10, 20, 30));
        p.SetEntry(1, Rgb(200, 0, 0));
        p.SetEntry(2, Rgb(10, 20, 30));
        EXPECT_EQ(2, p.FindNearest(Rgb(10, 20, 30)));
        // (11, 20, 30) is 1 away from both equal entries and still takes index 2.
        EXPECT_EQ(2, p.FindNearest(Rgb(11, 20, 30)));
    }
    {
        SCOPED_TRACE("red 253 against 255 and 254");
        CvPalette p;
        p.SetEntry(0, Rgb(255, 0, 0));
        p.SetEntry(1, Rgb(254, 0, 0));
        // 254 is at squared distance 1 and 255 at distance 4, so index 1 wins.
        EXPECT_EQ(1, p.FindNearest(Rgb(253, 0, 0)));
    }
    {
        SCOPED_TRACE("equal distance above and below in red: above wins");
        CvPalette p;
        p.SetEntry(0, Rgb(101, 0, 0));
        p.SetEntry(1, Rgb(99, 0, 0));
        EXPECT_EQ(0, p.FindNearest(Rgb(100, 0, 0)));
    }
    {
        SCOPED_TRACE("empty palette");
        CvPalette p;
        EXPECT_EQ(0, p.FindNearest(Rgb(1, 2, 3)));
    }
}

TEST(CvPalette, NearestAgreesWithBruteForce) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    CvPalette p;
    for (int i = 0; i < 256; ++i)
        p.SetEntry(i, Rgb(byte(rng), byte(rng), byte(rng)));
    for (int q = 0; q < 2000; ++q) {
        // The query's alpha is random, so a match also shows that alpha is ignored.
        const uint32_t query = (uint32_t(byte(rng)) << 24) | (Rgb(byte(rng), byte(rng), byte(rng)) & 0xFFFFFF);
        // 1 << 30 exceeds the largest possible distance, 3 × 255² = 195075. The first entry
        // therefore always replaces it.
        int best = 1 << 30;
        // The brute force replaces only on a strictly smaller distance, so among ties it keeps the
        // lowest index.
        int bestIndex = -1;
        for (int i = 0; i < p.GetCount(); ++i) {
            int d = SquaredDistance(query, p.GetEntry(i));
            if (d < best) {
                best = d;
                bestIndex = i;
            }
        }
        const int found = p.FindNearest(query);
        ASSERT_EQ(best, SquaredDistance(query, p.GetEntry(found))) << std::hex << query;
        // Within equal distances the search prefers the nearer red, then the higher index; only a
        // strict winner must match the brute force's index.
        int ties = 0;
        for (int i = 0; i < p.GetCount(); ++i)
            ties += SquaredDistance(query, p.GetEntry(i)) == best;
        if (ties == 1) {
            EXPECT_EQ(bestIndex, found);
        }
    }
}

TEST(CvPalette, SearchSeesLaterChanges) {
    CvPalette p;
    p.SetEntry(0, Rgb(0, 0, 0));
    p.SetEntry(1, Rgb(255, 255, 255));
    EXPECT_EQ(1, p.FindNearest(Rgb(200, 200, 200)));
    p.SetEntry(2, Rgb(200, 200, 201));
    EXPECT_EQ(2, p.FindNearest(Rgb(200, 200, 200)));
    p.SetEntry(2, Rgb(0, 0, 1));
    EXPECT_EQ(1, p.FindNearest(Rgb(200, 200, 200)));

    CvPalette copy;
    copy.SetEntry(5, Rgb(1, 1, 1));
    // CopyFrom replaces rather than merges: the copy had six entries (index 5 set) and ends with
    // p's three.
    EXPECT_EQ(1, copy.CopyFrom(p));
    EXPECT_EQ(3, copy.GetCount());
    EXPECT_EQ(Rgb(0, 0, 1), copy.GetEntry(2));
    EXPECT_EQ(2, copy.FindNearest(Rgb(0, 0, 3)));
    EXPECT_EQ(1, copy.Clear());
    EXPECT_EQ(0, copy.GetCount());
}
