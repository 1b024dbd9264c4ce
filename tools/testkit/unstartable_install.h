// Test helper: an application installed where no program starts, as its installer would record it,
// in a registry of the test's own (the Windows stand-in's: a test that includes this links it).
#pragma once

#include "win32_testing.h"
#include "windows.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

/// Makes `folder` holding a file named `program` that is no program, points the Windows stand-in's
/// registry at registry_file (the test's guard puts the environment back; the test calls
/// win32test::ForgetRegistry() once done) and names `folder` there as the "Base Directory" under
/// key, say "Software\\Corvane Ltd\\Flatmap\\Directories". False when the folder, the file or the
/// registry refused.
inline bool InstallUnstartable(const std::string& registry_file, const char* key, const std::string& folder,
                               const char* program) {
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec || !(std::ofstream(folder + "/" + program) << "not a program"))
        return false;
    setenv("CORVANE_REGISTRY_FILE", registry_file.c_str(), 1);
    win32test::ForgetRegistry();
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG set = RegSetValueExA(handle, "Base Directory", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                    static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(handle);
    return set == ERROR_SUCCESS;
}
