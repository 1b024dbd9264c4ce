#include "ImageIFF_records.h"

#include <gtest/gtest.h>

#include "image_test_util.h"

namespace {

void PutTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

void PutBE32(Bytes& b, uint32_t v) {
    uint8_t raw[4];
    CvPutBE32(raw, v);
    b.insert(b.end(), raw, raw + 4);
}

// A chunk with its data padded to 4 bytes; the size field states the unpadded length.
Bytes Chunk(const char* tag, const Bytes& data) {
    Bytes b;
    PutTag(b, tag);
    PutBE32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    while (b.size() % 4)
        b.push_back(0);
    return b;
}

Bytes Form(const char* type, const std::vector<Bytes>& children) {
    Bytes data;
    PutTag(data, type);
    for (const Bytes& c : children)
        data.insert(data.end(), c.begin(), c.end());
    return Chunk("FOR4", data);
}

Bytes ImageHeader(uint32_t width, uint32_t height, uint32_t flags, uint16_t depthCode = 0, uint32_t size = 32) {
    IffImageHeader h;
    h.width = width;
    h.height = height;
    h.flags = flags;
    h.depthCode = depthCode;
    Bytes b(kIffImageHeaderBytes);
    IffPutImageHeader(h, b.data());
    b.resize(size);
    return Chunk("TBHD", b);
}

Bytes Tile(int left, int bottom, int right, int top, const Bytes& data) {
    Bytes b(kIffTileBoundsBytes);
    IffPutTileBounds({static_cast<uint16_t>(left), static_cast<uint16_t>(bottom), static_cast<uint16_t>(right),
                      static_cast<uint16_t>(top)},
                     b.data());
    b.insert(b.end(), data.begin(), data.end());
    return Chunk("RGBA", b);
}

Bytes IffFile(const Bytes& header, const std::vector<Bytes>& tiles) {
    return Form("CIMG", {Chunk("FVER", {0, 1, 0, 1}), header, Form("TBMP", tiles)});
}

int ReadIff(const ScratchDir& dir, const Bytes& bytes, CvImage* image) {
    auto io = StreamOver(dir, "in.iff", bytes);
    return CvIffRead(*io, 0, image);
}

}  // namespace

TEST(IffWrite, LayoutOfOneRawTile) {
    ScratchDir dir;
    CvImage image;
    FillTestImage(image, 3, 5, CVECOL_RGB24);
    Bytes bytes;
    ASSERT_EQ(1, WriteToFile(dir.File("out.iff"), [&](CvIO& io) { return CvIffWrite(io, image); }, &bytes));
    // The tile chunk is padded to 4 bytes like every chunk: readers elsewhere lose a tile without.
    ASSERT_EQ(92u + 48u, bytes.size());
    Bytes expected;
    PutTag(expected, "FOR4");
    PutBE32(expected, 48 + 84);
    for (const char* tag : {"CIMG", "FVER"})
        PutTag(expected, tag);
    PutBE32(expected, 4);
    PutBE32(expected, 0x00010001);
    PutTag(expected, "TBHD");
    PutBE32(expected, 32);
    PutBE32(expected, 3);
    PutBE32(expected, 5);
    expected.insert(expected.end(), {0, 1, 0, 1});  // pixel aspect 1:1
    PutBE32(expected, 1);                           // RGB
    expected.insert(expected.end(), {0, 0, 0, 1});  // depth code 0, one tile
    PutBE32(expected, 1);                           // compression
    PutBE32(expected, 0);
    PutBE32(expected, 0);
    PutTag(expected, "FOR4");
    PutBE32(expected, 48 + 20);
    PutTag(expected, "TBMP");
    PutTag(expected, "RGBA");
    PutBE32(expected, 53);
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 2, 0, 4});  // left, bottom, right, top
    EXPECT_EQ(expected, Bytes(bytes.begin(), bytes.begin() + 92));
    // The first stored pixel is the bottom-left one, as blue, green, red.
    const uint32_t p = image.GetPixel(0, 4);
    EXPECT_EQ(Bytes({static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)}),
              Bytes(bytes.begin() + 92, bytes.begin() + 95));
    EXPECT_EQ(Bytes(3, 0), Bytes(bytes.end() - 3, bytes.end()));
}

