#include "oxext_kfsave.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "oxext_tcb.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "option_api.h"
#include "ox_matrix_testing.h"
#include "ox_stubs.h"
#include "scene_doubles.h"
#include "scene_list_view.h"

namespace {

using oxext::KeyframeCollector;
using oxext::KfOptions;

// The two writers' flag words with everything they may add.
constexpr uint32_t kModelWord = 0x302C002E | 0x1000 | 0x400 | 0x200;
constexpr uint32_t kFlatWord = 0x303C5008 | 0x2 | 0x1000004;

ox_QUAT AboutZ(double radians) {
    return {0, 0, static_cast<float>(std::sin(radians / 2)), static_cast<float>(std::cos(radians / 2))};
}

// A dummy "base" at (1, 2, 3) with a child cube one unit above it, a camera "eye" aimed at a
// dummy "aim", and a light "lamp"; three rotation keys on the cube at 0, 0.5 and 1 s about Z
// (0, 45 and 90 degrees), rate 25. The cube's three faces use "blue" (its entry), its own "red"
// (a placeholder entry) and "red" again.
class Collector : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        base_ = scene_->CreateDummy();
        base_->SetName("base");
        const ox_MATRIX at = Translation(1, 2, 3), above = Translation(1, 3, 3);
        base_->SetMatrix(&at);
        cube_ = scene_->CreateMesh();
        cube_->SetName("cube");
        cube_->SetMatrix(&above);
        cube_->SetParent(base_);
        red_ = scene_->CreateMaterial();
        red_->SetName("red");
        blue_ = scene_->CreateMaterial();
        blue_->SetName("blue");
        ASSERT_EQ(cube_->SetVertexCount(4, 0), 1);
        ASSERT_EQ(cube_->SetFaceCount(3, 3, 0), 1);
        const ox_VECTOR corners[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const int32_t faces[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}};
        for (int f = 0; f < 3; ++f)
            for (int c = 0; c < 3; ++c)
                cube_->faces[f][c] = faces[f][c];
        std::copy(corners, corners + 4, cube_->vertices);
        cube_->material = red_;
        eye_ = scene_->CreateCamera();
        eye_->SetName("eye");
        aim_ = scene_->CreateDummy();
        aim_->SetName("aim");
        eye_->SetTargetNode(aim_);
        lamp_ = scene_->CreateLight();
        lamp_->SetName("lamp");
        lamp_->target = aim_;
        scene_->Commit(0);
        // Set after the commit, which would give the placeholder the scene's default material.
        ASSERT_EQ(cube_->faceCount, 3);
        ASSERT_EQ(cube_->CreateFaceMaterials(), 1);
        cube_->faceMaterials[0] = reinterpret_cast<uintptr_t>(blue_);
        cube_->faceMaterials[1] = 0;
        cube_->faceMaterials[2] = reinterpret_cast<uintptr_t>(red_);

        animation_ = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
        ASSERT_NE(animation_, nullptr);
        animation_->SetRate(25);
        ox_NODE_ANIMATION* spin = animation_->GetNodeAnimation(cube_);
        for (int i = 0; i < 3; ++i) {
            const ox_QUAT q = kTurns[i];
            spin->AddRotationKey(0.5f * i)->SetQuaternion(&q);
        }
        collector_ = new KeyframeCollector(nullptr);
        collector_->config.scene = scene_;
    }
    void TearDown() override {
        if (collector_)
            collector_->Destroy();
        if (scene_)
            scene_->Release();
    }

    // The tree as text: each record's name, "*" for a model record, "#" for the group, its
    // children in brackets; top-level records separated by blanks.
    static std::string Tree(ox_KFSAVE* kf) {
        std::function<std::string(ox_KFNODE*)> one = [&](ox_KFNODE* r) {
            std::string s = r->name;
            s += (r->flags & kOxKfRecordModel) ? "*" : (r->flags & kOxKfRecordGroup) ? "#" : "";
            if (r->childCount) {
                s += "(";
                for (int i = 0; i < r->childCount; ++i)
                    s += (i ? " " : "") + one(r->children[i]);
                s += ")";
            }
            return s;
        };
        std::string all;
        for (int i = 0; i < kf->GetTopLevelCount(); ++i)
            all += (i ? " " : "") + one(kf->GetTopLevel(i));
        return all;
    }

    // The first record (in the list of all records) holding the node with the given flag bits.
    static ox_KFNODE* RecordOf(ox_KFSAVE* kf, ox_NODE* node, uint32_t flags = 0) {
        for (int i = 0; i < kf->GetRecordCount(); ++i) {
            ox_KFNODE* r = kf->GetRecord(i);
            if (r->node == node && (r->flags & flags) == flags)
                return r;
        }
        return nullptr;
    }

    std::vector<float> RotationTimes(ox_KFNODE* record) {
        std::vector<float> times;
        for (int i = 0; i < collector_->KeyCount(record, kOxKfRotation); ++i) {
            ox_KFKEY k = {};
            EXPECT_EQ(collector_->GetRotationKey(record, i, &k), 1);
            times.push_back(k.time);
        }
        return times;
    }

    static inline const ox_QUAT kTurns[3] = {AboutZ(0), AboutZ(M_PI / 4), AboutZ(M_PI / 2)};
    ox_SCENE* scene_ = nullptr;
    ox_DUMMY* base_ = nullptr;
    ox_MESH* cube_ = nullptr;
    ox_CAMERA* eye_ = nullptr;
    ox_DUMMY* aim_ = nullptr;
    ox_LIGHT* lamp_ = nullptr;
    MATERIAL3D* red_ = nullptr;
    MATERIAL3D* blue_ = nullptr;
    ox_ANIMATION* animation_ = nullptr;
    KeyframeCollector* collector_ = nullptr;
};

