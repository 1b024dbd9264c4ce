/*
 * Tests the host's scene. It covers nodes holding editable meshes and built-in objects, transforms
 * and conversion to triangle meshes, modifier stacks evaluated on every call, map channel limits,
 * materials and the scene library, and object lifetimes as LiveObjects counts them. It also covers
 * saving and loading scene files, including damaged and altered ones. The fixture resets the host,
 * requires that no objects are alive, loads and pins the test plug-in, and clears that plug-in's
 * shared record. It then fills the record with three UVs and one face, which the plug-in's
 * modifier writes into map channel 3. TearDown resets the host again and requires LiveObjects to
 * be 0, so a test that leaves anything alive fails.
 */
#include "max_host.h"

#include "bounded_run.h"
#include "max/mtl.h"
#include "max/object.h"
#include "scratch_dir.h"
#include "test_plugin_record.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// The class id of the test plug-in's modifier, created below under OSM_CLASS_ID.
const Class_ID kTestModifier(0x55556666, 0x77778888);

// Reads in binary mode so the bytes come back unchanged for the offset arithmetic below. A file
// that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    // The temporary stream truncates the file, and it flushes and closes at the end of the
    // statement, before any load reads the file.
    std::ofstream(path, std::ios::binary) << data;
}

class MaxSceneTest : public testing::Test {
protected:
    void SetUp() override {
        maxhost::Reset();
        ASSERT_EQ(0, maxhost::LiveObjects());
        std::string error;
        ASSERT_EQ(1, maxhost::LoadPlugin(MAX_TEST_PLUGIN, &error)) << error;
        pin_ = LoadLibraryA(MAX_TEST_PLUGIN);
        // The record is overwritten with a default one, so counters and saved bytes from an
        // earlier test cannot leak into this one.
        record_ = reinterpret_cast<TestPluginRecord* (*)()>(GetProcAddress(pin_, "TestRecord"))();
        *record_ = TestPluginRecord{};
        record_->uvs = {{0.25f, 0.5f, 0.0f}, {0.75f, 0.5f, 0.0f}, {0.5f, 1.0f, 0.0f}};
        record_->faces = {{0, 1, 2}};
    }
    void TearDown() override {
        maxhost::Reset();
        EXPECT_EQ(0, maxhost::LiveObjects());
        FreeLibrary(pin_);
    }

    // A node holding a one-triangle editable mesh under two test modifiers.
    INode* ModifiedTriangle(const std::string& name = "tri") {
        INode* node = maxhost::AddMeshNode(name, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}});
        // The mesh is wrapped in a derived object holding two instances of the test modifier. The
        // node then points at the wrapper, not at the mesh.
        IDerivedObject* derived = CreateDerivedObject(node->GetObjectRef());
        for (int i = 0; i < 2; ++i)
            derived->AddModifier(static_cast<Modifier*>(CreateInstance(OSM_CLASS_ID, kTestModifier)), nullptr, 0);
        node->SetObjectRef(derived);
        return node;
    }

    // Evaluates the node and copies the map vertices of one channel. The result is empty when the
    // evaluation gives no triangle mesh or the channel is not supported.
    std::vector<UVVert> Channel(INode* node, int channel) {
        ObjectState os = node->EvalWorldState(0, TRUE);
        EXPECT_NE(nullptr, os.obj);
        if (!os.obj || !os.obj->IsSubClassOf(triObjectClassID))
            return {};
        Mesh& mesh = static_cast<TriObject*>(os.obj)->GetMesh();
        if (!mesh.mapSupport(channel))
            return {};
        return {mesh.mapVerts(channel), mesh.mapVerts(channel) + mesh.getNumMapVerts(channel)};
    }

    HMODULE pin_ = nullptr;
    TestPluginRecord* record_ = nullptr;
};

