/*
 * Builds a big-endian IFF file in one growing byte buffer and writes it out at the end. Each value
 * writer goes through Grow, which calls Reserve, so a failed allocation sets the error text and
 * every later write is dropped. A chunk is opened with BeginChunk or BeginSubChunk, which write
 * the id and a zero size, and EndChunk or EndSubChunk later patches in the bytes written since
 * that header. Flush writes nothing once an error is set.
 */
#include "lwo_chunk_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ox_objects.h"

namespace {

constexpr size_t kChunkHeader = 8;     // id and U4 size
constexpr size_t kSubChunkHeader = 6;  // id and U2 size
constexpr size_t kLargestSubChunk = 0xFFFF;
constexpr size_t kLargestChunk = 0xFFFFFFFFu;
constexpr uint32_t kLongIndex = 0xFF00;
constexpr size_t kFlushPiece = size_t{1} << 20;
constexpr size_t kFirstRoom = 4096;

void PutU4(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void PutU2(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

int LwoChunkWriter::Reserve(size_t n) {
    // Room left is checked first, so a call that already fits succeeds even after an earlier
    // failure.
    if (room_ - size_ >= n)
        return 1;
    if (!error_.empty())
        return 0;
    // The buffer starts at 4096 bytes and then doubles, or grows to exactly what is asked when
    // doubling is short. With 4096 bytes of room, 4000 used and 5000 asked, doubling gives 8192,
    // which is below 9000, so 9000 is taken.
    size_t room = room_ < kFirstRoom ? kFirstRoom : room_ * 2;
    if (room < size_ + n)
        room = size_ + n;
    auto* grown = static_cast<uint8_t*>(std::realloc(data_.get(), room));
    if (!grown) {
        error_ = "out of memory for the file's " + std::to_string(size_ + n) + " bytes";
        return 0;
    }
    // realloc has already freed or moved the old block, so it is released from the unique_ptr
    // rather than freed a second time.
    static_cast<void>(data_.release());
    data_.reset(grown);
    room_ = room;
    return 1;
}

void LwoChunkWriter::WriteU4(uint32_t value) {
    if (uint8_t* p = Grow(4))
        PutU4(p, value);
}

void LwoChunkWriter::WriteU2(uint32_t value) {
    if (uint8_t* p = Grow(2))
        PutU2(p, value);
}

void LwoChunkWriter::WriteF4(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteU4(bits);
}

void LwoChunkWriter::WriteVEC12(const float* vector) { WriteVEC12(vector[0], vector[1], vector[2]); }

void LwoChunkWriter::WriteVEC12(float x, float y, float z) {
    uint8_t* p = Grow(12);
    if (!p)
        return;
    const float v[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
        uint32_t bits;
        std::memcpy(&bits, &v[k], sizeof bits);
        PutU4(p + 4 * k, bits);
    }
}

void LwoChunkWriter::WriteS0(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    // "ab" takes 4 bytes (a, b, 0, 0) and "abc" also takes 4 (a, b, c, 0), so the next field
    // always starts at an even offset.
    const size_t total = (length + 2) & ~size_t{1};  // the zero, and a pad byte to an even size
    uint8_t* p = Grow(total);
    if (!p)
        return;
    if (length)
        std::memcpy(p, text, length);
    std::memset(p + length, 0, total - length);
}

void LwoChunkWriter::WriteID(const char* id) {
    if (uint8_t* p = Grow(4))
        std::memcpy(p, id, 4);
}

void LwoChunkWriter::WriteVX(uint32_t index) {
    // 65000 (0xFDE8) is written as 2 bytes, while 70000 (0x11170) becomes the 4 bytes of
    // 0xFF011170.
    if (index < kLongIndex)
        WriteU2(index);
    else
        WriteU4(index | 0xFF000000u);
}

void LwoChunkWriter::WriteBytes(const void* data, size_t n) {
    if (!n)
        return;
    if (uint8_t* p = Grow(n))
        std::memcpy(p, data, n);
}

void LwoChunkWriter::BeginChunk(LwoChunkRecord* record, const char* id) {
    record->kind = 0;
    record->start = size_;
    std::memcpy(record->id, id, 4);
    WriteID(id);
    WriteU4(0);
}

int LwoChunkWriter::EndChunk(const LwoChunkRecord& record) {
    // When the header's own bytes were never reserved, the size is not patched and no error text
    // is set.
    if (record.start + kChunkHeader > size_)
        return 0;  // its header was never written
    const size_t size = size_ - record.start - kChunkHeader;
    if (size > kLargestChunk) {
        char text[128];
        std::snprintf(text, sizeof text, "chunk %.4s of %zu bytes is larger than an object file can hold", record.id,
                      size);
        if (error_.empty())
            error_ = text;
        return 0;
    }
    // The placeholder is the 4 bytes right after the id, so the id and the size are not counted in
    // the stored size.
    PutU4(data_.get() + record.start + 4, static_cast<uint32_t>(size));
    return 1;
}

void LwoChunkWriter::BeginSubChunk(LwoChunkRecord* record, const char* id) {
    record->kind = 1;
    record->start = size_;
    std::memcpy(record->id, id, 4);
    WriteID(id);
    WriteU2(0);
}

int LwoChunkWriter::EndSubChunk(const LwoChunkRecord& record) {
    if (record.start + kSubChunkHeader > size_)
        return 0;
    const size_t size = size_ - record.start - kSubChunkHeader;
    if (size > kLargestSubChunk) {
        char text[128];
        std::snprintf(text, sizeof text, "sub-chunk %.4s of %zu bytes is longer than 65,535 bytes", record.id, size);
        if (error_.empty())
            error_ = text;
        return 0;
    }
    PutU2(data_.get() + record.start + 4, static_cast<uint32_t>(size));
    return 1;
}

int LwoChunkWriter::Flush(ox_IOSTREAM* stream) const {
    if (!stream || Failed())
        return 0;
    // The buffer goes out in pieces of at most 1 MiB, so each count passed to Write fits the int
    // it is cast to.
    for (size_t at = 0; at < size_;) {
        const size_t n = size_ - at < kFlushPiece ? size_ - at : kFlushPiece;
        if (stream->Write(data_.get() + at, static_cast<int>(n)) != static_cast<int>(n) || stream->GetError() > 0)
            return 0;
        at += n;
    }
    return stream->GetError() > 0 ? 0 : 1;
}

double LogBase(double a, double b) {
    // A value that is not positive counts as a tiny logarithm, so the division never fails;
    // LogBase(8, 2) is 3.
    const double la = a > 0 ? std::log(a) : 1e-30;
    const double lb = b > 0 ? std::log(b) : 1e-30;
    return la / lb;
}
