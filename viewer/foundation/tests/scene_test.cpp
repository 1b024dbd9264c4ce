#include "ox_scene.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "null_driver.h"
#include "ox_animation.h"
#include "ox_driver.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scenelink.h"
#include "ox_skin.h"
#include "ox_stream.h"
#include "ox_stubs.h"
#include "scene_doubles.h"
#include "small_stack.h"

namespace {

namespace fs = std::filesystem;
using oxtest::CountingPicture;

struct Command {
    int command;
    intptr_t a, b;
    ox_NODENOTICE notice;
};
std::vector<Command> g_commands;

int RecordCommand(int command, intptr_t a, intptr_t b) {
    Command c{command, a, b, {}};
    if (command == 8)
        c.notice = *reinterpret_cast<const ox_NODENOTICE*>(a);
    g_commands.push_back(c);
    return 0;
}

int CountOf(int command) {
    int n = 0;
    for (const Command& c : g_commands)
        n += c.command == command;
    return n;
}

// An EnumNodes callback that counts the nodes offered into the int user points at.
int CountNode(ox_NODE*, void* user) {
    ++*static_cast<int*>(user);
    return 1;
}

std::vector<int> g_hostQueries;
int RecordHost(ox_SCENE*, int query, intptr_t, intptr_t, float*) {
    g_hostQueries.push_back(query);
    return 1;
}

class Scene : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        g_commands.clear();
        g_hostQueries.clear();
        OpenScene(RecordCommand);
        ASSERT_NE(scene_, nullptr);
    }
    void TearDown() override {
        SceneTest::TearDown();
        OxClearMessageLog();
    }
    std::string DisplayName(ox_NAMED* object) {
        char text[64];
        object->GetDisplayName(text, sizeof text);
        return text;
    }
    ox_MESH* Box(ox_NODE* parent, float x) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(2, 0);
        mesh->vertices[0] = {x, 0, 0};
        mesh->vertices[1] = {x + 1, 2, 3};
        mesh->SetParent(parent);
        return mesh;
    }
};

