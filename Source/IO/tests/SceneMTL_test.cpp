#include "SceneMTL.h"

#include "ShaderNode.h"
#include "ShaderValue.h"
#include "obj_test_util.h"

#include <gtest/gtest.h>

// Reads an MTL text as the library of an OBJ file in dir (the scene's file path is that file).
static int ReadLibrary(const ScratchDir& dir, CvScene& scene, const std::string& text) {
    WriteFileText(dir.File("lib.mtl"), text);
    scene.SetFilePath(UIString(dir.File("model.obj").c_str()));
    CvIO io;
    if (!io.Open(dir.File("lib.mtl").c_str(), CVIO_READ))
        return -1;
    return ReadOBJMaterialLibrary(&scene, &io, nullptr);
}

static std::string Text(const ShaderNode* node, const char* attribute) {
    UIString s;
    node->GetUIString(attribute, s);
    return s.Text() ? s.Text() : "";
}

TEST(MtlRead, ColourLinesStoreEightBitColours) {
    const struct {
        const char* line;
        int red, green, blue;  // -1: no colour stored
    } kCases[] = {
        {"Kd 1 0 0", 255, 0, 0},
        // 255 v rounded to nearest, so that what the writer prints for a byte reads back as it.
        {"Kd 0.5", 128, 128, 128},
        {"Kd 0.2 0.4", 51, 102, 102},
        {"kd .5 1 0.25", 128, 255, 64},
        {"Kd 0.9 0.5 0.7", 230, 128, 179},
        {"Kd 0.9020 0.4980 0.0010", 230, 127, 0},
        {"Kd 2 2 2", 255, 255, 255},
        {"Kd -1 0 0", -1, 0, 0},
        {"Kd", -1, 0, 0},
        {"Kd x 1 1", -1, 0, 0},
        {"Kd 1 x 0", 255, 255, 255},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        CvScene scene;
        ASSERT_EQ(1, ReadLibrary(dir, scene, std::string("newmtl m\n") + c.line + "\n"));
        Shader* m = scene.FindShader("m", 0);
        ASSERT_NE(nullptr, m);
        double r = 0, g = 0, b = 0, a = 0;
        const int stored = m->GetRootNode()->GetColor("DiffuseColor", &r, &g, &b, &a);
        EXPECT_EQ(c.red >= 0 ? 1 : 0, stored);
        if (c.red < 0)
            continue;
        EXPECT_NEAR(c.red / 255.0, r, 1e-6);
        EXPECT_NEAR(c.green / 255.0, g, 1e-6);
        EXPECT_NEAR(c.blue / 255.0, b, 1e-6);
        EXPECT_NEAR(1.0, a, 1e-6);
    }
}

TEST(MtlRead, EachColourKeywordHasItsAttribute) {
    ScratchDir dir;
    CvScene scene;
    ASSERT_EQ(1, ReadLibrary(dir, scene,
                             "Ka 1 1 1\nKs 1 1 1\nmap_Kd a.png\n"  // before any material: no effect
                             "newmtl m\nKa 1 0 0\nKs 0 1 0\nNs 10\nd 0.5\nillum 2\n"));
    ASSERT_EQ(1, scene.GetShaderList().Count());
    const ShaderNode* root = scene.FindShader("m", 0)->GetRootNode();
    double r = 0, g = 0, b = 0, a = 0;
    ASSERT_EQ(1, root->GetColor("AmbientColor", &r, &g, &b, &a));
    EXPECT_EQ(1.0, r);
    ASSERT_EQ(1, root->GetColor("SpecularColor", &r, &g, &b, &a));
    EXPECT_EQ(1.0, g);
    EXPECT_EQ(nullptr, root->FindValue("DiffuseColor"));
    EXPECT_EQ(nullptr, root->FindValue("Opacity"));
}

