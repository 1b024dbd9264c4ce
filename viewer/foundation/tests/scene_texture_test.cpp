// Materials and their pictures in a scene: where texture files are looked for, pictures shared by
// every channel that names them, the search folders, and merging equal materials.
#include "ox_scene.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "null_driver.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_nameindex.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "scene_doubles.h"

namespace {

namespace fs = std::filesystem;
using oxtest::CountingPicture;

// The loader the rendering layer would install: it checks the file's signature as a picture reader
// would and hands out a counting picture that knows its path.
struct Loads {
    std::vector<std::string> paths;
    int destroyed = 0;
} g_loads;

bool KnownSignature(const std::string& bytes) {
    return bytes.rfind("\xFF\xD8\xFF", 0) == 0 || bytes.rfind("II*", 0) == 0 || bytes.rfind("MM", 0) == 0 ||
           bytes.rfind("BM", 0) == 0 || bytes.rfind("picture", 0) == 0;
}

int LoadForTest(TPicture** out, const char16_t* path, int) {
    const std::string native = OxNativePath(path);
    std::ifstream in(native, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    head.resize(static_cast<size_t>(in.gcount()));
    if (!KnownSignature(head))
        return 0;
    g_loads.paths.push_back(native);
    auto* picture = new CountingPicture(&g_loads.destroyed);
    picture->SetPath(path);
    *out = picture;
    return 1;
}

class SceneTextures : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        g_loads = {};
        OxClearMessageLog();
        previous_ = OxSetLoadPictureFileHook(LoadForTest);
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        docs_ = folder_.path() / "scenes";
        fs::create_directories(docs_);
        scene_->File().fileName = OxToWide((docs_ / "scene.txt").string());
    }
    void TearDown() override {
        scene_->Release();
        OxSetLoadPictureFileHook(previous_);
        OxClearMessageLog();
    }
    static void Write(const fs::path& p, const std::string& bytes = "picture") {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string Loaded(const char16_t* name) {
        MATERIAL3D* material = scene_->CreateMaterial();
        TPicture* picture = scene_->LoadPicture(material, name);
        std::string path = picture ? OxNativePath(picture->FilePath().Wide().c_str()) : "";
        if (picture)
            scene_->ReleasePicture(picture);
        return path;
    }
    static int Warnings(const std::u16string& text) {
        int n = 0;
        for (const std::u16string& t : oxtest::LoggedTexts())
            n += t == text;
        return n;
    }
    OxLoadPictureFileFn previous_ = nullptr;
    ox_SCENE* scene_ = nullptr;
    fs::path docs_;
};

TEST_F(SceneTextures, CandidatesAreTriedInOrder) {
    Write(docs_ / "maps" / "wood.jpg");
    EXPECT_EQ(Loaded(u"maps\\wood.jpg"), (docs_ / "maps" / "wood.jpg").string()) << "resolved in the document folder";
    Write(docs_ / "wood.jpg");
    EXPECT_EQ(Loaded(u"maps\\wood.jpg"), (docs_ / "wood.jpg").string()) << "the document folder comes first";
    const fs::path given = folder_.path() / "given" / "maps" / "wood.jpg";
    Write(given);
    const std::u16string absolute = OxToWide((folder_.path() / "given").string()) + u"\\maps\\wood.jpg";
    EXPECT_EQ(Loaded(absolute.c_str()), given.string()) << "the name as given comes first";
}

TEST_F(SceneTextures, NamesFromOtherSystemsFindTheFileWhateverTheCase) {
    Write(docs_ / "Maps" / "WOOD.JPG");
    EXPECT_EQ(Loaded(u"maps\\wood.jpg"), (docs_ / "Maps" / "WOOD.JPG").string());
    EXPECT_EQ(Loaded(u"missing\\timber.jpg"), "") << "a name with no match at all is not found";
}

TEST_F(SceneTextures, MaterialTextureFolderIsACandidate) {
    Write(folder_.path() / "library" / "stone.bmp");
    MATERIAL3D* material = scene_->CreateMaterial();
    material->textureFolder.SetWide(OxToWide((folder_.path() / "library").string()).c_str());
    TPicture* picture = scene_->LoadPicture(material, u"c:\\old\\place\\stone.bmp");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(OxNativePath(picture->FilePath().Wide().c_str()), (folder_.path() / "library" / "stone.bmp").string());
    scene_->ReleasePicture(picture);
}

// Real JPEG, TIFF and BMP files made by the usual tools: each loads once, every channel naming it
// shares the picture.
TEST_F(SceneTextures, EachFileLoadsOncePerScene) {
    const fs::path ppm = folder_.path() / "red.ppm";
    std::ofstream(ppm, std::ios::binary) << "P6\n4 4\n255\n" << std::string(48, '\x7f');
    const std::string q = "'";
    const std::string make = "cjpeg " + q + ppm.string() + q + " > " + q + (docs_ / "wood.jpg").string() + q +
                             " && convert " + q + ppm.string() + q + " " + q + (docs_ / "bark.tif").string() + q +
                             " && convert " + q + ppm.string() + q + " BMP3:" + q + (docs_ / "leaf.bmp").string() + q;
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "cjpeg or convert is missing";
    const char16_t* names[] = {u"wood.jpg", u"bark.tif", u"leaf.bmp", u"WOOD.jpg", u"maps\\wood.jpg"};
    std::vector<MATERIAL3D*> materials;
    for (const char16_t* name : names) {
        MATERIAL3D* m = scene_->CreateMaterial();
        m->channels[0].fileName.SetWide(name);
        m->channels[2].fileName.SetWide(u"wood.jpg");
        materials.push_back(m);
    }
    scene_->ReloadTextures(0);
    EXPECT_EQ(g_loads.paths.size(), 3u);
    ASSERT_NE(scene_->Pictures(), nullptr);
    EXPECT_EQ(scene_->Pictures()->Count(), 3);
    TPicture* wood = materials[0]->channels[0].picture;
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(materials[3]->channels[0].picture, wood);
    EXPECT_EQ(materials[4]->channels[0].picture, wood);
    EXPECT_EQ(wood->GetChannelUseCount(0), 3);
    EXPECT_EQ(wood->GetChannelUseCount(2), 5);
    EXPECT_TRUE(scene_->Flags() & kOxSceneTexturesLoaded);
    // Dropping every use takes the picture out of the list and frees it.
    for (MATERIAL3D* m : materials)
        for (int c : {0, 2})
            if (m->channels[c].picture == wood)
                m->ReleaseChannelPicture(c);
    EXPECT_EQ(scene_->Pictures()->Count(), 2);
    EXPECT_EQ(g_loads.destroyed, 1);
}

// A commit loads the textures of new materials only while textures are loaded and shown: switched
// off they stay off, and a scene never drawn loads them at its first frame.
TEST_F(SceneTextures, CommitLeavesSwitchedOffTexturesOff) {
    Write(docs_ / "wood.bmp", "BM");
    scene_->SetDriver(new TestNullDriver);
    const struct {
        const char* what;
        bool loadedFirst;
        int enabled;
        bool loads;
    } kCases[] = {
        {"shown and loaded", true, 1, true},
        {"switched off", true, 0, false},
        {"never drawn", false, 1, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.loadedFirst)
            scene_->ReloadTextures(0);
        else
            scene_->ClearFlags(kOxSceneTexturesLoaded);
        scene_->SetTexturesEnabled(1);
        scene_->SetTexturesEnabled(c.enabled);
        MATERIAL3D* m = scene_->CreateMaterial();
        m->channels[0].fileName.SetWide(u"wood.bmp");
        scene_->Commit(0);
        EXPECT_EQ(m->channels[0].picture != nullptr, c.loads);
        EXPECT_EQ((scene_->Flags() & kOxSceneTexturesEnabled) != 0, c.enabled != 0);
    }
}

TEST_F(SceneTextures, MissingTextureWarnsOncePerChannelLoad) {
    MATERIAL3D* a = scene_->CreateMaterial();
    MATERIAL3D* b = scene_->CreateMaterial();
    a->channels[0].fileName.SetWide(u"gone.jpg");
    b->channels[0].fileName.SetWide(u"gone.jpg");
    scene_->ReloadTextures(0);
    EXPECT_EQ(Warnings(u"Texture not found: gone.jpg"), 2);
    EXPECT_EQ(a->channels[0].picture, nullptr);
    EXPECT_EQ(a->textureLoad, 1);
}

// A search folder holding a loop of folder links, and a FIFO named like the texture: neither
// hangs the search, and a real file deeper down is still found.
TEST_F(SceneTextures, SearchFoldersSurviveLoopsAndSpecialFiles) {
    const fs::path root = folder_.path() / "search";
    fs::create_directories(root / "a" / "b");
    fs::create_directory_symlink(root, root / "a" / "loop");
    ASSERT_EQ(mkfifo((root / "a" / "wood.jpg").c_str(), 0600), 0);
    ASSERT_EQ(SettingsWriteStringW("Textures", "0", OxToWide(root.string()).c_str()), 1);
    ASSERT_EQ(SettingsWriteInt("Textures", "0_sub", 1), 1);
    EXPECT_EQ(Loaded(u"wood.jpg"), "");
    Write(root / "a" / "b" / "wood.jpg");
    EXPECT_EQ(Loaded(u"wood.jpg"), (root / "a" / "b" / "wood.jpg").string());
}

TEST_F(SceneTextures, ExcludedFoldersAreSkippedAndTheListEndsAtAGap) {
    const fs::path first = folder_.path() / "first", second = folder_.path() / "second", third = folder_.path() / "third";
    Write(first / "wood.jpg");
    Write(third / "wood.jpg");
    SettingsWriteStringW("Textures", "0", OxToWide(first.string()).c_str());
    SettingsWriteInt("Textures", "0_exclude", 1);
    SettingsWriteStringW("Textures", "1", OxToWide(second.string()).c_str());
    SettingsWriteStringW("Textures", "3", OxToWide(third.string()).c_str());
    EXPECT_EQ(Loaded(u"wood.jpg"), "");
    SettingsWriteInt("Textures", "0_exclude", 0);
    EXPECT_EQ(Loaded(u"wood.jpg"), (first / "wood.jpg").string());
}

// ---- Material housekeeping -----------------------------------------------------------------------------

TEST_F(SceneTextures, EqualMaterialsMergeAndMeshesFollow) {
    MATERIAL3D* a = scene_->CreateMaterial();
    MATERIAL3D* b = scene_->CreateMaterial();
    a->textureFolder.SetWide(u"/one");
    b->textureFolder.SetWide(u"/two");
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->material = b;
    EXPECT_EQ(ox_SCENE::MaterialsEqual(a, b), 1) << "the texture folder does not count";
    EXPECT_EQ(scene_->MergeDuplicateMaterials(), 1);
    EXPECT_EQ(scene_->Materials()->Count(), 2);
    EXPECT_EQ(mesh->material, a);
    EXPECT_EQ(scene_->MergeDuplicateMaterials(), 0);
}

TEST_F(SceneTextures, MaterialsDifferingInAChannelFileAreNotEqual) {
    MATERIAL3D* a = scene_->CreateMaterial();
    MATERIAL3D* b = scene_->CreateMaterial();
    a->channels[1].fileName.SetWide(u"Wood.jpg");
    b->channels[1].fileName.SetWide(u"wood.jpg");
    EXPECT_EQ(ox_SCENE::MaterialsEqual(a, b), 0);
    b->channels[1].fileName.SetWide(u"Wood.jpg");
    EXPECT_EQ(ox_SCENE::MaterialsEqual(a, b), 1);
    b->diffuse.x += 0.5f;
    EXPECT_EQ(ox_SCENE::MaterialsEqual(a, b), 0);
}

// The materials plug-in event 257 announced as deleted, in order.
std::vector<intptr_t> g_deleted;
int RecordDeletion(int command, intptr_t a, intptr_t) {
    if (command == 257)
        g_deleted.push_back(a);
    return 0;
}

// Merging compares only materials whose compared fields hash alike; it must merge exactly what
// comparing every later material with every earlier kept one merges, into the same materials.
// Fields are drawn from few values, so that equal materials are common, and from the values where
// bits and equality part: -0 and +0 (equal as floats, not as value211's bits), NaN (equal to
// nothing), file names equal but for the case of ASCII letters (equal between ANSI names only), a
// picture on a channel without a file (equal to nothing).
TEST_F(SceneTextures, MergingAgreesWithComparingEveryPair) {
    g_deleted.clear();
    const OxBroadcastFn previous = OxSetBroadcastHook(RecordDeletion);
    std::mt19937 random(158);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const float kFloats[] = {0.0f, -0.0f, 0.5f, 0.5f, 0.5f, std::nanf("")};
    const float kBits[] = {0.0f, -0.0f, 1.0f};
    const struct {
        const char* ansi;
        const char16_t* wide;
    } kNames[] = {{nullptr, nullptr}, {nullptr, nullptr}, {"Wood.jpg", nullptr}, {"WOOD.JPG", nullptr},
                  {"wood.jpg", nullptr}, {nullptr, u"Wood.jpg"}, {nullptr, u"wood.jpg"}, {"b\xc3\xa4r.png", nullptr},
                  {"B\xc3\xa4R.png", nullptr}, {nullptr, u"b\u00e4r.png"}, {"", nullptr}};
    int destroyed = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scene_->Release();
        scene_ = ox_SCENE::Create();
        const int count = 40 + pick(40);
        for (int i = 0; i < count; ++i) {
            MATERIAL3D* m = scene_->CreateMaterial();
            m->diffuse = {kFloats[pick(2) * 2 + pick(2)], 0.25f, pick(30) ? 0.75f : kFloats[5]};
            m->glossiness = kFloats[pick(3)];
            m->value211 = kBits[pick(3)];
            m->alpha = pick(2);
            const auto& name = kNames[static_cast<size_t>(pick(static_cast<int>(std::size(kNames))))];
            if (name.ansi)
                m->channels[3].fileName.SetAnsi(name.ansi);
            else if (name.wide)
                m->channels[3].fileName.SetWide(name.wide);
            if (pick(25) == 0) {
                auto* picture = new CountingPicture(&destroyed);
                m->SetProperty(0x4000 + 256 * 5 + 11, reinterpret_cast<intptr_t>(picture));
                picture->Release();
            }
        }
        // Every material is named by a face of one mesh, so that each replacement shows.
        ox_PTRLIST* list = scene_->Materials();
        std::vector<MATERIAL3D*> before;
        for (int i = 0; i < list->Count(); ++i)
            before.push_back(static_cast<MATERIAL3D*>(list->Get(i)));
        ox_MESH* mesh = scene_->CreateMesh();
        ASSERT_EQ(mesh->SetVertexCount(3, 0), 1);
        ASSERT_EQ(mesh->SetFaceCount(static_cast<int>(before.size()), 3, 0), 1);
        ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
        for (size_t f = 0; f < before.size(); ++f)
            mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(before[f]);

        // Every later material against every earlier one not merged itself.
        std::vector<size_t> into(before.size());
        std::vector<bool> merged(before.size(), false);
        int expectedMerges = 0;
        for (size_t i = 0; i < before.size(); ++i)
            into[i] = i;
        for (size_t i = 1; i < before.size(); ++i) {
            if (merged[i])
                continue;
            for (size_t j = i + 1; j < before.size(); ++j)
                if (!merged[j] && before[j] != scene_->DefaultMaterial() &&
                    ox_SCENE::MaterialsEqual(before[i], before[j])) {
                    merged[j] = true;
                    into[j] = i;
                    ++expectedMerges;
                }
        }
        ASSERT_GT(expectedMerges, 0);
        std::vector<uintptr_t> expectedFaces;
        std::vector<void*> expectedList;
        std::vector<intptr_t> expectedAnnounced;
        for (size_t f = 0; f < before.size(); ++f) {
            expectedFaces.push_back(reinterpret_cast<uintptr_t>(before[into[f]]));
            if (!merged[f])
                expectedList.push_back(before[f]);
        }
        for (size_t f = before.size(); f-- > 0;)
            if (merged[f])
                expectedAnnounced.push_back(reinterpret_cast<intptr_t>(before[f]));

        g_deleted.clear();
        EXPECT_EQ(scene_->MergeDuplicateMaterials(), expectedMerges);
        EXPECT_EQ(std::vector<uintptr_t>(mesh->faceMaterials, mesh->faceMaterials + before.size()), expectedFaces);
        EXPECT_EQ(std::vector<void*>(list->Items(), list->Items() + list->Count()), expectedList);
        EXPECT_EQ(g_deleted, expectedAnnounced) << "each merged material is announced, the last first";
    }
    OxSetBroadcastHook(previous);
}

