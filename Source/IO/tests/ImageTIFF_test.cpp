#include <gtest/gtest.h>

#include "bounded_run.h"
#include "codec_test_files.h"
#include "image_test_util.h"
#include "skipped_cases.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

namespace {

int WriteTiff(const std::string& path, const CvImage& image, Bytes* bytes = nullptr) {
    return WriteToFile(path, [&](CvIO& io) { return CvTiffWrite(io, image, nullptr); }, bytes);
}

int ReadTiff(const std::string& path, CvImage* image) {
    auto io = OpenRead(path);
    return CvTiffRead(*io, image, nullptr);
}

// Colours with alpha 255, as a TIFF without alpha reads.
std::vector<uint32_t> Opaque(const CvImage& image) {
    std::vector<uint32_t> p = ColoursOf(image);
    for (uint32_t& v : p)
        v |= 0xFF000000u;
    return p;
}

}  // namespace

TEST(TiffRoundTrip, RowsComeBackTopFirstInAnyHeight) {
    ScratchDir dir;
    for (int height : {1, 2, 5, 8}) {
        SCOPED_TRACE(height);
        CvImage image;
        FillTestImage(image, 31, height, CVECOL_ARGB32);
        ASSERT_EQ(1, WriteTiff(dir.File("out.tif"), image));
        CvImage back;
        ASSERT_EQ(1, ReadTiff(dir.File("out.tif"), &back));
        EXPECT_EQ(CVECOL_ARGB32, back.GetColorSpace());
        // Alpha is not written: every pixel comes back opaque.
        EXPECT_EQ(Opaque(image), PixelsOf(back));
    }
}

TEST(TiffRead, RefusesWhatItCannotRead) {
    ScratchDir dir;
    CvImage image;
    FillTestImage(image, 4, 4, CVECOL_RGB24);
    Bytes good;
    ASSERT_EQ(1, WriteTiff(dir.File("good.tif"), image, &good));
    auto patched = [&](uint32_t width, uint32_t height) {
        return codectest::TiffPatched(good, {{TIFFTAG_IMAGEWIDTH, width}, {TIFFTAG_IMAGELENGTH, height}});
    };
    ASSERT_EQ('I', good[0]);
    const struct {
        const char* what;
        Bytes file;
    } kCases[] = {
        {"empty", {}},
        {"not a TIFF", Bytes(64, 'x')},
        {"header only", Bytes(good.begin(), good.begin() + 8)},
        {"raster that would overflow", patched(0x10000, 0x10000)},
        {"zero width", patched(0, 4)},
        {"pixel data cut off", Bytes(good.begin(), good.begin() + 20)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(dir.File("bad.tif"), c.file);
        CvImage back;
        EXPECT_EQ(0, ReadTiff(dir.File("bad.tif"), &back));
    }
    CvIO closed;
    CvImage back;
    EXPECT_EQ(0, CvTiffRead(closed, &back, nullptr));
    EXPECT_EQ(0, CvTiffWrite(closed, image, nullptr));
}

namespace {

// A grey TIFF of width x height with samples of bits bits in the sample format, one row a strip,
// deflated, every row zero: the bytes of one such row deflated by libtiff, stored once a strip, so
// that a picture of many rows is a file of a few hundred kilobytes that holds them all.
Bytes TiffOfZeroRows(const ScratchDir& dir, uint32_t width, uint32_t height, uint16_t bits, uint16_t format) {
    codectest::TiffShape shape;
    shape.width = width;
    shape.bits = bits;
    shape.format = format;
    shape.compression = COMPRESSION_ADOBE_DEFLATE;
    shape.rowsPerStrip = 1;
    const auto open = [&shape](const std::string& path, uint32_t rows) {
        shape.height = rows;
        return codectest::OpenTiffToWrite(path, shape);
    };
    TIFF* row = open(dir.File("row.tif"), 1);
    if (!row)
        return {};
    Bytes zeros(static_cast<size_t>(TIFFScanlineSize(row)), 0);
    TIFFWriteEncodedStrip(row, 0, zeros.data(), static_cast<tmsize_t>(zeros.size()));
    TIFFClose(row);
    row = TIFFOpen(dir.File("row.tif").c_str(), "r");
    Bytes deflated(static_cast<size_t>(TIFFGetStrileByteCount(row, 0)));
    TIFFReadRawStrip(row, 0, deflated.data(), static_cast<tmsize_t>(deflated.size()));
    TIFFClose(row);
    TIFF* tif = open(dir.File("rows.tif"), height);
    if (!tif)
        return {};
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteRawStrip(tif, y, deflated.data(), static_cast<tmsize_t>(deflated.size()));
    TIFFClose(tif);
    return ReadFileBytes(dir.File("rows.tif"));
}

}  // namespace

// Layouts libtiff's RGBA interface does not read (samples of 12 bits, floating point) are refused
// with the library's own reason, before the picture is allocated: a picture of 13000 x 13000 costs
// what one of 16 x 16 does.
TEST(TiffRead, LayoutsTheLibraryDoesNotReadAreRefusedWithItsReasonBeforeAllocating) {
    ScratchDir dir;
    const struct {
        const char* what;
        uint16_t bits, format;
    } kLayouts[] = {
        {"12-bit grey", 12, SAMPLEFORMAT_UINT},
        {"32-bit floating-point grey", 32, SAMPLEFORMAT_IEEEFP},
    };
    for (const auto& l : kLayouts) {
        SCOPED_TRACE(l.what);
        uint64_t smallPeak = 0;
        for (uint32_t side : {16u, 13000u}) {
            SCOPED_TRACE(side);
            const std::string path = dir.File("layout.tif");
            WriteFileBytes(path, TiffOfZeroRows(dir, side, side, l.bits, l.format));
            char theirs[1024] = {};
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(nullptr, tif);
            EXPECT_EQ(0, TIFFRGBAImageOK(tif, theirs));
            EXPECT_STRNE("", theirs);
            TIFFClose(tif);
            CvClearImageReadError();
            CvImage image;
            EXPECT_EQ(0, ReadTiff(path, &image));
            EXPECT_EQ(std::string("its layout is not one the library reads (") + theirs + ")", CvImageReadError());
            const BoundedRun run = RunBounded(
                [&] {
                    CvImage again;
                    (void)ReadTiff(path, &again);
                },
                /*cpuSeconds=*/5, uint64_t{16} << 20);
            EXPECT_TRUE(run.finished) << run.why;
            if (side == 16)
                smallPeak = run.peakHeap;
            else
                EXPECT_LT(run.peakHeap, smallPeak + (uint64_t{1} << 20));
        }
    }
}

// Fax-coded, JPEG-coded, LZW and plain strips: whole files read back; a strip whose data end
// early fails the picture, also where the library fills the rest and only warns (fax codes, JPEG),
// and the reason says so.
TEST(TiffRead, AStripWhoseDataEndEarlyFailsThePicture) {
    ScratchDir dir;
    const codectest::Samples picture = [](int x, int y, int c) {
        return static_cast<uint8_t>((x / 4 + y / 3) % 2 ? 40 + 10 * c + x : 230 - y);
    };
    const struct {
        const char* what;
        uint16_t compression, bits, samples, photometric;
        int tolerance;       // JPEG is lossy
        const char* reason;  // why the cut file is refused
    } kKinds[] = {
        {"G4", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE, 0, "the picture's data end early or are damaged (Fax4Decode: "},
        {"G3", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE, 0, "the picture's data end early or are damaged (Fax3Decode"},
        {"JPEG", COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_RGB, 40, "the picture's data end early or are damaged (JPEGLib: "},
        {"LZW", COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, 0, "the picture's data "},
        // Plain strips have a size of their own: the file is refused before any pixel is decoded.
        {"uncompressed", COMPRESSION_NONE, 8, 1, PHOTOMETRIC_MINISBLACK, 0, "the file ends before the picture does"},
    };
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.what);
        codectest::TiffShape shape;
        shape.width = 64;
        shape.height = 96;
        shape.rowsPerStrip = 48;
        shape.compression = k.compression;
        shape.bits = k.bits;
        shape.samples = k.samples;
        shape.photometric = k.photometric;
        const Bytes whole = codectest::WriteTiff(dir.File("whole.tif"), shape, picture);
        CvImage back;
        ASSERT_EQ(1, ReadTiff(dir.File("whole.tif"), &back)) << CvImageReadError();
        int worst = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t p = back.GetPixel(x, y);
                const int want = k.bits == 1 ? (picture(x, y, 0) & 0x80 ? 0 : 255) : picture(x, y, 0);
                const int have = k.samples == 3 ? static_cast<int>((p >> 16) & 0xFF) : static_cast<int>(p & 0xFF);
                worst = std::max(worst, std::abs(want - have));
            }
        EXPECT_LE(worst, k.tolerance);

        // The second strip keeps a third of its bytes; the file still holds more than the fewest
        // its scheme could code the strip in.
        TIFF* tif = TIFFOpen(dir.File("whole.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const uint64_t count = TIFFGetStrileByteCount(tif, 1);
        TIFFClose(tif);
        Bytes cut = whole;
        const uint32_t ifd = CvGetLE32(&cut[4]);
        for (uint16_t i = 0; i < CvGetLE16(&cut[ifd]); ++i) {
            uint8_t* e = &cut[ifd + 2 + 12 * i];
            if (CvGetLE16(e) != TIFFTAG_STRIPBYTECOUNTS)
                continue;
            // Two counts: in the entry when they fit there (two shorts), else where it points.
            const bool shorts = CvGetLE16(e + 2) == 3;
            uint8_t* counts = shorts ? e + 8 : &cut[CvGetLE32(e + 8)];
            if (shorts)
                CvPutLE16(counts + 2, static_cast<uint32_t>(count / 3));
            else
                CvPutLE32(counts + 4, static_cast<uint32_t>(count / 3));
        }
        WriteFileBytes(dir.File("cut.tif"), cut);
        CvClearImageReadError();
        CvImage damaged;
        EXPECT_EQ(0, ReadTiff(dir.File("cut.tif"), &damaged));
        EXPECT_EQ(0u, CvImageReadError().find(k.reason)) << CvImageReadError();
    }
}

