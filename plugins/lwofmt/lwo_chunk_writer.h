// Big-endian IFF writing for the object writers. Everything goes into a byte buffer first: a chunk
// is opened with a size placeholder that its end fills in, so no size has to be known in advance,
// and the finished file reaches the output stream in one pass (a stream that cannot seek back, or
// one that fails half-way, never holds a file with wrong sizes in it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

class ox_IOSTREAM;

/// An open chunk: where its id stands in the buffer. Records are plain values on the caller's
/// stack; chunks nest by keeping one record per open chunk.
struct LwoChunkRecord {
    int32_t kind = 0;  // 0 chunk (U4 size), 1 sub-chunk (U2 size)
    size_t start = 0;  // position of the chunk's id
    char id[4] = {};
};

class LwoChunkWriter {
public:
    /// 4 bytes, big-endian.
    void WriteU4(uint32_t value);
    /// 2 bytes, big-endian (the low 16 bits).
    void WriteU2(uint32_t value);
    /// The float's 4 bytes, big-endian.
    void WriteF4(float value);
    /// Three F4.
    void WriteVEC12(const float* vector);
    void WriteVEC12(float x, float y, float z);
    /// The text and its zero, plus one more zero when that length is odd; null or "" gives 00 00.
    void WriteS0(const char* text);
    /// The four bytes of an id.
    void WriteID(const char* id);
    /// A point index: below 0xFF00 as U2, else as U4 with its top byte set to 0xFF.
    void WriteVX(uint32_t index);
    void WriteBytes(const void* data, size_t n);
    /// Appends everything another writer holds.
    void Append(const LwoChunkWriter& other) { WriteBytes(other.data_.get(), other.size_); }

    /// Writes the id and a U4 placeholder.
    void BeginChunk(LwoChunkRecord* record, const char* id);
    /// Fills in the chunk's size (everything written since its header). 0, with Failed() set, when
    /// the size does not fit 32 bits.
    int EndChunk(const LwoChunkRecord& record);
    /// Writes the id and a U2 placeholder.
    void BeginSubChunk(LwoChunkRecord* record, const char* id);
    /// Fills in the sub-chunk's size. 0, with Failed() set, when it exceeds 65,535 bytes: a wrapped
    /// size would make every reader lose its place in the file.
    int EndSubChunk(const LwoChunkRecord& record);

    /// Makes room for n more bytes (large chunks written in one go). 0, with Failed() set, without
    /// memory; what follows is then not written.
    int Reserve(size_t n);
    [[nodiscard]] size_t Size() const { return size_; }
    [[nodiscard]] bool Empty() const { return size_ == 0; }
    [[nodiscard]] const uint8_t* Data() const { return data_.get(); }
    void Clear() { size_ = 0; }
    /// Set by a chunk end that could not store its size; Error() says which chunk.
    [[nodiscard]] bool Failed() const { return !error_.empty(); }
    [[nodiscard]] const std::string& Error() const { return error_; }

    /// Writes the buffer to the stream in pieces. 1 when every byte was taken and the stream
    /// reports no error afterwards, else 0.
    [[nodiscard]] int Flush(ox_IOSTREAM* stream) const;

private:
    // The next n bytes, the size moved past them; null (Failed() set) without memory.
    uint8_t* Grow(size_t n) {
        if (room_ - size_ < n && !Reserve(n))
            return nullptr;
        uint8_t* at = data_.get() + size_;
        size_ += n;
        return at;
    }

    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // Grown with realloc: a large block moves by remapping its pages, never by copying them, and
    // nothing is zero-filled that is written anyway.
    std::unique_ptr<uint8_t, Free> data_;
    size_t room_ = 0;  // bytes made room for
    size_t size_ = 0;  // bytes written
    std::string error_;
};

/// ln(a) / ln(b); the logarithm of a value that is not positive is taken as 1e-30.
[[nodiscard]] double LogBase(double a, double b);
/// a when a < b, else b.
[[nodiscard]] inline float Min(float a, float b) { return a < b ? a : b; }
