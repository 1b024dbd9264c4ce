#include "saa_host.h"

#include "child_process.h"
#include "softimage/saa.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class SaaTest : public testing::Test {
protected:
    // Reset clears the scene, callbacks, scripts and logs; scene_ then holds the current scene's
    // number, which every later SDK call checks.
    void SetUp() override {
        sihost::Reset();
        ASSERT_EQ(0, SAA_sceneGetCurrent(&scene_));
    }
    // Resetting again keeps this case's callbacks, scripted failures and logs away from the next
    // case.
    void TearDown() override { sihost::Reset(); }

    // A unit cube of six quads: four "red" faces, then two "blue" ones.
    void BuildCube() {
        red_ = sihost::AddMaterial("red", 1, 0, 0);
        blue_ = sihost::AddMaterial("blue", 0, 0, 1);
        cube_ = sihost::AddModel("cube");
        // Point i takes its coordinates from its bits (x bit 0, y bit 1, z bit 2), so point 5,
        // binary 101, is (1, 0, 1).
        for (int i = 0; i < 8; ++i)
            sihost::AddPoint(cube_, i & 1, (i >> 1) & 1, (i >> 2) & 1);
        // As a fan from its first point each quad makes two triangles, so the cube has 12, and the
        // four red faces give triangles 0-7.
        const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (int f = 0; f < 6; ++f)
            sihost::AddPolygon(cube_, {quads[f][0], quads[f][1], quads[f][2], quads[f][3]}, f < 4 ? red_ : blue_);
        light_ = sihost::AddLight("sun");
        // Selected(0) and Selected(1) rely on this order: cube first, then light.
        sihost::Select({cube_, light_});
    }

    // The count is asked first because SAA_selectlistGetElements refuses any count other than the
    // selection's size; at() throws on an index past the selection.
    SAA_Elem Selected(int i) {
        int count = 0;
        EXPECT_EQ(0, SAA_selectlistGetNbElements(&scene_, &count));
        std::vector<SAA_Elem> all(static_cast<size_t>(count));
        EXPECT_EQ(0, SAA_selectlistGetElements(&scene_, count, all.data()));
        return all.at(static_cast<size_t>(i));
    }

    // Mode 2 with id 0 asks for the whole model; the second call opens a triangulation that stays
    // open until SAA_modelClearTriangles.
    std::vector<SAA_Triangle> Triangles(const SAA_Elem& model) {
        int n = 0;
        EXPECT_EQ(0, SAA_modelGetNbTriangles(&scene_, &model, 2, 0, &n));
        std::vector<SAA_Triangle> t(static_cast<size_t>(n));
        EXPECT_EQ(0, SAA_modelGetTriangles(&scene_, &model, 2, 0, n, t.data()));
        return t;
    }

    SAA_Scene scene_{};
    uint32_t red_ = 0, blue_ = 0, cube_ = 0, light_ = 0;
};

// RTLD_NOLOAD gives a handle only when the library is already loaded, so no second copy is loaded;
// dlclose drops just the reference this dlopen added. Null when the library is not loaded or lacks
// the export.
template <class Fn>
Fn Export(const char* name) {
    void* handle = dlopen(SAA_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    Fn fn = handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
    if (handle)
        dlclose(handle);
    return fn;
}

}  // namespace

// As a person types it: a path relative to the current folder, through a folder.
TEST_F(SaaTest, LoadsALibraryByARelativePath) {
    const std::filesystem::path library(SAA_TEST_LIBRARY);
    std::error_code ec;
    const std::filesystem::path before = std::filesystem::current_path(ec);
    ASSERT_FALSE(ec);
    // From the library's grandparent folder, "folder/library" is a relative path through one
    // folder.
    std::filesystem::current_path(library.parent_path().parent_path(), ec);
    ASSERT_FALSE(ec);
    const int loaded = sihost::LoadBridge((library.parent_path().filename() / library.filename()).string());
    // The folder is restored before the ASSERT, because a failing ASSERT returns at once and would
    // leave the process in the other folder.
    std::filesystem::current_path(before, ec);
    ASSERT_EQ(1, loaded);
    EXPECT_EQ(0, sihost::CallExport("TestInit", false));
}

