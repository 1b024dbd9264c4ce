/*
 * Tests the CV3 scene reader and writer in both forms: the binary form (no options) and the text
 * form ("ascii=1"). Helpers build scenes (RichScene, AddFace), save and load them through a
 * CvSceneFormatCV3 attached to a CvIO, and compare two scenes field by field, shader node by node
 * and face by face. Further tests check exact bytes of an empty file and a hand-built golden file,
 * the limits the writer refuses, and loads of damaged or hand-built files assembled from the Chunk
 * and Cat helpers. Loading always probes first and then seeks back to byte 0 before Read.
 */
#include "SceneCV3.h"

#include "Cv3Chunk_internal.h"
#include "Coder.h"
#include "app_mode_override.h"
#include "CvActor.h"
#include "CvCommon.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "CvString.h"
#include "Shader.h"
#include "SceneIO.h"
#include "ShaderNode.h"
#include "UIString.h"
#include "cv3_test_util.h"
#include "io_test_util.h"
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- building scenes

struct Corner {
    // One polygon corner: position and texture coordinate. Used both to build faces and to capture
    // faces read back, so the comparison can test all five floats with ==.
    float x, y, z, u, v;
};

// Fills a local CvPolygon with one corner per initializer entry, in the given order, and passes
// its address to model.AddFace. The polygon goes out of scope when this function returns.
void AddFace(CvModel& model, std::initializer_list<Corner> corners, Shader* shader) {
    CvPolygon face;
    // The corner count is set first, because the Positions, U and V arrays are then indexed from 0
    // to count-1.
    face.SetCornerCount(static_cast<int>(corners.size()));
    int i = 0;
    for (const Corner& c : corners) {
        face.Positions()[i] = CvVector3(c.x, c.y, c.z);
        face.U()[i] = c.u;
        face.V()[i] = c.v;
        ++i;
    }
    // The shader may be nullptr; the reader tests use such faces to check that one DefaultMaterial
    // is supplied on load.
    face.shader = shader;
    model.AddFace(&face);
}

// Two models, two shaders with every attribute type, 16-bit names, all native-origin fields.
std::unique_ptr<CvScene> RichScene() {
    auto scene = std::make_unique<CvScene>();
    scene->SetNativeApplication("Maya 4.5");
    scene->SetNativeFileType("mayaBinary");
    scene->SetNativeFileName(UIString("C:/scenes/robot.mb"));
    scene->SetNativeImageDirectory(UIString("C:/scenes/images/"));

    // The wood root holds one attribute of each kind the comparison checks: a display text with
    // non-ASCII bytes, a negative int, a double, a colour and an empty string. It also holds the
    // two names the writer drops ("Magic", "Pixel").
    auto wood = std::make_unique<Shader>("wood");
    ShaderNode* root = wood->GetRootNode();
    root->SetUIText("Name", UIString("Wood \xE9t\xE9"));
    root->SetInt("Count", -42);
    root->SetDouble("Gloss", 0.1);
    root->SetColor("Color", 1.0, 0.5, 0.25, 1.0);
    root->SetString("Note", "");
    root->SetString("Magic", "RootNode");
    root->SetString("Pixel", "skip me");
    // The image node gets a path pair and a double that no float holds exactly. In the binary
    // form, ExpectNear compares it with its float-rounded value.
    ShaderNode* file = wood->AddNode();
    file->SetString("BaseType", "Image");
    file->SetUIString("FileName", UIString("maps/wood.tif"));
    file->SetUIString("BasePathName", UIString("textures/"));
    file->SetDouble("Repeat", 1234.5678);
    // The reference is compared by the target's position in its shader, and its name must come
    // back as "OutColor".
    root->SetNodeRef("Diffuse", file, "OutColor");
    root->SetValue("Nothing", ShaderValue());
    auto metal = std::make_unique<Shader>("metal");
    metal->GetRootNode()->SetUIText("Name", UIString("Metal"));
    // Alpha 0.0 checks that a zero fourth component survives; colours are compared exactly in both
    // forms.
    metal->GetRootNode()->SetColor("Color", 0.1, 0.2, 0.3, 0.0);
    // Raw pointers are taken before release() so faces can still name the shaders after the
    // model's shader list owns them.
    Shader* w = wood.get();
    Shader* m = metal.get();

    CvModel* a = AddModel(*scene);
    a->GetASCIIName().SetText("boxA");
    a->GetUVSetName().SetText("map1");
    a->SetUIName(UIString("Box \xC4"));
    a->GetShaderList().Add(wood.release());
    a->GetShaderList().Add(metal.release());
    // Two triangles sharing an edge, then a quad with the other shader.
    AddFace(*a, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}}, w);
    AddFace(*a, {{0, 0, 0, 0, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}}, w);
    // z = 1.0000001f is a float distinct from 1, and corners are compared with ==. The writer's
    // position sharing therefore must not merge it with the z = 1 corners.
    AddFace(*a, {{0, 0, 1, 0.5f, 0.5f}, {1, 0, 1, 0.5f, 0.5f}, {1, 1, 1, 0.5f, 0.5f}, {0, 1, 1.0000001f, 0.5f, 0.5f}}, m);

    // Model b owns no shaders but uses metal from model a. Faces() resolves shaders through the
    // scene's shader order, so the cross-model use is checked too.
    CvModel* b = AddModel(*scene);
    // An explicitly empty display name. ExpectSameScene checks null-ness separately, so "" must
    // not come back as an unset name.
    b->SetUIName(UIString(""));
    // Values such as 1e-7, -0.0f and 1e30 test that the text form prints floats that read back
    // bit-equal under ==. The sign of -0 is not checked, because -0 == 0.
    AddFace(*b, {{-1.5f, 2.25f, 1e-7f, 0.125f, 0.875f}, {3, 4, 5, 0.3f, 0.7f}, {-0.0f, 0, 1e30f, 0.9f, 0.1f}}, m);
    return scene;
}

// ---- files

int SaveScene(CvScene* scene, const std::string& path, const char* options, std::string* error = nullptr) {
    // Returns Write's result. The error text is copied out even on success, so callers can append
    // it to a failed ASSERT.
    CvSceneFormatCV3 format;
    CvIO io(UIString(path.c_str()), CVIO_CREATE);
    format.Attach(&io, 0);
    // An options string of "" selects the binary form and "ascii=1" the text form; the tests pass
    // nothing else.
    const int ok = format.Write(scene, options, nullptr);
    if (error)
        *error = format.GetError();
    return ok;
}

// Returns 0 with "probe refused" if Probe rejects the file, without calling Read. Otherwise
// returns Read's result and its error text.
int LoadScene(CvScene* scene, const std::string& path, std::string* error = nullptr) {
    CvSceneFormatCV3 format;
    CvIO io(UIString(path.c_str()), CVIO_READ);
    format.Attach(&io, 0);
    if (!format.Probe()) {
        if (error)
            *error = "probe refused";
        return 0;
    }
    // Probe reads from the stream, so the position is reset to the start before Read parses the
    // file from its first byte.
    io.Seek(0, CVIO_SEEK_ABSOLUTE);
    const int ok = format.Read(scene, "", nullptr);
    if (error)
        *error = format.GetError();
    return ok;
}

// Always writes to the same "in.cv3" in the scratch directory, so each call replaces the previous
// file.
int LoadBytes(CvScene* scene, const ScratchDir& dir, const Bytes& bytes, std::string* error = nullptr) {
    const std::string path = dir.File("in.cv3");
    WriteFileBytes(path, bytes);
    return LoadScene(scene, path, error);
}

// ---- comparing scenes

std::string Text(const UIString& s) {
    // Maps a null UIString text to "" so the std::string constructor never receives a null
    // pointer.
    return s.Text() ? s.Text() : "";
}

// Text form: a relative tolerance of 1e-8 plus a tiny absolute term, so an expected 0 still
// passes. Binary form: doubles come back as 32-bit floats, so the value must equal the expected
// one rounded through float; 0.1, for example, must read back as 0.100000001490116.
void ExpectNear(double expected, double got, bool text) {
    if (text)
        EXPECT_NEAR(expected, got, std::fabs(expected) * 1e-8 + 1e-300);
    else
        EXPECT_EQ(static_cast<double>(static_cast<float>(expected)), got);
}

