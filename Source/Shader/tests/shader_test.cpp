/*
 * Tests the shader graph through Shader, ShaderNode and ShaderImage. The tests cover a new
 * shader's root node, change and clean stamps, round trips of every attribute type, absent
 * attributes, and the replacing and removing of attributes. They also cover packed colours,
 * walking nodes by id, and looking up shader images by index. Each test builds its own shaders on
 * the stack, and nodes come only from AddNode or GetRootNode. Attribute order is checked through
 * Names, which lists names in stored order.
 */
#include "Shader.h"

#include "ShaderImage.h"
#include "UIString.h"

#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

// Collects a node's attribute names in index order, so tests can compare both the order and the
// contents against a literal list.
static std::vector<std::string> Names(const ShaderNode* node) {
    std::vector<std::string> names;
    CvString name;
    for (int i = 0; i < node->GetCount(); ++i) {
        node->GetNameAt(i, name);
        names.push_back(name.Text());
    }
    return names;
}

// Attribute names of any length (held in the attribute when short) are listed and found as set.
TEST(ShaderNode, NamesOfAnyLengthAreListedAndFound) {
    Shader shader("Long");
    ShaderNode* node = shader.AddNode();
    // An empty name, a short one and a 40-character one; each must keep its insertion position and
    // be found again by exact name.
    const std::string names[] = {"", "Opacity", std::string(40, 'n')};
    for (size_t i = 0; i < 3; ++i)
        node->SetInt(names[i].c_str(), static_cast<int>(i));
    EXPECT_EQ((std::vector<std::string>(std::begin(names), std::end(names))), Names(node));
    for (size_t i = 0; i < 3; ++i) {
        int value = -1;
        EXPECT_EQ(1, node->GetInt(names[i].c_str(), &value));
        EXPECT_EQ(static_cast<int>(i), value);
    }
}

TEST(Shader, NewShaderHasItsRoot) {
    Shader shader("Skin");
    ShaderNode* root = shader.GetRootNode();
    ASSERT_NE(nullptr, root);
    // GetNextNode(-1) starts the walk at the root, and the root's own id ends it because it is the
    // only node.
    EXPECT_EQ(root, shader.GetNextNode(-1));
    EXPECT_EQ(nullptr, shader.GetNextNode(root->GetId()));
    EXPECT_EQ(&shader, root->GetParent());
    // A new root carries exactly two string attributes, "Magic" first and then "BaseType".
    EXPECT_EQ((std::vector<std::string>{"Magic", "BaseType"}), Names(root));
    CvString text;
    ASSERT_EQ(1, root->GetString("Magic", text));
    EXPECT_STREQ("RootNode", text.Text());
    ASSERT_EQ(1, root->GetString("BaseType", text));
    EXPECT_STREQ("BRDF", text.Text());
    ASSERT_EQ(1, shader.GetName(text));
    EXPECT_STREQ("Skin", text.Text());
    // A new shader starts clean: its change and clean stamps are equal.
    EXPECT_EQ(shader.GetChangeStamp(), shader.GetCleanStamp());
}

TEST(Shader, ChangeStampFollowsStructureNotValues) {
    Shader shader("s");
    const int32_t start = shader.GetChangeStamp();
    // Storing attribute values does not move the shader's change stamp; only AddNode and Touch do,
    // as the following steps check.
    shader.GetRootNode()->SetInt("Value", 3);
    EXPECT_EQ(start, shader.GetChangeStamp());
    ShaderNode* node = shader.AddNode();
    const int32_t afterAdd = shader.GetChangeStamp();
    EXPECT_NE(start, afterAdd);
    node->SetDouble("x", 1.0);
    EXPECT_EQ(afterAdd, shader.GetChangeStamp());
    shader.Touch();
    EXPECT_NE(afterAdd, shader.GetChangeStamp());
    EXPECT_NE(shader.GetChangeStamp(), shader.GetCleanStamp());
    // MarkClean makes the clean stamp match the current change stamp again.
    shader.MarkClean();
    EXPECT_EQ(shader.GetChangeStamp(), shader.GetCleanStamp());

    Shader other("t");
    EXPECT_NE(shader.GetChangeStamp(), other.GetChangeStamp()) << "stamps come from one counter";
}

