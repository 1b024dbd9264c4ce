// The OBJ format against an independent reader: files we write load in assimp, and the OBJ files
// that assimp's test models package installs load in ours with the counts assimp gives.
#include "SceneCV3.h"
#include "SceneIO.h"
#include "SceneOBJ.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "obj_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

// The environment pointer is handed to posix_spawn so that assimp runs with the same environment
// as the test.
extern char** environ;

namespace {

// Fixed install paths: SetUp skips every fixture test when this file is not executable, and the
// model tests skip or come up empty when the models folder is absent.
constexpr const char* kAssimp = "/usr/bin/assimp";
constexpr const char* kTestModels = "/usr/share/assimp/models";

// Runs the program with its output thrown away; its exit code, or -1 when it could not be started
// or did not end within the time-out (it is then killed).
int RunQuietly(const std::vector<std::string>& argv, int timeoutMs) {
    // The file actions reopen descriptors 1 and 2 on /dev/null in the child before it starts, so
    // assimp's console output never mixes into the test log.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so args[0] must be a full path such
    // as kAssimp.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    // The wait polls with WNOHANG every 5 ms rather than blocking, so the deadline can be checked;
    // 60000 ms allows about 12000 polls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // After SIGKILL, the blocking waitpid reaps the child so that no zombie is left
            // behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What assimp imported, without its post-processing: per polygon (3 or more corners) the corner
// positions, and the material names. Lines and points are left out; our reader has no such
// primitives.
struct AssimpScene {
    // It is set only when assimp exited with code 0 and its dump was read.
    bool loaded = false;
    std::vector<std::vector<CvVector3>> polygons;
    std::vector<std::string> materials;

    size_t Corners() const {
        size_t n = 0;
        for (const auto& p : polygons)
            n += p.size();
        return n;
    }
};

// The dump is read line by line rather than parsed as XML. The code relies on this layout: a Face
// line is followed by one line of indices; a Positions line with num=n is followed by n lines of
// "x y z"; a ?mat.name key is followed by a type line, then a line with the quoted name.
AssimpScene AssimpDump(const std::string& model, const std::string& dumpPath) {
    AssimpScene scene;
    if (RunQuietly({kAssimp, "dump", model, dumpPath, "-r"}, 60000) != 0)
        return scene;
    std::ifstream in(dumpPath);
    std::vector<std::vector<int>> faces;
    std::vector<CvVector3> positions;
    // Face indices refer to the positions of the current mesh, so they are resolved only once that
    // mesh's positions are complete: when the next mesh begins, and at the end. Indices outside
    // the positions are dropped, which can leave a polygon with fewer corners. Both lists are
    // cleared so that the next mesh's indices count from 0 again.
    auto flushMesh = [&] {
        for (const auto& f : faces) {
            std::vector<CvVector3> corners;
            for (int i : f) {
                if (i >= 0 && i < static_cast<int>(positions.size()))
                    corners.push_back(positions[static_cast<size_t>(i)]);
            }
            scene.polygons.push_back(corners);
        }
        faces.clear();
        positions.clear();
    };
    for (std::string line; std::getline(in, line);) {
        int n = 0;
        if (line.find("<Mesh ") != std::string::npos) {
            flushMesh();
        } else if (std::sscanf(line.c_str(), " <Face num=\"%d\"", &n) == 1) {
            std::string indices;
            std::getline(in, indices);
            std::istringstream s(indices);
            std::vector<int> face;
            for (int i; s >> i;)
                face.push_back(i);
            // The index line of a face with fewer than 3 corners (a line or a point) is still
            // consumed, but the face is dropped.
            if (n >= 3)
                faces.push_back(face);
        } else if (std::sscanf(line.c_str(), " <Positions num=\"%d\"", &n) == 1) {
            for (int k = 0; k < n; ++k) {
                std::string xyz;
                std::getline(in, xyz);
                CvVector3 p;
                std::istringstream s(xyz);
                s >> p.x >> p.y >> p.z;
                positions.push_back(p);
            }
        } else if (line.find("key=\"?mat.name\"") != std::string::npos) {
            std::string name;
            std::getline(in, name);  // the type line
            std::getline(in, name);
            // The name is taken between the first and last quote, so quotes inside the name
            // survive; for example, a line holding "wood grain" gives wood grain.
            const size_t open = name.find('"'), close = name.rfind('"');
            if (open != std::string::npos && close > open)
                scene.materials.push_back(name.substr(open + 1, close - open - 1));
        }
    }
    // This flush resolves the last mesh, which no following "<Mesh " line would flush.
    flushMesh();
    scene.loaded = true;
    return scene;
}

// Every face of every model the scene shows, as corner positions.
std::vector<std::vector<CvVector3>> PolygonsOf(CvScene& scene) {
    std::vector<std::vector<CvVector3>> polygons;
    for (CvModel* model : ModelsOf(scene)) {
        for (const FaceCorners& f : FacesOf(*model))
            polygons.push_back(f.positions);
    }
    return polygons;
}

// The corners of all polygons in one sorted list, so that two readers that order faces and
// meshes differently can be compared.
std::vector<std::tuple<float, float, float>> SortedCorners(const std::vector<std::vector<CvVector3>>& polygons) {
    // The tuples sort by x, then y, then z. Equality is exact, so both readers must produce
    // bit-identical floats for every corner.
    std::vector<std::tuple<float, float, float>> all;
    for (const auto& p : polygons) {
        for (const CvVector3& c : p)
            all.emplace_back(c.x, c.y, c.z);
    }
    std::sort(all.begin(), all.end());
    return all;
}

class ObjWithAssimp : public testing::Test {
protected:
    void SetUp() override {
        // The test is skipped rather than failed on machines without assimp.
        if (access(kAssimp, X_OK) != 0)
            GTEST_SKIP() << "assimp (Debian assimp-utils) is not installed";
        // Running the shutdown callbacks first discards state left by earlier tests. The formats
        // are then registered before SceneIOInitialize, and TearDown clears everything again.
        CvRunShutdownCallbacks();
        RegisterSceneOBJ();
        RegisterSceneCV3();
        SceneIOInitialize();
    }
    void TearDown() override { CvRunShutdownCallbacks(); }
    ScratchDir dir_;
};

}  // namespace

TEST_F(ObjWithAssimp, ASavedSceneLoadsInAssimpAndReadsBackThroughTheSceneLoader) {
    CvScene scene;
    // A camera, and later a light, are placed among the models so that non-model actors are known
    // not to stop the writer.
    scene.AddActor(std::make_unique<CvCamera>());  // a camera first: the models are still written
    Shader* red = scene.FindShader("red", 1);
    red->GetRootNode()->SetColor("DiffuseColor", 1, 0, 0, 1);
    Shader* wood = scene.FindShader("wood grain", 1);
    // The image lives on the stack until the test ends. The node only holds a pointer to it, and
    // only its file name and base path matter, since no image data is loaded.
    ShaderImage image;
    image.SetFileName(UIString("wood.png"));
    image.SetBasePathName(UIString((dir_.Path() + "/").c_str()));
    ShaderNode* node = wood->AddNode();
    node->SetPointer("ShaderImage", &image);
    wood->GetRootNode()->SetNodeRef("DiffuseColor", node, "OutColor");

    CvModel* box = AddNamedModel(scene, "box");
    // The box has two quads and a triangle, and tri has one triangle: 4 + 4 + 3 + 3 = 14 corners
    // over 4 polygons, the counts checked against assimp below.
    AddCornersFace(box, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, red, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    AddCornersFace(box, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, wood,
                   {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}});
    AddCornersFace(box, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, red, {{0.25f, 0.75f}, {0.125f, 0.5f}, {1, 1}});
    scene.AddActor(std::make_unique<CvLight>());
    CvModel* tri = AddNamedModel(scene, "tri");
    AddCornersFace(tri, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5.5f}}, wood, {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}});

    const std::string path = dir_.File("out.obj");
    // SceneIOSave returns 1 on success; otherwise the last error is printed.
    ASSERT_EQ(1, SceneIOSave(&scene, UIString(path.c_str()), "OBJ", "", nullptr)) << SceneIOGetLastError();

    AssimpScene theirs = AssimpDump(path, dir_.File("out.assxml"));
    ASSERT_TRUE(theirs.loaded);
    const std::vector<std::vector<CvVector3>> ours = PolygonsOf(scene);
    EXPECT_EQ(ours.size(), theirs.polygons.size());
    EXPECT_EQ(14u, theirs.Corners());
    EXPECT_EQ(SortedCorners(ours), SortedCorners(theirs.polygons));
    // assimp keeps the material names exactly as written, space included.
    for (const char* material : {"red", "wood grain"}) {  // spaces become "_" in our reader only
        EXPECT_NE(theirs.materials.end(), std::find(theirs.materials.begin(), theirs.materials.end(), material))
            << material;
    }

    CvScene loaded;
    ASSERT_EQ(1, SceneIOLoad(&loaded, UIString(path.c_str()), "", nullptr)) << SceneIOGetLastError();
    EXPECT_STREQ("OBJ", loaded.GetFormatName());
    std::vector<CvModel*> models = ModelsOf(loaded);
    // The models come back in the order they were written, so they are compared index by index.
    ASSERT_EQ(2u, models.size());
    CvModel* written[] = {box, tri};
    for (size_t m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(UINameOf(*written[m]), UINameOf(*models[m]));
        const std::vector<FaceCorners> want = FacesOf(*written[m]);
        const std::vector<FaceCorners> got = FacesOf(*models[m]);
        ASSERT_EQ(want.size(), got.size());
        for (size_t f = 0; f < want.size(); ++f) {
            // Our reader turns "wood grain" into "wood_grain", so the expected name is mapped the
            // same way.
            EXPECT_EQ(ShaderNameOf(want[f].shader) == "red" ? "red" : "wood_grain", ShaderNameOf(got[f].shader));
            ASSERT_EQ(want[f].positions.size(), got[f].positions.size());
            for (size_t c = 0; c < want[f].positions.size(); ++c) {
                EXPECT_EQ(want[f].positions[c].x, got[f].positions[c].x);
                EXPECT_EQ(want[f].positions[c].y, got[f].positions[c].y);
                EXPECT_EQ(want[f].positions[c].z, got[f].positions[c].z);
                // Positions must match exactly, while texture coordinates only need to be within
                // 1e-7.
                EXPECT_NEAR(want[f].u[c], got[f].u[c], 1e-7);
                EXPECT_NEAR(want[f].v[c], got[f].v[c], 1e-7);
            }
        }
    }
    // The texture of the library came back as an image node of the shader.
    Shader* woodBack = loaded.FindShader("wood_grain", 0);
    ASSERT_NE(nullptr, woodBack);
    const ShaderNode* map = woodBack->GetRootNode()->GetChildNode("DiffuseColor");
    ASSERT_NE(nullptr, map);
    UIString file;
    map->GetUIString("FileName", file);
    EXPECT_STREQ("wood.png", file.Text());
}

