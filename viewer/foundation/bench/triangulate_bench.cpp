// Polygon triangulation: an outer ring of n points around one hole of n points (fixed seed), cut
// through the engine (and so the outside library) and through the GLU tessellator on the same
// points; milliseconds, triangles and the speed (GLU's time over ours) for n = 1,000, 10,000 and 100,000. Then
// the cost per corner of faces of 8 to 10,000 corners, star-shaped outlines with wavy runs of nearly
// collinear corners, alone and around two holes, repeated until each size has taken a while. Then a
// mesh of quadrilaterals prepared without the all-quadrilateral mode flag: one library call per
// face under the triangulation lock. CORVANE_BENCH_SMALL=1 runs the small sizes once.
#include <GL/glu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "ox_engine.h"
#include "ox_lock.h"
#include "bench_grid.h"
#include "ox_mesh.h"
#include "ox_triangulate.h"

namespace {

// A ring of n points at radius r with a little radial noise; clockwise for a hole.
void Ring(std::vector<ox_VECTOR>& out, int n, double r, bool clockwise, std::mt19937& random) {
    std::uniform_real_distribution<double> noise(-0.1, 0.1);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (clockwise ? n - i : i) / n;
        const double rr = r * (1 + noise(random) / n * 10);
        out.push_back({static_cast<float>(rr * std::cos(a)), static_cast<float>(rr * std::sin(a)), 0});
    }
}

struct GluCount {
    long triangles = 0;
    GLenum mode = 0;
    int inRun = 0;
};

void GLAPIENTRY Begin(GLenum mode, void* user) {
    auto* c = static_cast<GluCount*>(user);
    c->mode = mode;
    c->inRun = 0;
}
void GLAPIENTRY Vertex(void*, void* user) {
    auto* c = static_cast<GluCount*>(user);
    ++c->inRun;
    if (c->mode == GL_TRIANGLES ? c->inRun % 3 == 0 : c->inRun >= 3)
        ++c->triangles;
}
void GLAPIENTRY Combine(GLdouble[3], void*[4], GLfloat[4], void** out, void*) { *out = nullptr; }

long GluTriangulate(const std::vector<double>& xyz, int n) {
    GluCount count;
    GLUtesselator* tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(Begin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(Vertex));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(Combine));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessNormal(tess, 0, 0, 1);
    gluTessBeginPolygon(tess, &count);
    for (int contour = 0; contour < 2; ++contour) {
        gluTessBeginContour(tess);
        for (int i = 0; i < n; ++i) {
            auto* p = const_cast<double*>(&xyz[3 * static_cast<size_t>(contour * n + i)]);
            gluTessVertex(tess, p, p);
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    return count.triangles;
}

void RingWithHole(int n) {
    std::mt19937 random(1234);
    std::vector<ox_VECTOR> points;
    Ring(points, n, 100, false, random);
    Ring(points, n, 50, true, random);
    std::vector<int32_t> index(points.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<int32_t>(i);
    const int32_t sizes[2] = {n, n};

    auto start = std::chrono::steady_clock::now();
    long ours = 0;
    {
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        if (TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes, 2, 0))
            for (const ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                ++ours;
    }
    const double ourTime = Ms(start);

    std::vector<double> xyz;
    for (const ox_VECTOR& p : points) {
        xyz.push_back(p.x);
        xyz.push_back(p.y);
        xyz.push_back(p.z);
    }
    start = std::chrono::steady_clock::now();
    const long glu = GluTriangulate(xyz, n);
    const double gluTime = Ms(start);
    std::printf("ring %7d + hole %7d: engine %9.2f ms %8ld triangles, GLU %9.2f ms %8ld triangles, speed %.2f (GLU time / ours)\n",
                n, n, ourTime, ours, gluTime, glu, ourTime > 0 ? gluTime / ourTime : 0.0);
}

// A star-shaped outline of n corners (fixed seed), every fourth run of corners nearly on one line,
// and with holes two small squares inside it.
void PerCorner(int n, bool holes) {
    std::mt19937 random(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> radius(70, 100), wobble(-1e-3, 1e-3);
    std::vector<ox_VECTOR> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = (i / 4) % 2 ? 90 + wobble(random) : radius(random);
        points.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0});
    }
    std::vector<int32_t> sizes = {n};
    if (holes)
        for (float x : {-30.0f, 10.0f}) {
            for (auto [dx, dy] : {std::pair{0, 0}, {0, 20}, {20, 20}, {20, 0}})
                points.push_back({x + static_cast<float>(dx), static_cast<float>(dy) - 10, 0});
            sizes.push_back(4);
        }
    std::vector<int32_t> index(points.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<int32_t>(i);
    const int rounds = std::max(1, 200000 / n);
    long triangles = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        if (TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes.data(),
                               static_cast<int>(sizes.size()), 0))
            for (const ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                ++triangles;
    }
    const double ms = Ms(start);
    std::printf("face of %6d corners%s: %8.1f ns per corner, %ld triangles in %d rounds\n", n,
                holes ? " and two holes" : "              ", ms * 1e6 / (static_cast<double>(rounds) * n), triangles,
                rounds);
}

void QuadMesh(int side) {
    ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
    mesh->SetVertexCount((side + 1) * (side + 1), 0);
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            mesh->vertices[y * (side + 1) + x] = {static_cast<float>(x), static_cast<float>(y), 0};
    mesh->SetFaceCount(side * side, 4, 0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int32_t* f = mesh->faces[y * side + x];
            f[0] = y * (side + 1) + x;
            f[1] = f[0] + 1;
            f[2] = f[1] + side + 1;
            f[3] = f[0] + side + 1;
        }
    const auto start = std::chrono::steady_clock::now();
    mesh->Triangulate();
    const double ms = Ms(start);
    std::printf("%d quadrilaterals without the quadrilateral mode: %.1f ms, %d triangles, %.2f us per face\n",
                side * side, ms, mesh->triangleCount, ms * 1000 / (side * side));
    mesh->Delete(1);
}

}  // namespace

int main() {
    OxSetMainThread();
    if (!LoadTriang32()) {
        std::printf("triang32.dll is not beside the program\n");
        return 1;
    }
    const bool small = Small();
    for (int n : {1000, 10000, 100000}) {
        RingWithHole(n);
        if (small)
            break;
    }
    for (int n : {8, 32, 100, 1000, 10000})
        for (bool holes : {false, true})
            if (!small || n <= 100)
                PerCorner(n, holes);
    QuadMesh(small ? 100 : 1000);
    UnloadTriang32();
    return 0;
}
