// The built-in bitmap face.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace win32 {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphRows = 9;
/// Metrics of the face at scale 1; every size is an integer multiple. The glyph's first row sits
/// at row kGlyphTop of the cell, its seventh row ends on the baseline.
constexpr int kCellAdvance = 6;
constexpr int kCellHeight = 12;
constexpr int kCellAscent = 9;
constexpr int kGlyphTop = 2;
constexpr int kInternalLeading = 2;

struct Glyph {
    std::array<uint8_t, kGlyphRows> rows;  // bit 4 is the leftmost pixel
};

const Glyph& GlyphFor(char16_t c);

}  // namespace win32
