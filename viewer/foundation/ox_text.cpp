/*
 * Converts text between UTF-16 and UTF-8 (called ANSI here), copies and duplicates either form
 * within bounds, folds letter case for comparison, and implements ox_STRING. Conversions replace
 * invalid input with U+FFFD, and bounded copies never keep part of a multi-unit character.
 * ox_STRING holds one heap buffer made of a hidden length-and-capacity header, a width tag byte
 * and the text in that width. Reading it in the other width converts on the fly, and appending
 * wide text to an ANSI string turns the whole string wide.
 */
#include "ox_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

// UTF-16 surrogate ranges: high D800–DBFF, low DC00–DFFF.
static bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
static bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

static void PutUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    // extra is the number of continuation bytes; U+20AC needs 2, giving E2 82 AC: lead E0 | (20AC
    // >> 12), then each 6-bit group with 0x80 set.
    int extra = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
    static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(kLead[extra] | (cp >> (6 * extra)));
    for (int shift = 6 * (extra - 1); shift >= 0; shift -= 6)
        out += static_cast<char>(0x80 | ((cp >> shift) & 0x3F));
}

std::string OxToAnsi(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        // A valid surrogate pair combines into one code point, e.g. D83D DE00 gives 0x1F600; a
        // lone surrogate of either kind becomes U+FFFD.
        if (IsHighSurrogate(cp) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        PutUtf8(out, cp);
    }
    return out;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when it is not valid UTF-8.
static size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; a stray continuation byte or a lead of
    // F8 or above gives 0.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    static const unsigned char kMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    cp = c & kMask[len];
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // The per-length minimum rejects overlong forms, e.g. C0 80 decodes to 0, below 0x80; values
    // above U+10FFFF and encoded surrogates are rejected too.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return 0;
    return len;
}

