/*
 * Tests CvImage allocation, per-code pixel reads and writes, and the palettes of indexed images.
 * Allocate sets size, pixel size, samplers and, for indexed codes, an empty palette. A refused
 * allocation leaves the image empty. GetPixel converts a stored pixel to ARGB and returns 0
 * outside the image; SetPixel and SetPixelARGB convert into the image's code and return 0 when
 * nothing is written.
 */
#include "CvImage.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

TEST(CvImage, NewImageIsEmpty) {
    CvImage img;
    EXPECT_EQ(0, img.GetWidth());
    EXPECT_EQ(0, img.GetHeight());
    EXPECT_EQ(nullptr, img.GetData());
    EXPECT_EQ(nullptr, img.GetPalette());
    EXPECT_EQ(nullptr, img.GetSamplers().fetchARGB);
    EXPECT_EQ(0u, img.GetPixel(0, 0));
    EXPECT_EQ(0, img.SetPixelARGB(0, 0, 1));
}

TEST(CvImage, AllocateRefusesBadSizes) {
    // 65536 × 65536 is 2^32 pixels, one past what 32 bits count. 16385 × 16384 is one column more
    // than 16384 × 16384.
    const struct {
        const char* what;
        int w, h;
        CvEColorSpace code;
    } kBad[] = {
        {"zero width", 0, 10, CVECOL_ARGB32},
        {"negative height", 10, -1, CVECOL_ARGB32},
        {"product overflows 32 bits", 65536, 65536, CVECOL_ARGB32},
        {"product overflows 64-bit int math of int fields", INT_MAX, INT_MAX, CVECOL_4FLOAT32},
        {"above the cap", 16385, 16384, CVECOL_ARGB32},
        {"code without a pixel size", 4, 4, static_cast<CvEColorSpace>(101)},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.what);
        CvImage img;
        // Each case starts from a valid 2 x 2 image, so the checks show that a refused Allocate
        // discards the old pixels rather than keeping them.
        ASSERT_EQ(1, img.Allocate(2, 2, CVECOL_ARGB32));
        EXPECT_EQ(0, img.Allocate(c.w, c.h, c.code));
        EXPECT_EQ(0, img.GetWidth());
        EXPECT_EQ(0, img.GetHeight());
        EXPECT_EQ(0, img.GetBytesPerPixel());
        EXPECT_EQ(nullptr, img.GetData());
        EXPECT_EQ(nullptr, img.GetSamplers().fetchARGB);
        EXPECT_EQ(0u, img.GetPixel(0, 0));
        EXPECT_EQ(0, img.SetPixelARGB(0, 0, 0xFFFFFFFF));
    }
}

TEST(CvImage, ReallocateKeepsOrDropsPixels) {
    CvImage img;
    ASSERT_EQ(1, img.Allocate(3, 2, CVECOL_ARGB32));
    // Three ARGB32 pixels take 12 bytes per row; the same width in INDEX8 takes 3.
    EXPECT_EQ(12, img.GetRowBytes());
    img.SetPixelARGB(2, 1, 0x11223344);
    const uint8_t* data = img.GetData();
    ASSERT_EQ(1, img.Allocate(3, 2, CVECOL_ARGB32));
    // Allocating the same size and code again keeps both the buffer and its pixels.
    EXPECT_EQ(data, img.GetData());
    EXPECT_EQ(0x11223344u, img.GetPixel(2, 1));
    ASSERT_EQ(1, img.Allocate(3, 2, CVECOL_INDEX8));
    ASSERT_NE(nullptr, img.GetPalette());
    EXPECT_EQ(0, img.GetPalette()->GetCount());
    EXPECT_EQ(3, img.GetRowBytes());
    ASSERT_EQ(1, img.Allocate(3, 2, CVECOL_RGB24));
    EXPECT_EQ(nullptr, img.GetPalette());
}

TEST(CvImage, WhiteInGreyCodes) {
    const struct {
        CvEColorSpace code;
        int stored;
    } kCases[] = {{CVECOL_INT8, 255}, {CVECOL_INT12, 4095}, {CVECOL_INT16, 65535}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        CvImage img;
        ASSERT_EQ(1, img.Allocate(1, 1, c.code));
        ASSERT_EQ(1, img.SetPixelARGB(0, 0, 0xFFFFFFFF));
        // INT8 white is one byte; INT12 and INT16 hold their maximum, 4095 or 65535, in a 16-bit
        // word.
        int value = c.code == CVECOL_INT8 ? img.GetData()[0] : [&] {
            uint16_t v;
            std::memcpy(&v, img.GetData(), 2);
            return int(v);
        }();
        EXPECT_EQ(c.stored, value);
    }
}

