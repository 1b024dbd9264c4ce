// Scenes as the viewer opens them, through the plug-in loaded by an engine the test starts, and
// the scene reader driven directly (the object search, the questions to the user, the grammar of
// each scene version). Objects are built here chunk by chunk; real scenes come from Debian's
// assimp-testmodels.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lwo_bytes.h"
#include "lwo_entry.h"
#include "lwo_module.h"
#include "lws_pages.h"
#include "lws_reader.h"
#include "lws_sampling_internal.h"
#include "lwo_test_engine.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_filetype.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_plugins.h"
#include "ox_scene.h"
#include "ox_skin.h"
#include "ox_text.h"
#include "scratch_dir.h"
#include "win32_shell_testing.h"
#include "win32_ui_testing.h"

namespace {

namespace fs = std::filesystem;

constexpr float kDegrees = 3.14159265358979323846f / 180.0f;

// ---- Objects ----------------------------------------------------------------------------------------

using namespace lwotest::bytes;

// A layer of one triangle at the given points.
std::string Triangle(int number, const std::string& name, float z) {
    std::string points;
    for (float p : {1.0f, 2.0f, z, 4.0f, 5.0f, z, 7.0f, 8.0f, z + 1})
        points += F4(p);
    return Layer(number, name) + Chunk("PNTS", points) + Chunk("POLS", "FACE" + U2(3) + U2(0) + U2(1) + U2(2));
}

using plugintest::NameOf;

template <typename T>
std::vector<T*> ListOf(ox_PTRLIST* list) {
    std::vector<T*> out;
    for (int i = 0; list && i < list->Count(); ++i)
        out.push_back(static_cast<T*>(list->Get(i)));
    return out;
}

template <typename T>
T* Named(ox_PTRLIST* list, const std::string& name) {
    for (T* node : ListOf<T>(list))
        if (NameOf(node) == name)
            return node;
    return nullptr;
}

std::u16string Slashed(std::u16string path) {
    for (char16_t& c : path)
        if (c == u'\\')
            c = u'/';
    return path;
}

class LwsImport : public lwotest::LwoEngineTest {
protected:
    void SetUp() override {
        fs::create_directories(dir_.File("plugins"));
#ifdef OXEXT_PLUGIN
        // The engine's "TCB" spline comes from the services plug-in beside it.
        if (WithSplines())
            fs::copy_file(OXEXT_PLUGIN, dir_.File("plugins/oxext.oxd"));
#endif
        ASSERT_NO_FATAL_FAILURE(LwoEngineTest::SetUp());
        // The reader of this test program works on the same engine.
        LwoSetApi(api_, nullptr);
    }
    void TearDown() override {
        readers_.clear();
        for (ox_IOSTREAM* s : streams_)
            s->Release();
        LwsSetChooser(nullptr);
        LwsSetSearchLog(nullptr, nullptr);
        LwsSetSkipAll(1);
        LwsForgetRecentFolders();
        LwoLoad() = LwoLoadContext{};
        LwoSetApi(nullptr, nullptr);
        LwoEngineTest::TearDown();
    }

    // A reader of this program over the text: from a file when a path is given (the search then
    // knows the scene's folder), else from memory.
    TLWSReader* Reader(const std::string& text, const std::string& file = "") {
        ox_IOSTREAM* in = nullptr;
        if (!file.empty()) {
            in = api_->OpenStreamA(nullptr, Write(file, text).c_str(), 0x901);
        } else {
            in = api_->OpenStreamA(nullptr, nullptr, 0x303);
            if (in) {
                in->Write(text.data(), static_cast<int>(text.size()));
                in->Seek(0, 0);
            }
        }
        EXPECT_NE(in, nullptr);
        streams_.push_back(in);
        readers_.push_back(std::make_unique<TLWSReader>(in, NewScene()));
        return readers_.back().get();
    }
    virtual bool WithSplines() const { return true; }
    void SetContentFolders(const std::vector<std::string>& folders) {
        for (size_t i = 0; i < folders.size(); ++i)
            api_->SetOptionString(&kLwsTypeId, ("Folders\\" + std::to_string(i)).c_str(), OxToWide(folders[i]).c_str());
    }

    std::vector<ox_IOSTREAM*> streams_;
    std::vector<std::unique_ptr<TLWSReader>> readers_;
};

// What the chooser of the tests was asked, and what it answers.
struct ChooserScript {
    int asked = 0;
    std::vector<std::u16string> answers;  // chosen files in turn; none left: cancel
    bool skipAll = false;                 // a cancel presses "Skip All"
};
ChooserScript* g_script = nullptr;
int ScriptedChooser(HWND, char16_t* path, int units, const char16_t*) {
    ++g_script->asked;
    if (g_script->answers.empty()) {
        path[0] = 0;
        if (g_script->skipAll)
            LwsSetSkipAll(0);
        return 0;
    }
    const std::u16string answer = g_script->answers.front();
    g_script->answers.erase(g_script->answers.begin());
    EXPECT_LT(answer.size(), static_cast<size_t>(units));
    std::copy(answer.begin(), answer.end(), path);
    path[answer.size()] = 0;
    return 1;
}

// ---- A scene through the engine ------------------------------------------------------------------------

TEST_F(LwsImport, ReadsEveryKindOfItemAndFlipsTheSceneOnce) {
    const std::string car = Write("content/Objects/car.lwo", Form(Triangle(0, "", 3)));
    Write("content/Objects/layered.lwo", Form(Triangle(0, "one", 0) + Triangle(1, "two", 5)));
    SetContentFolders({dir_.File("content")});
    api_->SetOptionInt(&kLwsTypeId, "propmt0", 0);
    const std::string scenePath = Write("scenes/a.lws",
                                        "LWSC\n3\n\nFirstFrame 1\nLastFrame 60\nFramesPerSecond 25\n"
                                        "LoadObject Objects\\car.lwo\nShadowOptions 2\n"
                                        "LoadObjectLayer 2 Objects\\layered.lwo\n"
                                        "AddNullObject Null.001\n"
                                        "AddLight\nLightName Spot\nLightType 2\nLightColor 0.5 0.25 1\n"
                                        "  ConeAngle 20\n\tEdgeAngle 10\n"
                                        "AddCamera\nCameraName Cam\nZoomFactor 3.2\n"
                                        "AddBone\nBoneName Bone1\nBoneRestLength 2\n");
    ox_SCENE* scene = Open(scenePath);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->FormatName(), u"Lightwave scene 6.0");

    std::vector<std::string> meshes;
    for (ox_MESH* mesh : ListOf<ox_MESH>(scene->Meshes()))
        meshes.push_back(NameOf(mesh));
    EXPECT_EQ(meshes, (std::vector<std::string>{"car", "two", "Null"}));

    // The object arrives as the object type alone gives it: flipped once, by the scene.
    ox_SCENE* alone = Open(car);
    ASSERT_NE(alone, nullptr);
    ox_MESH* reference = ListOf<ox_MESH>(alone->Meshes()).at(0);
    ox_MESH* inScene = Named<ox_MESH>(scene->Meshes(), "car");
    ASSERT_EQ(inScene->vertexCount, 3);
    ASSERT_EQ(reference->vertexCount, 3);
    EXPECT_NE(reference->vertices[0].z, 3.0f);  // a flip shows in the vertices
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(inScene->vertices[i].x, reference->vertices[i].x);
        EXPECT_EQ(inScene->vertices[i].y, reference->vertices[i].y);
        EXPECT_EQ(inScene->vertices[i].z, reference->vertices[i].z);
    }
    EXPECT_EQ(inScene->GetProperty(102, nullptr), 0);  // ShadowOptions 2: casts, does not receive
    EXPECT_NE(inScene->GetProperty(101, nullptr), 0);

    ox_LIGHT* light = Named<ox_LIGHT>(scene->Lights(), "Spot");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->kind, kOxLightSpot);
    EXPECT_FLOAT_EQ(light->colour.y, 0.25f);
    EXPECT_NEAR(light->outer, 25 * kDegrees, 1e-6);
    EXPECT_NEAR(light->inner, 15 * kDegrees, 1e-6);

    ox_CAMERA* camera = Named<ox_CAMERA>(scene->Cameras(), "Cam");
    ASSERT_NE(camera, nullptr);
    EXPECT_NEAR(camera->GetFov() / kDegrees, 35.11f, 1e-3);

    ox_BONE* bone = nullptr;
    for (ox_NODE* node : ListOf<ox_NODE>(scene->AllNodes()))
        if (node->NodeType() == kOxNodeBone)
            bone = static_cast<ox_BONE*>(node);
    ASSERT_NE(bone, nullptr);
    EXPECT_EQ(NameOf(bone), "Bone1");
    EXPECT_EQ(bone->falloff, 1.0f);

    // The objects are recorded with the path found; a layer with its own kind.
    int links = 0;
    for (const ox_LINKEDFILE* link = scene->LinkedFiles(); link; link = link->next) {
        const std::u16string name = link->name ? link->name : u"";
        if (name == u"Objects\\car.lwo") {
            ++links;
            EXPECT_EQ(std::u16string(link->typeText), u"Object");
            EXPECT_EQ(Slashed(link->path), Slashed(OxToWide(car)));
        } else if (name == u"Objects\\layered.lwo") {
            ++links;
            EXPECT_EQ(std::u16string(link->typeText), u"*Object");
            EXPECT_EQ(link->value, 0);
        }
    }
    EXPECT_EQ(links, 2);
}

TEST_F(LwsImport, TheFirstImportSeedsTheContentFolder) {
    const std::string scenePath = Write("a.lws", "LWSC\n3\nAddNullObject N\n");
    ASSERT_NE(Open(scenePath), nullptr);
    char folder[64] = {};
    api_->GetOptionStringA(&kLwsTypeId, "Folders\\0", folder, sizeof folder);
    EXPECT_STREQ(folder, "c:\\newtek");
    EXPECT_EQ(api_->GetOptionInt(&kLwsTypeId, "propmt0", 1), 0);
    // Later imports keep what the user set.
    api_->SetOptionStringA(&kLwsTypeId, "Folders\\0", "mine");
    ASSERT_NE(Open(scenePath), nullptr);
    api_->GetOptionStringA(&kLwsTypeId, "Folders\\0", folder, sizeof folder);
    EXPECT_STREQ(folder, "mine");
}

// Debian's assimp-testmodels: scenes of versions 2, 3 and 5, each with one cube, light and camera.
TEST_F(LwsImport, ReadsTheSampleScenes) {
    const fs::path models = plugintest::AssimpLwsScenes(dir_.Path());
    if (models.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    api_->SetOptionInt(&kLwsTypeId, "propmt0", 0);
    api_->SetOptionInt(&kLwsTypeId, "prompt2", 0);
    int scenes = 0;
    for (const auto& entry : fs::directory_iterator(models)) {
        if (entry.path().extension() != ".lws")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++scenes;
        const std::string copy = dir_.File(entry.path().filename().string());
        fs::copy_file(entry.path(), copy);
        ox_SCENE* scene = Open(copy);
        ASSERT_NE(scene, nullptr);
        const auto meshes = ListOf<ox_MESH>(scene->Meshes());
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0]->faceCount, 6);
        EXPECT_EQ(NameOf(meshes[0]), "simple_cube") << "the cube came from its file";
        const auto lights = ListOf<ox_LIGHT>(scene->Lights());
        ASSERT_EQ(lights.size(), 1u);
        EXPECT_EQ(NameOf(lights[0]), "Light");
        std::vector<ox_CAMERA*> cameras;
        for (ox_CAMERA* c : ListOf<ox_CAMERA>(scene->Cameras()))
            if (!c->IsDefaultCamera())
                cameras.push_back(c);
        ASSERT_EQ(cameras.size(), 1u);
        EXPECT_EQ(NameOf(cameras[0]), "Camera");
        EXPECT_NEAR(cameras[0]->GetFov() / kDegrees, 35.11f, 1e-3);
    }
    EXPECT_EQ(scenes, 14);
}

// The callbacks of this program's copy of the plug-in, called directly on an engine without
// plug-ins, so that the test reaches into a scene import while it runs: an object read alone on
// another thread meanwhile is flipped as always, whatever the import tells its own object loads.
std::vector<float> ReadAloneZ(OX_API* api, const std::string& path) {
    std::vector<float> z;
    ox_IOSTREAM* in = api->OpenStreamA(nullptr, path.c_str(), 0x901);
    ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
    if (in && scene && LwoFormatCallback(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1))
        for (ox_MESH* mesh : ListOf<ox_MESH>(scene->Meshes()))
            for (int i = 0; i < mesh->vertexCount; ++i)
                z.push_back(mesh->vertices[i].z);
    if (scene)
        scene->Release();
    if (in)
        in->Release();
    return z;
}
struct FlipWatch {
    OX_API* api;
    std::string object;
    int loads = 0;
    std::vector<float> z;  // of the object read alone, during the import
};
void ReadAloneMeanwhile(const char16_t*, void* user) {
    auto* watch = static_cast<FlipWatch*>(user);
    ++watch->loads;
    std::thread other([watch] { watch->z = ReadAloneZ(watch->api, watch->object); });
    other.join();
}

