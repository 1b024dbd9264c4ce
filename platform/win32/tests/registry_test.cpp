#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bounded_run.h"
#include "access_list.h"
#include "captured_errors.h"
#include "optimised_bound.h"
#include "savefile.h"
#include "skipped_cases.h"
#include "test_folder.h"
#include "win32_testing.h"
#include "windows.h"

using win32tests::RegistryTest;

namespace {

/// A key handle that closes itself.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

LONG Create(HKEY root, const char* path, Key& key, REGSAM access = KEY_ALL_ACCESS) {
    return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key.h, nullptr);
}

LONG SetSz(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

/// The value's bytes as an 8-bit caller reads them, or "<error N>". Asks for the size first and
/// asks again when the value grew in between, as a careful caller does.
std::string Query(HKEY key, const char* name, DWORD* type = nullptr) {
    DWORD size = 0;
    LONG s = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    std::string data;
    while (s == ERROR_SUCCESS) {
        data.resize(size);
        s = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (s == ERROR_SUCCESS) {
            data.resize(size);
            return data;
        }
        if (s == ERROR_MORE_DATA)
            s = ERROR_SUCCESS;
    }
    return "<error " + std::to_string(s) + ">";
}

std::u16string QueryW(HKEY key, const char16_t* name) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return u"<error>";
    std::u16string data(size / 2, u'\0');
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
        return u"<error>";
    return data;
}

std::string ReadSz(HKEY root, const char* path, const char* name) {
    Key key;
    LONG s = RegOpenKeyExA(root, path, 0, KEY_READ, &key.h);
    if (s != ERROR_SUCCESS)
        return "<error " + std::to_string(s) + ">";
    std::string data = Query(key.h, name);
    if (!data.empty() && data.back() == '\0')
        data.pop_back();
    return data;
}

/// The names in folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// What a fresh read of Apps\Paint and the making of the key New answer, and what they say on
/// standard error (captured in errorFile, removed again).
struct ReadAndWrite {
    std::string read;
    LONG created = ERROR_SUCCESS;
    std::string said;
};
ReadAndWrite ReadThenWrite(const std::string& errorFile) {
    win32test::ForgetRegistry();
    ReadAndWrite result;
    CapturedErrors errors(errorFile);
    result.read = ReadSz(HKEY_CURRENT_USER, "Apps", "Paint");
    Key made;
    result.created = Create(HKEY_CURRENT_USER, "New", made);
    result.said = errors.Text();
    ::unlink(errorFile.c_str());
    return result;
}

/// Checks what ReadThenWrite answered for a registry file reached through a link, file being the
/// file the link leads to and before what it held: where refusal is given, the built-in defaults
/// read, the key refused, one line beginning with refusal, and the file as it was; else Apps\Paint
/// read and the key saved through the link.
void ExpectRefusedOrFollowed(const ReadAndWrite& got, const std::string& refusal, const std::string& file,
                             const std::string& before) {
    if (!refusal.empty()) {
        EXPECT_EQ("<error 2>", got.read) << "the defaults: no such value";
        EXPECT_EQ(ERROR_ACCESS_DENIED, got.created);
        EXPECT_EQ(0u, got.said.rfind(refusal, 0)) << got.said;
        EXPECT_EQ(1, std::count(got.said.begin(), got.said.end(), '\n')) << got.said;
        EXPECT_EQ(before, win32tests::ReadFile(file));
    } else {
        EXPECT_EQ("/usr/bin/paint", got.read);
        EXPECT_EQ(ERROR_SUCCESS, got.created);
        EXPECT_EQ("", got.said);
        EXPECT_NE(before, win32tests::ReadFile(file)) << "saved through the link";
    }
}

std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    return names;
}

}  // namespace

TEST_F(RegistryTest, ValuesRoundTripInBothWidthsWithSizeQueries) {
    Key key;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\Test", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key.h, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);

    ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "Narrow", "Gr\xc3\xb6\xc3\x9f" "e"));
    const char16_t wide[] = u"\U0001F600 wide";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.h, u"Wide", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), sizeof wide));
    DWORD number = 0x12345678;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.h, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));
    const BYTE blob[] = {0, 1, 0xFF, 0, 0x80};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.h, "Blob", 0, REG_BINARY, blob, sizeof blob));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("dflt"), 5));

    DWORD type = 0;
    EXPECT_EQ(std::string("Gr\xc3\xb6\xc3\x9f" "e", 8), Query(key.h, "Narrow", &type));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(std::u16string(u"Gr\u00f6\u00dfe", 6), QueryW(key.h, u"narrow"));
    EXPECT_EQ(std::u16string(wide, sizeof wide / 2), QueryW(key.h, u"WIDE"));
    EXPECT_EQ(std::string("\xF0\x9F\x98\x80 wide", 10), Query(key.h, "Wide"));
    EXPECT_EQ(std::string("\x78\x56\x34\x12", 4), Query(key.h, "Number", &type));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob), sizeof blob), Query(key.h, "Blob", &type));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(std::string("dflt", 5), Query(key.h, ""));

    // Size queries and short buffers: the size needed comes back, the buffer is left alone.
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.h, "Narrow", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(8u, size);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, u"Narrow", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(12u, size);
    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key.h, "Narrow", nullptr, &type, reinterpret_cast<BYTE*>(small), &size));
    EXPECT_EQ(8u, size);
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ('x', small[0]);
    char exact[8];
    size = sizeof exact;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.h, "Narrow", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size));
    EXPECT_EQ(0, std::memcmp(exact, "Gr\xc3\xb6\xc3\x9f" "e", 8));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key.h, "Narrow", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key.h, "Missing", nullptr, nullptr, nullptr, &size));

    // Replacing keeps one value; deleting removes it.
    ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "NARROW", "new"));
    EXPECT_EQ(std::string("new", 4), Query(key.h, "Narrow"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key.h, "narrow"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key.h, u"Narrow"));
    EXPECT_EQ("<error 2>", Query(key.h, "Narrow"));

    // Everything above survives a fresh read of the file.
    win32test::ForgetRegistry();
    EXPECT_EQ(std::u16string(wide, sizeof wide / 2), QueryW(key.h, u"Wide"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob), sizeof blob), Query(key.h, "Blob"));
    EXPECT_EQ(std::string("\x78\x56\x34\x12", 4), Query(key.h, "Number"));
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirBytes) {
    {
        Key key;
        ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\Folioset\\2D", key));
        ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "Zoom", "2"));
    }
    Key again;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\corvane ltd\\FOLIOSET\\2d", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &again.h, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    EXPECT_EQ("2", ReadSz(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\Folioset\\2d", "ZOOM"));
    {
        Key parent;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\Folioset", 0, KEY_READ, &parent.h));
        EXPECT_EQ(std::vector<std::string>{"2D"}, SubKeys(parent.h));  // the case it was created with
    }

    // Non-ASCII letters fold too; bytes that are not UTF-8 stay as they are and come back unchanged.
    ASSERT_EQ(ERROR_SUCCESS, SetSz(again.h, "Gr\xc3\xb6\xc3\x9f" "e", "utf8"));
    EXPECT_EQ("utf8", ReadSz(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\Folioset\\2D", "GR\xc3\x96\xc3\x9f" "E"));
    const char latin1[] = "Espa\xD1" "a \xD1";
    Key odd;
    ASSERT_EQ(ERROR_SUCCESS, Create(again.h, latin1, odd));
    ASSERT_EQ(ERROR_SUCCESS, SetSz(odd.h, latin1, "bytes"));
    win32test::ForgetRegistry();
    EXPECT_EQ("bytes", ReadSz(again.h, latin1, latin1));
    EXPECT_EQ("<error 2>", ReadSz(again.h, "Espa\xF1" "a \xF1", latin1));
    char name[64];
    DWORD name_size = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(again.h, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(latin1), std::string(name, name_size));
    name_size = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(odd.h, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(latin1), std::string(name, name_size));
}

TEST_F(RegistryTest, PathsAreSplitAtBackslashesOnly) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Top\\..\\Inner/Slash\\.", key));
    ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "v", "deep"));
    EXPECT_EQ("deep", ReadSz(HKEY_CURRENT_USER, "Top\\..\\Inner/Slash\\.", "v"));
    EXPECT_EQ("<error 2>", ReadSz(HKEY_CURRENT_USER, "Inner/Slash", "v"));
    EXPECT_EQ("deep", ReadSz(HKEY_CURRENT_USER, "Top\\..\\Inner/Slash\\.\\", "v"));  // one trailing '\' is fine

    const struct {
        const char* what;
        const char* path;
        LONG status;
    } kBad[] = {
        {"leading backslash", "\\Top", ERROR_BAD_PATHNAME},
        {"empty segment", "Top\\\\x", ERROR_BAD_PATHNAME},
        {"only a backslash", "\\", ERROR_BAD_PATHNAME},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.what);
        Key bad;
        EXPECT_EQ(c.status, Create(HKEY_CURRENT_USER, c.path, bad));
        EXPECT_EQ(nullptr, bad.h);
        EXPECT_EQ(c.status, RegOpenKeyExA(HKEY_CURRENT_USER, c.path, 0, KEY_READ, &bad.h));
    }
    Key none;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Create(HKEY_CURRENT_USER, nullptr, none));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Nowhere", 0, KEY_READ, &none.h));
    EXPECT_EQ(nullptr, none.h);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubKeysTreeDeleteDoesNot) {
    Key leaf;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Software\\Victim\\Child\\Grandchild", leaf));
    ASSERT_EQ(ERROR_SUCCESS, SetSz(leaf.h, "v", "x"));
    Key victim;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Victim", 0, KEY_ALL_ACCESS, &victim.h));
    ASSERT_EQ(ERROR_SUCCESS, SetSz(victim.h, "top", "y"));

    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Victim"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, ""));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Nothing"));
    EXPECT_EQ("x", ReadSz(HKEY_CURRENT_USER, "Software\\Victim\\Child\\Grandchild", "v"));

    // Tree delete without a sub-key empties the key and keeps it.
    Key child;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(victim.h, "child", 0, KEY_ALL_ACCESS, &child.h));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(child.h, nullptr));
    EXPECT_TRUE(SubKeys(child.h).empty());
    EXPECT_EQ("<error 1018>", Query(leaf.h, "v"));  // its handle now names a deleted key
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(victim.h, u"CHILD"));

    ASSERT_EQ(ERROR_SUCCESS, Create(victim.h, "Again\\Deeper", child));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Victim"));
    EXPECT_EQ("<error 2>", ReadSz(HKEY_CURRENT_USER, "Software\\Victim", "top"));
    EXPECT_EQ("<error 1018>", Query(victim.h, "top"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Victim"));
    win32test::ForgetRegistry();
    EXPECT_EQ("<error 2>", ReadSz(HKEY_CURRENT_USER, "Software\\Victim", "top"));
}

TEST_F(RegistryTest, EnumerationOrderAndShortBuffers) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum", key));
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        Key child;
        ASSERT_EQ(ERROR_SUCCESS, Create(key.h, name, child));
        ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, name, name));
    }
    EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "gamma"}), SubKeys(key.h));

    char16_t wname[8];
    DWORD wsize = 8;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key.h, 1, wname, &wsize, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(u"beta", std::u16string(wname, wsize));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyW(key.h, 3, wname, 8));
    char tiny[5];
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyA(key.h, 0, tiny, 5));  // "Alpha" needs 6
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyA(key.h, 1, tiny, 5));

    // Values come in the order they were first written, data as for a query.
    char name[16];
    char data[16];
    const char* expected[] = {"beta", "Alpha", "gamma"};
    for (DWORD i = 0; i < 3; ++i) {
        DWORD name_size = sizeof name, data_size = sizeof data, type = 0;
        ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key.h, i, name, &name_size, nullptr, &type,
                                               reinterpret_cast<BYTE*>(data), &data_size));
        EXPECT_STREQ(expected[i], name);
        EXPECT_EQ(strlen(expected[i]), name_size);
        EXPECT_EQ(REG_SZ, type);
        EXPECT_EQ(strlen(expected[i]) + 1, data_size);
    }
    DWORD name_size = sizeof name, data_size = 2;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key.h, 0, name, &name_size, nullptr, nullptr,
                                             reinterpret_cast<BYTE*>(data), &data_size));
    EXPECT_EQ(5u, data_size);
    name_size = 2;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(key.h, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr));
    name_size = sizeof name;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(key.h, 3, name, &name_size, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryTest, HandlesKeepTheirRightsAndCloseOnce) {
    Key writable;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Rights", writable));
    Key readonly;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Rights", 0, KEY_READ, &readonly.h));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetSz(readonly.h, "v", "x"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(readonly.h, "v"));
    Key sub;
    EXPECT_EQ(ERROR_ACCESS_DENIED, Create(readonly.h, "Sub", sub));
    EXPECT_EQ(ERROR_SUCCESS, SetSz(writable.h, "v", "x"));
    EXPECT_EQ(std::string("x", 2), Query(readonly.h, "v"));  // a change made through another handle

    // Predefined roots given as 32-bit values without sign extension work as well.
    auto plain = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
    EXPECT_EQ("x", ReadSz(plain, "Rights", "v"));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));

    HKEY h = readonly.h;
    readonly.h = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(h));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(h));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
}