// Stored 8-bit strips are read into the picture's rows and widened there: every strip height
// (one row, rows that leave a short last strip, the whole picture in one strip) and widths that
// leave pixels after the last group of four give the samples as written, as the same picture in
// LZW strips (read through a block buffer) does; alpha comes back straight.
TEST(TiffRead, StoredStripsReadAsTheirCompressedCopy) {
    ScratchDir dir;
    const codectest::Samples picture = [](int x, int y, int c) { return static_cast<uint8_t>(TestHash(x, y, 7) >> (8 * c)); };
    const struct {
        const char* what;
        uint32_t width, height, rowsPerStrip;
        uint16_t samples, extra;
        uint16_t photometric = PHOTOMETRIC_RGB;
    } kShapes[] = {
        {"RGB, a row a strip", 13, 9, 1, 3, 0},
        {"RGB, short last strip", 37, 11, 4, 3, 0},
        {"RGB, one strip", 64, 6, 6, 3, 0},
        {"RGB, one pixel wide", 1, 5, 2, 3, 0},
        {"RGBA unassociated, short last strip", 21, 10, 3, 4, EXTRASAMPLE_UNASSALPHA},
        {"RGBA associated, one strip", 7, 4, 4, 4, EXTRASAMPLE_ASSOCALPHA},
        // Grey is read through the block buffer: the same pictures as its LZW copy.
        {"grey, short last strip", 13, 7, 3, 1, 0, PHOTOMETRIC_MINISBLACK},
        {"grey with alpha, one strip", 9, 4, 4, 2, EXTRASAMPLE_UNASSALPHA, PHOTOMETRIC_MINISBLACK},
    };
    for (const auto& k : kShapes) {
        SCOPED_TRACE(k.what);
        codectest::TiffShape shape;
        shape.width = k.width;
        shape.height = k.height;
        shape.rowsPerStrip = k.rowsPerStrip;
        shape.samples = k.samples;
        shape.photometric = k.photometric;
        shape.extra = k.extra;
        (void)codectest::WriteTiff(dir.File("stored.tif"), shape, picture);
        shape.compression = COMPRESSION_LZW;
        (void)codectest::WriteTiff(dir.File("lzw.tif"), shape, picture);
        CvImage plain, lzw;
        ASSERT_EQ(1, ReadTiff(dir.File("stored.tif"), &plain)) << CvImageReadError();
        ASSERT_EQ(1, ReadTiff(dir.File("lzw.tif"), &lzw)) << CvImageReadError();
        EXPECT_EQ(PixelsOf(lzw), PixelsOf(plain));
        if (k.extra != EXTRASAMPLE_ASSOCALPHA && k.photometric == PHOTOMETRIC_RGB) {
            for (uint32_t y = 0; y < k.height; ++y)
                for (uint32_t x = 0; x < k.width; ++x) {
                    const int X = static_cast<int>(x), Y = static_cast<int>(y);
                    const uint32_t alpha = k.samples == 4 ? picture(X, Y, 3) : 0xFFu;
                    const uint32_t want = alpha << 24 | uint32_t{picture(X, Y, 0)} << 16 | uint32_t{picture(X, Y, 1)} << 8 |
                                          picture(X, Y, 2);
                    ASSERT_EQ(want, plain.GetPixel(X, Y)) << "pixel " << x << ", " << y;
                }
        }
    }
}

