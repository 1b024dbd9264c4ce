// The engine's text layer: UTF-16 inside, "ANSI" (UTF-8 on this platform) at the edges.
// Every copy into a caller's buffer is bounded by the capacity the caller names; a text that does
// not fit is cut at a code-point boundary and the buffer is always terminated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ox_string.h"

constexpr size_t kOxPathChars = 260;  // the engine's usual path buffer, in units

/// Whole-text conversions (unpaired surrogates and bytes that are not UTF-8 become U+FFFD).
[[nodiscard]] std::u16string OxToWide(std::string_view ansi);
[[nodiscard]] std::string OxToAnsi(std::u16string_view wide);
/// Length of a zero-terminated UTF-16 text; 0 for null.
[[nodiscard]] size_t WStrLen(const char16_t* text);
/// Copies into a buffer of n units as much as fits of the text, never splitting a surrogate pair
/// (or, for UTF-8, a multi-byte sequence), and terminates. Returns the units written (without
/// the terminator); n = 0 writes nothing.
size_t OxCopyBounded(char16_t* buffer, size_t n, std::u16string_view text);
size_t OxCopyBounded(char* buffer, size_t n, std::string_view text);

/// New copies owned by the caller (free with delete[]); null for null or "".
[[nodiscard]] char* WideToAnsiDup(const char16_t* text);
[[nodiscard]] char16_t* AnsiToWideDup(const char* text);
[[nodiscard]] char16_t* DupStringW(const char16_t* text);
[[nodiscard]] char* DupString(const char* text);

/// Conversions into a caller's buffer of n units (N forms) or of kOxPathChars units; null input
/// gives "". Return the buffer, or null when n is 0 (nothing written).
char16_t* AnsiToWideN(const char* text, char16_t* buffer, size_t n);
char* WideToAnsiN(const char16_t* text, char* buffer, size_t n);
inline char16_t* AnsiToWide(const char* text, char16_t (&buffer)[kOxPathChars]) {
    return AnsiToWideN(text, buffer, kOxPathChars);
}
inline char* WideToAnsi(const char16_t* text, char (&buffer)[kOxPathChars]) {
    return WideToAnsiN(text, buffer, kOxPathChars);
}

/// Null dst: returns null. Null src: dst becomes "". Else copies into dst's n units (truncating).
/// Returns dst.
char16_t* WStrCopy(char16_t* dst, size_t n, const char16_t* src);
/// Any null argument or n = 0: null, nothing written. Else at most n - 1 units, terminated.
char16_t* WStrCopyN(char16_t* dst, const char16_t* src, size_t n);
/// Null src or dst: null, dst unchanged. Else appends what fits in dst's n units; returns dst.
char16_t* WStrCat(char16_t* dst, size_t n, const char16_t* src);
/// Compares without case: 0 when equal, negative or positive for the order; either null: 1.
int WStrCompareNoCase(const char16_t* a, const char16_t* b);
/// Lower-cases a UTF-16 text in place (Latin, Greek and Cyrillic letters); returns the text.
char16_t* OxCharLower(char16_t* text);
