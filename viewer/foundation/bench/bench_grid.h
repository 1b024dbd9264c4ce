// The benchmarks' test surface: an n x n grid of unit cells with jittered heights (fixed seed).
#pragma once

#include <chrono>
#include <cstdlib>
#include <random>

#include "ox_mesh.h"

// One definition for a program that includes both benchmark headers that give it.
#ifndef CORVANE_BENCH_SMALL_DEFINED
#define CORVANE_BENCH_SMALL_DEFINED
/// CORVANE_BENCH_SMALL set (and not "0"): run a small size once.
inline bool Small() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0';
}
#endif

inline double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

/// (n+1)^2 points shifted by (shift, shift, 0); each cell one 4-point face or two triangles.
inline void FillJitteredGrid(ox_MESH* mesh, int n, bool quads, float shift) {
    const int side = n + 1;
    mesh->SetVertexCount(side * side, 0);
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            mesh->vertices[j * side + i] = {static_cast<float>(i) + shift, static_cast<float>(j) + shift, jitter(random)};
    mesh->SetFaceCount(quads ? n * n : 2 * n * n, quads ? 4 : 3, 0);
    int f = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * side + i, b = a + 1, c = a + side + 1, d = a + side;
            if (quads) {
                int32_t* q = mesh->faces[f++];
                q[0] = a, q[1] = b, q[2] = c, q[3] = d;
            } else {
                int32_t* t = mesh->faces[f++];
                t[0] = a, t[1] = b, t[2] = c;
                t = mesh->faces[f++];
                t[0] = c, t[1] = d, t[2] = a;
            }
        }
}
