// The export conversion around a save: what the writer sees of meshes and materials for the
// conversion options, and that the scene is put back bit for bit afterwards.
#include "ox_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ox_filetypes.h"
#include "ox_load.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_plugins.h"
#include "ox_scene.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "shell_test_env.h"

namespace {

constexpr GUID kType = {0xC0417, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};

// What the writer does while it holds the scene.
std::function<void(ox_SCENE*)> g_writer;

int Handler(intptr_t, intptr_t a2, intptr_t, int code) {
    if (code == kOxHandlerExport && g_writer)
        g_writer(reinterpret_cast<ox_SCENE*>(a2));
    return 1;
}

bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

class ExportConversion : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        AddPlugin(TESTFMT_PLUGIN, "t", "");
        api_ = Start();
        ASSERT_NE(api_, nullptr);
        ox_FILETYPE t{};
        t.size = sizeof t;
        t.flags = kOxType3D | kOxTypeWrites;
        t.extensions = const_cast<char16_t*>(u"cv");
        t.formatName = const_cast<char16_t*>(u"Converted");
        t.module = OxPlugins().at(0)->module;
        t.handler = Handler;
        t.type = kType;
        ASSERT_NE(OxRegisterFileType(&t), nullptr);
        scene_ = ox_SCENE::Create();
        g_writer = nullptr;
    }
    void TearDown() override {
        g_writer = nullptr;
        scene_->Release();
        PluginFolderTest::TearDown();
    }
    // A box mesh from lo to hi.
    ox_MESH* Box(ox_VECTOR lo, ox_VECTOR hi) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(2, 0);
        mesh->vertices[0] = lo;
        mesh->vertices[1] = hi;
        return mesh;
    }
    int Save() {
        ox_FILE_STREAM out(OxToWide(dir_.File("out.cv")).c_str(), kOxOpenCreate);
        return OxSaveThroughFileType(scene_, &out, &kType);
    }
    void SetInt(const char* name, int v) { api_->SetOptionInt(&kType, name, v); }
    void SetFloat(const char* name, float v) { api_->SetOptionFloat(&kType, name, v); }
    // The scene bounds the writer saw.
    ox_BOX SavedBounds() {
        ox_BOX seen{};
        g_writer = [&](ox_SCENE* s) { s->GetBounds(&seen, 1); };
        EXPECT_EQ(Save(), 1);
        g_writer = nullptr;
        return seen;
    }
    OX_API* api_ = nullptr;
    ox_SCENE* scene_ = nullptr;
};

TEST_F(ExportConversion, TransformOptions) {
    ox_MESH* a = Box({0, 0, 0}, {4, 2, 2});
    ox_MESH* b = Box({2, 2, 2}, {3, 3, 3});
    ox_MATRIX moved;
    moved.SetIdentity();
    moved.SetTranslation({10, 0, 0});
    b->SetMatrix(&moved);
    const ox_MATRIX beforeA = a->Matrix(), beforeB = b->Matrix();

    // Disabled: the writer sees the scene as it is.
    ox_BOX box = SavedBounds();
    EXPECT_FLOAT_EQ(box.min[0], 0);
    EXPECT_FLOAT_EQ(box.max[0], 13);

    // Enabled with the page defaults: centred at the origin.
    SetInt("tm\\enable", 1);
    box = SavedBounds();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(box.min[k] + box.max[k], 0, 1e-5) << k;
    EXPECT_NEAR(box.max[0] - box.min[0], 13, 1e-5);

    // Fit 2, 2, 2 on a largest extent of 13 scales by 2 / 13.
    SetInt("tm\\ScaleMode", 1);
    for (const char* n : {"tm\\FX", "tm\\FY", "tm\\FZ"})
        SetFloat(n, 2);
    box = SavedBounds();
    EXPECT_NEAR(box.max[0] - box.min[0], 2, 1e-5);

    // Percent mode with translation and rotation: 90 degrees about Z turns x into y.
    SetInt("tm\\ScaleMode", 2);
    SetFloat("tm\\SX", 0.5f);
    SetFloat("tm\\SY", 0.5f);
    SetFloat("tm\\SZ", 0.5f);
    SetFloat("tm\\RZ", 90);
    SetFloat("tm\\Z", 5);
    box = SavedBounds();
    EXPECT_NEAR(box.max[1] - box.min[1], 6.5f, 1e-4);
    EXPECT_NEAR(box.min[2] + box.max[2], 10, 1e-4);

    // After every save the matrices are the same bits.
    EXPECT_TRUE(SameBits(&a->Matrix(), &beforeA, sizeof beforeA));
    EXPECT_TRUE(SameBits(&b->Matrix(), &beforeB, sizeof beforeB));

    // Centring off and nothing else: the identity, no change and no user data.
    SetInt("tm\\ScaleMode", 0);
    SetFloat("tm\\RZ", 0);
    SetFloat("tm\\Z", 0);
    SetInt("tm\\CenterPos", 0);
    bool changed = true;
    uint32_t data = 1;
    g_writer = [&](ox_SCENE* s) {
        changed = !SameBits(&a->Matrix(), &beforeA, sizeof beforeA);
        data = s->GetUserData(reinterpret_cast<uintptr_t>(s), 99, nullptr, 0);
    };
    EXPECT_EQ(Save(), 1);
    EXPECT_FALSE(changed);
    EXPECT_EQ(data, 0u);
}