TEST_F(Scene, NewSceneHoldsTheDefaultMaterialOnly) {
    ASSERT_EQ(scene_->Materials()->Count(), 1);
    EXPECT_EQ(scene_->DefaultMaterial(), scene_->Materials()->Get(0));
    EXPECT_EQ(DisplayName(scene_->DefaultMaterial()), "Vistara Default");
    EXPECT_EQ(scene_->AllNodes()->Count(), 0);
    EXPECT_EQ(scene_->Flags() & 0x408u, 0x408u);
    int calls = 0;
    EXPECT_EQ(scene_->EnumNodes(nullptr, 0x11F, CountNode, &calls), 1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(scene_->EnumNodes(nullptr, 0, CountNode, &calls), 0);
    EXPECT_EQ(scene_->EnumNodes(nullptr, 1, nullptr, nullptr), 0);
    EXPECT_TRUE(g_commands.empty());  // not live: no creation commands
}

TEST_F(Scene, FactoriesListNodesAndNameThem) {
    ox_MESH* mesh = scene_->CreateMesh();
    ox_CAMERA* camera = scene_->CreateCamera();
    ox_LIGHT* light = scene_->CreateLight();
    ox_DUMMY* dummy = scene_->CreateDummy();
    ox_BONE* bone = scene_->CreateBone();
    ox_PROCEDURAL* procedural = scene_->CreateProcedural();
    ox_SPRITE* sprite = scene_->CreateSprite();
    MATERIAL3D* material = scene_->CreateMaterial();
    ASSERT_TRUE(mesh && camera && light && dummy && bone && procedural && sprite && material);
    EXPECT_EQ(scene_->Meshes()->IndexOf(mesh), 0);
    EXPECT_EQ(scene_->Cameras()->IndexOf(camera), 0);
    EXPECT_EQ(scene_->Lights()->IndexOf(light), 0);
    EXPECT_EQ(scene_->Sprites()->IndexOf(sprite), 0);
    EXPECT_EQ(scene_->AllNodes()->Count(), 7);
    EXPECT_EQ(mesh->pool, scene_->ListPool());
    EXPECT_EQ(DisplayName(mesh), "Object #0");
    EXPECT_EQ(DisplayName(camera), "Camera #0");
    EXPECT_EQ(DisplayName(light), "Point Light #0");
    EXPECT_EQ(DisplayName(dummy), "Dummy #3");
    EXPECT_EQ(DisplayName(material), "Material #1");
    mesh->SetName("named");
    EXPECT_EQ(DisplayName(mesh), "named");
}

TEST_F(Scene, DestroyFreesEverythingOnceAndTellsTheHost) {
    scene_->SetHostCallback(RecordHost);
    int destroyed = 0;
    ox_MESH* mesh = Box(nullptr, 0);
    mesh->CreateFaceMaterials();
    scene_->CreateLight();
    scene_->CreateCamera();
    scene_->CreateDummy();
    scene_->CreateBone();
    scene_->CreateSprite();
    MATERIAL3D* material = scene_->CreateMaterial();
    auto* picture = new CountingPicture(&destroyed);
    material->SetProperty(0x4000 + 256 * 3 + 11, reinterpret_cast<intptr_t>(picture));
    picture->Release();
    scene_->SetUserData(reinterpret_cast<uintptr_t>(mesh), 1, "abc", 3);
    scene_->Release();
    scene_ = nullptr;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(g_hostQueries, std::vector<int>{100});
}

TEST_F(Scene, TransformMovesTheSubtreeAndBoundsFollowIt) {
    ox_DUMMY* root = scene_->CreateDummy();
    ox_MESH* a = Box(root, 0);
    ox_DUMMY* middle = scene_->CreateDummy();
    middle->SetParent(root);
    ox_MESH* b = Box(middle, 10);
    ox_MESH* other = Box(nullptr, 100);

    ox_MATRIX t;
    t.SetIdentity();
    t.m[3][1] = 5;
    root->Transform(&t);
    for (ox_NODE* moved : {static_cast<ox_NODE*>(a), static_cast<ox_NODE*>(middle), static_cast<ox_NODE*>(b)})
        EXPECT_EQ(moved->Matrix().m[3][1], 5);
    EXPECT_EQ(other->Matrix().m[3][1], 0);
    ox_MATRIX placed;
    placed.SetIdentity();
    placed.m[3][2] = 7;
    root->SetMatrix(&placed);
    EXPECT_EQ(a->Matrix().m[3][2], 0);

    ox_BOX box;
    EXPECT_EQ(root->GetBounds(&box, 1), 1);  // the mesh right below the dummy
    EXPECT_EQ(box.min[1], 5);
    EXPECT_EQ(box.max[0], 1);
    EXPECT_EQ(root->GetBounds(&box, 0), 0);
    EXPECT_EQ(box.max[0], 0);

    ox_MATRIX turn;
    turn.SetRotationZ(M_PI / 2);
    other->SetMatrix(&turn);
    EXPECT_EQ(other->GetBounds(&box, 0), 1);
    EXPECT_NEAR(box.max[1], 101, 1e-4);  // x became y in the world
    EXPECT_EQ(other->GetLocalBounds(&box, 0), 1);
    EXPECT_NEAR(box.min[0], 100, 1e-4);
    EXPECT_NEAR(box.max[0], 101, 1e-4);
    EXPECT_NEAR(box.max[2], 3, 1e-4);
}

// Moving the root of a chain of 64,000 nodes (dummies with a mesh every eighth) moves each node
// once, on a thread with the 1 MB stack a host may give its threads; a loop of parent links moves
// each of its nodes once too.
TEST_F(Scene, MovingTheRootOfALongChainMovesEveryNodeOnceOnASmallStack) {
    constexpr int kChain = 64000;
    std::vector<ox_NODE*> chain;
    ox_NODE* parent = nullptr;
    for (int i = 0; i < kChain; ++i) {
        ox_NODE* node = i % 8 == 7 ? static_cast<ox_NODE*>(Box(nullptr, 0)) : scene_->CreateDummy();
        node->SetParent(parent);
        chain.push_back(parent = node);
    }
    ox_MESH* other = Box(nullptr, 100);
    ox_DUMMY* a = scene_->CreateDummy();
    ox_DUMMY* b = scene_->CreateDummy();
    a->SetParent(b);
    b->SetParent(a);
    ox_MATRIX t;
    t.SetIdentity();
    t.m[3][1] = 5;
    ASSERT_TRUE(RunOnStack(size_t{1} << 20, [&] {
        chain.front()->Transform(&t);
        a->Transform(&t);
    }));
    for (size_t i = 0; i < chain.size(); ++i)
        ASSERT_EQ(chain[i]->Matrix().m[3][1], 5) << "node " << i;
    EXPECT_EQ(other->Matrix().m[3][1], 0);
    EXPECT_EQ(a->Matrix().m[3][1], 5);
    EXPECT_EQ(b->Matrix().m[3][1], 5);
    EXPECT_TRUE(static_cast<ox_MESH*>(chain.back())->stateFlags & kOxMeshStateMoved) << "a mesh below takes its move";
}

TEST_F(Scene, VisibilityMarksTheSceneOnlyWhenItChanges) {
    ox_MESH* mesh = scene_->CreateMesh();
    scene_->ClearFlags(0x400);
    mesh->SetProperty(100, 1);
    EXPECT_EQ(scene_->Flags() & 0x400u, 0u);
    mesh->SetProperty(100, 0);
    EXPECT_NE(scene_->Flags() & 0x400u, 0u);
}

TEST_F(Scene, SelectionSendsOneCommandPerChange) {
    ox_MESH* a = scene_->CreateMesh();
    ox_MESH* b = scene_->CreateMesh();
    ox_MESH* c = scene_->CreateMesh();
    scene_->SelectNode(a, 1, 1);
    scene_->SelectNode(b, 1, 1);
    g_commands.clear();
    EXPECT_EQ(scene_->SelectNode(c, 1, 0), 1);
    EXPECT_LE(CountOf(8), 3);
    EXPECT_EQ(CountOf(260), 1);
    EXPECT_EQ(scene_->GetSelectedNode(), c);
    ASSERT_EQ(scene_->Selection()->Count(), 1);
    for (const Command& cmd : g_commands)
        if (cmd.command == 8) {
            EXPECT_EQ(cmd.notice.kind, 5);
            EXPECT_EQ(cmd.notice.scene, reinterpret_cast<intptr_t>(scene_));
        }

    g_commands.clear();
    scene_->SelectNode(c, 1, 0);
    EXPECT_TRUE(g_commands.empty());
    EXPECT_EQ(scene_->GetSelectedNode(), c);

    b->SetFlags(b->Flags() | kOxNodeNoSceneCommands);
    EXPECT_EQ(scene_->SelectAll(0), 1);
    EXPECT_EQ(scene_->Selection()->Count(), 2);
    EXPECT_EQ(b->Flags() & kOxNodeSelected, 0u);
    EXPECT_EQ(scene_->InvertSelection(), 1);
    EXPECT_EQ(scene_->Selection()->Count(), 0);
    EXPECT_EQ(scene_->GetSelectedNode(), nullptr);
}

TEST_F(Scene, EnumerationStopsAtNodesThatDoNotMatch) {
    ox_MESH* root = Box(nullptr, 0);
    ox_MESH* child = Box(root, 1);
    ox_DUMMY* dummy = scene_->CreateDummy();
    dummy->SetParent(root);
    ox_MESH* belowDummy = Box(dummy, 2);
    ox_MESH* second = Box(nullptr, 3);
    std::vector<ox_NODE*> seen;
    auto collect = [](ox_NODE* n, void* user) {
        static_cast<std::vector<ox_NODE*>*>(user)->push_back(n);
        return 1;
    };
    EXPECT_EQ(scene_->EnumNodes(nullptr, 0x101, collect, &seen), 1);
    EXPECT_EQ(seen, (std::vector<ox_NODE*>{root, child, second}));
    seen.clear();
    EXPECT_EQ(scene_->EnumNodes(nullptr, 0x109, collect, &seen), 1);
    EXPECT_EQ(seen, (std::vector<ox_NODE*>{root, child, dummy, belowDummy, second}));
    auto stop = [](ox_NODE*, void*) { return 0; };
    EXPECT_EQ(scene_->EnumNodes(nullptr, 0x101, stop, nullptr), 0);
}

// Which nodes a mask takes, as the enumeration's rule states it: every kind with 0x1, 0x2 and 0x4
// together, else meshes and procedural nodes with 0x1, lights 0x2, cameras 0x4, dummies 0x8,
// bones 0x10.
bool Takes(const ox_NODE* node, int mask) {
    if ((mask & 7) == 7)
        return true;
    switch (node->NodeType()) {
    case kOxNodeMesh:
    case kOxNodeProcedural: return mask & 0x1;
    case kOxNodeLight: return mask & 0x2;
    case kOxNodeCamera: return mask & 0x4;
    case kOxNodeDummy: return mask & 0x8;
    case kOxNodeBone: return mask & 0x10;
    default: return false;
    }
}

// The walk below an uncommitted parent as one scan of the node list per parent gives it.
void ScanWalk(const ox_PTRLIST* nodes, const ox_NODE* parent, int mask, std::vector<ox_NODE*>* out) {
    for (int i = 0; i < nodes->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(nodes->Items()[i]);
        if (node->Parent() != parent || !Takes(node, mask))
            continue;
        out->push_back(node);
        if (mask & kOxEnumRecursive)
            ScanWalk(nodes, node, mask, out);
    }
}

int Collect(ox_NODE* node, void* user) {
    static_cast<std::vector<ox_NODE*>*>(user)->push_back(node);
    return 1;
}

// Random forests of every kind, not committed, each node's parent anywhere in the list (before or
// after it): the enumeration offers what scanning the list once per parent offers, in that order,
// for every mask and start.
TEST_F(Scene, EnumerationBeforeCommitAgreesWithAScanPerParent) {
    std::mt19937 random(167);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scene_->Release();
        scene_ = ox_SCENE::Create();
        std::vector<ox_NODE*> nodes;
        for (int i = 0; i < 150; ++i) {
            switch (random() % 4) {
            case 0: nodes.push_back(Box(nullptr, 0)); break;
            case 1: nodes.push_back(scene_->CreateLight()); break;
            case 2: nodes.push_back(scene_->CreateBone()); break;
            default: nodes.push_back(scene_->CreateDummy()); break;
            }
        }
        // Parents by a shuffled rank, so that no parent link loops.
        std::vector<ox_NODE*> ranked = nodes;
        std::shuffle(ranked.begin(), ranked.end(), random);
        for (size_t r = 1; r < ranked.size(); ++r)
            if (random() % 5)
                ranked[r]->SetParent(ranked[random() % r]);
        const int kMasks[] = {0x11F, 0x101, 0x109, 0x118, 0x107, 0x1F, 0x31F};
        for (int mask : kMasks)
            for (ox_NODE* start : {static_cast<ox_NODE*>(nullptr), ranked[0], ranked[1], ranked[7], ranked[40]}) {
                SCOPED_TRACE("mask " + std::to_string(mask));
                std::vector<ox_NODE*> expected;
                if ((mask & kOxEnumParentFirst) && start && Takes(start, mask))
                    expected.push_back(start);
                ScanWalk(scene_->AllNodes(), start, mask & ~kOxEnumParentFirst, &expected);
                std::vector<ox_NODE*> seen;
                EXPECT_EQ(scene_->EnumNodes(start, mask, Collect, &seen), 1);
                ASSERT_EQ(seen, expected);
            }
    }
}

