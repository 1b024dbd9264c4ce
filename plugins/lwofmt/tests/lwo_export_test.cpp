// Saving LightWave objects: the chunk writer's bytes, the LWO2 and LWOB files a scene becomes (read
// back by the plug-in itself and by a second reader), surfaces, clips and the ".uv" file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "file_text.h"
#include "find_tool.h"
#include "lwo_bytes.h"
#include "lwo_chunk_writer.h"
#include "lwo_module.h"
#include "lwo_test_engine.h"
#include "lwo_writer.h"
#include "ox_api.h"
#include "ox_api_object.h"
#include "ox_filetype.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_pictures.h"
#include "ox_polygon_testing.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_stubs.h"
#include "ox_text.h"
#include "scratch_dir.h"
#include "win32_testing.h"

namespace {

namespace fs = std::filesystem;
using plugintest::NameOf;

// ---- Reading what was written --------------------------------------------------------------------

uint32_t U2At(const std::string& s, size_t at) {
    // Reads a big-endian two-byte number: bytes 12 34 at at give 0x1234. Each char is cast to
    // uint8_t before the shift, so a byte of 0x80 or more adds no sign bits above the low 16. The
    // caller must leave two bytes at at, because nothing here checks the string's length.
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}
// Two big-endian halves make the four-byte number: A1 B2 C3 D4 gives 0xA1B2 shifted up 16 bits,
// or'ed with 0xC3D4.
uint32_t U4At(const std::string& s, size_t at) { return U2At(s, at) << 16 | U2At(s, at + 2); }
// Takes the four bytes as the raw bits of an IEEE float, as the writer's F4 stores them: 3F 80 00
// 00 gives 1.0f. memcpy moves the bits without converting the value.
float F4At(const std::string& s, size_t at) {
    const uint32_t bits = U4At(s, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// Writes each byte as two upper-case hex digits and a space, so "ab" gives "61 62". The trailing
// space is dropped, and an empty input stays empty. The expected byte texts in the tests are
// written in this same form.
std::string Hex(const std::string& s) {
    std::string out;
    // Two digits, the space and the terminating zero fill the four bytes exactly.
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

// Holds one chunk or sub-chunk as Split finds it: its four-letter id and its body, without the
// size field or any pad byte.
struct Chunk {
    std::string id;
    std::string body;
};

// The chunks of an IFF body (sizes of headerBytes - 4 bytes: 4 for chunks, 2 for sub-chunks);
// odd chunk sizes are followed by a pad byte.
std::vector<Chunk> Split(const std::string& data, size_t from, int sizeBytes) {
    std::vector<Chunk> chunks;
    size_t at = from;
    // The loop needs the id and the whole size field before it reads a size. A chunk whose body
    // would run past the end stops the walk, so a cut file yields the chunks before the cut
    // instead of failing.
    while (at + 4 + static_cast<size_t>(sizeBytes) <= data.size()) {
        const uint32_t size = sizeBytes == 4 ? U4At(data, at + 4) : U2At(data, at + 4);
        const size_t body = at + 4 + static_cast<size_t>(sizeBytes);
        if (body + size > data.size())
            break;
        chunks.push_back({data.substr(at, 4), data.substr(body, size)});
        // A pad byte is skipped only after an odd body with a four-byte size. A 5-byte chunk at 12
        // moves at to 12 + 8 + 5 + 1 = 26. Sub-chunks, as lwo_bytes.h's Sub builds them, carry no
        // pad, so none is skipped for them.
        at = body + size + (sizeBytes == 4 ? (size & 1) : 0);
    }
    return chunks;
}
// The chunks inside the file's FORM.
std::vector<Chunk> FormChunks(const std::string& file) {
    // The first twelve bytes are "FORM", its four-byte size and the form type (LWO2 or LWOB). A
    // file too short to hold them gives no chunks.
    return file.size() >= 12 ? Split(file, 12, 4) : std::vector<Chunk>{};
}
// Keeps the order and any repeats, so the tests can compare the whole sequence of ids.
std::vector<std::string> Ids(const std::vector<Chunk>& chunks) {
    std::vector<std::string> ids;
    for (const Chunk& c : chunks)
        ids.push_back(c.id);
    return ids;
}
// Keeps every chunk with the id, in file order; tests use .at(0) or the count to pick among them.
std::vector<Chunk> Named(const std::vector<Chunk>& chunks, const std::string& id) {
    std::vector<Chunk> out;
    for (const Chunk& c : chunks)
        if (c.id == id)
            out.push_back(c);
    return out;
}
// An S0 text at at; at moves past it and its pad byte.
std::string TakeS0(const std::string& s, size_t* at) {
    // Reads the text up to its zero, then rounds the position up to even. "ab" at 0: end is 2, and
    // at becomes (2 + 2) & ~1 = 4, past the zero and the pad. "a" at 0: end is 1, and at becomes 3
    // & ~1 = 2, since the zero already makes the length even.
    const size_t end = s.find('\0', *at);
    std::string text = s.substr(*at, end - *at);
    *at = (end + 2) & ~size_t{1};
    return text;
}
// An LWO2 SURF chunk's sub-chunks (after its name and source texts).
std::vector<Chunk> SurfaceParts(const Chunk& surf, std::string* name = nullptr) {
    // An LWO2 SURF body opens with the surface name and its source name, each an S0. The
    // sub-chunks, with two-byte sizes, start after both.
    size_t at = 0;
    std::string n = TakeS0(surf.body, &at);
    if (name)
        *name = n;
    TakeS0(surf.body, &at);
    return Split(surf.body, at, 2);
}
// An LWOB SURF body holds only the name before its sub-chunks.
std::vector<Chunk> LwobSurfaceParts(const Chunk& surf) {
    size_t at = 0;
    TakeS0(surf.body, &at);
    return Split(surf.body, at, 2);
}
// Reads a VX at *at.
uint32_t TakeVX(const std::string& s, size_t* at) {
    // A first byte of 0xFF marks the four-byte form, whose low 24 bits are the index: FF 01 11 70
    // gives 0x011170, which is 70000. Any other first byte starts a two-byte index, the form the
    // writer uses below 0xFF00.
    if (static_cast<uint8_t>(s[*at]) != 0xFF) {
        const uint32_t v = U2At(s, *at);
        *at += 2;
        return v;
    }
    const uint32_t v = U4At(s, *at) & 0xFFFFFF;
    *at += 4;
    return v;
}


// ---- A stream of the test's own ------------------------------------------------------------------

// A memory stream that takes at most limit bytes; a write beyond them is refused and leaves the
// stream in error.
class LimitedStream final : public StubStream {
public:
    // limit is the number of bytes after which writes are refused. The stream starts empty, at
    // position 0 and with no error.
    explicit LimitedStream(size_t limit) : limit_(limit) {}
    int Seek(int offset, int origin) override {
        // Origins 0, 1 and 2 count from the start, the current position and the end, as fseek
        // does.
        const long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(at_) : static_cast<long>(data_.size());
        at_ = static_cast<size_t>(base + offset);
        // Only a seek to an absolute position clears an earlier refusal, so a writer that rewinds
        // to patch a size can write again afterwards.
        if (origin == 0)
            error_ = 0;
        return static_cast<int>(at_);
    }
    int Tell() override { return static_cast<int>(at_); }
    int GetSize() override { return static_cast<int>(data_.size()); }
    int GetError() override { return error_; }
    int Write(const void* buffer, int count) override {
        // A write that would end past the limit is refused whole rather than cut short. Nothing
        // lands, and the error stays set until the next absolute seek. With limit 64, a 4-byte
        // write at position 62 is refused.
        if (at_ + static_cast<size_t>(count) > limit_) {
            error_ = 1;
            return 0;
        }
        // A write after a seek past the end grows the data, and resize fills the gap with zeros.
        if (data_.size() < at_ + static_cast<size_t>(count))
            data_.resize(at_ + static_cast<size_t>(count));
        std::memcpy(data_.data() + at_, buffer, static_cast<size_t>(count));
        at_ += static_cast<size_t>(count);
        return count;
    }
    const std::string& Data() const { return data_; }

private:
    size_t limit_;
    size_t at_ = 0;
    int error_ = 0;
    std::string data_;
};

// ---- The chunk writer ----------------------------------------------------------------------------

std::string Bytes(const LwoChunkWriter& w) { return std::string(reinterpret_cast<const char*>(w.Data()), w.Size()); }

// Each case writes into a fresh writer and compares all of its bytes. "ab" plus its zero is 3
// bytes, so a pad makes 4. 0xFF00 is the first index that needs four bytes. DIFF's size 6 is F4's
// 4 plus VX 0's 2. The FORM's size 4 counts only its type. SURF's size 8 counts the SIDE header's
// 6 and its U2's 2.
TEST(LwoChunkWriter, TextsIndexesAndSizes) {
    const struct {
        const char* what;
        void (*write)(LwoChunkWriter&);
        const char* hex;
    } kCases[] = {
        {"S0 one letter", [](LwoChunkWriter& w) { w.WriteS0("a"); }, "61 00"},
        {"S0 two letters", [](LwoChunkWriter& w) { w.WriteS0("ab"); }, "61 62 00 00"},
        {"S0 empty", [](LwoChunkWriter& w) { w.WriteS0(""); }, "00 00"},
        {"S0 null", [](LwoChunkWriter& w) { w.WriteS0(nullptr); }, "00 00"},
        {"VX below the mark", [](LwoChunkWriter& w) { w.WriteVX(0xFEFF); }, "FE FF"},
        {"VX at the mark", [](LwoChunkWriter& w) { w.WriteVX(0xFF00); }, "FF 00 FF 00"},
        {"VX long", [](LwoChunkWriter& w) { w.WriteVX(70000); }, "FF 01 11 70"},
        {"U2 U4 F4", [](LwoChunkWriter& w) { w.WriteU2(0x1234); w.WriteU4(0xA1B2C3D4); w.WriteF4(1.0f); },
         "12 34 A1 B2 C3 D4 3F 80 00 00"},
        {"sub-chunk of F4 and VX",
         [](LwoChunkWriter& w) {
             LwoChunkRecord r;
             w.BeginSubChunk(&r, "DIFF");
             w.WriteF4(1.0f);
             w.WriteVX(0);
             EXPECT_EQ(w.EndSubChunk(r), 1);
         },
         "44 49 46 46 00 06 3F 80 00 00 00 00"},
        {"FORM of its type only",
         [](LwoChunkWriter& w) {
             LwoChunkRecord r;
             w.BeginChunk(&r, "FORM");
             w.WriteID("LWO2");
             EXPECT_EQ(w.EndChunk(r), 1);
         },
         "46 4F 52 4D 00 00 00 04 4C 57 4F 32"},
        {"nested chunks count everything inside",
         [](LwoChunkWriter& w) {
             LwoChunkRecord outer, inner;
             w.BeginChunk(&outer, "SURF");
             w.BeginSubChunk(&inner, "SIDE");
             w.WriteU2(3);
             w.EndSubChunk(inner);
             w.EndChunk(outer);
         },
         "53 55 52 46 00 00 00 08 53 49 44 45 00 02 00 03"},
    };
    // SCOPED_TRACE names the case in any failure. No case comes near a size limit, so Failed must
    // stay false for each one.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        LwoChunkWriter w;
        c.write(w);
        EXPECT_EQ(Hex(Bytes(w)), c.hex);
        EXPECT_FALSE(w.Failed());
    }
}

// A sub-chunk's size field is two bytes, so 65,535 body bytes is the most it can hold. The bare
// text fits exactly, and EndSubChunk reports 1.
TEST(LwoChunkWriter, RefusesASubChunkItsSizeCannotHold) {
    LwoChunkWriter w;
    LwoChunkRecord r;
    w.BeginSubChunk(&r, "STIL");
    const std::string name(65535, 'x');
    w.WriteBytes(name.data(), name.size());
    EXPECT_EQ(w.EndSubChunk(r), 1) << "65,535 bytes still fit";
    EXPECT_FALSE(w.Failed());
    w.Clear();
    w.BeginSubChunk(&r, "STIL");
    // With its terminating zero the same text is 65,536 bytes, one more than the size can say. The
    // end is refused, the writer is marked failed, and the error names the sub-chunk's id.
    w.WriteS0(name.c_str());
    EXPECT_EQ(w.EndSubChunk(r), 0);
    EXPECT_TRUE(w.Failed());
    EXPECT_NE(w.Error().find("STIL"), std::string::npos) << w.Error();
}

TEST(LwoChunkWriter, NumericHelpers) {
    // 2 to the sixth is 64, so the base-2 logarithm is 6 to within rounding.
    EXPECT_NEAR(LogBase(64, 2), 6, 1e-12);
    EXPECT_NEAR(LogBase(0, 2), 0, 1e-20) << "the logarithm of 0 is taken as 1e-30";
    EXPECT_EQ(Min(1, 2), 1);
    EXPECT_EQ(Min(3, 2), 2);
}

TEST(LwoChunkWriter, FlushStopsAtARefusedWrite) {
    // One hundred U4 writes are 400 bytes: more than the 64 the small stream takes, but within the
    // 1000 of the large one.
    LwoChunkWriter w;
    for (int i = 0; i < 100; ++i)
        w.WriteU4(static_cast<uint32_t>(i));
    LimitedStream small(64), large(1000);
    // The small stream refuses the flush, and the writer reports 0. The same buffer then flushes
    // whole to the large stream, so a refusal leaves the writer's data in place.
    EXPECT_EQ(w.Flush(&small), 0);
    EXPECT_EQ(w.Flush(&large), 1);
    EXPECT_EQ(large.Data(), Bytes(w));
}

// ---- Scenes saved and read back ------------------------------------------------------------------

struct Corner {
    // A corner is its position and its channel-0 texture pair, which the u and v fields hold.
    ox_VECTOR p;
    float u, v;
};
using Face = std::vector<Corner>;

class LwoExportTest : public lwotest::LwoEngineTest {
protected:
    void SetUp() override {
        // ASSERT_NO_FATAL_FAILURE stops this SetUp when the base fixture's setup fails, so no test
        // runs on a half-made engine.
        ASSERT_NO_FATAL_FAILURE(LwoEngineTest::SetUp());
        // The writer driven directly (the library linked into the test) uses the same engine.
        LwoSetApi(api_, nullptr);
        // Pictures for the materials' texture channels; the other tests of the plug-in run without.
        OxInstallPictureHooks();
        // Both logs are emptied so that each test sees only the messages its own saves produce.
        OxClearMessageLog();
        win32test::ClearMessageBoxLog();
    }
    // Undoes SetUp in reverse: it unsets the API, then clears the three picture hooks, then tears
    // down the base fixture.
    void TearDown() override {
        LwoSetApi(nullptr, nullptr);
        OxSetPictureFromDibHook(nullptr);
        OxSetLoadPictureFileHook(nullptr);
        OxSetCreatePictureHook(nullptr);
        LwoEngineTest::TearDown();
    }

    // The diffuse colour goes to property 201 through a pointer to the local copy; the default is
    // mid grey. Property 210 is set to 1, the property Lwo2SurfaceValues sets from a case's
    // opacity. A null name leaves the material unnamed, which the writer tags "surface", as
    // Lwo2TagsPointsAndFaces shows.
    static MATERIAL3D* Material(ox_SCENE* scene, const char* name, ox_VECTOR diffuse = {0.5f, 0.5f, 0.5f}) {
        MATERIAL3D* m = scene->CreateMaterial();
        if (name)
            m->SetName(name);
        m->SetProperty(201, reinterpret_cast<intptr_t>(&diffuse));
        Set(m, 210, 1);
        return m;
    }
    // The property takes a pointer to the float, so value must live only as long as the call.
    static void Set(MATERIAL3D* m, int id, float value) { m->SetProperty(id, reinterpret_cast<intptr_t>(&value)); }
    // A 4 x 4 picture made in memory into the material's channel; the export writes it as a copy
    // named after the object.
    void Texture(MATERIAL3D* material, int channel) {
        // The picture goes to property 0x4000 + 256 * channel + 11: 0x400B for channel 0 and
        // 0x410B for channel 1. ChannelFile reads the name at offset 8 of the same block.
        TPicture* picture = api_->CreatePicture();
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->Create(24, 4, 4), 1);
        material->SetProperty(0x4000 + 256 * channel + 11, reinterpret_cast<intptr_t>(picture));
        picture->Release();
    }
    // A mesh of the faces (each corner its own point unless shared gives the same index for equal
    // positions), every face of the material, or of materials[f] when given.
    static ox_MESH* Mesh(ox_SCENE* scene, const std::vector<Face>& faces, MATERIAL3D* material, bool uv,
                         const std::vector<MATERIAL3D*>& materials = {}) {
        // A corner reuses a point only when its position equals an earlier one exactly, float for
        // float. The search is linear, so n corners take up to about n squared over 2 comparisons.
        // Lwo2TagsPointsAndFaces counts on this to get 7 points from 9 corners.
        std::vector<ox_VECTOR> points;
        std::vector<std::vector<int>> index(faces.size());
        for (size_t f = 0; f < faces.size(); ++f)
            for (const Corner& c : faces[f]) {
                int found = -1;
                for (size_t i = 0; i < points.size() && found < 0; ++i)
                    if (points[i].x == c.p.x && points[i].y == c.p.y && points[i].z == c.p.z)
                        found = static_cast<int>(i);
                if (found < 0) {
                    found = static_cast<int>(points.size());
                    points.push_back(c.p);
                }
                index[f].push_back(found);
            }
        ox_MESH* mesh = scene->CreateMesh();
        // The EXPECTs record a failed allocation but carry on; the counts set here size the arrays
        // filled below.
        EXPECT_TRUE(mesh->SetVertexCount(static_cast<int>(points.size()), 0));
        for (size_t i = 0; i < points.size(); ++i)
            mesh->vertices[i] = points[i];
        EXPECT_TRUE(mesh->SetFaceCount(static_cast<int>(faces.size()), -1, 0));
        int corners = 0;
        for (size_t f = 0; f < faces.size(); ++f) {
            EXPECT_TRUE(mesh->SetFaceSize(static_cast<int>(f), static_cast<int>(faces[f].size())));
            for (size_t k = 0; k < faces[f].size(); ++k)
                mesh->faces[f][k] = index[f][k];
            corners += static_cast<int>(faces[f].size());
        }
        // With uv, every corner gets its own texture vertex, numbered in face order. A point
        // shared by two faces can then carry two different pairs, which is what leads the writer
        // to VMAD corrections.
        if (uv) {
            EXPECT_TRUE(mesh->CreateTexFaces(1, 0));
            EXPECT_TRUE(mesh->SetTexVertexCount(corners, 0));
            int t = 0;
            for (size_t f = 0; f < faces.size(); ++f)
                for (size_t k = 0; k < faces[f].size(); ++k, ++t) {
                    mesh->texCoords[2 * t] = faces[f][k].u;
                    mesh->texCoords[2 * t + 1] = faces[f][k].v;
                    mesh->texFaces[f][k] = t;
                }
        }
        // Every face takes material. When materials is given, one entry per face, per-face
        // materials are added as the pointer values cast to uintptr_t.
        mesh->material = material;
        if (!materials.empty()) {
            EXPECT_TRUE(mesh->CreateFaceMaterials());
            for (size_t f = 0; f < faces.size(); ++f)
                mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(materials[f]);
        }
        return mesh;
    }
    // Options are set on the object type and stay set for the rest of the test, so the loops over
    // them reset the option on each pass.
    void Option(const char* name, int value) { api_->SetOptionInt(&kLwoTypeId, name, value); }

    // Saves the scene through the object type; the file's bytes.
    std::string Save(ox_SCENE* scene, const std::string& name, int expected = 1) {
        // Creates the parent folders first, so that names such as "out/two.lwo" can be saved.
        fs::create_directories(fs::path(dir_.File(name)).parent_path());
        const std::u16string path = OxToWide(dir_.File(name));
        // expected is SaveFile's result: 1 for a save that should succeed, 0 where a test expects
        // a refusal. The bytes returned are whatever lies at the path afterwards, so a refused
        // save shows the old content.
        EXPECT_EQ(scene->SaveFile(path.c_str(), &kLwoTypeId, 0), expected);
        return FileBytes(dir_.File(name));
    }
    // Reads the file back into a new scene; its meshes.
    std::vector<ox_MESH*> Load(const std::string& name, ox_SCENE** out = nullptr) {
        // ImportFile reads the file through the plug-in. The new scene is handed out through out
        // when asked for, and the meshes come from its mesh view in that view's order.
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(ImportFile(dir_.File(name), &scene), 1);
        if (out)
            *out = scene;
        std::vector<ox_MESH*> meshes;
        ox_LIST* list = scene->View(ox_SCENE::kViewMeshes);
        for (int i = 0; list && i < list->GetCount(); ++i)
            meshes.push_back(static_cast<ox_MESH*>(list->Get(i)));
        return meshes;
    }
    // Property 0x4000 + 256 * channel + 8 fills the buffer with the channel's file name. The
    // buffer is zeroed first, so a channel without a file gives an empty string.
    static std::string ChannelFile(MATERIAL3D* m, int channel) {
        char name[4096] = {};
        m->GetProperty(0x4000 + 256 * channel + 8, name);
        return name;
    }
    // Every face of the mesh as corners (position and channel-0 coordinates).
    static std::vector<Face> FacesOf(ox_MESH* mesh) {
        // A corner without texture faces keeps (0, 0), so SameFace with uv false compares such
        // corners by position alone.
        std::vector<Face> faces;
        for (int f = 0; f < mesh->faceCount; ++f) {
            Face face;
            for (int k = 0; k < mesh->FaceLength(f); ++k) {
                Corner c{mesh->vertices[mesh->faces[f][k]], 0, 0};
                if (mesh->texFaces && mesh->texFaces[f] && mesh->texCoords) {
                    const int t = mesh->texFaces[f][k];
                    c.u = mesh->texCoords[2 * t];
                    c.v = mesh->texCoords[2 * t + 1];
                }
                face.push_back(c);
            }
            faces.push_back(face);
        }
        return faces;
    }
    // The same face, corners in the same cyclic order (any first corner), within 1e-6.
    static bool SameFace(const Face& a, const Face& b, bool uv) {
        // Tries every rotation r of b, matching a's corner k against b's corner (k + r) mod size.
        // Triangle ABC therefore matches BCA with r = 1, but not CBA: a reversed winding counts as
        // a different face.
        if (a.size() != b.size())
            return false;
        auto near = [](float x, float y) { return std::fabs(x - y) <= 1e-6f; };
        for (size_t r = 0; r < a.size(); ++r) {
            bool all = true;
            for (size_t k = 0; k < a.size() && all; ++k) {
                const Corner &x = a[k], &y = b[(k + r) % b.size()];
                all = near(x.p.x, y.p.x) && near(x.p.y, y.p.y) && near(x.p.z, y.p.z) &&
                      (!uv || (near(x.u, y.u) && near(x.v, y.v)));
            }
            if (all)
                return true;
        }
        return false;
    }
    // Errors and warnings in the engine's log.
    static std::vector<std::string> ErrorsInLog() {
        // Only kinds 1 and 2 are collected; every other log line is ignored, so a test can expect
        // an empty list from a clean save.
        std::vector<std::string> lines;
        for (const plugintest::LogLine& line : Log())
            if (line.kind == 1 || line.kind == 2)
                lines.push_back(line.text);
        return lines;
    }

};

// The two faces share points (1, 0, 0) and (1, 1, 0) but give them different pairs. That makes
// five points from seven corners, and a map of one pair per point cannot hold them all.
const std::vector<Face> kQuadAndTriangle = {
    {{{0, 0, 0}, 0, 0}, {{1, 0, 0}, 1, 0}, {{1, 1, 0}, 1, 1}, {{0, 1, 0}, 0, 1}},
    {{{1, 0, 0}, 0.25f, 0.5f}, {{2, 0, 0}, 0.75f, 0.5f}, {{1, 1, 0}, 0.5f, 0.75f}}};
// None of its points is one of kQuadAndTriangle's, and its z differs between corners, so the
// writer's y–z swap shows in every read-back.
const std::vector<Face> kSecondQuad = {
    {{{0, 0, 2}, 0.1f, 0.2f}, {{1, 0, 2}, 0.9f, 0.2f}, {{1, 1, 3}, 0.9f, 0.8f}, {{0, 1, 3}, 0.1f, 0.8f}}};

TEST_F(LwoExportTest, Lwo2TwoTexturedMeshesReadBackTheSame) {
    ox_SCENE* scene = NewScene();
    MATERIAL3D* wood = Material(scene, "Wood");
    MATERIAL3D* metal = Material(scene, "Metal");
    Texture(wood, 0);
    Texture(metal, 0);
    Mesh(scene, kQuadAndTriangle, wood, true);
    Mesh(scene, kSecondQuad, metal, true);
    scene->Commit(0);

    const std::string file = Save(scene, "out/two.lwo");
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(file.substr(0, 4), "FORM");
    EXPECT_EQ(file.substr(8, 4), "LWO2");
    // The FORM's size counts every byte after its own eight: the type and all the chunks.
    EXPECT_EQ(U4At(file, 4), file.size() - 8);
    const std::vector<Chunk> chunks = FormChunks(file);
    // Polygons come before the UV maps, whose corrections name them.
    // The first mesh's corners on points (1, 0, 0) and (1, 1, 0) differ: corrections follow its map.
    const std::vector<std::string> layer = {"LAYR", "PNTS", "BBOX", "POLS", "VMAP", "PTAG"};
    // The expected ids start with TAGS and the first layer. Inserting at index 6 puts VMAD after
    // that layer's VMAP (index 5) and before its PTAG. The second layer gets no VMAD, because each
    // of its points has one pair. Two CLIPs and two SURFs follow, one of each per material.
    std::vector<std::string> expected = {"TAGS"};
    expected.insert(expected.end(), layer.begin(), layer.end());
    expected.insert(expected.begin() + 6, "VMAD");
    expected.insert(expected.end(), layer.begin(), layer.end());
    for (const char* id : {"CLIP", "CLIP", "SURF", "SURF"})
        expected.push_back(id);
    EXPECT_EQ(Ids(chunks), expected);
    EXPECT_EQ(ErrorsInLog(), std::vector<std::string>{});
    // Every material's link to the writer's records is gone with the writer.
    EXPECT_EQ(wood->ExportLink(), nullptr);
    EXPECT_EQ(metal->ExportLink(), nullptr);

    ox_SCENE* back = nullptr;
    const std::vector<ox_MESH*> meshes = Load("out/two.lwo", &back);
    ASSERT_EQ(meshes.size(), 2u);
    const std::vector<Face>* sources[2] = {&kQuadAndTriangle, &kSecondQuad};
    const char* names[2] = {"Wood", "Metal"};
    // The pictures were written beside the object as copies named after it, in material order.
    const char* images[2] = {"two0.bmp", "two1.bmp"};
    for (const char* image : images)
        EXPECT_TRUE(fs::exists(dir_.File(std::string("out/") + image))) << image;
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        const std::vector<Face> faces = FacesOf(meshes[m]);
        ASSERT_EQ(faces.size(), sources[m]->size());
        for (size_t f = 0; f < faces.size(); ++f) {
            EXPECT_TRUE(SameFace(faces[f], (*sources[m])[f], true)) << "face " << f;
            // The faces come back in their source order, so face f is compared with source face f,
            // and each face's material with its source name.
            MATERIAL3D* material = meshes[m]->FaceMaterial(static_cast<int>(f));
            EXPECT_EQ(NameOf(material), names[m]);
            EXPECT_EQ(fs::path(ChannelFile(material, 0)).filename().string(), images[m]);
        }
    }

    // The second opinion counts the same faces.
    if (!fs::exists("/usr/bin/assimp"))
        GTEST_SKIP() << "assimp-utils is not installed";
    const std::string report = dir_.File("assimp.txt");
    // The paths are quoted in single quotes for the shell, and both output streams go to the
    // report file.
    const std::string command = "/usr/bin/assimp info '" + dir_.File("out/two.lwo") + "' -r >'" + report + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = FileBytes(report);
    const size_t at = text.find("Faces:");
    ASSERT_NE(at, std::string::npos) << text;
    // The number after "Faces:" must be 3: the quad and the triangle of the first mesh, plus the
    // second quad.
    EXPECT_EQ(std::stoi(text.substr(at + 6)), 3) << text;
}

TEST_F(LwoExportTest, Lwo2TagsPointsAndFaces) {
    ox_SCENE* scene = NewScene();
    MATERIAL3D* upper = Material(scene, "Wood");
    // "Wood" and "wood" differ only in case. The tags below expect the second to be written as
    // "wood1", and the unnamed third material as "surface".
    MATERIAL3D* lower = Material(scene, "wood");
    MATERIAL3D* unnamed = Material(scene, nullptr);
    // Point (1, 2, 3) first; the last face uses points 4, 5, 6.
    const std::vector<Face> faces = {
        {{{1, 2, 3}, 0, 0}, {{1, 0, 0}, 0, 0}, {{0, 1, 0}, 0, 0}},
        {{{0, 0, 1}, 0, 0}, {{1, 2, 3}, 0, 0}, {{0, 1, 0}, 0, 0}},
        {{{5, 0, 0}, 0, 0}, {{6, 0, 0}, 0, 0}, {{6, 1, 0}, 0, 0}},
    };
    ox_MESH* mesh = Mesh(scene, faces, upper, false, {upper, lower, unnamed});
    // Seven points come from nine corners, because the first two faces share (1, 2, 3) and (0, 1,
    // 0). The third face starts at point 4.
    ASSERT_EQ(mesh->vertexCount, 7);
    ASSERT_EQ(mesh->faces[2][0], 4);
    scene->Commit(0);

    const std::vector<Chunk> chunks = FormChunks(Save(scene, "tags.lwo"));
    const std::vector<Chunk> tags = Named(chunks, "TAGS");
    ASSERT_EQ(tags.size(), 1u);
    size_t at = 0;
    std::vector<std::string> names;
    while (at < tags[0].body.size())
        names.push_back(TakeS0(tags[0].body, &at));
    EXPECT_EQ(names, (std::vector<std::string>{"Wood", "wood1", "surface"}));

    const std::vector<Chunk> points = Named(chunks, "PNTS");
    ASSERT_EQ(points.size(), 1u);
    // Each point is three F4s, 12 bytes, so seven points are 84 bytes.
    ASSERT_EQ(points[0].body.size(), 7u * 12);
    // The writer swaps y and z, so point (1, 2, 3) is written 1, 3, 2.
    EXPECT_EQ(F4At(points[0].body, 0), 1);
    EXPECT_EQ(F4At(points[0].body, 4), 3);
    EXPECT_EQ(F4At(points[0].body, 8), 2);
    const std::vector<Chunk> box = Named(chunks, "BBOX");
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(F4At(box[0].body, 4), 0);   // smallest y written (the z)
    EXPECT_EQ(F4At(box[0].body, 16), 3);  // largest written y

    const std::vector<Chunk> polygons = Named(chunks, "POLS");
    ASSERT_EQ(polygons.size(), 1u);
    const std::string& pols = polygons[0].body;
    EXPECT_EQ(pols.substr(0, 4), "FACE");
    // The last face is written as its count 3, then its points in reverse order: 6, 5, 4 for
    // source points 4, 5, 6.
    EXPECT_EQ(Hex(pols.substr(pols.size() - 8)), "00 03 00 06 00 05 00 04");
    // Each face names its material's tag.
    const std::vector<Chunk> ptag = Named(chunks, "PTAG");
    ASSERT_EQ(ptag.size(), 1u);
    // After the "SURF" type, each face gives its index and then its tag: (0, 0), (1, 1), (2, 2),
    // matching the TAGS list above.
    EXPECT_EQ(Hex(ptag[0].body), "53 55 52 46 00 00 00 00 00 01 00 01 00 02 00 02");
    for (MATERIAL3D* m : {upper, lower, unnamed})
        EXPECT_EQ(m->ExportLink(), nullptr);
}

TEST_F(LwoExportTest, Lwo2UVMapsWithAndWithoutCorrections) {
    // Point (1, 0, 0) carries (1, 0) in the quad and (0.25, 0.5) in the triangle; point (1, 1, 0)
    // carries (1, 1) and (0.5, 0.75).
    for (int vmad : {1, 0}) {
        SCOPED_TRACE(vmad);
        // SaveVMAD on writes one pair per point plus corrections; off gives each corner its own
        // entry, with no VMAD chunk.
        Option("SaveVMAD", vmad);
        ox_SCENE* scene = NewScene();
        MATERIAL3D* wood = Material(scene, "Wood");
        Texture(wood, 0);
        Mesh(scene, kQuadAndTriangle, wood, true);
        scene->Commit(0);
        const std::string name = "uv" + std::to_string(vmad) + ".lwo";
        const std::vector<Chunk> chunks = FormChunks(Save(scene, name));
        const std::vector<Chunk> maps = Named(chunks, "VMAP");
        ASSERT_EQ(maps.size(), 1u);
        size_t at = 0;
        EXPECT_EQ(maps[0].body.substr(0, 4), "TXUV");
        // The map's dimension, 2, sits after its four-letter type; the name follows at byte 6.
        EXPECT_EQ(U2At(maps[0].body, 4), 2u);
        at = 6;
        // After the name, at points at the first entry. Each entry is a two-byte VX and two F4s,
        // 10 bytes, so the entry count is the remaining size divided by 10.
        EXPECT_EQ(TakeS0(maps[0].body, &at), "Cv_UV_MAP0");
        const std::vector<Chunk> corrections = Named(chunks, "VMAD");
        if (!vmad) {
            EXPECT_TRUE(corrections.empty());
            // Welded: one entry per corner, each corner its own point.
            EXPECT_EQ((maps[0].body.size() - at) / 10, 7u);
        } else {
            // One entry per point, with the first pair met.
            EXPECT_EQ((maps[0].body.size() - at) / 10, 5u);
            std::vector<std::pair<float, float>> firstPairs;
            for (size_t e = at; e + 10 <= maps[0].body.size(); e += 10)
                firstPairs.emplace_back(F4At(maps[0].body, e + 2), F4At(maps[0].body, e + 6));
            // Entry 1 is point (1, 0, 0). The quad meets it first, with (1, 0), so the map keeps
            // that pair, and the triangle's pair goes to the corrections.
            EXPECT_EQ(firstPairs[1], std::make_pair(1.0f, 0.0f));
            EXPECT_EQ(firstPairs[2], std::make_pair(1.0f, 1.0f));
            ASSERT_EQ(corrections.size(), 1u);
            const std::string& body = corrections[0].body;
            size_t c = 6;
            EXPECT_EQ(TakeS0(body, &c), "Cv_UV_MAP0");
            struct Entry {
                uint32_t point, face;
                float u, v;
            };
            std::vector<Entry> entries;
            // An entry is at least 12 bytes: two short VX indexes and two floats. Long VX indexes
            // would make it longer, and TakeVX reads either form.
            while (c + 12 <= body.size()) {
                Entry e{};
                e.point = TakeVX(body, &c);
                e.face = TakeVX(body, &c);
                e.u = F4At(body, c);
                e.v = F4At(body, c + 4);
                c += 8;
                entries.push_back(e);
            }
            ASSERT_EQ(entries.size(), 2u);
            // Point 1 in face 1, the triangle, carries (0.25, 0.5), and point 2 carries (0.5,
            // 0.75). These are the two pairs that differ from the map.
            EXPECT_EQ(entries[0].point, 1u);
            EXPECT_EQ(entries[0].face, 1u);
            EXPECT_EQ(entries[0].u, 0.25f);
            EXPECT_EQ(entries[0].v, 0.5f);
            EXPECT_EQ(entries[1].point, 2u);
            EXPECT_EQ(entries[1].u, 0.5f);
            EXPECT_EQ(entries[1].v, 0.75f);
        }
        // Either way the corners read back with their own coordinates.
        const std::vector<ox_MESH*> meshes = Load(name);
        ASSERT_EQ(meshes.size(), 1u);
        const std::vector<Face> faces = FacesOf(meshes[0]);
        ASSERT_EQ(faces.size(), 2u);
        for (size_t f = 0; f < 2; ++f)
            EXPECT_TRUE(SameFace(faces[f], kQuadAndTriangle[f], true)) << f;
    }
}

// The values of a surface's sub-chunks by id (F4 first value), in order.
std::vector<std::pair<std::string, float>> Values(const std::vector<Chunk>& parts) {
    // Only sub-chunks whose body begins with an F4 give a value. BLOK and SIDE are skipped because
    // their bodies hold no leading level, and bodies shorter than 4 bytes are skipped too.
    std::vector<std::pair<std::string, float>> out;
    for (const Chunk& c : parts)
        if (c.body.size() >= 4 && c.id != "BLOK" && c.id != "SIDE")
            out.emplace_back(c.id, F4At(c.body, 0));
    return out;
}

TEST_F(LwoExportTest, Lwo2SurfaceValues) {
    // The expected colour is the diffuse scaled so that its largest component is 1, and DIFF
    // carries the rest. Plain (0.8, 0.4, 0.2) gives colour (1, 0.5, 0.25) and DIFF 0.8. tran lists
    // the expected TRAN values in order: one 0 for the opaque cases, and two of 0.5 for the
    // half-transparent one.
    const struct {
        const char* what;
        ox_VECTOR diffuse;
        bool textured;
        float power;
        float opacity;
        ox_VECTOR colour;
        float diff;
        float glos;
        std::vector<float> tran;
    } kCases[] = {
        {"plain", {0.8f, 0.4f, 0.2f}, false, 64, 1, {1, 0.5f, 0.25f}, 0.8f, 0.4f, {0}},
        // A material's power is at least 2.
        {"textured", {0.8f, 0.4f, 0.2f}, true, 2, 1, {1, 1, 1}, 1, -0.1f, {0}},
        {"half transparent", {1, 1, 1}, false, 256, 0.5f, {1, 1, 1}, 1, 0.6f, {0.5f, 0.5f}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = NewScene();
        MATERIAL3D* m = Material(scene, "S", c.diffuse);
        // Properties 224 and 210 take the case's power and opacity.
        Set(m, 224, c.power);
        Set(m, 210, c.opacity);
        if (c.textured)
            Texture(m, 0);
        Mesh(scene, kSecondQuad, m, true);
        scene->Commit(0);
        const std::vector<Chunk> surfaces = Named(FormChunks(Save(scene, "s.lwo")), "SURF");
        ASSERT_EQ(surfaces.size(), 1u);
        std::string name;
        const std::vector<Chunk> parts = SurfaceParts(surfaces[0], &name);
        EXPECT_EQ(name, "S");
        const std::vector<Chunk> colour = Named(parts, "COLR");
        ASSERT_EQ(colour.size(), 1u);
        // An LWO2 COLR body is three F4s and a two-byte envelope index, 14 bytes.
        ASSERT_EQ(colour[0].body.size(), 14u);
        EXPECT_NEAR(F4At(colour[0].body, 0), c.colour.x, 1e-6);
        EXPECT_NEAR(F4At(colour[0].body, 4), c.colour.y, 1e-6);
        EXPECT_NEAR(F4At(colour[0].body, 8), c.colour.z, 1e-6);
        std::vector<float> diff, glos, tran;
        for (const auto& [id, value] : Values(parts)) {
            if (id == "DIFF")
                diff.push_back(value);
            if (id == "GLOS")
                glos.push_back(value);
            if (id == "TRAN")
                tran.push_back(value);
        }
        ASSERT_EQ(diff.size(), 1u);
        EXPECT_NEAR(diff[0], c.diff, 1e-6);
        ASSERT_EQ(glos.size(), 1u);
        EXPECT_NEAR(glos[0], c.glos, 1e-6);
        EXPECT_EQ(tran, c.tran);
        // An image block only for the textured colour channel.
        const std::vector<Chunk> blocks = Named(parts, "BLOK");
        // A textured case must give exactly one BLOK, and an untextured one none.
        ASSERT_EQ(blocks.size(), c.textured ? 1u : 0u);
        if (c.textured) {
            // Its texture map names no reference object: an empty name, its zero and pad byte.
            const std::vector<Chunk> tmap = Named(Split(blocks[0].body, 0, 2), "TMAP");
            ASSERT_EQ(tmap.size(), 1u);
            const std::vector<Chunk> reference = Named(Split(tmap[0].body, 0, 2), "OREF");
            ASSERT_EQ(reference.size(), 1u);
            EXPECT_EQ(Hex(reference[0].body), "00 00");
        }
    }
}

// A surface's colours as the reader makes them (its colour times each level) saved, read back and
// saved again: every cycle gives the same colours bit for bit and the same surface values in the
// file, and a colour whose largest component is 1 is written as it was read.
TEST_F(LwoExportTest, Lwo2SurfaceColoursSettleBitForBit) {
    const float kTwoThirds = 2.0f / 3;  // 0x3f2aaaab
    const struct {
        const char* what;
        ox_VECTOR colour;  // largest component 1, unless whole
        float diffuse, luminosity;
        bool whole;  // the colour and levels are written as given
        bool exact;  // and the colours come back from the first save
    } kCases[] = {
        {"two thirds, a dim level", {kTwoThirds, kTwoThirds, 1}, 0.7529412f, 0, true, true},
        {"two thirds, full level", {1, kTwoThirds, kTwoThirds}, 1, 0, true, true},
        {"thirds and tenths", {0.1f, 1, 1.0f / 3}, 0.37f, 0.3f, true, true},
        {"bytes over 255", {128 / 255.0f, 1, 200 / 255.0f}, 0.9f, 0.05f, true, true},
        {"white", {1, 1, 1}, 0.8f, 1, true, true},
        // Written scaled to a largest component of 1, the level making up the rest.
        {"not scaled to 1", {0.501960814f, 0.501960814f, 0.752941191f}, 1, 0, false, true},
        // No colour times a level gives the smallest part exactly: the first save rounds it, and
        // the saves after it keep what that one gave.
        {"small parts", {1e-3f, 0.123456789f, 0.987654321f}, 0.456789f, 0.2f, false, false},
    };
    // times multiplies each component by a level. That is how the reader makes a material colour
    // from a surface colour and its level.
    auto times = [](ox_VECTOR v, float level) { return ox_VECTOR{v.x * level, v.y * level, v.z * level}; };
    // bits prints the raw bits of the three floats, so a comparison is exact to the bit and still
    // readable when it fails.
    auto bits = [](ox_VECTOR v) {
        uint32_t b[3];
        std::memcpy(b, &v, sizeof b);
        char text[40];
        std::snprintf(text, sizeof text, "%08x %08x %08x", b[0], b[1], b[2]);
        return std::string(text);
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The material is built the way the reader would make it: diffuse is colour times the DIFF
        // level, and emissive is colour times LUMI.
        const ox_VECTOR diffuse = times(c.colour, c.diffuse), emissive = times(c.colour, c.luminosity);
        ox_SCENE* scene = NewScene();
        MATERIAL3D* m = Material(scene, "S", diffuse);
        const ox_VECTOR black = {0, 0, 0};
        m->SetProperty(215, reinterpret_cast<intptr_t>(&emissive));
        m->SetProperty(200, reinterpret_cast<intptr_t>(&black));
        Mesh(scene, kSecondQuad, m, false);
        scene->Commit(0);
        std::string firstColours;
        ox_VECTOR expectedDiffuse = diffuse, expectedEmissive = emissive;
        // Load puts the read-back scene into scene, so each cycle saves what the reader made of
        // the previous file. Four cycles show that the values settle.
        for (int cycle = 0; cycle < 4; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            const std::string name = "c" + std::to_string(cycle) + ".lwo";
            const std::vector<Chunk> surfaces = Named(FormChunks(Save(scene, name)), "SURF");
            ASSERT_EQ(surfaces.size(), 1u);
            const std::vector<Chunk> parts = SurfaceParts(surfaces[0]);
            std::string colours;
            for (const Chunk& part : parts)
                if (part.id == "COLR" || part.id == "LUMI" || part.id == "DIFF" || part.id == "SPEC")
                    colours += part.id + " " + Hex(part.body) + "; ";
            // Only cycle 0 compares the written values with the case. Every later cycle must
            // repeat cycle 0's COLR, LUMI, DIFF and SPEC bytes exactly.
            if (cycle == 0) {
                firstColours = colours;
                if (c.whole) {
                    const std::vector<Chunk> colour = Named(parts, "COLR");
                    ASSERT_EQ(colour.size(), 1u);
                    EXPECT_EQ(bits({F4At(colour[0].body, 0), F4At(colour[0].body, 4), F4At(colour[0].body, 8)}),
                              bits(c.colour));
                    std::map<std::string, float> levels;
                    for (const auto& [id, value] : Values(parts))
                        levels[id] = value;
                    // For whole cases the levels are written exactly as given: "two thirds, a dim
                    // level" gives COLR (2/3, 2/3, 1) and DIFF 0.7529412.
                    EXPECT_EQ(levels["DIFF"], c.diffuse);
                    EXPECT_EQ(levels["LUMI"], c.luminosity);
                }
            } else {
                EXPECT_EQ(colours, firstColours);
            }
            const std::vector<ox_MESH*> meshes = Load(name, &scene);
            ASSERT_EQ(meshes.size(), 1u);
            // The read-back material is the first face's when the mesh has per-face materials, and
            // the mesh's own otherwise.
            MATERIAL3D* read = meshes[0]->faceMaterials
                                   ? reinterpret_cast<MATERIAL3D*>(meshes[0]->faceMaterials[0])
                                   : meshes[0]->material;
            ASSERT_NE(read, nullptr);
            ox_VECTOR readDiffuse{}, readEmissive{};
            read->GetProperty(201, &readDiffuse);
            read->GetProperty(215, &readEmissive);
            // A case whose first save rounds its colours takes cycle 0's read-back as the expected
            // result, and every later cycle must match it.
            if (cycle == 0 && !c.exact) {
                expectedDiffuse = readDiffuse;
                expectedEmissive = readEmissive;
            }
            EXPECT_EQ(bits(readDiffuse), bits(expectedDiffuse));
            EXPECT_EQ(bits(readEmissive), bits(expectedEmissive));
        }
    }
}

TEST_F(LwoExportTest, Lwo2BumpBlockOnlyWithExtraMaps) {
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        // With SaveExtraMaps off, only the colour channel gets a block and a clip; turned on, the
        // bump picture adds its own block and clip. The BUMP level is 1 either way.
        Option("SaveExtraMaps", extra);
        ox_SCENE* scene = NewScene();
        MATERIAL3D* m = Material(scene, "S");
        Texture(m, 0);
        Texture(m, 1);
        Mesh(scene, kSecondQuad, m, true);
        scene->Commit(0);
        const std::vector<Chunk> chunks = FormChunks(Save(scene, "b.lwo"));
        const std::vector<Chunk> parts = SurfaceParts(Named(chunks, "SURF").at(0));
        const std::vector<Chunk> bump = Named(parts, "BUMP");
        ASSERT_EQ(bump.size(), 1u);
        EXPECT_EQ(F4At(bump[0].body, 0), 1.0f);
        const std::vector<Chunk> blocks = Named(parts, "BLOK");
        ASSERT_EQ(blocks.size(), extra ? 2u : 1u);
        EXPECT_EQ(Named(chunks, "CLIP").size(), extra ? 2u : 1u);
        if (extra) {
            // The bump block: its ordinal and channel, and the clip it shows.
            const std::vector<Chunk> inside = Split(blocks[1].body, 0, 2);
            ASSERT_FALSE(inside.empty());
            EXPECT_EQ(inside[0].id, "IMAP");
            // The ordinal is an S0 of one byte and its zero. Byte 8 is the body of the header's
            // first nested sub-chunk: 2 bytes of ordinal, 4 of id, 2 of size.
            EXPECT_EQ(Hex(inside[0].body.substr(0, 2)), "80 00");
            EXPECT_EQ(inside[0].body.substr(8, 4), "BUMP");
        }
    }
}

TEST(LwoClipText, SlashesAndDrives) {
    const struct {
        const char* in;
        const char* out;
    } kCases[] = {
        {"D:\\textures\\a.tga", "D:textures/a.tga"},
        {"C:/maps/wood.tga", "C:maps/wood.tga"},
        {"maps\\wood.tga", "maps/wood.tga"},
        {"a.tga", "a.tga"},
        {"D:", "D:"},
        {"", ""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(LwoClipText(c.in), c.out) << c.in;
}

TEST_F(LwoExportTest, Lwo2ClipNamesTheExportedFile) {
    for (int full : {0, 1}) {
        SCOPED_TRACE(full);
        // The option's name holds a backslash, which is part of the name itself.
        Option("txt\\FullPath", full);
        ox_SCENE* scene = NewScene();
        MATERIAL3D* m = Material(scene, "S");
        Texture(m, 0);
        Mesh(scene, kSecondQuad, m, true);
        scene->Commit(0);
        const std::vector<Chunk> clips = Named(FormChunks(Save(scene, "out/c.lwo")), "CLIP");
        ASSERT_EQ(clips.size(), 1u);
        // A CLIP body opens with its U4 index, 1 for the first clip; its sub-chunks start at byte
        // 4.
        EXPECT_EQ(U4At(clips[0].body, 0), 1u);
        const std::vector<Chunk> still = Split(clips[0].body, 4, 2);
        ASSERT_EQ(still.size(), 1u);
        size_t at = 0;
        const std::string text = TakeS0(still[0].body, &at);
        EXPECT_EQ(fs::path(text).filename().string(), "c0.bmp");
        EXPECT_EQ(text.find('\\'), std::string::npos);
        // Without the full path, the clip names only the copy's file name. With it, the clip holds
        // the copy's whole path beside the object, with slashes only.
        EXPECT_EQ(text == "c0.bmp", full == 0) << text;
        if (full) {
            EXPECT_EQ(text, dir_.File("out/c0.bmp"));
        }
    }
}

// In a folder everybody may write, another user (uid 65534) plants the scene's name and the name of
// its texture copy as links to files of ours: the save refuses to follow them and both stay as
// they were.
TEST_F(LwoExportTest, LinksAnotherUserPlantedInASharedFolderAreNotFollowed) {
    // Making a link owned by another user needs root, so any other user skips the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "links of another user (uid 65534) need root to make";
    ASSERT_NO_FATAL_FAILURE(lwotest::PlantLinksOfAnotherUser(dir_, {"q.lwo", "q0.bmp"}));
    ox_SCENE* scene = NewScene();
    MATERIAL3D* m = Material(scene, "S");
    Texture(m, 0);
    Mesh(scene, kSecondQuad, m, true);
    scene->Commit(0);
    (void)Save(scene, "shared/q.lwo", 0);
    for (const char* name : {"q.lwo", "q0.bmp"}) {
        SCOPED_TRACE(name);
        // Both link targets still hold "precious", and both names in the shared folder are still
        // links afterwards.
        EXPECT_EQ(FileBytes(dir_.File(std::string("victim/") + name)), "precious");
        EXPECT_TRUE(fs::is_symlink(dir_.File(std::string("shared/") + name)));
    }
}

// A texture copy that cannot be written fails the object's save before the object file is replaced,
// with the save rule's reason; the copies written before it stay, and the message names them.
TEST_F(LwoExportTest, ATextureThatCannotBeWrittenFailsTheSaveAndKeepsTheOldFile) {
    ox_SCENE* scene = NewScene();
    MATERIAL3D* wood = Material(scene, "Wood");
    MATERIAL3D* metal = Material(scene, "Metal");
    Texture(wood, 0);
    Texture(metal, 0);
    Mesh(scene, kQuadAndTriangle, wood, true);
    Mesh(scene, kSecondQuad, metal, true);
    scene->Commit(0);
    // Where the copies go, as a first save shows.
    (void)Save(scene, "first/t.lwo");
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(dir_.File("first")))
        if (entry.path().extension() == ".bmp")
            copies.push_back(entry.path().filename().string());
    std::sort(copies.begin(), copies.end());
    ASSERT_EQ(copies.size(), 2u);

    // The second copy's name is taken by a folder, which the save rule does not replace.
    fs::create_directories(dir_.File("out/" + copies[1]));
    std::ofstream(dir_.File("out/t.lwo")) << "old object";
    OxClearMessageLog();
    (void)Save(scene, "out/t.lwo", 0);
    // The object file keeps its earlier bytes, the folder is still a folder, and the first copy is
    // left in place as a regular file.
    EXPECT_EQ(FileBytes(dir_.File("out/t.lwo")), "old object");
    EXPECT_TRUE(fs::is_directory(dir_.File("out/" + copies[1])));
    EXPECT_TRUE(fs::is_regular_file(dir_.File("out/" + copies[0])));
    const std::vector<std::string> errors = ErrorsInLog();
    ASSERT_FALSE(errors.empty());
    const std::string& why = errors.front();
    // The first error names the blocked path and its reason, lists the copy that was kept, and
    // says that the object was not saved.
    EXPECT_NE(why.find(dir_.File("out/" + copies[1]) + ": not a regular file"), std::string::npos) << why;
    EXPECT_NE(why.find("kept: " + dir_.File("out/" + copies[0])), std::string::npos) << why;
    EXPECT_NE(why.find("not saved"), std::string::npos) << why;
}

TEST_F(LwoExportTest, LongFacesArriveAsTriangles) {
    // A convex face of 2,000 corners: longer than a polygon's count can say.
    Face circle;
    for (int k = 0; k < 2000; ++k) {
        // 2000 evenly spaced corners on the unit circle form a convex face with no three corners
        // on one line.
        const double a = 2 * M_PI * k / 2000;
        circle.push_back({{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0}, 0, 0});
    }
    ox_SCENE* scene = NewScene();
    Mesh(scene, {circle}, Material(scene, "S"), false);
    scene->Commit(0);
    Save(scene, "circle.lwo");
    EXPECT_EQ(ErrorsInLog(), std::vector<std::string>{});
    const std::vector<ox_MESH*> meshes = Load("circle.lwo");
    ASSERT_EQ(meshes.size(), 1u);
    // A convex face of n corners gives n − 2 triangles: 2000 − 2 = 1998. Neither the save nor the
    // load logs anything.
    EXPECT_EQ(meshes[0]->faceCount, 1998);
    EXPECT_EQ(ErrorsInLog(), std::vector<std::string>{});
}

// A face longer than the writer takes whole arrives as triangles; one that gives none (its corners
// on one point, or on one line) is left out, and the save's warning names it, in both versions.
TEST_F(LwoExportTest, LongFacesThatGiveNoTrianglesAreNamed) {
    Face point, line;
    for (int k = 0; k < 300; ++k) {
        // The first face has 300 corners on one position. The second has y = 2 everywhere, with x
        // rising from 0 to 1.49 and falling back, so all its corners lie on one line.
        point.push_back({{-0.85f, 0.45f, 0}, 0, 0});
        line.push_back({{0.01f * static_cast<float>(k < 150 ? k : 300 - k), 2, 0}, 0, 0});
    }
    const std::vector<Face> faces = {kQuadAndTriangle[0], point, line};
    for (const int version : {0, 1}) {
        SCOPED_TRACE(version ? "LWO2" : "LWOB");
        // SaveVersion 0 writes LWOB and 1 writes LWO2, as the trace names them.
        Option("SaveVersion", version);
        ox_SCENE* scene = NewScene();
        ox_MESH* mesh = Mesh(scene, faces, Material(scene, "S"), false);
        mesh->SetName("folded");
        scene->Commit(0);
        OxClearMessageLog();
        Save(scene, "folded.lwo");
        // The triangulation names the face on a line in its own words beside the save's line.
        const std::vector<std::string> errors = ErrorsInLog();
        EXPECT_NE(std::find(errors.begin(), errors.end(),
                            "Lightwave export: mesh \"folded\" leaves out 2 faces that give no triangles (their "
                            "corners fall on one point or one line, or they cannot be laid flat): 1 (300 corners), "
                            "2 (300 corners)"),
                  errors.end())
            << testing::PrintToString(errors);
        const std::vector<ox_MESH*> meshes = Load("folded.lwo");
        ASSERT_EQ(meshes.size(), 1u);
        const std::vector<Face> back = FacesOf(meshes[0]);
        // Only the quad comes back. Faces 1 and 2 are the two left out, and the expected warning
        // lists both with their 300 corners.
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(SameFace(back[0], faces[0], /*uv=*/false));
    }
}

// Faces whose corners turn as often one way as the other are no trouble for the triangulation and
// stay whole in the file (the writer cuts only longer faces).
TEST_F(LwoExportTest, FacesWithCornersTurningBothWaysArriveWhole) {
    std::vector<Face> faces(2);
    for (const ox_VECTOR& p : Star(18))
        faces[0].push_back({p, 0, 0});
    for (const ox_VECTOR& p : ReflexQuad())
        faces[1].push_back({{p.x + 10, p.y, p.z}, 0, 0});
    ox_SCENE* scene = NewScene();
    Mesh(scene, faces, Material(scene, "S"), false);
    scene->Commit(0);
    Save(scene, "turning.lwo");
    EXPECT_EQ(ErrorsInLog(), std::vector<std::string>{});
    const std::vector<ox_MESH*> meshes = Load("turning.lwo");
    ASSERT_EQ(meshes.size(), 1u);
    const std::vector<Face> back = FacesOf(meshes[0]);
    ASSERT_EQ(back.size(), 2u);
    for (size_t f = 0; f < 2; ++f)
        EXPECT_TRUE(SameFace(back[f], faces[f], /*uv=*/false)) << f;
    meshes[0]->Update(kOxMeshTriangles);
    // Update with kOxMeshTriangles counts the triangles: 34 for the star and 2 for the quad, a
    // quad giving 4 − 2.
    EXPECT_EQ(meshes[0]->triangleCount, 34 + 2);
}

TEST_F(LwoExportTest, PolygonsRefuseMoreCornersThanTheirCountHolds) {
    // Conversion never hands over such a face; should one come, the file would name wrong corners.
    ox_SCENE* scene = NewScene();
    // In LWO2, a polygon's corner count is 10 bits, so 1023 is the largest it can hold. The writer
    // is driven directly, on a 1 MB stream: 1023 writes and returns 1, while 1024 returns 0, marks
    // the writer failed and logs one error.
    for (int corners : {1023, 1024}) {
        SCOPED_TRACE(corners);
        OxClearMessageLog();
        ox_MESH* mesh = scene->CreateMesh();
        ASSERT_TRUE(mesh->SetVertexCount(corners, 0));
        ASSERT_TRUE(mesh->SetFaceCount(1, corners, 0));
        for (int k = 0; k < corners; ++k)
            mesh->faces[0][k] = k;
        LimitedStream out(1 << 20);
        TLWOWriter writer(&out, scene, nullptr, 0);
        EXPECT_EQ(writer.WritePolygons(mesh, 0), corners <= 1023 ? 1 : 0);
        EXPECT_EQ(writer.Failed(), corners > 1023);
        EXPECT_EQ(ErrorsInLog().size(), corners > 1023 ? 1u : 0u);
    }
}

TEST_F(LwoExportTest, ARefusedWriteFailsTheExport) {
    ox_SCENE* scene = NewScene();
    MATERIAL3D* m = Material(scene, "S");
    Mesh(scene, kQuadAndTriangle, m, false);
    scene->Commit(0);
    for (int version : {1, 0}) {
        SCOPED_TRACE(version);
        Option("SaveVersion", version);
        // 64 bytes cannot hold the whole file, so the export returns 0 and still clears the
        // material's link. The 1 MB stream takes it all.
        LimitedStream refusing(64), taking(1 << 20);
        EXPECT_EQ(LwoExport(&refusing, scene, nullptr), 0);
        EXPECT_EQ(m->ExportLink(), nullptr);
        EXPECT_EQ(LwoExport(&taking, scene, nullptr), 1);
        // The form type sits at byte 8 and follows the version option.
        EXPECT_EQ(taking.Data().substr(8, 4), version ? "LWO2" : "LWOB");
    }
    // Nothing to write: no materials used.
    ox_SCENE* empty = NewScene();
    LimitedStream out(1000);
    // A scene with no meshes uses no materials. The export returns 0 and writes not a byte.
    EXPECT_EQ(LwoExport(&out, empty, nullptr), 0);
    EXPECT_TRUE(out.Data().empty());
}

TEST_F(LwoExportTest, OneNodeSavedAlone) {
    ox_SCENE* scene = NewScene();
    MATERIAL3D* wood = Material(scene, "Wood");
    MATERIAL3D* metal = Material(scene, "Metal");
    Texture(wood, 0);
    Texture(metal, 0);
    Mesh(scene, kQuadAndTriangle, wood, true);
    ox_MESH* second = Mesh(scene, kSecondQuad, metal, true);
    scene->Commit(0);
    // An entry an earlier export left on the picture points at memory that export freed.
    TPicture* picture = metal->GetChannelPicture(0);
    std::vector<char> gone(64, 0);
    picture->SetExportEntry(gone.data());
    gone.clear();
    gone.shrink_to_fit();

    LimitedStream out(1 << 20);
    // The export is given the second mesh alone, so only its layer and its material are written.
    ASSERT_EQ(LwoExport(&out, scene, second), 1);
    EXPECT_EQ(picture->ExportEntry(), nullptr);
    const std::vector<Chunk> chunks = FormChunks(out.Data());
    // The scene writer's object files: one layer numbered 1, the node's own material, no clips.
    EXPECT_EQ(Ids(chunks), (std::vector<std::string>{"TAGS", "LAYR", "PNTS", "BBOX", "POLS", "VMAP", "PTAG", "SURF"}));
    EXPECT_EQ(U2At(Named(chunks, "LAYR").at(0).body, 0), 1u);
    std::string name;
    const std::vector<Chunk> parts = SurfaceParts(Named(chunks, "SURF").at(0), &name);
    EXPECT_EQ(name, "Metal");
    EXPECT_TRUE(Named(parts, "BLOK").empty());
    EXPECT_EQ(metal->ExportLink(), nullptr);

    // A mesh of another scene gives the scene's object file no layer: the export fails and says so.
    ox_SCENE* other = NewScene();
    ox_MESH* foreign = Mesh(other, kSecondQuad, Material(other, "Far"), false);
    other->Commit(0);
    OxClearMessageLog();
    LimitedStream refused(1 << 20);
    // A node from another scene gives no layer. The export returns 0 and logs exactly the one line
    // expected.
    EXPECT_EQ(LwoExport(&refused, scene, foreign), 0);
    EXPECT_EQ(ErrorsInLog(), std::vector<std::string>{"Lightwave export: the node gave no layer to write"});
}

// ---- LWOB ------------------------------------------------------------------------------------------

TEST_F(LwoExportTest, LwobSharedPointsPolygonsAndSurface) {
    Option("SaveVersion", 0);
    ox_SCENE* scene = NewScene();
    MATERIAL3D* white = Material(scene, "White", {1, 1, 1});
    MATERIAL3D* grey = Material(scene, "Grey", {0.5f, 0.5f, 0.5f});
    Set(grey, 210, 0.25f);
    // The second mesh's first corner lies on the first mesh's third point.
    const std::vector<Face> first = {{{{0, 0, 0}, 0, 0}, {{1, 0, 0}, 0, 0}, {{1, 1, 0}, 0, 0}}};
    // The second face's first corner equals the first mesh's point (1, 1, 0). The writer shares it
    // across meshes, so there are 6 points, 72 bytes, instead of 7.
    const std::vector<Face> second = {{{{1, 1, 0}, 0, 0}, {{2, 1, 0}, 0, 0}, {{2, 2, 0}, 0, 0}, {{1, 2, 0}, 0, 0}}};
    Mesh(scene, first, white, false);
    Mesh(scene, second, grey, false);
    scene->Commit(0);
    const std::string file = Save(scene, "five.lwo");
    EXPECT_EQ(file.substr(8, 4), "LWOB");
    const std::vector<Chunk> chunks = FormChunks(file);
    EXPECT_EQ(Ids(chunks), (std::vector<std::string>{"PNTS", "SRFS", "POLS", "SURF", "SURF"}));
    EXPECT_EQ(Named(chunks, "PNTS").at(0).body.size(), 6u * 12);
    // The first polygon is count 3, then points 2, 1, 0 reversed, then surface 1. The second is
    // count 4, points 5, 4, 3, 2, then surface 2. LWOB numbers surfaces from 1.
    EXPECT_EQ(Hex(Named(chunks, "POLS").at(0).body),
              "00 03 00 02 00 01 00 00 00 01 00 04 00 05 00 04 00 03 00 02 00 02");

    const std::vector<Chunk> surfaces = Named(chunks, "SURF");
    const std::vector<Chunk> whiteParts = LwobSurfaceParts(surfaces[0]);
    // COLR is three colour bytes and a zero. Both surfaces are written white, and the level
    // sub-chunks carry the grey. DIFF 256 is 100 %.
    EXPECT_EQ(Hex(Named(whiteParts, "COLR").at(0).body), "FF FF FF 00");
    EXPECT_EQ(U2At(Named(whiteParts, "DIFF").at(0).body, 0), 256u);
    EXPECT_EQ(F4At(Named(whiteParts, "VDIF").at(0).body, 0), 1.0f);
    EXPECT_TRUE(Named(whiteParts, "TRAN").empty());
    EXPECT_TRUE(Named(whiteParts, "VTRN").empty());
    const std::vector<Chunk> greyParts = LwobSurfaceParts(surfaces[1]);
    EXPECT_EQ(Hex(Named(greyParts, "COLR").at(0).body), "FF FF FF 00");
    // VTRN is 1 minus the grey material's opacity of 0.25: 0.75.
    EXPECT_NEAR(F4At(Named(greyParts, "VTRN").at(0).body, 0), 0.75f, 1e-6);

    // Read back: the same faces and materials.
    ox_SCENE* back = nullptr;
    const std::vector<ox_MESH*> meshes = Load("five.lwo", &back);
    // Both meshes come back as one mesh, with the materials kept per face.
    ASSERT_EQ(meshes.size(), 1u);
    const std::vector<Face> faces = FacesOf(meshes[0]);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_TRUE(SameFace(faces[0], first[0], false));
    EXPECT_TRUE(SameFace(faces[1], second[0], false));
    EXPECT_EQ(NameOf(meshes[0]->FaceMaterial(0)), "White");
    EXPECT_EQ(NameOf(meshes[0]->FaceMaterial(1)), "Grey");
    EXPECT_NEAR(meshes[0]->FaceMaterial(1)->opacity, 0.25f, 1e-6);

    // The second opinion: triangles = the sum of (corners - 2).
    const std::string osgconv = FindTool("osgconv");
    if (osgconv.empty())
        GTEST_SKIP() << "openscenegraph is not installed";
    const std::string obj = dir_.File("five.obj");
    const std::string command = osgconv + " '" + dir_.File("five.lwo") + "' '" + obj + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream lines(FileBytes(obj));
    int triangles = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("f ", 0) != 0)
            continue;
        std::istringstream corners(line.substr(2));
        int n = 0;
        for (std::string c; corners >> c;)
            ++n;
        triangles += n - 2;
    }
    EXPECT_EQ(triangles, 1 + 2);
}

