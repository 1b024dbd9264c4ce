/*
 * Tests the PIX image codec: CvPixWrite writes a ten-byte header (big-endian 16-bit width and
 * height, two zero words, then bits per pixel) followed by run packets of one count byte and blue,
 * green and red bytes, and CvPixRead decodes such a stream into an ARGB32 image. Writer tests
 * compare exact bytes, reader tests feed hand-built files through a scratch directory, and a round
 * trip plus a GraphicsMagick decode check that colours survive.
 */
#include "ImagePIX_records.h"

#include <gtest/gtest.h>

#include "image_test_util.h"

namespace {

// Builds a file from a header and raw packet bytes. The int16 casts let a test store a negative
// height, and depth defaults to the 24 bits the reader accepts.
Bytes PixFile(int width, int height, const Bytes& packets, int depth = 24) {
    PixHeader h;
    h.width = static_cast<int16_t>(width);
    h.height = static_cast<int16_t>(height);
    h.bitsPerPixel = static_cast<int16_t>(depth);
    Bytes b(kPixHeaderBytes);
    PixPutHeader(h, b.data());
    b.reserve(b.size() + packets.size());
    b.insert(b.end(), packets.begin(), packets.end());
    return b;
}

// Reads through a stream over the bytes, stored as in.pix, and returns CvPixRead's result: 1 on
// success, 0 on refusal.
int ReadPix(const ScratchDir& dir, const Bytes& bytes, CvImage* image) {
    auto io = StreamOver(dir, "in.pix", bytes);
    return CvPixRead(*io, image);
}

}  // namespace

TEST(PixWrite, RunsStopAt255PixelsAtTheRowEndAndOnAColourChange) {
    ScratchDir dir;
    CvImage image;
    ASSERT_EQ(1, image.Allocate(300, 2, CVECOL_ARGB32));
    for (int x = 0; x < 300; ++x) {
        // 0xFF102030 is expected as blue 0x30, green 0x20, red 0x10 in the packets below, with
        // alpha not written.
        image.SetPixelARGB(x, 0, 0xFF102030);
        // Alpha plays no part in a run: only the colour changes at x = 299.
        image.SetPixelARGB(x, 1, x < 299 ? (x % 2 ? 0x00010203u : 0xFF010203u) : 0xFF010204u);
    }
    Bytes bytes;
    ASSERT_EQ(1, WriteToFile(dir.File("out.pix"), [&](CvIO& io) { return CvPixWrite(io, image, nullptr); }, &bytes));
    // Row 0 is 300 equal pixels, so one count byte caps the first run at 255 and 45 remain. Row 1
    // splits its 299 pixels of colour 010203 into 255 + 44, then a run of 1 for the last pixel.
    const Bytes expected = {
        0x01, 0x2C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18,  // 300 x 2, 24 bits
        255, 0x30, 0x20, 0x10, 45, 0x30, 0x20, 0x10,                  // row 0: 255 + 45
        255, 0x03, 0x02, 0x01, 44, 0x03, 0x02, 0x01, 1, 0x04, 0x02, 0x01,
    };
    EXPECT_EQ(expected, bytes);
}

TEST(PixWrite, RefusesWhatTheHeaderCannotHold) {
    ScratchDir dir;
    CvImage empty, wide;
    // 32768 is one more than a signed 16-bit width field can hold, and the empty image has no size
    // to write, so both writes must return 0.
    ASSERT_EQ(1, wide.Allocate(32768, 1, CVECOL_INT8));
    EXPECT_EQ(0, WriteToFile(dir.File("a.pix"), [&](CvIO& io) { return CvPixWrite(io, empty, nullptr); }));
    EXPECT_EQ(0, WriteToFile(dir.File("b.pix"), [&](CvIO& io) { return CvPixWrite(io, wide, nullptr); }));
}

