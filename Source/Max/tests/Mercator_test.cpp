// The "Flatmap" modifier: UVs taken from a returned model, written into a map channel at each
// evaluation, saved and loaded as three chunks, cloned, and edited in the modifier panel.
#include "CvModel.h"
#include "CvPolygon.h"
#include "Mercator.h"
#include "core_fixture.h"

#include <cstring>
#include <random>

namespace {

// A model whose faces have these (u, v) corners, with that UV set name.
std::unique_ptr<CvModel> Model(const char* uvSet, const std::vector<std::vector<std::pair<float, float>>>& faces) {
    // Positions (k, k², 0) only fill the corners. The tests read back only the UVs and the set
    // name, which picks the channel.
    auto model = std::make_unique<CvModel>();
    model->GetUVSetName().SetText(uvSet);
    CvPolygon face;
    for (const auto& corners : faces) {
        // The same polygon is reused and resized for each face, so faces of different corner
        // counts can be mixed.
        face.SetCornerCount(static_cast<int>(corners.size()));
        for (size_t k = 0; k < corners.size(); ++k) {
            face.Positions()[k] = CvVector3{float(k), float(k * k), 0.0f};
            face.U()[k] = corners[k].first;
            face.V()[k] = corners[k].second;
        }
        model->AddFace(&face);
    }
    return model;
}

// A mesh of n unconnected triangles.
Mesh Triangles(int n) {
    // Each face uses three vertices of its own, so face f uses 3f, 3f + 1 and 3f + 2. Only the
    // face count matters to the channel written.
    Mesh mesh;
    mesh.setNumVerts(3 * n);
    mesh.setNumFaces(n);
    for (int f = 0; f < n; ++f)
        mesh.face(f).setVerts(3 * f, 3 * f + 1, 3 * f + 2);
    return mesh;
}

// Copies the modifier's tables into std::vector so EXPECT_EQ can compare and print them.
std::vector<UVVert> Table(const Tab<UVVert>& t) {
    std::vector<UVVert> out;
    for (int i = 0; i < t.Count(); ++i)
        out.push_back(t[i]);
    return out;
}

std::vector<std::array<int, 3>> Table(const Tab<MercatorFace>& t) {
    std::vector<std::array<int, 3>> out;
    for (int i = 0; i < t.Count(); ++i)
        out.push_back({t[i].index[0], t[i].index[1], t[i].index[2]});
    return out;
}

std::vector<UVVert> MapVerts(Mesh& mesh, int channel) {
    // This reads getNumMapVerts entries starting at the channel's vertex array, which is empty
    // when the channel has none.
    return std::vector<UVVert>(mesh.mapVerts(channel), mesh.mapVerts(channel) + mesh.getNumMapVerts(channel));
}

std::vector<std::array<int, 3>> MapFaces(Mesh& mesh, int channel) {
    std::vector<std::array<int, 3>> out;
    for (int f = 0; f < mesh.getNumMapFaces(channel); ++f) {
        const TVFace& t = mesh.mapFaces(channel)[f];
        out.push_back({int(t.t[0]), int(t.t[1]), int(t.t[2])});
    }
    return out;
}

// The host's chunk writer and reader, kept in memory.
using Chunks = std::vector<std::pair<USHORT, std::string>>;

class MemorySave : public ISave {
public:
    // Each BeginChunk opens a new entry and every Write appends to the newest one, so a Write
    // needs a BeginChunk before it. Chunks are never nested.
    void BeginChunk(USHORT id) override { chunks.push_back({id, {}}); }
    void EndChunk() override {}
    IOResult Write(const void* buf, ULONG bytes, ULONG* written) override {
        chunks.back().second.append(static_cast<const char*>(buf), bytes);
        *written = bytes;
        return IO_OK;
    }
    Chunks chunks;
};

class MemoryLoad : public ILoad {
public:
    // Chunks are handed out in order. OpenChunk answers IO_END after the last one, and each opened
    // chunk is read from its start.
    explicit MemoryLoad(Chunks c) : chunks_(std::move(c)) {}
    IOResult OpenChunk() override {
        if (next_ >= chunks_.size())
            return IO_END;
        current_ = next_++;
        at_ = 0;
        return IO_OK;
    }
    USHORT CurChunkID() override { return chunks_[current_].first; }
    IOResult CloseChunk() override { return IO_OK; }
    IOResult Read(void* buf, ULONG bytes, ULONG* read) override {
        const std::string& data = chunks_[current_].second;
        // A read never goes past the chunk's end. For a 2-byte chunk asked for 4 bytes, n is 2:
        // the bytes are copied, 2 is reported, and IO_ERROR is returned.
        const size_t n = std::min<size_t>(bytes, data.size() - at_);
        std::memcpy(buf, data.data() + at_, n);
        at_ += n;
        *read = static_cast<ULONG>(n);
        return n == bytes ? IO_OK : IO_ERROR;
    }

private:
    Chunks chunks_;
    size_t next_ = 0, current_ = 0, at_ = 0;
};

// Each value is written as four little-endian bytes, so Ints({1}) is the bytes 01 00 00 00 and
// Ints({-1}) is four FF bytes.
std::string Ints(std::initializer_list<int32_t> values) {
    std::string out;
    for (int32_t v : values)
        for (int b = 0; b < 4; ++b)
            out += char((uint32_t(v) >> (8 * b)) & 0xFF);
    return out;
}

std::string Floats(std::initializer_list<float> values) {
    std::string out;
    for (float f : values) {
        // The float's bit pattern is copied into an int and written as four bytes, as the
        // modifier's float fields are.
        int32_t v = 0;
        std::memcpy(&v, &f, 4);
        out += Ints({v});
    }
    return out;
}

// Deleted at the end of the test.
struct MercatorPtr {
    // The modifier is freed with DeleteThis when the test's scope ends. m stays public so tests
    // can compare the raw pointer.
    MercatorPtr() : m(new Mercator) {}
    ~MercatorPtr() { m->DeleteThis(); }
    Mercator* operator->() { return m; }
    Mercator* m;
};

TEST(MercatorUVs, AQuadGivesItsFirstThreeCornersAndEqualTriplesShareAnEntry) {
    MercatorPtr m;
    auto model = Model("2", {{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}},
                             {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.5f, 0.25f}}});
    // The UV set "2" selects channel 2. Of the quad, only its first three corners are kept.
    ASSERT_EQ(1, m->SetUVs(model.get()));
    EXPECT_EQ(2, m->GetChannel());
    // Each UV is stored as (u, 1 - v, 0). The quad's (0,0), (1,0), (1,1) become entries 0, 1 and
    // 2. The second face reuses 0 and 1 and adds (0.5, 0.75) as entry 3.
    EXPECT_EQ((std::vector<UVVert>{{0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.5f, 0.75f, 0.0f}}),
              Table(m->GetUVTable()));
    EXPECT_EQ((std::vector<std::array<int, 3>>{{0, 1, 2}, {0, 1, 3}}), Table(m->GetFaceTable()));
}

