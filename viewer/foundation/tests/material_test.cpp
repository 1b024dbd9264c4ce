/*
 * Exercises MATERIAL3D through its numeric property interface, where SetProperty and GetProperty
 * take an id plus a value or pointer cast to intptr_t. Derived fields such as alpha, transparency
 * and property 224 follow only after OnChanged. The Material fixture creates one material per test
 * and releases it in TearDown, unless a test has already released it and set m_ to null.
 * CountingPicture and CountingDriverData doubles add to destroyed_ when they die, so tests can
 * check that an object is freed exactly when its last reference goes. Per-channel properties are
 * addressed through ChannelId.
 */
#include "ox_material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ox_message.h"
#include "ox_scenelink.h"
#include "scene_doubles.h"

namespace {

using oxtest::CountingPicture;

// Builds a per-channel property id from a channel and a sub-id; for example channel 4, sub 2 gives
// 0x4000 + 1024 + 2 = 0x4402. In these tests sub 11 attaches a picture, and subs 8 and 10 set or
// read the file name as narrow or wide text.
constexpr int ChannelId(int channel, int sub) { return 0x4000 + 256 * channel + sub; }
// Pointers travel through SetProperty as intptr_t, which is why SetFloat passes the address of its
// float rather than its bits.
intptr_t Ptr(const void* p) { return reinterpret_cast<intptr_t>(p); }

class Material : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        m_ = MATERIAL3D::Create(nullptr);
        ASSERT_NE(m_, nullptr);
    }
    void TearDown() override {
        if (m_)
            m_->Release();
        OxClearMessageLog();
    }
    void SetFloat(int id, float v) { EXPECT_EQ(m_->SetProperty(id, Ptr(&v)), 1); }
    float GetFloat(int id) {
        // Starts at -1 so a getter that does not write its output leaves a recognisable value.
        float v = -1;
        EXPECT_EQ(m_->GetProperty(id, &v), 1);
        return v;
    }
    // Attaches a new counting picture to a channel; the material keeps its own reference.
    CountingPicture* Attach(int channel, bool alpha = false) {
        // The new picture starts with one reference held by the test. Callers release it as soon
        // as they no longer need it, which most tests do at once.
        auto* picture = new CountingPicture(&destroyed_, nullptr, alpha);
        EXPECT_EQ(m_->SetProperty(ChannelId(channel, 11), Ptr(picture)), 1);
        return picture;
    }
    MATERIAL3D* m_ = nullptr;
    // Each counting double gets this address and increments it when destroyed.
    int destroyed_ = 0;
};

TEST_F(Material, DefaultsFromTheEngineWideColours) {
    EXPECT_EQ(m_->NodeType(), kOxNodeMaterial);
    EXPECT_EQ(m_->RefCount(), 1);
    // Colours are held as floats in 0..1, so the engine-wide byte values are divided by 255.
    EXPECT_FLOAT_EQ(m_->diffuse.x, 0xC0 / 255.0f);
    EXPECT_FLOAT_EQ(m_->ambient.x, 0x1E / 255.0f);
    EXPECT_FLOAT_EQ(m_->emissive.x, 0.0f);
    EXPECT_FLOAT_EQ(m_->glossiness, 0.2f);
    EXPECT_FLOAT_EQ(m_->specularLevel, 1.0f);
    EXPECT_FLOAT_EQ(m_->refractiveIndex, 1.5f);
    EXPECT_EQ(m_->alpha, 255);
    EXPECT_EQ(m_->GetProperty(209, nullptr), 2);
    EXPECT_EQ(m_->channels[0].flags, 0x10);
    EXPECT_EQ(m_->channels[3].texChannel, -1);
    EXPECT_EQ(m_->GetProperty(ChannelId(3, 16), nullptr), -1);  // sign-extended
    EXPECT_FLOAT_EQ(m_->rayColour.z, 1 / 255.0f);
}

