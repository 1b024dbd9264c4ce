// Committing what loaders built (links, mesh set-up, the hierarchy check, totals and the summary),
// and the scene-wide geometry edits: the axis swap and merging meshes into one.
#include "ox_scene.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ox_list.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scenelink.h"
#include "scene_doubles.h"

namespace {

// One broadcast as the hook received it: the command and both arguments.
struct Sent {
    int command;
    intptr_t a, b;
};
std::vector<Sent> g_sent;

// Appends each broadcast to g_sent and returns 0 to the sender.
int Record(int command, intptr_t a, intptr_t b) {
    g_sent.push_back({command, a, b});
    return 0;
}

// OpenScene installs Record before creating scene_, so every broadcast from scene creation on is
// logged. The message log is cleared on both SetUp and TearDown.
class SceneCommit : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        g_sent.clear();
        OxClearMessageLog();
        OpenScene(Record);
        ASSERT_NE(scene_, nullptr);
    }
    void TearDown() override {
        SceneTest::TearDown();
        OxClearMessageLog();
    }
    // Builds in whatever scene_ points at when called; MergedMeshTakesTheFaceSizeClass relies on
    // this by swapping scene_. x shifts the whole triangle, so Triangle(3) does not overlap
    // Triangle().
    ox_MESH* Triangle(float x = 0) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(3, 0);
        mesh->vertices[0] = {x, 0, 0};
        mesh->vertices[1] = {x + 1, 0, 0};
        mesh->vertices[2] = {x, 1, 0};
        mesh->SetFaceCount(1, 3, 0);
        for (int k = 0; k < 3; ++k)
            mesh->faces[0][k] = k;
        return mesh;
    }
    // A unit square at z 1 with one four-corner face. With a Triangle it gives the 7 vertices and
    // 2 faces that MeshSetUpAndTotals expects.
    ox_MESH* Quad() {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(4, 0);
        mesh->vertices[0] = {0, 0, 1};
        mesh->vertices[1] = {1, 0, 1};
        mesh->vertices[2] = {1, 1, 1};
        mesh->vertices[3] = {0, 1, 1};
        mesh->SetFaceCount(1, 4, 0);
        for (int k = 0; k < 4; ++k)
            mesh->faces[0][k] = k;
        return mesh;
    }
    // Each comparison adds 1 when it matches and 0 when it does not.
    int Sends(int command) {
        int n = 0;
        for (const Sent& s : g_sent)
            n += s.command == command;
        return n;
    }
};

// Used with EnumNodes to count the nodes reached; it returns 1 for every node.
int CountNode(ox_NODE*, void* user) {
    ++*static_cast<int*>(user);
    return 1;
}

