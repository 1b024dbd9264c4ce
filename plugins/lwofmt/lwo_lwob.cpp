// LightWave 5 objects (FORM LWOB) and the layers of layered objects (FORM LWLO): points, polygons
// with their surface numbers, surfaces and their textures, and coordinates from the textures'
// projections.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lwo_projection.h"
#include "lwo_reader.h"
#include "ox_api.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

// Larger polygons are left out and counted in a message.
constexpr int kMaxFacePoints = 16383;
constexpr uint32_t kSubdivisionPatch = 0x800;
// Channel 1's file name, for example, is property 0x4108.
constexpr int kChannelFile = 0x4008;  // texture channel 0's file name; + 256 per channel
// A longer image name is cut to this many bytes.
constexpr int kImageNameLimit = 259;  // the engine's path buffers hold 260 units
// Only the first 62 bytes of a texture's mapping name are kept.
constexpr size_t kMappingKept = 62;

// Not bounds-checked; every caller checks the offset first.
int U2At(const std::vector<uint8_t>& b, size_t at) { return b[at] << 8 | b[at + 1]; }

// A case-insensitive match of whole strings, so "planar image map" matches "Planar Image Map",
// while a prefix alone does not.
bool SameText(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

}  // namespace

int TLWOReader::ReadLWOB(const LwoChunk& form, int layered, const LwoChunk* layerChunk) {
    // Each call makes one mesh: the whole of an LWOB object, or one layer of an LWLO object.
    ox_MESH* mesh = scene_->CreateMesh();
    if (!mesh)
        return Message(1, "lwo: no memory for an object");
    meshList_->Add(mesh);
    if (layered && layerChunk) {
        // The layer header is read from the LAYR chunk the caller found: a number (ignored), flags
        // and a name.
        ReadU2();  // the layer's number
        const int flags = ReadU2();
        std::string name;
        ReadString(&name, layerChunk->end);
        mesh->SetName(name.c_str());
        if (!(flags & 1))
            mesh->SetProperty(100, 0);
        if (!SkipChunk(*layerChunk, form.end))
            return FinishMesh(mesh);
    }

    int result = 1;
    while (Tell() < form.end) {
        LwoChunk chunk;
        if (!ReadChunkHeader(&chunk, form.end))
            break;
        if (ChunkIdEquals(chunk.id, "LAYR")) {
            // The next layer starts here; an LWOB object ends with it.
            SeekTo(chunk.start - 8);
            break;
        }
        if (ChunkIdEquals(chunk.id, "SRFS")) {
            ReadSRFS(chunk);
        } else if (ChunkIdEquals(chunk.id, "PNTS")) {
            ReadPNTS(mesh, chunk);
        } else if (ChunkIdEquals(chunk.id, "POLS") || ChunkIdEquals(chunk.id, "PCHS")) {
            if (!ReadLwobPolygons(mesh, chunk))
                break;
            // A ".uv" file is looked for only in an unlayered object, after a polygon chunk, and
            // only while no coordinates were read.
            if (!layered && readUView_ && !uvPairs_)
                ReadUViewFile(mesh);
        } else if (!layered && readUView_ && ChunkIdEquals(chunk.id, "UVIM")) {
            ReadUVIM(chunk);
        } else if (!layered && readUView_ && ChunkIdEquals(chunk.id, "UVCV")) {
            ReadUVCV(mesh, chunk);
        } else if (ChunkIdEquals(chunk.id, "SURF")) {
            if (!ReadLwobSurface(chunk)) {
                // The object, or this layer, ends here; in a layered object the next layer is
                // still read, so the stream goes on from the end of this chunk.
                Message(layered ? 2 : 1, "lwo: chunk SURF at %lld is cut short: the rest of the %s is not read",
                        static_cast<long long>(chunk.start - 8), layered ? "layer" : "object");
                // The stream still ends up past this chunk, so a layered caller can go on with the
                // next layer.
                SkipChunk(chunk, form.end);
                result = 0;
                break;
            }
        }
        if (!SkipChunk(chunk, form.end))
            break;
    }
    // Whatever ended the walk, no face may keep a surface number where its material belongs.
    FinishMesh(mesh);
    // Meshes parented to this one get the same finishing, so their surface numbers are turned into
    // materials too.
    ox_LIST* meshes = scene_->View(ox_SCENE::kViewMeshes);
    for (int i = 0; meshes && i < meshes->GetCount(); ++i)
        if (auto* child = static_cast<ox_MESH*>(meshes->Get(i)); child && child != mesh && child->Parent() == mesh)
            FinishMesh(child);
    return result;
}

