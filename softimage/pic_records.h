// The PIC header and channel packets as they lie in a file, and their big-endian fields.
#pragma once

#include "PicImage.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace pic {

inline constexpr uint32_t kMagic = 0x5380F634;
inline constexpr size_t kHeaderBytes = 104;
inline constexpr size_t kPacketBytes = 4;
inline constexpr const char* kComment = "TESSARA / SOFTIMAGE SAVED IMAGE";
inline constexpr uint16_t kFullFrame = 3;

// Channel masks and packet types.
inline constexpr uint8_t kMaskRGB = 0xE0;
inline constexpr uint8_t kMaskAlpha = 0x10;
inline constexpr uint8_t kUncompressed = 0;
inline constexpr uint8_t kMixedRunLength = 2;

struct Header {               // 104 bytes, big-endian
    uint32_t magic = 0;       // 0: kMagic
    uint32_t version = 0;     // 4: 3 when we write it
    char comment[80] = {};    // 8: NUL-terminated
    char id[4] = {};          // 88: "PICT"
    uint16_t width = 0;       // 92
    uint16_t height = 0;      // 94
    uint32_t ratio = 0;       // 96: pixel ratio (a float), not used
    uint16_t fields = 0;      // 100: 0 = no image, 3 = full frame
    uint16_t pad = 0;         // 102
};

struct Packet {               // 4 bytes
    uint8_t chained = 0;      // 0: 1 when another packet follows
    uint8_t size = 0;         // 1: bits a channel
    uint8_t type = 0;         // 2: kUncompressed, 1 pure run-length, kMixedRunLength
    uint8_t mask = 0;         // 3: kMaskRGB, kMaskAlpha and the like
};

inline uint16_t Be16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    if constexpr (std::endian::native == std::endian::little)
        SwapBytes16(&v);
    return v;
}

inline uint32_t Be32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little)
        SwapBytes32(&v);
    return v;
}

inline void PutBe16(uint8_t* p, uint16_t v) {
    if constexpr (std::endian::native == std::endian::little)
        SwapBytes16(&v);
    std::memcpy(p, &v, 2);
}

inline void PutBe32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little)
        SwapBytes32(&v);
    std::memcpy(p, &v, 4);
}

inline Header ParseHeader(const uint8_t* b) {
    Header h;
    h.magic = Be32(b + 0);
    h.version = Be32(b + 4);
    std::memcpy(h.comment, b + 8, sizeof h.comment);
    std::memcpy(h.id, b + 88, sizeof h.id);
    h.width = Be16(b + 92);
    h.height = Be16(b + 94);
    h.ratio = Be32(b + 96);
    h.fields = Be16(b + 100);
    h.pad = Be16(b + 102);
    return h;
}

inline void FormatHeader(const Header& h, uint8_t* b) {
    PutBe32(b + 0, h.magic);
    PutBe32(b + 4, h.version);
    std::memcpy(b + 8, h.comment, sizeof h.comment);
    std::memcpy(b + 88, h.id, sizeof h.id);
    PutBe16(b + 92, h.width);
    PutBe16(b + 94, h.height);
    PutBe32(b + 96, h.ratio);
    PutBe16(b + 100, h.fields);
    PutBe16(b + 102, h.pad);
}

inline Packet ParsePacket(const uint8_t* b) {
    return Packet{b[0], b[1], b[2], b[3]};
}

/// Null when the header describes a picture we read, else the user's message.
inline const char* HeaderProblem(const Header& h) {
    if (h.magic != kMagic || std::memcmp(h.id, "PICT", 4) != 0)
        return "Not a .pic file";
    if (h.fields == 0)
        return "No image in this file";
    return nullptr;
}

}  // namespace pic
