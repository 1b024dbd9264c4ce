// Per-point maps of LWO2 layers: texture coordinates (with their per-corner corrections), colours
// and weights, and the move of each layer's origin to its pivot.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lwo_module.h"
#include "lwo_reader.h"
#include "ox_api.h"
#include "ox_math.h"
#include "ox_mesh.h"
#include "ox_objects.h"

namespace {

// Also the offset step between weight arrays: ApplyVertexMaps gives the n-th weight map it meets
// the id kWeightArrays + n.
constexpr int kWeightArrays = 1100;  // the first weight array's id
// The face-list id handed to GetFaceList to reach a face's texture corner list.
constexpr int kTexFaces = 900;

// Reads one four-byte float through SwapF4 and advances *at by 4. With fewer than 4 bytes left
// before end it returns 0 and leaves *at and *out unchanged.
int TakeF4(const uint8_t* body, size_t end, size_t* at, float* out) {
    if (*at + 4 > end)
        return 0;
    uint32_t bits;
    std::memcpy(&bits, body + *at, 4);
    *out = SwapF4(bits);
    *at += 4;
    return 1;
}

// The S0 name at the body's start, kept whole, and the offset after its zero and pad byte.
size_t TakeName(const std::vector<uint8_t>& body, std::string* name) {
    *name = TextOf(body);
    // S0 names are padded to an even length. A 5-character name takes 5 + 1 zero = 6 bytes, and (5
    // + 2) & ~1 = 6. A 4-character name takes 4 + 1 + 1 pad = 6, and (4 + 2) & ~1 = 6. The min
    // keeps the offset inside the body when the name runs to its end.
    return std::min(body.size(), (name->size() + 2) & ~size_t{1});
}

// Compares exactly four bytes, so both arguments must hold at least four characters; chunk ids
// carry no terminator.
bool IsType(const char* type, const char* id) { return std::memcmp(type, id, 4) == 0; }

// The corner list of face f in the texture faces, made when missing; null when it cannot be.
int32_t* TexFace(ox_MESH* mesh, int f) {
    // Texture faces are created only when the mesh has none yet. A failed creation gives null, and
    // callers then skip that face.
    if (!mesh->texFaces && !mesh->CreateTexFaces(0, 1))
        return nullptr;
    int32_t** list = mesh->GetFaceList(f, kTexFaces);
    return list ? *list : nullptr;
}

}  // namespace

// Parses a VMAP chunk into layer->vertexMaps. It returns 1 whenever reading may go on, including
// for skipped or empty maps. It returns 0 only for a known type whose dimension is not allowed.
int TLWOReader::ReadVertexMap(const LwoChunk& chunk, LwoLayer* layer) {
    // Six bytes are needed for the type and the two-byte dimension; a shorter chunk is ignored.
    if (chunk.end - chunk.start < 6)
        return 1;
    char type[4];
    if (!ReadBytes(type, 4))
        return 1;
    const int dimension = ReadU2();
    const bool uv = IsType(type, "TXUV");
    const bool other = IsType(type, "RGB ") || IsType(type, "RGBA") || IsType(type, "WGHT");
    if (!uv && !other)
        return 1;
    // TXUV needs exactly two values per entry; RGB, RGBA and WGHT accept 1, 3 or 4.
    if (uv ? dimension != 2 : dimension != 1 && dimension != 3 && dimension != 4)
        return 0;
    std::vector<uint8_t> body;
    if (!ReadBody(chunk, 6, &body) || body.empty())
        return 1;  // not even a name: the map is dropped
    LwoVertexMap map;
    std::memcpy(map.type, type, 4);
    map.dimension = dimension;
    size_t at = TakeName(body, &map.name);
    const size_t end = body.size();
    if (at >= end)
        return 1;  // no entries: the map is dropped
    // An entry that would run past the body ends the map.
    const size_t entryBytes = 4 * static_cast<size_t>(dimension);
    int32_t point;
    // TakeVX moves at past the point index first, and only then are the value bytes checked. A
    // truncated last entry therefore adds neither a point nor partial values, which keeps
    // values.size() == points.size() * dimension. That invariant is what ApplyUVMap and
    // ApplyVertexMaps index by.
    while (TakeVX(body.data(), end, &at, &point) && at + entryBytes <= end) {
        map.points.push_back(point);
        for (int k = 0; k < dimension; ++k) {
            float value = 0;
            TakeF4(body.data(), end, &at, &value);
            // The second UV value is stored flipped: a file v of 0.25 is kept as 0.75, and
            // ApplyUVMap uses the stored values unchanged.
            map.values.push_back(uv && k == 1 ? 1 - value : value);
        }
    }
    // Maps are appended in file order, so the backward searches elsewhere find the newest map of a
    // name first.
    layer->vertexMaps.push_back(std::move(map));
    return 1;
}

