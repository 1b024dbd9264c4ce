// Object files built byte by byte in the tests: big-endian numbers, even-padded names, chunks,
// sub-chunks and the FORM around them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace lwotest::bytes {

inline std::string U2(int v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
inline std::string U4(uint32_t v) { return U2(static_cast<int>(v >> 16)) + U2(static_cast<int>(v & 0xFFFF)); }
inline std::string F4(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return U4(bits);
}
// A point index: two bytes below 0xFF00, else four with 0xFF in the top byte.
inline std::string VX(int v) { return v < 0xFF00 ? U2(v) : U4(0xFF000000u | static_cast<uint32_t>(v)); }
// A name with its zero, padded to an even length.
inline std::string S0(const std::string& s) {
    std::string out = s + '\0';
    if (out.size() & 1)
        out += '\0';
    return out;
}
// A chunk, padded to an even length.
inline std::string Chunk(const std::string& id, const std::string& body) {
    std::string out = id + U4(static_cast<uint32_t>(body.size())) + body;
    if (body.size() & 1)
        out += '\0';
    return out;
}
inline std::string Sub(const std::string& id, const std::string& body) {
    return id + U2(static_cast<int>(body.size())) + body;
}
inline std::string Form(const std::string& body, const std::string& type = "LWO2") {
    return "FORM" + U4(static_cast<uint32_t>(body.size() + 4)) + type + body;
}
// A layer with its pivot at the origin.
inline std::string Layer(int number, const std::string& name) {
    return Chunk("LAYR", U2(number) + U2(0) + F4(0) + F4(0) + F4(0) + S0(name));
}

}  // namespace lwotest::bytes