int TLWOReader::ReadLwobPolygons(ox_MESH* mesh, const LwoChunk& chunk) {
    if (chunk.size == 0)
        return 1;
    // chunk.end can be clipped short of the declared size; the polygons read so far are still
    // added, but the answer is 0.
    const bool shortBody = chunk.start + static_cast<int64_t>(chunk.size) > chunk.end;
    std::vector<uint8_t> body(static_cast<size_t>(chunk.end - chunk.start));
    if (!ReadBytes(body.data(), static_cast<int64_t>(body.size())))
        body.clear();
    if (shortBody || body.empty())
        Message(2, "File read error");

    struct Polygon {
        size_t at;  // its first index
        int count;
        int surface;
    };
    std::vector<Polygon> kept;
    const size_t end = body.size();
    const int points = mesh->vertexCount;
    int outside = 0, tooLarge = 0;
    size_t at = 0;
    while (at + 2 <= end) {
        // Each record is a count, that many two-byte point indexes, and a signed surface number.
        const int count = U2At(body, at);
        if (count == 0)
            break;
        // Every read is held to the body: the points, the surface and a detail count.
        const size_t surfaceAt = at + 2 + 2 * static_cast<size_t>(count);
        if (surfaceAt + 2 > end) {
            Message(1, "lwo: chunk %.4s at %lld: a polygon of %d points runs past the chunk's end", chunk.id,
                    static_cast<long long>(chunk.start - 8), count);
            break;
        }
        // A negative surface number means a detail count follows: 0xFFFE reads as -2, the count is
        // passed over, and the surface is 2.
        int surface = static_cast<int16_t>(U2At(body, surfaceAt));
        size_t next = surfaceAt + 2;
        if (surface < 0) {
            // Its detail polygons follow as ordinary polygons; only their count is passed over.
            if (next + 2 > end) {
                Message(1, "lwo: chunk %.4s at %lld: a detail count runs past the chunk's end", chunk.id,
                        static_cast<long long>(chunk.start - 8));
                break;
            }
            next += 2;
            surface = -surface;
        }
        const Polygon polygon{at + 2, count, surface};
        // The read position moves past the record before any check, so a left-out polygon does not
        // upset the walk.
        at = next;
        if (count > kMaxFacePoints) {
            ++tooLarge;
            continue;
        }
        bool inside = true;
        for (int k = 0; k < count && inside; ++k)
            inside = U2At(body, polygon.at + 2 * static_cast<size_t>(k)) < points;
        if (!inside) {
            ++outside;
            continue;
        }
        kept.push_back(polygon);
    }
    if (tooLarge)
        Message(2, "lwo: chunk %.4s at %lld: %d polygons of more than %d points are left out", chunk.id,
                static_cast<long long>(chunk.start - 8), tooLarge, kMaxFacePoints);
    if (outside)
        Message(1, "lwo: chunk %.4s at %lld: %d polygons name points beyond the %d points and are left out",
                chunk.id, static_cast<long long>(chunk.start - 8), outside, points);

    if (!kept.empty()) {
        // A second polygon chunk adds its faces after those already read.
        const int first = mesh->faceCount;
        const int total = first + static_cast<int>(kept.size());
        if (!mesh->SetFaceCount(total, -1, 1) || !mesh->CreateFaceMaterials() || !mesh->faceMaterials)
            return Message(1, "lwo: no memory for %d faces", total);
        const bool patch = ChunkIdEquals(chunk.id, "PCHS");
        if (patch)
            mesh->CreateFaceFlags();
        for (size_t p = 0; p < kept.size(); ++p) {
            const int face = first + static_cast<int>(p);
            mesh->SetFaceSize(face, kept[p].count);
            if (int32_t* list = mesh->faces ? mesh->faces[face] : nullptr)
                for (int k = 0; k < kept[p].count; ++k)
                    list[k] = U2At(body, kept[p].at + 2 * static_cast<size_t>(k));
            // The raw surface number is stored; ResolveFaceMaterials later swaps in the material.
            mesh->faceMaterials[face] = static_cast<uintptr_t>(kept[p].surface);
            if (patch && mesh->faceFlags)
                mesh->faceFlags[face] |= kSubdivisionPatch;
        }
    }
    // A short or unread body makes ReadLWOB stop after this chunk.
    return shortBody || body.empty() ? 0 : 1;
}

