#include "ObjText_internal.h"

#include "CvIO.h"
#include "io_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

// Every logical line of text, as ReadOBJLine hands them out, and the positions after each.
static std::vector<std::string> LogicalLines(const std::string& text, std::vector<int64_t>* positions = nullptr) {
    ScratchDir dir;
    WriteFileText(dir.File("lines.txt"), text);
    CvIO io;
    EXPECT_EQ(1, io.Open(dir.File("lines.txt").c_str(), CVIO_READ));
    ObjLineSource source(io);
    std::vector<std::string> lines;
    ObjLine line;
    while (ReadOBJLine(source, line) > 0) {
        EXPECT_EQ(std::strlen(line.Data()), line.Length());
        lines.emplace_back(line.Data());
        if (positions)
            positions->push_back(source.Position());
    }
    return lines;
}

// The lines LineInPlace hands out where it can, ReadOBJLine the others: each with the length and,
// after it, the line number and position the source gives. A line's stored line end is left out,
// since LineInPlace puts the terminator in its place.
struct SourcedLine {
    std::string text;
    int64_t length;
    int lineNumber;
    int64_t position;
    bool operator==(const SourcedLine&) const = default;
};

static std::vector<SourcedLine> SourcedLines(const std::string& text, bool inPlace, int* inPlaceCount = nullptr) {
    ScratchDir dir;
    WriteFileText(dir.File("lines.txt"), text);
    CvIO io;
    EXPECT_EQ(1, io.Open(dir.File("lines.txt").c_str(), CVIO_READ));
    ObjLineSource source(io);
    std::vector<SourcedLine> lines;
    ObjLine line;
    for (;;) {
        char* at = nullptr;
        int64_t length = 0;
        if (inPlace && source.LineInPlace(&at, &length)) {
            if (inPlaceCount)
                ++*inPlaceCount;
        } else if ((length = ReadOBJLine(source, line)) > 0) {
            at = line.Data();
        } else {
            break;
        }
        std::string t(at);
        if (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
            t.pop_back();
        lines.push_back({t, length, source.LineNumber(), source.Position()});
    }
    return lines;
}

// Read in place or put together, the lines are the same, also where they meet the ends of the
// source's 8 KiB blocks: lines of every length and line end, continued lines, 0 bytes, a
// carriage return as a block's last byte with its line feed in the next.
TEST(ReadOBJLine, LinesReadInPlaceAreTheLinesPutTogether) {
    std::mt19937 random(77);
    std::string text = "\xEF\xBB\xBFv 1 2 3\n";
    while (text.size() < 3 * 65536) {
        // A line of no characters ended by a 0 byte would end the reading: 0 bytes end longer ones.
        const size_t length = random() % 90 + 1;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>(" vf0123456789/.-\t"[random() % 17]);
        if (random() % 11 == 0)
            text += random() % 2 ? " \\" : "\\ \t";
        const int end = static_cast<int>(random() % 10);
        text += end < 6 ? std::string("\n") : end < 8 ? std::string("\r\n") : end < 9 ? std::string("\r") : std::string("\0", 1);
    }
    // A carriage return as a block's last byte (64 KiB in), its line feed the next block's first.
    text.replace(65529, 8, "\nv 1 2\r\n");
    int inPlace = 0;
    const std::vector<SourcedLine> together = SourcedLines(text, false), mixed = SourcedLines(text, true, &inPlace);
    EXPECT_GT(together.size(), 3000u) << "every line is read";
    EXPECT_GT(inPlace, static_cast<int>(together.size()) / 2);
    ASSERT_EQ(together.size(), mixed.size());
    for (size_t i = 0; i < together.size(); ++i)
        ASSERT_EQ(together[i], mixed[i]) << "line " << i << ": " << together[i].text;
}

TEST(ReadOBJLine, FollowsTheLineEndsOfCvIOReadLine) {
    std::vector<int64_t> positions;
    EXPECT_EQ((std::vector<std::string>{"a\n", "b\r", "c\r", "d\n", "\r", "e"}),
              LogicalLines("a\nb\r\nc\rd\n\re", &positions));
    EXPECT_EQ((std::vector<int64_t>{2, 5, 7, 9, 10, 11}), positions);
    // A 0 byte ends its line unstored; at the start of a line it ends the reading.
    EXPECT_EQ((std::vector<std::string>{"ab", "cd\n"}), LogicalLines(std::string("ab\0cd\n\0ef\n", 10)));
}

TEST(ReadOBJLine, JoinsContinuedLines) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } kCases[] = {
        {"v 1 \\\n2\n", {"v 1  2\n"}},
        {"v 1\\  \t\r\n2\r\n", {"v 1 2\r"}},
        {"a \\\nb \\\nc\nd\n", {"a  b  c\n", "d\n"}},
        {"a \\\n\nb\n", {"a  \n", "b\n"}},  // an empty line ends the continued one
        {"a \\", {"a  "}},                   // continued past the end of the file
        {"a \\ b\n", {"a \\ b\n"}},          // only a backslash at the end continues
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.lines, LogicalLines(c.text));
    }
}

