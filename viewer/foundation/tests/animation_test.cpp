/*
 * Drives ox_ANIMATION and ox_NODE_ANIMATION on a real scene: evaluation down the node tree,
 * Prepare's time range and seeded keys, removal by Destroy, DeleteNodeAnimation and ForgetNode,
 * and lookup by node. It also covers parts split off by a commit, the scene's host callback, the
 * lock, and the saved track record against a stored fixture. Each test gets a fresh scene and its
 * animation from the fixture class, with broadcasts recorded into g_broadcasts through a hook that
 * TearDown puts back.
 */
#include "ox_animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ox_animlock.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_stubs.h"
#include "scene_doubles.h"
#include "test_env.h"

namespace {

/// A stream over bytes in memory; only what the track record uses does anything.
class MemoryStream final : public StubStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
    ~MemoryStream() = default;
    int Seek(int offset, int origin) override {
        // Origin 0 counts from the start, 1 from the current position and 2 from the end; a result
        // below 0 is clamped to 0.
        pos_ = static_cast<size_t>(std::max(0, offset + (origin == 1 ? int(pos_) : origin == 2 ? int(bytes_.size()) : 0)));
        return int(pos_);
    }
    int Tell() override { return int(pos_); }
    int GetSize() override { return int(bytes_.size()); }
    int Read(void* buffer, int count) override {
        // A read returns at most what is left after the position, and 0 once the position is at or
        // past the end.
        size_t n = std::min(static_cast<size_t>(std::max(count, 0)), bytes_.size() - std::min(pos_, bytes_.size()));
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return int(n);
    }
    int Write(const void* buffer, int count) override {
        // Writing overwrites bytes from the position on and appends whatever runs past the end.
        bytes_.replace(pos_, std::min(bytes_.size() - pos_, size_t(count)), static_cast<const char*>(buffer), size_t(count));
        pos_ += size_t(count);
        return count;
    }
    int WriteInt32(int value) override {
        // Bytes go out low first, whatever the host's order: 1 becomes 01 00 00 00.
        unsigned char b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
        return Write(b, 4);
    }
    int32_t ReadInt32() override {
        // The buffer starts at zero, so a short read fills the missing high bytes with zeros.
        unsigned char b[4] = {};
        Read(b, 4);
        return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    size_t pos_ = 0;
};

// Holds each broadcast's command and last argument; SetUp clears it, so a test sees only its own.
std::vector<std::pair<int, intptr_t>> g_broadcasts;
int RecordBroadcast(int command, intptr_t, intptr_t b) {
    g_broadcasts.emplace_back(command, b);
    return 0;
}

ox_VECTOR Origin(const ox_NODE* node) {
    ox_VECTOR v;
    node->Matrix().GetTranslation(&v);
    return v;
}

std::string NameOf(ox_NAMED* node) {
    char name[64] = {};
    node->GetName(name, sizeof name);
    return name;
}

class Animation : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        animation_ = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
        ASSERT_NE(animation_, nullptr);
        g_broadcasts.clear();
        // The previous hook is kept so that TearDown can put it back and no test leaves its
        // recorder installed.
        previous_ = OxSetBroadcastHook(RecordBroadcast);
    }
    void TearDown() override {
        scene_->Release();
        OxSetBroadcastHook(previous_);
    }
    ox_NODE* Node(ox_NODE* parent = nullptr) {
        ox_NODE* node = scene_->CreateDummy();
        node->SetParent(parent);
        return node;
    }
    // For a node that already has an animation this answers the existing one rather than making a
    // second.
    ox_NODE_ANIMATION* Animated(ox_NODE* node) { return animation_->GetNodeAnimation(node); }
    static void Position(ox_NODE_ANIMATION* a, float time, ox_VECTOR v) { a->AddPositionKey(time)->SetValue(&v); }

    ox_SCENE* scene_ = nullptr;
    ox_ANIMATION* animation_ = nullptr;
    OxBroadcastFn previous_ = nullptr;
};