namespace {

// The LWOB file with the float sub-chunks of its surfaces left out: only the two-byte levels remain.
std::string WithoutFloatLevels(const std::string& file) {
    namespace b = lwotest::bytes;
    std::string body;
    for (const Chunk& c : FormChunks(file)) {
        if (c.id != "SURF") {
            // Every other chunk is rebuilt through b::Chunk, which restores the pad byte that
            // Split dropped.
            body += b::Chunk(c.id, c.body);
            continue;
        }
        size_t at = 0;
        TakeS0(c.body, &at);
        // The name bytes, with its zero and pad, are copied as they stand.
        std::string surface = c.body.substr(0, at);
        // Dropping VDIF, VSPC, VLUM and VTRN leaves the reader only the two-byte DIFF, SPEC, LUMI
        // and TRAN levels.
        for (const Chunk& part : Split(c.body, at, 2))
            if (part.id != "VDIF" && part.id != "VSPC" && part.id != "VLUM" && part.id != "VTRN")
                surface += b::Sub(part.id, part.body);
        body += b::Chunk(c.id, surface);
    }
    // Form recomputes the FORM's size for the shorter body.
    return b::Form(body, "LWOB");
}

}  // namespace

TEST_F(LwoExportTest, LwobSurfaceLevelsAreTwoByteFixedPoint) {
    Option("SaveVersion", 0);
    ox_SCENE* scene = NewScene();
    // Grey diffuse, half a grey specular colour, three-quarter emissive, a quarter opaque; the
    // surface colour is white, so each level is the mean of its colour.
    MATERIAL3D* m = Material(scene, "Levels", {0.5f, 0.5f, 0.5f});
    const ox_VECTOR specular = {0.5f, 0.5f, 0.5f}, emissive = {0.75f, 0.75f, 0.75f}, none = {0, 0, 0};
    m->SetProperty(202, reinterpret_cast<intptr_t>(&specular));
    m->SetProperty(215, reinterpret_cast<intptr_t>(&emissive));
    m->SetProperty(200, reinterpret_cast<intptr_t>(&none));
    // With the specular colour at 0.5 and property 220 at 0.5, the expected SPEC level is 0.25,
    // that is 64 of 256.
    Set(m, 220, 0.5f);
    Set(m, 210, 0.25f);
    Mesh(scene, kSecondQuad, m, false);
    scene->Commit(0);
    const std::string file = Save(scene, "levels.lwo");
    const std::vector<Chunk> parts = LwobSurfaceParts(Named(FormChunks(file), "SURF").at(0));
    // 256 is 100 %.
    const struct {
        const char* id;
        uint32_t level;
    } kLevels[] = {{"DIFF", 128}, {"SPEC", 64}, {"LUMI", 192}, {"TRAN", 192}};
    for (const auto& l : kLevels) {
        SCOPED_TRACE(l.id);
        const std::vector<Chunk> level = Named(parts, l.id);
        ASSERT_EQ(level.size(), 1u);
        ASSERT_EQ(level[0].body.size(), 2u);
        EXPECT_EQ(U2At(level[0].body, 0), l.level);
    }

    // Read back with and without the float sub-chunks: the same material either way.
    std::ofstream(dir_.File("bare.lwo"), std::ios::binary) << WithoutFloatLevels(file);
    for (const char* name : {"levels.lwo", "bare.lwo"}) {
        SCOPED_TRACE(name);
        const std::vector<ox_MESH*> meshes = Load(name);
        ASSERT_EQ(meshes.size(), 1u);
        MATERIAL3D* back = meshes[0]->FaceMaterial(0);
        ASSERT_NE(back, nullptr);
        const struct {
            int property;
            float value;
        } kColours[] = {{201, 0.5f}, {202, 0.25f}, {215, 0.75f}};
        for (const auto& c : kColours) {
            ox_VECTOR v{};
            back->GetProperty(c.property, &v);
            EXPECT_NEAR(v.x, c.value, 1e-6) << c.property;
            EXPECT_NEAR(v.y, c.value, 1e-6) << c.property;
            EXPECT_NEAR(v.z, c.value, 1e-6) << c.property;
        }
        EXPECT_NEAR(back->opacity, 0.25f, 1e-6);
    }
}

