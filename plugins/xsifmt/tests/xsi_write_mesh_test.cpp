// The dotXSI writer's meshes (shape, polygon lists per material, shape animation) and animation
// curves (keys, samples, swapped axes), line by line where the layout matters and read back
// through the plug-in's own reader.
#include "xsi_writer_fixture.h"

#include <functional>
#include <limits>
#include <numeric>

#include "ox_polygon_testing.h"

namespace xsitest {
namespace {

// A strip of four triangles over six points; faces 0 and 2 use the first material, 1 and 3 the
// second.
const std::vector<std::vector<int>> kStripFaces = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}};

// Finds the first line whose text, after its leading spaces, is exactly text, or npos if none is.
// The std::min keeps a line of only spaces, where find_first_not_of gives npos, at a valid offset,
// so such a line compares as empty.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t lead = std::min(lines[i].find_first_not_of(' '), lines[i].size());
        if (lines[i].compare(lead, std::string::npos, text) == 0)
            return i;
    }
    return std::string::npos;
}

// The frames of a curve block (its key lines "frame, value,").
std::vector<int> FramesOf(const std::vector<std::string>& block) {
    // Skips the six header lines of a curve block laid out as the ROTATION-Z block below (opening
    // line, node name, channel, interpolation, one line of two numbers, key count). Each key line
    // then gives the frame before its comma, and reading stops at the closing "}" or at the
    // block's end.
    std::vector<int> frames;
    for (size_t i = 6; i < block.size() && block[i] != "}"; ++i)
        frames.push_back(std::atoi(block[i].c_str()));
    return frames;
}
// Reads the number after each key line's first comma, e.g. "25, 190.000000," gives 190; strtod
// stops at the trailing comma.
std::vector<double> ValuesOf(const std::vector<std::string>& block) {
    std::vector<double> values;
    for (size_t i = 6; i < block.size() && block[i] != "}"; ++i)
        values.push_back(std::strtod(block[i].c_str() + block[i].find(',') + 1, nullptr));
    return values;
}

// Adds scene builders to the writer fixture: named materials, a triangle strip with per-face
// materials, colours and texture sets, and hand-made node records for driving TXSIWriter directly.
class XsiWriteMesh : public XsiWriter {
protected:
    MATERIAL3D* Material(const char* name) {
        // The material is created in scene_, so each export of that scene can see it.
        MATERIAL3D* material = scene_->CreateMaterial();
        material->SetName(name);
        return material;
    }

    // The strip with per-face materials, per-corner colours and uvSets texture coordinate sets.
    ox_MESH* Strip(const char* name, MATERIAL3D* first, MATERIAL3D* second, int uvSets, float shift = 0,
                   ox_NODE* parent = nullptr) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetName(name);
        EXPECT_EQ(mesh->SetVertexCount(6, 0), 1);
        for (int v = 0; v < 6; ++v)
            mesh->vertices[v] = {static_cast<float>(v % 2) + shift, static_cast<float>(v / 2), 0.25f * v};
        const int faces = static_cast<int>(kStripFaces.size());
        // Every face has three corners; the strip's indices come from kStripFaces.
        EXPECT_EQ(mesh->SetFaceCount(faces, 3, 0), 1);
        for (int f = 0; f < faces; ++f)
            std::copy(kStripFaces[f].begin(), kStripFaces[f].end(), mesh->faces[f]);
        // With no first material, the mesh gets no per-face material list at all.
        if (first) {
            EXPECT_EQ(mesh->CreateFaceMaterials(), 1);
            for (int f = 0; f < faces; ++f)
                mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(f % 2 ? second : first);
        }
        EXPECT_EQ(mesh->SetColorCount(6, 0), 1);
        for (int v = 0; v < 6; ++v)
            mesh->colours[v] = {0.1f * v, 0.5f, 1 - 0.1f * v};
        EXPECT_EQ(mesh->CreateColorFaces(1, 0), 1);
        for (int f = 0; f < faces; ++f)
            std::copy(kStripFaces[f].begin(), kStripFaces[f].end(), mesh->colourFaces[f]);
        // Set 0 lives in texCoords and texFaces; point v gets (0.125v, 1 − 0.125v).
        if (uvSets > 0) {
            EXPECT_EQ(mesh->SetTexVertexCount(6, 0), 1);
            EXPECT_EQ(mesh->CreateTexFaces(1, 0), 1);
            for (int v = 0; v < 6; ++v) {
                mesh->texCoords[2 * v] = 0.125f * v;
                mesh->texCoords[2 * v + 1] = 1 - 0.125f * v;
            }
            for (int f = 0; f < faces; ++f)
                std::copy(kStripFaces[f].begin(), kStripFaces[f].end(), mesh->texFaces[f]);
        }
        // Sets from 1 on go through the channel calls instead, e.g. channel 1, point 2 gets
        // (0.625, 0.25).
        for (int channel = 1; channel < uvSets; ++channel) {
            EXPECT_EQ(mesh->CreateTexFacesChannel(channel, 1, 0), 1);
            EXPECT_EQ(mesh->SetTexVertexCountChannel(channel, 6, 0), 1);
            int32_t** texFaces = nullptr;
            float* coords = nullptr;
            EXPECT_EQ(mesh->GetTexChannel(channel, &texFaces, &coords), 1);
            for (int v = 0; v < 6; ++v) {
                coords[2 * v] = 0.5f + 0.0625f * v * channel;
                coords[2 * v + 1] = 0.25f * channel;
            }
            for (int f = 0; f < faces; ++f)
                std::copy(kStripFaces[f].begin(), kStripFaces[f].end(), texFaces[f]);
        }
        // A null parent is passed on as given.
        mesh->SetParent(parent);
        // Called once all arrays are filled.
        mesh->OnChanged(0);
        return mesh;
    }

    // A record of the test's own for a node, for the writer driven directly.
    static ox_KFNODE Leaf(ox_NODE* node, const char* name) {
        // Zeroed first, so children, childCount and every other field start empty; the diagonal
        // then makes the matrix the identity.
        ox_KFNODE record = {};
        record.node = node;
        record.name = name;
        record.flags = kOxKfRecordExport;
        for (int i = 0; i < 4; ++i)
            record.matrix.m[i][i] = 1;
        return record;
    }
};

TEST_F(XsiWriteMesh, PolygonListsFollowTheFacesMaterials) {
    Strip("strip", Material("red metal"), Material("blue"), 0);
    // Normals and colours switched off here still reach the shape, as the checks at the end show.
    SetOption("Normals", 0);
    SetOption("Color", 0);
    const std::vector<std::string> lines = ExportLines();
    // Red holds faces 0 and 2: 2 polygons, 6 corners (2 × 3), 3 per polygon, then their indices;
    // the space in "red metal" comes out as an underscore.
    const std::vector<std::string> red = {"SI_PolygonList red_metal {", "2,", "\"\",", "\"red_metal\",", "6,", "3,",
                                          "3,", "0,1,2,", "2,3,4,", "}"};
    const std::vector<std::string> blue = {"SI_PolygonList blue {", "2,", "\"\",", "\"blue\",", "6,", "3,",
                                           "3,", "1,3,2,", "3,5,4,", "}"};
    // Each block must match line for line from its opening line.
    EXPECT_EQ(LinesFrom(lines, red[0], red.size()), red);
    EXPECT_EQ(LinesFrom(lines, blue[0], blue.size()), blue);
    // The first material's list comes before the second's.
    EXPECT_LT(IndexOf(lines, red[0]), IndexOf(lines, blue[0]));
    // Each list opens after a line holding only the indentation; the shape still has the normals
    // and colours.
    const size_t at = IndexOf(lines, red[0]);
    ASSERT_NE(at, std::string::npos);
    // The line just above the list holds only spaces.
    EXPECT_EQ(lines[at - 1].find_first_not_of(' '), std::string::npos);
    const std::vector<std::string> shape = LinesFrom(lines, "SI_Shape SHP-strip-ORG {", 5);
    ASSERT_EQ(shape.size(), 5u);
    // The shape's header counts stay as with every array present; the options only thin the
    // polygon lists, not the shape.
    EXPECT_EQ(shape[1], "3,");
    EXPECT_EQ(shape[3], "6,");
    EXPECT_NE(IndexOf(lines, "\"NORMAL\","), std::string::npos);
    EXPECT_NE(IndexOf(lines, "\"COLOR\","), std::string::npos);
    EXPECT_NE(IndexOf(lines, "SI_Mesh strip {"), std::string::npos);
}