TEST_F(RegistryTest, OddNamesAndDataSurviveTheFile) {
    const std::string kNames[] = {"", "quote\"back\\slash", "new\nline\ttab", std::string("nul\0inside", 10),
                                  "\x7f\x80\xff", "  blanks  "};
    const char16_t kLoneSurrogate[] = {u'a', 0xD800, u'b', 0};
    struct Case {
        DWORD type;
        bool wide;
        std::string data;
    };
    const Case kData[] = {
        {REG_SZ, false, std::string("\0", 1)},
        {REG_SZ, false, "no terminator"},
        {REG_MULTI_SZ, false, std::string("a\0b\0\0", 5)},
        {REG_SZ, true, std::string(reinterpret_cast<const char*>(kLoneSurrogate), sizeof kLoneSurrogate)},
        {REG_EXPAND_SZ, true, std::string("o\0d\0d", 5)},  // odd length
        {REG_BINARY, false, std::string()},
        {REG_DWORD, false, std::string("\"\\\n\x00", 4)},
    };
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_USERS, "Odd", key));
    for (size_t n = 0; n < std::size(kNames); ++n) {
        Key child;
        ASSERT_EQ(ERROR_SUCCESS, Create(key.h, (kNames[n] + "k").c_str(), child));
    }
    for (size_t i = 0; i < std::size(kData); ++i) {
        const Case& c = kData[i];
        std::string name = kNames[i % std::size(kNames)] + std::to_string(i);
        auto* bytes = reinterpret_cast<const BYTE*>(c.data.data());
        auto size = static_cast<DWORD>(c.data.size());
        if (c.wide) {
            std::u16string wname(name.begin(), name.end());  // a wide name made unit by unit from the bytes
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.h, wname.c_str(), 0, c.type, bytes, size));
        } else {
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.h, name.c_str(), 0, c.type, bytes, size));
        }
    }
    std::string before = win32tests::ReadFile(file_);
    win32test::ForgetRegistry();
    for (size_t i = 0; i < std::size(kData); ++i) {
        const Case& c = kData[i];
        SCOPED_TRACE(i);
        std::string name = kNames[i % std::size(kNames)] + std::to_string(i);
        DWORD type = 0, size = 64;
        char data[64];
        if (c.wide) {
            std::u16string wname(name.begin(), name.end());
            ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.h, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size));
        } else {
            ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key.h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size));
        }
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.data, std::string(data, size));
    }
    EXPECT_EQ(std::size(kNames), SubKeys(key.h).size());
    // Saving again after a fresh read writes the same file.
    ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "extra", "x"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(key.h, "extra"));
    EXPECT_EQ(before, win32tests::ReadFile(file_));
}

TEST_F(RegistryTest, AValueWrittenByAnotherProcessIsSeen) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Shared", key));
    ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "from", "parent"));
    for (int round = 0; round < 3; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Key mine;
            bool ok = Create(HKEY_CURRENT_USER, "Shared", mine) == ERROR_SUCCESS &&
                      ReadSz(HKEY_CURRENT_USER, "Shared", "from") == (round ? "child" : "parent") &&
                      SetSz(mine.h, "from", "child") == ERROR_SUCCESS &&
                      SetSz(mine.h, "round", std::to_string(round)) == ERROR_SUCCESS;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(std::string("child", 6), Query(key.h, "from"));
        EXPECT_EQ(std::to_string(round), ReadSz(HKEY_CURRENT_USER, "Shared", "round"));
    }
}

TEST_F(RegistryTest, CrashDuringSaveLeavesTheOldFileReadable) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Crash", key));
    ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "kept", std::string(4000, 'k')));
    std::string before = win32tests::ReadFile(file_);
    // The save dies half-way in a process of its own that shares this one's folder.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        win32test::CrashDuringNextRegistrySave();
        (void)SetSz(key.h, "lost", "never saved");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
    EXPECT_EQ(before, win32tests::ReadFile(file_));
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (savefile::IsTemporaryName(entry.path().filename().string(), "registry", nullptr))
                names.push_back(entry.path().filename().string());
        return names;
    };
    // What the save killed half-way left.
    ASSERT_EQ(1u, leftovers().size());
    win32test::ForgetRegistry();
    EXPECT_EQ(std::string(4000, 'k'), ReadSz(HKEY_CURRENT_USER, "Crash", "kept"));
    EXPECT_EQ("<error 2>", ReadSz(HKEY_CURRENT_USER, "Crash", "lost"));
    EXPECT_EQ(ERROR_SUCCESS, SetSz(key.h, "after", "fine"));
    EXPECT_EQ("fine", ReadSz(HKEY_CURRENT_USER, "Crash", "after"));
    EXPECT_TRUE(leftovers().empty());  // the next save cleared it away
}