TEST(TiffTools, OutsideProgramsReadWhatWeWrite) {
    REQUIRE_TOOL(tiffinfo, FindTool("tiffinfo"), "libtiff-tools");
    REQUIRE_TOOL(compare, ImageMagickTool("compare"), "ImageMagick");
    ScratchDir dir;
    CvImage image;
    FillTestImage(image, 53, 17, CVECOL_RGB24);
    const std::string tif = dir.File("ours.tif"), reference = dir.File("reference.ppm");
    ASSERT_EQ(1, WriteTiff(tif, image));
    WriteReferencePNM(reference, image, false);
    const ToolResult info = RunTool(tiffinfo, {tif});
    EXPECT_EQ(0, info.exitCode) << info.output;
    for (const char* line : {"Image Width: 53 Image Length: 17", "Bits/Sample: 8", "Samples/Pixel: 3",
                             "Compression Scheme: None", "Photometric Interpretation: RGB color",
                             "Planar Configuration: single image plane"})
        EXPECT_NE(std::string::npos, info.output.find(line)) << line << "\n" << info.output;
    EXPECT_EQ(std::string::npos, info.output.find("rror")) << info.output;
    EXPECT_EQ(0, ImageMagickDifference(compare, tif, reference));
}

TEST(TiffTools, WeReadWhatOutsideProgramsWrite) {
    REQUIRE_TOOL(convert, ImageMagickTool("convert"), "ImageMagick");
    REQUIRE_TOOL(tiffcp, FindTool("tiffcp"), "libtiff-tools");
    ScratchDir dir;
    CvImage image;
    FillTestImage(image, 40, 23, CVECOL_ARGB32);
    const std::string rgb = dir.File("reference.ppm"), rgba = dir.File("reference.pam"), tif = dir.File("theirs.tif"),
                      plain = dir.File("plain.tif"), plainAlpha = dir.File("plain-alpha.tif");
    WriteReferencePNM(rgb, image, false);
    WriteReferencePNM(rgba, image, true);
    ASSERT_EQ(0, RunTool(convert, {rgb, "-compress", "none", plain}).exitCode);
    ASSERT_EQ(0, RunTool(convert, {rgba, "-compress", "none", plainAlpha}).exitCode);
    const struct {
        const char* what;
        std::string tool;
        std::vector<std::string> args;  // the output file is appended
        std::vector<uint32_t> expected;
    } kCases[] = {
        {"ImageMagick uncompressed", convert, {rgb, "-compress", "none"}, Opaque(image)},
        {"ImageMagick LZW", convert, {rgb, "-compress", "lzw"}, Opaque(image)},
        // Unassociated alpha: colours as stored, not multiplied by their alpha.
        {"ImageMagick uncompressed with alpha", convert, {rgba, "-compress", "none"}, PixelsOf(image)},
        {"ImageMagick deflate with alpha", convert, {rgba, "-compress", "zip"}, PixelsOf(image)},
        {"tiffcp strips of one row, packbits", tiffcp, {"-r", "1", "-c", "packbits", plain}, Opaque(image)},
        {"tiffcp strips of 7 rows with alpha", tiffcp, {"-r", "7", plainAlpha}, PixelsOf(image)},
        // Uncompressed tiles whose size is not a multiple of 1024 bytes are refused by libtiff 4.5
        // when the file is not memory-mapped, as on our streams; compressed tiles read.
        {"tiffcp LZW tiles", tiffcp, {"-t", "-w", "16", "-l", "16", "-c", "lzw", plain}, Opaque(image)},
        {"tiffcp LZW tiles with alpha", tiffcp, {"-t", "-w", "32", "-l", "16", "-c", "lzw", plainAlpha}, PixelsOf(image)},
        {"tiffcp separate planes", tiffcp, {"-p", "separate", plain}, Opaque(image)},
        {"tiffcp separate planes with alpha", tiffcp, {"-p", "separate", plainAlpha}, PixelsOf(image)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.push_back(tif);
        std::remove(tif.c_str());
        const ToolResult r = RunTool(c.tool, args);
        ASSERT_EQ(0, r.exitCode) << r.output;
        CvImage back;
        ASSERT_EQ(1, ReadTiff(tif, &back));
        EXPECT_EQ(c.expected, PixelsOf(back));
    }
}

namespace {

// How the RGBA picture goes into a file written with libtiff itself.
struct AlphaLayout {
    const char* what;
    int bits;          // 8 or 16 per sample
    bool associated;   // colours stored multiplied by alpha
    bool separate;     // one plane per sample
    uint16_t orientation;
};

// Writes the ARGB32 picture as an RGBA file of the layout, one row per strip.
bool WriteRgbaWithLibtiff(const std::string& path, const std::vector<uint32_t>& argb, int width, int height,
                          const AlphaLayout& layout) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const uint16_t extra = layout.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    const int scale = layout.bits == 16 ? 257 : 1;
    const int maximum = 255 * scale;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4 * (layout.bits / 8));
    bool ok = true;
    for (uint16_t plane = 0; plane < (layout.separate ? 4 : 1); ++plane) {
        for (int y = 0; y < height && ok; ++y) {
            // The rows go top first whatever the orientation says: only where they show moves.
            const int source = layout.orientation == ORIENTATION_BOTLEFT ? height - 1 - y : y;
            size_t at = 0;
            for (int x = 0; x < width; ++x) {
                const uint32_t p = argb[static_cast<size_t>(source) * width + x];
                const int alpha = static_cast<int>(p >> 24) * scale;
                const int channels[4] = {static_cast<int>((p >> 16) & 0xFF) * scale, static_cast<int>((p >> 8) & 0xFF) * scale,
                                         static_cast<int>(p & 0xFF) * scale, alpha};
                for (int c = 0; c < 4; ++c) {
                    if (layout.separate && c != plane)
                        continue;
                    int64_t v = channels[c];
                    if (layout.associated && c < 3)
                        v = (v * alpha + maximum / 2) / maximum;
                    if (layout.bits == 16) {
                        const uint16_t w = static_cast<uint16_t>(v);
                        std::memcpy(&row[at], &w, 2);
                        at += 2;
                    } else {
                        row[at++] = static_cast<uint8_t>(v);
                    }
                }
            }
            ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), plane) == 1;
        }
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

