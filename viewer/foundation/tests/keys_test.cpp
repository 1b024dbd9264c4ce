#include "ox_keys.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ox_animation.h"
#include "ox_keylist.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_skin.h"
#include "ox_text.h"
#include "scene_doubles.h"
#include "test_env.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr float kPi = 3.14159265f;

/// The "TCB" object of a plug-in: remembers the keys it was fed and answers a fixed value.
class RecordingSpline final : public ox_SPLINE {
public:
    int Destroy() override {
        ++released;
        delete this;
        return 1;
    }
    int AddKey(float time, const ox_VECTOR* value, float p0, float, float) override {
        times.push_back(time);
        xs.push_back(value->x);
        firstParams.push_back(p0);
        return 1;
    }
    int Evaluate(float, ox_VECTOR* out) override {
        *out = {42, 43, 44};
        return 1;
    }
    static inline std::vector<float> times, xs, firstParams;
    static inline int asked = 0, released = 0;
};

void* ProvideSpline(const char* name) {
    ++RecordingSpline::asked;
    return std::string(name) == "TCB" ? new RecordingSpline : nullptr;
}
void* ProvideNothing(const char*) {
    ++RecordingSpline::asked;
    return nullptr;
}

class Lines final : public ox_REPORT {
public:
    int AddLine(const char16_t* line) override {
        lines.emplace_back(line);
        return 1;
    }
    std::vector<std::u16string> lines;
};

class KeyTracks : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        animation_ = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
        node_ = animation_->GetNodeAnimation(scene_->CreateDummy());
        RecordingSpline::times.clear();
        RecordingSpline::xs.clear();
        RecordingSpline::firstParams.clear();
        RecordingSpline::asked = RecordingSpline::released = 0;
    }
    void TearDown() override {
        scene_->Release();
        OxSetExtensionHook(nullptr);
    }
    ox_VECTOR Translation(float time) {
        ox_MATRIX m;
        m.SetIdentity();
        node_->Track(kOxTrackPosition)->Evaluate(&m, nullptr, time);
        ox_VECTOR v;
        m.GetTranslation(&v);
        return v;
    }
    // Where the rotation track at a time sends the x axis.
    ox_VECTOR TurnedX(float time) {
        ox_MATRIX m;
        m.SetIdentity();
        node_->Track(kOxTrackRotation)->Evaluate(&m, nullptr, time);
        ox_VECTOR out;
        m.TransformVector(&out, ox_VECTOR{1, 0, 0});
        return out;
    }
    ox_SCENE* scene_ = nullptr;
    ox_ANIMATION* animation_ = nullptr;
    ox_NODE_ANIMATION* node_ = nullptr;
};

TEST_F(KeyTracks, PositionKeysInterpolateHoldAndRepeat) {
    const ox_VECTOR zero = {0, 0, 0}, ten = {10, 0, 0};
    node_->AddPositionKey(0)->SetValue(&zero);
    node_->AddPositionKey(2)->SetValue(&ten);
    const struct {
        const char* what;
        int flags;
        float time, x;
    } kCases[] = {
        {"between the keys", 0, 0.5f, 2.5f},
        {"before the first key holds it", 0, -1, 0},
        {"after the last key holds it", 0, 3, 10},
        {"repeat after wraps back", kOxTrackRepeatAfter, 3, 5},
        {"repeat after wraps several ranges", kOxTrackRepeatAfter, 7, 5},
        {"repeat after leaves earlier times", kOxTrackRepeatAfter, -1, 0},
        {"repeat before wraps forward", kOxTrackRepeatBefore, -1, 5},
        {"repeat before leaves later times", kOxTrackRepeatBefore, 3, 10},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(node_->SetTrackFlags(kOxTrackPosition, c.flags), 1);
        EXPECT_NEAR(Translation(c.time).x, c.x, 1e-5);
    }
}

TEST_F(KeyTracks, KeysAtOneTimeAreSharedUnlessTheTrackAsksForMore) {
    ox_KEY* first = node_->AddPositionKey(1);
    EXPECT_EQ(node_->AddPositionKey(1), first);
    EXPECT_EQ(node_->GetKeyCount(kOxTrackPosition), 1);
    ox_MORPHKEY* morph = node_->AddMorphKey(1);
    node_->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph);
    EXPECT_NE(node_->AddMorphKey(1), morph);
    EXPECT_EQ(node_->GetKeyCount(kOxTrackMorph), 2);
}