TEST_F(Collector, BuildsTheDocumentedTreeInEachShape) {
    const struct {
        const char* what;
        uint32_t flags;
        const char* tree;
    } kCases[] = {
        {"one record per node", kFlatWord, "base(cube) eye aim lamp"},
        {"model records with leaves", kModelWord, "base*(base cube*(cube)) eye*(eye) aim*(aim) lamp*(lamp)"},
        {"under one group", kFlatWord | kOxKfTopGroup, "Scene_Root#(base(cube) eye aim lamp)"},
        {"models under one group", kModelWord | kOxKfTopGroup,
         "Scene_Root#(base*(base cube*(cube)) eye*(eye) aim*(aim) lamp*(lamp))"},
        {"no lights", kFlatWord & ~kOxKfLights, "base(cube) eye aim"},
        {"no cameras", kModelWord & ~kOxKfCameras, "base*(base cube*(cube)) aim*(aim) lamp*(lamp)"},
        {"neither", 0, "base(cube) aim"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        collector_->config.flags = c.flags;
        ASSERT_EQ(collector_->Collect(), 1);
        EXPECT_EQ(Tree(collector_), c.tree);
        // Every record is listed once, after its parent, and its parent chain ends at the top level.
        std::vector<ox_KFNODE*> all;
        for (int i = 0; i < collector_->GetRecordCount(); ++i) {
            ox_KFNODE* r = collector_->GetRecord(i);
            ox_KFNODE* top = r;
            while (top->parent) {
                ASSERT_NE(std::find(all.begin(), all.end(), top->parent), all.end()) << r->name;
                top = top->parent;
            }
            bool listed = false;
            for (int t = 0; t < collector_->GetTopLevelCount(); ++t)
                listed = listed || collector_->GetTopLevel(t) == top;
            EXPECT_TRUE(listed) << r->name;
            EXPECT_EQ(r->node ? kOxKfRecordExport : 0u, r->flags & kOxKfRecordExport) << r->name;
            all.push_back(r);
        }
    }
}

TEST_F(Collector, RecordsHoldLocalMatricesTargetsAndMaterials) {
    for (uint32_t word : {kFlatWord, kModelWord}) {
        SCOPED_TRACE(word);
        collector_->config.flags = word;
        ASSERT_EQ(collector_->Collect(), 1);
        ox_KFNODE* cube = RecordOf(collector_, cube_);
        ASSERT_NE(cube, nullptr);
        EXPECT_EQ(cube->parent->node, base_);
        EXPECT_DOUBLE_EQ(cube->matrix.m[3][0], 0);  // one unit above its parent, not at (1, 3, 3)
        EXPECT_DOUBLE_EQ(cube->matrix.m[3][1], 1);
        EXPECT_DOUBLE_EQ(cube->matrix.m[3][2], 0);
        EXPECT_DOUBLE_EQ(RecordOf(collector_, base_)->matrix.m[3][2], 3);
        for (ox_NODE* aimer : {static_cast<ox_NODE*>(eye_), static_cast<ox_NODE*>(lamp_)}) {
            ox_KFNODE* r = RecordOf(collector_, aimer);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->target, RecordOf(collector_, aim_));
        }
        EXPECT_EQ(RecordOf(collector_, aim_)->target, nullptr);
        ASSERT_EQ(collector_->GetMaterialCount(), 2);
        EXPECT_EQ(collector_->GetMaterial(0)->material, blue_);
        EXPECT_STREQ(collector_->GetMaterial(0)->name, "blue");
        EXPECT_EQ(collector_->GetMaterial(1)->material, red_);
        EXPECT_EQ(collector_->GetMaterial(2), nullptr);
    }
    // The model shape's leaf, its model's first child, sits at its model's place and leaves the
    // keys to it.
    ox_KFNODE* model = RecordOf(collector_, cube_, kOxKfRecordModel);
    ASSERT_NE(model, nullptr);
    ASSERT_GE(model->childCount, 1);
    ox_KFNODE* leaf = model->children[0];
    ASSERT_EQ(leaf->node, cube_);
    EXPECT_FALSE(leaf->flags & kOxKfRecordModel);
    EXPECT_DOUBLE_EQ(leaf->matrix.m[3][1], 0);
    EXPECT_EQ(collector_->KeyCount(leaf, kOxKfRotation), 0);
    EXPECT_EQ(collector_->KeyCount(RecordOf(collector_, cube_, kOxKfRecordModel), kOxKfRotation), 3);
}

