// The scene's materials and the pictures their channels show: used materials and textures, removing
// and merging materials, linked files, finding a texture file on disk and loading it once per
// scene, binding pictures to the render driver, the default-material mode and mesh transparency.
#include "ox_scene.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "ox_driver.h"
#include "ox_list.h"
#include "ox_lock.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_scene_internal.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_stream.h"
#include "ox_text.h"

namespace {

using oxscene::At;

using oxscene::Substitute;
using oxscene::Text;

// Load modes of LoadPictureFile.
constexpr int kLoadFile = 0x1;
// Adds flag 2 to what OxLoadPictureFile gets; FindTextureFile sets it from the material's
// kOxMatKeepAlpha flag.
constexpr int kLoadKeepAlpha = 0x2;
// With this bit, LoadPictureFile returns only pictures already in the scene's list and reads
// nothing from disk; FindTextureFile then also skips the on-disk checks of candidate paths.
constexpr int kLoadListOnly = 0x4;

// The subfolder search goes no deeper than this and looks into no more folders than that, so a
// huge or looping tree cannot hold the caller.
constexpr int kMaxSearchDepth = 16;
constexpr int kMaxSearchFolders = 4096;

// The status slot in which loading messages are shown and then cleared.
constexpr int kStatusLoading = 1;
constexpr int kChangeMeshMaterial = 16;

// Turns every backslash into a slash, so maps\a.png becomes maps/a.png; the argument is a copy, so
// the caller's string stays as it was.
std::u16string Slashed(std::u16string path) {
    for (char16_t& c : path)
        if (c == u'\\')
            c = u'/';
    return path;
}

// The part after the last separator.
std::u16string NamePart(const std::u16string& name) {
    const size_t at = name.find_last_of(u"/\\");
    return at == std::u16string::npos ? name : name.substr(at + 1);
}

// Adds a slash only when the folder does not already end in either separator: maps plus a.png and
// maps/ plus a.png both give maps/a.png, and an empty folder gives the bare name.
std::u16string Joined(const std::u16string& folder, const std::u16string& name) {
    if (folder.empty())
        return name;
    const char16_t last = folder.back();
    return last == u'/' || last == u'\\' ? folder + name : folder + u"/" + name;
}

// lstat does not follow a final symbolic link, so a link to a folder is not reported as a folder
// here.
bool IsRealFolder(const std::string& native) {
    struct stat st;
    return lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of folder whose name equals name without regard to case (the exact name first); empty
// when there is none.
std::u16string MatchInFolder(const std::u16string& folder, const std::u16string& name, bool wantFolder) {
    const std::u16string exact = Joined(folder, name);
    if (wantFolder ? IsExistingFolder(exact.c_str()) != 0 : OxFileExists(exact.c_str()) != 0)
        return exact;
    // The exact name failed, so the folder is scanned (the current folder when folder is empty)
    // and the first entry in scan order whose name matches without regard to case is taken.
    ox_DIRSCAN scan(folder.empty() ? u"." : folder.c_str(), u"*", wantFolder ? 1 : 0);
    while (scan.Next())
        if (WStrCompareNoCase(scan.GetName(), name.c_str()) == 0)
            return Joined(folder, scan.GetName());
    return {};
}

// The regular file a path names, or the same path with its letter case taken from the disk when
// only a case-insensitive match exists; empty when neither is there. Names read from files come
// from systems that ignore case and use either separator.
std::u16string ExistingFile(const std::u16string& path) {
    if (path.empty())
        return {};
    const std::u16string slashed = Slashed(path);
    if (OxFileExists(slashed.c_str()))
        return slashed;
    // An absolute path starts the walk at the root and skips its leading slash; a relative one
    // starts from an empty folder, which MatchInFolder scans as the current folder.
    std::u16string folder = slashed[0] == u'/' ? u"/" : u"";
    size_t start = slashed[0] == u'/' ? 1 : 0;
    // One path part per pass, each matched inside the folder found so far: for Maps/Wood.PNG on a
    // disk holding maps/wood.png, Maps matches the folder maps, then Wood.PNG matches the file
    // maps/wood.png. Empty parts from doubled or trailing slashes are skipped.
    while (start <= slashed.size()) {
        size_t end = slashed.find(u'/', start);
        const bool last = end == std::u16string::npos;
        const std::u16string part = slashed.substr(start, last ? std::u16string::npos : end - start);
        if (!part.empty()) {
            // Dot and dot-dot are joined without a lookup. Every other part but the last must
            // match a folder and the last must match a file; one failed part ends the walk with an
            // empty result.
            std::u16string found = part == u"." || part == u".." ? Joined(folder, part) : MatchInFolder(folder, part, !last);
            if (found.empty())
                return {};
            folder = found;
        }
        if (last)
            break;
        start = end + 1;
    }
    // The walked path is returned only when OxFileExists accepts it, which also covers a path
    // whose last part was dot or dot-dot.
    return OxFileExists(folder.c_str()) ? folder : std::u16string{};
}

// Equal without regard to case or separator kind, so A\b.PNG and a/B.png name the same picture.
bool SamePath(const std::u16string& a, const std::u16string& b) {
    return WStrCompareNoCase(Slashed(a).c_str(), Slashed(b).c_str()) == 0;
}

// Null when the plugin API is not available; the callers then return that null list.
ox_LIST* NewPluginList() {
    OX_API* api = OxSceneApi();
    return api ? api->CreateList() : nullptr;
}

}  // namespace

// ---- Used materials and textures -----------------------------------------------------------------------

void* ox_SCENE::GetUsedMaterials(int) {
    // Collects each material pointer once, in order of first use. A mesh with per-face or per-line
    // slots contributes those slots; otherwise its own material stands for its faces or polylines.
    // Meshes with neither faces nor polylines add nothing. Returns null when nothing is used.
    std::vector<MATERIAL3D*> used;
    auto note = [&](MATERIAL3D* m) {
        if (m && std::find(used.begin(), used.end(), m) == used.end())
            used.push_back(m);
    };
    for (int i = 0; i < meshes_->Count(); ++i) {
        auto* mesh = At<ox_MESH>(meshes_, i);
        if (mesh->faceCount > 0) {
            if (mesh->faceMaterials)
                for (int f = 0; f < mesh->faceCount; ++f)
                    note(mesh->faceMaterials[f] >= 0x10000 ? reinterpret_cast<MATERIAL3D*>(mesh->faceMaterials[f]) : nullptr);
            else
                note(mesh->material);
        }
        if (mesh->polylineCount > 0) {
            if (mesh->lineMaterials)
                for (int p = 0; p < mesh->polylineCount; ++p)
                    note(mesh->lineMaterials[p] >= 0x10000 ? reinterpret_cast<MATERIAL3D*>(mesh->lineMaterials[p]) : nullptr);
            else
                note(mesh->material);
        }
    }
    if (used.empty())
        return nullptr;
    ox_LIST* list = NewPluginList();
    for (MATERIAL3D* m : used)
        if (list)
            list->Add(m);
    return list;
}

void* ox_SCENE::GetUsedTextures(void* materials, int mask) {
    // Bit c of mask selects channel c, and mask 0 means the 16 lowest channels; mask 0x5, for
    // instance, takes only channels 0 and 2. The c < 32 bound keeps the shift inside the 32-bit
    // word.
    const uint32_t channels = mask == 0 ? 0xFFFFu : static_cast<uint32_t>(mask);
    std::vector<MATERIAL3D*> from;
    // A given list of materials is used as it stands; with none, every material of the scene is
    // scanned. Each picture then appears once, in order of first find, and the result is null when
    // there are none.
    if (auto* given = static_cast<ox_LIST*>(materials)) {
        for (int i = 0; i < given->GetCount(); ++i)
            from.push_back(static_cast<MATERIAL3D*>(given->Get(i)));
    } else {
        for (int i = 0; i < materials_->Count(); ++i)
            from.push_back(At<MATERIAL3D>(materials_, i));
    }
    std::vector<TPicture*> pictures;
    for (MATERIAL3D* m : from)
        for (int c = 0; m && c < MATERIAL3D::kChannels && c < 32; ++c) {
            TPicture* picture = m->channels[c].picture;
            if (picture && (channels & (1u << c)) && std::find(pictures.begin(), pictures.end(), picture) == pictures.end())
                pictures.push_back(picture);
        }
    if (pictures.empty())
        return nullptr;
    ox_LIST* list = NewPluginList();
    for (TPicture* picture : pictures)
        if (list)
            list->Add(picture);
    return list;
}

// ---- Removing and merging materials -------------------------------------------------------------------

namespace {

// Hands the value in place to use as an integer and writes the answer back only when it differs,
// returning whether it did. Place may be a pointer or an integer word.
template <typename Place>
bool Offer(Place& place, const std::function<uintptr_t(uintptr_t)>& use) {
    const uintptr_t was = reinterpret_cast<uintptr_t>(place);
    const uintptr_t now = use(was);
    if (now == was)
        return false;
    place = reinterpret_cast<Place>(now);
    return true;
}

}  // namespace

// Offers the mesh's own material, then each face slot, then each polyline slot to use; a callback
// that returns its input changes nothing. The mesh is invalidated with 0x186 only when some slot
// changed.
bool oxscene::ForEachMaterialUse(ox_MESH* mesh, const std::function<uintptr_t(uintptr_t)>& use) {
    bool changed = Offer(mesh->material, use);
    for (int f = 0; mesh->faceMaterials && f < mesh->faceCount; ++f)
        changed |= Offer(mesh->faceMaterials[f], use);
    for (int p = 0; mesh->lineMaterials && p < mesh->polylineCount; ++p)
        changed |= Offer(mesh->lineMaterials[p], use);
    if (changed)
        mesh->Invalidate(0x186);
    return changed;
}

// Visits the material of every procedural, then every mesh, and with displays set each mesh's
// subdivided display mesh as well. Procedural slots may be rewritten, but nothing is invalidated
// for them.
void oxscene::ForEachMaterialUse(ox_SCENE* scene, bool displays, const std::function<uintptr_t(uintptr_t)>& use) {
    const ox_PTRLIST* nodes = scene->AllNodes();
    for (int i = 0; i < nodes->Count(); ++i)
        if (auto* node = At<ox_NODE>(nodes, i); node->NodeType() == kOxNodeProcedural)
            Offer(static_cast<ox_PROCEDURAL*>(node)->material, use);
    const ox_PTRLIST* meshes = scene->Meshes();
    for (int i = 0; i < meshes->Count(); ++i) {
        auto* mesh = At<ox_MESH>(meshes, i);
        ForEachMaterialUse(mesh, use);
        if (displays && mesh->subdivided)
            ForEachMaterialUse(mesh->subdivided, use);
    }
}

int ox_SCENE::RemoveUnusedMaterials() {
    // Material 0 is never removed, since the flagging starts at index 1, so with fewer than two
    // materials there is nothing to do.
    if (materials_->Count() < 2)
        return 0;
    for (int i = 0; i < materials_->Count(); ++i)
        At<MATERIAL3D>(materials_, i)->Mark() = 0;
    // A mesh's own material is kept whatever the mesh holds (a point cloud has no faces but still
    // points at it, and faces added later take it).
    oxscene::ForEachMaterialUse(this, /*displays=*/false, [](uintptr_t m) {
        // Only words of 0x10000 and above are pointers. The callback returns its input, so no slot
        // changes and no mesh is invalidated.
        if (m >= 0x10000)
            reinterpret_cast<MATERIAL3D*>(m)->Mark() = 1;
        return m;
    });
    std::vector<uint8_t> unused(static_cast<size_t>(materials_->Count()), 0);
    // Index 0 and the default material are never flagged. With four materials, where the meshes
    // use only material 2 and material 3 is the default, the flags come out 0,1,0,0 and only
    // material 1 is passed for deletion.
    for (int i = 1; i < materials_->Count(); ++i) {
        auto* material = At<MATERIAL3D>(materials_, i);
        unused[static_cast<size_t>(i)] = !material->Mark() && material != defaultMaterial_;
    }
    return OxSceneDeleteMaterials(this, unused, /*displays=*/true);
}

// Returns 1 when every colour, scalar, value211 byte, flag and channel file name of a and b match.
// A channel without a name on both sides counts as equal only when neither side has a picture, so
// a material with a nameless picture equals no material, itself included. Pictures on named
// channels are not compared.
int ox_SCENE::MaterialsEqual(const MATERIAL3D* a, const MATERIAL3D* b) {
    auto same = [](const ox_VECTOR& x, const ox_VECTOR& y) { return x.x == y.x && x.y == y.y && x.z == y.z; };
    if (!same(a->ambient, b->ambient) || !same(a->diffuse, b->diffuse) || !same(a->specular, b->specular) ||
        !same(a->emissive, b->emissive) || !same(a->rayColour, b->rayColour))
        return 0;
    if (a->glossiness != b->glossiness || a->specularLevel != b->specularLevel || a->value222 != b->value222 ||
        a->reflection != b->reflection || a->opacity != b->opacity)
        return 0;
    if (a->value209 != b->value209 || std::memcmp(&a->value211, &b->value211, sizeof a->value211) != 0 ||
        a->alpha != b->alpha || a->materialFlags != b->materialFlags)
        return 0;
    for (int c = 0; c < MATERIAL3D::kChannels; ++c) {
        const ox_TEXCHANNEL& x = a->channels[c];
        const ox_TEXCHANNEL& y = b->channels[c];
        if (x.fileName.IsEmpty() && y.fileName.IsEmpty()) {
            if (x.picture || y.picture)
                return 0;
            continue;
        }
        if (x.fileName.IsEmpty() != y.fileName.IsEmpty() || !ox_STRING::IsEqual(x.fileName, y.fileName))
            return 0;
    }
    return 1;
}

namespace {

// Folds v into the running hash h; the result depends on the order in which values are folded.
uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x9E3779B97F4A7C15ull + (h >> 29); }

// The bits of a float compared with ==: -0 and +0 are equal though their bits are not. false for
// NaN, which equals nothing.
bool FloatBits(float x, uint64_t* bits) {
    if (x != x)
        return false;
    uint32_t b = 0;
    // Zero of either sign leaves b at 0, so -0 and +0 hash alike.
    if (x != 0)
        std::memcpy(&b, &x, sizeof b);
    *bits = b;
    return true;
}

// A hash of what ox_SCENE::MaterialsEqual compares, equal for every two materials it finds equal:
// floats as == sees them, value211 by its bits, file names as ox_STRING::IsEqual sees them (UTF-16
// with ASCII letters folded: two ANSI names equal but for the case of ASCII letters become such
// UTF-16 texts, and other pairs must match exactly). false for a material that equals none (a NaN
// among the floats, a picture on a channel without a file name).
bool MaterialHash(const MATERIAL3D& m, uint64_t* out) {
    const float floats[] = {m.ambient.x,   m.ambient.y,   m.ambient.z,   m.diffuse.x,       m.diffuse.y,
                            m.diffuse.z,   m.specular.x,  m.specular.y,  m.specular.z,      m.emissive.x,
                            m.emissive.y,  m.emissive.z,  m.rayColour.x, m.rayColour.y,     m.rayColour.z,
                            m.glossiness,  m.specularLevel, m.value222,  m.reflection,      m.opacity};
    uint64_t h = 0;
    // The 20 floats go in pairs, each pair packed into one 64-bit word: the first in the high
    // half, the second in the low half.
    for (size_t i = 0; i < std::size(floats); i += 2) {
        uint64_t a = 0, b = 0;
        if (!FloatBits(floats[i], &a) || !FloatBits(floats[i + 1], &b))
            return false;
        h = Mix(h, a << 32 | b);
    }
    uint32_t value211 = 0;
    std::memcpy(&value211, &m.value211, sizeof value211);
    // value209 shares a word with the bits of value211, and alpha shares one with materialFlags.
    h = Mix(h, static_cast<uint64_t>(static_cast<uint32_t>(m.value209)) << 32 | value211);
    h = Mix(h, static_cast<uint64_t>(static_cast<uint32_t>(m.alpha)) << 32 | m.materialFlags);
    uint32_t named = 0;  // one bit per channel with a file name
    for (int c = 0; c < MATERIAL3D::kChannels; ++c) {
        const ox_TEXCHANNEL& channel = m.channels[c];
        if (channel.fileName.IsEmpty()) {
            if (channel.picture)
                return false;
            continue;
        }
        // The bit records which channel holds a name, so the same file on channel 0 and on channel
        // 1 hashes differently.
        named |= 1u << c;
        std::u16string name = channel.fileName.Wide();
        // Only A to Z are lowered, which matches the ASCII folding of the equality test, so
        // WOOD.png and wood.PNG hash alike.
        for (char16_t& unit : name)
            if (unit >= u'A' && unit <= u'Z')
                unit = static_cast<char16_t>(unit + 32);
        h = Mix(h, std::hash<std::u16string>{}(name));
    }
    *out = Mix(h, named);
    return true;
}

}  // namespace

