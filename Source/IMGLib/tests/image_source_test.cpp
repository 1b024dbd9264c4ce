/*
 * Tests the sampler tables that CvImage exposes through GetSamplers and ImageSourceSamplers. Fetch
 * samplers read one texel at integer coordinates and clamp them into the image. Span samplers fill
 * an HLine: they wrap a normalised (u, v) into [0, 1) and step by (du, dv) per pixel. Which
 * samplers exist depends on the pixel code, and a missing one is null.
 */
#include "CvImage.h"

#include "HLine.h"
#include "ImageSource.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

// An ARGB32 image whose texel (x, y) holds x + 16 y, so a read names its column and row.
static void FillCoordinates(CvImage& img, int w, int h) {
    ASSERT_EQ(1, img.Allocate(w, h, CVECOL_ARGB32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetPixelARGB(x, y, uint32_t(x + 16 * y));
}

// Runs the ARGB span sampler over an n-pixel ARGB32 line and returns the pixels as words. With
// FillCoordinates, each word names the texel that was read.
static std::vector<uint32_t> SpanARGB(const CvImage& img, int n, double u, double v, double du, double dv) {
    HLine line;
    line.Allocate(CVECOL_ARGB32, n);
    img.GetSamplers().spanARGB(img.GetSource(), &line, u, v, du, dv);
    std::vector<uint32_t> out(n);
    std::memcpy(out.data(), line.GetData(), 4 * size_t(n));
    return out;
}

TEST(ImageSource, FetchClampsIntoTheImage) {
    CvImage img;
    FillCoordinates(img, 4, 4);
    const CvFetchARGBFn fetch = img.GetSamplers().fetchARGB;
    ASSERT_NE(nullptr, fetch);
    // Coordinates clamp per axis: (-5, -5) reads (0, 0), x 10 reads column 3, and y 99 reads row
    // 3.
    EXPECT_EQ(0u, fetch(img.GetSource(), -5, -5));
    EXPECT_EQ(3u + 16 * 2, fetch(img.GetSource(), 10, 2));
    EXPECT_EQ(1u + 16 * 3, fetch(img.GetSource(), 1, 99));
}

TEST(ImageSource, SpanWrapsAroundTheRightEdge) {
    CvImage img;
    FillCoordinates(img, 8, 2);
    // On width 8, u 0.9 picks column floor(0.9 × 8) = 7, and 1.025 wraps to 0.025, which is column
    // 0. u 2.9 wraps to 0.9 first, and a step of 1.125 moves like 0.125. From 0.1, a step of
    // -0.125 gives -0.025, which wraps to 0.975, column 7.
    const struct {
        const char* what;
        double u, du;
        std::vector<uint32_t> columns;
    } kCases[] = {
        {"u 0.9 by an eighth", 0.9, 0.125, {7, 0, 1, 2, 3, 4, 5, 6, 7, 0}},
        {"no step repeats one column", 0.3, 0.0, {2, 2, 2, 2}},
        {"negative step walks left", 0.1, -0.125, {0, 7, 6, 5}},
        {"u outside [0, 1) wraps first", 2.9, 1.125, {7, 0, 1}},
        // -1e-17 + 1 rounds to exactly 1.0, one whole width: the read stays on the last column.
        {"u that wraps to exactly 1", -1e-17, 0.125, {7, 1, 2}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.columns, SpanARGB(img, int(c.columns.size()), c.u, 0.0, c.du, 0.0));
    }
}

TEST(ImageSource, SpanWalksRowsToo) {
    CvImage img;
    FillCoordinates(img, 2, 4);
    // v = 0.6 is row 2; each step moves one row down and wraps at the bottom.
    EXPECT_EQ((std::vector<uint32_t>{32, 48, 0, 16}), SpanARGB(img, 4, 0.0, 0.6, 0.0, 0.25));
}

TEST(ImageSource, SpanOnAWideImageKeepsItsColumns) {
    // 65536 x width overflows 32 bits from width 32768 on.
    const int w = 40000;
    CvImage img;
    ASSERT_EQ(1, img.Allocate(w, 1, CVECOL_INT8));
    for (int x = 0; x < w; ++x)
        img.SetPixelARGB(x, 0, x == w - 2 ? 0xFFFFFFFF : 0);
    HLine line;
    line.Allocate(CVECOL_ARGB32, 3);
    // u starts in the middle of column w - 2, the only white texel. The next steps read column w -
    // 1 and then wrap to column 0, both black.
    img.GetSamplers().spanARGB(img.GetSource(), &line, (w - 1.5) / w, 0.0, 1.0 / w, 0.0);
    uint32_t px[3];
    std::memcpy(px, line.GetData(), sizeof px);
    // White in an INT8 image reads back with alpha 0.
    EXPECT_EQ(0xFFFFFFu, px[0]);
    EXPECT_EQ(0u, px[1]);
    EXPECT_EQ(0u, px[2]);
}

TEST(ImageSource, LuminanceAndNativeSamplers) {
    CvImage argb;
    ASSERT_EQ(1, argb.Allocate(1, 1, CVECOL_ARGB32));
    argb.SetPixelARGB(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(65535, argb.GetSamplers().fetchLuminance16(argb.GetSource(), 0, 0));
    EXPECT_DOUBLE_EQ(1.0, argb.GetSamplers().fetchLuminance(argb.GetSource(), 0, 0));

    CvImage rgb;
    ASSERT_EQ(1, rgb.Allocate(1, 1, CVECOL_RGB24));
    rgb.SetPixelARGB(0, 0, 0xFFFFFFFF);
    // The same white through RGB24 gives 65280 (255 × 256), where ARGB32 gives 65535.
    EXPECT_EQ(65280, rgb.GetSamplers().fetchLuminance16(rgb.GetSource(), 0, 0));

    CvImage grey12;
    ASSERT_EQ(1, grey12.Allocate(2, 1, CVECOL_INT12));
    const int16_t values[2] = {4095, 100};
    std::memcpy(grey12.GetData(), values, sizeof values);
    EXPECT_DOUBLE_EQ(1.0, grey12.GetSamplers().fetchLuminance(grey12.GetSource(), 0, 0));
    HLine native;
    native.Allocate(CVECOL_INT12, 3);
    // On width 2, u 0.75 reads column 1 (100). 1.25 wraps to 0.25, column 0 (4095), and 1.75 wraps
    // back to column 1.
    grey12.GetSamplers().spanNative(grey12.GetSource(), &native, 0.75, 0.0, 0.5, 0.0);
    int16_t out[3];
    std::memcpy(out, native.GetData(), sizeof out);
    EXPECT_EQ(100, out[0]);
    EXPECT_EQ(4095, out[1]);
    EXPECT_EQ(100, out[2]);

    CvImage f;
    ASSERT_EQ(1, f.Allocate(1, 1, CVECOL_3FLOAT32));
    const float rgbf[3] = {0.25f, 0.5f, 0.75f};
    std::memcpy(f.GetData(), rgbf, sizeof rgbf);
    HLine lum;
    lum.Allocate(CVECOL_FLOAT32, 2);
    // Both samples land on the single texel, whose channels 0.25, 0.5 and 0.75 are expected to
    // give 0.5, their mean.
    f.GetSamplers().spanLuminance(f.GetSource(), &lum, 0.0, 0.0, 0.5, 0.5);
    float fl[2];
    std::memcpy(fl, lum.GetData(), sizeof fl);
    EXPECT_FLOAT_EQ(0.5f, fl[0]);
    EXPECT_FLOAT_EQ(0.5f, fl[1]);
}

// A false entry expects a null pointer, so callers must test a sampler before calling it.
TEST(ImageSource, SamplerTablePerCode) {
    const struct {
        CvEColorSpace code;
        bool argb, lum, lum16, native, spanArgb, spanLum;
    } kCodes[] = {
        {CVECOL_ARGB32, true, true, true, false, true, true},
        {CVECOL_INT8, true, true, true, false, true, true},
        {CVECOL_INT12, false, true, false, true, false, false},
        {CVECOL_INT16, false, true, false, false, false, false},
        {CVECOL_FLOAT32, false, true, false, false, false, true},
        {CVECOL_3FLOAT32, false, true, false, false, false, true},
        {CVECOL_2INT8, true, false, false, false, false, false},
        {CVECOL_BGRAZZ, true, false, false, false, false, false},
        {CVECOL_RGB24, true, true, true, false, true, false},
        {CVECOL_BGR24, true, true, true, false, true, false},
        {CVECOL_INDEX8, true, false, false, false, false, false},
        {CVECOL_INDEX16, false, false, false, false, false, false},
        {CVECOL_RGBA32, false, false, false, false, false, false},
    };
    for (const auto& c : kCodes) {
        SCOPED_TRACE(c.code);
        const CvSamplerTable t = ImageSourceSamplers(c.code);
        EXPECT_EQ(c.argb, t.fetchARGB != nullptr);
        EXPECT_EQ(c.lum, t.fetchLuminance != nullptr);
        EXPECT_EQ(c.lum16, t.fetchLuminance16 != nullptr);
        EXPECT_EQ(c.native, t.spanNative != nullptr);
        EXPECT_EQ(c.spanArgb, t.spanARGB != nullptr);
        EXPECT_EQ(c.spanLum, t.spanLuminance != nullptr);
    }
}

TEST(ImageSource, SpanLeavesALineOfTheWrongPixelSizeAlone) {
    CvImage img;
    FillCoordinates(img, 4, 1);
    HLine line;
    line.Allocate(CVECOL_INT8, 4);
    std::memset(line.GetData(), 0x5A, 4);
    // The ARGB span writes 4-byte pixels; into a 1-byte INT8 line it writes nothing, which the
    // 0x5A fill shows.
    img.GetSamplers().spanARGB(img.GetSource(), &line, 0.0, 0.0, 0.25, 0.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0x5A, line.GetData()[i]);
}