// A self link is reported as "pointer to itself" and cut, which leaves both meshes as roots. In
// the two-node cycle only one link is cut, so one root remains. Either way the recursive walk
// reaches both meshes and ends.
TEST_F(SceneCommit, BrokenParentLinksAreCutWithOneMessage) {
    const struct {
        const char* what;
        int cycle;  // 0: self, 1: two-node cycle
        const char16_t* message;
    } kCases[] = {
        {"pointer to itself", 0, u"Error in hierarchy tree: pointer to itself"},
        {"two-node cycle", 1, u"Error in hierarchy tree: recursion"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = ox_SCENE::Create();
        ox_MESH* a = scene->CreateMesh();
        ox_MESH* b = scene->CreateMesh();
        // Cleared after the meshes are made, so only the commit's messages are compared.
        OxClearMessageLog();
        if (c.cycle) {
            a->SetParent(b);
            b->SetParent(a);
        } else {
            a->SetParent(a);
        }
        scene->Commit(0);
        EXPECT_EQ(oxtest::LoggedTexts(), std::vector<std::u16string>{c.message});
        const int roots = (a->Parent() == nullptr) + (b->Parent() == nullptr);
        EXPECT_EQ(roots, c.cycle ? 1 : 2);
        int count = 0;
        scene->EnumNodes(nullptr, kOxEnumMeshes | kOxEnumRecursive, CountNode, &count);
        EXPECT_EQ(count, 2) << "every node reached once, the walk ends";
        scene->Release();
    }
}

TEST_F(SceneCommit, ParentOutsideTheSceneIsCut) {
    ox_SCENE* other = ox_SCENE::Create();
    ox_MESH* stranger = other->CreateMesh();
    ox_MESH* mesh = Triangle();
    mesh->SetParent(stranger);
    scene_->Commit(0);
    EXPECT_EQ(mesh->Parent(), nullptr);
    // The link from the scene's mesh is cut, but the stranger's child chain in the other scene is
    // not changed.
    EXPECT_EQ(stranger->FirstChild(), nullptr) << "a node outside the scene is not touched";
    EXPECT_EQ(oxtest::LoggedTexts(), std::vector<std::u16string>{u"Error in hierarchy tree: invalid pointer"});
    other->Release();
}

// The hierarchy check as a plain model: links by place in the list (kNoParent, kStranger for a
// node of another scene), each chain followed in full from every node in list order.
constexpr int kNoParent = -1;
// Both kNoParent and kStranger are negative, so no list index can be mistaken for either.
constexpr int kStranger = -2;

// Walks the nodes in list order and cuts links in place, so a cut made for one node shortens the
// chains walked for later nodes. Errors is a bit set, so each kind of fault is reported once.
// Example with parents {1, 0} and count 2: node 0 walks 1, 0, 1 and passes 2 steps, so its link is
// cut. Node 1 then reaches the new root 0 in one step and keeps its link. The result is one root,
// as in the two-node cycle case.
int CheckHierarchyByWalking(std::vector<int>& parent) {
    const int count = static_cast<int>(parent.size());
    int errors = 0;
    for (int i = 0; i < count; ++i) {
        const int p = parent[static_cast<size_t>(i)];
        if (p == kNoParent)
            continue;
        if (p == i || p == kStranger) {
            parent[static_cast<size_t>(i)] = kNoParent;
            errors |= p == i ? 0x1 : 0x2;
            continue;
        }
        int steps = 0;
        // Stops at a root or a stranger, since both are negative. A chain of more than count steps
        // must revisit some node, so it is in a cycle.
        for (int up = p; up >= 0 && steps <= count; up = parent[static_cast<size_t>(up)])
            ++steps;
        if (steps > count) {
            parent[static_cast<size_t>(i)] = kNoParent;
            errors |= 0x4;
        }
    }
    return errors;
}

// Builds one message with its phrases in a fixed order: self, invalid, recursion. For example, 0x5
// gives "Error in hierarchy tree: pointer to itself recursion". No errors gives no message.
std::vector<std::u16string> HierarchyMessages(int errors) {
    if (!errors)
        return {};
    std::u16string text = u"Error in hierarchy tree:";
    if (errors & 0x1)
        text += u" pointer to itself";
    if (errors & 0x2)
        text += u" invalid pointer";
    if (errors & 0x4)
        text += u" recursion";
    return {text};
}

// Links the scene's nodes as links says (kStranger: stranger, a node of another scene), commits,
// and compares every link and every child chain with expected, and the message with errors'.
void ExpectCommitCuts(ox_SCENE* scene, ox_NODE* stranger, const std::vector<int>& links,
                      const std::vector<int>& expected, int errors) {
    const ox_PTRLIST* list = scene->AllNodes();
    const int count = list->Count();
    ASSERT_EQ(count, static_cast<int>(links.size()));
    const auto node = [list](int i) { return static_cast<ox_NODE*>(list->Get(i)); };
    for (int i = 0; i < count; ++i) {
        const int link = links[static_cast<size_t>(i)];
        // Links are set in list order, so the order in which links are set matches the order the
        // model walks.
        node(i)->SetParent(link == kNoParent ? nullptr : link == kStranger ? stranger : node(link));
    }
    OxClearMessageLog();
    scene->Commit(0);
    EXPECT_EQ(oxtest::LoggedTexts(), HierarchyMessages(errors));
    // The chains were entered in list order, each in front: children in reverse list order.
    std::vector<std::vector<ox_NODE*>> children(static_cast<size_t>(count));
    // Building from the back of the list reproduces the order commit leaves behind, where each
    // child enters its parent's chain at the front.
    for (int c = count - 1; c >= 0; --c)
        if (const int p = expected[static_cast<size_t>(c)]; p >= 0)
            children[static_cast<size_t>(p)].push_back(node(c));
    for (int i = 0; i < count; ++i) {
        const int p = expected[static_cast<size_t>(i)];
        ASSERT_EQ(node(i)->Parent(), p == kNoParent ? nullptr : node(p)) << "node " << i;
        std::vector<ox_NODE*> chain;
        // The walk is bounded by the node count so that a chain that loops still ends the test.
        for (ox_NODE* c = node(i)->FirstChild(); c && chain.size() <= links.size(); c = c->NextSibling())
            chain.push_back(c);
        ASSERT_EQ(chain, children[static_cast<size_t>(i)]) << "children of node " << i;
    }
    EXPECT_EQ(stranger->FirstChild(), nullptr);
}

// Random links (cycles of every length, branches into them, nodes pointing at themselves or out of
// the scene) cut exactly where following every chain from every node in list order cuts them.
TEST_F(SceneCommit, HierarchyCheckCutsWhatAWalkFromEveryNodeCuts) {
    ox_SCENE* other = ox_SCENE::Create();
    ox_NODE* stranger = other->CreateDummy();
    // A fixed seed makes every round reproducible; SCOPED_TRACE names the failing round.
    std::mt19937 random(112);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        // Scene sizes cycle through 1 to 37 nodes.
        const int count = 1 + round % 37;
        std::vector<int> links(static_cast<size_t>(count));
        std::uniform_int_distribution<int> kind(0, 19), place(0, count - 1);
        for (int& link : links) {
            const int k = kind(random);
            // Of the 20 kinds, 4 give no parent, 1 gives the stranger and 15 give a random place.
            // A random place can be the node itself, so self links, cycles and branches into them
            // all occur.
            link = k < 4 ? kNoParent : k == 4 ? kStranger : place(random);
        }
        ox_SCENE* scene = ox_SCENE::Create();
        for (int i = 0; i < count; ++i)
            scene->CreateDummy();
        // The model works on a copy; links keeps the links as they were set.
        std::vector<int> expected = links;
        const int errors = CheckHierarchyByWalking(expected);
        ExpectCommitCuts(scene, stranger, links, expected, errors);
        scene->Release();
        // Stops at the first round with a fatal failure instead of repeating it in every later
        // round.
        if (HasFatalFailure())
            break;
    }
    other->Release();
}

