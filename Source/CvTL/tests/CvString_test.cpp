/*
 * Tests of CvString and its free functions: null and empty text, copies with their own storage,
 * assignment from the string's own text, ranges, reserving, copying out, substrings and search,
 * trimming, joining, byte-wise ordering, printf-style formatting, four-character codes and
 * CvSplitWords, whose splitting rules are laid out as a table of cases.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CvCommon.h"
#include "CvString.h"

TEST(CvString, EmptyHasNoStorageAndReadsAsEmptyText) {
    CvString s("abc");
    EXPECT_EQ(3, s.Length());
    s.SetText("");
    EXPECT_STREQ("", s.Text());
    EXPECT_EQ(0, s.Length());
    EXPECT_TRUE(s.IsEmpty());
    // Null text is accepted wherever text is and reads back as the empty string.
    s.SetText(nullptr);
    EXPECT_STREQ("", s.GetText());
    CvString n(nullptr);
    EXPECT_STREQ("", n.Text());
}

TEST(CvString, CopiesNeverShareStorage) {
    CvString a("hello");
    CvString b(a);
    CvString c;
    c = a;
    // Different Text pointers show that copy construction and assignment each make their own
    // buffer, so upper-casing a leaves b and c alone.
    EXPECT_NE(a.Text(), b.Text());
    EXPECT_NE(a.Text(), c.Text());
    a.MakeUpper();
    EXPECT_STREQ("HELLO", a.Text());
    EXPECT_STREQ("hello", b.Text());
    EXPECT_STREQ("hello", c.Text());
    c.SetFrom(CvString());
    EXPECT_STREQ("", c.Text());
}

// Assigning a string its own text, or a part of it, must copy before the storage moves.
TEST(CvString, AssignmentFromItsOwnTextOrPart) {
    CvString s("a fairly long text that fills more than one rounding step of the block: "
               "0123456789012345678901234567890123456789012345678901234567890123456789");
    std::string whole = s.Text();
    s.SetText(s.Text());
    EXPECT_EQ(whole, s.Text());
    s.SetText(s.Text() + 2);
    EXPECT_EQ(whole.substr(2), s.Text());
    s = s;
    EXPECT_EQ(whole.substr(2), s.Text());
    // The end pointer is inclusive: characters 1 through 6 give six characters.
    ASSERT_EQ(1, s.SetRange(s.Text() + 1, s.Text() + 6));
    EXPECT_STREQ("airly ", s.Text());
    std::string big(5000, 'x');
    CvString grow("ab");
    grow.SetText(big.c_str());
    grow.SetText(grow.Text() + 4990);
    EXPECT_EQ(std::string(10, 'x'), grow.Text());
}

TEST(CvString, SetRangeBoundsAndReversal) {
    const char* t = "abcdef";
    CvString s("keep");
    EXPECT_EQ(0, s.SetRange(nullptr, t));
    // A null bound or a reversed range returns 0 and keeps the old text. Equal bounds, as below,
    // give one character.
    EXPECT_EQ(0, s.SetRange(t + 3, t + 1));
    EXPECT_STREQ("keep", s.Text());
    EXPECT_EQ(1, s.SetRange(t + 1, t + 3));
    EXPECT_STREQ("bcd", s.Text());
    EXPECT_EQ(1, s.SetRange(t, t));
    EXPECT_STREQ("a", s.Text());
}

TEST(CvStringDeathTest, SetRangeOverLimitIsFatal) {
    std::string big(70000, 'y');
    // From data to data + 65536 inclusive is 65537 characters. The test expects exit with
    // kCvFatalErrorExitCode and output matching Crash.
    EXPECT_EXIT(
        {
            CvString s;
            s.SetRange(big.data(), big.data() + 65536);
        },
        testing::ExitedWithCode(kCvFatalErrorExitCode), "Crash");
}

TEST(CvString, ReserveKeepsTextTerminated) {
    CvString s;
    s.Reserve(10);
    EXPECT_STREQ("", s.Text());
    CvString t("abcdef");
    t.Reserve(200);
    EXPECT_STREQ("abcdef", t.Text());
    // Reserving fewer bytes than the text needs cuts it, leaving room for the terminator: 4 bytes
    // keep three characters and 0 keeps none.
    t.Reserve(4);
    EXPECT_STREQ("abc", t.Text());
    t.Reserve(0);
    EXPECT_STREQ("", t.Text());
}

TEST(CvString, CopyToCutsAndTerminates) {
    CvString s("abcdef");
    char buf[4] = {'z', 'z', 'z', 'z'};
    // The size counts the terminator, so 4 bytes take three characters. A size of 1 leaves only
    // the terminator, and a null buffer returns 0.
    EXPECT_EQ(1, s.CopyTo(buf, 4));
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ(1, s.CopyTo(buf, 1));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0, s.CopyTo(nullptr, 4));
}

TEST(CvString, LeftFindAndUpper) {
    CvString abc("abc");
    EXPECT_STREQ("", abc.Left(0).Text());
    EXPECT_STREQ("", abc.Left(-3).Text());
    EXPECT_STREQ("ab", abc.Left(2).Text());
    EXPECT_STREQ("abc", abc.Left(100).Text());
    // LeftExcept drops that many characters from the end. Dropping more than the length gives
    // empty text.
    EXPECT_STREQ("ab", abc.LeftExcept(1).Text());
    EXPECT_STREQ("", abc.LeftExcept(5).Text());
    EXPECT_STREQ("", CvString().Left(3).Text());
    CvString abcb("abcb");
    // Find searches from the given position on and returns the index from the start. A start past
    // the end gives -1.
    EXPECT_EQ(3, abcb.Find('b', 2));
    EXPECT_EQ(1, abcb.Find('b', 0));
    EXPECT_EQ(-1, abcb.Find('z', 0));
    EXPECT_EQ(-1, abcb.Find('b', 10));
    // The letters change case, while the digit, the blank and the byte 0xE9 stay as they were.
    EXPECT_STREQ("MIXED 1\xE9", CvString("mIxEd 1\xE9").Upper().Text());
}

TEST(CvString, Trimming) {
    const struct { const char* in; const char* out; } kCases[] = {
        {"  a b  ", "a b"}, {"\ta ", "\ta"}, {"    ", ""}, {"", ""}, {nullptr, ""}, {"x", "x"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in ? c.in : "(null)");
        EXPECT_STREQ(c.out, CvString::Trimmed(c.in).Text());
    }
}

TEST(CvString, ConcatenationAndComparison) {
    EXPECT_STREQ("x", CvString::ConcatTexts(nullptr, "x").Text());
    EXPECT_STREQ("x", CvString::ConcatTexts("x", "").Text());
    EXPECT_STREQ("", CvString::ConcatTexts("", "").Text());
    EXPECT_STREQ("ab", CvString::Concat("a", "b").Text());
    EXPECT_STREQ("abc", (CvString("ab") + "c").Text());
    EXPECT_EQ(1, CvString::Equals("a", "a"));
    EXPECT_EQ(1, CvString::EqualsText(CvString(), ""));
    EXPECT_EQ(1, CvString::NotEqualsText("a", "A"));
    EXPECT_EQ(1, CvStringLess("a", "b"));
    // Bytes compare as unsigned, so 0xE9 sorts after 'z' and comes last in the map below. Equal
    // texts are not less.
    EXPECT_EQ(1, CvStringLess("z", "\xE9"));  // unsigned bytes
    EXPECT_EQ(0, CvStringLess("b", "b"));
    std::map<CvString, int> m{{"b", 2}, {"a", 1}, {"\xE9", 3}};
    EXPECT_STREQ("a", m.begin()->first.Text());
    EXPECT_STREQ("\xE9", m.rbegin()->first.Text());
}

TEST(CvString, Formatting) {
    EXPECT_STREQ("-42", CvString::FromInt(-42).Text());
    // FromDouble prints six decimals, as the %f format does.
    EXPECT_STREQ("1.500000", CvString::FromDouble(1.5).Text());
    EXPECT_STREQ("x=7 y=ab", CvString::Format("x=%d y=%s", 7, "ab").Text());
    // Longer than the usual 1024-byte area: not cut, not overrun.
    std::string longText(3000, 'q');
    EXPECT_EQ(longText + "!", CvString::Format("%s!", longText.c_str()).Text());
    EXPECT_EQ(308, CvString::FromDouble(1e300).Length());  // 301 digits, point, six decimals
}

TEST(CvString, FourCharacterCodes) {
    // The first character lands in the highest byte. A text under four characters leaves the low
    // bytes zero, and characters past the fourth are ignored.
    EXPECT_EQ(0x424D5020u, CvFourCCFromString("BMP "));
    EXPECT_EQ(0x61620000u, CvFourCCFromString("ab"));
    EXPECT_EQ(0x61626364u, CvFourCCFromString("abcd"));
    EXPECT_EQ(0x61626364u, CvFourCCFromString("abcdef"));
    EXPECT_EQ(0u, CvFourCCFromString(nullptr));
    // A NUL first character ends the text at once, giving 0.
    EXPECT_EQ(0u, CvFourCCFromString("\0bcd"));
    // Characters count as signed bytes, so a high byte borrows from the one before it.
    EXPECT_EQ(0x4141FEE9u, CvFourCCFromString("AB\xFF\xE9"));
    EXPECT_STREQ("abcd", CvString::FromFourCC(0x61626364u).Text());
    // FromFourCC stops at the first zero byte, so 0x41000000 gives one character.
    EXPECT_STREQ("A", CvString::FromFourCC(0x41000000u).Text());
    EXPECT_STREQ("ab", CvString::FromFourCC(0x61620000u).Text());
    EXPECT_STREQ("abcd", CvString::FromFourCC(CvFourCCFromString("abcd")).Text());
}

TEST(CvSplitWords, Table) {
    struct Case {
        const char* what;
        const char* line;
        int outputs;  // how many of w1..w4 are given
        bool withRest;
        const char* words[4];
        const char* rest;  // expected rest; "<unchanged>" when it keeps its old value
    };
    // The rest starts at the separator after the last word read. It is left untouched when the
    // line runs out before every given output gets a word, and it is set empty when the last
    // output takes the last word. Tab, CR, LF, backspace and blank all separate words.
    const Case kCases[] = {
        {"option string", "AbsolutePaths=1 SaveImages=0", 1, true, {"AbsolutePaths=1"}, " SaveImages=0"},
        {"quoted word keeps blanks", "one \"two three\"", 3, true, {"one", "two three", ""}, "<unchanged>"},
        {"first word and rest", "a b c", 1, true, {"a"}, " b c"},
        {"single word, empty rest", "a", 1, true, {"a"}, ""},
        {"no word outputs: whole line", "  x y", 0, true, {}, "  x y"},
        {"all separators", "\t\r\n\b a\tb\rc\nd", 4, true, {"a", "b", "c", "d"}, ""},
        {"four words and rest", "1 2 3 4 5 6", 4, true, {"1", "2", "3", "4"}, " 5 6"},
        {"rest after closing quote", "\"a b\" c", 1, true, {"a b"}, " c"},
        {"unclosed quote runs to the end", "x \"y z", 2, true, {"x", "y z"}, ""},
        {"empty line", "", 2, true, {"", ""}, "<unchanged>"},
        {"empty quoted word", "\"\" b", 2, false, {"", "b"}, "<unchanged>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Every output starts as old. An output given no word becomes empty rather than keeping
        // old, as the empty-line case checks.
        CvString w[4] = {"old", "old", "old", "old"};
        CvString rest("<unchanged>");
        CvString* out[4] = {};
        for (int i = 0; i < c.outputs; ++i)
            out[i] = &w[i];
        // Outputs past c.outputs, and the rest when it is not wanted, are passed as null.
        EXPECT_EQ(1, CvSplitWords(c.line, out[0], out[1], out[2], out[3], c.withRest ? &rest : nullptr));
        for (int i = 0; i < c.outputs; ++i)
            EXPECT_STREQ(c.words[i], w[i].Text()) << "word " << i;
        if (c.withRest) {
            EXPECT_STREQ(c.rest, rest.Text());
        }
    }
}

// Feeding the rest back in, word by word, reads every word once and ends.
TEST(CvSplitWords, WordByWordMakesProgress) {
    // A closing quote ends a word even with no separator after it, so delta and epsilon come out
    // apart. The unclosed quote yields open end.
    CvString line("alpha \"beta gamma\" \"delta\"epsilon \"open end");
    CvString word;
    std::vector<std::string> words;
    for (int guard = 0; guard < 20; ++guard) {
        // The copy is needed because the rest is written back into line. An unchanged line means
        // no word was left, and the guard caps the calls at 20.
        CvString before(line);
        word.SetText("sentinel");
        CvSplitWords(line.Text(), &word, nullptr, nullptr, nullptr, &line);
        if (CvString::Equals(before, line))
            break;
        words.push_back(word.Text());
    }
    EXPECT_EQ((std::vector<std::string>{"alpha", "beta gamma", "delta", "epsilon", "open end"}), words);
}
