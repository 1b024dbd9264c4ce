// Hand-built cv3 chunks for the reader tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "io_test_util.h"

/// A tagged chunk as the writer lays it out: tag, depth, four-byte length, content.
inline Bytes Chunk(uint32_t tag, const Bytes& content, uint8_t depth = 0) {
    Bytes b = {uint8_t(tag >> 24), uint8_t(tag >> 16), uint8_t(tag >> 8), uint8_t(tag), depth};
    const uint32_t m = static_cast<uint32_t>(content.size() + 4);
    for (uint8_t x : {uint8_t(0x80 | (m >> 21 & 0x7F)), uint8_t(0x80 | (m >> 14 & 0x7F)), uint8_t(0x80 | (m >> 7 & 0x7F)),
                      uint8_t(m & 0x7F)})
        b.push_back(x);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