TEST_F(RegistryTest, AFileThatCannotBeReadWholeIsNeverOverwritten) {
    const std::string kFiles[] = {
        "corvane-registry 1\nkey \"HKEY_CURRENT_USER\" \"Good\"\nvalue \"v\" 1 \"ok\\x00\"\nvalue broken\n",
        "some other program's settings\n",
    };
    for (size_t i = 0; i < std::size(kFiles); ++i) {
        SCOPED_TRACE(i);
        win32tests::WriteFile(file_, kFiles[i]);
        win32test::ForgetRegistry();
        EXPECT_EQ(i == 0 ? "ok" : "<error 2>", ReadSz(HKEY_CURRENT_USER, "Good", "v"));
        Key key;
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, Create(HKEY_CURRENT_USER, "New", key));
        EXPECT_EQ(kFiles[i], win32tests::ReadFile(file_));
    }
}

// The registry names programs the bridges start: a file another user may have written is neither
// read nor written. The built-in defaults stand, the file and its folder stay as they were, and
// standard error says why, once, in one line.
TEST_F(RegistryTest, AFileAnotherUserMayHaveWrittenIsRefusedAndLeftAlone) {
    constexpr uid_t kOtherUser = 65534;
    constexpr uid_t kThirdUser = 65533;  // neither the test's user nor the other's
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        mode_t fileMode;
        bool otherOwner;
        mode_t folderMode;
        const char* listOn;  // "file" or "folder": an access list there lets uid 65533 write it
        const char* said;    // part of the line on standard error
    } kCases[] = {
        {"a file anyone may write", 0666, false, 0700, nullptr, "mode 0666: anyone may write it; it must belong to you"},
        {"a file of another user", 0600, true, 0700, nullptr, "owner user nobody (uid 65534)"},
        {"a folder anyone may write", 0600, false, 0777, nullptr,
         "mode 0777: anyone may write it); it must belong to you or root"},
        {"a file another user may write through its access list", 0600, false, 0700, "file",
         "mode 0660: its access list lets "},
        {"a folder another user may write through its access list", 0600, false, 0700, "folder",
         "mode 0770: its access list lets "},
    };
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && !root) {
            skipped.Add(c.what, "a file of uid 65534 needs root to make");
            continue;
        }
        // Saved while it could be trusted.
        ASSERT_EQ(0, ::chmod(folder_.c_str(), 0700));
        win32test::ForgetRegistry();
        {
            Key key;
            ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Apps", key));
            ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "Paint", "/usr/bin/paint"));
        }
        ASSERT_EQ(0, ::chmod(file_.c_str(), c.fileMode));
        if (c.otherOwner) {
            ASSERT_EQ(0, ::chown(file_.c_str(), kOtherUser, kOtherUser));
        }
        ASSERT_EQ(0, ::chmod(folder_.c_str(), c.folderMode));
        if (c.listOn) {
            const std::string on = std::string(c.listOn) == "file" ? file_ : folder_;
            const uint16_t rights = on == file_ ? 6 : 7;  // read and write; a folder's also entered
            const int set = access_list::Set(on, {{access_list::kUser, rights, kThirdUser}}, rights);
            if (set == EOPNOTSUPP) {
                skipped.Add(c.what, "the file system of " + on + " takes no access lists");
                ASSERT_EQ(0, ::unlink(file_.c_str()));
                continue;
            }
            ASSERT_EQ(0, set) << std::strerror(set);
        }
        const std::string before = win32tests::ReadFile(file_);
        const std::vector<std::string> names = NamesIn(folder_);

        win32test::ForgetRegistry();
        CapturedErrors errors(folder_ + ".stderr");
        EXPECT_EQ("<error 2>", ReadSz(HKEY_CURRENT_USER, "Apps", "Paint")) << "the defaults: no such value";
        EXPECT_EQ("<error 2>", ReadSz(HKEY_CURRENT_USER, "Apps", "Paint"));
        Key made;
        EXPECT_EQ(ERROR_ACCESS_DENIED, Create(HKEY_CURRENT_USER, "New", made));
        const std::string said = errors.Text();
        ::unlink((folder_ + ".stderr").c_str());
        EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
        EXPECT_EQ(0u, said.rfind("registry: " + file_ + " refused: ", 0)) << said;
        EXPECT_NE(std::string::npos, said.find(c.said)) << said;
        EXPECT_NE(std::string::npos, said.find("The built-in defaults are used and the file is left alone")) << said;
        EXPECT_EQ(before, win32tests::ReadFile(file_));
        EXPECT_EQ(names, NamesIn(folder_)) << "nothing made beside it";
        ASSERT_EQ(0, ::unlink(file_.c_str()));
        if (c.listOn) {
            ASSERT_EQ(0, ::removexattr(folder_.c_str(), "system.posix_acl_access") == 0 || errno == ENODATA ? 0 : errno);
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// A registry file reached through a symbolic link is judged by the folder of the file the link leads
// to, where it is read from and where a save's temporary lands: the user's own link to a private file
// in a folder others may write is refused as that file itself would be; one into a private folder
// is read and saved through, the link staying a link.
TEST_F(RegistryTest, ALinkIsJudgedByTheFolderOfTheFileItLeadsTo) {
    const struct {
        const char* what;
        mode_t targetFolderMode;
        bool refused;
    } kCases[] = {
        {"a folder anyone may write", 0777, true},
        {"a sticky folder anyone may write, as /tmp", 01777, true},
        {"a private folder", 0700, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string shared = folder_ + "/shared";
        std::filesystem::create_directories(shared);
        // Saved there while it was the registry file itself, in a folder to trust.
        ASSERT_EQ(0, ::chmod(shared.c_str(), 0700));
        ::setenv("CORVANE_REGISTRY_FILE", (shared + "/registry").c_str(), 1);
        win32test::ForgetRegistry();
        {
            Key key;
            ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Apps", key));
            ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "Paint", "/usr/bin/paint"));
        }
        struct stat saved {};
        ASSERT_EQ(0, ::stat((shared + "/registry").c_str(), &saved));
        ASSERT_EQ(0600u, saved.st_mode & 07777);
        ASSERT_EQ(0, ::chmod(shared.c_str(), c.targetFolderMode));
        // The user's own link in a folder everybody may write, as /tmp: that folder is never judged,
        // so nothing of the registry's may be made in it.
        ASSERT_EQ(0, ::chmod(folder_.c_str(), 01777));
        ASSERT_EQ(0, ::symlink((shared + "/registry").c_str(), file_.c_str()));
        ::setenv("CORVANE_REGISTRY_FILE", file_.c_str(), 1);
        const std::string before = win32tests::ReadFile(shared + "/registry");

        const ReadAndWrite got = ReadThenWrite(folder_ + ".stderr");
        ExpectRefusedOrFollowed(got, c.refused ? "registry: " + file_ + " refused: its folder " + shared + " (" : "",
                                shared + "/registry", before);
        if (c.refused) {
            EXPECT_NE(std::string::npos, got.said.find("anyone may write it")) << got.said;
        } else {
            struct stat st {};
            ASSERT_EQ(0, ::lstat(file_.c_str(), &st));
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        EXPECT_EQ((std::vector<std::string>{"registry", "registry.lock"}), NamesIn(shared))
            << "no temporary left beside the file, and its lock made there";
        EXPECT_EQ((std::vector<std::string>{"registry", "shared"}), NamesIn(folder_)) << "nothing made beside the link";
        ASSERT_EQ(0, ::chmod(folder_.c_str(), 0700));
        win32test::ForgetRegistry();
        ASSERT_EQ(0, ::unlink(file_.c_str()));
        std::error_code ec;
        std::filesystem::remove_all(shared, ec);
    }
}

// A registry path that cannot be walked to a file fails a write with one line saying why, and
// nothing is made: neither the lock nor a temporary.
TEST_F(RegistryTest, APathThatLeadsNowhereFailsAWriteSayingWhyAndMakesNothing) {
    const struct {
        const char* what;
        std::string linkTo;  // what the registry path is a link to
        const char* said;
    } kCases[] = {
        {"a link loop", file_, "too many links"},
        {"a link into a missing folder", folder_ + "/missing/registry", "cannot be reached"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, ::symlink(c.linkTo.c_str(), file_.c_str()));
        const auto [read, created, said] = ReadThenWrite(folder_ + ".stderr");
        EXPECT_EQ("<error 2>", read);
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, created);
        EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
        EXPECT_EQ(0u, said.find("registry: the change is not saved to " + file_ + ": ")) << said;
        EXPECT_NE(std::string::npos, said.find(c.said)) << said;
        EXPECT_EQ(std::vector<std::string>{"registry"}, NamesIn(folder_)) << "nothing made";
        ASSERT_EQ(0, ::unlink(file_.c_str()));
    }
}

