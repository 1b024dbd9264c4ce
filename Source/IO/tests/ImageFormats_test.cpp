// The image formats inside the registry: names, descriptions, probes and probe order.
#include <gtest/gtest.h>

#include "CvPalette.h"
#include "CvString.h"
#include "ImageBMP.h"
#include "ImageIFF.h"
#include "ImageIOMisc.h"
#include "ImageJPEG.h"
#include "ImagePNM.h"
#include "ImageBMP_records.h"
#include "ImagePIX_records.h"
#include "ImageTGA_records.h"
#include "ImageTIFF.h"
#include "bounded_run.h"
#include "optimised_bound.h"
#include "codec_test_files.h"
#include "image_test_util.h"
#include "skipped_cases.h"
#include "win32_testing.h"

#include <tiffio.h>

namespace {

// Every format, in the order start-up registers them.
class ImageFormats : public testing::Test {
protected:
    void SetUp() override {
        ImageIOShutdown();
        for (auto reg : {RegisterImageBMP, RegisterImageJPEG, RegisterImagePNM, RegisterImageTGA, RegisterImageTIFF,
                         RegisterImageIFF, RegisterImagePIX, RegisterImageRaw})
            ASSERT_EQ(1, reg());
    }
    void TearDown() override { ImageIOShutdown(); }

    CvImageFormat* Format(const char* shortName) {
        return ImageIOFormats()->Walk([&](CvImageFormat* f) { return std::string(f->GetShortName()) == shortName; });
    }

    // Saves the image with the format name into dir, returns the path (empty when the save failed).
    std::string Save(const ScratchDir& dir, const CvImage& image, const char* formatName, const std::string& file) {
        const std::string path = dir.File(file);
        return ImageIOSave(const_cast<CvImage*>(&image), UIString(path.c_str()), formatName, nullptr) ? path : "";
    }

    // The short name of the format that loads the file, "" when none does.
    std::string LoadedBy(const std::string& path, CvImage* image) {
        CvIO io;
        if (!io.Open(path.c_str(), CVIO_READ))
            return "?";
        std::string by;
        ImageIOFormats()->Walk([&](CvImageFormat* f) {
            f->Attach(&io, 0);
            io.Seek(0, CVIO_SEEK_ABSOLUTE);
            if (!f->Probe())
                return false;
            io.Seek(0, CVIO_SEEK_ABSOLUTE);
            if (f->Read(image, nullptr) != 1)
                return false;
            by = f->GetShortName();
            return true;
        });
        return by;
    }
};

}  // namespace

TEST_F(ImageFormats, NamesDescriptionsAndSaveNames) {
    const struct {
        const char* shortName;
        const char* longName;
        const char* pattern;
        std::vector<const char*> saveNames;  // in any case
        const char* description;             // null: no description
        const char* filePattern;
        const char* name;
    } kFormats[] = {
        {"BMP", "Bitmap", "bmp", {"BMP", "bmp"}, "BMP File", "*.bmp", "BMP"},
        {"JPEG", "JPEG", "*.jpg", {"JPEG", "jpg", "Jpg"}, "JPEG File", "*.jpg;*.jpeg", "JPEG"},
        {"PNM", "PNM", "*.pnm", {}, nullptr, nullptr, nullptr},
        {"TGA", "Targa Image File", "*.tga", {"TGA", "tga"}, "Targa Image File", "*.tga", "TGA"},
        {"TIFF", "Tiff", "*.tiff;*.tif", {"TIFF", "tif"}, "TIFF File", "*.tif;*.tiff", "TIFF"},
        {"IFF", "Maya IFF", "iff", {"IFF", "iff"}, "IFF File", "*.iff", "IFF"},
        {"PIX", "Alias|Wavefront PIX", "pix", {"PIX", "pix"}, "Alias|Wavefront PIX File", "*.pix", "PIX"},
        {"RAW", "Raw Image File", "*.raw", {"RAW", "raw"}, "Raw Image File", "*.raw", "RAW"},
    };
    std::vector<std::string> order;
    ImageIOFormats()->Walk([&](CvImageFormat* f) {
        order.push_back(f->GetShortName());
        return false;
    });
    EXPECT_EQ((std::vector<std::string>{"BMP", "JPEG", "PNM", "TGA", "TIFF", "IFF", "PIX", "RAW"}), order);
    for (const auto& c : kFormats) {
        SCOPED_TRACE(c.shortName);
        CvImageFormat* f = Format(c.shortName);
        ASSERT_NE(nullptr, f);
        EXPECT_STREQ(c.longName, f->GetLongName());
        EXPECT_STREQ(c.pattern, f->GetExtensionPattern());
        for (const char* name : c.saveNames)
            EXPECT_EQ(1, f->IsName(name)) << name;
        for (const char* name : {"PNM", "png", "", "BMPX"})
            EXPECT_EQ(0, f->IsName(name)) << name;
        EXPECT_EQ(0, f->IsName(nullptr));
        CvString description, pattern, name;
        EXPECT_EQ(c.description ? 1 : 0, f->Describe(0, 0, description, pattern, name));
        if (c.description) {
            EXPECT_EQ(c.description, description);
            EXPECT_EQ(c.filePattern, pattern);
            EXPECT_EQ(c.name, name);
        }
        EXPECT_EQ(0, f->Describe(1, 0, description, pattern, name));
    }
}

