/*
 * Tests the bitmap reader and writer, CvBmpRead and CvBmpWrite, on files built byte by byte from a
 * BmpSpec and on files that outside tools write and read. BmpBytes turns a spec into a file: the
 * header record, the palette words after the info header, and the pixel bytes at the data offset;
 * ReadBmp feeds such bytes to the reader. Reader tests check colour spaces, row order and padding,
 * packed and run-length indices and the refusals; writer tests check the header and row layout;
 * round trips check that images come back unchanged. The tool tests run ImageMagick and netpbm in
 * both directions.
 */
#include "ImageBMP_records.h"

#include <gtest/gtest.h>

#include <climits>

#include "CvPalette.h"
#include "image_test_util.h"

namespace {

// A bitmap file: header fields as given, then the palette right after the info header, then the
// pixel bytes at the data offset.
struct BmpSpec {
    int32_t width = 2;
    int32_t height = 2;
    uint16_t bits = 24;
    // Compression code as written in the header: 0 is uncompressed, and the tests also use
    // kBmpRle8, kBmpRle4 and 3.
    uint32_t compression = 0;
    // Bytes of the info header after the 14-byte file header; it sets where the palette starts.
    uint32_t infoSize = 40;
    std::vector<uint32_t> palette;  // B G R x words
    Bytes pixels;
    int64_t dataOffset = -1;        // -1: right after the palette

    // Each setter returns the spec so a test can chain them, as in BmpSpec().Size(3, 2).Bits(8).
    BmpSpec& Size(int32_t w, int32_t h) { width = w; height = h; return *this; }
    BmpSpec& Bits(uint16_t b) { bits = b; return *this; }
    BmpSpec& Compression(uint32_t c) { compression = c; return *this; }
    BmpSpec& InfoSize(uint32_t n) { infoSize = n; return *this; }
    BmpSpec& Palette(std::vector<uint32_t> p) { palette = std::move(p); return *this; }
    BmpSpec& Pixels(Bytes p) { pixels = std::move(p); return *this; }
};

// Lays a file out as the reader sees it: the header at the start, palette words from 14 +
// infoSize, pixel bytes from the data offset. With the defaults, a 40-byte info header and no
// palette, the pixels start at 14 + 40 = 54; a 256-entry palette moves them to 54 + 1024 = 1078.
// The header's file size is the data offset plus the pixel bytes.
Bytes BmpBytes(const BmpSpec& s) {
    const uint32_t paletteStart = 14 + s.infoSize;
    const uint32_t dataOffset =
        s.dataOffset >= 0 ? static_cast<uint32_t>(s.dataOffset) : paletteStart + 4 * static_cast<uint32_t>(s.palette.size());
    // Zero-filled up to whichever ends last of the header record, the palette and the data offset,
    // so any gap before the pixels is zeros.
    Bytes b(std::max<size_t>({size_t{kBmpHeaderBytes}, dataOffset, paletteStart + 4 * s.palette.size()}), 0);
    BmpHeader h;
    h.dataOffset = dataOffset;
    h.infoSize = s.infoSize;
    h.width = s.width;
    h.height = s.height;
    h.bitsPerPixel = s.bits;
    h.compression = s.compression;
    h.fileSize = static_cast<uint32_t>(dataOffset + s.pixels.size());
    Bytes header(kBmpHeaderBytes);
    BmpPutHeader(h, header.data());
    // BmpPutHeader fills kBmpHeaderBytes bytes whatever infoSize says, so the bytes of a 108- or
    // 124-byte info header past that stay zero.
    std::copy(header.begin(), header.end(), b.begin());
    for (size_t i = 0; i < s.palette.size(); ++i)
        CvPutLE32(&b[paletteStart + 4 * i], s.palette[i]);
    // Cut back to the data offset, so a data offset before the palette's end drops the entries
    // after it; the pixels follow from there.
    b.resize(std::max<size_t>(dataOffset, kBmpHeaderBytes));
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

// Writes image to path as a bitmap and reads the file back into back.
::testing::AssertionResult WriteAndReadBack(const std::string& path, const CvImage& image, CvImage* back) {
    if (WriteToFile(path, [&](CvIO& io) { return CvBmpWrite(io, image, nullptr); }) != 1)
        return ::testing::AssertionFailure() << "writing " << path << " failed";
    auto io = OpenRead(path);
    if (CvBmpRead(*io, 0, back, nullptr) != 1)
        return ::testing::AssertionFailure() << "reading " << path << " back failed";
    return ::testing::AssertionSuccess();
}

// Entry i has blue, green and red all equal to i, so every entry is grey.
std::vector<uint32_t> GreyRamp() {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < 256; ++i)
        p.push_back(i * 0x010101u);
    return p;
}

// Red i, green 255 - i, blue i / 2: red and green never match, so no entry is grey and the reader
// keeps the indices.
std::vector<uint32_t> ColourRamp() {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < 256; ++i)
        p.push_back((i << 16) | ((255 - i) << 8) | (i / 2));
    return p;
}