TEST_F(XsiWriteMesh, OptionsChooseTheArraysAndElementLists) {
    Strip("strip", Material("red"), Material("blue"), 2);
    struct Case {
        // The five option values set before each export, the element line the red list must carry,
        // and the arrays the shape must hold.
        int version, compatible, normals, color, textures;
        const char* elements;
        int lists;  // index lists after the vertex lines
        std::vector<std::string> arrays;
    };
    // Versions 0 and 1 write a coordinate array and a projection per texture set (two here);
    // version 2 writes one TEX_COORD_UV.
    const std::vector<std::string> all35 = {"\"POSITION\",", "\"NORMAL\",", "\"COLOR\",", "\"TEX_COORD_UV0\",",
                                            "\"Texture_Projection0\",", "\"TEX_COORD_UV1\",",
                                            "\"Texture_Projection1\","};
    const std::vector<std::string> all30 = {"\"POSITION\",", "\"NORMAL\",", "\"COLOR\",", "\"TEX_COORD_UV\","};
    // IGNORE leads the element line only when compatibility is on and the version is not 2; each
    // enabled element adds one index list, so all three give 4 and normals alone give 1.
    const Case cases[] = {
        {0, 0, 1, 1, 1, "\"COLOR|TEX_COORD_UV0|TEX_COORD_UV1|NORMAL\",", 4, all35},
        {0, 1, 1, 1, 1, "\"IGNORE|COLOR|TEX_COORD_UV0|TEX_COORD_UV1|NORMAL\",", 4, all35},
        {1, 1, 1, 1, 1, "\"IGNORE|COLOR|TEX_COORD_UV0|TEX_COORD_UV1|NORMAL\",", 4, all35},
        {2, 1, 1, 1, 1, "\"COLOR|TEX_COORD_UV|NORMAL\",", 3, all30},
        {0, 0, 0, 1, 1, "\"COLOR|TEX_COORD_UV0|TEX_COORD_UV1\",", 3, all35},
        {0, 0, 1, 0, 0, "\"NORMAL\",", 1, all35},
        {1, 0, 0, 0, 0, "\"\",", 0, all35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " compatible " << c.compatible << " normals "
                                        << c.normals << " color " << c.color << " textures " << c.textures);
        SetOption("SaveAsVersion", c.version);
        SetOption("MakeCompatibleWithXSI2", c.compatible);
        SetOption("Normals", c.normals);
        SetOption("Color", c.color);
        SetOption("Textures", c.textures);
        const std::vector<std::string> lines = ExportLines();
        // The shape holds every array whatever the options say, and counts them.
        std::vector<std::string> arrays;
        const size_t shape = IndexOf(lines, "SI_Shape SHP-strip-ORG {");
        ASSERT_NE(shape, std::string::npos);
        // Collects each quoted tail from the shape's opening line up to the first polygon list;
        // ORDERED comes first in every case.
        for (size_t i = shape; i < lines.size() && lines[i].find("SI_PolygonList") == std::string::npos; ++i)
            if (lines[i].find("\"") != std::string::npos)
                arrays.push_back(lines[i].substr(lines[i].find('"')));
        std::vector<std::string> expected = {"\"ORDERED\","};
        expected.insert(expected.end(), c.arrays.begin(), c.arrays.end());
        EXPECT_EQ(arrays, expected);
        // The line after the shape's opening reads 4 in version 2 and 5 otherwise.
        EXPECT_EQ(lines[shape + 1].substr(lines[shape + 1].find_first_not_of(' ')),
                  c.version == 2 ? "4," : "5,");
        // Forty lines cover the header, the vertex lines and up to four index lists.
        const std::vector<std::string> list = LinesFrom(lines, "SI_PolygonList red {", 40);
        ASSERT_GT(list.size(), 3u);
        EXPECT_EQ(list[2], c.elements);
        // Each index list after the vertex lines opens with a line holding only the indentation:
        // two polygons per list.
        const size_t end = std::find(list.begin(), list.end(), "}") - list.begin();
        // Nine lines precede the index lists (opening, polygon count, element line, material,
        // corner total, two per-polygon counts, two vertex lines); each list adds an
        // indentation-only line and two polygon lines, so 4 lists put "}" at 21.
        EXPECT_EQ(end, 9u + 3u * static_cast<size_t>(c.lists));
        // The indentation-only lines come back as empty strings, one per index list.
        EXPECT_EQ(static_cast<int>(std::count(list.begin(), list.begin() + static_cast<long>(end), "")), c.lists);
    }
}

// "Export Materials" off writes no library and no material reference: the faces come back in
// one list without a material. "Flip Normals" turns every face round and its normals with it.
TEST_F(XsiWriteMesh, MaterialsOffAndFlippedNormals) {
    ox_MESH* strip = Strip("strip", Material("red"), Material("blue"), 1);
    // Converting with the writer's own request yields the mesh the writer is handed, with normals
    // made by the engine.
    ox_CONVERT request = WriterConversion();
    ASSERT_EQ(strip->Convert(&request), 1);
    ox_MESH* given = request.resultMesh;
    // Per face of the strip, its corners' positions, normals and texture coordinates.
    struct Corner {
        ox_VECTOR position, normal;
        float u, v;
    };
    std::vector<std::vector<Corner>> faces;
    for (int f = 0; f < given->faceCount; ++f) {
        std::vector<Corner> corners;
        for (int k = 0; k < given->FaceLength(f); ++k)
            corners.push_back({given->vertices[given->faces[f][k]], given->normals[given->normalFaces[f][k]],
                               given->texCoords[2 * given->texFaces[f][k]], given->texCoords[2 * given->texFaces[f][k] + 1]});
        faces.push_back(corners);
    }
    // The conversion is released only after its values are copied out.
    strip->ReleaseConversion(&request);

    for (int version : {0, 1, 2}) {
        for (int flip : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " flip " << flip);
            SetOption("SaveAsVersion", version);
            SetOption("Materials", 0);
            SetOption("FlipNormal", flip);
            std::string text;
            ASSERT_EQ(Export(scene_, &text), 1);
            // No material text may appear anywhere, not even the material names.
            for (const char* absent : {"SI_MaterialLibrary", "SI_Material ", "XSI_Material", "red", "blue"})
                EXPECT_EQ(text.find(absent), std::string::npos) << absent;
            const std::vector<std::string> lines = SplitLines(text);
            const std::vector<std::string> list = LinesFrom(lines, "SI_PolygonList Cluster0 {", 4);
            ASSERT_EQ(list.size(), 4u) << text;
            // A single numbered list holds all 4 faces and names no material.
            EXPECT_EQ(list[1], "4,");
            EXPECT_EQ(list[3], "\"\",");
            EXPECT_EQ(IndexOf(lines, "SI_PolygonList Cluster1 {"), std::string::npos);

            ox_SCENE* back = nullptr;
            ASSERT_EQ(Import(text, &back), 1) << text;
            ox_MESH* read = LastMeshWithFaces(back);
            ASSERT_NE(read, nullptr);
            ASSERT_EQ(read->faceCount, 4);
            ASSERT_NE(read->normalFaces, nullptr);
            ASSERT_NE(read->texFaces, nullptr);
            for (int f = 0; f < 4; ++f) {
                // Faces read back carry either no material list or a zero entry.
                EXPECT_TRUE(!read->faceMaterials || read->faceMaterials[f] == 0) << f;
                const std::vector<Corner>& want = faces[static_cast<size_t>(f)];
                ASSERT_EQ(read->FaceLength(f), static_cast<int>(want.size()));
                for (size_t k = 0; k < want.size(); ++k) {
                    SCOPED_TRACE(testing::Message() << "face " << f << " corner " << k);
                    // With flip on, each face's corners come back reversed, so read corner k
                    // matches original corner n − 1 − k (triangle 0, 1, 2 reads as 2, 1, 0) and
                    // its normal points the other way.
                    const Corner& w = want[flip ? want.size() - 1 - k : k];
                    const int i = static_cast<int>(k);
                    const ox_VECTOR& p = read->vertices[read->faces[f][i]];
                    const ox_VECTOR& n = read->normals[read->normalFaces[f][i]];
                    const float sign = flip ? -1.0f : 1.0f;
                    EXPECT_NEAR(p.x, w.position.x, 1e-5);
                    EXPECT_NEAR(p.y, w.position.y, 1e-5);
                    EXPECT_NEAR(p.z, w.position.z, 1e-5);
                    EXPECT_NEAR(n.x, sign * w.normal.x, 1e-5);
                    EXPECT_NEAR(n.y, sign * w.normal.y, 1e-5);
                    EXPECT_NEAR(n.z, sign * w.normal.z, 1e-5);
                    EXPECT_NEAR(read->texCoords[2 * read->texFaces[f][i]], w.u, 1e-5);
                    EXPECT_NEAR(read->texCoords[2 * read->texFaces[f][i] + 1], w.v, 1e-5);
                }
            }
        }
    }
}

