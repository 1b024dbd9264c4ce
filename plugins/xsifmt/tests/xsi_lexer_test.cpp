/*
 * Tests the dotXSI lexer by running it over text held in memory. TextSource hands the text to the
 * lexer in pieces of whatever size it asks for. The Lexer subclass ties the base reader to that
 * source, starts the body, and keeps the comment lines and kind-2 reports that the base passes to
 * its overrides. The tests cover cutting text into tokens, comment lines, number conversion up to
 * and past the float range, the separator-aware number readers, skipping templates by brace depth,
 * tokens that cross block boundaries or overflow the token buffer, and case-insensitive comparison
 * with quotes stripped.
 */
#include "xsi_lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// The body of a file, handed out in blocks of at most the size asked for.
class TextSource : public XsiByteSource {
public:
    explicit TextSource(std::string text) : text_(std::move(text)) {}
    int Read(void* buffer, int count) override {
        // n is the smaller of the request and the bytes left, so a read at the end of the text
        // copies nothing and returns 0. For example, 10 bytes left and 4096 asked for gives 10.
        const size_t n = std::min(static_cast<size_t>(count), text_.size() - at_);
        std::memcpy(buffer, text_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    int64_t Remaining() override { return static_cast<int64_t>(text_.size() - at_); }

private:
    std::string text_;
    // The read position. It never passes text_.size(), because Read only advances by what is left.
    size_t at_ = 0;
};

class Lexer : public XsiLexer {
public:
    // StartBody runs in the constructor body, after source_ already holds the text, so lexing
    // begins at the start of that text.
    explicit Lexer(const std::string& text) : XsiLexer(&source_), source_(text) { StartBody(); }
    std::vector<std::string> comments;
    std::vector<std::string> warnings;

    std::vector<std::string> Tokens(bool skipComments) {
        std::vector<std::string> tokens;
        // With skipComments, comment lines do not become tokens; they reach Comment instead, which
        // the comment tests check.
        while (skipComments ? NextTokenSkipComments() : NextToken())
            tokens.emplace_back(Token());
        return tokens;
    }

protected:
    void Comment(const char* text) override { comments.emplace_back(text); }
    // Only kind 2 is kept. The separator test expects exactly one such entry, from a failed
    // ExpectSeparator.
    void Report(int kind, const char* text) override {
        if (kind == 2)
            warnings.emplace_back(text);
    }

private:
    TextSource source_;
};

using Tokens = std::vector<std::string>;

}  // namespace

TEST(XsiLexer, CutsTextIntoTokens) {
    const struct {
        const char* what;
        std::string text;
        Tokens want;
    } kCases[] = {
        {"comma between words", "a,b", {"a", ",", "b"}},
        {"every single-character token", "{}[]<>;,", {"{", "}", "[", "]", "<", ">", ";", ","}},
        {"quoted string with a blank and braces", "x \"a b{;}\" y", {"x", "\"a b{;}\"", "y"}},
        {"quote inside a word", "ab\"cd ef", {"ab\"cd", "ef"}},
        {"quote running to the end of data", "\"open end", {"\"open end"}},
        {"line ends and tabs", "\r\n\ta\r\n\tb\n", {"a", "b"}},
        {"word at the end of data", "last", {"last"}},
        {"zero byte is a word character", std::string("a\0b c", 5), {"a", "c"}},
        {"nothing but white space", " \t\r\n", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Lexer lexer(c.text);
        EXPECT_EQ(lexer.Tokens(false), c.want);
    }
}

TEST(XsiLexer, ForwardsCommentLinesAndSkipsThem) {
    const struct {
        const char* what;
        std::string text;
        Tokens tokens;
        Tokens comments;
    } kCases[] = {
        {"marker alone", "// a note\nnext", {"next"}, {" a note\r\n"}},
        {"word against the marker", "//first rest of it\r\nnext", {"next"}, {" rest of it\r\n"}},
        {"two comments in a row", "// one\n// two\nx", {"x"}, {" one\r\n", " two\r\n"}},
        {"comment not ended before the data ends", "x // dangling", {"x"}, {}},
        {"long comment cut to 255 bytes", "// " + std::string(400, 'c') + "\ny", {"y"},
         {" " + std::string(254, 'c') + "\r\n"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Lexer lexer(c.text);
        // Comments come back ending in "\r\n" even when the source used "\n". In the 400-character
        // case the blank plus 254 'c's makes 255 bytes before the line end.
        EXPECT_EQ(lexer.Tokens(true), c.tokens);
        EXPECT_EQ(lexer.comments, c.comments);
    }
}

TEST(XsiLexer, ConvertsTheLeadingNumericPart) {
    const struct {
        const char* text;
        float value;
        int integer;
    } kCases[] = {
        {"1.5e2abc", 150.0f, 1}, {"letters", 0.0f, 0}, {"-7", -7.0f, -7}, {"+3.25", 3.25f, 3},
        {"12;", 12.0f, 12},      {"", 0.0f, 0},         {"1e99", 3.4028235e38f, 1},
        {"99999999999", 1e11f, 2147483647},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // Both readers take only the leading numeric part. "1.5e2abc" gives 150 as a float but 1
        // as an int, since the int stops at '.'. "99999999999" clamps to 2147483647 as an int.
        EXPECT_FLOAT_EQ(XsiLexer::ParseFloat(c.text), c.value);
        EXPECT_EQ(XsiLexer::ParseInt(c.text), c.integer);
    }
    // Beyond the float range: the largest float or a zero, each with the number's sign.
    const float kMax = std::numeric_limits<float>::max();
    const struct {
        const char* text;
        float value;
    } kRangeEnds[] = {
        {"1e-50", 0.0f},     {"-1e-50", -0.0f},   {"1e-400", 0.0f}, {"-0.0000001e-320", -0.0f},
        {"1e99", kMax},      {"-1e99", -kMax},    {"1e400", kMax},  {"-123456e99999999999999999999", -kMax},
        {"0.001e-99999999999999999999", 0.0f},
    };
    for (const auto& c : kRangeEnds) {
        SCOPED_TRACE(c.text);
        const float value = XsiLexer::ParseFloat(c.text);
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is checked separately with signbit.
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
}

TEST(XsiLexer, NumberReadersTakeTheirSeparators) {
    Lexer lexer("1.5;,; 2 {3 ; 4.5;x");
    EXPECT_FLOAT_EQ(lexer.ReadFloat(), 1.5f);
    EXPECT_FLOAT_EQ(lexer.ReadNumber(), 2.0f);  // separators before it are skipped
    EXPECT_FLOAT_EQ(lexer.ReadNumber(), 0.0f);  // a brace becomes the token
    EXPECT_STREQ(lexer.Token(), "{");
    EXPECT_FLOAT_EQ(lexer.ReadFloatSkip(), 3.0f);  // the ";" after it is consumed unseen
    EXPECT_FLOAT_EQ(lexer.ReadFloat(), 4.5f);
    // The ";" after 4.5 satisfies the first call. The "x" fails the second, whose text then shows
    // up as the one warning.
    EXPECT_EQ(lexer.ExpectSeparator("sep [1]"), 1);
    EXPECT_EQ(lexer.ExpectSeparator("sep [2]"), 0);
    EXPECT_EQ(lexer.warnings, Tokens{"sep [2]"});
    EXPECT_FLOAT_EQ(lexer.ReadFloat(), 0.0f);  // end of data
    EXPECT_EQ(lexer.Token(), std::string());
    EXPECT_EQ(lexer.ReadInt(), 0);
}

TEST(XsiLexer, SkipsTemplatesToTheirClosingBrace) {
    const struct {
        const char* what;
        std::string text;
        int depth;
        int result;
        const char* next;  // the token after the skip
    } kCases[] = {
        {"whole template with inner ones", "Name { a { b { } } c } after", 0, 1, "after"},
        {"rest of the current template", "a; b { c } } after", 1, 1, "after"},
        {"closing brace at depth 0", "} after", 0, 0, "after"},
        {"end of data inside", "Name { a { b }", 0, 0, ""},
        {"comment holding a brace", "{ // }\n } after", 0, 1, "after"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Lexer lexer(c.text);
        // depth counts braces already open. Starting at 0, a lone "}" or data that ends before the
        // braces close both give 0. A "}" inside a comment line is not counted.
        EXPECT_EQ(lexer.SkipTemplate(c.depth), c.result);
        lexer.NextToken();
        EXPECT_STREQ(lexer.Token(), c.next);
    }
}

TEST(XsiLexer, KeepsReadingAcrossBlocksAndCutsOverlongTokens) {
    // A word that straddles the first block boundary, then a token longer than the token buffer.
    std::string text(XsiLexer::kBlockBytes - 3, ' ');
    // The blanks stop 3 bytes short of the first block's end, so "abcdef" is split across the
    // boundary and must still come out whole.
    text += "abcdef ";
    text += std::string(3000, 'w');
    text += " end";
    Lexer lexer(text);
    // The 3000 'w's are cut to kTokenBytes - 1 characters for Token(). The token after it, "end",
    // is read normally.
    EXPECT_EQ(lexer.Tokens(false), (Tokens{"abcdef", std::string(XsiLexer::kTokenBytes - 1, 'w'), "end"}));
}

// Tokens are cut for Token() only: WholeToken() holds every byte, also across block boundaries,
// and the token after an overlong one starts afresh.
TEST(XsiLexer, KeepsOverlongTokensWholeBesideTheCutOne) {
    const std::string word(5000, 'n');
    const std::string quoted = "\"" + std::string(XsiLexer::kBlockBytes, 'q') + " x\"";
    // The blanks leave 100 bytes of the first block, so the 5000-byte word runs past its end. The
    // quoted token is longer than a whole block by itself.
    std::string text(XsiLexer::kBlockBytes - 100, ' ');
    text += word + ";" + quoted + ",ab\"cd\"";
    Lexer lexer(text);
    std::vector<std::string> whole;
    std::vector<size_t> cut;
    while (lexer.NextToken()) {
        whole.emplace_back(lexer.WholeToken());
        cut.push_back(std::strlen(lexer.Token()));
    }
    // A quote inside a word is part of it.
    EXPECT_TRUE(whole == (Tokens{word, ";", quoted, ",", "ab\"cd\""}));
    const size_t full = XsiLexer::kTokenBytes - 1;
    // Both long tokens cut to full length, each separator has length 1, and ab"cd" is 6 bytes,
    // under the limit.
    EXPECT_EQ(cut, (std::vector<size_t>{full, 1, full, 1, 6}));
}

TEST(XsiLexer, ComparesTokensIgnoringCaseAndStripsQuotes) {
    Lexer lexer("si_MODEL \"quoted name\" \"half");
    lexer.NextToken();
    // TokenIs ignores case but needs the whole length to match, so "SI_Mode" and "SI_Models" both
    // fail.
    EXPECT_EQ(lexer.TokenIs("SI_Model"), 1);
    EXPECT_EQ(lexer.TokenIs("SI_Mode"), 0);
    EXPECT_EQ(lexer.TokenIs("SI_Models"), 0);
    char text[8];
    lexer.NextToken();
    // sizeof text is 8, so at most 7 characters fit before the terminator: "quoted " is exactly 7.
    lexer.GetString(text, sizeof text);
    EXPECT_STREQ(text, "quoted ");  // cut to the buffer
    lexer.NextToken();
    // The token opens with a quote that is never closed. The leading quote is still removed,
    // giving "half".
    lexer.GetString(text, sizeof text);
    EXPECT_STREQ(text, "half");
}
