// On-disk records of Targa files. All numbers are little-endian.
#pragma once

#include <cstdint>

#include "ImageCodec_internal.h"

struct TgaHeader {                   // 18 bytes
    uint8_t idLength = 0;            // 0: bytes of the identifier that follows the header
    uint8_t colourMapType = 0;       // 1: 0 none, 1 a colour map follows the identifier
    uint8_t imageType = 0;           // 2: 1 mapped, 2 true colour, 3 grey; 9, 10, 11 run-length
    uint16_t mapFirst = 0;           // 3: first colour map index
    uint16_t mapLength = 0;          // 5: colour map entries
    uint8_t mapEntryBits = 0;        // 7: bits per colour map entry
    uint16_t xOrigin = 0;            // 8
    uint16_t yOrigin = 0;            // 10
    uint16_t width = 0;              // 12
    uint16_t height = 0;             // 14
    uint8_t pixelDepth = 0;          // 16: bits per pixel
    uint8_t descriptor = 0;          // 17: bits 0-3 alpha bits, bit 4 right-to-left, bit 5 top-down
};

/// Footer of a version-2 file: extension offset, developer directory offset, signature, ".", 0.
struct TgaFooter {                   // 26 bytes, at the end of the file
    uint32_t extensionOffset = 0;    // end - 26
    uint32_t developerOffset = 0;    // end - 22
};

constexpr int kTgaHeaderBytes = 18;
constexpr int kTgaFooterBytes = 26;
constexpr char kTgaSignature[] = "TRUEVISION-XFILE";  // 16 characters at end - 18
constexpr int kTgaSignatureBytes = 16;
constexpr uint8_t kTgaTopDown = 0x20;
constexpr uint8_t kTgaRightToLeft = 0x10;
constexpr uint8_t kTgaRunBit = 0x80;
constexpr int kTgaMaxPacket = 128;
constexpr uint8_t kTgaTypeTrueColour = 2;
constexpr uint8_t kTgaTypeGrey = 3;
constexpr uint8_t kTgaTypeRunLength = 10;
constexpr uint8_t kTgaTypeMapped = 1;
constexpr uint8_t kTgaTypeRunLengthMapped = 9;
constexpr uint8_t kTgaTypeRunLengthGrey = 11;

inline TgaHeader TgaParseHeader(const uint8_t* b) {
    TgaHeader h;
    h.idLength = b[0];
    h.colourMapType = b[1];
    h.imageType = b[2];
    h.mapFirst = CvGetLE16(b + 3);
    h.mapLength = CvGetLE16(b + 5);
    h.mapEntryBits = b[7];
    h.xOrigin = CvGetLE16(b + 8);
    h.yOrigin = CvGetLE16(b + 10);
    h.width = CvGetLE16(b + 12);
    h.height = CvGetLE16(b + 14);
    h.pixelDepth = b[16];
    h.descriptor = b[17];
    return h;
}

inline void TgaPutHeader(const TgaHeader& h, uint8_t* b) {
    b[0] = h.idLength;
    b[1] = h.colourMapType;
    b[2] = h.imageType;
    CvPutLE16(b + 3, h.mapFirst);
    CvPutLE16(b + 5, h.mapLength);
    b[7] = h.mapEntryBits;
    CvPutLE16(b + 8, h.xOrigin);
    CvPutLE16(b + 10, h.yOrigin);
    CvPutLE16(b + 12, h.width);
    CvPutLE16(b + 14, h.height);
    b[16] = h.pixelDepth;
    b[17] = h.descriptor;
}

/// 1 when the header describes an image the format allows: a known image type, a pixel depth that
/// type takes, both sides above 0 and a colour map that matches the type. Files without the
/// version-2 footer are recognised by this test alone, so it is strict where writers agree.
inline int TgaHeaderIsValid(const TgaHeader& h) {
    if (h.width == 0 || h.height == 0 || h.colourMapType > 1)
        return 0;
    const int depth = h.pixelDepth;
    switch (h.imageType) {
    case kTgaTypeMapped:
    case kTgaTypeRunLengthMapped:
        if (h.colourMapType != 1 || (depth != 8 && depth != 16))
            return 0;
        break;
    case kTgaTypeTrueColour:
    case kTgaTypeRunLength:
        if (depth != 15 && depth != 16 && depth != 24 && depth != 32)
            return 0;
        break;
    case kTgaTypeGrey:
    case kTgaTypeRunLengthGrey:
        if (depth != 8 && depth != 16)
            return 0;
        break;
    default:
        return 0;
    }
    if (h.colourMapType == 0)
        return h.mapLength == 0 ? 1 : 0;
    const int entryBits = h.mapEntryBits;
    return h.mapLength > 0 && uint32_t{h.mapFirst} + h.mapLength <= 0x10000 &&
                   (entryBits == 15 || entryBits == 16 || entryBits == 24 || entryBits == 32)
               ? 1
               : 0;
}
