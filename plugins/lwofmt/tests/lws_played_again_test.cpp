// Scenes saved in the 5.6 layout and opened again: every node stands where the scene played it at
// every whole frame. Each scene is a small one where that layout's save once moved an item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "camera_look.h"
#include "lwo_module.h"
#include "lwo_test_engine.h"
#include "lws_played_worlds.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {


using lwotest::Worlds;

// One envelope line per key ("value time shape t c b p0 p1 p2") and its behaviours.
std::string Channel(int index, const std::vector<std::string>& keys, const char* behaviors = "1 1") {
    std::string out = "Channel " + std::to_string(index) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
    for (const std::string& key : keys)
        out += "  Key " + key + "\n";
    return out + "  Behaviors " + behaviors + "\n}\n";
}

std::string Still(int index, const char* value) { return Channel(index, {std::string(value) + " 0 3 0 0 0 0 0 0"}); }

std::string Header(int rate, int lastFrame) {
    return "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(lastFrame) + "\nFrameStep 1\nFramesPerSecond " +
           std::to_string(rate) + "\n\n";
}

// A null whose z scale is negative at every key while its x scale's keys end before its others.
std::string MirroredNullWithEarlyEndingScale() {
    return Header(30, 21) + "AddNullObject n00\nObjectMotion\nNumChannels 9\n" + Still(0, "0") +
           Channel(1, {"1.16742135 0 0 0 0.541280881 0.088159259 0 0 0", "2.15838879 0.0666666667 0 0 0 0 0 0 0",
                       "-2.71670288 0.293389463 2 0 0 0 -0.01268998 -1.52121406 0", "1.64760436 0.4 3 0 0 0 0 0 0"}) +
           Channel(2, {"-1.3424443 0 3 0 0 0 0 0 0", "1.1024193 0.133333333 0 0 0.189945206 0.25338418 0 0 0",
                       "1.49570372 0.2 0 0 0 -0.346004891 0 0 0"}, "5 1") +
           Still(3, "2.03435082") +
           Channel(4, {"2.18813398 0 0 0 -0.680514901 0 0 0 0", "-0.679971642 0.266666667 3 0 0 0 0 0 0"}) +
           Channel(5, {"-0.657976467 0 0 -0.00864059166 -0.543397207 0.0804131708 0 0 0",
                       "-0.928172327 0.0666666667 3 0 0 0 0 0 0"}, "5 1") +
           Channel(6, {"1.40307175 0 3 0 0 0 0 0 0", "0.71054132 0.433333333 3 0 0 0 0 0 0"}) +
           Channel(7, {"1.55390504 0 3 0 0 0 0 0 0", "0.643798244 0.147024999 3 0 0 0 0 0 0",
                       "1.35901002 0.3 3 0 0 0 0 0 0", "0.822026915 0.523835886 3 0 0 0 0 0 0"}) +
           Channel(8, {"-1.77496308 -0.0666666667 0 -0.368846012 -0.358223281 -0.615869519 0 0 0",
                       "-1.64133144 0.133333333 0 -0.589556788 -0.50089391 0.403046514 0 0 0",
                       "-1.48955036 0.333333333 3 0 0 0 0 0 0", "-0.98758143 0.366666667 3 0 0 0 0 0 0"});
}

