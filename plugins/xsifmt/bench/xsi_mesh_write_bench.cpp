// Writes a generated mesh (fixed seed: 1,000,000 points on a jittered grid, 2,000,000 triangles,
// normals and one texture coordinate set; 10,000 points and 20,000 triangles when
// CORVANE_BENCH_SMALL is set) as a dotXSI file through the engine's save, and the same arrays
// through Assimp's DirectX text exporter, in paired rounds: each round writes ours, then the
// peer's, so that both see the same machine load. Building the scenes is not timed. Then it times
// MakeEulerContinuous over 1,000,000 generated keys (10,000 when small), half of them holding the
// previous key's rotation, once as a writer calls it (unchanged keys take the shortcut) and once
// with the previous triple nudged by one float step so that no key takes it. A number on the
// command line sets the rounds (5; 1 when small).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "euler_continuity.h"
#include "xsi_module.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#endif

namespace {

// The mesh both writers get.
struct Arrays {
    std::vector<float> points;   // x, y, z
    std::vector<float> normals;  // per point
    std::vector<float> uvs;      // per point
    std::vector<int32_t> triangles;
};

const Arrays& Mesh() {
    static const Arrays arrays = [] {
        Arrays a;
        const int side = Small() ? 100 : 1000;
        const size_t points = static_cast<size_t>(side) * side;
        const size_t triangles = 2 * points;
        std::mt19937 random(20261213);
        std::uniform_real_distribution<float> jitter(-0.25f, 0.25f);
        a.points.reserve(3 * points);
        a.normals.reserve(3 * points);
        a.uvs.reserve(2 * points);
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const float x = static_cast<float>(i) + jitter(random), y = static_cast<float>(j) + jitter(random);
                const float z = 3.0f * std::sin(0.05f * x) * std::cos(0.07f * y);
                a.points.insert(a.points.end(), {x, y, z});
                // The surface's normal: (-dz/dx, -dz/dy, 1) normalised.
                const float dx = 0.15f * std::cos(0.05f * x) * std::cos(0.07f * y);
                const float dy = -0.21f * std::sin(0.05f * x) * std::sin(0.07f * y);
                const float length = std::sqrt(dx * dx + dy * dy + 1);
                a.normals.insert(a.normals.end(), {-dx / length, -dy / length, 1 / length});
                a.uvs.insert(a.uvs.end(), {static_cast<float>(i) / side, static_cast<float>(j) / side});
            }
        a.triangles.reserve(3 * triangles);
        for (int j = 0; j + 1 < side; ++j)
            for (int i = 0; i + 1 < side; ++i) {
                const int32_t v = j * side + i;
                a.triangles.insert(a.triangles.end(), {v, v + 1, v + side, v + 1, v + side + 1, v + side});
            }
        // The rest from random corners, each with three different points.
        std::uniform_int_distribution<int32_t> pick(0, static_cast<int32_t>(points) - 1);
        while (a.triangles.size() < 3 * triangles) {
            const int32_t p = pick(random), q = pick(random), r = pick(random);
            if (p != q && q != r && p != r)
                a.triangles.insert(a.triangles.end(), {p, q, r});
        }
        return a;
    }();
    return arrays;
}

BenchEngine& Engine() {
    return TheBenchEngine("xsi-mesh-bench", {kOxextPlugin, kXsifmtPlugin},
                          "Software\\Corvane Ltd\\XsiMeshWriteBench");
}

ox_SCENE* BuildScene() {
    const Arrays& a = Mesh();
    ox_SCENE* scene = ox_SCENE::Create();
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetName("grid");
    const int points = static_cast<int>(a.points.size() / 3);
    const int faces = static_cast<int>(a.triangles.size() / 3);
    mesh->SetVertexCount(points, 0);
    mesh->SetNormalCount(points, 0);
    mesh->SetTexVertexCount(points, 0);
    for (int v = 0; v < points; ++v) {
        mesh->vertices[v] = {a.points[3 * v], a.points[3 * v + 1], a.points[3 * v + 2]};
        mesh->normals[v] = {a.normals[3 * v], a.normals[3 * v + 1], a.normals[3 * v + 2]};
        mesh->texCoords[2 * v] = a.uvs[2 * v];
        mesh->texCoords[2 * v + 1] = a.uvs[2 * v + 1];
    }
    mesh->SetFaceCount(faces, 3, 0);
    mesh->CreateTexFaces(1, 0);
    mesh->CreateNormalFaces(1, 0);
    for (int f = 0; f < faces; ++f)
        for (int k = 0; k < 3; ++k) {
            const int32_t v = a.triangles[3 * static_cast<size_t>(f) + static_cast<size_t>(k)];
            mesh->faces[f][k] = v;
            mesh->texFaces[f][k] = v;
            mesh->normalFaces[f][k] = v;
        }
    mesh->OnChanged(0);
    scene->Commit(0);
    return scene;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#ifdef CORVANE_HAVE_ASSIMP
aiScene* BuildPeerScene() {
    const Arrays& a = Mesh();
    auto* scene = new aiScene();
    scene->mRootNode = new aiNode("root");
    auto* node = new aiNode("grid");
    node->mNumMeshes = 1;
    node->mMeshes = new unsigned[1]{0};
    scene->mRootNode->addChildren(1, &node);
    auto* mesh = new aiMesh();
    mesh->mName = "grid";
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    const unsigned points = static_cast<unsigned>(a.points.size() / 3);
    mesh->mNumVertices = points;
    mesh->mVertices = new aiVector3D[points];
    mesh->mNormals = new aiVector3D[points];
    mesh->mTextureCoords[0] = new aiVector3D[points];
    mesh->mNumUVComponents[0] = 2;
    for (unsigned v = 0; v < points; ++v) {
        mesh->mVertices[v] = aiVector3D(a.points[3 * v], a.points[3 * v + 1], a.points[3 * v + 2]);
        mesh->mNormals[v] = aiVector3D(a.normals[3 * v], a.normals[3 * v + 1], a.normals[3 * v + 2]);
        mesh->mTextureCoords[0][v] = aiVector3D(a.uvs[2 * v], a.uvs[2 * v + 1], 0);
    }
    const unsigned faces = static_cast<unsigned>(a.triangles.size() / 3);
    mesh->mNumFaces = faces;
    mesh->mFaces = new aiFace[faces];
    for (unsigned f = 0; f < faces; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3];
        for (unsigned k = 0; k < 3; ++k)
            mesh->mFaces[f].mIndices[k] = static_cast<unsigned>(a.triangles[3 * f + k]);
    }
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh*[1]{mesh};
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
    return scene;
}
#endif

