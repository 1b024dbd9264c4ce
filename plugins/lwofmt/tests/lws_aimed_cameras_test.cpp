// Aimed cameras saved in the older layout, which keeps one camera and parents items to objects
// only: opened again, the camera looks at its target with its up from where it stood at every
// whole frame, whether its target is another camera the file leaves out, it rides on a light that
// scales differently along its axes, on a null that does, or its target passes through its eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "camera_look.h"
#include "lwo_module.h"
#include "lwo_test_engine.h"
#include "lws_chain_scenes.h"
#include "lws_played_worlds.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_list.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

using lwschain::Place;
using lwschain::Scale;
using lwschain::Track;
using lwschain::Turn;

namespace fs = std::filesystem;

constexpr int kRate = 30;
constexpr int kFrames = 30;
constexpr float kEnd = static_cast<float>(kFrames) / kRate;

// Where a camera looks, at every frame: its unit line of sight (0 where it looks nowhere), its unit
// up across that line, its eye.
struct View {
    ox_VECTOR aim, up, eye;
};

// The views of the camera of that name at the frames 0 .. kFrames of the scene's played animation;
// empty where the scene holds no such camera.
std::vector<View> ViewsOf(ox_SCENE* scene, const std::string& name) {
    std::vector<View> views;
    auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    for (int frame = 0; played && frame <= kFrames; ++frame) {
        played->SetTime(static_cast<float>(frame) / kRate);
        for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
            if (node->NodeType() != kOxNodeCamera || plugintest::NameOf(node) != name)
                continue;
            auto* camera = static_cast<ox_CAMERA*>(node);
            View view{};
            ox_VECTOR at;
            camera->GetEye(&view.eye, 1);
            camera->GetTargetPoint(&at, 1);
            view.aim = plugintest::UnitOf({at.x - view.eye.x, at.y - view.eye.y, at.z - view.eye.z});
            view.up = plugintest::UpAcross(camera);
            views.push_back(view);
        }
    }
    return views;
}

// The first frame where two views of a camera differ by more than 1e-4 and what differs there; ""
// where they agree at every frame.
std::string ViewsDiffer(const std::vector<View>& want, const std::vector<View>& got) {
    if (want.size() != got.size())
        return "frames " + std::to_string(got.size()) + " for " + std::to_string(want.size());
    for (size_t f = 0; f < want.size(); ++f) {
        const View& a = want[f];
        const View& b = got[f];
        const ox_VECTOR pairs[3][2] = {{a.aim, b.aim}, {a.up, b.up}, {a.eye, b.eye}};
        static const char* kParts[3] = {"aim", "up", "eye"};
        for (int p = 0; p < 3; ++p) {
            const ox_VECTOR& x = pairs[p][0];
            const ox_VECTOR& y = pairs[p][1];
            if (std::fabs(x.x - y.x) > 1e-4 || std::fabs(x.y - y.y) > 1e-4 || std::fabs(x.z - y.z) > 1e-4)
                return "frame " + std::to_string(f) + " " + kParts[p] + " (" + std::to_string(y.x) + ", " +
                       std::to_string(y.y) + ", " + std::to_string(y.z) + ") for (" + std::to_string(x.x) + ", " +
                       std::to_string(x.y) + ", " + std::to_string(x.z) + ")";
        }
    }
    return "";
}

class LwsAimedCameras : public lwotest::LwsEngineTest {
protected:

    ox_CAMERA* Camera(ox_SCENE* scene, const char* name, bool selected) {
        ox_CAMERA* camera = scene->CreateCamera();
        camera->SetName(name);
        if (selected)
            camera->SetFlags(camera->Flags() | kOxNodeSelected);
        const ox_VECTOR aim = {0, 1, 0}, up = {0, 0, 1};
        camera->SetTargetPoint(&aim, 0);
        camera->SetUp(&up, 0);
        camera->OnChanged(0);
        return camera;
    }

    // Saves the scene in the older layout and opens it again; the save's messages into *said.
    ox_SCENE* SavedAndOpened(ox_SCENE* scene, const std::string& name, std::string* said) {
        EXPECT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", 1), 1);
        const std::string path = dir_.File(name + "/out.lws");
        fs::create_directories(fs::path(path).parent_path());
        OxClearMessageLog();
        EXPECT_EQ(scene->SaveFileA(path.c_str(), &kLwsTypeId, 0), 1);
        said->clear();
        for (const plugintest::LogLine& line : Log())
            *said += line.text + "\n";
        ox_SCENE* back = nullptr;
        EXPECT_EQ(ImportFile(path, &back), 1);
        return back;
    }
};

