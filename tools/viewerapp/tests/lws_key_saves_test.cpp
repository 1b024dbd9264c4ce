// LightWave scenes saved from the viewer application in both layouts and opened again: long
// scenes whose items move for a moment, keys at every frame, and keys that are no finite number.
// Each save is bounded by the keys it writes, writes no "nan" or "inf", leaves the scene where it
// stood, and every node comes back where the original scene had it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "file_text.h"
#include "viewer_app_scene.h"

namespace {

using namespace viewerapptest;

// A 5.6 motion block of keys (frame, nine values), each a linear span.
struct Key56 {
    int frame;
    std::string values;  // x y z heading pitch bank (degrees) and scale x y z
};
std::string Motion56(const std::string& keyword, const std::vector<Key56>& keys, int endBehaviour = 1) {
    std::string out = keyword + " (unnamed)\n  9\n  " + std::to_string(keys.size()) + "\n";
    for (const Key56& k : keys)
        out += k.values + "\n" + std::to_string(k.frame) + " 1 0 0 0\n";
    return out + "EndBehavior " + std::to_string(endBehaviour) + "\n";
}

// The scene of an object turned by two bank keys a second apart and a light keyed at frame
// 1,000,000, in the older layout; the object's other channels as given.
std::string BankAndLateLight(const std::string& objectMotion) {
    return "LWSC\n1\n\nFirstFrame 0\nLastFrame 1000000\nFramesPerSecond 30\n\nAddNullObject Spinner\n" + objectMotion +
           "\nAddLight\nLightName Late\n" +
           Motion56("LightMotion", {{0, "0 0 0 0 0 0 1 1 1"}, {1000000, "0 2 0 0 0 0 1 1 1"}}) +
           "LightColor 255 255 255\nLgtIntensity 1.000000\nLightType 1\n";
}

// A 6.0 channel of (value, seconds) keys in straight spans with the behaviours given.
std::string Channel(int channel, const std::vector<std::pair<double, double>>& keys, const std::string& behaviours = "1 1") {
    return "Channel " + std::to_string(channel) + "\n" + LinearEnvelope(keys, behaviours);
}

class LwsKeySaves : public ViewerAppScene {
protected:
    size_t Warnings() {
        const std::string text = Errors();
        size_t n = 0;
        for (size_t at = text.find("warning:"); at != std::string::npos; at = text.find("warning:", at + 1))
            ++n;
        return n;
    }
    // Opens the scene, saves it in both layouts while it stands at a time between frames, and opens
    // each save again: the save leaves the scene as it stood, writes no number that is not finite,
    // at most `most` bytes and no warning, or one that holds the texts given; every node comes
    // back where the original had it at the frames given.
    void SaveBothLayouts(const std::string& scene, const std::vector<int>& frames, uintmax_t most,
                         const std::vector<std::string>& warning = {}) {
        ASSERT_EQ(Ask("open " + scene), "result 1");
        const std::vector<Shown> original = ShownAtFrames(frames, 30, /*lightRows=*/true);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version == 1 ? "5.6 layout" : "6.0 layout");
            ASSERT_EQ(Ask("open " + scene), "result 1");
            ASSERT_EQ(Ask("setopt lws SaveVersion " + std::to_string(version)), "result 1");
            const std::vector<std::string> before = (Ask("time 0.51"), List("nodes"));
            const size_t warned = Warnings();
            const std::string saved = CycleFile("saved.lws", version);
            ASSERT_EQ(Ask("save " + saved), "result 1");
            EXPECT_EQ(List("nodes"), before) << "the save moved the scene";
            const std::string errors = Errors();
            EXPECT_EQ(Warnings() - warned, warning.empty() ? 0u : 1u) << errors;
            for (const std::string& text : warning)
                EXPECT_NE(errors.find(text), std::string::npos) << errors;
            const std::string written = ReadText(saved);
            EXPECT_LE(written.size(), most);
            EXPECT_EQ(NonFiniteWords(written), std::vector<std::string>{});
            ASSERT_EQ(Ask("open " + saved), "result 1");
            EXPECT_EQ(ShownDifferences(original, ShownAtFrames(frames, 30, /*lightRows=*/true), frames,
                                       /*relativePlaces=*/false),
                      "");
        }
    }
};

// The frames of the object's second and a little beyond, then along the whole scene.
std::vector<int> MomentAndAlong() {
    std::vector<int> frames;
    for (int f = 0; f <= 45; ++f)
        frames.push_back(f);
    for (int f = 25000; f <= 1000000; f += 25000)
        frames.push_back(f);
    return frames;
}

