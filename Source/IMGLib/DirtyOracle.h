// Change tracker of a shader image: a quadtree over the image's area, token slots for watchers and a
// change counter.
#pragma once

#include <cstdint>

/// Nothing in this code base marks regions dirty or takes tokens yet, so the counter stays 0 and the
/// tree holds only its root; the project-wide change sum reads the counter.
class DirtyOracle {
public:
    struct Node {
        Node* children[4] = {};     // quadrants
        uint32_t words[2] = {};
        Node* nextFree = nullptr;   // link while on the free list
    };

    static constexpr int kDepth = 8;
    static constexpr int kTokenSlots = 32;

    /// A tracker whose full tree has depth levels (at least 1; kDepth for shader images).
    explicit DirtyOracle(int depth = kDepth);
    /// Deletes every node; a token slot still in use is an internal error (fatal).
    ~DirtyOracle();
    DirtyOracle(const DirtyOracle&) = delete;
    DirtyOracle& operator=(const DirtyOracle&) = delete;

    /// The change counter.
    int32_t GetChangeCount() const { return changeCount_; }
    Node* GetRoot() { return root_; }
    /// Returns every descendant of node to the free list, children before their parent, and clears
    /// node's child pointers; node itself stays.
    void ReleaseSubtree(Node* node);
    /// Nodes handed out and not returned (the root counts).
    int GetNodesInUse() const { return nodesInUse_; }
    /// Nodes a full tree of kDepth levels holds.
    int GetNodeCapacity() const { return nodeCapacity_; }

private:
    void ReturnNode(Node* node);

    Node* freeList_ = nullptr;
    Node* root_ = nullptr;
    int depth_;
    int nodeCapacity_ = 0;
    int32_t changeCount_ = 0;
    int tokenInUse_[kTokenSlots] = {};
    int nodesInUse_ = 0;
};