TEST_F(ImageFormats, EachFormatLoadsItsOwnFilesThroughTheRegistry) {
    ScratchDir dir;
    CvImage image;
    FillTestImage(image, 12, 12, CVECOL_RGB24);
    const struct {
        const char* saveName;
        const char* file;
        const char* loadedBy;
    } kCases[] = {
        {"bmp", "a.bmp", "BMP"},   {"jpg", "a.jpg", "JPEG"}, {"TGA", "a.tga", "TGA"}, {"tif", "a.tif", "TIFF"},
        {"IFF", "a.iff", "IFF"},   {"PIX", "a.pix", "PIX"},  {"RAW", "a.raw", "RAW"},
        // Probes look at content: a bitmap named like a Targa file is a bitmap.
        {"BMP", "bitmap.tga", "BMP"},
        // PIX and raw files are recognised by their extension, in any case.
        {"PIX", "upper.PIX", "PIX"}, {"RAW", "upper.Raw", "RAW"},
        {"PIX", "pix.bin", ""},      {"RAW", "raw.bin", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = Save(dir, image, c.saveName, c.file);
        ASSERT_FALSE(path.empty());
        CvImage back;
        EXPECT_EQ(c.loadedBy, LoadedBy(path, &back));
        EXPECT_EQ(c.loadedBy[0] ? 1 : 0, ImageIOLoad(&back, UIString(path.c_str()), UIString(), nullptr));
        if (c.loadedBy[0] && std::string(c.loadedBy) != "JPEG") {
            EXPECT_EQ(ColoursOf(image), ColoursOf(back));
        }
    }
    // A text pixmap has no writer; it loads by its signature.
    WriteFileText(dir.File("text.anything"), "P3 1 1 255 1 2 3");
    CvImage back;
    EXPECT_EQ("PNM", LoadedBy(dir.File("text.anything"), &back));
    EXPECT_EQ(std::vector<uint32_t>{0xFF010203}, PixelsOf(back));
    EXPECT_EQ("", Save(dir, image, "PNM", "x.pnm"));
}

TEST_F(ImageFormats, ProbesLookOnlyWhereTheirSignaturesAre) {
    ScratchDir dir;
    CvImage image;
    FillTestImage(image, 5, 5, CVECOL_ARGB32);
    const std::string tga = Save(dir, image, "TGA", "footer.tga");
    ASSERT_FALSE(tga.empty());
    // Without the version-2 footer a Targa file is recognised by its name and header alone.
    Bytes bytes = ReadFileBytes(tga);
    bytes.resize(bytes.size() - 26);
    WriteFileBytes(dir.File("nofooter.tga"), bytes);
    WriteFileBytes(dir.File("nofooter.bin"), bytes);
    CvImage back;
    EXPECT_EQ("TGA", LoadedBy(dir.File("nofooter.tga"), &back));
    EXPECT_EQ(PixelsOf(image), PixelsOf(back));
    EXPECT_EQ("", LoadedBy(dir.File("nofooter.bin"), &back));
    // A footer 2586 bytes before the end is found too.
    bytes = ReadFileBytes(tga);
    bytes.resize(bytes.size() + 2586 - 18, 0);
    WriteFileBytes(dir.File("late.tga"), bytes);
    EXPECT_EQ("TGA", LoadedBy(dir.File("late.tga"), &back));

    // A raw file is taken only at start offset 0; a bitmap anywhere in a stream.
    const std::string raw = Save(dir, image, "RAW", "x.raw");
    ASSERT_FALSE(raw.empty());
    auto io = OpenRead(raw);
    EXPECT_EQ(1, ImageIOLoadFromStream(&back, io.get(), 0, nullptr));
    EXPECT_EQ(0, ImageIOLoadFromStream(&back, io.get(), 3, nullptr));
    Bytes embedded(100, 0xEE);
    const Bytes bmp = ReadFileBytes(Save(dir, image, "BMP", "x.bmp"));
    embedded.insert(embedded.end(), bmp.begin(), bmp.end());
    auto withPrefix = StreamOver(dir, "embedded.bin", embedded);
    CvImage fromOffset;
    ASSERT_EQ(1, ImageIOLoadFromStream(&fromOffset, withPrefix.get(), 100, nullptr));
    EXPECT_EQ(ColoursOf(image), ColoursOf(fromOffset));
}

TEST_F(ImageFormats, CorruptJpegShowsNoBoxAndTheLoadGoesOnWithLaterFormats) {
    ScratchDir dir;
    // JPEG's probe accepts this file (JFIF at bytes 6 to 9) but the library fails on it; its
    // extension makes it a raw file too, which a later format reads: 16 x 16 x 3 bytes.
    Bytes bytes(768, 0x40);
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                            0x00, 0x01, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x02};
    std::copy(std::begin(head), std::end(head), bytes.begin());
    WriteFileBytes(dir.File("broken.raw"), bytes);
    win32test::ClearMessageBoxLog();
    CvImage image;
    ASSERT_EQ(1, ImageIOLoad(&image, UIString(dir.File("broken.raw").c_str()), UIString(), nullptr));
    EXPECT_EQ(CVECOL_RGB24, image.GetColorSpace());
    EXPECT_EQ(16, image.GetWidth());
    EXPECT_EQ("", ImageIOGetLastError());
    // A damaged file is no internal error: no box, and the reason names the file.
    WriteFileBytes(dir.File("broken.jpg"), bytes);
    CvImage none;
    EXPECT_EQ(0, ImageIOLoad(&none, UIString(dir.File("broken.jpg").c_str()), UIString(), nullptr));
    EXPECT_EQ(0u, ImageIOGetLastError().find(dir.File("broken.jpg") + ": the file is damaged (")) << ImageIOGetLastError();
    EXPECT_TRUE(win32test::MessageBoxLog().empty());
}

