/*
 * Splits the text a source supplies into tokens. The source is read into a fixed block, and a
 * character held in pending_ is always handed out before the block. A token is a single
 * punctuation character, a quoted string kept with its quotes, or a run of other characters ended
 * by whitespace or punctuation. Token text fills token_ and spills into long_ once it outgrows it.
 * Numbers that parse out of range are clamped rather than rejected, and SkipTemplate passes over a
 * brace-balanced block.
 */
#include "xsi_lexer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Only these four count as whitespace; any other control character becomes part of a token.
bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Each of these is a token by itself and also ends any word token before it.
bool IsSingle(char c) {
    switch (c) {
    case ',': case ';': case '<': case '>': case '[': case ']': case '{': case '}': return true;
    default: return false;
    }
}

}  // namespace

void XsiLexer::StartBody() {
    if (!buffer_)
        buffer_ = std::make_unique<char[]>(kBlockBytes);
    position_ = 0;
    // A negative count from Read is taken as no bytes.
    valid_ = source_ ? source_->Read(buffer_.get(), kBlockBytes) : 0;
    if (valid_ < 0)
        valid_ = 0;
    // A read that fills less than a whole block marks the end of the data, so later fills return
    // at once without calling the source again.
    lastFillShort_ = valid_ < kBlockBytes;
    NoteBlock();
}

int64_t XsiLexer::BytesLeft() const {
    // Counts the unread bytes in the block plus a held-back character, and adds what the source
    // still holds only while its end has not been seen. For example, with valid_ 4096, position_
    // 4000 and a held character, the buffered part is 97.
    const int64_t buffered = valid_ - position_ + (pending_ >= 0 ? 1 : 0);
    return buffered + (source_ && !lastFillShort_ ? source_->Remaining() : 0);
}

int XsiLexer::FillBuffer(char* c) {
    if (!buffer_)
        StartBody();
    if (position_ >= valid_) {
        if (lastFillShort_)
            return 0;
        position_ = 0;
        valid_ = source_->Read(buffer_.get(), kBlockBytes);
        // A zero or failed read empties the block and marks it short, so every later call ends the
        // data.
        if (valid_ <= 0) {
            valid_ = 0;
            lastFillShort_ = true;
            return 0;
        }
        lastFillShort_ = valid_ < kBlockBytes;
        NoteBlock();
    }
    *c = buffer_[position_++];
    return 1;
}

int XsiLexer::NextChar(char* c) {
    if (pending_ >= 0) {
        *c = static_cast<char>(pending_);
        pending_ = -1;
        return 1;
    }
    if (FillBuffer(c))
        return 1;
    // ended_ lets ReadFloatSkip tell a parsed zero from data that ran out.
    ended_ = true;
    return 0;
}

// With separators set, commas and semicolons are skipped like whitespace, as ReadNumber and
// NumberFollows need.
int XsiLexer::NextCharAfter(char* c, bool separators) {
    do {
        if (!NextChar(c))
            return 0;
    } while (IsWhite(*c) || (separators && (*c == ',' || *c == ';')));
    return 1;
}

void XsiLexer::Append(char c) {
    // token_ keeps one byte for its terminator. Once it is full, the text so far is copied into
    // long_ and every later character goes there, while token_ keeps the cut prefix.
    if (length_ < kTokenBytes - 1) {
        token_[length_++] = c;
        token_[length_] = 0;
        return;
    }
    if (long_.empty())
        long_.assign(token_, static_cast<size_t>(length_));
    long_ += c;
}

void XsiLexer::AppendRun(const char* bytes, size_t n) {
    if (!long_.empty()) {
        long_.append(bytes, n);
        return;
    }
    // Whatever fits in token_ goes there, and the remainder joins a copy of the prefix in long_.
    const size_t take = std::min(n, static_cast<size_t>(kTokenBytes - 1 - length_));
    std::memcpy(token_ + length_, bytes, take);
    length_ += static_cast<int>(take);
    token_[length_] = 0;
    if (take < n) {
        long_.assign(token_, static_cast<size_t>(length_));
        long_.append(bytes + take, n - take);
    }
}

