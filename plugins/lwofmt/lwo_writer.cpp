// The LWO2 object writer and the parts every LightWave object writer shares: options, tags from the
// used materials, the texture export and the entry that picks the file version.
#include "lwo_writer.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "ox_api.h"
#include "ox_convert.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_scene.h"
#include "ox_texexport.h"
#include "uncut_faces.h"

namespace {

constexpr int kAllocatorMode = 0xFFFF;
// MakeUniqueTag cuts the material name to this many characters, so the candidate buffer's 16 extra
// bytes always hold the appended number.
constexpr int kTagNameChars = 99;     // of the material name, before a number that makes it unique
constexpr int kNameChars = 256;
// HasTextureCoordinates and WriteUVMaps both probe channels 0 to 99, so a channel numbered 100 or
// above is never looked at.
constexpr int kUVChannels = 100;
// This is passed as the conversion's largestFace, and NoteUncut later reports any faces beyond it
// that gave no triangles.
constexpr int kLargestFaceRequest = 200;  // longer faces come as their render triangles
// WritePolygons refuses any face above this. For example, a face of 1024 corners fails the whole
// object rather than being written with a wrong count.
constexpr uint32_t kLargestPolygon = 0x3FF;  // readers keep the low 10 bits of a polygon's count
constexpr int kPropertySubdivisionControl = 305;
// WantsPatches writes PTCH polygons only under this subdivisionMode_ value, which is also the
// option's default. Any nonzero mode asks the conversion for kOxConvFromSubdivision.
constexpr int kSubdivisionPatches = 2;

// Only A to Z are lowered, so bytes outside ASCII compare as they are. The result is 1 only when
// both strings end together. For example, "Wood" against "wood1" gives 0, because the loop stops
// with *b still at '1'.
int EqualsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return 0;
    }
    return *a == *b;
}

// The meshes a conversion gave: one, or a list when it had to split.
std::vector<ox_MESH*> ResultMeshes(const ox_CONVERT& request) {
    // When both the single mesh and the list are set, both are taken, the single mesh first. Null
    // list entries are skipped, so the result can be empty.
    std::vector<ox_MESH*> meshes;
    if (request.resultMesh)
        meshes.push_back(request.resultMesh);
    for (int i = 0; request.resultList && i < request.resultList->GetCount(); ++i)
        if (auto* mesh = static_cast<ox_MESH*>(request.resultList->Get(i)))
            meshes.push_back(mesh);
    return meshes;
}

