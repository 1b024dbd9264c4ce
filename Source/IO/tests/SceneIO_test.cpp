/*
 * Tests scene loading and saving through SceneIO, using formats whose reading and writing are
 * lambdas supplied by each test. ScriptedFormat claims any file that begins with "SCN" and
 * forwards Read and Write to those callbacks. Each test registers formats, calls SceneIOLoad or
 * SceneIOSave, then checks the scene, the files in a scratch directory and SceneIOGetLastError.
 * CvRunShutdownCallbacks runs around every test and in the middle of one, after which only newly
 * registered formats are used.
 */
#include "SceneIO.h"

#include "CvActor.h"
#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "CvString.h"
#include "ImageIO.h"
#include "SceneCV3.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "UIString.h"
#include "app_mode_override.h"
#include "io_test_util.h"
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Maps a null text pointer to an empty string, so EXPECT_EQ can compare the result with
// std::string values.
std::string Text(const UIString& s) {
    return s.Text() ? s.Text() : "";
}

// The corners are (0,0,z), (1,0,z) and (1,1,z); the z argument lets a second triangle on the same
// model sit at a different height.
void AddTriangle(CvModel& model, Shader* shader, float z = 0.0f) {
    CvPolygon face;
    face.SetCornerCount(3);
    face.Positions()[0] = CvVector3(0, 0, z);
    face.Positions()[1] = CvVector3(1, 0, z);
    face.Positions()[2] = CvVector3(1, 1, z);
    face.shader = shader;
    model.AddFace(&face);
}

// A model with one triangle whose shader has one node per texture name.
Shader* AddTexturedModel(CvScene& scene, const std::vector<std::pair<std::string, std::string>>& files) {
    // The unique_ptr owns the shader until the model's shader list takes it through release(); s
    // keeps a raw pointer so the function can return it.
    auto shader = std::make_unique<Shader>("textured");
    for (const auto& [file, base] : files) {
        ShaderNode* node = shader->AddNode();
        node->SetUIString("FileName", UIString(file.c_str()));
        // An empty base adds no BasePathName attribute at all, which the save test relies on when
        // it checks that an empty base is not put back.
        if (!base.empty())
            node->SetUIString("BasePathName", UIString(base.c_str()));
    }
    Shader* s = shader.get();
    CvModel* m = AddModel(scene);
    m->GetShaderList().Add(shader.release());
    AddTriangle(*m, s);
    return s;
}

// Walks the nodes starting from id -1, each step asking for the node after the current id, and
// keeps only nodes that have a FileName, in walk order.
std::vector<ShaderNode*> TextureNodes(Shader* shader) {
    std::vector<ShaderNode*> nodes;
    for (ShaderNode* n = shader->GetNextNode(-1); n; n = shader->GetNextNode(n->GetId())) {
        if (n->FindAttributeIndex("FileName") >= 0)
            nodes.push_back(n);
    }
    return nodes;
}

// A format driven by the test: it accepts files that start with "SCN", reads by calling read and
// writes by calling write.
class ScriptedFormat : public CvSceneFormat {
public:
    using ReadFn = std::function<int(CvScene*)>;
    using WriteFn = std::function<int(CvScene*, CvIO*)>;
    ScriptedFormat(const char* name, ReadFn read, WriteFn write = nullptr)
        : CvSceneFormat(name), read_(std::move(read)), write_(std::move(write)) {}

    // Reads the first three bytes of the attached stream, so every file made by Scn or by this
    // format's Write is claimed.
    int Probe() override {
        char head[3] = {};
        return GetStream()->Read(head, 3) == 3 && std::memcmp(head, "SCN", 3) == 0;
    }
    int IsName(const char* name) override { return name && std::strcmp(name, GetName()) == 0; }
    // Without a read callback the read reports failure.
    int Read(CvScene* scene, const char*, Progress*) override { return read_ ? read_(scene) : 0; }
    // Writes the "SCN" header before calling the callback, so a saved file starts with it; with no
    // write callback the save succeeds with just the header.
    int Write(CvScene* scene, const char*, Progress*) override {
        GetStream()->Write("SCN", 3);
        return write_ ? write_(scene, GetStream()) : 1;
    }

private:
    ReadFn read_;
    WriteFn write_;
};