TEST_F(SceneTextures, UnusedMaterialsGoButTheDefaultStays) {
    MATERIAL3D* used = scene_->CreateMaterial();
    MATERIAL3D* perFace = scene_->CreateMaterial();
    scene_->CreateMaterial();
    scene_->CreateMaterial();
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetVertexCount(3, 0);
    mesh->SetFaceCount(2, 3, 0);
    mesh->material = used;
    EXPECT_EQ(scene_->RemoveUnusedMaterials(), 3) << "the mesh material counts while there are no face materials";
    EXPECT_EQ(scene_->Materials()->Count(), 2);
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    perFace = scene_->CreateMaterial();
    mesh->faceMaterials[0] = reinterpret_cast<uintptr_t>(perFace);
    mesh->faceMaterials[1] = reinterpret_cast<uintptr_t>(perFace);
    EXPECT_EQ(scene_->RemoveUnusedMaterials(), 0) << "the mesh still points at its own material";
    EXPECT_EQ(scene_->Materials()->Get(0), scene_->DefaultMaterial());
    EXPECT_EQ(scene_->Materials()->Get(1), used);
    EXPECT_EQ(scene_->Materials()->Get(2), perFace);
}

// Removing many unused materials at once keeps the used ones in their order, announces each one
// that goes as deleting it alone would (the last first), and leaves the list's name index right.
TEST_F(SceneTextures, UnusedMaterialsGoTogether) {
    ox_MESH* mesh = scene_->CreateMesh();
    ASSERT_EQ(mesh->SetVertexCount(3, 0), 1);
    ASSERT_EQ(mesh->SetFaceCount(10, 3, 0), 1);
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    mesh->material = scene_->DefaultMaterial();
    std::vector<void*> kept = {scene_->DefaultMaterial()};
    std::vector<intptr_t> gone;
    for (int i = 0; i < 30; ++i) {
        MATERIAL3D* m = scene_->CreateMaterial();
        m->SetNameW(OxToWide("m" + std::to_string(i)).c_str());
        if (i % 3 == 1) {
            mesh->faceMaterials[i / 3] = reinterpret_cast<uintptr_t>(m);
            kept.push_back(m);
        } else {
            gone.insert(gone.begin(), reinterpret_cast<intptr_t>(m));
        }
    }
    ox_PTRLIST* list = scene_->Materials();
    ASSERT_NE(OxFindNamed(list, u"m2"), nullptr);  // the name index is made before the removal
    g_deleted.clear();
    const OxBroadcastFn previous = OxSetBroadcastHook(RecordDeletion);
    EXPECT_EQ(scene_->RemoveUnusedMaterials(), 20);
    OxSetBroadcastHook(previous);
    EXPECT_EQ(std::vector<void*>(list->Items(), list->Items() + list->Count()), kept);
    EXPECT_EQ(g_deleted, gone);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const std::u16string name = OxToWide("m" + std::to_string(i));
        EXPECT_EQ(OxFindNamed(list, name.c_str()), i % 3 == 1 ? kept[static_cast<size_t>(i / 3 + 1)] : nullptr);
    }
}