TEST_F(Collector, CollectsTheCubesRotationKeysAndTheFrameClock) {
    collector_->config.flags = kFlatWord;
    ASSERT_EQ(collector_->Collect(), 1);
    ox_KFNODE* cube = RecordOf(collector_, cube_);
    EXPECT_EQ(collector_->HasAnimation(), 1);
    ASSERT_EQ(collector_->KeyCount(cube, kOxKfRotation), 3);
    EXPECT_EQ(collector_->KeyCount(cube, kOxKfTranslation), 0);
    EXPECT_EQ(collector_->KeyCount(cube, 4), 0);
    EXPECT_EQ(collector_->KeyCount(RecordOf(collector_, base_), kOxKfRotation), 0);
    for (int i = 0; i < 3; ++i) {
        ox_KFKEY k = {};
        ASSERT_EQ(collector_->GetRotationKey(cube, i, &k), 1);
        EXPECT_FLOAT_EQ(k.time, 0.5f * i);
        EXPECT_NEAR(k.value[0], kTurns[i].x, 1e-6);
        EXPECT_NEAR(k.value[1], kTurns[i].y, 1e-6);
        EXPECT_NEAR(k.value[2], kTurns[i].z, 1e-6);
        EXPECT_NEAR(k.value[3], kTurns[i].w, 1e-6);
    }
    EXPECT_EQ(collector_->TimeToFrame(1.0f), 25);
    EXPECT_EQ(collector_->TimeToFrame(0.5f), 13);  // 12.5 rounds away from zero
    EXPECT_EQ(collector_->FrameRate(), 25.0f);
    EXPECT_FLOAT_EQ(collector_->StartTime(), 0);
    EXPECT_FLOAT_EQ(collector_->EndTime(), 1);

    // Past the keys the last one; a channel without keys the record's own value.
    ox_KFKEY k = {};
    EXPECT_EQ(collector_->GetRotationKey(cube, 3, &k), 0);
    EXPECT_NEAR(k.value[3], kTurns[2].w, 1e-6);
    EXPECT_EQ(collector_->GetPositionKey(cube, 0, &k), 0);
    EXPECT_FLOAT_EQ(k.value[1], 1);
    EXPECT_EQ(collector_->GetScaleKey(cube, 0, &k), 0);
    EXPECT_FLOAT_EQ(k.value[0], 1);

    collector_->config.flags = kFlatWord | kOxKfNoKeys;
    ASSERT_EQ(collector_->Collect(), 1);
    EXPECT_EQ(collector_->HasAnimation(), 0);
    EXPECT_EQ(collector_->KeyCount(RecordOf(collector_, cube_), kOxKfRotation), 0);
    EXPECT_EQ(collector_->TimeToFrame(1.0f), 25);
    EXPECT_FLOAT_EQ(collector_->EndTime(), 1);

    // A rate that is no whole number is kept as it is: frames are counted at it.
    animation_->SetRate(12.5f);
    ASSERT_EQ(collector_->Collect(), 1);
    EXPECT_EQ(collector_->FrameRate(), 12.5f);
    EXPECT_EQ(collector_->TimeToFrame(0.64f), 8);
}

TEST_F(Collector, OptionsRescaleReverseAndMergeTheKeys) {
    const struct {
        const char* what;
        KfOptions options;
        std::vector<float> times;
        float end;
        int firstTurn;  // the turn the first key holds
    } kCases[] = {
        {"as they are", {}, {0, 0.5f, 1}, 1, 0},
        {"reversed within the range", {.reverse = true}, {0, 0.5f, 1}, 1, 2},
        {"halved by the fraction",
         {.rescale = true, .rescaleType = 1, .rescaleFactor = 0.5f},
         {0, 0.25f, 0.5f},
         0.5f,
         0},
        {"stretched to a length", {.rescale = true, .rescaleType = 0, .setLength = 4}, {0, 2, 4}, 4, 0},
        {"a length of 0 changes nothing", {.rescale = true, .rescaleType = 0}, {0, 0.5f, 1}, 1, 0},
        {"the fraction is not read without rescaling", {.rescaleFactor = 0.5f}, {0, 0.5f, 1}, 1, 0},
        {"halved and reversed", {.rescale = true, .rescaleFactor = 0.5f, .reverse = true}, {0, 0.25f, 0.5f}, 0.5f, 2},
    };
    collector_->config.flags = kFlatWord;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        collector_->SetOptions(c.options);
        ASSERT_EQ(collector_->Collect(), 1);
        ox_KFNODE* cube = RecordOf(collector_, cube_);
        const std::vector<float> times = RotationTimes(cube);
        ASSERT_EQ(times.size(), c.times.size());
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.times[i], 1e-6) << i;
        EXPECT_NEAR(collector_->EndTime(), c.end, 1e-6);
        ox_KFKEY first = {};
        collector_->GetRotationKey(cube, 0, &first);
        EXPECT_NEAR(first.value[2], kTurns[c.firstTurn].z, 1e-6);
        // Any moment of the scene goes across as the keys' times went, and comes back.
        std::vector<float> written;
        for (float t : {0.0f, 0.5f, 1.0f}) {
            written.push_back(collector_->WrittenTime(t));
            EXPECT_NEAR(collector_->SceneTime(written.back()), t, 1e-6) << t;
        }
        std::sort(written.begin(), written.end());
        for (size_t i = 0; i < written.size(); ++i)
            EXPECT_NEAR(written[i], c.times[i], 1e-6) << i;
        EXPECT_NEAR(collector_->SceneTime(0.4f * c.end), c.options.reverse ? 0.6f : 0.4f, 1e-6);
    }
}

