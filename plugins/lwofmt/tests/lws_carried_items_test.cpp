// What a light or a camera carries, saved as a LightWave scene in both layouts: opened again, every
// node stands where it stood at every whole frame, whether the carrier scales (non-uniformly, one
// axis mirrored), turns by its keys or aims at a moving node while it banks. The 6.0 layout parents
// the items to the carrier; the 5.6 layout, which can parent an item to an object only, folds the
// carrier into them and keys them where their own keys would depart from where they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lwo_test_engine.h"
#include "lws_chain_scenes.h"
#include "lws_played_worlds.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

using lwschain::Place;
using lwschain::Scale;
using lwschain::Track;
using lwschain::Turn;

namespace fs = std::filesystem;

constexpr double kPi = 3.141592653589793;
constexpr int kRate = 30;
constexpr int kFrames = 60;

using plugintest::NameOf;

using lwotest::Worlds;

class LwsCarriedItems : public lwotest::LwsEngineTest {
protected:
    static ox_DUMMY* Null(ox_SCENE* scene, const char* name, ox_NODE* parent, ox_VECTOR at) {
        return lwschain::Null(scene, name, parent, at);
    }

    // The carriers of the cases: each scene holds one of them (selected, the one camera of the
    // 5.6 layout) and what it carries.
    enum Carrier { kScaledCamera, kScaledLight, kAimedBankingCamera, kTurnedCamera };

    ox_SCENE* Scene(Carrier carrier) {
        ox_SCENE* scene = NewScene();
        auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
        animation->SetRate(kRate);
        const float end = static_cast<float>(kFrames) / kRate;
        ox_NODE* top = nullptr;
        if (carrier == kScaledLight) {
            ox_LIGHT* light = scene->CreateLight();
            light->SetName("lamp");
            light->kind = kOxLightPoint;
            top = light;
        } else {
            ox_CAMERA* camera = scene->CreateCamera();
            camera->SetName("cam");
            camera->SetFov(static_cast<float>(kPi / 3));
            camera->SetFlags(camera->Flags() | kOxNodeSelected);
            const ox_VECTOR aim = {0, 1, 0}, up = {0, 0, 1};
            camera->SetTargetPoint(&aim, 0);
            camera->SetUp(&up, 0);
            if (carrier == kAimedBankingCamera) {
                ox_DUMMY* goal = Null(scene, "goal", nullptr, {3, 4, 2});
                Place(animation->GetNodeAnimation(goal), 0, {3, 4, 2});
                Place(animation->GetNodeAnimation(goal), end, {-4, 6, -1});
                camera->SetTargetNode(goal);
            }
            camera->OnChanged(0);
            top = camera;
        }
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(top);
        Place(track, 0, {0, -5, 1});
        Place(track, end, {2, -3, 2});
        switch (carrier) {
        case kScaledCamera:
        case kScaledLight:
            Turn(track, 0, {0, 0, 0});
            Turn(track, end, {0.3f, 0, 1.1f});
            Scale(track, 0, {1, 1, 1});
            Scale(track, end, {2, 0.5f, -1.5f});
            break;
        case kAimedBankingCamera:
            Turn(track, 0, {0, 0, 0});
            Turn(track, end, {0, 1.2f, 0});
            break;
        case kTurnedCamera: {
            Turn(track, 0, {0, 0, 0});
            Turn(track, end, {1.4f, 0, 2.8f});
            // On a turning rig that turns about a pivot: the items the camera carries are written
            // under the rig.
            ox_DUMMY* rig = Null(scene, "rig", nullptr, {1, 1, 0});
            ox_NODE_ANIMATION* turning = animation->GetNodeAnimation(rig);
            Place(turning, 0, {1, 1, 0});
            Turn(turning, 0, {0, 0, 0});
            Turn(turning, end, {0, 0.8f, 0.4f});
            const ox_VECTOR pivot = {0.5f, 0, 0};
            turning->SetPivot(&pivot);
            top->SetParent(rig);
            break;
        }
        }
        // Each rider keyed where it stands under its parent.
        ox_DUMMY* k1 = Null(scene, "K1", top, {1, 2, 3});
        Place(animation->GetNodeAnimation(k1), 0, {1, 2, 3});
        if (carrier == kAimedBankingCamera || carrier == kTurnedCamera) {
            const ox_VECTOR pivot = {0.3f, -0.2f, 0.1f};
            animation->GetNodeAnimation(k1)->SetPivot(&pivot);
            ox_DUMMY* k2 = Null(scene, "K2", k1, {0, 2, 0});
            Place(animation->GetNodeAnimation(k2), 0, {0, 2, 0});
            ox_DUMMY* k3 = Null(scene, "K3", k2, {1, 0, -1});
            Place(animation->GetNodeAnimation(k3), 0, {1, 0, -1});
            Turn(animation->GetNodeAnimation(k1), 0, {0, 0, 0});
            Turn(animation->GetNodeAnimation(k1), end, {0, 0, 0.9f});
        }
        animation->Prepare(0);
        return scene;
    }
};

