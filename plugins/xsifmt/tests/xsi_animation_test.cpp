// Animation read through the plug-in: function curves, animation sets, envelopes, and the
// completion of the animation when the import ends.
#include <functional>

#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_skin.h"
#include "xsi_import_fixture.h"

using namespace xsitest;

namespace {

// Float pi, to compare against angles the importer converts from degrees in the file to radians.
constexpr float kPi = 3.14159265f;

// Every test reads only the scene's first animation.
ox_ANIMATION* AnimationOf(ox_SCENE* scene) { return static_cast<ox_ANIMATION*>(scene->GetAnimation(0)); }

ox_NODE* NodeNamed(ox_SCENE* scene, const char* name) {
    return static_cast<ox_NODE*>(scene->View(ox_SCENE::kViewNodes)->FindByName(name));
}

// The -99 fill makes a missing key fail the value checks instead of passing with zeros.
ox_VECTOR VectorKey(ox_NODE_ANIMATION* a, int track, int index) {
    ox_VECTOR v = {-99, -99, -99};
    if (auto* key = static_cast<ox_VECKEY*>(a->GetKey(track, index)))
        key->GetValue(&v);
    return v;
}

// A time of -1 marks a missing key, since the keys these tests make are never at a negative time.
float KeyTime(ox_NODE_ANIMATION* a, int track, int index) {
    ox_KEY* key = a->GetKey(track, index);
    return key ? key->time : -1.0f;
}

// Matches the exact text at any level, for cases where the rest of the log is left unchecked.
bool Logged(const std::vector<LogLine>& log, const char* text) {
    return std::any_of(log.begin(), log.end(), [&](const LogLine& l) { return l.text == text; });
}

// A model named cube holding one curve (name, then the body from the model name on), and a null
// after the curve that shows the model was read to its end.
std::string CubeCurve(const std::string& name, const std::string& body) {
    // The null follows the curve inside the model, so finding it shows the reader went past the
    // curve's closing brace and on through the model.
    return WithHeader("SI_Model cube {\n SI_FCurve " + name + " {\n" + body + "\n }\n SI_Null after {}\n}\n");
}

// The six numbers come before the curve, inside the camera; here the null stands at the top level,
// after the camera closes.
std::string CameraCurve(const std::string& name, const std::string& body) {
    return WithHeader("SI_Camera cam {\n 0.0; 0.0; 10.0;\n 0.0; 0.0; 0.0;\n 0.0;\n 30.0;\n 1.0;\n 100.0;\n SI_FCurve " +
                      name + " {\n" + body + "\n }\n}\nSI_Null after {}\n");
}

}  // namespace

