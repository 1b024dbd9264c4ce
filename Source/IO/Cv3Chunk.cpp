/*
 * Writes a chunked file format in a binary form and an indented text form, and reads the binary
 * form back. Cv3Writer writes tags, nesting brackets and values. In binary it patches each chunk's
 * length when the chunk closes, and it stops writing at the first failure, which Error reports.
 * Cv3ReadChunks walks the chunks with a stack of open ones and passes each header, with a bounded
 * Cv3Cursor, to a handler that decides whether to descend. Cv3ReadLine and Cv3TrimLine split the
 * text form into lines.
 */
#include "Cv3Chunk_internal.h"

#include "Progress.h"
#include "UIString.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

const uint8_t kCv3Magic[8] = {0x43, 0x56, 0xAB, 0x00, 0x0D, 0x0A, 0x83, 0x0A};

// A null or unlisted name gives kCv3TagUnknown.
uint32_t Cv3TagForName(const char* name) {
    static const struct {
        const char* name;
        uint32_t tag;
    } kTags[] = {
        {"CV3File", kCv3TagFile},           {"SceneInfo", kCv3TagSceneInfo},
        {"Shader", kCv3TagShader},          {"ShaderAttribute", kCv3TagShaderAttribute},
        {"Model", kCv3TagModel},            {"ModelInfo", kCv3TagModelInfo},
        {"Bucket", kCv3TagBucket},          {"Polygon", kCv3TagPolygon},
        {"CodeTable", kCv3TagCodeTable},
    };
    for (const auto& t : kTags) {
        if (name && std::strcmp(name, t.name) == 0)
            return t.tag;
    }
    return kCv3TagUnknown;
}

// ---- writing

void Cv3Writer::Indent(int depth) {
    for (int i = 0; i < depth; ++i)
        out_.Byte('\t');
}

// In binary, writes the tag alone, four bytes, high first; OpenBracket adds the depth and length.
// In text, writes the name on its own indented line.
void Cv3Writer::BeginChunk(const char* name) {
    if (!ok_)
        return;
    if (binary_) {
        const uint32_t tag = Cv3TagForName(name);
        for (int shift = 24; shift >= 0; shift -= 8)
            out_.Byte(static_cast<uint8_t>(tag >> shift));
        return;
    }
    Indent(depth_);
    Raw(name);
    out_.Byte('\n');
}

// In binary, writes the depth, then a four-byte length field of zero groups whose offset lengthAt_
// keeps for CloseBracket to patch. Padding the field to four bytes means the patch never changes
// the output's size. In text, writes an indented opening line naming the depth.
void Cv3Writer::OpenBracket() {
    if (!ok_)
        return;
    // The range check has to come before depth_ is used to index lengthAt_.
    if (depth_ < 0 || depth_ >= kCv3MaxWriteDepth) {
        Fail("chunks nest deeper than " + std::to_string(kCv3MaxWriteDepth) + " levels");
        return;
    }
    if (binary_) {
        WriteVarint(static_cast<uint32_t>(depth_), 1);
        lengthAt_[depth_] = out_.Tell();
        WriteVarint(0, 4);
    } else {
        Indent(depth_);
        Raw("( // ");
        Decimal(depth_);
        out_.Byte('\n');
    }
    ++depth_;
}

void Cv3Writer::CloseBracket() {
    if (!ok_)
        return;
    if (depth_ <= 0) {
        Fail("a chunk closed that was never opened");
        return;
    }
    --depth_;
    if (!binary_) {
        Indent(depth_);
        Raw(") // ");
        Decimal(depth_);
        out_.Byte('\n');
        return;
    }
    const uint64_t at = lengthAt_[depth_];
    // The length runs from the start of the length field to the current end, so it counts the
    // field's own four bytes. ReadDepthAndLength measures end from that same point.
    const uint64_t length = out_.Tell() - at;
    if (length > kCv3MaxChunkLength) {
        Fail("a chunk of " + std::to_string(length) + " bytes exceeds the largest the format holds");
        return;
    }
    // The four 7-bit groups hold 28 bits, high group first, with the continuation bit on all but
    // the last. For example, a length of 300 is patched as 0x80 0x80 0x82 0x2C.
    const uint32_t m = static_cast<uint32_t>(length);
    const uint8_t field[4] = {static_cast<uint8_t>(0x80 | (m >> 21 & 0x7F)), static_cast<uint8_t>(0x80 | (m >> 14 & 0x7F)),
                              static_cast<uint8_t>(0x80 | (m >> 7 & 0x7F)), static_cast<uint8_t>(m & 0x7F)};
    out_.Patch(at, field, sizeof field);
}

