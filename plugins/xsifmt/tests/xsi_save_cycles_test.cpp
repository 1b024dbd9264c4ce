// What a dotXSI file keeps through opens and saves: curves that key only some axes of a channel
// (the others keep the model's own transform), values that come back as saved however often a scene
// is saved and opened, a camera aimed at a node through a LightWave and a dotXSI save, and a sampled
// save of a node that holds others without a node animation of its own.
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ox_camera.h"
#include "ox_driver_select.h"
#include "ox_render_image.h"
#include "xsi_writer_fixture.h"

namespace xsitest {
namespace {

constexpr double kNear = 1e-4;

// The world matrix of a scale, Euler angles (degrees, about x, then y, then z) and a translation,
// as an SI_Transform of those values places a model.
ox_MATRIX Placement(OX_API* api, const std::array<float, 9>& srt) {
    ox_MATRIX m;
    api->MatrixIdentity(&m);
    const ox_VECTOR scale = {srt[0], srt[1], srt[2]};
    const float angles[3] = {static_cast<float>(srt[3] * kPi / 180), static_cast<float>(srt[4] * kPi / 180),
                             static_cast<float>(srt[5] * kPi / 180)};
    const ox_VECTOR at = {srt[6], srt[7], srt[8]};
    api->MatrixScale(&m, &scale);
    api->MatrixRotateXYZ(&m, angles);
    api->MatrixTranslate(&m, &at);
    return m;
}

void ExpectMatrixNear(const ox_MATRIX& got, const ox_MATRIX& want) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got.m[r][c], want.m[r][c], kNear) << "[" << r << "][" << c << "]";
}

ox_NODE* NodeNamed(ox_SCENE* scene, const std::string& name) {
    for (int i = 0; scene && scene->AllNodes() && i < scene->AllNodes()->Count(); ++i)
        if (auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i)); NameOf(node) == name)
            return node;
    return nullptr;
}

// An SI_Model of another program's file, placed by an SI_Transform of its nine values and holding
// the curves.
std::string ModelText(const std::string& name, const char* transform, const std::string& curves) {
    return "SI_Model " + name + " {\n SI_Transform SRT-" + name + " {\n  " + transform + "\n }\n" + curves + "}\n";
}

// An SI_FCurve of a model's parameter on the axes named, count keys of values numbers each.
std::string CurveText(const std::string& name, const char* parameter, const char* axes, const char* interpolation,
                      int values, const char* keys, int count) {
    return " SI_FCurve " + name + "-" + parameter + "-" + axes + " {\n  " + name + "; " + parameter + "; " +
           interpolation + "; " + std::to_string(values) + "; 1; " + std::to_string(count) + ";\n  " + keys +
           "\n }\n";
}

// A key of a node's three tracks at one time.
struct WholeKey {
    float time;
    ox_VECTOR angles;  // degrees
    ox_VECTOR scale, at;
};

class XsiSaveCycles : public XsiWriter {
protected:
    // Keys the node's rotation (as a quaternion), scale and position at each key's time.
    void AddKeys(ox_NODE_ANIMATION* motion, const std::vector<WholeKey>& keys) {
        for (const WholeKey& k : keys) {
            ox_QUAT q = Quat(k.angles.x, k.angles.y, k.angles.z);
            motion->AddRotationKey(k.time)->SetQuaternion(&q);
            motion->AddScaleKey(k.time)->SetValue(&k.scale);
            motion->AddPositionKey(k.time)->SetValue(&k.at);
        }
    }
};

// Models of another program's file (its header is no file of ours), each placed by an SI_Transform
// and keyed by curves of one axis, or of x and y keyed at other frames. Opened, and saved in every
// version with keys and with samples and opened again, each plays, at every frame a curve keys, its
// own transform on the axes no curve names and on the others each curve's value at that frame.
TEST_F(XsiSaveCycles, CurvesOfSomeAxesKeepTheOthers) {
    const auto model = ModelText;
    const auto curve = [](const std::string& name, const char* parameter, const char* axis, const char* keys,
                          int count) { return CurveText(name, parameter, axis, "LINEAR", 1, keys, count); };
    const std::string text = WithHeader(
        "SI_Scene scene { \"FRAMES\", 0, 45, 30.0, }\n" +
        model("mover", "1.0; 1.0; 1.0; 0.0; 0.0; 0.0; 1.0; 7.0; 3.0;",
              curve("mover", "TRANSLATION", "X", "0, 1.0, 30, 2.5,", 2)) +
        model("turner", "1.0; 1.0; 1.0; 10.0; 20.0; 30.0; 0.0; 2.0; 0.0;",
              curve("turner", "ROTATION", "Y", "0, 20.0, 30, 80.0,", 2)) +
        model("grower", "2.0; 3.0; 4.0; 0.0; 0.0; 0.0; 0.0; 0.0; 0.0;",
              curve("grower", "SCALING", "X", "0, 2.0, 30, 5.0,", 2)) +
        model("apart", "1.0; 1.0; 1.0; 0.0; 0.0; 0.0; 0.0; 0.0; 9.0;",
              curve("apart", "TRANSLATION", "X", "0, 0.0, 30, 3.0,", 2) +
                  curve("apart", "TRANSLATION", "Y", "15, 1.0, 45, 4.0,", 2)));
    // What each plays at frames 0, 15, 30 and 45: scale, angles (degrees) and translation.
    const struct {
        const char* name;
        std::array<std::array<float, 9>, 4> frames;
    } kModels[] = {
        {"mover",
         {{{1, 1, 1, 0, 0, 0, 1, 7, 3}, {1, 1, 1, 0, 0, 0, 1.75f, 7, 3}, {1, 1, 1, 0, 0, 0, 2.5f, 7, 3},
           {1, 1, 1, 0, 0, 0, 2.5f, 7, 3}}}},
        {"turner",
         {{{1, 1, 1, 10, 20, 30, 0, 2, 0}, {1, 1, 1, 10, 50, 30, 0, 2, 0}, {1, 1, 1, 10, 80, 30, 0, 2, 0},
           {1, 1, 1, 10, 80, 30, 0, 2, 0}}}},
        {"grower",
         {{{2, 3, 4, 0, 0, 0, 0, 0, 0}, {3.5f, 3, 4, 0, 0, 0, 0, 0, 0}, {5, 3, 4, 0, 0, 0, 0, 0, 0},
           {5, 3, 4, 0, 0, 0, 0, 0, 0}}}},
        // y holds its first key's value before it and x its last after it.
        {"apart",
         {{{1, 1, 1, 0, 0, 0, 0, 1, 9}, {1, 1, 1, 0, 0, 0, 1.5f, 1, 9}, {1, 1, 1, 0, 0, 0, 3, 2.5f, 9},
           {1, 1, 1, 0, 0, 0, 3, 4, 9}}}},
    };
    const auto expectPlays = [&](ox_SCENE* scene) {
        for (const auto& m : kModels) {
            SCOPED_TRACE(m.name);
            ox_NODE* node = NodeNamed(scene, m.name);
            ASSERT_NE(node, nullptr);
            ox_NODE_ANIMATION* motion = NodeAnimationOf(scene, node);
            ASSERT_NE(motion, nullptr);
            for (size_t f = 0; f < m.frames.size(); ++f) {
                SCOPED_TRACE(testing::Message() << "frame " << 15 * f);
                ox_MATRIX got;
                motion->Evaluate(static_cast<float>(15 * f) / 30, &got, nullptr);
                ExpectMatrixNear(got, Placement(api_, m.frames[f]));
            }
        }
    };

    ox_SCENE* opened = nullptr;
    ASSERT_EQ(Import(text, &opened), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    ASSERT_NO_FATAL_FAILURE(expectPlays(opened));

    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    for (const int version : {0, 1, 2})
        for (const int sampled : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version << (sampled ? ", samples" : ", keys"));
            SetOption("SaveAsVersion", version);
            SetOption("anim\\sampleanimation", sampled);
            std::string saved;
            ox_SCENE* back = nullptr;
            ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &saved, opened));
            ASSERT_NO_FATAL_FAILURE(expectPlays(back));
        }
}

