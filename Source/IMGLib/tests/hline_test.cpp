/*
 * Tests HLine pixel packing and bounds, and HLinePool recycling. SetPixel takes an ARGB word and
 * packs it into the layout of the code the line was allocated with; it returns 1 for a write and 0
 * outside the line. The pool hands released lines back out and tracks outstanding and peak counts.
 */
#include "HLine.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(HLine, SetPixelPacksForTheLineCode) {
    const uint32_t argb = 0xFF102030;
    {
        HLine line;
        line.Allocate(CVECOL_RGBA32, 2);
        ASSERT_EQ(1, line.SetPixel(1, argb));
        uint32_t stored;
        // Pixel 1 of a 4-byte line starts at byte 4. RGBA32 expects the word rotated so that alpha
        // moves to the bottom: 0xFF102030 is read back as 0x102030FF.
        std::memcpy(&stored, line.GetData() + 4, 4);
        EXPECT_EQ(0x102030FFu, stored);
    }
    {
        HLine line;
        line.Allocate(CVECOL_RGB24, 2);
        ASSERT_EQ(1, line.SetPixel(0, argb));
        EXPECT_EQ(0x10, line.GetData()[0]);
        EXPECT_EQ(0x20, line.GetData()[1]);
        EXPECT_EQ(0x30, line.GetData()[2]);
    }
    {
        HLine line;
        line.Allocate(CVECOL_ARGB32, 1);
        ASSERT_EQ(1, line.SetPixel(0, argb));
        uint32_t stored;
        std::memcpy(&stored, line.GetData(), 4);
        EXPECT_EQ(argb, stored);
    }
    {
        SCOPED_TRACE("BGRAZZ takes the word and a zero depth");
        HLine line;
        line.Allocate(CVECOL_BGRAZZ, 1);
        // Prefilling with 0xAB shows that bytes 4 and 5 are overwritten with zero, not left alone.
        std::memset(line.GetData(), 0xAB, 6);
        ASSERT_EQ(1, line.SetPixel(0, argb));
        uint32_t stored;
        std::memcpy(&stored, line.GetData(), 4);
        EXPECT_EQ(argb, stored);
        EXPECT_EQ(0, line.GetData()[4]);
        EXPECT_EQ(0, line.GetData()[5]);
    }
}

TEST(HLine, SetPixelOutsideTheLine) {
    HLine line;
    EXPECT_EQ(0, line.SetPixel(0, 1));
    line.Allocate(CVECOL_INT8, 3);
    EXPECT_EQ(3, line.GetLength());
    EXPECT_EQ(1, line.GetBytesPerPixel());
    EXPECT_EQ(0, line.SetPixel(-1, 1));
    EXPECT_EQ(0, line.SetPixel(3, 1));
    EXPECT_EQ(1, line.SetPixel(2, 0xFFFFFFFF));
    EXPECT_EQ(255, line.GetData()[2]);
}

TEST(HLinePool, RecyclesLinesAndCountsThem) {
    HLinePool pool;
    HLine* a = pool.Acquire();
    HLine* b = pool.Acquire();
    ASSERT_NE(a, b);
    EXPECT_EQ(2, pool.GetOutstanding());
    a->Allocate(CVECOL_ARGB32, 100);
    const uint8_t* storage = a->GetData();
    EXPECT_EQ(1, pool.Release(a));
    // Releasing null still reports 1 and leaves the outstanding count unchanged.
    EXPECT_EQ(1, pool.Release(nullptr));
    EXPECT_EQ(1, pool.GetOutstanding());
    HLine* again = pool.Acquire();
    EXPECT_EQ(a, again);
    again->Allocate(CVECOL_ARGB32, 50);
    EXPECT_EQ(storage, again->GetData()) << "a shorter line reuses its storage";
    EXPECT_EQ(2, pool.GetPeak());
    pool.Release(again);
    pool.Release(again);    // a second release must not loop the free list
    pool.Release(b);
    EXPECT_EQ(0, pool.GetOutstanding());
    // After Drain, a newly acquired line has length 0, not the 50 a recycled line would keep.
    pool.Drain();
    HLine* fresh = pool.Acquire();
    EXPECT_EQ(0, fresh->GetLength());
    pool.Release(fresh);
}