template <typename Stop>
bool XsiLexer::AppendBuffered(Stop stop) {
    // The bytes up to the one that stops the token are taken from the block in one piece; that
    // byte stays unread. false when the block ended first.
    if (pending_ >= 0 || position_ >= valid_)
        return false;
    const char* begin = buffer_.get() + position_;
    const char* end = buffer_.get() + valid_;
    const char* p = begin;
    while (p < end && !stop(*p))
        ++p;
    AppendRun(begin, static_cast<size_t>(p - begin));
    position_ += static_cast<int>(p - begin);
    // true means the stop byte lies in the block at position_.
    return p < end;
}

const char* XsiLexer::NextToken() {
    length_ = 0;
    token_[0] = 0;
    long_.clear();
    char c = 0;
    if (!NextCharAfter(&c, false))
        return nullptr;
    Append(c);
    // A punctuation character is a whole token.
    if (IsSingle(c))
        return token_;
    if (c == '"') {
        const auto quote = [](char b) { return b == '"'; };
        for (;;) {
            // When the block runs out before the closing quote, reading goes on one character at a
            // time, which also refills the block.
            if (AppendBuffered(quote)) {
                Append(buffer_[position_++]);  // the closing quote
                break;
            }
            // If the data ends inside a quote, the unclosed string is returned as the token.
            if (!NextChar(&c))
                break;
            Append(c);
            if (c == '"')
                break;
        }
        return token_;
    }
    const auto ends = [](char b) { return IsWhite(b) || IsSingle(b); };
    for (;;) {
        if (AppendBuffered(ends))
            break;
        if (!NextChar(&c))
            break;
        if (ends(c)) {
            // The ending character is held back so that it starts the next token.
            PutBack(c);
            break;
        }
        Append(c);
    }
    return token_;
}

const char* XsiLexer::NextTokenSkipComments() {
    for (;;) {
        const char* token = NextToken();
        // A token beginning with // makes the rest of its line a comment, read raw up to the line
        // end.
        if (!token || std::strncmp(token, "//", 2) != 0)
            return token;
        std::string text;
        char c = 0;
        bool ended = true;
        while (NextChar(&c)) {
            if (c == '\r' || c == '\n') {
                ended = false;
                break;
            }
            // Only the first kCommentBytes characters are kept, but the whole line is still
            // consumed.
            if (text.size() < kCommentBytes)
                text += c;
        }
        if (ended)
            continue;  // the data ended inside the comment: nothing reaches the scene
        text += "\r\n";
        Comment(text.c_str());
    }
}

int XsiLexer::TokenIs(const char* word) const {
    const char* a = token_;
    // Case is ignored, and both strings must end together: "frame" matches "Frame" but "Frames"
    // does not.
    for (; *a && *word; ++a, ++word)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*word)))
            return 0;
    return *a == 0 && *word == 0;
}

void XsiLexer::GetString(char* out, int size) const {
    if (!out || size <= 0)
        return;
    const char* begin = token_;
    size_t n = std::strlen(token_);
    // One leading and one trailing quote are dropped. A lone quote gives an empty string, because
    // the trailing check sees n as 0.
    if (n > 0 && *begin == '"') {
        ++begin;
        --n;
    }
    if (n > 0 && begin[n - 1] == '"')
        --n;
    // Text that does not fit is cut to size - 1 characters plus the terminator.
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    std::memcpy(out, begin, n);
    out[n] = 0;
}

int XsiLexer::ParseInt(const char* text) {
    // std::from_chars does not accept a leading '+', so it is skipped here.
    if (*text == '+')
        ++text;
    long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    // Overflow clamps to the int limit of the number's sign, and other parse failures give 0.
    // Trailing non-digits are ignored, so "12abc" gives 12.
    if (ec != std::errc())
        return ec == std::errc::result_out_of_range
                   ? (*text == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max())
                   : 0;
    // A value that fits a long long but not an int is clamped too, so 3000000000 gives the int
    // maximum.
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

namespace {

// Whether a decimal number that no binary type holds lies above 1 in magnitude: the place of its
// first significant digit plus its exponent. The text has already parsed as a number.
bool AboveOne(const char* text, const char* end) {
    const char* p = text;
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    // Traced on "0.005e3": the integer part adds nothing, the two leading fraction zeros take
    // place to -2, and the exponent 3 makes the sum 1, so the number is above 1.
    long long place = 0;  // the power of ten of the first significant digit, plus one
    bool significant = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (significant || *p != '0') {
            significant = true;
            ++place;
        }
    if (p < end && *p == '.')
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
            if (significant)
                continue;
            if (*p != '0')
                significant = true;
            else
                --place;
        }
    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* digits = p + 1;
        if (digits < end && *digits == '+')
            ++digits;
        // Huge exponents are clamped to plus or minus 2^40, which is far beyond any digit count
        // yet small enough that place + exponent cannot overflow.
        if (std::from_chars(digits, end, exponent).ec == std::errc::result_out_of_range)
            exponent = *digits == '-' ? -(1LL << 40) : (1LL << 40);
        exponent = std::clamp(exponent, -(1LL << 40), 1LL << 40);
    }
    return place + exponent > 0;
}

}  // namespace