// A callback may add and destroy nodes while a walk before the commit goes on: no freed node is
// offered (ASan reads each), a destroyed child is not offered, and a child added to the parent
// being walked is offered at its place at the end of the list, as a scan of the list would.
TEST_F(Scene, EnumerationBeforeCommitFollowsNodesAddedAndDestroyedOnTheWay) {
    ox_DUMMY* top = scene_->CreateDummy();
    std::vector<ox_DUMMY*> c;
    for (int i = 0; i < 6; ++i) {
        c.push_back(scene_->CreateDummy());
        c.back()->SetParent(top);
    }
    ox_DUMMY* grandchild = scene_->CreateDummy();
    grandchild->SetParent(c[2]);
    struct Walk {
        ox_SCENE* scene;
        std::vector<ox_DUMMY*>* c;
        ox_DUMMY* grandchild;
        ox_DUMMY* added = nullptr;
        std::vector<ox_NODE*> seen;
    } walk{scene_, &c, grandchild, nullptr, {}};
    const int result = scene_->EnumNodes(top, 0x11F, [](ox_NODE* node, void* user) {
        auto* w = static_cast<Walk*>(user);
        w->seen.push_back(node);
        if (node == (*w->c)[1]) {
            EXPECT_EQ((*w->c)[3]->Destroy(), 1);
            EXPECT_EQ(w->grandchild->Destroy(), 1);
            w->added = w->scene->CreateDummy();
            w->added->SetParent((*w->c)[0]->Parent());
        }
        return 1;
    }, &walk);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(walk.seen, (std::vector<ox_NODE*>{c[0], c[1], c[2], c[4], c[5], walk.added}));
}

// A callback that destroys the node it is offered ends the walk below that node (ASan reads
// nothing freed); the node's children go to its parent and are offered there.
TEST_F(Scene, EnumerationBeforeCommitSurvivesACallbackThatDestroysItsNode) {
    ox_DUMMY* top = scene_->CreateDummy();
    ox_DUMMY* first = scene_->CreateDummy();
    ox_DUMMY* second = scene_->CreateDummy();
    ox_DUMMY* below = scene_->CreateDummy();
    first->SetParent(top);
    second->SetParent(top);
    below->SetParent(first);
    struct Walk {
        ox_NODE* doomed;
        std::vector<ox_NODE*> seen;
    } walk{first, {}};
    EXPECT_EQ(scene_->EnumNodes(top, 0x11F, [](ox_NODE* node, void* user) {
        auto* w = static_cast<Walk*>(user);
        w->seen.push_back(node);
        if (node == w->doomed) {
            EXPECT_EQ(node->Destroy(), 1);
        }
        return 1;
    }, &walk), 1);
    EXPECT_EQ(walk.seen, (std::vector<ox_NODE*>{first, second, below}));
    EXPECT_EQ(below->Parent(), top);

    // The same among the roots: the destroyed root's child becomes a root and is offered as one.
    top->SetParent(nullptr);
    ox_DUMMY* other = scene_->CreateDummy();
    ox_DUMMY* kid = scene_->CreateDummy();
    kid->SetParent(top);
    walk = {top, {}};
    EXPECT_EQ(scene_->EnumNodes(nullptr, 0x108, [](ox_NODE* node, void* user) {
        auto* w = static_cast<Walk*>(user);
        w->seen.push_back(node);
        if (node == w->doomed) {
            EXPECT_EQ(node->Destroy(), 1);
        }
        return 1;
    }, &walk), 1);
    EXPECT_EQ(walk.seen, (std::vector<ox_NODE*>{top, second, below, other, kid}));
}

// Parent links a plug-in set into a loop, or a node made its own parent, end a walk before the
// commit: each node of a loop is offered once, and a node is no child of itself.
TEST_F(Scene, EnumerationBeforeCommitEndsOnLoopsOfParentLinks) {
    ox_DUMMY* a = scene_->CreateDummy();
    ox_DUMMY* b = scene_->CreateDummy();
    ox_DUMMY* c = scene_->CreateDummy();
    a->SetParent(c);
    b->SetParent(a);
    c->SetParent(b);
    ox_DUMMY* self = scene_->CreateDummy();
    self->SetParent(self);
    std::vector<ox_NODE*> seen;
    EXPECT_EQ(scene_->EnumNodes(a, 0x11F, Collect, &seen), 1);
    EXPECT_EQ(seen, (std::vector<ox_NODE*>{b, c, a}));
    seen.clear();
    EXPECT_EQ(scene_->EnumNodes(self, 0x31F, Collect, &seen), 1);
    EXPECT_EQ(seen, std::vector<ox_NODE*>{self}) << "offered as the parent, never as its own child";
}