class SceneIOTest : public testing::Test {
protected:
    // Clearing before and after each test keeps formats registered by one test from taking part in
    // the next.
    void SetUp() override { CvRunShutdownCallbacks(); }
    void TearDown() override { CvRunShutdownCallbacks(); }
    // Creates a file that holds only "SCN", so every ScriptedFormat's Probe accepts it.
    std::string Scn(const std::string& name) {
        const std::string path = dir_.File(name);
        WriteFileText(path, "SCN");
        return path;
    }
    ScratchDir dir_;
};

}  // namespace

// Both formats accept the same file. Fail adds two models and then reports failure, so the checks
// below expect that none of Fail's models remain and only Good's single model is left.
TEST_F(SceneIOTest, AFailingReaderLeavesNothingForTheNextFormat) {
    SceneIORegisterFormat(new ScriptedFormat("Fail", [](CvScene* s) {
        AddModel(*s);
        AddModel(*s);
        return 0;
    }));
    SceneIORegisterFormat(new ScriptedFormat("Good", [](CvScene* s) {
        s->SetNativeApplication("host");
        AddTriangle(*AddModel(*s), nullptr);
        return 1;
    }));
    CvScene scene;
    // Set before the load so the test can see whether a reader that does not touch this value
    // clears it.
    scene.SetNativeFileType("kept");
    ASSERT_EQ(1, SceneIOLoad(&scene, UIString(Scn("a.scn").c_str()), "", nullptr));
    EXPECT_STREQ("Good", scene.GetFormatName());
    ASSERT_NE(nullptr, scene.GetModel(0));
    EXPECT_EQ(nullptr, scene.GetModel(1));
    EXPECT_EQ(1, scene.GetModel(0)->GetPolygonCount());
    EXPECT_STREQ("host", scene.GetNativeApplication());
    EXPECT_STREQ("kept", scene.GetNativeFileType());  // a file without it leaves it as it was

    // Exactly one light and one camera were added; the camera stands at (0, 0, 20).
    int lights = 0, cameras = 0;
    // The reader added no light or camera, so the load is expected to supply one of each.
    for (int i = 0; CvActor* a = scene.GetActor(i); ++i) {
        lights += a->GetType() == kCvActorLight;
        cameras += a->GetType() == kCvActorCamera;
    }
    EXPECT_EQ(1, lights);
    EXPECT_EQ(1, cameras);
    CvVector3 t;
    scene.GetFirstCamera()->GetTranslation(&t);
    EXPECT_EQ(0.0f, t.x);
    EXPECT_EQ(0.0f, t.y);
    EXPECT_EQ(20.0f, t.z);
    // The load must end with the scene marked clean.
    EXPECT_EQ(scene.GetChangeStamp(), scene.GetCleanStamp());

    // Nothing reads it: 0, and the reason names the failing reader.
    CvRunShutdownCallbacks();
    // Only a failing reader is registered now, so the load has nothing to fall back on.
    SceneIORegisterFormat(new ScriptedFormat("Fail", [](CvScene*) { return 0; }));
    CvScene other;
    EXPECT_EQ(0, SceneIOLoad(&other, UIString(Scn("b.scn").c_str()), "", nullptr));
    EXPECT_NE(std::string::npos, SceneIOGetLastError().find("Fail")) << SceneIOGetLastError();
    EXPECT_EQ(nullptr, other.GetModel(0));
}

// A scene that already has a light and a camera keeps exactly those two actors and gets no
// defaults.
TEST_F(SceneIOTest, ASceneWithLightAndCameraGetsNeither) {
    SceneIORegisterFormat(new ScriptedFormat("Lit", [](CvScene* s) {
        s->AddActor(std::make_unique<CvLight>());
        s->AddActor(std::make_unique<CvCamera>());
        return 1;
    }));
    CvScene scene;
    ASSERT_EQ(1, SceneIOLoad(&scene, UIString(Scn("a.scn").c_str()), "", nullptr));
    EXPECT_EQ(2, scene.GetActorCount());
}

