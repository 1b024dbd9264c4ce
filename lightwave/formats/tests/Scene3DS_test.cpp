// The "3DS" reader on files built here: geometry and material conversion, face numbering across
// objects, the Clump option and damaged chunks.
#include "Scene3DS.h"

#include "CvMesh.h"
#include "ShaderNode.h"
#include "lw_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::vector<uint8_t> Chunk(uint16_t id, const std::vector<uint8_t>& body) {
    Bytes b(false);
    b.U16(id).U32(static_cast<uint32_t>(6 + body.size())).Raw(body);
    return b.data;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<uint8_t> CStr(const std::string& s) {
    return Bytes(false).CStr(s).data;
}

std::vector<uint8_t> Points(std::initializer_list<CvVector3> points) {
    Bytes b(false);
    b.U16(static_cast<uint32_t>(points.size()));
    for (const CvVector3& p : points)
        b.F32(p.x).F32(p.y).F32(p.z);
    return Chunk(0x4110, b.data);
}

std::vector<uint8_t> TexCoords(std::initializer_list<std::pair<float, float>> uvs) {
    Bytes b(false);
    b.U16(static_cast<uint32_t>(uvs.size()));
    for (const auto& t : uvs)
        b.F32(t.first).F32(t.second);
    return Chunk(0x4140, b.data);
}

// A face list with its sub-chunks (material groups) inside.
std::vector<uint8_t> Faces(std::initializer_list<std::array<uint16_t, 3>> faces, const std::vector<uint8_t>& inside = {}) {
    Bytes b(false);
    b.U16(static_cast<uint32_t>(faces.size()));
    for (const auto& f : faces)
        b.U16(f[0]).U16(f[1]).U16(f[2]).U16(0);
    b.Raw(inside);
    return Chunk(0x4120, b.data);
}

std::vector<uint8_t> Group(const std::string& material, std::initializer_list<uint16_t> faces) {
    Bytes b(false);
    b.CStr(material).U16(static_cast<uint32_t>(faces.size()));
    for (uint16_t f : faces)
        b.U16(f);
    return Chunk(0x4130, b.data);
}

std::vector<uint8_t> Object(const std::string& name, const std::vector<uint8_t>& mesh) {
    return Chunk(0x4000, Cat({CStr(name), Chunk(0x4100, mesh)}));
}

std::vector<uint8_t> FloatColour(uint16_t id, float r, float g, float b) {
    return Chunk(id, Chunk(0x0010, Bytes(false).F32(r).F32(g).F32(b).data));
}

std::vector<uint8_t> Material(const std::string& name, const std::vector<uint8_t>& rest = {}) {
    return Chunk(0xAFFF, Cat({Chunk(0xA000, CStr(name)), rest}));
}

std::vector<uint8_t> File(const std::vector<uint8_t>& mesh) {
    return Chunk(0x4D4D, Chunk(0x3D3D, mesh));
}

const std::vector<uint8_t> kTriangle = Cat({Points({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}),
                                            TexCoords({{0.25f, 0.75f}, {0, 0}, {1, 1}})});

class Read3DS : public testing::Test {
protected:
    int Read(const std::vector<uint8_t>& bytes, const char* options = "") {
        return ReadBytesWith(format_, dir_, bytes, scene_, options);
    }
    CvModel* Model(int i = 0) { return scene_.GetModel(i); }

    ScratchDir dir_;
    CvSceneFormat3DS format_;
    CvScene scene_;
};

