// LWO2 surfaces (SURF and its texture blocks) and the materials made from them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "lwo_module.h"
#include "lwo_reader.h"
#include "ox_api.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

constexpr int kTwoSided = 3;  // SIDE value of a surface seen from both sides
// A bit of a channel's flags that BuildMaterials sets when a texture layer's OPAC type is nonzero
// and clears when it is zero; the other bits are kept.
constexpr int kChannelModulate = 0x8;
constexpr int kChannelPositive = 0x20;  // a transparency map that is not inverted
constexpr int kTransparencyChannel = 2;

// Properties of a material's texture channel c.
constexpr int ChannelFlags(int c) { return 0x4001 + 256 * c; }
// Each channel's properties are 256 apart. For example, channel 2 has flags at 0x4201, amount at
// 0x4207 and file at 0x4208.
constexpr int ChannelAmount(int c) { return 0x4007 + 256 * c; }
constexpr int ChannelFile(int c) { return 0x4008 + 256 * c; }

// The viewer texture channel a block's channel id fills; -1 none.
int ChannelCode(const char* id) {
    // The lookup ignores letter case, and both COLR and DIFF give 0. Texture layers are kept per
    // channel id, though, so a COLR and a DIFF block make two layers that fill the same channel.
    // An id missing from the table, including the empty id of a block without CHAN, gives -1, and
    // BuildMaterials passes that layer over.
    static const struct {
        const char* id;
        int code;
    } kCodes[] = {{"COLR", 0}, {"DIFF", 0}, {"BUMP", 1}, {"TRAN", 2}, {"REFL", 3},
                  {"RIND", 4}, {"SPEC", 5}, {"LUMI", 7}, {"GLOS", 9}};
    for (const auto& c : kCodes)
        if (strcasecmp(id, c.id) == 0)
            return c.code;
    return -1;
}

// Every value the source was given, into the target.
void CopySurfaceValues(const LwoSurface* source, LwoSurface* target) {
    using S = LwoSurface;
    // The target keeps its own value wherever the source's flag is unset. The flags are ORed in,
    // so the target then counts the copied values as given.
    const uint8_t* g = source->given;
    if (g[S::kColour])
        std::memcpy(target->colour, source->colour, sizeof target->colour);
    if (g[S::kDiffuse])
        target->diffuse = source->diffuse;
    if (g[S::kLuminosity])
        target->luminosity = source->luminosity;
    if (g[S::kSpecular])
        target->specular = source->specular;
    if (g[S::kReflection])
        target->reflection = source->reflection;
    if (g[S::kTransparency])
        target->transparency = source->transparency;
    if (g[S::kTranslucency])
        target->translucency = source->translucency;
    if (g[S::kColourHighlights])
        target->colourHighlights = source->colourHighlights;
    if (g[S::kSidedness])
        target->sidedness = source->sidedness;
    if (g[S::kGlossiness])
        target->glossiness = source->glossiness;
    if (g[S::kSmoothing])
        target->smoothingAngle = source->smoothingAngle;
    for (int k = 0; k < S::kGivenCount; ++k)
        target->given[k] |= g[k];
}

}  // namespace

// The search is linear, exact and case-sensitive, and the first tag of the name wins. A null name
// or an absent tag list gives null.
LwoTag* TLWOReader::FindTag(const char* name) const {
    for (int i = 0; tags_ && name && i < tags_->GetCount(); ++i) {
        auto* tag = static_cast<LwoTag*>(tags_->Get(i));
        if (tag && tag->name && std::strcmp(tag->name, name) == 0)
            return tag;
    }
    return nullptr;
}

LwoTextureLayer* TLWOReader::FindOrAddTextureLayer(LwoSurface* surface, const char* channelId) {
    // Walking the links rather than the layers lets a new layer be appended at the tail, so layers
    // stay in the order their channels first appear.
    LwoTextureLayer** link = &surface->textureLayers;
    for (; *link; link = &(*link)->next)
        if (strcasecmp((*link)->channelId, channelId) == 0)
            return *link;
    // Zeroed leaves clipIndex 0, which BuildMaterials reads as no clip, projection 0 (planar), and
    // every given flag unset. The fifth byte of channelId stays zero, so the copied id ends as a
    // string.
    auto* layer = static_cast<LwoTextureLayer*>(Zeroed(sizeof(LwoTextureLayer)));
    if (!layer)
        return nullptr;
    std::memcpy(layer->channelId, channelId, 4);
    layer->channel = ChannelCode(layer->channelId);
    layer->wrapWidth = 1.0f;
    layer->wrapHeight = 1.0f;
    *link = layer;
    return layer;
}

