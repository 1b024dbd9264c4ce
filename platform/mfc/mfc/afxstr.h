// CString: an 8-bit (UTF-8) string that grows as needed, and CArray, a growable array.
#pragma once

#include <cassert>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

class CString {
public:
    CString() = default;
    CString(const char* text) : s_(text ? text : "") {}  // NOLINT: converts like a literal
    CString(const CString&) = default;
    CString(const std::string& text) : s_(text) {}       // NOLINT
    CString& operator=(const CString&) = default;
    CString& operator=(const char* text) {
        s_ = text ? text : "";
        return *this;
    }

    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    operator const char*() const { return s_.c_str(); }  // NOLINT: the class library converts so
    char operator[](int i) const { return s_.at(static_cast<size_t>(i)); }

    CString& operator+=(const CString& other) {
        s_ += other.s_;
        return *this;
    }
    CString& operator+=(const char* text) {
        s_ += text ? text : "";
        return *this;
    }
    CString& operator+=(char c) {
        s_ += c;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.s_ + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.s_); }
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, const char* b) { return a.s_ == (b ? b : ""); }
    friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }

    /// The first n characters (all when n is larger; none when negative).
    CString Left(int n) const;
    /// The last n characters.
    CString Right(int n) const;
    /// From first to the end, or n characters from first; positions outside are clamped.
    CString Mid(int first) const;
    CString Mid(int first, int n) const;
    /// Position of the first match from start, -1 when none.
    int Find(const char* text, int start = 0) const;
    int Find(char c, int start = 0) const;
    /// Position of the last c, -1 when none.
    int ReverseFind(char c) const;
    /// ASCII letters only, so the locale plays no part.
    void MakeLower();
    void MakeUpper();
    /// Remove leading or trailing blanks (space, tab, CR, LF).
    void TrimLeft();
    void TrimRight();
    /// printf-style formatting of any length.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    /// A buffer of at least n characters plus a terminator, holding the current text; the string's
    /// length is fixed again by ReleaseBuffer (-1: up to the first zero byte).
    char* GetBuffer(int n);
    void ReleaseBuffer(int length = -1);

    const std::string& Str() const { return s_; }

private:
    std::string s_;
    std::vector<char> buffer_;
    bool buffered_ = false;
};

/// A growable array with the class library's interface. An index out of range is a programming
/// error (asserted).
template <class T, class ARG_T = const T&>
class CArray {
public:
    int GetSize() const { return static_cast<int>(items_.size()); }
    int GetUpperBound() const { return GetSize() - 1; }
    /// Sets the size (new elements value-initialised); a negative size is refused. growBy is the
    /// step the storage grows in (-1 keeps the current step).
    void SetSize(int size, int growBy = -1) {
        if (size < 0)
            return;
        if (growBy >= 0)
            growBy_ = growBy;
        if (growBy_ > 0 && static_cast<size_t>(size) > items_.capacity())
            items_.reserve(((static_cast<size_t>(size) + growBy_ - 1) / growBy_) * growBy_);
        items_.resize(static_cast<size_t>(size));
    }
    int Add(ARG_T item) {
        items_.push_back(item);
        return GetSize() - 1;
    }
    void RemoveAll() { items_.clear(); }
    T& ElementAt(int i) {
        assert(i >= 0 && i < GetSize() && "CArray index out of range");
        return items_[static_cast<size_t>(i)];
    }
    const T& GetAt(int i) const {
        assert(i >= 0 && i < GetSize() && "CArray index out of range");
        return items_[static_cast<size_t>(i)];
    }
    void SetAt(int i, ARG_T item) { ElementAt(i) = item; }
    T& operator[](int i) { return ElementAt(i); }
    const T& operator[](int i) const { return GetAt(i); }
    T* GetData() { return items_.empty() ? nullptr : items_.data(); }
    const T* GetData() const { return items_.empty() ? nullptr : items_.data(); }

private:
    std::vector<T> items_;
    int growBy_ = 0;
};
