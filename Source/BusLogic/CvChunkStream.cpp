/*
 * Frames data as chunks: a 4-byte tag, a varint level, a varint payload length, then the payload.
 * The writer gathers a payload between BeginChunk and EndChunk and hands the framed chunk to the
 * inner stream in one Write. The reader pulls one chunk at a time from the inner stream into
 * payload_, and Read and the text readers serve from that buffer. NextChunk skips deeper chunks
 * and holds back a shallower one for the enclosing level, while CvFindChunk parses a head from
 * bytes already in memory.
 */
#include "CvChunkStream.h"

#include "CvCommon.h"

#include <algorithm>
#include <cstring>

// Tags with no item flag give 0, so ReadItemFlags adds nothing for them.
int32_t CvItemFlagForTag(uint32_t tag) {
    switch (tag) {
    case CV_ITEM_GEOM: return CV_ITEMS_GEOMETRY;
    case CV_ITEM_UV: return CV_ITEMS_UVS;
    case CV_ITEM_SHDR: return CV_ITEMS_SHADERS;
    case CV_ITEM_IMAG: return CV_ITEMS_IMAGES;
    }
    return 0;
}

// Writes 7-bit groups most significant first, with the high bit set on every group but the last,
// and skips leading zero groups. For 300 the group at shift 7 is 2 and the rest is 44, giving 0x82
// 0x2C; at most 5 bytes are written.
void CvAppendVarint(std::vector<uint8_t>& out, uint32_t value) {
    bool started = false;
    for (int shift = 28; shift > 0; shift -= 7) {
        const uint8_t group = static_cast<uint8_t>((value >> shift) & 0x7F);
        if (group || started) {
            out.push_back(static_cast<uint8_t>(group | 0x80));
            started = true;
        }
    }
    // The last group is always written, so 0 becomes the single byte 0x00.
    out.push_back(static_cast<uint8_t>(value & 0x7F));
}

