/*
 * Implements the face records. Corners start in inline arrays for up to six corners and move to
 * one zeroed heap block when a face needs more; the full record places its neighbour and
 * edge-weight arrays in the tail of that same block. Resize is the only place the block is
 * replaced. Each record's SetCornerCount calls it and rebinds its own arrays only when a new block
 * was made. The file also does texture seam repair, a per-corner attribute buffer, array lookup by
 * selector and the face normal.
 */
#include "CvPolygon.h"

#include <algorithm>
#include <cmath>
#include <new>

static const CvVector3 kDefaultNormal(0.0f, 1.0f, 0.0f);

CvPolygonCorners::CvPolygonCorners()
    : positions_(inlinePositions_), normals_(inlineNormals_), u_(inlineU_), v_(inlineV_) {
    for (int i = 0; i < kInlineCorners; ++i) {
        inlineNormals_[i] = kDefaultNormal;
        inlineU_[i] = 0.0f;
        inlineV_[i] = 0.0f;
    }
}

CvPolygonCorners::~CvPolygonCorners() = default;

// The seam repair of one coordinate array; 1 when it changed a value.
static int FixSeam(float* values, int n) {
    if (n <= 0)
        return 0;
    const auto [low, high] = std::minmax_element(values, values + n);
    const float smallest = *low;
    // The test is negated so that a NaN span also counts as no seam. Example: u = {0.9, 0.1, 0.95}
    // spans 0.85, so the values above 0.6 drop by 1, giving {-0.1, 0.1, -0.05}.
    if (!(*high - smallest > 0.5f))
        return 0;
    for (int i = 0; i < n; ++i)
        if (values[i] > smallest + 0.5f)
            values[i] -= 1.0f;
    return 1;
}

int CvPolygonCorners::FixSeams(int flags) {
    int changed = 0;
    // Each bit is handled on its own, and the results are ORed so that a change in either
    // coordinate reports 1.
    if (flags & 1)
        changed |= FixSeam(u_, cornerCount_);
    if (flags & 2)
        changed |= FixSeam(v_, cornerCount_);
    return changed;
}

int CvPolygonCorners::Resize(int n, size_t extraBytes, uint8_t** extra) {
    *extra = nullptr;
    n = std::max(n, 0);
    if (n > kCvMaxPolygonCorners)
        return 0;
    // Only growth past the capacity replaces storage; smaller or equal counts keep every existing
    // value and pointer.
    if (n > capacity_) {
        // Positions, normals, u and v back to back, then the derived record's arrays.
        constexpr size_t kShared = 2 * sizeof(CvVector3) + 2 * sizeof(float);
        // The block takes three more corners than asked. Example for a CvPolygon (extra 16 bytes)
        // with n = 7: c = 10 and the block is 480 bytes, with positions at 0, normals at 120, u at
        // 240, v at 280 and the derived arrays at 320.
        const size_t c = static_cast<size_t>(n) + 3;
        // The block is allocated with nothrow, so on failure 0 returns before any member changes,
        // leaving the old corners in place.
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[c * (kShared + extraBytes)]());
        if (!block)
            return 0;
        // Replacing heap_ frees the previous block, and no corner is copied across, so every
        // corner reads zero after growth.
        heap_ = std::move(block);
        capacity_ = static_cast<int>(c);
        uint8_t* b = heap_.get();
        positions_ = reinterpret_cast<CvVector3*>(b);
        normals_ = reinterpret_cast<CvVector3*>(b + 12 * c);
        u_ = reinterpret_cast<float*>(b + 24 * c);
        v_ = reinterpret_cast<float*>(b + 28 * c);
        *extra = b + kShared * c;
    }
    // The count is set whether or not storage grew.
    cornerCount_ = n;
    return 1;
}

