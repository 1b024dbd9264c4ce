// The child chains at their edges: nodes added or given another parent after the commit, walks
// whose callbacks destroy nodes on the way, and many nodes detached or destroyed at once.
#include "ox_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ox_animation.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scenelink.h"
#include "ox_stream.h"
#include "scene_doubles.h"

namespace {

std::vector<ox_NODE*> ChainOf(const ox_NODE* parent) {
    std::vector<ox_NODE*> chain;
    for (ox_NODE* c = parent->FirstChild(); c && chain.size() < 100000; c = c->NextSibling())
        chain.push_back(c);
    return chain;
}

int Collect(ox_NODE* node, void* user) {
    static_cast<std::vector<ox_NODE*>*>(user)->push_back(node);
    return 1;
}

std::set<ox_NODE*> AsSet(const std::vector<ox_NODE*>& nodes) { return {nodes.begin(), nodes.end()}; }

float X(const ox_NODE* node) { return node->Matrix().m[3][0]; }

void MoveAlongX(ox_NODE* node, float dx) {
    ox_MATRIX t;
    t.SetIdentity();
    t.m[3][0] = dx;
    node->Transform(&t);
}

std::string NameOf(ox_NAMED* object) {
    char text[32] = {};
    object->GetName(text, sizeof text);
    return text;
}

// What detaching sends, by node name: command 257 and host query 17, in order.
std::vector<std::string> g_told;

int RecordDetach(int command, intptr_t a, intptr_t) {
    if (command == 257)
        g_told.push_back("257 " + NameOf(reinterpret_cast<ox_NAMED*>(a)));
    if (command == 265)
        g_told.push_back("265");
    return 0;
}

int RecordHost(ox_SCENE*, int query, intptr_t a, intptr_t, float*) {
    if (query == 17)
        g_told.push_back("17 " + NameOf(reinterpret_cast<ox_NAMED*>(a)));
    return 0;
}

class SceneLinks : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        g_told.clear();
        OpenScene(RecordDetach);
        ASSERT_NE(scene_, nullptr);
    }
    void TearDown() override {
        SceneTest::TearDown();
        OxClearMessageLog();
    }
    ox_DUMMY* Dummy(ox_NODE* parent) {
        ox_DUMMY* node = scene_->CreateDummy();
        node->SetParent(parent);
        return node;
    }
    std::vector<ox_NODE*> Walk(ox_NODE* parent, int mask = 0x11F) {
        std::vector<ox_NODE*> seen;
        EXPECT_EQ(scene_->EnumNodes(parent, mask, Collect, &seen), 1);
        return seen;
    }

};

// A node added below a committed parent after the commit (and one below that) is moved with it and
// offered below it at once; the next commit chains it without offering it twice.
TEST_F(SceneLinks, NodesAddedAfterTheCommitMoveWithTheirParentAndAreOfferedBelowIt) {
    ox_DUMMY* top = Dummy(nullptr);
    ox_DUMMY* a = Dummy(top);
    ox_DUMMY* b = Dummy(top);
    scene_->Commit(0);
    ox_DUMMY* late = Dummy(a);
    ox_DUMMY* later = Dummy(late);

    MoveAlongX(top, 2);
    for (ox_NODE* node : {static_cast<ox_NODE*>(a), static_cast<ox_NODE*>(b), static_cast<ox_NODE*>(late),
                          static_cast<ox_NODE*>(later)})
        EXPECT_EQ(X(node), 2) << NameOf(node);
    const std::set<ox_NODE*> below = {a, b, late, later};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before the next commit" : "after it");
        const std::vector<ox_NODE*> walked = Walk(top);
        EXPECT_EQ(walked.size(), below.size()) << "each node once";
        EXPECT_EQ(AsSet(walked), below);
        EXPECT_EQ(Walk(a), (std::vector<ox_NODE*>{late, later}));
        const std::vector<ox_NODE*> subtree = OxSceneSubtreeOf(scene_, a);
        EXPECT_EQ(AsSet(subtree), (std::set<ox_NODE*>{a, late, later}));
        scene_->Commit(0);
    }
    EXPECT_EQ(ChainOf(a), std::vector<ox_NODE*>{late});
}

