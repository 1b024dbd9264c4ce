// Scenes whose keys sit where a save can lose a frame: a last key on a whole frame at 29.97 frames
// a second before a repeat, and the like. Each is opened, saved in a layout and opened again, and
// every node must stand where it stood at every whole frame, timed as the engine's float rate
// gives them (and, in the layout that writes seconds, as the file's rate does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lwo_test_engine.h"
#include "lws_played_worlds.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

namespace fs = std::filesystem;

using plugintest::NameOf;

// One 6.0 envelope: its keys ("value time shape p1 .. p6") and behaviours.
std::string Envelope(int channel, const std::vector<std::string>& keys, const char* behaviours = "1 1") {
    std::string text = "Channel " + std::to_string(channel) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
    for (const std::string& key : keys)
        text += "  Key " + key + "\n";
    return text + "  Behaviors " + behaviours + "\n}\n";
}

// Channels first .. first + values.size() - 1 still at the values.
std::string Still(int first, const std::vector<double>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "%.9g 0 3 0 0 0 0 0 0", values[i]);
        text += Envelope(first + static_cast<int>(i), {key});
    }
    return text;
}

std::string Head(int lastFrame, const char* fps) {
    return "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(lastFrame) + "\nFrameStep 1\nFramesPerSecond " + fps +
           "\n\n";
}


// Every node's world matrix at a time, by name (the viewer's default camera left out).
// Every node's world at the time; a light by where it shines from and the way it shines when
// lightsByShine (the 5.6 layout's motion never scales a light).
std::map<std::string, ox_MATRIX> WorldsAt(ox_SCENE* scene, float time, bool lightsByShine = false) {
    std::map<std::string, ox_MATRIX> out;
    static_cast<ox_ANIMATION*>(scene->GetAnimation(0))->SetTime(time);
    for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
        if (node->NodeType() == kOxNodeCamera && static_cast<ox_CAMERA*>(node)->IsDefaultCamera())
            continue;
        out[NameOf(node)] = lightsByShine && node->NodeType() == kOxNodeLight
                                ? lwotest::ShineOf(static_cast<ox_LIGHT*>(node))
                                : node->Matrix();
    }
    return out;
}

class LwsWholeFrames : public lwotest::LwsEngineTest {
protected:
    ox_SCENE* Opened(const std::string& name, const std::string& text) {
        fs::create_directories(dir_.File("in"));
        std::ofstream(dir_.File("in/" + name)) << text;
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(ImportFile(dir_.File("in/" + name), &scene), 1);
        return scene;
    }
    ox_SCENE* SavedAndOpened(ox_SCENE* scene, int version) {
        EXPECT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", version), 1);
        const std::string file = dir_.File("v" + std::to_string(version) + "/out.lws");
        fs::create_directories(fs::path(file).parent_path());
        if (scene->SaveFileA(file.c_str(), &kLwsTypeId, 0) != 1) {
            ADD_FAILURE() << "the scene was not saved";
            return nullptr;
        }
        ox_SCENE* back = nullptr;
        EXPECT_EQ(ImportFile(file, &back), 1);
        return back;
    }
    // Every node of the scene against the saved scene's at every whole frame, timed as the engine
    // plays them (frame / the float rate) and, in the 6.0 layout, which writes seconds, as the
    // file's rate gives them too (the 5.6 layout writes frames, which the reader times as the engine
    // does; a light in the 5.6 layout by where it shines from and the way it shines); with dropped,
    // a node the save left out (a second camera in the 5.6 layout, which the save names) is passed
    // over.
    void ExpectEveryFrameKept(ox_SCENE* was, int version, int lastFrame, double fps, bool dropped = false) {
        const double bound = 1e-4;
        ox_SCENE* now = SavedAndOpened(was, version);
        ASSERT_NE(now, nullptr);
        for (int frame = 0; frame <= lastFrame; ++frame)
            for (const float time : {static_cast<float>(frame) / static_cast<float>(fps),
                                     version == 2 ? static_cast<float>(frame / fps)
                                                  : static_cast<float>(frame) / static_cast<float>(fps)}) {
                const std::map<std::string, ox_MATRIX> want = WorldsAt(was, time, version == 1),
                                                       got = WorldsAt(now, time, version == 1);
                if (!dropped) {
                    ASSERT_EQ(got.size(), want.size());
                }
                for (const auto& [name, world] : want) {
                    if (dropped && !got.count(name))
                        continue;
                    ASSERT_TRUE(got.count(name)) << name;
                    EXPECT_LT(lwotest::MatrixDifference(got.at(name), world), bound) << name << " frame " << frame << " at " << time;
                }
            }
    }
    // ExpectEveryFrameKept in both layouts, the dropped node (a second camera) passed over in 5.6.
    void ExpectBothLayoutsKeepEveryFrame(ox_SCENE* was, int lastFrame, double fps, bool droppedIn56 = false) {
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version == 1 ? "5.6" : "6.0");
            ExpectEveryFrameKept(was, version, lastFrame, fps, droppedIn56 && version == 1);
        }
    }
    // A null of each case's nine channels, opened, saved in each layout and opened again: it stands
    // where it stood at every frame.
    struct NullCase {
        const char* what;
        std::string channels;
    };
    void ExpectNullsKept(const std::vector<NullCase>& cases, int lastFrame, const char* fps) {
        for (const NullCase& c : cases) {
            SCOPED_TRACE(c.what);
            ox_SCENE* was =
                Opened("null.lws", Head(lastFrame, fps) + "AddNullObject n00\nObjectMotion\nNumChannels 9\n" + c.channels);
            ASSERT_NE(was, nullptr);
            ExpectBothLayoutsKeepEveryFrame(was, lastFrame, std::strtod(fps, nullptr));
        }
    }
};

