// Items the LightWave writers key from the scene as it plays: a rig keyed as closely far from the
// origin as at it; values a save cannot write named in its warning; a 5.6 light, which that
// layout's motion never scales, shining where it shone; and what rides on an item whose rows need
// a shear keeping its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera_look.h"
#include "lwo_module.h"
#include "lwo_test_engine.h"
#include "lws_chain_scenes.h"
#include "lws_played_worlds.h"
#include "ox_math.h"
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
constexpr int kFrames = 60;
constexpr float kEnd = static_cast<float>(kFrames) / kRate;

using lwotest::Worlds;

// The save's messages as one text, a line each, to search and to print beside a failure.
std::string Said(const std::vector<plugintest::LogLine>& log) {
    std::string said;
    for (const plugintest::LogLine& line : log)
        said += line.text + "\n";
    return said;
}

class LwsPosedItems : public lwotest::LwsEngineTest {
protected:
    ox_DUMMY* Null(ox_SCENE* scene, const char* name, ox_NODE* parent, ox_VECTOR at) {
        ox_DUMMY* dummy = lwschain::Null(scene, name, parent, at);
        Place(Track(scene, dummy), 0, at);
        return dummy;
    }

    // A carrier "outer" (a point light, else a null) standing at (1, 2, 3), turning from the angles
    // given to (0.3, 0.5, 1) by Euler keys of another order than the collector's angles (so both
    // layouts key it from its played pose), and scaled from `from` at frame 0 to `to` at the end.
    ox_NODE* TurningOuter(ox_SCENE* scene, bool light, ox_VECTOR turn, ox_VECTOR from, ox_VECTOR to) {
        ox_NODE* outer = light ? static_cast<ox_NODE*>(Light(scene, "outer", kOxLightPoint))
                               : Null(scene, "outer", nullptr, {1, 2, 3});
        ox_NODE_ANIMATION* track = Track(scene, outer);
        Place(track, 0, {1, 2, 3});
        Turn(track, 0, turn);
        Turn(track, kEnd, {0.3f, 0.5f, 1.0f});
        Scale(track, 0, from);
        Scale(track, kEnd, to);
        return outer;
    }

    ox_SCENE* Empty() {
        ox_SCENE* scene = NewScene();
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->SetRate(kRate);
        return scene;
    }
    ox_LIGHT* Light(ox_SCENE* scene, const char* name, int kind, ox_NODE* parent = nullptr) {
        ox_LIGHT* light = scene->CreateLight();
        light->SetName(name);
        light->kind = kind;
        if (parent)
            light->SetParent(parent);
        return light;
    }
    ox_CAMERA* Camera(ox_SCENE* scene, const char* name) {
        ox_CAMERA* camera = scene->CreateCamera();
        camera->SetName(name);
        camera->SetFlags(camera->Flags() | kOxNodeSelected);
        const ox_VECTOR aim = {0, 1, 0}, up = {0, 0, 1};
        camera->SetTargetPoint(&aim, 0);
        camera->SetUp(&up, 0);
        camera->OnChanged(0);
        return camera;
    }

    // Saves the scene in a layout; its log, and the file opened again into *back (null where it
    // would not open).
    std::vector<plugintest::LogLine> Save(ox_SCENE* scene, int version, const std::string& name, ox_SCENE** back,
                                          std::string* text = nullptr) {
        EXPECT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", version), 1);
        const std::string path = dir_.File(name + "_v" + std::to_string(version) + "/out.lws");
        fs::create_directories(fs::path(path).parent_path());
        OxClearMessageLog();
        EXPECT_EQ(scene->SaveFileA(path.c_str(), &kLwsTypeId, 0), 1);
        std::vector<plugintest::LogLine> log = Log();
        if (text) {
            std::ifstream in(path, std::ios::binary);
            text->assign(std::istreambuf_iterator<char>(in), {});
        }
        *back = nullptr;
        EXPECT_EQ(ImportFile(path, back), 1);
        return log;
    }

    // The largest difference at any frame of a node's world in two scenes: of the whole matrix,
    // or of its place alone.
    static double Miss(const Worlds& want, const Worlds& got, const std::string& name, bool placeOnly = false) {
        const auto a = want.find(name), b = got.find(name);
        if (a == want.end() || b == got.end() || a->second.size() != b->second.size())
            return HUGE_VAL;
        double most = 0;
        for (size_t f = 0; f < a->second.size(); ++f) {
            if (!placeOnly) {
                most = std::max(most, lwotest::MatrixDifference(a->second[f], b->second[f]));
                continue;
            }
            for (int c = 0; c < 3; ++c)
                most = std::max(most, std::fabs(a->second[f].m[3][c] - b->second[f].m[3][c]));
        }
        return most;
    }
};

// One rig (a camera scaling along its axes and turning, carrying a null; a point light scaling
// likewise, carrying a null), saved at the origin, 1,000 and 100,000 out along x: in each layout
// each node misses by as much out there as at the origin, but for a few float steps of where it
// stands (a light: where it shines from).
TEST_F(LwsPosedItems, ARigFarOutIsKeyedAsCloselyAsAtTheOrigin) {
    const auto rig = [&](float out) {
        ox_SCENE* scene = Empty();
        ox_CAMERA* camera = Camera(scene, "cam");
        ox_NODE_ANIMATION* track = Track(scene, camera);
        Place(track, 0, {out, -5, 1});
        Place(track, kEnd, {out + 2, -3, 2});
        Turn(track, 0, {0, 0, 0});
        Turn(track, kEnd, {0.3f, 0, 1.1f});
        Scale(track, 0, {1, 1, 1});
        Scale(track, kEnd, {2, 0.5f, -1.5f});
        Null(scene, "camRider", camera, {1, 2, 3});
        ox_LIGHT* lamp = Light(scene, "lamp", kOxLightPoint);
        ox_NODE_ANIMATION* lit = Track(scene, lamp);
        Place(lit, 0, {out + 1, 4, 0});
        Turn(lit, 0, {0, 0, 0});
        Turn(lit, kEnd, {0, 0.7f, 0.2f});
        Scale(lit, 0, {1, 1, 1});
        Scale(lit, kEnd, {0.5f, 3, 1});
        Null(scene, "lampRider", lamp, {2, -1, 1});
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        return scene;
    };
    const char* kNodes[] = {"cam", "camRider", "lamp", "lampRider"};
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        double atOrigin[4] = {};
        for (const float out : {0.0f, 1000.0f, 100000.0f}) {
            SCOPED_TRACE(out);
            ox_SCENE* scene = rig(out);
            const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
            ox_SCENE* back = nullptr;
            const std::vector<plugintest::LogLine> log = Save(scene, version, "far" + std::to_string(static_cast<int>(out)), &back);
            for (const plugintest::LogLine& line : log)
                ADD_FAILURE() << line.text;
            ASSERT_NE(back, nullptr);
            const Worlds got = lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true);
            // A float's step where the rig stands, a few times over (the file's numbers and the
            // matrices they pass through each round by a step or so).
            const double steps = 16 * (std::nextafter(out + 10.0f, HUGE_VALF) - (out + 10.0f));
            for (int n = 0; n < 4; ++n) {
                SCOPED_TRACE(kNodes[n]);
                const double miss = Miss(want, got, kNodes[n]);
                if (out == 0) {
                    atOrigin[n] = miss;
                    EXPECT_LT(miss, 1e-3);
                    continue;
                }
                EXPECT_LE(miss, atOrigin[n] + steps) << "at the origin " << atOrigin[n];
            }
        }
    }
}