// Whatever a mesh points at stays: a point cloud's material, and the default material wherever an
// open that set the old materials aside put it. ASan reads each afterwards.
TEST_F(SceneTextures, HousekeepingNeverFreesAMaterialStillPointedAt) {
    MATERIAL3D* cloudMaterial = scene_->CreateMaterial();
    cloudMaterial->diffuse = {0.25f, 0.5f, 0.75f};
    ox_MESH* cloud = scene_->CreateMesh();
    cloud->SetVertexCount(3, 0);
    cloud->material = cloudMaterial;
    EXPECT_EQ(scene_->RemoveUnusedMaterials(), 0);
    EXPECT_EQ(cloud->material->diffuse.y, 0.5f);

    // A material like the default one, then an open with a new default material for the file: the
    // old materials go back ahead of the new default.
    scene_->CreateMaterial();
    ox_MEMORY_STREAM empty;
    EXPECT_EQ(scene_->LoadFromStream(&empty, kOxOpenSetAside | kOxOpenNewDefault, nullptr), nullptr);
    MATERIAL3D* fresh = scene_->DefaultMaterial();
    ASSERT_GT(scene_->Materials()->IndexOf(fresh), 1);
    EXPECT_EQ(scene_->MergeDuplicateMaterials(), 0) << "the old default at 0 never merges, the new one neither";
    EXPECT_GE(scene_->Materials()->IndexOf(fresh), 0);
    EXPECT_GT(scene_->RemoveUnusedMaterials(), 0);
    EXPECT_GE(scene_->Materials()->IndexOf(fresh), 0);
    ox_MESH* later = scene_->CreateMesh();
    later->SetVertexCount(3, 0);
    later->SetFaceCount(1, 3, 0);
    scene_->Commit(0);
    ASSERT_EQ(later->material, fresh);
    EXPECT_EQ(later->material->opacity, fresh->opacity);
}