// Merges each material that MaterialsEqual finds equal to an earlier kept one into that one, and
// returns how many were merged.
int ox_SCENE::MergeDuplicateMaterials() {
    const int count = materials_->Count();
    // The scan starts at index 1, so material 0 is never merged and is never a replacement; with
    // two or fewer materials there is no pair to merge.
    if (count <= 2)
        return 0;
    // The mark word holds the index + 1 of a marked material's replacement.
    for (int i = 0; i < count; ++i)
        At<MATERIAL3D>(materials_, i)->Mark() = 0;
    // Only materials of one bucket can be equal. Comparing each kept material with the later ones
    // marks each material with the first earlier kept one it equals (a marked material keeps
    // nothing); so each material, in list order, is compared with the kept ones of its bucket in
    // their order, while it is at hand, and becomes one itself unless it matched.
    std::unordered_map<uint64_t, std::vector<int>> kept;
    int merged = 0;
    for (int j = 1; j < count; ++j) {
        auto* material = At<MATERIAL3D>(materials_, j);
        uint64_t hash = 0;
        // A material without a hash (a NaN among its floats, or a nameless picture) neither merges
        // nor becomes kept.
        if (!MaterialHash(*material, &hash))
            continue;
        std::vector<int>& bucket = kept[hash];
        // The default material stays, wherever a merging open put it in the list: new meshes are
        // given it.
        if (material != defaultMaterial_)
            for (const int i : bucket)
                if (MaterialsEqual(At<MATERIAL3D>(materials_, i), material)) {
                    // Index plus one, so 0 still means unmarked: if materials 1 and 3 are equal,
                    // material 3 gets the mark 2.
                    material->Mark() = i + 1;
                    ++merged;
                    break;
                }
        // The default material is kept even when it equals an earlier one, and later equal
        // materials can merge into it when no earlier kept material matches them first.
        if (!material->Mark())
            bucket.push_back(j);
    }
    if (!merged)
        return 0;
    // Each merged material and its replacement, looked up once per use: a pointer that is no
    // material of the list (a placeholder, another scene's) is not in it and stays.
    std::unordered_map<uintptr_t, uintptr_t> replacement;
    replacement.reserve(static_cast<size_t>(merged));
    std::vector<uint8_t> gone(static_cast<size_t>(count), 0);
    // Continuing the example, mark 2 on index 3 maps Items()[3] to Items()[1] and flags index 3 as
    // gone.
    for (int i = 1; i < count; ++i)
        if (const int to = At<MATERIAL3D>(materials_, i)->Mark()) {
            replacement.emplace(reinterpret_cast<uintptr_t>(materials_->Items()[i]),
                                reinterpret_cast<uintptr_t>(materials_->Items()[to - 1]));
            gone[static_cast<size_t>(i)] = 1;
        }
    oxscene::ForEachMaterialUse(this, /*displays=*/true, [&](uintptr_t m) -> uintptr_t {
        const auto found = replacement.find(m);
        return found == replacement.end() ? m : found->second;
    });
    // The display meshes name the replacements now: the merged materials go at once.
    OxSceneDeleteMaterials(this, gone, /*displays=*/false);
    return merged;
}