void Cv3Writer::WriteIndent() {
    if (ok_)
        Indent(depth_);
}

// Writes big-endian base 128. n is the fewest groups that hold the value, at most five for 32
// bits, then raised to minBytes (capped at 10) with leading zero groups. Every byte but the last
// has its high bit set, so 300 is written as 0x82 0x2C. Returns the number of bytes written, or 0
// after a failure.
int Cv3Writer::WriteVarint(uint32_t value, int minBytes) {
    if (!ok_)
        return 0;
    int n = 1;
    while (n < 5 && (uint64_t{value} >> (7 * n)) != 0)
        ++n;
    if (n < minBytes)
        n = minBytes < 10 ? minBytes : 10;
    for (int i = n - 1; i >= 0; --i) {
        uint8_t b = static_cast<uint8_t>(7 * i < 32 ? (value >> (7 * i)) & 0x7F : 0);
        out_.Byte(i > 0 ? static_cast<uint8_t>(b | 0x80) : b);
    }
    return n;
}

// Writes four bytes, most significant first, the order Cv3Cursor::Int32 reads.
void Cv3Writer::Int32(int32_t value) {
    if (!ok_)
        return;
    const uint32_t u = static_cast<uint32_t>(value);
    const uint8_t b[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                          static_cast<uint8_t>(u)};
    out_.Bytes(b, 4);
}

void Cv3Writer::Float(float value) {
    uint32_t u = 0;
    std::memcpy(&u, &value, 4);
    Int32(static_cast<int32_t>(u));
}

void Cv3Writer::Text8(const char* text) {
    if (!ok_)
        return;
    if (text)
        out_.Bytes(text, std::strlen(text));
    out_.Byte(0);
}

// Fails on a text longer than maxChars. Otherwise writes the characters plus a zero unit, each
// unit as two bytes in the order littleEndian selects.
void Cv3Writer::Text16(const UIString& text, int maxChars, int littleEndian, const char* what) {
    if (!ok_)
        return;
    const int n = text.Length();
    if (n > maxChars) {
        Fail(std::string(what ? what : "a text") + " has " + std::to_string(n) + " characters, more than the " +
             std::to_string(maxChars) + " the file holds");
        return;
    }
    const char* p = text.Text();
    for (int i = 0; i <= n; ++i) {
        // Each character becomes a unit by sign extension, as peers expect (0xE9 -> 0xFFE9).
        const uint16_t unit = i < n ? static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(p[i]))) : 0;
        const uint8_t lo = static_cast<uint8_t>(unit), hi = static_cast<uint8_t>(unit >> 8);
        out_.Byte(littleEndian ? lo : hi);
        out_.Byte(littleEndian ? hi : lo);
    }
}

void Cv3Writer::Text16LE(const UIString& text, const char* what) {
    Text16(text, kCv3MaxText16LE, 1, what);
}

void Cv3Writer::Text16BE(const UIString& text, const char* what) {
    Text16(text, kCv3MaxText16BE, 0, what);
}

void Cv3Writer::Raw(const char* text) {
    if (ok_ && text)
        out_.Bytes(text, std::strlen(text));
}

void Cv3Writer::Raw(const char* text, size_t n) {
    if (ok_)
        out_.Bytes(text, n);
}

// 24 bytes hold any long long, so the conversion cannot run out of room.
void Cv3Writer::Decimal(long long value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    Raw(buffer, static_cast<size_t>(end - buffer));
}

// Nine significant digits are enough to round-trip a float; on error nothing is written.
void Cv3Writer::Real(double value) {
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
    if (ec != std::errc())
        end = buffer;
    Raw(buffer, static_cast<size_t>(end - buffer));
}

// Keeps only the first failure's message; every writer then returns early on ok_. Returns 0 so
// that callers can return its result.
int Cv3Writer::Fail(std::string message) {
    if (ok_) {
        ok_ = 0;
        error_ = std::move(message);
    }
    return 0;
}

// An empty result means no failure; the writer's own message takes precedence over an output
// failure.
std::string Cv3Writer::Error() const {
    if (!error_.empty())
        return error_;
    return out_.Ok() ? std::string() : std::string("the file could not be written");
}

// ---- progress