TEST(CollectorOptions, ReadUnderTheWritersKeyWithTheFractionAsStored) {
    const GUID key = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const GUID other = {0x12345679, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    oxtest::OptionApi api(key);
    api.options = {{"anim\\rescale", 1},  {"anim\\rescaletype", 0},   {"anim\\setLengthTo", 2.5f},
                   {"anim\\reverse", 1},  {"anim\\mergekeys", 1},     {"anim\\rescalepercent", 0.5f}};
    auto* kf = new KeyframeCollector(&api);
    EXPECT_EQ(kf->ReadOptions(&other), 1);  // nothing stored there: the defaults
    EXPECT_FALSE(kf->Options().rescale);
    EXPECT_EQ(kf->Options().rescaleType, 1);
    EXPECT_EQ(kf->Options().rescaleFactor, 1);
    EXPECT_FALSE(kf->Options().reverse || kf->Options().mergeKeys);
    EXPECT_EQ(kf->ReadOptions(&key), 1);
    const KfOptions& o = kf->Options();
    EXPECT_TRUE(o.rescale && o.reverse && o.mergeKeys);
    EXPECT_EQ(o.rescaleType, 0);
    EXPECT_EQ(o.setLength, 2.5f);
    EXPECT_EQ(o.rescaleFactor, 0.5f);
    EXPECT_EQ(kf->ReadOptions(nullptr), 0);
    kf->Destroy();
}

TEST_F(Collector, MergingDropsOnlyKeysEqualToBothNeighbours) {
    ox_NODE_ANIMATION* slide = animation_->GetNodeAnimation(base_);
    const ox_VECTOR at[] = {{1, 1, 1}, {1, 1, 1.0000005f}, {1, 1, 1}, {2, 0, 0}, {2, 0, 0}};
    for (int i = 0; i < 5; ++i)
        slide->AddPositionKey(0.25f * i)->SetValue(&at[i]);
    collector_->config.flags = kFlatWord;
    for (bool merge : {false, true}) {
        KfOptions options;
        options.mergeKeys = merge;
        collector_->SetOptions(options);
        ASSERT_EQ(collector_->Collect(), 1);
        ox_KFNODE* base = RecordOf(collector_, base_);
        std::vector<float> times;
        for (int i = 0; i < collector_->KeyCount(base, kOxKfTranslation); ++i) {
            ox_KFKEY k = {};
            collector_->GetPositionKey(base, i, &k);
            times.push_back(k.time);
        }
        // The key at 0.5 sits between two equal ones; the one at 0.25 too (within 1e-6); the
        // one at 0.75 differs from its left neighbour and the last key always stays.
        const std::vector<float> expected =
            merge ? std::vector<float>{0, 0.5f, 0.75f, 1} : std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1};
        EXPECT_EQ(times, expected);
    }
}

TEST_F(Collector, AlignedAndRestKeysGiveEveryChannelTheSameTimes) {
    ox_NODE_ANIMATION* spin = animation_->GetNodeAnimation(cube_);
    const ox_VECTOR to = {0, 3, 0};
    spin->AddPositionKey(0.25f)->SetValue(&to);
    collector_->config.flags = kFlatWord;
    collector_->config.options3 = kOxKfAlignChannels | kOxKfRestKeys;
    ASSERT_EQ(collector_->Collect(), 1);
    ox_KFNODE* cube = RecordOf(collector_, cube_);
    for (int channel = kOxKfTranslation; channel <= kOxKfScaling; ++channel)
        EXPECT_EQ(collector_->KeyCount(cube, channel), 4) << channel;
    const float times[] = {0, 0.25f, 0.5f, 1};
    for (int i = 0; i < 4; ++i) {
        ox_KFKEY p = {}, r = {}, s = {};
        ASSERT_EQ(collector_->GetPositionKey(cube, i, &p), 1);
        ASSERT_EQ(collector_->GetRotationKey(cube, i, &r), 1);
        ASSERT_EQ(collector_->GetScaleKey(cube, i, &s), 1);
        EXPECT_FLOAT_EQ(p.time, times[i]);
        EXPECT_FLOAT_EQ(r.time, times[i]);
        EXPECT_FLOAT_EQ(p.value[1], 3);  // the one position key held before and after it
        EXPECT_FLOAT_EQ(s.value[0], 1);  // no scale keys: the record's own scale
    }
    // Past the last key: the held channels, like the moving one, answer with their last time.
    ox_KFKEY past = {};
    EXPECT_EQ(collector_->GetPositionKey(cube, 4, &past), 0);
    EXPECT_FLOAT_EQ(past.time, 1);
    EXPECT_FLOAT_EQ(past.value[1], 3);
    // Halfway from 0 to 45 degrees about Z.
    ox_KFKEY between = {};
    collector_->GetRotationKey(cube, 1, &between);
    EXPECT_NEAR(between.value[2], AboutZ(M_PI / 8).z, 1e-6);
    EXPECT_NEAR(between.value[3], AboutZ(M_PI / 8).w, 1e-6);
    // One Euler key beside a moving position: its angles at every aligned time.
    ox_NODE_ANIMATION* look = animation_->GetNodeAnimation(aim_);
    const ox_VECTOR turned = {0.1f, -0.2f, 2.5f};
    look->AddRotationKey(0.5f)->SetEuler(&turned);
    for (int k = 0; k < 3; ++k) {
        const ox_VECTOR at = {static_cast<float>(k), 0, 0};
        look->AddPositionKey(0.25f * static_cast<float>(k))->SetValue(&at);
    }
    ASSERT_EQ(collector_->Collect(), 1);
    ox_KFNODE* aim = RecordOf(collector_, aim_);
    ASSERT_EQ(collector_->KeyCount(aim, kOxKfRotation), 3);  // the key at 0.5 s held at 0, 0.25 and 0.5
    float first[3] = {};
    ASSERT_EQ(collector_->GetRotationAngles(aim, 0, first), 1);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ox_KFKEY p = {}, r = {};
        ASSERT_EQ(collector_->GetPositionKey(aim, i, &p), 1);
        ASSERT_EQ(collector_->GetRotationKey(aim, i, &r), 1);
        EXPECT_EQ(r.time, p.time);
        float angles[3] = {};
        ASSERT_EQ(collector_->GetRotationAngles(aim, i, angles), 1);
        EXPECT_TRUE(std::equal(angles, angles + 3, first));
    }
    float none[3] = {};
    EXPECT_EQ(collector_->GetRotationAngles(aim, 3, none), 0);
    // A record without keys gets one rest key per channel at the start, and rest keys are no animation.
    ox_KFNODE* base = RecordOf(collector_, base_);
    ASSERT_EQ(collector_->KeyCount(base, kOxKfTranslation), 1);
    ox_KFKEY rest = {};
    EXPECT_EQ(collector_->GetPositionKey(base, 0, &rest), 1);
    EXPECT_FLOAT_EQ(rest.value[0], 1);
    EXPECT_FLOAT_EQ(rest.value[2], 3);
    collector_->config.flags = kFlatWord | kOxKfNoKeys;
    ASSERT_EQ(collector_->Collect(), 1);
    EXPECT_EQ(collector_->KeyCount(RecordOf(collector_, cube_), kOxKfRotation), 1);
    EXPECT_EQ(collector_->HasAnimation(), 0);
}

