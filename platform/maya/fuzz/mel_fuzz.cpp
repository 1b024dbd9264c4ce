// libFuzzer target of the MEL interpreter: every input is MEL run on a fresh scene. The commands
// that reach outside the scene (files, plug-ins, ports, scripts, quitting) fail by their statement
// names, however a statement comes to run them: a fuzzer must not load libraries or write files it
// names. Everything else, file texture nodes and names of any spelling included, is fuzzed. Built
// only with CORVANE_FUZZ=ON under clang; scripts/fuzz-text.sh runs it.
#include <cstdint>
#include <string>

#include "maya_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    [[maybe_unused]] static const bool kFenced = [] {
        for (const char* name : {"commandPort", "file", "loadPlugin", "unloadPlugin", "quit", "source", "workspace"})
            mayahost::SetCommandFails(name);
        return true;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    mayahost::NewScene();
    mayahost::ClearCommandLog();  // the host logs every text it runs
    std::string result, error;
    (void)mayahost::RunMel(text, &result, &error);
    return 0;
}
