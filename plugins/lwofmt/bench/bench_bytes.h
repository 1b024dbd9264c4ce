// Shared by the LightWave plug-in's benchmarks: the small-size switch their smoke tests set, and the
// big-endian fields and chunks of the object files they generate.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

/// CORVANE_BENCH_SMALL set (and not "0"): the smoke test's sizes.
inline bool Small() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0';
}

inline void PutU2(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
inline void PutU4(std::string& out, uint32_t v) {
    PutU2(out, v >> 16);
    PutU2(out, v & 0xFFFF);
}
inline void PutF4(std::string& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutU4(out, bits);
}
/// A point index: two bytes below 0xFF00, else four with 0xFF in front.
inline void PutVX(std::string& out, uint32_t v) {
    if (v < 0xFF00)
        PutU2(out, v);
    else
        PutU4(out, 0xFF000000u | v);
}
/// A text with its terminating zero, padded to an even length.
inline void PutS0(std::string& out, const char* text) {
    out += text;
    out += '\0';
    if (out.size() & 1)
        out += '\0';
}
/// A chunk: the id, the body's size, the body, a pad byte when the size is odd.
inline void PutChunk(std::string& out, const char* id, const std::string& body) {
    out.append(id, 4);
    PutU4(out, static_cast<uint32_t>(body.size()));
    out += body;
    if (body.size() & 1)
        out += '\0';
}
