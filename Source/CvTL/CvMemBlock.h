// Growable byte block: the raw storage behind strings, stream buffers, image pixels and mesh arrays.
#pragma once

#include <cstdint>

class CvMemBlock {
public:
    /// New heap block of size n (capacity by the growth rule). file and line name the caller for
    /// diagnostics and are not kept. Calls CvFatalError("Futility\n") when memory runs out.
    static CvMemBlock* Create(uint32_t n, const char* file, int line);

    CvMemBlock() = default;
    ~CvMemBlock();
    CvMemBlock(const CvMemBlock&) = delete;
    CvMemBlock& operator=(const CvMemBlock&) = delete;

    /// Resets to no storage, then resizes to n bytes.
    void Init(uint32_t n);
    /// Sets the size to count x elementSize bytes, keeping the bytes in use. Grows the capacity by
    /// the rounding rule when needed (at least 128 bytes, then steps of 32, 128, 4096 or 32768
    /// bytes by size) and never shrinks it, except that a size of 0 frees the storage. Returns 1;
    /// memory exhaustion or a size beyond 32 bits is fatal.
    int Resize(uint32_t count, uint32_t elementSize);
    /// Reallocates to exactly n bytes keeping the existing bytes (0 frees the storage); the size
    /// is cut to n when larger. Returns 1.
    int SetCapacity(uint32_t n);
    /// Frees the storage: size and capacity become 0.
    void Free();

    /// Start of the storage, null when there is none.
    uint8_t* GetData() const { return data_; }
    uint32_t GetSize() const { return size_; }
    uint32_t GetCapacity() const { return capacity_; }

    /// Capacity the growth rule gives for n bytes (0 for 0).
    static uint64_t RoundCapacity(uint64_t n);

private:
    uint8_t* data_ = nullptr;   // typed view of the storage
    void* owned_ = nullptr;     // the same address: the one that is freed
    uint32_t capacity_ = 0;     // bytes allocated
    uint32_t size_ = 0;         // bytes in use, never above capacity_
};