TEST_F(Read3DS, TurnsZUpToYUpFlipsVAndMakesMaterialsBRDFShaders) {
    const auto map = Chunk(0xA200, Cat({Chunk(0x0030, Bytes(false).U16(100).data), Chunk(0xA300, CStr("maps\\wood.tga"))}));
    const auto bytes = File(Cat({Material("red", Cat({FloatColour(0xA010, 0.2f, 0.4f, 0.6f),
                                                      FloatColour(0xA020, 1.0f, 0.5f, 2.0f), map})),
                                 Object("box", Cat({kTriangle, Faces({{0, 1, 2}}, Group("red", {0}))}))}));
    ASSERT_EQ(1, Read(bytes));
    ASSERT_EQ(1, scene_.GetActorCount());
    EXPECT_EQ(kCvActorModel, scene_.GetActor(0)->GetType());
    const auto faces = FacesOf(*Model());
    ASSERT_EQ(1u, faces.size());
    ExpectNear(faces[0].positions[0], 1, 3, -2);
    EXPECT_FLOAT_EQ(0.25f, faces[0].uvs[0].first);
    EXPECT_FLOAT_EQ(0.25f, faces[0].uvs[0].second);

    Shader* red = faces[0].shader;
    ASSERT_NE(nullptr, red);
    EXPECT_STREQ("red", red->GetNameText());
    ShaderNode* root = red->GetRootNode();
    CvString base;
    root->GetString("BaseType", base);
    EXPECT_STREQ("BRDF", base.Text());
    uint32_t argb = 0;
    ASSERT_TRUE(root->FindValue("AmbientColor"));
    root->FindValue("AmbientColor")->GetColorARGB(&argb);
    EXPECT_EQ(0xFF336699u, argb);
    // The diffuse colour's 2.0 is clamped; the map's node takes the colour as its multiplier.
    ShaderNode* image = root->GetChildNode("DiffuseColor");
    ASSERT_NE(nullptr, image);
    image->GetString("BaseType", base);
    EXPECT_STREQ("Image", base.Text());
    UIString file;
    image->GetUIString("FileName", file);
    EXPECT_STREQ("maps/wood.tga", file.Text());
    image->FindValue("ColorMultiplier")->GetColorARGB(&argb);
    EXPECT_EQ(0xFFFF80FFu, argb);
}

TEST_F(Read3DS, ColourSubChunksInBytesAndFloatsAndMapsWithoutAColour) {
    const auto bytes = File(Material(
        "m", Cat({Chunk(0xA010, Cat({Chunk(0x0100, {1, 2}), Chunk(0x0011, {10, 20, 30})})),
                  Chunk(0xA030, Chunk(0x0013, Bytes(false).F32(-1).F32(0.5f).F32(1).data)),
                  Chunk(0xA210, Chunk(0xA300, CStr("alpha.tga")))})));
    ASSERT_EQ(1, Read(bytes));
    Shader* m = Model()->FindShader("m", 0);
    ASSERT_NE(nullptr, m);
    uint32_t argb = 0;
    m->GetRootNode()->FindValue("AmbientColor")->GetColorARGB(&argb);
    EXPECT_EQ(0xFF0A141Eu, argb);
    m->GetRootNode()->FindValue("SpecularColor")->GetColorARGB(&argb);
    EXPECT_EQ(0xFF0080FFu, argb);
    ShaderNode* opacity = m->GetRootNode()->GetChildNode("Opacity");
    ASSERT_NE(nullptr, opacity);
    EXPECT_EQ(nullptr, opacity->FindValue("ColorMultiplier"));
}

TEST_F(Read3DS, MaterialGroupsAddressTheFacesOfTheirOwnObject) {
    const auto bytes = File(Cat({Object("a", Cat({kTriangle, Faces({{0, 1, 2}, {2, 1, 0}})})),
                                 Object("b", Cat({kTriangle, Faces({{0, 1, 2}, {1, 2, 0}}, Group("blue", {1}))}))}));
    ASSERT_EQ(1, Read(bytes));
    const auto faces = FacesOf(*Model());
    ASSERT_EQ(4u, faces.size());
    Shader* blue = Model()->FindShader("blue", 0);
    ASSERT_NE(nullptr, blue);
    // Faces before any material carry none; the second object's group names its own face 1.
    EXPECT_EQ(nullptr, faces[0].shader);
    EXPECT_EQ(nullptr, faces[1].shader);
    EXPECT_EQ(nullptr, faces[2].shader);
    EXPECT_EQ(blue, faces[3].shader);
}

TEST_F(Read3DS, ClumpPutsTheFacesIntoTheScenesFirstModel) {
    const auto bytes = File(Object("a", Cat({kTriangle, Faces({{0, 1, 2}})})));
    ASSERT_EQ(1, Read(bytes));
    ASSERT_EQ(1, Read(bytes, "Clump=1"));
    EXPECT_EQ(2, scene_.GetActorCount());
    EXPECT_EQ(nullptr, Model(1));
    EXPECT_EQ(2, Model()->GetPolygonCount());
    ASSERT_EQ(1, Read(bytes));
    EXPECT_NE(nullptr, Model(1));
}

