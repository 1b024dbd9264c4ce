/*
 * Hands out memory by bumping a pointer through a chain of malloc'd blocks, freeing it only all at
 * once, and builds the triple and pair indexes whose nodes come from such a pool. Alloc rounds
 * each request up to 8 bytes and carves it from the current block; a request larger than a block's
 * payload gets a block of its own at the chain's head. Every block stays reachable from first_,
 * which is how FreeAll finds them. The indexes append each new node to an insertion-order chain
 * and, while de-duplicating, record it in an OxIndexTable, so ids follow first insertion and
 * CopyTo writes nodes back in id order.
 */
#include "ox_mempool.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ox_message.h"
#include "ox_text.h"

static constexpr size_t kAlign = 8;
// Header size rounded up to a multiple of kAlign, so the payload after it starts 8-byte aligned
// whenever the block itself is.
static constexpr size_t kHeader = (sizeof(ox_MEMPOOL::Block) + kAlign - 1) & ~(kAlign - 1);

ox_MEMPOOL::ox_MEMPOOL(int mode, int blockSize) : mode_(mode), blockSize_(blockSize) {}

ox_MEMPOOL::~ox_MEMPOOL() { FreeAll(); }

ox_MEMPOOL::Block* ox_MEMPOOL::OpenBlock(size_t payload) {
    // Mode 1 zero-fills each whole block once; Alloc never clears memory itself, so in mode 0 new
    // memory holds whatever malloc left there.
    void* raw = mode_ == 1 ? std::calloc(1, kHeader + payload) : std::malloc(kHeader + payload);
    if (!raw) {
        std::string text = "not enough memory for a block of " + std::to_string(kHeader + payload) + " bytes";
        OxLogMessageA(kOxMessageWarning, text.c_str());
        return nullptr;
    }
    auto* block = static_cast<Block*>(raw);
    block->next = nullptr;
    block->used = 0;
    block->totalAtOpen = total_;
    return block;
}

void* ox_MEMPOOL::Alloc(size_t length) {
    if (length == 0 || length > SIZE_MAX - kHeader - kAlign)
        return nullptr;
    // Rounding keeps every next address 8-byte aligned; e.g. 13 becomes 16 and 16 stays 16. The
    // check above keeps this addition and the header addition in OpenBlock from overflowing.
    size_t rounded = (length + kAlign - 1) & ~(kAlign - 1);
    // A blockSize_ no larger than the header leaves a payload of 0, so every request then gets a
    // block of its own.
    size_t payload = blockSize_ > static_cast<int>(kHeader) ? static_cast<size_t>(blockSize_) - kHeader : 0;
    if (rounded > payload) {
        // Too big for any block: a block of its own at the head of the chain, so the current
        // block keeps serving small requests.
        Block* own = OpenBlock(rounded);
        if (!own)
            return nullptr;
        own->used = rounded;
        own->next = first_;
        first_ = own;
        total_ += rounded;
        return reinterpret_cast<unsigned char*>(own) + kHeader;
    }
    // The unused tail of the old block is abandoned; a request that does not fit never spans two
    // blocks.
    if (rounded > remaining_) {
        Block* block = OpenBlock(payload);
        if (!block)
            return nullptr;
        if (current_) {
            // After the current block, keeping what the chain held behind it (blocks of their
            // own may sit there).
            current_->used = total_ - current_->totalAtOpen;
            block->next = current_->next;
            current_->next = block;
        } else {
            block->next = first_;
            first_ = block;
        }
        current_ = block;
        next_ = reinterpret_cast<unsigned char*>(block) + kHeader;
        remaining_ = payload;
    }
    void* result = next_;
    next_ += rounded;
    remaining_ -= rounded;
    total_ += rounded;
    return result;
}

void* ox_MEMPOOL::AllocZeroed(size_t length) {
    void* p = Alloc(length);
    // Clears length bytes, not the rounded size; the padding is left as it was.
    if (p)
        std::memset(p, 0, length);
    return p;
}

char* ox_MEMPOOL::DupString(const char* text) {
    if (!text || !*text)
        return nullptr;
    size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(Alloc(bytes));
    if (copy)
        std::memcpy(copy, text, bytes);
    return copy;
}

char16_t* ox_MEMPOOL::DupStringW(const char16_t* text) {
    if (!text || !*text)
        return nullptr;
    // Counted in bytes: two per char16_t unit plus the two-byte terminator, e.g. 3 units need 8
    // bytes.
    size_t bytes = 2 * WStrLen(text) + 2;
    auto* copy = static_cast<char16_t*>(Alloc(bytes));
    if (copy)
        std::memcpy(copy, text, bytes);
    return copy;
}

