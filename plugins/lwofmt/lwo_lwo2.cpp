// The chunk walk of LWO2 objects: layers, points, polygons, polygon tags, tags and clips.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "lwo_module.h"
#include "lwo_reader.h"
#include "ox_api.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

// Set on a face only for PTCH polygon chunks, and only when readSUBD_ is on.
constexpr int kSubdivisionPatch = 0x800;  // face flag of a subdivision patch face
// Masking keeps the low ten bits, so a count is at most 1023: the word 0x8403 gives a polygon of 3
// points.
constexpr uint16_t kVertexCountBits = 0x3FF;  // the top six bits of a polygon's count are flags
// An image name of 259 bytes plus its zero still fits; 260 bytes or more is refused by ReadClip.
constexpr size_t kClipNameBytes = 260;  // a texture's file name as the engine answers it, with its zero

// Reads a big-endian two-byte value, so bytes 0x01 0x02 give 258; when fewer than two bytes remain
// before end it answers 0 and leaves *at where it was.
int TakeU2(const uint8_t* body, size_t end, size_t* at, int32_t* out) {
    if (*at + 2 > end)
        return 0;
    *out = body[*at] << 8 | body[*at + 1];
    *at += 2;
    return 1;
}

// A number of a TXUV tag's text and the spaces before it; 0 when none follows.
int TakeNumber(const char** text, const char* end, float* out) {
    // std::from_chars does not pass over leading spaces itself, hence this loop; on a parse
    // failure *text is not moved.
    const char* p = *text;
    while (p < end && *p == ' ')
        ++p;
    const auto [next, error] = std::from_chars(p, end, *out);
    if (error != std::errc())
        return 0;
    *text = next;
    return 1;
}

}  // namespace

// A variable-length index: a first byte other than 0xFF means a two-byte index, while 0xFF means
// four bytes whose low three give the index, so FF 01 00 00 reads as 65536. A truncated index
// answers 0 without moving *at.
int TakeVX(const uint8_t* body, size_t end, size_t* at, int32_t* out) {
    if (*at + 2 > end)
        return 0;
    if (body[*at] != 0xFF) {
        *out = body[*at] << 8 | body[*at + 1];
        *at += 2;
        return 1;
    }
    if (*at + 4 > end)
        return 0;
    *out = body[*at + 1] << 16 | body[*at + 2] << 8 | body[*at + 3];
    *at += 4;
    return 1;
}

// A chunk's body after its first skip bytes, read whole. 0 when the stream ends first.
int TLWOReader::ReadBody(const LwoChunk& chunk, int64_t skip, std::vector<uint8_t>* body) {
    // The skip bytes were already taken from the stream, for example the four-byte polygon type of
    // POLS.
    const int64_t length = chunk.end - chunk.start - skip;
    body->clear();
    // An empty or negative remainder is an empty body and counts as success.
    if (length <= 0)
        return 1;
    body->resize(static_cast<size_t>(length));
    if (!ReadBytes(body->data(), length)) {
        // Setting cutShort_ makes ReadLWO2 answer 0 even though its chunk walk goes on;
        // chunk.start - 8 reports where the chunk's 8-byte header began.
        cutShort_ = 1;
        return Message(1, "lwo: chunk %.4s at %lld is cut short", chunk.id, static_cast<long long>(chunk.start - 8));
    }
    return 1;
}