// A file that no reader recognises is refused with the readers tried and, where its first bytes
// show a format this build does not read (or a form of one its reader does not take), that format.
// Every file of the kind another program writes and every refusal carries a reason.
TEST_F(ImageFormats, FilesNoReaderRecognisesAreRefusedNamingWhatTheyAre) {
    ScratchDir dir;
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    const Bytes dib = [] {
        Bytes b(40 + 4, 0);  // an info header and one 24-bit pixel, no file header
        CvPutLE32(&b[0], 40);
        CvPutLE32(&b[4], 1);
        CvPutLE32(&b[8], 1);
        CvPutLE16(&b[12], 1);
        CvPutLE16(&b[14], 24);
        return b;
    }();
    const Bytes pix8 = [] {
        PixHeader h;
        h.width = h.height = 2;
        h.bitsPerPixel = 8;
        Bytes b(kPixHeaderBytes);
        PixPutHeader(h, b.data());
        b.insert(b.end(), {4, 9});
        return b;
    }();
    const Bytes random = [] {
        Bytes b(4096);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(TestHash(static_cast<int>(i), 5, 1));
        return b;
    }();
    const struct {
        const char* file;
        Bytes bytes;
        const char* format;  // null: no format named
    } kFiles[] = {
        {"grey.pgm", text("P5\n2 2\n255\n\x01\x02\x03\x04"), "a binary PNM greymap (P5)"},
        {"colour.ppm", text("P6 1 1 255\n\x01\x02\x03"), "a binary PNM pixmap (P6)"},
        {"picture.pam", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x07"), "a PAM picture (P7)"},
        {"big.tif", Bytes{'I', 'I', 0x2B, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, "a BigTIFF file"},
        {"big-endian.tif", Bytes{'M', 'M', 0, 0x2B, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}, "a BigTIFF file"},
        {"picture.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, "a PNG file"},
        {"picture.gif", text("GIF89a\x01\x00\x01\x00\x00\x00\x00"), "a GIF file"},
        {"picture.dib", dib, "a bitmap without its file header (a .dib)"},
        {"matte.pix", pix8, "an Alias PIX file of 8 bits a pixel (24 are read)"},
        {"random.bin", random, nullptr},
        {"empty.bin", Bytes{}, nullptr},
    };
    const std::string tried = " (tried BMP, JPEG, PNM, TGA, TIFF, IFF, PIX, RAW)";
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.file);
        const std::string path = dir.File(f.file);
        WriteFileBytes(path, f.bytes);
        CvImage image;
        EXPECT_EQ(0, ImageIOLoad(&image, UIString(path.c_str()), UIString(), nullptr));
        const std::string named = f.format ? std::string(": it is ") + f.format + ", which this build does not read" : "";
        EXPECT_EQ(path + ": no reader recognises the file" + named + tried, ImageIOGetLastError());
    }
}

namespace {

Bytes TgaClaiming(uint8_t type, int side, int depth, const Bytes& data) {
    TgaHeader h;
    h.imageType = type;
    h.width = h.height = static_cast<uint16_t>(side);
    h.pixelDepth = static_cast<uint8_t>(depth);
    h.descriptor = 0x20;
    Bytes b(kTgaHeaderBytes);
    TgaPutHeader(h, b.data());
    b.reserve(b.size() + data.size());
    b.insert(b.end(), data.begin(), data.end());
    const Bytes footer = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N',
                          '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
    b.insert(b.end(), footer.begin(), footer.end());
    return b;
}

Bytes BmpClaiming(int side, int bits, uint32_t compression, const Bytes& data) {
    const uint32_t palette = bits == 24 ? 0 : 4u << bits;
    BmpHeader h;
    h.dataOffset = kBmpHeaderBytes + palette;
    h.width = h.height = side;
    h.bitsPerPixel = static_cast<uint16_t>(bits);
    h.compression = compression;
    Bytes b(kBmpHeaderBytes);
    BmpPutHeader(h, b.data());
    b.reserve(b.size() + palette + data.size());
    for (uint32_t i = 0; i < palette; ++i)
        b.push_back(static_cast<uint8_t>(i % 4 == 3 ? 0 : i / 4 * 7 + i % 4));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace

// Files of a few hundred bytes whose headers claim images of hundreds of megabytes: each format
// refuses them before it allocates, clears or decodes such an image, and says why. Above the pixel
// ceiling the size alone refuses them; below it (8000 x 8000), data that end before the picture
// does. Measured in heap bytes (the most the load holds at once) and capped in CPU time.
TEST_F(ImageFormats, TinyFilesClaimingHugeImagesAreRefusedCheaply) {
    using codectest::JpegClaiming;
    using codectest::TiffPatched;
    ScratchDir dir;
    const std::string seeds = std::string(CORVANE_TEST_DATA) + "/../../fuzz/seeds/images/";
    CvImage small;
    FillTestImage(small, 16, 16, CVECOL_RGB24);
    const Bytes jpeg = ReadFileBytes(Save(dir, small, "JPEG", "small.jpg"));
    const Bytes tiff = ReadFileBytes(Save(dir, small, "TIFF", "small.tif"));
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(tiff.empty());
    const Bytes pix = [] {
        PixHeader h;
        h.width = h.height = 16000;
        h.bitsPerPixel = kPixDepth;
        Bytes b(kPixHeaderBytes);
        PixPutHeader(h, b.data());
        b.insert(b.end(), {255, 1, 2, 3});
        return b;
    }();
    // A picture of noise, 16 x 16, in the layouts below; their headers then claim far more.
    const codectest::Samples noise = [](int x, int y, int c) { return static_cast<uint8_t>(TestHash(x, y, 7 + c)); };
    auto arithmetic = [&](bool progressive) {
        return codectest::EncodeJpeg({16, 16, 1, /*arithmetic=*/true, progressive}, noise);
    };
    auto tiffOf = [&](uint16_t compression, uint16_t bits, uint16_t samples, uint16_t photometric) {
        codectest::TiffShape shape;
        shape.bits = bits;
        shape.samples = samples;
        shape.photometric = photometric;
        shape.compression = compression;
        shape.rowsPerStrip = 16;
        return codectest::WriteTiff(dir.File("made.tif"), shape, noise);
    };
    // One valid row of 8000 grey pixels, the picture's height and its strip's rows then set to
    // rows: the first row decodes, and nothing is made of the rest until the picture's memory.
    auto oneRowClaiming = [&](uint16_t compression, uint32_t rows) {
        codectest::TiffShape shape;
        shape.width = 8000;
        shape.height = 1;
        shape.compression = compression;
        shape.rowsPerStrip = 1;
        const Bytes row = codectest::WriteTiff(dir.File("row.tif"), shape, [](int, int, int) { return uint8_t{0}; });
        return TiffPatched(row, {{TIFFTAG_IMAGELENGTH, rows}, {TIFFTAG_ROWSPERSTRIP, rows}});
    };
    const Bytes zstd = tiffOf(COMPRESSION_ZSTD, 8, 3, PHOTOMETRIC_RGB);
    const Bytes lzma = tiffOf(COMPRESSION_LZMA, 8, 3, PHOTOMETRIC_RGB);
    const Bytes webp = tiffOf(COMPRESSION_WEBP, 8, 3, PHOTOMETRIC_RGB);
    const Bytes lerc = tiffOf(COMPRESSION_LERC, 8, 3, PHOTOMETRIC_RGB);
    const Bytes jbig = tiffOf(COMPRESSION_JBIG, 1, 1, PHOTOMETRIC_MINISWHITE);
    // JBIG blocks whose own headers claim another picture than the file's fields give: the
    // library's decoder would set up the picture its header claims, and end the process where that
    // cannot be had.
    const Bytes jbigBlock = codectest::JbigBlock(dir.File("block.tif"), 16, 8, noise);
    auto jbigOf = [&](uint32_t side, uint32_t rowsPerStrip, const std::vector<Bytes>& blocks) {
        return codectest::TiffOfJbigBlocks(dir.File("blocks.tif"), side, side, rowsPerStrip, blocks);
    };
    constexpr const char* kJbigHeader = "its JBIG block ";
    const Bytes pixarLog = tiffOf(COMPRESSION_PIXARLOG, 8, 3, PHOTOMETRIC_RGB);
    // Schemes no writer here makes: the plain strip of 768 bytes, said to be coded so.
    auto tiffCodedAs = [&](uint16_t compression, uint16_t photometric) {
        return TiffPatched(tiff, {{TIFFTAG_COMPRESSION, compression}, {TIFFTAG_PHOTOMETRIC, photometric}});
    };
    const Bytes g4 = tiffOf(COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE);
    const Bytes g3 = tiffOf(COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE);
    const Bytes jpegInTiff = tiffOf(COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_RGB);
    auto tiffClaiming = [](const Bytes& b, uint32_t side) {
        return TiffPatched(b, {{TIFFTAG_IMAGEWIDTH, side}, {TIFFTAG_IMAGELENGTH, side}, {TIFFTAG_ROWSPERSTRIP, side}});
    };
    constexpr const char* kTooLarge = "the picture is larger than 178956970 pixels";
    constexpr const char* kEndsEarly = "the file ends before the picture does";
    constexpr const char* kTooLargeToHold = "the picture is too large to hold";
    // Arithmetic-coded data that reach the end marker with most rows left: a cut file or a plain picture.
    constexpr const char* kRowsLeft = "its coded data reach the end of the picture with more than half of its rows still to decode (";
    constexpr const char* kBlockTooLarge = "its blocks of 192000000 bytes are more than a LERC or WebP picture may have";
    // One row of runs as wide as the picture, then end of line and end of bitmap.
    auto rowOfRuns = [](int width) {
        Bytes b;
        for (int left = width; left > 0; left -= 255)
            b.insert(b.end(), {static_cast<uint8_t>(std::min(left, 255)), 0x12});
        b.insert(b.end(), {0, 0, 0, 1});
        return b;
    };
    // A few hundred bytes of one escape code, then end of bitmap.
    auto repeated = [](const Bytes& code, int times) {
        Bytes b;
        for (int i = 0; i < times; ++i)
            b.insert(b.end(), code.begin(), code.end());
        b.insert(b.end(), {0, 1});
        return b;
    };
    const struct {
        const char* what;
        const char* file;
        Bytes bytes;
        const char* reason;  // what ImageIOGetLastError says after the file's name
    } kCases[] = {
        {"Targa, 16384 x 16384 x 32 bits, no pixels", "raw.tga", TgaClaiming(kTgaTypeTrueColour, 16384, 32, {}), kTooLarge},
        {"Targa, run-length, one packet", "rle.tga", TgaClaiming(kTgaTypeRunLength, 16384, 32, {0xFF, 1, 2, 3, 4}), kTooLarge},
        {"Targa, 8000 x 8000 x 24 bits, 12 bytes of pixels", "raw8000.tga",
         TgaClaiming(kTgaTypeTrueColour, 8000, 24, Bytes(12, 7)), kEndsEarly},
        {"Targa, run-length, 8000 x 8000, one packet", "rle8000.tga",
         TgaClaiming(kTgaTypeRunLength, 8000, 32, {0xFF, 1, 2, 3, 4}), kEndsEarly},
        {"BMP, 16384 x 16384 x 24 bits, 4 bytes of pixels", "raw.bmp", BmpClaiming(16384, 24, kBmpUncompressed, {1, 2, 3, 4}), kTooLarge},
        {"BMP, 8000 x 8000 x 24 bits, 4 bytes of pixels", "raw8000.bmp", BmpClaiming(8000, 24, kBmpUncompressed, {1, 2, 3, 4}), kEndsEarly},
        {"BMP, RLE4, one run", "rle4.bmp", BmpClaiming(30000, 4, kBmpRle4, {0x10, 0x12}), kTooLarge},
        {"BMP, RLE8, one run", "rle8.bmp", BmpClaiming(30000, 8, kBmpRle8, {0xFF, 7}), kTooLarge},
        {"BMP, RLE4, end of bitmap at once", "eob4.bmp", BmpClaiming(32767, 4, kBmpRle4, {0, 1}), kTooLarge},
        {"BMP, RLE8, end of bitmap at once", "eob8.bmp", BmpClaiming(32767, 8, kBmpRle8, {0, 1}), kTooLarge},
        {"BMP, RLE8, end of line, then end of bitmap", "eol.bmp", BmpClaiming(32767, 8, kBmpRle8, {0, 0, 0, 1}), kTooLarge},
        {"BMP, RLE8, a delta escape", "delta.bmp", BmpClaiming(32767, 8, kBmpRle8, {0, 2, 200, 255, 0, 1}), kTooLarge},
        {"BMP, RLE4, one written row, then end of bitmap", "row.bmp", BmpClaiming(32767, 4, kBmpRle4, rowOfRuns(32767)), kTooLarge},
        {"BMP, RLE4, one written row, then end of bitmap, 8000 x 8000", "row-8000.bmp",
         BmpClaiming(8000, 4, kBmpRle4, rowOfRuns(8000)), kEndsEarly},
        {"BMP, RLE8, one written row, then end of bitmap, 13000 x 13000", "row-13000.bmp",
         BmpClaiming(13000, 8, kBmpRle8, rowOfRuns(13000)), kEndsEarly},
        {"BMP, RLE8, end-of-line codes only, 8000 x 8000", "eols-8000.bmp",
         BmpClaiming(8000, 8, kBmpRle8, repeated({0, 0}, 200)), kEndsEarly},
        {"BMP, RLE4, end-of-line codes only, 13000 x 13000", "eols-13000.bmp",
         BmpClaiming(13000, 4, kBmpRle4, repeated({0, 0}, 200)), kEndsEarly},
        {"BMP, RLE8, deltas only, 8000 x 8000", "deltas-8000.bmp",
         BmpClaiming(8000, 8, kBmpRle8, repeated({0, 2, 255, 255}, 40)), kEndsEarly},
        {"BMP, RLE4, deltas only, 13000 x 13000", "deltas-13000.bmp",
         BmpClaiming(13000, 4, kBmpRle4, repeated({0, 2, 255, 255}, 60)), kEndsEarly},
        {"BMP found by fuzzing, RLE8 of 20 x 5701644 in 1202 bytes", "fuzz-rle8.bmp",
         ReadFileBytes(std::string(CORVANE_TEST_DATA) + "/bmp_rle8_tiny_file_tall_blank_picture.bmp"), kEndsEarly},
        {"BMP, RLE4, end of bitmap at once, 8000 x 8000", "eob4-8000.bmp", BmpClaiming(8000, 4, kBmpRle4, {0, 1}), kEndsEarly},
        {"BMP, RLE8, end of bitmap at once, 8000 x 8000", "eob8-8000.bmp", BmpClaiming(8000, 8, kBmpRle8, {0, 1}), kEndsEarly},
        {"BMP found by fuzzing, 12 x 16449545", "tall.bmp",
         ReadFileBytes(std::string(CORVANE_TEST_DATA) + "/bmp_tall_header_on_a_tiny_file.bmp"), kTooLarge},
        {"JPEG, baseline frame of 16000 x 16000", "frame.jpg", JpegClaiming(jpeg, 16000, 16000), kTooLarge},
        {"JPEG, progressive frame of 16000 x 16000", "progressive.jpg",
         JpegClaiming(ReadFileBytes(seeds + "jpeg/progressive.jpg"), 16000, 16000), kTooLarge},
        {"JPEG, baseline frame of 8000 x 8000", "frame8000.jpg", JpegClaiming(jpeg, 8000, 8000), kEndsEarly},
        {"JPEG, progressive frame of 8000 x 8000", "progressive8000.jpg",
         JpegClaiming(ReadFileBytes(seeds + "jpeg/progressive.jpg"), 8000, 8000), kEndsEarly},
        {"JPEG, arithmetic, 16000 x 16000", "arith.jpg", JpegClaiming(arithmetic(false), 16000, 16000), kTooLarge},
        {"JPEG, arithmetic, progressive, 16000 x 16000", "arith-progressive.jpg",
         JpegClaiming(arithmetic(true), 16000, 16000), kTooLarge},
        {"JPEG, arithmetic, 8000 x 8000", "arith8000.jpg", JpegClaiming(arithmetic(false), 8000, 8000), kRowsLeft},
        // Every scan there, each short: the decoder would take the blank picture, 507 MB, and its
        // coefficients, 1,014 MB.
        {"JPEG, arithmetic, progressive 4:4:4, 13000 x 13000", "arith-progressive-444.jpg",
         JpegClaiming(codectest::EncodeJpeg({16, 16, 3, /*arithmetic=*/true, /*progressive=*/true, /*fullColour=*/true}, noise),
                      13000, 13000),
         kTooLargeToHold},
        // Cut in its first scan: a file whose every scan is there loads, however little data each
        // holds (the decoder takes a plain picture so).
        {"JPEG, arithmetic, progressive, 8000 x 8000, cut in its first scan and closed", "arith-progressive8000.jpg",
         codectest::JpegCutInTheFirstScan(JpegClaiming(arithmetic(true), 8000, 8000), 4), kRowsLeft},
        {"TIFF, 16000 x 16000, one uncompressed strip of 768 bytes", "raw.tif", tiffClaiming(tiff, 16000), kTooLarge},
        {"TIFF, 8000 x 8000, one uncompressed strip of 768 bytes", "raw8000.tif", tiffClaiming(tiff, 8000), kEndsEarly},
        {"TIFF, a strip that runs past the end of the file", "past.tif",
         TiffPatched(tiffClaiming(tiff, 8000), {{TIFFTAG_STRIPBYTECOUNTS, 768000000}}), kEndsEarly},
        {"TIFF, LZW strips of 16000 x 16000", "lzw.tif",
         TiffPatched(ReadFileBytes(seeds + "tiff/lzw.tif"), {{TIFFTAG_IMAGEWIDTH, 16000}, {TIFFTAG_IMAGELENGTH, 16000}}),
         kTooLarge},
        {"TIFF, G4 of 16383 x 16383", "g4.tif", tiffClaiming(g4, 16383), kTooLarge},
        {"TIFF, G3 of 16383 x 16383", "g3.tif", tiffClaiming(g3, 16383), kTooLarge},
        {"TIFF, JPEG of 16383 x 16383", "jpeg.tif", tiffClaiming(jpegInTiff, 16383), kTooLarge},
        {"TIFF, G4 of 8000 x 8000", "g4-8000.tif", tiffClaiming(g4, 8000), kEndsEarly},
        {"TIFF, G3 of 8000 x 8000", "g3-8000.tif", tiffClaiming(g3, 8000), kEndsEarly},
        {"TIFF, JPEG of 8000 x 8000", "jpeg-8000.tif", tiffClaiming(jpegInTiff, 8000), kEndsEarly},
        {"TIFF, 16383 strips of 8000 pixels sharing 126 bytes", "shared.tif", codectest::TiffOfSharedStrips(8000, 16383),
         kEndsEarly},
        {"TIFF, ZSTD of 8000 x 8000", "zstd-8000.tif", tiffClaiming(zstd, 8000), kEndsEarly},
        {"TIFF, LZMA of 8000 x 8000", "lzma-8000.tif", tiffClaiming(lzma, 8000), kEndsEarly},
        {"TIFF, ZSTD, one valid row of 8000, 8000 rows claimed", "zstd-row-8000.tif",
         oneRowClaiming(COMPRESSION_ZSTD, 8000), kEndsEarly},
        {"TIFF, LZMA, one valid row of 8000, 8000 rows claimed", "lzma-row-8000.tif",
         oneRowClaiming(COMPRESSION_LZMA, 8000), kEndsEarly},
        {"TIFF, ZSTD, one valid row of 8000, 13000 rows claimed", "zstd-row-13000.tif",
         oneRowClaiming(COMPRESSION_ZSTD, 13000), kEndsEarly},
        {"TIFF, LZMA, one valid row of 8000, 13000 rows claimed", "lzma-row-13000.tif",
         oneRowClaiming(COMPRESSION_LZMA, 13000), kEndsEarly},
        {"TIFF, WebP of 8000 x 8000", "webp-8000.tif", tiffClaiming(webp, 8000), kBlockTooLarge},
        {"TIFF, LERC of 8000 x 8000", "lerc-8000.tif", tiffClaiming(lerc, 8000), kBlockTooLarge},
        {"TIFF, WebP of 1500 x 1500", "webp-1500.tif", tiffClaiming(webp, 1500), kEndsEarly},
        {"TIFF, LERC of 1500 x 1500", "lerc-1500.tif", tiffClaiming(lerc, 1500), kEndsEarly},
        {"TIFF, JBIG of 8000 x 8000, its block of 16 x 16", "jbig-8000.tif", tiffClaiming(jbig, 8000), kJbigHeader},
        {"TIFF, JBIG of 8000 x 8000, its block claiming 4294967288 x 8000", "jbig-wide.tif",
         jbigOf(8000, 8000, {codectest::JbigBlockClaiming(jbigBlock, 4294967288u, 8000)}), kJbigHeader},
        {"TIFF, JBIG of 8000 x 8000, its block claiming 8000 x 4,000,000", "jbig-tall.tif",
         jbigOf(8000, 8000, {codectest::JbigBlockClaiming(jbigBlock, 8000, 4000000)}), kJbigHeader},
        {"TIFF, JBIG of 16 x 16 in two strips, the second claiming a width of 4294967288", "jbig-second.tif",
         jbigOf(16, 8, {jbigBlock, codectest::JbigBlockClaiming(jbigBlock, 4294967288u, 8)}), kJbigHeader},
        {"TIFF found by fuzzing, JBIG of 16 x 8 in 296 bytes, its block claiming a width of 2159280144", "fuzz-jbig.tif",
         ReadFileBytes(std::string(CORVANE_TEST_DATA) + "/tiff_jbig_block_claims_huge_width.tif"), kJbigHeader},
        {"TIFF, PixarLog of 8000 x 8000", "pixarlog-8000.tif", tiffClaiming(pixarLog, 8000), kEndsEarly},
        {"TIFF, SGILog of 8000 x 8000", "sgilog-8000.tif",
         tiffClaiming(tiffCodedAs(COMPRESSION_SGILOG, PHOTOMETRIC_LOGLUV), 8000), kEndsEarly},
        {"TIFF, SGILog24 of 8000 x 8000", "sgilog24-8000.tif",
         tiffClaiming(tiffCodedAs(COMPRESSION_SGILOG24, PHOTOMETRIC_LOGLUV), 8000), kEndsEarly},
        {"TIFF, ThunderScan of 8000 x 8000", "thunder-8000.tif",
         tiffClaiming(tiffCodedAs(COMPRESSION_THUNDERSCAN, PHOTOMETRIC_RGB), 8000), kEndsEarly},
        {"TIFF, NeXT of 8000 x 8000", "next-8000.tif", tiffClaiming(tiffCodedAs(COMPRESSION_NEXT, PHOTOMETRIC_RGB), 8000),
         kEndsEarly},
        {"TIFF, JPEG 2000 (34712) of 8000 x 8000", "jp2k-8000.tif", tiffClaiming(tiffCodedAs(34712, PHOTOMETRIC_RGB), 8000),
         "its compression (scheme 34712) is not one this reader decodes"},
        {"TIFF, JPEG 2000 (32947) of 8000 x 8000", "jp2k-32947-8000.tif",
         tiffClaiming(tiffCodedAs(32947, PHOTOMETRIC_RGB), 8000), "its compression (scheme 32947) is not one this reader decodes"},
        {"PNM, binary bitmap of 9999 x 9999", "bits.pbm", Bytes{'P', '4', ' ', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '\n', 0xFF},
         kEndsEarly},
        {"PNM, text greymap of 8000 x 8000, three samples", "grey.pgm", [] {
             const std::string text = "P2\n8000 8000\n255\n1 2 3\n";
             return Bytes(text.begin(), text.end());
         }(), kEndsEarly},
        {"PNM, text greymap of 16000 x 16000", "grey16000.pgm", [] {
             const std::string text = "P2 16000 16000 255 1 2 3";
             return Bytes(text.begin(), text.end());
         }(), kTooLarge},
        {"PIX, 16000 x 16000, one packet", "one.pix", pix, kTooLarge},
    };
    constexpr int64_t kBound = 16 * 1000 * 1000;
    constexpr int kCpuSeconds = 1;  // the finest cap the system offers
    constexpr double kOptimisedCpuSeconds = 0.2;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File(c.file);
        WriteFileBytes(path, c.bytes);
        // Tiny: a few hundred bytes, but for the strip tables of the shared strips.
        ASSERT_LT(c.bytes.size(), 200000u);
        CvImage image;
        EXPECT_EQ(0, ImageIOLoad(&image, UIString(path.c_str()), UIString(), nullptr));
        EXPECT_EQ(path + ": " + c.reason, ImageIOGetLastError().substr(0, path.size() + 2 + std::strlen(c.reason)))
            << ImageIOGetLastError();
        const BoundedRun run = RunBounded(
            [&] {
                CvImage again;
                (void)ImageIOLoad(&again, UIString(path.c_str()), UIString(), nullptr);
            },
            kCpuSeconds, kBound);
        EXPECT_TRUE(run.finished) << run.why;
        EXPECT_LT(run.peakHeap, static_cast<uint64_t>(kBound));
        // Optimised, each refusal takes a few milliseconds: a tenth of the CPU cap's finest step
        // still catches one grown tenfold and more.
        EXPECT_EQ("", OverOptimisedBound("the refusal", run.cpuSeconds, kOptimisedCpuSeconds, "s of processor time"));
    }
    // The check lets through the files it must: a strip whose JBIG header gives its own block loads
    // (the library's decoder takes one strip only), pictures of fewer rows than the library's
    // encoder gives a stripe (two) among them.
    for (int rows : {8, 1, 2, 3}) {
        SCOPED_TRACE(rows);
        const std::string written = dir.File("block.tif");  // the file the library's encoder writes
        const Bytes block = codectest::JbigBlock(written, 16, static_cast<uint32_t>(rows), noise);
        const std::string fitting = dir.File("jbig-fitting.tif");
        WriteFileBytes(fitting, codectest::TiffOfJbigBlocks(dir.File("blocks.tif"), 16, static_cast<uint32_t>(rows),
                                                            static_cast<uint32_t>(rows), {block}));
        // The noise's high bit is a black pixel (the pictures are white at 0).
        std::vector<uint32_t> want;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 16; ++x)
                want.push_back(noise(x, y, 0) & 0x80 ? 0x000000u : 0xFFFFFFu);
        for (const std::string& path : {fitting, written}) {
            CvImage image;
            ASSERT_EQ(1, ImageIOLoad(&image, UIString(path.c_str()), UIString(), nullptr)) << ImageIOGetLastError();
            ASSERT_EQ(16, image.GetWidth());
            ASSERT_EQ(rows, image.GetHeight());
            EXPECT_EQ(want, ColoursOf(image)) << path;
        }
    }
}

// The library's JBIG decoder takes a picture of one strip only (and its encoder writes no other). A
// whole file of several strips, each block holding its own rows, is refused saying so, not as a file
// that ends early.
TEST_F(ImageFormats, JbigPicturesOfSeveralStripsAreRefusedSayingSo) {
    ScratchDir dir;
    const codectest::Samples noise = [](int x, int y, int c) { return static_cast<uint8_t>(TestHash(x, y, 7 + c)); };
    const Bytes eight = codectest::JbigBlock(dir.File("block.tif"), 16, 8, noise);
    const Bytes four = codectest::JbigBlock(dir.File("block.tif"), 16, 4, noise);
    const struct {
        const char* what;
        Bytes bytes;
        int strips;
    } kCases[] = {
        {"16 x 16 in two strips of 8 rows", codectest::TiffOfJbigBlocks(dir.File("blocks.tif"), 16, 16, 8, {eight, eight}), 2},
        {"16 x 20 in strips of 8, 8 and 4 rows",
         codectest::TiffOfJbigBlocks(dir.File("blocks.tif"), 16, 20, 8, {eight, eight, four}), 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("strips.tif");
        WriteFileBytes(path, c.bytes);
        CvImage image;
        EXPECT_EQ(0, ImageIOLoad(&image, UIString(path.c_str()), UIString(), nullptr));
        EXPECT_EQ(path + ": its JBIG picture lies in " + std::to_string(c.strips) +
                      " strips, and a JBIG picture of several strips is not read",
                  ImageIOGetLastError());
    }
}

// Below the ceiling a picture loads however large; one pixel more and every reader refuses it,
// before taking its memory, and says so. The ceiling is a setting (here made small).
TEST_F(ImageFormats, EveryReaderKeepsToThePixelCeiling) {
    ScratchDir dir;
    const struct {
        const char* name;
        const char* extension;
        CvEColorSpace code;
    } kFormats[] = {
        {"BMP", "bmp", CVECOL_RGB24}, {"TGA", "tga", CVECOL_ARGB32}, {"TIFF", "tif", CVECOL_RGB24},
        {"IFF", "iff", CVECOL_ARGB32}, {"PIX", "pix", CVECOL_RGB24}, {"JPEG", "jpg", CVECOL_RGB24},
        {"RAW", "raw", CVECOL_RGB24},
    };
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.name);
        CvImage image;
        FillTestImage(image, 40, 40, f.code);
        const std::string path = Save(dir, image, f.name, std::string("picture.") + f.extension);
        ASSERT_FALSE(path.empty());
        for (uint64_t ceiling : {uint64_t{1600}, uint64_t{1599}}) {
            ImageIOSetMaxPixels(ceiling);
            CvImage back;
            const int loaded = ImageIOLoad(&back, UIString(path.c_str()), UIString(), nullptr);
            ImageIOSetMaxPixels(0);
            EXPECT_EQ(ceiling == 1600 ? 1 : 0, loaded) << ceiling;
            if (ceiling == 1599) {
                EXPECT_EQ(path + ": the picture is larger than 1599 pixels (40 x 40)", ImageIOGetLastError());
                EXPECT_EQ(nullptr, back.GetData());
            }
        }
    }
    // The environment can set it too; the setting made in the program wins.
    setenv("CORVANE_MAX_IMAGE_PIXELS", "1000", 1);
    EXPECT_EQ(1000u, ImageIOMaxPixels());
    ImageIOSetMaxPixels(5000);
    EXPECT_EQ(5000u, ImageIOMaxPixels());
    ImageIOSetMaxPixels(0);
    setenv("CORVANE_MAX_IMAGE_PIXELS", "many", 1);
    EXPECT_EQ(kImageIODefaultMaxPixels, ImageIOMaxPixels());
    unsetenv("CORVANE_MAX_IMAGE_PIXELS");
    EXPECT_EQ(kImageIODefaultMaxPixels, ImageIOMaxPixels());
}

