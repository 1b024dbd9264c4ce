// The "memory:" kind of CvIO: a named shared-memory object seen through one 1 MiB window.
//
// Mapping byte 0..3 hold the data length (32-bit little-endian); stream position p is mapping byte
// p + 4. Processes share the object without a lock at this level.
//
// POSIX shared memory outlives the processes that use it, where the named mappings this code was
// designed for vanish with their last user. Every open stream therefore holds a shared flock() on
// the object, and the last one to close removes the object. An object that nobody holds is left
// over from processes that ended without closing: opening it to read or update fails as if it did
// not exist; creating it starts it afresh (zeroed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

enum class CvSharedAccess { kRead, kCreate, kUpdate };

/// How long an open keeps trying while another process holds the object exclusively (2000 ms
/// unless set; tests whose own thread may be descheduled lengthen it). Returns the previous value.
int CvSharedMappingSetLockPatienceForTesting(int ms);

class CvSharedMapping {
public:
    CvSharedMapping() = default;
    ~CvSharedMapping() { Close(); }
    CvSharedMapping(const CvSharedMapping&) = delete;
    CvSharedMapping& operator=(const CvSharedMapping&) = delete;

    /// Opens the object of the system name `url` (see CvSharedMemoryName). kCreate creates it when
    /// missing (or left over) and sets the data length to 0; kRead and kUpdate need a live object.
    /// The object must belong to this user; it is kept at mode 0600. On success the position is 0
    /// and the first window is mapped: 1. On failure nothing stays open: 0.
    [[nodiscard]] int Open(const char* url, CvSharedAccess access);
    /// Unmaps and closes everything. The object stays while other streams (of any process) hold
    /// it; the last one removes it.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    /// Removes the object's name when no other stream (of any process) holds it, as Close would,
    /// and leaves the mapping open (see CvSharedMemoryLeave).
    void RemoveIfLastUser() const;

    /// Copies up to n bytes from the position, stopping at the data length; returns the bytes copied.
    size_t Read(void* buffer, size_t n);
    /// Copies n bytes to the position (writable opens only), stopping at the end of the object; the
    /// data length grows to the new position. Returns the bytes copied.
    size_t Write(const void* data, size_t n);
    /// whence 0 relative, 2 from the data length (offset ignored), 4 absolute; other values keep the
    /// position. A target outside the object fails (0) and keeps the position. 1 when mapped.
    [[nodiscard]] int Seek(int64_t offset, int whence);
    uint64_t Tell() const { return position_; }
    /// The data length word as it stands now (another process may change it at any time).
    uint32_t Length() const;
    /// Start of the current window (mapping byte 0 right after opening), or null when closed.
    void* MappedData() const { return window_; }

private:
    [[nodiscard]] int MapWindowFor(uint64_t position);
    void SetLength(uint32_t length);

    // Adds the mapping to the list of those open (CvSharedMemoryLeave), or takes it out.
    void Listed(bool open);
    friend void CvSharedMemoryLeave();

    int fd_ = -1;
    std::string name_;  // the object's POSIX name while open
    CvSharedMapping* prev_open_ = nullptr;  // in the list of mappings open, while listed
    CvSharedMapping* next_open_ = nullptr;
    pid_t opener_ = 0;  // the process that opened it
    bool writable_ = false;
    uint8_t* length_view_ = nullptr;  // first page of the object, holding the length word
    uint8_t* window_ = nullptr;
    uint64_t window_base_ = 0;  // mapping offset of window_
    uint64_t position_ = 0;
};

class CvIOKind;
struct CvIOState;
enum CvIOURLKind : int;
/// Factory of the "memory:" kind for CvIO's kind table.
std::unique_ptr<CvIOKind> CvCreateMemoryKind(CvIOState& state, CvIOURLKind kind);
