// The plug-in's 8-bit text value: names of templates, materials and parameters as read from a
// dotXSI file, and texts built for output. The text is in the ANSI code page (UTF-8 here).
#pragma once

#include <string>

class TXsiString {
public:
    TXsiString() = default;
    TXsiString(const TXsiString& other) = default;
    TXsiString(TXsiString&& other) noexcept = default;
    TXsiString(const char* text);        // null gives the empty text
    TXsiString(const char* bytes, int length);  // length bytes, zeros included
    TXsiString(const char16_t* text);    // converted to the ANSI code page; null gives the empty text
    virtual ~TXsiString() = default;

    TXsiString& operator=(const TXsiString& other) = default;
    TXsiString& operator=(TXsiString&& other) noexcept = default;

    [[nodiscard]] int GetLength() const { return static_cast<int>(text_.size()); }
    /// The zero-terminated text; "" when empty.
    [[nodiscard]] const char* c_str() const { return text_.c_str(); }

    bool operator==(const TXsiString& other) const { return text_ == other.text_; }
    bool operator!=(const TXsiString& other) const { return text_ != other.text_; }
    TXsiString operator+(const TXsiString& other) const;

    /// Index of the last occurrence of c, or -1.
    [[nodiscard]] int ReverseFind(char c) const;
    /// At most count bytes from start (an empty value when start lies past the end).
    [[nodiscard]] TXsiString Mid(int start, int count) const;
    /// The first n bytes; the whole text when n is the length or more.
    [[nodiscard]] TXsiString Left(int n) const;
    /// The last n bytes; the whole text when n is the length or more.
    [[nodiscard]] TXsiString Right(int n) const;
    /// The leading part before the first byte that is in set (the whole text when none is).
    [[nodiscard]] TXsiString SpanExcluding(const char* set) const;
    /// Replaces the value with the formatted text, whatever its length.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::string text_;
};
