/*
 * Reads, builds and shares mesh blocks. A mesh block is one flat byte block: a header of counts
 * and slot offsets, then per-model, per-material, per-vertex and per-triangle regions, plus pixel
 * data reached by offset. MeshBlockLayout lays the regions out back to back. ParseMeshBlock checks
 * every region, model range, triangle index and picture against the block's size before copying
 * materials out, and BuildReturnBlock writes a materials-only block with one flipped colour
 * picture each. SharedBlock either maps an existing POSIX shared-memory block read-only or
 * creates, locks and fills a new one; Close unmaps and releases the lock, and Remove also unlinks
 * a block this object created.
 */
#include "MeshBlock.h"

#include "CvIOMemory.h"
#include "peer_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>

namespace {

using peer::Fail;
using peer::FixedText;
using peer::Le32;

// A slot number indexes both the offset table at header byte 16 + 4 * slot and RegionOf. Unnamed
// slots are the arrays that follow a named one: 9 and 10 are the other two vertex coordinates, and
// 15 and 16 the other two corner indices.
enum Slot {
    kModels = 0,
    kMaterials = 1,
    kU0 = 2,  // U0, V0, U1, V1, U2, V2
    kVertexX = 8,
    kIndex0 = 14,
    kFlags = 26,
    kMaterialNumber = 28,
};

// Map fields, from the map's start.
constexpr size_t kMapHolds = 2072, kMapData = 2076, kMapHeight = 2080, kMapWidth = 2084, kMapBits = 2088;
// The first of kMeshBlockMaps map entries in a material record, each kMeshBlockMapBytes long.
constexpr size_t kFirstMap = 32;
constexpr size_t kHasMaps = 10492;
// Header bytes holding the overwrite flag and a zero-padded base name of at most 34 characters, as
// BuildReturnBlock writes them.
constexpr size_t kOverwrite = 132, kBaseName = 133, kBaseNameBytes = 35;
// Material name field. BuildReturnBlock copies at most 17 characters, so a zero byte from the
// cleared buffer always follows.
constexpr size_t kNameBytes = 18;

// What one element of each slot's region is, and whether it counts by model, material, vertex or
// triangle.
enum Count { kByModel, kByMaterial, kByVertex, kByTriangle };
struct Region {
    Count count;
    uint64_t bytes;
};
// Models and materials take their record sizes, and the three vertex coordinate arrays take 4
// bytes per vertex. Flags and material number take 2 bytes per triangle, and every other slot
// takes 4 bytes per triangle.
Region RegionOf(int slot) {
    if (slot == kModels)
        return {kByModel, kMeshBlockModelBytes};
    if (slot == kMaterials)
        return {kByMaterial, kMeshBlockMaterialBytes};
    if (slot >= kVertexX && slot < kVertexX + 3)
        return {kByVertex, 4};
    if (slot == kFlags || slot == kMaterialNumber)
        return {kByTriangle, 2};
    return {kByTriangle, 4};
}

int32_t I32(const uint8_t* p) { return static_cast<int32_t>(Le32(p)); }
// Little-endian store, the counterpart of Le32 used when reading.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Picks the count a region scales with; the final return is reached only for a value outside the
// enum.
uint64_t CountOf(Count c, int32_t n, int32_t m, int32_t v, int32_t t) {
    switch (c) {
    case kByModel:
        return static_cast<uint64_t>(n);
    case kByMaterial:
        return static_cast<uint64_t>(m);
    case kByVertex:
        return static_cast<uint64_t>(v);
    case kByTriangle:
        return static_cast<uint64_t>(t);
    }
    return 0;
}

// The map's pixel bytes (24 or 8 bits per pixel, side lengths within limits), or 0 when they are
// not acceptable.
uint64_t PictureBytes(int32_t width, int32_t height, int32_t bits) {
    // Zero serves as the refusal value because any accepted picture has at least one byte. For
    // example, 512 x 256 at 24 bits gives 393216 bytes, and 16 bits is refused. The side limits
    // keep the product far inside 64 bits.
    if (width < 1 || height < 1 || width > kMaxMapSide || height > kMaxMapSide || (bits != 24 && bits != 8))
        return 0;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(bits / 8);
}

// Copies a material's name and colour and every map whose holds field is nonzero. The caller has
// already bounds-checked the record. Each picture's pixels must lie between the header's end and
// the block's end, tested as bytes > size - offset so no sum can wrap. maps counts the pictures
// taken across all materials.
int ParseMaterial(const uint8_t* data, uint64_t size, const uint8_t* record, int index, MeshBlockMaterialInfo* out,
                  int* maps, std::string* error) {
    out->name = FixedText(record, kNameBytes);
    out->colour = Le32(record + 20);
    for (int k = 0; k < kMeshBlockMaps; ++k) {
        const uint8_t* map = record + kFirstMap + static_cast<size_t>(k) * kMeshBlockMapBytes;
        if (I32(map + kMapHolds) == 0)
            continue;
        const std::string where = "material " + std::to_string(index) + " map " + std::to_string(k);
        MeshBlockPicture& picture = out->maps[static_cast<size_t>(k)];
        picture.width = I32(map + kMapWidth);
        picture.height = I32(map + kMapHeight);
        picture.bits = I32(map + kMapBits);
        const uint64_t bytes = PictureBytes(picture.width, picture.height, picture.bits);
        if (bytes == 0)
            return Fail(error, where + ": " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                                   " at " + std::to_string(picture.bits) + " bits is not a picture we take");
        const uint64_t offset = Le32(map + kMapData);
        if (offset < kMeshBlockHeaderBytes || offset > size || bytes > size - offset)
            return Fail(error, where + ": pixel data at " + std::to_string(offset) + " runs past the block's end");
        picture.pixels.assign(data + offset, data + offset + bytes);
        ++*maps;
    }
    return 1;
}

}  // namespace

