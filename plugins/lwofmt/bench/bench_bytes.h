// Shared by the LightWave plug-in's benchmarks: the big-endian fields and chunks of the object files
// they generate, and the objects more than one of them reads.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

inline void PutU2(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
inline void PutU4(std::string& out, uint32_t v) {
    PutU2(out, v >> 16);
    PutU2(out, v & 0xFFFF);
}
inline void PutF4(std::string& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutU4(out, bits);
}
/// A point index: two bytes below 0xFF00, else four with 0xFF in front.
inline void PutVX(std::string& out, uint32_t v) {
    if (v < 0xFF00)
        PutU2(out, v);
    else
        PutU4(out, 0xFF000000u | v);
}
/// A text with its terminating zero, padded to an even length.
inline void PutS0(std::string& out, const char* text) {
    out += text;
    out += '\0';
    if (out.size() & 1)
        out += '\0';
}
/// A chunk: the id, the body's size, the body, a pad byte when the size is odd.
inline void PutChunk(std::string& out, const char* id, const std::string& body) {
    out.append(id, 4);
    PutU4(out, static_cast<uint32_t>(body.size()));
    out += body;
    if (body.size() & 1)
        out += '\0';
}

/// The object file around a body of chunks: "FORM", the body's size, the body.
inline std::string FormFile(const std::string& body) {
    std::string file = "FORM";
    PutU4(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

/// An LWO2 layer chunk: its number, no flags, the pivot at the origin, the name.
inline void PutLayer(std::string& out, uint32_t number, const char* name) {
    std::string layer;
    PutU2(layer, number), PutU2(layer, 0);
    PutF4(layer, 0), PutF4(layer, 0), PutF4(layer, 0);
    PutS0(layer, name);
    PutChunk(out, "LAYR", layer);
}

/// The body of an LWO2 object ("LWO2" and its chunks): two coloured surfaces, one layer, points
/// random in a cube of side 200, triangles on random points, the first half on the first surface.
/// The numbers come from random; each triangle's first point goes into *firstCorners when given.
inline std::string RandomLwo2Body(std::mt19937& random, uint32_t points, uint32_t triangles,
                                  std::vector<uint32_t>* firstCorners = nullptr) {
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::uniform_int_distribution<uint32_t> point(0, points - 1);
    std::string body = "LWO2";
    PutChunk(body, "TAGS", std::string("Stone\0Wood\0", 12));
    for (const char* name : {"Stone", "Wood"}) {
        std::string surface;
        PutS0(surface, name);
        surface += std::string(2, '\0');  // no source
        surface += "COLR";
        PutU2(surface, 14);
        PutF4(surface, 0.5f), PutF4(surface, 0.4f), PutF4(surface, 0.3f), PutU2(surface, 0);
        PutChunk(body, "SURF", surface);
    }
    PutLayer(body, 1, "grid");
    std::string pnts;
    pnts.reserve(static_cast<size_t>(points) * 12);
    for (uint32_t i = 0; i < points * 3; ++i)
        PutF4(pnts, coordinate(random));
    PutChunk(body, "PNTS", pnts);
    std::string pols = "FACE";
    pols.reserve(static_cast<size_t>(triangles) * 14);
    if (firstCorners)
        firstCorners->resize(triangles);
    for (uint32_t t = 0; t < triangles; ++t) {
        PutU2(pols, 3);
        for (int k = 0; k < 3; ++k) {
            const uint32_t p = point(random);
            if (k == 0 && firstCorners)
                (*firstCorners)[t] = p;
            PutVX(pols, p);
        }
    }
    PutChunk(body, "POLS", pols);
    std::string ptag = "SURF";
    for (uint32_t t = 0; t < triangles; ++t) {
        PutVX(ptag, t);
        PutU2(ptag, t < triangles / 2 ? 0 : 1);
    }
    PutChunk(body, "PTAG", ptag);
    return body;
}

/// A torus of columns x rows points, slightly roughened (fixed seed): x, y, z a point.
inline std::vector<float> RoughTorus(uint32_t columns, uint32_t rows) {
    std::mt19937 random(20261213);
    std::uniform_real_distribution<float> rough(-0.01f, 0.01f);
    std::vector<float> points;
    points.reserve(static_cast<size_t>(columns) * rows * 3);
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < columns; ++i) {
            const double a = 2 * M_PI * i / columns, b = 2 * M_PI * j / rows;
            const double r = 10 + 3 * std::cos(b);
            points.push_back(static_cast<float>(r * std::cos(a)) + rough(random));
            points.push_back(static_cast<float>(3 * std::sin(b)) + rough(random));
            points.push_back(static_cast<float>(r * std::sin(a)) + rough(random));
        }
    return points;
}

/// Every cell of that torus as a quad twice, once from each side: four point numbers a quad.
inline std::vector<uint32_t> TorusQuads(uint32_t columns, uint32_t rows) {
    std::vector<uint32_t> quads;
    quads.reserve(static_cast<size_t>(columns) * rows * 8);
    for (uint32_t j = 0; j < rows; ++j)
        for (uint32_t i = 0; i < columns; ++i) {
            const uint32_t i1 = (i + 1) % columns, j1 = (j + 1) % rows;
            const uint32_t quad[4] = {j * columns + i, j * columns + i1, j1 * columns + i1, j1 * columns + i};
            for (int side = 0; side < 2; ++side)
                for (int k = 0; k < 4; ++k)
                    quads.push_back(quad[side ? 3 - k : k]);
        }
    return quads;
}

/// The body of a LightWave 5 object ("LWOB" and its chunks) of those points and quads, all on the
/// one surface named; no SURF chunk.
inline std::string LwobBody(const std::vector<float>& points, const std::vector<uint32_t>& quads, const char* surface) {
    std::string body = "LWOB";
    std::string srfs;
    PutS0(srfs, surface);
    PutChunk(body, "SRFS", srfs);
    std::string pnts;
    pnts.reserve(points.size() * 4);
    for (float c : points)
        PutF4(pnts, c);
    PutChunk(body, "PNTS", pnts);
    std::string pols;
    pols.reserve(quads.size() / 4 * 12);
    for (size_t q = 0; q < quads.size(); q += 4) {
        PutU2(pols, 4);
        for (size_t k = 0; k < 4; ++k)
            PutU2(pols, quads[q + k]);
        PutU2(pols, 1);
    }
    PutChunk(body, "POLS", pols);
    return body;
}