// Parses a VMAD chunk into layer->vmads. Polygon numbers are turned into faces through
// layer->faceOfPolygon, so the layer's polygons must have been read before this chunk.
int TLWOReader::ReadVmad(const LwoChunk& chunk, LwoLayer* layer) {
    if (chunk.end - chunk.start < 6)
        return 1;
    char type[4];
    if (!ReadBytes(type, 4))
        return 1;
    const int dimension = ReadU2();
    // Only two-value TXUV corrections are kept; any other type is skipped with success.
    if (!IsType(type, "TXUV") || dimension != 2)
        return 1;
    std::vector<uint8_t> body;
    // A body that cannot be read stops the whole read with 0, while an empty body is only skipped.
    if (!ReadBody(chunk, 6, &body))
        return 0;
    if (body.empty())
        return 1;  // not even a name: nothing to correct
    LwoVmad vmad;
    size_t at = TakeName(body, &vmad.name);
    const size_t end = body.size();
    // Without a mesh every face test below fails, so an empty correction list is stored under the
    // name.
    const int32_t faces = layer->mesh ? layer->mesh->faceCount : 0;
    int32_t point, polygon;
    // Each entry is a point index, a polygon index, then u and v. A truncated entry ends the loop,
    // and the entries read so far are still stored.
    while (TakeVX(body.data(), end, &at, &point) && TakeVX(body.data(), end, &at, &polygon)) {
        LwoVmadEntry entry;
        if (!TakeF4(body.data(), end, &at, &entry.u) || !TakeF4(body.data(), end, &at, &entry.v))
            break;
        // Polygon numbers count the layer's polygons in file order; dropped ones have no face.
        if (static_cast<size_t>(polygon) >= layer->faceOfPolygon.size()) {
            // An out-of-range polygon number ends the map, unlike a dropped polygon, which only
            // skips its own entry.
            Message(0, "VMAD:Invalid polygon index");
            break;
        }
        const int32_t face = layer->faceOfPolygon[static_cast<size_t>(polygon)];
        // A negative face marks a polygon that made no face; that entry alone is left out.
        if (face < 0 || face >= faces)
            continue;
        // Flipped as in ReadVertexMap, so corrections and map values share one v convention.
        entry.v = 1 - entry.v;
        entry.face = face;
        entry.point = point;
        vmad.entries.push_back(entry);
    }
    layer->vmads.push_back(std::move(vmad));
    return 1;
}

