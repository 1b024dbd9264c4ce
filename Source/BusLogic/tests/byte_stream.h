// An in-memory stream for courier tests: reads come from a byte vector, writes go to another, so
// chunks and messages can be checked byte for byte without a socket.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CvIO.h"

class ByteStream : public CvIO {
public:
    /// A stream that reads `input`, at most `piece` bytes per Read (0: no limit), big-endian like
    /// every courier connection.
    explicit ByteStream(std::vector<uint8_t> input = {}, int piece = 0) : input_(std::move(input)), piece_(piece) {
        SetByteOrder(1);
    }

    int IsOpen() override { return open_; }
    int Close() override {
        open_ = 0;
        ++closes_;
        return 1;
    }
    int CanWrite() override { return open_; }
    int Read(void* buffer, int n) override {
        if (!open_ || n <= 0)
            return 0;
        size_t count = std::min(static_cast<size_t>(n), input_.size() - pos_);
        if (piece_ > 0)
            count = std::min(count, static_cast<size_t>(piece_));
        if (count == 0)
            return 0;  // an empty input has no data pointer to copy from
        std::memcpy(buffer, input_.data() + pos_, count);
        pos_ += count;
        read_ += count;
        return static_cast<int>(count);
    }
    int Write(const void* data, int n) override {
        if (!open_ || n <= 0)
            return 0;
        const auto* p = static_cast<const uint8_t*>(data);
        written_.insert(written_.end(), p, p + n);
        ++writes_;
        return n;
    }

    const std::vector<uint8_t>& Written() const { return written_; }
    size_t BytesRead() const { return read_; }
    int Writes() const { return writes_; }
    int Closes() const { return closes_; }

private:
    std::vector<uint8_t> input_;
    int piece_;
    size_t pos_ = 0;
    size_t read_ = 0;
    std::vector<uint8_t> written_;
    int writes_ = 0;
    int open_ = 1;
    int closes_ = 0;
};