float XsiLexer::ParseFloat(const char* text) {
    if (*text == '+')
        ++text;
    float value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    // A success returns the value, and any failure other than range gives 0.
    if (ec != std::errc::result_out_of_range)
        return ec == std::errc() ? value : 0.0f;
    // Beyond the float range: too large gives the largest float, too small a zero, each with the
    // number's sign.
    const bool negative = *text == '-';
    double wide = 0;
    // A double is tried first, and the digits are examined only when even a double overflows.
    // "1e39" fits a double and is above 1, so it gives the largest float; "-1e-50" gives -0.
    const bool large = std::from_chars(text, end, wide).ec == std::errc() ? std::fabs(wide) > 1.0 : AboveOne(text, end);
    if (large)
        return negative ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    return negative ? -0.0f : 0.0f;
}

int XsiLexer::ReadInt() {
    if (!NextTokenSkipComments())
        return 0;
    return ParseInt(token_);
}

float XsiLexer::ReadFloat() {
    if (!NextToken())
        return 0.0f;
    return ParseFloat(token_);
}

float XsiLexer::ReadFloatSkip() {
    const float value = ReadFloat();
    // After data has ended the result is 0. Otherwise the token after the number, its separator,
    // is read and discarded.
    if (ended_)
        return 0.0f;
    if (!NextToken())
        return 0.0f;
    return value;
}

float XsiLexer::ReadNumber() {
    length_ = 0;
    token_[0] = 0;
    long_.clear();
    char c = 0;
    // Characters are read directly and separators are skipped, so no separator token is needed. A
    // leading punctuation character becomes the token and gives 0.
    if (!NextCharAfter(&c, true))
        return 0.0f;
    Append(c);
    if (IsSingle(c))
        return 0.0f;
    while (NextChar(&c)) {
        if (IsWhite(c) || IsSingle(c)) {
            PutBack(c);
            break;
        }
        Append(c);
    }
    return ParseFloat(token_);
}

int XsiLexer::ExpectSeparator(const char* warning) {
    // The token read is consumed whether or not it is a separator.
    if (NextToken() && (std::strcmp(token_, ";") == 0 || std::strcmp(token_, ",") == 0))
        return 1;
    if (warning)
        Report(2, warning);
    return 0;
}

bool XsiLexer::WordFollows() {
    char c = 0;
    if (!NextCharAfter(&c, false))
        return false;
    // Only peeks: the character is held back for the next read.
    PutBack(c);
    return !IsSingle(c) && c != '"';
}

bool XsiLexer::NumberFollows() {
    char c = 0;
    if (!NextCharAfter(&c, true))
        return false;
    PutBack(c);
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

int XsiLexer::AcceptChar(char c) {
    char next = 0;
    if (!NextCharAfter(&next, false))
        return 0;
    if (next != c) {
        PutBack(next);
        return 0;
    }
    // A match becomes the current token, so TokenIs can test it afterwards.
    length_ = 0;
    long_.clear();
    Append(next);
    return 1;
}

// depth counts the braces already open. From 0, the first "{" raises it to 1 and its matching "}"
// returns 1. A "}" at depth 0 or the end of the data returns 0.
int XsiLexer::SkipTemplate(int depth) {
    while (NextTokenSkipComments()) {
        if (std::strcmp(token_, "{") == 0) {
            ++depth;
        } else if (std::strcmp(token_, "}") == 0) {
            if (--depth == 0)
                return 1;
            if (depth < 0)
                return 0;
        }
    }
    return 0;
}