// ---- Default materials and transparency ----------------------------------------------------------------

int ox_SCENE::RefreshMaterials() {
    // Always returns 1. The scene is invalidated with 2, lighting is refreshed when
    // settings_->meshFlag48 is set, and only in default-material mode is each material reset to
    // its defaults and notified.
    Invalidate(2);
    if (settings_->meshFlag48)
        RefreshLighting();
    if (flags_ & kOxSceneDefaultMaterials)
        for (int i = 0; i < materials_->Count(); ++i) {
            auto* material = At<MATERIAL3D>(materials_, i);
            material->ResetToDefaults();
            material->OnChanged(0);
        }
    return 1;
}

// Switches default-material mode. Returns 0 without touching anything when the scene is already in
// the mode asked for, otherwise 1. Switching on, each material saves a copy of itself and is
// reset; switching off, each restores its saved copy.
int ox_SCENE::UseDefaultMaterials(int on) {
    if ((on != 0) == ((flags_ & kOxSceneDefaultMaterials) != 0))
        return 0;
    for (int i = 0; i < materials_->Count(); ++i) {
        auto* material = At<MATERIAL3D>(materials_, i);
        if (on) {
            material->SaveCopy(nullptr);
            material->ResetToDefaults();
        } else {
            material->RestoreCopy();
            TPicture* first = material->channels[0].picture;
            // Only channel 0 is checked: a restored picture there that has no driver data clears
            // kOxSceneTexturesLoaded.
            if (first && !first->DriverData())
                flags_ &= ~kOxSceneTexturesLoaded;
        }
    }
    flags_ = on ? (flags_ | kOxSceneDefaultMaterials) : (flags_ & ~kOxSceneDefaultMaterials);
    // The mode flag is set before the materials are notified, and after that every mesh's render
    // normals are invalidated.
    for (int i = 0; i < materials_->Count(); ++i)
        At<MATERIAL3D>(materials_, i)->OnChanged(0);
    flags_ |= kOxSceneMaterialsChanged;
    for (int i = 0; i < meshes_->Count(); ++i)
        At<ox_MESH>(meshes_, i)->Invalidate(kOxMeshRenderNormals);
    return 1;
}