// A textured model read from a file and saved again keeps its maps, though no image was loaded.
TEST_F(ObjWithAssimp, ATexturedModelSavedAsObjKeepsItsMaps) {
    // This model comes from the assimp test-models package; the test is skipped without it.
    const std::string spider = std::string(kTestModels) + "/OBJ/spider.obj";
    if (!std::filesystem::exists(spider))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    CvScene scene;
    ASSERT_EQ(1, SceneIOLoad(&scene, UIString(spider.c_str()), "", nullptr)) << SceneIOGetLastError();
    const std::string path = dir_.File("spider.obj");
    ASSERT_EQ(1, SceneIOSave(&scene, UIString(path.c_str()), "OBJ", "", nullptr)) << SceneIOGetLastError();
    // The material library is written next to the model, with the same stem and the extension
    // .mtl.
    std::ifstream in(dir_.File("spider.mtl"));
    std::string mtl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* texture : {"wal67ar_small.jpg", "SpiderTex.jpg", "drkwood2.jpg", "engineflare1.jpg"}) {
        const size_t at = mtl.find(texture);
        ASSERT_NE(std::string::npos, at) << texture << " in\n" << mtl;
        // If the texture is on the first line, rfind returns npos and npos + 1 wraps to 0, the
        // start of the text.
        const size_t lineStart = mtl.rfind('\n', at) + 1;
        // Each texture must sit on a line that begins with "map_kd ", its 7 characters checked.
        EXPECT_EQ("map_kd ", mtl.substr(lineStart, 7)) << texture;
    }
}

