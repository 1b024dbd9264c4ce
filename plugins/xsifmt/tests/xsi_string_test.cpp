/*
 * Checks TXsiString's cuts, searches, comparisons, copies, wide-text conversion and formatting
 * against expected C strings and lengths. Every cut in the first test is made while the case table
 * is built, so all calls run before any check. Each case is then checked for both its text and its
 * GetLength.
 */
#include "xsi_string.h"

#include <gtest/gtest.h>

#include <string>

TEST(XsiString, CutsAndSearchesByBytes) {
    const TXsiString abc("abc");
    // Each case pairs a label for SCOPED_TRACE, the string a call returned and the text it must
    // equal; out-of-range counts and starts must clamp rather than fail.
    const struct {
        const char* what;
        TXsiString got;
        const char* want;
    } kCases[] = {
        {"Left(0)", abc.Left(0), ""},
        {"Left(2)", abc.Left(2), "ab"},
        {"Left past the end", abc.Left(5), "abc"},
        {"Right(2)", abc.Right(2), "bc"},
        {"Right(3)", abc.Right(3), "abc"},
        {"Right(0)", abc.Right(0), ""},
        {"Mid inside", abc.Mid(1, 1), "b"},
        {"Mid running past the end", abc.Mid(1, 9), "bc"},
        {"Mid starting past the end", abc.Mid(7, 2), ""},
        {"Mid with a negative count", abc.Mid(0, -1), ""},
        {"span over a quote first", TXsiString("\"name\"").SpanExcluding("\"<|"), ""},
        {"span up to a bar", TXsiString("NORMAL|COLOR").SpanExcluding("\"<|"), "NORMAL"},
        {"span without a hit", abc.SpanExcluding("xyz"), "abc"},
        {"joined", abc + TXsiString("de"), "abcde"},
        {"null text", TXsiString(static_cast<const char*>(nullptr)), ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(c.got.c_str(), c.want);
        // The expected length comes from the wanted text itself, so "bc" must report 2 and the
        // null-text case 0.
        EXPECT_EQ(c.got.GetLength(), static_cast<int>(std::string(c.want).size()));
    }
    // ReverseFind gives the index of the last match: in "a-b-c" the dashes sit at 1 and 3, so 3;
    // with no match, -1.
    EXPECT_EQ(TXsiString("a-b-c").ReverseFind('-'), 3);
    EXPECT_EQ(abc.ReverseFind('-'), -1);
}

TEST(XsiString, ComparesCaseSensitivelyAndCopiesIndependently) {
    EXPECT_TRUE(TXsiString("abc") == TXsiString("abc"));
    EXPECT_TRUE(TXsiString("abc") != TXsiString("ABC"));
    EXPECT_TRUE(TXsiString("abc") != TXsiString("abcd"));
    TXsiString a("abc");
    TXsiString b(a);
    // Formatting the copy must leave the original's text untouched.
    b.Format("%s-%d", "x", 7);
    EXPECT_STREQ(a.c_str(), "abc");
    EXPECT_STREQ(b.c_str(), "x-7");
    const TXsiString& self = a;
    // Assigning a string to itself must keep its text.
    a = self;
    EXPECT_STREQ(a.c_str(), "abc");
}

TEST(XsiString, ConvertsWideTextAndKeepsLongFormatsWhole) {
    EXPECT_STREQ(TXsiString(u"gr\u00fcn").c_str(), "gr\xc3\xbcn");
    EXPECT_STREQ(TXsiString(static_cast<const char16_t*>(nullptr)).c_str(), "");
    EXPECT_STREQ(TXsiString(u"").c_str(), "");
    TXsiString longText;
    // Past the 2,048-byte first try, around its edge, and short.
    for (const size_t length : {5000u, 2048u, 2047u, 3u}) {
        longText.Format("<%s>%d", std::string(length, 'x').c_str(), 7);
        // The format adds three bytes around the run of x's ('<', '>' and '7'), so 5000 gives
        // 5003, and the whole text must survive at every length.
        EXPECT_EQ(longText.GetLength(), static_cast<int>(length) + 3) << length;
        EXPECT_EQ(std::string(longText.c_str()), "<" + std::string(length, 'x') + ">7") << length;
    }
}