TEST_F(XsiWriteMesh, PolygonsKeepTheirDistinctCornersWithTheirOwnIndices) {
    ox_MESH* mesh = scene_->CreateMesh();
    ASSERT_EQ(mesh->SetVertexCount(4, 0), 1);
    ASSERT_EQ(mesh->SetFaceCount(3, 0, 0), 1);
    // Face 0 repeats point 1 in corners 1 and 2, face 1 has only two distinct points, and face 2
    // has four.
    const std::vector<std::vector<int>> faces = {{0, 1, 1, 2}, {0, 0, 1}, {3, 2, 1, 0}};
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(mesh->SetFaceSize(f, static_cast<int>(faces[f].size())), 1);
        std::copy(faces[f].begin(), faces[f].end(), *mesh->GetFaceList(f, kOxArrFaces));
    }
    ASSERT_EQ(mesh->SetColorCount(12, 0), 1);
    ASSERT_EQ(mesh->CreateColorFaces(1, 0), 1);
    ASSERT_EQ(mesh->SetTexVertexCount(12, 0), 1);
    ASSERT_EQ(mesh->CreateTexFaces(1, 0), 1);
    // Colour entries run 0 to 10 over all eleven corners and texture entries 11 down to 1, so face
    // 0 holds colours 0–3, face 1 4–6, face 2 7–10.
    for (int f = 0, next = 0; f < 3; ++f)
        for (size_t k = 0; k < faces[f].size(); ++k, ++next) {
            mesh->colourFaces[f][k] = next;
            mesh->texFaces[f][k] = 11 - next;
        }
    LimitedStream stream(1 << 20);
    LentApi lent(api_);
    TXSIWriter writer(&stream, scene_);
    XsiPolygon polygon;
    // The repeated corner goes, and the lists keep the entries of the corners that stay.
    ASSERT_EQ(writer.BuildPolygon(mesh, 0, &polygon, 1), 1);
    EXPECT_EQ(polygon.corners, std::vector<int32_t>({0, 1, 3}));
    EXPECT_EQ(polygon.vertices, std::vector<int32_t>({0, 1, 2}));
    EXPECT_EQ(polygon.colours, std::vector<int32_t>({0, 1, 3}));
    ASSERT_EQ(polygon.uvs.size(), 1u);
    EXPECT_EQ(polygon.uvs[0], std::vector<int32_t>({11, 10, 8}));
    // Two distinct points make no polygon, so BuildPolygon returns 0.
    EXPECT_EQ(writer.BuildPolygon(mesh, 1, &polygon, 1), 0);
    // With 0 as the last argument, no texture list is built, so uvs ends empty.
    ASSERT_EQ(writer.BuildPolygon(mesh, 2, &polygon, 0), 1);
    EXPECT_EQ(polygon.vertices, std::vector<int32_t>({3, 2, 1, 0}));
    EXPECT_EQ(polygon.colours, std::vector<int32_t>({7, 8, 9, 10}));
    EXPECT_TRUE(polygon.uvs.empty());
}

// Records of the test's own: a model whose children are a light, a mesh without materials with
// records, and a camera; and a mesh record whose node cannot be converted.
TEST_F(XsiWriteMesh, ModelsWriteTheirMeshFirstAndMeshesThatFailAreLeftOut) {
    ox_LIGHT* light = scene_->CreateLight();
    ox_MESH* mesh = Strip("strip", Material("red"), Material("blue"), 0);
    ox_CAMERA* camera = scene_->CreateCamera();
    ox_DUMMY* dummy = Dummy("lost", Translation(0, 0, 0));
    ox_KFNODE lamp = Leaf(light, "lamp"), shape = Leaf(mesh, "shape"), view = Leaf(camera, "view");
    ox_KFNODE* children[3] = {&lamp, &shape, &view};
    ox_KFNODE model = Leaf(nullptr, "model");
    // A model record with no node of its own whose three records are its children.
    model.flags = kOxKfRecordModel;
    model.children = children;
    model.childCount = 3;
    LimitedStream stream(1 << 20);
    {
        LentApi lent(api_);
        TXSIWriter writer(&stream, scene_);
        writer.WriteModel(&model);
        ox_KFNODE lost = Leaf(dummy, "lost");
        // A dummy cannot be converted to a mesh, so WriteMesh returns 0.
        EXPECT_EQ(writer.WriteMesh(&lost, &model), 0);
        EXPECT_TRUE(writer.Flush());
    }
    const std::vector<std::string> lines = SplitLines(stream.bytes);
    const size_t meshAt = IndexOf(lines, "SI_Mesh model {");
    ASSERT_NE(meshAt, std::string::npos);
    // The model's mesh, named after the model, is written before the children in their given
    // order.
    EXPECT_LT(meshAt, IndexOf(lines, "SI_Light lamp {"));
    EXPECT_LT(IndexOf(lines, "SI_Light lamp {"), IndexOf(lines, "SI_Camera view {"));
    // The child mesh record writes its shape under its own record name.
    EXPECT_NE(IndexOf(lines, "SI_Shape SHP-shape-ORG {"), std::string::npos);
    // Without the collector's material records the lists are numbered and carry no name.
    for (const char* cluster : {"SI_PolygonList Cluster0 {", "SI_PolygonList Cluster1 {"}) {
        const std::vector<std::string> list = LinesFrom(lines, cluster, 4);
        ASSERT_EQ(list.size(), 4u) << cluster;
        EXPECT_EQ(list[3], "\"\",") << cluster;
    }
    // The failed mesh wrote nothing after the model's closing brace and said which it was.
    EXPECT_EQ(lines.back(), "}");
    // Exactly one mesh line at this indentation: the failed mesh added no second one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  SI_Mesh model {"), 1);
    bool named = false;
    // Some log line must quote the failed record's name.
    for (const LogLine& line : Log())
        named = named || line.text.find("\"lost\"") != std::string::npos;
    EXPECT_TRUE(named) << testing::PrintToString(Log());
}

