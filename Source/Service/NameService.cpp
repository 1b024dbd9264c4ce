/*
 * Maps the shared name-service block into this process and converts its slots to NameServiceEntry
 * values and back. The constructor opens or creates the block, makes sure a header is present and
 * fixes the slot count. Every later access goes through ReadSlot or WriteEntry, which copy one
 * whole 2048-byte slot with the word-wise copies below, so decoding and liveness checks work on a
 * private copy. One process-wide instance is published through an atomic pointer.
 */
#include "NameService.h"
#include "NameService_internal.h"

#include "CvCommon.h"
#include "CvIO.h"
#include "CvIOMemory.h"

#include <atomic>
#include <cstring>

namespace {

// Slot field offsets.
constexpr size_t kNameOffset = 0;
// The name fills bytes 0 to 511, and the URL's 512 two-byte units fill 512 to 1535, so the magic
// starts at 1536.
constexpr size_t kURLOffset = 512;
constexpr size_t kMagicOffset = 1536;
constexpr size_t kReservedOffset = 1540;
constexpr size_t kHeartbeatOffset = 1544;
constexpr size_t kStateOffset = 1548;

// The stream maps the block's first window; no slot may lie beyond it.
constexpr int kMostSlots = static_cast<int>((kCvSharedMemoryWindow - kNameServiceHeaderSize) / kNameServiceSlotSize);

// The liveness window set by the test hook; 0 keeps kNameServiceLiveMs, as LiveWindow shows.
std::atomic<uint32_t> g_live_window_ms{0};
std::atomic<NameService*> g_instance{nullptr};

uint32_t LiveWindow() {
    const uint32_t ms = g_live_window_ms.load(std::memory_order_relaxed);
    return ms ? ms : kNameServiceLiveMs;
}

uint32_t GetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Copies between the shared block and private memory in 8-byte words with relaxed atomic access:
// other threads of this process and other processes copy the same bytes at the same time. Every
// offset used is a multiple of 8 (the block starts a page, header and slots are multiples of 8).
void CopyFromBlock(uint8_t* out, const uint8_t* shared, size_t n) {
    // Each step copies 8 bytes even when fewer remain, so n must be a multiple of 8; the callers
    // pass 8, 520 or 2048.
    for (size_t i = 0; i < n; i += 8) {
        uint64_t word = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(const_cast<uint8_t*>(shared + i)))
                            .load(std::memory_order_relaxed);
        std::memcpy(out + i, &word, 8);
    }
}

void CopyToBlock(uint8_t* shared, const uint8_t* in, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
        uint64_t word;
        std::memcpy(&word, in + i, 8);
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(shared + i)).store(word, std::memory_order_relaxed);
    }
}

// Built in private memory and copied in with the word copy, so each 8-byte word lands whole for a
// process reading at the same time.
void WriteHeader(uint8_t* block) {
    uint8_t header[kNameServiceHeaderSize] = {};
    PutLE32(header, kNameServiceVersion);
    PutLE32(header + 4, static_cast<uint32_t>(kNameServiceSlotCount));
    CopyToBlock(block, header, sizeof header);
}

}  // namespace

CvString NameServiceEntry::GetName() const {
    return CvString(name);
}

// A null text leaves an empty name; strnlen stops at 511, so byte 511 keeps the zero from memset.
void NameServiceEntry::SetName(const char* text) {
    std::memset(name, 0, sizeof name);
    if (text)
        std::memcpy(name, text, strnlen(text, sizeof name - 1));
}

std::string NameServiceEntry::GetURLText() const {
    std::string text;
    for (size_t i = 0; i < kNameServiceURLUnits && url[i]; ++i)
        text.push_back(static_cast<char>(url[i] & 0xFF));
    return text;
}

// Each byte widens as unsigned, so byte 0xE9 becomes unit 0x00E9, not a sign-extended value.
void NameServiceEntry::SetURL(const char* text) {
    std::memset(url, 0, sizeof url);
    for (size_t i = 0; text && text[i] && i < kNameServiceURLUnits - 1; ++i)
        url[i] = static_cast<char16_t>(static_cast<uint8_t>(text[i]));
}

void NameServiceEntry::Encode(uint8_t* slot) const {
    std::memset(slot, 0, kNameServiceSlotSize);
    std::memcpy(slot + kNameOffset, name, strnlen(name, kNameServiceNameSize - 1));
    // Each unit is written low byte first at 512 + 2i. The loop stops at the first zero unit or
    // after 511 units, and the earlier memset supplies the terminator.
    for (size_t i = 0; i < kNameServiceURLUnits - 1 && url[i]; ++i) {
        slot[kURLOffset + 2 * i] = static_cast<uint8_t>(url[i]);
        slot[kURLOffset + 2 * i + 1] = static_cast<uint8_t>(url[i] >> 8);
    }
    PutLE32(slot + kMagicOffset, magic);
    PutLE32(slot + kReservedOffset, static_cast<uint32_t>(reserved));
    PutLE32(slot + kHeartbeatOffset, heartbeat);
    PutLE32(slot + kStateOffset, static_cast<uint32_t>(state));
}

