/*
 * Checks the text layer's conversions between UTF-16 and the narrow form, which is UTF-8 here,
 * against glibc's iconv. It also checks how bounded copies cut only at whole code points, what
 * invalid input becomes, and the wide-string helpers. The ox_STRING tests build values through the
 * Ansi and Wide helpers, then check emptiness, case-blind equality, appends that switch the width,
 * and copies that own their buffer. A seeded run of random appends is compared with plain
 * concatenation.
 */
#include "ox_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// What glibc's iconv makes of the same UTF-16 units: an implementation independent of ours.
std::string IconvUtf16ToUtf8(const std::u16string& units) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    // Each 2-byte UTF-16 unit becomes at most 3 UTF-8 bytes, and a 4-byte surrogate pair becomes
    // 4, so three bytes per input byte is ample: "模型" is 4 input bytes, a 16-byte buffer and a
    // 6-byte result.
    std::string out(in.size() * 3 + 4, '\0');
    char* inp = in.data();
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    // outLeft is what iconv left unused, so trimming by it keeps exactly the bytes it wrote.
    out.resize(out.size() - outLeft);
    return out;
}

const std::u16string kSamples[] = {
    u"Größe",
    u"模型",
    u"a\U0001F600b",  // a surrogate pair between two ASCII letters
    u"plain ASCII",
};

TEST(OxText, NonAsciiSurvivesWideAnsiWideRoundTrip) {
    for (const auto& text : kSamples) {
        ox_STRING s;
        s.SetWide(text.c_str());
        char ansi[64];
        s.GetAnsi(ansi, sizeof ansi);
        EXPECT_EQ(ansi, IconvUtf16ToUtf8(text));
        ox_STRING back;
        // SetAnsi keeps the narrow form even for non-ASCII text; GetWide converts on demand and
        // returns UTF-16 units, so "a😀b" gives 4.
        back.SetAnsi(ansi);
        EXPECT_FALSE(back.IsWide());
        char16_t wide[64];
        int n = back.GetWide(wide, 64);
        EXPECT_EQ(std::u16string(wide), text);
        EXPECT_EQ(n, static_cast<int>(text.size()));
    }
}

TEST(OxText, BoundedConversionsCutAtCodePointBoundaries) {
    // "aé模😀": 1 + 2 + 3 + 4 UTF-8 bytes; 1 + 1 + 1 + 2 UTF-16 units.
    const std::u16string wide = u"a\u00e9\u6a21\U0001F600";
    const struct {
        size_t n;
        const char* ansi;
    } kAnsiCuts[] = {{1, ""}, {2, "a"}, {3, "a"}, {4, "a\xc3\xa9"}, {6, "a\xc3\xa9"}, {7, "a\xc3\xa9\xe6\xa8\xa1"},
                     {10, "a\xc3\xa9\xe6\xa8\xa1"}, {11, "a\xc3\xa9\xe6\xa8\xa1\xf0\x9f\x98\x80"}};
    for (const auto& c : kAnsiCuts) {
        SCOPED_TRACE(c.n);
        char buf[16];
        // The 'x' fill shows whether anything was written at or past the capacity.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(WideToAnsiN(wide.c_str(), buf, c.n), buf);
        EXPECT_STREQ(buf, c.ansi);
        EXPECT_EQ(buf[c.n], 'x');  // nothing beyond the capacity
    }
    const std::string ansi = "a\xc3\xa9\xe6\xa8\xa1\xf0\x9f\x98\x80";
    const struct {
        size_t n;
        std::u16string wide;
    } kWideCuts[] = {{1, u""}, {4, u"a\u00e9\u6a21"}, {5, u"a\u00e9\u6a21"}, {6, wide}};
    for (const auto& c : kWideCuts) {
        SCOPED_TRACE(c.n);
        char16_t buf[8];
        std::fill(std::begin(buf), std::end(buf), u'x');
        AnsiToWideN(ansi.c_str(), buf, c.n);
        EXPECT_EQ(std::u16string(buf), c.wide);
        EXPECT_EQ(buf[c.n], u'x');
    }
    char16_t none[2] = {u'x', u'x'};
    // A capacity of 0 writes nothing, not even a terminator, and answers nullptr.
    EXPECT_EQ(AnsiToWideN("abc", none, 0), nullptr);
    EXPECT_EQ(none[0], u'x');
    char16_t path[kOxPathChars];
    EXPECT_EQ(std::u16string(AnsiToWide(nullptr, path)), u"");
}

