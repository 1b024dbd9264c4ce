// Explicit texture coordinates of LightWave 5 objects: the ".uv" file beside the object (numbered
// and keyword forms) and the UVIM/UVCV chunks, read through the plug-in loaded by a test engine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lwo_bytes.h"
#include "lwo_module.h"
#include "lwo_reader.h"
#include "lwo_test_engine.h"
#include "ox_api.h"
#include "ox_filetype.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_text.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using namespace lwotest::bytes;

// Wraps the chunks in an LWOB form; every object of these tests is built from it and the chunk
// builders that follow.
std::string Lwob(const std::string& body) { return Form(body, "LWOB"); }
// One polygon record of a POLS chunk: corner count, each point's index, then the surface number,
// all as U2 values. For example, LPoly({0, 1, 2}, 2) gives five values: 3, 0, 1, 2, 2.
std::string LPoly(const std::vector<int>& points, int surface) {
    std::string out = U2(static_cast<int>(points.size()));
    for (int p : points)
        out += U2(p);
    return out + U2(surface);
}
// Surface numbers in LPoly count from 1 in this order, so the quad (surface 1) is Body and the
// triangle (surface 2) is Glass, which the SURF chunk of the projection test relies on.
std::string Srfs(const std::vector<std::string>& names) {
    std::string body;
    for (const auto& n : names)
        body += S0(n);
    return Chunk("SRFS", body);
}
// Four points of the unit square in the z = 0 plane: (0,0,0), (1,0,0), (1,1,0), (0,1,0), written
// as twelve F4 values.
std::string Points() {
    std::string body;
    for (float p : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f})
        body += F4(p);
    return Chunk("PNTS", body);
}

// The object of every test: three surfaces, a quad of surface 1 and a triangle of surface 2.
const std::string kSurfaces = Srfs({"Body", "Glass", "Tyre"});
// Both faces start at point 0 and run in order, so corner k of either face lies on point k;
// ExpectCoordinates uses this to find each corner after import.
const std::string kPolygons = Chunk("POLS", LPoly({0, 1, 2, 3}, 1) + LPoly({0, 1, 2}, 2));
const std::string kObject = Lwob(kSurfaces + Points() + kPolygons);

// The coordinates the files below give, face by face, corner by corner.
const std::vector<std::vector<std::pair<float, float>>> kCoordinates = {
    {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0.5f, 0.25f}, {0.75f, 0.5f}, {0.5f, 0.5f}}};

// One UVCV record: the polygon's number, its corner count and each corner's (u, v).
std::string UvcvRecord(uint32_t number, const std::vector<std::pair<float, float>>& corners) {
    // Each corner takes three U4-sized words (u, v and a zero), so a record is 8 + 12 × corners
    // bytes: 56 for the quad and 44 for the triangle.
    std::string out = U4(number) + U4(static_cast<uint32_t>(corners.size()));
    for (const auto& [u, v] : corners)
        out += F4(u) + F4(v) + U4(0);
    return out;
}
// The records of kCoordinates, polygon by polygon.
std::string UvcvRecords() {
    // Records are numbered 0 and 1 in face order, the order the reader checks before it logs
    // "Wrong Poly order".
    std::string records;
    for (size_t f = 0; f < kCoordinates.size(); ++f)
        records += UvcvRecord(static_cast<uint32_t>(f), kCoordinates[f]);
    return records;
}

// The numbered form's body: the polygon count, then for each polygon its number and corner count,
// then one "u v corner" line per corner, giving kCoordinates exactly. The version and image lines
// go in front of it.
std::string NumberedBody() {
    return "2\n0 4\n0 0 0\n1 0 1\n1 1 2\n0 1 3\n1 3\n0.5 0.25 0\n0.75 0.5 1\n0.5 0.5 2\n";
}

using plugintest::LogLine;
using plugintest::NameOf;