// Stores the bytes as in.bmp and reads them with CvBmpRead, returning its 1 or 0.
int ReadBmp(const ScratchDir& dir, const Bytes& bytes, CvImage* image) {
    auto io = StreamOver(dir, "in.bmp", bytes);
    return CvBmpRead(*io, 0, image, nullptr);
}

}  // namespace

TEST(BmpRead, EightBitGreyPaletteGivesGreyImage) {
    ScratchDir dir;
    // Rows bottom-up, padded to 4 bytes: width 3 has one padding byte.
    BmpSpec s = BmpSpec().Size(3, 2).Bits(8).Palette(GreyRamp()).Pixels(Bytes{7, 8, 9, 0xEE, 1, 2, 3, 0xEE});
    CvImage image;
    ASSERT_EQ(1, ReadBmp(dir, BmpBytes(s), &image));
    EXPECT_EQ(CVECOL_INT8, image.GetColorSpace());
    // The first stored row is the bottom one, so the image's first row is 1 2 3, and the padding
    // bytes 0xEE never appear.
    EXPECT_EQ(Bytes({1, 2, 3, 7, 8, 9}), Bytes(image.GetData(), image.GetData() + 6));

    // The grey value is the entry's blue byte, so a grey palette in another order maps.
    std::vector<uint32_t> reversed = GreyRamp();
    std::reverse(reversed.begin(), reversed.end());
    s.palette = reversed;
    ASSERT_EQ(1, ReadBmp(dir, BmpBytes(s), &image));
    EXPECT_EQ(CVECOL_INT8, image.GetColorSpace());
    // Reversed entry i is grey 255 - i: index 1 gives 254 and index 7 gives 248.
    EXPECT_EQ(Bytes({254, 253, 252, 248, 247, 246}), Bytes(image.GetData(), image.GetData() + 6));
}

// With no grey entry in ColourRamp the reader keeps the indices and the full palette; a pixel is
// its entry with alpha set to 0xFF.
TEST(BmpRead, EightBitColourPaletteGivesIndexedImage) {
    ScratchDir dir;
    const BmpSpec s = BmpSpec().Size(2, 1).Bits(8).Palette(ColourRamp()).Pixels(Bytes{4, 200, 0, 0});
    CvImage image;
    ASSERT_EQ(1, ReadBmp(dir, BmpBytes(s), &image));
    ASSERT_EQ(CVECOL_INDEX8, image.GetColorSpace());
    ASSERT_NE(nullptr, image.GetPalette());
    EXPECT_EQ(256, image.GetPalette()->GetCount());
    EXPECT_EQ(4, image.GetIndex(0, 0));
    EXPECT_EQ(200, image.GetIndex(1, 0));
    EXPECT_EQ(0xFF000000u | ColourRamp()[200], image.GetPixel(1, 0));
}

TEST(BmpRead, TwentyFourBitRowsSkipTheirPadding) {
    ScratchDir dir;
    // Width 3: 9 pixel bytes and 3 padding bytes per row; the first stored row is the bottom one.
    const BmpSpec s = BmpSpec().Size(3, 2).Bits(24).Pixels(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xAA, 0xAA, 0xAA, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xAA, 0xAA, 0xAA});
    CvImage image;
    ASSERT_EQ(1, ReadBmp(dir, BmpBytes(s), &image));
    EXPECT_EQ(CVECOL_BGR24, image.GetColorSpace());
    // Stored bytes are blue, green, red: the second stored row's 11 12 13 gives the top-left pixel
    // red 0x0D, green 0x0C and blue 0x0B.
    EXPECT_EQ(0xFF0D0C0Bu, image.GetPixel(0, 0));
    EXPECT_EQ(0xFF131211u, image.GetPixel(2, 0));
    EXPECT_EQ(0xFF030201u, image.GetPixel(0, 1));
    EXPECT_EQ(0xFF090807u, image.GetPixel(2, 1));
}

TEST(BmpRead, NegativeHeightStoresRowsTopDown) {
    ScratchDir dir;
    // Width 1 at 24 bits is 3 bytes and a padding byte per row; height -2 means the first stored
    // row is the top one.
    const BmpSpec s = BmpSpec().Size(1, -2).Bits(24).Pixels(Bytes{1, 2, 3, 0, 4, 5, 6, 0});
    CvImage image;
    ASSERT_EQ(1, ReadBmp(dir, BmpBytes(s), &image));
    ASSERT_EQ(2, image.GetHeight());
    EXPECT_EQ(0xFF030201u, image.GetPixel(0, 0));
    EXPECT_EQ(0xFF060504u, image.GetPixel(0, 1));
}

TEST(BmpRead, PaletteFollowsTheInfoHeaderOfItsVersion) {
    ScratchDir dir;
    // The palette starts at 14 + infoSize, so it must be found at 54, 122 or 138 for the three
    // versions.
    for (uint32_t infoSize : {40u, 108u, 124u}) {
        SCOPED_TRACE(infoSize);
        const BmpSpec s = BmpSpec().Size(1, 1).Bits(8).InfoSize(infoSize).Palette(ColourRamp()).Pixels(Bytes{9, 0, 0, 0});
        CvImage image;
        ASSERT_EQ(1, ReadBmp(dir, BmpBytes(s), &image));
        ASSERT_EQ(CVECOL_INDEX8, image.GetColorSpace());
        EXPECT_EQ(0xFF000000u | ColourRamp()[9], image.GetPixel(0, 0));
    }
}