TEST(MtlRead, MapLinesMakeImageNodesNamedByTheRestOfTheLine) {
    const struct {
        const char* line;
        const char* file;      // "" when nothing is made
        const char* folder;    // null: the OBJ file's folder
    } kCases[] = {
        {"map_Kd tex.png", "tex.png", nullptr},
        {"map_Kd -bm 0.5 tex.png", "tex.png", nullptr},
        {"map_Kd -s 1 1 1 tex.png", "tex.png", nullptr},
        {"map_Kd -o 0 -7 0 -s 1 10 1 -clamp on tex.png", "tex.png", nullptr},
        {"map_Kd -mm 0 1 -t .1 -imfchan r tex.png", "tex.png", nullptr},
        {"map_Kd -s 2 tex.png", "tex.png", nullptr},      // fewer numbers than the option can take
        {"map_Kd -s 1 1 1 7", "7", nullptr},                // three numbers at most, then the name
        {"map_Kd my texture.png  \t", "my texture.png", nullptr},
        {"map_Kd textures/a.png", "textures/a.png", nullptr},
        {"map_Kd /abs/dir/b.tga", "b.tga", "/abs/dir/"},
        {"map_Kd C:\\maps\\wood.bmp", "wood.bmp", "C:\\maps/"},
        {"map_Bump -imfchan r maps/wood_bump.png -bm 0.8", "maps/wood_bump.png", nullptr},  // options after the name
        {"map_Kd my texture.png -clamp on -bm 1", "my texture.png", nullptr},
        {"map_Kd a -b.png", "a -b.png", nullptr},  // only a word of '-' and letters ends the name
        {"map_Kd tex.png -colorspace linear", "tex.png", nullptr},  // options we do not know, too
        {"map_Kd -colorspace linear tex.png", "tex.png", nullptr},
        {"map_Kd .\\tex.png", ".\\tex.png", nullptr},
        {"map_Kd -clamp on", "", nullptr},
        {"map_Kd", "", nullptr},
        // An option of another program takes one word and the numbers after it, but never a word
        // after which only options and their arguments remain: that word is the name.
        {"map_Kd -unknown tex.png", "tex.png", nullptr},
        {"map_Kd -unknown 1 tex.png", "tex.png", nullptr},
        {"map_Kd -unknown tex.png -bm 1", "tex.png", nullptr},
        {"map_Kd -zz 1 2 tex.png", "tex.png", nullptr},
        {"map_Kd -zz 1 2 -bm 1 tex.png", "tex.png", nullptr},
        {"map_Kd -unknown -bm 1 tex.png", "tex.png", nullptr},
        {"map_Kd -unknown 0.5", "0.5", nullptr},
        {"map_Kd -a x -b y -c z tex.png -bm 1", "tex.png", nullptr},
        {"map_Kd -s 1 1 1 -halo tex.png", "tex.png", nullptr},
        {"map_Kd -halo 3 -clamp on tex.png", "tex.png", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        CvScene scene;
        ASSERT_EQ(1, ReadLibrary(dir, scene, std::string("newmtl m\n") + c.line + "\n"));
        Shader* m = scene.FindShader("m", 0);
        ASSERT_NE(nullptr, m);
        const bool bump = std::string(c.line).rfind("map_Bump", 0) == 0;
        const ShaderNode* image = m->GetRootNode()->GetChildNode(bump ? "Bump" : "DiffuseColor");
        if (!*c.file) {
            EXPECT_EQ(nullptr, image);
            EXPECT_EQ(1, m->GetNodeCount());
            continue;
        }
        ASSERT_NE(nullptr, image);
        CvString reference, base;
        m->GetRootNode()->FindValue(bump ? "Bump" : "DiffuseColor")->GetNodeRef(&reference);
        EXPECT_STREQ("OutColor", reference.Text());
        image->GetString("BaseType", base);
        EXPECT_STREQ("Image", base.Text());
        EXPECT_EQ(c.file, Text(image, "FileName"));
        EXPECT_EQ(c.folder ? c.folder : dir.Path() + "/", Text(image, "BasePathName"));
        EXPECT_EQ(nullptr, image->FindValue("ColorMultiplier"));
    }
}

TEST(MtlRead, EveryMapKeywordHasItsAttribute) {
    ScratchDir dir;
    CvScene scene;
    ASSERT_EQ(1, ReadLibrary(dir, scene,
                             "newmtl m\nmap_Ks ks.png\nmap_Ka ka.png\nmap_d d.png\nmap_bump b1.png\n"
                             "bump b2.png\nmap_Ns ns.png\ndisp disp.png\nrefl refl.png\n"));
    const ShaderNode* root = scene.FindShader("m", 0)->GetRootNode();
    const struct {
        const char* attribute;
        const char* file;
    } kExpected[] = {{"SpecularColor", "ks.png"}, {"AmbientColor", "ka.png"}, {"Opacity", "d.png"},
                     {"Bump", "b2.png"},          {"SpecularExponent", "ns.png"},
                     {"Displacement", "disp.png"}, {"Reflection", "refl.png"}};
    for (const auto& e : kExpected) {
        SCOPED_TRACE(e.attribute);
        const ShaderNode* image = root->GetChildNode(e.attribute);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(e.file, Text(image, "FileName"));
    }
    // Each map line made its own node, the replaced bump map's included.
    EXPECT_EQ(9, scene.FindShader("m", 0)->GetNodeCount());
}

TEST(MtlRead, AColourBeforeAMapScalesTheImage) {
    ScratchDir dir;
    CvScene scene;
    ASSERT_EQ(1, ReadLibrary(dir, scene,
                             "newmtl a\nKd 1 0.5 0\nmap_Kd a.png\n"
                             "newmtl b\nmap_Kd b.png\nmap_Kd c.png\nKd 0 0 1\n"));
    const ShaderNode* a = scene.FindShader("a", 0)->GetRootNode()->GetChildNode("DiffuseColor");
    ASSERT_NE(nullptr, a);
    double r = 0, g = 0, b = 0, alpha = 0;
    ASSERT_EQ(1, a->GetColor("ColorMultiplier", &r, &g, &b, &alpha));
    EXPECT_NEAR(1.0, r, 1e-6);
    EXPECT_NEAR(128 / 255.0, g, 1e-6);
    EXPECT_NEAR(0.0, b, 1e-6);

    // A second map finds a node reference, which is no colour: the multiplier is 0. A colour line
    // after the maps takes the attribute back; the image nodes stay.
    Shader* second = scene.FindShader("b", 0);
    EXPECT_EQ(3, second->GetNodeCount());
    const ShaderNode* c = second->GetNextNode(second->GetNextNode(second->GetRootNode()->GetId())->GetId());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("c.png", Text(c, "FileName"));
    ASSERT_EQ(1, c->GetColor("ColorMultiplier", &r, &g, &b, &alpha));
    EXPECT_EQ(0.0, r + g + b + alpha);
    ASSERT_EQ(1, second->GetRootNode()->GetColor("DiffuseColor", &r, &g, &b, &alpha));
    EXPECT_EQ(1.0, b);
}

TEST(MtlRead, NamesAndLibrariesWithoutMaterials) {
    ScratchDir dir;
    CvScene scene;
    ASSERT_EQ(1, ReadLibrary(dir, scene, "newmtl  my mat \t\r\nnewmtl \nKd 1 1 1\n"));
    Shader* m = scene.FindShader("my_mat", 0);
    ASSERT_NE(nullptr, m);
    // The empty name left "my_mat" current.
    EXPECT_NE(nullptr, m->GetRootNode()->FindValue("DiffuseColor"));
    EXPECT_EQ(1, scene.GetShaderList().Count());

    // The same name again reuses the shader.
    ASSERT_EQ(1, ReadLibrary(dir, scene, "newmtl my mat\nKs 1 1 1\n"));
    EXPECT_EQ(1, scene.GetShaderList().Count());

    // Comments and blank lines do not count towards the 2048 bytes in which a library must name
    // its first material; other lines do.
    std::string comments, other;
    while (comments.size() < 3000)
        comments += "# this library has a long story to tell before it gets to the point\n\n";
    while (other.size() < 3000)
        other += "Ns 10\nillum 2\nTr 0\n";
    CvScene commented;
    EXPECT_EQ(1, ReadLibrary(dir, commented, comments + "newmtl m\nKd 1 1 1\nmap_Kd m.png\n"));
    Shader* m2 = commented.FindShader("m", 0);
    ASSERT_NE(nullptr, m2);
    EXPECT_NE(nullptr, m2->GetRootNode()->GetChildNodeViaCopy("DiffuseColor"));
    CvScene late;
    EXPECT_EQ(0, ReadLibrary(dir, late, other + "newmtl m\nKd 1 1 1\n"));
    EXPECT_EQ(0, late.GetShaderList().Count());
    CvScene none;
    EXPECT_EQ(0, ReadLibrary(dir, none, "Kd 1 1 1\n"));
}

// Some editors start a text file with a UTF-8 byte-order mark; the library reads as without it.
TEST(MtlRead, AByteOrderMarkAtTheStartIsSkipped) {
    for (const char* start : {"", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(*start ? "with a mark" : "without");
        ScratchDir dir;
        CvScene scene;
        ASSERT_EQ(1, ReadLibrary(dir, scene, std::string(start) + "newmtl m\nKd 1 0 0\nmap_Kd tex.png\n"));
        Shader* m = scene.FindShader("m", 0);
        ASSERT_NE(nullptr, m);
        const ShaderNode* image = m->GetRootNode()->GetChildNode("DiffuseColor");
        ASSERT_NE(nullptr, image);
        EXPECT_EQ("tex.png", Text(image, "FileName"));
        uint32_t multiplier = 0;
        ASSERT_TRUE(image->FindValue("ColorMultiplier")->GetColorARGB(&multiplier));
        EXPECT_EQ(0xFFFF0000u, multiplier);
    }
}
