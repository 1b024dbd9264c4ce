#include <gtest/gtest.h>

#include "image_test_util.h"

#include <tiffio.h>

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

// Sets the value of a tag in the first directory of a little-endian file (short or long values
// held in the entry itself).
Bytes PatchTag(Bytes b, uint16_t wanted, uint32_t value) {
    const uint32_t ifd = CvGetLE32(&b[4]);
    const uint16_t entries = CvGetLE16(&b[ifd]);
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t* e = &b[ifd + 2 + 12 * i];
        const uint16_t tag = CvGetLE16(e), type = CvGetLE16(e + 2);
        if (tag != wanted)
            continue;
        if (type == 3)
            CvPutLE16(e + 8, value);
        else
            CvPutLE32(e + 8, value);
    }
    return b;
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
        return PatchTag(PatchTag(good, TIFFTAG_IMAGEWIDTH, width), TIFFTAG_IMAGELENGTH, height);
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
                      plain = dir.File("plain.tif"), plainAlpha = dir.File("plain-alpha.tif"),
                      associated = dir.File("associated.tif");
    WriteReferencePNM(rgb, image, false);
    WriteReferencePNM(rgba, image, true);
    ASSERT_EQ(0, RunTool(convert, {rgb, "-compress", "none", plain}).exitCode);
    ASSERT_EQ(0, RunTool(convert, {rgba, "-compress", "none", plainAlpha}).exitCode);
    // ImageMagick marks its alpha unassociated; the same samples marked associated (premultiplied)
    // are a file whose colours must come back exactly as stored too.
    const Bytes unassociated = ReadFileBytes(plainAlpha);
    ASSERT_EQ('I', unassociated[0]);
    WriteFileBytes(associated, PatchTag(unassociated, TIFFTAG_EXTRASAMPLES, EXTRASAMPLE_ASSOCALPHA));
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
        {"associated alpha", tiffcp, {associated}, PixelsOf(image)},
        {"tiffcp strips of one row, packbits", tiffcp, {"-r", "1", "-c", "packbits", plain}, Opaque(image)},
        {"tiffcp strips of 7 rows with alpha", tiffcp, {"-r", "7", plainAlpha}, PixelsOf(image)},
        // Uncompressed tiles whose size is not a multiple of 1024 bytes are refused by libtiff 4.5
        // when the file is not memory-mapped, as on our streams; compressed tiles read.
        {"tiffcp LZW tiles", tiffcp, {"-t", "-w", "16", "-l", "16", "-c", "lzw", plain}, Opaque(image)},
        {"tiffcp LZW tiles with alpha", tiffcp, {"-t", "-w", "32", "-l", "16", "-c", "lzw", plainAlpha}, PixelsOf(image)},
        // Planes one after the other go through libtiff's RGBA interface.
        {"tiffcp separate planes", tiffcp, {"-p", "separate", plain}, Opaque(image)},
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