TEST(LwsImportThreads, AnObjectReadAloneDuringASceneImportIsFlipped) {
    ScratchDir dir;
    fs::create_directories(dir.File("plugins"));
    OX_API* api = lwotest::StartEngine(dir);
    ASSERT_NE(api, nullptr);
    LwoSetApi(api, nullptr);
    api->SetOptionInt(&kLwsTypeId, "propmt0", 0);
    const std::string object = dir.File("car.lwo");
    std::ofstream(object, std::ios::binary) << Form(Triangle(0, "", 3));
    std::ofstream(dir.File("a.lws")) << "LWSC\n3\nLoadObject car.lwo\n";

    const std::vector<float> flipped = ReadAloneZ(api, object);
    ASSERT_EQ(flipped.size(), 3u);
    EXPECT_NE(flipped[0], 3.0f);

    FlipWatch watch{api, object, 0, {}};
    LwsSetObjectLoadWatch(ReadAloneMeanwhile, &watch);
    ox_IOSTREAM* in = api->OpenStreamA(nullptr, dir.File("a.lws").c_str(), 0x901);
    ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
    EXPECT_EQ(LwsFormatCallback(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1), 1);
    LwsSetObjectLoadWatch(nullptr, nullptr);
    EXPECT_EQ(watch.loads, 1);
    EXPECT_EQ(watch.z, flipped);
    in->Release();
    scene->Release();
    LwoLoad() = LwoLoadContext{};
    LwoSetApi(nullptr, nullptr);
    lwotest::StopEngine();
}

// ---- The reader's grammar ------------------------------------------------------------------------------

// A 5.6 scene cut inside its last key's second line, at every place in it: it opens with the one
// warning that it was read only in part, and no other message.
TEST_F(LwsImport, AFiveSixKeyCutInsideItsSecondLineWarnsOnce) {
    const std::string head = "LWSC\n1\n\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n\nAddNullObject N\n"
                             "ObjectMotion (unnamed)\n9\n2\n0 0 0 0 0 0 1 1 1\n0 0 0 0 0\n1 2 3 0 0 0 1 1 1\n";
    const std::string second = "30 0 0.5 0.25 0.125\n";
    for (size_t cut = 0; cut + 1 < second.size(); ++cut) {
        SCOPED_TRACE("the second line cut to \"" + second.substr(0, cut) + "\"");
        OxClearMessageLog();
        TLWSReader* reader = Reader(head + second.substr(0, cut));
        EXPECT_EQ(reader->Read(), 1);
        EXPECT_EQ(Log(), (std::vector<plugintest::LogLine>{{2, "lws: the file ends early; it was read only in part"}}));
    }
}

TEST_F(LwsImport, AcceptsOnlyAHeaderWithItsVersionAndAnItem) {
    const struct {
        const char* text;
        int result;
        int version;
        bool told;  // an error says why nothing was read
    } kCases[] = {
        {"lwsc\n3\nAddNullObject N\nAmbientColor 0 0 0\n", 1, 3, false},
        {"  LWSC  \r\n\r\n\t 5 extra\r\nAddNullObject N\r\nAmbientColor 0 0 0\r\n", 1, 5, false},
        // The header alone, or a file cut before its first item (even before its version), holds
        // nothing to open.
        {"lwsc\n3\n", 0, 3, true},
        {"LWSC\n3\n\nFirstFrame 1\nLastFrame 60\nFramesPerSecond 30\n\nAmbientColor 0 0 0\n", 0, 3, true},
        {"LWSC\n", 0, 0, true},
        {"LWSC", 0, 0, true},
        {"LWSC\n\n \n", 0, 0, true},
        {"LWOB\n3\n", 0, 0, false},
        {"", 0, 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        OxClearMessageLog();
        TLWSReader* reader = Reader(c.text);
        EXPECT_EQ(reader->Read(), c.result);
        EXPECT_EQ(reader->Version(), c.version);
        const auto log = Log();
        EXPECT_EQ(log.size(), c.told ? 1u : 0u);
        if (c.told && !log.empty()) {
            EXPECT_EQ(log[0].kind, 1);
            EXPECT_EQ(log[0].text, "lws: the file holds no item; no scene is read");
        }
    }
}

TEST_F(LwsImport, KeepsTheSceneTimings) {
    const struct {
        const char* lines;
        float step;
        float rate;
    } kCases[] = {
        {"FrameStep 0\n", 1.0f, 30.0f},
        {"FrameStep -2\n", 1.0f, 30.0f},
        {"FrameStep 2.5\nFramesPerSecond 24\n", 2.5f, 24.0f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.lines);
        TLWSReader* reader = Reader(std::string("LWSC\n3\n") + c.lines + "AddNullObject N\nAmbientColor 0 0 0\n");
        ASSERT_EQ(reader->Read(), 1);
        EXPECT_EQ(reader->FrameStep(), c.step);
        EXPECT_EQ(reader->FramesPerSecond(), c.rate);
        auto* animation = static_cast<ox_ANIMATION*>(scenes_.back()->GetAnimation(0));
        ASSERT_NE(animation, nullptr);
        EXPECT_EQ(animation->GetRate(), c.rate);
    }
}

TEST_F(LwsImport, ReadsTheOlderGrammar) {
    TLWSReader* reader = Reader(
        "LWSC\n1\n"
        "LoadObject Objects\\body.lwo\n"
        "LoadObjectLayer 1 stray.lwo\n"  // no item of this grammar: passed over in the block
        "AddBone\nBoneName A\nParentObject 7\n"
        "AddBone\nBoneName B\n"
        "AddLight\nLightName L\nLightColor 255 128 0\nLightType 3\n"
        "ShowCamera 1 -1 0.1 0.8 0.1\nZoomFactor 1.0\n");
    api_->SetOptionInt(&kLwsTypeId, "prompt2", 0);
    ASSERT_EQ(reader->Read(), 1);
    // The bones made inside the object's block form a chain under it and leave the item list
    // once linked.
    const auto& items = reader->Items();
    ASSERT_EQ(items.size(), 3u);
    ox_NODE* body = items[0]->node;
    EXPECT_EQ(NameOf(body), "body");
    std::map<std::string, ox_NODE*> bones;
    for (ox_NODE* node : ListOf<ox_NODE>(scenes_.back()->AllNodes()))
        if (node->NodeType() == kOxNodeBone)
            bones[NameOf(node)] = node;
    ASSERT_EQ(bones.size(), 2u);
    EXPECT_EQ(bones["A"]->Parent(), body);  // the nesting wins over its ParentObject
    EXPECT_EQ(bones["B"]->Parent(), bones["A"]);
    // Out of the numbering, the bones are still posed and bound to the object of their block.
    ASSERT_EQ(reader->FixLightWaveHierarchy(), 1);
    for (const char* name : {"A", "B"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(bones[name]->PivotMatrix(), nullptr);
        auto* bone = static_cast<ox_BONE*>(bones[name]);
        ASSERT_EQ(bone->GetTargetCount(), 1);
        EXPECT_EQ(bone->GetTarget(0), body);
    }

    auto* light = static_cast<ox_LIGHT*>(items[1]->node);
    ASSERT_EQ(light->NodeType(), kOxNodeLight);
    EXPECT_FLOAT_EQ(light->colour.x, 1.0f);
    EXPECT_NEAR(light->colour.y, 0.502f, 1e-3);
    EXPECT_FLOAT_EQ(light->colour.z, 0.0f);
    EXPECT_EQ(light->kind, kOxLightPoint);  // LightType 3 keeps the kind it was made with

    ASSERT_EQ(items[2]->node->NodeType(), kOxNodeCamera);
    EXPECT_NEAR(static_cast<ox_CAMERA*>(items[2]->node)->GetFov() / kDegrees, 90.0f, 1e-4);
}

TEST_F(LwsImport, TakesNamesAndPathsFromTheirLines) {
    api_->SetOptionInt(&kLwsTypeId, "prompt2", 0);
    const std::string longName(3000, 'n');
    const struct {
        std::string text;
        std::string name;
    } kCases[] = {
        {"LWSC\n3\nAddNullObject Null.001\n", "Null"},
        {"LWSC\n3\nLoadObjectLayer 1 [3] Objects\\car.lwo\n", "car"},
        {"LWSC\n3\nLoadObjectLayer 2 [3]\n", ""},  // nothing behind the bracket
        {"LWSC\n3\nLoadObjectLayer 2 [3\n", "[3"},
        {"LWSC\n3\nLoadObjectLayer\n", ""},
        {"LWSC\n3\nLoadObject a/b/c.d.lwo\n", "c.d"},
        {"LWSC\n5\nLoadObjectLayer 1 10000000 Objects/cube.lwo\n", "cube"},
        {"LWSC\n5\nAddNullObject 10000001 Null.001\n", "Null"},
        {"LWSC\n3\nAddNullObject 10000001 Null\n", "10000001 Null"},  // no item ids before version 4
        // A ']' or '[' inside the name is part of it; a bracketed id only as the word after the layer.
        {"LWSC\n5\nLoadObjectLayer 1 10000000 odd name {a};b,c \"q\" [x] <y> \xC3\xA9.lwo\n",
         "odd name {a};b,c \"q\" [x] <y> \xC3\xA9"},
        {"LWSC\n3\nLoadObjectLayer 1 odd [x] y.lwo\n", "odd [x] y"},
        {"LWSC\n3\nLoadObjectLayer 1 [x] y.lwo\n", "y"},
        {"LWSC\n5\nLoadObject 10000000 a]b.lwo\n", "a]b"},
        {"LWSC\n3\nLoadObject Objects\\a [1] b.lwo\n", "a [1] b"},
        {"LWSC\n3\nAddLight\nLightName " + longName + "\n", longName},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        TLWSReader* reader = Reader(c.text);
        ASSERT_EQ(reader->Read(), 1);
        ASSERT_EQ(reader->Items().size(), 1u);
        EXPECT_EQ(NameOf(reader->Items()[0]->node), c.name);
    }
}

TEST_F(LwsImport, PunctuatedObjectFileNamesLoad) {
    api_->SetOptionInt(&kLwsTypeId, "propmt0", 0);
    const std::string odd = "odd name {a};b,c \"q\" [x] <y> \xC3\xA9";
    // The file's first layer, which a "LoadObjectLayer 1" line loads.
    Write("scene/" + odd + ".lwo", Form(Triangle(0, "", 0)));
    Write("scene/car.lwo", Form(Triangle(0, "", 0)));
    const struct {
        std::string text;
        std::string name;
    } kScenes[] = {
        {"LWSC\n5\nLoadObjectLayer 1 10000000 " + odd + ".lwo\n", odd},
        {"LWSC\n5\nLoadObject 10000000 " + odd + ".lwo\n", odd},
        {"LWSC\n3\nLoadObjectLayer 1 " + odd + ".lwo\n", odd},
        {"LWSC\n3\nLoadObjectLayer 1 [3] car.lwo\n", "car"},
    };
    for (const auto& c : kScenes) {
        SCOPED_TRACE(c.text);
        ox_SCENE* scene = Open(Write("scene/punctuated.lws", c.text));
        ASSERT_NE(scene, nullptr);
        const std::vector<ox_MESH*> meshes = ListOf<ox_MESH>(scene->Meshes());
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0]->vertexCount, 3) << "the object file was loaded";
        EXPECT_EQ(NameOf(meshes[0]), c.name);
    }
}

TEST_F(LwsImport, TheBoneFalloffHoldsForOneImportOnly) {
    TLWSReader* first = Reader("LWSC\n3\nLoadObjectLayer 1 x.lwo\nBoneFalloffType 4\nAddBone\n");
    api_->SetOptionInt(&kLwsTypeId, "prompt2", 0);
    ASSERT_EQ(first->Read(), 1);
    EXPECT_EQ(static_cast<ox_BONE*>(first->Items().back()->node)->falloff, 8.0f);
    TLWSReader* second = Reader("LWSC\n3\nLoadObjectLayer 1 x.lwo\nAddBone\n");
    ASSERT_EQ(second->Read(), 1);
    EXPECT_EQ(static_cast<ox_BONE*>(second->Items().back()->node)->falloff, 1.0f);
}