// Late nodes are looked for among themselves: a node that leaves the scene after the commit leaves
// no late node behind (its parent's chain was closed up), a late node that leaves is forgotten, and
// a late node set aside while a file is merged (whose loader commits the file's nodes) is still
// late when it comes back, though no longer at the list's end: walks and moves below its parent
// take it until the next commit chains it.
ox_SCENE* g_merging = nullptr;
int LoadADummyAndCommit(ox_STREAM*, void*, ox_SCENE* scene, uint32_t) {
    g_merging = scene;
    scene->CreateDummy();
    scene->Commit(0);
    return 0;
}

TEST_F(SceneLinks, LateNodesStayLateUntilTheCommitThatTakesThemIn) {
    ox_DUMMY* top = Dummy(nullptr);
    ox_DUMMY* gone = Dummy(top);
    ox_DUMMY* stays = Dummy(top);
    scene_->Commit(0);
    EXPECT_EQ(gone->Destroy(), 1);
    EXPECT_FALSE(scene_->NodesSinceCommit()) << "a removal alone";
    EXPECT_EQ(Walk(top), std::vector<ox_NODE*>{stays});

    ox_DUMMY* passing = Dummy(stays);
    ox_DUMMY* late = Dummy(stays);
    EXPECT_EQ(scene_->NodesAddedSinceCommit(), (std::vector<ox_NODE*>{passing, late}));
    EXPECT_EQ(passing->Destroy(), 1);
    EXPECT_EQ(scene_->NodesAddedSinceCommit(), std::vector<ox_NODE*>{late});

    const OxSceneFileHooks previous = OxSceneFiles();
    OxSceneFileHooks hooks{};
    hooks.load = LoadADummyAndCommit;
    OxSetSceneFileHooks(&hooks);
    ox_MEMORY_STREAM empty;
    ox_NODE* loaded = scene_->LoadFromStream(&empty, kOxOpenSetAside, nullptr);
    OxSetSceneFileHooks(&previous);
    ASSERT_EQ(g_merging, scene_);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->IsCommitted());
    EXPECT_FALSE(late->IsCommitted());
    EXPECT_EQ(scene_->NodesAddedSinceCommit(), std::vector<ox_NODE*>{late});
    EXPECT_EQ(scene_->AllNodes()->IndexOf(late), 2) << "ahead of the merged node";

    EXPECT_EQ(Walk(top), (std::vector<ox_NODE*>{stays, late}));
    EXPECT_EQ(AsSet(OxSceneSubtreeOf(scene_, top)), (std::set<ox_NODE*>{top, stays, late}));
    MoveAlongX(top, 5);
    EXPECT_EQ(X(late), 5);
    EXPECT_EQ(X(loaded), 0);

    scene_->Commit(0);
    EXPECT_FALSE(scene_->NodesSinceCommit());
    EXPECT_EQ(ChainOf(stays), std::vector<ox_NODE*>{late});
    EXPECT_EQ(Walk(top), (std::vector<ox_NODE*>{stays, late}));
}

// A committed node given another committed parent is no longer offered or moved under its old one;
// from the next commit on its new parent offers and moves it with its own children.
TEST_F(SceneLinks, ACommittedNodeGivenAnotherParentJoinsItAtTheNextCommit) {
    ox_DUMMY* first = Dummy(nullptr);
    ox_DUMMY* second = Dummy(nullptr);
    ox_DUMMY* moved = Dummy(first);
    ox_DUMMY* below = Dummy(moved);
    ox_DUMMY* stays = Dummy(first);
    scene_->Commit(0);
    moved->SetParent(second);

    EXPECT_EQ(Walk(first), std::vector<ox_NODE*>{stays});
    EXPECT_EQ(AsSet(OxSceneSubtreeOf(scene_, first)), (std::set<ox_NODE*>{first, stays}));
    MoveAlongX(first, 1);
    EXPECT_EQ(X(moved), 0);

    scene_->Commit(0);
    EXPECT_EQ(ChainOf(first), std::vector<ox_NODE*>{stays});
    EXPECT_EQ(ChainOf(second), std::vector<ox_NODE*>{moved});
    EXPECT_EQ(Walk(second), (std::vector<ox_NODE*>{moved, below}));
    MoveAlongX(second, 3);
    EXPECT_EQ(X(moved), 3);
    EXPECT_EQ(X(below), 3);
    EXPECT_EQ(X(stays), 1);

    // Made a top-level node, it leaves the chain at the commit and is offered among the roots.
    moved->SetParent(nullptr);
    scene_->Commit(0);
    EXPECT_TRUE(ChainOf(second).empty());
    EXPECT_EQ(Walk(nullptr, 0x8), (std::vector<ox_NODE*>{first, second, moved}));
}

