/*
 * Tests that MediaProject takes ownership of a scene's images, shaders and models, gives each a
 * running id that is never reused, and counts and stamps its changes. RecordingProject logs each
 * virtual add or remove and then calls the base, so a test can check which operations AddScene and
 * DeleteAll go through and in what order. The helpers build a shader whose added node names a
 * texture file, a loose image for a file, and a reader for the image pointer a shader's node holds
 * once the project has linked it.
 */
#include "MediaProject.h"

#include "CvActor.h"
#include "CvModel.h"
#include "CvScene.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<Shader> TexturedShader(const char* name, const char* file) {
    auto shader = std::make_unique<Shader>(name);
    shader->AddNode()->SetUIString("FileName", UIString(file));
    return shader;
}

std::unique_ptr<ShaderImage> Image(const char* file) {
    auto image = std::make_unique<ShaderImage>();
    image->SetFileName(UIString(file));
    return image;
}

// The image pointer starts as nullptr, so a shader that was never linked to an image reads back as
// nullptr, as the untextured shader's check below expects.
ShaderImage* LinkedImage(const Shader& shader) {
    ShaderImage* image = nullptr;
    shader.GetNextNode(shader.GetRootNode()->GetId())->GetPointer("ShaderImage", &image);
    return image;
}

// Observes what enters and leaves through the virtual operations.
class RecordingProject : public MediaProject {
public:
    // One entry per intercepted call, in the order of the calls; removes also record the index
    // they were given.
    std::vector<std::string> log;
    int AddShaderImage(std::unique_ptr<ShaderImage> image) override {
        log.push_back("image");
        return MediaProject::AddShaderImage(std::move(image));
    }
    int AddShader(std::unique_ptr<Shader> shader) override {
        log.push_back("shader");
        return MediaProject::AddShader(std::move(shader));
    }
    int AddModel(std::unique_ptr<CvModel> model) override {
        log.push_back("model");
        return MediaProject::AddModel(std::move(model));
    }
    int RemoveSceneAt(int index) override {
        log.push_back("-scene" + std::to_string(index));
        return MediaProject::RemoveSceneAt(index);
    }
    int RemoveShaderAt(int index) override {
        log.push_back("-shader" + std::to_string(index));
        return MediaProject::RemoveShaderAt(index);
    }
};

}  // namespace