std::u16string OxToWide(std::string_view ansi) {
    std::u16string out;
    out.reserve(ansi.size());
    for (size_t i = 0; i < ansi.size();) {
        char32_t cp = 0;
        size_t len = DecodeUtf8(ansi, i, cp);
        // Each invalid byte becomes one U+FFFD and decoding resumes at the next byte, so a broken
        // 3-byte sequence can give up to three replacements.
        if (len == 0) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += len;
        // Code points above U+FFFF are split back into a surrogate pair, the reverse of OxToAnsi.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// A null pointer counts as length 0.
size_t WStrLen(const char16_t* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

size_t OxCopyBounded(char16_t* buffer, size_t n, std::u16string_view text) {
    if (!buffer || n == 0)
        return 0;
    // n includes the terminator, so at most n − 1 units are copied; the return value is the number
    // kept, without the terminator.
    size_t count = text.size() < n - 1 ? text.size() : n - 1;
    // Never keep the first half of a pair whose second half was cut.
    if (count < text.size() && count > 0 && IsHighSurrogate(text[count - 1]))
        --count;
    // With n = 4 and text "ab" followed by a pair, count 3 ends on the high half, so only "ab" is
    // kept and 2 is returned.
    if (count > 0)
        std::memcpy(buffer, text.data(), count * sizeof(char16_t));
    buffer[count] = 0;
    return count;
}

size_t OxCopyBounded(char* buffer, size_t n, std::string_view text) {
    if (!buffer || n == 0)
        return 0;
    size_t count = text.size() < n - 1 ? text.size() : n - 1;
    // text[count] is the first byte left out; if it is a continuation byte, its sequence began
    // inside the kept part. With 'a', C3, A9 and n = 3, count 2 lands on A9, so count drops to 1
    // and only "a" stays.
    if (count < text.size()) {
        // Back up to the start of the sequence the cut would split.
        while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
            --count;
    }
    if (count > 0)
        std::memcpy(buffer, text.data(), count);
    buffer[count] = 0;
    return count;
}

template <typename Ch>
static Ch* DupText(std::basic_string_view<Ch> text) {
    // Empty text gives nullptr, the same as a failed allocation; a non-null result comes from
    // new[] and holds a terminated copy.
    if (text.empty())
        return nullptr;
    Ch* copy = new (std::nothrow) Ch[text.size() + 1];
    if (!copy)
        return nullptr;
    std::memcpy(copy, text.data(), text.size() * sizeof(Ch));
    copy[text.size()] = 0;
    return copy;
}

static std::u16string_view WideView(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }
static std::string_view AnsiView(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// All four duplicators go through DupText, so a null or empty input, or one that converts to
// nothing, gives nullptr.
char* WideToAnsiDup(const char16_t* text) { return DupText<char>(OxToAnsi(WideView(text))); }
char16_t* AnsiToWideDup(const char* text) { return DupText<char16_t>(OxToWide(AnsiView(text))); }
char16_t* DupStringW(const char16_t* text) { return DupText(WideView(text)); }
char* DupString(const char* text) { return DupText(AnsiView(text)); }

// Returns buffer even when text is null; the buffer then holds an empty string.
char16_t* AnsiToWideN(const char* text, char16_t* buffer, size_t n) {
    if (!buffer || n == 0)
        return nullptr;
    OxCopyBounded(buffer, n, OxToWide(AnsiView(text)));
    return buffer;
}

char* WideToAnsiN(const char16_t* text, char* buffer, size_t n) {
    if (!buffer || n == 0)
        return nullptr;
    OxCopyBounded(buffer, n, OxToAnsi(WideView(text)));
    return buffer;
}

char16_t* WStrCopy(char16_t* dst, size_t n, const char16_t* src) {
    if (!dst || n == 0)
        return nullptr;
    OxCopyBounded(dst, n, WideView(src));
    return dst;
}

// Unlike WStrCopy, a null source returns nullptr and leaves dst untouched; n is the capacity
// including the terminator.
char16_t* WStrCopyN(char16_t* dst, const char16_t* src, size_t n) {
    if (!dst || !src || n == 0)
        return nullptr;
    OxCopyBounded(dst, n, WideView(src));
    return dst;
}

char16_t* WStrCat(char16_t* dst, size_t n, const char16_t* src) {
    if (!dst || !src || n == 0)
        return nullptr;
    size_t used = 0;
    // used stops at the terminator or at n, so the scan never reads past the capacity.
    while (used < n && dst[used])
        ++used;
    if (used == n)  // not terminated within its capacity: leave it alone
        return dst;
    // The source goes into the space left after the existing text and is cut only at a whole
    // character.
    OxCopyBounded(dst + used, n - used, WideView(src));
    return dst;
}

// Simple case mapping of the letters the engine meets in names and paths: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic.
static char16_t FoldCase(char16_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 80);
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Pairs of capital (even) and small (odd), shifted by one in 0x139-0x148 and 0x179-0x17E.
        bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // Outside the shifted ranges capitals sit at even values, inside them at odd ones: 0x100
        // maps to 0x101, 0x139 to 0x13A.
        bool capital = shifted ? (c % 2 == 1) : (c % 2 == 0);
        if (c == 0x178)
            return 0xFF;
        return capital ? static_cast<char16_t>(c + 1) : c;
    }
    return c;
}

int WStrCompareNoCase(const char16_t* a, const char16_t* b) {
    // A null on either side compares as 1, even when both are null.
    if (!a || !b)
        return 1;
    for (;; ++a, ++b) {
        // Ordering follows the folded UTF-16 units; a string that is a prefix of the other sorts
        // first, since its terminator folds to 0.
        int ca = FoldCase(*a), cb = FoldCase(*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

char16_t* OxCharLower(char16_t* text) {
    // Folds in place; a null pointer is returned unchanged.
    for (char16_t* p = text; p && *p; ++p)
        *p = FoldCase(*p);
    return text;
}

// ---- ox_STRING

ox_STRING::ox_STRING(const ox_STRING& other) { CopyFrom(other); }

ox_STRING& ox_STRING::operator=(const ox_STRING& other) {
    if (this != &other)
        CopyFrom(other);
    return *this;
}

ox_STRING::~ox_STRING() { Free(); }

// Each buffer has a header in front of it that only this file sees: the pointer still points at
// the width tag, and the layout from there on is as the header says. The header keeps the text's
// length and the buffer's capacity, so that appending works in place and an append costs time in
// proportion to what it adds, not to the text already there.
namespace {

struct TextHeader {
    size_t units;     // text length: bytes for ANSI, UTF-16 units for wide
    size_t capacity;  // bytes from the width tag on
};
// The header size is rounded up to a multiple of the strictest fundamental alignment, so the text
// starts at an aligned offset from the start of the block.
constexpr size_t kTextHeader = (sizeof(TextHeader) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

unsigned char* NewTextBuffer(size_t capacity) {
    auto* raw = new (std::nothrow) unsigned char[kTextHeader + capacity];
    return raw ? raw + kTextHeader : nullptr;
}

void FreeTextBuffer(unsigned char* buffer) {
    // The block starts kTextHeader bytes before the pointer handed out, so only pointers from
    // NewTextBuffer may be freed here.
    if (buffer)
        delete[] (buffer - kTextHeader);
}

TextHeader HeaderOf(const unsigned char* buffer) {
    TextHeader h;
    // The header is copied out with memcpy rather than read through a TextHeader pointer.
    std::memcpy(&h, buffer - kTextHeader, sizeof h);
    return h;
}

void SetHeader(unsigned char* buffer, size_t units, size_t capacity) {
    const TextHeader h{units, capacity};
    std::memcpy(buffer - kTextHeader, &h, sizeof h);
}

}  // namespace

void ox_STRING::Free() {
    FreeTextBuffer(buffer_);
    buffer_ = nullptr;
}

void ox_STRING::StoreAnsi(std::string_view text) {
    Free();
    if (text.empty())
        return;
    // Layout: tag byte 0, the bytes, one terminator, so capacity is size + 2; empty text leaves
    // buffer_ null.
    buffer_ = NewTextBuffer(text.size() + 2);
    if (!buffer_)
        return;
    SetHeader(buffer_, text.size(), text.size() + 2);
    buffer_[0] = 0;
    std::memcpy(buffer_ + 1, text.data(), text.size());
    buffer_[text.size() + 1] = 0;
}

void ox_STRING::StoreWide(std::u16string_view text) {
    Free();
    if (text.empty())
        return;
    size_t bytes = 2 * text.size();
    // Wide layout: tag byte 1, 2·size bytes of units, then a two-byte terminator, hence bytes + 3;
    // "abc" takes 9 bytes.
    buffer_ = NewTextBuffer(bytes + 3);
    if (!buffer_)
        return;
    SetHeader(buffer_, text.size(), bytes + 3);
    buffer_[0] = 1;
    // The units start at the odd byte 1, so they are copied bytewise, never read in place.
    std::memcpy(buffer_ + 1, text.data(), bytes);
    buffer_[bytes + 1] = 0;
    buffer_[bytes + 2] = 0;
}

// Appends units of unitBytes bytes each to the text of the same width, in place while the
// capacity lasts, else into a buffer at least twice as large.
void ox_STRING::AppendInPlace(const void* units, size_t count, size_t unitBytes) {
    const TextHeader h = HeaderOf(buffer_);
    // used counts the tag and the text but not the terminator, so new units overwrite the old
    // terminator. Callers make sure buffer_ is non-null and already holds text of this width.
    const size_t used = 1 + h.units * unitBytes;
    const size_t added = count * unitBytes;
    // The limit keeps used + added + unitBytes, and a doubled capacity, far from size_t overflow.
    if (added > SIZE_MAX / 4 - used)
        return;  // no such text fits in memory: the text stays as it was
    const size_t needed = used + added + unitBytes;
    unsigned char* target = buffer_;
    size_t capacity = h.capacity;
    if (needed > capacity) {
        // A wide text of 3 units with capacity 9 has used 7; adding 2 units needs 7 + 4 + 2 = 13,
        // so capacity becomes max(13, 18) = 18.
        capacity = std::max(needed, 2 * capacity);
        target = NewTextBuffer(capacity);
        if (!target)
            return;
        // Only the tag and the text move; the header is written afresh below.
        std::memcpy(target, buffer_, used);
        FreeTextBuffer(buffer_);
        buffer_ = target;
    }
    std::memcpy(target + used, units, added);
    std::memset(target + used + added, 0, unitBytes);
    SetHeader(target, h.units + count, capacity);
}

void ox_STRING::SetAnsi(const char* text) { StoreAnsi(AnsiView(text)); }
void ox_STRING::SetWide(const char16_t* text) { StoreWide(WideView(text)); }

void ox_STRING::CopyFrom(const ox_STRING& other) {
    if (this == &other)
        return;
    // The copy keeps the source's width.
    if (other.IsWide())
        StoreWide(other.Wide());
    else
        StoreAnsi(other.Ansi());
}

std::u16string ox_STRING::Wide() const {
    if (!buffer_)
        return {};
    if (buffer_[0] == 0)
        return OxToWide(reinterpret_cast<const char*>(buffer_ + 1));
    std::u16string out;
    // Reading stops at the first zero unit; the header's length is not used here.
    for (const unsigned char* p = buffer_ + 1;; p += 2) {
        char16_t unit;
        std::memcpy(&unit, p, sizeof unit);
        if (unit == 0)
            break;
        out += unit;
    }
    return out;
}

std::string ox_STRING::Ansi() const {
    if (!buffer_)
        return {};
    if (buffer_[0] == 0)
        return reinterpret_cast<const char*>(buffer_ + 1);
    return OxToAnsi(Wide());
}

int ox_STRING::Length() const {
    if (!buffer_)
        return 0;
    // ANSI length is in bytes; wide length is in UTF-16 units, found by building the wide copy.
    if (buffer_[0] == 0)
        return static_cast<int>(std::strlen(reinterpret_cast<const char*>(buffer_ + 1)));
    return static_cast<int>(Wide().size());
}

int ox_STRING::GetWide(char16_t* buffer, size_t n) const {
    return static_cast<int>(OxCopyBounded(buffer, n, Wide()));
}

int ox_STRING::GetAnsi(char* buffer, size_t n) const {
    return static_cast<int>(OxCopyBounded(buffer, n, Ansi()));
}

char16_t* ox_STRING::DupWide() const { return DupText<char16_t>(Wide()); }

void ox_STRING::AppendWide(const char16_t* text) {
    if (!text || !*text)
        return;
    // Wide text stays wide and grows in place.
    if (IsWide())
        AppendInPlace(text, WStrLen(text), 2);
    else
        StoreWide(Wide() + text);  // empty or ANSI: the whole text becomes UTF-16 once
}

void ox_STRING::AppendAnsi(const char* text) {
    if (!text || !*text)
        return;
    // Once wide, a string stays wide, so ANSI text is converted before it is appended; an empty
    // string starts out as ANSI.
    if (IsWide())
        AppendWide(OxToWide(text).c_str());
    else if (IsEmpty())
        StoreAnsi(text);
    else
        AppendInPlace(text, std::strlen(text), 1);
}

static int CompareAsciiNoCase(const std::string& a, const std::string& b) {
    for (size_t i = 0;; ++i) {
        // Past its end a side reads as 0, so a string that is a prefix of the other sorts first.
        int ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        int cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (ca >= 'A' && ca <= 'Z')
            ca += 32;
        if (cb >= 'A' && cb <= 'Z')
            cb += 32;
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

bool ox_STRING::IsEqual(const ox_STRING& a, const ox_STRING& b) {
    // Two empty strings are equal; an empty and a non-empty one never are.
    if (a.IsEmpty() || b.IsEmpty())
        return a.IsEmpty() && b.IsEmpty();
    // Only two ANSI strings compare without regard to ASCII case; if either is wide, the
    // comparison is exact over UTF-16 units and letter case matters.
    if (!a.IsWide() && !b.IsWide())
        return CompareAsciiNoCase(a.Ansi(), b.Ansi()) == 0;
    return a.Wide() == b.Wide();
}