// Sets texture indices on the faces of material from the UV map named by texture. First every
// corner whose point has a map entry gets one. Then the VMAD corrections of the same name replace
// single corners. Each coordinate pair is added to uvPoints, and the index Add reports is what a
// corner stores.
void TLWOReader::ApplyUVMap(ox_MESH* mesh, const LwoTextureLayer* texture, MATERIAL3D* material,
                            ox_ARRAY2D* uvPoints) {
    OX_API* api = LwoApi();
    if (!texture || !texture->uvMapName) {
        Message(1, "SURF :VMAP - not present");
        return;
    }
    // The mesh's plugin data leads back to its own layer; without that layer or a target array
    // nothing is done.
    auto* own = static_cast<LwoLayer*>(mesh->PluginData());
    if (!own || !uvPoints)
        return;
    const char* name = texture->uvMapName;
    auto findIn = [&](LwoLayer* layer) -> LwoVertexMap* {
        // The newest map of the name.
        for (auto m = layer->vertexMaps.rbegin(); m != layer->vertexMaps.rend(); ++m)
            if (IsType(m->type, "TXUV") && strcasecmp(m->name.c_str(), name) == 0)
                return &*m;
        return nullptr;
    };
    LwoVertexMap* map = findIn(own);
    // A map missing from the mesh's own layer is looked up in the other layers in list order, and
    // the first layer holding one wins.
    for (int i = 0; !map && layers_ && i < layers_->GetCount(); ++i)
        if (auto* layer = static_cast<LwoLayer*>(layers_->Get(i)); layer && layer != own)
            map = findIn(layer);
    if (!map) {
        // The warning lists the own layer's map names newest first as sub-messages, or "No maps"
        // when it has none.
        ox_MESSAGE* entry = api->AddSubMessageF(1, nullptr, u"VMAP with name %hs not found in layer %hs", name, own->name.c_str());
        if (own->vertexMaps.empty())
            api->AddSubMessageF(3, entry, u"%hs", "No maps");
        for (auto m = own->vertexMaps.rbegin(); m != own->vertexMaps.rend(); ++m)
            api->AddSubMessageF(3, entry, u"%hs", m->name.c_str());
        return;
    }
    const LwoVmad* vmad = nullptr;
    // Corrections come only from the own layer, even when the map came from another layer. They
    // match the map's name case-insensitively, and the newest such list is used.
    for (auto v = own->vmads.rbegin(); !vmad && v != own->vmads.rend(); ++v)
        if (strcasecmp(v->name.c_str(), map->name.c_str()) == 0)
            vmad = &*v;

    const int points = mesh->vertexCount;
    const auto entries = static_cast<int32_t>(map->points.size());
    auto add = [&](float u, float v) {
        const float pair[2] = {u, v};
        int index = 0;
        uvPoints->Add(pair, &index);
        return index;
    };
    if (entries > 0 && points > 0 && mesh->faces) {
        // One table from point to entry: a later entry of a point wins.
        std::vector<int32_t> entryOf(static_cast<size_t>(points), -1);
        // With 4 points and map points {2, 0, 2}, entryOf becomes {1, -1, 2, -1}: the later entry
        // 2 of point 2 replaces entry 0.
        for (int32_t i = 0; i < entries; ++i)
            if (const int32_t p = map->points[static_cast<size_t>(i)]; p >= 0 && p < points)
                entryOf[static_cast<size_t>(p)] = i;
        // indexOf caches each entry's uvPoints index, so an entry used by many corners is added
        // once.
        std::vector<int32_t> indexOf(static_cast<size_t>(entries), -1);
        for (int f = 0; f < mesh->faceCount; ++f) {
            // With per-face materials, only faces whose stored material value equals this
            // material's pointer are mapped.
            if (mesh->faceMaterials && mesh->faceMaterials[f] != reinterpret_cast<uintptr_t>(material))
                continue;
            const int32_t* corners = mesh->faces[f];
            const int count = mesh->FaceLength(f);
            int32_t* tex = nullptr;
            for (int k = 0; corners && k < count; ++k) {
                const int32_t p = corners[k];
                if (p < 0 || p >= points || entryOf[static_cast<size_t>(p)] < 0)
                    continue;
                const auto e = static_cast<size_t>(entryOf[static_cast<size_t>(p)]);
                if (indexOf[e] < 0)
                    indexOf[e] = add(map->values[2 * e], map->values[2 * e + 1]);
                // A face's texture list is fetched at its first mapped corner, so a face with no
                // mapped corner gets none. If the list cannot be made, the rest of the face is
                // left.
                if (!tex && !(tex = TexFace(mesh, f)))
                    break;
                tex[k] = indexOf[e];
            }
        }
    }
    if (!vmad)
        return;
    // Run after the map pass so corrections win. Each correction replaces only the first corner of
    // its face that uses its point, and adds a fresh pair to uvPoints.
    for (const LwoVmadEntry& entry : vmad->entries) {
        if (entry.face < 0 || entry.face >= mesh->faceCount || !mesh->faces[entry.face])
            continue;
        const int32_t* corners = mesh->faces[entry.face];
        const int count = mesh->FaceLength(entry.face);
        for (int k = 0; k < count; ++k) {
            if (corners[k] != entry.point)
                continue;
            if (int32_t* tex = TexFace(mesh, entry.face))
                tex[k] = add(entry.u, entry.v);
            break;
        }
    }
}

// Copies the layer's prepared corner indices into the mesh's texture faces. An entry whose face or
// corner lies outside the mesh is ignored.
void TLWOReader::ApplyCornerUVs(LwoLayer* layer) {
    ox_MESH* mesh = layer ? layer->mesh : nullptr;
    if (!mesh || !layer->cornerUVs)
        return;
    if (!mesh->texFaces)
        mesh->CreateTexFaces(-1, 1);
    for (LwoCornerUV* c = layer->cornerUVs; c; c = c->next) {
        if (c->face < 0 || c->face >= mesh->faceCount || c->corner < 0 || c->corner >= mesh->FaceLength(c->face))
            continue;
        if (int32_t* tex = TexFace(mesh, c->face))
            tex[c->corner] = c->index;
    }
}