// A chain far deeper than any scene in the wild, with a cycle at its top: a check that followed
// each chain to its end would take hours here. Listed from the foot, every node below the top two
// leads into the cycle when its turn comes and is cut; listed from the top, only the top is.
TEST_F(SceneCommit, HierarchyCheckOfADeepChainCutsLikeTheWalk) {
    constexpr int kDepth = 200000;
    ox_SCENE* other = ox_SCENE::Create();
    ox_NODE* stranger = other->CreateDummy();
    for (const bool fromTheFoot : {true, false}) {
        SCOPED_TRACE(fromTheFoot ? "listed from the foot" : "listed from the top");
        std::vector<int> links(kDepth), expected(kDepth, kNoParent);
        for (int i = 0; i < kDepth; ++i)
            links[static_cast<size_t>(i)] = fromTheFoot ? i + 1 : i - 1;
        if (fromTheFoot) {
            links[kDepth - 1] = kDepth - 2;
            expected[kDepth - 1] = kDepth - 2;
        } else {
            links[0] = 1;
            for (int i = 1; i < kDepth; ++i)
                expected[static_cast<size_t>(i)] = i - 1;
        }
        ox_SCENE* scene = ox_SCENE::Create();
        for (int i = 0; i < kDepth; ++i)
            scene->CreateDummy();
        // Both layouts cut only cycle links, so the one expected message is the recursion one.
        ExpectCommitCuts(scene, stranger, links, expected, 0x4);
        scene->Release();
    }
    other->Release();
}