TEST(IffWrite, LargerImagesGoInTilesOf64FromTheBottomLeft) {
    ScratchDir dir;
    CvImage image;
    FillTestImage(image, 130, 65, CVECOL_RGB24);
    Bytes bytes;
    ASSERT_EQ(1, WriteToFile(dir.File("out.iff"), [&](CvIO& io) { return CvIffWrite(io, image); }, &bytes));
    ASSERT_GT(bytes.size(), 92u);
    EXPECT_EQ(bytes.size() - 8, CvGetBE32(&bytes[4]));
    EXPECT_EQ(6, CvGetBE16(&bytes[50]));  // tile count
    // The tile form runs to the end of the file; every tile is padded to 4 bytes.
    EXPECT_EQ(Bytes({'F', 'O', 'R', '4'}), Bytes(bytes.begin() + 64, bytes.begin() + 68));
    EXPECT_EQ(bytes.size() - 72, CvGetBE32(&bytes[68]));
    struct TileSeen {
        int left, bottom, right, top;
        uint32_t size;
        bool operator==(const TileSeen&) const = default;
    };
    std::vector<TileSeen> tiles;
    size_t at = 76;
    while (at + 16 <= bytes.size()) {
        EXPECT_EQ(Bytes({'R', 'G', 'B', 'A'}), Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4));
        const uint32_t size = CvGetBE32(&bytes[at + 4]);
        tiles.push_back({CvGetBE16(&bytes[at + 8]), CvGetBE16(&bytes[at + 10]), CvGetBE16(&bytes[at + 12]),
                         CvGetBE16(&bytes[at + 14]), size});
        at += 8 + IffPadded(size);
    }
    EXPECT_EQ(bytes.size(), at);
    const std::vector<TileSeen> expected = {
        {0, 0, 63, 63, 8 + 64 * 64 * 3}, {64, 0, 127, 63, 8 + 64 * 64 * 3}, {128, 0, 129, 63, 8 + 2 * 64 * 3},
        {0, 64, 63, 64, 8 + 64 * 3},     {64, 64, 127, 64, 8 + 64 * 3},     {128, 64, 129, 64, 8 + 2 * 3},
    };
    EXPECT_TRUE(expected == tiles);
    // Bottom-up within a tile: the third tile's first stored pixel is image pixel (128, 64).
    const size_t third = 76 + 2 * (8 + 8 + 64 * 64 * 3) + 16;
    const uint32_t p = image.GetPixel(128, 64);
    EXPECT_EQ(Bytes({static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16)}),
              Bytes(bytes.begin() + static_cast<long>(third), bytes.begin() + static_cast<long>(third) + 3));
}

TEST(IffTools, OpenImageIOReadsWhatWeWrite) {
    REQUIRE_TOOL(oiiotool, FindTool("oiiotool"), "openimageio-tools");
    ScratchDir dir;
    const struct {
        int width, height;
        CvEColorSpace code;
    } kCases[] = {{64, 64, CVECOL_RGB24}, {3, 5, CVECOL_RGB24}, {257, 129, CVECOL_RGB24}, {257, 129, CVECOL_ARGB32},
                  {3, 200, CVECOL_ARGB32}};
    std::vector<OiioRead> reads;
    std::vector<std::vector<uint32_t>> expected;
    for (const auto& c : kCases) {
        const bool alpha = c.code == CVECOL_ARGB32;
        CvImage image;
        FillTestImage(image, c.width, c.height, c.code);
        const std::string iff = dir.File("ours-" + std::to_string(reads.size()) + ".iff");
        ASSERT_EQ(1, WriteToFile(iff, [&](CvIO& io) { return CvIffWrite(io, image); }));
        reads.push_back({iff, c.width, c.height, alpha});
        expected.push_back(alpha ? PixelsOf(image) : ColoursOf(image));
    }
    std::vector<std::vector<uint32_t>> seen;
    ASSERT_TRUE(OiioPixels(oiiotool, dir.Path(), reads, &seen));
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(std::to_string(reads[i].width) + " x " + std::to_string(reads[i].height));
        EXPECT_EQ(expected[i], seen[i]);
    }
}