TEST_F(MaxSceneTest, ObjectsTransformAndConvert) {
    INode* mesh = maxhost::AddMeshNode("mesh", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}});
    Matrix3 tm;
    tm.SetTrans({0, 0, 10});
    maxhost::SetNodeTM(mesh, tm);
    maxhost::SetObjectOffset(mesh, {0, 0, 5});
    Matrix3 offset;
    // Builds the object offset from the node's position, rotation and scale. The origin, moved 5
    // by the offset and 10 by the node, lands at (0, 0, 15).
    offset.PreTranslate(mesh->GetObjOffsetPos());
    PreRotateMatrix(offset, mesh->GetObjOffsetRot());
    ApplyScaling(offset, mesh->GetObjOffsetScale());
    const Point3 world = Point3(0, 0, 0) * (offset * mesh->GetNodeTM(0));
    EXPECT_EQ(Point3(0, 0, 15), world);

    Object* editable = mesh->EvalWorldState(0, TRUE).obj;
    ASSERT_TRUE(editable->CanConvertToType(triObjectClassID));
    EXPECT_EQ(editable, editable->ConvertToType(0, triObjectClassID)) << "an editable mesh converts to itself";

    INode* box = maxhost::AddObjectNode("box", "box");
    Object* boxObject = box->EvalWorldState(0, TRUE).obj;
    const int live = maxhost::LiveObjects();
    // A box has no mesh of its own: each conversion builds a new one with 8 vertices, 12 faces and
    // channel 1. The two copies raise LiveObjects by 2, and DeleteMe brings it back.
    Object* first = boxObject->ConvertToType(0, triObjectClassID);
    Object* second = boxObject->ConvertToType(0, triObjectClassID);
    ASSERT_NE(nullptr, first);
    EXPECT_NE(first, second) << "a new mesh at every call";
    EXPECT_NE(boxObject, first);
    Mesh& boxMesh = static_cast<TriObject*>(first)->GetMesh();
    EXPECT_EQ(8, boxMesh.getNumVerts());
    EXPECT_EQ(12, boxMesh.getNumFaces());
    EXPECT_TRUE(boxMesh.mapSupport(1));
    EXPECT_EQ(12, boxMesh.getNumMapFaces(1));
    EXPECT_EQ(live + 2, maxhost::LiveObjects());
    first->DeleteMe();
    second->DeleteMe();
    EXPECT_EQ(live, maxhost::LiveObjects());

    // Camera, light and helper cannot become meshes: CanConvertToType is false and ConvertToType
    // gives nullptr. An unknown kind such as "teapot" makes no node.
    for (const char* kind : {"camera", "light", "helper"}) {
        Object* o = maxhost::AddObjectNode(kind, kind)->EvalWorldState(0, TRUE).obj;
        EXPECT_FALSE(o->CanConvertToType(triObjectClassID)) << kind;
        EXPECT_EQ(nullptr, o->ConvertToType(0, triObjectClassID)) << kind;
    }
    EXPECT_EQ(nullptr, maxhost::AddObjectNode("x", "teapot"));

    INode* parent = maxhost::AddObjectNode("parent", "helper");
    // Parenting the helper under its own child would form a loop, so it is refused with 0 and the
    // first link stays. GetChildNode past the last child gives nullptr.
    ASSERT_EQ(1, maxhost::SetParent(mesh, parent));
    EXPECT_EQ(0, maxhost::SetParent(parent, mesh)) << "no cycles";
    EXPECT_EQ(parent, mesh->GetParentNode());
    EXPECT_EQ(mesh, parent->GetChildNode(0));
    EXPECT_EQ(nullptr, parent->GetChildNode(1));
    // Handles grow in creation order; the mesh was made before the box.
    EXPECT_LT(mesh->GetHandle(), box->GetHandle());
}