void NameServiceEntry::Decode(const uint8_t* slot) {
    std::memset(name, 0, sizeof name);
    // Bounding strnlen at 511 keeps a name with no zero inside its 512 bytes from running past the
    // field; such a name is cut to 511 bytes and terminated.
    std::memcpy(name, slot + kNameOffset, strnlen(reinterpret_cast<const char*>(slot + kNameOffset), sizeof name - 1));
    std::memset(url, 0, sizeof url);
    for (size_t i = 0; i < kNameServiceURLUnits - 1; ++i) {
        const char16_t unit = static_cast<char16_t>(slot[kURLOffset + 2 * i] | slot[kURLOffset + 2 * i + 1] << 8);
        if (!unit)
            break;
        url[i] = unit;
    }
    magic = GetLE32(slot + kMagicOffset);
    reserved = static_cast<int32_t>(GetLE32(slot + kReservedOffset));
    heartbeat = GetLE32(slot + kHeartbeatOffset);
    state = static_cast<int32_t>(GetLE32(slot + kStateOffset));
}

int NameServiceIsLive(uint32_t magic, uint32_t heartbeat, uint32_t now) {
    const int64_t window = LiveWindow();
    // Casting the wrapped difference to int32 makes it signed: heartbeat 0xFFFFFF00 with now
    // 0x00000100 gives age 512, which is live, while a heartbeat 20000 ms after now gives -20000,
    // outside plus or minus 10000.
    const int64_t age = static_cast<int32_t>(now - heartbeat);
    return magic == kNameServiceMagic && age <= window && age >= -window ? 1 : 0;
}

NameService::NameService() : stream_(std::make_unique<CvIO>()) {
    // UPDATE attaches to a block another process already made; only when that fails is the block
    // created, and the header is written only in that case.
    if (!stream_->Open(kNameServiceURL, CVIO_UPDATE)) {
        if (!stream_->Open(kNameServiceURL, CVIO_CREATE))
            return;
        WriteHeader(static_cast<uint8_t*>(stream_->MappedData()));
    }
    block_ = static_cast<uint8_t*>(stream_->MappedData());
    if (!block_)
        return;
    uint8_t header[8];
    CopyFromBlock(header, block_, sizeof header);
    // A block that another process has only just made may not have its header yet; every process
    // writes the same one.
    if (GetLE32(header) == 0 && GetLE32(header + 4) == 0) {
        WriteHeader(block_);
        CopyFromBlock(header, block_, sizeof header);
    }
    const uint32_t version = GetLE32(header);
    // At version 1 or below, the count field is ignored and 500 slots are assumed. The count is
    // read as signed, so 0xFFFFFFFF becomes -1 and clamps to 0, and any count above kMostSlots is
    // cut so that no slot lies outside the mapped window.
    const int64_t count = version > 1 ? static_cast<int32_t>(GetLE32(header + 4)) : kNameServiceOldSlotCount;
    slot_count_ = static_cast<int>(count < 0 ? 0 : count > kMostSlots ? kMostSlots : count);
}

NameService::~NameService() = default;

int NameService::FindByName(const char* name, int start) const {
    if (!name || !block_ || start < 0 || start >= slot_count_)
        return -1;
    // The clock is read once, so every slot in the scan is judged against the same instant.
    const uint32_t now = CvTickCount();
    NameServiceEntry entry;
    for (int i = start; i < slot_count_; ++i) {
        uint8_t slot[kNameServiceSlotSize];
        ReadSlot(slot, i);
        entry.Decode(slot);
        if (NameServiceIsLive(entry.magic, entry.heartbeat, now) && std::strcmp(entry.name, name) == 0)
            return i;
    }
    return -1;
}

int NameService::ReadEntry(NameServiceEntry* entry, int index) const {
    if (!entry)
        return 0;
    uint8_t slot[kNameServiceSlotSize];
    if (!ReadSlot(slot, index))
        return entry->valid;
    entry->Decode(slot);
    entry->index = index;
    entry->valid = NameServiceIsLive(entry->magic, entry->heartbeat, CvTickCount());
    return entry->valid;
}

int NameService::ReadSlot(uint8_t* buffer, int index) const {
    if (!buffer || !block_ || index < 0 || index >= slot_count_)
        return 0;
    // Slot i starts at 520 + 2048 * i, so index 2 starts at 4616.
    CopyFromBlock(buffer, block_ + kNameServiceHeaderSize + kNameServiceSlotSize * static_cast<size_t>(index),
                  kNameServiceSlotSize);
    return 1;
}

int NameService::WriteEntry(const uint8_t* slot, int index) {
    if (!slot || !block_ || index < 0 || index >= slot_count_)
        return 0;
    CopyToBlock(block_ + kNameServiceHeaderSize + kNameServiceSlotSize * static_cast<size_t>(index), slot,
                kNameServiceSlotSize);
    return 1;
}

int NameService::ClearSlot(int index) {
    // The result of WriteEntry is not checked, so an index past the slots also returns 1 with
    // nothing written.
    if (index <= 0)
        return 1;
    static const uint8_t kZeros[kNameServiceSlotSize] = {};
    WriteEntry(kZeros, index);
    return 1;
}

int NameService::Flush() {
    return stream_->Flush();
}

NameService* NameService::Instance() {
    // The load and the store in SetInstance are sequentially consistent, so a thread that sees the
    // pointer also sees the NameService built before it was stored.
    return g_instance.load();
}

void NameService::SetInstance(NameService* names) {
    g_instance.store(names);
}

int CvIsApplicationRegistered(const char* name) {
    NameService* names = NameService::Instance();
    if (!names)
        return 0;
    NameServiceEntry entry;
    const int index = names->FindByName(name, 0);
    // FindByName has already checked liveness; ReadEntry checks again with a fresh clock reading,
    // so a slot that expired between the two calls counts as unregistered.
    return index >= 0 && names->ReadEntry(&entry, index) ? 1 : 0;
}

void NameServiceSetLiveWindowForTesting(uint32_t ms) {
    g_live_window_ms.store(ms);
}