TEST_F(ExportConversion, WriterThatAddsMeshes) {
    ox_MESH* a = Box({1, 1, 1}, {3, 3, 3});
    const ox_MATRIX before = a->Matrix();
    SetInt("tm\\enable", 1);
    ox_MESH* added = nullptr;
    ox_MATRIX addedMatrix{};
    g_writer = [&](ox_SCENE* s) {
        added = s->CreateMesh();
        ox_MATRIX m;
        m.SetIdentity();
        m.SetTranslation({7, 7, 7});
        added->SetMatrix(&m);
        addedMatrix = m;
    };
    // A restore by position would give the new mesh a saved matrix or miss it.
    EXPECT_EQ(Save(), 1);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(SameBits(&a->Matrix(), &before, sizeof before));
    EXPECT_TRUE(SameBits(&added->Matrix(), &addedMatrix, sizeof addedMatrix));
}

TEST_F(ExportConversion, SceneWithoutMeshesIsNotTransformed) {
    SetInt("tm\\enable", 1);
    bool ran = false;
    g_writer = [&](ox_SCENE* s) {
        ran = true;
        EXPECT_EQ(s->GetUserData(reinterpret_cast<uintptr_t>(s), 99, nullptr, 0), 0u);
    };
    EXPECT_EQ(Save(), 1);
    EXPECT_TRUE(ran);
    ox_MATRIX t = TTransformConversion::Build(scene_, &kType);
    EXPECT_TRUE(t.IsIdentity());
}

