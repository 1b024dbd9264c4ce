// A rolling camera carried by a parent that spins whole turns between two of its keys, saved as a
// LightWave scene in both layouts: the view is keyed through every turn, so that, opened again,
// the camera looks from where it looked, along the same line of sight with the same up, at every
// frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "camera_view.h"
#include "lwo_module.h"
#include "lwo_test_engine.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.141592653589793;
constexpr int kRate = 30;
constexpr int kFrames = 60;

using plugintest::CameraView;
using plugintest::Distance;
using plugintest::NameOf;
using plugintest::ViewOf;

class LwsTurningParent : public lwotest::LwsEngineTest {
protected:

    // A null "table" that turns about z through the angles (radians) at the times (seconds), a
    // null "goal" standing beside it, and a camera on the table's rim looking at the goal, its roll
    // going from 0 to 1 radian over the scene.
    ox_SCENE* Scene(const std::vector<std::pair<float, double>>& turn) {
        ox_SCENE* scene = NewScene();
        auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
        animation->SetRate(kRate);
        ox_DUMMY* table = scene->CreateDummy();
        table->SetName("table");
        ox_DUMMY* goal = scene->CreateDummy();
        goal->SetName("goal");
        ox_MATRIX at;
        at.SetIdentity();
        at.SetTranslation({3, 4, 2});
        goal->SetMatrix(&at);
        ox_CAMERA* camera = scene->CreateCamera();
        camera->SetName("cam");
        camera->SetFov(static_cast<float>(kPi / 3));
        camera->SetFlags(camera->Flags() | kOxNodeSelected);  // the one camera of the 5.6 layout
        at.SetTranslation({0, -5, 1});
        camera->SetMatrix(&at);
        camera->SetParent(table);
        const ox_VECTOR aim = {0, 1, 0}, up = {0, 0, 1};
        camera->SetTargetPoint(&aim, 0);
        camera->SetUp(&up, 0);
        camera->SetTargetNode(goal);
        camera->OnChanged(0);
        ox_NODE_ANIMATION* spin = animation->GetNodeAnimation(table);
        for (const auto& [time, angle] : turn) {
            const ox_VECTOR angles = {0, 0, static_cast<float>(angle)};
            spin->AddRotationKey(time)->SetEulerOrdered(&angles, kOxEulerXYZ);
        }
        const ox_VECTOR rim = {0, -5, 1};
        animation->GetNodeAnimation(camera)->AddPositionKey(0)->SetValue(&rim);
        ox_KEYTRACK* roll = animation->GetValueTrack(camera, 500);
        roll->AddKey(0)->SetFloat(0);
        roll->AddKey(static_cast<float>(kFrames) / kRate)->SetFloat(1);
        animation->Prepare(0);
        return scene;
    }

    // The camera's view at every frame.
    static std::vector<CameraView> Views(ox_SCENE* scene) {
        std::vector<CameraView> views;
        auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
        ox_CAMERA* camera = nullptr;
        for (int i = 0; i < scene->Cameras()->Count(); ++i)
            if (auto* c = static_cast<ox_CAMERA*>(scene->Cameras()->Get(i)); NameOf(c) == "cam")
                camera = c;
        if (!played || !camera)
            return views;
        for (int frame = 0; frame <= kFrames; ++frame) {
            played->SetTime(static_cast<float>(frame) / kRate);
            views.push_back(ViewOf(camera));
        }
        return views;
    }
};

// Four and eight whole turns between two keys, and a turn that speeds up from a quarter turn in
// the first second to more than three whole turns in the next. After a save in each layout and an
// open, the camera's eye, line of sight and up stand within 1e-4 of the original's at every frame;
// the save says nothing of it.
TEST_F(LwsTurningParent, ARollingCameraOnASpinningParentKeepsItsViewAtEveryFrame) {
    const struct {
        const char* what;
        std::vector<std::pair<float, double>> turn;
    } kTurns[] = {
        {"4 turns", {{0.0f, 0.0}, {2.0f, 8 * kPi}}},
        {"8 turns", {{0.0f, 0.0}, {2.0f, 16 * kPi}}},
        {"speeding up", {{0.0f, 0.0}, {1.0f, kPi / 2}, {2.0f, 7 * kPi}}},
    };
    const struct {
        const char* what;
        int version;
    } kLayouts[] = {{"5.6", 1}, {"6.0", 2}};
    for (const auto& t : kTurns) {
        SCOPED_TRACE(t.what);
        ox_SCENE* scene = Scene(t.turn);
        const std::vector<CameraView> want = Views(scene);
        ASSERT_EQ(want.size(), static_cast<size_t>(kFrames + 1));
        for (const auto& layout : kLayouts) {
            SCOPED_TRACE(layout.what);
            ASSERT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", layout.version), 1);
            const std::string path = dir_.File(std::string("v") + layout.what + "/" + t.what + ".lws");
            fs::create_directories(fs::path(path).parent_path());
            OxClearMessageLog();
            ASSERT_EQ(scene->SaveFileA(path.c_str(), &kLwsTypeId, 0), 1);
            // The 5.6 layout says only that it keeps one camera.
            const std::vector<plugintest::LogLine> log = Log();
            for (const plugintest::LogLine& line : log)
                EXPECT_NE(line.text.find("keeps one camera"), std::string::npos) << line.text;
            ox_SCENE* back = nullptr;
            ASSERT_EQ(ImportFile(path, &back), 1);
            const std::vector<CameraView> got = Views(back);
            ASSERT_EQ(got.size(), want.size());
            int off = 0;
            for (size_t f = 0; f < want.size(); ++f) {
                const bool near = Distance(got[f].eye, want[f].eye) < 1e-4 && Distance(got[f].aim, want[f].aim) < 1e-4 &&
                                  Distance(got[f].up, want[f].up) < 1e-4;
                if (!near && ++off <= 3)
                    ADD_FAILURE() << "frame " << f << ": up " << got[f].up.x << " " << got[f].up.y << " " << got[f].up.z
                                  << " against " << want[f].up.x << " " << want[f].up.y << " " << want[f].up.z;
            }
            EXPECT_EQ(off, 0) << "frames where the camera looks otherwise";
        }
    }
}

}  // namespace
