/*
 * Implements CvString as a terminated text held in an owned CvMemBlock, where an empty string has
 * no block at all. Almost every setter funnels into Assign, which copies a byte range and its
 * terminator and guards against sources inside its own storage. The static helpers build new
 * strings through the same path, and the free functions and operators forward to them.
 * CvFourCCFromString and CvSplitWords sit beside the class and work on plain C text.
 */
#include "CvString.h"

#include "CvCommon.h"
#include "CvMemBlock.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

static const uint32_t kMaxRange = 65536;

static uint32_t TextLength(const char* text) {
    if (!text)
        return 0;
    size_t n = std::strlen(text);
    // A length of UINT32_MAX or more could not fit the length plus a terminator in a 32-bit block
    // size.
    if (n >= UINT32_MAX)
        CvFatalError("Futility\n");
    return static_cast<uint32_t>(n);
}

CvString::CvString(const char* text) {
    Assign(text, TextLength(text));
}

CvString::CvString(const CvString& other) {
    Assign(other.text_, TextLength(other.text_));
}

// Moving hands over the block pointer, so the storage is never copied and the source is left empty
// with no storage.
CvString::CvString(CvString&& other) noexcept : text_(other.text_), block_(other.block_) {
    other.text_ = nullptr;
    other.block_ = nullptr;
}

CvString& CvString::operator=(const CvString& other) {
    SetFrom(other);
    return *this;
}

CvString& CvString::operator=(CvString&& other) noexcept {
    if (this != &other) {
        DropBlock();
        text_ = other.text_;
        block_ = other.block_;
        other.text_ = nullptr;
        other.block_ = nullptr;
    }
    return *this;
}

CvString& CvString::operator=(const char* text) {
    SetText(text);
    return *this;
}

CvString::~CvString() {
    DropBlock();
}

void CvString::DropBlock() {
    // Deleting the CvMemBlock frees its storage through the block's destructor.
    delete block_;
    block_ = nullptr;
    text_ = nullptr;
}

bool CvString::PointsIntoStorage(const char* p) const {
    // std::less and std::less_equal give a total order even for pointers into unrelated objects,
    // where the plain < operator would not. The range ends at the capacity rather than the size,
    // so any byte of the block counts.
    if (!block_ || !p || !block_->GetData())
        return false;
    const char* begin = reinterpret_cast<const char*>(block_->GetData());
    const char* end = begin + block_->GetCapacity();
    std::less_equal<const char*> le;
    std::less<const char*> lt;
    return le(begin, p) && lt(p, end);
}

void CvString::Assign(const char* p, uint32_t len) {
    if (len == 0) {
        DropBlock();
        return;
    }
    if (PointsIntoStorage(p)) {
        // Resizing may move or free the storage the source lives in: copy it out first.
        std::string copy(p, len);
        Assign(copy.data(), len);
        return;
    }
    // len + 1 wraps to 0 only when len is UINT32_MAX.
    if (len + 1u == 0)
        CvFatalError("Futility\n");
    if (!block_)
        block_ = CvMemBlock::Create(len + 1, __FILE__, __LINE__);
    else
        block_->Resize(len + 1, 1);
    // text_ is fetched again after every resize because realloc may have moved the storage.
    text_ = reinterpret_cast<char*>(block_->GetData());
    std::memcpy(text_, p, len);
    text_[len] = 0;
}

int CvString::SetFrom(const CvString& other) {
    if (this != &other)
        Assign(other.text_, TextLength(other.text_));
    return 1;
}

int CvString::SetText(const char* text) {
    Assign(text, TextLength(text));
    return 1;
}

