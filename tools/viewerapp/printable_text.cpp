#include "printable_text.h"

#include "wide_text.h"

#include <algorithm>
#include <cstdint>

namespace viewerapp {
namespace {

// Escaped, with the double quote escaped too where quotes.
std::string EscapedText(const std::string& text, bool quotes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\\' || (c == '"' && quotes)) {
            // Left as they are, a name holding the text \x0A or a quote would print like another.
            out += '\\';
            out += c;
            ++i;
            continue;
        }
        // A terminal takes the C1 controls (U+009B among them) as it takes ESC: they go escaped too.
        uint32_t cp = 0;
        const size_t n = Utf8Sequence(text, i, &cp);
        const bool control = n == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        if (!control) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        for (const size_t end = i + std::max<size_t>(n, 1); i < end; ++i) {
            const auto u = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

}  // namespace

std::string Escaped(const std::string& text) { return EscapedText(text, /*quotes=*/true); }

std::string EscapedLine(const std::string& text) { return EscapedText(text, /*quotes=*/false); }

}  // namespace viewerapp
