/*
 * Turns triangle corners into ray-test records and searches them in one of three structures.
 * OxSetupRayTriangle fills each table entry with barycentric planes, a unit normal and a plane
 * offset, and OxBuildSpatial builds over that borrowed table a hierarchy, a uniform voxel grid or
 * a flat list, falling back in that order when a build fails. Each Build calls ComputeBounds
 * before it reads min_ or max_. Each FindNearest calls TRay::Prepare first, passes every candidate
 * to OxRayIntersect, takes the last triangle it accepts, and treats a hit at or past an active
 * limit as no hit. OxRayEdgeHit is a separate edge-function test that returns the three corner
 * weights.
 */
#include "ox_raygrid.h"

#include "ox_raybvh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

static float Dot(const ox_VECTOR& a, const ox_VECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

static ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Component 0 is x and 1 is y; any other index gives z.
static float Axis(const ox_VECTOR& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// For p = v0 + v*e1 + w*e2, it solves the 2x2 Gram system for v and w and stores each as a plane,
// so that plane.xyz . p + plane[3] gives that weight. Example: v0 = origin, v1 = (1,0,0), v2 =
// (0,1,0) gives a = e = f = 1 and b = 0, so the point (0.25, 0.5, 0) gets v = 0.25 and w = 0.5.
int OxSetupRayTriangle(TRayTriangle* tri, const ox_VECTOR& v0, const ox_VECTOR& v1, const ox_VECTOR& v2) {
    tri->corners[0] = v0;
    tri->corners[1] = v1;
    tri->corners[2] = v2;
    ox_VECTOR e1 = Sub(v1, v0);
    ox_VECTOR e2 = Sub(v2, v0);
    // The barycentric planes in double: f is a difference of nearly equal products for thin
    // triangles, and float would turn a usable sliver into garbage weights.
    double a = double(e2.x) * e2.x + double(e2.y) * e2.y + double(e2.z) * e2.z;
    double e = double(e1.x) * e1.x + double(e1.y) * e1.y + double(e1.z) * e1.z;
    double b = double(e1.x) * e2.x + double(e1.y) * e2.y + double(e1.z) * e2.z;
    double f = a * e - b * b;
    // f is the squared length of e1 x e2, which is 4 * area squared. A degenerate or NaN triangle
    // returns 0 with only its corners written.
    if (!(f > 1e-34))
        return 0;
    double A[3] = {(a * e1.x - b * e2.x) / f, (a * e1.y - b * e2.y) / f, (a * e1.z - b * e2.z) / f};
    double B[3] = {(e * e2.x - b * e1.x) / f, (e * e2.y - b * e1.y) / f, (e * e2.z - b * e1.z) / f};
    for (int i = 0; i < 3; ++i) {
        tri->vPlane[i] = static_cast<float>(A[i]);
        tri->wPlane[i] = static_cast<float>(B[i]);
    }
    // The offsets make both weights 0 at v0.
    tri->vPlane[3] = static_cast<float>(-(A[0] * v0.x + A[1] * v0.y + A[2] * v0.z));
    tri->wPlane[3] = static_cast<float>(-(B[0] * v0.x + B[1] * v0.y + B[2] * v0.z));
    // The normal follows the winding v0, v1, v2, and the offset makes normal . p + offset zero on
    // the triangle's plane.
    OxVectorCross(&tri->normal, &e1, &e2);
    tri->normal.Normalize();
    tri->offset = -Dot(tri->normal, v0);
    return 1;
}

// The ends in a fixed order whichever triangle asks: lexicographic on x, y, z.
static bool Before(const ox_VECTOR& p, const ox_VECTOR& q) {
    if (p.x != q.x)
        return p.x < q.x;
    if (p.y != q.y)
        return p.y < q.y;
    return p.z < q.z;
}

// Which side of the line p-q the ray passes: ((p - o) x (q - o)) . d, the same value (negated)
// for q-p. Evaluated in double so that the sign is right for rays far closer than a float step.
static double EdgeFunction(const ox_VECTOR& p, const ox_VECTOR& q, const TRay& ray) {
    // Swapping into the fixed order means two triangles that share an edge get exactly opposite
    // values for it, so a ray near that edge falls on one consistent side for both.
    if (Before(q, p))
        return -EdgeFunction(q, p, ray);
    // The origin is subtracted in double before the cross product, so a large shared offset does
    // not eat the precision.
    const double px = double(p.x) - ray.origin.x, py = double(p.y) - ray.origin.y, pz = double(p.z) - ray.origin.z;
    const double qx = double(q.x) - ray.origin.x, qy = double(q.y) - ray.origin.y, qz = double(q.z) - ray.origin.z;
    return (py * qz - pz * qy) * ray.direction.x + (pz * qx - px * qz) * ray.direction.y +
           (px * qy - py * qx) * ray.direction.z;
}

// This is a hit only when all three edge values are strictly positive or strictly negative, so
// either winding works and a value of exactly 0 misses. Each value belongs to the edge opposite
// its corner, so e0 = 2, e1 = 1, e2 = 1 gives weights 0.5, 0.25, 0.25. The sum cannot be zero
// because the signs agree.
int OxRayEdgeHit(const TRay& ray, const TRayTriangle& tri, float weights[3]) {
    const ox_VECTOR* c = tri.corners;
    const double e0 = EdgeFunction(c[1], c[2], ray), e1 = EdgeFunction(c[2], c[0], ray), e2 = EdgeFunction(c[0], c[1], ray);
    const bool positive = e0 > 0 && e1 > 0 && e2 > 0, negative = e0 < 0 && e1 < 0 && e2 < 0;
    if (!positive && !negative)
        return 0;
    const double sum = e0 + e1 + e2;
    weights[0] = static_cast<float>(e0 / sum);
    weights[1] = static_cast<float>(e1 / sum);
    weights[2] = static_cast<float>(e2 / sum);
    return 1;
}

// A zero component, including -0, gets step 0. The limit applies only when 0 < limit <
// kOxRayNoHit.
void TRay::Prepare() {
    step[0] = static_cast<int8_t>(direction.x > 0 ? 1 : direction.x < 0 ? -1 : 0);
    step[1] = static_cast<int8_t>(direction.y > 0 ? 1 : direction.y < 0 ? -1 : 0);
    step[2] = static_cast<int8_t>(direction.z > 0 ? 1 : direction.z < 0 ? -1 : 0);
    limited = limit < kOxRayNoHit && limit > 0;
}

// Returns 0 for an empty table, where max stays below min, or when all corners coincide. A box
// that is flat on one or two axes still counts.
int TRaySpatial::ComputeBounds() {
    for (int a = 0; a < 3; ++a) {
        min_[a] = 1e38f;
        max_[a] = -1e38f;
    }
    for (int i = 0; i < count_; ++i)
        for (const ox_VECTOR& c : table_[i].corners)
            for (int a = 0; a < 3; ++a) {
                min_[a] = std::min(min_[a], Axis(c, a));
                max_[a] = std::max(max_[a], Axis(c, a));
            }
    return max_[0] > min_[0] || max_[1] > min_[1] || max_[2] > min_[2];
}

// All bounds are inclusive, so an origin on a face counts as inside.
static bool Inside(const ox_VECTOR& p, const float* lo, const float* hi) {
    return p.x >= lo[0] && p.x <= hi[0] && p.y >= lo[1] && p.y <= hi[1] && p.z >= lo[2] && p.z <= hi[2];
}

// This is a slab test. An axis the ray does not move along only checks that the origin lies within
// that axis's range. Example: x bounds 0 to 10, origin x = -5, direction x = 1 gives t = 5 and 15,
// so the entry is at t = 5.
int TRaySpatial::Enter(const TRay& ray, ox_VECTOR* entry) const {
    float tnear = -std::numeric_limits<float>::infinity();
    float tfar = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
        float o = Axis(ray.origin, a);
        if (ray.step[a] == 0) {
            if (!(o >= min_[a] && o <= max_[a]))
                return 0;
            continue;
        }
        float d = Axis(ray.direction, a);
        float t1 = (max_[a] - o) / d;
        float t2 = (min_[a] - o) / d;
        tnear = std::max(tnear, std::min(t1, t2));
        tfar = std::min(tfar, std::max(t1, t2));
    }
    // A box wholly behind the origin is missed as well: nothing there lies ahead of the ray.
    if (!(tnear <= tfar) || tfar < 0)
        return 0;
    if (tnear < 0)
        tnear = 0;
    entry->x = ray.origin.x + tnear * ray.direction.x;
    entry->y = ray.origin.y + tnear * ray.direction.y;
    entry->z = ray.origin.z + tnear * ray.direction.z;
    return 1;
}

// Always returns 1, even for an empty table. The epsilon is 1e-4 of the bounds diagonal (a
// diagonal of 100 gives 0.01), and it is left as it was when the bounds are unusable.
int TTriangleList::Build(const TRayTriangle* table, int count) {
    table_ = table;
    count_ = table ? std::max(count, 0) : 0;
    memory_ = sizeof(*this);
    if (ComputeBounds()) {
        float dx = max_[0] - min_[0], dy = max_[1] - min_[1], dz = max_[2] - min_[2];
        epsilon_ = 1e-4f * std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return 1;
}

const TRayTriangle* TTriangleList::FindNearest(TRay& ray) const {
    ray.Prepare();
    ox_VECTOR entry;
    // The triangles are tested only when the ray starts in the bounds or enters them.
    if (!Inside(ray.origin, min_, max_) && !Enter(ray, &entry))
        return nullptr;
    const TRayTriangle* found = nullptr;
    for (int i = 0; i < count_; ++i)
        if (OxRayIntersect(ray, table_[i], epsilon_))
            found = &table_[i];
    // A nearest hit at or beyond the limit counts as none.
    if (found && ray.limited && ray.hit.distance >= ray.limit)
        return nullptr;
    return found;
}

// A cell index from a position along an axis, clamped before the conversion (NaN gives 0).
static int CellIndex(float offset, float inverseSize, int count) {
    // Example: offset 2.5 with inverseSize 0.5 gives cell 1. With count 4, any offset of 8 or more
    // gives cell 3.
    float f = std::floor(offset * inverseSize);
    if (!(f >= 0))
        return 0;
    if (f >= static_cast<float>(count - 1))
        return count - 1;
    return static_cast<int>(f);
}

int TVoxelGrid::Build(const TRayTriangle* table, int count) {
    first_.reset();
    entries_.reset();
    table_ = table;
    count_ = table ? std::max(count, 0) : 0;
    memory_ = sizeof(*this);
    if (!ComputeBounds())
        return 0;
    double extent[3], length = 0;
    for (int a = 0; a < 3; ++a) {
        extent[a] = double(max_[a]) - min_[a];
        length += extent[a] * extent[a];
    }
    length = std::sqrt(length);
    size_t cells = 1;
    for (int a = 0; a < 3; ++a) {
        // Cells per axis are resolution * 3 * (extent / diagonal) + 1, clamped to 1..1024. A cube
        // at resolution 10 gets 10 * 0.577 * 3 + 1 = 18.3, so 18 per axis. A flat axis gets 1.
        double n = resolution_ * (extent[a] / length) * 3 + 1;
        n_[a] = static_cast<int>(std::clamp(n, 1.0, 1024.0));
        size_[a] = static_cast<float>(extent[a] / n_[a]);
        // A flat axis has one cell of size 0: every index on it is 0 and the walk leaves it out.
        inverseSize_[a] = size_[a] > 0 ? 1 / size_[a] : 0;
        cells *= static_cast<size_t>(n_[a]);
    }
    // The counts go one slot ahead (at c + 1), so the prefix sum below leaves first[c] as the
    // start of cell c and first[c + 1] as its end.
    std::unique_ptr<size_t[]> first(new (std::nothrow) size_t[cells + 1]());
    if (!first)
        return 0;

    // Two passes over the triangles: count each cell's entries, then file them, so every cell's
    // list is one run of the entry array in table order.
    auto range = [&](const TRayTriangle& tri, int lo[3], int hi[3]) {
        for (int a = 0; a < 3; ++a) {
            // The triangle's box is clamped to the grid bounds, and hi is never allowed below lo.
            float bmin = std::max(std::min({Axis(tri.corners[0], a), Axis(tri.corners[1], a), Axis(tri.corners[2], a)}), min_[a]);
            float bmax = std::min(std::max({Axis(tri.corners[0], a), Axis(tri.corners[1], a), Axis(tri.corners[2], a)}), max_[a]);
            lo[a] = CellIndex(bmin - min_[a], inverseSize_[a], n_[a]);
            hi[a] = std::max(lo[a], CellIndex(bmax - min_[a], inverseSize_[a], n_[a]));
        }
    };
    size_t total = 0;
    for (int i = 0; i < count_; ++i) {
        int lo[3], hi[3];
        range(table_[i], lo, hi);
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x)
                    ++first[(size_t(z) * n_[1] + y) * n_[0] + x + 1];
        total += size_t(hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
        // Past kMaxEntries the build gives up with first_ and entries_ still empty, and
        // OxBuildSpatial then falls back to the list.
        if (total > kMaxEntries)
            return 0;
    }
    for (size_t c = 0; c < cells; ++c)
        first[c + 1] += first[c];
    // At least one slot is allocated, so the array exists even when no entries are filed.
    std::unique_ptr<uint32_t[]> entries(new (std::nothrow) uint32_t[std::max<size_t>(total, 1)]);
    std::unique_ptr<size_t[]> fill(new (std::nothrow) size_t[cells]);
    if (!entries || !fill)
        return 0;
    // fill is each cell's running write position in the second pass.
    std::copy(first.get(), first.get() + cells, fill.get());
    for (int i = 0; i < count_; ++i) {
        int lo[3], hi[3];
        range(table_[i], lo, hi);
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x)
                    entries[fill[(size_t(z) * n_[1] + y) * n_[0] + x]++] = static_cast<uint32_t>(i);
    }
    first_ = std::move(first);
    entries_ = std::move(entries);
    memory_ += (cells + 1) * sizeof(size_t) + total * sizeof(uint32_t);
    return 1;
}

const uint32_t* TVoxelGrid::CellTriangles(int x, int y, int z, size_t* count) const {
    *count = 0;
    // An unbuilt grid or an index out of range gives null and a count of 0.
    if (!first_ || x < 0 || y < 0 || z < 0 || x >= n_[0] || y >= n_[1] || z >= n_[2])
        return nullptr;
    size_t c = (size_t(z) * n_[1] + y) * n_[0] + x;
    *count = first_[c + 1] - first_[c];
    return entries_.get() + first_[c];
}

const TRayTriangle* TVoxelGrid::FindNearest(TRay& ray) const {
    ray.Prepare();
    if (!first_)
        return nullptr;
    ox_VECTOR start = ray.origin;
    if (!Inside(start, min_, max_) && !Enter(ray, &start))
        return nullptr;
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const float s[3] = {start.x, start.y, start.z};
    int cell[3];
    for (int a = 0; a < 3; ++a)
        cell[a] = CellIndex(s[a] - min_[a], inverseSize_[a], n_[a]);
    // The lower and upper plane of a cell on an axis; the last cell ends at the bounds exactly.
    auto lower = [&](int a, int i) { return min_[a] + static_cast<float>(i) * size_[a]; };
    auto upper = [&](int a, int i) { return i + 1 >= n_[a] ? max_[a] : min_[a] + static_cast<float>(i + 1) * size_[a]; };

    const TRayTriangle* found = nullptr;
    for (;;) {
        size_t c = (size_t(cell[2]) * n_[1] + cell[1]) * n_[0] + cell[0];
        for (size_t k = first_[c], end = first_[c + 1]; k < end; ++k) {
            const TRayTriangle& tri = table_[entries_[k]];
            if (OxRayIntersect(ray, tri, epsilon_))
                found = &tri;
        }
        // A triangle filed here may be hit in a later cell, where a nearer triangle could still
        // lie. The walk stops only when the hit point lies within this cell's bounds, and a flat
        // axis always passes that check.
        if (found) {
            if (ray.limited && ray.hit.distance >= ray.limit)
                return nullptr;
            const float p[3] = {ray.hit.point.x, ray.hit.point.y, ray.hit.point.z};
            bool inCell = true;
            for (int a = 0; a < 3 && inCell; ++a)
                inCell = size_[a] == 0 || (p[a] >= lower(a, cell[a]) && p[a] <= upper(a, cell[a]));
            if (inCell)
                return found;
        }
        // The axes whose cell wall the ray leaves through first step together (through an edge or
        // a corner the walk moves diagonally). A flat axis has no walls to cross.
        float exit[3];
        // These are the ray parameters where it crosses the wall it is heading for on each axis.
        // Every axis whose value ties the smallest steps at once.
        float nearest = std::numeric_limits<float>::infinity();
        for (int a = 0; a < 3; ++a) {
            exit[a] = std::numeric_limits<float>::infinity();
            if (ray.step[a] == 0 || size_[a] == 0)
                continue;
            float wall = ray.step[a] > 0 ? upper(a, cell[a]) : lower(a, cell[a]);
            exit[a] = (wall - o[a]) / d[a];
            if (exit[a] < nearest)
                nearest = exit[a];
        }
        // No axis can step, because every moving axis is flat, so the walk ends.
        if (!(nearest < std::numeric_limits<float>::infinity()))
            break;
        bool outside = false;
        for (int a = 0; a < 3; ++a)
            if (exit[a] == nearest) {
                cell[a] += ray.step[a];
                outside = outside || cell[a] < 0 || cell[a] >= n_[a];
            }
        // Leaving the grid ends the walk and returns whatever was last found.
        if (outside)
            break;
    }
    return found;
}

// Grid resolution by triangle count: for example, 2500 triangles give 10.
int OxGridResolution(int count) {
    if (count < 100)
        return 4;
    if (count < 500)
        return 6;
    if (count < 1000)
        return 7;
    if (count < 6000)
        return 10;
    if (count < 20000)
        return 20;
    return 30;
}

// A null table with a positive count gives null. Fewer than 30 triangles go straight to the list,
// which is also the last fallback because its Build always succeeds.
std::unique_ptr<TRaySpatial> OxBuildSpatial(const TRayTriangle* table, int count) {
    if (!table && count > 0)
        return nullptr;
    if (count >= 30) {
        // The hierarchy first: the grid of the resolution table walks too many cells and tests too
        // many triangles per cell once scenes are large. Both find the same nearest triangle.
        std::unique_ptr<TRayBvh> bvh(new (std::nothrow) TRayBvh);
        if (bvh && bvh->Build(table, count))
            return bvh;
        std::unique_ptr<TVoxelGrid> grid(new (std::nothrow) TVoxelGrid(OxGridResolution(count)));
        if (grid && grid->Build(table, count))
            return grid;
    }
    std::unique_ptr<TTriangleList> list(new (std::nothrow) TTriangleList);
    if (!list)
        return nullptr;
    list->Build(table, count);
    return list;
}

float OxSpatialEpsilon(const TRayTriangle* table, int count) {
    // The bounds-scaled list epsilon is used only for small tables. Large or null tables use the
    // fixed kOxRayEpsilon.
    if (count >= 30 || !table)
        return kOxRayEpsilon;
    TTriangleList list;
    list.Build(table, count);
    return list.Epsilon();
}