// A position track the engine plays along its spline, aligned to the cube's rotation keys and a
// scale key between its own: the aligned keys lie on the spline at the scene time each written time
// stands for, also when the times are reversed or rescaled; a track of two keys stays a line.
TEST_F(Collector, AlignedKeysFollowTheSplineTheEnginePlays) {
    ox_NODE_ANIMATION* spin = animation_->GetNodeAnimation(cube_);
    const struct {
        float time, x, tension, continuity, bias;
    } kPath[] = {{0.1f, 0, 0.3f, 0, 0}, {0.4f, 3, -0.2f, 0.5f, 0.4f}, {0.8f, -1, 0, -0.3f, 0.2f}, {0.95f, 2, 0.1f, 0, -0.5f}};
    oxext::TcbCurve curve;
    for (const auto& k : kPath) {
        const ox_VECTOR v = {k.x, 2 * k.x, -k.x};
        ox_VECKEY* key = spin->AddPositionKey(k.time);
        key->SetValue(&v);
        key->params[0] = k.tension;
        key->params[1] = k.continuity;
        key->params[2] = k.bias;
        curve.AddKey(k.time, v, k.tension, k.continuity, k.bias);
    }
    spin->SetTrackFlags(kOxTrackPosition, kOxTrackSpline);
    const ox_VECTOR twice = {2, 2, 2};
    spin->AddScaleKey(0.65f)->SetValue(&twice);
    const struct {
        const char* what;
        KfOptions options;
    } kCases[] = {{"as they are", {}}, {"reversed", {.reverse = true}}, {"rescaled", {.rescale = true, .rescaleFactor = 0.5f}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        collector_->config.flags = kFlatWord;
        collector_->config.options3 = kOxKfAlignChannels;
        collector_->SetOptions(c.options);
        ASSERT_EQ(collector_->Collect(), 1);
        ox_KFNODE* cube = RecordOf(collector_, cube_);
        // The rotation keys at 0, 0.5 and 1, the scale key and the four of the path.
        ASSERT_EQ(collector_->KeyCount(cube, kOxKfTranslation), 8);
        for (int i = 0; i < 8; ++i) {
            ox_KFKEY k = {};
            ASSERT_EQ(collector_->GetPositionKey(cube, i, &k), 1);
            const float scene = collector_->SceneTime(k.time);
            const ox_VECTOR want = curve.Evaluate(scene);
            SCOPED_TRACE("at " + std::to_string(scene) + " s of the scene");
            // The child's keys carry its place below the base (the base's pivot is none).
            EXPECT_NEAR(k.value[0], want.x, 1e-5);
            EXPECT_NEAR(k.value[1], want.y, 1e-5);
            EXPECT_NEAR(k.value[2], want.z, 1e-5);
        }
    }
    // Without the spline flag, straight lines between the keys.
    spin->SetTrackFlags(kOxTrackPosition, 0);
    collector_->SetOptions({});
    ASSERT_EQ(collector_->Collect(), 1);
    ox_KFKEY between = {};
    ASSERT_EQ(collector_->GetPositionKey(RecordOf(collector_, cube_), 3, &between), 1);  // at 0.5 s
    EXPECT_FLOAT_EQ(between.time, 0.5f);
    EXPECT_NEAR(between.value[0], 3 + (0.5f - 0.4f) / 0.4f * (-1 - 3), 1e-5);
}

TEST_F(Collector, RotationKeysOfEveryFormBecomeAbsoluteQuaternions) {
    // Axis-angle keys turn on from the key before, Euler keys stand alone: each key's quaternion
    // must give the rotation the engine's own evaluation of the track shows at the key's time.
    ox_NODE_ANIMATION* turn = animation_->GetNodeAnimation(base_);
    const ox_AXISANGLE quarter = {0.6f, 0, -0.8f, static_cast<float>(M_PI / 4)};
    const ox_AXISANGLE tilt = {0, 1, 0, 0.3f};
    turn->AddRotationKey(0)->SetAxisAngle(&quarter);
    turn->AddRotationKey(1)->SetAxisAngle(&quarter);
    turn->AddRotationKey(2)->SetAxisAngle(&tilt);
    ox_NODE_ANIMATION* look = animation_->GetNodeAnimation(aim_);
    const ox_VECTOR angles[2] = {{0.1f, 0.2f, static_cast<float>(M_PI / 2)}, {-0.4f, 0.5f, 1}};
    look->AddRotationKey(0)->SetEuler(&angles[0]);
    look->AddRotationKey(1)->SetEulerOrdered(&angles[1], 2 | (1 << 2) | (0 << 4));  // z, then y, then x
    collector_->config.flags = kFlatWord;
    ASSERT_EQ(collector_->Collect(), 1);
    const std::pair<ox_NODE*, ox_NODE_ANIMATION*> kTracks[] = {{base_, turn}, {aim_, look}};
    for (auto [node, track] : kTracks) {
        ox_KFNODE* record = RecordOf(collector_, node);
        ASSERT_EQ(collector_->KeyCount(record, kOxKfRotation), track->GetKeyCount(kOxTrackRotation));
        for (int i = 0; i < collector_->KeyCount(record, kOxKfRotation); ++i) {
            SCOPED_TRACE(std::string(record->name) + " key " + std::to_string(i));
            ox_KFKEY k = {};
            ASSERT_EQ(collector_->GetRotationKey(record, i, &k), 1);
            ox_MATRIX fromKey;
            fromKey.FromQuat({k.value[0], k.value[1], k.value[2], k.value[3]});
            ox_VECTOR collected = {}, evaluated = {};
            ASSERT_EQ(fromKey.Decompose(nullptr, &collected, nullptr, nullptr, nullptr), 1);
            ASSERT_EQ(track->EvaluateTrack(kOxTrackRotation, k.time, &evaluated), 1);
            EXPECT_NEAR(collected.x, evaluated.x, 1e-5);
            EXPECT_NEAR(collected.y, evaluated.y, 1e-5);
            EXPECT_NEAR(collected.z, evaluated.z, 1e-5);
        }
    }
}

TEST_F(Collector, TurnsOfHalfATurnOrMoreBetweenKeysAreKept) {
    // An axis-angle turn of a turn and a quarter is cut into keys less than half a turn apart,
    // each where the engine plays it, with the angles of the turn so far; Euler keys hand out
    // their own angles, whole turns and all,
    // also at a key that aligning makes between them and through merging.
    ox_NODE_ANIMATION* turn = animation_->GetNodeAnimation(base_);
    const ox_AXISANGLE none = {0, 0, 1, 0}, more = {0, 0, 1, static_cast<float>(2.5 * M_PI)};
    turn->AddRotationKey(0)->SetAxisAngle(&none);
    turn->AddRotationKey(1)->SetAxisAngle(&more);
    ox_NODE_ANIMATION* spin = animation_->GetNodeAnimation(aim_);
    const ox_VECTOR whole[3] = {{0, 0, 0}, {0, 0, static_cast<float>(2 * M_PI)}, {0, 0, static_cast<float>(4 * M_PI)}};
    for (int i = 0; i < 3; ++i)
        spin->AddRotationKey(static_cast<float>(i))->SetEuler(&whole[i]);
    const ox_VECTOR moved = {0, 1, 0};
    spin->AddPositionKey(0.5f)->SetValue(&moved);
    collector_->config.flags = kFlatWord;
    collector_->config.options3 = kOxKfAlignChannels;
    KfOptions options;
    options.mergeKeys = true;
    collector_->SetOptions(options);
    ASSERT_EQ(collector_->Collect(), 1);

    ox_KFNODE* base = RecordOf(collector_, base_);
    ASSERT_EQ(collector_->KeyCount(base, kOxKfRotation), 4);
    float angles[3] = {};
    ox_KFKEY before = {};
    ASSERT_EQ(collector_->GetRotationKey(base, 0, &before), 1);
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        ox_KFKEY k = {};
        ASSERT_EQ(collector_->GetRotationKey(base, i, &k), 1);
        EXPECT_NEAR(k.time, i / 3.0f, 1e-6);
        // Five twelfths of a turn apart: the quaternions' dot product is cos(5 pi / 12), either sign.
        double dot = 0;
        for (int c = 0; c < 4; ++c)
            dot += static_cast<double>(k.value[c]) * before.value[c];
        EXPECT_NEAR(std::fabs(dot), std::cos(5 * M_PI / 12), 1e-5);
        ox_MATRIX fromKey, played;
        fromKey.FromQuat({k.value[0], k.value[1], k.value[2], k.value[3]});
        ASSERT_EQ(turn->Evaluate(k.time, &played, nullptr), 1);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(fromKey.m[r][c], played.m[r][c], 1e-5);
        // The running turn's angles count on past half a turn.
        ASSERT_EQ(collector_->GetRotationAngles(base, i, angles), 1);
        EXPECT_NEAR(std::fabs(angles[2]), i * 5 * M_PI / 6, 1e-5);
        before = k;
    }

    ox_KFNODE* aim = RecordOf(collector_, aim_);
    const float expected[] = {0, static_cast<float>(M_PI), static_cast<float>(2 * M_PI), static_cast<float>(4 * M_PI)};
    ASSERT_EQ(collector_->KeyCount(aim, kOxKfRotation), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(collector_->GetRotationAngles(aim, i, angles), 1);
        EXPECT_NEAR(angles[0], 0, 1e-6);
        EXPECT_NEAR(angles[1], 0, 1e-6);
        EXPECT_NEAR(angles[2], expected[i], 1e-5);
    }
    EXPECT_EQ(collector_->GetRotationAngles(aim, 4, angles), 0);
}

