// libFuzzer target of the MEL interpreter: every input is MEL run on a fresh scene. Commands that
// reach outside the scene (files, plug-ins, ports, scripts, quitting) are left out: a fuzzer must
// not load libraries or write files it names. Built only with CORVANE_FUZZ=ON under clang;
// scripts/fuzz-text.sh runs it.
#include <cstdint>
#include <string>
#include <string_view>

#include "maya_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const char* const kOutside[] = {"commandPort", "file", "loadPlugin", "unloadPlugin", "quit", "source",
                                           "workspace", "Cv", "cv", "Corvane"};
    for (const char* word : kOutside)
        if (text.find(word) != std::string::npos)
            return 0;
    mayahost::NewScene();
    std::string result, error;
    (void)mayahost::RunMel(text, &result, &error);
    return 0;
}
