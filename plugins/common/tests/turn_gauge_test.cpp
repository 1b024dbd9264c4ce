// How far node animations and roll tracks turn between two times (TurnGauge): whole turns that a
// matrix at each end would not show, in every form of rotation key, and repeats.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "plugin_test_engine.h"
#include "turn_gauge.h"
#include "scratch_dir.h"

namespace {

constexpr double kPi = 3.141592653589793;

class TurnGauges : public ::testing::Test {
protected:
    void SetUp() override {
        api_ = plugintest::StartEngine(dir_, "Software\\Corvane Ltd\\TurnGauges");
        ASSERT_NE(api_, nullptr);
        scene_ = api_->LoadSceneA(nullptr, 0);
        ASSERT_NE(scene_, nullptr);
        animation_ = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
        ASSERT_NE(animation_, nullptr);
    }
    void TearDown() override {
        if (scene_)
            scene_->Release();
        plugintest::StopEngine();
    }
    // A null's node animation, its keys set by the test.
    ox_NODE_ANIMATION* Track() { return animation_->GetNodeAnimation(scene_->CreateDummy()); }

    ScratchDir dir_;
    OX_API* api_ = nullptr;
    ox_SCENE* scene_ = nullptr;
    ox_ANIMATION* animation_ = nullptr;
};

void Euler(ox_NODE_ANIMATION* a, float time, ox_VECTOR angles) {
    a->AddRotationKey(time)->SetEulerOrdered(&angles, kOxEulerXYZ);
}

// Each form of rotation key turns as the engine plays it: Euler angles by the sum of their changes
// (whole turns counted), axis-angle keys by their angles, quaternions along the shorter arc; a
// roll by its values' changes. Held ends turn no more, and the spans beside a key that is no number
// turn without bound (again each time a repeat plays them), the others as they do.
TEST_F(TurnGauges, CountsWholeTurnsInEveryFormOfKey) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::function<void(TurnGauge*)> build;
        double from, to, turned;
    } kCases[] = {
        {"four Euler turns", [&](TurnGauge* g) {
             ox_NODE_ANIMATION* a = Track();
             Euler(a, 0, {0, 0, 0});
             Euler(a, 2, {0, 0, static_cast<float>(8 * kPi)});
             g->Add(a);
         }, 0.5, 1, 2 * kPi},
        {"Euler angles about three axes", [&](TurnGauge* g) {
             ox_NODE_ANIMATION* a = Track();
             Euler(a, 0, {0, 0, 0});
             Euler(a, 1, {1, -2, 0.5f});
             g->Add(a);
         }, 1, 0, 3.5},
        {"held past the last key", [&](TurnGauge* g) {
             ox_NODE_ANIMATION* a = Track();
             Euler(a, 0, {0, 0, 0});
             Euler(a, 1, {0, 3, 0});
             g->Add(a);
         }, 1, 50, 0},
        {"axis and angle", [&](TurnGauge* g) {
             ox_NODE_ANIMATION* a = Track();
             const ox_AXISANGLE none = {0, 0, 1, 0}, ten = {0, 1, 0, 10};
             a->AddRotationKey(0)->SetAxisAngle(&none);
             a->AddRotationKey(1)->SetAxisAngle(&ten);
             g->Add(a);
         }, 0, 1, 10},
        {"quaternions three quarters of a turn apart", [&](TurnGauge* g) {
             ox_NODE_ANIMATION* a = Track();
             const ox_QUAT none = {0, 0, 0, 1};
             const ox_QUAT most = {0, 0, static_cast<float>(std::sin(0.75 * kPi)), static_cast<float>(std::cos(0.75 * kPi))};
             a->AddRotationKey(0)->SetQuaternion(&none);
             a->AddRotationKey(1)->SetQuaternion(&most);
             g->Add(a);
         }, 0, 1, kPi / 2},
        {"a roll to and fro", [&](TurnGauge* g) {
             ox_KEYTRACK* roll = animation_->GetValueTrack(scene_->CreateCamera(), 500);
             roll->AddKey(0)->SetFloat(0);
             roll->AddKey(1)->SetFloat(1);
             roll->AddKey(2)->SetFloat(-1);
             g->AddAngles(roll);
         }, 0, 2, 3},
        {"a parent's turn and the node's own", [&](TurnGauge* g) {
             ox_DUMMY* parent = scene_->CreateDummy();
             ox_DUMMY* child = scene_->CreateDummy();
             child->SetParent(parent);
             Euler(animation_->GetNodeAnimation(parent), 0, {0, 0, 0});
             Euler(animation_->GetNodeAnimation(parent), 1, {0, 0, 4});
             Euler(animation_->GetNodeAnimation(child), 0, {0, 0, 0});
             Euler(animation_->GetNodeAnimation(child), 1, {1, 0, 0});
             animation_->Prepare(0);
             g->AddPlacing(animation_, child);
             g->AddPlacing(animation_, parent);  // once only
         }, 0, 1, 5},
        {"a key that is no number", [&](TurnGauge* g) {
             ox_NODE_ANIMATION* a = Track();
             Euler(a, 0, {0, 0, 0});
             Euler(a, 1, {nan, 0, 0});
             Euler(a, 2, {0, 0, 0});
             g->Add(a);
         }, 1.5, 2, HUGE_VAL},
        {"past the spans beside a key that is no number", [&](TurnGauge* g) {
             ox_NODE_ANIMATION* a = Track();
             Euler(a, 0, {0, 0, 0});
             Euler(a, 1, {nan, 0, 0});
             Euler(a, 2, {0, 0, 0});
             Euler(a, 3, {0, 0, 1});
             g->Add(a);
         }, 2.5, 1e6, 0.5},
        {"a roll that is no number once, repeating", [&](TurnGauge* g) {
             ox_KEYTRACK* roll = animation_->GetValueTrack(scene_->CreateCamera(), 500);
             roll->AddKey(0)->SetFloat(0);
             roll->AddKey(1)->SetFloat(nan);
             roll->AddKey(2)->SetFloat(1);
             roll->AddKey(3)->SetFloat(0);
             ASSERT_EQ(roll->SetTrackFlags(kOxTrackRepeatAfter), 1);
             g->AddAngles(roll);
         }, 2.5, 3.5, HUGE_VAL},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TurnGauge gauge;
        c.build(&gauge);
        if (std::isinf(c.turned))
            EXPECT_EQ(gauge.Across(c.from, c.to), HUGE_VAL);
        else
            EXPECT_NEAR(gauge.Across(c.from, c.to), c.turned, 1e-5);
    }
}

