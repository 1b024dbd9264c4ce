#include "printable.h"

#include "printable_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace printable {
namespace {

constexpr uint32_t kZeroWidthNonJoiner = 0x200C, kZeroWidthJoiner = 0x200D;
constexpr uint32_t kLineSeparator = 0x2028, kParagraphSeparator = 0x2029;

// One character of the text: its length in bytes and its code point; length 0 where the bytes are
// no valid UTF-8 (stray, cut short, overlong, a surrogate, past U+10FFFF) or the text has ended.
struct Character {
    size_t length = 0;
    uint32_t cp = 0;
};

Character CharacterAt(std::string_view text, size_t at) {
    if (at >= text.size())
        return {};
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {1, lead};
    size_t length = 0;
    uint32_t cp = 0, least = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2, cp = lead & 0x1Fu, least = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, cp = lead & 0x0Fu, least = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, cp = lead & 0x07u, least = 0x10000;
    else
        return {};
    if (text.size() - at < length)
        return {};
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return {};
        cp = cp << 6 | (next & 0x3Fu);
    }
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (cp < least || surrogate || cp > 0x10FFFF)
        return {};
    return {length, cp};
}

// Whether the character prints as it is wherever it stands: no control of either kind (U+009B
// starts a terminal's control sequence as ESC [ does), no format character (a bidirectional
// control turns what follows around, others print as nothing) and no line or paragraph separator.
bool PrintsAsItIs(uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
        return false;
    // U+00AD is the first format character.
    return cp != kLineSeparator && cp != kParagraphSeparator && (cp < 0xAD || !IsFormat(cp));
}

// Whether text[from, to), characters printed as they are, ends in a letter or symbol and the
// combining marks on it.
bool EndsInLetterOrSymbol(std::string_view text, size_t from, size_t to) {
    while (to > from) {
        size_t start = to - 1;
        while (start > from && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const Kind kind = KindOf(CharacterAt(text, start).cp);
        if (kind != Kind::kMark)
            return kind == Kind::kLetterOrSymbol;
        to = start;
    }
    return false;
}

}  // namespace

std::string Line(std::string_view text, Quotes quotes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The characters from here on print as they are; they are copied whole before the next escape
    // and at the end, and a joiner looks back among them.
    size_t kept_from = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool escaped_as_is = c == '\\' || (c == '"' && quotes == Quotes::kEscaped);
        if (c >= 0x20 && c < 0x7F && !escaped_as_is) {
            ++i;
            continue;
        }
        if (escaped_as_is) {
            out.append(text, kept_from, i - kept_from);
            out += '\\';
            out += static_cast<char>(c);
            kept_from = ++i;
            continue;
        }
        const Character here = CharacterAt(text, i);
        bool keep = here.length > 0 && PrintsAsItIs(here.cp);
        if (!keep && (here.cp == kZeroWidthNonJoiner || here.cp == kZeroWidthJoiner)) {
            const Character next = CharacterAt(text, i + here.length);
            keep = next.length > 0 && KindOf(next.cp) == Kind::kLetterOrSymbol &&
                   EndsInLetterOrSymbol(text, kept_from, i);
        }
        if (keep) {
            i += here.length;
            continue;
        }
        // One byte at a time: the byte after a broken lead may start a sound character.
        out.append(text, kept_from, i - kept_from);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        kept_from = ++i;
    }
    out.append(text, kept_from, text.size() - kept_from);
    return out;
}

std::string LineOnce(std::string_view text) {
    std::string line = Line(text);
    // Line only adds: a backslash for each backslash, three bytes for each byte it escapes.
    if (line.size() == text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\\')))
        return std::string(text);
    return line;
}

}  // namespace printable
