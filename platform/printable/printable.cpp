#include "printable.h"

#include <cstddef>
#include <cstdint>

namespace printable {
namespace {

// The length of the character at text[at] when it prints as it is: valid UTF-8 and no control;
// else 0.
size_t PrintableAt(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    size_t length = 0;
    uint32_t cp = 0, least = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2, cp = lead & 0x1Fu, least = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, cp = lead & 0x0Fu, least = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, cp = lead & 0x07u, least = 0x10000;
    else
        return 0;
    if (text.size() - at < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (next & 0x3Fu);
    }
    const bool c1_control = cp < 0xA0;
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    return cp < least || c1_control || surrogate || cp > 0x10FFFF ? 0 : length;
}

}  // namespace

std::string Line(std::string_view text, Quotes quotes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || (c == '"' && quotes == Quotes::kEscaped)) {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t n = PrintableAt(text, i)) {
            out.append(text, i, n);
            i += n;
        } else {
            // One byte at a time: the byte after a broken lead may start a sound character.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        }
    }
    return out;
}

}  // namespace printable
