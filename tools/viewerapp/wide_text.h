// UTF-8 text of the command lines to and from the engine's UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace viewerapp {

/// The length of the UTF-8 sequence that starts at text[at] (1 to 4) with its code point in
/// *codePoint; 0 when none valid starts there (a continuation byte, a lead byte without all its
/// continuation bytes, an overlong form, a surrogate, a code point above U+10FFFF).
[[nodiscard]] size_t Utf8Sequence(const std::string& text, size_t at, uint32_t* codePoint);
/// utf8 as UTF-16: true with *out set; false, *out cleared, when utf8 is not valid UTF-8 (a lead
/// byte without all its continuation bytes, a continuation byte without its lead, an overlong
/// form, a surrogate, a code point above U+10FFFF).
[[nodiscard]] bool Widen(const std::string& utf8, std::u16string* out);
/// Widen, for text a command hands the engine: false, with one line on standard error naming the
/// text (escaped) and what follows, when it is not UTF-8: "viewerapp: <command>: <what> "<text>"
/// is not valid UTF-8; <outcome>".
[[nodiscard]] bool WidenOrSay(const std::string& utf8, const char* command, const char* what, const char* outcome,
                              std::u16string* out);
/// Null gives "".
std::string Narrow(const char16_t* text);

}  // namespace viewerapp
