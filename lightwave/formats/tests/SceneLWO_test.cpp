// The "LWO_DISABLED" reader on objects built here: LWO2 geometry, UV maps and overrides, layers,
// polygon tags, surfaces with texture blocks and clips, the LWOB form with its planar textures,
// and damaged files.
#include "SceneLWO.h"

#include "CvActor.h"
#include "CvCommon.h"
#include "CvMesh.h"
#include "ShaderNode.h"
#include "bounded_run.h"
#include "hostile_name.h"
#include "printable.h"
#include "lwo_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

class ReadLWO : public testing::Test {
protected:
    // Hands the bytes to ReadBytesWith with this fixture's reader, folder and scene, and returns
    // the reader's result: 1 when it read the object, 0 when it stopped with an error. The options
    // text carries reader settings such as "Clump=1".
    int Read(const std::vector<uint8_t>& bytes, const char* options = "") {
        return ReadBytesWith(format_, dir_, bytes, scene_, options);
    }
    // The reader leaves what it read in the scene's model 0, and every check below looks there.
    CvModel* Model() { return scene_.GetModel(0); }

    ScratchDir dir_;
    CvSceneFormatLWO format_;
    CvScene scene_;
};

// Builds a TXUV map of dimension 2 under the given name. Each entry is a point index; for VMAD it
// is followed by a polygon index, and the entry ends with u and v. {0, 0.25f, 0.75f} gives point 0
// with u 0.25 and v 0.75, and {0, 1, 0.125f, 0.25f} gives an override for point 0 within polygon
// 1.
std::vector<uint8_t> UvMap(const char* kind, const std::string& name,
                           std::initializer_list<std::vector<float>> entries) {
    Bytes b(true);
    b.Text("TXUV").U16(2).S0(name);
    for (const auto& e : entries) {
        b.U16(static_cast<uint32_t>(e[0]));
        if (std::string(kind) == "VMAD")
            b.U16(static_cast<uint32_t>(e[1]));
        // Whether the entry has three numbers or four, its last two are u and v.
        b.F32(e[e.size() - 2]).F32(e[e.size() - 1]);
    }
    return LwoChunk(kind, b.data);
}

// A surface whose texture block puts clip 1 on the channel through the UV map "uv".
std::vector<uint8_t> Surface(const std::string& name, const char* channel) {
    // The block header is an ordinal text followed by a CHAN sub-chunk whose four-letter channel
    // decides which shader input receives the image.
    const auto header = LwoSub("IMAP", Bytes(true).S0("\x80").Raw(LwoSub("CHAN", Bytes(true).Text(channel).data)).data);
    // The block joins the header, a projection code, the map name "uv" that the UV maps here use,
    // and IMAG naming clip 1, which Clip(1, ...) defines.
    const auto block = LwoSub("BLOK", Bytes(true)
                                          .Raw(header)
                                          .Raw(LwoSub("PROJ", Bytes(true).U16(5).data))
                                          .Raw(LwoSub("VMAP", Bytes(true).S0("uv").data))
                                          .Raw(LwoSub("IMAG", Bytes(true).U16(1).data))
                                          .data);
    // A red base colour (1, 0, 0) followed by an envelope index of 0.
    const auto colour = LwoSub("COLR", Bytes(true).F32(1).F32(0).F32(0).U16(0).data);
    // The surface name, an empty source name, and then the sub-chunks.
    return LwoChunk("SURF", Bytes(true).S0(name).S0("").Raw(colour).Raw(block).data);
}

std::vector<uint8_t> Clip(uint32_t index, const std::string& path) {
    // A CLIP chunk whose index is the one IMAG refers to, with a STIL sub-chunk giving the image
    // path as written in the file.
    return LwoChunk("CLIP", Bytes(true).U32(index).Raw(LwoSub("STIL", Bytes(true).S0(path).data)).data);
}

