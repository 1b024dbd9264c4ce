// Scenes saved and opened again through the format plug-ins, compared with what was saved: key
// parameters, rotations across a half turn, pivots, cameras and texture names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "viewer_app_scene.h"

namespace {

using namespace viewerapptest;

// A null "Mover" whose x runs through 0, 10, 0 at 0, 1 and 2 s, one key carrying tension or bias 1.
struct TcbCase {
    const char* what;
    int key;             // 0 the first, 1 the middle one
    double tension, bias;
    double at05, at15;  // x at 0.5 s and 1.5 s along the Kochanek-Bartels spline
    double at13, at43;  // x at 1/3 s and 4/3 s, whole frames, where a sampled motion has keys
};

std::string TcbScene56(const TcbCase& c) {
    std::string text = "LWSC\n1\n\nFramesPerSecond 30\n\nAddNullObject Mover\nObjectMotion (unnamed)\n  9\n  3\n";
    const int values[3] = {0, 10, 0};
    for (int k = 0; k < 3; ++k) {
        const bool marked = k == c.key;
        text += "  " + std::to_string(values[k]) + " 0 0 0 0 0 1 1 1\n  " + std::to_string(30 * k) + " 0 " +
                std::to_string(marked ? c.tension : 0) + " 0 " + std::to_string(marked ? c.bias : 0) + "\n";
    }
    return text + "EndBehavior 1\n";
}

// With resampled set, y and z hold one key each: the three channels no longer agree, and the reader
// samples them along their curves at every frame.
std::string TcbScene6(const TcbCase& c, bool resampled) {
    std::vector<EnvelopeKey> x, zero;
    for (int k = 0; k < 3; ++k) {
        const bool marked = k == c.key;
        x.push_back({k == 1 ? 10.0 : 0.0, static_cast<double>(k), marked ? c.tension : 0, 0, marked ? c.bias : 0});
        zero.push_back({0, static_cast<double>(k), marked ? c.tension : 0, 0, marked ? c.bias : 0});
    }
    const std::vector<EnvelopeKey> still = {{0, 0}}, one = {{1, 0}};
    if (resampled)
        zero = still;
    return "LWSC\n3\n\nFramesPerSecond 30\n\nAddNullObject Mover\n" +
           Motion("ObjectMotion", {x, zero, zero, still, still, still, one, one, one});
}

// Tension and bias reach the spline in the order it reads them, from both grammars, and a save in
// either grammar writes them where its reader takes them.
TEST_F(ViewerAppScene, TcbKeysKeepTensionAndBiasApartInBothGrammarsAndThroughSaves) {
    const TcbCase kCases[] = {
        {"first key tension 1", 0, 1, 0, 5.0, 6.25, 2.592593, 8.148148},
        // Bias on an end key bends the format's curve only where the key has a neighbour: the
        // first key leaves flat.
        {"first key bias 1", 0, 0, 1, 5.0, 6.25, 2.592593, 8.148148},
        {"middle key tension 1", 1, 1, 0, 6.25, 6.25, 4.074074, 8.148148},
        {"middle key bias 1", 1, 0, 1, 5.0, 7.5, 3.333333, 9.62963},
    };
    for (const TcbCase& c : kCases) {
        const struct {
            const char* grammar;
            std::string text;
            bool resampled;
        } kScenes[] = {{"5.6", TcbScene56(c), false}, {"6.0", TcbScene6(c, false), false},
                       {"6.0 resampled", TcbScene6(c, true), true}};
        for (const auto& [grammar, text, resampled] : kScenes) {
            SCOPED_TRACE(std::string(c.what) + ", written as " + grammar);
            auto expectCurve = [&](const std::string& path) {
                ASSERT_EQ(Ask("open " + path), "result 1");
                const float times[2] = {resampled ? 1 / 3.0f : 0.5f, resampled ? 4 / 3.0f : 1.5f};
                const double values[2] = {resampled ? c.at13 : c.at05, resampled ? c.at43 : c.at15};
                for (int i = 0; i < 2; ++i) {
                    const std::vector<double> world = WorldAt(times[i], "mesh", "Mover");
                    ASSERT_EQ(world.size(), 12u);
                    EXPECT_NEAR(world[9], values[i], 1e-4) << "at " << times[i] << " s";
                }
            };
            const std::string scene = File("tcb.lws", text);
            expectCurve(scene);
            for (const char* version : {"1", "2"}) {
                SCOPED_TRACE(std::string("saved with SaveVersion ") + version);
                ASSERT_EQ(Ask("open " + scene), "result 1");
                EXPECT_EQ(Ask(std::string("setopt lws SaveVersion ") + version), "result 1");
                const std::string saved = dir_.File(std::string("saved") + version + ".lws");
                ASSERT_EQ(Ask("save " + saved), "result 1");
                expectCurve(saved);
            }
        }
    }
}

// The ways a scene is saved in the round trips: the file, and the options set before the save.
struct SaveWay {
    const char* file;
    std::vector<std::string> options;
};
const SaveWay kSaveWays[] = {
    {"saved56.lws", {"setopt lws SaveVersion 1"}},
    {"saved60.lws", {"setopt lws SaveVersion 2"}},
    {"saved30.xsi", {"setopt xsi SaveAsVersion 2", "setopt xsi anim\\enable 1"}},
    {"saved35.xsi", {"setopt xsi SaveAsVersion 3", "setopt xsi anim\\enable 1"}},
};

// The trace of a world matrix's rotation rows: 1 + 2 cos of the angle turned, whatever the axis.
double Trace(const std::vector<double>& world) { return world.size() >= 9 ? world[0] + world[4] + world[8] : 99; }

// A turn of 20 degrees across the half turn about each of the three axes, downward (-170 to -190)
// and upward (170 to 190): every writer keeps the angles continuous, so that its reader turns the
// short way, as the scene saved does, and stands at the half turn midway. The turns are compared
// by their angle (the trace), which does not depend on the axis it is taken about.
TEST_F(ViewerAppScene, RotationsAcrossAHalfTurnComeBackTurningTheShortWay) {
    const double kDegrees = 0.017453292519943295;
    const float kTimes[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
    for (const int channel : {3, 4, 5}) {  // heading, pitch, bank
        for (const double from : {-170.0, 170.0}) {
            const double to = from < 0 ? -190.0 : 190.0;
            const std::vector<EnvelopeKey> still = {{0, 0}}, one = {{1, 0}};
            std::vector<std::vector<EnvelopeKey>> channels = {still, still, still, still, still, still, one, one, one};
            channels[static_cast<size_t>(channel)] = {{from * kDegrees, 0}, {to * kDegrees, 2}};
            const std::string scene = File("turn.lws", "LWSC\n3\n\nFramesPerSecond 30\n\nAddNullObject Turner\n" +
                                                           Motion("ObjectMotion", channels));
            ASSERT_EQ(Ask("open " + scene), "result 1");
            std::vector<double> before;
            for (float t : kTimes)
                before.push_back(Trace(WorldAt(t, "mesh", "Turner")));
            EXPECT_NEAR(before[2], -1, 1e-4) << "the half turn midway";
            for (const SaveWay& way : kSaveWays) {
                SCOPED_TRACE("channel " + std::to_string(channel) + " from " + std::to_string(from) + ", saved as " +
                             way.file);
                ASSERT_EQ(Ask("open " + scene), "result 1");
                for (const std::string& option : way.options)
                    EXPECT_EQ(Ask(option), "result 1");
                ASSERT_EQ(Ask("save " + dir_.File(way.file)), "result 1");
                ASSERT_EQ(Ask("open " + dir_.File(way.file)), "result 1");
                for (size_t i = 0; i < std::size(kTimes); ++i)
                    EXPECT_NEAR(Trace(WorldAt(kTimes[i], "mesh", "Turner")), before[i], 1e-4) << "at " << kTimes[i] << " s";
            }
        }
    }
}

// The names of the scene's own cameras (not the engine's view camera).
std::vector<std::string> OwnCameras(const std::vector<std::string>& nodes) {
    std::vector<std::string> names;
    for (const std::string& line : nodes) {
        const size_t open = line.find('"'), close = line.find('"', open + 1);
        if (line.find(" camera \"") == std::string::npos || line.find(" default") != std::string::npos ||
            close == std::string::npos)
            continue;
        names.push_back(line.substr(open + 1, close - open - 1));
    }
    return names;
}

// A save followed by an open gives the scene the cameras it had, cycle after cycle: a scene
// without a camera of its own is saved without one (the engine's view camera is no camera of the
// scene). Both LightWave bodies name their camera.
TEST_F(ViewerAppScene, SaveAndOpenCyclesKeepTheScenesCameras) {
    const std::string arm = Arm();
    const std::string bare = File("bare.scn", "cube Box\n");
    const struct {
        const char* file;
        std::vector<std::string> armCameras, bareCameras;
    } kExpected[] = {
        {"saved56.lws", {"Camera"}, {}},
        {"saved60.lws", {"Camera"}, {}},
        {"saved30.xsi", {"Camera"}, {}},
        {"saved35.xsi", {"Camera"}, {}},
    };
    for (const SaveWay& way : kSaveWays) {
        const auto expected = std::find_if(std::begin(kExpected), std::end(kExpected),
                                           [&](const auto& e) { return std::string(e.file) == way.file; });
        ASSERT_NE(expected, std::end(kExpected));
        for (const auto& [scene, cameras] : {std::pair{arm, expected->armCameras}, {bare, expected->bareCameras}}) {
            SCOPED_TRACE(scene + ", saved as " + way.file);
            ASSERT_EQ(Ask("open " + scene), "result 1");
            for (const std::string& option : way.options)
                EXPECT_EQ(Ask(option), "result 1");
            for (int cycle = 1; cycle <= 3; ++cycle) {
                SCOPED_TRACE("cycle " + std::to_string(cycle));
                const std::string saved = CycleFile(way.file, cycle);
                ASSERT_EQ(Ask("save " + saved), "result 1");
                ASSERT_EQ(Ask("open " + saved), "result 1");
                EXPECT_EQ(OwnCameras(List("nodes")), cameras);
            }
        }
    }
}

// The listing of the scene's nodes without the engine's view camera.
std::vector<std::string> OwnNodes(const std::vector<std::string>& nodes) {
    std::vector<std::string> own;
    for (const std::string& line : nodes)
        if (line.find(" default") == std::string::npos)
            own.push_back(line);
    return own;
}

// A scene saved as dotXSI in either version and opened, three times over, lists the nodes it had:
// each node's kind, name, parent, world matrix and what its kind adds, at a key and between keys.
// The files are written with animation sampled every frame, so that their linear curves meet the
// scene's own between keys.
TEST_F(ViewerAppScene, DotXsiCyclesKeepTheWholeNodeList) {
    const std::string arm = Arm();
    for (const char* name : {"round_trip.lws", "round_trip.lwo"})
        std::filesystem::copy_file(std::string(VIEWERAPP_TEST_DATA "/") + name, dir_.File(name));
    const float kTimes[] = {0.0f, 1.0f};
    for (const std::string& scene : {arm, dir_.File("round_trip.lws")}) {
        ASSERT_EQ(Ask("open " + scene), "result 1");
        std::vector<std::vector<std::string>> original;
        for (float t : kTimes) {
            Ask("time " + std::to_string(t));
            original.push_back(OwnNodes(List("nodes")));
        }
        for (const char* version : {"0", "2"}) {  // 3.5 and 3.0
            ASSERT_EQ(Ask("open " + scene), "result 1");
            for (const std::string& option :
                 {std::string("setopt xsi SaveAsVersion ") + version, std::string("setopt xsi anim\\enable 1"),
                  std::string("setopt xsi anim\\sampleanimation 1"), std::string("setopt xsi anim\\samplerate 1")})
                EXPECT_EQ(Ask(option), "result 1");
            for (int cycle = 1; cycle <= 3; ++cycle) {
                SCOPED_TRACE(scene + ", SaveAsVersion " + version + ", cycle " + std::to_string(cycle));
                const std::string saved = CycleFile(std::string("saved") + version + ".xsi", cycle);
                Ask("time 0");
                ASSERT_EQ(Ask("save " + saved), "result 1");
                ASSERT_EQ(Ask("open " + saved), "result 1");
                for (size_t i = 0; i < std::size(kTimes); ++i) {
                    SCOPED_TRACE("at " + std::to_string(kTimes[i]) + " s");
                    Ask("time " + std::to_string(kTimes[i]));
                    const std::vector<std::string> now = OwnNodes(List("nodes"));
                    ASSERT_EQ(now.size(), original[i].size()) << testing::PrintToString(now);
                    for (size_t n = 0; n < now.size(); ++n)
                        EXPECT_TRUE(SameLine(now[n], original[i][n], 1e-4)) << now[n] << "\nwas\n" << original[i][n];
                }
            }
        }
    }
}

// Two materials alike but for their texture, whose pictures no plug-in reads (PNG): every writer
// names each texture, so the two stay two and keep their files.
TEST_F(ViewerAppScene, TextureNamesSurviveASaveWhenThePictureDidNotLoad) {
    auto material = [](const char* name, const char* file) {
        return std::string("SI_Material ") + name +
               " {\n\t0.5, 0.5, 0.5, 1.0,\n\t20.0;\n\t0.0; 0.0; 0.0;;,\n\t0.0; 0.0; 0.0;;,\n\t2;\n"
               "\t0.1; 0.1; 0.1;;,\n\tSI_Texture2D {\n\t\t\"" + file + "\";\n\t}\n}\n\n";
    };
    auto mesh = [](const char* name, const char* materialName, float x) {
        const std::string a = std::to_string(x), b = std::to_string(x + 1);
        return std::string("Mesh ") + name + " {\n\t3;\n\t" + a + "; 0.0; 0.0;,\n\t" + b + "; 0.0; 0.0;,\n\t" + b +
               "; 1.0; 0.0;;\n\t1;\n\t3; 0, 1, 2;;\n\tSI_MeshTextureCoords {\n\t\t3;\n\t\t0.0; 0.0;,\n"
               "\t\t1.0; 0.0;,\n\t\t1.0; 1.0;;\n\t\t1;\n\t\t0; 3; 0, 1, 2;;\n\t}\n\tMeshMaterialList {\n"
               "\t\t1;\n\t\t1;\n\t\t0;;\n\t\t{ " + materialName + " }\n\t}\n}\n\n";
    };
    const std::string scene = File("face.xsi", "xsi 0300txt 0032\n\n" + material("Glasses", "glasses.png") +
                                                   material("Mouth", "mouth.png") + mesh("Eyes", "Glasses", 0) +
                                                   mesh("Lips", "Mouth", 2));
    auto textures = [&] {
        std::vector<std::string> files;
        for (const std::string& line : List("materials")) {
            const size_t at = line.find(" textures");
            if (at != std::string::npos && at + 9 < line.size())
                files.push_back(line.substr(at + 10));
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    ASSERT_EQ(Ask("open " + scene), "result 1");
    const std::vector<std::string> expected = {"0:\"glasses.png\"", "0:\"mouth.png\""};
    ASSERT_EQ(textures(), expected);
    std::vector<SaveWay> ways(std::begin(kSaveWays), std::end(kSaveWays));
    ways.push_back({"saved.lwo", {}});
    for (const SaveWay& way : ways) {
        SCOPED_TRACE(std::string("saved as ") + way.file);
        ASSERT_EQ(Ask("open " + scene), "result 1");
        for (const std::string& option : way.options)
            EXPECT_EQ(Ask(option), "result 1");
        ASSERT_EQ(Ask("save " + dir_.File(way.file)), "result 1");
        EXPECT_FALSE(std::filesystem::exists(dir_.File("glasses.png"))) << "no picture, no copy";
        ASSERT_EQ(Ask("open " + dir_.File(way.file)), "result 1");
        EXPECT_EQ(textures(), expected);
    }
}

// The fixture scene saved in each way and opened again, three times over: a pivoted arm pitching a
// quarter turn with a hand on it, a track keyed with tension 1 and one with bias 1, a pitch across
// minus a half turn, a texture whose picture no plug-in reads, and a camera. Every node's world
// matrix comes back at the keys and between them, and so do the cameras and the texture's name.
// The dotXSI files are written with animation and a key every frame (its curves are linear; the
// times checked are whole frames), the 5.6 body at whole-frame key times.
TEST_F(ViewerAppScene, TheRoundTripFixtureComesBackWhole) {
    for (const char* name : {"round_trip.lws", "round_trip.lwo"})
        std::filesystem::copy_file(std::string(VIEWERAPP_TEST_DATA "/") + name, dir_.File(name));
    const std::string fixture = dir_.File("round_trip.lws");
    const char* const kNodes[] = {"Arm", "Hand", "Slider", "Bouncer", "Spinner"};
    const float kTimes[] = {0.0f, 0.5f, 1.0f, 1.2f, 1.7f, 2.0f};  // the keys and between them
    // Each node's world matrix at each time, as the scene saved had it (at the keys alone: times 0
    // and 2, where every node has a key).
    auto ExpectWorlds = [&](const std::vector<std::vector<double>>& now,
                            const std::vector<std::vector<double>>& was, bool keysOnly) {
        for (size_t i = 0; i < now.size(); ++i) {
            const float t = kTimes[i / std::size(kNodes)];
            if (keysOnly && t != 0 && t != 2)
                continue;
            const std::string where = std::string(kNodes[i % std::size(kNodes)]) + " at " + std::to_string(t);
            ASSERT_EQ(now[i].size(), 12u) << where;
            for (size_t k = 0; k < 12; ++k)
                EXPECT_NEAR(now[i][k], was[i][k], 1e-4) << where << ", number " << k;
        }
    };
    auto worlds = [&] {
        std::vector<std::vector<double>> all;
        for (float t : kTimes)
            for (const char* node : kNodes)
                all.push_back(WorldAt(t, "mesh", node));
        return all;
    };
    auto textures = [&] {
        for (const std::string& line : List("materials"))
            if (line.rfind("material \"Arm\" ", 0) == 0)
                return line.substr(line.find(" textures"));
        return std::string("no material Arm");
    };
    ASSERT_EQ(Ask("open " + fixture), "result 1");
    const std::vector<std::vector<double>> original = worlds();
    ASSERT_EQ(textures(), " textures 0:\"wood.png\"");
    ASSERT_EQ(OwnCameras(List("nodes")), std::vector<std::string>{"Camera"});

    const std::vector<std::string> kDotXsiAnimation = {"setopt xsi anim\\enable 1", "setopt xsi anim\\sampleanimation 1",
                                                       "setopt xsi anim\\samplerate 1"};
    for (const SaveWay& way : kSaveWays) {
        const bool dotXsi = std::string(way.file).find(".xsi") != std::string::npos;
        ASSERT_EQ(Ask("open " + fixture), "result 1");
        for (const std::string& option : way.options)
            EXPECT_EQ(Ask(option), "result 1");
        for (const std::string& option : dotXsi ? kDotXsiAnimation : std::vector<std::string>{})
            EXPECT_EQ(Ask(option), "result 1");
        for (int cycle = 1; cycle <= 3; ++cycle) {
            SCOPED_TRACE(std::string("saved as ") + way.file + ", cycle " + std::to_string(cycle));
            const std::string saved = CycleFile(way.file, cycle);
            ASSERT_EQ(Ask("save " + saved), "result 1");
            ASSERT_EQ(Ask("open " + saved), "result 1");
            EXPECT_EQ(OwnCameras(List("nodes")), std::vector<std::string>{"Camera"});
            EXPECT_EQ(textures(), " textures 0:\"wood.png\"");
            ExpectWorlds(worlds(), original, /*keysOnly=*/false);
        }
    }
    // dotXSI from the keys alone: its linear curves meet the scene at the keys, where the arm's
    // pivot is folded into its translation.
    ASSERT_EQ(Ask("open " + fixture), "result 1");
    for (const char* option : {"setopt xsi SaveAsVersion 3", "setopt xsi anim\\enable 1", "setopt xsi anim\\sampleanimation 0"})
        EXPECT_EQ(Ask(option), "result 1");
    ASSERT_EQ(Ask("save " + dir_.File("keys.xsi")), "result 1");
    ASSERT_EQ(Ask("open " + dir_.File("keys.xsi")), "result 1");
    SCOPED_TRACE("saved as dotXSI from the keys");
    ExpectWorlds(worlds(), original, /*keysOnly=*/true);
}

}  // namespace
