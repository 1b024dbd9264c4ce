// What the escaper knows of each character, from the Unicode character database
// (character_kinds.cpp, made by scripts/printable-kinds.sh).
#pragma once

#include <cstdint>

namespace printable {

/// The Unicode version the kinds below come from, as "15.0".
extern const char kUnicodeVersion[];

/// A run of code points, [first, last].
struct CodeRange {
    uint32_t first, last;
};

/// What a character is to the joiners: they stay between two letters or symbols, and a combining
/// mark belongs to the letter or symbol it follows.
enum class Kind : uint8_t {
    kOther,
    kLetterOrSymbol,  // classes L and S
    kMark,            // class M
};

struct KindRun {
    uint32_t first;  // the run lasts until the next run's first code point
    Kind kind;
};

/// Whether the code point is a format character (class Cf).
[[nodiscard]] bool IsFormat(uint32_t cp);

/// The code point's kind; cp is at most U+10FFFF.
[[nodiscard]] Kind KindOf(uint32_t cp);

}  // namespace printable
