// The image formats in the 3ds max build, which carries no JPEG or TIFF codec: both formats stay
// registered and recognise their files, but neither reads nor writes, and a failed save keeps the
// file it would have replaced.
#include "CvCommon.h"
#include "CvImage.h"
#include "CvString.h"
#include "CvStartup.h"
#include "CvFormatList.h"
#include "ImageIO.h"
#include "UIString.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Reads the whole file as raw bytes, with no newline translation, so saved content can be compared
// byte for byte.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& bytes) {
    // The temporary stream is opened, written and closed within this statement, replacing any
    // earlier content of the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

UIString U(const std::string& s) {
    return UIString::FromText(s.c_str());
}

class Codecs : public ::testing::Test {
protected:
    // Each test registers the formats afresh, and the shutdown callbacks in TearDown undo that
    // registration.
    void SetUp() override { CvStartupFormats(); }
    void TearDown() override { CvRunShutdownCallbacks(); }
    // A 2 x 2 colour picture.
    static void Picture(CvImage& image) {
        image.Allocate(2, 2, CVECOL_ARGB32);
        // Pixel i goes to column i % 2 and row i / 2, so (0,0) is red, (1,0) green, (0,1) blue and
        // (1,1) grey.
        const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080};
        for (int i = 0; i < 4; ++i)
            image.SetPixelARGB(i % 2, i / 2, colours[i]);
    }
    ScratchDir dir_;
};

TEST_F(Codecs, TiffAndJpegStayRegisteredButNeitherReadsNorWrites) {
    int jpeg = 0, tiff = 0;
    CvFormatList<CvImageFormat>* formats = ImageIOFormats();
    ASSERT_NE(nullptr, formats);
    // A format counts only if it both claims the extension and describes itself under the expected
    // name, so each total must be exactly one.
    formats->Walk([&](CvImageFormat* f) {
        CvString description, pattern, name;
        jpeg += f->IsName("jpg") && f->Describe(0, 0, description, pattern, name) && name == "JPEG";
        tiff += f->IsName("tif") && f->Describe(0, 0, description, pattern, name) && name == "TIFF";
        return false;
    });
    EXPECT_EQ(1, jpeg);
    EXPECT_EQ(1, tiff);

    CvImage image;
    Picture(image);
    for (const char* format : {"TIFF", "JPEG"}) {
        SCOPED_TRACE(format);
        const std::string path = dir_.File(std::string("kept.") + format);
        // Earlier content in the file shows whether a save that returns 0 still truncated or
        // overwrote it.
        Write(path, "the picture saved before");
        EXPECT_EQ(0, ImageIOSave(&image, U(path), format, nullptr));
        EXPECT_EQ("the picture saved before", Bytes(path));
    }
    for (const char* seed : {"jpeg/grey.jpg", "tiff/lzw.tif"}) {
        SCOPED_TRACE(seed);
        CvImage loaded;
        // An empty options string leaves the loader to pick the format; the width of 0 shows
        // nothing was loaded.
        EXPECT_EQ(0, ImageIOLoad(&loaded, U(std::string(CORVANE_IMAGE_SEEDS) + "/" + seed), U(""), nullptr));
        EXPECT_EQ(0, loaded.GetWidth());
    }
}

TEST_F(Codecs, AJpegHeadFallsThroughToLaterFormats) {
    // Four bytes that the JPEG format recognises and the raw format reads as a 2 x 2 grey picture.
    const std::string path = dir_.File("grey.raw");
    Write(path, std::string("\xFF\xD8\xFF\x10", 4));
    CvImage loaded;
    // The load succeeds only because the raw format reads the bytes after JPEG has recognised
    // them.
    ASSERT_EQ(1, ImageIOLoad(&loaded, U(path), U(""), nullptr));
    EXPECT_EQ(2, loaded.GetWidth());
}

TEST_F(Codecs, BmpAndTargaStillRoundTrip) {
    CvImage image;
    Picture(image);
    for (const char* format : {"BMP", "TGA"}) {
        SCOPED_TRACE(format);
        const std::string path = dir_.File(std::string("picture.") + format);
        ASSERT_EQ(1, ImageIOSave(&image, U(path), format, nullptr));
        CvImage loaded;
        ASSERT_EQ(1, ImageIOLoad(&loaded, U(path), U(""), nullptr));
        ASSERT_EQ(2, loaded.GetWidth());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(image.GetPixel(i % 2, i / 2) & 0xFFFFFF, loaded.GetPixel(i % 2, i / 2) & 0xFFFFFF) << i;
    }
}

}  // namespace
