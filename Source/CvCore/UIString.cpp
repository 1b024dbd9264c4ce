/*
 * Implements UIString over its CvArray<char> base. Every setter ends in Store, which clears the
 * array, sizes it to the length plus one terminator, and copies the characters. The path helpers
 * read the text through View, which leaves out the terminator. They build each result in a
 * std::string before calling Set on out, so out may be this string. The free functions convert to
 * 16-bit text and bytes, order and join strings, and touch the file system after turning '\\' into
 * '/'.
 */
#include "UIString.h"

#include "CvString.h"

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

static size_t LastSeparator(std::string_view s) {
    return s.find_last_of("/\\");
}

static char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Paths read from files may use '\\'; the file system wants '/'.
static std::string NativePath(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

UIString::UIString(const char* text) {
    Set(text);
}

UIString::UIString(const UIString& other) : CvArray<char>() {
    SetText(other.Text());
}

UIString& UIString::operator=(const UIString& other) {
    CopyFrom(other);
    return *this;
}

UIString UIString::FromText(const char* text) {
    UIString s;
    s.SetText(text);
    return s;
}

void UIString::Store(const char* p, size_t len) {
    const char* begin = Data();
    // std::less gives a total order even for pointers into unrelated arrays, so asking whether p
    // lies inside the current capacity is defined when it does not.
    if (begin && std::less_equal<const char*>()(begin, p) && std::less<const char*>()(p, begin + Capacity())) {
        // Clearing frees the storage the source lives in: copy it out first.
        std::string copy(p, len);
        Store(copy.data(), len);
        return;
    }
    // The count is an int and must hold len + 1.
    if (len >= static_cast<size_t>(INT32_MAX))
        CvFatalError("Futility\n");
    Clear();
    if (!SetSize(static_cast<int>(len) + 1))
        CvFatalError("Futility\n");
    if (len)
        std::memcpy(Data(), p, len);
    Data()[len] = 0;
}

int UIString::SetText(const char* text) {
    if (!text) {
        Clear();
        return 0;
    }
    Store(text, std::strlen(text));
    return 1;
}

int UIString::Set(const char* text) {
    if (!text || !*text) {
        Clear();
        return 1;
    }
    Store(text, std::strlen(text));
    return 1;
}

int UIString::Assign(const char* text) {
    Store(text ? text : "", text ? std::strlen(text) : 0);
    return 1;
}

int UIString::CopyText(const UIString& other) {
    return SetText(other.Text());
}

int UIString::SetFromUIString(const UIString& other) {
    return Set(other.Text());
}

int UIString::CopyFrom(const UIString& other) {
    // The self check keeps the base assignment from copying a string onto itself.
    if (this != &other)
        CvArrayBase<char>::operator=(other);
    return 1;
}

int UIString::PathEquals(const UIString& a, const UIString& b) {
    // The sum is below 2 only for the empty forms, counts 0/0, 0/1 or 1/0. For example, "C:\\Dir"
    // and "c:/dir" have equal counts and compare equal.
    if (a.Count() + b.Count() < 2)
        return 1;
    if (a.Count() != b.Count())
        return 0;
    const char* p = a.Data();
    const char* q = b.Data();
    // The loop also visits the terminator, which is 0 in both strings.
    for (int i = 0; i < a.Count(); ++i) {
        if (IsSeparator(p[i]) && IsSeparator(q[i]))
            continue;
        if (FoldAscii(p[i]) != FoldAscii(q[i]))
            return 0;
    }
    return 1;
}

int UIString::IsAbsolutePath() const {
    std::string_view s = View();
    if (s.empty())
        return 0;
    // Any ':' counts, so "C:foo" is absolute, as is "\\share".
    return IsSeparator(s[0]) || s.find(':') != std::string_view::npos;
}

int UIString::EndsWithSeparator() const {
    if (Count() == 0)
        return 0;
    if (Count() == 1)
        return 1;
    // Count - 2 indexes the last character before the terminator. For "a/", the count is 3 and
    // index 1 holds '/'.
    return IsSeparator(Data()[Count() - 2]);
}

int UIString::FileName(UIString& out) const {
    std::string_view s = View();
    if (s.empty())
        return 0;
    size_t sep = LastSeparator(s);
    // "a/b.txt" gives "b.txt". "a/" gives an empty name, so the call returns 0 and out is left as
    // it was.
    std::string name(sep == std::string_view::npos ? s : s.substr(sep + 1));
    if (name.empty())
        return 0;
    out.Set(name.c_str());
    return 1;
}

int UIString::BaseName(UIString& out) const {
    UIString name;
    if (!FileName(name)) {
        out.Set("");
        return 1;
    }
    std::string base(name.View());
    size_t dot = base.rfind('.');
    // "b.tar.gz" becomes "b.tar". ".profile" finds its dot at 0 and becomes "".
    if (dot != std::string::npos)
        base.resize(dot);  // a leading '.' leaves nothing
    out.Set(base.c_str());
    return 1;
}

int UIString::Extension(UIString& out) const {
    std::string_view s = View();
    size_t dot = s.rfind('.');
    // "a/b.txt" gives "txt", while ".txt" is refused because its dot is the first character.
    if (dot == std::string_view::npos || dot == 0)
        return 0;
    std::string ext(s.substr(dot + 1));
    out.Set(ext.c_str());
    return 1;
}

int UIString::Directory(UIString& out) const {
    std::string_view s = View();
    size_t sep = LastSeparator(s);
    // "/x" has its only separator at 0, so the result is "" and 0.
    if (sep == std::string_view::npos || sep == 0) {
        out.Set("");
        return 0;
    }
    // "a/b/" ends with its separator at 3, and the one before it is at 1, so the result is "a".
    // For "a/" there is none before, so the result is "".
    if (sep + 1 == s.size()) {
        size_t before = LastSeparator(s.substr(0, sep));
        std::string dir(before == std::string_view::npos ? std::string_view() : s.substr(0, before));
        out.Set(dir.c_str());
        return 1;
    }
    std::string dir(s.substr(0, sep));
    out.Set(dir.c_str());
    return 1;
}

int UIString::DirectoryWithSlash(UIString& out) const {
    UIString dir;
    // The result of Directory is ignored, so "x" yields "/".
    Directory(dir);
    std::string withSlash(dir.View());
    withSlash += '/';
    out.Set(withSlash.c_str());
    return 1;
}

int UIString::ToCvString(CvString& out) const {
    out.SetText(Text());
    return 1;
}

int UIString::ToCvStringAscii(CvString& out) const {
    for (char c : View()) {
        // Only the stored characters are checked; a 0 byte or any byte above 127 refuses the whole
        // text.
        if (static_cast<unsigned char>(c) < 1 || static_cast<unsigned char>(c) > 127) {
            out.SetText(nullptr);
            return 0;
        }
    }
    out.SetText(Text());
    return 1;
}

// 8-bit text widens as a signed value (0x80..0xFF -> 0xFF80..0xFFFF), whatever the signedness of
// char; narrowing keeps the low byte, so a text survives the round trip byte for byte.
static char16_t Widen(char c) {
    return static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(c)));
}

