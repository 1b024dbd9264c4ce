#include <gtest/gtest.h>

#include <string>

#include "hostile_name.h"
#include "printable.h"
#include "windows.h"
#include "win32_testing.h"

TEST(MessageBox, ScriptedAnswerIsReturnedAndLogged) {
    win32test::ClearMessageBoxLog();
    win32test::ScriptMessageBoxAnswers({IDNO});
    EXPECT_EQ(IDNO, MessageBoxA(nullptr, "Overwrite?", "Save", MB_YESNO));
    EXPECT_EQ(IDYES, MessageBoxA(nullptr, "Again?", "Save", MB_YESNO));
    EXPECT_EQ(IDNO, MessageBoxW(nullptr, u"Gr\u00f6\u00dfe", u"Wide", MB_YESNO | MB_DEFBUTTON2));
    auto log = win32test::MessageBoxLog();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("Save", log[0].caption);
    EXPECT_EQ("Overwrite?", log[0].text);
    EXPECT_EQ(MB_YESNO, log[0].style);
    EXPECT_EQ("Gr\xc3\xb6\xc3\x9f" "e", log[2].text);
}

TEST(MessageBox, HandlersAnswerWhileTheBoxIsUpBeforeScriptedAnswers) {
    win32test::ClearMessageBoxLog();
    win32test::ScriptMessageBoxAnswers({IDNO});
    std::string seen;
    win32test::ScriptMessageBoxHandlers({[&](const win32test::MessageBoxRecord& box) {
        seen = box.caption + ": " + box.text;
        // A box shown from inside the handler takes the scripted answer.
        EXPECT_EQ(IDNO, MessageBoxA(nullptr, "Inner?", "Inner", MB_YESNO));
        return IDCANCEL;
    }});
    EXPECT_EQ(IDCANCEL, MessageBoxA(nullptr, "Outer?", "Outer", MB_OKCANCEL));
    EXPECT_EQ("Outer: Outer?", seen);
    EXPECT_EQ(IDOK, MessageBoxA(nullptr, "Later?", "Later", MB_OKCANCEL));
    auto log = win32test::MessageBoxLog();
    ASSERT_EQ(3u, log.size());
    // Listed in the order they showed, each with its answer.
    EXPECT_EQ("Outer", log[0].caption);
    EXPECT_EQ(IDCANCEL, log[0].answer);
    EXPECT_EQ("Inner", log[1].caption);
    EXPECT_EQ(IDNO, log[1].answer);
    EXPECT_EQ(IDOK, log[2].answer);
}

TEST(OutputDebugString, CaptureSinkCollectsBothWidths) {
    win32test::CaptureDebugOutput(true);
    OutputDebugStringA("one ");
    OutputDebugStringW(u"two \U0001F600");
    win32test::CaptureDebugOutput(false);
    EXPECT_EQ("one two \xF0\x9F\x98\x80", win32test::TakeDebugOutput());
    EXPECT_EQ("", win32test::TakeDebugOutput());
}

TEST(OutputDebugString, EachMessageEndsItsLineOnStandardError) {
    testing::internal::CaptureStderr();
    OutputDebugStringA("MoraineQuit");
    OutputDebugStringA("ended\n");
    OutputDebugStringA("");
    OutputDebugStringW(u"wide");
    EXPECT_EQ("MoraineQuit\nended\nwide\n", testing::internal::GetCapturedStderr());
}

// Debug output goes to the terminal: a message that carries a name its writer left raw is written
// escaped whole, on its one line, and one its writer escaped already (or plain text with a
// backslash) is written as it is.
TEST(OutputDebugString, AMessageHoldingARawNameIsWrittenEscapedOnItsOneLine) {
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        const std::string shown = "opening " + printable::Line(h.name);
        testing::internal::CaptureStderr();
        OutputDebugStringA(("opening " + h.name + "\n").c_str());
        OutputDebugStringA(shown.c_str());
        OutputDebugStringA("copied C:\\Temp\\a.cv3");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ("", ForgedLineIn(said));
        EXPECT_EQ(shown + "\n" + shown + "\ncopied C:\\Temp\\a.cv3\n", said);
    }
}