// A picture just under the default ceiling (16384 x 10922 grey, 178,946,048 pixels) still loads;
// the same header one row taller is refused.
TEST_F(ImageFormats, AValidPictureJustUnderTheCeilingStillLoads) {
    ScratchDir dir;
    const Bytes file = codectest::EncodeJpeg({16384, 10922, 1, false, false},
                                             [](int x, int y, int) { return static_cast<uint8_t>((x / 64 + y / 64) * 9); });
    ASSERT_LE(16384u * 10922u, kImageIODefaultMaxPixels);
    const std::string path = dir.File("large.jpg");
    WriteFileBytes(path, file);
    CvImage image;
    ASSERT_EQ(1, ImageIOLoad(&image, UIString(path.c_str()), UIString(), nullptr)) << ImageIOGetLastError();
    EXPECT_EQ(16384, image.GetWidth());
    EXPECT_EQ(10922, image.GetHeight());
    EXPECT_EQ(CVECOL_INT8, image.GetColorSpace());
    EXPECT_NEAR(((8000 / 64 + 10000 / 64) * 9) & 0xFF, image.GetData()[size_t{10000} * 16384 + 8000], 3);

    WriteFileBytes(path, codectest::JpegClaiming(file, 16384, 10923));
    CvImage taller;
    EXPECT_EQ(0, ImageIOLoad(&taller, UIString(path.c_str()), UIString(), nullptr));
    EXPECT_NE(std::string::npos, ImageIOGetLastError().find("larger than 178956970 pixels")) << ImageIOGetLastError();
}