// The subtree a move carries: every node below through the parent links, before the commit (from
// the node list) and after it (from the child chains), each once; a node re-parented after the
// commit leaves its old parent's subtree.
TEST_F(Scene, SubtreesFollowTheParentLinksBeforeAndAfterTheCommit) {
    std::mt19937 random(120);
    std::vector<ox_NODE*> nodes;
    for (int i = 0; i < 120; ++i)
        nodes.push_back(i % 3 ? static_cast<ox_NODE*>(scene_->CreateDummy()) : Box(nullptr, 0));
    std::vector<ox_NODE*> ranked = nodes;
    std::shuffle(ranked.begin(), ranked.end(), random);
    for (size_t r = 1; r < ranked.size(); ++r)
        if (random() % 6)
            ranked[r]->SetParent(ranked[random() % r]);
    auto below = [&](ox_NODE* node) {
        std::set<ox_NODE*> found{node};
        for (bool grew = true; grew;) {
            grew = false;
            for (ox_NODE* n : nodes)
                if (n->Parent() && found.count(n->Parent()) && found.insert(n).second)
                    grew = true;
        }
        return found;
    };
    auto expectSubtrees = [&] {
        for (ox_NODE* node : nodes) {
            const std::vector<ox_NODE*> subtree = OxSceneSubtreeOf(scene_, node);
            ASSERT_EQ(subtree.front(), node);
            const std::set<ox_NODE*> unique(subtree.begin(), subtree.end());
            EXPECT_EQ(unique.size(), subtree.size()) << "each node once";
            EXPECT_EQ(unique, below(node));
            for (size_t i = 1; i < subtree.size(); ++i)
                EXPECT_TRUE(std::find(subtree.begin(), subtree.begin() + static_cast<std::ptrdiff_t>(i),
                                      subtree[i]->Parent()) != subtree.begin() + static_cast<std::ptrdiff_t>(i))
                    << "a parent comes before its children";
        }
    };
    {
        SCOPED_TRACE("before the commit");
        expectSubtrees();
    }
    scene_->Commit(0);
    {
        SCOPED_TRACE("after the commit");
        expectSubtrees();
    }
    // A node moved to another parent after the commit is no longer carried by the old one.
    ox_NODE* moved = nullptr;
    for (ox_NODE* n : nodes)
        if (n->Parent() && n->Parent()->Parent())
            moved = n;
    ASSERT_NE(moved, nullptr);
    ox_NODE* oldParent = moved->Parent();
    moved->SetParent(nullptr);
    const std::vector<ox_NODE*> subtree = OxSceneSubtreeOf(scene_, oldParent);
    EXPECT_EQ(std::find(subtree.begin(), subtree.end(), moved), subtree.end());
}

TEST_F(Scene, DetachAndDeleteMesh) {
    ox_DUMMY* parent = scene_->CreateDummy();
    parent->SetCommitted(true);
    ox_MESH* first = Box(parent, 0);
    ox_MESH* second = Box(parent, 1);
    parent->SetFirstChild(first);
    first->SetNextSibling(second);
    scene_->SelectNode(first, 1, 0);
    g_commands.clear();
    EXPECT_EQ(first->Release(), 0);  // destroyed through the scene
    EXPECT_EQ(CountOf(257), 1);
    EXPECT_EQ(parent->FirstChild(), second);
    EXPECT_EQ(scene_->Meshes()->Count(), 1);
    EXPECT_EQ(scene_->AllNodes()->IndexOf(first), -1);
    EXPECT_EQ(scene_->Selection()->Count(), 0);
    EXPECT_EQ(scene_->DeleteMesh(nullptr), 0);
}

TEST_F(Scene, PoolAndUserData) {
    EXPECT_EQ(scene_->AllocFromPool(0), nullptr);
    auto* big = static_cast<unsigned char*>(scene_->AllocFromPool(70000));
    ASSERT_NE(big, nullptr);
    big[69999] = 1;  // the whole request is there (AddressSanitizer checks)
    EXPECT_NE(scene_->AllocFromPool(65536), nullptr);

    EXPECT_EQ(scene_->SetUserData(7, 1, "0123456789", 10), 1);
    EXPECT_EQ(scene_->SetUserData(7, 1, "abcd", 4), 1);
    char buffer[16] = {};
    EXPECT_EQ(scene_->GetUserData(7, 1, buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer), "abcd");
    EXPECT_EQ(scene_->GetUserData(7, 1, nullptr, 0), 4u);
    EXPECT_EQ(scene_->SetUserData(7, 2, nullptr, 4), 0);

    ox_MESH* mesh = scene_->CreateMesh();
    const auto owner = reinterpret_cast<uintptr_t>(mesh);
    EXPECT_EQ(scene_->SetUserData(owner, 1, "x", 1), 1);
    mesh->Release();
    EXPECT_EQ(scene_->GetUserData(owner, 1, nullptr, 0), 0u);
}

TEST_F(Scene, CloneOfACommittedMaterialSharesItsPictures) {
    int destroyed = 0;
    MATERIAL3D* material = scene_->CreateMaterial();
    auto* picture = new CountingPicture(&destroyed);
    material->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(picture));
    material->SetCommitted(true);
    auto* copy = static_cast<MATERIAL3D*>(material->Clone(0));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsCommitted());
    EXPECT_EQ(scene_->Materials()->IndexOf(copy), 2);
    EXPECT_EQ(copy->GetChannelPicture(0), picture);
    EXPECT_EQ(picture->RefCount(), 3);
    EXPECT_EQ(copy->pictureMask, 1u);
    picture->Release();
    // The default material and a material in use stay.
    EXPECT_EQ(scene_->DefaultMaterial()->Release(), 0);
    EXPECT_EQ(scene_->Materials()->Count(), 3);
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->material = copy;
    EXPECT_EQ(copy->Destroy(), 0);
    mesh->material = nullptr;
    EXPECT_EQ(copy->Destroy(), 1);
    EXPECT_EQ(scene_->Materials()->Count(), 2);
    EXPECT_EQ(destroyed, 0);
}

// A driver that only has a window: enough for the scene's redraw requests.
class WindowDriver final : public TestNullDriver {
public:
    explicit WindowDriver(HWND window) { header.window = window; }
    const char* GetName() override { return "window"; }
    int Reset() override { return 0; }
    int Attach(HWND w, ox_SCENE*) override {
        header.window = w;
        return 1;
    }
    int Resize(int, int) override { return 0; }
    int Lock(int) override { return 0; }
    int ClearBackground(COLORREF) override { return 0; }
    int Notify(int code, void*) override {
        notices.push_back(code);
        return 0;
    }
    std::vector<int> notices;

private:
    ~WindowDriver() override = default;
};

bool HasUpdate(HWND window) {
    RECT r{};
    return GetUpdateRect(window, &r, FALSE) != 0;
}

TEST_F(Scene, RedrawInsideAnUpdateWaitsForTheLastEndUpdate) {
    WNDCLASSW cls = {};
    cls.lpfnWndProc = DefWindowProcW;
    cls.lpszClassName = u"SceneTestView";
    RegisterClassW(&cls);
    HWND window = CreateWindowExW(0, u"SceneTestView", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ValidateRect(window, nullptr);
    auto* driver = new WindowDriver(window);
    scene_->SetDriver(driver);

    scene_->BeginUpdate();
    scene_->BeginUpdate();
    scene_->Invalidate(8);
    scene_->Invalidate(8);
    EXPECT_FALSE(HasUpdate(window));
    scene_->EndUpdate();
    EXPECT_FALSE(HasUpdate(window));
    scene_->EndUpdate();
    EXPECT_TRUE(HasUpdate(window));
    ValidateRect(window, nullptr);
    scene_->EndUpdate();  // unbalanced: nothing more
    EXPECT_FALSE(HasUpdate(window));

    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetCommitted(true);
    g_commands.clear();
    mesh->SetName("renamed");
    ASSERT_EQ(CountOf(256), 1);
    EXPECT_EQ(g_commands[0].b, 0x40000000);
    EXPECT_EQ(mesh->Flags() & kOxNodeChangeBits, 0u);

    scene_->Release();  // tells and releases the driver
    scene_ = nullptr;
    DestroyWindow(window);
}

}  // namespace

