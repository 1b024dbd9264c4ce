// UTF-8 / UTF-16 conversions used inside the stand-in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace win32 {

/// Converts UTF-16 up to its terminator (null reads as ""); unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text);
/// Converts every unit of the view, embedded zeros included; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
/// Converts UTF-8 (embedded zeros included); bytes that are not valid UTF-8 become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

/// Decodes the UTF-8 sequence at text[i]: true with its code point and length when it is valid
/// (shortest form, no surrogate, at most U+10FFFF), else false.
bool DecodeUtf8(std::string_view text, size_t i, char32_t& cp, size_t& length);
/// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

/// Case mapping of one code point over the letters FoldCase covers; others come back unchanged.
char32_t UpperCase(char32_t c);
char32_t LowerCase(char32_t c);

/// The form under which names compare without regard to case: ASCII, Latin-1, Latin Extended-A,
/// Greek and Cyrillic letters in upper case; bytes that are not valid UTF-8 stay as they are.
std::string FoldCase(std::string_view text);

/// Copies text into buffer[0, capacity) and terminates it, cutting at a character boundary when it
/// does not fit (a UTF-8 sequence or a surrogate pair is never split). Returns the units copied,
/// terminator excluded; writes nothing when capacity is 0.
size_t CopyTruncated(std::string_view text, char* buffer, size_t capacity);
size_t CopyTruncated(std::u16string_view text, char16_t* buffer, size_t capacity);

}  // namespace win32
