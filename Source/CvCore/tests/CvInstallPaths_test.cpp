/*
 * Tests how install paths are resolved: meta tags such as "ADG:x" are mapped to files below a base
 * path or resource folder, applications are looked up through registry values and files on disk,
 * and programs are launched as detached children. Each test points the registry-file environment
 * variable at a file inside its own temporary folder and restores the previous value in TearDown.
 * TearDown also clears the process-wide base path, so a path set by one test never reaches the
 * next. The Meta and Install helpers turn a null result into "", so "" means "nothing found".
 */
#include "CvInstallPaths.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "temp_dir_internal.h"
#include "wait_internal.h"
#include "win32_testing.h"

namespace {

// Each test keeps its registry in its own folder.
class InstallPathsTest : public TempDirTest {
protected:
    // TempDirTest::SetUp must run first, because Path() builds on the folder it creates.
    void SetUp() override {
        TempDirTest::SetUp();
        // The old value is saved so TearDown can put it back exactly, including the case where it
        // was unset.
        const char* old = std::getenv("CORVANE_REGISTRY_FILE");
        had_registry_ = old != nullptr;
        if (old)
            old_registry_ = old;
        ::setenv("CORVANE_REGISTRY_FILE", Path("registry").c_str(), 1);
        // Called once the variable points at this test's file, and again in TearDown, so that
        // registry state from an earlier test does not carry over.
        win32test::ForgetRegistry();
    }
    void TearDown() override {
        if (had_registry_)
            ::setenv("CORVANE_REGISTRY_FILE", old_registry_.c_str(), 1);
        else
            ::unsetenv("CORVANE_REGISTRY_FILE");
        win32test::ForgetRegistry();
        // An empty UIString resets the global base path that several tests set.
        CvSetBasePath(UIString());
        TempDirTest::TearDown();
    }

    // Creates the key if it is missing. The size passed is text.size() + 1 so that the stored
    // REG_SZ value includes its terminator.
    static void SetString(HKEY root, const char* key, const char* name, const std::string& text) {
        HKEY h = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                                static_cast<DWORD>(text.size() + 1)));
        RegCloseKey(h);
    }

    // Every tag, even an unknown or malformed one, is expected to return 1; the error is reported
    // as the output text.
    static std::string Meta(const char* meta) {
        UIString out;
        EXPECT_EQ(1, CvFileNameForMeta(out, meta));
        return out.Text() ? out.Text() : "";
    }

    // Also expects 1 when nothing is found; absence shows up only as an empty result.
    static std::string Install(const char* name) {
        UIString out;
        EXPECT_EQ(1, CvAppInstallPath(out, name));
        return out.Text() ? out.Text() : "";
    }

    bool had_registry_ = false;
    std::string old_registry_;
};

// Scratch tags ignore the base path. StringTable adds an "ST_" prefix except for
// AuthoritativeStringList. Wizard keeps everything after the first colon, second colon included.
// Tag names match case-sensitively, a string with no colon gets the invalid-tag message with the
// input appended, and SimsGameData and unknown App names give "".
TEST_F(InstallPathsTest, MetaPathsResolveBelowTheBasePath) {
    CvSetBasePath(UIString("C:/Maya/bin/plug-ins/"));
    const struct {
        const char* meta;
        const char* path;
    } kCases[] = {
        {"ADG:x", "C:/Maya/bin/plug-ins/Scripts/x.adg"},
        {"ADG:", "C:/Maya/bin/plug-ins/Scripts/"},
        {"Scratch:job", "/Temp/job.tmp"},
        {"StringTable:menu", "C:/Maya/bin/plug-ins/Scripts/ST_menu.txt"},
        {"StringTable:AuthoritativeStringList", "C:/Maya/bin/plug-ins/Scripts/AuthoritativeStringList.txt"},
        {"Brush:round", "C:/Maya/bin/plug-ins/Resources/brush/round"},
        {"Wizard:a:b", "C:/Maya/bin/plug-ins/Scripts/Wizard/a:b.aty"},
        {"Table:t", "C:/Maya/bin/plug-ins/Resources/t.raw"},
        {"BasePath:", "C:/Maya/bin/plug-ins/"},
        {"SimsGameData:x", ""},
        {"App:Unknown", ""},
        {"Scripts:x", "NO META RULE MATCHED... NO MERCY SHOWN"},
        {"adg:x", "NO META RULE MATCHED... NO MERCY SHOWN"},
        {"plain", "CvFileNameForMeta..Invalid MetaTagplain"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.meta);
        EXPECT_EQ(c.path, Meta(c.meta));
    }
}