int TLWOReader::ReadLWO2(const LwoChunk& form) {
    OX_API* api = LwoApi();
    tags_ = api->CreateList();
    clips_ = api->CreateList();
    layers_ = api->CreateList();
    if (!tags_ || !clips_ || !layers_)
        return 0;
    // layerRecords_ owns the layer records and layers_ only lists them; this first record is
    // current for chunks that come before any LAYR.
    layerRecords_.push_back(std::make_unique<LwoLayer>());
    current_ = layerRecords_.back().get();
    layers_->Add(current_);
    lines_ = 0;

    int result = 1;
    // Fewer than a header's bytes at the end of the body are padding, not a chunk.
    while (form.end - Tell() >= 8) {
        LwoChunk chunk;
        if (!ReadChunkHeader(&chunk, form.end)) {
            result = 0;
            break;
        }
        const char* id = chunk.id;
        // current_ is null after an unwanted LAYR, so geometry chunks are passed over until the
        // next LAYR picks a wanted layer.
        ox_MESH* mesh = current_ ? current_->mesh : nullptr;
        // Only POLS, VMAD and PTAG can stop the walk; the other readers' answers are not checked.
        int ok = 1;
        if (ChunkIdEquals(id, "TAGS"))
            ReadTags(chunk);
        else if (ChunkIdEquals(id, "SURF"))
            ReadSurface2(chunk);
        else if (ChunkIdEquals(id, "CLIP"))
            ReadClip(chunk);
        else if (ChunkIdEquals(id, "LAYR"))
            ReadLayer(chunk);
        else if (ChunkIdEquals(id, "PNTS") && mesh)
            ReadPNTS(mesh, chunk);
        else if (ChunkIdEquals(id, "POLS") && mesh)
            ok = ReadPolygons(chunk);
        else if (ChunkIdEquals(id, "VMAP") && current_)
            ReadVertexMap(chunk, current_);
        else if (ChunkIdEquals(id, "VMAD") && mesh && mesh->faceCount > 0)
            ok = ReadVmad(chunk, current_);
        else if (ChunkIdEquals(id, "PTAG") && mesh && mesh->faceCount + mesh->polylineCount > 0)
            ok = ReadPolygonTags(chunk);
        // SkipChunk moves to the chunk's end however much its reader consumed.
        if (!ok || !SkipChunk(chunk, form.end)) {
            result = 0;
            break;
        }
    }
    if (cutShort_)
        result = 0;
    // Also after a short read: no face may keep a tag index where its material belongs.
    BuildMaterials();
    // With a layer filter, materials only the left-out layers used are dropped.
    if (LwoLoad().layerFilter >= 0)
        RemoveUnusedMaterials();
    return result;
}

void TLWOReader::RemoveUnusedMaterials() {
    scene_->RemoveUnusedMaterials();
    // Forget the materials the scene deleted.
    ox_LIST* kept = scene_->View(ox_SCENE::kViewMaterials);
    // When the scene answers no material view, every material counts as gone.
    auto gone = [&](MATERIAL3D* m) { return !kept || kept->IndexOf(m) < 0; };
    for (int i = 0; tags_ && i < tags_->GetCount(); ++i)
        if (auto* tag = static_cast<LwoTag*>(tags_->Get(i)); tag && tag->material && gone(tag->material))
            tag->material = nullptr;
    // Pointers to deleted materials are cleared from tags and madeMaterials_ so that nothing later
    // reaches a freed material.
    std::erase_if(madeMaterials_, gone);
}

// A tag's position in tags_ is the tag number that PTAG SURF and TXUV use; an empty name ends the
// list, as the padding after the last name does.
int TLWOReader::ReadTags(const LwoChunk& chunk) {
    std::string name;
    while (InsideChunk(chunk)) {
        ReadString(&name, chunk.end);
        if (name.empty())
            break;
        auto* tag = static_cast<LwoTag*>(Zeroed(sizeof(LwoTag)));
        if (!tag)
            return 0;
        tag->name = Copy(name.c_str());
        tags_->Add(tag);
    }
    return 1;
}

