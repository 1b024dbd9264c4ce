// The LightWave object reader, shared by the chunk walk and geometry (SceneLWORead.cpp) and the
// surfaces, texture blocks and clips (SceneLWOSurface.cpp). IFF: big-endian, chunks of a
// four-character id and a 32-bit size, sub-chunks with 16-bit sizes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "LWFormat_internal.h"

class CvModel;
class Progress;
class Shader;

/// What a surface tells the polygon conversion about texture projection.
struct LWOSurfaceRecord {
    std::string name;
    uint32_t textureKind = 0;   // id of the LWOB texture chunk of type "Planar Image Map", else 0
    std::string textureType;    // the LWOB texture type last read
    std::string uvMapName;      // VMAP of a texture block
    int projection = 0;         // 0 planar, 1 cylindrical, 2 spherical, 5 UV map
    int axis = 0;               // 0 X, 1 Y, 2 Z
    float wrapWidth = 0.0f;
    float wrapHeight = 0.0f;
    float centre[3] = {0, 0, 0};
    float size[3] = {0, 0, 0};
    float rotation[3] = {0, 0, 0};
};

struct LWOPolygon {
    std::string surface;
    bool hasSurface = false;
    std::vector<uint32_t> vertices;     // file order
};

/// A TXUV map: (u, v) per point and per-polygon overrides, kept for the points the file gives (a
/// file can name many maps; one entry per point and map would grow with their product).
struct LWOVertexMap {
    std::unordered_map<uint32_t, std::array<float, 2>> entries;
    std::map<uint64_t, std::array<float, 2>> overrides;     // (point << 32 | polygon) -> (u, v)
};

struct LWOPoint {
    float x = 0, y = 0, z = 0;  // stored as (x, -y, z) of the file's point
    float u = 0, v = 0;
};

class LWOReader {
public:
    LWOReader(CvModel* model, Progress* progress, uint64_t base)
        : model_(model), progress_(progress), base_(base), shaders_(model) {}

    /// Walks the form. 1, or 0 when the data are no LightWave object or a chunk's contents did
    /// not add up (error() says why).
    int Run(const std::vector<uint8_t>& data);
    const std::string& Error() const { return error_; }

    // Surfaces, texture blocks and clips (SceneLWOSurface.cpp).
    void ReadTags(LWCursor& c);
    void ReadSurfaceNames(LWCursor& c);
    void ReadClip(LWCursor& c);
    void ReadSurface(LWCursor& c);

private:
    void Reserve(LWCursor form);
    void Walk(LWCursor& form, int pass);
    void Points(LWCursor& c);
    void Polygons(LWCursor& c);
    void PolygonTags(LWCursor& c);
    void VertexMap(LWCursor& c, bool perPolygon);
    void Layer(LWCursor& c);
    void Flush();
    void Convert(const LWOPolygon& polygon, uint32_t number);
    void SetError(std::string message);

    void SurfaceSubChunk(uint32_t id, LWCursor& c, LWOSurfaceRecord* record);
    void Block(LWCursor& c, LWOSurfaceRecord* record);
    void BlockHeader(LWCursor& c, LWOSurfaceRecord* record);
    void TextureMapping(LWCursor& c, LWOSurfaceRecord* record);
    LWOSurfaceRecord* FindRecord(const std::string& name);
    /// The model's shader of that name, made when missing; remembered, since every polygon asks.
    Shader* ShaderNamed(const std::string& name) { return shaders_.Named(name); }
    /// Shader 0 of the model, made when missing: the shader of polygons without a surface.
    Shader* DefaultShader();
    /// The number of the model's first part of that name, made when missing (as
    /// CvModel::FindPart and SetPartName), from a map kept beside the model's parts, so that a
    /// file of many layers is read in time proportional to their number.
    int PartNamed(const std::string& name);
    void SyncParts();

    CvModel* model_;
    Progress* progress_;
    uint64_t base_;
    int version_ = 0;       // 1 LWOB, 2 LWO2
    bool error_flag_ = false;
    std::string error_;

    std::vector<LWOSurfaceRecord> records_;
    LWNameTable<size_t> recordIndex_;       // name -> first record of that name
    LWShaderTable shaders_;
    Shader* defaultShader_ = nullptr;
    LWNameTable<int> parts_;                // name -> the model's first part of that name
    int partsSeen_ = 0;         // parts of the model entered into parts_
    std::vector<int> emptyParts_;   // part slots that were empty when entered
    std::map<uint32_t, std::string> clips_;     // clip index -> image path
    std::vector<std::string> tags_;
    std::vector<std::string> surfaceNames_;
    Shader* shader_ = nullptr;
    std::string channel_;

    std::vector<LWOPoint> points_;
    std::vector<LWOPolygon> pending_;
    std::map<std::string, LWOVertexMap> maps_;
};