TEST(MercatorUVs, RefusesAUVSetThatNamesNoChannel) {
    // The name must be plain digits for a channel below 100. Empty text, letters, a sign, 100,
    // trailing letters or a leading space are all refused, and nothing is kept.
    for (const char* name : {"", "x", "-1", "100", "2a", " 2"}) {
        SCOPED_TRACE(name);
        MercatorPtr m;
        auto model = Model(name, {{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}}});
        EXPECT_EQ(0, m->SetUVs(model.get()));
        EXPECT_EQ(0, m->GetUVTable().Count());
    }
    MercatorPtr m;
    EXPECT_EQ(0, m->SetUVs(nullptr));
}

TEST(MercatorUVs, EvaluationSharesMapVerticesByUAndV) {
    MercatorPtr m;
    // Two faces share entry 2; entries 3 and 4 differ only in w.
    MemoryLoad load({{MERCATOR_UV_CHUNK, Ints({2, 5}) + Floats({0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                                             0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f})},
                     {MERCATOR_FACE_CHUNK, Ints({2, 3, 0, 1, 2, 3, 2, 3, 4})}});
    ASSERT_EQ(IO_OK, m->Load(&load));
    // The loaded w of 0.5 is kept in the table, although it is dropped when written.
    ASSERT_EQ(0.5f, m->GetUVTable()[4].z);
    Mesh mesh = Triangles(4);
    m->WriteChannel(mesh);
    ASSERT_TRUE(mesh.mapSupport(2));
    // Map vertices are shared by u and v alone, in first-seen order. Entries 3 and 4 therefore
    // both become vertex 3, written with w 0.
    EXPECT_EQ((std::vector<UVVert>{{0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}}),
              MapVerts(mesh, 2));
    // Faces past the table use vertex 0.
    EXPECT_EQ((std::vector<std::array<int, 3>>{{0, 1, 2}, {2, 3, 3}, {0, 0, 0}, {0, 0, 0}}), MapFaces(mesh, 2));
}