// Random forests, committed, then changed the ways loaders and plug-ins change them (committed nodes
// given other parents or none, new nodes anywhere, nodes destroyed) and committed again: every
// chain then holds exactly the listed nodes whose parent links name its node, each once.
TEST_F(SceneLinks, CommitLeavesEachChainHoldingTheNodesThatNameItsParent) {
    std::mt19937 random(159);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scene_->Release();
        scene_ = ox_SCENE::Create();
        // Parents always rank lower, so no parent link loops.
        std::vector<ox_NODE*> ranked;
        auto add = [&] {
            ox_NODE* parent = ranked.empty() || random() % 4 == 0 ? nullptr : ranked[random() % ranked.size()];
            ranked.push_back(random() % 3 ? static_cast<ox_NODE*>(Dummy(parent)) : scene_->CreateLight());
            ranked.back()->SetParent(parent);
        };
        for (int i = 0; i < 80; ++i)
            add();
        scene_->Commit(0);
        for (int step = 0; step < 3; ++step) {
            for (int i = 0; i < 12; ++i) {
                const size_t r = 1 + random() % (ranked.size() - 1);
                ranked[r]->SetParent(random() % 5 == 0 ? nullptr : ranked[random() % r]);
            }
            for (int i = 0; i < 10; ++i)
                add();
            for (int i = 0; i < 4; ++i) {
                const size_t r = random() % ranked.size();
                EXPECT_EQ(ranked[r]->Destroy(), 1);
                ranked.erase(ranked.begin() + static_cast<std::ptrdiff_t>(r));
            }
            scene_->Commit(0);
            const ox_PTRLIST* nodes = scene_->AllNodes();
            std::map<const ox_NODE*, std::multiset<ox_NODE*>> named;
            for (int i = 0; i < nodes->Count(); ++i) {
                auto* node = static_cast<ox_NODE*>(nodes->Get(i));
                EXPECT_TRUE(node->IsCommitted());
                if (node->Parent())
                    named[node->Parent()].insert(node);
            }
            for (int i = 0; i < nodes->Count(); ++i) {
                auto* node = static_cast<ox_NODE*>(nodes->Get(i));
                const std::vector<ox_NODE*> chain = ChainOf(node);
                EXPECT_EQ(std::multiset<ox_NODE*>(chain.begin(), chain.end()), named[node]) << NameOf(node);
            }
        }
    }
}