// Another program's models whose CONSTANT curves hold each value until the next key: X alone, and
// X beside a straight Y keyed at other frames, and a constant curve keying two axes. Opened, and
// after a key save and an open, each steps at its keys (the held value up to the frame before) while
// the straight curves stay straight.
TEST_F(XsiSaveCycles, ConstantCurvesPlayAsSteps) {
    const auto model = [](const std::string& name, const std::string& curves) {
        return ModelText(name, "1.0; 1.0; 1.0; 0.0; 0.0; 0.0; 0.0; 0.0; 9.0;", curves);
    };
    const auto curve = [](const std::string& name, const char* axis, const char* interpolation, int values,
                          const char* keys, int count) {
        return CurveText(name, "TRANSLATION", axis, interpolation, values, keys, count);
    };
    const std::string text = WithHeader(
        "SI_Scene scene { \"FRAMES\", 0, 45, 30.0, }\n" +
        model("alone", curve("alone", "X", "CONSTANT", 1, "0, 1.0, 30, 4.0,", 2)) +
        model("beside", curve("beside", "X", "CONSTANT", 1, "0, 1.0, 30, 4.0,", 2) +
                            curve("beside", "Y", "LINEAR", 1, "10, 0.0, 20, 2.0, 45, 7.0,", 3)) +
        model("both", curve("both", "XY", "CONSTANT", 2, "0, 1.0, 2.0, 15, 3.0, 5.0, 30, -1.0, 0.5,", 3)));
    // Where each stands at frames 0, 10, 14, 15, 20, 29 and 30: x, y and z.
    const std::array<int, 7> kFrames = {0, 10, 14, 15, 20, 29, 30};
    const struct {
        const char* name;
        std::array<std::array<float, 3>, 7> at;
    } kModels[] = {
        {"alone", {{{1, 0, 9}, {1, 0, 9}, {1, 0, 9}, {1, 0, 9}, {1, 0, 9}, {1, 0, 9}, {4, 0, 9}}}},
        {"beside", {{{1, 0, 9}, {1, 0, 9}, {1, 0.8f, 9}, {1, 1, 9}, {1, 2, 9}, {1, 3.8f, 9}, {4, 4, 9}}}},
        {"both", {{{1, 2, 9}, {1, 2, 9}, {1, 2, 9}, {3, 5, 9}, {3, 5, 9}, {3, 5, 9}, {-1, 0.5f, 9}}}},
    };
    const auto expectSteps = [&](ox_SCENE* scene) {
        for (const auto& m : kModels) {
            SCOPED_TRACE(m.name);
            ox_NODE_ANIMATION* motion = NodeAnimationOf(scene, NodeNamed(scene, m.name));
            ASSERT_NE(motion, nullptr);
            for (size_t f = 0; f < kFrames.size(); ++f) {
                ox_MATRIX got;
                motion->Evaluate(static_cast<float>(kFrames[f]) / 30, &got, nullptr);
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(got.m[3][a], m.at[f][static_cast<size_t>(a)], kNear)
                        << "frame " << kFrames[f] << " axis " << a;
            }
        }
    };
    ox_SCENE* opened = nullptr;
    ASSERT_EQ(Import(text, &opened), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    ASSERT_NO_FATAL_FAILURE(expectSteps(opened));

    SetOption("anim\\enable", 1);
    SetOption("anim\\sampleanimation", 0);
    for (const int version : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version);
        SetOption("SaveAsVersion", version);
        std::string saved;
        ox_SCENE* back = nullptr;
        ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &saved, opened));
        ASSERT_NO_FATAL_FAILURE(expectSteps(back));
        // The held value is a key of its own, at the frame before the step.
        const std::vector<std::string> x = LinesFrom(SplitLines(saved), "SI_FCurve alone-TRANSLATION-X {", 9);
        EXPECT_THAT(x, testing::Contains("29, 1.000000,")) << saved;
    }
}

// A scene of odd values, saved with keys and opened three times over: angles of transforms and keys
// that no six decimals hold, a camera's field of view, scales and a light's cone. From the first
// save on every file is the same to the byte, and each opened scene holds the values the one before
// held.
TEST_F(XsiSaveCycles, ValuesComeBackAsSavedCycleAfterCycle) {
    ox_ANIMATION* animation = Animation(30);
    ox_MATRIX turned = Placement(api_, {1.2345678f, 0.87654321f, 3.3333333f, -107.999992f, 33.123457f, 71.777777f,
                                        0.1234567f, -5.5555555f, 12.345678f});
    ox_DUMMY* odd = Dummy("odd", turned);
    ox_NODE_ANIMATION* motion = animation->GetNodeAnimation(odd);
    motion->SetBaseMatrix(&turned);
    AddKeys(motion,
            {{0, {-107.999992f, 33.123457f, 71.777777f}, {1.2345678f, 0.87654321f, 3.3333333f}, {0.1f, 0.2f, 0.3f}},
             {0.5f, {-12.3456789f, 1.0e-3f, 179.99999f}, {0.3333333f, 7.7777777f, 1}, {1.0f / 3, 2.0f / 3, -7}}});
    ox_CAMERA* camera = Camera("view", {1.1f, 2.2f, 9.9f}, {1.1f, 2.2f, 0.1f});
    camera->SetFov(static_cast<float>(35.109993 * kPi / 180));
    ox_LIGHT* spot = scene_->CreateLight();
    spot->SetName("spot");
    spot->kind = kOxLightSpot;
    spot->colour = {0.3333333f, 0.6666667f, 0.1f};
    spot->position = {1, 2, 3};
    spot->direction = {0.1f, -1, 0.3f};
    spot->inner = 0.3456789f;
    spot->outer = 0.6789012f;
    spot->OnChanged(0);
    SetOption("anim\\enable", 1);
    SetOption("anim\\sampleanimation", 0);

    for (const int version : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version);
        SetOption("SaveAsVersion", version);
        std::vector<std::string> files;
        ox_SCENE* saved = scene_;
        ox_SCENE* before = nullptr;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            SCOPED_TRACE(testing::Message() << "cycle " << cycle);
            std::string text;
            ox_SCENE* back = nullptr;
            ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text, saved));
            files.push_back(text);
            if (before) {
                auto* was = static_cast<ox_CAMERA*>(NodeNamed(before, "view"));
                auto* is = static_cast<ox_CAMERA*>(NodeNamed(back, "view"));
                ASSERT_NE(was, nullptr);
                ASSERT_NE(is, nullptr);
                EXPECT_EQ(is->GetFov(), was->GetFov());
                ox_NODE_ANIMATION* wasMotion = NodeAnimationOf(before, NodeNamed(before, "odd"));
                ox_NODE_ANIMATION* isMotion = NodeAnimationOf(back, NodeNamed(back, "odd"));
                ASSERT_NE(wasMotion, nullptr);
                ASSERT_NE(isMotion, nullptr);
                for (const int track : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale})
                    ASSERT_EQ(isMotion->GetKeyCount(track), wasMotion->GetKeyCount(track)) << track;
                for (const float time : {0.0f, 0.25f, 0.5f}) {
                    ox_MATRIX want, got;
                    wasMotion->Evaluate(time, &want, nullptr);
                    isMotion->Evaluate(time, &got, nullptr);
                    for (int r = 0; r < 4; ++r)
                        for (int c = 0; c < 4; ++c)
                            EXPECT_EQ(got.m[r][c], want.m[r][c]) << time << " [" << r << "][" << c << "]";
                }
            }
            before = back;
            saved = back;
        }
        EXPECT_EQ(files[1], files[0]);
        EXPECT_EQ(files[2], files[0]);
        // The values as the first save wrote them: the field of view as the float it is, and the
        // first key's angle, each with the decimals it needs.
        EXPECT_NE(files[0].find("35.109993,"), std::string::npos);
        auto* read = static_cast<ox_CAMERA*>(NodeNamed(before, "view"));
        ASSERT_NE(read, nullptr);
        EXPECT_NEAR(read->GetFov(), camera->GetFov(), 1e-6);
        auto* readSpot = static_cast<ox_LIGHT*>(NodeNamed(before, "spot"));
        ASSERT_NE(readSpot, nullptr);
        EXPECT_NEAR(readSpot->inner, spot->inner, 1e-6);
        EXPECT_NEAR(readSpot->outer, spot->outer, 1e-6);
        ExpectSameMotion(motion, NodeAnimationOf(before, NodeNamed(before, "odd")), {0.0f, 0.5f}, kNear);
    }
}