TEST_F(Collector, AFailedCollectLeavesNothingBehind) {
    collector_->config.flags = kModelWord | kOxKfTopGroup;
    ASSERT_EQ(collector_->Collect(), 1);
    ox_KFNODE* before = collector_->GetRecord(1);
    ASSERT_GT(collector_->GetRecordCount(), 0);
    collector_->config.scene = nullptr;
    EXPECT_EQ(collector_->Collect(), 0);
    EXPECT_EQ(collector_->GetRecordCount(), 0);
    EXPECT_EQ(collector_->GetTopLevelCount(), 0);
    EXPECT_EQ(collector_->GetMaterialCount(), 0);
    EXPECT_EQ(collector_->HasAnimation(), 0);
    EXPECT_EQ(collector_->KeyCount(before, kOxKfRotation), 0);  // an old record is no longer known
    ox_KFKEY untouched = {7, {}, {}};
    EXPECT_EQ(collector_->GetRotationKey(before, 0, &untouched), 0);
    EXPECT_EQ(untouched.time, 7);
    EXPECT_EQ(collector_->TimeToFrame(1.0f), 30);
}


TEST_F(Collector, ChildrenKeepTheSceneListsOrderAfterTheCommit) {
    // The commit chains each new child in front of its siblings; the node list keeps them in order.
    OxListViewFn previous = OxSetListViewHook(SceneListView::Make);
    ox_SCENE* scene = ox_SCENE::Create();
    ASSERT_NE(scene, nullptr);
    ox_DUMMY* parent = scene->CreateDummy();
    parent->SetName("p");
    for (const char* name : {"a", "b", "c"}) {
        ox_DUMMY* child = scene->CreateDummy();
        child->SetName(name);
        child->SetParent(parent);
    }
    scene->Commit(0);
    ASSERT_NE(parent->FirstChild(), nullptr);
    collector_->config.scene = scene;
    ASSERT_EQ(collector_->Collect(), 1);
    EXPECT_EQ(Tree(collector_), "p(a b c)");
    collector_->config.scene = nullptr;
    EXPECT_EQ(collector_->Collect(), 0);
    scene->Release();
    OxSetListViewHook(previous);
}

