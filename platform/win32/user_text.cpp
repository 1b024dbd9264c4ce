// Case mapping and the lstr family, independent of any locale.
#include "ui_internal.h"

#include <cstring>

#include "text_internal.h"

namespace win32 {

static char16_t Lower(char16_t c) {
    char32_t l = LowerCase(c);
    // A mapping whose result lies outside the basic plane leaves the character unchanged, so each
    // code unit maps to exactly one unit.
    return l < 0x10000 ? static_cast<char16_t>(l) : c;
}

static char16_t Upper(char16_t c) {
    char32_t u = UpperCase(c);
    return u < 0x10000 ? static_cast<char16_t>(u) : c;
}

template <typename Map>
static std::u16string MapAll(const std::u16string& s, Map map) {
    std::u16string out = s;
    // The mapping is applied per UTF-16 unit, so each half of a surrogate pair goes through it on
    // its own.
    for (char16_t& c : out)
        c = map(c);
    return out;
}

template <typename Map>
static LPWSTR MapWide(LPWSTR text, Map map) {
    if (IsIntResource(text))
        return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(map(static_cast<char16_t>(reinterpret_cast<uintptr_t>(text)))));
    // Otherwise the string is mapped in place up to its terminator.
    for (LPWSTR p = text; *p; ++p)
        *p = map(*p);
    return text;
}

// The mapped UTF-8 text is written back only when it has the same length, which holds for every
// letter the mapping covers (it never crosses between one- and two-byte forms).
template <typename Map>
static LPSTR MapNarrow(LPSTR text, Map map) {
    if (IsIntResource(text))
        return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(map(static_cast<char16_t>(reinterpret_cast<uintptr_t>(text) & 0xFF))));
    std::string mapped = Utf16ToUtf8(MapAll(Utf8ToUtf16(text), map).c_str());
    if (mapped.size() == std::strlen(text))
        std::memcpy(text, mapped.data(), mapped.size());
    return text;
}

template <typename Ch>
static int Compare(const Ch* a, const Ch* b, bool fold) {
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    std::u16string x, y;
    if constexpr (sizeof(Ch) == 1) {
        x = Utf8ToUtf16(a);
        y = Utf8ToUtf16(b);
    } else {
        x = a;
        y = b;
    }
    if (fold) {
        // Case is folded by mapping both sides to upper case. For example, "abc" against "ABD"
        // compares "ABC" with "ABD" and gives -1.
        x = MapAll(x, Upper);
        y = MapAll(y, Upper);
    }
    // Comparison is by UTF-16 code unit, and the result is reduced to -1, 0 or 1.
    int r = x.compare(y);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace win32

using namespace win32;

LPSTR CharLowerA(LPSTR text) {
    return text ? MapNarrow(text, Lower) : text;
}
LPWSTR CharLowerW(LPWSTR text) {
    return text ? MapWide(text, Lower) : text;
}
LPSTR CharUpperA(LPSTR text) {
    return text ? MapNarrow(text, Upper) : text;
}
LPWSTR CharUpperW(LPWSTR text) {
    return text ? MapWide(text, Upper) : text;
}
int lstrcmpiA(LPCSTR a, LPCSTR b) {
    return Compare(a, b, true);
}
int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    return Compare(a, b, true);
}
int lstrcmpA(LPCSTR a, LPCSTR b) {
    return Compare(a, b, false);
}
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    return Compare(a, b, false);
}
int lstrlenA(LPCSTR text) {
    // Counts bytes, not characters; null gives 0.
    return text ? static_cast<int>(std::strlen(text)) : 0;
}
int lstrlenW(LPCWSTR text) {
    return text ? static_cast<int>(std::u16string_view(text).size()) : 0;
}
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int size) {
    // A null buffer or a size of 0 or less returns null without writing anything.
    if (!dst || !src || size <= 0)
        return nullptr;
    // CopyOut writes into at most size units of dst.
    CopyOut(std::string(src), dst, size);
    return dst;
}
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int size) {
    if (!dst || !src || size <= 0)
        return nullptr;
    CopyOut(std::u16string(src), dst, size);
    return dst;
}