TEST_F(MaxSceneTest, ModifiersRunBottomToTopAtEveryEvaluation) {
    INode* node = ModifiedTriangle();
    auto* derived = static_cast<IDerivedObject*>(node->GetObjectRef());
    EXPECT_EQ(GEN_DERIVOB_CLASS_ID, derived->SuperClassID());
    ASSERT_EQ(2, derived->NumModifiers());
    // Two rounds show that nothing is cached: the record logs two evaluations on every call, the
    // first modifier added before the second.
    for (int round = 0; round < 2; ++round) {
        record_->evaluations.clear();
        const auto uvs = Channel(node, 3);
        ASSERT_EQ(2u, record_->evaluations.size()) << "every call, also the second";
        EXPECT_LT(record_->evaluations[0], record_->evaluations[1]) << "the first added runs first";
        ASSERT_EQ(3u, uvs.size());
        EXPECT_EQ(record_->uvs[2], uvs[2]);
    }
    ObjectState os = node->EvalWorldState(0, TRUE);
    Mesh& mesh = static_cast<TriObject*>(os.obj)->GetMesh();
    EXPECT_EQ(1, mesh.getNumMapFaces(3));
    // The single map face of channel 3 refers to UV 2 at its third corner, which matches the one
    // face in the record.
    EXPECT_EQ(2u, mesh.mapFaces(3)[0].getTVert(2));
    // The base mesh itself is untouched: evaluation works on a copy.
    EXPECT_FALSE(static_cast<TriObject*>(derived->GetObjRef())->GetMesh().mapSupport(3));

    // A wrapper around a wrapper evaluates both stacks.
    IDerivedObject* outer = CreateDerivedObject(derived);
    // The new outer wrapper holds the old wrapper. Its evaluation reaches the inner modifiers, so
    // channel 3 still has three UVs.
    node->SetObjectRef(outer);
    EXPECT_EQ(3u, Channel(node, 3).size());

    maxhost::ClearNotifications();
    // Editing modifier 0 sends a begin-edit and then an end-edit notification and counts one edit.
    // Index 5 lies past the two modifiers and returns 0.
    ASSERT_EQ(1, maxhost::EditModifier(node, 0));
    maxhost::EndEditModifier();
    const auto notes = maxhost::Notifications();
    ASSERT_EQ(2u, notes.size());
    EXPECT_EQ(REFMSG_BEGIN_EDIT, notes[0].message);
    EXPECT_EQ(REFMSG_END_EDIT, notes[1].message);
    EXPECT_EQ(1, record_->edits);
    EXPECT_EQ(0, maxhost::EditModifier(node, 5));
}

TEST_F(MaxSceneTest, MapChannelsAreBounded) {
    Mesh mesh;
    mesh.setNumFaces(2);
    struct Case {
        int channel;
        bool valid;
    } cases[] = {{-1, false}, {0, true}, {1, true}, {99, true}, {100, false}, {1 << 20, false}};
    // Channels 0 to 99 are accepted. For -1, 100 and 1 << 20 every setter is ignored, and the
    // queries answer false, 0 or nullptr.
    for (const Case& c : cases) {
        mesh.setMapSupport(c.channel, TRUE);
        mesh.setNumMapVerts(c.channel, 4);
        mesh.setNumMapFaces(c.channel, 2);
        EXPECT_EQ(c.valid, mesh.mapSupport(c.channel) == TRUE) << c.channel;
        EXPECT_EQ(c.valid ? 4 : 0, mesh.getNumMapVerts(c.channel)) << c.channel;
        EXPECT_EQ(c.valid, mesh.mapVerts(c.channel) != nullptr) << c.channel;
        EXPECT_EQ(c.valid, mesh.mapFaces(c.channel) != nullptr) << c.channel;
    }
    EXPECT_FALSE(mesh.mapVerts(5)) << "an unsupported channel has no vertices";
    // Channel 0 still has the 4 vertices set in the loop, and a count one above MAX_MESH_COUNT
    // leaves it at 4.
    mesh.setNumMapVerts(0, MAX_MESH_COUNT + 1);
    EXPECT_EQ(4, mesh.getNumMapVerts(0)) << "a count above the limit is refused";
    EXPECT_FALSE(mesh.setNumVerts(-1));
    mesh.setNumTVerts(0);
    mesh.setNumTVFaces(0);
    EXPECT_EQ(0, mesh.numTVerts());

    INode* box = maxhost::AddMeshNode("m", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}});
    // DamageMapChannel returns 0 while channel 1 is missing. Once setNumTVerts and setNumTVFaces
    // create the channel, face 0's first index points at or past the 3 vertices.
    EXPECT_EQ(0, maxhost::DamageMapChannel(box, 1)) << "no channel 1 yet";
    Mesh& base = static_cast<TriObject*>(box->GetObjectRef())->GetMesh();
    base.setNumTVerts(3);
    base.setNumTVFaces(1);
    ASSERT_EQ(1, maxhost::DamageMapChannel(box, 1));
    EXPECT_GE(base.mapFaces(1)[0].getTVert(0), 3u);
    // The face uses vertices 1 and 2 but only one vertex exists, so no node is made.
    EXPECT_EQ(nullptr, maxhost::AddMeshNode("bad", {{0, 0, 0}}, {{0, 1, 2, 0}}));
}