// Everything that names a material keeps it: the scene's housekeeping and a material's Destroy ask
// the same places. Each case names a fresh material from one place; afterwards the material must
// survive both, and go once nothing names it.
TEST_F(SceneTextures, EveryPlaceThatNamesAMaterialKeepsIt) {
    ox_MESH* mesh = scene_->CreateMesh();
    ASSERT_EQ(mesh->SetVertexCount(3, 0), 1);
    ASSERT_EQ(mesh->SetFaceCount(1, 3, 0), 1);
    ASSERT_EQ(mesh->SetPolylineCount(2, 2, 0), 1);
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    ASSERT_EQ(mesh->CreateLineMaterials(), 1);
    ox_PROCEDURAL* procedural = scene_->CreateProcedural();
    mesh->material = scene_->DefaultMaterial();
    const struct {
        const char* what;
        std::function<void(uintptr_t)> name;
    } kPlaces[] = {
        {"mesh material", [&](uintptr_t m) { mesh->material = m ? reinterpret_cast<MATERIAL3D*>(m) : scene_->DefaultMaterial(); }},
        {"face material", [&](uintptr_t m) { mesh->faceMaterials[0] = m; }},
        {"second line material", [&](uintptr_t m) { mesh->lineMaterials[1] = m; }},
        {"procedural node", [&](uintptr_t m) { procedural->material = reinterpret_cast<MATERIAL3D*>(m); }},
    };
    for (const auto& c : kPlaces) {
        SCOPED_TRACE(c.what);
        MATERIAL3D* material = scene_->CreateMaterial();
        material->diffuse = {0.5f, 0.25f, 0.125f};
        c.name(reinterpret_cast<uintptr_t>(material));
        EXPECT_EQ(material->CanDestroy(), 0);
        EXPECT_EQ(material->Destroy(), 0);
        EXPECT_EQ(scene_->RemoveUnusedMaterials(), 0);
        ASSERT_GE(scene_->Materials()->IndexOf(material), 0);
        EXPECT_EQ(material->diffuse.y, 0.25f);
        c.name(0);
        EXPECT_EQ(material->CanDestroy(), 1);
        EXPECT_EQ(material->Destroy(), 1);
        EXPECT_EQ(scene_->Materials()->Count(), 1);
    }
}