TEST_F(LwsImport, ZoomFactorsFollowTheTable) {
    const struct {
        float zoom;
        float degrees;
    } kCases[] = {{0.05f, 168.58f}, {0.1f, 168.58f}, {1.0f, 90.0f}, {2.0f, 53.13f}, {3.2f, 35.11f},
                  {1000.0f, 0.11f},  {5000.0f, 0.11f}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.zoom);
        EXPECT_NEAR(ZoomToFov(c.zoom) / kDegrees, c.degrees, 2e-3);
    }
    // The way back: an entry's angle gives its zoom, held to the ends of the table.
    EXPECT_NEAR(FovToZoom(53.13f * kDegrees), 2.0f, 1e-4);
    EXPECT_NEAR(FovToZoom(ZoomToFov(3.2f)), 3.2f, 1e-4);
    EXPECT_EQ(FovToZoom(170 * kDegrees), 0.1f);
    EXPECT_EQ(FovToZoom(0.01f * kDegrees), 1000.0f);
}

// ---- The object search ---------------------------------------------------------------------------------

void LogPath(const char16_t* path, void* user) { static_cast<std::vector<std::u16string>*>(user)->push_back(Slashed(path)); }

TEST_F(LwsImport, SearchesBesideTheSceneThenContentThenRecentFolders) {
    SetContentFolders({dir_.File("c1"), dir_.File("c2")});
    ChooserScript script;
    script.answers = {OxToWide(dir_.File("picked/other.lwo"))};
    g_script = &script;
    LwsSetChooser(ScriptedChooser);
    TLWSReader* reader = Reader("LWSC\n3\n", "scenes/a.lws");
    std::u16string found;
    // A first missing object: the user picks a file, its folder is remembered.
    ASSERT_EQ(reader->FindObjectFile("other.lwo", &found), 1);
    EXPECT_EQ(Slashed(found), OxToWide(dir_.File("picked/other.lwo")));

    std::vector<std::u16string> tried;
    LwsSetSearchLog(LogPath, &tried);
    EXPECT_EQ(reader->FindObjectFile("Objects/car.lwo", &found), 0);
    const std::u16string root = OxToWide(dir_.Path());
    std::vector<std::u16string> expected;
    for (const char16_t* p : {u"/scenes/car.lwo", u"/scenes/Objects/car.lwo", u"/c1/Objects/car.lwo", u"/c1/car.lwo",
                              u"/c2/Objects/car.lwo", u"/c2/car.lwo", u"/picked/car.lwo"})
        expected.push_back(root + p);
    EXPECT_EQ(tried, expected);
    EXPECT_EQ(script.asked, 2);

    // Where the file is, under the name the scene gives.
    const struct {
        const char* file;
        const char* name;
    } kCases[] = {
        {"scenes/car.lwo", "Objects/car.lwo"},
        {"scenes/car.lwo", "car"},
        {"scenes/car.lwo", "Car.LWO"},
        {"scenes/car", "car.lwo"},
        {"objs/car.lwo", "..\\objs\\car.lwo"},
        {"c2/Objects/car.lwo", "Objects\\car.lwo"},
        {"c1/car.lwo", "C:\\work\\car.lwo"},
        {"picked/car.lwo", "Objects/car.lwo"},
    };
    LwsSetSearchLog(nullptr, nullptr);
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.name);
        const std::string file = Write(c.file, Form(Triangle(0, "", 1)));
        EXPECT_EQ(reader->FindObjectFile(c.name, &found), 1);
        EXPECT_EQ(fs::canonical(fs::path(Slashed(found))), fs::canonical(file));
        fs::remove(file);
    }
    EXPECT_EQ(script.asked, 2);
}

TEST_F(LwsImport, AsksForAMissingObjectOnlyWhenItMay) {
    ChooserScript script;
    g_script = &script;
    LwsSetChooser(ScriptedChooser);
    // "prompt2" 0: nobody is asked; the object stays an empty mesh, recorded without a path.
    api_->SetOptionInt(&kLwsTypeId, "prompt2", 0);
    TLWSReader* reader = Reader("LWSC\n3\nLoadObject Objects\\gone.lwo\n", "scenes/a.lws");
    ASSERT_EQ(reader->Read(), 1);
    EXPECT_EQ(script.asked, 0);
    ASSERT_EQ(reader->Items().size(), 1u);
    auto* mesh = static_cast<ox_MESH*>(reader->Items()[0]->node);
    EXPECT_EQ(NameOf(mesh), "gone");
    EXPECT_EQ(mesh->vertexCount, 0);
    const ox_LINKEDFILE* link = scenes_.back()->LinkedFiles();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(std::u16string(link->name), u"Objects\\gone.lwo");
    EXPECT_TRUE(!link->path || !link->path[0]);

    // An import on another thread than the engine's never asks.
    api_->SetOptionInt(&kLwsTypeId, "prompt2", 1);
    std::u16string found;
    std::thread worker([&] { EXPECT_EQ(reader->FindObjectFile("gone.lwo", &found), 0); });
    worker.join();
    EXPECT_EQ(script.asked, 0);

    // A plain cancel asks again for the next object; "Skip All" ends the questions of the import.
    const struct {
        bool skipAll;
        int asked;
    } kCases[] = {{false, 2}, {true, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.skipAll);
        script = ChooserScript{};
        script.skipAll = c.skipAll;
        TLWSReader* fresh = Reader("LWSC\n3\n", "scenes/b.lws");
        EXPECT_EQ(fresh->FindObjectFile("one.lwo", &found), 0);
        EXPECT_EQ(fresh->FindObjectFile("two.lwo", &found), 0);
        EXPECT_EQ(script.asked, c.asked);
        EXPECT_EQ(fresh->PromptFlag(), c.skipAll ? 0 : 1);
    }
}

TEST_F(LwsImport, KeepsTheTenNewestChosenFolders) {
    ChooserScript script;
    for (int i = 0; i < 11; ++i)
        script.answers.push_back(OxToWide(dir_.File("f" + std::to_string(i) + "/x.lwo")));
    g_script = &script;
    LwsSetChooser(ScriptedChooser);
    TLWSReader* reader = Reader("LWSC\n3\n", "a.lws");
    std::u16string found;
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(reader->FindObjectFile("missing" + std::to_string(i) + ".lwo", &found), 1);
    const std::vector<std::u16string> recent = LwsRecentFolders();
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(Slashed(recent.front()), OxToWide(dir_.File("f10")));
    EXPECT_EQ(Slashed(recent.back()), OxToWide(dir_.File("f1")));
    // A scene of the type closing forgets them.
    EXPECT_EQ(LwsFormatCallback(0, reinterpret_cast<intptr_t>(scenes_.back()), 0, kOxFormatSceneReleased), 0);
    EXPECT_TRUE(LwsRecentFolders().empty());
}

// ---- The open dialog that asks for a missing object -------------------------------------------------------

// The open dialog's "Skip All" button, in the plug-in's part of the dialog.
HWND SkipAllButton(HWND open) {
    for (HWND child = GetWindow(open, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (HWND button = GetDlgItem(child, 202))
            return button;
    return nullptr;
}
void PressSkipAll(HWND open) {
    HWND button = SkipAllButton(open);
    ASSERT_NE(button, nullptr);
    char16_t text[64] = {};
    GetWindowTextW(button, text, 64);
    EXPECT_EQ(OxToAnsi(text), "Skip All");
    SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(202, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

class LwsChooser : public LwsImport {
protected:
    void SetUp() override {
        LwsImport::SetUp();
        // The dialog's extra part and texts come from the loaded plug-in.
        for (ox_PLUGIN* plugin : OxPlugins())
            if (plugin->path.find(u"Lwofmt") != std::u16string::npos)
                LwoSetApi(api_, plugin->module);
        ASSERT_NE(LwoModule(), nullptr);
        LwsSetChooser(LwsOpenObjectDialog);
        win32test::ClearFileDialogLog();
    }
    void TearDown() override {
        win32test::ScriptDialogs({});
        win32test::ClearFileDialogLog();
        LwsImport::TearDown();
    }
};

TEST_F(LwsChooser, OpensAtTheStartPathWithItsFilterAndRetriesARejectedName) {
    Write("objs/real.lwo", "x");
    std::u16string path(520, u'\0');
    const std::u16string start = OxToWide(dir_.File("objs/car.lwo"));
    start.copy(path.data(), start.size());
    win32test::ScriptDialogs({[&](HWND d) { EXPECT_TRUE(win32test::ChooseFilePath(d, dir_.File("objs/real.lwo"))); }});
    ASSERT_EQ(LwsOpenObjectDialog(nullptr, path.data(), 520, u"LWO|LightWave Object (*.lwo)|*.lwo|"), 1);
    EXPECT_EQ(Slashed(path.c_str()), OxToWide(dir_.File("objs/real.lwo")));
    std::vector<win32test::FileDialogRecord> log = win32test::FileDialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].initial_folder, dir_.File("objs"));
    EXPECT_EQ(log[0].initial_file, "car.lwo");
    EXPECT_EQ(log[0].filter_index, 1u);
    EXPECT_EQ(log[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"LightWave Object (*.lwo)", "*.lwo"}}));
    EXPECT_EQ(log[0].default_extension, "LWO");
    EXPECT_EQ(log[0].flags, 0x881864u);
    EXPECT_EQ(log[0].template_name, "FILEOPENPROP");
    EXPECT_TRUE(log[0].hook);

    // The pattern of the typed name's extension is selected; a name the system rejects is asked
    // for once more without it.
    win32test::ClearFileDialogLog();
    start.copy(path.data(), start.size());
    path[start.size()] = 0;
    win32test::ScriptDialogs({[](HWND d) { EXPECT_TRUE(win32test::RejectFileName(d)); },
                              [&](HWND d) { EXPECT_TRUE(win32test::ChooseFilePath(d, dir_.File("objs/real.lwo"))); }});
    ASSERT_EQ(LwsOpenObjectDialog(nullptr, path.data(), 520, u"TXT|Text (*.txt)|*.txt|Objects (*.lwo)|*.lwo|"), 1);
    log = win32test::FileDialogLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].filter_index, 2u);
    EXPECT_EQ(log[0].initial_file, "car.lwo");
    EXPECT_EQ(log[1].initial_file, "");

    // A chosen file whose path does not fit is refused with a message, the path emptied.
    win32test::ClearMessageBoxLog();
    win32test::ScriptDialogs({[&](HWND d) { win32test::ChooseFilePath(d, dir_.File("objs/real.lwo")); }});
    EXPECT_EQ(LwsOpenObjectDialog(nullptr, path.data(), 16, u"LWO|LightWave Object (*.lwo)|*.lwo|"), 0);
    EXPECT_EQ(path[0], u'\0');
    EXPECT_EQ(win32test::MessageBoxLog().size(), 1u);

    // Cancelled: the path is emptied.
    win32test::ScriptDialogs({[](HWND d) { PostMessageW(d, WM_COMMAND, IDCANCEL, 0); }});
    EXPECT_EQ(LwsOpenObjectDialog(nullptr, path.data(), 520, u"LWO|LightWave Object (*.lwo)|*.lwo|"), 0);
    EXPECT_EQ(path[0], u'\0');
}

TEST_F(LwsChooser, SkipAllEndsTheQuestionsOfTheImportAndAChoiceIsRemembered) {
    TLWSReader* reader = Reader("LWSC\n3\n", "scenes/a.lws");
    std::u16string found;
    win32test::ScriptDialogs({[](HWND d) { PressSkipAll(d); }});
    EXPECT_EQ(reader->FindObjectFile("one.lwo", &found), 0);
    EXPECT_EQ(reader->FindObjectFile("two.lwo", &found), 0);
    EXPECT_EQ(win32test::FileDialogLog().size(), 1u);
    EXPECT_EQ(reader->PromptFlag(), 0);

    // Another import asks again; the folder of a chosen file is searched from then on.
    const std::string picked = Write("picked/three.lwo", "x");
    TLWSReader* next = Reader("LWSC\n3\n", "scenes/b.lws");
    win32test::ScriptDialogs({[&](HWND d) { EXPECT_TRUE(win32test::ChooseFilePath(d, picked)); }});
    ASSERT_EQ(next->FindObjectFile("three.lwo", &found), 1);
    ASSERT_FALSE(LwsRecentFolders().empty());
    EXPECT_EQ(Slashed(LwsRecentFolders().front()), OxToWide(dir_.File("picked")));
    EXPECT_EQ(win32test::FileDialogLog().size(), 2u);

    // On another thread than the engine's the dialog never shows.
    std::thread worker([&] { EXPECT_EQ(next->FindObjectFile("four.lwo", &found), 0); });
    worker.join();
    EXPECT_EQ(win32test::FileDialogLog().size(), 2u);
}

// ---- Motions, envelopes, links and bones ----------------------------------------------------------------

using plugintest::LogLine;
int Count(const std::vector<LogLine>& log, const LogLine& line) {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
}