TEST(BmpRead, ShortPaletteTakesOnlyTheEntriesBeforeThePixels) {
    ScratchDir dir;
    // Three grey entries, then the pixel rows: the rows are not palette entries, and the entries
    // missing from the file are black.
    const BmpSpec s = BmpSpec().Size(4, 1).Bits(8).Palette({0x000000, 0x808080, 0xFFFFFF}).Pixels(Bytes{0, 1, 2, 0x33});
    CvImage image;
    ASSERT_EQ(1, ReadBmp(dir, BmpBytes(s), &image));
    ASSERT_EQ(CVECOL_INT8, image.GetColorSpace());
    // The data offset 54 + 3 * 4 = 66 leaves room for three entries; index 0x33 lies past them and
    // reads as black, and since every entry is then grey the image is grey.
    EXPECT_EQ(Bytes({0, 0x80, 0xFF, 0}), Bytes(image.GetData(), image.GetData() + 4));
}

// Covers short or wrong headers, compressions that do not match the bit depth, depths and header
// sizes the reader does not take, sizes out of range, and pixel data that cannot fill what the
// header claims; for example 1 x 3 at 24 bits needs 4 + 4 + 3 = 11 bytes even without the last
// row's padding, and the file holds 4.
TEST(BmpRead, RefusesWhatItCannotRead) {
    ScratchDir dir;
    const Bytes pixels(64, 0);
    const struct {
        const char* what;
        Bytes bytes;
    } kCases[] = {
        {"empty file", {}},
        {"magic only", {'B', 'M'}},
        {"truncated header", [] { Bytes b = BmpBytes(BmpSpec()); b.resize(30); return b; }()},
        {"wrong magic", [] { Bytes b = BmpBytes(BmpSpec()); b[0] = 'X'; return b; }()},
        {"RLE8 with 24 bits", BmpBytes(BmpSpec().Bits(24).Compression(kBmpRle8).Pixels(pixels))},
        {"RLE4 with 8 bits", BmpBytes(BmpSpec().Bits(8).Compression(kBmpRle4).Palette(GreyRamp()).Pixels(pixels))},
        {"RLE8 stored top-down", BmpBytes(BmpSpec().Size(2, -2).Bits(8).Compression(kBmpRle8).Palette(GreyRamp()).Pixels(pixels))},
        {"bit fields", BmpBytes(BmpSpec().Bits(16).Compression(3).Pixels(pixels))},
        {"16 bits", BmpBytes(BmpSpec().Bits(16).Pixels(pixels))},
        {"32 bits", BmpBytes(BmpSpec().Bits(32).Pixels(pixels))},
        {"12-byte info header", BmpBytes(BmpSpec().InfoSize(12).Pixels(pixels))},
        {"zero width", BmpBytes(BmpSpec().Size(0, 2).Pixels(pixels))},
        {"zero height", BmpBytes(BmpSpec().Size(2, 0).Pixels(pixels))},
        {"negative width", BmpBytes(BmpSpec().Size(-4, 2).Pixels(pixels))},
        {"most negative height", BmpBytes(BmpSpec().Size(2, INT_MIN).Pixels(pixels))},
        {"huge width", BmpBytes(BmpSpec().Size(INT_MAX, 1).Pixels(pixels))},
        {"huge width and height", BmpBytes(BmpSpec().Size(100000, 100000).Pixels(pixels))},
        {"raster above the image cap", BmpBytes(BmpSpec().Size(20000, -20000).Pixels(pixels))},
        // The file must hold the rows its header claims before the image is made.
        {"pixel rows cut short", BmpBytes(BmpSpec().Size(1, 3).Bits(24).Pixels(Bytes{1, 2, 3, 0}))},
        {"RLE8 data ending inside the first of two rows",
         BmpBytes(BmpSpec().Size(4, 2).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{2, 3}))},
        // An end-of-bitmap code before the first row is done stands for no pixels at all.
        {"RLE8 end of bitmap inside the first of two rows",
         BmpBytes(BmpSpec().Size(2, 2).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{1, 5, 0, 1, 1, 9}))},
        {"RLE8 end of bitmap at once",
         BmpBytes(BmpSpec().Size(4, 2).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{0, 1}))},
        {"RLE4 end of bitmap at once",
         BmpBytes(BmpSpec().Size(4, 2).Bits(4).Compression(kBmpRle4).Palette(ColourRamp()).Pixels(Bytes{0, 1}))},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        // Cleared first, so a reason left by an earlier case cannot pass for this one.
        CvClearImageReadError();
        EXPECT_EQ(0, ReadBmp(dir, c.bytes, &image));
        EXPECT_NE("", CvImageReadError()) << "every refusal says why";
    }
}

