/*
 * Converts text between UTF-8 and UTF-16. Utf8Sequence checks and decodes one sequence, using
 * SequenceLength to size it from its lead byte. Widen walks a whole string with it and refuses the
 * string at the first bad sequence. WidenOrSay adds a line on standard error to a refusal, and
 * Narrow encodes UTF-16 back to UTF-8.
 */
#include "wide_text.h"

#include "printable_text.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace viewerapp {
namespace {

// The bytes a UTF-8 sequence that starts with lead takes; 0 for a byte none starts with (a
// continuation byte, an overlong two-byte lead C0 or C1, a lead beyond U+10FFFF).
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead < 0xE0)
        return 2;
    if (lead >= 0xE0 && lead < 0xF0)
        return 3;
    if (lead >= 0xF0 && lead < 0xF5)
        return 4;
    return 0;
}

}  // namespace

size_t Utf8Sequence(const std::string& text, size_t at, uint32_t* codePoint) {
    // The smallest code point each length is for: a longer form of it is refused.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t n = SequenceLength(lead);
    // Refuses a lead byte no sequence starts with, and a sequence cut short by the end of the
    // text; text[at] is read first, so at must be below text.size().
    if (n == 0 || text.size() - at < n)
        return 0;
    // The mask keeps the lead's payload bits: 0x1F for n 2, 0x0F for n 3, 0x07 for n 4; C3 A8
    // gives 3, then 3 << 6 | 0x28 = 0xE8.
    uint32_t cp = n == 1 ? lead : lead & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (next & 0x3F);
    }
    // Refuses overlong forms, e.g. E0 80 AF decodes to 0x2F, below 0x800; F4 90 80 80 decodes
    // above U+10FFFF; ED A0 80 decodes to the surrogate 0xD800.
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return 0;
    *codePoint = cp;
    return n;
}

bool Widen(const std::string& utf8, std::u16string* out) {
    out->clear();
    // Built apart from out so that a failure part-way leaves out cleared; each byte gives at most
    // one unit, so reserving utf8.size() is enough.
    std::u16string wide;
    wide.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t n = Utf8Sequence(utf8, i, &cp);
        if (n == 0)
            return false;
        i += n;
        // U+1F600 less 0x10000 is 0xF600: 0xD800 + 0x3D = D83D, then 0xDC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(cp));
        }
    }
    *out = std::move(wide);
    return true;
}

bool WidenOrSay(const std::string& utf8, const char* command, const char* what, const char* outcome,
                std::u16string* out) {
    if (Widen(utf8, out))
        return true;
    std::fprintf(stderr, "viewerapp: %s: %s \"%s\" is not valid UTF-8; %s\n", command, what, Escaped(utf8).c_str(),
                 outcome);
    std::fflush(stderr);
    return false;
}

std::string Narrow(const char16_t* text) {
    std::string out;
    // A null pointer gives an empty string.
    for (; text && *text; ++text) {
        uint32_t c = *text;
        // text[1] always exists here, at worst the terminator, which fails the range test; a
        // surrogate without its partner is encoded alone as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace viewerapp
