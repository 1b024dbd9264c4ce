/*
 * Tests the Targa reader, writer and format probe on hand-built files. TgaHeaderBytes builds a
 * header through TgaPutHeader, setting only the type, size, depth, descriptor, identifier length
 * and map type; Concat appends pixel bytes. ReadTga and WriteTga go through in.tga and out.tga in
 * a ScratchDir. Writes are checked packet by packet and at the footer, reads by colour space, row
 * order and pixel values, and every refusal must leave a reason in CvImageReadError. Round trips
 * and the ImageMagick and netpbm cases tie the code to files that other programs read and write.
 */
#include "ImageTGA_records.h"

#include <gtest/gtest.h>

#include "ImageIOMisc.h"
#include "image_test_util.h"

namespace {

// Width and height are cut to the 16 bits the header holds; the buffer is kTgaHeaderBytes long.
Bytes TgaHeaderBytes(uint8_t type, int width, int height, int depth, uint8_t descriptor, uint8_t idLength = 0,
                     uint8_t mapType = 0) {
    TgaHeader h;
    h.idLength = idLength;
    h.colourMapType = mapType;
    h.imageType = type;
    h.width = static_cast<uint16_t>(width);
    h.height = static_cast<uint16_t>(height);
    h.pixelDepth = static_cast<uint8_t>(depth);
    h.descriptor = descriptor;
    Bytes b(kTgaHeaderBytes);
    TgaPutHeader(h, b.data());
    return b;
}

// a is taken by value, so the caller's first buffer is left as it was and the copy is returned
// with b appended.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Always reads from offset 0, since Targa data at any other offset are refused (see the end of
// RefusesWhatItCannotRead).
int ReadTga(const ScratchDir& dir, const Bytes& bytes, CvImage* image) {
    auto io = StreamOver(dir, "in.tga", bytes);
    return CvTgaRead(*io, 0, image, nullptr);
}

// *result receives the writer's 1 or 0; on a refusal the returned bytes are empty, as
// RefusesPixelSizesWithoutATargaForm checks.
Bytes WriteTga(const ScratchDir& dir, const CvImage& image, int* result) {
    Bytes bytes;
    *result = WriteToFile(dir.File("out.tga"), [&](CvIO& io) { return CvTgaWrite(io, image, nullptr); }, &bytes);
    return bytes;
}

// A grey-free 32-bit pixel whose bytes in the file are blue, green, red, alpha.
constexpr uint32_t A = 0x80112233, B = 0xFF445566, C = 0x01778899;

}  // namespace

