// Names print on one line in one of two forms: a quoted field escapes its double quotes, a whole
// message (whose own fields are quoted) leaves them. The escape itself, byte by byte, is the one
// every tool shares and is tested with it.
#include "printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Escaped, AQuotedFieldEscapesItsQuotesAndAWholeMessageLeavesThem) {
    const std::string name = "the \"big\" C:\\one\n\xC2\x9B" "2J caf\xC3\xA9 \xE9";
    EXPECT_EQ("the \\\"big\\\" C:\\\\one\\x0A\\xC2\\x9B2J caf\xC3\xA9 \\xE9", viewerapp::Escaped(name));
    EXPECT_EQ("the \"big\" C:\\\\one\\x0A\\xC2\\x9B2J caf\xC3\xA9 \\xE9", viewerapp::EscapedLine(name));
}

}  // namespace