TEST_F(SaaTest, InitExportsAndDialogItemEvents) {
    ASSERT_EQ(1, sihost::LoadBridge(SAA_TEST_LIBRARY));
    EXPECT_EQ(0, sihost::CallExport("TestInit", false));
    // TestInit's result follows what SAA_sceneInitInternal answers, here SAA_VERSION_OLDER.
    sihost::ScriptInitResult(3);
    EXPECT_EQ(3, sihost::CallExport("TestInit", false));

    uintptr_t item = 0;
    // withItem makes a new dialog item and writes its value into item.
    EXPECT_EQ(0, sihost::CallExport("TestSetup", true, &item));
    ASSERT_NE(0u, item);
    // Event 3 reaches the one callback TestSetup registered; event 7 below reaches none, so
    // FireEvent gives 0.
    EXPECT_EQ(1, sihost::FireEvent(item, 3));
    EXPECT_EQ(reinterpret_cast<void*>(item), Export<void* (*)()>("TestOpenedItem")());
    EXPECT_EQ(1, Export<int (*)()>("TestOpened")());
    EXPECT_EQ(0, Export<int (*)()>("TestNulls")());
    EXPECT_EQ(0, sihost::FireEvent(item, 7));

    const size_t lines = sihost::HostLog().size();
    // An export no loaded library has gives -1 and exactly one log line.
    EXPECT_EQ(-1, sihost::CallExport("NoSuchExport", false));
    ASSERT_EQ(lines + 1, sihost::HostLog().size());
    // The exception is caught in the host, giving -1 and a log line containing "bridge failed".
    EXPECT_EQ(-1, sihost::CallExport("TestThrow", false)) << "an exception stops at the host";
    EXPECT_NE(std::string::npos, sihost::HostLog().back().find("bridge failed"));

    // At most 16 callbacks per item and event.
    int refused = 0;
    // Event 9 has no callbacks yet on this item: of 20 registrations the first 16 succeed and the
    // last 4 get a non-zero code.
    for (int i = 0; i < 20; ++i)
        refused += SAA_dialogitemAddCallback(reinterpret_cast<void*>(item), 9, [](void*, int, void*) { return 0; },
                                             nullptr) != 0;
    EXPECT_EQ(4, refused);
}

TEST_F(SaaTest, SelectionTrianglesAndMaterials) {
    BuildCube();
    const SAA_Elem model = Selected(0);
    const SAA_Elem light = Selected(1);
    int chapter = 0;
    EXPECT_EQ(0, SAA_elementGetChapter(&scene_, &model, &chapter));
    EXPECT_EQ(SAA_CHAPTER_MODEL, chapter);
    EXPECT_EQ(0, SAA_elementGetChapter(&scene_, &light, &chapter));
    EXPECT_EQ(SAA_CHAPTER_LIGHT, chapter);
    EXPECT_EQ(cube_, model.word[2]);

    // 6 quads times 2 triangles is 12; the triangles share the cube's 8 points, hence 8 vertices.
    const std::vector<SAA_Triangle> t = Triangles(model);
    ASSERT_EQ(12u, t.size());
    EXPECT_EQ(1, sihost::OpenTriangulations());
    int vertices = 0;
    EXPECT_EQ(0, SAA_modelGetNbTriVertices(&scene_, &model, &vertices));
    EXPECT_EQ(8, vertices);
    std::vector<SAA_Elem> materials(12);
    ASSERT_EQ(0, SAA_triangleGetMaterials(&scene_, &model, 12, t.data(), materials.data()));
    // Triangles 0-7 come from the four red faces.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(i < 8 ? red_ : blue_, materials[static_cast<size_t>(i)].word[2]) << i;
    EXPECT_EQ(0, std::memcmp(&materials[0], &materials[7], sizeof(SAA_Elem))) << "one material, one record";
    float r = 0, g = 0, b = 0;
    EXPECT_EQ(0, SAA_materialGetDiffuse(&scene_, &materials[0], &r, &g, &b));
    // Red's diffuse is (1, 0, 0).
    EXPECT_EQ(1.0f, r);
    int n = 0;
    EXPECT_EQ(0, SAA_sceneGetNbMaterials(&scene_, &n));
    EXPECT_EQ(2, n);

    // Clearing closes the triangulation, so records from it are refused afterwards.
    EXPECT_EQ(0, SAA_modelClearTriangles(&scene_, &model));
    EXPECT_EQ(0, sihost::OpenTriangulations());
    EXPECT_NE(0, SAA_triangleGetMaterials(&scene_, &model, 12, t.data(), materials.data()))
        << "records of a cleared triangulation are stale";
}