// What the camera "cam" rides on and aims at in each case.
enum class Rig {
    kAtLeftOutCamera,        // aims at a moving camera, which the file leaves out
    kOnStretchingLight,      // rides on a point light scaling differently along its axes, aims at a null
    kOnStretchingNull,       // rides on a null scaling differently along its axes (mirrored), aims at a camera
    kTargetThroughItsEye,    // scaled along its axes, on a light; its target passes through its eye
    kOnNullOnStretchingLight,  // rides on a null that rides on a light scaling differently along its axes
    kLooksAtAPointOnFlatLight,  // looks at a point off its own line (no target), on a light flat along y at first
};

// An aimed camera (or one looking at a point off its own line) that turns and banks by its own keys,
// in each rig: opened again from the older layout it looks at its target (a camera left out: where
// that camera was) with its up, from where it stood, at every frame; the save names the camera it
// leaves out, and no warning names the aimed one.
TEST_F(LwsAimedCameras, LookAtTheirTargetWithTheirUpFromEveryRig) {
    const struct {
        const char* what;
        Rig rig;
    } kCases[] = {
        {"aimed at a camera the file leaves out", Rig::kAtLeftOutCamera},
        {"on a light that stretches", Rig::kOnStretchingLight},
        {"on a mirrored null that stretches, aimed at a camera left out", Rig::kOnStretchingNull},
        {"its target passing through its eye", Rig::kTargetThroughItsEye},
        {"on a null on a light that stretches", Rig::kOnNullOnStretchingLight},
        {"looking at a point, on a light flat along y at first", Rig::kLooksAtAPointOnFlatLight},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = NewScene();
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->SetRate(kRate);
        ox_CAMERA* cam = Camera(scene, "cam", /*selected=*/true);
        ox_NODE_ANIMATION* track = Track(scene, cam);
        Place(track, 0, {0.5f, -4, 1});
        Place(track, kEnd, {2, -3, 0});
        Turn(track, 0, {0.2f, -0.3f, 0.1f});
        Turn(track, kEnd, {0.9f, 0.4f, -0.6f});
        ox_NODE* target = nullptr;
        if (c.rig == Rig::kAtLeftOutCamera || c.rig == Rig::kOnStretchingNull) {
            target = Camera(scene, "other", /*selected=*/false);
            Place(Track(scene, target), 0, {3, 2, 1});
            Place(Track(scene, target), kEnd, {-2, 4, 3});
        } else {
            target = lwschain::Null(scene, "goal", nullptr, {3, 4, 2});
            if (c.rig != Rig::kTargetThroughItsEye) {
                Place(Track(scene, target), 0, {3, 4, 2});
                Place(Track(scene, target), kEnd, {-4, 6, -1});
            }
        }
        if (c.rig != Rig::kAtLeftOutCamera && c.rig != Rig::kOnStretchingNull) {
            ox_LIGHT* lamp = scene->CreateLight();
            lamp->SetName("lamp");
            lamp->kind = kOxLightPoint;
            ox_NODE_ANIMATION* carrying = Track(scene, lamp);
            Place(carrying, 0, {1, 1, 0});
            Turn(carrying, 0, {0, 0, 0});
            Turn(carrying, kEnd, {0.4f, 0.7f, 0.2f});
            const bool flat = c.rig == Rig::kLooksAtAPointOnFlatLight;
            Scale(carrying, 0, flat ? ox_VECTOR{1.5f, 0, 0.8f} : ox_VECTOR{1, 1, 1});
            Scale(carrying, kEnd, {2, 0.5f, 1.5f});
            cam->SetParent(lamp);
            if (c.rig == Rig::kOnNullOnStretchingLight) {
                ox_DUMMY* rig = lwschain::Null(scene, "rig", lamp, {0, 1, 0});
                Place(Track(scene, rig), 0, {0, 1, 0});
                Turn(Track(scene, rig), 0, {0.5f, 0.2f, -0.4f});
                cam->SetParent(rig);
            }
        }
        if (c.rig == Rig::kOnStretchingNull) {
            ox_DUMMY* rig = lwschain::Null(scene, "rig", nullptr, {1, 1, 0});
            ox_NODE_ANIMATION* carrying = Track(scene, rig);
            Place(carrying, 0, {1, 1, 0});
            Turn(carrying, 0, {0, 0, 0});
            Turn(carrying, kEnd, {0.3f, -0.5f, 0.8f});
            Scale(carrying, 0, {2, 0.5f, -1.5f});
            cam->SetParent(rig);
        }
        if (c.rig == Rig::kTargetThroughItsEye) {
            // The camera scaled along its own axes, so that its own up and line of sight stand
            // askew in the world; its target sweeps through where its eye is at frame 15.
            Scale(track, 0, {1.5f, 0.6f, 1.2f});
            static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
            static_cast<ox_ANIMATION*>(scene->GetAnimation(0))->SetTime(0.5f);
            ox_VECTOR eye;
            cam->GetEye(&eye, 1);
            ox_NODE_ANIMATION* goal = Track(scene, target);
            const ox_VECTOR first = {eye.x - 3, eye.y + 1, eye.z - 2};
            Place(goal, 0, first);
            Place(goal, 0.5f, eye);
            Place(goal, kEnd, {2 * eye.x - first.x, 2 * eye.y - first.y, 2 * eye.z - first.z});
        }
        if (c.rig == Rig::kLooksAtAPointOnFlatLight) {
            const ox_VECTOR at = {0.6f, 1, -0.3f}, up = {0.2f, 0, 1};
            cam->SetTargetPoint(&at, 0);
            cam->SetUp(&up, 0);
        } else {
            cam->SetTargetNode(target);
        }
        cam->OnChanged(0);
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const std::vector<View> want = ViewsOf(scene, "cam");
        ASSERT_EQ(want.size(), static_cast<size_t>(kFrames + 1));
        if (c.rig == Rig::kTargetThroughItsEye) {
            ASSERT_EQ(want[15].aim.x, 0);
            ASSERT_EQ(want[15].aim.y, 0);
            ASSERT_EQ(want[15].aim.z, 0);
        }
        std::string said;
        ox_SCENE* back = SavedAndOpened(scene, "aimed" + std::to_string(static_cast<int>(c.rig)), &said);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(ViewsDiffer(want, ViewsOf(back, "cam")), "") << said;
        const bool leavesOut = c.rig == Rig::kAtLeftOutCamera || c.rig == Rig::kOnStretchingNull;
        EXPECT_EQ(said.find("left out: \"other\"") != std::string::npos, leavesOut) << said;
        // No warning names the camera but the one that says it is the camera kept.
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);)
            if (line.find("keeps one camera") == std::string::npos) {
                EXPECT_EQ(line.find("\"cam\""), std::string::npos) << line;
            }
    }
}