TEST_F(Animation, ChildrenInheritTheirParentsMovement) {
    ox_NODE* parent = Node();
    ox_NODE_ANIMATION* p = Animated(parent);
    // A quarter turn about Z: z and w are both cos 45°, so the parent's X axis turns onto ±Y, as
    // checked below.
    const ox_QUAT quarter = {0, 0, 0.70710678f, 0.70710678f};
    p->AddRotationKey(0)->SetQuaternion(&quarter);
    Position(p, 0, {10, 0, 0});
    ox_NODE* follower = Node(parent);
    ox_NODE* turner = Node(parent);
    Position(Animated(follower), 0, {1, 0, 0});
    Position(Animated(turner), 0, {1, 0, 0});
    Animated(turner)->SetTrackFlags(kOxTrackPosition, kOxTrackNoTranslationX);
    ox_NODE* grandchild = Node(turner);
    Position(Animated(grandchild), 0, {0, 0, 1});
    // Prepare must come before SetTime, and a SetTime that applies the animation answers nonzero.
    animation_->Prepare(0);
    EXPECT_NE(animation_->SetTime(0), 0);

    ox_VECTOR turnedX;
    // turnedX is the parent's rotation applied to the X axis: the expected positions are built
    // from it rather than from fixed numbers.
    parent->Matrix().TransformVector(&turnedX, ox_VECTOR{1, 0, 0});
    const struct {
        const char* what;
        ox_NODE* node;
        ox_VECTOR at;
    } kCases[] = {
        {"parent", parent, {10, 0, 0}},
        {"child follows rotation and movement", follower, {10 + turnedX.x, turnedX.y, 0}},
        {"child with 0x100 follows the rotation only", turner, {turnedX.x, turnedX.y, 0}},
        {"its subtree too", grandchild, {turnedX.x, turnedX.y, 1}},
    };
    EXPECT_NEAR(std::fabs(turnedX.y), 1, 1e-5);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_VECTOR v = Origin(c.node);
        EXPECT_NEAR(v.x, c.at.x, 1e-5);
        EXPECT_NEAR(v.y, c.at.y, 1e-5);
        EXPECT_NEAR(v.z, c.at.z, 1e-5);
    }
    ox_MATRIX world;
    // Evaluating the follower's world matrix on its own must match what SetTime put on the node.
    Animated(follower)->EvaluateWorld(0, &world);
    EXPECT_TRUE(world.EqualsEps(follower->Matrix(), 1e-9));
}

TEST_F(Animation, LockedNodesKeepTheirMatrix) {
    ox_NODE* node = Node();
    // A locked node keeps its identity matrix although it has a key at x = 3.
    node->SetFlags(node->Flags() | kOxNodeLocked);
    Position(Animated(node), 0, {3, 0, 0});
    animation_->Prepare(0);
    animation_->SetTime(0);
    EXPECT_TRUE(node->Matrix().IsIdentity());
}

TEST_F(Animation, PrepareClampsTheTimeIntoTheRange) {
    animation_->SetStart(1);
    animation_->SetLength(2);
    const struct {
        float time, clamped;
    } kCases[] = {{-5, 1}, {2, 2}, {9, 3}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.time);
        // Before Prepare, SetTime only stores the time and answers 0.
        EXPECT_EQ(animation_->SetTime(c.time), 0);  // stored only
        animation_->Prepare(0);
        EXPECT_FLOAT_EQ(animation_->GetTime(), c.clamped);
    }
}

TEST_F(Animation, BuildTakesTheRangeFromTheKeys) {
    ox_NODE_ANIMATION* a = Animated(Node());
    Position(a, 0.5f, {0, 0, 0});
    Position(a, 4, {0, 0, 0});
    // With flag 2 the range comes from the keys: the first at 0.5 and the last at 4 give start 0.5
    // and length 4 - 0.5 = 3.5.
    animation_->Prepare(2);
    EXPECT_FLOAT_EQ(animation_->GetStart(), 0.5f);
    EXPECT_FLOAT_EQ(animation_->GetLength(), 3.5f);
}

