// Files as other programs write them: numbers closed by ";;", the colour forms of other
// exporters, numbers beyond the float range, quoted and bare names with blanks, names longer than
// any buffer, shader materials named by a DirectX-style mesh; and what an import leaves in a scene
// it is merged into, or tells the user when it stops part-way.
#include <cfloat>
#include <functional>

#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_matrix_testing.h"
#include "ox_skin.h"
#include "xsi_import_fixture.h"

namespace xsitest {
namespace {

// Walks the scene's node list from the front and returns the first node whose type and name both
// match, so with duplicate names only the first counts; a scene with no node list, or no match,
// gives nullptr.
ox_NODE* NodeNamed(ox_SCENE* scene, const std::string& name, int type) {
    for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
        if (node->NodeType() == type && NameOf(node) == name)
            return node;
    }
    return nullptr;
}

// Searches the scene's materials view in order and returns the first material with exactly this
// name, or nullptr when none has it.
MATERIAL3D* MaterialNamed(ox_SCENE* scene, const std::string& name) {
    for (int i = 0; i < scene->View(ox_SCENE::kViewMaterials)->GetCount(); ++i) {
        auto* m = static_cast<MATERIAL3D*>(scene->View(ox_SCENE::kViewMaterials)->Get(i));
        if (NameOf(m) == name)
            return m;
    }
    return nullptr;
}

// The array starts at -1 in every channel, so a property that GetProperty leaves unwritten shows
// up as -1 values that no expected colour in these tests matches.
std::vector<float> Colour(MATERIAL3D* m, int id) {
    float rgb[3] = {-1, -1, -1};
    m->GetProperty(id, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

// Starts at -1 for the same reason as Colour: an unread property cannot pass as a real value such
// as alpha 0.
float Value(MATERIAL3D* m, int id) {
    float v = -1;
    m->GetProperty(id, &v);
    return v;
}

// The light's aim as a unit direction.
ox_VECTOR Aim(const ox_LIGHT* light) {
    // A zero-length direction is returned unchanged rather than divided by zero; otherwise each
    // component is divided by the length, e.g. (0, -5, 0) has length 5 and becomes (0, -1, 0).
    ox_VECTOR d = light->direction;
    const float length = d.Length();
    return length > 0 ? ox_VECTOR{d.x / length, d.y / length, d.z / length} : d;
}

// Compares all sixteen entries and fails on the first one that differs by more than the tolerance;
// a tolerance of 0 demands exact equality.
bool MatrixNear(const ox_MATRIX& a, const ox_MATRIX& b, double tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a.m[r][c] - b.m[r][c]) > tolerance)
                return false;
    return true;
}

// Each component may differ by at most 1e-5, which absorbs rounding from parsing and subtraction
// in the importer.
void ExpectVector(const ox_VECTOR& got, const ox_VECTOR& want) {
    EXPECT_NEAR(got.x, want.x, 1e-5);
    EXPECT_NEAR(got.y, want.y, 1e-5);
    EXPECT_NEAR(got.z, want.z, 1e-5);
}

// A material with the face colour (0.8, 0.4, 0.2) and alpha 0.5 when the form has one, power 20,
// specular (1, 0.9, 0.8), emissive (0.1, 0.2, 0.3) and ambient (0.3, 0.2, 0.1), as written.
void ExpectMaterial(ox_SCENE* scene, const char* name, float alpha) {
    // A fatal failure here returns from this helper only, so the calling check goes on to its next
    // expectations.
    MATERIAL3D* m = MaterialNamed(scene, name);
    ASSERT_NE(m, nullptr) << name;
    // Ids 201, 210, 221, 202, 215 and 200 are read in the same order as the face colour, alpha,
    // power, specular, emissive and ambient listed above.
    EXPECT_EQ(Colour(m, 201), (std::vector<float>{0.8f, 0.4f, 0.2f}));
    EXPECT_FLOAT_EQ(Value(m, 210), alpha);
    // For the written power 20 this is 0.1 * log2(10), about 0.3322.
    EXPECT_NEAR(Value(m, 221), 0.1f * std::log2(20.0f * 0.5f), 1e-5);  // the power, as the material keeps it
    EXPECT_EQ(Colour(m, 202), (std::vector<float>{1.0f, 0.9f, 0.8f}));
    EXPECT_EQ(Colour(m, 215), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(Colour(m, 200), (std::vector<float>{0.3f, 0.2f, 0.1f}));
}

// A triangle of an SI_Mesh using the material.
std::string TriangleUsing(const std::string& mesh, const std::string& material) {
    // The shape lists three ordered positions, (0,0,0), (1,0,0) and (0,1,0), and the triangle list
    // holds one triangle over vertices 0, 1 and 2, with the material name inside quotes.
    return "SI_Mesh " + mesh + " { SI_Shape { 1; \"ORDERED\"; 3; \"POSITION\"; 0,0,0, 1,0,0, 0,1,0; }"
           " SI_TriangleList { 1; \"POSITION\", \"" + material + "\"; 0,1,2; } }\n";
}

// The label feeds SCOPED_TRACE, the text is the whole file given to Import, and the check runs on
// the scene that import returns.
struct ReaderCase {
    const char* what;
    std::string text;
    std::function<void(ox_SCENE*)> check;
};

}  // namespace

TEST_F(XsiImport, FilesOfOtherWritersReadAsWritten) {
    // The second name adds "-end" to these 3000 characters, so the two names are identical for
    // their first 3000 characters.
    const std::string longName(3000, 'n');
    // Two materials whose names differ past every buffer, and differ in colour (the import
    // merges materials that are the same).
    const std::string longer = longName + "-end";
    const ReaderCase kCases[] = {
        {"lights closed by ;;, version 3.0",
         WithHeader("SI_Light lamp {\n0;\n1.0; 0.9; 0.8;;\n4.0; 5.0; 6.0;;\n}\n"
                    "SI_Light spot {\n2;\n0.5; 0.5; 0.5;;\n0.0; 5.0; 0.0;;\n0.0; 0.0; 0.0;;\n30.0;\n10.0;\n}\n"),
         [](ox_SCENE* scene) {
             // The lamp is type 0: a colour and then a position, each closed by ";;".
             auto* lamp = static_cast<ox_LIGHT*>(NodeNamed(scene, "lamp", kOxNodeLight));
             ASSERT_NE(lamp, nullptr);
             ExpectVector(lamp->colour, {1.0f, 0.9f, 0.8f});
             ExpectVector(lamp->position, {4, 5, 6});
             auto* spot = static_cast<ox_LIGHT*>(NodeNamed(scene, "spot", kOxNodeLight));
             ASSERT_NE(spot, nullptr);
             ExpectVector(spot->position, {0, 5, 0});
             // The spot's direction is its target minus its position: (0,0,0) - (0,5,0) =
             // (0,-5,0).
             ExpectVector(spot->direction, {0, -5, 0});
             // The outer angle is the cone plus the spread, 30 + 10 = 40 degrees, and the inner
             // angle is the cone alone.
             EXPECT_FLOAT_EQ(spot->outer, 40 * kDegree);
             EXPECT_FLOAT_EQ(spot->inner, 30 * kDegree);
         }},
        {"a spot of version 1.01 with its extra separator",
         "xsi 0101txt 0032\r\nSI_Light spot {\n2,\n0.5,0.5,0.5,\n0.0,5.0,0.0,\n1.0,0.0,0.0,,\n20.0,\n5.0,\n}\n",
         [](ox_SCENE* scene) {
             auto* spot = static_cast<ox_LIGHT*>(NodeNamed(scene, "spot", kOxNodeLight));
             ASSERT_NE(spot, nullptr);
             // At version 1.01 the fields are separated by commas and the target ends with ",,";
             // the target (1,0,0) minus the position (0,5,0) gives (1,-5,0).
             ExpectVector(spot->direction, {1, -5, 0});
             // The outer angle is 20 + 5 = 25 degrees; the inner angle is the cone's 20.
             EXPECT_FLOAT_EQ(spot->outer, 25 * kDegree);
             EXPECT_FLOAT_EQ(spot->inner, 20 * kDegree);
         }},
        {"beam and infinite light with the point they aim at",
         WithHeader("SI_Light beam {\n1,\n1,1,1,\n4,2,3,\n4,2,0,\n}\n"
                    "SI_Light sun {\n3;\n1;1;1;;\n0;10;0;;\n0;9;0;;\n}\n"
                    "SI_Light old {\n1;\n1;1;1;\n4;2;3;\n}\n"),
         [](ox_SCENE* scene) {
             auto* beam = static_cast<ox_LIGHT*>(NodeNamed(scene, "beam", kOxNodeLight));
             ASSERT_NE(beam, nullptr);
             EXPECT_EQ(beam->kind, kOxLightBeam);
             ExpectVector(beam->position, {4, 2, 3});
             // The beam's target (4,2,0) minus its position (4,2,3) gives (0,0,-3).
             ExpectVector(beam->direction, {0, 0, -3});
             auto* sun = static_cast<ox_LIGHT*>(NodeNamed(scene, "sun", kOxNodeLight));
             ASSERT_NE(sun, nullptr);
             EXPECT_EQ(sun->kind, kOxLightInfinite);
             // The sun aims from (0,10,0) to (0,9,0); only the normalised aim is compared, because
             // the stored length is not what the test checks.
             ExpectVector(Aim(sun), {0, -1, 0});
             // The position alone: at the origin, aimed at it.
             auto* old = static_cast<ox_LIGHT*>(NodeNamed(scene, "old", kOxNodeLight));
             ASSERT_NE(old, nullptr);
             ExpectVector(old->position, {0, 0, 0});
             ExpectVector(old->direction, {4, 2, 3});
         }},
        {"colours r;g;b;a;; at version 1.01",
         "xsi 0101txt 0032\r\nSI_Material m {\n0.8;0.4;0.2;0.5;;\n20.0;\n1.0;0.9;0.8;;\n0.1;0.2;0.3;;\n2;\n0.3;0.2;0.1;;\n}\n"
         "SI_Null after {}\n",
         [](ox_SCENE* scene) {
             // The node written after the material must exist, which shows the reader finished the
             // material exactly at its closing brace and went on to read the next template.
             ExpectMaterial(scene, "m", 0.5f);
             EXPECT_NE(NodeNamed(scene, "after", kOxNodeDummy), nullptr);
         }},
        {"colours r;g;b;a;; at version 3.0",
         WithHeader("SI_Material m {\n0.8;0.4;0.2;0.5;;\n20.0;\n1.0;0.9;0.8;;\n0.1;0.2;0.3;;\n2;\n0.3;0.2;0.1;;\n}\n"
                    "SI_Null after {}\n"),
         [](ox_SCENE* scene) {
             // The same colour form under the 3.0 header must give the same material and must also
             // leave the node that follows it readable.
             ExpectMaterial(scene, "m", 0.5f);
             EXPECT_NE(NodeNamed(scene, "after", kOxNodeDummy), nullptr);
         }},
        {"colours r;g;b;;a; at version 3.0",
         WithHeader("SI_Material m {\n0.8;0.4;0.2;;0.5;\n20.0;\n1.0;0.9;0.8;;\n0.1;0.2;0.3;;\n2;\n0.3;0.2;0.1;;\n}\n"),
         [](ox_SCENE* scene) { ExpectMaterial(scene, "m", 0.5f); }},
        {"commas without the empty field",
         WithHeader("SI_Material m {\n0.8,0.4,0.2,0.5,\n20.0,\n1.0,0.9,0.8,\n0.1,0.2,0.3,\n2,\n0.3,0.2,0.1,\n"
                    "TextureFilename { \"wall.pic\"; }\n}\n"),
         [](ox_SCENE* scene) {
             // Besides the bare comma form of the colours, the material here also carries a
             // texture block.
             ExpectMaterial(scene, "m", 0.5f);
             // The zeroed buffer makes sure the string is terminated even if the property fills
             // only part of it.
             char file[kOxPathChars] = {};
             // Property 0x4008 holds the texture file name exactly as it was quoted in the file.
             MaterialNamed(scene, "m")->GetProperty(0x4008, file);
             EXPECT_STREQ(file, "wall.pic");
         }},
        {"commas with the empty fields, no alpha",
         WithHeader("SI_Material m {\n0.8,0.4,0.2,,\n20.0,\n1.0,0.9,0.8,,\n0.1,0.2,0.3,,\n2,\n0.3,0.2,0.1,,\n}\n"),
         [](ox_SCENE* scene) { ExpectMaterial(scene, "m", 0.0f); }},
        {"library entries r;g;b;a;;",
         WithHeader("SI_MaterialLibrary lib {\n1;\nSI_Material m {\n0.8;0.4;0.2;0.5;;\n20.0;\n1.0;0.9;0.8;;\n"
                    "0.1;0.2;0.3;;\n2;\n0.3;0.2;0.1;;\n}\n}\n"),
         [](ox_SCENE* scene) { ExpectMaterial(scene, "m", 0.5f); }},
        {"numbers beyond the float range",
         WithHeader("SI_Mesh m { SI_Shape { 1; \"ORDERED\"; 3; \"POSITION\"; 1e-50,-1e-50,2, 1e99,-1e99,0, 0,1,0; }"
                    " SI_TriangleList { 1; \"POSITION\", \"\"; 0,1,2; } }\n"),
         [](ox_SCENE* scene) {
             // Each value lies outside the float range: too small to represent, or too large.
             auto* mesh = static_cast<ox_MESH*>(NodeNamed(scene, "m", kOxNodeMesh));
             ASSERT_NE(mesh, nullptr);
             ASSERT_EQ(mesh->vertexCount, 3);
             // 1e-50 underflows to zero, and the sign is checked apart from the value, because
             // 0.0f == -0.0f.
             EXPECT_EQ(mesh->vertices[0].x, 0.0f);
             EXPECT_FALSE(std::signbit(mesh->vertices[0].x));
             EXPECT_EQ(mesh->vertices[0].y, 0.0f);
             // -1e-50 must keep its sign and read as negative zero.
             EXPECT_TRUE(std::signbit(mesh->vertices[0].y));
             // 1e99 and -1e99 are clamped to the largest finite floats instead of becoming
             // infinities.
             EXPECT_EQ(mesh->vertices[1].x, FLT_MAX);
             EXPECT_EQ(mesh->vertices[1].y, -FLT_MAX);
         }},
        {"quoted names name and are named without their quotes",
         WithHeader("SI_Model \"my model\" {}\nSI_Model \"bone\" {}\n"
                    "AnimationSet { Animation { { \"my model\" } SI_AnimationKey { 2; 1; 0; 3; 1, 2, 3;;; } } }\n"
                    "SI_EnvelopeList { 1; SI_Envelope { \"my model\"; \"bone\"; 1; 0; 50.0; } }\n"),
         [](ox_SCENE* scene) {
             // SI_Model nodes come in as mesh nodes, and the quoted name is stored without its
             // quotes.
             ox_NODE* model = NodeNamed(scene, "my model", kOxNodeMesh);
             ASSERT_NE(model, nullptr);
             ox_NODE_ANIMATION* a = NodeAnimationOf(scene, model);
             ASSERT_NE(a, nullptr);
             // The animation key names the model in quotes, so one position key on the model shows
             // that the quoted reference found it.
             EXPECT_EQ(a->GetKeyCount(kOxTrackPosition), 1);
             // The envelope names the model in quotes too; a skin on the model shows that this
             // reference was resolved as well.
             EXPECT_NE(static_cast<ox_MESH*>(model)->FindSkin(), nullptr);
         }},
        {"bare names with blanks are taken whole",
         WithHeader("SI_Model my {}\nSI_Model my model {}\nSI_Model bone {}\n"
                    "AnimationSet { Animation { { my model } SI_AnimationKey { 2; 1; 0; 3; 1, 2, 3;;; } } }\n"
                    "SI_EnvelopeList { 1; SI_Envelope { my model; bone; 1; 0; 50.0; } }\n"
                    "SI_Model placed {\n SI_Transform SRT-my model {\n 1,1,1, 0,0,0, 0,0,7,\n }\n}\n"
                    "SI_Model holder {\n"
                    " SI_FCurve my model-TRANSLATION-X { my model; TRANSLATION; LINEAR; 1; 1; 1; 0, 2.0; }\n}\n"),
         [](ox_SCENE* scene) {
             // Both "my" and "my model" exist, so a reader that stopped at the blank would attach
             // things to "my".
             ox_NODE* my = NodeNamed(scene, "my", kOxNodeMesh);
             ox_NODE* model = NodeNamed(scene, "my model", kOxNodeMesh);
             ox_NODE* holder = NodeNamed(scene, "holder", kOxNodeMesh);
             ox_NODE* placed = NodeNamed(scene, "placed", kOxNodeMesh);
             ASSERT_NE(my, nullptr);
             ASSERT_NE(model, nullptr);
             ASSERT_NE(holder, nullptr);
             ASSERT_NE(placed, nullptr);
             ox_NODE_ANIMATION* a = NodeAnimationOf(scene, model);
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->GetKeyCount(kOxTrackPosition), 1);
             ox_NODE_ANIMATION* wrong = NodeAnimationOf(scene, my);
             // "my" may have no node animation at all, or one without position keys; either way
             // the key went to "my model".
             EXPECT_TRUE(!wrong || wrong->GetKeyCount(kOxTrackPosition) == 0);
             EXPECT_NE(static_cast<ox_MESH*>(model)->FindSkin(), nullptr);
             // The envelope must not have been attached to the shorter name.
             EXPECT_EQ(static_cast<ox_MESH*>(my)->FindSkin(), nullptr);
             ox_MATRIX m;
             placed->GetMatrix(&m);
             EXPECT_DOUBLE_EQ(m.m[3][2], 7.0);  // the transform's name ran to its brace
             // The curve inside holder gives holder one position key, even though its first field
             // reads "my model".
             ox_NODE_ANIMATION* held = NodeAnimationOf(scene, holder);
             ASSERT_NE(held, nullptr);
             EXPECT_EQ(held->GetKeyCount(kOxTrackPosition), 1);
         }},
        {"names longer than any buffer",
         WithHeader("SI_Material " + longName + " {\n0.8,0.4,0.2,0.5,\n20.0,\n1.0,0.9,0.8,\n0.1,0.2,0.3,\n2,\n0.3,0.2,0.1,\n}\n"
                    "SI_Material " + longer + " {\n0.7,0.4,0.2,0.5,\n20.0,\n1.0,0.9,0.8,\n0.1,0.2,0.3,\n2,\n0.3,0.2,0.1,\n}\n" +
                    TriangleUsing("polygons", longer) +
                    "Mesh dx { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0, 1, 2;; MeshMaterialList { 1; 1; 0;; { " + longer +
                    " } } }\n"
                    "SI_Model framed { SI_GlobalMaterial { \"" + longer + "\"; \"BRANCH\"; } }\n"),
         [longName, longer](ox_SCENE* scene) {
             // The two materials differ only in their red channel (0.8 against 0.7), so they stay
             // separate materials when the import merges materials that are the same.
             MATERIAL3D* shortOne = MaterialNamed(scene, longName);
             MATERIAL3D* longOne = MaterialNamed(scene, longer);
             ASSERT_NE(shortOne, nullptr);
             ASSERT_NE(longOne, nullptr);
             EXPECT_NE(shortOne, longOne);
             // Both an SI_Mesh triangle list and a DirectX-style MeshMaterialList refer to the
             // longer name; each must resolve to that material and not to the one sharing its
             // first 3000 characters.
             for (const char* name : {"polygons", "dx"}) {
                 auto* mesh = static_cast<ox_MESH*>(NodeNamed(scene, name, kOxNodeMesh));
                 ASSERT_NE(mesh, nullptr) << name;
                 ASSERT_NE(mesh->faceMaterials, nullptr) << name;
                 // faceMaterials holds the material's pointer as an integer, so it is compared
                 // against the pointer cast the same way.
                 EXPECT_EQ(mesh->faceMaterials[0], reinterpret_cast<uintptr_t>(longOne)) << name;
             }
         }},
        {"a shader material that a DirectX-style mesh names",
         WithHeader("Mesh dx { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0, 1, 2;;\n MeshMaterialList { 1; 1; 0;;\n"
                    "  XSI_Material lit {\n10;\n\"surface\",\"\",\"volume\",\"\",\"environment\",\"\",\"contour\",\"\","
                    "\"displacement\",\"\",\"shadow\",\"\",\"Photon\",\"\",\"PhotonVolume\",\"\",\"normal\",\"\","
                    "\"RealTime\",\"Shader0\",\n"
                    "  XSI_Shader Shader0 {\n\"Softimage.OGLShade.1\";\n0;\n4;\n1;\n"
                    "\"Enable_Diffuse\",\"BOOLEAN\",1;\n\"Diffuse.red\",\"FLOAT\",0.9;\n\"Diffuse.green\",\"FLOAT\",0.1;\n"
                    "\"Diffuse.blue\",\"FLOAT\",0.2;\n\"previous\",\"\",\"\";\n}\n  }\n }\n}\n"),
         [](ox_SCENE* scene) {
             MATERIAL3D* lit = MaterialNamed(scene, "lit");
             ASSERT_NE(lit, nullptr);
             // The face colour comes from the RealTime shader's Diffuse.red, Diffuse.green and
             // Diffuse.blue parameters.
             EXPECT_EQ(Colour(lit, 201), (std::vector<float>{0.9f, 0.1f, 0.2f}));
             auto* mesh = static_cast<ox_MESH*>(NodeNamed(scene, "dx", kOxNodeMesh));
             ASSERT_NE(mesh, nullptr);
             ASSERT_NE(mesh->faceMaterials, nullptr);
             // The material defined inside the mesh's material list must also be the one that the
             // mesh's only face uses.
             EXPECT_EQ(mesh->faceMaterials[0], reinterpret_cast<uintptr_t>(lit));
         }},
    };
    // Clearing the log before each case keeps messages from earlier cases out of this one.
    for (const ReaderCase& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // An import failure stops the whole test, and the failure message prints whatever was
        // logged.
        ASSERT_EQ(Import(c.text, &scene), 1) << testing::PrintToString(Log());
        // Reading a file as written must add no log lines at all, not even warnings.
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        c.check(scene);
    }
}

