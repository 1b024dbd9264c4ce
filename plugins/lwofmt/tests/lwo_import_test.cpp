// The plug-in as the viewer uses it: copied into the plug-in folder of an engine started by the
// test, registered through its entry, and reading objects through the format callback. Objects
// are built here chunk by chunk; real files come from Debian's assimp-testmodels.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "file_text.h"
#include "find_tool.h"
#include "lwo_bytes.h"
#include "lwo_module.h"
#include "lwo_projection.h"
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
#include "skipped_cases.h"

namespace {

namespace fs = std::filesystem;

// ---- Building objects ------------------------------------------------------------------------------

using namespace lwotest::bytes;

// Writes each point as three four-byte floats in x, y, z order and wraps them in a PNTS chunk; a
// point's position in the list is the index that polygons, tags and maps name.
std::string Points(const std::vector<ox_VECTOR>& points) {
    std::string body;
    for (const ox_VECTOR& p : points)
        body += F4(p.x) + F4(p.y) + F4(p.z);
    return Chunk("PNTS", body);
}
// Polygons of one type; each a list of point indexes. flags go into the top six bits of each count.
std::string Polygons(const std::string& type, const std::vector<std::vector<int>>& polygons, int flags = 0) {
    std::string body = type;
    for (const auto& p : polygons) {
        // The flags are ORed into the corner count, so a triangle with 0x8000 is written as
        // 0x8003; the reader must take the count from the low bits only.
        body += U2(static_cast<int>(p.size()) | flags);
        for (int i : p)
            body += VX(i);
    }
    return Chunk("POLS", body);
}
// Builds a PTAG chunk of type SURF: each entry pairs a polygon's index within the POLS chunk
// before it with a position in the TAGS list.
std::string SurfaceTags(const std::vector<std::pair<int, int>>& entries) {
    std::string body = "SURF";
    for (const auto& [polygon, tag] : entries)
        body += VX(polygon) + U2(tag);
    return Chunk("PTAG", body);
}
// Writes the TAGS chunk as zero-ended strings in order, so a tag number is a position in this
// list: Tags({"Red", "Blue"}) makes Red 0 and Blue 1.
std::string Tags(const std::vector<std::string>& names) {
    std::string body;
    for (const auto& n : names)
        body += S0(n);
    return Chunk("TAGS", body);
}
// Builds a SURF chunk from the name, then the name of a surface to take values from (empty for
// none), then the sub-chunks; the Copy surface in MakesMaterialsFromSurfaces takes Base's colour
// this way.
std::string Surface(const std::string& name, const std::string& subs, const std::string& source = "") {
    return Chunk("SURF", S0(name) + S0(source) + subs);
}
// Three floats followed by a zero index, the same trailing index that Value writes after its
// single float.
std::string Colour(float r, float g, float b) { return Sub("COLR", F4(r) + F4(g) + F4(b) + VX(0)); }
std::string Value(const std::string& id, float v) { return Sub(id, F4(v) + VX(0)); }
// Builds a BLOK whose IMAP header holds a fixed ordinal string, the CHAN sub-chunk and any extra
// header sub-chunks such as OPAC; rest follows the header inside the block and carries IMAG, PROJ,
// TMAP or VMAP.
std::string ImageBlock(const std::string& channel, const std::string& rest, const std::string& header = "") {
    const std::string head = Sub("IMAP", S0("\x80") + Sub("CHAN", channel) + header);
    return Sub("BLOK", head + rest);
}

// Four corners of the unit square in the z = 0 plane, plus a fifth point whose y and z differ, so
// that an exchange of those two axes shows in vertex 4.
const std::vector<ox_VECTOR> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 2, 3}};

// ---- The engine ----------------------------------------------------------------------------------

using plugintest::LogLine;
using plugintest::NameOf;

// Copies one face's point indexes, taking the count from FaceLength; callers sort the result
// because the load may start a face at another corner.
std::vector<int> FaceOf(ox_MESH* mesh, int face) {
    std::vector<int> points(mesh->faces[face], mesh->faces[face] + mesh->FaceLength(face));
    return points;
}

// Fixture over the engine that LwoEngineTest starts; its helpers read meshes and materials back
// out of a loaded scene by list position, name and property number.
class LwoImport : public lwotest::LwoEngineTest {
protected:
    // Runs the import callback on the bytes in a fresh empty scene; the callback's answer.
    int Import(const std::string& bytes, ox_SCENE** out) { return ImportBytes(bytes, "input.lwo", out); }
    // Writes the bytes under the given name and opens that file through the engine, the way the
    // viewer opens objects, instead of calling the import callback directly.
    ox_SCENE* OpenBytes(const std::string& bytes, const std::string& name) { return Open(Write(name, bytes)); }

    // Collects meshes in list order; checking Meshes() before each Count() makes a scene without a
    // mesh list give an empty vector.
    static std::vector<ox_MESH*> Meshes(ox_SCENE* scene) {
        std::vector<ox_MESH*> meshes;
        for (int i = 0; scene->Meshes() && i < scene->Meshes()->Count(); ++i)
            meshes.push_back(static_cast<ox_MESH*>(scene->Meshes()->Get(i)));
        return meshes;
    }
    // Linear search that returns the first material with that name, or nullptr, which tests use to
    // show a material was dropped.
    static MATERIAL3D* MaterialNamed(ox_SCENE* scene, const std::string& name) {
        for (int i = 0; scene->Materials() && i < scene->Materials()->Count(); ++i) {
            auto* m = static_cast<MATERIAL3D*>(scene->Materials()->Get(i));
            if (NameOf(m) == name)
                return m;
        }
        return nullptr;
    }
    // The vector starts zeroed, so whatever GetProperty leaves unwritten reads as 0.
    static ox_VECTOR ColourOf(MATERIAL3D* material, int id) {
        ox_VECTOR c{};
        material->GetProperty(id, &c);
        return c;
    }
    // Channel file names lie 256 property numbers apart from 0x4008, so channel 2 is read at
    // 0x4208; the zeroed buffer makes an unset name come back empty.
    static std::string ChannelFile(MATERIAL3D* material, int channel) {
        char name[kOxPathChars] = {};
        material->GetProperty(0x4008 + 256 * channel, name);
        return name;
    }

};