// One test per OBJ file the package installs.
class AssimpTestModel : public ObjWithAssimp, public testing::WithParamInterface<std::string> {};

// Files our reader refuses, and why; every other file must load with assimp's counts.
const struct {
    // Each entry pairs a file name, without its folder, with text that the load error must
    // contain.
    const char* file;
    const char* reason;
} kRefused[] = {
    {"box_UTF16BE.obj", "not a text file"},
    {"empty.obj", "no v, vt or vn"},
    {"malformed.obj", "index 0"},
    {"malformed2.obj", "face without an index"},  // a bare "f" line
};

TEST_P(AssimpTestModel, LoadsWithAssimpsCountsOrFailsWithAReason) {
    const std::string path = GetParam();
    const std::string name = std::filesystem::path(path).filename().string();
    CvScene scene;
    const int ok = SceneIOLoad(&scene, UIString(path.c_str()), "", nullptr);
    // Files are matched by name only, so one entry covers a file in either folder.
    const auto refused = std::find_if(std::begin(kRefused), std::end(kRefused),
                                      [&](const auto& r) { return name == r.file; });
    if (!ok) {
        // A refusal fails the test unless the file is listed and the error contains its reason;
        // the test then returns before assimp is run.
        ASSERT_NE(std::end(kRefused), refused) << "refused: " << SceneIOGetLastError();
        EXPECT_NE(std::string::npos, SceneIOGetLastError().find(refused->reason)) << SceneIOGetLastError();
        return;
    }
    // A listed file that loads is reported as a failure, yet its counts are still compared with
    // assimp's.
    EXPECT_EQ(std::end(kRefused), refused) << "expected to be refused";
    AssimpScene theirs = AssimpDump(path, dir_.File("model.assxml"));
    ASSERT_TRUE(theirs.loaded) << "assimp did not read it";
    const std::vector<std::vector<CvVector3>> ours = PolygonsOf(scene);
    // Only polygon and corner counts are compared here, not positions.
    EXPECT_EQ(theirs.polygons.size(), ours.size());
    size_t corners = 0;
    for (const auto& p : ours)
        corners += p.size();
    EXPECT_EQ(theirs.Corners(), corners);
}