TEST_F(LwoExportTest, ASaveSaysOncePerMeshWhatTheFileLeavesOut) {
    // Neither object version keeps vertex colours or polylines.
    for (int version : {1, 0}) {
        SCOPED_TRACE(version);
        Option("SaveVersion", version);
        ox_SCENE* scene = NewScene();
        MATERIAL3D* m = Material(scene, "S");
        auto colour = [](ox_MESH* mesh) {
            // kQuadAndTriangle has 5 points, which gives "its 5 vertex colours".
            ASSERT_EQ(mesh->SetColorCount(mesh->vertexCount, 0), 1);
            for (int i = 0; i < mesh->vertexCount; ++i)
                mesh->colours[i] = {1, 0, 0};
        };
        auto line = [](ox_MESH* mesh) {
            // Two polylines of two points each give "2 polylines".
            ASSERT_EQ(mesh->SetPolylineCount(2, 2, 0), 1);
            for (int l = 0; l < 2; ++l) {
                mesh->polylines[l][0] = l;
                mesh->polylines[l][1] = l + 1;
            }
        };
        ox_MESH* painted = Mesh(scene, kQuadAndTriangle, m, false);
        painted->SetName("painted");
        colour(painted);
        ox_MESH* drawn = Mesh(scene, kSecondQuad, m, false);
        drawn->SetName("drawn");
        line(drawn);
        ox_MESH* both = Mesh(scene, kQuadAndTriangle, m, false);
        both->SetName("both");
        colour(both);
        line(both);
        Mesh(scene, kSecondQuad, m, false)->SetName("plain");
        scene->Commit(0);
        OxClearMessageLog();
        Save(scene, version ? "drops.lwo" : "drops5.lwo");
        // One line per mesh, in mesh order, with both losses joined in one line for "both". The
        // plain mesh gives no line.
        EXPECT_EQ(ErrorsInLog(),
                  (std::vector<std::string>{
                      "Lightwave export: mesh \"painted\": its 5 vertex colours are not saved",
                      "Lightwave export: mesh \"drawn\": its 2 polylines are not saved",
                      "Lightwave export: mesh \"both\": its 5 vertex colours and 2 polylines are not saved"}));
    }
}