TEST_F(XsiWriteMesh, ShapeAnimationCarriesTheMorphKeys) {
    ox_MESH* blob = Strip("blob", nullptr, nullptr, 0);
    // The second strip is shifted 5 in x and has no morph keys, so it must get no shape animation.
    Strip("plain", nullptr, nullptr, 0, 5);
    ox_ANIMATION* animation = Animation(25);
    ox_NODE_ANIMATION* morph = animation->GetNodeAnimation(blob);
    // Key 0 raises every point 0.5 in z and key 1 doubles every x.
    std::vector<ox_VECTOR> first(blob->vertices, blob->vertices + 6), second = first;
    for (ox_VECTOR& p : first)
        p.z += 0.5f;
    for (ox_VECTOR& p : second)
        p.x *= 2;
    morph->AddMorphKey(0)->SetVertices(first.data(), 6);
    morph->AddMorphKey(1)->SetVertices(second.data(), 6);
    morph->AddMorphKey(2);  // no points of its own: the mesh at rest
    const int animations = animation->GetNodeAnimationCount();
    SetOption("anim\\enable", 1);
    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    // Exporting must add no node animations to the scene.
    EXPECT_EQ(animation->GetNodeAnimationCount(), animations);
    const std::vector<std::string> lines = SplitLines(text);
    EXPECT_EQ(IndexOf(lines, "SI_ShapeAnimation SHPANIM-plain {"), std::string::npos);
    // Three shapes; each point line is its index then x, y, z, so point 1 of key 0 is (1, 0, 0.25
    // + 0.5).
    const std::vector<std::string> head = {"SI_ShapeAnimation SHPANIM-blob {", "\"LINEAR\",", "3,",
                                           "SI_Shape SHP-blob-0 {", "1,", "\"INDEXED\",", "6,", "\"POSITION\",",
                                           "0.000000, 0.000000, 0.000000, 0.500000,",
                                           "1.000000, 1.000000, 0.000000, 0.750000,"};
    EXPECT_EQ(LinesFrom(lines, head[0], head.size()), head);
    // The keyless key writes the resting points: point 5 is (1, 2, 1.25).
    const std::vector<std::string> rest = LinesFrom(lines, "SI_Shape SHP-blob-2 {", 12);
    ASSERT_EQ(rest.size(), 12u);
    EXPECT_EQ(rest[3], "6,");
    EXPECT_EQ(rest[10], "5.000000, 1.000000, 2.000000, 1.250000,");
    EXPECT_EQ(rest[11], "}");
    // At 25 frames per second the keys at 0, 1 and 2 s land on frames 0, 25 and 50, and the values
    // are the shape numbers 0, 1, 2.
    const std::vector<std::string> curve = {"SI_FCurve blob-SHPANIM-1 {", "\"blob\",", "\"SHPANIM-1\",", "\"LINEAR\",",
                                            "1,", "1,", "3,", "0, 0.000000,", "25, 1.000000,", "50, 2.000000,",
                                            "}", "}"};
    EXPECT_EQ(LinesFrom(lines, curve[0], curve.size()), curve);

    // Read back: the same keys and points.
    ox_SCENE* back = nullptr;
    ASSERT_EQ(Import(text, &back), 1);
    ox_MESH* read = nullptr;
    // The unshifted mesh is the one whose point 0 sits at x = 0; the shifted one starts at 5.
    for (ox_NODE* node : NodesOfType(back, kOxNodeMesh))
        if (static_cast<ox_MESH*>(node)->vertexCount == 6 && static_cast<ox_MESH*>(node)->vertices[0].x == 0)
            read = static_cast<ox_MESH*>(node);
    ASSERT_NE(read, nullptr);
    auto* readAnimation = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
    ASSERT_NE(readAnimation, nullptr);
    ox_NODE_ANIMATION* readMorph = readAnimation->FindNodeAnimation(read);
    ASSERT_NE(readMorph, nullptr);
    ASSERT_EQ(readMorph->GetKeyCount(kOxTrackMorph), 3);
    // The null entry stands for the keyless key, compared with the resting points.
    const std::vector<ox_VECTOR>* expected[3] = {&first, &second, nullptr};
    for (int j = 0; j < 3; ++j) {
        auto* key = static_cast<ox_MORPHKEY*>(readMorph->GetKey(kOxTrackMorph, j));
        // Key j comes back at j seconds.
        EXPECT_NEAR(key->time, j, 1e-6);
        int count = 0;
        const ox_VECTOR* points = key->GetVertices(&count);
        ASSERT_EQ(count, 6);
        for (int v = 0; v < 6; ++v) {
            const ox_VECTOR want = expected[j] ? (*expected[j])[static_cast<size_t>(v)] : blob->vertices[v];
            EXPECT_NEAR(points[v].x, want.x, 1e-6) << j << " " << v;
            EXPECT_NEAR(points[v].y, want.y, 1e-6) << j << " " << v;
            EXPECT_NEAR(points[v].z, want.z, 1e-6) << j << " " << v;
        }
    }
}

TEST_F(XsiWriteMesh, RotationCurvesStayContinuous) {
    ox_DUMMY* spin = Dummy("spin", Translation(0, 0, 0));
    ox_NODE_ANIMATION* track = Animation(25)->GetNodeAnimation(spin);
    // 170° and −170° about z are 20° apart going through 180°.
    const ox_QUAT a = Quat(0, 0, 170), b = Quat(0, 0, -170);
    track->AddRotationKey(0)->SetQuaternion(&a);
    track->AddRotationKey(1)->SetQuaternion(&b);
    SetOption("anim\\enable", 1);
    const std::vector<std::string> lines = ExportLines();
    const std::vector<std::string> z = LinesFrom(lines, "SI_FCurve spin-ROTATION-Z {", 9);
    ASSERT_EQ(z.size(), 9u);
    EXPECT_EQ(z[1], "\"spin\",");
    EXPECT_EQ(z[2], "\"ROTATION-Z\",");
    EXPECT_EQ(z[3], "\"LINEAR\",");
    EXPECT_EQ(z[4], "1, 1,");
    EXPECT_EQ(z[5], "2,");
    EXPECT_EQ(FramesOf(z), std::vector<int>({0, 25}));
    const std::vector<double> values = ValuesOf(z);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NEAR(values[0], 170, 1e-3);
    // The second angle is written as 190, a 20° step, not −170 with a 340° jump.
    EXPECT_NEAR(values[1], 190, 1e-3);
    // Scaling, rotation, translation, each X, Y, Z; channels without keys write nothing.
    const size_t rx = IndexOf(lines, "SI_FCurve spin-ROTATION-X {");
    EXPECT_LT(rx, IndexOf(lines, "SI_FCurve spin-ROTATION-Y {"));
    EXPECT_LT(IndexOf(lines, "SI_FCurve spin-ROTATION-Y {"), IndexOf(lines, "SI_FCurve spin-ROTATION-Z {"));
    // Channels without keys write no curve at all.
    EXPECT_EQ(IndexOf(lines, "SI_FCurve spin-SCALING-X {"), std::string::npos);
    EXPECT_EQ(IndexOf(lines, "SI_FCurve spin-TRANSLATION-X {"), std::string::npos);
}

