/*
 * Reads a LightWave object from an engine stream into an engine scene. TLWOReader takes its import
 * options from the engine when it is made. Read then checks the outer FORM header and hands off by
 * form type to the LWOB, layered LWLO or LWO2 readers, all of which rest on the big-endian value
 * readers and chunk walkers here. Records the import makes live in the reader's zero-filling
 * allocator and hang from meshes and materials while the import runs; the destructor unhooks them
 * before releasing the allocator and the lists. Message logs through the engine and answers 0, so
 * a failing path can return it directly.
 */
#include "lwo_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lwo_module.h"
#include "ox_api.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

constexpr int kBaseChannelFlags = 0x4001;  // texture channel 0's flag word
// ReadSRFS sets this bit in each new surface's channel 0 flag word.
constexpr int kChannelModulate = 0x8;
constexpr int kZeroedBlocks = 0xFFFF;      // allocator mode: bit 0 asks for zero-filled blocks

}  // namespace

// Text up to the first zero byte, or the whole body when it holds no zero.
std::string TextOf(const std::vector<uint8_t>& body) {
    const auto zero = std::find(body.begin(), body.end(), uint8_t{0});
    return std::string(body.begin(), zero);
}

// The swaps are unconditional: they turn the file's big-endian words into host order on a
// little-endian host.
uint32_t SwapU4(uint32_t value) { return __builtin_bswap32(value); }

// memcpy keeps this valid for words at any alignment, such as those inside a vertex table.
void SwapU4InPlace(void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    v = __builtin_bswap32(v);
    std::memcpy(value, &v, sizeof v);
}

uint16_t SwapU2(uint16_t value) { return __builtin_bswap16(value); }

// Takes the four bytes as read and reinterprets the swapped bits as a float.
float SwapF4(uint32_t bits) {
    const uint32_t swapped = __builtin_bswap32(bits);
    float f;
    std::memcpy(&f, &swapped, sizeof f);
    return f;
}

// Compares exactly four bytes; chunk ids carry no terminator.
int ChunkIdEquals(const char* a, const char* b) { return std::memcmp(a, b, 4) == 0 ? 1 : 0; }

// ---- The reader's life ---------------------------------------------------------------------------

TLWOReader::TLWOReader(ox_IOSTREAM* stream, ox_SCENE* scene) : stream_(stream), scene_(scene) {
    // LwoApi must be set before a reader is made. The options are read once here, so changes made
    // during an import do not reach it.
    OX_API* api = LwoApi();
    textures_ = api->GetOptionInt(&kLwoTypeId, "textures", 1);
    allocator_ = api->CreateAllocator(kZeroedBlocks);
    chkwrap_ = api->GetOptionInt(&kLwoTypeId, "chkwrap", 1);
    readUView_ = api->GetOptionInt(&kLwoTypeId, "readUView", 1);
    readSUBD_ = api->GetOptionInt(&kLwoTypeId, "readSUBD", 1);
    meshList_ = api->CreateList();
    // A negative stream size counts as 0, which makes Read fail at the FORM header.
    streamSize_ = stream_ ? std::max(0, stream_->GetSize()) : 0;
}

TLWOReader::~TLWOReader() {
    // The records live in the allocator and in this reader: no mesh or material may point at them
    // once it is gone.
    for (int i = 0; meshList_ && i < meshList_->GetCount(); ++i)
        if (auto* mesh = static_cast<ox_MESH*>(meshList_->Get(i)))
            mesh->SetPluginData(nullptr);
    for (MATERIAL3D* material : madeMaterials_)
        material->SetPluginData(nullptr);
    if (allocator_)
        allocator_->Release();
    for (ox_LIST* list : {tags_, clips_, layers_, surfaces_})
        if (list)
            list->Release();
    for (auto& layer : layerRecords_)
        if (layer->uvPoints)
            layer->uvPoints->Release();
    if (uvPairs_)
        uvPairs_->Release();
    if (meshList_)
        meshList_->Release();
}