namespace {

TEST_F(Scene, MovedNodesReportWhatTheyChangeAndReaimTheirFollowers) {
    ox_MESH* mesh = scene_->CreateMesh();
    ox_LIGHT* light = scene_->CreateLight();
    ox_CAMERA* camera = scene_->CreateCamera();
    ox_CAMERA* active = scene_->CreateCamera();
    ox_DUMMY* dummy = scene_->CreateDummy();
    ox_BONE* bone = scene_->CreateBone();
    active->MakeActive();
    const struct {
        ox_NODE* node;
        int bits;
    } kMoves[] = {{mesh, 1}, {light, 2}, {camera, 4}, {active, 0xC}, {dummy, 1}, {bone, 0x20}};
    for (const auto& m : kMoves) {
        SCOPED_TRACE(m.bits);
        EXPECT_EQ(scene_->OnNodeMoved(m.node), m.bits);
    }

    // A dummy followed by a light and the active camera: both are re-aimed.
    light->target = dummy;
    active->SetTargetNode(dummy);
    dummy->SetFlags(dummy->Flags() | kOxNodeIsTarget);
    EXPECT_EQ(scene_->OnNodeMoved(dummy), 1 | 2 | 0xC);
    EXPECT_NE(dummy->Flags() & kOxNodeIsTarget, 0u);

    // Nobody follows the mesh: its stale target flag goes.
    mesh->SetFlags(mesh->Flags() | kOxNodeIsTarget);
    EXPECT_EQ(scene_->OnNodeMoved(mesh), 1);
    EXPECT_EQ(mesh->Flags() & kOxNodeIsTarget, 0u);
}

// What a relighting pass (every mesh told its lighting changed) leaves of valid flags: a mesh loses
// the bits of a move (0xFDE6), and every ancestor of a mesh keeps only its cached-bounds bit.
uint32_t AfterRelighting(uint32_t before, bool mesh, bool aboveAMesh) {
    return before & (mesh ? ~0xFDE6u : ~0u) & (aboveAMesh ? uint32_t{kOxValidCachedBounds} : ~0u);
}

// Random trees of meshes and dummies, their valid flags made anew between passes: each pass reduces
// exactly the ancestors of meshes, whatever an earlier pass met.
TEST_F(Scene, RelightingReducesTheAncestorsOfEveryMeshAndNothingElse) {
    std::mt19937 random(112);
    constexpr int kNodes = 300;
    std::vector<ox_NODE*> nodes;
    std::vector<bool> isMesh;
    std::uniform_int_distribution<int> coin(0, 2);
    for (int i = 0; i < kNodes; ++i) {
        const int roll = coin(random);
        ox_NODE* parent = nullptr;
        if (i > 0 && roll != 0)
            parent = nodes[std::uniform_int_distribution<int>(std::max(0, i - 8), i - 1)(random)];
        const bool mesh = coin(random) == 0;
        ox_NODE* node = mesh ? static_cast<ox_NODE*>(Box(parent, static_cast<float>(i))) : scene_->CreateDummy();
        node->SetParent(parent);
        nodes.push_back(node);
        isMesh.push_back(mesh);
    }
    std::vector<bool> aboveAMesh(kNodes, false);
    for (int i = 0; i < kNodes; ++i)
        if (isMesh[static_cast<size_t>(i)])
            for (ox_NODE* up = nodes[static_cast<size_t>(i)]->Parent(); up; up = up->Parent())
                aboveAMesh[static_cast<size_t>(std::find(nodes.begin(), nodes.end(), up) - nodes.begin())] = true;
    for (int pass = 0; pass < 4; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<uint32_t> before;
        for (ox_NODE* node : nodes) {
            if (coin(random) != 0)
                node->Update(kOxValidViewMatrix | kOxValidCachedBounds);
            before.push_back(node->ValidFlags());
        }
        scene_->Invalidate(0x20);
        for (int i = 0; i < kNodes; ++i) {
            const auto k = static_cast<size_t>(i);
            ASSERT_EQ(nodes[k]->ValidFlags(), AfterRelighting(before[k], isMesh[k], aboveAMesh[k])) << "node " << i;
        }
    }
}

// A chain of meshes under a chain of dummies, deeper than any scene in the wild: relighting it walks
// the chain once (taking every mesh's ancestors in turn would take hours here).
TEST_F(Scene, RelightingADeepChainReducesEveryAncestor) {
    constexpr int kDummies = 200000;
    constexpr int kMeshes = 50000;
    std::vector<ox_NODE*> chain;
    ox_NODE* parent = nullptr;
    for (int i = 0; i < kDummies + kMeshes; ++i) {
        ox_NODE* node = i < kDummies ? static_cast<ox_NODE*>(scene_->CreateDummy()) : Box(nullptr, 0);
        node->SetParent(parent);
        chain.push_back(parent = node);
    }
    std::vector<uint32_t> before;
    for (ox_NODE* node : chain) {
        node->Update(kOxValidViewMatrix);  // the bounds bit would gather every node below
        if (node->NodeType() == kOxNodeMesh)
            static_cast<ox_MESH*>(node)->UpdateBounds();
        before.push_back(node->ValidFlags());
    }
    scene_->Invalidate(0x20);
    for (size_t i = 0; i < chain.size(); ++i) {
        const bool mesh = i >= kDummies;
        ASSERT_EQ(chain[i]->ValidFlags(), AfterRelighting(before[i], mesh, i + 1 < chain.size())) << "node " << i;
    }
}

TEST_F(Scene, PrivateSettingsAndColoursStayInTheirScene) {
    const COLORREF engineColour = OxDefaultViewColors()[3];
    ASSERT_EQ(scene_->MakePrivateSettings(), 1);
    EXPECT_TRUE(scene_->HasPrivateSettings());
    scene_->MutableSettings().defaultRenderMode = 6;
    scene_->SetViewColor(3, 0x123456);

    ox_SCENE* other = ox_SCENE::Create();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->Settings().defaultRenderMode, 8);
    EXPECT_EQ(other->GetViewColor(3), engineColour);
    EXPECT_EQ(scene_->GetViewColor(3), 0x123456u);
    EXPECT_EQ(scene_->Settings().size, static_cast<int32_t>(sizeof(ox_SCENESETTINGS)));
    other->Release();
    EXPECT_EQ(OxDefaultViewColors()[3], engineColour);
}

// A list view that records what it wraps and whether it was released.
struct ViewLog {
    std::vector<ox_PTRLIST*> wrapped;
    int released = 0;
} g_views;

class RecordingView final : public StubList {
public:
    int Destroy() override {
        ++g_views.released;
        delete this;
        return 1;
    }

private:
    ~RecordingView() = default;
};

ox_LIST* MakeView(ox_PTRLIST* list) {
    g_views.wrapped.push_back(list);
    return new RecordingView;
}

