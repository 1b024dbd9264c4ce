/*
 * Formats printf-style text into a UTF-16 string. ParseSpec reads one conversion into a Spec, and
 * Walk runs over the format once. Given arguments, Walk renders each conversion through
 * FormatInteger, FormatDouble and Emit; without them, it records one character per argument the
 * format would read, so "%d %s" in wide mode gives "iw". OxVFormat works on a va_copy and leaves
 * the caller's list unread. OxVFormatW and OxFormatW copy the result into a bounded buffer.
 */
#include "ox_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ox_text.h"

namespace {

// width and precision are -2 when they come from the arguments ('*').
struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    enum { kInt, kShort, kChar, kLong64, kSize } length = kInt;
    bool narrowText = false;  // for s and c: the argument is narrow
    char16_t type = 0;
};

// Reads one conversion after '%' at format[i]; on success returns the index after it.
// 0 when the text there is not a conversion we take (then '%' is copied as it stands).
size_t ParseSpec(OxFormatWidth width, const char16_t* f, size_t i, Spec& s) {
    // Flags may come in any order and may repeat.
    for (;; ++i) {
        switch (f[i]) {
        case u'-': s.left = true; continue;
        case u'+': s.plus = true; continue;
        case u' ': s.space = true; continue;
        case u'0': s.zero = true; continue;
        case u'#': s.alt = true; continue;
        default: break;
        }
        break;
    }
    // When neither '*' nor a digit follows, out keeps its value, so "%.d" has precision 0.
    auto readNumber = [&](int& out) {
        if (f[i] == u'*') {
            out = -2;  // taken from the arguments
            ++i;
            return;
        }
        if (f[i] < u'0' || f[i] > u'9')
            return;
        long v = 0;
        while (f[i] >= u'0' && f[i] <= u'9') {
            v = v * 10 + (f[i++] - u'0');
            if (v > 4096)
                v = 4096;  // no field of ours is wider; keeps hostile formats from asking for gigabytes
        }
        out = static_cast<int>(v);
    };
    readNumber(s.width);
    if (f[i] == u'.') {
        ++i;
        s.precision = 0;
        readNumber(s.precision);
    }
    bool h = false, l = false;
    // 'h' and 'hh' give short and char. 'll', 'I64' and 'z' give 64 bits. A single 'l' or a 'w'
    // only marks text as wide: "%ld" still reads an int.
    if (f[i] == u'h') {
        h = true;
        s.length = Spec::kShort;
        if (f[++i] == u'h') {
            s.length = Spec::kChar;
            ++i;
        }
    } else if (f[i] == u'l') {
        l = true;
        if (f[++i] == u'l') {
            s.length = Spec::kLong64;
            ++i;
        }
    } else if (f[i] == u'w') {
        l = true;
        ++i;
    } else if (f[i] == u'I' && f[i + 1] == u'6' && f[i + 2] == u'4') {
        s.length = Spec::kLong64;
        i += 3;
    } else if (f[i] == u'z') {
        s.length = Spec::kSize;
        ++i;
    }
    s.type = f[i];
    switch (s.type) {
    case u'd': case u'i': case u'u': case u'x': case u'X': case u'o':
    case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'p':
        return i + 1;
    // 'h' forces narrow text and 'l' or 'w' force wide. Otherwise an uppercase conversion flips
    // the format's default: in a wide format "%S" is narrow, and in a narrow format "%s" is
    // narrow. The conversion is then lowered.
    case u's': case u'c': case u'S': case u'C': {
        bool upper = s.type == u'S' || s.type == u'C';
        bool narrow = width == OxFormatWidth::kNarrow;
        if (h)
            narrow = true;
        else if (l)
            narrow = false;
        else if (upper)
            narrow = !narrow;
        s.narrowText = narrow;
        s.type = upper ? (s.type == u'S' ? u's' : u'c') : s.type;
        s.length = Spec::kInt;
        return i + 1;
    }
    default:
        return 0;
    }
}

void Pad(std::u16string& out, size_t n, char16_t c) { out.append(n, c); }

