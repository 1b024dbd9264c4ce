// SI_Mesh templates read through the plug-in: vertex arrays, face lists and their index lists,
// texture projections, shape animation, and what hostile files get.
#include "ox_animation.h"
#include "ox_keys.h"
#include "xsi_import_fixture.h"

using namespace xsitest;

namespace {

// Every corner list of every face names an element of its array.
void ExpectIndexesInRange(ox_MESH* mesh) {
    // Pairs each per-face index list with the length of the array it indexes.
    const struct {
        int32_t** lists;
        int count;
        const char* what;
    } kLists[] = {{mesh->faces, mesh->vertexCount, "positions"},
                  {mesh->normalFaces, mesh->normalCount, "normals"},
                  {mesh->colourFaces, mesh->colourCount, "colours"},
                  {mesh->texFaces, mesh->texCoordCount, "texture coordinates"}};
    for (const auto& l : kLists) {
        // A mesh may lack normals, colours or texture coordinates; those lists are null and are
        // not checked.
        if (!l.lists)
            continue;
        for (int f = 0; f < mesh->faceCount; ++f)
            for (int corner : FaceCorners(mesh, f, l.lists))
                EXPECT_TRUE(corner >= 0 && corner < l.count) << l.what << " face " << f << ": " << corner;
    }
}

// Matches on the text alone, ignoring the kind, and passes if any line in the log has that text.
bool Logged(const std::vector<LogLine>& log, const char* text) {
    return std::any_of(log.begin(), log.end(), [&](const LogLine& l) { return l.text == text; });
}

}  // namespace