TEST_F(MaxSceneTest, MaterialsLibraryAndMaps) {
    StdMat2* brick = NewDefaultStdMat();
    brick->SetName("Brick");
    Mtl* multi = maxhost::NewCompositeMaterial(MULTI_CLASS_ID, "Multi", 3);
    multi->SetSubMtl(0, NewDefaultStdMat());
    Mtl* blend = maxhost::NewCompositeMaterial(BLEND_CLASS_ID, "Blend", 2);
    maxhost::SetViewportSubMaterial(blend, 1);
    // Library indices follow this list: brick 0, multi 1, blend 2. A material that is only on a
    // node is not found (-1), and neither is null.
    maxhost::SetLibrary({brick, multi, blend});
    Mtl* outside = NewDefaultStdMat();
    INode* node = maxhost::AddObjectNode("box", "box");
    node->SetMtl(outside);

    MtlBaseList* library = GetCOREInterface()->GetSceneMtls();
    ASSERT_EQ(3, library->Count());
    EXPECT_EQ(0, library->FindMtl(brick));
    EXPECT_EQ(1, library->FindMtl(multi));
    EXPECT_EQ(2, library->FindMtl(blend));
    EXPECT_EQ(-1, library->FindMtl(outside));
    EXPECT_EQ(-1, library->FindMtl(nullptr));
    // Reading past the last entry gives nullptr rather than failing.
    EXPECT_EQ(nullptr, (*library)[3]);

    EXPECT_TRUE(multi->IsMultiMtl());
    EXPECT_EQ(3, multi->NumSubMtls());
    EXPECT_NE(nullptr, multi->GetSubMtl(0));
    // A multi material with three slots: slot 0 is filled and slot 1 is empty. Indices 5 and -1
    // lie outside and give nullptr.
    EXPECT_EQ(nullptr, multi->GetSubMtl(1)) << "an empty slot";
    EXPECT_EQ(nullptr, multi->GetSubMtl(5));
    EXPECT_EQ(nullptr, multi->GetSubMtl(-1));
    EXPECT_EQ(1, blend->VPDisplaySubMtl());
    EXPECT_FALSE(blend->IsMultiMtl());
    EXPECT_EQ(Class_ID(DMTL_CLASS_ID, 0), brick->ClassID());
    EXPECT_STREQ("Brick", brick->GetName());

    BitmapTex* bitmap = NewDefaultBitmapTex();
    bitmap->SetMapName("/maps/wood.tga");
    // The values read back show the first field is the U scale (2.0) and the last is the W angle
    // (0.5).
    maxhost::SetBitmapPlacement(bitmap, {2.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f});
    brick->SetSubTexmap(ID_DI, bitmap);
    EXPECT_TRUE(brick->SubTexmapOn(ID_DI));
    // Disabling the map turns SubTexmapOn off but keeps the map, which GetSubTexmap still returns
    // below.
    brick->EnableMap(ID_DI, FALSE);
    EXPECT_FALSE(brick->SubTexmapOn(ID_DI));
    auto* map = static_cast<BitmapTex*>(brick->GetSubTexmap(ID_DI));
    EXPECT_EQ(Class_ID(BMTEX_CLASS_ID, 0), map->ClassID());
    EXPECT_STREQ("/maps/wood.tga", map->GetMapName());
    EXPECT_FLOAT_EQ(2.0f, map->GetTheUVGen()->GetUScl(0));
    EXPECT_FLOAT_EQ(0.5f, map->GetTheUVGen()->GetWAng(0));
    // STD_NUM_MAPS is one past the last map slot; that index and -1 give nullptr.
    EXPECT_EQ(nullptr, brick->GetSubTexmap(STD_NUM_MAPS));
    EXPECT_EQ(nullptr, brick->GetSubTexmap(-1));
    brick->SetSubTexmap(ID_BU, maxhost::NewProceduralMap("noise"));
    EXPECT_EQ(TEXMAP_CLASS_ID, brick->GetSubTexmap(ID_BU)->SuperClassID());

    // One reload is counted, and it lists the single bitmap's file. The size is reported as -1.
    GetCOREInterface()->ReloadBitmaps();
    EXPECT_EQ(1, maxhost::BitmapReloads());
    const auto files = maxhost::ReloadedBitmapFiles();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("/maps/wood.tga", files[0].path);
    EXPECT_EQ(-1, files[0].size);
}