// The fill counts prefix and body together. Zero fill goes between the prefix and the body and
// only for numbers, and '-' takes precedence over '0': "%06d" of -42 gives "-00042".
void Emit(std::u16string& out, const Spec& s, std::u16string_view prefix, std::u16string_view body, bool numeric) {
    size_t len = prefix.size() + body.size();
    size_t w = s.width > 0 ? static_cast<size_t>(s.width) : 0;
    size_t fill = w > len ? w - len : 0;
    if (s.left) {
        out += prefix;
        out += body;
        Pad(out, fill, u' ');
    } else if (s.zero && numeric) {
        out += prefix;
        Pad(out, fill, u'0');
        out += body;
    } else {
        Pad(out, fill, u' ');
        out += prefix;
        out += body;
    }
}

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Digits come from to_chars in base 16, 8 or 10. A precision of 0 with a value of 0 prints no
// digits. '#' adds "0x" only for a nonzero value and a leading '0' for octal.
void FormatInteger(std::u16string& out, const Spec& s, bool isSigned, uint64_t magnitude, bool negative) {
    int base = 10;
    if (s.type == u'x' || s.type == u'X' || s.type == u'p')
        base = 16;
    else if (s.type == u'o')
        base = 8;
    char digits[32];
    auto r = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    std::string body(digits, r.ptr);
    if (s.type == u'X' || s.type == u'p')
        for (char& c : body)
            c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
    if (s.precision >= 0) {
        if (s.precision == 0 && magnitude == 0)
            body.clear();
        else if (body.size() < static_cast<size_t>(s.precision))
            body.insert(0, static_cast<size_t>(s.precision) - body.size(), '0');
    }
    // A pointer is padded to two hex digits per byte, which is 16 digits for 8-byte pointers.
    if (s.type == u'p' && body.size() < 2 * sizeof(void*))
        body.insert(0, 2 * sizeof(void*) - body.size(), '0');
    std::string_view prefix;
    if (isSigned) {
        if (negative)
            prefix = "-";
        else if (s.plus)
            prefix = "+";
        else if (s.space)
            prefix = " ";
    }
    if (s.alt && magnitude != 0 && (s.type == u'x' || s.type == u'X'))
        prefix = s.type == u'x' ? "0x" : "0X";
    if (s.alt && s.type == u'o' && (body.empty() || body[0] != '0'))
        body.insert(0, 1, '0');
    Spec padded = s;
    if (s.precision >= 0)
        padded.zero = false;  // as printf: a precision turns the 0 flag off for integers
    Emit(out, padded, Widen(prefix), Widen(body), true);
}

// The default precision is 6, and 'g' treats 0 as 1. The sign comes from signbit, so -0.0 prints
// "-0.000000". Non-finite values are never zero-padded.
void FormatDouble(std::u16string& out, const Spec& s, double v) {
    int precision = s.precision >= 0 ? s.precision : 6;
    bool upper = s.type == u'E' || s.type == u'G' || s.type == u'F';
    char16_t t = static_cast<char16_t>(upper ? s.type + 32 : s.type);
    bool negative = std::signbit(v);
    double magnitude = negative ? -v : v;
    char text[4200];
    std::to_chars_result r;
    if (t == u'e')
        r = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, precision);
    else if (t == u'g')
        r = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::general, precision == 0 ? 1 : precision);
    else
        r = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, precision);
    std::string body = r.ec == std::errc() ? std::string(text, r.ptr) : std::string("inf");
    bool finite = std::isfinite(v);
    if (upper)
        for (char& c : body)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    // With '#', precision 0 keeps the decimal point, for 'f' and 'F' only.
    if (s.alt && precision == 0 && t == u'f' && finite)
        body += '.';
    std::string prefix = negative ? "-" : s.plus ? "+" : s.space ? " " : "";
    Emit(out, s, Widen(prefix), Widen(body), finite);
}

// A negative value becomes -1 ("none"), and values above 4096 are capped.
int ClampCount(int v) { return v < 0 ? -1 : v > 4096 ? 4096 : v; }