// A callback that destroys the node it is offered, the one the walk offers next, or one it offered
// before, below a parent committed or not or among the roots: nothing freed is read (ASan), the
// destroyed node's child goes to the parent, and every node that stays is offered exactly once.
TEST_F(SceneLinks, WalksGoOnWhenTheirCallbackDestroysANode) {
    const struct {
        const char* what;
        int offset;  // of the doomed node from the one that destroys it, in the walk's order
    } kDoomed[] = {{"its own node", 0}, {"the next sibling", 1}, {"a sibling before", -1}};
    enum class Where { kBelowNew, kBelowCommitted, kRoots };
    for (Where where : {Where::kBelowNew, Where::kBelowCommitted, Where::kRoots})
        for (const auto& doomedCase : kDoomed) {
            SCOPED_TRACE(std::string(doomedCase.what) + (where == Where::kBelowNew        ? " below a new parent"
                                                         : where == Where::kBelowCommitted ? " below a committed parent"
                                                                                           : " among the roots"));
            scene_->Release();
            scene_ = ox_SCENE::Create();
            ox_DUMMY* top = where == Where::kRoots ? nullptr : Dummy(nullptr);
            std::map<ox_NODE*, ox_NODE*> kidOf;
            for (int i = 0; i < 6; ++i) {
                ox_DUMMY* child = Dummy(top);
                kidOf[child] = Dummy(child);
            }
            if (where == Where::kBelowCommitted)
                scene_->Commit(0);
            std::vector<ox_NODE*> order;
            for (ox_NODE* node : Walk(top, 0x8))
                order.push_back(node);
            ASSERT_EQ(order.size(), 6u);
            struct State {
                ox_NODE* trigger;
                ox_NODE* doomed;
                std::vector<ox_NODE*> seen;
            } state{order[2], order[static_cast<size_t>(2 + doomedCase.offset)], {}};
            ox_NODE* orphan = kidOf[state.doomed];
            EXPECT_EQ(scene_->EnumNodes(top, 0x118, [](ox_NODE* node, void* user) {
                auto* s = static_cast<State*>(user);
                s->seen.push_back(node);
                if (node == s->trigger) {
                    EXPECT_EQ(s->doomed->Destroy(), 1);
                }
                return 1;
            }, &state), 1);
            std::set<ox_NODE*> staying;
            for (auto [child, kid] : kidOf) {
                if (child != state.doomed)
                    staying.insert(child);
                staying.insert(kid);
            }
            std::map<ox_NODE*, int> times;
            for (ox_NODE* node : state.seen)
                ++times[node];
            for (ox_NODE* node : staying)
                EXPECT_EQ(times[node], 1) << NameOf(node);
            EXPECT_EQ(times[state.doomed], doomedCase.offset <= 0 ? 1 : 0)
                << "the destroyed node is offered only when it was offered before it went";
            EXPECT_EQ(times.size(), staying.size() + 1) << "nothing else is offered";
            EXPECT_EQ(orphan->Parent(), top);
        }
}

// Random forests below one node, committed or not, with nodes added after the commit, walked by a
// callback that now and then destroys nodes anywhere below the top, one at a time or several at
// once: nothing freed is read (ASan), no node is offered twice, and every node that is still below
// the top when the walk ends was offered.
TEST_F(SceneLinks, RandomWalksThatDestroyNodesOfferEveryNodeLeftBelowTheTopOnce) {
    std::mt19937 random(167);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scene_->Release();
        scene_ = ox_SCENE::Create();
        ox_DUMMY* top = Dummy(nullptr);
        std::vector<ox_NODE*> alive;
        auto add = [&](int count) {
            for (int i = 0; i < count; ++i) {
                ox_NODE* parent = alive.empty() || random() % 3 == 0 ? top : alive[random() % alive.size()];
                alive.push_back(Dummy(parent));
            }
        };
        add(40);
        if (round % 3 != 0)
            scene_->Commit(0);
        if (round % 3 == 2)
            add(15);  // below committed parents and below each other, after the commit
        struct Walk {
            std::mt19937* random;
            ox_SCENE* scene;
            std::vector<ox_NODE*>* alive;
            std::vector<ox_NODE*> seen;
        } walk{&random, scene_, &alive, {}};
        EXPECT_EQ(scene_->EnumNodes(top, 0x118, [](ox_NODE* node, void* user) {
            auto* w = static_cast<Walk*>(user);
            w->seen.push_back(node);
            std::vector<ox_NODE*>& alive = *w->alive;
            if (alive.empty() || (*w->random)() % 4 != 0)
                return 1;
            // The offered node now and then, else any; one, or up to three at once.
            std::vector<ox_NODE*> doomed;
            const int count = (*w->random)() % 3 == 0 ? 1 + static_cast<int>((*w->random)() % 3) : 1;
            for (int i = 0; i < count && !alive.empty(); ++i) {
                const size_t at = (*w->random)() % 5 == 0 ? std::find(alive.begin(), alive.end(), node) - alive.begin()
                                                           : (*w->random)() % alive.size();
                if (at >= alive.size())
                    continue;
                doomed.push_back(alive[at]);
                alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(at));
            }
            if (doomed.size() == 1) {
                EXPECT_EQ(doomed[0]->Destroy(), 1);
            } else {
                EXPECT_EQ(w->scene->DestroyNodes(doomed.data(), static_cast<int>(doomed.size())),
                          static_cast<int>(doomed.size()));
            }
            return 1;
        }, &walk), 1);
        std::map<ox_NODE*, int> times;
        for (ox_NODE* node : walk.seen)
            EXPECT_EQ(++times[node], 1) << "offered twice";
        for (ox_NODE* node : alive) {
            ox_NODE* up = node->Parent();
            while (up && up != top)
                up = up->Parent();
            ASSERT_EQ(up, top) << "every node stays below the top";
            EXPECT_EQ(times[node], 1) << "a node left below the top was not offered";
        }
    }
}

