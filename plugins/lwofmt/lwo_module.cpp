#include "lwo_module.h"

#include <map>
#include <mutex>
#include <thread>

namespace {

OX_API* g_api = nullptr;
HMODULE g_module = nullptr;
ox_PLUGIN* g_plugin = nullptr;

// The load context of each thread that asked for one. Not thread storage: the engine unloads the
// plug-in while the threads that loaded with it live on, and the loader keeps each such thread's
// block of the module's thread storage past the unload; the leak check at the end of a
// sanitizer-built process walks the stale block, faults, and the process exits 1 with no report.
// A map keeps the references it handed out while others are added; an entry holds the defaults
// again once its thread's load is over, so a thread id used again finds nothing of the last one.
std::mutex g_loadsLock;
std::map<std::thread::id, LwoLoadContext> g_loads;

}  // namespace

OX_API* LwoApi() { return g_api; }
HMODULE LwoModule() { return g_module; }
ox_PLUGIN* LwoPluginRecord() { return g_plugin; }

void LwoSetApi(OX_API* api, HMODULE module) {
    g_api = api;
    g_module = module;
    g_plugin = api && module ? api->GetPlugin(module) : nullptr;
}

LwoLoadContext& LwoLoad() {
    std::lock_guard<std::mutex> lock(g_loadsLock);
    return g_loads[std::this_thread::get_id()];
}

int IsLayerWanted(int number) {
    const int filter = LwoLoad().layerFilter;
    return filter < 0 || filter == number ? 1 : 0;
}