// Each carrier in each layout: every node of the file within 1e-4 of where it stood at every whole
// frame; the save says nothing of it.
TEST_F(LwsCarriedItems, StandWhereTheyStoodAtEveryFrameInBothLayouts) {
    const struct {
        const char* what;
        Carrier carrier;
    } kCarriers[] = {
        {"a scaled camera", kScaledCamera},
        {"a scaled light", kScaledLight},
        {"an aimed, banking camera carrying a chain", kAimedBankingCamera},
        {"a camera on a rig turned by its keys, carrying a chain", kTurnedCamera},
    };
    const struct {
        const char* what;
        int version;
    } kLayouts[] = {{"5.6", 1}, {"6.0", 2}};
    for (const auto& c : kCarriers) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = Scene(c.carrier);
        // A light by where it shines from: the 5.6 layout's motion never scales a light.
        const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
        for (const auto& layout : kLayouts) {
            SCOPED_TRACE(layout.what);
            const std::string path = dir_.File(std::string("v") + layout.what + "/" + std::to_string(c.carrier) + ".lws");
            ox_SCENE* back = SavedQuietlyAndOpened(scene, layout.version, path);
            ASSERT_NE(back, nullptr);
            const Worlds got = lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true);
            lwotest::ExpectStandAlike(want, got);
        }
    }
}

// Saved, opened and saved again, each layout writes the same bytes from the second save on.
TEST_F(LwsCarriedItems, SavesSettleFromTheSecondSave) {
    for (const Carrier carrier : {kScaledCamera, kScaledLight, kAimedBankingCamera, kTurnedCamera}) {
        SCOPED_TRACE(carrier);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            ASSERT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", version), 1);
            ox_SCENE* scene = Scene(carrier);
            std::string saved[3];
            for (int round = 0; round < 3; ++round) {
                const std::string path =
                    dir_.File("settle" + std::to_string(carrier) + "_" + std::to_string(version) + "_" + std::to_string(round) + "/out.lws");
                fs::create_directories(fs::path(path).parent_path());
                ASSERT_EQ(scene->SaveFileA(path.c_str(), &kLwsTypeId, 0), 1);
                std::ifstream in(path, std::ios::binary);
                saved[round].assign(std::istreambuf_iterator<char>(in), {});
                ASSERT_EQ(ImportFile(path, &scene), 1);
            }
            EXPECT_GT(saved[1].size(), 500u);
            EXPECT_EQ(saved[1], saved[2]);
        }
    }
}

// A camera that stretches along one axis carrying a null turned an eighth of a turn under it: the
// null's folded pose has a shear, which no 5.6 key holds, and that save's warning names it (and
// nothing else); the 6.0 save parents the null to the camera and keeps it, saying nothing.
TEST_F(LwsCarriedItems, AShearedFoldIsNamedInTheWarning) {
    ox_SCENE* scene = NewScene();
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    animation->SetRate(kRate);
    ox_CAMERA* camera = scene->CreateCamera();
    camera->SetName("cam");
    camera->SetFlags(camera->Flags() | kOxNodeSelected);
    camera->OnChanged(0);
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(camera);
    Place(track, 0, {0, -5, 1});
    Scale(track, 0, {1, 1, 1});
    Scale(track, static_cast<float>(kFrames) / kRate, {3, 1, 1});
    ox_DUMMY* rider = Null(scene, "Tilted", camera, {1, 0, 0});
    Place(animation->GetNodeAnimation(rider), 0, {1, 0, 0});
    Turn(animation->GetNodeAnimation(rider), 0, {0, 0, static_cast<float>(kPi / 4)});
    animation->Prepare(0);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", version), 1);
        const std::string path = dir_.File("shear" + std::to_string(version) + "/out.lws");
        fs::create_directories(fs::path(path).parent_path());
        OxClearMessageLog();
        ASSERT_EQ(scene->SaveFileA(path.c_str(), &kLwsTypeId, 0), 1);
        const std::vector<plugintest::LogLine> log = Log();
        if (version == 2) {
            EXPECT_TRUE(log.empty()) << log.front().text;
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].text.find("shears them"), std::string::npos) << log[0].text;
        EXPECT_NE(log[0].text.find("\"Tilted\""), std::string::npos) << log[0].text;
        EXPECT_EQ(log[0].text.find("\"cam\""), std::string::npos) << log[0].text;
    }
}

}  // namespace