// Two scenes built alike lose the same nodes, one by one through each node's Destroy and all at
// once through DestroyNodes: the same nodes, parent links, child chains (as sets), selection,
// aims, node animations and their links stay, and the same commands and host queries go out.
TEST_F(SceneLinks, DestroyingNodesAtOnceLeavesWhatDestroyingThemOneByOneLeaves) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        struct Outcome {
            std::vector<std::string> listed, meshes, lights, selection, told;
            std::map<std::string, std::string> parents, aims;
            std::map<std::string, std::set<std::string>> chains;
            std::map<std::string, std::pair<std::string, std::set<std::string>>> animations;
            int valueTracks = 0;
        };
        auto run = [&](bool together) {
            std::mt19937 random(seed);
            ox_SCENE* scene = ox_SCENE::Create();
            std::vector<ox_NODE*> nodes;
            auto animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
            const ox_VECTOR away = {1, 0, 0};
            for (int i = 0; i < 60; ++i) {
                ox_NODE* node = nullptr;
                switch (random() % 4) {
                case 0: node = scene->CreateMesh(); break;
                case 1: node = scene->CreateLight(); break;
                default: node = scene->CreateDummy(); break;
                }
                node->SetName(("n" + std::to_string(i)).c_str());
                node->SetParent(nodes.empty() || random() % 4 == 0 ? nullptr : nodes[random() % nodes.size()]);
                if (random() % 3 == 0)
                    animation->GetNodeAnimation(node)->AddPositionKey(1)->SetValue(&away);
                nodes.push_back(node);
                if (i == 40)
                    scene->Commit(0);
            }
            for (int i = 0; i < scene->Lights()->Count(); ++i)
                static_cast<ox_LIGHT*>(scene->Lights()->Get(i))->target = nodes[random() % nodes.size()];
            for (ox_NODE* node : nodes)
                if (random() % 4 == 0)
                    scene->SelectNode(node, 1, 1);
            EXPECT_NE(animation->GetValueTrack(nodes[3], 100), nullptr);
            animation->Prepare(0);
            scene->SetInfo(4, reinterpret_cast<intptr_t>(&RecordHost));  // after Prepare, which sets its own
            std::vector<ox_NODE*> doomed;
            for (ox_NODE* node : nodes)
                if (random() % 3 == 0)
                    doomed.push_back(node);
            std::shuffle(doomed.begin(), doomed.end(), random);
            g_told.clear();
            if (together)
                EXPECT_EQ(scene->DestroyNodes(doomed.data(), static_cast<int>(doomed.size())),
                          static_cast<int>(doomed.size()));
            else
                for (ox_NODE* node : doomed)
                    EXPECT_EQ(node->Destroy(), 1);
            Outcome out;
            auto name = [](ox_NAMED* object) { return object ? NameOf(object) : std::string("-"); };
            for (int i = 0; i < scene->AllNodes()->Count(); ++i) {
                auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
                out.listed.push_back(name(node));
                out.parents[name(node)] = name(node->Parent());
                std::set<std::string>& chain = out.chains[name(node)];
                for (ox_NODE* c : ChainOf(node))
                    chain.insert(name(c));
            }
            for (int i = 0; i < scene->Meshes()->Count(); ++i)
                out.meshes.push_back(name(static_cast<ox_NODE*>(scene->Meshes()->Get(i))));
            for (int i = 0; i < scene->Lights()->Count(); ++i) {
                auto* light = static_cast<ox_LIGHT*>(scene->Lights()->Get(i));
                out.lights.push_back(name(light));
                out.aims[name(light)] = name(light->target);
            }
            for (int i = 0; i < scene->Selection()->Count(); ++i)
                out.selection.push_back(name(static_cast<ox_NODE*>(scene->Selection()->Get(i))));
            for (int i = 0; i < animation->GetNodeAnimationCount(); ++i) {
                ox_NODE_ANIMATION* a = animation->GetNodeAnimationAt(i);
                std::set<std::string> children;
                for (int c = 0; a->Children() && c < a->Children()->Count(); ++c)
                    children.insert(name(static_cast<ox_NODE_ANIMATION*>(a->Children()->Get(c))->GetNode()));
                out.animations[name(a->GetNode())] = {a->GetParent() ? name(a->GetParent()->GetNode()) : "-", children};
            }
            out.valueTracks = animation->GetValueTrackCount();
            std::vector<std::string> detaching;
            for (const std::string& line : g_told)
                if (line != "265")
                    detaching.push_back(line);
            out.told = detaching;
            out.told.push_back(std::to_string(std::count(g_told.begin(), g_told.end(), "265")) + " node animations");
            scene->Release();
            return out;
        };
        const Outcome alone = run(false), together = run(true);
        EXPECT_EQ(together.listed, alone.listed);
        EXPECT_EQ(together.meshes, alone.meshes);
        EXPECT_EQ(together.lights, alone.lights);
        EXPECT_EQ(together.selection, alone.selection);
        EXPECT_EQ(together.parents, alone.parents);
        EXPECT_EQ(together.chains, alone.chains);
        EXPECT_EQ(together.aims, alone.aims);
        EXPECT_EQ(together.animations, alone.animations);
        EXPECT_EQ(together.valueTracks, alone.valueTracks);
        EXPECT_EQ(together.told, alone.told);
    }
}

}  // namespace