// A format named Brindle does not keep its own name: the file's extension, upper-cased, becomes
// the format name, so model.xyz gives "XYZ".
TEST_F(SceneIOTest, BrindleRecordsTheFileExtension) {
    SceneIORegisterFormat(new ScriptedFormat("Brindle", [](CvScene*) { return 1; }));
    CvScene scene;
    ASSERT_EQ(1, SceneIOLoad(&scene, UIString(Scn("model.xyz").c_str()), "", nullptr));
    EXPECT_STREQ("XYZ", scene.GetFormatName());
}

TEST_F(SceneIOTest, LoadResolvesRelativeTexturesBesideTheScene) {
    // Files: B/tex/a.tif, <scene>/tex/b.tif, <scene>/c.tif; nothing for d.
    const std::string folder = dir_.Path() + "/";
    std::filesystem::create_directories(dir_.File("B/tex"));
    std::filesystem::create_directories(dir_.File("tex"));
    WriteFileText(dir_.File("B/tex/a.tif"), "");
    WriteFileText(dir_.File("tex/b.tif"), "");
    WriteFileText(dir_.File("c.tif"), "");
    const std::string b = folder + "B/";
    ShaderImage* image = nullptr;
    // Expected rewrites, by node: a.tif exists under B/, so it stays as is. b.tif is not under
    // elsewhere/ but is beside the scene, so its base becomes the scene folder. tex/c.tif has no
    // base, and only c.tif exists in the scene folder, so the name drops to c.tif. d.tif is found
    // nowhere and is left alone. The absolute /abs/e.tif is untouched.
    SceneIORegisterFormat(new ScriptedFormat("Tex", [&](CvScene* s) {
        Shader* shader = AddTexturedModel(*s, {{"tex/a.tif", b}, {"tex/b.tif", "elsewhere/"}, {"tex/c.tif", ""},
                                               {"tex/d.tif", "nowhere/"}, {"/abs/e.tif", ""}});
        auto owned = std::make_unique<ShaderImage>();
        image = owned.get();
        s->GetShaderImageList().Add(owned.release());
        // The third node's ShaderImage is expected to receive the same rewrite as the node itself,
        // which is checked after the load.
        TextureNodes(shader)[2]->SetPointer("ShaderImage", image);
        return 1;
    }));
    CvScene scene;
    ASSERT_EQ(1, SceneIOLoad(&scene, UIString(Scn("s.scn").c_str()), "", nullptr));
    std::vector<ShaderNode*> nodes = TextureNodes(scene.GetShader(0));
    ASSERT_EQ(5u, nodes.size());
    const std::pair<std::string, std::string> expected[] = {
        {"tex/a.tif", b}, {"tex/b.tif", folder}, {"c.tif", folder}, {"tex/d.tif", "nowhere/"}, {"/abs/e.tif", ""}};
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        UIString file, base;
        nodes[i]->GetUIString("FileName", file);
        nodes[i]->GetUIString("BasePathName", base);
        EXPECT_EQ(expected[i].first, Text(file));
        EXPECT_EQ(expected[i].second, Text(base));
    }
    UIString file, base;
    image->GetFileName(file);
    image->GetBasePathName(base);
    EXPECT_EQ("c.tif", Text(file));
    EXPECT_EQ(folder, Text(base));
}