// A camera aimed at a camera the file leaves out stops moving at its last keys, a third of a frame
// past frame 14, and from there shrinks to nothing by frame 22 (where it shows no up): its view
// holds from frame 15 on, which frame 14, part of the way there, does not show. Opened again, it
// looks as it did at every frame before 22.
TEST_F(LwsAimedCameras, AViewHeldPastAKeyBetweenFramesHoldsFromTheFrameAfterIt) {
    ox_SCENE* scene = NewScene();
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->SetRate(kRate);
    ox_CAMERA* cam = Camera(scene, "cam", /*selected=*/true);
    ox_NODE_ANIMATION* track = Track(scene, cam);
    const float last = 14.25f / kRate, gone = 22.0f / kRate;
    Place(track, 0, {0.5f, -4, 1});
    Place(track, last, {2, -3, 0});
    Turn(track, 0, {0.2f, -0.3f, 0.1f});
    Turn(track, last, {0.9f, 0.4f, -0.6f});
    Scale(track, last, {1, 1, 1});
    Scale(track, gone, {0, 0, 0});
    ox_CAMERA* other = Camera(scene, "other", /*selected=*/false);
    Place(Track(scene, other), 0, {3, 2, 1});
    cam->SetTargetNode(other);
    cam->OnChanged(0);
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    std::vector<View> want = ViewsOf(scene, "cam");
    ASSERT_EQ(want.size(), static_cast<size_t>(kFrames + 1));
    std::string said;
    ox_SCENE* back = SavedAndOpened(scene, "heldview", &said);
    ASSERT_NE(back, nullptr);
    std::vector<View> got = ViewsOf(back, "cam");
    ASSERT_EQ(got.size(), want.size());
    want.resize(22);
    got.resize(22);
    EXPECT_EQ(ViewsDiffer(want, got), "") << said;
}

}  // namespace