// Offsets start at the header's end, and each region follows the previous one. For example, with 0
// models, vertices and triangles and 2 materials, every per-triangle slot shares one offset and
// only the materials region takes 2 * kMeshBlockMaterialBytes. end receives the first byte after
// the last region, where picture data can start.
std::array<uint64_t, kMeshBlockSlots> MeshBlockLayout(int32_t models, int32_t vertices, int32_t triangles,
                                                     int32_t materials, uint64_t* end) {
    std::array<uint64_t, kMeshBlockSlots> offsets{};
    uint64_t at = kMeshBlockHeaderBytes;
    for (int slot = 0; slot < kMeshBlockSlots; ++slot) {
        const Region r = RegionOf(slot);
        offsets[static_cast<size_t>(slot)] = at;
        at += CountOf(r.count, models, materials, vertices, triangles) * r.bytes;
    }
    *end = at;
    return offsets;
}

// Reads the four counts at bytes 0, 4, 8 and 12 and the slot offsets from byte 16. Each region is
// checked to fit within size before anything inside it is read. Models, triangle corners and
// materials are then checked in that order, and out is replaced only when all of them pass.
int ParseMeshBlock(const uint8_t* data, uint64_t size, MeshBlockContents* out, std::string* error) {
    if (size < kMeshBlockHeaderBytes)
        return Fail(error, "block of " + std::to_string(size) + " bytes is shorter than its header");
    const int32_t n = I32(data), v = I32(data + 4), t = I32(data + 8), m = I32(data + 12);
    if (n < 0 || v < 0 || t < 0 || m < 0)
        return Fail(error, "negative count in the block header");
    std::array<uint64_t, kMeshBlockSlots> offset{};
    for (int slot = 0; slot < kMeshBlockSlots; ++slot) {
        const Region r = RegionOf(slot);
        const uint64_t at = Le32(data + 16 + 4 * slot);
        const uint64_t bytes = CountOf(r.count, n, m, v, t) * r.bytes;  // below 2^31 × 2^14
        if (at < kMeshBlockHeaderBytes || at > size || bytes > size - at)
            return Fail(error, "region " + std::to_string(slot) + " at " + std::to_string(at) + " of " +
                                   std::to_string(bytes) + " bytes runs past the block's end");
        offset[static_cast<size_t>(slot)] = at;
    }
    MeshBlockContents contents;
    contents.models = n;
    contents.vertices = v;
    contents.triangles = t;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* model = data + offset[kModels] + static_cast<uint64_t>(i) * kMeshBlockModelBytes;
        // Read into 64 bits so first + count cannot overflow. Each model's triangle range
        // [first_t, first_t + mt) and vertex range must lie within the block's totals.
        const int64_t mv = I32(model), mt = I32(model + 4), first_t = I32(model + 8), first_v = I32(model + 12);
        if (mv < 0 || mt < 0 || first_t < 0 || first_v < 0 || first_t + mt > t || first_v + mv > v)
            return Fail(error, "model " + std::to_string(i) + " reaches past the block's arrays");
    }
    for (int32_t j = 0; j < t; ++j)
        for (int c = 0; c < 3; ++c) {
            // Corner c of triangle j sits at 4 * j in slot kIndex0 + c and must be in 0..v-1.
            const int32_t index = I32(data + offset[kIndex0 + static_cast<size_t>(c)] + 4 * static_cast<uint64_t>(j));
            if (index < 0 || index >= v)
                return Fail(error, "triangle " + std::to_string(j) + " names vertex " + std::to_string(index));
        }
    contents.materials.resize(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) {
        const uint8_t* record = data + offset[kMaterials] + static_cast<uint64_t>(i) * kMeshBlockMaterialBytes;
        if (!ParseMaterial(data, size, record, i, &contents.materials[static_cast<size_t>(i)], &contents.maps, error))
            return 0;
    }
    // The first vertex is read only when the coordinate arrays hold at least one element.
    if (v > 0)
        for (int k = 0; k < 3; ++k)
            contents.first_vertex[static_cast<size_t>(k)] = peer::LeFloat(data + offset[kVertexX + static_cast<size_t>(k)]);
    // V is flipped as 1 - v/65536; e.g. a stored 16384 gives 0.75.
    if (t > 0) {
        contents.first_uv[0] = static_cast<float>(I32(data + offset[kU0])) / 65536.0f;
        contents.first_uv[1] = 1.0f - static_cast<float>(I32(data + offset[kU0 + 1])) / 65536.0f;
    }
    *out = std::move(contents);
    return 1;
}

