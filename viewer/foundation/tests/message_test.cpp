#include "ox_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/stat.h>

#include "ox_list.h"
#include "ox_logfile.h"
#include "optimised_bound.h"
#include "test_env.h"

namespace {

using oxtest::ReadAll;
using oxtest::WriteAll;

class MessageLog : public oxtest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Tests that logged before may leave the file open at their own path: these tests begin
        // with no message and the file closed, so that the first line opens this test's file.
        OxClearMessageLog();
        OxLogFileClose();
        logPath_ = folder_.path() / "log.txt";
        SettingsWriteStringW("", "LogFileFullName", OxToWide(logPath_.string()).c_str());
    }
    void TearDown() override {
        OxClearMessageLog();
        OxLogFileClose();
    }
    std::string Log() const { return ReadAll(logPath_); }
    std::filesystem::path logPath_;
};

bool ValidUtf8(const std::string& s) { return OxToAnsi(OxToWide(s)) == s && s.find("\xef\xbf\xbd") == std::string::npos; }

TEST_F(MessageLog, FirstMessageWritesBeginAndItsLine) {
    ox_MESSAGE* entry = OxLogMessageW(kOxMessageWarning, u"texture missing: 模型.png");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry, OxMessageNoHandle());
    EXPECT_EQ(entry->magic, 0xF1F2F3F4u);
    std::string log = Log();
    // "mm/dd/yy hh:mm:ss: Begin" then "mm/dd/yy hh:mm:ss: Warning(2) text"
    ASSERT_EQ(log.size(), 26 + 17 + 2 + 11 + std::strlen("texture missing: 模型.png") + 2);
    EXPECT_EQ(log.substr(2, 1), "/");
    EXPECT_EQ(log.substr(17, 9), ": Begin\r\n");
    EXPECT_EQ(log.substr(26 + 17), ": Warning(2) texture missing: 模型.png\r\n");
    EXPECT_TRUE(ValidUtf8(log));

    const struct {
        int kind;
        const char* shown;
    } kKinds[] = {{0, "Normal(0) "}, {1, "Fatal(1) "}, {3, "Commentary(3) "}, {7, "7 "}};
    for (const auto& k : kKinds) {
        OxLogMessageA(k.kind, "x");
        std::string last = Log();
        EXPECT_NE(last.find(std::string(": ") + k.shown + "x\r\n"), std::string::npos) << k.shown;
    }
    // Without the language texts a kind is written as its number alone.
    OxSetLanguageTextSource(nullptr);
    OxLogMessageA(2, "plain");
    EXPECT_NE(Log().find(": 2 plain\r\n"), std::string::npos);

    OxClearMessageLog();
    EXPECT_EQ(OxMessageLog(), nullptr);
    std::string cleared = Log();
    EXPECT_EQ(cleared.substr(cleared.size() - 7), ": End\r\n");
    OxClearMessageLog();  // nothing more without a log
    EXPECT_EQ(Log(), cleared);
}

