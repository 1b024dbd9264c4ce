// libFuzzer targets of the plug-in cache "$cache$.$p$" (plugin_cache_fuzz) and the plug-in
// configuration "$plugin$.cfg" (plugin_config_fuzz, CORVANE_FUZZ_PLUGIN_CONFIG): every input is
// put in a plug-in folder of its own as that file, and the engine starts on the folder and stops
// again, reading the file (and, for the cache, writing it anew) as at every start. Built only with
// CORVANE_FUZZ=ON under clang; scripts/fuzz-engine.sh runs them.
#include "ox_engine.h"
#include "ox_message.h"
#include "ox_plugins.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "win32_testing.h"
#include "windows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#ifdef CORVANE_FUZZ_PLUGIN_CONFIG
constexpr const char16_t* kFileName = kOxPluginConfigName;
#else
constexpr const char16_t* kFileName = kOxPluginCacheName;
#endif

// The run's own folder (mode 0700: the engine takes plug-in files only from such a folder), its
// plug-in folder inside it, the registry and the log beside it.
const std::string& Folder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/plugin-fuzz-" + std::to_string(getpid());
        ::mkdir(base.c_str(), 0700);
        ::mkdir((base + "/plugins").c_str(), 0700);
        return base;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("CORVANE_REGISTRY_FILE", (Folder() + "/registry").c_str(), 1);
    setenv("XDG_STATE_HOME", (Folder() + "/state").c_str(), 1);
    OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\PluginFuzz");
    OxSetMainThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string plugins = OxToWide((Folder() + "/plugins").c_str());
    const std::string file = Folder() + "/plugins/" + OxToAnsi(kFileName);
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    ox_INITW init{};
    init.size = sizeof init;
    init.pluginFolder = plugins.c_str();
    if (InitVistara3D(&init))
        DoneVistara3D();
    OxClearMessageLog();
    win32test::ClearMessageBoxLog();
    return 0;
}
