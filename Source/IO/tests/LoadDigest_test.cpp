// Loading a scene must give the same meshes whatever the loaders do inside to be fast: every
// fixture is read through OBJ and, saved and read again, through cv3, and each model's faces,
// corners, edges, crease flags, neighbours and texture coordinates are compared by digest with the
// results recorded in tests/data/load_digests.txt; normals are compared within 1e-5 on a sample of
// corners and on their sums. CORVANE_RECORD_DIGESTS=<file> writes the current results instead.
#include "CvMesh.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "SceneOBJ.h"
#include "UIString.h"
#include "io_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Directory scanned for extra OBJ fixtures; if it is missing, the error code is set and only the
// generated fixtures are digested.
constexpr const char* kTestModels = "/usr/share/assimp/models/OBJ";
// A target, not a cap: Digest samples every (n/64)-th normal, so the real count can be higher.
constexpr size_t kNormalSamples = 64;

// What one model of a load gave.
struct ModelDigest {
    // Must hold no blank, because Parse reads the key as one whitespace-separated word and the
    // comparison looks digests up by it.
    std::string key;       // fixture, path and model number
    int64_t faces = 0, corners = 0, edges = 0;
    uint64_t hash = 0;     // everything compared exactly
    // Per-axis sums of every corner normal, compared with a tolerance that grows with the corner
    // count.
    double sum[3] = {0, 0, 0};
    std::vector<float> samples;  // x y z of sampled corner normals
};

// Hashes one byte at a time, xoring it in and then multiplying, so the value depends on every byte
// and on the order of Add calls; Digest relies on that order being fixed.
class Fnv {
public:
    void Add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            h_ ^= p[i];
            h_ *= 0x100000001B3ull;
        }
    }
    // Hashes the value's raw bytes, so for floats 0.0 and -0.0 give different hashes, and a change
    // in a field's type changes the digest.
    template <class T>
    void Add(const T& value) {
        Add(&value, sizeof value);
    }
    uint64_t Value() const { return h_; }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};

// Walks parts and faces in index order so the hash is reproducible; normals stay out of the hash
// and are kept aside for the tolerant checks.
ModelDigest Digest(const std::string& key, const CvModel& model) {
    ModelDigest d;
    d.key = key;
    Fnv fnv;
    std::vector<CvVector3> normals;
    CvPolygon p;
    for (int part = 0; part < model.GetPartCount(); ++part) {
        const CvMesh* mesh = model.GetPart(part);
        // A missing part adds nothing, not even its edge count.
        if (!mesh)
            continue;
        // Edges are counted per part, even when some of its faces are skipped below.
        d.edges += mesh->GetEdgeCount();
        fnv.Add(mesh->GetEdgeCount());
        for (int f = 0; f < mesh->GetFaceCount(); ++f) {
            // A face that GetPolygon refuses is left out of every count and out of the hash.
            if (!mesh->GetPolygon(f, &p))
                continue;
            ++d.faces;
            const int n = p.GetCornerCount();
            d.corners += n;
            // Hashing the corner count first keeps face boundaries apart: two triangles and one
            // hexagon with the same corners hash differently.
            fnv.Add(n);
            for (int k = 0; k < n; ++k) {
                fnv.Add(p.Positions()[k].x), fnv.Add(p.Positions()[k].y), fnv.Add(p.Positions()[k].z);
                fnv.Add(p.U()[k]), fnv.Add(p.V()[k]);
                fnv.Add(p.Neighbours()[k].index);
                fnv.Add(mesh->GetCornerEdgeWeight(f, k));
                normals.push_back(p.Normals()[k]);
            }
        }
    }
    d.hash = fnv.Value();
    for (const CvVector3& n : normals) {
        d.sum[0] += n.x, d.sum[1] += n.y, d.sum[2] += n.z;
    }
    // With 1000 normals the stride is 1000/64 = 15, so indices 0, 15, …, 990 are taken: 67
    // normals, 201 floats. Below 128 normals the stride is 1 and every normal is kept.
    const size_t stride = std::max<size_t>(1, normals.size() / kNormalSamples);
    for (size_t i = 0; i < normals.size(); i += stride) {
        d.samples.insert(d.samples.end(), {normals[i].x, normals[i].y, normals[i].z});
    }
    return d;
}

