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

/// text as one printable line. Each byte a terminal would act on, each byte of a character that
/// prints as nothing or changes how the line reads, and each byte that is no part of valid UTF-8 is
/// written \xNN with two upper-case hexadecimal digits: bytes below 0x20, 0x7F, the C1 controls
/// U+0080 to U+009F (U+009B starts a terminal's control sequence as ESC [ does), the format
/// characters (Unicode's class Cf: the bidirectional controls, U+200B, U+2060 to U+2064, U+FEFF
/// and the rest, as Unicode 15.0 lists them: character_kinds.cpp), the line and paragraph
/// separators U+2028 and U+2029, stray and cut-short sequences, overlong forms, surrogates and code
/// points past U+10FFFF; an escaped character is written a byte at a time. The joiners U+200C and
/// U+200D, which names in several scripts and emoji need, stay as they are where they stand between
/// two letters or symbols (a letter's combining marks count with it). A backslash is written as
/// \\ (so the text \x0A reads back apart from an escaped line feed) and, with Quotes::kEscaped, a
/// double quote as \". Every other character stays as it is, spaces included, so two different
/// texts never print alike, save that a joiner kept between two letters prints as nothing.
[[nodiscard]] std::string Line(std::string_view text, Quotes quotes = Quotes::kAsTheyAre);

/// text as it stands where Line would change nothing in it but double its backslashes (plain text,
/// or a text its writer escaped with Line already), else Line(text). For a line passed on from a
/// writer that may have escaped what it names: nothing is escaped twice, and nothing raw gets
/// through. Unlike Line's, its lines may read alike (the text \x1B and the escape character), so a
/// line that names things itself uses Line.
[[nodiscard]] std::string LineOnce(std::string_view text);

}  // namespace printable