TEST(IffRoundTrip, ImagesReadBackAsWritten) {
    ScratchDir dir;
    const struct {
        CvEColorSpace written, read;
        bool alpha;
    } kCases[] = {
        {CVECOL_RGB24, CVECOL_RGB24, false},
        {CVECOL_ARGB32, CVECOL_ARGB32, true},
        {CVECOL_BGR24, CVECOL_RGB24, false},
        {CVECOL_INT8, CVECOL_RGB24, false},  // written as RGB
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(CvColorSpaceName(c.written));
        CvImage image;
        FillTestImage(image, 70, 33, c.written);
        ASSERT_EQ(1, WriteToFile(dir.File("out.iff"), [&](CvIO& io) { return CvIffWrite(io, image); }));
        CvImage back;
        auto io = OpenRead(dir.File("out.iff"));
        ASSERT_EQ(1, CvIffRead(*io, 0, &back));
        EXPECT_EQ(c.read, back.GetColorSpace());
        if (c.alpha)
            EXPECT_EQ(PixelsOf(image), PixelsOf(back));
        else
            EXPECT_EQ(ColoursOf(image), ColoursOf(back));
    }
}

TEST(IffRead, RunLengthTilesAndTilePlacement) {
    ScratchDir dir;
    // A 4 x 2 RGB image of two 2 x 2 tiles. The left tile is run-length coded: per channel (blue,
    // green, red) four samples, bottom tile row first.
    const Bytes packed = {
        0x83, 0x7F,              // blue: a run of four 0x7F
        0x02, 1, 2, 3, 0x80, 4,  // green: literal 1 2 3, run of one 4
        0x01, 9, 8, 0x81, 7,     // red: literal 9 8, run of two 7
    };
    // The right tile is raw: blue, green, red per pixel, bottom row first.
    const Bytes raw = {10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25};
    const Bytes file = IffFile(ImageHeader(4, 2, kIffFlagsRGB), {Tile(0, 0, 1, 1, packed), Tile(2, 0, 3, 1, raw)});
    CvImage image;
    ASSERT_EQ(1, ReadIff(dir, file, &image));
    ASSERT_EQ(CVECOL_RGB24, image.GetColorSpace());
    const std::vector<uint32_t> expected = {
        0xFF07037F, 0xFF07047F, 0xFF161514, 0xFF191817,  // top row: tile row 1
        0xFF09017F, 0xFF08027F, 0xFF0C0B0A, 0xFF0F0E0D,  // bottom row: tile row 0
    };
    EXPECT_EQ(expected, PixelsOf(image));
}

TEST(IffRead, RunLengthAlphaChannelsAndSurplusSamples) {
    ScratchDir dir;
    // RGBA: channels alpha, blue, green, red. A 1 x 2 tile in a 2 x 3 image; the red channel's run
    // of 100 reaches far past the tile's two samples and must not land outside the tile.
    const Bytes packed = {0x81, 0xAA, 0x81, 0x01, 0x81, 0x02, 0xE3, 0x03, 0x00, 0x55};
    const Bytes file = IffFile(ImageHeader(2, 3, kIffFlagsRGBA), {Tile(1, 0, 1, 1, packed)});
    CvImage image;
    ASSERT_EQ(1, ReadIff(dir, file, &image));
    ASSERT_EQ(CVECOL_ARGB32, image.GetColorSpace());
    const std::vector<uint32_t> expected = {0, 0, 0, 0xAA030201, 0, 0xAA030201};
    EXPECT_EQ(expected, PixelsOf(image));
}

TEST(IffRead, SkipsOtherChunksAndTakesTheShortHeader) {
    ScratchDir dir;
    const Bytes file = Form("CIMG", {Chunk("AUTH", Bytes{'m', 'e', 0}), Chunk("FVER", {0, 1, 0, 1}),
                                     ImageHeader(1, 1, kIffFlagsRGB, 0, 24), Chunk("DATE", Bytes(7, 'x')),
                                     Form("TBMP", {Chunk("ZBUF", Bytes(9, 0xEE)), Tile(0, 0, 0, 0, {1, 2, 3})})});
    CvImage image;
    ASSERT_EQ(1, ReadIff(dir, file, &image));
    EXPECT_EQ(std::vector<uint32_t>{0xFF030201}, PixelsOf(image));
}