// Builds a block with no models, vertices or triangles and one colour picture per material, stored
// after the layout's end in material order. A material whose first map is empty or not 24-bit gets
// a 4 x 2 pattern whose bytes run 0, 10, 20 and so on. Every picture is stored bottom row first,
// with each pixel's first and third bytes swapped.
std::vector<uint8_t> BuildReturnBlock(const std::vector<MeshBlockMaterialInfo>& materials, bool overwrite,
                                      const std::string& base_name) {
    const int32_t m = static_cast<int32_t>(materials.size());
    uint64_t end = 0;
    const auto offsets = MeshBlockLayout(0, 0, 0, m, &end);
    // Each material's colour picture, turned into B, G, R rows from the last row up.
    std::vector<MeshBlockPicture> pictures;
    uint64_t total = end;
    for (const MeshBlockMaterialInfo& material : materials) {
        MeshBlockPicture in = material.maps[0];
        if (in.pixels.empty() || in.bits != 24) {
            in.width = 4;
            in.height = 2;
            in.bits = 24;
            in.pixels.resize(4 * 2 * 3);
            for (size_t i = 0; i < in.pixels.size(); ++i)
                in.pixels[i] = static_cast<uint8_t>(i * 10);
        }
        MeshBlockPicture out = in;
        const size_t row = static_cast<size_t>(in.width) * 3;
        for (size_t y = 0; y < static_cast<size_t>(in.height); ++y) {
            // Output row y comes from input row height-1-y; with height 2, output row 0 is input
            // row 1.
            const uint8_t* from = in.pixels.data() + (static_cast<size_t>(in.height) - 1 - y) * row;
            uint8_t* to = out.pixels.data() + y * row;
            for (size_t x = 0; x < row; x += 3) {
                to[x] = from[x + 2];
                to[x + 1] = from[x + 1];
                to[x + 2] = from[x];
            }
        }
        total += out.pixels.size();
        pictures.push_back(std::move(out));
    }
    // Zero-filled so the model, vertex and triangle counts, unused fields and name padding all
    // read as zero.
    std::vector<uint8_t> block(total, 0);
    uint8_t* data = block.data();
    // Only the material count is written; bytes 0, 4 and 8 stay 0.
    Put32(data + 12, static_cast<uint32_t>(m));
    for (int slot = 0; slot < kMeshBlockSlots; ++slot)
        Put32(data + 16 + 4 * slot, static_cast<uint32_t>(offsets[static_cast<size_t>(slot)]));
    // One flag byte, then the base name cut to 34 bytes so the zeroed buffer leaves it terminated.
    data[kOverwrite] = overwrite ? 1 : 0;
    std::memcpy(data + kBaseName, base_name.data(), std::min(base_name.size(), kBaseNameBytes - 1));
    uint64_t cursor = end;
    for (size_t i = 0; i < materials.size(); ++i) {
        uint8_t* record = data + offsets[kMaterials] + i * kMeshBlockMaterialBytes;
        std::memcpy(record, materials[i].name.data(), std::min(materials[i].name.size(), kNameBytes - 1));
        Put32(record + 20, materials[i].colour);
        // Marks the record as carrying maps and fills only its first map entry, pointing at this
        // material's pixels. Bits is always 24 because every picture was made 24-bit above.
        record[kHasMaps] = 1;
        uint8_t* map = record + kFirstMap;
        const MeshBlockPicture& picture = pictures[i];
        Put32(map + kMapHolds, 1);
        Put32(map + kMapData, static_cast<uint32_t>(cursor));
        Put32(map + kMapHeight, static_cast<uint32_t>(picture.height));
        Put32(map + kMapWidth, static_cast<uint32_t>(picture.width));
        Put32(map + kMapBits, 24);
        std::memcpy(data + cursor, picture.pixels.data(), picture.pixels.size());
        cursor += picture.pixels.size();
    }
    return block;
}