// A newer envelope block of (value, time) keys, every key with the same three span parameters.
struct EnvKey {
    float value, time;
};
std::string Envelope(const std::vector<EnvKey>& keys, int pre = 1, int post = 1, const char* params = "0 0 0") {
    std::string s = "{ Envelope\n  " + std::to_string(keys.size()) + "\n";
    for (const EnvKey& k : keys) {
        char line[160];
        std::snprintf(line, sizeof line, "  Key %.9g %.9g 0 %s 0 0 0\n", k.value, k.time, params);
        s += line;
    }
    return s + "  Behaviors " + std::to_string(pre) + " " + std::to_string(post) + "\n}\n";
}
// A motion of nine channels: the ones given, the others one key of value 0 (scale 1) at time 0.
std::string Motion(const char* keyword, const std::vector<std::string>& given) {
    std::string s = std::string(keyword) + "\nNumChannels 9\n";
    for (size_t c = 0; c < 9; ++c)
        s += "Channel " + std::to_string(c) + "\n" +
             (c < given.size() && !given[c].empty() ? given[c] : Envelope({{c >= 6 ? 1.0f : 0.0f, 0}}));
    return s;
}

ox_VECKEY* PositionKey(ox_NODE_ANIMATION* a, int i) { return static_cast<ox_VECKEY*>(a->GetKey(kOxTrackPosition, i)); }
ox_ROTKEY* RotationKey(ox_NODE_ANIMATION* a, int i) { return static_cast<ox_ROTKEY*>(a->GetKey(kOxTrackRotation, i)); }
void ExpectVector(const ox_VECTOR& v, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}
ox_ANIMATION* AnimationOf(ox_SCENE* scene) { return static_cast<ox_ANIMATION*>(scene->GetAnimation(0)); }

TEST_F(LwsImport, OlderMotionsTakeFramesAndDegrees) {
    OxClearMessageLog();
    TLWSReader* reader = Reader("LWSC\n1\nFramesPerSecond 30\n"
                                "AddNullObject N\nObjectMotion (unnamed)\n  9\n  3\n"
                                "  1 2 3 90 0 0 1 1 1\n  30 0 0.5 0 0\n"
                                "  4 5 6 0 45 0 2 2 2\n  60 0 0.5 0.25\n"
                                "  4 5 6 0 45 0 2 2 2\n  90 0 0 0 0\n"
                                "EndBehavior 1\n"
                                "AddLight\nLightMotion (unnamed)\n  9\n  1\n  0 0 0 0 0 0 3 3 3\n  0 0 0 0 0\n"
                                "LightColor (envelope)\n  3\n  2\n  255 128 0\n  0 0 0 0 0\n  0 255 0\n  30 0 0 0 0\n"
                                "  EndBehavior 1\n"
                                "LgtIntensity (envelope)\n  1\n  1\n  0.5\n  15 0 0 0 0\n  EndBehavior 1\n"
                                "LightName L\n");
    ox_SCENE* scene = scenes_.back();
    ASSERT_EQ(reader->Read(), 1);
    const auto& items = reader->Items();
    ASSERT_EQ(items.size(), 2u);
    ox_NODE_ANIMATION* a = items[0]->animation;
    ASSERT_NE(a, nullptr);
    // Position and scale keep their three keys for the engine's spline; the turning TCB keys
    // are sampled at every frame from 1 s to 3 s.
    ASSERT_EQ(a->GetKeyCount(kOxTrackPosition), 3);
    ASSERT_EQ(a->GetKeyCount(kOxTrackScale), 3);
    ASSERT_EQ(a->GetKeyCount(kOxTrackRotation), 61);
    EXPECT_FLOAT_EQ(PositionKey(a, 0)->time, 1.0f) << "frame 30 at 30 frames per second";
    ExpectVector(PositionKey(a, 0)->value, 1, 2, 3);
    EXPECT_EQ(std::vector<float>(PositionKey(a, 1)->params, PositionKey(a, 1)->params + 3),
              (std::vector<float>{0.5f, 0.25f, 0.0f}))
        << "the key of 13 numbers misses its bias only";
    ox_VECTOR angles;
    int order = 0;
    ASSERT_EQ(RotationKey(a, 0)->GetEuler(&angles, &order), 1);
    EXPECT_EQ(order, 0x12);
    ExpectVector(angles, 0, 3.14159265f / 2, 0);
    ASSERT_EQ(RotationKey(a, 30)->GetEuler(&angles, &order), 1);
    EXPECT_FLOAT_EQ(RotationKey(a, 30)->time, 2.0f);
    ExpectVector(angles, 45 * kDegrees, 0, 0);
    EXPECT_EQ(Count(Log(), {1, "Animation error"}), 1);
    auto* scale = static_cast<ox_VECKEY*>(a->GetKey(kOxTrackScale, 1));
    EXPECT_FLOAT_EQ(scale->time, 2.0f);
    ExpectVector(scale->value, 2, 2, 2);
    EXPECT_NE(a->GetTrackFlags(kOxTrackPosition) & kOxTrackSpline, 0);

    // A light's motion places and turns it: the 5.6 motion gives a light no scale, so the 3 3 3
    // there is not played. Its colour envelope of three channels fills a colour track.
    auto* light = static_cast<ox_LIGHT*>(items[1]->node);
    EXPECT_EQ(NameOf(light), "L") << "the block goes on after the envelopes";
    EXPECT_EQ(items[1]->animation->GetKeyCount(kOxTrackScale), 0);
    EXPECT_EQ(items[1]->animation->GetKeyCount(kOxTrackPosition), 1);
    ExpectVector(light->colour, 1, 128 / 255.0f, 0);
    ox_KEYTRACK* colour = AnimationOf(scene)->FindValueTrack(light, 400);
    ASSERT_NE(colour, nullptr);
    ASSERT_EQ(colour->GetKeyCount(), 2);
    ox_VECTOR v;
    ASSERT_EQ(colour->GetKey(1)->GetVector(&v), 1);
    EXPECT_FLOAT_EQ(colour->GetKey(1)->time, 1.0f);
    ExpectVector(v, 0, 1, 0);
    ox_KEYTRACK* intensity = AnimationOf(scene)->FindValueTrack(light, 401);
    ASSERT_NE(intensity, nullptr);
    ASSERT_EQ(intensity->GetKeyCount(), 1);
    EXPECT_FLOAT_EQ(intensity->GetKey(0)->time, 0.5f);
    EXPECT_FLOAT_EQ(intensity->GetKey(0)->GetFloat(), 0.5f);
}

// Channels keyed at differing times are sampled at their key times and every frame between, along
// the format's own curves: the engine's "TCB" spline plays no part.
const std::string kResampledMotion =
    Motion("ObjectMotion", {Envelope({{0, 0}, {3, 1}}), Envelope({{7, 0.5f}}), Envelope({{0, 0}, {1, 0.5f}, {0, 1}})});

class LwsImportWithoutSplines : public LwsImport {
protected:
    bool WithSplines() const override { return false; }
};

void ExpectResampled(ox_NODE_ANIMATION* a) {
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->GetKeyCount(kOxTrackPosition), 31) << "frames 0 to 30 of 30 a second";
    for (int i = 0; i <= 30; ++i) {
        SCOPED_TRACE(i);
        ox_VECKEY* k = PositionKey(a, i);
        const double t = i / 30.0;
        // z: TCB through 0, 1, 0 at 0, 0.5, 1: leaving and arriving along the chords, flat at
        // the middle key.
        const double u = t < 0.5 ? 2 * t : 2 * t - 1, h = 3 * u * u - 2 * u * u * u;
        const double z = t < 0.5 ? h + (u * u * u - 2 * u * u + u) : 1 - h + (u * u * u - u * u) * -1;
        EXPECT_EQ(k->time, static_cast<float>(i / 30.0));
        EXPECT_NEAR(k->value.x, 3 * t, 1e-5) << "two keys: a straight line";
        EXPECT_FLOAT_EQ(k->value.y, 7);
        EXPECT_NEAR(k->value.z, z, 1e-5);
        EXPECT_EQ(std::vector<float>(k->params, k->params + 3), (std::vector<float>{0, 0, 0}));
    }
}

TEST_F(LwsImport, LinearFlagsAndSpanShapesDecideHowTracksPlay) {
    // Older motions: a key's linear flag is its span's shape. All linear: the keys as they are,
    // without the spline; TCB and linear mixed: sampled along both.
    TLWSReader* reader = Reader("LWSC\n1\nFramesPerSecond 10\n"
                                "AddNullObject Lines\nObjectMotion (unnamed)\n  9\n  3\n"
                                "  0 0 0 0 0 0 1 1 1\n  0 0 0 0 0\n"
                                "  4 0 0 90 0 0 1 1 1\n  10 1 0 0 0\n"
                                "  0 0 0 0 0 0 1 1 1\n  20 1 0 0 0\n"
                                "AddNullObject Mixed\nObjectMotion (unnamed)\n  9\n  4\n"
                                "  0 0 0 0 0 0 1 1 1\n  0 0 0 0 0\n"
                                "  4 0 0 0 0 0 1 1 1\n  10 0 0 0 0\n"
                                "  0 0 0 0 0 0 1 1 1\n  20 1 0 0 0\n"
                                "  2 0 0 0 0 0 1 1 1\n  30 0 0 0 0\n"
                                "AddLight\nLightName L\nLgtIntensity (envelope)\n  1\n  3\n  0\n  0 0 0 0 0\n  1\n  10 1 0 0 0\n"
                                "  0\n  20 0 0 0 0\n  EndBehavior 1\n");
    ASSERT_EQ(reader->Read(), 1);
    ox_NODE_ANIMATION* lines = reader->Items()[0]->animation;
    ox_NODE_ANIMATION* mixed = reader->Items()[1]->animation;
    ASSERT_NE(lines, nullptr);
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(lines->GetKeyCount(kOxTrackPosition), 3);
    for (int kind : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale})
        EXPECT_EQ(lines->GetTrackFlags(kind) & kOxTrackSpline, 0) << kind;
    ox_VECTOR at;
    lines->EvaluateTrack(kOxTrackPosition, 1.5f, &at);
    EXPECT_NEAR(at.x, 2, 1e-6);
    EXPECT_EQ(mixed->GetTrackFlags(kOxTrackPosition) & kOxTrackSpline, 0);
    EXPECT_GT(mixed->GetKeyCount(kOxTrackPosition), 4) << "sampled";
    mixed->EvaluateTrack(kOxTrackPosition, 1.5f, &at);
    EXPECT_NEAR(at.x, 2, 1e-4) << "the linear span";
    mixed->EvaluateTrack(kOxTrackPosition, 0.5f, &at);
    // The first TCB span, from 0 to 4 with the next key at 0: leaving at slope 4 (the chord),
    // arriving flat (half of (0 - 4) + (4 - 0)); at u = 1/2, 4 / 2 + 4 / 8 - 0 / 8.
    EXPECT_NEAR(at.x, 2.5, 1e-4);
    // A value envelope of the older grammar, TCB and linear mixed: sampled, played along straight
    // lines between the samples.
    ox_KEYTRACK* intensity = AnimationOf(scenes_.back())->FindValueTrack(reader->Items()[2]->node, 401);
    ASSERT_NE(intensity, nullptr);
    EXPECT_GT(intensity->GetKeyCount(), 3);

    // A newer value envelope with a stepped span holds its value to the next key.
    TLWSReader* newer = Reader("LWSC\n3\nAddLight\nLightName L\nLightIntensity (envelope)\n"
                               "{ Envelope\n  3\n  Key 1 0 0 0 0 0 0 0 0\n  Key 0.5 1 4 0 0 0 0 0 0\n"
                               "  Key 0 2 3 0 0 0 0 0 0\n  Behaviors 1 1\n}\n");
    ASSERT_EQ(newer->Read(), 1);
    ox_KEYTRACK* held = AnimationOf(scenes_.back())->FindValueTrack(newer->Items()[0]->node, 401);
    ASSERT_NE(held, nullptr);
    std::vector<std::pair<float, float>> keys;
    for (int i = 0; i < held->GetKeyCount(); ++i)
        keys.emplace_back(held->GetKey(i)->time, held->GetKey(i)->GetFloat());
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], std::make_pair(0.0f, 1.0f));
    EXPECT_NEAR(keys[1].first, 1 - 1e-4, 1e-6);
    EXPECT_EQ(keys[1].second, 1.0f);
    EXPECT_EQ(keys[2], std::make_pair(1.0f, 0.5f));
    EXPECT_EQ(keys[3], std::make_pair(2.0f, 0.0f));
}

