// Where a scene plays its nodes at every whole frame, for tests that save a scene, open it again and
// compare.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ox_animation.h"
#include "ox_camera.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "lwo_test_engine.h"
#include "plugin_test_engine.h"

namespace lwotest {

/// A node's world matrix at every whole frame, by name.
using Worlds = std::map<std::string, std::vector<ox_MATRIX>>;

/// Every node but the default camera at the frames 0 .. lastFrame of the scene's played animation.
inline Worlds WorldsOf(ox_SCENE* scene, int rate, int lastFrame) {
    Worlds out;
    auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    if (!played)
        return out;
    for (int frame = 0; frame <= lastFrame; ++frame) {
        played->SetTime(static_cast<float>(frame) / static_cast<float>(rate));
        for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
            if (node->NodeType() == kOxNodeCamera && static_cast<ox_CAMERA*>(node)->IsDefaultCamera())
                continue;
            out[plugintest::NameOf(node)].push_back(node->Matrix());
        }
    }
    return out;
}

/// Each node of want stands in got within 1e-4 at every frame (the first frame where it differs
/// most is named).
inline void ExpectStandAlike(const Worlds& want, const Worlds& got) {
    for (const auto& [name, worlds] : want) {
        SCOPED_TRACE(name);
        const auto found = got.find(name);
        ASSERT_NE(found, got.end());
        ASSERT_EQ(found->second.size(), worlds.size());
        double most = 0;
        int at = 0;
        for (size_t f = 0; f < worlds.size(); ++f)
            if (const double d = MatrixDifference(found->second[f], worlds[f]); d > most) {
                most = d;
                at = static_cast<int>(f);
            }
        EXPECT_LT(most, 1e-4) << "at frame " << at;
    }
}

}  // namespace lwotest
