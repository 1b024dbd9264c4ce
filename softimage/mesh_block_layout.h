// The shared mesh block as it lies in memory: a header of counts and 29 region slots, the model and
// material records, the per-triangle and per-vertex arrays, then the picture data. Numbers are
// little-endian; every slot (and every map's pixel-data field) holds an offset from the block's
// start, so the block means the same in both programs whatever address each maps it at.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace meshblock {

inline constexpr uint64_t kHeaderBytes = 168;
inline constexpr uint64_t kModelBytes = 36;
inline constexpr uint64_t kMaterialBytes = 10496;
inline constexpr uint64_t kMapBytes = 2092;
inline constexpr int kSlots = 29;
inline constexpr int kMaps = 5;

// Header fields.
inline constexpr size_t kModelCount = 0, kVertexCount = 4, kTriangleCount = 8, kMaterialCount = 12;
inline constexpr size_t kFirstSlot = 16;
inline constexpr size_t kOverwrite = 132;      // return only: write known pictures in place
inline constexpr size_t kBaseName = 133;       // return only: 35 bytes, NUL-terminated
inline constexpr size_t kBaseNameBytes = 35;

// Slots, in region order.
enum Slot : int {
    kModels = 0,
    kMaterials = 1,
    kU0 = 2, kV0 = 3, kU1 = 4, kV1 = 5, kU2 = 6, kV2 = 7,
    kVertexX = 8, kVertexY = 9, kVertexZ = 10,
    kFaceNormalX = 11, kFaceNormalY = 12, kFaceNormalZ = 13,
    kIndex0 = 14, kIndex1 = 15, kIndex2 = 16,
    kCornerNormal0X = 17,  // 17 to 25: corner 0, 1, 2, each X, Y, Z
    kFlags = 26,
    kUnused = 27,
    kMaterialNumber = 28,
};

// Model record fields.
inline constexpr size_t kModelVertices = 0, kModelTriangles = 4, kModelFirstTriangle = 8, kModelFirstVertex = 12;
inline constexpr size_t kModelName = 16, kModelNameChars = 17, kModelFlags = 34;

// Material record fields.
inline constexpr size_t kMaterialName = 0, kMaterialNameChars = 17, kMaterialColour = 20;
inline constexpr size_t kFirstMap = 32, kHasMaps = 10492;

// Map fields, from the map's start.
inline constexpr size_t kMapName = 0, kMapNameChars = 2047;
inline constexpr size_t kMapHolds = 2072, kMapData = 2076, kMapHeight = 2080, kMapWidth = 2084, kMapBits = 2088;

/// The block's maps of a material, by channel kind (colour, bump, transparency, reflectivity,
/// other): colour is map 0, transparency map 1, bump map 2, reflectivity map 3, other map 4.
inline constexpr int kMapOfKind[kMaps] = {0, 2, 1, 3, 4};

/// Bytes of one element of a slot's region.
inline constexpr uint64_t ElementBytes(int slot) {
    if (slot == kModels)
        return kModelBytes;
    if (slot == kMaterials)
        return kMaterialBytes;
    if (slot == kFlags || slot == kMaterialNumber)
        return 2;
    return 4;
}

/// How many elements a slot's region holds for the counts.
inline constexpr uint64_t ElementCount(int slot, uint64_t n, uint64_t v, uint64_t t, uint64_t m) {
    if (slot == kModels)
        return n;
    if (slot == kMaterials)
        return m;
    if (slot >= kVertexX && slot <= kVertexZ)
        return v;
    return t;
}

/// The offset of every region for the counts, laid end to end after the header, and in *end the
/// offset just past the last array (where the picture data starts).
inline std::array<uint64_t, kSlots> Layout(uint64_t n, uint64_t v, uint64_t t, uint64_t m, uint64_t* end) {
    std::array<uint64_t, kSlots> offsets{};
    uint64_t at = kHeaderBytes;
    for (int slot = 0; slot < kSlots; ++slot) {
        offsets[static_cast<size_t>(slot)] = at;
        at += ElementCount(slot, n, v, t, m) * ElementBytes(slot);
    }
    *end = at;
    return offsets;
}

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void PutFloat(uint8_t* p, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(p, v);
}

inline uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

/// Copies at most chars characters of text into a field, which keeps its terminator.
inline void PutText(uint8_t* field, const char* text, size_t chars) {
    const size_t n = strnlen(text, chars);
    std::memcpy(field, text, n);
    field[n] = 0;
}

}  // namespace meshblock