/// A lock file held by another process (as another user where the test may become one) until
/// Release: opened by the test's user, whose folder is private, before the child changes user.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ||
                ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1)
                ::_exit(1);
            char c;
            (void)::read(release[0], &c, 1);  // until the test closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 0;
        held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool Held() const { return held_; }
    pid_t Pid() const { return pid_; }
    /// Lets the lock go; true when the child held it and ended well.
    bool Release() {
        if (release_ >= 0)
            ::close(release_);
        release_ = -1;
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_)
            return false;
        pid_ = -1;
        return held_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

/// Whether /proc/locks lists pid holding a lock on the file at path, by the device and inode it
/// names (not listed from another pid namespace). Read a few times: a line can be skipped while
/// other locks come and go.
bool LockListed(pid_t pid, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    char file[64];
    std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (int reading = 0; reading < 3; ++reading) {
        std::istringstream locks(win32tests::ReadFile("/proc/locks"));
        for (std::string line; std::getline(locks, line);)
            if (line.find(" " + std::to_string(pid) + " ") != std::string::npos &&
                (line + " ").find(file) != std::string::npos && line.find("->") == std::string::npos)
                return true;
    }
    return false;
}

// A process that holds the registry file's lock for ever (stopped, or another user's) costs a
// write the lock's patience and one line naming the lock and, where the system shows it, the
// holder. Writes of the same process soon after try the lock once and fail at once with the same
// line; once that time has passed they wait again, and once the lock is free they go through.
// Where the registry path is a link, an older build locks beside the link: that lock is taken as
// well as the one beside the file the link leads to, and either held fails the write.
TEST_F(RegistryTest, ALockHeldElsewhereFailsAWriteAfterABoundedWait) {
    const std::string real = folder_ + "/real";
    const struct {
        const char* what;
        bool linked;       // the registry path is a link to real/registry
        std::string held;  // the lock the other process holds
    } kCases[] = {
        {"the lock beside the file", false, file_ + ".lock"},
        {"an older build's lock beside the link", true, file_ + ".lock"},
        {"the lock beside the file the link leads to", true, real + "/registry.lock"},
    };
    constexpr int kPatienceMs = 300;
    constexpr int kLongMs = 60000;  // a wait no write here may take
    const int patience = win32test::SetRegistryLockPatience(kPatienceMs);
    const int memory = win32test::SetRegistryLockMemory(kLongMs);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        win32test::ForgetRegistry();
        if (c.linked) {
            std::filesystem::create_directories(real);
            ASSERT_EQ(0, ::symlink((real + "/registry").c_str(), file_.c_str()));
        }
        Key key;
        ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Apps", key));
        EXPECT_TRUE(std::filesystem::exists(c.held)) << "the lock is made by a write";

        HeldLock other(c.held);
        ASSERT_TRUE(other.Held());
        const std::string pid = std::to_string(other.Pid());
        const std::string line = "registry: the lock " + c.held + " is held by another process" +
                                 (LockListed(other.Pid(), c.held) ? " (pid " + pid + ")" : std::string()) +
                                 " for longer than " + std::to_string(kPatienceMs) + " ms; the change is not saved\n";
        const auto write = [&](double* seconds) {
            CapturedErrors errors(folder_ + ".stderr");
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, SetSz(key.h, "Paint", "/usr/bin/paint"));
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const std::string said = errors.Text();
            ::unlink((folder_ + ".stderr").c_str());
            return said;
        };
        double seconds = 0;
        EXPECT_EQ(line, write(&seconds));
        EXPECT_GE(seconds, kPatienceMs / 1000.0) << "it waited its patience";
        EXPECT_EQ("", OverOptimisedBound("a write against a held lock", seconds, kPatienceMs / 1000.0 + 1.0, "s"));
        // Soon after, it does not wait: a wait here would take a minute and its line would say so.
        win32test::SetRegistryLockPatience(kLongMs);
        EXPECT_EQ(line, write(&seconds));
        win32test::SetRegistryLockPatience(kPatienceMs);
        win32test::SetRegistryLockMemory(0);
        EXPECT_EQ(line, write(&seconds));
        EXPECT_GE(seconds, kPatienceMs / 1000.0) << "later, it waits again";
        win32test::SetRegistryLockMemory(kLongMs);
        EXPECT_EQ("<error 2>", ReadSz(HKEY_CURRENT_USER, "Apps", "Paint")) << "the change was dropped";

        ASSERT_TRUE(other.Release()) << "the lock was not taken by the child";
        win32test::SetRegistryLockPatience(kLongMs);
        EXPECT_EQ(ERROR_SUCCESS, SetSz(key.h, "Paint", "/usr/bin/paint")) << "a free lock is taken at once";
        win32test::SetRegistryLockPatience(kPatienceMs);
        EXPECT_EQ("/usr/bin/paint", ReadSz(HKEY_CURRENT_USER, "Apps", "Paint"));
        std::error_code ec;
        std::filesystem::remove_all(real, ec);
        std::filesystem::remove(file_, ec);
        std::filesystem::remove(file_ + ".lock", ec);
    }
    win32test::SetRegistryLockPatience(patience);
    win32test::SetRegistryLockMemory(memory);
}

/// Runs the calling thread on that processor only (where the system lets it); gives back the
/// processors it could run on before.
cpu_set_t RunOn(int cpu) {
    cpu_set_t before, only;
    CPU_ZERO(&before);
    ::pthread_getaffinity_np(::pthread_self(), sizeof before, &before);
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    ::pthread_setaffinity_np(::pthread_self(), sizeof only, &only);
    return before;
}

