// Scenes whose keys sit where a save can lose a frame: a last key on a whole frame at 29.97 frames
// a second before a repeat, and the like. Each is opened, saved in a layout and opened again, and
// every node must stand where it stood at every whole frame, timed as the file's rate gives them
// and as the engine's float rate does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lwo_test_engine.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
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
std::map<std::string, ox_MATRIX> WorldsAt(ox_SCENE* scene, float time) {
    std::map<std::string, ox_MATRIX> out;
    static_cast<ox_ANIMATION*>(scene->GetAnimation(0))->SetTime(time);
    for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
        if (node->NodeType() == kOxNodeCamera && static_cast<ox_CAMERA*>(node)->IsDefaultCamera())
            continue;
        out[NameOf(node)] = node->Matrix();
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
    // Every node of the scene against the saved scene's at every whole frame, timed as the file's
    // rate gives them and, with floatRate, at frame / the float rate too; with dropped, a node the
    // save left out (a second camera in the 5.6 layout, which the save names) is passed over.
    void ExpectEveryFrameKept(ox_SCENE* was, int version, int lastFrame, double fps, bool dropped = false,
                              bool floatRate = true) {
        const double bound = 1e-4;
        ox_SCENE* now = SavedAndOpened(was, version);
        ASSERT_NE(now, nullptr);
        for (int frame = 0; frame <= lastFrame; ++frame)
            for (const float time : {static_cast<float>(frame / fps),
                                     floatRate ? static_cast<float>(frame) / static_cast<float>(fps)
                                               : static_cast<float>(frame / fps)}) {
                const std::map<std::string, ox_MATRIX> want = WorldsAt(was, time), got = WorldsAt(now, time);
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
};

// A spot light at 29.97 frames a second whose x keys end on frame 4 (0.1334668 s, the float of
// 4 / 29.97) before a repeat: the 6.0 save writes that key at the same float, not at 4 over the
// float rate a step later, which left frame 4 to the repeat's start.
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
    ExpectEveryFrameKept(was, 2, 17, 29.97);
}

// A chain at 29.97 frames a second through a camera and lights, with keys on whole frames before
// repeats, oscillations and steps and between frames: opened, saved in each layout and opened
// again, every node stands where it stood at every frame. Sampling what a layout keys for a view
// or a folded item at frame / the float rate played a float step past a frame's key.
TEST_F(LwsWholeFrames, AChainOfLightsOnRepeatsAt2997KeepsEveryFrame) {
    fs::create_directories(dir_.File("in"));
    fs::copy_file(std::string(CORVANE_TEST_DATA "/lights_on_repeats.lws"), dir_.File("in/chain.lws"));
    ox_SCENE* was = nullptr;
    ASSERT_EQ(ImportFile(dir_.File("in/chain.lws"), &was), 1);
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version == 1 ? "5.6" : "6.0");
        ExpectEveryFrameKept(was, version, 17, 29.97, version == 1, version == 2);
    }
}

}  // namespace

namespace {
TEST_F(LwsWholeFrames, ScratchKeys) {
    ox_SCENE* was = nullptr;
    ASSERT_EQ(ImportFile("/work/notes/179-generated-scenes/3015.lws", &was), 1);
    auto* anim = static_cast<ox_ANIMATION*>(was->GetAnimation(0));
    for (int i = 0; i < was->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(was->AllNodes()->Get(i));
        if (NameOf(node) != "c03") continue;
        ox_NODE_ANIMATION* t = anim->FindNodeAnimation(node);
        for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation)}) {
          std::printf("kind %d flags %x keys %d\n", kind, t->GetTrackFlags(kind), t->GetKeyCount(kind));
          for (int k = 0; k < t->GetKeyCount(kind); ++k) {
            ox_KEY* key = t->GetKey(kind, k);
            if (kind == kOxTrackRotation) {
                auto* r = static_cast<ox_ROTKEY*>(key);
                std::printf("  t %.6f f %.3f mode %d euler %.4f %.4f %.4f order %x\n", key->time, key->time * 30, r->mode, r->euler.x, r->euler.y, r->euler.z, r->order);
            } else std::printf("  t %.6f f %.3f\n", key->time, key->time*30);
          }
        }
        for (int f = 12; f <= 18; ++f) { ox_VECTOR v; t->EvaluateTrack(kOxTrackRotation, f / 30.0f, &v); std::printf("eng f%d %.4f %.4f %.4f\n", f, v.x, v.y, v.z); }
    }
}
}  // namespace