// Only materials that are not yet committed are recomputed.
void TLWOReader::DeriveMaterials() {
    for (MATERIAL3D* material : madeMaterials_)
        if (!material->IsCommitted())
            material->OnChanged(0);
}

int TLWOReader::Message(int kind, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut at 1023 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LwoApi()->AddMessageA(kind, text);
    return 0;
}

void* TLWOReader::Zeroed(int bytes) { return allocator_ ? allocator_->AllocZeroed(bytes) : nullptr; }

// An empty text gives null, just as a null one does.
char* TLWOReader::Copy(const char* text) { return allocator_ && text && *text ? allocator_->DupString(text) : nullptr; }

// ---- The stream ----------------------------------------------------------------------------------

int TLWOReader::ReadBytes(void* buffer, int64_t count) {
    // A count of 0 succeeds without touching the stream; a negative count, or one over 2^31 - 1,
    // fails.
    if (count <= 0)
        return count == 0 ? 1 : 0;
    if (count > 0x7FFFFFFF)
        return 0;
    return stream_->Read(buffer, static_cast<int>(count)) == count ? 1 : 0;
}

int64_t TLWOReader::Tell() { return stream_->Tell(); }

int TLWOReader::SeekTo(int64_t position) {
    if (position < 0 || position > 0x7FFFFFFF)
        return 0;
    // A seek from the start also clears the state a short read left.
    stream_->Seek(static_cast<int>(position), 0);
    return stream_->GetError() == 0 ? 1 : 0;
}