TEST_F(SceneIOTest, AbsolutePathsLastOnlyWhileTheFormatWrites) {
    struct Seen {
        std::string file;
        bool hasBase;
    };
    std::vector<Seen> seen;
    // Records what the writer sees during the save, so the rewrite can be compared with the nodes'
    // state after the save.
    SceneIORegisterFormat(new ScriptedFormat("REC", nullptr, [&](CvScene* s, CvIO*) {
        for (ShaderNode* n : TextureNodes(s->GetShader(0))) {
            UIString file;
            n->GetUIString("FileName", file);
            seen.push_back({Text(file), n->FindAttributeIndex("BasePathName") >= 0});
        }
        return 1;
    }));
    CvScene scene;
    const std::string folder = dir_.Path() + "/";
    // This path sets the folder used for nodes without a base; here it matches the target's
    // folder.
    scene.SetFilePath(UIString((folder + "old.scn").c_str()));
    Shader* shader = AddTexturedModel(scene, {{"a.tif", ""}, {"/abs/b.tif", ""}, {"C:\\maps\\c.tif", ""}, {"d.tif", "base/"}});
    const std::string target = dir_.File("new.scn");

    // AbsolutePaths=1 makes the writer see each relative name joined to its base, or to the scene
    // folder when the base is empty, with BasePathName removed. Absolute Unix and drive-letter
    // names pass through unchanged, so d.tif becomes base/d.tif.
    ASSERT_EQ(1, SceneIOSave(&scene, UIString(target.c_str()), "REC", "AbsolutePaths=1 SaveImages=0", nullptr))
        << SceneIOGetLastError();
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(folder + "a.tif", seen[0].file);
    EXPECT_EQ("/abs/b.tif", seen[1].file);
    EXPECT_EQ("C:\\maps\\c.tif", seen[2].file);
    EXPECT_EQ("base/d.tif", seen[3].file);
    for (const Seen& s : seen)
        EXPECT_FALSE(s.hasBase);

    // Afterwards every node is as it was; an empty base is not put back.
    std::vector<ShaderNode*> nodes = TextureNodes(shader);
    UIString file, base;
    nodes[0]->GetUIString("FileName", file);
    EXPECT_EQ("a.tif", Text(file));
    EXPECT_LT(nodes[0]->FindAttributeIndex("BasePathName"), 0);
    nodes[3]->GetUIString("BasePathName", base);
    EXPECT_EQ("base/", Text(base));
    // SaveImages=0 leaves the shader's changes unsaved; the scene itself is clean.
    EXPECT_NE(shader->GetChangeStamp(), shader->GetCleanStamp());
    EXPECT_EQ(scene.GetChangeStamp(), scene.GetCleanStamp());

    // A scene that was never read or written takes the folder it is being saved to.
    seen.clear();
    CvScene fresh;
    AddTexturedModel(fresh, {{"a.tif", ""}});
    ASSERT_EQ(1, SceneIOSave(&fresh, UIString(target.c_str()), "REC", "AbsolutePaths=1", nullptr));
    EXPECT_EQ(folder + "a.tif", seen[0].file);

    // Without the option the format sees the names as they are; the shaders end clean.
    seen.clear();
    ASSERT_EQ(1, SceneIOSave(&scene, UIString(target.c_str()), "REC", "", nullptr));
    EXPECT_EQ("a.tif", seen[0].file);
    // With SaveImages left at its default of 1, the save also marks the shader clean.
    EXPECT_EQ(shader->GetChangeStamp(), shader->GetCleanStamp());
}

TEST_F(SceneIOTest, AFailedSaveKeepsTheExistingFileAndTriesTheNextFormat) {
    int attempts = 0;
    // Puts bytes into the stream after the header and then fails. The old text of the target must
    // survive, and nothing else may be left behind in the folder.
    SceneIORegisterFormat(new ScriptedFormat("X", nullptr, [&](CvScene*, CvIO* io) {
        ++attempts;
        io->Write("broken", 6);
        return 0;
    }));
    CvScene scene;
    const std::string target = dir_.File("keep.scn");
    WriteFileText(target, "precious");
    EXPECT_EQ(0, SceneIOSave(&scene, UIString(target.c_str()), "X", "", nullptr));
    EXPECT_EQ(1, attempts);
    Bytes kept = ReadFileBytes(target);
    EXPECT_EQ("precious", std::string(kept.begin(), kept.end()));
    // Only keep.scn remains, so whatever file the failed write went into was removed.
    EXPECT_EQ(std::vector<std::string>{"keep.scn"}, FilesIn(dir_.Path()));
    EXPECT_NE("", SceneIOGetLastError());

    // A second format also named X is added, not swapped in. The next save tries the failing X
    // first (attempts becomes 2) and then this one (attempts becomes 3).
    SceneIORegisterFormat(new ScriptedFormat("X", nullptr, [&](CvScene*, CvIO* io) {
        ++attempts;
        return io->Write("!", 1) == 1;
    }));
    EXPECT_EQ(1, SceneIOSave(&scene, UIString(target.c_str()), "X", "", nullptr));
    EXPECT_EQ(3, attempts);
    Bytes now = ReadFileBytes(target);
    // The file holds the header from ScriptedFormat::Write followed by the byte this writer adds.
    EXPECT_EQ("SCN!", std::string(now.begin(), now.end()));
    // No format named Y is registered, so the save fails.
    EXPECT_EQ(0, SceneIOSave(&scene, UIString(target.c_str()), "Y", "", nullptr));
}