void ox_MEMPOOL::FreeAll() {
    // Walking from first_ is enough: blocks of their own go to the head, and ordinary blocks go to
    // the head or right after current_, so every block is on this chain.
    for (Block* b = first_; b;) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
    first_ = current_ = nullptr;
    next_ = nullptr;
    total_ = remaining_ = 0;
}

// ---- index tables

namespace {

// Finds the node of an equal key in the table, else appends a new node (the next id) to the
// insertion-order chain and, while de-duplicating, to the table.
template <typename Node, typename Key, typename Table>
Node* FindOrAddIn(ox_MEMPOOL* pool, bool dedup, int& count, Node*& first, Node*& last, Table& table, const Key& key,
                  int* id) {
    typename Table::Slot* slot = nullptr;
    if (dedup) {
        // Grow before Find: Find probes until it meets a free slot, which the at-most-half-full
        // table guarantees.
        if (!table.Reserve())
            return nullptr;
        slot = table.Find(key);
        if (slot->node) {
            if (id)
                *id = slot->id;
            return slot->node;
        }
    }
    // A null pool gives null, as does a failed allocation; the table may have grown but holds no
    // entry for the key.
    auto* node = static_cast<Node*>(pool ? pool->Alloc(sizeof(Node)) : nullptr);
    if (!node)
        return nullptr;
    std::memcpy(node->v, key.v, sizeof node->v);
    node->next = nullptr;
    // Without de-duplication equal keys each get a new node and id, and the table stays empty.
    if (dedup)
        table.Store(slot, key, count, node);
    if (last)
        last->next = node;
    else
        first = node;
    last = node;
    // Ids count from 0 in insertion order, so an id is also the node's position on the chain.
    if (id)
        *id = count;
    ++count;
    return node;
}

template <typename Node, typename Out>
void CopyOut(const Node* first, Out* out) {
    constexpr size_t kN = sizeof(Node::v) / sizeof(Node::v[0]);
    // Each node fills kN consecutive values of out; a float out receives the stored bits
    // unchanged.
    for (const Node* n = first; n; n = n->next, out += kN)
        std::memcpy(out, n->v, sizeof n->v);
}

}  // namespace

ox_TRIPLEINDEX::Node* ox_TRIPLEINDEX::FindOrAdd(const int32_t triple[3], int* id) {
    const OxTripleKey key{{triple[0], triple[1], triple[2]}};
    return FindOrAddIn(pool_, dedup_, count_, first_, last_, table_, key, id);
}

ox_TRIPLEINDEX::Node* ox_TRIPLEINDEX::FindOrAdd(const float triple[3], int* id) {
    int32_t bits[3];
    // Floats are keyed by their bits, so 0.0f and -0.0f get different ids while two NaNs with the
    // same bits share one.
    std::memcpy(bits, triple, sizeof bits);
    return FindOrAdd(bits, id);
}

int ox_TRIPLEINDEX::SetDeduplicate(bool on) {
    // Nodes added before the switch would be missing from, or duplicated against, the table, so
    // the mode is fixed once anything is stored.
    if (count_ > 0)
        return 0;
    dedup_ = on;
    return 1;
}

void ox_TRIPLEINDEX::CopyTo(int32_t* out) const { CopyOut(first_, out); }
void ox_TRIPLEINDEX::CopyTo(float* out) const { CopyOut(first_, out); }

ox_PAIRINDEX::Node* ox_PAIRINDEX::FindOrAdd(const uint32_t pair[2], int* id) {
    const OxPairKey key{{pair[0], pair[1]}};
    return FindOrAddIn(pool_, dedup_, count_, first_, last_, table_, key, id);
}

ox_PAIRINDEX::Node* ox_PAIRINDEX::FindOrAdd(const float pair[2], int* id) {
    uint32_t bits[2];
    std::memcpy(bits, pair, sizeof bits);
    return FindOrAdd(bits, id);
}

int ox_PAIRINDEX::SetDeduplicate(bool on) {
    if (count_ > 0)
        return 0;
    dedup_ = on;
    return 1;
}

void ox_PAIRINDEX::CopyTo(uint32_t* out) const { CopyOut(first_, out); }
void ox_PAIRINDEX::CopyTo(float* out) const { CopyOut(first_, out); }
