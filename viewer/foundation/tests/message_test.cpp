#include "ox_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <sys/stat.h>

#include "ox_list.h"
#include "ox_logfile.h"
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

TEST_F(MessageLog, FileKeepsBelowItsLimitAndMarksTheCut) {
    SettingsWriteInt("", "LogFileSizeKb", 1);
    WriteAll(logPath_, std::string(1000, 'o'));
    std::string line(100, 'n');
    EXPECT_EQ(OxLogFileAppend(line), 1);
    std::string log = Log();
    ASSERT_EQ(log.size(), 1024u);
    EXPECT_EQ(log.substr(0, 3), "...");
    EXPECT_EQ(log.substr(3, 921), std::string(921, 'o'));
    EXPECT_EQ(log.substr(924), line);

    // The same through a message whose whole line is 100 bytes (written in pieces, each kept within
    // the limit): stamp 17, ": " 2, "Warning(2) " 11, text 68, CR LF 2.
    OxLogFileClose();
    WriteAll(logPath_, std::string(1000, 'o'));
    std::string text(68, 't');
    OxLogMessageA(kOxMessageWarning, text.c_str());  // the log starts: "Begin" line first
    log = Log();
    ASSERT_EQ(log.size(), 1024u);
    EXPECT_EQ(log.substr(0, 3), "...");
    EXPECT_EQ(log.substr(log.size() - 83), ": Warning(2) " + text + "\r\n");

    // A cut inside a multi-byte character moves on to the next whole one.
    OxLogFileClose();
    WriteAll(logPath_, std::string(1000, 'o'));
    std::string wide;
    for (int i = 0; i < 40; ++i)
        wide += "模";  // 120 bytes
    EXPECT_EQ(OxLogFileAppend(wide), 1);
    for (int i = 0; i < 30; ++i)
        OxLogFileAppend("é" + std::string(i % 3, 'x'));
    log = Log();
    EXPECT_LE(log.size(), 1024u);
    EXPECT_EQ(log.substr(0, 3), "...");
    EXPECT_TRUE(ValidUtf8(log));

    // Size 0 means 30 KB.
    OxLogFileClose();
    SettingsWriteInt("", "LogFileSizeKb", 0);
    for (int i = 0; i < 400; ++i)
        OxLogMessageA(0, std::string(100, 'z').c_str());
    EXPECT_LE(std::filesystem::file_size(logPath_), 30720u);
    EXPECT_GE(std::filesystem::file_size(logPath_), 30000u);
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