// Compares the two GUIDs byte for byte.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST_F(LwoImport, EntryAnswersTheEngineAndRegistersBothTypes) {
    // Both icons were found when the plug-in started.
    EXPECT_EQ(startLog_, std::vector<LogLine>{});
    // A copy of its own, never started: the entry answers before command 1.
    fs::copy_file(LWOFMT_PLUGIN, dir_.File("fresh.oxd"));
    // A separate file gives dlopen a second image whose entry has never had a start command;
    // RTLD_LOCAL keeps its symbols apart from the copy the engine already loaded.
    void* library = dlopen(dir_.File("fresh.oxd").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto entry = reinterpret_cast<OxDLLFuncType>(dlsym(library, kOxDLLFuncName));
    ASSERT_NE(entry, nullptr);
    // The version command answers with a number; the text commands fill the buffer and answer 1.
    EXPECT_EQ(entry(kOxCmdVersion, nullptr, nullptr), 135);
    char16_t text[kOxPluginTextChars];
    EXPECT_EQ(entry(kOxCmdVersionText, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"2.05");
    EXPECT_EQ(entry(kOxCmdDescription, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"Lightwave import/export filter");
    // Commands the entry does not handle answer 0.
    for (int command : {0, 2, 7, 15, 35, 0xF002})
        EXPECT_EQ(entry(command, nullptr, nullptr), 0) << command;
    dlclose(library);

    char16_t extensions[64] = {}, name[64] = {};
    ox_FILETYPE object{};
    object.extensions = extensions;
    object.formatName = name;
    object.extensionsCapacity = object.formatNameCapacity = 64;
    // The object and scene queries share the two buffers, so each result is checked before the
    // next GetTypeInfo overwrites them.
    ASSERT_EQ(api_->GetTypeInfo(&kLwoTypeId, &object), 1);
    EXPECT_EQ(std::u16string(extensions), u"lwo,lw");
    EXPECT_EQ(std::u16string(name), u"Lightwave Object");
    EXPECT_EQ(object.flags, 0x3C01u);
    EXPECT_TRUE(SameGuid(object.iconGroup, kLwoIconGroup));
    ox_FILETYPE scene{};
    scene.extensions = extensions;
    scene.formatName = name;
    scene.extensionsCapacity = scene.formatNameCapacity = 64;
    ASSERT_EQ(api_->GetTypeInfo(&kLwsTypeId, &scene), 1);
    EXPECT_EQ(std::u16string(extensions), u"lws");
    EXPECT_EQ(std::u16string(name), u"Lightwave Scene");
    EXPECT_EQ(scene.flags, 0x3C01u);
    EXPECT_TRUE(SameGuid(scene.iconGroup, kLwsIconGroup));
    // Null streams and scenes are refused by both types.
    for (int code : {1, 2, 4, 5, 9})
        EXPECT_EQ(scene.handler(0, 0, 0, code), 0) << code;
    for (int code : {3, 4, 6, 7, 8})
        EXPECT_EQ(type_.handler(0, 0, 0, code), 0) << code;

    // By extension, and an object of any name by its content.
    GUID found{};
    // Decided by extension alone; neither file has to exist.
    api_->GetTypeByFileName(&found, u"a.lw");
    EXPECT_TRUE(SameGuid(found, kLwoTypeId));
    api_->GetTypeByFileName(&found, u"b.lws");
    EXPECT_TRUE(SameGuid(found, kLwsTypeId));
    // A .bin name matches no registered extension, so GetTypeOfFile has to recognise the FORM
    // contents to choose the object type.
    const std::string object2 = Form(Layer(1, "only") + Points(kSquare) + Polygons("FACE", {{0, 1, 2}}));
    std::ofstream(dir_.File("data.bin"), std::ios::binary) << object2;
    api_->GetTypeOfFile(&found, OxToWide(dir_.File("data.bin")).c_str());
    EXPECT_TRUE(SameGuid(found, kLwoTypeId));
    ox_SCENE* opened = Open(dir_.File("data.bin"));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Meshes(opened).size(), 1u);
    char description[260] = {};
    // Info 35 is the scene's description text; the LWOB and LWLO forms give other texts, checked
    // in their own tests.
    EXPECT_GT(opened->GetInfo(35, description), 0);
    EXPECT_STREQ(description, "Lightwave 6.0 Object");
}

namespace {

// Two layers: faces, a patch and a curve in the first, the second's faces ended by a count of 0.
std::string TwoLayers() {
    // After the triangle 0, 1, 2 comes a count of 0 and then a well-formed triangle 0, 1, 3; the
    // second layer ending up with one face shows that reading stops at the zero count.
    const std::string endedEarly = Chunk("POLS", "FACE" + U2(3) + U2(0) + U2(1) + U2(2) + U2(0) + U2(3) + U2(0) +
                                                     U2(1) + U2(3));
    // Red is tag 0, Blue 1 and Green 2. The FACE chunk tags face 0 Blue and face 1 Red, the PTCH
    // chunk's only polygon Green and the CURV line Red; the FACE counts carry 0x8000, which must
    // not mark them as patches.
    return Form(Tags({"Red", "Blue", "Green"}) + Chunk("CLIP", U4(1) + Sub("STIL", S0("D:maps/a.tga"))) +
                Surface("Red", Colour(0.8f, 0.6f, 0.4f) + Value("DIFF", 0.5f) + ImageBlock("COLR", Sub("IMAG", VX(1)))) +
                Surface("Blue", Colour(0, 0, 1)) + Surface("Green", Colour(0, 1, 0)) +
                Layer(1, "first") + Points(kSquare) +
                Polygons("FACE", {{0, 1, 2, 3}, {0, 1, 4}}, 0x8000) + SurfaceTags({{0, 1}, {1, 0}}) +
                Polygons("PTCH", {{0, 1, 2, 3}}) + SurfaceTags({{0, 2}}) +
                Polygons("CURV", {{0, 1, 4}}) + SurfaceTags({{0, 0}}) +
                Layer(2, "second") + Points(kSquare) + endedEarly);
}

// Sorting lets a face be compared whatever corner the load starts it at.
std::vector<int> Sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST_F(LwoImport, ReadsLayersPolygonsPatchesAndCurves) {
    ox_SCENE* scene = nullptr;
    // The import answers 1 with an empty log: neither the early zero count nor the count flags is
    // an error.
    ASSERT_EQ(Import(TwoLayers(), &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    const std::vector<ox_MESH*> meshes = Meshes(scene);
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(NameOf(meshes[0]), "first");
    EXPECT_EQ(NameOf(meshes[1]), "second");
    ox_MESH* first = meshes[0];
    // LightWave's frame to the engine's once: y and z exchanged.
    ASSERT_EQ(first->vertexCount, 5);
    // Point 4 is (1, 2, 3) in the file, so after the exchange y is 3 and z is 2; exchanging twice
    // would give back 2 and 3.
    EXPECT_FLOAT_EQ(first->vertices[4].y, 3.0f);
    EXPECT_FLOAT_EQ(first->vertices[4].z, 2.0f);

    // Two faces come from FACE and the third from the PTCH patch; the curve becomes a polyline and
    // adds no face.
    ASSERT_EQ(first->faceCount, 3);
    EXPECT_EQ(Sorted(FaceOf(first, 0)), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Sorted(FaceOf(first, 1)), (std::vector<int>{0, 1, 4}));
    ASSERT_NE(first->faceFlags, nullptr);
    // 0x800 marks face 2, the patch; face 0, whose count carried 0x8000, stays unmarked.
    EXPECT_EQ(first->faceFlags[0] & 0x800, 0u);
    EXPECT_EQ(first->faceFlags[2] & 0x800, 0x800u);
    ASSERT_EQ(first->polylineCount, 1);
    EXPECT_EQ(std::vector<int>(first->polylines[0], first->polylines[0] + 3), (std::vector<int>{0, 1, 4}));

    // Tags of the second face chunk count from its first face; the curve's from the first line.
    ASSERT_NE(first->faceMaterials, nullptr);
    // Face 0 has tag 1 (Blue) and face 1 tag 0 (Red); the PTCH chunk's polygon 0 is face 2 of the
    // mesh and takes tag 2 (Green).
    EXPECT_EQ(first->faceMaterials[0], reinterpret_cast<uintptr_t>(MaterialNamed(scene, "Blue")));
    EXPECT_EQ(first->faceMaterials[1], reinterpret_cast<uintptr_t>(MaterialNamed(scene, "Red")));
    EXPECT_EQ(first->faceMaterials[2], reinterpret_cast<uintptr_t>(MaterialNamed(scene, "Green")));
    ASSERT_NE(first->lineMaterials, nullptr);
    // The CURV chunk's tag entry names its polygon 0, which is polyline 0, with tag 0 (Red).
    EXPECT_EQ(first->lineMaterials[0], reinterpret_cast<uintptr_t>(MaterialNamed(scene, "Red")));
    // The reader's records do not outlive it.
    EXPECT_EQ(first->PluginData(), nullptr);
    EXPECT_EQ(MaterialNamed(scene, "Red")->PluginData(), nullptr);

    // The second layer keeps only the triangle before the zero count.
    ASSERT_EQ(meshes[1]->faceCount, 1);
    EXPECT_EQ(Sorted(FaceOf(meshes[1], 0)), (std::vector<int>{0, 1, 2}));

    // Without "readSUBD" patches are plain faces.
    api_->SetOptionInt(&kLwoTypeId, "readSUBD", 0);
    // The option is read again on this import, so the same bytes now give three faces without the
    // patch mark.
    ASSERT_EQ(Import(TwoLayers(), &scene), 1);
    first = Meshes(scene)[0];
    ASSERT_NE(first->faceFlags, nullptr);
    for (int f = 0; f < first->faceCount; ++f)
        EXPECT_EQ(first->faceFlags[f] & 0x800, 0u) << f;
}

// A layer mixing plain faces and subdivision patches is split by the engine's commit into two
// parts below the layer's mesh: the viewer's walks below the mesh reach them and moving the mesh
// moves them.
TEST_F(LwoImport, PartsOfALayerMixingFacesAndPatchesHangBelowItsMesh) {
    // Set explicitly so the PTCH chunk is read as patches and the commit has both kinds of polygon
    // to split.
    api_->SetOptionInt(&kLwoTypeId, "readSUBD", 1);
    const std::string object = Form(Layer(1, "mixed") + Points(kSquare) + Polygons("FACE", {{0, 1, 2, 3}}) +
                                    Polygons("PTCH", {{0, 1, 4}, {1, 2, 4}}));
    ox_SCENE* scene = OpenBytes(object, "mixed.lwo");
    ASSERT_NE(scene, nullptr);
    const std::vector<ox_MESH*> meshes = Meshes(scene);
    // The layer's mesh plus the two parts the commit made from it.
    ASSERT_EQ(meshes.size(), 3u);
    ox_MESH* mesh = meshes[0];
    EXPECT_EQ(NameOf(mesh), "mixed");
    std::vector<std::string> chained;
    // Follows the sibling chain but stops at ten names, so a chain that loops cannot hang the
    // test.
    for (ox_NODE* c = mesh->FirstChild(); c && chained.size() < 10; c = c->NextSibling())
        chained.push_back(NameOf(c));
    std::sort(chained.begin(), chained.end());
    EXPECT_EQ(chained, (std::vector<std::string>{"Non subD", "subD"}));

    std::vector<ox_NODE*> below;
    // EnumNodes callback that appends each node it is given and answers 1 so the walk goes on.
    const auto collect = [](ox_NODE* node, void* user) {
        static_cast<std::vector<ox_NODE*>*>(user)->push_back(node);
        return 1;
    };
    // With 0x101 from the mesh the walk reaches both parts; with 0x1 from no start node it yields
    // the mesh alone, so the parts are not roots of their own.
    EXPECT_EQ(scene->EnumNodes(mesh, 0x101, collect, &below), 1);
    ASSERT_EQ(below.size(), 2u);
    std::vector<ox_NODE*> roots;
    EXPECT_EQ(scene->EnumNodes(nullptr, 0x1, collect, &roots), 1);
    EXPECT_EQ(roots, std::vector<ox_NODE*>{mesh});

    // A translation of 4 along x; each part must report that offset in its own matrix after only
    // the mesh is moved.
    ox_MATRIX shift;
    shift.SetIdentity();
    shift.m[3][0] = 4;
    mesh->Transform(&shift);
    for (ox_NODE* part : below)
        EXPECT_EQ(part->Matrix().m[3][0], 4.0f) << NameOf(part);
}

TEST_F(LwoImport, ReadsLongIndexes) {
    // 70001 points, so that index 70000 exists; the last point is set apart from the zeros.
    std::vector<ox_VECTOR> many(70001, ox_VECTOR{0, 0, 0});
    many[70000] = {7, 7, 7};
    ox_SCENE* scene = nullptr;
    // The corners are written by hand: one in the four-byte index form, one as a two-byte index,
    // and 0; the sorted expectation below lists the points they must name.
    const std::string face = "FACE" + U2(3) + std::string("\xFF\x01\x11\x70", 4) + std::string("\xFE\xFF", 2) + U2(0);
    ASSERT_EQ(Import(Form(Layer(1, "big") + Points(many) + Chunk("POLS", face)), &scene), 1);
    ox_MESH* mesh = Meshes(scene).at(0);
    ASSERT_EQ(mesh->faceCount, 1);
    EXPECT_EQ(Sorted(FaceOf(mesh, 0)), (std::vector<int>{0, 0xFEFF, 70000}));
}

TEST_F(LwoImport, MakesMaterialsFromSurfaces) {
    // Base, Copy, Mapped and Shiny are tags 0 to 3 and each tags one face; clip 1's path has no
    // slash after the drive colon, clip 2's has one.
    const std::string object = Form(
        Tags({"Base", "Copy", "Mapped", "Shiny"}) +
        Chunk("CLIP", U4(1) + Sub("STIL", S0("D:maps/a.tga"))) + Chunk("CLIP", U4(2) + Sub("STIL", S0("D:/b.tga"))) +
        Surface("Base", Colour(0.8f, 0.6f, 0.4f) + Value("DIFF", 0.5f) + Value("TRAN", 0.25f)) +
        // Takes the colour of Base and its own DIFF.
        Surface("Copy", Value("DIFF", 1.0f), "Base") +
        // Two blocks of one channel make one texture layer: the second's opacity, the first's image.
        Surface("Mapped", Colour(1, 1, 1) +
                              ImageBlock("COLR", Sub("IMAG", VX(1)), Sub("OPAC", U2(0) + F4(0.5f) + VX(0))) +
                              ImageBlock("COLR", "", Sub("OPAC", U2(1) + F4(0.75f) + VX(0))) +
                              ImageBlock("TRAN", Sub("IMAG", VX(2)))) +
        Surface("Shiny", Colour(1, 1, 1) + Value("GLOS", 0.4f) + Sub("SIDE", U2(3))) +
        Layer(1, "l") + Points(kSquare) + Polygons("FACE", {{0, 1, 2}, {0, 2, 3}, {1, 2, 3}, {0, 1, 3}}) +
        SurfaceTags({{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    // Opened as a file through the engine, the way the viewer opens objects.
    ox_SCENE* scene = OpenBytes(object, "materials.lwo");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(Log(), std::vector<LogLine>{});

    MATERIAL3D* base = MaterialNamed(scene, "Base");
    ASSERT_NE(base, nullptr);
    // Diffuse is the colour scaled by DIFF: 0.8, 0.6, 0.4 times 0.5 gives 0.4, 0.3, 0.2.
    const ox_VECTOR diffuse = ColourOf(base, 201);
    EXPECT_FLOAT_EQ(diffuse.x, 0.4f);
    EXPECT_FLOAT_EQ(diffuse.y, 0.3f);
    EXPECT_FLOAT_EQ(diffuse.z, 0.2f);
    // No SPEC value was given, so the specular colour sums to 0.
    const ox_VECTOR specular = ColourOf(base, 202);
    EXPECT_EQ(specular.x + specular.y + specular.z, 0.0f);
    float opacity = 0;
    // The opacity is 1 minus TRAN: 1 - 0.25 = 0.75.
    base->GetProperty(210, &opacity);
    EXPECT_FLOAT_EQ(opacity, 0.75f);

    MATERIAL3D* copy = MaterialNamed(scene, "Copy");
    ASSERT_NE(copy, nullptr);
    // Copy takes Base's colour 0.8, 0.6, 0.4 and its own DIFF of 1.0, so its diffuse is the colour
    // unscaled.
    EXPECT_FLOAT_EQ(ColourOf(copy, 201).x, 0.8f);
    EXPECT_FLOAT_EQ(ColourOf(copy, 201).z, 0.4f);
    // Copy has no TRAN of its own; its 0.75 is Base's 1 - 0.25, taken over along with the colour.
    copy->GetProperty(210, &opacity);
    EXPECT_FLOAT_EQ(opacity, 0.75f);

    MATERIAL3D* mapped = MaterialNamed(scene, "Mapped");
    ASSERT_NE(mapped, nullptr);
    // Clip 1 was written as "D:maps/a.tga"; the channel holds "D:/maps/a.tga", with a slash after
    // the drive.
    EXPECT_EQ(ChannelFile(mapped, 0), "D:/maps/a.tga");
    float amount = 0;
    // The amount comes from the second block's OPAC, 0.75, not the first's 0.5, although the image
    // comes from the first block.
    mapped->GetProperty(0x4007, &amount);
    EXPECT_FLOAT_EQ(amount, 0.75f);
    EXPECT_EQ(mapped->GetProperty(0x4001, nullptr) & 0x8, 0x8);
    // The TRAN block's clip 2 lands in channel 2, whose properties lie 2 * 256 past channel 0's.
    EXPECT_EQ(ChannelFile(mapped, 2), "D:/b.tga");
    EXPECT_EQ(mapped->GetProperty(0x4001 + 2 * 256, nullptr) & 0x20, 0x20);

    MATERIAL3D* shiny = MaterialNamed(scene, "Shiny");
    ASSERT_NE(shiny, nullptr);
    // GLOS 0.4 reads back as 64; the real files later give 256 and 16 for their surfaces.
    EXPECT_EQ(shiny->GetProperty(224, nullptr), 64);
    // SIDE 3 sets property 223 to 1; Base, which has no SIDE, reads 0.
    EXPECT_EQ(shiny->GetProperty(223, nullptr), 1);
    EXPECT_EQ(base->GetProperty(223, nullptr), 0);
}

TEST_F(LwoImport, LongNamesStayWholeAndALongClipNameIsLeftOut) {
    // Surface and layer names past 255 bytes that differ only in their last byte; clip names of
    // 259 bytes (the longest a texture keeps) and 260.
    const std::string stem(299, 's');
    // 401 bytes, far past 255, so any shortening would lose the "!" that the name check at the end
    // looks for.
    const std::string layerName = std::string(400, 'l') + "!";
    // 3 + 252 + 4 = 259 bytes, the longest name a texture keeps; tooLong is one byte more.
    const std::string kept = "D:/" + std::string(252, 'k') + ".tga";
    const std::string tooLong = "D:/" + std::string(253, 'k') + ".tga";
    ASSERT_EQ(kept.size(), 259u);
    const std::string object = Form(
        Tags({stem + "1", stem + "2"}) + Chunk("CLIP", U4(1) + Sub("STIL", S0(kept))) +
        Chunk("CLIP", U4(2) + Sub("STIL", S0(tooLong))) +
        Surface(stem + "1", Colour(1, 0, 0) + ImageBlock("COLR", Sub("IMAG", VX(1)))) +
        Surface(stem + "2", Colour(0, 1, 0) + ImageBlock("COLR", Sub("IMAG", VX(2)))) + Layer(1, layerName) +
        Points(kSquare) + Polygons("FACE", {{0, 1, 2}, {0, 2, 3}}) + SurfaceTags({{0, 0}, {1, 1}}));
    ox_SCENE* scene = OpenBytes(object, "long_names.lwo");
    ASSERT_NE(scene, nullptr);
    // The two names differ only in their 300th byte, so finding both as distinct materials shows
    // the lookup uses the whole name.
    MATERIAL3D* first = MaterialNamed(scene, stem + "1");
    MATERIAL3D* second = MaterialNamed(scene, stem + "2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // First is red and second green: first's red 1 equals second's green 1, which would fail if
    // the two were merged into one material.
    EXPECT_FLOAT_EQ(ColourOf(first, 201).x, ColourOf(second, 201).y);
    EXPECT_EQ(ChannelFile(first, 0), kept);
    // The 260-byte clip is left out rather than shortened, so the channel is empty.
    EXPECT_EQ(ChannelFile(second, 0), "");
    ASSERT_EQ(Meshes(scene).size(), 1u);
    EXPECT_EQ(NameOf(Meshes(scene)[0]), layerName);
    const std::vector<LogLine> log = Log();
    // Exactly one warning (kind 2) names clip 2 and the name's length.
    const auto warned = std::count_if(log.begin(), log.end(), [](const LogLine& l) {
        return l.kind == 2 && l.text.find("clip 2: an image name of 260 bytes") != std::string::npos;
    });
    EXPECT_EQ(warned, 1);
}

// Subdivision polygons open as plain faces with a warning, one for the object; a polygon type of
// unknown layout is an error, its polygons read as faces all the same.
TEST_F(LwoImport, SubdivisionPolygonsOpenAsFacesWithAWarning) {
    // Each case pairs a polygon type with the single log line it must produce: a warning of kind 2
    // for SUBD and an error of kind 1 for MBAL.
    const struct {
        const char* type;
        LogLine said;
    } kCases[] = {
        {"SUBD", {2, "the object's subdivision polygons are read as plain faces"}},
        {"MBAL", {1, "MBAL:Not supported"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.type);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // Either type keeps both polygons as faces, the quad first.
        ASSERT_EQ(Import(Form(Layer(1, "l") + Points(kSquare) + Polygons(c.type, {{0, 1, 2, 3}, {0, 1, 4}})), &scene), 1);
        EXPECT_EQ(Log(), std::vector<LogLine>({c.said}));
        ox_MESH* mesh = Meshes(scene).at(0);
        ASSERT_EQ(mesh->faceCount, 2);
        EXPECT_EQ(Sorted(FaceOf(mesh, 0)), (std::vector<int>{0, 1, 2, 3}));
    }
    // Subdivision polygons in several chunks of two layers are told of once for the object.
    OxClearMessageLog();
    ox_SCENE* scene = nullptr;
    // Three SUBD chunks over two layers still give one warning, so the warning is kept once for
    // the object, not once per chunk or layer.
    ASSERT_EQ(Import(Form(Layer(1, "a") + Points(kSquare) + Polygons("SUBD", {{0, 1, 2, 3}}) +
                          Polygons("SUBD", {{0, 1, 4}}) + Layer(2, "b") + Points(kSquare) +
                          Polygons("SUBD", {{0, 1, 2, 3}})),
                     &scene),
              1);
    EXPECT_EQ(Log(), std::vector<LogLine>({kCases[0].said}));
}

TEST_F(LwoImport, FacesOfUnknownOrBareTagsGetNoMaterial) {
    const struct {
        const char* what;
        int tag;
        const char* message;
    } kCases[] = {
        {"tag past the list", 7, "Error in faces :1"},
        {"tag without a surface", 2, "Error in faces :2"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // Tags A, B and C exist but only A and B have surfaces; face 1 takes the case's tag: 7
        // lies past the three tags, and 2 is C, which has no SURF.
        ASSERT_EQ(Import(Form(Tags({"A", "B", "C"}) + Surface("A", Colour(1, 0, 0)) + Surface("B", Colour(0, 1, 0)) +
                              Layer(1, "l") + Points(kSquare) + Polygons("FACE", {{0, 1, 2}, {0, 2, 3}}) +
                              SurfaceTags({{0, 0}, {1, c.tag}})),
                         &scene),
                  1);
        // The number after the colon tells the two cases apart: 1 for a tag past the list, 2 for a
        // tag with no surface.
        EXPECT_EQ(Log(), std::vector<LogLine>({{1, c.message}}));
        ox_MESH* mesh = Meshes(scene).at(0);
        EXPECT_EQ(mesh->faceMaterials[0], reinterpret_cast<uintptr_t>(MaterialNamed(scene, "A")));
        // The bad face gets 0 rather than the raw tag number, while face 0 keeps A.
        EXPECT_EQ(mesh->faceMaterials[1], 0u);
    }
    // A surface whose tag was never declared is not read.
    OxClearMessageLog();
    ox_SCENE* scene = nullptr;
    // Surface Z is not among the tags, so it is not read and one error is logged.
    ASSERT_EQ(Import(Form(Tags({"A"}) + Surface("Z", Colour(1, 0, 0))), &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>({{1, "Tag not found"}}));
}

namespace {

// Where Debian's assimp-testmodels puts its files; the tests that need them skip when the folder
// is absent.
const std::string kModels = "/usr/share/assimp/models/";

// Every LWO2 object of the package: the faces another reader counts (faces and polylines), the
// points of its PNTS chunks and its layers.
const struct RealFile {
    const char* path;
    int faces;
    int points;
    int layers;
} kRealFiles[] = {
    {"LWO/LWO2/MappingModes/earth_cylindrical_x.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_cylindrical_x_scale_222_wrap_21.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_cylindrical_y.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_cylindrical_y_scale_111.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_cylindrical_y_scale_111_wrap_21.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_cylindrical_z.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_planar_x.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_planar_y.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_planar_z.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_planar_z_scale_111.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_spherical_x.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_spherical_x_scale_222_wrap_22.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_spherical_y.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_spherical_z.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_spherical_z_wrap_22.lwo", 288, 266, 1},
    {"LWO/LWO2/MappingModes/earth_uv_cylindrical_y.lwo", 288, 266, 1},
    {"LWO/LWO2/ModoExport_vertNormals.lwo", 288, 266, 1},
    {"LWO/LWO2/Subdivision.lwo", 24, 26, 1},
    {"LWO/LWO2/UglyVertexColors.lwo", 1735, 1628, 1},
    {"LWO/LWO2/box_2uv_1unused.lwo", 6, 8, 1},
    {"LWO/LWO2/box_2vc_1unused.lwo", 195, 218, 1},
    {"LWO/LWO2/boxuv.lwo", 6, 24, 1},
    {"LWO/LWO2/concave_polygon.lwo", 1, 64, 1},
    {"LWO/LWO2/concave_self_intersecting.lwo", 1, 14, 1},
    {"LWO/LWO2/formatDetection", 1, 24, 1},
    {"LWO/LWO2/hierarchy.lwo", 306, 290, 4},
    {"LWO/LWO2/hierarchy_smoothed.lwo", 306, 290, 4},
    {"LWO/LWO2/nonplanar_polygon.lwo", 1, 18, 1},
    {"LWO/LWO2/shader_test/CellShader.lwo", 12, 16, 1},
    {"LWO/LWO2/shader_test/SuperCellShader.lwo", 12, 16, 1},
    {"LWO/LWO2/shader_test/fastFresnel.lwo", 12, 16, 1},
    {"LWO/LWO2/shader_test/realFresnel.lwo", 12, 16, 1},
    {"LWO/LWO2/sphere_with_gradient.lwo", 288, 266, 1},
    {"LWO/LWO2/sphere_with_mat_gloss_10pc.lwo", 288, 266, 1},
    {"LWO/LWO2/transparency.lwo", 294, 274, 1},
    {"LWO/LWO2/uvtest.lwo", 16, 64, 1},
    {"LWS/simple_cube.lwo", 6, 8, 1},
};

}  // namespace

TEST_F(LwoImport, ReadsEveryRealObject) {
    if (!fs::exists(kModels + "LWO/LWO2"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    // The log is cleared before each file, so Log() holds only that file's messages.
    for (const RealFile& f : kRealFiles) {
        SCOPED_TRACE(f.path);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(FileBytes(kModels + f.path), &scene), 1);
        int faces = 0, points = 0;
        const std::vector<ox_MESH*> meshes = Meshes(scene);
        for (ox_MESH* mesh : meshes) {
            // Polylines count together with faces, as the table's faces column does.
            faces += mesh->faceCount + mesh->polylineCount;
            points += mesh->vertexCount;
        }
        EXPECT_EQ(faces, f.faces);
        EXPECT_EQ(points, f.points);
        EXPECT_EQ(static_cast<int>(meshes.size()), f.layers);
        // Warnings are allowed; any error (kind 1) fails with its text.
        for (const LogLine& line : Log())
            EXPECT_NE(line.kind, 1) << line.text;
    }
}

TEST_F(LwoImport, RealSurfacesGiveTheirMaterials) {
    if (!fs::exists(kModels + "LWO/LWO2"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    ox_SCENE* scene = Open(kModels + "LWO/LWO2/transparency.lwo");
    ASSERT_NE(scene, nullptr);
    ox_MESH* mesh = Meshes(scene).at(0);
    auto* material = mesh->FaceMaterial(0);
    ASSERT_NE(material, nullptr);
    const ox_VECTOR diffuse = ColourOf(material, 201);
    EXPECT_NEAR(diffuse.x, 1.0f, 1e-3);
    EXPECT_NEAR(diffuse.y, 0.502f, 1e-3);
    EXPECT_NEAR(diffuse.z, 0.0f, 1e-3);
    float opacity = 0;
    material->GetProperty(210, &opacity);
    EXPECT_NEAR(opacity, 0.5f, 1e-4);
    EXPECT_EQ(material->GetProperty(224, nullptr), 256);

    scene = Open(kModels + "LWO/LWO2/sphere_with_mat_gloss_10pc.lwo");
    ASSERT_NE(scene, nullptr);
    mesh = Meshes(scene).at(0);
    material = mesh->FaceMaterial(0);
    ASSERT_NE(material, nullptr);
    // The 10 % gloss file gives 16 here, where transparency.lwo gives 256.
    EXPECT_EQ(material->GetProperty(224, nullptr), 16);

    scene = Open(kModels + "LWO/LWO2/boxuv.lwo");
    ASSERT_NE(scene, nullptr);
    mesh = Meshes(scene).at(0);
    material = mesh->FaceMaterial(0);
    ASSERT_NE(material, nullptr);
    // The channel holds the bare name boxuv.png, with no folder in front.
    EXPECT_EQ(ChannelFile(material, 0), "boxuv.png");
}

TEST_F(LwoImport, BreaksObjectsBySurface) {
    if (!fs::exists(kModels + "LWO/LWO2"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    const std::string bytes = FileBytes(kModels + "LWO/LWO2/uvtest.lwo");
    ox_SCENE* whole = nullptr;
    ASSERT_EQ(Import(bytes, &whole), 1);
    ASSERT_EQ(Meshes(whole).size(), 1u);
    // GetUsedMaterials hands back a list the caller releases; the one mesh uses 16 materials.
    ox_LIST* used = static_cast<ox_LIST*>(Meshes(whole)[0]->GetUsedMaterials());
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->GetCount(), 16);
    used->Release();

    // With breakobject set, uvtest's 16 faces (see kRealFiles) become 16 one-face meshes below an
    // empty first mesh: 17 in all.
    api_->SetOptionInt(&kLwoTypeId, "breakobject", 1);
    ox_SCENE* broken = nullptr;
    ASSERT_EQ(Import(bytes, &broken), 1);
    const std::vector<ox_MESH*> meshes = Meshes(broken);
    ASSERT_EQ(meshes.size(), 17u);
    EXPECT_EQ(meshes[0]->faceCount, 0);
    for (size_t i = 1; i < meshes.size(); ++i) {
        EXPECT_EQ(meshes[i]->faceCount, 1) << i;
        // Every part hangs below the first mesh, which keeps no face of its own.
        EXPECT_EQ(meshes[i]->Parent(), meshes[0]) << i;
    }
}

namespace {

// The first bytes of an object, its FORM size kept: the file as a cut copy leaves it.
std::string Cut(const std::string& bytes, const std::string& inside, size_t extra) {
    // Keeps everything up to extra bytes past the first match of inside, or the whole object when
    // inside is absent; the FORM header still claims the full size, so the reader meets the end of
    // the file early.
    const size_t at = bytes.find(inside);
    return at == std::string::npos ? bytes : bytes.substr(0, at + extra);
}

// True when the log holds a line of kind 1, the kind these tests treat as an error.
bool AnyError(const std::vector<LogLine>& log) {
    return std::any_of(log.begin(), log.end(), [](const LogLine& l) { return l.kind == 1; });
}

}  // namespace

TEST_F(LwoImport, HostileInputsEndWithWhatWasRead) {
    // Three tagged surfaces and a layer with the five square points, shared by most cases below.
    const std::string start = Tags({"A", "B", "C"}) + Surface("A", Colour(1, 0, 0)) + Surface("B", Colour(0, 1, 0)) +
                              Surface("C", Colour(0, 0, 1)) + Layer(1, "l") + Points(kSquare);
    const std::string tri = Polygons("FACE", {{0, 1, 2}});
    // A PNTS header claims 0x7FFFFFF0 bytes; resizing to 1024 with zeros makes the file far
    // shorter than the claim, with no polygons after it.
    std::string padded = Form(Layer(1, "l") + "PNTS" + U4(0x7FFFFFF0));
    padded.resize(1024, '\0');
    // A POLS chunk claiming 0x1000 bytes past the FORM's end is held to that end, so its triangle
    // 0, 1, 3 joins tri for 2 faces; the wrapping size gives the same. In the cut case 8 + 4 + 5
    // keeps the PTAG header, its SURF type, the first four-byte entry and one byte of the second.
    const struct {
        const char* what;
        std::string bytes;
        int result;
        int faces;
    } kCases[] = {
        {"chunk size past the FORM", Form(start + tri + "POLS" + U4(0x1000) + "FACE" + U2(3) + U2(0) + U2(1) + U2(3)), 0,
         2},
        {"points larger than the file", padded, 0, 0},
        {"polygon count past its chunk", Form(start + Chunk("POLS", "FACE" + U2(3) + U2(0) + U2(1) + U2(2) + U2(9) + U2(0))),
         1, 1},
        {"chunk size that wraps 32 bits", Form(start + tri + "POLS" + U4(0xFFFFFFF8) + "FACE" + U2(3) + U2(0) + U2(1) + U2(3)),
         0, 2},
        {"file cut inside a polygon tag",
         Cut(Form(start + Polygons("FACE", {{0, 1, 2}, {0, 2, 3}, {1, 2, 3}}) + SurfaceTags({{0, 2}, {1, 1}, {2, 1}})),
             "PTAG", 8 + 4 + 5),
         0, 3},
        {"unknown FORM type", Form(start + tri, "LWXX"), 0, 0},
    };
    // What the bytes hold is read: a chunk held to its parent's end keeps the polygons inside.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // The answer is 0 where reading had to stop short and 1 where only a polygon was lost; in
        // every case an error is logged and the faces read before it stay.
        EXPECT_EQ(Import(c.bytes, &scene), c.result);
        EXPECT_TRUE(AnyError(Log()));
        int faces = 0;
        for (ox_MESH* mesh : Meshes(scene)) {
            faces += mesh->faceCount;
            // No face is left holding a tag index where its material belongs.
            for (int f = 0; mesh->faceMaterials && f < mesh->faceCount; ++f)
                EXPECT_TRUE(mesh->faceMaterials[f] == 0 || mesh->faceMaterials[f] >= 0x10000) << f;
        }
        EXPECT_EQ(faces, c.faces);
    }
}

TEST_F(LwoImport, DropsFacesNamingMissingPointsAndKeepsTheTagsOfTheRest) {
    ox_SCENE* scene = nullptr;
    // Face 1 names point 9 of five and the first CURV line names point 5, one past the last; both
    // are dropped, and the PTAG entries still go to the polygons they were written for.
    ASSERT_EQ(Import(Form(Tags({"A", "B", "C"}) + Surface("A", Colour(1, 0, 0)) + Surface("B", Colour(0, 1, 0)) +
                          Surface("C", Colour(0, 0, 1)) + Layer(1, "l") + Points(kSquare) +
                          Polygons("FACE", {{0, 1, 2}, {0, 1, 9}, {1, 2, 3}}) + SurfaceTags({{0, 0}, {1, 1}, {2, 2}}) +
                          Polygons("CURV", {{0, 5}, {1, 2}}) + SurfaceTags({{0, 0}, {1, 1}})),
                     &scene),
              1);
    EXPECT_TRUE(AnyError(Log()));
    ox_MESH* mesh = Meshes(scene).at(0);
    // Two faces stay; the third face keeps its tag C rather than the tag of the position it moved
    // into.
    ASSERT_EQ(mesh->faceCount, 2);
    EXPECT_EQ(Sorted(FaceOf(mesh, 1)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(mesh->faceMaterials[0], reinterpret_cast<uintptr_t>(MaterialNamed(scene, "A")));
    EXPECT_EQ(mesh->faceMaterials[1], reinterpret_cast<uintptr_t>(MaterialNamed(scene, "C")));
    ASSERT_EQ(mesh->polylineCount, 1);
    // The kept line is the CURV chunk's second polyline, tagged B.
    EXPECT_EQ(mesh->lineMaterials[0], reinterpret_cast<uintptr_t>(MaterialNamed(scene, "B")));
}

// The reader driven directly in the test, on the engine the test started.
class LwoReaderDirect : public LwoImport {
protected:
    // Gives the reader code the engine's API before any test builds a TLWOReader.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LwoImport::SetUp());
        LwoSetApi(api_, nullptr);
    }
    void TearDown() override {
        // LwoLoad() is a load context shared across tests; resetting it keeps a layer filter or
        // sceneImport value set by one test out of the next, and the API is cleared only
        // afterwards.
        LwoLoad() = LwoLoadContext{};
        if (stream_)
            stream_->Release();
        LwoSetApi(nullptr, nullptr);
        LwoImport::TearDown();
    }
    // A memory stream holding the bytes, at its start.
    ox_IOSTREAM* Stream(const std::string& bytes) {
        // One stream per fixture: the previous one is released before a new one takes its place,
        // and TearDown releases the last.
        if (stream_)
            stream_->Release();
        stream_ = api_->OpenStreamA(nullptr, nullptr, 0x303);
        EXPECT_NE(stream_, nullptr);
        stream_->Write(bytes.data(), static_cast<int>(bytes.size()));
        // Rewound after writing so the reader starts at byte 0.
        stream_->Seek(0, 0);
        return stream_;
    }

    ox_IOSTREAM* stream_ = nullptr;
};

TEST_F(LwoReaderDirect, NamesTakeTheirZeroAndAnEvenCount) {
    const std::string longName(300, 'x');
    // span is the stream position after the read and kept the name's length: a name and its zero
    // are padded to an even count, so "ab" takes 4 bytes, "abc" 4, "" 2 and 300 bytes 302.
    const struct {
        std::string bytes;
        int64_t span;
        size_t kept;
    } kCases[] = {
        {S0("ab"), 4, 2},
        {S0("abc"), 4, 3},
        {S0(""), 2, 0},
        {S0(longName), 302, 300},
        {S0(std::string(1000, 'y')), 1002, 1000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.span);
        ox_IOSTREAM* in = Stream(c.bytes + "NEXT");
        TLWOReader reader(in, NewScene());
        std::string name = "left over";
        // The limit includes the four bytes of NEXT, so the read has to stop at the zero and the
        // padding, not at the limit.
        EXPECT_EQ(reader.ReadString(&name, static_cast<int64_t>(c.bytes.size()) + 4), 1);
        EXPECT_EQ(in->Tell(), c.span);
        EXPECT_EQ(name.size(), c.kept);
    }
    {
        // A name without its zero ends at the chunk's end, not in the bytes after it.
        ox_IOSTREAM* in = Stream(longName + "NEXT");
        TLWOReader reader(in, NewScene());
        std::string name;
        // With a limit of 300 and no zero, the name is all 300 bytes and the stream stops at 300,
        // before NEXT.
        EXPECT_EQ(reader.ReadString(&name, 300), 1);
        EXPECT_EQ(name, longName);
        EXPECT_EQ(in->Tell(), 300);
    }
    // A sub-chunk longer than a signed 16-bit size is passed over to its real end.
    ox_IOSTREAM* in = Stream(Sub("BLOB", std::string(40000, 'a')) + "NEXT");
    TLWOReader reader(in, NewScene());
    LwoSubChunk sub;
    ASSERT_EQ(reader.ReadSubChunkHeader(&sub, 40010), 1);
    EXPECT_EQ(reader.SkipSubChunk(sub, 40010), 1);
    // Six header bytes plus the 40000-byte body put the stream at 40006, right before NEXT; a size
    // read as signed would have gone negative.
    EXPECT_EQ(in->Tell(), 40006);
}

TEST_F(LwoReaderDirect, LayerFilterLoadsOneLayer) {
    const std::string object =
        Form(Tags({"A", "B"}) + Surface("A", Colour(1, 0, 0)) + Surface("B", Colour(0, 1, 0)) + Layer(1, "one") +
             Points(kSquare) + Polygons("FACE", {{0, 1, 2}}) + SurfaceTags({{0, 0}}) + Layer(3, "three") +
             Points(kSquare) + Polygons("FACE", {{0, 1, 2}, {1, 2, 3}}) + SurfaceTags({{0, 1}, {1, 1}}));
    // Filter -1 loads every layer; 3 loads only the layer whose LAYR number is 3, the second in
    // the file.
    const struct {
        int filter;
        std::vector<std::string> meshes;
        bool hasA;
    } kCases[] = {
        {-1, {"one", "three"}, true},
        {3, {"three"}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.filter);
        // Set in the shared load context before the reader is built; TearDown resets it.
        LwoLoad().layerFilter = c.filter;
        ox_SCENE* scene = NewScene();
        TLWOReader reader(Stream(object), scene);
        EXPECT_EQ(reader.Read(), 1);
        std::vector<std::string> names;
        for (ox_MESH* mesh : Meshes(scene))
            names.push_back(NameOf(mesh));
        EXPECT_EQ(names, c.meshes);
        // Materials only the left-out layer used go.
        EXPECT_EQ(MaterialNamed(scene, "A") != nullptr, c.hasA);
    }
}

// ---- LightWave 5 objects ---------------------------------------------------------------------------

namespace {

// A polygon of an LWOB object: its point count, points and surface; a negative surface is followed
// by the count of detail polygons.
std::string LPoly(const std::vector<int>& points, int surface, int details = -1) {
    // LWOB polygons use plain two-byte indexes; the surface is written as a 16-bit
    // two's-complement value, so -2 becomes 0xFFFE, and the detail count follows it.
    std::string out = U2(static_cast<int>(points.size()));
    for (int p : points)
        out += U2(p);
    out += U2(surface & 0xFFFF);
    if (surface < 0)
        out += U2(details);
    return out;
}
std::string Srfs(const std::vector<std::string>& names) {
    std::string body;
    for (const auto& n : names)
        body += S0(n);
    return Chunk("SRFS", body);
}
std::string LSurf(const std::string& name, const std::string& subs) { return Chunk("SURF", S0(name) + subs); }
// An LWOB COLR: three bytes from 0 to 255 and a fourth byte of zero.
std::string Rgb(int r, int g, int b) {
    return Sub("COLR", std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), '\0'});
}
// An LWOB value: the float alone, with no trailing index, unlike Value.
std::string LValue(const std::string& id, float v) { return Sub(id, F4(v)); }
// A FORM of type LWOB around the chunks.
std::string Lwob(const std::string& body) { return Form(body, "LWOB"); }

// Starts at -1 so a property that is not written reads as -1 rather than 0.
float FloatOf(MATERIAL3D* material, int id) {
    float f = -1;
    material->GetProperty(id, &f);
    return f;
}

void ExpectColour(const ox_VECTOR& c, float r, float g, float b) {
    EXPECT_NEAR(c.x, r, 1e-4);
    EXPECT_NEAR(c.y, g, 1e-4);
    EXPECT_NEAR(c.z, b, 1e-4);
}

}  // namespace

TEST_F(LwoImport, LwobSurfacesAndDetailPolygons) {
    // Surface 2 ("Half") on a quad with one detail polygon of surface 1 ("Red").
    const std::string object =
        Lwob(Srfs({"Red", "Half"}) + Points(kSquare) +
             Chunk("POLS", LPoly({0, 1, 2, 3}, -2, 1) + LPoly({0, 1, 4}, 1)) +
             LSurf("Red", Sub("TIMG", S0("early.tga")) + Rgb(255, 0, 0) + LValue("VTRN", 0.25f) +
                              Sub("FLAG", U2(0x100)) + Sub("LUMI", U2(128))) +
             LSurf("Half", Rgb(255, 0, 0) + LValue("VDIF", 0.5f)));
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(object, &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    char description[260] = {};
    EXPECT_GT(scene->GetInfo(35, description), 0);
    EXPECT_STREQ(description, "Lightwave Object");
    const std::vector<ox_MESH*> meshes = Meshes(scene);
    ASSERT_EQ(meshes.size(), 1u);
    ox_MESH* mesh = meshes[0];
    ASSERT_EQ(mesh->faceCount, 2);
    // Face 0 is the quad on surface 2 and face 1 its detail triangle on surface 1; LWOB surface
    // numbers count from 1 in SRFS order, so 1 is Red and 2 Half.
    EXPECT_EQ(Sorted(FaceOf(mesh, 0)), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Sorted(FaceOf(mesh, 1)), (std::vector<int>{0, 1, 4}));
    MATERIAL3D* red = MaterialNamed(scene, "Red");
    MATERIAL3D* half = MaterialNamed(scene, "Half");
    ASSERT_NE(red, nullptr);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(mesh->faceMaterials[0], reinterpret_cast<uintptr_t>(half));
    EXPECT_EQ(mesh->faceMaterials[1], reinterpret_cast<uintptr_t>(red));

    // Half's colour 1, 0, 0 times VDIF 0.5 gives 0.5, 0, 0; property 200 stays black.
    ExpectColour(ColourOf(half, 201), 0.5f, 0, 0);
    ExpectColour(ColourOf(half, 200), 0, 0, 0);
    ExpectColour(ColourOf(red, 201), 1, 0, 0);
    // VTRN 0.25 gives 1 - 0.25 = 0.75.
    EXPECT_NEAR(FloatOf(red, 210), 0.75f, 1e-6);
    // FLAG 0x100 sets property 223; Half, which has no FLAG, reads 0.
    EXPECT_EQ(red->GetProperty(223, nullptr), 1);
    EXPECT_EQ(half->GetProperty(223, nullptr), 0);
    // A two-byte luminosity is a fixed-point level: 128 is half.
    ExpectColour(ColourOf(red, 215), 0.5f, 0, 0);
    // An image before any texture belongs to none.
    EXPECT_EQ(ChannelFile(red, 0), "");
    // No face gets texture corners either, since no CTEX ever began a texture.
    EXPECT_EQ(mesh->texFaces, nullptr);
}

TEST_F(LwoImport, LwobChunksEndWhereTheObjectSays) {
    const std::string srfs = Srfs({"A"});
    const std::string points = Points(kSquare);
    const std::string tri = LPoly({0, 1, 2}, 1);
    // The POLS after a LAYR in an LWOB is not read; a count of 0 ends its POLS chunk and drops the
    // triangle after it; a PCHS chunk adds a patch after the face; a SURF ending in four bytes,
    // too few for a six-byte sub-chunk header, answers 0 but keeps the face.
    const struct {
        const char* name;
        std::string object;
        int result;
        int faces;
    } kCases[] = {
        {"layer after the polygons", Lwob(srfs + points + Chunk("POLS", tri) + Chunk("LAYR", U2(1) + U2(1) + S0("x")) +
                                          Chunk("POLS", tri)),
         1, 1},
        {"polygon of no points", Lwob(srfs + points + Chunk("POLS", tri + U2(0) + tri)), 1, 1},
        {"faces then patches", Lwob(srfs + points + Chunk("POLS", tri) + Chunk("PCHS", LPoly({0, 1, 2, 3}, 1))), 1, 2},
        {"surface cut short", Lwob(srfs + points + Chunk("POLS", tri) + LSurf("A", Rgb(0, 255, 0) + U4(0))), 0, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(Import(c.object, &scene), c.result);
        const std::vector<ox_MESH*> meshes = Meshes(scene);
        ASSERT_EQ(meshes.size(), 1u);
        ox_MESH* mesh = meshes[0];
        ASSERT_EQ(mesh->faceCount, c.faces);
        // The first chunk's face stays first; every face holds a material, never a surface number.
        EXPECT_EQ(Sorted(FaceOf(mesh, 0)), (std::vector<int>{0, 1, 2}));
        MATERIAL3D* a = MaterialNamed(scene, "A");
        // Every face's material must be the pointer to A, including the patch.
        for (int f = 0; f < mesh->faceCount; ++f)
            EXPECT_EQ(mesh->faceMaterials[f], reinterpret_cast<uintptr_t>(a)) << f;
        if (c.faces == 2) {
            EXPECT_EQ(Sorted(FaceOf(mesh, 1)), (std::vector<int>{0, 1, 2, 3}));
            // The PCHS polygon carries 0x800 like an LWO2 patch; the POLS face does not.
            EXPECT_EQ(mesh->faceFlags[0] & 0x800, 0u);
            EXPECT_EQ(mesh->faceFlags[1] & 0x800, 0x800u);
        }
    }
}

TEST_F(LwoImport, LayeredObjectGivesAMeshPerLayerAndItsMaterialsOnce) {
    const std::string tri = Chunk("POLS", LPoly({0, 1, 2}, 1));
    // In this form LAYR holds a number, a flag word and a name, with no pivot; front has flag 1
    // and back 0, and only the first layer carries SRFS.
    const std::string object = Form(Chunk("LAYR", U2(1) + U2(1) + S0("front")) + Srfs({"Skin"}) + Points(kSquare) +
                                        tri + Chunk("LAYR", U2(2) + U2(0) + S0("back")) + Points(kSquare) + tri,
                                    "LWLO");
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(object, &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    char description[260] = {};
    EXPECT_GT(scene->GetInfo(35, description), 0);
    EXPECT_STREQ(description, "LW Layered Object");
    const std::vector<ox_MESH*> meshes = Meshes(scene);
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(NameOf(meshes[0]), "front");
    EXPECT_EQ(NameOf(meshes[1]), "back");
    // The LAYR flag word comes back through property 100: 1 for front, 0 for back.
    EXPECT_EQ(meshes[0]->GetProperty(100, nullptr), 1);
    EXPECT_EQ(meshes[1]->GetProperty(100, nullptr), 0);
    int skins = 0;
    // Counts materials named Skin: the second layer's surface 1 has to reuse the first layer's
    // material rather than add another.
    for (int i = 0; i < scene->Materials()->Count(); ++i)
        skins += NameOf(static_cast<MATERIAL3D*>(scene->Materials()->Get(i))) == "Skin";
    EXPECT_EQ(skins, 1);
    MATERIAL3D* skin = MaterialNamed(scene, "Skin");
    for (ox_MESH* mesh : meshes) {
        ASSERT_EQ(mesh->faceCount, 1);
        EXPECT_EQ(mesh->faceMaterials[0], reinterpret_cast<uintptr_t>(skin));
    }
}

TEST_F(LwoImport, ACutSurfaceEndsTheSurfacesOfItsLayerOnly) {
    // The first layer's SURF ends four bytes into a sub-chunk header; the layer after it is read.
    const std::string object =
        Form(Chunk("LAYR", U2(1) + U2(1) + S0("front")) + Srfs({"A", "B"}) + Points(kSquare) +
                 Chunk("POLS", LPoly({0, 1, 2}, 1)) + LSurf("A", Rgb(0, 255, 0) + U4(0)) + LSurf("B", Rgb(0, 0, 255)) +
                 Chunk("LAYR", U2(2) + U2(1) + S0("back")) + Points(kSquare) + Chunk("POLS", LPoly({0, 1, 2, 3}, 2)),
             "LWLO");
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(object, &scene), 1);
    // 128 is where the SURF chunk starts: 12 bytes of FORM header, then LAYR 18, SRFS 12, PNTS 68
    // and POLS 18.
    EXPECT_EQ(Log(), (std::vector<LogLine>{{2, "lwo: chunk SURF at 128 is cut short: the rest of the layer is not read"}}));
    const std::vector<ox_MESH*> meshes = Meshes(scene);
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(NameOf(meshes[0]), "front");
    EXPECT_EQ(NameOf(meshes[1]), "back");
    MATERIAL3D* a = MaterialNamed(scene, "A");
    MATERIAL3D* b = MaterialNamed(scene, "B");
    ASSERT_EQ(meshes[0]->faceCount, 1);
    EXPECT_EQ(meshes[0]->faceMaterials[0], reinterpret_cast<uintptr_t>(a));
    ASSERT_EQ(meshes[1]->faceCount, 1);
    EXPECT_EQ(Sorted(FaceOf(meshes[1], 0)), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(meshes[1]->faceMaterials[0], reinterpret_cast<uintptr_t>(b));
    // What the cut surface gave before its end stays; the surface after it in its layer is not read.
    ExpectColour(ColourOf(a, 201), 0, 1, 0);
    const ox_VECTOR blue = ColourOf(b, 201);
    // B's SURF came after the cut one in the first layer, so B has a material, which the back face
    // uses, but not its blue.
    EXPECT_FALSE(blue.x == 0 && blue.y == 0 && blue.z == 1);
}

namespace {

std::pair<float, float> PairOf(ox_ARRAY2D* pairs, int id) {
    // Walks id steps from the head of the pair list; (-99, -99) when the list is shorter, a value
    // no projection here gives.
    ox_PAIRNODE* node = pairs->GetFirst();
    for (int i = 0; node && i < id; ++i)
        node = node->next;
    if (!node)
        return {-99, -99};
    float uv[2];
    // The node's value is copied out as two floats.
    std::memcpy(uv, node->v, sizeof uv);
    return {uv[0], uv[1]};
}

}  // namespace

TEST_F(LwoReaderDirect, ProjectionsAnglesAndTheSeam) {
    ox_ARRAY2D* pairs = api_->CreateARRAY2D();
    ASSERT_NE(pairs, nullptr);
    LwobTexture planar{};
    // Size 2 on every axis, so a coordinate of 1 lands half a unit from the centre 0.5.
    planar.size[0] = planar.size[1] = planar.size[2] = 2;
    // Coordinates 1, 1 give (1, 0) and -1, -1 give (0, 1): u rises with the first and v falls with
    // the second, each by value / size from 0.5.
    EXPECT_EQ(PairOf(pairs, LwobPlanarUV(kLwobAxisZ, 1, 1, 0, &planar, pairs)), (std::pair<float, float>{1, 0}));
    EXPECT_EQ(PairOf(pairs, LwobPlanarUV(kLwobAxisZ, -1, -1, 0, &planar, pairs)), (std::pair<float, float>{0, 1}));
    // A later axis bit wins; a size of 0 counts as 1 and divides nothing by zero.
    LwobTexture flat{};
    // The Z bit wins over X; size 0 counts as 1, so 0.25, 0.25 gives 0.5 + 0.25 = 0.75 and 0.5 -
    // 0.25 = 0.25, and the third coordinate 9 plays no part.
    EXPECT_EQ(PairOf(pairs, LwobPlanarUV(kLwobAxisX | kLwobAxisZ, 0.25f, 0.25f, 9, &flat, pairs)),
              (std::pair<float, float>{0.75f, 0.25f}));
    // A cylinder with zero sizes and a point lying on its axis must still give finite values.
    const std::pair<float, float> cylinder = PairOf(pairs, LwobCylindricalUV(kLwobAxisY, 0, 5, 0, &flat, pairs));
    EXPECT_TRUE(std::isfinite(cylinder.first) && std::isfinite(cylinder.second));
    // Equal pairs share one index.
    EXPECT_EQ(LwobPlanarUV(kLwobAxisZ, 1, 1, 0, &planar, pairs), 0);
    pairs->Release();

    // AngleOf360 returns 2π, not 0, for the direction (1, 0); AngleOf returns signed angles, -π/2
    // for (0, -1).
    EXPECT_DOUBLE_EQ(AngleOf360(1, 0), 2 * M_PI);
    EXPECT_DOUBLE_EQ(AngleOf(-1, 0), M_PI);
    EXPECT_DOUBLE_EQ(AngleOf360(0, -1), 4.71238898038469);
    EXPECT_DOUBLE_EQ(AngleOf(0, -1), -M_PI / 2);
    EXPECT_DOUBLE_EQ(AngleOf(1, 1), M_PI / 4);
    const float tie[3] = {1, -1, 0.5f}, upward[3] = {0.1f, -2, 1};
    // A tie in magnitude, 1 against -1, goes to the lower axis; otherwise the largest magnitude
    // wins, -2 on y.
    EXPECT_EQ(DominantAxis(tie), 0);
    EXPECT_EQ(DominantAxis(upward), 1);

    // A face across the seam: u 0.95 and 0.05 become 0.95 and 1.05 with "chkwrap", stay without.
    for (int chkwrap : {1, 0}) {
        SCOPED_TRACE(chkwrap);
        // Set on each pass; DeleteOption after the loop keeps the setting out of later tests.
        api_->SetOptionInt(&kLwoTypeId, "chkwrap", chkwrap);
        ox_SCENE* scene = NewScene();
        // An empty stream: the reader is built only so FixWrap can be called.
        TLWOReader reader(Stream(""), scene);
        ox_MESH* mesh = scene->CreateMesh();
        ASSERT_TRUE(mesh->SetVertexCount(3, 0));
        ASSERT_TRUE(mesh->SetFaceCount(1, 3, 0));
        ASSERT_TRUE(mesh->CreateTexFaces(1, 0));
        ox_ARRAY2D* seam = api_->CreateARRAY2D();
        // Corner 1's u of 0.05 lies across the seam from the others' 0.95; with chkwrap it becomes
        // 1.05, next to them.
        const float corners[3][2] = {{0.95f, 0.2f}, {0.05f, 0.2f}, {0.95f, 0.6f}};
        for (int j = 0; j < 3; ++j) {
            mesh->faces[0][j] = j;
            // Add writes the pair's index into the face's texture corner.
            seam->Add(corners[j], &mesh->texFaces[0][j]);
        }
        seam->CopyTo(mesh);
        reader.FixWrap(mesh, 1, seam, nullptr);
        EXPECT_EQ(PairOf(seam, mesh->texFaces[0][0]).first, 0.95f);
        EXPECT_NEAR(PairOf(seam, mesh->texFaces[0][1]).first, chkwrap ? 1.05f : 0.05f, 1e-6);
        EXPECT_EQ(PairOf(seam, mesh->texFaces[0][2]).first, 0.95f);
        seam->Release();
    }
    api_->DeleteOption(&kLwoTypeId, "chkwrap");
}

TEST_F(LwoImport, LwobTexturesProjectOrWarn) {
    // A quad and a two-point polygon, both on surface T.
    const std::string body = Srfs({"T"}) + Points(kSquare) + Chunk("POLS", LPoly({0, 1, 2, 3}, 1) + LPoly({0, 1}, 1));
    // Builds the same object with only the CTEX mapping name changed.
    auto textured = [&](const std::string& mapping) {
        return Lwob(body + LSurf("T", Sub("CTEX", S0(mapping)) + Sub("TIMG", S0("D:\\maps\\wood.tga")) +
                                          Sub("TFLG", U2(4)) + Sub("TSIZ", F4(1) + F4(1) + F4(1))));
    };
    ox_SCENE* scene = nullptr;
    // A lower-case mapping name: it is recognised regardless of case, as the capitalised "Planar
    // Image Map" below shows.
    ASSERT_EQ(Import(textured("planar image map"), &scene), 1);
    ox_MESH* mesh = Meshes(scene)[0];
    MATERIAL3D* t = MaterialNamed(scene, "T");
    // The engine keeps names with '/'.
    EXPECT_EQ(ChannelFile(t, 0), "D:/maps/wood.tga");
    // The texture records went with the reader.
    EXPECT_EQ(t->PluginData(), nullptr);
    ASSERT_NE(mesh->texFaces, nullptr);
    // Four coordinates, one for each quad corner; the two-point face adds none.
    ASSERT_EQ(mesh->texCoordCount, 4);
    ASSERT_NE(mesh->texFaces[0], nullptr);
    // The two-point face gets none.
    EXPECT_EQ(mesh->FaceLength(1), 2);

    OxClearMessageLog();
    ASSERT_EQ(Import(textured("Weird Map"), &scene), 1);
    mesh = Meshes(scene)[0];
    // An unknown mapping gives no coordinates and a single warning naming it.
    EXPECT_EQ(mesh->texCoordCount, 0);
    EXPECT_EQ(Log(), (std::vector<LogLine>{{2, "unsupported \"Weird Map\" texture mapping"}}));

    // Two colour textures: the later image names the channel, the first texture is projected.
    OxClearMessageLog();
    // Two CTEX blocks: the second TIMG replaces the channel's name, the first texture's planar
    // projection still gives the coordinates, and the second's unknown mapping logs nothing.
    const std::string two =
        Lwob(body + LSurf("T", Sub("CTEX", S0("Planar Image Map")) + Sub("TIMG", S0("first.tga")) + Sub("TFLG", U2(4)) +
                                   Sub("CTEX", S0("Weird Map")) + Sub("TIMG", S0("second.tga"))));
    ASSERT_EQ(Import(two, &scene), 1);
    mesh = Meshes(scene)[0];
    EXPECT_EQ(ChannelFile(MaterialNamed(scene, "T"), 0), "second.tga");
    EXPECT_EQ(mesh->texCoordCount, 4);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
}

namespace {

const struct RealLwob {
    const char* path;
    int triangles;  // the sum over faces of (corners - 2)
    int points;
} kRealLwobFiles[] = {
    {"ConcavePolygon.lwo", 64, 64},
    {"MappingModes/bluewithcylindrictexz.lwo", 12, 8},
    {"formatDetection", 22, 24},
    {"sphere_with_mat_gloss_10pc.lwo", 528, 266},
    {"sphere_with_mat_gloss_50pc.lwo", 528, 266},
};

// The vertices of an OBJ file.
std::vector<ox_VECTOR> ObjPoints(const std::string& path) {
    // Reads only lines that start with "v "; the classic locale keeps '.' as the decimal point
    // whatever the process locale is.
    std::vector<ox_VECTOR> points;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("v ", 0) == 0) {
            std::istringstream fields(line.substr(2));
            fields.imbue(std::locale::classic());
            ox_VECTOR p{};
            fields >> p.x >> p.y >> p.z;
            points.push_back(p);
        }
    return points;
}


// Per-axis tolerance of 1e-4, since the two readers' floats need not agree bit for bit; point
// order does not matter.
bool Contains(const std::vector<ox_VECTOR>& set, const ox_VECTOR& p) {
    return std::any_of(set.begin(), set.end(), [&](const ox_VECTOR& q) {
        return std::fabs(p.x - q.x) < 1e-4f && std::fabs(p.y - q.y) < 1e-4f && std::fabs(p.z - q.z) < 1e-4f;
    });
}

}  // namespace

TEST_F(LwoImport, ReadsEveryRealLwobObjectAsTheSecondOpinionDoes) {
    const std::string folder = kModels + "LWO/LWOB/";
    if (!fs::exists(folder))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    // Without osgconv the counts are still checked, and the left-out comparison is reported at the
    // end.
    const std::string osgconv = FindTool("osgconv");
    SkippedCases skipped;
    if (osgconv.empty())
        skipped.Add("every file's comparison with osgconv", "OpenSceneGraph's osgconv is not installed");
    for (const RealLwob& f : kRealLwobFiles) {
        SCOPED_TRACE(f.path);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(FileBytes(folder + f.path), &scene), 1);
        for (const LogLine& line : Log())
            EXPECT_NE(line.kind, 1) << line.text;
        int triangles = 0;
        std::vector<ox_VECTOR> ours;
        for (ox_MESH* mesh : Meshes(scene)) {
            // A face of n corners counts n - 2: a quad adds 2, a triangle 1.
            for (int face = 0; face < mesh->faceCount; ++face)
                triangles += mesh->FaceLength(face) - 2;
            ours.insert(ours.end(), mesh->vertices, mesh->vertices + mesh->vertexCount);
        }
        EXPECT_EQ(triangles, f.triangles);
        EXPECT_EQ(static_cast<int>(ours.size()), f.points);
        if (osgconv.empty())
            continue;
        // The second opinion picks its reader by extension.
        const std::string in = dir_.File("second.lwo"), out = dir_.File("second.obj");
        // Copied under a .lwo name because the second opinion picks its reader by extension and
        // formatDetection has none; the old OBJ is removed so that a failed run cannot pass on
        // stale output.
        fs::copy_file(folder + f.path, in, fs::copy_options::overwrite_existing);
        fs::remove(out);
        // Paths are single-quoted for the shell; output is discarded and only the exit status
        // counts.
        ASSERT_EQ(std::system(("'" + osgconv + "' '" + in + "' '" + out + "' >/dev/null 2>&1").c_str()), 0);
        const std::vector<ox_VECTOR> theirs = ObjPoints(out);
        // Both directions: every point read here must be among osgconv's and every point of
        // osgconv's among ours, compared as sets.
        for (const ox_VECTOR& p : ours)
            EXPECT_TRUE(Contains(theirs, p)) << p.x << ' ' << p.y << ' ' << p.z;
        for (const ox_VECTOR& p : theirs)
            EXPECT_TRUE(Contains(ours, p)) << p.x << ' ' << p.y << ' ' << p.z;
    }
    // Marks the test skipped after the checks when the comparison was left out.
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

TEST_F(LwoImport, RealCylindricalLwobSurface) {
    const std::string path = kModels + "LWO/LWOB/MappingModes/bluewithcylindrictexz.lwo";
    if (!fs::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    // Opened as the viewer does, so that the engine prepares the material.
    ox_SCENE* scene = Open(path);
    ASSERT_NE(scene, nullptr);
    const std::vector<ox_MESH*> meshes = Meshes(scene);
    ASSERT_EQ(meshes.size(), 1u);
    ox_MESH* mesh = meshes[0];
    ASSERT_EQ(mesh->faceCount, 6);
    MATERIAL3D* material = mesh->FaceMaterial(0);
    ASSERT_NE(material, nullptr);
    // The file's colour bytes 0, 128 and 192 divided by 255.
    ExpectColour(ColourOf(material, 201), 0, 128 / 255.0f, 192 / 255.0f);
    EXPECT_EQ(material->GetProperty(224, nullptr), 64);
    EXPECT_NE(ChannelFile(material, 0), "");
    ASSERT_NE(mesh->texFaces, nullptr);
    for (int face = 0; face < mesh->faceCount; ++face) {
        ASSERT_NE(mesh->texFaces[face], nullptr) << face;
        for (int j = 0; j < mesh->FaceLength(face); ++j) {
            const int index = mesh->texFaces[face][j];
            // Every corner has to name a coordinate below texCoordCount.
            EXPECT_TRUE(index >= 0 && index < mesh->texCoordCount) << face << ' ' << j;
        }
    }
}

TEST_F(LwoImport, HostileLwobInputsAreRefusedOrClamped) {
    const std::string srfs = Srfs({"A"});
    const std::string points = Points(kSquare);
    // message is a fragment searched for in every log line, and faces the count that must stay.
    const struct {
        const char* name;
        std::string object;
        int faces;
        std::string message;
    } kCases[] = {
        {"polygon chunk larger than the file",
         Lwob(srfs + points + "POLS" + U4(4000) + LPoly({0, 1, 2}, 1)), 1, "File read error"},
        {"corner count past the body", Lwob(srfs + points + Chunk("POLS", LPoly({0, 1, 2}, 1) + U2(40) + U2(1))), 1,
         "runs past the chunk's end"},
        {"corner index beyond the points", Lwob(srfs + points + Chunk("POLS", LPoly({0, 1, 9}, 1) + LPoly({0, 1, 2}, 1))),
         1, "name points beyond"},
        {"polygon of more points than a face holds",
         Lwob(srfs + points + Chunk("POLS", LPoly(std::vector<int>(16384, 0), 1) + LPoly({0, 1, 2}, 1))), 1,
         "more than 16383 points"},
        {"surface beyond the surfaces", Lwob(srfs + points + Chunk("POLS", LPoly({0, 1, 2}, 7))), 1,
         "Invalid material index in polygon definition"},
        {"image name of 10,000 bytes",
         Lwob(srfs + points + Chunk("POLS", LPoly({0, 1, 2}, 1)) +
              LSurf("A", Sub("CTEX", S0("Planar Image Map")) + Sub("TIMG", S0(std::string(10000, 'n'))))),
         1, "is cut to 259"},
    };
    // A POLS claiming 4000 bytes is cut by the file yet keeps its polygon; 40 corners with one
    // index left run past; point 9 of five is refused; 16384 corners is one past the 16383 a face
    // holds; surface 7 of one is refused; a 10,000-byte image name is cut to 259.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // The answer is not checked: some cases stop the read and others only log.
        Import(c.object, &scene);
        const std::vector<ox_MESH*> meshes = Meshes(scene);
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0]->faceCount, c.faces);
        for (int f = 0; f < meshes[0]->faceCount; ++f)
            EXPECT_GE(meshes[0]->faceMaterials[f], 0x10000u);
        bool found = false;
        for (const LogLine& line : Log())
            found = found || line.text.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << ::testing::PrintToString(Log());
    }
}

TEST_F(LwoImport, LwobProjectionPassesOverFacesAShorterPointChunkLeftBehind) {
    // The polygons are checked against the first point chunk; a second one of three points leaves
    // the second triangle naming point 4 when the texture is projected.
    const std::vector<ox_VECTOR> three = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // Planar and cubic mappings each have to pass over the triangle that names point 4 of three.
    for (const char* mapping : {"Planar Image Map", "Cubic Image Map"}) {
        SCOPED_TRACE(mapping);
        const std::string object =
            Lwob(Srfs({"T"}) + Points(kSquare) + Chunk("POLS", LPoly({0, 1, 2}, 1) + LPoly({0, 1, 4}, 1)) +
                 Points(three) +
                 LSurf("T", Sub("CTEX", S0(mapping)) + Sub("TIMG", S0("wood.tga")) + Sub("TFLG", U2(4))));
        ox_SCENE* scene = nullptr;
        Import(object, &scene);
        const std::vector<ox_MESH*> meshes = Meshes(scene);
        ASSERT_EQ(meshes.size(), 1u);
        ox_MESH* mesh = meshes[0];
        // The later three-point chunk replaced the five points.
        ASSERT_EQ(mesh->vertexCount, 3);
        ASSERT_EQ(mesh->faceCount, 2);
        // Only the whole triangle is projected (on z, size 1): u = x + 0.5 at its three corners.
        ASSERT_NE(mesh->texFaces, nullptr);
        // Three coordinates, one per corner of the first triangle; the second triangle gets none.
        ASSERT_EQ(mesh->texCoordCount, 3);
        ASSERT_NE(mesh->texFaces[0], nullptr);
        for (int k = 0; k < 3; ++k) {
            const int point = mesh->faces[0][k];
            const int index = mesh->texFaces[0][k];
            ASSERT_TRUE(index >= 0 && index < mesh->texCoordCount) << k;
            // The corner's u is its point's x plus 0.5; the point is looked up through the face
            // because the load may turn it.
            EXPECT_FLOAT_EQ(mesh->texCoords[2 * index], three[static_cast<size_t>(point)].x + 0.5f) << k;
        }
    }
}

// ---- Vertex maps and image projections of layered objects ---------------------------------------

namespace {

std::string PivotLayer(int number, const std::string& name, float x) {
    // An LWO2 LAYR: number, flags 0, pivot (x, 0, 0), then the name.
    return Chunk("LAYR", U2(number) + U2(0) + F4(x) + F4(0) + F4(0) + S0(name));
}
// A VMAP: per entry a point and its values.
std::string VertexMap(const std::string& type, int dimension, const std::string& name,
                      const std::vector<std::pair<int, std::vector<float>>>& entries) {
    // Each entry is a point index followed by its floats.
    std::string body = type + U2(dimension) + S0(name);
    for (const auto& [point, values] : entries) {
        body += VX(point);
        for (float v : values)
            body += F4(v);
    }
    return Chunk("VMAP", body);
}
std::string Vmad(const std::string& name, const std::vector<std::tuple<int, int, float, float>>& entries) {
    // A two-value TXUV VMAD: each entry corrects one point's coordinate on one polygon only.
    std::string body = "TXUV" + U2(2) + S0(name);
    for (const auto& [point, polygon, u, v] : entries)
        body += VX(point) + VX(polygon) + F4(u) + F4(v);
    return Chunk("VMAD", body);
}

// The (u, v) of a face corner's texture coordinate; (-99, -99) when it has none.
std::pair<float, float> CornerUV(ox_MESH* mesh, int face, int corner) {
    // (-99, -99) also when the corner's index lies outside texCoordCount, so a bad index fails the
    // comparison instead of reading stray memory.
    if (!mesh->texFaces || !mesh->texFaces[face] || !mesh->texCoords)
        return {-99, -99};
    const int index = mesh->texFaces[face][corner];
    if (index < 0 || index >= mesh->texCoordCount)
        return {-99, -99};
    return {mesh->texCoords[2 * index], mesh->texCoords[2 * index + 1]};
}

// The name of the array with that id, empty when there is none.
std::string ArrayName(ox_MESH* mesh, int id) {
    const ox_ARRAYDESC* array = mesh->FindArray(id);
    return array ? array->name.Ansi() : std::string();
}

using UV = std::pair<float, float>;

}  // namespace

TEST_F(LwoReaderDirect, VertexMapsGiveCoordinatesColoursWeightsAndPivots) {
    // Layer 1: faces 0..5 share point 12; face 6 has a surface whose image names a UV map that only
    // layer 2 holds. Layer 2 sits on the pivot (1, 0, 0).
    std::vector<ox_VECTOR> points;
    // Point i sits at (i, 1, 0); 13 points, so point 12 can be shared by the six fan faces.
    for (int i = 0; i < 13; ++i)
        points.push_back({static_cast<float>(i), 1, 0});
    std::vector<std::vector<int>> faces;
    for (int f = 0; f < 6; ++f)
        faces.push_back({f, f + 1, 12});
    faces.push_back({0, 1, 2});
    std::vector<std::pair<int, std::vector<float>>> uv;
    // The uv map gives point i (0.05 i, 0.25): point 12 gets 0.6.
    for (int i = 0; i < 13; ++i)
        uv.push_back({i, {0.05f * static_cast<float>(i), 0.25f}});
    const std::string bytes =
        Form(Tags({"Own", "Far"}) + Surface("Own", Colour(1, 1, 1)) +
             Surface("Far", Colour(1, 1, 1) + ImageBlock("COLR", Sub("PROJ", U2(5)) + Sub("VMAP", S0("far")))) +
             PivotLayer(1, "body", 0) + Points(points) + Polygons("FACE", faces) +
             SurfaceTags({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 1}}) +
             VertexMap("TXUV", 2, "uv", uv) + Vmad("uv", {{12, 5, 0.9f, 0.1f}}) +
             // Newer than "uv", so it would be taken if a TXUV map of three values were kept.
             VertexMap("TXUV", 3, "bad", {{12, {7, 7, 7}}}) +
             VertexMap("RGB ", 4, "paint", {{0, {1, 0, 0, 0.5f}}, {3, {0, 1, 0, 0.25f}}, {99, {0, 0, 1, 0}}}) +
             VertexMap("WGHT", 1, "arm", {{1, {0.5f}}}) + VertexMap("WGHT", 1, "leg", {{2, {0.75f}}, {4, {1}}}) +
             PivotLayer(2, "other", 1) + Points({{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}) + Polygons("FACE", {{0, 1, 2}}) +
             VertexMap("TXUV", 2, "far", {{0, {0.1f, 0.2f}}, {1, {0.3f, 0.4f}}, {2, {0.5f, 0.5f}}}));

    // Loaded as an object (0) and as part of a scene (1); only the pivot checks at the end differ.
    for (int sceneImport : {0, 1}) {
        SCOPED_TRACE(sceneImport);
        LwoLoad().sceneImport = sceneImport;
        ox_SCENE* scene = NewScene();
        TLWOReader reader(Stream(bytes), scene);
        ASSERT_EQ(reader.Read(), 1);
        ASSERT_EQ(reader.Meshes()->GetCount(), 2);
        auto* body = static_cast<ox_MESH*>(reader.Meshes()->Get(0));
        auto* other = static_cast<ox_MESH*>(reader.Meshes()->Get(1));

        // The corrected corner is face 5's corner on point 12 and no other.
        for (int f = 0; f < 6; ++f) {
            // v is flipped on load, so 0.25 is stored as 0.75; corner 0 of face f sits on point f.
            EXPECT_EQ(CornerUV(body, f, 0), (UV{0.05f * static_cast<float>(f), 0.75f})) << f;
            // The VMAD names point 12 on polygon 5 with (0.9, 0.1), stored flipped as (0.9, 0.9);
            // the other faces keep the map's (0.6, 0.75).
            EXPECT_EQ(CornerUV(body, f, 2), (f == 5 ? UV{0.9f, 0.9f} : UV{0.6f, 0.75f})) << f;
        }
        // Face 6 takes layer 2's map by point index.
        EXPECT_EQ(CornerUV(body, 6, 0), (UV{0.1f, 0.8f}));
        EXPECT_EQ(CornerUV(body, 6, 1), (UV{0.3f, 0.6f}));
        EXPECT_EQ(CornerUV(body, 6, 2), (UV{0.5f, 0.5f}));

        // Colours: mapped points as the map says, the others opaque white; the point beyond the
        // points is passed over.
        ASSERT_EQ(body->colourCount, 13);
        ASSERT_NE(body->vertexAlpha, nullptr);
        ExpectColour(body->colours[0], 1, 0, 0);
        ExpectColour(body->colours[3], 0, 1, 0);
        ExpectColour(body->colours[5], 1, 1, 1);
        // The map's fourth value is the alpha: 0.5 for point 0, 0.25 for point 3, and 1 where no
        // entry exists.
        EXPECT_EQ(body->vertexAlpha[0], 0.5f);
        EXPECT_EQ(body->vertexAlpha[3], 0.25f);
        EXPECT_EQ(body->vertexAlpha[5], 1.0f);
        EXPECT_NE(body->colourFaces, nullptr);

        // Weights: the newest map first.
        ASSERT_EQ(body->GetArrayCountById(1100), 2);
        ASSERT_EQ(body->GetArrayCountById(1101), 1);
        EXPECT_EQ(ArrayName(body, 1100), "leg");
        EXPECT_EQ(ArrayName(body, 1101), "arm");
        const ox_ARRAYDESC* leg = body->FindArray(1100);
        int32_t point;
        float weight;
        // Entries are 8 bytes, a 32-bit point then a float: offset 8 is leg's second entry, point
        // 4 with weight 1.
        std::memcpy(&point, static_cast<const char*>(leg->data) + 8, 4);
        std::memcpy(&weight, static_cast<const char*>(leg->data) + 12, 4);
        EXPECT_EQ(point, 4);
        EXPECT_EQ(weight, 1.0f);

        // The pivot becomes the node's origin unless a scene places the object.
        ox_MATRIX matrix;
        other->GetMatrix(&matrix);
        // Layer 2's pivot x is 1: as an object, its vertex at x 2 moves to 1 and the node is
        // placed at 1; under a scene the vertices stay put and the matrix keeps 0.
        EXPECT_EQ(other->vertices[0].x, sceneImport ? 2.0f : 1.0f);
        EXPECT_EQ(matrix.m[3][0], sceneImport ? 0.0 : 1.0);
        // Layer 1's pivot of 0 changes nothing, so point 1 stays at x 1.
        EXPECT_EQ(body->vertices[1].x, 1.0f);
    }
}

namespace {

std::string Tmap(const std::string& parts) { return Sub("TMAP", parts); }
std::string Vec(const std::string& id, float x, float y, float z) { return Sub(id, F4(x) + F4(y) + F4(z)); }
// PROJ and AXIS sub-chunks of one two-byte value each.
std::string Projection(int kind, int axis) { return Sub("PROJ", U2(kind)) + Sub("AXIS", U2(axis)); }

// One triangle with a surface of the given blocks; the first corner is the probe point.
std::string ProbeObject(const ox_VECTOR& probe, const std::vector<ox_VECTOR>& rest, const std::string& blocks,
                        const std::string& maps = "") {
    // The maps go after the polygon tags, inside the probe layer unless they begin a layer of
    // their own.
    return Form(Tags({"S"}) + Surface("S", Colour(1, 1, 1) + blocks) + Layer(1, "probe") +
                Points({probe, rest[0], rest[1]}) + Polygons("FACE", {{0, 1, 2}}) + SurfaceTags({{0, 0}}) + maps);
}

}  // namespace

TEST_F(LwoImport, ImageProjectionsOfSurfaces) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const struct {
        const char* what;
        ox_VECTOR probe;
        std::vector<ox_VECTOR> rest;
        std::string blocks;
        float u, v;  // -1: only finite
        const char* description;
        std::string more = "";  // chunks after the probe layer
    } cases[] = {
        {"planar z, size 2", {1, -1, 0}, {{0, 0, 0}, {0, 1, 0}},
         ImageBlock("COLR", Projection(0, 2) + Tmap(Vec("CNTR", 0, 0, 0) + Vec("SIZE", 2, 2, 2))), 1.0f, 2.0f,
         "MAP:Planar\r\n"},
        {"cylindrical y on +x, wrap 2", {1, 0, 0}, {{1, 0.5f, 0.01f}, {1, 1, 0.01f}},
         ImageBlock("COLR", Projection(1, 1) + Sub("WRPW", F4(2))), 1.5f, 1.5f, "MAP:Cylindrical\r\n"},
        {"spherical y pole", {0, 1, 0}, {{0.01f, 0.99f, 0}, {0.01f, 0.99f, 0.01f}},
         ImageBlock("COLR", Projection(2, 1)), -1, 0.0f, "MAP:Spherical\r\n"},
        // A second layer uses the material too: one message all the same.
        {"front acts as planar", {1, -1, 0}, {{0, 0, 0}, {0, 1, 0}},
         ImageBlock("COLR", Projection(4, 2) + Tmap(Vec("SIZE", 2, 2, 2))), 1.0f, 2.0f, "MAP:Front\r\n",
         Layer(2, "second") + Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) + Polygons("FACE", {{0, 1, 2}}) +
             SurfaceTags({{0, 0}})},
        {"the colour block wins over the bump block", {1, -1, 0}, {{0, 0, 0}, {0, 1, 0}},
         ImageBlock("BUMP", Projection(0, 0)) + ImageBlock("COLR", Projection(0, 2) + Tmap(Vec("SIZE", 2, 2, 2))),
         1.0f, 2.0f, "MAP:Planar\r\n"},
        {"cubic on a z-facing face", {1, -1, 0}, {{0, 0, 0}, {0, 1, 0}},
         ImageBlock("COLR", Projection(3, 0) + Tmap(Vec("SIZE", 2, 2, 2))), 1.0f, 1.0f, "MAP:Cubic\r\n"},
        {"planar x with a quarter turn of heading", {0, -1, -1}, {{0, 0, 0}, {0, 1, 0}},
         ImageBlock("COLR", Projection(0, 0) + Tmap(Vec("ROTA", static_cast<float>(M_PI / 2), 0, 0))), -1, 2.5f,
         "MAP:Planar\r\n"},
        {"huge and NaN wraps", {1, 0, 0}, {{1, 0.5f, 0.01f}, {1, 1, 0.01f}},
         ImageBlock("COLR", Projection(1, 1) + Sub("WRPW", F4(1e30f)) + Sub("WRPH", F4(nan))), 0.75f, -1,
         "MAP:Cylindrical\r\n"},
        {"zero and infinite sizes, NaN centre", {1, -1, 0}, {{0, 0, 0}, {0, 1, 0}},
         ImageBlock("COLR", Projection(0, 2) + Tmap(Vec("SIZE", 0, inf, 2) + Vec("CNTR", nan, 0, 0))), 1.5f, 2.5f,
         "MAP:Planar\r\n"},
        {"spherical with a NaN wrap", {0, 1, 0}, {{0.01f, 0.99f, 0}, {0.01f, 0.99f, 0.01f}},
         ImageBlock("COLR", Projection(2, 1) + Sub("WRPH", F4(nan)) + Sub("WRPW", F4(-inf))), -1, 0.0f,
         "MAP:Spherical\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(ProbeObject(c.probe, c.rest, c.blocks, c.more), &scene), 1);
        ox_MESH* mesh = Meshes(scene).at(0);
        for (int k = 0; k < 3; ++k) {
            const UV uv = CornerUV(mesh, 0, k);
            // CornerUV's -99 fails here too, so every corner must have a coordinate.
            EXPECT_TRUE(std::isfinite(uv.first) && std::isfinite(uv.second) && uv.first != -99) << k;
        }
        // The load turns the face and flips the coordinates: the probe is the last corner, its
        // v is 1 - v as projected.
        const UV uv = CornerUV(mesh, 0, 2);
        if (c.u != -1) {
            EXPECT_NEAR(uv.first, c.u, 1e-5);
        }
        if (c.v != -1) {
            EXPECT_NEAR(1 - uv.second, c.v, 1e-5);
        }
        MATERIAL3D* material = MaterialNamed(scene, "S");
        ASSERT_NE(material, nullptr);
        // The description names the projection chosen; Front reads as Front although it is
        // projected as planar.
        EXPECT_EQ(material->Description().Ansi(), c.description);
        const std::vector<LogLine> log = Log();
        const auto fronts = std::count_if(log.begin(), log.end(), [](const LogLine& l) {
            return l.text == "FrontMap not supported, planar map is used";
        });
        // The front warning appears exactly once, even with two layers using the material; no
        // other case gives it.
        EXPECT_EQ(fronts, std::string(c.what).starts_with("front") ? 1 : 0);
    }

    // An unknown projection leaves the description empty and gives no coordinates.
    ox_SCENE* scene = nullptr;
    // Projection 7 is none the reader knows.
    ASSERT_EQ(Import(ProbeObject({1, 0, 0}, {{0, 0, 0}, {0, 1, 0}}, ImageBlock("COLR", Projection(7, 2))), &scene), 1);
    EXPECT_EQ(Meshes(scene).at(0)->texCoordCount, 0);
    EXPECT_EQ(MaterialNamed(scene, "S")->Description().Ansi(), "");
}

TEST_F(LwoImport, UvBlockNamingAMissingMapSaysWhichMapsTheLayerHas) {
    // PROJ 5 with a VMAP name: the block takes its coordinates from a map named gone, which the
    // layer does not have.
    const std::string block = ImageBlock("COLR", Sub("PROJ", U2(5)) + Sub("VMAP", S0("gone")));
    const std::string maps = VertexMap("TXUV", 2, "alpha", {{0, {0, 0}}}) + VertexMap("WGHT", 1, "beta", {{1, {1}}});
    // listed is the children of the error: the layer's maps newest first, whatever their type, or
    // "No maps" when it has none.
    const struct {
        std::string maps;
        std::vector<std::string> listed;
    } cases[] = {{maps, {"beta", "alpha"}}, {"", {"No maps"}}};
    for (const auto& c : cases) {
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(ProbeObject({1, 0, 0}, {{0, 0, 0}, {0, 1, 0}}, block, c.maps), &scene), 1);
        const ox_PTRLIST* log = OxMessageLog();
        const ox_MESSAGE* found = nullptr;
        for (int i = 0; log && i < log->Count(); ++i) {
            const auto* m = static_cast<const ox_MESSAGE*>(log->Get(i));
            if (m->text && OxToAnsi(m->text) == "VMAP with name gone not found in layer probe")
                found = m;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->kind, 1);
        std::vector<std::string> listed;
        for (int i = 0; found->children && i < found->children->Count(); ++i) {
            const auto* child = static_cast<const ox_MESSAGE*>(found->children->Get(i));
            // Each listed map is a child of kind 3 under the kind 1 error.
            EXPECT_EQ(child->kind, 3);
            listed.push_back(child->text ? OxToAnsi(child->text) : "");
        }
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(Meshes(scene).at(0)->texCoordCount, 0);
    }
}

TEST_F(LwoImport, UvBlockFindsAMapByItsWholeName) {
    // Two maps share their first 255 bytes; the block names the older one.
    const std::string stem(255, 'm');
    // Both maps give one value to all three points: (0.5, 0.5) is unchanged by the v flip, while
    // the newer map's (0.25, 0.75) would be stored as (0.25, 0.25), so the result shows which map
    // was taken.
    const std::string maps =
        VertexMap("TXUV", 2, stem + "a", {{0, {0.5f, 0.5f}}, {1, {0.5f, 0.5f}}, {2, {0.5f, 0.5f}}}) +
        VertexMap("TXUV", 2, stem + "b", {{0, {0.25f, 0.75f}}, {1, {0.25f, 0.75f}}, {2, {0.25f, 0.75f}}});
    const std::string block = ImageBlock("COLR", Sub("PROJ", U2(5)) + Sub("VMAP", S0(stem + "a")));
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ProbeObject({1, 0, 0}, {{0, 0, 0}, {0, 1, 0}}, block, maps), &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    ox_MESH* mesh = Meshes(scene).at(0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(CornerUV(mesh, 0, k), (UV{0.5f, 0.5f})) << k;
}

namespace {

// 1 when every corner of every face has a finite channel-0 coordinate.
bool EveryCornerMapped(ox_MESH* mesh) {
    // Mapped means each corner has a finite coordinate and not CornerUV's -99.
    if (!mesh->texFaces || !mesh->texCoords)
        return false;
    for (int f = 0; f < mesh->faceCount; ++f)
        for (int k = 0; k < mesh->FaceLength(f); ++k) {
            const UV uv = CornerUV(mesh, f, k);
            if (uv.first == -99 || !std::isfinite(uv.first) || !std::isfinite(uv.second))
                return false;
        }
    return true;
}

}  // namespace

TEST_F(LwoImport, RealObjectsTakeTheirMapsAndPivots) {
    if (!fs::exists(kModels + "LWO/LWO2"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    const std::string dir = kModels + "LWO/LWO2/";
    // Every .lwo in MappingModes: 288 faces each, all corners mapped.
    for (const auto& entry : fs::directory_iterator(dir + "MappingModes")) {
        if (entry.path().extension() != ".lwo")
            continue;
        SCOPED_TRACE(entry.path().string());
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(FileBytes(entry.path()), &scene), 1);
        ox_MESH* mesh = Meshes(scene).at(0);
        EXPECT_EQ(mesh->faceCount, 288);
        EXPECT_TRUE(EveryCornerMapped(mesh));
    }
    for (const char* name : {"boxuv.lwo", "box_2uv_1unused.lwo"}) {
        SCOPED_TRACE(name);
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(FileBytes(dir + name), &scene), 1);
        EXPECT_TRUE(EveryCornerMapped(Meshes(scene).at(0)));
        for (const LogLine& line : Log())
            EXPECT_NE(line.kind, 1) << line.text;
    }
    for (const char* name : {"box_2vc_1unused.lwo", "UglyVertexColors.lwo"}) {
        SCOPED_TRACE(name);
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(FileBytes(dir + name), &scene), 1);
        ox_MESH* mesh = Meshes(scene).at(0);
        // One colour per point in the two vertex-colour files.
        EXPECT_EQ(mesh->colourCount, mesh->vertexCount);
        EXPECT_NE(mesh->colourFaces, nullptr);
        // Some point has a colour that is not white.
        bool coloured = false;
        for (int p = 0; p < mesh->colourCount; ++p)
            coloured |= mesh->colours[p].x != 1 || mesh->colours[p].y != 1 || mesh->colours[p].z != 1;
        EXPECT_TRUE(coloured);
    }

    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(FileBytes(dir + "hierarchy.lwo"), &scene), 1);
    int pivots = 0;
    for (ox_MESH* mesh : Meshes(scene)) {
        const std::string name = NameOf(mesh);
        if (name == "RootOfHierarchy") {
            EXPECT_EQ(ArrayName(mesh, 1100), "Weight0");
            EXPECT_EQ(ArrayName(mesh, 1101), "Weight=");
        }
        ox_MATRIX matrix;
        mesh->GetMatrix(&matrix);
        const ox_VECTOR t = {static_cast<float>(matrix.m[3][0]), static_cast<float>(matrix.m[3][1]),
                             static_cast<float>(matrix.m[3][2])};
        // Two of hierarchy.lwo's layers sit on pivots (0.8, 1.35, 0) and (-2.75, -0.85, 0),
        // matched by x first.
        if (std::fabs(t.x - 0.8f) < 1e-5f) {
            EXPECT_NEAR(t.y, 1.35f, 1e-5);
            EXPECT_NEAR(t.z, 0, 1e-5);
            ++pivots;
        } else if (std::fabs(t.x + 2.75f) < 1e-5f) {
            EXPECT_NEAR(t.y, -0.85f, 1e-5);
            EXPECT_NEAR(t.z, 0, 1e-5);
            ++pivots;
        }
    }
    EXPECT_EQ(pivots, 2);
}

namespace {

// Objects whose maps name what is not there, run past their chunks or end inside them.
std::vector<std::pair<std::string, std::string>> HostileMapObjects() {
    // One triangle on points 0, 1 and 2 tagged S; each case adds its maps after it.
    const std::string head = Tags({"S"}) + Surface("S", Colour(1, 1, 1)) + Layer(1, "l") +
                             Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) + Polygons("FACE", {{0, 1, 2}}) +
                             SurfaceTags({{0, 0}});
    const std::string uv = VertexMap("TXUV", 2, "uv", {{0, {0.1f, 0.1f}}, {1, {0.2f, 0.2f}}, {2, {0.3f, 0.3f}}});
    // A map whose last entry is cut off by its chunk's size.
    std::string runs = VertexMap("TXUV", 2, "uv", {{0, {0.1f, 0.1f}}, {1, {0.2f, 0.2f}}, {2, {0.3f, 0.3f}}});
    // Keeps the 8-byte header with a size 6 smaller and drops the last 6 bytes of the body: the
    // last entry, 2 bytes of index and 8 of floats, keeps only 4 of its 10 bytes.
    runs = runs.substr(0, 4) + U4(static_cast<uint32_t>(runs.size() - 8 - 6)) + runs.substr(8, runs.size() - 14);
    // Taking 20 bytes off lands inside the closing 30-byte VMAD chunk, whose 22-byte body holds
    // "TXUV", the dimension, the padded name and one 12-byte entry.
    const std::string whole = Form(head + uv + Vmad("uv", {{1, 0, 0.5f, 0.5f}}));
    return {
        {"an entry past its chunk", Form(head + runs)},
        {"points beyond the points",
         Form(head + VertexMap("TXUV", 2, "uv", {{0, {0.1f, 0.1f}}, {70000, {9, 9}}}) +
              VertexMap("RGB ", 3, "c", {{7, {0, 0, 0}}, {1, {0, 0, 0}}}) +
              VertexMap("WGHT", 1, "w", {{9, {1}}, {2, {0.5f}}}) + Vmad("uv", {{40, 0, 0.5f, 0.5f}}))},
        {"a correction of a polygon beyond the faces",
         Form(head + uv + Vmad("uv", {{0, 0, 0.7f, 0.7f}, {1, 7, 0.5f, 0.5f}, {2, 0, 0.6f, 0.6f}}))},
        {"cut inside a map", whole.substr(0, whole.size() - 20)},
        // Bodies that end right after the type and dimension: not even a name follows.
        {"a map of no name", Form(head + Chunk("VMAP", "TXUV" + U2(2)))},
        {"a correction of no name", Form(head + uv + Chunk("VMAD", "TXUV" + U2(2)))},
    };
}

}  // namespace

TEST_F(LwoImport, HostileMapsAreBoundedAndChecked) {
    // LWO_FUZZ_SEEDS names a folder that receives the objects as fuzzing seeds.
    const char* seeds = std::getenv("LWO_FUZZ_SEEDS");
    // Numbers the seed files in case order.
    int seed = 0;
    for (const auto& [what, bytes] : HostileMapObjects()) {
        SCOPED_TRACE(what);
        if (seeds)
            std::ofstream(std::string(seeds) + "/hostile-map-" + std::to_string(seed++) + ".lwo", std::ios::binary) << bytes;
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // The answer is not checked; a mesh must exist, and only the VMAD case may log the
        // invalid-polygon error.
        Import(bytes, &scene);
        ASSERT_FALSE(Meshes(scene).empty());
        ox_MESH* mesh = Meshes(scene).at(0);
        const std::vector<LogLine> log = Log();
        const bool invalid = std::any_of(log.begin(), log.end(),
                                         [](const LogLine& l) { return l.text == "VMAD:Invalid polygon index"; });
        EXPECT_EQ(invalid, what == std::string("a correction of a polygon beyond the faces"));
        if (what == std::string("an entry past its chunk")) {
            // The two whole entries stay, the cut one is gone: the face's third corner keeps none.
            EXPECT_NEAR(CornerUV(mesh, 0, 2).first, 0.1f, 1e-6);
        }
        if (what == std::string("points beyond the points")) {
            // Of the WGHT entries only point 2 fits the three points; the RGB map makes point 1
            // black and drops point 7, so every other colour stays white.
            EXPECT_EQ(mesh->GetArrayCountById(1100), 1);
            const ox_ARRAYDESC* w = mesh->FindArray(1100);
            ASSERT_NE(w, nullptr);
            int32_t point;
            // The first entry's point sits at offset 0 of the array's data.
            std::memcpy(&point, w->data, 4);
            EXPECT_EQ(point, 2);
            for (int p = 0; p < mesh->colourCount; ++p)
                EXPECT_TRUE(p == 1 ? mesh->colours[p].x == 0 : mesh->colours[p].x == 1) << p;
        }
        if (what == std::string("a correction of a polygon beyond the faces")) {
            // The entry before the bad one applies, the one after it is dropped. The face is
            // turned by the load: the corner on point 0 is the last one.
            EXPECT_NEAR(CornerUV(mesh, 0, 2).first, 0.7f, 1e-6);
            EXPECT_NEAR(CornerUV(mesh, 0, 0).first, 0.3f, 1e-6);
        }
    }
}