// A full turn about z in 2 s, keyed every quarter turn, written from its keys or sampled at every
// frame: the angles written run on continuously, so that the turn read back plays the same way
// between keys and between samples.
TEST_F(XsiWriteMesh, FullTurnsStayContinuousKeyedAndSampled) {
    ox_DUMMY* spin = Dummy("spin", Translation(0, 0, 0));
    // Five keys, one per quarter turn, at 0, 0.5, 1, 1.5 and 2 s, at 10 frames per second.
    ox_NODE_ANIMATION* track = Animation(10)->GetNodeAnimation(spin);
    for (int k = 0; k <= 4; ++k) {
        const ox_QUAT q = Quat(0, 0, 90.0 * k);
        track->AddRotationKey(0.5f * static_cast<float>(k))->SetQuaternion(&q);
    }
    SetOption("anim\\enable", 1);
    for (int sampled : {0, 1}) {
        SCOPED_TRACE(sampled ? "sampled" : "keyed");
        SetOption("anim\\sampleanimation", sampled);
        std::string text;
        ASSERT_EQ(Export(scene_, &text), 1);
        const std::vector<double> z = ValuesOf(LinesFrom(SplitLines(text), "SI_FCurve spin-ROTATION-Z {", 28));
        // Sampling writes frames 0 to 20 (21 values); keyed export writes the 5 keys.
        ASSERT_EQ(z.size(), sampled ? 21u : 5u);
        for (size_t i = 1; i < z.size(); ++i)
            EXPECT_LT(std::fabs(z[i] - z[i - 1]), 91) << i;
        // The first and last values lie a whole turn apart.
        EXPECT_NEAR(std::fabs(z.back() - z.front()), 360, 1e-3);

        ox_SCENE* back = nullptr;
        ASSERT_EQ(Import(text, &back), 1) << text;
        ox_NODE_ANIMATION* read = nullptr;
        for (ox_NODE* node : NodesOfType(back, kOxNodeDummy))
            if (NameOf(node) == "spin")
                read = NodeAnimationOf(back, node);
        ASSERT_NE(read, nullptr);
        // At the keys and samples the turn is the original's; between them the read curve is
        // linear in the angle, as the original is.
        ExpectSameMotion(track, read, {0.0f, 0.45f, 0.5f, 0.7f, 1.25f, 2.0f}, 1e-4);
    }
}

TEST_F(XsiWriteMesh, SamplingWritesOneKeyPerStep) {
    struct Case {
        float rate;
        int step;
        std::vector<int> frames;
    };
    // Frames 0 to 25, one per whole frame over the span at 25 frames per second.
    std::vector<int> everyFrame(26);
    for (int f = 0; f <= 25; ++f)
        everyFrame[static_cast<size_t>(f)] = f;
    // A step of 0 or below samples every frame; at 100 frames per second a step of 30 writes
    // frames 0, 30, 60 and 90.
    const Case cases[] = {{25, 0, everyFrame}, {25, -3, everyFrame}, {100, 30, {0, 30, 60, 90}}};
    ox_DUMMY* box = Dummy("box", Translation(0, 0, 0));
    KeysOn(box);
    SetOption("anim\\enable", 1);
    SetOption("anim\\sampleanimation", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " step " << c.step);
        static_cast<ox_ANIMATION*>(scene_->GetAnimation(0))->SetRate(c.rate);
        SetOption("anim\\samplerate", c.step);
        const std::vector<std::string> lines = ExportLines();
        // Seven lines besides the keys: the six header lines and the closing brace.
        const std::vector<std::string> x = LinesFrom(lines, "SI_FCurve box-TRANSLATION-X {", c.frames.size() + 7);
        EXPECT_EQ(FramesOf(x), c.frames);
        const std::vector<double> values = ValuesOf(x);
        ASSERT_EQ(values.size(), c.frames.size());
        EXPECT_NEAR(values.front(), 0, 1e-6);
        // The Z curve gets the same frames as X.
        EXPECT_EQ(FramesOf(LinesFrom(lines, "SI_FCurve box-TRANSLATION-Z {", c.frames.size() + 7)), c.frames);
        // The group record holds no node: nothing moves it, and it gets no curves.
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("SI_FCurve Scene_Root-"), std::string::npos) << line;
        // The raised step is the export's own.
        EXPECT_EQ(api_->GetOptionInt(&kXsiTypeId, "anim\\samplerate", 99), c.step);
    }
}

TEST_F(XsiWriteMesh, SwappedAxesRebuildEveryKey) {
    ox_DUMMY* still = Dummy("still", Translation(0, 0, 0));
    ox_DUMMY* uneven = Dummy("uneven", Translation(0, 0, 0));
    ox_ANIMATION* animation = Animation(25);
    const ox_QUAT identity = Quat(0, 0, 0);
    // A single identity key on its own node.
    animation->GetNodeAnimation(still)->AddRotationKey(0)->SetQuaternion(&identity);
    // Three rotation keys, one translation key: each channel's keys are read within its own count.
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(uneven);
    for (int i = 0; i < 3; ++i) {
        const ox_QUAT q = Quat(0, 0, 30 * i);
        // At 25 frames per second, keys at 0, 0.48 and 0.96 s land on frames 0, 12 and 24.
        track->AddRotationKey(0.48f * static_cast<float>(i))->SetQuaternion(&q);
    }
    const ox_VECTOR at = {1, 2, 3};
    track->AddPositionKey(0)->SetValue(&at);
    // Sampling gives way to the swap: keys are written, not one sample per frame.
    const std::vector<std::string> lines = ExportSwappedAndSampled();
    EXPECT_THAT(Log(), testing::Contains(LogLine{0, kSamplingGivesWay}));
    const std::vector<double> turned = ValuesOf(LinesFrom(lines, "SI_FCurve still-ROTATION-X {", 8));
    ASSERT_EQ(turned.size(), 1u);
    // The identity turned by the top-level quarter turn about X comes out as −90 on X.
    EXPECT_NEAR(turned[0], -90, 1e-3);

    const std::vector<std::string> rotation = LinesFrom(lines, "SI_FCurve uneven-ROTATION-X {", 10);
    EXPECT_EQ(FramesOf(rotation), std::vector<int>({0, 12, 24}));
    const std::vector<std::string> translation = LinesFrom(lines, "SI_FCurve uneven-TRANSLATION-X {", 8);
    EXPECT_EQ(FramesOf(translation), std::vector<int>({0}));
    // The position turned by the quarter turn about X that top-level records get.
    std::vector<double> position;
    for (const char* axis : {"X", "Y", "Z"})
        for (double v : ValuesOf(LinesFrom(lines, std::string("SI_FCurve uneven-TRANSLATION-") + axis + " {", 8)))
            position.push_back(v);
    // The expected position: the key's (1, 2, 3) placed with the engine's matrix calls in this
    // order, then read from the matrix's translation row.
    ox_MATRIX m;
    api_->MatrixIdentity(&m);
    api_->MatrixTranslate(&m, &at);
    const float quarter[3] = {-1.5707964f, 0, 0};
    api_->MatrixRotateXYZ(&m, quarter);
    ASSERT_EQ(position.size(), 3u);
    EXPECT_NEAR(position[0], m.m[3][0], 1e-5);
    EXPECT_NEAR(position[1], m.m[3][1], 1e-5);
    EXPECT_NEAR(position[2], m.m[3][2], 1e-5);
    // No scaling keys, so no scaling curve after the swap either.
    EXPECT_EQ(IndexOf(lines, "SI_FCurve uneven-SCALING-X {"), std::string::npos);
}