// A null turning by odd angles and moving, saved with samples and opened three times over in
// every version: from the second save on each file is the same to the byte (the samples fall on
// the keys the first save wrote), and every save plays the original's motion.
TEST_F(XsiSaveCycles, SampledSavesSettle) {
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* odd = Dummy("odd", Translation(0, 0, 0));
    ox_NODE_ANIMATION* motion = animation->GetNodeAnimation(odd);
    AddKeys(motion,
            {{0, {-107.999992f, 33.123457f, 71.777777f}, {1.2345678f, 0.87654321f, 3.3333333f}, {0.1f, 0.2f, 0.3f}},
             {0.4f, {-12.3456789f, 1.0e-3f, 179.99999f}, {0.3333333f, 7.7777777f, 1}, {1.0f / 3, 2.0f / 3, -7}},
             {1, {10.1010101f, -77.7777f, -3.3333333f}, {1, 1.1111111f, 2.2222222f}, {-1.0f / 7, 5, 2.0f / 9}}});
    SetOption("anim\\enable", 1);
    SetOption("anim\\sampleanimation", 1);
    SetOption("anim\\samplerate", 1);
    for (const int version : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version);
        SetOption("SaveAsVersion", version);
        std::vector<std::string> files;
        ox_SCENE* saved = scene_;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            SCOPED_TRACE(testing::Message() << "cycle " << cycle);
            std::string text;
            ox_SCENE* back = nullptr;
            ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text, saved));
            files.push_back(text);
            ox_NODE_ANIMATION* read = NodeAnimationOf(back, NodeNamed(back, "odd"));
            ASSERT_NE(read, nullptr);
            ExpectSameMotion(motion, read, {0.0f, 0.4f, 1.0f}, kNear);
            saved = back;
        }
        EXPECT_EQ(files[2], files[1]);
    }
}

// A light keyed by angles in another order (bank about z, then pitch about x, then heading about y,
// as LightWave scenes give them) with no bank: a key save writes each angle the keys hold, the z
// turn 0 with no noise from a float quaternion, and the light plays its keys opened again.
TEST_F(XsiSaveCycles, AnglesInAnotherOrderAreWrittenWithoutNoise) {
    constexpr int kBankPitchHeading = 0x12;
    ox_ANIMATION* animation = Animation(30);
    ox_LIGHT* lamp = scene_->CreateLight();
    lamp->SetName("lamp");
    lamp->kind = kOxLightSpot;
    lamp->OnChanged(0);
    ox_NODE_ANIMATION* motion = animation->GetNodeAnimation(lamp);
    const struct {
        float time;
        ox_VECTOR angles;  // radians, about x, y and z
    } kKeys[] = {{0, {-0.0f, 0.5235988f, -0.0f}}, {0.5f, {0.3490659f, 0.7853982f, 0}}, {1, {-1.2f, 2.5f, 0}}};
    for (const auto& k : kKeys)
        motion->AddRotationKey(k.time)->SetEulerOrdered(&k.angles, kBankPitchHeading);
    SetOption("anim\\enable", 1);
    SetOption("anim\\sampleanimation", 0);
    std::string text;
    ox_SCENE* back = nullptr;
    ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text));
    const std::vector<std::string> lines = SplitLines(text);
    const std::vector<double> x = NumbersOf(LinesFrom(lines, "SI_FCurve lamp-ROTATION-X {", 9));
    const std::vector<double> z = NumbersOf(LinesFrom(lines, "SI_FCurve lamp-ROTATION-Z {", 9));
    ASSERT_EQ(z.size(), 3 + 2 * std::size(kKeys)) << text;  // the counts' numbers, then frame and value
    for (size_t k = 0; k < std::size(kKeys); ++k) {
        SCOPED_TRACE(testing::Message() << "key " << k);
        EXPECT_EQ(z[4 + 2 * k], 0.0);
        EXPECT_NEAR(x[4 + 2 * k], kKeys[k].angles.x * 180 / kPi, 1e-4);
    }
    ox_NODE_ANIMATION* read = NodeAnimationOf(back, NodeNamed(back, "lamp"));
    ASSERT_NE(read, nullptr);
    ExpectSameMotion(motion, read, {0.0f, 0.25f, 0.5f, 1.0f}, kNear);
}

// The LightWave plug-in's scene type, as its module registers it.
constexpr GUID kLightWaveScene = {0xCBE87BD6, 0x5BCE, 0x40EF, {0x94, 0xF6, 0x3A, 0x61, 0x49, 0xE4, 0x76, 0x9C}};

// An item of a LightWave scene that stands still at (x, y, z), its motion in the newer form.
std::string StillMotion(const char* keyword, float x, float y, float z) {
    const float values[9] = {x, y, z, 0, 0, 0, 1, 1, 1};
    std::string text = std::string(keyword) + "\nNumChannels 9\n";
    for (int c = 0; c < 9; ++c)
        text += "Channel " + std::to_string(c) + "\n{ Envelope\n  1\n  Key " + std::to_string(values[c]) +
                " 0 3 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
    return text;
}

// Where the picture differs from its corner (the view's background): the count of such pixels and
// their centre, in pixels.
struct Drawn {
    int count = 0;
    double x = 0, y = 0;
};

// The dotXSI writer in an engine that also holds the LightWave plug-in.
class XsiBesideLightWave : public XsiWriter {
protected:
    void SetUp() override {
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(LWOFMT_PLUGIN, dir_.File("plugins/Lwofmt.oxd"));
        XsiWriter::SetUp();
    }
};

// The dotXSI writer in an engine that also holds the LightWave plug-in and draws pictures.
class XsiCameraAim : public XsiBesideLightWave {
protected:
    void SetUp() override {
        // The scenes opened get the engine's own renderer, as the viewer's library sets it up.
        OxInstallDriverHooks();
        OxInstallRenderToImageHooks();
        XsiBesideLightWave::SetUp();
    }

    // The scene drawn from the camera, 128 x 96, without the ground.
    static Drawn Picture(ox_SCENE* scene, ox_CAMERA* camera) {
        constexpr int kWidth = 128, kHeight = 96;
        scene->MutableSettings().ground = 0;
        camera->MakeActive();
        ox_RENDERREQUEST request{};
        request.size = sizeof request;
        request.width = kWidth;
        request.height = kHeight;
        Drawn drawn;
        EXPECT_EQ(scene->RenderToImage(&request), 1);
        if (!request.resultHandle)
            return drawn;
        const auto* dib = static_cast<const uint8_t*>(GlobalLock(request.resultHandle));
        const uint8_t* rows = dib + 40;
        const int stride = (kWidth * 3 + 3) & ~3;
        const uint8_t* corner = rows;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = rows + y * stride + 3 * x;
                if (std::abs(p[0] - corner[0]) + std::abs(p[1] - corner[1]) + std::abs(p[2] - corner[2]) < 24)
                    continue;
                ++drawn.count;
                drawn.x += x;
                drawn.y += y;
            }
        GlobalUnlock(request.resultHandle);
        GlobalFree(request.resultHandle);
        if (drawn.count > 0) {
            drawn.x /= drawn.count;
            drawn.y /= drawn.count;
        }
        return drawn;
    }
};

