// Refines a generated control mesh of N^2 quadrilaterals (jittered heights, fixed seed) by 1, 2 and
// 3 levels and prints milliseconds and refined faces per second per level. Beside it, the run time
// of OpenSubdiv's far_perf -l 3 on the same mesh written as OBJ; far_perf refines adaptively and
// builds stencil and patch tables, so that figure is a reference point, not the same work.
// Then the welded conversion (normals, 30 degrees) of a grid of a million triangles.
// CORVANE_BENCH_SMALL=1 runs a small size once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_grid.h"
#include "ox_convert.h"
#include "ox_mesh.h"
#include "ox_stream.h"

namespace {

// The grid as an OBJ file for the peer tool; false when it cannot be written.
bool WriteObj(const ox_MESH& mesh, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return false;
    for (int i = 0; i < mesh.vertexCount; ++i)
        std::fprintf(out, "v %.6f %.6f %.6f\n", static_cast<double>(mesh.vertices[i].x),
                     static_cast<double>(mesh.vertices[i].y), static_cast<double>(mesh.vertices[i].z));
    for (int f = 0; f < mesh.faceCount; ++f)
        std::fprintf(out, "f %d %d %d %d\n", mesh.faces[f][0] + 1, mesh.faces[f][1] + 1, mesh.faces[f][2] + 1,
                     mesh.faces[f][3] + 1);
    return std::fclose(out) == 0;
}

// Welds a jittered grid of 2 n^2 triangles with normals; its result counts go into the checksum.
long long TimeConvert(int n) {
    ox_MESH* grid = ox_MESH::Create(nullptr, nullptr);
    FillJitteredGrid(grid, n, /*quads=*/false, 0);
    grid->SetSmoothingAngle(30.0f * 3.14159265f / 180.0f);
    ox_CONVERT request{};
    request.size = sizeof request;
    request.largestFace = 3;
    request.flags = kOxConvWelded | kOxConvNormals;
    const auto start = std::chrono::steady_clock::now();
    long long counted = 0;
    if (grid->Convert(&request) && request.resultMesh) {
        const double ms = Ms(start);
        counted = request.resultMesh->vertexCount + request.resultMesh->faceCount;
        std::printf("convert %d triangles (welded, normals, 30 degrees): %9.1f ms, %d vertices (%6.2f M corners/s)\n",
                    2 * n * n, ms, request.resultMesh->vertexCount, 6.0 * n * n / ms / 1000.0);
        grid->ReleaseConversion(&request);
    } else {
        std::printf("convert: failed\n");
    }
    grid->Release();
    return counted;
}

}  // namespace

int main() {
    const int n = Small() ? 20 : 200;
    ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
    FillJitteredGrid(mesh, n, /*quads=*/true, 0);
    long long checksum = 0;
    for (int levels = 1; levels <= 3; ++levels) {
        mesh->ReleaseSubdivision();
        mesh->SetProperty(304, levels);
        const auto start = std::chrono::steady_clock::now();
        if (!mesh->BuildSubdivision()) {
            std::printf("level %d: build failed\n", levels);
            mesh->Release();
            return 1;
        }
        const double ms = Ms(start);
        const int faces = mesh->subdivided->faceCount;
        checksum += faces + mesh->subdivided->vertexCount;
        std::printf("%d control quadrilaterals, level %d: %9d faces %9.1f ms (%6.2f M faces/s)\n", n * n, levels, faces,
                    ms, faces / ms / 1000.0);
    }
    const char* peer = "/usr/bin/far_perf";
    if (!Small() && std::filesystem::exists(peer)) {
        const std::string path = std::string(OxPrivateTempFolder()) + "/subdivide_bench_grid.obj";
        if (WriteObj(*mesh, path)) {
            const auto start = std::chrono::steady_clock::now();
            const int rc = std::system((std::string(peer) + " -l 3 '" + path + "' > /dev/null 2>&1").c_str());
            std::printf("far_perf -l 3 on the same mesh: %.1f ms (exit %d; adaptive, a reference point only)\n",
                        Ms(start), rc);
            std::remove(path.c_str());
        }
    }
    checksum += TimeConvert(Small() ? 20 : 708);
    std::printf("checksum %lld\n", checksum);
    mesh->Release();
    return 0;
}