// A subdivided mesh is drawn through its display mesh, which copies the control mesh's materials.
// Each case changes or merges the control mesh's materials after the surface was built, then lets
// a material go; the next frame must find every material the surface names in the scene (and ASan
// checks each read).
TEST_F(SceneTextures, DisplayMeshesNeverKeepAMaterialThatWent) {
    const struct {
        const char* what;
        bool perFace;
        int (*tidy)(ox_SCENE* scene, MATERIAL3D* old, MATERIAL3D* fresh, ox_MESH* mesh);
    } kCases[] = {
        {"merging an equal material", true,
         [](ox_SCENE* scene, MATERIAL3D*, MATERIAL3D*, ox_MESH*) { return scene->MergeDuplicateMaterials(); }},
        {"removing the unused one", false,
         [](ox_SCENE* scene, MATERIAL3D*, MATERIAL3D* fresh, ox_MESH* mesh) {
             mesh->SetProperty(302, reinterpret_cast<intptr_t>(fresh));
             return scene->RemoveUnusedMaterials();
         }},
        {"destroying the old one", false,
         [](ox_SCENE*, MATERIAL3D* old, MATERIAL3D* fresh, ox_MESH* mesh) {
             mesh->SetProperty(302, reinterpret_cast<intptr_t>(fresh));
             return old->Destroy();
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene_->Release();
        scene_ = ox_SCENE::Create();
        ox_CAMERA* camera = scene_->CreateCamera();
        camera->MakeActive();
        scene_->SetViewportSize(64, 64, 1);
        scene_->SetDriver(new TestNullDriver);
        MATERIAL3D* fresh = scene_->CreateMaterial();
        MATERIAL3D* old = scene_->CreateMaterial();  // equal to fresh, so a merge keeps fresh
        ox_MESH* mesh = scene_->CreateMesh();
        ASSERT_EQ(mesh->SetVertexCount(8, 0), 1);
        for (int i = 0; i < 8; ++i)
            mesh->vertices[i] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
        const int kCube[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {1, 3, 7, 5}, {0, 4, 6, 2}};
        ASSERT_EQ(mesh->SetFaceCount(6, 4, 0), 1);
        for (int f = 0; f < 6; ++f)
            std::copy(kCube[f], kCube[f] + 4, mesh->faces[f]);
        mesh->material = old;
        if (c.perFace) {
            ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
            for (int f = 0; f < 6; ++f)
                mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(old);
        }
        mesh->SetProperty(305, 1);
        scene_->Commit(0);
        scene_->RenderFrame(nullptr, nullptr, 0);
        ASSERT_NE(mesh->subdivided, nullptr);

        EXPECT_EQ(c.tidy(scene_, old, fresh, mesh), 1);
        ASSERT_LT(scene_->Materials()->IndexOf(old), 0);
        scene_->Invalidate(10);
        scene_->RenderFrame(nullptr, nullptr, 0);
        const ox_MESH* display = mesh->subdivided;
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->material, fresh);
        for (int f = 0; display->faceMaterials && f < display->faceCount; ++f)
            ASSERT_EQ(display->faceMaterials[f], reinterpret_cast<uintptr_t>(fresh)) << f;
    }
}

TEST_F(SceneTextures, DefaultMaterialsComeAndGo) {
    MATERIAL3D* material = scene_->CreateMaterial();
    material->diffuse = {1, 0, 0};
    material->channels[0].fileName.SetWide(u"wood.jpg");
    EXPECT_EQ(scene_->UseDefaultMaterials(1), 1);
    EXPECT_EQ(scene_->UseDefaultMaterials(1), 0) << "no change, nothing done";
    EXPECT_NE(material->diffuse.x, 1.0f);
    EXPECT_TRUE(material->channels[0].fileName.IsEmpty());
    EXPECT_EQ(scene_->UseDefaultMaterials(0), 1);
    EXPECT_EQ(material->diffuse.x, 1.0f);
    EXPECT_EQ(material->channels[0].fileName.Wide(), u"wood.jpg");
}

TEST_F(SceneTextures, RepeatedLinksCount) {
    EXPECT_EQ(scene_->AddLink(u"wood.jpg", u"/maps/wood.jpg", 1, 0), 1);
    EXPECT_EQ(scene_->AddLink(u"wood.jpg", u"/maps/wood.jpg", 1, 0), 1);
    EXPECT_EQ(scene_->AddLink(u"wood.jpg", u"/maps/wood.jpg", 1, 0), 2);
    EXPECT_EQ(scene_->AddLink(nullptr, u"/maps/bark.jpg", 3, 0), 1);
    const ox_LINKEDFILE* link = scene_->LinkedFiles();
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->next, nullptr);
    EXPECT_EQ(std::u16string(link->next->name), u"bark.jpg");
    EXPECT_EQ(std::u16string(link->next->typeText), u"Sound File");
}

// A kind given as text passes whole through the pointer-sized type word (a pointer above 4 GB
// would lose its upper half in an int); the ANSI form takes an ANSI text.
TEST_F(SceneTextures, LinkKindsGivenAsText) {
    EXPECT_EQ(scene_->AddLink(u"walk.lwo", u"/objects/walk.lwo", reinterpret_cast<intptr_t>(u"Object"), 0), 1);
    EXPECT_EQ(scene_->AddLinkA("walk.uv", "/objects/walk.uv", reinterpret_cast<intptr_t>("UView"), 3), 1);
    const ox_LINKEDFILE* link = scene_->LinkedFiles();
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->next, nullptr);
    EXPECT_EQ(std::u16string(link->name), u"walk.lwo");
    EXPECT_EQ(std::u16string(link->path), u"/objects/walk.lwo");
    EXPECT_EQ(std::u16string(link->typeText), u"Object");
    EXPECT_EQ(std::u16string(link->next->name), u"walk.uv");
    EXPECT_EQ(std::u16string(link->next->typeText), u"UView");
    EXPECT_EQ(link->next->value, 3);
}

}  // namespace
