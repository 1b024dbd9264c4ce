// Talon loaded by the Modeler stand-in's module host in the test process, with its resource folder
// (a copy of the shipped string-table files) and the test's own registry and exchange folder.
#pragma once

#include "CvI8N.h"
#include "CvInstallPaths.h"
#include "PaintAppProcess.h"
#include "lw_object.h"

#include "lightwave/lwmodule.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kStandIn = std::filesystem::path(CORVANE_PAINTAPP).parent_path() / "Tessara.exe";
const std::string kTalon = std::string(CORVANE_DELIVERABLES) + "/Talon.p";

class TalonTest : public LWObjectTest {
protected:
    void SetUp() override {
        LWObjectTest::SetUp();
        resources_ = dir_.File("resources");
        std::filesystem::create_directories(resources_);
        std::filesystem::copy(LW_SCRIPTS, resources_ + "/Scripts", std::filesystem::copy_options::recursive);
        SetValue("Resource Directory", resources_);
        // The test's own copy of the string table gives the texts the plug-in is expected to show.
        CvSetResourceDirectory(UIString(resources_.c_str()));
        CvLoadLanguageStringtable("English");
    }
    void TearDown() override {
        if (app_.Pid() > 0)
            app_.Quit();
        LWObjectTest::TearDown();
    }
    static std::string Text(const char* key) { return CvI8NText(key).Get(); }
    bool StartPaintApp() { return app_.Spawn({kStandIn}) && app_.Ready("Tessara"); }
    void Load(const std::string& path = kTalon) {
        std::string error;
        ASSERT_EQ(1, lwhost::LoadModule(path, &error)) << error;
    }
    // Loads a copy of Talon of this test's own. The dynamic loader may keep a library mapped after
    // the host unloaded it, with whatever an earlier test left in it; a copy is a library of its own.
    void LoadOwnCopy() {
        const std::string copy = dir_.File("Talon.p");
        std::error_code ec;
        ASSERT_TRUE(std::filesystem::copy_file(kTalon, copy, ec)) << ec.message();
        Load(copy);
    }
    static std::vector<lwhost::PanelState> PanelsTitled(const std::string& title) {
        std::vector<lwhost::PanelState> out;
        for (const auto& p : lwhost::Panels())
            if (p.title == title)
                out.push_back(p);
        return out;
    }

    std::string resources_;
    PaintAppProcess app_;
};

}  // namespace
