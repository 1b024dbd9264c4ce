// On-disk records of Maya IFF images: chunks of a 4-character tag, a 32-bit size and the data,
// padded to a multiple of 4 ("FOR4" forms). All numbers are big-endian.
#pragma once

#include <cstdint>

#include "ImageCodec_internal.h"

constexpr uint32_t IffTag(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

constexpr uint32_t kIffFOR4 = IffTag("FOR4");
constexpr uint32_t kIffCIMG = IffTag("CIMG");
constexpr uint32_t kIffFVER = IffTag("FVER");
constexpr uint32_t kIffTBHD = IffTag("TBHD");
constexpr uint32_t kIffTBMP = IffTag("TBMP");
constexpr uint32_t kIffRGBA = IffTag("RGBA");

constexpr int kIffChunkHeaderBytes = 8;  // tag, size
constexpr uint32_t kIffVersion = 0x00010001;

/// Rounds a chunk's data size up to the 4-byte alignment.
constexpr uint64_t IffPadded(uint32_t size) { return (uint64_t{size} + 3) & ~uint64_t{3}; }

struct IffImageHeader {              // "TBHD" data, 32 bytes (24 in files without the origins)
    uint32_t width = 0;              // 0
    uint32_t height = 0;             // 4
    uint16_t aspectNumerator = 1;    // 8
    uint16_t aspectDenominator = 1;  // 10
    uint32_t flags = 0;              // 12: 1 RGB, 3 RGB and alpha
    uint16_t depthCode = 0;          // 16: 0 = 8 bits per channel
    uint16_t tileCount = 1;          // 18
    uint32_t compression = 1;        // 20
    uint32_t xOrigin = 0;            // 24
    uint32_t yOrigin = 0;            // 28
};

constexpr uint32_t kIffImageHeaderBytes = 32;
constexpr uint32_t kIffShortImageHeaderBytes = 24;
constexpr uint32_t kIffFlagsRGB = 1;
constexpr uint32_t kIffFlagsRGBA = 3;

inline IffImageHeader IffParseImageHeader(const uint8_t* b, uint32_t size) {
    IffImageHeader h;
    h.width = CvGetBE32(b + 0);
    h.height = CvGetBE32(b + 4);
    h.aspectNumerator = CvGetBE16(b + 8);
    h.aspectDenominator = CvGetBE16(b + 10);
    h.flags = CvGetBE32(b + 12);
    h.depthCode = CvGetBE16(b + 16);
    h.tileCount = CvGetBE16(b + 18);
    h.compression = CvGetBE32(b + 20);
    if (size >= kIffImageHeaderBytes) {
        h.xOrigin = CvGetBE32(b + 24);
        h.yOrigin = CvGetBE32(b + 28);
    }
    return h;
}

inline void IffPutImageHeader(const IffImageHeader& h, uint8_t* b) {
    CvPutBE32(b + 0, h.width);
    CvPutBE32(b + 4, h.height);
    CvPutBE16(b + 8, h.aspectNumerator);
    CvPutBE16(b + 10, h.aspectDenominator);
    CvPutBE32(b + 12, h.flags);
    CvPutBE16(b + 16, h.depthCode);
    CvPutBE16(b + 18, h.tileCount);
    CvPutBE32(b + 20, h.compression);
    CvPutBE32(b + 24, h.xOrigin);
    CvPutBE32(b + 28, h.yOrigin);
}

struct IffTileBounds {               // first 8 bytes of "RGBA" data
    uint16_t left = 0;               // 0
    uint16_t bottom = 0;             // 2
    uint16_t right = 0;              // 4: inclusive
    uint16_t top = 0;                // 6: inclusive
};

constexpr uint32_t kIffTileBoundsBytes = 8;

inline IffTileBounds IffParseTileBounds(const uint8_t* b) {
    return {CvGetBE16(b + 0), CvGetBE16(b + 2), CvGetBE16(b + 4), CvGetBE16(b + 6)};
}

inline void IffPutTileBounds(const IffTileBounds& t, uint8_t* b) {
    CvPutBE16(b + 0, t.left);
    CvPutBE16(b + 2, t.bottom);
    CvPutBE16(b + 4, t.right);
    CvPutBE16(b + 6, t.top);
}