uint16_t TLWOReader::ReadU2() {
    uint8_t b[2];
    if (!ReadBytes(b, 2))
        return 0;
    // A failed read gives 0, which looks the same as a stored 0.
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t TLWOReader::ReadU4() {
    uint8_t b[4];
    if (!ReadBytes(b, 4))
        return 0;
    // Example: the bytes 00 00 01 2C give 300.
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

float TLWOReader::ReadF4() {
    uint32_t bits;
    if (!ReadBytes(&bits, 4))
        return 0;
    return SwapF4(bits);
}

void TLWOReader::ReadVec3(float* out) {
    for (int k = 0; k < 3; ++k)
        out[k] = ReadF4();
}

// A variable-length index. Two bytes below FF00 give 0..0xFEFF; a first byte of FF means four
// bytes, whose last three hold the value. Example: FF 01 00 02 gives 0x10002.
int TLWOReader::ReadVX() {
    uint8_t b[2];
    if (!ReadBytes(b, 2))
        return 0;
    if (b[0] != 0xFF)
        return b[0] << 8 | b[1];
    return b[1] << 16 | ReadU2();
}

int TLWOReader::ReadString(std::string* out, int64_t end) {
    out->clear();
    const int64_t at = Tell();
    // The name whole, however long: read in steps up to its zero, never past the end.
    char step[256];
    for (;;) {
        // Each step reads at most 256 bytes and never past end; bytes read after the zero are
        // dropped, and the seek below puts the stream back.
        const int64_t want = std::min<int64_t>(sizeof step, end - (at + static_cast<int64_t>(out->size())));
        const int n = want > 0 ? stream_->Read(step, static_cast<int>(want)) : 0;
        if (n <= 0)
            break;
        const void* zero = std::memchr(step, 0, static_cast<size_t>(n));
        out->append(step, zero ? static_cast<size_t>(static_cast<const char*>(zero) - step) : static_cast<size_t>(n));
        if (zero)
            break;
    }
    const auto length = static_cast<int64_t>(out->size());
    // The text, its zero and a pad byte to an even count.
    const int64_t span = (length + 2) & ~int64_t{1};
    // Clamped to end, and to at when end lies before it.
    SeekTo(std::min(at + span, std::max(at, end)));
    return 1;
}

// ---- Chunks --------------------------------------------------------------------------------------

int TLWOReader::ReadChunkHeader(LwoChunk* chunk, int64_t parentEnd) {
    if (parentEnd - Tell() < 8)
        return 0;
    uint8_t b[8];
    if (!ReadBytes(b, 8))
        return 0;
    std::memcpy(chunk->id, b, 4);
    chunk->size = static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
                  static_cast<uint32_t>(b[6]) << 8 | b[7];
    chunk->start = Tell();
    // The end is clamped to the parent, so an oversized chunk is still read up to its parent's
    // end, and cutShort_ records that it was cut.
    chunk->end = std::min(chunk->start + static_cast<int64_t>(chunk->size), parentEnd);
    if (chunk->end < chunk->start)
        chunk->end = chunk->start;
    if (chunk->start + static_cast<int64_t>(chunk->size) > parentEnd) {
        cutShort_ = 1;
        Message(1, "lwo: chunk %.4s at %lld: size %u runs past the %lld bytes its parent holds", chunk->id,
                static_cast<long long>(chunk->start - 8), chunk->size,
                static_cast<long long>(std::max<int64_t>(0, parentEnd - chunk->start)));
    }
    return 1;
}

int TLWOReader::SkipChunk(const LwoChunk& chunk, int64_t parentEnd) {
    if (!SeekTo(chunk.end))
        return 0;
    // Odd-sized chunks carry one pad byte. A nonzero byte there is taken as the next chunk's first
    // byte, and the stream goes back before it.
    if ((chunk.size & 1) && chunk.end < parentEnd) {
        uint8_t pad = 1;
        if (!ReadBytes(&pad, 1) || pad != 0)
            return SeekTo(chunk.end);
    }
    return 1;
}

int TLWOReader::InsideChunk(const LwoChunk& chunk) { return Tell() < chunk.end ? 1 : 0; }

int TLWOReader::ReadSubChunkHeader(LwoSubChunk* sub, int64_t parentEnd) {
    if (parentEnd - Tell() < 6)
        return 0;
    uint8_t b[6];
    if (!ReadBytes(b, 6))
        return 0;
    std::memcpy(sub->id, b, 4);
    // Sub-chunks carry a 2-byte size in a 6-byte header; an overlong size is clamped to the parent
    // without a message, unlike a chunk's.
    sub->size = static_cast<uint16_t>(b[4] << 8 | b[5]);
    sub->start = Tell();
    sub->end = std::min(sub->start + static_cast<int64_t>(sub->size), parentEnd);
    return 1;
}

int TLWOReader::SkipSubChunk(const LwoSubChunk& sub, int64_t parentEnd) {
    if (!SeekTo(sub.end))
        return 0;
    if ((sub.size & 1) && sub.end < parentEnd) {
        uint8_t pad = 1;
        if (!ReadBytes(&pad, 1) || pad != 0)
            return SeekTo(sub.end);
    }
    return 1;
}

int TLWOReader::InsideSubChunk(const LwoSubChunk& sub) { return Tell() < sub.end ? 1 : 0; }

// ---- Points and surface names ---------------------------------------------------------------------

int TLWOReader::ReadPNTS(ox_MESH* mesh, const LwoChunk& chunk) {
    // Each point is three 4-byte floats; trailing bytes short of a whole point are ignored.
    // Example: size 40 gives 3 points and leaves 4 bytes unread.
    const int64_t count = chunk.size / 12;
    if (count <= 0)
        return 0;
    // Sized before anything is made: a count the bytes left cannot hold is refused whole.
    if (count * 12 > chunk.end - chunk.start || count > 0x7FFFFFFF / 12)
        return Message(1, "lwo: chunk PNTS at %lld: %lld points need more than the %lld bytes left",
                       static_cast<long long>(chunk.start - 8), static_cast<long long>(count),
                       static_cast<long long>(chunk.end - chunk.start));
    if (!mesh->SetVertexCount(static_cast<int>(count), 1) || !mesh->vertices)
        return Message(1, "lwo: no memory for %lld points", static_cast<long long>(count));
    const int bytes = static_cast<int>(count * 12);
    // A short read leaves the rest zero-filled so every point is defined, and the answer of 0
    // reports the shortage.
    const int got = std::max(0, stream_->Read(mesh->vertices, bytes));
    if (got < bytes)
        std::memset(reinterpret_cast<uint8_t*>(mesh->vertices) + got, 0, static_cast<size_t>(bytes - got));
    auto* words = reinterpret_cast<uint8_t*>(mesh->vertices);
    // The float bits were read straight into the vertex table, so they are swapped in place, one
    // word at a time.
    for (int64_t i = 0; i < count * 3; ++i)
        SwapU4InPlace(words + i * 4);
    return got == bytes ? 1 : 0;
}

int TLWOReader::ReadSRFS(const LwoChunk& chunk) {
    std::string name;
    while (InsideChunk(chunk)) {
        // Each name makes one material, duplicates included; the loop stops if reading a name does
        // not move the stream.
        const int64_t before = Tell();
        ReadString(&name, chunk.end);
        MATERIAL3D* material = scene_->CreateMaterial();
        if (material) {
            // Channel 0's flag word gains the modulate bit and keeps its other bits.
            const intptr_t flags = material->GetProperty(kBaseChannelFlags, nullptr);
            material->SetProperty(kBaseChannelFlags, flags | kChannelModulate);
            ++surfaceCount_;
            material->SetName(name.c_str());
            madeMaterials_.push_back(material);
        }
        if (Tell() <= before)
            break;
    }
    return 1;
}

// ---- The file ------------------------------------------------------------------------------------

int TLWOReader::Read() {
    // A null stream, scene, allocator or mesh list makes the whole read fail.
    if (!stream_ || !scene_ || !allocator_ || !meshList_)
        return 0;
    LwoChunk form;
    // The header read clamps the FORM size to the stream size.
    if (!ReadChunkHeader(&form, streamSize_))
        return 0;
    if (!ChunkIdEquals(form.id, "FORM"))
        return 0;
    char type[4];
    if (!ReadBytes(type, 4))
        return 0;
    if (ChunkIdEquals(type, "LWOB")) {
        // Each flavour sets the scene's info 35 to its own literal text before reading.
        scene_->SetInfo(35, reinterpret_cast<intptr_t>("Lightwave Object"));
        return ReadLWOB(form, 0);
    }
    if (ChunkIdEquals(type, "LWLO")) {
        scene_->SetInfo(35, reinterpret_cast<intptr_t>("LW Layered Object"));
        // Top-level LWLO chunks are walked until the form's end; a header that cannot be read ends
        // the read with 0.
        while (Tell() < form.end) {
            LwoChunk chunk;
            if (!ReadChunkHeader(&chunk, form.end))
                return 0;
            if (ChunkIdEquals(chunk.id, "LAYR")) {
                // The layer reads its own chunks and leaves the stream before the next LAYR header
                // or at the end: they are not walked twice, an SRFS among them makes its
                // materials once. A layer whose surfaces end early (its message is logged) does
                // not end the layers after it.
                const int64_t before = chunk.start;
                ReadLWOB(form, 1, &chunk);
                // If ReadLWOB moved the stream past the LAYR header, it has already placed it at
                // the next chunk, so SkipChunk is not called; otherwise LAYR is skipped like any
                // other chunk.
                if (Tell() > before)
                    continue;
            } else if (ChunkIdEquals(chunk.id, "SRFS")) {
                // An SRFS outside a layer makes its materials here and is then skipped to its end.
                ReadSRFS(chunk);
            }
            if (!SkipChunk(chunk, form.end))
                return 0;
        }
        return 1;
    }
    if (ChunkIdEquals(type, "LWO2")) {
        scene_->SetInfo(35, reinterpret_cast<intptr_t>("Lightwave 6.0 Object"));
        const int result = ReadLWO2(form);
        // Vertex maps are applied whatever ReadLWO2 answered, so a partly read object still gets
        // the maps read before the failure.
        ApplyVertexMaps();
        return result;
    }
    // Any other form type is logged and answers 0 through Message.
    return Message(1, "not a LightWave object");
}