// Plug-ins hold the keys they made while they add more: a key never moves, whatever is added or
// deleted around it, and every kind keeps what was stored in it.
TEST_F(KeyTracks, KeysStayWhereTheyWereMadeThroughAddsAndDeletes) {
    std::mt19937 rng(117);
    std::uniform_real_distribution<float> when(-50.0f, 50.0f);
    for (int type : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale, kOxTrackMorph}) {
        SCOPED_TRACE(type);
        std::map<ox_KEY*, float> made;  // key -> the time and the value stored in it
        for (int step = 0; step < 3000; ++step) {
            if (step % 5 == 4 && node_->GetKeyCount(type) > 0) {
                const int index = static_cast<int>(rng() % static_cast<unsigned>(node_->GetKeyCount(type)));
                made.erase(node_->GetKey(type, index));
                node_->DeleteKey(type, index);
                continue;
            }
            const float t = when(rng);
            ox_KEY* key = type == kOxTrackPosition ? static_cast<ox_KEY*>(node_->AddPositionKey(t))
                          : type == kOxTrackRotation ? static_cast<ox_KEY*>(node_->AddRotationKey(t))
                          : type == kOxTrackScale    ? static_cast<ox_KEY*>(node_->AddScaleKey(t))
                                                     : static_cast<ox_KEY*>(node_->AddMorphKey(t));
            ASSERT_NE(key, nullptr);
            key->params[0] = t;
            if (type == kOxTrackMorph) {
                const ox_VECTOR points[2] = {{t, 0, 0}, {0, t, 0}};
                static_cast<ox_MORPHKEY*>(key)->SetVertices(points, 2);  // an owned copy to free
            }
            made[key] = t;
        }
        ASSERT_EQ(node_->GetKeyCount(type), static_cast<int>(made.size()));
        float previous = -1e9f;
        for (int i = 0; i < node_->GetKeyCount(type); ++i) {
            ox_KEY* key = node_->GetKey(type, i);
            ASSERT_EQ(made.count(key), 1u);
            EXPECT_EQ(key->time, made[key]);
            EXPECT_EQ(key->params[0], made[key]);
            EXPECT_GT(key->time, previous);
            previous = key->time;
            if (type == kOxTrackMorph) {
                int count = 0;
                const ox_VECTOR* points = static_cast<ox_MORPHKEY*>(key)->GetVertices(&count);
                ASSERT_EQ(count, 2);
                EXPECT_EQ(points[1].y, made[key]);
            }
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A new key of the track type at time t.
ox_KEY* AddKey(ox_NODE_ANIMATION* node, int type, float t) {
    return type == kOxTrackPosition   ? static_cast<ox_KEY*>(node->AddPositionKey(t))
           : type == kOxTrackRotation ? static_cast<ox_KEY*>(node->AddRotationKey(t))
           : type == kOxTrackScale    ? static_cast<ox_KEY*>(node->AddScaleKey(t))
                                      : static_cast<ox_KEY*>(node->AddMorphKey(t));
}

// The whole key (its table pointer first) and its size.
std::pair<const unsigned char*, size_t> SlotOf(int type, ox_KEY* key) {
    const void* whole = type == kOxTrackRotation ? static_cast<const void*>(static_cast<ox_ROTKEY*>(key))
                        : type == kOxTrackMorph  ? static_cast<const void*>(static_cast<ox_MORPHKEY*>(key))
                                                 : static_cast<const void*>(static_cast<ox_VECKEY*>(key));
    const size_t bytes = type == kOxTrackRotation ? sizeof(ox_ROTKEY)
                         : type == kOxTrackMorph  ? sizeof(ox_MORPHKEY)
                                                  : sizeof(ox_VECKEY);
    return {static_cast<const unsigned char*>(whole), bytes};
}
#endif

// A deleted key's memory stays with its track for the next key; until then every byte of it is
// poisoned, its first word (where a call on the key finds its table) included.
TEST_F(KeyTracks, EveryByteOfADeletedKeysSlotIsPoisoned) {
#if defined(__SANITIZE_ADDRESS__)
    for (int type : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale, kOxTrackMorph}) {
        SCOPED_TRACE(type);
        for (float t : {1.0f, 2.0f, 3.0f})
            ASSERT_NE(AddKey(node_, type, t), nullptr);
        const auto [first, bytes] = SlotOf(type, node_->GetKey(type, 1));
        ASSERT_EQ(node_->DeleteKey(type, 1), 1);
        for (size_t i = 0; i < bytes; ++i)
            ASSERT_TRUE(__asan_address_is_poisoned(first + i)) << "byte " << i;
        // The next key takes the slot, usable again.
        ox_KEY* again = AddKey(node_, type, 5);
        ASSERT_EQ(SlotOf(type, again).first, first);
        for (size_t i = 0; i < bytes; ++i)
            ASSERT_FALSE(__asan_address_is_poisoned(first + i)) << "byte " << i;
        EXPECT_EQ(again->time, 5.0f);
    }
#else
    GTEST_SKIP() << "the poisoning is there in the sanitizer build only";
#endif
}

TEST_F(KeyTracks, AxisAngleKeysTurnOneAfterAnother) {
    ox_AXISANGLE quarter = {0, 0, 1, kPi / 2};
    node_->AddRotationKey(0)->SetAxisAngle(&quarter);
    node_->AddRotationKey(1)->SetAxisAngle(&quarter);
    // Keys turn about their negated axis: x goes towards -y.
    const struct {
        float time;
        float x, y;
    } kCases[] = {
        {0, 0, -1},
        {0.5f, -0.70710678f, -0.70710678f},  // 90 + 45 degrees
        {1, -1, 0},                          // both keys, 180 degrees
        {5, -1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.time);
        ox_VECTOR v = TurnedX(c.time);
        EXPECT_NEAR(v.x, c.x, 1e-5);
        EXPECT_NEAR(v.y, c.y, 1e-5);
    }
}

TEST_F(KeyTracks, EulerKeysFollowTheirAxisOrder) {
    const ox_VECTOR angles = {0.3f, 0.5f, 0.7f};
    ox_MATRIX x, y, z;
    x.SetRotationX(angles.x);
    y.SetRotationY(angles.y);
    z.SetRotationZ(angles.z);
    const struct {
        int order;
        const ox_MATRIX* first;
        const ox_MATRIX* second;
        const ox_MATRIX* third;
    } kOrders[] = {{kOxEulerXYZ, &x, &y, &z}, {18, &z, &x, &y}, {33, &y, &x, &z}};
    for (const auto& c : kOrders) {
        SCOPED_TRACE(c.order);
        ASSERT_EQ(node_->AddRotationKey(0)->SetEulerOrdered(&angles, c.order), 1);
        ox_MATRIX expected = *c.first, got;
        expected.PostMultiply(*c.second);
        expected.PostMultiply(*c.third);
        got.SetIdentity();
        node_->Track(kOxTrackRotation)->Evaluate(&got, nullptr, 0);
        EXPECT_TRUE(got.EqualsEps(expected, 1e-6));
    }
    ox_VECTOR back;
    int order = 0;
    auto* key = static_cast<ox_ROTKEY*>(node_->GetKey(kOxTrackRotation, 0));
    EXPECT_EQ(key->GetEuler(&back, &order), 1);
    EXPECT_EQ(order, 33);
    const ox_QUAT longZ = {0, 0, 2, 0};
    key->SetQuaternion(&longZ);
    EXPECT_EQ(key->GetEuler(&back, &order), 0);
    ox_QUAT q;
    EXPECT_EQ(key->GetQuaternion(&q), 1);
    EXPECT_FLOAT_EQ(q.z, 1);  // stored normalised
}

TEST_F(KeyTracks, QuaternionKeysSlerp) {
    ox_QUAT none = {0, 0, 0, 1}, half = {0, 0, 1, 0};  // identity and 180 degrees about z
    node_->AddRotationKey(0)->SetQuaternion(&none);
    node_->AddRotationKey(1)->SetQuaternion(&half);
    ox_VECTOR v = TurnedX(0.5f);  // 90 degrees about z either way round
    EXPECT_NEAR(v.x, 0, 1e-5);
    EXPECT_NEAR(std::fabs(v.y), 1, 1e-5);
}

TEST_F(KeyTracks, KeyNearATimeIsReusedWithinOneFrame) {
    animation_->Prepare(0);  // the animation answers the rate: 20 frames per second
    ASSERT_FLOAT_EQ(scene_->GetFramesPerSecond(), 20);
    ox_KEY* key = node_->AddPositionKey(1);
    ox_KEYLIST* track = node_->Track(kOxTrackPosition);
    int created = 0;
    EXPECT_EQ(track->FindOrCreateKeyNear(1.04f, scene_, &created), key);
    EXPECT_EQ(created, 0);
    ox_KEY* made = track->FindOrCreateKeyNear(1.06f, scene_, &created);
    EXPECT_NE(made, key);
    EXPECT_EQ(created, 1);
    EXPECT_FLOAT_EQ(made->time, 1.06f);
    // Without a rate every request makes a key.
    created = 0;
    EXPECT_NE(track->FindOrCreateKeyNear(1.01f, nullptr, &created), key);
    EXPECT_EQ(created, 1);
}

TEST_F(KeyTracks, SplineProviderEvaluatesLongTracks) {
    OxSetExtensionHook(ProvideSpline);
    for (int i = 0; i < 3; ++i) {
        ox_VECTOR v = {float(i), 0, 0};
        ox_VECKEY* key = node_->AddPositionKey(float(i));
        key->SetValue(&v);
        key->params[0] = 0.5f * i;
    }
    node_->SetTrackFlags(kOxTrackPosition, kOxTrackSpline);
    EXPECT_FLOAT_EQ(Translation(0.5f).x, 42);
    EXPECT_EQ(RecordingSpline::times, (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(RecordingSpline::xs, (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(RecordingSpline::firstParams, (std::vector<float>{0, 0.5f, 1}));
    EXPECT_FLOAT_EQ(Translation(1.5f).x, 42);
    EXPECT_EQ(RecordingSpline::asked, 1);  // kept between evaluations
    node_->AddPositionKey(3);             // editing the keys drops it
    EXPECT_EQ(RecordingSpline::released, 1);
    EXPECT_FLOAT_EQ(Translation(0.5f).x, 42);
    EXPECT_EQ(RecordingSpline::asked, 2);
}

TEST_F(KeyTracks, WithoutProviderSplineTracksStayLinear) {
    OxSetExtensionHook(ProvideNothing);
    for (int i = 0; i < 3; ++i) {
        ox_VECTOR v = {10.0f * i, 0, 0};
        node_->AddPositionKey(float(i))->SetValue(&v);
    }
    node_->SetTrackFlags(kOxTrackPosition, kOxTrackSpline);
    EXPECT_FLOAT_EQ(Translation(0.5f).x, 5);
    EXPECT_FLOAT_EQ(Translation(1.5f).x, 15);
    EXPECT_EQ(RecordingSpline::asked, 1);  // not asked again
    EXPECT_FALSE(node_->Track(kOxTrackPosition)->SplineAllowed());
}

TEST_F(KeyTracks, ReportLinesIgnoreTheLocale) {
    ox_VECTOR v = {1, 2.5f, -3};
    node_->AddPositionKey(0.5f)->SetValue(&v);
    ox_AXISANGLE aa = {0, 0, 1, kPi / 2};
    node_->AddRotationKey(1)->SetAxisAngle(&aa);
    ox_VECTOR angles = {kPi / 2, 0, kPi};
    node_->AddRotationKey(2)->SetEulerOrdered(&angles, 18);
    node_->AddMorphKey(0.25f)->SetAmount(0.5f);
    const bool comma = oxtest::UseCommaLocale(folder_.path());
    Lines report;
    node_->Report(&report);
    if (comma)
        std::setlocale(LC_NUMERIC, "C");
    const std::vector<std::u16string> expected = {
        u"Animation:",
        u"Rotation , 2 keys",
        u"time: 1.000000\taxis(0.0000,0,1) angle:90.00\u00b0",
        u"time: 2.000000\tangle (z:180.00\u00b0 x:90.00\u00b0 y:0.00\u00b0)",
        u"Position , 1 keys",
        u"time: 0.500000\tpos(1.000000,2.500000,-3.000000)",
        u"Morph , 1 keys",
        u"time: 0.25\tamount 50%",
    };
    EXPECT_EQ(report.lines, expected);
}

// ---- Value tracks -------------------------------------------------------------------------------

/// An object with one vector property (10), one float property (11) and one integer property (12).
class PropertyHolder final : public ox_NAMED {
public:
    PropertyHolder() : ox_NAMED(kOxNodeMaterial) {}
    ~PropertyHolder() = default;
    int SetProperty(int id, intptr_t value) override {
        ++sets;
        if (id == 10)
            vector = *reinterpret_cast<const ox_VECTOR*>(value);
        else if (id == 11)
            number = *reinterpret_cast<const float*>(value);
        else if (id == 12)
            integer = static_cast<int>(value);
        return 1;
    }
    intptr_t GetProperty(int id, void* out) override {
        if (id == 10)
            *static_cast<ox_VECTOR*>(out) = vector;
        else if (id == 11)
            *static_cast<float*>(out) = number;
        return id == 12 ? integer : (id == 10 || id == 11);
    }
    ox_VECTOR vector = {0, 0, 0};
    float number = 0;
    int integer = 0;
    int sets = 0;
};

TEST_F(KeyTracks, ValueTracksDriveProperties) {
    PropertyHolder holder;
    ox_KEYTRACK* whole = animation_->GetValueTrack(&holder, 12);
    EXPECT_EQ(animation_->GetValueTrack(&holder, 12), whole);
    EXPECT_EQ(whole->SetTrackFlags(1), 0);  // no keys yet
    whole->AddKey(0)->SetInt(1);
    whole->AddKey(1)->SetInt(2);
    ox_VECTOR v;
    for (float t : {0.0f, 0.5f, 0.99f}) {
        ASSERT_EQ(whole->Evaluate(t, &v), 1);
        EXPECT_EQ(v.x, 1) << t;  // truncated up to the second key
    }
    whole->Evaluate(1, &v);
    EXPECT_EQ(v.x, 2);

    ox_KEYTRACK* number = animation_->GetValueTrack(&holder, 11);
    number->AddKey(0)->SetFloat(1);
    number->AddKey(1)->SetFloat(3);
    animation_->Prepare(0);
    animation_->SetTime(0.5f);
    EXPECT_FLOAT_EQ(holder.number, 2);
    EXPECT_EQ(holder.integer, 1);
    const int sets = holder.sets;
    holder.number = 2 + 5e-7f;  // within the tolerance: left alone
    EXPECT_EQ(animation_->SetTime(0.5f), 0);
    EXPECT_EQ(holder.sets, sets);
    EXPECT_EQ(animation_->SetTime(1), 0x10 + 0);  // a material changed
    EXPECT_FLOAT_EQ(holder.number, 3);
    EXPECT_EQ(holder.integer, 2);
    float first = 0, last = 0;
    EXPECT_EQ(animation_->GetTimeRange(&first, &last), 1);
    EXPECT_EQ(last, 1);
    whole->Destroy();
    number->Destroy();
    EXPECT_EQ(animation_->GetValueTrackCount(), 0);
}

// A value key carries three floats; a property that holds a text, a picture or an object is no
// place for them, neither when the track is made nor when a track made anyhow is applied.
TEST_F(KeyTracks, ValueTracksTakeNumbersOnly) {
    MATERIAL3D* material = scene_->DefaultMaterial();
    ASSERT_EQ(material->SetProperty(225, reinterpret_cast<intptr_t>("C:/textures/wood and stone")), 1);
    ox_MESH* mesh = scene_->CreateMesh();
    ox_NODE* dummy = scene_->CreateDummy();
    const struct {
        const char* what;
        ox_NAMED* object;
        int id;
        bool taken;
    } kCases[] = {
        {"material opacity", material, 210, true},
        {"material diffuse colour", material, 201, true},
        {"channel 2 amount", material, 0x4000 + 2 * 256 + 7, true},
        {"texture folder", material, 225, false},
        {"channel 0 file name", material, 204, false},
        {"channel 1 file name", material, 214, false},
        {"channel 0 picture", material, 212, false},
        {"channel 3 file name", material, 0x4000 + 3 * 256 + 8, false},
        {"channel 3 wide file name", material, 0x4000 + 3 * 256 + 10, false},
        {"channel 3 attached picture", material, 0x4000 + 3 * 256 + 11, false},
        {"channel 3 second text", material, 0x4000 + 3 * 256 + 15, false},
        {"mesh opacity", mesh, 210, true},
        {"mesh material", mesh, 302, false},
        {"node visibility", dummy, 100, true},
        {"node description", dummy, 1, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(animation_->GetValueTrack(c.object, c.id) != nullptr, c.taken);
    }

    // A track on the texture folder made directly, as a plug-in's old file could have asked for.
    auto* folder = new ox_KEYTRACK(animation_, material, 225);
    folder->AddKey(0)->SetFloat(1);
    EXPECT_EQ(folder->Apply(0), 0);
    char text[kOxPathChars] = {};
    material->GetProperty(225, text);
    EXPECT_STREQ(text, "C:/textures/wood and stone");
    folder->DetachFromOwner();
    folder->Destroy();
}

// ---- Morphing -------------------------------------------------------------------------------------

class Morph : public KeyTracks {
protected:
    void SetUp() override {
        KeyTracks::SetUp();
        mesh_ = scene_->CreateMesh();
        mesh_->SetVertexCount(2, 0);
        mesh_->vertices[0] = {0, 0, 0};
        mesh_->vertices[1] = {1, 1, 1};
        node_ = animation_->GetNodeAnimation(mesh_);
    }
    ox_MESH* Target(ox_VECTOR a, ox_VECTOR b) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(2, 0);
        mesh->vertices[0] = a;
        mesh->vertices[1] = b;
        return mesh;
    }
    ox_MESH* mesh_ = nullptr;
};

TEST_F(Morph, SingleTargetBlendsTwoArrays) {
    const ox_VECTOR a[2] = {{0, 0, 0}, {4, 0, 0}}, b[2] = {{8, 0, 0}, {0, 4, 0}};
    node_->AddMorphKey(0)->SetVertices(a, 2);
    node_->AddMorphKey(2)->SetVertices(b, 2);
    EXPECT_EQ(node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, 0.5f), 1);
    EXPECT_FLOAT_EQ(mesh_->vertices[0].x, 2);  // w = 0.75, f = 0.25
    EXPECT_FLOAT_EQ(mesh_->vertices[1].x, 3);
    EXPECT_FLOAT_EQ(mesh_->vertices[1].y, 1);
    EXPECT_EQ(node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, 0.5f), 0);  // nothing left to change
    EXPECT_EQ(node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, 9), 1);
    EXPECT_FLOAT_EQ(mesh_->vertices[0].x, 8);
}

TEST_F(Morph, ArraysOfAnotherCountChangeNothing) {
    const ox_VECTOR three[3] = {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}};
    node_->AddMorphKey(0)->SetVertices(three, 3);
    node_->AddMorphKey(1)->SetVertices(three, 2);
    for (float t : {0.0f, 0.5f}) {
        EXPECT_EQ(node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, t), 0);
        EXPECT_FLOAT_EQ(mesh_->vertices[1].x, 1);
    }
    node_->DeleteKey(kOxTrackMorph, 1);
    node_->DeleteKey(kOxTrackMorph, 0);
    node_->AddMorphKey(0)->SetTarget(Target({9, 9, 9}, {9, 9, 9}), 0);
    node_->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph);
    mesh_->SetVertexCount(3, 1);  // the target no longer fits
    mesh_->vertices[2] = {7, 7, 7};
    EXPECT_EQ(node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, 0), 0);
    EXPECT_FLOAT_EQ(mesh_->vertices[2].x, 7);
}