// The line of a write against a held lock names the holder once, also while other locks come and
// go: the kernel lists locks a page at a time, one list per processor, and a lock taken between
// two pages in a list before the holder's shifts it, so that a line already read shows again on
// the next page (or one is skipped). The holder takes its lock on the last processor; enough
// locks are held on the first that its line lies past the first page, and threads there take and
// drop more meanwhile.
TEST_F(RegistryTest, ALockHolderIsNamedOnceWhileOtherLocksComeAndGo) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Apps", key));
    const int last = std::max(0, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    cpu_set_t mine = RunOn(last);
    HeldLock other(file_ + ".lock");
    ASSERT_TRUE(other.Held());
    const std::string pid = std::to_string(other.Pid());
    RunOn(0);

    constexpr int kHeld = 200, kThreads = 4, kChurned = 16;  // locks held; threads and locks each of those churns
    std::vector<int> files;
    for (int i = 0; i < kHeld + kThreads * kChurned; ++i) {
        files.push_back(::open((folder_ + "/other." + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_GE(files.back(), 0);
    }
    for (int i = 0; i < kHeld; ++i)
        ASSERT_EQ(0, ::flock(files[i], LOCK_EX));
    ::pthread_setaffinity_np(::pthread_self(), sizeof mine, &mine);
    // Whether the system shows the holder at all (not from another pid namespace), asked of
    // /proc/locks apart from the registry's own reading, before other locks come and go.
    const bool shown = LockListed(other.Pid(), file_ + ".lock");
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < kThreads; ++t)
        churn.emplace_back([&, first = kHeld + t * kChurned] {
            RunOn(0);
            while (!stop.load())
                for (int i = first; i < first + kChurned; ++i)
                    if (::flock(files[i], LOCK_EX | LOCK_NB) == 0)
                        ::flock(files[i], LOCK_UN);
        });

    constexpr int kPatienceMs = 50;
    const int patience = win32test::SetRegistryLockPatience(kPatienceMs);
    const int memory = win32test::SetRegistryLockMemory(60000);  // the writes after the first try once
    for (int write = 0; write < 400; ++write) {
        CapturedErrors errors(folder_ + ".stderr");
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, SetSz(key.h, "Paint", "/usr/bin/paint"));
        const std::string said = errors.Text();
        ::unlink((folder_ + ".stderr").c_str());
        // The holders the line names: "(pid A, B, ...)".
        std::vector<std::string> holders;
        const size_t open = said.find(" (pid ");
        if (open != std::string::npos) {
            std::istringstream list(said.substr(open + 6, said.find(')', open) - open - 6));
            for (std::string holder; std::getline(list, holder, ',');)
                holders.push_back(holder.substr(holder.find_first_not_of(' ')));
        }
        EXPECT_EQ(shown ? 1 : 0, std::count(holders.begin(), holders.end(), pid)) << said;
    }
    stop = true;
    for (auto& thread : churn)
        thread.join();
    win32test::SetRegistryLockPatience(patience);
    win32test::SetRegistryLockMemory(memory);
    for (const int fd : files)
        ::close(fd);
    EXPECT_TRUE(other.Release());
    if (!shown)
        GTEST_SKIP() << "this system shows no lock's holder (another pid namespace): that it is named was not checked";
}

// The folders a registry path names are made only once the walk reached them, one at a time from
// the last folder it accepted, and only in a folder held to the registry's rule: under the user's
// own folder they are made (the default ~/.config/corvane is missing on first use); in a folder
// everybody may write, or through a link another user planted, nothing is made and one line says
// why. The link is planted where the kernel's own rule for links (which holds only in sticky
// folders) never stops it, so that the walk's rule alone stands between it and the folder it names.
TEST_F(RegistryTest, MissingFoldersAreMadeOnlyWhereTheRuleTrustsTheFolderThatHoldsThem) {
    const std::string shared = folder_ + "/shared";  // sticky, everybody may write it
    const std::string open = folder_ + "/open";      // everybody may write it, not sticky
    const std::string victim = folder_ + "/victim";
    const struct {
        const char* what;
        std::string path;
        LONG created;
        std::string said;  // the line's start; "" for none
        bool planted;      // a link of uid 65534 at open/planted to victim
    } kCases[] = {
        {"missing folders under the user's own", folder_ + "/own/a/b/registry", ERROR_SUCCESS, "", false},
        {"a folder everybody may write", shared + "/sub/deeper/registry", ERROR_ACCESS_DENIED,
         "registry: the change is not saved to " + shared + "/sub/deeper/registry: the folder " + shared +
             "/sub is not made: its folder " + shared + " (",
         false},
        {"a link another user planted in a folder everybody may write", open + "/planted/sub/deeper/registry",
         ERROR_ACCESS_DENIED,
         "registry: " + open + "/planted/sub/deeper/registry refused: the link " + open +
             "/planted belongs to user nobody (uid 65534), and only links of your own or of root are followed; "
             "it leads to " + victim + ". ",
         true},
    };
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.planted && ::geteuid() != 0) {
            skipped.Add(c.what, "a link of uid 65534 needs root to make");
            continue;
        }
        for (const std::string& made : {shared, open, victim})
            std::filesystem::create_directories(made);
        ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
        ASSERT_EQ(0, ::chmod(open.c_str(), 0777));
        ASSERT_EQ(0, ::chmod(victim.c_str(), 0700));
        if (c.planted) {
            ASSERT_EQ(0, ::symlink(victim.c_str(), (open + "/planted").c_str()));
            ASSERT_EQ(0, ::lchown((open + "/planted").c_str(), 65534, 65534));
        }
        ::setenv("CORVANE_REGISTRY_FILE", c.path.c_str(), 1);
        const auto [read, created, said] = ReadThenWrite(folder_ + ".stderr");
        EXPECT_EQ("<error 2>", read);
        EXPECT_EQ(c.created, created);
        if (c.said.empty()) {
            EXPECT_EQ("", said);
            struct stat st {};
            EXPECT_EQ(0, ::stat(c.path.c_str(), &st)) << "saved";
            for (const char* made : {"/own", "/own/a", "/own/a/b"}) {
                ASSERT_EQ(0, ::stat((folder_ + made).c_str(), &st)) << made;
                EXPECT_EQ(0700u, st.st_mode & 07777) << made;
            }
        } else {
            EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
            EXPECT_EQ(0u, said.rfind(c.said, 0)) << said;
        }
        EXPECT_EQ(std::vector<std::string>{}, NamesIn(shared)) << "nothing made in the folder everybody may write";
        EXPECT_EQ(c.planted ? std::vector<std::string>{"planted"} : std::vector<std::string>{}, NamesIn(open))
            << "nothing made in the folder everybody may write";
        EXPECT_EQ(std::vector<std::string>{}, NamesIn(victim)) << "nothing made through the link";
        std::error_code ec;
        for (const std::string& made : {shared, open, victim})
            std::filesystem::remove_all(made, ec);
        win32test::ForgetRegistry();
    }
    ::setenv("CORVANE_REGISTRY_FILE", file_.c_str(), 1);
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// The registry is saved by the save's rule and walked by its rule for links: a link of another user,
// at the registry path or at a folder on the way, in any folder, is not followed; the file it names
// stays as it was, the built-in defaults are read and one line says why. A link of root's own in the
// same folders is followed: the file it leads to is read and written through it.
TEST_F(RegistryTest, ALinkIsFollowedOnlyWhereItIsTheUsersOwnOrRoots) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "links and folders of uid 65534 need root to make";
    const std::string victim = folder_ + "/victim";
    std::filesystem::create_directories(victim);
    ASSERT_EQ(0, ::chmod(victim.c_str(), 0700));
    ::setenv("CORVANE_REGISTRY_FILE", (victim + "/registry").c_str(), 1);
    {
        Key key;
        ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Apps", key));
        ASSERT_EQ(ERROR_SUCCESS, SetSz(key.h, "Paint", "/usr/bin/paint"));
    }
    const std::vector<std::string> victimNames = NamesIn(victim);
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
    } kFolders[] = {
        {"a folder only uid 65534 may write", 0755, 65534},
        {"a sticky folder of uid 65534 everybody may write", 01777, 65534},
        {"a folder of uid 65534 everybody may write", 0777, 65534},
        {"a folder of root's everybody may write", 0777, 0},
        {"a sticky folder of root's everybody may write", 01777, 0},
    };
    int n = 0;
    for (const auto& f : kFolders) {
        for (const uid_t linkOwner : {uid_t{65534}, uid_t{0}}) {
            for (const bool onTheWay : {false, true}) {
                SCOPED_TRACE(std::string(f.what) + (linkOwner ? ", uid 65534's link" : ", root's link") +
                             (onTheWay ? " to the folder" : " to the file"));
                const std::string folder = folder_ + "/f" + std::to_string(n++);
                std::filesystem::create_directories(folder);
                const std::string link = folder + (onTheWay ? "/planted" : "/registry");
                ASSERT_EQ(0, ::symlink((onTheWay ? victim : victim + "/registry").c_str(), link.c_str()));
                ASSERT_EQ(0, ::lchown(link.c_str(), linkOwner, linkOwner));
                ASSERT_EQ(0, ::chown(folder.c_str(), f.owner, f.owner));
                ASSERT_EQ(0, ::chmod(folder.c_str(), f.mode));
                const std::string path = folder + (onTheWay ? "/planted/registry" : "/registry");
                ::setenv("CORVANE_REGISTRY_FILE", path.c_str(), 1);
                const std::string before = win32tests::ReadFile(victim + "/registry");

                std::string refusal;  // root's link is followed
                if (linkOwner != 0)
                    refusal = "registry: " + path + " refused: the link " + link + " belongs to user nobody (uid 65534)";
                ExpectRefusedOrFollowed(ReadThenWrite(folder_ + ".stderr"), refusal, victim + "/registry", before);
                EXPECT_EQ(std::vector<std::string>{link.substr(folder.size() + 1)}, NamesIn(folder))
                    << "nothing made beside the link";
                EXPECT_EQ(victimNames, NamesIn(victim)) << "nothing left beside the file";
                win32tests::WriteFile(victim + "/registry", before);
            }
        }
    }
    ::setenv("CORVANE_REGISTRY_FILE", file_.c_str(), 1);
}

