// A private folder per test, and a registry file inside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "win32_testing.h"
#include "windows.h"

namespace win32tests {

/// "<private temp folder>win32-tests/<suite>.<test>-<pid>", created empty.
inline std::string MakeTestFolder() {
    char temp[MAX_PATH];
    EXPECT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string(temp) + "win32-tests/" + info->test_suite_name() + "." + info->name() +
                         "-" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    return folder;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

/// Points the registry at a file of the test's own folder and forgets what was read before.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = MakeTestFolder();
        file_ = folder_ + "/registry";
        ::setenv("CORVANE_REGISTRY_FILE", file_.c_str(), 1);
        win32test::ForgetRegistry();
    }
    void TearDown() override {
        win32test::ForgetRegistry();
        ::unsetenv("CORVANE_REGISTRY_FILE");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::string folder_;
    std::string file_;
};

}  // namespace win32tests
