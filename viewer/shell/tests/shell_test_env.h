// Test helpers of the shell: a registry and a folder of the test's own, the main thread, and an
// empty message-box log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ox_api.h"
#include "ox_engine.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "scratch_dir.h"
#include "win32_testing.h"

namespace shelltest {

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

/// Starts the engine with the plug-ins of the folder; the OX_API object (null when none).
inline OX_API* StartEngine(const std::string& pluginFolder) {
    std::u16string folder = OxToWide(pluginFolder);
    ox_INITW init{};
    init.size = sizeof init;
    init.pluginFolder = folder.c_str();
    return reinterpret_cast<OX_API*>(InitVistara3D(&init));
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        setenv("XDG_STATE_HOME", dir_.File("state").c_str(), 1);
        win32test::ForgetRegistry();
        win32test::ClearMessageBoxLog();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\ShellTest");
        OxSetMainThread();
    }
    void TearDown() override { win32test::ForgetRegistry(); }
    ScratchDir dir_;
};

}  // namespace shelltest