static std::vector<std::string> TestModelFiles() {
    std::vector<std::string> files;
    // The error_code overload makes a missing folder yield no entries instead of throwing, so a
    // machine without the package gets an empty list.
    std::error_code ec;
    for (const char* folder : {"OBJ", "invalid"}) {
        for (const auto& e : std::filesystem::directory_iterator(std::string(kTestModels) + "/" + folder, ec)) {
            if (e.path().extension() == ".obj")
                files.push_back(e.path().string());
        }
    }
    // directory_iterator gives no fixed order, and sorting keeps the test list stable between
    // runs.
    std::sort(files.begin(), files.end());
    return files;
}

// The name is the folder, "_", and the stem, with every non-alphanumeric character replaced by
// "_"; "invalid/malformed2.obj" becomes "invalid_malformed2".
static std::string TestNameOf(const testing::TestParamInfo<std::string>& info) {
    std::string name = std::filesystem::path(info.param).parent_path().filename().string() + "_" +
                       std::filesystem::path(info.param).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Package, AssimpTestModel, testing::ValuesIn(TestModelFiles()), TestNameOf);
// With no files installed the suite has no instances, and this stops gtest from reporting that as
// an error.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AssimpTestModel);

TEST(AssimpTestModels, AreInstalled) {
    if (TestModelFiles().empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    // At least 20 OBJ files are expected across both folders once the package is present.
    EXPECT_GE(TestModelFiles().size(), 20u);
}