// The host's meshes take at most so many map vertices; a channel that needs more is left empty
// (and said so once), never written past the array the mesh kept.
TEST(MercatorUVs, AChannelTheMeshDoesNotTakeIsLeftEmpty) {
    struct Limit {
        explicit Limit(int n) : old(maxhost::SetMeshCountLimit(n)) {}
        ~Limit() { maxhost::SetMeshCountLimit(old); }
        int old;
    };
    MercatorPtr m;
    // The two faces have six different UVs, so the channel needs six map vertices.
    auto model = Model("2", {{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}}, {{0.5f, 0.5f}, {0.25f, 0.75f}, {0.75f, 0.25f}}});
    ASSERT_EQ(1, m->SetUVs(model.get()));
    Mesh mesh = Triangles(2);
    mesh.setMapSupport(2, TRUE);
    // The channel is given one vertex beforehand, so the test can see it emptied rather than
    // merely left unwritten.
    mesh.setNumMapVerts(2, 1);
    win32test::CaptureDebugOutput(true);
    {
        // A limit of 5 is below the 6 vertices needed. Limit restores the old value when this
        // block ends, even if an assertion fails.
        const Limit limit(5);  // the mesh's own 6 vertices were made before
        m->WriteChannel(mesh);
        m->WriteChannel(mesh);
    }
    win32test::CaptureDebugOutput(false);
    const std::string log = win32test::TakeDebugOutput();
    EXPECT_EQ(0, mesh.getNumMapVerts(2));
    EXPECT_EQ(0, mesh.getNumMapFaces(2));
    const std::string said = "Flatmap: the mesh took no map channel 2 of 6 vertices and 2 faces";
    EXPECT_NE(std::string::npos, log.find(said)) << log;
    // Two writes under the limit log the message only once, so the first and last find of it are
    // the same place.
    EXPECT_EQ(log.find(said), log.rfind(said)) << log;
    // With room again, the same modifier writes the channel.
    m->WriteChannel(mesh);
    // The refusal leaves no state behind, so the next write with room fills all six vertices and
    // both faces.
    EXPECT_EQ(6, mesh.getNumMapVerts(2));
    EXPECT_EQ(2, mesh.getNumMapFaces(2));
}

TEST(MercatorUVs, AnEmptyModifierRemovesTheTextureChannel) {
    MercatorPtr m;
    Mesh mesh = Triangles(2);
    mesh.setMapSupport(1, TRUE);
    mesh.setNumMapVerts(1, 3);
    mesh.setNumMapFaces(1, 2);
    // The modifier was never given UVs, and it clears channel 1, which the test had filled.
    m->WriteChannel(mesh);
    EXPECT_EQ(0, mesh.getNumMapVerts(1));
    EXPECT_EQ(0, mesh.getNumMapFaces(1));
}

TEST(MercatorUVs, UVsWithoutFacesStillGiveVertexZero) {
    // A loaded modifier may hold UVs and no face entries: every face then names vertex 0.
    MercatorPtr m;
    // The UV chunk gives channel 3 with one entry (0.5, 0.5, 0), and the face chunk gives a count
    // of 0.
    MemoryLoad load({{MERCATOR_UV_CHUNK, Ints({3, 1}) + Floats({0.5f, 0.5f, 0.0f})}, {MERCATOR_FACE_CHUNK, Ints({0})}});
    ASSERT_EQ(IO_OK, m->Load(&load));
    Mesh mesh = Triangles(2);
    m->WriteChannel(mesh);
    ASSERT_GE(mesh.getNumMapVerts(3), 1);
    EXPECT_EQ((std::vector<std::array<int, 3>>{{0, 0, 0}, {0, 0, 0}}), MapFaces(mesh, 3));
}

