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
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "lwo_test_engine.h"
#include "plugin_test_engine.h"

namespace lwotest {

/// A node's world matrix at every whole frame, by name.
using Worlds = std::map<std::string, std::vector<ox_MATRIX>>;

/// Where a light shines from and the way it shines, as a matrix: row 0 the unit direction (none
/// where it shines nowhere, or all round: a point light), row 3 the place, the others 0. A light
/// the file aims, or keys with a turn of its own, shines alike with other rows.
inline ox_MATRIX ShineOf(const ox_LIGHT* light) {
    const ox_MATRIX m = light->Matrix();
    ox_MATRIX out{};
    const ox_VECTOR& d = light->direction;
    const ox_VECTOR& p = light->position;
    double w[3], length2 = 0;
    for (int c = 0; c < 3; ++c) {
        w[c] = d.x * m.m[0][c] + d.y * m.m[1][c] + d.z * m.m[2][c];
        length2 += w[c] * w[c];
        out.m[3][c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
    }
    for (int c = 0; c < 3 && length2 > 0 && light->kind != kOxLightPoint; ++c)
        out.m[0][c] = w[c] / std::sqrt(length2);
    return out;
}

/// Every node but the default camera at the frames 0 .. lastFrame of the scene's played animation
/// (a light as ShineOf gives it when lightsByShine).
inline Worlds WorldsOf(ox_SCENE* scene, int rate, int lastFrame, bool lightsByShine = false) {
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
            if (lightsByShine && node->NodeType() == kOxNodeLight)
                out[plugintest::NameOf(node)].push_back(ShineOf(static_cast<ox_LIGHT*>(node)));
            else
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