// A file merged into an open scene completes the animation of its own nodes only: the scene's
// meshes stay where they were and keep the animation they had.
TEST_F(XsiImport, MergingIntoAnOpenSceneLeavesItsMeshesAlone) {
    // The scene holds two meshes: "still", placed at (5,0,0) with no animation, and "keyed", based
    // at (0,3,0) with position keys (0,3,0) at time 0 and (0,4,0) at time 1.
    ox_SCENE* scene = NewScene();
    auto* still = static_cast<ox_MESH*>(scene->CreateMesh());
    still->SetName("still");
    const ox_MATRIX placed = Translation(5, 0, 0);
    still->SetMatrix(&placed);
    auto* keyed = static_cast<ox_MESH*>(scene->CreateMesh());
    keyed->SetName("keyed");
    const ox_MATRIX base = Translation(0, 3, 0);
    keyed->SetMatrix(&base);
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(keyed);
    own->SetBaseMatrix(&base);
    const ox_VECTOR up = {0, 3, 0}, higher = {0, 4, 0};
    own->AddPositionKey(0)->SetValue(&up);
    own->AddPositionKey(1)->SetValue(&higher);

    ox_IOSTREAM* in = OpenWritten("merged.xsi", WithHeader("SI_Model cube {\n SI_Transform SRT-cube { 1,1,1, 0,0,0, 0,0,2, }\n"
                                                          " SI_FCurve cube-ROTATION-Y { cube; ROTATION; LINEAR; 1; 1; 2;"
                                                          " 0, 0.0; 30, 90.0; }\n}\n"));
    ASSERT_NE(in, nullptr);
    // The handler is called directly with the stream and the open scene as integer handles, so the
    // file is merged into that scene rather than read into a new one.
    EXPECT_EQ(type_.handler(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1), 1);
    in->Release();
    EXPECT_EQ(Log(), std::vector<LogLine>{});

    // The merge must not have created a node animation for a mesh that had none.
    EXPECT_EQ(animation->FindNodeAnimation(still), nullptr);
    ox_MATRIX m;
    ASSERT_NE(animation->FindNodeAnimation(keyed), nullptr);
    animation->FindNodeAnimation(keyed)->GetBaseMatrix(&m);
    // The existing base matrix must be left exactly as it was set, with a tolerance of 0.
    EXPECT_TRUE(MatrixNear(m, base, 0));
    ox_NODE* cube = NodeNamed(scene, "cube", kOxNodeMesh);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(animation->FindNodeAnimation(cube), nullptr);
    animation->FindNodeAnimation(cube)->GetBaseMatrix(&m);
    // The cube's base comes from its SRT translation (0,0,2).
    EXPECT_TRUE(MatrixNear(m, Translation(0, 0, 2), 0));
    // At time 0.5, "keyed" lies halfway between its keys, so its y translation should be 3.5,
    // while "still" must keep its placed matrix.
    animation->SetTime(0.5f);
    still->GetMatrix(&m);
    EXPECT_TRUE(MatrixNear(m, placed, 0));
    keyed->GetMatrix(&m);
    // Row 3 holds the translation, so m[3][1] is the y offset interpolated between 3 and 4.
    EXPECT_NEAR(m.m[3][1], 3.5, 1e-5);
}

}  // namespace xsitest