TEST_F(MaxSceneTest, ReferencesFreeObjectsOnceAndLocksHoldThem) {
    INode* node = maxhost::AddMeshNode("m", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}});
    Object* object = node->GetObjectRef();
    const int live = maxhost::LiveObjects();
    // The lock flag keeps the mesh alive when the wrapper that referred to it is dropped. The
    // wrapper's +1 and -1 cancel out, leaving live unchanged.
    object->SetAFlag(A_LOCK_TARGET);
    IDerivedObject* derived = CreateDerivedObject(object);
    node->SetObjectRef(derived);
    node->SetObjectRef(nullptr);
    EXPECT_EQ(live, maxhost::LiveObjects()) << "the wrapper went, the locked object stayed";
    object->ClearAFlag(A_LOCK_TARGET);
    // With the lock cleared, nothing refers to the mesh, so MaybeAutoDelete frees it and
    // LiveObjects falls by one.
    object->MaybeAutoDelete();
    EXPECT_EQ(live - 1, maxhost::LiveObjects());

    // The library and a node share a material; it goes with the last of them.
    StdMat2* shared = NewDefaultStdMat();
    maxhost::SetLibrary({shared});
    node->SetMtl(shared);
    // The library lets go, but the node still holds the material. Clearing the node's material
    // afterwards frees it.
    maxhost::SetLibrary({});
    EXPECT_EQ(shared, node->GetMtl());
    const int withMaterial = maxhost::LiveObjects();
    node->SetMtl(nullptr);
    EXPECT_EQ(withMaterial - 1, maxhost::LiveObjects());
}

TEST_F(MaxSceneTest, SavedSceneLoadsBackWithItsModifierData) {
    ScratchDir dir;
    // Stacks within stacks, deeper than a load follows.
    INode* nested = maxhost::AddMeshNode("deep", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}});
    for (int i = 0; i < 40; ++i)
        nested->SetObjectRef(CreateDerivedObject(nested->GetObjectRef()));
    const std::string deep = dir.Path() + "/deep.cvmax";
    // The deep file is used below as a damaged input; NewScene clears it before the real scene is
    // built.
    ASSERT_EQ(1, maxhost::SaveScene(deep));
    maxhost::NewScene();

    INode* node = ModifiedTriangle();
    StdMat2* brick = NewDefaultStdMat();
    brick->SetName("Brick");
    BitmapTex* bitmap = NewDefaultBitmapTex();
    bitmap->SetMapName("wood.tga");
    brick->SetSubTexmap(ID_DI, bitmap);
    Mtl* multi = maxhost::NewCompositeMaterial(MULTI_CLASS_ID, "Multi", 3);
    multi->SetSubMtl(2, brick);
    maxhost::SetLibrary({brick, multi});
    node->SetMtl(multi);
    maxhost::Select({node});
    const auto before = Channel(node, 3);
    // The handle is kept to show that the load makes a new node rather than reusing the saved one.
    const ULONG savedHandle = node->GetHandle();
    EXPECT_STREQ("", GetCOREInterface()->GetCurFileName());

    const std::string path = dir.Path() + "/scene.cvmax";
    std::string error;
    ASSERT_EQ(1, maxhost::SaveScene(path, &error)) << error;
    // After a save the current file name is the file's own name, without its folder. NewScene
    // clears it again.
    EXPECT_STREQ("scene.cvmax", GetCOREInterface()->GetCurFileName());
    // record_->saved holds the bytes the test modifiers wrote during the save. The load must hand
    // the same bytes back to them.
    const std::string written = record_->saved;
    EXPECT_FALSE(written.empty());

    maxhost::NewScene();
    EXPECT_EQ(0, GetCOREInterface()->GetSelNodeCount());
    EXPECT_STREQ("", GetCOREInterface()->GetCurFileName());
    ASSERT_EQ(1, maxhost::LoadScene(path, &error)) << error;
    EXPECT_EQ(written, record_->loaded) << "each modifier reads back exactly what it wrote";
    ASSERT_EQ(1, GetCOREInterface()->GetSelNodeCount());
    INode* loaded = GetCOREInterface()->GetSelNode(0);
    EXPECT_STREQ("tri", loaded->GetName());
    EXPECT_NE(savedHandle, loaded->GetHandle()) << "a node made by the load";
    EXPECT_EQ(before, Channel(loaded, 3));
    Mtl* mtl = loaded->GetMtl();
    ASSERT_NE(nullptr, mtl);
    EXPECT_TRUE(mtl->IsMultiMtl());
    MtlBaseList* library = GetCOREInterface()->GetSceneMtls();
    ASSERT_EQ(2, library->Count());
    // The library keeps its saved order after the load: the brick's map is at index 0, and the
    // node's multi material is at index 1.
    EXPECT_EQ(1, library->FindMtl(mtl));
    EXPECT_STREQ("wood.tga", static_cast<BitmapTex*>(static_cast<Mtl*>((*library)[0])->GetSubTexmap(ID_DI))->GetMapName());

    // Damaged files fail with a message and leave the scene as it was.
    const std::string data = ReadFile(path);
    struct Damage {
        const char* what;
        std::string bytes;
    } damages[] = {
        {"truncated", data.substr(0, data.size() - 7)},
        {"a chunk longer than the file", data + std::string("\x00\x13\xff\xff\x00\x00", 6)},
        {"nesting too deep", ReadFile(deep)},
    };
    for (const Damage& d : damages) {
        const std::string bad = dir.Path() + "/bad.cvmax";
        WriteFile(bad, d.bytes);
        error.clear();
        // Each failure must return 0 with a message and leave the loaded scene untouched: the same
        // selected node and the same file name.
        EXPECT_EQ(0, maxhost::LoadScene(bad, &error)) << d.what;
        EXPECT_FALSE(error.empty()) << d.what;
        EXPECT_EQ(1, GetCOREInterface()->GetSelNodeCount()) << d.what;
        EXPECT_EQ(loaded, GetCOREInterface()->GetSelNode(0)) << d.what;
        EXPECT_STREQ("scene.cvmax", GetCOREInterface()->GetCurFileName()) << d.what;
    }

    // Without the plug-in its modifier's class is unknown.
    maxhost::UnloadPlugins();
    EXPECT_EQ(0, maxhost::LoadScene(path, &error));
    EXPECT_NE(std::string::npos, error.find("unknown modifier class")) << error;
}