namespace {
TEST_F(LwsWholeFrames, ScratchAimed) {
    const char* env = std::getenv("SCRATCH_FILES");
    std::vector<std::string> files;
    std::string all = env ? env : "";
    for (size_t at = 0; at < all.size();) { size_t e = all.find(',', at); if (e == std::string::npos) e = all.size(); files.push_back(all.substr(at, e - at)); at = e + 1; }
    const int last = std::getenv("SCRATCH_LAST") ? std::atoi(std::getenv("SCRATCH_LAST")) : 24;
    const float fps = std::getenv("SCRATCH_FPS") ? std::atof(std::getenv("SCRATCH_FPS")) : 30.0f;
    for (const std::string& file : files) {
      for (const int version : {1, 2}) {
        ox_SCENE* was = nullptr;
        ASSERT_EQ(ImportFile(file, &was), 1);
        EXPECT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", version), 1);
        const std::string out = dir_.File(std::string("o") + std::to_string(version) + fs::path(file).stem().string() + ".lws");
        OxClearMessageLog();
        ASSERT_EQ(was->SaveFileA(out.c_str(), &kLwsTypeId, 0), 1);
        for (const plugintest::LogLine& line : Log()) std::printf("LOG %s\n", line.text.c_str());
        fs::copy_file(out, "/tmp/i179p_out" + std::to_string(version) + "_" + fs::path(file).stem().string() + ".lws", fs::copy_options::overwrite_existing);
        ox_SCENE* now = nullptr;
        ASSERT_EQ(ImportFile(out, &now), 1);
        std::map<std::string, std::pair<double,int>> worst;
        for (int frame = 0; frame <= last; ++frame) {
            const float time = static_cast<float>(frame) / fps;
            const auto a = WorldsAt(was, time), b = WorldsAt(now, time);
            for (const auto& [name, w] : a) {
                if (!b.count(name)) continue;
                double d = lwotest::MatrixDifference(b.at(name), w);
                auto& ww = worst[name];
                if (d > ww.first) ww = {d, frame};
            }
            for (int i = 0; was->AllNodes() && i < was->AllNodes()->Count(); ++i) {
                auto* node = static_cast<ox_NODE*>(was->AllNodes()->Get(i));
                if (node->NodeType() != kOxNodeCamera || static_cast<ox_CAMERA*>(node)->IsDefaultCamera()) continue;
                for (int j = 0; now->AllNodes() && j < now->AllNodes()->Count(); ++j) {
                    auto* other = static_cast<ox_NODE*>(now->AllNodes()->Get(j));
                    if (NameOf(other) != NameOf(node)) continue;
                    ox_MATRIX va, vb;
                    static_cast<ox_ANIMATION*>(was->GetAnimation(0))->SetTime(time);
                    static_cast<ox_CAMERA*>(node)->GetViewMatrix(&va, 1);
                    static_cast<ox_ANIMATION*>(now->GetAnimation(0))->SetTime(time);
                    static_cast<ox_CAMERA*>(other)->GetViewMatrix(&vb, 1);
                    double d = lwotest::MatrixDifference(va, vb);
                    auto& ww = worst["view " + NameOf(node)];
                    if (d > ww.first) ww = {d, frame};
                }
            }
        }
        for (auto& [n, w] : worst) if (w.first > 1e-5) std::printf("%s v%d %s %.3g at %d\n", file.c_str(), version, n.c_str(), w.first, w.second);
        std::fflush(stdout);
      }
    }
}
}  // namespace
