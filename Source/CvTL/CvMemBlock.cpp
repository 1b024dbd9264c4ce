/*
 * Implements the growable block behind CvMemBlock.h. Resize and Create turn a byte count into a
 * capacity through RoundCapacity, SetCapacity does the actual realloc, and Free returns everything
 * to the empty state. Each allocation failure, and each capacity past 32 bits, ends in
 * CvFatalError rather than an error return, so callers never see a null block or a short buffer.
 */
#include "CvMemBlock.h"

#include "CvCommon.h"

#include <cstdint>
#include <cstdlib>
#include <new>

static const char kOutOfMemory[] = "Futility\n";

static uint64_t RoundUp(uint64_t n, uint64_t step) {
    return (n + step - 1) / step * step;
}

// Rounds up to 32 first, then to coarser steps as the value grows: 1 gives 32 and is lifted to
// 128; 600 gives 608, then 640; 33000 gives 33024, then 36864, then 65536.
uint64_t CvMemBlock::RoundCapacity(uint64_t n) {
    if (n == 0)
        return 0;
    uint64_t c = RoundUp(n, 32);
    if (c > 512)
        c = RoundUp(c, 128);
    if (c > 4096)
        c = RoundUp(c, 4096);
    if (c >= 32768)
        c = RoundUp(c, 32768);
    return c < 128 ? 128 : c;
}

CvMemBlock* CvMemBlock::Create(uint32_t n, const char* /*file*/, int /*line*/) {
    // nothrow new turns a failed allocation into a null pointer, so out-of-memory takes the same
    // fatal path as a failed realloc.
    CvMemBlock* block = new (std::nothrow) CvMemBlock;
    if (!block)
        CvFatalError(kOutOfMemory);
    // A size of 0 leaves the new block with no storage at all.
    block->Resize(n, 1);
    return block;
}

CvMemBlock::~CvMemBlock() {
    Free();
}

void CvMemBlock::Init(uint32_t n) {
    // Clearing the fields first makes the following Resize start from nothing, so realloc receives
    // a null pointer.
    data_ = nullptr;
    owned_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    Resize(n, 1);
}

int CvMemBlock::Resize(uint32_t count, uint32_t elementSize) {
    // The product is taken in 64 bits so that count times elementSize cannot wrap before the
    // capacity check.
    uint64_t n = uint64_t{count} * elementSize;
    if (n == 0) {
        Free();
        return 1;
    }
    // Shrinking or regrowing within the capacity only moves size_, and the storage stays where it
    // is.
    if (n <= capacity_) {
        size_ = static_cast<uint32_t>(n);
        return 1;
    }
    uint64_t c = RoundCapacity(n);
    // For example, a request near 4 GiB rounds past UINT32_MAX and is fatal rather than truncated.
    if (c > UINT32_MAX)
        CvFatalError(kOutOfMemory);
    SetCapacity(static_cast<uint32_t>(c));
    size_ = static_cast<uint32_t>(n);
    return 1;
}

int CvMemBlock::SetCapacity(uint32_t n) {
    if (n == capacity_)
        return 1;
    if (n == 0) {
        Free();
        return 1;
    }
    // realloc keeps the old bytes up to the smaller of the two sizes, and it may move the storage,
    // so both pointers are refreshed from its result.
    void* p = std::realloc(owned_, n);
    if (!p)
        CvFatalError(kOutOfMemory);
    owned_ = p;
    data_ = static_cast<uint8_t*>(p);
    capacity_ = n;
    if (size_ > n)
        size_ = n;
    return 1;
}

void CvMemBlock::Free() {
    std::free(owned_);
    owned_ = nullptr;
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}