// A LightWave camera aimed at a null by its target item, the null to one side of a cube: the
// camera's target point is the null's origin, opened, after a LightWave 6.0 save and after a dotXSI
// save (which writes it as the camera's interest), and the picture the camera draws is the same
// opened and after the dotXSI save, the cube off its centre.
TEST_F(XsiCameraAim, ACameraAimedAtANullLooksWhereItsTargetPointSays) {
    const fs::path models = plugintest::AssimpLwsScenes(dir_.File("lw"));
    if (models.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    const std::string scenePath =
        Write("lw/aimed.lws", "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFramesPerSecond 30\n\n"
                              "LoadObjectLayer 1 simple_cube.lwo\n" + StillMotion("ObjectMotion", 0, 0, 0) +
                                  "\nAddNullObject aim\n" + StillMotion("ObjectMotion", 1.5f, 0.3f, 0) +
                                  "\nAddLight\nLightName lamp\n" + StillMotion("LightMotion", 0, 10, -10) +
                                  "LightType 1\n\nAddCamera\nCameraName cam\n" +
                                  StillMotion("CameraMotion", 0, 1, -8) + "TargetItem 10000001\n");
    ox_SCENE* opened = Open(scenePath);
    ASSERT_NE(opened, nullptr);
    auto* camera = static_cast<ox_CAMERA*>(NodeNamed(opened, "cam"));
    ox_NODE* aim = NodeNamed(opened, "aim");
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(aim, nullptr);
    ASSERT_EQ(camera->target, aim);
    ox_VECTOR aimAt;
    aim->Matrix().GetTranslation(&aimAt);
    const auto expectAims = [&](ox_SCENE* scene, const char* what) {
        SCOPED_TRACE(what);
        auto* read = static_cast<ox_CAMERA*>(NodeNamed(scene, "cam"));
        ASSERT_NE(read, nullptr);
        ox_VECTOR at;
        read->GetTargetPoint(&at, 1);
        EXPECT_NEAR(at.x, aimAt.x, kNear);
        EXPECT_NEAR(at.y, aimAt.y, kNear);
        EXPECT_NEAR(at.z, aimAt.z, kNear);
    };
    expectAims(opened, "opened");
    const Drawn original = Picture(opened, camera);
    ASSERT_GT(original.count, 40);
    // The cube stands off the middle of the picture, where the null draws it.
    EXPECT_GT(std::abs(original.x - 63.5), 8);

    SetOption("SaveAsVersion", 0);
    const std::string xsiPath = dir_.File("aimed.xsi");
    ASSERT_EQ(opened->SaveFileA(xsiPath.c_str(), &kXsiTypeId, 0), 1);
    ox_SCENE* xsi = Open(xsiPath);
    ASSERT_NE(xsi, nullptr);
    expectAims(xsi, "dotXSI save");
    auto* xsiCamera = static_cast<ox_CAMERA*>(NodeNamed(xsi, "cam"));
    ASSERT_NE(xsiCamera, nullptr);
    const Drawn again = Picture(xsi, xsiCamera);
    EXPECT_NEAR(again.count, original.count, original.count / 10.0);
    EXPECT_NEAR(again.x, original.x, 1);
    EXPECT_NEAR(again.y, original.y, 1);

    ASSERT_EQ(api_->SetOptionInt(&kLightWaveScene, "SaveVersion", 2), 1);
    const std::string lwsPath = dir_.File("lw/saved.lws");
    ASSERT_EQ(opened->SaveFileA(lwsPath.c_str(), &kLightWaveScene, 0), 1);
    ox_SCENE* lws = Open(lwsPath);
    ASSERT_NE(lws, nullptr);
    expectAims(lws, "LightWave 6.0 save");
}

// An item of a LightWave scene standing at its nine values (position, heading, pitch and bank in
// radians, scale), with the channels given keyed instead at their (value, time) pairs, each span
// straight.
std::string KeyedMotion(const char* keyword, const std::array<float, 9>& still,
                        const std::vector<std::pair<int, std::vector<std::pair<float, float>>>>& keyed) {
    std::string text = std::string(keyword) + "\nNumChannels 9\n";
    for (int c = 0; c < 9; ++c) {
        std::vector<std::pair<float, float>> keys = {{still[static_cast<size_t>(c)], 0.0f}};
        for (const auto& [channel, values] : keyed)
            if (channel == c)
                keys = values;
        text += "Channel " + std::to_string(c) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
        for (const auto& [value, time] : keys)
            text += "  Key " + std::to_string(value) + " " + std::to_string(time) + " 3 0 0 0 0 0 0\n";
        text += "  Behaviors 1 1\n}\n";
    }
    return text;
}

// A null moving from x = 10,000 to 10,010 about a pivot half a unit from its origin, opened from a
// LightWave scene and saved with samples (versions 0 and 2): opened again it stands where the
// original does at every frame, and the next saves of what was opened settle, the second and the
// third byte for byte the same.
TEST_F(XsiBesideLightWave, ASampledSaveKeepsASmallPivotFarOut) {
    const std::string scene =
        Write("lw/far.lws", "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFramesPerSecond 30\n\nAddNullObject far\n"
                            "PivotPosition 0.5 0 0\n" +
                                KeyedMotion("ObjectMotion", {10000, 0, 0, 0, 0, 0, 1, 1, 1}, {{0, {{10000, 0}, {10010, 1}}}}));
    ox_SCENE* opened = Open(scene);
    ASSERT_NE(opened, nullptr);
    constexpr int kFrames = 30;
    // Where a scene plays the null, frame by frame.
    const auto places = [](ox_SCENE* at) {
        std::vector<ox_VECTOR> where;
        auto* played = static_cast<ox_ANIMATION*>(at->GetAnimation(0));
        ox_NODE* node = NodeNamed(at, "far");
        for (int f = 0; played && node && f <= kFrames; ++f) {
            played->SetTime(static_cast<float>(f) / 30);
            ox_VECTOR p;
            node->Matrix().GetTranslation(&p);
            where.push_back(p);
        }
        return where;
    };
    const std::vector<ox_VECTOR> want = places(opened);
    ASSERT_EQ(want.size(), kFrames + 1u);
    EXPECT_FLOAT_EQ(want[0].x, 9999.5f);
    SetOption("anim\\enable", 1);
    SetOption("anim\\sampleanimation", 1);
    SetOption("anim\\samplerate", 1);
    for (const int version : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version);
        SetOption("SaveAsVersion", version);
        std::vector<std::string> saved;
        ox_SCENE* current = opened;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            const std::string path = dir_.File("far" + std::to_string(version) + "-" + std::to_string(cycle) + ".xsi");
            ASSERT_EQ(current->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
            saved.push_back(FileBytes(path));
            current = Open(path);
            ASSERT_NE(current, nullptr);
            if (cycle > 1)
                continue;
            // Played in a scene of its own: the next save is of the scene as it opens.
            ox_SCENE* played = Open(path);
            ASSERT_NE(played, nullptr);
            const std::vector<ox_VECTOR> got = places(played);
            ASSERT_EQ(got.size(), want.size());
            for (size_t f = 0; f < got.size(); ++f) {
                SCOPED_TRACE(testing::Message() << "frame " << f);
                EXPECT_NEAR(got[f].x, want[f].x, kNear);
                EXPECT_NEAR(got[f].y, want[f].y, kNear);
                EXPECT_NEAR(got[f].z, want[f].z, kNear);
            }
        }
        const std::vector<std::string> second = SplitLines(saved[1]), third = SplitLines(saved[2]);
        EXPECT_EQ(second.size(), third.size());
        for (size_t i = 0; i < second.size() && i < third.size(); ++i)
            ASSERT_EQ(third[i], second[i]) << "line " << i + 1;
    }
}

// Where a camera looks at the animation's time: the unit direction from its eye to the point it
// looks at (its target node's origin while it has one).
ox_VECTOR LooksAlong(ox_CAMERA* camera) {
    ox_VECTOR eye, at;
    camera->GetEye(&eye, 1);
    camera->GetTargetPoint(&at, 1);
    const double d[3] = {static_cast<double>(at.x) - eye.x, static_cast<double>(at.y) - eye.y,
                         static_cast<double>(at.z) - eye.z};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return {static_cast<float>(d[0] / length), static_cast<float>(d[1] / length), static_cast<float>(d[2] / length)};
}

// A null that moves (mover), a null under a turning parent (tip under arm), and three cameras aimed
// by their target items: front at the mover, moving itself at other times than its target; side at
// the tip; held, under the arm, at the mover. 30 frames at 30 fps, every key on a frame but front's
// second (at frontKey seconds) where frontKey says otherwise.
std::string FollowingScene(float frontKey = 0.8f) {
    return "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFramesPerSecond 30\n\nAddNullObject mover\n" +
           KeyedMotion("ObjectMotion", {0, 0, 0, 0, 0, 0, 1, 1, 1}, {{0, {{-3, 0}, {3, 1}}}, {1, {{0, 0}, {1, 0.4f}}}}) +
           "\nAddNullObject arm\n" +
           KeyedMotion("ObjectMotion", {0, 0, 2, 0, 0, 0, 1, 1, 1}, {{3, {{0, 0}, {1.2f, 0.5f}, {0.3f, 1}}}}) +
           "\nAddNullObject tip\n" + KeyedMotion("ObjectMotion", {2, 0.5f, 0, 0, 0, 0, 1, 1, 1}, {}) +
           "ParentItem 10000001\n\nAddCamera\nCameraName front\n" +
           KeyedMotion("CameraMotion", {0, 1, -8, 0, 0, 0, 1, 1, 1}, {{1, {{1, 0}, {2.5f, frontKey}}}}) +
           "TargetItem 10000000\n\nAddCamera\nCameraName side\n" +
           KeyedMotion("CameraMotion", {7, 1, -1, 0, 0, 0, 1, 1, 1}, {}) + "TargetItem 10000002\n" +
           "\nAddCamera\nCameraName held\n" + KeyedMotion("CameraMotion", {0, 3, -4, 0, 0, 0, 1, 1, 1}, {}) +
           "ParentItem 10000001\nTargetItem 10000000\n";
}

