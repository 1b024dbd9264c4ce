// Headerless pixel dumps: square images whose side follows from the file size.
#include "ImageIOMisc.h"

#include <cmath>
#include <string>
#include <vector>

#include "CvIO.h"
#include "CvImage.h"
#include "HLine.h"
#include "ImageCodec_internal.h"
#include "Rast.h"

// Reads the whole stream from byte 0 as a square image: a size divisible by 3 gives RGB24 pixels,
// any other size one grey byte each; 12 bytes make a 2 by 2 colour image, while 10 bytes fail
// because 10 is not a square.
int CvRawRead(CvIO& io, CvImage* image) {
    if (!image || !io.IsOpen())
        return CvImageReadFail("the file is not open");
    const int size = io.Size();
    if (size <= 0)
        return CvImageReadFail("the file is empty");
    // Three bytes per pixel (red, green, blue) when the size allows, else one (grey).
    const bool colour = size % 3 == 0;
    const int64_t pixels = colour ? size / 3 : size;
    // The double square root can be one off for large counts; the two loops move side to the exact
    // integer floor of the square root before the squareness check.
    int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(pixels)));
    while (side * side > pixels)
        --side;
    while ((side + 1) * (side + 1) <= pixels)
        ++side;
    if (side * side != pixels)
        return CvImageReadFail("its " + std::to_string(size) + " bytes are not a square picture of " +
                               (colour ? "3 bytes" : "1 byte") + " a pixel");
    const CvEColorSpace code = colour ? CVECOL_RGB24 : CVECOL_INT8;
    if (!CvValidImageSize(side, side))
        return 0;
    if (!image->Allocate(static_cast<int>(side), static_cast<int>(side), code))
        return CvImageReadFail(kCvImageTooLargeToHold);
    // Rows are read from the stream's start, whatever its position was before.
    if (!io.Seek(0, CVIO_SEEK_ABSOLUTE))
        return CvImageReadFail("the file cannot be read from its start");
    const int width = static_cast<int>(side);
    CvStreamReader in(io);
    HLine line;
    line.Allocate(code, width);
    Rast rast(image, 0);
    for (int y = 0; y < width; ++y) {
        (void)in.Bytes(line.GetData(), static_cast<size_t>(width) * line.GetBytesPerPixel());
        (void)rast.PutLine(line, 0, y);
    }
    return 1;
}

// Writes rows of RGB24 bytes with no header, so the file size is always a multiple of 3 and reads
// back as colour; the side comes only from the size, so a 2 by 8 image, 48 bytes, reads back as 4
// by 4.
int CvRawWrite(CvIO& io, const CvImage& image) {
    // Three bytes per pixel, the layout the reader expects, so that a written square image reads
    // back as it was.
    if (!CvImageHasPixels(&image))
        return 0;
    const int width = image.GetWidth(), height = image.GetHeight();
    const CvPixelFetcher fetch(image);
    CvStreamWriter out(io);
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y)
        out.Bytes(fetch.RowAs(y, CVECOL_RGB24, bytes.data()), bytes.size());
    return out.Finish();
}

CvImageFormatRaw::CvImageFormatRaw() : CvImageFormat("RAW", "Raw Image File", "*.raw") {}

// Only the extension and a zero offset decide; the content is not examined.
int CvImageFormatRaw::Probe() { return GetOffset() == 0 && CvStreamExtensionIs(GetStream(), "RAW"); }

int CvImageFormatRaw::IsName(const char* name) { return CvNameIsOneOf(name, "RAW"); }

int CvImageFormatRaw::Describe(int index, int, CvString& description, CvString& pattern, CvString& name) {
    return CvDescribeFormat(index, description, pattern, name, "Raw Image File", "*.raw", "RAW");
}

int CvImageFormatRaw::Read(CvImage* image, Progress*) { return GetStream() ? CvRawRead(*GetStream(), image) : CvImageReadFail("the file is not open"); }

int CvImageFormatRaw::Write(CvImage* image, Progress*) {
    // Gives 0 through CvImageReadFail when the format has no stream or no image is passed.
    return GetStream() && image ? CvRawWrite(*GetStream(), *image) : CvImageReadFail("the file is not open");
}

int RegisterImageRaw() {
    (void)ImageIORegisterFormat(new CvImageFormatRaw);
    return 1;
}
