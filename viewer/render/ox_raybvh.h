// A bounding-volume hierarchy over the tracer's triangles: what shadow, reflection and
// refraction rays walk in scenes too large for the plain list. A uniform grid sized by the
// triangle count leaves dozens of triangles in each cell of a large mesh and makes grazing rays
// step through hundreds of empty cells; boxes split by surface area keep both short.
#pragma once

#include <cstdint>
#include <memory>

#include "ox_raygrid.h"

class TRayBvh : public TTriangleList {
public:
    /// Largest number of triangles a leaf holds.
    static constexpr int kMaxLeaf = 8;

    const TRayTriangle* FindNearest(TRay& ray) const override;
    /// Builds the hierarchy over the table (borrowed). 0 when the bounds are unusable or memory
    /// runs out; the structure is then empty.
    int Build(const TRayTriangle* table, int count) override;

    /// Number of boxes in the hierarchy.
    [[nodiscard]] int Nodes() const { return nodeCount_; }
    /// Depth of the deepest leaf (1 for a single leaf).
    [[nodiscard]] int Depth() const { return depth_; }

    struct Node {  // 32 bytes
        float lo[3];
        uint32_t first;  // a leaf: its first place in the order; a box: its second child
        float hi[3];
        uint32_t count;  // a leaf: its triangle count (1 or more); a box: 0, and the split axis in bits 30-31
    };

private:
    std::unique_ptr<Node[]> nodes_;
    std::unique_ptr<uint32_t[]> order_;  // triangle indices, each leaf's run in one place
    int nodeCount_ = 0;
    int depth_ = 0;
};
