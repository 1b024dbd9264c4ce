// Helpers the bridge's scene formats share: a bounds-checked cursor over the bytes of a file, the
// read conventions (target model, actor, finishing) and the image node that a
// texture map adds to a shader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CvIO;
class CvModel;
class CvScene;
class Shader;

/// Reads fields from a byte range in one byte order. Reads past the end fail, deliver zeros and
/// leave the cursor at the end; nothing is ever read outside [begin, end).
class LWCursor {
public:
    LWCursor() = default;
    LWCursor(const uint8_t* data, size_t size, bool bigEndian) : data_(data), size_(size), big_(bigEndian) {}

    size_t Pos() const { return pos_; }
    size_t Size() const { return size_; }
    size_t Left() const { return size_ - pos_; }
    bool AtEnd() const { return pos_ >= size_; }
    bool BigEndian() const { return big_; }
    const uint8_t* Data() const { return data_; }
    /// Moves to p, clamped to the end.
    void Seek(size_t p) { pos_ = p < size_ ? p : size_; }
    /// Skips n bytes; false (cursor at the end) when fewer are left.
    bool Skip(uint64_t n) {
        if (n > Left()) {
            pos_ = size_;
            return false;
        }
        pos_ += static_cast<size_t>(n);
        return true;
    }
    /// A cursor over the next n bytes, clamped to what is left; this cursor moves past them.
    LWCursor Sub(uint64_t n) {
        const size_t take = n > Left() ? Left() : static_cast<size_t>(n);
        LWCursor sub(data_ + pos_, take, big_);
        pos_ += take;
        return sub;
    }