// A null material re-sorts every mesh; otherwise only meshes whose own material, or some face
// slot, is that material. Polyline slots are not looked at. kOxSceneHasTransparent is then set
// from the transparent state of all meshes, sorted or not.
void ox_SCENE::RefreshMeshTransparency(MATERIAL3D* material) {
    bool any = false;
    for (int i = 0; i < meshes_->Count(); ++i) {
        auto* mesh = At<ox_MESH>(meshes_, i);
        bool uses = !material || mesh->material == material;
        for (int f = 0; !uses && mesh->faceMaterials && f < mesh->faceCount; ++f)
            uses = mesh->faceMaterials[f] == reinterpret_cast<uintptr_t>(material);
        if (uses)
            mesh->SortTransparency();
        any = any || (mesh->stateFlags & kOxMeshStateTransparent);
    }
    flags_ = any ? (flags_ | kOxSceneHasTransparent) : (flags_ & ~kOxSceneHasTransparent);
}

// ---- Linked files --------------------------------------------------------------------------------------

namespace {

// A type word below 0x10000 is a number (1-7 named kinds); above it is a pointer to a text.
constexpr uintptr_t kLinkTypeTextAbove = 0x10000;

// Types 1 to 7 ask for text id 25 plus the type, with the English name as the default; type 3, for
// example, asks for text 28 with Sound File. Every other number gets text 33, Unknown Type.
const char16_t* LinkTypeText(intptr_t type) {
    static const char16_t* const kEnglish[] = {u"Texture File", u"Moview Texture", u"Sound File", u"Inline File",
                                               u"Prototype",    u"Material",       u"Material Library"};
    if (type >= 1 && type <= 7)
        return Text(25 + type, kEnglish[type - 1]);
    return Text(33, u"Unknown Type");
}

bool SameText(const char16_t* a, const char16_t* b) {
    // Null equals only null.
    if (!a || !b)
        return a == b;
    return std::u16string_view(a) == std::u16string_view(b);
}

}  // namespace