TEST_F(LwsImport, NewerMotionsMergeOrResampleTheirChannels) {
    OxClearMessageLog();
    // Continuity and bias on the middle key only: the engine's spline plays these keys as the file
    // means them.
    const std::string same = "{ Envelope\n  3\n  Key 1 0 0 0.5 0 0 0 0 0\n  Key 2 1 0 0.5 0.25 0.125 0 0 0\n"
                             "  Key 3 2 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
    TLWSReader* reader = Reader(
        "LWSC\n3\n"
        "AddNullObject Merged\n" +
        Motion("ObjectMotion", {same, same, same, Envelope({{0.3f, 0}}), Envelope({{0.2f, 0}}), Envelope({{0.1f, 0}})}) +
        "AddNullObject Resampled\n" + kResampledMotion +
        "AddNullObject Five\nObjectMotion\nNumChannels 5\nChannel 0\n" + Envelope({{1, 0}}) +
        "AddNullObject Sixteen\nObjectMotion\nNumChannels 16\nChannel 0\n" + Envelope({{1, 0}}) +
        "AddNullObject Skipped\nObjectMotion\nNumChannels 9\nChannel 1\n" + Envelope({{1, 0}}) +
        "AddNullObject Repeats\n" +
        Motion("ObjectMotion", {Envelope({{0, 0}, {1, 1}}, 2, 2), Envelope({{0, 0}, {1, 1}}, 2, 2),
                                Envelope({{0, 0}, {1, 1}}, 2, 2), Envelope({{0, 0}, {1, 1}}, 1, 2)}));
    ASSERT_EQ(reader->Read(), 1);
    const auto& items = reader->Items();
    ASSERT_EQ(items.size(), 6u);

    ox_NODE_ANIMATION* merged = items[0]->animation;
    ASSERT_NE(merged, nullptr);
    ASSERT_EQ(merged->GetKeyCount(kOxTrackPosition), 3);
    ExpectVector(PositionKey(merged, 1)->value, 2, 2, 2);
    EXPECT_FLOAT_EQ(PositionKey(merged, 1)->time, 1);
    // Tension, continuity, bias: the file's order is the engine's.
    EXPECT_EQ(std::vector<float>(PositionKey(merged, 1)->params, PositionKey(merged, 1)->params + 3),
              (std::vector<float>{0.5f, 0.25f, 0.125f}));
    ox_VECTOR angles;
    int order = 0;
    ASSERT_EQ(RotationKey(merged, 0)->GetEuler(&angles, &order), 1);
    EXPECT_EQ(order, 0x12);
    ExpectVector(angles, 0.2f, 0.3f, 0.1f);  // (pitch, heading, bank) from channels 4, 3, 5
    EXPECT_NE(merged->GetTrackFlags(kOxTrackRotation) & kOxTrackSpline, 0);

    ExpectResampled(items[1]->animation);
    for (size_t i : {2u, 3u, 4u}) {
        SCOPED_TRACE(NameOf(items[i]->node));
        EXPECT_EQ(items[i]->animation, nullptr) << "no keys, no tracks";
    }
    ox_NODE_ANIMATION* repeats = items[5]->animation;
    ASSERT_NE(repeats, nullptr);
    EXPECT_EQ(repeats->GetTrackFlags(kOxTrackPosition), kOxTrackSpline | kOxTrackRepeatBefore | kOxTrackRepeatAfter);
    // One turning channel of two keys: sampled at its key times, repeated by the engine.
    EXPECT_EQ(repeats->GetTrackFlags(kOxTrackRotation), kOxTrackRepeatAfter);
    EXPECT_TRUE(Log().empty()) << Log().front().text;
}

TEST_F(LwsImportWithoutSplines, SamplesTheSameWithoutTheSplineService) {
    OxClearMessageLog();
    TLWSReader* reader = Reader("LWSC\n3\nAddNullObject A\n" + kResampledMotion + "AddNullObject B\n" + kResampledMotion);
    ASSERT_EQ(reader->Read(), 1);
    ExpectResampled(reader->Items()[0]->animation);
    ExpectResampled(reader->Items()[1]->animation);
    EXPECT_TRUE(Log().empty());
}

TEST_F(LwsImport, EnvelopesDriveValueTracks) {
    TLWSReader* reader = Reader("LWSC\n3\n"
                                "LoadObjectLayer 1 nowhere.lwo\nObjectDissolve (envelope)\n" +
                                Envelope({{0.25f, 0}, {1, 2}}) +
                                "AddLight\nLightIntensity (envelope)\n{ Envelope\n  1\n  Key 1.5 0.25 0 0 0 0 0 0 0\n"
                                "  Behaviors 1 1\n}\n"
                                "LightColor (envelope)\n" +
                                Envelope({{1, 0}, {0.5f, 1}}) + Envelope({{0.5f, 0}, {0, 1}}) + Envelope({{0, 0}, {1, 1}}) +
                                "LightName L\n");
    ox_SCENE* scene = scenes_.back();
    ASSERT_EQ(reader->Read(), 1);
    auto* mesh = static_cast<ox_MESH*>(reader->Items()[0]->node);
    EXPECT_FLOAT_EQ(reader->Items()[0]->dissolve, 0.25f);
    ox_KEYTRACK* opacity = AnimationOf(scene)->FindValueTrack(mesh, 210);
    ASSERT_NE(opacity, nullptr);
    ASSERT_EQ(opacity->GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(opacity->GetKey(0)->GetFloat(), 0.75f) << "dissolve becomes opacity";
    EXPECT_FLOAT_EQ(opacity->GetKey(1)->time, 2.0f);
    EXPECT_FLOAT_EQ(opacity->GetKey(1)->GetFloat(), 0.0f);
    EXPECT_FLOAT_EQ(mesh->opacity, 0.75f);

    auto* light = static_cast<ox_LIGHT*>(reader->Items()[1]->node);
    EXPECT_EQ(NameOf(light), "L");
    ox_KEYTRACK* intensity = AnimationOf(scene)->FindValueTrack(light, 401);
    ASSERT_NE(intensity, nullptr);
    ASSERT_EQ(intensity->GetKeyCount(), 1);
    EXPECT_FLOAT_EQ(intensity->GetKey(0)->time, 0.25f);
    EXPECT_FLOAT_EQ(intensity->GetKey(0)->GetFloat(), 1.5f) << "a light's value is not inverted";
    ox_KEYTRACK* colour = AnimationOf(scene)->FindValueTrack(light, 400);
    ASSERT_NE(colour, nullptr);
    ASSERT_EQ(colour->GetKeyCount(), 2);
    ox_VECTOR v;
    ASSERT_EQ(colour->GetKey(1)->GetVector(&v), 1);
    ExpectVector(v, 0.5f, 0, 1);
    ExpectVector(light->colour, 1, 0.5f, 0);
}

// Value tracks play along straight lines: TCB envelopes, colours whose channels have keys of their
// own and behaviours other than a repeat of all channels are sampled at every frame, on the
// format's curve; a repeat of all channels over one range keeps the keys and the engine repeats.
TEST_F(LwsImport, ValueEnvelopesTheEngineWouldPlayOtherwiseAreSampled) {
    TLWSReader* reader = Reader("LWSC\n3\nFirstFrame 0\nLastFrame 60\nFramesPerSecond 30\n"
                                "AddLight\nLightIntensity (envelope)\n" +
                                Envelope({{0, 0}, {1, 0.5f}, {0, 1}}) + "LightColor (envelope)\n" +
                                Envelope({{1, 0}, {0, 1}}) + Envelope({{0.5f, 0}}) + Envelope({{0, 0}, {1, 0.5f}, {0, 1}}) +
                                "LightName L\n"
                                "AddLight\nLightIntensity (envelope)\n" +
                                Envelope({{0, 0}, {1, 1}}, 1, 2) + "LightName M\n"
                                "LoadObjectLayer 1 nowhere.lwo\nObjectDissolve (envelope)\n" + Envelope({{0, 0}, {1, 1}}, 1, 3));
    ox_SCENE* scene = scenes_.back();
    ASSERT_EQ(reader->Read(), 1);
    ox_NODE* l = reader->Items()[0]->node;
    // TCB through 0, 1, 0 at 0, 0.5, 1: along the chord at the ends, flat at the middle key.
    const auto bump = [](double t) {
        const double u = t < 0.5 ? 2 * t : 2 * t - 1, h = 3 * u * u - 2 * u * u * u;
        return t < 0.5 ? h + (u * u * u - 2 * u * u + u) : 1 - h - (u * u * u - u * u);
    };
    ox_KEYTRACK* intensity = AnimationOf(scene)->FindValueTrack(l, 401);
    ox_KEYTRACK* colour = AnimationOf(scene)->FindValueTrack(l, 400);
    ASSERT_NE(intensity, nullptr);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(intensity->GetKeyCount(), 31);
    EXPECT_EQ(colour->GetKeyCount(), 31) << "red and blue on times of their own, green once";
    for (int frame = 0; frame <= 30; ++frame) {
        SCOPED_TRACE(frame);
        const float t = static_cast<float>(frame / 30.0);
        ox_VECTOR v;
        ASSERT_EQ(intensity->Evaluate(t, &v), 1);
        EXPECT_NEAR(v.x, bump(t), 1e-5);
        ASSERT_EQ(colour->Evaluate(t, &v), 1);
        ExpectVector(v, 1 - t, 0.5f, static_cast<float>(bump(t)));
    }
    ox_NODE* m = reader->Items()[1]->node;
    ox_KEYTRACK* repeated = AnimationOf(scene)->FindValueTrack(m, 401);
    ASSERT_NE(repeated, nullptr);
    EXPECT_EQ(repeated->GetKeyCount(), 2);
    EXPECT_EQ(repeated->GetTrackFlags(), kOxTrackRepeatAfter);
    ox_VECTOR v;
    ASSERT_EQ(repeated->Evaluate(1.25f, &v), 1);
    EXPECT_NEAR(v.x, 0.25, 1e-6);
    // A dissolve oscillating after its keys up to the scene's last frame (2 s): back over the
    // second second.
    ox_KEYTRACK* opacity = AnimationOf(scene)->FindValueTrack(reader->Items()[2]->node, 210);
    ASSERT_NE(opacity, nullptr);
    EXPECT_EQ(opacity->GetKeyCount(), 32) << "its straight keys, the frames after them and the last frame";
    ASSERT_EQ(opacity->Evaluate(static_cast<float>(56 / 30.0), &v), 1);
    EXPECT_NEAR(v.x, 1 - 4 / 30.0, 1e-5);
    ASSERT_EQ(opacity->Evaluate(static_cast<float>(40 / 30.0), &v), 1);
    EXPECT_NEAR(v.x, 1 - 20 / 30.0, 1e-5);
}

// A bank turning over the first second of a scene of a million frames, beside a heading of one
// value keyed at 0 and 1 s whose behaviours would play it on: a repeat, an oscillation, an offset
// repeat (by nothing) or a line along its end tangent all hold that value, so the rotation takes
// no frame past its keys; a reset still falls to 0 (a key or two, no frames); a heading that moves
// is played on at every frame.
TEST_F(LwsImport, ChannelsThatHoldTheirValueAreNotSampledPastTheirKeys) {
    const struct {
        const char* what;
        std::vector<EnvKey> heading;
        int behaviour;  // before and after the keys
        int lastFrame;
        float after;     // the heading at the last frame
        int least, most;  // rotation keys
    } kCases[] = {
        {"repeats", {{0.5f, 0}, {0.5f, 1}}, 2, 1000000, 0.5f, 2, 40},
        {"oscillations", {{0.5f, 0}, {0.5f, 1}}, 3, 1000000, 0.5f, 2, 40},
        {"offset repeats", {{0.5f, 0}, {0.5f, 1}}, 4, 1000000, 0.5f, 2, 40},
        {"lines along the end tangents", {{0.5f, 0}, {0.5f, 1}}, 5, 1000000, 0.5f, 2, 40},
        {"resets", {{0.5f, 0}, {0.5f, 1}}, 0, 1000000, 0.0f, 2, 40},
        {"a heading that moves and repeats", {{0.5f, 0}, {0.25f, 1}}, 2, 90, 0.5f, 60, 100},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        TLWSReader* reader = Reader("LWSC\n3\nFirstFrame 0\nLastFrame " + std::to_string(c.lastFrame) +
                                    "\nFramesPerSecond 30\nAddNullObject Spinner\n" +
                                    Motion("ObjectMotion", {"", "", "", Envelope(c.heading, c.behaviour, c.behaviour), "",
                                                            Envelope({{0, 0}, {1.5f, 1}})}));
        ASSERT_EQ(reader->Read(), 1);
        ox_NODE_ANIMATION* spinner = reader->Items()[0]->animation;
        ASSERT_NE(spinner, nullptr);
        const int n = spinner->GetKeyCount(kOxTrackRotation);
        EXPECT_GE(n, c.least);
        EXPECT_LE(n, c.most);
        EXPECT_EQ(spinner->GetTrackFlags(kOxTrackRotation) & (kOxTrackRepeatBefore | kOxTrackRepeatAfter), 0);
        // (pitch, heading, bank) of the last key: the bank's last value, the heading as its
        // behaviour plays it there.
        ox_VECTOR angles;
        int order = 0;
        ASSERT_EQ(RotationKey(spinner, n - 1)->GetEuler(&angles, &order), 1);
        EXPECT_NEAR(angles.z, 1.5f, 1e-5);
        EXPECT_NEAR(angles.y, c.after, 1e-5);
        EXPECT_TRUE(Log().empty()) << Log().front().text;
    }
}

// Envelope and motion blocks cut anywhere, or with counts the file cannot hold, leave what was
// read and nothing allocated behind them (LeakSanitizer watches).
TEST_F(LwsImport, CutOrOversizedEnvelopesAreRefused) {
    const std::string full = "LWSC\n3\nAddNullObject N\n" + kResampledMotion + "ObjectDissolve (envelope)\n" + Envelope({{0.5f, 0}});
    // From the end of the item's first line on: the scene opens, with what was read.
    for (size_t cut = 23; cut < full.size(); cut += 7) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(Reader(full.substr(0, cut))->Read(), 1);
    }
    const struct {
        const char* what;
        std::string text;
        bool cut;  // the text ends before the keys it counts
    } kCases[] = {
        {"negative key count", "LWSC\n3\nAddLight\nLightIntensity (envelope)\n{ Envelope\n  -4\nLightType 1\n", false},
        {"more keys than lines", "LWSC\n3\nAddLight\nLightIntensity (envelope)\n{ Envelope\n  2000000000\n  Key 1 0\n", true},
        {"older envelope of five channels",
         "LWSC\n1\nAddLight\nLgtIntensity (envelope)\n  5\n  1\n  1 2 3 4 5\n  0 0 0 0 0\nLightType 1\n", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        TLWSReader* reader = Reader(c.text);
        EXPECT_EQ(reader->Read(), 1);
        EXPECT_EQ(reader->ReadInPart(), c.cut ? 1 : 0);
        const auto log = Log();
        ASSERT_EQ(log.size(), c.cut ? 2u : 1u);
        EXPECT_EQ(log[0].kind, 2);
        if (c.cut) {
            EXPECT_EQ(log[1].text, "lws: the file ends early; it was read only in part");
        }
        ox_KEYTRACK* track = AnimationOf(scenes_.back())->FindValueTrack(reader->Items()[0]->node, 401);
        EXPECT_TRUE(!track || track->GetKeyCount() == 0);
    }
}

// ---- The file's allowance of sampled keys -----------------------------------------------------------

// One Hermite span of x from 0 at 0 s to 100 at span seconds, leaving at 300 and arriving at -200
// (per span), and its value by the format's formula: -100 u^3 - 100 u^2 + 300 u, from 0 up to 127.
std::string HermiteSpan(double span) {
    char text[160];
    std::snprintf(text, sizeof text, "{ Envelope\n  2\n  Key 0 0 1 0 0 0 0 300 0\n  Key 100 %.9g 1 0 0 0 -200 0 0\n  Behaviors 1 1\n}\n",
                  span);
    return text;
}
double HermiteAt(double t, double span) {
    const double u = t / span;
    return -100 * u * u * u - 100 * u * u + 300 * u;
}
constexpr double kHermiteRange = 126.9;  // its largest value (u = 0.72) less its smallest (0)

// The bytes of the lines of a text whose first word is "Key", their ends included.
size_t KeyLineBytes(const std::string& text) {
    size_t bytes = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const size_t word = text.find_first_not_of(" \t", at);
        if (word < end && text.compare(word, 4, "Key ") == 0)
            bytes += end - at + 1;
        at = end + 1;
    }
    return bytes;
}

