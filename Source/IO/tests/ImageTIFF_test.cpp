#include <gtest/gtest.h>

#include "codec_test_files.h"
#include "image_test_util.h"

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
    } kShapes[] = {
        {"RGB, a row a strip", 13, 9, 1, 3, 0},
        {"RGB, short last strip", 37, 11, 4, 3, 0},
        {"RGB, one strip", 64, 6, 6, 3, 0},
        {"RGB, one pixel wide", 1, 5, 2, 3, 0},
        {"RGBA unassociated, short last strip", 21, 10, 3, 4, EXTRASAMPLE_UNASSALPHA},
        {"RGBA associated, one strip", 7, 4, 4, 4, EXTRASAMPLE_ASSOCALPHA},
    };
    for (const auto& k : kShapes) {
        SCOPED_TRACE(k.what);
        codectest::TiffShape shape;
        shape.width = k.width;
        shape.height = k.height;
        shape.rowsPerStrip = k.rowsPerStrip;
        shape.samples = k.samples;
        shape.photometric = PHOTOMETRIC_RGB;
        shape.extra = k.extra;
        (void)codectest::WriteTiff(dir.File("stored.tif"), shape, picture);
        shape.compression = COMPRESSION_LZW;
        (void)codectest::WriteTiff(dir.File("lzw.tif"), shape, picture);
        CvImage plain, lzw;
        ASSERT_EQ(1, ReadTiff(dir.File("stored.tif"), &plain)) << CvImageReadError();
        ASSERT_EQ(1, ReadTiff(dir.File("lzw.tif"), &lzw)) << CvImageReadError();
        EXPECT_EQ(PixelsOf(lzw), PixelsOf(plain));
        if (k.extra != EXTRASAMPLE_ASSOCALPHA) {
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

// Grey with alpha: the RGBA interface leaves grey as the file stores it, so unassociated alpha
// comes back as it is and only associated alpha is divided back (grey 100 at alpha 128 stays 100,
// it was read as 199). Files of libtiff, Pillow and ImageMagick.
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
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        if (!w.ready) {
            std::printf("skipped: %s: the program is not installed\n", w.what);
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
    if (convert.empty()) {
        std::printf("skipped: ImageMagick is not installed\n");
        return;
    }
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
}
