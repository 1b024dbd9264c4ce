/*
 * Implements CString's substring, search, case, trimming, formatting and raw-buffer operations
 * over s_. Int positions pass through Clamp, so negative or oversized arguments shorten the result
 * instead of making substr throw. GetBuffer and ReleaseBuffer share buffer_ and buffered_: text
 * written into the buffer reaches s_ only when ReleaseBuffer runs.
 */
#include "mfc/afxstr.h"

#include <algorithm>
#include <cstdio>

// Clamp(-3, 5) is 0 and Clamp(9, 5) is 5.
static size_t Clamp(int v, size_t high) {
    return v < 0 ? 0 : std::min(static_cast<size_t>(v), high);
}

CString CString::Left(int n) const {
    return CString(s_.substr(0, Clamp(n, s_.size())));
}

CString CString::Right(int n) const {
    // k never exceeds the size, so the start cannot wrap: Right(10) on "abc" gives "abc".
    const size_t k = Clamp(n, s_.size());
    return CString(s_.substr(s_.size() - k));
}

CString CString::Mid(int first) const {
    return CString(s_.substr(Clamp(first, s_.size())));
}

CString CString::Mid(int first, int n) const {
    const size_t at = Clamp(first, s_.size());
    // The count is clamped to what remains after at: Mid(2, 10) on "hello" gives "llo".
    return CString(s_.substr(at, Clamp(n, s_.size() - at)));
}

int CString::Find(const char* text, int start) const {
    // A start equal to the length is accepted; there only an empty pattern matches.
    if (!text || start < 0 || static_cast<size_t>(start) > s_.size())
        return -1;
    const size_t at = s_.find(text, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(char c, int start) const {
    const char text[2] = {c, 0};
    return Find(text, start);
}

int CString::ReverseFind(char c) const {
    const size_t at = s_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

void CString::MakeLower() {
    for (char& c : s_)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

void CString::MakeUpper() {
    for (char& c : s_)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void CString::TrimLeft() {
    size_t i = 0;
    while (i < s_.size() && IsBlank(s_[i]))
        ++i;
    s_.erase(0, i);
}

void CString::TrimRight() {
    while (!s_.empty() && IsBlank(s_.back()))
        s_.pop_back();
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char* format, va_list args) {
    if (!format) {
        s_.clear();
        return;
    }
    va_list measure;
    va_copy(measure, args);
    // The first pass measures the length with a null buffer; it needs its own copy because
    // vsnprintf consumes the va_list it is given.
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // An encoding error leaves the string empty.
    if (n < 0) {
        s_.clear();
        return;
    }
    // One extra byte for the terminator vsnprintf writes, trimmed afterwards: a 5-character result
    // uses 6 bytes, then resize(5).
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    s_ = std::move(out);
}

char* CString::GetBuffer(int n) {
    // Never smaller than the current text, so the memcpy fits: GetBuffer(0) on "abc" gives 4
    // bytes.
    const size_t size = std::max(static_cast<size_t>(std::max(n, 0)), s_.size());
    buffer_.assign(size + 1, '\0');
    std::memcpy(buffer_.data(), s_.data(), s_.size());
    buffered_ = true;
    return buffer_.data();
}

void CString::ReleaseBuffer(int length) {
    if (!buffered_)
        return;
    const size_t capacity = buffer_.size() - 1;
    // -1 takes text up to the first zero byte, an explicit length is capped at the capacity;
    // without a prior GetBuffer nothing changes.
    const size_t n = length < 0 ? strnlen(buffer_.data(), capacity) : std::min(static_cast<size_t>(length), capacity);
    s_.assign(buffer_.data(), n);
    buffer_.clear();
    buffered_ = false;
}
