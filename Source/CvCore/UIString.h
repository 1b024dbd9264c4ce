// Zero-terminated 8-bit text in a CvArray of chars: the path and name string of the code base.
// A non-empty text holds its characters and one terminator, and its count includes the
// terminator; an empty text has count 0 (no storage, Text() is null) or count 1 (a lone
// terminator). Paths use '/' and '\\' alike as separators.
#pragma once

#include <cstdint>
#include <string_view>

#include "CvArray.h"

class CvString;

class UIString : public CvArray<char> {
public:
    /// Empty, count 0.
    UIString() = default;
    /// Set(text): "" gives count 0.
    explicit UIString(const char* text);
    /// SetText of the other's text: count 0 when the other has no storage.
    UIString(const UIString& other);
    UIString(UIString&& other) noexcept = default;
    /// Exact copy of the other's count and bytes (CopyFrom).
    UIString& operator=(const UIString& other);
    UIString& operator=(UIString&& other) noexcept = default;
    ~UIString() override = default;

    /// SetText(text): "" gives count 1.
    static UIString FromText(const char* text);
    static UIString ConstructEmpty() { return UIString(); }
    /// Frees the storage.
    void Destroy() { Clear(); }

    // Setters accept a text that lies inside this string's own storage.
    /// Stores the text with its terminator ("" gives count 1); returns 1. Null clears (count 0)
    /// and returns 0.
    int SetText(const char* text);
    /// Stores a non-empty text with count length + 1; "" or null leaves count 0. Returns 1.
    int Set(const char* text);
    /// Stores the text with its terminator; "" or null gives count 1. Returns 1.
    int Assign(const char* text);
    /// SetText of the other's text.
    int CopyText(const UIString& other);
    /// Set of the other's text; returns 1.
    int SetFromUIString(const UIString& other);
    /// Exact copy of the other's count and bytes; returns 1.
    int CopyFrom(const UIString& other);

    /// The text; null when count is 0.
    const char* Text() const { return Count() > 0 ? Data() : nullptr; }
    /// Characters before the terminator: count - 1, or 0 when empty.
    int Length() const { return Count() > 0 ? Count() - 1 : 0; }

    /// Path equality: '/' and '\\' match each other, ASCII letters match regardless of case, the
    /// two empty forms match each other.
    static int PathEquals(const UIString& a, const UIString& b);
    /// 1 when the text starts with '/' or '\\' or contains ':'.
    int IsAbsolutePath() const;
    /// 1 when the last character is '/' or '\\', also for a lone terminator; 0 for count 0.
    int EndsWithSeparator() const;

    // Path helpers: each writes into out (which may be this string) and returns 1, unless stated.
    /// The text after the last separator (all of it when there is none). Returns 0 with out
    /// unchanged when the text is empty or ends with a separator.
    int FileName(UIString& out) const;
    /// FileName cut before its last '.'; "" for a name whose only '.' is its first character or
    /// when there is no file name.
    int BaseName(UIString& out) const;
    /// The text after the last '.' of the whole path. Returns 0 with out unchanged when there is no
    /// '.' or it is the first character.
    int Extension(UIString& out) const;
    /// The text before the last separator; for a text ending with a separator, the text before the
    /// separator preceding it ("" when none). Returns 0 with "" when there is no separator or the
    /// last one is the first character.
    int Directory(UIString& out) const;
    /// Directory followed by "/" ("/" alone when the directory is empty).
    int DirectoryWithSlash(UIString& out) const;

    /// Copy of the text ("" for count 0); returns 1.
    int ToCvString(CvString& out) const;
    /// Copy of the text and 1, or "" and 0 when a character is outside 1..127.
    int ToCvStringAscii(CvString& out) const;
    /// Writes min(n - 1, length) characters, each widened as a signed byte (0xE9 -> 0xFFE9), and a
    /// 0. Returns 0 for a null buffer or n < 1, else 1.
    int GetWideText(char16_t* buffer, int n) const;
    /// Clears, then stores the low byte of each unit and a terminator; returns 1. Null leaves
    /// the string cleared and returns 0.
    int SetWideText(const char16_t* text);
    /// Writes the characters as little-endian 16-bit units (each widened as a signed byte) as long
    /// as a unit and the 16-bit terminator still fit in size bytes, then the terminator;
    /// *byteCount receives the bytes written, terminator included. Returns 0 (nothing written)
    /// for a null buffer or size < 2, else 1.
    int ToUnicodeBytes(uint8_t* buffer, int* byteCount, int size) const;

private:
    friend int CvSerializeUnicode(const uint8_t* bytes, int byteCount, UIString& target);
    // Stores len characters from p and a terminator (count len + 1); p may point into this string.
    void Store(const char* p, size_t len);
    std::string_view View() const { return std::string_view(Data() ? Data() : "", static_cast<size_t>(Length())); }
};

/// Byte-wise comparison of unsigned bytes: -1, 0 or 1; null reads as "".
int UIStringCompare(const char* a, const char* b);
/// 1 when a sorts before b by UIStringCompare: the ordering of UIString maps.
int UIStringLess(const UIString& a, const UIString& b);
bool operator<(const UIString& a, const UIString& b);
/// a followed by b, always terminated (two empty operands give count 1).
UIString UIStringConcat(const UIString& a, const UIString& b);
/// 1 when the file or directory exists.
int CvFileExists(const UIString& path);
/// Reads 16-bit little-endian text of byteCount bytes into target: character i is the low byte of
/// unit i, and the count is byteCount / 2 (one more when the text lacks its 16-bit terminator,
/// which is then added). An odd byteCount leaves target unchanged; returns 1. Returns 0 with target
/// unchanged for a null source or a negative count.
int CvSerializeUnicode(const uint8_t* bytes, int byteCount, UIString& target);
/// Creates the directory named by a path that ends with a separator, and any missing parents
/// ('\\' is taken as '/'). Returns 1 when it exists or was created; 0 for a path without a
/// trailing separator or when a level cannot be created.
int CvMakeDirectories(const UIString& path);

/// strstr and strchr.
const char* CvStrStr(const char* text, const char* part);
const char* CvStrChr(const char* text, int c);
