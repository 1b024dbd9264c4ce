// The engine's pictures: DIBs in movable global memory blocks, read and written through the
// handlers of picture file types (the BMP writer is built in), with conversions, resampling,
// cube and normal maps and the texture samplers of the ray tracer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_filetype.h"  // kOxBmpType, kOxJpegType
#include "ox_picture.h"


/// Handler codes of picture types.
enum : int { kOxHandlerLoadPicture = 6, kOxHandlerSavePicture = 7 };

/// Largest DIB block the engine makes or takes, and the largest side of a picture.
constexpr uint64_t kOxMaxDibBytes = uint64_t{1} << 30;
constexpr int kOxMaxPictureSide = 1 << 16;

// ---- Construction (each new picture has one reference and a property list) ----
/// An empty picture; null without memory.
[[nodiscard]] TPicture* OxNewPicture();
/// A zeroed 24-bit picture (32-bit with alpha); null when it cannot be made.
[[nodiscard]] TPicture* OxNewPictureSized(int width, int height, bool alpha);
/// A picture over a DIB block (it takes the block); null, and the block freed, when the block gives
/// no picture.
[[nodiscard]] TPicture* OxNewPictureFromDib(HGLOBAL dib);
/// A picture over a header and bits that live elsewhere (never freed by it), for saving them.
[[nodiscard]] TPicture* OxPictureOver(BITMAPINFOHEADER* header, uint8_t* bits);
/// A 24-bit copy of the source with channels kept (flags 1 red, 2 green, 4 blue) or, with flag 8
/// and a 32-bit source, weighted by its alpha (or the alpha as gray when no channel flag is set).
[[nodiscard]] TPicture* OxPictureMasked(TPicture* source, int flags);

// ---- Files ----
/// Loads the file into *picture (null: a new picture, given out on success): 1 loaded, 0 the file
/// does not open or no type reads it, 2 every candidate type failed (*picture then unchanged).
int OxPictureLoad(TPicture** picture, const char16_t* path, const GUID* type);
/// *out = null, then OxPictureLoad into a new picture under the wait cursor; flag 1 applies
/// OxPicturePostLoad(flags) to a loaded picture.
int OxPictureLoadFile(TPicture** out, const char16_t* path, const GUID* type, int flags);
/// Stores the path and the file's last-write time (kept when the file cannot be read).
void OxPictureSetFileName(TPicture* picture, const char16_t* path);

// ---- Conversions ----
/// A new 24-bit DIB block of the picture; null when it has none or memory runs out.
[[nodiscard]] HGLOBAL OxMake24BitDib(TPicture* picture);
/// Turns pictures other than 8 and 24 bits (and, with flag 2, 32 bits with alpha in use) into 24 bits.
void OxPicturePostLoad(TPicture* picture, int flags);
/// 1 when some pixel's fourth byte is above 10 (cached).
int OxPictureIsAlphaUsed(TPicture* picture);
/// Resamples the picture into the target at the target's size (same depth). 1, or 0 when it cannot.
int OxPictureResampleToTarget(TPicture* picture, TPicture* target);
/// One step of the box weights: source index, target index, weight.
struct OxBoxWeight {
    int source;
    int target;
    float weight;
};
[[nodiscard]] std::vector<OxBoxWeight> OxMakeBoxWeights(int sourceCount, int targetCount);
/// The angle from +z towards +x in [0, 2 pi).
[[nodiscard]] float OxPolarAngle(float z, float x);

// ---- Sampling ----
/// Bits per pixel of the picture (1, 4, 8, 16, 24 or 32), its width and height; 0 when it holds none.
[[nodiscard]] int OxPictureBits(TPicture* picture);
[[nodiscard]] int OxPictureWidth(TPicture* picture);
[[nodiscard]] int OxPictureHeight(TPicture* picture);
/// Where a picture's pixels are, for the rasteriser (rows bottom-up, rowBytes apart).
struct OxDibView {
    const BITMAPINFOHEADER* header;
    const uint8_t* bits;
    const RGBQUAD* palette;  // null above 8 bits
    int paletteCount;
    int width, height, rowBytes, bitCount;
};
/// 1 and the view when the picture holds pixels; 0 (view untouched) when it holds none.
int OxPictureView(TPicture* picture, OxDibView* view);
/// Sets the size the render driver loaded the picture's texture at.
void OxPictureSetTextureSize(TPicture* picture, int width, int height);
/// Bytes of a DIB row: width x bits rounded up to a multiple of 4 bytes. A 15-bit pixel takes two
/// bytes, as a 16-bit one does: every reader steps two bytes a pixel, so the row is sized alike.
[[nodiscard]] constexpr uint64_t OxDibRowBytes(uint64_t width, int bits) {
    const uint64_t stored = bits == 15 ? 16 : static_cast<uint64_t>(bits);
    return (width * stored + 31) / 32 * 4;
}
/// Fills the sample's colour and alpha at (u, v); 0 when the coordinates are rejected.
int OxSampleTexture(TPicture* picture, ox_TEXSAMPLE* sample);
/// Luminance steps along u (into colour red) and v (into green); 1 when either is non-zero.
int OxSampleGradient(TPicture* picture, ox_TEXSAMPLE* sample);

// ---- Properties ----
/// The property list's pairs in order.
[[nodiscard]] std::vector<std::pair<std::u16string, std::u16string>> OxPictureProperties(TPicture* picture);
/// The picture's file path, file size and type identifier.
[[nodiscard]] std::u16string OxPicturePath(TPicture* picture);
[[nodiscard]] int OxPictureFileSize(TPicture* picture);
[[nodiscard]] GUID OxPictureType(TPicture* picture);
[[nodiscard]] FILETIME OxPictureFileTime(TPicture* picture);
/// The cube-map face name and chain link.
void OxPictureSetFace(TPicture* picture, const char16_t* name, TPicture* next);
[[nodiscard]] TPicture* OxPictureNextFace(TPicture* picture);
[[nodiscard]] std::u16string OxPictureFaceName(TPicture* picture);
/// Adds a property before position index (at the end when index is past it or negative); a key
/// already there only gets the new value. 1 when added, 0 when replaced.
int OxPictureInsertProperty(TPicture* picture, const char16_t* key, const char16_t* value, int index);
/// The size the render driver loaded the picture's texture at (0 x 0 when never loaded).
void OxPictureTextureSize(TPicture* picture, int* width, int* height);
/// Palette entries of a palette picture, else 2^bits (24 bits and below) or 0 for 32 bits.
[[nodiscard]] int OxPictureColourCount(TPicture* picture);

/// Installs the picture factories the foundation and OX_API::CreatePicture use (engine start-up).
void OxInstallPictureHooks();
