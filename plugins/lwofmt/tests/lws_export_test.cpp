// Saving LightWave scenes: the lines of both layouts, the object files beside the scene, the item
// numbering, and the files read back through the plug-in.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bounded_run.h"
#include "child_process.h"
#include "file_text.h"
#include "lwo_bytes.h"
#include "lwo_module.h"
#include "camera_view.h"
#include "lwo_test_engine.h"
#include "lwo_writer.h"
#include "lws_reader.h"
#include "lws_writer.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_filetype.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_plugin_objects.h"
#include "ox_scene.h"
#include "ox_stream.h"
#include "ox_stubs.h"
#include "ox_text.h"
#include "open_files_limit.h"
#include "optimised_bound.h"
#include "scratch_dir.h"
#include "small_stack.h"
#include "spin_keys.h"
#include "table135_api.h"
#include "viewer_app_testing.h"

// Every rename with flags in the process (the plug-in's saves among them) passes through here, so
// that a test can make the one of a chosen name fail: the name a rename would give its file.
std::string g_failRenameTo;

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept {
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    if (!g_failRenameTo.empty() && to && g_failRenameTo == to) {
        errno = EIO;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.141592653589793;

size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line)
            return i;
    return lines.size();
}

std::vector<double> Numbers(const std::string& line) {
    std::vector<double> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (end && *end == '\0')
            out.push_back(v);
    }
    return out;
}

using plugintest::CameraView;
using plugintest::Distance;
using plugintest::NameOf;
using plugintest::Unit;
using plugintest::ViewOf;

template <typename T>
T* Named(ox_PTRLIST* list, const std::string& name) {
    for (int i = 0; list && i < list->Count(); ++i)
        if (NameOf(static_cast<T*>(list->Get(i))) == name)
            return static_cast<T*>(list->Get(i));
    return nullptr;
}

// A stream of the test's own: what is written is kept; its file name is what the test gives.
class NamedStream final : public StubStream {
public:
    explicit NamedStream(std::u16string name) : StubStream(std::move(name)) {}
    int Seek(int, int) override { return static_cast<int>(bytes.size()); }
    int Tell() override { return static_cast<int>(bytes.size()); }
    int GetSize() override { return static_cast<int>(bytes.size()); }
    int GetError() override { return refuse ? 1 : 0; }
    int Write(const void* buffer, int count) override {
        if (refuse)
            return 0;
        bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count;
    }
    int WriteLineA(const char* text) override {
        bytes += text;
        bytes += "\r\n";
        return 1;
    }

    std::string bytes;
    bool refuse = false;
};

class LwsSave : public lwotest::LwoEngineTest {
protected:
    LwsSave() : LwoEngineTest(kLwsTypeId) {}
    void SetUp() override {
        fs::create_directories(dir_.File("plugins"));
        if (WithCollector())
            fs::copy_file(OXEXT_PLUGIN, dir_.File("plugins/oxext.oxd"));
        ASSERT_NO_FATAL_FAILURE(LwoEngineTest::SetUp());
        ASSERT_TRUE(type_.flags & kOxTypeWrites);
        LwoSetApi(api_, nullptr);
        scene_ = NewScene();
        material_ = scene_->CreateMaterial();
    }
    void TearDown() override {
        LwoSetApi(nullptr, nullptr);
        LwoEngineTest::TearDown();
    }
    virtual bool WithCollector() const { return true; }

    void Option(const char* name, int value) { ASSERT_EQ(api_->SetOptionInt(&kLwsTypeId, name, value), 1); }

    // A box-like mesh of two triangles, moved by dx along x so that two meshes differ.
    ox_MESH* Mesh(const char* name, float dx = 0, ox_NODE* parent = nullptr) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetName(name);
        EXPECT_TRUE(mesh->SetVertexCount(4, 0));
        const ox_VECTOR points[4] = {{dx, 0, 0}, {dx + 1, 0, 0}, {dx + 1, 1, 0}, {dx, 1, 0}};
        std::copy_n(points, 4, mesh->vertices);
        EXPECT_TRUE(mesh->SetFaceCount(2, 3, 0));
        const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int f = 0; f < 2; ++f)
            std::copy_n(corners[f], 3, mesh->faces[f]);
        mesh->material = material_;
        mesh->SetParent(parent);
        return mesh;
    }
    ox_DUMMY* Null(const char* name, float x = 0, ox_NODE* parent = nullptr) {
        ox_DUMMY* dummy = scene_->CreateDummy();
        dummy->SetName(name);
        ox_MATRIX m;
        api_->MatrixIdentity(&m);
        m.m[3][0] = x;
        dummy->SetMatrix(&m);
        dummy->SetParent(parent);
        return dummy;
    }
    ox_LIGHT* Light(const char* name, int kind, ox_VECTOR colour) {
        ox_LIGHT* light = scene_->CreateLight();
        light->SetName(name);
        light->kind = kind;
        light->colour = colour;
        return light;
    }
    ox_CAMERA* Camera(const char* name, float fovDegrees = 60) {
        ox_CAMERA* camera = scene_->CreateCamera();
        camera->SetName(name);
        camera->SetFov(static_cast<float>(fovDegrees * kPi / 180));
        return camera;
    }

    // Saves through the engine into the scene folder; the callback's answer.
    int Save(const std::string& name = "scene/out.lws") {
        fs::create_directories(fs::path(dir_.File(name)).parent_path());
        return scene_->SaveFileA(dir_.File(name).c_str(), &kLwsTypeId, 0);
    }
    std::vector<std::string> SaveLines(const std::string& name = "scene/out.lws") {
        EXPECT_EQ(Save(name), 1);
        return SplitLines(FileBytes(dir_.File(name)));
    }
    ox_SCENE* Load(const std::string& name) {
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(ImportFile(dir_.File(name), &scene), 1);
        return scene;
    }
    // The scene saved in a layout (the option "SaveVersion") into a folder of the layout's own,
    // "v<version>"; the saved file opened again, null when it was not saved.
    ox_SCENE* SavedAndOpened(ox_SCENE* scene, int version) {
        Option("SaveVersion", version);
        const std::string file = "v" + std::to_string(version) + "/out.lws";
        fs::create_directories(dir_.File("v" + std::to_string(version)));
        if (scene->SaveFileA(dir_.File(file).c_str(), &kLwsTypeId, 0) != 1) {
            ADD_FAILURE() << "the scene was not saved";
            return nullptr;
        }
        return Load(file);
    }
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const plugintest::LogLine& line : Log())
            out.push_back(line.text);
        return out;
    }

    ox_SCENE* scene_ = nullptr;
    MATERIAL3D* material_ = nullptr;
};

TEST_F(LwsSave, FiveSixBodyListsObjectsLightsAndTheSelectedCamera) {
    Option("oneinstance", 1);
    Mesh("A");
    Mesh("B");
    Light("Lamp", kOxLightPoint, {1.2f, 0.5f, -0.1f});
    ox_LIGHT* spot = Light("Spot", kOxLightSpot, {1, 1, 1});
    spot->outer = static_cast<float>(60 * kPi / 180);
    spot->inner = static_cast<float>(40 * kPi / 180);
    spot->target = Null("Aim", 5);
    // The cameras stand at x = 1, 2, 3.
    ox_CAMERA* cameras[3] = {Camera("First"), Camera("Second"), Camera("Third")};
    for (int i = 0; i < 3; ++i) {
        ox_MATRIX m;
        api_->MatrixIdentity(&m);
        m.m[3][0] = static_cast<float>(i + 1);
        cameras[i]->SetMatrix(&m);
    }
    ox_CAMERA* second = cameras[1];
    // Its target is the third camera, which the file leaves out.
    second->SetTargetNode(cameras[2]);
    second->SetFlags(second->Flags() | kOxNodeSelected);

    const std::vector<std::string> lines = SaveLines();
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "LWSC");
    EXPECT_EQ(lines[1], "1");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3].rfind("FirstFrame ", 0), 0u);
    EXPECT_EQ(lines[9], "FramesPerSecond 30");
    // Two identical meshes share one file, written once.
    EXPECT_EQ(CountOf(lines, "LoadObject A.lwo"), 2u);
    EXPECT_TRUE(fs::exists(dir_.File("scene/A.lwo")));
    EXPECT_FALSE(fs::exists(dir_.File("scene/B.lwo")));
    EXPECT_EQ(CountOf(lines, "AddNullObject Aim"), 1u);
    // Objects, then lights, then the one camera.
    const size_t lamp = IndexOf(lines, "LightName Lamp");
    const size_t camera = IndexOf(lines, "ShowCamera");
    EXPECT_LT(IndexOf(lines, "AddNullObject Aim"), lamp);
    EXPECT_LT(lamp, camera);
    EXPECT_EQ(CountOf(lines, "ShowCamera"), 1u);
    ASSERT_LT(camera, lines.size());

    const size_t lampColour = IndexOf(lines, "LightColor 255 127 0", lamp);
    ASSERT_LT(lampColour, lines.size());
    EXPECT_EQ(lines[lampColour + 2], "LightType 1");
    EXPECT_EQ(lines[lampColour + 3], "");  // no cone lines for a point light
    const size_t spotAt = IndexOf(lines, "LightName Spot");
    const size_t type = IndexOf(lines, "LightType 2", spotAt);
    ASSERT_LT(type + 3, lines.size());
    EXPECT_NEAR(Numbers(lines[type + 1]).at(0), 50, 1e-4);
    EXPECT_EQ(lines[type + 1].rfind("ConeAngle ", 0), 0u);
    EXPECT_NEAR(Numbers(lines[type + 2]).at(0), 20, 1e-4);
    EXPECT_EQ(lines[type + 3], "");  // the edge angle closes the spot light's block
    // Aim follows the two meshes; the target line stands before the lines of the light's kind.
    const size_t aim = IndexOf(lines, "TargetObject 3", spotAt);
    EXPECT_LT(aim, type);
    EXPECT_EQ(lines.at(aim + 1).rfind("ShadowOptions ", 0), 0u);
    // The selected second camera, by its name: its first key stands at x = 2.
    ASSERT_LT(camera + 5, lines.size());
    EXPECT_EQ(lines[camera + 1], "CameraName Second");
    EXPECT_EQ(lines[camera + 3], "6");
    EXPECT_EQ(Numbers(lines[camera + 5]).at(0), 2);
    const size_t end = IndexOf(lines, "EndBehavior 1", camera);
    ASSERT_LT(end + 5, lines.size());
    EXPECT_EQ(lines[end + 1], "TargetObject 0");
    // The zoom closes the camera's block, before the scene's render mode.
    EXPECT_EQ(lines[end + 5].rfind("ZoomFactor ", 0), 0u);
    EXPECT_EQ(lines.at(end + 6), "RenderMode 2");
}

TEST_F(LwsSave, AFiveSixSaveNamesTheCamerasItLeavesOut) {
    // The last selected camera is kept, else the first; one warning names the others.
    const struct {
        const char* what;
        int version;
        std::vector<const char*> cameras;
        std::vector<int> selected;
        const char* warning;  // null: none
    } kCases[] = {
        {"none selected", 1, {"A", "B", "C"}, {}, "the 5.6 layout keeps one camera, \"A\"; left out: \"B\", \"C\""},
        {"the last selected", 1, {"A", "B", "C"}, {0, 2}, "the 5.6 layout keeps one camera, \"C\"; left out: \"A\", \"B\""},
        {"one camera", 1, {"A"}, {}, nullptr},
        {"the 6.0 layout keeps them all", 2, {"A", "B"}, {}, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        material_ = scene_->CreateMaterial();
        Option("SaveVersion", c.version);
        Mesh("M");
        std::vector<ox_CAMERA*> cameras;
        for (const char* name : c.cameras)
            cameras.push_back(Camera(name));
        for (int i : c.selected)
            cameras[static_cast<size_t>(i)]->SetFlags(cameras[static_cast<size_t>(i)]->Flags() | kOxNodeSelected);
        OxClearMessageLog();
        const std::vector<std::string> lines = SaveLines();
        std::vector<std::string> warnings;
        for (const plugintest::LogLine& line : Log())
            if (line.text.find("camera") != std::string::npos)
                warnings.push_back(line.text);
        if (!c.warning) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], std::string("LightWave scene export: ") + c.warning);
        EXPECT_EQ(Log().back().kind, 2);
    }
}

// A saved scene cut at every line end: a cut inside an item's block (its envelopes and motion
// included) opens with one warning, a cut between whole blocks opens as the shorter scene it is
// without a word, and a cut before the first item (even after the first line) fails with its
// reason.
TEST_F(LwsSave, ASaveCutAtAnyLineEndWarnsOrFails) {
    constexpr char kEndsEarly[] = "lws: the file ends early; it was read only in part";
    ox_MESH* base = Mesh("Base");
    Mesh("Child", 2, base);
    ox_DUMMY* aim = Null("Aim", 5, base);
    ox_LIGHT* lamp = Light("Lamp", kOxLightPoint, {1, 1, 1});
    ox_LIGHT* spot = Light("Spot", kOxLightSpot, {1, 0.5f, 0.25f});
    spot->outer = 1.0f;
    spot->inner = 0.5f;
    spot->target = aim;
    ox_CAMERA* camera = Camera("Cam", 50);
    camera->SetParent(aim);
    Camera("Other", 70)->SetTargetNode(aim);
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    animation->SetRate(30);
    ox_NODE_ANIMATION* moves = animation->GetNodeAnimation(aim);
    for (int k = 0; k < 3; ++k) {
        const ox_VECTOR at = {static_cast<float>(k), 1, static_cast<float>(-k)};
        moves->AddPositionKey(static_cast<float>(k))->SetValue(&at);
    }
    ox_KEYTRACK* intensity = animation->GetValueTrack(lamp, 401);
    intensity->AddKey(0)->SetFloat(1);
    intensity->AddKey(1)->SetFloat(0.25f);
    ox_KEYTRACK* colour = animation->GetValueTrack(lamp, 400);
    const ox_VECTOR red = {1, 0, 0}, blue = {0, 0, 1};
    colour->AddKey(0)->SetVector(&red);
    colour->AddKey(2)->SetVector(&blue);

    for (int version : {1, 2}) {
        SCOPED_TRACE("SaveVersion " + std::to_string(version));
        Option("SaveVersion", version);
        ASSERT_EQ(Save(), 1);
        const std::string text = FileBytes(dir_.File("scene/out.lws"));
        std::vector<std::string> lines;
        std::vector<size_t> ends;  // each line's end, its line break included
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
            std::string line = text.substr(at, end - at);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            lines.push_back(line.substr(std::min(line.find_first_not_of(" \t"), line.size())));
            ends.push_back(end);
            at = end;
        }
        // Each item's block: from the line that begins it to the last line before an empty one
        // (or, in the older layout, before the scene's render mode behind the camera).
        const std::vector<std::string> starts = version == 1
                                                    ? std::vector<std::string>{"LoadObject ", "AddNullObject ", "AddLight", "ShowCamera"}
                                                    : std::vector<std::string>{"LoadObject ", "AddNullObject ", "AddLight", "AddCamera"};
        std::vector<std::pair<size_t, size_t>> blocks;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (std::none_of(starts.begin(), starts.end(), [&](const std::string& k) { return lines[i].rfind(k, 0) == 0; }))
                continue;
            size_t last = i;
            while (last + 1 < lines.size() && !lines[last + 1].empty() && lines[last + 1].rfind("RenderMode ", 0) != 0)
                ++last;
            blocks.push_back({i, last});
            i = last;
        }
        ASSERT_EQ(blocks.size(), version == 1 ? 6u : 7u);

        int inside = 0, between = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE("cut after line " + std::to_string(i + 1) + ": " + lines[i]);
            const auto block = std::find_if(blocks.rbegin(), blocks.rend(), [&](const auto& b) { return b.first <= i; });
            OxClearMessageLog();
            ox_SCENE* opened = nullptr;
            const int result = ImportBytes(text.substr(0, ends[i]), "scene/cut.lws", &opened);
            const std::vector<plugintest::LogLine> log = Log();
            if (block == blocks.rend()) {
                EXPECT_EQ(result, 0);
                ASSERT_EQ(log.size(), 1u);
                EXPECT_EQ(log[0], (plugintest::LogLine{1, "lws: the file holds no item; no scene is read"}));
            } else if (i >= block->second) {
                ++between;
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(log.empty()) << log.front();
            } else {
                ++inside;
                EXPECT_EQ(result, 1);
                EXPECT_EQ(std::count(log.begin(), log.end(), plugintest::LogLine{2, kEndsEarly}), 1) << ::testing::PrintToString(log);
            }
        }
        EXPECT_GT(inside, 50);
        EXPECT_GT(between, 6);
    }
}

// A camera's field of view and a spot light's cone come back as the same floats from both layouts,
// written with the fewest digits that give them: a 90-degree camera zooms 1, a cone of 30 degrees
// with an edge of 5 stays 30 and 5.
// Zoom, cone and edge go out as plain decimals ("10", never "1e+01": a reader that scans digits
// would take 1), each with the fewest digits of its own that give the camera's field of view and
// the light's cone again.
TEST_F(LwsSave, ZoomsAndConesReadBackAsTheSameFloats) {
    const auto lineOf = [](const std::vector<std::string>& lines, const std::string& keyword) {
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.rfind(keyword + " ", 0) == 0; });
        return it == lines.end() ? std::string() : it->substr(keyword.size() + 1);
    };
    const auto plain = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("-0123456789.") == std::string::npos &&
               std::count(text.begin(), text.end(), '.') <= 1 && text.back() != '.';
    };
    const struct {
        float fov;          // degrees; 0: the field of view of the zoom below
        float zoom;
        float cone, edge;   // degrees, as a file gives them
        const char* texts[3];  // zoom, cone and edge as written, or null where only the float read back matters
    } kCases[] = {
        {90.0f, 0, 30.0f, 5.0f, {"1", "30", "5"}},
        {0, 10.0f, 10.0f, 0.1f, {"10", "10", "0.1"}},
        {0, 30.0f, 100.0f, 5.0f, {"30", "100", "5"}},
        {0, 100.0f, 12.345678f, 0.1f, {"100", nullptr, "0.1"}},
        {0, 12.345678f, 30.0f, 0.1f, {nullptr, "30", "0.1"}},
        {47.3f, 0, 17.3f, 2.71f, {nullptr, "17.3", "2.71"}},
        {35.11f, 0, 45.0f, 0.0f, {nullptr, "45", "0"}},
        {12.345f, 0, 1.5f, 0.25f, {nullptr, "1.5", "0.25"}},
        {151.7f, 0, 60.0f, 10.0f, {nullptr, "60", "10"}},
    };
    for (int version : {1, 2}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", fov " << c.fov << ", zoom " << c.zoom
                                            << ", cone " << c.cone << ", edge " << c.edge);
            scene_ = NewScene();
            Option("SaveVersion", version);
            const float fov = c.fov > 0 ? c.fov : ZoomToFov(c.zoom) * static_cast<float>(180 / kPi);
            ox_CAMERA* camera = Camera("Cam", fov);
            if (c.fov == 0)
                camera->SetFov(ZoomToFov(c.zoom));
            camera->SetFlags(camera->Flags() | kOxNodeSelected);
            ox_LIGHT* spot = Light("Spot", kOxLightSpot, {1, 1, 1});
            SpotConeOf(c.cone, c.edge, &spot->outer, &spot->inner);
            const std::vector<std::string> lines = SaveLines();
            const std::string texts[3] = {lineOf(lines, "ZoomFactor"), lineOf(lines, "ConeAngle"), lineOf(lines, "EdgeAngle")};
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(plain(texts[i])) << texts[i];
                if (c.texts[i]) {
                    EXPECT_EQ(texts[i], c.texts[i]);
                }
            }
            EXPECT_EQ(ZoomToFov(std::strtof(texts[0].c_str(), nullptr)), camera->GetFov()) << texts[0];
            ox_SCENE* back = Load("scene/out.lws");
            ASSERT_NE(back, nullptr);
            ox_LIGHT* read = Named<ox_LIGHT>(back->Lights(), "Spot");
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->outer, spot->outer);
            EXPECT_EQ(read->inner, spot->inner);
            ox_CAMERA* cam = Named<ox_CAMERA>(back->Cameras(), "Cam");
            ASSERT_NE(cam, nullptr);
            EXPECT_EQ(cam->GetFov(), camera->GetFov());
        }
    }
}

TEST_F(LwsSave, AMeshOfLinesAloneStaysInTheSceneAsANull) {
    // An object file can hold no lines: the mesh is kept as a null of its name and the log says
    // what was left out, while the meshes beside it are saved as usual.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        scene_ = NewScene();
        material_ = scene_->CreateMaterial();
        Mesh("Solid");
        ox_MESH* drawn = Mesh("Drawn", 3);
        ASSERT_EQ(drawn->SetFaceCount(0, 3, 0), 1);
        ASSERT_EQ(drawn->SetPolylineCount(1, 3, 0), 1);
        for (int k = 0; k < 3; ++k)
            drawn->polylines[0][k] = k;
        Option("SaveVersion", version);
        OxClearMessageLog();
        const std::string name = "v" + std::to_string(version) + "/lines.lws";
        const std::vector<std::string> lines = SaveLines(name);
        EXPECT_EQ(CountOf(lines, "LoadObject Solid.lwo"), 1u);
        EXPECT_EQ(CountOf(lines, "AddNullObject Drawn"), 1u);
        EXPECT_FALSE(fs::exists(fs::path(dir_.File(name)).parent_path() / "Drawn.lwo"));
        const std::vector<std::string> messages = Messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "Lightwave export: mesh \"Drawn\": its 1 polylines are not saved"),
                  1);
    }
}

TEST_F(LwsSave, ObjectFilesGetCleanUniqueNamesInsideTheSceneFolder) {
    struct Case {
        const char* node;
        const char* file;
    };
    const Case names[] = {{"box", "box"},   {"box", "box_1"},     {"..\\x", "x"}, {"a/b", "ab"},
                          {"c:evil", "evil"}, {"\x01\x1F", "object"}, {"..", "object_1"}};
    for (size_t i = 0; i < std::size(names); ++i)
        Mesh(names[i].node, static_cast<float>(i));
    // An earlier file of the same name is replaced whole.
    fs::create_directories(dir_.File("scene"));
    std::ofstream(dir_.File("scene/box.lwo")) << "old";
    const std::vector<std::string> lines = SaveLines();
    for (const Case& c : names) {
        EXPECT_EQ(CountOf(lines, std::string("LoadObject ") + c.file + ".lwo"), 1u) << c.node;
        const std::string bytes = FileBytes(dir_.File(std::string("scene/") + c.file + ".lwo"));
        EXPECT_EQ(bytes.substr(0, 4), "FORM") << c.file;
    }
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.File("")))
        if (entry.path().extension() == ".lwo") {
            EXPECT_EQ(entry.path().parent_path(), fs::path(dir_.File("scene"))) << entry.path();
            ++files;
        }
    EXPECT_EQ(files, std::size(names));

    // Without "oneinstance" equal meshes keep files of their own.
    ox_SCENE* other = NewScene();
    std::swap(scene_, other);
    Mesh("same");
    Mesh("same");
    const std::vector<std::string> twice = SaveLines("apart/out.lws");
    std::swap(scene_, other);
    EXPECT_EQ(CountOf(twice, "LoadObject same.lwo"), 1u);
    EXPECT_EQ(CountOf(twice, "LoadObject same_1.lwo"), 1u);

    EXPECT_EQ(LwsObjectFileName("d:\\x/..y"), "xy");
    EXPECT_EQ(LwsObjectFileName(""), "object");
}

// In a folder everybody may write, another user (uid 65534) plants the name of an object file the
// scene will write beside it as a link to a file of ours: that file stays as it was.
TEST_F(LwsSave, AnObjectFileNameAnotherUserPlantedAsALinkIsNotFollowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "links of another user (uid 65534) need root to make";
    ASSERT_NO_FATAL_FAILURE(lwotest::PlantLinksOfAnotherUser(dir_, {"A.lwo"}));
    Mesh("A");
    (void)Save("shared/out.lws");
    EXPECT_EQ(FileBytes(dir_.File("victim/A.lwo")), "precious");
    EXPECT_TRUE(fs::is_symlink(dir_.File("shared/A.lwo")));
}