int UIString::GetWideText(char16_t* buffer, int n) const {
    if (!buffer || n < 1)
        return 0;
    // With n = 4 and the text "hello", the buffer gets "hel" and a 0.
    int len = Length() < n - 1 ? Length() : n - 1;
    for (int i = 0; i < len; ++i)
        buffer[i] = Widen(Data()[i]);
    buffer[len] = 0;
    return 1;
}

int UIString::SetWideText(const char16_t* text) {
    if (!text) {
        Clear();
        return 0;
    }
    std::string narrow;
    for (const char16_t* p = text; *p; ++p)
        narrow += static_cast<char>(*p & 0xFF);
    Store(narrow.data(), narrow.size());
    return 1;
}

int UIString::ToUnicodeBytes(uint8_t* buffer, int* byteCount, int size) const {
    if (!buffer || size < 2)
        return 0;
    int written = 0;
    for (char c : View()) {
        // The last two bytes of size stay free for the terminator. With size 7 and "abc", two
        // units are written, then the terminator, for 6 bytes.
        if (written + 2 > size - 2)
            break;
        char16_t unit = Widen(c);
        buffer[written++] = static_cast<uint8_t>(unit & 0xFF);
        buffer[written++] = static_cast<uint8_t>(unit >> 8);
    }
    buffer[written++] = 0;
    buffer[written++] = 0;
    if (byteCount)
        *byteCount = written;
    return 1;
}

int UIStringCompare(const char* a, const char* b) {
    return CvStrCmp(a, b);
}

int UIStringLess(const UIString& a, const UIString& b) {
    // operator< builds on this, so a UIString can serve as an ordered map key.
    return UIStringCompare(a.Text(), b.Text()) < 0;
}

bool operator<(const UIString& a, const UIString& b) {
    return UIStringLess(a, b);
}

UIString UIStringConcat(const UIString& a, const UIString& b) {
    // A null text reads as "". FromText keeps the terminator, so two empty operands give count 1.
    std::string joined(a.Text() ? a.Text() : "");
    joined += b.Text() ? b.Text() : "";
    return UIString::FromText(joined.c_str());
}

int CvFileExists(const UIString& path) {
    if (!path.Text())
        return 0;
    return access(NativePath(path.Text()).c_str(), F_OK) == 0;
}

int CvSerializeUnicode(const uint8_t* bytes, int byteCount, UIString& target) {
    // A null source is accepted with a zero count: the loop reads nothing and the target is
    // cleared.
    if (byteCount < 0 || (!bytes && byteCount > 0))
        return 0;
    if (byteCount % 2)
        return 1;
    std::string text;
    for (int i = 0; i < byteCount / 2; ++i)
        text += static_cast<char>(bytes[2 * i]);
    if (text.empty()) {
        target.Clear();
        return 1;
    }
    // Only one trailing 0 is removed. Bytes 0,0 leave an empty text, and Store then gives count 1.
    if (text.back() == 0)
        text.pop_back();  // the source's own terminator
    target.Store(text.data(), text.size());  // also terminates a source that lacked it
    return 1;
}

int CvMakeDirectories(const UIString& path) {
    // EndsWithSeparator is 0 for count 0, so a null text never reaches the lookup. A lone
    // terminator yields an empty p, which returns 0.
    if (!path.EndsWithSeparator() || !path.Text())
        return 0;
    std::string p = NativePath(path.Text());
    if (p.empty())
        return 0;
    struct stat st;
    // A path that already exists but is not a directory fails.
    if (stat(p.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 1 : 0;
    // The parent keeps its own trailing separator; a first level without one is made directly.
    size_t before = p.find_last_of('/', p.size() - 2);
    // For "/a/b/", the search starts before the trailing '/' and finds index 2, so the parent
    // "/a/" is made first and in turn finds "/" already there. For "a/", nothing is found and
    // mkdir runs directly.
    if (before != std::string::npos) {
        UIString parent(p.substr(0, before + 1).c_str());
        if (!CvMakeDirectories(parent))
            return 0;
    }
    if (mkdir(p.c_str(), 0777) == 0)
        return 1;
    // When mkdir fails, a directory that exists by then still counts as success.
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* CvStrStr(const char* text, const char* part) {
    return std::strstr(text, part);
}

const char* CvStrChr(const char* text, int c) {
    return std::strchr(text, c);
}