// A spot light at 29.97 frames a second whose x keys end on frame 4 (0.1334668 s, the float of
// 4 / 29.97) before a repeat: the 6.0 save writes that key at the same float, not at 4 over the
// float rate a step later, which left frame 4 to the repeat's start; the 5.6 save, whose frame 4
// plays at that later time, gives it the repeat's start, as the scene plays it there.
TEST_F(LwsWholeFrames, ALastKeyOnAFrameBeforeARepeatKeepsItsFrame) {
    const std::string text =
        Head(17, "29.97") + "AddLight\nLightName s02\nLightMotion\nNumChannels 6\n" +
        Envelope(0, {"-1.09220791 -0.0160254774 3 0 0 0 0 0 0", "2.60403643 0.1334668 0 0 0.34497621 -0.0282215958 0 0 0"},
                 "3 2") +
        Envelope(1, {"-0.676733066 0.1668335 0 0 -0.282516385 -0.0972972265 0 0 0",
                     "-1.43758428 0.333667 0 0 0 0.565592163 0 0 0", "0.100329147 0.4004004 3 0 0 0 0 0 0"}) +
        Envelope(2, {"-0.929883719 0 3 0 0 0 0 0 0", "2.59420097 0.3670337 0 0 0 0 0 0 0"}) + Still(3, {0.271489692}) +
        Envelope(4, {"0.543822423 0 2 0 0 0 0.555685304 0.553452407 0", "0.844520537 0.0968251918 3 0 0 0 0 0 0",
                     "-2.56786768 0.1668335 1 0 0 0 -0.231853326 -0.305827852 0",
                     "1.7935937 0.2335669 1 0 0 0 -0.613882984 0.239289867 0"}) +
        Envelope(5, {"7.57910605 0 3 0 0 0 0 0 0", "-3.13137061 0.1334668 0 0 0 0.271742228 0 0 0",
                     "2.76402749 0.2669336 0 -0.684014783 0 -0.198310358 0 0 0",
                     "-2.69632336 0.338329889 0 0 0.556260244 0 0 0 0"},
                 "4 1") +
        "LightColor 1 1 1\nLightIntensity 1\nLightType 2\nLightConeAngle 30\nLightEdgeAngle 5\n";
    ox_SCENE* was = Opened("repeat.lws", text);
    ASSERT_NE(was, nullptr);
    ExpectBothLayoutsKeepEveryFrame(was, 17, 29.97);
}