TEST_F(XsiImport, FunctionCurvesKeyTheirParameter) {
    // Each case gives the file text, the node whose animation is looked up, and a check handed the
    // scene, that node and its node animation.
    const struct {
        const char* what;
        std::string text;
        const char* node;
        std::function<void(ox_SCENE*, ox_NODE*, ox_NODE_ANIMATION*)> check;
    } kCases[] = {
        {"translation in x only, linear", CubeCurve("cube-TRANSLATION-X", "cube; TRANSLATION; LINEAR; 1; 1; 2;\n 0, 1.5;\n 30, 3.0;"),
         "cube",
         [](ox_SCENE*, ox_NODE*, ox_NODE_ANIMATION* a) {
             // In the curve body the first number is the values per key and the third the key
             // count: 1 value, 2 keys.
             ASSERT_EQ(a->GetKeyCount(kOxTrackPosition), 2);
             EXPECT_FLOAT_EQ(KeyTime(a, kOxTrackPosition, 0), 0.0f);
             // Frame 30 becomes time 1.0, and frame 0 time 0, when the file sets no rate.
             EXPECT_FLOAT_EQ(KeyTime(a, kOxTrackPosition, 1), 1.0f);
             const ox_VECTOR v = VectorKey(a, kOxTrackPosition, 1);
             EXPECT_FLOAT_EQ(v.x, 3.0f);
             EXPECT_FLOAT_EQ(v.y, 0.0f);
             EXPECT_FLOAT_EQ(v.z, 0.0f);
             // A curve on translation keys the position track only.
             EXPECT_EQ(a->GetKeyCount(kOxTrackRotation), 0);
         }},
        {"rotation in degrees, per axis", CubeCurve("cube-ROTATION-XYZ", "cube; ROTATION; LINEAR; 3; 1; 1;\n 0, 90.0, 0.0, 0.0;"),
         "cube",
         [](ox_SCENE*, ox_NODE*, ox_NODE_ANIMATION* a) {
             ASSERT_EQ(a->GetKeyCount(kOxTrackRotation), 1);
             auto* key = static_cast<ox_ROTKEY*>(a->GetKey(kOxTrackRotation, 0));
             ox_VECTOR angles = {};
             int order = 0;
             // The one key was made from three angles, so it reads back as Euler angles in XYZ
             // order; 90 degrees comes back as pi/2.
             ASSERT_EQ(key->GetEuler(&angles, &order), 1);
             EXPECT_EQ(order, kOxEulerXYZ);
             EXPECT_NEAR(angles.x, kPi / 2, 1e-5);
             EXPECT_FLOAT_EQ(angles.y, 0.0f);
             EXPECT_FLOAT_EQ(angles.z, 0.0f);
         }},
        {"hermite values carry two more numbers",
         CubeCurve("cube-SCALING-Y", "cube; SCALING; HERMITE; 1; 1; 2;\n 0, 2.0, 7.0, 7.0;\n 30, 4.0, 7.0, 7.0;"), "cube",
         [](ox_SCENE*, ox_NODE*, ox_NODE_ANIMATION* a) {
             // The two numbers after each value (7.0) do not reach the key, which holds 2.0 and
             // then 4.0.
             ASSERT_EQ(a->GetKeyCount(kOxTrackScale), 2);
             EXPECT_FLOAT_EQ(VectorKey(a, kOxTrackScale, 0).y, 2.0f);
             EXPECT_FLOAT_EQ(VectorKey(a, kOxTrackScale, 1).y, 4.0f);
         }},
        {"cubic values carry four more numbers",
         CubeCurve("cube-POSITION-Z", "cube; POSITION; CUBIC; 1; 1; 2;\n 0, 2.0, 7.0, 7.0, 7.0, 7.0;\n 15, 4.0, 7.0, 7.0, 7.0, 7.0;"),
         "cube",
         [](ox_SCENE*, ox_NODE*, ox_NODE_ANIMATION* a) {
             ASSERT_EQ(a->GetKeyCount(kOxTrackPosition), 2);
             // Frame 15 is half of 30 frames, so 0.5 seconds.
             EXPECT_FLOAT_EQ(KeyTime(a, kOxTrackPosition, 1), 0.5f);
             EXPECT_FLOAT_EQ(VectorKey(a, kOxTrackPosition, 1).z, 4.0f);
         }},
        {"five values a key: the first three are used",
         CubeCurve("cube-TRANSLATION-XYZ", "cube; TRANSLATION; LINEAR; 5; 1; 2;\n 0, 1.0, 2.0, 3.0, 4.0, 5.0;\n 30, 6.0, 7.0, 8.0, 9.0, 10.0;"),
         "cube",
         [](ox_SCENE*, ox_NODE*, ox_NODE_ANIMATION* a) {
             ASSERT_EQ(a->GetKeyCount(kOxTrackPosition), 2);
             const ox_VECTOR v = VectorKey(a, kOxTrackPosition, 1);
             // The second key's 6, 7 and 8 go to x, y and z; 9 and 10 are not read.
             EXPECT_FLOAT_EQ(v.x, 6.0f);
             EXPECT_FLOAT_EQ(v.y, 7.0f);
             EXPECT_FLOAT_EQ(v.z, 8.0f);
         }},
        {"camera roll", CameraCurve("cam-ROLL", "cam; ROLL; LINEAR; 1; 1; 2;\n 0, 0.0;\n 30, 90.0;"), "cam",
         [](ox_SCENE* scene, ox_NODE* cam, ox_NODE_ANIMATION*) {
             // The camera's curve is not found on the node animation's tracks but as a value track
             // the animation keeps for the camera node, looked up by number.
             ox_KEYTRACK* track = AnimationOf(scene)->FindValueTrack(cam, 500);
             ASSERT_NE(track, nullptr);
             ASSERT_EQ(track->GetKeyCount(), 2);
             // The file's 90 degrees comes out as pi/2 on the first key, and 0 on the second.
             EXPECT_NEAR(track->GetKey(0)->GetFloat(), kPi / 2, 1e-5);
             EXPECT_NEAR(track->GetKey(1)->GetFloat(), 0.0f, 1e-5);
         }},
        {"camera field of view, named by its parameter only", CameraCurve("", "cam; FOV; LINEAR; 1; 1; 1;\n 0, 45.0;"),
         "cam",
         [](ox_SCENE* scene, ox_NODE* cam, ox_NODE_ANIMATION*) {
             // The curve name is empty, yet the parameter in the body still picks the track; 45
             // degrees becomes pi/4.
             ox_KEYTRACK* track = AnimationOf(scene)->FindValueTrack(cam, 501);
             ASSERT_NE(track, nullptr);
             ASSERT_EQ(track->GetKeyCount(), 1);
             EXPECT_NEAR(track->GetKey(0)->GetFloat(), kPi / 4, 1e-5);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Cleared per case so each case's log is compared on its own.
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // Import returns 1 for a complete read, and these curves must also log nothing.
        ASSERT_EQ(Import(c.text, &scene), 1);
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        // Finding the null shows reading carried on past the curve.
        EXPECT_NE(NodeNamed(scene, "after"), nullptr);
        ox_NODE* node = NodeNamed(scene, c.node);
        ASSERT_NE(node, nullptr);
        ASSERT_NE(AnimationOf(scene), nullptr);
        ox_NODE_ANIMATION* a = AnimationOf(scene)->FindNodeAnimation(node);
        ASSERT_NE(a, nullptr);
        c.check(scene, node, a);
    }
}

TEST_F(XsiImport, CurvesThatDoNotParseFailWhereTheyStand) {
    const struct {
        const char* what;
        std::string text;
        // 1 where the model reads on past the bad curve, 0 where the camera fails the import.
        int result;
        std::vector<LogLine> log;
    } kCases[] = {
        // Inside a model a failing curve is a frame read error and the model reads on.
        {"unknown interpolation", CubeCurve("cube-TRANSLATION-X", "cube; TRANSLATION; SPLINE; 1; 1; 1;\n 0, 1.0;"), 1,
         {{1, "tReadFCurve: unknown interpolation"}, {1, "Frame read error"}}},
        {"name of one dash", CubeCurve("cube-TRANSLATION", "cube; TRANSLATION; LINEAR; 1; 1; 1;\n 0, 1.0;"), 1,
         {{1, "tReadFCurve: curve name not understood"}, {1, "Frame read error"}}},
        {"key without its separator", CubeCurve("cube-TRANSLATION-X", "cube; TRANSLATION; LINEAR; 1; 1; 1;\n 0 1.0;"), 1,
         {{1, "tReadFCurve: key cut short"}, {1, "Frame read error"}}},
        {"key count beyond the file", CubeCurve("cube-TRANSLATION-X", "cube; TRANSLATION; LINEAR; 3; 1; 2147483647;\n 0, 1.0;"),
         1, {{1, "tReadFCurve: key count does not fit the file"}, {1, "Frame read error"}}},
        {"value count beyond the file", CubeCurve("cube-TRANSLATION-X", "cube; TRANSLATION; LINEAR; 2147483647; 1; 1;\n 0, 1.0;"),
         1, {{1, "tReadFCurve: value count does not fit the file"}, {1, "Frame read error"}}},
        // In a camera it fails the camera, and with it the import, at the end of the curve.
        {"camera curve with an unknown interpolation", CameraCurve("cam-FOV", "cam; FOV; SPLINE; 1; 1; 1;\n 0, 45.0;"), 0,
         {{1, "tReadFCurve: unknown interpolation"}, {3, "Read Error (see next line)"}, {3, "}"}, {1, kReadInPart}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(Import(c.text, &scene), c.result);
        EXPECT_EQ(Log(), c.log);
        // A failed import's scene is not looked into.
        if (c.result) {
            EXPECT_NE(NodeNamed(scene, "after"), nullptr);
        }
    }
}

TEST_F(XsiImport, AnimationSetsKeyTheNodesTheyName) {
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ReadFixture("animation_set.xsi"), &scene), 1);
    // The fixture's key of unknown type gives only a warning, and the import still returns 1.
    EXPECT_EQ(Log(), (std::vector<LogLine>{{2, "tReadAnimationKey - unsupported key type"}}));
    EXPECT_NE(NodeNamed(scene, "after"), nullptr);
    ox_ANIMATION* animation = AnimationOf(scene);
    ASSERT_NE(animation, nullptr);
    // The rate is the fixture's own, 25, not the 30 used when a file gives none.
    EXPECT_FLOAT_EQ(animation->GetRate(), 25.0f);
    ox_NODE* cube = NodeNamed(scene, "cube");
    ox_NODE_ANIMATION* a = animation->FindNodeAnimation(cube);
    ASSERT_NE(a, nullptr);
    // The file gives w first: 1, 0, 0, 0 is the identity.
    ASSERT_EQ(a->GetKeyCount(kOxTrackRotation), 1);
    ox_QUAT q = {};
    // The quaternion's w is 1 and x, y, z are 0: the file's 1, 0, 0, 0 read w first.
    static_cast<ox_ROTKEY*>(a->GetKey(kOxTrackRotation, 0))->GetQuaternion(&q);
    EXPECT_FLOAT_EQ(q.x, 0.0f);
    EXPECT_FLOAT_EQ(q.y, 0.0f);
    EXPECT_FLOAT_EQ(q.z, 0.0f);
    EXPECT_FLOAT_EQ(q.w, 1.0f);
    ASSERT_EQ(a->GetKeyCount(kOxTrackPosition), 2);
    // The second position key is at time 1.0 and holds z 6.
    EXPECT_FLOAT_EQ(KeyTime(a, kOxTrackPosition, 1), 1.0f);
    EXPECT_FLOAT_EQ(VectorKey(a, kOxTrackPosition, 1).z, 6.0f);
    // The key of an unknown type is passed over, the set's next key still read.
    ASSERT_EQ(a->GetKeyCount(kOxTrackScale), 1);
    EXPECT_FLOAT_EQ(VectorKey(a, kOxTrackScale, 0).x, 2.0f);
    // The reference to a missing node keys nothing: only the cube and the curve's model have keys.
    int keyed = 0;
    // Node animations can exist without keys; HasKeys adds 1 only for those holding some.
    for (int i = 0; i < animation->GetNodeAnimationCount(); ++i)
        keyed += animation->GetNodeAnimationAt(i)->HasKeys();
    EXPECT_EQ(keyed, 2);

    // The model turned by a curve alone gets its translation as a position key.
    ox_NODE_ANIMATION* spin = animation->FindNodeAnimation(NodeNamed(scene, "spin"));
    ASSERT_NE(spin, nullptr);
    ASSERT_EQ(spin->GetKeyCount(kOxTrackPosition), 1);
    EXPECT_FLOAT_EQ(KeyTime(spin, kOxTrackPosition, 0), 0.0f);
    // The z of 5 is the model's own translation, taken as a key at time 0 though no curve of the
    // model moves it.
    const ox_VECTOR t = VectorKey(spin, kOxTrackPosition, 0);
    EXPECT_FLOAT_EQ(t.x, 0.0f);
    EXPECT_FLOAT_EQ(t.y, 0.0f);
    EXPECT_FLOAT_EQ(t.z, 5.0f);

    // Half a second on, the cube stands halfway between its position keys.
    animation->SetTime(0.5f);
    ox_MATRIX m;
    cube->GetMatrix(&m);
    // Row 3 of the matrix holds the translation; halfway between the keys, z is 3, half the second
    // key's 6.
    EXPECT_NEAR(m.m[3][0], 1.0, 1e-4);
    EXPECT_NEAR(m.m[3][1], 2.0, 1e-4);
    EXPECT_NEAR(m.m[3][2], 3.0, 1e-4);
}

TEST_F(XsiImport, EnvelopesWeightTheModelsMesh) {
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ReadFixture("envelopes.xsi"), &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    EXPECT_NE(NodeNamed(scene, "after"), nullptr);
    // The skin is looked for on the mesh node the model holds, found by its own name.
    auto* mesh = static_cast<ox_MESH*>(NodeNamed(scene, "body-mesh"));
    ox_NODE* bone = NodeNamed(scene, "bone");
    ox_NODE* hollow = NodeNamed(scene, "hollow");
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(bone, nullptr);
    // The same bit is expected on the mesh and on the model without a mesh, not on the model that
    // holds the mesh.
    EXPECT_TRUE(mesh->Flags() & 0x2000);
    EXPECT_FALSE(NodeNamed(scene, "body")->Flags() & 0x2000);
    EXPECT_TRUE(hollow->Flags() & 0x2000);  // no mesh with vertices under it: the model itself
    EXPECT_TRUE(bone->Flags() & 0x1000);
    // The bone's pivot matrix holds an x translation of 1.0.
    ASSERT_NE(bone->PivotMatrix(), nullptr);
    EXPECT_DOUBLE_EQ(bone->PivotMatrix()->m[3][0], 1.0);
    auto* skin = static_cast<ox_SKIN*>(mesh->FindSkin());
    ASSERT_NE(skin, nullptr);
    // The skin must be compiled once the import ends, not left for later.
    EXPECT_EQ(skin->State(), kOxSkinCompiled);
    EXPECT_FLOAT_EQ(skin->GetWeight(3, bone), 0.5f);
    EXPECT_FLOAT_EQ(skin->GetWeight(1, bone), 0.25f);
    EXPECT_FLOAT_EQ(skin->GetWeight(0, bone), 0.0f);  // the envelopes naming missing nodes add nothing
    // Only the one bone present in the scene is counted.
    EXPECT_EQ(skin->GetBoneCount(), 1);
}

// Each body gives a count of 2147483647, the largest int, which no file this short can hold.
TEST_F(XsiImport, HostileAnimationEndsWithAMessage) {
    const struct {
        const char* what;
        std::string body;
        const char* message;
    } kCases[] = {
        {"weight count past the end",
         "SI_Model a {} SI_Model b {} SI_EnvelopeList { 1; SI_Envelope { \"a\"; \"b\"; 2147483647; 0; 50.0; } }",
         "ReadEnvelope: weight count does not fit the file"},
        {"envelope count past the end", "SI_EnvelopeList { 2147483647; }",
         "ReadEnvelopeList: envelope count does not fit the file"},
        {"animation key count past the end",
         "SI_Model a {} AnimationSet { Animation x { { a } SI_AnimationKey { 2; 2147483647; 0; 3; 1, 1, 1;;; } } }",
         "tReadAnimationKey: key count does not fit the file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // The result is not checked; each case must only log its message.
        Import(WithHeader(c.body), &scene);
        // On a miss, the whole log is printed to show what was logged instead.
        EXPECT_TRUE(Logged(Log(), c.message)) << ::testing::PrintToString(Log());
    }
}

// Frame rates that are no finite number above 0 are not taken, and keys whose time is no finite
// number are dropped with one warning a curve: the animation keeps a length and its keys a time.
TEST_F(XsiImport, KeysWithoutAFiniteTimeAreDropped) {
    // Three points in one triangle, so the shape animation's curve has a mesh to key.
    const std::string shape = "SI_Shape { 1; \"ORDERED\"; 3; \"POSITION\"; 0,0,0, 1,0,0, 0,1,0; }";
    const std::string shapeKeys = " SI_TriangleList { 1; \"POSITION\", \"\"; 0,1,2; }"
                                  " SI_ShapeAnimation { \"LINEAR\"; 1; SI_Shape s { 1; \"INDEXED\"; 1; \"POSITION\"; 0, 5,5,5; }"
                                  " SI_FCurve c { m; SHPANIM-1; LINEAR; 1; 1; 4; 0, 0; nan, 0; inf, 0; 30, 0; } } }";
    const char* kRateWarning = "SI_Scene: the frame rate is not a number above 0; the rate stays as it was";
    const char* kCurveWarning = "tReadFCurve: a key frame is not a finite number; such keys are dropped";
    const char* kShapeWarning = "SI_ShapeAnimation: a key frame is not a finite number; such keys are dropped";
    const std::string curve = "SI_Model cube { SI_FCurve cube-TRANSLATION-X { cube; TRANSLATION; LINEAR; 1; 1; 5;"
                              " 0, 1.0; nan, 2.0; inf, 3.0; -inf, 4.0; 30, 5.0; }"
                              " SI_FCurve cube-SCALING-X { cube; SCALING; LINEAR; 1; 1; 2; nan, 1.0; 15, 2.0; } }";
    const struct {
        const char* what;
        std::string body;
        int track;
        std::vector<float> times;
        std::vector<LogLine> log;
    } kCases[] = {
        {"undefined frames in two curves", curve, kOxTrackPosition, {0.0f, 1.0f}, {{2, kCurveWarning}, {2, kCurveWarning}}},
        {"rate 0", "SI_Scene { \"FRAMES\", 0, 30, 0, }\n" + curve, kOxTrackPosition, {0.0f, 1.0f},
         {{2, kRateWarning}, {2, kCurveWarning}, {2, kCurveWarning}}},
        {"rate below 0", "SI_Scene { \"FRAMES\", 0, 30, -25, }\n" + curve, kOxTrackPosition, {0.0f, 1.0f},
         {{2, kRateWarning}, {2, kCurveWarning}, {2, kCurveWarning}}},
        {"rate not a number", "SI_Scene { \"FRAMES\", 0, 30, nan, }\n" + curve, kOxTrackScale, {0.5f},
         {{2, kRateWarning}, {2, kCurveWarning}, {2, kCurveWarning}}},
        {"rate endless", "SI_Scene { \"FRAMES\", 0, 30, inf, }\n" + curve, kOxTrackScale, {0.5f},
         {{2, kRateWarning}, {2, kCurveWarning}, {2, kCurveWarning}}},
        {"a frame past what the rate can divide",
         "SI_Scene { \"FRAMES\", 0, 30, 0.5, }\nSI_Model cube { SI_FCurve cube-TRANSLATION-X { cube; TRANSLATION; "
         "LINEAR; 1; 1; 2; 3e38, 1.0; 15, 2.0; } }",
         kOxTrackPosition, {30.0f}, {{2, kCurveWarning}}},
        {"shape keys", "SI_Mesh m { " + shape + shapeKeys, kOxTrackMorph, {0.0f, 1.0f}, {{2, kShapeWarning}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(WithHeader(c.body), &scene), 1);
        EXPECT_EQ(Log(), c.log);
        ox_ANIMATION* animation = AnimationOf(scene);
        ASSERT_NE(animation, nullptr);
        // A refused rate must leave one that is finite and above 0.
        EXPECT_TRUE(std::isfinite(animation->GetRate()) && animation->GetRate() > 0);
        // The shape case keys the mesh m; every other case keys the cube.
        ox_NODE* node = NodeNamed(scene, c.track == kOxTrackMorph ? "m" : "cube");
        ASSERT_NE(node, nullptr);
        ox_NODE_ANIMATION* a = animation->FindNodeAnimation(node);
        ASSERT_NE(a, nullptr);
        std::vector<float> times;
        // Times are collected in track order, so order as well as value is compared.
        for (int i = 0; i < a->GetKeyCount(c.track); ++i)
            times.push_back(KeyTime(a, c.track, i));
        EXPECT_EQ(times, c.times);
    }
}

// Our own files give a light, a camera or a null the place of its model, children included. One
// that stands still, in a file whose animation moves another node, keeps its children where the
// file puts them (1, 2, 0 from the holder at 0, 0, 5) as the scene plays.
TEST_F(XsiImport, StillHoldersKeepTheirChildrenInPlace) {
    // The scene block sets 30 frames a second, so the mover's frames 0 and 30 fall at 0 and 1
    // seconds.
    const std::string info = "SI_FileInfo {\n \"\",\n \"\",\n \"\",\n \"Vistara (www.corvane.com) - XSI plugin version 2.23\",\n}\n"
                             "SI_Scene scene {\n \"FRAMES\",\n 0,30,\n 30.0,\n}\n";
    // Each transform has scale 1, no rotation and the translation given.
    const auto transform = [](const std::string& name, const char* at) {
        return " SI_Transform SRT-" + name + " {\n  1.0,1.0,1.0,\n  0.0,0.0,0.0,\n  " + at + "\n }\n";
    };
    const std::string kid = " SI_Model kid {\n" + transform("kid", "1.0,2.0,0.0,") +
                            "  SI_Mesh kid {\n   SI_Shape SHP-kid-ORG {\n    1,\n    \"ORDERED\",\n    3,\n    \"POSITION\",\n"
                            "    0.0,0.0,0.0,\n    1.0,0.0,0.0,\n    0.0,1.0,0.0,\n   }\n"
                            "   SI_PolygonList Cluster0 {\n    1,\n    \"\",\n    \"\",\n    3,\n    3,\n    0,1,2,\n   }\n  }\n }\n";
    // The mover's curve takes its x from 0 at frame 0 to 4 at frame 30.
    const std::string mover = "SI_Model mover {\n" + transform("mover", "0.0,0.0,0.0,") +
                              " SI_FCurve mover-TRANSLATION-X {\n  \"mover\",\n  \"TRANSLATION-X\",\n  \"LINEAR\",\n"
                              "  1, 1,\n  2,\n  0, 0.000000,\n  30, 4.000000,\n }\n SI_Null mover {\n }\n}\n";
    const struct {
        const char* what;
        std::string object;
    } kHolders[] = {
        {"light", " SI_Light holder {\n  0,\n  1.0, 1.0, 1.0,\n  0.0, 0.0, 0.0,\n }\n"},
        {"camera", " SI_Camera holder {\n  0.0, 0.0, 0.0,\n  0.0, 0.0, -1.0,\n  0.0,\n  45.0,\n  0.1,\n  100.0,\n }\n"},
        {"null", " SI_Null holder {\n }\n"},
    };
    for (const auto& c : kHolders) {
        SCOPED_TRACE(c.what);
        const std::string text =
            WithHeader(info + "SI_Model holder {\n" + transform("holder", "0.0,0.0,5.0,") + c.object + kid + "}\n" + mover);
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(text, &scene), 1);
        ox_NODE* holder = NodeNamed(scene, "holder");
        ox_NODE* child = NodeNamed(scene, "kid");
        ASSERT_NE(holder, nullptr);
        ASSERT_NE(child, nullptr);
        // The holder must not be made a mesh, though the kid under it holds one.
        EXPECT_NE(holder->NodeType(), kOxNodeMesh);
        // The kid must stay the holder's child, not be moved to the top level.
        EXPECT_EQ(child->Parent(), holder);
        ox_ANIMATION* animation = AnimationOf(scene);
        ASSERT_NE(animation, nullptr);
        for (const float time : {0.0f, 0.5f, 1.0f}) {
            animation->SetTime(time);
            const ox_MATRIX& m = child->Matrix();
            // The kid's 1, 2, 0 plus the holder's 0, 0, 5 gives 1, 2, 5 at every time.
            EXPECT_NEAR(m.m[3][0], 1, 1e-5) << time;
            EXPECT_NEAR(m.m[3][1], 2, 1e-5) << time;
            EXPECT_NEAR(m.m[3][2], 5, 1e-5) << time;
        }
        // The other node did move.
        EXPECT_NEAR(NodeNamed(scene, "mover")->Matrix().m[3][0], 4, 1e-5);
    }
}
