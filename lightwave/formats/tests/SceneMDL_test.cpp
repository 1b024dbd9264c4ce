// The "MDL" reader on a studio model built here: bones, fan and strip lists, the texture with its
// palette, files whose tables point anywhere, and files whose records all point at the same data.
#include "SceneMDL.h"

#include "CvImage.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "bounded_run.h"
#include "lw_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// Where the test file's tables start; a case can move any of them.
struct MdlLayout {
    int32_t boneCount = 2, boneOffset = 244;
    int32_t bodyPartCount = 1, bodyPartOffset = 468;
    int32_t modelCount = 1, modelOffset = 544;
    int32_t vertexCount = 6, vertexBoneOffset = 656, vertexOffset = 664;
    int32_t textureCount = 1, textureOffset = 736, width = 2, height = 2, pixelOffset = 816;
    int32_t meshCount = 1, meshOffset = 1588, triangleOffset = 1608, skinReference = 0;
    int32_t secondParent = 0;
    // A fan of 5 (vertex 1 with s 1, t 2), a strip of 5, the end.
    std::vector<int16_t> commands = {-5, 0, 0, 0, 0, 1, 0, 1, 2, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,
                                     5,  0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0};
};

std::vector<uint8_t> BuildMdl(const MdlLayout& l) {
    Bytes b(false);
    b.Text("IDST").U32(10).Zeros(244 - 8);
    auto put = [&](size_t at, int32_t v) { b.Put32(at, static_cast<uint32_t>(v)); };
    put(140, l.boneCount);
    put(144, l.boneOffset);
    put(180, l.textureCount);
    put(184, l.textureOffset);
    put(204, l.bodyPartCount);
    put(208, l.bodyPartOffset);
    // Bone 0: a root at (10, 0, 0); bone 1: at (0, 5, 0) in bone 0, turned 90 degrees about z.
    const float bones[2][6] = {{10, 0, 0, 0, 0, 0}, {0, 5, 0, 0, 0, static_cast<float>(M_PI / 2)}};
    for (int i = 0; i < 2; ++i) {
        b.Zeros(32).U32(static_cast<uint32_t>(i == 0 ? -1 : l.secondParent)).Zeros(28);
        for (float v : bones[i])
            b.F32(v);
        b.Zeros(24);
    }
    b.Zeros(64).U32(static_cast<uint32_t>(l.modelCount)).U32(0).U32(static_cast<uint32_t>(l.modelOffset));
    b.Zeros(64).U32(0).U32(0).U32(static_cast<uint32_t>(l.meshCount)).U32(static_cast<uint32_t>(l.meshOffset));
    b.U32(static_cast<uint32_t>(l.vertexCount)).U32(static_cast<uint32_t>(l.vertexBoneOffset));
    b.U32(static_cast<uint32_t>(l.vertexOffset)).Zeros(112 - 92);
    b.U8(0).U8(1).U8(0).U8(0).U8(0).U8(7).Zeros(2);     // vertex 5 names a bone that does not exist
    const float vertices[6][3] = {{1, 2, 3}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const auto& v : vertices)
        b.F32(v[0]).F32(v[1]).F32(v[2]);
    b.Text("skin").Zeros(60).U32(0).U32(static_cast<uint32_t>(l.width)).U32(static_cast<uint32_t>(l.height));
    b.U32(static_cast<uint32_t>(l.pixelOffset));
    b.U8(0).U8(1).U8(1).U8(0).Zeros(3).U8(12).U8(34).U8(56).Zeros(768 - 6);
    b.U32(0).U32(static_cast<uint32_t>(l.triangleOffset)).U32(static_cast<uint32_t>(l.skinReference)).U32(0).U32(0);
    for (int16_t c : l.commands)
        b.U16(static_cast<uint16_t>(c));
    EXPECT_EQ(1608u + 2 * l.commands.size(), b.Size());
    return b.data;
}

class ReadMDL : public testing::Test {
protected:
    ScratchDir dir_;
    CvSceneFormatMDL format_;
};