// The rules as first written: linear scans, first match, exact float comparison.
struct LinearRules {
    std::vector<UVVert> uvs;
    std::vector<std::array<int, 3>> faces;
    void SetUVs(const std::vector<std::array<std::pair<float, float>, 3>>& model) {
        for (const auto& corners : model) {
            std::array<int, 3> entry{};
            for (int k = 0; k < 3; ++k) {
                // V is flipped as the modifier does it. A new entry is appended only when no
                // earlier entry is exactly equal in all three parts.
                const UVVert t(corners[k].first, 1.0f - corners[k].second, 0.0f);
                int at = -1;
                for (size_t i = 0; i < uvs.size() && at < 0; ++i)
                    if (uvs[i].x == t.x && uvs[i].y == t.y && uvs[i].z == t.z)
                        at = int(i);
                if (at < 0) {
                    uvs.push_back(t);
                    at = int(uvs.size()) - 1;
                }
                entry[k] = at;
            }
            faces.push_back(entry);
        }
    }
    void Write(int meshFaces, std::vector<UVVert>* verts, std::vector<std::array<int, 3>>* mapFaces) const {
        // The mesh's map vertices are matched by x and y only, and the first match wins.
        auto find = [&](const UVVert& t) {
            for (size_t i = 0; i < verts->size(); ++i)
                if ((*verts)[i].x == t.x && (*verts)[i].y == t.y)
                    return int(i);
            verts->emplace_back(t.x, t.y, 0.0f);
            return int(verts->size()) - 1;
        };
        for (int f = 0; f < meshFaces; ++f) {
            if (f < int(faces.size())) {
                mapFaces->push_back({find(uvs[size_t(faces[size_t(f)][0])]), find(uvs[size_t(faces[size_t(f)][1])]),
                                     find(uvs[size_t(faces[size_t(f)][2])])});
                continue;
            }
            // A face past the table names vertex 0. An empty channel first gets one (0, 0, 0)
            // vertex so that index is valid.
            if (verts->empty())
                verts->emplace_back(0.0f, 0.0f, 0.0f);
            mapFaces->push_back({0, 0, 0});
        }
    }
};

TEST(MercatorUVs, LookUpsGiveWhatLinearScansGive) {
    // A fixed seed makes every run build the same 2000 faces.
    std::mt19937 random(20240613);
    // A coarse grid, so that many corners meet; -0 and +0 both occur and compare equal.
    const float kValues[] = {-0.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.125f};
    // Picks index into kValues, so each corner's u and v come from that seven-value grid.
    std::uniform_int_distribution<int> pick(0, 6);
    std::vector<std::array<std::pair<float, float>, 3>> faces(2000);
    std::vector<std::vector<std::pair<float, float>>> modelFaces;
    for (auto& face : faces) {
        for (auto& c : face)
            c = {kValues[pick(random)], kValues[pick(random)]};
        modelFaces.push_back({face[0], face[1], face[2]});
    }
    MercatorPtr m;
    auto model = Model("5", modelFaces);
    ASSERT_EQ(1, m->SetUVs(model.get()));
    LinearRules linear;
    linear.SetUVs(faces);
    // Both the number and the order of the UV entries must match the linear scan. Only x and y are
    // compared, since w is always 0 here.
    ASSERT_EQ(linear.uvs.size(), size_t(m->GetUVTable().Count()));
    for (size_t i = 0; i < linear.uvs.size(); ++i) {
        EXPECT_EQ(linear.uvs[i].x, m->GetUVTable()[int(i)].x) << i;
        EXPECT_EQ(linear.uvs[i].y, m->GetUVTable()[int(i)].y) << i;
    }
    EXPECT_EQ(linear.faces, Table(m->GetFaceTable()));

    // The mesh is built with a hundred more faces than the table has.
    Mesh mesh = Triangles(2100);  // a hundred faces past the table
    m->WriteChannel(mesh);
    std::vector<UVVert> verts;
    std::vector<std::array<int, 3>> mapFaces;
    linear.Write(2100, &verts, &mapFaces);
    EXPECT_EQ(verts, MapVerts(mesh, 5));
    EXPECT_EQ(mapFaces, MapFaces(mesh, 5));
}