// An object turned by two bank keys a second apart in a scene that a light keyed at frame
// 1,000,000 makes a million frames long: in the older layout as it stands, and in the newer one
// beside a heading of one value that repeats after its keys, or a bank that repeats on both sides
// of keys from the scene's first frame. Each save writes a few KB.
TEST_F(LwsKeySaves, AMillionFrameSceneComesBackFromBothLayoutsInAFewKilobytes) {
    const std::string bank = Channel(5, {{0, 0}, {1.5707963, 1}});
    const std::string still = "NumChannels 9\n" + Channel(0, {{0, 0}}) + Channel(1, {{0, 0}}) + Channel(2, {{0, 0}});
    const std::string scale = Channel(6, {{1, 0}}) + Channel(7, {{1, 0}}) + Channel(8, {{1, 0}});
    const std::string light = "\nAddLight\nLightName Late\nLightMotion\nNumChannels 6\n" + Channel(0, {{0, 0}}) +
                              Channel(1, {{0, 0}, {2, 1000000 / 30.0}}) + Channel(2, {{0, 0}}) + Channel(3, {{0, 0}}) +
                              Channel(4, {{0, 0}}) + Channel(5, {{0, 0}}) + "LightType 1\n";
    const std::string newer = "LWSC\n3\n\nFirstFrame 0\nLastFrame 1000000\nFramesPerSecond 30\n\nAddNullObject Spinner\nObjectMotion\n";
    const struct {
        const char* what;
        std::string text;
    } kScenes[] = {
        {"two bank keys", BankAndLateLight(Motion56("ObjectMotion", {{0, "0 0 0 0 0 0 1 1 1"}, {30, "0 0 0 0 0 90 1 1 1"}}))},
        {"beside a heading of one value repeating",
         newer + still + Channel(3, {{0.5, 0}, {0.5, 1}}, "1 2") + Channel(4, {{0, 0}}) + bank + scale + light},
        {"a bank repeating on both sides",
         newer + still + Channel(3, {{0, 0}}) + Channel(4, {{0, 0}}) + Channel(5, {{0, 0}, {1.5707963, 1}}, "2 2") + scale + light},
    };
    for (const auto& s : kScenes) {
        SCOPED_TRACE(s.what);
        SaveBothLayouts(File("long.lws", s.text), MomentAndAlong(), 8000);
    }
}

// A null keyed at every frame of 100 seconds, and keys and a roll that are no finite number: the
// saves write the keys they have (at most 400 bytes a key) or leave those keys out with one
// warning naming the item, and the rest of the motion comes back.
TEST_F(LwsKeySaves, KeysAtEveryFrameAndKeysAndRollsThatAreNoNumberComeBackAsTheyCan) {
    std::vector<Key56> every;
    for (int f = 0; f <= 3000; ++f)
        every.push_back({f, std::to_string(std::sin(f * 0.01)) + " 0 " + std::to_string(f % 7) + " " +
                                std::to_string(f * 0.1) + " 0 0 1 1 1"});
    const std::string everyFrame = "LWSC\n1\n\nFirstFrame 0\nLastFrame 3000\nFramesPerSecond 30\n\nAddNullObject Busy\n" +
                                   Motion56("ObjectMotion", every);
    std::vector<int> frames;
    for (int f = 0; f <= 3000; f += 7)
        frames.push_back(f);
    SaveBothLayouts(File("every.lws", everyFrame), frames, every.size() * 400);

    // A bank of minus infinity between two keys, in either layout; a place that is no number.
    const std::string bankKeys = Motion56("ObjectMotion", {{0, "0 0 0 0 0 0 1 1 1"}, {15, "0 0 0 0 0 -inf 1 1 1"},
                                                           {30, "1 2 3 0 0 45 1 1 1"}});
    const std::string older = "LWSC\n1\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\nAddNullObject Odd\n" + bankKeys;
    const std::string newer = "LWSC\n3\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\nAddNullObject Odd\nObjectMotion\n"
                              "NumChannels 9\n" +
                              Channel(0, {{0, 0}, {1, 1}}) + Channel(1, {{0, 0}, {2, 1}}) +
                              "Channel 2\n{ Envelope\n  3\n  Key 0 0 3 0 0 0 0 0 0\n  Key nan 0.5 3 0 0 0 0 0 0\n"
                              "  Key 3 1 3 0 0 0 0 0 0\n  Behaviors 1 1\n}\n" +
                              Channel(3, {{0, 0}}) + Channel(4, {{0, 0}}) + Channel(5, {{0, 0}, {0.785398, 1}}) +
                              Channel(6, {{1, 0}}) + Channel(7, {{1, 0}}) + Channel(8, {{1, 0}});
    for (const std::string& text : {older, newer}) {
        SCOPED_TRACE(text.substr(0, 6));
        // The original at its finite keys, 0 and 1 s (between them it plays the value that is no number).
        SaveBothLayouts(File("odd.lws", text), {0, 30, 45, 60}, 4000, {"no finite number", "\"Odd\""});
    }

    // A dotXSI camera whose roll is no number at frame 30: its view leaves those frames out, told
    // in a warning of its own; at the frames where its roll is a number it looks as it did.
    const std::string rolling = File("rolling.xsi", "xsi 0300txt 0032\n\nSI_Scene scene { \"FRAMES\", 0, 60, 30.0, }\n"
                                                    "SI_Camera cam {\n 0.0, 1.0, -8.0,\n 0.5, 0.0, 0.0,\n 0.0,\n 45.0,\n"
                                                    " 0.1,\n 100.0,\n SI_FCurve cam-ROLL {\n  \"cam\",\n  \"ROLL\",\n"
                                                    "  \"LINEAR\",\n  1, 1,\n  3,\n  0, 90.0,\n  30, nan,\n  60, 120.0,\n }\n}\n");
    SaveBothLayouts(rolling, {0, 60}, 4000, {"roll", "\"cam\""});
}

}  // namespace
