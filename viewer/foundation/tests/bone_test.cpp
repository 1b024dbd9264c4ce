// Bones: colours, the target list and picking their glyph.
#include "ox_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ox_math.h"
#include "scene_doubles.h"

namespace {

// Fixture with one scene whose active camera sits at (0, 1, 10) aiming at (0, 1, 0) over a 200 by
// 200 viewport, so bones built around the origin face the eye along -z.
class Bone : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        ox_CAMERA* camera = scene_->CreateCamera();
        const ox_VECTOR eye = {0, 1, 10}, target = {0, 1, 0}, up = {0, 2, 10};
        camera->SetEye(&eye, 1);
        camera->SetTargetPoint(&target, 1);
        camera->SetUp(&up, 1);
        camera->MakeActive();
        scene_->SetViewportSize(200, 200, 1);
    }
    void TearDown() override { scene_->Release(); }
    // Builds a pick request at the screen position of a world point, shifted dx pixels sideways.
    // EnsureProjection runs first so that WorldToScreenPoint uses the fixture's camera and
    // viewport, and options is set to 0x8 so that Pick considers bones.
    ox_PICK At(const ox_VECTOR& world, float dx = 0) {
        scene_->EnsureProjection();
        ox_VECTOR s;
        scene_->WorldToScreenPoint(world, &s);
        ox_PICK pick = {};
        pick.x = s.x + dx;
        pick.y = s.y;
        pick.options = 0x8;
        return pick;
    }
    ox_SCENE* scene_ = nullptr;
};

TEST_F(Bone, ColoursStayWithinTheUnitRange) {
    // A fixed seed gives the 10000 randomly coloured bones the same colours on every run; each
    // bone is destroyed before the next is made.
    OxSeedRandom(12345);
    for (int i = 0; i < 10000; ++i) {
        ox_BONE* bone = scene_->CreateBone();
        ASSERT_NE(bone, nullptr);
        float c[3];
        ASSERT_EQ(bone->GetProperty(103, c), 1);
        for (float v : c) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
        bone->Destroy();
    }
    // Property 103 takes a pointer to three floats passed as an integer, and the value is checked
    // to land in the colour field.
    ox_BONE* bone = scene_->CreateBone();
    const float red[3] = {1, 0, 0};
    EXPECT_EQ(bone->SetProperty(103, reinterpret_cast<intptr_t>(red)), 1);
    EXPECT_EQ(bone->colour.x, 1.0f);
    EXPECT_EQ(bone->colour.y, 0.0f);
}

TEST_F(Bone, PickingHitsTheGlyphButNeverAHiddenBone) {
    ox_BONE* bone = scene_->CreateBone();
    bone->end = {0, 2, 0};
    // Half-way along the segment from the side point (0.2, 0.2, 0.2) to the end.
    ox_PICK onBone = At({0.1f, 1.1f, 0.1f});
    EXPECT_EQ(scene_->Pick(&onBone), bone);
    EXPECT_EQ(onBone.index, 0);
    EXPECT_EQ(onBone.kind, 0);
    ox_PICK without = At({0.1f, 1.1f, 0.1f});
    without.options = 0;
    EXPECT_EQ(scene_->Pick(&without), nullptr) << "bones only with option 0x8";
    // 40 pixels to the right of the bone's middle at (0, 1, 0) lies clear of the glyph, so nothing
    // is hit.
    ox_PICK aside = At({0, 1, 0}, 40);
    EXPECT_EQ(scene_->Pick(&aside), nullptr);
    // Hiding must stop both the scene-wide pick and the bone's own Pick.
    bone->SetFlags(bone->Flags() | kOxNodeHidden);
    ox_PICK hidden = At({0.1f, 1.1f, 0.1f});
    EXPECT_EQ(scene_->Pick(&hidden), nullptr);
    EXPECT_EQ(bone->Pick(&hidden), 0);
}

// A bone reaching behind the eye: its end cannot be projected, but the part of each side-to-end
// segment in front of the eye is drawn and must be picked.
TEST_F(Bone, PickingClipsSegmentsCrossingTheNearPlane) {
    ox_BONE* bone = scene_->CreateBone();
    bone->start = {0.3f, 1, 0};
    bone->end = {0.3f, 1, 20};  // the eye sits at z = 10
    ox_VECTOR glyph[6];
    ASSERT_EQ(bone->GlyphPoints(glyph), 1);
    // Glyph points 0 to 3 are the side points and point 5 is the end; a tenth of the way from a
    // side point near z 0 toward the end at z 20 stays in front of the eye at z 10.
    for (int side = 0; side < 4; ++side) {
        SCOPED_TRACE(side);
        const ox_VECTOR& a = glyph[side];
        const ox_VECTOR& e = glyph[5];
        const float t = 0.1f;
        ox_VECTOR on = {a.x + t * (e.x - a.x), a.y + t * (e.y - a.y), a.z + t * (e.z - a.z)};
        ox_PICK pick = At(on);
        EXPECT_EQ(scene_->Pick(&pick), bone);
        ox_VECTOR s;
        scene_->WorldToScreenPoint(on, &s);
        EXPECT_NEAR(pick.depth, s.z, 0.05f * std::fabs(s.z) + 1e-3f) << "the depth of the clipped segment there";
    }
}

TEST_F(Bone, SceneBoundsHoldTheBonesEnds) {
    ox_BONE* bone = scene_->CreateBone();
    bone->start = {1, 0, 0};
    // m[3][1] is the y entry of the translation row, so the bone's ends at x 1 and 3 are lifted to
    // y 5 in the world bounds.
    bone->end = {3, 0, 0};
    ox_MATRIX m;
    m.SetIdentity();
    m.m[3][1] = 5;
    bone->SetMatrix(&m);
    ox_VECTOR lo, hi;
    scene_->GetSceneBounds(1, &lo, &hi);
    EXPECT_FLOAT_EQ(lo.x, 1);
    EXPECT_FLOAT_EQ(hi.x, 3);
    EXPECT_FLOAT_EQ(lo.y, 5);
}

// Plug-ins reach the bone's target operations by position: right after the node's last operation.
template <typename M>
ptrdiff_t TableSlot(M member) {
    // Mirrors a member function pointer as a code pointer or table offset plus a this adjustment;
    // the assert stops compilation where that layout differs in size.
    struct {
        uintptr_t pointer;
        ptrdiff_t adjust;
    } raw;
    static_assert(sizeof raw == sizeof member);
    std::memcpy(&raw, &member, sizeof raw);
    // A virtual operation's member pointer holds 1 + its byte offset in the table.
    return (raw.pointer & 1) ? static_cast<ptrdiff_t>((raw.pointer - 1) / sizeof(void*)) : -1;
}

TEST(BoneTable, TargetOperationsFollowTheNodes) {
    // With 8-byte pointers, an operation at byte offset 24 is stored as 25 and gives slot 3; a
    // non-virtual one has an even pointer and yields -1, which the ASSERT_GE rejects.
    const ptrdiff_t last = TableSlot(&ox_NODE::SetPivotMatrix);
    ASSERT_GE(last, 0);
    EXPECT_EQ(TableSlot(&ox_BONE::AddTarget), last + 1);
    EXPECT_EQ(TableSlot(&ox_BONE::GetTargetCount), last + 2);
    EXPECT_EQ(TableSlot(&ox_BONE::GetTarget), last + 3);
}

}  // namespace
