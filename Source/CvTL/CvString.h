// 8-bit string of the host-bridge code base, with its text utilities (four-character codes,
// trimming, splitting a line into words, number formatting).
#pragma once

#include <cstdint>

class CvMemBlock;

class CvString {
public:
    /// Empty string (no storage).
    CvString() = default;
    /// Copy of the text; null reads as "".
    CvString(const char* text);  // NOLINT: implicit on purpose, like a literal
    CvString(const CvString& other);
    /// Takes the other's storage; the other is left empty.
    CvString(CvString&& other) noexcept;
    CvString& operator=(const CvString& other);
    CvString& operator=(CvString&& other) noexcept;
    CvString& operator=(const char* text);
    ~CvString();

    static CvString FromText(const char* text) { return CvString(text); }

    /// Copy of the other's text (an empty source frees this string's storage). Returns 1.
    int SetFrom(const CvString& other);
    /// Copy of the text; null or "" frees the storage. The text may be this string's own text or
    /// a part of it. Returns 1.
    int SetText(const char* text);
    /// Resizes the storage to n bytes (creating it when absent) keeping the text that fits; the
    /// text stays terminated within the n bytes. 0 frees the storage. Returns 1.
    int Reserve(uint32_t n);
    /// Assigns the characters first..last inclusive. Returns 0 and changes nothing when either
    /// pointer is null or last lies before first. More than 65536 characters is fatal.
    int SetRange(const char* first, const char* last);

    /// The text, "" when empty; valid until the string changes.
    const char* Text() const { return text_ ? text_ : ""; }
    const char* GetText() const { return Text(); }
    int Length() const;
    bool IsEmpty() const { return text_ == nullptr || text_[0] == 0; }

    /// Copies at most n - 1 characters and a terminator into buffer. Returns 0 for a null buffer
    /// or n < 1 (buffer untouched), else 1.
    int CopyTo(char* buffer, int n) const;
    /// The first n characters (empty for n <= 0, the whole text for n beyond the length).
    CvString Left(int n) const;
    /// The text without its last n characters.
    CvString LeftExcept(int n) const;
    /// Copy with every byte passed through toupper of the "C" locale.
    CvString Upper() const;
    void MakeUpper();
    /// Index of the first c at an index >= start (start below 0 counts as 0); -1 when absent.
    int Find(char c, int start = 0) const;

    /// The text without leading and trailing ' ' (tabs stay); null reads as "".
    static CvString Trimmed(const char* text);
    static CvString Concat(const CvString& a, const CvString& b);
    static CvString ConcatText(const CvString& a, const char* b);
    /// a followed by b; null reads as "".
    static CvString ConcatTexts(const char* a, const char* b);
    /// Byte-wise, case-sensitive equality as 1 or 0; a null text reads as "".
    static int Equals(const CvString& a, const CvString& b);
    static int NotEquals(const CvString& a, const CvString& b);
    static int EqualsText(const CvString& a, const char* b);
    static int NotEqualsText(const CvString& a, const char* b);

    /// printf-style formatting; the result is never cut short.
    static CvString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    /// "%d".
    static CvString FromInt(int value);
    /// "%f" (six decimals).
    static CvString FromDouble(double value);
    /// The code's four bytes, most significant first; a zero byte ends the text.
    static CvString FromFourCC(uint32_t code);

private:
    // Copies len bytes from p and a terminator; p may point into this string's own storage.
    void Assign(const char* p, uint32_t len);
    void DropBlock();
    bool PointsIntoStorage(const char* p) const;

    char* text_ = nullptr;          // the block's data, or null when empty
    CvMemBlock* block_ = nullptr;   // owned storage, or null
};

bool operator==(const CvString& a, const CvString& b);
bool operator==(const CvString& a, const char* b);
CvString operator+(const CvString& a, const CvString& b);
CvString operator+(const CvString& a, const char* b);
bool operator<(const CvString& a, const CvString& b);

/// 1 when a sorts before b by CvStrCmp (unsigned bytes), else 0: the ordering of CvString maps.
int CvStringLess(const CvString& a, const CvString& b);

/// Four-character code c0 * 2^24 + c1 * 2^16 + c2 * 2^8 + c3 (each character a signed byte,
/// modulo 2^32); characters after the first NUL count as 0; null gives 0.
uint32_t CvFourCCFromString(const char* text);

/// Splits a line into words: each non-null w1..w4 is emptied, then receives the next word in
/// turn. Separators are space, tab, LF, CR and backspace; a word starting with '"' runs to the
/// next '"' and keeps separators (an unclosed one runs to the end of the line). At the first null
/// output (or after w4), rest (when not null) receives the line from where the last word ended:
/// the separator after a plain word, the character after the closing quote of a quoted one, the
/// whole line when w1 is null. When the line runs out first, rest is left unchanged. Outputs may
/// alias the line. Returns 1.
int CvSplitWords(const char* line, CvString* w1, CvString* w2, CvString* w3, CvString* w4, CvString* rest);