void Cv3Progress::SetLimit(uint64_t limit) {
    limit_ = limit;
    threshold_ = 0;
    if (progress_)
        progress_->SetLimit(static_cast<double>(limit));
}

// Reports only at or past the threshold. The threshold then rises by a hundredth of the limit from
// its old value, not from position, so after a jump several calls in a row report. With a limit
// under 100 that step is 0, so the next report waits for a later position instead. For example, a
// limit of 1000 gives thresholds 0, 10, 20, and so on.
void Cv3Progress::At(uint64_t position) {
    if (!progress_ || position < threshold_)
        return;
    progress_->SetValue(static_cast<double>(position));
    // Nothing displays progress in the bridges, so unlike an interactive loader this never
    // pauses to let a display catch up.
    threshold_ += limit_ / 100;
    if (limit_ < 100)
        threshold_ = position + 1;
}

// ---- reading

int Cv3Cursor::Fail(const char* why) {
    if (!failure_)
        failure_ = why;
    return 0;
}

uint8_t Cv3Cursor::U8() {
    if (failure_)
        return 0;
    if (Left() < 1) {
        Fail("a value runs past the end of its chunk");
        return 0;
    }
    return static_cast<uint8_t>(in_.Byte());
}

// Reads groups high first, as WriteVarint writes them, so leading zero groups from padding add
// nothing. Fails once the value passes 32 bits, or when the chunk ends before a byte without the
// high bit.
uint32_t Cv3Cursor::Varint() {
    uint64_t value = 0;
    for (;;) {
        if (failure_)
            return 0;
        if (Left() < 1) {
            Fail("a number runs past the end of its chunk");
            return 0;
        }
        const int b = in_.Byte();
        value = value << 7 | static_cast<unsigned>(b & 0x7F);
        if (value > 0xFFFFFFFFu) {
            Fail("a number does not fit 32 bits");
            return 0;
        }
        if (!(b & 0x80))
            return static_cast<uint32_t>(value);
    }
}

int32_t Cv3Cursor::Int32() {
    if (failure_)
        return 0;
    uint8_t b[4];
    if (Left() < 4 || in_.Read(b, 4) != 4) {
        Fail("a value runs past the end of its chunk");
        return 0;
    }
    return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
}