// A mesh's counts are checked against the bytes left in its chunk before anything is sized by
// them: a file of a few hundred bytes that claims 16 Mi vertices or faces is refused without
// taking the memory they would need.
TEST_F(MaxSceneTest, MeshCountsBeyondTheirChunkAreRefusedBeforeAnythingIsSized) {
    ScratchDir dir;
    maxhost::AddMeshNode("tri", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}});
    const std::string path = dir.Path() + "/mesh.cvmax";
    std::string error;
    ASSERT_EQ(1, maxhost::SaveScene(path, &error)) << error;
    const std::string data = ReadFile(path);
    ASSERT_LT(data.size(), 1024u);
    // The mesh chunk: its id 0x1402 and length, the vertex count 3, three 12-byte vertices, the
    // face count.
    size_t mesh = data.find(std::string("\x02\x14", 2));
    // The id bytes can appear elsewhere in the file, so a match counts only if the vertex count 3
    // follows 6 bytes on (2 bytes of id, then 4 bytes of length).
    while (mesh != std::string::npos && data.compare(mesh + 6, 4, std::string("\x03\0\0\0", 4)) != 0)
        mesh = data.find(std::string("\x02\x14", 2), mesh + 1);
    ASSERT_NE(std::string::npos, mesh);
    const struct {
        const char* what;
        size_t at;
    } kCounts[] = {{"vertices", mesh + 6}, {"faces", mesh + 6 + 4 + 3 * 12}};
    for (const auto& c : kCounts) {
        SCOPED_TRACE(c.what);
        std::string bytes = data;
        for (int i = 0; i < 4; ++i)
            bytes[c.at + i] = static_cast<char>((MAX_MESH_COUNT >> (8 * i)) & 0xFF);
        const std::string bad = dir.Path() + "/" + c.what + ".cvmax";
        WriteFile(bad, bytes);
        // The load runs under a 30-second CPU limit and a 16 MiB (16 << 20) memory limit. The
        // lambda exits with 9 if the load succeeds or its error omits the count's name, so
        // run.finished reports a clean, timely end.
        const BoundedRun run = RunBounded(
            [&] {
                std::string why;
                if (maxhost::LoadScene(bad, &why) != 0 || why.find(c.what) == std::string::npos)
                    _exit(9);
            },
            /*cpuSeconds=*/30, /*memoryBytes=*/16 << 20);
        EXPECT_TRUE(run.finished) << run.why;
    }
}

