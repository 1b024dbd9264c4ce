// Builds the test's shared mesh block: one model (a cube: 8 vertices, 12 triangles) with one
// material whose colour map is a 4 × 2 picture, laid out as the Softimage bridge writes it.
#pragma once

#include "MeshBlock.h"

#include <cstdint>
#include <cstring>
#include <vector>

inline void BlockPut32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<uint64_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
inline void BlockPutFloat(std::vector<uint8_t>& b, uint64_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    BlockPut32(b, at, v);
}

// Field offsets the tests patch.
inline constexpr uint64_t kTestMaterialAt = 168 + 36;
inline constexpr uint64_t kTestMap0At = kTestMaterialAt + 32;

/// The picture of the test's colour map: 4 × 2, R, G, B, first row first.
inline std::vector<uint8_t> TestPicture() {
    std::vector<uint8_t> p(4 * 2 * 3);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i + 1);
    return p;
}

inline std::vector<uint8_t> MakeTestBlock() {
    uint64_t end = 0;
    const auto at = MeshBlockLayout(1, 8, 12, 1, &end);
    const std::vector<uint8_t> picture = TestPicture();
    std::vector<uint8_t> b(end + picture.size() + 4 + 12 * 12, 0);  // the bridge's spare bytes too
    BlockPut32(b, 0, 1);
    BlockPut32(b, 4, 8);
    BlockPut32(b, 8, 12);
    BlockPut32(b, 12, 1);
    for (int slot = 0; slot < kMeshBlockSlots; ++slot)
        BlockPut32(b, 16 + 4 * static_cast<uint64_t>(slot), static_cast<uint32_t>(at[static_cast<size_t>(slot)]));
    BlockPut32(b, at[0], 8);
    BlockPut32(b, at[0] + 4, 12);
    std::memcpy(b.data() + at[0] + 16, "Cube", 4);
    b[at[0] + 34] = 1;
    std::memcpy(b.data() + kTestMaterialAt, "Paint", 5);
    BlockPut32(b, kTestMaterialAt + 20, 0x00A0B0C0);
    std::memcpy(b.data() + kTestMap0At, "c:/pictures/paint.pic", 21);
    BlockPut32(b, kTestMap0At + 2072, 1);
    BlockPut32(b, kTestMap0At + 2076, static_cast<uint32_t>(end));
    BlockPut32(b, kTestMap0At + 2080, 2);
    BlockPut32(b, kTestMap0At + 2084, 4);
    BlockPut32(b, kTestMap0At + 2088, 24);
    b[kTestMaterialAt + 10492] = 1;
    for (uint32_t v = 0; v < 8; ++v)
        for (int k = 0; k < 3; ++k)
            BlockPutFloat(b, at[8 + static_cast<size_t>(k)] + 4 * v, (v >> k) & 1 ? 1.0f : -1.0f);
    const int corners[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (uint32_t t = 0; t < 12; ++t) {
        for (int c = 0; c < 3; ++c)
            BlockPut32(b, at[14 + static_cast<size_t>(c)] + 4 * t, static_cast<uint32_t>(corners[t][c]));
        BlockPut32(b, at[2] + 4 * t, 16384);       // u 0.25
        BlockPut32(b, at[3] + 4 * t, 65536 - 49152);  // v 0.75
        b[at[26] + 2 * t] = 7;
        b[at[28] + 2 * t] = 1;
    }
    std::memcpy(b.data() + end, picture.data(), picture.size());
    return b;
}
