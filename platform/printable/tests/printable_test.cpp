// Every text prints on one line that a terminal shows as it stands, and two texts never print alike.
#include "printable.h"

#include "printable_internal.h"

#include "optimised_bound.h"
#include "processor_time.h"

#include <gtest/gtest.h>

#ifdef CORVANE_HAVE_ICU
#include <unicode/uchar.h>
#include <unicode/uversion.h>
#endif

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads a printed line back; false when it holds an escape the printer never writes.
bool ReadBack(const std::string& line, std::string* text) {
    text->clear();
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            *text += line[i];
            continue;
        }
        if (i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"')) {
            *text += line[++i];
            continue;
        }
        if (i + 3 >= line.size() || line[i + 1] != 'x')
            return false;
        const std::string hex = line.substr(i + 2, 2);
        if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos)
            return false;
        *text += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 3;
    }
    return true;
}

// A quoted field escapes the double quote too; a whole line leaves it, since its own quoted fields
// hold quotes as they are.
TEST(PrintableLine, EveryTextPrintsOnOneLineAndReadsBackWithoutDoubt) {
    const struct {
        const char* what;
        std::string text, line, field;
    } kCases[] = {
        {"plain", "Box.01 left arm", "Box.01 left arm", "Box.01 left arm"},
        {"empty", "", "", ""},
        {"a backslash", "C:\\maps\\wood", "C:\\\\maps\\\\wood", "C:\\\\maps\\\\wood"},
        {"a double quote", "the \"big\" one", "the \"big\" one", "the \\\"big\\\" one"},
        {"a backslash before a quote", "a\\\"", "a\\\\\"", "a\\\\\\\""},
        {"a line feed", "two\nlines", "two\\x0Alines", "two\\x0Alines"},
        {"the text a line feed prints as", "two\\x0Alines", "two\\\\x0Alines", "two\\\\x0Alines"},
        {"a zero byte, a tab, an escape and a delete", std::string("a\0b\t\x1B\x7F", 6), "a\\x00b\\x09\\x1B\\x7F",
         "a\\x00b\\x09\\x1B\\x7F"},
        {"UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8"},
        {"the first character past the C1 controls", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
        {"a C1 control, which terminals take as ESC [", "a\xC2\x9B" "2J", "a\\xC2\\x9B2J", "a\\xC2\\x9B2J"},
        {"a byte that is no UTF-8", "caf\xE9", "caf\\xE9", "caf\\xE9"},
        {"a sequence cut short, then a sound character", "\xE2\x82" "A", "\\xE2\\x82A", "\\xE2\\x82A"},
        {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
        {"U+10FFFF, the last character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"the characters either side of the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80",
         "\xED\x9F\xBF\xEE\x80\x80"},
        {"U+07FF written in three bytes", "\xE0\x9F\xBF", "\\xE0\\x9F\\xBF", "\\xE0\\x9F\\xBF"},
        {"U+FFFF written in four bytes", "\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF", "\\xF0\\x8F\\xBF\\xBF"},
        // Format characters print as nothing or turn the line around: written byte by byte.
        {"U+202E, which turns what follows around", "abc\u202Edef", "abc\\xE2\\x80\\xAEdef",
         "abc\\xE2\\x80\\xAEdef"},
        {"the other bidirectional controls", "\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u061C",
         "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"
         "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9\\xD8\\x9C",
         "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"
         "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9\\xD8\\x9C"},
        {"a zero width space, a word joiner and the invisible operators", "a\u200Bb\u2060c\u2061\u2064",
         "a\\xE2\\x80\\x8Bb\\xE2\\x81\\xA0c\\xE2\\x81\\xA1\\xE2\\x81\\xA4",
         "a\\xE2\\x80\\x8Bb\\xE2\\x81\\xA0c\\xE2\\x81\\xA1\\xE2\\x81\\xA4"},
        {"a byte order mark and a soft hyphen", "\uFEFFpro\u00ADcess", "\\xEF\\xBB\\xBFpro\\xC2\\xADcess",
         "\\xEF\\xBB\\xBFpro\\xC2\\xADcess"},
        {"format characters past the first plane", "\U00013430\U0001343F\U0001D173\U000E0001\U000E007F",
         "\\xF0\\x93\\x90\\xB0\\xF0\\x93\\x90\\xBF\\xF0\\x9D\\x85\\xB3\\xF3\\xA0\\x80\\x81\\xF3\\xA0\\x81\\xBF",
         "\\xF0\\x93\\x90\\xB0\\xF0\\x93\\x90\\xBF\\xF0\\x9D\\x85\\xB3\\xF3\\xA0\\x80\\x81\\xF3\\xA0\\x81\\xBF"},
        {"the line and paragraph separators", "one\u2028two\u2029", "one\\xE2\\x80\\xA8two\\xE2\\x80\\xA9",
         "one\\xE2\\x80\\xA8two\\xE2\\x80\\xA9"},
        {"the characters beside the format runs", "\u00AC\u00AE\u200A\u2010\u2027\u205F\u2065\U00013440\U000E0080",
         "\u00AC\u00AE\u200A\u2010\u2027\u205F\u2065\U00013440\U000E0080",
         "\u00AC\u00AE\u200A\u2010\u2027\u205F\u2065\U00013440\U000E0080"},
        {"spaces", "a\u2003b\u202Fc\u3000d", "a\u2003b\u202Fc\u3000d", "a\u2003b\u202Fc\u3000d"},
        // The joiners stay between two letters or symbols, and nowhere else.
        {"a non-joiner inside a Persian word", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
        {"a joiner after a virama, a combining mark", "\u0915\u094D\u200D\u0937", "\u0915\u094D\u200D\u0937",
         "\u0915\u094D\u200D\u0937"},
        {"a family of emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"emoji with a presentation selector and a skin tone",
         "\u2764\uFE0F\u200D\U0001F525\U0001F469\U0001F3FD\u200D\U0001F4BB",
         "\u2764\uFE0F\u200D\U0001F525\U0001F469\U0001F3FD\u200D\U0001F4BB",
         "\u2764\uFE0F\u200D\U0001F525\U0001F469\U0001F3FD\u200D\U0001F4BB"},
        {"joiners at the ends", "\u200Dab\u200C", "\\xE2\\x80\\x8Dab\\xE2\\x80\\x8C", "\\xE2\\x80\\x8Dab\\xE2\\x80\\x8C"},
        {"joiners beside a space, a digit and a stop", "a\u200D 1\u200Cb\u200D.",
         "a\\xE2\\x80\\x8D 1\\xE2\\x80\\x8Cb\\xE2\\x80\\x8D.", "a\\xE2\\x80\\x8D 1\\xE2\\x80\\x8Cb\\xE2\\x80\\x8D."},
        {"two joiners between two letters", "a\u200D\u200Cb", "a\\xE2\\x80\\x8D\\xE2\\x80\\x8Cb",
         "a\\xE2\\x80\\x8D\\xE2\\x80\\x8Cb"},
        {"a joiner after an escaped control", "\x1B\u200Da", "\\x1B\\xE2\\x80\\x8Da", "\\x1B\\xE2\\x80\\x8Da"},
        {"joiners after marks on nothing and on a space", "\u0301\u200Da \u0301\u200Db",
         "\u0301\\xE2\\x80\\x8Da \u0301\\xE2\\x80\\x8Db", "\u0301\\xE2\\x80\\x8Da \u0301\\xE2\\x80\\x8Db"},
        {"a joiner beside a format character", "a\u200D\u202Eb", "a\\xE2\\x80\\x8D\\xE2\\x80\\xAEb",
         "a\\xE2\\x80\\x8D\\xE2\\x80\\xAEb"},
        {"a joiner before a quote", "a\u200D\"", "a\\xE2\\x80\\x8D\"", "a\\xE2\\x80\\x8D\\\""},
    };
    std::set<std::string> lines, fields;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string line = printable::Line(c.text);
        EXPECT_EQ(c.line, line);
        EXPECT_TRUE(lines.insert(line).second) << "printed like another text: " << line;
        const std::string field = printable::Line(c.text, printable::Quotes::kEscaped);
        EXPECT_EQ(c.field, field);
        EXPECT_TRUE(fields.insert(field).second) << "printed like another text: " << field;
        for (const std::string& printed : {line, field}) {
            std::string back;
            EXPECT_TRUE(ReadBack(printed, &back)) << printed;
            EXPECT_EQ(c.text, back);
        }
    }
}

// What a peer may name a document: every control of either kind, every format character and every
// broken byte is written out, so the line holds no byte below 0x20, no DEL and no byte of the upper
// half at all.
TEST(PrintableLine, ADocumentNameOfControlsAndBrokenBytesLeavesNothingRaw) {
    const std::string name = "scene\n\xC2\x9B" "31m\xC2\x85\xE9\xFF\x1B]0;title\x07\u202Evc3.\u2028\uFEFF";
    const std::string line = printable::Line(name, printable::Quotes::kEscaped);
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "raw byte " << static_cast<int>(byte) << " in " << line;
    }
    EXPECT_EQ("scene\\x0A\\xC2\\x9B31m\\xC2\\x85\\xE9\\xFF\\x1B]0;title\\x07\\xE2\\x80\\xAEvc3.\\xE2\\x80\\xA8\\xEF\\xBB\\xBF",
              line);
}

// A line passed on as it came where its writer escaped it already or it needs nothing escaped;
// escaped whole where anything in it would reach the terminal raw.
TEST(PrintableLineOnce, EscapesOnlyTextThatHoldsSomethingToEscape) {
    const std::string hostile = "\x1B]0;t\x07\nFORGED \xE2\x80\xAE\xFF";
    const struct {
        const char* what;
        std::string text, shown;
    } kCases[] = {
        {"plain text", "opening scene.lws", "opening scene.lws"},
        {"a path of backslashes", "copied C:\\Temp\\a.cv3", "copied C:\\Temp\\a.cv3"},
        {"escaped already", "opening " + printable::Line(hostile), "opening " + printable::Line(hostile)},
        {"a name left raw", "opening " + hostile, "opening " + printable::Line(hostile)},
        {"a backslash beside a raw line feed", "C:\\a\nb", "C:\\\\a\\x0Ab"},
        {"letters of other scripts", "\xD0\xA1\xD1\x86\xD0\xB5\xD0\xBD\xD0\xB0", "\xD0\xA1\xD1\x86\xD0\xB5\xD0\xBD\xD0\xB0"},
        {"empty", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.shown, printable::LineOnce(c.text));
    }
}

// A name of megabytes costs time in proportion to its bytes, whatever it holds: each character is
// looked at a bounded number of times (a joiner looks back only over the marks just before it), and
// kept runs of any length are copied whole.
TEST(PrintableLine, AMegabyteNameCostsTimeInProportionToItsBytes) {
    constexpr size_t kBytes = 1 << 20;
    std::string piled = "a";
    for (int i = 0; i < 1000; ++i)
        piled += "\u0301";
    piled += "\u200D";
    const struct {
        const char* what;
        std::string unit, shown;  // repeated to a megabyte; the text then ends with "b"
    } kCases[] = {
        {"letters joined one to the next", "a\u200D", "a\u200D"},
        {"a thousand marks on each letter before its joiner", piled, piled},
        {"Persian words joined apart", "\u0645\u06CC\u200C", "\u0645\u06CC\u200C"},
        {"ideographs", "\u4E2D\u6587", "\u4E2D\u6587"},
        {"format characters throughout", "\u202Ea", "\\xE2\\x80\\xAEa"},
        {"broken bytes throughout", "\xFF\xC3", "\\xFF\\xC3"},
    };
    double seconds = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string text, expected;
        while (text.size() < kBytes) {
            text += c.unit;
            expected += c.shown;
        }
        text += 'b';
        expected += 'b';
        const double start = ProcessorSeconds();
        const std::string line = printable::Line(text);
        seconds += ProcessorSeconds() - start;
        EXPECT_TRUE(line == expected) << "differs from byte "
                                      << std::mismatch(line.begin(), line.end(), expected.begin(), expected.end()).first -
                                             line.begin();
    }
    // About 0.05 s here; a look at each joiner that walked back over the whole kept run would take
    // minutes.
    EXPECT_EQ("", OverOptimisedBound("six megabyte names", seconds, 1.0, "s"));
}