// A moving light carrying a pivoted null that turns, which a spot light aims at; a point light rides
// on the null. The null is folded out of the light it rides on.
std::string AimAtAPivotedNullOnALight() {
    const auto light = [](int type) {
        return std::string("LightColor 1 1 1\nLightIntensity 1\nLightType ") + std::to_string(type) +
               (type == 2 ? "\nLightConeAngle 30\nLightEdgeAngle 5\n" : "\n") + "\n";
    };
    return Header(30, 15) + "AddNullObject n00\nObjectMotion\nNumChannels 9\n" + Still(0, "1") + Still(1, "0.5") +
           Still(2, "-0.5") + Channel(3, {"0 0 3 0 0 0 0 0 0", "2 0.4 3 0 0 0 0 0 0"}) + Still(4, "0.3") + Still(5, "0") +
           Still(6, "1") + Still(7, "1") + Still(8, "1") +
           "ParentItem 20000000\nPivotPosition 0.5 -0.3 0.7\n\n"
           "AddLight\nLightName d00\nLightMotion\nNumChannels 6\n" +
           Channel(0, {"0 0 3 0 0 0 0 0 0", "2 0.5 3 0 0 0 0 0 0"}) + Still(1, "1") + Still(2, "2") +
           Channel(3, {"0 0 3 0 0 0 0 0 0", "1 0.5 3 0 0 0 0 0 0"}) + Still(4, "0.2") + Still(5, "0") + light(0) +
           "AddLight\nLightName s01\nLightMotion\nNumChannels 6\n" + Still(0, "-3") + Still(1, "2") + Still(2, "-4") +
           Still(3, "0") + Still(4, "0") + Still(5, "0") + "TargetItem 10000000\n" + light(2) +
           "AddLight\nLightName p02\nLightMotion\nNumChannels 6\n" + Still(0, "1") + Still(1, "0") + Still(2, "0.5") +
           Still(3, "0") + Still(4, "0") + Still(5, "0") + "ParentItem 10000000\n" + light(1);
}

// A camera aimed at a pivoted null that turns on its own, carrying a point light.
std::string AimAtAPivotedNull() {
    return Header(30, 15) + "AddNullObject n00\nObjectMotion\nNumChannels 9\n" +
           Channel(0, {"1 0 3 0 0 0 0 0 0", "-1 0.3 0 0 0 0 0 0 0", "0 0.5 0 0 0 0 0 0 0"}) + Still(1, "0.5") +
           Still(2, "4") + Channel(3, {"0 0 3 0 0 0 0 0 0", "2 0.4 0 0 0 0 0 0 0"}) + Still(4, "0.3") + Still(5, "0") +
           Still(6, "1") + Still(7, "1.5") + Still(8, "1") + "PivotPosition 0.5 -0.3 0.7\n\n"
           "AddLight\nLightName p01\nLightMotion\nNumChannels 6\n" + Still(0, "1") + Still(1, "0") + Still(2, "0.5") +
           Still(3, "0") + Still(4, "0") + Still(5, "0") + "ParentItem 10000000\nLightColor 1 1 1\nLightIntensity 1\n"
           "LightType 1\n\nAddCamera\nCameraName c00\nCameraMotion\nNumChannels 6\n" + Still(0, "-3") + Still(1, "2") +
           Still(2, "-4") + Still(3, "0") + Still(4, "0") + Still(5, "0") + "TargetItem 10000000\nZoomFactor 3.2\n";
}

// A null turned by straight heading and pitch spans whose keys lie between frames, the pitch past
// upright, and a camera aimed at it that turns alike beside a stepped bank. The 5.6 layout moves the
// keys between frames onto whole frames, where the turn is taken between the keys beside them.
std::string TurnsWithKeysBetweenFrames() {
    return Header(30, 24) + "AddNullObject n00\nObjectMotion\nNumChannels 9\n" + Still(0, "1") + Still(1, "0.5") +
           Still(2, "4") + Channel(3, {"1.74 0 3 0 0 0 0 0 0", "0.363 0.614524022 3 0 0 0 0 0 0"}) +
           Channel(4, {"0.8 0.133333333 3 0 0 0 0 0 0", "1.88 0.548184268 3 0 0 0 0 0 0"}) + Still(5, "0.3") +
           Still(6, "1") + Still(7, "1") + Still(8, "1") +
           "\nAddCamera\nCameraName c00\nCameraMotion\nNumChannels 6\n" + Still(0, "-3") + Still(1, "2") +
           Still(2, "-4") + Channel(3, {"1.74 0.333333333 3 0 0 0 0 0 0", "0.363 0.614524022 3 0 0 0 0 0 0"}) +
           Channel(4, {"0.8 0.433333333 3 0 0 0 0 0 0", "1.88 0.548184268 3 0 0 0 0 0 0"}) +
           Channel(5, {"-0.593 0.333333333 3 0 0 0 0 0 0", "-2.55 0.576492027 4 0 0 0 0 0 0"}) +
           "TargetItem 10000000\nZoomFactor 3.2\n";
}