// A pivoted arm turning a quarter turn about Z while it moves, and a hand on it: the arm's record
// carries the pivot, or with the pivots folded in none and translation keys that hold the pivot's
// turn. Either way the keys rebuild the engine's matrices at the key times as a reader does, the
// pivot handed to the children, whether or not the arm's animation hands it on itself.
TEST_F(Collector, PivotsReachTheRecordsOrAreFoldedIntoTheirKeys) {
    for (const bool handsOn : {true, false}) {
        for (const bool fold : {false, true}) {
            SCOPED_TRACE(std::string(handsOn ? "pivot handed to the children" : "pivot kept") +
                         (fold ? ", folded in" : ", written beside the keys"));
            ox_SCENE* scene = ox_SCENE::Create();
            ASSERT_NE(scene, nullptr);
            ox_DUMMY* arm = scene->CreateDummy();
            arm->SetName("arm");
            ox_DUMMY* hand = scene->CreateDummy();
            hand->SetName("hand");
            hand->SetParent(arm);
            scene->Commit(0);
            auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
            ox_NODE_ANIMATION* armTrack = animation->GetNodeAnimation(arm);
            const ox_VECTOR pivot = {1, 0.5f, 0};
            armTrack->SetPivot(&pivot);
            if (handsOn)
                armTrack->SetFlags(armTrack->GetFlags() | ox_NODE_ANIMATION::kFlagPivotToChildren);
            const ox_VECTOR places[2] = {{0, 0, 0}, {2, 0, 1}};
            for (int i = 0; i < 2; ++i) {
                armTrack->AddPositionKey(static_cast<float>(i))->SetValue(&places[i]);
                armTrack->AddRotationKey(static_cast<float>(i))->SetQuaternion(&kTurns[2 * i]);
            }
            const ox_VECTOR onTheArm = {3, 0, 0};
            animation->GetNodeAnimation(hand)->AddPositionKey(0)->SetValue(&onTheArm);
            animation->Prepare(1);

            collector_->config.scene = scene;
            collector_->config.flags = kFlatWord;
            collector_->config.options3 = kOxKfAlignChannels | kOxKfRestKeys | (fold ? kOxKfFoldPivots : 0u);
            ASSERT_EQ(collector_->Collect(), 1);
            ox_KFNODE* armRecord = RecordOf(collector_, arm);
            ox_KFNODE* handRecord = RecordOf(collector_, hand);
            ASSERT_NE(armRecord, nullptr);
            ASSERT_NE(handRecord, nullptr);
            EXPECT_EQ(armRecord->pivot.x, fold ? 0.0f : pivot.x);
            EXPECT_EQ(armRecord->pivot.y, fold ? 0.0f : pivot.y);
            EXPECT_EQ(handRecord->pivot.x, 0.0f);
            ASSERT_EQ(collector_->KeyCount(armRecord, kOxKfTranslation), 2);
            // A record's matrix at key i as a reader builds it: T(-pivot) x rotation x T(translation).
            auto local = [&](ox_KFNODE* record, int i) {
                ox_KFKEY position = {}, rotation = {};
                collector_->GetPositionKey(record, i, &position);
                collector_->GetRotationKey(record, i, &rotation);
                ox_MATRIX m = Translation(-record->pivot.x, -record->pivot.y, -record->pivot.z), turn, out;
                turn.FromQuat({rotation.value[0], rotation.value[1], rotation.value[2], rotation.value[3]});
                ox_MATRIX::Multiply(&out, m, turn);
                const ox_MATRIX at = Translation(position.value[0], position.value[1], position.value[2]);
                ox_MATRIX::Multiply(&m, out, at);
                return m;
            };
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE("key " + std::to_string(i));
                animation->SetTime(static_cast<float>(i));
                const ox_MATRIX armLocal = local(armRecord, i);
                ox_MATRIX handWorld;
                ox_MATRIX::Multiply(&handWorld, local(handRecord, i), armLocal);
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_NEAR(armLocal.m[r][c], arm->Matrix().m[r][c], 1e-5) << r << " " << c;
                        EXPECT_NEAR(handWorld.m[r][c], hand->Matrix().m[r][c], 1e-5) << r << " " << c;
                    }
            }
            collector_->config.scene = nullptr;
            EXPECT_EQ(collector_->Collect(), 0);
            scene->Release();
        }
    }
}

