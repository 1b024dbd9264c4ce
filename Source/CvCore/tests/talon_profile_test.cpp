// The core under the LightWave plug-in's build answers (tests/talon_profile.cpp).
#include "CvBuildProfile.h"
#include "CvCommon.h"
#include "CvInstallPaths.h"
#include "UIString.h"
#include "win32_testing.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// CvFatalError inside the intercepted lambda unwinds out of it, so the lambda's return 1 is never
// reached. The call then yields 0 and hands back the fatal text.
TEST(TalonProfile, FatalErrorInsideAnInterceptionUnwindsWithoutABox) {
    // Clearing the log first means the final empty check sees only message boxes raised by this
    // test.
    win32test::ClearMessageBoxLog();
    std::string message;
    const int result = CvInterceptFatalError(
        [] {
            CvFatalError("x");
            return 1;
        },
        &message);
    EXPECT_EQ(0, result);
    EXPECT_EQ("x", message);
    EXPECT_TRUE(win32test::MessageBoxLog().empty());
}

TEST(TalonProfileDeathTest, FatalErrorOutsideAnInterceptionEndsTheProcessSilently) {
    // The process ends with the fatal exit code, and its stderr must not mention a message box.
    EXPECT_EXIT(CvFatalError("gone"), testing::ExitedWithCode(kCvFatalErrorExitCode),
                testing::Not(testing::HasSubstr("MessageBox")));
}

TEST(TalonProfile, MetaPathsUnderTheResourceFolder) {
    const UIString before = CvGetResourceDirectory();
    // The resource folder is replaced for this test and restored at the end, so later tests see
    // the original.
    CvSetResourceDirectory(UIString("/res/"));
    const struct {
        const char* meta;
        const char* path;
    } kCases[] = {
        {"StringTable:English", "/res/Scripts/ST_English.txt"},
        {"StringTable:AuthoritativeStringList", "/res/Scripts/AuthoritativeStringList.txt"},
        {"Bogus:x", "CvFileNameForMeta..Invalid MetaTagBogus:x"},
        {"plain", "CvFileNameForMeta..Invalid MetaTagplain"},
    };
    // Unknown prefixes and metas without a colon still return 1 here, and their output is the
    // invalid-tag text with the meta appended directly.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.meta);
        UIString out;
        EXPECT_EQ(1, CvFileNameForMeta(out, c.meta));
        EXPECT_STREQ(c.path, out.Text());
    }
    CvSetResourceDirectory(before);
}

// This passes only when the definitions in talon_profile.cpp were linked in place of the core's
// defaults.
TEST(TalonProfile, AnswersReplaceTheDefaults) {
    EXPECT_EQ(0, CvBuildFatalErrorBox());
    EXPECT_EQ(1, CvBuildInvalidMetaTagText());
    EXPECT_EQ(1, CvBuildCv3TextCodeTable());
}