// Copies text with its terminator, length plus one char16_t units, into memory from the scene's
// pool. A null input or a failed allocation gives null.
char16_t* ox_SCENE::PoolText(const char16_t* text) {
    if (!text)
        return nullptr;
    const size_t n = std::char_traits<char16_t>::length(text) + 1;
    auto* copy = static_cast<char16_t*>(AllocFromPool(n * sizeof(char16_t)));
    if (copy)
        std::memcpy(copy, text, n * sizeof(char16_t));
    return copy;
}

// Appends a linked file at the end of links_, so the list keeps the order of adding, and returns
// 1, or 0 when pool memory fails. A missing name is taken from the path's last part. A name and
// path pair already listed only counts a repeat and returns the new repeat count: 1 for the first
// repeat, 2 for the second.
int ox_SCENE::AddLink(const char16_t* name, const char16_t* path, intptr_t type, intptr_t value) {
    std::u16string shown = name ? name : u"";
    if (!name && path)
        shown = NamePart(path);
    for (ox_LINKEDFILE* link = links_; link; link = link->next)
        if (SameText(link->name, shown.c_str()) && SameText(link->path, path))
            return ++link->repeats > 1 ? link->repeats : 1;
    auto* link = static_cast<ox_LINKEDFILE*>(AllocFromPool(sizeof(ox_LINKEDFILE)));
    if (!link)
        return 0;
    link->path = PoolText(path);
    link->name = PoolText(shown.c_str());
    // A type of 0x10000 or more is a pointer to the type's own text and is copied; smaller types
    // are named through LinkTypeText.
    const bool isText = static_cast<uintptr_t>(type) >= kLinkTypeTextAbove;
    link->typeText = PoolText(isText ? reinterpret_cast<const char16_t*>(type) : LinkTypeText(type));
    link->value = static_cast<int32_t>(value);
    link->repeats = 0;
    link->next = nullptr;
    ox_LINKEDFILE** tail = &links_;
    while (*tail)
        tail = &(*tail)->next;
    *tail = link;
    return 1;
}

int ox_SCENE::AddLinkA(const char* name, const char* path, intptr_t type, intptr_t value) {
    // The wide copies live in these stack buffers only until AddLink returns; AddLink copies them
    // into pool memory.
    char16_t wideName[kOxPathChars], widePath[kOxPathChars], wideType[kOxPathChars];
    if (static_cast<uintptr_t>(type) >= kLinkTypeTextAbove)
        type = reinterpret_cast<intptr_t>(AnsiToWide(reinterpret_cast<const char*>(type), wideType));
    return AddLink(name ? AnsiToWide(name, wideName) : nullptr, path ? AnsiToWide(path, widePath) : nullptr, type, value);
}

