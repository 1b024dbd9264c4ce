/*
 * Tests CvScene: which models, shaders and images it reports through its actors, its first camera,
 * light and model, how FindShader finds or creates shaders, what ClearActorsAndModels keeps, and
 * its text fields and stamps. The two helpers build models and actors that the scene owns and
 * return raw pointers to them, so tests can compare them with what the scene reports. Several
 * checks change a model or shader after the scene has been queried, and expect the next query to
 * show the change.
 */
#include "CvScene.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// A model with one triangle per shader, in the given order; the scene owns model and shaders.
static CvModel* AddModelWithShaders(CvScene& scene, const std::vector<Shader*>& shaders) {
    // All the faces come from the one polygon p, refilled for each shader. Shifting x by 2 places
    // the faces side by side: the first at corners (0,0), (1,0), (0,1) and the second at (2,0),
    // (3,0), (2,1).
    auto model = std::make_unique<CvModel>();
    CvPolygon p;
    p.SetCornerCount(3);
    float x = 0;
    for (Shader* s : shaders) {
        p.Positions()[0] = CvVector3(x, 0, 0);
        p.Positions()[1] = CvVector3(x + 1, 0, 0);
        p.Positions()[2] = CvVector3(x, 1, 0);
        p.shader = s;
        model->AddFace(&p);
        x += 2;
    }
    // The raw pointer is taken before the move, because model is empty afterwards.
    CvModel* raw = model.get();
    scene.AddModel(std::move(model));
    return raw;
}

// Wraps a model, possibly null, in a model actor owned by the scene.
static CvActor* Show(CvScene& scene, CvModel* model) {
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(model);
    CvActor* raw = actor.get();
    scene.AddActor(std::move(actor));
    return raw;
}

// GetModel(n) is expected to index distinct models reached through actors, not the scene's model
// list: shown, used by two actors, counts once, and hidden, used by none, gives null at index 1.
TEST(CvScene, ModelsThroughActorsCountedOnce) {
    CvScene scene;
    CvModel* shown = AddModelWithShaders(scene, {});
    CvModel* hidden = AddModelWithShaders(scene, {});
    Show(scene, shown);
    Show(scene, shown);
    EXPECT_EQ(2, scene.GetActorCount());
    EXPECT_EQ(shown, scene.GetModel(0));
    EXPECT_EQ(nullptr, scene.GetModel(1));
    EXPECT_EQ(nullptr, scene.GetModel(-1));

    // An actor without a model adds no entry.
    CvActor* third = Show(scene, nullptr);
    EXPECT_EQ(nullptr, scene.GetModel(1));
    third->SetModel(hidden);
    EXPECT_EQ(hidden, scene.GetModel(1)) << "an actor's new model is seen at once";
    // Adding a null actor is expected to return 1 and leave the count at 3.
    EXPECT_EQ(1, scene.AddActor(nullptr));
    EXPECT_EQ(3, scene.GetActorCount());
}

TEST(CvScene, FirstCameraAndLight) {
    CvScene scene;
    EXPECT_EQ(nullptr, scene.GetFirstCamera());
    scene.AddActor(std::make_unique<CvActor>(kCvActorDummy));
    auto light = std::make_unique<CvLight>();
    CvActor* lightRaw = light.get();
    scene.AddActor(std::move(light));
    auto camera = std::make_unique<CvCamera>();
    CvActor* cameraRaw = camera.get();
    scene.AddActor(std::move(camera));
    scene.AddActor(std::make_unique<CvCamera>());
    // Of the two cameras, the first one added is expected.
    EXPECT_EQ(cameraRaw, scene.GetFirstCamera());
    EXPECT_EQ(lightRaw, scene.GetFirstLight());
    // Four actors were added, so 4 is past the end.
    EXPECT_EQ(nullptr, scene.GetActor(4));
    EXPECT_EQ(nullptr, scene.GetActor(-1));
}

TEST(CvScene, FirstModelIsThatOfTheFirstModelActor) {
    CvScene scene;
    scene.AddActor(std::make_unique<CvLight>());
    EXPECT_EQ(nullptr, scene.GetFirstModel()) << "no model actor";
    CvModel* first = AddModelWithShaders(scene, {});
    CvModel* second = AddModelWithShaders(scene, {});
    Show(scene, first);
    Show(scene, second);
    EXPECT_EQ(first, scene.GetFirstModel());
}