// Whether or not the scene was committed, each node's children come in the node list's order, a
// node whose parent is not in the scene is a root, and the engine's own view camera gets no record.
TEST_F(Collector, WalksTheNodeListOnceByParentAndLeavesTheViewCameraOut) {
    OxListViewFn previous = OxSetListViewHook(SceneListView::Make);
    ox_SCENE* elsewhere = ox_SCENE::Create();
    ASSERT_NE(elsewhere, nullptr);
    ox_DUMMY* stranger = elsewhere->CreateDummy();
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "never committed");
        ox_SCENE* scene = ox_SCENE::Create();
        ASSERT_NE(scene, nullptr);
        ox_DUMMY* parent = scene->CreateDummy();
        parent->SetName("p");
        ox_CAMERA* view = scene->CreateCamera();
        scene->SetDefaultCamera(view);
        ox_CAMERA* own = scene->CreateCamera();
        own->SetName("cam");
        for (const char* name : {"a", "b", "c"}) {
            ox_DUMMY* child = scene->CreateDummy();
            child->SetName(name);
            child->SetParent(parent);
        }
        ox_DUMMY* orphan = scene->CreateDummy();
        orphan->SetName("orphan");
        orphan->SetParent(stranger);
        if (commit)
            scene->Commit(0);
        ASSERT_EQ(scene->DefaultCamera(), view);
        collector_->config.scene = scene;
        collector_->config.flags = kFlatWord;
        ASSERT_EQ(collector_->Collect(), 1);
        // The commit cuts the link to a node outside the scene; the collector does not need it cut.
        EXPECT_EQ(Tree(collector_), "p(a b c) cam orphan");
        EXPECT_EQ(RecordOf(collector_, view), nullptr);
        collector_->config.scene = nullptr;
        EXPECT_EQ(collector_->Collect(), 0);
        scene->Release();
    }
    elsewhere->Release();
    OxSetListViewHook(previous);
}

// A format that needs a camera asks for the view camera when the scene has no camera of its own;
// a scene with one of its own gets no second.
TEST_F(Collector, TheViewCameraStandsInOnlyForAMissingCamera) {
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "a camera of the scene's own" : "none of its own");
        ox_SCENE* scene = ox_SCENE::Create();
        ASSERT_NE(scene, nullptr);
        scene->CreateDummy()->SetName("d");
        ox_CAMERA* view = scene->CreateCamera();
        view->SetName("view");
        scene->SetDefaultCamera(view);
        if (own)
            scene->CreateCamera()->SetName("cam");
        collector_->config.scene = scene;
        for (const uint32_t extra : {0u, static_cast<uint32_t>(kOxKfViewCameraWhenNone)}) {
            collector_->config.flags = kFlatWord | extra;
            ASSERT_EQ(collector_->Collect(), 1);
            EXPECT_EQ(Tree(collector_), own ? "d cam" : extra ? "d view" : "d") << extra;
        }
        collector_->config.scene = nullptr;
        EXPECT_EQ(collector_->Collect(), 0);
        scene->Release();
    }
}

// Names are taken whole: two long names that differ only at their end stay two names, for nodes
// and materials alike.
TEST_F(Collector, TakesLongNamesWhole) {
    const std::string stem(300, 'n');
    base_->SetName((stem + "1").c_str());
    aim_->SetName((stem + "2").c_str());
    const std::string material(1000, 'm');
    red_->SetName(material.c_str());
    collector_->config.flags = kFlatWord;
    ASSERT_EQ(collector_->Collect(), 1);
    ASSERT_NE(RecordOf(collector_, base_), nullptr);
    ASSERT_NE(RecordOf(collector_, aim_), nullptr);
    EXPECT_EQ(RecordOf(collector_, base_)->name, stem + "1");
    EXPECT_EQ(RecordOf(collector_, aim_)->name, stem + "2");
    bool found = false;
    for (int i = 0; i < collector_->GetMaterialCount(); ++i)
        found = found || collector_->GetMaterial(i)->name == material;
    EXPECT_TRUE(found);
}

TEST_F(Collector, APartialSaveCollectsOnlyTheMarkedNodes) {
    for (ox_NODE* node : {static_cast<ox_NODE*>(base_), static_cast<ox_NODE*>(cube_), static_cast<ox_NODE*>(lamp_)})
        node->SetFlags(node->Flags() | kOxNodeSaveMark);
    collector_->config.flags = kFlatWord;
    ASSERT_EQ(collector_->Collect(), 1);
    EXPECT_EQ(Tree(collector_), "base(cube) lamp");
}

TEST_F(Collector, ValueListsKeepWhatIsAppended) {
    ox_KFVALUES* list = collector_->NewValueList(nullptr, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetKind(), 1);
    for (float v : {0.5f, 0.25f, 2.0f})
        EXPECT_EQ(collector_->AppendValue(list, v), 1);
    EXPECT_EQ(collector_->AppendValue(nullptr, 1), 0);
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetValue(1), 0.25f);
    EXPECT_EQ(list->GetValue(3), 0);
    EXPECT_EQ(list->GetValue(-1), 0);
    list->Destroy();
}

// The plug-in loaded as the engine loads it: a new collector per request, usable on its own.
TEST_F(Collector, ThePluginAnswersANewCollectorPerRequest) {
    void* library = dlopen(OXEXT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<intptr_t (*)(int, void*, void*)>(dlsym(library, "OxDLLFunc"));
    ASSERT_NE(entry, nullptr);
    auto make = [&] {
        return reinterpret_cast<ox_KFSAVE*>(entry(kOxCmdCreateObject, const_cast<char*>("KFSAVE"), nullptr));
    };
    ox_KFSAVE* a = make();
    ox_KFSAVE* b = make();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    a->config.scene = scene_;
    a->config.flags = kModelWord;
    EXPECT_EQ(a->ReadOptions(nullptr), 0);
    ASSERT_EQ(a->Collect(), 1);
    EXPECT_EQ(Tree(a), "base*(base cube*(cube)) eye*(eye) aim*(aim) lamp*(lamp)");
    EXPECT_EQ(b->GetRecordCount(), 0);
    EXPECT_EQ(b->Collect(), 0);  // no scene
    a->Destroy();
    b->Destroy();
    dlclose(library);
}

}  // namespace