TEST_F(MessageLog, LimitsThreadsAndForgedParents) {
    SettingsWriteInt("", "LogFileSizeKb", 1024);  // room for every line, so none is cut
    ox_MESSAGE* parent = OxLogMessageW(kOxMessageNormal, u"parent");
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(OxLogMessage(parent, kOxMessageCommentary, u"child"), OxMessageNoHandle());
    ASSERT_NE(parent->children, nullptr);
    EXPECT_EQ(parent->children->Count(), 1);
    auto* child = static_cast<ox_MESSAGE*>(parent->children->Get(0));
    // A child is no handle: logging under it adds nothing.
    EXPECT_EQ(OxLogMessage(child, 0, u"grandchild"), OxMessageNoHandle());
    EXPECT_EQ(child->children, nullptr);

    // A forged parent, even one that carries the magic, is never touched.
    alignas(ox_MESSAGE) unsigned char forged[sizeof(ox_MESSAGE)];
    std::memset(forged, 0xAB, sizeof forged);
    uint32_t magic = ox_MESSAGE::kMagic;
    std::memcpy(forged, &magic, sizeof magic);
    unsigned char before[sizeof forged];
    std::memcpy(before, forged, sizeof forged);
    EXPECT_EQ(OxLogMessage(reinterpret_cast<ox_MESSAGE*>(forged), 0, u"x"), OxMessageNoHandle());
    EXPECT_EQ(std::memcmp(before, forged, sizeof forged), 0);
    EXPECT_EQ(OxLogMessage(OxMessageNoHandle(), 0, u"x"), OxMessageNoHandle());

    // Messages from another thread are dropped.
    ox_MESSAGE* fromWorker = parent;
    std::thread worker([&] { fromWorker = OxLogMessageW(0, u"from worker"); });
    worker.join();
    EXPECT_EQ(fromWorker, nullptr);
    EXPECT_EQ(OxMessageLog()->Count(), 1);

    for (int i = 1; i < ox_MESSAGE::kMaxTopLevel; ++i)
        ASSERT_NE(OxLogMessageA(0, "m"), nullptr);
    EXPECT_EQ(OxMessageLog()->Count(), 5000);
    std::string before5001 = Log();
    EXPECT_EQ(OxLogMessageA(0, "one too many"), nullptr);
    EXPECT_EQ(Log(), before5001);  // not written either

    EXPECT_EQ(OxLogMessageW(0, nullptr), OxMessageNoHandle());  // a null text clears the log
    EXPECT_EQ(OxMessageLog(), nullptr);
    EXPECT_EQ(OxLogMessage(parent, 0, u"late child"), nullptr);  // handles die with the log
}

// Lines of `width` bytes, "\r\n" included, numbered from `first`.
std::string Lines(int count, size_t width, int first = 0) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(width - 2, '.');
        text += line + "\r\n";
    }
    return text;
}

// Where the text after a cut mark fails to be whole lines of the log's own form, or "".
std::string CutFault(const std::string& log, size_t limit) {
    if (log.size() > limit)
        return "the file has " + std::to_string(log.size()) + " bytes, over its limit of " + std::to_string(limit);
    if (log.rfind("...\r\n", 0) != 0)
        return "the file does not start with the cut mark: " + log.substr(0, 20);
    for (size_t at = 5; at < log.size();) {
        const size_t end = log.find("\r\n", at);
        if (end == std::string::npos)
            return "the last line has no end: " + log.substr(at);
        const std::string line = log.substr(at, end - at);
        // "mm/dd/yy hh:mm:ss: " then the rest
        if (line.size() < 19 || line[2] != '/' || line[5] != '/' || line[11] != ':' || line.compare(17, 2, ": ") != 0)
            return "a line after the mark is not whole: " + line;
        at = end + 2;
    }
    return "";
}

