// Prepares generated meshes (fixed seed) and prints, per stage, milliseconds and triangles per
// second: a grid of 2 x N^2 triangles at 30 degrees, the same grid as N^2 quadrilaterals in
// quadrilateral mode, and a fan of triangles around one vertex (the quadratic corner grouping).
// No peer: the one at hand, Assimp's smooth-normal step, groups corners by angle with a spatial
// search of its own that takes minutes on the full grid, which is not the work measured here.
// CORVANE_BENCH_SMALL=1 runs a small size once.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "ox_engine.h"
#include "bench_grid.h"
#include "ox_mesh.h"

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
void Prepare(const char* what, ox_MESH* mesh) {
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
}

}  // namespace

int main() {
    OxSetMainThread();
    const int n = Small() ? 30 : 1000;
    const int fan = Small() ? 300 : 10000;
    ox_MESH* grid = Grid(n, false);
    Prepare("grid, triangles", grid);
    grid->Release();
    ox_MESH* quads = Grid(n, true);
    Prepare("grid, quadrilaterals", quads);
    quads->Release();
    ox_MESH* spokes = Fan(fan);
    Prepare("fan", spokes);
    spokes->Release();
    return 0;
}