// Rigs moved along each axis to 10,000, 100,000, -100,000, a million and ten million out: a camera
// scaling along its axes and turning, carrying a null that carries another, and a turning null of
// its own, whose coordinates across the axis moved stay small (0.047 among them). Saved in each
// layout (the 5.6 layout folds the camera's riders into poses) and opened again, every coordinate
// of every node at every frame misses by no more than at the origin, or than the keys' bound lets
// it there, but for 2 float steps of its own size (a small coordinate of a far rig is held as
// itself), and its rows by no more than at the origin; or the save names the node. (Far out the
// played places carry a float's rounding there, so keys between frames may fall elsewhere.)
TEST_F(LwsPosedItems, EveryCoordinateOfARigFarOutKeepsItsOwnPrecision) {
    const auto rig = [&](int axis, float out) {
        const auto moved = [axis, out](ox_VECTOR v) {
            (axis == 0 ? v.x : axis == 1 ? v.y : v.z) += out;
            return v;
        };
        ox_SCENE* scene = Empty();
        ox_CAMERA* camera = Camera(scene, "cam");
        ox_NODE_ANIMATION* track = Track(scene, camera);
        Place(track, 0, moved({0.5f, -5, 1}));
        Place(track, kEnd, moved({2.5f, -3, 2}));
        Turn(track, 0, {0, 0, 0});
        Turn(track, kEnd, {0.3f, 0, 1.1f});
        Scale(track, 0, {1, 1, 1});
        Scale(track, kEnd, {2, 0.5f, -1.5f});
        ox_DUMMY* rider = Null(scene, "rider", camera, {1, 2, 3});
        Null(scene, "riderOfRider", rider, {-0.25f, 0.047f, 0.5f});
        ox_DUMMY* lone = Null(scene, "lone", nullptr, moved({1, 0.047f, 2.5f}));
        ox_NODE_ANIMATION* own = Track(scene, lone);
        Place(own, kEnd / 2, moved({1, 0.047f, 0.46f}));
        Place(own, kEnd, moved({1, 0.047f, 1.28f}));
        Turn(own, 0, {0.2f, 0.3f, 0.5f});
        Turn(own, kEnd, {-0.7f, 1.4f, 3.0f});
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        return scene;
    };
    const char* kNodes[] = {"cam", "rider", "riderOfRider", "lone"};
    const auto step = [](double value) {
        const float v = static_cast<float>(std::fabs(value));
        return static_cast<double>(std::nextafter(v, HUGE_VALF)) - v;
    };
    // Each node's miss at each frame: the place's per coordinate, then the rows'.
    using Misses = std::map<std::string, std::vector<std::array<double, 4>>>;
    const auto missesOf = [&](const Worlds& want, const Worlds& got) {
        Misses out;
        for (const char* node : kNodes) {
            const auto a = want.find(node), b = got.find(node);
            if (a == want.end() || b == got.end() || a->second.size() != b->second.size()) {
                ADD_FAILURE() << node << " is missing";
                continue;
            }
            for (size_t f = 0; f < a->second.size(); ++f) {
                std::array<double, 4> miss = {};
                for (int c = 0; c < 3; ++c)
                    miss[c] = std::fabs(double(a->second[f].m[3][c]) - b->second[f].m[3][c]);
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        miss[3] = std::max(miss[3], std::fabs(double(a->second[f].m[r][c]) - b->second[f].m[r][c]));
                out[node].push_back(miss);
            }
        }
        return out;
    };
    // The keys' bound on a place's miss, relative to the extent of the node's path (at least 1).
    constexpr double kBound = 5e-5;
    std::map<std::string, double> extents;
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        Misses atOrigin;
        for (const int axis : {0, 1, 2}) {
            SCOPED_TRACE(axis);
            for (const float out : {0.0f, 1e4f, 1e5f, -1e5f, 1e6f, 1e7f}) {
                if (out == 0 && axis > 0)
                    continue;
                SCOPED_TRACE(out);
                ox_SCENE* scene = rig(axis, out);
                const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames);
                ox_SCENE* back = nullptr;
                const std::vector<plugintest::LogLine> log =
                    Save(scene, version, "rig" + std::to_string(axis) + "_" + std::to_string(static_cast<long>(out)), &back);
                ASSERT_NE(back, nullptr);
                const std::string said = Said(log);
                const Misses misses = missesOf(want, lwotest::WorldsOf(back, kRate, kFrames));
                if (out == 0) {
                    EXPECT_EQ(said, "");
                    atOrigin = misses;
                    for (const char* node : kNodes) {
                        double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
                        for (const ox_MATRIX& m : want.at(node))
                            for (int c = 0; c < 3; ++c) {
                                lo[c] = std::min(lo[c], double(m.m[3][c]));
                                hi[c] = std::max(hi[c], double(m.m[3][c]));
                            }
                        extents[node] = std::max(1.0, std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]));
                    }
                    continue;
                }
                for (const char* node : kNodes) {
                    SCOPED_TRACE(node);
                    if (said.find('"' + std::string(node) + '"') != std::string::npos || !misses.count(node) ||
                        !atOrigin.count(node))
                        continue;
                    const std::vector<ox_MATRIX>& played = want.at(node);
                    for (size_t f = 0; f < played.size(); ++f) {
                        const std::array<double, 4>& miss = misses.at(node)[f];
                        const std::array<double, 4>& there = atOrigin.at(node)[f];
                        for (int c = 0; c < 3; ++c)
                            EXPECT_LE(miss[c], std::max(there[c], kBound * extents.at(node)) + 2 * step(played[f].m[3][c]))
                                << "frame " << f << ", coordinate " << c << " of " << played[f].m[3][c] << "; said: " << said;
                        EXPECT_LE(miss[3], there[3] + 1e-6) << "frame " << f << ", rows";
                    }
                }
            }
        }
    }
}

// Scenes with a value no save can write at a frame away from the time the scene stands at, saved
// there in each layout: the save names the item in its warning, and writes no "nan" or "inf".
TEST_F(LwsPosedItems, ValuesLeftOutAreNamed) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        const char* named;  // the item the warning names
        std::function<void(ox_SCENE*)> build;
    } kCases[] = {
        {"a point light with an infinite scale x key at frame 0 carrying a null", "lamp",
         [&](ox_SCENE* scene) {
             ox_LIGHT* lamp = Light(scene, "lamp", kOxLightPoint);
             ox_NODE_ANIMATION* track = Track(scene, lamp);
             Place(track, 0, {0, 0, 1});
             Scale(track, 0, {inf, 1, 1});
             Scale(track, 1, {1, 1, 1});
             Null(scene, "rider", lamp, {1, 0, 0});
         }},
        {"a distant light with a -inf scale key at frame 2 carrying three nulls", "sun",
         [&](ox_SCENE* scene) {
             ox_LIGHT* sun = Light(scene, "sun", kOxLightInfinite);
             ox_NODE_ANIMATION* track = Track(scene, sun);
             Place(track, 0, {0, 0, 5});
             Scale(track, 0, {1, 1, 1});
             Scale(track, 2.0f / kRate, {1, -inf, 1});
             Scale(track, kEnd, {1, 1, 1});
             ox_DUMMY* a = Null(scene, "a", sun, {1, 0, 0});
             ox_DUMMY* b = Null(scene, "b", a, {0, 1, 0});
             Null(scene, "c", b, {0, 0, 1});
         }},
        {"an aimed spot light scaled (0, 2 -> 0, -1), flat in two axes at a frame, carrying a null", "spot",
         [&](ox_SCENE* scene) {
             ox_LIGHT* spot = Light(scene, "spot", kOxLightSpot);
             ox_DUMMY* goal = Null(scene, "goal", nullptr, {3, 4, 2});
             spot->target = goal;
             ox_NODE_ANIMATION* track = Track(scene, spot);
             Place(track, 0, {0, -2, 1});
             Turn(track, 0, {0, 0, 0});
             Turn(track, kEnd, {0.4f, 0, 0.3f});
             Scale(track, 0, {0, 2, 0});
             Scale(track, kEnd, {0, -1, 0});
             Null(scene, "rider", spot, {0, 0, 1});
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            ox_SCENE* scene = Empty();
            c.build(scene);
            auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
            animation->Prepare(0);
            // The scene stands at a time where every value is a finite number.
            animation->SetTime(0.5f);
            ox_SCENE* back = nullptr;
            std::string text;
            const std::vector<plugintest::LogLine> log =
                Save(scene, version, "named" + std::to_string(&c - kCases), &back, &text);
            const bool named = std::any_of(log.begin(), log.end(), [&](const plugintest::LogLine& line) {
                return line.text.find('"' + std::string(c.named) + '"') != std::string::npos;
            });
            EXPECT_TRUE(named) << ::testing::PrintToString(log.size()) << (log.empty() ? "" : log[0].text);
            EXPECT_EQ(text.find("nan"), std::string::npos);
            EXPECT_EQ(text.find("inf"), std::string::npos);
        }
    }
}

// An item "inner" rides on an item "outer" (point lights, or nulls) that turns by Euler keys of
// another order than the collector's angles (so both layouts key it from its played pose) and is
// scaled to nothing along x at frame 0; inner is placed off outer's origin, with a turn of its own
// or none. Against outer's pose there no inverse holds, yet inner's pose under it is whole but for
// its part along outer's flat axis, which outer's scale takes out whatever it is: each layout brings
// inner back where it stood at every frame, with its rows where it does not turn within outer (but
// for 5.6 lights, which that reader plays unscaled: there where a point light shines from). Turned
// within outer, its own matrix within outer still holds it whole where outer's written pose is the
// scene's; under a 5.6 light, whose written pose is not, its rows against the flat pose need a
// shear: it is named there, its place kept.
TEST_F(LwsPosedItems, ARiderOfAnItemScaledFlatKeepsItsPlace) {
    const struct {
        const char* what;
        bool lights;
        ox_VECTOR innerTurn;
        bool named;  // its rows need a shear against a 5.6 outer's at frame 0
    } kCases[] = {
        {"point lights, inner unturned", true, {0, 0, 0}, false},
        {"point lights, inner turned within outer", true, {0.4f, 0.3f, 0.2f}, true},
        {"nulls, inner unturned", false, {0, 0, 0}, false},
        {"nulls, inner turned within outer", false, {0.4f, 0.3f, 0.2f}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = Empty();
        ox_NODE* outer = TurningOuter(scene, c.lights, {0, 0, 0}, {0, 1, 1}, {1, 1, 1});
        ox_NODE* inner = c.lights ? static_cast<ox_NODE*>(Light(scene, "inner", kOxLightPoint, outer))
                                  : Null(scene, "inner", outer, {1, 2, 0.5f});
        ox_NODE_ANIMATION* rides = Track(scene, inner);
        Place(rides, 0, {1, 2, 0.5f});
        Turn(rides, 0, c.innerTurn);
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            const bool byShine = c.lights && version == 1;
            const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, byShine);
            ox_SCENE* back = nullptr;
            const std::vector<plugintest::LogLine> log =
                Save(scene, version, std::string("flatcarrier") + std::to_string(&c - kCases), &back);
            ASSERT_NE(back, nullptr);
            const std::string said = Said(log);
            const bool named = said.find("\"inner\"") != std::string::npos;
            EXPECT_EQ(named, c.named && byShine) << said;
            const Worlds got = lwotest::WorldsOf(back, kRate, kFrames, byShine);
            EXPECT_LT(Miss(want, got, "outer"), 1e-4) << said;
            EXPECT_LT(Miss(want, got, "inner", named), 1e-4) << said << " place " << Miss(want, got, "inner", true);
        }
    }
}

