// For the format plug-ins' tests: the plug-in laid out as the build lays it out, beside the engine
// library in the folder "plugins" where an engine started without a plug-in folder looks, and a
// file opened there by the viewer application.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"

// Sets an environment variable for the test's life and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

/// Lays out the engine library and the plug-ins (each path with the file name it gets in the folder
/// "plugins") under dir's "viewer" folder and starts the viewer application on that engine, with a
/// registry, home and state of dir's own (taken at its start) and its standard error to errorFile
/// when one is given. True when the application started.
inline bool StartViewerApp(ChildProcess& app, const ScratchDir& dir,
                           const std::vector<std::pair<std::string, std::string>>& plugins,
                           const std::string& errorFile = {}) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.File("viewer/plugins"));
    fs::copy_file(ORBIX3D_LIBRARY, dir.File("viewer/Orbix3d.so"));
    for (const auto& [path, name] : plugins)
        fs::copy_file(path, dir.File("viewer/plugins/" + name));
    ScopedEnv registry("CORVANE_REGISTRY_FILE", dir.File("registry"));
    ScopedEnv home("HOME", dir.Path());
    ScopedEnv state("XDG_STATE_HOME", dir.File("state"));
    return app.Start({VIEWERAPP_PROGRAM, "--engine", dir.File("viewer/Orbix3d.so")}, errorFile);
}

/// Copies the engine library and the plug-in (as pluginName in its folder "plugins") into dir,
/// writes the bytes to the file, and has the viewer application started on that engine open it:
/// the file opens, the scene is the one expected (the application's "scene" answer) and the engine
/// leaves its plug-in cache beside the plug-in.
inline void ExpectTheViewerOpens(const ScratchDir& dir, const std::string& plugin, const std::string& pluginName,
                                 const std::string& file, const std::string& bytes, const std::string& scene) {
    namespace fs = std::filesystem;
    std::ofstream(dir.File(file), std::ios::binary) << bytes;
    ChildProcess app;
    ASSERT_TRUE(StartViewerApp(app, dir, {{plugin, pluginName}}));
    auto ask = [&](const std::string& command) {
        app.Send(command + "\n");
        return app.ReadLine(10000);
    };
    EXPECT_EQ(app.ReadLine(10000).rfind("loaded ", 0), 0u);
    EXPECT_EQ(ask("start wide").rfind("started api=", 0), 0u);
    EXPECT_EQ(ask("frame 160 120").rfind("frame ", 0), 0u);
    EXPECT_EQ(ask("open " + dir.File(file)), "result 1");
    EXPECT_EQ(ask("scene"), scene);
    EXPECT_EQ(ask("stop").rfind("stopped ", 0), 0u);
    EXPECT_EQ(ask("quit"), "bye");
    EXPECT_TRUE(app.Wait(10000));
    EXPECT_EQ(app.ExitCode(), 0);
    EXPECT_TRUE(fs::exists(dir.File("viewer/plugins/$cache$.$p$")));
}