// Every code point as Unicode classes it: the escaper's kinds (the format characters, the letters
// and symbols a joiner may stand between, the combining marks that count with them) agree with
// ICU's, and a character alone prints as it is unless it is a control, a format character or a line
// or paragraph separator. Compared where ICU holds the Unicode version the kinds were made from.
TEST(PrintableLine, WhatItKeepsFollowsTheUnicodeClassOfEveryCharacter) {
#ifndef CORVANE_HAVE_ICU
    GTEST_SKIP() << "ICU is not installed here: the escaper's kinds are not compared with its classes";
#else
    UVersionInfo version;
    u_getUnicodeVersion(version);
    const std::string icu = std::to_string(version[0]) + "." + std::to_string(version[1]);
    if (icu != printable::kUnicodeVersion)
        GTEST_SKIP() << "ICU holds Unicode " << icu << ", the escaper's kinds are of Unicode " << printable::kUnicodeVersion;
    const auto utf8 = [](uint32_t cp) {
        if (cp < 0x80)
            return std::string(1, static_cast<char>(cp));
        const int tail = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
        std::string out(1, static_cast<char>(((0xFF00u >> (tail + 1)) & 0xFF) | cp >> (6 * tail)));
        for (int k = tail - 1; k >= 0; --k)
            out += static_cast<char>(0x80 | (cp >> (6 * k) & 0x3F));
        return out;
    };
    // Every code point in one text, each after a space, and the line that text must print as.
    std::string text, expected;
    std::vector<size_t> starts;  // where each code point's part of the expected line starts
    std::vector<UChar32> code_points;
    int wrong_kinds = 0;
    for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
        if (U_IS_SURROGATE(cp) || cp == '\\')
            continue;
        const uint32_t mask = U_MASK(u_charType(cp));
        const bool format = (mask & U_GC_CF_MASK) != 0;
        const printable::Kind kind = (mask & (U_GC_L_MASK | U_GC_S_MASK)) ? printable::Kind::kLetterOrSymbol
                                     : (mask & U_GC_M_MASK)                 ? printable::Kind::kMark
                                                                            : printable::Kind::kOther;
        if ((printable::IsFormat(cp) != format || printable::KindOf(cp) != kind) && ++wrong_kinds <= 20)
            ADD_FAILURE() << "U+" << std::hex << cp << std::dec << " is of class " << int(u_charType(cp))
                          << "; the escaper takes it for " << (printable::IsFormat(cp) ? "a" : "no")
                          << " format character of kind " << int(printable::KindOf(cp));
        const std::string c = utf8(static_cast<uint32_t>(cp));
        starts.push_back(expected.size());
        code_points.push_back(cp);
        text.append(1, ' ').append(c);
        expected += ' ';
        if (!(format || (mask & (U_GC_CC_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)))) {
            expected += c;
            continue;
        }
        static const char kHex[] = "0123456789ABCDEF";
        for (const char byte : c)
            expected.append("\\x").append(1, kHex[static_cast<unsigned char>(byte) >> 4]).append(1, kHex[byte & 15]);
    }
    const std::string line = printable::Line(text);
    if (line == expected)
        return;
    const auto differs = std::mismatch(line.begin(), line.end(), expected.begin(), expected.end()).first - line.begin();
    const size_t at = static_cast<size_t>(
        std::upper_bound(starts.begin(), starts.end(), static_cast<size_t>(differs)) - starts.begin() - 1);
    const size_t from = starts[at], to = at + 1 < starts.size() ? starts[at + 1] : expected.size();
    ADD_FAILURE() << "U+" << std::hex << code_points[at] << std::dec << " (class " << int(u_charType(code_points[at]))
                  << ") should print as \"" << expected.substr(from, to - from) << "\", printed \""
                  << line.substr(from, to - from) << "\"";
#endif
}

}  // namespace