// 5.6 files whose spot light is keyed with a scale of 0 0 0 or -1 -1 -1 (which other programs
// write there freely) open with the light as the same file with 1 1 1 gives it: that layout's
// motion never scales a light.
TEST_F(LwsPosedItems, FiveSixLightsOpenUnscaled) {
    const auto file = [](const char* scale) {
        return std::string("LWSC\n1\n\nFirstFrame 0\nLastFrame 30\nFrameStep 1\nFramesPerSecond 30\n\n"
                           "AddLight\nLightName spot\nLightMotion (unnamed)\n9\n2\n"
                           "1 2 3 30 20 10 ") + scale + "\n0 0 0 0 0\n4 2 1 90 -20 40 " + scale +
               "\n30 0 0 0 0\nEndBehavior 1\nLightType 2\nLightConeAngle 30\n";
    };
    const auto open = [&](const char* scale, const char* name) -> ox_SCENE* {
        const std::string path = dir_.File(std::string(name) + ".lws");
        std::ofstream(path, std::ios::binary) << file(scale);
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(ImportFile(path, &scene), 1);
        return scene;
    };
    // The lines of the open's log that name lights keyed with a scale.
    const auto scaledLines = [&]() {
        std::vector<std::string> lines;
        for (const plugintest::LogLine& line : Log())
            if (line.text.find("keyed with a scale") != std::string::npos)
                lines.push_back(line.text);
        return lines;
    };
    OxClearMessageLog();
    ox_SCENE* plain = open("1 1 1", "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(scaledLines().empty());
    const Worlds want = lwotest::WorldsOf(plain, 30, 30);
    for (const char* scale : {"0 0 0", "-1 -1 -1", "2 0.5 3"}) {
        SCOPED_TRACE(scale);
        OxClearMessageLog();
        ox_SCENE* scaled = open(scale, "scaled");
        ASSERT_NE(scaled, nullptr);
        EXPECT_LT(Miss(want, lwotest::WorldsOf(scaled, 30, 30), "spot"), 1e-6);
        // The scale the file keys is not played, and the light is named for it.
        const std::vector<std::string> lines = scaledLines();
        ASSERT_EQ(lines.size(), 1u) << Said(Log());
        EXPECT_NE(lines[0].find("\"spot\""), std::string::npos) << lines[0];
    }
}

// A 5.6 file of both motion forms holding lights keyed with a scale, a light keyed with 1 and a
// scaled null: it opens with one line naming the scaled lights, each once, and no other item.
TEST_F(LwsPosedItems, FiveSixLightsKeyedWithAScaleAreNamedOnceAtOpen) {
    const std::string text =
        "LWSC\n2\n\nFirstFrame 0\nLastFrame 30\nFrameStep 1\nFramesPerSecond 30\n\n"
        "AddNullObject box\nObjectMotion (unnamed)\n9\n1\n0 0 0 0 0 0 2 2 2\n0 0 0 0 0\nEndBehavior 1\n\n"
        "AddLight\nLightName keyed\nLightMotion (unnamed)\n9\n2\n1 2 3 0 0 0 1 1 1\n0 0 0 0 0\n"
        "1 2 3 0 0 0 1 2 1\n30 0 0 0 0\nEndBehavior 1\nLightType 1\n\n"
        "AddLight\nLightName plain\nLightMotion (unnamed)\n9\n1\n1 2 3 0 0 0 1 1 1\n0 0 0 0 0\nEndBehavior 1\n"
        "LightType 2\n\n"
        "AddLight\nLightName channels\nLightMotion (unnamed)\n9\n"
        "1\n1 0 0 0 0 0\n1\n0 0 0 0 0 0\n1\n0 0 0 0 0 0\n1\n0 0 0 0 0 0\n1\n0 0 0 0 0 0\n1\n0 0 0 0 0 0\n"
        "1\n3 0 0 0 0 0\n1\n1 0 0 0 0 0\n1\n1 0 0 0 0 0\nPre/PostBehavior 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n"
        "LightType 0\n";
    OxClearMessageLog();
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(ImportBytes(text, "scaledlights.lws", &scene), 1);
    const std::vector<plugintest::LogLine> log = Log();
    ASSERT_EQ(log.size(), 1u) << Said(log);
    const std::string& said = log[0].text;
    for (const char* named : {"\"keyed\"", "\"channels\""}) {
        EXPECT_NE(said.find(named), std::string::npos) << named << " in " << said;
        EXPECT_EQ(said.find(named), said.rfind(named)) << said;
    }
    for (const char* left : {"\"plain\"", "\"box\""})
        EXPECT_EQ(said.find(left), std::string::npos) << left << " in " << said;
}

// A rig keyed from its pose: a null turning by Euler keys of another order than LightWave's angles
// (both layouts key it from its played pose) carries a null that moves by spline keys of its own, a
// null that stands still and a null that turns alike (posed for its own keys). In both layouts the
// save says, in one line, that the moving rider's own keys are replaced, naming it alone; every
// node stands where it stood.
TEST_F(LwsPosedItems, ARiderWhoseOwnKeysAreReplacedByItsPoseIsNamed) {
    ox_SCENE* scene = Empty();
    ox_NODE* carrier = TurningOuter(scene, false, {0.2f, 0, 0.1f}, {1, 1, 1}, {1, 1, 1});
    ox_NODE* moving = Null(scene, "moving", carrier, {1, 0, 0});
    ox_NODE_ANIMATION* track = Track(scene, moving);
    Place(track, kEnd / 2, {0, 2, 1});
    Place(track, kEnd, {-1, 0, 3});
    track->SetTrackFlags(kOxTrackPosition, track->GetTrackFlags(kOxTrackPosition) | kOxTrackSpline);
    Null(scene, "still", carrier, {0, 0, 2});
    ox_NODE* turning = Null(scene, "turning", carrier, {0, 1, 0});
    Turn(Track(scene, turning), 0, {0.1f, 0, 0});
    Turn(Track(scene, turning), kEnd, {0.9f, 0.4f, 0});
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        ox_SCENE* back = nullptr;
        const std::vector<plugintest::LogLine> log = Save(scene, version, "rekeyedrider", &back);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(log.size(), 1u) << Said(log);
        const std::string& said = log[0].text;
        EXPECT_NE(said.find("\"moving\""), std::string::npos) << said;
        for (const char* left : {"\"outer\"", "\"still\"", "\"turning\""})
            EXPECT_EQ(said.find(left), std::string::npos) << left << " in " << said;
        lwotest::ExpectStandAlike(want, lwotest::WorldsOf(back, kRate, kFrames));
    }
}

// A spot light scaling along its axes and turning, saved in the 5.6 layout: opened again, it
// shines the way it shone from where it stood at every frame, its scale written 1.
TEST_F(LwsPosedItems, AScaledTurningSpotLightShinesAsPlayedAfterAFiveSixSave) {
    for (const ox_VECTOR end : {ox_VECTOR{1, 3, 0.5f}, ox_VECTOR{-1, -2, 3}}) {
        SCOPED_TRACE(end.x);
        ox_SCENE* scene = Empty();
        ox_LIGHT* spot = Light(scene, "spot", kOxLightSpot);
        spot->position = {0.2f, 0, 0.1f};
        spot->direction = {0.3f, 0.5f, -0.8f};
        ox_NODE_ANIMATION* track = Track(scene, spot);
        Place(track, 0, {1, 2, 3});
        Place(track, kEnd, {-1, 2, 4});
        Turn(track, 0, {0, 0, 0});
        Turn(track, kEnd, {0.5f, 0.2f, 1.3f});
        Scale(track, 0, {2, 0.5f, 1});
        Scale(track, kEnd, end);
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
        ox_SCENE* back = nullptr;
        std::string text;
        const std::vector<plugintest::LogLine> log = Save(scene, 1, "scaledspot", &back, &text);
        for (const plugintest::LogLine& line : log)
            ADD_FAILURE() << line.text;
        ASSERT_NE(back, nullptr);
        EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true), "spot"), 1e-4);
        // The first key's values: place, heading, pitch and bank, then the scale.
        std::istringstream lines(text.substr(text.find("LightMotion")));
        std::string line;
        for (int skip = 0; skip < 4; ++skip)
            std::getline(lines, line);
        std::istringstream values(line);
        double value[9] = {};
        for (double& v : value)
            values >> v;
        EXPECT_EQ(value[6], 1) << line;
        EXPECT_EQ(value[7], 1) << line;
        EXPECT_EQ(value[8], 1) << line;
    }
}