int TLWOReader::ReadClip(const LwoChunk& chunk) {
    // The clip is listed before its subchunks are read, so a clip without STIL stays in clips_
    // with no file name.
    auto* clip = static_cast<LwoClip*>(Zeroed(sizeof(LwoClip)));
    if (!clip)
        return 0;
    // The clip's four-byte index comes before its subchunks; FindClip matches on it.
    clip->index = static_cast<int32_t>(ReadU4());
    clips_->Add(clip);
    LwoSubChunk sub;
    while (InsideChunk(chunk) && ReadSubChunkHeader(&sub, chunk.end)) {
        if (ChunkIdEquals(sub.id, "STIL")) {
            std::string name;
            ReadString(&name, sub.end);
            // "C:Images/wood.tga" names C:/Images/wood.tga.
            if (name.size() >= 2 && name[1] == ':' && (name.size() == 2 || (name[2] != '/' && name[2] != '\\')))
                name.insert(2, 1, '/');
            // A texture's file name is answered to the engine's callers in a field of fixed size:
            // a longer one would come back cut, naming another file.
            if (name.size() >= kClipNameBytes) {
                Message(2, "lwo: clip %d: an image name of %zu bytes is longer than the %zu a texture can keep; the image is left out",
                        clip->index, name.size(), kClipNameBytes - 1);
            } else if (!name.empty()) {
                clip->fileName = Copy(name.c_str());
            }
        }
        if (!SkipSubChunk(sub, chunk.end))
            break;
    }
    return 1;
}

// A linear search: with duplicate clip indexes the first listed clip wins.
LwoClip* TLWOReader::FindClip(int index) const {
    for (int i = 0; clips_ && i < clips_->GetCount(); ++i) {
        auto* clip = static_cast<LwoClip*>(clips_->Get(i));
        if (clip && clip->index == index)
            return clip;
    }
    return nullptr;
}

int TLWOReader::ReadLayer(const LwoChunk& chunk) {
    // For an unwanted layer only the number is read, and SkipChunk passes over the rest.
    const int number = ReadU2();
    if (!IsLayerWanted(number)) {
        current_ = nullptr;
        return 1;
    }
    layerRecords_.push_back(std::make_unique<LwoLayer>());
    LwoLayer* layer = layerRecords_.back().get();
    layer->number = number;
    layer->flags = ReadU2();
    ReadVec3(layer->pivot);
    ReadString(&layer->name, chunk.end);
    layers_->Add(layer);
    current_ = layer;
    // If CreateMesh fails, the layer stays current with no mesh, and ReadLWO2's mesh checks then
    // pass over its points and polygons.
    layer->mesh = scene_->CreateMesh();
    if (layer->mesh) {
        meshList_->Add(layer->mesh);
        layer->mesh->SetName(layer->name.c_str());
        layer->mesh->SetPluginData(layer);
    }
    // The parent number is optional and is read only when two bytes remain in the chunk.
    if (chunk.end - Tell() >= 2)
        layer->parent = ReadU2();
    return 1;
}

