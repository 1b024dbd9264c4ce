// UTF-8 / UTF-16 conversions used inside the stand-in.
#pragma once

#include <string>

namespace win32 {

/// Converts UTF-16 up to its terminator (null reads as ""); unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text);
/// Converts UTF-8; bytes that are not valid UTF-8 become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace win32
