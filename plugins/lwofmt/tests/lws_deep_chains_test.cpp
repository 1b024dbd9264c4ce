// Deep chains of turning, aimed lights and cameras saved as LightWave scenes in both layouts: opened
// again, every node stands where it stood at every whole frame, and the save works out each item's
// pose about once a frame, however deep the chain (a pose asked of every item above again, at each
// level, would double the work with each).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lwo_test_engine.h"
#include "lws_chain_scenes.h"
#include "lws_played_worlds.h"
#include "lws_writer.h"
#include "ox_api.h"
#include "ox_plugin_objects.h"
#include "ox_scene.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "scene_pose.h"

namespace {

namespace fs = std::filesystem;

using lwschain::Kind;
using lwotest::Worlds;

class LwsDeepChains : public lwotest::LwsEngineTest {
protected:
    ox_SCENE* Chain(Kind kind, int depth, bool everyFrame = false, int frames = lwschain::kFrames) {
        ox_SCENE* scene = NewScene();
        lwschain::BuildChain(scene, kind, depth, /*chain=*/true, everyFrame, frames);
        return scene;
    }

    // The poses and node animation evaluations of one save through this process's writer.
    struct Cost {
        long long poses = 0, evaluations = 0;
    };
    Cost SaveCounted(ox_SCENE* scene, int version, const std::string& name) {
        EXPECT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", version), 1);
        const std::string path = dir_.File("counted/" + name + ".lws");
        fs::create_directories(fs::path(path).parent_path());
        const long long poses = LwsPosesWorkedOut(), evaluations = ScenePose::Evaluations();
        {
            ox_SAVE_FILE file(OxToWide(path).c_str());
            EXPECT_NE(file.Stream(), nullptr);
            if (!file.Stream())
                return {};
            OxLentStream stream(OxWrapStream(file.Stream(), false));
            EXPECT_EQ(LwsExport(stream.get(), scene), 1);
            stream.reset();
            file.Commit();
        }
        return {LwsPosesWorkedOut() - poses, ScenePose::Evaluations() - evaluations};
    }
};

// A chain of 40 spot lights, each turning and aimed at a moving null of its own, and one of 40
// cameras alike: each layout keeps every node it writes within 1e-4 of where it stood at every
// whole frame (a light: where it shines from and the way it shines), within 1e-4 of the extent of
// its path (at least 1), as the keys' bound counts it. The 5.6 layout keeps one camera (said
// once); the others and what they carry go.
TEST_F(LwsDeepChains, FortyDeepStandWhereTheyStoodInBothLayouts) {
    constexpr int kDepth = 40;
    for (const Kind kind : {Kind::kSpotLights, Kind::kCameras}) {
        SCOPED_TRACE(lwschain::KindName(kind));
        ox_SCENE* scene = Chain(kind, kDepth);
        const Worlds want = lwotest::WorldsOf(scene, lwschain::kRate, lwschain::kFrames, /*lightsByShine=*/true);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            const std::string path = dir_.File("v" + std::to_string(version) + "/" + std::to_string(static_cast<int>(kind)) + ".lws");
            EXPECT_EQ(api_->SetOptionInt(&kLwsTypeId, "SaveVersion", version), 1);
            fs::create_directories(fs::path(path).parent_path());
            OxClearMessageLog();
            ASSERT_EQ(scene->SaveFileA(path.c_str(), &kLwsTypeId, 0), 1);
            const std::vector<plugintest::LogLine> log = Log();
            if (kind == Kind::kCameras && version == 1) {
                ASSERT_EQ(log.size(), 1u);
                EXPECT_NE(log[0].text.find("keeps one camera"), std::string::npos) << log[0].text;
            } else {
                for (const plugintest::LogLine& line : log)
                    ADD_FAILURE() << line.text;
            }
            ox_SCENE* back = nullptr;
            ASSERT_EQ(ImportFile(path, &back), 1);
            const Worlds got = lwotest::WorldsOf(back, lwschain::kRate, lwschain::kFrames, /*lightsByShine=*/true);
            // Every node the file holds stands where it stood; the 6.0 layout holds them all.
            Worlds kept;
            for (const auto& [name, worlds] : want)
                if (got.count(name))
                    kept[name] = worlds;
            if (version == 2 || kind == Kind::kSpotLights) {
                EXPECT_EQ(kept.size(), want.size());
            }
            EXPECT_GE(kept.size(), static_cast<size_t>(kDepth));
            // Within the keys' bound, which counts against the extent of each node's path.
            for (const auto& [name, worlds] : kept) {
                SCOPED_TRACE(name);
                double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
                for (const ox_MATRIX& m : worlds)
                    for (int c = 0; c < 3; ++c) {
                        lo[c] = std::min(lo[c], static_cast<double>(m.m[3][c]));
                        hi[c] = std::max(hi[c], static_cast<double>(m.m[3][c]));
                    }
                const double extent = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
                double most = 0;
                for (size_t f = 0; f < worlds.size(); ++f)
                    most = std::max(most, lwotest::MatrixDifference(worlds[f], got.at(name)[f]));
                EXPECT_LT(most, 1e-4 * std::max(1.0, extent));
            }
        }
    }
}

// Chains of 10, 20 and 40 spot lights and cameras: in both layouts a save works out no item's pose,
// and evaluates no node animation, more than a few times a frame, however deep the chain. The
// short chains go first, so that work doubling with each level fails there rather than running on.
TEST_F(LwsDeepChains, ASaveWorksOutEachPoseAboutOnceAFrame) {
    for (const Kind kind : {Kind::kSpotLights, Kind::kCameras}) {
        SCOPED_TRACE(lwschain::KindName(kind));
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            for (const int depth : {10, 20, 40}) {
                SCOPED_TRACE(depth);
                ox_SCENE* scene = Chain(kind, depth);
                const Cost cost = SaveCounted(scene, version, std::to_string(depth));
                // Two items a level (the aimed item and its goal), each asked at most at every
                // frame's played and written time, and a few times more for what it carries.
                const long long itemFrames = 2LL * depth * (lwschain::kFrames + 1);
                ASSERT_LE(cost.poses, 4 * itemFrames);
                ASSERT_LE(cost.evaluations, 4 * itemFrames);
            }
        }
    }
}

// The same for chains of 200 spot lights and cameras over 400 frames, every item keyed at every
// frame in every channel: 160,000 item frames, past what the save's tables hold before they let
// worlds go. A table emptied whole when full would send every item below the first few hundred
// entries up to the top of its chain again for each frame, a hundred times the work. Too slow for
// the sanitizers: CI runs it in its optimised pass.
TEST_F(LwsDeepChains, ALongDeepChainsSaveWorksOutEachPoseAboutOnceAFrame) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "200 items over 400 frames, four saves: the optimised pass runs it";
#else
    constexpr int kDepth = 200, kLongFrames = 400;
    for (const Kind kind : {Kind::kSpotLights, Kind::kCameras}) {
        SCOPED_TRACE(lwschain::KindName(kind));
        for (const int version : {1, 2}) {
            SCOPED_TRACE(version);
            ox_SCENE* scene = Chain(kind, kDepth, /*everyFrame=*/true, kLongFrames);
            const Cost cost = SaveCounted(scene, version, "long");
            const long long itemFrames = 2LL * kDepth * (kLongFrames + 1);
            EXPECT_LE(cost.poses, 4 * itemFrames);
            EXPECT_LE(cost.evaluations, 4 * itemFrames);
        }
    }
#endif
}

}  // namespace