int TLWOReader::ReadLwobSurface(const LwoChunk& chunk) {
    std::string name;
    ReadString(&name, chunk.end);
    ox_LIST* materials = scene_->View(ox_SCENE::kViewMaterials);
    // Subchunks of a surface whose name matches no scene material are not read.
    auto* material = !name.empty() && materials ? static_cast<MATERIAL3D*>(materials->FindByName(name.c_str())) : nullptr;
    if (!material)
        return 1;

    float colour[3] = {0, 0, 0};
    float luminosity = 0, diffuse = 0, specular = 0;
    bool luminosityGiven = false, diffuseGiven = false, specularGiven = false;
    LwobTexture* texture = nullptr;
    auto set = [&](int id, const void* value) { material->SetProperty(id, reinterpret_cast<intptr_t>(value)); };

    std::vector<uint8_t> body;
    while (InsideChunk(chunk)) {
        LwoSubChunk sub;
        if (!ReadSubChunkHeader(&sub, chunk.end))
            return 0;
        // A failed read empties the body, so u2, f4 and rgb then answer zeros.
        body.assign(static_cast<size_t>(sub.end - sub.start), 0);
        if (!ReadBytes(body.data(), static_cast<int64_t>(body.size())))
            body.clear();
        const size_t n = body.size();
        auto u2 = [&](size_t at) { return at + 2 <= n ? U2At(body, at) : 0; };
        auto f4 = [&](size_t at) {
            uint32_t bits = 0;
            if (at + 4 <= n)
                std::memcpy(&bits, body.data() + at, 4);
            return SwapF4(bits);
        };
        // Two-byte levels are fixed point: 256 gives 1.0 and 128 gives 0.5.
        auto fixed = [&] { return static_cast<float>(u2(0)) / 256.0f; };
        auto is = [&](const char* id) { return ChunkIdEquals(sub.id, id) != 0; };
        // A level in the format's two-byte form (256 is 100 %) or its float form V...; a float
        // form that follows keeps the exact value.
        auto level = [&](float* out, bool* given) {
            if (sub.id[0] == 'V') {
                *out = f4(0);
                *given = true;
            } else if (n == 2) {
                *out = fixed();
                *given = true;
            }
        };
        // Bytes scale to 0..1 and missing bytes give 0, so 255, 128, 0 give about (1, 0.502, 0).
        auto rgb = [&](float* out) {
            for (int k = 0; k < 3; ++k)
                out[k] = k < static_cast<int>(n) ? body[static_cast<size_t>(k)] / 255.0f : 0.0f;
        };

        if (is("COLR")) {
            rgb(colour);
            set(201, colour);
        } else if (is("FLAG")) {
            if (u2(0) & 0x100)
                material->SetProperty(223, 1);
        } else if (is("LUMI") || is("VLUM")) {
            // Two bytes are a fixed-point level (256 is 100 %), four a float.
            luminosity = n == 2 ? fixed() : f4(0);
            // A body of two bytes is fixed point and anything longer is a float; a shorter body
            // sets nothing.
            luminosityGiven = n >= 2;
        } else if (is("DIFF") || is("VDIF")) {
            level(&diffuse, &diffuseGiven);
        } else if (is("SPEC") || is("VSPC")) {
            level(&specular, &specularGiven);
        } else if (is("TRAN") || is("VTRN")) {
            float transparency = 0;
            bool given = false;
            level(&transparency, &given);
            // A transparency of 0.25 gives an opacity of 0.75.
            const float opacity = 1.0f - transparency;
            if (given)
                set(210, &opacity);
        } else if (is("REFL")) {
            // The two-byte reflection is in hundredths: 50 gives 0.5.
            const float reflection = static_cast<float>(u2(0)) * 0.01f;
            set(213, &reflection);
        } else if (is("VRFL")) {
            const float reflection = f4(0);
            set(213, &reflection);
        } else if (is("GLOS")) {
            const float glossiness = static_cast<float>(static_cast<int16_t>(u2(0)));
            set(224, &glossiness);
        } else if (is("SMAN")) {
            const float angle = f4(0);
            set(211, &angle);
        } else if (is("RIND")) {
            const float index = f4(0);
            set(226, &index);
        } else if (is("CTEX") || is("DTEX") || is("BTEX")) {
            // The new texture goes on the front of the material's chain, so the newest comes
            // first. T-subchunks that follow fill this texture until the next texture subchunk.
            texture = static_cast<LwobTexture*>(Zeroed(sizeof(LwobTexture)));
            if (texture) {
                const std::string mapping = TextOf(body).substr(0, kMappingKept);
                std::memcpy(texture->mapping, mapping.data(), mapping.size());
                texture->channel = is("BTEX") ? 1 : 0;
                texture->next = static_cast<LwobTexture*>(material->PluginData());
                material->SetPluginData(texture);
                // Only materials listed here get projected coordinates in MapTexture.
                if (std::find(madeMaterials_.begin(), madeMaterials_.end(), material) == madeMaterials_.end())
                    madeMaterials_.push_back(material);
            }
        } else if (is("STEX") || is("RTEX") || is("TTEX") || is("LTEX")) {
            // Other texture kinds are not kept, so their T-subchunks are passed over.
            texture = nullptr;
        } else if (texture) {
            if (is("TIMG")) {
                std::string image = TextOf(body);
                if (image.size() > kImageNameLimit) {
                    Message(2, "lwo: surface \"%s\": an image name of %zu bytes is cut to %d", name.c_str(), image.size(),
                            kImageNameLimit);
                    image.resize(kImageNameLimit);
                }
                texture->image = image.empty() ? nullptr : Copy(image.c_str());
            } else if (is("TSIZ")) {
                for (int k = 0; k < 3; ++k)
                    texture->size[k] = f4(4 * static_cast<size_t>(k));
            } else if (is("TCTR")) {
                for (int k = 0; k < 3; ++k)
                    texture->centre[k] = f4(4 * static_cast<size_t>(k));
                texture->centreGiven = 1;
            } else if (is("TVEL")) {
                for (int k = 0; k < 3; ++k)
                    texture->velocity[k] = f4(4 * static_cast<size_t>(k));
            } else if (is("TFP0") || is("TFP1") || is("TFP2")) {
                // The fourth character picks parameter 0, 1 or 2.
                texture->parameters[sub.id[3] - '0'] = f4(0);
            } else if (is("TCLR")) {
                rgb(texture->colour);
            } else if (is("TFLG")) {
                texture->flags = static_cast<uint16_t>(u2(0));
            } else if (is("TWRP")) {
                texture->widthWrap = static_cast<uint16_t>(u2(0));
                texture->heightWrap = static_cast<uint16_t>(u2(2));
            }
        }
        if (!SkipSubChunk(sub, chunk.end))
            break;
    }

    // Levels scale the final colour whatever the subchunk order was: a colour of (1, 0.5, 0) with
    // diffuse 0.8 gives (0.8, 0.4, 0), which replaces the plain colour set by COLR.
    auto scaled = [&](float level, float* out) {
        for (int k = 0; k < 3; ++k)
            out[k] = colour[k] * level;
    };
    float value[3];
    if (diffuseGiven) {
        scaled(diffuse, value);
        set(201, value);
    }
    if (specularGiven) {
        scaled(specular, value);
        set(202, value);
    }
    if (luminosityGiven) {
        scaled(luminosity, value);
        set(215, value);
    }
    // Property 200 is set to black for every surface that is found.
    const float black[3] = {0, 0, 0};
    set(200, black);
    return 1;
}

