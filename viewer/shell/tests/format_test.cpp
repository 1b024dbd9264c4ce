/*
 * Checks OxVFormat and OxFormatW against the C library's snprintf for integer and floating
 * conversions. It also checks them against the wide and narrow conventions for text arguments, and
 * at the cut-off of a bounded buffer. OxFormatSignature is checked for the string of argument
 * kinds a format reads. Every result is compared as narrow text after OxToAnsi.
 */
#include "ox_format.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "ox_text.h"

namespace {

// Gathers the variable arguments, hands them to OxVFormat, then narrows the result with OxToAnsi
// so a test can compare it with a char string or with snprintf output.
std::string FormatAs(OxFormatWidth width, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = OxVFormat(width, format, args);
    va_end(args);
    return OxToAnsi(out);
}
// The width decides what a bare %s reads: char16_t text under kWide and char text under kNarrow.
// %S takes the other kind in each mode, as the text-width test shows.
#define Format(...) FormatAs(OxFormatWidth::kWide, __VA_ARGS__)
#define FormatNarrow(...) FormatAs(OxFormatWidth::kNarrow, __VA_ARGS__)

TEST(OxFormat, IntegersAndFloatsAsPrintfWritesThem) {
    char expect[128];
    struct Case {
        const char16_t* wide;
        const char* narrow;
    };
    const Case kInts[] = {{u"%d", "%d"},     {u"%5d", "%5d"},   {u"%-5d|", "%-5d|"}, {u"%05d", "%05d"},
                          {u"%+d", "%+d"},   {u"% d", "% d"},   {u"%.3d", "%.3d"},   {u"%x", "%x"},
                          {u"%#X", "%#X"},   {u"%o", "%o"},     {u"%u", "%u"},       {u"%8.3x", "%8.3x"}};
    // INT32_MIN covers the most negative int, whose magnitude has no positive int counterpart.
    for (int v : {0, 7, -42, 255, 123456, INT32_MIN}) {
        for (const Case& c : kInts) {
            SCOPED_TRACE(c.narrow);
            // The same format spelled in char goes to snprintf, so the C library's output is the
            // expected text for each flag, width and precision.
            std::snprintf(expect, sizeof expect, c.narrow, v);
            EXPECT_EQ(Format(c.wide, v), expect) << v;
        }
    }
    const Case kFloats[] = {{u"%f", "%f"},     {u"%.2f", "%.2f"}, {u"%10.3f", "%10.3f"}, {u"%g", "%g"},
                            {u"%.3g", "%.3g"}, {u"%e", "%e"},     {u"%E", "%E"},         {u"%-9.1f|", "%-9.1f|"},
                            {u"%+.1f", "%+.1f"}, {u"%08.2f", "%08.2f"}};
    for (double v : {0.0, 1.5, -2.25, 1234567.125, 0.0001, 1e20}) {
        for (const Case& c : kFloats) {
            SCOPED_TRACE(c.narrow);
            std::snprintf(expect, sizeof expect, c.narrow, v);
            EXPECT_EQ(Format(c.wide, v), expect) << v;
        }
    }
    EXPECT_EQ(Format(u"%lld %I64u", -5000000000LL, 18000000000000000000ULL), "-5000000000 18000000000000000000");
    // h and hh cut the value to 16 and 8 bits: 70000 - 65536 = 4464, and 300 - 256 = 44.
    EXPECT_EQ(Format(u"%hd %hhu", 70000, 300), "4464 44");
    EXPECT_EQ(Format(u"100%% %c", u'x'), "100% x");
}

TEST(OxFormat, TextWidthsFollowTheWideConventions) {
    char16_t buffer[32];
    // %hs reads char text and %s reads char16_t text, so the buffer holds ASCII units followed by
    // Cyrillic ones.
    OxFormatW(buffer, 32, u"%hs|%s", "abc", u"абв");
    const std::u16string expect = {u'a', u'b', u'c', u'|', 0x0430, 0x0431, 0x0432};
    EXPECT_EQ(std::u16string(buffer), expect);
    EXPECT_EQ(Format(u"[%S][%ls][%ws]", "n", u"w1", u"w2"), "[n][w1][w2]");
    EXPECT_EQ(FormatNarrow(u"[%s][%S][%ls]", "n", u"w1", u"w2"), "[n][w1][w2]");
    // A * takes the width from the argument list before the text; a negative-style '-' flag pads
    // on the right, and .2 keeps two characters.
    EXPECT_EQ(Format(u"[%*s][%-*s][%.2s]", 4, u"ab", 3, u"c", u"xyz"), "[  ab][c  ][xy]");
    EXPECT_EQ(Format(u"%s", static_cast<const char16_t*>(nullptr)), "(null)");
    // What is not a conversion stays as it is, and %n writes nothing anywhere.
    EXPECT_EQ(Format(u"%q %n %"), "%q %n %");
}

TEST(OxFormat, BoundedBufferIsCutAndTerminated) {
    char16_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // Ten units hold nine characters and the terminator, so "abcdef-12345" stops at "abcdef-12".
    // The returned 9 does not count the terminator.
    EXPECT_EQ(OxFormatW(buffer, 10, u"%s-%d", u"abcdef", 12345), 9u);
    EXPECT_EQ(std::u16string(buffer), u"abcdef-12");
    // A surrogate pair that would be split at the end is left out whole.
    EXPECT_EQ(OxFormatW(buffer, 3, u"a%s", u"\U0001F600"), 1u);
    EXPECT_EQ(std::u16string(buffer), u"a");
    // A size of zero writes nothing and returns 0.
    EXPECT_EQ(OxFormatW(buffer, 0, u"abc"), 0u);
}

TEST(OxFormat, SignaturesNameTheArgumentsRead) {
    const struct {
        const char16_t* format;
        const char* signature;
    } kCases[] = {
        {u"plain %% text", ""},
        {u"%d %s %hs %f %p", "iwnfp"},
        {u"%*.*s %lld %c", "iiwIi"},
        {u"%5.2g %x %S", "fin"},
        {u"%q", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(OxToAnsi(c.format));
        EXPECT_EQ(OxFormatSignature(OxFormatWidth::kWide, c.format), c.signature);
    }
    EXPECT_EQ(OxFormatSignature(OxFormatWidth::kNarrow, u"%s %ls"), "nw");
    // A null format yields an empty signature rather than failing.
    EXPECT_EQ(OxFormatSignature(OxFormatWidth::kWide, nullptr), "");
}

}  // namespace