class LwsPlayedAgain : public lwotest::LwsEngineTest {};

TEST_F(LwsPlayedAgain, FiveSixSavesPlayEveryNodeAtEveryFrame) {
    const struct {
        const char* what;
        std::string text;
        int rate, lastFrame;
    } kScenes[] = {
        {"a mirrored null whose x scale stops before its others", MirroredNullWithEarlyEndingScale(), 30, 21},
        {"a spot light aimed at a pivoted null that rides on a light", AimAtAPivotedNullOnALight(), 30, 15},
        {"a camera aimed at a pivoted null", AimAtAPivotedNull(), 30, 15},
        {"turns past upright with keys between frames", TurnsWithKeysBetweenFrames(), 30, 24},
    };
    int n = 0;
    for (const auto& c : kScenes) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(ImportBytes(c.text, "in" + std::to_string(n) + ".lws", &scene), 1);
        const Worlds want = lwotest::WorldsOf(scene, c.rate, c.lastFrame);
        ox_SCENE* back = SavedQuietlyAndOpened(scene, 1, dir_.File("out" + std::to_string(n++) + ".lws"));
        ASSERT_NE(back, nullptr);
        const Worlds got = lwotest::WorldsOf(back, c.rate, c.lastFrame);
        for (const auto& [name, worlds] : got)
            EXPECT_TRUE(want.count(name)) << name << " was added";
        lwotest::ExpectStandAlike(want, got);
    }
}

// A null and a spot light turned by Euler keys about x, y and z in turn, 145 degrees a frame about x
// beside a still y angle: no straight line of heading, pitch and bank plays that turn between its
// keys, so both layouts key them where the lines depart from it.
TEST_F(LwsPlayedAgain, EulerTurnsOfAnotherOrderKeepEveryFrameInBothLayouts) {
    constexpr int kRate = 30, kLast = 10;
    constexpr float kDegree = 3.14159265f / 180;
    ox_SCENE* scene = NewScene();
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    animation->SetRate(kRate);
    animation->SetLength(static_cast<float>(kLast) / kRate);
    ox_DUMMY* null = scene->CreateDummy();
    null->SetName("n00");
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(null);
    const ox_VECTOR at = {0.83f, -2.03f, 0.56f};
    track->AddPositionKey(0)->SetValue(&at);
    const struct {
        int frame;
        float x, y, z;
    } kTurns[] = {{0, 95.36f, -144.38f, 141.72f}, {2, -194.17f, -144.38f, 141.72f}, {5, -194.17f, -144.38f, -126.54f}};
    // A spot light looking along its own line, turned alike.
    ox_LIGHT* spot = scene->CreateLight();
    spot->SetName("s01");
    spot->kind = kOxLightSpot;
    spot->direction = {0.36f, -0.8f, 0.48f};
    ox_NODE_ANIMATION* lit = animation->GetNodeAnimation(spot);
    lit->AddPositionKey(0)->SetValue(&at);
    for (const auto& k : kTurns) {
        const ox_VECTOR angles = {k.x * kDegree, k.y * kDegree, k.z * kDegree};
        for (ox_NODE_ANIMATION* turned : {track, lit})
            turned->AddRotationKey(static_cast<float>(k.frame) / kRate)->SetEulerOrdered(&angles, kOxEulerXYZ);
    }
    animation->Prepare(0);
    // The null's world, and where the light stands and looks (its own turn is the file's), at
    // every frame.
    const auto played = [&](ox_SCENE* of) {
        Worlds out = lwotest::WorldsOf(of, kRate, kLast);
        ox_LIGHT* light = nullptr;
        for (int i = 0; i < of->AllNodes()->Count(); ++i)
            if (auto* node = static_cast<ox_NODE*>(of->AllNodes()->Get(i)); plugintest::NameOf(node) == "s01")
                light = static_cast<ox_LIGHT*>(node);
        EXPECT_NE(light, nullptr);
        if (!light)
            return out;
        for (ox_MATRIX& m : out["s01"]) {
            const float d[3] = {light->direction.x, light->direction.y, light->direction.z};
            for (int c = 0; c < 3; ++c)
                m.m[0][c] = d[0] * m.m[0][c] + d[1] * m.m[1][c] + d[2] * m.m[2][c];
            for (int r = 1; r < 3; ++r)
                std::fill_n(m.m[r], 3, 0.0f);
        }
        return out;
    };
    const Worlds want = played(scene);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version == 1 ? "5.6" : "6.0");
        ox_SCENE* back = SavedQuietlyAndOpened(scene, version, dir_.File("turns" + std::to_string(version) + ".lws"));
        ASSERT_NE(back, nullptr);
        lwotest::ExpectStandAlike(want, played(back));
    }
}