TEST_F(LwoExportTest, LwobPointLimit) {
    Option("SaveVersion", 0);
    // LWOB point indexes are two bytes, so 65,536 points, numbered 0 to 65535, are the most. One
    // point more must be refused.
    for (int points : {65536, 65537}) {
        SCOPED_TRACE(points);
        ox_SCENE* scene = NewScene();
        MATERIAL3D* m = Material(scene, "S");
        ox_MESH* mesh = scene->CreateMesh();
        ASSERT_TRUE(mesh->SetVertexCount(points, 0));
        for (int i = 0; i < points; ++i)
            mesh->vertices[i] = {static_cast<float>(i % 256) + 0.5f, static_cast<float>(i / 256) + 0.25f,
                                 static_cast<float>(i * 7919 % 1000) * 0.01f + 1};
        ASSERT_TRUE(mesh->SetFaceCount(points - 2, 3, 0));
        // A strip of triangles f, f + 1, f + 2, points − 2 of them, uses every point.
        for (int f = 0; f < points - 2; ++f)
            for (int k = 0; k < 3; ++k)
                mesh->faces[f][k] = f + k;
        mesh->material = m;
        scene->Commit(0);
        const std::string name = "limit" + std::to_string(points) + ".lwo";
        // The file is written beforehand so a refused save can be seen to leave it unchanged.
        std::ofstream(dir_.File(name), std::ios::binary) << "earlier";
        win32test::ClearMessageBoxLog();
        const std::string file = Save(scene, name, points <= 65536 ? 1 : 0);
        if (points <= 65536) {
            EXPECT_EQ(Named(FormChunks(file), "PNTS").at(0).body.size(), 65536u * 12);
            EXPECT_TRUE(win32test::MessageBoxLog().empty());
            continue;
        }
        EXPECT_EQ(file, "earlier") << "the target keeps its content";
        ASSERT_EQ(win32test::MessageBoxLog().size(), 1u);
        // The refusal shows one message box naming the limit, 65,536, and clears the material's
        // link.
        EXPECT_NE(win32test::MessageBoxLog()[0].text.find("65,536"), std::string::npos);
        EXPECT_EQ(m->ExportLink(), nullptr);
    }
}

