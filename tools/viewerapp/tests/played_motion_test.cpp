// Scenes saved from the viewer application and opened again play as the original played, at every
// whole frame: every node's world matrix, a camera's eye, line of sight and up, a light's way. The
// README's arm turning about its pivot, a null along a spline, keys between frames at 24 and 29.97
// frames a second, a camera on a parent spinning whole turns between two keys, lights aimed at
// moving items and an aimed camera that carries items, saved as dotXSI with keys and with samples;
// a rolling camera on a spinning model saved in both LightWave layouts; roll curves that save to
// the same file again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "viewer_app_scene.h"

namespace {

using namespace viewerapptest;

std::string Linear(const std::vector<std::pair<double, double>>& keys) { return LinearEnvelope(keys); }
std::string Still(double value) { return Linear({{value, 0}}); }
std::string Header(const std::string& rate, int last) {
    return "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(last) + "\nFrameStep 1\nFramesPerSecond " + rate +
           "\n\n";
}
const std::string kOne = Still(1), kZero = Still(0);

class PlayedMotion : public ViewerAppScene {
protected:
    static std::vector<int> Frames(int last) {
        std::vector<int> frames;
        for (int frame = 0; frame <= last; ++frame)
            frames.push_back(frame);
        return frames;
    }
    // The scene opened, saved with each set of options and opened again: it plays as it did at
    // every frame, and the save said nothing.
    void ExpectSavesPlayAsTheScene(const std::string& scene, int last, double rate,
                                   const std::vector<std::vector<std::string>>& saves, const std::string& extension) {
        ASSERT_EQ(Ask("open " + scene), "result 1");
        const std::vector<int> frames = Frames(last);
        const std::vector<Shown> want = ShownAtFrames(frames, rate);
        ASSERT_FALSE(want[0].empty()) << Errors();
        int cycle = 0;
        for (const std::vector<std::string>& options : saves) {
            std::string what;
            for (const std::string& option : options)
                what += option + "; ";
            SCOPED_TRACE(what);
            ASSERT_EQ(Ask("open " + scene), "result 1");
            for (const std::string& option : options)
                ASSERT_EQ(Ask(option), "result 1") << option;
            const std::string saved = CycleFile("saved." + extension, ++cycle);
            const std::string before = Errors();
            ASSERT_EQ(Ask("save " + saved), "result 1");
            EXPECT_EQ(Errors(), before) << "the save said something";
            ASSERT_EQ(Ask("open " + saved), "result 1");
            EXPECT_EQ(ShownDifferences(want, ShownAtFrames(frames, rate), frames, /*relativePlaces=*/true), "");
        }
    }
    static std::vector<std::vector<std::string>> DotXsiSaves(bool samplesToo) {
        std::vector<std::vector<std::string>> saves;
        for (const int version : {0, 1, 2})
            for (const int sampled : {0, 1})
                if (!sampled || samplesToo)
                    saves.push_back({"setopt xsi anim\\enable 1", "setopt xsi anim\\samplerate 1",
                                     "setopt xsi SaveAsVersion " + std::to_string(version),
                                     "setopt xsi anim\\sampleanimation " + std::to_string(sampled)});
        return saves;
    }
};

// The README's arm turns a quarter turn about its pivot in two seconds, its hand on its far end:
// after dotXSI key saves in every version (a dotXSI transform has no pivot) both follow the arc at
// every frame, as do the light and the camera.
TEST_F(PlayedMotion, TheArmFollowsItsArcAfterDotXsiKeySaves) {
    ExpectSavesPlayAsTheScene(Arm(), 60, 30, DotXsiSaves(false), "xsi");
}

// A null that moves along a spline through three keys, all of its channels keyed together so that
// the engine plays the spline itself, and a camera aimed at it: after dotXSI saves the null is on
// its curve at every frame, and the camera looks at it.
TEST_F(PlayedMotion, ASplineTargetStaysOnItsCurve) {
    const auto spline = [](double a, double b, double c) { return Envelope({{a, 0}, {b, 1}, {c, 2}}); };
    const std::string scene = File(
        "spline.lws", Header("30", 60) + "AddNullObject target\n" +
                          Channels("ObjectMotion", {spline(-3, 3, -3), spline(0, 2, 0), spline(4, 4, 4), kZero, kZero,
                                                    kZero, kOne, kOne, kOne}) +
                          "\nAddCamera\nCameraName cam\n" +
                          Channels("CameraMotion", {kZero, Still(1), Still(-8), kZero, kZero, kZero}) +
                          "TargetItem 10000000\nZoomFactor 3.2\n");
    ExpectSavesPlayAsTheScene(scene, 60, 30, DotXsiSaves(false), "xsi");
}

// A null moving and turning through a key between frames, at 24 and at 29.97 frames a second:
// after dotXSI saves the frames on either side of that key show what the scene showed there.
TEST_F(PlayedMotion, KeysBetweenFramesAreKeptAtTheFramesBesideThem) {
    for (const auto& [rate, last] : {std::pair<std::string, int>{"24", 24}, {"29.97", 29}}) {
        SCOPED_TRACE(rate + " fps");
        const std::string moving = Linear({{0, 0}, {2, 0.51}, {0, 1}}), turning = Linear({{0, 0}, {1, 0.51}, {0, 1}});
        const std::string scene =
            File("between" + rate + ".lws", Header(rate, last) + "AddNullObject mover\n" +
                                                Channels("ObjectMotion", {moving, kZero, kZero, turning, kZero, kZero,
                                                                          kOne, kOne, kOne}));
        ExpectSavesPlayAsTheScene(scene, last, std::strtod(rate.c_str(), nullptr), DotXsiSaves(true), "xsi");
    }
}

// A camera whose heading goes linearly from its third key to its last at 14 frames, 0.47 s at 29.97
// frames a second, and repeats from there: at that frame the repeat starts again, so the keys
// written there are the one the span ends at and the one the next begins from, and a reader keeps
// one of them. After dotXSI saves, with keys and with samples, every frame shows what the scene
// showed, through the second cycle, which starts again on frame 28.
TEST_F(PlayedMotion, ASpanEndingWhereARepeatStartsAgainKeepsItsLine) {
    const std::string heading = "{ Envelope\n  4\n"
                                "  Key 2.56175841 0 0 -0.231100483 0 0.151538374 0 0 0\n"
                                "  Key -8.36802836 0.1668335 0 0.735328653 0 0 0 0 0\n"
                                "  Key 0.670781173 0.3003003 0 -0.589560292 0.323212667 0.455118358 0 0 0\n"
                                "  Key 6.00270915 0.4671338 3 0 0 0 0 0 0\n"
                                "  Behaviors 1 2\n}\n";
    const std::string bank = "{ Envelope\n  2\n"
                             "  Key -2.15945912 0 0 0 0 0 0 0 0\n"
                             "  Key 4.33685156 0.126210479 0 -0.284605971 -0.456988155 0 0 0 0\n"
                             "  Behaviors 1 1\n}\n";
    // Its depth along a curve keyed on other frames, so that the file keys it at every frame.
    const std::string depth = "{ Envelope\n  3\n"
                              "  Key 2.75840076 0 5 -0.00928345089 -0.0618720463 0.0326357387 0.153143198 0 0\n"
                              "  Key -1.82433333 0.1334668 3 0 0 0 0 0 0\n"
                              "  Key 0.651468841 0.399954755 0 0.126701674 0 -0.307919026 0 0 0\n"
                              "  Behaviors 1 3\n}\n";
    const std::string scene =
        File("repeat.lws", Header("29.97", 40) + "AddCamera\nCameraName cam\n" +
                               Channels("CameraMotion", {Still(0.86), Still(1.83), depth,
                                                         heading, Still(7.59), bank}) +
                               "ZoomFactor 3.2\n");
    ExpectSavesPlayAsTheScene(scene, 40, 29.97, DotXsiSaves(true), "xsi");
}

// A camera on a null that spins 4 or 8 whole turns between two keys, or ever faster, aimed at a null
// beside it: after dotXSI saves it looks from where it looked, along the same line with the same up,
// at every frame.
TEST_F(PlayedMotion, AnAimOnASpinningTableKeepsEveryTurn) {
    const double turn = 2 * 3.141592653589793;
    const struct {
        const char* what;
        std::string heading;
    } kSpins[] = {
        {"4 turns", Linear({{0, 0}, {4 * turn, 2}})},
        {"8 turns", Linear({{0, 0}, {8 * turn, 2}})},
        {"speeding up", Linear({{0, 0}, {turn / 4, 1}, {3.5 * turn, 2}})},
    };
    for (const auto& s : kSpins) {
        SCOPED_TRACE(s.what);
        const std::string scene =
            File(std::string("spin ") + s.what + ".lws",
                 Header("30", 60) + "AddNullObject table\n" +
                     Channels("ObjectMotion", {kZero, kZero, kZero, s.heading, kZero, kZero, kOne, kOne, kOne}) +
                     "\nAddNullObject target\n" +
                     Channels("ObjectMotion", {Still(4), Still(1), Still(3), kZero, kZero, kZero, kOne, kOne, kOne}) +
                     "\nAddCamera\nCameraName cam\nParentItem 10000000\n" +
                     Channels("CameraMotion", {kZero, Still(1), Still(-5), kZero, kZero, kZero}) +
                     "TargetItem 10000001\nZoomFactor 3.2\n");
        ExpectSavesPlayAsTheScene(scene, 60, 30, DotXsiSaves(true), "xsi");
    }
}

// A distant light aimed at a moving camera and a spot aimed at a null under a turning parent:
// after dotXSI saves each shines at its target at every frame.
TEST_F(PlayedMotion, LightsAimedAtMovingItemsFollowThem) {
    const std::string scene = File(
        "lights.lws",
        Header("30", 60) + "AddNullObject arm\n" +
            Channels("ObjectMotion", {kZero, kZero, kZero, Linear({{0, 0}, {3.141592653589793, 2}}), kZero, kZero, kOne,
                                      kOne, kOne}) +
            "\nAddNullObject tip\nParentItem 10000000\n" +
            Channels("ObjectMotion", {Still(2), kZero, kZero, kZero, kZero, kZero, kOne, kOne, kOne}) +
            "\nAddLight\nLightName sun\n" + Channels("LightMotion", {kZero, Still(5), kZero, kZero, kZero, kZero}) +
            "TargetItem 30000000\nLightColor 1 1 1\nLightIntensity 1\nLightType 0\n"
            "\nAddLight\nLightName spot\n" + Channels("LightMotion", {Still(3), Still(4), Still(-2), kZero, kZero, kZero}) +
            "TargetItem 10000001\nLightColor 1 1 1\nLightIntensity 1\nLightType 2\nLightConeAngle 30\nLightEdgeAngle 5\n"
            "\nAddCamera\nCameraName cam\n" +
            Channels("CameraMotion", {Linear({{-3, 0}, {3, 2}}), Still(1), Still(-5), kZero, kZero, kZero}) +
            "ZoomFactor 3.2\n");
    ExpectSavesPlayAsTheScene(scene, 60, 30, DotXsiSaves(true), "xsi");
}

// A moving, turning camera aimed at a null, carrying a null of its own; and one aimed at the null
// it carries. After dotXSI saves what each carries stays where it was at every frame.
TEST_F(PlayedMotion, WhatAnAimedCameraCarriesStaysWhereItWas) {
    const std::string camera = "\nAddCamera\nCameraName cam\n" +
                               Channels("CameraMotion", {Linear({{0, 0}, {1, 2}}), Still(1), Still(-5),
                                                         Linear({{0, 0}, {0.5, 2}}), kZero, kZero}) +
                               "TargetItem 10000000\nZoomFactor 3.2\n";
    const std::string rider = Channels("ObjectMotion", {Still(2), Still(0.5), Still(1), kZero, kZero, kZero, kOne, kOne, kOne});
    const struct {
        const char* what;
        std::string scene;
    } kScenes[] = {
        {"a rider", Header("30", 60) + "AddNullObject mover\n" +
                        Channels("ObjectMotion", {Linear({{-3, 0}, {3, 2}}), Linear({{0, 0}, {1, 1}, {0, 2}}), Still(4),
                                                  kZero, kZero, kZero, kOne, kOne, kOne}) +
                        "\nAddNullObject rider\nParentItem 30000000\n" + rider + camera},
        {"its own target", Header("30", 60) + "AddNullObject rider\nParentItem 30000000\n" +
                               Channels("ObjectMotion", {Linear({{-3, 0}, {3, 2}}), Still(0.5), Still(6), kZero, kZero,
                                                         kZero, kOne, kOne, kOne}) +
                               camera},
    };
    for (const auto& s : kScenes) {
        SCOPED_TRACE(s.what);
        ExpectSavesPlayAsTheScene(File(std::string(s.what) + ".lws", s.scene), 60, 30, DotXsiSaves(true), "xsi");
    }
}

// A dotXSI camera rolling on a model that spins four whole turns between two keys: saved in both
// LightWave layouts and opened again, it looks from where it looked, along the same line with the
// same up, at every frame.
TEST_F(PlayedMotion, ARollingCameraOnASpinningModelKeepsItsUpInLightWave) {
    const std::string scene = File(
        "spin.xsi",
        "xsi 0350txt 0032\r\nSI_Scene scene {\n\"FRAMES\",\n0,60,\n30.00000,\n}\n"
        "SI_Model table {\n SI_Transform SRT-table {\n  1.0, 1.0, 1.0,\n  0.0, 0.0, 0.0,\n  0.0, 0.0, 0.0,\n }\n"
        " SI_FCurve table-ROTATION-Y {\n  \"table\",\n  \"ROTATION-Y\",\n  \"LINEAR\",\n  1, 1,\n  2,\n"
        "  0, 0.0,\n  60, 1440.0,\n }\n"
        " SI_Model cam {\n  SI_Transform SRT-cam {\n   1.0, 1.0, 1.0,\n   0.0, 0.0, 0.0,\n   0.0, 1.0, -5.0,\n  }\n"
        "  SI_Camera cam {\n   0.0, 0.0, 0.0,\n   0.0, -0.5, 1.0,\n   0.0,\n   45.0,\n   0.1,\n   100.0,\n"
        "   SI_FCurve cam-ROLL {\n    \"cam\",\n    \"ROLL\",\n    \"LINEAR\",\n    1, 1,\n    2,\n"
        "    0, 90.0,\n    60, 30.0,\n   }\n  }\n }\n}\n");
    ExpectSavesPlayAsTheScene(scene, 60, 30, {{"setopt lws SaveVersion 1"}, {"setopt lws SaveVersion 2"}}, "lws");
}

// A rolling dotXSI camera saved, opened and saved again three times, in every version: the three
// files are the same, byte for byte.
TEST_F(PlayedMotion, RollCurvesSaveToTheSameFileAgain) {
    const std::string rolling = File(
        "rollcam.xsi", "xsi 0300txt 0032\r\nSI_Scene scene { \"FRAMES\", 0, 60, 30.0, }\n"
                       "SI_Camera cam {\n 0.0, 1.0, -8.0,\n 0.5, 0.0, 0.0,\n 0.0,\n 45.0,\n 0.1,\n 100.0,\n"
                       " SI_FCurve cam-ROLL {\n  \"cam\",\n  \"ROLL\",\n  \"LINEAR\",\n  1, 1,\n  3,\n"
                       "  0, 90.0,\n  30, 45.0,\n  60, 120.0,\n }\n}\n");
    ASSERT_EQ(Ask("setopt xsi anim\\enable 1"), "result 1");
    int cycle = 0;
    for (const int version : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        ASSERT_EQ(Ask("setopt xsi SaveAsVersion " + std::to_string(version)), "result 1");
        std::string source = rolling;
        std::vector<std::string> saved;
        std::vector<Shown> want;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(Ask("open " + source), "result 1");
            if (i == 0)
                want = ShownAtFrames(Frames(60), 30);
            source = CycleFile("rollcam.xsi", ++cycle);
            ASSERT_EQ(Ask("save " + source), "result 1");
            saved.push_back(ReadText(source));
        }
        EXPECT_EQ(saved[1], saved[0]);
        EXPECT_EQ(saved[2], saved[1]);
        // The last save still plays as the file first read did, roll and all.
        ASSERT_EQ(Ask("open " + source), "result 1");
        EXPECT_EQ(ShownDifferences(want, ShownAtFrames(Frames(60), 30), Frames(60), /*relativePlaces=*/true), "");
    }
}

}  // namespace