int TLWOReader::ReadPolygons(const LwoChunk& chunk) {
    char type[4];
    // A body too short for a type reads nothing and is not an error.
    if (chunk.end - chunk.start < 4 || !ReadBytes(type, 4))
        return 1;
    // Curves and bones become polylines; every other type becomes faces.
    const bool asLines = ChunkIdEquals(type, "CURV") || ChunkIdEquals(type, "BONE");
    const bool patch = ChunkIdEquals(type, "PTCH");
    // Subdivision polygons share the face layout and open as faces; other types' layout is unknown.
    if (ChunkIdEquals(type, "SUBD")) {
        // Told once for the object, however many polygon chunks hold them.
        if (!warnedSubd_)
            Message(2, "the object's subdivision polygons are read as plain faces");
        warnedSubd_ = true;
    } else if (!asLines && !patch && !ChunkIdEquals(type, "FACE") && !ChunkIdEquals(type, "PACH"))
        Message(1, "%.4s:Not supported", type);
    current_->patch = ChunkIdEquals(type, "PACH") ? 1 : 0;

    std::vector<uint8_t> body;
    if (!ReadBody(chunk, 4, &body))
        return 0;
    // Rounding down to an even size keeps every two-byte read inside the body.
    const size_t end = body.size() & ~size_t{1};
    if (end == 0)
        return 1;
    ox_MESH* mesh = current_->mesh;
    const int points = mesh->vertexCount;

    // First pass: where each polygon starts and whether all of its corners name points.
    struct Polygon {
        uint32_t at;      // offset of its first index
        uint16_t count;
    };
    std::vector<Polygon> kept;
    // One entry per polygon record, holding its mesh element or -1, so PTAG polygon numbers still
    // line up after records are left out. faceBase marks where this chunk's entries start: after a
    // first POLS of 10 polygons, PTAG polygon 3 maps through entry 13.
    std::vector<int32_t>& map = asLines ? current_->lineOfPolygon : current_->faceOfPolygon;
    if (!asLines)
        current_->faceBase = map.size();
    // New elements are appended after those earlier chunks made.
    const int32_t first = asLines ? mesh->polylineCount : mesh->faceCount;
    size_t at = 0;
    int dropped = 0;
    while (at + 2 <= end) {
        const uint16_t count = static_cast<uint16_t>((body[at] << 8 | body[at + 1]) & kVertexCountBits);
        // A zero count ends the list, as in padding.
        if (count == 0)
            break;
        at += 2;
        const size_t start = at;
        bool inside = true;
        // A polyline needs at least two points.
        bool sound = !(asLines && count < 2);
        for (int k = 0; k < count; ++k) {
            int32_t index;
            if (!TakeVX(body.data(), end, &at, &index)) {
                inside = false;
                break;
            }
            if (index >= points)
                sound = false;
        }
        if (!inside) {
            Message(1, "lwo: chunk POLS at %lld: a polygon of %d points runs past the chunk's end",
                    static_cast<long long>(chunk.start - 8), count);
            break;
        }
        // A record naming a missing point still takes its place in the map, with -1.
        if (!sound) {
            ++dropped;
            map.push_back(-1);
            continue;
        }
        map.push_back(first + static_cast<int32_t>(kept.size()));
        kept.push_back({static_cast<uint32_t>(start), count});
    }
    if (dropped)
        Message(1, "lwo: chunk POLS at %lld: %d polygons name points beyond the %d points of layer %d and are left out",
                static_cast<long long>(chunk.start - 8), dropped, points, current_->number);
    // PTAG SURF writes line or face materials according to the most recent POLS chunk, even one
    // that kept nothing.
    lines_ = asLines ? 1 : 0;
    if (kept.empty())
        return 1;

    const int total = first + static_cast<int>(kept.size());
    if (asLines) {
        if (!mesh->SetPolylineCount(total, -1, 1))
            return Message(1, "lwo: no memory for %d polylines", total);
    } else {
        if (!mesh->SetFaceCount(total, -1, 1))
            return Message(1, "lwo: no memory for %d faces", total);
        if (patch)
            mesh->CreateFaceFlags();
    }
    // The second pass decodes the indexes again from each kept record's offset; the first pass
    // already proved that they all fit.
    for (size_t p = 0; p < kept.size(); ++p) {
        const int element = first + static_cast<int>(p);
        const int count = kept[p].count;
        int32_t* list = nullptr;
        if (asLines) {
            mesh->SetPolylineSize(element, count);
            list = mesh->polylines ? mesh->polylines[element] : nullptr;
        } else {
            mesh->SetFaceSize(element, count);
            list = mesh->faces ? mesh->faces[element] : nullptr;
            if (patch && readSUBD_ && mesh->faceFlags)
                mesh->faceFlags[element] |= kSubdivisionPatch;
        }
        if (!list)
            continue;
        size_t pos = kept[p].at;
        for (int k = 0; k < count; ++k)
            TakeVX(body.data(), end, &pos, &list[k]);
    }
    return 1;
}