TEST_F(ImageFormats, FailedSaveKeepsTheExistingFile) {
    ScratchDir dir;
    const std::string path = dir.File("keep.tga");
    WriteFileText(path, "the user's old file");
    CvImage grey;
    ASSERT_EQ(1, grey.Allocate(4, 4, CVECOL_INT8));
    std::memset(grey.GetData(), 9, 16);
    // Targa takes 3- and 4-byte pixels only.
    EXPECT_EQ(0, ImageIOSave(&grey, UIString(path.c_str()), "TGA", nullptr));
    const Bytes kept = ReadFileBytes(path);
    EXPECT_EQ("the user's old file", std::string(kept.begin(), kept.end()));
    EXPECT_EQ(std::vector<std::string>{"keep.tga"}, FilesIn(dir.Path()));
}

// ---------------------------------------------------------------------------------------------
// Every writer's files read back with ours as written and open in the outside program the tests
// use for that format: ImageMagick (BMP, Targa, TIFF), GraphicsMagick (PIX), OpenImageIO (IFF).

namespace {

enum class Picture { kRGB, kRGBA, kGrey, kPalette2, kPalette16, kPalette256 };

const char* PictureName(Picture p) {
    switch (p) {
    case Picture::kRGB: return "RGB";
    case Picture::kRGBA: return "RGBA";
    case Picture::kGrey: return "grey";
    case Picture::kPalette2: return "palette of 2";
    case Picture::kPalette16: return "palette of 16";
    case Picture::kPalette256: return "palette of 256";
    }
    return "?";
}

void MakePicture(CvImage& image, Picture p, int width, int height) {
    if (p == Picture::kRGB || p == Picture::kRGBA || p == Picture::kGrey) {
        FillTestImage(image, width, height,
                      p == Picture::kRGB ? CVECOL_RGB24 : p == Picture::kRGBA ? CVECOL_ARGB32 : CVECOL_INT8);
        return;
    }
    const int colours = p == Picture::kPalette2 ? 2 : p == Picture::kPalette16 ? 16 : 256;
    ASSERT_EQ(1, image.Allocate(width, height, CVECOL_INDEX8));
    for (int i = 0; i < colours; ++i)
        image.GetPalette()->SetEntry(i, 0xFF000000u | TestHash(i, colours, 9));
    for (int i = 0; i < width * height; ++i)
        image.GetData()[i] = static_cast<uint8_t>(TestHash(i, 3, 4) % static_cast<uint32_t>(colours));
}

struct RoundTripFormat {
    const char* name;       // the save name
    const char* extension;
    bool alpha;             // 4-byte pixels keep their alpha
    bool eightBitPixels;    // takes grey and palette images (Targa refuses them)
};

const RoundTripFormat kRoundTripFormats[] = {
    {"BMP", "bmp", false, true}, {"TGA", "tga", true, false}, {"TIFF", "tif", false, true},
    {"IFF", "iff", true, true},  {"PIX", "pix", false, true},
};

class ImageFormatRoundTrip : public ImageFormats, public testing::WithParamInterface<RoundTripFormat> {};

}  // namespace

