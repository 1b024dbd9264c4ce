// libFuzzer target of the registry file: every input is the file, read through the Reg* calls
// (every key listed with its values, as regedit list does) and written back by one change. Built
// only with CORVANE_FUZZ=ON under clang; scripts/fuzz-text.sh runs it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "win32_testing.h"
#include "windows.h"

static void ListKey(HKEY key, int depth) {
    char name[512];
    BYTE data[512];
    for (DWORD i = 0; i < 64; ++i) {
        DWORD name_size = sizeof name, data_size = sizeof data, type = 0;
        LONG status = RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            break;
    }
    std::vector<std::string> children;
    for (DWORD i = 0; i < 64; ++i) {
        DWORD name_size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, name_size);
    }
    if (depth >= 16)
        return;
    for (const std::string& child : children) {
        // A name is opened only by the whole of it: one cut at a zero byte (or empty) names another
        // key, its parent itself for a name that starts with one, and the walk would fan out
        // through the same keys again and again instead of reaching new ones.
        if (child.empty() || std::strlen(child.c_str()) != child.size())
            continue;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS)
            continue;
        ListKey(sub, depth + 1);
        RegCloseKey(sub);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/registry-fuzz-" + std::to_string(getpid());
        setenv("CORVANE_REGISTRY_FILE", path.c_str(), 1);
        return path;
    }();
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    win32test::ForgetRegistry();
    const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
    for (HKEY root : roots)
        ListKey(root, 0);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        (void)RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
        RegCloseKey(key);
    }
    return 0;
}
