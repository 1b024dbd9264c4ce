// Courier chunk streams. The bytes of one courier connection are a sequence of chunks:
//
//     tag      4 bytes, the stream's byte order (big-endian on every connection)
//     level    varint
//     length   varint, bytes of payload
//     payload  length bytes
//
// A level-0 chunk is a message; the level-1 chunks after it are its items. A varint cuts an
// unsigned 32-bit value into 7-bit groups, most significant first, leading zero groups left out,
// bit 7 set on every byte but the last: 0 is 00, 300 is 82 2C, 0xFFFFFFFF is 8F FF FF FF 7F.
//
// CvChunkWriter collects one chunk's payload through the ordinary CvIO write operations and sends
// the whole chunk to its inner stream at EndChunk. CvChunkReader makes one chunk current at a time
// and serves its payload through the ordinary CvIO read operations (reads past its end give zeros).
// Both take the inner stream's byte order when made and never own the inner stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CvIO.h"
#include "CvString.h"

/// Level-0 tags: the courier messages. A four-character tag is the value whose big-endian bytes
/// are its characters.
enum CvCourierMessage : uint32_t {
    CV_MSG_APCM = 0x4150434D,  // application command
    CV_MSG_DCCH = 0x44434348,  // document changed
    CV_MSG_DCRQ = 0x44435251,  // document request
    CV_MSG_DCUP = 0x44435550,  // document updated
    CV_MSG_EXPT = 0x45585054,  // export: load this file
    CV_MSG_HOST = 0x484F5354,  // sender identification
};

/// Level-1 tags: the items that follow DCUP, DCRQ and DCCH (empty payloads).
enum CvTransferItems : uint32_t {
    CV_ITEM_GEOM = 0x47454F4D,
    CV_ITEM_UV = 0x00005556,
    CV_ITEM_SHDR = 0x53484452,
    CV_ITEM_IMAG = 0x494D4147,
};

/// Item flags: one 32-bit set.
constexpr int32_t CV_ITEMS_UVS = 1;
constexpr int32_t CV_ITEMS_IMAGES = 2;
constexpr int32_t CV_ITEMS_SHADERS = 4;
constexpr int32_t CV_ITEMS_GEOMETRY = 8;
constexpr int32_t CV_ITEMS_ALL = -1;

/// The flag an item tag stands for; 0 for any other tag.
int32_t CvItemFlagForTag(uint32_t tag);

/// Largest payload a reader accepts. A message holds at most two 1023-character wide texts and a
/// few ints, so a longer length can only come from a broken or hostile peer.
constexpr uint32_t kCvChunkMaxPayload = 64 * 1024;
/// Characters of a wide text that a message carries at most; longer texts are refused.
constexpr int kCvCourierMaxText = 1023;

/// Chunks and bytes one courier connection may carry: HOST, a message and its four items need six
/// chunks and a few kilobytes, so more can only come from a broken or hostile peer.
constexpr int kCvCourierMostChunks = 32;
constexpr size_t kCvCourierMostBytes = 2 * kCvChunkMaxPayload;

/// The head of a chunk found in a buffer of big-endian bytes.
struct CvChunkHead {
    uint32_t tag = 0;
    uint32_t level = 0;
    uint32_t length = 0;  // of the payload
    size_t payload = 0;   // where the payload starts
};
/// Looks at the chunk starting at bytes[pos] (of size bytes): 1 and *head when it is there whole;
/// 0 when it is cut short; -1 when it is broken (a varint over 5 bytes or 32 bits, a length above
/// kCvChunkMaxPayload).
int CvFindChunk(const uint8_t* bytes, size_t size, size_t pos, CvChunkHead* head);

/// Appends the varint form of value (1 to 5 bytes) to out.
void CvAppendVarint(std::vector<uint8_t>& out, uint32_t value);

