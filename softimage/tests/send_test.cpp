// Gathering the selection and writing the shared mesh block, read back field by field.
#include "bridge_fixture.h"
#include "hostile_name.h"

#include "PicImage.h"
#include "SoftimageBridgeDlg.h"
#include "mesh_block_layout.h"
#include "printable.h"
#include "resource.h"

#include <cstring>
#include <filesystem>

namespace {

using namespace meshblock;

// The dialog with its sending steps reachable.
class SendingDialog : public CSoftimageBridgeDlg {
public:
    using CSoftimageBridgeDlg::GatherSelection;
    using CSoftimageBridgeDlg::WriteMeshBlock;
    using CSoftimageBridgeDlg::ReceiveReturnedBlock;
};

// Reads the 32-bit word at a byte offset through Get32 and takes it as signed, to compare with the
// int32 values the tests expect.
int32_t I32(const std::vector<uint8_t>& b, uint64_t at) {
    return static_cast<int32_t>(Get32(b.data() + at));
}

// Assembles the 16-bit value little-endian by hand, low byte first, and takes it as signed.
int16_t I16(const std::vector<uint8_t>& b, uint64_t at) {
    return static_cast<int16_t>(b[at] | b[at + 1] << 8);
}

// Copies the word's bits into a float with memcpy, which reinterprets them without breaking
// aliasing rules.
float F32(const std::vector<uint8_t>& b, uint64_t at) {
    const uint32_t v = Get32(b.data() + at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Reads a fixed-width text field, stopping at the first NUL or after `bytes` bytes, whichever
// comes first. A name cut to fill its field therefore reads back cut.
std::string Field(const std::vector<uint8_t>& b, uint64_t at, size_t bytes) {
    return std::string(reinterpret_cast<const char*>(&b[at]), strnlen(reinterpret_cast<const char*>(&b[at]), bytes));
}

class SendTest : public BridgeFixture {
protected:
    void SetUp() override {
        // The base fixture's SetUp runs first. Then the scene is attached and the dialog is given
        // the same scene the host now holds.
        BridgeFixture::SetUp();
        AttachScene();
        dialog_.m_pScene = &scene_;
    }
    /// A texture with the given factors (diffuse, roughness, reflection, transparency).
    uint32_t Texture(const std::string& picture, float diffuse, float roughness = 0, float reflection = 0,
                     float transparency = 0) {
        // In these tests the factors decide the texture's channel. A diffuse factor, even a
        // negative one, makes it the colour map, a roughness factor makes it the bump map, and all
        // zeros make it neither.
        const uint32_t id = sihost::AddTexture("t", picture);
        EXPECT_EQ(1, sihost::SetTextureFactors(id, diffuse, roughness, reflection, transparency));
        return id;
    }
    /// A picture of side × side pixels, bottom-up B, G, R as WritePicImage takes them.
    void Picture(const std::string& path, int side, uint8_t seed) {
        // The bytes run seed, seed + 7, seed + 14 and so on, wrapping at 256, so pictures made
        // with different seeds differ.
        std::vector<uint8_t> data(static_cast<size_t>(side * side * 3));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(seed + i * 7);
        ASSERT_EQ(1, WritePicImage(path.c_str(), side, side, data.data(), 1));
    }
    uint32_t Triangle(const std::string& name, uint32_t material, std::array<double, 9> p) {
        // p holds the three points as x, y, z triples. The one polygon uses them in order with the
        // given material, where 0 means none.
        const uint32_t model = sihost::AddModel(name);
        for (int k = 0; k < 3; ++k)
            sihost::AddPoint(model, p[size_t(3 * k)], p[size_t(3 * k + 1)], p[size_t(3 * k + 2)]);
        sihost::AddPolygon(model, {0, 1, 2}, material);
        return model;
    }
    uint64_t Gather(const std::vector<uint32_t>& selection) {
        // The host's selection and the dialog's count are set together. The result is the block
        // size GatherSelection asks for, or 0 when it refuses.
        sihost::Select(selection);
        dialog_.m_selectedCount = static_cast<int>(selection.size());
        return dialog_.GatherSelection();
    }
    std::vector<uint8_t> Write(uint64_t size) {
        // Zero-filled, so any byte the write leaves alone reads as 0.
        std::vector<uint8_t> block(size, 0);
        EXPECT_EQ(1, dialog_.WriteMeshBlock(block.data(), size));
        return block;
    }
    // Each slot is a 32-bit offset in the block's header; the slots lie four bytes apart, starting
    // at kFirstSlot.
    uint64_t Slot(const std::vector<uint8_t>& b, int slot) { return Get32(b.data() + kFirstSlot + 4 * size_t(slot)); }
    static uint64_t Size(uint64_t m, uint64_t t, uint64_t v, uint64_t n, uint64_t p) {
        // The expected block size for m materials, t triangles, v vertices, n models and p picture
        // bytes. For example, one material, one triangle, three vertices, one model and no
        // pictures give 172 + 10496 + 104 + 12 × 6 = 10844.
        return 172 + 10496 * m + 104 * t + 12 * (v + 3 * n) + p;
    }

    SendingDialog dialog_;
};

}  // namespace

TEST_F(SendTest, MaterialsAreSentOncePerIdentityAndModelsWithGlobalTexturesAsThemselves) {
    // wood has no extension, and its texture is given the name with spaces around it; the record
    // shows it trimmed, with .pic added. BUMP.PIC keeps its upper-case name.
    const std::string wood = dir_.File("wood"), bump = dir_.File("BUMP.PIC"), glob = dir_.File("glob.pic");
    Picture(wood + ".pic", 4, 1);
    Picture(bump, 2, 9);
    Picture(glob, 3, 5);
    const uint32_t red = sihost::AddMaterial("red", 1, 0, 0), blue = sihost::AddMaterial("blue", 0, 0, 1);
    sihost::AddLocalTexture(red, Texture("  " + wood + " ", 0.5f));
    sihost::AddLocalTexture(red, Texture(bump, 0, 2.0f));
    sihost::AddLocalTexture(red, Texture(dir_.File("never"), 0, 0, 0, 0));  // all factors 0: never chosen
    const uint32_t a = sihost::AddModel("a");
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
        sihost::AddPoint(a, x, y, 0);
    sihost::AddPolygon(a, {0, 1, 2, 3}, red);
    const uint32_t b = Triangle("b", red, {0, 0, 0, 0, 1, 0, 0, 0, 1});
    const uint32_t c = Triangle("c", blue, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    // c's only texture is global and its diffuse factor is negative, yet it still becomes c's
    // colour map.
    sihost::AddGlobalTexture(c, Texture(glob, -3.0f));
    sihost::Select({a, b, c});

    const uint64_t size = Gather({a, b, c});
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    ASSERT_EQ(2, dialog_.m_sentMaterials.GetSize()) << "red once for a and b, one entry for c";
    EXPECT_EQ(0xFFFFFFFFu, dialog_.m_sentMaterials[1].word[2]);
    EXPECT_EQ(2u, dialog_.m_sentMaterials[1].word[3]);
    const SentMaterialRecord& r = dialog_.m_materialRecords[0];
    EXPECT_EQ(wood + ".pic", std::string(r.picture[CSoftimageBridgeDlg::kColour]));
    EXPECT_EQ(bump, std::string(r.picture[CSoftimageBridgeDlg::kBump]));
    EXPECT_EQ(0, r.chosenAfter[CSoftimageBridgeDlg::kColour]);
    EXPECT_EQ(1, r.chosenAfter[CSoftimageBridgeDlg::kBump]);
    EXPECT_TRUE(r.picture[CSoftimageBridgeDlg::kTransparency].IsEmpty());
    EXPECT_EQ(glob, std::string(dialog_.m_materialRecords[1].picture[CSoftimageBridgeDlg::kColour]));
    // a's quad splits into two triangles, so the total is 2 + 1 + 1 = 4.
    EXPECT_EQ(3, dialog_.m_modelCount);
    EXPECT_EQ(4, dialog_.m_triangleCount);
    // Colour pictures count three bytes a pixel and the bump picture one: 48 + 4 + 27 = 79.
    const uint64_t pictures = 4 * 4 * 3 + 2 * 2 + 3 * 3 * 3;
    EXPECT_EQ(Size(2, 4, uint64_t(dialog_.m_vertexCount), 3, pictures), size);
    // Every triangulation the gathering opened has been closed again.
    EXPECT_EQ(0, sihost::OpenTriangulations());
}

TEST_F(SendTest, TheBlockCarriesWorldPositionsUVsNormalsMaterialsAndPictures) {
    const std::string wood = dir_.File("wood.pic"), bump = dir_.File("bump.pic");
    Picture(wood, 2, 10);
    Picture(bump, 2, 50);
    const uint32_t red = sihost::AddMaterial("a red material name", 1, 0.5f, 0);
    const uint32_t texture = Texture(wood, 1.0f), roughness = Texture(bump, 0, 3.0f);
    sihost::AddLocalTexture(red, texture);
    sihost::AddLocalTexture(red, roughness);
    const uint32_t a = Triangle("first model with a long name", red, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    sihost::SetTranslation(a, 1, 2, 3);
    sihost::SetCornerUV(a, 0, 0, texture, 0.25f, 0.75f);
    sihost::SetCornerUV(a, 0, 1, texture, 1.0f, 0.0f);
    const uint32_t b = Triangle("b", red, {0, 0, 0, 0, 1, 0, 0, 0, 1});  // normal along +X
    sihost::SetScaling(b, 2, 3, 4);  // scales positions; the normal matrix leaves it out
    sihost::Select({a, b});

    const uint64_t size = Gather({a, b});
    ASSERT_GT(size, 0u);
    const std::vector<uint8_t> block = Write(size);
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    // The header starts with the counts: models at 0, vertices at 4, triangles at 8 and materials
    // at 12.
    const int32_t n = I32(block, 0), v = I32(block, 4), t = I32(block, 8), m = I32(block, 12);
    EXPECT_EQ(2, n);
    EXPECT_EQ(2, t);
    EXPECT_EQ(1, m);
    // The two 2 × 2 pictures add 12 colour bytes and 4 grey bytes.
    EXPECT_EQ(Size(1, 2, uint64_t(v), 2, 2 * 2 * 3 + 2 * 2), size);
    uint64_t end = 0;
    // Layout computes each slot's offset for these counts and sets end, where the picture bytes
    // begin.
    const auto layout = Layout(uint64_t(n), uint64_t(v), uint64_t(t), uint64_t(m), &end);
    for (int slot = 0; slot < kSlots; ++slot)
        EXPECT_EQ(layout[size_t(slot)], Slot(block, slot)) << "slot " << slot;
    EXPECT_EQ(168u, Slot(block, kModels));

    const uint64_t model0 = Slot(block, kModels), model1 = model0 + kModelBytes;
    // The name field holds 17 characters and a terminator, so the long model name is cut after
    // "first model with ".
    EXPECT_EQ("first model with ", Field(block, model0 + kModelName, 18));
    EXPECT_EQ(1, block[model0 + kModelFlags]) << "the first model carries UVs";
    // b's first vertex equals the first word of a's record, so b's vertices follow a's. b's first
    // triangle is 1, after a's single triangle.
    const int32_t v0 = I32(block, model0), first_vertex_b = I32(block, model1 + kModelFirstVertex);
    EXPECT_EQ(v0, first_vertex_b);
    EXPECT_EQ(1, I32(block, model1 + kModelFirstTriangle));

    // Triangle 0 of model a: corner 0 is point (0, 0, 0) moved by (1, 2, 3), Z negated.
    const int32_t corner0 = I32(block, Slot(block, kIndex0));
    EXPECT_FLOAT_EQ(1.0f, F32(block, Slot(block, kVertexX) + 4 * uint64_t(corner0)));
    EXPECT_FLOAT_EQ(2.0f, F32(block, Slot(block, kVertexY) + 4 * uint64_t(corner0)));
    EXPECT_FLOAT_EQ(-3.0f, F32(block, Slot(block, kVertexZ) + 4 * uint64_t(corner0)));
    // UVs are sent as fixed point, with 65536 standing for 1 and V turned over. (0.25, 0.75)
    // becomes 16384 and 65536 × (1 − 0.75) = 16384, while (1.0, 0.0) becomes 65536 and 65536.
    EXPECT_EQ(16384, I32(block, Slot(block, kU0)));
    EXPECT_EQ(16384, I32(block, Slot(block, kV0)));
    EXPECT_EQ(65536, I32(block, Slot(block, kU1)));
    EXPECT_EQ(65536, I32(block, Slot(block, kV1)));
    // Model b's triangle: its corners index past model a's vertices and are scaled; its normals
    // point along -X, unit length.
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(I32(block, Slot(block, kIndex0 + c) + 4), v0);
    // Per-triangle slots hold one 4-byte entry per triangle, so + 4 reads model b's triangle. b's
    // points (0, 1, 0) and (0, 0, 1), scaled by (2, 3, 4), give Y = 3 and Z = 4, and Z is sent as
    // −4.
    const int32_t b1 = I32(block, Slot(block, kIndex1) + 4), b2 = I32(block, Slot(block, kIndex2) + 4);
    EXPECT_FLOAT_EQ(3.0f, F32(block, Slot(block, kVertexY) + 4 * uint64_t(b1)));
    EXPECT_FLOAT_EQ(-4.0f, F32(block, Slot(block, kVertexZ) + 4 * uint64_t(b2)));
    for (int c = 0; c < 3; ++c) {
        // The scaling stretches b's positions, but each of b's corner normals stays unit length
        // along X.
        EXPECT_FLOAT_EQ(-1.0f, F32(block, Slot(block, kCornerNormal0X + 3 * c) + 4));
        EXPECT_FLOAT_EQ(0.0f, F32(block, Slot(block, kCornerNormal0X + 3 * c + 1) + 4));
    }
    EXPECT_FLOAT_EQ(-1.0f, F32(block, Slot(block, kFaceNormalX) + 4));
    // With no offset this reads the face normal of the first triangle, a's, which lies flat in the
    // XY plane.
    EXPECT_FLOAT_EQ(1.0f, F32(block, Slot(block, kFaceNormalZ)));
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(7, I16(block, Slot(block, kFlags) + 2 * uint64_t(j)));
        // Material numbers start at 1 for the first material sent.
        EXPECT_EQ(1, I16(block, Slot(block, kMaterialNumber) + 2 * uint64_t(j)));
    }

    // The material and its pictures: colour as R, G, B rows in file order, bump as grey means.
    const uint64_t material = Slot(block, kMaterials);
    EXPECT_EQ("a red material na", Field(block, material, 18));
    // Each component becomes 255 × value with the fraction dropped, so (1, 0.5, 0) gives FF, 7F,
    // 00. Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    EXPECT_EQ(0x00FF7F00, I32(block, material + kMaterialColour));
    EXPECT_EQ(1, block[material + kHasMaps]);
    // Map records follow each other kMapBytes apart: colour, then transparency, then bump.
    const uint64_t colour = material + kFirstMap, bumpMap = material + kFirstMap + 2 * kMapBytes;
    EXPECT_EQ(wood, Field(block, colour, 2048));
    EXPECT_EQ(bump, Field(block, bumpMap, 2048));
    std::vector<uint8_t> rgb(12), grey(4);
    ASSERT_EQ(12u, ReadPicImage(wood.c_str(), rgb.data(), 1, rgb.size()));
    ASSERT_EQ(4u, ReadPicImage(bump.c_str(), grey.data(), 0, grey.size()));
    EXPECT_EQ(1, I32(block, colour + kMapHolds));
    EXPECT_EQ(24, I32(block, colour + kMapBits));
    EXPECT_EQ(2, I32(block, colour + kMapWidth));
    // The first picture's pixels start at end, and the bump's start 12 bytes later, right after
    // the 2 × 2 colour picture.
    EXPECT_EQ(end, uint64_t(I32(block, colour + kMapData)));
    // The block holds each picture as ReadPicImage returns it: RGB for colour and grey means for
    // the bump.
    EXPECT_EQ(rgb, std::vector<uint8_t>(block.begin() + int64_t(end), block.begin() + int64_t(end) + 12));
    EXPECT_EQ(8, I32(block, bumpMap + kMapBits));
    EXPECT_EQ(end + 12, uint64_t(I32(block, bumpMap + kMapData)));
    EXPECT_EQ(grey, std::vector<uint8_t>(block.begin() + int64_t(end) + 12, block.begin() + int64_t(end) + 16));
    EXPECT_EQ(0, I32(block, material + kFirstMap + kMapBytes + kMapHolds)) << "no transparency picture";
    EXPECT_TRUE(std::all_of(block.end() - (4 + 12 * 2), block.end(), [](uint8_t x) { return x == 0; }));
    EXPECT_EQ(0, sihost::OpenTriangulations());
}

TEST_F(SendTest, WithoutMaterialsOnlyASingleModelGetsOne) {
    const uint32_t a = Triangle("a", 0, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    const uint32_t b = Triangle("b", 0, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Two models and no material anywhere: gathering refuses with one box and creates no material.
    EXPECT_EQ(0u, Gather({a, b}));
    ASSERT_EQ(1u, Messages().size());
    EXPECT_EQ(0u, Messages()[0].rfind("There aren't any materials in this scene.", 0));
    EXPECT_EQ(std::string::npos, sihost::Printout().find("material "));

    win32test::ClearMessageBoxLog();
    Gather({a});
    // With a single model, the bridge makes a material and relates it to the model; a successful
    // SAA_modelRelationCreateMat call shows this.
    EXPECT_NE(std::string::npos, sihost::Printout().find("material ")) << "a material was made";
    bool assigned = false;
    for (const auto& call : sihost::Calls())
        assigned = assigned || (call.function == "SAA_modelRelationCreateMat" && call.result == 0);
    EXPECT_TRUE(assigned);
}

TEST_F(SendTest, AnUntexturedModelGetsABlankTextureWhenTheUserAsksForOne) {
    const uint32_t grey = sihost::AddMaterial("grey", 0.5f, 0.5f, 0.5f);
    const uint32_t a = Triangle("a", grey, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Cancelled: the model goes without maps.
    const uint64_t bare = Gather({a});
    // With no scripted answer the offer is cancelled, so no picture bytes are counted.
    EXPECT_EQ(Size(1, 1, uint64_t(dialog_.m_vertexCount), 1, 0), bare);
    EXPECT_EQ(0, dialog_.m_textureGenerated);

    win32test::ScriptDialogs({[](HWND d) {
        // Ticking transparency before OK asks for a blank transparency map as well as the colour
        // one.
        win32test::Click(GetDlgItem(d, IDC_TRANSPARENCY));
        win32test::Click(GetDlgItem(d, IDOK));
    }});
    const uint64_t size = Gather({a});
    // A 512 × 512 blank colour map at 3 bytes a pixel, plus a grey transparency map at one byte a
    // pixel.
    EXPECT_EQ(Size(1, 1, uint64_t(dialog_.m_vertexCount), 1, 512 * 512 * 3 + 512 * 512), size);
    EXPECT_EQ(1, dialog_.m_textureGenerated);
    const SentMaterialRecord& r = dialog_.m_materialRecords[0];
    EXPECT_EQ("&&BLANK512:512", std::string(r.picture[CSoftimageBridgeDlg::kColour]));
    EXPECT_EQ("&&BLANK512:512", std::string(r.picture[CSoftimageBridgeDlg::kTransparency]));
    EXPECT_TRUE(r.picture[CSoftimageBridgeDlg::kBump].IsEmpty());
    EXPECT_NE(std::string::npos, sihost::Printout().find("mapping 1")) << sihost::Printout();

    const std::vector<uint8_t> block = Write(size);
    const uint64_t material = Slot(block, kMaterials);
    EXPECT_EQ(512, I32(block, material + kFirstMap + kMapWidth));
    const uint64_t data = uint64_t(I32(block, material + kFirstMap + kMapData));
    // The blank picture is filled with 128 from its first byte to its last.
    EXPECT_EQ(128, block[data]);
    EXPECT_EQ(128, block[data + 512 * 512 * 3 - 1]);
    EXPECT_EQ(1, I16(block, Slot(block, kMaterialNumber)));
}

TEST_F(SendTest, APictureThatGrewSinceGatheringIsNotWrittenPastTheBlock) {
    const std::string wood = dir_.File("wood.pic");
    Picture(wood, 2, 10);
    const uint32_t red = sihost::AddMaterial("red", 1, 0, 0);
    sihost::AddLocalTexture(red, Texture(wood, 1.0f));
    const uint32_t a = Triangle("a", red, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    sihost::Select({a});
    const uint64_t size = Gather({a});
    // The picture grows to 64 × 64 after its size was counted. The write has to leave the map
    // marked empty rather than write past the block.
    Picture(wood, 64, 10);
    // Exactly the gathered size: ASan stops any write past it.
    std::vector<uint8_t> block(size, 0);
    EXPECT_EQ(1, dialog_.WriteMeshBlock(block.data(), size));
    const uint64_t map = Slot(block, kMaterials) + kFirstMap;
    // The map's holds word stays 0, and one box reports the picture.
    EXPECT_EQ(0, I32(block, map + kMapHolds));
    EXPECT_EQ(1u, Messages().size());
}

// ---- the painted maps coming back

namespace {

// One map to be placed in material 0 of a returned block.
struct ReturnedMap {
    int block_map;                 // 0 colour, 1 transparency, 2 bump, 3 reflectivity, 4 other
    int width, height;
    std::vector<uint8_t> pixels;   // B, G, R (map 0) or grey, bottom-up
};

// A returned block as the paint application makes it: no models, M material records named
// names, the maps given for material 0, then their pixels.
std::vector<uint8_t> ReturnBlock(const std::vector<std::string>& names, const std::vector<ReturnedMap>& maps,
                                 bool overwrite, const std::string& base) {
    // Layout with no models, vertices or triangles gives the slots and end. Every map's pixels are
    // then appended from end, in the order given.
    uint64_t end = 0;
    const auto slots = Layout(0, 0, 0, names.size(), &end);
    uint64_t total = end;
    for (const auto& m : maps)
        total += m.pixels.size();
    std::vector<uint8_t> b(total, 0);
    // Of the counts, only the material count is set; the others stay 0 from the zero fill.
    Put32(&b[kMaterialCount], uint32_t(names.size()));
    for (int slot = 0; slot < kSlots; ++slot)
        Put32(&b[kFirstSlot + 4 * size_t(slot)], uint32_t(slots[size_t(slot)]));
    b[kOverwrite] = overwrite ? 1 : 0;
    // The base name is copied without a terminator; the zero fill ends it only while it is shorter
    // than its field.
    std::memcpy(&b[kBaseName], base.data(), base.size());
    for (size_t i = 0; i < names.size(); ++i)
        std::memcpy(&b[slots[kMaterials] + i * kMaterialBytes], names[i].data(), names[i].size());
    uint64_t cursor = end;
    for (const auto& m : maps) {
        // block_map picks the map within material 0's record, kMapBytes apart; 2 is the bump map.
        const uint64_t map = slots[kMaterials] + kFirstMap + uint64_t(m.block_map) * kMapBytes;
        Put32(&b[map + kMapHolds], 1);
        Put32(&b[map + kMapData], uint32_t(cursor));
        Put32(&b[map + kMapWidth], uint32_t(m.width));
        Put32(&b[map + kMapHeight], uint32_t(m.height));
        // 24 bits for the colour map and 8 for every grey map, matching the pixel sizes the maps
        // carry.
        Put32(&b[map + kMapBits], m.block_map == 0 ? 24 : 8);
        std::memcpy(&b[cursor], m.pixels.data(), m.pixels.size());
        cursor += m.pixels.size();
    }
    return b;
}

// 2 x 2, bottom-up B, G, R: the picture's first row is (30, 20, 10), (60, 50, 40).
const std::vector<uint8_t> kPainted = {3, 2, 1, 6, 5, 4, 10, 20, 30, 40, 50, 60};
// This is kPainted as read back from a written picture. The top row comes first, and each B, G, R
// becomes R, G, B, so 10, 20, 30 reads 30, 20, 10.
const std::vector<uint8_t> kPaintedAsRead = {30, 20, 10, 60, 50, 40, 1, 2, 3, 4, 5, 6};

class ReceiveTest : public SendTest {
protected:
    /// One model with material "red"; colour and bump textures with the given pictures (none when
    /// empty), gathered as for a send.
    void Sent(const std::string& colour, const std::string& bump) {
        // Gathers and writes as a send would, so the dialog holds the records of what was sent.
        const uint32_t red = sihost::AddMaterial("red", 1, 0, 0);
        if (!colour.empty())
            sihost::AddLocalTexture(red, Texture(colour, 1.0f));
        if (!bump.empty())
            sihost::AddLocalTexture(red, Texture(bump, 0, 2.0f));
        const uint32_t a = Triangle("a", red, {0, 0, 0, 1, 0, 0, 0, 1, 0});
        sihost::Select({a});
            const uint64_t size = Gather({a});
        ASSERT_GT(size, 0u);
        Write(size);  // the record keeps the material's name as the block carried it
        // Boxes raised while sending are cleared, so each test sees only those from receiving.
        win32test::ClearMessageBoxLog();
    }
    std::vector<uint8_t> ReadBack(const std::string& path) {
        std::vector<uint8_t> rgb(12);
        EXPECT_EQ(12u, ReadPicImage(path.c_str(), rgb.data(), 1, rgb.size()));
        return rgb;
    }
    // The vector's bytes are passed as they stand; a scripted dialog may change them while the
    // receive waits.
    void Receive(std::vector<uint8_t>& block) { dialog_.ReceiveReturnedBlock(block.data(), block.size()); }
    /// The files in the test's folder.
    size_t Files() const {
        return size_t(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}));
    }
};

}  // namespace

TEST_F(ReceiveTest, AKnownPictureIsWrittenInPlaceWhenTheApplicationSaysSo) {
    const std::string wood = dir_.File("wood.pic");
    Picture(wood, 2, 0);
    Sent(wood, "");
    std::vector<uint8_t> block = ReturnBlock({"red"}, {{0, 2, 2, kPainted}}, /*overwrite=*/true, "paint");
    const size_t calls = sihost::Calls().size();
    Receive(block);
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_TRUE(win32test::FileDialogLog().empty());
    // The painted map replaced wood.pic, which now reads like any picture written from kPainted.
    EXPECT_EQ(kPaintedAsRead, ReadBack(wood));
    EXPECT_EQ(calls, sihost::Calls().size()) << "nothing in the scene changes";
}

TEST_F(ReceiveTest, AChannelWithoutTextureGetsANewNamedTextureAndTheChosenFile) {
    Sent("", "");  // an untextured material; the blank texture was not asked for
    std::vector<uint8_t> block = ReturnBlock({"red"}, {{0, 2, 2, kPainted}}, /*overwrite=*/true, "paint");
    const std::string out = dir_.File("out.pic");
    // The save dialog that opens is answered with out.pic.
    win32test::ScriptDialogs({[&](HWND d) { win32test::ChooseFilePath(d, out); }});
    Receive(block);
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    ASSERT_EQ(1u, win32test::FileDialogLog().size());
    const auto saved = win32test::FileDialogLog()[0];
    EXPECT_TRUE(saved.save);
    EXPECT_EQ("Save  red  - Color Map", saved.title);
    // The proposed file is the base "paint" followed by M1CL.pic for the colour map.
    EXPECT_EQ("paintM1CL.pic", saved.initial_file);
    EXPECT_EQ("pic", saved.default_extension);
    EXPECT_EQ(kPaintedAsRead, ReadBack(out));
    const std::string scene = sihost::Printout();
    // The new texture is named TSRA_Colr followed by the proposal; its picture is the chosen path
    // without .pic.
    EXPECT_NE(std::string::npos, scene.find("\"TSRA_ColrpaintM1CL.pic\" picture \"" + dir_.File("out") + "\""))
        << scene;
    EXPECT_NE(std::string::npos, scene.find("textures 1")) << "attached to the material: " << scene;
}

TEST_F(ReceiveTest, ASharedPictureIsAskedAboutForEachMapAndOnlyPicFilesAreTaken) {
    const std::string same = dir_.File("same.pic");
    Picture(same, 2, 0);
    Sent(same, same);
    std::vector<uint8_t> block =
        ReturnBlock({"red"}, {{0, 2, 2, kPainted}, {2, 2, 2, {1, 2, 3, 4}}}, /*overwrite=*/true, "paint");
    // Both "No" answers keep the shared file, once for the colour map and once for the bump map,
    // so no save dialog opens.
    win32test::ScriptMessageBoxAnswers({IDNO, IDNO});
    Receive(block);
    ASSERT_EQ(2u, Messages().size());
    EXPECT_EQ("In material 'red' the picture file:-  " + same +
                  "\nis used for more than one texture property\nWould you like to change its name?",
              Messages()[0]);
    EXPECT_EQ(Messages()[0], Messages()[1]);
    EXPECT_TRUE(win32test::FileDialogLog().empty()) << "both kept their file";

    // Not in place: every map asks for a file, and only a .pic file is taken.
    block[kOverwrite] = 0;
    win32test::ClearMessageBoxLog();
    win32test::ScriptDialogs({[&](HWND d) { win32test::ChooseFilePath(d, dir_.File("x.BMP")); }});
    const size_t files = Files();
    Receive(block);
    EXPECT_EQ(std::vector<std::string>{"bmp is not a valid file format"}, Messages());
    EXPECT_EQ(files, Files());
}

// The application names the materials in the block it returns, and the base of the maps' names, as
// it likes: the save dialog's title and every box that shows such a name, or the texture name made
// from it, show it escaped, on one line, while the texture and the file dialog take the names as
// they came. (A base name holding controls is no file name: the dialog takes none, as Windows does.)
// Each failing host call shows its box.
TEST_F(ReceiveTest, EveryBoxThatShowsAReturnedNameShowsItEscapedOnOneLine) {
    Sent("", "");  // an untextured material: each return makes the channel's texture and asks for a file
    const std::string base = "paint\xE2\x80\xAEgpj";  // U+202E turns what follows around
    // kHostileName becomes material 0's name; the box texts expect kHostileNameShown instead.
    std::vector<uint8_t> block = ReturnBlock({kHostileName}, {{0, 2, 2, kPainted}}, /*overwrite=*/true, base);
    const std::string texture = base + "M1CL.pic", shownTexture = "paint\\xE2\\x80\\xAEgpjM1CL.pic";
    const std::string chosen = dir_.File("chosen.pic");
    // In this order: a texture that got its picture file stays the channel's, and the next return
    // writes in place.
    const struct {
        const char* failing;
        std::string message;
    } kCases[] = {
        {"SAA_materialRelationCreateT2DLoc",
         "Failed to associate TSRA_Colr-" + shownTexture + " with material " + kHostileNameShown},
        {"SAA_elementSetName", "Failed to set texture name " + shownTexture},
        {"SAA_texture2DSetPicName", "Failed to set picture name " + chosen + " for texture " + shownTexture},
    };
    // Each pass makes one host call fail and expects exactly that call's box. A save dialog opens
    // each time, with the escaped title and the raw proposal.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.failing);
        win32test::ClearMessageBoxLog();
        win32test::ClearFileDialogLog();
        win32test::ScriptDialogs({[&](HWND d) { win32test::ChooseFilePath(d, chosen); }});
        sihost::FailNextCall(c.failing);
        Receive(block);
        ASSERT_EQ(1u, win32test::FileDialogLog().size());
        EXPECT_EQ("Save  " + kHostileNameShown + "  - Color Map", win32test::FileDialogLog()[0].title);
        EXPECT_EQ(texture, win32test::FileDialogLog()[0].initial_file);
        EXPECT_EQ(std::vector<std::string>{c.message}, Messages());
        for (const std::string& m : Messages())
            EXPECT_EQ("", RawByteIn(m, /*lines_end_in_newlines=*/false));
    }
    // The host's listing shows it escaped on its one line.
    EXPECT_NE(std::string::npos, sihost::Printout().find("\"" + printable::LineOnce("TSRA_Colr" + texture) + "\""))
        << "the texture takes the name as it came";
}

// The application maps the block too: what it writes there while a save dialog waits is not
// read, the maps go out as the block was when it was checked.
TEST_F(ReceiveTest, ChangesToTheBlockWhileTheSaveDialogWaitsAreNotSeen) {
    Sent("", "");
    std::vector<uint8_t> block = ReturnBlock({"red"}, {{0, 2, 2, kPainted}, {2, 2, 2, {1, 2, 3, 4}}}, true, "paint");
    // This copy keeps the offsets the block had when it was handed over.
    const std::vector<uint8_t> checked = block;
    const uint64_t colourMap = Get32(&checked[kFirstSlot + 4 * kMaterials]) + kFirstMap;
    const uint64_t bumpMap = colourMap + 2 * kMapBytes;
    const std::string colour = dir_.File("colour.pic"), bump = dir_.File("bump.pic");
    win32test::ScriptDialogs({[&](HWND d) {
                                  // Sizes and offsets far outside the block, a new count, new pixels.
                                  Put32(&block[colourMap + kMapWidth], 60000);
                                  Put32(&block[bumpMap + kMapData], 0x7FFFFFF0u);
                                  Put32(&block[kMaterialCount], 9);
                                  block[Get32(&checked[colourMap + kMapData])] = 99;
                                  win32test::ChooseFilePath(d, colour);
                              },
                              [&](HWND d) { win32test::ChooseFilePath(d, bump); }});
    Receive(block);
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(2u, win32test::FileDialogLog().size());
    // Both maps come out as they were checked; the 99 written into the colour pixels is not seen.
    EXPECT_EQ(kPaintedAsRead, ReadBack(colour));
    std::vector<uint8_t> grey(4);
    ASSERT_EQ(4u, ReadPicImage(bump.c_str(), grey.data(), 0, grey.size()));
    // The bump's bottom-up rows {1, 2} and {3, 4} read back top first: 3, 4, 1, 2.
    EXPECT_EQ((std::vector<uint8_t>{3, 4, 1, 2}), grey);
}

TEST_F(ReceiveTest, ABlockThatDoesNotMatchOrLiesAboutItsSizesIsRefusedWhole) {
    const std::string wood = dir_.File("wood.pic");
    Picture(wood, 2, 0);
    Sent(wood, "");
    // Each case changes one 32-bit word in a copy of this good block.
    const std::vector<uint8_t> good = ReturnBlock({"red"}, {{0, 2, 2, kPainted}}, /*overwrite=*/true, "paint");
    const uint64_t materials = Get32(&good[kFirstSlot + 4 * kMaterials]);
    const uint64_t map = materials + kFirstMap;
    // A count of two materials in a block laid out for one runs the second record past the end. A
    // materials slot of 16 points into the header itself.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
        const char* message;
    } kCases[] = {
        {"two materials back for one sent", kMaterialCount, 2, "a region lies outside the block"},
        {"a region past the mapping", kFirstSlot + 4 * kFlags, 1u << 30, "a region lies outside the block"},
        {"a region inside the header", kFirstSlot + 4 * kMaterials, 16, "a region lies outside the block"},
        {"pixels past the mapping", map + kMapData, uint32_t(good.size() - 4), "a map's pixels lie outside the block"},
        {"width times height overflowing", map + kMapWidth, 0xFFFFFFFFu, "a map's size is outside what a picture file holds"},
        {"a width above 65535", map + kMapWidth, 65536, "a map's size is outside what a picture file holds"},
        {"a height above the pixels", map + kMapHeight, 60000, "a map's pixels lie outside the block"},
        {"a negative count", kTriangleCount, 0x80000000u, "a count is negative"},
    };
    // wood.pic must read the same after every refused block, since no map may be written from such
    // a block.
    const std::vector<uint8_t> before = ReadBack(wood);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block = good;
        // Only the named word differs from the good block, so each message belongs to its own
        // change.
        Put32(&block[c.at], c.value);
        win32test::ClearMessageBoxLog();
        Receive(block);
        EXPECT_EQ(std::vector<std::string>{std::string("The painted maps Tessara returned cannot be used: ") + c.message},
                  Messages());
        EXPECT_EQ(before, ReadBack(wood));
    }
    // A well-formed block with a material count other than the one sent.
    std::vector<uint8_t> two = ReturnBlock({"red", "blue"}, {{0, 2, 2, kPainted}}, true, "paint");
    win32test::ClearMessageBoxLog();
    Receive(two);
    EXPECT_EQ(std::vector<std::string>{"The number of incoming materials doesn't equal the number SoftImage sent out.  "
                                       "Cannot continue."},
              Messages());
    EXPECT_EQ(before, ReadBack(wood));
    // A map without pixel data is passed over.
    std::vector<uint8_t> empty = good;
    // A holds word of 0 marks the map as absent: no box appears, and wood.pic is left unchanged.
    Put32(&empty[map + kMapHolds], 0);
    win32test::ClearMessageBoxLog();
    Receive(empty);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(before, ReadBack(wood));
}