// Adds a type 1 link for each named channel of every material, with value 0 when the channel has a
// picture, 2 when the material's textureLoad is set and 4 otherwise. The path is given only when a
// loaded picture has a file path. A file used on several channels is counted as repeats. Always
// returns 1.
int ox_SCENE::CollectTextureLinks() {
    for (int i = 0; i < materials_->Count(); ++i) {
        auto* material = At<MATERIAL3D>(materials_, i);
        for (const ox_TEXCHANNEL& c : material->channels) {
            if (c.fileName.IsEmpty())
                continue;
            const std::u16string file = c.fileName.Wide();
            const std::u16string picture = c.picture ? c.picture->FilePath().Wide() : std::u16string{};
            const int value = c.picture ? 0 : material->textureLoad ? 2 : 4;
            AddLink(file.c_str(), c.picture && !picture.empty() ? picture.c_str() : nullptr, 1, value);
        }
    }
    return 1;
}

// ---- Finding and loading pictures ----------------------------------------------------------------------

int ox_SCENE::LoadPictureFile(TPicture** out, const char16_t* path, int mode) {
    *out = nullptr;
    // out must not be null. The scene's list is searched first, matched by SamePath; a hit gains a
    // reference and is returned without touching the disk.
    for (int i = 0; pictures_ && i < pictures_->Count(); ++i) {
        auto* picture = At<TPicture>(pictures_, i);
        if (SamePath(picture->FilePath().Wide(), path)) {
            picture->AddRef();
            *out = picture;
            return 1;
        }
    }
    if (mode & kLoadListOnly)
        return 0;
    // Only regular files are offered to the readers: a FIFO or a device would block the load.
    const std::u16string existing = ExistingFile(path);
    if (existing.empty())
        return 0;
    TPicture* picture = nullptr;
    // The path as found on disk, with its letter case from the disk, is what gets read.
    // OxLoadPictureFile gets flag 1, plus 2 under kLoadKeepAlpha, and the new picture is added to
    // the scene.
    if (!OxLoadPictureFile(&picture, existing.c_str(), 1 | ((mode & kLoadKeepAlpha) ? 2 : 0)) || !picture)
        return 0;
    AddPicture(picture);
    *out = picture;
    return 1;
}

// Tries places in order and stops at the first that gives a picture: the name as given, if it
// exists; the scene file's folder with the name's last part; if the name does not exist, the name
// resolved against that folder; the material's texture folder with the last part; then each
// numbered folder of the Textures settings. Returns 1 with out set, else 0.
int ox_SCENE::FindTextureFile(MATERIAL3D* material, TPicture** out, const char16_t* fileName, int listOnly) {
    *out = nullptr;
    if (!fileName || !*fileName)
        return 0;
    const int mode = kLoadFile | (material && (material->materialFlags & kOxMatKeepAlpha) ? kLoadKeepAlpha : 0) |
                     (listOnly ? kLoadListOnly : 0);
    const std::u16string name = fileName;
    const std::u16string part = NamePart(name);
    auto tryPath = [&](const std::u16string& path) {
        if (path.empty())
            return false;
        // In list-only mode a candidate is only slashed, because LoadPictureFile then consults
        // just the scene's list.
        const std::u16string found = listOnly ? Slashed(path) : ExistingFile(path);
        return !found.empty() && LoadPictureFile(out, found.c_str(), mode) && *out;
    };
    auto resolved = [&](const std::u16string& base) {
        char16_t buffer[kOxPathChars];
        // Only a name that OxPathKind reports as kind 2 is resolved against base; otherwise, or
        // when resolving fails, the name stays as given.
        if (OxPathKind(name.c_str()) != 2)
            return name;
        return ResolveRelativePath(base.c_str(), name.c_str(), buffer, kOxPathChars) ? std::u16string(buffer) : name;
    };

    const bool exists = !ExistingFile(name).empty();
    if (exists && tryPath(name))
        return 1;
    char16_t folder[kOxPathChars] = {};
    const bool hasFolder = GetFolderOfPathW(file_.fileName.c_str(), folder, kOxPathChars) && folder[0];
    if (hasFolder && tryPath(Joined(folder, part)))
        return 1;
    if (!exists && tryPath(hasFolder ? resolved(folder) : name))
        return 1;
    if (material && !material->textureFolder.IsEmpty() && tryPath(Joined(material->textureFolder.Wide(), part)))
        return 1;
    // Keys 0, 1, 2 and so on are read until one is missing or empty. For entry 0 the keys are 0,
    // 0_exclude and 0_sub: an excluded entry is skipped; otherwise the folder with the last part
    // is tried, then the name resolved against that folder, then, when 0_sub is set, its
    // subfolders.
    for (int n = 0;; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "%d", n);
        char16_t searchFolder[kOxPathChars] = {};
        if (!SettingsReadStringW("Textures", key, searchFolder, sizeof searchFolder) || !searchFolder[0])
            break;
        std::snprintf(key, sizeof key, "%d_exclude", n);
        if (SettingsReadInt("Textures", key, 0))
            continue;
        if (tryPath(Joined(searchFolder, part)) || tryPath(resolved(searchFolder)))
            return 1;
        std::snprintf(key, sizeof key, "%d_sub", n);
        if (SettingsReadInt("Textures", key, 0) && SearchSubfolders(searchFolder, part, mode, out))
            return 1;
    }
    return 0;
}