TEST_F(SaaTest, MatrixCornersNormalsAndTextureCoordinates) {
    BuildCube();
    // The translation shows up in matrix entries 12-14 (row-vector layout).
    sihost::SetTranslation(cube_, 1, 2, 3);
    const uint32_t wood = sihost::AddTexture("wood", "maps/wood.pic");
    const uint32_t bark = sihost::AddTexture("bark", "maps/bark.pic");
    const uint32_t sky = sihost::AddTexture("sky", "maps/sky.pic");
    sihost::AddLocalTexture(red_, wood);
    sihost::AddLocalTexture(red_, bark);
    sihost::AddGlobalTexture(cube_, sky);
    // Only the four red faces (polygons 0-3) get UVs; corner c gets wood (0.1c, 0.5) and bark
    // (0.9, 0.2c).
    for (int f = 0; f < 4; ++f)
        for (int c = 0; c < 4; ++c) {
            sihost::SetCornerUV(cube_, f, c, wood, 0.1f * c, 0.5f);
            sihost::SetCornerUV(cube_, f, c, bark, 0.9f, 0.2f * c);
        }
    const SAA_Elem model = Selected(0);
    float m[16];
    ASSERT_EQ(0, SAA_modelGetMatrix(&scene_, &model, 1, m));
    EXPECT_EQ(1.0f, m[12]);
    EXPECT_EQ(2.0f, m[13]);
    EXPECT_EQ(3.0f, m[14]);
    float sx = 0, sy = 0, sz = 0;
    ASSERT_EQ(0, SAA_modelGetScaling(&scene_, &model, 1, &sx, &sy, &sz));
    EXPECT_EQ(1.0f, sx);
    EXPECT_EQ(1.0f, sz);

    const std::vector<SAA_Triangle> t = Triangles(model);
    // 12 triangles times 3 corners makes 36 corner records.
    std::vector<SAA_SubElem> corners(36);
    ASSERT_EQ(0, SAA_triangleGetCtrlVertices(&scene_, &model, 2, 0, 12, t.data(), corners.data()));
    std::vector<int> indices(36);
    ASSERT_EQ(0, SAA_ctrlVertexGetIndices(&scene_, &model, 36, corners.data(), indices.data()));
    for (int i : indices)
        EXPECT_TRUE(i >= 0 && i < 8) << i;
    std::vector<double> normals(4 * 36);
    ASSERT_EQ(0, SAA_ctrlVertexGetNormals(&scene_, &model, 36, corners.data(), normals.data()));
    for (int i = 0; i < 36; ++i)
        EXPECT_NEAR(1.0, std::hypot(normals[4 * i], normals[4 * i + 1], normals[4 * i + 2]), 1e-12);

    // The eight red triangles carry two pairs per corner, in texture order; blue ones none.
    std::vector<float> u(48, -1), v(48, -1);
    // The size needed is 8 red triangles times 3 corners times 2 local textures, 48 pairs (blue
    // triangles add none), so 47 is refused and u[0] keeps -1.
    EXPECT_NE(0, SAA_ctrlVertexGetUVTxtCoords(&scene_, &model, 36, corners.data(), 47, u.data(), v.data()));
    EXPECT_EQ(-1.0f, u[0]) << "a wrong count writes nothing";
    ASSERT_EQ(0, SAA_ctrlVertexGetUVTxtCoords(&scene_, &model, 36, corners.data(), 48, u.data(), v.data()));
    // Pairs run per corner in texture order: u[0] and u[1] are corner 0's wood and bark, u[2] is
    // corner 1's wood, 0.1 times 1.
    EXPECT_EQ(0.0f, u[0]);   // triangle 0, corner 0 (polygon corner 0): wood u
    EXPECT_EQ(0.9f, u[1]);   // bark u
    EXPECT_EQ(0.5f, v[0]);
    EXPECT_FLOAT_EQ(0.1f, u[2]);  // corner 1 (polygon corner 1)

    int globals = 0, scratch = 0;
    ASSERT_EQ(0, SAA_relationGetNbElementsExtended(&scene_, &model, 0, SAA_RELATION_GLOBAL_TEXTURES, 0, 0, &scratch,
                                                   &globals));
    EXPECT_EQ(1, globals);
    SAA_Elem global{};
    ASSERT_EQ(0, SAA_modelRelationGetT2DGlbElements(&scene_, &model, 1, &global));
    EXPECT_EQ(sky, global.word[2]);
    std::vector<float> gu(36), gv(36);
    // One global texture makes 36 corners times 1 value in each of gu and gv; only the result is
    // checked.
    EXPECT_EQ(0, SAA_triCtrlVertexGetGlobalUVTxtCoords(&scene_, &model, 36, corners.data(), 1, &global, gu.data(),
                                                       gv.data()));
}