// A scene of two meshes (one under a dummy), a light and a camera, read back in each version.
TEST_F(XsiWriteMesh, MeshesComeBackThroughTheReaderInEveryVersion) {
    MATERIAL3D* red = Material("red");
    MATERIAL3D* blue = Material("blue");
    ox_MATRIX placed;
    api_->MatrixIdentity(&placed);
    const float angles[3] = {0.2f, 0.5f, -0.3f};
    const ox_VECTOR offset = {1, 2, 3};
    // Rotation then translation set the holder's placement.
    api_->MatrixRotateXYZ(&placed, angles);
    api_->MatrixTranslate(&placed, &offset);
    ox_DUMMY* holder = Dummy("holder", placed);
    ox_MESH* inner = Strip("inner", red, blue, 2, 0, holder);
    ox_MATRIX innerWorld = Translation(0, 0, 4);
    // The inner strip's matrix is its offset of 4 in z combined with the holder's placement.
    api_->MatrixPostMultiply(&innerWorld, &placed);
    inner->SetMatrix(&innerWorld);
    // The outer strip is shifted 3 in x and takes the materials the other way round.
    ox_MESH* outer = Strip("outer", blue, red, 2, 3);
    // Quads stay quads; polygons of more corners (one of them not convex) reach the file cut into
    // triangles by the engine's triangulation.
    ox_MESH* quads = Polygons("quads", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                              {{0, 1, 2, 3}, {1, 4, 5, 2}}, red);
    ox_MESH* ngons = Polygons("ngons",
                              {{0, 0, 5}, {2, 0, 5}, {3, 1, 5}, {2, 2, 5}, {0, 2, 5}, {4, 0, 5}, {6, 0, 5}, {6, 3, 5},
                               {5, 1, 5}, {4, 3, 5}},
                              {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}}, blue);
    ox_LIGHT* lamp = scene_->CreateLight();
    lamp->SetName("lamp");
    lamp->position = {4, 5, 6};
    lamp->OnChanged(0);
    ox_CAMERA* view = scene_->CreateCamera();
    view->SetName("view");

    // What the writer was given: the converted copies, compared corner by corner.
    struct Corner {
        int vertex;
        ox_VECTOR position, normal, colour;
        float uv[2][2];
    };
    const auto corners = [](ox_MESH* mesh, const std::vector<int>& faceOrder, int sets) {
        std::vector<Corner> out;
        for (int f : faceOrder)
            for (int k = 0; k < mesh->FaceLength(f); ++k) {
                // Zeroed so unused texture set entries compare equal.
                Corner c = {};
                c.vertex = mesh->faces[f][k];
                c.position = mesh->vertices[c.vertex];
                c.normal = mesh->normals[mesh->normalFaces[f][k]];
                c.colour = mesh->colours[mesh->colourFaces[f][k]];
                for (int s = 0; s < sets; ++s) {
                    int32_t** faces = nullptr;
                    float* coords = nullptr;
                    // Channel s's faces and coordinates give corner k's two coordinates.
                    mesh->GetTexChannel(s, &faces, &coords);
                    c.uv[s][0] = coords[2 * faces[f][k]];
                    c.uv[s][1] = coords[2 * faces[f][k] + 1];
                }
                out.push_back(c);
            }
        return out;
    };
    const auto sameMatrix = [](const ox_MATRIX& a, const ox_MATRIX& b) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (std::fabs(a.m[r][c] - b.m[r][c]) > 1e-5)
                    return false;
        return true;
    };

    for (int version : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        SetOption("SaveAsVersion", version);
        // Version 2 keeps one texture set; versions 0 and 1 keep both.
        const int sets = version == 2 ? 1 : 2;
        std::string text;
        ASSERT_EQ(Export(scene_, &text), 1);
        ox_SCENE* back = nullptr;
        ASSERT_EQ(Import(text, &back), 1) << text;
        for (ox_MESH* source : {inner, outer, quads, ngons}) {
            const std::string name = NameOf(source);
            SCOPED_TRACE(name);
            ox_CONVERT request = WriterConversion();
            ASSERT_EQ(source->Convert(&request), 1);
            ox_MESH* given = request.resultMesh;
            // The faces of the first material, then those of the second.
            std::vector<int> order;
            // The outer strip's first material is blue; a mesh without a per-face list uses its
            // single material for every face.
            for (uintptr_t material : {reinterpret_cast<uintptr_t>(source == outer ? blue : red),
                                       reinterpret_cast<uintptr_t>(source == outer ? red : blue)})
                for (int f = 0; f < given->faceCount; ++f)
                    if ((given->faceMaterials ? given->faceMaterials[f]
                                              : reinterpret_cast<uintptr_t>(given->material)) == material)
                        order.push_back(f);
            // Every face has one of the two materials, so none is left out of the order.
            ASSERT_EQ(static_cast<int>(order.size()), given->faceCount);
            const int faceCount = given->faceCount;
            if (source == quads) {
                EXPECT_EQ(faceCount, 2);
            }
            if (source == ngons) {
                EXPECT_EQ(faceCount, 6);
            }
            const std::vector<Corner> expected = corners(given, order, sets);
            source->ReleaseConversion(&request);

            ox_NODE* model = nullptr;
            ox_MESH* read = nullptr;
            // The model is found by its source name.
            for (ox_NODE* node : NodesOfType(back, kOxNodeMesh))
                if (NameOf(node) == name)
                    model = node;
            ASSERT_NE(model, nullptr);
            // The faces sit either on the named mesh itself or on a mesh directly under it; the
            // last such mesh with faces is used.
            for (ox_NODE* node : NodesOfType(back, kOxNodeMesh))
                if ((node == model || node->Parent() == model) && static_cast<ox_MESH*>(node)->faceCount > 0)
                    read = static_cast<ox_MESH*>(node);
            ASSERT_NE(read, nullptr);
            // The model and the mesh holding the faces both carry the source's matrix.
            EXPECT_TRUE(sameMatrix(model->Matrix(), source->Matrix()));
            EXPECT_TRUE(sameMatrix(read->Matrix(), source->Matrix()));
            ASSERT_EQ(read->faceCount, faceCount);
            ASSERT_NE(read->normalFaces, nullptr);
            ASSERT_NE(read->colourFaces, nullptr);
            int readSets = 0;
            // Counts the texture channels 0 to 3 that report success.
            for (int s = 0; s < 4; ++s) {
                int32_t** faces = nullptr;
                float* coords = nullptr;
                if (read->GetTexChannel(s, &faces, &coords) == 1)
                    ++readSets;
            }
            EXPECT_EQ(readSets, sets);
            std::vector<int> inFileOrder(static_cast<size_t>(faceCount));
            std::iota(inFileOrder.begin(), inFileOrder.end(), 0);
            // The read faces are taken in file order and must match the source's faces grouped by
            // material.
            const std::vector<Corner> got = corners(read, inFileOrder, sets);
            ASSERT_EQ(got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "corner " << i);
                EXPECT_EQ(got[i].vertex, expected[i].vertex);
                for (int a = 0; a < 3; ++a) {
                    // a walks the three floats x, y, z of each vector.
                    EXPECT_NEAR((&got[i].position.x)[a], (&expected[i].position.x)[a], 1e-5);
                    EXPECT_NEAR((&got[i].normal.x)[a], (&expected[i].normal.x)[a], 1e-5);
                    EXPECT_NEAR((&got[i].colour.x)[a], (&expected[i].colour.x)[a], 1e-5);
                }
                for (int s = 0; s < sets; ++s) {
                    EXPECT_NEAR(got[i].uv[s][0], expected[i].uv[s][0], 1e-5);
                    EXPECT_NEAR(got[i].uv[s][1], expected[i].uv[s][1], 1e-5);
                }
            }
        }
        ox_NODE* holderBack = nullptr;
        ox_NODE* lampBack = nullptr;
        for (ox_NODE* node : NodesOfType(back, kOxNodeDummy))
            if (NameOf(node) == "holder")
                holderBack = node;
        for (ox_NODE* node : NodesOfType(back, kOxNodeLight))
            lampBack = node;
        ASSERT_NE(holderBack, nullptr);
        EXPECT_TRUE(sameMatrix(holderBack->Matrix(), holder->Matrix()));
        ASSERT_NE(lampBack, nullptr);
        EXPECT_TRUE(sameMatrix(lampBack->Matrix(), lamp->Matrix()));
        bool viewBack = false;
        for (ox_NODE* node : NodesOfType(back, kOxNodeCamera))
            viewBack = viewBack || NameOf(node) == "view";
        EXPECT_TRUE(viewBack);
    }
}