TEST_F(ReadLWO, Lwo2PointsCornersUvMapsSurfacesAndClips) {
    const auto bytes = LwoForm("LWO2", {
        LwoStrings("TAGS", {"skin"}),
        LwoLayer(0, ""),
        LwoPoints({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 1}}),
        UvMap("VMAP", "uv", {{0, 0.25f, 0.75f}, {1, 0.5f, 0.5f}, {2, 1, 1}, {9, 1, 1}}),
        LwoFaces({{0, 1, 2}, {0, 1, 2, 3}}),
        LwoPolygonTags("SURF", {{0, 0}, {1, 0}}),
        UvMap("VMAD", "uv", {{0, 1, 0.125f, 0.25f}}),
        Clip(1, "C:Images\\a.tga"),
        Surface("skin", "TRNL"),
    });
    ASSERT_EQ(1, Read(bytes)) << format_.GetError();
    const auto faces = FacesOf(*Model());
    ASSERT_EQ(2u, faces.size());
    // Corners in reverse file order; a file point (x, y, z) is the corner (x, y, -z).
    ExpectNear(faces[0].positions[0], 7, 8, -9);
    ExpectNear(faces[0].positions[2], 1, 2, -3);
    EXPECT_FLOAT_EQ(0.25f, faces[0].uvs[2].first);
    // The second coordinate is flipped. Point 0's file v of 0.75 reads as 1 - 0.75 = 0.25, and
    // because corners come reversed, point 0 is corner 2 of the triangle.
    EXPECT_FLOAT_EQ(0.25f, faces[0].uvs[2].second);
    // The override of polygon 1 wins for point 0 there, and only there.
    EXPECT_FLOAT_EQ(0.125f, faces[1].uvs[3].first);
    // Polygon 1 reversed is points 3, 2, 1, 0, so corner 3 is point 0. The VMAD pair (0.125, 0.25)
    // replaces the VMAP pair and flips to (0.125, 0.75).
    EXPECT_FLOAT_EQ(0.75f, faces[1].uvs[3].second);
    // Corner 2 is point 1, which has no override, so its VMAP v of 0.5 stays 0.5 after the flip.
    EXPECT_FLOAT_EQ(0.5f, faces[1].uvs[2].second);

    Shader* skin = faces[0].shader;
    ASSERT_NE(nullptr, skin);
    EXPECT_STREQ("skin", skin->GetNameText());
    EXPECT_EQ(skin, faces[1].shader);
    // The block's TRNL channel places the clip's image under the root's "Opacity" input.
    ShaderNode* image = skin->GetRootNode()->GetChildNode("Opacity");
    ASSERT_NE(nullptr, image);
    UIString file;
    image->GetUIString("FileName", file);
    // The file's "C:Images\a.tga" gains a slash after the volume colon, and each backslash becomes
    // a slash.
    EXPECT_STREQ("C:/Images/a.tga", file.Text());
}

TEST_F(ReadLWO, LayersBecomePartsAndOnlySurfaceTagsCount) {
    const auto triangle = LwoFaces({{0, 1, 2}});
    const auto points = LwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const auto bytes = LwoForm("LWO2", {
        LwoStrings("TAGS", {"red"}),
        LwoLayer(0, "first"), points, triangle,
        LwoPolygonTags("PART", {{0, 0}}),
        LwoLayer(1, "second"), points, triangle, triangle,
        LwoLayer(2, ""), points, triangle,
        LwoLayer(3, "first"), points, triangle,
    });
    ASSERT_EQ(1, Read(bytes));
    CvModel* model = Model();
    // There are four layers but three names: "first", "second" and the unnamed layer 2, which
    // becomes "g2".
    ASSERT_EQ(3, model->GetPartCount());
    EXPECT_EQ(2, model->FindPart("g2"));
    const auto faces = FacesOf(*model);
    ASSERT_EQ(5u, faces.size());
    // Faces come part by part. Part 0 holds layer 0's triangle and layer 3's, part 1 holds layer
    // 1's two (faces 2 and 3), and part 2 holds layer 2's.
    EXPECT_EQ(0, faces[0].part);
    EXPECT_EQ(0, faces[1].part);    // a layer of an existing name adds to that part
    EXPECT_EQ(1, faces[2].part);
    EXPECT_EQ(2, faces[4].part);
    // The PART tag gave no surface: the faces use the model's first shader, and "red" was never made.
    EXPECT_EQ(nullptr, model->FindShader("red", 0));
    EXPECT_EQ(model->GetShader(0, 0), faces[0].shader);
}

