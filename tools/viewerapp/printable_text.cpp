/*
 * Forwards both printable forms of a scene name to printable::Line, differing only in quote
 * handling.
 */
#include "printable_text.h"

#include "printable.h"

namespace viewerapp {

std::string Escaped(const std::string& text) { return printable::Line(text, printable::Quotes::kEscaped); }

std::string EscapedLine(const std::string& text) { return printable::Line(text); }

}  // namespace viewerapp
