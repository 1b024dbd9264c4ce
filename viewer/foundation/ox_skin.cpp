// The skin deformer: influences collected in per-vertex link lists, packed by Compile, and the
// linear blend of the bones' moves since their bind pose.
#include "ox_skin.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "ox_list.h"
#include "ox_mempool.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_scenelink.h"

namespace {

constexpr int kLinkBlock = 0xFFFF;

// Exact comparison of points, with -0 and +0 as one value (they compare equal as floats).
struct PointKey {
    // Bit patterns of the three coordinates as KeyOf stores them, so equality is exact and never
    // uses float tolerance.
    uint32_t v[3];
    bool operator==(const PointKey& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
};
struct PointKeyHash {
    size_t operator()(const PointKey& k) const { return (k.v[0] * 73856093u) ^ (k.v[1] * 19349663u) ^ (k.v[2] * 83492791u); }
};
PointKey KeyOf(const ox_VECTOR& p) {
    PointKey k;
    // -0 == 0 is true, so both zeros become +0.0f and share one bit pattern. NaN never equals 0
    // and keeps its own bits.
    const float c[3] = {p.x == 0 ? 0.0f : p.x, p.y == 0 ? 0.0f : p.y, p.z == 0 ? 0.0f : p.z};
    std::memcpy(k.v, c, sizeof k.v);
    return k;
}

COLORREF PackColour(float r, float g, float b) {
    // Clamped to [0, 1], scaled to 0..255 and rounded half up: 0.5 gives 128.
    auto byte = [](float v) { return static_cast<COLORREF>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    // Red in the low byte, green next, blue in the third byte, matching COLORREF's layout.
    return byte(r) | (byte(g) << 8) | (byte(b) << 16);
}

}  // namespace

ox_SKIN* ox_SKIN::Create(ox_SCENE* scene, ox_MESH* mesh) {
    if (!mesh)
        return nullptr;
    auto* skin = new (std::nothrow) ox_SKIN(scene, mesh);
    if (!skin)
        return nullptr;
    // A mesh without vertices gives a skin with zero vertices. vertexCount_ bounds every vertex
    // index the skin accepts until RebindToMesh.
    const int count = mesh->vertices ? std::max(0, mesh->vertexCount) : 0;
    // rest_ is a copy of the mesh's points at creation. Deform always starts from it, never from
    // the mesh's current points.
    skin->rest_.assign(mesh->vertices, mesh->vertices + count);
    skin->vertexCount_ = count;
    return skin;
}

// Passes 0 so Delete frees the members without deleting this a second time.
ox_SKIN::~ox_SKIN() { Delete(0); }

// Unlinks the skin from the scene's deformer list, then deletes it; the pointer must not be used
// after this returns.
int ox_SKIN::Destroy() {
    if (scene_)
        if (ox_PTRLIST* list = scene_->Deformers())
            if (const int i = list->IndexOf(this); i >= 0)
                list->RemoveAt(i);
    Delete(1);
    return 1;
}

void ox_SKIN::Delete(int flags) {
    FreeLinks();
    std::vector<ox_VECTOR>().swap(rest_);
    std::vector<ox_INFLUENCE>().swap(influences_);
    std::vector<int32_t>().swap(ends_);
    std::vector<ox_NODE*>().swap(bones_);
    std::vector<COLORREF>().swap(colours_);
    coloursValid_ = false;
    delete bindMatrix_;
    bindMatrix_ = nullptr;
    if (flags & 1)
        delete this;
}

// linkHeads_ points into the pool's memory, so the heads are dropped together with the pool.
void ox_SKIN::FreeLinks() {
    std::vector<ox_SKINLINK*>().swap(linkHeads_);
    delete linkPool_;
    linkPool_ = nullptr;
}

// ---- Influences ---------------------------------------------------------------------------------------

int ox_SKIN::AddInfluence(int vertex, ox_NODE* bone, float weight) {
    // !(weight > 0) also rejects NaN. Zero and negative weights are refused, not stored.
    if (vertex < 0 || vertex >= vertexCount_ || !bone || !(weight > 0))
        return 0;
    if (!linkPool_) {
        linkPool_ = new (std::nothrow) ox_MEMPOOL(0, kLinkBlock);
        if (!linkPool_)
            return 0;
    }
    if (linkHeads_.empty())
        linkHeads_.assign(static_cast<size_t>(vertexCount_), nullptr);
    ox_SKINLINK*& head = linkHeads_[static_cast<size_t>(vertex)];
    // A bone may influence a vertex only once; a second AddInfluence for the same pair returns 0
    // and keeps the first weight.
    for (const ox_SKINLINK* l = head; l; l = l->next)
        if (l->bone == bone)
            return 0;
    auto* link = static_cast<ox_SKINLINK*>(linkPool_->Alloc(sizeof(ox_SKINLINK)));
    if (!link)
        return 0;
    *link = {bone, weight, head};
    head = link;
    return 1;
}

int ox_SKIN::Compile() {
    std::vector<ox_INFLUENCE> packed;
    // ends[v] becomes one past the last packed influence of vertex v: counts 2, 0, 3 give {2, 2,
    // 5}.
    std::vector<int32_t> ends(static_cast<size_t>(vertexCount_), 0);
    for (int v = 0; v < vertexCount_; ++v) {
        if (!linkHeads_.empty())
            for (const ox_SKINLINK* l = linkHeads_[static_cast<size_t>(v)]; l; l = l->next)
                packed.push_back({l->bone, l->weight});
        ends[static_cast<size_t>(v)] = static_cast<int32_t>(packed.size());
    }
    // The lists are freed once packed. A second Compile with no AddInfluence in between finds no
    // links, clears the compiled data and returns 0.
    FreeLinks();
    coloursValid_ = false;
    if (packed.empty()) {
        influences_.clear();
        ends_.clear();
        bones_.clear();
        state_ = kOxSkinEmpty;
        return 0;
    }
    influences_ = std::move(packed);
    ends_ = std::move(ends);
    CollectBones();
    state_ = kOxSkinCompiled;
    dirty_ = 1;
    return 1;
}

void ox_SKIN::CollectBones() {
    bones_.clear();
    for (const ox_INFLUENCE& i : influences_)
        if (std::find(bones_.begin(), bones_.end(), i.bone) == bones_.end()) {
            bones_.push_back(i.bone);
            // Each bone the skin uses is flagged once on the node itself.
            i.bone->SetFlags(i.bone->Flags() | kOxNodeUsedAsBone);
        }
}

int ox_SKIN::GetMaxInfluences() {
    if (!Compiled())
        return 0;
    int most = 0;
    for (int v = 0; v < vertexCount_; ++v)
        most = std::max(most, ends_[static_cast<size_t>(v)] - GroupStart(v));
    return most;
}

int ox_SKIN::GetInfluenceCount(int vertex) {
    if (!Compiled())
        return 0;
    if (vertex < 0 || vertex >= vertexCount_)
        return -1;
    return ends_[static_cast<size_t>(vertex)] - GroupStart(vertex);
}

int ox_SKIN::GetInfluence(int vertex, int k, ox_NODE** bone, float* weight) {
    // The out-values are cleared only for a bad vertex; the other failures leave them untouched.
    if (vertex < 0 || vertex >= vertexCount_) {
        if (bone)
            *bone = nullptr;
        if (weight)
            *weight = 0;
        return 0;
    }
    if (!Compiled() || k < 0 || k >= GetInfluenceCount(vertex))
        return 0;
    const ox_INFLUENCE& i = influences_[static_cast<size_t>(GroupStart(vertex) + k)];
    if (bone)
        *bone = i.bone;
    if (weight)
        *weight = i.weight;
    return 1;
}

float ox_SKIN::GetWeight(int vertex, ox_NODE* bone) {
    if (!Compiled() || vertex < 0 || vertex >= vertexCount_)
        return 0;
    for (int k = GroupStart(vertex); k < ends_[static_cast<size_t>(vertex)]; ++k)
        if (influences_[static_cast<size_t>(k)].bone == bone)
            return influences_[static_cast<size_t>(k)].weight;
    return 0;
}

int ox_SKIN::NormalizeWeights() {
    if (!Compiled())
        return 1;
    for (int v = 0; v < vertexCount_; ++v) {
        float sum = 0;
        for (int k = GroupStart(v); k < ends_[static_cast<size_t>(v)]; ++k)
            sum += influences_[static_cast<size_t>(k)].weight;
        // A vertex whose weights sum to zero or NaN is left as it is.
        if (!(sum > 0))
            continue;
        // Weights 1 and 3 become 0.25 and 0.75.
        for (int k = GroupStart(v); k < ends_[static_cast<size_t>(v)]; ++k)
            influences_[static_cast<size_t>(k)].weight /= sum;
    }
    coloursValid_ = false;
    dirty_ = 1;
    return 1;
}

ox_LIST* ox_SKIN::GetBones() {
    OX_API* api = OxSceneApi();
    if (!Compiled() || !api)
        return nullptr;
    // A new list is built on each call.
    ox_LIST* list = api->CreateList();
    for (size_t i = 0; list && i < bones_.size(); ++i)
        list->Add(bones_[i]);
    return list;
}

int ox_SKIN::GetBoneCount() { return static_cast<int>(bones_.size()); }

ox_NODE* ox_SKIN::GetBone(int index) {
    return index >= 0 && index < GetBoneCount() ? bones_[static_cast<size_t>(index)] : nullptr;
}

int ox_SKIN::UsesBone(ox_NODE* node) {
    return node && std::find(bones_.begin(), bones_.end(), node) != bones_.end() ? 1 : 0;
}

// ---- Rest pose and bind matrix ------------------------------------------------------------------------

int ox_SKIN::SetRestVertices(const ox_VECTOR* points) {
    if (!points)
        return 0;
    // Copies vertexCount_ points, so points must hold at least that many.
    std::copy(points, points + vertexCount_, rest_.begin());
    dirty_ = 1;
    return 1;
}

int ox_SKIN::SetRestVertex(int index, const ox_VECTOR* point) {
    if (!point || index < 0 || index >= vertexCount_)
        return 0;
    rest_[static_cast<size_t>(index)] = *point;
    dirty_ = 1;
    return 1;
}

int ox_SKIN::SetBindMatrix(ox_MATRIX matrix) {
    if (!bindMatrix_) {
        bindMatrix_ = new (std::nothrow) ox_MATRIX;
        if (!bindMatrix_)
            return 0;
    }
    *bindMatrix_ = matrix;
    dirty_ = 1;
    return 1;
}

int ox_SKIN::GetBindMatrix(ox_MATRIX* out) {
    if (!out)
        return 0;
    if (bindMatrix_)
        *out = *bindMatrix_;
    else
        *out = mesh_->Matrix();
    return 1;
}

// ---- Deformation --------------------------------------------------------------------------------------

int ox_SKIN::Deform() {
    // The mesh must still have the vertex count the skin was created or rebound with.
    if (!Compiled() || influences_.empty() || !mesh_->vertices || mesh_->vertexCount != vertexCount_)
        return 0;
    ox_MATRIX bind, bindInverse;
    GetBindMatrix(&bind);
    ox_MATRIX::InvertAffine(&bindInverse, bind);
    // Each bone's move since the bind pose, in the mesh's own space: B x inverse(P) x C x inverse(B).
    std::vector<ox_MATRIX> moves(bones_.size());
    for (size_t j = 0; j < bones_.size(); ++j) {
        const ox_MATRIX* pivot = bones_[j]->PivotMatrix();
        // A bone without a pivot matrix stops the deform before any vertex is written.
        if (!pivot)
            return 0;
        ox_MATRIX pivotInverse, a, b;
        ox_MATRIX::InvertAffine(&pivotInverse, *pivot);
        ox_MATRIX::Multiply(&a, bind, pivotInverse);
        ox_MATRIX::Multiply(&b, a, bones_[j]->Matrix());
        ox_MATRIX::Multiply(&moves[j], b, bindInverse);
    }
    for (int v = 0; v < vertexCount_; ++v) {
        const ox_VECTOR& r = rest_[static_cast<size_t>(v)];
        ox_VECTOR p = r;
        for (int k = GroupStart(v); k < ends_[static_cast<size_t>(v)]; ++k) {
            const ox_INFLUENCE& i = influences_[static_cast<size_t>(k)];
            const auto bone = std::find(bones_.begin(), bones_.end(), i.bone);
            if (bone == bones_.end())
                continue;
            ox_VECTOR moved;
            // moves is indexed like bones_, so a bone's position in bones_ selects its matrix.
            moves[static_cast<size_t>(bone - bones_.begin())].TransformPoint(&moved, r);
            // Each influence adds its weighted offset: weight 0.5 on a bone that moves the point
            // by (2, 0, 0) adds (1, 0, 0). Weights summing below 1 keep part of the rest position.
            p.x += i.weight * (moved.x - r.x);
            p.y += i.weight * (moved.y - r.y);
            p.z += i.weight * (moved.z - r.z);
        }
        // The result overwrites the mesh while rest_ stays unchanged, so repeated deforms do not
        // build on one another.
        mesh_->vertices[v] = p;
    }
    return 1;
}

int ox_SKIN::Update() {
    if (!dirty_)
        return 0;
    const int deformed = Deform();
    if (deformed)
        mesh_->OnChanged(1);
    // Cleared even when Deform fails, so a failed deform is not retried until something marks the
    // skin dirty again.
    dirty_ = 0;
    return deformed;
}

int ox_SKIN::DropBone(ox_NODE* node) {
    return DropBones([node](const void* bone) { return bone == node; });
}

// The predicate takes const void* so it can be applied both to link bones and to the entries of
// bones_.
int ox_SKIN::DropBones(const std::function<bool(const void*)>& doomed) {
    int used = 0;
    for (ox_SKINLINK*& head : linkHeads_)
        for (ox_SKINLINK** at = &head; *at;) {
            // Walking through a pointer to the link pointer lets a match be unlinked without
            // keeping track of the previous link.
            if (doomed((*at)->bone)) {
                *at = (*at)->next;  // the link's memory stays in the pool until Compile frees it
                used = 1;
            } else {
                at = &(*at)->next;
            }
        }
    // The packed data is rebuilt only when a doomed bone is actually among the skin's bones.
    if (Compiled() && std::any_of(bones_.begin(), bones_.end(), doomed)) {
        std::vector<ox_INFLUENCE> kept;
        kept.reserve(influences_.size());
        for (int v = 0; v < vertexCount_; ++v) {
            for (int k = GroupStart(v); k < ends_[static_cast<size_t>(v)]; ++k)
                if (!doomed(influences_[static_cast<size_t>(k)].bone))
                    kept.push_back(influences_[static_cast<size_t>(k)]);
            ends_[static_cast<size_t>(v)] = static_cast<int32_t>(kept.size());
        }
        influences_ = std::move(kept);
        std::erase_if(bones_, doomed);
        used = 1;
    }
    // A cached colour view of a dropped bone is forgotten as well.
    if (colourBone_ && doomed(colourBone_))
        colourBone_ = nullptr;
    if (used) {
        coloursValid_ = false;
        dirty_ = 1;
    }
    return used;
}

void ox_SKIN::NoteNodeMoved(ox_NODE* node) {
    if (UsesBone(node))
        dirty_ = 1;
}

const COLORREF* ox_SKIN::GetVertexColours(ox_NODE* bone) {
    if (!Compiled())
        return nullptr;
    // The cache holds one view at a time, keyed by bone; a null bone means the blend over all
    // bones.
    if (coloursValid_ && colourBone_ == bone)
        return colours_.data();
    colours_.assign(static_cast<size_t>(vertexCount_), 0);
    for (int v = 0; v < vertexCount_; ++v) {
        float c[3] = {0, 0, 0};
        for (int k = GroupStart(v); k < ends_[static_cast<size_t>(v)]; ++k) {
            const ox_INFLUENCE& i = influences_[static_cast<size_t>(k)];
            if (bone) {
                if (i.bone == bone)
                    c[0] = c[1] = c[2] = c[0] + i.weight;
                continue;
            }
            float own[3] = {1, 1, 1};
            // Uses the bone's property 103 as three floats, or white when it cannot be read.
            if (!i.bone->GetProperty(103, own))
                own[0] = own[1] = own[2] = 1;
            for (int n = 0; n < 3; ++n)
                c[n] += i.weight * own[n];
        }
        colours_[static_cast<size_t>(v)] = PackColour(c[0], c[1], c[2]);
    }
    colourBone_ = bone;
    coloursValid_ = true;
    return colours_.data();
}

int ox_SKIN::RebindToMesh() {
    // A mesh with no vertices passes; a positive count without a vertex array fails.
    if (!mesh_->vertices && mesh_->vertexCount > 0)
        return 0;
    const int count = std::max(0, mesh_->vertexCount);
    std::unordered_map<PointKey, int, PointKeyHash> restIndex;
    restIndex.reserve(rest_.size());
    for (size_t i = 0; i < rest_.size(); ++i)
        restIndex.emplace(KeyOf(rest_[i]), static_cast<int>(i));
    std::vector<int> source(static_cast<size_t>(count));
    for (int v = 0; v < count; ++v) {
        const ox_VECTOR& p = mesh_->vertices[v];
        // A coordinate that differs from itself is NaN and can never match a rest point.
        if (p.x != p.x || p.y != p.y || p.z != p.z)
            return 0;
        const auto found = restIndex.find(KeyOf(p));
        // Any unmatched vertex returns 0 before anything has been changed.
        if (found == restIndex.end())
            return 0;
        source[static_cast<size_t>(v)] = found->second;
    }
    if (Compiled()) {
        std::vector<ox_INFLUENCE> influences;
        std::vector<int32_t> ends(static_cast<size_t>(count));
        for (int v = 0; v < count; ++v) {
            const int s = source[static_cast<size_t>(v)];
            // A new vertex takes the whole influence group of its matching old vertex: when new
            // vertex 0 sits where old vertex 5 did, it gets vertex 5's influences.
            influences.insert(influences.end(), influences_.begin() + GroupStart(s),
                              influences_.begin() + ends_[static_cast<size_t>(s)]);
            ends[static_cast<size_t>(v)] = static_cast<int32_t>(influences.size());
        }
        influences_ = std::move(influences);
        ends_ = std::move(ends);
        CollectBones();
    } else if (!linkHeads_.empty()) {
        // The chains may now be shared by several vertices; prepending to one leaves the others be.
        std::vector<ox_SKINLINK*> heads(static_cast<size_t>(count));
        for (int v = 0; v < count; ++v)
            heads[static_cast<size_t>(v)] = linkHeads_[static_cast<size_t>(source[static_cast<size_t>(v)])];
        linkHeads_ = std::move(heads);
    }
    // The mesh's current points become the new rest pose, and their count the new vertex range.
    rest_.assign(mesh_->vertices, mesh_->vertices + count);
    vertexCount_ = count;
    coloursValid_ = false;
    dirty_ = 1;
    return 1;
}