// Tests that import through the engine, plus helpers that find the mesh, a material's image and
// the ".uv" linked-file entry of the resulting scene.
class LwoUView : public lwotest::LwoEngineTest {
protected:
    // Imports the object file of that name (written before) into a fresh scene; its only mesh.
    ox_MESH* Import(const std::string& name, ox_SCENE** out = nullptr) {
        // The import's result is not checked here; each test judges the import by the mesh, the
        // message log and the linked-file entry.
        ox_SCENE* scene = nullptr;
        ImportFile(dir_.File(name), &scene);
        if (out)
            *out = scene;
        return OnlyMesh(scene);
    }
    // Returns "?" when no material has that name, so a missing surface fails differently from one
    // whose image is empty.
    static std::string Image(ox_SCENE* scene, const std::string& material) {
        // A scene without a material list also falls through to "?".
        for (int i = 0; scene->Materials() && i < scene->Materials()->Count(); ++i) {
            auto* m = static_cast<MATERIAL3D*>(scene->Materials()->Get(i));
            if (NameOf(m) == material) {
                // The buffer starts zeroed, so the result is empty if the call writes nothing into
                // it.
                char name[kOxPathChars] = {};
                m->GetProperty(0x4008, name);
                return name;
            }
        }
        return "?";
    }
    // The file's corner k lies on point k (see kPolygons). The object's faces reach the scene turned
    // over with v flipped, so each corner is found by its point.
    static void ExpectCoordinates(ox_MESH* mesh) {
        ASSERT_NE(mesh, nullptr);
        ASSERT_NE(mesh->texFaces, nullptr);
        for (int f = 0; f < 2; ++f) {
            // The quad must keep 4 corners and the triangle 3; otherwise the point lookup below
            // would compare the wrong corners.
            ASSERT_EQ(static_cast<size_t>(mesh->FaceLength(f)), kCoordinates[f].size());
            for (size_t j = 0; j < kCoordinates[f].size(); ++j) {
                const int index = mesh->texFaces[f][j];
                const auto corner = static_cast<size_t>(mesh->faces[f][j]);
                // Guards the kCoordinates lookup: a point outside the face's corner range would
                // index past the table.
                ASSERT_LT(corner, kCoordinates[f].size());
                ASSERT_GE(index, 0);
                ASSERT_LT(index, mesh->texCoordCount);
                // Coordinates are packed as u, v pairs, so index t sits at 2t and 2t + 1.
                EXPECT_FLOAT_EQ(mesh->texCoords[2 * index], kCoordinates[f][corner].first) << f << " " << j;
                EXPECT_FLOAT_EQ(mesh->texCoords[2 * index + 1], 1 - kCoordinates[f][corner].second) << f << " " << j;
            }
        }
    }
    // Every texture index of the mesh names a coordinate it holds.
    static void ExpectNoDanglingIndex(ox_MESH* mesh) {
        ASSERT_NE(mesh, nullptr);
        if (!mesh->texFaces)
            return;
        for (int f = 0; f < mesh->faceCount; ++f)
            for (int j = 0; mesh->texFaces[f] && j < mesh->FaceLength(f); ++j) {
                EXPECT_GE(mesh->texFaces[f][j], 0);
                EXPECT_LT(mesh->texFaces[f][j], mesh->texCoordCount);
            }
    }
    // Returns the first linked file whose type text reads "UView", or null when the import
    // recorded none.
    static const ox_LINKEDFILE* Link(ox_SCENE* scene) {
        for (const ox_LINKEDFILE* link = scene->LinkedFiles(); link; link = link->next)
            if (link->typeText && OxToAnsi(link->typeText) == "UView")
                return link;
        return nullptr;
    }

};

}  // namespace