// A folder may be named with anything but '/' and NUL: every registry message that names it, or
// a path below it, in any part of the line (the file, its folder, a link, a lock, a reason), is
// one line with the name escaped, and no byte of it reaches the terminal as it is.
TEST_F(RegistryTest, EveryMessageIsOneLineWithItsPathsEscaped) {
    const std::string odd = folder_ + "/odd\x1b[31m\nname\xff";
    const std::string shown = folder_ + "/odd\\x1B[31m\\x0Aname\\xFF";
    const std::string registry = odd + "/registry";
    const struct {
        const char* what;
        std::function<void()> make;  // what the case needs beside an empty private odd
        const char* said;            // part of the line
        bool heldLock = false;       // another process holds the file's lock
    } kCases[] = {
        {"a folder anyone may write", [&] { ASSERT_EQ(0, ::chmod(odd.c_str(), 0777)); }, "refused: its folder "},
        {"a line that cannot be read", [&] { win32tests::WriteFile(registry, "corvane-registry 1\nvalue\n"); },
         ": line 2 cannot be read"},
        {"a link loop", [&] { ASSERT_EQ(0, ::symlink(registry.c_str(), registry.c_str())); }, "too many links"},
        {"a lock that is a folder", [&] { std::filesystem::create_directories(registry + ".lock"); },
         ".lock cannot be made: "},
        {"a missing folder in a folder anyone may write",
         [&] { ASSERT_EQ(0, ::chmod(odd.c_str(), 01777)); }, "is not made: its folder "},
        {"a lock held elsewhere", [&] { win32tests::WriteFile(registry + ".lock", ""); }, "is held by another process",
         true},
        {"a link another user planted in a folder anyone may write",
         [&] {
             ASSERT_EQ(0, ::chmod(odd.c_str(), 01777));
             ASSERT_EQ(0, ::symlink(file_.c_str(), registry.c_str()));
             ASSERT_EQ(0, ::lchown(registry.c_str(), 65534, 65534));
         },
         "refused: the link "},
    };
    SkippedCases skipped;
    const int patience = win32test::SetRegistryLockPatience(50);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).find("planted") != std::string::npos && ::geteuid() != 0) {
            skipped.Add(c.what, "a link of uid 65534 needs root to make");
            continue;
        }
        std::filesystem::create_directories(odd);
        ASSERT_EQ(0, ::chmod(odd.c_str(), 0700));
        c.make();
        const bool missing = std::string(c.what).find("missing") != std::string::npos;
        ::setenv("CORVANE_REGISTRY_FILE", (missing ? odd + "/sub/registry" : registry).c_str(), 1);
        std::unique_ptr<HeldLock> other;
        if (c.heldLock) {
            other = std::make_unique<HeldLock>(registry + ".lock");
            ASSERT_TRUE(other->Held());
        }
        const auto [read, created, said] = ReadThenWrite(folder_ + ".stderr");
        EXPECT_NE(ERROR_SUCCESS, created);
        EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
        EXPECT_EQ('\n', said.empty() ? 0 : said.back()) << said;
        EXPECT_NE(std::string::npos, said.find(c.said)) << said;
        EXPECT_NE(std::string::npos, said.find(shown)) << said;
        EXPECT_EQ(std::string::npos, said.find_first_of("\x1b\xff")) << said;
        if (other) {
            EXPECT_TRUE(other->Release());
        }
        std::error_code ec;
        std::filesystem::remove_all(odd, ec);
        win32test::ForgetRegistry();
    }
    win32test::SetRegistryLockPatience(patience);
    ::setenv("CORVANE_REGISTRY_FILE", file_.c_str(), 1);
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

/// A path of depth levels named "k", joined with '\'.
std::string DeepPath(size_t depth) {
    std::string path = "k";
    for (size_t i = 1; i < depth; ++i)
        path += "\\k";
    return path;
}

TEST_F(RegistryTest, KeyNamesAndDepthsStayWithinTheSystemsLimits) {
    Key deepest;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, DeepPath(512).c_str(), deepest));
    ASSERT_EQ(ERROR_SUCCESS, SetSz(deepest.h, "v", "bottom"));
    Key longest;
    const std::string name255(255, 'n');
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, name255.c_str(), longest));
    Key wide_name;  // 255 characters of two bytes each: counted in characters, not bytes
    std::string accented;
    for (int i = 0; i < 255; ++i)
        accented += "\xc3\xa9";
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, accented.c_str(), wide_name));

    const struct {
        const char* what;
        std::string path;
    } kRefused[] = {
        {"one level too deep", DeepPath(513)},
        {"far too deep", DeepPath(60000)},
        {"a name of 256 characters", std::string(256, 'n')},
        {"a long name below a short one", "Short\\" + std::string(300, 'n')},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.what);
        Key bad;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, Create(HKEY_CURRENT_USER, c.path.c_str(), bad));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(HKEY_CURRENT_USER, c.path.c_str(), 0, KEY_READ, &bad.h));
        EXPECT_EQ(nullptr, bad.h);
    }
    // A handle 512 levels down can open nothing deeper.
    Key below;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Create(deepest.h, "more", below));

    win32test::ForgetRegistry();
    EXPECT_EQ("bottom", ReadSz(HKEY_CURRENT_USER, DeepPath(512).c_str(), "v"));
}

TEST_F(RegistryTest, AFileWithTooDeepOrTooLongKeysIsReadAsFarAsItIsSound) {
    // A 60,000-level key line (about 240 KB) and a name of 300 characters, among sound lines.
    std::string text = "corvane-registry 1\nkey \"HKEY_CURRENT_USER\" \"Good\"\nvalue \"v\" 1 \"ok\\x00\"\n";
    text += "key \"HKEY_CURRENT_USER\"";
    for (int i = 0; i < 60000; ++i)
        text += " \"k\"";
    text += "\nvalue \"lost\" 1 \"x\\x00\"\n";
    text += "key \"HKEY_CURRENT_USER\" \"" + std::string(300, 'n') + "\"\n";
    text += "key \"HKEY_CURRENT_USER\" \"Later\"\nvalue \"v\" 1 \"later\\x00\"\n";
    win32tests::WriteFile(file_, text);
    win32test::ForgetRegistry();

    EXPECT_EQ("ok", ReadSz(HKEY_CURRENT_USER, "Good", "v"));
    EXPECT_EQ("later", ReadSz(HKEY_CURRENT_USER, "Later", "v"));
    EXPECT_EQ("<error 2>", ReadSz(HKEY_CURRENT_USER, "k", "lost"));  // no part of the deep line was kept
    // Damaged, so never written: the file stays as it is rather than growing with each save.
    Key key;
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, Create(HKEY_CURRENT_USER, "New", key));
    EXPECT_EQ(text, win32tests::ReadFile(file_));
}

// No key name holds a backslash: no path could reach such a key, and a listing would show it as the
// keys it seems to name. A key the file names with one is left out with its values and the keys
// below it, one line each naming it (its parts each between quotes, as its key line names them, so
// that a part starting with an escaped byte reads apart from a backslash: a\b then ESC and a\b\x1B
// name two keys) and saying its lines are kept. Nothing of them is lost: the nearest key above
// keeps them as they stand (blanks included) and a write of another key writes them back byte for
// byte after that key's values, where a read finds them again; the key a -> b that the left-out
// a\b seems to name is read and listed once, and a key named only on a left-out line is made.
TEST_F(RegistryTest, AKeyWhoseNameHoldsABackslashIsLeftOutAndWrittenBackAsItStands) {
    const std::string text = R"(corvane-registry 1
key "HKEY_CURRENT_USER" "T" "a" "b"
value "v" 1 "two keys\x00"
key "HKEY_CURRENT_USER" "T" "a\\b"
value "v" 1 "one key\x00"
value   "w"  1 "x\x00"
key "HKEY_CURRENT_USER" "T" "a\\b" "\x1b"
key "HKEY_CURRENT_USER" "T" "a\\b\\x1B"
key "HKEY_CURRENT_USER" "T" "\\"
key "HKEY_CURRENT_USER" "T" "Later"
value "v" 1 "later\x00"
key "HKEY_CURRENT_USER" "Only" "x\\y"
value "v" 1 "kept\x00"
key "HKEY_CURRENT_USER" "r\\s"
)";
    win32tests::WriteFile(file_, text);
    win32test::ForgetRegistry();
    const std::string said_file = folder_ + ".stderr";
    std::string said;
    {
        CapturedErrors errors(said_file);
        EXPECT_EQ("two keys", ReadSz(HKEY_CURRENT_USER, "T\\a\\b", "v"));
        said = errors.Text();
    }
    ::unlink(said_file.c_str());
    EXPECT_EQ("later", ReadSz(HKEY_CURRENT_USER, "T\\Later", "v"));
    Key t;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "T", 0, KEY_READ, &t.h));
    EXPECT_EQ((std::vector<std::string>{"a", "Later"}), SubKeys(t.h));
    EXPECT_EQ((std::vector<std::string>{"Only", "T"}), SubKeys(HKEY_CURRENT_USER));
    const std::string end = " is left out, with its values and the keys below it: a key's name holds no backslash; its "
                            "lines are kept as they stand and written back unchanged\n";
    const std::string at = "registry: " + file_ + ": line ";
    EXPECT_EQ(at + R"(4: the key "HKEY_CURRENT_USER" "T" "a\\b")" + end +
                  at + R"(7: the key "HKEY_CURRENT_USER" "T" "a\\b" "\x1B")" + end +
                  at + R"(8: the key "HKEY_CURRENT_USER" "T" "a\\b\\x1B")" + end +
                  at + R"(9: the key "HKEY_CURRENT_USER" "T" "\\")" + end +
                  at + R"(12: the key "HKEY_CURRENT_USER" "Only" "x\\y")" + end +
                  at + R"(14: the key "HKEY_CURRENT_USER" "r\\s")" + end,
              said);

    // Written again with them: each kept line as it stands after the values of the key above it
    // (the root's first), then that key's sub-keys.
    Key made;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "New", made));
    const std::string written = R"(corvane-registry 1
