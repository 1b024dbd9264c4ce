// The engine's printf for UTF-16 text. It follows the conventions of the engine's wide formats: in a
// wide format "%s" takes a wide text and "%hs" (or "%S") a narrow one; in a narrow format "%s" takes
// a narrow text and "%ls" (or "%S") a wide one. Conversions: d i u x X o c s p e E f F g G and %%,
// with the flags - + space 0 #, a width and a precision (either may be *), and the length prefixes
// h, hh, l (32 bits, as on the platform the formats were written for), ll, I64 and z. Numbers are
// written without regard to the locale. Anything else (%n among it) is copied as it stands.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

enum class OxFormatWidth { kWide, kNarrow };

/// Formats into a new text.
[[nodiscard]] std::u16string OxVFormat(OxFormatWidth width, const char16_t* format, va_list args);
/// Formats into buffer[0, n): cut at a code-point boundary and always terminated. Returns the units
/// written without the terminator; nothing is written when n is 0 or an argument is null.
size_t OxVFormatW(char16_t* buffer, size_t n, const char16_t* format, va_list args);
size_t OxFormatW(char16_t* buffer, size_t n, const char16_t* format, ...);

/// The arguments a format reads, one letter each in order: 'i' an int-sized integer (also the
/// width or precision '*' and a character), 'I' a 64-bit one, 'f' a double, 'w' a wide text, 'n' a
/// narrow text, 'p' a pointer. Two formats may be swapped for each other when their signatures are
/// equal. Null gives "".
[[nodiscard]] std::string OxFormatSignature(OxFormatWidth width, const char16_t* format);
