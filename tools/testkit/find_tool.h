// Test helper: an outside program found through PATH, as a shell would find it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

/// The program's path from PATH, or "" when it is not installed.
inline std::string FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}
