// Names print on one line, and two different names never print alike.
#include "printable_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Escaped for a quoted field, EscapedLine for a whole message: the same but for the double quote,
// which a message's own quoted fields hold as they are.
TEST(Escaped, EveryNamePrintsOnOneLineAndReadsBackWithoutDoubt) {
    const struct {
        const char* what;
        std::string name, printed, line;
    } kCases[] = {
        {"plain", "Box.01 left arm", "Box.01 left arm", "Box.01 left arm"},
        {"empty", "", "", ""},
        {"a backslash", "C:\\maps\\wood", "C:\\\\maps\\\\wood", "C:\\\\maps\\\\wood"},
        {"a double quote", "the \"big\" one", "the \\\"big\\\" one", "the \"big\" one"},
        {"a backslash before a quote", "a\\\"", "a\\\\\\\"", "a\\\\\""},
        {"a line feed", "two\nlines", "two\\x0Alines", "two\\x0Alines"},
        {"the text a line feed prints as", "two\\x0Alines", "two\\\\x0Alines", "two\\\\x0Alines"},
        {"a zero byte, a tab, an escape and a delete", std::string("a\0b\t\x1B\x7F", 6), "a\\x00b\\x09\\x1B\\x7F",
         "a\\x00b\\x09\\x1B\\x7F"},
        {"UTF-8 bytes stay", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"a byte that is no UTF-8", "caf\xE9", "caf\\xE9", "caf\\xE9"},
        {"a C1 control, which terminals take as ESC [", "a\xC2\x9B" "2J", "a\\xC2\\x9B2J", "a\\xC2\\x9B2J"},
    };
    std::set<std::string> printed, lines;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string out = viewerapp::Escaped(c.name);
        EXPECT_EQ(c.printed, out);
        EXPECT_EQ(std::string::npos, out.find('\n'));
        EXPECT_TRUE(printed.insert(out).second) << "printed like another name: " << out;
        const std::string line = viewerapp::EscapedLine(c.name);
        EXPECT_EQ(c.line, line);
        EXPECT_TRUE(lines.insert(line).second) << "printed like another message: " << line;
    }
}

}  // namespace
