/*
 * Checks CvRawRead, which reads a file with no header and takes the image's side and layout from
 * its size alone, and the round trip through CvRawWrite. A size of 3 x side² reads as an RGB24
 * square and side² as an INT8 square; the sizes below that give neither are refused, and the
 * refusal sets a reason.
 */
#include <gtest/gtest.h>

#include "image_test_util.h"

TEST(RawRead, SideAndLayoutFollowTheFileSize) {
    ScratchDir dir;
    // 49152 = 128 x 128 x 3. The 9-byte case would make a 3 x 3 grey square, yet it is refused as
    // 3 colour pixels, so the colour reading is chosen first whenever the size divides by 3.
    const struct {
        const char* what;
        size_t size;
        int result;
        int side;
        CvEColorSpace code;
    } kCases[] = {
        {"128 x 128 colour", 49152, 1, 128, CVECOL_RGB24},
        {"64 x 64 grey", 4096, 1, 64, CVECOL_INT8},
        {"1 x 1 colour", 3, 1, 1, CVECOL_RGB24},
        {"3 colour pixels are not a square", 9, 0, 0, CVECOL_RGB24},
        {"5 grey pixels are not a square", 5, 0, 0, CVECOL_INT8},
        {"empty", 0, 0, 0, CVECOL_INT8},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Bytes bytes(c.size);
        // Byte i holds i x 7 modulo 256, so a byte that is misplaced or shifted shows up in the
        // comparison below.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        auto io = StreamOver(dir, "in.raw", bytes);
        CvImage image;
        CvClearImageReadError();
        ASSERT_EQ(c.result, CvRawRead(*io, &image));
        // A refusal says why.
        EXPECT_EQ(c.result == 0, !CvImageReadError().empty()) << CvImageReadError();
        if (!c.result)
            continue;
        EXPECT_EQ(c.side, image.GetWidth());
        EXPECT_EQ(c.side, image.GetHeight());
        EXPECT_EQ(c.code, image.GetColorSpace());
        EXPECT_EQ(bytes, Bytes(image.GetData(), image.GetData() + bytes.size()));
    }
}

TEST(RawRoundTrip, OurFilesReadBackAsWritten) {
    // Written three bytes per pixel, so a square image comes back at its own size and colours.
    ScratchDir dir;
    CvImage image;
    FillTestImage(image, 16, 16, CVECOL_ARGB32);
    Bytes bytes;
    ASSERT_EQ(1, WriteToFile(dir.File("out.raw"), [&](CvIO& io) { return CvRawWrite(io, image); }, &bytes));
    EXPECT_EQ(16u * 16u * 3u, bytes.size());
    // Alpha is dropped: 16 x 16 pixels give 768 bytes, and the first three bytes are the red,
    // green and blue of pixel (0, 0).
    const uint32_t first = image.GetPixel(0, 0);
    EXPECT_EQ(Bytes({static_cast<uint8_t>(first >> 16), static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first)}),
              Bytes(bytes.begin(), bytes.begin() + 3));
    CvImage back;
    auto io = OpenRead(dir.File("out.raw"));
    ASSERT_EQ(1, CvRawRead(*io, &back));
    EXPECT_EQ(CVECOL_RGB24, back.GetColorSpace());
    EXPECT_EQ(ColoursOf(image), ColoursOf(back));
}