// Where a camera looks from, along and up, or where a light shines from and along, at every frame,
// by name (one matrix a frame: row 0 the place, row 1 the unit aim, row 2 a camera's unit up).
Worlds LooksOf(ox_SCENE* scene, int rate, int lastFrame) {
    Worlds out;
    auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    for (int frame = 0; played && frame <= lastFrame; ++frame) {
        played->SetTime(static_cast<float>(frame) / static_cast<float>(rate));
        for (int i = 0; i < scene->AllNodes()->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
            const ox_MATRIX& m = node->Matrix();
            const auto through = [&m](const ox_VECTOR& v, bool place) {
                ox_VECTOR out{};
                float* o = &out.x;
                for (int c = 0; c < 3; ++c)
                    o[c] = v.x * m.m[0][c] + v.y * m.m[1][c] + v.z * m.m[2][c] + (place ? m.m[3][c] : 0.0f);
                return out;
            };
            ox_VECTOR look[3] = {};
            if (node->NodeType() == kOxNodeCamera) {
                auto* camera = static_cast<ox_CAMERA*>(node);
                if (camera->IsDefaultCamera())
                    continue;
                ox_VECTOR target{};
                camera->GetEye(&look[0], 1);
                camera->GetTargetPoint(&target, 1);
                look[1] = plugintest::UnitOf({target.x - look[0].x, target.y - look[0].y, target.z - look[0].z});
                look[2] = plugintest::UpAcross(camera);
            } else if (node->NodeType() == kOxNodeLight) {
                const auto* light = static_cast<const ox_LIGHT*>(node);
                look[0] = through(light->position, true);
                look[1] = plugintest::UnitOf(through(light->direction, false));
            } else {
                continue;
            }
            ox_MATRIX shown;
            shown.SetIdentity();
            for (int r = 0; r < 3; ++r) {
                shown.m[r][0] = look[r].x;
                shown.m[r][1] = look[r].y;
                shown.m[r][2] = look[r].z;
            }
            out[plugintest::NameOf(node)].push_back(shown);
        }
    }
    return out;
}