TEST_F(LwoExportTest, AnObjectGatheredInMemoryPutsItsUViewFileBesideItsTarget) {
    // The scene writer gathers each object file in memory and saves it afterwards.
    Option("SaveVersion", 0);
    Option("SaveUVfiles", 1);
    Option("SaveUVIM", 0);
    ox_SCENE* scene = NewScene();
    MATERIAL3D* wood = Material(scene, "Wood");
    Texture(wood, 0);
    ox_MESH* car = Mesh(scene, kQuadAndTriangle, wood, true);
    scene->Commit(0);
    fs::create_directories(dir_.File("scene"));
    const std::string target = dir_.File("scene/car.lwo");
    // The stream is opened with no path. The target path given to LwoExport decides where car.uv
    // is written.
    ox_IOSTREAM* memory = api_->OpenStream(nullptr, nullptr, 0x203);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(LwoExport(memory, scene, car, target.c_str()), 1);
    EXPECT_GT(memory->GetSize(), 12);
    memory->Release();
    const std::string text = FileBytes(dir_.File("scene/car.uv"));
    // The .uv file opens with "2" and uses CR LF line ends, with the material's name on a line of
    // its own.
    EXPECT_EQ(text.substr(0, 3), "2\r\n");
    EXPECT_NE(text.find("\r\nWood\r\n"), std::string::npos) << text;
}