// Every written attribute of a is on b with an equal value. Node references are compared by the
// referenced node's position in its shader.
void ExpectSameNode(const ShaderNode& a, const ShaderNode& b, const std::map<const ShaderNode*, int>& indexA,
                    const std::map<const ShaderNode*, int>& indexB, bool text) {
    // Only a's attributes are walked, so extra attributes on b are allowed. Magic and Pixel are
    // skipped because the writer drops them; kShaderNodeRef2, kShaderBytes and kShaderNone values
    // are skipped as well.
    for (int i = 0; i < a.GetCount(); ++i) {
        CvString name;
        a.GetNameAt(i, name);
        const ShaderValue* va = a.GetValueAt(i);
        const int type = va->GetType();
        if (name == "Magic" || name == "Pixel" || type == kShaderNodeRef2 || type == kShaderBytes || type == kShaderNone)
            continue;
        SCOPED_TRACE(name.Text());
        const ShaderValue* vb = b.FindValue(name.Text());
        // An ASSERT here returns only from ExpectSameNode; the caller goes on to the next node.
        ASSERT_NE(nullptr, vb);
        ASSERT_EQ(type, vb->GetType());
        switch (type) {
        case kShaderInt: {
            int x = 0, y = 0;
            // The comma operator makes both calls; their results are not checked.
            va->GetInt(&x), vb->GetInt(&y);
            EXPECT_EQ(x, y);
            break;
        }
        case kShaderDouble: {
            double x = 0, y = 0;
            va->GetDouble(&x), vb->GetDouble(&y);
            ExpectNear(x, y, text);
            break;
        }
        case kShaderColor: {
            double x[4], y[4];
            va->GetColor(&x[0], &x[1], &x[2], &x[3]);
            vb->GetColor(&y[0], &y[1], &y[2], &y[3]);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(x[k], y[k]);  // stored as floats: every form keeps them exactly
            break;
        }
        case kShaderString: {
            CvString x, y;
            va->GetString(x), vb->GetString(y);
            EXPECT_EQ(std::string(x.Text()), std::string(y.Text()));
            break;
        }
        case kShaderPath:
        case kShaderText: {
            UIString x, y;
            if (type == kShaderPath)
                va->GetUIString(x), vb->GetUIString(y);
            else
                va->GetUIText(x), vb->GetUIText(y);
            EXPECT_EQ(Text(x), Text(y));
            break;
        }
        case kShaderNodeRef: {
            CvString refName;
            // Only b's reference name is fetched. Every reference these tests build uses
            // "OutColor", so b's must be that.
            ShaderNode* ta = va->GetNodeRef(nullptr);
            ShaderNode* tb = vb->GetNodeRef(&refName);
            ASSERT_NE(nullptr, ta);
            ASSERT_NE(nullptr, tb);
            // at() throws if the target node is not in its shader's index map, which turns a
            // dangling reference into a failure.
            EXPECT_EQ(indexA.at(ta), indexB.at(tb));
            EXPECT_EQ(std::string("OutColor"), refName.Text());
            break;
        }
        default:
            break;
        }
    }
}

// Numbers nodes 0, 1, 2… in the order GetNextNode gives them, starting from -1 and passing each
// node's id. ExpectSameScene pairs nodes in this same walk.
std::map<const ShaderNode*, int> NodeIndices(const Shader& s) {
    std::map<const ShaderNode*, int> index;
    int i = 0;
    for (ShaderNode* n = s.GetNextNode(-1); n; n = s.GetNextNode(n->GetId()))
        index[n] = i++;
    return index;
}

// shader is the face's position in the scene's GetShader order, or -1 for no shader or one that
// order does not reach.
struct FaceData {
    std::vector<Corner> corners;
    int shader;
};

std::vector<FaceData> Faces(CvScene& scene, CvModel& model) {
    std::map<const Shader*, int> shaderIndex;
    // The loop ends at the first null shader, so indices are dense from 0.
    for (int n = 0; Shader* s = scene.GetShader(n); ++n)
        shaderIndex[s] = n;
    std::vector<FaceData> faces;
    CvPolygonLite face;
    CvFaceCursor c;
    for (model.FirstFace(&c); c.IsValid(); model.NextFace(c, &c)) {
        // Faces that GetFaceLite cannot read are left out, so they do not count toward the face
        // total.
        if (!model.GetFaceLite(c, &face))
            continue;
        FaceData d;
        for (int i = 0; i < face.GetCornerCount(); ++i) {
            const CvVector3& p = face.Positions()[i];
            d.corners.push_back({p.x, p.y, p.z, face.U()[i], face.V()[i]});
        }
        d.shader = face.shader && shaderIndex.count(face.shader) ? shaderIndex[face.shader] : -1;
        faces.push_back(d);
    }
    return faces;
}

// Compares the native-origin fields, then shaders by scene index until both sides run out, then
// models the same way. A count mismatch on either list fails through the null-ness ASSERT.
void ExpectSameScene(CvScene& a, CvScene& b, bool text) {
    EXPECT_EQ(std::string(a.GetNativeApplication()), std::string(b.GetNativeApplication()));
    EXPECT_EQ(std::string(a.GetNativeFileType()), std::string(b.GetNativeFileType()));
    UIString x, y;
    a.GetNativeFileName(x), b.GetNativeFileName(y);
    EXPECT_EQ(Text(x), Text(y));
    a.GetNativeImageDirectory(x), b.GetNativeImageDirectory(y);
    EXPECT_EQ(Text(x), Text(y));

    for (int n = 0;; ++n) {
        SCOPED_TRACE("shader " + std::to_string(n));
        Shader* sa = a.GetShader(n);
        Shader* sb = b.GetShader(n);
        ASSERT_EQ(sa == nullptr, sb == nullptr);
        if (!sa)
            break;
        // Node counts are checked first so the lockstep walk of b's nodes cannot run past its last
        // node while a still has nodes.
        ASSERT_EQ(sa->GetNodeCount(), sb->GetNodeCount());
        auto ia = NodeIndices(*sa), ib = NodeIndices(*sb);
        ShaderNode* nb = sb->GetNextNode(-1);
        // nb advances with na, so nodes are paired by walk order, not by id; ids may differ after
        // a load.
        for (ShaderNode* na = sa->GetNextNode(-1); na; na = sa->GetNextNode(na->GetId()), nb = sb->GetNextNode(nb->GetId()))
            ExpectSameNode(*na, *nb, ia, ib, text);
    }
    for (int n = 0;; ++n) {
        SCOPED_TRACE("model " + std::to_string(n));
        CvModel* ma = a.GetModel(n);
        CvModel* mb = b.GetModel(n);
        ASSERT_EQ(ma == nullptr, mb == nullptr);
        if (!ma)
            break;
        EXPECT_EQ(std::string(ma->GetASCIIName().Text()), std::string(mb->GetASCIIName().Text()));
        EXPECT_EQ(std::string(ma->GetUVSetName().Text()), std::string(mb->GetUVSetName().Text()));
        ma->GetUIName(x), mb->GetUIName(y);
        // Separates an unset display name from an empty one, which Text() alone would map to the
        // same "".
        EXPECT_EQ(x.Text() == nullptr, y.Text() == nullptr);
        EXPECT_EQ(Text(x), Text(y));
        std::vector<FaceData> fa = Faces(a, *ma), fb = Faces(b, *mb);
        ASSERT_EQ(fa.size(), fb.size());
        for (size_t f = 0; f < fa.size(); ++f) {
            EXPECT_EQ(fa[f].shader, fb[f].shader);
            ASSERT_EQ(fa[f].corners.size(), fb[f].corners.size());
            for (size_t k = 0; k < fa[f].corners.size(); ++k) {
                const Corner &p = fa[f].corners[k], &q = fb[f].corners[k];
                // Exact float equality: both forms must reproduce every coordinate bit for bit,
                // except the sign of zero.
                EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.u == q.u && p.v == q.v)
                    << "face " << f << " corner " << k;
            }
        }
    }
}

}  // namespace

