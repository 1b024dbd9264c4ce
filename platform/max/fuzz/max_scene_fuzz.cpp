// libFuzzer target of the 3ds max stand-in's scene files: every input is loaded as a scene (nodes,
// objects, materials and maps, the library, each modifier's own chunks), and what loaded is saved
// and loaded again. With CORVANE_FUZZ_MAX_PLUGIN naming a plug-in (the bridge's Corvane50.dlu),
// its modifier classes read their chunks too. Built only with CORVANE_FUZZ=ON under clang;
// scripts/fuzz-hosts.sh runs it.
#include "max_host.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Scratch(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/max-fuzz-" + std::to_string(getpid()) + "-" + name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    maxhost::Reset();
    if (const char* plugin = std::getenv("CORVANE_FUZZ_MAX_PLUGIN"); plugin && *plugin) {
        std::string error;
        if (!maxhost::LoadPlugin(plugin, &error))
            std::fprintf(stderr, "max_scene_fuzz: %s\n", error.c_str());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = Scratch("in.cvmax");
    static const std::string again = Scratch("again.cvmax");
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::string error;
    if (maxhost::LoadScene(input, &error) && maxhost::SaveScene(again, &error))
        (void)maxhost::LoadScene(again, &error);
    maxhost::NewScene();
    return 0;
}