// Does nothing unless the mesh already has both texture faces and coordinates.
void AddMeshCoordinates(ox_MESH* mesh, ox_ARRAY2D* pairs) {
    for (int i = 0; mesh->texFaces && mesh->texCoords && i < mesh->texCoordCount; ++i) {
        int id = 0;
        pairs->Add(&mesh->texCoords[2 * i], &id);
    }
}

int TLWOReader::FinishMesh(ox_MESH* mesh) {
    if (!mesh)
        return 0;
    // This must come first, because MapTexture picks faces by comparing faceMaterials with
    // material pointers.
    ResolveFaceMaterials(mesh);
    if (textures_ && mesh->faceCount > 0) {
        ox_ARRAY2D* pairs = LwoApi()->CreateARRAY2D();
        if (pairs) {
            // Coordinates the object or its ".uv" file already gave keep their indexes: the
            // projected ones are added after them.
            AddMeshCoordinates(mesh, pairs);
            if (auto* used = static_cast<ox_LIST*>(mesh->GetUsedMaterials())) {
                for (int i = 0; i < used->GetCount(); ++i)
                    MapTexture(mesh, static_cast<MATERIAL3D*>(used->Get(i)), pairs);
                used->Release();
            }
            if (pairs->GetCount() > 0)
                pairs->CopyTo(mesh);
            pairs->Release();
        }
        // Texture faces left with no coordinates are deleted.
        if (mesh->texFaces && mesh->texCoordCount <= 0)
            mesh->DeleteArray(900);
    }
    return 1;
}