// A spot light and a camera looking at a point, scaled unevenly or mirrored, still or keyed, turned
// by keys of heading, pitch and bank or by Euler keys of another order, each carrying a null: the
// reader plays a light's way and a camera's line of sight and up through the item's scale, so the
// look turn written beside the keys takes it in, or the item is keyed from its played look. After a
// save in either layout the carrier stands and looks where it did at every frame; the null stands,
// or the save's one warning names it (the 6.0 layout parents it to the carrier, whose uneven scale
// against its look turn shears it), never the carrier.
TEST_F(LwsPlayedAgain, ScaledCamerasAndLightsLookWhereTheyDidInBothLayouts) {
    constexpr int kRate = 30, kLast = 10;
    constexpr int kOwnOrder = 0x21;  // heading, pitch and bank as the collector gives them
    struct ScaleKey {
        int frame;
        ox_VECTOR scale;
    };
    const struct {
        const char* what;
        std::vector<ScaleKey> scales;
        int order;
        bool still = false;    // one turn, no keys that move it
        bool carries = true;   // a null rides on it
    } kCases[] = {
        {"scaled unevenly", {{0, {1.11f, 0.73f, 1.68f}}}, kOwnOrder},
        {"mirrored", {{0, {1, -1, 1}}}, kOwnOrder},
        {"mirrored and scaled unevenly", {{0, {0.8f, 1.3f, -1.4f}}}, kOwnOrder},
        {"with keyed uneven scale", {{0, {1, 0.5f, 1}}, {2, {1.1f, 1.1f, 0.7f}}, {7, {0.6f, 1.4f, 1.2f}}}, kOwnOrder},
        {"scaled unevenly, turned by Euler keys of another order", {{0, {1.11f, 0.73f, 1.68f}}}, kOxEulerXYZ},
        {"mirrored, turned by Euler keys of another order", {{0, {1, -1, 1}}}, kOxEulerXYZ},
        // Its own keys with one look turn that takes the scale in.
        {"mirrored and scaled unevenly, still, carrying nothing", {{0, {0.8f, 1.3f, -1.4f}}}, kOwnOrder, true, false},
    };
    constexpr float kDegree = 3.14159265f / 180;
    const struct {
        int frame;
        float x, y, z;
    } kTurns[] = {{0, 40, -30, 70}, {4, -95, -30, 100}, {10, -60, 50, 20}};
    int n = 0;
    for (const bool camera : {false, true})
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(camera ? "a camera " : "a spot light ") + c.what);
            ox_SCENE* scene = NewScene();
            auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
            animation->SetRate(kRate);
            animation->SetLength(static_cast<float>(kLast) / kRate);
            ox_NODE* carrier = nullptr;
            if (camera) {
                ox_CAMERA* made = scene->CreateCamera();
                made->SetName("carrier");
                made->SetFlags(made->Flags() | kOxNodeSelected);
                const ox_VECTOR eye = {0.2f, 0.1f, -0.3f}, target = {1.9f, 0.53f, 1.9f}, up = {0.5f, 1.2f, -0.1f};
                made->SetEye(&eye, 0);
                made->SetTargetPoint(&target, 0);
                made->SetUp(&up, 0);
                made->OnChanged(0);
                carrier = made;
            } else {
                ox_LIGHT* made = scene->CreateLight();
                made->SetName("carrier");
                made->kind = kOxLightSpot;
                made->direction = {1.92f, 0.53f, 1.9f};
                made->OnChanged(0);
                carrier = made;
            }
            ox_NODE_ANIMATION* track = animation->GetNodeAnimation(carrier);
            // A light turns about a pivot of its own, which its look turn must not move.
            const ox_VECTOR pivot = {0.4f, -0.7f, 0.25f};
            if (!camera)
                track->SetPivot(&pivot);
            const ox_VECTOR from = {-2.9f, 1.6f, -0.6f}, to = {0.5f, -1.1f, 2.3f};
            track->AddPositionKey(0)->SetValue(&from);
            track->AddPositionKey(static_cast<float>(kLast) / kRate)->SetValue(&to);
            for (const ScaleKey& k : c.scales)
                track->AddScaleKey(static_cast<float>(k.frame) / kRate)->SetValue(&k.scale);
            for (const auto& k : kTurns) {
                const ox_VECTOR angles = {k.x * kDegree, k.y * kDegree, k.z * kDegree};
                track->AddRotationKey(static_cast<float>(k.frame) / kRate)->SetEulerOrdered(&angles, c.order);
                if (c.still)
                    break;
            }
            if (c.carries) {
                ox_DUMMY* rider = scene->CreateDummy();
                rider->SetName("rider");
                rider->SetParent(carrier);
                const ox_VECTOR at = {0.5f, 1, -0.3f};
                animation->GetNodeAnimation(rider)->AddPositionKey(0)->SetValue(&at);
            }
            animation->Prepare(0);
            const Worlds looks = LooksOf(scene, kRate, kLast);
            const Worlds worlds = lwotest::WorldsOf(scene, kRate, kLast);
            ASSERT_EQ(looks.count("carrier"), 1u);
            for (const int version : {1, 2}) {
                SCOPED_TRACE(version == 1 ? "5.6" : "6.0");
                ASSERT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", version), 1);
                const std::string path = dir_.File("look" + std::to_string(n++) + "/out.lws");
                std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                OxClearMessageLog();
                ASSERT_EQ(scene->SaveFileA(path.c_str(), &kLwsTypeId, 0), 1);
                const std::vector<plugintest::LogLine> said = Log();
                ASSERT_LE(said.size(), 1u);
                const bool named = !said.empty() && said[0].text.find("\"rider\"") != std::string::npos;
                if (!said.empty()) {
                    EXPECT_TRUE(named) << said[0].text;
                    EXPECT_EQ(said[0].text.find("\"carrier\""), std::string::npos) << said[0].text;
                }
                // The 5.6 layout folds the rider out of its carrier, where no scale shears it.
                EXPECT_FALSE(version == 1 && named);
                ox_SCENE* back = nullptr;
                ASSERT_EQ(ImportFile(path, &back), 1);
                Worlds carried = {{"carrier", looks.at("carrier")}};
                lwotest::ExpectStandAlike(carried, LooksOf(back, kRate, kLast));
                if (c.carries && !named)
                    lwotest::ExpectStandAlike({{"rider", worlds.at("rider")}}, lwotest::WorldsOf(back, kRate, kLast));
            }
        }
}

