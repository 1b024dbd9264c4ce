// An engine of the test's own for the object and scene format plug-in: its registry file and
// settings key, and a plug-in folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "lwo_module.h"
#include "plugin_test_engine.h"

namespace lwotest {

inline constexpr const char* kSettingsKey = "Software\\Corvane Ltd\\LwofmtTest";

/// Starts the engine with the plug-ins of dir's folder "plugins"; its OX_API object or null.
inline OX_API* StartEngine(ScratchDir& dir) { return plugintest::StartEngine(dir, kSettingsKey); }

inline void StopEngine() { plugintest::StopEngine(); }

/// The largest difference of two matrices' terms.
inline double MatrixDifference(const ox_MATRIX& a, const ox_MATRIX& b) {
    double most = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            most = std::max(most, std::fabs(static_cast<double>(a.m[r][c]) - b.m[r][c]));
    return most;
}

/// The engine started with the plug-in in its folder; type_ is the file type given.
class LwoEngineTest : public plugintest::PluginEngineTest {
protected:
    explicit LwoEngineTest(const GUID& typeId = kLwoTypeId)
        : PluginEngineTest(LWOFMT_PLUGIN, "Lwofmt.oxd", kSettingsKey, typeId) {}
};

#ifdef OXEXT_PLUGIN
/// The engine with the scene type, the keyframe collector beside the plug-in, and the plug-in's
/// entry points pointed at the engine (the scene writer's own functions are called directly).
class LwsEngineTest : public LwoEngineTest {
protected:
    LwsEngineTest() : LwoEngineTest(kLwsTypeId) {}
    void SetUp() override {
        std::filesystem::create_directories(dir_.File("plugins"));
        std::filesystem::copy_file(OXEXT_PLUGIN, dir_.File("plugins/oxext.oxd"));
        ASSERT_NO_FATAL_FAILURE(LwoEngineTest::SetUp());
        LwoSetApi(api_, nullptr);
    }
    void TearDown() override {
        LwoSetApi(nullptr, nullptr);
        LwoEngineTest::TearDown();
    }
    /// The scene saved to path in a layout (the SaveVersion option), each message of the save a
    /// failure, and opened again; null where either failed.
    ox_SCENE* SavedQuietlyAndOpened(ox_SCENE* scene, int version, const std::string& path) {
        EXPECT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", version), 1);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        OxClearMessageLog();
        if (scene->SaveFileA(path.c_str(), &kLwsTypeId, 0) != 1) {
            ADD_FAILURE() << "the scene was not saved";
            return nullptr;
        }
        for (const plugintest::LogLine& line : Log())
            ADD_FAILURE() << line.text;
        ox_SCENE* back = nullptr;
        EXPECT_EQ(ImportFile(path, &back), 1);
        return back;
    }
};
#endif

/// What another user (uid 65534) can do in a folder everybody may write: dir's folder "shared" (mode
/// 1777) holds, for each name, a link of that user's to dir's "victim/<name>", a file of ours that
/// says "precious". Needs root.
inline void PlantLinksOfAnotherUser(const ScratchDir& dir, std::initializer_list<const char*> names) {
    std::filesystem::create_directories(dir.File("victim"));
    std::filesystem::create_directories(dir.File("shared"));
    ASSERT_EQ(chmod(dir.File("shared").c_str(), 01777), 0);
    for (const char* name : names) {
        const std::string precious = dir.File(std::string("victim/") + name);
        std::ofstream(precious) << "precious";
        const std::string link = dir.File(std::string("shared/") + name);
        ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    }
}

}  // namespace lwotest
