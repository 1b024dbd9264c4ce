/*
 * Checks CvPnmRead against hand-made netpbm files and against files that installed netpbm and
 * ImageMagick tools write. Each read goes through a file in a ScratchDir opened as a stream, and
 * the result is compared as a list of ARGB32 pixels from PixelsOf. The plain forms P1 to P3 and
 * the binary bitmap P4 must decode to ARGB32. Binary greymaps and pixmaps, broken headers, and
 * headers that claim more pixels than the bytes can hold must return 0 and leave a non-empty
 * CvImageReadError.
 */
#include <gtest/gtest.h>

#include "image_test_util.h"

namespace {

// Opaque white and opaque black in ARGB32; a bitmap bit of 0 reads as W and a bit of 1 as K.
constexpr uint32_t W = 0xFFFFFFFF, K = 0xFF000000;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes the bytes to in.pnm, replacing the previous call's file, and reads from the given byte
// offset; the tests take 1 as success and 0 as refusal.
int ReadPnm(const ScratchDir& dir, const Bytes& bytes, CvImage* image, int64_t offset = 0) {
    auto io = StreamOver(dir, "in.pnm", bytes);
    return CvPnmRead(*io, offset, image);
}

}  // namespace

TEST(PnmRead, TextAndBinaryForms) {
    ScratchDir dir;
    // Worked scaling: with maximum 65535, 32768 x 255 / 65535 = 127.5 becomes 0x7F, so samples are
    // cut down, not rounded; with maximum 10 the sample 20 is clamped to 10 (0xFF) and 5 gives
    // 0x7F. "1.5" reads as the two samples 1 and 5. A pixel the data never reach stays 0, not
    // opaque black. In the P4 case, 0xB3 = 10110011 gives K W K K W W K K, and the top two bits of
    // 0xFF finish the 10-pixel row.
    const struct {
        const char* what;
        Bytes file;
        int width, height;
        std::vector<uint32_t> pixels;
    } kCases[] = {
        {"bitmap", Text("P1\n3 1\n0 1 0\n"), 3, 1, {W, K, W}},
        {"bitmap with other tokens between pixels", Text("P1 3 1 0 x 1 zz 0"), 3, 1, {W, K, W}},
        {"bitmap digits without separators are one pixel each", Text("P1\n3 1\n010\n"), 3, 1, {W, K, W}},
        {"bitmap rows run together", Text("P1 3 2 0110\n01"), 3, 2, {W, K, K, W, W, K}},
        {"bitmap comment inside a row", Text("P1 3 1 0#1\n10"), 3, 1, {W, K, W}},
        {"greymap of maximum 255", Text("P2\n2 1\n255\n128 255\n"), 2, 1, {0xFF808080, W}},
        {"pixmap of maximum 65535", Text("P3 1 1 65535 65535 0 32768"), 1, 1, {0xFFFF007F}},
        {"comment between width and height", Text("P2\n2 # width\n# a whole line\n1 9\n0 9\n"), 2, 1, {K, W}},
        {"comment glued to a token", Text("P1 2# the width\n1 1 0"), 2, 1, {K, W}},
        {"decimal point splits a number", Text("P2 2 1 255 1.5"), 2, 1, {0xFF010101, 0xFF050505}},
        {"rows follow each other", Text("P1 2 2 1 0 0 1"), 2, 2, {K, W, W, K}},
        {"file ending early keeps what was read", Text("P1 2 2 1 0 0"), 2, 2, {K, W, W, 0}},
        {"values above the maximum are clamped", Text("P3 1 1 10 20 5 0"), 1, 1, {0xFFFF7F00}},
        {"binary bitmap of width 10 takes 2 bytes per row", Bytes{'P', '4', ' ', '1', '0', ' ', '2', '\n', 0xB3, 0xFF, 0x55, 0x40},
         10, 2, {K, W, K, K, W, W, K, K, K, K, W, K, W, K, W, K, W, K, W, K}},
    };
    for (const auto& c : kCases) {
        // All cases share one loop, so the trace names the failing case.
        SCOPED_TRACE(c.what);
        CvImage image;
        // ASSERT, not EXPECT: a refused file leaves no image to compare, so the test stops at that
        // case.
        ASSERT_EQ(1, ReadPnm(dir, c.file, &image));
        EXPECT_EQ(CVECOL_ARGB32, image.GetColorSpace());
        EXPECT_EQ(c.width, image.GetWidth());
        EXPECT_EQ(c.height, image.GetHeight());
        EXPECT_EQ(c.pixels, PixelsOf(image));
    }
}