// LightWave scenes of aimed cameras (one on a table spinning eight turns, those of FollowingScene)
// and the LightWave scenes of Assimp's test models, each saved as dotXSI and opened three times over
// in every version, with keys and with samples: from the second save on each file is the same to the
// byte.
TEST_F(XsiBesideLightWave, EverySaveKindSettlesFromTheSecondSave) {
    const std::string spinning =
        "LWSC\n3\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\nAddNullObject table\n" +
        KeyedMotion("ObjectMotion", {0, 0, 0, 0, 0, 0, 1, 1, 1}, {{3, {{0, 0}, {static_cast<float>(16 * kPi), 2}}}}) +
        "\nAddNullObject target\n" + KeyedMotion("ObjectMotion", {4, 1, 3, 0, 0, 0, 1, 1, 1}, {}) +
        "\nAddCamera\nCameraName cam\nParentItem 10000000\n" +
        KeyedMotion("CameraMotion", {0, 1, -5, 0, 0, 0, 1, 1, 1}, {}) + "TargetItem 10000001\nZoomFactor 3.2\n";
    std::vector<std::pair<std::string, std::string>> scenes = {{"spinning.lws", spinning},
                                                               {"following.lws", FollowingScene(0.75f)}};
    const fs::path models = "/usr/share/assimp/models/LWS";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(models, ec))
        if (entry.path().extension() == ".lws")
            scenes.emplace_back(entry.path().filename().string(), FileBytes(entry.path().string()));
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    for (const auto& [name, text] : scenes) {
        const std::string scenePath = Write("lw/" + name, text);
        for (const int version : {0, 1, 2})
            for (const int sampled : {0, 1}) {
                SCOPED_TRACE(testing::Message() << name << ", version " << version << (sampled ? ", samples" : ", keys"));
                SetOption("SaveAsVersion", version);
                SetOption("anim\\sampleanimation", sampled);
                ox_SCENE* current = Open(scenePath);
                ASSERT_NE(current, nullptr);
                std::vector<std::string> saved;
                for (int cycle = 1; cycle <= 3; ++cycle) {
                    const std::string path = dir_.File("settle-" + std::to_string(cycle) + ".xsi");
                    ASSERT_EQ(current->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
                    saved.push_back(FileBytes(path));
                    current = Open(path);
                    ASSERT_NE(current, nullptr);
                }
                const std::vector<std::string> second = SplitLines(saved[1]), third = SplitLines(saved[2]);
                EXPECT_EQ(second.size(), third.size());
                for (size_t i = 0; i < second.size() && i < third.size(); ++i)
                    ASSERT_EQ(third[i], second[i]) << "line " << i + 1;
            }
    }
}

// A null whose bank repeats after its last key, on frame 8 at 24 fps, in a scene whose animation
// starts before 0 (a scale key at -0.13 s): the written frames stand for the scene's times to the
// float, so that the key's frame plays the key and not the repeat's start. Saved with keys and with
// samples and opened again, it turns as the scene does at every frame.
TEST_F(XsiBesideLightWave, AKeyAtARepeatsEndPlaysInAnAnimationThatStartsBeforeZero) {
    // Channels of key (value, time) texts, as another program writes them, to the last digit.
    const auto channel = [](int c, const std::vector<std::pair<const char*, const char*>>& keys, const char* after) {
        std::string text = "Channel " + std::to_string(c) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
        for (const auto& [value, time] : keys)
            text += std::string("  Key ") + value + " " + time + " 3 0 0 0 0 0 0\n";
        return text + "  Behaviors 1 " + after + "\n}\n";
    };
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame 17\nFramesPerSecond 24\n\nAddNullObject n00\n"
                       "ObjectMotion\nNumChannels 9\n";
    for (int c = 0; c < 9; ++c)
        text += c == 5   ? channel(5, {{"-2.85838983", "0"}, {"-0.69721225", "0.0833333333"}, {"2.28282627", "0.333333333"}}, "2")
                : c == 6 ? channel(6, {{"1.25007425", "-0.133878716"}, {"1.02492528", "-0"}, {"0.852927171", "0.148498033"}}, "1")
                         : channel(c, {{c >= 6 ? "1" : "0", "0"}}, "1");
    ox_SCENE* opened = Open(Write("lw/repeat-end.lws", text));
    ASSERT_NE(opened, nullptr);
    const auto turns = [](ox_SCENE* at) {
        std::vector<ox_MATRIX> matrices;
        auto* played = static_cast<ox_ANIMATION*>(at->GetAnimation(0));
        ox_NODE* node = NodeNamed(at, "n00");
        for (int f = 0; played && node && f <= 17; ++f) {
            played->SetTime(static_cast<float>(f / 24.0));
            matrices.push_back(node->Matrix());
        }
        return matrices;
    };
    const std::vector<ox_MATRIX> want = turns(opened);
    ASSERT_EQ(want.size(), 18u);
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    for (const int sampled : {0, 1}) {
        SCOPED_TRACE(sampled ? "samples" : "keys");
        SetOption("anim\\sampleanimation", sampled);
        const std::string path = dir_.File("repeat-end.xsi");
        ASSERT_EQ(opened->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
        ox_SCENE* back = Open(path);
        ASSERT_NE(back, nullptr);
        const std::vector<ox_MATRIX> got = turns(back);
        ASSERT_EQ(got.size(), want.size());
        for (size_t f = 0; f < got.size(); ++f)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[f].m[r][c], want[f].m[r][c], 1e-4) << "frame " << f << " [" << r << "][" << c << "]";
    }
}

// A host's answer to the scene's time queries that keeps the time it is told and moves nothing, as
// an application's may.
float g_hostTime = 0;
int RecordTimeOnly(ox_SCENE*, int query, intptr_t, intptr_t, float* out) {
    if (query == 2 && out)
        g_hostTime = *out;
    if (query == 3 && out)
        *out = g_hostTime;
    return query == 2 || query == 3;
}

// Cameras aimed by their target items: one at a null that moves, moving itself at other times than
// its target; one at a null under a turning parent; one under that parent at the moving null. The
// scene's host keeps the time it is told and moves nothing. Saved in every version with keys and
// with samples, each reopened camera looks where the original looks at every frame, opened with the
// reader's default options (the aim rides on the camera's rotation) and with "TargetCamera" on.
// Front's second key lies between frames (a key save keys the frames beside it).
TEST_F(XsiCameraAim, ACameraFollowsAMovingTarget) {
    const std::string scenePath = Write("lw/following.lws", FollowingScene(0.75f));
    ox_SCENE* opened = Open(scenePath);
    ASSERT_NE(opened, nullptr);
    auto* played = static_cast<ox_ANIMATION*>(opened->GetAnimation(0));
    ASSERT_NE(played, nullptr);
    constexpr int kFrames = 30;
    const char* kCameras[] = {"front", "side", "held"};
    // The original's aims, camera by camera, frame by frame.
    std::vector<std::vector<ox_VECTOR>> want;
    for (const char* name : kCameras) {
        auto* camera = static_cast<ox_CAMERA*>(NodeNamed(opened, name));
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(camera->target, nullptr);
        want.emplace_back();
        for (int f = 0; f <= kFrames; ++f) {
            played->SetTime(static_cast<float>(f) / 30);
            want.back().push_back(LooksAlong(camera));
        }
    }
    // The target moves across the view: a camera that kept its first aim would be far off.
    ASSERT_GT(std::fabs(want[0][kFrames].x - want[0][0].x), 0.3f);
    opened->SetInfo(4, reinterpret_cast<intptr_t>(&RecordTimeOnly));
    ASSERT_EQ(opened->HostCallback(), &RecordTimeOnly);

    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    const std::string xsiPath = dir_.File("following.xsi");
    for (const int version : {0, 1, 2})
        for (const int sampled : {0, 1})
            for (const int targeted : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version << (sampled ? ", samples" : ", keys")
                                                << (targeted ? ", TargetCamera on" : ""));
                SetOption("SaveAsVersion", version);
                SetOption("anim\\sampleanimation", sampled);
                ASSERT_EQ(opened->SaveFileA(xsiPath.c_str(), &kXsiTypeId, 0), 1);
                ASSERT_EQ(api_->SetOptionInt(&kXsiTypeId, "TargetCamera", targeted), 1);
                ox_SCENE* back = Open(xsiPath);
                ASSERT_EQ(api_->SetOptionInt(&kXsiTypeId, "TargetCamera", 0), 1);
                ASSERT_NE(back, nullptr);
                auto* again = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
                ASSERT_NE(again, nullptr);
                for (size_t c = 0; c < std::size(kCameras); ++c) {
                    SCOPED_TRACE(kCameras[c]);
                    auto* camera = static_cast<ox_CAMERA*>(NodeNamed(back, kCameras[c]));
                    ASSERT_NE(camera, nullptr);
                    for (int f = 0; f <= kFrames; ++f) {
                        again->SetTime(static_cast<float>(f) / 30);
                        const ox_VECTOR got = LooksAlong(camera);
                        const ox_VECTOR& aim = want[c][static_cast<size_t>(f)];
                        EXPECT_NEAR(got.x, aim.x, kNear) << "frame " << f;
                        EXPECT_NEAR(got.y, aim.y, kNear) << "frame " << f;
                        EXPECT_NEAR(got.z, aim.z, kNear) << "frame " << f;
                    }
                }
            }
}

