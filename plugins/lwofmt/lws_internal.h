// Text helpers of the scene reader: words compared without regard to case, numbers read as the
// scene files write them (the leading number of a text, no locale), and UTF-8 / UTF-16 conversion.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

[[nodiscard]] inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] inline std::string_view SkipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return text.substr(i);
}

[[nodiscard]] inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

[[nodiscard]] inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// White space as the C number readers skip it.
[[nodiscard]] inline std::string_view SkipSpace(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    return text.substr(i);
}

/// The number at the start of text (after white space); 0 when there is none. *rest (when given)
/// is what follows it, or text when none was read.
[[nodiscard]] inline int TakeFloat(std::string_view text, float* out, std::string_view* rest = nullptr) {
    std::string_view t = SkipSpace(text);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
        // A second sign is no number.
        if (!t.empty() && (t[0] == '+' || t[0] == '-'))
            return 0;
    }
    float value = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    if (r.ec == std::errc::invalid_argument)
        return 0;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a float: as the C readers, the largest value or zero.
        double wide = 0;
        std::from_chars(t.data(), t.data() + t.size(), wide);
        value = wide > 1 || wide < -1 ? 3.402823466e38f : 0.0f;
    }
    *out = negative ? -value : value;
    if (rest)
        *rest = t.substr(static_cast<size_t>(r.ptr - t.data()));
    return 1;
}

[[nodiscard]] inline float AsFloat(std::string_view text) {
    float value = 0;
    return TakeFloat(text, &value) ? value : 0.0f;
}

/// The decimal integer at the start of text, held to the int range; 0 when there is none.
[[nodiscard]] inline int TakeInt(std::string_view text, int* out, std::string_view* rest = nullptr) {
    std::string_view t = SkipSpace(text);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    size_t i = 0;
    int64_t value = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (value < (int64_t{1} << 32))
            value = value * 10 + (t[i] - '0');
        ++i;
    }
    if (i == 0)
        return 0;
    value = negative ? -value : value;
    *out = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int>(value);
    if (rest)
        *rest = t.substr(i);
    return 1;
}

[[nodiscard]] inline int AsInt(std::string_view text) {
    int value = 0;
    return TakeInt(text, &value) ? value : 0;
}

/// The hexadecimal number at the start of text ("0x" allowed), held to 32 bits; 0 for none.
[[nodiscard]] inline uint32_t AsHex(std::string_view text) {
    std::string_view t = SkipSpace(text);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t.remove_prefix(2);
    uint64_t value = 0;
    for (char c : t) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            break;
        value = value * 16 + static_cast<uint64_t>(d);
        if (value > UINT32_MAX)
            value = UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

/// Up to max numbers separated by white space; how many were read (the first failure stops).
[[nodiscard]] inline int ScanFloats(std::string_view text, float* out, int max) {
    int n = 0;
    while (n < max && TakeFloat(text, &out[n], &text))
        ++n;
    return n;
}

/// UTF-8 as UTF-16; a byte that starts no valid sequence becomes U+FFFD.
[[nodiscard]] inline std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else {
            const size_t need = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            if (need && c < 0xF5 && i + need <= text.size()) {
                uint32_t v = c & (0x7F >> need);
                size_t k = 1;
                for (; k < need; ++k) {
                    const auto b = static_cast<unsigned char>(text[i + k]);
                    if ((b & 0xC0) != 0x80)
                        break;
                    v = v << 6 | (b & 0x3F);
                }
                const uint32_t least = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (k == need && v >= least && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                    code = v;
                    length = need;
                }
            }
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

/// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] inline std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}
