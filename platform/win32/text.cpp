/*
 * Converts text between UTF-16 and UTF-8, replacing invalid input with U+FFFD, and maps letter
 * case over a limited set of scripts. FoldCase walks UTF-8 with DecodeUtf8, upper-cases each code
 * point and re-encodes it with AppendUtf8. LowerCase has no table of its own and inverts UpperCase
 * by probing. CopyTruncated cuts text to fit a caller's buffer without splitting a character.
 */
#include "text_internal.h"

namespace win32 {

// Encodes by range without validating cp. Example: U+00F6 gives 0xC0|(0xF6>>6)=0xC3, then
// 0x80|(0xF6&0x3F)=0xB6.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one combines: 0xD83D,0xDE00 gives
        // 0x10000+(0x3D<<10)+0x200=0x1F600. Any other surrogate, including a high one at the end,
        // becomes U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
    return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

// i must be below text.size(), since text[i] is read unchecked.
bool DecodeUtf8(std::string_view text, size_t i, char32_t& cp, size_t& length) {
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    auto c = static_cast<unsigned char>(text[i]);
    // The count of trailing bytes comes from the lead byte's high bits: 110xxxxx one, 1110xxxx
    // two, 11110xxx three; a continuation byte or 0xF8 and above is rejected.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0)
        return false;
    char32_t v = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return false;
        v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // kMin rejects overlong forms: 0xC0 0x80 decodes to 0, below the two-byte minimum 0x80.
    if (v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000))
        return false;
    cp = v;
    length = static_cast<size_t>(extra) + 1;
    return true;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        size_t length;
        // An invalid sequence costs one U+FFFD per byte: a truncated E2 82 yields two.
        if (!DecodeUtf8(text, i, cp, length)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += length;
    }
    return out;
}

// Only the listed ranges map; 0xF7 stays as it is, code points below 0xE0 other than ASCII letters
// stay unchanged, and 0xFF leaves Latin-1 for 0x178.
char32_t UpperCase(char32_t c) {
    if (c >= 'a' && c <= 'z')
        return c - 0x20;
    if (c < 0xE0)
        return c;
    if (c <= 0xFE)
        return c == 0xF7 ? c : c - 0x20;
    if (c == 0xFF)
        return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs its letters as upper, lower; the runs named here start on odd codes.
        bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178)
            return c;
        if (c == 0x17F)
            return 'S';
        // Example: 0x101 is odd outside the runs, so lower, giving 0x100; 0x13A is even inside a
        // run, giving 0x139.
        bool lower = odd_upper ? (c % 2 == 0) : (c % 2 == 1);
        return lower ? c - 1 : c;
    }
    if (c >= 0x3B1 && c <= 0x3CB)
        return c == 0x3C2 ? 0x3A3 : c - 0x20;
    if (c == 0x3AC)
        return 0x386;
    if (c >= 0x3AD && c <= 0x3AF)
        return c - 0x25;
    if (c == 0x3CC)
        return 0x38C;
    if (c == 0x3CD || c == 0x3CE)
        return c - 0x3F;
    if (c >= 0x430 && c <= 0x44F)
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    return c;
}

char32_t LowerCase(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 0x20;
    if (c == 0x178)
        return 0xFF;
    if (c == 0x386)
        return 0x3AC;
    if (c == 0x38C)
        return 0x3CC;
    // Every other pair in UpperCase lies at one of these distances.
    for (char32_t d : {0x20u, 0x50u, 0x01u, 0x25u, 0x3Fu})
        if (UpperCase(c + d) == c)
            return c + d;
    return c;
}

std::string FoldCase(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        char32_t cp;
        size_t length;
        if (!DecodeUtf8(name, i, cp, length)) {
            // Invalid bytes pass through one at a time, unchanged.
            out += name[i++];
            continue;
        }
        AppendUtf8(out, UpperCase(cp));
        i += length;
    }
    return out;
}

size_t CopyTruncated(std::string_view text, char* buffer, size_t capacity) {
    if (capacity == 0)
        return 0;
    size_t n = text.size();
    // Example: "Gr" then a two-byte character with capacity 4: n=3 lands on a continuation byte,
    // lead steps back to 2, and 2 bytes are copied.
    if (n >= capacity) {
        n = capacity - 1;
        // Step back over continuation bytes so that the cut lands before a lead byte.
        size_t lead = n;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        // More than three continuation bytes in a row cannot belong to one valid sequence, so the
        // cut stays at n.
        if (n - lead < 4)
            n = lead;
    }
    text.copy(buffer, n);
    buffer[n] = 0;
    return n;
}

size_t CopyTruncated(std::u16string_view text, char16_t* buffer, size_t capacity) {
    if (capacity == 0)
        return 0;
    size_t n = text.size();
    if (n >= capacity) {
        n = capacity - 1;
        // Example: capacity 3 with a pair at units 1 and 2 gives n=2; unit 1 is a high surrogate,
        // so one unit is copied.
        if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00)
            --n;  // the low half of the pair would not fit
    }
    text.copy(buffer, n);
    buffer[n] = 0;
    return n;
}

}  // namespace win32