// The file keeps within its limit and keeps whole lines: when a line would pass the limit, the
// oldest lines go down to three quarters of it and the file starts with a line "...".
TEST_F(MessageLog, FileKeepsWholeLinesWithinItsLimitAndMarksTheCut) {
    SettingsWriteInt("", "LogFileSizeKb", 1);
    // 1000 bytes of 50-byte lines and a 100-byte line: the kept part may hold 768 - 5 - 100 bytes,
    // so it starts with the first whole line after byte 337, line 7.
    WriteAll(logPath_, Lines(20, 50));
    const std::string line = Lines(1, 100, 99);
    EXPECT_EQ(OxLogFileAppend(line), 1);
    EXPECT_EQ(Log(), "...\r\n" + Lines(13, 50, 7) + line);

    // A message is one line, written whole. Its log's "Begin" line comes first and makes the cut:
    // 768 - 5 - 26 bytes may stay, from line 6 on; the message's 100 bytes then fit.
    OxLogFileClose();
    WriteAll(logPath_, Lines(20, 50));
    const std::string text(68, 't');
    OxLogMessageA(kOxMessageWarning, text.c_str());
    const std::string log = Log();
    const std::string kept = "...\r\n" + Lines(14, 50, 6);
    ASSERT_EQ(log.size(), kept.size() + 26 + 100);
    EXPECT_EQ(log.substr(0, kept.size()), kept);
    EXPECT_EQ(log.substr(kept.size() + 17, 9), ": Begin\r\n");
    EXPECT_EQ(log.substr(log.size() - 83), ": Warning(2) " + text + "\r\n");

    // Old text without line ends goes whole; text longer than the limit keeps its end, from the
    // first whole character on.
    const struct {
        const char* what;
        std::string before, appended, after;
    } kCuts[] = {
        {"old text of one line", std::string(1022, 'o'), "new\r\n", "...\r\nnew\r\n"},
        {"text longer than the limit", "x\r\n", [] {
             std::string wide;
             for (int i = 0; i < 400; ++i)
                 wide += "模";
             return wide;
         }(), [] {
             std::string wide = "...\r\n";
             for (int i = 0; i < 339; ++i)  // (1024 - 5) / 3 whole characters of the end
                 wide += "模";
             return wide;
         }()},
    };
    for (const auto& c : kCuts) {
        SCOPED_TRACE(c.what);
        OxLogFileClose();
        WriteAll(logPath_, c.before);
        OxLogFileAppend(c.appended);
        EXPECT_EQ(Log(), c.after);
        EXPECT_TRUE(ValidUtf8(Log()));
    }

    // Size 0 means 30 KB; the file keeps between three quarters of it and all of it once full.
    OxLogFileClose();
    std::filesystem::remove(logPath_);
    SettingsWriteInt("", "LogFileSizeKb", 0);
    for (int i = 0; i < 400; ++i)
        OxLogMessageA(0, std::string(100, 'z').c_str());
    const std::string full = Log();
    EXPECT_EQ(CutFault(full, 30720), "");
    EXPECT_GE(full.size(), 30720u * 3 / 4 - 200);
}

// A full log of the default limit takes 5,000 more lines at little cost per line: a cut copies the
// kept part once, then a quarter of the limit appends without one. Within the limit, whole lines.
TEST_F(MessageLog, FullLogTakesManyLinesCheaply) {
    SettingsWriteInt("", "LogFileSizeKb", 0);
    std::string full;
    for (int i = 0; full.size() + 80 <= 30720; ++i)
        full += "01/02/03 04:05:06: Normal(0) " + std::string(45, 'a' + i % 26) + "\r\n";
    WriteAll(logPath_, full);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5000; ++i)
        ASSERT_NE(OxLogMessageA(kOxMessageWarning, ("vertex " + std::to_string(i) + " (1.5,2.5,3.5)").c_str()), nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(OverOptimisedBound("5,000 lines into a full log file", seconds, 0.25, "s"), "");
    const std::string log = Log();
    EXPECT_EQ(CutFault(log, 30720), "");
    const std::string last = ": Warning(2) vertex 4999 (1.5,2.5,3.5)\r\n";
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

TEST_F(MessageLog, DisabledWritesNothingUntilTheNextBeginOrEnd) {
    std::filesystem::remove(logPath_);
    SettingsWriteInt("", "LogFileDisabled", 1);
    OxLogMessageA(0, "first");
    OxLogMessageA(0, "second");
    EXPECT_FALSE(std::filesystem::exists(logPath_));
    SettingsWriteInt("", "LogFileDisabled", 0);
    OxLogMessageA(0, "still skipped");
    EXPECT_FALSE(std::filesystem::exists(logPath_));
    OxClearMessageLog();  // the "End" line reads the setting again
    ASSERT_TRUE(std::filesystem::exists(logPath_));
    std::string log = Log();
    EXPECT_EQ(log.find("skipped"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 7), ": End\r\n");
}

TEST_F(MessageLog, DefaultFileLivesInTheStateFolder) {
    SettingsDeleteValue("", "LogFileFullName");
    std::string expected = (folder_.path() / "state" / "corvane" / "Vistara log file.log").string();
    EXPECT_EQ(OxDefaultLogFilePath(), expected);
    OxLogMessageA(kOxMessageFatal, "to the default file");
    EXPECT_NE(ReadAll(expected).find("Fatal(1) to the default file"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((folder_.path() / "state" / "corvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