// Keys on whole frames at 29.97 frames a second (frame / 29.97 in the file, a float step before
// frame / the float rate, where the engine plays the frame) with a jump right after them: a reset,
// a step into an oscillation, a repeat's wrap of a turn, of a mirrored light too. The 5.6 layout
// puts a key on a frame at frame / the float rate, past the jump: the frame must take what the scene
// plays there, not the key's own value.
TEST_F(LwsWholeFrames, AJumpJustAfterAKeyOnAFrameIsWhatTheFramePlays) {
    const std::string nullHead = "AddNullObject n00\nObjectMotion\nNumChannels 9\n";
    const std::string lightTail = "LightColor 1 1 1\nLightIntensity 1\nLightType 1\n";
    const struct {
        const char* what;
        int lastFrame;
        std::string item;
    } kCases[] = {
        {"a place reset after its last key", 14,
         nullHead +
             Envelope(0, {"2.20789795 0 0 0 0 0 0 0 0", "-0.717646798 0.0667334001 0 0 0 0 0 0 0",
                          "2.12254008 0.2669336 0 0 0 0 0 0 0"},
                      "1 0") +
             Still(1, {-1.5, 0.4, 0.3, -0.2, 0.1, 1, 1, 1})},
        {"a stepped last key before an oscillation", 20,
         nullHead + Still(0, {0.5}) +
             Envelope(1, {"1.2 0 1 0 0 0 0 0 0", "-0.4 0.1668335 1 0 0 0 0 0 0", "-2.61296 0.2669336 4 0 0 0 0 0 0"},
                      "1 3") +
             Still(2, {0.2, 0.3, -0.2, 0.1, 1, 1, 1})},
        {"a turn reset after its last key", 23,
         nullHead + Still(0, {0, 0, 0, 0}) + Envelope(4, {"0 0 3 0 0 0 0 0 0", "1 0.533867201 3 0 0 0 0 0 0"}, "1 0") +
             Still(5, {0, 1, 1, 1})},
        {"a mirrored light's turn wrapping to its start", 21,
         "AddLight\nLightName p00\nLightMotion\nNumChannels 9\n" + Still(0, {0.4, -0.3, 0.6, 0.7}) +
             Envelope(4, {"-0.932648266 0 3 0 0 0 0 0 0", "2.071087 0.259941584 1 0 0 0 0 0 0",
                          "-7.84664261 0.633967301 0 0 0 0 0 0 0"},
                      "1 2") +
             Still(5, {0.3, -0.665536116, 1.3, 0.719931986}) + lightTail},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* was = Opened("jump.lws", Head(c.lastFrame, "29.97") + c.item);
        ASSERT_NE(was, nullptr);
        ExpectBothLayoutsKeepEveryFrame(was, c.lastFrame, 29.97);
    }
}

// A light's intensity envelope at 29.97 frames a second whose last key is on frame 4 (frame / 29.97,
// a float step before the engine plays the frame) before a repeat: the frame plays the repeat's
// start, in both layouts.
TEST_F(LwsWholeFrames, ALightEnvelopesLastKeyOnAFrameBeforeARepeatIsWhatTheFramePlays) {
    const std::string text = Head(12, "29.97") + "AddLight\nLightName p00\nLightMotion\nNumChannels 6\n" +
                             Still(0, {0, 1, 0, 0, 0, 0}) + "LightColor 1 1 1\nLightIntensity (envelope)\n" +
                             Envelope(0, {"0.2 -0.0160254774 3 0 0 0 0 0 0", "1.5 0.0667334 3 0 0 0 0 0 0",
                                          "2.6 0.1334668 3 0 0 0 0 0 0"},
                                      "1 2")
                                 .substr(std::string("Channel 0\n").size()) +
                             "LightType 1\n";
    ox_SCENE* was = Opened("intensity.lws", text);
    ASSERT_NE(was, nullptr);
    const auto intensities = [](ox_SCENE* scene) {
        std::vector<float> out;
        auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
        for (int frame = 0; frame <= 12; ++frame) {
            played->SetTime(static_cast<float>(frame) / 29.97f);
            for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i)
                if (auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i)); node->NodeType() == kOxNodeLight)
                    out.push_back(static_cast<ox_LIGHT*>(node)->intensity);
        }
        return out;
    };
    const std::vector<float> want = intensities(was);
    ASSERT_EQ(want.size(), 13u);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version == 1 ? "5.6" : "6.0");
        ox_SCENE* now = SavedAndOpened(was, version);
        ASSERT_NE(now, nullptr);
        const std::vector<float> got = intensities(now);
        ASSERT_EQ(got.size(), want.size());
        for (size_t f = 0; f < want.size(); ++f)
            EXPECT_NEAR(got[f], want[f], 1e-4) << "frame " << f;
    }
}

