/*
 * Tests the node base and the node context menu. The node parts cover reference counting, the
 * placeholder Destroy, pivot matrices, description and name text in narrow and wide forms,
 * flag-backed properties, and pointer-valued properties stored above 4 GiB. NodeBase empties the
 * global message log after every test, so each test counts messages from zero. NodeMenu also
 * installs RecordBroadcast as the broadcast hook and builds a one-item parent menu, and it puts
 * back the previous hook afterwards. Each menu test calls BuildNodeContextMenu, then reads the
 * Tools submenu inserted at position 0 and the broadcasts recorded while it ran.
 */
#include "ox_node.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "scene_doubles.h"
#include "windows.h"

namespace {

using oxtest::TestNode;

class NodeBase : public oxtest::SceneTest {
protected:
    // The log is global, so clearing it here keeps one test's messages out of the next test's
    // counts; RootDestroyOnlyLogsAbstractMethod relies on this when it expects exactly one entry.
    void TearDown() override { OxClearMessageLog(); }
};

// A root object that keeps the placeholder Destroy.
class BareObject final : public ox_OBJECT {};

// A new node holds one reference. Each AddRef/Release pair must return 2 then 1 without destroying
// the node, and only the final release from 1 to 0 bumps the counter, checked after 100 round
// trips.
TEST_F(NodeBase, ReleaseDestroysExactlyOnceAtZero) {
    int destroyed = 0;
    auto* node = new TestNode(kOxNodeDummy, &destroyed);
    EXPECT_EQ(node->RefCount(), 1);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(node->AddRef(), 2);
        EXPECT_EQ(node->Release(), 1);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(node->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

// BareObject adds no Destroy, so the release from 1 to 0 reaches the root placeholder, which must
// add exactly one fatal entry with the fixed text.
TEST_F(NodeBase, RootDestroyOnlyLogsAbstractMethod) {
    BareObject object;  // on the stack: the placeholder must free nothing
    EXPECT_EQ(object.Release(), 0);
    const ox_PTRLIST* log = OxMessageLog();
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(log->Count(), 1);
    auto* entry = static_cast<const ox_MESSAGE*>(log->Get(0));
    EXPECT_EQ(entry->kind, kOxMessageFatal);
    EXPECT_EQ(std::u16string(entry->text), u"ABSTRACT method invoked");
}

// SetPivotMatrix returns 1 both when clearing and when setting. A later set replaces the stored
// matrix, so it reads 7 after the second call, and null clears it again.
TEST_F(NodeBase, PivotMatrixIsSetReplacedAndFreed) {
    auto* node = new TestNode(kOxNodeDummy);
    EXPECT_EQ(node->SetPivotMatrix(nullptr), 1);
    EXPECT_EQ(node->PivotMatrix(), nullptr);
    ox_MATRIX pivot;
    pivot.SetIdentity();
    pivot.m[3][0] = 5;
    EXPECT_EQ(node->SetPivotMatrix(&pivot), 1);
    pivot.m[3][0] = 7;
    EXPECT_EQ(node->SetPivotMatrix(&pivot), 1);
    ASSERT_NE(node->PivotMatrix(), nullptr);
    EXPECT_EQ(node->PivotMatrix()->m[3][0], 7);
    EXPECT_EQ(node->SetPivotMatrix(nullptr), 1);
    EXPECT_EQ(node->PivotMatrix(), nullptr);
    // Setting a pivot once more before the release covers destroying a node that still holds one.
    EXPECT_EQ(node->SetPivotMatrix(&pivot), 1);
    node->Release();  // frees the pivot block with the node
}

// The test expects property 1 to set the description from narrow text, 2 from wide text, 3 to
// append narrow text and 4 to append wide text, with the text pointer carried in the intptr_t
// value; id 5 is refused with 0.
TEST_F(NodeBase, DescriptionSetAndAppendedInBothWidths) {
    auto* node = new TestNode(kOxNodeDummy);
    EXPECT_EQ(node->SetProperty(1, reinterpret_cast<intptr_t>("Größe")), 1);
    EXPECT_EQ(node->Description().Ansi(), "Größe");
    EXPECT_EQ(node->SetProperty(4, reinterpret_cast<intptr_t>(u" 模型")), 1);
    // Wide text appended to a description set from narrow text gives one string that reads the
    // same in either width.
    EXPECT_EQ(node->Description().Wide(), u"Größe 模型");
    EXPECT_EQ(node->SetProperty(2, reinterpret_cast<intptr_t>(u"wide")), 1);
    EXPECT_EQ(node->SetProperty(3, reinterpret_cast<intptr_t>(" + ansi")), 1);
    // Property 2 discards the earlier text entirely before 3 appends to it.
    EXPECT_EQ(node->Description().Ansi(), "wide + ansi");
    EXPECT_EQ(node->SetProperty(5, 0), 0);
    node->Release();
}

TEST_F(NodeBase, NamesAndDisplayNames) {
    auto* node = new TestNode(kOxNodeMesh);
    char ansi[64];
    char16_t wide[64];
    EXPECT_EQ(node->GetName(ansi, sizeof ansi), 0);
    EXPECT_GT(node->GetDisplayName(ansi, sizeof ansi), 0);  // generated, while the name stays empty
    // Only the generated prefix "Object #" is checked, not the number after it.
    EXPECT_EQ(std::string(ansi).substr(0, 8), "Object #");
    // A null buffer makes both display-name getters return 0 instead of a length.
    EXPECT_EQ(node->GetDisplayName(nullptr, 10), 0);
    EXPECT_EQ(node->GetDisplayNameW(nullptr, 10), 0);

    node->SetName("Größe");
    // The narrow getter returns a byte count, here strlen of the same literal, so ö and ß count as
    // more than one byte each when the literal is UTF-8.
    EXPECT_EQ(node->GetName(ansi, sizeof ansi), static_cast<int>(std::strlen("Größe")));
    EXPECT_STREQ(ansi, "Größe");
    // The wide getter counts UTF-16 units, so the same five-letter name gives 5.
    EXPECT_EQ(node->GetNameW(wide, 64), 5);
    EXPECT_EQ(std::u16string(wide), u"Größe");
    EXPECT_EQ(node->GetDisplayNameW(wide, 64), 5);
    // A small buffer cuts at a character boundary: "Gr" and not half of the "ö".
    EXPECT_EQ(node->GetName(ansi, 4), 2);
    // A 4-byte buffer keeps one byte for the terminator. The 3 bytes left would hold G, r and only
    // the first byte of the two-byte ö, so the cut falls back to 2 bytes.
    EXPECT_STREQ(ansi, "Gr");
    // A null name empties the name again, so the length reads 0.
    node->SetName(nullptr);
    EXPECT_EQ(node->GetName(ansi, sizeof ansi), 0);
    node->Release();
}

// Properties 100 to 102 each drive one flag bit. GetProperty reports the property's value rather
// than the raw bit, so for 100 a set value of 1 clears kOxNodeHidden while for 101 and 102 it sets
// the bit.
TEST_F(NodeBase, NodePropertiesSetAndClearFlags) {
    auto* node = new TestNode(kOxNodeDummy);
    EXPECT_EQ(node->Flags(), 0x18u);
    const struct {
        int id;
        uint32_t bit;
        bool setMeansOn;  // property 100 is the inverse of its flag
    } kCases[] = {{100, kOxNodeHidden, false}, {101, kOxNodeCastsShadows, true}, {102, kOxNodeReceivesShadows, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(node->SetProperty(c.id, 0), 1);
        EXPECT_EQ((node->Flags() & c.bit) != 0, !c.setMeansOn);
        EXPECT_EQ(node->GetProperty(c.id, nullptr) != 0, false);
        EXPECT_EQ(node->SetProperty(c.id, 1), 1);
        EXPECT_EQ((node->Flags() & c.bit) != 0, c.setMeansOn);
        EXPECT_NE(node->GetProperty(c.id, nullptr), 0);
    }
    // An unknown id reads 0 and is refused on set with 0.
    EXPECT_EQ(node->GetProperty(999, nullptr), 0);
    EXPECT_EQ(node->SetProperty(999, 1), 0);
    node->Release();
}

// Values above 4 GiB in the pointer slot: a mapping placed there holds the float, colour and text.
TEST_F(NodeBase, PropertyValueSlotHoldsPointersAbove4GiB) {
    // One anonymous page supplies addresses whose upper 32 bits are set, so a value slot narrowed
    // to 32 bits would lose them and the reads below would go wrong.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // The kernel chooses the address, so the test stops here instead of passing without proof if
    // the page lands below 4 GiB.
    ASSERT_GT(reinterpret_cast<uintptr_t>(page), uintptr_t{0xFFFFFFFF});
    auto* bytes = static_cast<unsigned char*>(page);

    MATERIAL3D* material = MATERIAL3D::Create(nullptr);
    // The float, input colour, output colour, text and read-back buffer sit at offsets 0, 16, 32,
    // 64 and 512 of the one 4096-byte page, so none overlap.
    auto* f = reinterpret_cast<float*>(bytes);
    *f = 0.25f;
    // The test expects 210 to read a float into opacity, 201 to read a vector into diffuse and 204
    // to take text, with GetProperty writing back through the pointer it is given.
    EXPECT_EQ(material->SetProperty(210, reinterpret_cast<intptr_t>(f)), 1);
    EXPECT_EQ(material->opacity, 0.25f);
    auto* colour = reinterpret_cast<ox_VECTOR*>(bytes + 16);
    colour->Set(0.1f, 0.2f, 0.3f);
    EXPECT_EQ(material->SetProperty(201, reinterpret_cast<intptr_t>(colour)), 1);
    EXPECT_EQ(material->diffuse.z, 0.3f);
    auto* text = reinterpret_cast<char*>(bytes + 64);
    std::strcpy(text, "C:/maps/high.bmp");
    EXPECT_EQ(material->SetProperty(204, reinterpret_cast<intptr_t>(text)), 1);
    char* back = reinterpret_cast<char*>(bytes + 512);
    EXPECT_EQ(material->GetProperty(204, back), 1);
    EXPECT_STREQ(back, "C:/maps/high.bmp");
    auto* outColour = reinterpret_cast<ox_VECTOR*>(bytes + 32);
    EXPECT_EQ(material->GetProperty(201, outColour), 1);
    EXPECT_EQ(outColour->y, 0.2f);
    material->Release();
    // The page is unmapped only after the material that read from it has been released.
    munmap(page, 4096);
}

// ---- Context menu ----------------------------------------------------------------------------------

struct MenuRecord {
    int command = 0;
    ox_NODEMENUEVENT event = {};
    // Stays -1 unless the broadcast was command 6, the only one whose popup count is read.
    int popupItemsAtEvent = -1;
    // The broadcast's third argument as received.
    intptr_t second = -1;
};
// Global because the broadcast hook is a plain function with no context argument; NodeMenu::SetUp
// empties it before each test.
std::vector<MenuRecord> g_broadcasts;

// For command 6 the first argument points at an ox_NODEMENUEVENT. The event is copied by value,
// and the popup's item count is read at that moment, so tests can see how full the popup was when
// the broadcast went out.
int RecordBroadcast(int command, intptr_t a, intptr_t b) {
    MenuRecord r;
    r.command = command;
    r.second = b;
    if (command == 6) {
        r.event = *reinterpret_cast<const ox_NODEMENUEVENT*>(a);
        r.popupItemsAtEvent = GetMenuItemCount(reinterpret_cast<HMENU>(r.event.popupMenu));
    }
    g_broadcasts.push_back(r);
    return 0;
}

// Tool-extension hook with two entries, whose menu ids show up as 10051 plus their second field.
// The mesh test expects the 0x1 entry on every node type it tries and the 0x200 entry only on the
// mesh.
void TwoExtensions(std::vector<OxToolExtension>* out) {
    out->push_back({u"Any node tool", 3, 0x1});
    out->push_back({u"Mesh tool", 5, 0x200});
}

class NodeMenu : public NodeBase {
protected:
    // Hooks the broadcast and builds a parent menu whose only item is "View item", so a Tools
    // submenu inserted at position 0 pushes that item to position 1.
    void SetUp() override {
        NodeBase::SetUp();
        g_broadcasts.clear();
        previous_ = OxSetBroadcastHook(RecordBroadcast);
        parent_ = CreatePopupMenu();
        AppendMenuW(parent_, MF_STRING, 1, u"View item");
    }
    // Puts back the saved broadcast hook and clears any tool-extension hook a test installed, then
    // destroys the menu.
    void TearDown() override {
        OxSetBroadcastHook(previous_);
        OxSetToolExtensionsHook(nullptr);
        DestroyMenu(parent_);
        NodeBase::TearDown();
    }
    // (command id, text) of the items of the submenu at position 0 of the parent menu.
    std::vector<std::pair<UINT, std::u16string>> Tools() const {
        std::vector<std::pair<UINT, std::u16string>> items;
        HMENU tools = GetSubMenu(parent_, 0);
        // The null check makes Tools return an empty list when position 0 holds no submenu.
        for (int i = 0; tools && i < GetMenuItemCount(tools); ++i) {
            char16_t text[128] = {};
            GetMenuStringW(tools, i, text, 128, MF_BYPOSITION);
            items.emplace_back(GetMenuItemID(tools, i), text);
        }
        return items;
    }
    std::u16string ParentText(int position) const {
        char16_t text[64] = {};
        GetMenuStringW(parent_, position, text, 64, MF_BYPOSITION);
        return text;
    }
    OxBroadcastFn previous_ = nullptr;
    HMENU parent_ = nullptr;
};

TEST_F(NodeMenu, NoNodeGivesThePivotItemsUnderTools) {
    // An arbitrary handle value, compared only after it comes back in the event as 0x1234.
    HWND window = reinterpret_cast<HWND>(uintptr_t{0x1234});
    ox_SCENE* scene = ox_SCENE::Create();
    // With no node and no scene selection, the new &Tools submenu gets just the three pivot
    // commands.
    EXPECT_EQ(BuildNodeContextMenu(window, parent_, scene, nullptr, nullptr), 1);
    ASSERT_EQ(GetMenuItemCount(parent_), 2);
    EXPECT_EQ(ParentText(0), u"&Tools");
    EXPECT_EQ(ParentText(1), u"View item");
    const std::vector<std::pair<UINT, std::u16string>> expected = {
        {1683, u"Move pivot point to object center"},
        {1684, u"Move pivot point to scene center"},
        {1685, u"Move pivot point to selection center"}};
    EXPECT_EQ(Tools(), expected);

    // Exactly one broadcast, command 6, whose event carries the window, both menus and the scene,
    // with a null node.
    ASSERT_EQ(g_broadcasts.size(), 1u);
    const MenuRecord& r = g_broadcasts[0];
    EXPECT_EQ(r.command, 6);
    EXPECT_EQ(r.second, 0);
    EXPECT_EQ(r.popupItemsAtEvent, 0);  // plug-ins add their items first
    EXPECT_EQ(r.event.window, 0x1234);
    EXPECT_EQ(r.event.parentMenu, reinterpret_cast<intptr_t>(parent_));
    EXPECT_EQ(r.event.popupMenu, reinterpret_cast<intptr_t>(GetSubMenu(parent_, 0)));
    EXPECT_EQ(r.event.node, 0);
    EXPECT_EQ(r.event.scene, reinterpret_cast<intptr_t>(scene));
    EXPECT_EQ(r.event.zero, 0);
    scene->Release();
}

// One selected procedural adds a fourth tools item with singular text. After a second procedural
// is selected (last SelectNode argument 1), the same position reads plural.
TEST_F(NodeMenu, SelectedProceduralNodesOfferTheirConversion) {
    ox_SCENE* scene = ox_SCENE::Create();
    ox_PROCEDURAL* first = scene->CreateProcedural();
    scene->SelectNode(first, 1, 0);
    EXPECT_EQ(BuildNodeContextMenu(nullptr, parent_, scene, nullptr, nullptr), 1);
    ASSERT_EQ(Tools().size(), 4u);
    EXPECT_EQ(Tools()[3], std::make_pair(1687u, std::u16string(u"Convert to triangle mesh")));
    // Removes the Tools submenu so the next build starts again from the one-item parent.
    DeleteMenu(parent_, 0, MF_BYPOSITION);
    scene->SelectNode(scene->CreateProcedural(), 1, 1);
    EXPECT_EQ(BuildNodeContextMenu(nullptr, parent_, scene, nullptr, nullptr), 1);
    EXPECT_EQ(Tools()[3].second, u"Convert to triangle meshes");
    scene->Release();
}

TEST_F(NodeMenu, MeshAddsSeparatorCommandsAndMeshOnlyExtensions) {
    OxSetToolExtensionsHook(TwoExtensions);
    struct Case {
        int16_t type;
        std::vector<UINT> ids;
    };
    // Expected ids in menu order. A mesh gets the three pivot commands, a 0 separator, 1526 to
    // 1528 and both extensions, while a light gets the pivot commands and only the 0x1 extension.
    const Case kCases[] = {
        {kOxNodeMesh, {1683, 1684, 1685, 0, 1526, 1527, 1528, 10051 + 3, 10051 + 5}},
        {kOxNodeLight, {1683, 1684, 1685, 10051 + 3}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        auto* node = new TestNode(c.type);
        EXPECT_EQ(BuildNodeContextMenu(nullptr, parent_, nullptr, node, nullptr), 1);
        std::vector<UINT> ids;
        for (const auto& item : Tools())
            ids.push_back(item.first);
        EXPECT_EQ(ids, c.ids);
        if (c.type == kOxNodeMesh) {
            // Index 4 is the first command after the separator and index 7 the first extension.
            EXPECT_EQ(Tools()[4].second, u"&Invert Face Orientation");
            EXPECT_EQ(Tools()[7].second, u"Any node tool");
        }
        DeleteMenu(parent_, 0, MF_BYPOSITION);
        node->Release();
    }
}

// A mesh offers its display mesh's properties only while a subdivided surface stands for it.
TEST_F(NodeMenu, SubdividedMeshOffersItsDisplayMesh) {
    ox_SCENE* scene = ox_SCENE::Create();
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetVertexCount(4, 0);
    const ox_VECTOR corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::copy(corners, corners + 4, mesh->vertices);
    mesh->SetFaceCount(1, 4, 0);
    for (int k = 0; k < 4; ++k)
        mesh->faces[0][k] = k;
    mesh->defaultFaceFlags |= 0x800;
    // The false pass must run first because the subdivision update below is never undone; in the
    // other order both passes would see the subdivided surface.
    for (bool surface : {false, true}) {
        SCOPED_TRACE(surface);
        if (surface) {
            ASSERT_EQ(mesh->Update(kOxMeshSubdivision), 1);
        }
        EXPECT_EQ(BuildNodeContextMenu(nullptr, parent_, scene, mesh, nullptr), 1);
        const auto items = Tools();
        const bool offered = std::any_of(items.begin(), items.end(), [](const auto& item) {
            return item.first == 1686u && item.second == u"Display Mesh Properties...";
        });
        EXPECT_EQ(offered, surface);
        DeleteMenu(parent_, 0, MF_BYPOSITION);
    }
    scene->Release();
}

// A popup supplied by the caller becomes the Tools submenu itself. Its own item stays first and
// the three pivot commands follow, so position 3 holds 1685.
TEST_F(NodeMenu, CallersPopupIsFilledAndInserted) {
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 77, u"Caller item");
    EXPECT_EQ(BuildNodeContextMenu(nullptr, parent_, nullptr, nullptr, popup), 1);
    EXPECT_EQ(GetSubMenu(parent_, 0), popup);
    ASSERT_EQ(Tools().size(), 4u);
    EXPECT_EQ(Tools()[0].first, 77u);
    EXPECT_EQ(Tools()[3].first, 1685u);
}

}  // namespace
