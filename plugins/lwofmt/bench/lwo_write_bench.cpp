// Writing a generated mesh of 1,000,000 points and 2,000,000 triangles with one UV set and two
// materials (10,000 and 20,000 when CORVANE_BENCH_SMALL is set): as an LWO2 object through the
// plug-in's save code, as the engine calls it, and as a binary PLY file through Assimp's exporter on
// the same mesh, in one run. Prints the milliseconds of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_plugin.h"
#include "bench_ratio.h"
#include "ox_convert.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#endif

namespace {

BenchEngine& Engine() {
    return TheBenchEngine("lwo-write-bench", {kLwofmtPlugin}, "Software\\Corvane Ltd\\LwofmtWriteBench");
}

// The mesh both writers get: random points and coordinates, triangles on random points, the first
// half of the faces on one material.
struct Mesh {
    std::vector<float> points;  // x, y, z
    std::vector<float> uv;      // u, v per point
    std::vector<uint32_t> triangles;
};

const Mesh& TheMesh() {
    static const Mesh mesh = [] {
        const uint32_t points = Small() ? 10000 : 1000000;
        Mesh m;
        std::mt19937 random(20261213);
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f), unit(0.0f, 1.0f);
        std::uniform_int_distribution<uint32_t> point(0, points - 1);
        m.points.resize(static_cast<size_t>(points) * 3);
        for (float& c : m.points)
            c = coordinate(random);
        m.uv.resize(static_cast<size_t>(points) * 2);
        for (float& c : m.uv)
            c = unit(random);
        m.triangles.resize(static_cast<size_t>(points) * 2 * 3);
        for (uint32_t& p : m.triangles)
            p = point(random);
        return m;
    }();
    return mesh;
}

// The mesh as an engine scene: one mesh node, channel-0 coordinates on the points, two materials.
ox_SCENE* MakeScene(OX_API* api) {
    const Mesh& m = TheMesh();
    ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
    MATERIAL3D* stone = scene->CreateMaterial();
    stone->SetName("Stone");
    MATERIAL3D* wood = scene->CreateMaterial();
    wood->SetName("Wood");
    ox_MESH* mesh = scene->CreateMesh();
    const int points = static_cast<int>(m.points.size() / 3), faces = static_cast<int>(m.triangles.size() / 3);
    mesh->SetVertexCount(points, 0);
    for (int i = 0; i < points; ++i)
        mesh->vertices[i] = {m.points[3 * i], m.points[3 * i + 1], m.points[3 * i + 2]};
    mesh->SetFaceCount(faces, 3, 0);
    mesh->SetTexVertexCount(points, 0);
    for (int i = 0; i < 2 * points; ++i)
        mesh->texCoords[i] = m.uv[static_cast<size_t>(i)];
    mesh->CreateTexFaces(1, 0);
    mesh->CreateFaceMaterials();
    for (int f = 0; f < faces; ++f) {
        for (int k = 0; k < 3; ++k) {
            mesh->faces[f][k] = static_cast<int32_t>(m.triangles[3 * static_cast<size_t>(f) + k]);
            mesh->texFaces[f][k] = mesh->faces[f][k];
        }
        mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(f < faces / 2 ? stone : wood);
    }
    mesh->material = stone;
    scene->Commit(0);
    // As a scene shown in the viewer has them: the render triangles the conversion cuts faces by.
    mesh->Update(kOxMeshTriangles);
    return scene;
}