// Lights of every kind with a pivot, scaling along their axes and turning, saved in the 5.6 layout
// (whose reader plays a light unscaled, and takes its pivot back out through those unscaled rows):
// alone, under a pivoted parent that turns and scales (a null, or a camera folded into it), 10,000
// out, scaled to nothing along two axes (the row left the way a spot shines, or across it), and
// saved without keys (the one placement where the scene stands). Opened again, each shines the way
// it shone from where it stood at every frame (within a few float steps of where it stands), and
// keeps its pivot where it has keys. Only a light flattened along two axes is named (no turn holds it), and there
// only where it shines from counts; saved without keys, only where it stood.
TEST_F(LwsPosedItems, ScaledLightsWithAPivotShineAsPlayedAfterAFiveSixSave) {
    enum class Parent { kNone, kNull, kCamera };
    const struct {
        const char* what;
        Parent parent;
        float out;
        ox_VECTOR from, to;  // the light's scale keys at the first frame and the last
        bool flat;           // scaled to nothing along two axes: named, its place alone compared
        bool keyed;          // false: saved without keys
    } kCases[] = {
        {"a pivot of its own", Parent::kNone, 0, {2, 0.5f, 1}, {1, 3, 0.5f}, false, true},
        {"under a pivoted parent", Parent::kNull, 0, {2, 0.5f, 1}, {1, 3, 0.5f}, false, true},
        {"folded out of a pivoted camera", Parent::kCamera, 0, {2, 0.5f, 1}, {1, 3, 0.5f}, false, true},
        {"10,000 out", Parent::kNone, 1e4f, {2, 0.5f, 1}, {1, 3, 0.5f}, false, true},
        {"under a pivoted parent 10,000 out", Parent::kNull, 1e4f, {2, 0.5f, 1}, {1, 3, 0.5f}, false, true},
        {"flat but along y", Parent::kNone, 0, {0, 2, 0}, {0, 3, 0}, true, true},
        {"flat but along x", Parent::kNone, 0, {1.5f, 0, 0}, {2.5f, 0, 0}, true, true},
        {"flat but along y under a pivoted parent", Parent::kNull, 0, {0, 2, 0}, {0, 3, 0}, true, true},
        {"saved without keys", Parent::kNone, 0, {2, 0.5f, 1}, {1, 3, 0.5f}, false, false},
        {"saved without keys under a pivoted parent", Parent::kNull, 1e4f, {2, 0.5f, 1}, {1, 3, 0.5f}, false, false},
    };
    const struct {
        const char* name;
        int kind;
    } kLights[] = {{"point", kOxLightPoint}, {"spot", kOxLightSpot}, {"infinite", kOxLightInfinite}, {"beam", kOxLightBeam}};
    // Shining along the reader's line (no look turn), and off it.
    const ox_VECTOR kWays[] = {{0, 1, 0}, {0.3f, 0.5f, -0.8f}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        for (int n = 0; n < 8; ++n) {
            const auto& l = kLights[n / 2];
            const ox_VECTOR& way = kWays[n % 2];
            SCOPED_TRACE(l.name);
            SCOPED_TRACE(way.x);
            ox_SCENE* scene = Empty();
            ox_NODE* parent = nullptr;
            if (c.parent != Parent::kNone) {
                // A camera carrier: the 5.6 layout parents to objects only, and folds it into the
                // light's pose.
                parent = c.parent == Parent::kNull ? static_cast<ox_NODE*>(Null(scene, "parent", nullptr, {c.out, 1, -2}))
                                                   : Camera(scene, "parent");
                ox_NODE_ANIMATION* carrier = Track(scene, parent);
                Place(carrier, 0, {c.out, 1, -2});
                Turn(carrier, 0, {0.2f, 0, 0});
                Turn(carrier, kEnd, {0.4f, -0.6f, 0.3f});
                Scale(carrier, 0, {1.5f, 1.5f, 1.5f});
                const ox_VECTOR pivot = {1, -2, 0.5f};
                carrier->SetPivot(&pivot);
            }
            ox_LIGHT* light = Light(scene, l.name, l.kind, parent);
            light->position = {0.2f, 0, 0.1f};
            light->direction = way;
            ox_NODE_ANIMATION* track = Track(scene, light);
            const float x = c.parent != Parent::kNone ? 0 : c.out;
            Place(track, 0, {x + 1, 2, 3});
            Place(track, kEnd, {x - 1, 2, 4});
            Turn(track, 0, {0, 0, 0});
            Turn(track, kEnd, {0.5f, 0.2f, 1.3f});
            Scale(track, 0, c.from);
            Scale(track, kEnd, c.to);
            const ox_VECTOR pivot = {3, -4, 2};
            track->SetPivot(&pivot);
            static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
            Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
            // Without keys the file holds the scene where it stands: at the last frame played.
            if (!c.keyed)
                for (auto& [name, worlds] : want)
                    worlds.assign(worlds.size(), worlds.back());
            EXPECT_EQ(api_->SetOptionInt(&kLwsTypeId, "anim\\enable", c.keyed ? 1 : 0), 1);
            ox_SCENE* back = nullptr;
            std::string text;
            const std::vector<plugintest::LogLine> log =
                Save(scene, 1, std::string("pivotlight") + std::to_string(&c - kCases) + l.name + std::to_string(n % 2),
                     &back, &text);
            EXPECT_EQ(api_->SetOptionInt(&kLwsTypeId, "anim\\enable", 1), 1);
            for (const plugintest::LogLine& line : log)
                if (!c.flat || line.text.find('"' + std::string(l.name) + '"') == std::string::npos)
                    ADD_FAILURE() << line.text;
            ASSERT_NE(back, nullptr);
            const double steps = 16 * (std::nextafter(c.out + 10.0f, HUGE_VALF) - (c.out + 10.0f));
            // Saved without keys a light shines the way its rows turn it, unscaled.
            const bool placeOnly = c.flat || (!c.keyed && l.kind != kOxLightPoint);
            EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true), l.name, placeOnly),
                      1e-4 + steps);
            // Without keys the collector hands each item's placement whole, its pivot in.
            const size_t block = text.find(std::string("LightName ") + l.name);
            ASSERT_NE(block, std::string::npos);
            if (c.keyed) {
                EXPECT_LT(text.find("PivotPoint", block), text.find("LightMotion", block)) << text.substr(block, 200);
            }
        }
    }
}

// A camera looking along x, scaled (2, 0.5, -1) and turning, carries a turning null n1, which
// carries a spot light l2, which carries a null n3. Against the pose written for the camera (its
// look turn bent by its scale) n1's rows need a shear, which no key holds: each layout names n1,
// and keys what rides on it against the pose written for it, so that every node keeps its place
// (and those the warning does not name their rows; a light: the way it shines).
TEST_F(LwsPosedItems, WhatRidesOnAShearedRiderKeepsItsPlace) {
    ox_SCENE* scene = Empty();
    ox_CAMERA* camera = scene->CreateCamera();
    camera->SetName("cam");
    camera->SetFlags(camera->Flags() | kOxNodeSelected);
    const ox_VECTOR aim = {1, 0, 0}, up = {0, 0, 1};
    camera->SetTargetPoint(&aim, 0);
    camera->SetUp(&up, 0);
    camera->OnChanged(0);
    ox_NODE_ANIMATION* track = Track(scene, camera);
    Place(track, 0, {0, -5, 1});
    Turn(track, 0, {0, 0, 0});
    Turn(track, kEnd, {0.2f, 0.4f, 0.9f});
    Scale(track, 0, {2, 0.5f, -1});
    ox_DUMMY* n1 = Null(scene, "n1", camera, {1, 1, 0});
    Turn(Track(scene, n1), 0, {0, 0, 0.3f});
    Turn(Track(scene, n1), kEnd, {0.6f, 0, 0.8f});
    ox_LIGHT* l2 = Light(scene, "l2", kOxLightSpot, n1);
    Place(Track(scene, l2), 0, {0, 2, 1});
    Null(scene, "n3", l2, {1, 0, 1});
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        ox_SCENE* back = nullptr;
        const std::vector<plugintest::LogLine> log = Save(scene, version, "sheared", &back);
        ASSERT_NE(back, nullptr);
        const std::string said = Said(log);
        EXPECT_NE(said.find("\"n1\""), std::string::npos) << said;
        EXPECT_NE(said.find("keeps its place"), std::string::npos) << said;
        const Worlds got = lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true);
        for (const char* name : {"n1", "l2", "n3"}) {
            SCOPED_TRACE(name);
            // A node the warning names may lose its rows, never its place.
            const bool named = said.find('"' + std::string(name) + '"') != std::string::npos;
            EXPECT_LT(Miss(want, got, name, named), 1e-4) << said << " place " << Miss(want, got, name, true);
        }
    }
}

// A chain 36 deep of spot lights looking off their axes, each scaled differently along its axes
// and turning by Euler keys of another order than LightWave's angles, with a scaled null every
// third level: against the pose written for each light its rider's rows need a shear, which no key
// holds. The rows saved for each rider stand near the scene's (at most twice the length of its
// longest row there), however deep: squared against a carrier already squared, they would drift
// further at every level until the float keys far down lost the places. Opened again, every node
// stands where it stood at every frame, and every light shines the way it shone.
TEST_F(LwsPosedItems, ADeepChainOfShearedRidersKeepsItsPlaces) {
    constexpr int kDepth = 36;
    ox_SCENE* scene = Empty();
    ox_NODE* above = nullptr;
    std::vector<std::string> names;
    for (int i = 0; i < kDepth; ++i) {
        const float a = static_cast<float>(i);
        const std::string name = (i % 3 == 2 ? "n" : "l") + std::to_string(i);
        ox_NODE* item = nullptr;
        if (i % 3 == 2) {
            item = Null(scene, name.c_str(), above, {0.4f, 0.6f, -0.3f});
        } else {
            ox_LIGHT* spot = Light(scene, name.c_str(), kOxLightSpot, above);
            spot->direction = {std::sin(a), std::cos(2 * a), 0.5f};
            Place(Track(scene, spot), 0, {0.4f, 0.6f, -0.3f});
            item = spot;
        }
        ox_NODE_ANIMATION* track = Track(scene, item);
        Turn(track, 0, {0.9f * std::sin(1.7f * a), 0.8f * std::cos(0.9f * a), 1.3f * std::sin(0.6f * a + 1)});
        Turn(track, kEnd, {0.7f * std::cos(1.1f * a), -0.9f * std::sin(1.3f * a), 0.4f * std::cos(a)});
        Scale(track, 0, {1 + 0.5f * std::sin(a), 1 + 0.5f * std::cos(1.3f * a), 1 + 0.4f * std::sin(0.7f * a + 2)});
        names.push_back(name);
        above = item;
    }
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames);
    const Worlds shone = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
    ox_SCENE* back = nullptr;
    const std::string said = Said(Save(scene, 2, "deepsheared", &back));
    ASSERT_NE(back, nullptr);
    EXPECT_NE(said.find("shears them"), std::string::npos) << said;
    const Worlds got = lwotest::WorldsOf(back, kRate, kFrames);
    const Worlds lit = lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true);
    const auto longest = [](const ox_MATRIX& m) {
        double most = 0;
        for (int r = 0; r < 3; ++r)
            most = std::max(most, std::sqrt(double(m.m[r][0]) * m.m[r][0] + double(m.m[r][1]) * m.m[r][1] +
                                            double(m.m[r][2]) * m.m[r][2]));
        return most;
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(got.count(name), 1u);
        const std::vector<ox_MATRIX>& stood = want.at(name);
        const std::vector<ox_MATRIX>& saved = got.at(name);
        // Places are held relative to how far from the origin the node goes (at least 1).
        double size = 1, stretch = 0;
        for (size_t f = 0; f < stood.size(); ++f) {
            stretch = std::max(stretch, longest(saved[f]) / longest(stood[f]));
            for (int c = 0; c < 3; ++c)
                size = std::max(size, std::fabs(double(stood[f].m[3][c])));
        }
        EXPECT_LE(stretch, 2);
        EXPECT_LT(Miss(want, got, name, /*placeOnly=*/true), 1e-4 * size);
        if (name[0] == 'l') {
            EXPECT_LT(Miss(shone, lit, name), 1e-4 * size);
        }
    }
}

