// Names from scene files as the program prints them: one line, read back without doubt.
#pragma once

#include <string>

namespace viewerapp {

/// text as one printable line for a double-quoted field: a backslash prints as \\, a double quote
/// as \", and a control character (below 0x20, and 0x7F) as \xNN with two upper-case hexadecimal
/// digits; every other byte as it is.
std::string Escaped(const std::string& text);

}  // namespace viewerapp
