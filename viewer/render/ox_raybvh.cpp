#include "ox_raybvh.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace {

constexpr int kBins = 16;
// Below this depth boxes split where the surface-area estimate says; deeper, at the median, so
// that no input (triangles spaced ever closer along a line) makes the tree deeper than the walk's
// stack.
constexpr int kAreaDepth = 64;
constexpr int kStack = 128;

struct Box {
    float lo[3] = {1e38f, 1e38f, 1e38f};
    float hi[3] = {-1e38f, -1e38f, -1e38f};
    void Add(const Box& b) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], b.lo[a]);
            hi[a] = std::max(hi[a], b.hi[a]);
        }
    }
    void Add(const float p[3]) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    [[nodiscard]] float Area() const {
        const float x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
        return x < 0 ? 0 : x * y + y * z + z * x;
    }
};

struct Work {
    uint32_t node, begin, end;
    int depth;
};

// Where along the slab the ray is inside the box, clipped to [0, far]; false when nowhere.
// The far end is widened by a few float steps so that rounding never drops a box the ray grazes.
inline bool Slab(const TRayBvh::Node& n, const float o[3], const float inv[3], float far, float* near) {
    float t0 = 0, t1 = far;
    for (int a = 0; a < 3; ++a) {
        float ta = (n.lo[a] - o[a]) * inv[a];
        float tb = (n.hi[a] - o[a]) * inv[a];
        if (ta > tb)
            std::swap(ta, tb);
        tb *= 1.0000004f;
        t0 = ta > t0 ? ta : t0;
        t1 = tb < t1 ? tb : t1;
    }
    *near = t0;
    return t0 <= t1;
}

}  // namespace

int TRayBvh::Build(const TRayTriangle* table, int count) {
    nodes_.reset();
    order_.reset();
    nodeCount_ = 0;
    depth_ = 0;
    table_ = table;
    count_ = table ? std::max(count, 0) : 0;
    memory_ = sizeof(*this);
    if (count_ == 0 || !ComputeBounds())
        return 0;
    const size_t n = static_cast<size_t>(count_);
    // Every allocation of the build is one of these four, none of which throws: when memory runs
    // out the structure stays empty and the caller falls back to the grid or the list.
    std::unique_ptr<uint32_t[]> order(new (std::nothrow) uint32_t[n]);
    std::unique_ptr<Node[]> nodes(new (std::nothrow) Node[2 * n]);
    std::unique_ptr<Box[]> boxes(new (std::nothrow) Box[n]);
    std::unique_ptr<float[]> centres(new (std::nothrow) float[3 * n]);
    if (!order || !nodes || !boxes || !centres)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        Box& b = boxes[i];
        for (const ox_VECTOR& c : table_[i].corners) {
            const float p[3] = {c.x, c.y, c.z};
            b.Add(p);
        }
        for (int a = 0; a < 3; ++a)
            centres[3 * i + a] = (b.lo[a] + b.hi[a]) * 0.5f;
        order[i] = static_cast<uint32_t>(i);
    }

    uint32_t used = 1;
    // Each step takes one box off and puts at most two on, one level deeper: the stack never holds
    // more than the tree is deep, which the median splits below kAreaDepth keep under kStack.
    Work stack[kStack + 1];
    int top = 0;
    stack[top++] = {0, 0, static_cast<uint32_t>(n), 1};
    while (top > 0) {
        const Work w = stack[--top];
        depth_ = std::max(depth_, w.depth);
        Box box, centroid;
        for (uint32_t k = w.begin; k < w.end; ++k) {
            box.Add(boxes[order[k]]);
            centroid.Add(&centres[3 * size_t{order[k]}]);
        }
        Node& node = nodes[w.node];
        for (int a = 0; a < 3; ++a) {
            node.lo[a] = box.lo[a];
            node.hi[a] = box.hi[a];
        }
        const uint32_t size = w.end - w.begin;
        auto leaf = [&] {
            node.first = w.begin;
            node.count = size;
        };
        if (size <= 2) {
            leaf();
            continue;
        }
        // The best split over every axis's bins, by the surface-area estimate of the cost.
        int bestAxis = -1, bestBin = 0;
        float bestCost = static_cast<float>(size);
        const float area = box.Area();
        for (int a = 0; a < 3 && w.depth < kAreaDepth && area > 0; ++a) {
            const float extent = centroid.hi[a] - centroid.lo[a];
            if (!(extent > 0))
                continue;
            const float scale = kBins / extent;
            Box binBox[kBins];
            uint32_t binCount[kBins] = {};
            for (uint32_t k = w.begin; k < w.end; ++k) {
                const int bin = std::min(kBins - 1, static_cast<int>((centres[3 * size_t{order[k]} + a] - centroid.lo[a]) * scale));
                binBox[bin].Add(boxes[order[k]]);
                ++binCount[bin];
            }
            float rightArea[kBins];
            uint32_t rightCount[kBins];
            Box right;
            uint32_t r = 0;
            for (int b = kBins - 1; b > 0; --b) {
                right.Add(binBox[b]);
                r += binCount[b];
                rightArea[b] = right.Area();
                rightCount[b] = r;
            }
            Box left;
            uint32_t l = 0;
            for (int b = 0; b < kBins - 1; ++b) {
                left.Add(binBox[b]);
                l += binCount[b];
                if (l == 0 || rightCount[b + 1] == 0)
                    continue;
                const float cost = 0.5f + (left.Area() * l + rightArea[b + 1] * rightCount[b + 1]) / area;
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = a;
                    bestBin = b;
                }
            }
        }
        if (bestAxis < 0 && size <= kMaxLeaf) {
            leaf();
            continue;
        }
        uint32_t middle;
        if (bestAxis >= 0) {
            const float lo = centroid.lo[bestAxis];
            const float scale = kBins / (centroid.hi[bestAxis] - lo);
            middle = static_cast<uint32_t>(
                std::partition(order.get() + w.begin, order.get() + w.end,
                               [&](uint32_t i) {
                                   return std::min(kBins - 1, static_cast<int>((centres[3 * size_t{i} + bestAxis] - lo) * scale)) <= bestBin;
                               }) -
                order.get());
        } else {
            // No useful split by area: halve by count along the widest spread of centres.
            int a = 0;
            for (int k = 1; k < 3; ++k)
                if (centroid.hi[k] - centroid.lo[k] > centroid.hi[a] - centroid.lo[a])
                    a = k;
            bestAxis = a;
            middle = w.begin + size / 2;
            std::nth_element(order.get() + w.begin, order.get() + middle, order.get() + w.end,
                             [&](uint32_t x, uint32_t y) { return centres[3 * size_t{x} + a] < centres[3 * size_t{y} + a]; });
        }
        if (middle == w.begin || middle == w.end)
            middle = w.begin + size / 2;
        const uint32_t children = used;
        used += 2;
        node.first = children;
        node.count = static_cast<uint32_t>(bestAxis) << 30;
        assert(top + 2 <= kStack + 1 && "tree deeper than its walk's stack");
        stack[top++] = {children + 1, middle, w.end, w.depth + 1};
        stack[top++] = {children, w.begin, middle, w.depth + 1};
    }
    nodes_ = std::move(nodes);
    order_ = std::move(order);
    nodeCount_ = static_cast<int>(used);
    memory_ += 2 * n * sizeof(Node) + n * sizeof(uint32_t);
    return 1;
}

