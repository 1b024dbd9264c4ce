// Text handling shared by the OBJ and MTL readers and writers: logical lines (backslash
// continuation, any length), trimming, number cleaning and locale-independent numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CvIO;

/// The comment line naming the maker's web site in the headers of written OBJ and MTL files.
extern const char kObjWebLine[];

/// Longest logical line the readers hold: a longer one fails the read instead of being cut.
constexpr size_t kObjMaxLine = size_t{1} << 30;

/// The text of one logical line, grown as the line needs; always terminated.
class ObjLine {
public:
    ObjLine() = default;
    ~ObjLine();
    ObjLine(const ObjLine&) = delete;
    ObjLine& operator=(const ObjLine&) = delete;

    char* Data() { return data_ ? data_ : empty_; }
    size_t Length() const { return length_; }
    void Clear();
    /// Room for n more characters and the terminator. false (text unchanged) when the line would
    /// grow past kObjMaxLine or the memory cannot be had.
    [[nodiscard]] bool Reserve(size_t n);
    /// Appends n characters, which Reserve(n) made room for.
    void Append(const char* text, size_t n);
    /// Cuts the text to its first n characters (n <= Length()).
    void Truncate(size_t n);

private:
    char* data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;  // characters data_ holds, terminator included
    char empty_[1] = {0};
};

/// Reads physical lines from a stream, from its position when made, through a buffer of its own.
/// Line ends are those of CvIO::ReadLine: a line feed (stored), a carriage return (stored, with a
/// line feed right after it consumed), a 0 byte (consumed, not stored) or the end of the stream.
/// The bytes of a UTF-8 byte-order mark.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

class ObjLineSource {
public:
    /// Reads from the stream's position; at the start of the stream a UTF-8 byte-order mark is
    /// skipped.
    explicit ObjLineSource(CvIO& stream);
    ObjLineSource(const ObjLineSource&) = delete;
    ObjLineSource& operator=(const ObjLineSource&) = delete;

    /// Appends one physical line, with its line feed or carriage return, to line. Returns the
    /// characters appended: 0 at the end of the stream or for a line that begins with a 0 byte,
    /// -1 when the line cannot be held (see ObjLine::Reserve).
    int64_t AppendLine(ObjLine& line);

    /// The next logical line where it lies whole in the read buffer and goes on in no other line:
    /// *text points at it there, terminated in place of its line end, and *length is what
    /// ReadOBJLine would return for it; the text stays valid until the next read. 0 (nothing
    /// consumed) where ReadOBJLine must read the line instead: one that goes on past the buffer or
    /// into the next line, a 0 byte first, the end of the stream.
    int LineInPlace(char** text, int64_t* length);

    /// Stream position of the next byte not yet handed out.
    int64_t Position() const { return start_ + consumed_; }
    /// Physical line (from 1) on which the last ReadOBJLine began.
    int LineNumber() const { return lineNumber_; }
    void MarkLineStart() { lineNumber_ = lineEnds_ + 1; }

private:
    [[nodiscard]] bool Fill();
    // Consumes the line end at the read position when there is one: 1 line end, 2 a 0 byte, 0 none.
    int ConsumeLineEnd();

    CvIO& stream_;
    std::unique_ptr<char[]> buffer_;
    int have_ = 0;          // bytes in buffer_
    int at_ = 0;            // next byte to hand out
    int64_t start_ = 0;     // stream position of the first byte read
    int64_t consumed_ = 0;  // bytes handed out or skipped
    int lineEnds_ = 0;      // line ends consumed
    int lineNumber_ = 1;
};

/// Reads one logical line, of any length, into line: a physical line whose last character other
/// than white space is a backslash goes on in the next one, the backslash becoming a space and the
/// white space after it dropped. Returns the number of characters read, 0 at the end of the stream
/// (a line that begins with a 0 byte also ends the reading), -1 for a line longer than kObjMaxLine
/// or one the memory cannot hold; the rest of the stream is then not read.
int64_t ReadOBJLine(ObjLineSource& source, ObjLine& line);

/// The first word of a line, lower-cased into keyword (size bytes), and the text after it in *data.
/// Returns 0 for a line without a word, a comment ('#' first) or a word too long for keyword.
int ObjKeyword(char* line, char* keyword, size_t size, char** data);

/// 0 for a comment line ('#' first) or a line of nothing but blanks, 1 for any other. Only lines
/// holding data count towards the window in which a file must show that it is OBJ or MTL: files from
/// some programs open with kilobytes of comments.
int ObjLineHoldsData(const char* line);
/// In place, skips leading spaces and tabs and removes trailing line feeds, tabs, carriage returns
/// and spaces. Returns the trimmed text.
char* TrimOBJText(char* text);
/// In place, turns every character that cannot be part of a number into '0': kept are digits,
/// control characters, '-', '+', '.', ' ', 'e' and 'E'. Returns 1.
int CleanOBJNumberText(char* text);
/// In place, turns every space and tab into '_'. Returns 1.
int UnderscoreOBJName(char* text);

/// Reads up to max numbers the way "%f %f %f" does: white space, then an optional sign and a
/// decimal number; the first text that is no number ends the reading. A value beyond the float
/// range reads as an infinity, one below it as 0. Returns how many were read.
int ParseOBJFloats(const char* text, float* out, int max);
/// 1 when the whole text is one decimal number (an optional sign included).
int IsOBJNumber(const char* text, size_t length);

/// Appends value as printf's "%<width>.<precision>g" or, with fixed set, "%<width>.<precision>f"
/// would in the "C" locale, whatever the process's locale.
void AppendOBJNumber(std::string& out, double value, int width, int precision, bool fixed);
/// Appends value as the shortest text of its form that reads back as the same float (never more
/// than nine significant digits), right-aligned in width places: plain decimals from 0.0001 up to
/// below 1e8, an exponent outside that range, where "%.8g" puts them.
void AppendOBJFloat(std::string& out, float value, int width);
/// Appends value in decimal.
void AppendOBJInt(std::string& out, int64_t value);
/// Appends a name on one line: line feeds, carriage returns and other control characters become
/// '_', so a name can never break the line structure of the file.
void AppendOBJName(std::string& out, const char* name);

/// Collects text and writes it to a stream in large blocks.
class ObjTextWriter {
public:
    explicit ObjTextWriter(CvIO& stream) : stream_(stream) {}
    ObjTextWriter(const ObjTextWriter&) = delete;
    ObjTextWriter& operator=(const ObjTextWriter&) = delete;

    /// The text not yet written; append to it, then call Flush now and then.
    std::string& Text() { return text_; }
    /// Writes the collected text once it has grown large.
    void Flush();
    /// Writes the rest. true when the stream took every byte.
    [[nodiscard]] bool Finish();

private:
    void WriteOut();

    CvIO& stream_;
    std::string text_;
    bool ok_ = true;
};

/// The folder part of a URL with its trailing separator ("" when the URL has none), so that a
/// name in the same folder is folder + name.
std::string ObjFolderOf(const std::string& url);
