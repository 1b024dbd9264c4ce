// Per-colour-space texel access through plain function pointers.
#pragma once

#include <cstdint>

#include "CvColor.h"

class CvPalette;
class HLine;

/// Where an image's current pixels are. Lives inside the image and follows every Allocate.
struct ImageSource {
    uint8_t* pixels = nullptr;      // row 0, column 0
    int32_t rowBytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t flags = 0;              // always 0
    CvPalette* palette = nullptr;   // for the indexed codes, else null
};

/// Texel at (x, y), with x and y clamped into the image.
using CvFetchARGBFn = uint32_t (*)(const ImageSource* source, int x, int y);
/// Luminance at (x, y) in 0..1, clamped like CvFetchARGBFn.
using CvFetchLuminanceFn = double (*)(const ImageSource* source, int x, int y);
/// Luminance at (x, y) in 0..65535, clamped like CvFetchARGBFn.
using CvFetchLuminance16Fn = int (*)(const ImageSource* source, int x, int y);
/// Fills every pixel of the line with texels along a straight walk from (u, v) in texture space
/// (1.0 is the whole width or height) by (du, dv) per pixel, wrapping around the image's edges.
/// The line must hold the pixel size the kind writes (4 bytes for ARGB and luminance spans, 2 for
/// native spans); a line of another size is left alone.
using CvSpanFn = void (*)(const ImageSource* source, HLine* line, double u, double v, double du, double dv);

/// The sampler set of one image, filled from the look-ups below for the image's code; an entry a
/// code has no function for stays null. The unnamed slots are never filled.
struct CvSamplerTable {
    CvFetchARGBFn fetchARGB = nullptr;                  // 0
    void* reserved1 = nullptr;
    CvFetchLuminanceFn fetchLuminance = nullptr;        // 2
    void* reserved3 = nullptr;
    CvFetchLuminance16Fn fetchLuminance16 = nullptr;    // 4
    void* reserved5 = nullptr;
    CvSpanFn spanNative = nullptr;                      // 6
    CvSpanFn spanARGB = nullptr;                        // 7
    CvSpanFn spanLuminance = nullptr;                   // 8
    void* reserved9 = nullptr;
    void* reserved10 = nullptr;
};

/// Per-kind look-ups: the function for the code, null when the code has none of that kind.
CvFetchARGBFn ImageSourceFetchARGB(CvEColorSpace code);
CvFetchLuminanceFn ImageSourceFetchLuminance(CvEColorSpace code);
CvFetchLuminance16Fn ImageSourceFetchLuminance16(CvEColorSpace code);
CvSpanFn ImageSourceSpanNative(CvEColorSpace code);
CvSpanFn ImageSourceSpanLuminance(CvEColorSpace code);
CvSpanFn ImageSourceSpanARGB(CvEColorSpace code);

/// The full sampler set of a code.
CvSamplerTable ImageSourceSamplers(CvEColorSpace code);
