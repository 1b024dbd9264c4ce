/*
 * Owns a quadtree whose nodes are recycled through a free list. The constructor allocates only the
 * root, and ReleaseSubtree moves descendants onto the free list. The destructor returns the root
 * and then deletes everything on the free list.
 */
#include "DirtyOracle.h"

#include "CvCommon.h"

DirtyOracle::DirtyOracle(int depth) : depth_(depth < 1 ? 1 : depth) {
    // 1 + 4 + 16 + ... + 4^(depth - 1)
    nodeCapacity_ = 1;
    // Example: depth 8 gives 1 + 4 + ... + 16384 = 21845 nodes.
    for (int level = 1, quads = 4; level < depth_; ++level, quads *= 4)
        nodeCapacity_ += quads;
    root_ = new Node;
    nodesInUse_ = 1;
}

DirtyOracle::~DirtyOracle() {
    ReleaseSubtree(root_);
    // The root goes onto the free list too, so the loop below deletes it with the rest.
    ReturnNode(root_);
    root_ = nullptr;
    while (freeList_) {
        Node* node = freeList_;
        freeList_ = node->nextFree;
        delete node;
    }
    for (int inUse : tokenInUse_)
        if (inUse)
            CvFatalError("DirtyOracle leaking tokens!\n");
}

void DirtyOracle::ReturnNode(Node* node) {
    node->nextFree = freeList_;
    freeList_ = node;
    --nodesInUse_;
}

void DirtyOracle::ReleaseSubtree(Node* node) {
    if (!node)
        return;
    for (Node*& child : node->children) {
        if (!child)
            continue;
        ReleaseSubtree(child);
        ReturnNode(child);
        child = nullptr;
    }
}