// A track that repeats turns again each time round, and half a turn more for the jump back to its
// first key; a repeating position turns by those jumps alone. Before the keys a repeat before
// counts the same way. A track that holds one value does neither.
TEST_F(TurnGauges, RepeatsTurnEachTimeRound) {
    ox_NODE_ANIMATION* turning = Track();
    Euler(turning, 1, {0, 0, 0});
    Euler(turning, 2, {0, static_cast<float>(kPi / 2), 0});
    ASSERT_EQ(turning->SetTrackFlags(kOxTrackRotation, kOxTrackRepeatAfter | kOxTrackRepeatBefore), 1);
    TurnGauge gauge;
    gauge.Add(turning);
    // From the last key: a jump back, a turn, and again, to the jump at 4 s.
    EXPECT_NEAR(gauge.Across(2, 4), 3 * kPi + 2 * (kPi / 2), 1e-5);
    EXPECT_NEAR(gauge.Across(-1, 1), 3 * kPi + kPi / 2 + kPi / 2, 1e-5);

    ox_NODE_ANIMATION* moving = Track();
    const ox_VECTOR here = {0, 0, 0}, there = {1, 0, 0};
    moving->AddPositionKey(0)->SetValue(&here);
    moving->AddPositionKey(1)->SetValue(&there);
    ASSERT_EQ(moving->SetTrackFlags(kOxTrackPosition, kOxTrackRepeatAfter), 1);
    TurnGauge jumps;
    jumps.Add(moving);
    EXPECT_NEAR(jumps.Across(0, 1), 0, 1e-12);
    EXPECT_NEAR(jumps.Across(1, 5.5), 5 * kPi, 1e-5);

    // Tracks whose keys all hold one value (a place, an Euler turn, a quaternion, a roll) play it
    // under their repeats: they neither turn nor jump back.
    ox_NODE_ANIMATION* held = Track();
    held->AddPositionKey(0)->SetValue(&there);
    held->AddPositionKey(1)->SetValue(&there);
    Euler(held, 0, {0, 0.3f, 0});
    Euler(held, 1, {0, 0.3f, 0});
    ox_NODE_ANIMATION* quaternions = Track();
    const ox_QUAT q = {0.1f, 0.2f, 0.3f, 0.9273618f};
    quaternions->AddRotationKey(0)->SetQuaternion(&q);
    quaternions->AddRotationKey(1)->SetQuaternion(&q);
    ox_KEYTRACK* roll = animation_->GetValueTrack(scene_->CreateCamera(), 500);
    roll->AddKey(0)->SetFloat(0.5f);
    roll->AddKey(1)->SetFloat(0.5f);
    for (const int type : {kOxTrackPosition, kOxTrackRotation})
        ASSERT_EQ(held->SetTrackFlags(type, kOxTrackRepeatAfter | kOxTrackRepeatBefore), 1);
    ASSERT_EQ(quaternions->SetTrackFlags(kOxTrackRotation, kOxTrackRepeatAfter), 1);
    ASSERT_EQ(roll->SetTrackFlags(kOxTrackRepeatAfter), 1);
    TurnGauge still;
    still.Add(held);
    still.Add(quaternions);
    still.AddAngles(roll);
    EXPECT_TRUE(still.Empty());
    EXPECT_EQ(still.Across(-3, 7.5), 0);
}

}  // namespace
