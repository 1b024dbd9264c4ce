// The monotone cut's tree of the edges the sweep crosses.
#include "triang32_internal.h"

namespace triang32 {

// Finds the lowest edge that the point is not above: a point above a node's edge goes to the right
// (higher) subtree, otherwise the node is kept and the search goes left for a lower one. Returns
// -1 when the point is above every edge.
int32_t EdgeRun::LowestNotBelow(double x, double y) const {
    int32_t found = -1;
    for (int32_t n = root_; n >= 0;) {
        const Node& node = nodes_[static_cast<size_t>(n)];
        if (Orient(node.lx, node.ly, node.rx, node.ry, x, y) > 0) {
            n = node.right;
        } else {
            found = n;
            n = node.left;
        }
    }
    return found;
}

// Same search, but a point lying on an edge is placed by the second point (tx, ty), which orders
// edges meeting at (x, y) by their direction.
int32_t EdgeRun::LowestAbove(double x, double y, double tx, double ty) const {
    int32_t found = -1;
    for (int32_t n = root_; n >= 0;) {
        const Node& node = nodes_[static_cast<size_t>(n)];
        int side = Orient(node.lx, node.ly, node.rx, node.ry, x, y);
        if (side == 0)
            side = Orient(node.lx, node.ly, node.rx, node.ry, tx, ty);
        if (side > 0) {
            n = node.right;
        } else {
            found = n;
            n = node.left;
        }
    }
    return found;
}

int32_t EdgeRun::InsertBelow(int32_t at) {
    // A freed node is reused first; the free list is chained through the parent field.
    int32_t n = free_;
    if (n >= 0) {
        free_ = nodes_[static_cast<size_t>(n)].parent;
    } else {
        n = static_cast<int32_t>(nodes_.size());
        nodes_.emplace_back();
        from_.push_back(-1);
    }
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    // The reference is taken only after any emplace_back, so growing nodes_ cannot leave it
    // dangling.
    Node& node = (*this)[n];
    node.low = node.high = -1;
    node.left = node.right = node.parent = -1;
    // A xorshift step gives the new node a pseudo-random heap priority.
    node.priority = seed_ >> 1;
    // With `at` < 0 the node goes above the topmost one (last_) and becomes the new top.
    const int32_t lower = at >= 0 ? (*this)[at].below : last_;
    node.below = lower;
    node.above = at;
    if (lower >= 0)
        (*this)[lower].above = n;
    if (at >= 0)
        (*this)[at].below = n;
    else
        last_ = n;
    // The new node is a leaf: the left child of `at`, or the right child of the node below it
    // (the rightmost of at's left subtree, or an ancestor of `at`).
    if (at >= 0 && (*this)[at].left < 0) {
        (*this)[at].left = n;
        node.parent = at;
    } else if (lower >= 0) {
        (*this)[lower].right = n;
        node.parent = lower;
    } else {
        root_ = n;
    }
    // Rotating up while the priority is smaller than the parent's keeps the smallest priority at
    // the root.
    while (node.parent >= 0 && node.priority < (*this)[node.parent].priority)
        Rotate(n);
    return n;
}

void EdgeRun::Erase(int32_t n) {
    Node& node = (*this)[n];
    // Rotating down toward the child of smaller priority keeps the heap order, until the node has
    // at most one child to splice in.
    while (node.left >= 0 && node.right >= 0)
        Rotate((*this)[node.left].priority < (*this)[node.right].priority ? node.left : node.right);
    const int32_t child = node.left >= 0 ? node.left : node.right;
    if (child >= 0)
        (*this)[child].parent = node.parent;
    if (node.parent < 0)
        root_ = child;
    else if ((*this)[node.parent].left == n)
        (*this)[node.parent].left = child;
    else
        (*this)[node.parent].right = child;
    if (node.below >= 0)
        (*this)[node.below].above = node.above;
    if (node.above >= 0)
        (*this)[node.above].below = node.below;
    else
        last_ = node.below;
    // The node's below/above links stay as they were; only parent now chains the free list.
    node.parent = free_;
    free_ = n;
}


// Lifts x above its parent and keeps the in-order (below/above) order; x must have a parent.
void EdgeRun::Rotate(int32_t x) {
    Node& node = (*this)[x];
    const int32_t p = node.parent;
    Node& up = (*this)[p];
    const int32_t g = up.parent;
    if (up.left == x) {
        up.left = node.right;
        if (node.right >= 0)
            (*this)[node.right].parent = p;
        node.right = p;
    } else {
        up.right = node.left;
        if (node.left >= 0)
            (*this)[node.left].parent = p;
        node.left = p;
    }
    up.parent = x;
    node.parent = g;
    if (g < 0)
        root_ = x;
    else if ((*this)[g].left == p)
        (*this)[g].left = x;
    else
        (*this)[g].right = x;
}


}  // namespace triang32