TEST(Shader, EveryTypeReadsBack) {
    Shader shader("s");
    ShaderNode* node = shader.AddNode();
    ShaderNode* target = shader.AddNode();
    ShaderImage image;
    node->SetInt("i", -42);
    node->SetDouble("d", 0.125);
    // The channels are exactly representable as floats and are stored unscaled and unclamped, so
    // 2.0 and -1.0 read back as they were set.
    node->SetColor("c", 0.5, 0.25, 2.0, -1.0);
    node->SetString("s", "text");
    node->SetUIString("p", UIString("c:/maps/skin.tga"));
    // An empty display text still stores a terminator, which the size check on "t" confirms as 1
    // byte.
    node->SetUIText("t", UIString());
    node->SetNodeRef("r", target, "OutColor");
    node->SetPointer("ShaderImage", &image);

    int i = 0;
    ASSERT_EQ(1, node->GetInt("i", &i));
    EXPECT_EQ(-42, i);
    double d = 0;
    ASSERT_EQ(1, node->GetDouble("d", &d));
    EXPECT_EQ(0.125, d);
    double r, g, b, a;
    ASSERT_EQ(1, node->GetColor("c", &r, &g, &b, &a));
    EXPECT_EQ(0.5, r);
    EXPECT_EQ(0.25, g);
    EXPECT_EQ(2.0, b);
    EXPECT_EQ(-1.0, a);
    CvString s;
    ASSERT_EQ(1, node->GetString("s", s));
    EXPECT_STREQ("text", s.Text());
    UIString path;
    ASSERT_EQ(1, node->GetUIString("p", path));
    EXPECT_STREQ("c:/maps/skin.tga", path.Text());
    // The output starts as "old" to show that the reader clears it before writing the empty text.
    UIString display("old");
    ASSERT_EQ(1, node->GetUIText("t", display));
    EXPECT_EQ(0, display.Length());
    EXPECT_EQ(1u, node->FindValue("t")->GetSize());
    CvString refName;
    EXPECT_EQ(target, node->FindValue("r")->GetNodeRef(&refName));
    EXPECT_STREQ("OutColor", refName.Text());
    EXPECT_EQ(target, node->GetChildNode("r"));
    EXPECT_EQ(target, node->GetChildNodeViaCopy("r"));
    // An int attribute is neither type 70 nor type 80, so no child node comes back.
    EXPECT_EQ(nullptr, node->GetChildNode("i"));
    ShaderImage* p = nullptr;
    ASSERT_EQ(1, node->GetPointer("ShaderImage", &p));
    EXPECT_EQ(&image, p);
    CvString label;
    // SetPointer labels its value "ShaderImage", unlike the typed setters.
    node->FindValue("ShaderImage")->GetLabel(label);
    EXPECT_STREQ("ShaderImage", label.Text());

    // Eight codes in insertion order, one for each attribute set above, so index k of the node
    // matches types[k].
    const int types[] = {10, 20, 30, 40, 50, 60, 70, 90};
    for (int k = 0; k < node->GetCount(); ++k)
        EXPECT_EQ(types[k], node->GetValueAt(k)->GetType());
}

// Absent names answer 0 in three ways: GetInt leaves its output alone, GetString empties its
// output, and GetBytes zero-fills its destination.
TEST(Shader, AbsentAttributes) {
    Shader shader("s");
    ShaderNode* node = shader.GetRootNode();
    int i = 7;
    EXPECT_EQ(0, node->GetInt("none", &i));
    EXPECT_EQ(7, i) << "output untouched when absent";
    CvString s("x");
    EXPECT_EQ(0, node->GetString("none", s));
    EXPECT_STREQ("", s.Text());
    uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(0, node->GetBytes("none", 3, bytes));
    EXPECT_EQ(0, bytes[0] | bytes[1] | bytes[2]);
    ShaderValue out = ShaderValue::MakeInt(1);
    // A failed copy leaves the destination value as it was, still the int made above.
    EXPECT_EQ(0, node->GetValueCopy("none", out));
    EXPECT_EQ(kShaderInt, out.GetType());
    EXPECT_EQ(nullptr, node->FindValue("none"));
    EXPECT_EQ(nullptr, node->GetValueAt(-1));
    // The root holds two attributes, so index 2 is already out of range.
    EXPECT_EQ(nullptr, node->GetValueAt(2));
    EXPECT_EQ(0, node->GetNameAt(2, s));
    EXPECT_EQ(-1, node->FindAttributeIndex("magic")) << "names are case-sensitive";
    // "Magic" exists but holds a string, so the value's own GetInt runs; it refuses the type and
    // zeroes i, unlike the absent case above.
    EXPECT_EQ(0, node->GetInt("Magic", &i)) << "another type";
    EXPECT_EQ(0, i);
}

TEST(Shader, ReplacingKeepsPositionAndRemovingCloses) {
    Shader shader("s");
    ShaderNode* node = shader.AddNode();
    node->SetInt("a", 1);
    node->SetInt("b", 2);
    node->SetInt("c", 3);
    // Replacing b with a string keeps it at index 1 and changes only its type.
    node->SetString("b", "now text");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Names(node));
    EXPECT_EQ(kShaderString, node->GetValueAt(1)->GetType());
    // Storing a value over itself relies on Make releasing the old payload only after copying it.
    node->SetValue("c", *node->FindValue("c"));  // a value may be stored over itself
    int v = 0;
    ASSERT_EQ(1, node->GetInt("c", &v));
    EXPECT_EQ(3, v);

    // Out-of-range removals still return 1 and leave all three attributes in place.
    EXPECT_EQ(1, node->RemoveValueAt(-1));
    EXPECT_EQ(1, node->RemoveValueAt(3));
    EXPECT_EQ(3, node->GetCount());
    EXPECT_EQ(1, node->RemoveValueAt(1));
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), Names(node));
    node->RemoveValueAt(0);
    node->RemoveValueAt(0);
    EXPECT_EQ(0, node->GetCount());
}

