// The shared mesh block the Softimage bridge and the paint application hand each other: a header
// of counts and 29 region slots, the model and material records, the per-triangle and per-vertex
// arrays, then the picture data. All numbers are little-endian; every slot holds an offset from
// the block's start (addresses of one process mean nothing in the other). The block comes from
// another program, so the reader checks every count, offset, length and map in 64 bits before it
// reads anything through them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kMeshBlockHeaderBytes = 168;
inline constexpr size_t kMeshBlockModelBytes = 36;
inline constexpr size_t kMeshBlockMaterialBytes = 10496;
inline constexpr size_t kMeshBlockMapBytes = 2092;
inline constexpr int kMeshBlockSlots = 29;
inline constexpr int kMeshBlockMaps = 5;
/// Largest block, and largest map side, the peer accepts.
inline constexpr uint64_t kMaxMeshBlockBytes = 1ull << 30;
inline constexpr int32_t kMaxMapSide = 65536;
/// The system name of the block.
inline constexpr const char* kMeshBlockName = "MarrowMMF_MaxMesh";

/// One picture of a material: width × height pixels, rows as stored.
struct MeshBlockPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;            // 24 or 8
    std::vector<uint8_t> pixels;  // width × height × bits / 8 bytes
};

struct MeshBlockMaterialInfo {
    std::string name;
    uint32_t colour = 0;
    std::array<MeshBlockPicture, kMeshBlockMaps> maps;  // maps without pixel data stay empty
};

/// What the peer keeps of a received block.
struct MeshBlockContents {
    int32_t models = 0, vertices = 0, triangles = 0;
    std::vector<MeshBlockMaterialInfo> materials;
    int maps = 0;                               // maps holding pixel data
    std::array<float, 3> first_vertex{};        // vertex 0, when there is one
    std::array<float, 2> first_uv{};            // corner 0 of triangle 0 as (u, v), when there is one
};

/// The slot offsets of the regions for these counts, laid end to end after the header in slot
/// order, and in *end the offset just past the last array.
std::array<uint64_t, kMeshBlockSlots> MeshBlockLayout(int32_t models, int32_t vertices, int32_t triangles,
                                                     int32_t materials, uint64_t* end);

/// Reads a block of size bytes at data. 1 and out filled, or 0 with one line in error.
[[nodiscard]] int ParseMeshBlock(const uint8_t* data, uint64_t size, MeshBlockContents* out, std::string* error);

/// A block of the same layout carrying the given materials with one colour map each (B, G, R,
/// rows bottom-up against the picture), the overwrite byte and the base name (at most 34 bytes).
/// A material without a colour picture gets a 4 × 2 one.
std::vector<uint8_t> BuildReturnBlock(const std::vector<MeshBlockMaterialInfo>& materials, bool overwrite,
                                      const std::string& base_name);

/// A named POSIX shared-memory block of this user (the name rule of CvSharedMemoryName).
class SharedBlock {
public:
    SharedBlock() = default;
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;
    ~SharedBlock() { Close(); }

    /// Opens the block read-only: it must belong to this user, have mode 0600 and hold between a
    /// header and kMaxMeshBlockBytes bytes. 1, or 0 with error set.
    [[nodiscard]] int OpenReadOnly(const char* name, std::string* error);
    /// Creates the block (it must not exist) with mode 0600 and exactly the bytes given, and keeps
    /// it mapped and locked (the creator's advisory lock, until Close). 1, or 0 with error set
    /// (nothing left behind). A name still there is waited for up to wait_ms: the bridge removes
    /// its own block only when it has read our answer that we collected it.
    [[nodiscard]] int Create(const char* name, const std::vector<uint8_t>& bytes, std::string* error,
                             int wait_ms = 0);
    /// Unmaps, closes and lets the lock go; the name stays. May be called twice.
    void Close();
    /// Closes and removes the name when this object created it.
    void Remove();

    const uint8_t* Data() const { return static_cast<const uint8_t*>(view_); }
    uint64_t Size() const { return size_; }
    bool IsOpen() const { return view_ != nullptr; }

private:
    void* view_ = nullptr;
    uint64_t size_ = 0;
    int lock_ = -1;     // the created block's descriptor, holding its lock
    std::string posix_name_;
    bool created_ = false;
};