// "docopy" with "folder" puts the object files in another folder, "useprefix" with "prefix"
// puts a prefix before their names; the scene names them so and opens again with them.
TEST_F(LwsSave, ObjectFilesGoToTheChosenFolderWithTheirPrefix) {
    Mesh("box");
    const std::string elsewhere = dir_.File("elsewhere");
    const struct {
        const char* what;
        int copy;
        std::string folder;
        int usePrefix;
        const char* prefix;
        std::string file;     // where the object file goes, below the test's folder
        std::string loaded;   // what the LoadObject line names
    } kCases[] = {
        {"beside the scene", 0, "ignored", 0, "ignored_", "s0/box.lwo", "box.lwo"},
        {"a folder below the scene", 1, dir_.File("s1/Objects"), 1, "pre_", "s1/Objects/pre_box.lwo", "Objects/pre_box.lwo"},
        {"a folder from the scene's", 1, "objs", 0, "", "s2/objs/box.lwo", "objs/box.lwo"},
        {"a folder elsewhere", 1, elsewhere, 1, "a/b", "elsewhere/abbox.lwo", elsewhere + "/abbox.lwo"},
        {"no folder given", 1, "", 0, "", "s4/box.lwo", "box.lwo"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string scene = "s" + std::to_string(&c - kCases);
        fs::create_directories(fs::path(dir_.File(c.file)).parent_path());
        Option("docopy", c.copy);
        ASSERT_EQ(api_->SetOptionString(&kLwsTypeId, "folder", OxToWide(c.folder).c_str()), 1);
        Option("useprefix", c.usePrefix);
        ASSERT_EQ(api_->SetOptionStringA(&kLwsTypeId, "prefix", c.prefix), 1);
        const std::vector<std::string> lines = SaveLines(scene + "/out.lws");
        EXPECT_EQ(CountOf(lines, "LoadObject " + c.loaded), 1u);
        EXPECT_EQ(FileBytes(dir_.File(c.file)).substr(0, 4), "FORM");
        ox_SCENE* back = Load(scene + "/out.lws");
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->Meshes()->Count(), 1);
        EXPECT_EQ(static_cast<ox_MESH*>(back->Meshes()->Get(0))->vertexCount, 4);
        fs::remove(dir_.File(c.file));
    }
}

TEST_F(LwsSave, MeshesEqualComparesArraysMaterialAndFaceLists) {
    ox_MESH* a = Mesh("a");
    ox_MESH* b = Mesh("b");
    EXPECT_EQ(MeshesEqual(a, b), 1);
    EXPECT_EQ(MeshDigest(a), MeshDigest(b));
    b->faces[1][2] = 1;
    EXPECT_EQ(MeshesEqual(a, b), 0);
    b->faces[1][2] = 3;
    b->material = scene_->CreateMaterial();
    EXPECT_EQ(MeshesEqual(a, b), 0);
    b->material = a->material;
    b->vertices[3].z = 1e-7f;
    EXPECT_EQ(MeshesEqual(a, b), 0);
    EXPECT_NE(MeshDigest(a), MeshDigest(b));
}

// The object files beside the scene hold, byte for byte, what the object writer makes of each mesh
// (here through an engine memory stream): a small one, and one large enough that the writer hands
// it over in several pieces.
TEST_F(LwsSave, ObjectFilesHoldWhatTheObjectWriterMakes) {
    ox_MESH* small = Mesh("small");
    ox_MESH* large = Mesh("large", 3);
    constexpr int kPoints = 40000;  // some 500 KB
    ASSERT_TRUE(large->SetVertexCount(kPoints, 1));
    for (int i = 4; i < kPoints; ++i)
        large->vertices[i] = {float(i % 211), float(i / 211), float(i % 7)};
    ASSERT_EQ(Save(), 1);
    for (const auto& [name, mesh] : {std::pair{"small", small}, std::pair{"large", large}}) {
        SCOPED_TRACE(name);
        const std::string target = dir_.File(std::string("scene/") + name + ".lwo");
        ox_IOSTREAM* memory = api_->OpenStream(nullptr, nullptr, 0x203);
        ASSERT_NE(memory, nullptr);
        ASSERT_EQ(LwoExport(memory, scene_, mesh, target.c_str()), 1);
        std::string expected(static_cast<size_t>(memory->GetSize()), '\0');
        memory->Seek(0, 0);
        ASSERT_EQ(memory->Read(expected.data(), static_cast<int>(expected.size())), static_cast<int>(expected.size()));
        memory->Release();
        const std::string written = FileBytes(target);
        EXPECT_GT(written.size(), 100u);
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
    }
}

TEST(LwsNumbers, FloatsReadBackAsTheSameFloat) {
    // Plain decimals (no exponent: the format's readers take none) with the fewest significant
    // digits that give the float back.
    const struct {
        float value;
        const char* text;
    } kValues[] = {
        {12345.678f, "12345.678"},
        {0.1f, "0.1"},
        {1e-6f, "0.000001"},
        {-1.0813092e-06f, "-0.0000010813092"},
        {1e30f, "1000000000000000000000000000000"},
        {5.729578e+31f, "57295780000000000000000000000000"},
        {-2.5e-30f, "-0.0000000000000000000000000000025"},
        {3.4028235e38f, "340282350000000000000000000000000000000"},
        {1.0f / 3, "0.33333334"},
        {16777217.0f, "16777216"},
        {1e-45f, "0.000000000000000000000000000000000000000000001"},
    };
    for (const auto& c : kValues) {
        std::string text;
        LwsAppendFloat(text, c.value);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value) << text;
    }
    std::string text;
    LwsAppendFloat(text, 0.0);
    LwsAppendFloat(text += ' ', 30.0, 6);
    LwsAppendFloat(text += ' ', 0.99999994f, 6);
    EXPECT_EQ(text, "0 30 1");
}

TEST_F(LwsSave, SixBodyIdsZoomVisibilityAndViewport) {
    Option("SaveVersion", 2);
    Option("e_viewport", 0);
    ox_MESH* first = Mesh("first");
    ox_MESH* hidden = Mesh("hidden", 2, first);
    hidden->SetFlags(hidden->Flags() | kOxNodeHidden);
    ox_LIGHT* lamp = Light("Lamp", kOxLightInfinite, {0.25f, 0.5f, 1});
    lamp->SetParent(first);
    Camera("Wide", 90);

    const std::vector<std::string> lines = SaveLines();
    EXPECT_EQ(lines.at(1), "3");
    EXPECT_EQ(CountOf(lines, "ShowObject 6 14"), 1u);
    EXPECT_EQ(CountOf(lines, "ShowObject 0 14"), 1u);
    EXPECT_EQ(CountOf(lines, "ParentItem 10000000"), 2u);
    const size_t zoom = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.rfind("ZoomFactor ", 0) == 0; }) -
                        lines.begin();
    ASSERT_LT(zoom, lines.size());
    EXPECT_NEAR(Numbers(lines[zoom]).at(0), 1, 1e-6);  // 90 degrees
    EXPECT_EQ(CountOf(lines, "LightColor 0.25 0.5 1"), 1u);
    EXPECT_EQ(CountOf(lines, "LightType 0"), 1u);
    EXPECT_EQ(CountOf(lines, "NumChannels 9"), 2u);
    EXPECT_EQ(CountOf(lines, "NumChannels 6"), CountOf(lines, "AddLight") + CountOf(lines, "AddCamera"));
    EXPECT_EQ(CountOf(lines, "AddLight"), 1u);
    // The last item's last line comes straight before the closing lines.
    const size_t current = IndexOf(lines, "CurrentObject 0");
    ASSERT_LT(current, lines.size());
    EXPECT_EQ(lines[current - 1].rfind("ZoomFactor ", 0), 0u);
    EXPECT_EQ(lines.back(), "}");

    // The same scene again: the same bytes.
    const std::string once = FileBytes(dir_.File("scene/out.lws"));
    ASSERT_EQ(Save("again/out.lws"), 1);
    EXPECT_EQ(FileBytes(dir_.File("again/out.lws")), once);

    // With the viewport: the camera's view after an empty line.
    Option("e_viewport", 1);
    scene_->SetActiveCamera(Named<ox_CAMERA>(scene_->Cameras(), "Wide"));
    const std::vector<std::string> viewed = SaveLines("viewed/out.lws");
    const size_t view = IndexOf(viewed, "ViewConfiguration 0");
    ASSERT_LT(view + 5, viewed.size());
    EXPECT_EQ(viewed[view - 1], "");
    EXPECT_EQ(viewed[view + 5], "ViewZoomFactor 1");
}

// Keys of a null: two positions and five rotations at distinct times, a half turn through 180°,
// and a far position that needs more than six digits.
class LwsSaveKeys : public LwsSave {
protected:
    ox_DUMMY* Animated() {
        ox_DUMMY* spin = Null("spin");
        auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
        animation->SetRate(30);
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(spin);
        const ox_VECTOR from = {12345.678f, 2, 3}, to = {1, 5, -2};
        track->AddPositionKey(0)->SetValue(&from);
        track->AddPositionKey(2)->SetValue(&to);
        const float degrees[5] = {0, 90, 170, -170, -90};
        const float times[5] = {0.5f, 1.0f / 3, 1.0f, 1.5f, 5.0f / 3};
        for (int i = 0; i < 5; ++i) {
            const double half = degrees[i] * kPi / 360;
            const ox_QUAT q = {0, static_cast<float>(std::sin(half)), 0, static_cast<float>(std::cos(half))};
            track->AddRotationKey(times[i])->SetQuaternion(&q);
        }
        return spin;
    }
};

TEST_F(LwsSaveKeys, FiveSixBodyWritesEveryKeyTimeOfEveryChannel) {
    Animated();
    const std::vector<std::string> lines = SaveLines();
    const size_t at = IndexOf(lines, "AddNullObject spin");
    ASSERT_LT(at + 5, lines.size());
    EXPECT_EQ(lines[at + 3], "9");
    ASSERT_EQ(lines[at + 4], "7");
    std::vector<int> frames;
    for (int k = 0; k < 7; ++k) {
        ASSERT_EQ(Numbers(lines[at + 5 + 2 * k]).size(), 9u);
        frames.push_back(static_cast<int>(Numbers(lines[at + 6 + 2 * k]).at(0)));
    }
    EXPECT_EQ(frames, (std::vector<int>{0, 10, 15, 30, 45, 50, 60}));
    EXPECT_EQ(static_cast<float>(Numbers(lines[at + 5]).at(0)), 12345.678f);
    EXPECT_EQ(lines[at + 5 + 14], "EndBehavior 1");
}

TEST_F(LwsSaveKeys, SixBodyReadsBackWithItsKeysAndContinuousAngles) {
    Option("SaveVersion", 2);
    ox_DUMMY* spin = Animated();
    Mesh("box", 0, spin);
    ox_LIGHT* spot = Light("Lamp", kOxLightSpot, {0.25f, 0.5f, 1});
    spot->outer = static_cast<float>(50 * kPi / 180);
    spot->inner = static_cast<float>(30 * kPi / 180);
    Camera("Cam", 60);
    const std::vector<std::string> lines = SaveLines();

    // The engine's y is LightWave's z: the turn about it is a bank (channel 5), in radians and
    // without a jump of a turn; heading and pitch stay 0.
    std::vector<double> values;
    for (const char* channel : {"Channel 3", "Channel 4", "Channel 5"}) {
        SCOPED_TRACE(channel);
        const size_t at = IndexOf(lines, channel, IndexOf(lines, "AddNullObject spin"));
        ASSERT_LT(at + 7, lines.size());
        EXPECT_EQ(lines[at + 2], "  5");
        values.clear();
        for (int k = 0; k < 5; ++k)
            values.push_back(Numbers(lines[at + 3 + k]).at(0));
        if (std::string(channel) != "Channel 5") {
            for (double v : values)
                EXPECT_NEAR(v, 0, 1e-6);
        }
    }
    // Times in order: 1/3 s (90°), 0.5 s (0°), 1 s (170°), 1.5 s (-170°), 5/3 s (-90°); the turn
    // between 1 s and 1.5 s goes on the short way, 170° to 190° and not back to -170°.
    for (size_t k = 1; k < values.size(); ++k)
        EXPECT_LT(std::fabs(values[k] - values[k - 1]), kPi) << k;
    EXPECT_NEAR(std::fabs(values[3] - values[2]), 20 * kPi / 180, 1e-4);

    ox_SCENE* back = Load("scene/out.lws");
    ox_NODE* readSpin = nullptr;
    for (int i = 0; back->AllNodes() && i < back->AllNodes()->Count(); ++i)
        if (NameOf(static_cast<ox_NAMED*>(back->AllNodes()->Get(i))) == "spin")
            readSpin = static_cast<ox_NODE*>(back->AllNodes()->Get(i));
    ASSERT_NE(readSpin, nullptr);
    ox_MESH* box = Named<ox_MESH>(back->Meshes(), "box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Parent(), readSpin);
    EXPECT_EQ(box->vertexCount, 4);
    EXPECT_EQ(box->faceCount, 2);
    auto* animation = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
    ASSERT_NE(animation, nullptr);
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(readSpin);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->GetKeyCount(kOxTrackPosition), 2);
    auto* key = static_cast<ox_VECKEY*>(track->GetKey(kOxTrackPosition, 0));
    EXPECT_NEAR(key->value.x, 12345.678f, 1e-3);
    EXPECT_NEAR(key->value.y, 2, 1e-4);
    EXPECT_NEAR(key->value.z, 3, 1e-4);
    key = static_cast<ox_VECKEY*>(track->GetKey(kOxTrackPosition, 1));
    EXPECT_NEAR(key->time, 2, 1e-4);
    EXPECT_NEAR(key->value.y, 5, 1e-4);

    ox_LIGHT* lamp = Named<ox_LIGHT>(back->Lights(), "Lamp");
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->kind, kOxLightSpot);
    EXPECT_NEAR(lamp->colour.x, 0.25f, 1e-4);
    EXPECT_NEAR(lamp->colour.y, 0.5f, 1e-4);
    EXPECT_NEAR(lamp->colour.z, 1.0f, 1e-4);
    ox_CAMERA* cam = Named<ox_CAMERA>(back->Cameras(), "Cam");
    ASSERT_NE(cam, nullptr);
    EXPECT_NEAR(cam->GetFov(), 60 * kPi / 180, 1e-3);
}

// A chain of 16,000 nulls, each under the one before and each with keys of its own, saved in the
// 6.0 layout and opened as the viewer opens a file (read, committed, its view made ready), then
// played, on a thread with the 1 MB stack a host may give its threads: nothing on the way goes one
// stack frame deeper per generation of the chain.
TEST_F(LwsSave, AChainOfNullsWithMotionsOpensOnASmallStack) {
    constexpr int kChain = 16000;
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    animation->SetRate(30);
    ox_DUMMY* parent = nullptr;
    for (int i = 0; i < kChain; ++i) {
        // Each a step further along x than its parent at time 0, two steps at time 1.
        parent = Null(("N" + std::to_string(i)).c_str(), static_cast<float>(i + 1), parent);
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(parent);
        const ox_VECTOR one = {1, 0, 0}, two = {2, 0, 0};
        track->AddPositionKey(0)->SetValue(&one);
        track->AddPositionKey(1)->SetValue(&two);
    }
    Option("SaveVersion", 2);
    ASSERT_EQ(Save("chain/out.lws"), 1);

    ox_SCENE* opened = nullptr;
    float x[2] = {0, 0};  // the last null's place at times 0 and 1
    int depth = -1;
    ASSERT_TRUE(RunOnStack(size_t{1} << 20, [&] {
        opened = api_->LoadSceneA(dir_.File("chain/out.lws").c_str(), 0);
        ox_NODE* last = opened ? Named<ox_NODE>(opened->AllNodes(), "N" + std::to_string(kChain - 1)) : nullptr;
        auto* played = opened ? static_cast<ox_ANIMATION*>(opened->GetAnimation(0)) : nullptr;
        if (!last || !played)
            return;
        for (ox_NODE* up = last; up; up = up->Parent())
            ++depth;
        for (int t = 0; t < 2; ++t) {
            played->SetTime(static_cast<float>(t));
            x[t] = static_cast<float>(last->Matrix().m[3][0]);
        }
    }));
    ASSERT_NE(opened, nullptr);
    int nulls = 0;  // read back as empty objects
    for (int i = 0; i < opened->AllNodes()->Count(); ++i)
        nulls += NameOf(static_cast<ox_NAMED*>(opened->AllNodes()->Get(i))).rfind('N', 0) == 0;
    EXPECT_EQ(nulls, kChain);
    EXPECT_EQ(depth, kChain - 1);
    EXPECT_NEAR(x[0], kChain, 1e-3 * kChain);
    EXPECT_NEAR(x[1], 2 * kChain, 1e-3 * kChain);
    opened->Release();
}

TEST_F(LwsSave, StreamsWithoutAFileOrWithAMissingFolder) {
    Mesh("box");
    // No file name: the heading and a body without items, no object file anywhere.
    NamedStream unnamed(u"");
    ASSERT_EQ(LwsExport(&unnamed, scene_), 1);
    const std::vector<std::string> lines = SplitLines(unnamed.bytes);
    EXPECT_EQ(lines.at(0), "LWSC");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("LoadObject", 0) == 0 || l.rfind("Add", 0) == 0; }),
              0);

    // A folder that does not exist: the object file cannot be made, which fails the export and
    // says where and why.
    const std::string missing = dir_.File("missing/out.lws");
    NamedStream lost(OxToWide(missing));
    EXPECT_EQ(LwsExport(&lost, scene_), 0);
    const std::vector<std::string> messages = Messages();
    const auto failed = std::find(messages.begin(), messages.end(), "File creation failed:");
    ASSERT_NE(failed, messages.end());
    ASSERT_NE(failed + 1, messages.end());
    EXPECT_EQ(*(failed + 1), dir_.File("missing/box.lwo"));
    ASSERT_NE(failed + 2, messages.end());
    EXPECT_NE(failed[2].find("No such file or directory"), std::string::npos) << failed[2];

    // A refused write fails the export.
    NamedStream refused(u"");
    refused.refuse = true;
    EXPECT_EQ(LwsExport(&refused, scene_), 0);
}

// Two meshes A and B to save into the folder "scene", which holds an earlier scene file "out.lws"
// and an earlier "A.lwo".
class LwsSaveOverOldFiles : public LwsSave {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LwsSave::SetUp());
        Mesh("A");
        Mesh("B", 1);
        fs::create_directories(dir_.File("scene"));
        std::ofstream(dir_.File("scene/out.lws")) << "old scene";
        std::ofstream(dir_.File("scene/A.lwo")) << "old object";
    }
    // The names in the folder, sorted.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.File("scene")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The scene file is the last file of its objects' group: when only its own rename fails, every object
// file is as it was, the new ones gone again; without the failure all of them are saved, and the
// engine leaves no file of its own behind.
TEST_F(LwsSaveOverOldFiles, ASceneWhoseFileCannotBeReplacedLeavesEveryObjectFileAsItWas) {
    OxClearMessageLog();
    g_failRenameTo = "out.lws";
    const int failed = Save();
    g_failRenameTo.clear();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(FileBytes(dir_.File("scene/out.lws")), "old scene");
    EXPECT_EQ(FileBytes(dir_.File("scene/A.lwo")), "old object");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"A.lwo", "out.lws"}));
    const std::vector<std::string> messages = Messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.find(dir_.File("scene/out.lws") + ": cannot replace the file") != std::string::npos &&
               m.find("stay as they were") != std::string::npos;
    })) << ::testing::PrintToString(messages);

    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"A.lwo", "B.lwo", "out.lws"}));
    EXPECT_EQ(FileBytes(dir_.File("scene/out.lws")).substr(0, 4), "LWSC");
    EXPECT_EQ(FileBytes(dir_.File("scene/A.lwo")).substr(0, 4), "FORM");
}

// An engine whose table ends at slot 188 (it answers 135) is never asked for slot 189: the writer
// puts the object files in place and leaves the scene file to the engine's own commit, as such
// engines expect.
TEST_F(LwsSaveOverOldFiles, AnEngineWithoutTheSaveTargetSlotPutsTheSceneInPlaceItself) {
    Table135Api table135(api_);
    LwoSetApi(&table135, nullptr);
    const std::u16string target = OxToWide(dir_.File("scene/out.lws"));
    {
        ox_SAVE_FILE file(target.c_str());  // the engine's save of the scene file, as SaveFile makes it
        ASSERT_NE(file.Stream(), nullptr);
        OxLentStream stream(OxWrapStream(file.Stream(), false));
        EXPECT_EQ(LwsExport(stream.get(), scene_), 1) << ::testing::PrintToString(Messages());
        stream.reset();
        EXPECT_EQ(FileBytes(dir_.File("scene/out.lws")), "old scene") << "the engine's commit places the scene";
        EXPECT_EQ(FileBytes(dir_.File("scene/A.lwo")).substr(0, 4), "FORM");
        EXPECT_EQ(file.Commit(), 1);
    }
    LwoSetApi(api_, nullptr);
    EXPECT_EQ(table135.slot189Calls, 0);
    EXPECT_EQ(FileBytes(dir_.File("scene/out.lws")).substr(0, 4), "LWSC");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"A.lwo", "B.lwo", "out.lws"}));
}

// The process may write files no longer than this while it lives (and is not killed for it).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = std::min(bytes, saved_.rlim_max);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*signal_)(int) = SIG_DFL;
};

// Each case saves a mesh A that can be written, then a second one, over an earlier scene and an
// earlier A.lwo.
TEST_F(LwsSave, AnObjectFileNotWrittenFailsTheSaveAndKeepsTheOldFiles) {
    enum Second { kBox, kLarge, kNoMaterial };
    const struct {
        const char* what;
        std::string name;   // of the second mesh
        Second second;
        int nulls;          // null items that make the scene file long
        rlim_t limit;       // the largest file the save may write, 0 for no limit
        const char* why;    // in the messages
    } kCases[] = {
        {"a name the file system cannot take", std::string(300, 'n'), kBox, 0, 0, "File name too long"},
        {"a full disk under the second object", "large", kLarge, 0, 2000, "File too large"},
        {"a full disk under the scene", "box", kBox, 100, 2000, "the scene file could not be written"},
        {"a mesh the object writer writes nothing of", "bare", kNoMaterial, 0, 0, "the object file is not written"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* fresh = NewScene();
        std::swap(scene_, fresh);
        Mesh("A");
        ox_MESH* second = Mesh(c.name.c_str(), 1);
        if (c.second == kLarge) {
            // Five hundred points: some 6 KB.
            ASSERT_TRUE(second->SetVertexCount(500, 1));
            for (int i = 4; i < 500; ++i)
                second->vertices[i] = {float(i), float(i % 7), 0};
        } else if (c.second == kNoMaterial) {
            second->material = nullptr;
        }
        for (int i = 0; i < c.nulls; ++i)
            Null(("null" + std::to_string(i)).c_str());
        const std::string folder = "case" + std::to_string(&c - kCases);
        fs::create_directories(dir_.File(folder));
        std::ofstream(dir_.File(folder + "/out.lws")) << "old scene";
        std::ofstream(dir_.File(folder + "/A.lwo")) << "old object";
        int result = 0;
        if (c.limit) {
            const FileSizeLimit limit(c.limit);
            result = Save(folder + "/out.lws");
        } else {
            result = Save(folder + "/out.lws");
        }
        std::swap(scene_, fresh);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(FileBytes(dir_.File(folder + "/out.lws")), "old scene");
        EXPECT_EQ(FileBytes(dir_.File(folder + "/A.lwo")), "old object");
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir_.File(folder)))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"A.lwo", "out.lws"}));
        const std::vector<std::string> messages = Messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::string& m) { return m.find(c.why) != std::string::npos; }));
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
            return m.find("the scene and its objects stay as they were") != std::string::npos;
        }));
    }
}

// ---- Round trips: what a saved scene looks like when it is opened again --------------------------

ox_MATRIX Turned(double xDegrees, double yDegrees, double zDegrees, ox_VECTOR at = {0, 0, 0}) {
    ox_MATRIX m;
    m.SetIdentity();
    m.RotateXYZ({static_cast<float>(xDegrees * kPi / 180), static_cast<float>(yDegrees * kPi / 180),
                 static_cast<float>(zDegrees * kPi / 180)});
    m.SetTranslation(at);
    return m;
}

// The largest difference between two matrices' elements.
double Difference(const ox_MATRIX& a, const ox_MATRIX& b) {
    double worst = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::fabs(a.m[r][c] - b.m[r][c]));
    return worst;
}


// Where a light shines, in world space.
ox_VECTOR LightAim(ox_LIGHT* light) {
    ox_VECTOR out;
    light->Matrix().TransformVector(&out, light->direction);
    return Unit(out);
}


ox_NODE* NodeNamed(ox_SCENE* scene, const std::string& name) {
    for (int i = 0; scene && scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
        if (NameOf(node) == name)
            return node;
    }
    return nullptr;
}

constexpr struct {
    const char* what;
    int version;
} kBodies[] = {{"5.6", 1}, {"6.0", 2}};

// Keys of a millionth and of 1e30 in both layouts: the file writes them without an exponent, and
// opened again the null stands exactly where it stood at both keys.
TEST_F(LwsSave, TinyAndHugeKeysGoOutAsPlainDecimalsAndComeBackExactly) {
    ox_DUMMY* far = Null("far");
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    animation->SetRate(30);
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(far);
    const ox_VECTOR tiny = {1e-6f, -1e-6f, 2.5e-7f}, huge = {1e30f, -1e30f, 3e29f};
    track->AddPositionKey(0)->SetValue(&tiny);
    track->AddPositionKey(1)->SetValue(&huge);
    animation->Prepare(0);
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        const std::string text = FileBytes(dir_.File("v" + std::to_string(body.version) + "/out.lws"));
        for (size_t e = text.find_first_of("eE"); e != std::string::npos; e = text.find_first_of("eE", e + 1))
            EXPECT_FALSE(e > 0 && std::isdigit(static_cast<unsigned char>(text[e - 1])) && e + 1 < text.size() &&
                         (std::isdigit(static_cast<unsigned char>(text[e + 1])) || text[e + 1] == '-' || text[e + 1] == '+'))
                << text.substr(text.rfind('\n', e) + 1, 80);
        auto* played = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
        ASSERT_NE(played, nullptr);
        ox_NODE* read = NodeNamed(back, "far");
        ASSERT_NE(read, nullptr);
        for (const auto& [time, want] : {std::pair{0.0f, tiny}, std::pair{1.0f, huge}}) {
            played->SetTime(time);
            ox_VECTOR at = {0, 0, 0};
            read->Matrix().GetTranslation(&at);
            EXPECT_EQ(at.x, want.x);
            EXPECT_EQ(at.y, want.y);
            EXPECT_EQ(at.z, want.z);
        }
    }
}