TEST(TgaWrite, PacketsRunsAndLiterals) {
    ScratchDir dir;
    CvImage image;
    ASSERT_EQ(1, image.Allocate(6, 1, CVECOL_ARGB32));
    // A packet header with bit 7 set is a run whose low 7 bits hold the count minus one: three A
    // give 0x82, the lone B a literal 0x00, and two C the run 0x81. Each pixel follows as blue,
    // green, red, alpha.
    const uint32_t row[6] = {A, A, A, B, C, C};
    std::memcpy(image.GetData(), row, sizeof row);
    int ok = 0;
    const Bytes bytes = WriteTga(dir, image, &ok);
    ASSERT_EQ(1, ok);
    const Bytes expected = {0x82, 0x33, 0x22, 0x11, 0x80,  // run of 3 A
                            0x00, 0x66, 0x55, 0x44, 0xFF,  // literal of 1 B
                            0x81, 0x99, 0x88, 0x77, 0x01}; // run of 2 C
    ASSERT_EQ(kTgaHeaderBytes + expected.size() + kTgaFooterBytes, bytes.size());
    EXPECT_EQ(expected, Bytes(bytes.begin() + kTgaHeaderBytes, bytes.end() - kTgaFooterBytes));
    // Type 10 is run-length true colour; the descriptor 0x28 is 0x20 for rows stored top first
    // plus 8 for the alpha bits, which the RGB24 writes below leave out.
    EXPECT_EQ(TgaHeaderBytes(10, 6, 1, 32, 0x28), Bytes(bytes.begin(), bytes.begin() + kTgaHeaderBytes));
    const std::string footer(bytes.end() - kTgaFooterBytes, bytes.end());
    // Eight zero bytes, then the signature and a terminating NUL.
    EXPECT_EQ(std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0'), footer);
}

TEST(TgaWrite, PacketsStopAtTheRowEndAndAt128Pixels) {
    ScratchDir dir;
    // Worked: a run of 130 A becomes 0xFF (128 pixels), then 0x81 (2 pixels), on each row. A B C C
    // gives the literal 0x01 of two pixels, which stops where the equal pair starts, then the run
    // 0x81. No packet spans both rows, so each row repeats its headers.
    const struct {
        const char* what;
        std::vector<uint32_t> row;  // one row; the image has two equal rows
        std::vector<uint8_t> headers;
    } kCases[] = {
        {"two equal rows make one run each", std::vector<uint32_t>(3, A), {0x82, 0x82}},
        {"run of 130 splits at 128", std::vector<uint32_t>(130, A), {0xFF, 0x81, 0xFF, 0x81}},
        {"literal stops before two equal pixels", {A, B, C, C}, {0x01, 0x81, 0x01, 0x81}},
        {"single pixel", {A}, {0x00, 0x00}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        const int width = static_cast<int>(c.row.size());
        ASSERT_EQ(1, image.Allocate(width, 2, CVECOL_RGB24));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x)
                image.SetPixelARGB(x, y, c.row[x]);
        int ok = 0;
        const Bytes bytes = WriteTga(dir, image, &ok);
        ASSERT_EQ(1, ok);
        // Byte 16 holds the depth and byte 17 the descriptor: for RGB24, 24 bits with rows top
        // first and no alpha bits.
        EXPECT_EQ(24, bytes[16]);
        EXPECT_EQ(0x20, bytes[17]);
        // Walk the packets and collect their headers.
        std::vector<uint8_t> headers;
        size_t at = kTgaHeaderBytes;
        // A run packet carries one 3-byte pixel and a literal carries (h & 0x7F) + 1 of them, so
        // the header 0x01 covers 1 + 3 x 2 = 7 bytes. The walk must land exactly on the footer, as
        // the next check requires, or some packet length was wrong.
        while (at < bytes.size() - kTgaFooterBytes) {
            const uint8_t h = bytes[at];
            headers.push_back(h);
            at += 1 + 3 * ((h & 0x80) ? 1 : (h & 0x7F) + 1);
        }
        EXPECT_EQ(bytes.size() - kTgaFooterBytes, at);
        EXPECT_EQ(c.headers, headers);
    }
}

TEST(TgaWrite, RefusesPixelSizesWithoutATargaForm) {
    ScratchDir dir;
    // INT8 is refused even though the reader takes grey files. RGB24 at width 65536 is refused
    // because that width does not fit the header's 16-bit field.
    const struct {
        CvEColorSpace code;
        int width, height;
    } kCases[] = {
        {CVECOL_INT8, 2, 2}, {CVECOL_INDEX8, 2, 2}, {CVECOL_INT16, 2, 2},
        {CVECOL_ARGB64, 2, 2},  // 8 bytes: the pixels are 32-bit words, there is nothing to widen them with
        {CVECOL_4FLOAT32, 2, 2}, {CVECOL_RGB24, 65536, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(CvColorSpaceName(c.code));
        CvImage image;
        ASSERT_EQ(1, image.Allocate(c.width, c.height, c.code));
        // GetRowBytes x height covers the whole buffer, so the writer sees only zeroed pixels.
        std::memset(image.GetData(), 0, static_cast<size_t>(image.GetRowBytes()) * c.height);
        int ok = 1;
        const Bytes bytes = WriteTga(dir, image, &ok);
        EXPECT_EQ(0, ok);
        // A refusal writes nothing, not even a header.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(TgaRead, LayoutsByTypeAndDepth) {
    ScratchDir dir;
    // Uncompressed 24-bit data keep the file's byte order as BGR24, so bytes 1, 2, 3 read as
    // 0xFF030201. Run-length 24-bit data decode to RGB24 with the same pixel values, 32-bit data
    // to ARGB32 with the fourth byte as alpha, and grey to INT8, whose GetPixel has no alpha byte.
    // Packets run on across rows: 0x82 at width 2 fills row 0 and the first pixel of row 1. Pixels
    // past the end of run-length data stay opaque black.
    const struct {
        const char* what;
        Bytes file;
        CvEColorSpace code;
        // With descriptor 0 the first stored row is the bottom one, so it becomes row 1. In the
        // right-to-left grey case the stored 1 2 3 is the bottom row, reversed to 3 2 1, and 4 5 6
        // reads as 6 5 4 in row 0.
        std::vector<uint32_t> pixels;  // GetPixel, row 0 first
    } kCases[] = {
        {"uncompressed 24-bit, bottom-up", Concat(TgaHeaderBytes(2, 1, 2, 24, 0), {1, 2, 3, 4, 5, 6}), CVECOL_BGR24,
         {0xFF060504, 0xFF030201}},
        {"uncompressed 24-bit, top-down", Concat(TgaHeaderBytes(2, 1, 2, 24, 0x20), {1, 2, 3, 4, 5, 6}),
         CVECOL_BGR24, {0xFF030201, 0xFF060504}},
        {"identifier skipped", Concat(TgaHeaderBytes(2, 1, 1, 24, 0x20, 3), {9, 9, 9, 1, 2, 3}), CVECOL_BGR24,
         {0xFF030201}},
        {"uncompressed 32-bit", Concat(TgaHeaderBytes(2, 2, 1, 32, 0x28), {1, 2, 3, 4, 5, 6, 7, 8}), CVECOL_ARGB32,
         {0x04030201, 0x08070605}},
        {"grey", Concat(TgaHeaderBytes(3, 2, 1, 8, 0x20), {0x10, 0x20}), CVECOL_INT8, {0x101010, 0x202020}},
        {"run-length 24-bit", Concat(TgaHeaderBytes(10, 3, 1, 24, 0x20), {0x81, 1, 2, 3, 0x00, 4, 5, 6}),
         CVECOL_RGB24, {0xFF030201, 0xFF030201, 0xFF060504}},
        {"run-length 32-bit", Concat(TgaHeaderBytes(10, 2, 1, 32, 0x20), {0x01, 1, 2, 3, 4, 5, 6, 7, 8}),
         CVECOL_ARGB32, {0x04030201, 0x08070605}},
        {"run crossing the row end", Concat(TgaHeaderBytes(10, 2, 2, 24, 0x20), {0x82, 1, 2, 3, 0x00, 4, 5, 6}),
         CVECOL_RGB24, {0xFF030201, 0xFF030201, 0xFF030201, 0xFF060504}},
        {"literal crossing the row end", Concat(TgaHeaderBytes(10, 2, 2, 24, 0x20), {0x03, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}),
         CVECOL_RGB24, {0xFF010101, 0xFF020202, 0xFF030303, 0xFF040404}},
        {"run-length data ending early", Concat(TgaHeaderBytes(10, 2, 2, 24, 0x20), {0x80, 1, 2, 3}), CVECOL_RGB24,
         {0xFF030201, 0xFF000000, 0xFF000000, 0xFF000000}},
        // Bit 4 of the descriptor: each stored row runs from the right edge to the left.
        {"right to left, top-down", Concat(TgaHeaderBytes(2, 3, 2, 24, 0x30), {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}),
         CVECOL_BGR24, {0xFF030303, 0xFF020202, 0xFF010101, 0xFF060606, 0xFF050505, 0xFF040404}},
        {"right to left, bottom-up", Concat(TgaHeaderBytes(3, 3, 2, 8, 0x10), {1, 2, 3, 4, 5, 6}), CVECOL_INT8,
         {0x060606, 0x050505, 0x040404, 0x030303, 0x020202, 0x010101}},
        {"right to left, run-length 32-bit", Concat(TgaHeaderBytes(10, 3, 1, 32, 0x38), {0x81, 1, 2, 3, 4, 0x00, 5, 6, 7, 8}),
         CVECOL_ARGB32, {0x08070605, 0x04030201, 0x04030201}},
        {"right to left, run-length 24-bit, bottom-up", Concat(TgaHeaderBytes(10, 2, 2, 24, 0x10), {0x01, 1, 2, 3, 4, 5, 6, 0x81, 7, 8, 9}),
         CVECOL_RGB24, {0xFF090807, 0xFF090807, 0xFF060504, 0xFF030201}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        ASSERT_EQ(1, ReadTga(dir, c.file, &image));
        EXPECT_EQ(c.code, image.GetColorSpace());
        EXPECT_EQ(c.pixels, PixelsOf(image));
    }
}

TEST(TgaRead, RefusesWhatItCannotRead) {
    ScratchDir dir;
    // Enough pixel bytes for the 2 x 2 headers that use them, so those refusals come from the
    // header alone.
    const Bytes pixels(64, 0);
    const struct {
        const char* what;
        // Worked: a 1 x 3 uncompressed 24-bit image needs 9 bytes and has 3. For the run-length
        // case, 200 pixels need at least two packets of 1 + 3 bytes each, so 8 bytes, and the data
        // hold 7.
        Bytes file;
    } kCases[] = {
        {"empty", {}},
        {"truncated header", Bytes(10, 0)},
        {"colour-mapped", Concat(TgaHeaderBytes(1, 2, 2, 8, 0, 0, 1), pixels)},
        {"colour map on true colour", Concat(TgaHeaderBytes(2, 2, 2, 24, 0, 0, 1), pixels)},
        {"16-bit true colour", Concat(TgaHeaderBytes(2, 2, 2, 16, 0), pixels)},
        {"run-length grey", Concat(TgaHeaderBytes(11, 2, 2, 8, 0), pixels)},
        {"zero width", Concat(TgaHeaderBytes(2, 0, 2, 24, 0), pixels)},
        {"zero height", Concat(TgaHeaderBytes(10, 2, 0, 24, 0), pixels)},
        // The file must be able to hold the pixels its header claims before the image is made:
        // uncompressed ones exactly, run-length ones in at least a packet per 128 pixels.
        {"uncompressed data ending early", Concat(TgaHeaderBytes(2, 1, 3, 24, 0), {1, 2, 3})},
        {"run-length data shorter than a packet per 128 pixels", Concat(TgaHeaderBytes(10, 200, 1, 24, 0x20), {0xFF, 1, 2, 3, 0x80, 1, 2})},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        // The error text is shared, so it is cleared and the check below sees only this read's
        // reason.
        CvClearImageReadError();
        EXPECT_EQ(0, ReadTga(dir, c.file, &image));
        EXPECT_NE("", CvImageReadError()) << "every refusal says why";
    }
    // Targa files are read only from the start of a stream.
    CvImage image;
    auto io = StreamOver(dir, "in.tga", Concat(TgaHeaderBytes(2, 1, 1, 24, 0), {1, 2, 3}));
    CvClearImageReadError();
    // Offset 4 into an otherwise valid file is refused.
    EXPECT_EQ(0, CvTgaRead(*io, 4, &image, nullptr));
    EXPECT_NE("", CvImageReadError()) << "every refusal says why";
}

TEST(TgaProbe, FooterOrTargaNameWithAValidHeader) {
    ScratchDir dir;
    const Bytes pixels(16, 7);
    CvImage image;
    FillTestImage(image, 2, 2, CVECOL_RGB24);
    int ok = 0;
    const Bytes ours = WriteTga(dir, image, &ok);  // with the version-2 footer
    ASSERT_EQ(1, ok);
    // A colour-mapped header: map type 1, 16 entries of 24 bits from index 0.
    Bytes mapped = TgaHeaderBytes(1, 2, 2, 8, 0, 0, 1);
    // Bytes 5 and 6 hold the map length, 16 in little-endian order, and byte 7 the entry size of
    // 24 bits; the probe accepts this header as colour-mapped.
    CvPutLE16(&mapped[5], 16);
    mapped[7] = 24;
    // A file with the footer is accepted under any name. Without the footer the name must end in
    // .tga in any letter case and the header must hold together: a known type, a depth the type
    // takes, non-zero sizes, and map fields only with map type 1. The probe accepts colour-mapped
    // and 15-bit files that the reader refuses.
    const struct {
        const char* what;
        const char* name;
        Bytes file;
        int expected;
    } kCases[] = {
        {"footer, any name", "ours.bin", ours, 1},
        {"version 1, true colour", "v1.tga", Concat(TgaHeaderBytes(2, 2, 2, 24, 0), pixels), 1},
        {"version 1, name in capitals", "V1.TGA", Concat(TgaHeaderBytes(10, 2, 2, 32, 8), pixels), 1},
        {"version 1, grey", "v1.Tga", Concat(TgaHeaderBytes(3, 2, 2, 8, 0), pixels), 1},
        {"version 1, colour-mapped", "v1.tga", Concat(mapped, pixels), 1},
        {"version 1, 15-bit run-length", "v1.tga", Concat(TgaHeaderBytes(10, 2, 2, 15, 0), pixels), 1},
        {"version 1 under another name", "v1.bin", Concat(TgaHeaderBytes(2, 2, 2, 24, 0), pixels), 0},
        {"no image type", "bad.tga", Concat(TgaHeaderBytes(0, 2, 2, 24, 0), pixels), 0},
        {"unknown image type", "bad.tga", Concat(TgaHeaderBytes(4, 2, 2, 24, 0), pixels), 0},
        {"depth the type does not take", "bad.tga", Concat(TgaHeaderBytes(3, 2, 2, 24, 0), pixels), 0},
        {"odd depth", "bad.tga", Concat(TgaHeaderBytes(2, 2, 2, 12, 0), pixels), 0},
        {"zero width", "bad.tga", Concat(TgaHeaderBytes(2, 0, 2, 24, 0), pixels), 0},
        {"zero height", "bad.tga", Concat(TgaHeaderBytes(2, 2, 0, 24, 0), pixels), 0},
        {"colour-mapped type without a map", "bad.tga", Concat(TgaHeaderBytes(1, 2, 2, 8, 0), pixels), 0},
        {"map length without a map", "bad.tga", [&] { Bytes b = Concat(TgaHeaderBytes(2, 2, 2, 24, 0), pixels); b[5] = 4; return b; }(), 0},
        {"map of an unknown entry size", "bad.tga", [&] { Bytes b = Concat(mapped, pixels); b[7] = 20; return b; }(), 0},
        {"map type 2", "bad.tga", Concat(TgaHeaderBytes(2, 2, 2, 24, 0, 0, 2), pixels), 0},
        {"shorter than a header", "short.tga", Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto io = StreamOver(dir, c.name, c.file);
        CvImageFormatTGA format;
        // The cases that differ only in name show that the probe depends on the name given to
        // StreamOver.
        format.Attach(io.get(), 0);
        EXPECT_EQ(c.expected, format.Probe());
    }
}

TEST(TgaRoundTrip, ColourAndAlphaReadBackAsWritten) {
    ScratchDir dir;
    // A width of 301 needs at least three 128-pixel packets per row, so packet splits inside a row
    // are read back too; each code reads back as itself.
    for (CvEColorSpace code : {CVECOL_RGB24, CVECOL_ARGB32}) {
        SCOPED_TRACE(CvColorSpaceName(code));
        CvImage image;
        FillTestImage(image, 301, 5, code);
        int ok = 0;
        (void)WriteTga(dir, image, &ok);
        ASSERT_EQ(1, ok);
        CvImage back;
        auto io = OpenRead(dir.File("out.tga"));
        ASSERT_EQ(1, CvTgaRead(*io, 0, &back, nullptr));
        EXPECT_EQ(code, back.GetColorSpace());
        EXPECT_EQ(PixelsOf(image), PixelsOf(back));
    }
}

TEST(TgaTools, ImageMagickReadsWhatWeWrite) {
    REQUIRE_TOOL(identify, ImageMagickTool("identify"), "ImageMagick");
    const std::string compare = ImageMagickTool("compare");
    ScratchDir dir;
    for (CvEColorSpace code : {CVECOL_RGB24, CVECOL_ARGB32}) {
        SCOPED_TRACE(CvColorSpaceName(code));
        const bool alpha = code == CVECOL_ARGB32;
        CvImage image;
        FillTestImage(image, 140, 9, code);
        int ok = 0;
        (void)WriteTga(dir, image, &ok);
        ASSERT_EQ(1, ok);
        const std::string tga = dir.File("out.tga"), reference = dir.File(alpha ? "reference.pam" : "reference.ppm");
        WriteReferencePNM(reference, image, alpha);
        // The escapes ask ImageMagick for width, height, depth, alpha and compression; only ARGB32
        // should report alpha.
        const ToolResult info = RunTool(identify, {"-format", "%w %h %z %A %C", tga});
        EXPECT_EQ(std::string("140 9 8 ") + (alpha ? "True" : "False") + " RLE", info.output);
        // ImageMagick's comparison of our file against the PNM or PAM reference must report no
        // difference.
        EXPECT_EQ(0, ImageMagickDifference(compare, tga, reference));
    }
}

// netpbm and ImageMagick 6 write version-1 files, without the footer: the format takes them by
// their name and header.
TEST(TgaTools, WeReadWhatOutsideProgramsWrite) {
    REQUIRE_TOOL(convert, ImageMagickTool("convert"), "ImageMagick");
    REQUIRE_TOOL(ppmtotga, FindTool("ppmtotga"), "netpbm");
    ScratchDir dir;
    const std::string reference = dir.File("reference.ppm"), withAlpha = dir.File("reference.pam"),
                      tga = dir.File("theirs.tga");
    CvImage image;
    FillTestImage(image, 77, 13, CVECOL_ARGB32);
    WriteReferencePNM(reference, image, false);
    WriteReferencePNM(withAlpha, image, true);
    const struct {
        const char* what;
        std::string tool;
        const char* script;  // through the shell: $0 tool, $1 opaque reference, $2 with alpha, $3 output
        CvEColorSpace code;
    } kCases[] = {
        {"netpbm uncompressed 24-bit", ppmtotga, "\"$0\" -rgb -norle \"$1\" > \"$3\"", CVECOL_BGR24},
        {"netpbm run-length 24-bit", ppmtotga, "\"$0\" -rgb \"$1\" > \"$3\"", CVECOL_RGB24},
        // ImageMagick stores bottom-up files top row first (netpbm reads them upside down); a
        // top-left origin makes it write what the format says.
        {"ImageMagick uncompressed 24-bit", convert, "\"$0\" \"$1\" -orient TopLeft -compress none \"tga:$3\"", CVECOL_BGR24},
        {"ImageMagick run-length 24-bit", convert, "\"$0\" \"$1\" -orient TopLeft -compress RLE \"tga:$3\"", CVECOL_RGB24},
        {"ImageMagick uncompressed 32-bit", convert, "\"$0\" \"$2\" -orient TopLeft -compress none \"tga:$3\"", CVECOL_ARGB32},
        {"ImageMagick run-length 32-bit", convert, "\"$0\" \"$2\" -orient TopLeft -compress RLE \"tga:$3\"", CVECOL_ARGB32},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // All four paths are passed each time; each script uses only the ones it names.
        const ToolResult r = RunShell(c.script, {c.tool, reference, withAlpha, tga});
        ASSERT_EQ(0, r.exitCode) << r.output;
        const Bytes bytes = ReadFileBytes(tga);
        ASSERT_GE(bytes.size(), 18u);
        // The outside programs write no footer, so the probe must accept these files by their name
        // and header.
        EXPECT_EQ(std::string::npos, std::string(bytes.begin(), bytes.end()).find("TRUEVISION-XFILE"));
        auto io = OpenRead(tga);
        CvImageFormatTGA format;
        format.Attach(io.get(), 0);
        ASSERT_EQ(1, format.Probe());
        // The stream is rewound after Probe, so Read starts from the header.
        ASSERT_EQ(1, io->Seek(0, CVIO_SEEK_ABSOLUTE));
        CvImage back;
        ASSERT_EQ(1, format.Read(&back, nullptr));
        // Uncompressed files read as BGR24 and run-length ones as RGB24, as in
        // LayoutsByTypeAndDepth. Only the 32-bit files carry alpha, so the 24-bit ones are
        // compared by colour alone.
        EXPECT_EQ(c.code, back.GetColorSpace());
        if (c.code == CVECOL_ARGB32) {
            EXPECT_EQ(PixelsOf(image), PixelsOf(back));
        } else {
            EXPECT_EQ(ColoursOf(image), ColoursOf(back));
        }
    }
}
