/*
 * Buffered reading and writing of a CvIO stream. Cv3Input holds a window of the stream starting at
 * base_ and refills it on demand, seeking the stream only when ioAt_ differs from where the window
 * must start. Cv3Output gathers bytes and drains them when the buffer is full, and Patch rewrites
 * earlier bytes either in the buffer or in the file. Finish must end the writing, or the buffered
 * bytes never reach the stream.
 */
#include "Cv3Stream_internal.h"

#include "CvIO.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

static constexpr size_t kInputBufferSize = 1 << 16;

// A failed allocation leaves buffer_ null, so Refill fails and every read delivers nothing. A
// negative size or position reads as 0.
Cv3Input::Cv3Input(CvIO* io) : io_(io), buffer_(new (std::nothrow) uint8_t[kInputBufferSize]) {
    if (!io_ || !io_->IsOpen())
        return;
    const int64_t size = io_->Size64();
    const int64_t at = io_->Tell();
    size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    base_ = ioAt_ = at > 0 ? static_cast<uint64_t>(at) : 0;
}

void Cv3Input::Seek(uint64_t p) {
    // A position inside the buffer, its end included, just moves pos_. For example, with base_
    // 1000 and fill_ 200, Seek(1200) sets pos_ to 200, and the next read refills from 1200.
    if (p >= base_ && p <= base_ + fill_) {
        pos_ = static_cast<size_t>(p - base_);
        return;
    }
    base_ = p;
    pos_ = fill_ = 0;
}

bool Cv3Input::Refill() {
    if (!io_ || !buffer_)
        return false;
    base_ += pos_;
    pos_ = fill_ = 0;
    if (base_ >= size_)
        return false;
    // The stream is repositioned only when a Seek left the buffer; sequential refills read on from
    // ioAt_.
    if (ioAt_ != base_) {
        if (base_ > static_cast<uint64_t>(INT64_MAX) || !io_->Seek(static_cast<int64_t>(base_), CVIO_SEEK_ABSOLUTE))
            return false;
        ioAt_ = base_;
    }
    const int got = io_->Read(buffer_.get(), static_cast<int>(kInputBufferSize));
    if (got <= 0)
        return false;
    fill_ = static_cast<size_t>(got);
    ioAt_ += fill_;
    return true;
}

size_t Cv3Input::Read(void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
        if (pos_ >= fill_ && !Refill())
            break;
        const size_t take = std::min(n - done, fill_ - pos_);
        std::memcpy(dst + done, buffer_.get() + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

Cv3Output::Cv3Output(CvIO* io) : io_(io), buffer_(new (std::nothrow) uint8_t[kBufferSize]) {
    if (!io_ || !io_->IsOpen() || !io_->CanWrite() || !buffer_) {
        ok_ = 0;
        return;
    }
    const int64_t at = io_->Tell();
    base_ = at > 0 ? static_cast<uint64_t>(at) : 0;
}

void Cv3Output::Drain() {
    if (!ok_ || fill_ == 0)
        return;
    if (io_->Write(buffer_.get(), static_cast<int>(fill_)) != static_cast<int>(fill_))
        ok_ = 0;
    base_ += fill_;
    fill_ = 0;
}

void Cv3Output::Bytes(const void* data, size_t n) {
    const auto* src = static_cast<const uint8_t*>(data);
    while (ok_ && n > 0) {
        if (fill_ == kBufferSize)
            Drain();
        const size_t take = std::min(n, kBufferSize - fill_);
        std::memcpy(buffer_.get() + fill_, src, take);
        fill_ += take;
        src += take;
        n -= take;
    }
}

void Cv3Output::Patch(uint64_t p, const uint8_t* data, size_t n) {
    if (!ok_)
        return;
    // A range reaching past Tell() fails the output.
    if (p + n > Tell()) {
        ok_ = 0;
        return;
    }
    if (p >= base_) {
        std::memcpy(buffer_.get() + (p - base_), data, n);
        return;
    }
    // Already on its way to the file: write over it there, then come back to the end.
    Drain();
    if (!ok_)
        return;
    // After Drain, base_ is the written end, and the stream returns there.
    const int64_t end = static_cast<int64_t>(base_);
    if (!io_->Seek(static_cast<int64_t>(p), CVIO_SEEK_ABSOLUTE) ||
        io_->Write(data, static_cast<int>(n)) != static_cast<int>(n) || !io_->Seek(end, CVIO_SEEK_ABSOLUTE))
        ok_ = 0;
}

int Cv3Output::Finish() {
    Drain();
    if (ok_ && !io_->Flush())
        ok_ = 0;
    return ok_;
}
