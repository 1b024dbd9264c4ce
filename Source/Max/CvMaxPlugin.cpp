#include "CvMaxPlugin.h"

#include "CvInstallPaths.h"
#include "CvMaxCourier.h"
#include "CvMaxExport.h"
#include "CvMaxMainThread.h"
#include "Mercator.h"
#include "CvStartup.h"

#include <dlfcn.h>

#include <filesystem>
#include <new>
#include <string>

namespace {

// Process-wide state of the library. Every entry point runs on the host's main thread.
HINSTANCE g_module = nullptr;
CvMaxPlugin* g_plugin = nullptr;
bool g_created = false;
CvMaxCore* g_core = nullptr;

CvMaxPluginClassDesc g_pluginDesc;
MercatorClassDesc g_mercatorDesc;

}  // namespace

// The courier start-up makes the 3ds max courier through this factory.
CvCourier* CvCreateHostCourier(const char* application) {
    return CvMaxCourier::Create(application);
}

CvMaxCore::CvMaxCore() {
    CvStartupCore();
    CvStartupCourier();
}

CvMaxCore::~CvMaxCore() {
    CvShutdownCore();
}

UIString CvMaxLibraryFolder() {
    // Any address inside this library names the file it was loaded from.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&CvMaxLibraryFolder), &info) || !info.dli_fname)
        return UIString::FromText("");
    // A library loaded by a relative name is named so here; the folder is kept absolute, so that
    // it stays right when the working directory changes.
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(info.dli_fname, ec);
    std::string path = ec ? std::string(info.dli_fname) : full.lexically_normal().string();
    const size_t slash = path.find_last_of("/\\");
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    return UIString::FromText((path + "/").c_str());
}

void* CvMaxPluginClassDesc::Create(BOOL) {
    if (g_created)
        return g_plugin;
    CvMaxPlugin* plugin = new (std::nothrow) CvMaxPlugin;
    // Without the object nothing is marked made, so a later Create tries again.
    if (!plugin)
        return nullptr;
    // Requests from the applications reach 3ds max through a window of this (the main) thread;
    // it exists before the courier can take any.
    CvMaxStartMainThread();
    if (!g_core)
        g_core = new (std::nothrow) CvMaxCore;
    g_plugin = plugin;
    g_created = true;
    CvSetBasePath(CvMaxLibraryFolder());
    return g_plugin;
}

HINSTANCE CvMaxPluginClassDesc::HInstance() {
    return g_module;
}

void* MercatorClassDesc::Create(BOOL) {
    return static_cast<Modifier*>(new (std::nothrow) Mercator);
}

ClassDesc* CvMaxClassDesc(int index) {
    switch (index) {
    case 0:
        return &g_pluginDesc;
    case 1:
        return &g_mercatorDesc;
    default:
        return nullptr;
    }
}

void CvMaxSetModuleHandle(HINSTANCE module) {
    g_module = module;
}

HINSTANCE CvMaxModuleHandle() {
    return g_module;
}

CvMaxPlugin* CvMaxPluginInstance() {
    return g_plugin;
}

void CvMaxPluginShutdown() {
    // Requests waiting for this thread end first: the core's shut-down waits for them.
    CvMaxStopMainThread();
    delete g_plugin;
    g_plugin = nullptr;
    g_created = false;
    delete g_core;
    g_core = nullptr;
    CvMaxReleaseDefaultMaterial();
}
