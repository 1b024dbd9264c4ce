// The skin deformer of one mesh: the mesh's rest vertices and a weighted list of bones per vertex;
// it rewrites the mesh's vertices from the bones' current matrices (linear blend skinning). The
// scene keeps its skins in its deformer list and owns them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ox_object.h"
#include "windows.h"

class ox_LIST;
class ox_MEMPOOL;
class ox_MESH;

/// One (bone, weight) pair of a vertex.
struct ox_INFLUENCE {
    ox_NODE* bone;
    float weight;
};

/// A link of the per-vertex lists kept while influences are being added.
struct ox_SKINLINK {
    ox_NODE* bone;
    float weight;
    ox_SKINLINK* next;
};

/// Skin states.
enum : int32_t {
    kOxSkinCompiled = 0,  // deformation runs
    kOxSkinCollecting = 1,
    kOxSkinEmpty = 2,     // compiling found no influence
};

class ox_SKIN final : public ox_OBJECT {
public:
    /// A skin of mesh with a copy of its vertices, count 1; null without memory.
    static ox_SKIN* Create(ox_SCENE* scene, ox_MESH* mesh);

    /// 1. Leaves the scene's deformer list and deletes itself.
    int Destroy() override;
    /// 5. The largest per-vertex influence count; 0 when not compiled or without vertices.
    virtual int GetMaxInfluences();
    /// 6. 0 when not compiled, -1 for a vertex out of range.
    virtual int GetInfluenceCount(int vertex);
    /// 7. The k-th influence of the vertex; a vertex out of range writes null and 0, a k out of range
    /// writes nothing. 1 when an influence was written.
    virtual int GetInfluence(int vertex, int k, ox_NODE** bone, float* weight);
    /// 8. The bone's weight for the vertex; 0 without one or when not compiled.
    virtual float GetWeight(int vertex, ox_NODE* bone);
    /// 9. Copies vertex-count points; 0 for null.
    virtual int SetRestVertices(const ox_VECTOR* points);
    /// 10. 0 for an index out of range.
    virtual int SetRestVertex(int index, const ox_VECTOR* point);
    /// 11. Prepends a link; 0 for a vertex out of range, a null bone, a weight not above 0, or a bone
    /// the vertex already has.
    virtual int AddInfluence(int vertex, ox_NODE* bone, float weight);
    /// 12. Packs the links (per vertex, most recently added first), collects the distinct bones and
    /// frees the links: 1 (state 0); without any link 0 (state 2).
    virtual int Compile();
    /// 13. A new list of the bones; null when not compiled or without a list maker.
    virtual ox_LIST* GetBones();
    /// 14. Stores the mesh's bind matrix.
    virtual int SetBindMatrix(ox_MATRIX matrix);
    /// 15. The bind matrix, or the mesh's current matrix when none is stored; 1.
    virtual int GetBindMatrix(ox_MATRIX* out);
    /// 16. Divides each weight of a vertex whose weights sum above 0 by the sum; 1.
    virtual int NormalizeWeights();
    /// 17, 18. The distinct bones; GetBone is null out of range.
    virtual int GetBoneCount();
    virtual ox_NODE* GetBone(int index);
    /// 19. 1 when the node is among the bones.
    virtual int UsesBone(ox_NODE* node);
    /// 20. Frees every array and the pool; bit 0 of flags frees the object too.
    virtual void Delete(int flags);

    // Engine side.
    /// Rewrites the mesh's vertices from the bones: 0 (nothing changed) when not compiled, the
    /// mesh's vertex count changed, or a bone has no bind (pivot) matrix.
    int Deform();
    /// Deforms when dirty, tells the mesh (OnChanged(1)) and clears dirty.
    int Update();
    /// Dirty when the node is a bone of the skin.
    void NoteNodeMoved(ox_NODE* node);
    /// Forgets a node that leaves the scene: its influences (compiled or still collected) go, and
    /// it is no longer a bone of the skin. 1 when the skin used it.
    int DropBone(ox_NODE* node);
    /// DropBone of every node doomed answers true for, in one pass over the skin.
    int DropBones(const std::function<bool(const void*)>& doomed);
    void MarkDirty() { dirty_ = 1; }
    /// Per-vertex colours: grey by the bone's weight, or without a bone the weights times the bones'
    /// colours; null when not compiled. Kept until another bone is asked for.
    const COLORREF* GetVertexColours(ox_NODE* bone);
    /// After the mesh was rebuilt: every mesh vertex must equal a rest vertex; the rest copy then
    /// becomes the mesh's vertices and the influences follow the new order. 0 (nothing changed)
    /// otherwise.
    int RebindToMesh();

    [[nodiscard]] ox_MESH* Mesh() const { return mesh_; }
    [[nodiscard]] int VertexCount() const { return vertexCount_; }
    [[nodiscard]] const ox_VECTOR* RestVertices() const { return rest_.data(); }
    [[nodiscard]] ox_VECTOR* MutableRestVertices() { return rest_.data(); }
    [[nodiscard]] int State() const { return state_; }
    [[nodiscard]] bool Dirty() const { return dirty_ != 0; }

private:
    ox_SKIN(ox_SCENE* scene, ox_MESH* mesh) : scene_(scene), mesh_(mesh) {}
    ~ox_SKIN();
    void FreeLinks();
    void CollectBones();
    [[nodiscard]] bool Compiled() const { return state_ == kOxSkinCompiled; }
    [[nodiscard]] int GroupStart(int vertex) const { return vertex > 0 ? ends_[static_cast<size_t>(vertex) - 1] : 0; }

    ox_SCENE* scene_;
    ox_MESH* mesh_;
    std::vector<ox_VECTOR> rest_;
    int32_t vertexCount_ = 0;
    ox_MEMPOOL* linkPool_ = nullptr;
    std::vector<ox_SKINLINK*> linkHeads_;
    std::vector<ox_INFLUENCE> influences_;
    std::vector<int32_t> ends_;  // cumulative end of each vertex's group
    ox_MATRIX* bindMatrix_ = nullptr;
    std::vector<ox_NODE*> bones_;
    int32_t state_ = kOxSkinCollecting;
    int32_t dirty_ = 1;
    std::vector<COLORREF> colours_;
    ox_NODE* colourBone_ = nullptr;
    bool coloursValid_ = false;
};