    bool Bytes(void* out, size_t n) {
        if (n > Left()) {
            std::memset(out, 0, n);
            pos_ = size_;
            return false;
        }
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool U8(uint8_t& out) { return Bytes(&out, 1); }
    bool U16(uint16_t& out) {
        uint8_t b[2];
        const bool ok = Bytes(b, 2);
        out = big_ ? static_cast<uint16_t>((b[0] << 8) | b[1]) : static_cast<uint16_t>(b[0] | (b[1] << 8));
        return ok;
    }
    bool I16(int16_t& out) {
        uint16_t u = 0;
        const bool ok = U16(u);
        out = static_cast<int16_t>(u);
        return ok;
    }
    bool U32(uint32_t& out) {
        uint8_t b[4];
        const bool ok = Bytes(b, 4);
        out = big_ ? (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]
                   : (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
        return ok;
    }
    bool I32(int32_t& out) {
        uint32_t u = 0;
        const bool ok = U32(u);
        out = static_cast<int32_t>(u);
        return ok;
    }
    bool F32(float& out) {
        uint32_t u = 0;
        const bool ok = U32(u);
        std::memcpy(&out, &u, 4);
        return ok;
    }
    /// Four characters as a big-endian code ("FORM" = 0x464F524D).
    bool Id(uint32_t& out) {
        uint8_t b[4];
        const bool ok = Bytes(b, 4);
        out = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        return ok;
    }
    /// A NUL-terminated text of which at most maxLook bytes are looked at; the cursor moves past
    /// the NUL, or past the bytes looked at when none came. Returns false when no NUL was found.
    bool CString(std::string& out, size_t maxLook) {
        const size_t look = maxLook < Left() ? maxLook : Left();
        const uint8_t* start = data_ + pos_;
        const void* nul = std::memchr(start, 0, look);
        const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : look;
        out.assign(reinterpret_cast<const char*>(start), n);
        pos_ += nul ? n + 1 : n;
        return nul != nullptr;
    }
    /// A LightWave S0 text: NUL-terminated, padded to an even length.
    bool S0(std::string& out) {
        const size_t start = pos_;
        const bool ok = CString(out, Left());
        if ((pos_ - start) % 2 != 0)
            Skip(1);
        return ok;
    }
    /// A LightWave variable-length index: 2 bytes below 0xFF00, else 4 bytes whose low 24 bits
    /// are the index.
    bool VX(uint32_t& out) {
        if (Left() >= 1 && data_[pos_] == 0xFF) {
            uint32_t v = 0;
            const bool ok = U32(v);
            out = v & 0xFFFFFF;
            return ok;
        }
        uint16_t v = 0;
        const bool ok = U16(v);
        out = v;
        return ok;
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool big_ = false;
};

/// A four-character code as a number, for switch labels: LWId("FORM").
constexpr uint32_t LWId(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}
/// The code as text.
std::string LWIdText(uint32_t id);

/// Reads the stream from offset to its end into out. Returns 1, or 0 for a null stream or one that
/// cannot be positioned (out is then empty).
[[nodiscard]] int LWReadStream(CvIO* stream, uint64_t offset, std::vector<uint8_t>& out);

/// The model a reader fills: with the option "Clump" nonzero the scene's first model (a new one
/// when the scene has none), else a new model the scene owns. Either way a new model actor
/// showing it joins the scene.
CvModel* LWBeginModel(CvScene* scene, const char* options);
/// The finishing step of every reader: creases marked at cosine 0.5 (absolute), normals smoothed
/// at 0.4.
void LWFinishModel(CvModel* model);

/// Names to values for the readers' look-ups of the parts, surfaces and shaders a file names once
/// per chunk: an open-addressed hash table over the names' bytes, the names copied into blocks the
/// table owns. An entry costs no heap block of its own, and the table goes away whole, so a file of
/// many layers or surfaces is read and let go in time proportional to their number.
template <class Value>
class LWNameTable {
public:
    /// The value stored under name, null when there is none.
    Value* Find(std::string_view name) const {
        if (slots_.empty())
            return nullptr;
        Slot* slot = SlotOf(name, Hash(name));
        return slot->name ? &slot->value : nullptr;
    }
    /// The value stored under name; value is stored when there was none (second: true then), an
    /// earlier one stays.
    std::pair<Value*, bool> Insert(std::string_view name, Value value) {
        Grow(used_ + 1);
        const uint64_t hash = Hash(name);
        Slot* slot = SlotOf(name, hash);
        if (slot->name)
            return {&slot->value, false};
        *slot = Slot{Keep(name), static_cast<uint32_t>(name.size()), hash, std::move(value)};
        ++used_;
        return {&slot->value, true};
    }
    /// Room for n names in all.
    void Reserve(size_t n) { Grow(n); }

private:
    struct Slot {
        const char* name = nullptr;  // null: free
        uint32_t length = 0;
        uint64_t hash = 0;
        Value value{};
    };
    static constexpr size_t kNameBlock = 64 * 1024;

    static uint64_t Hash(std::string_view name) {
        uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a, then mixed: short names differ in a byte or two
        for (unsigned char c : name)
            h = (h ^ c) * 0x100000001B3ull;
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 32);
    }
    Slot* SlotOf(std::string_view name, uint64_t hash) const {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.name || (slot.hash == hash && std::string_view(slot.name, slot.length) == name))
                return const_cast<Slot*>(&slot);
        }
    }
    // Keeps the table at most half full.
    void Grow(size_t n) {
        size_t count = slots_.empty() ? 16 : slots_.size();
        while (2 * n > count)
            count *= 2;
        if (count == slots_.size())
            return;
        std::vector<Slot> grown(count);
        for (Slot& slot : slots_) {
            if (!slot.name)
                continue;
            size_t i = slot.hash & (count - 1);
            while (grown[i].name)
                i = (i + 1) & (count - 1);
            grown[i] = std::move(slot);
        }
        slots_.swap(grown);
    }
    // A copy of the name in the table's blocks (names longer than a block get one of their own).
    const char* Keep(std::string_view name) {
        const size_t bytes = name.size() + 1;
        if (bytes > blockLeft_) {
            const size_t size = bytes > kNameBlock ? bytes : kNameBlock;
            blocks_.push_back(std::make_unique<char[]>(size));
            next_ = blocks_.back().get();
            blockLeft_ = size;
        }
        char* copy = next_;
        std::memcpy(copy, name.data(), name.size());
        copy[name.size()] = 0;
        next_ += bytes;
        blockLeft_ -= bytes;
        return copy;
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t blockLeft_ = 0;
};

/// The shaders of a model by name, for readers that look shaders up once per surface or material
/// chunk: a map seeded once from the model's list, so that a file of many surfaces is read in
/// time proportional to their number. Answers as CvModel::FindShader with create would.
class LWShaderTable {
public:
    explicit LWShaderTable(CvModel* model);
    /// The model's first shader named exactly name; a new one of that name (its root's "Name"
    /// display text set) joins the model's list when there is none, in its first empty slot.
    Shader* Named(const std::string& name);
    /// Tells the table about a shader the model gained other than through Named, in the slot
    /// that was empty (filledHole) or a new last one.
    void Note(Shader* shader, bool filledHole);
    /// Room for n more names.
    void Reserve(size_t n) { byName_.Reserve(named_ + n); }

private:
    CvModel* model_;
    LWNameTable<Shader*> byName_;   // name -> the first shader of that name
    size_t named_ = 0;              // names in byName_
    int holes_ = 0;     // empty slots of the model's list, which new shaders fill first
};

/// Adds an image node ("BaseType" "Image", "FileName" the path) to the shader and points the root
/// node's attribute at it with the reference "OutColor". A colour the attribute held before
/// becomes the node's "ColorMultiplier". Touches the shader.
void LWAddImageNode(Shader* shader, const char* attribute, const std::string& fileName);

/// A path read from a file in this system's form: '\' becomes '/', and a drive letter's colon
/// that no separator follows gets one ("C:Images/a.tga" -> "C:/Images/a.tga").
std::string LWPathFromFile(const std::string& path);

/// Sends one diagnostic line of the object reader to the debug log, escaped: it quotes the file's
/// own texts (surface, channel and function names), which whoever wrote the file chose.
void LWDebugLine(const std::string& line);