namespace {

// The walk as the scene's links define it, read from the node records alone: a committed parent's
// children are those of its chain whose parent link names it, then (while nodes came since the
// commit) the uncommitted nodes since the commit that name it, in list order; an uncommitted
// parent's and the roots' are the listed nodes that name them, in list order. Depth first, a
// parent before its children; a node the mask leaves out is neither offered nor walked below.
struct ReferenceLinks {
    // The listed nodes that name each parent, in list order, and the nodes since the commit.
    explicit ReferenceLinks(ox_SCENE* scene)
        : late(scene->NodesAddedSinceCommit().begin(), scene->NodesAddedSinceCommit().end()) {
        const ox_PTRLIST* nodes = scene->AllNodes();
        for (int i = 0; i < nodes->Count(); ++i)
            if (auto* n = static_cast<ox_NODE*>(nodes->Get(i)); n->Parent() != n)
                named[n->Parent()].push_back(n);
    }
    std::set<ox_NODE*> late;
    std::map<ox_NODE*, std::vector<ox_NODE*>> named;
};

void ReferenceWalk(ReferenceLinks& links, ox_NODE* parent, int mask, std::vector<ox_NODE*>* out) {
    const auto matches = [mask](const ox_NODE* node) {
        if ((mask & 0x7) == 0x7)
            return true;
        switch (node->NodeType()) {
        case kOxNodeMesh:
        case kOxNodeProcedural: return (mask & kOxEnumMeshes) != 0;
        case kOxNodeLight: return (mask & kOxEnumLights) != 0;
        case kOxNodeCamera: return (mask & kOxEnumCameras) != 0;
        case kOxNodeDummy: return (mask & kOxEnumDummies) != 0;
        case kOxNodeBone: return (mask & kOxEnumBones) != 0;
        default: return false;
        }
    };
    const std::set<ox_NODE*>& late = links.late;
    std::map<ox_NODE*, std::vector<ox_NODE*>>& named = links.named;
    const auto children = [&](ox_NODE* of) {
        if (!of || !of->IsCommitted())
            return named[of];
        std::vector<ox_NODE*> found;
        for (ox_NODE* c = of->FirstChild(); c; c = c->NextSibling())
            if (c->Parent() == of)
                found.push_back(c);
        for (ox_NODE* n : named[of])
            if (!late.empty() && !n->IsCommitted() && late.count(n))
                found.push_back(n);
        return found;
    };
    if ((mask & kOxEnumParentFirst) && parent && matches(parent))
        out->push_back(parent);
    std::set<ox_NODE*> entered;
    const std::function<void(ox_NODE*)> below = [&](ox_NODE* of) {
        if (of && !of->IsCommitted() && !entered.insert(of).second)
            return;
        for (ox_NODE* c : children(of)) {
            if (!matches(c))
                continue;
            out->push_back(c);
            if (mask & kOxEnumRecursive)
                below(c);
        }
    };
    below(parent);
}

// Whether the scene's link table says of every listed node what its record says.
void ExpectLinkTableAgrees(ox_SCENE* scene) {
    const ox_NODELINKS& links = scene->NodeLinks();
    const auto agrees = [&](int32_t number, const ox_NODE* linked) {
        const int32_t live = links.Live(number);
        if (live >= 0)
            return links.At(live).node == linked;
        if (live == ox_NODELINKS::kNone)
            return linked == nullptr;
        return linked && links.NumberOf(linked) != number;
    };
    const ox_PTRLIST* nodes = scene->AllNodes();
    for (int i = 0; i < nodes->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(nodes->Get(i));
        ASSERT_EQ(node->LinkTable(), &links) << NameOf(node);
        const ox_NODELINKS::Entry& entry = links.At(node->LinkNumber());
        EXPECT_EQ(entry.node, node);
        EXPECT_TRUE(agrees(entry.parent, node->Parent())) << NameOf(node);
        EXPECT_TRUE(agrees(entry.firstChild, node->FirstChild())) << NameOf(node);
        EXPECT_TRUE(agrees(entry.nextSibling, node->NextSibling())) << NameOf(node);
        EXPECT_EQ(entry.committed != 0, node->IsCommitted()) << NameOf(node);
        EXPECT_EQ(entry.type, node->NodeType()) << NameOf(node);
    }
}

// Whether the children map of the node list gives every listed parent the listed nodes that name
// it, in list order, and (by number) their numbers in the link table.
void ExpectChildrenMapAgrees(ox_SCENE* scene, ReferenceLinks& reference) {
    const ox_PTRLIST* nodes = scene->AllNodes();
    const OxChildrenMap map(nodes);
    for (int i = 0; i < nodes->Count(); ++i) {
        auto* parent = static_cast<ox_NODE*>(nodes->Get(i));
        const std::vector<ox_NODE*>& named = reference.named[parent];
        const std::span<ox_NODE* const> children = map.Of(parent);
        ASSERT_EQ(std::vector<ox_NODE*>(children.begin(), children.end()), named) << NameOf(parent);
        if (!map.Table())
            continue;
        ASSERT_EQ(map.Table(), parent->LinkTable());
        const std::span<ox_NODE* const> byNumber = map.OfNumber(parent->LinkNumber());
        EXPECT_EQ(std::vector<ox_NODE*>(byNumber.begin(), byNumber.end()), named) << NameOf(parent);
        std::vector<int32_t> numbers;
        for (const ox_NODE* child : named)
            numbers.push_back(child->LinkNumber());
        const std::span<const int32_t> numbered = map.NumbersOfNumber(parent->LinkNumber());
        EXPECT_EQ(std::vector<int32_t>(numbered.begin(), numbered.end()), numbers) << NameOf(parent);
    }
}

}  // namespace