TEST_F(LwsSave, TurnsComeBackAboutTheirOwnAxes) {
    const struct {
        const char* name;
        ox_MATRIX world;
    } kTurns[] = {
        {"x", Turned(30, 0, 0, {1, 2, 3})},
        {"y", Turned(0, 30, 0, {-1, 0, 2})},
        {"z", Turned(0, 0, 30)},
        {"mixed", Turned(20, -35, 50, {0, 4, -1})},
    };
    for (const auto& t : kTurns)
        Mesh(t.name)->SetMatrix(&t.world);
    // A child turned on its own inside a turned parent.
    ox_MATRIX kid;
    ox_MATRIX::Multiply(&kid, Turned(-60, 10, 5, {0, 1, 0}), kTurns[3].world);
    Mesh("kid", 0, NodeNamed(scene_, "mixed"))->SetMatrix(&kid);

    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        for (const auto& t : kTurns) {
            ox_NODE* node = NodeNamed(back, t.name);
            ASSERT_NE(node, nullptr) << t.name;
            EXPECT_LT(Difference(node->Matrix(), t.world), 1e-4) << t.name;
        }
        ox_NODE* readKid = NodeNamed(back, "kid");
        ASSERT_NE(readKid, nullptr);
        EXPECT_EQ(readKid->Parent(), NodeNamed(back, "mixed"));
        EXPECT_LT(Difference(readKid->Matrix(), kid), 1e-4);
    }
}

TEST_F(LwsSave, LightsAndCamerasAimWhereTheyDid) {
    ox_LIGHT* spot = Light("Spot", kOxLightSpot, {1, 1, 1});
    spot->outer = static_cast<float>(40 * kPi / 180);
    spot->inner = static_cast<float>(30 * kPi / 180);
    const ox_MATRIX spotAt = Turned(-30, 45, 0, {2, 3, 4});
    spot->SetMatrix(&spotAt);
    // A distant light shining along its own (1, -1, 0), turned about z.
    ox_LIGHT* sun = Light("Sun", kOxLightInfinite, {1, 1, 1});
    sun->direction = {1, -1, 0};
    const ox_MATRIX sunAt = Turned(0, 0, 25);
    sun->SetMatrix(&sunAt);
    ox_CAMERA* camera = Camera("Cam", 35);
    const ox_MATRIX cameraAt = Turned(-30, 0, 10, {0, 5, 8});
    camera->SetMatrix(&cameraAt);
    camera->SetFlags(camera->Flags() | kOxNodeSelected);  // the one camera of the 5.6 body
    const ox_VECTOR spotAim = LightAim(spot), sunAim = LightAim(sun);
    const CameraView view = ViewOf(camera);

    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        ox_LIGHT* readSpot = Named<ox_LIGHT>(back->Lights(), "Spot");
        ox_LIGHT* readSun = Named<ox_LIGHT>(back->Lights(), "Sun");
        ASSERT_NE(readSpot, nullptr);
        ASSERT_NE(readSun, nullptr);
        EXPECT_LT(Distance(LightAim(readSpot), spotAim), 1e-4);
        EXPECT_LT(Distance(LightAim(readSun), sunAim), 1e-4);
        ox_VECTOR place;
        readSpot->Matrix().GetTranslation(&place);
        EXPECT_LT(Distance(place, {2, 3, 4}), 1e-4);
        // Both bodies name the camera and give its zoom.
        ox_CAMERA* readCamera = Named<ox_CAMERA>(back->Cameras(), "Cam");
        ASSERT_NE(readCamera, nullptr);
        EXPECT_NEAR(readCamera->GetFov(), 35 * kPi / 180, 1e-3);
        const CameraView readView = ViewOf(readCamera);
        EXPECT_LT(Distance(readView.aim, view.aim), 1e-4);
        EXPECT_LT(Distance(readView.up, view.up), 1e-4);
        ox_VECTOR eye;
        readCamera->GetEye(&eye, 1);
        EXPECT_LT(Distance(eye, {0, 5, 8}), 1e-4);
    }
}

// Lights that shine from a point away from their nodes' origins and a camera that looks from an
// eye away from its node's, as the dotXSI reader makes them, under a turned null, with a null under
// one light: from both layouts each light shines from its point along its aim, the camera looks
// from its eye where it looked, and the null stays where it was.
TEST_F(LwsSave, LightsAndCamerasAwayFromTheirNodesOriginsStayWhereTheyWere) {
    ox_DUMMY* rig = Null("Rig");
    const ox_MATRIX rigAt = Turned(10, -20, 30, {1, 2, 3});
    rig->SetMatrix(&rigAt);
    ox_LIGHT* bulb = Light("Bulb", kOxLightPoint, {1, 1, 1});
    bulb->position = {1, 2, 0.5f};
    ox_LIGHT* spot = Light("Spot", kOxLightSpot, {1, 1, 1});
    spot->position = {-1, 0.5f, 2};
    spot->direction = {0.3f, -1, 0.2f};
    spot->outer = 0.6f;
    spot->inner = 0.4f;
    ox_CAMERA* camera = Camera("Cam", 50);
    camera->SetFlags(camera->Flags() | kOxNodeSelected);
    const ox_VECTOR eye = {0, 1, -3}, aim = {0.5f, 0, 2}, up = {0, 2, -3};
    camera->SetEye(&eye, 0);
    camera->SetTargetPoint(&aim, 0);
    camera->SetUp(&up, 0);
    for (ox_NODE* node : std::initializer_list<ox_NODE*>{bulb, spot, camera}) {
        const ox_MATRIX at = Turned(-15, 25, 5, {0.5f, -1, 2});
        ox_MATRIX world;
        ox_MATRIX::Multiply(&world, at, rigAt);
        node->SetMatrix(&world);
        node->SetParent(rig);
        node->OnChanged(0);
    }
    ox_DUMMY* shade = Null("Shade", 0, bulb);
    const ox_MATRIX shadeAt = Turned(0, 0, 40, {2, 2, 2});
    shade->SetMatrix(&shadeAt);

    const auto from = [](ox_LIGHT* light) {
        ox_VECTOR p;
        light->Matrix().TransformPoint(&p, light->position);
        return p;
    };
    const ox_VECTOR bulbAt = from(bulb), spotAt = from(spot), spotAim = LightAim(spot);
    ox_VECTOR eyeAt;
    camera->GetEye(&eyeAt, 1);
    const CameraView view = ViewOf(camera);
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        ox_LIGHT* readBulb = Named<ox_LIGHT>(back->Lights(), "Bulb");
        ox_LIGHT* readSpot = Named<ox_LIGHT>(back->Lights(), "Spot");
        ox_CAMERA* readCamera = Named<ox_CAMERA>(back->Cameras(), "Cam");
        ox_NODE* readShade = NodeNamed(back, "Shade");
        ASSERT_NE(readBulb, nullptr);
        ASSERT_NE(readSpot, nullptr);
        ASSERT_NE(readCamera, nullptr);
        ASSERT_NE(readShade, nullptr);
        EXPECT_LT(Distance(from(readBulb), bulbAt), 1e-4);
        EXPECT_LT(Distance(from(readSpot), spotAt), 1e-4);
        EXPECT_LT(Distance(LightAim(readSpot), spotAim), 1e-4);
        ox_VECTOR readEye;
        readCamera->GetEye(&readEye, 1);
        EXPECT_LT(Distance(readEye, eyeAt), 1e-4);
        EXPECT_LT(Distance(ViewOf(readCamera).aim, view.aim), 1e-4);
        EXPECT_LT(Distance(ViewOf(readCamera).up, view.up), 1e-4);
        EXPECT_LT(Difference(readShade->Matrix(), shadeAt), 1e-4);
    }
}

// Two cameras that roll by a roll track, one of them carrying a null. The 6.0 layout keys the free
// camera's roll in its bank, and says in one warning that it cannot keep the carrier's (LightWave
// would turn the null with it), which keeps its node's turn and the null its place; the 5.6 layout,
// which places the null without it, keeps the carrier's roll. Each camera kept looks from its eye.
TEST_F(LwsSave, ACamerasRollGoesIntoItsBankUnlessItCarriesItems) {
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    animation->SetRate(30);
    const auto rolling = [&](const char* name, float x) {
        ox_CAMERA* camera = Camera(name, 50);
        const ox_MATRIX at = Turned(0, 0, 0, {x, -8, 1});
        camera->SetMatrix(&at);
        const ox_VECTOR aim = {0, 1, 0}, up = {0, 0, 1};
        camera->SetTargetPoint(&aim, 0);
        camera->SetUp(&up, 0);
        camera->OnChanged(0);
        ox_KEYTRACK* roll = animation->GetValueTrack(camera, 500);
        roll->AddKey(0)->SetFloat(0);
        roll->AddKey(1)->SetFloat(1.2f);
        return camera;
    };
    ox_CAMERA* carrier = rolling("Carrier", 0);
    carrier->SetFlags(carrier->Flags() | kOxNodeSelected);  // the one camera of the 5.6 body
    rolling("Free", 3);
    ox_DUMMY* lens = Null("Lens", 0, carrier);
    const ox_MATRIX lensAt = Turned(0, 0, 0, {0.5f, -7, 1});
    lens->SetMatrix(&lensAt);
    animation->Prepare(0);
    const auto views = [](ox_SCENE* scene) {
        std::map<std::string, std::vector<CameraView>> out;
        auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
        for (const float time : {0.0f, 0.5f, 1.0f}) {
            if (played)
                played->SetTime(time);
            for (int i = 0; i < scene->Cameras()->Count(); ++i)
                if (auto* camera = static_cast<ox_CAMERA*>(scene->Cameras()->Get(i)); !camera->IsDefaultCamera())
                    out[NameOf(camera)].push_back(ViewOf(camera));
        }
        return out;
    };
    const std::map<std::string, std::vector<CameraView>> rolled = views(scene_);
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        animation->SetTime(0);
        OxClearMessageLog();
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        const std::vector<std::string> said = Messages();
        const std::map<std::string, std::vector<CameraView>> got = views(back);
        // 6.0 keeps both cameras and rolls the free one; 5.6 keeps the carrier and rolls it.
        const std::string keeps = body.version == 2 ? "Free" : "Carrier";
        ASSERT_EQ(got.count(keeps), 1u);
        for (size_t t = 0; t < rolled.at(keeps).size(); ++t) {
            EXPECT_LT(Distance(got.at(keeps)[t].aim, rolled.at(keeps)[t].aim), 1e-4) << t;
            EXPECT_LT(Distance(got.at(keeps)[t].up, rolled.at(keeps)[t].up), 1e-4) << t;
            EXPECT_LT(Distance(got.at(keeps)[t].eye, rolled.at(keeps)[t].eye), 1e-4) << t;
        }
        ox_NODE* readLens = NodeNamed(back, "Lens");
        ASSERT_NE(readLens, nullptr);
        EXPECT_LT(Difference(readLens->Matrix(), lensAt), 1e-4);
        if (body.version == 2) {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find("\"Carrier\""), std::string::npos) << said[0];
            EXPECT_EQ(said[0].find("\"Free\""), std::string::npos) << said[0];
            // The carrier keeps its node's turn: the up it had when saved holds.
            ASSERT_EQ(got.count("Carrier"), 1u);
            for (const CameraView& view : got.at("Carrier")) {
                EXPECT_LT(Distance(view.up, rolled.at("Carrier")[0].up), 1e-4);
                EXPECT_LT(Distance(view.eye, rolled.at("Carrier")[0].eye), 1e-4);
            }
        } else {
            // Only the warning that the layout keeps one camera.
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find("keeps one camera"), std::string::npos) << said[0];
        }
    }
}

// A rolling camera under a moving null, aimed at it, that comes to stand on it at 0.5 s and stays
// there, looking nowhere: both layouts key its view, and keep its eye where it stood at every
// frame, those where it looks nowhere too.
TEST_F(LwsSave, ARollingCameraOnItsTargetKeepsItsEye) {
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    animation->SetRate(30);
    ox_DUMMY* base = Null("Base", 1);
    ox_NODE_ANIMATION* carrying = animation->GetNodeAnimation(base);
    for (const auto& [time, at] : {std::pair{0.0f, ox_VECTOR{1, 2, 3}}, {1.0f, ox_VECTOR{-1, 3, 2}}})
        carrying->AddPositionKey(time)->SetValue(&at);
    ox_CAMERA* camera = Camera("Cam", 50);
    camera->SetParent(base);
    const ox_VECTOR aim = {0, 1, 0}, up = {0, 0, 1};
    camera->SetTargetPoint(&aim, 0);
    camera->SetUp(&up, 0);
    camera->SetTargetNode(base);
    camera->OnChanged(0);
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(camera);
    for (const auto& [time, at] : {std::pair{0.0f, ox_VECTOR{2, -1, 0.5f}}, {0.5f, ox_VECTOR{0, 0, 0}}})
        own->AddPositionKey(time)->SetValue(&at);
    ox_KEYTRACK* roll = animation->GetValueTrack(camera, 500);
    roll->AddKey(0)->SetFloat(0);
    roll->AddKey(1)->SetFloat(1.2f);
    animation->Prepare(0);
    const auto eyes = [](ox_SCENE* scene) {
        std::vector<ox_VECTOR> out;
        auto* played = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
        for (int frame = 0; frame <= 30; ++frame) {
            played->SetTime(frame / 30.0f);
            ox_CAMERA* cam = Named<ox_CAMERA>(scene->Cameras(), "Cam");
            ox_VECTOR eye = {0, 0, 0};
            if (cam)
                cam->GetEye(&eye, 1);
            out.push_back(eye);
        }
        return out;
    };
    const std::vector<ox_VECTOR> want = eyes(scene_);
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        animation->SetTime(0);
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        ASSERT_NE(Named<ox_CAMERA>(back->Cameras(), "Cam"), nullptr);
        const std::vector<ox_VECTOR> got = eyes(back);
        for (size_t frame = 0; frame < want.size(); ++frame)
            EXPECT_LT(Distance(got[frame], want[frame]), 1e-4) << "frame " << frame;
    }
}

TEST_F(LwsSave, TargetsComeBackAsTheSameItems) {
    Mesh("First");
    ox_MESH* goal = Mesh("Goal", 1);
    ox_LIGHT* aimed = Light("Aimed", kOxLightSpot, {1, 1, 1});
    aimed->target = goal;
    // Aimed at a camera that the 5.6 body leaves out and the 6.0 body names by its item id.
    ox_LIGHT* lost = Light("Lost", kOxLightSpot, {1, 1, 1});
    ox_CAMERA* other = Camera("Other");
    lost->target = other;
    ox_CAMERA* camera = Camera("Cam");
    camera->SetFlags(camera->Flags() | kOxNodeSelected);
    camera->SetTargetNode(goal);

    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        ox_LIGHT* readAimed = Named<ox_LIGHT>(back->Lights(), "Aimed");
        ox_LIGHT* readLost = Named<ox_LIGHT>(back->Lights(), "Lost");
        ox_CAMERA* readCamera = Named<ox_CAMERA>(back->Cameras(), "Cam");
        ASSERT_NE(readAimed, nullptr);
        ASSERT_NE(readLost, nullptr);
        EXPECT_EQ(NameOf(readAimed->target), "Goal");
        if (body.version == 2) {
            ASSERT_NE(readLost->target, nullptr);
            EXPECT_EQ(readLost->target->NodeType(), kOxNodeCamera);
            EXPECT_EQ(NameOf(readLost->target), "Other");
        } else {
            EXPECT_EQ(readLost->target, nullptr);
        }
        ASSERT_NE(readCamera, nullptr);
        EXPECT_EQ(NameOf(readCamera->target), "Goal");
    }
}

// A motion block's channels: each the still value given, or, where keyed, its (value, seconds)
// keys, in straight spans.
std::string Channels(const std::vector<float>& still, const std::map<int, std::vector<std::pair<float, float>>>& keyed) {
    std::string text = "NumChannels " + std::to_string(still.size()) + "\n";
    for (size_t c = 0; c < still.size(); ++c) {
        const auto it = keyed.find(static_cast<int>(c));
        const std::vector<std::pair<float, float>> keys =
            it == keyed.end() ? std::vector<std::pair<float, float>>{{still[c], 0.0f}} : it->second;
        text += "Channel " + std::to_string(c) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
        for (const auto& [value, time] : keys)
            text += "  Key " + std::to_string(value) + " " + std::to_string(time) + " 3 0 0 0 0 0 0\n";
        text += "  Behaviors 1 1\n}\n";
    }
    return text;
}

// A distant, a point and a spot light aimed at a moving null: each comes back from both layouts
// aimed at the null, shining toward it at every time as the opened scene does.
TEST_F(LwsSave, EveryLightWithATargetKeepsIt) {
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\nAddNullObject mover\nObjectMotion\n" +
                       Channels({0, 0, 0, 0, 0, 0, 1, 1, 1}, {{0, {{-3, 0}, {3, 2}}}, {2, {{4, 0}, {2, 2}}}});
    const struct {
        const char* name;
        int type;
        float x;
    } kLights[] = {{"sun", 0, -2}, {"bulb", 1, 0}, {"spot", 2, 2}};
    for (const auto& light : kLights)
        text += std::string("\nAddLight\nLightName ") + light.name + "\nLightMotion\n" +
                Channels({light.x, 5, -1, 0, 0, 0}, {}) + "TargetItem 10000000\nLightType " +
                std::to_string(light.type) + (light.type == 2 ? "\nConeAngle 30\nEdgeAngle 5\n" : "\n");
    Write("fixture/lights.lws", text);
    ox_SCENE* opened = Load("fixture/lights.lws");
    ASSERT_NE(opened, nullptr);
    // Where each light shines at a time: from its place toward its target's origin.
    const auto shines = [](ox_SCENE* scene, float time) {
        if (auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0)))
            animation->SetTime(time);
        std::map<std::string, ox_VECTOR> out;
        for (int i = 0; i < scene->Lights()->Count(); ++i) {
            auto* light = static_cast<ox_LIGHT*>(scene->Lights()->Get(i));
            if (!light->target)
                continue;
            ox_VECTOR from, to;
            light->Matrix().TransformPoint(&from, light->position);
            light->target->Matrix().GetTranslation(&to);
            out[NameOf(light) + " at " + NameOf(light->target)] = Unit({to.x - from.x, to.y - from.y, to.z - from.z});
        }
        return out;
    };
    const float kTimes[] = {0, 1, 2};
    std::vector<std::map<std::string, ox_VECTOR>> want;
    for (float time : kTimes)
        want.push_back(shines(opened, time));
    ASSERT_EQ(want[0].size(), 3u);
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(opened, body.version);
        ASSERT_NE(back, nullptr);
        for (size_t t = 0; t < std::size(kTimes); ++t) {
            const std::map<std::string, ox_VECTOR> got = shines(back, kTimes[t]);
            ASSERT_EQ(got.size(), want[t].size());
            for (const auto& [light, along] : want[t]) {
                SCOPED_TRACE(light + " at " + std::to_string(kTimes[t]) + " s");
                ASSERT_EQ(got.count(light), 1u);
                EXPECT_LT(Distance(got.at(light), along), 1e-4);
            }
        }
    }
}

TEST_F(LwsSave, ASpotAimedByItemIdKeepsItsAimAndConeThroughASixSave) {
    // A spot light of the newer names aimed at the second object, and one aimed at the camera.
    Write("fixture/aimed.lws", "LWSC\n3\n\n"
                               "AddNullObject First\n"
                               "AddNullObject Goal\nObjectMotion\nNumChannels 9\n" +
                                   [] {
                                       std::string channels;
                                       for (int c = 0; c < 9; ++c)
                                           channels += "Channel " + std::to_string(c) + "\n{ Envelope\n  1\n  Key " +
                                                       (c == 0 ? "3" : c >= 6 ? "1" : "0") +
                                                       " 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
                                       return channels;
                                   }() +
                               "AddLight\nLightName Spot\nLightType 2\nTargetItem 10000001\n"
                               "LightConeAngle 20\nLightEdgeAngle 4\n"
                               "AddLight\nLightName AtCamera\nLightType 2\nTargetItem 30000000\n"
                               "AddCamera\nCameraName Cam\n");
    ox_SCENE* opened = Load("fixture/aimed.lws");
    ASSERT_NE(opened, nullptr);
    for (ox_SCENE* scene : {opened, SavedAndOpened(opened, 2)}) {
        ASSERT_NE(scene, nullptr);
        ox_LIGHT* spot = Named<ox_LIGHT>(scene->Lights(), "Spot");
        ox_LIGHT* atCamera = Named<ox_LIGHT>(scene->Lights(), "AtCamera");
        ASSERT_NE(spot, nullptr);
        ASSERT_NE(atCamera, nullptr);
        ASSERT_NE(spot->target, nullptr);
        EXPECT_EQ(NameOf(spot->target), "Goal");
        // The cone that ConeAngle 20 and EdgeAngle 4 give: 20 degrees and half the edge either side.
        EXPECT_NEAR(spot->outer, 22 * kPi / 180, 1e-5);
        EXPECT_NEAR(spot->inner, 18 * kPi / 180, 1e-5);
        // It points at the goal three units along the file's x.
        ox_VECTOR to;
        spot->target->Matrix().GetTranslation(&to);
        EXPECT_LT(Distance(to, {3, 0, 0}), 1e-4);
        ASSERT_NE(atCamera->target, nullptr);
        EXPECT_EQ(atCamera->target->NodeType(), kOxNodeCamera);
        EXPECT_EQ(NameOf(atCamera->target), "Cam");
    }
    const std::string saved = FileBytes(dir_.File("v2/out.lws"));
    EXPECT_NE(saved.find("TargetItem 10000001"), std::string::npos);
    EXPECT_NE(saved.find("TargetItem 30000000"), std::string::npos);
    EXPECT_EQ(saved.find("TargetObject"), std::string::npos);
}

// ---- Span shapes ---------------------------------------------------------------------------------

// A key as a scene line gives it: value, time (seconds), span shape, p1 ... p6.
struct SpanKey {
    double value, time;
    int shape;
    double p[6];
};

// The curve a channel's keys define by the format's span shapes, from its formulas: a key's span
// ends at the key; Hermite-type spans blend the keys with the leaving key's outgoing and the
// arriving key's incoming tangent (each read by its own key's shape); a two-dimensional Bezier
// span is the cubic through the keys and their handles in (time, value).
double SpanCurveAt(const std::vector<SpanKey>& k, double t) {
    if (t <= k.front().time)
        return k.front().value;
    if (t >= k.back().time)
        return k.back().value;
    size_t i = 0;
    while (k[i + 1].time <= t)
        ++i;
    const SpanKey& a = k[i];
    const SpanKey& b = k[i + 1];
    const double u = (t - a.time) / (b.time - a.time), d = b.value - a.value;
    const auto cubic = [](double p0, double p1, double p2, double p3, double s) {
        const double r = 1 - s;
        return r * r * r * p0 + 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s * p3;
    };
    switch (b.shape) {
    case 3: return a.value + u * d;
    case 4: return a.value;
    case 5: {
        const double x1 = a.shape == 5 ? a.time + a.p[2] : a.time + (b.time - a.time) / 3;
        const double y1 = a.shape == 5 ? a.value + a.p[3] : a.value + a.p[4] / 3;
        double lo = 0, hi = 1;
        for (int n = 0; n < 80; ++n)
            ((cubic(a.time, x1, b.time + b.p[0], b.time, (lo + hi) / 2) < t) ? lo : hi) = (lo + hi) / 2;
        return cubic(a.value, y1, b.value + b.p[1], b.value, (lo + hi) / 2);
    }
    default: break;
    }
    const SpanKey* before = i > 0 ? &k[i - 1] : nullptr;
    const SpanKey* after = i + 2 < k.size() ? &k[i + 2] : nullptr;
    double out = 0, in = 0;
    if (a.shape == 0) {
        const double f = (1 - a.p[0]) * (1 + a.p[1]) * (1 + a.p[2]), g = (1 - a.p[0]) * (1 - a.p[1]) * (1 - a.p[2]);
        out = before ? (b.time - a.time) / (b.time - before->time) * (f * (a.value - before->value) + g * d) : g * d;
    } else if (a.shape == 1 || a.shape == 2) {
        out = a.p[4] * (before ? (b.time - a.time) / (b.time - before->time) : 1);
    } else if (a.shape == 3) {
        out = before ? (b.time - a.time) / (b.time - before->time) * (a.value - before->value + d) : d;
    }
    if (b.shape == 0) {
        const double f = (1 - b.p[0]) * (1 - b.p[1]) * (1 + b.p[2]), g = (1 - b.p[0]) * (1 + b.p[1]) * (1 - b.p[2]);
        in = after ? (b.time - a.time) / (after->time - a.time) * (g * (after->value - b.value) + f * d) : f * d;
    } else {
        in = b.p[3] * (after ? (b.time - a.time) / (after->time - a.time) : 1);
    }
    const double u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * a.value + (-2 * u3 + 3 * u2) * b.value + (u3 - 2 * u2 + u) * out + (u3 - u2) * in;
}

