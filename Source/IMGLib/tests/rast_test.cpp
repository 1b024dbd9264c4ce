/*
 * Tests Rast, which draws into a CvImage. PutLine copies a line into one row, with clipping and
 * conversion to the image's code. SetPixel writes only inside the image, and GetPixel reads
 * through the image's sampler with clamping. A nonzero second constructor argument counts rows
 * from the bottom.
 */
#include "Rast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "CvImage.h"
#include "HLine.h"

namespace {

// A grey image whose pixels are all `fill`.
void MakeGrey(CvImage& img, int w, int h, uint8_t fill) {
    ASSERT_EQ(1, img.Allocate(w, h, CVECOL_INT8));
    // INT8 rows here are exactly w bytes, so one memset fills the whole image.
    std::memset(img.GetData(), fill, static_cast<size_t>(w) * h);
}

// A grey line holding 10, 11, 12, ...
void MakeRamp(HLine& line, int length) {
    line.Allocate(CVECOL_INT8, length);
    for (int i = 0; i < length; ++i)
        line.GetData()[i] = static_cast<uint8_t>(10 + i);
}

std::vector<int> Row(const CvImage& img, int y) {
    std::vector<int> row;
    for (int x = 0; x < img.GetWidth(); ++x)
        row.push_back(img.GetData()[y * img.GetWidth() + x]);
    return row;
}

}  // namespace

// x -3 skips three ramp pixels, so the row starts at 13. A row outside the image still reports 1
// with nothing copied, and so does a line starting exactly at the right edge; a line wholly left
// or right reports 0.
TEST(Rast, PutLineClipsHorizontally) {
    const struct {
        const char* what;
        int lineLength, x, y;
        int result;
        std::vector<int> row0;
    } kCases[] = {
        {"negative x skips the line's first pixels", 10, -3, 0, 1, {13, 14, 15, 16, 17}},
        {"long line is cut at the right edge", 8, 2, 0, 1, {0, 0, 10, 11, 12}},
        {"line fits", 2, 1, 0, 1, {0, 10, 11, 0, 0}},
        {"line wholly right of the image", 3, 7, 0, 0, {0, 0, 0, 0, 0}},
        {"line starting at the right edge", 3, 5, 0, 1, {0, 0, 0, 0, 0}},
        {"line wholly left of the image by more than its length", 3, -5, 0, 0, {0, 0, 0, 0, 0}},
        {"row below the image copies nothing", 3, 0, 3, 1, {0, 0, 0, 0, 0}},
        {"row above the image copies nothing", 3, 0, -1, 1, {0, 0, 0, 0, 0}},
        {"extreme x does not overflow", 3, 2147483647, 0, 0, {0, 0, 0, 0, 0}},
        {"extreme negative x does not overflow", 3, -2147483647 - 1, 0, 0, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage img;
        MakeGrey(img, 5, 3, 0);
        HLine line;
        MakeRamp(line, c.lineLength);
        Rast rast(&img, 0);
        EXPECT_EQ(c.result, rast.PutLine(line, c.x, c.y));
        EXPECT_EQ(c.row0, Row(img, 0));
        EXPECT_EQ(std::vector<int>(5, 0), Row(img, 1));
    }
}

TEST(Rast, PutLineConvertsToTheImageCode) {
    CvImage img;
    ASSERT_EQ(1, img.Allocate(2, 1, CVECOL_ARGB32));
    HLine line;
    line.Allocate(CVECOL_BGR24, 2);
    const uint8_t bgr[6] = {0x30, 0x20, 0x10, 0x03, 0x02, 0x01};
    std::memcpy(line.GetData(), bgr, 6);
    Rast rast(&img, 0);
    ASSERT_EQ(1, rast.PutLine(line, 0, 0));
    EXPECT_EQ(0xFF102030u, img.GetPixel(0, 0));
    EXPECT_EQ(0xFF010203u, img.GetPixel(1, 0));
}

TEST(Rast, FlipCountsRowsFromTheBottom) {
    CvImage img;
    MakeGrey(img, 3, 4, 0);
    HLine line;
    MakeRamp(line, 3);
    Rast flipped(&img, 1);
    ASSERT_EQ(1, flipped.PutLine(line, 0, 0));
    // With four rows, y 0 lands in row 3.
    EXPECT_EQ((std::vector<int>{10, 11, 12}), Row(img, 3));
    EXPECT_EQ((std::vector<int>{0, 0, 0}), Row(img, 0));

    EXPECT_EQ(1, flipped.SetPixel(1.0, 1.0, 0xFFFFFFFF));
    // y 1, counted from the bottom, is row 2, at byte 2 × 3 + 1.
    EXPECT_EQ(255, img.GetData()[2 * 3 + 1]);
    // 1.7 truncates to column 1, the white pixel just written, which reads as grey with alpha 0.
    EXPECT_EQ(0xFFFFFFu, flipped.GetPixel(1.7, 1.0));
    // (0, 0) is row 3, column 0, which holds the ramp's 10.
    EXPECT_EQ(0x0A0A0Au, flipped.GetPixel(0, 0));
}

TEST(Rast, SetPixelKeepsInsideTheClipRectangle) {
    CvImage img;
    MakeGrey(img, 4, 2, 7);
    Rast rast(&img, 0);
    // 3.99 truncates into the last column, but -0.5, NaN and ±1e300 are refused rather than
    // truncated or clamped.
    const struct {
        double x, y;
        int written;
    } kCases[] = {
        {0, 0, 1},   {3.99, 1.99, 1}, {4, 0, 0},         {0, 2, 0},          {-0.5, 0, 0},
        {0, -0.01, 0}, {NAN, 0, 0},   {1e300, 0, 0},     {-1e300, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(c.written, rast.SetPixel(c.x, c.y, 0xFF000000));
    }
    // Only (0, 0) and (3, 1) turned black.
    EXPECT_EQ((std::vector<int>{0, 7, 7, 7}), Row(img, 0));
    EXPECT_EQ((std::vector<int>{7, 7, 7, 0}), Row(img, 1));
}

TEST(Rast, GetPixelClampsThroughTheSampler) {
    CvImage img;
    ASSERT_EQ(1, img.Allocate(2, 2, CVECOL_ARGB32));
    const uint32_t px[4] = {1, 2, 3, 4};
    std::memcpy(img.GetData(), px, sizeof px);
    Rast rast(&img, 0);
    // 1.9 reads column 1. (50, 50) clamps to the last texel, and -3, -1e300 and NaN clamp to the
    // first.
    EXPECT_EQ(2u, rast.GetPixel(1.9, 0));
    EXPECT_EQ(4u, rast.GetPixel(50, 50));
    EXPECT_EQ(1u, rast.GetPixel(-3, -1e300));
    EXPECT_EQ(1u, rast.GetPixel(NAN, 0));
}

TEST(Rast, EmptyImageTakesNothing) {
    CvImage img;
    HLine line;
    MakeRamp(line, 3);
    Rast rast(&img, 1);
    EXPECT_EQ(1, rast.PutLine(line, 0, 0));  // no row to copy into: nothing copied
    EXPECT_EQ(0, rast.PutLine(line, 1, 0));  // right of a zero-wide image
    EXPECT_EQ(0, rast.SetPixel(0, 0, 1));
    EXPECT_EQ(0u, rast.GetPixel(0, 0));
}