// Decodes a varint from the bytes next() gives (false: none came). 1 with *value; 0 when no byte
// came first, or, unless a cut ends the number, when they stop within it; -1 when it is broken
// (over 5 bytes or 32 bits).
template <class Next>
static int DecodeVarint(Next next, bool cut_ends_number, uint32_t* value) {
    // Held in 64 bits so that a five-byte number, which has 35 bits, can be checked against the
    // 32-bit range after the loop.
    uint64_t v = 0;
    for (int i = 0;; ++i) {
        uint8_t byte;
        if (!next(&byte)) {
            if (i == 0 || !cut_ends_number)
                return 0;
            break;  // the number ends with what arrived
        }
        // A sixth byte is read before the number is refused.
        if (i == 5)
            return -1;
        v = (v << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            break;
    }
    // Five groups exceed 32 bits when the first group is above 0x0F.
    if (v > 0xFFFFFFFFu)
        return -1;
    *value = static_cast<uint32_t>(v);
    return 1;
}

// A varint from bytes[*pos], which must all be there: 0 when the bytes end first.
static int FindVarint(const uint8_t* bytes, size_t size, size_t* pos, uint32_t* value) {
    // Advances the caller's *pos, so after the call it points past the varint.
    const auto next = [&](uint8_t* byte) {
        if (*pos >= size)
            return false;
        *byte = bytes[(*pos)++];
        return true;
    };
    return DecodeVarint(next, false, value);
}

// The tag is assembled first byte highest, whatever the byte order. Nothing is written to *head
// unless the whole payload is present.
int CvFindChunk(const uint8_t* bytes, size_t size, size_t pos, CvChunkHead* head) {
    if (size < pos + 4)
        return 0;
    CvChunkHead h;
    for (int i = 0; i < 4; ++i)
        h.tag = (h.tag << 8) | bytes[pos + static_cast<size_t>(i)];
    pos += 4;
    int r = FindVarint(bytes, size, &pos, &h.level);
    if (r == 1)
        r = FindVarint(bytes, size, &pos, &h.length);
    // A broken varint, or a length over kCvChunkMaxPayload, is refused at once, before its payload
    // has arrived.
    if (r < 0 || (r == 1 && h.length > kCvChunkMaxPayload))
        return -1;
    // 0 means incomplete: the same bytes with more appended can be tried again.
    if (r == 0 || size - pos < h.length)
        return 0;
    h.payload = pos;
    *head = h;
    return 1;
}

// Reads until n bytes arrived or the stream stops delivering; returns the count read.
static int ReadFull(CvIO* in, uint8_t* buffer, int n) {
    int got = 0;
    while (got < n) {
        const int r = in->Read(buffer + got, n - got);
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

// Without an inner stream, the members below return 0.
CvChunkStream::CvChunkStream(CvIO* inner) : inner_(inner) {
    if (inner_)
        SetByteOrder(inner_->GetByteOrder());
}

int CvChunkStream::Close() {
    if (inner_)
        inner_->Close();
    return 1;
}

int CvChunkStream::Flush() {
    return 0;
}

int64_t CvChunkStream::Size64() {
    return inner_ ? inner_->Size64() : 0;
}

int64_t CvChunkStream::RawTell() {
    return inner_ ? inner_->Tell() : 0;
}

int CvChunkStream::IsOpen() {
    return inner_ ? inner_->IsOpen() : 0;
}

// ---------------------------------------------------------------------------------------------
// Writer

CvChunkWriter::CvChunkWriter(CvIO* inner) : CvChunkStream(inner) {}

int CvChunkWriter::CanWrite() {
    return inner_ ? inner_->CanWrite() : 0;
}

// Bytes go only into the buffer; BeginChunk clears it, so anything written before it is dropped.
int CvChunkWriter::Write(const void* data, int n) {
    if (!data || n <= 0)
        return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    payload_.insert(payload_.end(), p, p + n);
    return n;
}

// Only one chunk can be open at a time; nesting is a fatal error.
int CvChunkWriter::BeginChunk(uint32_t tag, unsigned level) {
    if (open_)
        CvFatalError("CvCourier:  BeginChunk() nested within BeginChunk()");
    payload_.clear();
    tag_ = tag;
    level_ = level;
    open_ = true;
    return 1;
}

int CvChunkWriter::EndChunk() {
    if (!open_)
        return 0;
    open_ = false;
    std::vector<uint8_t> chunk;
    // 14 = 4 tag bytes + up to 5 bytes for each of the two varints.
    chunk.reserve(payload_.size() + 14);
    const bool little = GetByteOrder() == CVIO_LITTLE_ENDIAN;
    for (int i = 0; i < 4; ++i)
        chunk.push_back(static_cast<uint8_t>(tag_ >> (little ? 8 * i : 24 - 8 * i)));
    CvAppendVarint(chunk, level_);
    CvAppendVarint(chunk, static_cast<uint32_t>(payload_.size()));
    chunk.insert(chunk.end(), payload_.begin(), payload_.end());
    // The payload is cleared even when there is no inner stream, so that chunk is lost and 0 is
    // returned.
    payload_.clear();
    if (!inner_)
        return 0;
    const int n = static_cast<int>(chunk.size());
    // Succeeds only when the inner stream takes the whole chunk in one call.
    return inner_->Write(chunk.data(), n) == n ? 1 : 0;
}

int CvChunkWriter::EmptyChunk(uint32_t tag, unsigned level) {
    BeginChunk(tag, level);
    return EndChunk();
}

// The text's bytes are followed by a 0 byte; an empty text writes only that 0.
int CvChunkWriter::WriteText8(const char* text) {
    const int n = CvStrLen(text);
    if (n > 0)
        Write(text, n);
    WriteInt8(0);
    return 1;
}

int CvChunkWriter::WriteWideText(const char* text) {
    const int n = CvStrLen(text);
    // A longer text is refused and writes nothing; units holds the maximum length plus its
    // terminator.
    if (n > kCvCourierMaxText)
        return 0;
    // The usual conversion of the code base: each byte widened as a signed byte, so the receiver,
    // which keeps the low byte of each unit, gets the same bytes back.
    char16_t units[kCvCourierMaxText + 1];
    UIString(text).GetWideText(units, kCvCourierMaxText + 1);
    // i runs to n, so the terminating 0 unit is written too: n + 1 units in all.
    for (int i = 0; i <= n; ++i)
        WriteInt16(static_cast<int16_t>(units[i]));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Reader

CvChunkReader::CvChunkReader(CvIO* inner) : CvChunkStream(inner) {}

int CvChunkReader::CanRead() {
    return inner_ ? inner_->CanRead() : 0;
}

// Serves the current chunk's payload only; 0 once it is used up.
int CvChunkReader::Read(void* buffer, int n) {
    if (!buffer || n <= 0 || read_pos_ >= payload_.size())
        return 0;
    const size_t count = std::min(static_cast<size_t>(n), payload_.size() - read_pos_);
    std::memcpy(buffer, payload_.data() + read_pos_, count);
    read_pos_ += count;
    return static_cast<int>(count);
}

int CvChunkReader::ReadVarint(uint32_t* value) {
    // Reads from the inner stream one byte at a time; if the stream stops within a number, the
    // bytes that arrived form the value.
    return DecodeVarint([this](uint8_t* byte) { return ReadFull(inner_, byte, 1) == 1; }, true, value);
}

// Resets the read position; a zero length succeeds without reading.
bool CvChunkReader::ReadPayload(uint32_t n) {
    payload_.resize(n);
    read_pos_ = 0;
    return n == 0 || ReadFull(inner_, payload_.data(), static_cast<int>(n)) == static_cast<int>(n);
}

// Ends the conversation on a broken chunk: nothing after it can be trusted to line up.
int CvChunkReader::Drop() {
    CvDebugLog("CvCourier: broken chunk on a courier connection; connection dropped\n");
    payload_.clear();
    read_pos_ = 0;
    pending_ = false;
    inner_->Close();
    return 0;
}

// 1 when a chunk of exactly this level was read. Deeper chunks are read and skipped. A shallower
// chunk returns 0 and is held pending, so the loop of the enclosing level gets it from its next
// call.
int CvChunkReader::NextChunk(unsigned level) {
    if (!IsOpen())
        return 0;
    // A held chunk is handed out only to a call at its own level.
    if (pending_ && level_ == level) {
        pending_ = false;
        return 1;
    }
    for (;;) {
        uint8_t raw[4];
        if (ReadFull(inner_, raw, 4) != 4)
            return 0;
        const bool little = inner_->GetByteOrder() == CVIO_LITTLE_ENDIAN;
        uint32_t tag = 0;
        // Mirrors EndChunk: in little-endian order raw[3] is the highest byte, so the writer's tag
        // value comes back.
        for (int i = 0; i < 4; ++i)
            tag = (tag << 8) | raw[little ? 3 - i : i];
        uint32_t chunk_level = 0, length = 0;
        const int lr = ReadVarint(&chunk_level);
        if (lr < 0)
            return Drop();
        // The stream ended before the level arrived: plain end, not a broken chunk.
        if (lr == 0)
            return 0;
        const int nr = ReadVarint(&length);
        if (nr < 0 || length > kCvChunkMaxPayload)
            return Drop();
        if (nr == 0)
            return 0;
        // The stream ended within the payload.
        if (!ReadPayload(length)) {
            payload_.clear();
            return 0;  // the partial chunk is dropped
        }
        tag_ = tag;
        level_ = chunk_level;
        // A chunk nested deeper than the caller's level is skipped.
        if (chunk_level > level)
            continue;
        pending_ = chunk_level < level;
        return pending_ ? 0 : 1;
    }
}

// Either pointer may be null, and that part is then not returned.
int CvChunkReader::GetSender(int32_t* index, CvString* name) const {
    if (index)
        *index = sender_index_;
    if (name)
        *name = sender_name_;
    return 1;
}

void CvChunkReader::SetSender(int32_t index, const char* name) {
    sender_index_ = index;
    sender_name_ = name;
}

// Reads up to the next 0 byte or the end of the payload, and moves past the terminator when there
// is one.
CvString CvChunkReader::ReadText8() {
    const size_t start = read_pos_;
    size_t end = start;
    while (end < payload_.size() && payload_[end] != 0)
        ++end;
    read_pos_ = end < payload_.size() ? end + 1 : end;
    if (end == start)
        return CvString();
    CvString text;
    text.SetRange(reinterpret_cast<const char*>(payload_.data() + start),
                  reinterpret_cast<const char*>(payload_.data() + end - 1));
    return text;
}

UIString CvChunkReader::ReadWideText() {
    std::string text;
    for (;;) {
        // Fewer than 2 bytes left ends the text.
        if (read_pos_ + 2 > payload_.size()) {
            read_pos_ = payload_.size();  // no terminator: the text ends with the payload
            break;
        }
        const uint16_t unit = ReadUInt16();
        if (unit == 0)
            break;
        // Keeps the low byte of each unit, undoing the signed widening in WriteWideText.
        text.push_back(static_cast<char>(unit & 0xFF));
    }
    return UIString(text.c_str());
}

int32_t CvChunkReader::ReadItemFlags() {
    int32_t flags = 0;
    // The item chunks lie one level below the current chunk; the loop stops at the end of the
    // stream or at a shallower chunk, which stays pending.
    const unsigned items = level_ + 1;
    while (NextChunk(items))
        flags |= CvItemFlagForTag(tag_);
    return flags;
}