std::string EnvelopeText(int channel, const std::vector<SpanKey>& keys) {
    std::ostringstream text;
    text.precision(17);
    text << "Channel " << channel << "\n{ Envelope\n  " << keys.size() << "\n";
    for (const SpanKey& k : keys) {
        text << "  Key " << k.value << ' ' << k.time << ' ' << k.shape;
        for (double p : k.p)
            text << ' ' << p;
        text << "\n";
    }
    text << "  Behaviors 1 1\n}\n";
    return text.str();
}

// A null that moves along x and z (the file's axes) by the channels' keys.
std::string MoverScene(const std::vector<SpanKey>& x, const std::vector<SpanKey>& y, const std::vector<SpanKey>& z) {
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame 90\nFramesPerSecond 30\n\nAddNullObject Mover\nObjectMotion\nNumChannels 9\n";
    text += EnvelopeText(0, x) + EnvelopeText(1, y) + EnvelopeText(2, z);
    for (int c = 3; c < 9; ++c)
        text += EnvelopeText(c, {{c >= 6 ? 1.0 : 0.0, 0, 0, {}}});
    return text;
}

TEST_F(LwsSave, EverySpanShapePlaysItsCurveBeforeAndAfterASave) {
    // Keys shaped like those of the assimp-testmodels scenes move_xz_*: x and z keyed at times of
    // their own, the linear and stepped ones begun by a key of span 0.
    const auto shaped = [](std::vector<SpanKey> keys, int shape, bool firstToo) {
        for (size_t i = firstToo ? 0 : 1; i < keys.size(); ++i)
            keys[i].shape = shape;
        return keys;
    };
    const std::vector<SpanKey> x = {{0, 0, 0, {0, 0, 0, 0, 2.0144942798797212, 0}},
                                    {1.924918483918713, 0.66666666666666663, 0, {0, 0, 0, -0.17433448632558185, -0.3486689726511637, 0}},
                                    {-0.52300345897674561, 2, 0, {0, 0, 0, -2.4474120653818376, 0, 0}}};
    const std::vector<SpanKey> z = {{0, 0, 0, {0, 0, 0, 0, -2.6555634816222775, 0}},
                                    {-2.6561167240142822, 1.3333333333333333, 0, {0, 0, 0, -0.043056378768120331, -0.062782856771785217, 0}},
                                    {-0.095800442759067794, 2.9666666666666668, 0, {0, 0, 0, 2.5416503021393155, 0, 0}}};
    const std::vector<SpanKey> bezierX = {{0, 0, 5, {0, 0, 0.22222, 0.64163307824462457, 2.0144942798797212, 0}},
                                          {1.924918483918713, 0.66666666666666663, 5, {-0.22222, 0.012913536517090266, 0.44444, -0.10330829213672213, -0.3486689726511637, 0}},
                                          {-0.52300345897674561, 2, 5, {-0.44444, 0.81596582122534322, 0, 0, 0, 0}}};
    const std::vector<SpanKey> bezierZ = {{0, 0, 5, {0, 0, 0.44444, -0.88536338761568067, -2.6555634816222775, 0}},
                                          {-2.6561167240142822, 1.3333333333333333, 5, {-0.46576443257676908, 0.0086004390920015397, 0.56576343257676909, -0.018818992720682302, -0.062782856771785217, 0}},
                                          {-0.095800442759067794, 2.9666666666666668, 5, {-0.54443900000000001, -0.85343022603080076, 0, 0, 0, 0}}};
    // TCB keys at one set of times in all three channels keep the engine's spline.
    const std::vector<SpanKey> tcbX = {{0, 0, 0, {0.5, 0, 0, 0, 0, 0}}, {2, 1, 0, {-0.5, 0.4, -0.3, 0, 0, 0}}, {-1, 2, 0, {0.2, 0, 0, 0, 0, 0}}};
    const std::vector<SpanKey> tcbY = {{0, 0, 0, {0.5, 0, 0, 0, 0, 0}}, {0, 1, 0, {-0.5, 0.4, -0.3, 0, 0, 0}}, {0, 2, 0, {0.2, 0, 0, 0, 0, 0}}};
    const std::vector<SpanKey> tcbZ = {{1, 0, 0, {0.5, 0, 0, 0, 0, 0}}, {-1, 1, 0, {-0.5, 0.4, -0.3, 0, 0, 0}}, {3, 2, 0, {0.2, 0, 0, 0, 0, 0}}};
    // Every shape in one channel, each span by its own.
    const std::vector<SpanKey> mixed = {{0, 0, 0, {}},         {1, 0.4, 3, {}},       {0.5, 0.8, 0, {0.3, 0, 0, 0, 0, 0}},
                                        {2, 1.2, 1, {0, 0, 0, 1.5, -2, 0}}, {1, 1.6, 4, {}}, {-1, 2.0, 2, {0, 0, 0, 3, 1, 0}},
                                        {0, 2.4, 5, {-0.1, 0.5, 0.1, 0.2, 0, 0}}, {1, 2.9, 5, {-0.2, -0.4, 0, 0, 0, 0}}};
    const std::vector<SpanKey> still = {{0, 0, 0, {}}};
    const struct {
        const char* what;
        std::vector<SpanKey> x, y, z;
    } kCases[] = {
        {"linear", shaped(x, 3, false), still, shaped(z, 3, false)},
        {"stepped", shaped(x, 4, false), still, shaped(z, 4, false)},
        {"hermite", shaped(x, 1, true), still, shaped(z, 1, true)},
        {"bezier", shaped(x, 2, true), still, shaped(z, 2, true)},
        {"two-dimensional bezier", bezierX, still, bezierZ},
        {"tcb", tcbX, tcbY, tcbZ},
        {"mixed", mixed, still, shaped(z, 4, false)},
    };
    // Sampled tracks keep the curve at whole frames; the engine's spline (the TCB case) between
    // them too.
    const double kTimes[10] = {0.1, 0.35, 0.6, 0.9, 1.2, 1.45, 1.75, 2.1, 2.5, 2.9};
    // The file's x is the engine's x, its z the engine's y.
    const auto check = [&](const char* when, ox_SCENE* scene, const auto& c, bool wholeFrames, double tolerance) {
        SCOPED_TRACE(when);
        ASSERT_NE(scene, nullptr);
        ox_MESH* mover = Named<ox_MESH>(scene->Meshes(), "Mover");
        ASSERT_NE(mover, nullptr);
        auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
        ASSERT_NE(animation, nullptr);
        ox_NODE_ANIMATION* motion = animation->FindNodeAnimation(mover);
        ASSERT_NE(motion, nullptr);
        std::vector<double> times;
        if (!wholeFrames)
            times.assign(std::begin(kTimes), std::end(kTimes));
        for (int frame = 0; frame <= 90; ++frame)
            times.push_back(static_cast<float>(frame / 30.0));
        for (double t : times) {
            ox_VECTOR at;
            ASSERT_EQ(motion->EvaluateTrack(kOxTrackPosition, static_cast<float>(t), &at), 1);
            EXPECT_NEAR(at.x, SpanCurveAt(c.x, t), tolerance) << "x at " << t;
            EXPECT_NEAR(at.y, SpanCurveAt(c.z, t), tolerance) << "z at " << t;
            EXPECT_NEAR(at.z, SpanCurveAt(c.y, t), tolerance) << "y at " << t;
        }
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Write("fixture/mover.lws", MoverScene(c.x, c.y, c.z));
        ox_SCENE* opened = Load("fixture/mover.lws");
        const bool splined = std::string(c.what) == "tcb";
        check("opened", opened, c, !splined, 1e-4);
        check("after a 6.0 save", SavedAndOpened(opened, 2), c, !splined, 1e-4);
        check("after a 5.6 save", SavedAndOpened(opened, 1), c, true, 1e-3);
    }
}

// A channel of a motion: its keys and its behaviours before and after them.
struct ChannelKeys {
    std::vector<SpanKey> keys;
    int pre = 1, post = 1;
};

// The channel at a time, its behaviours outside the keys included, from the format's definitions:
// reset gives 0, constant the end key's value, repeat the curve moved by whole ranges of the keys'
// times, oscillate every other range run backwards, offset repeat each range raised by the change
// over one range, linear the end key's tangent continued.
double ChannelAt(const ChannelKeys& c, double t) {
    const std::vector<SpanKey>& k = c.keys;
    const double t0 = k.front().time, tn = k.back().time;
    if (k.size() < 2 || !(tn > t0))
        return k.back().value;
    if (t >= t0 && t <= tn)
        return SpanCurveAt(k, t);
    const bool before = t < t0;
    const double range = tn - t0;
    switch (before ? c.pre : c.post) {
    case 0: return 0;
    case 1: return before ? k.front().value : k.back().value;
    case 5: {
        const double h = 1e-7 * range;
        const double slope = before ? (SpanCurveAt(k, t0 + h) - k.front().value) / h : (k.back().value - SpanCurveAt(k, tn - h)) / h;
        return before ? k.front().value + slope * (t - t0) : k.back().value + slope * (t - tn);
    }
    default: {
        const int behaviour = before ? c.pre : c.post;
        const double periods = std::floor((t - t0) / range);
        double at = t - periods * range;
        if (behaviour == 3 && std::fmod(std::fabs(periods), 2.0) == 1.0)
            at = tn - (at - t0);
        return (behaviour == 4 ? periods * (k.back().value - k.front().value) : 0.0) + SpanCurveAt(k, at);
    }
    }
}

// A null "Mover" with the nine channels given (the others one key at 0 s: 0, scale 1), in a scene
// of frames 0 to lastFrame at fps a second.
std::string ChannelScene(const std::map<int, ChannelKeys>& given, int lastFrame, int fps = 30) {
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(lastFrame) + "\nFramesPerSecond " +
                       std::to_string(fps) + "\n\nAddNullObject Mover\nObjectMotion\nNumChannels 9\n";
    for (int c = 0; c < 9; ++c) {
        const auto at = given.find(c);
        const ChannelKeys channel = at != given.end() ? at->second : ChannelKeys{{{c >= 6 ? 1.0 : 0.0, 0, 0, {}}}};
        std::string envelope = EnvelopeText(c, channel.keys);
        const size_t behaviours = envelope.find("Behaviors 1 1");
        envelope.replace(behaviours, 13, "Behaviors " + std::to_string(channel.pre) + " " + std::to_string(channel.post));
        text += envelope;
    }
    return text;
}

// The mover of a scene: what the engine plays for the file's channels x, y, z and scale x, y, z
// (the engine's x, z, y) and for the heading, whose turn is about one axis and so the length of
// the angle vector.
struct MoverPlay {
    ox_NODE_ANIMATION* motion = nullptr;
    double Channel(int c, double t) const {
        ox_VECTOR at = {0, 0, 0};
        if (c == 3) {
            motion->EvaluateTrack(kOxTrackRotation, static_cast<float>(t), &at);
            return std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z);
        }
        motion->EvaluateTrack(c >= 6 ? kOxTrackScale : kOxTrackPosition, static_cast<float>(t), &at);
        return c % 3 == 0 ? at.x : c % 3 == 1 ? at.z : at.y;
    }
};
MoverPlay MoverOf(ox_SCENE* scene) {
    MoverPlay play;
    ox_MESH* mover = scene ? Named<ox_MESH>(scene->Meshes(), "Mover") : nullptr;
    auto* animation = scene ? static_cast<ox_ANIMATION*>(scene->GetAnimation(0)) : nullptr;
    play.motion = mover && animation ? animation->FindNodeAnimation(mover) : nullptr;
    return play;
}

// Every channel given at every frame of the scene (fps a second), within 1e-4 of the range of its
// values (at least 1e-4); reversed: the scene played backwards, frame f showing the file's frame
// lastFrame - f.
enum class Played { kForwards, kBackwards };
void ExpectFrames(const char* when, ox_SCENE* scene, const std::map<int, ChannelKeys>& given, int lastFrame, int fps = 30,
                  Played played = Played::kForwards) {
    const bool reversed = played == Played::kBackwards;
    SCOPED_TRACE(when);
    const MoverPlay play = MoverOf(scene);
    ASSERT_NE(play.motion, nullptr);
    for (const auto& [c, channel] : given) {
        double lo = 0, hi = 0;
        std::vector<double> want;
        for (int frame = 0; frame <= lastFrame; ++frame) {
            want.push_back(ChannelAt(channel, static_cast<float>((reversed ? lastFrame - frame : frame) / static_cast<double>(fps))));
            if (c == 3)
                want.back() = std::fabs(want.back());
            lo = std::min(lo, want.back());
            hi = std::max(hi, want.back());
        }
        const double tolerance = 1e-4 * std::max(1.0, hi - lo);
        int wrong = 0;
        for (int frame = 0; frame <= lastFrame && wrong < 3; ++frame) {
            const double got = play.Channel(c, static_cast<float>(frame / static_cast<double>(fps)));
            if (!(std::fabs(got - want[static_cast<size_t>(frame)]) <= tolerance)) {
                ++wrong;
                ADD_FAILURE() << "channel " << c << " at frame " << frame << ": " << got << ", the file's curve "
                              << want[static_cast<size_t>(frame)];
            }
        }
    }
}

// Keys of TCB spans at (value, time) points, each with the tension, continuity and bias given.
std::vector<SpanKey> TcbKeys(const std::vector<std::pair<double, double>>& points, double tension, double continuity,
                             double bias) {
    std::vector<SpanKey> keys;
    for (const auto& [value, time] : points)
        keys.push_back({value, time, 0, {tension, continuity, bias, 0, 0, 0}});
    return keys;
}

// TCB keys that the engine's own spline or its straight lines would play otherwise: the turning
// channels, channels keyed at times of their own, two keys with tension, continuity or bias on the
// end keys. Each plays the file's curve at every frame, as opened and after saves of both layouts;
// a repeat after the keys of the whole position is played after them too. The 5.6 layout, whose
// keys carry every channel at once and whose one end behaviour repeats them all, keeps a spline
// track beside keys at other times or ahead of it, a repeat of one track beside channels keyed
// elsewhere, and repeats before the keys.
TEST_F(LwsSave, TcbTracksPlayTheFilesCurveAtEveryFrame) {
    const auto& tcb = TcbKeys;
    const double third = 4 / 3.0;  // frame 40
    const std::vector<std::pair<double, double>> together = {{0, 0.5}, {2, 1}, {1.5, third}, {-1, 2}};
    const auto scaled = [](std::vector<std::pair<double, double>> points, double by, double plus) {
        for (auto& [value, time] : points)
            value = value * by + plus;
        return points;
    };
    const std::vector<std::pair<double, double>> swell = {{1, 0.5}, {2, 1}, {1, 1.5}};
    const std::vector<std::pair<double, double>> late = {{0, 0.5}, {3, 1.1}, {-1, 1.6}, {2, 2.4}};
    const auto line = [](std::vector<SpanKey> keys) {
        for (SpanKey& k : keys)
            k.shape = 3;
        return keys;
    };
    // A range of 30.3 frames: no frame of the scene falls on a jump of the repeat, where the side it
    // takes is the rounding's.
    const std::vector<std::pair<double, double>> hop = {{1, 1}, {3, 1.5}, {2, 2.01}};
    const double d = kPi / 180;
    const std::vector<std::pair<double, double>> heading = {{0, 0}, {90 * d, 1}, {10 * d, 1.5}, {60 * d, 3}};
    const std::vector<std::pair<double, double>> still = {{0, 0}, {0, 1}, {0, 1.5}, {0, 3}};
    const std::vector<std::pair<double, double>> path = {{0, 0}, {2, 0.5}, {-1, 1.2}, {1.5, 2}};
    std::vector<SpanKey> endsBent = tcb({{0, 0}, {4, 1}, {1, 2}}, 0, 0, 0);
    endsBent.front().p[1] = 0.5;
    endsBent.back().p[1] = -0.5;
    endsBent.back().p[2] = 0.5;
    const struct {
        const char* what;
        std::map<int, ChannelKeys> given;
        int lastFrame;
    } kCases[] = {
        // Pitch and bank keyed at the heading's times (to 0): the channels agree, and still the
        // engine would turn along straight lines between the keys.
        {"heading, tension, continuity and bias 0",
         {{3, {tcb(heading, 0, 0, 0)}}, {4, {tcb(still, 0, 0, 0)}}, {5, {tcb(still, 0, 0, 0)}}},
         90},
        {"heading, tension, continuity and bias 0.5",
         {{3, {tcb(heading, 0.5, 0.5, 0.5)}}, {4, {tcb(still, 0.5, 0.5, 0.5)}}, {5, {tcb(still, 0.5, 0.5, 0.5)}}},
         90},
        {"x keyed four times, y and z once",
         {{0, {tcb(path, 0, 0.5, -0.5)}}, {1, {tcb({{2, 0}}, 0, 0, 0)}}, {2, {tcb({{-3, 0.25}}, 0, 0, 0)}}},
         60},
        {"two keys easing in and out",
         {{0, {tcb({{0, 0}, {10, 2}}, 1, 0, 0)}}, {1, {tcb({{0, 0}, {0, 2}}, 1, 0, 0)}}, {2, {tcb({{1, 0}, {1, 2}}, 1, 0, 0)}}},
         60},
        {"continuity and bias on the end keys", {{0, {endsBent}}, {1, {endsBent}}, {2, {endsBent}}}, 60},
        {"a whole position repeating after its keys",
         {{0, {tcb(path, 0, 0.5, 0), 1, 2}}, {1, {tcb(path, 0.3, 0, 0), 1, 2}}, {2, {tcb(path, 0, 0, 0), 1, 2}}},
         150},
        {"TCB position and heading keyed together at frames 15, 30, 40 and 60",
         {{0, {tcb(together, 0, 0, 0)}}, {1, {tcb(scaled(together, -1, 1), 0, 0, 0)}},
          {2, {tcb(scaled(together, 0.5, 0), 0, 0, 0)}},
          {3, {tcb({{0, 0.5}, {0.8, 1}, {0.3, third}, {1.2, 2}}, 0, 0, 0)}}},
         90},
        {"scale repeating over 0.5 to 1.5 s, the other channels keyed at 0",
         {{6, {tcb(swell, 0, 0, 0), 1, 2}}, {7, {tcb(swell, 0, 0, 0), 1, 2}}, {8, {tcb(scaled(swell, 2, -1), 0, 0, 0), 1, 2}}},
         90},
        {"a position repeating before and after its keys, the other channels keyed at 0",
         {{0, {line(tcb(hop, 0, 0, 0)), 2, 2}}, {1, {line(tcb(scaled(hop, -1, 0), 0, 0, 0)), 2, 2}},
          {2, {line(tcb(scaled(hop, 2, 0), 0, 0, 0)), 2, 2}}},
         120},
        {"a TCB track from 0.5 s beside channels of one key",
         {{0, {tcb(late, 0.3, 0, 0)}}, {1, {tcb(scaled(late, 2, 1), 0.3, 0, 0)}}, {2, {tcb(scaled(late, -1, 0), 0.3, 0, 0)}}},
         90},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Write("fixture/mover.lws", ChannelScene(c.given, c.lastFrame));
        ox_SCENE* opened = Load("fixture/mover.lws");
        ExpectFrames("opened", opened, c.given, c.lastFrame);
        ExpectFrames("after a 6.0 save", SavedAndOpened(opened, 2), c.given, c.lastFrame);
        ExpectFrames("after a 5.6 save", SavedAndOpened(opened, 1), c.given, c.lastFrame);
    }
}

// Position keys on one set of times, three of them or more, without continuity or bias on the end
// keys, keep the engine's spline: it gives the format's curve between frames too, and repeats along
// it.
TEST_F(LwsSave, TheEnginesSplinePlaysTheFormatsCurveWhereItKeepsTheKeys) {
    std::vector<SpanKey> keys = {{0, 0, 0, {0.4, 0, 0, 0, 0, 0}},
                                 {3, 0.7, 0, {-0.3, 0.6, -0.4, 0, 0, 0}},
                                 {-2, 1.1, 0, {0.2, -0.5, 0.7, 0, 0, 0}},
                                 {1, 2, 0, {-0.6, 0, 0, 0, 0, 0}}};
    std::vector<SpanKey> y = keys, z = keys;
    for (size_t i = 0; i < keys.size(); ++i) {
        y[i].value = 2 * keys[i].value + 1;
        z[i].value = -keys[i].value;
    }
    const std::map<int, ChannelKeys> given = {{0, {keys, 2, 2}}, {1, {y, 2, 2}}, {2, {z, 2, 2}}};
    Write("fixture/mover.lws", ChannelScene(given, 90));
    ox_SCENE* opened = Load("fixture/mover.lws");
    for (ox_SCENE* scene : {opened, SavedAndOpened(opened, 2)}) {
        const MoverPlay play = MoverOf(scene);
        ASSERT_NE(play.motion, nullptr);
        EXPECT_EQ(play.motion->GetKeyCount(kOxTrackPosition), 4);
        EXPECT_EQ(play.motion->GetTrackFlags(kOxTrackPosition),
                  kOxTrackSpline | kOxTrackRepeatBefore | kOxTrackRepeatAfter);
        for (double t = -1.3; t < 4.5; t += 0.0173)
            for (const auto& [c, channel] : given)
                ASSERT_NEAR(play.Channel(c, t), ChannelAt(channel, t), 1e-4) << "channel " << c << " at " << t;
    }
}

// The key count of the first motion of a 5.6 scene's lines.
int FirstMotionKeys56(const std::vector<std::string>& lines) {
    const size_t at = IndexOf(lines, "ObjectMotion (unnamed)");
    return at + 2 < lines.size() ? std::stoi(lines[at + 2]) : -1;
}

// A spline track on whole frames keeps its own keys in the 5.6 layout beside a straight track whose
// keys all hold one value (it plays the same under either span flag), and the file keeps its size
// through a second save of itself; a straight track that moves puts the keys on every frame.
TEST_F(LwsSave, AStillStraightTrackLeavesASplineItsOwnKeys) {
    const struct {
        const char* what;
        ox_VECTOR lastScale;
        int keys;  // written in the 5.6 layout
    } kCases[] = {{"scale held", {1, 1, 1}, 3}, {"scale moving", {2, 2, 2}, 61}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = NewScene();
        ox_DUMMY* mover = scene->CreateDummy();
        mover->SetName("Mover");
        auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
        animation->SetRate(30);
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(mover);
        const ox_VECTOR places[3] = {{0, 0, 0}, {1, 2, 0}, {3, 0, 1}};
        for (int i = 0; i < 3; ++i)
            track->AddPositionKey(static_cast<float>(i))->SetValue(&places[i]);
        ASSERT_EQ(track->SetTrackFlags(kOxTrackPosition, kOxTrackSpline), 1);
        const ox_VECTOR one = {1, 1, 1};
        track->AddScaleKey(0)->SetValue(&one);
        track->AddScaleKey(2)->SetValue(&c.lastScale);
        animation->Prepare(3);
        ASSERT_NE(SavedAndOpened(scene, 1), nullptr);
        const std::string first = FileBytes(dir_.File("v1/out.lws"));
        EXPECT_EQ(FirstMotionKeys56(SplitLines(first)), c.keys);
        ox_SCENE* back = Load("v1/out.lws");
        ASSERT_NE(back, nullptr);
        fs::create_directories(dir_.File("again"));
        ASSERT_EQ(back->SaveFileA(dir_.File("again/out.lws").c_str(), &kLwsTypeId, 0), 1);
        EXPECT_EQ(FileBytes(dir_.File("again/out.lws")).size(), first.size()) << "a save of the save does not grow";
    }
}