TEST(OxText, InvalidInputBecomesReplacementCharacter) {
    EXPECT_EQ(OxToWide("a\xff" "b"), u"a\uFFFDb");
    // One replacement character per byte of the cut-off sequence, as expected here.
    EXPECT_EQ(OxToWide("\xe6\xa8"), u"\uFFFD\uFFFD");              // truncated sequence
    EXPECT_EQ(OxToAnsi(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");  // lone surrogate
}

TEST(OxText, DuplicatesAreNullForEmptyText) {
    // Null or empty input gives nullptr rather than an empty buffer, so callers must treat null as
    // empty text; results are taken as arrays released with delete[].
    EXPECT_EQ(DupString(nullptr), nullptr);
    EXPECT_EQ(DupString(""), nullptr);
    EXPECT_EQ(DupStringW(u""), nullptr);
    EXPECT_EQ(WideToAnsiDup(nullptr), nullptr);
    std::unique_ptr<char16_t[]> w(AnsiToWideDup("Größe"));
    EXPECT_EQ(std::u16string(w.get()), u"Größe");
    std::unique_ptr<char[]> a(WideToAnsiDup(u"模型"));
    EXPECT_STREQ(a.get(), "模型");
}

TEST(OxText, WideStringHelpers) {
    char16_t buf[8] = {u'z', u'z', 0};
    // A count of 1 leaves room only for the terminator; a count of 0, or a null destination or
    // source, answers nullptr and writes nothing.
    EXPECT_EQ(WStrCopyN(buf, u"abc", 1), buf);
    EXPECT_EQ(std::u16string(buf), u"");
    buf[0] = u'z';
    EXPECT_EQ(WStrCopyN(buf, u"abc", 0), nullptr);
    EXPECT_EQ(buf[0], u'z');
    EXPECT_EQ(WStrCopyN(nullptr, u"abc", 4), nullptr);
    EXPECT_EQ(WStrCopyN(buf, nullptr, 4), nullptr);

    EXPECT_EQ(WStrCopy(nullptr, 8, u"x"), nullptr);
    // Unlike WStrCopyN, a null source empties the destination and answers it.
    EXPECT_EQ(WStrCopy(buf, 8, nullptr), buf);
    EXPECT_EQ(std::u16string(buf), u"");
    WStrCopy(buf, 8, u"abc");
    EXPECT_EQ(WStrCat(buf, 8, nullptr), nullptr);
    EXPECT_EQ(std::u16string(buf), u"abc");
    WStrCat(buf, 8, u"defghij");  // 3 + 7 units into 8: cut to 7 and terminated
    EXPECT_EQ(std::u16string(buf), u"abcdefg");

    // A null on either side answers 1, never 0; case folding reaches beyond ASCII to Latin, Greek
    // and Cyrillic letters, and a shorter prefix compares less.
    EXPECT_EQ(WStrCompareNoCase(nullptr, u"a"), 1);
    EXPECT_EQ(WStrCompareNoCase(u"a", nullptr), 1);
    EXPECT_EQ(WStrCompareNoCase(u"GRÖSSE Ärger", u"grösse ärger"), 0);
    EXPECT_EQ(WStrCompareNoCase(u"ΑΒΓ Жук", u"αβγ жук"), 0);
    EXPECT_LT(WStrCompareNoCase(u"abc", u"ABD"), 0);
    EXPECT_GT(WStrCompareNoCase(u"abcd", u"ABC"), 0);
    char16_t lower[] = u"ÄbC Ωmega Łódź";
    // OxCharLower lowers the array it is given and answers it.
    EXPECT_EQ(std::u16string(OxCharLower(lower)), u"äbc ωmega łódź");
}

// The helpers return by value, so every use also passes through ox_STRING's copy or move.
ox_STRING Ansi(const char* t) {
    ox_STRING s;
    s.SetAnsi(t);
    return s;
}
ox_STRING Wide(const char16_t* t) {
    ox_STRING s;
    s.SetWide(t);
    return s;
}

TEST(OxString, EmptyTextHasNoBuffer) {
    // Null or empty input of either width makes the same empty string: Length 0, no DupWide
    // buffer, and GetWide still writes a terminator over the 'x'.
    for (ox_STRING s : {Ansi(""), Ansi(nullptr), Wide(u""), Wide(nullptr), ox_STRING()}) {
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_EQ(s.Length(), 0);
        EXPECT_EQ(s.DupWide(), nullptr);
        char16_t w[4] = {u'x', 0};
        EXPECT_EQ(s.GetWide(w, 4), 0);
        EXPECT_EQ(w[0], 0);
    }
}

TEST(OxString, IsEqualAppendAndGetWideTable) {
    const struct {
        ox_STRING a, b;
        bool equal;
    } kEqual[] = {
        {Ansi("Box"), Ansi("BOX"), true},  {Wide(u"Box"), Wide(u"BOX"), false}, {Ansi("Box"), Wide(u"Box"), true},
        {Ansi("Box"), Wide(u"BOX"), false}, {Ansi(""), Wide(u""), true},         {Ansi("a"), ox_STRING(), false},
    };
    for (const auto& c : kEqual) {
        // Ansi() gives the narrow text whichever width the string holds.
        SCOPED_TRACE(c.a.Ansi() + " / " + c.b.Ansi());
        EXPECT_EQ(ox_STRING::IsEqual(c.a, c.b), c.equal);
    }

    // Appending ANSI keeps the string's width; appending wide text turns an ANSI string wide.
    ox_STRING s = Ansi("A");
    s.AppendAnsi("B");
    EXPECT_FALSE(s.IsWide());
    EXPECT_EQ(s.Ansi(), "AB");
    s = Wide(u"A");
    s.AppendAnsi("B");
    EXPECT_TRUE(s.IsWide());
    EXPECT_EQ(s.Wide(), u"AB");
    s = Ansi("A");
    s.AppendWide(u"B");
    EXPECT_TRUE(s.IsWide());
    EXPECT_EQ(s.Wide(), u"AB");
    // After Free the string is empty and narrow again; null and empty appends leave it unchanged.
    s.Free();
    s.AppendAnsi("x");
    EXPECT_FALSE(s.IsWide());
    s.AppendAnsi(nullptr);
    s.AppendWide(u"");
    EXPECT_EQ(s.Ansi(), "x");

    for (ox_STRING t : {Ansi("abcdef"), Wide(u"abcdef")}) {
        char16_t buf[4];
        // Both getters keep capacity less one for the terminator and return what they wrote: 4
        // gives "abc" and 3.
        EXPECT_EQ(t.GetWide(buf, 4), 3);
        EXPECT_EQ(std::u16string(buf), u"abc");
        char a[4];
        EXPECT_EQ(t.GetAnsi(a, 4), 3);
        EXPECT_STREQ(a, "abc");
    }
}

// Appending works in place; what the text holds must be what the same appends to a plain string
// give, in both widths and across the switch from ANSI to UTF-16.
TEST(OxString, AppendsAgreeWithAPlainConcatenation) {
    const std::string ansiPieces[] = {"a", "Größe ", "line of a comment\n", std::string(300, 'x')};
    const std::u16string widePieces[] = {u"模型", u"b", std::u16string(70, u'w')};
    // A fixed seed makes a failing round reproducible.
    std::mt19937 rng(117);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ox_STRING s;
        std::u16string expected;
        bool wide = false;
        for (int step = 0; step < 150; ++step) {
            // Wide pieces come only in odd rounds, so even rounds stay ANSI through all 150
            // appends, including the 300-byte piece.
            if (rng() % 8 == 0 && round % 2 == 1) {
                const std::u16string& piece = widePieces[rng() % 3];
                s.AppendWide(piece.c_str());
                expected += piece;
                wide = true;
            } else {
                const std::string& piece = ansiPieces[rng() % 4];
                s.AppendAnsi(piece.c_str());
                expected += OxToWide(piece);
            }
            ASSERT_EQ(s.IsWide(), wide);
            ASSERT_EQ(s.Wide(), expected);
        }
        EXPECT_EQ(s.Ansi(), OxToAnsi(expected));
        // Length counts in the current width: UTF-8 bytes when narrow, so "Größe " is 8, and
        // UTF-16 units when wide.
        EXPECT_EQ(s.Length(), static_cast<int>(wide ? expected.size() : OxToAnsi(expected).size()));
        ox_STRING copy = s;
        EXPECT_EQ(copy.Wide(), expected);
        copy.AppendAnsi("!");
        EXPECT_EQ(s.Wide(), expected);  // the copy appends to a buffer of its own
        // SetAnsi replaces wide content and makes the string narrow again.
        s.SetAnsi("reset");
        EXPECT_EQ(s.Ansi(), "reset");
        s.AppendAnsi(" more");
        EXPECT_EQ(s.Ansi(), "reset more");
    }
}

TEST(OxString, CopiesOwnTheirBuffer) {
    ox_STRING a = Wide(u"模型");
    ox_STRING b = a;
    a.SetAnsi("other");
    EXPECT_TRUE(b.IsWide());
    EXPECT_EQ(b.Wide(), u"模型");
    ox_STRING& same = b;
    b = same;  // self-assignment keeps the text
    // Length 2: "模型" is held as two UTF-16 units.
    EXPECT_EQ(b.Length(), 2);
    ox_STRING c;
    // CopyFrom takes the source's width as well as its text.
    c.CopyFrom(a);
    EXPECT_FALSE(c.IsWide());
    EXPECT_EQ(c.Ansi(), "other");
}

}  // namespace