TEST_F(LwoExportTest, LwobTextureCoordinatesInUViewFileAndChunks) {
    Option("SaveVersion", 0);
    for (int chunks : {0, 1}) {
        SCOPED_TRACE(chunks);
        // With chunks 0, the coordinates go to a .uv file and there is no UVIM or UVCV chunk. With
        // chunks 1 the reverse holds, and exactly one of each chunk is written.
        Option("SaveUVfiles", chunks ? 0 : 1);
        Option("SaveUVIM", chunks);
        ox_SCENE* scene = NewScene();
        MATERIAL3D* wood = Material(scene, "Wood");
        MATERIAL3D* plain = Material(scene, "Plain");
        Texture(wood, 0);
        Mesh(scene, kQuadAndTriangle, wood, true);
        Mesh(scene, kSecondQuad, plain, true);
        scene->Commit(0);
        const std::string folder = chunks ? "chunks" : "out";
        // The folder is emptied first, so a .uv file left by an earlier pass cannot pass the
        // exists check.
        fs::remove_all(dir_.File(folder));
        const std::string file = Save(scene, folder + "/car.lwo");
        EXPECT_EQ(fs::exists(dir_.File(folder + "/car.uv")), chunks == 0);
        const std::vector<std::string> ids = Ids(FormChunks(file));
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "UVIM"), chunks);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "UVCV"), chunks);
        if (!chunks) {
            const std::string text = FileBytes(dir_.File("out/car.uv"));
            EXPECT_EQ(text.substr(0, 3), "2\r\n");
            EXPECT_NE(text.find("\r\nWood\r\nPlain\r\n"), std::string::npos) << text;
        }

        const std::vector<ox_MESH*> meshes = Load(folder + "/car.lwo");
        ASSERT_EQ(meshes.size(), 1u);
        const std::vector<Face> faces = FacesOf(meshes[0]);
        ASSERT_EQ(faces.size(), 3u);
        EXPECT_TRUE(SameFace(faces[0], kQuadAndTriangle[0], true));
        EXPECT_TRUE(SameFace(faces[1], kQuadAndTriangle[1], true));
        EXPECT_TRUE(SameFace(faces[2], kSecondQuad[0], true));
        MATERIAL3D* woodBack = meshes[0]->FaceMaterial(0);
        EXPECT_EQ(NameOf(woodBack), "Wood");
        // The texture copy is named after the object, car0.bmp. The plain material's faces come
        // back with no file name.
        EXPECT_EQ(fs::path(ChannelFile(woodBack, 0)).filename().string(), "car0.bmp");
        EXPECT_EQ(ChannelFile(meshes[0]->FaceMaterial(2), 0), "");
    }
}