// A node animation with rotation keys only is seeded with a position key at time 0, taken from its
// explicit base matrix when it has one, else from the node's matrix.
TEST_F(Animation, BuildSeedsMissingKeysFromTheBaseMatrix) {
    const ox_QUAT quarter = {0, 0, 0.70710678f, 0.70710678f};
    ox_MATRIX base;
    base.SetIdentity().SetTranslation({3, 0, 0});
    ox_MATRIX placed;
    placed.SetIdentity().SetTranslation({0, 5, 0});
    const struct {
        const char* what;
        bool withBase;
        ox_VECTOR seeded;
    } kCases[] = {{"explicit base matrix", true, {3, 0, 0}}, {"node matrix", false, {0, 5, 0}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_NODE* node = Node();
        node->SetMatrix(&placed);
        ox_NODE_ANIMATION* a = Animated(node);
        a->AddRotationKey(1)->SetQuaternion(&quarter);
        if (c.withBase)
            a->SetBaseMatrix(&base);
        animation_->Prepare(4);
        ASSERT_EQ(a->GetKeyCount(kOxTrackPosition), 1);
        ox_VECTOR v = {};
        static_cast<ox_VECKEY*>(a->GetKey(kOxTrackPosition, 0))->GetValue(&v);
        EXPECT_NEAR(v.x, c.seeded.x, 1e-5);
        EXPECT_NEAR(v.y, c.seeded.y, 1e-5);
    }
}

TEST_F(Animation, RestoreInitialPoseReturnsEveryNode) {
    ox_NODE* node = Node();
    ox_MATRIX loaded;
    loaded.SetIdentity();
    loaded.SetTranslation({5, 0, 0});
    node->SetMatrix(&loaded);
    Position(Animated(node), 0, {1, 0, 0});
    animation_->Prepare(0);
    animation_->SetTime(0);
    EXPECT_FLOAT_EQ(Origin(node).x, 1);
    // RestoreInitialPose puts the node back at the matrix it had before the animation moved it, x
    // = 5 rather than the keyed 1; RestPoseShown holds until the next SetTime.
    EXPECT_EQ(animation_->RestoreInitialPose(), 1);
    EXPECT_TRUE(node->Matrix().Equals(loaded));
    EXPECT_TRUE(animation_->RestPoseShown());
    animation_->SetTime(0);
    EXPECT_FALSE(animation_->RestPoseShown());
}

TEST_F(Animation, SeededKeysReproduceTheNodeMatrix) {
    ox_NODE* parent = Node();
    ox_NODE* node = Node(parent);
    ox_MATRIX p, m, r;
    p.SetIdentity();
    p.SetTranslation({0, 4, 0});
    parent->SetMatrix(&p);
    m.SetScale({2, 3, 0.5f});
    r.SetRotationX(0.4);
    m.PostMultiply(r);
    r.SetRotationZ(-1.1);
    m.PostMultiply(r);
    m.Translate({1, 2, 3});
    // Post-multiplying by the parent's matrix puts the parent's translation into the node's own
    // matrix too.
    m.PostMultiply(p);
    node->SetMatrix(&m);
    ox_MATRIX before = m;
    Animated(parent);
    ox_NODE_ANIMATION* a = Animated(node);
    // With flags 4 | 8 the node gets one key on each of position, rotation and scale, and its
    // animation is linked under the parent's.
    animation_->Prepare(4 | 8);
    EXPECT_EQ(a->GetKeyCount(kOxTrackPosition), 1);
    EXPECT_EQ(a->GetKeyCount(kOxTrackRotation), 1);
    EXPECT_EQ(a->GetKeyCount(kOxTrackScale), 1);
    EXPECT_EQ(a->GetParent(), animation_->FindNodeAnimation(parent));
    animation_->SetTime(0);
    // Evaluating those seeded keys must rebuild the scaled, rotated and moved matrix within 1e-5.
    EXPECT_TRUE(node->Matrix().EqualsEps(before, 1e-5));
    EXPECT_EQ(node->Scratch(), 0);  // the links are made; the scratch word is free again
}

TEST_F(Animation, DestroyingANodeAnimationTakesItsSubtree) {
    ox_NODE* top = Node();
    ox_NODE* middle = Node(top);
    ox_NODE* leaf = Node(middle);
    ox_NODE* other = Node();
    for (ox_NODE* n : {top, middle, leaf, other})
        Position(Animated(n), 0, {1, 0, 0});
    animation_->Prepare(0);
    // Destroying the middle animation also takes the leaf's: of four only top and other remain,
    // and top has no children left.
    EXPECT_EQ(animation_->FindNodeAnimation(middle)->Destroy(), 1);
    EXPECT_EQ(animation_->GetNodeAnimationCount(), 2);
    EXPECT_EQ(animation_->FindNodeAnimation(leaf), nullptr);
    EXPECT_EQ(animation_->FindNodeAnimation(top)->Children()->Count(), 0);
    EXPECT_EQ(animation_->IsNodeAnimated(middle), 0);
}

// A parent's node animation made after its child's is destroyed first when the animation goes:
// the child must not reach back to it (AddressSanitizer shows the fault).
TEST_F(Animation, DestroyingTheAnimationTakesParentsMadeAfterTheirChildren) {
    ox_NODE* top = Node();
    ox_NODE* child = Node(top);
    Position(Animated(child), 0, {1, 0, 0});
    Position(Animated(top), 0, {1, 0, 0});
    animation_->Prepare(0);
    ASSERT_EQ(animation_->FindNodeAnimation(child)->GetParent(), animation_->FindNodeAnimation(top));
    EXPECT_EQ(animation_->Destroy(), 1);
    EXPECT_EQ(scene_->GetAnimation(0), nullptr);
}

TEST_F(Animation, DeletingANodeAnimationKeepsItsChildren) {
    ox_NODE* top = Node();
    ox_NODE* child = Node(top);
    Position(Animated(top), 0, {1, 0, 0});
    Position(Animated(child), 0, {1, 0, 0});
    animation_->Prepare(0);
    ox_NODE_ANIMATION* kept = animation_->FindNodeAnimation(child);
    // Deleting top leaves the child's animation in place but unlinked, and sends one broadcast,
    // 265, with top's node as its last argument; a null animation answers 0.
    EXPECT_EQ(animation_->DeleteNodeAnimation(animation_->FindNodeAnimation(top)), 1);
    EXPECT_EQ(kept->GetParent(), nullptr);
    ASSERT_EQ(g_broadcasts.size(), 1u);
    EXPECT_EQ(g_broadcasts[0], std::make_pair(265, reinterpret_cast<intptr_t>(top)));
    EXPECT_EQ(animation_->DeleteNodeAnimation(nullptr), 0);
}

// The lookup of a node's animation follows every way an animation leaves the list or changes its
// node: the first animation of the list that names the node is the one found.
TEST_F(Animation, FindsTheNodesAnimationAfterRemovalsAndNodeChanges) {
    ox_NODE* nodes[5];
    ox_NODE_ANIMATION* made[5];
    for (int i = 0; i < 5; ++i) {
        nodes[i] = Node();
        made[i] = Animated(nodes[i]);
        Position(made[i], 0, {float(i), 0, 0});
    }
    EXPECT_EQ(Animated(nodes[2]), made[2]) << "an animated node gets its own back";

    // Each of the three ways out of the list (ForgetNode, DeleteNodeAnimation, Destroy) must also
    // end the lookup by node.
    animation_->ForgetNode(nodes[1]);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[1]), nullptr);
    EXPECT_EQ(animation_->DeleteNodeAnimation(made[3]), 1);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[3]), nullptr);
    EXPECT_EQ(made[4]->Destroy(), 1);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[4]), nullptr);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[0]), made[0]);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[2]), made[2]);
    EXPECT_EQ(animation_->FindNodeAnimation(nullptr), nullptr);

    // A forgotten node gets a new animation; two animations of one node: the earlier is found,
    // and the later once the earlier goes.
    ox_NODE_ANIMATION* again = Animated(nodes[1]);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[1]), again);
    // SetNode answers the node the animation had before; nodes[2] still finds made[2], which comes
    // earlier in the list than again.
    EXPECT_EQ(again->SetNode(nodes[2]), nodes[1]);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[1]), nullptr);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[2]), made[2]);
    EXPECT_EQ(made[0]->SetNode(nodes[2]), nodes[0]);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[2]), made[0]) << "it stands first in the list";
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[0]), nullptr);
    EXPECT_EQ(animation_->DeleteNodeAnimation(made[0]), 1);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[2]), made[2]);
    EXPECT_EQ(animation_->DeleteNodeAnimation(made[2]), 1);
    EXPECT_EQ(animation_->FindNodeAnimation(nodes[2]), again);
    // Only again remains, which shows that ForgetNode also took made[1] out of the count.
    EXPECT_EQ(animation_->GetNodeAnimationCount(), 1);
    EXPECT_EQ(animation_->IsNodeAnimated(nodes[2]), 1);
}