int TLWOReader::ReadPolygonTags(const LwoChunk& chunk) {
    char type[4];
    if (chunk.end - chunk.start < 4 || !ReadBytes(type, 4))
        return 1;
    const bool surf = ChunkIdEquals(type, "SURF");
    const bool txuv = ChunkIdEquals(type, "TXUV");
    if (!surf && !txuv)
        return 1;
    std::vector<uint8_t> body;
    if (!ReadBody(chunk, 4, &body))
        return 0;
    const size_t end = body.size() & ~size_t{1};
    ox_MESH* mesh = current_->mesh;
    size_t at = 0;

    if (surf) {
        const bool toLines = lines_ != 0;
        // The materials array is made on first use.
        if (toLines ? !mesh->lineMaterials : !mesh->faceMaterials) {
            if (toLines)
                mesh->CreateLineMaterials();
            else
                mesh->CreateFaceMaterials();
        }
        uintptr_t* target = toLines ? mesh->lineMaterials : mesh->faceMaterials;
        const std::vector<int32_t>& map = toLines ? current_->lineOfPolygon : current_->faceOfPolygon;
        // Face entries are counted from this layer's latest POLS chunk; line entries from the
        // start.
        const size_t base = toLines ? 0 : current_->faceBase;
        const int32_t limit = toLines ? mesh->polylineCount : mesh->faceCount;
        if (!target)
            return 1;
        int32_t polygon, tag;
        // The walk stops at the first pair that runs past the body.
        while (TakeVX(body.data(), end, &at, &polygon) && TakeU2(body.data(), end, &at, &tag)) {
            const size_t entry = base + static_cast<size_t>(polygon);
            if (entry >= map.size())
                continue;
            const int32_t element = map[entry];
            if (element < 0 || element >= limit)
                continue;  // a polygon that was left out
            // The raw tag number is stored; BuildMaterials later puts materials in its place.
            target[element] = static_cast<uintptr_t>(tag);
        }
        return 1;
    }

    // TXUV: the tag's text gives (u, v) pairs for the polygon's corners.
    int32_t polygon, tag;
    // Unlike SURF, a TXUV tag number is read in the variable-length form.
    while (TakeVX(body.data(), end, &at, &polygon) && TakeVX(body.data(), end, &at, &tag)) {
        if (static_cast<size_t>(polygon) >= current_->faceOfPolygon.size() || tag >= tags_->GetCount())
            continue;
        const int32_t face = current_->faceOfPolygon[static_cast<size_t>(polygon)];
        auto* record = static_cast<LwoTag*>(tags_->Get(tag));
        if (face < 0 || face >= mesh->faceCount || !record || !record->name)
            continue;
        const int corners = mesh->FaceLength(face);
        const char* text = record->name;
        const char* const textEnd = text + std::strlen(text);
        // Corners beyond the pairs the text gives get no coordinate.
        for (int k = 0; k < corners; ++k) {
            float uv[2];
            if (!TakeNumber(&text, textEnd, &uv[0]) || !TakeNumber(&text, textEnd, &uv[1]))
                break;
            // The v axis is flipped: 0.25 becomes 0.75.
            uv[1] = 1 - uv[1];
            if (!current_->uvPoints)
                current_->uvPoints = LwoApi()->CreateARRAY2D();
            if (!current_->uvPoints)
                break;
            int index = 0;
            // Each pair is added to the layer's coordinate array, and its index is tied to the
            // corner.
            current_->uvPoints->Add(uv, &index);
            AddCornerUV(current_, face, k, index);
        }
    }
    return 1;
}

void TLWOReader::AddCornerUV(LwoLayer* layer, int face, int corner, int index) {
    // Entries go on the front of the layer's list, so the newest comes first; a failed allocation
    // drops the coordinate.
    auto* entry = static_cast<LwoCornerUV*>(Zeroed(sizeof(LwoCornerUV)));
    if (!entry)
        return;
    entry->corner = corner;
    entry->face = face;
    entry->index = index;
    entry->next = layer->cornerUVs;
    layer->cornerUVs = entry;
}