float Cv3Cursor::Float() {
    const uint32_t u = static_cast<uint32_t>(Int32());
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

int Cv3Cursor::Text8(std::string& out) {
    out.clear();
    for (;;) {
        if (failure_)
            return 0;
        if (Left() < 1)
            return Fail("a text runs past the end of its chunk");
        const int c = in_.Byte();
        if (c == 0)
            return 1;
        out.push_back(static_cast<char>(c));
    }
}

// Each unit keeps only its low byte, which undoes the writer's sign extension (0xFFE9 becomes 0xE9
// again). A zero unit ends the text.
int Cv3Cursor::Text16(std::string& out, int littleEndian) {
    out.clear();
    for (;;) {
        if (failure_)
            return 0;
        uint8_t b[2];
        if (Left() < 2 || in_.Read(b, 2) != 2)
            return Fail("a text runs past the end of its chunk");
        const uint8_t lo = littleEndian ? b[0] : b[1];
        const uint8_t hi = littleEndian ? b[1] : b[0];
        if (lo == 0 && hi == 0)
            return 1;
        out.push_back(static_cast<char>(lo));
    }
}

// out is assigned only when the whole text was read.
int Cv3Cursor::Text16(UIString& out, int littleEndian) {
    std::string text;
    if (!Text16(text, littleEndian))
        return 0;
    out.Assign(text.c_str());
    return 1;
}

// Depth and length after the tag (or alone, for a tagless record); sets lengthAt and end.
static int ReadDepthAndLength(Cv3Cursor& within, Cv3ChunkHeader* h) {
    (void)within.Varint();  // the depth: nesting follows the lengths alone
    h->lengthAt = within.Tell();
    const uint32_t length = within.Varint();
    if (!within.Ok())
        return 0;
    h->end = h->lengthAt + length;  // 64 bits: never wraps
    return 1;
}

// Returns 0 without a failure when the cursor has already failed or is empty, or when the tag is
// 0, which ends a sequence of chunks. The end must lie within the file and the enclosing cursor,
// and not before the current position. For example, a length of 2 on a four-byte field puts the
// end 2 bytes back, which is an overrun. out is written only on success.
int Cv3ReadChunkHeader(Cv3Cursor& within, uint64_t fileSize, Cv3ChunkHeader* out) {
    if (!within.Ok() || within.Left() == 0)
        return 0;
    if (within.Left() < 4)
        return within.Fail("Overrun");
    Cv3ChunkHeader h;
    h.tag = static_cast<uint32_t>(within.Int32());
    if (h.tag == 0)
        return 0;
    if (!ReadDepthAndLength(within, &h))
        return within.Fail(within.Tell() >= fileSize ? "Chunk past EOF" : "Overrun");
    if (h.end > fileSize)
        return within.Fail("Chunk past EOF");
    if (h.end > within.End() || h.end < within.Tell())
        return within.Fail("Overrun");
    *out = h;
    return 1;
}

// A tagless record is checked only against the enclosing cursor, not against the file size.
int Cv3ReadRecordHeader(Cv3Cursor& within, Cv3ChunkHeader* out) {
    Cv3ChunkHeader h;
    if (!ReadDepthAndLength(within, &h))
        return 0;
    if (h.end > within.End() || h.end < within.Tell())
        return within.Fail("Overrun");
    *out = h;
    return 1;
}

int Cv3ReadChunks(Cv3Input& in, Cv3ChunkHandler& handler, Cv3Progress& progress, std::string* error) {
    const uint64_t fileSize = in.Size();
    std::vector<Cv3ChunkHeader> stack;
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return 0;
    };
    for (;;) {
        // Closes every chunk whose end has been reached, innermost first, so OnLeave calls pair
        // with OnChunk in reverse order.
        while (!stack.empty() && in.Tell() >= stack.back().end) {
            const uint32_t tag = stack.back().tag;
            stack.pop_back();
            handler.OnLeave(tag);
        }
        // After the root chunk, 1 to 3 bytes cannot hold a tag: a peer's padding or a line end.
        if (stack.empty() && fileSize - std::min(fileSize, in.Tell()) < 4)
            break;
        // At top level the header is bounded by the file; inside a chunk, by that chunk's end.
        Cv3Cursor within(in, stack.empty() ? fileSize : stack.back().end);
        Cv3ChunkHeader chunk;
        if (!Cv3ReadChunkHeader(within, fileSize, &chunk)) {
            if (!within.Ok())
                return fail(within.Failure());
            // A zero tag inside an open chunk also stops here and then fails below as Not popped;
            // at top level it ends reading successfully.
            break;
        }
        progress.At(chunk.lengthAt);
        Cv3Cursor content(in, chunk.end);
        const bool enter = handler.OnChunk(chunk, content);
        if (!content.Ok())
            return fail(content.Failure());
        // A declined chunk is skipped whole. An entered chunk's children are read from where in
        // stands after OnChunk returns.
        if (!enter) {
            in.Seek(chunk.end);
            continue;
        }
        if (stack.size() >= static_cast<size_t>(kCv3MaxReadDepth))
            return fail("chunks nest deeper than 256 levels");
        stack.push_back(chunk);
    }
    if (!stack.empty())
        return fail("Not popped");
    return 1;
}

// ---- text form lines

int Cv3ReadLine(Cv3Input& in, std::string& line, uint64_t* start) {
    // Returns 0 only when the input ends before any byte. Otherwise reads through '\n', '\r' or
    // "\r\n", keeping the first end byte and consuming the '\n' of a pair. A NUL or the end of
    // input stops without storing anything, and a line cut at kCv3MaxLine continues as the next
    // line.
    line.clear();
    *start = in.Tell();
    int c = in.Byte();
    if (c < 0)
        return 0;
    for (;; c = in.Byte()) {
        if (c < 0 || c == 0)
            return 1;
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            return 1;
        if (c == '\r') {
            const uint64_t at = in.Tell();
            if (in.Byte() != '\n')
                in.Seek(at);
            return 1;
        }
        if (line.size() >= kCv3MaxLine)
            return 1;
    }
}

static bool IsLineBlank(char c) {
    return c == ' ' || c == '\t' || c == '\b' || c == '\r' || c == '\n';
}

// Strips spaces, tabs, backspaces and line ends from both ends. offset is where the kept text
// starts in line, and the view points into line, so it is valid only while line stays unchanged.
std::string_view Cv3TrimLine(const std::string& line, size_t* offset) {
    size_t b = 0, e = line.size();
    while (b < e && IsLineBlank(line[b]))
        ++b;
    while (e > b && IsLineBlank(line[e - 1]))
        --e;
    *offset = b;
    return std::string_view(line).substr(b, e - b);
}