CvPolygon::CvPolygon() : neighbours_(inlineNeighbours_), weights_(inlineWeights_) {
    // Inline defaults: no neighbour (-1, 0, 0) and a smooth edge weight of 1.0.
    for (int i = 0; i < kInlineCorners; ++i) {
        inlineNeighbours_[i].Reset();
        inlineWeights_[i] = 1.0f;
    }
}

CvPolygon::~CvPolygon() = default;

int CvPolygon::SetCornerCount(int n) {
    constexpr size_t kOwnBytes = sizeof(CvFaceCursor) + sizeof(float);
    uint8_t* extra = nullptr;
    if (!Resize(n, kOwnBytes, &extra))
        return 0;
    // extra is non-null only when Resize made a new block; otherwise neighbours_ and weights_ keep
    // pointing into the inline arrays or the earlier block.
    if (extra) {
        neighbours_ = reinterpret_cast<CvFaceCursor*>(extra);
        // The weights follow capacity neighbour cursors, e.g. 10 × 12 = 120 bytes after the start
        // of extra.
        weights_ = reinterpret_cast<float*>(extra + sizeof(CvFaceCursor) * static_cast<size_t>(GetCapacity()));
    }
    return 1;
}

int CvPolygon::SetAttributeBytes(int bytesPerCorner) {
    if (bytesPerCorner < 0)
        return 0;
    attributeBytesPerCorner_ = bytesPerCorner;
    const size_t need = static_cast<size_t>(bytesPerCorner) * static_cast<size_t>(GetCornerCount());
    // The buffer only grows. The size needed uses the current corner count, so it must be set
    // after SetCornerCount to cover all corners.
    if (need <= attributeSize_)
        return 1;
    attributes_.reset(new (std::nothrow) uint8_t[need]);
    // On failure the size drops to 0, so GetArray returns null for every attribute selector.
    attributeSize_ = attributes_ ? need : 0;
    return attributes_ ? 1 : 0;
}

void* CvPolygon::GetArray(int selector) {
    if (selector >= 0) {
        // Only the start offset is checked against the buffer size. Example: selector 2 with 4
        // corners starts 8 bytes in.
        const size_t start = static_cast<size_t>(selector) * static_cast<size_t>(GetCornerCount());
        return attributes_ && start < attributeSize_ ? attributes_.get() + start : nullptr;
    }
    switch (selector) {
    case -1:
        return Positions();
    case -2:
        return U();
    case -3:
        return V();
    case -4:
        return Normals();
    default:
        return nullptr;
    }
}

// Unit vector of (x, y, z), or (0, 0, 0) for a zero or non-finite length.
static CvVector3 UnitOrZero(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    // The negated test rejects a zero or NaN length, and isfinite rejects infinity.
    if (!(length > 0.0) || !std::isfinite(length))
        return CvVector3();
    return CvVector3().SetDoubles(x / length, y / length, z / length);
}

void CvPolygon::ComputeFaceNormal(CvVector3* out) const {
    if (!out)
        return;
    const int n = GetCornerCount();
    const CvVector3* p = Positions();
    if (n == 3) {
        const CvVector3 n3 = CvVector3::Cross(CvVector3::Difference(p[1], p[0]), CvVector3::Difference(p[2], p[1]));
        *out = UnitOrZero(n3.x, n3.y, n3.z);
        return;
    }
    // Newell's normal follows the winding and stays defined for planes through the origin.
    double nx = 0.0, ny = 0.0, nz = 0.0;
    // Fewer than three corners sum to zero: with two corners each term cancels its mirror, and
    // with none the loop is skipped, so (0, 0, 0) results.
    for (int i = 0; i < n; ++i) {
        const CvVector3& a = p[i];
        const CvVector3& b = p[(i + 1) % n];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    *out = UnitOrZero(nx, ny, nz);
}

int CvPolygonLite::SetCornerCount(int n) {
    uint8_t* extra = nullptr;
    // The light record has no arrays of its own, so it asks for no extra bytes and ignores the
    // pointer.
    return Resize(n, 0, &extra);
}