// A camera's view in world space: its eye, and the unit directions of its line of sight and of its
// up, square to the line of sight.
struct CameraView {
    ox_VECTOR eye, aim, up;
};
CameraView ViewOf(ox_CAMERA* camera) {
    CameraView view;
    camera->GetEye(&view.eye, 1);
    view.aim = LooksAlong(camera);
    ox_VECTOR upPoint;
    camera->GetUp(&upPoint, 1);
    const double a[3] = {view.aim.x, view.aim.y, view.aim.z};
    double u[3] = {static_cast<double>(upPoint.x) - view.eye.x, static_cast<double>(upPoint.y) - view.eye.y,
                   static_cast<double>(upPoint.z) - view.eye.z};
    const double along = u[0] * a[0] + u[1] * a[1] + u[2] * a[2];
    for (int i = 0; i < 3; ++i)
        u[i] -= along * a[i];
    const double length = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    view.up = {static_cast<float>(u[0] / length), static_cast<float>(u[1] / length), static_cast<float>(u[2] / length)};
    return view;
}

void ExpectViewNear(const CameraView& got, const CameraView& want) {
    const double size = std::max({1.0f, std::fabs(want.eye.x), std::fabs(want.eye.y), std::fabs(want.eye.z)});
    EXPECT_NEAR(got.eye.x, want.eye.x, kNear * size);
    EXPECT_NEAR(got.eye.y, want.eye.y, kNear * size);
    EXPECT_NEAR(got.eye.z, want.eye.z, kNear * size);
    EXPECT_NEAR(got.aim.x, want.aim.x, kNear);
    EXPECT_NEAR(got.aim.y, want.aim.y, kNear);
    EXPECT_NEAR(got.aim.z, want.aim.z, kNear);
    EXPECT_NEAR(got.up.x, want.up.x, kNear);
    EXPECT_NEAR(got.up.y, want.up.y, kNear);
    EXPECT_NEAR(got.up.z, want.up.z, kNear);
}

// Every kind of save a scene goes through: dotXSI versions 0-2 with keys and with samples, and
// LightWave 6.0 and 5.6 (which keeps the first camera alone).
struct SaveKind {
    const char* what;
    bool lightWave;
    int version;  // "SaveAsVersion", or LightWave's "SaveVersion"
    int sampled;
    const char* file;
};
constexpr SaveKind kEverySave[] = {
    {"dotXSI 0, keys", false, 0, 0, "k0.xsi"},   {"dotXSI 1, keys", false, 1, 0, "k1.xsi"},
    {"dotXSI 2, keys", false, 2, 0, "k2.xsi"},   {"dotXSI 0, samples", false, 0, 1, "s0.xsi"},
    {"dotXSI 1, samples", false, 1, 1, "s1.xsi"}, {"dotXSI 2, samples", false, 2, 1, "s2.xsi"},
    {"LightWave 6.0", true, 2, 0, "lw/saved60.lws"}, {"LightWave 5.6", true, 1, 0, "lw/saved56.lws"},
};

// A camera of a dotXSI file that rolls by its ROLL curve (90, 45 and 120 degrees at frames 0, 30 and
// 60), its eye away from its node's origin as that reader places it, and cameras aimed at a moving
// null (one of them under a turning parent) given roll tracks. The scene's host keeps the time it
// is told and moves nothing. After every kind of save, opened again, each camera's eye, line of
// sight and up stand where the original's do at 10 times.
TEST_F(XsiCameraAim, ACameraKeepsItsRollThroughEverySave) {
    const std::string rolling = Write(
        "rolling.xsi",
        WithHeader("SI_Scene scene { \"FRAMES\", 0, 60, 30.0, }\n"
                   "SI_Camera cam {\n 0.0, 1.0, -8.0,\n 0.5, 0.0, 0.0,\n 0.0,\n 45.0,\n 0.1,\n 100.0,\n"
                   " SI_FCurve cam-ROLL {\n  \"cam\",\n  \"ROLL\",\n  \"LINEAR\",\n  1, 1,\n  3,\n"
                   "  0, 90.0,\n  30, 45.0,\n  60, 120.0,\n }\n}\n"));
    const std::string following = Write("lw/following.lws", FollowingScene());
    const struct {
        const char* what;
        std::string path;
        std::vector<const char*> cameras;
        float end;  // s
    } kScenes[] = {
        {"a dotXSI camera that rolls", rolling, {"cam"}, 2.0f},
        {"aimed cameras that roll", following, {"front", "held"}, 1.0f},
    };
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    for (const auto& scene : kScenes) {
        SCOPED_TRACE(scene.what);
        ox_SCENE* opened = Open(scene.path);
        ASSERT_NE(opened, nullptr);
        auto* played = static_cast<ox_ANIMATION*>(opened->GetAnimation(0));
        ASSERT_NE(played, nullptr);
        std::vector<ox_CAMERA*> cameras;
        for (const char* name : scene.cameras) {
            cameras.push_back(static_cast<ox_CAMERA*>(NodeNamed(opened, name)));
            ASSERT_NE(cameras.back(), nullptr) << name;
            // The aimed cameras roll by a track of the engine's own (radians).
            if (ox_KEYTRACK* roll = played->GetValueTrack(cameras.back(), 500); roll->GetKeyCount() == 0)
                for (const auto& [time, angle] : {std::pair{0.0f, 0.0f}, {0.5f, 0.8f}, {1.0f, -0.5f}})
                    roll->AddKey(time)->SetFloat(angle);
        }
        opened->SetInfo(4, reinterpret_cast<intptr_t>(&RecordTimeOnly));
        // 10 whole frames over the scene (a key save keys whole frames).
        constexpr int kTimes = 10;
        const auto timeOf = [&](int k) { return std::round(scene.end * 30 * k / (kTimes - 1)) / 30; };
        std::vector<std::vector<CameraView>> want(cameras.size());
        for (size_t c = 0; c < cameras.size(); ++c)
            for (int k = 0; k < kTimes; ++k) {
                played->SetTime(timeOf(k));
                want[c].push_back(ViewOf(cameras[c]));
            }
        // The roll turns the up: a camera that kept its first up would be far off.
        ASSERT_GT(std::fabs(want[0][kTimes / 2].up.x - want[0][0].up.x), 0.3f);

        for (const SaveKind& save : kEverySave) {
            SCOPED_TRACE(save.what);
            const std::string path = dir_.File(save.file);
            const GUID& type = save.lightWave ? kLightWaveScene : kXsiTypeId;
            ASSERT_EQ(api_->SetOptionInt(&type, save.lightWave ? "SaveVersion" : "SaveAsVersion", save.version), 1);
            SetOption("anim\\sampleanimation", save.sampled);
            ASSERT_EQ(opened->SaveFileA(path.c_str(), &type, 0), 1);
            ox_SCENE* back = Open(path);
            ASSERT_NE(back, nullptr);
            auto* again = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
            ASSERT_NE(again, nullptr);
            // LightWave 5.6 keeps one camera of the scene's.
            const size_t kept = save.lightWave && save.version == 1 ? 1 : cameras.size();
            size_t found = 0;
            for (size_t c = 0; c < cameras.size(); ++c) {
                SCOPED_TRACE(scene.cameras[c]);
                auto* camera = static_cast<ox_CAMERA*>(NodeNamed(back, scene.cameras[c]));
                if (!camera)
                    continue;
                ++found;
                for (int k = 0; k < kTimes; ++k) {
                    SCOPED_TRACE(testing::Message() << "at " << timeOf(k) << " s");
                    again->SetTime(timeOf(k));
                    ExpectViewNear(ViewOf(camera), want[c][static_cast<size_t>(k)]);
                }
            }
            EXPECT_EQ(found, kept);
        }
    }
}