// Building with flag 1 gives every descendant of an animated node an animation of its own, linked
// under its parent's, and leaves other nodes alone.
TEST_F(Animation, BuildAnimatesTheSubtreesOfAnimatedNodes) {
    ox_NODE* top = Node();
    ox_NODE* child = Node(top);
    ox_NODE* grandchild = Node(child);
    ox_NODE* second = Node(top);
    ox_NODE* apart = Node();
    ox_NODE* apartChild = Node(apart);
    Position(Animated(top), 0, {1, 0, 0});
    animation_->Prepare(1);
    for (ox_NODE* n : {child, grandchild, second}) {
        ox_NODE_ANIMATION* a = animation_->FindNodeAnimation(n);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetParent(), animation_->FindNodeAnimation(n->Parent()));
        EXPECT_NE(a->State() & ox_NODE_ANIMATION::kStateBase, 0);
    }
    EXPECT_EQ(animation_->FindNodeAnimation(apart), nullptr);
    EXPECT_EQ(animation_->FindNodeAnimation(apartChild), nullptr);
    // Four animations: top plus the three descendants; the separate tree apart gets none.
    EXPECT_EQ(animation_->GetNodeAnimationCount(), 4);
}

// A cube whose faces are all plain, all subdivision patches, or three of each; the mixed one is
// split by the commit into two parts below it, made after the animation was prepared (as a scene
// reader prepares it before it commits). Keyed to move from x = 0 to x = 3 in a second, the cube
// takes every part with it; a node a plug-in adds below it after Prepare gets no node animation
// from the commit.
TEST_F(Animation, PartsTheCommitSplitsFromAnAnimatedMeshMoveWithIt) {
    constexpr uint32_t kPatch = 0x800;  // the face flag of subdivision patches
    const struct {
        const char* what;
        int patches;  // of the six faces, the first ones
        size_t parts;
    } kCubes[] = {{"faces", 0, 0}, {"patches", 6, 0}, {"faces and patches", 3, 2}};
    for (const auto& c : kCubes) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = ox_SCENE::Create();
        auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
        ox_MESH* cube = scene->CreateMesh();
        ASSERT_EQ(cube->SetVertexCount(8, 0), 1);
        for (int i = 0; i < 8; ++i)
            cube->vertices[i] = {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)};
        const int32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        ASSERT_EQ(cube->SetFaceCount(6, 4, 0), 1);
        for (int f = 0; f < 6; ++f)
            std::copy(faces[f], faces[f] + 4, cube->faces[f]);
        ASSERT_EQ(cube->CreateFaceFlags(), 1);
        for (int f = 0; f < 6; ++f)
            cube->faceFlags[f] = f < c.patches ? kPatch : 0;
        ox_NODE_ANIMATION* moving = animation->GetNodeAnimation(cube);
        Position(moving, 0, {0, 0, 0});
        Position(moving, 1, {3, 0, 0});
        // Prepared before the extra node is added and before the commit, as the comment above the
        // test describes.
        animation->Prepare(3);
        ox_NODE* added = scene->CreateDummy();
        added->SetParent(cube);
        scene->Commit(0);

        std::vector<ox_NODE*> parts;
        for (ox_NODE* n = cube->FirstChild(); n; n = n->NextSibling())
            if (n != added)
                parts.push_back(n);
        ASSERT_EQ(parts.size(), c.parts);
        animation->SetTime(1);
        EXPECT_FLOAT_EQ(Origin(cube).x, 3);
        for (ox_NODE* part : parts) {
            EXPECT_NE(animation->FindNodeAnimation(part), nullptr);
            EXPECT_FLOAT_EQ(Origin(part).x, 3) << NameOf(part);
        }
        EXPECT_EQ(animation->FindNodeAnimation(added), nullptr);
        // Without a node animation SetTime does not touch its matrix, so it stays at 0 while the
        // cube moves to 3.
        EXPECT_FLOAT_EQ(Origin(added).x, 0) << "added after Prepare, not by the commit";
        animation->SetTime(0);
        for (ox_NODE* part : parts)
            EXPECT_FLOAT_EQ(Origin(part).x, 0) << NameOf(part);
        scene->Release();
    }
}