// Each behaviour before and after the keys is played across the scene's frames, each channel's
// behaviours from its own keys: on all three channels (the engine repeats the whole position), on
// one channel beside channels keyed alike, on one channel beside the single keys LightWave writes
// for untouched channels, on one channel keyed inside another's range, and on the heading alone.
TEST_F(LwsSave, BehavioursPlayBeforeAndAfterTheKeys) {
    // Times as the reader holds them: floats.
    const std::vector<SpanKey> keys = {{1, 1, 0, {0, 0, 0, 0, 0, 0}}, {3, 1.5, 0, {0.2, 0, 0, 0, 0, 0}}, {2, 2.2f, 1, {0, 0, 0, 4, -1, 0}}};
    // Straight spans: y asks for no frames of its own.
    const std::vector<SpanKey> wide = {{0, 0, 0, {}}, {2, 1.5, 3, {}}, {-1, 3, 3, {}}};
    std::vector<SpanKey> mirrored = keys, turns = keys;
    for (SpanKey& k : mirrored)
        k.value = 5 - k.value;
    for (SpanKey& k : turns) {
        // Below half a turn wherever the behaviours take it.
        k.value *= 0.15;
        k.p[3] *= 0.15;
        k.p[4] *= 0.15;
    }
    const char* const kNames[6] = {"reset", "constant", "repeat", "oscillate", "offset repeat", "linear"};
    enum Layout { kAll, kAlike, kAlone, kInside, kHeading };
    const struct {
        Layout layout;
        const char* what;
        int fps;
    } kLayouts[] = {
        {kAll, "all channels", 30},
        {kAlike, "x, y and z keyed alike", 30},
        {kAlone, "x alone, y and z one key at 0 s", 30},
        {kInside, "x keyed inside y's range", 30},
        {kHeading, "heading alone at 24 frames a second", 24},
    };
    for (const auto& l : kLayouts)
        for (int behaviour = 0; behaviour < 6; ++behaviour) {
            const int pre = behaviour, post = (behaviour + 2) % 6;
            SCOPED_TRACE(std::string(kNames[pre]) + " before, " + kNames[post] + " after, " + l.what);
            std::map<int, ChannelKeys> given;
            switch (l.layout) {
            case kAll: given = {{0, {keys, pre, post}}, {1, {mirrored, pre, post}}, {2, {keys, pre, post}}}; break;
            case kAlike: given = {{0, {keys, pre, post}}, {1, {mirrored}}, {2, {keys}}}; break;
            case kAlone: given = {{0, {keys, pre, post}}}; break;
            case kInside: given = {{0, {keys, pre, post}}, {1, {wide}}}; break;
            case kHeading: given = {{3, {turns, pre, post}}}; break;
            }
            Write("fixture/mover.lws", ChannelScene(given, 120, l.fps));
            ox_SCENE* opened = Load("fixture/mover.lws");
            ExpectFrames("opened", opened, given, 120, l.fps);
            ExpectFrames("after a 6.0 save", SavedAndOpened(opened, 2), given, 120, l.fps);
            ExpectFrames("after a 5.6 save", SavedAndOpened(opened, 1), given, 120, l.fps);
        }
}

// A repeat over keys 1/30 s apart at 24 frames a second: its range is no whole number of frames,
// so the engine's repeat of samples would play the frames outside the keys between samples.
TEST_F(LwsSave, ARepeatOfNoWholeNumberOfFramesPlaysAtEveryFrame) {
    std::vector<SpanKey> keys;
    for (int k = 0; k < 7; ++k)
        keys.push_back({std::sin(k * 0.9), static_cast<float>((k + 12) / 30.0), 1, {0, 0, 0, std::cos(k * 1.3), -std::cos(k * 0.7), 0}});
    const std::map<int, ChannelKeys> given = {{0, {keys, 2, 2}}, {1, {keys, 2, 2}}, {2, {keys, 2, 2}}};
    Write("fixture/mover.lws", ChannelScene(given, 72, 24));
    ox_SCENE* opened = Load("fixture/mover.lws");
    ExpectFrames("opened", opened, given, 72, 24);
    ExpectFrames("after a 6.0 save", SavedAndOpened(opened, 2), given, 72, 24);
}

// A morph whose amount envelope is of TCB keys with tension, or repeats after its keys: at every
// frame the object's points lie at its own shape plus the amount times the way to the target's,
// the amount from the format's curve.
TEST_F(LwsSave, MorphAmountsPlayTheFormatsCurve) {
    using namespace lwotest::bytes;
    const auto object = [](float lift) {
        std::string points;
        for (float p : {0.0f, 0.0f, lift, 1.0f, 0.0f, 2 * lift, 0.0f, 1.0f, -lift})
            points += F4(p);
        return Form(Layer(0, "") + Chunk("PNTS", points) + Chunk("POLS", "FACE" + U2(3) + U2(0) + U2(1) + U2(2)));
    };
    Write("fixture/base.lwo", object(0.5f));
    Write("fixture/target.lwo", object(2));
    const double kTension[6] = {0.6, 0, 0, 0, 0, 0};
    const auto tcb = [](double value, double time, const double* p) { return SpanKey{value, time, 0, {p[0], p[1], p[2], p[3], p[4], p[5]}}; };
    const double kPlain[6] = {};
    const struct {
        const char* what;
        ChannelKeys amount;
    } kCases[] = {
        {"three TCB keys with tension", {{tcb(0, 0, kTension), tcb(0.8, 1, kTension), tcb(0.3, 2.5, kTension)}}},
        {"a repeat after the keys", {{tcb(0, 0.5, kPlain), tcb(0.8, 1, kPlain), tcb(0.3, 1.5, kPlain)}, 1, 2}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string envelope = EnvelopeText(0, c.amount.keys);
        envelope.replace(envelope.find("Behaviors 1 1"), 13, "Behaviors 1 " + std::to_string(c.amount.post));
        envelope.erase(0, envelope.find('{'));  // no "Channel" line
        Write("fixture/morph.lws", "LWSC\n3\n\nFirstFrame 0\nLastFrame 90\nFramesPerSecond 30\n\n"
                                   "LoadObjectLayer 1 base.lwo\nMorphTarget 2\nMorphAmount (envelope)\n" + envelope +
                                   "LoadObjectLayer 1 target.lwo\n");
        ox_SCENE* scene = Load("fixture/morph.lws");
        ASSERT_NE(scene, nullptr);
        auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
        ASSERT_NE(animation, nullptr);
        // The morphing object is the mesh with morph keys; the key of its first pair that is not
        // the target's holds its own shape.
        ox_MESH* morphing = nullptr;
        ox_NODE_ANIMATION* motion = nullptr;
        for (int i = 0; i < scene->Meshes()->Count(); ++i) {
            auto* mesh = static_cast<ox_MESH*>(scene->Meshes()->Get(i));
            ox_NODE_ANIMATION* a = animation->FindNodeAnimation(mesh);
            if (a && a->GetKeyCount(kOxTrackMorph) > 0) {
                morphing = mesh;
                motion = a;
            }
        }
        ASSERT_NE(motion, nullptr);
        ox_MESH* target = Named<ox_MESH>(scene->Meshes(), "target");
        ASSERT_NE(target, nullptr);
        ox_MESH* base = static_cast<ox_MORPHKEY*>(motion->GetKey(kOxTrackMorph, 0))->GetTarget();
        if (base == target)
            base = static_cast<ox_MORPHKEY*>(motion->GetKey(kOxTrackMorph, 1))->GetTarget();
        ASSERT_NE(base, nullptr);
        ASSERT_NE(base, target);
        ASSERT_EQ(morphing->vertexCount, 3);
        const std::vector<ox_VECTOR> from(base->vertices, base->vertices + 3), to(target->vertices, target->vertices + 3);
        int wrong = 0;
        for (int frame = 0; frame <= 90 && wrong < 3; ++frame) {
            const float t = static_cast<float>(frame / 30.0);
            animation->SetTime(t);
            const double v = ChannelAt(c.amount, t);
            for (int i = 0; i < 3; ++i) {
                const ox_VECTOR way = {to[i].x - from[i].x, to[i].y - from[i].y, to[i].z - from[i].z};
                const ox_VECTOR want = {static_cast<float>(from[i].x + v * way.x), static_cast<float>(from[i].y + v * way.y),
                                        static_cast<float>(from[i].z + v * way.z)};
                if (!(Distance(morphing->vertices[i], want) <= 1e-4 * Distance(to[i], from[i]) + 1e-6)) {
                    ++wrong;
                    ADD_FAILURE() << "point " << i << " at frame " << frame << " is " << Distance(morphing->vertices[i], want)
                                  << " from the file's amount " << v;
                }
            }
        }
    }
}

// The lines of an item's block in a saved file, from its first line up to the next blank one.
std::vector<std::string> BlockOf(const std::vector<std::string>& lines, const std::string& first) {
    std::vector<std::string> block;
    for (size_t i = IndexOf(lines, first); i < lines.size() && !lines[i].empty(); ++i)
        block.push_back(lines[i]);
    return block;
}

// The key count of an item's 5.6 motion (the line after its channel count).
long long KeyCount56(const std::vector<std::string>& block) {
    for (size_t i = 0; i + 2 < block.size(); ++i)
        if (block[i].find("Motion (unnamed)") != std::string::npos)
            return std::atoll(block[i + 2].c_str());
    return -1;
}

// The 5.6 body keeps a repeat of a whole item as its one end behaviour, and writes out as frames a
// repeat it cannot name: one before the keys that a frame of the scene meets. The 6.0 body names
// each channel's behaviours as the engine plays them.
TEST_F(LwsSave, RepeatsAreWrittenAsEachBodyCanSayThem) {
    const std::vector<SpanKey> keys = {{0, 0, 0, {}}, {2, 0.5, 0, {}}, {1, 1, 0, {}}, {3, 2, 0, {}}};
    std::vector<SpanKey> later = keys;
    for (SpanKey& k : later)
        k.time += 0.5;
    const struct {
        const char* what;
        const std::vector<SpanKey>& keys;
        int pre, post;
        const char* endBehaviour;  // the 5.6 body's line for the item
        long long least, most;     // its keys (every frame of the scene where the spline needs them)
    } kCases[] = {
        {"repeats on both sides of keys from the scene's first frame", keys, 2, 2, "EndBehavior 2", 4, 4},
        {"repeats on both sides of keys from half a second in", later, 2, 2, "EndBehavior 1", 121, 121},
        {"a repeat after the keys", keys, 1, 2, "EndBehavior 2", 4, 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::map<int, ChannelKeys> given = {{0, {c.keys, c.pre, c.post}}, {1, {c.keys, c.pre, c.post}},
                                                  {2, {c.keys, c.pre, c.post}}};
        Write("fixture/mover.lws", ChannelScene(given, 120));
        ox_SCENE* opened = Load("fixture/mover.lws");
        ASSERT_NE(opened, nullptr);
        ox_SCENE* older = SavedAndOpened(opened, 1);
        const std::vector<std::string> block = BlockOf(SplitLines(FileBytes(dir_.File("v1/out.lws"))), "AddNullObject Mover");
        EXPECT_EQ(CountOf(block, c.endBehaviour), 1u) << testing::PrintToString(block);
        EXPECT_GE(KeyCount56(block), c.least);
        EXPECT_LE(KeyCount56(block), c.most);
        ExpectFrames("after a 5.6 save", older, given, 120);
        ox_SCENE* newer = SavedAndOpened(opened, 2);
        const std::string behaviours = "  Behaviors " + std::to_string(c.pre) + " " + std::to_string(c.post);
        EXPECT_EQ(CountOf(SplitLines(FileBytes(dir_.File("v2/out.lws"))), behaviours), 3u);
        ExpectFrames("after a 6.0 save", newer, given, 120);
        if (c.post == 2 && c.pre != 2) {
            const MoverPlay play = MoverOf(older);
            ASSERT_NE(play.motion, nullptr);
            EXPECT_NE(play.motion->GetTrackFlags(kOxTrackPosition) & kOxTrackRepeatAfter, 0) << "read back as a repeat";
        }
    }
}

// A scene of a million frames: a null "Spinner" with the channels given (the others one key at
// 0 s: 0, scale 1) and a point light "Late" rising from 0 s to the last frame, frame 1,000,000.
constexpr int kLongScene = 1000000;
std::string LongScene(const std::map<int, ChannelKeys>& channels) {
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame " + std::to_string(kLongScene) +
                       "\nFramesPerSecond 30\n\nAddNullObject Spinner\nObjectMotion\nNumChannels 9\n";
    for (int ch = 0; ch < 9; ++ch) {
        const auto at = channels.find(ch);
        const ChannelKeys keys = at != channels.end() ? at->second : ChannelKeys{{{ch >= 6 ? 1.0 : 0.0, 0, 0, {}}}};
        std::string envelope = EnvelopeText(ch, keys.keys);
        envelope.replace(envelope.find("Behaviors 1 1"), 13, "Behaviors " + std::to_string(keys.pre) + " " + std::to_string(keys.post));
        text += envelope;
    }
    return text + "\nAddLight\nLightName Late\nLightMotion\nNumChannels 6\n" + EnvelopeText(0, {{0, 0, 0, {}}}) +
           EnvelopeText(1, {{0, 0, 3, {}}, {2, kLongScene / 30.0, 3, {}}}) + EnvelopeText(2, {{0, 0, 0, {}}}) +
           EnvelopeText(3, {{0, 0, 0, {}}}) + EnvelopeText(4, {{0, 0, 0, {}}}) + EnvelopeText(5, {{0, 0, 0, {}}}) +
           "LightType 1\n";
}

// A scene of a million frames (a light keyed at its last frame) and an object whose own motion
// is over in a second: beside two bank keys, channels that hold one value under the behaviours
// after their keys, or repeats before keys that begin at the scene's first frame. Neither layout
// adds frames where the object's motion holds or a behaviour names it, and the object and the
// light play as the original at every frame of their motion and along the scene.
TEST_F(LwsSave, ItemsAddFramesOnlyWhereTheirOwnMotionNeedsThem) {
    const std::vector<SpanKey> bank = {{0, 0, 3, {}}, {1.5, 1, 3, {}}}, still = {{1, 0, 3, {}}, {1, 1, 3, {}}};
    const struct {
        const char* what;
        std::map<int, ChannelKeys> channels;
    } kCases[] = {
        {"two bank keys a second apart", {{5, {bank}}}},
        {"a heading of one value repeating after its keys", {{5, {bank}}, {3, {still, 1, 2}}}},
        {"a heading of one value oscillating after its keys", {{5, {bank}}, {3, {still, 1, 3}}}},
        {"a heading of one value repeated with offsets", {{5, {bank}}, {3, {still, 1, 4}}}},
        {"a place of one value repeating on both sides", {{5, {bank}}, {0, {still, 2, 2}}}},
        {"a bank repeating on both sides from the first frame", {{5, {bank, 2, 2}}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Write("fixture/long.lws", LongScene(c.channels));
        ox_SCENE* opened = Load("fixture/long.lws");
        ASSERT_NE(opened, nullptr);
        // Each node's world at the frames of the object's motion and along the scene.
        std::vector<int> frames;
        for (int f = 0; f <= 45; ++f)
            frames.push_back(f);
        for (int f = 50000; f <= kLongScene; f += 50000)
            frames.push_back(f);
        const auto worlds = [&](ox_SCENE* scene) {
            std::vector<ox_MATRIX> out;
            auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
            for (const int f : frames) {
                animation->SetTime(static_cast<float>(f / 30.0));
                for (const char* name : {"Spinner", "Late"})
                    out.push_back(NodeNamed(scene, name) ? NodeNamed(scene, name)->Matrix() : ox_MATRIX{});
            }
            return out;
        };
        const std::vector<ox_MATRIX> original = worlds(opened);
        for (const auto& body : kBodies) {
            SCOPED_TRACE(body.what);
            OxClearMessageLog();
            ox_SCENE* back = SavedAndOpened(opened, body.version);
            ASSERT_NE(back, nullptr);
            EXPECT_TRUE(Messages().empty()) << testing::PrintToString(Messages());
            EXPECT_LT(fs::file_size(dir_.File("v" + std::to_string(body.version) + "/out.lws")), 8000u);
            const std::vector<ox_MATRIX> got = worlds(back);
            ASSERT_EQ(got.size(), original.size());
            int wrong = 0;
            for (size_t i = 0; i < got.size() && wrong < 3; ++i)
                if (!(Difference(got[i], original[i]) < 1e-4)) {
                    ++wrong;
                    ADD_FAILURE() << (i % 2 ? "Late" : "Spinner") << " at frame " << frames[i / 2] << " is "
                                  << Difference(got[i], original[i]) << " off";
                }
        }
    }
}

// Saves of a million frames in bounded time and memory, each in a child process: the scene above
// of a bank and a heading of one value repeating after its keys, in both layouts; and a bank
// repeating before its keys from a million frames before them, which the 5.6 layout writes out
// frame by frame (at most a million added frames a file), making each frame as it writes it.
// Each keeps within 64 MB of heap; an optimised build within 1 s (2 s for the frames written out).
TEST_F(LwsSave, AMillionFramesSaveWithinBoundedTimeAndMemory) {
    const std::vector<SpanKey> bank = {{0, 0, 3, {}}, {1.5, 1, 3, {}}}, still = {{1, 0, 3, {}}, {1, 1, 3, {}}};
    std::string before = ChannelScene({{5, {bank, 2, 1}}}, 30);
    before.replace(before.find("FirstFrame 0"), 12, "FirstFrame -1000000");
    const struct {
        const char* what;
        std::string text;
        int version;
        double seconds;
        uintmax_t most;  // bytes of the file
    } kCases[] = {
        {"a heading of one value repeating, 5.6", LongScene({{5, {bank}}, {3, {still, 1, 2}}}), 1, 1.0, 8000},
        {"a heading of one value repeating, 6.0", LongScene({{5, {bank}}, {3, {still, 1, 2}}}), 2, 1.0, 8000},
        {"a bank repeating before its keys, 5.6", before, 1, 2.0, uintmax_t{100} << 20},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Write("fixture/long.lws", c.text);
        ox_SCENE* opened = Load("fixture/long.lws");
        ASSERT_NE(opened, nullptr);
        Option("SaveVersion", c.version);
        const std::string path = dir_.File("bounded/out.lws");
        fs::create_directories(dir_.File("bounded"));
        const BoundedRun run = RunBounded(
            [&] {
                if (opened->SaveFileA(path.c_str(), &kLwsTypeId, 0) != 1)
                    _exit(4);
            },
            300, uint64_t{64} << 20);
        ASSERT_TRUE(run.finished) << run.why;
        EXPECT_LE(fs::file_size(path), c.most);
        EXPECT_EQ(OverOptimisedBound(c.what, run.cpuSeconds, c.seconds, "s"), "");
    }
}

// A scene of frames 0 to 90 whose keys end at frame 30: its range is the file's, each layout writes
// it back, the position's repeat after its keys (a spline whose middle key leans) plays on to the
// last frame (the heading holds) after a save of either, and a save with the times reversed plays
// the scene backwards over all of it.
TEST_F(LwsSave, TheFilesFrameRangeIsKeptThroughSavesOfBothLayouts) {
    const std::vector<SpanKey> x = {{0, 0, 0, {}}, {2, 0.5, 0, {0.2, 0, 0.6, 0, 0, 0}}, {1, 1, 0, {}}};
    std::vector<SpanKey> y = x, z = x;
    for (size_t i = 0; i < x.size(); ++i) {
        y[i].value = 3 - x[i].value;
        z[i].value = 2 * x[i].value;
    }
    const std::map<int, ChannelKeys> given = {
        {0, {x, 1, 2}}, {1, {y, 1, 2}}, {2, {z, 1, 2}}, {3, {{{0, 0, 3, {}}, {1.5, 1, 3, {}}}}}};
    Write("fixture/mover.lws", ChannelScene(given, 90));
    ox_SCENE* opened = Load("fixture/mover.lws");
    ASSERT_NE(opened, nullptr);
    auto* animation = static_cast<ox_ANIMATION*>(opened->GetAnimation(0));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->GetStart(), 0);
    EXPECT_NEAR(animation->GetLength(), 3, 1e-6) << "the file's 90 frames, not the keys' 30";
    ExpectFrames("opened", opened, given, 90);
    for (const bool reversed : {false, true}) {
        Option("anim\\reverse", reversed ? 1 : 0);
        for (const int version : {1, 2}) {
            SCOPED_TRACE(std::string(reversed ? "reversed, " : "") + (version == 1 ? "5.6 layout" : "6.0 layout"));
            ox_SCENE* back = SavedAndOpened(opened, version);
            const std::vector<std::string> lines = SplitLines(FileBytes(dir_.File("v" + std::to_string(version) + "/out.lws")));
            EXPECT_EQ(CountOf(lines, "LastFrame 90"), 1u);
            EXPECT_EQ(CountOf(lines, "FirstFrame 0"), 1u);
            ExpectFrames("saved and opened", back, given, 90, 30, reversed ? Played::kBackwards : Played::kForwards);
        }
    }
}

// The four lines a save writes for the scene's frames.
struct FrameLines {
    std::string first, last, previewFirst, previewLast;
};
FrameLines FrameLinesOf(const std::vector<std::string>& lines) {
    FrameLines out;
    for (const std::string& line : lines) {
        for (auto [key, field] : {std::pair{"FirstFrame ", &out.first}, std::pair{"LastFrame ", &out.last},
                                  std::pair{"PreviewFirstFrame ", &out.previewFirst},
                                  std::pair{"PreviewLastFrame ", &out.previewLast}})
            if (line.rfind(key, 0) == 0)
                *field = line.substr(std::strlen(key));
    }
    return out;
}

// The frames a file names for itself are written back as read, beside the frames its keys play
// outside them: a first frame after the first key (as LightWave writes it, and as the scenes of
// assimp-testmodels have it), one before the first key, a last frame before the last key. Each
// original goes through a save of each layout, is opened and saved again, and each save names the
// original's frames; a reversed save turns the file's range round as it turns the keys.
TEST_F(LwsSave, TheFilesOwnFrameRangeIsWrittenBackAsRead) {
    // x moves from 0 to 2 between 0 s and 2 s (frame 60).
    const std::string keyed = ChannelScene({{0, {{{0, 0, 3, {}}, {2, 2, 3, {}}}}}}, 60);
    const auto withFrames = [&](const std::string& first, const std::string& last) {
        std::string text = keyed;
        text.replace(text.find("FirstFrame 0"), 12, "FirstFrame " + first);
        text.replace(text.find("LastFrame 60"), 12, "LastFrame " + last);
        return text;
    };
    const fs::path models = plugintest::AssimpLwsScenes(dir_.File("assimp"));
    const struct {
        const char* what;
        std::string file;  // a fixture's name, or an assimp scene
        std::string text;
        std::string first, last;           // as written
        std::string reversedFirst, reversedLast;
        float playedStart, playedEnd;       // seconds
    } kCases[] = {
        {"first frame after the first key", "after.lws", withFrames("1", "60"), "1", "60", "0", "59", 0, 2},
        {"first frame before the first key", "before.lws", withFrames("-30", "60"), "-30", "60", "-30", "60", -1, 2},
        {"last frame before the last key", "short.lws", withFrames("0", "20"), "0", "20", "40", "60", 0, 2},
        {"assimp's move_x", "move_x.lws", {}, "1", "60", "0", "59", 0, 2},
    };
    std::vector<std::string> skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.text.empty() && models.empty()) {
            skipped.push_back(c.what);
            continue;
        }
        const std::string path = "fixture/" + c.file;
        if (c.text.empty())
            fs::copy_file(models / c.file, dir_.File(path), fs::copy_options::overwrite_existing);
        else
            Write(path, c.text);
        ox_SCENE* original = Load(path);
        ASSERT_NE(original, nullptr);
        auto* animation = static_cast<ox_ANIMATION*>(original->GetAnimation(0));
        ASSERT_NE(animation, nullptr);
        EXPECT_NEAR(animation->GetStart(), c.playedStart, 1e-6) << "played over the keys and the file's frames";
        EXPECT_NEAR(animation->GetStart() + animation->GetLength(), c.playedEnd, 1e-6);
        for (const bool reversed : {false, true}) {
            Option("anim\\reverse", reversed ? 1 : 0);
            for (const int version : {1, 2}) {
                SCOPED_TRACE(std::string(reversed ? "reversed, " : "") + (version == 1 ? "5.6 layout" : "6.0 layout"));
                ox_SCENE* saved = original;
                // A reversed save is read back reversed: only the first save is the original's.
                for (int cycle = 1; cycle <= (reversed ? 1 : 2) && saved; ++cycle) {
                    SCOPED_TRACE(testing::Message() << "save " << cycle);
                    ox_SCENE* back = SavedAndOpened(saved, version);
                    const FrameLines lines = FrameLinesOf(SplitLines(FileBytes(dir_.File("v" + std::to_string(version) + "/out.lws"))));
                    EXPECT_EQ(lines.first, reversed ? c.reversedFirst : c.first);
                    EXPECT_EQ(lines.last, reversed ? c.reversedLast : c.last);
                    EXPECT_EQ(lines.previewFirst, lines.first);
                    EXPECT_EQ(lines.previewLast, lines.last);
                    saved = back;
                }
            }
        }
        Option("anim\\reverse", 0);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed: " << skipped.front();
}

// The file's own range goes once the played range is set after the load, by the host or by a file
// merged in; a frame line the engine cannot play is left out with a warning and the rest opens.
TEST_F(LwsSave, AFilesOwnRangeGivesWayToARangeSetLaterOrANumberNoFrameHolds) {
    const std::string keyed = ChannelScene({{0, {{{0, 0, 3, {}}, {2, 2, 3, {}}}}}}, 60);
    std::string after = keyed;
    after.replace(after.find("FirstFrame 0"), 12, "FirstFrame 1");
    Write("fixture/after.lws", after);
    Write("fixture/merged.lws", ChannelScene({{0, {{{0, 0, 3, {}}, {2, 1, 3, {}}}}}}, 45));
    const auto firstLine = [&](ox_SCENE* scene) {
        EXPECT_NE(SavedAndOpened(scene, 2), nullptr);
        return FrameLinesOf(SplitLines(FileBytes(dir_.File("v2/out.lws"))));
    };
    ox_SCENE* hosted = Load("fixture/after.lws");
    ASSERT_NE(hosted, nullptr);
    EXPECT_EQ(firstLine(hosted).first, "1");
    static_cast<ox_ANIMATION*>(hosted->GetAnimation(0))->SetStart(0);
    EXPECT_EQ(firstLine(hosted).first, "0") << "the host's range";

    ox_SCENE* merged = Load("fixture/after.lws");
    ASSERT_NE(merged, nullptr);
    ASSERT_NE(merged->OpenFileA(dir_.File("fixture/merged.lws").c_str(), 0, &kLwsTypeId), nullptr);
    const FrameLines lines = firstLine(merged);
    EXPECT_EQ(lines.first, "0") << "played from the first key, neither file's own first frame";
    EXPECT_EQ(lines.last, "60");

    for (const char* bad : {"FirstFrame nan", "FirstFrame 1e12"}) {
        SCOPED_TRACE(bad);
        std::string text = after;
        text.replace(text.find("FirstFrame 1"), 12, bad);
        Write("fixture/bad.lws", text);
        OxClearMessageLog();
        ox_SCENE* opened = Load("fixture/bad.lws");
        ASSERT_NE(opened, nullptr);
        ASSERT_NE(MoverOf(opened).motion, nullptr) << "the rest opens";
        const std::vector<std::string> messages = Messages();
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.find("no frame a scene can play") != std::string::npos; }),
                  1) << testing::PrintToString(messages);
        const FrameLines written = firstLine(opened);
        EXPECT_EQ(written.first, "0") << "the played range";
        EXPECT_EQ(written.last, "60");
    }
}