namespace {

// An image format that saves "TIF" files and fails for images wider than 5 pixels.
class TifFormat : public CvImageFormat {
public:
    TifFormat() : CvImageFormat("TIF", "Test", "*.tif") {}
    int IsName(const char* name) override { return CvStrICmp(name, "tif") == 0; }
    // Three bytes are written before the width check, so a failing image has already started its
    // file; the test still expects no bad.tif to be left.
    int Write(CvImage* image, Progress*) override { return GetStream()->Write("img", 3) == 3 && image->GetWidth() <= 5; }
};

}  // namespace

// An image that cannot be written must not fail the save of a scene whose file is complete.
TEST_F(SceneIOTest, SavedImagesGoBesideTheSceneAndFailuresAreReported) {
    ImageIORegisterFormat(new TifFormat);
    SceneIORegisterFormat(new ScriptedFormat("REC", nullptr));
    CvScene scene;
    Shader* shader = AddTexturedModel(scene, {{"good.tif", ""}, {"bad.tif", ""}, {"none", ""}});
    std::vector<ShaderNode*> nodes = TextureNodes(shader);
    // good.tif is 2 pixels wide and saves; bad.tif is 9 wide and fails. none, whose name has no
    // .tif extension, is expected to produce no file at all.
    const int widths[] = {2, 9, 2};
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto image = std::make_unique<ShaderImage>();
        UIString file;
        nodes[i]->GetUIString("FileName", file);
        image->SetFileName(file);
        auto pixels = std::make_unique<CvImage>();
        pixels->Allocate(widths[i], 1, CVECOL_ARGB32);
        image->SetImage(std::move(pixels));
        nodes[i]->SetPointer("ShaderImage", image.get());
        scene.GetShaderImageList().Add(image.release());
    }
    const std::string target = dir_.File("scene.scn");
    // The scene save still returns 1. The error text names the failed image and not the one that
    // was saved.
    EXPECT_EQ(1, SceneIOSave(&scene, UIString(target.c_str()), "REC", "", nullptr));
    EXPECT_NE(std::string::npos, SceneIOGetLastError().find("bad.tif")) << SceneIOGetLastError();
    EXPECT_EQ(std::string::npos, SceneIOGetLastError().find("good.tif"));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::exists(dir_.File("good.tif")));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("bad.tif")));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none")));
}

// In Flatmap mode a load merges every model into one model named "Object", with one part per
// model. A save splits it back into models named after the parts.
TEST_F(SceneIOTest, UVApplicationMergesOnLoadAndSplitsOnSave) {
    ScopedAppMode mode("Flatmap");
    SceneIORegisterFormat(new ScriptedFormat("Parts", [](CvScene* s) {
        CvModel* a = AddModel(*s);
        a->SetUIName(UIString("first"));
        a->GetASCIIName().SetText("A");
        AddTriangle(*a, nullptr);
        s->AddActor(std::make_unique<CvActor>(kCvActorDummy));  // no model: leaves no gap
        CvModel* b = AddModel(*s);
        b->SetUIName(UIString("second"));
        AddTriangle(*b, nullptr);
        AddTriangle(*b, nullptr, 1.0f);
        // Actor 2 belongs to the second model: the order is model, dummy, model. Its translation
        // must end up baked into that model's merged faces.
        s->GetActor(2)->SetTranslation(CvVector3(10.0f, 0.0f, 0.0f));
        return 1;
    }));
    int splitModels = -1;
    std::vector<std::string> splitNames;
    SceneIORegisterFormat(new ScriptedFormat("Check", nullptr, [&](CvScene* s, CvIO*) {
        splitModels = 0;
        for (int n = 0; CvModel* m = s->GetModel(n); ++n) {
            ++splitModels;
            UIString name;
            m->GetUIName(name);
            splitNames.push_back(Text(name));
        }
        return 1;
    }));
    CvScene scene;
    ASSERT_EQ(1, SceneIOLoad(&scene, UIString(Scn("uv.scn").c_str()), "", nullptr));
    ASSERT_EQ(1, scene.GetActorCount());  // the merge replaces every actor, the added light and camera too
    CvModel* merged = scene.GetModel(0);
    ASSERT_NE(nullptr, merged);
    EXPECT_EQ(nullptr, scene.GetModel(1));
    EXPECT_EQ(2, merged->GetPartCount());
    EXPECT_EQ(3, merged->GetPolygonCount());
    UIString name;
    merged->GetUIName(name);
    EXPECT_EQ("Object", Text(name));
    merged->GetPartUIName(1, name);
    EXPECT_EQ("second", Text(name));
    CvString ascii;
    merged->GetPartASCIIName(0, ascii);
    EXPECT_STREQ("A", ascii.Text());
    // The second model's faces were moved by its actor's translation.
    CvPolygonLite face;
    CvFaceCursor c;
    merged->FirstFaceInPart(1, &c);
    ASSERT_EQ(1, merged->GetFaceLite(c, &face));
    // The first corner of the second part's first face starts at x 0 and is moved by the
    // translation of 10.
    EXPECT_EQ(10.0f, face.Positions()[0].x);

    ASSERT_EQ(1, SceneIOSave(&scene, UIString(dir_.File("out.scn").c_str()), "Check", "", nullptr));
    EXPECT_EQ(2, splitModels);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), splitNames);
}