std::string Format(const ModelDigest& d) {
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point and adds no digit grouping, so Parse reads
    // the file the same way under any global locale.
    out.imbue(std::locale::classic());
    // Sixteen hex digits plus the terminator fit in 20 bytes.
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(d.hash));
    out << d.key << ' ' << d.faces << ' ' << d.corners << ' ' << d.edges << ' ' << hash;
    // Seventeen significant digits read a double back exactly, and nine do the same for a float,
    // so recording and comparing lose nothing to rounding.
    out.precision(17);
    for (double s : d.sum)
        out << ' ' << s;
    out.precision(9);
    out << ' ' << d.samples.size();
    for (float s : d.samples)
        out << ' ' << s;
    return out.str();
}

// Reads one line written by Format. Returns false on a short or malformed line; any text after the
// last sample is ignored.
bool Parse(const std::string& line, ModelDigest* d) {
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::string hash;
    size_t count = 0;
    if (!(in >> d->key >> d->faces >> d->corners >> d->edges >> hash >> d->sum[0] >> d->sum[1] >> d->sum[2] >> count))
        return false;
    // The hash was read as a text token; base-16 strtoull turns it back into a number, giving 0
    // for a token that is not hex.
    d->hash = std::strtoull(hash.c_str(), nullptr, 16);
    d->samples.resize(count);
    for (float& s : d->samples) {
        if (!(in >> s))
            return false;
    }
    return true;
}

// A cube whose faces meet at right angles: every edge a crease.
std::string CubeObj() {
    return "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
           "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
}

// A bumpy grid of side x side quads, split into triangles, in two smoothing groups, with texture
// coordinates; no normals, so the loader makes them.
std::string GridObj(int side, bool smoothingGroups) {
    // The fixed seed keeps the generated text, and so the recorded digests, the same on every run.
    std::mt19937 random(77);
    std::uniform_real_distribution<float> bump(-0.2f, 0.2f);
    std::string text;
    char line[128];
    for (int i = 0; i <= side; ++i) {
        for (int j = 0; j <= side; ++j) {
            // Each grid point gets one v line and one vt line in the same order, so a vertex and
            // its texture coordinate share an index and faces can use a/a.
            std::snprintf(line, sizeof line, "v %d %d %.6f\nvt %.6f %.6f\n", i, j, static_cast<double>(bump(random)),
                          static_cast<double>(i) / side, static_cast<double>(j) / side);
            text += line;
        }
    }
    // OBJ indices start at 1: with side 2, point (1,1) is 1*3+1+1 = 5.
    auto index = [side](int i, int j) { return i * (side + 1) + j + 1; };
    for (int i = 0; i < side; ++i) {
        // Rows with i below side/2 go in group 1 and the rest are off; with side 20 that puts rows
        // 0–9 in the group and rows 10–19 outside it.
        if (smoothingGroups)
            text += i < side / 2 ? "s 1\n" : "s off\n";
        for (int j = 0; j < side; ++j) {
            const int a = index(i, j), b = index(i + 1, j), c = index(i + 1, j + 1), e = index(i, j + 1);
            // Each quad a-b-c-e is split along a-c into two triangles with the same winding.
            std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, c, c, a, a, c, c,
                          e, e);
            text += line;
        }
    }
    return text;
}