// Whatever way a file stores alpha, its colours come back straight (not multiplied by alpha), as
// every other format gives them: premultiplied colours are divided back (colour x 255 / alpha,
// rounded; a pixel of alpha 0 is black), 16-bit samples give their high byte, and planes are put
// together, all within one step of the 8-bit interleaved file of the same picture. Alpha stays
// at or above 160 here, where the 8 bits a premultiplied colour keeps are enough for that.
TEST(TiffRead, AlphaComesBackStraightFromEveryLayout) {
    ScratchDir dir;
    const int width = 37, height = 11;
    std::vector<uint32_t> picture;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t h = TestPixel(x, y, 5);
            picture.push_back(((160 + (h >> 24) % 96) << 24) | (h & 0xFFFFFF));
        }
    }
    picture[0] = 0x000A141E;  // alpha 0
    const AlphaLayout kReference = {"8-bit, unassociated", 8, false, false, ORIENTATION_TOPLEFT};
    ASSERT_TRUE(WriteRgbaWithLibtiff(dir.File("reference.tif"), picture, width, height, kReference));
    CvImage reference;
    ASSERT_EQ(1, ReadTiff(dir.File("reference.tif"), &reference));
    ASSERT_EQ(picture, PixelsOf(reference)) << "the reference keeps its samples as stored";

    const AlphaLayout kLayouts[] = {
        {"8-bit, associated", 8, true, false, ORIENTATION_TOPLEFT},
        {"16-bit, unassociated", 16, false, false, ORIENTATION_TOPLEFT},
        {"16-bit, associated", 16, true, false, ORIENTATION_TOPLEFT},
        {"separate planes, unassociated", 8, false, true, ORIENTATION_TOPLEFT},
        {"separate planes, associated", 8, true, true, ORIENTATION_TOPLEFT},
        // Rows from the bottom go through libtiff's own RGBA reading, which multiplies by alpha.
        {"bottom-up, unassociated", 8, false, false, ORIENTATION_BOTLEFT},
    };
    for (const AlphaLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        ASSERT_TRUE(WriteRgbaWithLibtiff(dir.File("alpha.tif"), picture, width, height, layout));
        CvImage back;
        ASSERT_EQ(1, ReadTiff(dir.File("alpha.tif"), &back));
        const std::vector<uint32_t> got = PixelsOf(back);
        ASSERT_EQ(picture.size(), got.size());
        for (size_t i = 1; i < picture.size(); ++i) {
            ASSERT_EQ(picture[i] >> 24, got[i] >> 24) << "pixel " << i;
            for (int shift : {0, 8, 16}) {
                const int want = static_cast<int>((picture[i] >> shift) & 0xFF);
                const int have = static_cast<int>((got[i] >> shift) & 0xFF);
                ASSERT_LE(std::abs(want - have), 1) << "pixel " << i << " channel at bit " << shift;
            }
        }
        // Alpha 0: premultiplied colours are lost; straight ones are kept where the file has them.
        const bool kept = !layout.associated && layout.orientation == ORIENTATION_TOPLEFT;
        EXPECT_EQ(kept ? picture[0] : 0u, got[0]);
    }
}

namespace {

// A grey picture with an alpha ramp: grey at (x, y) and alpha, as 8-bit values.
uint8_t GreyAt(int x, int y) { return static_cast<uint8_t>((x * 37 + y * 11) % 256); }
uint8_t AlphaAt(int x, int y) { return static_cast<uint8_t>(16 + (x * 5 + y * 3) % 240); }

// The greys of a read picture (its blue bytes) and its alphas, as the two lists of the picture.
void ExpectGreyAndAlpha(const CvImage& back, int width, int height, bool alpha, int tolerance) {
    ASSERT_EQ(width, back.GetWidth());
    ASSERT_EQ(height, back.GetHeight());
    int worstGrey = 0, worstAlpha = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = back.GetPixel(x, y);
            EXPECT_EQ((p >> 16) & 0xFF, p & 0xFF) << "grey at " << x << ", " << y;
            worstGrey = std::max(worstGrey, std::abs(static_cast<int>(p & 0xFF) - GreyAt(x, y)));
            worstAlpha = std::max(worstAlpha, std::abs(static_cast<int>(p >> 24) - (alpha ? AlphaAt(x, y) : 255)));
        }
    EXPECT_LE(worstGrey, tolerance);
    EXPECT_EQ(0, worstAlpha);
}

}  // namespace