const TRayTriangle* TRayBvh::FindNearest(TRay& ray) const {
    ray.Prepare();
    if (!nodes_)
        return nullptr;
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    float inv[3];
    for (int a = 0; a < 3; ++a)
        inv[a] = 1.0f / (d[a] != 0 ? d[a] : 1e-30f);
    // Nothing at or beyond the limit counts: boxes past it need no visit.
    auto reach = [&] { return ray.limited ? std::min(ray.limit, ray.hit.distance) : ray.hit.distance; };
    struct Entry {
        uint32_t node;
        float near;
    } stack[kStack];
    int top = 0;
    const TRayTriangle* found = nullptr;
    float near = 0;
    if (!Slab(nodes_[0], o, inv, reach(), &near))
        return nullptr;
    uint32_t current = 0;
    for (;;) {
        const Node& node = nodes_[current];
        const uint32_t count = node.count & 0x3FFFFFFFu;
        if (count) {
            for (uint32_t k = node.first, end = node.first + count; k < end; ++k) {
                const TRayTriangle& tri = table_[order_[k]];
                if (OxRayIntersect(ray, tri, epsilon_))
                    found = &tri;
            }
        } else {
            const uint32_t first = node.first;
            float nearA = 0, nearB = 0;
            const float far = reach();
            const bool a = Slab(nodes_[first], o, inv, far, &nearA);
            const bool b = Slab(nodes_[first + 1], o, inv, far, &nearB);
            if (a && b) {
                // The nearer child first; the other waits on the stack with its entry distance.
                const bool swap = nearB < nearA;
                stack[top++] = {swap ? first : first + 1, swap ? nearA : nearB};
                current = swap ? first + 1 : first;
                continue;
            }
            if (a || b) {
                current = a ? first : first + 1;
                continue;
            }
        }
        bool next = false;
        while (top > 0) {
            const Entry& e = stack[--top];
            if (e.near <= reach()) {
                current = e.node;
                next = true;
                break;
            }
        }
        if (!next)
            break;
    }
    if (found && ray.limited && ray.hit.distance >= ray.limit)
        return nullptr;
    return found;
}
