// The named shared-memory block that carries the selected models to the paint application and
// the painted maps back. It is a POSIX shared-memory object of this user, named by the rule both
// programs use: "/cv-<uid>-[<namespace>-]MarrowMMF_MaxMesh", the namespace coming from the
// environment variable CORVANE_SHM_NAMESPACE when it is set.
#pragma once

#include <cstdint>
#include <string>

class SharedMeshBlock {
public:
    /// The block's base name, as the paint application knows it.
    static constexpr const char* kName = "MarrowMMF_MaxMesh";

    /// How Create failed.
    enum CreateResult { kCreated, kExists, kFailed };

    SharedMeshBlock() = default;
    SharedMeshBlock(const SharedMeshBlock&) = delete;
    SharedMeshBlock& operator=(const SharedMeshBlock&) = delete;
    ~SharedMeshBlock() { Close(); }

    /// The system name of the block; empty when it cannot be formed.
    static std::string SystemName();

    /// Creates the block with exactly size zero bytes, for this user only (mode 0600), and holds
    /// an advisory lock on it until it is closed. A block of that name already there is left alone
    /// (kExists) unless it is this user's and unlocked: its creator has gone without closing it,
    /// and it is removed and made anew.
    [[nodiscard]] CreateResult Create(uint64_t size);
    /// What stands in the way when Create answered kExists: the object's path, whose it is and what
    /// to do about it, in lines for the user.
    static std::string DescribeExisting();
    /// Opens the block another program made: it must be this user's, mode 0600, and hold at least
    /// one byte. 1, or 0 (nothing open).
    [[nodiscard]] int Open();
    /// Maps the whole block for reading and writing. 1, or 0.
    [[nodiscard]] int Map();
    /// Drops the mapping; the block stays open.
    void Unmap();
    /// Unmaps and closes; a block this object created loses its name as well (the other program
    /// has its own handle if it still needs the data). May be called twice.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    uint8_t* View() const { return view_; }
    uint64_t Size() const { return size_; }

private:
    int fd_ = -1;
    uint8_t* view_ = nullptr;
    uint64_t size_ = 0;
    std::string name_;
    bool created_ = false;
};