// Grey with alpha: unassociated alpha comes back as it is and only associated alpha is divided
// back (grey 100 at alpha 128 stays 100, it was read as 199). Files of libtiff, Pillow and
// ImageMagick.
TEST(TiffRead, GreyWithAlphaComesBackStraight) {
    ScratchDir dir;
    const int width = 40, height = 30;
    for (bool associated : {false, true}) {
        SCOPED_TRACE(associated ? "libtiff, associated" : "libtiff, unassociated");
        codectest::TiffShape shape;
        shape.width = width;
        shape.height = height;
        shape.samples = 2;
        shape.extra = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        (void)codectest::WriteTiff(dir.File("la.tif"), shape, [&](int x, int y, int c) {
            if (c == 1)
                return AlphaAt(x, y);
            return associated ? static_cast<uint8_t>((GreyAt(x, y) * AlphaAt(x, y) + 127) / 255) : GreyAt(x, y);
        });
        CvImage back;
        ASSERT_EQ(1, ReadTiff(dir.File("la.tif"), &back)) << CvImageReadError();
        // Premultiplied grey keeps 8 bits: dividing back is exact to within what alpha leaves.
        ExpectGreyAndAlpha(back, width, height, true, associated ? 255 / 16 : 0);
    }

    // The same picture as the other programs write it.
    // Grey and alpha byte by byte: a PAM file for ImageMagick, the bare bytes for Pillow.
    std::string samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            samples += static_cast<char>(GreyAt(x, y));
            samples += static_cast<char>(AlphaAt(x, y));
        }
    WriteFileText(dir.File("la.pam"), "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                                         "\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + samples);
    WriteFileText(dir.File("la.raw"), samples);
    // A Python with Pillow: the first python3 on PATH, else the system's.
    std::string python;
    for (const std::string& candidate : {FindTool("python3"), std::string("/usr/bin/python3")})
        if (python.empty() && !candidate.empty() && RunTool(candidate, {"-c", "import PIL"}).exitCode == 0)
            python = candidate;
    const std::string convert = ImageMagickTool("convert");
    const std::string pillow = "\"$0\" -c \"from PIL import Image; Image.frombytes('LA', (" + std::to_string(width) + ", " +
                               std::to_string(height) + "), open('$1', 'rb').read()).save('$2'";
    struct Writer {
        const char* what;
        std::string script;  // $0 tool, $1 reference, $2 output
        bool ready;
    };
    const Writer kWriters[] = {
        {"Pillow, uncompressed", pillow + ")\"", !python.empty()},
        {"Pillow, deflate", pillow + ", compression='tiff_adobe_deflate')\"", !python.empty()},
        {"ImageMagick, uncompressed", "\"$0\" \"$1\" -compress none \"tif:$2\"", !convert.empty()},
        {"ImageMagick, deflate", "\"$0\" \"$1\" -compress zip \"tif:$2\"", !convert.empty()},
    };
    SkippedCases skipped;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        if (!w.ready) {
            skipped.Add(w.what, "the program is not installed");
            continue;
        }
        const std::string out = dir.File("theirs.tif");
        std::remove(out.c_str());
        const bool byPillow = w.what[0] == 'P';
        const ToolResult r =
            RunShell(w.script, {byPillow ? python : convert, dir.File(byPillow ? "la.raw" : "la.pam"), out});
        ASSERT_EQ(0, r.exitCode) << r.output;
        CvImage back;
        ASSERT_EQ(1, ReadTiff(out, &back)) << CvImageReadError();
        ExpectGreyAndAlpha(back, width, height, true, 0);
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// 16-bit colours stored multiplied by alpha are divided back in 16 bits before they become bytes:
// with the low byte cut first, alpha 16 left colours up to 15 off, and less alpha worse.
TEST(TiffRead, SixteenBitAssociatedAlphaIsDividedInSixteenBits) {
    ScratchDir dir;
    const int width = 64, height = 4;
    // Straight 16-bit colours and alphas from 1/4096 up; the file stores colour x alpha / 65535.
    auto straight = [](int x, int y, int c) { return static_cast<uint32_t>((x * 1021 + y * 4093 + c * 8191) % 65536); };
    auto alphaOf = [](int x, int) { return static_cast<uint32_t>(16 + x * 1000); };
    for (bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "separate planes" : "interleaved");
        TIFF* tif = TIFFOpen(dir.File("wide.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
        std::vector<uint16_t> row(static_cast<size_t>(width) * 4);
        for (uint16_t plane = 0; plane < (separate ? 4 : 1); ++plane)
            for (int y = 0; y < height; ++y) {
                size_t at = 0;
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 4; ++c) {
                        if (separate && c != plane)
                            continue;
                        const uint32_t a = alphaOf(x, y);
                        row[at++] = static_cast<uint16_t>(c == 3 ? a : (straight(x, y, c) * a + 32767) / 65535);
                    }
                ASSERT_EQ(1, TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), plane));
            }
        TIFFClose(tif);
        CvImage back;
        ASSERT_EQ(1, ReadTiff(dir.File("wide.tif"), &back)) << CvImageReadError();
        int worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t p = back.GetPixel(x, y);
                EXPECT_EQ(alphaOf(x, y) >> 8, p >> 24);
                for (int c = 0; c < 3; ++c) {
                    // Premultiplied 16-bit colours keep what alpha leaves of them: at alpha 16 a
                    // step of 65535 / 16 in the straight colour, at least 16 steps of the byte.
                    const int want = static_cast<int>(straight(x, y, c) >> 8);
                    const int have = static_cast<int>((p >> (16 - 8 * c)) & 0xFF);
                    const int allowed = 1 + static_cast<int>(65535 / alphaOf(x, y) / 256);
                    worst = std::max(worst, std::abs(want - have) - allowed);
                }
            }
        EXPECT_LE(worst, 0);
    }

    // Within 1 of ImageMagick reading its own 16-bit file of associated alpha.
    const std::string convert = ImageMagickTool("convert");
    if (convert.empty())
        GTEST_SKIP() << "ImageMagick's own 16-bit file left out (ImageMagick is not installed)";
    CvImage picture;
    FillTestImage(picture, 40, 23, CVECOL_ARGB32);
    const std::string pam = dir.File("reference.pam"), tif = dir.File("magick.tif"), raw = dir.File("magick.rgba");
    WriteReferencePNM(pam, picture, true);
    ASSERT_EQ(0, RunTool(convert, {pam, "-depth", "16", "-define", "tiff:alpha=associated", tif}).exitCode);
    ASSERT_EQ(0, RunTool(convert, {tif, "-depth", "8", "rgba:" + raw}).exitCode);
    const Bytes theirs = ReadFileBytes(raw);
    ASSERT_EQ(40u * 23u * 4u, theirs.size());
    CvImage back;
    ASSERT_EQ(1, ReadTiff(tif, &back)) << CvImageReadError();
    int worst = 0;
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint32_t p = back.GetPixel(x, y);
            const uint8_t* t = &theirs[static_cast<size_t>(y * 40 + x) * 4];
            if (t[3] == 0)
                continue;  // no colour to compare where nothing shows
            const int ours[4] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                                 static_cast<int>(p & 0xFF), static_cast<int>(p >> 24)};
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(ours[c] - t[c]));
        }
    EXPECT_LE(worst, 1);
}

// Schemes whose start is decoded before the picture is allocated, or whose data must hold a byte
// a row or a bounded share of the picture: valid files of each still load whole, in strips and in
// tiles, and give their pixels.
TEST(TiffRead, FilesOfTheCheckedSchemesStillLoad) {
    ScratchDir dir;
    const codectest::Samples picture = [](int x, int y, int c) {
        return static_cast<uint8_t>((x / 8 + y / 6) % 2 ? 60 + 40 * c : 200 - 30 * c);
    };
    const struct {
        const char* what;
        uint16_t compression, bits, samples, photometric;
        int tolerance;  // PixarLog's 8-bit samples pass through its log scale
        bool tiles;
    } kKinds[] = {
        {"ZSTD", COMPRESSION_ZSTD, 8, 3, PHOTOMETRIC_RGB, 0, true},
        {"LZMA", COMPRESSION_LZMA, 8, 3, PHOTOMETRIC_RGB, 0, true},
        {"LERC", COMPRESSION_LERC, 8, 3, PHOTOMETRIC_RGB, 0, true},
        {"WebP", COMPRESSION_WEBP, 8, 3, PHOTOMETRIC_RGB, 0, true},
        {"PixarLog", COMPRESSION_PIXARLOG, 8, 3, PHOTOMETRIC_RGB, 2, false},  // libtiff writes no PixarLog tiles
        {"JBIG", COMPRESSION_JBIG, 1, 1, PHOTOMETRIC_MINISWHITE, 0, false},
    };
    for (const auto& k : kKinds) {
        for (uint32_t tile : {0u, 16u}) {
            if (tile && !k.tiles)
                continue;
            SCOPED_TRACE(std::string(k.what) + (tile ? " in tiles" : " in strips"));
            codectest::TiffShape shape;
            shape.width = 40;
            shape.height = 36;
            shape.rowsPerStrip = k.compression == COMPRESSION_JBIG ? 36 : 5;  // libtiff writes JBIG in one strip
            shape.tile = tile;
            shape.compression = k.compression;
            shape.bits = k.bits;
            shape.samples = k.samples;
            shape.photometric = k.photometric;
            (void)codectest::WriteTiff(dir.File("checked.tif"), shape, picture);
            CvImage back;
            ASSERT_EQ(1, ReadTiff(dir.File("checked.tif"), &back)) << CvImageReadError();
            ASSERT_EQ(40, back.GetWidth());
            ASSERT_EQ(36, back.GetHeight());
            int worst = 0;
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 40; ++x) {
                    const uint32_t p = back.GetPixel(x, y);
                    for (int c = 0; c < k.samples; ++c) {
                        const int want = k.bits == 1 ? (picture(x, y, 0) & 0x80 ? 0 : 255) : picture(x, y, c);
                        const int have = static_cast<int>((p >> (16 - 8 * c)) & 0xFF);
                        worst = std::max(worst, std::abs(want - have));
                    }
                }
            EXPECT_LE(worst, k.tolerance);
        }
    }
}