// Where each camera of a scene looks from, along and up (world, unit directions), at every frame,
// by name: rows 0 to 2 the aim, the up and the eye.
Worlds ViewsOf(ox_SCENE* scene, int rate, int lastFrame) {
    Worlds out;
    auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    for (int frame = 0; played && frame <= lastFrame; ++frame) {
        played->SetTime(static_cast<float>(frame) / static_cast<float>(rate));
        for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
            if (node->NodeType() != kOxNodeCamera || static_cast<ox_CAMERA*>(node)->IsDefaultCamera())
                continue;
            auto* camera = static_cast<ox_CAMERA*>(node);
            ox_VECTOR eye, at;
            camera->GetEye(&eye, 1);
            camera->GetTargetPoint(&at, 1);
            const ox_VECTOR aim = plugintest::UnitOf({at.x - eye.x, at.y - eye.y, at.z - eye.z});
            const ox_VECTOR up = plugintest::UpAcross(camera);
            ox_MATRIX view{};
            const ox_VECTOR rows[3] = {aim, up, eye};
            for (int r = 0; r < 3; ++r) {
                view.m[r][0] = rows[r].x;
                view.m[r][1] = rows[r].y;
                view.m[r][2] = rows[r].z;
            }
            out[plugintest::NameOf(node)].push_back(view);
        }
    }
    return out;
}

// A camera looking off its axes, scaled differently along its axes (once with a mirror) and
// turning, carries a camera and two spot lights, each turned its own way: the camera looking off
// its axes, one light shining off its axes and one along the reader's own line. Against the
// carrier's pose their rows need a shear, which no 6.0 key holds and its warning names; the rows
// squared must not turn their look with them, nor must the scale the 5.6 reader leaves out of a
// light: opened again, each looks (a camera with its up) and shines the way it did from where it
// stood, at every frame, in both layouts (the 5.6 one keeps the carrier alone of the cameras).
TEST_F(LwsPosedItems, LooksOnAShearingCarrierKeepTheirWay) {
    for (const ox_VECTOR scale : {ox_VECTOR{2, 0.5f, 1.5f}, ox_VECTOR{-1.5f, 0.8f, 1}}) {
        SCOPED_TRACE(scale.x);
        ox_SCENE* scene = Empty();
        ox_CAMERA* carrier = Camera(scene, "carrier");
        const ox_VECTOR ahead = {1, 1, 0.5f};
        carrier->SetTargetPoint(&ahead, 0);
        carrier->OnChanged(0);
        ox_NODE_ANIMATION* track = Track(scene, carrier);
        Place(track, 0, {1, -2, 0.5f});
        Turn(track, 0, {0, 0, 0});
        Turn(track, kEnd, {0, 0, 1.2f});
        Scale(track, 0, scale);
        ox_CAMERA* rider = scene->CreateCamera();
        rider->SetName("rider");
        rider->SetParent(carrier);
        const ox_VECTOR at = {0.3f, 1, 0.2f}, up = {0.1f, 0, 1};
        rider->SetTargetPoint(&at, 0);
        rider->SetUp(&up, 0);
        rider->OnChanged(0);
        Place(Track(scene, rider), 0, {0.5f, 1, 0});
        Turn(Track(scene, rider), 0, {0.7f, 0.2f, -0.5f});
        ox_LIGHT* spot = Light(scene, "spot", kOxLightSpot, carrier);
        spot->direction = {0.3f, 0.5f, -0.8f};
        Place(Track(scene, spot), 0, {-1, 0, 1});
        Turn(Track(scene, spot), 0, {-0.4f, 0.6f, 0.3f});
        Turn(Track(scene, spot), kEnd, {0.2f, 0.9f, -0.3f});
        ox_LIGHT* plain = Light(scene, "plain", kOxLightSpot, carrier);
        plain->direction = {0, 1, 0};
        Place(Track(scene, plain), 0, {0, 1, -1});
        Turn(Track(scene, plain), 0, {0, 0, 0.8f});
        Turn(Track(scene, plain), kEnd, {0, 0, -0.4f});
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const Worlds shone = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
        const Worlds viewed = ViewsOf(scene, kRate, kFrames);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            ox_SCENE* back = nullptr;
            const std::vector<plugintest::LogLine> log = Save(scene, version, "shearedlooks", &back);
            ASSERT_NE(back, nullptr);
            const std::string said = Said(log);
            // The 5.6 layout plays its lights unscaled and they carry nothing there: a shear
            // loses nothing of them.
            EXPECT_EQ(said.find("shears them") != std::string::npos, version == 2) << said;
            const Worlds lit = lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true);
            for (const char* name : {"spot", "plain"}) {
                SCOPED_TRACE(name);
                EXPECT_LT(Miss(shone, lit, name), 1e-4) << said;
            }
            const Worlds got = ViewsOf(back, kRate, kFrames);
            for (const char* name : {"carrier", "rider"}) {
                SCOPED_TRACE(name);
                if (version == 1 && std::string(name) == "rider") {
                    EXPECT_EQ(got.count(name), 0u);
                    continue;
                }
                EXPECT_LT(Miss(viewed, got, name), 1e-4) << said;
            }
        }
    }
}

// A camera looking along the reader's own line (no look turn) turns by Euler keys of another order
// than LightWave's angles, alone and carrying a null: straight lines of its heading, pitch and bank
// do not turn it as the scene does, so in both layouts it comes back looking (with its up) from
// where it did at every frame, and the null where it stood.
TEST_F(LwsPosedItems, ACameraTurningByEulerKeysOfAnotherOrderLooksAsItDid) {
    for (const bool carries : {false, true}) {
        SCOPED_TRACE(carries);
        ox_SCENE* scene = Empty();
        ox_CAMERA* camera = Camera(scene, "cam");
        ox_NODE_ANIMATION* track = Track(scene, camera);
        Place(track, 0, {1, -2, 0.5f});
        Turn(track, 0, {0, 0, 0});
        Turn(track, kEnd, {0.2f, 0.4f, 0.9f});
        if (carries)
            Null(scene, "rider", camera, {0.5f, 1, -1});
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const Worlds viewed = ViewsOf(scene, kRate, kFrames);
        const Worlds placed = lwotest::WorldsOf(scene, kRate, kFrames);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            ox_SCENE* back = nullptr;
            const std::vector<plugintest::LogLine> log =
                Save(scene, version, std::string("eulercam") + (carries ? "carrying" : ""), &back);
            for (const plugintest::LogLine& line : log)
                ADD_FAILURE() << line.text;
            ASSERT_NE(back, nullptr);
            EXPECT_LT(Miss(viewed, ViewsOf(back, kRate, kFrames), "cam"), 1e-4);
            if (carries) {
                EXPECT_LT(Miss(placed, lwotest::WorldsOf(back, kRate, kFrames), "rider"), 1e-4);
            }
        }
    }
}

// A spot light shining off its own line, scaled to nothing along x and z at every frame while its
// y scale changes, and turning: no turn holds its rows (the warning names it), yet it shines one
// way, along its one row left. In both layouts it comes back shining that way from where it stood
// at every frame.
TEST_F(LwsPosedItems, ALightFlatInTwoAxesShinesAlongTheRowLeft) {
    ox_SCENE* scene = Empty();
    ox_LIGHT* spot = Light(scene, "spot", kOxLightSpot);
    spot->direction = {0.3f, 0.5f, -0.8f};
    ox_NODE_ANIMATION* track = Track(scene, spot);
    Place(track, 0, {1, 2, 3});
    Place(track, kEnd, {-1, 2, 4});
    Turn(track, 0, {0, 0, 0.4f});
    Turn(track, kEnd, {0, 0, 1.6f});
    Scale(track, 0, {0, 0.8f, 0});
    Scale(track, kEnd, {0, 1.2f, 0});
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        ox_SCENE* back = nullptr;
        const std::vector<plugintest::LogLine> log = Save(scene, version, "flatspot", &back);
        ASSERT_NE(back, nullptr);
        const std::string said = Said(log);
        EXPECT_NE(said.find("two axes"), std::string::npos) << said;
        EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true), "spot"), 1e-4) << said;
    }
}