class LoadDigest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterSceneOBJ();
        RegisterSceneCV3();
        SceneIOInitialize();
    }
    // Runs the registered shutdown callbacks so state set up here does not carry into the next
    // test.
    void TearDown() override { CvRunShutdownCallbacks(); }

    // Loads path, digests every model, saves it as cv3, loads that and digests again.
    void DigestBothWays(const std::string& name, const std::string& path, std::vector<ModelDigest>* out) {
        CvScene scene;
        // A failed ASSERT only returns from this helper; the test still fails but goes on to the
        // next fixture.
        ASSERT_EQ(1, SceneIOLoad(&scene, UIString(path.c_str()), "", nullptr)) << name << ": " << SceneIOGetLastError();
        // Model numbers run from 0 until GetModel gives null.
        for (int m = 0; CvModel* model = scene.GetModel(m); ++m)
            out->push_back(Digest(name + "/obj/" + std::to_string(m), *model));
        // One scratch file is reused, so each fixture's cv3 overwrites the previous one.
        const std::string cv3 = dir_.File("digest.cv3");
        ASSERT_EQ(1, SceneIOSave(&scene, UIString(cv3.c_str()), "CV3", "SaveImages=0", nullptr)) << name;
        CvScene back;
        ASSERT_EQ(1, SceneIOLoad(&back, UIString(cv3.c_str()), "", nullptr)) << name;
        for (int m = 0; CvModel* model = back.GetModel(m); ++m)
            out->push_back(Digest(name + "/cv3/" + std::to_string(m), *model));
    }

    ScratchDir dir_;
};

}  // namespace

TEST_F(LoadDigest, MeshesAreTheOnesRecorded) {
    std::vector<ModelDigest> digests;
    const struct {
        const char* name;
        std::string text;
    } kGenerated[] = {
        {"cube", CubeObj()},
        {"smoothing-groups", GridObj(20, true)},
        {"grid-200k", GridObj(316, false)},  // 199,712 triangles
    };
    for (const auto& g : kGenerated) {
        const std::string path = dir_.File(std::string(g.name) + ".obj");
        WriteFileText(path, g.text);
        DigestBothWays(g.name, path, &digests);
    }
    std::vector<std::string> models;
    std::error_code ec;
    // The error_code overload yields no entries for a missing directory instead of throwing.
    for (const auto& e : std::filesystem::directory_iterator(kTestModels, ec)) {
        if (e.path().extension() == ".obj")
            models.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting keeps the recorded file in a stable order.
    std::sort(models.begin(), models.end());
    for (const std::string& path : models) {
        CvScene probe;
        // A separate probe load lets a file the reader refuses be skipped, rather than failing the
        // assert inside DigestBothWays.
        if (SceneIOLoad(&probe, UIString(path.c_str()), "", nullptr) != 1)
            continue;  // the files our reader refuses are covered elsewhere
        DigestBothWays(std::filesystem::path(path).filename().string(), path, &digests);
    }

    if (const char* record = std::getenv("CORVANE_RECORD_DIGESTS")) {
        std::ofstream out(record);
        for (const ModelDigest& d : digests)
            out << Format(d) << '\n';
        // Recording ends the test as skipped, before any comparison is made.
        GTEST_SKIP() << "recorded " << digests.size() << " digests in " << record;
    }

    std::map<std::string, ModelDigest> recorded;
    // A missing file reads no lines and is caught by the check below. A blank line fails Parse,
    // and for a repeated key the later line wins.
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/load_digests.txt");
    for (std::string line; std::getline(in, line);) {
        ModelDigest d;
        ASSERT_TRUE(Parse(line, &d)) << line;
        recorded[d.key] = d;
    }
    ASSERT_FALSE(recorded.empty());
    for (const ModelDigest& d : digests) {
        SCOPED_TRACE(d.key);
        // Recorded keys that no current digest matches are never checked.
        auto found = recorded.find(d.key);
        if (found == recorded.end()) {
            // Without the test models package only the generated fixtures are there to compare.
            ADD_FAILURE() << "no recorded digest";
            continue;
        }
        const ModelDigest& want = found->second;
        EXPECT_EQ(want.faces, d.faces);
        EXPECT_EQ(want.corners, d.corners);
        EXPECT_EQ(want.edges, d.edges);
        EXPECT_EQ(want.hash, d.hash) << "faces, corners, edges, creases, neighbours or texture coordinates differ";
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(want.sum[k], d.sum[k], 1e-5 * static_cast<double>(std::max<int64_t>(1, d.corners)));
        // A size mismatch stops the whole test, because the loop below would index past the end of
        // the shorter list.
        ASSERT_EQ(want.samples.size(), d.samples.size());
        for (size_t i = 0; i < d.samples.size(); ++i)
            EXPECT_NEAR(want.samples[i], d.samples[i], 1e-5) << "sampled normal component " << i;
    }
}