/// Common part of the two chunk streams: the inner stream and the payload buffer.
class CvChunkStream : public CvIO {
public:
    /// Closes the inner stream. Returns 1.
    int Close() override;
    /// Does nothing; returns 0 (the inner stream is flushed by its owner).
    int Flush() override;
    /// The inner stream's size and position.
    int64_t Size64() override;
    int64_t RawTell() override;
    int IsSeekable() override { return 0; }
    int RawSeek(int64_t, int) override { return 0; }
    int RawOpen(const UIString&, int) override { return 0; }
    int IsOpen() override;

    CvIO* Inner() const { return inner_; }

protected:
    /// inner may be null: the stream then counts as closed.
    explicit CvChunkStream(CvIO* inner);

    CvIO* inner_;
    std::vector<uint8_t> payload_;
};

class CvChunkWriter : public CvChunkStream {
public:
    explicit CvChunkWriter(CvIO* inner);

    int CanRead() override { return 0; }
    int CanWrite() override;
    int Read(void*, int) override { return 0; }
    /// Appends to the payload of the open chunk; returns n (0 for n <= 0 or null data).
    int Write(const void* data, int n) override;

    /// Starts a chunk; nesting one chunk in another is a fatal error. Returns 1.
    int BeginChunk(uint32_t tag, unsigned level);
    /// Sends the chunk (tag, level, length, payload) to the inner stream in one write and empties
    /// the payload. 1 when the inner stream took every byte, 0 otherwise (or when no chunk is open).
    int EndChunk();
    /// A whole chunk with an empty payload: BeginChunk, EndChunk.
    int EmptyChunk(uint32_t tag, unsigned level);

    /// 8-bit text and one zero byte. Returns 1.
    int WriteText8(const char* text);
    /// Wide text: one 16-bit unit per character in the stream's byte order (each byte widened as a signed byte), then
    /// a zero unit. Refuses (0, nothing written) a text longer than kCvCourierMaxText characters.
    int WriteWideText(const char* text);

private:
    uint32_t tag_ = 0;
    unsigned level_ = 0;
    bool open_ = false;
};

class CvChunkReader : public CvChunkStream {
public:
    /// A reader with no current chunk, sender index 0 and an empty sender name.
    explicit CvChunkReader(CvIO* inner);

    int CanRead() override;
    int CanWrite() override { return 0; }
    /// Copies up to n bytes of the current payload from the read position; returns the count (0
    /// at its end).
    int Read(void* buffer, int n) override;
    int Write(const void*, int) override { return 0; }

    /// Makes the next chunk of `level` current: 1 when it did. Chunks of higher levels are skipped;
    /// a chunk of a lower level is kept pending (0 is returned) and becomes current when its level
    /// is asked for. 0 when the inner stream is closed or ends. A broken chunk (a varint longer
    /// than 5 bytes or above 32 bits, a length above kCvChunkMaxPayload, a payload cut short)
    /// closes the inner stream: the conversation is over.
    int NextChunk(unsigned level);
    uint32_t GetTag() const { return tag_; }
    unsigned GetLevel() const { return level_; }
    /// 1 when a chunk read ahead waits for a caller that asks for its level.
    int IsPending() const { return pending_ ? 1 : 0; }

    /// The sender recorded by the last HOST message (index 0 and "" before one). Either output may
    /// be null. Returns 1.
    int GetSender(int32_t* index, CvString* name) const;
    void SetSender(int32_t index, const char* name);

    /// 8-bit text up to a zero byte or the payload's end.
    CvString ReadText8();
    /// Wide text up to a zero unit or the payload's end, keeping the low byte of each unit.
    UIString ReadWideText();
    /// ORs the item flags of the level-1 chunks that follow, until the next message (left pending)
    /// or the end of the connection.
    int32_t ReadItemFlags();

private:
    // Reads a varint from the inner stream: 1 with *value, 0 when no byte came first, -1 when the
    // number is broken (over 5 bytes or 32 bits).
    int ReadVarint(uint32_t* value);
    // Reads exactly n bytes into the payload; false when the stream ended first.
    bool ReadPayload(uint32_t n);
    int Drop();

    size_t read_pos_ = 0;
    uint32_t tag_ = 0;
    unsigned level_ = 0;
    bool pending_ = false;
    CvString sender_name_;
    int32_t sender_index_ = 0;
};