// The number of keys a curve of the file holds (its count line), -1 when it has no such curve.
int CurveKeys(const std::string& text, const std::string& curve) {
    const std::vector<std::string> lines = LinesFrom(SplitLines(text), "SI_FCurve " + curve + " {", 6);
    return lines.size() == 6 ? std::atoi(lines[5].c_str()) : -1;
}

// A camera at the origin aimed at a null that crosses in front of it on a straight line at constant
// speed, over 30,000 frames. A key save keys the aim only where it bends: far fewer keys than
// frames, a file under 200 KB; opened again, the camera looks where it looked at every frame.
TEST_F(XsiCameraAim, AnAimIsKeyedOnlyWhereItBends) {
    constexpr int kFrames = 30000;
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* target = Dummy("target", Translation(-1000, 20, 0));
    ox_NODE_ANIMATION* motion = animation->GetNodeAnimation(target);
    const ox_VECTOR from = {-1000, 20, 0}, to = {1000, 20, 0};
    motion->AddPositionKey(0)->SetValue(&from);
    motion->AddPositionKey(kFrames / 30.0f)->SetValue(&to);
    ox_CAMERA* camera = Camera("cam", {0, 0, 0}, {0, 1, 0});
    const ox_VECTOR up = {0, 0, 1};
    camera->SetUp(&up, 1);
    camera->SetTargetNode(target);
    SetOption("anim\\enable", 1);
    std::string text;
    ox_SCENE* back = nullptr;
    ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text));
    const int keys = CurveKeys(text, "cam-ROTATION-X");
    EXPECT_GT(keys, 2);
    EXPECT_LT(keys, kFrames / 20);
    EXPECT_LT(text.size(), 200u * 1024);
    auto* played = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
    ASSERT_NE(played, nullptr);
    auto* read = static_cast<ox_CAMERA*>(NodeNamed(back, "cam"));
    ASSERT_NE(read, nullptr);
    int off = 0;
    for (int f = 0; f <= kFrames; ++f) {
        played->SetTime(static_cast<float>(f) / 30);
        const ox_VECTOR got = LooksAlong(read);
        const double x = -1000 + 2.0 * f / 30, length = std::sqrt(x * x + 400);
        if (std::fabs(got.x - x / length) > kNear || std::fabs(got.y - 20 / length) > kNear || std::fabs(got.z) > kNear)
            ++off;
    }
    EXPECT_EQ(off, 0) << "frames where the camera looks elsewhere";
}

// With "SwapYZ" the aimed camera's curves turn as the file's axes do, with the top frame and without:
// opened again, the camera looks along the original's line of sight turned a quarter turn about x.
TEST_F(XsiCameraAim, AnAimIsSavedWithTheAxesSwapped) {
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* target = Dummy("target", Translation(-3, 5, 1));
    ox_NODE_ANIMATION* motion = animation->GetNodeAnimation(target);
    const ox_VECTOR from = {-3, 5, 1}, to = {3, 5, -1};
    motion->AddPositionKey(0)->SetValue(&from);
    motion->AddPositionKey(1)->SetValue(&to);
    ox_CAMERA* camera = Camera("cam", {0, -2, 0}, {0, 1, 0});
    const ox_VECTOR up = {0, -2, 1};
    camera->SetUp(&up, 1);
    camera->SetTargetNode(target);
    ox_MATRIX swap;
    api_->MatrixIdentity(&swap);
    const float quarterTurn[3] = {static_cast<float>(-kPi / 2), 0, 0};
    api_->MatrixRotateXYZ(&swap, quarterTurn);
    SetOption("anim\\enable", 1);
    SetOption("SwapYZ", 1);
    for (const int topFrame : {1, 0}) {
        SCOPED_TRACE(topFrame ? "top frame" : "no top frame");
        SetOption("TopFrame", topFrame);
        std::string text;
        ox_SCENE* back = nullptr;
        ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text));
        auto* played = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
        ASSERT_NE(played, nullptr);
        auto* read = static_cast<ox_CAMERA*>(NodeNamed(back, "cam"));
        ASSERT_NE(read, nullptr);
        for (int f = 0; f <= 30; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            played->SetTime(static_cast<float>(f) / 30);
            const float s = static_cast<float>(f) / 30;
            const ox_VECTOR at = {from.x + s * (to.x - from.x), from.y + s * (to.y - from.y), from.z + s * (to.z - from.z)};
            ox_VECTOR sight = {at.x, at.y + 2, at.z}, want = {};
            const float length = std::sqrt(sight.x * sight.x + sight.y * sight.y + sight.z * sight.z);
            sight = {sight.x / length, sight.y / length, sight.z / length};
            api_->TransformVectors(&swap, &sight, &want, 1);
            const ox_VECTOR got = LooksAlong(read);
            EXPECT_NEAR(got.x, want.x, kNear);
            EXPECT_NEAR(got.y, want.y, kNear);
            EXPECT_NEAR(got.z, want.z, kNear);
        }
    }
}

// Cameras a save cannot aim or roll whole. Each save of every kind writes its file (within a few MB)
// with no error and a warning at most (the cap's, where it thins the keys, naming the camera), and
// leaves the scene as it stood: its time, its host's time and every node's place.
TEST_F(XsiCameraAim, CamerasASaveCannotAimWholeLeaveTheSceneAsItWas) {
    // Null keys: (time, x, y, z).
    using Keys = std::vector<std::array<float, 4>>;
    const auto moving = [this](ox_ANIMATION* animation, const char* name, const Keys& keys, ox_NODE* parent = nullptr) {
        ox_DUMMY* dummy = Dummy(name, Translation(keys[0][1], keys[0][2], keys[0][3]), parent);
        ox_NODE_ANIMATION* motion = animation->GetNodeAnimation(dummy);
        for (const auto& [time, x, y, z] : keys) {
            const ox_VECTOR at = {x, y, z};
            motion->AddPositionKey(time)->SetValue(&at);
        }
        return dummy;
    };
    Keys zigzag;
    for (int k = 0; k < 17000; ++k)
        zigzag.push_back({k / 30.0f, k % 2 ? 1.0f : -1.0f, 5, 0});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::function<void(ox_ANIMATION*, ox_CAMERA*)> build;
        bool few;           // the scene's samples are few enough to save, and its saves quick
        const char* warns;  // text the one warning holds, or null for none
        bool lightWaveToo;  // a LightWave save warns too (it leaves the view out where a roll is no number)
    } kCases[] = {
        {"aimed at itself", [&](ox_ANIMATION* a, ox_CAMERA* c) {
             c->SetTargetNode(c);
             const ox_VECTOR to = {1, 2, 3};
             a->GetNodeAnimation(c)->AddPositionKey(1)->SetValue(&to);
         }, true, nullptr, false},
        {"aimed at its own child", [&](ox_ANIMATION* a, ox_CAMERA* c) {
             c->SetTargetNode(moving(a, "child", {{0, 0, 5, 0}, {1, 2, 5, 1}}, c));
         }, true, nullptr, false},
        {"aimed at a node removed before the save", [&](ox_ANIMATION* a, ox_CAMERA* c) {
             ox_NODE* gone = moving(a, "gone", {{0, 0, 5, 0}, {1, 2, 5, 1}});
             c->SetTargetNode(gone);
             ASSERT_EQ(scene_->DestroyNodes(&gone, 1), 1);
             ASSERT_EQ(c->target, nullptr);
         }, true, nullptr, false},
        {"aimed at a null passing through its eye", [&](ox_ANIMATION* a, ox_CAMERA* c) {
             c->SetTargetNode(moving(a, "through", {{0, -1, 0, 5}, {1, 1, 0, 5}}));
         }, true, nullptr, false},
        {"rolled by keys that are no number", [&](ox_ANIMATION* a, ox_CAMERA* c) {
             ox_KEYTRACK* roll = a->GetValueTrack(c, 500);
             for (const auto& [time, angle] : {std::pair{0.0f, 0.0f}, {0.5f, nan}, {1.0f, 0.5f}})
                 roll->AddKey(time)->SetFloat(angle);
         }, true, "roll", true},
        {"aimed and rolled over more than a million frames", [&](ox_ANIMATION* a, ox_CAMERA* c) {
             c->SetTargetNode(moving(a, "far", {{0, -3, 5, 0}, {20000, 3, 5, 1}, {40000, 0, 5, -2}}));
             ox_KEYTRACK* roll = a->GetValueTrack(c, 500);
             for (const auto& [time, angle] : {std::pair{0.0f, 0.0f}, {30000.0f, 2.0f}, {40000.0f, -1.0f}})
                 roll->AddKey(time)->SetFloat(angle);
         }, false, nullptr, false},
        {"aimed at a null keyed at 17,000 frames, rolling", [&](ox_ANIMATION* a, ox_CAMERA* c) {
             c->SetTargetNode(moving(a, "zigzag", zigzag));
             ox_KEYTRACK* roll = a->GetValueTrack(c, 500);
             for (const auto& [time, angle] : {std::pair{0.0f, 0.0f}, {300.0f, 1.0f}})
                 roll->AddKey(time)->SetFloat(angle);
         }, false, "\"cam\"", true},
    };
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    fs::create_directories(dir_.File("lw"));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_CAMERA* camera = Camera("cam", {0, 0, -5}, {0, 0, 0});
        ASSERT_NO_FATAL_FAILURE(c.build(animation, camera));
        animation->Prepare(0);
        scene_->SetInfo(4, reinterpret_cast<intptr_t>(&RecordTimeOnly));
        animation->SetTime(0.25f);
        g_hostTime = 0.75f;
        const auto places = [this] {
            std::vector<ox_MATRIX> at;
            for (int i = 0; i < scene_->AllNodes()->Count(); ++i)
                at.push_back(static_cast<ox_NODE*>(scene_->AllNodes()->Get(i))->Matrix());
            return at;
        };
        const std::vector<ox_MATRIX> before = places();
        for (const SaveKind& save : kEverySave) {
            // One dotXSI version of samples; of a long scene's, one version of keys.
            if ((save.sampled && (!c.few || save.version != 0)) || (!save.lightWave && !c.few && save.version != 0))
                continue;
            SCOPED_TRACE(save.what);
            const std::string path = dir_.File(save.file);
            const GUID& type = save.lightWave ? kLightWaveScene : kXsiTypeId;
            ASSERT_EQ(api_->SetOptionInt(&type, save.lightWave ? "SaveVersion" : "SaveAsVersion", save.version), 1);
            SetOption("anim\\sampleanimation", save.sampled);
            OxClearMessageLog();
            ASSERT_EQ(scene_->SaveFileA(path.c_str(), &type, 0), 1) << testing::PrintToString(Log());
            EXPECT_LT(fs::file_size(path), 16u << 20);
            const std::vector<LogLine> log = Log();
            const bool warned = c.warns && (!save.lightWave || c.lightWaveToo);
            EXPECT_EQ(log.size(), warned ? 1u : 0u) << testing::PrintToString(log);
            for (const LogLine& line : log) {
                EXPECT_EQ(line.kind, 2) << line.text;
                EXPECT_NE(line.text.find(c.warns ? c.warns : ""), std::string::npos) << line.text;
            }
            EXPECT_FLOAT_EQ(animation->GetTime(), 0.25f);
            EXPECT_FLOAT_EQ(g_hostTime, 0.75f);
            const std::vector<ox_MATRIX> after = places();
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i)
                EXPECT_EQ(after[i].Equals(before[i]), 1) << "node " << i << " moved";
        }
    }
}

