// Builds small paint project files for the tests, laid out as the LightWave bridge writes them.
#pragma once

#include "ExchangeFiles.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct ProjectSpec {
    std::vector<std::array<float, 3>> vertices;
    std::vector<ProjectTriangle> triangles;
    std::vector<std::string> materials;
    std::vector<std::string> paths;  // path-list entries after the leading empty one
    int32_t parts_field = 1;         // the header's part count as written
};

class ProjectBytes {
public:
    void I32(int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    }
    void F32(float f) {
        int32_t v;
        std::memcpy(&v, &f, 4);
        I32(v);
    }
    void Text(const std::string& s, size_t n) {
        std::string t = s;
        t.resize(n, '\0');
        bytes.insert(bytes.end(), t.begin(), t.end());
    }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void String(const std::string& s) {
        if (s.empty())
            return I32(0);
        I32(static_cast<int32_t>(s.size() + 1));
        Text(s, s.size() + 1);
    }
    /// Appends the trailer over everything so far.
    void Seal() {
        Zeros(8);
        uint32_t sum, xr;
        ProjectChecksum(bytes.data(), bytes.size(), &sum, &xr);
        bytes.resize(bytes.size() - 8);
        I32(static_cast<int32_t>(sum));
        I32(static_cast<int32_t>(xr));
    }
    /// Recomputes the trailer of a sealed file after a change.
    void Reseal() {
        bytes.resize(bytes.size() - 8);
        Seal();
    }
    std::vector<uint8_t> bytes;
};

// Offsets the tests patch.
inline constexpr size_t kPartRecordAt = 332;
inline constexpr size_t kFirstTriangleAt = kPartRecordAt + 80;

inline ProjectBytes MakeProject(const ProjectSpec& spec) {
    ProjectBytes b;
    b.Text("Tessara Project File\n", 32);
    b.Text("V01.01\n", 8);
    b.F32(0);
    b.F32(0);
    b.I32(spec.parts_field);
    b.I32(static_cast<int32_t>(spec.materials.size()));
    b.I32(0);
    b.I32(0);
    b.I32(3);
    b.Text("/tmp/lightwave.tsr", 256);
    b.I32(0);  // header checksum pair: not read back
    b.I32(0);
    // One part.
    b.I32(0);
    b.I32(0);
    b.I32(1);
    b.Zeros(24);
    b.I32(0);
    b.I32(0);
    b.Text("Layer0", 32);
    b.I32(static_cast<int32_t>(spec.triangles.size()));
    for (size_t k = 0; k < spec.triangles.size(); ++k) {
        const ProjectTriangle& t = spec.triangles[k];
        for (int32_t v : t.vertex)
            b.I32(v);
        for (int32_t uv : t.uv)
            b.I32(uv);
        b.I32(1);
        b.I32(1);
        b.I32(1);
        b.I32(0);
        b.I32(t.material);
        b.Zeros(48);
    }
    b.Zeros(128);
    b.I32(0);
    b.I32(static_cast<int32_t>(spec.vertices.size()));
    for (const auto& v : spec.vertices)
        for (float f : v)
            b.F32(f);
    for (size_t i = 0; i < spec.materials.size(); ++i) {
        b.I32(1);
        b.I32(0);
        b.I32(5);
        b.Zeros(5 * 56);
        b.Text(spec.materials[i], 32);
        b.I32(0);
        b.I32(0);
        b.F32(1);
        b.I32(0);
        b.I32(256);
        b.I32(1);
        b.Zeros(5 * 4 + 12);  // the layer record
        b.Text("Base Layer", 32);
        b.I32(256);
    }
    for (int32_t v : {25000, 50000, 0, 0, 62, 6})
        b.I32(v);
    b.Zeros(72);
    b.F32(1);
    b.Zeros(12);
    b.I32(1);  // path list follows
    b.String("");
    for (const std::string& p : spec.paths) {
        b.String(p);
        b.String("");
    }
    b.I32(0);
    b.Seal();
    return b;
}

/// One part of three triangles over four vertices, two materials.
inline ProjectSpec SampleProject() {
    ProjectSpec spec;
    spec.vertices = {{0, 0, 0}, {1, 0, 0}, {1, -1, 0}, {0, -1, 0.5f}};
    spec.triangles = {
        {{0, 1, 2}, {0, 65536, 65536, 65536, 65536, 0}, 0},
        {{0, 2, 3}, {0, 65536, 65536, 0, 0, 0}, 1},
        {{1, 3, 2}, {32768, 32768, 0, 0, 65536, 0}, 1},
    };
    spec.materials = {"Skin", "Cloth"};
    spec.paths = {"c:/pictures/skin.bmp"};
    return spec;
}