// A chain at 29.97 frames a second through a camera and lights, with keys on whole frames before
// repeats, oscillations and steps and between frames: opened, saved in each layout and opened
// again, every node stands where it stood at every frame. The 5.6 layout's frames play at frame /
// the float rate: a view or a folded item sampled at frame / 29.97 took the key a float step
// before it.
TEST_F(LwsWholeFrames, AChainOfLightsOnRepeatsAt2997KeepsEveryFrame) {
    fs::create_directories(dir_.File("in"));
    fs::copy_file(std::string(CORVANE_TEST_DATA "/lights_on_repeats.lws"), dir_.File("in/chain.lws"));
    ox_SCENE* was = nullptr;
    ASSERT_EQ(ImportFile(dir_.File("in/chain.lws"), &was), 1);
    ExpectBothLayoutsKeepEveryFrame(was, 17, 29.97, true);
}

// A null at 25 frames a second whose pitch runs steeply (about a radian a frame) through keys a
// few ten-thousandths of a frame before frames 1 and 2: a key that near a frame was taken for one
// on it and written there with its own value, which the frame, played along the steep span, does
// not hold (1.2e-4 to 2.3e-4 off). Both layouts keep every frame.
TEST_F(LwsWholeFrames, KeysJustBesideAFrameOnASteepSpanKeepTheFrame) {
    const std::string text =
        Head(10, "25") + "AddNullObject n00\nObjectMotion\nNumChannels 9\n" +
        Envelope(0, {"0.816268838 0 0 -0.558525242 -0.656364634 0 0 0 0", "2.90672642 0.28 0 0 0 0 0 0 0"}) +
        Still(1, {0.460201115, 1.10686098}) +
        Envelope(3, {"-2.97531823 0 3 0 0 0 0 0 0", "-1.9 0.0399948694 3 0 0 0 0 0 0", "-1.2 0.28 3 0 0 0 0 0 0"}) +
        Envelope(4, {"-0.64518085 0 3 0 0 0 0 0 0", "1.10138884 0.0799897389 0 0 -0.375297778 -0.53005694 0 0 0",
                     "-2.52910649 0.24 3 0 0 0 0 0 0"}) +
        Still(5, {2.5926193, 1, 1, 1});
    ox_SCENE* was = Opened("steep.lws", text);
    ASSERT_NE(was, nullptr);
    ExpectBothLayoutsKeepEveryFrame(was, 10, 25);
}

// A null whose pitch runs a turn and a half in a straight line from a key between frames 2 and 3
// (the frames before it hold that key's value, a pitch past upright): the held frames are written
// without the key's own angles, in the plain conversion's twin (heading and bank a half turn round,
// the pitch mirrored), and the keys after them must turn on from that twin the way the pitch turns,
// not the other way (1.2 to 1.8 off at frames 4 to 11 in the 5.6 layout). With a heading and a
// bank beside it, and a stepped place channel that keys a frame in the middle of the turn.
TEST_F(LwsWholeFrames, APitchTurningPastUprightFromAHeldStartKeepsItsWay) {
    const std::string pitch =
        Envelope(4, {"-9.73055748 0.0917970965 0 0.591490219 0 0.590754263 0 0 0", "-0.0805286643 0.4 3 0 0 0 0 0 0"});
    const std::vector<NullCase> kCases = {
        {"the pitch alone", Still(0, {0, 0, 0, 0}) + pitch + Still(5, {0, 1, 1, 1})},
        {"beside a heading, a bank and a stepped place",
         Still(0, {0}) +
             Envelope(1, {"-0.679170687 0 0 -0.765603983 -0.0152776107 0 0 0 0",
                          "0.542786526 0.266666667 4 0 0 0 0 0 0", "-1.31269292 0.433333333 4 0 0 0 0 0 0",
                          "-2.58764183 0.7 0 0 -0.0829934446 0.316287792 0 0 0"}) +
             Envelope(2, {"1.16227318 0.1 3 0 0 0 0 0 0", "0.654136944 0.4 3 0 0 0 0 0 0"}) + Still(3, {-1.64072754}) +
             pitch + Still(5, {2.11027458, 1, 1, 1})},
    };
    ExpectNullsKept(kCases, 26, "30");
}

