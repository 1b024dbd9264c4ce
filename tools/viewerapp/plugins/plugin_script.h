// Shared by the stand-in plug-ins: the text file beside the plug-in that tells it how to answer,
// and the log of the commands it received. Both sit beside the library with its base name:
// "<base>.txt" (read at load) and "<base>.log" (one command number a line, appended).
#pragma once

#include "windows.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace plugin_script {

/// The library's path without its extension.
inline std::string BaseName(const void* addressInside) {
    // Asked as a plug-in asks on the real platform: the engine may have loaded the library
    // through a descriptor, whose name the loader keeps.
    HMODULE module = nullptr;
    char buffer[4096];
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(addressInside), &module))
        return {};
    const DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer)
        return {};
    std::string path(buffer, n);
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

/// Lines "key rest of line"; a key may appear several times.
inline std::multimap<std::string, std::string> Read(const std::string& base) {
    std::multimap<std::string, std::string> lines;
    std::ifstream in(base + ".txt");
    for (std::string line; std::getline(in, line);) {
        size_t space = line.find(' ');
        lines.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    return lines;
}

inline std::string Value(const std::multimap<std::string, std::string>& lines, const std::string& key,
                         const std::string& def = "") {
    auto it = lines.find(key);
    return it == lines.end() ? def : it->second;
}

inline void Log(const std::string& base, int command) {
    if (FILE* f = std::fopen((base + ".log").c_str(), "a")) {
        std::fprintf(f, "%d\n", command);
        std::fclose(f);
    }
}

/// Every entry call starts here: reads the text file on the first call and logs the command.
inline void Received(const void* entry, int command, std::string& base, std::multimap<std::string, std::string>& script) {
    if (base.empty()) {
        base = BaseName(entry);
        script = Read(base);
    }
    Log(base, command);
}

inline std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

/// Destroy, AddRef and Release of an object the stand-ins hand to the engine: one reference at
/// first, freed at the last Release.
template <typename Base>
class Counted : public Base {
public:
    int Destroy() override {
        delete this;
        return 1;
    }
    int AddRef() override { return ++count_; }
    int Release() override {
        if (--count_ > 0)
            return count_;
        Destroy();
        return 0;
    }

protected:
    virtual ~Counted() = default;

private:
    int count_ = 1;
};

}  // namespace plugin_script