// Trailing separators collapse to one '/', and a trailing backslash is replaced by '/' rather than
// kept. The resource folder replaces the base path for Scripts lookups but not for "BasePath:".
TEST_F(InstallPathsTest, ResourceFolderTakesOneSeparatorAndWinsOverTheBasePath) {
    CvSetBasePath(UIString("/base/"));
    const struct {
        const char* folder;
        const char* stored;
    } kFolders[] = {
        {"/res", "/res/"},
        {"/res/", "/res/"},
        {"/res//", "/res/"},
        {"C:\\res\\", "C:\\res/"},
        {"/", "/"},
    };
    for (const auto& c : kFolders) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(1, CvSetResourceDirectory(UIString(c.folder)));
        EXPECT_STREQ(c.stored, CvGetResourceDirectory().Text());
    }
    CvSetResourceDirectory(UIString("/res"));
    EXPECT_EQ("/res/Scripts/ST_English.txt", Meta("StringTable:English"));
    EXPECT_EQ("/res/Scripts/AuthoritativeStringList.txt", Meta("StringTable:AuthoritativeStringList"));
    EXPECT_EQ("/base/", Meta("BasePath:"));
    EXPECT_EQ("NO META RULE MATCHED... NO MERCY SHOWN", Meta("Bogus:x"));

    // A 3000-character folder must come back whole, so the result cannot be built in a short fixed
    // buffer.
    const std::string longFolder = "/" + std::string(3000, 'r');
    CvSetResourceDirectory(UIString(longFolder.c_str()));
    EXPECT_EQ(longFolder + "/Scripts/x.adg", Meta("ADG:x"));

    // Worked case: with the folder cleared, "ADG:x" falls back to "/base/" + "Scripts/x.adg".
    CvSetResourceDirectory(UIString(""));  // none: the base path serves again
    EXPECT_EQ("/base/Scripts/x.adg", Meta("ADG:x"));
}