TEST_F(Scene, ListViewsWrapTheListsAndGoWithTheScene) {
    EXPECT_EQ(scene_->View(ox_SCENE::kViewMeshes), nullptr);  // no maker installed
    g_views = {};
    OxListViewFn previous = OxSetListViewHook(MakeView);
    ox_SCENE* scene = ox_SCENE::Create();
    ASSERT_NE(scene, nullptr);
    const std::vector<ox_PTRLIST*> expected = {scene->Meshes(), scene->Lights(), scene->Cameras(), scene->AllNodes(),
                                               scene->Materials()};
    EXPECT_EQ(g_views.wrapped, expected);
    EXPECT_NE(scene->View(ox_SCENE::kViewMaterials), nullptr);
    EXPECT_EQ(scene->AutoLightView(), nullptr);
    scene->Release();
    EXPECT_EQ(g_views.released, 5);
    OxSetListViewHook(previous);
}

// The "primitive3d" extension of a plug-in: records the requests it gets.
class PrimitiveMaker final : public ox_PRIMITIVEMAKER {
public:
    int Destroy() override { return 0; }
    int Operation4(intptr_t) override { return 0; }
    int Operation5(intptr_t) override { return 0; }
    int Create(ox_PRIMITIVEREQUEST* request) override {
        last = *request;
        return 77;
    }
    ox_PRIMITIVEREQUEST last = {};
} g_maker;
int g_extensionAsks = 0;

void* FindExtension(const char* name) {
    ++g_extensionAsks;
    return std::string(name) == "primitive3d" ? &g_maker : nullptr;
}

TEST_F(Scene, PrimitivesComeFromThePluginExtension) {
    EXPECT_EQ(scene_->CreatePrimitive(2, 5), 0);  // nobody supplies one
    OxExtensionFn previous = OxSetExtensionHook(FindExtension);
    g_extensionAsks = 0;
    EXPECT_EQ(scene_->CreatePrimitive(2, 5), 77);
    EXPECT_EQ(scene_->CreatePrimitive(3, -1), 77);
    EXPECT_EQ(g_extensionAsks, 1);
    EXPECT_EQ(g_maker.last.scene, scene_);
    EXPECT_EQ(g_maker.last.kind, 3);
    EXPECT_EQ(g_maker.last.parameter, -1);
    OxSetExtensionHook(previous);
}

// ---- Nodes leaving the scene ---------------------------------------------------------------------------

// Every kind of pointer the scene's objects keep to another node, each cut by destroying that node:
// afterwards a frame and an animation step must touch nothing that was freed (ASan checks).
TEST_F(Scene, WhatPointedAtADestroyedNodeForgetsIt) {
    ox_CAMERA* camera = scene_->CreateCamera();
    camera->MakeActive();
    scene_->SetViewportSize(200, 100, 1);
    scene_->SetDriver(new TestNullDriver);

    // A skinned triangle with two bones.
    ox_MESH* skinned = scene_->CreateMesh();
    skinned->SetVertexCount(3, 0);
    skinned->vertices[0] = {0, 0, 0};
    skinned->vertices[1] = {1, 0, 0};
    skinned->vertices[2] = {0, 1, 0};
    ox_MATRIX identity;
    identity.SetIdentity();
    ox_BONE* bones[2] = {scene_->CreateBone(), scene_->CreateBone()};
    for (ox_BONE* bone : bones) {
        bone->SetMatrix(&identity);
        bone->SetPivotMatrix(&identity);
    }
    auto* skin = static_cast<ox_SKIN*>(scene_->GetSkin(skinned));
    ASSERT_NE(skin, nullptr);
    for (int v = 0; v < 3; ++v) {
        ASSERT_EQ(skin->AddInfluence(v, bones[0], 0.5f), 1);
        ASSERT_EQ(skin->AddInfluence(v, bones[1], 0.5f), 1);
    }
    ASSERT_EQ(skin->Compile(), 1);

    ox_LIGHT* spot = scene_->CreateLight();
    spot->kind = kOxLightSpot;
    spot->target = scene_->CreateDummy();
    camera->SetTargetNode(scene_->CreateDummy());

    // A distance label between a point on a mesh and a free point.
    ox_MESH* anchorMesh = Box(nullptr, 5);
    ox_SPRITE* sprite = scene_->CreateSprite();
    sprite->kind = kOxSpriteDistance;
    sprite->anchors[0].mesh = anchorMesh;
    sprite->anchors[0].indices[0] = sprite->anchors[0].indices[1] = sprite->anchors[0].indices[2] = 1;
    sprite->anchors[0].weights[0] = 1;
    sprite->anchors[1].points[0] = {0, 0, 0};

    // An animated node, and a value track on one of its properties; nothing prepared yet.
    ox_NODE* animated = scene_->CreateDummy();
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    ASSERT_NE(animation, nullptr);
    const ox_VECTOR away = {3, 0, 0};
    animation->GetNodeAnimation(animated)->AddPositionKey(1)->SetValue(&away);
    animation->GetNodeAnimation(scene_->CreateDummy())->AddPositionKey(1)->SetValue(&away);
    ASSERT_NE(animation->GetValueTrack(animated, 100), nullptr);

    scene_->Commit(0);
    scene_->RenderFrame(nullptr, nullptr, 0);
    const ox_VECTOR anchored = ox_SPRITE::ComputeAnchor(sprite->anchors[0]);

    EXPECT_EQ(bones[0]->Destroy(), 1);
    EXPECT_EQ(skin->GetBoneCount(), 1);
    EXPECT_EQ(skin->GetInfluenceCount(0), 1);
    EXPECT_EQ(spot->target->Destroy(), 1);
    EXPECT_EQ(spot->target, nullptr);
    EXPECT_EQ(camera->target->Destroy(), 1);
    EXPECT_EQ(camera->target, nullptr);
    EXPECT_EQ(anchorMesh->Destroy(), 1);
    EXPECT_EQ(sprite->anchors[0].mesh, nullptr);
    EXPECT_EQ(sprite->anchors[0].points[0].x, anchored.x) << "the label stays where the mesh put it";
    EXPECT_EQ(animated->Destroy(), 1);
    EXPECT_EQ(animation->GetNodeAnimationCount(), 1);
    EXPECT_EQ(animation->GetValueTrackCount(), 0);

    // Everything that is left moves, and is drawn and animated again.
    bones[1]->SetMatrix(&identity);
    scene_->OnNodeMoved(bones[1]);
    spot->Invalidate(4);
    sprite->Invalidate(4);
    scene_->Invalidate(10);
    scene_->RenderFrame(nullptr, nullptr, 0);
    EXPECT_EQ(animation->Prepare(0), 1);
    animation->SetTime(0.5f);
    scene_->RenderFrame(nullptr, nullptr, 0);
}

