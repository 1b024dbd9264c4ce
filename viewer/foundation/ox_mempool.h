// Block arena and the two de-duplicating indexes whose nodes live in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

/// Hands out memory by bumping a pointer through a chain of blocks; memory is returned only all at
/// once. Addresses are 8-byte aligned. A request larger than a block's payload gets a block of its
/// own, never a truncated piece.
class ox_MEMPOOL {
public:
    static constexpr int kEngineBlockSize = 64000;

    /// mode 1: blocks are zero-filled when opened.
    ox_MEMPOOL(int mode, int blockSize);
    ~ox_MEMPOOL();
    ox_MEMPOOL(const ox_MEMPOOL&) = delete;
    ox_MEMPOOL& operator=(const ox_MEMPOOL&) = delete;

    /// length bytes; null for 0 or when no block can be had.
    [[nodiscard]] void* Alloc(size_t length);
    [[nodiscard]] void* AllocZeroed(size_t length);
    /// Copies of a text with its terminator; null for null or "".
    [[nodiscard]] char* DupString(const char* text);
    [[nodiscard]] char16_t* DupStringW(const char16_t* text);
    /// Frees every block; the pool is empty again.
    void FreeAll();
    int Reset() {
        FreeAll();
        return 1;
    }
    [[nodiscard]] size_t TotalAllocated() const { return total_; }
    [[nodiscard]] int Mode() const { return mode_; }

    struct Block {  // header at the start of every block
        Block* next;
        size_t used;         // bytes used in this block, written when the next block opens
        size_t totalAtOpen;  // the pool's total when the block was opened
    };

private:
    Block* OpenBlock(size_t payload);

    int mode_;
    int blockSize_;
    unsigned char* next_ = nullptr;  // next free address in the current block
    size_t total_ = 0;               // bytes handed out
    size_t remaining_ = 0;           // bytes left in the current block
    Block* first_ = nullptr;
    Block* current_ = nullptr;
};

/// Slots of a de-duplicating index: an open-addressed hash table of its nodes (linear probing),
/// kept at most half full. Nodes stay in the pool; the table only points at them.
template <class SearchNode>
class OxIndexTable {
public:
    /// The slot holding a node of the hash that same(node) accepts, else the empty slot where such
    /// a node goes. Call Reserve first.
    template <class Same>
    SearchNode** Find(uint32_t hash, Same same) const {
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            SearchNode** slot = &slots_[i];
            if (!*slot || ((*slot)->hash == hash && same(**slot)))
                return slot;
        }
    }
    /// Makes room for one more node; false when the table cannot grow (it is unchanged then).
    [[nodiscard]] bool Reserve() {
        if (slots_ && 2 * (used_ + 1) <= mask_ + 1)
            return true;
        const size_t count = slots_ ? 2 * (mask_ + 1) : kFirstSlots;
        std::unique_ptr<SearchNode*[]> grown(new (std::nothrow) SearchNode*[count]());
        if (!grown)
            return false;
        for (size_t i = 0; slots_ && i <= mask_; ++i) {
            SearchNode* node = slots_[i];
            if (!node)
                continue;
            size_t j = node->hash & (count - 1);
            while (grown[j])
                j = (j + 1) & (count - 1);
            grown[j] = node;
        }
        slots_ = std::move(grown);
        mask_ = count - 1;
        return true;
    }
    /// Counts a node just stored in an empty slot that Find gave.
    void Stored() { ++used_; }

private:
    static constexpr size_t kFirstSlots = 64;
    std::unique_ptr<SearchNode*[]> slots_;
    size_t mask_ = 0;  // slot count - 1 (a power of two)
    size_t used_ = 0;
};

/// Gives each distinct triple of 32-bit values an id in order of first insertion. Nodes live in
/// the pool; a node starts with the triple and the next node in insertion order, so a walker can
/// go from First() through Next.
class ox_TRIPLEINDEX {
public:
    struct Node {
        int32_t v[3];
        Node* next;
        // Present only while de-duplicating (the node is then a SearchNode).
    };
    struct SearchNode : Node {
        uint32_t hash;  // of every bit of the triple
        int32_t id;
    };

    explicit ox_TRIPLEINDEX(ox_MEMPOOL* pool) : pool_(pool) {}
    /// The node of an equal triple (and its id), else a new node with id = count. Null when the
    /// pool has no memory.
    Node* FindOrAdd(const int32_t triple[3], int* id);
    Node* FindOrAdd(const float triple[3], int* id);
    /// Switches de-duplication; refused (0) once the index holds a node. 1 when set.
    int SetDeduplicate(bool on);
    [[nodiscard]] bool Deduplicating() const { return dedup_; }
    [[nodiscard]] int Count() const { return count_; }
    [[nodiscard]] Node* First() const { return first_; }
    /// Writes the triples in id order into out (Count() × 3 values).
    void CopyTo(int32_t* out) const;
    void CopyTo(float* out) const;

private:
    bool dedup_ = true;
    ox_MEMPOOL* pool_;
    int count_ = 0;
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    OxIndexTable<SearchNode> table_;
};

/// The same for pairs of 32-bit values.
class ox_PAIRINDEX {
public:
    struct Node {
        uint32_t v[2];
        Node* next;
    };
    struct SearchNode : Node {
        uint32_t hash;  // of every bit of the pair
        int32_t id;
    };

    explicit ox_PAIRINDEX(ox_MEMPOOL* pool) : pool_(pool) {}
    Node* FindOrAdd(const uint32_t pair[2], int* id);
    Node* FindOrAdd(const float pair[2], int* id);
    int SetDeduplicate(bool on);
    [[nodiscard]] bool Deduplicating() const { return dedup_; }
    [[nodiscard]] int Count() const { return count_; }
    [[nodiscard]] Node* First() const { return first_; }
    /// Writes the pairs in id order into out (Count() × 2 values).
    void CopyTo(uint32_t* out) const;
    void CopyTo(float* out) const;

private:
    bool dedup_ = true;
    ox_MEMPOOL* pool_;
    int count_ = 0;
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    OxIndexTable<SearchNode> table_;
};