// Surface numbers index the scene's material view directly. A number at or past the end is counted
// and takes material 0, with one message however many faces are bad; with no materials every face
// gets 0.
void TLWOReader::ResolveFaceMaterials(ox_MESH* mesh) {
    if (!mesh || !mesh->faceMaterials)
        return;
    ox_LIST* materials = scene_->View(ox_SCENE::kViewMaterials);
    const int count = materials ? materials->GetCount() : 0;
    bool havePrevious = false;
    uintptr_t previousNumber = 0;
    uintptr_t previousMaterial = 0;
    int invalid = 0;
    for (int f = 0; f < mesh->faceCount; ++f) {
        const uintptr_t number = mesh->faceMaterials[f];
        // Runs of faces with the same number reuse the last lookup.
        if (havePrevious && number == previousNumber) {
            mesh->faceMaterials[f] = previousMaterial;
            continue;
        }
        // Clamping keeps very large numbers from turning negative as int.
        int s = static_cast<int>(std::min<uintptr_t>(number, 0x7FFFFFFF));
        if (s >= count) {
            ++invalid;
            s = 0;
        }
        const uintptr_t material = count > 0 ? reinterpret_cast<uintptr_t>(materials->Get(s)) : 0;
        mesh->faceMaterials[f] = material;
        havePrevious = true;
        previousNumber = number;
        previousMaterial = material;
    }
    if (invalid)
        Message(1, "Invalid material index in polygon definition");
}