// Twenty nulls each ask for 300,000 frames of one Hermite span: the file may make 1 Mi sampled
// keys, and each null gets its share at one step, not the first ones every frame and the last
// their two keys.
TEST_F(LwsImport, TheFilesAllowanceIsSharedFairlyAmongItsTracks) {
    OxClearMessageLog();
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame 300000\nFramesPerSecond 30\n\n";
    for (int i = 0; i < 20; ++i)
        text += "AddNullObject Null_" + std::to_string(i) + "\n" + Motion("ObjectMotion", {HermiteSpan(10000)});
    TLWSReader* reader = Reader(text);
    ASSERT_EQ(reader->Read(), 1);
    EXPECT_EQ(reader->KeyLineBytes(), KeyLineBytes(text));
    const size_t allowance = std::max<size_t>(size_t{1} << 20, 64 * KeyLineBytes(text));
    size_t total = 0;
    std::vector<int> counts;
    for (const auto& item : reader->Items()) {
        SCOPED_TRACE(NameOf(item->node));
        ox_NODE_ANIMATION* a = item->animation;
        ASSERT_NE(a, nullptr);
        counts.push_back(a->GetKeyCount(kOxTrackPosition));
        total += static_cast<size_t>(counts.back());
        for (int k = 0; k < 40; ++k) {
            const double frame = std::round(k * 300000.0 / 39);
            const float t = static_cast<float>(frame / 30);
            ox_VECTOR at;
            ASSERT_EQ(a->EvaluateTrack(kOxTrackPosition, t, &at), 1);
            EXPECT_NEAR(at.x, HermiteAt(t, 10000), 1e-3 * kHermiteRange) << "frame " << frame;
        }
    }
    EXPECT_LE(total, allowance);
    EXPECT_GT(total, allowance * 9 / 10) << "thinned no more than it must";
    EXPECT_EQ(*std::min_element(counts.begin(), counts.end()), *std::max_element(counts.begin(), counts.end()))
        << "every null alike";
    // One warning names every null and the step its samples took.
    const long step = std::lround(PositionKey(reader->Items()[0]->animation, 1)->time * 30.0);
    EXPECT_GT(step, 1);
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, 2);
    EXPECT_NE(log[0].text.find("at one frame in " + std::to_string(step) + ": "), std::string::npos) << log[0].text;
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(log[0].text.find("\"Null_" + std::to_string(i) + "\""), std::string::npos) << i;

    // Blank lines are no key lines: 263 KB of them around a span that asks for 30 million frames
    // leave the file its least allowance.
    const std::string blank = "LWSC\n3\n\nFirstFrame 0\nLastFrame 30000000\nFramesPerSecond 30\n" + std::string(131000, '\n') +
                              "AddNullObject Far\n" + Motion("ObjectMotion", {HermiteSpan(1e6)}) + std::string(132000, '\n');
    TLWSReader* blanks = Reader(blank);
    ASSERT_EQ(blanks->Read(), 1);
    EXPECT_EQ(blanks->KeyLineBytes(), KeyLineBytes(blank));
    const size_t least = std::max<size_t>(size_t{1} << 20, 64 * KeyLineBytes(blank));
    const int held = blanks->Items()[0]->animation->GetKeyCount(kOxTrackPosition);
    EXPECT_LE(static_cast<size_t>(held), least);
    EXPECT_GT(static_cast<size_t>(held), least * 9 / 10);
}

// The allowance: 64 keys a byte of key lines, at least 1 Mi and at most 16 Mi whatever the file.
TEST(LwsSampling, TheAllowanceCountsKeyLinesWithinItsBounds) {
    const struct {
        size_t bytes, keys;
    } kCases[] = {
        {0, size_t{1} << 20},          {16384, size_t{1} << 20},       {16385, 64 * 16385},
        {262144, size_t{16} << 20},    {300000, size_t{16} << 20},     {SIZE_MAX, size_t{16} << 20},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SampleAllowance(c.bytes), c.keys);
    }
}

// HermiteSpan as the envelope block the reader makes of it.
LwsEnvelope HermiteEnvelope(double seconds) {
    LwsEnvelope x;
    x.keys.resize(2);
    x.keys[1].time = static_cast<float>(seconds);
    x.keys[1].value = 100;
    x.keys[0].shape = x.keys[1].shape = 1;
    x.keys[0].p[4] = 300;
    x.keys[1].p[3] = -200;
    return x;
}

// Tracks share an allowance under one cap: a track that asks for less keeps all it asks for, the
// others take one step each that fits the cap; keys that alone take the allowance are kept and
// nothing more.
TEST(LwsSampling, TracksShareTheAllowanceUnderOneCap) {
    // 299, 299,999 and as many frames between their keys.
    const LwsEnvelope spans[3] = {HermiteEnvelope(10), HermiteEnvelope(1e4), HermiteEnvelope(1e4)};
    const struct {
        const char* what;
        size_t allowance;
        size_t thinned;
    } kCases[] = {
        {"all fit", 1000000, 0},
        {"the short track keeps all, the long ones share the rest", 100000, 2},
        {"the keys alone take the allowance", 3, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TrackSampler sampler;
        std::vector<double> made(3, 0);
        LwsItem items[3];
        const SampleWindow window;
        for (int i = 0; i < 3; ++i) {
            const LwsEnvelope* const channel = &spans[i];
            const TrackChannels track(&channel, 1);
            const TrackPlan plan = PlanTrack(track, true, false, true, window);
            ASSERT_TRUE(plan.sampled);
            sampler.Add(&items[i], track, plan, window, [&made, i](float, const float*) {
                ++made[static_cast<size_t>(i)];
                return true;
            });
        }
        sampler.Run(c.allowance);
        // Each track's two keys, and every frame it may take.
        const double total = made[0] + made[1] + made[2];
        if (c.thinned == 0) {
            EXPECT_EQ(total, 301 + 2 * 300001);
        } else if (c.allowance < 6) {
            EXPECT_EQ(made, (std::vector<double>{2, 2, 2}));
        } else {
            EXPECT_EQ(made[0], 301);
            EXPECT_EQ(made[1], made[2]);
            EXPECT_LE(total, c.allowance);
            EXPECT_GT(total, c.allowance / 2.0);
        }
        EXPECT_EQ(sampler.ThinnedTracks().size(), c.thinned);
        EXPECT_EQ(sampler.Made(), made[0] + made[1] + made[2]);
        EXPECT_TRUE(sampler.Failed().empty());
    }
}

// A sample whose key cannot be made names its item and ends its track; the other tracks go on.
TEST(LwsSampling, AKeyThatCannotBeMadeNamesItsItem) {
    const LwsEnvelope x = HermiteEnvelope(1);
    const LwsEnvelope* const channel = &x;
    const TrackChannels track(&channel, 1);
    const SampleWindow window;
    const TrackPlan plan = PlanTrack(track, true, false, true, window);
    TrackSampler sampler;
    LwsItem items[3];
    int calls[3] = {};
    for (int i = 0; i < 3; ++i)
        sampler.Add(&items[i], track, plan, window, [&calls, i](float, const float*) { return ++calls[i] < 5 || i != 1; });
    sampler.Run(1000);
    EXPECT_EQ(calls[0], 31) << "two keys and the 29 frames between";
    EXPECT_EQ(calls[1], 5) << "no sample after the one that failed";
    EXPECT_EQ(calls[2], 31);
    EXPECT_EQ(sampler.Failed(), std::vector<LwsItem*>{&items[1]});
    EXPECT_EQ(sampler.Made(), 31 + 4 + 31);
}

// A file whose keys would take more memory than there is: the open either fails or warns, naming
// the items whose keys are missing. In a child process under an address-space limit, which the
// address sanitizer's shadow memory cannot live with.
TEST_F(LwsImport, KeysThatCannotAllBeMadeWarnOrFailTheOpen) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and the address sanitizer do not go together";
#else
    // 1,200 nulls, 300 KB of key lines: the allowance is 16 Mi keys, some 1.5 GB.
    std::string text = "LWSC\n3\n\nFirstFrame 0\nLastFrame 30000000\nFramesPerSecond 30\n\n";
    for (int i = 0; i < 1200; ++i)
        text += "AddNullObject Null_" + std::to_string(i) + "\n" + Motion("ObjectMotion", {HermiteSpan(1e6)});
    ASSERT_GT(KeyLineBytes(text), size_t{256} << 10);
    const std::string path = Write("huge.lws", text);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never returns into the test runner, whatever is thrown.
        try {
            std::ifstream statm("/proc/self/statm");
            unsigned long long pages = 0;
            statm >> pages;
            const rlim_t space = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (400ull << 20);
            const rlimit limit{space, space};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(10);
            OxClearMessageLog();
            (void)Open(path);
            bool told = false;
            for (const LogLine& line : Log())
                told = told || line.text == "lws: out of memory; the scene is not read" ||
                       (line.text.find("could not be made") != std::string::npos && line.text.find("\"Null_") != std::string::npos);
            _exit(told ? 0 : 11);
        } catch (...) {
            _exit(13);
        }
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: neither failed nor named the items";
#endif
}

// Every key time of every node animation and value track of the scene is a finite number.
bool TimesAreFinite(ox_SCENE* scene) {
    ox_ANIMATION* animation = AnimationOf(scene);
    for (ox_NODE* node : ListOf<ox_NODE>(scene->AllNodes())) {
        ox_NODE_ANIMATION* a = animation ? animation->FindNodeAnimation(node) : nullptr;
        for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)})
            for (int i = 0; a && i < a->GetKeyCount(kind); ++i)
                if (!std::isfinite(a->GetKey(kind, i)->time))
                    return false;
        for (int id : {401, 501})
            if (ox_KEYTRACK* track = animation ? animation->FindValueTrack(node, id) : nullptr)
                for (int i = 0; i < track->GetKeyCount(); ++i)
                    if (!std::isfinite(track->GetKey(i)->time))
                        return false;
    }
    return true;
}

