// libFuzzer target of the resource compiler: every input is a resource script, compiled and turned
// into the C++ table as the build does. Built only with CORVANE_FUZZ=ON under clang;
// scripts/fuzz-text.sh runs it.
#define main win32_rc_main
#include "../rc/main.cpp"
#undef main

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The script's folder holds nothing else, so files it names are simply missing.
    static const std::string script = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/rc-fuzz-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        return folder + "/in.rc";
    }();
    if (FILE* f = std::fopen(script.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    Compiler compiler(script);
    std::vector<Resource> resources;
    std::vector<std::string> inputs;
    if (compiler.Run(resources, inputs))
        (void)Generate(resources);
    return 0;
}