TEST_F(ReadMDL, FansStripsBonesAndThePalettedTexture) {
    CvScene scene;
    ASSERT_EQ(1, ReadBytesWith(format_, dir_, BuildMdl(MdlLayout()), scene));
    CvModel* model = scene.GetModel(0);
    const auto faces = FacesOf(*model);
    ASSERT_EQ(6u, faces.size());
    // Fan: every triangle shares the first vertex (vertex 0 at (1, 2, 3) in bone 0, at (11, 2, 3)
    // placed, stored as (x, z, -y)).
    for (int f = 0; f < 3; ++f)
        ExpectNear(faces[static_cast<size_t>(f)].positions[0], 11, 3, -2);
    // Vertex 1 (1, 0, 0) in bone 1: turned to (0, 1, 0), moved to (0, 6, 0), then by bone 0.
    ExpectNear(faces[0].positions[1], 10, 0, -6);
    EXPECT_FLOAT_EQ(0.5f, faces[0].uvs[1].first);   // s 1 over the width 2
    EXPECT_FLOAT_EQ(1.0f, faces[0].uvs[1].second);  // t 2 over the height 2
    // Strip: (0 1 2), then (1 3 2) with its last two corners swapped, then (2 3 4).
    ExpectNear(faces[3].positions[0], 11, 3, -2);
    ExpectNear(faces[4].positions[0], 10, 0, -6);
    ExpectNear(faces[4].positions[1], 11, 0, -0);
    ExpectNear(faces[4].positions[2], 10, 0, -0);
    ExpectNear(faces[5].positions[0], 10, 0, -0);

    Shader* skin = faces[0].shader;
    ASSERT_NE(nullptr, skin);
    EXPECT_STREQ("skin", skin->GetNameText());
    ShaderNode* image = skin->GetRootNode()->GetChildNode("DiffuseColor");
    ASSERT_NE(nullptr, image);
    ShaderImage* held = nullptr;
    image->GetPointer("ShaderImage", &held);
    ASSERT_NE(nullptr, held);
    UIString name;
    held->GetFileName(name);
    EXPECT_STREQ("Internal", name.Text());
    ASSERT_NE(nullptr, held->GetImage());
    EXPECT_EQ(CVECOL_ARGB32, held->GetImage()->GetColorSpace());
    EXPECT_EQ(0xFF0C2238u, held->GetImage()->GetPixel(1, 0));
    EXPECT_EQ(0xFF000000u, held->GetImage()->GetPixel(0, 0));
}