TEST(IffRead, RefusesWhatItCannotReadSafely) {
    ScratchDir dir;
    const Bytes onePixel = {1, 2, 3};
    auto nested = [&](int depth) {
        Bytes inner = IffFile(ImageHeader(1, 1, kIffFlagsRGB), {Tile(0, 0, 0, 0, onePixel)});
        for (int i = 0; i < depth; ++i)
            inner = Form("NEST", {inner});
        return inner;
    };
    const struct {
        const char* what;
        Bytes file;
    } kCases[] = {
        {"empty", {}},
        {"no image header", Form("CIMG", {Chunk("FVER", {0, 1, 0, 1})})},
        {"tile before the header", Form("CIMG", {Tile(0, 0, 0, 0, onePixel), ImageHeader(1, 1, kIffFlagsRGB)})},
        {"unknown flags", IffFile(ImageHeader(1, 1, 5), {Tile(0, 0, 0, 0, onePixel)})},
        {"16-bit channels", IffFile(ImageHeader(1, 1, kIffFlagsRGB, 1), {Tile(0, 0, 0, 0, Bytes(6, 0))})},
        {"header too short", IffFile(ImageHeader(1, 1, kIffFlagsRGB, 0, 16), {Tile(0, 0, 0, 0, onePixel)})},
        {"zero width", IffFile(ImageHeader(0, 1, kIffFlagsRGB), {})},
        {"huge image", IffFile(ImageHeader(0xFFFFFFFF, 0xFFFFFFFF, kIffFlagsRGB), {})},
        {"tile right of the image", IffFile(ImageHeader(2, 2, kIffFlagsRGB), {Tile(1, 0, 2, 0, Bytes(6, 0))})},
        {"tile above the image", IffFile(ImageHeader(2, 2, kIffFlagsRGB), {Tile(0, 1, 0, 2, Bytes(6, 0))})},
        {"tile right before left", IffFile(ImageHeader(4, 4, kIffFlagsRGB), {Tile(3, 0, 1, 0, Bytes(9, 0))})},
        {"tile bounds cut short", IffFile(ImageHeader(4, 4, kIffFlagsRGB), {Chunk("RGBA", {0, 0, 0})})},
        {"nesting deeper than 32 chunks", nested(40)},
        // About 100 bytes claiming 12000 x 13000 RGBA pixels (620 MB): even packed at its best
        // (2 bytes for 128 samples) the image needs far more bytes than follow the header.
        {"header claiming more than the tiles can hold",
         IffFile(ImageHeader(12000, 13000, kIffFlagsRGBA), {Tile(0, 0, 0, 0, {0xFF, 7, 0xFF, 7, 0xFF, 7})})},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvImage image;
        CvClearImageReadError();
        EXPECT_EQ(0, ReadIff(dir, c.file, &image));
        EXPECT_NE("", CvImageReadError()) << "every refusal says why";
    }
    // Nesting up to the limit is read; files are read only from the start of a stream.
    CvImage image;
    EXPECT_EQ(1, ReadIff(dir, nested(28), &image));
    auto io = StreamOver(dir, "in.iff", nested(0));
    CvClearImageReadError();
    EXPECT_EQ(0, CvIffRead(*io, 4, &image));
    EXPECT_NE("", CvImageReadError()) << "every refusal says why";
}

TEST(IffRead, TruncatedTilesLeaveTheRestBlack) {
    ScratchDir dir;
    Bytes file = IffFile(ImageHeader(2, 1, kIffFlagsRGB), {Tile(0, 0, 1, 0, {1, 2, 3, 4, 5, 6})});
    file.resize(file.size() - 5);  // the padding and the second pixel
    CvImage image;
    ASSERT_EQ(1, ReadIff(dir, file, &image));
    EXPECT_EQ((std::vector<uint32_t>{0xFF030201, 0xFF000000}), PixelsOf(image));
}