TEST_F(SceneCommit, FirstCommitMakesTheSceneLiveLaterOnesAnnounce) {
    Triangle();
    scene_->Commit(0);
    EXPECT_TRUE(scene_->Flags() & kOxSceneLive);
    // The first commit sends no 261.
    EXPECT_EQ(Sends(261), 0);
    g_sent.clear();
    ox_MESH* child = Triangle(2);
    // The first triangle, made before the first commit, is entry 0 of AllNodes.
    ox_MESH* parent = static_cast<ox_MESH*>(scene_->AllNodes()->Get(0));
    child->SetParent(parent);
    scene_->CreateMaterial();
    scene_->Commit(0);
    ASSERT_EQ(Sends(261), 1);
    for (const Sent& s : g_sent)
        if (s.command == 261) {
            EXPECT_EQ(s.a, reinterpret_cast<intptr_t>(scene_));
            // The later commit sends 261 exactly once, with the scene as first argument and 0x3 as
            // second.
            EXPECT_EQ(s.b, 0x3);
        }
    // The commit links the child into the parent's chain and marks the parent as having children.
    EXPECT_EQ(parent->FirstChild(), child);
    EXPECT_TRUE(parent->Flags() & kOxNodeHasChildren);
}

TEST_F(SceneCommit, FirstCommitSetsTheHostTime) {
    // Static because the callback is a captureless lambda, which cannot capture; it is cleared
    // first because a static keeps its contents between runs.
    static std::vector<int> queries;
    queries.clear();
    // Unary plus turns the lambda into a plain function pointer, which is then passed as an
    // integer.
    scene_->SetInfo(4, reinterpret_cast<intptr_t>(+[](ox_SCENE*, int query, intptr_t, intptr_t, float* out) {
        queries.push_back(query);
        if (query == 3)
            *out = 1.5f;
        // Writes 1.5 and reports 1 only for query 3; any other query reports 0.
        return query == 3 ? 1 : 0;
    }));
    scene_->Commit(0);
    scene_->Commit(0);
    // Across both commits the callback is asked query 3 and then query 2, with no further queries
    // from the second commit.
    EXPECT_EQ(queries, (std::vector<int>{3, 2}));
}

// A plug-in's pointer in each object stays as it put it through the commit, and a copy of the
// object starts without it.
TEST_F(SceneCommit, PluginDataIsLeftAloneAndNotCopied) {
    ox_MESH* mesh = Triangle();
    ox_NAMED* made[] = {mesh, scene_->CreateMaterial(), scene_->CreateLight(), scene_->CreateCamera(),
                        scene_->CreateDummy(), scene_->CreateBone()};
    int records[6] = {};
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(made[i], nullptr);
        // Every kind starts with no plug-in pointer before the test sets one.
        EXPECT_EQ(made[i]->PluginData(), nullptr);
        made[i]->SetPluginData(&records[i]);
    }
    auto* material = static_cast<MATERIAL3D*>(made[1]);
    EXPECT_EQ(material->ExportLink(), nullptr);
    material->SetExportLink(&records[0]);
    scene_->Commit(0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(made[i]->PluginData(), &records[i]) << i;
    EXPECT_EQ(material->ExportLink(), &records[0]);
    ox_NAMED* copy = mesh->Clone(0);
    ASSERT_NE(copy, nullptr);
    // A clone starts without the plug-in pointer, and a cloned material also starts without the
    // export link.
    EXPECT_EQ(copy->PluginData(), nullptr);
    ox_NAMED* materialCopy = material->Clone(0);
    ASSERT_NE(materialCopy, nullptr);
    EXPECT_EQ(materialCopy->PluginData(), nullptr);
    EXPECT_EQ(static_cast<MATERIAL3D*>(materialCopy)->ExportLink(), nullptr);
}

TEST_F(SceneCommit, MeshSetUpAndTotals) {
    ox_MESH* mesh = Triangle();
    Quad();
    ox_MATRIX moved;
    moved.SetIdentity();
    moved.m[3][0] = 5;
    mesh->SetMatrix(&moved);
    // The commit hands the summary back as its result, read here as UTF-16 text.
    auto* summary = reinterpret_cast<const char16_t*>(scene_->Commit(0));
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(mesh->material, scene_->DefaultMaterial());
    EXPECT_TRUE(mesh->stateFlags & kOxMeshStateMoved);
    // The totals are the triangle's 3 vertices plus the quad's 4, and one face each.
    EXPECT_EQ(scene_->VertexTotal(), 7);
    EXPECT_EQ(scene_->PolygonTotal(), 2);
    const std::u16string text = summary;
    EXPECT_NE(text.find(u"Objects:\t2\n"), std::u16string::npos) << OxToAnsi(text);
    EXPECT_NE(text.find(u"Faces:\t2"), std::u16string::npos) << OxToAnsi(text);
    EXPECT_NE(text.find(u"Vertices:\t7"), std::u16string::npos) << OxToAnsi(text);
    // Lines are a label, a tab and a number. A scene with no curves gets no Curves line.
    EXPECT_EQ(text.find(u"Curves"), std::u16string::npos);
}