TEST_F(SaaTest, TexturesNamesAndRelations) {
    BuildCube();
    SAA_Elem texture{};
    ASSERT_EQ(0, SAA_texture2DCreate(&scene_, &texture));
    // Each setter/getter pair must round-trip its value exactly, including 5 and -1.
    const struct {
        int (*set)(const SAA_Scene*, const SAA_Elem*, float);
        int (*get)(const SAA_Scene*, const SAA_Elem*, float*);
        float value;
    } kFactors[] = {
        {SAA_texture2DSetDiffuse, SAA_texture2DGetDiffuse, 1.0f},
        {SAA_texture2DSetRoughness, SAA_texture2DGetRoughness, 5.0f},
        {SAA_texture2DSetTransparency, SAA_texture2DGetTransparency, -1.0f},
        {SAA_texture2DSetReflection, SAA_texture2DGetReflection, 0.25f},
    };
    for (const auto& f : kFactors) {
        ASSERT_EQ(0, f.set(&scene_, &texture, f.value));
        float back = 0;
        ASSERT_EQ(0, f.get(&scene_, &texture, &back));
        EXPECT_EQ(f.value, back);
    }
    EXPECT_EQ(0, SAA_texture2DSetMapping(&scene_, &texture, 1));
    EXPECT_EQ(0, SAA_texture2DSetAlternate(&scene_, &texture, 4, 7));
    int mapping = 0, a = 0, b = 0;
    EXPECT_EQ(0, SAA_texture2DGetMapping(&scene_, &texture, &mapping));
    EXPECT_EQ(0, SAA_texture2DGetAlternate(&scene_, &texture, &a, &b));
    EXPECT_EQ(1, mapping);
    EXPECT_EQ(4, a);
    EXPECT_EQ(7, b);

    const uint32_t wood = sihost::AddTexture("wood", "maps/wood.pic");
    // The red material is taken as all[0], the first material BuildCube creates; its only local
    // texture is wood.
    const SAA_Elem woodRecord = [&] {
        sihost::AddLocalTexture(red_, wood);
        SAA_Elem material{}, out{};
        std::vector<SAA_Elem> all(2);
        SAA_sceneGetMaterials(&scene_, 2, all.data());
        material = all[0];
        SAA_materialRelationGetT2DLocElements(&scene_, &material, 1, &out);
        return out;
    }();
    int length = 0;
    ASSERT_EQ(0, SAA_texture2DGetPicNameLength(&scene_, &woodRecord, &length));
    // "maps/wood.pic" has 13 characters; the length leaves out the terminator, so size 13 fails
    // and 14 fits.
    EXPECT_EQ(13, length);
    char name[14];
    std::memset(name, 'x', sizeof name);
    EXPECT_NE(0, SAA_texture2DGetPicName(&scene_, &woodRecord, 13, name));
    EXPECT_EQ('x', name[0]) << "a buffer without room for the terminator gets nothing";
    ASSERT_EQ(0, SAA_texture2DGetPicName(&scene_, &woodRecord, 14, name));
    EXPECT_STREQ("maps/wood.pic", name);
    // The shorter name fits the same 14-byte buffer.
    ASSERT_EQ(0, SAA_texture2DSetPicName(&scene_, &woodRecord, "out/a"));
    ASSERT_EQ(0, SAA_texture2DGetPicName(&scene_, &woodRecord, 14, name));
    EXPECT_STREQ("out/a", name);

    std::vector<SAA_Elem> all(2);
    ASSERT_EQ(0, SAA_sceneGetMaterials(&scene_, 2, all.data()));
    int before = 0, after = 0, scratch = 0;
    // The results of both counting calls are not checked; only the difference of one is.
    SAA_relationGetNbElementsExtended(&scene_, &all[0], 0, SAA_RELATION_LOCAL_TEXTURES, 0, 0, &scratch, &before);
    ASSERT_EQ(0, SAA_materialRelationCreateT2DLoc(&scene_, &all[0], &texture));
    SAA_relationGetNbElementsExtended(&scene_, &all[0], 0, SAA_RELATION_LOCAL_TEXTURES, 0, 0, &scratch, &after);
    EXPECT_EQ(before + 1, after);

    ASSERT_EQ(0, SAA_elementSetName(&scene_, &texture, "painted"));
    ASSERT_EQ(0, SAA_elementSetPrefix(&scene_, &texture, "TSR_"));
    // Printout shows the prefix joined to the name, in quotes.
    EXPECT_NE(std::string::npos, sihost::Printout().find("\"TSR_painted\""));
}