// Indices come back top row first while the file stores the bottom row first. In the 1-bit case
// the bottom row 0xB3 0x40 reads high bit first as 1 0 1 1 0 0 1 1 0 1, the last ten expected
// indices, and 0xFF 0xC0 gives a top row of ten 1s. In RLE8 a pair n, i writes n copies of index
// i; 0 0 ends a line, 0 1 ends the bitmap, 0 2 dx dy moves right and up, and 0 n starts a literal
// of n indices padded to an even byte count.
TEST(BmpRead, PackedAndRunLengthIndices) {
    ScratchDir dir;
    const std::vector<uint32_t> two = {0x112233, 0x445566};
    const struct {
        const char* what;
        BmpSpec spec;
        Bytes indices;  // row 0 (the top) first
    } kCases[] = {
        {"1 bit, rows padded to 4 bytes", BmpSpec().Size(10, 2).Bits(1).Palette(two).Pixels(Bytes{0xB3, 0x40, 0xEE, 0xEE, 0xFF, 0xC0, 0, 0}),
         Bytes{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1}},
        {"4 bits, odd width", BmpSpec().Size(3, 1).Bits(4).Palette(ColourRamp()).Pixels(Bytes{0xAB, 0xCD, 0, 0}), Bytes{10, 11, 12}},
        {"RLE8 run, then a literal padded to 16 bits", BmpSpec().Size(6, 1).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{3, 7, 0, 3, 1, 2, 3, 0, 0, 1}),
         Bytes{7, 7, 7, 1, 2, 3}},
        {"RLE8 end of line leaves index 0", BmpSpec().Size(3, 2).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{1, 5, 0, 0, 2, 6, 0, 1}),
         Bytes{6, 6, 0, 5, 0, 0}},
        {"RLE8 delta moves right and up", BmpSpec().Size(4, 3).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{0, 2, 2, 1, 1, 9, 0, 1}),
         Bytes{0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0}},
        {"RLE8 run past the row end is clipped", BmpSpec().Size(2, 2).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{5, 4, 0, 0, 1, 8, 0, 1}),
         Bytes{8, 0, 4, 4}},
        {"RLE8 literal past the row end is clipped", BmpSpec().Size(2, 1).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{0, 3, 1, 2, 3, 0, 0, 1}),
         Bytes{1, 2}},
        {"RLE8 delta out of the image ends the pixels", BmpSpec().Size(2, 2).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{0, 2, 0, 5, 1, 7}),
         Bytes{0, 0, 0, 0}},
        {"RLE8 end of bitmap after the first row ends the pixels", BmpSpec().Size(2, 2).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{2, 5, 0, 1, 1, 9}),
         Bytes{0, 0, 5, 5}},
        {"RLE8 end of line, then end of bitmap", BmpSpec().Size(2, 3).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{1, 5, 0, 0, 0, 1}),
         Bytes{0, 0, 0, 0, 5, 0}},
        {"RLE8 end of bitmap in a one-row picture", BmpSpec().Size(2, 1).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{1, 5, 0, 1}),
         Bytes{5, 0}},
        {"RLE8 data ending without an end code", BmpSpec().Size(2, 1).Bits(8).Compression(kBmpRle8).Palette(ColourRamp()).Pixels(Bytes{1, 3}),
         Bytes{3, 0}},
        {"RLE4 run alternates the two nibbles", BmpSpec().Size(5, 1).Bits(4).Compression(kBmpRle4).Palette(ColourRamp()).Pixels(Bytes{5, 0x12, 0, 1}),
         Bytes{1, 2, 1, 2, 1}},
        {"RLE4 literal of 5 indices in 3 bytes, padded to 16 bits", BmpSpec().Size(6, 1).Bits(4).Compression(kBmpRle4).Palette(ColourRamp()).Pixels(Bytes{0, 5, 0x12, 0x34, 0x50, 0xEE, 1, 0x66, 0, 1}),
         Bytes{1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        ASSERT_EQ(1, ReadBmp(dir, BmpBytes(c.spec), &image));
        ASSERT_EQ(CVECOL_INDEX8, image.GetColorSpace());
        // As many indices as the case lists, so width and height came out as specified.
        ASSERT_EQ(c.indices.size(), static_cast<size_t>(image.GetWidth() * image.GetHeight()));
        EXPECT_EQ(c.indices, Bytes(image.GetData(), image.GetData() + c.indices.size()));
    }
}

// The last row's padding is the one part of the rows a file may lack: some writers leave it out.
TEST(BmpRead, TheLastRowMayLackItsPadding) {
    ScratchDir dir;
    // Rows of 4 bytes for the two lower rows and 3 for the top one: 11 bytes, one short of 12.
    const BmpSpec s = BmpSpec().Size(1, 3).Bits(24).Pixels(Bytes{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9});
    CvImage image;
    ASSERT_EQ(1, ReadBmp(dir, BmpBytes(s), &image));
    EXPECT_EQ(0xFF090807u, image.GetPixel(0, 0));
    EXPECT_EQ(0xFF030201u, image.GetPixel(0, 2));
}

