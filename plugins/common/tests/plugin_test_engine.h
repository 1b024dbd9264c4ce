// For the format plug-ins' tests: an engine of the test's own (its registry file, settings key and
// plug-in folder), the engine's message log as lines, and a fixture that starts the engine with the
// plug-in under test in its folder and runs the plug-in's import callback into fresh scenes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_engine.h"
#include "ox_filetype.h"
#include "ox_init.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "scratch_dir.h"
#include "win32_testing.h"

namespace plugintest {

/// Starts the engine with the plug-ins of dir's folder "plugins", its settings under the key given;
/// its OX_API object or null.
inline OX_API* StartEngine(ScratchDir& dir, const char* settingsKey) {
    setenv("CORVANE_REGISTRY_FILE", dir.File("registry").c_str(), 1);
    setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
    win32test::ForgetRegistry();
    OxSetSettingsKey(HKEY_CURRENT_USER, settingsKey);
    OxSetMainThread();
    std::u16string folder = OxToWide(dir.File("plugins"));
    ox_INITW init{};
    init.size = sizeof init;
    init.pluginFolder = folder.c_str();
    return reinterpret_cast<OX_API*>(InitVistara3D(&init));
}

inline void StopEngine() {
    while (OxEngine().Started())
        DoneVistara3D();
    OxClearMessageLog();
    win32test::ForgetRegistry();
}

/// One message of the engine's log.
struct LogLine {
    int kind;
    std::string text;
    bool operator==(const LogLine&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.kind << " '" << line.text << "'";
}

/// The engine's message log, oldest first.
inline std::vector<LogLine> MessageLog() {
    std::vector<LogLine> lines;
    const ox_PTRLIST* log = OxMessageLog();
    for (int i = 0; log && i < log->Count(); ++i) {
        const auto* m = static_cast<const ox_MESSAGE*>(log->Get(i));
        lines.push_back({m->kind, m->text ? OxToAnsi(m->text) : std::string()});
    }
    return lines;
}

/// The object's stored name; "" for none or a null object.
inline std::string NameOf(ox_NAMED* node) {
    std::string name(4096, '\0');
    if (node)
        node->GetName(name.data(), static_cast<int>(name.size()));
    name.resize(std::strlen(name.c_str()));
    return name;
}

/// An engine started with one plug-in copied into its folder (a test copies further plug-ins into
/// dir_'s folder "plugins" before calling SetUp); the plug-in's file type, the scenes the test made
/// (released at the end) and the log the engine's start left (cleared afterwards).
class PluginEngineTest : public ::testing::Test {
protected:
    PluginEngineTest(const char* plugin, const char* fileName, const char* settingsKey, const GUID& typeId)
        : plugin_(plugin), fileName_(fileName), settingsKey_(settingsKey), typeId_(typeId) {}

    void SetUp() override {
        std::filesystem::create_directories(dir_.File("plugins"));
        std::filesystem::copy_file(plugin_, dir_.File("plugins/" + fileName_));
        api_ = StartEngine(dir_, settingsKey_);
        ASSERT_NE(api_, nullptr);
        ASSERT_EQ(api_->GetTypeInfo(&typeId_, &type_), 1);
        ASSERT_NE(type_.handler, nullptr);
        startLog_ = MessageLog();
        OxClearMessageLog();
    }
    void TearDown() override {
        for (ox_SCENE* scene : scenes_)
            if (scene)
                scene->Release();
        StopEngine();
    }

    ox_SCENE* NewScene() {
        ox_SCENE* scene = api_->LoadSceneA(nullptr, 0);
        EXPECT_NE(scene, nullptr);
        scenes_.push_back(scene);
        return scene;
    }
    // Opens a file as the viewer does: its type found by the engine, the scene taken in whole.
    ox_SCENE* Open(const std::string& path) {
        ox_SCENE* scene = api_->LoadSceneA(path.c_str(), 0);
        if (scene)
            scenes_.push_back(scene);
        return scene;
    }
    // Runs the import callback on the file in a fresh empty scene; the callback's answer.
    int ImportFile(const std::string& path, ox_SCENE** out) {
        ox_IOSTREAM* in = api_->OpenStreamA(nullptr, path.c_str(), 0x901);
        EXPECT_NE(in, nullptr);
        ox_SCENE* scene = NewScene();
        const int result = type_.handler(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
        if (in)
            in->Release();
        *out = scene;
        return result;
    }
    // The same on bytes written to a file of that name first.
    int ImportBytes(const std::string& bytes, const std::string& name, ox_SCENE** out) {
        return ImportFile(Write(name, bytes), out);
    }
    // Writes the bytes to the file of that name in dir_, its folders made first; its path.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.File(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A stream reading the bytes, written to the file of that name first; null when it cannot be
    // opened.
    ox_IOSTREAM* OpenWritten(const std::string& name, const std::string& bytes) {
        return api_->OpenStreamA(nullptr, Write(name, bytes).c_str(), 0x901);
    }
    static std::vector<LogLine> Log() { return MessageLog(); }
    // The scene's mesh when it holds exactly one, else null.
    static ox_MESH* OnlyMesh(ox_SCENE* scene) {
        return scene->Meshes() && scene->Meshes()->Count() == 1 ? static_cast<ox_MESH*>(scene->Meshes()->Get(0))
                                                                 : nullptr;
    }

    ScratchDir dir_;
    OX_API* api_ = nullptr;
    ox_FILETYPE type_{};
    std::vector<LogLine> startLog_;
    std::vector<ox_SCENE*> scenes_;

private:
    std::string plugin_;
    std::string fileName_;
    const char* settingsKey_;
    GUID typeId_;
};

/// Debian's assimp-testmodels LightWave scenes: their folder, with the cube object they all name
/// copied into cubeFolder (made when missing), where their objects are looked for; empty when the
/// package is not installed.
inline std::filesystem::path AssimpLwsScenes(const std::filesystem::path& cubeFolder) {
    const std::filesystem::path models = "/usr/share/assimp/models/LWS";
    std::error_code error;
    if (!std::filesystem::exists(models / "simple_cube.lwo", error))
        return {};
    std::filesystem::create_directories(cubeFolder, error);
    std::filesystem::copy_file(models / "simple_cube.lwo", cubeFolder / "simple_cube.lwo",
                               std::filesystem::copy_options::overwrite_existing, error);
    return models;
}

}  // namespace plugintest