TEST_F(Morph, MultiTargetBlendWeighsEveryTarget) {
    ox_MESH* up = Target({0, 2, 0}, {0, 2, 0});
    ox_MESH* side = Target({2, 0, 0}, {2, 0, 0});
    node_->AddMorphKey(0)->SetTarget(up, /*copy=*/1);
    node_->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph);
    ox_MORPHKEY* sideKey = node_->AddMorphKey(0);
    sideKey->SetTarget(side, /*copy=*/0);
    sideKey->SetAmount(3);
    EXPECT_EQ(node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, 0), 1);
    // (1 × up + 3 × side) / 4
    EXPECT_FLOAT_EQ(mesh_->vertices[0].x, 1.5f);
    EXPECT_FLOAT_EQ(mesh_->vertices[0].y, 0.5f);
}

TEST_F(Morph, MultiTargetBlendBecomesTheSkinsRestPose) {
    ox_BONE* bone = scene_->CreateBone();
    ox_MATRIX m;
    m.SetIdentity();
    bone->SetPivotMatrix(&m);
    auto* skin = static_cast<ox_SKIN*>(scene_->GetSkin(mesh_));
    skin->AddInfluence(0, bone, 1);
    skin->AddInfluence(1, bone, 1);
    skin->Compile();
    m.SetTranslation({0, 0, 5});
    bone->SetMatrix(&m);
    node_->AddMorphKey(0)->SetTarget(Target({0, 2, 0}, {0, 2, 0}), /*copy=*/1);
    node_->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph);
    ox_MORPHKEY* side = node_->AddMorphKey(0);
    side->SetTarget(Target({2, 0, 0}, {2, 0, 0}), /*copy=*/0);
    side->SetAmount(3);
    ASSERT_EQ(node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, 0), 1);
    EXPECT_FLOAT_EQ(skin->RestVertices()[0].x, 1.5f);
    EXPECT_TRUE(skin->Dirty());
    ASSERT_EQ(skin->Update(), 1);
    // The bone's lift applies to the blended pose.
    EXPECT_FLOAT_EQ(mesh_->vertices[0].x, 1.5f);
    EXPECT_FLOAT_EQ(mesh_->vertices[0].y, 0.5f);
    EXPECT_FLOAT_EQ(mesh_->vertices[0].z, 5);
}

