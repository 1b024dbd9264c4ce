// A LightWave cube of plain faces and subdivision patches, keyed to move: the parts the engine
// splits it into move with it, when it is opened and after it is saved and opened again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lwo_bytes.h"
#include "viewer_app_scene.h"

namespace {

using namespace viewerapptest;
using namespace lwotest::bytes;

// Of the cube's six quads, the first `patches` are subdivision patches, the others plain faces.
std::string Cube(int patches) {
    std::string points;
    for (int i = 0; i < 8; ++i)
        for (int axis = 0; axis < 3; ++axis)
            points += F4(static_cast<float>((i >> axis) & 1));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const auto polygons = [&](const char* type, int from, int to) {
        std::string body = type;
        for (int q = from; q < to; ++q) {
            body += U2(4);
            for (int corner : quads[q])
                body += VX(corner);
        }
        return from < to ? Chunk("POLS", body) : std::string();
    };
    return Form(Layer(0, "Cube") + Chunk("PNTS", points) + polygons("PTCH", 0, patches) + polygons("FACE", patches, 6));
}

// The object moved from x = 0 at 0 s to x = 3 at 1 s.
std::string MovingScene(const std::string& object) {
    const std::vector<EnvelopeKey> x = {{0, 0}, {3, 1}}, zero = {{0, 0}}, one = {{1, 0}};
    return "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFrameStep 1\nFramesPerSecond 30\n\nLoadObjectLayer 1 " + object +
           "\n" + Motion("ObjectMotion", {x, zero, zero, zero, zero, zero, one, one, one});
}

struct Mesh {
    std::string name;
    long parent;
    double x;  // of its world matrix's translation
};

class AnimatedParts : public ViewerAppScene {
protected:
    // The scene's meshes at a time: name, parent and x.
    std::vector<Mesh> MeshesAt(float time) {
        Ask("time " + std::to_string(time));
        std::vector<Mesh> meshes;
        for (const std::string& line : List("nodes")) {
            // node <i> <kind> "<name>" parent <p> world <rotation rows> <x> <y> <z> ...
            const size_t open = line.find('"'), close = line.find('"', open + 1);
            if (close == std::string::npos || Words(line.substr(0, open)).back() != "mesh")
                continue;
            const std::vector<std::string> words = Words(line.substr(close + 1));
            if (words.size() >= 13 && words[0] == "parent" && words[2] == "world")
                meshes.push_back({line.substr(open + 1, close - open - 1), std::strtol(words[1].c_str(), nullptr, 10),
                                  std::strtod(words[12].c_str(), nullptr)});
        }
        return meshes;
    }
    // Where the meshes fail to stand at x: "" when all do, else their names and places.
    static std::string Away(const std::vector<Mesh>& meshes, double x) {
        std::string away;
        for (const Mesh& m : meshes)
            if (std::abs(m.x - x) > 1e-4)
                away += " " + m.name + " at " + std::to_string(m.x);
        return away;
    }
};

// Faces only, patches only, and three of each: the mixed cube opens as its mesh with the two parts
// below it. At 1 s every mesh stands at x = 3, opened from the object's scene and from that scene
// saved as LightWave (both grammars) and as dotXSI; a save writes each part once.
TEST_F(AnimatedParts, PartsOfASplitCubeMoveWithItThroughSaves) {
    EXPECT_EQ(Ask("setopt lwo readSUBD 1"), "result 1");
    const struct {
        const char* what;
        int patches;
        size_t meshes;
    } kCubes[] = {{"faces", 0, 1}, {"patches", 6, 1}, {"faces and patches", 3, 3}};
    for (const auto& c : kCubes) {
        const std::string stem = "cube" + std::to_string(c.patches);
        File(stem + ".lwo", Cube(c.patches));
        const std::string scene = File(stem + ".lws", MovingScene(stem + ".lwo"));
        const struct {
            const char* how;
            std::vector<std::string> options;
            const char* file;  // saved as, or null: the scene itself
        } kOpenings[] = {
            {"opened", {}, nullptr},
            {"saved as LightWave 5.6", {"setopt lws SaveVersion 1"}, "saved56.lws"},
            {"saved as LightWave 6.0", {"setopt lws SaveVersion 2"}, "saved60.lws"},
            {"saved as dotXSI", {"setopt xsi anim\\enable 1"}, "saved.xsi"},
        };
        for (const auto& o : kOpenings) {
            SCOPED_TRACE(std::string(c.what) + ", " + o.how);
            ASSERT_EQ(Ask("open " + scene), "result 1");
            if (o.file) {
                for (const std::string& option : o.options)
                    EXPECT_EQ(Ask(option), "result 1");
                const std::string saved = dir_.File(stem + "-" + o.file);
                Ask("time 0");
                ASSERT_EQ(Ask("save " + saved), "result 1");
                ASSERT_EQ(Ask("open " + saved), "result 1");
            }
            const std::vector<Mesh> atStart = MeshesAt(0), atEnd = MeshesAt(1);
            ASSERT_EQ(atEnd.size(), c.meshes) << Errors();
            EXPECT_EQ(Away(atStart, 0), "");
            EXPECT_EQ(Away(atEnd, 3), "");
            if (c.meshes == 3) {
                // dotXSI names the parts in its own way; they are the two meshes below the cube.
                int below = 0;
                for (const Mesh& m : atEnd)
                    below += m.parent >= 0;
                EXPECT_EQ(below, 2) << "each part once";
            }
        }
    }
}

}  // namespace