// A spot light turning by its own keys rides on a point light flat along x and z: its rows all lie
// along the carrier's one row left, none of them without length, and no turn holds them; it
// still shines along that line, one way or the other as its keys turn it. In the 5.6 layout, which
// folds the carrier in, it comes back shining that way from where it stood at every frame.
TEST_F(LwsPosedItems, ARiderOfALightFlatInTwoAxesShinesAlongItsLine) {
    ox_SCENE* scene = Empty();
    ox_LIGHT* lamp = Light(scene, "lamp", kOxLightPoint);
    ox_NODE_ANIMATION* carrying = Track(scene, lamp);
    Place(carrying, 0, {0, 1.3f, 0});
    Place(carrying, kEnd, {0, 2.3f, 1});
    Turn(carrying, 0, {0.3f, 0.2f, 0.1f});
    Scale(carrying, 0, {0, 0, 1.2f});
    ox_LIGHT* spot = Light(scene, "spot", kOxLightSpot, lamp);
    spot->direction = {0, 0, 1};
    ox_NODE_ANIMATION* track = Track(scene, spot);
    Place(track, 0, {1, 0.5f, 1});
    Turn(track, 0, {0.4f, -0.2f, 0.3f});
    Turn(track, kEnd, {2.9f, 0.6f, -0.4f});
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
    ox_SCENE* back = nullptr;
    const std::string said = Said(Save(scene, 1, "flatcarrier", &back));
    ASSERT_NE(back, nullptr);
    EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true), "spot"), 1e-4) << said;
}

// A turning spot light that scales to nothing along the way it shines (alone, or with one more
// axis) from the middle of its motion on shines nowhere there, which no 5.6 light can (that reader
// plays lights unscaled). The 5.6 save names it as looking nowhere, and it comes back standing
// where it stood at every frame, shining the way it did wherever it shone.
TEST_F(LwsPosedItems, AFiveSixLightShiningNowhereIsNamedAndKeepsItsPlace) {
    for (const ox_VECTOR flat : {ox_VECTOR{1.5f, 0.7f, 0}, ox_VECTOR{0.8f, 0, 0}}) {
        SCOPED_TRACE(flat.y);
        ox_SCENE* scene = Empty();
        ox_LIGHT* spot = Light(scene, "spot", kOxLightSpot);
        spot->direction = {0, 0, 1};
        ox_NODE_ANIMATION* track = Track(scene, spot);
        Place(track, 0, {1, 2, 3});
        Place(track, kEnd, {-1, 0.5f, 4});
        Turn(track, 0, {0.2f, 0, 0.4f});
        Turn(track, kEnd, {0.5f, 0.3f, 1.6f});
        Scale(track, 0, {1, 1, 1});
        Scale(track, kEnd / 2, flat);
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
        ox_SCENE* back = nullptr;
        const std::string said = Said(Save(scene, 1, "nowhere" + std::to_string(flat.y), &back));
        ASSERT_NE(back, nullptr);
        const size_t named = said.find("look nowhere");
        ASSERT_NE(named, std::string::npos) << said;
        EXPECT_NE(said.substr(named, said.find('\n', named) - named).find("\"spot\""), std::string::npos) << said;
        const Worlds got = lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true);
        EXPECT_LT(Miss(want, got, "spot", /*placeOnly=*/true), 1e-4) << said;
        ASSERT_EQ(got.at("spot").size(), want.at("spot").size());
        int nowhere = 0;
        for (size_t f = 0; f < want.at("spot").size(); ++f) {
            const ox_MATRIX& a = want.at("spot")[f];
            const ox_MATRIX& b = got.at("spot")[f];
            if (a.m[0][0] == 0 && a.m[0][1] == 0 && a.m[0][2] == 0) {
                ++nowhere;
                continue;
            }
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(b.m[0][c], a.m[0][c], 1e-4) << "frame " << f;
        }
        EXPECT_EQ(nowhere, kFrames / 2 + 1);
    }
}

// A null rides on a turning spot light that rides on a null flat along x and y: in the 5.6 layout
// the light is folded into the null written under the flat one, whose inverse does not hold and
// whose own matrix is not the one written above it. Everything it does lies along the flat null's
// one row left: it comes back there at every frame, its rows reaching along it as they did.
TEST_F(LwsPosedItems, ARiderFoldedOntoAnItemFlatAlongTwoAxesStaysOnItsLine) {
    ox_SCENE* scene = Empty();
    ox_DUMMY* base = Null(scene, "base", nullptr, {-0.9f, 2.6f, 1.6f});
    ox_NODE_ANIMATION* carrying = Track(scene, base);
    Turn(carrying, 0, {0.4f, -0.3f, 0.2f});
    Scale(carrying, 0, {0, 0, 1.2f});
    ox_LIGHT* lamp = Light(scene, "lamp", kOxLightSpot, base);
    ox_NODE_ANIMATION* lit = Track(scene, lamp);
    Place(lit, 0, {0.5f, -0.2f, 0.9f});
    Place(lit, kEnd, {0.1f, 0.4f, -0.6f});
    Turn(lit, 0, {0.2f, 0.5f, -0.1f});
    Turn(lit, kEnd, {1.1f, -0.4f, 0.7f});
    ox_DUMMY* rider = Null(scene, "rider", lamp, {0.3f, 0.6f, -0.4f});
    Scale(Track(scene, rider), 0, {1.4f, 0.8f, 1.1f});
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames);
    ox_SCENE* back = nullptr;
    const std::string said = Said(Save(scene, 1, "flatbase", &back));
    ASSERT_NE(back, nullptr);
    EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kFrames), "rider"), 1e-4) << said;
}

// A camera rides on a point light that shrinks to nothing along x and z: at the end its rows all lie
// along one line, and the up it shows across its line of sight is the rounding of its rows. The
// 5.6 save names it as scaled to nothing along two axes, where a camera has no up direction, and it
// comes back standing where it stood at every frame: looking along its own line (keyed from its
// pose), and looking at a point off it (keyed from its view).
TEST_F(LwsPosedItems, AFiveSixCameraFlatAlongTwoAxesIsNamedForItsUp) {
    for (const ox_VECTOR aim : {ox_VECTOR{0, 1, 0}, ox_VECTOR{1, 1, 0.5f}}) {
        SCOPED_TRACE(aim.x);
        ox_SCENE* scene = Empty();
        ox_LIGHT* lamp = Light(scene, "lamp", kOxLightPoint);
        ox_NODE_ANIMATION* carrying = Track(scene, lamp);
        Place(carrying, 0, {0.5f, -2.7f, -0.6f});
        Turn(carrying, 0, {0.3f, 0.2f, -0.5f});
        Scale(carrying, 0, {1, 1, 1});
        Scale(carrying, kEnd, {0, 0.7f, 0});
        ox_CAMERA* cam = Camera(scene, "cam");
        cam->SetTargetPoint(&aim, 0);
        cam->OnChanged(0);
        cam->SetParent(lamp);
        ox_NODE_ANIMATION* track = Track(scene, cam);
        Place(track, 0, {0.2f, 0.5f, 1});
        Turn(track, 0, {0.4f, -0.2f, 0.3f});
        Turn(track, kEnd, {0.9f, 0.6f, -0.4f});
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames);
        ox_SCENE* back = nullptr;
        const std::string said = Said(Save(scene, 1, "flatcam" + std::to_string(aim.x), &back));
        ASSERT_NE(back, nullptr);
        const size_t named = said.find("a camera there has no up direction");
        ASSERT_NE(named, std::string::npos) << said;
        EXPECT_NE(said.substr(named, said.find('\n', named) - named).find("\"cam\""), std::string::npos) << said;
        EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kFrames), "cam", /*placeOnly=*/true), 1e-4) << said;
    }
}

// An item "inner" rides on an item "outer" that turns by Euler keys of another order than the
// collector's angles (so both layouts key it from its played pose) and is scaled to nothing along
// x and y at frame 0, growing out of it: there outer's world takes everything onto one line, and
// inner's pose against it has no inverse. Inner's own matrix within outer still holds, and outer's
// written pose is the scene's: each layout brings inner back whole (place and rows) at every frame,
// without naming it, turned within outer or not, pivoted or not (under a 5.6 light, played unscaled,
// its rows need a shear: it is named there, its place kept).
TEST_F(LwsPosedItems, ARiderOfAnItemFlatAlongTwoAxesComesBackWhole) {
    const struct {
        const char* what;
        bool light;  // outer a point light (else a null)
        ox_VECTOR innerTurn;
        ox_VECTOR pivot;
    } kCases[] = {
        {"null outer, inner unturned", false, {0, 0, 0}, {0, 0, 0}},
        {"null outer, inner turned within outer", false, {0.4f, 0.3f, 0.2f}, {0, 0, 0}},
        {"null outer, inner turned and pivoted", false, {0.4f, -0.3f, 0.7f}, {0.5f, -0.3f, 0.8f}},
        {"point light outer, inner turned within outer", true, {0.4f, 0.3f, 0.2f}, {0, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = Empty();
        ox_NODE* outer = TurningOuter(scene, c.light, {0.2f, 0, 0.1f}, {0, 0, 1}, {1, 1.5f, 1});
        ox_NODE* inner = Null(scene, "inner", outer, {1, 2, 0.5f});
        ox_NODE_ANIMATION* rides = Track(scene, inner);
        Place(rides, 0, {1, 2, 0.5f});
        Place(rides, kEnd, {-1, 0.5f, 2});
        Turn(rides, 0, c.innerTurn);
        Turn(rides, kEnd, {0.1f, 0.9f, -0.3f});
        rides->SetPivot(&c.pivot);
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            ox_SCENE* back = nullptr;
            const std::vector<plugintest::LogLine> log =
                Save(scene, version, std::string("flattwo") + std::to_string(&c - kCases), &back);
            ASSERT_NE(back, nullptr);
            const std::string said = Said(log);
            // The 5.6 reader plays a light unscaled: against it inner's rows need a shear at the
            // frames where outer scales unevenly, which is named, its place kept.
            const bool named = c.light && version == 1;
            EXPECT_EQ(said.find("\"inner\"") != std::string::npos, named) << said;
            const Worlds got = lwotest::WorldsOf(back, kRate, kFrames);
            EXPECT_LT(Miss(want, got, "outer", /*placeOnly=*/true), 1e-4) << said;
            EXPECT_LT(Miss(want, got, "inner", named), 1e-4) << said << " place " << Miss(want, got, "inner", true);
        }
    }
}

// A point light that carries a null, scaled to nothing along x and y at first and growing out of
// it while it turns and moves: where it is flat no turn holds it (the warning names it), but its
// place is whole. In both layouts it comes back where it stood at every frame, the frames where it
// is flat among them.
TEST_F(LwsPosedItems, AFlatCarrierComesBackWhereItStood) {
    ox_SCENE* scene = Empty();
    ox_LIGHT* light = Light(scene, "light", kOxLightPoint);
    ox_NODE_ANIMATION* track = Track(scene, light);
    Place(track, 0, {1, 2, 3});
    Place(track, kEnd, {-2, 1, 4});
    Turn(track, 0, {0, 0, 0.3f});
    Turn(track, kEnd, {0, 0, 1.5f});
    Scale(track, 0, {0, 0, 1});
    Scale(track, kEnd / 2, {0, 0, 1});
    Scale(track, kEnd, {0.5f, 1.5f, 1});
    Null(scene, "rider", light, {1, 0, 0});
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        ox_SCENE* back = nullptr;
        const std::vector<plugintest::LogLine> log = Save(scene, version, "flatcarrier", &back);
        ASSERT_NE(back, nullptr);
        const std::string said = Said(log);
        EXPECT_NE(said.find("two axes"), std::string::npos) << said;
        EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kFrames), "light", /*placeOnly=*/true), 1e-4) << said;
    }
}

