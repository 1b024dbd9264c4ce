#include "ObjText_internal.h"

#include "CvIO.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

const char kObjWebLine[] = "# Corvane on the web: www.corvane.example\n";

// Bytes read from the stream at a time. A small block stays in the processor's cache and costs
// the fresh process two pages: a 64 KiB one made a small file's load fault in sixteen pages for the
// system to copy the file into, a good share of the load. Longer lines are put together (AppendLine).
static constexpr int kObjReadBlock = 8 * 1024;

ObjLineSource::ObjLineSource(CvIO& stream)
    : stream_(stream), buffer_(new (std::nothrow) char[kObjReadBlock]), start_(stream.Tell()) {}

bool ObjLineSource::Fill() {
    if (at_ < have_)
        return true;
    have_ = at_ = 0;
    if (!buffer_)
        return false;
    const int got = stream_.Read(buffer_.get(), kObjReadBlock);
    have_ = got > 0 ? got : 0;
    // A UTF-8 byte-order mark that some editors put at the start of a text file is no text.
    if (start_ == 0 && consumed_ == 0 && have_ >= 3 && std::memcmp(buffer_.get(), kUtf8ByteOrderMark, 3) == 0) {
        at_ = 3;
        consumed_ = 3;
    }
    return at_ < have_;
}

int ObjLineSource::ConsumeLineEnd() {
    if (!Fill())
        return 0;
    const char c = buffer_[at_];
    if (c != '\n' && c != '\r' && c != 0)
        return 0;
    ++at_;
    ++consumed_;
    if (c == 0)
        return 2;
    ++lineEnds_;
    if (c == '\r' && Fill() && buffer_[at_] == '\n') {
        ++at_;
        ++consumed_;
    }
    return 1;
}

// The first line end (line feed, carriage return or 0 byte) among the n bytes at p, or n. Eight
// bytes are tested at a time: a word holds one of them where it, or it turned by one of them,
// holds a zero byte.
static int LineEndIn(const char* p, int n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto hasZeroByte = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if (hasZeroByte(w) | hasZeroByte(w ^ (kOnes * '\n')) | hasZeroByte(w ^ (kOnes * '\r')))
            break;
    }
    while (i < n && p[i] != '\n' && p[i] != '\r' && p[i] != 0)
        ++i;
    return i;
}

int64_t ObjLineSource::AppendLine(ObjLine& line) {
    int64_t appended = 0;
    while (Fill()) {
        const char* p = buffer_.get() + at_;
        const int available = have_ - at_;
        const int i = LineEndIn(p, available);
        // Room for the end character too, so that a line end never needs a second allocation.
        if (!line.Reserve(static_cast<size_t>(i) + 1))
            return -1;
        line.Append(p, static_cast<size_t>(i));
        appended += i;
        at_ += i;
        consumed_ += i;
        if (i < available) {
            // A line end: line feeds and carriage returns stay in the text, a 0 byte does not.
            const char end = p[i];
            if (end != 0) {
                line.Append(&end, 1);
                ++appended;
            }
            ConsumeLineEnd();
            break;
        }
    }
    return appended;
}

