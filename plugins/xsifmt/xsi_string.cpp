/*
 * Implements TXsiString, an 8-bit text kept in a std::string. Its constructors turn null into the
 * empty text and UTF-16 into UTF-8. Its substring helpers clamp their indices instead of failing.
 * Format writes printf-style output into a stack buffer first and formats a second time into a
 * string of the exact size when the first result does not fit.
 */
#include "xsi_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

TXsiString::TXsiString(const char* text) : text_(text ? text : "") {}

// A null pointer or a length of zero or less gives the empty text; zero bytes inside the range are
// kept.
TXsiString::TXsiString(const char* bytes, int length)
    : text_(bytes && length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string()) {}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD, so every input gives a text.
TXsiString::TXsiString(const char16_t* text) {
    if (!text)
        return;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Reading p[1] stays in
        // bounds because a lone high half is followed at worst by the terminator.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        // Picks the UTF-8 length by code point: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000,
        // and 4 otherwise.
        if (c < 0x80) {
            text_ += static_cast<char>(c);
        } else if (c < 0x800) {
            text_ += static_cast<char>(0xC0 | (c >> 6));
            text_ += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text_ += static_cast<char>(0xE0 | (c >> 12));
            text_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text_ += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text_ += static_cast<char>(0xF0 | (c >> 18));
            text_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text_ += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

TXsiString TXsiString::operator+(const TXsiString& other) const {
    TXsiString joined(*this);
    joined.text_ += other.text_;
    return joined;
}

int TXsiString::ReverseFind(char c) const {
    const size_t at = text_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

TXsiString TXsiString::Mid(int start, int count) const {
    TXsiString part;
    if (start < 0)
        start = 0;
    if (count <= 0 || start >= GetLength())
        return part;
    // substr cuts a count that runs past the end, so "abcdef".Mid(4, 10) gives "ef".
    part.text_ = text_.substr(static_cast<size_t>(start), static_cast<size_t>(count));
    return part;
}

TXsiString TXsiString::Left(int n) const { return Mid(0, n); }

TXsiString TXsiString::Right(int n) const {
    if (n >= GetLength())
        return *this;
    // "abc".Right(2) becomes Mid(1, 2), which gives "bc"; a count of n <= 0 gives the empty text
    // through Mid.
    return Mid(GetLength() - n, n);
}

TXsiString TXsiString::SpanExcluding(const char* set) const {
    TXsiString part;
    // strcspn also stops at the first zero byte, so the part never reaches past an embedded zero.
    part.text_ = text_.substr(0, std::strcspn(text_.c_str(), set ? set : ""));
    return part;
}

void TXsiString::Format(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the retry needs its own copy of the list.
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        text_.clear();
    } else if (static_cast<size_t>(n) < sizeof buffer) {
        text_.assign(buffer, static_cast<size_t>(n));
    } else {
        // Longer texts are kept whole: a cut line would be a corrupt file.
        std::string whole(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        whole.resize(static_cast<size_t>(n));
        text_ = std::move(whole);
    }
    va_end(again);
}