// ZSTD and LZMA data are held to a bound of how far a stored byte can expand, with a margin: a
// picture of one colour, differenced (predictor 2) so that nearly every byte is zero, in one strip
// of 3 MB, codes in far fewer bytes than the deflate bound would let through, and loads whole.
TEST(TiffRead, FlatPicturesOfTheBoundedStreamSchemesLoad) {
    ScratchDir dir;
    constexpr uint32_t kSide = 1024;
    for (uint16_t compression : {uint16_t{COMPRESSION_ZSTD}, uint16_t{COMPRESSION_LZMA}}) {
        SCOPED_TRACE(compression);
        codectest::TiffShape shape;
        shape.width = shape.height = kSide;
        shape.samples = 3;
        shape.photometric = PHOTOMETRIC_RGB;
        shape.compression = compression;
        shape.predictor = PREDICTOR_HORIZONTAL;
        shape.rowsPerStrip = kSide;
        const Bytes file = codectest::WriteTiff(dir.File("flat.tif"), shape, [](int, int, int c) {
            return static_cast<uint8_t>(40 + 70 * c);
        });
        ASSERT_LT(file.size() * 2048, kSide * kSide * 3u) << "the file shows nothing: deflate's bound would pass it";
        CvImage back;
        ASSERT_EQ(1, ReadTiff(dir.File("flat.tif"), &back)) << CvImageReadError();
        const std::vector<uint32_t> pixels = PixelsOf(back);
        ASSERT_EQ(size_t{kSide} * kSide, pixels.size());
        EXPECT_EQ(pixels.size(), static_cast<size_t>(std::count(pixels.begin(), pixels.end(), 0xFF286EB4u)));
    }
}

// Grey and palette pictures in tiles read as the same pictures in strips: libtiff's own, and
// ImageMagick's and tiffcp's where they are installed.
TEST(TiffRead, GreyAndPaletteTilesReadAsTheirStrips) {
    ScratchDir dir;
    const int width = 150, height = 70;
    const codectest::Samples picture = [](int x, int y, int) { return static_cast<uint8_t>((x * 3 + y * 7) % 256); };
    std::vector<uint16_t> palette(3 * 256);
    for (int i = 0; i < 256; ++i) {
        palette[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 257);
        palette[static_cast<size_t>(256 + i)] = static_cast<uint16_t>((255 - i) * 257);
        palette[static_cast<size_t>(512 + i)] = static_cast<uint16_t>((i * 5 % 256) * 257);
    }
    const std::string convert = ImageMagickTool("convert"), tiffcp = FindTool("tiffcp");
    SkippedCases skipped;
    if (convert.empty())
        skipped.Add("ImageMagick's tiles", "ImageMagick is not installed");
    if (tiffcp.empty())
        skipped.Add("tiffcp's tiles", "libtiff-tools is not installed");
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "palette" : "grey");
        codectest::TiffShape shape;
        shape.width = width;
        shape.height = height;
        shape.photometric = indexed ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK;
        if (indexed)
            shape.palette = palette;
        const std::string strips = dir.File("strips.tif");
        (void)codectest::WriteTiff(strips, shape, picture);
        CvImage expected;
        ASSERT_EQ(1, ReadTiff(strips, &expected)) << CvImageReadError();
        std::vector<std::pair<std::string, std::vector<std::string>>> makers;  // tool, arguments
        if (!convert.empty())
            makers.push_back({convert, {strips, "-define", "tiff:tile-geometry=64x64", "tif:" + dir.File("tiles.tif")}});
        if (!tiffcp.empty())
            makers.push_back({tiffcp, {"-t", "-w", "32", "-l", "48", strips, dir.File("tiles.tif")}});
        for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
            SCOPED_TRACE(compression);
            codectest::TiffShape tiled = shape;
            tiled.tile = 32;
            tiled.compression = compression;
            (void)codectest::WriteTiff(dir.File("tiles.tif"), tiled, picture);
            CvImage back;
            ASSERT_EQ(1, ReadTiff(dir.File("tiles.tif"), &back)) << CvImageReadError();
            EXPECT_EQ(PixelsOf(expected), PixelsOf(back));
        }
        for (const auto& [tool, args] : makers) {
            SCOPED_TRACE(tool);
            std::remove(dir.File("tiles.tif").c_str());
            const ToolResult r = RunTool(tool, args);
            ASSERT_EQ(0, r.exitCode) << r.output;
            CvImage back;
            ASSERT_EQ(1, ReadTiff(dir.File("tiles.tif"), &back)) << CvImageReadError();
            EXPECT_EQ(PixelsOf(expected), PixelsOf(back));
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

namespace {

// A TIFF of old-style JPEG (compression 6) as older scanners wrote it: the whole JPEG stream in
// the file, named by JPEGInterchangeFormat and its length, and the one strip its coded data
// after the scan header.
// The stream is grey.
Bytes OldStyleJpegTiff(const Bytes& stream, uint32_t width, uint32_t height) {
    size_t data = 0;  // the first byte after the scan header
    for (size_t i = 2; i + 3 < stream.size() && !data; ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA)
            data = i + 2 + ((static_cast<size_t>(stream[i + 2]) << 8) | stream[i + 3]);
    EXPECT_NE(0u, data) << "no scan";
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } kEntries[] = {
        {TIFFTAG_IMAGEWIDTH, TIFF_LONG, width},
        {TIFFTAG_IMAGELENGTH, TIFF_LONG, height},
        {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8},
        {TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_OJPEG},
        {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_STRIPOFFSETS, TIFF_LONG, 0},  // filled below
        {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1},
        {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, height},
        {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, static_cast<uint32_t>(stream.size() - data)},
        {TIFFTAG_JPEGPROC, TIFF_SHORT, JPEGPROC_BASELINE},
        {TIFFTAG_JPEGIFOFFSET, TIFF_LONG, 0},  // filled below
        {TIFFTAG_JPEGIFBYTECOUNT, TIFF_LONG, static_cast<uint32_t>(stream.size())},
    };
    const uint16_t count = static_cast<uint16_t>(std::size(kEntries));
    const uint32_t streamAt = 8 + 2 + 12u * count + 4;
    Bytes b(streamAt, 0);
    b[0] = b[1] = 'I';
    CvPutLE16(&b[2], 42);
    CvPutLE32(&b[4], 8);
    CvPutLE16(&b[8], count);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t* e = &b[10 + 12u * i];
        uint32_t value = kEntries[i].value;
        if (kEntries[i].tag == TIFFTAG_STRIPOFFSETS)
            value = streamAt + static_cast<uint32_t>(data);
        if (kEntries[i].tag == TIFFTAG_JPEGIFOFFSET)
            value = streamAt;
        CvPutLE16(e, kEntries[i].tag);
        CvPutLE16(e + 2, kEntries[i].type);
        CvPutLE32(e + 4, 1);
        if (kEntries[i].type == TIFF_SHORT)
            CvPutLE16(e + 8, value);
        else
            CvPutLE32(e + 8, value);
    }
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

}  // namespace

