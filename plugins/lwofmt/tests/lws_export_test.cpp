// Saving LightWave scenes: the lines of both layouts, the object files beside the scene, the item
// numbering, and the files read back through the plug-in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "lwo_module.h"
#include "lwo_test_engine.h"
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
#include "ox_scene.h"
#include "ox_stubs.h"
#include "ox_text.h"
#include "scratch_dir.h"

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

using plugintest::NameOf;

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
    EXPECT_EQ(lines[type + 3], "TargetObject 3");  // Aim follows the two meshes
    // The selected second camera: its first key stands at x = 2.
    ASSERT_LT(camera + 4, lines.size());
    EXPECT_EQ(lines[camera + 2], "6");
    EXPECT_EQ(Numbers(lines[camera + 4]).at(0), 2);
    EXPECT_EQ(lines.at(IndexOf(lines, "EndBehavior 1", camera) + 1), "TargetObject 0");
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

TEST(LwsNumbers, FloatsReadBackAsTheSameFloat) {
    const float values[] = {12345.678f, 0.1f, -2.5e-30f, 3.4028235e38f, 1.0f / 3, 16777217.0f, 1e-45f};
    for (float v : values) {
        std::string text;
        LwsAppendFloat(text, v);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
        EXPECT_LE(text.size(), 15u) << text;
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
    EXPECT_EQ(CountOf(lines, "ZoomFactor 1"), 1u);
    EXPECT_EQ(CountOf(lines, "LightColor 0.25 0.5 1"), 1u);
    EXPECT_EQ(CountOf(lines, "LightType 0"), 1u);
    EXPECT_EQ(CountOf(lines, "NumChannels 9"), 2u);
    EXPECT_EQ(CountOf(lines, "NumChannels 6"), CountOf(lines, "AddLight") + CountOf(lines, "AddCamera"));
    EXPECT_EQ(CountOf(lines, "AddLight"), 1u);
    // The last item's last line comes straight before the closing lines.
    const size_t current = IndexOf(lines, "CurrentObject 0");
    ASSERT_LT(current, lines.size());
    EXPECT_EQ(lines[current - 1], "FieldRendering 0");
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

    // The turning angle channel (of channels 3 to 5 the one that changes most) of the five
    // rotation keys, in radians and without a jump of a turn.
    std::vector<double> values;
    double widest = -1;
    for (const char* channel : {"Channel 3", "Channel 4", "Channel 5"}) {
        const size_t at = IndexOf(lines, channel, IndexOf(lines, "AddNullObject spin"));
        ASSERT_LT(at + 7, lines.size());
        EXPECT_EQ(lines[at + 2], "  5");
        std::vector<double> these;
        for (int k = 0; k < 5; ++k)
            these.push_back(Numbers(lines[at + 3 + k]).at(0));
        const auto [low, high] = std::minmax_element(these.begin(), these.end());
        if (*high - *low > widest) {
            widest = *high - *low;
            values = these;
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

    // A folder that does not exist: the object is a null item and the failure is told.
    const std::string missing = dir_.File("missing/out.lws");
    NamedStream lost(OxToWide(missing));
    ASSERT_EQ(LwsExport(&lost, scene_), 1);
    const std::vector<std::string> body = SplitLines(lost.bytes);
    const size_t null = IndexOf(body, "AddNullObject box");
    ASSERT_LT(null + 3, body.size());
    EXPECT_EQ(body[null + 2], "ObjectMotion (unnamed)");
    const std::vector<std::string> messages = Messages();
    const auto failed = std::find(messages.begin(), messages.end(), "File creation failed:");
    ASSERT_NE(failed, messages.end());
    ASSERT_NE(failed + 1, messages.end());
    EXPECT_EQ(*(failed + 1), dir_.File("missing/box.lwo"));

    // A refused write fails the export.
    NamedStream refused(u"");
    refused.refuse = true;
    EXPECT_EQ(LwsExport(&refused, scene_), 0);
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

}  // namespace
