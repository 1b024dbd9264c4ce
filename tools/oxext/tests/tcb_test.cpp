#include "oxext_tcb.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "scene_doubles.h"

namespace {

using oxext::TcbCurve;

// Keys at 0, 1, 2, 3 on x = t², every key with the same parameters.
TcbCurve Squares(float tension, float continuity, float bias) {
    TcbCurve curve;
    for (int t = 0; t < 4; ++t)
        curve.AddKey(static_cast<float>(t), {static_cast<float>(t * t), 0, 0}, tension, continuity, bias);
    return curve;
}

TEST(TcbCurve, SquaresThroughFourKeys) {
    const struct {
        const char* what;
        float tension, continuity, bias, time, x;
    } kCases[] = {
        {"plain Catmull-Rom between the middle keys", 0, 0, 0, 1.5f, 2.25f},
        {"full tension flattens the tangents", 1, 0, 0, 1.5f, 2.5f},
        {"on a key the key's value", 0, 0, 0, 2, 4},
        {"before the first key the first value", 0, 0, 0, -3, 0},
        {"after the last key the last value", 0, 0, 0, 7, 9},
        // first span: one-sided tangent (chord 1) at 0, 0.5 * 1 + 0.5 * 3 = 2 at 1
        {"the first span uses the chord at its open end", 0, 0, 0, 0.5f, 0.5f * 0 + 0.125f * 1 + 0.5f * 1 - 0.125f * 2},
        // bias 1 takes the incoming difference only: tangents 1 at key 1 and 3 at key 2
        {"bias leans on the incoming side", 0, 0, 1, 1.5f, 0.5f + 0.125f * 1 + 2 - 0.125f * 3},
        // continuity 1 at key 1 takes the incoming difference leaving it; at key 2 the outgoing one
        {"continuity splits the tangents", 0, 1, 0, 1.5f, 0.5f + 0.125f * 1 + 2 - 0.125f * 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(Squares(c.tension, c.continuity, c.bias).Evaluate(c.time).x, c.x, 1e-5);
    }
}

TEST(TcbCurve, TwoKeysGiveTheStraightLineInEveryComponent) {
    TcbCurve curve;
    curve.AddKey(1, {0, 10, -2}, 0, 0, 0);
    curve.AddKey(3, {4, 20, 2}, 0, 0, 0);
    for (float t : {1.0f, 1.5f, 2.0f, 2.7f, 3.0f}) {
        const ox_VECTOR v = curve.Evaluate(t);
        const float s = (t - 1) / 2;
        EXPECT_NEAR(v.x, 4 * s, 1e-5);
        EXPECT_NEAR(v.y, 10 + 10 * s, 1e-5);
        EXPECT_NEAR(v.z, -2 + 4 * s, 1e-5);
    }
}

TEST(TcbCurve, UnevenKeysKeepALinearMotionLinear) {
    // Keys on x = 2t at uneven times: the spacing-scaled tangents reproduce the line exactly.
    TcbCurve curve;
    for (float t : {0.0f, 0.25f, 2.0f, 2.5f})
        curve.AddKey(t, {2 * t, 0, 0}, 0, 0, 0);
    for (float t : {0.1f, 1.0f, 1.9f, 2.2f})
        EXPECT_NEAR(curve.Evaluate(t).x, 2 * t, 1e-5) << t;
}

TEST(TcbCurve, EqualTimesKeepTheLaterKeyAndNoKeyGivesZero) {
    TcbCurve curve;
    const ox_VECTOR none = curve.Evaluate(1);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
    EXPECT_EQ(none.z, 0);
    curve.AddKey(2, {0, 0, 0}, 0, 0, 0);
    curve.AddKey(0, {5, 0, 0}, 0, 0, 0);  // out of order: sorted in
    curve.AddKey(2, {8, 0, 0}, 0, 0, 0);  // the same time again: replaces
    ASSERT_EQ(curve.Keys().size(), 2u);
    EXPECT_NEAR(curve.Evaluate(2).x, 8, 1e-6);
    EXPECT_NEAR(curve.Evaluate(1).x, 6.5, 1e-5);
    EXPECT_NEAR(curve.Evaluate(0).x, 5, 1e-6);
}

// A resampling evaluates at ascending times and walks the spans forward, reusing the tangents of
// the span it is in: the values are those of a curve that evaluates each time alone, in any order.
// Many threads evaluating one curve, each in its own order, get the same values.
TEST(TcbCurve, EvaluationsInAnyOrderAgreeWithSingleOnes) {
    struct K {
        float time, x, tension, continuity, bias;
    };
    std::vector<K> keys;
    for (int i = 0; i < 40; ++i)
        keys.push_back({0.1f * static_cast<float>(i * i % 7 + 3 * i), static_cast<float>((i * 37) % 11) - 5.0f,
                        0.1f * static_cast<float>(i % 5) - 0.2f, 0.1f * static_cast<float>(i % 3), -0.3f + 0.1f * static_cast<float>(i % 4)});
    const auto fresh = [](const std::vector<K>& list) {
        TcbCurve curve;
        for (const K& k : list)
            curve.AddKey(k.time, {k.x, -k.x, 2 * k.x}, k.tension, k.continuity, k.bias);
        return curve;
    };
    std::vector<float> times;
    for (float t = -1.0f; t < 15.0f; t += 0.037f)
        times.push_back(t);
    for (const K& k : keys)
        times.push_back(k.time);
    std::sort(times.begin(), times.end());
    std::vector<float> descending(times.rbegin(), times.rend()), shuffled = times;
    for (size_t i = 0; i < shuffled.size(); ++i)
        std::swap(shuffled[i], shuffled[(i * 7919) % shuffled.size()]);

    for (const auto& [order, what] : {std::pair{&times, "ascending"}, std::pair{&descending, "descending"},
                                      std::pair{&shuffled, "shuffled"}}) {
        SCOPED_TRACE(what);
        const TcbCurve walked = fresh(keys);
        std::vector<ox_VECTOR> got(order->size());
        walked.Evaluate(order->data(), order->size(), got.data());
        for (size_t i = 0; i < order->size(); ++i) {
            const ox_VECTOR want = fresh(keys).Evaluate((*order)[i]);
            ASSERT_EQ(want.x, got[i].x) << (*order)[i];
            ASSERT_EQ(want.y, got[i].y) << (*order)[i];
            ASSERT_EQ(want.z, got[i].z) << (*order)[i];
        }
    }

    // One curve, four threads each walking the times in its own order without a cursor.
    const TcbCurve shared = fresh(keys);
    std::vector<ox_VECTOR> want;
    for (float t : times)
        want.push_back(fresh(keys).Evaluate(t));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            for (int pass = 0; pass < 20; ++pass)
                for (size_t j = 0; j < times.size(); ++j) {
                    const size_t i = w % 2 ? times.size() - 1 - j : (j * 7919 + static_cast<size_t>(w)) % times.size();
                    if (shared.Evaluate(times[i]).x != want[i].x)
                        ++wrong;
                }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The plug-in loaded as the engine loads it, its "TCB" objects handed to the engine's key tracks.
class PluginSplines : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        library_ = dlopen(OXEXT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        entry_ = reinterpret_cast<Entry>(dlsym(library_, "OxDLLFunc"));
        ASSERT_NE(entry_, nullptr);
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        animation_ = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    }
    // A dummy whose spline position track holds x = t² at 0, 1, 2, 3.
    ox_NODE_ANIMATION* SquaresNode() {
        ox_NODE_ANIMATION* node = animation_->GetNodeAnimation(scene_->CreateDummy());
        for (int t = 0; t < 4; ++t) {
            const ox_VECTOR v = {static_cast<float>(t * t), 0, 0};
            node->AddPositionKey(static_cast<float>(t))->SetValue(&v);
        }
        node->SetTrackFlags(kOxTrackPosition, kOxTrackSpline);
        return node;
    }
    void TearDown() override {
        if (scene_)
            scene_->Release();
        OxSetExtensionHook(nullptr);
        if (library_)
            dlclose(library_);
        entry_ = nullptr;
    }
    static float XAt(ox_NODE_ANIMATION* node, float time) {
        ox_VECTOR v = {0, 0, 0};
        node->EvaluateTrack(kOxTrackPosition, time, &v);
        return v.x;
    }
    static void* FromPlugin(const char* name) {
        return reinterpret_cast<void*>(entry_(kOxCmdCreateObject, const_cast<char*>(name), nullptr));
    }

    using Entry = intptr_t (*)(int, void*, void*);
    static inline Entry entry_ = nullptr;
    void* library_ = nullptr;
    ox_SCENE* scene_ = nullptr;
    ox_ANIMATION* animation_ = nullptr;
};

TEST_F(PluginSplines, SplineTrackFollowsTheCurveWithThePluginAndTheLineWithout) {
    EXPECT_NEAR(XAt(SquaresNode(), 1.5f), 2.5f, 1e-5);  // no service: linear between 1 and 4
    OxSetExtensionHook(&FromPlugin);
    ox_NODE_ANIMATION* node = SquaresNode();
    EXPECT_NEAR(XAt(node, 1.5f), 2.25f, 1e-5);
    EXPECT_NEAR(XAt(node, 2.5f), 6.375f, 1e-5);  // last span: tangent 4 in, the chord 5 at the end
    EXPECT_NEAR(XAt(node, -1), 0, 1e-6);
}

// A repeating spline track repeats along the spline, before and after its keys, as a track of
// straight lines does.
TEST_F(PluginSplines, ARepeatingSplineTrackRepeatsAlongTheCurve) {
    OxSetExtensionHook(&FromPlugin);
    ox_NODE_ANIMATION* node = SquaresNode();
    node->SetTrackFlags(kOxTrackPosition, kOxTrackSpline | kOxTrackRepeatBefore | kOxTrackRepeatAfter);
    for (float t : {0.25f, 1.5f, 2.5f}) {
        SCOPED_TRACE(t);
        const float inside = XAt(node, t);
        EXPECT_NEAR(inside, XAt(SquaresNode(), t), 1e-6);
        EXPECT_NEAR(XAt(node, t + 3), inside, 1e-5);
        EXPECT_NEAR(XAt(node, t + 9), inside, 1e-5);
        EXPECT_NEAR(XAt(node, t - 6), inside, 1e-5);
    }
}

TEST_F(PluginSplines, ThePluginAnswersANewObjectPerRequestAndNothingForOtherNames) {
    auto* a = static_cast<ox_SPLINE*>(FromPlugin("TCB"));
    auto* b = static_cast<ox_SPLINE*>(FromPlugin("TCB"));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    const ox_VECTOR one = {1, 2, 3};
    a->AddKey(0, &one, 0, 0, 0);
    ox_VECTOR out = {0, 0, 0};
    EXPECT_EQ(b->Evaluate(0, &out), 1);
    EXPECT_EQ(out.x, 0);  // b has no key of a's
    EXPECT_EQ(a->Evaluate(5, &out), 1);
    EXPECT_EQ(out.z, 3);
    EXPECT_EQ(a->Release(), 0);
    b->Destroy();
    EXPECT_EQ(FromPlugin("tcb"), nullptr);
    EXPECT_EQ(FromPlugin("SPLINE"), nullptr);
    EXPECT_EQ(entry_(kOxCmdVersion, nullptr, nullptr), kOxApiVersion);
}

}  // namespace