key "HKEY_CURRENT_USER" "r\\s"
key "HKEY_CURRENT_USER" "New"
key "HKEY_CURRENT_USER" "Only"
key "HKEY_CURRENT_USER" "Only" "x\\y"
value "v" 1 "kept\x00"
key "HKEY_CURRENT_USER" "T"
key "HKEY_CURRENT_USER" "T" "a\\b"
value "v" 1 "one key\x00"
value   "w"  1 "x\x00"
key "HKEY_CURRENT_USER" "T" "a\\b" "\x1b"
key "HKEY_CURRENT_USER" "T" "a\\b\\x1B"
key "HKEY_CURRENT_USER" "T" "\\"
key "HKEY_CURRENT_USER" "T" "a"
key "HKEY_CURRENT_USER" "T" "a" "b"
value "v" 1 "two keys\x00"
key "HKEY_CURRENT_USER" "T" "Later"
value "v" 1 "later\x00"
)";
    EXPECT_EQ(written, win32tests::ReadFile(file_));
    // Read from what was written, they are kept again: a second write leaves them as they were.
    win32test::ForgetRegistry();
    {
        CapturedErrors errors(said_file);
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, "New"));
        const std::string again = errors.Text();
        EXPECT_EQ(6, std::count(again.begin(), again.end(), '\n')) << again;
    }
    ::unlink(said_file.c_str());
    std::string without_new = written;
    without_new.erase(without_new.find("key \"HKEY_CURRENT_USER\" \"New\"\n"), 30);
    EXPECT_EQ(without_new, win32tests::ReadFile(file_));

    // The left-out keys are sub-keys of the key keeping them: a delete that refuses sub-keys
    // refuses it, a tree delete takes them with it.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, "Only"));
    EXPECT_NE(std::string::npos, win32tests::ReadFile(file_).find("\"kept\\x00\""));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, "Only"));
    EXPECT_EQ(std::string::npos, win32tests::ReadFile(file_).find("Only"));
    EXPECT_NE(std::string::npos, win32tests::ReadFile(file_).find("\"one key\\x00\""));
}

// A value line of a key left out is kept as it stands, but read all the same: one that cannot be
// read leaves the file unwritten, as such a line of any key does.
TEST_F(RegistryTest, AnUnreadableValueLineOfAKeyLeftOutLeavesTheFileUnwritten) {
    const std::string text = "corvane-registry 1\nkey \"HKEY_CURRENT_USER\" \"a\\\\b\"\nvalue \"v\" x \"y\"\n"
                             "key \"HKEY_CURRENT_USER\" \"Good\"\nvalue \"v\" 1 \"ok\\x00\"\n";
    win32tests::WriteFile(file_, text);
    win32test::ForgetRegistry();
    EXPECT_EQ("ok", ReadSz(HKEY_CURRENT_USER, "Good", "v"));
    Key key;
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, Create(HKEY_CURRENT_USER, "New", key));
    EXPECT_EQ(text, win32tests::ReadFile(file_));
}

// A key may hold tens of thousands of values: the file is read in time that grows with its size,
// every value is there in the order written, and a name written again in another case keeps its
// first place and takes the later data.
TEST_F(RegistryTest, AKeyOfManyValuesIsReadInTimeThatGrowsWithItsSize) {
    constexpr size_t kCounts[] = {2500, 20000};
    const auto fileOf = [&](size_t count) { return folder_ + "/registry-" + std::to_string(count); };
    for (size_t count : kCounts) {
        std::string text = "corvane-registry 1\nkey \"HKEY_CURRENT_USER\" \"Many\"\n";
        for (size_t i = 0; i < count; ++i)
            text += "value \"v" + std::to_string(i) + "\" 1 \"d" + std::to_string(i) + "\\x00\"\n";
        text += "value \"V1\" 1 \"again\\x00\"\n";
        win32tests::WriteFile(fileOf(count), text);
    }
    // The best of a few reads of each, taken in turn: a loaded machine delays some.
    double best[2] = {1e9, 1e9};
    for (int round = 0; round < 11; ++round)
        for (size_t which = 0; which < 2; ++which) {
            ::setenv("CORVANE_REGISTRY_FILE", fileOf(kCounts[which]).c_str(), 1);
            win32test::ForgetRegistry();
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ("again", ReadSz(HKEY_CURRENT_USER, "Many", "v1"));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            best[which] = std::min(best[which], seconds);
        }
    for (size_t count : kCounts) {
        SCOPED_TRACE(count);
        ::setenv("CORVANE_REGISTRY_FILE", fileOf(count).c_str(), 1);
        win32test::ForgetRegistry();
        Key key;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Many", 0, KEY_READ, &key.h));
        size_t found = 0;
        for (;; ++found) {
            char name[32], data[32];
            DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
            if (RegEnumValueA(key.h, static_cast<DWORD>(found), name, &nameSize, nullptr, &type,
                              reinterpret_cast<BYTE*>(data), &dataSize) != ERROR_SUCCESS)
                break;
            const std::string i = std::to_string(found);
            if (std::string(name) != (found == 1 ? "V1" : "v" + i) ||
                std::string(data) != (found == 1 ? "again" : "d" + i)) {
                ADD_FAILURE() << "value " << found << " reads " << name << " = " << data;
                break;
            }
        }
        EXPECT_EQ(count, found) << "every value, in the order written, the one named again in its first place";
    }
    ::setenv("CORVANE_REGISTRY_FILE", file_.c_str(), 1);
    EXPECT_EQ("", OverOptimisedBound("reading 20,000 values of one key (8 times 2,500)", best[1], 12 * best[0], "s"));
}

// Key and value lines may start with blanks and tabs, as the reader takes them: every key of a file
// of many indented keys reads with its own values, and a file of 100,000 of them (7 MB) is read in
// bounded time and memory (reading room for each key's values must not count to the file's end).
TEST_F(RegistryTest, IndentedKeysReadWithTheirOwnValuesInBoundedTimeAndMemory) {
    const char* const kIndents[] = {"  ", "\t", " \t ", "\t\t"};
    const auto fileOf = [&](size_t keys) {
        std::string text = "corvane-registry 1\n";
        for (size_t i = 0; i < keys; ++i) {
            const std::string n = std::to_string(i);
            text += std::string(kIndents[i % 4]) + "key \"HKEY_CURRENT_USER\" \"Keys\" \"K" + n + "\"\n";
            text += std::string(i % 2 ? kIndents[i / 2 % 4] : "") + "value \"v\" 1 \"d" + n + "\\x00\"\n";
            if (i % 100 == 0)
                text += " \t \n\tvalue \"w\" 4 \"\\x01\\x00\\x00\\x00\"\r\n";
        }
        return text;
    };
    win32tests::WriteFile(file_, fileOf(1000));
    win32test::ForgetRegistry();
    for (size_t i = 0; i < 1000; ++i) {
        const std::string key = "Keys\\K" + std::to_string(i);
        ASSERT_EQ("d" + std::to_string(i), ReadSz(HKEY_CURRENT_USER, key.c_str(), "v")) << key;
        Key opened;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened.h));
        DWORD count = 0;
        for (char name[8]; DWORD size = sizeof name;) {
            if (RegEnumValueA(opened.h, count, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            ++count;
        }
        EXPECT_EQ(i % 100 == 0 ? 2u : 1u, count) << key;
    }
    Key keep;
    EXPECT_EQ(ERROR_SUCCESS, Create(HKEY_CURRENT_USER, "Written", keep)) << "the file was read whole";

    const std::string big = folder_ + "/registry-big";
    win32tests::WriteFile(big, fileOf(100000));
    ::setenv("CORVANE_REGISTRY_FILE", big.c_str(), 1);
    const BoundedRun run = RunBounded(
        [] {
            win32test::ForgetRegistry();
            if (ReadSz(HKEY_CURRENT_USER, "Keys\\K99999", "v") != "d99999" ||
                ReadSz(HKEY_CURRENT_USER, "Keys\\K50000", "v") != "d50000")
                ::_exit(4);
        },
        /*cpuSeconds=*/30, /*memoryBytes=*/uint64_t{200} << 20);
    ::setenv("CORVANE_REGISTRY_FILE", file_.c_str(), 1);
    EXPECT_TRUE(run.finished) << run.why;
    RecordProperty("peak heap bytes", std::to_string(run.peakHeap));
    RecordProperty("cpu seconds", std::to_string(run.cpuSeconds));
}

