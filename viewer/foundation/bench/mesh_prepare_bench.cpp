// Prepares generated meshes (fixed seed) and prints, per stage, milliseconds and triangles per
// second: a grid of 2 x N^2 triangles at 30 degrees, the same grid as N^2 quadrilaterals in
// quadrilateral mode, and a fan of triangles around one vertex (the quadratic corner grouping).
// Assimp's smooth-normal step runs on the same grid in the same run and the ratio is printed.
// CORVANE_BENCH_SMALL=1 runs a small size once.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "ox_engine.h"
#include "bench_grid.h"
#include "ox_mesh.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace {

constexpr float kThirtyDegrees = 0.52359878f;

// (n+1)^2 jittered grid points; quads (i, j) as one 4-point face or two triangles.
ox_MESH* Grid(int n, bool quads) {
    ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
    FillJitteredGrid(mesh, n, quads, 0);
    if (quads)
        mesh->modeFlags |= kOxMeshModeQuads;
    float angle = kThirtyDegrees;
    mesh->SetProperty(300, reinterpret_cast<intptr_t>(&angle));
    return mesh;
}

ox_MESH* Fan(int triangles) {
    ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
    mesh->SetVertexCount(triangles + 1, 0);
    std::mt19937 random(99);
    std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
    for (int i = 0; i < triangles; ++i) {
        const double a = 2 * 3.141592653589793 * i / triangles;
        mesh->vertices[i + 1] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), jitter(random)};
    }
    mesh->SetFaceCount(triangles, 3, 0);
    for (int i = 0; i < triangles; ++i) {
        int32_t* t = mesh->faces[i];
        t[0] = 0, t[1] = i + 1, t[2] = (i + 1) % triangles + 1;
    }
    float angle = kThirtyDegrees;
    mesh->SetProperty(300, reinterpret_cast<intptr_t>(&angle));
    return mesh;
}

// Milliseconds of the triangles, the edges and the normals (grouping and vectors) of a mesh.
void Prepare(const char* what, ox_MESH* mesh, double* normalsMs) {
    auto start = std::chrono::steady_clock::now();
    mesh->Update(kOxMeshTriangles);
    const double tris = Ms(start);
    start = std::chrono::steady_clock::now();
    mesh->Update(kOxMeshEdges);
    const double edges = Ms(start);
    start = std::chrono::steady_clock::now();
    mesh->Update(kOxMeshRenderVertices | kOxMeshTriNormals | kOxMeshRenderNormals);
    const double normals = Ms(start);
    const double n = mesh->triangleCount;
    std::printf("%-22s %9d triangles  triangles %8.1f ms (%6.2f M/s)  edges %8.1f ms (%6.2f M/s)  "
                "normals %8.1f ms (%6.2f M/s)\n",
                what, mesh->triangleCount, tris, n / tris / 1e3, edges, n / edges / 1e3, normals, n / normals / 1e3);
    if (normalsMs)
        *normalsMs = normals;
}

#ifdef CORVANE_HAVE_ASSIMP
// The same grid as OBJ text, read without post-processing; then only the smooth-normal step is
// timed.
double AssimpSmoothNormals(int n) {
    const int side = n + 1;
    std::string obj;
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    char line[96];
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            std::snprintf(line, sizeof line, "v %d %d %.6f\n", i, j, static_cast<double>(jitter(random)));
            obj += line;
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * side + i + 1, b = a + 1, c = a + side + 1, d = a + side;
            std::snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", a, b, c, c, d, a);
            obj += line;
        }
    Assimp::Importer importer;
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 30.0f);
    const aiScene* scene = importer.ReadFileFromMemory(obj.data(), obj.size(), 0, "obj");
    if (!scene || scene->mNumMeshes == 0)
        return -1;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        delete[] scene->mMeshes[m]->mNormals;
        scene->mMeshes[m]->mNormals = nullptr;
    }
    auto start = std::chrono::steady_clock::now();
    importer.ApplyPostProcessing(aiProcess_GenSmoothNormals);
    return Ms(start);
}
#endif

}  // namespace

int main() {
    OxSetMainThread();
    const int n = Small() ? 30 : 1000;
    const int fan = Small() ? 300 : 10000;
    double oursMs = 0;
    ox_MESH* grid = Grid(n, false);
    Prepare("grid, triangles", grid, &oursMs);
    grid->Release();
    ox_MESH* quads = Grid(n, true);
    Prepare("grid, quadrilaterals", quads, nullptr);
    quads->Release();
    ox_MESH* spokes = Fan(fan);
    Prepare("fan", spokes, nullptr);
    spokes->Release();
#ifdef CORVANE_HAVE_ASSIMP
    const double peerMs = AssimpSmoothNormals(n);
    std::printf("assimp smooth normals on the triangle grid: %.1f ms; ours %.1f ms; ratio ours/assimp %.2f\n", peerMs,
                oursMs, oursMs / peerMs);
#else
    std::printf("assimp not found: no comparison\n");
#endif
    return 0;
}
