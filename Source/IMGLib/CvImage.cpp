/*
 * CvImage keeps its pixels in a CvMemBlock, a palette for the indexed codes, and an ImageSource
 * record with the samplers for its code. Allocate sets all of these together and MakeEmpty drops
 * them together. Single-pixel reads and writes go through PixelAt, which is null outside the image
 * or before a successful Allocate, so those calls then return 0. Writes copy a pixel already in
 * the image's code, pack ARGB32 by hand for grey, RGB24 and INDEX8, and hand other cases to the
 * colour conversion routines.
 */
#include "CvImage.h"

#include "CvCommon.h"
#include "Pixel_internal.h"

#include <cstring>

CvImage::CvImage() = default;

CvImage::~CvImage() {
    if (native_)
        CvFatalError("deleting a CvNativeImage = use CvDiscardNativeImage instead!\n");
}

void CvImage::MakeEmpty() {
    block_.reset();
    palette_.reset();
    samplers_ = CvSamplerTable{};
    source_ = ImageSource{};
    data_ = nullptr;
    width_ = 0;
    height_ = 0;
    bytesPerPixel_ = 0;
    rowBytes_ = 0;
}

int CvImage::Allocate(int width, int height, CvEColorSpace code) {
    if (width == width_ && height == height_ && code == code_ && data_)
        return 1;
    // Emptying comes before every check, so each failure below leaves an empty image, though code_
    // still takes the requested code.
    MakeEmpty();
    code_ = code;
    if (code == CVECOL_INT1)
        CvFatalError(nullptr);
    const int bpp = CvColorBytesPerPixel(code);
    if (width < 1 || height < 1 || bpp < 1)
        return 0;
    // Sizes come from file headers: the pixel count is formed in 64 bits (it cannot overflow
    // there) and checked against the cap before the pixel size multiplies it.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // For example, 32768 x 32768 pixels at 4 bytes are refused, since 2^30 pixels exceed kMaxBytes
    // / 4 = 2^28. Because bytes never exceed 2^30, the 32-bit cast and rowBytes_ fit.
    if (pixels > kMaxBytes / uint64_t(bpp))
        return 0;
    const uint64_t bytes = pixels * uint64_t(bpp);

    width_ = width;
    height_ = height;
    bytesPerPixel_ = bpp;
    rowBytes_ = bpp * width;
    if (code == CVECOL_INDEX8 || code == CVECOL_INDEX16)
        palette_ = std::make_unique<CvPalette>();
    block_.reset(CvMemBlock::Create(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
    data_ = block_->GetData();
    source_ = ImageSource{data_, rowBytes_, width_, height_, 0, palette_.get()};
    samplers_ = ImageSourceSamplers(code);
    return 1;
}

uint8_t* CvImage::PixelAt(int x, int y) const {
    if (!data_ || x < 0 || y < 0 || x >= width_ || y >= height_)
        return nullptr;
    // Offsets are formed in size_t. In an RGB24 image 10 wide, (3, 2) lies at 2 x 30 + 3 x 3 = 69.
    return data_ + static_cast<size_t>(y) * static_cast<size_t>(rowBytes_) +
           static_cast<size_t>(x) * static_cast<size_t>(bytesPerPixel_);
}

uint32_t CvImage::GetPixel(int x, int y) const {
    const uint8_t* p = PixelAt(x, y);
    if (!p)
        return 0;
    // The code's fetch sampler is preferred. Without one, a single pixel is converted into argb,
    // which starts at 0.
    if (samplers_.fetchARGB)
        return samplers_.fetchARGB(&source_, x, y);
    uint32_t argb = 0;
    (void)CvConvertPixels(code_, p, CVECOL_ARGB32, &argb, 1);
    return argb;
}

int CvImage::GetIndex(int x, int y) const {
    const uint8_t* p = PixelAt(x, y);
    if (!p)
        return 0;
    if (code_ == CVECOL_INDEX8)
        return p[0];
    if (code_ == CVECOL_INDEX16)
        return CvLoadU16(p);
    return 0;
}

int CvImage::SetPixel(int x, int y, CvEColorSpace code, const void* pixel) {
    uint8_t* p = PixelAt(x, y);
    if (!p || !pixel)
        return 0;
    if (code == code_) {
        std::memcpy(p, pixel, static_cast<size_t>(bytesPerPixel_));
        return 1;
    }
    // An ARGB32 pixel goes through SetPixelARGB, so grey and INDEX8 images get its packing.
    if (code == CVECOL_ARGB32) {
        uint32_t argb;
        std::memcpy(&argb, pixel, 4);
        return SetPixelARGB(x, y, argb);
    }
    (void)CvConvertPixels(code, pixel, code_, p, 1);
    return 1;
}

int CvImage::SetPixelARGB(int x, int y, uint32_t argb) {
    uint8_t* p = PixelAt(x, y);
    if (!p)
        return 0;
    // Alpha is dropped for grey and RGB24, and grey is the channel mean scaled to the code's
    // range. White, sum 765, gives 255 for INT8, 765 x 257 / 3 = 65535 for INT16, and (196605 >>
    // 4) / 3 = 4095 for INT12.
    const int red = (argb >> 16) & 0xFF;
    const int green = (argb >> 8) & 0xFF;
    const int blue = argb & 0xFF;
    const int sum = red + green + blue;
    switch (code_) {
    case CVECOL_INT8:
        p[0] = static_cast<uint8_t>(sum / 3);
        return 1;
    case CVECOL_INT12:
        CvStoreU16(p, static_cast<uint16_t>(((sum * 257) >> 4) / 3));
        return 1;
    case CVECOL_INT16:
        CvStoreU16(p, static_cast<uint16_t>(sum * 257 / 3));
        return 1;
    case CVECOL_RGB24:
        p[0] = static_cast<uint8_t>(red);
        p[1] = static_cast<uint8_t>(green);
        p[2] = static_cast<uint8_t>(blue);
        return 1;
    case CVECOL_INDEX8:
        if (palette_)
            p[0] = static_cast<uint8_t>(palette_->FindNearest(argb));
        return 1;
    default:
        return CvWriteARGBPixel(code_, p, argb);
    }
}

int CvImage::SetPixelFloat(int x, int y, double value) {
    // The value is narrowed to float first. Any code but FLOAT32 gets it through SetPixel's
    // conversion.
    const float f = static_cast<float>(value);
    if (code_ == CVECOL_FLOAT32) {
        uint8_t* p = PixelAt(x, y);
        if (!p)
            return 0;
        std::memcpy(p, &f, 4);
        return 1;
    }
    return SetPixel(x, y, CVECOL_FLOAT32, &f);
}