// Old-style JPEG: the library warns on every such file that the mode is deprecated; the picture
// loads all the same, as libjpeg decodes its stream.
TEST(TiffRead, OldStyleJpegLoadsAsItsStreamDecodes) {
    ScratchDir dir;
    const int width = 88, height = 64;
    const Bytes stream = codectest::EncodeJpeg({width, height, 1, false, false}, [](int x, int y, int) {
        return static_cast<uint8_t>((x * 3 + y * 2) % 256 / 2 + TestHash(x, y, 1) % 64);
    });
    const Bytes theirs = codectest::DecodeJpeg(stream);
    ASSERT_EQ(static_cast<size_t>(width * height), theirs.size());
    WriteFileBytes(dir.File("old.tif"), OldStyleJpegTiff(stream, width, height));
    CvClearImageReadError();
    CvImage back;
    ASSERT_EQ(1, ReadTiff(dir.File("old.tif"), &back)) << CvImageReadError();
    ASSERT_EQ(width, back.GetWidth());
    ASSERT_EQ(height, back.GetHeight());
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t grey = theirs[static_cast<size_t>(y * width + x)];
            differing += back.GetPixel(x, y) != (0xFF000000u | grey << 16 | grey << 8 | grey);
        }
    EXPECT_EQ(0, differing);
}

namespace {

// How a grey picture goes into a file written with libtiff itself.
struct GreyLayout {
    int bits = 8;             // 8 or 16 per sample; 16-bit samples are the byte x 257
    uint16_t alpha = 0;       // 0, or the kind of the extra sample (EXTRASAMPLE_*)
    bool unspecified = false;  // an extra sample of unspecified kind (alpha 0), not alpha
    bool separate = false;    // one plane per sample
    uint32_t tile = 0;        // a side of square tiles; 0: strips of 16 rows
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;  // or min-is-white: grey stored as max - grey
};

// Sample c (0 grey, 1 alpha) of pixel (x, y) as WriteGreyWithLibtiff stores it: GreyAt and AlphaAt
// scaled to the depth, grey multiplied by alpha where associated, then turned round for min-is-white.
uint32_t StoredGrey(uint32_t x, uint32_t y, int c, const GreyLayout& layout) {
    const uint32_t scale = layout.bits == 16 ? 257 : 1, maximum = 255 * scale;
    const uint32_t a = AlphaAt(static_cast<int>(x), static_cast<int>(y)) * scale;
    if (c == 1)
        return a;
    const uint32_t g = GreyAt(static_cast<int>(x), static_cast<int>(y)) * scale;
    const uint32_t v = layout.alpha == EXTRASAMPLE_ASSOCALPHA ? (g * a + maximum / 2) / maximum : g;
    return layout.photometric == PHOTOMETRIC_MINISWHITE ? maximum - v : v;
}

// Writes GreyAt and AlphaAt in the layout (StoredGrey).
bool WriteGreyWithLibtiff(const std::string& path, uint32_t width, uint32_t height, const GreyLayout& layout) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const uint16_t samples = layout.alpha || layout.unspecified ? 2 : 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    if (samples == 2)
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &layout.alpha);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    const uint32_t blockWidth = layout.tile ? layout.tile : width, blockHeight = layout.tile ? layout.tile : 16;
    if (layout.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, blockHeight);
    }
    auto value = [&](uint32_t x, uint32_t y, int c) { return StoredGrey(x, y, c, layout); };
    const size_t bytes = static_cast<size_t>(layout.bits / 8);
    const int planes = layout.separate ? samples : 1, perPixel = layout.separate ? 1 : samples;
    std::vector<uint8_t> block(size_t{blockWidth} * blockHeight * static_cast<size_t>(perPixel) * bytes);
    bool ok = true;
    for (int plane = 0; plane < planes; ++plane)
        for (uint32_t by = 0; by < height; by += blockHeight)
            for (uint32_t bx = 0; bx < width; bx += blockWidth) {
                std::fill(block.begin(), block.end(), 0);
                const uint32_t rows = std::min(blockHeight, height - by), columns = std::min(blockWidth, width - bx);
                for (uint32_t y = 0; y < rows; ++y)
                    for (uint32_t x = 0; x < columns; ++x)
                        for (int c = 0; c < perPixel; ++c) {
                            const uint32_t v = value(bx + x, by + y, layout.separate ? plane : c);
                            uint8_t* at = &block[((size_t{y} * blockWidth + x) * static_cast<size_t>(perPixel) +
                                                  static_cast<size_t>(c)) * bytes];
                            if (bytes == 2) {
                                const uint16_t w = static_cast<uint16_t>(v);
                                std::memcpy(at, &w, 2);  // the library takes samples in the machine's order
                            } else {
                                *at = static_cast<uint8_t>(v);
                            }
                        }
                const auto p = static_cast<uint16_t>(plane);
                ok = ok && (layout.tile ? TIFFWriteTile(tif, block.data(), bx, by, 0, p) >= 0
                                        : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, by, p), block.data(),
                                                                static_cast<tmsize_t>(size_t{rows} * blockWidth * static_cast<size_t>(perPixel) * bytes)) >= 0);
            }
    TIFFClose(tif);
    return ok;
}

}  // namespace