void BM_LwofmtWrite(benchmark::State& state) {
    OX_API* api = Engine().api;
    OxFileTypeHandler handler = TypeHandler(api, kLwoTypeId);
    if (!handler) {
        state.SkipWithError("the plug-in did not register its type");
        return;
    }
    ox_SCENE* scene = MakeScene(api);
    const std::string path = Engine().folder + "/out.lwo";
    for (auto _ : state) {
        ox_IOSTREAM* out = api->OpenStreamA(nullptr, path.c_str(), 0xA01);
        const int written = handler(reinterpret_cast<intptr_t>(out), reinterpret_cast<intptr_t>(scene), 0, 2);
        out->Release();
        benchmark::DoNotOptimize(written);
        if (written != 1)
            state.SkipWithError("the object was not written");
    }
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    scene->Release();
}
BENCHMARK(BM_LwofmtWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's share of the export: the conversion the writer asks for (world space, largest face
// 200, channel-0 and every other UV channel), given back at once.
void BM_EngineConvert(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!TypeHandler(api, kLwoTypeId)) {
        state.SkipWithError("no engine");
        return;
    }
    ox_SCENE* scene = MakeScene(api);
    auto* mesh = static_cast<ox_MESH*>(scene->Meshes()->Get(0));
    for (auto _ : state) {
        ox_CONVERT request{};
        request.size = sizeof request;
        request.caller = 1;
        request.largestFace = 200;
        request.flags = kOxConvWorldSpace | kOxConvFromSubdivision | kOxConvTexCoords | kOxConvAllChannels;
        const int converted = mesh->Convert(&request);
        benchmark::DoNotOptimize(converted);
        mesh->ReleaseConversion(&request);
    }
    scene->Release();
}
BENCHMARK(BM_EngineConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CORVANE_HAVE_ASSIMP
// The same mesh as an Assimp scene: one mesh, its UV set, the first material.
aiScene* MakeAssimpScene() {
    const Mesh& m = TheMesh();
    auto* scene = new aiScene;
    scene->mRootNode = new aiNode;
    scene->mRootNode->mNumMeshes = 1;
    scene->mRootNode->mMeshes = new unsigned int[1]{0};
    scene->mNumMaterials = 2;
    scene->mMaterials = new aiMaterial*[2]{new aiMaterial, new aiMaterial};
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh*[1];
    auto* mesh = new aiMesh;
    scene->mMeshes[0] = mesh;
    const unsigned points = static_cast<unsigned>(m.points.size() / 3);
    const unsigned faces = static_cast<unsigned>(m.triangles.size() / 3);
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = points;
    mesh->mVertices = new aiVector3D[points];
    mesh->mTextureCoords[0] = new aiVector3D[points];
    mesh->mNumUVComponents[0] = 2;
    for (unsigned i = 0; i < points; ++i) {
        mesh->mVertices[i] = aiVector3D(m.points[3 * i], m.points[3 * i + 1], m.points[3 * i + 2]);
        mesh->mTextureCoords[0][i] = aiVector3D(m.uv[2 * i], m.uv[2 * i + 1], 0);
    }
    mesh->mNumFaces = faces;
    mesh->mFaces = new aiFace[faces];
    for (unsigned f = 0; f < faces; ++f) {
        aiFace& face = mesh->mFaces[f];
        face.mNumIndices = 3;
        face.mIndices = new unsigned int[3];
        for (unsigned k = 0; k < 3; ++k)
            face.mIndices[k] = m.triangles[3 * static_cast<size_t>(f) + k];
    }
    return scene;
}

void BM_AssimpWritePly(benchmark::State& state) {
    aiScene* scene = MakeAssimpScene();
    const std::string path = Engine().folder + "/out.ply";
    for (auto _ : state) {
        Assimp::Exporter exporter;
        const aiReturn result = exporter.Export(scene, "plyb", path);
        benchmark::DoNotOptimize(result);
        if (result != aiReturn_SUCCESS)
            state.SkipWithError("assimp did not write the file");
    }
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    delete scene;
}
BENCHMARK(BM_AssimpWritePly)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    RunBenchmarks(&argc, argv, &reporter);
    // The median of repetitions when there are some.
    auto time = [&](const std::string& name) {
        for (const std::string& key : {name + "/real_time_median", name + "/real_time"})
            if (const double figure = reporter.Figure(key))
                return figure;
        return 0.0;
    };
    const double ours = time("BM_LwofmtWrite"), peer = time("BM_AssimpWritePly");
    std::printf("write: lwofmt LWO2 %.1f ms, assimp PLY %.1f ms, speed %.2f (assimp time / lwofmt)\n", ours, peer,
                ours > 0 ? peer / ours : 0.0);
    StopBenchEngine(Engine().folder);
    return 0;
}