// Every case must log nothing, give all of kCoordinates, match the images per surface, and record
// the ".uv" file under its own name with value 0. The failure test below expects 3 in the same
// place.
TEST_F(LwoUView, EveryFormGivesCoordinatesAndImages) {
    // Keyword names in upper and lower case, CRLF endings, blank lines and padding are all
    // accepted. The lines with 9 9 (VERT_CUV 1, VERT 7, POLY 99) name a map, corner or polygon the
    // object lacks; ExpectCoordinates fails unless they are ignored. Images go by SURFACE_NAME, so
    // only Glass gets one.
    const std::string keywords =
        "4\n  version 4\nSURFACE_COUNT 3\nSURFACE 0\nSURFACE_NAME\n\n  Glass\nsurface_image_file\nglass.png\n"
        "SURFACE 1\nSURFACE_NAME\nTyre\nSURFACE_IMAGE_FILE\nnull\n"
        "POLY 0\nVERT 0\nVERT_CUV 0 0 0\nVERT 1\nVERT_CUV 0 1 0\nVERT 2\nvert_cuv 0 1 1\nVERT 3\nVERT_CUV 0 0 1\n"
        "VERT_CUV 1 9 9\n"
        "POLY 1\nVERT 0\r\nVERT_CUV 0 0.5 0.25\r\nVERT 1\nVERT_CUV 0 0.75 0.5\nVERT 2\nVERT_CUV 0 0.5 0.5\n"
        "VERT 7\nVERT_CUV 0 9 9\nPOLY 99\nVERT 0\nVERT_CUV 0 9 9\n";
    // Images are listed as Body, Glass, Tyre. "NULL" in any case gives no image. Version 2 lists
    // names, then images: Tyre and Body take theirs, while "None" matches no surface and x.png is
    // dropped.
    const struct {
        const char* label;
        const char* object;
        const char* uv;
        std::string text;
        std::vector<std::string> images;  // Body, Glass, Tyre
    } cases[] = {
        {"version 1", "car.lwo", "car.uv", "1\n3\nbody.png\nNULL\nnull\n" + NumberedBody(), {"body.png", "", ""}},
        {"version 2 by name", "car.lwo", "car.uv", "2\n3\nTyre\nBody\nNone\ntyre.png\nbody.png\nx.png\r\n" + NumberedBody(),
         {"body.png", "", "tyre.png"}},
        {"keyword form", "car.lwo", "car.uv", keywords, {"", "glass.png", ""}},
        {"upper-case object", "car.LWO", "car.uv", "1\n3\nb\nNULL\nNULL\n" + NumberedBody(), {"b", "", ""}},
        {"upper-case uv file", "car.lwo", "car.UV", "1\n3\nb\nNULL\nNULL\n" + NumberedBody(), {"b", "", ""}},
        {"no dot", "car", "car.uv", "1\n3\nb\nNULL\nNULL\n" + NumberedBody(), {"b", "", ""}},
    };
    // The objects folder is rebuilt for each case so a ".uv" file from an earlier case, such as
    // car.UV beside car.uv, cannot be found instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir_.File("objects"));
        fs::create_directories(dir_.File("objects"));
        Write(std::string("objects/") + c.object, kObject);
        Write(std::string("objects/") + c.uv, c.text);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ox_MESH* mesh = Import(std::string("objects/") + c.object, &scene);
        // Every form must import without any message.
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        ExpectCoordinates(mesh);
        EXPECT_EQ(Image(scene, "Body"), c.images[0]);
        EXPECT_EQ(Image(scene, "Glass"), c.images[1]);
        EXPECT_EQ(Image(scene, "Tyre"), c.images[2]);
        const ox_LINKEDFILE* link = Link(scene);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(OxToAnsi(link->name), c.uv);
        EXPECT_EQ(link->value, 0);
    }
}

// Each bad file must log exactly one level-1 message, still record the ".uv" link (with value 3),
// and leave no texture index past the coordinates read.
TEST_F(LwoUView, FailedFilesLogAndLeaveNoIndexWithoutItsCoordinate) {
    const struct {
        const char* label;
        std::string text;
        const char* message;
    } cases[] = {
        {"version 3", "3\n3\na\nb\nc\n", "uv version not supported"},
        {"four images for three surfaces", "1\n4\na\nb\nc\nd\n", "Wrong Number of Images in .UV file"},
        {"polygon count", "1\n3\nNULL\nNULL\nNULL\n3\n0 4\n", "Wrong Number of Polygons in .UV file"},
        {"corner count", "1\n3\nNULL\nNULL\nNULL\n2\n0 4\n0 0 0\n1 0 1\n1 1 2\n0 1 3\n1 4\n",
         "Wrong Number of Verts in Poly per .UV file"},
        {"2^31 polygons", "1\n3\nNULL\nNULL\nNULL\n2147483648\n", "Wrong Number of Polygons in .UV file"},
        {"cut in a polygon", "1\n3\nNULL\nNULL\nNULL\n2\n0 4\n0 0 0\n1 0", "uv file cut short"},
    };
    // Cases: version 3 is unknown, the object has three surfaces and two polygons, the triangle is
    // given 4 corners, 2^31 is one past the largest 32-bit signed int, and the last text ends in
    // the middle of a corner line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Write("car.lwo", kObject);
        Write("car.uv", c.text);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ox_MESH* mesh = Import("car.lwo", &scene);
        EXPECT_EQ(Log(), (std::vector<LogLine>{{1, c.message}}));
        // A read that stops partway may leave some faces indexed; those indices must still point
        // at stored coordinates.
        ExpectNoDanglingIndex(mesh);
        const ox_LINKEDFILE* link = Link(scene);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->value, 3);
    }
}