// A file names the objects it holds by index and class: a name that points at an object of
// another kind is refused, never taken for the kind the reader expects.
TEST_F(MaxSceneTest, ObjectsOfTheWrongKindAreRefused) {
    ScratchDir dir;
    INode* node = ModifiedTriangle("holder");
    StdMat2* stone = NewDefaultStdMat();
    Texmap* noise = maxhost::NewProceduralMap("Noise");
    // The library's order sets the indices the file uses: the map is 0 and the stone material is
    // 1.
    maxhost::SetLibrary({noise, stone});  // the file's material table: noise 0, stone 1
    node->SetMtl(stone);
    maxhost::Select({node});
    const std::string path = dir.Path() + "/scene.cvmax";
    std::string error;
    ASSERT_EQ(1, maxhost::SaveScene(path, &error)) << error;
    const std::string data = ReadFile(path);

    // The node header: the name as a length and its bytes, then the parent, four matrix rows, offset
    // position, rotation, scale and scale axis (108 bytes in all), then the material.
    const std::string name = std::string("\x06\x00\x00\x00", 4) + "holder";
    const size_t named = data.find(name);
    ASSERT_NE(std::string::npos, named);
    const size_t material = named + name.size() + 108;
    // The stone's index 1 is checked at the computed offset before it is replaced with 0, the
    // map's index, so a wrong offset fails here and is not taken for a passing case.
    ASSERT_EQ(std::string("\x01\x00\x00\x00", 4), data.substr(material, 4));
    std::string mapAsMaterial = data;
    mapAsMaterial.replace(material, 4, std::string("\x00\x00\x00\x00", 4));

    // The modifier's class: chunk 0x1411 of 12 bytes, super class, then the two class id words.
    const std::string modifierClass = std::string("\x11\x14\x0c\x00\x00\x00\x10\x08\x00\x00", 10);
    const size_t at = data.find(modifierClass);
    ASSERT_NE(std::string::npos, at);
    std::string utilityAsModifier = data;
    // Replaces the 12 bytes after the chunk's 6-byte header, which are the super class and both
    // class words, with the utility's class.
    utilityAsModifier.replace(at + 6, 12, std::string("\x20\x10\x00\x00\x22\x22\x11\x11\x44\x44\x33\x33", 12));

    const struct {
        const char* what;
        const std::string& bytes;
        const char* error;
    } kCases[] = {
        {"a map as a node's material", mapAsMaterial, "a node's material is a map"},
        {"the utility's class as a modifier", utilityAsModifier, "unknown modifier class 0x1020"},
    };
    const Class_ID stoneClass = stone->ClassID();
    maxhost::NewScene();
    // The plug-in's create count is taken after NewScene, so any instance made during the bad
    // loads would show up as a difference.
    const int creates = record_->creates;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string bad = dir.Path() + "/bad.cvmax";
        WriteFile(bad, c.bytes);
        error.clear();
        EXPECT_EQ(0, maxhost::LoadScene(bad, &error));
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        // The bad loads leave the empty scene left by NewScene: nothing is selected.
        EXPECT_EQ(0, GetCOREInterface()->GetSelNodeCount());
    }
    EXPECT_EQ(creates, record_->creates) << "the utility was never made";
    ASSERT_EQ(1, maxhost::LoadScene(path, &error)) << error;
    // The unaltered file still loads, and the node's material comes back with the stone's class
    // rather than as the map.
    EXPECT_EQ(stoneClass, GetCOREInterface()->GetSelNode(0)->GetMtl()->ClassID());
}

// Another user plants a link at the name a save of a scene in a shared folder (as /tmp is) used to
// write first: the save must neither follow it nor fail because of it, and the scene file keeps
// the mode the user gave it.
TEST_F(MaxSceneTest, ASaveInASharedFolderNeverFollowsALinkPlantedThere) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant the link as uid 65534";
    ScratchDir dir;
    // 01777 makes the folder writable by everyone with the sticky bit set, like a shared temporary
    // folder.
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 01777));
    const std::string path = dir.Path() + "/scene.cvmax";
    const std::string victim = dir.Path() + "/victim";
    std::ofstream(victim) << "private";
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));
    std::ofstream(path) << "old scene";
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    constexpr int kOutOfReach = 2;
    const pid_t child = fork();
    if (child == 0) {
        // The group is dropped before the user: once the user is no longer root, setgid would
        // fail.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        // A TMPDIR of the user's own (mode 0700) keeps the other user out of every folder in it.
        if (access(dir.Path().c_str(), W_OK | X_OK) != 0)
            _exit(kOutOfReach);
        // The other user plants, as the save's temporary name, a link to the private file. Exit
        // code 0 means the link is in place.
        _exit(symlink(victim.c_str(), (path + ".tmp").c_str()) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the planting process ended by signal";
    if (WEXITSTATUS(status) == kOutOfReach)
        GTEST_SKIP() << "uid 65534 cannot reach " << dir.Path() << " to plant the link (a private TMPDIR?)";
    ASSERT_EQ(0, WEXITSTATUS(status));

    maxhost::AddMeshNode("tri", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}});
    std::string error;
    ASSERT_EQ(1, maxhost::SaveScene(path, &error)) << error;
    // The linked file keeps its text. The scene path is a regular file, not a link, with its
    // earlier mode 0644, owned by root, and it loads.
    std::ifstream in(victim);
    EXPECT_EQ("private", std::string(std::istreambuf_iterator<char>(in), {}));
    struct stat st {};
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);
    ASSERT_EQ(1, maxhost::LoadScene(path, &error)) << error;
}