TEST(MercatorFile, SavesThreeChunksAndLoadsThemBack) {
    MercatorPtr m;
    auto model = Model("2", {{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}}, {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.5f, 0.5f}}});
    ASSERT_EQ(1, m->SetUVs(model.get()));
    ASSERT_EQ(4, m->GetUVTable().Count());
    MemorySave save;
    ASSERT_EQ(IO_OK, m->Save(&save));
    ASSERT_EQ(3u, save.chunks.size());
    // The chunks come in the order version, UVs, faces, with ids 1020, 1021 and 1022.
    EXPECT_EQ(1020, save.chunks[0].first);
    EXPECT_EQ(1021, save.chunks[1].first);
    EXPECT_EQ(1022, save.chunks[2].first);
    EXPECT_EQ(Ints({1}), save.chunks[0].second);
    // The 56 bytes are the channel and count (8 bytes) plus 4 entries of three 4-byte floats (48
    // bytes).
    EXPECT_EQ(56u, save.chunks[1].second.size());
    EXPECT_EQ(Ints({2, 4}), save.chunks[1].second.substr(0, 8));
    // Each face is written as its corner count 3 and its three indices. The second face reuses
    // entries 0 and 1 and adds (0.5, 0.5) as entry 3.
    EXPECT_EQ(Ints({2, 3, 0, 1, 2, 3, 0, 1, 3}), save.chunks[2].second);

    // Loaded back, with an unknown chunk in between that is skipped.
    Chunks chunks = save.chunks;
    // An unknown id 0x4242 is put between the version and UV chunks. Load must step over it and
    // still return IO_OK.
    chunks.insert(chunks.begin() + 1, {USHORT(0x4242), "whatever"});
    MercatorPtr back;
    MemoryLoad load(chunks);
    ASSERT_EQ(IO_OK, back->Load(&load));
    EXPECT_EQ(2, back->GetChannel());
    EXPECT_EQ(Table(m->GetUVTable()), Table(back->GetUVTable()));
    EXPECT_EQ(Table(m->GetFaceTable()), Table(back->GetFaceTable()));
}

TEST(MercatorFile, RefusesDataThatDoesNotFit) {
    const std::string uv2 = Ints({2, 2}) + Floats({0, 0, 0, 1, 1, 0});
    const struct {
        const char* what;
        Chunks chunks;
        IOResult result;
    } kCases[] = {
        {"a later version", {{MERCATOR_VERSION_CHUNK, Ints({2})}}, IO_ERROR},
        {"channel 100", {{MERCATOR_UV_CHUNK, Ints({100, 0})}}, IO_ERROR},
        {"a negative channel", {{MERCATOR_UV_CHUNK, Ints({-1, 0})}}, IO_ERROR},
        {"four corners", {{MERCATOR_UV_CHUNK, uv2}, {MERCATOR_FACE_CHUNK, Ints({1, 4, 0, 1, 0, 1})}}, IO_ERROR},
        {"an index past the table", {{MERCATOR_UV_CHUNK, uv2}, {MERCATOR_FACE_CHUNK, Ints({1, 3, 0, 1, 2})}}, IO_ERROR},
        {"a negative index", {{MERCATOR_UV_CHUNK, uv2}, {MERCATOR_FACE_CHUNK, Ints({1, 3, 0, -1, 1})}}, IO_ERROR},
        {"faces before any UVs", {{MERCATOR_FACE_CHUNK, Ints({1, 3, 0, 0, 0})}}, IO_ERROR},
        {"a count past the chunk's bytes", {{MERCATOR_UV_CHUNK, Ints({1, 0x7fffffff}) + Floats({1, 2, 3})}}, IO_ERROR},
        {"a face count past the chunk's bytes", {{MERCATOR_UV_CHUNK, uv2}, {MERCATOR_FACE_CHUNK, Ints({0x40000000})}},
         IO_ERROR},
        {"a negative count", {{MERCATOR_UV_CHUNK, Ints({1, -5})}}, IO_ERROR},
        {"a chunk cut short", {{MERCATOR_VERSION_CHUNK, std::string("\x01\x00", 2)}}, IO_ERROR},
        {"nothing at all", {}, IO_OK},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        MercatorPtr m;
        MemoryLoad load(c.chunks);
        EXPECT_EQ(c.result, m->Load(&load));
    }
}

TEST(MercatorFile, LoadingEmptiesWhatWasThere) {
    MercatorPtr m;
    auto model = Model("2", {{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}}});
    ASSERT_EQ(1, m->SetUVs(model.get()));
    // A lone version chunk is enough to clear both tables, so a load never keeps entries from
    // before it.
    MemoryLoad load({{MERCATOR_VERSION_CHUNK, Ints({1})}});
    ASSERT_EQ(IO_OK, m->Load(&load));
    EXPECT_EQ(0, m->GetUVTable().Count());
    EXPECT_EQ(0, m->GetFaceTable().Count());
}

class MercatorInTheScene : public MaxCoreTest {};