// Hostile spans: tangents of a million give no more keys than the span's frames and its ends, a
// span of ten million seconds no more than the reader's allowance, every few frames sampled and
// the item named in one warning.
TEST_F(LwsSave, SampledKeysStayWithinTheFramesAndTheFilesAllowance) {
    Write("fixture/steep.lws", ChannelScene({{0, {{{0, 0, 0, {}}, {1, 1, 1, {0, 0, 0, 1e6, 1e6, 0}}}}}}, 30));
    ox_SCENE* steep = Load("fixture/steep.lws");
    const MoverPlay play = MoverOf(steep);
    ASSERT_NE(play.motion, nullptr);
    EXPECT_LE(play.motion->GetKeyCount(kOxTrackPosition), 32);
    EXPECT_GE(play.motion->GetKeyCount(kOxTrackPosition), 31) << "every frame of the span";

    OxClearMessageLog();
    const std::string text = ChannelScene({{0, {{{0, 0, 0, {}}, {1, 1e7, 1, {0, 0, 0, 3, -3, 0}}}}}}, 30);
    Write("fixture/long.lws", text);
    ox_SCENE* longSpan = Load("fixture/long.lws");
    const MoverPlay far = MoverOf(longSpan);
    ASSERT_NE(far.motion, nullptr);
    const int allowance = std::max(1 << 20, 64 * static_cast<int>(text.size()));
    const int count = far.motion->GetKeyCount(kOxTrackPosition);
    EXPECT_LE(count, allowance);
    EXPECT_GT(count, allowance / 2) << "thinned no more than it must";
    // Every k-th frame (as near as a float time that large comes), each on the curve.
    const float second = far.motion->GetKey(kOxTrackPosition, 1)->time;
    const double step = std::round(second * 30.0);
    EXPECT_GT(step, 1);
    const std::vector<SpanKey> keys = {{0, 0, 0, {}}, {1, 1e7, 1, {0, 0, 0, 3, -3, 0}}};
    for (int i : {2, count / 2, count - 2}) {
        const float t = far.motion->GetKey(kOxTrackPosition, i)->time;
        const double frames = t * 30.0, slack = 30.0 * (std::nextafter(t, 2 * t) - t);
        EXPECT_LE(std::fabs(frames - step * std::round(frames / step)), slack) << t;
        EXPECT_NEAR(static_cast<ox_VECKEY*>(far.motion->GetKey(kOxTrackPosition, i))->value.x, SpanCurveAt(keys, t), 1e-4);
    }
    const std::vector<std::string> warnings = Messages();
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& m) { return m.find("\"Mover\"") != std::string::npos; }),
              1);
}

// At a rate whose frames pass the int range a save counts in, the warning that names the thinning
// also says which frame line a save writes as the int's end, and both layouts write it so; a file
// whose own range holds keeps it. Straight spans (no samples) show what the saves write.
TEST_F(LwsSave, TheThinningWarningSaysWhenASaveWritesTheIntsEnd) {
    // x over 3 s: three thousand million frames at this rate; a Hermite span is sampled (and
    // thinned), a linear one keeps its two keys.
    const auto scene = [](int shape, bool frameLines) {
        std::string text = ChannelScene({{0, {{{0, 0, shape, {0, 0, 0, 3, 0, 0}}, {1, 3, shape, {0, 0, 0, -3, 0, 0}}}}}}, 60);
        text.replace(text.find("FramesPerSecond 30"), 18, "FramesPerSecond 1e9");
        if (!frameLines)
            text.erase(text.find("FirstFrame 0\nLastFrame 60\n"), 26);
        return text;
    };
    const struct {
        const char* what;
        std::string text;
        bool sampled;
        bool told;         // the thinning warning names the int's end
        std::string last;  // as a save writes it (straight spans only)
    } kCases[] = {
        {"sampled, no frame lines", scene(1, false), true, true, {}},
        {"sampled, the file's own frames", scene(1, true), true, false, {}},
        {"straight, no frame lines", scene(3, false), false, false, "2147483647"},
        {"straight, the file's own frames", scene(3, true), false, false, "60"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Write("fixture/fast.lws", c.text);
        OxClearMessageLog();
        ox_SCENE* opened = Load("fixture/fast.lws");
        ASSERT_NE(opened, nullptr);
        const std::vector<std::string> messages = Messages();
        const auto thinning = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
            return m.find("sampled keys") != std::string::npos && m.find("\"Mover\"") != std::string::npos;
        });
        ASSERT_EQ(thinning != messages.end(), c.sampled) << testing::PrintToString(messages);
        if (c.sampled) {
            EXPECT_EQ(thinning->find("writes LastFrame 2147483647") != std::string::npos, c.told) << *thinning;
            continue;
        }
        for (const int version : {1, 2}) {
            Option("SaveVersion", version);
            fs::create_directories(dir_.File("fast"));
            ASSERT_EQ(opened->SaveFileA(dir_.File("fast/out.lws").c_str(), &kLwsTypeId, 0), 1);
            EXPECT_EQ(FrameLinesOf(SplitLines(FileBytes(dir_.File("fast/out.lws")))).last, c.last) << "version " << version;
        }
    }
}

// A stepped span holds its value to the float just before the next key, also where a tenth of a
// millisecond is below a float's step (from 2048 s on); the hold survives a 6.0 save.
TEST_F(LwsSave, AStepLateInTheSceneStillSteps) {
    const std::vector<SpanKey> keys = {{0, 2999, 0, {}}, {5, 3000, 4, {}}};
    Write("fixture/step.lws", ChannelScene({{0, {keys}}}, 30));
    ox_SCENE* opened = Load("fixture/step.lws");
    const float before = std::nextafter(3000.0f, 0.0f);
    for (ox_SCENE* scene : {opened, SavedAndOpened(opened, 2)}) {
        const MoverPlay play = MoverOf(scene);
        ASSERT_NE(play.motion, nullptr);
        EXPECT_EQ(play.Channel(0, 2999.5), 0);
        EXPECT_EQ(play.Channel(0, before), 0) << "held to the float before the key";
        EXPECT_EQ(play.Channel(0, 3000), 5);
    }
}

// The keys of channels 0 to 2 of the first motion of a scene file.
std::vector<SpanKey> FileChannel(const std::string& text, int channel) {
    std::istringstream in(text);
    std::string line;
    const std::string wanted = "Channel " + std::to_string(channel);
    while (std::getline(in, line))
        if (line == wanted)
            break;
    std::vector<SpanKey> keys;
    std::getline(in, line);  // "{ Envelope"
    int count = 0;
    in >> count;
    for (int i = 0; i < count; ++i) {
        std::string word;
        SpanKey k = {};
        in >> word >> k.value >> k.time >> k.shape;
        for (double& p : k.p)
            in >> p;
        keys.push_back(k);
    }
    return keys;
}

TEST_F(LwsSave, TheSpanScenesOfAssimpPlayTheirCurves) {
    const fs::path models = plugintest::AssimpLwsScenes(dir_.File("assimp"));
    if (models.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    for (const char* name : {"move_xz_linear.lws", "move_xz_stepped.lws", "move_xz_hermite.lws", "move_xz_bezier.lws"}) {
        SCOPED_TRACE(name);
        const std::string text = FileBytes((models / name).string());
        const std::vector<SpanKey> x = FileChannel(text, 0), z = FileChannel(text, 2);
        ASSERT_EQ(x.size(), 3u);
        ASSERT_EQ(z.size(), 3u);
        fs::copy_file(models / name, dir_.File(std::string("assimp/") + name));
        ox_SCENE* opened = Load(std::string("assimp/") + name);
        ASSERT_NE(opened, nullptr);
        for (ox_SCENE* scene : {opened, SavedAndOpened(opened, 2)}) {
            ASSERT_NE(scene, nullptr);
            ASSERT_NE(scene->Meshes(), nullptr);
            ox_MESH* cube = static_cast<ox_MESH*>(scene->Meshes()->Get(0));
            ox_NODE_ANIMATION* motion = static_cast<ox_ANIMATION*>(scene->GetAnimation(0))->FindNodeAnimation(cube);
            ASSERT_NE(motion, nullptr);
            // Sampled spans keep their curve at whole frames.
            const size_t rate = text.find("FramesPerSecond ");
            const double fps = rate == std::string::npos ? 30.0 : std::stod(text.substr(rate + 16));
            for (int frame = 0; frame <= static_cast<int>(3 * fps); ++frame) {
                const double t = static_cast<float>(frame / fps);
                ox_VECTOR at;
                motion->EvaluateTrack(kOxTrackPosition, static_cast<float>(t), &at);
                EXPECT_NEAR(at.x, SpanCurveAt(x, t), 1e-4) << "x at " << t;
                EXPECT_NEAR(at.y, SpanCurveAt(z, t), 1e-4) << "z at " << t;
            }
        }
    }
}

// The behaviours after the keys in the scenes of assimp-testmodels play across the scene's frames
// (1 to 120), as opened and after a 6.0 save.
TEST_F(LwsSave, TheBehaviourScenesOfAssimpPlayAfterTheirKeys) {
    const fs::path models = plugintest::AssimpLwsScenes(dir_.File("assimp"));
    if (models.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    for (const char* name : {"move_x_post_constant.lws", "move_x_post_linear.lws", "move_x_post_offset_repeat.lws",
                             "move_x_post_repeat.lws", "move_x_post_reset.lws"}) {
        SCOPED_TRACE(name);
        const std::string text = FileBytes((models / name).string());
        ChannelKeys x = {FileChannel(text, 0)};
        // The first channel's behaviours line follows its keys.
        const size_t behaviours = text.find("Behaviors ", text.find("Channel 0"));
        ASSERT_NE(behaviours, std::string::npos);
        std::istringstream(text.substr(behaviours + 10)) >> x.pre >> x.post;
        fs::copy_file(models / name, dir_.File(std::string("assimp/") + name));
        ox_SCENE* opened = Load(std::string("assimp/") + name);
        ASSERT_NE(opened, nullptr);
        for (ox_SCENE* scene : {opened, SavedAndOpened(opened, 2)}) {
            ASSERT_NE(scene, nullptr);
            ox_MESH* cube = static_cast<ox_MESH*>(scene->Meshes()->Get(0));
            ox_NODE_ANIMATION* motion = static_cast<ox_ANIMATION*>(scene->GetAnimation(0))->FindNodeAnimation(cube);
            ASSERT_NE(motion, nullptr);
            const double first = x.keys.front().time, range = x.keys.back().time - first;
            for (int frame = 1; frame <= 120; ++frame) {
                const double t = static_cast<float>(frame / 30.0);
                // A repeat jumps back at each whole range: which side a frame on the jump takes
                // is the rounding's.
                const double ranges = (t - first) / range;
                if (std::fabs(ranges - std::round(ranges)) < 1e-5 && t > first + range / 2)
                    continue;
                ox_VECTOR at;
                motion->EvaluateTrack(kOxTrackPosition, static_cast<float>(t), &at);
                ASSERT_NEAR(at.x, ChannelAt(x, t), 1e-4) << "x at frame " << frame;
            }
        }
    }
}

// Items under a light or a camera: the 6.0 body names the light or camera as their parent, the
// 5.6 body, whose reader links objects only, folds it (and its pivot) into their keys.
TEST_F(LwsSave, ItemsUnderLightsAndCamerasStayWhereTheyWere) {
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    animation->SetRate(30);
    // A spot light moving from z = 4 to z = 8 in one second, turned all the while.
    ox_LIGHT* spot = Light("Spot", kOxLightSpot, {1, 1, 1});
    const ox_MATRIX spotAt[2] = {Turned(-30, 45, 0, {2, 3, 4}), Turned(-30, 45, 0, {2, 3, 8})};
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(spot);
    for (int k = 0; k < 2; ++k) {
        ox_VECTOR at;
        spotAt[k].GetTranslation(&at);
        track->AddPositionKey(static_cast<float>(k))->SetValue(&at);
        ox_QUAT q;
        q.FromMatrix(spotAt[k]);
        track->AddRotationKey(static_cast<float>(k))->SetQuaternion(&q);
    }
    spot->SetMatrix(&spotAt[0]);
    // Turned and placed about a pivot of its own, which its children follow, as the reader sets it.
    const ox_VECTOR pivot = {0.5f, -1, 2};
    track->SetPivot(&pivot);
    track->SetFlags(track->GetFlags() | ox_NODE_ANIMATION::kFlagPivotToChildren);
    ox_CAMERA* camera = Camera("Cam");
    camera->SetFlags(camera->Flags() | kOxNodeSelected);
    const ox_MATRIX cameraAt = Turned(-30, 0, 10, {0, 5, 8});
    camera->SetMatrix(&cameraAt);

    enum Kind { kMesh, kNull, kPointLight };
    const struct {
        const char* name;
        Kind kind;
        const char* parent;
        ox_MATRIX local;
    } kChildren[] = {
        {"Lit", kMesh, "Spot", Turned(10, 0, 20, {0, 1, 0})},
        {"Held", kNull, "Cam", Turned(0, 30, 0, {1, 0, 0})},
        {"Sub", kPointLight, "Spot", Turned(0, 0, 0, {0, 0, 1})},
    };
    for (const auto& c : kChildren) {
        ox_NODE* parent = NodeNamed(scene_, c.parent);
        ox_MATRIX world;
        ox_MATRIX::Multiply(&world, c.local, parent->Matrix());
        ox_NODE* child = c.kind == kMesh ? static_cast<ox_NODE*>(Mesh(c.name))
                         : c.kind == kNull ? static_cast<ox_NODE*>(Null(c.name))
                                           : static_cast<ox_NODE*>(Light(c.name, kOxLightPoint, {1, 1, 1}));
        child->SetParent(parent);
        child->SetMatrix(&world);
    }
    // Where the engine shows the children at both times.
    animation->Prepare(3);
    std::map<std::string, ox_MATRIX> shown[2];
    ox_VECTOR spotAim[2], spotPlace[2];
    for (int k = 0; k < 2; ++k) {
        animation->SetTime(static_cast<float>(k));
        for (const auto& c : kChildren)
            shown[k][c.name] = NodeNamed(scene_, c.name)->Matrix();
        spotAim[k] = LightAim(spot);
        spot->Matrix().GetTranslation(&spotPlace[k]);
    }
    animation->SetTime(0);

    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        auto* readAnimation = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
        ASSERT_NE(readAnimation, nullptr);
        for (int k = 0; k < 2; ++k) {
            readAnimation->SetTime(static_cast<float>(k));
            ox_LIGHT* readSpot = Named<ox_LIGHT>(back->Lights(), "Spot");
            ASSERT_NE(readSpot, nullptr);
            EXPECT_LT(Distance(LightAim(readSpot), spotAim[k]), 1e-4) << k;
            ox_VECTOR at;
            readSpot->Matrix().GetTranslation(&at);
            EXPECT_LT(Distance(at, spotPlace[k]), 1e-4) << k;
            for (const auto& c : kChildren) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(k));
                ox_NODE* child = NodeNamed(back, c.name);
                ASSERT_NE(child, nullptr);
                EXPECT_LT(Difference(child->Matrix(), shown[k][c.name]), 1e-4);
                if (k == 0) {
                    EXPECT_EQ(child->Parent(), body.version == 2 ? NodeNamed(back, c.parent) : nullptr);
                }
            }
        }
    }
}

// A save adds no item the scene did not hold: a scene without a camera is written without one, and
// the null the reader makes for a 5.6 aim at a pivoted item is no item of a 5.6 save (that layout
// aims at the pivot itself). Opened again, each layout gives the same nodes of the same kinds and
// the light aims where it aimed.
TEST_F(LwsSave, ASaveAddsNoItemTheSceneDidNotHold) {
    fs::create_directories(dir_.File("in"));
    std::ofstream(dir_.File("in/aim.lws")) << "LWSC\n1\n\nFirstFrame 0\nLastFrame 30\nFramesPerSecond 30\n\n"
                                              "AddNullObject T\nPivotPoint 0 1 0\nObjectMotion (unnamed)\n  9\n  2\n"
                                              "  0 0 0 0 0 0 1 1 1\n  0 1 0 0 0\n  4 2 1 90 0 0 1 1 1\n  30 1 0 0 0\n"
                                              "EndBehavior 1\n\n"
                                              "AddLight\nLightName L\nLightMotion (unnamed)\n  9\n  1\n"
                                              "  0 5 -5 0 0 0 1 1 1\n  0 1 0 0 0\nEndBehavior 1\nTargetObject 1\n"
                                              "LightType 2\nConeAngle 20\nEdgeAngle 4\n";
    ox_SCENE* opened = Load("in/aim.lws");
    ASSERT_NE(opened, nullptr);
    const auto kinds = [](ox_SCENE* scene) {
        std::map<std::string, int> out;
        for (int i = 0; scene && scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
            if (node->NodeType() != kOxNodeCamera || !static_cast<ox_CAMERA*>(node)->IsDefaultCamera())
                out[NameOf(node)] = node->NodeType();
        }
        return out;
    };
    const std::map<std::string, int> want = kinds(opened);
    ASSERT_EQ(want.size(), 3u) << "the null, its aim helper and the light";
    ASSERT_EQ(want.count("Target"), 1u);
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        OxClearMessageLog();
        ox_SCENE* back = SavedAndOpened(opened, body.version);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        const std::string text = FileBytes(dir_.File("v" + std::to_string(body.version) + "/out.lws"));
        // The light aims at T through the helper, at its pivot: nothing is lost.
        EXPECT_EQ(text.find("AddCamera"), std::string::npos) << text;
        EXPECT_EQ(text.find("ShowCamera"), std::string::npos) << text;
        if (body.version == 1) {
            EXPECT_EQ(text.find("Target\n"), std::string::npos) << text;
            EXPECT_EQ(kinds(back), want);
        } else {
            // The 6.0 layout aims at an item's origin: the helper stays, a null of the file, which
            // opens as an empty mesh as every null does.
            std::map<std::string, int> got = kinds(back);
            ASSERT_EQ(got.count("Target"), 1u);
            got["Target"] = want.at("Target");
            EXPECT_EQ(got, want);
        }
        ox_LIGHT* was = Named<ox_LIGHT>(opened->Lights(), "L");
        ox_LIGHT* now = Named<ox_LIGHT>(back->Lights(), "L");
        ASSERT_NE(now, nullptr);
        ASSERT_NE(now->target, nullptr);
        for (const float time : {0.0f, 0.5f, 1.0f}) {
            static_cast<ox_ANIMATION*>(opened->GetAnimation(0))->SetTime(time);
            static_cast<ox_ANIMATION*>(back->GetAnimation(0))->SetTime(time);
            EXPECT_LT(Distance(LightAim(now), LightAim(was)), 1e-4) << time;
        }
    }
}

// A spot light aimed at the origin of a null with a pivot: the 5.6 layout aims at an item's pivot,
// so it writes the null without its pivot, keyed with the pivot's move kept; in both layouts the
// save says nothing, no helper item comes back and the light aims where it aimed.
TEST_F(LwsSave, AnAimAtAPivotedItemsOriginKeepsItsOriginInBothLayouts) {
    ox_DUMMY* pivoted = Null("Pivoted", 2);
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(pivoted);
    const ox_VECTOR at = {2, 0, 0}, pivot = {0, 1, 0};
    track->AddPositionKey(0)->SetValue(&at);
    track->SetPivot(&pivot);
    ox_LIGHT* spot = Light("Spot", kOxLightSpot, {1, 1, 1});
    spot->target = pivoted;
    animation->Prepare(0);
    animation->SetTime(0);
    const ox_VECTOR want = LightAim(spot);
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        OxClearMessageLog();
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        const std::vector<std::string> said = Messages();
        EXPECT_TRUE(said.empty()) << said.front();
        for (int i = 0; back->AllNodes() && i < back->AllNodes()->Count(); ++i)
            EXPECT_NE(NameOf(static_cast<ox_NODE*>(back->AllNodes()->Get(i))), "Target");
        ox_LIGHT* now = Named<ox_LIGHT>(back->Lights(), "Spot");
        ASSERT_NE(now, nullptr);
        static_cast<ox_ANIMATION*>(back->GetAnimation(0))->SetTime(0);
        EXPECT_LT(Distance(LightAim(now), want), 1e-4);
    }
}

// A null at 25 frames a second whose bank steps at 0.44 s while the reader samples its other
// channels: the 6.0 save writes each sampled key at its frame's own time, so that frame 11 plays
// the step, not a point of the line from the held value a float step before it. Opened again,
// the null stands where it stood at every frame.
TEST_F(LwsSave, KeysOnWholeFramesGoOutAtTheFramesOwnTimes) {
    const auto envelope = [](int channel, const std::vector<std::string>& keys, const char* behaviours = "1 1") {
        std::string text = "Channel " + std::to_string(channel) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
        for (const std::string& key : keys)
            text += "  Key " + key + "\n";
        return text + "  Behaviors " + behaviours + "\n}\n";
    };
    const std::string text =
        "LWSC\n3\n\nFirstFrame 0\nLastFrame 24\nFrameStep 1\nFramesPerSecond 25\n\nAddNullObject n01\nObjectMotion\n"
        "NumChannels 9\n" +
        envelope(0, {"-1.15977549 -0.16 1 0 0 0 1.12921009 1.48833749 0", "0.987340669 0.32 4 0 0 0 0 0 0"}) +
        envelope(1, {"-1.73610672 -0.0657797306 0 0 0 0.71444307 0 0 0", "-1.65955004 0.04 3 0 0 0 0 0 0",
                     "1.80222622 0.08 3 0 0 0 0 0 0"}) +
        envelope(2, {"-2.33317655 0 5 -0.0178447588 1.29709182 0.0641098701 -1.57952026 0 0", "-0.13665293 0.24 3 0 0 0 0 0 0",
                     "2.20385301 0.348828417 1 0 0 0 -1.55610258 -1.08460943 0"}) +
        envelope(3, {"-0.513191223 0 3 0 0 0 0 0 0"}) + envelope(4, {"0.92400993 0 3 0 0 0 0 0 0"}) +
        envelope(5, {"-2.2296016 0 3 0 0 0 0 0 0", "-1.10258735 0.27922923 0 0 0.410334114 -0.632409053 0 0 0",
                     "2.83914464 0.44 4 0 0 0 0 0 0"},
                 "4 1") +
        envelope(6, {"1 0 3 0 0 0 0 0 0"}) + envelope(7, {"1 0 3 0 0 0 0 0 0"}) + envelope(8, {"1 0 3 0 0 0 0 0 0"});
    fs::create_directories(dir_.File("in"));
    std::ofstream(dir_.File("in/step.lws")) << text;
    ox_SCENE* opened = Load("in/step.lws");
    ASSERT_NE(opened, nullptr);
    ox_SCENE* back = SavedAndOpened(opened, 2);
    ASSERT_NE(back, nullptr);
    ox_NODE* was = NodeNamed(opened, "n01");
    ox_NODE* now = NodeNamed(back, "n01");
    ASSERT_NE(was, nullptr);
    ASSERT_NE(now, nullptr);
    for (int frame = 0; frame <= 24; ++frame) {
        static_cast<ox_ANIMATION*>(opened->GetAnimation(0))->SetTime(frame / 25.0f);
        static_cast<ox_ANIMATION*>(back->GetAnimation(0))->SetTime(frame / 25.0f);
        EXPECT_LT(Difference(now->Matrix(), was->Matrix()), 1e-4) << "frame " << frame;
    }
}