// Keys between frames a few degrees apart: the 5.6 layout keys the frames on either side of such a
// key by the turn between the keys beside them, which must stay a turn (the blend of two
// quaternions so near falls short of unit length, and shrank the frame's rows by 3.3e-4).
TEST_F(LwsWholeFrames, FramesBesideAKeyBetweenFramesAFewDegreesOnKeepTheirTurn) {
    const std::vector<NullCase> kCases = {
        {"a pitch beside a still heading and bank",
         Still(0, {0, 0, 0, -11.4980123}) +
             Envelope(4, {"2.98325706 0.458333333 3 0 0 0 0 0 0", "3.06647499 0.532740247 3 0 0 0 0 0 0"}) +
             Still(5, {2.57101419, 1, 1, 1})},
        {"a pitch repeating after a heading has stopped",
         Still(0, {-0.240925974}) + Envelope(1, {"2.56737384 0 3 0 0 0 0 0 0", "2.50807697 0.705316263 3 0 0 0 0 0 0"}) +
             Envelope(2, {"-1.95859593 0 0 0 -0.491966371 0 0 0 0", "2.62513416 0.0833333333 4 0 0 0 0 0 0",
                          "1.45646976 0.227496771 1 0 0 0 -1.86367234 0.127048474 0",
                          "1.23443632 0.375 0 0.533765783 -0.260514577 0 0 0 0"}) +
             Envelope(3, {"2.70263263 0 3 0 0 0 0 0 0", "-1.59963113 0.0594418867 0 0 0.270051027 0 0 0 0",
                          "-10.9524952 0.291666667 0 0 0 0 0 0 0", "-11.4980123 0.458333333 3 0 0 0 0 0 0"}) +
             Envelope(4, {"4.78230529 -0.0833333333 3 0 0 0 0 0 0", "2.70365344 0.208333333 0 0 -0.141902025 0.734410518 0 0 0",
                          "3.06647499 0.532740247 3 0 0 0 0 0 0"},
                      "1 2") +
             Still(5, {2.57101419, 1, 1, 1})},
    };
    ExpectNullsKept(kCases, 20, "24");
}

// A null scaled to nothing along one axis (or two), by still scale channels or by a scale that
// shrinks to nothing and holds there, moving by keys between frames or repeating: the 5.6 layout
// keys the frames it adds from the placement played there, whose scale along the flat axis is
// nothing (read back out of the engine's matrix it came out 1, and the frame stood up out of its
// plane).
TEST_F(LwsWholeFrames, FramesAddedKeepAScaleOfNothing) {
    const std::string moving = Envelope(0, {"-2.1 0.0333333333 3 0 0 0 0 0 0", "0.12 0.1 3 0 0 0 0 0 0",
                                            "1.25 0.319946891 3 0 0 0 0 0 0"}) +
                               Envelope(1, {"-2.2 -0.0777923636 3 0 0 0 0 0 0", "-1.09 0.6 3 0 0 0 0 0 0"}) +
                               Still(2, {0}) +
                               Envelope(3, {"2.16 0 3 0 0 0 0 0 0", "10.48 0.205799109 3 0 0 0 0 0 0"}) +
                               Still(4, {-1.16, -0.26});
    const std::vector<NullCase> kCases = {
        {"flat along y", moving + Still(6, {1, 0, 1})},
        {"flat along x and z, y mirrored", moving + Still(6, {0, -1.5, 0})},
    };
    ExpectNullsKept(kCases, 23, "30");
    // Shrinking to nothing along x at frame 13 and held, while z repeats before its keys and y
    // is mirrored: the frames after it are written out.
    const std::string shrinking = Envelope(6, {"0.837 0 3 0 0 0 0 0 0", "0 0.4671338 3 0 0 0 0 0 0"}) +
                                  Still(7, {-0.89}) +
                                  Envelope(8, {"1.717 0 0 0 -0.5187 0.0989 0 0 0", "0.747 0.0333667 0 0 0 0.0309 0 0 0",
                                               "0.607 0.1668335 3 0 0 0 0 0 0", "1.5985 0.3003003 3 0 0 0 0 0 0"},
                                           "2 1");
    ExpectNullsKept({{"shrinking to nothing along x", moving + shrinking}}, 16, "29.97");
}

}  // namespace