int TLWOReader::MapTexture(ox_MESH* mesh, MATERIAL3D* material, ox_ARRAY2D* pairs) {
    if (!mesh || mesh->vertexCount <= 0 || !mesh->vertices || !material || !pairs)
        return 0;
    if (std::find(madeMaterials_.begin(), madeMaterials_.end(), material) == madeMaterials_.end())
        return 0;
    auto* first = static_cast<LwobTexture*>(material->PluginData());
    if (!first)
        return 0;

    // The oldest colour texture is projected (the newest texture when none is a colour one); the
    // newest image of each channel names the channel's file.
    LwobTexture* chosen = nullptr;
    // The chain runs newest first, so chosen ends on the oldest channel-0 texture.
    for (LwobTexture* t = first; t; t = t->next) {
        if (t->channel == 0)
            chosen = t;
        if (t->image && t->channel >= 0 && t->channel < 100) {
            char current[1024] = {};
            const int id = kChannelFile + t->channel * 256;
            // A channel's file property is set only while empty, so the newest image visited for a
            // channel wins.
            if (!material->GetProperty(id, current) || !current[0])
                material->SetProperty(id, reinterpret_cast<intptr_t>(t->image));
        }
    }
    if (!chosen)
        chosen = first;

    float centre[3] = {0, 0, 0};
    {
        // The bounding box's centre is used only when the box has width along x; otherwise the
        // centre stays at the origin.
        float lo[3] = {1e38f, 1e38f, 1e38f}, hi[3] = {-1e38f, -1e38f, -1e38f};
        for (int i = 0; i < mesh->vertexCount; ++i) {
            const float p[3] = {mesh->vertices[i].x, mesh->vertices[i].y, mesh->vertices[i].z};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
        if (hi[0] > lo[0])
            for (int k = 0; k < 3; ++k)
                centre[k] = (lo[k] + hi[k]) / 2;
    }
    if (!chosen->image)
        return 0;
    // Zero sizes are replaced with 1 on the stored texture itself.
    for (float& s : chosen->size)
        if (s == 0.0f)
            s = 1.0f;

    enum { kPlanar, kCylindrical, kCubic, kSpherical } projection;
    if (SameText(chosen->mapping, "Planar Image Map"))
        projection = kPlanar;
    else if (SameText(chosen->mapping, "Cylindrical Image Map"))
        projection = kCylindrical;
    else if (SameText(chosen->mapping, "Cubic Image Map"))
        projection = kCubic;
    else if (SameText(chosen->mapping, "Spherical Image Map"))
        projection = kSpherical;
    else {
        Message(2, "unsupported \"%s\" texture mapping", chosen->mapping);
        return 0;
    }
    if (!mesh->texFaces && !mesh->CreateTexFaces(1, 1))
        return 0;
    if (!mesh->texFaces)
        return 0;
    const float* sphereCentre = chosen->centreGiven ? chosen->centre : centre;
    const int flags = chosen->flags;
    // Only faces of this material are projected.
    for (int f = 0; f < mesh->faceCount; ++f) {
        if (mesh->faceMaterials && mesh->faceMaterials[f] != reinterpret_cast<uintptr_t>(material))
            continue;
        const int corners = mesh->FaceLength(f);
        int32_t* indexes = mesh->texFaces[f];
        const int32_t* points = mesh->faces[f];
        // Faces of fewer than three corners are passed over; the cubic normal needs three points.
        if (corners <= 2 || !indexes || !points)
            continue;
        // A later, smaller PNTS chunk can leave a face naming points the table no longer holds.
        if (!FacePointsInside(mesh, points, corners))
            continue;
        int axisFlags = flags;
        if (projection == kCubic) {
            float n[3] = {0, 0, 0};
            LwoApi()->GetPlaneNormal(&mesh->vertices[points[0]], &mesh->vertices[points[1]],
                                     &mesh->vertices[points[2]], &n[0], &n[1], &n[2]);
            // Cubic mapping projects each face as planar along its normal's dominant axis.
            axisFlags = 1 << DominantAxis(n);
        }
        for (int j = 0; j < corners; ++j) {
            const ox_VECTOR& p = mesh->vertices[points[j]];
            switch (projection) {
            case kPlanar:
            case kCubic: indexes[j] = LwobPlanarUV(axisFlags, p.x, p.y, p.z, chosen, pairs); break;
            case kCylindrical: indexes[j] = LwobCylindricalUV(axisFlags, p.x, p.y, p.z, chosen, pairs); break;
            case kSpherical:
                indexes[j] = LwobSphericalUV(axisFlags, p.x, p.y, p.z, chosen, pairs, sphereCentre);
                break;
            }
        }
    }
    // Wrap fixing runs for cylindrical maps around y or z, and for spherical maps around y whose
    // first two parameters are both below 10.
    if (projection == kCylindrical && (flags & (kLwobAxisY | kLwobAxisZ)))
        FixWrap(mesh, 1, pairs, material);
    else if (projection == kSpherical && (flags & kLwobAxisY) && chosen->parameters[0] < 10 &&
             chosen->parameters[1] < 10)
        FixWrap(mesh, 1, pairs, material);
    return 0;
}

int TLWOReader::FixWrap(ox_MESH* mesh, int wrapFlags, ox_ARRAY2D* pairs, MATERIAL3D* material) {
    // Nothing happens unless chkwrap_ is on.
    if (!chkwrap_ || !mesh || !pairs || !mesh->texFaces)
        return 0;
    // The pairs are copied to the mesh before the per-face fixing.
    pairs->CopyTo(mesh);
    for (int f = 0; f < mesh->faceCount; ++f) {
        if (material && mesh->faceMaterials && mesh->faceMaterials[f] != reinterpret_cast<uintptr_t>(material))
            continue;
        if (mesh->texFaces[f])
            FixFaceWrap(mesh, mesh->texFaces[f], mesh->FaceLength(f), pairs, wrapFlags);
    }
    return 0;
}