// An empty scene must write exactly these bytes in the binary form: the same eight leading bytes
// the probe and golden tests use, then a root chunk with no content.
TEST(SceneCV3Write, EmptySceneIsTheMagicAndAnEmptyRoot) {
    ScratchDir dir;
    const std::string path = dir.File("empty.cv3");
    CvScene scene;
    ASSERT_EQ(1, SaveScene(&scene, path, ""));
    EXPECT_EQ(Bytes({0x43, 0x56, 0xAB, 0x00, 0x0D, 0x0A, 0x83, 0x0A, 0x43, 0x56, 0x33, 0x46, 0x00, 0x80, 0x80, 0x80, 0x04}),
              ReadFileBytes(path));
    // The text form overwrites the same path. It is a shell preamble, a "###" line, the CV3File
    // line, and the root chunk opened and closed with its depth in a "//" comment, followed by a
    // trailer.
    ASSERT_EQ(1, SaveScene(&scene, path, "ascii=1"));
    Bytes text = ReadFileBytes(path);
    // The full text is compared, so any change to the preamble, the depth comments or the trailer
    // breaks this test.
    EXPECT_EQ("#!/bin/sh\necho Corvane Temporary FileFormat!\nexit 0\n###\nCV3File\n( // 0\n) // 0\n\nexit 0\n\n",
              std::string(text.begin(), text.end()));
}

TEST(SceneCV3, RoundTripsInBothForms) {
    ScratchDir dir;
    auto scene = RichScene();
    // The binary form is saved and read first, then the text form, both to the same path. The text
    // flag passed to the comparison is taken from options[0].
    for (const char* options : {"", "ascii=1"}) {
        SCOPED_TRACE(options);
        const std::string path = dir.File("rich.cv3");
        std::string error;
        ASSERT_EQ(1, SaveScene(scene.get(), path, options, &error)) << error;
        CvScene back;
        ASSERT_EQ(1, LoadScene(&back, path, &error)) << error;
        ExpectSameScene(*scene, back, options[0] != 0);
        // Each model shows up once, on a model actor of its own.
        EXPECT_EQ(2, back.GetActorCount());
        EXPECT_EQ(kCvActorModel, back.GetActor(0)->GetType());
        EXPECT_EQ(back.GetModel(0), back.GetActor(0)->GetModel());
    }
}

TEST(SceneCV3, LargeModelsRoundTripAcrossBufferBoundaries) {
    ScratchDir dir;
    auto scene = RichScene();
    CvModel* grid = AddModel(*scene);
    grid->SetUIName(UIString("grid"));
    Shader* shader = scene->GetShader(0);
    Shader* other = scene->GetShader(1);
    // 40 × 40 cells with two triangles each give 3200 faces.
    const int side = 40;  // 3200 triangles: files of more than one 64 KB buffer
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Both steps are irrational-looking decimals, and the UVs are divided by 3, 7, 9 and
            // 11, so most floats are distinct. This keeps position sharing from shrinking the file
            // below 64 KB.
            const float fx = static_cast<float>(x) * 0.37f, fy = static_cast<float>(y) * 1.13f;
            AddFace(*grid, {{fx, fy, 0, fx / 7, fy / 9}, {fx + 0.37f, fy, 0.5f, fx / 3, fy / 11}, {fx, fy + 1.13f, 1, fx, fy}}, shader);
            AddFace(*grid, {{fx + 0.37f, fy, 0.5f, fx / 3, fy / 11}, {fx + 0.37f, fy + 1.13f, 2, 0, 1}, {fx, fy + 1.13f, 1, fx, fy}},
                    other);
        }
    }
    for (const char* options : {"", "ascii=1"}) {
        SCOPED_TRACE(options);
        const std::string path = dir.File("large.cv3");
        ASSERT_EQ(1, SaveScene(scene.get(), path, options));
        // Checks that the test really crosses the buffer size before trusting the round trip in
        // each form.
        ASSERT_GT(ReadFileBytes(path).size(), 65536u);
        CvScene back;
        std::string error;
        ASSERT_EQ(1, LoadScene(&back, path, &error)) << error;
        ExpectSameScene(*scene, back, options[0] != 0);
    }
}

TEST(SceneCV3Write, SharedCornersAreWrittenOnce) {
    ScratchDir dir;
    CvScene scene;
    CvModel* m = AddModel(scene);
    // Only the text form is examined. The second face's -0 z must be merged with the first face's
    // 0.
    AddFace(*m, {{0, 0, 0, 0.5f, 0.5f}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 0, 0.5f, 0.5f}}, nullptr);
    AddFace(*m, {{0, 0, -0.0f, 0.5f, 0.5f}, {1, 1, 0, 0.5f, 0.5f}, {0, 1, 0, 0.5f, 0.5f}}, nullptr);
    const std::string path = dir.File("shared.cv3");
    ASSERT_EQ(1, SaveScene(&scene, path, "ascii=1"));
    Bytes bytes = ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // Four distinct positions in first-appearance order (-0 is the same as 0), one texture
    // coordinate, and the second triangle reuses the indices of the first; no shader gives 0.
    EXPECT_NE(std::string::npos, text.find("\t\tBucket\n\t\t( // 2\n\t\t\t4\n\t\t\t0,0,0\n\t\t\t1,0,0\n\t\t\t1,1,0\n"
                                           "\t\t\t0,1,0\n\t\t) // 2\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("\t\t\t1\n\t\t\t0.5,0.5\n")) << text;
    // A polygon line is a corner count, a colon, a position index and a texture index per corner,
    // then the shader index: "3: 0 0 1 0 2 0 0" is corners 0, 1 and 2 with texture 0 and shader 0.
    EXPECT_NE(std::string::npos, text.find("\t\t\t3: 0 0 1 0 2 0 0\n\t\t\t3: 0 0 2 0 3 0 0\n")) << text;
}

TEST(SceneCV3Write, TextFormRunsAsAShellScriptAndKeepsSixteenBitUnits) {
    ScratchDir dir;
    auto scene = RichScene();
    // Replacing model 0's name with "ABC" makes the expected bytes easy to spell.
    scene->GetModel(0)->SetUIName(UIString("ABC"));
    const std::string path = dir.File("scene.cv3");
    ASSERT_EQ(1, SaveScene(scene.get(), path, "ascii=1"));
    Bytes bytes = ReadFileBytes(path);
    // The text form writes a display name between % signs as raw 16-bit little-endian units with a
    // zero unit, so the file is not pure text.
    const Bytes name = {'N', 'a', 'm', 'e', '=', '%', 0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x00, 0x00, '%', '\n'};
    EXPECT_NE(bytes.end(), std::search(bytes.begin(), bytes.end(), name.begin(), name.end()));

    const std::string out = dir.File("out.txt");
    // Runs the file with sh, with stdout and stderr in one file. Only the echoed line may appear,
    // so the "exit 0" must stop the shell before any scene data, including the binary 16-bit
    // units.
    const std::string command = "sh '" + path + "' > '" + out + "' 2>&1";
    // std::system returns 0 only if the script exits with status 0.
    EXPECT_EQ(0, std::system(command.c_str()));
    Bytes printed = ReadFileBytes(out);
    EXPECT_EQ("Corvane Temporary FileFormat!\n", std::string(printed.begin(), printed.end()));
}

TEST(SceneCV3Write, DropsPixelAndMagicAndRefusesTextsThatDoNotFit) {
    ScratchDir dir;
    auto scene = RichScene();
    const std::string path = dir.File("scene.cv3");
    ASSERT_EQ(1, SaveScene(scene.get(), path, "ascii=1"));
    Bytes bytes = ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // Neither the names nor the values of Magic and Pixel may appear anywhere in the text.
    EXPECT_EQ(std::string::npos, text.find("Pixel"));
    EXPECT_EQ(std::string::npos, text.find("Magic"));
    // The root never sets BaseType, yet the text form must show "BRDF" for it.
    EXPECT_NE(std::string::npos, text.find("BaseType=\"BRDF\""));
    EXPECT_NE(std::string::npos, text.find("Nothing???"));

    // A name longer than the file's 124 characters fails the save and says which.
    const std::string longName(125, 'n');
    // Model 1's name was empty; 125 'n' characters is one more than the file's limit.
    scene->GetModel(1)->SetUIName(UIString(longName.c_str()));
    for (const char* options : {"", "ascii=1"}) {
        std::string error;
        // Both forms must refuse, and the error must quote the start of the offending name.
        EXPECT_EQ(0, SaveScene(scene.get(), path, options, &error));
        EXPECT_NE(std::string::npos, error.find("model name 'nnn")) << error;
    }
}

// The scene's file name and image folder only say where it came from: the text form keeps their
// first 124 bytes (never half a UTF-8 sequence) and says how many it kept; the binary form keeps
// them whole.
TEST(SceneCV3Write, TheTextFormCutsTheSceneOriginPathsOnly) {
    ScratchDir dir;
    // 23 + 150 + 13 characters = 186, matching the count in the expected message.
    const std::string folder = "/home/someone/projects/" + std::string(150, 'f') + "/sourceimages";  // 186 characters
    // 123 'a' bytes, a two-byte UTF-8 sequence and 'z' make 126 bytes. A cut at 124 would keep
    // only the first byte of the sequence, so the text form keeps 123 bytes.
    const std::string accented = std::string(123, 'a') + "\xC3\xA9" + "z";  // 'e' acute across the cut
    const struct {
        const char* what;
        std::string fileName, imageDirectory;
        std::string keptFileName, keptImageDirectory;  // what the text form reads back
        const char* told;                               // "" when nothing is cut
    } kCases[] = {
        {"both fit", std::string(124, 'n'), "images", std::string(124, 'n'), "images", ""},
        {"the folder is longer", "scene.mb", folder, "scene.mb", folder.substr(0, 124),
         "the text form keeps the first 124 bytes of the scene's NativeImageDirectory (186 bytes)"},
        {"both are longer", std::string(125, 'n'), folder, std::string(124, 'n'), folder.substr(0, 124),
         "the text form keeps the first 124 bytes of the scene's NativeFileName (125 bytes) and the first 124 "
         "bytes of the scene's NativeImageDirectory (186 bytes)"},
        {"the cut would split a character", accented, "images", std::string(123, 'a'), "images",
         "the text form keeps the first 123 bytes of the scene's NativeFileName (126 bytes)"},
    };
    const std::string path = dir.File("origin.cv3");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto scene = RichScene();
        scene->SetNativeFileName(UIString(c.fileName.c_str()));
        scene->SetNativeImageDirectory(UIString(c.imageDirectory.c_str()));
        // CvCv3TextFormCuts describes, in words, what the text form would cut; it returns "" when
        // nothing is cut.
        const std::string told = CvCv3TextFormCuts(*scene);
        if (*c.told == 0)
            EXPECT_EQ("", told);
        else
            EXPECT_NE(std::string::npos, told.find(c.told)) << told;
        // The text form runs first and is expected to shorten the paths; the binary form then
        // writes the same scene and must keep them whole.
        for (const char* options : {"ascii=1", ""}) {
            SCOPED_TRACE(options);
            std::string error;
            ASSERT_EQ(1, SaveScene(scene.get(), path, options, &error)) << error;
            CvScene back;
            ASSERT_EQ(1, LoadScene(&back, path, &error)) << error;
            const bool text = *options != 0;
            UIString read;
            back.GetNativeFileName(read);
            EXPECT_EQ(text ? c.keptFileName : c.fileName, Text(read));
            back.GetNativeImageDirectory(read);
            EXPECT_EQ(text ? c.keptImageDirectory : c.imageDirectory, Text(read));
            EXPECT_EQ(2, back.GetActorCount()) << "the rest of the scene is there";
        }
    }
    // A name the scene is found by again is still refused, not cut.
    auto scene = RichScene();
    scene->SetNativeImageDirectory(UIString(folder.c_str()));
    scene->GetModel(0)->SetUIName(UIString(std::string(125, 'm').c_str()));
    std::string error;
    EXPECT_EQ(0, SaveScene(scene.get(), path, "ascii=1", &error));
    EXPECT_NE(std::string::npos, error.find("model name 'mmm")) << error;
}