// A chain of nulls, each under the one before (the first under the last with loop set).
std::string NullChain(int count, bool loop) {
    std::string text = "LWSC\n3\n";
    text.reserve(static_cast<size_t>(count) * 40);
    char line[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "AddNullObject N%d\nParentItem 1%07X\n", i, i == 0 ? count - 1 : i - 1);
        text += i == 0 && !loop ? "AddNullObject N0\n" : line;
    }
    // The scene's own lines after the items, as LightWave writes them: the last null is whole.
    return text + "AmbientColor 0 0 0\n";
}

// The most ancestors any of the nodes has (each chain walked once).
int DeepestOf(const std::vector<ox_NODE*>& nodes) {
    std::map<ox_NODE*, int> depths;
    int deepest = 0;
    for (ox_NODE* node : nodes) {
        std::vector<ox_NODE*> walked;
        ox_NODE* up = node;
        while (up && !depths.count(up) && walked.size() <= nodes.size()) {
            walked.push_back(up);
            up = up->Parent();
        }
        int depth = up ? depths[up] : -1;
        for (auto it = walked.rbegin(); it != walked.rend(); ++it)
            depths[*it] = ++depth;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// Scenes that would make key times infinite or not numbers, or that would take the linking
// a time that grows with the square of the items.
TEST_F(LwsImport, HostileTimingsAndLongChainsAreRead) {
    const std::string olderKeys = "AddNullObject N\nObjectMotion (unnamed)\n  9\n  1\n  1 2 3 0 0 0 1 1 1\n  30 0 0 0 0\n"
                                  "AddLight\nLgtIntensity (envelope)\n  1\n  1\n  0.5\n  15 0 0 0 0\n  EndBehavior 1\nLightType 1\n";
    const struct {
        const char* what;
        std::string text;
        float rate;     // the rate the scene plays at
        int warnings;   // kind 2 messages
        int chain;      // the deepest null's depth (0: no chain)
    } kCases[] = {
        {"rate 0", "LWSC\n1\nFramesPerSecond 0\n" + olderKeys, 30, 1, 0},
        {"negative rate", "LWSC\n1\nFramesPerSecond -24\n" + olderKeys, 30, 1, 0},
        {"rate not a number", "LWSC\n1\nFramesPerSecond nan\nFramesPerSecond x\n" + olderKeys, 30, 1, 0},
        {"infinite rate", "LWSC\n1\nFramesPerSecond inf\n" + olderKeys, 30, 1, 0},
        {"rate below the smallest float", "LWSC\n1\nFramesPerSecond 1e-60\n" + olderKeys, 30, 1, 0},
        {"a good rate, then a bad one", "LWSC\n1\nFramesPerSecond 24\nFramesPerSecond -1\n" + olderKeys, 24, 1, 0},
        {"16,000 nulls in a chain", NullChain(16000, false), 30, 0, 15999},
        {"16,000 nulls in a loop", NullChain(16000, true), 30, 1, 15999},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        TLWSReader* reader = Reader(c.text);
        ASSERT_EQ(reader->Read(), 1);
        EXPECT_EQ(reader->FramesPerSecond(), c.rate);
        EXPECT_EQ(AnimationOf(scenes_.back())->GetRate(), c.rate);
        EXPECT_TRUE(TimesAreFinite(scenes_.back()));
        int warnings = 0;
        for (const LogLine& line : Log())
            warnings += line.kind == 2;
        EXPECT_EQ(warnings, c.warnings);
        if (c.chain) {
            std::vector<ox_NODE*> nodes;
            for (const auto& item : reader->Items())
                nodes.push_back(item->node);
            EXPECT_EQ(DeepestOf(nodes), c.chain);
        }
    }
}

TEST_F(LwsImport, LinksParentsTargetsAndMorphs) {
    OxClearMessageLog();
    TLWSReader* reader = Reader(
        "LWSC\n3\n"
        "LoadObjectLayer 1 nowhere.lwo\nMorphTarget 2\nMorphAmount (envelope)\n" + Envelope({{0, 0}, {1, 1}}) +  // object 1
        "AddNullObject Two\n"                                                                                      // 2
        "AddNullObject Three\n"                                                                                    // 3
        "AddCamera\nCameraName Cam\nTargetItem 10000002\n"
        "AddBone\nBoneName b0\nParentItem 10000000\n"
        "AddBone\nBoneName b1\nParentItem 40000000\n"
        "AddBone\nBoneName b2\nParentItem 40010000\n"
        "AddBone\nBoneName lost\n"
        "AddNullObject Self\nParentItem 10000003\n"   // object 4, itself
        "AddNullObject P\nParentItem 10000005\n"      // object 5 under 6
        "AddNullObject Q\nParentItem 10000004\n"      // object 6 under 5: a loop
        "AddNullObject Far\nParentItem 1000FFFF\n"
        "AddNullObject Kid\nParentItem 10000001\n"  // under object 2
        "AddLight\nLightName Lamp\n"
        "AddNullObject UnderLamp\nParentItem 20000000\n"   // the first light
        "AddNullObject UnderCam\nParentItem 30000000\n"    // the first camera
        "AddNullObject NoLight\nParentItem 20000001\n");  // a second light there is not
    ASSERT_EQ(reader->Read(), 1);
    std::map<std::string, ox_NODE*> nodes;
    for (const auto& item : reader->Items())
        nodes[NameOf(item->node)] = item->node;
    ox_NODE* object = reader->Items()[0]->node;

    EXPECT_EQ(static_cast<ox_CAMERA*>(nodes["Cam"])->target, nodes["Three"]);
    EXPECT_EQ(nodes["b0"]->Parent(), object);
    EXPECT_EQ(nodes["b1"]->Parent(), nodes["b0"]);
    EXPECT_EQ(nodes["b2"]->Parent(), nodes["b1"]) << "the second bone of the first object";
    EXPECT_EQ(nodes["lost"]->Parent(), nullptr);
    EXPECT_EQ(nodes["Self"]->Parent(), nullptr);
    EXPECT_EQ(nodes["P"]->Parent(), nodes["Q"]);
    EXPECT_EQ(nodes["Q"]->Parent(), nullptr) << "the loop is refused";
    EXPECT_EQ(nodes["Far"]->Parent(), nullptr);
    EXPECT_EQ(nodes["Kid"]->Parent(), nodes["Two"]);
    EXPECT_EQ(nodes["UnderLamp"]->Parent(), nodes["Lamp"]);
    EXPECT_EQ(nodes["UnderCam"]->Parent(), nodes["Cam"]);
    EXPECT_EQ(nodes["NoLight"]->Parent(), nullptr);
    const auto log = Log();
    EXPECT_EQ(Count(log, {1, "Invalid index from bone to skined object"}), 1);
    EXPECT_EQ(Count(log, {2, "lws: a parent that is the item itself or its own descendant is not linked"}), 2);

    // The morph: own shape alone at the first key, the target's alone at the second.
    ox_NODE_ANIMATION* a = reader->Items()[0]->animation;
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->GetKeyCount(kOxTrackMorph), 4);
    std::map<std::pair<float, ox_MESH*>, float> amounts;
    ox_MESH* clone = nullptr;
    for (int i = 0; i < 4; ++i) {
        auto* k = static_cast<ox_MORPHKEY*>(a->GetKey(kOxTrackMorph, i));
        amounts[{k->time, k->GetTarget()}] = k->GetAmount();
        if (k->GetTarget() != nodes["Two"])
            clone = k->GetTarget();
    }
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, object);
    EXPECT_EQ(clone->GetProperty(100, nullptr), 0) << "the clone is hidden";
    auto* two = static_cast<ox_MESH*>(nodes["Two"]);
    EXPECT_EQ(amounts, (std::map<std::pair<float, ox_MESH*>, float>{
                           {{0.0f, clone}, 1.0f}, {{0.0f, two}, 0.0f}, {{1.0f, clone}, 0.0f}, {{1.0f, two}, 1.0f}}));
}

TEST_F(LwsImport, OlderTargetsCountEveryItemAndAimAtThePivot) {
    TLWSReader* reader = Reader("LWSC\n1\n"
                                "AddNullObject T\nPivotPoint 0 1 0\n"
                                "AddLight\nLightName L\nTargetObject 1\n"
                                "ShowCamera\nCameraName Cam\nTargetObject 2\n"
                                "AddLight\nLightName Off\nTargetObject 9\n");
    ASSERT_EQ(reader->Read(), 1);
    const auto& items = reader->Items();
    auto* light = static_cast<ox_LIGHT*>(items[1]->node);
    ASSERT_NE(light->target, nullptr);
    EXPECT_EQ(NameOf(light->target), "Target");
    EXPECT_EQ(light->target->Parent(), items[0]->node);
    ox_NODE_ANIMATION* dummy = AnimationOf(scenes_.back())->FindNodeAnimation(light->target);
    ASSERT_NE(dummy, nullptr);
    ASSERT_EQ(dummy->GetKeyCount(kOxTrackPosition), 1);
    ExpectVector(PositionKey(dummy, 0)->value, 0, 1, 0);
    EXPECT_EQ(static_cast<ox_CAMERA*>(items[2]->node)->target, light) << "the light is the second item";
    EXPECT_EQ(static_cast<ox_LIGHT*>(items[3]->node)->target, nullptr);
}

TEST_F(LwsImport, TargetItemIdsNameTheKindOfItemAimedAt) {
    OxClearMessageLog();
    TLWSReader* reader = Reader("LWSC\n3\n"
                                "AddNullObject A\n"
                                "AddNullObject B\n"
                                "AddCamera\nCameraName Cam\nTargetItem 20000000\n"
                                "AddLight\nLightName Spot\nLightType 2\nTargetItem 10000001\n"
                                "LightConeAngle 20\nLightEdgeAngle 4\n"
                                "AddLight\nLightName Older\nLightType 2\nConeAngle 20\nEdgeAngle 4\nTargetObject 1\n"
                                "AddLight\nLightName AtCamera\nTargetItem 30000000\n"
                                "AddLight\nLightName AtLight\nTargetItem 20000000\n"
                                "AddLight\nLightName AtBone\nTargetItem 40000000\n"
                                "AddLight\nLightName AtNone\nTargetItem 30000001\n");
    ASSERT_EQ(reader->Read(), 1);
    std::map<std::string, ox_NODE*> nodes;
    for (const auto& item : reader->Items())
        nodes[NameOf(item->node)] = item->node;
    auto targetOf = [&](const char* name) { return static_cast<ox_LIGHT*>(nodes[name])->target; };
    EXPECT_EQ(static_cast<ox_CAMERA*>(nodes["Cam"])->target, nodes["Spot"]);
    EXPECT_EQ(targetOf("Spot"), nodes["B"]);
    EXPECT_EQ(targetOf("Older"), nodes["B"]) << "a number of our earlier files: the object from 0";
    EXPECT_EQ(targetOf("AtCamera"), nodes["Cam"]);
    EXPECT_EQ(targetOf("AtLight"), nodes["Spot"]);
    EXPECT_EQ(targetOf("AtBone"), nullptr);
    EXPECT_EQ(targetOf("AtNone"), nullptr);
    EXPECT_EQ(Count(Log(), {2, "lws: a target item 40000000 is of no kind an item aims at; the aim is left out"}), 1);
    // The newer names of the cone give what the older ones give.
    auto* spot = static_cast<ox_LIGHT*>(nodes["Spot"]);
    auto* older = static_cast<ox_LIGHT*>(nodes["Older"]);
    EXPECT_EQ(spot->kind, kOxLightSpot);
    EXPECT_FLOAT_EQ(spot->outer, older->outer);
    EXPECT_FLOAT_EQ(spot->inner, older->inner);
    EXPECT_NEAR(spot->outer, 22 * kDegrees, 1e-6);
    EXPECT_NEAR(spot->inner, 18 * kDegrees, 1e-6);
}

// The other layers of a layered object are its children.
TEST_F(LwsImport, AFullyDissolvedObjectHidesItsParts) {
    Write("scenes/layered.lwo", Form(Triangle(0, "one", 0) + Triangle(1, "two", 5)));
    for (const char* dissolve : {"1.0", "0.999"}) {
        SCOPED_TRACE(dissolve);
        TLWSReader* reader = Reader(std::string("LWSC\n3\nLoadObject layered.lwo\nObjDissolve ") + dissolve + "\n",
                                    "scenes/d.lws");
        ASSERT_EQ(reader->Read(), 1);
        const bool gone = std::string(dissolve) == "1.0";
        ox_NODE* kid = Named<ox_NODE>(scenes_.back()->AllNodes(), "two");
        ASSERT_NE(kid, nullptr);
        EXPECT_EQ(kid->Parent(), reader->Items()[0]->node);
        EXPECT_EQ(kid->GetProperty(100, nullptr), gone ? 0 : 1);
        EXPECT_EQ(reader->Items()[0]->node->GetProperty(100, nullptr), 1);
        EXPECT_NEAR(static_cast<ox_MESH*>(reader->Items()[0]->node)->opacity, gone ? 0.0f : 0.001f, 1e-6);
    }
}