// A null with a pivot, turned its own way, rides on a camera looking off its axes, scaled
// differently along them and turning: against the camera its rows need a shear, which no key holds (the warning names it),
// and the rows written take its pivot back out otherwise than the sheared rows put it in. In both
// layouts it comes back where it stood at every frame.
TEST_F(LwsPosedItems, APivotedRiderOfAShearingCarrierKeepsItsPlace) {
    ox_SCENE* scene = Empty();
    ox_CAMERA* carrier = Camera(scene, "carrier");
    const ox_VECTOR ahead = {1, 1, 0.5f};
    carrier->SetTargetPoint(&ahead, 0);
    carrier->OnChanged(0);
    ox_NODE_ANIMATION* track = Track(scene, carrier);
    Place(track, 0, {1, -2, 0.5f});
    Turn(track, 0, {0, 0, 0});
    Turn(track, kEnd, {0, 0, 1.2f});
    Scale(track, 0, {2, 0.5f, 1.5f});
    ox_DUMMY* rider = Null(scene, "rider", carrier, {1, 1, 0});
    ox_NODE_ANIMATION* rides = Track(scene, rider);
    Turn(rides, 0, {0.4f, 0.3f, 0.2f});
    Turn(rides, kEnd, {0.9f, 0.3f, -0.4f});
    const ox_VECTOR pivot = {0.5f, -0.3f, 0.8f};
    rides->SetPivot(&pivot);
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        ox_SCENE* back = nullptr;
        const std::vector<plugintest::LogLine> log = Save(scene, version, "pivotedrider", &back);
        ASSERT_NE(back, nullptr);
        const std::string said = Said(log);
        EXPECT_NE(said.find("\"rider\""), std::string::npos) << said;
        EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kFrames), "rider", /*placeOnly=*/true), 1e-4) << said;
    }
}

// Where each light of a scene shines from and which way, at every frame, as ShineOf gives it
// but for a light aimed at an item, which shines from its place at the item's origin.
Worlds AimedShines(ox_SCENE* scene) {
    Worlds out = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
    auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    for (int frame = 0; played && frame <= kFrames; ++frame) {
        played->SetTime(static_cast<float>(frame) / static_cast<float>(kRate));
        for (int i = 0; i < scene->Lights()->Count(); ++i) {
            auto* light = static_cast<ox_LIGHT*>(scene->Lights()->Get(i));
            if (!light->target || light->kind == kOxLightPoint)
                continue;
            ox_MATRIX& shown = out[plugintest::NameOf(light)][frame];
            const ox_MATRIX& at = light->target->Matrix();
            const ox_VECTOR way = plugintest::UnitOf({static_cast<float>(at.m[3][0] - shown.m[3][0]),
                                                      static_cast<float>(at.m[3][1] - shown.m[3][1]),
                                                      static_cast<float>(at.m[3][2] - shown.m[3][2])});
            shown.m[0][0] = way.x;
            shown.m[0][1] = way.y;
            shown.m[0][2] = way.z;
        }
    }
    return out;
}

// A spot or distant light aimed at a moving null while it moves and turns, carrying a null, scaled
// to nothing along one or two axes all along, or along x all along and growing flat along y by a
// frame (where no turn holds it: the warning names it). It shines at its target whatever its
// scale leaves of its rows: in both layouts it comes back shining that way from where it stood at
// every frame, and its rider where it stood.
TEST_F(LwsPosedItems, AnAimedLightScaledFlatShinesAtItsTarget) {
    const struct {
        const char* what;
        int kind;
        ox_VECTOR scale;  // at frame 0
        bool flattens;    // flat along x and y by frame 7 and after
    } kCases[] = {
        {"spot flat along x", kOxLightSpot, {0, 1, 1}, false},
        {"spot flat along z", kOxLightSpot, {1, 1, 0}, false},
        {"spot flat along x and z", kOxLightSpot, {0, 1, 0}, false},
        {"spot flat along x and y", kOxLightSpot, {0, 0, 1}, false},
        {"spot flat along y and z", kOxLightSpot, {1, 0, 0}, false},
        {"spot flat along x, then y", kOxLightSpot, {0, 0.86f, 0.6f}, true},
        {"distant light flat along x, then y", kOxLightInfinite, {0, 0.86f, 0.6f}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = Empty();
        ox_LIGHT* spot = Light(scene, "spot", c.kind);
        ox_DUMMY* goal = Null(scene, "goal", nullptr, {3, 4, 2});
        Place(Track(scene, goal), kEnd, {-2, 5, -1});
        spot->target = goal;
        ox_NODE_ANIMATION* track = Track(scene, spot);
        Place(track, 0, {0.5f, -2, 1});
        Place(track, kEnd, {-1.5f, -1, 2});
        Turn(track, 0, {0.3f, -0.2f, 0.6f});
        Turn(track, kEnd, {1.3f, 0.2f, -0.6f});
        Scale(track, 0, c.scale);
        if (c.flattens)
            Scale(track, 7.0f / kRate, {0, 0, 1.6f});
        Null(scene, "rider", spot, {1, 0.5f, 2});
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const Worlds want = AimedShines(scene);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            ox_SCENE* back = nullptr;
            const std::vector<plugintest::LogLine> log =
                Save(scene, version, std::string("aimedflat") + std::to_string(&c - kCases), &back);
            ASSERT_NE(back, nullptr);
            const std::string said = Said(log);
            const Worlds got = AimedShines(back);
            EXPECT_LT(Miss(want, got, "spot"), 1e-4) << said;
            EXPECT_LT(Miss(want, got, "rider"), 1e-4) << said;
        }
    }
}


