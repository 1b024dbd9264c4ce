// Global memory blocks.
#include "ui_internal.h"

#include <cstdlib>
#include <cstring>

namespace win32 {

namespace {

// Global memory blocks live in one map, keyed by the data address for a fixed block and by a fresh
// handle value for a moveable one, so a fixed block's handle is its pointer. GlobalAlloc records a
// block, GlobalLock hands out its data and counts locks on moveable blocks, GlobalReAlloc moves or
// resizes it and GlobalFree releases it. Each call that touches the map holds the UI mutex.
struct Block {
    bool moveable = false;
    size_t size = 0;
    uint8_t* data = nullptr;  // malloc'd; null for an empty moveable block
    int locks = 0;
    UINT flags = 0;
};

std::map<uintptr_t, Block>& Blocks() {
    static auto* blocks = new std::map<uintptr_t, Block>;
    return *blocks;
}

Block* FindBlockLocked(HGLOBAL h) {
    auto it = Blocks().find(reinterpret_cast<uintptr_t>(h));
    return it == Blocks().end() ? nullptr : &it->second;
}

// Sizes beyond this are refused rather than attempted.
constexpr size_t kMaxBlock = size_t{1} << 40;

uint8_t* Allocate(size_t bytes, bool zero) {
    if (bytes > kMaxBlock)
        return nullptr;
    // A zero-byte request still gets one byte, so a fixed empty block has a distinct non-null
    // address to key it.
    void* p = zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    return static_cast<uint8_t*>(p);
}

}  // namespace

}  // namespace win32

using namespace win32;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    bool moveable = (flags & GMEM_MOVEABLE) != 0;
    uint8_t* data = nullptr;
    // A moveable block of zero bytes keeps null data, and GlobalLock refuses it.
    if (!moveable || bytes > 0) {
        data = Allocate(bytes, (flags & GMEM_ZEROINIT) != 0);
        if (!data)
            return nullptr;
    }
    UiLock lock(UiMutex());
    uintptr_t key = moveable ? NewHandleValue(HandleKind::kGlobal) : reinterpret_cast<uintptr_t>(data);
    Blocks()[key] = Block{moveable, bytes, data, 0, flags};
    return reinterpret_cast<HGLOBAL>(key);
}

HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
    UiLock lock(UiMutex());
    Block* b = FindBlockLocked(mem);
    if (!b)
        return nullptr;
    if (flags & GMEM_MODIFY) {
        b->flags = (b->flags & ~GMEM_DISCARDABLE) | (flags & GMEM_DISCARDABLE);
        return mem;
    }
    // A fixed block, or a locked moveable one, keeps its address unless the caller allows a move.
    bool may_move = b->moveable ? (b->locks == 0 || (flags & GMEM_MOVEABLE)) : (flags & GMEM_MOVEABLE) != 0;
    if (!may_move) {
        if (bytes > b->size)
            return nullptr;
        // Only the recorded size drops; the allocation stays as it was.
        b->size = bytes;  // shrinks in place
        return mem;
    }
    uint8_t* data = Allocate(bytes, false);
    if (!data)
        return nullptr;
    size_t keep = std::min(bytes, b->size);
    if (b->data && keep)
        std::memcpy(data, b->data, keep);
    // Example: growing from 8 to 16 bytes with GMEM_ZEROINIT zeroes bytes 8 through 15; without it
    // they stay unset.
    if (bytes > keep && (flags & GMEM_ZEROINIT))
        std::memset(data + keep, 0, bytes - keep);
    std::free(b->data);
    b->data = data;
    b->size = bytes;
    if (b->moveable)
        return mem;
    // The copy comes first because erasing the entry frees the Block that b points to.
    Block moved = *b;
    Blocks().erase(reinterpret_cast<uintptr_t>(mem));
    Blocks()[reinterpret_cast<uintptr_t>(data)] = moved;
    return reinterpret_cast<HGLOBAL>(data);
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    UiLock lock(UiMutex());
    Block* b = FindBlockLocked(mem);
    // An unknown handle comes back unchanged as the failure result; success returns null.
    if (!b)
        return mem;
    std::free(b->data);
    Blocks().erase(reinterpret_cast<uintptr_t>(mem));
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL mem) {
    UiLock lock(UiMutex());
    Block* b = FindBlockLocked(mem);
    if (!b || (b->moveable && b->size == 0))
        return nullptr;
    // The lock count stops at 0xFF; fixed blocks are never counted.
    if (b->moveable && b->locks < 0xFF)
        ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    UiLock lock(UiMutex());
    Block* b = FindBlockLocked(mem);
    if (!b || !b->moveable || b->locks == 0)
        return FALSE;
    return --b->locks > 0;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    UiLock lock(UiMutex());
    Block* b = FindBlockLocked(mem);
    return b ? b->size : 0;
}

HGLOBAL GlobalHandle(LPCVOID address) {
    UiLock lock(UiMutex());
    for (auto& [key, b] : Blocks())
        if (b.data == address && address)
            return reinterpret_cast<HGLOBAL>(key);
    return nullptr;
}

UINT GlobalFlags(HGLOBAL mem) {
    UiLock lock(UiMutex());
    Block* b = FindBlockLocked(mem);
    if (!b)
        return GMEM_INVALID_HANDLE;
    // The lock count sits in the low bits, beside the discardable flag.
    return static_cast<UINT>(b->locks) | (b->flags & GMEM_DISCARDABLE);
}
