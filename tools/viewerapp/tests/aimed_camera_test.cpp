// Cameras aimed at a moving null, saved as dotXSI from the viewer application, whose host callback
// answers the scene's time queries: opened again, they look where they looked at every frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "viewer_app_scene.h"

namespace {

using namespace viewerapptest;

// A null moving from x = -3 to x = 3 in a second, rising a little; a null turning about its heading;
// a camera in front aimed at the moving null and moving itself at other times; a camera on the
// turning null aimed at the moving one. 30 frames at 30 fps.
std::string FollowingScene() {
    const std::vector<EnvelopeKey> zero = {{0, 0}}, one = {{1, 0}};
    const auto still = [](double v) { return std::vector<EnvelopeKey>{{v, 0}}; };
    return "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFrameStep 1\nFramesPerSecond 30\n\nAddNullObject mover\n" +
           Motion("ObjectMotion", {{{-3, 0}, {3, 1}}, {{0, 0}, {1, 0.4}}, zero, zero, zero, zero, one, one, one}) +
           "\nAddNullObject arm\n" +
           Motion("ObjectMotion", {zero, zero, still(2), {{0, 0}, {1.2, 1}}, zero, zero, one, one, one}) +
           "\nAddCamera\nCameraName front\n" +
           Motion("CameraMotion", {zero, {{1, 0}, {2.5, 0.8}}, still(-8), zero, zero, zero}) +
           "TargetItem 10000000\nZoomFactor 3.2\n\nAddCamera\nCameraName held\nParentItem 10000001\n" +
           Motion("CameraMotion", {zero, still(3), still(-4), zero, zero, zero}) + "TargetItem 10000000\nZoomFactor 3.2\n";
}

class AimedCamera : public ViewerAppScene {
protected:
    // Each camera's line of sight and up (unit world vectors, as "nodes" lists them) at a time.
    std::map<std::string, std::vector<double>> ViewsAt(float time) {
        Ask("time " + std::to_string(time));
        std::map<std::string, std::vector<double>> views;
        for (const std::string& line : List("nodes")) {
            const std::vector<std::string> words = Words(line);
            size_t at = 0;
            while (at < words.size() && words[at] != "aim")
                ++at;
            // The engine's own view camera is no camera of the scene.
            if (words.size() < 4 || words[2] != "camera" || at + 8 > words.size() || words[at + 4] != "up" ||
                words.back() == "default")
                continue;
            std::vector<double>& view = views[words[3]];
            for (size_t i : {at + 1, at + 2, at + 3, at + 5, at + 6, at + 7})
                view.push_back(std::strtod(words[i].c_str(), nullptr));
        }
        return views;
    }
    static constexpr int kFrames = 30;
};

// Opened, and saved as dotXSI versions 0 to 2 with keys and with samples while the scene stands at
// half a second, then opened again: both cameras look where the original's do at every frame, with
// the same up. The save leaves the scene where it stood.
TEST_F(AimedCamera, FollowsItsTargetAfterADotXsiSave) {
    const std::string scene = File("following.lws", FollowingScene());
    ASSERT_EQ(Ask("open " + scene), "result 1");
    std::vector<std::map<std::string, std::vector<double>>> want;
    for (int f = 0; f <= kFrames; ++f)
        want.push_back(ViewsAt(static_cast<float>(f) / 30));
    ASSERT_EQ(want[0].size(), 2u) << Errors();
    // The target crosses the view: a camera that kept one aim would be far off.
    ASSERT_GT(std::abs(want[kFrames]["\"front\""][0] - want[0]["\"front\""][0]), 0.3);

    for (const char* option : {"setopt xsi anim\\enable 1", "setopt xsi anim\\samplerate 1"})
        ASSERT_EQ(Ask(option), "result 1");
    int cycle = 0;
    for (const int version : {0, 1, 2})
        for (const int sampled : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "SaveAsVersion " << version << (sampled ? ", samples" : ", keys"));
            ASSERT_EQ(Ask("open " + scene), "result 1");
            ASSERT_EQ(Ask("setopt xsi SaveAsVersion " + std::to_string(version)), "result 1");
            ASSERT_EQ(Ask("setopt xsi anim\\sampleanimation " + std::to_string(sampled)), "result 1");
            const std::vector<std::string> before = (Ask("time 0.5"), List("nodes"));
            const std::string saved = CycleFile("following.xsi", ++cycle);
            ASSERT_EQ(Ask("save " + saved), "result 1");
            EXPECT_EQ(List("nodes"), before) << "the save moved the scene";
            ASSERT_EQ(Ask("open " + saved), "result 1");
            for (int f = 0; f <= kFrames; ++f) {
                SCOPED_TRACE(testing::Message() << "frame " << f);
                const std::map<std::string, std::vector<double>> got = ViewsAt(static_cast<float>(f) / 30);
                ASSERT_EQ(got.size(), want[static_cast<size_t>(f)].size()) << Errors();
                for (const auto& [camera, view] : want[static_cast<size_t>(f)]) {
                    SCOPED_TRACE(camera);
                    ASSERT_EQ(got.count(camera), 1u);
                    for (size_t i = 0; i < view.size(); ++i)
                        EXPECT_NEAR(got.at(camera)[i], view[i], 1e-4) << (i < 3 ? "aim" : "up");
                }
            }
        }
}

}  // namespace