// A camera scaled unevenly carries a turned null, which carries a point light and a null: the 5.6
// layout folds the camera into the null, whose pose then has a shear no key holds. The save's one
// warning names the null and what rides on it, which moves with it; the camera stands.
TEST_F(LwsPlayedAgain, WhatRidesOnASheared56FoldIsNamedWithIt) {
    const std::string text =
        Header(30, 10) + "AddNullObject n01\nObjectMotion\nNumChannels 9\n" + Still(0, "1") + Still(1, "0.5") +
        Still(2, "2") + Channel(3, {"0 0 3 0 0 0 0 0 0", "0.7 0.3 3 0 0 0 0 0 0"}) + Still(4, "0.4") + Still(5, "0") +
        Still(6, "1") + Still(7, "1") + Still(8, "1") + "ParentItem 30000000\n\n"
        "AddNullObject n03\nObjectMotion\nNumChannels 9\n" + Still(0, "0") + Still(1, "1") + Still(2, "0") +
        Still(3, "0") + Still(4, "0") + Still(5, "0") + Still(6, "1") + Still(7, "1") + Still(8, "1") +
        "ParentItem 10000000\n\nAddLight\nLightName p02\nLightMotion\nNumChannels 6\n" + Still(0, "1") +
        Still(1, "0") + Still(2, "0.5") + Still(3, "0") + Still(4, "0") + Still(5, "0") +
        "ParentItem 10000000\nLightColor 1 1 1\nLightIntensity 1\nLightType 1\n\n"
        "AddCamera\nCameraName c00\nCameraMotion\nNumChannels 9\n" + Still(0, "-3") + Still(1, "2") + Still(2, "-4") +
        Still(3, "0.2") + Still(4, "0") + Still(5, "0") + Still(6, "2") + Still(7, "0.5") + Still(8, "1") +
        "ZoomFactor 3.2\n";
    ASSERT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", 1), 1);
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(ImportBytes(text, "sheared.lws", &scene), 1);
    const Worlds want = lwotest::WorldsOf(scene, 30, 10);
    const std::string path = dir_.File("sheared_out.lws");
    OxClearMessageLog();
    ASSERT_EQ(scene->SaveFileA(path.c_str(), &kLwsTypeId, 0), 1);
    std::vector<std::string> said;
    for (const plugintest::LogLine& line : Log())
        said.push_back(line.text);
    ASSERT_EQ(said.size(), 1u);
    for (const char* name : {"\"n01\"", "\"n03\"", "\"p02\""})
        EXPECT_NE(said[0].find(name), std::string::npos) << name << " in " << said[0];
    EXPECT_EQ(said[0].find("\"c00\""), std::string::npos) << said[0];
    ox_SCENE* back = nullptr;
    ASSERT_EQ(ImportFile(path, &back), 1);
    const Worlds got = lwotest::WorldsOf(back, 30, 10);
    Worlds standing = want;
    for (const char* moved : {"n01", "n03", "p02"})
        standing.erase(moved);
    lwotest::ExpectStandAlike(standing, got);
}