TEST_F(ReadMDL, TablesAndIndexesOutsideTheFileAreLeftOut) {
    const struct {
        const char* what;
        void (*change)(MdlLayout&);
        int faces;
        bool image;
    } kCases[] = {
        {"bone table past the end", [](MdlLayout& l) { l.boneOffset = 0x7FFFFFF0; }, 6, true},
        {"bone count negative", [](MdlLayout& l) { l.boneCount = -5; }, 6, true},
        {"bone parent at its own index", [](MdlLayout& l) { l.secondParent = 1; }, 6, true},
        {"bone parent after it", [](MdlLayout& l) { l.secondParent = 40; }, 6, true},
        {"body part count huge", [](MdlLayout& l) { l.bodyPartCount = 0x7FFFFFFF; }, 6, true},
        {"body part offset past the end", [](MdlLayout& l) { l.bodyPartOffset = 5000; }, 0, true},
        {"model offset negative", [](MdlLayout& l) { l.modelOffset = -1; }, 0, true},
        {"vertex count beyond the file", [](MdlLayout& l) { l.vertexCount = 0x10000000; }, 0, true},
        {"texture count beyond the file", [](MdlLayout& l) { l.textureCount = 1000000; }, 6, false},
        {"texture pixels past the end", [](MdlLayout& l) { l.pixelOffset = 1590; }, 6, false},
        {"texture of giant size", [](MdlLayout& l) { l.width = 0x7FFFFFFF, l.height = 0x7FFFFFFF; }, 6, false},
        {"mesh table past the end", [](MdlLayout& l) { l.meshCount = 100; }, 0, true},
        {"triangle list past the end", [](MdlLayout& l) { l.triangleOffset = 0x7FFFFFFF; }, 0, true},
        {"skin reference outside the textures", [](MdlLayout& l) { l.skinReference = 3; }, 6, true},
        {"vertex index outside the vertices", [](MdlLayout& l) { l.commands[1] = 6, l.commands[38] = -3; }, 2, true},
        {"list longer than the data", [](MdlLayout& l) { l.commands = {30000, 1, 2, 3}; }, 0, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        MdlLayout layout;
        c.change(layout);
        CvScene scene;
        EXPECT_EQ(1, ReadBytesWith(format_, dir_, BuildMdl(layout), scene));
        ASSERT_NE(nullptr, scene.GetModel(0));
        EXPECT_EQ(c.faces, scene.GetModel(0)->GetPolygonCount());
        EXPECT_EQ(c.image ? 1 : 0, scene.GetModel(0)->GetShaderImageList().Count());
    }
    CvScene scene;
    EXPECT_EQ(0, ReadBytesWith(format_, dir_, {'I', 'D', 'S'}, scene));
}

// A model whose many mesh records point into one triangle list and whose many texture records
// point into one 256 x 256 picture. Mesh record k points k * meshStep bytes further into the list
// than record 0, texture record k k * textureStep bytes further into the pixels (0: all at the
// same data). The list is kSharedStrips strips of three corners, each strip its own three
// vertices, so a mesh starting at any strip reads the strips from there on; or, with oneCornerRun,
// that many 16-bit ones: one-corner commands (no triangle) wherever a mesh starts in the run. With
// oneTriangle every strip names vertices 0, 1 and 2: one triangle repeated, all its copies on the
// same three edges.
struct SharedDataLayout {
    int32_t meshes = 1, meshStep = 0;
    int32_t textures = 1, textureStep = 0;
    int32_t usedMeshes = -1, usedTextures = -1;     // the counts in the tables, -1: all
    int32_t oneCornerRun = 0;
    bool oneTriangle = false;
    int32_t side = 256;                             // of each texture
    int32_t padding = 0;                            // zero bytes after the list: a larger file
};

constexpr int32_t kSharedSide = 256;
constexpr int32_t kSharedStrips = 1000;
constexpr int32_t kStripBytes = 2 + 3 * 8;

std::vector<uint8_t> BuildSharedDataMdl(const SharedDataLayout& l) {
    const int32_t vertexCount = 3 * kSharedStrips;
    const int32_t bodyPart = 244, model = 320, bones = 432, vertices = bones + vertexCount;
    const int32_t textures = vertices + 12 * vertexCount;
    const int32_t pixels = textures + 80 * l.textures;
    const int32_t meshes = pixels + kSharedSide * kSharedSide + 768;
    const int32_t list = meshes + 20 * l.meshes;
    Bytes b(false);
    b.Text("IDST").U32(10).Zeros(244 - 8);
    b.Put32(180, static_cast<uint32_t>(l.usedTextures < 0 ? l.textures : l.usedTextures));
    b.Put32(184, static_cast<uint32_t>(textures));
    b.Put32(204, 1);
    b.Put32(208, static_cast<uint32_t>(bodyPart));
    b.Zeros(64).U32(1).U32(0).U32(static_cast<uint32_t>(model));
    b.Zeros(64).U32(0).U32(0).U32(static_cast<uint32_t>(l.usedMeshes < 0 ? l.meshes : l.usedMeshes));
    b.U32(static_cast<uint32_t>(meshes)).U32(static_cast<uint32_t>(vertexCount));
    b.U32(static_cast<uint32_t>(bones)).U32(static_cast<uint32_t>(vertices)).Zeros(112 - 92);
    b.Zeros(static_cast<size_t>(vertexCount));      // no bones
    for (int v = 0; v < vertexCount; ++v)
        b.F32(static_cast<float>(v / 3)).F32(static_cast<float>(v % 3)).F32(static_cast<float>(v % 2));
    for (int32_t t = 0; t < l.textures; ++t) {
        b.Text("skin").Zeros(60).U32(0).U32(static_cast<uint32_t>(l.side)).U32(static_cast<uint32_t>(l.side));
        b.U32(static_cast<uint32_t>(pixels + t * l.textureStep));
    }
    b.Zeros(static_cast<size_t>(kSharedSide * kSharedSide + 768));
    for (int32_t m = 0; m < l.meshes; ++m)
        b.U32(0).U32(static_cast<uint32_t>(list + m * l.meshStep)).U32(0).U32(0).U32(0);
    for (int32_t k = 0; k < l.oneCornerRun; ++k)
        b.U16(1);
    for (int32_t k = 0; l.oneCornerRun == 0 && k < kSharedStrips; ++k) {
        b.U16(3);
        for (int32_t c = 0; c < 3; ++c)
            b.U16(static_cast<uint32_t>(l.oneTriangle ? c : 3 * k + c)).U16(0).U16(0).U16(0);
    }
    b.U16(0);
    b.Zeros(static_cast<size_t>(l.padding));
    return b.data;
}

uint64_t PixelsOf(CvModel& model) {
    uint64_t pixels = 0;
    for (int i = 0; i < model.GetShaderImageList().Count(); ++i)
        if (const ShaderImage* held = model.GetShaderImageList().Get(i); held && held->GetImage())
            pixels += static_cast<uint64_t>(held->GetImage()->GetWidth()) * held->GetImage()->GetHeight();
    return pixels;
}

TEST_F(ReadMDL, RecordsSharingTheirDataCostWorkInProportionToTheFile) {
    const struct {
        const char* what;
        SharedDataLayout layout;
        int faces;          // -1: bounded by the file only
        int images;         // -1: bounded by the file only
    } kCases[] = {
        {"one mesh, one texture", {}, kSharedStrips, 1},
        {"2000 meshes at the same list", {.meshes = 2000}, kSharedStrips, 1},
        {"2000 meshes, each a strip further into the list", {.meshes = 2000, .meshStep = kStripBytes}, -1, 1},
        {"2000 textures at the same pixels", {.textures = 2000}, kSharedStrips, 1},
        {"2000 textures, each a byte further into the pixels", {.textures = 2000, .textureStep = 1}, kSharedStrips, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = BuildSharedDataMdl(c.layout);
        CvScene scene;
        ASSERT_EQ(1, ReadBytesWith(format_, dir_, bytes, scene));
        CvModel* model = scene.GetModel(0);
        ASSERT_NE(nullptr, model);
        if (c.faces >= 0) {
            EXPECT_EQ(c.faces, model->GetPolygonCount());
        }
        EXPECT_LE(static_cast<uint64_t>(model->GetPolygonCount()), bytes.size() / 8);
        if (c.images >= 0) {
            EXPECT_EQ(c.images, model->GetShaderImageList().Count());
        }
        EXPECT_LE(PixelsOf(*model), bytes.size());
        // Every texture keeps its shader and image node, sharing the one image where they share pixels.
        std::set<ShaderImage*> held;
        for (int t = 0; t < c.layout.textures; ++t) {
            Shader* skin = model->GetShader(t, 0);
            ASSERT_NE(nullptr, skin);
            ShaderImage* image = nullptr;
            if (ShaderNode* node = skin->GetRootNode()->GetChildNode("DiffuseColor"))
                node->GetPointer("ShaderImage", &image);
            if (image)
                held.insert(image);
        }
        EXPECT_EQ(static_cast<size_t>(model->GetShaderImageList().Count()), held.size());
    }
}

// A hostile file is read with no more memory than the same bytes whose tables name one mesh and
// one texture, plus 64 MB, and in bounded CPU time: a minute, or a few seconds for the shape whose
// walks alone once took seconds in an optimised build (and ten times that under the sanitizers),
// where its work bounded by the file takes a fraction of a second.
TEST_F(ReadMDL, RecordsSharingTheirDataNeedNoMoreMemoryThanAPlainFileOfTheirSize) {
    constexpr int kCpuSeconds = 60;
    const struct {
        const char* what;
        SharedDataLayout layout;
        int cpuSeconds = kCpuSeconds;
    } kCases[] = {
        {"20000 meshes at the same list", {.meshes = 20000}},
        {"4000 meshes, each a strip further into the list", {.meshes = 4000, .meshStep = kStripBytes}},
        {"4000 textures at the same pixels", {.textures = 4000}},
        {"4000 textures, each a byte further into the pixels", {.textures = 4000, .textureStep = 1}},
        {"100000 meshes, each two bytes further into 200 KB of one-corner commands",
         {.meshes = 100000, .meshStep = 2, .oneCornerRun = 100000}, 5},
        // Every edge of the model lists every triangle: a face's neighbours must not be searched
        // for among them. The file is padded to 1.15 MB, so its budget lets some 44,000 triangles
        // be read: searched face by face, they took 68 s under the sanitizers (0.7 s by halves).
        {"1000 meshes, each a strip further into one triangle repeated, in a file of 1.15 MB",
         {.meshes = 1000, .meshStep = kStripBytes, .oneTriangle = true, .padding = 1000000}, 5},
        {"20000 textures of one pixel, each a byte further into the pixels",
         {.textures = 20000, .textureStep = 1, .side = 1}, 20},
    };
    constexpr uint64_t kMore = uint64_t{64} << 20;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto read = [&](const SharedDataLayout& layout) {
            return [&, layout] {
                CvScene scene;
                if (ReadBytesWith(format_, dir_, BuildSharedDataMdl(layout), scene) != 1)
                    _exit(4);
            };
        };
        SharedDataLayout plain = c.layout;
        plain.usedMeshes = 1;
        plain.usedTextures = 1;
        const BoundedRun baseline = RunBounded(read(plain), kCpuSeconds, uint64_t{1} << 31);
        ASSERT_TRUE(baseline.finished) << baseline.why;
        const BoundedRun hostile = RunBounded(read(c.layout), c.cpuSeconds, baseline.peakHeap + kMore);
        EXPECT_TRUE(hostile.finished) << hostile.why << " (the plain file held " << baseline.peakHeap << " bytes)";
    }
}

}  // namespace