// Random forests of a few sizes changed step by step as loaders, plug-ins and users change them
// (nodes added anywhere, committed nodes given other parents or none, nodes destroyed one by one and
// many at once, now and then a node marked uncommitted by hand, a stretch of the node list put in
// another order, commits between): after every step the link table agrees with the node records,
// the children map of the list agrees with them too, walks from the roots and from nodes anywhere,
// with and without recursion, of every kind or some, offer what the reference walk offers, in its
// order, and the subtree a move takes is what a walk offers below it, parent first.
TEST_F(SceneLinks, WalksOfferWhatTheReferenceWalkOffersAsTheSceneIsEdited) {
    std::mt19937 random(193);
    for (const int size : {40, 300, 2500}) {
        SCOPED_TRACE("size " + std::to_string(size));
        scene_->Release();
        scene_ = ox_SCENE::Create();
        // Parents always rank lower, so no parent link loops.
        std::vector<ox_NODE*> ranked;
        auto add = [&] {
            ox_NODE* parent = ranked.empty() || random() % 5 == 0 ? nullptr : ranked[random() % ranked.size()];
            ranked.push_back(random() % 3 ? static_cast<ox_NODE*>(Dummy(parent)) : scene_->CreateLight());
            ranked.back()->SetParent(parent);
        };
        for (int i = 0; i < size; ++i)
            add();
        if (size > 40)
            scene_->Commit(0);
        for (int step = 0; step < 24; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            switch (random() % 7) {
            case 0:
                for (int i = 0; i < size / 10 + 1; ++i)
                    add();
                break;
            case 1:
                for (int i = 0; i < size / 10 + 1 && ranked.size() > 2; ++i) {
                    const size_t r = 1 + random() % (ranked.size() - 1);
                    ranked[r]->SetParent(random() % 5 == 0 ? nullptr : ranked[random() % r]);
                }
                break;
            case 2:
                for (int i = 0; i < size / 20 + 1 && ranked.size() > 2; ++i) {
                    const size_t r = random() % ranked.size();
                    EXPECT_EQ(ranked[r]->Destroy(), 1);
                    ranked.erase(ranked.begin() + static_cast<std::ptrdiff_t>(r));
                }
                break;
            case 3: {
                // Many at once: about half the nodes, so that the table gives numbers back.
                std::vector<ox_NODE*> going, staying;
                for (ox_NODE* node : ranked)
                    (random() % 2 && going.size() + 2 < ranked.size() ? going : staying).push_back(node);
                EXPECT_EQ(scene_->DestroyNodes(going.data(), static_cast<int>(going.size())), static_cast<int>(going.size()));
                ranked = staying;
                for (int i = 0; i < size / 2; ++i)
                    add();
                break;
            }
            case 4:
                if (!ranked.empty())
                    ranked[random() % ranked.size()]->SetCommitted(false);
                break;
            case 5: {
                // A stretch of the list turned round, as a plug-in may order the list: the list no
                // longer follows the order the nodes were numbered in.
                ox_PTRLIST* nodes = scene_->AllNodes();
                const int from = static_cast<int>(random() % static_cast<unsigned>(nodes->Count()));
                const int to = from + static_cast<int>(random() % static_cast<unsigned>(nodes->Count() - from));
                for (int i = from, j = to; i < j; ++i, --j) {
                    void* first = nodes->Get(i);
                    nodes->SetAt(i, nodes->Get(j));
                    nodes->SetAt(j, first);
                }
                scene_->NoteNodeListEdit();
                break;
            }
            default: scene_->Commit(0); break;
            }
            ExpectLinkTableAgrees(scene_);
            std::vector<ox_NODE*> starts{nullptr};
            for (int i = 0; i < 6 && !ranked.empty(); ++i)
                starts.push_back(ranked[random() % ranked.size()]);
            ReferenceLinks reference(scene_);
            ExpectChildrenMapAgrees(scene_, reference);
            for (ox_NODE* start : starts)
                for (const int mask : {0x11F, 0x31F, 0x01F, 0x308, 0x102}) {
                    std::vector<ox_NODE*> expected;
                    ReferenceWalk(reference, start, mask, &expected);
                    std::vector<ox_NODE*> seen;
                    EXPECT_EQ(scene_->EnumNodes(start, mask, Collect, &seen), 1);
                    ASSERT_EQ(seen, expected) << "from " << (start ? NameOf(start) : "the roots") << ", mask " << mask;
                }
            for (ox_NODE* start : starts) {
                if (!start)
                    continue;
                std::vector<ox_NODE*> expected;
                ReferenceWalk(reference, start, kOxEnumParentFirst | kOxEnumRecursive | 0x1F, &expected);
                EXPECT_EQ(OxSceneSubtreeOf(scene_, start), expected) << "below " << NameOf(start);
            }
        }
    }
}
