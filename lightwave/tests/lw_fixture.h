// A test's own registry file, exchange folder ("Temp Directory", mode 0700), private folder and
// shared-memory namespace, so that tests and the programs they start never meet another test's.
#pragma once

#include "CvI8N.h"
#include "CvInstallPaths.h"
#include "CvLWPaths.h"
#include "scratch_dir.h"
#include "windows.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class LWFixture : public testing::Test {
protected:
    void SetUp() override {
        registry_ = dir_.File("registry");
        temp_ = dir_.File("exchange");
        setenv("CORVANE_REGISTRY_FILE", registry_.c_str(), 1);
        // The channels between processes and the private folder live in a folder of the test's
        // own, with a short name: a window channel is a Unix-domain socket, whose path may not be
        // longer than 107 bytes.
        char shortDir[] = "/tmp/lw-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(shortDir));
        channels_ = shortDir;
        setenv("TMPDIR", channels_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", "", 1);
        ASSERT_EQ(0, ::mkdir(temp_.c_str(), 0700));
        SetValue("Temp Directory", temp_);
    }
    void TearDown() override {
        unsetenv("CORVANE_REGISTRY_FILE");
        unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(channels_, ec);
        // The bridge's string table is the program's: the keys this test looked up and the texts it
        // loaded go with it. Without a resource folder, the shut-down writes no key list.
        CvSetResourceDirectory(UIString(""));
        CvShutdownStringtable();
        CvLoadLanguageStringtable("none");
    }

    static void SetValue(const char* name, const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kCvLWDirectoriesKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                                static_cast<DWORD>(value.size() + 1)));
        RegCloseKey(key);
    }
    static void DeleteKey() { RegDeleteKeyA(HKEY_CURRENT_USER, kCvLWDirectoriesKey); }
    static bool KeyExists() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kCvLWDirectoriesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static bool Exists(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    static unsigned Mode(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    ScratchDir dir_;
    std::string registry_, temp_, channels_;
};