// The oversized SURFACE_COUNT, the SURFACE and POLY values too large for 32 bits, and the
// 10000-character line must not crash the import or allocate by those values. Only the first count
// is logged. The surviving "POLY 1 / VERT 0" pair gives exactly one coordinate.
TEST_F(LwoUView, KeywordFormSurvivesHostileLines) {
    const std::string text = "4\nSURFACE_COUNT 1099511627776\nSURFACE_COUNT 3\nSURFACE 1099511627776\nSURFACE_NAME\nBody\n" +
                             std::string(10000, 'x') + "\nPOLY 1099511627776\nVERT_CUV 0 1 1\nPOLY 1\nVERT 0\nVERT_CUV 0 0.5 0.5\n";
    Write("car.lwo", kObject);
    Write("car.uv", text);
    ox_MESH* mesh = Import("car.lwo");
    EXPECT_EQ(Log(), (std::vector<LogLine>{{1, "uv surface count out of range"}}));
    ASSERT_NE(mesh, nullptr);
    ExpectNoDanglingIndex(mesh);
    ASSERT_NE(mesh->texFaces, nullptr);
    EXPECT_EQ(mesh->texCoordCount, 1);
}

// UVIM assigns images by surface order, with "NULL" giving none; the UVCV records then give all of
// kCoordinates without any message.
TEST_F(LwoUView, ChunksNameImagesAndGiveCoordinates) {
    const std::string records = UvcvRecords();
    const std::string uvim = Chunk("UVIM", S0("body.png") + S0("NULL") + S0("tyre.png"));
    Write("good.lwo", Lwob(kSurfaces + Points() + kPolygons + uvim + Chunk("UVCV", records)));
    ox_SCENE* scene = nullptr;
    ExpectCoordinates(Import("good.lwo", &scene));
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    EXPECT_EQ(Image(scene, "Body"), "body.png");
    EXPECT_EQ(Image(scene, "Glass"), "");
    EXPECT_EQ(Image(scene, "Tyre"), "tyre.png");

    // The second record numbered 5: the chunk stops and takes its texture faces back.
    std::string wrong = U4(0) + U4(4);
    // A complete quad record, followed by a record numbered 5 claiming 3 corners but holding no
    // corner data; the number check stops the read before the data is missed.
    for (const auto& [u, v] : kCoordinates[0])
        wrong += F4(u) + F4(v) + U4(0);
    wrong += U4(5) + U4(3);
    Write("wrong.lwo", Lwob(kSurfaces + Points() + kPolygons + Chunk("UVCV", wrong)));
    OxClearMessageLog();
    ox_MESH* mesh = Import("wrong.lwo");
    EXPECT_EQ(Log(), (std::vector<LogLine>{{1, "Wrong Poly order in .UV file"}}));
    ExpectNoDanglingIndex(mesh);

    // A first record whose corners run past the chunk ends it with nothing read.
    Write("short.lwo", Lwob(kSurfaces + Points() + kPolygons + Chunk("UVCV", U4(0) + U4(4) + F4(0) + F4(0))));
    OxClearMessageLog();
    mesh = Import("short.lwo");
    EXPECT_EQ(Log(), (std::vector<LogLine>{
                         {2, "lwo: chunk UVCV at 124: 0 of the 2 polygons have coordinates; the chunk is left out"}}));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->texFaces, nullptr);
}