TEST_F(Material, TextureCoordinateTransforms) {
    const struct {
        const char* what;
        int flags;
        float scale, angle;
        float in[2], out[2];
    } kCases[] = {
        {"scale 2, plain", 0, 2, 0, {0.5f, 0.5f}, {1, 1}},
        {"scale 2, centred tiling", 0x4, 2, 0, {0.5f, 0.5f}, {0.5f, 0.5f}},
        {"scale 2, centred tiling, corner", 0x4, 2, 0, {1, 1}, {1.5f, 1.5f}},
        {"quarter turn", 0, 1, static_cast<float>(M_PI / 2), {1, 0}, {0, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Bit 0x4 moves the centre of scaling. With scale 2, plain scaling takes (0.5, 0.5) to (1,
        // 1). With the bit set, that point stays put, and the corner (1, 1) goes to 2 * (1 - 0.5)
        // + 0.5 = 1.5.
        EXPECT_EQ(m_->SetProperty(ChannelId(4, 1), c.flags), 1);
        SetFloat(ChannelId(4, 2), c.scale);
        SetFloat(ChannelId(4, 3), c.scale);
        SetFloat(ChannelId(4, 6), c.angle);
        // The changes are committed with OnChanged(0) before transforming, as other derived values
        // in this file also follow only after it.
        m_->OnChanged(0);
        float out[2];
        EXPECT_EQ(m_->TransformTexCoord(c.in, out, 4), 1);
        EXPECT_NEAR(out[0], c.out[0], 1e-6);
        EXPECT_NEAR(out[1], c.out[1], 1e-6);
    }
    // The indexed list form picks source pairs by index.
    const float source[6] = {9, 9, 1, 0, 9, 9};
    // Both destination pairs take source pair 1, which is (1, 0). The quarter turn left on channel
    // 4 by the last case takes it to (0, 1); only the second pair is checked. This form returns 0
    // where the single form returns 1.
    const int32_t index[2] = {1, 1};
    float dest[4];
    EXPECT_EQ(m_->TransformTexCoordsIndexed(source, dest, index, 2, 4), 0);
    EXPECT_NEAR(dest[2], 0, 1e-6);
    EXPECT_NEAR(dest[3], 1, 1e-6);
}

TEST_F(Material, TextureNamesAreNormalised) {
    const struct {
        const char* given;
        const char* stored;
    } kNames[] = {
        {"file://C:/maps/wood.bmp ", "C:/maps/wood.bmp"},
        {"FILE://maps\\stone.tga\t \t", "maps/stone.tga"},
        {"file://", "file://"},
        {"D:\\a\\b.png", "D:/a/b.png"},
    };
    for (const auto& n : kNames) {
        SCOPED_TRACE(n.given);
        EXPECT_EQ(m_->SetProperty(ChannelId(2, 8), Ptr(n.given)), 1);
        char ansi[260];
        EXPECT_EQ(m_->GetProperty(ChannelId(2, 8), ansi), 1);
        EXPECT_STREQ(ansi, n.stored);
        char16_t wide[260];
        EXPECT_EQ(m_->GetProperty(ChannelId(2, 10), wide), 1);
        // The wide getter must return the same text, so both forms read one stored name.
        EXPECT_EQ(OxToAnsi(wide), n.stored);
    }
    // Setting an empty wide name clears the name, after which the narrow getter returns 0.
    EXPECT_EQ(m_->SetProperty(ChannelId(2, 10), Ptr(u"")), 1);
    char ansi[260];
    EXPECT_EQ(m_->GetProperty(ChannelId(2, 8), ansi), 0);
}

TEST_F(Material, ChannelBeyond25IsRefused) {
    const float two = 2;
    for (int sub : {1, 2, 8, 11, 16}) {
        SCOPED_TRACE(sub);
        // Channel 26 is refused for every sub-id tried, on set and on get, and the output is left
        // at -1.
        EXPECT_EQ(m_->SetProperty(ChannelId(26, sub), Ptr(&two)), 0);
        float out = -1;
        EXPECT_EQ(m_->GetProperty(ChannelId(26, sub), &out), 0);
        EXPECT_EQ(out, -1);
    }
    // The refused write of 2 must not have reached any real channel, so every scaleU stays 1.
    for (const ox_TEXCHANNEL& c : m_->channels)
        EXPECT_EQ(c.scaleU, 1.0f);
}

TEST_F(Material, OpacityGivesAlphaAndTransparency) {
    const struct {
        float opacity;
        int alpha;
        int transparent;
    } kCases[] = {{0.5f, 127, 1}, {1.0f, 255, 0}, {-0.5f, 0, 1}, {3.0f, 255, 0}, {0.0f, 0, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.opacity);
        SetFloat(210, c.opacity);
        m_->OnChanged(0);
        EXPECT_EQ(GetFloat(210), c.opacity);  // stored as given
        EXPECT_EQ(m_->alpha, c.alpha);
        EXPECT_EQ(m_->transparent, c.transparent);
    }
    // Opaque, but the diffuse picture has an alpha channel.
    SetFloat(210, 1.0f);
    // A picture with an alpha channel on channel 0 makes the material transparent even at full
    // opacity, and pictureMask becomes 1.
    Attach(0, /*alpha=*/true)->Release();
    m_->OnChanged(0);
    EXPECT_EQ(m_->alpha, 255);
    EXPECT_EQ(m_->transparent, 1);
    EXPECT_EQ(m_->pictureMask, 1u);
    EXPECT_FLOAT_EQ(m_->renderDiffuse.x, 1.0f);  // a replacing map shows white under it
}

TEST_F(Material, SpecularValues) {
    const float previous = m_->specularPower;
    SetFloat(221, 0.5f);
    // Before the commit, property 224 still reports the old specularPower.
    EXPECT_EQ(m_->GetProperty(224, nullptr), static_cast<intptr_t>(previous));
    m_->OnChanged(0);
    // After the commit, 0.5 written to property 221 gives 64 in property 224.
    EXPECT_EQ(m_->GetProperty(224, nullptr), 64);

    // Writing property 224 works back to property 221: 64 gives 0.5 again and 0 gives 0.
    SetFloat(224, 64);
    EXPECT_FLOAT_EQ(GetFloat(221), 0.5f);
    SetFloat(224, 0);
    EXPECT_FLOAT_EQ(GetFloat(221), 0.0f);

    // Writes are capped, 25 becoming 20 in property 220 and 3 becoming 2 in property 221. The
    // commit then brings property 221 down to 1 and property 224 to 2048.
    SetFloat(220, 25);
    EXPECT_FLOAT_EQ(GetFloat(220), 20.0f);
    SetFloat(221, 3);
    EXPECT_FLOAT_EQ(GetFloat(221), 2.0f);
    m_->OnChanged(0);
    EXPECT_FLOAT_EQ(GetFloat(221), 1.0f);
    EXPECT_EQ(m_->GetProperty(224, nullptr), 2048);
}

TEST_F(Material, FlagProperties) {
    const struct {
        int id;
        uint32_t bit;
        bool inverted;
    } kFlags[] = {{217, 0x10, false}, {218, 0x20, true}, {219, 0x40, true}, {223, 0x4, false}, {232, 0x2, false}};
    for (const auto& f : kFlags) {
        SCOPED_TRACE(f.id);
        EXPECT_EQ(m_->SetProperty(f.id, 1), 1);
        EXPECT_EQ((m_->materialFlags & f.bit) != 0, !f.inverted);
        EXPECT_EQ(m_->GetProperty(f.id, nullptr), 1);
        EXPECT_EQ(m_->SetProperty(f.id, 0), 1);
        EXPECT_EQ((m_->materialFlags & f.bit) != 0, f.inverted);
        EXPECT_EQ(m_->GetProperty(f.id, nullptr), 0);
    }
}

TEST_F(Material, SplitMapColour) {
    const ox_VECTOR colour = {0.4f, 0.6f, 0.8f};
    ox_VECTOR part, map;
    // With no picture on channel 0, the whole colour stays in part and map is zero.
    m_->SplitMapColour(0, &colour, &part, &map);
    EXPECT_FLOAT_EQ(part.y, 0.6f);
    EXPECT_FLOAT_EQ(map.y, 0.0f);

    Attach(0)->Release();
    // Sub 7 sets the map amount. At 1.5 the map replaces the colour, so part drops to 0 and every
    // component of map equals the amount.
    SetFloat(ChannelId(0, 7), 1.5f);
    m_->SplitMapColour(0, &colour, &part, &map);  // replace
    EXPECT_FLOAT_EQ(part.x, 0.0f);
    EXPECT_FLOAT_EQ(part.z, 0.0f);
    EXPECT_FLOAT_EQ(map.x, 1.5f);
    EXPECT_FLOAT_EQ(map.z, 1.5f);

    SetFloat(ChannelId(0, 7), 0.25f);
    // At 0.25 the colour is blended: part.x = 0.4 * (1 - 0.25) = 0.3, and map.x is the amount.
    m_->SplitMapColour(0, &colour, &part, &map);
    EXPECT_FLOAT_EQ(part.x, 0.3f);
    EXPECT_FLOAT_EQ(map.x, 0.25f);

    // Flag 0x8 modulates instead: part is 0 and map is the colour times the amount, 0.8 * 0.25 =
    // 0.2.
    m_->SetProperty(ChannelId(0, 1), 0x8);  // modulate
    m_->SplitMapColour(0, &colour, &part, &map);
    EXPECT_FLOAT_EQ(part.x, 0.0f);
    EXPECT_FLOAT_EQ(map.z, 0.2f);
}

TEST_F(Material, PicturesCountReferencesUsersAndChannelUses) {
    CountingPicture* picture = Attach(5);
    // RefCount 2 is the test's reference plus the material's. UseCount and the channel-5 count
    // each record the one use.
    EXPECT_EQ(picture->RefCount(), 2);
    EXPECT_EQ(picture->UseCount(), 1);
    EXPECT_EQ(picture->GetChannelUseCount(5), 1);
    EXPECT_EQ(m_->GetChannelPicture(5), picture);
    // Attaching the same picture again changes nothing.
    EXPECT_EQ(m_->SetProperty(ChannelId(5, 11), Ptr(picture)), 1);
    EXPECT_EQ(picture->RefCount(), 2);
    // Replacing it gives the old one back.
    auto* other = new CountingPicture(&destroyed_);
    EXPECT_EQ(m_->SetProperty(ChannelId(5, 11), Ptr(other)), 1);
    // Replacing the picture drops the material's reference and both use counts. Only the first
    // picture dies when the test releases both, because the material still holds the other.
    EXPECT_EQ(picture->RefCount(), 1);
    EXPECT_EQ(picture->UseCount(), 0);
    EXPECT_EQ(picture->GetChannelUseCount(5), 0);
    picture->Release();
    other->Release();
    EXPECT_EQ(destroyed_, 1);
}

HGLOBAL g_dib = reinterpret_cast<HGLOBAL>(uintptr_t{0xD1B});
int* g_dibDestroyed = nullptr;
// Installed as the picture-from-DIB hook, so pictures built from a DIB are counted through
// g_dibDestroyed.
TPicture* PictureOverDib(HGLOBAL dib) { return new CountingPicture(g_dibDestroyed, dib); }

TEST_F(Material, PictureFromDibIsMadeOnceForTheSameBlock) {
    g_dibDestroyed = &destroyed_;
    OxPictureFromDibFn previous = OxSetPictureFromDibHook(PictureOverDib);
    // Property 212 puts a picture built from the block on channel 0, and the material holds its
    // only reference.
    EXPECT_EQ(m_->SetProperty(212, Ptr(g_dib)), 1);
    TPicture* picture = m_->GetChannelPicture(0);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Dib(), g_dib);
    EXPECT_EQ(picture->RefCount(), 1);
    EXPECT_EQ(picture->UseCount(), 1);
    // Giving the same block again through channel 0, sub 9 keeps the existing picture. The single
    // destruction counted at the end shows no second picture was made.
    EXPECT_EQ(m_->SetProperty(ChannelId(0, 9), Ptr(g_dib)), 1);
    EXPECT_EQ(m_->GetChannelPicture(0), picture);
    // The previous hook is restored so later tests do not build pictures through this one.
    OxSetPictureFromDibHook(previous);
    m_->Release();
    m_ = nullptr;
    EXPECT_EQ(destroyed_, 1);
}

TEST_F(Material, SaveResetRestoreGivesChannelsBack) {
    CountingPicture* p0 = Attach(0);
    CountingPicture* p7 = Attach(7);
    p0->Release();
    p7->Release();
    m_->SetProperty(ChannelId(0, 8), Ptr("maps/wood.bmp"));
    m_->SetProperty(ChannelId(7, 14), Ptr(u"second"));
    SetFloat(ChannelId(7, 2), 4);

    // SaveCopy moves pictures and file names into the saved copy, leaving channel 0 empty. While
    // that copy exists, a second call does nothing.
    m_->SaveCopy(nullptr);
    MATERIAL3D* saved = m_->SavedCopy();
    ASSERT_NE(saved, nullptr);
    m_->SaveCopy(nullptr);  // a saved copy exists: nothing happens
    EXPECT_EQ(m_->SavedCopy(), saved);
    EXPECT_EQ(m_->GetChannelPicture(0), nullptr);
    EXPECT_TRUE(m_->channels[0].fileName.IsEmpty());
    // ResetToDefaults acts only on the live material, so channel 7's scale returns to 1.
    m_->ResetToDefaults();
    EXPECT_FLOAT_EQ(m_->channels[7].scaleU, 1.0f);

    // RestoreCopy brings back the pictures, texts and scales and drops the saved copy. References
    // and use counts return to their earlier values, so nothing is destroyed until the material
    // itself is released.
    m_->RestoreCopy();
    EXPECT_EQ(m_->SavedCopy(), nullptr);
    EXPECT_EQ(m_->GetChannelPicture(0), p0);
    EXPECT_EQ(m_->GetChannelPicture(7), p7);
    EXPECT_EQ(m_->channels[0].fileName.Ansi(), "maps/wood.bmp");
    EXPECT_EQ(m_->channels[7].secondText.Ansi(), "second");
    EXPECT_FLOAT_EQ(m_->channels[7].scaleU, 4.0f);
    EXPECT_EQ(p0->RefCount(), 1);
    EXPECT_EQ(p7->UseCount(), 1);
    EXPECT_EQ(p7->GetChannelUseCount(7), 1);
    EXPECT_EQ(destroyed_, 0);
    m_->Release();
    m_ = nullptr;
    EXPECT_EQ(destroyed_, 2);
}

TEST_F(Material, CopyFromSharesPicturesAndKeepsIdentity) {
    CountingPicture* picture = Attach(1);
    picture->Release();
    m_->SetName("source");
    m_->SetProperty(225, Ptr("C:/textures"));
    SetFloat(233, 7);
    SetFloat(226, 2.4f);
    SetFloat(210, 0.3f);

    MATERIAL3D* copy = MATERIAL3D::Create(nullptr);
    copy->SetName("copy");
    // CopyFrom keeps the target's own name. It leaves textureFolder empty and value233 and
    // refractiveIndex at their defaults, while opacity is copied.
    copy->CopyFrom(*m_);
    EXPECT_EQ(copy->Name().Ansi(), "copy");
    EXPECT_TRUE(copy->textureFolder.IsEmpty());
    EXPECT_FLOAT_EQ(copy->value233, 1.0f);
    EXPECT_FLOAT_EQ(copy->refractiveIndex, 1.5f);
    EXPECT_FLOAT_EQ(copy->opacity, 0.3f);
    EXPECT_EQ(copy->GetChannelPicture(1), picture);
    // The picture is shared, not duplicated: it gains one reference and one more use on channel 1.
    EXPECT_EQ(picture->RefCount(), 2);
    EXPECT_EQ(picture->GetChannelUseCount(1), 2);

    copy->Release();  // the source still shows the picture with its own use
    EXPECT_EQ(destroyed_, 0);
    EXPECT_EQ(picture->RefCount(), 1);
    EXPECT_EQ(picture->UseCount(), 1);
    EXPECT_EQ(picture->GetChannelUseCount(1), 1);
    EXPECT_EQ(m_->GetChannelPicture(1), picture);
}

// The private destructor means the object can only be freed through Destroy, which also counts the
// destruction. OwnerChanged counts notifications.
class CountingDriverData final : public ox_DRIVERDATA {
public:
    explicit CountingDriverData(int* destroyed) : destroyed_(destroyed) {}
    int Destroy() override {
        ++*destroyed_;
        delete this;
        return 1;
    }
    int OwnerChanged(ox_NAMED*, intptr_t, intptr_t) override { return ++changes; }
    int changes = 0;

private:
    ~CountingDriverData() = default;
    int* destroyed_;
};

TEST_F(Material, DriverDataIsCountedAndToldOfCommitChanges) {
    auto* data = new CountingDriverData(&destroyed_);
    // The material takes its own reference, bringing the count to 2.
    EXPECT_EQ(m_->SetDriverData(data), 1);
    EXPECT_EQ(data->RefCount(), 2);
    m_->OnChanged(0);
    EXPECT_EQ(data->changes, 0);
    // OnChanged(0) does not notify the driver data, while OnChanged(0x200) does.
    m_->OnChanged(0x200);
    EXPECT_EQ(data->changes, 1);
    data->Release();
    m_->Release();
    m_ = nullptr;
    EXPECT_EQ(destroyed_, 1);
}

}  // namespace
