// Helpers of the LightWave bridge's format tests: byte builders for little- and big-endian files,
// reading bytes through a format, and the faces of a model.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "CvIO.h"
#include "CvModel.h"
#include "CvScene.h"
#include "SceneIO.h"
#include "UIString.h"
#include "scratch_dir.h"

/// Appends fields in one byte order.
class Bytes {
public:
    explicit Bytes(bool bigEndian) : big_(bigEndian) {}
    Bytes& U8(uint32_t v) {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& U16(uint32_t v) {
        return big_ ? U8(v >> 8).U8(v) : U8(v).U8(v >> 8);
    }
    Bytes& U32(uint32_t v) {
        return big_ ? U16(v >> 16).U16(v) : U16(v).U16(v >> 16);
    }
    Bytes& F32(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return U32(u);
    }
    Bytes& Text(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    /// NUL-terminated.
    Bytes& CStr(const std::string& s) { return Text(s).U8(0); }
    /// NUL-terminated and padded to an even length.
    Bytes& S0(const std::string& s) {
        CStr(s);
        return s.size() % 2 == 0 ? U8(0) : *this;
    }
    Bytes& Raw(const std::vector<uint8_t>& b) {
        data.insert(data.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& Zeros(size_t n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
    /// Writes v at position at (32 bits).
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(big_ ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    size_t Size() const { return data.size(); }

    std::vector<uint8_t> data;

private:
    bool big_;
};

/// Writes bytes to path.
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// Reads the file through the format at offset 0; the format's Read result.
inline int ReadFileWith(CvSceneFormat& format, const std::string& path, CvScene& scene, const char* options = "") {
    CvIO in(UIString(path.c_str()), CVIO_READ);
    EXPECT_TRUE(in.IsOpen()) << path;
    format.Attach(&in, 0);
    return format.Read(&scene, options, nullptr);
}

/// Writes the bytes into the scratch folder and reads them through the format.
inline int ReadBytesWith(CvSceneFormat& format, const ScratchDir& dir, const std::vector<uint8_t>& bytes,
                         CvScene& scene, const char* options = "") {
    const std::string path = dir.File("input.bin");
    WriteFile(path, bytes);
    return ReadFileWith(format, path, scene, options);
}

struct Face {
    std::vector<CvVector3> positions;
    std::vector<std::pair<float, float>> uvs;
    Shader* shader = nullptr;
    int part = 0;
};

/// Every face of the model, parts in order.
inline std::vector<Face> FacesOf(const CvModel& model) {
    std::vector<Face> faces;
    CvPolygon p;
    CvFaceCursor c;
    for (model.FirstFace(&c); c.IsValid(); model.NextFace(c, &c)) {
        if (!model.GetFace(c, &p))
            continue;
        Face f;
        f.part = c.part;
        f.shader = p.shader;
        for (int k = 0; k < p.GetCornerCount(); ++k) {
            f.positions.push_back(p.Positions()[k]);
            f.uvs.emplace_back(p.U()[k], p.V()[k]);
        }
        faces.push_back(f);
    }
    return faces;
}

inline void ExpectNear(const CvVector3& a, float x, float y, float z) {
    EXPECT_NEAR(a.x, x, 1e-5);
    EXPECT_NEAR(a.y, y, 1e-5);
    EXPECT_NEAR(a.z, z, 1e-5);
}