// Depth first through the real subfolders (symbolic links to folders are not followed, so a link
// back up the tree cannot loop), bounded in depth and in the number of folders visited.
int ox_SCENE::SearchSubfolders(const std::u16string& root, const std::u16string& part, int mode, TPicture** out) {
    struct Pending {
        std::u16string folder;
        int depth;
    };
    // Each popped folder's child folders are all listed and tried for the file before any of them
    // is entered; the root itself is not tried. Children go onto the stack in reverse, so they are
    // entered in scan order.
    std::vector<Pending> stack{{root, 0}};
    int visited = 0;
    while (!stack.empty() && visited < kMaxSearchFolders) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        std::vector<std::u16string> children;
        ox_DIRSCAN scan(at.folder.c_str(), u"*", 1);  // every entry, names without a dot too
        while (scan.Next()) {
            const std::u16string child = Joined(at.folder, scan.GetName());
            if (IsRealFolder(OxNativePath(child.c_str())))
                children.push_back(child);
        }
        for (const std::u16string& child : children) {
            // Every child folder that is tried counts, and the 4097th ends the search with 0.
            if (++visited > kMaxSearchFolders)
                return 0;
            const std::u16string found = (mode & kLoadListOnly) ? Joined(child, part) : ExistingFile(Joined(child, part));
            if (!found.empty() && LoadPictureFile(out, found.c_str(), mode) && *out)
                return 1;
        }
        // The root has depth 0. A folder at depth 15 has its children tried but not entered, so
        // the deepest folders tried lie 16 levels below the root.
        if (at.depth + 1 < kMaxSearchDepth)
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back({*it, at.depth + 1});
    }
    return 0;
}

namespace {

void WarnNotFound(const char16_t* name) {
    // A null name is shown as empty.
    const std::u16string text = Substitute(Text(2, u"Texture not found: %s"), {name ? name : u""});
    OxLogMessageW(kOxMessageWarning, text.c_str());
}

}  // namespace

// Null or empty names give null. A picture already in the scene's list is returned with an added
// reference and no status text; otherwise the full search runs with a loading message shown
// meanwhile, and a warning is logged when it finds nothing.
TPicture* ox_SCENE::LoadPicture(MATERIAL3D* material, const char16_t* name) {
    if (!name || !*name)
        return nullptr;
    for (int i = 0; pictures_ && i < pictures_->Count(); ++i) {
        auto* picture = At<TPicture>(pictures_, i);
        if (SamePath(picture->FilePath().Wide(), name)) {
            picture->AddRef();
            return picture;
        }
    }
    SetStatusText(kStatusLoading, Substitute(Text(1, u"Loading file: %s"), {name}).c_str());
    TPicture* picture = nullptr;
    FindTextureFile(material, &picture, name, 0);
    SetStatusText(kStatusLoading, u"");
    if (!picture)
        WarnNotFound(name);
    return picture;
}

TPicture* ox_SCENE::LoadPictureA(MATERIAL3D* material, const char* name) {
    if (!name)
        return nullptr;
    char16_t wide[kOxPathChars];
    // Converted into a stack buffer of kOxPathChars units.
    return LoadPicture(material, AnsiToWide(name, wide));
}

// Pictures not in the scene's list are left alone. A listed picture is dropped from the list only
// when no channel uses it, and is released in either case. Returns 0 every time.
int ox_SCENE::ReleasePicture(TPicture* picture) {
    const int index = pictures_ && picture ? pictures_->IndexOf(picture) : -1;
    if (index < 0)
        return 0;
    bool used = false;
    for (int c = 0; c < TPicture::kChannels; ++c)
        used = used || picture->ChannelUses(c) > 0;
    if (!used)
        pictures_->RemoveAt(index);
    picture->Release();
    return 0;
}

// Loads nothing: only the first call per scene can return 1, and only when the list already holds
// pictures.
int ox_SCENE::LoadPictures(int) {
    if (flags_ & kOxScenePicturesAsked)
        return 0;
    flags_ |= kOxScenePicturesAsked;
    return pictures_ && pictures_->Count() > 0 ? 1 : 0;
}

// Always returns 0.
int ox_SCENE::RefreshPictures(int) { return 0; }

// Replaces the channel's picture with one found for its file name and returns 1, or returns 0,
// logging a warning, when no file is found; an empty name returns 0 at once. Mode 5 is kLoadFile
// with kLoadListOnly, and 7 adds kLoadKeepAlpha, so the first tries consult only pictures the
// scene already holds.
int ox_SCENE::LoadChannelPicture(MATERIAL3D* material, int channel) {
    ox_TEXCHANNEL& c = material->channels[channel];
    if (c.fileName.IsEmpty())
        return 0;
    material->ReleaseChannelPicture(channel);
    material->textureLoad = 1;
    const std::u16string name = c.fileName.Wide();
    const int mode = (material->materialFlags & kOxMatKeepAlpha) ? 7 : 5;
    TPicture* picture = nullptr;
    if (pictures_ && pictures_->Count() > 0) {
        // When the scene holds pictures, the file's path on disk is looked up in the list, then
        // the list-only search runs; only without a match there is the disk searched.
        const std::u16string existing = ExistingFile(name);
        if (!existing.empty())
            LoadPictureFile(&picture, existing.c_str(), mode);
        if (!picture)
            FindTextureFile(material, &picture, name.c_str(), 1);
    }
    if (!picture) {
        SetStatusText(kStatusLoading, Substitute(Text(1, u"Loading file: %s"), {name}).c_str());
        FindTextureFile(material, &picture, name.c_str(), 0);
        SetStatusText(kStatusLoading, u"");
    }
    if (!picture) {
        WarnNotFound(name.c_str());
        return 0;
    }
    // The channel keeps the reference the search gave.
    c.picture = picture;
    // The channel counts as one more user and one more use of this channel index, and the picture
    // is handed to AddPicture.
    picture->AddUser();
    picture->AddChannelUse(channel, 1);
    AddPicture(picture);
    return 1;
}

