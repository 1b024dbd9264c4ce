// The chunk container of saved scenes and plug-in data.
#include "max_internal.h"

#include <cstring>

namespace maximpl {

namespace {

// Appends the low bytes of v, least significant first: PutLE(out, 0x1234, 2) appends 0x34 then
// 0x12.
void PutLE(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads little endian from offset at; the caller keeps at plus bytes inside in.
uint64_t GetLE(const std::string& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(static_cast<unsigned char>(in[at + size_t(i)])) << (8 * i);
    return v;
}

}  // namespace

// A header is a 2-byte id then a 4-byte length; open_ remembers where the length starts so
// EndChunk can patch it. An Int written into a chunk begun on empty data leaves 10 bytes, and
// EndChunk stores 10-2-4 = 4.
void ChunkWriter::BeginChunk(USHORT id) {
    PutLE(data_, id, 2);
    open_.push_back(data_.size());
    PutLE(data_, 0, 4);
}

// Closes the innermost open chunk; with none open it does nothing. Only the low 32 bits of the
// length fit the field.
void ChunkWriter::EndChunk() {
    if (open_.empty())
        return;
    const size_t at = open_.back();
    open_.pop_back();
    const uint64_t length = data_.size() - at - 4;
    for (int i = 0; i < 4; ++i)
        data_[at + size_t(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
}

// A null buffer is accepted only with zero bytes.
IOResult ChunkWriter::Write(const void* buf, ULONG bytes, ULONG* written) {
    if (bytes && !buf)
        return IO_ERROR;
    data_.append(static_cast<const char*>(buf), bytes);
    if (written)
        *written = bytes;
    return IO_OK;
}

void ChunkWriter::Int(int32_t v) {
    PutLE(data_, static_cast<uint32_t>(v), 4);
}

void ChunkWriter::Float(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    PutLE(data_, bits, 4);
}

// A 4-byte count then the bytes, with no terminator.
void ChunkWriter::Text(const std::string& s) {
    Int(static_cast<int32_t>(s.size()));
    data_ += s;
}

// Reaching the limit End() gives returns IO_END rather than an error, so a loop over sibling
// chunks stops there.
IOResult ChunkReader::OpenChunk() {
    const size_t end = End();
    if (pos_ >= end)
        return IO_END;
    if (end - pos_ < 6) {
        Fail("a chunk header runs past its parent");
        return IO_ERROR;
    }
    if (open_.size() >= kMaxDepth) {
        Fail("chunks nested deeper than " + std::to_string(kMaxDepth));
        return IO_ERROR;
    }
    const auto id = static_cast<USHORT>(GetLE(data_, pos_, 2));
    const uint64_t length = GetLE(data_, pos_ + 2, 4);
    // end - pos_ - 6 cannot wrap, because the check above guarantees at least 6 bytes remain.
    if (length > end - pos_ - 6) {
        Fail("chunk " + std::to_string(id) + " is longer than what holds it");
        return IO_ERROR;
    }
    pos_ += 6;
    // Each open chunk keeps its payload end, so CloseChunk can skip payload that was never read.
    open_.push_back({pos_ + size_t(length), id});
    return IO_OK;
}

IOResult ChunkReader::CloseChunk() {
    if (open_.empty())
        return IO_ERROR;
    pos_ = open_.back().end;
    open_.pop_back();
    return IO_OK;
}

IOResult ChunkReader::Read(void* buf, ULONG bytes, ULONG* read) {
    // Cleared first so every failure reports zero bytes read.
    if (read)
        *read = 0;
    if (bytes > End() - pos_ || (bytes && !buf)) {
        Fail("a read runs past its chunk");
        return IO_ERROR;
    }
    if (bytes)
        std::memcpy(buf, data_.data() + pos_, bytes);
    pos_ += bytes;
    if (read)
        *read = bytes;
    return IO_OK;
}

bool ChunkReader::Int(int32_t* v) {
    unsigned char b[4];
    if (Read(b, 4, nullptr) != IO_OK)
        return false;
    *v = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

bool ChunkReader::Float(float* v) {
    int32_t bits = 0;
    if (!Int(&bits))
        return false;
    std::memcpy(v, &bits, 4);
    return true;
}

bool ChunkReader::Text(std::string* s) {
    int32_t n = 0;
    // A negative count or one past the chunk's limit fails after the count itself has been
    // consumed.
    if (!Int(&n) || n < 0 || size_t(n) > End() - pos_) {
        Fail("a text runs past its chunk");
        return false;
    }
    s->assign(data_, pos_, size_t(n));
    pos_ += size_t(n);
    return true;
}

}  // namespace maximpl