// A base and a target weighing 1 - v and v (the pairs the LightWave reader makes) play base +
// v × (target − base) for amounts past both ends, between keys too; weights that add up to
// anything else keep passing over a target whose weight and next amount add up to 0 or less.
TEST_F(Morph, WeightsAddingUpToOneCarryTheShapePastBothEnds) {
    ox_MESH* base = Target({0, 0, 0}, {1, 1, 1});
    ox_MESH* target = Target({2, 0, 0}, {1, 3, 1});
    const struct {
        float time;
        float baseAmount, targetAmount;
    } kKeys[] = {{0, 1, 0}, {1, -0.5f, 1.5f}, {2, 1.5f, -0.5f}, {3, 0.3f, 0.3f}};
    for (const auto& k : kKeys)
        for (const auto& [mesh, amount] : {std::pair{base, k.baseAmount}, std::pair{target, k.targetAmount}}) {
            ox_MORPHKEY* key = node_->AddMorphKey(k.time);
            ASSERT_NE(key, nullptr);
            // The track takes the flag once it has a key; then each key is one of its own.
            ASSERT_EQ(node_->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph), 1);
            key->SetTarget(mesh, /*copy=*/0);
            key->SetAmount(amount);
        }
    const struct {
        const char* what;
        float time;
        ox_VECTOR first, second;
    } kCases[] = {
        {"at the base", 0, {0, 0, 0}, {1, 1, 1}},
        {"half way past the target", 1, {3, 0, 0}, {1, 4, 1}},
        {"crossing the target between keys (v = 0.75)", 0.5f, {1.5f, 0, 0}, {1, 2.5f, 1}},
        {"half way back past the base", 2, {-1, 0, 0}, {1, 0, 1}},
        {"held before the first key", -1, {0, 0, 0}, {1, 1, 1}},
        // Between 2 and 3 s the weights no longer add up to 1: at 2.2 s the base weighs 1.26 and
        // the target -0.34, which with its next amount (0.3) adds up to below 0: the base alone.
        {"weights that do not add up to one", 2.2f, {0, 0, 0}, {1, 1, 1}},
        // At 3 s both weigh 0.3: their mean.
        {"equal weights adding up to 0.6", 3, {1, 0, 0}, {1, 2, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, c.time);
        for (const auto& [got, want] : {std::pair{mesh_->vertices[0], c.first}, std::pair{mesh_->vertices[1], c.second}}) {
            EXPECT_NEAR(got.x, want.x, 1e-5);
            EXPECT_NEAR(got.y, want.y, 1e-5);
            EXPECT_NEAR(got.z, want.z, 1e-5);
        }
    }
}