// Faces whose corners turn as often one way as the other: the star is written as its 34 triangles
// (the writer takes quadrilaterals at most), covering it once, the quadrilateral with its reflex
// corner whole; nothing is lost and nothing is logged.
TEST_F(XsiWriteMesh, FacesWithCornersTurningBothWaysComeBack) {
    const std::vector<ox_VECTOR> star = Star(18), quad = ReflexQuad();
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetName("turning");
    ASSERT_EQ(mesh->SetVertexCount(static_cast<int>(star.size() + quad.size()), 0), 1);
    std::copy(star.begin(), star.end(), mesh->vertices);
    std::copy(quad.begin(), quad.end(), mesh->vertices + star.size());
    // Each face's size is set separately below.
    ASSERT_EQ(mesh->SetFaceCount(2, -1, 0), 1);
    ASSERT_EQ(mesh->SetFaceSize(0, static_cast<int>(star.size())), 1);
    ASSERT_EQ(mesh->SetFaceSize(1, static_cast<int>(quad.size())), 1);
    for (int k = 0; k < static_cast<int>(star.size()); ++k)
        mesh->faces[0][k] = k;
    for (int k = 0; k < static_cast<int>(quad.size()); ++k)
        mesh->faces[1][k] = static_cast<int>(star.size()) + k;
    mesh->OnChanged(0);
    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    EXPECT_EQ(Log().size(), 0u) << testing::PrintToString(Log());
    ox_SCENE* back = nullptr;
    ASSERT_EQ(Import(text, &back), 1) << text;
    ox_MESH* read = LastMeshWithFaces(back);
    ASSERT_NE(read, nullptr);
    // 34 triangles from the star plus the quadrilateral kept whole.
    ASSERT_EQ(read->faceCount, 35);
    double covered = 0;
    int triangles = 0, quads = 0;
    for (int f = 0; f < read->faceCount; ++f) {
        std::vector<ox_VECTOR> corners;
        for (int k = 0; k < read->FaceLength(f); ++k)
            corners.push_back(read->vertices[read->faces[f][k]]);
        if (corners.size() == 4) {
            ++quads;
            // The kept quadrilateral has the source's area.
            EXPECT_NEAR(TwiceArea(corners), TwiceArea(quad), 1e-5);
            continue;
        }
        ++triangles;
        covered += TwiceArea(corners);
    }
    EXPECT_EQ(triangles, 34);
    EXPECT_EQ(quads, 1);
    // The triangles' areas add up to the star's, so they cover it once with no gap or overlap.
    EXPECT_NEAR(covered, TwiceArea(star), 1e-4);
}

// Faces of more corners than the writer takes whole that fold onto a point or a line give no
// triangles: the quadrilateral beside them comes back, and the save names each face it leaves out.
TEST_F(XsiWriteMesh, FacesThatGiveNoTrianglesAreNamed) {
    std::vector<ox_VECTOR> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const struct {
        const char* what;
        int corners;
        ox_VECTOR (*at)(int k);
    } kFolded[] = {
        {"on one point", 24, [](int) { return ox_VECTOR{-0.85f, 0.45f, 0}; }},
        {"on one line", 6, [](int k) { return ox_VECTOR{0.5f * (k < 3 ? k : 6 - k), 2, 0}; }},
    };
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetName("folded");
    // Face 0 is the unit square; the folded faces follow as faces 1 and 2, each corner on a point
    // of its own.
    std::vector<std::vector<int>> faces = {{0, 1, 2, 3}};
    for (const auto& f : kFolded) {
        faces.emplace_back();
        for (int k = 0; k < f.corners; ++k) {
            faces.back().push_back(static_cast<int>(points.size()));
            points.push_back(f.at(k));
        }
    }
    ASSERT_EQ(mesh->SetVertexCount(static_cast<int>(points.size()), 0), 1);
    std::copy(points.begin(), points.end(), mesh->vertices);
    ASSERT_EQ(mesh->SetFaceCount(static_cast<int>(faces.size()), -1, 0), 1);
    for (size_t f = 0; f < faces.size(); ++f) {
        ASSERT_EQ(mesh->SetFaceSize(static_cast<int>(f), static_cast<int>(faces[f].size())), 1);
        std::copy(faces[f].begin(), faces[f].end(), mesh->faces[f]);
    }
    mesh->OnChanged(0);
    // Cleared so only this export's messages are checked.
    OxClearMessageLog();
    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    // One warning lists both faces left out, by index and corner count.
    EXPECT_THAT(Log(), testing::Contains(LogLine{2, "dotXSI export: the mesh \"folded\" leaves out 2 faces that give "
                                                    "no triangles (their corners fall on one point or one line, or "
                                                    "they cannot be laid flat): 1 (24 corners), 2 (6 corners)"}))
        << testing::PrintToString(Log());
    ox_SCENE* back = nullptr;
    ASSERT_EQ(Import(text, &back), 1) << text;
    ox_MESH* read = LastMeshWithFaces(back);
    ASSERT_NE(read, nullptr);
    // Only the square comes back.
    ASSERT_EQ(read->faceCount, 1);
    EXPECT_EQ(read->FaceLength(0), 4);
}

// A cube with three rotation keys and two position keys, its curves read back. The rotation keys
// are quaternions, which turn along the arc between them where the file's angles go straight: the
// rotation is keyed between them too (at most at each of the 51 whole frames), and the position,
// which goes straight, keeps its two keys.
TEST_F(XsiWriteMesh, AnimatedCubeComesBackWithItsKeys) {
    ox_MESH* cube = Strip("cube", nullptr, nullptr, 0);
    ox_ANIMATION* animation = Animation(25);
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(cube);
    // Angles in x, y, z for the keys at 0, 1 and 2 s; the later ones swing widely.
    const double turns[3][3] = {{10, 20, 30}, {-40, 80, 170}, {100, -30, -170}};
    for (int i = 0; i < 3; ++i) {
        const ox_QUAT q = Quat(turns[i][0], turns[i][1], turns[i][2]);
        track->AddRotationKey(static_cast<float>(i))->SetQuaternion(&q);
    }
    const ox_VECTOR from = {1, 2, 3}, to = {3, 6, 9};
    track->AddPositionKey(0)->SetValue(&from);
    // Two position keys, 2 s apart, on a straight line.
    track->AddPositionKey(2)->SetValue(&to);
    SetOption("anim\\enable", 1);
    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    ox_SCENE* back = nullptr;
    ASSERT_EQ(Import(text, &back), 1) << text << testing::PrintToString(Log());
    auto* readAnimation = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
    ASSERT_NE(readAnimation, nullptr);
    ox_NODE_ANIMATION* readTrack = nullptr;
    // The mesh named cube that has rotation keys holds the read track.
    for (ox_NODE* node : NodesOfType(back, kOxNodeMesh))
        if (ox_NODE_ANIMATION* a = readAnimation->FindNodeAnimation(node);
            NameOf(node) == "cube" && a && a->GetKeyCount(kOxTrackRotation) > 0)
            readTrack = a;
    ASSERT_NE(readTrack, nullptr);
    // Between the keys, at most one a whole frame: the file plays straight lines between frames.
    EXPECT_GT(readTrack->GetKeyCount(kOxTrackRotation), 3);
    // At 25 frames per second, 2 s span frames 0 to 50, so at most 51 rotation keys.
    EXPECT_LE(readTrack->GetKeyCount(kOxTrackRotation), 51);
    // The straight position needs no keys between its two.
    EXPECT_EQ(readTrack->GetKeyCount(kOxTrackPosition), 2);
    ExpectSameMotion(track, readTrack, {0.0f, 1.0f, 2.0f}, 1e-5);
    // The motion must match at every whole frame, not only at the keys.
    for (int frame = 0; frame <= 50; ++frame)
        ExpectSameMotion(track, readTrack, {static_cast<float>(frame) / 25}, 1e-4);
}