TEST_P(ImageFormatRoundTrip, EveryPictureAndSizeReadsBackAndOpensElsewhere) {
    const RoundTripFormat& format = GetParam();
    const std::string compare = ImageMagickTool("compare"), gm = FindTool("gm"), oiiotool = FindTool("oiiotool");
    const std::string name = format.name;
    const bool haveTool = name == "IFF" ? !oiiotool.empty() : name == "PIX" ? !gm.empty() && !compare.empty()
                                                                             : !compare.empty();
    // Without the outside program our own reading is still checked, and the test ends skipped.
    SkippedCases skipped;
    if (!haveTool)
        skipped.Add("opening the files in " + std::string(name == "IFF" ? "OpenImageIO's oiiotool"
                                                          : name == "PIX" ? "GraphicsMagick and ImageMagick's compare"
                                                                          : "ImageMagick's compare"),
                    "the program is not installed");
    ScratchDir dir;
    const struct {
        int width, height;
    } kSizes[] = {{1, 1}, {3, 5}, {64, 64}, {257, 129}};
    std::vector<OiioRead> oiioReads;
    std::vector<std::vector<uint32_t>> oiioExpected;
    for (Picture picture : {Picture::kRGB, Picture::kRGBA, Picture::kGrey, Picture::kPalette2, Picture::kPalette16,
                            Picture::kPalette256}) {
        for (const auto& size : kSizes) {
            const std::string what =
                std::string(PictureName(picture)) + " " + std::to_string(size.width) + " x " + std::to_string(size.height);
            SCOPED_TRACE(what);
            CvImage image;
            MakePicture(image, picture, size.width, size.height);
            const std::string file = "out-" + std::to_string(static_cast<int>(picture)) + "-" +
                                     std::to_string(size.width) + "." + format.extension;
            const std::string path = Save(dir, image, format.name, file);
            const bool eightBit = image.GetBytesPerPixel() == 1;
            if (eightBit && !format.eightBitPixels) {
                EXPECT_TRUE(path.empty());
                continue;
            }
            ASSERT_FALSE(path.empty());
            const bool alpha = format.alpha && picture == Picture::kRGBA;
            const std::vector<uint32_t> expected = alpha ? PixelsOf(image) : ColoursOf(image);
            CvImage back;
            ASSERT_EQ(1, ImageIOLoad(&back, UIString(path.c_str()), UIString(), nullptr));
            ASSERT_EQ(size.width, back.GetWidth());
            ASSERT_EQ(size.height, back.GetHeight());
            EXPECT_EQ(expected, alpha ? PixelsOf(back) : ColoursOf(back));
            if (!haveTool)
                continue;
            if (name == "IFF") {
                oiioReads.push_back({path, size.width, size.height, alpha});
                oiioExpected.push_back(expected);
                continue;
            }
            const std::string reference = dir.File(alpha ? "reference.pam" : "reference.ppm");
            WriteReferencePNM(reference, image, alpha);
            std::string theirs = path;
            if (name == "PIX") {
                theirs = dir.File("gm.ppm");
                const ToolResult r = RunTool(gm, {"convert", "pix:" + path, "-depth", "8", "ppm:" + theirs});
                ASSERT_EQ(0, r.exitCode) << r.output;
            }
            EXPECT_EQ(0, ImageMagickDifference(compare, theirs, reference));
        }
    }
    if (!oiioReads.empty()) {
        std::vector<std::vector<uint32_t>> seen;
        ASSERT_TRUE(OiioPixels(oiiotool, dir.Path(), oiioReads, &seen));
        for (size_t i = 0; i < oiioReads.size(); ++i) {
            SCOPED_TRACE(oiioReads[i].file);
            EXPECT_EQ(oiioExpected[i], seen[i]);
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

INSTANTIATE_TEST_SUITE_P(Writers, ImageFormatRoundTrip, testing::ValuesIn(kRoundTripFormats),
                         [](const testing::TestParamInfo<RoundTripFormat>& info) { return std::string(info.param.name); });

// Writers whose bytes are fixed by their format give the same bytes for the same picture: these
// digests (64-bit FNV-1a of the file) were taken before whole-row conversion replaced the per-pixel
// reads. 0: the format refuses the picture.
TEST_F(ImageFormats, WritersKeepTheirBytes) {
    ScratchDir dir;
    auto fnv = [](const Bytes& b) {
        uint64_t h = 1469598103934665603ull;
        for (uint8_t c : b)
            h = (h ^ c) * 1099511628211ull;
        return h;
    };
    const struct {
        const char* format;
        Picture picture;
        uint64_t digest;
    } kFiles[] = {
        {"BMP", Picture::kRGB, 0xc9c67e58acb2b8fbull},
        {"BMP", Picture::kRGBA, 0xc9c67e58acb2b8fbull},
        {"BMP", Picture::kGrey, 0x3e12395399a96dcaull},
        {"BMP", Picture::kPalette16, 0xe19a0862a6403505ull},
        {"BMP", Picture::kPalette256, 0x65fba3a443201326ull},
        {"TGA", Picture::kRGB, 0xab4ca656c413268aull},
        {"TGA", Picture::kRGBA, 0xfa09b4a7c95458d5ull},
        {"TGA", Picture::kGrey, 0x0000000000000000ull},
        {"TGA", Picture::kPalette16, 0x0000000000000000ull},
        {"TGA", Picture::kPalette256, 0x0000000000000000ull},
        {"PIX", Picture::kRGB, 0x6b77ae36160131b5ull},
        {"PIX", Picture::kRGBA, 0x6b77ae36160131b5ull},
        {"PIX", Picture::kGrey, 0xf1b5ad7061b2de39ull},
        {"PIX", Picture::kPalette16, 0xdb8d2f728c0de815ull},
        {"PIX", Picture::kPalette256, 0x61278455b88ae175ull},
        {"IFF", Picture::kRGB, 0x96e03f4510ab5944ull},
        {"IFF", Picture::kRGBA, 0x52492d7d0f141c4eull},
        {"IFF", Picture::kGrey, 0xd4fcbebfc01aa513ull},
        {"IFF", Picture::kPalette16, 0xc16ef32bda6e8238ull},
        {"IFF", Picture::kPalette256, 0x1fccb6fa8186df54ull},
        {"RAW", Picture::kRGB, 0x027af228bbdf0ba9ull},
        {"RAW", Picture::kRGBA, 0x027af228bbdf0ba9ull},
        {"RAW", Picture::kGrey, 0xb2cb9c800e9ce1d4ull},
        {"RAW", Picture::kPalette16, 0xeb769e39aea27a2dull},
        {"RAW", Picture::kPalette256, 0x5731d3cbefebc399ull},
    };
    for (const auto& c : kFiles) {
        SCOPED_TRACE(std::string(c.format) + " " + PictureName(c.picture));
        CvImage image;
        MakePicture(image, c.picture, 37, 13);
        const std::string path = Save(dir, image, c.format, "fixed.bin");
        EXPECT_EQ(c.digest, path.empty() ? 0 : fnv(ReadFileBytes(path)));
    }
}

// Readers give the same pixels for the same files: every seed file of the fuzz targets, loaded
// through the registry, against digests (64-bit FNV-1a of size, code and pixels) taken before the
// converter's whole-row pairs replaced the channel model in the TIFF decoder.
TEST_F(ImageFormats, ReadersKeepTheirPixels) {
    const std::string seeds = std::string(CORVANE_TEST_DATA) + "/../../fuzz/seeds/images/";
    const struct {
        const char* file;
        uint64_t digest;
    } kFiles[] = {
        {"bmp/grey8.bmp", 0x835f65277fa41cbaull},
        {"bmp/pal1.bmp", 0xb81b7013a1a1c56bull},
        {"bmp/pal4.bmp", 0xdadfe0cb6913275bull},
        {"bmp/rle4.bmp", 0x41b8b519f475ab8full},
        {"bmp/rle8.bmp", 0xc271935a3da1d479ull},
        {"bmp/rose24.bmp", 0x25de38ac1e7bbe78ull},
        {"bmp/rose8.bmp", 0xc56b58730adafc35ull},
        {"bmp/rose8_v5.bmp", 0xc56b58730adafc35ull},
        {"iff/raw_rgb.iff", 0xdc797201548a611full},
        {"iff/rle_rgba.iff", 0xfec707d8ba6503beull},
        {"iff/two_tiles_extra_chunks.iff", 0x464821039bed3e76ull},
        {"jpeg/exif.jpg", 0xcfb2ebc94161f8fdull},
        {"jpeg/grey.jpg", 0x06894d3ce7695276ull},
        {"jpeg/progressive.jpg", 0x2cc4ed4de29bbbd1ull},
        {"jpeg/rose.jpg", 0x2cc4ed4de29bbbd1ull},
        {"pix/long_run.pix", 0xa52c146b6a21f917ull},
        {"pix/two_rows.pix", 0xf04bd5c8ab4de8b3ull},
        {"pnm/grey_p2.pnm", 0x4ae7d08f59b8fd3full},
        {"pnm/mono_p1.pbm", 0x4c36d6af993f4c0full},
        {"pnm/mono_p4.pbm", 0x4c36d6af993f4c0full},
        {"pnm/rose_p3.pnm", 0x8a5cea2e1e709d1full},
        {"raw/grey4x4.raw", 0x1c701e63fd89cd8bull},
        {"raw/rgb4x4.raw", 0x50d62cc66b81fae5ull},
        {"tga/grey8.tga", 0x523281cf13c535c3ull},
        {"tga/plain24.tga", 0x25de38ac1e7bbe78ull},
        {"tga/rle24.tga", 0x666ca89d4543a66dull},
        {"tga/rle32.tga", 0x8a5cea2e1e709d1full},
        {"tga/rle_cross_rows.tga", 0x649d9a4f6b2dcae3ull},
        {"tga/v1_right_to_left.tga", 0xceb0d75c9bf31d9cull},
        {"tiff/grey_zip.tif", 0x4ae7d08f59b8fd3full},
        {"tiff/jbig.tif", 0xd4989a2672864acaull},
        {"tiff/lzw.tif", 0x8a5cea2e1e709d1full},
        {"tiff/packbits.tif", 0x8a5cea2e1e709d1full},
        {"tiff/plain.tif", 0x8a5cea2e1e709d1full},
        // 16-bit samples with unassociated alpha: straight colours, no longer multiplied by alpha.
        {"tiff/rgba_tiles.tif", 0xbd1762db92306ec1ull},
        {"tiff/rgba_unassociated.tif", 0xbd1762db92306ec1ull},
    };
    for (const auto& c : kFiles) {
        SCOPED_TRACE(c.file);
        CvImage image;
        ASSERT_EQ(1, ImageIOLoad(&image, UIString((seeds + c.file).c_str()), UIString(), nullptr));
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
        };
        mix(static_cast<uint32_t>(image.GetWidth()));
        mix(static_cast<uint32_t>(image.GetHeight()));
        mix(static_cast<uint32_t>(image.GetColorSpace()));
        for (uint32_t p : PixelsOf(image))
            mix(p);
        EXPECT_EQ(c.digest, h);
    }
}
