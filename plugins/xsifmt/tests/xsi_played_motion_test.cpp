// dotXSI key saves that play as the scene played: models turning about a pivot, along a spline, by
// quaternions, with keys between frames or repeating; cameras on parents that spin whole turns;
// lights aimed at moving items; cameras that carry items; the cap on a model's keys; roll curves
// that read back as written; and saves whose cost follows the keys they write.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "file_text.h"
#include "optimised_bound.h"
#include "ox_camera.h"
#include "ox_light.h"
#include "ox_stubs.h"
#include "ox_text.h"
#include "xsi_module.h"
#include "xsi_view_internal.h"
#include "xsi_writer_fixture.h"

namespace xsitest {
namespace {

constexpr double kNear = 1e-4;

ox_NODE* NodeNamed(ox_SCENE* scene, const std::string& name) {
    for (int i = 0; scene && scene->AllNodes() && i < scene->AllNodes()->Count(); ++i)
        if (auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i)); NameOf(node) == name)
            return node;
    return nullptr;
}

// What a node shows at the animation's time, as numbers to compare: a camera's eye, line of sight
// and up; a light's place and the way it shines; any other node's world matrix (rows, then place).
// Places come first, so that they can be held relative to their size.
std::vector<double> Shown(ox_NODE* node) {
    const ox_MATRIX& m = node->Matrix();
    const auto unit = [](double x, double y, double z) {
        const double length = std::sqrt(x * x + y * y + z * z);
        return std::array<double, 3>{x / length, y / length, z / length};
    };
    if (node->NodeType() == kOxNodeCamera) {
        auto* camera = static_cast<ox_CAMERA*>(node);
        ox_VECTOR eye, at, upPoint;
        camera->GetEye(&eye, 1);
        camera->GetTargetPoint(&at, 1);
        camera->GetUp(&upPoint, 1);
        const auto aim = unit(at.x - eye.x, at.y - eye.y, at.z - eye.z);
        double u[3] = {static_cast<double>(upPoint.x) - eye.x, static_cast<double>(upPoint.y) - eye.y,
                       static_cast<double>(upPoint.z) - eye.z};
        const double along = u[0] * aim[0] + u[1] * aim[1] + u[2] * aim[2];
        const auto up = unit(u[0] - along * aim[0], u[1] - along * aim[1], u[2] - along * aim[2]);
        return {eye.x, eye.y, eye.z, aim[0], aim[1], aim[2], up[0], up[1], up[2]};
    }
    if (node->NodeType() == kOxNodeLight) {
        auto* light = static_cast<ox_LIGHT*>(node);
        ox_VECTOR from, way;
        m.TransformPoint(&from, light->position);
        m.TransformVector(&way, light->direction);
        if (light->target) {
            const ox_MATRIX& t = light->target->Matrix();
            way = {static_cast<float>(t.m[3][0] - from.x), static_cast<float>(t.m[3][1] - from.y),
                   static_cast<float>(t.m[3][2] - from.z)};
        }
        const auto shines = unit(way.x, way.y, way.z);
        return {from.x, from.y, from.z, shines[0], shines[1], shines[2]};
    }
    return {m.m[3][0], m.m[3][1], m.m[3][2], m.m[0][0], m.m[0][1], m.m[0][2],
            m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1], m.m[2][2]};
}

// Each named node's numbers at every frame 0..last at the rate.
using Frames = std::map<std::string, std::vector<std::vector<double>>>;
Frames ShownAt(ox_SCENE* scene, const std::vector<std::string>& names, int last, double rate) {
    Frames shown;
    auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    for (int frame = 0; frame <= last; ++frame) {
        if (played)
            played->SetTime(static_cast<float>(frame / rate));
        for (const std::string& name : names)
            if (ox_NODE* node = NodeNamed(scene, name))
                shown[name].push_back(Shown(node));
    }
    return shown;
}

// Where two showings differ by more than kNear (places relative to their size, at least 1): ""
// when nowhere, else the first few places, named.
std::string Differences(const Frames& want, const Frames& got) {
    std::string out;
    int found = 0;
    for (const auto& [name, frames] : want) {
        const auto it = got.find(name);
        if (it == got.end() || it->second.size() != frames.size()) {
            out += " " + name + " missing;";
            continue;
        }
        for (size_t f = 0; f < frames.size(); ++f) {
            const std::vector<double>& a = frames[f];
            const std::vector<double>& b = it->second[f];
            if (a.size() != b.size()) {
                out += " " + name + " is of another kind;";
                break;
            }
            const double size = std::max({1.0, std::fabs(a[0]), std::fabs(a[1]), std::fabs(a[2])});
            for (size_t i = 0; i < a.size(); ++i)
                if (!(std::fabs(a[i] - b[i]) <= kNear * (i < 3 ? size : 1.0)) && ++found <= 4)
                    out += " " + name + " frame " + std::to_string(f) + " [" + std::to_string(i) +
                           "] " + std::to_string(b[i]) + " for " + std::to_string(a[i]) + ";";
        }
    }
    return found > 4 ? out + " and " + std::to_string(found - 4) + " more" : out;
}

// The frames of a curve's keys (after its count line); empty when the file has no such curve.
std::vector<int> CurveFrames(const std::string& text, const std::string& curve) {
    const std::vector<std::string> lines = SplitLines(text);
    std::vector<int> frames;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("SI_FCurve " + curve + " {") == std::string::npos || i + 5 >= lines.size())
            continue;
        const int count = std::atoi(lines[i + 5].c_str() + lines[i + 5].find_first_not_of(' '));
        for (int k = 0; k < count && i + 6 + static_cast<size_t>(k) < lines.size(); ++k)
            frames.push_back(std::atoi(lines[i + 6 + static_cast<size_t>(k)].c_str()));
    }
    return frames;
}

// The first line where two files differ, with both lines: "" where they are the same.
std::string FirstDifference(const std::string& a, const std::string& b) {
    const std::vector<std::string> x = SplitLines(a), y = SplitLines(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const std::string left = i < x.size() ? x[i] : "(end)", right = i < y.size() ? y[i] : "(end)";
        if (left != right)
            return "line " + std::to_string(i + 1) + ": " + left + " | " + right;
    }
    return "";
}

