// The character source and tokenizer of the dotXSI text reader. Bytes come from a source in 32 KB
// blocks and are cut into tokens one at a time: white space separates, the characters , ; < > [ ]
// { } are tokens of their own, a double quote starts a string that runs to the next double quote
// (no escapes), and everything else is a word.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

/// Where the bytes of the body come from.
class XsiByteSource {
public:
    virtual ~XsiByteSource() = default;
    /// Up to count bytes into buffer; the number read, 0 at the end.
    virtual int Read(void* buffer, int count) = 0;
    /// The bytes not read yet.
    [[nodiscard]] virtual int64_t Remaining() = 0;
};

class XsiLexer {
public:
    static constexpr int kBlockBytes = 32768;
    static constexpr int kTokenBytes = 1024;  // with the terminating zero
    static constexpr int kCommentBytes = 255;

    explicit XsiLexer(XsiByteSource* source) : source_(source) {}
    virtual ~XsiLexer() = default;
    XsiLexer(const XsiLexer&) = delete;
    XsiLexer& operator=(const XsiLexer&) = delete;

    /// Allocates the read buffer and fills it with the first block of the body.
    void StartBody();
    /// The next byte of the body into c: 1, or 0 at the end of data.
    [[nodiscard]] int FillBuffer(char* c);
    /// The next token, or null at the end of data (the token is then empty). A token longer
    /// than 1,023 bytes is kept cut to that length; the rest of it is consumed all the same.
    const char* NextToken();
    /// NextToken, passing comment lines ("//...") to Comment.
    const char* NextTokenSkipComments();
    /// 1 when the whole current token equals word, ignoring case.
    [[nodiscard]] int TokenIs(const char* word) const;
    /// The current token without a leading and a trailing double quote, cut to size - 1 bytes.
    void GetString(char* out, int size) const;
    /// The next token (comments skipped) as a decimal integer; 0 when it has no leading number
    /// or the data ended.
    int ReadInt();
    /// The next token as a floating-point number (its leading numeric part); 0 at the end.
    float ReadFloat();
    /// ReadFloat, then one more token consumed unseen; 0 when either is missing.
    float ReadFloatSkip();
    /// A number that skips white space, "," and ";" before it; a bracket or brace there becomes
    /// the token and answers 0.
    float ReadNumber();
    /// One token: 1 when it is ";" or ","; else warning (when not null) goes to Report as kind 2
    /// and the answer is 0.
    int ExpectSeparator(const char* warning);
    /// Skips white space and looks at the next byte without taking it: true when it starts a word
    /// (neither a single-character token nor a double quote), false for those and at the end.
    [[nodiscard]] bool WordFollows();
    /// Skips white space and separators and looks at the next byte without taking it: true when it
    /// starts a number (a digit, a sign or a point).
    [[nodiscard]] bool NumberFollows();
    /// Skips white space and takes the next byte when it is c (it becomes the token): 1, else 0
    /// with the byte left for the next token and the current token unchanged.
    int AcceptChar(char c);
    /// Skips tokens up to the brace that closes the current level: 1 when it was consumed, 0 when
    /// the data ended or a "}" would take the depth below 0.
    int SkipTemplate(int depth);

    /// The bytes of the body not yet tokenised: counts read from the file are checked against it
    /// before anything is sized by them.
    [[nodiscard]] int64_t BytesLeft() const;

    [[nodiscard]] const char* Token() const { return token_; }
    /// The whole current token, also when it is longer than Token() holds.
    [[nodiscard]] std::string_view WholeToken() const {
        return long_.empty() ? std::string_view(token_, static_cast<size_t>(length_)) : std::string_view(long_);
    }
    [[nodiscard]] bool AtEnd() const { return ended_; }
    /// The last byte of the body read from the source so far (at the end of data: the body's last
    /// byte); -1 before any.
    [[nodiscard]] int LastByteRead() const { return lastByte_; }

    /// The leading numeric parts of texts, as the readers convert tokens.
    [[nodiscard]] static int ParseInt(const char* text);
    [[nodiscard]] static float ParseFloat(const char* text);

protected:
    /// A comment's text, "\r\n" appended.
    virtual void Comment(const char* text) { (void)text; }
    /// A message of the given kind (0 information, 1 error, 2 warning, 3 read error).
    virtual void Report(int kind, const char* text) {
        (void)kind;
        (void)text;
    }

private:
    [[nodiscard]] int NextChar(char* c);
    /// Notes the last byte of a block just read (valid_ bytes).
    void NoteBlock() {
        if (valid_ > 0)
            lastByte_ = static_cast<unsigned char>(buffer_[static_cast<size_t>(valid_) - 1]);
    }
    /// The next byte that is not white space (nor a separator when separators is set) into c: 1,
    /// or 0 at the end of data.
    [[nodiscard]] int NextCharAfter(char* c, bool separators);
    void PutBack(char c) { pending_ = static_cast<unsigned char>(c); }
    void Append(char c);
    void AppendRun(const char* bytes, size_t n);
    template <typename Stop>
    bool AppendBuffered(Stop stop);

    XsiByteSource* source_;
    std::unique_ptr<char[]> buffer_;
    int position_ = 0;
    int valid_ = 0;
    bool lastFillShort_ = false;
    bool ended_ = false;
    int lastByte_ = -1;
    int pending_ = -1;
    int length_ = 0;
    char token_[kTokenBytes] = {};
    std::string long_;  // the whole token once it outgrows token_; empty otherwise
};