// A destroyed node hands its children to its own parent (or leaves them at the top), in their order
// and where they stand; afterwards invalidating and animating them touches nothing freed (ASan).
TEST_F(Scene, ChildrenOfADestroyedNodeGoToItsParent) {
    ox_DUMMY* top = scene_->CreateDummy();
    ox_DUMMY* middle = scene_->CreateDummy();
    middle->SetParent(top);
    ox_MESH* first = Box(middle, 1);
    ox_MESH* second = Box(middle, 2);
    ox_DUMMY* lone = scene_->CreateDummy();
    ox_MESH* orphan = Box(lone, 3);
    ox_DUMMY* unlinked = scene_->CreateDummy();  // destroyed before the children are chained
    ox_MESH* late = Box(unlinked, 4);
    ox_MATRIX placed;
    placed.SetIdentity();
    placed.m[3][0] = 7;
    placed.m[3][1] = -2;
    second->SetMatrix(&placed);
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    ASSERT_NE(animation, nullptr);
    const ox_VECTOR away = {3, 0, 0};
    for (ox_NODE* node : {static_cast<ox_NODE*>(first), static_cast<ox_NODE*>(orphan), static_cast<ox_NODE*>(late)})
        animation->GetNodeAnimation(node)->AddPositionKey(1)->SetValue(&away);
    EXPECT_EQ(unlinked->Destroy(), 1);
    EXPECT_EQ(late->Parent(), nullptr);
    scene_->Commit(0);
    std::vector<ox_NODE*> chain;
    for (ox_NODE* c = middle->FirstChild(); c; c = c->NextSibling())
        chain.push_back(c);
    ASSERT_EQ(chain.size(), 2u);

    EXPECT_EQ(middle->Destroy(), 1);
    EXPECT_EQ(lone->Destroy(), 1);

    EXPECT_EQ(first->Parent(), top);
    EXPECT_EQ(second->Parent(), top);
    EXPECT_EQ(orphan->Parent(), nullptr);
    std::vector<ox_NODE*> topChain;
    for (ox_NODE* c = top->FirstChild(); c; c = c->NextSibling())
        topChain.push_back(c);
    EXPECT_EQ(topChain, chain);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(second->Matrix().m[r][c], placed.m[r][c]) << r << "," << c;
    int visited = 0;
    EXPECT_EQ(scene_->EnumNodes(top, 0x11F, CountNode, &visited), 1);
    EXPECT_EQ(visited, 2);

    for (ox_MESH* mesh : {first, second, orphan, late})
        mesh->Invalidate(kOxValidCachedBounds | kOxValidViewMatrix);
    EXPECT_EQ(animation->Prepare(0), 1);
    animation->SetTime(0.5f);
    ox_BOX box;
    EXPECT_EQ(top->GetBounds(&box, /*recursive=*/1), 1);
}

// ---- Saving through the scene's writer ----------------------------------------------------------------

// A writer as format plug-ins write: the body first, then back to the start to fill in the header
// with what it now knows. kSceneBytes of body.
constexpr size_t kSceneBytes = 105 * 1024;
int g_saveCalls = 0;

int WriteBodyThenPatchHeader(ox_SCENE*, ox_STREAM* out, const GUID*) {
    ++g_saveCalls;
    const std::string body(kSceneBytes, 'b');
    out->Write("HDR?", 4);
    out->Write(body.data(), body.size());
    out->Seek(0, 0);
    out->Write("HDR!", 4);
    return 1;
}

class SceneSave : public Scene {
protected:
    void SetUp() override {
        Scene::SetUp();
        previousFiles_ = OxSceneFiles();
        OxSceneFileHooks hooks{};
        hooks.save = WriteBodyThenPatchHeader;
        OxSetSceneFileHooks(&hooks);
        g_saveCalls = 0;
        dir_ = folder_.path() / "files";
        fs::create_directories(dir_);
    }
    void TearDown() override {
        OxSetSceneFileHooks(&previousFiles_);
        Scene::TearDown();
    }
    int Save(const fs::path& path) { return scene_->SaveFile(OxToWide(path.string()).c_str(), &kAnyType, 0); }
    // Saves in a child process whose files may grow to limit bytes (0: no limit). The child's exit
    // status: 0 when SaveFile answered 0 after one call of the writer.
    int SaveFailsInAChild(const fs::path& path, rlim_t limit) {
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limit, limit};
            if (limit && setrlimit(RLIMIT_FSIZE, &size) != 0)
                _exit(10);
            _exit(Save(path) == 0 && g_saveCalls == 1 ? 0 : 11);
        }
        int status = -1;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
    std::vector<std::string> Entries(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static constexpr GUID kAnyType{};
    OxSceneFileHooks previousFiles_{};
    fs::path dir_;
};

// A full disk (here a file-size limit) cuts the body; the writer's seek back to the header must not
// make the cut file look whole.
// What a partial save hands the writer: the scene's lists and each listed node's parent and save
// mark, as the writer sees them.
struct SavedLists {
    std::vector<void*> nodes, meshes, lights, cameras;
    std::vector<ox_NODE*> parents;
    bool marked = true;
};
SavedLists g_saved;

std::vector<void*> ItemsOf(const ox_PTRLIST* list) { return {list->Items(), list->Items() + list->Count()}; }

int RecordSavedLists(ox_SCENE* scene, ox_STREAM*, const GUID*) {
    g_saved = {ItemsOf(scene->AllNodes()), ItemsOf(scene->Meshes()), ItemsOf(scene->Lights()), ItemsOf(scene->Cameras()),
               {}, true};
    for (void* item : g_saved.nodes) {
        g_saved.parents.push_back(static_cast<ox_NODE*>(item)->Parent());
        g_saved.marked = g_saved.marked && (static_cast<ox_NODE*>(item)->Flags() & kOxNodeSaveMark);
    }
    return 1;
}