TEST(MediaProject, AddSceneMovesEverythingInWithRunningIds) {
    auto scene = std::make_unique<CvScene>();
    for (int i = 0; i < 2; ++i) {
        auto model = std::make_unique<CvModel>();
        auto actor = std::make_unique<CvActor>(kCvActorModel);
        actor->SetModel(model.get());
        scene->AddModel(std::move(model));
        scene->AddActor(std::move(actor));
    }
    // Windows names of one file in two spellings: one shared image.
    scene->GetShaderList().Add(TexturedShader("a", "C:/T/A.TGA").release());
    // The same path written with different letter case and slash direction: the project is
    // expected to link both shaders to the single image.
    scene->GetShaderList().Add(TexturedShader("b", "c:\\t\\a.tga").release());
    scene->GetShaderList().Add(TexturedShader("c", "other.tga").release());
    scene->GetShaderImageList().Add(Image("C:/T/A.TGA").release());
    CvScene* s = scene.get();

    RecordingProject project;
    EXPECT_EQ(0, project.AddScene(std::move(scene)));
    // The scene's image goes in first, then its three shaders, then one model per actor; each goes
    // through the overridable Add, and none of the actors goes in on its own.
    EXPECT_EQ((std::vector<std::string>{"image", "shader", "shader", "shader", "model", "model"}), project.log);
    EXPECT_EQ(s, project.GetNextScene(nullptr));
    EXPECT_EQ(nullptr, project.GetNextScene(s));
    // The scene keeps its actors; its lists hold only empty slots.
    EXPECT_EQ(2, s->GetActorCount());
    EXPECT_EQ(nullptr, s->GetModelList().Get(0));
    // After the move the scene's lists keep their slots, but each slot is empty.
    EXPECT_EQ(nullptr, s->GetShaderList().Get(2));

    std::vector<Shader*> shaders;
    for (Shader* sh = project.GetNextShader(nullptr); sh; sh = project.GetNextShader(sh))
        shaders.push_back(sh);
    ASSERT_EQ(3u, shaders.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(i, project.IndexOfShader(shaders[static_cast<size_t>(i)]));
    ShaderImage* shared = project.GetNextShaderImage(nullptr);
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(nullptr, project.GetNextShaderImage(shared));
    EXPECT_EQ(shared, LinkedImage(*shaders[0]));
    EXPECT_EQ(shared, LinkedImage(*shaders[1]));
    EXPECT_EQ(nullptr, LinkedImage(*shaders[2]));  // an exporter loads nothing
    int models = 0;
    for (CvModel* m = project.GetNextModel(nullptr); m; m = project.GetNextModel(m))
        ++models;
    EXPECT_EQ(2, models);
    EXPECT_EQ(-1, project.IndexOfShader(nullptr));

    // Ids are never reused; walks skip the empty slot.
    EXPECT_EQ(1, project.RemoveShaderAt(1));
    EXPECT_EQ(3, project.AddShader(std::make_unique<Shader>("d")));
    EXPECT_EQ(shaders[2], project.GetNextShader(shaders[0]));
    EXPECT_EQ(3, project.IndexOfShader(project.GetNextShader(shaders[2])));
    // The scene's two models took ids 0 and 1, so the next model gets id 2.
    EXPECT_EQ(2, project.AddModel(std::make_unique<CvModel>()));

    // DeleteAll removes scenes first, then the rest, through the virtual operations.
    project.log.clear();
    EXPECT_EQ(1, project.DeleteAll());
    // Scene 0 goes first, then the shaders still held, by id (0, 2, 3). Models and images are not
    // logged because RecordingProject does not override their removes.
    EXPECT_EQ((std::vector<std::string>{"-scene0", "-shader0", "-shader2", "-shader3"}), project.log);
    EXPECT_EQ(nullptr, project.GetNextShader(nullptr));
    // Ids continue after DeleteAll: the next shader gets 4, not 0.
    EXPECT_EQ(4, project.AddShader(std::make_unique<Shader>("e")));
}

TEST(MediaProject, SetAndRemoveCountAsStructureChangesEvenWhenTheyFail) {
    auto project = MediaProject::Create();
    ASSERT_NE(nullptr, project);
    const int before = project->GetStructureChangeCount();
    // Each call below fails (a negative index, a null shader, no scene 7, a null shader), yet each
    // one still counts, so the count rises by 4.
    EXPECT_EQ(0, project->SetModelAt(std::make_unique<CvModel>(), -1));
    EXPECT_EQ(0, project->SetShaderAt(nullptr, 0));
    EXPECT_EQ(0, project->RemoveSceneAt(7));
    EXPECT_EQ(0, project->RemoveShader(nullptr));
    EXPECT_EQ(before + 4, project->GetStructureChangeCount());
    EXPECT_EQ(nullptr, project->GetNextModel(nullptr));

    // On an empty project, index 3 is accepted, and a second set at the same index replaces the
    // first image, so the walk finds only "y.tif".
    EXPECT_EQ(1, project->SetShaderImageAt(Image("x.tif"), 3));
    EXPECT_NE(nullptr, project->GetNextShaderImage(nullptr));
    EXPECT_EQ(1, project->SetShaderImageAt(Image("y.tif"), 3));  // replaces (and deletes) the first
    UIString name;
    project->GetNextShaderImage(nullptr)->GetFileName(name);
    EXPECT_STREQ("y.tif", name.Text());
    EXPECT_EQ(-1, project->AddScene(nullptr));
}

TEST(MediaProject, ChangeStampFollowsTheShaders) {
    MediaProject project;
    auto shader = std::make_unique<Shader>("s");
    Shader* s = shader.get();
    project.AddShader(std::move(shader));
    project.AddModel(std::make_unique<CvModel>());
    const int32_t before = project.GetChangeStamp();
    // Editing a shader the project already owns is expected to move the project's change stamp.
    s->AddNode();
    EXPECT_NE(before, project.GetChangeStamp());
}
