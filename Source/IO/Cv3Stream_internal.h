// Buffered byte access to a CvIO for the cv3 format: the reader and writer move through a 64 KB
// buffer so that parsing and writing a value costs no call into the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CvIO;

/// Reads an attached stream through a buffer. Positions are absolute stream positions.
class Cv3Input {
public:
    /// Starts at the stream's current position.
    explicit Cv3Input(CvIO* io);
    Cv3Input(const Cv3Input&) = delete;
    Cv3Input& operator=(const Cv3Input&) = delete;

    /// Size of the stream in bytes (taken once, at construction).
    uint64_t Size() const { return size_; }
    uint64_t Tell() const { return base_ + pos_; }
    /// Moves to the absolute position p (past the end is allowed: reads then deliver nothing).
    void Seek(uint64_t p);
    /// The next byte, or -1 at the end of the stream.
    int Byte() {
        if (pos_ < fill_ || Refill())
            return buffer_[pos_++];
        return -1;
    }
    /// Up to n bytes; returns the number delivered.
    size_t Read(void* out, size_t n);

private:
    bool Refill();

    CvIO* io_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t size_ = 0;
    uint64_t base_ = 0;     // stream position of buffer_[0]
    size_t pos_ = 0;        // next byte to deliver
    size_t fill_ = 0;       // bytes in the buffer
    uint64_t ioAt_ = 0;     // where the stream itself stands
};

/// Writes to an attached stream through a buffer, with back-patching of bytes already written.
/// The first failed write or seek is remembered; later calls do nothing.
class Cv3Output {
public:
    /// Starts at the stream's current position.
    explicit Cv3Output(CvIO* io);
    Cv3Output(const Cv3Output&) = delete;
    Cv3Output& operator=(const Cv3Output&) = delete;

    uint64_t Tell() const { return base_ + fill_; }
    void Bytes(const void* data, size_t n);
    void Byte(uint8_t b) {
        if (fill_ < kBufferSize)
            buffer_[fill_++] = b;
        else
            Bytes(&b, 1);
    }
    /// Overwrites n bytes at the absolute position p, which must lie inside what was written.
    void Patch(uint64_t p, const uint8_t* data, size_t n);
    /// Writes out the buffer and flushes the stream. 1 when every write so far succeeded.
    [[nodiscard]] int Finish();
    int Ok() const { return ok_; }

private:
    static constexpr size_t kBufferSize = 1 << 16;
    void Drain();

    CvIO* io_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t base_ = 0;     // stream position of buffer_[0]
    size_t fill_ = 0;
    int ok_ = 1;
};