int CvString::Reserve(uint32_t n) {
    if (n == 0) {
        DropBlock();
        return 1;
    }
    // The old length is measured before the resize. For example, "hello" reserved to 3 bytes gets
    // a terminator at index 2 and reads "he".
    uint32_t oldLength = TextLength(text_);
    bool fresh = block_ == nullptr;
    if (fresh)
        block_ = CvMemBlock::Create(n, __FILE__, __LINE__);
    else
        block_->Resize(n, 1);
    text_ = reinterpret_cast<char*>(block_->GetData());
    // A fresh block holds no text yet, so its first byte is set to 0 to make it a valid empty text
    // even though text_ is not null.
    if (fresh)
        text_[0] = 0;
    else if (oldLength >= n)
        text_[n - 1] = 0;
    return 1;
}

int CvString::SetRange(const char* first, const char* last) {
    if (!first || !last || std::less<const char*>()(last, first))
        return 0;
    // The range is inclusive, so first == last gives 1 character and last = first + 2 gives 3.
    uintptr_t count = reinterpret_cast<uintptr_t>(last) - reinterpret_cast<uintptr_t>(first) + 1;
    if (count > kMaxRange)
        CvFatalError(nullptr);
    Assign(first, static_cast<uint32_t>(count));
    return 1;
}

int CvString::Length() const {
    return static_cast<int>(TextLength(text_));
}

int CvString::CopyTo(char* buffer, int n) const {
    if (!buffer || n < 1)
        return 0;
    size_t len = TextLength(text_);
    // For example, "hello" into a 4-byte buffer copies "hel" and then the terminator.
    if (len > static_cast<size_t>(n - 1))
        len = static_cast<size_t>(n - 1);
    if (len)
        std::memcpy(buffer, text_, len);
    buffer[len] = 0;
    return 1;
}

CvString CvString::Left(int n) const {
    CvString out;
    int len = Length();
    if (n <= 0 || len == 0)
        return out;
    out.Assign(text_, static_cast<uint32_t>(n < len ? n : len));
    return out;
}

CvString CvString::LeftExcept(int n) const {
    // An n at or above the length gives an empty string through Left, and a negative n asks for
    // more than the length, which Left clamps to the whole text.
    return Left(Length() - n);
}

CvString CvString::Upper() const {
    CvString out(*this);
    out.MakeUpper();
    return out;
}

void CvString::MakeUpper() {
    if (!text_)
        return;
    for (char* p = text_; *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

int CvString::Find(char c, int start) const {
    int len = Length();
    if (start < 0)
        start = 0;
    for (int i = start; i < len; ++i) {
        if (text_[i] == c)
            return i;
    }
    return -1;
}

CvString CvString::Trimmed(const char* text) {
    CvString out;
    if (!text)
        return out;
    const char* begin = text;
    // Only spaces are trimmed, so "  a b  " becomes "a b" while a leading tab would stay.
    while (*begin == ' ')
        ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && end[-1] == ' ')
        --end;
    out.Assign(begin, static_cast<uint32_t>(end - begin));
    return out;
}

CvString CvString::Concat(const CvString& a, const CvString& b) {
    return ConcatTexts(a.text_, b.text_);
}

CvString CvString::ConcatText(const CvString& a, const char* b) {
    return ConcatTexts(a.text_, b);
}

CvString CvString::ConcatTexts(const char* a, const char* b) {
    uint32_t la = TextLength(a), lb = TextLength(b);
    // When one side is empty the result is simply a copy of the other, and there is no join.
    if (la == 0)
        return CvString(b);
    if (lb == 0)
        return CvString(a);
    // The two parts are joined in a std::string first, so Assign copies from memory outside this
    // new string.
    std::string joined;
    joined.reserve(size_t{la} + lb);
    joined.append(a, la).append(b, lb);
    CvString out;
    out.Assign(joined.data(), static_cast<uint32_t>(joined.size()));
    return out;
}

int CvString::Equals(const CvString& a, const CvString& b) {
    return CvStrCmp(a.text_, b.text_) == 0;
}

int CvString::NotEquals(const CvString& a, const CvString& b) {
    return !Equals(a, b);
}

int CvString::EqualsText(const CvString& a, const char* b) {
    return CvStrCmp(a.text_, b) == 0;
}

int CvString::NotEqualsText(const CvString& a, const char* b) {
    return !EqualsText(a, b);
}

static CvString FormatV(const char* format, va_list args) {
    // The va_list is copied because vsnprintf consumes it, while the original must stay usable for
    // a second pass.
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format ? format : "", copy);
    va_end(copy);
    if (n < 0)
        return CvString();
    // n is the full length the output needs. For example, a 1500-character result does not fit the
    // 1024-byte buffer, so it is formatted again into 1501 bytes using the untouched args.
    if (static_cast<size_t>(n) < sizeof small)
        return CvString(small);
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    return CvString(big.c_str());
}