// The chunk body is the surface name, then the source name, then sub-chunks. An empty name returns
// 0 without reading on. An unknown name logs a kind-1 message and returns 0.
int TLWOReader::ReadSurface2(const LwoChunk& chunk) {
    std::string name, source;
    ReadString(&name, chunk.end);
    if (name.empty())
        return 0;
    ReadString(&source, chunk.end);
    LwoTag* tag = FindTag(name.c_str());
    LwoTag* sourceTag = !source.empty() ? FindTag(source.c_str()) : nullptr;
    if (!tag)
        return Message(1, "Tag not found");
    auto* surface = static_cast<LwoSurface*>(Zeroed(sizeof(LwoSurface)));
    if (!surface)
        return 0;
    // A second SURF of the same name replaces the tag's surface. The earlier one stays in
    // surfaces_.
    tag->surface = surface;
    surface->source = Copy(source.c_str());
    if (!surfaces_)
        surfaces_ = LwoApi()->CreateList();
    if (surfaces_)
        surfaces_->Add(surface);
    // The source's values first, so that the chunk's own win.
    if (sourceTag && sourceTag->surface)
        CopySurfaceValues(sourceTag->surface, surface);

    using S = LwoSurface;
    LwoSubChunk sub;
    // Every sub-chunk ends with SkipSubChunk to its end, however much its branch read. An unknown
    // id or a value that is too short therefore never misaligns the next header. A cut-short
    // header ends the whole surface with 0.
    while (InsideChunk(chunk)) {
        if (!ReadSubChunkHeader(&sub, chunk.end))
            return 0;
        const char* id = sub.id;
        struct Value {
            const char* id;
            float* value;
            int given;
        };
        // The table points at this surface's fields, so it is rebuilt for each sub-chunk. Each
        // float value needs at least 4 bytes; a shorter one is skipped and its flag stays unset.
        const Value kValues[] = {
            {"DIFF", &surface->diffuse, S::kDiffuse},           {"LUMI", &surface->luminosity, S::kLuminosity},
            {"SPEC", &surface->specular, S::kSpecular},         {"REFL", &surface->reflection, S::kReflection},
            {"TRAN", &surface->transparency, S::kTransparency}, {"GLOS", &surface->glossiness, S::kGlossiness},
            {"CLRH", &surface->colourHighlights, S::kColourHighlights},
            {"TRNL", &surface->translucency, S::kTranslucency}, {"SMAN", &surface->smoothingAngle, S::kSmoothing},
        };
        if (ChunkIdEquals(id, "COLR") && sub.end - sub.start >= 12) {
            ReadVec3(surface->colour);
            surface->given[S::kColour] = 1;
        } else if (ChunkIdEquals(id, "SIDE") && sub.end - sub.start >= 2) {
            // Only the low byte is kept. kTwoSided (3) is the one value BuildMaterials acts on.
            surface->sidedness = static_cast<uint8_t>(ReadU2() & 0xFF);
            surface->given[S::kSidedness] = 1;
        } else if (ChunkIdEquals(id, "BLOK")) {
            // Its result is not checked. The SkipSubChunk below moves to the block's end whether
            // or not the block was read through.
            ReadBlock(surface, sub);
        } else {
            for (const Value& v : kValues)
                if (ChunkIdEquals(id, v.id) && sub.end - sub.start >= 4) {
                    *v.value = ReadF4();
                    surface->given[v.given] = 1;
                }
        }
        if (!SkipSubChunk(sub, chunk.end))
            return 0;
    }
    return 1;
}

int TLWOReader::ReadBlock(LwoSurface* surface, const LwoSubChunk& block) {
    LwoSubChunk header;
    if (!ReadSubChunkHeader(&header, block.end))
        return 0;
    // The block's first sub-chunk is its header. A header other than IMAP returns 1 at once, and
    // the caller skips the rest of the block.
    if (!ChunkIdEquals(header.id, "IMAP"))
        return 1;  // other block kinds are passed over whole
    return ReadImageMap(surface, block, header);
}

