// Names from scene files as the program prints them: one line, read back without doubt.
#pragma once

#include <string>

namespace viewerapp {

/// text as one printable line for a double-quoted field: a backslash prints as \\, a double quote
/// as \", and a control character (below 0x20, 0x7F, and U+0080 to U+009F byte by byte) or a byte
/// that is no part of valid UTF-8 as \xNN with two upper-case hexadecimal digits; every other
/// character as it is.
std::string Escaped(const std::string& text);
/// text as one printable line for a whole message (that quotes its own fields): as Escaped, but a
/// double quote prints as it is. A backslash still prints as \\, so the text \x0A reads back apart
/// from an escaped line feed.
std::string EscapedLine(const std::string& text);

}  // namespace viewerapp