TEST_F(ReadLWO, LwobPlanarImageMapAlongY) {
    const auto surface = LwoChunk("SURF", Bytes(true)
                                              .S0("s")
                                              .Raw(LwoSub("CTEX", Bytes(true).S0("Planar Image Map").data))
                                              .Raw(LwoSub("TIMG", Bytes(true).S0("Images\\wood.iff").data))
                                              .Raw(LwoSub("TFLG", Bytes(true).U16(2).data))
                                              .Raw(LwoSub("TSIZ", Bytes(true).F32(2).F32(2).F32(4).data))
                                              .Raw(LwoSub("TCTR", Bytes(true).F32(0).F32(0).F32(0).data))
                                              .data);
    Bytes polygons(true);
    // LWOB polygons give their points inline and end with a surface number counted from 1, here
    // the only surface, "s".
    polygons.U16(3).U16(0).U16(1).U16(2).U16(1);                // surface 1
    // A surface word of 0xFFFF marks that detail polygons follow; the next word counts them, and
    // here it is zero.
    polygons.U16(3).U16(2).U16(1).U16(0).U16(0xFFFF).U16(0);     // detail polygons follow: none
    const auto bytes = LwoForm("LWOB", {
        LwoPoints({{0.5f, 9, 1}, {1, 7, 2}, {0, 3, 0}}),
        LwoStrings("SRFS", {"s"}),
        LwoChunk("POLS", polygons.data),
        surface,
    });
    ASSERT_EQ(1, Read(bytes)) << format_.GetError();
    const auto faces = FacesOf(*Model());
    ASSERT_EQ(2u, faces.size());
    // Planar along Y: u = x / size.x + 0.5, v = z / size.z + 0.5; the y of the points plays no part.
    EXPECT_FLOAT_EQ(0.5f, faces[0].uvs[0].first);
    EXPECT_FLOAT_EQ(0.5f, faces[0].uvs[0].second);
    EXPECT_FLOAT_EQ(0.75f, faces[0].uvs[2].first);
    EXPECT_FLOAT_EQ(0.75f, faces[0].uvs[2].second);
    Shader* s = Model()->FindShader("s", 0);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(s, faces[0].shader);
    EXPECT_EQ(s, faces[1].shader);
    EXPECT_EQ(2, s->GetNodeCount());    // the TIMG image joins, linked to no attribute
}

// The reader's debug lines quote the file's own texts (here an old texture's type): each stays on
// its line in the debug log, escaped, whatever bytes the file's writer put there.
TEST_F(ReadLWO, DebugLinesShowTheFilesTextsEscaped) {
    CvDebugLog("MoraineQuit");  // the log opens afresh in this test's private folder
    // Each hostile name becomes the CTEX texture type of a fresh LWOB read, and every read must
    // still succeed.
    for (const HostileName& h : kHostileNames) {
        const auto surface = LwoChunk("SURF", Bytes(true).S0("s").Raw(LwoSub("CTEX", Bytes(true).S0(h.name).data)).data);
        ASSERT_EQ(1, Read(LwoForm("LWOB", {LwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), LwoStrings("SRFS", {"s"}),
                                           surface})))
            << h.what << ": " << format_.GetError();
    }
    CvDebugLog("MoraineQuit");
    std::string folder;
    ASSERT_EQ(1, CvPrivateFolder(&folder));
    std::ifstream in(folder + "MoraineLog.txt");
    std::stringstream log;
    log << in.rdbuf();
    for (const HostileName& h : kHostileNames)
        EXPECT_NE(std::string::npos, log.str().find("of type '" + printable::Line(h.name) + "'\n")) << h.what;
    // ForgedLineIn must find nothing in the whole log.
    EXPECT_EQ("", ForgedLineIn(log.str()));
}