// Both readers take faces of 3 to 19,999 corners, so the writer refuses the others: a save
// through the registry fails with a reason naming the model and the count, and the file that was
// there stays as it was. A face of 19,999 corners is saved and read back whole in both forms.
TEST(SceneCV3Write, FacesTheReadersRefuseFailTheSaveAndKeepTheTarget) {
    // Registers CV3 and initialises the scene IO registry so that SceneIOSave can find the format
    // by the name "CV3". The shutdown callbacks run before the registration and again at the end.
    CvRunShutdownCallbacks();
    RegisterSceneCV3();
    SceneIOInitialize();
    ScratchDir dir;
    // Builds a regular polygon of the given corner count on a circle of radius 100 in z = 0, with
    // U cycling through sevenths; V is not set.
    auto face = [](CvPolygon& p, int corners) {
        p.SetCornerCount(corners);
        for (int i = 0; i < corners; ++i) {
            const double angle = 6.283185307179586 * i / corners;
            p.Positions()[i] = CvVector3(float(100 * std::cos(angle)), float(100 * std::sin(angle)), 0.0f);
            p.U()[i] = float(i % 7) / 7.0f;
        }
    };
    CvScene scene;
    CvModel* model = AddModel(scene);
    model->SetUIName(UIString("disc"));
    CvPolygon widest;
    face(widest, 19999);
    // The model itself accepts 19,999 corners, so any failure here would come from the writer or
    // the readers.
    ASSERT_EQ(1, model->AddFace(&widest));
    for (const char* options : {"", "ascii=1"}) {
        SCOPED_TRACE(options[0] ? "text form" : "binary form");
        const std::string path = dir.File("widest.cv3");
        // Saves through the registry, not a direct CvSceneFormatCV3, so the registry's failure
        // path is the one tested below.
        ASSERT_EQ(1, SceneIOSave(&scene, UIString(path.c_str()), "CV3", options, nullptr)) << SceneIOGetLastError();
        CvScene back;
        std::string error;
        ASSERT_EQ(1, LoadScene(&back, path, &error)) << error;
        CvPolygonLite read;
        CvFaceCursor c;
        ASSERT_NE(nullptr, back.GetModel(0));
        back.GetModel(0)->FirstFace(&c);
        ASSERT_EQ(1, back.GetModel(0)->GetFaceLite(c, &read));
        // Only the corner count of the one face is checked after the read.
        EXPECT_EQ(19999, read.GetCornerCount());
    }

    CvPolygon tooWide;
    face(tooWide, 20000);
    // The model accepts 20,000 corners, so it is the writer that must refuse them.
    ASSERT_EQ(1, model->AddFace(&tooWide));
    for (const char* options : {"", "ascii=1"}) {
        SCOPED_TRACE(options[0] ? "text form" : "binary form");
        const std::string path = dir.File("kept.cv3");
        // The target is given known content first. A failed save must leave these exact bytes.
        WriteFileText(path, "the user's old scene");
        EXPECT_EQ(0, SceneIOSave(&scene, UIString(path.c_str()), "CV3", options, nullptr));
        const std::string error = SceneIOGetLastError();
        EXPECT_NE(std::string::npos, error.find("model 'disc' has a face of 20000 corners")) << error;
        const Bytes kept = ReadFileBytes(path);
        EXPECT_EQ("the user's old scene", std::string(kept.begin(), kept.end()));
        // The scratch directory must hold exactly two files, widest.cv3 from the first loop and
        // kept.cv3.
        EXPECT_EQ(2u, FilesIn(dir.Path()).size()) << "no temporary file is left beside the target";
    }
    CvRunShutdownCallbacks();
}

// Two models with only shaderless faces must share one DefaultMaterial, with no second shader in
// the scene.
TEST(SceneCV3Read, FacesWithoutShadersGetOneDefaultMaterial) {
    ScratchDir dir;
    CvScene scene;
    CvModel* m = AddModel(scene);
    AddFace(*m, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}}, nullptr);
    AddFace(*m, {{0, 0, 0, 0, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}}, nullptr);
    CvModel* m2 = AddModel(scene);
    AddFace(*m2, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}}, nullptr);
    for (const char* options : {"", "ascii=1"}) {
        SCOPED_TRACE(options);
        const std::string path = dir.File("plain.cv3");
        ASSERT_EQ(1, SaveScene(&scene, path, options));
        CvScene back;
        ASSERT_EQ(1, LoadScene(&back, path));
        ASSERT_NE(nullptr, back.GetShader(0));
        EXPECT_STREQ("DefaultMaterial", back.GetShader(0)->GetNameText());
        EXPECT_EQ(nullptr, back.GetShader(1));
        // Counts non-null entries in the scene's shader list, so exactly one owned shader exists,
        // not one per model.
        int own = 0;
        for (int i = 0; i < back.GetShaderList().Count(); ++i)
            own += back.GetShaderList().Get(i) != nullptr;
        EXPECT_EQ(1, own);
    }
}