// The two applications use different key paths. One base directory is stored with a trailing '/',
// yet the result has a single separator before the file name.
TEST_F(InstallPathsTest, ApplicationsAreFoundThroughTheirBaseDirectoryOnlyWhenTheExecutableExists) {
    const std::string tessara_dir = Path("paint");
    const std::string flatmap_dir = Path("uv");
    std::filesystem::create_directories(tessara_dir);
    std::filesystem::create_directories(flatmap_dir);
    SetString(HKEY_CURRENT_USER, "Software\\Corvane\\Tessara\\Directories", "Base Directory", tessara_dir);
    SetString(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\Flatmap\\Directories", "Base Directory", flatmap_dir + "/");
    // The registry value alone is not enough: the executable file must exist in the base
    // directory.
    EXPECT_EQ("", Install("Tessara")) << "no executable yet";
    EXPECT_EQ("", Meta("App:Tessara"));

    std::ofstream(tessara_dir + "/Tessara") << "x";
    std::ofstream(flatmap_dir + "/FLATMAP") << "x";  // as a Windows installation might spell it
    EXPECT_EQ(tessara_dir + "/Tessara", Install("Tessara"));
    EXPECT_EQ(tessara_dir + "/Tessara", Meta("App:Tessara"));
    EXPECT_EQ(flatmap_dir + "/FLATMAP", Install("Flatmap"));
    // The application name must match exactly, although the executable itself was found under its
    // upper-case file name.
    EXPECT_EQ("", Install("tessara")) << "names compare case-sensitively";
    EXPECT_EQ("", Install("ExporterXSI"));
    EXPECT_EQ("", Install(nullptr));
}

// Host paths come from machine-wide keys and are returned as stored, backslashes included, with no
// check that any file exists.
TEST_F(InstallPathsTest, HostsComeFromTheirOwnKeys) {
    EXPECT_EQ("", Install("ExporterMaya"));
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Alias|Wavefront\\Maya\\4.0\\Setup\\InstallPath", "MAYA_INSTALL_LOCATION",
              "C:\\AW\\Maya4.0");
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\3dsmax.exe", "Path",
              "C:\\3dsmax5");
    EXPECT_EQ("C:\\AW\\Maya4.0", Install("ExporterMaya"));
    EXPECT_EQ("C:\\AW\\Maya4.0", Meta("App:ExporterMaya"));
    EXPECT_EQ("C:\\3dsmax5", Install("ExporterMax"));

    // Starting with "stale" shows that a missing key empties the output rather than leaving it
    // alone, while the call still returns 1.
    UIString out("stale");
    EXPECT_EQ(1, CvRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", "Path", out));
    EXPECT_EQ(0, out.Length());
    // A value longer than 1024 bytes is not read.
    SetString(HKEY_CURRENT_USER, "Software\\Corvane\\Long", "v", std::string(2000, 'a'));
    EXPECT_EQ(1, CvRegistryString(HKEY_CURRENT_USER, "Software\\Corvane\\Long", "v", out));
    EXPECT_EQ(0, out.Length());
}

// Splits each "key value" line at its first space. A line with no space gives the key an empty
// value, and a repeated key keeps its last value.
std::map<std::string, std::string> ReadReport(const std::string& path) {
    std::map<std::string, std::string> fields;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return fields;
}

// The probe is symlinked into the temporary folder, so the report's cwd shows that the child
// starts in the folder holding the program it was launched from.
TEST_F(InstallPathsTest, LaunchedProgramsStartInTheirFolderWithNothingInheritedAndAreReaped) {
    // Descriptors a careless host might leave open across exec.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // O_CREAT makes sure an extra descriptor really is open, whether or not the registry file
    // already exists.
    const int file = ::open(Path("registry").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(sock, 0);
    ASSERT_GE(file, 0);
    const std::string probe = Path("probe");
    std::filesystem::create_symlink(CORVANE_LAUNCH_PROBE, probe);

    ASSERT_EQ(1, CvLaunchProcess(UIString(probe.c_str())));
    // Launching returns before the child writes its report, so the test polls for the file.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Path("probe.txt")); }));
    ::close(sock);
    ::close(file);
    auto report = ReadReport(Path("probe.txt"));
    // canonical() resolves any symlinks in the temporary path, so it compares equal to what the
    // child reports.
    EXPECT_EQ(std::filesystem::canonical(dir_).string(), report["cwd"]);
    EXPECT_EQ("1", report["argc"]);
    EXPECT_EQ(report["pid"], report["pgid"]) << "a process group of its own";
    std::istringstream fds(report["fds"]);
    for (int fd; fds >> fd;)
        EXPECT_LT(fd, 3) << "descriptor " << fd << " reached the child";
    const std::string proc = "/proc/" + report["pid"];
    // /proc/<pid> disappears only after the parent has waited for the child; until then the entry
    // remains.
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(proc); })) << "the ended child stays a zombie";
}

// A file written by ofstream gets no execute permission, so it is refused just like a missing
// path.
TEST_F(InstallPathsTest, LaunchFailsForEmptyAndMissingPaths) {
    EXPECT_EQ(0, CvLaunchProcess(UIString()));
    EXPECT_EQ(0, CvLaunchProcess(UIString(Path("missing").c_str())));
    std::ofstream(Path("not-executable")) << "x";
    EXPECT_EQ(0, CvLaunchProcess(UIString(Path("not-executable").c_str())));
}

}  // namespace