TEST_F(Animation, AnswersTheScenesHostQueries) {
    ox_NODE* node = Node();
    Position(Animated(node), 0, {0, 0, 0});
    Position(Animated(node), 2, {10, 0, 0});
    animation_->Prepare(2);
    OxHostCallbackFn host = scene_->HostCallback();
    ASSERT_NE(host, nullptr);
    float value = 0;
    // Each query number of the host callback answers a fixed value; the checks follow the keys
    // from x = 0 at time 0 to x = 10 at time 2.
    EXPECT_EQ(host(scene_, 1, 0, 0, &value), 78);
    EXPECT_EQ(host(scene_, 6, 0, 0, &value), 1);
    EXPECT_FLOAT_EQ(value, 20);
    EXPECT_EQ(host(scene_, 4, 0, 0, &value), 1);
    EXPECT_FLOAT_EQ(value, 2);
    value = 1;
    EXPECT_EQ(host(scene_, 2, 0, 0, &value), 1);
    // Query 2 with value 1 sets the time to 1, halfway between the keys, so the node stands at x =
    // 5.
    EXPECT_FLOAT_EQ(Origin(node).x, 5);
    EXPECT_FLOAT_EQ(scene_->GetHostValue3(), 1);
    value = 25;
    EXPECT_EQ(host(scene_, 5, 0, 0, &value), 0);
    EXPECT_FLOAT_EQ(scene_->GetFramesPerSecond(), 25);
    // Query 17 with the node removes its node animation, and query 100 detaches the whole
    // animation and the host callback from the scene.
    EXPECT_EQ(host(scene_, 17, reinterpret_cast<intptr_t>(node), 0, nullptr), 0);
    EXPECT_EQ(animation_->FindNodeAnimation(node), nullptr);
    EXPECT_EQ(host(scene_, 100, 0, 0, nullptr), 0);
    EXPECT_EQ(scene_->Animation(), nullptr);
    EXPECT_EQ(scene_->HostCallback(), nullptr);
}