// The file stores no normals; the reader must compute them. Only |z| is checked, so the winding
// direction the reader picks does not matter.
TEST(SceneCV3Read, RebuildsNormalsFromTheFaces) {
    ScratchDir dir;
    CvScene scene;
    CvModel* m = AddModel(scene);
    // A flat square in the z = 0 plane, counter-clockwise seen from +z.
    AddFace(*m, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}}, nullptr);
    AddFace(*m, {{0, 0, 0, 0, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}}, nullptr);
    const std::string path = dir.File("flat.cv3");
    ASSERT_EQ(1, SaveScene(&scene, path, ""));
    CvScene back;
    ASSERT_EQ(1, LoadScene(&back, path));
    CvPolygonLite face;
    CvFaceCursor c;
    int faces = 0;
    for (back.GetModel(0)->FirstFace(&c); c.IsValid(); back.GetModel(0)->NextFace(c, &c)) {
        if (!back.GetModel(0)->GetFaceLite(c, &face))
            continue;
        ++faces;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(1.0, std::fabs(face.Normals()[i].z), 1e-5);
    }
    EXPECT_EQ(2, faces);
}

// Both a drive-letter path and a slash-rooted path must be split on load into a file name and a
// BasePathName ending in '/'.
TEST(SceneCV3Read, SplitsAbsolutePathsAndResolvesReferences) {
    ScratchDir dir;
    CvScene scene;
    auto shader = std::make_unique<Shader>("s");
    ShaderNode* image = shader->AddNode();
    image->SetUIString("FileName", UIString("C:/maps/a.tif"));
    ShaderNode* unix = shader->AddNode();
    unix->SetUIString("FileName", UIString("/home/u/b.tif"));
    shader->GetRootNode()->SetNodeRef("Diffuse", image, "OutColor");
    Shader* s = shader.get();
    CvModel* m = AddModel(scene);
    m->GetShaderList().Add(shader.release());
    AddFace(*m, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}}, s);
    for (const char* options : {"", "ascii=1"}) {
        SCOPED_TRACE(options);
        const std::string path = dir.File("paths.cv3");
        ASSERT_EQ(1, SaveScene(&scene, path, options));
        CvScene back;
        ASSERT_EQ(1, LoadScene(&back, path));
        Shader* r = back.GetShader(0);
        ASSERT_NE(nullptr, r);
        // The image nodes are reached by walking from the root's id, so their order in the file
        // must follow the order they were added.
        ShaderNode* n1 = r->GetNextNode(r->GetRootNode()->GetId());
        ASSERT_NE(nullptr, n1);
        UIString file, base;
        n1->GetUIString("FileName", file);
        n1->GetUIString("BasePathName", base);
        EXPECT_EQ("a.tif", Text(file));
        EXPECT_EQ("C:/maps/", Text(base));
        ShaderNode* n2 = r->GetNextNode(n1->GetId());
        n2->GetUIString("FileName", file);
        n2->GetUIString("BasePathName", base);
        EXPECT_EQ("b.tif", Text(file));
        EXPECT_EQ("/home/u/", Text(base));
        // The root's Diffuse reference must resolve to the loaded node object itself, not to a
        // copy.
        EXPECT_EQ(n1, r->GetRootNode()->GetChildNode("Diffuse"));
    }
}