// A spot and a distant light shining at a moving camera that the 5.6 layout leaves out (it keeps
// one camera): the file cannot name that target, so each light is turned to shine where it shone at
// every frame; its place stays.
TEST_F(LwsPlayedAgain, ALightShiningAtACameraLeftOutShinesWhereItShone) {
    const auto light = [](const char* name, int type, const char* x) {
        return std::string("AddLight\nLightName ") + name + "\nLightMotion\nNumChannels 6\n" +
               Channel(0, {std::string(x) + " 0 3 0 0 0 0 0 0", "1 0.4 3 0 0 0 0 0 0"}) + Still(1, "2") +
               Still(2, "-1") + Channel(3, {"0.3 0 3 0 0 0 0 0 0", "1.2 0.5 3 0 0 0 0 0 0"}) + Still(4, "0.2") +
               Still(5, "0") + "TargetItem 30000001\nLightColor 1 1 1\nLightIntensity 1\nLightType " +
               std::to_string(type) + "\nLightConeAngle 30\nLightEdgeAngle 5\n\n";
    };
    const auto camera = [](const char* name, const char* z) {
        return std::string("AddCamera\nCameraName ") + name + "\nCameraMotion\nNumChannels 6\n" +
               Channel(0, {"-3 0 3 0 0 0 0 0 0", "2 0.3 0 0 0 0 0 0 0", "0 0.5 0 0 0 0 0 0 0"}) + Still(1, "0.5") +
               Channel(2, {std::string(z) + " 0 3 0 0 0 0 0 0", "1 0.5 3 0 0 0 0 0 0"}) + Still(3, "0") +
               Still(4, "0") + Still(5, "0") + "ZoomFactor 3.2\n\n";
    };
    const std::string text = Header(30, 15) + light("s00", 2, "-2") + light("d01", 0, "0.5") + camera("c00", "-4") +
                             camera("c01", "5");
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(ImportBytes(text, "shining.lws", &scene), 1);
    // Where each light stands, and the unit way it shines (at its target where it has one), at
    // every frame: in rows 0 and 3 of its world.
    const auto shining = [](ox_SCENE* of) {
        Worlds out = lwotest::WorldsOf(of, 30, 15);
        Worlds lights;
        for (int i = 0; i < of->AllNodes()->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(of->AllNodes()->Get(i));
            if (node->NodeType() != kOxNodeLight)
                continue;
            auto* lit = static_cast<ox_LIGHT*>(node);
            const std::string name = plugintest::NameOf(node);
            const std::vector<ox_MATRIX> targets =
                lit->target ? out.at(plugintest::NameOf(lit->target)) : std::vector<ox_MATRIX>();
            for (size_t f = 0; f < out.at(name).size(); ++f) {
                ox_MATRIX m = out.at(name)[f];
                float way[3];
                const float d[3] = {lit->direction.x, lit->direction.y, lit->direction.z};
                for (int c = 0; c < 3; ++c)
                    way[c] = lit->target ? targets[f].m[3][c] - m.m[3][c]
                                         : d[0] * m.m[0][c] + d[1] * m.m[1][c] + d[2] * m.m[2][c];
                const float length = std::sqrt(way[0] * way[0] + way[1] * way[1] + way[2] * way[2]);
                for (int c = 0; c < 3; ++c) {
                    m.m[0][c] = way[c] / length;
                    m.m[1][c] = m.m[2][c] = 0;
                }
                lights[name].push_back(m);
            }
        }
        return lights;
    };
    const Worlds want = shining(scene);
    ASSERT_EQ(want.size(), 2u);
    ASSERT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", 1), 1);
    const std::string path = dir_.File("shining_out.lws");
    ASSERT_EQ(scene->SaveFileA(path.c_str(), &kLwsTypeId, 0), 1);
    ox_SCENE* back = nullptr;
    ASSERT_EQ(ImportFile(path, &back), 1);
    lwotest::ExpectStandAlike(want, shining(back));
}

}  // namespace