// A VMAP of weights: per entry a point and its weight.
std::string Weights(const std::string& name, const std::vector<std::pair<int, float>>& entries) {
    std::string body = "WGHT" + U2(1) + name + '\0';
    if (body.size() & 1)
        body += '\0';
    for (const auto& [point, weight] : entries)
        body += U2(point) + F4(weight);
    return Chunk("VMAP", body);
}

// A scene of bones opened beside the objects "skin" (a triangle with the weight map "arm") and
// "plain"; its bones by name and both meshes.
struct BoneScene {
    ox_SCENE* scene = nullptr;
    std::map<std::string, ox_BONE*> bones;
    ox_MESH* skinned = nullptr;
    ox_MESH* plain = nullptr;
};

class LwsBones : public LwsImport {
protected:
    BoneScene OpenBones(const std::string& file, const std::string& text) {
        Write("Objects/skin.lwo", Form(Triangle(0, "", 0) + Weights("arm", {{0, 0.5f}, {2, 1.0f}})));
        Write("Objects/plain.lwo", Form(Triangle(0, "", 0)));
        api_->SetOptionInt(&kLwsTypeId, "propmt0", 0);
        BoneScene out;
        out.scene = Open(Write(file, text));
        if (!out.scene)
            return out;
        for (ox_NODE* node : ListOf<ox_NODE>(out.scene->AllNodes()))
            if (node->NodeType() == kOxNodeBone)
                out.bones[NameOf(node)] = static_cast<ox_BONE*>(node);
        out.skinned = Named<ox_MESH>(out.scene->Meshes(), "skin");
        out.plain = Named<ox_MESH>(out.scene->Meshes(), "plain");
        return out;
    }
    // The bone "arm" takes the weights of the map, "more" none, and the skinned mesh no further
    // bones.
    static void ExpectTheArmWeighted(BoneScene& s) {
        ASSERT_NE(s.skinned, nullptr);
        auto* skin = static_cast<ox_SKIN*>(s.skinned->FindSkin());
        ASSERT_NE(skin, nullptr);
        ASSERT_TRUE(s.bones.count("arm") && s.bones.count("more"));
        EXPECT_FLOAT_EQ(skin->GetWeight(0, s.bones["arm"]), 0.5f);
        EXPECT_FLOAT_EQ(skin->GetWeight(2, s.bones["arm"]), 1.0f);
        EXPECT_NE(s.bones["arm"]->Flags() & 0x1000, 0u);
        EXPECT_EQ(s.bones["more"]->Flags() & 0x1000, 0u);
        EXPECT_EQ(s.bones["arm"]->GetTargetCount(), 0);
        EXPECT_EQ(s.bones["more"]->GetTargetCount(), 0);
    }
};

TEST_F(LwsBones, BonesTakeTheirFirstPoseAndBindToTheirMesh) {
    const std::string moving = Motion("BoneMotion", {Envelope({{1, 0}, {5, 10 / 30.0f}})});
    BoneScene s = OpenBones("bones.lws", "LWSC\n3\nFramesPerSecond 30\n"
                                         "LoadObjectLayer 1 Objects\\skin.lwo\n"   // object 1
                                         "LoadObjectLayer 1 Objects\\plain.lwo\n"  // object 2
                                         "AddBone\nBoneName arm\nParentItem 10000000\nBoneWeightMapName ARM\n" + moving +
                                         "AddBone\nBoneName more\nParentItem 40000000\n"
                                         "AddBone\nBoneName p0\nParentItem 10000001\n" + moving +
                                         "AddBone\nBoneName p1\nParentItem 40000001\n"
                                         "AddBone\nBoneName root\n");
    ASSERT_NE(s.scene, nullptr);
    ox_SCENE* scene = s.scene;
    std::map<std::string, ox_BONE*>& bones = s.bones;
    ox_MESH* plain = s.plain;
    ASSERT_EQ(bones.size(), 5u);
    ASSERT_NE(plain, nullptr);
    // Weights from the map, and no further bones for the skinned mesh.
    ExpectTheArmWeighted(s);
    // A chain of bones under the plain mesh binds to it; a bone at the root binds nothing.
    for (const char* name : {"p0", "p1"}) {
        ASSERT_EQ(bones[name]->GetTargetCount(), 1) << name;
        EXPECT_EQ(bones[name]->GetTarget(0), plain);
    }
    EXPECT_EQ(bones["root"]->GetTargetCount(), 0);

    // Each bone's pivot is its pose at time 0, whatever time the view shows later.
    ox_ANIMATION* animation = AnimationOf(scene);
    animation->SetTime(10 / 30.0f);
    ox_VECTOR now;
    bones["p0"]->Matrix().GetTranslation(&now);
    EXPECT_NEAR(now.x, 5, 1e-4);
    for (const char* name : {"arm", "p0"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(bones[name]->PivotMatrix(), nullptr);
        ox_VECTOR pivot;
        bones[name]->PivotMatrix()->GetTranslation(&pivot);
        EXPECT_NEAR(pivot.x, 1, 1e-5);
    }
}

// The bones of the older grammar, chained inside their object's block: weights from the object's
// map, poses at time 0, and the chain under a plain object bound to it.
TEST_F(LwsBones, OlderBonesTakeWeightsPosesAndTheirMesh) {
    BoneScene s = OpenBones(
        "older.lws", "LWSC\n1\nFramesPerSecond 30\n"
                     "LoadObject Objects\\skin.lwo\n"
                     "AddBone\nBoneName arm\nBoneWeightMapName ARM\n"
                     "AddBone\nBoneName more\n"
                     "LoadObject Objects\\plain.lwo\n"
                     "AddBone\nBoneName b1\nBoneMotion (unnamed)\n  9\n  1\n  1 0 0 0 0 0 1 1 1\n  0 0 0 0 0\n"
                     "AddBone\nBoneName b2\nBoneMotion (unnamed)\n  9\n  1\n  0 2 0 0 0 0 1 1 1\n  0 0 0 0 0\n");
    ASSERT_NE(s.scene, nullptr);
    std::map<std::string, ox_BONE*>& bones = s.bones;
    ASSERT_EQ(bones.size(), 4u);
    ASSERT_NE(s.plain, nullptr);
    ExpectTheArmWeighted(s);
    EXPECT_EQ(bones["b2"]->Parent(), bones["b1"]);
    EXPECT_EQ(bones["b1"]->Parent(), s.plain);
    for (const char* name : {"arm", "more", "b1", "b2"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(bones[name]->PivotMatrix(), nullptr);
        EXPECT_TRUE(bones[name]->PivotMatrix()->Equals(bones[name]->Matrix()));
    }
    for (const char* name : {"b1", "b2"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(bones[name]->GetTargetCount(), 1);
        EXPECT_EQ(bones[name]->GetTarget(0), s.plain);
    }
    // b2 stands two units along the engine's z (LightWave's y) from b1, one along x from the mesh.
    ox_VECTOR at;
    bones["b2"]->PivotMatrix()->GetTranslation(&at);
    ExpectVector(at, 1, 0, 2, 1e-5f);
}

TEST_F(LwsImport, BoneActiveSetsOrClearsTheActiveFlag) {
    const struct {
        const char* line;
        bool active;
    } kCases[] = {{"", true}, {"BoneActive 0\n", false}, {"BoneActive 1\n", true}, {"BoneActive 0\nBoneActive 1\n", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        TLWSReader* reader = Reader(std::string("LWSC\n3\nAddBone\nBoneName b\n") + c.line);
        ASSERT_EQ(reader->Read(), 1);
        ASSERT_EQ(reader->Items().size(), 1u);
        EXPECT_EQ((static_cast<ox_BONE*>(reader->Items()[0]->node)->boneFlags & 1) != 0, c.active);
    }
}

// The cube's motion of each sample scene as its channels give it: each of channels 0-2 its key
// values at its own key times, y and z exchanged by the flip.
struct ChannelKeys {
    std::vector<std::pair<float, float>> keys[3];  // (time, value)
};
ChannelKeys ReadCubeChannels(const fs::path& file) {
    ChannelKeys out;
    std::ifstream in(file);
    std::string line;
    int channel = -1;
    bool inObject = false;
    while (std::getline(in, line)) {
        if (line.rfind("LoadObject", 0) == 0)
            inObject = true;
        else if (line.rfind("AddLight", 0) == 0)
            break;
        if (!inObject)
            continue;
        if (line.rfind("Channel ", 0) == 0)
            channel = std::stoi(line.substr(8));
        const size_t key = line.find("Key ");
        if (key != std::string::npos && channel >= 0 && channel < 3) {
            float v = 0, t = 0;
            if (std::sscanf(line.c_str() + key + 4, "%f %f", &v, &t) == 2)
                out.keys[channel].push_back({t, v});
        }
    }
    return out;
}

TEST_F(LwsImport, SampleScenesMoveAsTheirChannelsSay) {
    const fs::path models = plugintest::AssimpLwsScenes(dir_.Path());
    if (models.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    api_->SetOptionInt(&kLwsTypeId, "propmt0", 0);
    auto open = [&](const std::string& name) {
        const std::string copy = dir_.File(name);
        if (!fs::exists(copy))
            fs::copy_file(models / name, copy);
        return Open(copy);
    };
    auto cubeMotion = [](ox_SCENE* scene) {
        return AnimationOf(scene)->FindNodeAnimation(ListOf<ox_MESH>(scene->Meshes()).at(0));
    };
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(models)) {
        if (entry.path().extension() != ".lws")
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ox_SCENE* scene = open(name);
        ASSERT_NE(scene, nullptr);
        ASSERT_NE(AnimationOf(scene), nullptr);
        EXPECT_EQ(AnimationOf(scene)->GetNodeAnimationCount(), 3);
        ox_NODE_ANIMATION* cube = cubeMotion(scene);
        ASSERT_NE(cube, nullptr);
        const ChannelKeys channels = ReadCubeChannels(entry.path());
        if (channels.keys[0].empty())
            continue;  // the older layout; compared below
        ++checked;
        const int component[3] = {0, 2, 1};  // x, then y and z exchanged
        for (int c = 0; c < 3; ++c)
            for (const auto& [time, value] : channels.keys[c]) {
                ox_VECTOR at;
                ASSERT_EQ(cube->EvaluateTrack(kOxTrackPosition, time, &at), 1);
                const float got[3] = {at.x, at.y, at.z};
                EXPECT_NEAR(got[component[c]], value, 1e-4) << "channel " << c << " at " << time;
            }
    }
    EXPECT_EQ(checked, 13);

    // The version 2 scene: the cube as in move_x.lws, the light turned as in the version 3 scene.
    const struct {
        float time;
        ox_VECTOR at;
    } kMoves[] = {{0, {0, 0, -0.04f}}, {0.6666667f, {2.0691f, 0, -0.04f}}, {1.3333333f, {-2.3749f, 0, -0.04f}}};
    for (const char* name : {"move_x.lws", "move_x_oldformat_56.lws"}) {
        SCOPED_TRACE(name);
        ox_NODE_ANIMATION* cube = cubeMotion(open(name));
        ASSERT_NE(cube, nullptr);
        for (const auto& m : kMoves) {
            ox_VECTOR at;
            cube->EvaluateTrack(kOxTrackPosition, m.time, &at);
            ExpectVector(at, m.at.x, m.at.y, m.at.z, 1e-4f);
        }
    }
    auto lightTurn = [&](const char* name) {
        ox_SCENE* scene = open(name);
        ox_NODE_ANIMATION* a = AnimationOf(scene)->FindNodeAnimation(ListOf<ox_LIGHT>(scene->Lights()).at(0));
        ox_VECTOR angles = {};
        EXPECT_NE(a, nullptr);
        if (a)
            a->EvaluateTrack(kOxTrackRotation, 0, &angles);
        return angles;
    };
    const ox_VECTOR older = lightTurn("move_x_oldformat_56.lws");
    const ox_VECTOR newer = lightTurn("move_x_oldformat_6.lws");
    ExpectVector(older, newer.x, newer.y, newer.z, 1e-4f);
    EXPECT_NEAR(std::fabs(newer.x) + std::fabs(newer.y) + std::fabs(newer.z), 0.785398f + 0.610865f, 1e-4);

    EXPECT_NE(cubeMotion(open("move_x_post_repeat.lws"))->GetTrackFlags(kOxTrackPosition) & kOxTrackRepeatAfter, 0);
    EXPECT_EQ(cubeMotion(open("move_x_post_constant.lws"))->GetTrackFlags(kOxTrackPosition) & kOxTrackRepeatAfter, 0);
}

}  // namespace
