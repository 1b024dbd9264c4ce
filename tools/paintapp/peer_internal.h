// Small helpers shared by the exchange-file, mesh-block and peer code of this folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace peer {

inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline float LeFloat(const uint8_t* p) {
    const uint32_t bits = Le32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

/// The text of a fixed field of n bytes: up to its first zero byte, at most n bytes.
inline std::string FixedText(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len])
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

/// Records the one-line reason (when error is not null) and returns 0.
inline int Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return 0;
}

}  // namespace peer
