// Test helper: the POSIX shared-memory objects of one test's namespace that stand now.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

/// The names in /dev/shm that share posix_name's namespace ("cv-<uid>-<ns>-", the name up to its
/// last '-', without its leading '/').
inline std::vector<std::string> SharedObjectsBeside(const std::string& posix_name) {
    const std::string prefix = posix_name.substr(1, posix_name.rfind('-'));
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}
