// Face records passed between a model and its producers and consumers, and the cursor that names one
// face of a model.
#pragma once

#include <cstdint>
#include <memory>

#include "Cv3D.h"

class Shader;

/// Most corners a face record takes.
constexpr int kCvMaxPolygonCorners = 1 << 20;

/// One face of a model: its mesh part and its index in that part. Valid when part >= 0.
struct CvFaceCursor {
    int32_t part = -1;
    int32_t index = -1;
    int32_t valid = 0;      // 1 when set by the model's step operations; nothing tests it

    int IsValid() const { return part >= 0; }
    /// (-1, 0, 0).
    void Reset() { *this = CvFaceCursor{-1, 0, 0}; }
};
static_assert(sizeof(CvFaceCursor) == 12);

/// Per-corner storage shared by the two face records: positions, normals and texture coordinates
/// with room for six corners inside the record, so triangles and quads never touch the heap.
/// Callers reuse one record from face to face.
class CvPolygonCorners {
public:
    static constexpr int kInlineCorners = 6;

    CvPolygonCorners(const CvPolygonCorners&) = delete;
    CvPolygonCorners& operator=(const CvPolygonCorners&) = delete;

    int GetCornerCount() const { return cornerCount_; }
    int GetCapacity() const { return capacity_; }

    CvVector3* Positions() { return positions_; }
    const CvVector3* Positions() const { return positions_; }
    CvVector3* Normals() { return normals_; }
    const CvVector3* Normals() const { return normals_; }
    float* U() { return u_; }
    const float* U() const { return u_; }
    float* V() { return v_; }
    const float* V() const { return v_; }

    /// Seam repair after a cylindrical or spherical projection. For u (flags bit 0) and v (bit 1):
    /// when the coordinate spans more than 0.5 over the corners, every value above the smallest +
    /// 0.5 is reduced by 1. Returns 1 when a coordinate was changed, else 0.
    int FixSeams(int flags);

    int32_t groupId = 0;
    Shader* shader = nullptr;       // borrowed from the model's shader list

protected:
    /// Inline corners hold position 0, normal (0, 1, 0), u = v = 0.
    CvPolygonCorners();
    ~CvPolygonCorners();

    /// Sets the corner count to n (negative counts as 0). Beyond the capacity the heap block is
    /// replaced by a zeroed one for n + 3 corners that holds the four shared arrays followed by
    /// extraBytes per corner for the derived record's arrays; *extra receives the start of those
    /// (null when nothing grew). Returns 0, changing nothing, for more than kCvMaxPolygonCorners
    /// corners or when memory runs out.
    int Resize(int n, size_t extraBytes, uint8_t** extra);

private:
    CvVector3* positions_;
    CvVector3* normals_;
    float* u_;
    float* v_;
    int cornerCount_ = 0;
    int capacity_ = kInlineCorners;
    std::unique_ptr<uint8_t[]> heap_;

    CvVector3 inlinePositions_[kInlineCorners];
    CvVector3 inlineNormals_[kInlineCorners];
    float inlineU_[kInlineCorners];
    float inlineV_[kInlineCorners];
};

/// Full face record: the corners plus a face normal and, per corner, the face across the edge from
/// this corner to the next one and that edge's smoothness (1.0 smooth, 0.0 crease).
class CvPolygon : public CvPolygonCorners {
public:
    /// Corner count 0; all six inline corners hold the defaults (neighbour (-1, 0, 0), weight 1.0).
    CvPolygon();
    ~CvPolygon();

    /// Makes room for n corners (negative counts as 0) and sets the corner count. Growing beyond
    /// the capacity gives capacity n + 3 with every corner field zero (earlier corners are not
    /// kept); otherwise the old values stay. Returns 1; 0 with the record unchanged for more than
    /// kCvMaxPolygonCorners corners or when memory runs out.
    int SetCornerCount(int n);

    CvFaceCursor* Neighbours() { return neighbours_; }
    const CvFaceCursor* Neighbours() const { return neighbours_; }
    float* EdgeWeights() { return weights_; }
    const float* EdgeWeights() const { return weights_; }

    /// Records the bytes per corner of extra attribute data and makes the attribute buffer hold
    /// that many bytes per corner (contents not kept when it grows). Returns 1, 0 when memory runs
    /// out or the size is negative.
    int SetAttributeBytes(int bytesPerCorner);
    int GetAttributeBytes() const { return attributeBytesPerCorner_; }
    /// selector >= 0: the data of attribute selector (selector x corner count bytes into the
    /// attribute buffer; null beyond it); -1 positions, -2 u, -3 v, -4 normals; null otherwise.
    void* GetArray(int selector);

    /// Writes the face normal of the corners into out: for a triangle normalize((p1 - p0) x
    /// (p2 - p1)), otherwise Newell's normal; corners in counter-clockwise order seen from the front
    /// give a normal towards the viewer. A degenerate face gives (0, 0, 0), "not given".
    void ComputeFaceNormal(CvVector3* out) const;

    CvVector3 faceNormal;           // (0, 0, 0) = not given

private:
    CvFaceCursor* neighbours_;
    float* weights_;
    std::unique_ptr<uint8_t[]> attributes_;
    int attributeBytesPerCorner_ = 0;
    size_t attributeSize_ = 0;

    CvFaceCursor inlineNeighbours_[kInlineCorners];
    float inlineWeights_[kInlineCorners];
};

/// Light face record for fast reading: group, shader and the corners only.
class CvPolygonLite : public CvPolygonCorners {
public:
    CvPolygonLite() = default;
    ~CvPolygonLite() = default;
    /// As CvPolygon::SetCornerCount.
    int SetCornerCount(int n);
};