class XsiPlayedMotion : public XsiWriter {
protected:
    void SetUp() override {
        XsiWriter::SetUp();
        SetOption("anim\\enable", 1);
        SetOption("anim\\samplerate", 1);
    }
    // Euler keys about the axes, in radians.
    static void Turn(ox_NODE_ANIMATION* a, float time, float x, float y, float z) {
        const ox_VECTOR angles = {x, y, z};
        a->AddRotationKey(time)->SetEulerOrdered(&angles, kOxEulerXYZ);
    }
    // A camera looking from eye at aim (world points) with its up along z, or y where given.
    ox_CAMERA* Looking(const char* name, const ox_VECTOR& eye, const ox_VECTOR& aim, ox_VECTOR up = {0, 0, 1}) {
        ox_CAMERA* camera = Camera(name, eye, aim);
        const ox_VECTOR upPoint = {eye.x + up.x, eye.y + up.y, eye.z + up.z};
        camera->SetUp(&upPoint, 1);
        return camera;
    }
    // A light of the kind placed at the matrix given, shining from position (its own frame) at
    // target: white, a cone of 0.4 to 0.6 radians.
    ox_LIGHT* AimedLight(const char* name, int kind, const ox_MATRIX& at, ox_NODE* target,
                         const ox_VECTOR& position = {0, 0, 0}) {
        ox_LIGHT* light = scene_->CreateLight();
        light->SetName(name);
        light->kind = kind;
        light->colour = {1, 1, 1};
        light->position = position;
        light->direction = {0, 0, -1};
        light->outer = 0.6f;
        light->inner = 0.4f;
        light->SetMatrix(&at);
        light->target = target;
        light->OnChanged(0);
        return light;
    }
    // An arm turning a quarter turn about its pivot in two seconds, a hand on its far end: their
    // names.
    std::vector<std::string> PivotedArm(ox_ANIMATION* a) {
        ox_DUMMY* arm = Dummy("arm", Translation(0, 0, 1));
        Place(a->GetNodeAnimation(Dummy("hand", Translation(2, 0, 1), arm)), 0, 2, 0, 0);
        ox_NODE_ANIMATION* own = a->GetNodeAnimation(arm);
        const ox_VECTOR pivot = {-1, 0, 0};
        own->SetPivot(&pivot);
        own->SetFlags(own->GetFlags() | ox_NODE_ANIMATION::kFlagPivotToChildren);
        Place(own, 0, 0, 0, 1);
        Turn(own, 0, 0, 0, 0);
        Turn(own, 2, 0, 0, 1.5707964f);
        return {"arm", "hand"};
    }
    // A camera "cam" on the rim of a null "table" turning about z by the (seconds, radians) keys
    // given, aimed at a null "goal" beside it.
    void SpinningTable(ox_ANIMATION* a, const std::vector<std::pair<float, float>>& spin) {
        ox_DUMMY* table = Dummy("table", Translation(0, 0, 0));
        ox_DUMMY* goal = Dummy("goal", Translation(4, 3, 1));
        ox_CAMERA* camera = Looking("cam", {0, 0, 0}, {0, 1, 0});
        const ox_MATRIX rim = Translation(0, -5, 1);
        camera->SetMatrix(&rim);
        camera->SetParent(table);
        camera->SetTargetNode(goal);
        for (const auto& [time, angle] : spin)
            Turn(a->GetNodeAnimation(table), time, 0, 0, angle);
        Place(a->GetNodeAnimation(camera), 0, 0, -5, 1);
    }
    static void Place(ox_NODE_ANIMATION* a, float time, float x, float y, float z) {
        const ox_VECTOR at = {x, y, z};
        a->AddPositionKey(time)->SetValue(&at);
    }
    // A null that goes from (2, 1, 5) to (-2, 3, 4) in the first second: a target that moves.
    ox_DUMMY* MovingGoal(ox_ANIMATION* animation) {
        ox_DUMMY* goal = Dummy("goal", Translation(2, 1, 5));
        Place(animation->GetNodeAnimation(goal), 0, 2, 1, 5);
        Place(animation->GetNodeAnimation(goal), 1, -2, 3, 4);
        return goal;
    }
    // The worlds a dotXSI save of a chain of n spot lights or cameras works out (a node animation's
    // or a model's at a frame), per item: each nested in the one before, moving, turning and aimed
    // at a moving null over frames 0 .. lastFrame; with keyedEveryFrame each has a key at every
    // frame besides, so that a key save looks at every item at every frame as a sampled save does.
    double ChainWorldsPerItem(bool cameras, int n, bool sampled, int lastFrame, bool keyedEveryFrame);
    // A null "base" that moves and turns in the first second.
    ox_DUMMY* MovingBase(ox_ANIMATION* animation) {
        ox_DUMMY* base = Dummy("base", Translation(1, 2, 3));
        ox_NODE_ANIMATION* carrying = animation->GetNodeAnimation(base);
        Place(carrying, 0, 1, 2, 3);
        Place(carrying, 1, -1, 3, 2);
        Turn(carrying, 0, 0.1f, 0.2f, 0.3f);
        Turn(carrying, 1, -0.4f, 0.5f, 0.2f);
        return base;
    }
    // A camera "cam" and a spot light "spot" under base, at its origin, aimed at aim.
    std::pair<ox_CAMERA*, ox_LIGHT*> AimedUnder(ox_NODE* base, ox_NODE* aim) {
        ox_CAMERA* camera = Looking("cam", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
        camera->SetParent(base);
        camera->SetTargetNode(aim);
        ox_LIGHT* spot = AimedLight("spot", kOxLightSpot, Translation(0, 0, 0), aim);
        spot->SetParent(base);
        return {camera, spot};
    }
    // Saves the scene as dotXSI in the version, with keys or samples, and opens the file again: the
    // scene opened, and the file in *text.
    ox_SCENE* SavedAndOpened(int version, bool sampled, std::string* text) {
        SetOption("SaveAsVersion", version);
        SetOption("anim\\sampleanimation", sampled ? 1 : 0);
        const std::string path = dir_.File("saved" + std::to_string(version) + (sampled ? "s" : "k") + ".xsi");
        OxClearMessageLog();
        if (scene_->SaveFileA(path.c_str(), &kXsiTypeId, 0) != 1) {
            ADD_FAILURE() << "not saved";
            return nullptr;
        }
        *text = FileBytes(path);
        return Open(path);
    }
    // A null "base" standing at (1, 0, 2) at time 0, held at the scale given: its track, the null in
    // *base.
    ox_NODE_ANIMATION* HeldBase(ox_ANIMATION* animation, const ox_VECTOR& scale, ox_DUMMY** base) {
        *base = Dummy("base", Translation(1, 0, 2));
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(*base);
        track->AddScaleKey(0)->SetValue(&scale);
        Place(track, 0, 1, 0, 2);
        return track;
    }
    // Saves the scene in every version with keys (and with samples where asked), opens each file
    // again and hands check the scene opened and the file's text.
    void ForEverySave(bool samplesToo, const std::function<void(ox_SCENE*, const std::string&)>& check) {
        for (const int version : {0, 1, 2})
            for (const bool sampled : {false, true}) {
                if (sampled && !samplesToo)
                    continue;
                SCOPED_TRACE(testing::Message() << "version " << version << (sampled ? ", samples" : ", keys"));
                std::string text;
                ox_SCENE* back = SavedAndOpened(version, sampled, &text);
                ASSERT_NE(back, nullptr);
                check(back, text);
            }
    }
    // Saved in every version, keys and samples, opened again: each save says one warning, which
    // holds every text of said and none of unsaid, and differences finds none in what it opens (and
    // in the file's text).
    void ExpectEverySaveSays(const std::vector<std::string>& said, const std::vector<std::string>& unsaid,
                             const std::function<std::string(ox_SCENE*, const std::string&)>& differences) {
        ForEverySave(true, [&](ox_SCENE* back, const std::string& text) {
            const std::vector<LogLine> log = Log();
            ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
            for (const std::string& part : said)
                EXPECT_NE(log[0].text.find(part), std::string::npos) << log[0].text;
            for (const std::string& part : unsaid)
                EXPECT_EQ(log[0].text.find(part), std::string::npos) << log[0].text;
            EXPECT_EQ(differences(back, text), "");
        });
    }
    // Saved in every version with keys (and with samples where asked), opened again: every named
    // node shows at every frame what the original showed, and the save said nothing.
    void ExpectSavesPlayAsTheScene(const std::vector<std::string>& names, int last, double rate, bool samplesToo) {
        const Frames want = ShownAt(scene_, names, last, rate);
        ASSERT_EQ(want.size(), names.size());
        ForEverySave(samplesToo, [&](ox_SCENE* back, const std::string&) {
            EXPECT_EQ(Log(), std::vector<LogLine>{});
            EXPECT_EQ(Differences(want, ShownAt(back, names, last, rate)), "");
        });
    }
};

// Models whose keys alone, drawn as straight lines, would play another motion: an arm turning a
// quarter turn about its pivot in two seconds with a hand on its far end; a null along a spline
// through three keys; a null turned by quaternions far apart; nulls keyed between frames at 24 and
// 29.97 frames a second; a turn that repeats past its keys. After key saves in every version each
// plays as the original at every whole frame.
TEST_F(XsiPlayedMotion, KeySavesPlayWhatTheSceneDoesBetweenKeys) {
    // A null moving and turning through a key at 0.51 s, between frames at either rate.
    const auto keysBetweenFrames = [&](ox_ANIMATION* a) {
        ox_NODE_ANIMATION* own = a->GetNodeAnimation(Dummy("mover", Translation(0, 0, 0)));
        for (const auto& [time, x] : {std::pair{0.0f, 0.0f}, {0.51f, 2.0f}, {1.0f, 0.0f}}) {
            Place(own, time, x, 0, 0);
            Turn(own, time, 0, x / 2, 0);
        }
        return std::vector<std::string>{"mover"};
    };
    const struct {
        const char* what;
        double rate;
        int last;
        std::function<std::vector<std::string>(ox_ANIMATION*)> build;
    } kScenes[] = {
        {"a pivot's arc", 30, 60, [&](ox_ANIMATION* a) { return PivotedArm(a); }},
        {"a spline", 30, 60, [&](ox_ANIMATION* a) {
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(Dummy("target", Translation(-3, 0, 4)));
             Place(own, 0, -3, 0, 4);
             Place(own, 1, 3, 2, 4);
             Place(own, 2, -3, 0, 4);
             own->SetTrackFlags(kOxTrackPosition, kOxTrackSpline);
             ox_CAMERA* camera = Looking("cam", {0, 1, -8}, {0, 0, 0}, {0, 1, 0});
             camera->SetTargetNode(NodeNamed(scene_, "target"));
             return std::vector<std::string>{"target", "cam"};
         }},
        {"quaternions far apart", 25, 50, [&](ox_ANIMATION* a) {
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(Dummy("cube", Translation(1, 2, 3)));
             const double turns[3][3] = {{10, 20, 30}, {-40, 80, 170}, {100, -30, -170}};
             for (int i = 0; i < 3; ++i) {
                 const ox_QUAT q = Quat(turns[i][0], turns[i][1], turns[i][2]);
                 own->AddRotationKey(static_cast<float>(i))->SetQuaternion(&q);
             }
             return std::vector<std::string>{"cube"};
         }},
        {"keys between frames at 24 fps", 24, 24, keysBetweenFrames},
        {"keys between frames at 29.97 fps", 29.97, 29, keysBetweenFrames},
        {"a repeat", 30, 60, [&](ox_ANIMATION* a) {
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(Dummy("wheel", Translation(0, 0, 0)));
             Turn(own, 0, 0, 0, 0);
             Turn(own, 0.5f, 0, 0, 1);
             own->SetTrackFlags(kOxTrackRotation, kOxTrackRepeatAfter);
             ox_NODE_ANIMATION* longer = a->GetNodeAnimation(Dummy("still", Translation(0, 0, 0)));
             Place(longer, 0, 0, 0, 0);
             Place(longer, 2, 0, 0, 0);
             return std::vector<std::string>{"wheel"};
         }},
    };
    for (const auto& s : kScenes) {
        SCOPED_TRACE(s.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(static_cast<float>(s.rate));
        const std::vector<std::string> names = s.build(animation);
        animation->Prepare(0);
        ExpectSavesPlayAsTheScene(names, s.last, s.rate, false);
    }
}

// A null far out along each axis in turn, a small coordinate 0.047 on the next, the third keyed
// 2.5, 0.46 and 1.28, turned by quaternions far apart (keyed anew from the motion as it plays), the
// far coordinate itself moving a few units with a key between frames: after a key save in every
// version, opened again, each coordinate stands within two float steps of its own size of where the
// scene has it: the far and the small one at every frame (the far one besides within the bound of
// its path between keys), the third at its keys. A small coordinate beside a large one is no
// rounding of it, and a key of the far one is not left out where the line past it misses by more
// than two of its own float steps.
TEST_F(XsiPlayedMotion, SmallCoordinatesOfANullFarOutKeepTheirValues) {
    const auto steps = [](double value) {
        const float v = static_cast<float>(std::fabs(value));
        return 2 * (static_cast<double>(std::nextafter(v, HUGE_VALF)) - v);
    };
    // The far coordinate's moves and their frames; the third coordinate on its straight lines.
    constexpr float kMoveFrames[] = {0, 6, 9, 10.25f, 20, 40};
    constexpr float kMoves[] = {-2.764f, -1.276f, 0.358f, -0.347f, -0.347f, -0.347f};
    const auto third = [](float frame) {
        return frame <= 20 ? 2.5f - 2.04f * frame / 20 : 0.46f + 0.82f * (frame - 20) / 20;
    };
    const double turns[3][3] = {{10, 20, 30}, {-40, 80, 170}, {100, -30, -170}};
    for (const float far : {0.0f, 1e4f, 1e5f, -1e5f, 1000001.56f, 1e7f})
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(testing::Message() << far << " along " << axis);
            const int small = (axis + 1) % 3, keyed = (axis + 2) % 3;
            scene_ = NewScene();
            ox_ANIMATION* animation = Animation(30);
            const auto place = [&](float moved, float z) {
                std::array<float, 3> at;
                at[static_cast<size_t>(axis)] = far + moved;
                at[static_cast<size_t>(small)] = 0.047f;
                at[static_cast<size_t>(keyed)] = z;
                return at;
            };
            const std::array<float, 3> first = place(kMoves[0], 2.5f);
            ox_NODE_ANIMATION* own =
                animation->GetNodeAnimation(Dummy("far", Translation(first[0], first[1], first[2])));
            for (size_t k = 0; k < std::size(kMoveFrames); ++k) {
                const std::array<float, 3> at = place(kMoves[k], third(kMoveFrames[k]));
                Place(own, kMoveFrames[k] / 30, at[0], at[1], at[2]);
            }
            for (int i = 0; i < 3; ++i) {
                const ox_QUAT q = Quat(turns[i][0], turns[i][1], turns[i][2]);
                own->AddRotationKey(static_cast<float>(i * 20) / 30)->SetQuaternion(&q);
            }
            animation->Prepare(0);
            const Frames want = ShownAt(scene_, {"far"}, 40, 30);
            ASSERT_EQ(want.count("far"), 1u);
            ForEverySave(false, [&](ox_SCENE* back, const std::string&) {
                const Frames got = ShownAt(back, {"far"}, 40, 30);
                ASSERT_EQ(got.count("far"), 1u);
                ASSERT_EQ(got.at("far").size(), want.at("far").size());
                for (size_t f = 0; f < want.at("far").size(); ++f) {
                    const std::vector<double>& a = want.at("far")[f];
                    const std::vector<double>& b = got.at("far")[f];
                    // The path's extent is about 4: the keys' bound (5e-5) counts that many times.
                    for (const int c : {axis, small, f % 20 == 0 ? keyed : small}) {
                        const size_t i = static_cast<size_t>(c);
                        EXPECT_LE(std::fabs(b[i] - a[i]), steps(a[i]) + (c == axis ? 2.5e-4 : 0))
                            << "frame " << f << ", coordinate " << c << ": " << b[i] << " for " << a[i];
                    }
                }
            });
        }
}

// A key a ten-thousandth of a frame after another on the same frame, with another value: a null
// turning about z and moving along x, keyed at 0, on frame 14 and just after it, the pair ending
// the animation. Saved with keys and with samples in every version, the null holds the later
// key's value at every frame after the pair.
TEST_F(XsiPlayedMotion, AKeyJustAfterAnotherOnTheSameFrameKeepsItsValue) {
    ox_ANIMATION* animation = Animation(30);
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(Dummy("mover", Translation(0, 0, 0)));
    for (const auto& [time, value] : {std::pair{0.0f, 0.0f}, {14 / 30.0f, 2.0f}, {14.0001f / 30, 3.0f}}) {
        Turn(own, time, 0, 0, value);
        Place(own, time, value, 0, 0);
    }
    animation->Prepare(0);
    // The pair is what the test is about: the mover stands at the later value from frame 15 on.
    animation->SetTime(15 / 30.0f);
    ASSERT_NEAR(NodeNamed(scene_, "mover")->Matrix().m[3][0], 3, kNear);
    ExpectSavesPlayAsTheScene({"mover"}, 20, 30, true);
}

// Nulls scaled with a negative axis (one, two or all three, and a mirror that also stretches),
// turning by heading keys: saved with keys and with samples in every version and opened again,
// each stands, turns and mirrors as it did at every frame.
TEST_F(XsiPlayedMotion, AMirroredNodeKeepsItsTurnInEverySave) {
    const std::array<ox_VECTOR, 4> kScales = {{{-1, 1, 1}, {1, -1, -1}, {-1, -1, -1}, {-0.5f, 2, 1.5f}}};
    ox_ANIMATION* animation = Animation(30);
    std::vector<std::string> names;
    for (size_t i = 0; i < kScales.size(); ++i) {
        const std::string name = "mirror" + std::to_string(i);
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(Dummy(name.c_str(), Translation(0, 0, 0)));
        own->AddScaleKey(0)->SetValue(&kScales[i]);
        Turn(own, 0, 0, 0, 0);
        Turn(own, 0.1f, 0, 1, 0);
        Turn(own, 0.5f, 0.3f, -0.5f, 0.2f);
        Place(own, 0, static_cast<float>(i), 1, 2);
        names.push_back(name);
    }
    animation->Prepare(0);
    ExpectSavesPlayAsTheScene(names, 20, 30, true);
}

// Turns whose middle angle passes through zero between keys, slowly, each carrying a null ten
// units out along its z axis, the turn placed so that the null stands near the origin: a sample's
// angles may be those of the turn with that angle's sign turned round, a ten-thousandth away,
// which the null shows ten times over. Every save plays them as the original at every frame.
TEST_F(XsiPlayedMotion, TurnsWithAnAngleNearZeroKeepTheirSamples) {
    const struct {
        float x, yFrom, yTo, z;
    } kTurns[] = {
        {1.0f, -0.00031f, 0.00029f, 0.5f},
        {0.3f, -0.00032f, 0.00028f, -2.0f},
        {-1.2f, 0.00029f, -0.00031f, 3.0f},
    };
    ox_ANIMATION* animation = Animation(30);
    std::vector<std::string> names;
    for (size_t i = 0; i < std::size(kTurns); ++i) {
        const std::string name = "turn" + std::to_string(i), far = "far" + std::to_string(i);
        ox_DUMMY* turning = Dummy(name.c_str(), Translation(0, 0, 0));
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(turning);
        Turn(own, 0, kTurns[i].x, kTurns[i].yFrom, kTurns[i].z);
        Turn(own, 1, kTurns[i].x, kTurns[i].yTo, kTurns[i].z);
        // Where the turn takes the null's place: the turn stands at its opposite.
        const float out[3] = {kTurns[i].x, 0, kTurns[i].z};
        ox_MATRIX m;
        EulerMatrixXYZ(api_, &m, out);
        Place(own, 0, static_cast<float>(-10 * m.m[2][0]), static_cast<float>(-10 * m.m[2][1]),
              static_cast<float>(-10 * m.m[2][2]));
        Place(animation->GetNodeAnimation(Dummy(far.c_str(), Translation(0, 0, 10), turning)), 0, 0, 0, 10);
        names.insert(names.end(), {name, far});
    }
    animation->Prepare(0);
    ExpectSavesPlayAsTheScene(names, 30, 30, true);
}

// Where straight lines play the motion, the file keeps exactly the keys it had: a null moving and
// turning about one axis between keys on frames 0, 10 and 30 writes those three keys on each curve
// and plays as the original at every frame, and a second save writes the same curves. So do keys
// on frames far out (3007 and 6007), whose float times lie a ten-thousandth of a frame off them,
// and the file's range ends at the last.
TEST_F(XsiPlayedMotion, AStraightMotionKeepsItsKeys) {
    for (const std::vector<int>& keyed : {std::vector<int>{0, 10, 30}, std::vector<int>{0, 3007, 6007}}) {
        SCOPED_TRACE(keyed.back());
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(Dummy("walker", Translation(0, 0, 0)));
        for (size_t k = 0; k < keyed.size(); ++k) {
            const float x = k == 0 ? 0.0f : k == 1 ? 2.0f : -1.0f, time = static_cast<float>(keyed[k]) / 30;
            Place(own, time, x, x / 2, 1);
            Turn(own, time, 0, x, 0);
        }
        animation->Prepare(0);
        const Frames want = ShownAt(scene_, {"walker"}, keyed.back(), 30);
        std::string first, second;
        ox_SCENE* back = SavedAndOpened(0, false, &first);
        ASSERT_NE(back, nullptr);
        for (const char* curve : {"walker-TRANSLATION-X", "walker-TRANSLATION-Y", "walker-ROTATION-Y"})
            EXPECT_EQ(CurveFrames(first, curve), keyed) << curve;
        // The file's range ends at the last key's frame, not the one after it.
        const std::vector<std::string> lines = SplitLines(first);
        const auto range = std::find(lines.begin(), lines.end(), "\"FRAMES\",");
        ASSERT_TRUE(range != lines.end() && range + 1 != lines.end());
        EXPECT_EQ(range[1], "0," + std::to_string(keyed.back()) + ",");
        EXPECT_EQ(Differences(want, ShownAt(back, {"walker"}, keyed.back(), 30)), "");
        scene_ = back;
        ASSERT_NE(SavedAndOpened(0, false, &second), nullptr);
        const auto curves = [](const std::string& text) { return text.substr(text.find("SI_FCurve")); };
        EXPECT_EQ(curves(second), curves(first));
    }
}

// Cameras on a null that spins whole turns between two keys, steadily (4 and 8 turns in two
// seconds) or faster and faster, aimed at a null beside it: measured at a span's quarters the spin
// looks still. Saved with keys and with samples, each looks from where it looked, along the same
// line with the same up, at every frame.
TEST_F(XsiPlayedMotion, AnAimOnASpinningParentIsKeyedThroughEveryTurn) {
    const struct {
        const char* what;
        std::vector<std::pair<float, float>> spin;  // seconds, radians
    } kSpins[] = {
        {"4 turns", {{0.0f, 0.0f}, {2.0f, static_cast<float>(8 * kPi)}}},
        {"8 turns", {{0.0f, 0.0f}, {2.0f, static_cast<float>(16 * kPi)}}},
        {"speeding up", {{0.0f, 0.0f}, {1.0f, static_cast<float>(kPi / 2)}, {2.0f, static_cast<float>(7 * kPi)}}},
    };
    for (const auto& s : kSpins) {
        SCOPED_TRACE(s.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        SpinningTable(animation, s.spin);
        animation->Prepare(0);
        ExpectSavesPlayAsTheScene({"cam", "table"}, 60, 30, true);
    }
}

// Scenes of aimed cameras and lights, a camera on a spinning table, an arm turning about its pivot
// and cameras rolled about their lines of sight, saved and opened three times in every version, with keys and with samples: from the second
// save on each file is the same to the byte.
TEST_F(XsiPlayedMotion, EverySaveKindSettlesFromTheSecondSave) {
    const struct {
        const char* what;
        std::function<void(ox_ANIMATION*)> build;
    } kScenes[] = {
        {"a camera on a spinning table", [&](ox_ANIMATION* a) {
             SpinningTable(a, {{0.0f, 0.0f}, {2.0f, static_cast<float>(8 * kPi)}});
         }},
        {"lights aimed at moving items", [&](ox_ANIMATION* a) {
             ox_DUMMY* arm = Dummy("arm", Translation(0, 0, 0));
             ox_DUMMY* tip = Dummy("tip", Translation(2, 0, 0), arm);
             Turn(a->GetNodeAnimation(arm), 0, 0, 0, 0);
             Turn(a->GetNodeAnimation(arm), 2, 0, 0, static_cast<float>(kPi));
             Place(a->GetNodeAnimation(tip), 0, 2, 0, 0);
             AimedLight("spot", kOxLightSpot, Translation(3, -2, 4), tip);
             AimedLight("sun", kOxLightInfinite, Translation(3, -2, 4), tip);
         }},
        {"an arm about its pivot", [&](ox_ANIMATION* a) { (void)PivotedArm(a); }},
        // A mirrored light's matrix taken apart anew may give a turn a float step away.
        {"mirrored spot lights aimed at a moving null", [&](ox_ANIMATION* a) {
             ox_DUMMY* goal = MovingGoal(a);
             const ox_VECTOR kScales[] = {{0.9965792f, 1.67f, -0.6855713f}, {0.9965792f, 1.67f, -1.364046f},
                                          {-1, 1, 1}, {0.7f, -1.2f, 1.5f}, {-0.5f, -1.2f, -1.5f}};
             for (size_t i = 0; i < std::size(kScales); ++i) {
                 ox_LIGHT* spot = AimedLight(("mirrored" + std::to_string(i)).c_str(), kOxLightSpot,
                                             Translation(-1.3f, 0, -1.5f), goal);
                 ox_NODE_ANIMATION* own = a->GetNodeAnimation(spot);
                 own->AddScaleKey(0)->SetValue(&kScales[i]);
                 const ox_VECTOR grown = {kScales[i].x, kScales[i].y, kScales[i].z * 2};
                 own->AddScaleKey(1)->SetValue(&grown);
                 Place(own, 0, -1.3f, 0, -1.5f);
                 Place(own, 1, 2.8f, 0, -1.5f);
                 Turn(own, 0, -0.16f, 2.07f, -2.41f);
                 Turn(own, 1, 0.71f, -0.46f, -2.41f);
             }
         }},
        // A roll worked out from the up a reader made of it may come out a float step away.
        {"rolled cameras", [&](ox_ANIMATION*) {
             const ox_VECTOR eye = {0, 0, 0}, aim = {-2.673846f, 2.0591846f, 3.0888605f};
             for (const float degrees : {4.624282f, -95.328308f, 33.3f, 170.1f, -0.0123f}) {
                 const ox_VECTOR upPoint = XsiRolledUpPoint(api_, eye, aim, static_cast<float>(degrees / kXsiDegreesPerRadian));
                 const std::string name = "rolled" + std::to_string(degrees);
                 Looking(name.c_str(), eye, aim, upPoint);
             }
         }},
    };
    for (const auto& s : kScenes)
        for (const int version : {0, 1, 2})
            for (const bool sampled : {false, true}) {
                SCOPED_TRACE(testing::Message() << s.what << ", version " << version
                                                << (sampled ? ", samples" : ", keys"));
                scene_ = NewScene();
                ox_ANIMATION* animation = Animation(30);
                s.build(animation);
                animation->Prepare(0);
                animation->SetTime(0.7f);  // the save takes the aims where they stand
                std::vector<std::string> files;
                for (int cycle = 1; cycle <= 3; ++cycle) {
                    std::string text;
                    ox_SCENE* back = SavedAndOpened(version, sampled, &text);
                    ASSERT_NE(back, nullptr);
                    files.push_back(text);
                    scene_ = back;
                }
                EXPECT_EQ(FirstDifference(files[1], files[2]), "");
            }
}

// A distant light aimed at a moving camera and a spot aimed at a null under a turning parent:
// after saves with keys and with samples each shines from where it shone, at its target, at every
// frame; so do a spot that shines from a point away from its node's origin and a beam.
TEST_F(XsiPlayedMotion, LightsFollowTheMovingItemsTheyAreAimedAt) {
    ox_ANIMATION* animation = Animation(30);
    ox_CAMERA* camera = Looking("cam", {0, 0, 0}, {0, 1, 0});
    ox_NODE_ANIMATION* moving = animation->GetNodeAnimation(camera);
    Place(moving, 0, -3, -5, 1);
    Place(moving, 2, 3, -5, 1);
    ox_DUMMY* arm = Dummy("arm", Translation(0, 0, 0));
    ox_DUMMY* tip = Dummy("tip", Translation(2, 0, 0), arm);
    Turn(animation->GetNodeAnimation(arm), 0, 0, 0, 0);
    Turn(animation->GetNodeAnimation(arm), 2, 0, 0, static_cast<float>(kPi));
    Place(animation->GetNodeAnimation(tip), 0, 2, 0, 0);
    const struct {
        const char* name;
        int kind;
        ox_NODE* target;
        ox_VECTOR position;  // in the light's own frame
        ox_MATRIX at;
    } kLights[] = {
        {"sun", kOxLightInfinite, camera, {0, 0, 0}, Translation(0, 0, 5)},
        {"spot", kOxLightSpot, tip, {0, 0, 0}, Translation(3, -2, 4)},
        {"offspot", kOxLightSpot, camera, {1, 0.5f, -1}, Translation(-2, 2, 3)},
        {"beam", kOxLightBeam, tip, {0, 0, 0}, Translation(-3, 1, -1)},
    };
    std::vector<std::string> names = {"cam", "tip"};
    for (const auto& l : kLights) {
        AimedLight(l.name, l.kind, l.at, l.target, l.position);
        names.push_back(l.name);
    }
    animation->Prepare(0);
    animation->SetTime(0.7f);  // the save takes the lights' interests where they stand
    ExpectSavesPlayAsTheScene(names, 60, 30, true);
}

// A camera and a spot scaled along their axes, by different amounts or mirrored, turned and
// moving, aimed at a moving null: the file's position and interest are carried by their models'
// scale as well as their turn. After saves with keys and with samples each looks and shines from
// where it did, at its target, at every frame.
TEST_F(XsiPlayedMotion, ScaledItemsAimedAtANodeLookAtIt) {
    for (const ox_VECTOR scale : {ox_VECTOR{1.5f, 0.7f, 1.2f}, ox_VECTOR{-1.5f, 0.7f, 1.2f}}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale.x << " " << scale.y << " " << scale.z);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_DUMMY* goal = MovingGoal(animation);
        ox_CAMERA* camera = Looking("cam", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
        camera->SetTargetNode(goal);
        ox_LIGHT* spot = AimedLight("spot", kOxLightSpot, Translation(0, 0, 0), goal);
        for (ox_NODE* node : {static_cast<ox_NODE*>(camera), static_cast<ox_NODE*>(spot)}) {
            ox_NODE_ANIMATION* own = animation->GetNodeAnimation(node);
            own->AddScaleKey(0)->SetValue(&scale);
            Turn(own, 0, 0.2f, 0.3f, 0);
            Turn(own, 1, 0.4f, -0.2f, 0.1f);
            Place(own, 0, 0, 0, 0);
            Place(own, 1, 1, -1, 0.5f);
        }
        animation->Prepare(0);
        ExpectSavesPlayAsTheScene({"cam", "spot"}, 30, 30, true);
    }
}

// A camera and a spot on a parent scaled differently along its axes, each itself plain, scaled or
// mirrored, aimed at a moving null or at that parent, the plain camera carrying a null: the file's
// turn is found in the parent's frame, so that no shear is asked of it. After saves with keys and
// with samples each looks and shines at its target from where it was at every frame, and the null
// stays.
TEST_F(XsiPlayedMotion, ItemsAimedUnderAParentScaledAlongItsAxesLookAtTheirTargets) {
    const struct {
        const char* what;
        ox_VECTOR scale;
        bool atParent;
    } kCases[] = {
        {"plain, at a null", {1, 1, 1}, false},
        {"scaled, at a null", {1.5f, 0.7f, 1.2f}, false},
        {"mirrored, at a null", {-1.5f, 0.7f, 1.2f}, false},
        {"scaled, at the parent", {1.5f, 0.7f, 1.2f}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_DUMMY* base = MovingBase(animation);
        const ox_VECTOR stretch = {1.3f, 0.8f, 1.1f};
        animation->GetNodeAnimation(base)->AddScaleKey(0)->SetValue(&stretch);
        ox_DUMMY* goal = MovingGoal(animation);
        const auto [camera, spot] = AimedUnder(base, c.atParent ? static_cast<ox_NODE*>(base) : goal);
        for (ox_NODE* node : {static_cast<ox_NODE*>(camera), static_cast<ox_NODE*>(spot)}) {
            ox_NODE_ANIMATION* own = animation->GetNodeAnimation(node);
            own->AddScaleKey(0)->SetValue(&c.scale);
            Turn(own, 0, 0.2f, 0.3f, 0);
            Turn(own, 1, 0.4f, -0.2f, 0.1f);
            Place(own, 0, 0.5f, 0, 0);
            Place(own, 1, 1, -1, 0.5f);
        }
        // What a camera scaled along its axes carries would need a shear against its written turn.
        std::vector<std::string> names = {"base", "cam", "spot"};
        if (c.scale.x == c.scale.y && c.scale.y == c.scale.z) {
            Place(animation->GetNodeAnimation(Dummy("rider", Translation(0, 1, -2), camera)), 0, 0, 1, -2);
            names.push_back("rider");
        }
        animation->Prepare(0);
        ExpectSavesPlayAsTheScene(names, 30, 30, true);
    }
}

// A camera scaled differently along its axes, turning, aimed at a moving null, carrying a null
// that carries a turning null, a turning camera and a spot light of its own: the file turns the
// camera's model to the aim, and the null it carries would need a shear against that turn, which
// the file drops, and so would what rides on that null. Every save (keys and samples, every
// version) says so in one warning that names them; the aimed camera still looks at its target from
// where it was at every frame, the nulls keep their places, and the camera and the light on the
// null keep their look.
TEST_F(XsiPlayedMotion, WhatAnAimedCameraScaledAlongItsAxesCarriesIsNamed) {
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* goal = MovingGoal(animation);
    ox_CAMERA* camera = Looking("cam", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    camera->SetTargetNode(goal);
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(camera);
    const ox_VECTOR scale = {1.5f, 0.7f, 1.2f};
    own->AddScaleKey(0)->SetValue(&scale);
    Turn(own, 0, 0.2f, 0.3f, 0);
    Turn(own, 1, 0.4f, -0.2f, 0.1f);
    Place(own, 0, 0, 0, 0);
    Place(own, 1, 1, -1, 0.5f);
    ox_DUMMY* rider = Dummy("rider", Translation(0, 1, -2), camera);
    Place(animation->GetNodeAnimation(rider), 0, 0, 1, -2);
    ox_NODE_ANIMATION* riding = animation->GetNodeAnimation(Dummy("passenger", Translation(0.5f, 0, 0), rider));
    Place(riding, 0, 0.5f, 0, 0);
    Place(riding, 1, 0.5f, 1, 0);
    Turn(riding, 0, 0, 0, 0);
    Turn(riding, 1, 0.3f, 0, 0.6f);
    ox_CAMERA* onboard = Looking("onboard", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    onboard->SetParent(rider);
    ox_LIGHT* lamp = AimedLight("lamp", kOxLightSpot, Translation(0, 0.5f, 0), nullptr);
    lamp->SetParent(rider);
    for (ox_NODE* looker : {static_cast<ox_NODE*>(onboard), static_cast<ox_NODE*>(lamp)}) {
        ox_NODE_ANIMATION* looking = animation->GetNodeAnimation(looker);
        Place(looking, 0, 0, 0.5f, 0);
        Turn(looking, 0, 0.1f, 0.2f, 0);
        Turn(looking, 1, -0.3f, 0.4f, 0.2f);
    }
    animation->Prepare(0);
    // Where the nulls stand: the first three numbers of what they show.
    const auto places = [](Frames frames) {
        for (auto& [name, shown] : frames)
            if (name == "rider" || name == "passenger")
                for (std::vector<double>& numbers : shown)
                    numbers.resize(3);
        return frames;
    };
    const std::vector<std::string> names = {"goal", "cam", "rider", "passenger", "onboard", "lamp"};
    const Frames want = places(ShownAt(scene_, names, 30, 30));
    ExpectEverySaveSays({"\"rider\"", "\"passenger\"", "\"onboard\"", "\"lamp\""}, {"\"cam\""}, [&](ox_SCENE* back, const std::string&) {
        return Differences(want, places(ShownAt(back, names, 30, 30)));
    });
}

// A camera aimed at a moving null that carries a null of its own, and one that carries the null
// it is aimed at: the model written takes the aim's turn, and what it carries is written against
// that turn, so that it stays where it was at every frame, keys and samples alike.
TEST_F(XsiPlayedMotion, WhatAnAimedCameraCarriesStaysWhereItWas) {
    const struct {
        const char* what;
        bool targetCarried;
    } kCases[] = {{"a rider", false}, {"the target itself", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_CAMERA* camera = Looking("cam", {0, 0, 0}, {0, 1, 0});
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(camera);
        Place(own, 0, 0, -5, 1);
        Place(own, 2, 1, -5, 1);
        Turn(own, 0, 0, 0, 0);
        Turn(own, 2, 0, 0, 0.5f);
        ox_DUMMY* rider = Dummy("rider", Translation(2, -4.5f, 2), camera);
        ox_NODE_ANIMATION* riding = animation->GetNodeAnimation(rider);
        Place(riding, 0, 2, 0.5f, 1);
        if (c.targetCarried) {
            Place(riding, 2, -3, 6, 1);
            camera->SetTargetNode(rider);
        } else {
            ox_DUMMY* mover = Dummy("mover", Translation(-3, 0, 4));
            ox_NODE_ANIMATION* moving = animation->GetNodeAnimation(mover);
            Place(moving, 0, -3, 0, 4);
            Place(moving, 1, 3, 1, 4);
            Place(moving, 2, -3, 0, 4);
            camera->SetTargetNode(mover);
        }
        animation->Prepare(0);
        ExpectSavesPlayAsTheScene({"cam", "rider"}, 60, 30, true);
    }
}

// A camera and a spot light under a moving null, aimed at it, that come to stand on it at 0.5 s
// and stay, and a null riding on the camera: where they stand on their target they look nowhere,
// which a file's interest cannot show. Every save (keys and samples, every version) keeps their
// place at every frame, and their look at every frame they have one; the rider stays where it was;
// one warning names the camera and the light.
TEST_F(XsiPlayedMotion, ACameraOrLightOnItsTargetKeepsItsPlace) {
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* base = MovingBase(animation);
    const auto [camera, spot] = AimedUnder(base, base);
    for (ox_NODE* node : {static_cast<ox_NODE*>(camera), static_cast<ox_NODE*>(spot)}) {
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(node);
        Turn(own, 0, 0.2f, 0.3f, 0);
        Turn(own, 1, 0.4f, -0.2f, 0.1f);
        Place(own, 0, 2, -1, 0.5f);
        Place(own, 0.5f, 0, 0, 0);
    }
    Place(animation->GetNodeAnimation(Dummy("rider", Translation(0, 1, -2), camera)), 0, 0, 1, -2);
    animation->Prepare(0);
    const std::vector<std::string> names = {"cam", "spot", "rider"};
    const Frames want = ShownAt(scene_, names, 30, 30);
    // Looking nowhere shows a way that is no number: there only the place is compared.
    const auto sighted = [](Frames frames, const Frames& like) {
        for (auto& [name, shown] : frames)
            for (size_t f = 0; f < shown.size(); ++f)
                if (std::any_of(like.at(name)[f].begin(), like.at(name)[f].end(), [](double v) { return std::isnan(v); }))
                    shown[f].resize(3);
        return frames;
    };
    ASSERT_TRUE(std::isnan(want.at("cam")[20][3])) << "the camera does not stand on its target";
    ExpectEverySaveSays({"\"cam\"", "\"spot\""}, {"\"rider\""}, [&](ox_SCENE* back, const std::string&) {
        return Differences(sighted(want, want), sighted(ShownAt(back, names, 30, 30), want));
    });
}

// A camera at the origin of the moving null it is aimed at, from the first frame to the last, with
// its up along z and turned by its own keys: it looks nowhere at every frame, the save's time among
// them, and the up it has there lies along the line of sight the file takes for it. Every save keeps
// its place at every frame, and one warning names it.
TEST_F(XsiPlayedMotion, ACameraOnItsTargetAtEveryFrameIsNamed) {
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* base = MovingBase(animation);
    ox_CAMERA* camera = Looking("cam", {0, 0, 0}, {0, 0, -1});
    camera->SetParent(base);
    camera->SetTargetNode(base);
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(camera);
    Place(own, 0, 0, 0, 0);
    Turn(own, 0.2f, 0.2f, 0.3f, 0);
    Turn(own, 1, 0.4f, -0.2f, 0.1f);
    animation->Prepare(0);
    const Frames want = ShownAt(scene_, {"cam"}, 30, 30);
    ASSERT_TRUE(std::isnan(want.at("cam")[0][3])) << "the camera does not stand on its target";
    const auto places = [](Frames frames) {
        for (auto& [name, shown] : frames)
            for (std::vector<double>& numbers : shown)
                numbers.resize(3);
        return frames;
    };
    ExpectEverySaveSays({"\"cam\""}, {}, [&](ox_SCENE* back, const std::string&) {
        return Differences(places(want), places(ShownAt(back, {"cam"}, 30, 30)));
    });
}

// A null that turns a little every frame, and back, over 20,000 frames asks for more keys than a
// model may have: its keys stop at the cap (16,384), within about 1 MB of curves, and one warning
// names it.
TEST_F(XsiPlayedMotion, AMotionPastTheCapIsThinnedWithOneWarning) {
    ox_ANIMATION* animation = Animation(30);
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(Dummy("jitter", Translation(0, 0, 0)));
    Turn(own, 0, 0, 0, 0);
    Turn(own, 1 / 30.0f, 0, 0, 0.3f);
    Turn(own, 2 / 30.0f, 0, 0, 0);
    own->SetTrackFlags(kOxTrackRotation, kOxTrackRepeatAfter);
    Place(animation->GetNodeAnimation(Dummy("far", Translation(0, 0, 0))), 20000 / 30.0f, 0, 0, 0);
    animation->Prepare(0);
    std::string text;
    ASSERT_NE(SavedAndOpened(0, false, &text), nullptr);
    const std::vector<LogLine> log = Log();
    ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
    EXPECT_EQ(log[0].kind, 2);
    EXPECT_NE(log[0].text.find("\"jitter\""), std::string::npos) << log[0].text;
    EXPECT_NE(log[0].text.find("16384"), std::string::npos) << log[0].text;
    const std::vector<int> frames = CurveFrames(text, "jitter-ROTATION-Z");
    EXPECT_GT(frames.size(), 10000u);
    EXPECT_LE(frames.size(), TXSIWriter::kMaxPoseKeys);
    EXPECT_LT(text.size(), 2u << 20);
}

// A null keyed at every frame of 20,000 along a straight line, turned by quaternions far apart in
// its first 12 frames, with a rider: more frames than the cap, most of them on the line. Its keys
// keep every frame of the turn and thin the line, and no warning is said; spread over the frames,
// the cap left frames of the turn out and the null cut across it.
TEST_F(XsiPlayedMotion, AMotionPastTheCapThatMostlyRunsStraightKeepsItsBends) {
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* swing = Dummy("swing", Translation(0, 0, 0));
    Place(animation->GetNodeAnimation(Dummy("rider", Translation(3, 0, 0), swing)), 0, 3, 0, 0);
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(swing);
    const double turns[3][3] = {{10, 20, 30}, {-40, 80, 170}, {100, -30, -170}};
    for (int i = 0; i < 3; ++i) {
        const ox_QUAT q = Quat(turns[i][0], turns[i][1], turns[i][2]);
        own->AddRotationKey(static_cast<float>(6 * i) / 30.0f)->SetQuaternion(&q);
    }
    for (int frame = 0; frame <= 20000; ++frame)
        Place(own, static_cast<float>(frame) / 30.0f, 0.001f * static_cast<float>(frame), 0, 0);
    animation->Prepare(0);
    ExpectSavesPlayAsTheScene({"swing", "rider"}, 40, 30, false);
    std::string text;
    ASSERT_NE(SavedAndOpened(2, false, &text), nullptr);
    EXPECT_LT(CurveFrames(text, "swing-TRANSLATION-X").size(), 1000u);
}

// A null that turns a little every frame, and back, keyed at every frame of 20,000 along a line, in
// a scene of 60 frames, with a rider: the cap still names it, and its keys are every frame the
// scene plays, the frames past them spread over the keys left; the scene's frames come back as it
// plays them. Spread over every frame, the keys left frames of the scene out.
TEST_F(XsiPlayedMotion, AMotionPastTheCapKeepsTheScenesFrames) {
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* jitter = Dummy("jitter", Translation(0, 0, 0));
    Place(animation->GetNodeAnimation(Dummy("rider", Translation(2, 1, 0), jitter)), 0, 2, 1, 0);
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(jitter);
    Turn(own, 0, 0, 0, 0);
    Turn(own, 1 / 30.0f, 0.2f, 0, 0.3f);
    Turn(own, 2 / 30.0f, 0, 0.1f, 0);
    own->SetTrackFlags(kOxTrackRotation, kOxTrackRepeatAfter);
    for (int frame = 0; frame <= 20000; ++frame)
        Place(own, static_cast<float>(frame) / 30.0f, 0.001f * static_cast<float>(frame), 0, 0);
    animation->Prepare(0);
    animation->SetLength(2);
    const Frames want = ShownAt(scene_, {"jitter", "rider"}, 60, 30);
    ForEverySave(false, [&](ox_SCENE* back, const std::string& text) {
        const std::vector<LogLine> log = Log();
        ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
        EXPECT_NE(log[0].text.find("16384"), std::string::npos) << log[0].text;
        EXPECT_NE(log[0].text.find("\"jitter\""), std::string::npos) << log[0].text;
        EXPECT_EQ(Differences(want, ShownAt(back, {"jitter", "rider"}, 60, 30)), "");
        EXPECT_LE(CurveFrames(text, "jitter-ROTATION-Z").size(), TXSIWriter::kMaxPoseKeys);
    });
}

// Rolling cameras, a dotXSI camera by its ROLL curve and an aimed one by a track of the engine's
// own, saved and opened three times in every version: the three files are the same, byte for byte.
// A roll key too large for its degrees to be a float is left out with one warning, and no file
// holds "inf" or "nan".
TEST_F(XsiPlayedMotion, RollCurvesReadBackAsWritten) {
    const std::string rolling = Write(
        "rolling.xsi",
        WithHeader("SI_Scene scene { \"FRAMES\", 0, 60, 30.0, }\n"
                   "SI_Camera cam {\n 0.0, 1.0, -8.0,\n 0.5, 0.0, 0.0,\n 0.0,\n 45.0,\n 0.1,\n 100.0,\n"
                   " SI_FCurve cam-ROLL {\n  \"cam\",\n  \"ROLL\",\n  \"LINEAR\",\n  1, 1,\n  4,\n"
                   "  0, 90.0,\n  30, 45.0,\n  45, 82.3,\n  60, -1234.5678,\n }\n}\n"));
    for (const int version : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        SetOption("SaveAsVersion", version);
        std::string source = rolling;
        std::vector<std::string> saved;
        Frames want;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            ox_SCENE* opened = Open(source);
            ASSERT_NE(opened, nullptr);
            if (cycle == 1)
                want = ShownAt(opened, {"cam"}, 60, 30);
            source = dir_.File("cycle" + std::to_string(version) + std::to_string(cycle) + ".xsi");
            ASSERT_EQ(opened->SaveFileA(source.c_str(), &kXsiTypeId, 0), 1);
            saved.push_back(FileBytes(source));
        }
        EXPECT_EQ(saved[1], saved[0]);
        EXPECT_EQ(saved[2], saved[1]);
        // The last save still looks as the file first read did, roll and all.
        ox_SCENE* last = Open(source);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(Differences(want, ShownAt(last, {"cam"}, 60, 30)), "");
    }

    ox_ANIMATION* animation = Animation(30);
    Looking("huge", {0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    ox_CAMERA* camera = static_cast<ox_CAMERA*>(NodeNamed(scene_, "huge"));
    ox_KEYTRACK* roll = animation->GetValueTrack(camera, 500);
    roll->AddKey(0)->SetFloat(0);
    roll->AddKey(1)->SetFloat(1e38f);
    roll->AddKey(2)->SetFloat(0.5f);
    animation->Prepare(0);
    std::string text;
    ASSERT_NE(SavedAndOpened(0, false, &text), nullptr);
    const std::vector<LogLine> log = Log();
    ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
    EXPECT_NE(log[0].text.find("\"huge\""), std::string::npos) << log[0].text;
    EXPECT_NE(log[0].text.find("roll"), std::string::npos) << log[0].text;
    EXPECT_EQ(NonFiniteWords(text), std::vector<std::string>{});
}

// Motions a key save cannot keep whole, or only at a cost: 20 turns between two keys a million frames
// apart (the keys' own angles keep them), spins so large that a float's steps of their angles pass
// the bound (100, 300 and 5,000 turns: no key could play them nearer, so the two keys are kept,
// without a warning, and every frame plays within the bound and three float steps of the largest
// angle), a million radians (more quarter turns than four times the cap of keys are
// checked: keyed anew up to the cap, with its warning), keys at every one of 20,000 frames, and a key that is no
// number (left out, with a warning), a turn's too in a scene a million frames long (the rest of its
// keys kept as they are), and a turn of one value that repeats over a million frames (its keys
// kept, without a warning). Each save writes its file within a few MB, says one warning at most,
// writes no number that is none, and leaves the scene as it stood.
TEST_F(XsiPlayedMotion, UnwieldyMotionsSaveWithinBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::function<void(ox_NODE_ANIMATION*)> keys;
        int curveKeys;        // of the Z rotation, or -1 for any
        const char* warning;  // what the one warning says; null: none
        int played = 0;       // the frames 0..played compared with the original's; 0: none
    } kCases[] = {
        {"20 turns between two keys", [](ox_NODE_ANIMATION* a) {
             Turn(a, 0, 0, 0, 0);
             Turn(a, 1e6f / 30, 0, 0, static_cast<float>(20 * 2 * kPi));
         }, 2, nullptr},
        {"100 turns over 1,000 frames", [](ox_NODE_ANIMATION* a) {
             Turn(a, 0, 0, 0, 0);
             Turn(a, 1000.0f / 30, 0, 0, static_cast<float>(100 * 2 * kPi));
         }, 2, nullptr, 1000},
        {"300 turns over 1,000 frames", [](ox_NODE_ANIMATION* a) {
             Turn(a, 0, 0, 0, 0);
             Turn(a, 1000.0f / 30, 0, 0, static_cast<float>(300 * 2 * kPi));
         }, 2, nullptr, 1000},
        {"5,000 turns between two keys", [](ox_NODE_ANIMATION* a) {
             Turn(a, 0, 0, 0, 0);
             Turn(a, 1e6f / 30, 0, 0, static_cast<float>(5000 * 2 * kPi));
         }, 2, nullptr, 1000000},
        {"a million radians over 100,000 frames", [](ox_NODE_ANIMATION* a) {
             Turn(a, 0, 0, 0, 0);
             Turn(a, 1e5f / 30, 0, 0, 1e6f);
         }, -1, "16384"},
        {"keys at every frame", [](ox_NODE_ANIMATION* a) {
             for (int f = 0; f < 20000; ++f)
                 Place(a, f / 30.0f, f % 2 ? 1.0f : -1.0f, 0, 0);
         }, -1, nullptr},
        {"a key that is no number", [nan](ox_NODE_ANIMATION* a) {
             Place(a, 0, 0, 0, 0);
             Place(a, 1, nan, 0, 0);
             Place(a, 2, 1, 0, 0);
         }, -1, "no finite number"},
        {"a turn that is no number, a million frames long", [nan](ox_NODE_ANIMATION* a) {
             Turn(a, 0, 0, 0, 0);
             Turn(a, 1, nan, 0, 0);
             Turn(a, 2, 0, 0, 0.5f);
             Place(a, 0, 0, 0, 0);
             Place(a, 1e6f / 30, 0, 0, 0);
         }, 2, "no finite number"},
        {"a turn of one value repeating over a million frames", [](ox_NODE_ANIMATION* a) {
             Turn(a, 0, 0, 0, 0.3f);
             Turn(a, 1, 0, 0, 0.3f);
             a->SetTrackFlags(kOxTrackRotation, kOxTrackRepeatAfter);
             Place(a, 0, 0, 0, 0);
             Place(a, 1e6f / 30, 0, 0, 0);
         }, 2, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_DUMMY* spinner = Dummy("spinner", Translation(0, 0, 0));
        c.keys(animation->GetNodeAnimation(spinner));
        animation->Prepare(0);
        animation->SetTime(0);
        const ox_MATRIX before = spinner->Matrix();
        std::string text;
        ox_SCENE* back = SavedAndOpened(0, false, &text);
        ASSERT_NE(back, nullptr);
        EXPECT_LT(text.size(), 4u << 20);
        if (c.played > 0) {
            // Every frame within the key save's bound: 1e-4 and three float steps of the largest
            // angle, which no key of floats plays nearer.
            ox_NODE_ANIMATION* original = animation->GetNodeAnimation(spinner);
            ox_NODE_ANIMATION* read = NodeAnimationOf(back, NodeNamed(back, "spinner"));
            ASSERT_NE(read, nullptr);
            float largest = 0;
            for (int k = 0; k < original->GetKeyCount(kOxTrackRotation); ++k) {
                ox_VECTOR angles;
                int order = 0;
                if (static_cast<ox_ROTKEY*>(original->GetKey(kOxTrackRotation, k))->GetEuler(&angles, &order))
                    largest = std::max({largest, std::fabs(angles.x), std::fabs(angles.y), std::fabs(angles.z)});
            }
            const double bound = kNear + 3 *  (static_cast<double>(std::nextafter(largest, HUGE_VALF)) - largest);
            int off = 0, first = -1;
            double worst = 0;
            for (int frame = 0; frame <= c.played; ++frame) {
                ox_MATRIX want, got;
                original->Evaluate(static_cast<float>(frame / 30.0), &want, nullptr);
                read->Evaluate(static_cast<float>(frame / 30.0), &got, nullptr);
                double miss = 0;
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 3; ++k)
                        miss = std::max(miss, std::fabs(got.m[r][k] - want.m[r][k]));
                if (!(miss <= bound) && off++ == 0)
                    first = frame;
                worst = std::max(worst, miss);
            }
            EXPECT_EQ(off, 0) << "first at frame " << first << ", worst " << worst << " for a bound of " << bound;
        }
        EXPECT_EQ(NonFiniteWords(text), std::vector<std::string>{});
        const std::vector<LogLine> log = Log();
        EXPECT_EQ(log.size(), c.warning ? 1u : 0u) << testing::PrintToString(log);
        if (c.warning && !log.empty()) {
            EXPECT_NE(log[0].text.find(c.warning), std::string::npos) << log[0].text;
            EXPECT_NE(log[0].text.find("\"spinner\""), std::string::npos) << log[0].text;
        }
        if (c.curveKeys >= 0) {
            EXPECT_EQ(CurveFrames(text, "spinner-ROTATION-Z").size(), static_cast<size_t>(c.curveKeys));
        }
        EXPECT_EQ(animation->GetTime(), 0.0f);
        EXPECT_EQ(spinner->Matrix().Equals(before), 1) << "the save moved the node";
    }
}

// A node whose matrix holds a number that is not finite (a place, a turn or a scale), or a scale too
// large for a float, beside a node that is whole: saves with the animation off, with keys and with
// samples write its transform with that value as none (no move, no turn, a scale of 1), write no
// "nan" or "inf", and say so in one warning naming it. Opened again, it stands where finite numbers
// say and the other node is where it was.
TEST_F(XsiPlayedMotion, ATransformThatIsNoNumberIsWrittenAsNoneWithOneWarning) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::function<void(ox_MATRIX*)> spoil;
        std::array<float, 3> place;  // where it comes back, with no turn and a scale of 1
        bool placed;                 // false: somewhere finite
    } kCases[] = {
        {"a place that is no number", [nan](ox_MATRIX* m) { m->m[3][0] = nan; }, {0, 2, 3}, true},
        {"a place of minus infinity", [inf](ox_MATRIX* m) { m->m[3][2] = -inf; }, {1, 2, 0}, true},
        {"a turn that is no number", [nan](ox_MATRIX* m) { m->m[0][1] = m->m[1][0] = nan; }, {1, 2, 3}, true},
        {"a scale of infinity", [inf](ox_MATRIX* m) { m->m[1][1] = inf; }, {1, 2, 3}, true},
        {"a scale too large for a float", [](ox_MATRIX* m) { m->m[0][0] = m->m[0][1] = 3e38f; }, {}, false},
    };
    const struct {
        const char* what;
        int animation;
        int sampled;
    } kSaves[] = {{"animation off", 0, 0}, {"keys", 1, 0}, {"samples", 1, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_MATRIX odd = Translation(1, 2, 3);
        c.spoil(&odd);
        Dummy("odd", odd);
        const ox_MATRIX whole = Translation(-4, 5, 6);
        ox_DUMMY* steady = Dummy("steady", whole);
        Place(animation->GetNodeAnimation(steady), 0, -4, 5, 6);
        Place(animation->GetNodeAnimation(steady), 1, -4, 5, 7);
        animation->Prepare(0);
        animation->SetTime(0);
        for (const auto& s : kSaves) {
            SCOPED_TRACE(s.what);
            SetOption("anim\\enable", s.animation);
            for (const int version : {0, 2}) {
                SCOPED_TRACE(testing::Message() << "version " << version);
                std::string text;
                ox_SCENE* back = SavedAndOpened(version, s.sampled != 0, &text);
                ASSERT_NE(back, nullptr);
                EXPECT_EQ(NonFiniteWords(text), std::vector<std::string>{});
                const std::vector<LogLine> log = Log();
                ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
                EXPECT_EQ(log[0].kind, 2);
                EXPECT_NE(log[0].text.find("\"odd\""), std::string::npos) << log[0].text;
                EXPECT_NE(log[0].text.find("no finite number"), std::string::npos) << log[0].text;
                ox_NODE* again = NodeNamed(back, "odd");
                ASSERT_NE(again, nullptr);
                const ox_MATRIX& m = again->Matrix();
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3; ++k) {
                        EXPECT_TRUE(std::isfinite(m.m[r][k])) << r << " " << k;
                        if (c.placed) {
                            EXPECT_NEAR(m.m[r][k], r == k ? 1.0 : 0.0, 1e-6) << r << " " << k;
                        }
                    }
                for (int k = 0; k < 3; ++k) {
                    EXPECT_TRUE(std::isfinite(m.m[3][k])) << k;
                    if (c.placed) {
                        EXPECT_NEAR(m.m[3][k], c.place[static_cast<size_t>(k)], 1e-6) << k;
                    }
                }
                ox_NODE* other = NodeNamed(back, "steady");
                ASSERT_NE(other, nullptr);
                EXPECT_EQ(other->Matrix().Equals(whole), 1);
            }
        }
    }
}

// A camera and a spot aimed at a null whose place is no finite number at the save's time (a key
// of NaN, infinity or minus infinity halfway): in every version, with keys and with samples, the
// file holds no such word, one warning names both, and opened again each stands and looks where it
// did at the ends, where its target has a place.
TEST_F(XsiPlayedMotion, AnAimThatIsNoNumberAtTheSaveIsWrittenFiniteWithOneWarning) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float spoilt : {nan, inf, -inf}) {
        SCOPED_TRACE(testing::Message() << "a key of " << spoilt);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_DUMMY* goal = Dummy("goal", Translation(4, 3, 1));
        ox_NODE_ANIMATION* moving = animation->GetNodeAnimation(goal);
        Place(moving, 0, 4, 3, 1);
        Place(moving, 0.5f, spoilt, 3, 1);
        Place(moving, 1, 4, 3, 2);
        ox_CAMERA* camera = Looking("cam", {0, -5, 1}, {0, 0, 1});
        camera->SetTargetNode(goal);
        AimedLight("spot", kOxLightSpot, Translation(3, -2, 4), goal);
        animation->Prepare(0);
        animation->SetTime(0.5f);
        const Frames want = ShownAt(scene_, {"cam", "spot"}, 30, 30);
        animation->SetTime(0.5f);
        ExpectEverySaveSays({"no finite number", "\"cam\"", "\"spot\""}, {},
                            [&](ox_SCENE* back, const std::string& text) {
                                EXPECT_EQ(NonFiniteWords(text), std::vector<std::string>{});
                                const Frames got = ShownAt(back, {"cam", "spot"}, 30, 30);
                                for (const std::string name : {"cam", "spot"})
                                    for (const int frame : {0, 30}) {
                                        SCOPED_TRACE(testing::Message() << name << " at frame " << frame);
                                        const std::vector<double>& a = want.at(name)[static_cast<size_t>(frame)];
                                        const std::vector<double>& b = got.at(name)[static_cast<size_t>(frame)];
                                        EXPECT_EQ(a.size(), b.size());
                                        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
                                            EXPECT_NEAR(b[i], a[i], kNear) << i;
                                    }
                                animation->SetTime(0.5f);
                                return std::string();
                            });
    }
}

// A camera whose field of view, near plane and one field-of-view key are no finite number, and a
// spot whose colour and cone are none: saves with the animation off, with keys and with samples
// write no "nan" or "inf", and one warning names both.
TEST_F(XsiPlayedMotion, CameraAndLightValuesThatAreNoNumberAreLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ox_ANIMATION* animation = Animation(30);
    ox_CAMERA* camera = Looking("cam", {0, -5, 1}, {0, 0, 1});
    camera->fov = nan;
    camera->SetClip(inf, 100);
    ox_KEYTRACK* fov = animation->GetValueTrack(camera, 501);
    for (const auto& [time, angle] : {std::pair{0.0f, 0.8f}, {0.5f, nan}, {1.0f, 0.6f}})
        fov->AddKey(time)->SetFloat(angle);
    ox_LIGHT* spot = AimedLight("spot", kOxLightSpot, Translation(3, -2, 4), nullptr);
    spot->colour = {nan, 1, 1};
    spot->inner = inf;
    Place(animation->GetNodeAnimation(camera), 0, 0, -5, 1);
    Place(animation->GetNodeAnimation(camera), 1, 0, -4, 1);
    animation->Prepare(0);
    for (const auto& [enable, sampled] : {std::pair{0, false}, {1, false}, {1, true}})
        for (const int version : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "animation " << enable << (sampled ? ", samples" : ", keys")
                                            << ", version " << version);
            SetOption("anim\\enable", enable);
            std::string text;
            ASSERT_NE(SavedAndOpened(version, sampled, &text), nullptr);
            EXPECT_EQ(NonFiniteWords(text), std::vector<std::string>{});
            const std::vector<LogLine> log = Log();
            ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
            EXPECT_NE(log[0].text.find("\"cam\""), std::string::npos) << log[0].text;
            EXPECT_NE(log[0].text.find("\"spot\""), std::string::npos) << log[0].text;
        }
}

// The cost of a key save follows the keys it writes: 200 cameras aimed at a moving null, each
// under a null of its own, and a null moving straight over a million frames with a camera aimed at
// it. Each save writes a few keys a camera and takes well under a second of processor time in an
// optimised build.
TEST_F(XsiPlayedMotion, SavesCostWhatTheirKeysCost) {
    const auto processorSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const struct {
        const char* what;
        int cameras;
        float seconds;  // of the null's straight run
        size_t mostBytes;
    } kScenes[] = {{"200 aimed cameras", 200, 2, 4u << 20}, {"a million frames", 1, 1e6f / 30, 64u << 10}};
    for (const auto& s : kScenes) {
        SCOPED_TRACE(s.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_DUMMY* mover = Dummy("mover", Translation(-1000, 20, 0));
        Place(animation->GetNodeAnimation(mover), 0, -1000, 20, 0);
        Place(animation->GetNodeAnimation(mover), s.seconds, 1000, 20, 5);
        for (int i = 0; i < s.cameras; ++i) {
            const std::string name = "cam" + std::to_string(i);
            ox_DUMMY* holder = Dummy(("holder" + std::to_string(i)).c_str(), Translation(static_cast<float>(i), 0, 0));
            Place(animation->GetNodeAnimation(holder), 0, static_cast<float>(i), 0, 0);
            Place(animation->GetNodeAnimation(holder), 1, static_cast<float>(i), 1, 0);
            ox_CAMERA* camera = Looking(name.c_str(), {0, 0, 0}, {0, 1, 0});
            const ox_MATRIX at = Translation(static_cast<float>(i), -10, 1);
            camera->SetMatrix(&at);
            camera->SetParent(holder);
            camera->SetTargetNode(mover);
        }
        animation->Prepare(0);
        SetOption("anim\\sampleanimation", 0);
        const std::string path = dir_.File("cost.xsi");
        const double before = processorSeconds();
        ASSERT_EQ(scene_->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
        const double took = processorSeconds() - before;
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        EXPECT_LT(FileBytes(path).size(), s.mostBytes);
        const std::string over = OverOptimisedBound(s.what, took, 0.5, "s");
        EXPECT_TRUE(over.empty()) << over;
    }
}


// A stream that takes whatever is written, named as a dotXSI file in the test's folder.
class SinkStream final : public StubStream {
public:
    explicit SinkStream(std::u16string name) : StubStream(std::move(name)) {}
    int Write(const void*, int count) override { return count; }
    int WriteLineA(const char*) override { return 1; }
};

double XsiPlayedMotion::ChainWorldsPerItem(bool cameras, int n, bool sampled, int lastFrame, bool keyedEveryFrame) {
    scene_ = NewScene();
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* goal = MovingGoal(animation);
    ox_NODE* above = nullptr;
    const float end = static_cast<float>(lastFrame) / 30;
    for (int i = 0; i < n; ++i) {
        const std::string name = "item" + std::to_string(i);
        ox_NODE* node = nullptr;
        if (cameras) {
            ox_CAMERA* camera = Looking(name.c_str(), {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
            camera->SetTargetNode(goal);
            node = camera;
        } else {
            node = AimedLight(name.c_str(), kOxLightSpot, Translation(0, 0, 0), goal);
        }
        const ox_MATRIX at = Translation(0.1f * static_cast<float>(i + 1), 0, 0);
        node->SetMatrix(&at);
        node->SetParent(above);
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(node);
        Place(own, 0, 0.1f, 0, 0);
        Place(own, end, above ? 0.12f : 0.2f, 0.01f, 0);
        Turn(own, 0, 0, 0, 0);
        Turn(own, end, 0.01f * static_cast<float>(i % 3), 0, 0.02f * static_cast<float>(i % 5 - 2));
        for (int frame = 1; keyedEveryFrame && frame < lastFrame; ++frame) {
            const float f = static_cast<float>(frame) / static_cast<float>(lastFrame);
            Place(own, static_cast<float>(frame) / 30, 0.1f + 0.02f * f, 0.01f * f * f,
                  0.001f * static_cast<float>(frame % 2));
        }
        above = node;
    }
    animation->Prepare(0);
    SetOption("anim\\sampleanimation", sampled ? 1 : 0);
    OX_API* const heldApi = XsiApi();
    const HMODULE heldModule = XsiModule();
    XsiSetApi(api_, nullptr);
    SinkStream stream(OxToWide(dir_.File("chain.xsi")));
    TXSIWriter writer(&stream, scene_);
    EXPECT_EQ(writer.Write(), 1);
    XsiSetApi(heldApi, heldModule);
    OxClearMessageLog();
    return static_cast<double>(writer.WorldEvaluations()) / n;
}

// Chains of spot lights and of cameras 10 and 40 deep over 30 frames, saved with keys and with
// samples: the worlds the save works out come to no more an item at 40 than at 10; and chains 20
// and 200 deep over 400 frames, each item keyed at every frame (80,000 item frames, past what the
// save's tables hold before they let worlds go): no more an item at 200 than at 20. A save that
// walked each item's chain for each of its frames, or emptied a table when full and so walked the
// deep chain to its top again for each item, would count many times as many.
TEST_F(XsiPlayedMotion, AChainsWorldsAreWorkedOutOnceAFrame) {
    for (const bool cameras : {false, true})
        for (const bool sampled : {false, true}) {
            SCOPED_TRACE(testing::Message() << (cameras ? "cameras" : "spot lights") << (sampled ? ", samples" : ", keys"));
            const double shallow = ChainWorldsPerItem(cameras, 10, sampled, 30, false);
            const double deep = ChainWorldsPerItem(cameras, 40, sampled, 30, false);
            EXPECT_GT(shallow, 0);
            EXPECT_LE(deep, 1.25 * shallow) << "per item: " << shallow << " at 10, " << deep << " at 40";
        }
}

// Too slow for the sanitizers: CI runs the long chains in its optimised pass.
TEST_F(XsiPlayedMotion, AChainsWorldsAreWorkedOutOnceAFramePastTheTablesBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "chains of 20 and 200 over 400 frames, eight saves: the optimised pass runs them";
#else
    constexpr int kLastFrame = 400;
    for (const bool cameras : {false, true})
        for (const bool sampled : {false, true}) {
            SCOPED_TRACE(testing::Message() << (cameras ? "cameras" : "spot lights") << (sampled ? ", samples" : ", keys"));
            const double shallow = ChainWorldsPerItem(cameras, 20, sampled, kLastFrame, true);
            const double deep = ChainWorldsPerItem(cameras, 200, sampled, kLastFrame, true);
            EXPECT_GT(shallow, 0);
            EXPECT_LE(deep, 1.25 * shallow) << "per item: " << shallow << " at 20, " << deep << " at 200";
        }
#endif
}

// Values the file cannot hold, met at frames away from the save's time: a null scaled to 0 on y
// with x keyed from 1 to 0, turning, carrying a camera that carries a null; a camera with a bank
// key of minus infinity at frame 0; a null under a camera with a key of NaN at frame 14; a distant
// light with a scale key of minus infinity at frame 2 carrying two nulls (each value beside keys that
// are numbers); a moving camera whose own interest lies on its eye, which the file's interest cannot
// show; a camera and a spot light aimed at a null that passes straight above them at frame 20, where
// they look along their up; a spot light carrying the null it is aimed at, whose pitch key at frame
// 0 is NaN, and a camera and a spot light aimed at a null whose place key at frame 5 is NaN (the
// aimed items look where no number says: named with their targets); a null whose last place key is
// minus infinity carrying a camera that carries a null (they stand where no number says from frame
// 6 on: named with it); a spot light and a camera
// aimed at a moving null and scaled to 0 on y at the first and last frame, each carrying two nulls
// (their interest taken where they have no inverse); a mirrored null carrying an aimed camera that
// carries a null; a camera aimed at a null it carries and a spot light aimed at a sibling. Saved in
// every version with keys and with samples, with the scene at 0.9, 0, 0.3333333, the last frame
// and 7 frames past it, each save gives the same warnings, the warning of the kind naming the
// items whose values they are, and writes no "nan" or "inf".
TEST_F(XsiPlayedMotion, ValuesAFileCannotHoldAreNamedWhateverTheSceneTime) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const char* const kNoNumber = "no finite number";
    const struct {
        const char* what;
        std::function<void(ox_ANIMATION*)> build;
        const char* saying;              // words of the warning that names them (none: no check)
        std::vector<std::string> named;  // in that warning of every save
    } kScenes[] = {
        {"a null scaled to nothing on y",
         [&](ox_ANIMATION* a) {
             ox_DUMMY* flat = Dummy("flat", Translation(1, 0, 0));
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(flat);
             const ox_VECTOR from = {1, 0, 1}, to = {0, 0, 1};
             own->AddScaleKey(0)->SetValue(&from);
             own->AddScaleKey(1)->SetValue(&to);
             Turn(own, 0, 0, 0, 0);
             Turn(own, 1, 0.3f, 0.2f, 0.9f);
             ox_CAMERA* camera = Looking("rider", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
             const ox_MATRIX at = Translation(1, 2, 3);
             camera->SetMatrix(&at);
             camera->SetParent(flat);
             Place(a->GetNodeAnimation(camera), 0, 0, 2, 3);
             Place(a->GetNodeAnimation(camera), 1, 1, 2, 3);
             Dummy("end", Translation(1, 3, 3), camera);
         },
         "scaled to nothing",
         {"\"flat\""}},
        {"a camera with a bank of minus infinity at frame 0",
         [&](ox_ANIMATION* a) {
             ox_CAMERA* camera = Looking("banked", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(camera);
             const ox_VECTOR bad = {0, 0, -inf};
             own->AddRotationKey(0)->SetEulerOrdered(&bad, kOxEulerXYZ);
             Turn(own, 1.0f / 30, 0, 0.1f, 0);
             Turn(own, 0.5f, 0, 0.2f, 0.1f);
             Turn(own, 1, 0, 0.4f, 0.3f);
         },
         kNoNumber,
         {"\"banked\""}},
        {"a null under a camera with a key of NaN at frame 14",
         [&](ox_ANIMATION* a) {
             ox_CAMERA* camera = Looking("holder", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(camera);
             Place(own, 0, 0, 0, 0);
             Place(own, 13.0f / 30, 1, 0, 0);
             Place(own, 14.0f / 30, nan, 1, 0);
             Place(own, 15.0f / 30, 1, 0, 0);
             Place(own, 1, 2, 0, 0);
             Dummy("carried", Translation(0, 1, 0), camera);
         },
         kNoNumber,
         {"\"holder\""}},
        {"a null whose last place key, at frame 12, is minus infinity, carrying a camera that carries a null",
         [&](ox_ANIMATION* a) {
             ox_DUMMY* lost = Dummy("lost", Translation(0, 0, 0));
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(lost);
             Place(own, 0, 0, 0, 0);
             Place(own, 6.0f / 30, 0, 0, 1);
             Place(own, 12.0f / 30, 0, 0, -inf);
             ox_CAMERA* camera = Looking("riding", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
             const ox_MATRIX at = Translation(1, 0, 0);
             camera->SetMatrix(&at);
             camera->SetParent(lost);
             Place(a->GetNodeAnimation(camera), 0, 1, 0, 0);
             Place(a->GetNodeAnimation(camera), 1, 1, 1, 0);
             Dummy("pinned", Translation(1, 1, 1), camera);
         },
         kNoNumber,
         {"\"lost\"", "\"riding\"", "\"pinned\""}},
        {"a distant light with a scale of minus infinity at frame 2",
         [&](ox_ANIMATION* a) {
             ox_LIGHT* sun = AimedLight("sun", kOxLightInfinite, Translation(0, 5, 0), nullptr);
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(sun);
             const ox_VECTOR one = {1, 1, 1}, bad = {1, -inf, 1};
             own->AddScaleKey(0)->SetValue(&one);
             own->AddScaleKey(1.0f / 30)->SetValue(&one);
             own->AddScaleKey(2.0f / 30)->SetValue(&bad);
             own->AddScaleKey(3.0f / 30)->SetValue(&one);
             own->AddScaleKey(1)->SetValue(&one);
             Place(own, 0, 0, 5, 0);
             Place(own, 1, 1, 5, 0);
             Dummy("ray", Translation(0, 4, 0), sun);
             Dummy("beam", Translation(1, 5, 0), sun);
         },
         kNoNumber,
         {"\"sun\""}},
        {"a moving camera whose interest lies on its eye",
         [&](ox_ANIMATION* a) {
             ox_CAMERA* camera = Looking("staring", {0, 0, 0}, {0, 0, 0}, {0, 1, 0});
             Place(a->GetNodeAnimation(camera), 0, 0, 0, 0);
             Place(a->GetNodeAnimation(camera), 1, 1, 2, 0);
         },
         "look nowhere",
         {"\"staring\""}},
        {"a camera and a spot light aimed at a null straight above them at frame 20",
         [&](ox_ANIMATION* a) {
             ox_DUMMY* over = Dummy("over", Translation(6, 5, -6));
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(over);
             Place(own, 0, 6, 5, -6);
             Place(own, 20.0f / 30, 0, 5, 0);
             Place(own, 1, -6, 5, 6);
             ox_CAMERA* camera = Looking("upward", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
             camera->SetTargetNode(over);
             AimedLight("lamp", kOxLightSpot, Translation(0, 0, 0), over);
         },
         "look along their up direction",
         {"\"upward\"", "\"lamp\""}},
        {"a spot light carrying the null it is aimed at, whose pitch key at frame 0 is NaN",
         [&](ox_ANIMATION* a) {
             ox_LIGHT* lamp = AimedLight("lamp", kOxLightSpot, Translation(0, 0, 5), nullptr);
             Place(a->GetNodeAnimation(lamp), 0, 0, 0, 5);
             Place(a->GetNodeAnimation(lamp), 1, 1, 0, 5);
             ox_DUMMY* held = Dummy("held", Translation(0, 0, 1), lamp);
             lamp->target = held;
             lamp->OnChanged(0);
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(held);
             Turn(own, 0, nan, 0, 0);
             Turn(own, 1.0f / 30, 0.1f, 0, 0);
             Turn(own, 1, 0.4f, 0.2f, 0);
             Place(own, 0, 0, 0, -4);
             Place(own, 1, 1, 0, -4);
         },
         kNoNumber,
         {"\"lamp\"", "\"held\""}},
        {"a camera and a spot light aimed at a null whose place key at frame 5 is NaN",
         [&](ox_ANIMATION* a) {
             ox_DUMMY* goal = Dummy("goal", Translation(4, 3, 1));
             ox_NODE_ANIMATION* moving = a->GetNodeAnimation(goal);
             Place(moving, 0, 4, 3, 1);
             Place(moving, 5.0f / 30, nan, 3, 1);
             Place(moving, 1, 4, 3, 2);
             ox_CAMERA* camera = Looking("cam", {0, -5, 1}, {0, 0, 1});
             camera->SetTargetNode(goal);
             AimedLight("spot", kOxLightSpot, Translation(3, -2, 4), goal);
         },
         kNoNumber,
         {"\"cam\"", "\"spot\"", "\"goal\""}},
        {"a null keyed to a scale of 0 on y and back, turning, carrying a null and a camera",
         [&](ox_ANIMATION* a) {
             ox_DUMMY* squash = Dummy("squash", Translation(1, 0, 0));
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(squash);
             const ox_VECTOR one = {1, 1, 1}, flat = {1, 0, 1};
             own->AddScaleKey(0)->SetValue(&one);
             own->AddScaleKey(0.5f)->SetValue(&flat);
             own->AddScaleKey(1)->SetValue(&one);
             Turn(own, 0, 0, 0, 0);
             Turn(own, 1, 0.3f, 0.2f, 0.9f);
             ox_DUMMY* tip = Dummy("tip", Translation(1, 2, 0), squash);
             Place(a->GetNodeAnimation(tip), 0, 0, 2, 0);
             Place(a->GetNodeAnimation(tip), 1, 1, 2, 1);
             ox_CAMERA* camera = Looking("eye", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
             const ox_MATRIX at = Translation(1, 1, 3);
             camera->SetMatrix(&at);
             camera->SetParent(squash);
         },
         "scaled to nothing",
         {"\"squash\""}},
        {"a spot light and a camera aimed at a moving null, scaled to 0 on y at the ends, each carrying two nulls",
         [&](ox_ANIMATION* a) {
             ox_DUMMY* goal = MovingGoal(a);
             ox_LIGHT* lamp = AimedLight("flatlamp", kOxLightSpot, Translation(0, 0, 3), goal);
             ox_CAMERA* camera = Looking("flatcam", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
             const ox_MATRIX at = Translation(3, 0, 0);
             camera->SetMatrix(&at);
             camera->SetTargetNode(goal);
             const ox_VECTOR one = {1, 1, 1}, flat = {1, 0, 1};
             for (ox_NODE* n : {static_cast<ox_NODE*>(lamp), static_cast<ox_NODE*>(camera)}) {
                 ox_NODE_ANIMATION* own = a->GetNodeAnimation(n);
                 own->AddScaleKey(0)->SetValue(&flat);
                 own->AddScaleKey(0.5f)->SetValue(&one);
                 own->AddScaleKey(1)->SetValue(&flat);
                 const ox_MATRIX& m = n->Matrix();
                 Place(own, 0, m.m[3][0], m.m[3][1], m.m[3][2]);
                 Place(own, 1, m.m[3][0] + 1, m.m[3][1], m.m[3][2]);
             }
             Dummy("n1", Translation(1, 1, 3), lamp);
             ox_DUMMY* n2 = Dummy("n2", Translation(0, 1, 4), lamp);
             Place(a->GetNodeAnimation(n2), 0, 0, 1, 1);
             Place(a->GetNodeAnimation(n2), 1, 1, 1, 1);
             Dummy("c1", Translation(4, 1, 0), camera);
             ox_DUMMY* c2 = Dummy("c2", Translation(3, 1, 1), camera);
             Place(a->GetNodeAnimation(c2), 0, 0, 1, 1);
             Place(a->GetNodeAnimation(c2), 1, 1, 1, 1);
         },
         "scaled to nothing",
         {"\"flatcam\"", "\"c1\"", "\"c2\""}},
        {"a mirrored null turning, carrying a camera aimed at a moving null",
         [&](ox_ANIMATION* a) {
             ox_DUMMY* mirror = Dummy("mirror", Translation(0, 0, 0));
             ox_NODE_ANIMATION* own = a->GetNodeAnimation(mirror);
             const ox_VECTOR from = {-1, 1, 1}, to = {-1, 2, 0.5f};
             own->AddScaleKey(0)->SetValue(&from);
             own->AddScaleKey(1)->SetValue(&to);
             Turn(own, 0, 0, 0, 0);
             Turn(own, 1, 0.2f, 0.5f, 0.7f);
             ox_CAMERA* camera = Looking("seer", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
             const ox_MATRIX at = Translation(0, -3, 1);
             camera->SetMatrix(&at);
             camera->SetParent(mirror);
             camera->SetTargetNode(MovingGoal(a));
             Dummy("ridden", Translation(0, -3, 2), camera);
         },
         "needs a shear",
         {"\"ridden\""}},
        {"a camera aimed at a null it carries, a spot light aimed at the camera's sibling",
         [&](ox_ANIMATION* a) {
             ox_DUMMY* stand = Dummy("stand", Translation(0, 0, 0));
             Turn(a->GetNodeAnimation(stand), 0, 0, 0, 0);
             Turn(a->GetNodeAnimation(stand), 1, 0, 0, 2.5f);
             ox_CAMERA* camera = Looking("watcher", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
             const ox_MATRIX at = Translation(2, 0, 1);
             camera->SetMatrix(&at);
             camera->SetParent(stand);
             ox_DUMMY* mark = Dummy("mark", Translation(2, 3, 1), camera);
             Place(a->GetNodeAnimation(mark), 0, 0, 3, 0);
             Place(a->GetNodeAnimation(mark), 1, 1, 2, -1);
             camera->SetTargetNode(mark);
             ox_DUMMY* post = Dummy("post", Translation(-2, 1, 0), stand);
             AimedLight("beam", kOxLightSpot, Translation(-2, -2, 2), post)->SetParent(stand);
         },
         nullptr,
         {}},
    };
    for (const auto& c : kScenes) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        c.build(animation);
        animation->Prepare(0);
        for (const int version : {0, 1, 2})
            for (const bool sampled : {false, true}) {
                SCOPED_TRACE(testing::Message() << "version " << version << (sampled ? ", samples" : ", keys"));
                std::vector<LogLine> first;
                for (const float time : {0.9f, 0.0f, 0.3333333f, 1.0f, 1.0f + 7.0f / 30}) {
                    SCOPED_TRACE(testing::Message() << "at time " << time);
                    animation->SetTime(time);
                    std::string text;
                    ASSERT_NE(SavedAndOpened(version, sampled, &text), nullptr);
                    EXPECT_EQ(NonFiniteWords(text), std::vector<std::string>{});
                    const std::vector<LogLine> log = Log();
                    if (first.empty())
                        first = log;
                    else
                        EXPECT_EQ(log, first);
                    if (!c.saying) {
                        EXPECT_EQ(log, std::vector<LogLine>{});
                        continue;
                    }
                    const auto line = std::find_if(log.begin(), log.end(), [&](const LogLine& l) {
                        return l.text.find(c.saying) != std::string::npos;
                    });
                    ASSERT_NE(line, log.end()) << testing::PrintToString(log);
                    for (const std::string& name : c.named)
                        EXPECT_NE(line->text.find(name), std::string::npos) << line->text;
                }
            }
    }
}

// A null turning about a pivot its children do not share, scaled along its axes (mirrored, and
// not), carrying a camera and a null that move, the null carrying another: the matrix it hands
// them is not the one its model is written with, so a sampled save samples them from their poses.
// Every save gives each back at every frame, with nothing to say.
TEST_F(XsiPlayedMotion, WhatRidesOnAPivotItsParentKeepsComesBackFromEverySave) {
    for (const float mirror : {-1.0f, 1.0f}) {
        SCOPED_TRACE(mirror < 0 ? "mirrored" : "not mirrored");
        scene_ = NewScene();
        ox_ANIMATION* a = Animation(30);
        ox_DUMMY* carrier = Dummy("carrier", Translation(0, 0, 0));
        ox_NODE_ANIMATION* own = a->GetNodeAnimation(carrier);
        const ox_VECTOR pivot = {0.5f, -0.3f, 0.2f};
        own->SetPivot(&pivot);
        const ox_VECTOR from = {6 * mirror, 1.5f, 1}, to = {5 * mirror, 1, 2};
        own->AddScaleKey(0)->SetValue(&from);
        own->AddScaleKey(1)->SetValue(&to);
        Turn(own, 0, 0.3f, 0.6f, 0.5f);
        Turn(own, 1, 1.9f, -1.4f, 3.0f);
        Place(own, 0, 0, 0, 0);
        Place(own, 1, 1, 2, 0);
        ox_CAMERA* camera = Looking("rider", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
        const ox_MATRIX at = Translation(0.2f, -0.3f, 0.1f);
        camera->SetMatrix(&at);
        camera->SetParent(carrier);
        Place(a->GetNodeAnimation(camera), 0, 0.2f, -0.3f, 0.1f);
        Place(a->GetNodeAnimation(camera), 1, 0.1f, -0.3f, 0.1f);
        ox_DUMMY* kid = Dummy("kid", Translation(1, 2, 3), carrier);
        Place(a->GetNodeAnimation(kid), 0, 0.1f, 0.2f, 0.3f);
        Place(a->GetNodeAnimation(kid), 1, 0.2f, 0.1f, 0.3f);
        ox_DUMMY* grandchild = Dummy("grandchild", Translation(1, 2, 4), kid);
        Turn(a->GetNodeAnimation(grandchild), 0, 0, 0, 0);
        Turn(a->GetNodeAnimation(grandchild), 1, 0, 0.7f, 0.2f);
        a->Prepare(0);
        a->SetTime(0);
        ExpectSavesPlayAsTheScene({"carrier", "rider", "kid", "grandchild"}, 30, 30, true);
    }
}

// Nulls scaled to nothing along one or two axes, held there, keyed to it or from it, moving and
// turning, each carrying a null with a motion of its own and a spot light; a spot light and a
// camera aimed at a moving null, held at 0 along an axis: a flat model's axes of no length hold no turn, but its
// place and the axes it keeps do, and so does all a flat null carries, whose every axis lies
// within the null's. Every save (keys and samples, every version) gives each of them back at
// every frame, and warns of nothing but flat models and riders of aimed ones.
TEST_F(XsiPlayedMotion, WhatIsScaledToNothingAlongAnAxisComesBackWhereItStood) {
    const struct {
        const char* what;
        ox_VECTOR from, to;  // the flat model's scale at 0 and 1 s
        int aimed;           // the flat model: 0 a null, 1 a spot light or 2 a camera aimed at a moving null
    } kCases[] = {
        {"held at 0 on y", {1.4f, 0, 0.8f}, {1.4f, 0, 0.8f}, 0},
        {"keyed to 0 on x and z", {1, 1.2f, 1}, {0, 1.2f, 0}, 0},
        {"keyed from 0 on z", {0.7f, 1.5f, 0}, {0.7f, 1.5f, 1}, 0},
        {"an aimed spot light held at 0 on x", {0, 1, 1}, {0, 1, 1}, 1},
        {"an aimed camera held at 0 on y, keyed from 0 on x", {0, 0, 1}, {0.7f, 0, 1}, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_NODE* flat = nullptr;
        if (c.aimed == 1) {
            flat = AimedLight("flat", kOxLightSpot, Translation(1, 0, 2), MovingGoal(animation));
        } else if (c.aimed == 2) {
            ox_CAMERA* camera = Looking("flat", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
            camera->SetTargetNode(MovingGoal(animation));
            flat = camera;
        } else {
            flat = Dummy("flat", Translation(1, 0, 2));
        }
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(flat);
        own->AddScaleKey(0)->SetValue(&c.from);
        own->AddScaleKey(1)->SetValue(&c.to);
        Place(own, 0, 1, 0, 2);
        Place(own, 1, -1, 2, 1);
        Turn(own, 0, 0.3f, -0.2f, 0.1f);
        Turn(own, 1, -0.5f, 0.4f, 1.1f);
        ox_NODE_ANIMATION* riding = animation->GetNodeAnimation(Dummy("rider", Translation(2, 1, 3), flat));
        Place(riding, 0, 1, 1, 1);
        Place(riding, 1, 0.5f, 2, -1);
        Turn(riding, 0, 0, 0, 0);
        Turn(riding, 1, 0.6f, 0, -0.3f);
        ox_NODE* onboard = nullptr;
        if (c.aimed)
            onboard = Looking("onboard", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
        else
            onboard = AimedLight("onboard", kOxLightSpot, Translation(0, 0, 0), nullptr);
        onboard->SetParent(flat);
        Place(animation->GetNodeAnimation(onboard), 0, 0.5f, 1, -1);
        Place(animation->GetNodeAnimation(onboard), 1, 1, 1, -2);
        animation->Prepare(0);
        // An aimed light is written turned to its target: flat, that turn's plane is not the one
        // its riders lie in, and they cannot stand where they stood (they are named; the light
        // itself is compared). The aimed camera, flat along its up, keeps its own turn with
        // riders on it: they keep their places. A light flat along its beam shines no way: there its place is compared. The
        // flat camera's eye is compared; its line of sight through a flat world is not.
        const std::vector<std::string> names =
            c.aimed == 1 ? std::vector<std::string>{"flat"} : std::vector<std::string>{"flat", "rider", "onboard"};
        const Frames shown = ShownAt(scene_, names, 30, 30);
        const auto compared = [&](Frames frames) {
            for (auto& [name, numbers] : frames)
                for (size_t f = 0; f < numbers.size(); ++f)
                    if (c.aimed == 2 || std::any_of(shown.at(name)[f].begin(), shown.at(name)[f].end(),
                                                    [](double v) { return std::isnan(v); }))
                        numbers[f].resize(3);
            return frames;
        };
        const Frames want = compared(shown);
        ForEverySave(true, [&](ox_SCENE* back, const std::string&) {
            EXPECT_EQ(Differences(want, compared(ShownAt(back, names, 30, 30))), "");
            // A save that keys the flat model anew names it; one that writes its own keys
            // loses nothing and says nothing. The flat camera's up point falls on its eye. What
            // rides on the aimed light is named as laid off the plane its turn gives it.
            bool ridersNamed = false;
            for (const LogLine& line : Log()) {
                if (line.text.find("which its look lays in another plane") != std::string::npos) {
                    ridersNamed = line.text.find("\"rider\"") != std::string::npos &&
                                  line.text.find("\"onboard\"") != std::string::npos;
                    continue;
                }
                EXPECT_TRUE(line.text.find("scaled to nothing along an axis") != std::string::npos ||
                            (c.aimed && line.text.find("needs a shear") != std::string::npos) ||
                            (c.aimed == 2 && line.text.find("have no up at some frames") != std::string::npos))
                    << line.text;
            }
            EXPECT_EQ(ridersNamed, c.aimed == 1);
        });
    }
}


// An aimed camera with nothing riding on it, scaled to nothing along two axes or along its up: its
// rows span a line or a plane, which its own turn holds away from its target, and the file's
// interest rides those rows.
// After saves with keys and with samples it looks at its moving target from where it stood at
// every frame, the line of sight included (its up, flattened away, is not compared).
TEST_F(XsiPlayedMotion, AnAimedCameraWithItsUpFlattenedKeepsItsAim) {
    const struct {
        const char* what;
        ox_VECTOR from, to;  // its scale at 0 and 1 s
    } kCases[] = {
        {"held at 0 on x and y, keyed along its sight", {0, 0, 1.4f}, {0, 0, 0.6f}},
        {"held at 0 on y, keyed from 0 on x", {0, 0, 1}, {0.7f, 0, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_CAMERA* camera = Looking("flat", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
        camera->SetTargetNode(MovingGoal(animation));
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(camera);
        own->AddScaleKey(0)->SetValue(&c.from);
        own->AddScaleKey(1)->SetValue(&c.to);
        Place(own, 0, 1, 0, 2);
        Place(own, 1, -1, 2, 1);
        Turn(own, 0, 0.3f, -0.2f, 0.1f);
        Turn(own, 1, -0.5f, 0.4f, 1.1f);
        animation->Prepare(0);
        const auto eyeAndAim = [](Frames frames) {
            for (auto& [name, numbers] : frames)
                for (auto& f : numbers)
                    f.resize(6);
            return frames;
        };
        const Frames want = eyeAndAim(ShownAt(scene_, {"flat"}, 30, 30));
        ForEverySave(true, [&](ox_SCENE* back, const std::string&) {
            EXPECT_EQ(Differences(want, eyeAndAim(ShownAt(back, {"flat"}, 30, 30))), "");
        });
    }
}

// A spot light or camera aimed at a moving null, riding on a null flattened into a line (held at 0
// on two axes): the way to its target lies off that line, and no turn makes it look there. It is
// named, and keeps its place (and so does a null riding on it) at every frame. Under a null
// flattened into a plane that holds its target, it still looks at it, unnamed.
TEST_F(XsiPlayedMotion, AnAimedItemOnAFlattenedWorldItsTargetLiesOffKeepsItsPlace) {
    const struct {
        const char* what;
        ox_VECTOR base;  // the null's scale
        bool camera, named;
    } kCases[] = {
        {"a spot light under a null held at 0 on x and z", {0, 1.3f, 0}, false, true},
        {"a camera under a null held at 0 on x and z", {0, 1.3f, 0}, true, true},
        {"a spot light under a null held at 0 on y, its target in that plane", {1.2f, 0, 0.8f}, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_DUMMY* base = nullptr;
        ox_NODE_ANIMATION* carrying = HeldBase(animation, c.base, &base);
        Place(carrying, 1, -1, 0, 1);
        // Turned about y alone, the plane y = 0 of the null held at 0 on y stays where it is.
        Turn(carrying, 0, c.named ? 0.3f : 0, 0.2f, c.named ? 0.1f : 0);
        Turn(carrying, 1, c.named ? -0.5f : 0, 1.4f, c.named ? 1.1f : 0);
        ox_DUMMY* goal = Dummy("goal", Translation(2, 0, 5));
        Place(animation->GetNodeAnimation(goal), 0, 2, c.named ? 1.0f : 0, 5);
        Place(animation->GetNodeAnimation(goal), 1, -2, c.named ? 3.0f : 0, 4);
        ox_NODE* aimed = nullptr;
        if (c.camera) {
            ox_CAMERA* camera = Looking("aimed", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
            camera->SetTargetNode(goal);
            aimed = camera;
        } else {
            aimed = AimedLight("aimed", kOxLightSpot, Translation(0, 0, 0), goal);
        }
        aimed->SetParent(base);
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(aimed);
        Place(own, 0, 0.5f, 0, -1);
        Place(own, 1, 1, 0, -2);
        Turn(own, 0, 0.4f, 0.1f, -0.2f);
        Turn(own, 1, -0.3f, 0.6f, 0.5f);
        Place(animation->GetNodeAnimation(Dummy("rider", Translation(0, 0, 0), aimed)), 0, 1, 1, 1);
        animation->Prepare(0);
        // Named, the aimed item's place and the rider's are compared (their rows lie flat); else
        // the aimed item's place and look.
        const auto compared = [&](Frames frames) {
            for (auto& [name, shown] : frames)
                for (std::vector<double>& numbers : shown)
                    if (c.named || name == "rider")
                        numbers.resize(3);
            return frames;
        };
        const std::vector<std::string> names =
            c.named ? std::vector<std::string>{"aimed", "rider"} : std::vector<std::string>{"aimed"};
        const Frames want = compared(ShownAt(scene_, names, 30, 30));
        ForEverySave(true, [&](ox_SCENE* back, const std::string&) {
            EXPECT_EQ(Differences(want, compared(ShownAt(back, names, 30, 30))), "");
            bool named = false;
            for (const LogLine& line : Log())
                if (line.text.find("no turn makes them look or shine at it") != std::string::npos)
                    named = line.text.find("\"aimed\"") != std::string::npos;
            EXPECT_EQ(named, c.named);
        });
    }
}

// A camera whose world lies along a line at some frames (it, or the null it rides on, scaled to
// nothing along two axes) has its eye, up point and interest on that line: what shows as its up
// there is the rounding of floats. Such a camera is named as having no up, and keeps its eye and
// line of sight at every frame; one whose world lies in a plane keeps its up as well, unnamed.
TEST_F(XsiPlayedMotion, ACameraWhoseWorldLiesAlongALineIsNamedForItsUp) {
    const struct {
        const char* what;
        ox_VECTOR base, from, to;  // the null's scale; the camera's own at 0 and 1 s
        bool named;
    } kCases[] = {
        {"under a null held at 0 on y and z", {1.3f, 0, 0}, {1, 1, 1}, {1, 1, 1}, true},
        {"itself keyed from 0 on x and y", {1, 1, 1}, {0, 0, 1.2f}, {1, 1, 1}, true},
        {"under a null held at 0 on y alone", {1.3f, 0, 0.8f}, {1, 1, 1}, {1, 1, 1}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        ox_DUMMY* base = nullptr;
        ox_NODE_ANIMATION* carrying = HeldBase(animation, c.base, &base);
        Place(carrying, 1, -1, 2, 1);
        Turn(carrying, 0, 0.3f, -0.2f, 0.1f);
        Turn(carrying, 1, -0.5f, 0.4f, 1.1f);
        ox_CAMERA* camera = Looking("cam", {0, 0, 0}, {0.2f, 0.1f, -1}, {0.4f, 1, 0});
        camera->SetParent(base);
        ox_NODE_ANIMATION* own = animation->GetNodeAnimation(camera);
        own->AddScaleKey(0)->SetValue(&c.from);
        own->AddScaleKey(1)->SetValue(&c.to);
        Place(own, 0, 0.5f, 1, -1);
        Place(own, 1, 1, 1, -2);
        Turn(own, 0, 0.7f, 0.2f, -0.4f);
        Turn(own, 1, 0.1f, -0.6f, 0.3f);
        animation->Prepare(0);
        const auto compared = [&](Frames frames) {
            for (auto& [name, shown] : frames)
                for (std::vector<double>& numbers : shown)
                    numbers.resize(c.named ? 6 : 9);
            return frames;
        };
        const Frames want = compared(ShownAt(scene_, {"cam"}, 30, 30));
        ForEverySave(true, [&](ox_SCENE* back, const std::string&) {
            EXPECT_EQ(Differences(want, compared(ShownAt(back, {"cam"}, 30, 30))), "");
            bool named = false;
            for (const LogLine& line : Log()) {
                if (line.text.find("have no up at some frames") != std::string::npos) {
                    named = line.text.find("\"cam\"") != std::string::npos;
                    continue;
                }
                EXPECT_NE(line.text.find("scaled to nothing along an axis"), std::string::npos) << line.text;
            }
            EXPECT_EQ(named, c.named);
        });
    }
}

// A camera two deep under a null held at 0 on y, aimed at the null between them: the world it is
// written in lies in a plane but has no axis of no length of its own (it is the middle null's, flat
// through the one it rides on). Every save keeps the camera's eye and the middle null where they
// stood at every frame.
TEST_F(XsiPlayedMotion, WhatRidesTwoDeepOnAFlatNullKeepsItsPlace) {
    ox_ANIMATION* animation = Animation(30);
    ox_DUMMY* flat = Dummy("flat", Translation(1, 0, 2));
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(flat);
    const ox_VECTOR scale = {1.3f, 0, 0.9f};
    own->AddScaleKey(0)->SetValue(&scale);
    Turn(own, 0, 0.3f, -0.2f, 0.1f);
    Turn(own, 1, -0.5f, 0.4f, 1.1f);
    Place(own, 0, 1, 0, 2);
    ox_DUMMY* middle = Dummy("middle", Translation(2, 0, 3), flat);
    ox_NODE_ANIMATION* between = animation->GetNodeAnimation(middle);
    Place(between, 0, 1, 0.5f, 1);
    Place(between, 1, -1, 1, 2);
    Turn(between, 0, 0.7f, 0.2f, -0.4f);
    Turn(between, 1, 0.1f, -0.6f, 0.3f);
    ox_CAMERA* camera = Looking("deep", {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    camera->SetParent(middle);
    camera->SetTargetNode(middle);
    Place(animation->GetNodeAnimation(camera), 0, 2, 1, -1);
    Place(animation->GetNodeAnimation(camera), 1, 3, -1, 1);
    animation->Prepare(0);
    const auto places = [](Frames frames) {
        for (auto& [name, shown] : frames)
            for (std::vector<double>& numbers : shown)
                numbers.resize(3);
        return frames;
    };
    const std::vector<std::string> names = {"middle", "deep"};
    const Frames want = places(ShownAt(scene_, names, 30, 30));
    ForEverySave(true, [&](ox_SCENE* back, const std::string&) {
        EXPECT_EQ(Differences(want, places(ShownAt(back, names, 30, 30))), "");
    });
}


// Cameras standing still with turns whose angles a float step either way make other matrices (one
// without a motion, one whose keys hold one pose, one aimed at a null that stands still): a
// sampled save opened and saved again writes the same file, its transforms written with the
// angles a reader made them of.
TEST_F(XsiPlayedMotion, AStillCamerasTransformSettlesFromSaveToSave) {
    constexpr double kDegree = kPi / 180;
    ox_ANIMATION* animation = Animation(30);
    // Turns of a tenth of a degree's steps, as typed in: many of them decompose a float step away.
    std::vector<std::array<float, 3>> turns = {{-25.4f, 13.7f, 101.3f}, {-25.400005f, -61.2f, 7.9f}};
    for (int i = 0; i < 30; ++i)
        turns.push_back({0.1f * static_cast<float>((i * 337) % 1800 - 900), 0.1f * static_cast<float>((i * 211) % 1700 - 850),
                         0.1f * static_cast<float>((i * 173) % 3600 - 1800)});
    ox_DUMMY* goal = Dummy("goal", Translation(5, -4, 2));
    int n = 0;
    for (const auto& turn : turns) {
        for (const int kind : {0, 1, 2}) {
            const std::string name = "cam" + std::to_string(n++);
            ox_CAMERA* camera = Looking(name.c_str(), {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
            ox_MATRIX at;
            api_->MatrixIdentity(&at);
            const float angles[3] = {static_cast<float>(turn[0] * kDegree), static_cast<float>(turn[1] * kDegree),
                                     static_cast<float>(turn[2] * kDegree)};
            api_->MatrixRotateXYZ(&at, angles);
            const ox_VECTOR place = {static_cast<float>(n), 2, -3};
            api_->MatrixTranslate(&at, &place);
            camera->SetMatrix(&at);
            if (kind == 1) {
                ox_NODE_ANIMATION* own = animation->GetNodeAnimation(camera);
                for (const float time : {0.0f, 1.0f}) {
                    Place(own, time, place.x, place.y, place.z);
                    Turn(own, time, angles[0], angles[1], angles[2]);
                }
            } else if (kind == 2) {
                camera->SetTargetNode(goal);
            }
        }
    }
    // Something moves, so that the save samples.
    Place(animation->GetNodeAnimation(goal), 0, 5, -4, 2);
    Place(animation->GetNodeAnimation(goal), 1, 5, -4, 2.5f);
    animation->Prepare(0);
    SetOption("anim\\sampleanimation", 1);
    std::string before;
    ox_SCENE* back = SavedAndOpened(2, true, &before);
    ASSERT_NE(back, nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "save " << round + 2);
        const std::string path = dir_.File("again" + std::to_string(round) + ".xsi");
        ASSERT_EQ(back->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
        const std::string again = FileBytes(path);
        // The first save writes the scene's own matrices; from the second on a save writes what
        // the file before gave back.
        if (round > 0) {
            EXPECT_EQ(FirstDifference(before, again), "");
        }
        before = again;
        back = Open(path);
        ASSERT_NE(back, nullptr);
    }
}


// The curves of a place along a gentle arc keyed at every frame, at the origin, 1,000 and 100,000
// out on every axis: thinned with the key saves' bound, the lines of the keys kept pass its places
// as near far out as at the origin, but for a few float steps of the values. A bound grown with the
// values would leave a line 1,000 out 50 float steps off.
TEST(XsiThinCurves, APlaceThinsAlikeWhereverItStands) {
    constexpr double kBound = 5e-5;
    constexpr int kLast = 120;
    const auto thinned = [](float out) {
        TXSIWriter::Curves curves;
        for (int f = 0; f <= kLast; ++f) {
            curves.frames[kOxKfTranslation - 1].push_back(f);
            const double turn = 0.002 * f;
            for (const double v : {40 * std::cos(turn), 40 * std::sin(turn), 20 * std::sin(turn)})
                curves.values[kOxKfTranslation - 1].push_back(static_cast<float>(out + v));
        }
        const TXSIWriter::Curves all = curves;
        TXSIWriter::ThinCurves(&curves, kBound);
        // The worst miss of the lines between the keys kept at every frame.
        double worst = 0;
        const std::vector<int>& kept = curves.frames[kOxKfTranslation - 1];
        const std::vector<float>& values = curves.values[kOxKfTranslation - 1];
        for (size_t k = 0; k + 1 < kept.size(); ++k)
            for (int f = kept[k]; f <= kept[k + 1]; ++f) {
                const double share = static_cast<double>(f - kept[k]) / (kept[k + 1] - kept[k]);
                for (size_t a = 0; a < 3; ++a) {
                    const double line = values[3 * k + a] + share * (values[3 * k + 3 + a] - values[3 * k + a]);
                    worst = std::max(worst, std::fabs(line - all.values[kOxKfTranslation - 1][3 * static_cast<size_t>(f) + a]));
                }
            }
        return std::pair{kept.size(), worst};
    };
    const auto [homeKeys, homeMiss] = thinned(0);
    EXPECT_GT(homeKeys, 10u);
    for (const float out : {1000.0f, 100000.0f}) {
        SCOPED_TRACE(testing::Message() << out << " out");
        const double steps = 16 * (static_cast<double>(std::nextafter(out, HUGE_VALF)) - out);
        const auto [keys, miss] = thinned(out);
        EXPECT_LE(miss, homeMiss + kBound + steps) << keys << " keys kept, " << homeKeys << " at the origin";
    }
}

}  // namespace
}  // namespace xsitest
