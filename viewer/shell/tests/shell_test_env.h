// Test helpers of the shell: a registry and a folder of the test's own, the main thread, and an
// empty message-box log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_engine.h"
#include "ox_message.h"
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

/// A plug-in folder of the test's own, filled with copies of the stand-in plug-ins.
class PluginFolderTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        plugins_ = dir_.File("plugins");
        std::filesystem::create_directories(plugins_);
    }
    void TearDown() override {
        while (OxEngine().Started())
            DoneVistara3D();
        OxClearMessageLog();
        ShellTest::TearDown();
    }
    // A copy of a stand-in plug-in under the name, with its text file.
    void AddPlugin(const char* library, const std::string& name, const std::string& script) {
        std::filesystem::copy_file(library, plugins_ + "/" + name + ".oxd",
                                   std::filesystem::copy_options::overwrite_existing);
        WriteFile(plugins_ + "/" + name + ".txt", script);
    }
    // The commands the plug-in received, in order.
    std::vector<int> Received(const std::string& name) {
        std::vector<int> commands;
        std::ifstream in(plugins_ + "/" + name + ".log");
        for (int c; in >> c;)
            commands.push_back(c);
        return commands;
    }
    OX_API* Start() { return StartEngine(plugins_); }
    std::string plugins_;
};

}  // namespace shelltest