// The writer picks the smallest depth that holds the palette: up to 2 entries 1 bit, up to 16 4
// bits, up to 256 8 bits, and 24 bits for images without indices or with more than 256 entries.
// The palette is written in full for the depth, so the data offset is 54 + 4 * 2^bits (62, 118,
// 1078), while coloursUsed records the image's own entry count.
TEST(BmpWrite, LayoutFollowsThePalette) {
    ScratchDir dir;
    const struct {
        const char* what;
        CvEColorSpace code;
        int paletteEntries;  // of the image
        int bits;
        uint32_t dataOffset;
        uint32_t coloursUsed;
    } kCases[] = {
        {"two entries", CVECOL_INDEX8, 2, 1, 62, 2},
        {"empty palette", CVECOL_INDEX8, 0, 1, 62, 0},
        {"sixteen entries", CVECOL_INDEX8, 16, 4, 54 + 64, 16},
        {"seventeen entries", CVECOL_INDEX8, 17, 8, 54 + 1024, 17},
        {"more than 256 entries", CVECOL_INDEX8, 300, 24, 54, 0},
        {"colour image", CVECOL_ARGB32, 0, 24, 54, 0},
        {"grey image", CVECOL_INT8, 0, 24, 54, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        ASSERT_EQ(1, image.Allocate(5, 3, c.code));
        std::memset(image.GetData(), 0, static_cast<size_t>(image.GetRowBytes()) * 3);
        for (int i = 0; i < c.paletteEntries; ++i)
            image.GetPalette()->SetEntry(i, 0xFF000000u | static_cast<uint32_t>(i * 0x010203));
        Bytes bytes;
        ASSERT_EQ(1, WriteToFile(dir.File("out.bmp"), [&](CvIO& io) { return CvBmpWrite(io, image, nullptr); }, &bytes));
        ASSERT_GE(bytes.size(), 54u);
        const BmpHeader h = BmpParseHeader(bytes.data());
        EXPECT_EQ(c.bits, h.bitsPerPixel);
        EXPECT_EQ(c.dataOffset, h.dataOffset);
        EXPECT_EQ(c.coloursUsed, h.coloursUsed);
        EXPECT_EQ(40u, h.infoSize);
        EXPECT_EQ(5, h.width);
        EXPECT_EQ(3, h.height);
        EXPECT_EQ(kBmpPixelsPerMetre, h.xPixelsPerMetre);
        // The image size is three padded rows, and the file ends right after them.
        const uint64_t rowBytes = BmpRowBytes(c.bits, 5);
        EXPECT_EQ(rowBytes * 3, h.imageSize);
        EXPECT_EQ(bytes.size(), h.fileSize);
        EXPECT_EQ(c.dataOffset + rowBytes * 3, bytes.size());
        if (c.bits == 8) {
            // Palette entries beyond the image's palette are white.
            EXPECT_EQ(0x00FFFFFFu, CvGetLE32(&bytes[54 + 4 * 17]));
            EXPECT_EQ(0x00102030u, CvGetLE32(&bytes[54 + 4 * 16]));
        }
    }
}

// Sixteen entries select 4 bits, so the pixels start at 54 + 64 = 118. Each row's three nibbles
// take two bytes, padded to four, and the bottom row A B C comes first as 0xAB 0xC0.
TEST(BmpWrite, PacksIndicesFromTheHighBitsAndPadsRows) {
    ScratchDir dir;
    CvImage image;
    ASSERT_EQ(1, image.Allocate(3, 2, CVECOL_INDEX8));
    for (int i = 0; i < 16; ++i)
        image.GetPalette()->SetEntry(i, 0xFF000000u | static_cast<uint32_t>(i));
    const uint8_t indices[6] = {1, 2, 3, 0xA, 0xB, 0xC};  // top row 1 2 3, bottom row A B C
    std::memcpy(image.GetData(), indices, 6);
    Bytes bytes;
    ASSERT_EQ(1, WriteToFile(dir.File("out.bmp"), [&](CvIO& io) { return CvBmpWrite(io, image, nullptr); }, &bytes));
    ASSERT_EQ(118u + 8u, bytes.size());
    EXPECT_EQ(Bytes({0xAB, 0xC0, 0, 0, 0x12, 0x30, 0, 0}), Bytes(bytes.begin() + 118, bytes.end()));
}

TEST(BmpWrite, TwentyFourBitRowsArePaddedWithZeros) {
    ScratchDir dir;
    CvImage image;
    ASSERT_EQ(1, image.Allocate(3, 1, CVECOL_ARGB32));
    const uint32_t px[3] = {0x80010203, 0x00040506, 0xFF070809};
    std::memcpy(image.GetData(), px, sizeof px);
    Bytes bytes;
    ASSERT_EQ(1, WriteToFile(dir.File("out.bmp"), [&](CvIO& io) { return CvBmpWrite(io, image, nullptr); }, &bytes));
    // Stored blue, green, red with alpha dropped: 0x80010203 becomes 3 2 1, and the row's 9 bytes
    // get 3 zero bytes to make 12.
    EXPECT_EQ(Bytes({3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}), Bytes(bytes.begin() + 54, bytes.end()));
}

// An image that was never allocated has no pixels, and the writer returns 0 for it.
TEST(BmpWrite, RefusesImagesWithoutPixels) {
    ScratchDir dir;
    CvImage empty;
    EXPECT_EQ(0, WriteToFile(dir.File("out.bmp"), [&](CvIO& io) { return CvBmpWrite(io, empty, nullptr); }));
}

// Each kind of image is written, read back and compared: 24-bit colour comes back as BGR24 with
// the same colours, palettes of 200, 2 and 16 entries come back as the same indices and pixels,
// and a full grey palette comes back as a grey image whose bytes equal the indices.
TEST(BmpRoundTrip, ColourIndexedAndGreyImagesReadBackAsWritten) {
    ScratchDir dir;
    const std::string path = dir.File("round.bmp");
    {
        SCOPED_TRACE("24-bit colour");
        CvImage image;
        FillTestImage(image, 13, 7, CVECOL_ARGB32);
        CvImage back;
        ASSERT_TRUE(WriteAndReadBack(path, image, &back));
        EXPECT_EQ(CVECOL_BGR24, back.GetColorSpace());
        EXPECT_EQ(ColoursOf(image), ColoursOf(back));
    }
    {
        SCOPED_TRACE("8-bit colour palette");
        CvImage image;
        ASSERT_EQ(1, image.Allocate(9, 4, CVECOL_INDEX8));
        for (int i = 0; i < 200; ++i)
            image.GetPalette()->SetEntry(i, 0xFF000000u | TestHash(i, 0, 3));
        // The largest index is 35 * 5 = 175, below 200, so every index has an entry.
        for (int i = 0; i < 36; ++i)
            image.GetData()[i] = static_cast<uint8_t>(i * 5);
        CvImage back;
        ASSERT_TRUE(WriteAndReadBack(path, image, &back));
        ASSERT_EQ(CVECOL_INDEX8, back.GetColorSpace());
        EXPECT_EQ(Bytes(image.GetData(), image.GetData() + 36), Bytes(back.GetData(), back.GetData() + 36));
        EXPECT_EQ(PixelsOf(image), PixelsOf(back));
    }
    for (int colours : {2, 16}) {
        SCOPED_TRACE(colours == 2 ? "1-bit palette" : "4-bit palette");
        CvImage image;
        ASSERT_EQ(1, image.Allocate(11, 3, CVECOL_INDEX8));
        for (int i = 0; i < colours; ++i)
            image.GetPalette()->SetEntry(i, 0xFF000000u | TestHash(i, 0, 5));
        for (int i = 0; i < 33; ++i)
            image.GetData()[i] = static_cast<uint8_t>(TestHash(i, 1, 2) % colours);
        CvImage back;
        ASSERT_TRUE(WriteAndReadBack(path, image, &back));
        ASSERT_EQ(CVECOL_INDEX8, back.GetColorSpace());
        EXPECT_EQ(Bytes(image.GetData(), image.GetData() + 33), Bytes(back.GetData(), back.GetData() + 33));
        EXPECT_EQ(PixelsOf(image), PixelsOf(back));
    }
    {
        SCOPED_TRACE("8-bit grey palette");
        CvImage image;
        ASSERT_EQ(1, image.Allocate(5, 2, CVECOL_INDEX8));
        for (int i = 0; i < 256; ++i)
            image.GetPalette()->SetEntry(i, 0xFF000000u | static_cast<uint32_t>(i) * 0x010101u);
        for (int i = 0; i < 10; ++i)
            image.GetData()[i] = static_cast<uint8_t>(i * 25);
        CvImage back;
        ASSERT_TRUE(WriteAndReadBack(path, image, &back));
        EXPECT_EQ(CVECOL_INT8, back.GetColorSpace());
        EXPECT_EQ(Bytes(image.GetData(), image.GetData() + 10), Bytes(back.GetData(), back.GetData() + 10));
    }
}

// ---------------------------------------------------------------------------------------------
// Files that outside programs read and write.

namespace {

// An indexed image with `colours` palette entries, every entry used.
void MakeIndexed(CvImage& image, int width, int height, int colours) {
    ASSERT_EQ(1, image.Allocate(width, height, CVECOL_INDEX8));
    for (int i = 0; i < colours; ++i)
        image.GetPalette()->SetEntry(i, 0xFF000000u | (TestHash(i, 1, 7) & 0xFFFFFF));
    // Cycling i % colours uses every entry once width * height reaches colours; 37 * 11 and 23 * 9
    // both exceed the largest count used, 150.
    for (int i = 0; i < width * height; ++i)
        image.GetData()[i] = static_cast<uint8_t>(i % colours);
}

}  // namespace

// Writes each depth, then checks that identify reports the size and the expected depth and that
// compare finds no difference from a PNM of the same image.
TEST(BmpTools, ImageMagickReadsWhatWeWrite) {
    REQUIRE_TOOL(identify, ImageMagickTool("identify"), "ImageMagick");
    const std::string compare = ImageMagickTool("compare");
    ScratchDir dir;
    const struct {
        const char* what;
        int colours;  // 0: a 24-bit colour image
        int bits;
    } kCases[] = {{"1 bit", 2, 1}, {"4 bits", 11, 4}, {"8 bits", 150, 8}, {"24 bits", 0, 24}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        if (c.colours)
            MakeIndexed(image, 37, 11, c.colours);
        else
            FillTestImage(image, 37, 11, CVECOL_RGB24);
        const std::string bmp = dir.File("ours.bmp"), reference = dir.File("reference.ppm");
        ASSERT_EQ(1, WriteToFile(bmp, [&](CvIO& io) { return CvBmpWrite(io, image, nullptr); }));
        WriteReferencePNM(reference, image, false);
        // ImageMagick gives palette files the depth of their indices, colour files 8 per channel.
        const ToolResult info = RunTool(identify, {"-format", "%w %h %z", bmp});
        EXPECT_EQ(0, info.exitCode) << info.output;
        EXPECT_EQ("37 11 " + std::to_string(c.bits == 24 ? 8 : c.bits), info.output);
        EXPECT_EQ(0, ImageMagickDifference(compare, bmp, reference));
    }
}

// Makes a reference PNM of each image, turns it into a bitmap with ppmtobmp and, where
// magickOutput is set, converts that with ImageMagick; the header must show the info size, depth
// and compression the case expects, and our reader must give the expected colour space and the
// image's colours.
TEST(BmpTools, WeReadWhatOutsideProgramsWrite) {
    REQUIRE_TOOL(convert, ImageMagickTool("convert"), "ImageMagick");
    REQUIRE_TOOL(ppmtobmp, FindTool("ppmtobmp"), "netpbm");
    ScratchDir dir;
    const std::string reference = dir.File("reference.ppm"), netpbm = dir.File("netpbm.bmp"), bmp = dir.File("theirs.bmp");
    // netpbm writes its file to standard output, which RunTool mixes with its messages: run it
    // through the shell to keep the file apart.
    auto netpbmBmp = [&](const char* bits) {
        // The shell gets the paths as $0 to $3, so none of them is pasted into the command text.
        const ToolResult r =
            RunShell("\"$0\" -bpp=\"$1\" \"$2\" > \"$3\"", {ppmtobmp, bits, reference, netpbm});
        ASSERT_EQ(0, r.exitCode) << r.output;
    };
    // A negative colour count means grey, zero means true colour, and more means a palette of that
    // many entries.
    constexpr int kGrey = -1, kTrueColour = 0;
    const struct {
        const char* what;
        const char* netpbmBits;
        std::string magickOutput;    // "": read netpbm's own file
        const char* compress;        // ImageMagick's -compress; null: its default
        int colours;                 // kGrey, kTrueColour, or a palette of that many colours
        CvEColorSpace code;
        uint32_t infoSize;
        int bits;                    // what the file holds
        uint32_t compression;
    } kCases[] = {
        {"netpbm 24-bit", "24", "", nullptr, kTrueColour, CVECOL_BGR24, 40, 24, kBmpUncompressed},
        {"netpbm 8-bit grey", "8", "", nullptr, kGrey, CVECOL_INT8, 40, 8, kBmpUncompressed},
        {"netpbm 8-bit colour", "8", "", nullptr, 60, CVECOL_INDEX8, 40, 8, kBmpUncompressed},
        {"netpbm 4-bit colour", "4", "", nullptr, 11, CVECOL_INDEX8, 40, 4, kBmpUncompressed},
        {"netpbm 1-bit colour", "1", "", nullptr, 2, CVECOL_INDEX8, 40, 1, kBmpUncompressed},
        {"ImageMagick 8-bit grey, 40-byte header", "8", "BMP3:", "none", kGrey, CVECOL_INT8, 40, 8, kBmpUncompressed},
        {"ImageMagick 8-bit colour, 40-byte header", "8", "BMP3:", "none", 60, CVECOL_INDEX8, 40, 8, kBmpUncompressed},
        {"ImageMagick 8-bit colour, default header", "8", "BMP:", "none", 60, CVECOL_INDEX8, 124, 8, kBmpUncompressed},
        {"ImageMagick 8-bit grey, default header", "8", "BMP:", "none", kGrey, CVECOL_INT8, 124, 8, kBmpUncompressed},
        {"ImageMagick 24-bit, default header", "24", "BMP:", "none", kTrueColour, CVECOL_BGR24, 124, 24, kBmpUncompressed},
        {"ImageMagick 8-bit colour, run-length by default", "8", "BMP3:", nullptr, 60, CVECOL_INDEX8, 40, 8, kBmpRle8},
        {"ImageMagick 8-bit grey, run-length", "8", "BMP:", "RLE", kGrey, CVECOL_INT8, 124, 8, kBmpRle8},
        {"ImageMagick 4-bit colour", "4", "BMP3:", nullptr, 11, CVECOL_INDEX8, 40, 4, kBmpUncompressed},
        {"ImageMagick 1-bit colour", "1", "BMP:", nullptr, 2, CVECOL_INDEX8, 124, 1, kBmpUncompressed},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        if (c.colours == kGrey) {
            ASSERT_EQ(1, image.Allocate(23, 9, CVECOL_INT8));
            for (int i = 0; i < 23 * 9; ++i)
                image.GetData()[i] = static_cast<uint8_t>((i * 7) % 40 * 6);
        } else if (c.colours > 0) {
            MakeIndexed(image, 23, 9, c.colours);
        } else {
            FillTestImage(image, 3, 5, CVECOL_RGB24);  // rows of 9 bytes and 3 padding bytes
        }
        WriteReferencePNM(reference, image, false);
        netpbmBmp(c.netpbmBits);
        std::string file = netpbm;
        if (!c.magickOutput.empty()) {
            // ImageMagick is asked for true colour or a palette to match the case; grey cases go
            // through as palettes.
            std::vector<std::string> args = {netpbm, "-type", c.colours == kTrueColour ? "TrueColor" : "Palette"};
            if (c.compress)
                args.insert(args.end(), {"-compress", c.compress});
            // The BMP3: or BMP: prefix picks ImageMagick's output variant; the cases expect
            // 40-byte and 124-byte info headers from them.
            args.push_back(c.magickOutput + bmp);
            const ToolResult r = RunTool(convert, args);
            ASSERT_EQ(0, r.exitCode) << r.output;
            file = bmp;
        }
        const Bytes bytes = ReadFileBytes(file);
        ASSERT_GE(bytes.size(), 54u);
        const BmpHeader h = BmpParseHeader(bytes.data());
        EXPECT_EQ(c.infoSize, h.infoSize);
        EXPECT_EQ(c.bits, h.bitsPerPixel);
        EXPECT_EQ(c.compression, h.compression);
        CvImage back;
        auto io = OpenRead(file);
        ASSERT_EQ(1, CvBmpRead(*io, 0, &back, nullptr));
        EXPECT_EQ(c.code, back.GetColorSpace());
        if (c.code == CVECOL_INDEX8) {
            // The reader's palette has an entry for every value the bits can hold, so an 8-bit
            // file gives 256 entries even for a 60-colour image.
            EXPECT_EQ(1 << c.bits, back.GetPalette()->GetCount());
        }
        EXPECT_EQ(ColoursOf(image), ColoursOf(back));
    }
}

// Found by fuzzing: a 1186-byte file whose header claims 12 x 16449545 pixels took the reader row
// by row through sixteen million missing rows, and then cleared them all. Its rows are not in the
// file, so it is refused before any of that (ImageFormats.TinyFilesClaimingHugeImagesAreRefusedCheaply
// bounds what that costs).
TEST(BmpRead, HugeHeaderOnATinyFileIsRefused) {
    CvImage image;
    auto io = OpenRead(std::string(CORVANE_TEST_DATA) + "/bmp_tall_header_on_a_tiny_file.bmp");
    EXPECT_EQ(0, CvBmpRead(*io, 0, &image, nullptr));
    // Refused before any pixels are made: the image holds no data.
    EXPECT_EQ(nullptr, image.GetData());
}

// Run-length data may stand for 16 Mi pixels whatever they hold, and for 128 more pixels a byte
// beyond that: a picture of that size or less loads from one written row, one row more is refused.
TEST(BmpRead, RunLengthPicturesAboveSixteenMiPixelsNeedDataToMatch) {
    ScratchDir dir;
    // Row 0 in runs (16 of 255 and one of 16), end-of-line codes, end of bitmap: 64 bytes, room
    // for 64 x 128 pixels (two rows of 4096) above 16 Mi.
    Bytes data;
    for (int i = 0; i < 16; ++i)
        data.insert(data.end(), {255, 7});
    data.insert(data.end(), {16, 7});
    // The runs fill 16 * 255 + 16 = 4096 indices in 34 bytes; end-of-line pairs bring the data to
    // 62 bytes, and the end-of-bitmap code to 64.
    while (data.size() < 62)
        data.insert(data.end(), {0, 0});
    data.insert(data.end(), {0, 1});
    ASSERT_EQ(64u, data.size());
    // 4096 * 4096 is 16 Mi pixels; 64 bytes allow 64 * 128 = 8192 more, two rows, so 4098 rows
    // load and 4099 are refused.
    for (int height : {4096, 4098, 4099}) {
        SCOPED_TRACE(height);
        CvImage image;
        const int loaded = ReadBmp(dir, BmpBytes(BmpSpec().Size(4096, height).Bits(8).Compression(kBmpRle8)
                                                     .Palette(ColourRamp()).Pixels(data)), &image);
        EXPECT_EQ(height <= 4098 ? 1 : 0, loaded);
        if (!loaded) {
            EXPECT_EQ(nullptr, image.GetData());
            continue;
        }
        EXPECT_EQ(height, image.GetHeight());
        // Row 0 of the data is the bottom row, so the last image row holds the runs of 7 while the
        // top row stays 0.
        const uint8_t* bottom = image.GetData() + static_cast<size_t>(height - 1) * image.GetRowBytes();
        EXPECT_EQ(7, bottom[0]);
        EXPECT_EQ(7, bottom[4095]);
        EXPECT_EQ(0, image.GetData()[0]);
    }
}
