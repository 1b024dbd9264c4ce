/*
 * Holds the engine interface, this module and its plug-in record, all set together by XsiSetApi;
 * each getter answers null until then.
 */
#include "xsi_module.h"

namespace {

OX_API* g_api = nullptr;
HMODULE g_module = nullptr;
ox_PLUGIN* g_plugin = nullptr;

}  // namespace

OX_API* XsiApi() { return g_api; }
HMODULE XsiModule() { return g_module; }
ox_PLUGIN* XsiPluginRecord() { return g_plugin; }

void XsiSetApi(OX_API* api, HMODULE module) {
    g_api = api;
    g_module = module;
    g_plugin = api && module ? api->GetPlugin(module) : nullptr;
}