TEST_F(LwsSave, ACamerasParentStaysInsideItsBlockInBothLayouts) {
    // The older layout ends a camera's block with the scene's render mode: a parent line written
    // after it was read as no camera's.
    ox_DUMMY* rig = Null("Rig", 3);
    Camera("Cam")->SetParent(rig);
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        ox_SCENE* back = SavedAndOpened(scene_, version);
        ASSERT_NE(back, nullptr);
        ox_NODE* camera = NodeNamed(back, "Cam");
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->Parent(), NodeNamed(back, "Rig"));
    }
}

// ---- A scene of our own, opened, saved in both layouts and opened again ----------------------------

// A cube of six quads, with one surface, as the fixture scenes load it under each item's name.
std::string CubeObject() {
    using namespace lwotest::bytes;
    std::string points;
    for (int i = 0; i < 8; ++i)
        points += F4(i & 1 ? 0.5f : -0.5f) + F4(i & 2 ? 0.5f : -0.5f) + F4(i & 4 ? 0.5f : -0.5f);
    static const int kQuads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    std::string faces = "FACE", tags = "SURF";
    for (int f = 0; f < 6; ++f) {
        faces += U2(4);
        for (int p : kQuads[f])
            faces += VX(p);
        tags += VX(f) + U2(0);
    }
    return Form(Chunk("TAGS", S0("Default")) + Layer(0, "") + Chunk("PNTS", points) + Chunk("POLS", faces) +
                Chunk("PTAG", tags) + Chunk("SURF", S0("Default") + S0("")));
}

// What a node of a scene shows at one time: its world matrix, and where a light shines or a camera
// looks, its target's name and a camera's field of view.
struct NodeView {
    int type = 0;
    ox_MATRIX world{};
    ox_VECTOR aim{}, up{};
    std::string target;
    float fov = 0;
};

std::map<std::string, NodeView> ViewsOf(ox_SCENE* scene, float time) {
    if (auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0)))
        animation->SetTime(time);
    std::map<std::string, NodeView> out;
    for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
        NodeView v;
        v.type = node->NodeType();
        v.world = node->Matrix();
        if (v.type == kOxNodeLight) {
            auto* light = static_cast<ox_LIGHT*>(node);
            v.aim = LightAim(light);
            v.target = light->target ? NameOf(light->target) : "";
        } else if (v.type == kOxNodeCamera) {
            auto* camera = static_cast<ox_CAMERA*>(node);
            if (camera->IsDefaultCamera())
                continue;
            const CameraView view = ViewOf(camera);
            v.aim = view.aim;
            v.up = view.up;
            v.target = camera->target ? NameOf(camera->target) : "";
            v.fov = camera->GetFov();
        }
        out[NameOf(node)] = v;
    }
    return out;
}

class LwsOwnScene : public LwsSave {
protected:
    // The fixture and its objects copied into the test's folder; the path of the copy.
    std::string Fixture(const std::string& name, const std::vector<std::string>& objects) {
        fs::create_directories(dir_.File("in"));
        fs::copy_file(std::string(CORVANE_TEST_DATA "/") + name, dir_.File("in/" + name));
        for (const std::string& object : objects)
            std::ofstream(dir_.File("in/" + object + ".lwo"), std::ios::binary) << CubeObject();
        return "in/" + name;
    }
    // Starts the viewer application over the engine, this plug-in and the keyframe collector.
    bool StartViewer(ChildProcess& app, const std::string& errorFile = {}) {
        std::vector<std::pair<std::string, std::string>> plugins;
        for (const char* plugin : {LWOFMT_PLUGIN, OXEXT_PLUGIN})
            plugins.emplace_back(plugin, fs::path(plugin).filename().string());
        return StartViewerApp(app, dir_, plugins, errorFile);
    }
    // Every node of the first scene (bones aside: the writer writes none) is in the second with
    // the same world matrix, aim, up, target and field of view, at each of the times.
    void ExpectTheSame(ox_SCENE* original, ox_SCENE* back, const std::vector<float>& times) {
        for (float time : times) {
            const std::map<std::string, NodeView> before = ViewsOf(original, time), after = ViewsOf(back, time);
            for (const auto& [name, was] : before) {
                if (was.type == kOxNodeBone)
                    continue;
                SCOPED_TRACE(name + " at " + std::to_string(time));
                const auto now = after.find(name);
                ASSERT_NE(now, after.end());
                EXPECT_EQ(now->second.type, was.type);
                EXPECT_LT(Difference(now->second.world, was.world), 1e-4);
                EXPECT_LT(Distance(now->second.aim, was.aim), 1e-4);
                EXPECT_LT(Distance(now->second.up, was.up), 1e-4);
                EXPECT_EQ(now->second.target, was.target);
                EXPECT_NEAR(now->second.fov, was.fov, 1e-4);
            }
            size_t cameras[2] = {0, 0};
            for (const auto& [name, v] : before)
                cameras[0] += v.type == kOxNodeCamera;
            for (const auto& [name, v] : after)
                cameras[1] += v.type == kOxNodeCamera;
            // A save adds no camera (a scene without one of its own is written without one).
            EXPECT_EQ(cameras[1], cameras[0]) << "the same cameras";
        }
    }
};

TEST_F(LwsOwnScene, TurnedItemsLightsAndCamerasComeBackFromBothLayouts) {
    ox_SCENE* original = Load(Fixture("turned_items.lws", {"TurnX", "TurnY", "TurnZ", "Mixed", "Parent", "Child"}));
    ASSERT_NE(original, nullptr);
    // The fixture as written: the spot aims at the mixed turn, the camera at the first object.
    const std::map<std::string, NodeView> opened = ViewsOf(original, 0);
    ASSERT_EQ(opened.count("Spot"), 1u);
    EXPECT_EQ(opened.at("Spot").target, "Mixed");
    ASSERT_EQ(opened.count("Cam"), 1u);
    EXPECT_EQ(opened.at("Cam").target, "TurnX");
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(original, body.version);
        ASSERT_NE(back, nullptr);
        // The 5.6 layout keys whole frames only: it is compared at its key times.
        ExpectTheSame(original, back, body.version == 2 ? std::vector<float>{0, 0.5f, 1} : std::vector<float>{0, 1});
    }
}

// Each fixture saved, opened and saved again in each layout writes the same bytes from the second
// save on.
TEST_F(LwsOwnScene, FixtureSavesSettleFromTheSecondSave) {
    const struct {
        const char* file;
        std::vector<std::string> objects;
    } kFixtures[] = {{"turned_items.lws", {"TurnX", "TurnY", "TurnZ", "Mixed", "Parent", "Child"}},
                     {"two_bones_56.lws", {"Body"}}};
    for (const auto& f : kFixtures) {
        SCOPED_TRACE(f.file);
        const std::string fixture = Fixture(f.file, f.objects);
        for (const auto& body : kBodies) {
            SCOPED_TRACE(body.what);
            Option("SaveVersion", body.version);
            ox_SCENE* scene = Load(fixture);
            ASSERT_NE(scene, nullptr);
            std::string saved[3];
            for (int round = 0; round < 3; ++round) {
                const std::string file = std::string("settle/") + f.file + body.what + std::to_string(round) + "/out.lws";
                fs::create_directories(fs::path(dir_.File(file)).parent_path());
                ASSERT_EQ(scene->SaveFileA(dir_.File(file).c_str(), &kLwsTypeId, 0), 1);
                saved[round] = FileBytes(dir_.File(file));
                scene = Load(file);
                ASSERT_NE(scene, nullptr);
            }
            EXPECT_GT(saved[1].size(), 500u);
            EXPECT_EQ(saved[1], saved[2]);
        }
    }
}

// The lines the viewer application answers a listing command with, up to its "end".
std::vector<std::string> ListingOf(ChildProcess& app, const std::string& command) {
    app.Send(command + "\n");
    std::vector<std::string> lines;
    for (std::string line = app.ReadLine(30000); line != "end" && !line.empty(); line = app.ReadLine(30000))
        lines.push_back(line);
    return lines;
}

// The viewer application tells the engine's warnings as they come: saving a scene with bones prints
// the writer's warning on standard error, and "log" shows it again.
TEST_F(LwsOwnScene, TheViewerApplicationPrintsTheBonesWarning) {
    const std::string scene = dir_.File(Fixture("two_bones_56.lws", {"Body"}));
    ChildProcess app;
    ASSERT_TRUE(StartViewer(app, dir_.File("stderr")));
    const auto ask = [&](const std::string& command) {
        app.Send(command + "\n");
        return app.ReadLine(30000);
    };
    const auto log = [&] { return ListingOf(app, "log"); };
    const std::string warning = "LightWave scene export: 2 bones not saved (the scene keeps no skeleton)";
    ASSERT_EQ(app.ReadLine(30000).rfind("loaded ", 0), 0u);
    ASSERT_EQ(ask("start wide").rfind("started api=", 0), 0u);
    ASSERT_EQ(ask("frame 160 120").rfind("frame ", 0), 0u);
    ASSERT_EQ(ask("setopt lws propmt0 0"), "result 1");
    ASSERT_EQ(ask("open " + scene), "result 1");
    (void)log();  // what opening said is not asked about here
    fs::create_directories(dir_.File("app"));
    ASSERT_EQ(ask("save " + dir_.File("app/out.lws")), "result 1");
    // Standard error holds the warning once, by the time the save answers.
    const std::string errors = FileBytes(dir_.File("stderr"));
    EXPECT_NE(errors.find("viewerapp: warning: " + warning + "\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(warning), errors.rfind(warning)) << errors;
    const std::vector<std::string> logged = log();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "log engine warning " + warning), logged.end())
        << ::testing::PrintToString(logged);
    EXPECT_EQ(ask("quit"), "bye");
    EXPECT_TRUE(app.Wait(30000));
}

TEST_F(LwsOwnScene, AnOlderSceneWithBonesComesBackFromBothLayouts) {
    ox_SCENE* original = Load(Fixture("two_bones_56.lws", {"Body"}));
    ASSERT_NE(original, nullptr);
    // Both bones are posed and bound to the body.
    int bones = 0;
    for (int i = 0; i < original->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(original->AllNodes()->Get(i));
        if (node->NodeType() != kOxNodeBone)
            continue;
        ++bones;
        SCOPED_TRACE(NameOf(node));
        EXPECT_NE(node->PivotMatrix(), nullptr);
        ASSERT_EQ(static_cast<ox_BONE*>(node)->GetTargetCount(), 1);
        EXPECT_EQ(NameOf(static_cast<ox_BONE*>(node)->GetTarget(0)), "Body");
    }
    EXPECT_EQ(bones, 2);
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(original, body.version);
        ASSERT_NE(back, nullptr);
        ExpectTheSame(original, back, {0});
    }
}

// A line of the viewer application's "nodes" listing: the words after the index, the parent as its
// name, and the numbers apart.
struct ListedNode {
    std::string kind, parent;
    std::vector<std::string> words;
    std::vector<double> numbers;
};

std::map<std::string, ListedNode> Listed(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        const size_t open = line.find('"'), close = line.find('"', open + 1);
        names.push_back(open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1));
    }
    std::map<std::string, ListedNode> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream in(lines[i].substr(lines[i].find('"', lines[i].find('"') + 1) + 1));
        ListedNode node;
        node.kind = lines[i].substr(0, lines[i].find('"'));
        node.kind = node.kind.substr(node.kind.find(' ', 5) + 1);
        std::string word;
        while (in >> word) {
            char* end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            if (end && *end == '\0' && !word.empty())
                node.numbers.push_back(v);
            else
                node.words.push_back(word);
        }
        // "parent <i>": its index is the first number.
        const int parent = node.numbers.empty() ? -1 : static_cast<int>(node.numbers.front());
        node.parent = parent >= 0 && static_cast<size_t>(parent) < names.size() ? names[static_cast<size_t>(parent)] : "";
        if (!node.numbers.empty())
            node.numbers.erase(node.numbers.begin());
        if (std::find(node.words.begin(), node.words.end(), "default") == node.words.end() && node.kind != "bone ")
            out[names[i]] = node;
    }
    return out;
}

// The scene opened by the viewer application, listed, saved in both layouts through its commands,
// and each file opened and listed again: the same nodes under the same parents, with the same
// world matrices, light directions and camera views.
TEST_F(LwsOwnScene, TheViewerApplicationSavesAndListsTheSameScene) {
    const std::string scene = dir_.File(Fixture("turned_items.lws", {"TurnX", "TurnY", "TurnZ", "Mixed", "Parent", "Child"}));
    ChildProcess app;
    ASSERT_TRUE(StartViewer(app));
    const auto ask = [&](const std::string& command) {
        app.Send(command + "\n");
        return app.ReadLine(30000);
    };
    const auto list = [&] { return Listed(ListingOf(app, "nodes")); };
    ASSERT_EQ(app.ReadLine(30000).rfind("loaded ", 0), 0u);
    ASSERT_EQ(ask("start wide").rfind("started api=", 0), 0u);
    ASSERT_EQ(ask("frame 160 120").rfind("frame ", 0), 0u);
    ASSERT_EQ(ask("setopt lws propmt0 0"), "result 1");
    ASSERT_EQ(ask("open " + scene), "result 1");
    std::map<std::string, ListedNode> before[2];
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(ask("time " + std::to_string(t)), "time " + std::to_string(t));
        before[t] = list();
    }
    EXPECT_EQ(before[0].size(), 9u);
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        const std::string saved = dir_.File(std::string("app") + body.what + "/out.lws");
        fs::create_directories(fs::path(saved).parent_path());
        ASSERT_EQ(ask("open " + scene), "result 1");
        ASSERT_EQ(ask("setopt lws SaveVersion " + std::to_string(body.version)), "result 1");
        ASSERT_EQ(ask("save " + saved), "result 1");
        ASSERT_EQ(ask("open " + saved), "result 1");
        for (int t = 0; t < 2; ++t) {
            ASSERT_EQ(ask("time " + std::to_string(t)), "time " + std::to_string(t));
            const std::map<std::string, ListedNode> after = list();
            EXPECT_EQ(after.size(), before[t].size());
            for (const auto& [name, was] : before[t]) {
                SCOPED_TRACE(name + " at " + std::to_string(t));
                const auto now = after.find(name);
                ASSERT_NE(now, after.end());
                EXPECT_EQ(now->second.kind, was.kind);
                EXPECT_EQ(now->second.parent, was.parent);
                EXPECT_EQ(now->second.words, was.words);
                ASSERT_EQ(now->second.numbers.size(), was.numbers.size());
                for (size_t k = 0; k < was.numbers.size(); ++k)
                    EXPECT_NEAR(now->second.numbers[k], was.numbers[k], 1e-4) << k;
            }
        }
    }
    EXPECT_EQ(ask("quit"), "bye");
    EXPECT_TRUE(app.Wait(10000));
}

// The world matrix of every node of a scene as Assimp reads it (its XML dump: column vectors,
// each node's matrix relative to its parent); empty when Assimp cannot read the file.
std::map<std::string, std::vector<double>> AssimpWorlds(const std::string& scene, const std::string& dump) {
    const std::string command = "/usr/bin/assimp export '" + scene + "' '" + dump + "' >/dev/null 2>&1";
    std::map<std::string, std::vector<double>> out;
    if (std::system(command.c_str()) != 0)
        return out;
    std::ifstream in(dump);
    std::vector<std::pair<std::string, std::vector<double>>> path;  // the open nodes, outermost first
    std::string line;
    while (std::getline(in, line)) {
        const size_t node = line.find("<Node name=\"");
        if (node != std::string::npos) {
            const size_t from = node + 12;
            path.push_back({line.substr(from, line.find('"', from) - from), {}});
        } else if (line.find("</Node>") != std::string::npos && !path.empty()) {
            path.pop_back();
        } else if (line.find("<Matrix4>") != std::string::npos && !path.empty()) {
            std::vector<double> local(16);
            for (double& v : local)
                in >> v;
            // Parent × local, the parent's world being known already.
            std::vector<double> world = local;
            if (path.size() > 1) {
                const std::vector<double>& parent = path[path.size() - 2].second;
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c) {
                        double sum = 0;
                        for (int k = 0; k < 4; ++k)
                            sum += parent[4 * r + k] * local[4 * k + c];
                        world[4 * r + c] = sum;
                    }
            }
            path.back().second = world;
            out[path.back().first] = world;
        }
    }
    return out;
}

// Assimp, which reads LightWave 6.0 scenes, finds every item of our 6.0 file placed and turned as
// in the scene it came from.
TEST_F(LwsOwnScene, AssimpSeesTheSavedSceneTurnedAsTheOriginal) {
    if (!fs::exists("/usr/bin/assimp"))
        GTEST_SKIP() << "assimp-utils is not installed";
    const std::string fixture = Fixture("turned_items.lws", {"TurnX", "TurnY", "TurnZ", "Mixed", "Parent", "Child"});
    ox_SCENE* original = Load(fixture);
    ASSERT_NE(original, nullptr);
    ASSERT_NE(SavedAndOpened(original, 2), nullptr);
    const auto before = AssimpWorlds(dir_.File(fixture), dir_.File("in.assxml"));
    const auto after = AssimpWorlds(dir_.File("v2/out.lws"), dir_.File("out.assxml"));
    ASSERT_FALSE(before.empty());
    int compared = 0;
    for (const auto& [name, world] : before) {
        // Layers are numbered by Assimp as it meets them.
        if (name.find("Layer_") != std::string::npos || name.rfind("<", 0) == 0)
            continue;
        SCOPED_TRACE(name);
        const auto now = after.find(name);
        EXPECT_NE(now, after.end());
        if (now == after.end())
            continue;
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(now->second[static_cast<size_t>(k)], world[static_cast<size_t>(k)], 1e-4) << k;
        ++compared;
    }
    EXPECT_GE(compared, 9);
}

class LwsSaveWithoutCollector : public LwsSave {
protected:
    bool WithCollector() const override { return false; }
};

TEST_F(LwsSaveWithoutCollector, NothingIsWrittenAndTheOldFileStays) {
    Mesh("box");
    fs::create_directories(dir_.File("scene"));
    std::ofstream(dir_.File("scene/out.lws")) << "kept";
    EXPECT_EQ(Save(), 0);
    EXPECT_EQ(FileBytes(dir_.File("scene/out.lws")), "kept");
    EXPECT_FALSE(fs::exists(dir_.File("scene/box.lwo")));
}

// ---- Turns between keys, many objects, names and bones ---------------------------------------------

TEST_F(LwsOwnScene, TurnsOfHalfATurnOrMoreBetweenTwoKeysComeBackFromBothLayouts) {
    // Nulls turning 0 to 360, 270 and 720 degrees between two keys about each axis, with Euler and
    // with axis-angle keys.
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    animation->SetRate(30);
    animation->SetLength(2);
    for (const plugintest::SpinCase& c : plugintest::SpinCases())
        ASSERT_TRUE(plugintest::AddSpinKeys(animation->GetNodeAnimation(Null(c.name.c_str())), c)) << c.name;
    animation->Prepare(0);
    // A quarter, half and three quarters of both spans.
    const std::vector<float> times = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f};
    const std::map<std::string, NodeView> half = ViewsOf(scene_, 0.5f);
    ASSERT_EQ(half.count("eulerZ360"), 1u);
    EXPECT_NEAR(half.at("eulerZ360").world.m[0][0], -1, 1e-5) << "the fixture turns half a turn by then";
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        // A null comes back as an empty mesh: the world matrices are compared.
        for (float time : times) {
            const std::map<std::string, NodeView> before = ViewsOf(scene_, time), after = ViewsOf(back, time);
            for (const auto& [name, was] : before) {
                if (was.type != kOxNodeDummy)
                    continue;
                SCOPED_TRACE(name + " at " + std::to_string(time));
                const auto now = after.find(name);
                ASSERT_NE(now, after.end());
                EXPECT_LT(Difference(now->second.world, was.world), 1e-4);
            }
        }
    }
}

// The angle a world matrix turns by, about whichever axis: from its trace.
double TurnDegrees(const ox_MATRIX& m) {
    const double c = (m.m[0][0] + m.m[1][1] + m.m[2][2] - 1) / 2;
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / kPi;
}

TEST_F(LwsSave, TurnsToAKeyBetweenFramesComeBackFromTheFiveSixLayout) {
    // A null keyed at frame 0 and at frame 30.5 turning about one axis, the spans straight lines
    // in the angles. The 5.6 layout keys whole frames: frames 30 and 31 stand in for the key.
    const struct {
        const char* what;
        int axis;  // 0 heading, 1 pitch, 2 bank
        double degrees;
        bool newer;  // the 6.0 grammar, else the 5.6 one
    } kCases[] = {
        {"heading 360", 0, 360, false},      {"pitch 360", 1, 360, false},  {"bank 360", 2, 360, false},
        {"heading 720", 0, 720, false},      {"heading -360", 0, -360, false},
        {"heading 170, less than half a turn", 0, 170, false},
        {"bank 360 written in seconds", 2, 360, true},
    };
    constexpr double kKeyFrame = 30.5;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::ostringstream text;
        text.precision(17);
        double turned[6] = {0, 0, 0, 0, 0, 0};
        turned[3 + c.axis] = c.degrees;
        if (c.newer) {
            text << "LWSC\n3\n\nFirstFrame 0\nLastFrame 40\nFramesPerSecond 30\n\nAddNullObject Spin\nObjectMotion\n"
                 << "NumChannels 9\n";
            for (int ch = 0; ch < 9; ++ch) {
                const double rest = ch >= 6 ? 1 : 0;
                const double end = ch >= 3 && ch < 6 ? turned[ch] * kPi / 180 : rest;
                text << "Channel " << ch << "\n{ Envelope\n  2\n  Key " << rest << " 0 3 0 0 0 0 0 0\n  Key " << end
                     << ' ' << kKeyFrame / 30 << " 3 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
            }
        } else {
            text << "LWSC\n1\n\nFirstFrame 0\nLastFrame 40\nFramesPerSecond 30\n\nAddNullObject Spin\n"
                 << "ObjectMotion (unnamed)\n9\n2\n0 0 0 0 0 0 1 1 1\n0 1 0 0 0\n0 0 0 " << turned[3] << ' '
                 << turned[4] << ' ' << turned[5] << " 1 1 1\n"
                 << kKeyFrame << " 1 0 0 0\nEndBehavior 1\n";
        }
        Write("fixture/spin.lws", text.str());
        ox_SCENE* opened = Load("fixture/spin.lws");
        ASSERT_NE(opened, nullptr);
        ox_SCENE* back = SavedAndOpened(opened, 1);
        ASSERT_NE(back, nullptr);
        // A quarter of a second in: frame 7.5 of the 30.5 frames.
        const double quarter = std::fabs(c.degrees) * 7.5 / kKeyFrame;
        const double expected = std::fabs(std::remainder(quarter, 360.0));
        ASSERT_EQ(ViewsOf(opened, 0.25f).count("Spin"), 1u);
        EXPECT_NEAR(TurnDegrees(ViewsOf(opened, 0.25f).at("Spin").world), expected, 1e-3) << "opened";
        ASSERT_EQ(ViewsOf(back, 0.25f).count("Spin"), 1u);
        EXPECT_NEAR(TurnDegrees(ViewsOf(back, 0.25f).at("Spin").world), expected, 1e-3) << "after a 5.6 save";
        for (int frame = 0; frame <= 40; ++frame) {
            const float time = static_cast<float>(frame / 30.0);
            SCOPED_TRACE("frame " + std::to_string(frame));
            EXPECT_LT(Difference(ViewsOf(back, time).at("Spin").world, ViewsOf(opened, time).at("Spin").world), 1e-4);
        }
    }
}

// ---- Light envelopes -------------------------------------------------------------------------------

// The colour and intensity tracks of the light "Lamp" of a scene; nulls, with a failure, where it
// has none.
std::pair<ox_KEYTRACK*, ox_KEYTRACK*> LampTracks(ox_SCENE* scene) {
    ox_NODE* lamp = scene ? NodeNamed(scene, "Lamp") : nullptr;
    auto* animation = scene ? static_cast<ox_ANIMATION*>(scene->GetAnimation(0)) : nullptr;
    ox_KEYTRACK* colours = lamp && animation ? animation->FindValueTrack(lamp, 400) : nullptr;
    ox_KEYTRACK* intensities = lamp && animation ? animation->FindValueTrack(lamp, 401) : nullptr;
    if (!colours || !intensities)
        ADD_FAILURE() << "the lamp's colour and intensity are not animated";
    return {colours, intensities};
}