// Shaders are expected without duplicates, in order of first use, walking actors in the order they
// were added. m1 gives s1 and s3, then m0 gives s2, since its s1 is already listed. Images follow
// that shader order and each shader's node order: s1 gives images 1 and 0, s3 none, and s2 image
// 0.
TEST(CvScene, ShadersAndImagesInModelOrder) {
    CvScene scene;
    Shader* s[4];
    for (int i = 0; i < 4; ++i)
        s[i] = scene.FindShader(("s" + std::to_string(i)).c_str(), 1);
    ShaderImage* images[3];
    for (int i = 0; i < 3; ++i) {
        auto image = std::make_unique<ShaderImage>();
        images[i] = image.get();
        scene.GetShaderImageList().Add(image.release());
    }
    s[2]->AddNode()->SetPointer("ShaderImage", images[0]);
    s[1]->AddNode()->SetPointer("ShaderImage", images[1]);
    s[1]->AddNode()->SetPointer("ShaderImage", images[0]);

    CvModel* m0 = AddModelWithShaders(scene, {s[2], s[1], s[2]});
    CvModel* m1 = AddModelWithShaders(scene, {s[1], s[3]});
    Show(scene, m1);
    Show(scene, m0);
    const Shader* expected[] = {s[1], s[3], s[2]};
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(expected[n], scene.GetShader(n)) << n;
    EXPECT_EQ(nullptr, scene.GetShader(3));
    EXPECT_EQ(images[1], scene.GetShaderImage(0));
    EXPECT_EQ(images[0], scene.GetShaderImage(1));
    EXPECT_EQ(images[0], scene.GetShaderImage(2)) << "an image two shaders use counts twice";
    EXPECT_EQ(nullptr, scene.GetShaderImage(3));

    // s3 now sits between s1 and s2, so its image takes index 2 and pushes s2's image to 3.
    s[3]->AddNode()->SetPointer("ShaderImage", images[2]);
    EXPECT_EQ(images[2], scene.GetShaderImage(2)) << "a new image attribute is seen at once";
    EXPECT_EQ(images[0], scene.GetShaderImage(3));

    // Corner 0 keeps its default position. The new face gives m0 the one shader not yet used.
    CvPolygon p;
    p.SetCornerCount(3);
    p.Positions()[1] = CvVector3(1, 0, 0);
    p.Positions()[2] = CvVector3(0, 1, 0);
    p.shader = s[0];
    m0->AddFace(&p);
    EXPECT_EQ(s[0], scene.GetShader(3)) << "a new face's shader is seen at once";
}

TEST(CvScene, FindShaderByExactName) {
    CvScene scene;
    // With a create flag of 0, a missing name gives null and adds nothing.
    EXPECT_EQ(nullptr, scene.FindShader("Skin", 0));
    EXPECT_EQ(0, scene.GetShaderList().Count());
    Shader* skin = scene.FindShader("Skin", 1);
    ASSERT_NE(nullptr, skin);
    EXPECT_EQ(1, scene.GetShaderList().Count());
    ShaderNode* root = skin->GetRootNode();
    // The created shader's root is expected to hold exactly these three named entries, in this
    // order.
    ASSERT_EQ(3, root->GetCount());
    CvString name;
    const char* names[] = {"Magic", "BaseType", "Name"};
    for (int i = 0; i < 3; ++i) {
        root->GetNameAt(i, name);
        EXPECT_STREQ(names[i], name.Text());
    }
    UIString display;
    ASSERT_EQ(1, root->GetUIText("Name", display));
    EXPECT_STREQ("Skin", display.Text());
    EXPECT_EQ(skin, scene.FindShader("Skin", 1));
    // The lookup is case-sensitive.
    EXPECT_EQ(nullptr, scene.FindShader("skin", 0));
}

TEST(CvScene, ClearKeepsShadersAndImages) {
    CvScene scene;
    CvModel* model = AddModelWithShaders(scene, {});
    Show(scene, model);
    scene.FindShader("keep", 1);
    scene.GetShaderImageList().Add(new ShaderImage);
    // Shaders and images are expected to survive the clear. Models added afterwards are counted
    // from index 0 again.
    ASSERT_EQ(1, scene.ClearActorsAndModels());
    EXPECT_EQ(0, scene.GetActorCount());
    EXPECT_EQ(nullptr, scene.GetModel(0));
    EXPECT_EQ(0, scene.GetModelList().Count());
    EXPECT_EQ(1, scene.GetShaderList().Count());
    EXPECT_EQ(1, scene.GetShaderImageList().Count());
    CvModel* again = AddModelWithShaders(scene, {});
    Show(scene, again);
    EXPECT_EQ(again, scene.GetModel(0));
}

TEST(CvScene, TextsAndStamps) {
    CvScene scene;
    EXPECT_STREQ("", scene.GetNativeFileType());
    EXPECT_STREQ("", scene.GetFormatName());
    scene.SetNativeFileType("mayaBinary");
    scene.SetNativeApplication("Maya");
    scene.SetFormatName("cv3");
    scene.SetFilePath(UIString("/tmp/a.cv3"));
    scene.SetNativeFileName(UIString("c:/scenes/a.mb"));
    scene.SetNativeImageDirectory(UIString("c:/scenes/images/"));
    UIString text;
    scene.GetFilePath(text);
    EXPECT_STREQ("/tmp/a.cv3", text.Text());
    scene.GetNativeFileName(text);
    EXPECT_STREQ("c:/scenes/a.mb", text.Text());
    scene.GetNativeImageDirectory(text);
    EXPECT_STREQ("c:/scenes/images/", text.Text());
    EXPECT_STREQ("mayaBinary", scene.GetNativeFileType());
    EXPECT_STREQ("Maya", scene.GetNativeApplication());
    EXPECT_STREQ("cv3", scene.GetFormatName());

    // A new scene starts clean. A scene made later is expected to have a larger change stamp.
    EXPECT_EQ(scene.GetChangeStamp(), scene.GetCleanStamp());
    CvScene other;
    EXPECT_GT(other.GetChangeStamp(), scene.GetChangeStamp());
    EXPECT_EQ(1, scene.MarkClean());
}