// A blend of two hidden targets on a mesh of 1,024 points, keyed at 1,025 whole frames, asks for
// shapes of more points than a file takes (2^20): every second frame is written, the first and the
// last always, with a warning that names the mesh; the hidden targets are no models of their own.
TEST_F(XsiWriteMesh, BlendedShapesPastThePointBoundAreThinned) {
    // A 32 × 32 grid has 1,024 points; 1,025 times give 1,049,600 points, past the bound.
    constexpr int kSide = 32, kTimes = 1025;
    const auto grid = [&](const char* name, float height) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetName(name);
        EXPECT_EQ(mesh->SetVertexCount(kSide * kSide, 0), 1);
        for (int v = 0; v < kSide * kSide; ++v)
            mesh->vertices[v] = {static_cast<float>(v % kSide), static_cast<float>(v / kSide), height};
        EXPECT_EQ(mesh->SetFaceCount((kSide - 1) * (kSide - 1), 3, 0), 1);
        for (int f = 0; f < (kSide - 1) * (kSide - 1); ++f) {
            // Row f / 31 and column f % 31 give the triangle's first point, e.g. f = 31 gives 32;
            // its other corners are the point to the right and the one above.
            const int corner = f / (kSide - 1) * kSide + f % (kSide - 1);
            const int32_t triangle[3] = {corner, corner + 1, corner + kSide};
            std::copy(triangle, triangle + 3, mesh->faces[f]);
        }
        mesh->OnChanged(0);
        return mesh;
    };
    ox_MESH* mesh = grid("grid", 0);
    ox_MESH* low = grid("low", 0);
    ox_MESH* high = grid("high", 1);
    for (ox_MESH* target : {low, high})
        target->SetProperty(100, 0);
    ox_ANIMATION* animation = Animation(30);
    ox_NODE_ANIMATION* morph = animation->GetNodeAnimation(mesh);
    for (int i = 0; i < kTimes; ++i) {
        // v runs 0, 1/6, ..., 1 and starts over every seven times.
        const float v = static_cast<float>(i % 7) / 6;
        for (const auto& [target, amount] : {std::pair{low, 1 - v}, std::pair{high, v}}) {
            // Two keys per time, one per target, weighted 1 − v and v, so there are 2,050 keys.
            ox_MORPHKEY* key = morph->AddMorphKey(static_cast<float>(i) / 30);
            ASSERT_NE(key, nullptr);
            morph->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph);
            key->SetTarget(target, 0);
            key->SetAmount(amount);
        }
    }
    ASSERT_EQ(morph->GetKeyCount(kOxTrackMorph), 2 * kTimes);
    ASSERT_GT(int64_t{kTimes} * kSide * kSide, TXSIWriter::kMaxShapePoints);
    SetOption("anim\\enable", 1);
    OxClearMessageLog();
    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    // Exactly one warning, naming the mesh and the thinning.
    EXPECT_EQ(Log(), (std::vector<LogLine>{{2, "dotXSI export: the mesh \"grid\" blends its shapes at more times "
                                              "than the file takes; one time in 2 is written"}}));
    const std::vector<std::string> lines = SplitLines(text);
    // The targets get no models of their own.
    EXPECT_EQ(IndexOf(lines, "SI_Model low {"), std::string::npos);
    EXPECT_EQ(IndexOf(lines, "SI_Model high {"), std::string::npos);
    const std::vector<std::string> head = LinesFrom(lines, "SI_ShapeAnimation SHPANIM-grid {", 3);
    // Every second of frames 0 to 1,024 gives 513 shapes.
    EXPECT_EQ(head, (std::vector<std::string>{"SI_ShapeAnimation SHPANIM-grid {", "\"LINEAR\",", "513,"}));
    const std::vector<std::string> curve = LinesFrom(lines, "SI_FCurve grid-SHPANIM-1 {", 7 + 513);
    ASSERT_EQ(curve.size(), 7u + 513u);
    EXPECT_EQ(curve[6], "513,");
    // Frame 0 shows shape 0, frame 2 shape 1, and frame 1,024 shape 512.
    EXPECT_EQ(curve[7], "0, 0.000000,");
    EXPECT_EQ(curve[8], "2, 1.000000,");
    EXPECT_EQ(curve.back(), "1024, 512.000000,");
    // The points written: every shape whole, fewer than the bound.
    size_t points = 0;
    // The line before each POSITION line holds that shape's point count.
    for (size_t i = IndexOf(lines, "SI_ShapeAnimation SHPANIM-grid {"); i < lines.size(); ++i)
        if (lines[i].find("\"POSITION\",") != std::string::npos)
            points += static_cast<size_t>(std::atoi(lines[i - 1].c_str() + lines[i - 1].find_first_not_of(' ')));
    // 513 × 1,024 = 525,312 points, within the bound.
    EXPECT_EQ(points, 513u * kSide * kSide);
    EXPECT_LE(static_cast<int64_t>(points), TXSIWriter::kMaxShapePoints);
}

// A mesh's point, texture coordinate or colour, a material's colour or opacity, or a shape key's
// point that is no finite number is written as 0 in every version: the file holds no "nan" or
// "inf", reads back, and the save's one warning names the mesh or the material.
TEST_F(XsiWriteMesh, ValuesThatAreNoNumberAreWrittenAsZeroAndNamed) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        // Spoils one value of the strip, the red material or a new shape key.
        std::function<void(ox_MESH*, MATERIAL3D*, ox_ANIMATION*)> spoil;
        const char* named;
    } kCases[] = {
        {"a point (and the normals made from it)", [nan](ox_MESH* m, MATERIAL3D*, ox_ANIMATION*) {
             m->vertices[2].y = nan;
         }, "\"strip\""},
        {"an infinite point", [inf](ox_MESH* m, MATERIAL3D*, ox_ANIMATION*) { m->vertices[4].z = -inf; },
         "\"strip\""},
        {"a texture coordinate", [nan](ox_MESH* m, MATERIAL3D*, ox_ANIMATION*) { m->texCoords[3] = nan; },
         "\"strip\""},
        {"a point's colour", [inf](ox_MESH* m, MATERIAL3D*, ox_ANIMATION*) { m->colours[1].x = inf; },
         "\"strip\""},
        {"a material's colour", [nan](ox_MESH*, MATERIAL3D* material, ox_ANIMATION*) {
             const float diffuse[3] = {0.5f, nan, 0.25f};
             material->SetProperty(201, reinterpret_cast<intptr_t>(diffuse));
         }, "\"red\""},
        {"a material's opacity", [inf](ox_MESH*, MATERIAL3D* material, ox_ANIMATION*) {
             const float opacity = -inf;
             material->SetProperty(210, reinterpret_cast<intptr_t>(&opacity));
         }, "\"red\""},
        {"a shape key's point", [nan](ox_MESH* m, MATERIAL3D*, ox_ANIMATION* animation) {
             std::vector<ox_VECTOR> points(m->vertices, m->vertices + 6);
             points[3].x = nan;
             ox_NODE_ANIMATION* morph = animation->GetNodeAnimation(m);
             morph->AddMorphKey(0);
             morph->AddMorphKey(1)->SetVertices(points.data(), 6);
         }, "\"strip\""},
    };
    SetOption("anim\\enable", 1);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // A fresh scene per case, so an earlier spoiled value does not carry over.
        scene_ = NewScene();
        ox_ANIMATION* animation = Animation(30);
        MATERIAL3D* red = Material("red");
        ox_MESH* strip = Strip("strip", red, Material("blue"), 1);
        c.spoil(strip, red, animation);
        // Called after the spoiling so the mesh takes in the changed values.
        strip->OnChanged(0);
        for (const int version : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "version " << version);
            SetOption("SaveAsVersion", version);
            OxClearMessageLog();
            std::string text;
            ASSERT_EQ(Export(scene_, &text), 1);
            EXPECT_EQ(NonFiniteWords(text), std::vector<std::string>{});
            const std::vector<LogLine> log = Log();
            // Exactly one warning per save, however many values were replaced.
            ASSERT_EQ(log.size(), 1u) << testing::PrintToString(log);
            EXPECT_NE(log[0].text.find("no finite number"), std::string::npos) << log[0].text;
            EXPECT_NE(log[0].text.find(c.named), std::string::npos) << log[0].text;
            ox_SCENE* back = nullptr;
            // The file with its zeros must still read back.
            EXPECT_EQ(Import(text, &back), 1);
        }
    }
}

}  // namespace
}  // namespace xsitest
