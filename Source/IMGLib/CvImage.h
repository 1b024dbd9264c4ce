// In-memory raster: width x height pixels of one colour-space code, rows back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CvColor.h"
#include "CvMemBlock.h"
#include "CvPalette.h"
#include "ImageSource.h"

/// An image and the sampler set chosen for its code. Pixel (x, y) lies at GetData() + y x
/// (bytes per pixel x width) + x x bytes per pixel; row 0 is the first row in memory. Pointers from
/// GetData, GetPalette and GetSource are valid until the next Allocate that changes something.
class CvImage {
public:
    /// Largest pixel block Allocate accepts, in bytes.
    static constexpr size_t kMaxBytes = size_t{1} << 30;

    CvImage();
    ~CvImage();
    CvImage(const CvImage&) = delete;
    CvImage& operator=(const CvImage&) = delete;

    /// (Re)allocates the pixels; their content is undefined until written. Nothing happens (1) when
    /// width, height and code equal the current ones. Otherwise pixels, palette and samplers are
    /// dropped; the indexed codes get a new empty palette. Returns 0 and leaves an empty image
    /// (width and height 0, no pixels) when width or height is below 1, the code has no pixel size,
    /// or the byte size would exceed kMaxBytes. CVECOL_INT1 is an internal error (fatal).
    int Allocate(int width, int height, CvEColorSpace code);

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    CvEColorSpace GetColorSpace() const { return code_; }
    int GetBytesPerPixel() const { return bytesPerPixel_; }
    int GetRowBytes() const { return rowBytes_; }
    /// The first pixel, null without pixels.
    uint8_t* GetData() { return data_; }
    const uint8_t* GetData() const { return data_; }
    /// The palette of an indexed image, else null.
    CvPalette* GetPalette() { return palette_.get(); }
    const CvPalette* GetPalette() const { return palette_.get(); }
    /// The record the samplers take as their first argument.
    const ImageSource* GetSource() const { return &source_; }
    /// The samplers for the image's code; entries the code has none for are null.
    const CvSamplerTable& GetSamplers() const { return samplers_; }

    /// The pixel as an ARGB32 word; 0 outside the image or without pixels.
    uint32_t GetPixel(int x, int y) const;
    /// The palette index of an INDEX8 or INDEX16 pixel; 0 for other codes and outside the image.
    int GetIndex(int x, int y) const;
    /// Writes one pixel given in code (copied when it is the image's code, converted otherwise).
    /// Returns 0 (nothing written) outside the image, without pixels or for a null pixel, else 1.
    int SetPixel(int x, int y, CvEColorSpace code, const void* pixel);
    /// Writes an ARGB32 word, packed for the image's code (the nearest palette entry for INDEX8).
    /// Returns 0 outside the image or without pixels, else 1.
    int SetPixelARGB(int x, int y, uint32_t argb);
    /// Writes a FLOAT32 grey value. Returns 0 outside the image or without pixels, else 1.
    int SetPixelFloat(int x, int y, double value);

private:
    uint8_t* PixelAt(int x, int y) const;
    void MakeEmpty();

    int bytesPerPixel_ = 0;
    int width_ = 0;
    int height_ = 0;
    int rowBytes_ = 0;
    CvEColorSpace code_ = static_cast<CvEColorSpace>(0);
    uint8_t* data_ = nullptr;
    std::unique_ptr<CvPalette> palette_;
    std::unique_ptr<CvMemBlock> block_;
    ImageSource source_;
    CvSamplerTable samplers_;
    int native_ = 0;    // pixels belong to the host; nothing in this code base makes such images
};
