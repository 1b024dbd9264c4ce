#include "ox_win32.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ox_stream.h"
#include "test_env.h"

namespace {

TEST(OxWin32, ModulesAndResources) {
    char16_t path[kOxPathChars];
    DWORD len = OxGetModuleFileName(nullptr, path, kOxPathChars);
    ASSERT_GT(len, 0u);
    EXPECT_NE(OxToAnsi(path).find("ox_foundation_tests"), std::string::npos);
    char16_t tiny[4];
    EXPECT_EQ(OxGetModuleFileName(nullptr, tiny, 4), 3u);
    EXPECT_EQ(OxLoadLibraryEx(u"/nonexistent/library.oxd", nullptr, 0), nullptr);

    // A resource read as a stream, the way language files are.
    ox_MEMORY_STREAM lines(GetModuleHandleW(nullptr), u"lines", u"TEXT");
    ASSERT_EQ(lines.ErrorState(), kOxStreamOk);
    EXPECT_EQ(lines.GetSize(), 9);
    char buf[16];
    EXPECT_EQ(lines.ReadLine(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(lines.ReadLine(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(lines.Write("x", 1), 0u);
    ox_MEMORY_STREAM missing(GetModuleHandleW(nullptr), u"nothing", u"TEXT");
    EXPECT_EQ(missing.ErrorState(), kOxStreamError);
    EXPECT_EQ(missing.Read(buf, 4), 0u);
}

TEST(OxWin32, TemporaryNamesAndAttributes) {
    oxtest::TestFolder folder;
    std::u16string dir = OxToWide(folder.path().string());
    char16_t name[kOxPathChars];
    UINT n = OxGetTempFileName(dir.c_str(), u"oxduuuu.$$$", 0, name);
    ASSERT_NE(n, 0u);
    std::string created = OxToAnsi(name);
    EXPECT_EQ(std::filesystem::path(created).filename().string().substr(0, 3), "oxd");
    struct stat st;
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char16_t second[kOxPathChars];
    EXPECT_NE(OxGetTempFileName(dir.c_str(), u"oxd", 0, second), 0u);
    EXPECT_NE(std::u16string(second), std::u16string(name));
    EXPECT_EQ(OxGetTempFileName(dir.c_str(), u"oxd", 0x1A2B, second), 0x1A2Bu);
    EXPECT_EQ(OxToAnsi(second), folder.path().string() + "/oxd1A2B.tmp");

    EXPECT_EQ(OxGetFileAttributes(name), kOxFileAttributeNormal);
    EXPECT_EQ(OxGetFileAttributes(dir.c_str()), kOxFileAttributeDirectory);
    EXPECT_EQ(OxGetFileAttributes(folder.Wide("missing").c_str()), kOxInvalidFileAttributes);
    oxtest::WriteAll(folder.path() / ".hidden", "x");
    EXPECT_TRUE(OxGetFileAttributes(folder.Wide(".hidden").c_str()) & kOxFileAttributeHidden);
    EXPECT_EQ(IsExistingFolder(dir.c_str()), 1);
    EXPECT_EQ(IsExistingFolder(name), 0);

    EXPECT_EQ(IsTextMenuItemType(0), 1);
    EXPECT_EQ(IsTextMenuItemType(4), 0);
    EXPECT_EQ(IsTextMenuItemType(0x800), 0);
    EXPECT_EQ(IsTextMenuItemType(0x100), 1);
}

}  // namespace
