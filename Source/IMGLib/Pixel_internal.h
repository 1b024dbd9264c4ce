// Per-code pixel reads and writes shared by the image, its samplers and pixel lines.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "CvColor.h"
#include "CvPalette.h"

// Pixel layouts are little-endian words; the loads below read them as native words.
static_assert(std::endian::native == std::endian::little, "pixel layouts assume a little-endian machine");

inline uint32_t CvLoadU32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline uint16_t CvLoadU16(const uint8_t* p) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

inline void CvStoreU32(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }
inline void CvStoreU16(uint8_t* p, uint16_t w) { std::memcpy(p, &w, 2); }

// The codes that read as an ARGB32 word without the pixel converter (the fetchARGB samplers, which
// the image's GetPixel uses where its code has one).
inline uint32_t CvReadARGB32(const uint8_t* p, const CvPalette*) { return CvLoadU32(p); }
inline uint32_t CvReadGrey8(const uint8_t* p, const CvPalette*) { return p[0] * 0x010101u; }
inline uint32_t CvReadTwo8(const uint8_t* p, const CvPalette*) { return CvLoadU16(p); }
inline uint32_t CvReadRGB24(const uint8_t* p, const CvPalette*) {
    return 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}
inline uint32_t CvReadBGR24(const uint8_t* p, const CvPalette*) {
    return 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline uint32_t CvReadIndex8(const uint8_t* p, const CvPalette* palette) {
    return palette ? palette->GetEntry(p[0]) : p[0];
}

/// Writes an ARGB32 word into one pixel of the code: ARGB32 as it is, BGRAZZ as the word with z 0
/// (the converter refuses that pair), anything else through the pixel converter. Returns 1.
inline int CvWriteARGBPixel(CvEColorSpace code, uint8_t* pixel, uint32_t argb) {
    if (code == CVECOL_ARGB32) {
        CvStoreU32(pixel, argb);
        return 1;
    }
    if (code == CVECOL_BGRAZZ) {
        CvStoreU32(pixel, argb);
        CvStoreU16(pixel + 4, 0);
        return 1;
    }
    return CvConvertPixels(CVECOL_ARGB32, &argb, code, pixel, 1);
}