// A target that morphs itself is played at the time the blend is asked for, before the blend
// takes its points: the chain gives the same points whatever time was set before, in the scene's
// play and in a track evaluated alone. A chain that comes back to itself stops.
TEST_F(Morph, ATargetThatMorphsIsPlayedAtTheSameTime) {
    ox_MESH* rest = Target({0, 0, 0}, {1, 1, 1});
    ox_MESH* middle = Target({0, 0, 0}, {0, 0, 0});  // morphs from its rest to its end
    ox_MESH* middleRest = Target({2, 0, 0}, {2, 2, 2});
    ox_MESH* middleEnd = Target({4, 0, 0}, {2, 6, 2});
    const auto pair = [](ox_NODE_ANIMATION* track, float time, ox_MESH* from, ox_MESH* to, float v) {
        ox_MORPHKEY* a = track->AddMorphKey(time);
        track->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph);
        a->SetTarget(from, 0);
        a->SetAmount(1 - v);
        ox_MORPHKEY* b = track->AddMorphKey(time);
        b->SetTarget(to, 0);
        b->SetAmount(v);
    };
    // The mesh goes from its rest to the middle mesh over 0 to 2 s; the middle mesh goes from its
    // rest to its end over 1 to 3 s.
    pair(node_, 0, rest, middle, 0);
    pair(node_, 2, rest, middle, 1);
    ox_NODE_ANIMATION* middleTrack = animation_->GetNodeAnimation(middle);
    pair(middleTrack, 1, middleRest, middleEnd, 0);
    pair(middleTrack, 3, middleRest, middleEnd, 1);
    // At 2 s: the middle mesh half way, (3, 0, 0) and (2, 4, 2); the mesh all the way there.
    for (const float before : {0.0f, 3.0f, 1.5f}) {
        SCOPED_TRACE(testing::Message() << "time set before " << before);
        node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, before);
        node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, 2);
        EXPECT_FLOAT_EQ(mesh_->vertices[0].x, 3);
        EXPECT_FLOAT_EQ(mesh_->vertices[1].y, 4);
    }
    animation_->Prepare(0);
    for (const float before : {3.0f, 0.0f}) {
        SCOPED_TRACE(testing::Message() << "the scene at " << before << " s before");
        animation_->SetTime(before);
        animation_->SetTime(1.5f);
        // The middle mesh a quarter of the way, (2.5, 0, 0) and (2, 3, 2); the mesh three quarters.
        EXPECT_FLOAT_EQ(mesh_->vertices[0].x, 0.75f * 2.5f);
        EXPECT_FLOAT_EQ(mesh_->vertices[1].y, 0.25f * 1 + 0.75f * 3);
    }
    // The middle mesh takes the mesh as a target in turn: the chain stops where it came back.
    pair(middleTrack, 1, mesh_, middleEnd, 0.5f);
    node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, 2);
    EXPECT_TRUE(std::isfinite(mesh_->vertices[0].x));
}

TEST_F(Morph, WeightsSummingToZeroLeaveNoNaN) {
    ox_MESH* one = Target({1, 0, 0}, {1, 0, 0});
    ox_MESH* other = Target({0, 1, 0}, {0, 1, 0});
    node_->AddMorphKey(0)->SetTarget(one, 1);
    node_->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph);
    node_->AddMorphKey(2)->SetTarget(one, 1);
    ox_MORPHKEY* a = node_->AddMorphKey(0);
    a->SetTarget(other, 1);
    a->SetAmount(-4);
    ox_MORPHKEY* b = node_->AddMorphKey(2);
    b->SetTarget(other, 1);
    b->SetAmount(2);  // the second target weighs -1 at t = 1, the first +1
    EXPECT_EQ(node_->Track(kOxTrackMorph)->Evaluate(nullptr, nullptr, 1), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(std::isnan(mesh_->vertices[i].x));
        EXPECT_FLOAT_EQ(mesh_->vertices[i].x, 1);
        EXPECT_FLOAT_EQ(mesh_->vertices[i].y, -1);
    }
}

}  // namespace