// A mesh whose faces are partly subdivided is split by the commit into two parts it makes itself;
// they are chained under the mesh like the nodes the loader made, at the scene's first commit and
// at a later one: walks below the mesh and its ancestors offer them and moving it moves them.
TEST_F(SceneCommit, PartsOfASplitSubdivisionSurfaceAreChainedUnderTheirMesh) {
    // The live pass commits an empty scene first, so the commit that splits the mesh is a later
    // one rather than the first.
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "a later commit" : "the first commit");
        // The fixture's scene is replaced on each pass; TearDown releases the last one.
        scene_->Release();
        scene_ = ox_SCENE::Create();
        if (live)
            scene_->Commit(0);
        ox_DUMMY* top = scene_->CreateDummy();
        ox_MESH* mesh = Quad();
        mesh->SetParent(top);
        ox_MESH* beside = Triangle(3);
        beside->SetParent(top);
        ASSERT_EQ(mesh->SetFaceCount(2, 4, 1), 1);
        for (int k = 0; k < 4; ++k)
            mesh->faces[1][k] = 3 - k;
        ASSERT_EQ(mesh->CreateFaceFlags(), 1);
        // The two faces differ only in the 0x800 bit, which makes the mesh partly subdivided.
        mesh->faceFlags[0] = 0x807;  // subdivided
        mesh->faceFlags[1] = 0x7;
        scene_->Commit(0);
        // Five nodes: top, the mesh, the triangle beside it and the two parts.
        ASSERT_EQ(scene_->AllNodes()->Count(), 5);

        std::vector<ox_NODE*> parts;
        for (ox_NODE* c = mesh->FirstChild(); c && parts.size() < 10; c = c->NextSibling())
            parts.push_back(c);
        ASSERT_EQ(parts.size(), 2u) << "both parts in the mesh's chain";
        for (ox_NODE* part : parts) {
            EXPECT_EQ(part->Parent(), mesh);
            EXPECT_TRUE(part->IsCommitted());
            EXPECT_EQ(part->FirstChild(), nullptr);
        }
        EXPECT_TRUE(mesh->Flags() & kOxNodeHasChildren);
        int chained = 0;
        for (ox_NODE* c = top->FirstChild(); c && chained < 10; c = c->NextSibling())
            ++chained;
        EXPECT_EQ(chained, 2) << "the mesh and the triangle, the parts one level down";

        // The mesh's subtree is itself plus two parts, and top's subtree is all five. The mesh
        // walk under top counts 4 because top is a dummy.
        EXPECT_EQ(OxSceneSubtreeOf(scene_, mesh).size(), 3u);
        EXPECT_EQ(OxSceneSubtreeOf(scene_, top).size(), 5u);
        int walked = 0;
        scene_->EnumNodes(top, kOxEnumMeshes | kOxEnumRecursive, CountNode, &walked);
        EXPECT_EQ(walked, 4);

        ox_MATRIX shift;
        shift.SetIdentity();
        // Moves top 7 along y. Every node below it, parts included, should pick up the same
        // translation.
        shift.m[3][1] = 7;
        top->Transform(&shift);
        for (ox_NODE* node : {static_cast<ox_NODE*>(mesh), parts[0], parts[1], static_cast<ox_NODE*>(beside)})
            EXPECT_EQ(node->Matrix().m[3][1], 7.0f);
    }
}