// A still child at the place of its turned, pivoted parent, whose place under the parent the save
// works out through the matrices of both: its transform is written as zeros, not their rounding,
// in a key save and in sampled saves, and the sampled saves settle from the second.
TEST_F(XsiSaveCycles, AChildAtItsTurnedParentsPlaceIsWrittenAtZero) {
    ox_ANIMATION* animation = Animation(30);
    ox_MATRIX world;
    api_->MatrixIdentity(&world);
    const float turn[3] = {0.5f, 0.3f, 0.2f};
    api_->MatrixRotateXYZ(&world, turn);
    const ox_VECTOR from = {1.3f, 2.7f, -0.9f}, to = {2.3f, 2.7f, -0.9f};
    api_->MatrixTranslate(&world, &from);
    ox_DUMMY* parent = Dummy("parent", world);
    ox_MATRIX pivot;
    api_->MatrixIdentity(&pivot);
    const ox_VECTOR offset = {0.5f, 0.2f, 0.3f};
    api_->MatrixTranslate(&pivot, &offset);
    parent->SetPivotMatrix(&pivot);
    ox_NODE_ANIMATION* motion = animation->GetNodeAnimation(parent);
    motion->AddPositionKey(0)->SetValue(&from);
    motion->AddPositionKey(1)->SetValue(&to);
    Dummy("child", world, parent);
    SetOption("anim\\enable", 1);
    SetOption("anim\\samplerate", 1);
    for (const int sampled : {0, 1}) {
        SCOPED_TRACE(sampled ? "samples" : "keys");
        SetOption("anim\\sampleanimation", sampled);
        std::vector<std::string> saved;
        ox_SCENE* current = scene_;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            const std::string path = dir_.File("child" + std::to_string(cycle) + ".xsi");
            ASSERT_EQ(current->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
            saved.push_back(FileBytes(path));
            const std::vector<std::string> transform = LinesFrom(SplitLines(saved.back()), "SI_Transform SRT-child {", 10);
            ASSERT_EQ(transform.size(), 10u);
            for (size_t i = 4; i < 10; ++i)
                EXPECT_TRUE(transform[i] == "0.000000," || transform[i] == "-0.000000,") << "cycle " << cycle << ": " << transform[i];
            current = Open(path);
            ASSERT_NE(current, nullptr);
        }
        if (sampled) {
            EXPECT_EQ(saved[2], saved[1]);
        }
    }
}

// A node the engine made to hold another, with no node animation of its own, saved with samples:
// the holder is written without curves at its own place. The engine plays the moving child's keys
// in the world, as no animation above places them; the file writes them as the child's own
// motion under the holder, so that, opened, it plays moved by the holder's place. (The readers give
// every node that holds others a node animation, so that scenes they open keep their places.)
TEST_F(XsiSaveCycles, ASampledSaveOfAHolderWithoutANodeAnimation) {
    ox_ANIMATION* animation = Animation(10);
    ox_DUMMY* holder = Dummy("holder", Translation(1, 2, 3));
    ox_DUMMY* mover = Dummy("mover", Translation(1, 2, 3), holder);
    ox_NODE_ANIMATION* motion = animation->GetNodeAnimation(mover);
    const ox_VECTOR from = {0, 0, 0}, to = {0, 3, 0};
    motion->AddPositionKey(0)->SetValue(&from);
    motion->AddPositionKey(2)->SetValue(&to);
    ASSERT_EQ(animation->FindNodeAnimation(holder), nullptr);
    SetOption("anim\\enable", 1);
    SetOption("anim\\sampleanimation", 1);
    SetOption("anim\\samplerate", 1);
    // Where the engine plays the two in the world.
    const auto places = [](ox_SCENE* scene, ox_ANIMATION* played) {
        std::vector<ox_VECTOR> at;
        for (const float time : {0.0f, 1.0f, 2.0f}) {
            played->SetTime(time);
            for (const char* name : {"holder", "mover"}) {
                ox_VECTOR p = {};
                if (ox_NODE* node = NodeNamed(scene, name))
                    node->Matrix().GetTranslation(&p);
                at.push_back(p);
            }
        }
        return at;
    };
    animation->Prepare(0);  // the original plays as the viewer plays it
    const std::vector<ox_VECTOR> want = places(scene_, animation);

    std::string text;
    ox_SCENE* back = nullptr;
    ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text));
    EXPECT_EQ(text.find("SI_FCurve holder-"), std::string::npos) << text;
    EXPECT_NE(text.find("SI_FCurve mover-TRANSLATION-Y"), std::string::npos) << text;
    auto* played = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
    ASSERT_NE(played, nullptr);
    const std::vector<ox_VECTOR> got = places(back, played);

    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << (i % 2 ? "mover" : "holder") << " at " << i / 2 << " s");
        const ox_VECTOR holderAt = i % 2 ? want[i - 1] : ox_VECTOR{0, 0, 0};
        EXPECT_NEAR(got[i].x, want[i].x + holderAt.x, kNear);
        EXPECT_NEAR(got[i].y, want[i].y + holderAt.y, kNear);
        EXPECT_NEAR(got[i].z, want[i].z + holderAt.z, kNear);
    }
}

}  // namespace
}  // namespace xsitest