// Lines of any length come whole, also across the reader's 64 KiB blocks and through continuations.
TEST(ReadOBJLine, KeepsLongLinesWhole) {
    const std::string longLine(200000, 'x');
    const std::string other(70000, 'y');
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    } kCases[] = {
        {"a long line", longLine + "\nnext\n", {longLine + "\n", "next\n"}},
        {"a long line without an end", longLine, {longLine}},
        {"a long line that continues", longLine + " \\\r\n" + other + "\nnext\n",
         {longLine + "  " + other + "\n", "next\n"}},
        {"continued into a long line", "a \\\n" + longLine + "\nnext\n", {"a  " + longLine + "\n", "next\n"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = LogicalLines(c.text);
        ASSERT_EQ(c.lines.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(c.lines[i] == lines[i]) << "line " << i << " has " << lines[i].size() << " characters";
    }
}

TEST(ObjText, TrimsCleansAndUnderscores) {
    const struct {
        const char* text;
        const char* trimmed;
    } kTrims[] = {
        {"  \tname \t\r\n", "name"}, {"a b\n", "a b"}, {"\n", ""}, {"   ", ""}, {"", ""}, {"x", "x"},
    };
    for (const auto& c : kTrims) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_STREQ(c.trimmed, TrimOBJText(text.data()));
    }

    char number[] = "+1.5E-3,x\t-.e#\x01\xC0";
    CleanOBJNumberText(number);
    EXPECT_STREQ("+1.5E-300\t-.e0\x01" "0", number);
    char name[] = " my \tmat ";
    UnderscoreOBJName(name);
    EXPECT_STREQ("_my__mat_", name);
}

TEST(ObjText, ReadsNumbersAsScanfDoesInTheCLocale) {
    const char* kTexts[] = {"1 2 3",   "  -1.5e3\t+2. .25",  "1.5E-3", "1-2+3",  "1e+2 2.e1 3.1+e2",
                            "abc",     "+-1",                "1.2.3",  "\v7\f8", "-0 00012 1e0005",
                            "5 x 6",   "",                   "3.",     "-.5"};
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        float mine[3] = {0, 0, 0};
        float scanned[3] = {0, 0, 0};
        const int n = ParseOBJFloats(text, mine, 3);
        const int expected = std::sscanf(text, "%f %f %f", &scanned[0], &scanned[1], &scanned[2]);
        EXPECT_EQ(expected < 0 ? 0 : expected, n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(scanned[i], mine[i]) << i;
    }
    EXPECT_EQ(1, IsOBJNumber("-7", 2));
    EXPECT_EQ(1, IsOBJNumber("+.5e1", 5));
    EXPECT_EQ(0, IsOBJNumber("7x", 2));
    EXPECT_EQ(0, IsOBJNumber("on", 2));
    EXPECT_EQ(0, IsOBJNumber("", 0));
}

TEST(ObjText, WritesNumbersAsPrintfDoesInTheCLocale) {
    std::mt19937 random(12);
    std::vector<double> values = {0.0, -0.0, 1.0, 0.1, -2.75, 1e-7, 123456.7, 1e20, 3e-5, NAN, INFINITY};
    for (int i = 0; i < 2000; ++i) {
        const uint32_t bits = static_cast<uint32_t>(random());
        float f;
        std::memcpy(&f, &bits, 4);
        values.push_back(f);
    }
    ASSERT_STREQ("C", std::setlocale(LC_NUMERIC, nullptr));
    for (double value : values) {
        for (const auto& [format, width, precision, fixed] :
             std::vector<std::tuple<const char*, int, int, bool>>{{"%12.8g", 12, 8, false}, {"%4.4f", 4, 4, true}}) {
            char expected[512];
            std::snprintf(expected, sizeof expected, format, value);
            std::string mine;
            AppendOBJNumber(mine, value, width, precision, fixed);
            if (fixed && std::fabs(value) > 1e40)
                continue;  // printf spells out every digit; the writer keeps such values short
            ASSERT_EQ(expected, mine) << format << " of " << value;
        }
    }
}

// Each float goes out as the shortest text of its form that reads back as the very same float,
// through the reader's own parser: subnormals, the extremes and values needing nine digits too.
TEST(ObjText, WritesEachFloatAsTheShortestTextThatReadsItBack) {
    const struct {
        float value;
        const char* text;
    } kCases[] = {
        {-100000.375f, "-100000.375"},  // eight digits would make it -100000.38, another float
        {0.3f, "0.3"},                  // eight would show the float's error: 0.30000001
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1e-4f, "0.0001"},
        {9.99999e-5f, "9.99999e-05"},
        {99999992.0f, "99999992"},
        {1e8f, "1e+08"},
        {123456792.0f, "1.2345679e+08"},
        {FLT_MAX, "3.4028235e+38"},
        {-FLT_MIN, "-1.1754944e-38"},
        {FLT_TRUE_MIN, "1e-45"},
        {INFINITY, "inf"},
        {NAN, "nan"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string text;
        AppendOBJFloat(text, c.value, 12);
        EXPECT_EQ(std::string(12 - std::min<size_t>(12, std::strlen(c.text)), ' ') + c.text, text);
    }

    std::mt19937 random(159);
    for (int i = 0; i < 50000; ++i) {
        const uint32_t bits = static_cast<uint32_t>(random());
        float value;
        std::memcpy(&value, &bits, 4);
        if (!std::isfinite(value))
            continue;
        std::string text = "x";
        AppendOBJFloat(text, value, 12);
        SCOPED_TRACE(text);
        // Right-aligned in 12 places, or wider with no blank before it.
        const size_t start = text.find_first_not_of(' ', 1);
        ASSERT_NE(std::string::npos, start);
        const std::string number = text.substr(start);
        ASSERT_EQ(std::string::npos, number.find(' '));
        ASSERT_EQ(1 + std::max<size_t>(12, number.size()), text.size());
        float back = 0.0f;
        ASSERT_EQ(1, ParseOBJFloats(text.c_str() + 1, &back, 1));
        uint32_t backBits;
        std::memcpy(&backBits, &back, 4);
        ASSERT_EQ(bits, backBits);
        const size_t e = number.find('e'), point = number.find('.');
        const size_t mantissaEnd = e == std::string::npos ? number.size() : e;
        // Never more than the nine significant digits a float can need.
        std::string significant;
        for (char ch : number.substr(0, mantissaEnd))
            if (ch >= '0' && ch <= '9' && !(significant.empty() && ch == '0'))
                significant += ch;
        EXPECT_LE(significant.size(), 9u);
        // One digit fewer, rounded to nearest, reads back as another float.
        if (point == std::string::npos || point > mantissaEnd)
            continue;  // no fraction to shorten
        const int places = static_cast<int>(mantissaEnd - point - 1);
        char shorter[64];
        std::snprintf(shorter, sizeof shorter, e == std::string::npos ? "%.*f" : "%.*e", places - 1,
                      static_cast<double>(value));
        float shorterBack = 0.0f;
        ASSERT_EQ(1, ParseOBJFloats(shorter, &shorterBack, 1));
        EXPECT_NE(value, shorterBack) << shorter;
    }
}
