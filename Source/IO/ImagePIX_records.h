// On-disk records of Alias|Wavefront PIX files. All numbers are big-endian.
#pragma once

#include <cstdint>

#include "ImageCodec_internal.h"

struct PixHeader {               // 10 bytes
    int16_t width = 0;           // 0
    int16_t height = 0;          // 2
    int16_t xOffset = 0;         // 4: written 0
    int16_t yOffset = 0;         // 6: written 0
    int16_t bitsPerPixel = 24;   // 8: only 24 is read or written
};
// Then packets of 4 bytes: count (1..255), blue, green, red. Rows run from the top; a packet
// never continues into the next row.

constexpr int kPixHeaderBytes = 10;
constexpr int kPixPacketBytes = 4;
constexpr int kPixMaxRun = 255;
constexpr int16_t kPixDepth = 24;

inline PixHeader PixParseHeader(const uint8_t* b) {
    PixHeader h;
    h.width = static_cast<int16_t>(CvGetBE16(b + 0));
    h.height = static_cast<int16_t>(CvGetBE16(b + 2));
    h.xOffset = static_cast<int16_t>(CvGetBE16(b + 4));
    h.yOffset = static_cast<int16_t>(CvGetBE16(b + 6));
    h.bitsPerPixel = static_cast<int16_t>(CvGetBE16(b + 8));
    return h;
}

inline void PixPutHeader(const PixHeader& h, uint8_t* b) {
    CvPutBE16(b + 0, static_cast<uint16_t>(h.width));
    CvPutBE16(b + 2, static_cast<uint16_t>(h.height));
    CvPutBE16(b + 4, static_cast<uint16_t>(h.xOffset));
    CvPutBE16(b + 6, static_cast<uint16_t>(h.yOffset));
    CvPutBE16(b + 8, static_cast<uint16_t>(h.bitsPerPixel));
}