// There are two passes. The first reads the header's own sub-chunks (ordinal, OPAC, CHAN, NEGA),
// which pick and tune the layer. The second reads the block's sub-chunks after the header, which
// fill that layer. A later block of the same channel overwrites only what it gives, but it always
// sets negative, opacity type and opacity, back to 0, 0 and 1 when it omits them.
int TLWOReader::ReadImageMap(LwoSurface* surface, const LwoSubChunk& block, const LwoSubChunk& header) {
    std::string ordinal;
    ReadString(&ordinal, header.end);
    char channelId[5] = {};
    int16_t opacityType = 0, negative = 0;
    float opacity = 1.0f;
    LwoSubChunk sub;
    // Unlike ReadSurface2, a cut-short header here just ends the loop.
    while (InsideSubChunk(header) && ReadSubChunkHeader(&sub, header.end)) {
        if (ChunkIdEquals(sub.id, "OPAC") && sub.end - sub.start >= 6) {
            opacityType = static_cast<int16_t>(ReadU2());
            opacity = ReadF4();
        } else if (ChunkIdEquals(sub.id, "CHAN") && sub.end - sub.start >= 4) {
            char id[4];
            if (ReadBytes(id, 4))
                std::memcpy(channelId, id, 4);
        } else if (ChunkIdEquals(sub.id, "NEGA") && sub.end - sub.start >= 2) {
            negative = static_cast<int16_t>(ReadU2());
        }
        if (!SkipSubChunk(sub, header.end))
            return 0;
    }
    // This moves past the rest of the header, so the second loop starts at the block's first
    // sub-chunk after it.
    if (!SkipSubChunk(header, block.end))
        return 0;
    LwoTextureLayer* layer = FindOrAddTextureLayer(surface, channelId);
    if (!layer)
        return 0;
    layer->negative = negative;
    layer->opacityType = opacityType;
    layer->opacity = opacity;

    enum { kCentre, kSize, kRotation, kWrapWidth, kWrapHeight, kAxis, kImage, kProjection };
    while (InsideSubChunk(block) && ReadSubChunkHeader(&sub, block.end)) {
        const int64_t length = sub.end - sub.start;
        if (ChunkIdEquals(sub.id, "IMAG") && length >= 2) {
            // A clip index of 0 counts as no clip in BuildMaterials.
            layer->clipIndex = ReadVX();
            layer->given[kImage] = 1;
        } else if (ChunkIdEquals(sub.id, "VMAP")) {
            // Whole, as the maps keep their names: a long name still finds its map.
            std::vector<uint8_t> body(static_cast<size_t>(length));
            if (ReadBytes(body.data(), length))
                if (const std::string name = TextOf(body); !name.empty())
                    layer->uvMapName = Copy(name.c_str());
        } else if (ChunkIdEquals(sub.id, "TMAP")) {
            LwoSubChunk part;
            while (InsideSubChunk(sub) && ReadSubChunkHeader(&part, sub.end)) {
                // At least 12 bytes are needed for the three floats of CNTR, SIZE or ROTA.
                const bool three = part.end - part.start >= 12;
                if (ChunkIdEquals(part.id, "CNTR") && three) {
                    ReadVec3(layer->centre);
                    layer->given[kCentre] = 1;
                } else if (ChunkIdEquals(part.id, "SIZE") && three) {
                    ReadVec3(layer->size);
                    layer->given[kSize] = 1;
                } else if (ChunkIdEquals(part.id, "ROTA") && three) {
                    ReadVec3(layer->rotation);
                    layer->given[kRotation] = 1;
                }
                if (!SkipSubChunk(part, sub.end))
                    return 0;
            }
        } else if (ChunkIdEquals(sub.id, "PROJ") && length >= 2) {
            layer->projection = ReadU2();
            layer->given[kProjection] = 1;
        } else if (ChunkIdEquals(sub.id, "AXIS") && length >= 2) {
            layer->axis = ReadU2();
            layer->given[kAxis] = 1;
        } else if (ChunkIdEquals(sub.id, "WRPW") && length >= 4) {
            layer->wrapWidth = ReadF4();
            layer->given[kWrapWidth] = 1;
        } else if (ChunkIdEquals(sub.id, "WRPH") && length >= 4) {
            layer->wrapHeight = ReadF4();
            layer->given[kWrapHeight] = 1;
        }
        if (!SkipSubChunk(sub, block.end))
            return 0;
    }
    return 1;
}