TEST_F(MercatorInTheScene, ClonesCopyTheTables) {
    MercatorPtr m;
    auto model = Model("7", {{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}}});
    ASSERT_EQ(1, m->SetUVs(model.get()));
    // The remap is left empty, because the tables are copied by value.
    struct : RemapDir {
    } remap;
    auto* copy = static_cast<Mercator*>(m->Clone(remap));
    ASSERT_NE(nullptr, copy);
    // The clone is a separate object; it is freed here by itself, and the original is freed by
    // MercatorPtr.
    EXPECT_NE(m.m, copy);
    EXPECT_EQ(7, copy->GetChannel());
    EXPECT_EQ(Table(m->GetUVTable()), Table(copy->GetUVTable()));
    EXPECT_EQ(Table(m->GetFaceTable()), Table(copy->GetFaceTable()));
    copy->DeleteThis();
}

TEST_F(MercatorInTheScene, EditingShowsItsPageAndTellsTheDependents) {
    INode* box = EditableBox("box");
    auto* m = static_cast<Mercator*>(static_cast<Modifier*>(CvMaxClassDesc(1)->Create(FALSE)));
    IDerivedObject* derived = CreateDerivedObject(box->GetObjectRef());
    derived->AddModifier(m);
    box->SetObjectRef(derived);
    // Notifications are cleared first, so the list below holds only those sent by beginning and
    // ending the edit.
    maxhost::ClearNotifications();
    ASSERT_EQ(1, maxhost::EditModifier(box, 0));
    EXPECT_NE(nullptr, maxhost::RollupWindow("Paramaters"));
    EXPECT_TRUE(m->TestAFlag(A_BEING_EDITED));
    // editInterface is the static that holds the host interface only while a Mercator is being
    // edited, and is null otherwise.
    EXPECT_EQ(static_cast<IObjParam*>(GetCOREInterface()), Mercator::editInterface);
    maxhost::EndEditModifier();
    EXPECT_EQ(nullptr, maxhost::RollupWindow("Paramaters"));
    EXPECT_FALSE(m->TestAFlag(A_BEING_EDITED));
    EXPECT_EQ(nullptr, Mercator::editInterface);
    std::vector<int> messages;
    for (const auto& n : maxhost::Notifications()) {
        messages.push_back(n.message);
        EXPECT_EQ(0xB3u, n.channels);
    }
    // Every notification carries the mask 0xB3, and the four messages must come in exactly this
    // order.
    EXPECT_EQ((std::vector<int>{0x90, 0xF2, 0xA0, 0xF3}), messages);
}

TEST_F(MercatorInTheScene, ASavedSceneEvaluatesToTheSameChannel) {
    INode* box = EditableBox("box");
    auto* m = static_cast<Mercator*>(static_cast<Modifier*>(CvMaxClassDesc(1)->Create(FALSE)));
    std::vector<std::vector<std::pair<float, float>>> faces;
    for (int f = 0; f < 12; ++f)
        faces.push_back({{0.1f * float(f % 4), 0.2f}, {0.3f, 0.05f * float(f)}, {0.9f, 0.9f}});
    auto model = Model("4", faces);
    ASSERT_EQ(1, m->SetUVs(model.get()));
    IDerivedObject* derived = CreateDerivedObject(box->GetObjectRef());
    derived->AddModifier(m);
    box->SetObjectRef(derived);
    auto channel = [](INode* node) {
        // The node is evaluated at time 0, and the result is read as a triangle mesh to fetch its
        // channel 4.
        ObjectState state = node->EvalWorldState(0, TRUE);
        Mesh& mesh = static_cast<TriObject*>(state.obj)->GetMesh();
        return std::make_pair(MapVerts(mesh, 4), MapFaces(mesh, 4));
    };
    const auto before = channel(box);
    ASSERT_FALSE(before.first.empty());
    const std::string path = dir_.File("mercator.max");
    std::string error;
    ASSERT_EQ(1, maxhost::SaveScene(path, &error)) << error;
    // The scene is emptied before loading, so FindNode can only return the node read from the
    // file.
    maxhost::NewScene();
    ASSERT_EQ(1, maxhost::LoadScene(path, &error)) << error;
    INode* loaded = maxhost::FindNode("box");
    ASSERT_NE(nullptr, loaded);
    // The loaded modifier must give the same map vertices and faces on channel 4 as before saving.
    EXPECT_EQ(before, channel(loaded));
}

}  // namespace