TEST_F(ReadLWO, APolsChunkThatDoesNotAddUpStopsTheWalkKeepingWhatWasRead) {
    Bytes broken(true);
    // The first polygon has three indices. The second claims three but only 0 and 1 remain in the
    // chunk.
    broken.Text("FACE").U16(3).U16(0).U16(1).U16(2).U16(3).U16(0).U16(1);     // the second lacks an index
    const auto bytes = LwoForm("LWO2", {
        LwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
        LwoChunk("POLS", broken.data),
        LwoFaces({{0, 1, 2}}),
    });
    // The read fails and names POLS. The walk stops at that chunk: the first triangle in the
    // broken chunk stays, and the well-formed POLS after it is never read, so the count is 1, not
    // 2.
    EXPECT_EQ(0, Read(bytes));
    EXPECT_NE(std::string::npos, format_.GetError().find("POLS"));
    EXPECT_EQ(1, Model()->GetPolygonCount());
}

TEST_F(ReadLWO, HostileFilesEndWithWhatWasRead) {
    const auto points = LwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const auto triangle = LwoFaces({{0, 1, 2}});
    // Both helpers overwrite the 32-bit size word at offset 4: form sets the FORM's own size, and
    // sized sets a chunk's size.
    auto form = [](std::vector<uint8_t> bytes, uint32_t formSize) {
        Bytes b(true);
        b.data = std::move(bytes);
        b.Put32(4, formSize);
        return b.data;
    };
    auto sized = [](std::vector<uint8_t> chunk, uint32_t size) {
        Bytes b(true);
        b.data = std::move(chunk);
        b.Put32(4, size);
        return b.data;
    };
    // Each case gives the result expected from the read and the faces that survive. A size
    // reaching past the data still yields 1 with what came before it, while chunks that overrun
    // their stated length, such as the VMAP or the POLS here, yield 0.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
        int faces;
    } kCases[] = {
        {"not a LightWave object", Bytes(true).Text("FORM").U32(4).Text("ILBM").data, 0, 0},
        {"no FORM", Bytes(true).Text("LWO2").data, 0, 0},
        {"empty", {}, 0, 0},
        {"form size past the data", form(LwoForm("LWO2", {points, triangle}), 0xFFFFFFF0), 1, 1},
        {"PNTS of 0x7FFFFFF0 bytes", LwoForm("LWO2", {sized(points, 0x7FFFFFF0), triangle}), 1, 0},
        {"POLS running past the form", LwoForm("LWO2", {points, sized(triangle, 0xFFFFFFFF)}), 0, 0},
        {"VMAP naming a point the layer lacks",
         LwoForm("LWO2", {points, UvMap("VMAP", "uv", {{3, 1, 1}, {60000, 1, 1}}), triangle}), 1, 1},
        {"VMAD naming a point the layer lacks", LwoForm("LWO2", {points, triangle, UvMap("VMAD", "uv", {{7, 0, 1, 1}})}), 1, 1},
        {"VMAP whose entries overrun it", LwoForm("LWO2", {points, LwoChunk("VMAP", Bytes(true).Text("TXUV").U16(2).S0("uv").U16(0).F32(1).data), triangle}), 0, 0},
        {"polygon naming a point the layer lacks", LwoForm("LWO2", {points, LwoFaces({{0, 1, 9}, {0, 1, 2}})}), 1, 1},
        {"PTAG naming polygons and tags that do not exist", LwoForm("LWO2", {points, triangle, LwoPolygonTags("SURF", {{0, 4}, {9, 0}})}), 1, 1},
        {"sub-chunk sizes past their surface", LwoForm("LWO2", {LwoChunk("SURF", Bytes(true).S0("s").S0("").Text("BLOK").U16(0xFFFF).Text("IMAP").data), points, triangle}), 1, 1},
        {"texts without terminator", LwoForm("LWO2", {LwoChunk("TAGS", std::vector<uint8_t>(40, 'x')), LwoChunk("LAYR", Bytes(true).U16(0).U16(0).Text("abc").data), points, triangle}), 1, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvScene scene;
        // Each case reads into its own scene while reusing the fixture's reader, so no state from
        // one case can satisfy the next.
        EXPECT_EQ(c.result, ReadBytesWith(format_, dir_, c.bytes, scene));
        // A model exists even when the read returns 0, and its polygon count shows how far the
        // walk got.
        ASSERT_NE(nullptr, scene.GetModel(0));
        EXPECT_EQ(c.faces, scene.GetModel(0)->GetPolygonCount());
    }
}