TEST_F(LwsSave, ALightsColourAndIntensityEnvelopesComeBackFromBothLayouts) {
    // Straight spans, a key between frames (0.55 s is frame 16.5), colours as written in each
    // grammar: fractions in the newer, 0 to 255 in the older.
    struct Key {
        double time, r, g, b;
    };
    const std::vector<Key> colour = {{0, 1, 0, 0.5}, {0.55, 0.25, 1, 0}, {1, 0.5, 0.5, 1}, {2, 0, 0.75, 0.25}};
    const std::vector<std::pair<double, double>> intensity = {{0, 1}, {0.55, 2.5}, {1.5, 0.2}, {2, 1}};
    std::ostringstream newer, older;
    newer.precision(17);
    older.precision(17);
    newer << "LWSC\n3\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\nAddLight\nLightName Lamp\nShowLight 1 14\n"
          << "LightColor (envelope)\n";
    for (int ch = 0; ch < 3; ++ch) {
        newer << "{ Envelope\n  " << colour.size() << "\n";
        for (const Key& k : colour)
            newer << "  Key " << (ch == 0 ? k.r : ch == 1 ? k.g : k.b) << ' ' << k.time << " 3 0 0 0 0 0 0\n";
        newer << "  Behaviors 1 1\n}\n";
    }
    newer << "LightIntensity (envelope)\n{ Envelope\n  " << intensity.size() << "\n";
    for (const auto& [time, value] : intensity)
        newer << "  Key " << value << ' ' << time << " 3 0 0 0 0 0 0\n";
    newer << "  Behaviors 1 1\n}\nLightType 1\n";
    older << "LWSC\n1\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\nAddLight\nLightName Lamp\n"
          << "LightColor (envelope)\n  3\n  " << colour.size() << "\n";
    for (const Key& k : colour)
        older << "  " << k.r * 255 << ' ' << k.g * 255 << ' ' << k.b * 255 << "\n  " << k.time * 30 << " 1 0 0 0\n";
    older << "  EndBehavior 1\nLgtIntensity (envelope)\n  1\n  " << intensity.size() << "\n";
    for (const auto& [time, value] : intensity)
        older << "  " << value << "\n  " << time * 30 << " 1 0 0 0\n";
    older << "  EndBehavior 1\nLightType 1\n";

    // The envelopes' straight lines, the end keys held outside them.
    const auto along = [](const auto& keys, double t, const auto& value) {
        if (t <= keys.front().first)
            return value(keys.front().second);
        if (t >= keys.back().first)
            return value(keys.back().second);
        size_t i = 0;
        while (keys[i + 1].first <= t)
            ++i;
        const double f = (t - keys[i].first) / (keys[i + 1].first - keys[i].first);
        return value(keys[i].second) * (1 - f) + value(keys[i + 1].second) * f;
    };
    std::vector<std::pair<double, Key>> colourAt;
    for (const Key& k : colour)
        colourAt.push_back({k.time, k});
    const auto check = [&](const char* when, ox_SCENE* scene, const std::vector<double>& times) {
        SCOPED_TRACE(when);
        const auto [colours, intensities] = LampTracks(scene);
        if (!colours || !intensities)
            return;
        for (double t : times) {
            SCOPED_TRACE("at " + std::to_string(t));
            ox_VECTOR c, i;
            ASSERT_EQ(colours->Evaluate(static_cast<float>(t), &c), 1);
            ASSERT_EQ(intensities->Evaluate(static_cast<float>(t), &i), 1);
            EXPECT_NEAR(c.x, along(colourAt, t, [](const Key& k) { return k.r; }), 1e-5);
            EXPECT_NEAR(c.y, along(colourAt, t, [](const Key& k) { return k.g; }), 1e-5);
            EXPECT_NEAR(c.z, along(colourAt, t, [](const Key& k) { return k.b; }), 1e-5);
            EXPECT_NEAR(i.x, along(intensity, t, [](double v) { return v; }), 1e-5);
        }
        // The light plays them: its own colour and intensity follow the tracks.
        static_cast<ox_ANIMATION*>(scene->GetAnimation(0))->SetTime(0.4f);
        auto* light = static_cast<ox_LIGHT*>(NodeNamed(scene, "Lamp"));
        EXPECT_NEAR(light->colour.y, along(colourAt, 0.4f, [](const Key& k) { return k.g; }), 1e-5);
        EXPECT_NEAR(light->intensity, along(intensity, 0.4f, [](double v) { return v; }), 1e-5);
    };
    std::vector<double> anyTime, wholeFrames;
    for (int n = -6; n <= 66; ++n)
        anyTime.push_back(n / 30.0 + 0.013);
    for (int frame = 0; frame <= 60; ++frame)
        wholeFrames.push_back(frame / 30.0);
    for (const auto& [grammar, text] : {std::pair{"6.0 grammar", newer.str()}, std::pair{"5.6 grammar", older.str()}}) {
        SCOPED_TRACE(grammar);
        Write("fixture/lamp.lws", text);
        ox_SCENE* opened = Load("fixture/lamp.lws");
        check("opened", opened, anyTime);
        check("after a 6.0 save", SavedAndOpened(opened, 2), anyTime);
        // The older layout keys whole frames: between them it holds the straight lines through
        // the values at the frames.
        check("after a 5.6 save", SavedAndOpened(opened, 1), wholeFrames);
    }
}

// A light whose colour and intensity repeat before and after their keys (0.5 to 1.5 s of a scene
// of 90 frames): the 5.6 layout, whose envelopes have no behaviour before the keys, writes the
// repeats out and plays them at every frame.
TEST_F(LwsSave, ALightsRepeatingEnvelopesPlayAfterAFiveSixSave) {
    const std::vector<ChannelKeys> channels = {
        {{{0.2, 0.5, 3, {}}, {1, 1, 3, {}}, {0.6, 1.5, 3, {}}}, 2, 2},   // red
        {{{1, 0.5, 3, {}}, {0, 1, 3, {}}, {0.5, 1.5, 3, {}}}, 2, 2},     // green
        {{{0, 0.5, 3, {}}, {0.25, 1, 3, {}}, {1, 1.5, 3, {}}}, 2, 2},    // blue
        {{{1, 0.5, 3, {}}, {3, 1.2, 3, {}}, {0.5, 1.5, 3, {}}}, 2, 2}};  // intensity
    std::ostringstream text;
    text.precision(17);
    text << "LWSC\n3\n\nFirstFrame 0\nLastFrame 90\nFramesPerSecond 30\n\nAddLight\nLightName Lamp\nShowLight 1 14\n";
    for (size_t ch = 0; ch < channels.size(); ++ch) {
        if (ch == 0)
            text << "LightColor (envelope)\n";
        if (ch == 3)
            text << "LightIntensity (envelope)\n";
        text << "{ Envelope\n  " << channels[ch].keys.size() << "\n";
        for (const SpanKey& k : channels[ch].keys)
            text << "  Key " << k.value << ' ' << k.time << " 3 0 0 0 0 0 0\n";
        text << "  Behaviors 2 2\n}\n";
    }
    text << "LightType 1\n";
    const auto check = [&](const char* when, ox_SCENE* scene) {
        SCOPED_TRACE(when);
        const auto [colours, intensities] = LampTracks(scene);
        if (!colours || !intensities)
            return;
        int wrong = 0;
        for (int frame = 0; frame <= 90 && wrong < 3; ++frame) {
            const double t = static_cast<float>(frame / 30.0);
            ox_VECTOR colour, intensity;
            ASSERT_EQ(colours->Evaluate(static_cast<float>(t), &colour), 1);
            ASSERT_EQ(intensities->Evaluate(static_cast<float>(t), &intensity), 1);
            const double got[4] = {colour.x, colour.y, colour.z, intensity.x};
            for (size_t ch = 0; ch < channels.size(); ++ch)
                if (!(std::fabs(got[ch] - ChannelAt(channels[ch], t)) <= 1e-4 * 2.5)) {
                    ++wrong;
                    ADD_FAILURE() << "channel " << ch << " at frame " << frame << ": " << got[ch] << ", the file's "
                                  << ChannelAt(channels[ch], t);
                }
        }
    };
    Write("fixture/lamp.lws", text.str());
    ox_SCENE* opened = Load("fixture/lamp.lws");
    check("opened", opened);
    check("after a 5.6 save", SavedAndOpened(opened, 1));
    const std::vector<std::string> lines = SplitLines(FileBytes(dir_.File("v1/out.lws")));
    EXPECT_EQ(CountOf(lines, "  EndBehavior 2"), 0u) << "a repeat before the keys has no name in this layout";
}

// Every LightWave scene of assimp-testmodels saved in the 6.0 layout and opened again five times:
// after the first save the file keeps its size and every number stays within a float step of the
// first save's.
TEST_F(LwsSave, AssimpScenesDoNotGrowThroughSaveAndOpenCycles) {
    const fs::path models = plugintest::AssimpLwsScenes(dir_.File("assimp"));
    if (models.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    Option("SaveVersion", 2);
    for (const auto& entry : fs::directory_iterator(models)) {
        if (entry.path().extension() != ".lws")
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        fs::copy_file(entry.path(), dir_.File("assimp/" + name), fs::copy_options::overwrite_existing);
        ox_SCENE* scene = Load("assimp/" + name);
        ASSERT_NE(scene, nullptr);
        std::vector<std::string> saves;
        for (int cycle = 1; cycle <= 5; ++cycle) {
            const std::string file = "cycle" + std::to_string(cycle) + "/" + name;
            fs::create_directories(dir_.File("cycle" + std::to_string(cycle)));
            ASSERT_EQ(scene->SaveFileA(dir_.File(file).c_str(), &kLwsTypeId, 0), 1);
            saves.push_back(FileBytes(dir_.File(file)));
            scene = Load(file);
            ASSERT_NE(scene, nullptr);
        }
        const std::vector<std::string> first = SplitLines(saves.front()), last = SplitLines(saves.back());
        for (size_t cycle = 1; cycle < saves.size(); ++cycle)
            EXPECT_EQ(saves[cycle].size(), saves.front().size()) << "save " << cycle + 1;
        ASSERT_EQ(first.size(), last.size());
        for (size_t i = 0; i < first.size(); ++i) {
            const std::vector<double> a = Numbers(first[i]), b = Numbers(last[i]);
            ASSERT_EQ(a.size(), b.size()) << first[i] << " | " << last[i];
            for (size_t k = 0; k < a.size(); ++k) {
                const float fa = static_cast<float>(a[k]);
                EXPECT_LE(std::fabs(static_cast<double>(b[k]) - fa), std::fabs(std::nextafter(fa, 2 * fa + 1) - fa))
                    << first[i] << " | " << last[i];
            }
        }
    }
}

TEST_F(LwsSave, ASceneOfManyMeshesSavesUnderALowOpenFilesLimit) {
    constexpr int kMeshes = 200;
    for (int i = 0; i < kMeshes; ++i)
        Mesh(("m" + std::to_string(i)).c_str(), static_cast<float>(i));
    fs::create_directories(dir_.File("scene"));
    int result = 0;
    {
        const OpenFilesLimit limit(64);
        result = Save();
    }
    ASSERT_EQ(result, 1) << (Messages().empty() ? "" : Messages().back());
    ox_SCENE* back = Load("scene/out.lws");
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->Meshes(), nullptr);
    ASSERT_EQ(back->Meshes()->Count(), kMeshes);
    for (int i = 0; i < kMeshes; ++i) {
        ox_MESH* mesh = Named<ox_MESH>(back->Meshes(), "m" + std::to_string(i));
        ASSERT_NE(mesh, nullptr) << i;
        EXPECT_EQ(mesh->vertexCount, 4);
        EXPECT_EQ(mesh->faceCount, 2);
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.File("scene")))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files.size(), static_cast<size_t>(kMeshes + 1)) << "no temporary or lock is left";
}

TEST_F(LwsSave, NamesWithControlCharactersAreWrittenWithoutThem) {
    Mesh("box\r\nAddLight\tx");
    Null("null\r\nLightName y");
    Light("\r\n", kOxLightPoint, {1, 1, 1});
    Light("lamp\tone", kOxLightInfinite, {1, 1, 1});
    Camera("cam\r\nera");
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body.what);
        ox_SCENE* back = SavedAndOpened(scene_, body.version);
        ASSERT_NE(back, nullptr);
        std::map<std::string, int> kinds;
        for (int i = 0; back->AllNodes() && i < back->AllNodes()->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(back->AllNodes()->Get(i));
            if (node->NodeType() == kOxNodeCamera && static_cast<ox_CAMERA*>(node)->IsDefaultCamera())
                continue;
            const std::string name = NameOf(node);
            EXPECT_EQ(name.find_first_of("\r\n\t"), std::string::npos) << name;
            kinds[name] = node->NodeType();
        }
        // A null comes back as an empty mesh.
        const std::map<std::string, int> expected = {{"boxAddLightx", kOxNodeMesh},
                                                     {"nullLightName y", kOxNodeMesh},
                                                     {"Light", kOxNodeLight},
                                                     {"lampone", kOxNodeLight},
                                                     {"camera", kOxNodeCamera}};
        EXPECT_EQ(kinds, expected);
    }
}

TEST_F(LwsSave, AnLwobObjectOfTheSceneGetsItsUViewFileBesideIt) {
    // The texture's picture did not load (no picture plug-in reads it): the object names it all
    // the same, and its ".uv" file is saved with it.
    ASSERT_EQ(api_->SetOptionInt(&kLwoTypeId, "SaveVersion", 0), 1);
    material_->SetProperty(0x4000 + 8, reinterpret_cast<intptr_t>("maps/IMAGE2.jpg"));
    ASSERT_EQ(material_->GetChannelPicture(0), nullptr);
    Mesh("box");
    ASSERT_EQ(Save(), 1);
    ASSERT_EQ(api_->SetOptionInt(&kLwoTypeId, "SaveVersion", 1), 1);
    EXPECT_EQ(FileBytes(dir_.File("scene/box.lwo")).substr(8, 4), "LWOB");
    const std::string uv = FileBytes(dir_.File("scene/box.uv"));
    EXPECT_NE(uv.find("\r\nIMAGE2.jpg\r\n"), std::string::npos) << uv;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.File("scene")))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"box.lwo", "box.uv", "out.lws"}));
}

// Keys and values that are no finite number: a save of either layout leaves them out and names
// their item in one warning (a camera's roll in a warning of its own), writes no "nan" or "inf",
// keeps the item's other keys, and leaves the scene's time and its nodes where they stood.
TEST_F(LwsSave, KeysAndValuesThatAreNoFiniteNumberAreLeftOutWithOneWarning) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    animation->SetRate(30);
    // A null keyed at 0, 0.5 and 1 s by a place, a turn or a scale; the middle key's value given.
    const auto moved = [&](int kind, ox_VECTOR middle) {
        ox_DUMMY* dummy = Null("Moved");
        ox_NODE_ANIMATION* track = animation->GetNodeAnimation(dummy);
        const ox_VECTOR values[3] = {{0, 0, 0}, middle, {0.5f, 1, 1.5f}};
        for (int k = 0; k < 3; ++k) {
            const float time = 0.5f * static_cast<float>(k);
            ox_VECTOR v = values[k];
            if (kind == kOxTrackRotation) {
                animation->GetNodeAnimation(dummy)->AddRotationKey(time)->SetEuler(&v);
                continue;
            }
            if (kind == kOxTrackScale) {
                v = {v.x + 1, v.y + 1, v.z + 1};
                track->AddScaleKey(time)->SetValue(&v);
                continue;
            }
            track->AddPositionKey(time)->SetValue(&v);
        }
    };
    // A light whose property track (400 colour, 401 intensity) is keyed at 0, 0.5 and 1 s.
    const auto lit = [&](int property, float middle) {
        ox_LIGHT* light = Light("Lamp", kOxLightPoint, {1, 1, 1});
        ox_KEYTRACK* track = animation->GetValueTrack(light, property);
        for (const auto& [time, value] : {std::pair{0.0f, 0.25f}, {0.5f, middle}, {1.0f, 0.75f}}) {
            const ox_VECTOR v = {value, value, value};
            property == 401 ? track->AddKey(time)->SetFloat(value) : track->AddKey(time)->SetVector(&v);
        }
    };
    const struct {
        const char* what;
        std::function<void()> build;
        const char* item;
        const char* warning;  // what the one warning says
        bool keysKept;        // the item's finite keys play as before
    } kCases[] = {
        {"a place of minus infinity", [&] { moved(kOxTrackPosition, {-inf, 0, 0}); }, "\"Moved\"", "no finite number", true},
        {"a turn that is no number", [&] { moved(kOxTrackRotation, {0, nan, 0}); }, "\"Moved\"", "no finite number", true},
        {"a scale of infinity", [&] { moved(kOxTrackScale, {1, inf, 1}); }, "\"Moved\"", "no finite number", true},
        {"places that are all no number",
         [&] {
             ox_NODE_ANIMATION* track = animation->GetNodeAnimation(Null("Moved"));
             for (const float time : {0.0f, 1.0f}) {
                 const ox_VECTOR v = {nan, nan, nan};
                 track->AddPositionKey(time)->SetValue(&v);
             }
         },
         "\"Moved\"", "no finite number", false},
        {"a light's intensity key that is no number", [&] { lit(401, nan); }, "\"Lamp\"", "no finite number", true},
        {"a light's colour key of infinity", [&] { lit(400, inf); }, "\"Lamp\"", "no finite number", true},
        {"a light's intensity that is no number", [&] { Light("Lamp", kOxLightSpot, {1, 1, 1})->intensity = nan; },
         "\"Lamp\"", "no finite number", false},
        {"a camera's roll that is no number",
         [&] {
             ox_CAMERA* camera = Camera("Cam");
             camera->SetFlags(camera->Flags() | kOxNodeSelected);
             const ox_MATRIX at = Turned(0, 0, 0, {0, -8, 1});
             camera->SetMatrix(&at);
             ox_KEYTRACK* roll = animation->GetValueTrack(camera, 500);
             for (const auto& [time, angle] : {std::pair{0.0f, 0.0f}, {0.5f, nan}, {1.0f, 0.5f}})
                 roll->AddKey(time)->SetFloat(angle);
         },
         "\"Cam\"", "roll", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_ = NewScene();
        animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
        animation->SetRate(30);
        c.build();
        animation->Prepare(0);
        animation->SetTime(0.25f);
        std::vector<ox_MATRIX> before;
        for (int i = 0; i < scene_->AllNodes()->Count(); ++i)
            before.push_back(static_cast<ox_NODE*>(scene_->AllNodes()->Get(i))->Matrix());
        // The original at the finite keys' times.
        std::vector<ox_MATRIX> kept;
        for (const float time : {0.0f, 1.0f}) {
            animation->SetTime(time);
            kept.push_back(NodeNamed(scene_, "Moved") ? NodeNamed(scene_, "Moved")->Matrix() : ox_MATRIX{});
        }
        animation->SetTime(0.25f);
        for (const auto& body : kBodies) {
            SCOPED_TRACE(body.what);
            OxClearMessageLog();
            ox_SCENE* back = SavedAndOpened(scene_, body.version);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(NonFiniteWords(FileBytes(dir_.File("v" + std::to_string(body.version) + "/out.lws"))),
                      std::vector<std::string>{});
            const std::vector<plugintest::LogLine> log = Log();
            ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
            EXPECT_EQ(log[0].kind, 2);
            EXPECT_NE(log[0].text.find(c.item), std::string::npos) << log[0].text;
            EXPECT_NE(log[0].text.find(c.warning), std::string::npos) << log[0].text;
            if (c.keysKept && NodeNamed(back, "Moved")) {
                auto* played = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
                ASSERT_NE(played, nullptr);
                for (int k = 0; k < 2; ++k) {
                    played->SetTime(static_cast<float>(k));
                    EXPECT_LT(Difference(NodeNamed(back, "Moved")->Matrix(), kept[static_cast<size_t>(k)]), 1e-4) << k;
                }
            }
            if (c.keysKept && NodeNamed(back, "Lamp")) {
                auto* played = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
                ASSERT_NE(played, nullptr);
                const bool colour = std::string(c.what).find("colour") != std::string::npos;
                ox_KEYTRACK* track = played->FindValueTrack(NodeNamed(back, "Lamp"), colour ? 400 : 401);
                ASSERT_NE(track, nullptr);
                for (const auto& [time, value] : {std::pair{0.0f, 0.25f}, {1.0f, 0.75f}}) {
                    ox_VECTOR v = {0, 0, 0};
                    ASSERT_EQ(track->Evaluate(time, &v), 1);
                    EXPECT_NEAR(v.x, value, 1e-6) << time;
                    if (colour) {
                        EXPECT_NEAR(v.y, value, 1e-6) << time;
                        EXPECT_NEAR(v.z, value, 1e-6) << time;
                    }
                }
            }
            EXPECT_FLOAT_EQ(animation->GetTime(), 0.25f);
            // Bit for bit: a node the scene's time places where no number says stays there too.
            for (int i = 0; i < scene_->AllNodes()->Count(); ++i) {
                const ox_MATRIX now = static_cast<ox_NODE*>(scene_->AllNodes()->Get(i))->Matrix();
                EXPECT_EQ(std::memcmp(&now, &before[static_cast<size_t>(i)], sizeof now), 0) << "node " << i << " moved";
            }
        }
    }
}

TEST_F(LwsSave, BonesLeftOutAreCountedInOneWarning) {
    Mesh("body");
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(scene_->CreateBone(), nullptr);
    OxClearMessageLog();
    ASSERT_EQ(Save(), 1);
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "LightWave scene export: 3 bones not saved (the scene keeps no skeleton)"),
              1);
    // A scene without bones says nothing of them.
    ox_SCENE* plain = NewScene();
    std::swap(scene_, plain);
    Mesh("body");
    OxClearMessageLog();
    ASSERT_EQ(Save("plain/out.lws"), 1);
    std::swap(scene_, plain);
    for (const std::string& m : Messages())
        EXPECT_EQ(m.find("bone"), std::string::npos) << m;
}

// The glossiness of each surface in an object file, in file order (the first value of every GLOS).
std::vector<float> GlossinessOf(const std::string& object) {
    std::vector<float> out;
    for (size_t at = object.find("GLOS"); at != std::string::npos && at + 10 <= object.size();
         at = object.find("GLOS", at + 4)) {
        uint32_t bits = 0;
        for (size_t k = 0; k < 4; ++k)
            bits = bits << 8 | static_cast<uint8_t>(object[at + 6 + k]);
        float value;
        std::memcpy(&value, &bits, 4);
        out.push_back(value);
    }
    return out;
}

// A surface's glossiness goes through a scene saved with its objects, opened again and saved
// again: the first save writes the glossiness as the material holds it (within what the material
// can hold), every later save the same. Glossiness outside that range settles at its edge on the
// first save; a surface without GLOS takes the scene's default. The saved scene is opened both as
// the viewer opens it (the scene committed) and through the scene import alone, whose materials
// are not committed when the save comes.
TEST_F(LwsSave, SurfaceGlossinessIsKeptThroughRepeatedSceneSaves) {
    using namespace lwotest::bytes;
    const struct {
        const char* what;
        bool given;
        float glos;
        float first;  // what the first save writes; NaN where the scene's default decides
    } kCases[] = {
        {"none given", false, 0, std::nanf("")},
        {"0", true, 0.0f, 0.0f},
        {"0.1", true, 0.1f, 0.1f},
        {"0.4", true, 0.4f, 0.4f},
        {"0.9, the highest the material holds", true, 0.9f, 0.9f},
        {"1", true, 1.0f, 0.9f},
        {"-0.3, a power under 1 when read", true, -0.3f, -0.1f},
    };
    for (const bool committed : {true, false}) {
        for (size_t n = 0; n < std::size(kCases); ++n) {
            const auto& c = kCases[n];
            SCOPED_TRACE(std::string(c.what) + (committed ? ", opened as the viewer opens it" : ", imported alone"));
            const std::string folder = (committed ? "viewer" : "import") + std::to_string(n);
            std::string surface = S0("Shiny") + S0("") + Sub("COLR", F4(1) + F4(1) + F4(1) + VX(0));
            if (c.given)
                surface += Sub("GLOS", F4(c.glos) + VX(0));
            const std::string object =
                Form(Chunk("TAGS", S0("Shiny")) + Layer(1, "l") +
                     Chunk("PNTS", F4(0) + F4(0) + F4(0) + F4(1) + F4(0) + F4(0) + F4(0) + F4(1) + F4(0)) +
                     Chunk("POLS", std::string("FACE") + U2(3) + VX(0) + VX(1) + VX(2)) +
                     Chunk("PTAG", std::string("SURF") + VX(0) + U2(0)) + Chunk("SURF", surface));
            std::string opened = folder + "/object.lwo";
            fs::create_directories(dir_.File(folder));
            std::ofstream(dir_.File(opened), std::ios::binary) << object;
            std::vector<float> written;
            for (int cycle = 0; cycle < 3; ++cycle) {
                SCOPED_TRACE("save " + std::to_string(cycle + 1));
                ox_SCENE* scene = cycle == 0 || committed ? Open(dir_.File(opened)) : Load(opened);
                ASSERT_NE(scene, nullptr);
                const std::string saved = folder + "/cycle" + std::to_string(cycle) + "/scene.lws";
                fs::create_directories(fs::path(dir_.File(saved)).parent_path());
                ASSERT_EQ(scene->SaveFileA(dir_.File(saved).c_str(), &kLwsTypeId, 0), 1);
                std::vector<float> glos;
                for (const auto& file : fs::directory_iterator(fs::path(dir_.File(saved)).parent_path()))
                    if (file.path().extension() == ".lwo")
                        for (float value : GlossinessOf(FileBytes(file.path().string())))
                            glos.push_back(value);
                ASSERT_EQ(glos.size(), 1u);
                if (cycle == 0 && !std::isnan(c.first)) {
                    EXPECT_NEAR(glos[0], c.first, 1e-6);
                } else if (cycle > 0) {
                    EXPECT_FLOAT_EQ(glos[0], written[0]);
                }
                written = glos;
                opened = saved;
            }
        }
    }
}

}  // namespace
