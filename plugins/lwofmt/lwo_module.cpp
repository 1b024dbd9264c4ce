#include "lwo_module.h"

namespace {

OX_API* g_api = nullptr;
HMODULE g_module = nullptr;
ox_PLUGIN* g_plugin = nullptr;
thread_local LwoLoadContext t_load;

}  // namespace

OX_API* LwoApi() { return g_api; }
HMODULE LwoModule() { return g_module; }
ox_PLUGIN* LwoPluginRecord() { return g_plugin; }

void LwoSetApi(OX_API* api, HMODULE module) {
    g_api = api;
    g_module = module;
    g_plugin = api && module ? api->GetPlugin(module) : nullptr;
}

LwoLoadContext& LwoLoad() { return t_load; }

int IsLayerWanted(int number) { return t_load.layerFilter < 0 || t_load.layerFilter == number ? 1 : 0; }