TEST(FormatKilobytes, RoundsUpAndGroupsDigits) {
    const struct {
        int64_t bytes;
        const char16_t* text;
    } kCases[] = {
        {0, u"0 KB"}, {1, u"1 KB"}, {1024, u"1 KB"}, {1025, u"2 KB"}, {1234567, u"1 206 KB"}, {1048576000, u"1 024 000 KB"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes);
        char16_t buffer[kOxKilobytesChars];
        EXPECT_EQ(std::u16string(FormatKilobytes(c.bytes, buffer)), c.text);
    }
}

// ---- Axis swap ---------------------------------------------------------------------------------------

TEST_F(SceneCommit, AxisSwapTwiceRestoresEverything) {
    ox_MESH* mesh = Triangle();
    mesh->vertices[1] = {1, 2, 3};
    ox_MATRIX m;
    m.SetIdentity();
    m.SetRotationX(0.3);
    m.m[3][0] = 1;
    m.m[3][1] = 2;
    m.m[3][2] = 3;
    mesh->SetMatrix(&m);
    mesh->SetPivotMatrix(&m);
    ox_CAMERA* camera = scene_->CreateCamera();
    camera->eye = {4, 5, 6};
    ox_LIGHT* light = scene_->CreateLight();
    light->position = {7, 8, 9};
    const uint32_t flags = mesh->Flags();

    // The call is made twice with the same argument 0x3, and the test expects the second call to
    // undo the first.
    scene_->FlipCoordinateSystem(0x3);
    EXPECT_EQ(mesh->vertices[1].y, 3.0f);
    EXPECT_EQ(mesh->vertices[1].z, 2.0f);
    EXPECT_EQ(mesh->Matrix().m[3][1], 3.0);
    EXPECT_EQ(camera->eye.y, 6.0f);
    EXPECT_EQ(light->position.y, 9.0f);
    // Mesh flags change after one swap and are expected back unchanged after the second.
    EXPECT_NE(mesh->Flags(), flags);
    // A point maps to the swapped point: the matrix swap is a change of basis.
    ox_VECTOR p = {0.5f, 0.25f, 0.125f}, swapped = {0.5f, 0.125f, 0.25f}, a, b;
    m.TransformPoint(&a, p);
    mesh->Matrix().TransformPoint(&b, swapped);
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.z, 1e-6);
    EXPECT_NEAR(a.z, b.y, 1e-6);

    scene_->FlipCoordinateSystem(0x3);
    EXPECT_EQ(mesh->vertices[1].y, 2.0f);
    EXPECT_EQ(mesh->vertices[1].z, 3.0f);
    EXPECT_TRUE(mesh->Matrix().Equals(m));
    EXPECT_TRUE(mesh->PivotMatrix()->Equals(m));
    EXPECT_EQ(camera->eye.y, 5.0f);
    EXPECT_EQ(light->position.z, 9.0f);
    EXPECT_EQ(mesh->Flags(), flags);
}

// ---- Merged meshes -----------------------------------------------------------------------------------

TEST_F(SceneCommit, MergedMeshTakesTheFaceSizeClass) {
    const struct {
        const char* what;
        bool quad;
        int faceSize;
    } kCases[] = {{"two triangle meshes", false, 3}, {"a triangle and a quadrilateral", true, -1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = ox_SCENE::Create();
        // A fresh scene is swapped into scene_ so that Triangle and Quad build in it. It is
        // swapped back out and released afterwards, leaving the fixture's scene for TearDown.
        std::swap(scene, scene_);
        ox_MESH* first = Triangle();
        ox_MESH* second = c.quad ? Quad() : Triangle(3);
        ox_MESH* target = scene_->CreateMesh();
        oxtest::VectorList list({first, second});
        EXPECT_EQ(scene_->BuildMergedMesh(target, &list, 0), 0);
        EXPECT_EQ(target->faceSize, c.faceSize);
        EXPECT_EQ(target->faceCount, 2);
        EXPECT_EQ(target->vertexCount, c.quad ? 7 : 6);
        EXPECT_EQ(target->FaceLength(1), c.quad ? 4 : 3);
        // The second mesh's face starts at index 0. It is moved by the first mesh's 3 vertices.
        EXPECT_EQ(target->faces[1][0], 3) << "indices move by the vertex offset";
        EXPECT_EQ(scene_->Meshes()->Count(), 1) << "the sources are destroyed";
        std::swap(scene, scene_);
        scene->Release();
    }
}

}  // namespace