// The one walk over a format; with collect set it records the signature and reads no argument.
void Walk(OxFormatWidth width, const char16_t* f, va_list* args, std::u16string* out, std::string* signature) {
    for (size_t i = 0; f[i];) {
        if (f[i] != u'%') {
            if (out)
                out->push_back(f[i]);
            ++i;
            continue;
        }
        // "%%" prints one '%'.
        if (f[i + 1] == u'%') {
            if (out)
                out->push_back(u'%');
            i += 2;
            continue;
        }
        Spec s;
        size_t next = ParseSpec(width, f, i + 1, s);
        // An unrecognised conversion prints its '%', and scanning goes on from the next character,
        // so "%q" prints "%q".
        if (next == 0) {
            if (out)
                out->push_back(u'%');
            ++i;
            continue;
        }
        i = next;
        // A '*' width is read before a '*' precision, which follows the argument order. A negative
        // width turns on left justification.
        if (s.width == -2) {
            if (signature)
                signature->push_back('i');
            if (args) {
                int w = va_arg(*args, int);
                if (w < 0) {
                    s.left = true;
                    w = -w;
                }
                s.width = ClampCount(w);
            }
        }
        if (s.precision == -2) {
            if (signature)
                signature->push_back('i');
            if (args)
                s.precision = ClampCount(va_arg(*args, int));
        }
        switch (s.type) {
        case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': {
            bool isSigned = s.type == u'd' || s.type == u'i';
            // The value is read as int or 64-bit and then cut down for 'h' and 'hh', so "%hhd" of
            // 300 prints 44.
            bool wide64 = s.length == Spec::kLong64 || s.length == Spec::kSize;
            if (signature)
                signature->push_back(wide64 ? 'I' : 'i');
            if (!args)
                break;
            uint64_t magnitude;
            bool negative = false;
            if (isSigned) {
                int64_t v = wide64 ? va_arg(*args, long long) : va_arg(*args, int);
                if (s.length == Spec::kShort)
                    v = static_cast<int16_t>(v);
                else if (s.length == Spec::kChar)
                    v = static_cast<int8_t>(v);
                negative = v < 0;
                // Negating in unsigned arithmetic gives the right magnitude for the smallest int64
                // value too.
                magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            } else {
                uint64_t v = wide64 ? va_arg(*args, unsigned long long) : va_arg(*args, unsigned int);
                if (s.length == Spec::kShort)
                    v = static_cast<uint16_t>(v);
                else if (s.length == Spec::kChar)
                    v = static_cast<uint8_t>(v);
                magnitude = v;
            }
            FormatInteger(*out, s, isSigned, magnitude, negative);
            break;
        }
        case u'p':
            if (signature)
                signature->push_back('p');
            if (args)
                FormatInteger(*out, s, false, reinterpret_cast<uintptr_t>(va_arg(*args, void*)), false);
            break;
        case u'e': case u'E': case u'f': case u'F': case u'g': case u'G':
            if (signature)
                signature->push_back('f');
            if (args)
                FormatDouble(*out, s, va_arg(*args, double));
            break;
        case u'c':
            if (signature)
                signature->push_back('i');
            if (args) {
                // A narrow character goes through OxToWide; a wide one is taken as one UTF-16
                // unit.
                int c = va_arg(*args, int);
                std::u16string body = s.narrowText ? OxToWide(std::string(1, static_cast<char>(c)))
                                                   : std::u16string(1, static_cast<char16_t>(c));
                Emit(*out, s, u"", body, false);
            }
            break;
        case u's': {
            if (signature)
                signature->push_back(s.narrowText ? 'n' : 'w');
            if (!args)
                break;
            std::u16string body;
            if (s.narrowText) {
                const char* text = va_arg(*args, const char*);
                body = text ? OxToWide(text) : u"(null)";
            } else {
                const char16_t* text = va_arg(*args, const char16_t*);
                body = text ? std::u16string(text) : u"(null)";
            }
            // The precision counts UTF-16 units and drops a trailing high surrogate, so "%.1s" of
            // a surrogate pair prints nothing.
            if (s.precision >= 0 && body.size() > static_cast<size_t>(s.precision)) {
                size_t keep = static_cast<size_t>(s.precision);
                if (keep > 0 && body[keep - 1] >= 0xD800 && body[keep - 1] <= 0xDBFF)
                    --keep;  // never half a surrogate pair
                body.resize(keep);
            }
            Emit(*out, s, u"", body, false);
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace

std::u16string OxVFormat(OxFormatWidth width, const char16_t* format, va_list args) {
    std::u16string out;
    if (!format)
        return out;
    // Formatting a copy leaves the caller's va_list unread.
    va_list copy;
    va_copy(copy, args);
    Walk(width, format, &copy, &out, nullptr);
    va_end(copy);
    return out;
}

size_t OxVFormatW(char16_t* buffer, size_t n, const char16_t* format, va_list args) {
    if (!buffer || n == 0 || !format)
        return 0;
    return OxCopyBounded(buffer, n, OxVFormat(OxFormatWidth::kWide, format, args));
}

size_t OxFormatW(char16_t* buffer, size_t n, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    size_t r = OxVFormatW(buffer, n, format, args);
    va_end(args);
    return r;
}

// With no argument list, Walk reads no argument and only records the signature.
std::string OxFormatSignature(OxFormatWidth width, const char16_t* format) {
    std::string signature;
    if (format)
        Walk(width, format, nullptr, nullptr, &signature);
    return signature;
}