TEST(Shader, PackedColourRoundTrip) {
    Shader shader("s");
    ShaderNode* node = shader.GetRootNode();
    // A = 0x80 = 128, R = 0xFF, G = B = 0, so red reads 1.0 and alpha reads 128/255.
    node->SetColorARGB("Color", 0x80FF0000);
    double r, g, b, a;
    ASSERT_EQ(1, node->GetColor("Color", &r, &g, &b, &a));
    EXPECT_DOUBLE_EQ(1.0, r);
    EXPECT_DOUBLE_EQ(0.0, g);
    EXPECT_DOUBLE_EQ(0.0, b);
    // Alpha is stored as a float, so it is compared at float precision.
    EXPECT_FLOAT_EQ(128 / 255.0f, float(a));
    uint32_t argb = 0;
    ASSERT_EQ(1, node->FindValue("Color")->GetColorARGB(&argb));
    EXPECT_EQ(0x80FF0000u, argb);
}

TEST(Shader, WalkNodesInCreationOrder) {
    Shader shader("s");
    std::vector<ShaderNode*> made = {shader.GetRootNode()};
    // A second shader's nodes are created in between, so this shader's ids are not consecutive;
    // the walk must still visit only its own nodes, in creation order.
    Shader interleaved("other");
    for (int k = 0; k < 5; ++k) {
        made.push_back(shader.AddNode());
        interleaved.AddNode();
    }
    std::vector<ShaderNode*> walked;
    for (ShaderNode* n = shader.GetNextNode(-1); n; n = shader.GetNextNode(n->GetId()))
        walked.push_back(n);
    EXPECT_EQ(made, walked);
    // An id from another shader ends the walk with null.
    EXPECT_EQ(nullptr, shader.GetNextNode(interleaved.GetRootNode()->GetId()));
}

TEST(Shader, ShaderImagesInNodeOrder) {
    Shader shader("s");
    ShaderImage images[6];
    // Nodes with and without images, so the scan has gaps to skip.
    for (int k = 0; k < 6; ++k) {
        shader.AddNode()->SetInt("plain", k);
        shader.AddNode()->SetPointer("ShaderImage", &images[k]);
    }
    shader.AddNode()->SetPointer("ShaderImage", nullptr);

    // The indices jump forward and back, so each lookup works whether the scan moves on or has to
    // return to the start.
    const int order[] = {0, 1, 2, 5, 2, 1, 0, 3, 3, 4};
    for (int n : order)
        EXPECT_EQ(&images[n], shader.GetShaderImage(n)) << n;
    // Index 6 and index -1 both yield null, even though a thirteenth node stores a null pointer
    // under the same name.
    EXPECT_EQ(nullptr, shader.GetShaderImage(6));
    EXPECT_EQ(nullptr, shader.GetShaderImage(-1));
    EXPECT_EQ(&images[4], shader.GetShaderImage(4)) << "a miss resets the scan to the first node";
}

TEST(ShaderImage, NamesImageAndStamp) {
    ShaderImage image;
    UIString name;
    // A new image has an empty file name, yet GetFileName still returns 1.
    EXPECT_EQ(1, image.GetFileName(name));
    EXPECT_EQ(0, name.Length());
    image.SetFileName(UIString("skin.tga"));
    image.SetBasePathName(UIString("c:/maps/"));
    image.GetFileName(name);
    EXPECT_STREQ("skin.tga", name.Text());
    image.GetBasePathName(name);
    EXPECT_STREQ("c:/maps/", name.Text());
    EXPECT_EQ(nullptr, image.GetImage());
    auto pixels = std::make_unique<CvImage>();
    CvImage* raw = pixels.get();
    // SetImage takes ownership of the pixels, and GetImage hands back the same pointer.
    image.SetImage(std::move(pixels));
    EXPECT_EQ(raw, image.GetImage());
    image.SetImage(std::make_unique<CvImage>());   // the first one is deleted (the leak check sees it)
    ASSERT_NE(nullptr, image.GetOracle());
    // A new image's clean stamp equals its oracle's current change count.
    EXPECT_EQ(image.GetOracle()->GetChangeCount(), image.GetCleanStamp());
    EXPECT_EQ(1, image.MarkClean());
}
