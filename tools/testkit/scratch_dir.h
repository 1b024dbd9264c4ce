// Test helper: a fresh folder per test, named after the test, removed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

/// The running test's suite and name as one part of a path: a parameterised test's names hold
/// '/' ("Prefix/Suite", "Name/0"), which becomes '-', or the folder would be made several levels
/// deep and only its last level removed.
inline std::string TestPathPart() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string part = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : part)
        if (c == '/')
            c = '-';
    return part;
}

class ScratchDir {
public:
    ScratchDir() {
        path_ = std::filesystem::path(testing::TempDir()) /
                ("corvane-" + TestPathPart() + "-" + std::to_string(getpid()));
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_, ec);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    /// The folder, without a trailing '/'.
    std::string Path() const { return path_.string(); }
    /// A path inside the folder.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