TEST_F(Animation, AnimationLockIsRecursive) {
    // The same thread locks twice and unlocks twice; a lock that was not recursive would hang on
    // the second call.
    OxAnimationLock(1);
    OxAnimationLock(1);
    OxAnimationLock(0);
    OxAnimationLock(0);
}

// ---- The track record -------------------------------------------------------------------------------

ox_NODE_ANIMATION* FillRecordTracks(ox_NODE_ANIMATION* a) {
    // These exact keys, parameters and flags are what track_record.bin holds, so changing any of
    // them breaks the byte comparison.
    ox_VECKEY* first = a->AddPositionKey(0);
    const ox_VECTOR p0 = {1, 2, 3}, p1 = {4, 5, 6}, s = {2, 2, 2}, e = {0.5f, 0, 0.25f};
    first->SetValue(&p0);
    first->params[0] = 0.5f;
    a->AddPositionKey(1)->SetValue(&p1);
    a->SetTrackFlags(kOxTrackPosition, kOxTrackRepeatAfter);
    a->AddScaleKey(0)->SetValue(&s);
    a->AddRotationKey(0.5f)->SetEulerOrdered(&e, 18);
    a->SetTrackFlags(kOxTrackRotation, kOxTrackRepeatBefore);
    return a;
}

TEST_F(Animation, TrackRecordMatchesTheFixtureAndLoadsBack) {
    MemoryStream empty;
    EXPECT_EQ(Animated(Node())->Save(&empty), 1);
    // A node animation without keys saves only three zero 32-bit counts, 12 bytes.
    EXPECT_EQ(empty.bytes(), std::string(12, '\0'));

    MemoryStream saved;
    FillRecordTracks(Animated(Node()))->Save(&saved);
    const std::string fixture = oxtest::ReadAll(std::string(CORVANE_TEST_DATA) + "/track_record.bin");
    ASSERT_EQ(fixture.size(), 208u);
    EXPECT_EQ(saved.bytes(), fixture);

    MemoryStream in(fixture);
    ox_NODE_ANIMATION* loaded = Animated(Node());
    // Loading replaces the existing tracks, so this extra key is gone and the position count is 2,
    // not 3.
    Position(loaded, 7, {9, 9, 9});  // replaced by the record
    EXPECT_EQ(loaded->Load(&in), 1);
    EXPECT_EQ(loaded->GetKeyCount(kOxTrackPosition), 2);
    EXPECT_EQ(loaded->GetTrackFlags(kOxTrackRotation), kOxTrackRepeatBefore);
    MemoryStream again;
    loaded->Save(&again);
    EXPECT_EQ(again.bytes(), fixture);
    ASSERT_FALSE(g_broadcasts.empty());
    // A successful load ends with broadcast 263 carrying the loaded node animation.
    EXPECT_EQ(g_broadcasts.back(), std::make_pair(263, reinterpret_cast<intptr_t>(loaded)));
}