void EulerTiming() {
    OX_API* api = Engine().api;
    // The plug-in's own code linked here uses the engine it is lent.
    XsiSetApi(api, nullptr);
    const size_t count = Small() ? 10000 : 1000000;
    std::mt19937 random(777);
    std::uniform_real_distribution<float> step(-0.4f, 0.4f);
    std::bernoulli_distribution hold(0.5);
    std::vector<ox_MATRIX> keys(count);
    // A walk that turns back at its bounds, y kept inside a quarter turn, as a model's turns go.
    const float bounds[3] = {3.0f, 1.4f, 3.0f};
    float angles[3] = {0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        if (i == 0 || !hold(random))
            for (int a = 0; a < 3; ++a) {
                angles[a] += step(random);
                if (std::fabs(angles[a]) > bounds[a])
                    angles[a] = std::copysign(2 * bounds[a], angles[a]) - angles[a];
            }
        api->MatrixIdentity(&keys[i]);
        api->MatrixRotateXYZ(&keys[i], angles);
    }
    double seconds[2] = {0, 0};
    double checksum = 0;
    for (int nudged = 0; nudged < 2; ++nudged) {
        float previous[3] = {0, 0, 0}, out[3] = {0, 0, 0};
        api->MatrixToEuler(&keys[0], previous, 0);
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 1; i < count; ++i) {
            if (nudged)
                previous[0] = std::nextafter(previous[0], 10.0f);
            MakeEulerContinuous(api, out, &keys[i], previous);
            std::copy_n(out, 3, previous);
        }
        seconds[nudged] = Seconds(start);
        checksum += previous[0] + previous[1] + previous[2];
    }
    XsiSetApi(nullptr, nullptr);
    std::printf("MakeEulerContinuous over %zu keys (half unchanged): %.1f ms with the unchanged-key shortcut, "
                "%.1f ms without (%.2f times as long) [checksum %.3f]\n",
                count, seconds[0] * 1e3, seconds[1] * 1e3, seconds[1] / seconds[0], checksum);
}

}  // namespace

int main(int argc, char** argv) {
    // Google Benchmark's flags from the smoke run are accepted and ignored; a number sets the rounds
    // (0: the Euler-angle timing alone).
    int rounds = Small() ? 1 : 5;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] >= '0' && argv[i][0] <= '9')
            rounds = std::atoi(argv[i]);
    OX_API* api = Engine().api;
    if (!api) {
        std::printf("no engine\n");
        return 1;
    }
    const Arrays& a = Mesh();
    std::printf("mesh: %zu points, %zu triangles, normals and one texture coordinate set; %d paired rounds\n",
                a.points.size() / 3, a.triangles.size() / 3, rounds);
    ox_SCENE* scene = BuildScene();
    const std::string ours = Engine().folder + "/grid.xsi";
#ifdef CORVANE_HAVE_ASSIMP
    aiScene* peerScene = BuildPeerScene();
    const std::string peer = Engine().folder + "/grid.x";
    Assimp::Exporter exporter;
#endif
    std::vector<double> ratios;
    double oursTotal = 0, peerTotal = 0;
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        failed += scene->SaveFileA(ours.c_str(), &kXsiTypeId, 0) == 1 ? 0 : 1;
        const double oursSeconds = Seconds(start);
        OxClearMessageLog();
        std::error_code ec;
        const auto oursBytes = std::filesystem::file_size(ours, ec);
        oursTotal += oursSeconds;
#ifdef CORVANE_HAVE_ASSIMP
        start = std::chrono::steady_clock::now();
        failed += exporter.Export(peerScene, "x", peer, 0) == aiReturn_SUCCESS ? 0 : 1;
        const double peerSeconds = Seconds(start);
        const auto peerBytes = std::filesystem::file_size(peer, ec);
        peerTotal += peerSeconds;
        ratios.push_back(oursSeconds / peerSeconds);
        std::printf("round %d: Xsifmt %.0f ms (%.1f MB), Assimp DirectX text %.0f ms (%.1f MB), ratio ours/peer %.2f\n",
                    r + 1, oursSeconds * 1e3, oursBytes / 1e6, peerSeconds * 1e3, peerBytes / 1e6,
                    oursSeconds / peerSeconds);
#else
        std::printf("round %d: Xsifmt %.0f ms (%.1f MB)\n", r + 1, oursSeconds * 1e3, oursBytes / 1e6);
#endif
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("mesh write: Xsifmt %.0f ms, Assimp (DirectX text) %.0f ms on average, median ratio ours/peer %.2f\n",
                    oursTotal / rounds * 1e3, peerTotal / rounds * 1e3, ratios[ratios.size() / 2]);
    }
    scene->Release();
#ifdef CORVANE_HAVE_ASSIMP
    delete peerScene;
#endif
    EulerTiming();
    StopBenchEngine(Engine().folder);
    return failed ? 1 : 0;
}