// Handles every layer in turn. It releases its UV array, turns its vertex maps into mesh data
// (weight arrays and vertex colours), and moves a non-zero pivot into the mesh matrix. Then it
// frees each map's entries while keeping the map's name and type.
void TLWOReader::ApplyVertexMaps() {
    OX_API* api = LwoApi();
    for (int i = 0; layers_ && i < layers_->GetCount(); ++i) {
        auto* layer = static_cast<LwoLayer*>(layers_->Get(i));
        if (!layer)
            continue;
        if (layer->uvPoints) {
            layer->uvPoints->Release();
            layer->uvPoints = nullptr;
        }
        ox_MESH* mesh = layer->mesh;
        if (mesh) {
            int weights = 0;
            // Maps are walked newest first. Weight ids follow that order, and because each colour
            // map refills all points, the oldest colour map is the one whose colours remain.
            for (auto m = layer->vertexMaps.rbegin(); m != layer->vertexMaps.rend(); ++m) {
                const auto entries = static_cast<int32_t>(m->points.size());
                if (entries == 0)
                    continue;
                const auto dimension = static_cast<size_t>(m->dimension);
                if (IsType(m->type, "WGHT")) {
                    // Entries of points the mesh does not have are left out of the array.
                    std::vector<int32_t> kept;
                    // Only entries whose point the mesh has are kept, so the array count is the
                    // number of valid entries.
                    for (int32_t e = 0; e < entries; ++e)
                        if (const int32_t p = m->points[static_cast<size_t>(e)]; p >= 0 && p < mesh->vertexCount)
                            kept.push_back(e);
                    ox_ARRAYDESC desc{};
                    desc.flags = 1;
                    // The newest weight map gets 1100, the next 1101, and so on. The counter
                    // advances even for a map whose array is empty or not made.
                    desc.id = static_cast<uint16_t>(kWeightArrays + weights++);
                    desc.count = static_cast<int32_t>(kept.size());
                    // Each element is 8 bytes: the point index as int32, then the entry's first
                    // value as a float.
                    desc.elementSize = 8;
                    ox_ARRAYDESC* array = kept.empty() ? nullptr : mesh->AddArray(&desc, 0);
                    if (!array || !array->data)
                        continue;
                    api->StringSetA(&array->name, m->name.c_str());
                    auto* out = static_cast<uint8_t*>(array->data);
                    // Also bounded by array->count, so writing stays inside what AddArray gave.
                    for (size_t i = 0; i < kept.size() && i < static_cast<size_t>(array->count); ++i) {
                        const auto e = static_cast<size_t>(kept[i]);
                        const int32_t point = m->points[e];
                        // A weight entry with more than one value contributes only its first.
                        const float weight = m->values[e * dimension];
                        std::memcpy(out + 8 * i, &point, 4);
                        std::memcpy(out + 8 * i + 4, &weight, 4);
                    }
                } else if (IsType(m->type, "RGB ") || IsType(m->type, "RGBA")) {
                    const int points = mesh->vertexCount;
                    if (points <= 0 || !mesh->SetColorCount(points, 1) || !mesh->colours)
                        continue;
                    // Alphas are made before the white fill, so unmapped points stay opaque.
                    if (dimension == 4)
                        mesh->CreateVertexAlpha();
                    for (int p = 0; p < points; ++p)
                        mesh->colours[p] = {1, 1, 1};
                    for (int p = 0; mesh->vertexAlpha && p < points; ++p)
                        mesh->vertexAlpha[p] = 1.0f;
                    for (int32_t e = 0; e < entries; ++e) {
                        const int32_t p = m->points[static_cast<size_t>(e)];
                        // Entries of a one-value colour map carry no colour, so such a map only
                        // resets the mesh to white.
                        if (p < 0 || p >= points || dimension < 3)
                            continue;
                        const float* v = &m->values[static_cast<size_t>(e) * dimension];
                        mesh->colours[p] = {v[0], v[1], v[2]};
                        if (dimension == 4 && mesh->vertexAlpha)
                            mesh->vertexAlpha[p] = v[3];
                    }
                    // Called once per colour map, after all its entries are set.
                    mesh->ColorFacesFromFaces();
                }
            }
            const float* pivot = layer->pivot;
            // Skipped during a scene import. The pivot translation goes into the mesh matrix and
            // is taken off every vertex. With pivot (1, 0, 0), a vertex at (3, 2, 0) is stored at
            // (2, 2, 0).
            if (!LwoLoad().sceneImport && (pivot[0] != 0 || pivot[1] != 0 || pivot[2] != 0)) {
                ox_MATRIX matrix;
                mesh->GetMatrix(&matrix);
                const ox_VECTOR offset = {pivot[0], pivot[1], pivot[2]};
                api->MatrixTranslate(&matrix, &offset);
                mesh->SetMatrix(&matrix);
                for (int p = 0; mesh->vertices && p < mesh->vertexCount; ++p) {
                    mesh->vertices[p].x -= offset.x;
                    mesh->vertices[p].y -= offset.y;
                    mesh->vertices[p].z -= offset.z;
                }
            }
        }
        for (LwoVertexMap& m : layer->vertexMaps) {
            // Swapping with an empty vector frees the storage, which clear would keep. A later
            // lookup by name still finds the map, but with no entries in it.
            std::vector<int32_t>().swap(m.points);
            std::vector<float>().swap(m.values);
        }
    }
}
