// For the format plug-ins' benchmarks: the engine started once with the plug-ins a benchmark needs
// in a plug-in folder of its own, and a registry file and state folder of its own, all in a private
// temporary folder, so a run neither reads nor changes the user's settings.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "bench_clock.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#endif

// One definition for a program that includes both benchmark headers that give it.
#ifndef CORVANE_BENCH_SMALL_DEFINED
#define CORVANE_BENCH_SMALL_DEFINED
/// CORVANE_BENCH_SMALL set (and not "0"): the smoke test's sizes.
inline bool Small() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0';
}
#endif

/// A plug-in library to copy into the engine's plug-in folder, and the file name it gets there.
using BenchPlugin = std::pair<std::string, std::string>;

#ifdef OXEXT_PLUGIN
/// The services plug-in (its collector saves scenes) as the benchmarks' engines load it.
inline const BenchPlugin kOxextPlugin = {OXEXT_PLUGIN, "oxext.oxd"};
#endif
#ifdef LWOFMT_PLUGIN
inline const BenchPlugin kLwofmtPlugin = {LWOFMT_PLUGIN, "Lwofmt.oxd"};
#endif
#ifdef XSIFMT_PLUGIN
inline const BenchPlugin kXsifmtPlugin = {XSIFMT_PLUGIN, "Xsifmt.oxd"};
#endif

/// Makes $TMPDIR/<name>-XXXXXX (its path into *folder), copies the plug-ins into its "plugins"
/// folder, makes the sub-folders given, points the registry and state at it, and starts the engine
/// with the settings key given. The engine, or null.
inline OX_API* StartBenchEngine(const char* name, const std::vector<BenchPlugin>& plugins, const char* settingsKey,
                                std::string* folder, const std::vector<std::string>& subfolders = {}) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (!mkdtemp(path.data()))
        return nullptr;
    *folder = path;
    setenv("CORVANE_REGISTRY_FILE", (path + "/registry").c_str(), 1);
    setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
    mkdir((path + "/plugins").c_str(), 0700);
    for (const std::string& sub : subfolders)
        mkdir((path + "/" + sub).c_str(), 0700);
    std::error_code ec;
    for (const BenchPlugin& plugin : plugins)
        std::filesystem::copy_file(plugin.first, path + "/plugins/" + plugin.second, ec);
    OxSetSettingsKey(HKEY_CURRENT_USER, settingsKey);
    OxSetMainThread();
    const std::u16string pluginFolder = OxToWide(path + "/plugins");
    ox_INITW init{};
    init.size = sizeof init;
    init.pluginFolder = pluginFolder.c_str();
    return reinterpret_cast<OX_API*>(InitVistara3D(&init));
}

/// The engine of a benchmark program (null when it did not start) and its private temporary
/// folder, which holds the program's files too.
struct BenchEngine {
    OX_API* api = nullptr;
    std::string folder;
};

/// The program's engine, started on the first call by StartBenchEngine with the arguments given;
/// later calls give it back. StopBenchEngine(folder) ends it.
inline BenchEngine& TheBenchEngine(const char* name, const std::vector<BenchPlugin>& plugins, const char* settingsKey,
                                   const std::vector<std::string>& subfolders = {}) {
    static BenchEngine engine = [&] {
        BenchEngine started;
        started.api = StartBenchEngine(name, plugins, settingsKey, &started.folder, subfolders);
        return started;
    }();
    return engine;
}

/// A file the program generated in its engine's folder: its path and size.
struct BenchFile {
    std::string path;
    int64_t bytes = 0;
};

/// Writes bytes as the file name in folder.
inline BenchFile WriteBenchFile(const std::string& folder, const char* name, const std::string& bytes) {
    BenchFile file{folder + "/" + name, static_cast<int64_t>(bytes.size())};
    std::ofstream(file.path, std::ios::binary) << bytes;
    return file;
}

/// Ends the engine StartBenchEngine started and removes its folder.
inline void StopBenchEngine(const std::string& folder) {
    while (OxEngine().Started())
        DoneVistara3D();
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::remove_all(folder, ec);
}

/// One round of our side of a write benchmark: the scene saved through the engine as the type given
/// to path, only the save timed with clock (the message log is cleared after it); *bytes, when
/// given, gets the size of the file written. false when the save failed.
inline bool SaveThroughEngine(SideClock& clock, ox_SCENE* scene, const GUID& type, const std::string& path,
                              size_t* bytes = nullptr) {
    clock.Start();
    const int written = scene->SaveFileA(path.c_str(), &type, 0);
    clock.Stop();
    std::error_code ec;
    if (bytes)
        *bytes = static_cast<size_t>(std::filesystem::file_size(path, ec));
    OxClearMessageLog();
    return written != 0;
}

#ifdef CORVANE_HAVE_ASSIMP
/// One round of the peer's side of a write benchmark: the scene exported through Assimp in the
/// format given to path, only the export timed; *bytes as above. false when the export failed.
inline bool ExportThroughAssimp(SideClock& clock, Assimp::Exporter& exporter, const aiScene& scene, const char* format,
                                const std::string& path, size_t* bytes = nullptr) {
    clock.Start();
    const aiReturn result = exporter.Export(&scene, format, path, 0);
    clock.Stop();
    std::error_code ec;
    if (bytes)
        *bytes = result == aiReturn_SUCCESS ? static_cast<size_t>(std::filesystem::file_size(path, ec)) : 0;
    return result == aiReturn_SUCCESS;
}
#endif