// ---- The render driver's copies ------------------------------------------------------------------------

void ox_SCENE::SetPictureDriverState(TPicture* picture, int channel, int state) {
    // Nothing happens without a driver or a picture, or when the channel's loaded state already
    // matches state. A nonzero state is passed to the driver as given; 0 unloads.
    if (!driver_ || !picture || picture->ChannelLoaded(channel) == (state != 0))
        return;
    if (state) {
        SetStatusText(kStatusLoading, Text(2320, u"Load map to driver"));
        driver_->LoadTexture(picture, state, channel);
        SetStatusText(kStatusLoading, u"");
    } else {
        driver_->LoadTexture(picture, 0, channel);
    }
    picture->SetChannelLoaded(channel, state != 0);
}

void ox_SCENE::ReleaseDriverData(int state) {
    for (int i = 0; pictures_ && i < pictures_->Count(); ++i) {
        auto* picture = At<TPicture>(pictures_, i);
        // State 0 unloads every channel; a nonzero state loads only channels with a use count
        // above 0.
        for (int c = 0; c < TPicture::kChannels; ++c)
            if (!state || picture->ChannelUses(c) > 0)
                SetPictureDriverState(picture, c, state);
    }
    for (int i = 0; i < materials_->Count(); ++i) {
        auto* material = At<MATERIAL3D>(materials_, i);
        // Afterwards, each material that holds driver data is notified.
        if (material->driverData)
            material->OnChanged(0);
    }
}

// With keep set it only returns 1, and without a driver it returns 0. Otherwise the driver is
// notified, every channel is unloaded, any picture still holding driver data is logged as fatal,
// the driver is attached again to its window, its capabilities are synced, the used channels are
// loaded again and the scene is invalidated with 14.
int ox_SCENE::UnloadPictures(int keep) {
    if (!driver_)
        return 0;
    ox_WAITCURSOR wait;
    if (!keep) {
        driver_->Notify(1, this);
        ReleaseDriverData(0);
        for (int i = 0; pictures_ && i < pictures_->Count(); ++i)
            if (At<TPicture>(pictures_, i)->DriverData())
                OxLogMessageW(kOxMessageFatal, u"Picture was not unloaded properly");
        driver_->Attach(driver_->header.window, this);
        SyncDriverCaps();
        ReleaseDriverData(1);
        Invalidate(14);
    }
    return 1;
}

// Loads pictures for named channels that have none. Materials whose first picture has alpha but
// which are not yet transparent get their meshes' transparency refreshed. Every channel in use is
// then sent to the driver and kOxSceneTexturesLoaded is set. Returns 0.
int ox_SCENE::ReloadTextures(int) {
    ox_WAITCURSOR wait;
    for (int i = 0; i < materials_->Count(); ++i) {
        auto* material = At<MATERIAL3D>(materials_, i);
        for (int c = 0; c < MATERIAL3D::kChannels; ++c)
            if (!material->channels[c].fileName.IsEmpty() && !material->channels[c].picture)
                LoadChannelPicture(material, c);
        TPicture* first = material->channels[0].picture;
        if (first && first->HasAlpha() && !material->transparent) {
            material->OnChanged(0);
            RefreshMeshTransparency(material);
        }
        material->OnChanged(0);
    }
    ReleaseDriverData(1);
    flags_ |= kOxSceneTexturesLoaded;
    return 0;
}

// ---- Channel edits --------------------------------------------------------------------------------------

int ox_SCENE::SetChannelPicture(MATERIAL3D* material, TPicture* picture, int channel) {
    // The channel must lie in 0 to kChannels-1; otherwise 0 is returned and nothing changes.
    if (!material || channel < 0 || channel >= MATERIAL3D::kChannels)
        return 0;
    if (picture)
        picture->AddRef();  // before the old one goes: it may be the same picture
    material->ReleaseChannelPicture(channel);
    ox_TEXCHANNEL& c = material->channels[channel];
    c.picture = picture;
    if (picture) {
        picture->AddUser();
        picture->AddChannelUse(channel, 1);
        AddPicture(picture);
        // The driver gets the picture only while textures are enabled; either way, every mesh is
        // notified through ChannelChanged.
        if (flags_ & kOxSceneTexturesEnabled)
            SetPictureDriverState(picture, channel, 1);
    }
    ChannelChanged(material);
    return 1;
}

int ox_SCENE::SetChannelFile(MATERIAL3D* material, const char16_t* name, int channel) {
    if (!material || channel < 0 || channel >= MATERIAL3D::kChannels)
        return 0;
    // The old picture is released before the name changes. The new file is loaded and sent to the
    // driver only while textures are enabled, the name is not empty and loading succeeds.
    material->ReleaseChannelPicture(channel);
    material->channels[channel].fileName.SetWide(name);
    if ((flags_ & kOxSceneTexturesEnabled) && name && *name && LoadChannelPicture(material, channel))
        SetPictureDriverState(material->channels[channel].picture, channel, 1);
    ChannelChanged(material);
    return 1;
}

// Every mesh is notified, not only those that use the material, and the scene is invalidated with
// 2.
void ox_SCENE::ChannelChanged(MATERIAL3D* material) {
    material->OnChanged(0);
    for (int i = 0; i < meshes_->Count(); ++i)
        At<ox_MESH>(meshes_, i)->OnChanged(kChangeMeshMaterial);
    Invalidate(2);
}