TEST_F(Animation, BadTrackRecordsLeaveTheTracksAlone) {
    const std::string fixture = oxtest::ReadAll(std::string(CORVANE_TEST_DATA) + "/track_record.bin");
    // The first 12 bytes of the record are the rotation, scale and position counts, little-endian;
    // the fixture's are 1, 1, 2.
    auto withCounts = [&](int32_t r, int32_t s, int32_t p) {
        std::string bytes = fixture;
        for (int i = 0; i < 4; ++i) {
            bytes[i] = char(uint32_t(r) >> (8 * i));
            bytes[4 + i] = char(uint32_t(s) >> (8 * i));
            bytes[8 + i] = char(uint32_t(p) >> (8 * i));
        }
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
    } kBad[] = {
        {"empty", ""},
        {"counts cut short", fixture.substr(0, 8)},
        {"negative count", withCounts(1, -1, 2)},
        {"count past the end", withCounts(1, 1, 3)},
        {"huge count", withCounts(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF)},
        {"last record cut short", fixture.substr(0, fixture.size() - 1)},
    };
    ox_NODE_ANIMATION* a = FillRecordTracks(Animated(Node()));
    MemoryStream before;
    a->Save(&before);
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.what);
        MemoryStream in(c.bytes);
        // Each bad record answers 0, and saving afterwards gives the same bytes as before: nothing
        // is replaced unless the whole record reads.
        EXPECT_EQ(a->Load(&in), 0);
        MemoryStream after;
        a->Save(&after);
        EXPECT_EQ(after.bytes(), before.bytes());
    }
}