CvString CvString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CvString out = FormatV(format, args);
    va_end(args);
    return out;
}

CvString CvString::FromInt(int value) {
    return Format("%d", value);
}

CvString CvString::FromDouble(double value) {
    return Format("%f", value);
}

CvString CvString::FromFourCC(uint32_t code) {
    // A zero byte ends the text early: 0x41420000 gives "AB", and 0x00414243 gives an empty
    // string.
    char text[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                    static_cast<char>(code), 0};
    return CvString(text);
}

bool operator==(const CvString& a, const CvString& b) {
    return CvString::Equals(a, b);
}

bool operator==(const CvString& a, const char* b) {
    return CvString::EqualsText(a, b);
}

CvString operator+(const CvString& a, const CvString& b) {
    return CvString::Concat(a, b);
}

CvString operator+(const CvString& a, const char* b) {
    return CvString::ConcatText(a, b);
}

bool operator<(const CvString& a, const CvString& b) {
    return CvStringLess(a, b);
}

int CvStringLess(const CvString& a, const CvString& b) {
    // Text() turns a missing text into "", so CvStrCmp always receives a real string.
    return CvStrCmp(a.Text(), b.Text()) < 0;
}

uint32_t CvFourCCFromString(const char* text) {
    if (!text)
        return 0;
    uint32_t code = 0;
    bool ended = false;
    // Once the terminator is seen, ended stays true, so bytes past it are never read.
    for (int i = 0; i < 4; ++i) {
        if (!ended && text[i] == 0)
            ended = true;
        // Each character counts as a signed byte, as the codes in stored files were made.
        int8_t c = ended ? 0 : static_cast<int8_t>(text[i]);
        // Adding a negative byte borrows from the byte before it. For example, "A\xFF" gives
        // 0x40FF0000, where unsigned bytes would give 0x41FF0000.
        code = code * 256u + static_cast<uint32_t>(static_cast<int32_t>(c));
    }
    return code;
}

static bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\b';
}

int CvSplitWords(const char* line, CvString* w1, CvString* w2, CvString* w3, CvString* w4, CvString* rest) {
    // Work on a copy: an output may be the very string the line belongs to.
    const std::string copy = line ? line : "";
    CvString* outputs[4] = {w1, w2, w3, w4};
    // Every given output is emptied first, so words missing from the line leave those outputs
    // empty.
    for (CvString* w : outputs) {
        if (w)
            w->SetText(nullptr);
    }
    const char* p = copy.c_str();
    // For example, the line cmd "a b" c with w1 and w2 given and w3 null yields "cmd" and "a b",
    // and rest becomes " c".
    for (CvString* current : outputs) {
        if (!current)
            break;
        while (IsSeparator(*p))
            ++p;
        // Returning here leaves rest untouched when the line runs out before the outputs do.
        if (*p == 0)
            return 1;
        const char* begin = p;
        const char* end;
        if (*p == '"') {
            begin = ++p;
            while (*p && *p != '"')
                ++p;
            end = p;
            if (*p == '"')
                ++p;  // rest starts after the closing quote, so it never reads as an opening one
        } else {
            while (*p && !IsSeparator(*p))
                ++p;
            end = p;
        }
        std::string word(begin, end);
        current->SetText(word.c_str());
    }
    if (rest)
        rest->SetText(p);
    return 1;
}