TEST_F(XsiImport, SIMeshFillsEveryArrayAndTextureChannel) {
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ReadFixture("simesh_channels.xsi"), &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    ox_MESH* grid = OnlyMesh(scene);
    ASSERT_NE(grid, nullptr) << "not one mesh";
    EXPECT_EQ(NameOf(grid), "grid");
    // Five positions are read, with the fifth at y = 2.
    ASSERT_EQ(grid->vertexCount, 5);
    EXPECT_FLOAT_EQ(grid->vertices[4].y, 2.0f);
    ASSERT_EQ(grid->normalCount, 2);
    EXPECT_FLOAT_EQ(grid->normals[1].y, 1.0f);
    ASSERT_EQ(grid->colourCount, 2);
    EXPECT_FLOAT_EQ(grid->colours[1].y, 1.0f);
    // The two vertex alpha values are also checked, next to the colour array.
    ASSERT_NE(grid->vertexAlpha, nullptr);
    EXPECT_FLOAT_EQ(grid->vertexAlpha[0], 0.25f);
    EXPECT_FLOAT_EQ(grid->vertexAlpha[1], 0.75f);
    // The first projection met is channel 0, the second channel 1.
    ASSERT_EQ(grid->texCoordCount, 3);
    EXPECT_FLOAT_EQ(grid->texCoords[2], 1.0f);
    // A second texture channel is looked up by adding its channel number to the base array id; the
    // same is done for its face lists below.
    ox_ARRAYDESC* second = grid->FindArray(kOxArrTexCoords + 1);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->count, 2);
    EXPECT_FLOAT_EQ(static_cast<float*>(second->data)[3], 0.75f);

    // Three polygons, then two triangles after them.
    ASSERT_EQ(grid->faceCount, 5);
    EXPECT_EQ(FaceCorners(grid, 0, grid->faces), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(FaceCorners(grid, 2, grid->faces), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(FaceCorners(grid, 3, grid->faces), (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(FaceCorners(grid, 4, grid->faces), (std::vector<int>{1, 2, 4}));
    ASSERT_NE(grid->normalFaces, nullptr);
    // Normals are indexed per corner, apart from positions: four corners reuse the two normals.
    EXPECT_EQ(FaceCorners(grid, 0, grid->normalFaces), (std::vector<int>{0, 1, 0, 1}));
    ASSERT_NE(grid->colourFaces, nullptr);
    EXPECT_EQ(FaceCorners(grid, 2, grid->colourFaces), (std::vector<int>{0, 1, 1}));
    ASSERT_NE(grid->texFaces, nullptr);
    EXPECT_EQ(FaceCorners(grid, 2, grid->texFaces), (std::vector<int>{2, 1, 0}));
    ox_ARRAYDESC* secondFaces = grid->FindArray(kOxArrTexFaces + 1);
    ASSERT_NE(secondFaces, nullptr);
    // The channel-1 face array holds per-face index lists in the same form as the mesh's own
    // lists, so FaceCorners can read it.
    auto** channel1 = static_cast<int32_t**>(secondFaces->data);
    EXPECT_EQ(FaceCorners(grid, 0, channel1), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(FaceCorners(grid, 3, channel1), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(FaceCorners(grid, 4, channel1), (std::vector<int>{0, 0, 1}));
    ExpectIndexesInRange(grid);

    // The polygon list's material exists, the triangle list's does not.
    auto* red = static_cast<MATERIAL3D*>(scene->View(ox_SCENE::kViewMaterials)->FindByName("red"));
    ASSERT_NE(red, nullptr);
    ASSERT_NE(grid->faceMaterials, nullptr);
    // The three polygon faces get the red material; the triangle faces get 0 because their list
    // names a material the file does not define.
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(grid->faceMaterials[f], reinterpret_cast<uintptr_t>(red)) << f;
    EXPECT_EQ(grid->faceMaterials[3], 0u);
    EXPECT_EQ(grid->faceMaterials[4], 0u);
    // One null after the mesh shows that reading goes on after the mesh.
    EXPECT_EQ(NodesOfType(scene, kOxNodeDummy).size(), 1u);
}

TEST_F(XsiImport, SIMeshInAModelWithShapeAnimation) {
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ReadFixture("simesh_in_frame_v36.xsi"), &scene), 1);
    // Exactly one warning is expected: the out-of-range shape point is dropped and the import
    // still succeeds.
    EXPECT_EQ(Log(), (std::vector<LogLine>{{2, "SI_ShapeAnimation: point index out of range, point dropped"}}));
    std::vector<ox_NODE*> meshes = NodesOfType(scene, kOxNodeMesh);
    ASSERT_EQ(meshes.size(), 2u);
    // The second mesh node is "tri", and the first mesh node is its parent.
    auto* tri = static_cast<ox_MESH*>(meshes[1]);
    EXPECT_EQ(NameOf(tri), "tri");
    EXPECT_EQ(tri->Parent(), meshes[0]);
    ox_MATRIX m;
    tri->GetMatrix(&m);
    EXPECT_DOUBLE_EQ(m.m[3][2], 5.0);
    EXPECT_EQ(tri->faceCount, 1);
    // The shape animation's braces leave the mesh's to the mesh: what follows is read.
    std::vector<ox_NODE*> nulls = NodesOfType(scene, kOxNodeDummy);
    ASSERT_EQ(nulls.size(), 1u);
    EXPECT_EQ(NameOf(nulls[0]), "after_holder");

    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    ASSERT_NE(animation, nullptr);
    ox_NODE_ANIMATION* morph = animation->FindNodeAnimation(tri);
    ASSERT_NE(morph, nullptr);
    // Frames 0 and 30 at 30 frames a second; the key naming shape 5 of 2 adds nothing.
    ASSERT_EQ(morph->GetKeyCount(kOxTrackMorph), 2);
    const struct {
        float time;
        std::vector<float> points;
    } kKeys[] = {{0.0f, {0, 0, 1, 1, 0, 0, 0, 1, 0}}, {1.0f, {0, 0, 0, 1, 0, 0, 5, 5, 5}}};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        auto* key = static_cast<ox_MORPHKEY*>(morph->GetKey(kOxTrackMorph, k));
        ASSERT_NE(key, nullptr);
        EXPECT_FLOAT_EQ(key->time, kKeys[k].time);
        int count = 0;
        const ox_VECTOR* points = key->GetVertices(&count);
        ASSERT_EQ(count, 3);
        std::vector<float> flat;
        for (int i = 0; i < count; ++i)
            flat.insert(flat.end(), {points[i].x, points[i].y, points[i].z});
        EXPECT_EQ(flat, kKeys[k].points);
    }
}

// Older producers write the normal and colour index lists after the others.
TEST_F(XsiImport, SIMeshListOrderFollowsTheProducer) {
    // The triangle list's index runs after the positions are all 0, all 1 and all 2. The expected
    // values show which run each list was read from: 0, 1, 2 means the declared order, and 2, 1, 0
    // means texture, colour, normal.
    const struct {
        const char* originator;
        const char* version;
        int normal;  // the index every corner of that list got
        int colour;
        int uv;
    } kCases[] = {
        {"SOFTIMAGE|XSI Version 2.1", "0300", 0, 1, 2},
        {"SOFTIMAGE|XSI Version 2.1", "0350", 2, 1, 0},
        {"Vistara 3D 2.19", "0300", 2, 1, 0},
        {"Vistara 3D 2.23", "0350", 0, 1, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.originator) + " " + c.version);
        // The fourth string of SI_FileInfo is the originator; together with the version in the
        // header line it picks the order.
        const std::string text = std::string("xsi ") + c.version + "txt 0032\r\nSI_FileInfo {\n\"p\";\n\"u\";\n\"d\";\n\"" +
                                 c.originator +
                                 "\";\n}\n"
                                 "SI_Mesh m { SI_Shape { 4; \"ORDERED\"; 3; \"POSITION\"; 0,0,0, 1,0,0, 0,1,0;"
                                 " 3; \"NORMAL\"; 0,0,1, 0,0,1, 0,0,1; 3; \"COLOR\"; 1,0,0,1, 0,1,0,1, 0,0,1,1;"
                                 " 3; \"TEX_COORD_UV\"; 0,0, 1,0, 0,1; }\n"
                                 " SI_TriangleList { 1; \"POSITION|NORMAL|COLOR|TEX_COORD_UV\", \"\";"
                                 " 0,1,2, 0,0,0, 1,1,1, 2,2,2; } }\n";
        ox_SCENE* scene = nullptr;
        OxClearMessageLog();
        ASSERT_EQ(Import(text, &scene), 1);
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        auto* mesh = static_cast<ox_MESH*>(NodesOfType(scene, kOxNodeMesh).at(0));
        ASSERT_EQ(mesh->faceCount, 1);
        ASSERT_NE(mesh->normalFaces, nullptr);
        ASSERT_NE(mesh->colourFaces, nullptr);
        ASSERT_NE(mesh->texFaces, nullptr);
        EXPECT_EQ(FaceCorners(mesh, 0, mesh->normalFaces), std::vector<int>(3, c.normal));
        EXPECT_EQ(FaceCorners(mesh, 0, mesh->colourFaces), std::vector<int>(3, c.colour));
        EXPECT_EQ(FaceCorners(mesh, 0, mesh->texFaces), std::vector<int>(3, c.uv));
    }
}

TEST_F(XsiImport, TextureProjectionsMapToMeshChannels) {
    XsiSetApi(api_, nullptr);
    // The reader gets no scene and no stream; only its projection-to-channel lookups are used.
    TXSIReader reader(nullptr, nullptr);
    const struct {
        const char* name;
        int fileChannel;
        int channel;
    } kSteps[] = {{"", 3, 0}, {"front", 2, 0}, {"side", 1, 1}, {"front", 4, 0}, {"top", 4, 2}};
    for (const auto& s : kSteps)
        EXPECT_EQ(reader.ChannelForProjection(s.name, s.fileChannel), s.channel) << s.name;
    // "front" now stands for file channel 4: channel 2 is not the first with it.
    EXPECT_EQ(reader.ChannelOfFileUV(4), 0);
    EXPECT_EQ(reader.ChannelOfFileUV(1), 1);
    // File channel 2 was dropped when "front" moved to 4, yet the lookup still returns 0.
    EXPECT_EQ(reader.ChannelOfFileUV(2), 0);
    XsiSetApi(nullptr, nullptr);
}

TEST_F(XsiImport, HostileSIMeshesEndWithAMessage) {
    const std::string shape = "SI_Shape { 3; \"ORDERED\"; 3; \"POSITION\"; 0,0,0, 1,0,0, 0,1,0;"
                              " 1; \"NORMAL\"; 0,0,1; 1; \"COLOR\"; 1,1,1,1; 1; \"TEX_COORD_UV\"; 0,0; }";
    // A polygon list with a 20000-corner face followed by a 3-corner face, 20003 indexes in all.
    // Only the triangle is expected to survive.
    std::string bigFace = "SI_Mesh m { " + shape + " SI_PolygonList { 2; \"POSITION\", \"\"; 20003; 20000, 3, ";
    for (int i = 0; i < 20000; ++i)
        bigFace += "1,";
    // The null after the mesh shows that the import still reads on after the big face is dropped.
    bigFace += " 0,1,2; } } SI_Null after {}";
    // faces -1: a count the rest of the file cannot hold cuts the mesh off before its faces, and a
    // mesh without faces is not kept.
    constexpr int kDropped = -1;
    const struct {
        const char* what;
        std::string body;
        int result;
        int faces;
        const char* message;
    } kCases[] = {
        {"UV channel above 4", "SI_Mesh m { " + shape + " SI_TriangleList { 1; \"POSITION|TEX_COORD_UV7\", \"\"; 0,1,2, 0,0,0; } }",
         0, 1, "UV Channel too large!"},
        {"position index beyond its array",
         "SI_Mesh m { " + shape + " SI_TriangleList { 1; \"POSITION\", \"\"; 0,9,-1; } } SI_Null after {}", 1, 1,
         "ReadMesh: vertex index out of range, 0 used"},
        {"normal index beyond its array",
         "SI_Mesh m { " + shape + " SI_TriangleList { 1; \"POSITION|NORMAL\", \"\"; 0,1,2, 0,1,0; } } SI_Null after {}", 1,
         1, "ReadMesh: normal index out of range, 0 used"},
        {"colour index beyond its array",
         "SI_Mesh m { " + shape + " SI_TriangleList { 1; \"POSITION|COLOR\", \"\"; 0,1,2, 5,0,0; } } SI_Null after {}", 1,
         1, "ReadMesh: colour index out of range, 0 used"},
        {"texture index beyond its array",
         "SI_Mesh m { " + shape + " SI_TriangleList { 1; \"POSITION|TEX_COORD_UV\", \"\"; 0,1,2, 0,0,3; } } SI_Null after {}",
         1, 1, "ReadMesh: texture index out of range, 0 used"},
        {"normal list without normals",
         "SI_Mesh m { SI_Shape { 1; \"ORDERED\"; 3; \"POSITION\"; 0,0,0, 1,0,0, 0,1,0; }"
         " SI_TriangleList { 1; \"POSITION|NORMAL\", \"\"; 0,1,2, 0,0,0; } } SI_Null after {}",
         1, 1, "ReadMesh: normal indexes without their array, list dropped"},
        {"empty arrays size nothing",
         "SI_Mesh m { SI_Shape { 0; \"NORMAL\"; 0; \"COLOR\"; 3; \"POSITION\"; 0,0,0, 1,0,0, 0,1,0; 0; \"TEX_COORD_UV\"; }"
         " SI_TriangleList { 1; \"POSITION|NORMAL\", \"\"; 0,1,2, 0,0,0; } } SI_Null after {}",
         1, 1, "ReadMesh: normal indexes without their array, list dropped"},
        {"faces without positions", "SI_Mesh m { SI_TriangleList { 1; \"POSITION\", \"\"; 0,0,0; } }", 0, 0,
         "ReadMesh: faces without positions"},
        {"position count beyond the file", "SI_Mesh m { SI_Shape { 2147483647; \"POSITION\"; 0,0,0; } }", 0, kDropped,
         "ReadMesh: array count does not fit the file"},
        {"polygon count beyond the file",
         "SI_Mesh m { " + shape + " SI_PolygonList { 2147483647; \"POSITION\", \"\"; 3; 3, 0,1,2; } }", 0, kDropped,
         "ReadMesh: polygon count does not fit the file"},
        {"face sizes beyond the file",
         "SI_Mesh m { " + shape + " SI_PolygonList { 1; \"POSITION\", \"\"; 3; 900000000, 0,1,2; } }", 0, kDropped,
         "ReadMesh: face sizes do not fit the file"},
        {"a face of 20000 corners", bigFace, 1, 1, "ReadMesh: face size not supported, face dropped"},
        {"shape count beyond the file",
         "SI_Mesh m { " + shape + " SI_ShapeAnimation { \"LINEAR\"; 2147483647; } }", 0, kDropped,
         "SI_ShapeAnimation: shape count does not fit the file"},
        {"shape points beyond the file",
         "SI_Mesh m { " + shape + " SI_ShapeAnimation { \"LINEAR\"; 1; SI_Shape s { 1; \"ORDERED\"; 2147483647; \"POSITION\"; } } }",
         0, kDropped, "SI_ShapeAnimation: point count does not fit the file"},
        {"shape keys beyond the file",
         "SI_Mesh m { " + shape +
             " SI_ShapeAnimation { \"LINEAR\"; 1; SI_Shape s { 1; \"ORDERED\"; 0; \"POSITION\"; }"
             " SI_FCurve c { m; SHAPE; LINEAR; 1; 1; 2147483647; } } }",
         0, kDropped, "SI_ShapeAnimation: key count does not fit the file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // WithHeader adds the file header to each body before import.
        EXPECT_EQ(Import(WithHeader(c.body), &scene), c.result);
        // On failure the whole log is printed, so a changed message text shows what was logged
        // instead.
        EXPECT_TRUE(Logged(Log(), c.message)) << ::testing::PrintToString(Log());
        // A dropped mesh leaves no mesh node at all, so there is nothing more to check.
        if (c.faces == kDropped) {
            EXPECT_EQ(NodesOfType(scene, kOxNodeMesh).size(), 0u);
            continue;
        }
        ox_MESH* mesh = OnlyMesh(scene);
        ASSERT_NE(mesh, nullptr) << "not one mesh";
        EXPECT_EQ(mesh->faceCount, c.faces);
        // After index repair, every index still has to fall inside its array.
        ExpectIndexesInRange(mesh);
        // A file that reads on reads what follows the mesh.
        if (c.result) {
            EXPECT_EQ(NodesOfType(scene, kOxNodeDummy).size(), 1u);
        }
    }
}