static bool IsLineWhite(char c) {
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

int ObjLineSource::LineInPlace(char** text, int64_t* length) {
    if (!Fill())
        return 0;
    char* p = buffer_.get() + at_;
    const int available = have_ - at_;
    const int i = LineEndIn(p, available);
    // Past the buffer; a 0 byte first (it ends the reading); a carriage return whose line feed
    // would be looked for in the next fill, over the text handed out.
    if (i == available || (i == 0 && p[0] == 0) || (p[i] == '\r' && i + 1 == available))
        return 0;
    int last = i;
    while (last > 0 && IsLineWhite(p[last - 1]))
        --last;
    if (last > 0 && p[last - 1] == '\\')
        return 0;  // it goes on in the next line
    MarkLineStart();
    const char end = p[i];
    *length = end == 0 ? i : i + 1;  // a line feed or carriage return is part of the text, a 0 byte not
    at_ += i;
    consumed_ += i;
    (void)ConsumeLineEnd();
    p[i] = 0;
    *text = p;
    return 1;
}

ObjLine::~ObjLine() {
    std::free(data_);
}

void ObjLine::Clear() {
    length_ = 0;
    if (data_)
        data_[0] = 0;
}

bool ObjLine::Reserve(size_t n) {
    if (n > kObjMaxLine - length_)
        return false;
    const size_t needed = length_ + n + 1;
    if (needed <= capacity_)
        return true;
    size_t grown = capacity_ < 256 ? 256 : capacity_ * 2;
    if (grown < needed)
        grown = needed;
    char* data = static_cast<char*>(std::realloc(data_, grown));
    if (!data)
        return false;
    data_ = data;
    capacity_ = grown;
    data_[length_] = 0;
    return true;
}

void ObjLine::Append(const char* text, size_t n) {
    assert(length_ + n < capacity_ && "ObjLine::Append without room");
    std::memcpy(data_ + length_, text, n);
    length_ += n;
    data_[length_] = 0;
}

void ObjLine::Truncate(size_t n) {
    assert(n <= length_ && "ObjLine::Truncate past the end");
    length_ = n;
    if (data_)
        data_[n] = 0;
}


int64_t ReadOBJLine(ObjLineSource& source, ObjLine& line) {
    line.Clear();
    source.MarkLineStart();
    int64_t total = 0;
    for (;;) {
        const size_t pieceStart = line.Length();
        const int64_t length = source.AppendLine(line);
        if (length < 0)
            return -1;
        total += length;
        if (length == 0)
            return total;
        const char* text = line.Data();
        size_t last = line.Length();
        while (last > pieceStart && IsLineWhite(text[last - 1]))
            --last;
        if (last == pieceStart || text[last - 1] != '\\')
            return total;
        // The backslash becomes a space and the next physical line goes on right after it.
        line.Data()[last - 1] = ' ';
        line.Truncate(last);
    }
}

static bool IsKeywordSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int ObjKeyword(char* line, char* keyword, size_t size, char** data) {
    char* start = line;
    while (IsKeywordSeparator(*start))
        ++start;
    size_t length = 0;
    while (start[length] && !IsKeywordSeparator(start[length]))
        ++length;
    if (length == 0 || *start == '#' || length >= size)
        return 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = start[i];
        keyword[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    keyword[length] = 0;
    *data = start + length;
    return 1;
}

int ObjLineHoldsData(const char* line) {
    const char* start = line + std::strspn(line, " \t\n\r");
    return *start != 0 && *start != '#' ? 1 : 0;
}

char* TrimOBJText(char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    size_t n = std::strlen(text);
    while (n > 0 && IsLineWhite(text[n - 1]))
        text[--n] = 0;
    return text;
}

// The characters CleanOBJNumberText keeps, by their byte.
struct NumberCharacters {
    bool keep[256] = {};
    constexpr NumberCharacters() {
        for (int c = 0; c < 256; ++c)
            keep[c] = (c >= '0' && c <= '9') || c < 0x20 || c == 0x7F || c == '-' || c == '+' || c == '.' ||
                      c == ' ' || c == 'e' || c == 'E';
    }
};
static constexpr NumberCharacters kNumberCharacters;

int CleanOBJNumberText(char* text) {
    for (char* p = text; *p; ++p) {
        if (!kNumberCharacters.keep[static_cast<unsigned char>(*p)])
            *p = '0';
    }
    return 1;
}

int UnderscoreOBJName(char* text) {
    for (char* p = text; *p; ++p) {
        if (*p == ' ' || *p == '\t')
            *p = '_';
    }
    return 1;
}

static bool IsScanSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One number at p as "%f" reads it after its white space; the end of the number, or null.
static const char* ParseOneFloat(const char* p, const char* end, float* out) {
    const char* digits = p;
    if (digits < end && *digits == '+')
        ++digits;
    // from_chars takes a '-' itself but no '+', and no second sign after the first.
    if (digits < end && digits != p && !(*digits == '.' || (*digits >= '0' && *digits <= '9')))
        return nullptr;
    float value = 0.0f;
    auto [stop, ec] = std::from_chars(digits, end, value, std::chars_format::general);
    if (stop == digits)
        return nullptr;
    if (ec == std::errc::result_out_of_range) {
        // Past the float range: an exponent with a '-' means too small, anything else too large.
        const char* e = digits;
        while (e < stop && *e != 'e' && *e != 'E')
            ++e;
        const bool tiny = e + 1 < stop && e[1] == '-';
        value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
        if (*digits == '-')
            value = -value;
    }
    *out = value;
    return stop;
}

int ParseOBJFloats(const char* text, float* out, int max) {
    const char* p = text;
    const char* end = text + std::strlen(text);
    int count = 0;
    while (count < max) {
        while (p < end && IsScanSpace(*p))
            ++p;
        const char* next = ParseOneFloat(p, end, &out[count]);
        if (!next)
            break;
        ++count;
        p = next;
    }
    return count;
}

int IsOBJNumber(const char* text, size_t length) {
    float value = 0.0f;
    const char* stop = ParseOneFloat(text, text + length, &value);
    return stop == text + length && length > 0 ? 1 : 0;
}

// Appends the text [digits, stop) right-aligned in width places.
static void AppendAligned(std::string& out, const char* digits, const char* stop, int width) {
    const int length = static_cast<int>(stop - digits);
    if (length < width)
        out.append(static_cast<size_t>(width - length), ' ');
    out.append(digits, static_cast<size_t>(length));
}

void AppendOBJNumber(std::string& out, double value, int width, int precision, bool fixed) {
    char digits[64];
    auto [stop, ec] = std::to_chars(digits, digits + sizeof digits, value,
                                    fixed ? std::chars_format::fixed : std::chars_format::general, precision);
    if (ec != std::errc()) {
        // Only a fixed form of a huge value can overflow the buffer; the general form fits.
        auto general = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, precision);
        stop = general.ptr;
    }
    AppendAligned(out, digits, stop, width);
}

void AppendOBJFloat(std::string& out, float value, int width) {
    // to_chars of a float gives the shortest text of the form asked for that reads back as it;
    // inside the plain range that text needs at most nine significant digits, as the exponent form
    // does. NaN compares false and goes the exponent's way, which spells it "nan" as printf does.
    const float size = std::fabs(value);
    const bool plain = size == 0.0f || (size >= 1e-4f && size < 1e8f);
    char digits[32];
    auto [stop, ec] = std::to_chars(digits, digits + sizeof digits, value,
                                    plain ? std::chars_format::fixed : std::chars_format::scientific);
    assert(ec == std::errc() && "the shortest form of a float fits 32 characters");
    (void)ec;
    AppendAligned(out, digits, stop, width);
}

void AppendOBJInt(std::string& out, int64_t value) {
    char digits[24];
    auto [stop, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 24 characters hold every 64-bit value
    out.append(digits, static_cast<size_t>(stop - digits));
}

void AppendOBJName(std::string& out, const char* name) {
    for (const char* p = name; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        out.push_back(c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
    }
}

// Collected text is written in blocks of about this size.
static constexpr size_t kObjWriteBlock = 256 * 1024;

void ObjTextWriter::WriteOut() {
    size_t done = 0;
    while (ok_ && done < text_.size()) {
        const size_t n = std::min(text_.size() - done, size_t{1} << 30);
        const int put = stream_.Write(text_.data() + done, static_cast<int>(n));
        if (put != static_cast<int>(n))
            ok_ = false;
        done += n;
    }
    text_.clear();
}

void ObjTextWriter::Flush() {
    if (text_.size() >= kObjWriteBlock)
        WriteOut();
}

bool ObjTextWriter::Finish() {
    WriteOut();
    return ok_;
}

std::string ObjFolderOf(const std::string& url) {
    const size_t slash = url.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}