// ---- Evaluation details -----------------------------------------------------------------------------

TEST_F(Animation, PostMatrixAloneCountsAsKeys) {
    ox_NODE_ANIMATION* a = Animated(Node());
    EXPECT_EQ(a->HasKeys(), 0);
    ox_MATRIX post;
    post.SetIdentity();
    post.SetTranslation({0, 0, 7});
    a->SetPostMatrix(&post);
    EXPECT_EQ(a->HasKeys(), 1);
    const ox_VECTOR pivot = {1, 0, 0};
    a->SetPivot(&pivot);
    ox_MATRIX m;
    a->Evaluate(0, &m, nullptr);
    ox_VECTOR v;
    m.GetTranslation(&v);
    // The pivot is taken off the translation, giving x = -1, while the post matrix adds z = 7.
    EXPECT_FLOAT_EQ(v.x, -1);
    EXPECT_FLOAT_EQ(v.z, 7);
    ox_MATRIX identity;
    identity.SetIdentity();
    a->SetPostMatrix(&identity);  // an identity post matrix is no post matrix
    EXPECT_EQ(a->GetPostMatrix(nullptr), 0);
}

TEST_F(Animation, TrackFlagsPickTheFirstExistingTrack) {
    ox_NODE_ANIMATION* a = Animated(Node());
    // With no tracks at all there is nothing to set, so it answers 0.
    EXPECT_EQ(a->SetTrackFlags(kOxTrackPosition, 1), 0);
    a->AddScaleKey(0);
    EXPECT_EQ(a->SetTrackFlags(kOxTrackPosition, 0x10), 1);  // lands on the scale track
    EXPECT_EQ(a->GetTrackFlags(kOxTrackScale), 0x10);
    EXPECT_EQ(a->GetTrackFlags(kOxTrackMorph), 0);
    // The morph track does not exist and 9 is not a track, so both answer 0.
    EXPECT_EQ(a->GetTrackFlags(9), 0);
}

TEST_F(Animation, FlipAxesSwapsYAndZ) {
    ox_NODE_ANIMATION* a = Animated(Node());
    Position(a, 0, {1, 2, 3});
    const ox_VECTOR angles = {0.1f, 0.2f, 0.3f};
    a->AddRotationKey(0)->SetEulerOrdered(&angles, 18);
    // FlipAxes swaps y and z of positions. On Euler rotations it changes order 18 to 33, and the
    // angles (0.1, 0.2, 0.3) become (-0.1, -0.3, -0.2).
    a->FlipAxes();
    ox_VECTOR v;
    static_cast<ox_VECKEY*>(a->GetKey(kOxTrackPosition, 0))->GetValue(&v);
    EXPECT_EQ(v.y, 3);
    EXPECT_EQ(v.z, 2);
    ox_VECTOR e;
    int order = 0;
    static_cast<ox_ROTKEY*>(a->GetKey(kOxTrackRotation, 0))->GetEuler(&e, &order);
    EXPECT_EQ(order, 33);
    EXPECT_FLOAT_EQ(e.x, -0.1f);
    EXPECT_FLOAT_EQ(e.y, -0.3f);
    EXPECT_FLOAT_EQ(e.z, -0.2f);
}

}  // namespace
