// Every text prints on one line that a terminal shows as it stands, and two texts never print alike.
#include "printable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

// What a peer may name a document: every control of either kind and every broken byte is written
// out, so the line holds no byte below 0x20, no DEL and no byte of the upper half at all.
TEST(PrintableLine, ADocumentNameOfControlsAndBrokenBytesLeavesNothingRaw) {
    const std::string name = "scene\n\xC2\x9B" "31m\xC2\x85\xE9\xFF\x1B]0;title\x07.cv3";
    const std::string line = printable::Line(name, printable::Quotes::kEscaped);
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "raw byte " << static_cast<int>(byte) << " in " << line;
    }
    EXPECT_EQ("scene\\x0A\\xC2\\x9B31m\\xC2\\x85\\xE9\\xFF\\x1B]0;title\\x07.cv3", line);
}

}  // namespace