// An INT8 byte reads as grey with alpha 0, so 0x80 gives 0x808080. Two INT8 channels read as a
// word with the second byte high.
TEST(CvImage, GetPixelPerCode) {
    const struct {
        const char* what;
        CvEColorSpace code;
        std::vector<uint8_t> bytes;
        uint32_t argb;
    } kCases[] = {
        {"ARGB32 word", CVECOL_ARGB32, {0x30, 0x20, 0x10, 0x80}, 0x80102030},
        {"grey with alpha 0", CVECOL_INT8, {0x80}, 0x808080},
        {"two channels unchanged", CVECOL_2INT8, {0x12, 0x34}, 0x3412},
        {"RGB24", CVECOL_RGB24, {0x10, 0x20, 0x30}, 0xFF102030},
        {"BGR24", CVECOL_BGR24, {0x30, 0x20, 0x10}, 0xFF102030},
        {"BGRAZZ ignores z", CVECOL_BGRAZZ, {0x30, 0x20, 0x10, 0x80, 0xFF, 0xFF}, 0x80102030},
        {"INDEX16 is the index itself", CVECOL_INDEX16, {0x34, 0x12}, 0x1234},
        {"FLOAT32 through the converter", CVECOL_FLOAT32, {0, 0, 0x80, 0x3F}, 0xFFFFFFFF},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage img;
        ASSERT_EQ(1, img.Allocate(2, 2, c.code));
        ASSERT_EQ(1, img.SetPixel(1, 1, c.code, c.bytes.data()));
        // The write lands rowBytes + bytesPerPixel bytes in, which is row 1, column 1, stored
        // unchanged.
        EXPECT_EQ(0, std::memcmp(img.GetData() + img.GetRowBytes() + img.GetBytesPerPixel(), c.bytes.data(),
                                 c.bytes.size()));
        EXPECT_EQ(c.argb, img.GetPixel(1, 1));
        EXPECT_EQ(0u, img.GetPixel(2, 1));
        EXPECT_EQ(0u, img.GetPixel(-1, 0));
        if (img.GetSamplers().fetchARGB) {
            EXPECT_EQ(c.argb, img.GetSamplers().fetchARGB(img.GetSource(), 1, 1));
        }
    }
}

TEST(CvImage, IndexedPixels) {
    CvImage img;
    ASSERT_EQ(1, img.Allocate(2, 1, CVECOL_INDEX8));
    CvPalette* pal = img.GetPalette();
    pal->SetEntry(0, 0xFF000000);
    pal->SetEntry(1, 0xFFFF0000);
    pal->SetEntry(2, 0xFF00FF00);
    // 0xFFF01010 is nearest the red entry, so index 1 is stored.
    ASSERT_EQ(1, img.SetPixelARGB(0, 0, 0xFFF01010));
    EXPECT_EQ(1, img.GetIndex(0, 0));
    EXPECT_EQ(0xFFFF0000u, img.GetPixel(0, 0));
    const uint8_t beyond = 9;
    ASSERT_EQ(1, img.SetPixel(1, 0, CVECOL_INDEX8, &beyond));
    EXPECT_EQ(9, img.GetIndex(1, 0));
    // Index 9 lies past the three entries and reads as white.
    EXPECT_EQ(0xFFFFFFFFu, img.GetPixel(1, 0));

    CvImage wide;
    ASSERT_EQ(1, wide.Allocate(1, 1, CVECOL_INDEX16));
    const uint16_t idx = 700;
    ASSERT_EQ(1, wide.SetPixel(0, 0, CVECOL_INDEX16, &idx));
    EXPECT_EQ(700, wide.GetIndex(0, 0));
    wide.SetPixelARGB(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(700, wide.GetIndex(0, 0)) << "an ARGB write into INDEX16 writes nothing";

    CvImage rgb;
    ASSERT_EQ(1, rgb.Allocate(1, 1, CVECOL_RGB24));
    EXPECT_EQ(0, rgb.GetIndex(0, 0));
}

TEST(CvImage, SetPixelConverts) {
    CvImage img;
    ASSERT_EQ(1, img.Allocate(1, 1, CVECOL_RGB24));
    const uint32_t argb = 0x80FF4020;
    ASSERT_EQ(1, img.SetPixel(0, 0, CVECOL_ARGB32, &argb));
    // RGB24 keeps no alpha, so the 0x80 comes back as 0xFF.
    EXPECT_EQ(0xFFFF4020u, img.GetPixel(0, 0));
    const uint8_t bgr[3] = {0x01, 0x02, 0x03};
    ASSERT_EQ(1, img.SetPixel(0, 0, CVECOL_BGR24, bgr));
    // BGR bytes 01 02 03 are blue, green and red, so red is 03.
    EXPECT_EQ(0xFF030201u, img.GetPixel(0, 0));
    EXPECT_EQ(0, img.SetPixel(0, 0, CVECOL_BGR24, nullptr));

    CvImage zz;
    ASSERT_EQ(1, zz.Allocate(1, 1, CVECOL_BGRAZZ));
    ASSERT_EQ(1, zz.SetPixelARGB(0, 0, 0x80102030));
    EXPECT_EQ(0x80102030u, zz.GetPixel(0, 0));
    // BGRAZZ holds the ARGB word in its first four bytes and zeroes the two after them.
    EXPECT_EQ(0, zz.GetData()[4] | zz.GetData()[5]);
}

TEST(CvImage, FloatPixels) {
    CvImage f;
    ASSERT_EQ(1, f.Allocate(1, 1, CVECOL_FLOAT32));
    ASSERT_EQ(1, f.SetPixelFloat(0, 0, 0.25));
    float stored;
    std::memcpy(&stored, f.GetData(), 4);
    EXPECT_EQ(0.25f, stored);
    // x 1 is outside a 1-wide image, so nothing is written.
    EXPECT_EQ(0, f.SetPixelFloat(1, 0, 0.25));

    CvImage grey;
    ASSERT_EQ(1, grey.Allocate(1, 1, CVECOL_INT8));
    ASSERT_EQ(1, grey.SetPixelFloat(0, 0, 1.0));
    EXPECT_EQ(255, grey.GetData()[0]);
}
