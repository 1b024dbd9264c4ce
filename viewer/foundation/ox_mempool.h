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

/// Mixes every bit of x into every bit of the result (the finaliser of MurmurHash3), so that keys
/// differing anywhere, also in their low mantissa bits only, spread over a hash table.
inline uint32_t OxMixBits(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<uint32_t>(x);
}

/// The keys of the two indexes, compared and hashed bit for bit.
struct OxTripleKey {
    int32_t v[3];
    [[nodiscard]] uint32_t Hash() const {
        const uint64_t ab = static_cast<uint32_t>(v[0]) | (uint64_t{static_cast<uint32_t>(v[1])} << 32);
        return OxMixBits(ab ^ (uint64_t{static_cast<uint32_t>(v[2])} * 0x9E3779B97F4A7C15ull));
    }
    friend bool operator==(const OxTripleKey&, const OxTripleKey&) = default;
};
struct OxPairKey {
    uint32_t v[2];
    [[nodiscard]] uint32_t Hash() const { return OxMixBits(v[0] | (uint64_t{v[1]} << 32)); }
    friend bool operator==(const OxPairKey&, const OxPairKey&) = default;
};

/// The look-up of a de-duplicating index: an open-addressed hash table (linear probing), kept at
/// most half full, whose slots hold the key, its id and its node, so that finding a key reads
/// slots only, never the nodes in the pool.
template <class Key, class Node>
class OxIndexTable {
public:
    struct Slot {
        Key key;
        int32_t id;
        Node* node;  // null: free
    };
    /// The slot of the key, else the free slot where it goes. Call Reserve first.
    Slot* Find(const Key& key) const {
        for (size_t i = key.Hash() & mask_;; i = (i + 1) & mask_) {
            Slot* slot = &slots_[i];
            if (!slot->node || slot->key == key)
                return slot;
        }
    }
    /// Makes room for one more key; false when the table cannot grow (it is unchanged then).
    [[nodiscard]] bool Reserve() {
        if (slots_ && 2 * (used_ + 1) <= mask_ + 1)
            return true;
        const size_t count = slots_ ? 2 * (mask_ + 1) : kFirstSlots;
        std::unique_ptr<Slot[]> grown(new (std::nothrow) Slot[count]());
        if (!grown)
            return false;
        for (size_t i = 0; slots_ && i <= mask_; ++i) {
            if (!slots_[i].node)
                continue;
            size_t j = slots_[i].key.Hash() & (count - 1);
            while (grown[j].node)
                j = (j + 1) & (count - 1);
            grown[j] = slots_[i];
        }
        slots_ = std::move(grown);
        mask_ = count - 1;
        return true;
    }
    /// Fills a free slot that Find gave.
    void Store(Slot* slot, const Key& key, int32_t id, Node* node) {
        *slot = Slot{key, id, node};
        ++used_;
    }

private:
    static constexpr size_t kFirstSlots = 64;
    std::unique_ptr<Slot[]> slots_;
    size_t mask_ = 0;  // slot count - 1 (a power of two)
    size_t used_ = 0;
};

/// Gives each distinct triple of 32-bit values an id in order of first insertion. Nodes live in
/// the pool; a node holds the triple and the next node in insertion order, so a walker can go from
/// First() through next.
class ox_TRIPLEINDEX {
public:
    struct Node {
        int32_t v[3];
        Node* next;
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
    OxIndexTable<OxTripleKey, Node> table_;
};

/// The same for pairs of 32-bit values.
class ox_PAIRINDEX {
public:
    struct Node {
        uint32_t v[2];
        Node* next;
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
    OxIndexTable<OxPairKey, Node> table_;
};