// A null with a fixed turn whose scale changes sign between keys (off a frame, on a frame, by a
// stepped key, on one axis or two, turning meanwhile): the collector mirrors such an item by turning
// it half a turn, and a sign taken at one key would turn the frames beside another half a turn off.
// Saved in either layout and opened again, it stands as it stood at every frame between its keys.
TEST_F(LwsPlayedAgain, AScaleThatChangesSignKeepsEveryFrameInBothLayouts) {
    constexpr int kLast = 20;
    const std::string turn = Still(3, "0.3") + Still(4, "0.6") + Still(5, "0.5");
    const std::string turning =
        Channel(3, {"0.3 0 3 0 0 0 0 0 0", "1.4 0.666666667 3 0 0 0 0 0 0"}) + Still(4, "0.6") + Still(5, "0.5");
    const std::string still = Still(6, "1") + Still(7, "1");
    const struct {
        const char* what;
        std::string channels;
    } kScenes[] = {
        {"z from 2 to -2 at frame 10.5", turn + still + Channel(8, {"2 0 3 0 0 0 0 0 0", "-2 0.35 3 0 0 0 0 0 0"})},
        {"z from 2 to -2 at frame 10", turn + still + Channel(8, {"2 0 3 0 0 0 0 0 0", "-2 0.333333333 3 0 0 0 0 0 0"})},
        {"z stepped from 2 to -2 at frame 10.5",
         turn + still + Channel(8, {"2 0 3 0 0 0 0 0 0", "-2 0.35 2 0 0 0 0 0 0"})},
        {"z stepped from 2 to -2 at frame 10",
         turn + still + Channel(8, {"2 0 3 0 0 0 0 0 0", "-2 0.333333333 2 0 0 0 0 0 0"})},
        {"z from -2 to 2 and back, off frames",
         turn + still + Channel(8, {"-2 0 3 0 0 0 0 0 0", "2 0.35 3 0 0 0 0 0 0", "-1 0.6166667 3 0 0 0 0 0 0"})},
        {"x and z change sign at different times while turning",
         turning + Channel(6, {"1.5 0 3 0 0 0 0 0 0", "-1 0.45 3 0 0 0 0 0 0"}) + Still(7, "0.7") +
             Channel(8, {"2 0 3 0 0 0 0 0 0", "-2 0.2166667 3 0 0 0 0 0 0"})},
        {"y stepped negative while turning",
         turning + Still(6, "1.2") + Channel(7, {"1 0 3 0 0 0 0 0 0", "-0.5 0.2833333 2 0 0 0 0 0 0"}) +
             Still(8, "1")},
    };
    int n = 0;
    for (const auto& c : kScenes) {
        SCOPED_TRACE(c.what);
        const std::string text = Header(30, kLast) + "AddNullObject n00\nObjectMotion\nNumChannels 9\n" +
                                 Still(0, "1") + Still(1, "0.5") + Still(2, "-2") + c.channels;
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(ImportBytes(text, "sign" + std::to_string(n) + ".lws", &scene), 1);
        const Worlds want = lwotest::WorldsOf(scene, 30, kLast);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version == 1 ? "5.6" : "6.0");
            ox_SCENE* back = SavedQuietlyAndOpened(
                scene, version, dir_.File("sign" + std::to_string(n) + "_v" + std::to_string(version) + ".lws"));
            ASSERT_NE(back, nullptr);
            lwotest::ExpectStandAlike(want, lwotest::WorldsOf(back, 30, kLast));
        }
        ++n;
    }
}
