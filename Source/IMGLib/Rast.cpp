/*
 * Binds one image and writes or reads its pixels. The constructor copies the image's pixel
 * pointer, size, code and pixel size into RastBody, and PutLine copies or converts clipped runs
 * into rows using that copy. GetPixel and SetPixel go back to the image itself and truncate real
 * coordinates through TruncateCoordinate. With flip set, all three mirror y about the middle row.
 */
#include "Rast.h"

#include <cstdint>
#include <cstring>

#include "CvColor.h"
#include "CvImage.h"
#include "HLine.h"

struct RastBody {
    int flip = 0;
    Rast* owner = nullptr;
    CvImage* image = nullptr;
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    CvEColorSpace code = static_cast<CvEColorSpace>(0);
    int bytesPerPixel = 0;
    float clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
};

// Truncates toward zero into int range; NaN gives 0. A plain cast of an out-of-range double is
// undefined, and coordinates may come from file data.
static int TruncateCoordinate(double v) {
    // NaN is the only value that compares unequal to itself.
    if (!(v == v))
        return 0;
    if (v <= -2147483648.0)
        return INT32_MIN;
    if (v >= 2147483647.0)
        return INT32_MAX;
    // Example: -1.5 gives -1 and 2.9 gives 2.
    return static_cast<int>(v);
}

Rast::Rast(CvImage* image, int flip) : body_(std::make_unique<RastBody>()) {
    RastBody& b = *body_;
    b.owner = this;
    b.image = image;
    if (image) {
        b.pixels = image->GetData();
        b.width = image->GetWidth();
        b.height = image->GetHeight();
        b.code = image->GetColorSpace();
        b.bytesPerPixel = image->GetBytesPerPixel();
    }
    // Without an image, width and height stay 0, so the clip rectangle is empty.
    b.clipRight = static_cast<float>(b.width);
    b.clipBottom = static_cast<float>(b.height);
    if (flip)
        b.flip = 1;
}

Rast::~Rast() = default;

int Rast::PutLine(const HLine& line, int x, int y) {
    const RastBody& b = *body_;
    if (b.flip)
        y = b.height - y - 1;
    const bool rowInside = y >= 0 && y < b.height && b.pixels;
    // 64-bit arithmetic keeps column + length from overflowing when x is near the int limit.
    int64_t length = rowInside ? line.GetLength() : 0;
    int64_t skip = 0;
    int64_t column = x;
    if (column < 0) {
        // Example: with width 100, x = -5 and a line of length 20 give skip 5, column 0 and length
        // 15. With x = 120, the length becomes -20 and the call returns 0.
        skip = -column;
        length += column;
        column = 0;
    }
    if (column + length > b.width)
        length = b.width - column;
    if (length < 0)
        return 0;
    if (length == 0 || !rowInside || !line.GetData())
        return 1;

    const int lineBpp = line.GetBytesPerPixel();
    const uint8_t* from = line.GetData() + skip * lineBpp;
    uint8_t* to = b.pixels + (static_cast<size_t>(y) * b.width + column) * b.bytesPerPixel;
    // Matching codes copy raw bytes; otherwise the converter translates length pixels.
    if (line.GetColorSpace() == b.code)
        std::memmove(to, from, static_cast<size_t>(length) * b.bytesPerPixel);
    else
        (void)CvConvertPixels(line.GetColorSpace(), from, b.code, to, static_cast<int>(length));
    return 1;
}

uint32_t Rast::GetPixel(double x, double y) const {
    const RastBody& b = *body_;
    if (!b.image)
        return 0;
    if (b.flip)
        y = b.height - 1 - y;
    const int ix = TruncateCoordinate(x);
    const int iy = TruncateCoordinate(y);
    if (CvFetchARGBFn fetch = b.image->GetSamplers().fetchARGB)
        return fetch(b.image->GetSource(), ix, iy);
    return b.image->GetPixel(ix, iy);
}

int Rast::SetPixel(double x, double y, uint32_t argb) {
    const RastBody& b = *body_;
    if (!b.image)
        return 0;
    // The clip test uses the unflipped coordinates, and it also rejects NaN, which fails every
    // comparison.
    if (!(b.clipLeft <= x && b.clipTop <= y && x < b.clipRight && y < b.clipBottom))
        return 0;
    if (b.flip)
        y = b.height - 1 - y;
    return b.image->SetPixelARGB(TruncateCoordinate(x), TruncateCoordinate(y), argb);
}