TEST(PnmRead, StartsAtTheGivenOffset) {
    ScratchDir dir;
    CvImage image;
    // "junk " is five bytes, so offset 5 puts the reader on the magic; offset 8 is the whole
    // length of "P1 1 1 1" and leaves nothing to read, which must be refused.
    ASSERT_EQ(1, ReadPnm(dir, Text("junk P1 1 1 1"), &image, 5));
    EXPECT_EQ(std::vector<uint32_t>{K}, PixelsOf(image));
    EXPECT_EQ(0, ReadPnm(dir, Text("P1 1 1 1"), &image, 8));
}

TEST(PnmRead, RefusesBadHeadersAndBoundsHostileTokens) {
    ScratchDir dir;
    // A token of 1,048,576 digits, used below as a width, inside a comment and as a sample.
    const std::string longToken(1 << 20, '7');
    const struct {
        const char* what;
        Bytes file;
    } kCases[] = {
        {"empty", {}},
        {"binary greymap", Text("P5 1 1 255 x")},
        {"binary pixmap", Text("P6 1 1 255 xyz")},
        {"not a netpbm file", Text("Q1 1 1 1")},
        {"magic with more characters", Text("PX1 1 1 1")},
        {"zero width", Text("P1 0 1 1")},
        {"zero height", Text("P1 1 0 1")},
        {"missing height", Text("P1 1")},
        {"zero maximum", Text("P2 1 1 0 1")},
        {"maximum not a number", Text("P3 1 1 nan 1 1 1")},
        {"width beyond any image", Text("P1 99999999999 1 1")},
        {"endless width token", Text("P1 " + longToken + " 1 1")},
        {"endless comment", Text("P1 # " + longToken)},
        // Headers claiming images the bytes after them cannot hold: refused before a pixel is made.
        {"15 bytes claiming a 16384 x 16383 binary bitmap", Text("P4 16384 16383")},
        {"binary bitmap one byte short", Bytes{'P', '4', ' ', '1', '0', ' ', '2', '\n', 0xB3, 0xFF, 0x55}},
        {"text pixmap claiming more samples than bytes", Text("P3 30000 30000 255 1 2 3")},
        {"text bitmap claiming more pixels than bytes", Text("P1 30000 30000 0 1")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        // The error text is shared between reads, so it is cleared first; a message seen
        // afterwards must come from this read.
        CvClearImageReadError();
        EXPECT_EQ(0, ReadPnm(dir, c.file, &image));
        EXPECT_NE("", CvImageReadError()) << "every refusal says why";
    }
    // An endless sample token is read to its end and counts once.
    CvImage image;
    // The 1,048,576-digit sample is clamped to the maximum 255 and gives the single pixel W; the 0
    // after it gives K.
    ASSERT_EQ(1, ReadPnm(dir, Text("P2 2 1 255 " + longToken + " 0"), &image));
    EXPECT_EQ((std::vector<uint32_t>{W, K}), PixelsOf(image));
}

TEST(PnmTools, WeReadWhatNetpbmAndImageMagickWrite) {
    REQUIRE_TOOL(pnmtopnm, FindTool("pnmtopnm"), "netpbm");
    REQUIRE_TOOL(pnmtoplainpnm, FindTool("pnmtoplainpnm"), "netpbm");
    REQUIRE_TOOL(convert, ImageMagickTool("convert"), "ImageMagick");
    ScratchDir dir;
    const std::string reference = dir.File("reference.ppm"), out = dir.File("theirs.pnm");
    CvImage image;
    // A width of 75 is more than fits on one line of a plain bitmap, so the tool output below must
    // break rows across lines.
    FillTestImage(image, 75, 6, CVECOL_RGB24);
    WriteReferencePNM(reference, image, false);
    // A bitmap pattern, written by hand in the plain form.
    std::string plainBitmap = "P1\n75 6\n";
    std::vector<uint32_t> bitmap;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 75; ++x) {
            // Bit 0 of TestHash chooses each pixel; the expected list is filled in the same order
            // as the digits, so it lines up with PixelsOf row by row.
            const bool black = (TestHash(x, y, 5) & 1) != 0;
            plainBitmap += black ? "1 " : "0 ";
            bitmap.push_back(black ? K : W);
        }
    const std::string bitmapFile = dir.File("bitmap.pbm");
    WriteFileText(bitmapFile, plainBitmap);

    const struct {
        const char* what;
        std::string script;  // $0 tool, $1 input, $2 output
        std::string tool;
        std::string input;
        std::vector<uint32_t> expected;  // empty: ImageMagick's own grey, read back from its binary form
    } kCases[] = {
        {"netpbm plain pixmap (P3)", "\"$0\" -plain \"$1\" > \"$2\"", pnmtopnm, reference, PixelsOf(image)},
        // Rows of digits without blanks, broken after 70 digits.
        {"netpbm plain bitmap (P1)", "\"$0\" \"$1\" > \"$2\"", pnmtoplainpnm, bitmapFile, bitmap},
        {"netpbm raw bitmap (P4)", "\"$0\" \"$1\" > \"$2\"", pnmtopnm, bitmapFile, bitmap},
        {"ImageMagick plain bitmap (P1)", "\"$0\" \"$1\" -compress none \"pbm:$2\"", convert, bitmapFile, bitmap},
        {"ImageMagick plain greymap (P2)", "\"$0\" \"$1\" -colorspace Gray -compress none \"pgm:$2\"", convert, reference, {}},
        {"ImageMagick plain pixmap (P3)", "\"$0\" \"$1\" -compress none \"ppm:$2\"", convert, reference, PixelsOf(image)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The script's $0, $1 and $2 are bound to tool, input and output in that order; every case
        // overwrites the same output file.
        const ToolResult r = RunShell(c.script, {c.tool, c.input, out});
        ASSERT_EQ(0, r.exitCode) << r.output;
        CvImage back;
        auto io = OpenRead(out);
        ASSERT_EQ(1, CvPnmRead(*io, 0, &back));
        ASSERT_EQ(75, back.GetWidth());
        ASSERT_EQ(6, back.GetHeight());
        if (!c.expected.empty()) {
            EXPECT_EQ(c.expected, PixelsOf(back));
            continue;
        }
        // Grey: ImageMagick turns its own text back into a binary pixmap, which must match ours.
        const std::string binary = dir.File("binary.ppm");
        const ToolResult b = RunTool(convert, {out, "ppm:" + binary});
        ASSERT_EQ(0, b.exitCode) << b.output;
        const Bytes bytes = ReadFileBytes(binary);
        // A 75 x 6 binary pixmap at maximum 255 must be exactly this header plus 1350 sample bytes
        // (75 x 6 x 3); checking the size rules out any other header before samples are taken from
        // fixed offsets.
        const std::string header = "P6\n75 6\n255\n";
        ASSERT_EQ(header.size() + 75u * 6u * 3u, bytes.size());
        std::vector<uint32_t> expected;
        // Each red, green, blue triple becomes an opaque ARGB32 pixel, with red in bits 16 to 23.
        for (size_t i = header.size(); i < bytes.size(); i += 3)
            expected.push_back(0xFF000000u | (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2]);
        EXPECT_EQ(expected, PixelsOf(back));
    }
}