TEST_F(MaxSceneTest, ResetFreesEverything) {
    ModifiedTriangle();
    maxhost::AddObjectNode("box", "box")->SetMtl(maxhost::NewCompositeMaterial(BLEND_CLASS_ID, "b", 2));
    StdMat2* m = NewDefaultStdMat();
    m->SetSubTexmap(ID_DI, NewDefaultBitmapTex());
    maxhost::SetLibrary({m});
    // A composite material, a map inside a library material and a modifier stack are all alive
    // here. After Reset none is, and the library is empty.
    EXPECT_GT(maxhost::LiveObjects(), 0);
    maxhost::Reset();
    EXPECT_EQ(0, maxhost::LiveObjects());
    EXPECT_EQ(0, GetCOREInterface()->GetSceneMtls()->Count());
}

TEST_F(MaxSceneTest, ScriptLinesBuildEvaluateSaveAndLoad) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/s.cvmax";
    struct Line {
        std::string text;
        int ok;
        std::string answer;
    } lines[] = {
        {"mesh tri", 1, ""},
        {"vert tri 0 0 0", 1, "0"},
        {"vert tri 1 0 0", 1, "1"},
        {"vert tri 0 1 0", 1, "2"},
        {"face tri 0 1 2 4", 1, "0"},
        {"face tri 0 1 7", 0, "no vertex 7"},
        {"box b 2 2 2", 1, ""},
        {"camera cam", 1, ""},
        {"vert cam 0 0 0", 0, "no editable mesh cam"},
        {"select tri b", 1, ""},
        {"modifier tri 0x810 0x55556666 0x77778888", 1, ""},
        {"modifier tri 0x810 1 2", 0, "no class 0x810 1 2"},
        {"eval tri 3", 1, "faces 1 channel 3 verts 3 faces 1\n0.25 0.5 0\n0.75 0.5 0\n0.5 1 0"},
        {"eval b 1", 1, "faces 12 channel 1 verts 4 faces 12\n0 0 0\n1 0 0\n0 1 0\n1 1 0"},
        {"eval cam 1", 0, "no mesh from cam"},
        {"stack tri", 1, "modifier 0x55556666 0x77778888\nobject 0x7a110001"},
        {"std Brick", 1, ""},
        {"bitmap Brick 1 wood.tga", 1, ""},
        {"composite 512 Multi 3", 1, ""},
        {"sub Multi 1 Brick", 1, ""},
        {"library Brick Multi", 1, ""},
        {"assign b Multi", 1, ""},
        {"save \"" + path + "\"", 1, ""},
        {"new", 1, ""},
        {"live", 1, "0"},
        {"open \"" + path + "\"", 1, ""},
        {"eval tri 3", 1, "faces 1 channel 3 verts 3 faces 1\n0.25 0.5 0\n0.75 0.5 0\n0.5 1 0"},
        {"open /no/such/file", 0, "cannot read /no/such/file"},
        {"reload", 1, ""},
        {"reloads", 1, "1"},
    };
    for (const Line& l : lines) {
        std::string out;
        EXPECT_EQ(l.ok, maxhost::RunScriptLine(l.text, &out)) << l.text;
        EXPECT_EQ(l.answer, out) << l.text;
    }
    EXPECT_EQ(2, GetCOREInterface()->GetSelNodeCount());
    EXPECT_EQ(2, GetCOREInterface()->GetSceneMtls()->Count());
}

}  // namespace