// Saves of the visible (1), selected (2) and marked (3) nodes: the writer sees those nodes in list
// order, in their kind lists too, each a root where its parent stays out; the selected ones bring
// everything below them, a node added after the commit included. The scene is whole again after.
TEST_F(SceneSave, PartialSavesHandTheWriterTheChosenNodes) {
    OxSceneFileHooks hooks{};
    hooks.save = RecordSavedLists;
    OxSetSceneFileHooks(&hooks);
    std::map<std::string, ox_NODE*> n;
    n["A"] = scene_->CreateMesh();
    n["A1"] = scene_->CreateDummy();
    n["A11"] = scene_->CreateMesh();
    n["B"] = scene_->CreateLight();
    n["B1"] = scene_->CreateMesh();
    n["B11"] = scene_->CreateCamera();
    n["C"] = scene_->CreateCamera();
    n["C1"] = scene_->CreateMesh();
    n["A1"]->SetParent(n["A"]);
    n["A11"]->SetParent(n["A1"]);
    n["B1"]->SetParent(n["B"]);
    n["B11"]->SetParent(n["B1"]);
    n["C1"]->SetParent(n["C"]);
    for (const char* hidden : {"A1", "B", "C1"})
        n[hidden]->SetFlags(n[hidden]->Flags() | kOxNodeHidden);
    for (const char* chosen : {"A11", "B"})
        n[chosen]->SetFlags(n[chosen]->Flags() | kOxNodeSaveChosen);
    scene_->Commit(0);
    n["L"] = scene_->CreateMesh();  // late: after the commit, under a selected node
    n["L"]->SetParent(n["A"]);
    scene_->SelectNode(n["A"], 1, 1);
    scene_->SelectNode(n["B1"], 1, 1);
    scene_->SelectNode(n["B11"], 1, 1);  // inside a selected subtree: saved once

    const auto names = [&](const std::vector<void*>& items) {
        std::string text;
        for (void* item : items)
            for (const auto& [name, node] : n)
                if (node == item)
                    text += (text.empty() ? "" : " ") + name;
        return text;
    };
    const SavedLists before = {ItemsOf(scene_->AllNodes()), ItemsOf(scene_->Meshes()), ItemsOf(scene_->Lights()),
                               ItemsOf(scene_->Cameras()), {}, false};
    std::vector<ox_NODE*> parents;
    for (void* item : before.nodes)
        parents.push_back(static_cast<ox_NODE*>(item)->Parent());
    const struct {
        int mode;
        const char* nodes;
        const char* meshes;
        const char* lights;
        const char* cameras;
        const char* roots;  // the saved nodes whose parent link the writer sees cut
    } kModes[] = {
        {1, "A A11 B1 B11 C L", "A A11 B1 L", "", "B11 C", "A11 B1"},
        {2, "A A1 A11 B1 B11 L", "A A11 B1 L", "", "B11", "B1"},
        {3, "A11 B", "A11", "B", "", "A11"},
    };
    for (const auto& c : kModes) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        g_saved = {};
        ASSERT_NE(scene_->SaveFile(OxToWide((dir_ / "part.tst").string()).c_str(), &kAnyType, c.mode), 0);
        EXPECT_EQ(names(g_saved.nodes), c.nodes);
        EXPECT_EQ(names(g_saved.meshes), c.meshes);
        EXPECT_EQ(names(g_saved.lights), c.lights);
        EXPECT_EQ(names(g_saved.cameras), c.cameras);
        EXPECT_TRUE(g_saved.marked);
        std::vector<void*> cut;
        for (size_t i = 0; i < g_saved.nodes.size(); ++i) {
            auto* node = static_cast<ox_NODE*>(g_saved.nodes[i]);
            const auto at = std::find(before.nodes.begin(), before.nodes.end(), node) - before.nodes.begin();
            ox_NODE* parent = parents[static_cast<size_t>(at)];
            if (!parent)
                continue;
            if (g_saved.parents[i])
                EXPECT_EQ(g_saved.parents[i], parent) << names({node}) << " keeps its parent";
            else
                cut.push_back(node);
        }
        EXPECT_EQ(names(cut), c.roots);

        EXPECT_EQ(ItemsOf(scene_->AllNodes()), before.nodes);
        EXPECT_EQ(ItemsOf(scene_->Meshes()), before.meshes);
        EXPECT_EQ(ItemsOf(scene_->Lights()), before.lights);
        EXPECT_EQ(ItemsOf(scene_->Cameras()), before.cameras);
        for (size_t i = 0; i < before.nodes.size(); ++i) {
            auto* node = static_cast<ox_NODE*>(before.nodes[i]);
            EXPECT_EQ(node->Parent(), parents[i]);
            EXPECT_FALSE(node->Flags() & kOxNodeSaveMark);
        }
    }
}

TEST_F(SceneSave, AWriteThatFailedIsNotForgottenByASeek) {
    const fs::path target = dir_ / "scene.dat";
    const std::string old(80000, 'o');
    oxtest::WriteAll(target, old);
    EXPECT_EQ(SaveFailsInAChild(target, 57 * 1024), 0) << "SaveFile must answer 0";
    EXPECT_EQ(oxtest::ReadAll(target), old);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"scene.dat"});

    // Without the limit the same writer saves the whole file.
    EXPECT_EQ(Save(target), 1);
    const std::string saved = oxtest::ReadAll(target);
    EXPECT_EQ(saved.size(), kSceneBytes + 4);
    EXPECT_EQ(saved.substr(0, 4), "HDR!");
}

// Writers that lose bytes where the stream cannot tell them at once: small writes that stay in the
// file stream's buffer until the save ends, and writes through a read window.
int WriteSmallPieces(ox_SCENE*, ox_STREAM* out, const GUID*) {
    ++g_saveCalls;
    const std::string piece(40, 'p');
    for (size_t put = 0; put < 60 * 1024; put += piece.size())
        if (out->Write(piece.data(), piece.size()) != piece.size())
            return 0;
    return 1;
}

int WriteThroughAReadWindow(ox_SCENE*, ox_STREAM* out, const GUID*) {
    ++g_saveCalls;
    out->Write("HDR!", 4);
    ox_BUFFERED_STREAM window(out, 4096);
    window.Write("body", 4);  // the writer does not look at the count
    return 1;
}

TEST_F(SceneSave, BytesLostOnTheWayToTheFileFailTheSave) {
    const fs::path target = dir_ / "scene.dat";
    const std::string old(1000, 'o');
    oxtest::WriteAll(target, old);
    const struct {
        const char* what;
        int (*writer)(ox_SCENE*, ox_STREAM*, const GUID*);
        rlim_t limit;  // file-size limit of the saving process, 0 for none
    } kCases[] = {
        {"the last buffered bytes refused (a file-size limit below them)", WriteSmallPieces, 57 * 1024},
        {"bytes written through a read window", WriteThroughAReadWindow, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxSceneFileHooks hooks{};
        hooks.save = c.writer;
        OxSetSceneFileHooks(&hooks);
        EXPECT_EQ(SaveFailsInAChild(target, c.limit), 0) << "SaveFile must answer 0";
        EXPECT_EQ(oxtest::ReadAll(target), old);
        EXPECT_EQ(Entries(dir_), std::vector<std::string>{"scene.dat"});
    }
    // Without the limit the small pieces make the whole file.
    OxSceneFileHooks hooks{};
    hooks.save = WriteSmallPieces;
    OxSetSceneFileHooks(&hooks);
    EXPECT_EQ(Save(target), 1);
    EXPECT_EQ(oxtest::ReadAll(target), std::string(60 * 1024, 'p'));
}

// The user's file stays what it was: its mode, its being write-protected, its being a link.
TEST_F(SceneSave, TheSavedFileKeepsWhatTheUserMadeOfIt) {
    const fs::path& dir = dir_;
    oxtest::WriteAll(dir / "shared.dat", "old");
    ASSERT_EQ(chmod((dir / "shared.dat").c_str(), 0644), 0);
    oxtest::WriteAll(dir / "locked.dat", "keep");
    ASSERT_EQ(chmod((dir / "locked.dat").c_str(), 0444), 0);
    fs::create_directories(dir / "real");
    oxtest::WriteAll(dir / "real" / "named.dat", "old");
    ASSERT_EQ(chmod((dir / "real" / "named.dat").c_str(), 0640), 0);
    fs::create_symlink("real/named.dat", dir / "link.dat");

    EXPECT_EQ(Save(dir / "shared.dat"), 1);
    struct stat st {};
    ASSERT_EQ(stat((dir / "shared.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kSceneBytes + 4));

    EXPECT_EQ(Save(dir / "locked.dat"), 0);
    EXPECT_EQ(oxtest::ReadAll(dir / "locked.dat"), "keep");

    EXPECT_EQ(Save(dir / "link.dat"), 1);
    EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
    EXPECT_EQ(oxtest::ReadAll(dir / "real" / "named.dat").size(), kSceneBytes + 4);
    ASSERT_EQ(stat((dir / "real" / "named.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"link.dat", "locked.dat", "real", "shared.dat"}));
    EXPECT_EQ(Entries(dir / "real"), std::vector<std::string>{"named.dat"});
}

}  // namespace
