#include "CvPolygon.h"

#include <algorithm>
#include <cmath>
#include <new>

static const CvVector3 kDefaultNormal(0.0f, 1.0f, 0.0f);

// Makes room for n corners of bytesPerCorner bytes: when n exceeds the capacity the heap block is
// replaced by a zeroed one for n + 3 corners and *grown receives its start. Returns 0 (nothing
// changed) when n is beyond kCvMaxPolygonCorners or memory runs out.
static int GrowCorners(std::unique_ptr<uint8_t[]>& heap, int& capacity, int n, size_t bytesPerCorner,
                       uint8_t** grown) {
    *grown = nullptr;
    if (n > kCvMaxPolygonCorners)
        return 0;
    if (n <= capacity)
        return 1;
    const int fresh = n + 3;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(fresh) * bytesPerCorner]());
    if (!block)
        return 0;
    heap = std::move(block);
    capacity = fresh;
    *grown = heap.get();
    return 1;
}

CvPolygon::CvPolygon()
    : positions_(inlinePositions_), normals_(inlineNormals_), u_(inlineU_), v_(inlineV_),
      neighbours_(inlineNeighbours_), weights_(inlineWeights_) {
    for (int i = 0; i < kInlineCorners; ++i) {
        inlineNormals_[i] = kDefaultNormal;
        inlineU_[i] = 0.0f;
        inlineV_[i] = 0.0f;
        inlineNeighbours_[i].Reset();
        inlineWeights_[i] = 1.0f;
    }
}

CvPolygon::~CvPolygon() = default;

int CvPolygon::SetCornerCount(int n) {
    n = std::max(n, 0);
    constexpr size_t kBytesPerCorner = 2 * sizeof(CvVector3) + 2 * sizeof(float) + sizeof(CvFaceCursor) + sizeof(float);
    static_assert(kBytesPerCorner == 48);
    uint8_t* block = nullptr;
    if (!GrowCorners(heap_, capacity_, n, kBytesPerCorner, &block))
        return 0;
    if (block) {
        const size_t c = static_cast<size_t>(capacity_);
        positions_ = reinterpret_cast<CvVector3*>(block);
        normals_ = reinterpret_cast<CvVector3*>(block + 12 * c);
        u_ = reinterpret_cast<float*>(block + 24 * c);
        v_ = reinterpret_cast<float*>(block + 28 * c);
        neighbours_ = reinterpret_cast<CvFaceCursor*>(block + 32 * c);
        weights_ = reinterpret_cast<float*>(block + 44 * c);
    }
    cornerCount_ = n;
    return 1;
}

int CvPolygon::SetAttributeBytes(int bytesPerCorner) {
    if (bytesPerCorner < 0)
        return 0;
    attributeBytesPerCorner_ = bytesPerCorner;
    const size_t need = static_cast<size_t>(bytesPerCorner) * static_cast<size_t>(cornerCount_);
    if (need <= attributeSize_)
        return 1;
    attributes_.reset(new (std::nothrow) uint8_t[need]);
    attributeSize_ = attributes_ ? need : 0;
    return attributes_ ? 1 : 0;
}

void* CvPolygon::GetArray(int selector) {
    if (selector >= 0) {
        const size_t start = static_cast<size_t>(selector) * static_cast<size_t>(cornerCount_);
        return attributes_ && start < attributeSize_ ? attributes_.get() + start : nullptr;
    }
    switch (selector) {
    case -1:
        return positions_;
    case -2:
        return u_;
    case -3:
        return v_;
    case -4:
        return normals_;
    default:
        return nullptr;
    }
}

// Unit vector of (x, y, z), or (0, 0, 0) for a zero or non-finite length.
static CvVector3 UnitOrZero(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0.0) || !std::isfinite(length))
        return CvVector3();
    return CvVector3().SetDoubles(x / length, y / length, z / length);
}

void CvPolygon::ComputeFaceNormal(CvVector3* out) const {
    if (!out)
        return;
    const int n = cornerCount_;
    const CvVector3* p = positions_;
    if (n == 3) {
        const CvVector3 n3 = CvVector3::Cross(CvVector3::Difference(p[1], p[0]), CvVector3::Difference(p[2], p[1]));
        *out = UnitOrZero(n3.x, n3.y, n3.z);
        return;
    }
    // Newell's normal follows the winding and stays defined for planes through the origin.
    double nx = 0.0, ny = 0.0, nz = 0.0;
    for (int i = 0; i < n; ++i) {
        const CvVector3& a = p[i];
        const CvVector3& b = p[(i + 1) % n];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    *out = UnitOrZero(nx, ny, nz);
}

CvPolygonLite::CvPolygonLite()
    : positions_(inlinePositions_), normals_(inlineNormals_), u_(inlineU_), v_(inlineV_) {
    for (int i = 0; i < kInlineCorners; ++i) {
        inlineNormals_[i] = kDefaultNormal;
        inlineU_[i] = 0.0f;
        inlineV_[i] = 0.0f;
    }
}

CvPolygonLite::~CvPolygonLite() = default;

int CvPolygonLite::SetCornerCount(int n) {
    n = std::max(n, 0);
    constexpr size_t kBytesPerCorner = 2 * sizeof(CvVector3) + 2 * sizeof(float);
    static_assert(kBytesPerCorner == 32);
    uint8_t* block = nullptr;
    if (!GrowCorners(heap_, capacity_, n, kBytesPerCorner, &block))
        return 0;
    if (block) {
        const size_t c = static_cast<size_t>(capacity_);
        positions_ = reinterpret_cast<CvVector3*>(block);
        normals_ = reinterpret_cast<CvVector3*>(block + 12 * c);
        u_ = reinterpret_cast<float*>(block + 24 * c);
        v_ = reinterpret_cast<float*>(block + 28 * c);
    }
    cornerCount_ = n;
    return 1;
}
