/*
 * Exercises the Win32 module calls on this host: LoadLibrary, FreeLibrary, GetModuleHandle,
 * GetModuleFileName, GetProcAddress and the string-table and resource lookups, against the test
 * library whose absolute path CORVANE_TESTLIB gives. The ModuleTest fixture loads that library in
 * SetUp and frees it in TearDown, so each fixture test starts with one reference the fixture owns;
 * a test that drops that reference itself must set module_ to null first. The plain tests check
 * the lookup rules directly: plain names beside the program or already in the process,
 * /proc/self/fd paths, and refused relative, missing or empty names. Each test that copies the
 * library works in its own folder under the test temp directory, named with the process id, and
 * removes it at the end.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <cstring>
#include <dlfcn.h>
#include <string>

#include "win32_testing.h"
#include "windows.h"

namespace {

/// The test library, loaded by its absolute path for one test.
class ModuleTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running with a null handle.
    void SetUp() override {
        module_ = LoadLibraryA(CORVANE_TESTLIB);
        ASSERT_NE(nullptr, module_);
    }
    // TearDown frees only a handle still held, so its single free balances the single load in
    // SetUp.
    void TearDown() override {
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
    }

    HMODULE module_ = nullptr;
};

// The length comes from the returned count rather than a terminator, so the string ends where
// GetModuleFileNameA says the name ends.
std::string FileName(HMODULE module) {
    char path[4096];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return std::string(path, n);
}

}  // namespace

TEST_F(ModuleTest, LoadedLibraryExportsAndNamesItself) {
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module_, "TestLibAnswer"));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, answer());
    EXPECT_STREQ("testlib", reinterpret_cast<const char*>(GetProcAddress(module_, "TestLibName")));
    // Only the module's own exports: not what its dependencies export, not ordinals.
    EXPECT_EQ(nullptr, GetProcAddress(module_, "malloc"));
    // GetLastError is read right after the failed lookup, before any later call can change it.
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr, GetProcAddress(module_, "NoSuchFunction"));
    // MAKEINTRESOURCEA(1) passes ordinal 1 as a small integer in place of a name, and the lookup
    // must refuse it.
    EXPECT_EQ(nullptr, GetProcAddress(module_, MAKEINTRESOURCEA(1)));

    EXPECT_EQ(CORVANE_TESTLIB, FileName(module_));
    char16_t wide[4096];
    DWORD n = GetModuleFileNameW(module_, wide, 4096);
    // The narrow path is widened byte for byte to compare with the wide name, which matches while
    // the path is ASCII.
    EXPECT_EQ(std::u16string(CORVANE_TESTLIB, CORVANE_TESTLIB + std::strlen(CORVANE_TESTLIB)), std::u16string(wide, n));
    char small[8];
    // With an 8-byte buffer the call returns 8, the buffer size, and sets
    // ERROR_INSUFFICIENT_BUFFER; the buffer then holds the first 7 characters and a terminator,
    // which the substr(0, 7) comparison checks.
    EXPECT_EQ(8u, GetModuleFileNameA(module_, small, sizeof small));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::string(CORVANE_TESTLIB).substr(0, 7), small);

    // The same handle however it is found, from any copy of the stand-in.
    EXPECT_EQ(module_, GetModuleHandleA(CORVANE_TESTLIB));
    // base is everything after the last '/', so the lookup by plain file name must reach the
    // module loaded by full path.
    std::string base = std::string(CORVANE_TESTLIB).substr(std::string(CORVANE_TESTLIB).rfind('/') + 1);
    EXPECT_EQ(module_, GetModuleHandleA(base.c_str()));
    HMODULE from_address = nullptr;
    // FROM_ADDRESS makes the string argument an address inside the module, here the exported
    // function; UNCHANGED_REFCOUNT leaves the count alone so TearDown's one free still balances.
    EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(answer), &from_address));
    EXPECT_EQ(module_, from_address);
}

TEST_F(ModuleTest, ReferencesAreCountedUntilTheLastFree) {
    // A second load of the same file, spelled with a drive prefix through the wide call, returns
    // the same handle and adds a reference that must be freed before the module goes.
    HMODULE again = LoadLibraryExW(u"C:\\" CORVANE_TESTLIB, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);  // '\' and a drive letter
    EXPECT_EQ(module_, again);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_NE(nullptr, GetModuleHandleA(CORVANE_TESTLIB));  // one reference left
    // This frees the last reference; module_ is nulled so TearDown does not free it a second time.
    EXPECT_TRUE(FreeLibrary(module_));
    module_ = nullptr;
    EXPECT_EQ(nullptr, GetModuleHandleA(CORVANE_TESTLIB));
    // RTLD_NOLOAD returns null only when the library is no longer mapped, so this checks that the
    // underlying dlopen reference was dropped as well.
    EXPECT_EQ(nullptr, dlopen(CORVANE_TESTLIB, RTLD_NOLOAD | RTLD_LAZY));
}

// A plain name not loaded yet is looked for in the program's folder, where the build puts the test
// library, and never in the current folder.
TEST(Module, PlainNamesAreLookedForBesideTheProgramOnly) {
    const std::string path = CORVANE_TESTLIB;
    const std::string base = path.substr(path.rfind('/') + 1);
    char self[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    const std::string program(self);
    // The test means something only when the program and the test library share a folder, so it
    // compares the two directory parts and skips otherwise.
    if (program.substr(0, program.rfind('/')) != path.substr(0, path.rfind('/')))
        GTEST_SKIP() << "the test library is not beside the program";
    // The library must not be loaded yet, or LoadLibraryA below would find the loaded module
    // without searching the program's folder.
    ASSERT_EQ(nullptr, GetModuleHandleA(base.c_str())) << "GetModuleHandle never loads";
    HMODULE module = LoadLibraryA(base.c_str());
    ASSERT_NE(nullptr, module);
    // The plain-name load must resolve to the full path beside the program.
    EXPECT_EQ(module, GetModuleHandleA(path.c_str()));
    EXPECT_TRUE(FreeLibrary(module));

    // A copy under another name goes into a fresh folder that becomes the current folder, so a
    // successful load by plain name could only have come from the current folder.
    const std::string folder = ::testing::TempDir() + "win32_module_cwd_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(path, folder + "/libwin32_elsewhere.so");
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    ASSERT_EQ(0, chdir(folder.c_str()));
    EXPECT_EQ(nullptr, LoadLibraryA("libwin32_elsewhere.so"));
    // The old current folder is restored before the copy is removed.
    ASSERT_EQ(0, chdir(here));
    std::filesystem::remove_all(folder);
}

namespace {

// Counts the entries in /proc/self/fd; the iterator's own descriptor is counted in both calls, so
// comparing two counts is unaffected.
int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

}  // namespace

// "/proc/self/fd/N" loads the file open on N: what a caller checked on the descriptor is what runs,
// whatever the path names by then. The module keeps the file's path as its name, and two libraries
// loaded in turn through the same descriptor number stay two modules.
TEST(Module, ALibraryLoadsThroughTheDescriptorItIsOpenOn) {
    const std::string folder = ::testing::TempDir() + "win32_module_fd_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    for (const char* name : {"/first.so", "/second.so"})
        std::filesystem::copy_file(CORVANE_TESTLIB, folder + name);
    const int before = OpenDescriptors();
    HMODULE modules[2] = {};
    const char* names[2] = {"/first.so", "/second.so"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        // O_CLOEXEC keeps the descriptor from passing into any program started meanwhile.
        const int fd = open((folder + names[i]).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The name now names something else; the descriptor still holds the library.
        std::filesystem::rename(folder + names[i], folder + names[i] + ".old");
        { std::ofstream(folder + names[i]) << "not a library"; }
        // The path names the descriptor, not the file, so the loader must read whatever fd holds
        // after the rename below.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        modules[i] = LoadLibraryExW(std::u16string(self.begin(), self.end()).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        // The descriptor is closed right after the load, so the module must not depend on the
        // test's descriptor staying open.
        close(fd);
        ASSERT_NE(nullptr, modules[i]);
        auto answer = reinterpret_cast<int (*)()>(GetProcAddress(modules[i], "TestLibAnswer"));
        ASSERT_NE(nullptr, answer);
        EXPECT_EQ(42, answer());
        // The module's name is the file the descriptor was opened on, which after the rename is
        // the ".old" path.
        EXPECT_EQ(folder + names[i] + ".old", FileName(modules[i]));
    }
    // open returns the lowest free number, so after the close the second pass gets the first
    // descriptor's number; the two loads must still give two handles.
    EXPECT_NE(modules[0], modules[1]);
    EXPECT_EQ(folder + "/first.so.old", FileName(modules[0])) << "the first keeps its name";
    for (HMODULE module : modules)
        EXPECT_TRUE(FreeLibrary(module));
    // Equal counts show that every descriptor the loader opened was closed when the modules were
    // freed.
    EXPECT_EQ(before, OpenDescriptors()) << "the loader's descriptors are given back with the modules";
    std::filesystem::remove_all(folder);
}

TEST(Module, NothingIsSearchedFor) {
    const struct {
        const char* what;
        const char* name;
    } kRefused[] = {
        {"relative path", "platform/win32/libwin32_testlib.so"},
        {"dot path", "./libwin32_testlib.so"},
        {"plain name found nowhere", "libwin32_nowhere.so"},
        {"missing absolute path", "/nonexistent/library.so"},
        {"empty", ""},
    };
    // Debug output is captured so the refusal of the missing absolute path can be checked in it
    // afterwards.
    win32test::CaptureDebugOutput(true);
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nullptr, LoadLibraryA(c.name));
        // Each refusal must leave a nonzero error code, whichever rule refused it.
        EXPECT_NE(0u, GetLastError());
    }
    win32test::CaptureDebugOutput(false);
    EXPECT_NE(std::string::npos, win32test::TakeDebugOutput().find("/nonexistent/library.so"));

    // A library already in the process is found by its plain name; so is the program.
    HMODULE libc = LoadLibraryA("libc.so.6");
    ASSERT_NE(nullptr, libc);
    // The lookup ignores case: "LIBC.SO.6" finds the module loaded as "libc.so.6".
    EXPECT_EQ(libc, GetModuleHandleA("LIBC.SO.6"));
    EXPECT_NE(nullptr, GetProcAddress(libc, "malloc"));
    EXPECT_TRUE(FreeLibrary(libc));
    HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(nullptr, program);
    // The program is found by its base name without any extension.
    EXPECT_EQ(program, GetModuleHandleW(u"win32_tests"));
    char self[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    EXPECT_EQ('/', self[0]);
    EXPECT_NE(std::string::npos, std::string(self).find("win32_tests"));
    EXPECT_EQ(nullptr, GetModuleHandleA("not-loaded.so"));
    // 0x1000 is not a handle the loader gave out, so FreeLibrary must fail rather than free
    // anything.
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x1000))));
    EXPECT_EQ(nullptr, GetProcAddress(reinterpret_cast<HMODULE>(self), "malloc"));  // not a module's start
}

TEST_F(ModuleTest, StringTablesAndBinaryResources) {
    char text[64];
    // The return counts the characters copied without the terminator.
    EXPECT_EQ(16, LoadStringA(module_, 1, text, sizeof text));
    EXPECT_STREQ("Unable open file", text);
    EXPECT_EQ(33, LoadStringA(module_, 2, text, sizeof text));
    EXPECT_STREQ("Tab\there, quote \" and \\ backslash", text);
    // 65535 is the largest id a string table can hold, so the last entry of the last block is
    // reachable.
    EXPECT_EQ(4, LoadStringA(module_, 65535, text, sizeof text));
    EXPECT_EQ(0, LoadStringA(module_, 3, text, sizeof text));  // in a block, but without text
    EXPECT_EQ(0, LoadStringA(module_, 40, text, sizeof text));  // no block at all

    const std::u16string greeting = u"Gr\u00fc\u00dfe \u6a21\u578b \U0001F600";
    char16_t wide[64];
    EXPECT_EQ(static_cast<int>(greeting.size()), LoadStringW(module_, 17, wide, 64));
    EXPECT_EQ(greeting, wide);
    const char16_t* inside = nullptr;
    // A buffer length of 0 makes LoadStringW store a pointer to the text inside the resource in
    // place of copying it; the comparison uses the returned length, not a terminator.
    EXPECT_EQ(static_cast<int>(greeting.size()), LoadStringW(module_, 17, reinterpret_cast<LPWSTR>(&inside), 0));
    EXPECT_EQ(greeting, std::u16string(inside, greeting.size()));
    // Cut at a character boundary: never half a UTF-8 sequence or half a surrogate pair.
    EXPECT_EQ(2, LoadStringA(module_, 17, text, 4));
    EXPECT_STREQ("Gr", text);
    // 11 units leave 10 for text: the first 9 characters fit, and the emoji's surrogate pair would
    // need units 10 and 11, so the copy stops at 9.
    EXPECT_EQ(9, LoadStringW(module_, 17, wide, 11));
    EXPECT_EQ(greeting.substr(0, 9), wide);

    HRSRC blob = FindResourceA(module_, MAKEINTRESOURCEA(101), RT_RCDATA);
    ASSERT_NE(nullptr, blob);
    ASSERT_EQ(5u, SizeofResource(module_, blob));
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module_, blob)));
    EXPECT_EQ(0, std::memcmp(bytes, "\x00\x01\x02\xff\xfe", 5));
    // The same resource is found by its "#101" string form and by RT_RCDATA's numeric type 10.
    EXPECT_EQ(blob, FindResourceW(module_, u"#101", MAKEINTRESOURCEW(10)));

    HRSRC lng = FindResourceW(module_, u"ENG", u"lng");
    ASSERT_NE(nullptr, lng);
    // The text is built from SizeofResource's count, since resource data carries no terminator.
    std::string table(static_cast<const char*>(LockResource(LoadResource(module_, lng))), SizeofResource(module_, lng));
    EXPECT_EQ(0u, table.find("#English,English,Main Language\r\n34=\""));

    HRSRC bitmap = FindResourceA(module_, MAKEINTRESOURCEA(3), RT_BITMAP);
    ASSERT_NE(nullptr, bitmap);
    EXPECT_EQ(44u, SizeofResource(module_, bitmap));  // the file without its 14-byte header
    // The first int of the data is 40, the size field of the BITMAPINFOHEADER that now starts the
    // resource.
    EXPECT_EQ(40, *static_cast<const int*>(LockResource(LoadResource(module_, bitmap))));

    // Type "LNG" matches "lng" regardless of case, so the failure is about the name and gives
    // ERROR_RESOURCE_NAME_NOT_FOUND; "DLG" matches no type at all.
    EXPECT_EQ(nullptr, FindResourceA(module_, "ger", "LNG"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr, FindResourceA(module_, "eng", "DLG"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
}

TEST(Resources, TheProgramsOwnTableAndModulesWithout) {
    char text[32];
    EXPECT_EQ(16, LoadStringA(nullptr, 5, text, sizeof text));
    EXPECT_STREQ("from the program", text);
    // Id 1 exists in the test library's table but not in the program's, so nullptr must look only
    // at the program.
    EXPECT_EQ(0, LoadStringA(nullptr, 1, text, sizeof text));  // the library's strings are not ours
    HMODULE libc = GetModuleHandleA("libc.so.6");
    // libc carries no resources, which gives ERROR_RESOURCE_DATA_NOT_FOUND rather than a missing
    // name or type.
    EXPECT_EQ(nullptr, FindResourceA(libc, MAKEINTRESOURCEA(1), RT_RCDATA));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND), GetLastError());
}
