// On-disk records of studio model files, little-endian; only the fields the reader uses.
#pragma once

#include <cstdint>

struct MdlHeader {              // 244 bytes
    int32_t boneCount;          // 140
    int32_t boneOffset;         // 144
    int32_t textureCount;       // 180
    int32_t textureOffset;      // 184
    int32_t bodyPartCount;      // 204
    int32_t bodyPartOffset;     // 208
};
constexpr uint32_t kMdlHeaderSize = 244;

struct MdlBodyPart {            // 76 bytes: name[64] at 0
    int32_t modelCount;         // 64
    int32_t modelOffset;        // 72
};
constexpr uint32_t kMdlBodyPartSize = 76;

struct MdlModel {               // 112 bytes: name[64] at 0
    int32_t meshCount;          // 72
    int32_t meshOffset;         // 76
    int32_t vertexCount;        // 80
    int32_t vertexBoneOffset;   // 84: one bone byte per vertex
    int32_t vertexOffset;       // 88: three floats per vertex
};
constexpr uint32_t kMdlModelSize = 112;

struct MdlBone {                // 112 bytes: name[32] at 0
    int32_t parent;             // 32: -1 for a root
    float value[6];             // 64: position x, y, z, then rotation x, y, z in radians
};
constexpr uint32_t kMdlBoneSize = 112;

struct MdlTexture {             // 80 bytes
    char name[65];              // 0: 64 bytes, terminated here
    int32_t width;              // 68
    int32_t height;             // 72
    int32_t pixelOffset;        // 76: width x height palette indexes, then 256 RGB entries
};
constexpr uint32_t kMdlTextureSize = 80;

struct MdlMesh {                // 20 bytes
    int32_t triangleOffset;     // 4: the fan and strip lists
    int32_t skinReference;      // 8
};
constexpr uint32_t kMdlMeshSize = 20;
