// Texts that come from outside (a file's name, a peer's document name, a whole message holding
// such names) printed as one line that a terminal shows as it stands and that reads back without
// doubt. Every writer of such a line escapes it here, in one form.
#pragma once

#include <string>
#include <string_view>

namespace printable {

/// Whether a double quote is escaped as well.
enum class Quotes {
    kAsTheyAre,  // a whole line or message: its own quoted fields hold quotes as they are
    kEscaped,    // a field printed between double quotes
};

/// text as one printable line. Each byte a terminal would act on, and each byte that is no part of
/// valid UTF-8, is written \xNN with two upper-case hexadecimal digits: bytes below 0x20, 0x7F,
/// the C1 controls U+0080 to U+009F (each byte of their UTF-8 form; U+009B starts a terminal's
/// control sequence as ESC [ does), stray and cut-short sequences, overlong forms, surrogates and
/// code points past U+10FFFF. A backslash is written \\ (so the text \x0A reads back apart from an
/// escaped line feed) and, with Quotes::kEscaped, a double quote \". Every other character stays as
/// it is, so two different texts never print alike.
[[nodiscard]] std::string Line(std::string_view text, Quotes quotes = Quotes::kAsTheyAre);

}  // namespace printable