TEST_F(SaaTest, RefusalsLeaveTheCallersMemoryAlone) {
    BuildCube();
    const SAA_Elem model = Selected(0);
    const SAA_Elem light = Selected(1);
    const SAA_Elem zero{};
    int value = -7;
    EXPECT_NE(0, SAA_elementGetChapter(&scene_, &zero, &value));
    EXPECT_NE(0, SAA_modelGetNbTriangles(&scene_, &light, 2, 0, &value)) << "a light is not a model";
    EXPECT_EQ(-7, value);
    SAA_Elem forged = model;
    // Flipping a bit of word 3, a host check word, gets the record refused although word 2 still
    // holds the cube's id.
    forged.word[3] ^= 1;
    EXPECT_NE(0, SAA_elementGetNameLength(&scene_, &forged, &value));
    EXPECT_EQ(-7, value);

    // 11 is not the cube's 12; the byte comparison shows nothing was written, and no triangulation
    // was opened.
    std::vector<SAA_Triangle> t(11);
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(t.data()), reinterpret_cast<uint8_t*>(t.data() + 11));
    EXPECT_NE(0, SAA_modelGetTriangles(&scene_, &model, 2, 0, 11, t.data())) << "the count must be the model's";
    EXPECT_EQ(0, std::memcmp(before.data(), t.data(), before.size()));
    EXPECT_EQ(0, sihost::OpenTriangulations());

    SAA_Elem two[2];
    EXPECT_NE(0, SAA_selectlistGetElements(&scene_, 1, two)) << "a count other than the selection's";

    // After deletion the model's old record is stale for every call below.
    sihost::DeleteElement(cube_);
    EXPECT_NE(0, SAA_elementGetNameLength(&scene_, &model, &value)) << "a deleted element";
    EXPECT_EQ(-7, value);
    char name[32] = "keep";
    EXPECT_NE(0, SAA_elementGetName(&scene_, &model, 32, name));
    EXPECT_STREQ("keep", name);

    SAA_Scene stale = scene_;
    // Reset starts over, so a record of the earlier scene is refused.
    sihost::Reset();
    EXPECT_NE(0, SAA_sceneGetNbMaterials(&stale, &value)) << "a scene record of an earlier scene";

    // The scripted failure applies to the next call only; the call after it succeeds.
    sihost::FailNextCall("SAA_sceneGetNbMaterials");
    SAA_Scene current{};
    SAA_sceneGetCurrent(&current);
    EXPECT_NE(0, SAA_sceneGetNbMaterials(&current, &value));
    EXPECT_EQ(0, SAA_sceneGetNbMaterials(&current, &value)) << "fails once";

    // The call from another thread returns SAA_ERR_THREAD, which the lambda stores in value, and
    // the host counts it.
    std::thread([&] { value = SAA_sceneGetNbMaterials(&current, &value); }).join();
    EXPECT_EQ(SAA_ERR_THREAD, value);
    EXPECT_EQ(1, sihost::OffThreadCalls());
}

TEST(SihostProgram, LinesReachTheBridgesModalDialog) {
    ChildProcess host;
    // The first line the program writes back is the id printed by "model cube".
    ASSERT_TRUE(host.Start({SIHOST_PROGRAM, "-l", SAA_TEST_LIBRARY, "-c", "model cube", "-i"}));
    const std::string id = host.ReadLine(10000);
    EXPECT_FALSE(id.empty());
    // "press 1000" is read while TestDialog's modal dialog runs and clicks its control 1000; the
    // call's answer is the dialog's result.
    ASSERT_TRUE(host.Send("call TestDialog\npress 1000\n"));
    EXPECT_EQ("1000", host.ReadLine(10000)) << "the dialog ended with the clicked button's id";
    ASSERT_TRUE(host.Send("print\n"));
    EXPECT_NE(std::string::npos, host.ReadLine(10000).find("\"cube\""));
    // "quit" must end the program with exit code 0 within ten seconds.
    ASSERT_TRUE(host.Send("quit\n"));
    ASSERT_TRUE(host.Wait(10000));
    EXPECT_EQ(0, host.ExitCode());
}
