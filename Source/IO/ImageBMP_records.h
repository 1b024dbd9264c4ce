// On-disk records of Windows bitmap files. All numbers are little-endian.
#pragma once

#include <cstdint>

#include "ImageCodec_internal.h"

/// The file header and the first 40 bytes of the info header, which every version from 40 bytes on
/// shares; later versions append fields that this code does not use.
struct BmpHeader {                  // 54 bytes
    uint16_t magic = 0x4D42;        // 0: "BM"
    uint32_t fileSize = 0;          // 2: often wrong in files from the wild, not trusted
    uint32_t reserved = 0;          // 6: two 16-bit zeros
    uint32_t dataOffset = 0;        // 10: first byte of the pixel rows, from the start of the file
    uint32_t infoSize = 40;         // 14: size of the info header (40, 108 for V4, 124 for V5)
    int32_t width = 0;              // 18
    int32_t height = 0;             // 22: positive: rows stored bottom-up; negative: top-down
    uint16_t planes = 1;            // 26
    uint16_t bitsPerPixel = 0;      // 28: 1, 4, 8, 16, 24 or 32
    uint32_t compression = 0;       // 30: 0 none, 1 RLE8, 2 RLE4
    uint32_t imageSize = 0;         // 34: bytes of pixel rows
    int32_t xPixelsPerMetre = 0;    // 38
    int32_t yPixelsPerMetre = 0;    // 42
    uint32_t coloursUsed = 0;       // 46
    uint32_t coloursImportant = 0;  // 50
};

constexpr int kBmpHeaderBytes = 54;
constexpr uint32_t kBmpFileHeaderBytes = 14;
constexpr uint32_t kBmpMinInfoSize = 40;
constexpr int32_t kBmpPixelsPerMetre = 2834;  // 72 dots per inch
constexpr uint32_t kBmpUncompressed = 0;
constexpr uint32_t kBmpRle8 = 1;
constexpr uint32_t kBmpRle4 = 2;

inline BmpHeader BmpParseHeader(const uint8_t* b) {
    BmpHeader h;
    h.magic = CvGetLE16(b + 0);
    h.fileSize = CvGetLE32(b + 2);
    h.reserved = CvGetLE32(b + 6);
    h.dataOffset = CvGetLE32(b + 10);
    h.infoSize = CvGetLE32(b + 14);
    h.width = static_cast<int32_t>(CvGetLE32(b + 18));
    h.height = static_cast<int32_t>(CvGetLE32(b + 22));
    h.planes = CvGetLE16(b + 26);
    h.bitsPerPixel = CvGetLE16(b + 28);
    h.compression = CvGetLE32(b + 30);
    h.imageSize = CvGetLE32(b + 34);
    h.xPixelsPerMetre = static_cast<int32_t>(CvGetLE32(b + 38));
    h.yPixelsPerMetre = static_cast<int32_t>(CvGetLE32(b + 42));
    h.coloursUsed = CvGetLE32(b + 46);
    h.coloursImportant = CvGetLE32(b + 50);
    return h;
}

inline void BmpPutHeader(const BmpHeader& h, uint8_t* b) {
    CvPutLE16(b + 0, h.magic);
    CvPutLE32(b + 2, h.fileSize);
    CvPutLE32(b + 6, h.reserved);
    CvPutLE32(b + 10, h.dataOffset);
    CvPutLE32(b + 14, h.infoSize);
    CvPutLE32(b + 18, static_cast<uint32_t>(h.width));
    CvPutLE32(b + 22, static_cast<uint32_t>(h.height));
    CvPutLE16(b + 26, h.planes);
    CvPutLE16(b + 28, h.bitsPerPixel);
    CvPutLE32(b + 30, h.compression);
    CvPutLE32(b + 34, h.imageSize);
    CvPutLE32(b + 38, static_cast<uint32_t>(h.xPixelsPerMetre));
    CvPutLE32(b + 42, static_cast<uint32_t>(h.yPixelsPerMetre));
    CvPutLE32(b + 46, h.coloursUsed);
    CvPutLE32(b + 50, h.coloursImportant);
}

/// Bytes of one stored row: bits x width rounded up to whole 32-bit words.
inline uint64_t BmpRowBytes(int bitsPerPixel, int64_t width) {
    return ((static_cast<uint64_t>(bitsPerPixel) * static_cast<uint64_t>(width) + 31) / 32) * 4;
}