TEST_F(ReadLWO, LayersAndSurfacesOfANameMetBeforeTakeThatPartAndShader) {
    // Into a model that has parts and shaders already, one slot of its shader list empty.
    auto owned = std::make_unique<CvModel>();
    CvModel* clump = owned.get();
    clump->SetPartName(0, "old");
    // Removing "gone" leaves an empty slot in the shader list ahead of "wood". The read below must
    // fill that slot before it grows the list.
    Shader* gone = clump->FindShader("gone", 1);
    clump->FindShader("wood", 1);
    clump->GetShaderList().Remove(gone);
    scene_.AddModel(std::move(owned));
    // The actor refers to the model that the scene owns; it does not own the model.
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(clump);
    scene_.AddActor(std::move(actor));
    const auto bytes = LwoForm("LWO2", {
        LwoStrings("TAGS", {"wood", "new", "wood"}),
        LwoLayer(0, "top"),
        LwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
        LwoFaces({{0, 1, 2}, {0, 2, 1}}),
        LwoPolygonTags("SURF", {{0, 0}, {1, 1}}),
        LwoLayer(1, "old"),
        LwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
        LwoFaces({{0, 1, 2}}),
        LwoPolygonTags("SURF", {{0, 2}}),
        LwoLayer(2, "top"),
        LwoPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
        LwoFaces({{0, 1, 2}}),
    });
    // With "Clump=1" the reader adds to the scene's existing model instead of making a new one, as
    // the next line checks.
    ASSERT_EQ(1, Read(bytes, "Clump=1")) << format_.GetError();
    ASSERT_EQ(clump, scene_.GetFirstModel());
    EXPECT_EQ(2, clump->GetPartCount()) << "\"old\" and \"top\" were met before";
    EXPECT_EQ(0, clump->FindPart("old"));
    EXPECT_EQ(1, clump->FindPart("top"));
    // Faces come part by part: the layer "old"'s first, then both layers "top"'s.
    const auto faces = FacesOf(*clump);
    ASSERT_EQ(4u, faces.size());
    EXPECT_EQ(0, faces[0].part) << "the layer named \"old\" fills the model's part of that name";
    for (size_t f = 1; f < 4; ++f)
        EXPECT_EQ(1, faces[f].part);
    // Tags 0 and 2 are both "wood", and both resolve to the model's existing shader. Face 0 comes
    // from layer "old" with tag 2, and face 1 is layer "top"'s first triangle with tag 0.
    Shader* wood = clump->FindShader("wood", 0);
    EXPECT_EQ(wood, faces[0].shader) << "the model's own shader of the name";
    EXPECT_EQ(wood, faces[1].shader);
    ASSERT_EQ(2, clump->GetShaderList().Count());
    // Tag 1, "new", is the only shader made, so the count stays 2: "new" in the emptied slot 0 and
    // "wood" after it.
    EXPECT_EQ(faces[2].shader, clump->GetShaderList().Get(0)) << "a new shader fills the empty slot first";
    EXPECT_STREQ("new", faces[2].shader->GetNameText());
}

