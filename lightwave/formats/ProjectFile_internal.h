// What the paint project file's reader and writer share: the title, the channel table and the
// little-endian byte builder that keeps the running checksum.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline constexpr char kCvProjectTitle[] = "Tessara Project File\n";
inline constexpr char kCvProjectVersion[] = "V01.01\n";

/// The project's five channels in file order, with the letter image names carry.
struct CvProjectChannel {
    const char* name;
    char letter;
};
inline constexpr CvProjectChannel kCvProjectChannels[5] = {
    {"DiffuseColor", 'C'}, {"Bump", 'B'}, {"Ambient", 'G'}, {"SpecularColor", 'S'}, {"Opacity", 'O'},
};

/// Bytes of a project being written, with the sum and xor of the 32-bit little-endian words from
/// the start of the file (a word counts once its fourth byte is in).
class CvProjectBytes {
public:
    const std::vector<uint8_t>& Data() const { return bytes_; }
    uint32_t Sum() const { return sum_; }
    uint32_t Xor() const { return xor_; }

    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            Byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    /// A text in a field of n bytes: at most n characters, zero-filled.
    void Fixed(const std::string& text, size_t n) {
        for (size_t i = 0; i < n; ++i)
            Byte(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
    /// The trailer: the two checksum words, not counted themselves.
    void Trailer() {
        const uint32_t sum = sum_, xr = xor_;
        for (uint32_t v : {sum, xr})
            for (int i = 0; i < 4; ++i)
                bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

private:
    void Byte(uint8_t b) {
        bytes_.push_back(b);
        word_ |= static_cast<uint32_t>(b) << (8 * ((bytes_.size() - 1) % 4));
        if (bytes_.size() % 4 == 0) {
            sum_ += word_;
            xor_ ^= word_;
            word_ = 0;
        }
    }

    std::vector<uint8_t> bytes_;
    uint32_t sum_ = 0, xor_ = 0, word_ = 0;
};