TEST_F(ExportConversion, MaterialOptions) {
    MATERIAL3D* plain = scene_->CreateMaterial();
    MATERIAL3D* clear = scene_->CreateMaterial();
    plain->ambient = {0.2f, 0.4f, 0.6f};
    plain->diffuse = {0.5f, 0.5f, 0.5f};
    plain->specular = {0.1f, 0.2f, 0.3f};
    plain->emissive = {0.3f, 0.3f, 0.3f};
    plain->opacity = 1.0f;
    clear->opacity = 0.25f;
    clear->diffuse = {0.8f, 0.6f, 0.4f};
    std::vector<std::vector<uint8_t>> before;
    auto snapshot = [&](MATERIAL3D* m) {
        std::vector<uint8_t> bytes(sizeof(float) * 16);
        const float values[16] = {m->ambient.x,  m->ambient.y,  m->ambient.z,  m->diffuse.x,    m->diffuse.y,
                                  m->diffuse.z,  m->specular.x, m->specular.y, m->specular.z,   m->emissive.x,
                                  m->emissive.y, m->emissive.z, m->opacity,    m->reflection,   m->specularPower,
                                  m->glossiness};
        std::memcpy(bytes.data(), values, bytes.size());
        return bytes;
    };
    const auto plainBefore = snapshot(plain), clearBefore = snapshot(clear);

    SetInt("mat\\enable", 1);
    SetInt("mat\\ambient_mode", 1);
    SetInt("mat\\ambient_color", 0x0000FF);  // red
    SetInt("mat\\diffuse_mode", 2);
    SetFloat("mat\\diffuse_scale", 0.5f);
    SetInt("mat\\specular_mode", 1);  // colour left at its default: white
    SetInt("mat\\emissive_mode", 2);   // scale left at its default: unchanged
    SetInt("mat\\opacity_mode", 1);
    SetFloat("mat\\opacity", 0.75f);
    SetInt("mat\\gloss_mode", 1);
    SetFloat("mat\\gloss", 20);
    g_writer = [&](ox_SCENE*) {
        EXPECT_FLOAT_EQ(plain->ambient.x, 1);
        EXPECT_FLOAT_EQ(plain->ambient.y, 0);
        EXPECT_FLOAT_EQ(plain->diffuse.x, 0.25f);
        EXPECT_FLOAT_EQ(clear->diffuse.y, 0.3f);
        EXPECT_FLOAT_EQ(plain->specular.z, 1);
        EXPECT_FLOAT_EQ(plain->emissive.x, 0.3f);
        EXPECT_FLOAT_EQ(plain->opacity, 1.0f) << "opaque materials keep their opacity";
        EXPECT_FLOAT_EQ(clear->opacity, 0.75f);
        EXPECT_FLOAT_EQ(plain->glossiness, 0.2f);
        EXPECT_FLOAT_EQ(plain->specularPower, 2.0f * std::exp2(2.0f));
    };
    EXPECT_EQ(Save(), 1);
    EXPECT_EQ(snapshot(plain), plainBefore);
    EXPECT_EQ(snapshot(clear), clearBefore);

    // A textured material takes the substitute colour where the diffuse row sets colours; in
    // scale mode it is scaled like the others. Only the channel's picture pointer is looked at.
    alignas(16) static unsigned char pictureStandIn[64];
    plain->channels[0].picture = reinterpret_cast<TPicture*>(pictureStandIn);
    SetInt("mat\\txt", 1);
    SetInt("mat\\txt_color", 0x00FF00);  // green
    g_writer = [&](ox_SCENE*) { EXPECT_FLOAT_EQ(plain->diffuse.x, 0.25f); };
    EXPECT_EQ(Save(), 1);
    SetInt("mat\\diffuse_mode", 1);
    SetInt("mat\\diffuse_color", 0x0000FF);
    g_writer = [&](ox_SCENE*) {
        EXPECT_FLOAT_EQ(plain->diffuse.y, 1) << "textured: the substitute colour";
        EXPECT_FLOAT_EQ(plain->diffuse.x, 0);
        EXPECT_FLOAT_EQ(clear->diffuse.x, 1) << "untextured: the diffuse colour";
    };
    EXPECT_EQ(Save(), 1);
    plain->channels[0].picture = nullptr;
    EXPECT_EQ(snapshot(plain), plainBefore);

    // Disabled: nothing changes while writing.
    SetInt("mat\\enable", 0);
    g_writer = [&](ox_SCENE*) { EXPECT_EQ(snapshot(plain), plainBefore); };
    EXPECT_EQ(Save(), 1);
}

}  // namespace

namespace {

// Every colour row alike: mode 1 sets the option colour, mode 2 scales the material's own, and
// the save puts the colour back.
TEST_F(ExportConversion, EachColourRowSetsOrScales) {
    MATERIAL3D* m = scene_->CreateMaterial();
    const ox_VECTOR original = {0.4f, 0.6f, 0.8f};
    const struct {
        const char* row;
        ox_VECTOR MATERIAL3D::*colour;
    } kRows[] = {{"ambient", &MATERIAL3D::ambient},
                 {"diffuse", &MATERIAL3D::diffuse},
                 {"specular", &MATERIAL3D::specular},
                 {"emissive", &MATERIAL3D::emissive}};
    SetInt("mat\\enable", 1);
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.row);
        const std::string prefix = std::string("mat\\") + r.row;
        m->*r.colour = original;
        const struct {
            int mode;
            ox_VECTOR seen;
        } kModes[] = {{1, {1, 0, 0}}, {2, {0.2f, 0.3f, 0.4f}}, {0, original}};
        for (const auto& c : kModes) {
            SCOPED_TRACE(c.mode);
            SetInt((prefix + "_mode").c_str(), c.mode);
            SetInt((prefix + "_color").c_str(), 0x0000FF);  // red
            SetFloat((prefix + "_scale").c_str(), 0.5f);
            ox_VECTOR seen{};
            g_writer = [&](ox_SCENE*) { seen = m->*r.colour; };
            EXPECT_EQ(Save(), 1);
            EXPECT_FLOAT_EQ(seen.x, c.seen.x);
            EXPECT_FLOAT_EQ(seen.y, c.seen.y);
            EXPECT_FLOAT_EQ(seen.z, c.seen.z);
            EXPECT_TRUE(SameBits(&(m->*r.colour), &original, sizeof original));
        }
    }
}

}  // namespace