// A file of many layers or many surfaces, each chunk naming a new one, cost a search of the
// model's parts or shaders each: tens of seconds for 40,000. Read in a child under a CPU limit,
// with no more memory than an object of triangles of the same file size, plus 64 MB.
TEST_F(ReadLWO, ManyLayersOrSurfacesCostWorkInProportionToTheirNumber) {
    constexpr int kCount = 40000;
    const auto many = [](const char* id) {
        std::vector<std::vector<uint8_t>> chunks;
        chunks.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            const std::string name = "n" + std::to_string(i);
            if (std::string(id) == "LAYR")
                chunks.push_back(LwoLayer(static_cast<uint16_t>(i), name));
            else
                chunks.push_back(LwoChunk("SURF", Bytes(true).S0(name).S0("").data));
        }
        return chunks;
    };
    const struct {
        const char* what;
        const char* id;
    } kCases[] = {
        {"40000 layers", "LAYR"},
        {"40000 surfaces", "SURF"},
    };
    // Memory slack of 64 MB over the plain file's peak heap.
    constexpr uint64_t kMore = uint64_t{64} << 20;
    constexpr int kCpuSeconds = 30;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = LwoForm("LWO2", many(c.id));
        // A quarter of the bytes points, the rest triangles over them.
        const uint32_t points = static_cast<uint32_t>(bytes.size() / 4 / 12);
        Bytes table(true), triangles(true);
        for (uint32_t p = 0; p < points; ++p)
            table.F32(static_cast<float>(p % 97)).F32(static_cast<float>(p / 97)).F32(static_cast<float>(p % 5));
        triangles.Text("FACE");
        // Each triangle takes 8 bytes: its count and three 16-bit indices. Triangles are added
        // while one more still fits within the file's size, less the point table and the fixed
        // headers, so the plain file is about the same size as the hostile one.
        for (size_t t = 0; triangles.Size() + 8 <= bytes.size() - 24 - table.Size() - 16; ++t) {
            // Using the modulus points - 98 keeps a + 97 inside the table: with 1000 points, a
            // reaches 901 at most and a + 97 reaches 998.
            const uint32_t a = static_cast<uint32_t>(t % (points - 98));
            triangles.U16(3).U16(a).U16(a + 1).U16(a + 97);
        }
        const std::vector<uint8_t> plain =
            LwoForm("LWO2", {LwoChunk("PNTS", table.data), LwoChunk("POLS", triangles.data)});
        // Reads the plain file in a child process with a 2 GB limit, only to measure its peak
        // heap, which bounds the hostile run.
        const BoundedRun baseline = RunBounded(
            [&] {
                CvScene scene;
                if (ReadBytesWith(format_, dir_, plain, scene) != 1)
                    _exit(4);
            },
            kCpuSeconds, uint64_t{1} << 31);
        ASSERT_TRUE(baseline.finished) << baseline.why;
        const BoundedRun run = RunBounded(
            [&] {
                CvScene scene;
                if (ReadBytesWith(format_, dir_, bytes, scene) != 1)
                    _exit(4);
                CvModel* model = scene.GetModel(0);
                // Layers must each add a part, and surfaces must each add a shader: 40000 of
                // either.
                const int made = std::string(c.id) == "LAYR" ? model->GetPartCount() : model->GetShaderList().Count();
                if (made != kCount)
                    _exit(5);
            },
            kCpuSeconds, baseline.peakHeap + kMore);
        EXPECT_TRUE(run.finished) << run.why << " (the plain file held " << baseline.peakHeap << " bytes)";
    }
}

}  // namespace