TEST(PixRead, PacketsFillRowsAndDropWhatRunsPastTheRowEnd) {
    ScratchDir dir;
    // Row 0: 2 of red and 5 of green, of which 3 are dropped at the row end; row 1: 4 of blue.
    const Bytes file = PixFile(4, 2, {2, 0, 0, 0xFF, 5, 0, 0xFF, 0, 4, 0xFF, 0, 0});
    CvImage image;
    // Each packet is count, blue, green, red, so {2, 0, 0, 0xFF} gives two red pixels, read back
    // as 0xFFFF0000 with alpha set to opaque.
    ASSERT_EQ(1, ReadPix(dir, file, &image));
    EXPECT_EQ(CVECOL_ARGB32, image.GetColorSpace());
    const std::vector<uint32_t> expected = {0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00,
                                            0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    EXPECT_EQ(expected, PixelsOf(image));
}

TEST(PixRead, RefusesBadHeadersAndEndsOnTruncatedOrEmptyPackets) {
    ScratchDir dir;
    const struct {
        const char* what;
        Bytes file;
    } kCases[] = {
        {"empty", {}},
        {"truncated header", {0, 4, 0, 2}},
        {"zero width", PixFile(0, 2, {8, 1, 2, 3})},
        {"negative height", PixFile(2, -2, {8, 1, 2, 3})},
        {"depth 8", PixFile(2, 2, {8, 1, 2, 3}, 8)},
        {"no packets", PixFile(2, 2, {})},
        {"stream ends inside the image", PixFile(2, 2, {3, 1, 2, 3})},
        {"stream ends inside a packet", PixFile(2, 2, {3, 1, 2, 3, 1, 1})},
        {"packet of no pixels", PixFile(2, 2, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3})},
        // 26 bytes claiming 16000 x 16000 pixels (1 GB): each row needs 63 packets at the least.
        {"header claiming more than the packets can hold", PixFile(16000, 16000, {255, 1, 2, 3, 255, 1, 2, 3,
                                                                                  255, 1, 2, 3, 255, 1, 2, 3})},
        {"one packet short of the fewest", PixFile(256, 2, {255, 1, 2, 3, 1, 1, 2, 3, 255, 1, 2, 3})},
    };
    // In the last case a 256-wide row needs at least two packets (255 + 1), so two rows need four
    // and only three are given. The file is refused even though every packet is well formed.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        // Clearing first means a message left by an earlier case cannot satisfy the check below.
        CvClearImageReadError();
        EXPECT_EQ(0, ReadPix(dir, c.file, &image));
        EXPECT_NE("", CvImageReadError()) << "every refusal says why";
    }
}

TEST(PixRoundTrip, ColoursReadBackAsWritten) {
    ScratchDir dir;
    CvImage image;
    // A width of 263 is more than one count byte can cover, so any run that long has to be split.
    FillTestImage(image, 263, 9, CVECOL_RGB24);
    ASSERT_EQ(1, WriteToFile(dir.File("out.pix"), [&](CvIO& io) { return CvPixWrite(io, image, nullptr); }));
    CvImage back;
    auto io = OpenRead(dir.File("out.pix"));
    ASSERT_EQ(1, CvPixRead(*io, &back));
    EXPECT_EQ(PixelsOf(image), PixelsOf(back));
}

// ImageMagick 6.9.11's PIX reader loads no file at all (not even a 1 x 1 one), so GraphicsMagick
// decodes ours; ImageMagick then compares its decoding with the reference.
TEST(PixTools, GraphicsMagickReadsWhatWeWrite) {
    REQUIRE_TOOL(gm, FindTool("gm"), "GraphicsMagick");
    REQUIRE_TOOL(compare, ImageMagickTool("compare"), "ImageMagick");
    ScratchDir dir;
    CvImage image;
    FillTestImage(image, 300, 7, CVECOL_ARGB32);
    const std::string pix = dir.File("out.pix"), decoded = dir.File("decoded.ppm"), reference = dir.File("reference.ppm");
    ASSERT_EQ(1, WriteToFile(pix, [&](CvIO& io) { return CvPixWrite(io, image, nullptr); }));
    WriteReferencePNM(reference, image, false);
    // gm must report the header's width and height and name the format PIX; the pix: prefix
    // selects the decoder.
    const ToolResult info = RunTool(gm, {"identify", "-format", "%w %h %m", "pix:" + pix});
    EXPECT_EQ("300 7 PIX\n", info.output);
    // Decodes to 8-bit PPM so the result can be compared with the reference, where a difference of
    // zero means every colour matched.
    const ToolResult r = RunTool(gm, {"convert", "pix:" + pix, "-depth", "8", "ppm:" + decoded});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(0, ImageMagickDifference(compare, decoded, reference));
}