// Three steps run in order. Step 1 makes materials from the surfaces, step 2 shares them with
// same-named tags, and step 3 rewrites faces. Faces must still hold tag indexes when step 3 runs,
// so this runs once, after every mesh is read.
void TLWOReader::BuildMaterials() {
    using S = LwoSurface;
    const int tagCount = tags_ ? tags_->GetCount() : 0;
    // 1. One material per tag with a surface.
    for (int i = 0; i < tagCount; ++i) {
        auto* tag = static_cast<LwoTag*>(tags_->Get(i));
        LwoSurface* s = tag ? tag->surface : nullptr;
        if (!s)
            continue;
        MATERIAL3D* material = scene_->CreateMaterial();
        if (!material)
            continue;
        madeMaterials_.push_back(material);
        tag->material = material;
        if (s->given[S::kSidedness] && s->sidedness == kTwoSided)
            material->SetProperty(223, 1);
        material->SetName(tag->name);
        float diffuse[3];
        for (int k = 0; k < 3; ++k)
            diffuse[k] = s->given[S::kDiffuse] ? s->colour[k] * s->diffuse : s->colour[k];
        material->SetProperty(201, reinterpret_cast<intptr_t>(diffuse));
        // The surface is kept on the material. It is read back below only for materials in
        // madeMaterials_, so a material the reader did not make is never taken as a surface.
        material->SetPluginData(s);
        float specular[3], emissive[3];
        const float ambient[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            // An unset specular or luminosity stays 0 from Zeroed, so these come out black.
            specular[k] = s->colour[k] * s->specular;
            emissive[k] = s->colour[k] * s->luminosity;
        }
        material->SetProperty(202, reinterpret_cast<intptr_t>(specular));
        material->SetProperty(215, reinterpret_cast<intptr_t>(emissive));
        material->SetProperty(200, reinterpret_cast<intptr_t>(ambient));
        if (s->given[S::kTransparency]) {
            // For example, a transparency of 0.25 gives an opacity of 0.75.
            const float opacity = 1 - s->transparency;
            material->SetProperty(210, reinterpret_cast<intptr_t>(&opacity));
        }
        if (s->given[S::kGlossiness]) {
            // For example, a glossiness of 0.4 gives 2^(4+2) = 64; the range 0 to 1 maps to 4
            // through 4096.
            const float power = std::pow(2.0f, s->glossiness * 10 + 2);
            material->SetProperty(224, reinterpret_cast<intptr_t>(&power));
        }
        if (s->given[S::kColourHighlights])
            material->SetProperty(220, reinterpret_cast<intptr_t>(&s->colourHighlights));
        if (s->given[S::kReflection])
            material->SetProperty(213, reinterpret_cast<intptr_t>(&s->reflection));
        for (LwoTextureLayer* t = s->textureLayers; t; t = t->next) {
            const int ch = t->channel;
            if (ch < 0)
                continue;
            // When two layers fill one channel, the one later in the list sets the file, flags and
            // amount last.
            LwoClip* clip = t->clipIndex ? FindClip(t->clipIndex) : nullptr;
            if (clip && clip->fileName) {
                material->SetProperty(ChannelFile(ch), reinterpret_cast<intptr_t>(clip->fileName));
                intptr_t flags = material->GetProperty(ChannelFlags(ch), nullptr);
                flags = t->opacityType ? (flags | kChannelModulate) : (flags & ~intptr_t{kChannelModulate});
                material->SetProperty(ChannelFlags(ch), flags);
                material->SetProperty(ChannelAmount(ch), reinterpret_cast<intptr_t>(&t->opacity));
            }
            // The transparency channel gets the positive bit whenever the layer is not negative,
            // even without a clip file.
            if (ch == kTransparencyChannel && !t->negative)
                material->SetProperty(ChannelFlags(ch), material->GetProperty(ChannelFlags(ch), nullptr) | kChannelPositive);
        }
    }
    // 2. Tags of the same name without a surface of their own share the first one's material.
    for (int i = 0; i < tagCount; ++i) {
        auto* tag = static_cast<LwoTag*>(tags_->Get(i));
        if (!tag || !tag->material)
            continue;
        for (int j = i + 1; j < tagCount; ++j) {
            auto* later = static_cast<LwoTag*>(tags_->Get(j));
            if (later && !later->surface && later->name && tag->name && std::strcmp(later->name, tag->name) == 0) {
                later->material = tag->material;
                later->surface = tag->surface;
            }
        }
    }
    // 3. Tag indexes to materials, in every face and polyline of the reader's meshes.
    int errors = 0;
    // Runs of faces usually share a tag, so a lookup happens only when the index changes. The
    // all-ones start makes the first entry always look up. The cache spans meshes and lines, since
    // tag to material never changes here.
    uintptr_t lastTag = ~uintptr_t{0};
    uintptr_t lastMaterial = 0;
    int lastErrors = 0;
    auto resolve = [&](uintptr_t* entries, int count) {
        for (int f = 0; entries && f < count; ++f) {
            const uintptr_t t = entries[f];
            if (t != lastTag) {
                lastTag = t;
                auto* tag = t < static_cast<uintptr_t>(tagCount) ? static_cast<LwoTag*>(tags_->Get(static_cast<int>(t)))
                                                                  : nullptr;
                lastMaterial = tag ? reinterpret_cast<uintptr_t>(tag->material) : 0;
                // Bit 1 means the index is beyond the tag list, and bit 2 means the tag has no
                // material. Either way the entry becomes 0, and errors ORs the bits together.
                lastErrors = !tag ? 1 : !tag->material ? 2 : 0;
            }
            errors |= lastErrors;
            entries[f] = lastMaterial;
        }
    };
    for (int m = 0; meshList_ && m < meshList_->GetCount(); ++m) {
        auto* mesh = static_cast<ox_MESH*>(meshList_->Get(m));
        if (!mesh)
            continue;
        resolve(mesh->faceMaterials, mesh->faceCount);
        resolve(mesh->lineMaterials, mesh->polylineCount);
        auto* layer = static_cast<LwoLayer*>(mesh->PluginData());
        // Meshes without faces, vertices or a layer still had their entries resolved above; only
        // the texture work is skipped.
        if (mesh->faceCount <= 0 || mesh->vertexCount <= 0 || !layer)
            continue;
        ox_ARRAY2D* uvPoints = layer->uvPoints;
        ox_ARRAY2D* own = nullptr;
        if (!uvPoints)
            uvPoints = own = LwoApi()->CreateARRAY2D();
        float angles = 0;
        int counted = 0;
        if (auto* used = static_cast<ox_LIST*>(mesh->GetUsedMaterials())) {
            for (int i = 0; i < used->GetCount(); ++i) {
                auto* material = static_cast<MATERIAL3D*>(used->Get(i));
                if (!material)
                    continue;
                ProjectUV(mesh, material, uvPoints);
                auto* s = std::find(madeMaterials_.begin(), madeMaterials_.end(), material) != madeMaterials_.end()
                              ? static_cast<LwoSurface*>(material->PluginData())
                              : nullptr;
                if (s && s->given[S::kSmoothing]) {
                    angles += s->smoothingAngle;
                    ++counted;
                }
            }
            used->Release();
        }
        if (counted) {
            // This is the mean of the used materials' SMAN angles; for example, 0.5 and 1.0
            // radians give 0.75. Without any SMAN, the mesh property is left unset.
            const float angle = angles / static_cast<float>(counted);
            mesh->SetProperty(300, reinterpret_cast<intptr_t>(&angle));
        }
        // The corner coordinates are applied after every used material's projection.
        ApplyCornerUVs(layer);
        if (uvPoints && uvPoints->GetCount() > 0)
            uvPoints->CopyTo(mesh);
        if (own)
            own->Release();
        // Texture faces left without a single coordinate are deleted.
        if (mesh->texFaces && mesh->texCoordCount <= 0)
            mesh->DeleteArray(900);
    }
    if (errors)
        Message(1, "Error in faces :%d", errors);
}