// A key named again further on in the file goes on with the values it has: the values of each
// part are looked up among all of the key's, in any case, across the sizes where the room kept
// for a key's names runs out and grows (8, 16 and 32 values). Every value reads back in the order
// first written, a name written again (in any case) in its first place with its last data.
TEST_F(RegistryTest, AKeyNamedAgainKeepsEveryValueAcrossTheSizesWhereItsRoomGrows) {
    struct Part {
        int first, count;  // names v<first> .. v<first + count - 1>
        bool upper;        // written as V<n>
    };
    const struct {
        const char* what;
        std::vector<Part> parts;
    } kCases[] = {
        {"7, then an 8th", {{0, 7, false}, {7, 1, false}}},
        {"7, then an 8th and a 9th", {{0, 7, false}, {7, 2, true}}},
        {"8, then a 9th", {{0, 8, false}, {8, 1, false}}},
        // Names met again in other case on each side of the eighth value, where a key's values stop
        // being looked through and get their index, and in the key named again after it.
        {"7, then the 7th again and an 8th, then the 1st again", {{0, 7, false}, {6, 2, true}, {0, 1, true}}},
        {"8, then the 8th again and a 9th, then the 1st again", {{0, 8, false}, {7, 2, true}, {0, 1, true}}},
        {"9, then all 9 again", {{0, 9, false}, {0, 9, true}}},
        {"15, then a 16th, then a 17th", {{0, 15, false}, {15, 1, false}, {16, 1, true}}},
        {"16, then a 17th", {{0, 16, false}, {16, 1, false}}},
        {"32, then a 33rd", {{0, 32, false}, {32, 1, false}}},
        {"none, then 9", {{0, 0, false}, {0, 9, false}}},
        {"5, then 10 of which 5 again", {{0, 5, false}, {0, 10, true}, {3, 20, false}}},
        {"300, then 600 of which 300 again, then 300 more", {{0, 300, false}, {150, 600, true}, {900, 300, false}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string text = "corvane-registry 1\n";
        std::vector<std::pair<std::string, std::string>> expected;  // name and data, in order
        for (size_t p = 0; p < c.parts.size(); ++p) {
            const Part& part = c.parts[p];
            text += "key \"HKEY_CURRENT_USER\" \"Many\"\n";
            for (int n = part.first; n < part.first + part.count; ++n) {
                const std::string name = (part.upper ? "V" : "v") + std::to_string(n);
                const std::string data = "p" + std::to_string(p) + "-" + std::to_string(n);
                text += "value \"" + name + "\" 1 \"" + data + "\\x00\"\n";
                const auto same = std::find_if(expected.begin(), expected.end(), [&](const auto& value) {
                    return value.first.substr(1) == name.substr(1);
                });
                if (same == expected.end())
                    expected.emplace_back(name, data);
                else
                    *same = {name, data};
            }
            text += "key \"HKEY_CURRENT_USER\" \"Between\"\nvalue \"v0\" 1 \"between\\x00\"\n";
        }
        win32tests::WriteFile(file_, text);
        win32test::ForgetRegistry();
        Key key;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Many", 0, KEY_READ, &key.h));
        std::vector<std::pair<std::string, std::string>> read;
        for (;;) {
            char name[32], data[32];
            DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
            if (RegEnumValueA(key.h, static_cast<DWORD>(read.size()), name, &nameSize, nullptr, &type,
                              reinterpret_cast<BYTE*>(data), &dataSize) != ERROR_SUCCESS)
                break;
            read.emplace_back(name, data);
        }
        EXPECT_EQ(expected, read);
        EXPECT_EQ("between", ReadSz(HKEY_CURRENT_USER, "Between", "V0"));
    }
}

TEST_F(RegistryTest, ThreadsWritingAndReadingAtOnce) {
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    auto worker = [&](const char* mine, const char* other) {
        for (int i = 0; i < kRounds; ++i) {
            Key key;
            if (Create(HKEY_CURRENT_USER, "Threads", key) != ERROR_SUCCESS ||
                SetSz(key.h, mine, std::to_string(i)) != ERROR_SUCCESS)
                ++failures;
            std::string seen = ReadSz(HKEY_CURRENT_USER, "Threads", other);
            if (seen.rfind("<error", 0) == 0 && seen != "<error 2>")
                ++failures;
            if (ReadSz(HKEY_CURRENT_USER, "Threads", mine) != std::to_string(i))
                ++failures;
        }
    };
    std::thread a(worker, "a", "b");
    std::thread b(worker, "b", "a");
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    win32test::ForgetRegistry();
    EXPECT_EQ(std::to_string(kRounds - 1), ReadSz(HKEY_CURRENT_USER, "Threads", "a"));
    EXPECT_EQ(std::to_string(kRounds - 1), ReadSz(HKEY_CURRENT_USER, "Threads", "b"));
}

TEST_F(RegistryTest, DefaultFileFollowsXdgConfigHome) {
    ::unsetenv("CORVANE_REGISTRY_FILE");
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    EXPECT_EQ(ERROR_SUCCESS, SetSz(HKEY_CURRENT_USER, "where", "xdg"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_NE(std::string::npos, win32tests::ReadFile(folder_ + "/corvane/registry").find("\"where\" 1 \"xdg\\x00\""));
}

namespace {

/// Runs the registry tool with the test's environment; returns its exit code and standard output.
int RunRegedit(const std::vector<std::string>& args, std::string* out = nullptr) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        std::vector<char*> argv{const_cast<char*>(CORVANE_REGEDIT)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(CORVANE_REGEDIT, argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    if (out)
        *out = text;
    return WEXITSTATUS(status);
}

}  // namespace

TEST_F(RegistryTest, ToolSeedsValuesThatProgramsRead) {
    const std::string kKey = "HKEY_CURRENT_USER\\Software\\Corvane\\Tessara\\Directories";
    ASSERT_EQ(0, RunRegedit({"set", kKey, "Base Directory", "/opt/corvane/tessara"}));
    EXPECT_EQ("/opt/corvane/tessara", ReadSz(HKEY_CURRENT_USER, "Software\\Corvane\\Tessara\\Directories", "Base Directory"));

    // The other way: values written here are what the tool lists and reads.
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Seed", key));
    DWORD number = 1234;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.h, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));
    std::string out;
    EXPECT_EQ(0, RunRegedit({"get", "HKLM\\software\\corvane\\seed", "count"}, &out));
    EXPECT_EQ("1234\n", out);
    ASSERT_EQ(0, RunRegedit({"set", "--binary", "HKLM\\SOFTWARE\\Corvane\\Seed\\Sub", "Blob", "00 7f,ff"}));
    EXPECT_EQ(0, RunRegedit({"list", "HKLM\\SOFTWARE\\Corvane"}, &out));
    // A key's path as it is typed: one backslash between its parts.
    EXPECT_EQ("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Seed]\n"
              "\"Count\" = REG_DWORD 1234\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Seed\\Sub]\n"
              "\"Blob\" = REG_BINARY 00 7f ff\n",
              out);

    EXPECT_EQ(0, RunRegedit({"delete", "HKLM\\SOFTWARE\\Corvane\\Seed", "Count"}));
    EXPECT_EQ("<error 2>", Query(key.h, "Count"));
    EXPECT_EQ(1, RunRegedit({"get", "HKLM\\SOFTWARE\\Corvane\\Seed", "Count"}));
    EXPECT_EQ(0, RunRegedit({"delete-key", "HKLM\\SOFTWARE\\Corvane"}));
    EXPECT_EQ("<error 1018>", Query(key.h, "Count"));
    EXPECT_EQ(2, RunRegedit({"set", "--dword", kKey, "n", "twelve"}));
    EXPECT_EQ(2, RunRegedit({"get", "HKEY_NOWHERE\\x", "n"}));
    EXPECT_EQ(2, RunRegedit({"delete-key", "HKCU"}));
    // One separator at the end is taken as none; two are refused, as the listing's paths would
    // hold an empty part that pastes back as no key.
    EXPECT_EQ(0, RunRegedit({"list", "HKCU\\Software\\"}, &out));
    EXPECT_EQ(0u, out.find("[HKEY_CURRENT_USER\\Software]\n")) << out;
    EXPECT_EQ(2, RunRegedit({"list", "HKCU\\Software\\\\"}, &out));
    EXPECT_EQ(2, RunRegedit({"list", "HKCU\\\\"}, &out));
    EXPECT_EQ(2, RunRegedit({"set", "HKCU\\Software\\\\", "n", "x"}));
    EXPECT_EQ("/opt/corvane/tessara", ReadSz(HKEY_CURRENT_USER, "Software\\Corvane\\Tessara\\Directories", "Base Directory"));
}
