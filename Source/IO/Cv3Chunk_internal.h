// Framing of the cv3 scene file: tags, varints, chunk headers with back-patched lengths, the
// value encodings of both forms, and the chunk reading loop. What the chunks hold is SceneCV3.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Cv3Stream_internal.h"
#include "SceneCV3.h"

class Progress;
class UIString;

// Chunk tags as 32-bit values, first byte most significant (the order they have in the file).
constexpr uint32_t Cv3Tag(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}
constexpr uint32_t kCv3TagFile = Cv3Tag('C', 'V', '3', 'F');
constexpr uint32_t kCv3TagSceneInfo = Cv3Tag('S', 'I', 'F', 'O');
constexpr uint32_t kCv3TagShader = Cv3Tag('S', 'H', 'D', 'R');
constexpr uint32_t kCv3TagShaderAttribute = Cv3Tag('S', 'A', 'T', 'R');
constexpr uint32_t kCv3TagModel = Cv3Tag('M', 'O', 'D', 'L');
constexpr uint32_t kCv3TagModelInfo = Cv3Tag('M', 'I', 'F', 'O');
constexpr uint32_t kCv3TagBucket = Cv3Tag('B', 'C', 'K', 'T');
constexpr uint32_t kCv3TagPolygon = Cv3Tag('P', 'O', 'L', 'Y');
constexpr uint32_t kCv3TagCodeTable = Cv3Tag('C', 'D', 'T', 0xAB);
constexpr uint32_t kCv3TagUnknown = Cv3Tag('?', '?', '?', '?');

/// The tag written for a chunk name ("????" for a name the table does not know).
uint32_t Cv3TagForName(const char* name);

/// The 8 bytes that start the binary form.
extern const uint8_t kCv3Magic[8];

// Limits of the format.
constexpr int kCv3MaxWriteDepth = 1024;
constexpr int kCv3MaxReadDepth = 256;
constexpr uint32_t kCv3MaxChunkLength = (1u << 28) - 1;  // what the four-byte length form holds
constexpr int kCv3MaxText16LE = kCv3MaxNameChars;        // characters of the little-endian form
constexpr int kCv3MaxText16BE = 1023;                    // characters of the big-endian form
constexpr int kCv3MinCorners = 3;
constexpr int kCv3MaxCorners = 19999;

/// Writer of both forms. The binary form writes each chunk as tag, depth, a placeholder length
/// that CloseBracket patches; the text form writes name and bracket lines. Every failure (a
/// stream error, a text too long for its field, a chunk too large) is kept as the first error
/// and makes later calls do nothing.
class Cv3Writer {
public:
    /// binary 1 for the binary form, 0 for the text form.
    Cv3Writer(Cv3Output& out, int binary) : out_(out), binary_(binary) {}

    int Binary() const { return binary_; }
    int Depth() const { return depth_; }

    /// Binary: the tag of the name. Text: depth tabs, the name, a line feed.
    void BeginChunk(const char* name);
    /// Binary: the depth and a placeholder length, remembering where it stands. Text: depth tabs,
    /// "( // depth". Then the depth increases by one.
    void OpenBracket();
    /// The depth decreases by one. Binary: patches the length of the chunk opened at that depth.
    /// Text: depth tabs, ") // depth".
    void CloseBracket();
    /// BeginChunk, then OpenBracket.
    void OpenChunk(const char* name) {
        BeginChunk(name);
        OpenBracket();
    }
    /// Text: depth tabs.
    void WriteIndent();
    /// value in groups of 7 bits, most significant first, with at least minBytes bytes. Returns
    /// the number of bytes written.
    int WriteVarint(uint32_t value, int minBytes);

    // Binary values, big-endian.
    void Int32(int32_t value);
    void Float(float value);
    /// The bytes and a zero byte.
    void Text8(const char* text);
    /// 16-bit units, each character sign-extended, then a zero unit; little-endian (at most 124
    /// characters) or big-endian (at most 1023). A longer text fails the write with a message
    /// naming what (never cut short).
    void Text16LE(const UIString& text, const char* what);
    void Text16BE(const UIString& text, const char* what);

    // Text form pieces.
    void Raw(const char* text);
    void Raw(const char* text, size_t n);
    /// Decimal integer.
    void Decimal(long long value);
    /// A real with 9 significant digits (exact for float32), in the "C" locale.
    void Real(double value);

    /// Records the first failure; returns 0.
    int Fail(std::string message);
    int Ok() const { return ok_ && out_.Ok(); }
    /// The first failure's message ("" when none; a stream failure without one reads as a write
    /// error).
    std::string Error() const;

private:
    void Indent(int depth);
    void Text16(const UIString& text, int maxChars, int littleEndian, const char* what);

