// 8-bit text as the host's interface passes it.
#pragma once

#include <iosfwd>
#include <string>

#include "maya/MStatus.h"

class MStringArray;

class MString {
public:
    MString() = default;
    MString(const char* text) : text_(text ? text : "") {}
    MString(const char* text, int length);
    MString(const std::string& text) : text_(text) {}

    const char* asChar() const { return text_.c_str(); }
    const std::string& str() const { return text_; }
    /// Length in bytes.
    unsigned int length() const { return static_cast<unsigned int>(text_.size()); }
    /// Length in characters (UTF-8 code points).
    unsigned int numChars() const;
    bool isEmpty() const { return text_.empty(); }
    void clear() { text_.clear(); }

    MString& operator+=(const MString& other) { text_ += other.text_; return *this; }
    MString& operator+=(const char* other) { text_ += other ? other : ""; return *this; }
    MString& operator+=(char c) { text_ += c; return *this; }
    friend MString operator+(const MString& a, const MString& b) { return MString(a.text_ + b.text_); }
    friend MString operator+(const MString& a, const char* b) { return MString(a.text_ + (b ? b : "")); }
    friend MString operator+(const char* a, const MString& b) { return MString((a ? a : "") + b.text_); }
    bool operator==(const MString& other) const { return text_ == other.text_; }
    bool operator!=(const MString& other) const { return text_ != other.text_; }
    bool operator==(const char* other) const { return text_ == (other ? other : ""); }
    bool operator!=(const char* other) const { return !(*this == other); }
    bool operator<(const MString& other) const { return text_ < other.text_; }

    /// The text read as a decimal integer; 0 when it is not one (leading and trailing blanks
    /// are allowed).
    int asInt() const;
    double asDouble() const;
    bool isInt() const;
    bool isDouble() const;

    /// Splits at every occurrence of the separator; empty pieces are dropped.
    MStatus split(char separator, MStringArray& pieces) const;
    /// Bytes start to end, both inclusive; an empty text for an empty or invalid range.
    MString substring(int start, int end) const;
    /// Byte index of the first (index) or last (rindex) occurrence, -1 when absent.
    int index(char c) const;
    int rindex(char c) const;
    MString toLowerCase() const;
    MString toUpperCase() const;

private:
    std::string text_;
};

std::ostream& operator<<(std::ostream& out, const MString& text);