// Each case's chunk carries 0.9 everywhere, so any value it left behind would fail
// ExpectCoordinates against the file's values. That includes the quad, whose record reads fully in
// every case.
TEST_F(LwoUView, AChunkThatFailsOrStopsEarlyKeepsTheFileCoordinates) {
    // The ".uv" file is read after the polygons, the UVCV chunk after it: what the chunk does not
    // finish leaves the file's coordinates as they were, every face of them.
    auto record = [](uint32_t number, size_t face, float value) {
        // Fills every corner of the face with (value, value), taking the corner count from
        // kCoordinates.
        return UvcvRecord(number, std::vector<std::pair<float, float>>(kCoordinates[face].size(), {value, value}));
    };
    // The triangle's 44-byte record; the "second record cut" case drops its last 6 bytes, ending
    // inside the final corner.
    const std::string second = record(1, 1, 0.9f);
    const struct {
        const char* label;
        std::string records;
        std::vector<LogLine> log;
    } cases[] = {
        {"second record numbered 5", record(0, 0, 0.9f) + record(5, 1, 0.9f), {{1, "Wrong Poly order in .UV file"}}},
        {"second record of four corners", record(0, 0, 0.9f) + U4(1) + U4(4), {{1, "Wrong Number of Verts in Poly per .UV file"}}},
        {"second record cut", record(0, 0, 0.9f) + second.substr(0, second.size() - 6),
         {{2, "lwo: chunk UVCV at 124: 1 of the 2 polygons have coordinates; the chunk is left out"}}},
        {"first record only", record(0, 0, 0.9f),
         {{2, "lwo: chunk UVCV at 124: 1 of the 2 polygons have coordinates; the chunk is left out"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The chunks before UVCV are the same as in the test above, so the logged chunk offset is
        // the same 124.
        Write("car.lwo", Lwob(kSurfaces + Points() + kPolygons + Chunk("UVCV", c.records)));
        Write("car.uv", "1\n3\nNULL\nNULL\nNULL\n" + NumberedBody());
        OxClearMessageLog();
        ox_MESH* mesh = Import("car.lwo");
        EXPECT_EQ(Log(), c.log);
        ExpectCoordinates(mesh);
    }
}

// Neither a layered LWLO object, even with the option on, nor an LWOB object with readUView at 0
// may take coordinates, images or a ".uv" link from the chunks or the file.
TEST_F(LwoUView, LayersAndTheOptionReadNoCoordinates) {
    // One triangle record numbered 0, with three corners of three words each.
    const std::string records = U4(0) + U4(3) + F4(0) + F4(0) + U4(0) + F4(1) + F4(0) + U4(0) + F4(1) + F4(1) + U4(0);
    const std::string triangle = Chunk("POLS", LPoly({0, 1, 2}, 1));
    const std::string uvim = Chunk("UVIM", S0("body.png"));
    const std::string uv = "1\n1\nfile.png\n1\n0 3\n0 0 0\n1 0 1\n1 1 2\n";
    const struct {
        const char* label;
        std::string object;
        int readUView;
    } cases[] = {
        {"layered object", "FORM" + U4(0) + "LWLO" + Chunk("LAYR", U2(1) + U2(1) + S0("front")) + Srfs({"Body"}) +
                               Points() + triangle + uvim + Chunk("UVCV", records),
         1},
        {"option off", Lwob(Srfs({"Body"}) + Points() + triangle + uvim + Chunk("UVCV", records)), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string object = c.object;
        // Patches the form's size field (bytes 4 to 7) to the length after the 8-byte header. The
        // layered case starts with a zero placeholder there.
        const std::string size = U4(static_cast<uint32_t>(object.size() - 8));
        object.replace(4, 4, size);
        api_->SetOptionInt(&kLwoTypeId, "readUView", c.readUView);
        Write("part.lwo", object);
        Write("part.uv", uv);
        ox_SCENE* scene = nullptr;
        Import("part.lwo", &scene);
        ASSERT_NE(scene->Meshes(), nullptr);
        ASSERT_GE(scene->Meshes()->Count(), 1);
        auto* mesh = static_cast<ox_MESH*>(scene->Meshes()->Get(0));
        EXPECT_EQ(mesh->faceCount, 1);
        EXPECT_EQ(mesh->texFaces, nullptr);
        EXPECT_EQ(Image(scene, "Body"), "");
        EXPECT_EQ(Link(scene), nullptr);
    }
    // Sets the option back to 1 after the case that turned it off.
    api_->SetOptionInt(&kLwoTypeId, "readUView", 1);
}

// The hand-written sub-chunk lengths (18, 10, 2) must match what S0 produces for these names, or
// the SURF chunk would be misparsed.
TEST_F(LwoUView, ProjectedSurfaceKeepsTheFileCoordinatesOfTheOthers) {
    // The triangle's surface projects an image; the quad keeps what the ".uv" file gave it.
    const std::string sub = "CTEX" + U2(18) + S0("Planar Image Map") + "TIMG" + U2(10) + S0("wood.tga") + "TFLG" +
                            U2(2) + U2(4);
    Write("car.lwo", Lwob(kSurfaces + Points() + kPolygons + Chunk("SURF", S0("Glass") + sub)));
    Write("car.uv", "1\n3\nNULL\nNULL\nNULL\n" + NumberedBody());
    ox_MESH* mesh = Import("car.lwo");
    ASSERT_NE(mesh, nullptr);
    ExpectNoDanglingIndex(mesh);
    ASSERT_NE(mesh->texFaces, nullptr);
    // Only the quad is checked against the file; the triangle's coordinates come from the
    // projection, so it is only checked for dangling indices above.
    for (int j = 0; j < 4; ++j) {
        const int index = mesh->texFaces[0][j];
        const auto corner = static_cast<size_t>(mesh->faces[0][j]);
        ASSERT_LT(index, mesh->texCoordCount);
        EXPECT_FLOAT_EQ(mesh->texCoords[2 * index], kCoordinates[0][corner].first);
        EXPECT_FLOAT_EQ(mesh->texCoords[2 * index + 1], 1 - kCoordinates[0][corner].second);
    }
}

namespace {

// The reader driven directly in the test on a mesh of the test object whose corners already have
// coordinates from an earlier source.
class LwoUViewDirect : public LwoUView {
protected:
    // Points the plug-in's entry points at this engine so the reader can be driven directly, and
    // clears them again in TearDown.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LwoUView::SetUp());
        LwoSetApi(api_, nullptr);
    }
    void TearDown() override {
        // Releases a stream a case left open, for example after a failed assertion cut the loop
        // short.
        if (stream_)
            stream_->Release();
        LwoSetApi(nullptr, nullptr);
        LwoUView::TearDown();
    }
    // A memory stream holding the bytes, at its start.
    ox_IOSTREAM* Stream(const std::string& bytes) {
        // Each call replaces stream_; the test loop releases the previous stream before calling
        // again.
        stream_ = api_->OpenStreamA(nullptr, nullptr, 0x303);
        EXPECT_NE(stream_, nullptr);
        stream_->Write(bytes.data(), static_cast<int>(bytes.size()));
        // Rewinds so the reader starts at the first byte just written.
        stream_->Seek(0, 0);
        return stream_;
    }
    // The quad and the triangle, corner j of face f at kEarlier[f][j].
    static ox_MESH* EarlierMesh(ox_SCENE* scene) {
        ox_MESH* mesh = scene->CreateMesh();
        EXPECT_TRUE(mesh->SetVertexCount(4, 0));
        EXPECT_TRUE(mesh->SetFaceCount(2, -1, 0));
        int t = 0;
        for (int f = 0; f < 2; ++f) {
            const int corners = static_cast<int>(kEarlier[static_cast<size_t>(f)].size());
            EXPECT_TRUE(mesh->SetFaceSize(f, corners));
            for (int j = 0; j < corners; ++j)
                mesh->faces[f][j] = j;
        }
        EXPECT_TRUE(mesh->CreateTexFaces(1, 0));
        EXPECT_TRUE(mesh->SetTexVertexCount(7, 0));
        for (int f = 0; f < 2; ++f)
            for (size_t j = 0; j < kEarlier[static_cast<size_t>(f)].size(); ++j, ++t) {
                mesh->texCoords[2 * t] = kEarlier[static_cast<size_t>(f)][j].first;
                mesh->texCoords[2 * t + 1] = kEarlier[static_cast<size_t>(f)][j].second;
                mesh->texFaces[f][j] = t;
            }
        return mesh;
    }
    // An empty list means no texture faces. A dangling index shows up as (-99, -99), so the
    // comparison fails instead of reading outside texCoords.
    static std::vector<std::pair<float, float>> CornersOf(ox_MESH* mesh, int f) {
        std::vector<std::pair<float, float>> corners;
        for (int j = 0; mesh->texFaces && mesh->texFaces[f] && j < mesh->FaceLength(f); ++j) {
            const int t = mesh->texFaces[f][j];
            if (t < 0 || t >= mesh->texCoordCount)
                corners.emplace_back(-99.0f, -99.0f);
            else
                corners.emplace_back(mesh->texCoords[2 * t], mesh->texCoords[2 * t + 1]);
        }
        return corners;
    }

    // None of these values appear in kCoordinates, so any corner a read overwrote is visible.
    static inline const std::vector<std::vector<std::pair<float, float>>> kEarlier = {
        {{0.1f, 0.1f}, {0.2f, 0.1f}, {0.2f, 0.2f}, {0.1f, 0.2f}}, {{0.3f, 0.3f}, {0.4f, 0.3f}, {0.4f, 0.4f}}};
    ox_IOSTREAM* stream_ = nullptr;
};

}  // namespace

// Any read that fails or stops early must leave every corner at kEarlier; only a complete read, or
// the keyword form for what it names, replaces values. Values are compared by corner position and
// unflipped, since this mesh is not turned over by an import.
TEST_F(LwoUViewDirect, OnlyAFinishedReadChangesEarlierCoordinates) {
    const std::string records = UvcvRecords();
    // 8 + 4 × 12 = 56 bytes, exactly the quad's record.
    const std::string firstRecord = records.substr(0, 8 + 4 * 12);
    // A numbered file for an object without surface names.
    const std::string numbered = "1\n0\n" + NumberedBody();
    const std::string secondPolygon = "4\nPOLY 1\nVERT 0\nVERT_CUV 0 0.5 0.25\nVERT 1\nVERT_CUV 0 0.75 0.5\n"
                                      "VERT 2\nVERT_CUV 0 0.5 0.5\n";
    const auto& earlier = kEarlier;
    const auto& given = kCoordinates;
    const struct {
        const char* label;
        bool chunk;  // UVCV records, else the text of a ".uv" file
        std::string bytes;
        std::vector<std::vector<std::pair<float, float>>> expected;
    } cases[] = {
        {"whole numbered file", false, numbered, given},
        {"numbered file cut in the second polygon", false, numbered.substr(0, numbered.size() - 12), earlier},
        {"numbered file with a wrong corner count", false, "1\n0\n2\n0 4\n0 0 0\n1 0 1\n1 1 2\n0 1 3\n1 4\n", earlier},
        {"whole chunk", true, records, given},
        {"chunk whose second record is numbered 5", true, firstRecord + U4(5) + U4(3), earlier},
        {"chunk cut in its second record", true, records.substr(0, records.size() - 4), earlier},
        {"chunk of the first polygon only", true, firstRecord, earlier},
        // The keyword form gives what it names; the rest keeps its earlier coordinates.
        {"keyword form for the second polygon", false, secondPolygon, {earlier[0], given[1]}},
        {"keyword form naming nothing", false, "4\nPOLY 7\nVERT_CUV 0 1 1\n", earlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ox_SCENE* scene = NewScene();
        ox_MESH* mesh = EarlierMesh(scene);
        TLWOReader reader(Stream(c.bytes), scene);
        if (c.chunk) {
            // A UVCV chunk spanning all the stream's bytes, built by hand because ReadUVCV is
            // called here without the reader walking a file's chunks.
            LwoChunk chunk{{'U', 'V', 'C', 'V'}, static_cast<uint32_t>(c.bytes.size()), 0,
                           static_cast<int64_t>(c.bytes.size())};
            // ReadUVCV returns 0 in every case, including the failing ones; the outcome is judged
            // only by the coordinates.
            EXPECT_EQ(reader.ReadUVCV(mesh, chunk), 0);
        } else {
            reader.ReadUViewStream(stream_, mesh);
        }
        // The earlier texture faces must still be present after a failed read.
        ASSERT_NE(mesh->texFaces, nullptr);
        for (int f = 0; f < 2; ++f)
            EXPECT_EQ(CornersOf(mesh, f), c.expected[static_cast<size_t>(f)]) << f;
        // Releasing here and nulling stream_ keeps TearDown from releasing the same stream twice.
        stream_->Release();
        stream_ = nullptr;
    }
}