// ProbeHeader must accept the binary magic and a shell preamble that reaches "exit", and must
// refuse the other cases; accepted files report the name "CV3".
TEST(SceneCV3Probe, AcceptsEitherFormOnly) {
    ScratchDir dir;
    const std::string path = dir.File("p.cv3");
    const struct {
        const char* what;
        Bytes bytes;
        int expected;
    } kCases[] = {
        {"binary magic", {0x43, 0x56, 0xAB, 0x00, 0x0D, 0x0A, 0x83, 0x0A}, 1},
        {"text preamble", Bytes({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'e', 'x', 'i', 't'}), 1},
        {"exit after 100 bytes", [] {
             // 100 spaces and then "exit": the word comes only after the first 100 bytes, and the
             // probe must refuse it.
             Bytes b(100, ' ');
             b.reserve(104);
             b.insert(b.end(), {'e', 'x', 'i', 't'});
             return b;
         }(), 0},
        {"empty file", {}, 0},
        {"other data", {'P', '6', '\n'}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(path, c.bytes);
        CvIO io(UIString(path.c_str()), CVIO_READ);
        CvSceneFormatCV3 format;
        format.Attach(&io, 0);
        CvString name;
        EXPECT_EQ(c.expected, format.ProbeHeader(&name));
        if (c.expected) {
            EXPECT_EQ(name, "CV3");
        }
    }
    CvSceneFormatCV3 format;
    CvString d, p, n;
    // Describe has one entry, at index 0: the description and the file pattern. Index 1 returns 0.
    EXPECT_EQ(1, format.Describe(0, 0, d, p, n));
    EXPECT_EQ(d, "CV3 Scene File");
    EXPECT_EQ(p, "*.cv3");
    EXPECT_EQ(0, format.Describe(1, 0, d, p, n));
    EXPECT_EQ(1, format.IsName("CV3"));
    // IsName is case-sensitive: "cv3" is not the format's name.
    EXPECT_EQ(0, format.IsName("cv3"));
}

namespace {

// Hand-built binary files: the magic and the root chunk.
Bytes File(const Bytes& rootContent) {
    // A binary file is the eight-byte magic followed by one root chunk holding the given content.
    return Cat({Bytes(kCv3Magic, kCv3Magic + 8), Chunk(kCv3TagFile, rootContent)});
}

// Writes each float's IEEE bits big-endian, four bytes per value, the same layout as Float32
// further down.
Bytes Floats(std::initializer_list<float> values) {
    Bytes b;
    for (float f : values) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        b.insert(b.end(), {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
    }
    return b;
}

// A model with three positions, one texture coordinate and the given polygon chunk content.
Bytes ModelWith(const Bytes& polygons) {
    // The position bucket starts {3, 3} and the texture bucket {2, 1}: components per entry, then
    // entries, as in the golden file. So there are three 3D positions and one 2D coordinate, and a
    // face may use positions 0–2 and texture 0 only.
    return Chunk(kCv3TagModel,
                 Cat({Chunk(kCv3TagBucket, Cat({{3, 3}, Floats({0, 0, 0, 1, 0, 0, 1, 1, 0})}), 2),
                      Chunk(kCv3TagBucket, Cat({{2, 1}, Floats({0.5f, 0.5f})}), 2), Chunk(kCv3TagPolygon, polygons, 2)}),
                 1);
}

int FaceCount(CvScene& scene) {
    CvModel* m = scene.GetModel(0);
    // -1 when there is no model, so a failed or empty load is told apart from a model with zero
    // faces.
    return m ? m->GetPolygonCount() : -1;
}

}  // namespace

TEST(SceneCV3Read, DamagedBinaryFilesFailCleanly) {
    ScratchDir dir;
    // One polygon of three corners (positions 0, 1, 2, texture 0) with shader 0: the file every
    // damaged case starts from.
    const Bytes good = File(ModelWith({1, 3, 0, 0, 1, 0, 2, 0, 0}));
    {
        CvScene scene;
        std::string error;
        ASSERT_EQ(1, LoadBytes(&scene, dir, good, &error)) << error;
        EXPECT_EQ(1, FaceCount(scene));
    }
    Bytes pastEof = good;
    // Index 8 + 8 lies in the root chunk's length, past the magic and the root's four tag bytes
    // and depth byte.
    pastEof[8 + 8] = 0x8F;  // the root claims far more than the file holds
    Bytes truncated = good;
    // Dropping the last five bytes cuts into the polygon chunk, so the chunk lengths exceed what
    // the file holds.
    truncated.resize(good.size() - 5);
    Bytes pastParent = File(Cat({Chunk(kCv3TagModel, Chunk(kCv3TagBucket, {3, 0}, 2), 1), Chunk(kCv3TagUnknown, Bytes(8, 0), 1)}));
    // The offset skips the magic, the root's and the model's nine-byte headers (tag, depth,
    // four-byte length), and lands in the bucket's length.
    pastParent[8 + 9 + 9 + 8] = 0x0F;  // the bucket ends past its model, inside the file
    const Bytes hugeCorners = File(ModelWith({1, 0x88, 0x80, 0x80, 0x80, 0x00, 0, 0, 0}));  // 2^31 corners
    const Bytes hugeCount = File(ModelWith({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 3, 0, 0, 1, 0, 2, 0, 0}));
    const Bytes hugeBucket = File(Chunk(kCv3TagModel, Chunk(kCv3TagBucket, {3, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}, 2), 1));
    // Type 40 is the 8-bit text kind the golden file uses. The value "x" has no zero byte before
    // the chunk ends.
    const Bytes openText = File(Chunk(kCv3TagSceneInfo, {40, 'N', 'a', 't', 'i', 'v', 'e', 'F', 'i', 'l', 'e', 'T', 'y', 'p', 'e', 0, 'x'}, 1));
    const Bytes hugeTable = File(Chunk(kCv3TagCodeTable, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 1));
    const struct {
        const char* what;
        Bytes bytes;
    } kCases[] = {
        {"chunk past EOF", pastEof},
        {"truncated file", truncated},
        {"chunk past its parent", pastParent},
        {"2^31 corners", hugeCorners},
        {"polygon count beyond the chunk", hugeCount},
        {"bucket count beyond the chunk", hugeBucket},
        {"text without its terminator", openText},
        {"code table count beyond the chunk", hugeTable},
        {"magic only", Bytes(kCv3Magic, kCv3Magic + 8)},  // ... is an empty tree: see below
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvScene scene;
        std::string error;
        const int ok = LoadBytes(&scene, dir, c.bytes, &error);
        // The magic alone is the only case that must load; every other case must fail with a
        // non-empty error.
        if (c.bytes.size() == 8) {
            EXPECT_EQ(1, ok);
            continue;
        }
        EXPECT_EQ(0, ok);
        EXPECT_NE("", error);
    }
}

TEST(SceneCV3Read, FacesWithIndicesOutsideTheBucketsAreDropped) {
    ScratchDir dir;
    // Face 1 uses position 3 of 3, face 2 texture coordinate 1 of 1, face 3 is sound; a shader
    // index past the table gives the default shader.
    const Bytes file = File(ModelWith({3, 3, 0, 0, 1, 0, 3, 0, 0, 3, 0, 0, 1, 1, 2, 0, 0, 3, 0, 0, 1, 0, 2, 0, 9}));
    CvScene scene;
    ASSERT_EQ(1, LoadBytes(&scene, dir, file));
    // Only the third face survives. Its shader index lies past the model's empty table, so it gets
    // the default shader.
    EXPECT_EQ(1, FaceCount(scene));
    ASSERT_NE(nullptr, scene.GetShader(0));
    EXPECT_STREQ("DefaultMaterial", scene.GetShader(0)->GetNameText());
}

// A polygon chunk that counts 160,001 faces and starts with one of 19,999 corners: the mesh makes
// room ahead from the count, but never for more edges than the chunk's bytes can hold corners
// (160,000 x 19,999 / 2 edges would be a 16 GB table). The other faces point outside the buckets.
TEST(SceneCV3Read, PolygonCountAndFirstFaceDoNotOversizeTheMesh) {
    ScratchDir dir;
    Bytes polygons = {0x89, 0xE2, 0x01, 0x81, 0x9C, 0x1F};  // 160,001 polygons; 19,999 corners
    for (int i = 0; i < 19999; ++i)
        polygons.insert(polygons.end(), {uint8_t(i % 3), 0});
    // Shader index 0 ends the first face.
    polygons.push_back(0);
    for (int i = 0; i < 160000; ++i)
        polygons.insert(polygons.end(), {3, 9, 0, 9, 0, 9, 0, 0});
    CvScene scene;
    std::string error;
    ASSERT_EQ(1, LoadBytes(&scene, dir, File(ModelWith(polygons)), &error)) << error;
    EXPECT_EQ(1, FaceCount(scene));
    ASSERT_NE(nullptr, scene.GetModel(0)->GetPart(0));
    // The first face's corners cycle 0, 1, 2, …, and a run of 19,999 ends on 0, so only four
    // distinct edges exist.
    EXPECT_EQ(4, scene.GetModel(0)->GetPart(0)->GetEdgeCount()) << "0-1, 1-2, 2-0 and the closing 0-0";
}

TEST(SceneCV3Read, SkipsUnknownChunksAndCodeTables) {
    ScratchDir dir;
    // A code-table chunk whose entries are left unused; the load must skip it.
    const Bytes codeTable = Chunk(kCv3TagCodeTable, Cat({{2}, Floats({1.5f}), {3, 5}, Floats({2.5f}), {2, 1}}), 1);
    // A chunk with an unknown tag comes before the code table and the model. The model after both
    // must still load its one face.
    const Bytes file = File(Cat({Chunk(Cv3Tag('X', 'X', 'X', 'X'), {1, 2, 3, 4, 5}, 1), codeTable,
                                 ModelWith({1, 3, 0, 0, 1, 0, 2, 0, 0})}));
    CvScene scene;
    std::string error;
    ASSERT_EQ(1, LoadBytes(&scene, dir, file, &error)) << error;
    EXPECT_EQ(1, FaceCount(scene));
}

TEST(SceneCV3Read, TextFormLines) {
    ScratchDir dir;
    const std::string head = "#!/bin/sh\necho Corvane Temporary FileFormat!\nexit 0\n###\nCV3File\n( // 0\n";
    const std::string model =
        "\tModel\n\t( // 1\n\t\tASCIIName=\"m\"\n"
        "\t\tBucket\n\t\t( // 2\n\t\t\t4\n\t\t\t0,0,0\n\t\t\t1,0,0\n\t\t\t1,1,0\n\t\t\t0,1,0\n\t\t) // 2\n"
        "\t\tBucket\n\t\t( // 2\n\t\t\t1\n\t\t\t0.5,0.25\n\t\t) // 2\n"
        "\t\tPolygon\n\t\t( // 2\n"
        "\t\t\t4: 0 0 1 0 2 0 3 0 1\n"   // a quad with shader index 1
        "\t\t\t2: 0 0 1 0 0\n"           // too few corners: skipped
        "\t\t\t3: 0 0 1 0\n"             // no shader index: dropped
        "\t\t\t3: 0 0 1 0 7 0 0\n"       // position 7 does not exist: dropped
        "\t\t\t3: 0 0 x 0 2 0 0\n"       // unreadable: dropped
        "\t\t) // 2\n\t) // 1\n";
    const struct {
        const char* what;
        std::string text;
        int ok;
        int faces;
    } kCases[] = {
        {"polygon lines", head + model + ") // 0\n\nexit 0\n\n", 1, 1},
        {"no CV3File line", "#!/bin/sh\nexit 0\n", 0, -1},
        {"CRLF line ends", [&] {
             // The same file with every "\n" turned into "\r\n" must give the same result.
             std::string t = head + model + ") // 0\n";
             std::string crlf;
             for (char c : t)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(), 1, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvScene scene;
        const std::string path = dir.File("t.cv3");
        WriteFileText(path, c.text);
        EXPECT_EQ(c.ok, LoadScene(&scene, path));
        EXPECT_EQ(c.faces, FaceCount(scene));
        if (c.faces == 1) {
            CvPolygonLite face;
            CvFaceCursor cur;
            scene.GetModel(0)->FirstFace(&cur);
            ASSERT_EQ(1, scene.GetModel(0)->GetFaceLite(cur, &face));
            EXPECT_EQ(4, face.GetCornerCount());
            // Corner 2 uses texture 0, the only one, so it reads back (0.5, 0.25).
            EXPECT_EQ(0.5f, face.U()[2]);
            EXPECT_EQ(0.25f, face.V()[2]);
            // The quad's shader index 1 has no shader behind it in this file, so the default
            // material is used.
            EXPECT_STREQ("DefaultMaterial", face.shader->GetNameText());
            EXPECT_STREQ("m", scene.GetModel(0)->GetASCIIName().Text());
        }
    }
}

// A text file cut short anywhere before its root chunk closes fails to load, wherever the cut
// falls: inside a block the reader consumes whole, between chunks, inside a 16-bit name.
TEST(SceneCV3Read, TextFilesCutShortFail) {
    ScratchDir dir;
    const std::string path = dir.File("whole.cv3");
    auto scene = RichScene();
    ASSERT_EQ(1, SaveScene(scene.get(), path, "ascii=1"));
    const Bytes whole = ReadFileBytes(path);
    const std::string text(whole.begin(), whole.end());
    // Keeps the whole file up to the first occurrence of marker plus `after` bytes; a missing
    // marker fails the EXPECT.
    auto cutAt = [&](const std::string& marker, size_t after) {
        const size_t at = text.find(marker);
        EXPECT_NE(std::string::npos, at) << marker;
        return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at + after));
    };
    const struct {
        const char* what;
        Bytes bytes;
    } kCuts[] = {
        {"inside the first shader", cutAt("ShaderAttribute", 0)},
        {"inside a model's name", cutAt("Name=%", 8)},
        {"inside a bucket", cutAt("Bucket", 20)},
        {"inside a polygon block", cutAt("Polygon", 20)},
        {"after the last model", cutAt("\n) // 0", 0)},
        {"right after the CV3File line", cutAt("CV3File\n", 8)},
    };
    {
        CvScene back;
        std::string error;
        EXPECT_EQ(1, LoadBytes(&back, dir, whole, &error)) << error;
        // Only the trailer after the root chunk may go.
        const Bytes noTrailer = cutAt("\n) // 0\n", 9);
        EXPECT_EQ(1, LoadBytes(&back, dir, noTrailer, &error)) << error;
    }
    for (const auto& c : kCuts) {
        SCOPED_TRACE(c.what);
        CvScene back;
        std::string error;
        EXPECT_EQ(0, LoadBytes(&back, dir, c.bytes, &error));
        // Every early cut must be reported with the words "cut short".
        EXPECT_NE(std::string::npos, error.find("cut short")) << error;
    }
}

// ---- byte-exact records peers rely on, written out by hand from the format's tables

namespace {

// Splits v into 7-bit groups, most significant first, with 0x80 on every group except the last.
// For 300: the low group is 300 & 0x7F = 0x2C, and 300 >> 7 = 2 gives 0x82 in front, so the result
// is {0x82, 0x2C}.
Bytes Varint(uint32_t v) {
    Bytes groups = {uint8_t(v & 0x7F)};
    for (v >>= 7; v; v >>= 7)
        groups.insert(groups.begin(), uint8_t(0x80 | (v & 0x7F)));
    return groups;
}

Bytes Text8(const std::string& s) {
    // The 8-bit text layout: the characters followed by one zero byte.
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// 16-bit units of 8-bit characters with a zero unit, little- or big-endian.
Bytes Text16(const std::string& s, bool bigEndian) {
    Bytes b;
    for (char c : s) {
        // Each char is sign-extended, so bytes at 0x80 or above become units 0xFF80–0xFFFF. The
        // test strings are ASCII, so 'P' becomes 0x50, 0x00 in little-endian order.
        const uint16_t unit = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
        b.push_back(uint8_t(bigEndian ? unit >> 8 : unit & 0xFF));
        b.push_back(uint8_t(bigEndian ? unit & 0xFF : unit >> 8));
    }
    b.insert(b.end(), {0, 0});
    return b;
}

Bytes Int32(int32_t v) {
    // Big-endian two's complement: -42 becomes 0xFFFFFFD6, written FF FF FF D6.
    const uint32_t u = static_cast<uint32_t>(v);
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

Bytes Float32(float f) {
    uint32_t u = 0;
    // The float's bits, reinterpreted through memcpy and written as a big-endian 32-bit integer.
    std::memcpy(&u, &f, sizeof u);
    return Int32(static_cast<int32_t>(u));
}

// A tagless record: depth, four-byte length, content.
Bytes Record(uint8_t depth, const Bytes& content) {
    // Builds a chunk with tag 0 and drops its first four bytes, the tag, leaving the record.
    Bytes chunk = Chunk(0, content, depth);
    return Bytes(chunk.begin() + 4, chunk.end());
}

// A shader attribute value record inside a "SATR" chunk (depth 3).
Bytes Value(uint32_t type, const std::string& name, const Bytes& value) {
    // The record holds the type as a varint, the attribute name as 8-bit text, then the value
    // bytes in the layout its type needs.
    return Record(3, Cat({Varint(type), Text8(name), value}));
}

// The golden file: native application (8-bit) and file name (16-bit big-endian) scene fields; one
// shader whose root has text, display text, integer, real, colour and a reference to an image node
// with a path; one model with an ASCII name and a display name (16-bit little-endian) holding one
// triangle.
Bytes GoldenFile(int32_t rootId, int32_t imageId) {
    // Each shader node is an attribute chunk beginning "ID" and its 32-bit id. The reference value
    // is the target node's id as a varint, which is why the ids are parameters.
    const Bytes shader = Chunk(kCv3TagShader,
                               Cat({Chunk(kCv3TagShaderAttribute,
                                          Cat({Text8("ID"), Int32(rootId),
                                               Value(40, "BaseType", Text8("BRDF")),
                                               Value(60, "Name", Text16("Paint", false)),
                                               Value(10, "Count", Int32(-42)),
                                               Value(20, "Gloss", Float32(0.5f)),
                                               Value(30, "Color", Cat({Float32(1), Float32(0.5f), Float32(0.25f), Float32(1)})),
                                               Value(70, "Diffuse", Varint(static_cast<uint32_t>(imageId)))}),
                                          2),
                                    Chunk(kCv3TagShaderAttribute,
                                          Cat({Text8("ID"), Int32(imageId),
                                               Value(40, "BaseType", Text8("Image")),
                                               Value(50, "FileName", Text16("t.tif", false))}),
                                          2)}),
                               1);
    // Two ModelInfo chunks, then three 3D positions and three 2D texture coordinates. One polygon
    // uses index i for both position and texture at corner i, with shader 0.
    const Bytes model = Chunk(kCv3TagModel,
                              Cat({Chunk(kCv3TagModelInfo, Cat({Varint(40), Text8("ASCIIName"), Text8("box")}), 2),
                                   Chunk(kCv3TagModelInfo, Cat({Varint(60), Text8("Name"), Text16("Box", false)}), 2),
                                   Chunk(kCv3TagBucket,
                                         Cat({Varint(3), Varint(3), Float32(0), Float32(0), Float32(0), Float32(1),
                                              Float32(0), Float32(0), Float32(0), Float32(1), Float32(0)}),
                                         2),
                                   Chunk(kCv3TagBucket,
                                         Cat({Varint(2), Varint(3), Float32(0), Float32(0), Float32(1), Float32(0),
                                              Float32(0), Float32(1)}),
                                         2),
                                   Chunk(kCv3TagPolygon, {1, 3, 0, 0, 1, 1, 2, 2, 0}, 2)}),
                              1);
    // Only two scene-info chunks are written, so the writer must leave out scene fields that are
    // not set.
    return Cat({{0x43, 0x56, 0xAB, 0x00, 0x0D, 0x0A, 0x83, 0x0A},
                Chunk(kCv3TagFile,
                      Cat({Chunk(kCv3TagSceneInfo, Cat({Varint(40), Text8("NativeApplication"), Text8("Maya")}), 1),
                           Chunk(kCv3TagSceneInfo, Cat({Varint(50), Text8("NativeFileName"), Text16("C:/s.mb", true)}),
                                 1),
                           shader, model})),
                {}});
}

}  // namespace

TEST(SceneCV3Golden, OurReaderTakesTheRecordsAsPeersWriteThem) {
    ScratchDir dir;
    CvScene scene;
    std::string error;
    // Ids 7 and 300 are arbitrary. 300 takes two varint bytes, so the reference's multi-byte
    // varint is read too.
    ASSERT_EQ(1, LoadBytes(&scene, dir, GoldenFile(7, 300), &error)) << error;
    EXPECT_STREQ("Maya", scene.GetNativeApplication());
    UIString text;
    scene.GetNativeFileName(text);
    EXPECT_EQ("C:/s.mb", Text(text));

    Shader* shader = scene.GetShader(0);
    ASSERT_NE(nullptr, shader);
    // The reference must be resolved by id to the second node, and no node may be added for it.
    EXPECT_EQ(2, shader->GetNodeCount());
    const ShaderNode* root = shader->GetRootNode();
    CvString base;
    root->GetString("BaseType", base);
    EXPECT_STREQ("BRDF", base.Text());
    root->GetUIText("Name", text);
    EXPECT_EQ("Paint", Text(text));
    int count = 0;
    ASSERT_EQ(1, root->GetInt("Count", &count));
    EXPECT_EQ(-42, count);
    double gloss = 0, r = 0, g = 0, b = 0, a = 0;
    ASSERT_EQ(1, root->GetDouble("Gloss", &gloss));
    // 0.5 is exact in a float, so the binary form's rounding does not show here.
    EXPECT_EQ(0.5, gloss);
    ASSERT_EQ(1, root->GetColor("Color", &r, &g, &b, &a));
    EXPECT_TRUE(r == 1 && g == 0.5 && b == 0.25 && a == 1);
    const ShaderNode* image = root->GetChildNode("Diffuse");
    ASSERT_NE(nullptr, image);
    image->GetUIString("FileName", text);
    EXPECT_EQ("t.tif", Text(text));

    CvModel* model = scene.GetModel(0);
    ASSERT_NE(nullptr, model);
    EXPECT_STREQ("box", model->GetASCIIName().Text());
    model->GetUIName(text);
    EXPECT_EQ("Box", Text(text));
    std::vector<FaceData> faces = Faces(scene, *model);
    ASSERT_EQ(1u, faces.size());
    ASSERT_EQ(3u, faces[0].corners.size());
    const Corner& c = faces[0].corners[2];
    EXPECT_TRUE(c.x == 0 && c.y == 1 && c.z == 0 && c.u == 0 && c.v == 1);
    // The single face uses the scene's first shader, the one the model owns.
    EXPECT_EQ(0, faces[0].shader);
}

TEST(SceneCV3Golden, OurWriterMakesTheSameBytes) {
    ScratchDir dir;
    CvScene scene;
    scene.SetNativeApplication("Maya");
    scene.SetNativeFileName(UIString("C:/s.mb"));
    auto paint = std::make_unique<Shader>("paint");
    ShaderNode* root = paint->GetRootNode();
    // Set up to match GoldenFile field for field. The root's BaseType is left unset; the golden
    // bytes expect the writer to supply "BRDF" itself.
    root->SetUIText("Name", UIString("Paint"));
    root->SetInt("Count", -42);
    root->SetDouble("Gloss", 0.5);
    root->SetColor("Color", 1.0, 0.5, 0.25, 1.0);
    ShaderNode* image = paint->AddNode();
    image->SetString("BaseType", "Image");
    image->SetUIString("FileName", UIString("t.tif"));
    root->SetNodeRef("Diffuse", image, "OutColor");
    // The expected bytes take the node ids the shader gave at creation, so the reference varints
    // match whatever ids those are.
    const Bytes expected = GoldenFile(root->GetId(), image->GetId());
    Shader* s = paint.get();
    CvModel* model = AddModel(scene);
    model->GetASCIIName().SetText("box");
    model->SetUIName(UIString("Box"));
    model->GetShaderList().Add(paint.release());
    AddFace(*model, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}}, s);

    const std::string path = dir.File("golden.cv3");
    ASSERT_EQ(1, SaveScene(&scene, path, ""));
    const Bytes written = ReadFileBytes(path);
    // Sizes are compared first, then bytes; the first mismatch stops the test and reports its
    // offset.
    ASSERT_EQ(expected.size(), written.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(expected[i], written[i]) << "first difference at byte " << i;
}

TEST(SceneCV3, TextCodeTableOfTheLightWaveBuild) {
    ScratchDir dir;
    CvScene cube;
    CvModel* model = AddModel(cube);
    // A cube of side 1 centred on the origin. Its corners' UVs reuse a few values, so the code
    // table has repeats to merge.
    const float s = 0.5f;
    const Corner c[8] = {{-s, -s, -s, 0, 0},  {s, -s, -s, 0.25f, 0}, {s, s, -s, 0.25f, 0.25f}, {-s, s, -s, 0, 0.25f},
                         {-s, -s, s, 0.1f, 0.9f}, {s, -s, s, 0.2f, 0.9f}, {s, s, s, 0.2f, 0.8f}, {-s, s, s, 0.1f, 0.8f}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    // The shader is taken from the model with FindShader("paint", 1), not made with new.
    Shader* paint = model->FindShader("paint", 1);
    for (const auto& q : quads)
        AddFace(*model, {c[q[0]], c[q[1]], c[q[2]], c[q[3]]}, paint);

    const std::string talon = dir.File("talon.cv3");
    const std::string plain = dir.File("plain.cv3");
    {
        // The code table is written only while this object is in scope. The save outside it makes
        // the plain file for comparison.
        ScopedCv3CodeTable on(1);
        ASSERT_EQ(1, SaveScene(&cube, talon, "ascii=1"));
    }
    ASSERT_EQ(1, SaveScene(&cube, plain, "ascii=1"));
    const Bytes talonBytes = ReadFileBytes(talon);
    const Bytes plainBytes = ReadFileBytes(plain);
    const std::string talonText(talonBytes.begin(), talonBytes.end());
    EXPECT_NE(std::string::npos, talonText.find("\tCodeTable\n"));
    EXPECT_EQ(std::string::npos, std::string(plainBytes.begin(), plainBytes.end()).find("CodeTable"))
        << "other builds write no code table";
    {
        ScopedCv3CodeTable on(1);
        ASSERT_EQ(1, SaveScene(&cube, plain, "")) << "the binary form";
        const Bytes binary = ReadFileBytes(plain);
        // Even with the code table turned on, the binary form must not contain the three bytes
        // "CDT".
        EXPECT_EQ(binary.end(), std::search(binary.begin(), binary.end(), std::begin("CDT"), std::end("CDT") - 1));
    }

    // The reader loads the same scene and finds every written value in the code table.
    CvSceneFormatCV3 format;
    CvIO io(UIString(talon.c_str()), CVIO_READ);
    format.Attach(&io, 0);
    CvScene back;
    // Reads through format directly, so GetCodeTable can be queried afterwards on the same object.
    ASSERT_EQ(1, format.Read(&back, "", nullptr)) << format.GetError();
    ExpectSameScene(cube, back, true);
    const Coder* table = format.GetCodeTable();
    ASSERT_NE(nullptr, table);
    std::set<float> written;
    for (const Corner& k : c)
        written.insert({k.x, k.y, k.z, k.u, k.v});
    std::set<float> coded;
    for (const CoderEntry& e : table->Entries()) {
        float value = -1.0f;
        // Every entry must decode to a value, and every code must be at most 31 bits long.
        ASSERT_EQ(1, table->Lookup(e.bits, e.length, &value));
        coded.insert(value);
        EXPECT_LE(e.length, 31);
    }
    EXPECT_EQ(written, coded);
    EXPECT_EQ(written.size(), table->Entries().size()) << "one code per distinct value";
    // No code is the start of another.
    for (const CoderEntry& a : table->Entries()) {
        for (const CoderEntry& b : table->Entries()) {
            if (&a != &b && a.length <= b.length) {
                // Shifting b right by the difference in length leaves its first a.length bits. For
                // a = 0b10 (length 2) and b = 0b1011 (length 4), b >> 2 = 0b10 matches, so a would
                // be a prefix. Equal lengths are included, so two identical codes also fail.
                EXPECT_NE(a.bits, b.bits >> (b.length - a.length));
            }
        }
    }
}

TEST(SceneCV3Read, TextCodeTableLinesThatDoNotParseArePassedOver) {
    ScratchDir dir;
    // A minimal text preamble with no echo line, and a code table declaring 4 entries. Only
    // "1.5,1,0" and "6.5,2,3" must survive; the missing field, the non-number, the 40 and the -1
    // each drop their line.
    const std::string text =
        "#!/bin/sh\nexit 0\nCV3File\n( // 0\n\tCodeTable\n\t( // 1\n\t\t4\n\t\t1.5,1,0\n"
        "\t\t2.5,x,1\n\t\t3.5,2\n\t\t4.5,40,3\n\t\t5.5,2,-1\n\t\t6.5,2,3\n\t) // 1\n) // 0\n";
    const std::string path = dir.File("table.cv3");
    WriteFileBytes(path, Bytes(text.begin(), text.end()));
    CvSceneFormatCV3 format;
    CvIO io(UIString(path.c_str()), CVIO_READ);
    format.Attach(&io, 0);
    CvScene scene;
    ASSERT_EQ(1, format.Read(&scene, "", nullptr));
    ASSERT_NE(nullptr, format.GetCodeTable());
    const auto& e = format.GetCodeTable()->Entries();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(1.5f, e[0].value);
    EXPECT_EQ(6.5f, e[1].value);
    // The kept entry's third field becomes its bits, 3.
    EXPECT_EQ(3, e[1].bits);
}