TEST_F(SceneIOTest, ASceneLoadedFromCv3IsSavedAsCv3Again) {
    // Registers the CV3 format and initializes SceneIO, so a real reader and writer take part
    // instead of a scripted one.
    RegisterSceneCV3();
    SceneIOInitialize();
    CvScene scene;
    AddTriangle(*AddModel(scene), nullptr);
    const std::string first = dir_.File("first.cv3"), second = dir_.File("second.cv3");
    ASSERT_EQ(1, SceneIOSave(&scene, UIString(first.c_str()), "CV3", "", nullptr)) << SceneIOGetLastError();
    CvScene loaded;
    ASSERT_EQ(1, SceneIOLoad(&loaded, UIString(first.c_str()), "", nullptr)) << SceneIOGetLastError();
    EXPECT_STREQ("CV3", loaded.GetFormatName());
    UIString path;
    loaded.GetFilePath(path);
    EXPECT_EQ(first, Text(path));
    // The format name is null here, so the save must reuse CV3, the format the scene was loaded
    // with.
    ASSERT_EQ(1, SceneIOSave(&loaded, UIString(second.c_str()), nullptr, "", nullptr)) << SceneIOGetLastError();
    Bytes bytes = ReadFileBytes(second);
    ASSERT_GE(bytes.size(), 8u);
    // The first and third bytes of the file are compared with fixed values that are expected from
    // the CV3 writer.
    EXPECT_EQ(0x43, bytes[0]);
    EXPECT_EQ(0xAB, bytes[2]);
}

// A format holds the stream it is attached to: a load on another thread must not attach its own
// file to the format while a save writes through it.
TEST_F(SceneIOTest, ALoadWaitsForASaveThroughTheSameFormat) {
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false, read = false;
    // The writer announces that it has started, then waits up to 500 ms for the read. If the load
    // ran during the write, the save returns 0 and the test fails.
    SceneIORegisterFormat(new ScriptedFormat(
        "Shared",
        [&](CvScene*) {
            std::lock_guard<std::mutex> lock(mutex);
            read = true;
            changed.notify_all();
            return 1;
        },
        [&](CvScene*, CvIO*) {
            std::unique_lock<std::mutex> lock(mutex);
            writing = true;
            changed.notify_all();
            // A read that gets in now fails the save; one that waits its turn leaves it alone.
            changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return read; });
            return read ? 0 : 1;
        }));
    SceneIOInitialize();
    const std::string input = Scn("in.scn");
    int loaded = 0;
    // The loader starts only once the writer is inside Write. Its load therefore has to wait on
    // the shared format until the save has finished, after which the read succeeds and loaded
    // becomes 1.
    std::thread loader([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return writing; });
        }
        CvScene scene;
        loaded = SceneIOLoad(&scene, UIString(input.c_str()), "", nullptr);
    });
    CvScene scene;
    AddTriangle(*AddModel(scene), nullptr);
    EXPECT_EQ(1, SceneIOSave(&scene, UIString(dir_.File("out.scn").c_str()), "Shared", "", nullptr))
        << SceneIOGetLastError();
    loader.join();
    EXPECT_EQ(1, loaded);
    EXPECT_TRUE(read);
}