// A distant light shining off its own line (so a look turn aims it) turns and is scaled to nothing
// along y, which the reader shines along, or along x and y at some frames, where the scene's world
// takes it onto a line; a point light with a turn of its own and a camera looking off its axes ride
// on it. The 6.0 layout keeps them under it: opened again, the light shines the way it did from
// where it stood at every frame, the point light stands where it stood with its rows, and the
// camera looks from where it did the way it did, with its up wherever the light's world leaves it
// one (flattened onto a line, the scene's up is the rounding's, and the warning names the camera).
TEST_F(LwsPosedItems, WhatRidesOnALightFlatAlongItsLineKeepsItsPlaceAndLook) {
    const struct {
        const char* what;
        ox_VECTOR from, to;  // the scale at frame 0 and at the end
        float toAt;          // the frame the second scale key is on
    } kCases[] = {
        {"flat along y", {0.5f, 0, 1}, {1.2f, 0, 0.8f}, kFrames},
        {"flat along x and y at first, then along y", {0, 0, 1}, {1.1f, 0, 1}, kFrames},
        {"flat along x, then along x and y", {0, 0.86f, 0.6f}, {0, 0, 1.6f}, 7},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = Empty();
        ox_LIGHT* lamp = Light(scene, "lamp", kOxLightInfinite);
        lamp->direction = plugintest::UnitOf({0.6f, -0.5f, 0.62f});
        ox_NODE_ANIMATION* track = Track(scene, lamp);
        Place(track, 0, {0.5f, -2, 1});
        Place(track, kEnd, {-1.5f, -1, 2});
        Turn(track, 0, {0.3f, -0.2f, 0.6f});
        Turn(track, kEnd, {1.3f, 0.2f, -0.6f});
        Scale(track, 0, c.from);
        Scale(track, c.toAt / kRate, c.to);
        ox_LIGHT* bulb = Light(scene, "bulb", kOxLightPoint, lamp);
        ox_NODE_ANIMATION* lit = Track(scene, bulb);
        Place(lit, 0, {1, 0.5f, 2});
        Turn(lit, 0, {0.4f, 0.1f, -0.3f});
        ox_CAMERA* eye = Camera(scene, "eye");
        eye->SetParent(lamp);
        const ox_VECTOR aim = {0.3f, 1, 0.4f}, up = {0.2f, 0, 1};
        eye->SetTargetPoint(&aim, 0);
        eye->SetUp(&up, 0);
        eye->OnChanged(0);
        Place(Track(scene, eye), 0, {-1, 1.5f, 0.5f});
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const Worlds shone = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
        const Worlds stood = lwotest::WorldsOf(scene, kRate, kFrames);
        const Worlds looked = ViewsOf(scene, kRate, kFrames);
        ox_SCENE* back = nullptr;
        const std::vector<plugintest::LogLine> log =
            Save(scene, 2, std::string("flatline") + std::to_string(&c - kCases), &back);
        ASSERT_NE(back, nullptr);
        const std::string said = Said(log);
        EXPECT_LT(Miss(shone, lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true), "lamp"), 1e-4) << said;
        // Against the plane the light is flat in, the point light's rows may need a shear, which
        // the warning names: never its place.
        const bool sheared = said.find("\"bulb\"") != std::string::npos;
        EXPECT_LT(Miss(stood, lwotest::WorldsOf(back, kRate, kFrames), "bulb", sheared), 1e-4) << said;
        const Worlds views = ViewsOf(back, kRate, kFrames);
        ASSERT_EQ(views.count("eye"), 1u);
        bool lined = false;
        for (int f = 0; f <= kFrames; ++f) {
            SCOPED_TRACE(f);
            // The lamp's world flattened onto a line: its rows all along one direction.
            const ox_MATRIX& m = stood.at("lamp")[static_cast<size_t>(f)];
            double across = 0;
            for (int r = 0; r < 3; ++r) {
                const int s = (r + 1) % 3;
                const double x = m.m[r][1] * m.m[s][2] - m.m[r][2] * m.m[s][1];
                const double y = m.m[r][2] * m.m[s][0] - m.m[r][0] * m.m[s][2];
                const double z = m.m[r][0] * m.m[s][1] - m.m[r][1] * m.m[s][0];
                across = std::max(across, std::sqrt(x * x + y * y + z * z));
            }
            const bool line = across < 1e-6;
            lined = lined || line;
            const ox_MATRIX& want = looked.at("eye")[static_cast<size_t>(f)];
            const ox_MATRIX& got = views.at("eye")[static_cast<size_t>(f)];
            for (int r = 0; r < 3; ++r) {
                if (r == 1 && line)
                    continue;
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(got.m[r][k], want.m[r][k], 1e-4) << "row " << r << "\n" << said;
            }
        }
        if (lined) {
            EXPECT_NE(said.find("\"eye\""), std::string::npos) << said;
        }
    }
}

// A null moving, turned and scaled to nothing along z by the last frame carries a spot light and a
// null, neither of which has a scale key (all keyed as their own keys are). Saved in the 6.0 layout
// with the scene standing at its first frame or at its last, where the carrier is flat and its
// world has no inverse: either way, opened again, the light shines the way it did from where it
// stood, and the null stands where it stood with its rows, at every frame.
TEST_F(LwsPosedItems, RidersWithoutScaleKeysKeepTheirScaleUnderAParentFlatWhenSaved) {
    ox_SCENE* scene = Empty();
    ox_DUMMY* carrier = Null(scene, "carrier", nullptr, {1, 2, 3});
    ox_NODE_ANIMATION* track = Track(scene, carrier);
    Place(track, kEnd, {-1, 2, 4});
    Turn(track, 0, {0.3f, -0.2f, 0.6f});
    Scale(track, 0, {1, 1, -0.6f});
    Scale(track, kEnd / 2, {1, 1, 0});
    ox_LIGHT* spot = Light(scene, "spot", kOxLightSpot, carrier);
    ox_NODE_ANIMATION* lit = Track(scene, spot);
    Place(lit, 0, {-0.4f, 1.3f, 2});
    Place(lit, kEnd, {0.5f, 1, -1});
    Turn(lit, 0, {0.2f, 2.4f, 2.6f});
    Null(scene, "box", carrier, {2, -1, 0.5f});
    static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
    const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames, /*lightsByShine=*/true);
    for (const int at : {0, kFrames}) {
        SCOPED_TRACE(at);
        static_cast<ox_ANIMATION*>(scene->GetAnimation(0))->SetTime(static_cast<float>(at) / kRate);
        ox_SCENE* back = nullptr;
        const std::vector<plugintest::LogLine> log = Save(scene, 2, "flatwhensaved" + std::to_string(at), &back);
        ASSERT_NE(back, nullptr);
        const Worlds got = lwotest::WorldsOf(back, kRate, kFrames, /*lightsByShine=*/true);
        for (const char* name : {"spot", "box"})
            EXPECT_LT(Miss(want, got, name), 1e-4) << name << "\n" << Said(log);
    }
}

// A null riding on a light whose heading is keyed at every frame of 20,000 (0, 0.7, 1.4 rad and
// again), where the file names frames 0 to 20: the 5.6 layout folds the null into keys of its
// own, which need a key at every frame, more than the cap allows. Named as thinned, it still
// stands where it stood at every frame the file names (the frames past them share the keys left).
TEST_F(LwsPosedItems, AThinnedFoldStandsAsPlayedOverTheFramesTheFileNames) {
    const auto channels = [](const std::vector<std::string>& keyed) {
        std::string text = "NumChannels 9\n";
        for (size_t c = 0; c < 9; ++c)
            text += "Channel " + std::to_string(c) + "\n{ Envelope\n" +
                    (c < keyed.size() && !keyed[c].empty() ? keyed[c]
                                                           : std::string("  1\n  Key ") + (c >= 6 ? "1" : "0") +
                                                                 " 0 3 0 0 0 0 0 0\n  Behaviors 1 1\n") +
                    "}\n";
        return text;
    };
    constexpr int kKeyed = 20000;
    std::string heading = "  " + std::to_string(kKeyed + 1) + "\n";
    for (int frame = 0; frame <= kKeyed; ++frame)
        heading += "  Key " + std::to_string(0.7 * (frame % 3)) + " " + std::to_string(frame / 30.0) + " 3 0 0 0 0 0 0\n";
    heading += "  Behaviors 1 1\n";
    const std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame 20\nFrameStep 1\nFramesPerSecond 30\n\n"
                             "AddLight\nLightName carrier\nLightMotion\n" +
                             channels({"", "", "", heading}) +
        "LightType 1\n\nAddNullObject rider\nObjectMotion\n" +
        channels({"  1\n  Key 1 0 3 0 0 0 0 0 0\n  Behaviors 1 1\n", "  1\n  Key 0.5 0 3 0 0 0 0 0 0\n  Behaviors 1 1\n"}) +
        "ParentItem 20000000\n";
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(ImportBytes(text, "thinnedfold/in.lws", &scene), 1);
    constexpr int kNamed = 20;
    const Worlds want = lwotest::WorldsOf(scene, kRate, kNamed);
    ox_SCENE* back = nullptr;
    const std::string said = Said(Save(scene, 1, "thinnedfold", &back));
    ASSERT_NE(back, nullptr);
    EXPECT_NE(said.find("need more keys than"), std::string::npos) << said;
    EXPECT_NE(said.find("\"rider\""), std::string::npos) << said;
    EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kNamed), "rider"), 1e-4) << said;
}

// A rider under a carrier that an unevenly scaled, turning light shears (written without that
// shear) and that is scaled to nothing along z at frame 0: there no inverse of the carrier finds
// the rider's keys, and its own matrix within the carrier holds only against the carrier's rows as
// played, not as written. Saved in either layout at the origin and 100,000 out, the rider stands
// where it stood at every frame, within the keys' bound and a few float steps of where it stands.
TEST_F(LwsPosedItems, ARiderOfAShearedCarrierScaledFlatKeepsItsPlaceFarOut) {
    for (const float out : {0.0f, 1e5f}) {
        SCOPED_TRACE(out);
        ox_SCENE* scene = Empty();
        ox_NODE* top = Light(scene, "top", kOxLightPoint);
        ox_NODE_ANIMATION* track = Track(scene, top);
        Place(track, 0, {out, -0.6f * out, 0.4f * out});
        Place(track, kEnd, {out + 1, -0.6f * out + 2, 0.4f * out - 1});
        Turn(track, 0, {0.2f, 0.3f, 0.1f});
        Turn(track, kEnd, {0.5f, 0.1f, 0.8f});
        Scale(track, 0, {1, 0.5f, 2});
        ox_NODE* carrier = Null(scene, "carrier", top, {0.5f, -1, 2});
        ox_NODE_ANIMATION* carrying = Track(scene, carrier);
        Turn(carrying, 0, {0.7f, 0.4f, 0.2f});
        Scale(carrying, 0, {0.6f, 0.8f, 0});
        Scale(carrying, kEnd, {0.6f, 0.8f, 1.6f});
        ox_NODE* rider = Null(scene, "rider", carrier, {1, 2, 0.5f});
        ox_NODE_ANIMATION* rides = Track(scene, rider);
        Place(rides, kEnd, {-1, 0.5f, 2});
        Turn(rides, 0, {0.3f, -0.2f, 0.4f});
        static_cast<ox_ANIMATION*>(scene->GetAnimation(1))->Prepare(0);
        const Worlds want = lwotest::WorldsOf(scene, kRate, kFrames);
        const double within = 5e-4 + 4.0 * (std::nextafter(out, HUGE_VALF) - out);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            ox_SCENE* back = nullptr;
            const std::string said =
                Said(Save(scene, version, "shearedflat" + std::to_string(static_cast<int>(out)), &back));
            ASSERT_NE(back, nullptr);
            EXPECT_LT(Miss(want, lwotest::WorldsOf(back, kRate, kFrames), "rider", /*placeOnly=*/true), within) << said;
        }
    }
}

}  // namespace