// The coordinates of texture channel n of the mesh and how many pairs they hold; 0 when the mesh
// has no such channel.
int TexChannel(ox_MESH* mesh, int n, int32_t*** faces, float** coordinates, int* count) {
    // Returns 0 without setting *count when the channel is missing or either pointer is null, so
    // callers must not trust count after a 0.
    if (mesh->GetTexChannel(n, faces, coordinates) <= 0 || !*faces || !*coordinates)
        return 0;
    *count = n == 0 ? mesh->texCoordCount : mesh->GetArrayCountById(kOxArrTexCoords + n);
    if (n > 0 && !mesh->FindArray(kOxArrTexCoords + n))
        *count = mesh->texCoordCount;
    // This is also 0 when the channel has arrays but the count comes out as 0 or negative.
    return *count > 0;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------------

TLWOWriter::TLWOWriter(ox_IOSTREAM* stream, ox_SCENE* scene, ox_NODE* node, int lwob)
    : lwob_(lwob), node_(node), stream_(stream), scene_(scene) {
    OX_API* api = LwoApi();
    // Materials are collected before the allocator and tag list exist, because CollectMaterials
    // needs only node_ and scene_.
    CollectMaterials();
    allocator_ = api->CreateAllocator(kAllocatorMode);
    tags_ = api->CreateList();
    // A node saved alone belongs to a scene export, whose texture options are the scene format's.
    const GUID* textureKey = node ? &kLwsTypeId : &kLwoTypeId;
    // With textures off, saveUV_, saveUVIM_, saveVMAD_ and addPath_ stay 0. No UVs are then
    // requested from the conversion, and BuildTags marks no tag as textured.
    texturesEnabled_ = api->GetOptionInt(textureKey, "txt\\enable", 1);
    fullPaths_ = api->GetOptionInt(textureKey, "txt\\FullPath", 0);
    // LWOB reads its own UV options and creates the merged point set, then returns before the LWO2
    // options. So extraMaps_, subdivisionMode_ and saveVMAD_ stay 0 for it, and points_ exists
    // only for LWOB.
    if (lwob) {
        if (texturesEnabled_) {
            saveUV_ = api->GetOptionInt(&kLwoTypeId, "SaveUVfiles", 1);
            saveUVIM_ = api->GetOptionInt(&kLwoTypeId, "SaveUVIM", 0);
            addPath_ = api->GetOptionInt(&kLwoTypeId, "SaveAddPath", 1);
        }
        points_ = api->CreatePointSet();
        return;
    }
    if (texturesEnabled_) {
        saveUV_ = api->GetOptionInt(&kLwoTypeId, "SaveUV", 1);
        saveVMAD_ = api->GetOptionInt(&kLwoTypeId, "SaveVMAD", 1);
    }
    extraMaps_ = api->GetOptionInt(&kLwoTypeId, "SaveExtraMaps", 0);
    subdivisionMode_ = api->GetOptionInt(&kLwoTypeId, "SubDExportMode", 2);
}

TLWOWriter::~TLWOWriter() {
    // Nothing of this writer may stay reachable from the scene once its records are freed.
    for (int i = 0; tags_ && i < tags_->GetCount(); ++i)
        if (auto* tag = static_cast<LwoWriteTag*>(tags_->Get(i)); tag && tag->material)
            tag->material->SetExportLink(nullptr);
    // Picture entries are cleared while textures_ is still held, since it is released only a few
    // lines below.
    ClearExportEntries();
    if (points_)
        points_->Release();
    if (tags_)
        tags_->Release();
    if (textures_)
        textures_->Release();
    delete textureExport_;
    if (allocator_)
        allocator_->Release();
    if (materials_)
        materials_->Release();
}

// vsnprintf cuts messages beyond 1023 characters. The method returns 0, so int methods can write
// "return Fail(...)". Setting failed_ makes Failed() true for every later step and makes Finish
// discard the bytes.
int TLWOWriter::Fail(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LwoApi()->AddMessageA(1, text);
    failed_ = true;
    return 0;
}

void* TLWOWriter::Zeroed(size_t bytes) {
    // A request of 0 bytes or above 0xFFFF gives null, the same as a failed allocation, and
    // callers treat null as out of memory.
    if (!allocator_ || bytes == 0 || bytes > 0xFFFF)
        return nullptr;
    return allocator_->AllocZeroed(static_cast<int>(bytes));
}

void TLWOWriter::CollectMaterials() {
    // materials_ stays null for a node that is neither mesh nor procedural, and for a procedural
    // node with neither mesh nor material. BuildTags then returns 0 and nothing is written.
    if (!node_) {
        materials_ = static_cast<ox_LIST*>(scene_->GetUsedMaterials(0));
        return;
    }
    if (node_->NodeType() == kOxNodeMesh) {
        materials_ = static_cast<ox_LIST*>(static_cast<ox_MESH*>(node_)->GetUsedMaterials());
        return;
    }
    if (node_->NodeType() != kOxNodeProcedural)
        return;
    auto* procedural = static_cast<ox_PROCEDURAL*>(node_);
    if (procedural->mesh) {
        materials_ = static_cast<ox_LIST*>(procedural->mesh->GetUsedMaterials());
    } else if (procedural->material) {
        // A procedural node without a mesh gets a one-entry list holding its own material, which
        // the destructor releases like the other lists.
        materials_ = LwoApi()->CreateList();
        if (materials_)
            materials_->Add(procedural->material);
    }
}

// Tries the name, then name1, name2 and so on, until no existing tag matches without regard to
// case. For example, with tags "Metal" and "metal1", the name "METAL" becomes "METAL2".
LwoWriteTag* TLWOWriter::MakeUniqueTag(const char* name) {
    if (!tags_ || !allocator_)
        return nullptr;
    char base[kTagNameChars + 1];
    std::snprintf(base, sizeof base, "%s", name);
    char candidate[kTagNameChars + 16];
    for (int n = 0;; ++n) {
        if (n == 0)
            std::snprintf(candidate, sizeof candidate, "%s", base);
        else
            std::snprintf(candidate, sizeof candidate, "%s%d", base, n);
        bool taken = false;
        for (int i = 0; i < tags_->GetCount() && !taken; ++i)
            taken = EqualsNoCase(static_cast<LwoWriteTag*>(tags_->Get(i))->name, candidate) != 0;
        if (!taken)
            break;
    }
    auto* tag = static_cast<LwoWriteTag*>(Zeroed(sizeof(LwoWriteTag)));
    if (!tag)
        return nullptr;
    tag->name = allocator_->DupString(candidate);
    if (!tag->name)
        return nullptr;
    // Add's position becomes the tag's number. WriteTags emits the names in this same list order,
    // so PTAG's numbers name the right TAGS entry.
    tag->index = tags_->Add(tag);
    return tag;
}

// Materials sharing a name get distinct tags through MakeUniqueTag, and a material with an empty
// or unreadable name is tagged "surface".
int TLWOWriter::BuildTags() {
    if (!materials_ || materials_->GetCount() == 0)
        return 0;
    for (int i = 0; i < materials_->GetCount(); ++i) {
        auto* material = static_cast<MATERIAL3D*>(materials_->Get(i));
        if (!material)
            continue;
        char name[kNameChars] = {};
        if (material->GetName(name, sizeof name) <= 0 || !name[0])
            std::snprintf(name, sizeof name, "surface");
        LwoWriteTag* tag = MakeUniqueTag(name);
        if (!tag)
            return Fail("Lightwave export: out of memory for the surface tags");
        tag->material = material;
        // The export link lets TagOf find a face's tag straight from its material, and the
        // destructor clears the link again.
        material->SetExportLink(tag);
        // A file whose picture did not load (no picture plug-in reads it) is a texture all the same.
        tag->textured = (saveUV_ || saveUVIM_) &&
                        (material->GetChannelPicture(0) || !UnloadedTextureName(material, 0).empty()) ? 1 : 0;
    }
    // This also returns 0 when every material entry was null, so WriteLWO2 writes nothing.
    return tags_->GetCount() > 0;
}

void TLWOWriter::ClearExportEntries() {
    for (int i = 0; textures_ && i < textures_->GetCount(); ++i)
        if (auto* picture = static_cast<TPicture*>(textures_->Get(i)))
            picture->SetExportEntry(nullptr);
}

void TLWOWriter::PrepareTextures() {
    if (!materials_ || !texturesEnabled_)
        return;
    // With extra maps off this passes 1, else 0. LWOB never reads extraMaps_, so it always passes
    // 1.
    textures_ = static_cast<ox_LIST*>(scene_->GetUsedTextures(materials_, extraMaps_ ? 0 : 1));
    if (!textures_)
        return;
    // Entries an earlier export left on these pictures point into memory that is gone.
    ClearExportEntries();
    if (node_)
        return;  // a node saved alone runs no texture export: its object carries no clips
    // If allocation fails, the export goes on without texture entries, and EntryOf then returns
    // null for every picture.
    textureExport_ = new (std::nothrow) ox_TEXEXPORT{};
    if (!textureExport_)
        return;
    textureExport_->pictures = textures_;
    textureExport_->allocator = allocator_;
    // A picture that could not be written fails the object: the engine has said which and why.
    if (scene_->ReadTextureExportOptions(textureExport_, stream_, &kLwoTypeId, 0) < 0)
        failed_ = true;
}

ox_TEXEXPORTENTRY* TLWOWriter::EntryOf(TPicture* picture) const {
    // An entry is read only after a texture export has run and only for a picture in this writer's
    // own list, so an entry left on another picture is never used.
    if (!picture || !textureExport_ || !textures_ || textures_->IndexOf(picture) < 0)
        return nullptr;
    return static_cast<ox_TEXEXPORTENTRY*>(picture->ExportEntry());
}

const char* TLWOWriter::ExportedText(const ox_TEXEXPORTENTRY* entry) const {
    // fullPaths_ picks the entry's path over its name. A missing text gives the empty string,
    // never null.
    const void* text = fullPaths_ ? entry->path : entry->name;
    return text ? static_cast<const char*>(text) : "";
}

int TLWOWriter::Finish(int result) {
    // On failure, any error from the chunk writer itself is added to the log, and nothing reaches
    // the stream. Only on success are the gathered bytes flushed.
    if (!result || Failed()) {
        if (out_.Failed())
            Fail("Lightwave export: %s", out_.Error().c_str());
        return 0;
    }
    return out_.Flush(stream_) ? 1 : Fail("Lightwave export: the file could not be written");
}

// ---- LWO2 --------------------------------------------------------------------------------------------

void TLWOWriter::WriteTags() {
    LwoChunkRecord chunk;
    out_.BeginChunk(&chunk, "TAGS");
    // Names go out in tag-list order, so each tag's index is its position in this chunk.
    for (int i = 0; i < tags_->GetCount(); ++i)
        out_.WriteS0(static_cast<LwoWriteTag*>(tags_->Get(i))->name);
    out_.EndChunk(chunk);
}

// Inside one FORM this gathers TAGS, then each layer (LAYR, PNTS, BBOX, UV maps with POLS, and
// PTAG), then clips, then one SURF per tag. Nothing reaches the stream before Finish.
int TLWOWriter::WriteLWO2() {
    if (!BuildTags())
        return 0;
    PrepareTextures();
    // A refused texture export stops the object before any chunk is gathered.
    if (Failed())
        return 0;
    LwoChunkRecord form;
    out_.BeginChunk(&form, "FORM");
    out_.WriteID("LWO2");
    WriteTags();
    int layers = 0;
    if (node_) {
        // An object of a scene: its own layers, without a pass over the scene's other nodes (a scene
        // of many objects would otherwise take time growing with their square).
        if (InScene(node_))
            layers = WriteNodeLayer(node_, 1);
    } else {
        ox_LIST* nodes = scene_->View(ox_SCENE::kViewNodes);
        for (int i = 0; nodes && i < nodes->GetCount() && !Failed(); ++i)
            layers += WriteLayer(i);
    }
    // A node asked for alone that gives no layer leaves nothing to save under its name.
    if (node_ && layers == 0 && !Failed())
        Fail("Lightwave export: the node gave no layer to write");
    // Clips and surfaces are still gathered after a failure, and Finish below then discards all of
    // it.
    WriteClips();
    for (int i = 0; i < tags_->GetCount(); ++i) {
        auto* tag = static_cast<LwoWriteTag*>(tags_->Get(i));
        LwoChunkRecord surface;
        out_.BeginChunk(&surface, "SURF");
        // WriteSurface writes only the body, so the SURF chunk is opened and closed here, one per
        // tag in tag order.
        WriteSurface(tag->material);
        out_.EndChunk(surface);
    }
    out_.EndChunk(form);
    return Finish(1);
}

int TLWOWriter::HasTextureCoordinates(ox_NODE* node) {
    // A procedural node counts as having coordinates, so its conversion is asked for them whenever
    // saveUV_ is set. A mesh qualifies when any face has a texture face or, with VMAD saving on,
    // when a channel has both face and coordinate arrays.
    if (node->NodeType() != kOxNodeMesh)
        return 1;
    auto* mesh = static_cast<ox_MESH*>(node);
    if (mesh->vertexCount > 0 && mesh->faceCount > 0 && mesh->texCoords && mesh->texCoordCount > 0 &&
        mesh->texFaces) {
        for (int f = 0; f < mesh->faceCount; ++f)
            if (mesh->texFaces[f])
                return 1;
    }
    if (saveVMAD_)
        for (int n = 0; n < kUVChannels; ++n)
            if (mesh->FindArray(kOxArrTexFaces + n) && mesh->FindArray(kOxArrTexCoords + n))
                return 1;
    return 0;
}

// Message level 2 here differs from Fail's level 1, and this warning does not fail the export.
void TLWOWriter::NoteDropped(ox_NODE* node) {
    if (node->NodeType() != kOxNodeMesh)
        return;
    auto* mesh = static_cast<ox_MESH*>(node);
    // A count is used only when its array pointer is set.
    const int colours = mesh->colours ? mesh->colourCount : 0;
    const int polylines = mesh->polylines ? mesh->polylineCount : 0;
    if (colours <= 0 && polylines <= 0)
        return;
    char name[kNameChars] = {};
    node->GetDisplayName(name, sizeof name);
    char what[96];
    if (colours > 0 && polylines > 0)
        std::snprintf(what, sizeof what, "its %d vertex colours and %d polylines are", colours, polylines);
    else if (colours > 0)
        std::snprintf(what, sizeof what, "its %d vertex colours are", colours);
    else
        std::snprintf(what, sizeof what, "its %d polylines are", polylines);
    char text[kNameChars + 160];
    std::snprintf(text, sizeof text, "Lightwave export: mesh \"%s\": %s not saved", name, what);
    LwoApi()->AddMessageA(2, text);
}

void TLWOWriter::NoteUncut(ox_NODE* node, const ox_CONVERT& request) {
    // The request's largestFace and keep-holes flag are passed on, so UncutFaces judges faces by
    // the same limits the conversion used.
    const std::vector<int> lost =
        UncutFaces(node, static_cast<int>(request.largestFace), (request.flags & kOxConvKeepHoles) != 0);
    if (lost.empty())
        return;
    char name[kNameChars] = {};
    node->GetDisplayName(name, sizeof name);
    const std::string text = "Lightwave export: mesh \"" + std::string(name) + "\" " + UncutFacesText(node, lost);
    LwoApi()->AddMessageA(2, text.c_str());
}

int TLWOWriter::WantsPatches(ox_NODE* node) {
    // Patches need mode 2, a mesh node, and a nonzero subdivision property, so a procedural node
    // never gives patches.
    return subdivisionMode_ == kSubdivisionPatches && node->NodeType() == kOxNodeMesh &&
                   node->GetProperty(kPropertySubdivisionControl, nullptr) != 0
               ? 1
               : 0;
}

bool TLWOWriter::InScene(ox_NODE* node) const {
    // The owner check is the quick path. The list scan covers a node whose owner differs but which
    // the scene's node view still holds.
    if (node->OwnerScene() == scene_)
        return true;
    ox_LIST* nodes = scene_->View(ox_SCENE::kViewNodes);
    for (int i = 0; nodes && i < nodes->GetCount(); ++i)
        if (nodes->Get(i) == node)
            return true;
    return false;
}

int TLWOWriter::WriteLayer(int index) {
    ox_LIST* nodes = scene_->View(ox_SCENE::kViewNodes);
    auto* node = static_cast<ox_NODE*>(nodes->Get(index));
    // Null entries are skipped, and so is every node but the one being saved alone.
    if (!node || (node_ && node != node_))
        return 0;
    return WriteNodeLayer(node, index);
}

int TLWOWriter::WriteNodeLayer(ox_NODE* node, int index) {
    if (node->NodeType() != kOxNodeMesh && node->NodeType() != kOxNodeProcedural)
        return 0;
    NoteDropped(node);
    ox_CONVERT request{};
    request.size = sizeof request;
    request.caller = 1;
    request.largestFace = kLargestFaceRequest;
    // Only a whole-scene export asks for world space, and a node saved alone keeps its own
    // coordinates.
    request.flags = node_ ? 0u : static_cast<uint32_t>(kOxConvWorldSpace);
    if (subdivisionMode_ != 0)
        request.flags |= kOxConvFromSubdivision;
    // With VMAD saving, every UV channel is requested. Otherwise coordinates come welded, which
    // the single VMAP below relies on, with one coordinate per point index.
    if (saveUV_ && HasTextureCoordinates(node))
        request.flags |= kOxConvTexCoords | (saveVMAD_ ? static_cast<uint32_t>(kOxConvAllChannels)
                                                       : static_cast<uint32_t>(kOxConvWelded));
    // This is decided from the source node's own property before the conversion runs.
    const int patches = WantsPatches(node);
    // A refused conversion writes nothing for this node and counts as 0 layers, not as a failure.
    if (!node->Convert(&request))
        return 0;
    NoteUncut(node, request);
    int layers = 0;
    // A split conversion gives several meshes, and each becomes its own LAYR with the same number
    // and name.
    for (ox_MESH* mesh : ResultMeshes(request)) {
        ++layers;
        LwoChunkRecord layer;
        out_.BeginChunk(&layer, "LAYR");
        // The layer number is 1 for a node saved alone, else the node's scene-list index. The
        // flags are 0 and the pivot sits at the origin.
        out_.WriteU2(node_ ? 1 : static_cast<uint32_t>(index));
        out_.WriteU2(0);
        out_.WriteVEC12(0, 0, 0);
        char name[kNameChars] = {};
        node->GetDisplayName(name, sizeof name);
        // An object of a scene: the layer names the item the scene reads back, whose name holds
        // no control characters, as the scene's own lines do not.
        if (node_)
            *std::remove_if(name, name + std::strlen(name), LwoIsControl) = '\0';
        out_.WriteS0(name);
        out_.EndChunk(layer);

        WritePoints(mesh);
        // POLS is written exactly once per layer: by WriteUVMaps, after the welded map, or in the
        // else branch.
        if (mesh->texCoords && mesh->texCoordCount > 0) {
            if (saveVMAD_) {
                WriteUVMaps(mesh, patches);
            } else {
                LwoChunkRecord map;
                out_.BeginChunk(&map, "VMAP");
                out_.WriteID("TXUV");
                out_.WriteU2(2);
                out_.WriteS0("Cv_UV_MAP0");
                // Welded: a texture coordinate's index is the index of its point.
                for (int i = 0; i < mesh->texCoordCount; ++i) {
                    out_.WriteVX(static_cast<uint32_t>(i));
                    out_.WriteF4(mesh->texCoords[2 * i]);
                    out_.WriteF4(mesh->texCoords[2 * i + 1]);
                }
                out_.EndChunk(map);
                WritePolygons(mesh, patches);
            }
        } else {
            WritePolygons(mesh, patches);
        }

        LwoChunkRecord tags;
        out_.BeginChunk(&tags, "PTAG");
        out_.WriteID("SURF");
        // Each face adds two VX indexes, so up to 8 bytes per face are reserved ahead.
        out_.Reserve(static_cast<size_t>(mesh->faceCount) * 8);
        for (int f = 0; f < mesh->faceCount; ++f) {
            const LwoWriteTag* tag = TagOf(mesh, f);
            out_.WriteVX(static_cast<uint32_t>(f));
            // BuildTags succeeded before any layer is written, so TagOf finds a tag here and the 0
            // branch is not reached.
            out_.WriteVX(tag ? static_cast<uint32_t>(tag->index) : 0);
        }
        out_.EndChunk(tags);
    }
    // The converted meshes are used only before this release.
    node->ReleaseConversion(&request);
    // Layers already gathered count as 0 once any write has failed.
    return Failed() ? 0 : layers;
}

LwoWriteTag* TLWOWriter::TagOf(ox_MESH* mesh, int face) const {
    MATERIAL3D* material = nullptr;
    // A per-face entry of 0x10000 or more is taken as a material pointer, and smaller values fall
    // back to the mesh's material. A material with no export link, such as one missing from the
    // used list, lands on the first tag.
    if (mesh->faceMaterials && mesh->faceMaterials[face] >= 0x10000)
        material = reinterpret_cast<MATERIAL3D*>(mesh->faceMaterials[face]);
    else
        material = mesh->material;
    if (material && material->ExportLink())
        return static_cast<LwoWriteTag*>(material->ExportLink());
    return tags_->GetCount() > 0 ? static_cast<LwoWriteTag*>(tags_->Get(0)) : nullptr;
}

// Points go out as (x, z, y), and the box grows from those swapped points, so BBOX matches PNTS.
void TLWOWriter::WritePoints(ox_MESH* mesh) {
    ox_BOX box;
    box.SetUnset();
    LwoChunkRecord chunk;
    out_.BeginChunk(&chunk, "PNTS");
    out_.Reserve(static_cast<size_t>(mesh->vertexCount) * 12 + 32);
    for (int i = 0; i < mesh->vertexCount; ++i) {
        const ox_VECTOR& p = mesh->vertices[i];
        const ox_VECTOR written = {p.x, p.z, p.y};
        out_.WriteVEC12(written.x, written.y, written.z);
        box.AddPoint(written);
    }
    out_.EndChunk(chunk);
    LwoChunkRecord bounds;
    out_.BeginChunk(&bounds, "BBOX");
    out_.WriteVEC12(box.min);
    out_.WriteVEC12(box.max);
    out_.EndChunk(bounds);
}

int TLWOWriter::WritePolygons(ox_MESH* mesh, int patches) {
    LwoChunkRecord chunk;
    out_.BeginChunk(&chunk, "POLS");
    // A subdivision node gets its polygons as patches rather than faces.
    out_.WriteID(patches ? "PTCH" : "FACE");
    out_.Reserve(static_cast<size_t>(mesh->faceCount) * 14);
    for (int f = 0; f < mesh->faceCount; ++f) {
        const int n = mesh->FaceLength(f);
        const int32_t* corners = mesh->faces[f];
        if (n < 0 || static_cast<uint32_t>(n) > kLargestPolygon)
            return Fail("Lightwave export: face %d has %d corners, more than a polygon can hold (1023)", f, n);
        out_.WriteU2(static_cast<uint32_t>(n));
        // Corners are written in reverse, which together with the axis swap in WritePoints keeps
        // each face's orientation.
        for (int k = n - 1; k >= 0; --k)
            out_.WriteVX(static_cast<uint32_t>(corners[k]));
    }
    out_.EndChunk(chunk);
    return 1;
}

void TLWOWriter::WriteUVMaps(ox_MESH* mesh, int patches) {
    // For each channel, the first UV a point receives goes into the VMAP, and each later corner
    // with a different UV goes into the VMAD as (point, polygon, u, v). For example, point 4 at
    // (0,0) on face 1 and at (1,0) on face 2 gives VMAP 4 to (0,0) and VMAD (4, 2, 1, 0).
    bool polygonsWritten = false;
    std::vector<float> pointUV;
    std::vector<uint8_t> pointSet;
    for (int n = 0; n < kUVChannels; ++n) {
        int32_t** texFaces = nullptr;
        float* coordinates = nullptr;
        int count = 0;
        if (!TexChannel(mesh, n, &texFaces, &coordinates, &count))
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "Cv_UV_MAP%d", n);
        // Both buffers are reset for each channel, so one channel's points never leak into the
        // next.
        pointUV.assign(static_cast<size_t>(mesh->vertexCount) * 2, 0.0f);
        pointSet.assign(static_cast<size_t>(mesh->vertexCount), 0);
        LwoChunkWriter discontinuous;
        for (int f = 0; f < mesh->faceCount; ++f) {
            const int32_t* texFace = texFaces[f];
            if (!texFace)
                continue;
            const int32_t* corners = mesh->faces[f];
            const int length = mesh->FaceLength(f);
            for (int k = 0; k < length; ++k) {
                const int32_t t = texFace[k], p = corners[k];
                // Out-of-range texture or point indexes are skipped instead of failing the export.
                if (t < 0 || t >= count || p < 0 || p >= mesh->vertexCount)
                    continue;
                const float u = coordinates[2 * t], v = coordinates[2 * t + 1];
                float* at = &pointUV[2 * static_cast<size_t>(p)];
                if (!pointSet[static_cast<size_t>(p)]) {
                    pointSet[static_cast<size_t>(p)] = 1;
                    at[0] = u;
                    at[1] = v;
                } else if (at[0] != u || at[1] != v) {
                    discontinuous.WriteVX(static_cast<uint32_t>(p));
                    discontinuous.WriteVX(static_cast<uint32_t>(f));
                    discontinuous.WriteF4(u);
                    discontinuous.WriteF4(v);
                }
            }
        }
        // The corrections name polygons, so the polygons come before the first map.
        if (!polygonsWritten) {
            // The result is not checked here. A refusal sets failed_, which WriteNodeLayer and
            // Finish then see.
            WritePolygons(mesh, patches);
            polygonsWritten = true;
        }
        // A channel without a usable corner also has no corrections, so it writes neither chunk.
        bool anySet = false;
        for (uint8_t set : pointSet)
            anySet = anySet || set;
        if (anySet) {
            LwoChunkRecord map;
            out_.BeginChunk(&map, "VMAP");
            out_.WriteID("TXUV");
            out_.WriteU2(2);
            out_.WriteS0(name);
            for (size_t p = 0; p < pointSet.size(); ++p) {
                if (!pointSet[p])
                    continue;
                out_.WriteVX(static_cast<uint32_t>(p));
                out_.WriteF4(pointUV[2 * p]);
                out_.WriteF4(pointUV[2 * p + 1]);
            }
            out_.EndChunk(map);
        }
        if (!discontinuous.Empty()) {
            LwoChunkRecord vmad;
            out_.BeginChunk(&vmad, "VMAD");
            out_.WriteID("TXUV");
            out_.WriteU2(2);
            out_.WriteS0(name);
            // The corrections are gathered apart because the VMAP comes first but is complete only
            // after the whole face pass.
            out_.Append(discontinuous);
            out_.EndChunk(vmad);
        }
    }
    // A mesh without a usable channel still gets its polygons here.
    if (!polygonsWritten)
        WritePolygons(mesh, patches);
}

// ---- The entry ---------------------------------------------------------------------------------------

bool LwoIsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    // DEL counts as a control character along with bytes below 0x20, while bytes above 0x7F do
    // not.
    return u < 0x20 || u == 0x7F;
}

int LwoExport(ox_IOSTREAM* stream, ox_SCENE* scene, ox_NODE* node, const char* target,
              std::vector<LwoCompanion>* companions) {
    OX_API* api = LwoApi();
    // A missing api, stream or scene gives 0 without any message in the log.
    if (!api || !stream || !scene)
        return 0;
    // SaveVersion 0 picks LWOB, and any other value, including the default 1, picks LWO2.
    const int lwob = api->GetOptionInt(&kLwoTypeId, "SaveVersion", 1) == 0;
    TLWOWriter writer(stream, scene, node, lwob);
    // The target and companions are set before writing, so an LWOB's ".uv" file knows where it
    // goes.
    writer.SetTarget(target);
    writer.SetCompanions(companions);
    return lwob ? writer.WriteLWOB() : writer.WriteLWO2();
}
