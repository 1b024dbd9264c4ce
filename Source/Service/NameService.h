// The name service: how the processes of one machine that speak the courier protocol find one
// another. A block of named shared memory, "memory://NameServiceFile", holds a header and fixed
// slots; every participating process owns one slot while it runs, publishes its application name
// and the URL of its TCP listener there and refreshes a heartbeat. A slot whose heartbeat is more
// than 10 s old is free. There is no server and no lock: each process writes only its own slot, as
// one 2048-byte copy, and copies a slot before it looks at it.
//
// Block layout (all integers 32-bit little-endian):
//   0     version (2)            4     slot count (256)         8    512 reserved bytes
//   520 + 2048 * i               slot i
// Slot layout:
//   0     name, 8-bit, zero-terminated (512 bytes)
//   512   listener URL, 16-bit units, zero-terminated (512 units)
//   1536  magic 0x4E734D67 ("gMsN")   1540 reserved   1544 heartbeat (ms)   1548 state (2)
//   1552  496 reserved bytes
//
// The block is shared with every process of this user: nothing read from it is trusted. The slot
// count is clamped to what the mapped window holds, and names and URLs are copied with a bound and
// a forced terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CvString.h"

class CvIO;

inline constexpr const char* kNameServiceURL = "memory://NameServiceFile";
inline constexpr uint32_t kNameServiceVersion = 2;
inline constexpr int kNameServiceSlotCount = 256;
/// Slot count of a block whose version is 1 or less (written by an older version).
inline constexpr int kNameServiceOldSlotCount = 500;
inline constexpr size_t kNameServiceHeaderSize = 520;
inline constexpr size_t kNameServiceSlotSize = 2048;
inline constexpr size_t kNameServiceNameSize = 512;
inline constexpr size_t kNameServiceURLUnits = 512;
inline constexpr uint32_t kNameServiceMagic = 0x4E734D67;
inline constexpr int32_t kNameServiceState = 2;
/// A slot is live while its heartbeat is at most this many milliseconds old.
inline constexpr uint32_t kNameServiceLiveMs = 10000;

/// The in-process copy of one slot, with its index and whether it was live when read.
class NameServiceEntry {
public:
    int32_t index = 0;
    int32_t valid = 0;
    char name[kNameServiceNameSize] = {};     // always zero-terminated
    char16_t url[kNameServiceURLUnits] = {};  // always zero-terminated
    uint32_t magic = kNameServiceMagic;
    int32_t reserved = 0;
    uint32_t heartbeat = 0;  // CvTickCount of the owner's last refresh
    int32_t state = kNameServiceState;

    /// The name.
    CvString GetName() const;
    /// Sets the name, cut to 511 bytes.
    void SetName(const char* text);
    /// The URL as 8-bit text (the low 8 bits of each unit).
    std::string GetURLText() const;
    /// Sets the URL from 8-bit text, cut to 511 characters.
    void SetURL(const char* text);
    /// Writes the slot's 2048 bytes (reserved bytes zero).
    void Encode(uint8_t* slot) const;
    /// Reads the slot fields from 2048 bytes; index and valid are left alone.
    void Decode(const uint8_t* slot);
};

/// 1 when a slot with this magic and heartbeat is live at `now` (CvTickCount): the magic matches
/// and the heartbeat lies at most 10000 ms before now (or as far after it, since the owner may
/// refresh between the reader's clock reading and its copy). Wrap-safe.
[[nodiscard]] int NameServiceIsLive(uint32_t magic, uint32_t heartbeat, uint32_t now);

class NameService {
public:
    /// Opens the block for update, else creates it and writes its header. When neither works every
    /// operation finds nothing.
    NameService();
    /// Closes the stream; the block stays for the other processes.
    ~NameService();
    NameService(const NameService&) = delete;
    NameService& operator=(const NameService&) = delete;

    /// Number of slots in use: the header's count (version 2 and above) or 500, clamped to what the
    /// mapped window holds; 0 without a block.
    int SlotCount() const { return slot_count_; }
    /// Index of the first live slot at or after start whose name is exactly `name`; -1 for a null
    /// name, a start outside the slots, or no match.
    int FindByName(const char* name, int start) const;
    /// Copies slot `index` into the entry, sets its index and its valid flag (live now) and returns
    /// the valid flag. An index outside the slots leaves the entry alone and returns its valid flag.
    int ReadEntry(NameServiceEntry* entry, int index) const;
    /// Copies the 2048 bytes of slot `index` out. 0 for a null buffer, an index outside the slots or
    /// no block.
    int ReadSlot(uint8_t* buffer, int index) const;
    /// Copies 2048 bytes into slot `index`. 0 for null data, an index outside the slots or no block.
    int WriteEntry(const uint8_t* slot, int index);
    /// Zeroes slot `index`; indices of 0 and below are ignored. Returns 1.
    int ClearSlot(int index);
    /// Flushes the block's stream; 1.
    int Flush();

    /// The process-wide name service (null before the courier services start and after they stop).
    static NameService* Instance();
    /// Sets the process-wide name service; the caller keeps ownership.
    static void SetInstance(NameService* names);

private:
    std::unique_ptr<CvIO> stream_;
    uint8_t* block_ = nullptr;
    int slot_count_ = 0;
};

/// 1 when the name service has a live slot of that name.
int CvIsApplicationRegistered(const char* name);
