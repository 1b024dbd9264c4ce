// Helpers shared by the GDI files.
#pragma once

#include <vector>

#include "ui_internal.h"

namespace win32 {

/// Limits on bitmaps this stand-in makes or reads.
constexpr int kMaxBitmapSide = 32768;
constexpr int64_t kMaxBitmapBytes = int64_t{1} << 31;

/// A packed DIB given by a caller: header, colour table or masks, and rows.
struct DibSource {
    const uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    bool bottom_up = true;
    int bpp = 24;
    ptrdiff_t stride = 0;
    bool bitfields = false;
    DWORD masks[3] = {0, 0, 0};
    std::vector<uint32_t> palette;  // 0xRRGGBB
    /// 0xRRGGBB of a pixel, y counted from the top row of the picture.
    uint32_t Get(int x, int y) const;
};
/// Checks the header (BI_RGB at 1, 4, 8, 16, 24, 32 bits; BI_BITFIELDS at 16 and 32) and fills src.
bool ParseDib(const BITMAPINFO* info, const void* bits, DibSource& out);
/// A new bitmap of width x height pixels holding src stretched to that size (nearest pixel): a
/// device-dependent bitmap of bpp bits (1, 24 or 32), or a bottom-up DIB section of bpp bits (a
/// 1-bit section keeps the two colours of a 1-bit src, else is black and white). Null when the size is out of range
/// or memory cannot be had. Takes the lock.
HBITMAP BitmapFromDib(const DibSource& src, int width, int height, int bpp, bool dib_section);

/// Applies a ternary raster operation to one pixel: pattern, source and destination as 0xRRGGBB.
uint32_t ApplyRop3(uint8_t rop, uint32_t pattern, uint32_t source, uint32_t dest);
/// The brush colour at a device pixel (pattern brushes repeat from the brush origin).
uint32_t BrushPixel(const Dc& dc, const GdiObject& brush, int x, int y);

}  // namespace win32