TEST_F(Read3DS, DamagedChunksEndWithWhatWasRead) {
    Bytes longPoints(false);
    longPoints.U16(0x4110).U32(6 + 2 + 12).U16(1000).F32(1).F32(2).F32(3);
    Bytes longChunk(false);
    longChunk.U16(0x4100).U32(0x7FFFFFFF).Raw(kTriangle).Raw(Faces({{0, 1, 2}}));
    Bytes shortChunk(false);
    shortChunk.U16(0x4100).U32(3);
    const struct {
        const char* what;
        std::vector<uint8_t> mesh;
        int faces;
    } kCases[] = {
        {"face index at the point count", Chunk(0x4100, Cat({kTriangle, Faces({{0, 1, 3}, {0, 1, 2}})})), 1},
        {"point count beyond the chunk", Chunk(0x4100, Cat({longPoints.data, Faces({{0, 0, 0}, {0, 0, 1}})})), 1},
        {"chunk longer than its parent", longChunk.data, 1},
        {"chunk shorter than its header", Cat({shortChunk.data, Chunk(0x4100, Cat({kTriangle, Faces({{0, 1, 2}})}))}), 0},
        {"material group naming faces that do not exist", Chunk(0x4100, Cat({kTriangle, Faces({{0, 1, 2}}, Group("x", {5, 65535}))})), 1},
        {"names without terminator", Chunk(0xA000, std::vector<uint8_t>(600, 'a')), 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvScene scene;
        EXPECT_EQ(1, ReadBytesWith(format_, dir_, File(c.mesh), scene));
        ASSERT_NE(nullptr, scene.GetModel(0));
        EXPECT_EQ(c.faces, scene.GetModel(0)->GetPolygonCount());
    }
    EXPECT_EQ(0, Read({'X', 'X', 0, 0, 0, 0}));
}

// 3DS numbers an object's faces in 16 bits, so a large model is many objects, all read into one
// part, which is reserved for each object's faces as it comes. Reserved each time for exactly the
// faces it then held, the part's list of faces was copied whole for every object: a file of 20,000
// one-triangle objects moved 200 million entries. Read in a process of its own, as the first file
// there (a heap warmed by earlier reads hid the time that cost).
TEST(Read3DSDeathTest, AFileOfManyObjectsGrowsItsPartsListGeometrically) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kObjects = 20000;
    std::vector<uint8_t> objects;
    for (int o = 0; o < kObjects; ++o) {
        const float x = static_cast<float>(o);
        const auto object = Object("o" + std::to_string(o),
                                   Cat({Points({{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}), Faces({{0, 1, 2}})}));
        objects.insert(objects.end(), object.begin(), object.end());
    }
    const std::vector<uint8_t> bytes = File(objects);
    // Whether the file reads whole with the list carrying fewer entries than twice its faces, in
    // at most 20 moves (doubling from one face takes 15); what it saw goes to the failure. The
    // folder the file is written to is the child's own, made and removed here: the child ends by
    // _Exit, which runs no destructor of the test's body.
    auto readsGrowingGeometrically = [&bytes] {
        ScratchDir dir;
        CvSceneFormat3DS format;
        CvScene scene;
        const CvMeshListGrowths before = CvMeshListGrowthsForTesting();
        const int read = ReadBytesWith(format, dir, bytes, scene);
        const CvMeshListGrowths after = CvMeshListGrowthsForTesting();
        const int faces = scene.GetModel(0) ? scene.GetModel(0)->GetPolygonCount() : -1;
        const uint64_t moves = after.moves - before.moves, entries = after.entries - before.entries;
        std::fprintf(stderr, "read %d, %d faces, the list moved %llu times carrying %llu entries\n", read, faces,
                     static_cast<unsigned long long>(moves), static_cast<unsigned long long>(entries));
        return read == 1 && faces == kObjects && moves <= 20 && entries <= 2 * kObjects;
    };
    EXPECT_EXIT(std::_Exit(readsGrowingGeometrically() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