// Grey of 8 and 16 bits, alone or with alpha, in tiles whose last column and row are clipped, read
// as the same picture in strips and as the samples written: the grey as stored (16-bit samples
// give their high byte), alpha as the file's, associated grey divided back.
TEST(TiffRead, GreyTilesOfEveryDepthReadAsTheirStrips) {
    ScratchDir dir;
    const uint32_t width = 130, height = 70;  // tiles of 32 leave 2 columns and 6 rows over
    for (int bits : {8, 16})
        for (uint16_t alpha : {uint16_t{0}, uint16_t{EXTRASAMPLE_UNASSALPHA}, uint16_t{EXTRASAMPLE_ASSOCALPHA}})
            for (bool separate : {false, true}) {
                if (separate && !alpha)
                    continue;  // one sample has one plane either way
                SCOPED_TRACE(std::to_string(bits) + " bits, alpha " + std::to_string(alpha) + (separate ? ", planes" : ""));
                GreyLayout layout;
                layout.bits = bits;
                layout.alpha = alpha;
                layout.separate = separate;
                ASSERT_TRUE(WriteGreyWithLibtiff(dir.File("strips.tif"), width, height, layout));
                layout.tile = 32;
                ASSERT_TRUE(WriteGreyWithLibtiff(dir.File("tiles.tif"), width, height, layout));
                CvImage strips, tiles;
                ASSERT_EQ(1, ReadTiff(dir.File("strips.tif"), &strips)) << CvImageReadError();
                ASSERT_EQ(1, ReadTiff(dir.File("tiles.tif"), &tiles)) << CvImageReadError();
                // Associated grey keeps what alpha leaves of it (alpha is 16 or more here).
                const int tolerance = alpha == EXTRASAMPLE_ASSOCALPHA ? (bits == 16 ? 1 : 255 / 16) : 0;
                ExpectGreyAndAlpha(tiles, static_cast<int>(width), static_cast<int>(height), alpha != 0, tolerance);
                EXPECT_EQ(PixelsOf(strips), PixelsOf(tiles));
            }
}

// Grey stored either way round, of 8 and 16 bits, alone or with alpha of every kind, in strips or
// clipped tiles, side by side or in planes: every pixel is what the samples say, by the formula
// here. The grey sample g (min-is-white: max - g), divided by alpha where associated (rounded,
// clamped, alpha 0 black), given as its high byte; alpha as stored, and an unspecified extra
// sample read past (opaque), as libtiff's RGBA interface shows grey.
TEST(TiffRead, GreyEitherWayRoundReadsAsItsSamplesSay) {
    ScratchDir dir;
    const uint32_t width = 130, height = 70;  // tiles of 32 leave 2 columns and 6 rows over
    for (uint16_t photometric : {uint16_t{PHOTOMETRIC_MINISBLACK}, uint16_t{PHOTOMETRIC_MINISWHITE}})
        for (int bits : {8, 16})
            for (int alpha : {-1, int{EXTRASAMPLE_UNSPECIFIED}, int{EXTRASAMPLE_UNASSALPHA}, int{EXTRASAMPLE_ASSOCALPHA}})
                for (uint32_t tile : {0u, 32u})
                    for (bool separate : {false, true}) {
                        const bool hasAlpha = alpha >= 0;  // -1: no extra sample
                        if (separate && !hasAlpha)
                            continue;  // one sample has one plane either way
                        GreyLayout layout;
                        layout.photometric = photometric;
                        layout.bits = bits;
                        layout.alpha = static_cast<uint16_t>(std::max(alpha, 0));
                        layout.unspecified = alpha == EXTRASAMPLE_UNSPECIFIED;
                        layout.tile = tile;
                        layout.separate = separate;
                        SCOPED_TRACE(std::string(photometric == PHOTOMETRIC_MINISWHITE ? "min-is-white" : "min-is-black") +
                                     ", " + std::to_string(bits) + " bits, alpha " +
                                     (hasAlpha ? std::to_string(layout.alpha) : "none") + (tile ? ", tiles" : ", strips") +
                                     (separate ? ", planes" : ""));
                        const std::string path = dir.File("grey.tif");
                        ASSERT_TRUE(WriteGreyWithLibtiff(path, width, height, layout));
                        CvImage back;
                        ASSERT_EQ(1, ReadTiff(path, &back)) << CvImageReadError();
                        ASSERT_EQ(static_cast<int>(width), back.GetWidth());
                        ASSERT_EQ(static_cast<int>(height), back.GetHeight());
                        const uint32_t maximum = bits == 16 ? 65535 : 255;
                        int wrong = 0;
                        for (uint32_t y = 0; y < height; ++y)
                            for (uint32_t x = 0; x < width; ++x) {
                                const uint32_t s = StoredGrey(x, y, 0, layout);
                                const uint32_t a = hasAlpha && !layout.unspecified ? StoredGrey(x, y, 1, layout) : maximum;
                                uint32_t g = photometric == PHOTOMETRIC_MINISWHITE ? maximum - s : s;
                                if (layout.alpha == EXTRASAMPLE_ASSOCALPHA)
                                    g = a == 0 ? 0 : std::min(maximum, (g * maximum + a / 2) / a);
                                const uint32_t grey = bits == 16 ? g >> 8 : g, alphaByte = bits == 16 ? a >> 8 : a;
                                const uint32_t want = alphaByte << 24 | grey << 16 | grey << 8 | grey;
                                const uint32_t have = back.GetPixel(static_cast<int>(x), static_cast<int>(y));
                                if (have != want && ++wrong <= 3)
                                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << have << " for " << want;
                            }
                        EXPECT_EQ(0, wrong);
                        if (!layout.unspecified)
                            continue;
                        // libtiff's RGBA interface shows such a file opaque too.
                        TIFF* tif = TIFFOpen(path.c_str(), "r");
                        ASSERT_NE(nullptr, tif);
                        std::vector<uint32_t> raster(size_t{width} * height);
                        const int read = TIFFReadRGBAImage(tif, width, height, raster.data(), 0);
                        TIFFClose(tif);
                        ASSERT_EQ(1, read);
                        EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [](uint32_t p) { return TIFFGetA(p) == 255; }));
                    }
}
