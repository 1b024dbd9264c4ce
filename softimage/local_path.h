// Paths as the host and the registry give them: '\' separators and a drive letter are taken the
// usual way.
#pragma once

#include <string>

/// The path with '\' turned into '/' and a leading drive letter ("C:") dropped.
inline std::string LocalPath(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\')
            c = '/';
    if (out.size() >= 2 && out[1] == ':' && ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z')))
        out.erase(0, 2);
    return out;
}