TEST_F(LwoExportTest, LwobKeepsTheCoordinatesAndNameOfATextureWhosePictureDidNotLoad) {
    // No picture plug-in reads the file the material names: it has no picture.
    Option("SaveVersion", 0);
    Option("SaveUVfiles", 1);
    Option("SaveUVIM", 0);
    ox_SCENE* scene = NewScene();
    MATERIAL3D* wood = Material(scene, "Wood");
    // Channel 0's file name is set to a path that no picture plug-in reads, so the material holds
    // no picture, only the name.
    wood->SetProperty(0x4000 + 8, reinterpret_cast<intptr_t>("maps/IMAGE2.jpg"));
    ASSERT_EQ(wood->GetChannelPicture(0), nullptr);
    ASSERT_EQ(fs::path(ChannelFile(wood, 0)).filename().string(), "IMAGE2.jpg");
    Mesh(scene, kQuadAndTriangle, wood, true);
    scene->Commit(0);
    Save(scene, "out/car.lwo");
    ASSERT_TRUE(fs::exists(dir_.File("out/car.uv")));
    // The .uv file still names the texture by its file name, with no folder.
    EXPECT_NE(FileBytes(dir_.File("out/car.uv")).find("\r\nIMAGE2.jpg\r\n"), std::string::npos);

    const std::vector<ox_MESH*> meshes = Load("out/car.lwo");
    ASSERT_EQ(meshes.size(), 1u);
    const std::vector<Face> faces = FacesOf(meshes[0]);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_TRUE(SameFace(faces[0], kQuadAndTriangle[0], true));
    EXPECT_TRUE(SameFace(faces[1], kQuadAndTriangle[1], true));
    // The coordinates survive the save even though the picture never loaded.
    EXPECT_EQ(meshes[0]->texCoordCount > 0, true);
    EXPECT_EQ(fs::path(ChannelFile(meshes[0]->FaceMaterial(0), 0)).filename().string(), "IMAGE2.jpg");
}

}  // namespace