    Cv3Output& out_;
    int binary_;
    int depth_ = 0;
    int ok_ = 1;
    std::string error_;
    uint64_t lengthAt_[kCv3MaxWriteDepth] = {};
};

/// Progress by stream position: each time the position passes the threshold, the value is set
/// and the threshold moves on by a hundredth of the limit.
class Cv3Progress {
public:
    explicit Cv3Progress(Progress* progress) : progress_(progress) {}
    void SetLimit(uint64_t limit);
    void At(uint64_t position);
    Progress* Get() const { return progress_; }

private:
    Progress* progress_;
    uint64_t limit_ = 0;
    uint64_t threshold_ = 0;
};

/// Reads values from the stream up to a fixed end position (a chunk's end). A read that would
/// pass the end, and every read after it, delivers 0 and marks the cursor failed with a reason.
class Cv3Cursor {
public:
    Cv3Cursor(Cv3Input& in, uint64_t end) : in_(in), end_(end) {}

    Cv3Input& Input() const { return in_; }
    uint64_t Tell() const { return in_.Tell(); }
    uint64_t End() const { return end_; }
    /// Bytes between the position and the end (0 when past it).
    uint64_t Left() const { return in_.Tell() < end_ ? end_ - in_.Tell() : 0; }
    int Ok() const { return failure_ == nullptr; }
    const char* Failure() const { return failure_; }
    /// Marks the cursor failed (the first reason stays); returns 0.
    int Fail(const char* why);

    uint8_t U8();
    /// Any number of 7-bit groups; a value beyond 32 bits fails.
    uint32_t Varint();
    int32_t Int32();
    float Float();
    /// Bytes up to a zero byte inside the cursor's range.
    int Text8(std::string& out);
    /// 16-bit units up to a zero unit inside the range, keeping the low byte of each.
    int Text16(std::string& out, int littleEndian);
    int Text16(UIString& out, int littleEndian);

private:
    Cv3Input& in_;
    uint64_t end_;
    const char* failure_ = nullptr;
};

struct Cv3ChunkHeader {
    uint32_t tag = 0;
    uint64_t lengthAt = 0;  // position of the length field
    uint64_t end = 0;       // lengthAt + length
};

/// Reads a tagged chunk header (tag, depth, length) inside within. Returns 1 with the header, 0
/// when no chunk starts here (a zero tag, or the end of the range), or fails within with the
/// reason: "Chunk past EOF" when the chunk ends after fileSize, "Overrun" when it ends after
/// within's end or before its own length field's end.
int Cv3ReadChunkHeader(Cv3Cursor& within, uint64_t fileSize, Cv3ChunkHeader* out);
/// The same for a tagless record (depth and length only); a record that does not fit within fails
/// it.
int Cv3ReadRecordHeader(Cv3Cursor& within, Cv3ChunkHeader* out);

/// What the reading loop asks of the scene content.
class Cv3ChunkHandler {
public:
    virtual ~Cv3ChunkHandler() = default;
    /// A chunk starts; content covers its bytes after the header. Return true to read the content
    /// as further chunks, false when the chunk is done (the handler read what it needed; the loop
    /// moves to the chunk's end). A handler that fails content fails the read.
    virtual bool OnChunk(const Cv3ChunkHeader& chunk, Cv3Cursor& content) = 0;
    /// An entered chunk ends.
    virtual void OnLeave(uint32_t /*tag*/) {}
};

/// The chunk reading loop over the stream from its current position. Returns 1 when the chunk tree
/// was read to its end (up to 3 bytes after the last top-level chunk are ignored), 0 on damage, with the reason in error: a chunk past the end of the file
/// or of its parent, nesting deeper than 256 levels, chunks left open when the data ends ("Not
/// popped"), or content a handler could not read. Never reads outside the file or a chunk.
int Cv3ReadChunks(Cv3Input& in, Cv3ChunkHandler& handler, Cv3Progress& progress, std::string* error);

// ---- text form lines

/// Longest line the text reader keeps in one piece; a longer one arrives in pieces.
constexpr size_t kCv3MaxLine = 1 << 20;

/// Reads one line: it ends after a line feed, after a carriage return (a line feed right after it
/// is consumed too), at a zero byte (consumed) or at the end of the stream. line receives the bytes
/// without the zero byte; *start the stream position of its first byte. Returns 0 when the
/// stream had nothing left.
int Cv3ReadLine(Cv3Input& in, std::string& line, uint64_t* start);

/// The part of line between leading and trailing blanks (space, tab, backspace, CR, LF);
/// *offset receives where it starts in line.
std::string_view Cv3TrimLine(const std::string& line, size_t* offset);