// Maps an existing block by name, read-only, after checking that it belongs to this effective
// user, has exactly mode 0600 and has a size between the header and kMaxMeshBlockBytes. Any block
// already held is closed first. No lock is taken, and the descriptor is closed once mmap succeeds
// because the mapping stays valid without it.
int SharedBlock::OpenReadOnly(const char* name, std::string* error) {
    Close();
    if (!CvSharedMemoryName(name, &posix_name_))
        return Fail(error, std::string("no shared-memory name for ") + name);
    const int fd = ::shm_open(posix_name_.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return Fail(error, "cannot open block " + posix_name_ + ": " + std::strerror(errno));
    struct stat st;
    int ok = 0;
    if (::fstat(fd, &st) != 0)
        Fail(error, "cannot inspect block " + posix_name_);
    else if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600)
        Fail(error, "block " + posix_name_ + " is not private (owner and mode 0600)");
    else if (static_cast<uint64_t>(st.st_size) < kMeshBlockHeaderBytes ||
             static_cast<uint64_t>(st.st_size) > kMaxMeshBlockBytes)
        Fail(error, "block " + posix_name_ + " of " + std::to_string(st.st_size) + " bytes is not a mesh block");
    else {
        void* view = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED)
            Fail(error, "cannot map block " + posix_name_);
        else {
            view_ = view;
            size_ = static_cast<uint64_t>(st.st_size);
            ok = 1;
        }
    }
    ::close(fd);
    return ok;
}

// Creates the name exclusively, retrying every 2 ms while it already exists until wait_ms has
// passed, so it waits for an earlier block of that name to be removed. It then locks, sets mode
// 0600 whatever the umask left (OpenReadOnly demands it), sizes, maps and fills the block. On any
// failure the new name is closed and unlinked. On success the descriptor stays open as lock_ so
// the lock lasts until Close.
int SharedBlock::Create(const char* name, const std::vector<uint8_t>& bytes, std::string* error, int wait_ms) {
    Close();
    if (bytes.empty() || !CvSharedMemoryName(name, &posix_name_))
        return Fail(error, std::string("no shared-memory name for ") + name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    int fd;
    while ((fd = ::shm_open(posix_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) < 0 &&
           errno == EEXIST && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (fd < 0)
        return Fail(error, "cannot create block " + posix_name_ + ": " + std::strerror(errno));
    // The creator's lock, held while the block lives: a bridge takes a block nobody locks for one
    // whose creator crashed, and removes it.
    void* view = MAP_FAILED;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, 0600) == 0 &&
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0)
        view = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        ::shm_unlink(posix_name_.c_str());
        return Fail(error, "cannot size or map block " + posix_name_);
    }
    std::memcpy(view, bytes.data(), bytes.size());
    view_ = view;
    size_ = bytes.size();
    lock_ = fd;
    created_ = true;
    return 1;
}

// Unmaps and drops the lock but leaves the shared-memory name, so a created block stays reachable
// by readers. Each step is guarded, so Close can run again on an already closed object.
void SharedBlock::Close() {
    if (view_)
        ::munmap(view_, static_cast<size_t>(size_));
    view_ = nullptr;
    size_ = 0;
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
}

// Unlinks only when this object created the block, so Remove on a block opened with OpenReadOnly
// leaves the block in place.
void SharedBlock::Remove() {
    Close();
    if (created_)
        ::shm_unlink(posix_name_.c_str());
    created_ = false;
}
