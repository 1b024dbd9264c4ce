// Polygon meshes and their face iterator.
#include "maya/MFloatArray.h"
#include "maya/MFloatPointArray.h"
#include "maya/MFnMesh.h"
#include "maya/MIntArray.h"
#include "maya/MItMeshPolygon.h"
#include "maya/MObjectArray.h"
#include "maya/MPointArray.h"
#include "maya/MStringArray.h"

#include "scene_internal.h"

using mayaimpl::Access;
using mayaimpl::MeshData;
using mayaimpl::Node;
using mayaimpl::Report;

namespace {

// Upper bound on UV indices, so that a stray setUV cannot make the host allocate gigabytes.
constexpr int kMaxUVs = 1 << 24;

// Returns the node only when it carries mesh data. Otherwise it returns null, which each caller
// turns into kInvalidParameter.
std::shared_ptr<Node> MeshNode(const MObject& o) {
    auto n = Access::node(o);
    return n && n->mesh ? n : nullptr;
}

// Copies an optional set name into the caller's holder so the returned pointer stays valid for the
// caller's scope. A null name passes through so MeshData::set picks its default set.
const std::string* SetName(const MString* name, std::string& holder) {
    if (!name)
        return nullptr;
    holder = name->str();
    return &holder;
}

// World space multiplies by the node's world matrix. Any other space returns the stored
// object-space point unchanged.
MPoint InSpace(const Node& n, const MPoint& p, MSpace::Space space) {
    return space == MSpace::kWorld ? p * mayaimpl::WorldMatrix(n) : p;
}

MVector NormalInSpace(const Node& n, const MVector& v, MSpace::Space space) {
    if (space != MSpace::kWorld)
        return v;
    // Normals use the inverse transpose so they stay perpendicular under non-uniform scale. They
    // are renormalized because that matrix does not keep length.
    return (v * mayaimpl::WorldMatrix(n).inverse().transpose()).normal();
}

// A corner is unmapped when its id is -1 or points past the end of the set's u array, for example
// id 5 in a set with 5 UVs.
bool CornerMapped(const MeshData::UVSet& set, int corner) {
    int id = set.ids[static_cast<std::size_t>(corner)];
    return id >= 0 && id < static_cast<int>(set.u.size());
}

// A face counts as mapped only when every one of its corners, offsets[face] through
// offsets[face]+counts[face]-1, has a valid UV.
bool FaceMapped(const MeshData& mesh, const MeshData::UVSet& set, int face) {
    int first = mesh.offsets[static_cast<std::size_t>(face)];
    for (int i = 0; i < mesh.counts[static_cast<std::size_t>(face)]; ++i)
        if (!CornerMapped(set, first + i))
            return false;
    return true;
}

// Every vertex position in the given space, as Point, appended to a cleared array.
template <typename Point, typename Array>
MStatus PointsInSpace(const MObject& mesh, Array& positions, MSpace::Space space) {
    // The array is cleared before the node check, so a failed call leaves it empty.
    positions.clear();
    auto n = MeshNode(mesh);
    if (!n)
        return MStatus::kInvalidParameter;
    for (const MPoint& p : n->mesh->points)
        positions.append(Point(InSpace(*n, p, space)));
    return MStatus::kSuccess;
}

}  // namespace

// ---- MFnMesh -----------------------------------------------------------------------------------

MFnMesh::MFnMesh(const MObject& mesh, MStatus* status) {
    Report(status, setObject(mesh));
}

MFnMesh::MFnMesh(const MDagPath& mesh, MStatus* status) {
    Report(status, setObject(mesh));
}

bool MFnMesh::accepts(const MObject& object) const {
    return MeshNode(object) != nullptr;
}

MObject MFnMesh::create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                        const MIntArray& polygonCounts, const MIntArray& polygonConnects,
                        const MObject& parentOrOwner, MStatus* status) {
    // The arrays must match the declared sizes and every polygon needs at least 3 corners. The
    // corner total must equal the connect list, so two triangles need counts {3,3} and 6 connects,
    // each in 0..numVertices-1. The total is a long long so huge counts cannot overflow it.
    bool fits = numVertices >= 0 && numPolygons >= 0 && static_cast<int>(vertexArray.length()) == numVertices &&
                static_cast<int>(polygonCounts.length()) == numPolygons;
    long long corners = 0;
    for (unsigned int i = 0; fits && i < polygonCounts.length(); ++i) {
        fits = polygonCounts[i] >= 3;
        corners += polygonCounts[i];
    }
    fits = fits && corners == static_cast<long long>(polygonConnects.length());
    for (unsigned int i = 0; fits && i < polygonConnects.length(); ++i)
        fits = polygonConnects[i] >= 0 && polygonConnects[i] < numVertices;
    auto parent = Access::node(parentOrOwner);
    // A non-null parent must be a live transform node. Otherwise nothing is created.
    if (!fits || (!parentOrOwner.isNull() && (!parent || parent->type->apiType != MFn::kTransform))) {
        Report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    auto data = std::make_unique<MeshData>();
    for (unsigned int i = 0; i < vertexArray.length(); ++i)
        data->points.emplace_back(vertexArray[i].x, vertexArray[i].y, vertexArray[i].z);
    data->counts = polygonCounts.items();
    data->connects = polygonConnects.items();
    Report(status, MStatus::kSuccess);
    // Without a parent, a transform and a shape are both created. The function set binds to the
    // shape but returns the transform.
    if (!parent) {
        std::shared_ptr<Node> shape;
        auto transform = mayaimpl::CreateMeshObject(std::move(data), "polySurface1", nullptr, &shape);
        object_ = Access::object(shape);
        return Access::object(transform);
    }
    // With a parent, only a shape is added under it, and the shape is both bound and returned.
    auto shape = mayaimpl::CreateNode("mesh", mayaimpl::ShapeNameFor(parent->name), parent.get());
    data->finishTopology();
    shape->mesh = std::move(data);
    object_ = Access::object(shape);
    return object_;
}

int MFnMesh::numVertices(MStatus* status) const {
    auto n = MeshNode(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? static_cast<int>(n->mesh->points.size()) : 0;
}

int MFnMesh::numPolygons(MStatus* status) const {
    auto n = MeshNode(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? n->mesh->faceCount() : 0;
}

int MFnMesh::numFaceVertices(MStatus* status) const {
    auto n = MeshNode(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // Counts corners, not distinct vertices: a cube of 6 quads gives 24.
    return n ? static_cast<int>(n->mesh->connects.size()) : 0;
}

MStatus MFnMesh::getPoint(int vertexId, MPoint& position, MSpace::Space space) const {
    auto n = MeshNode(object_);
    if (!n || vertexId < 0 || vertexId >= static_cast<int>(n->mesh->points.size()))
        return MStatus::kInvalidParameter;
    position = InSpace(*n, n->mesh->points[static_cast<std::size_t>(vertexId)], space);
    return MStatus::kSuccess;
}

MStatus MFnMesh::getPoints(MPointArray& positions, MSpace::Space space) const {
    return PointsInSpace<MPoint>(object_, positions, space);
}

MStatus MFnMesh::getPoints(MFloatPointArray& positions, MSpace::Space space) const {
    return PointsInSpace<MFloatPoint>(object_, positions, space);
}

int MFnMesh::polygonVertexCount(int polygonId, MStatus* status) const {
    auto n = MeshNode(object_);
    if (!n || polygonId < 0 || polygonId >= n->mesh->faceCount()) {
        Report(status, MStatus::kInvalidParameter);
        return 0;
    }
    Report(status, MStatus::kSuccess);
    return n->mesh->counts[static_cast<std::size_t>(polygonId)];
}

MStatus MFnMesh::getPolygonVertices(int polygonId, MIntArray& vertexList) const {
    vertexList.clear();
    auto n = MeshNode(object_);
    if (!n || polygonId < 0 || polygonId >= n->mesh->faceCount())
        return MStatus::kInvalidParameter;
    const MeshData& m = *n->mesh;
    // A face's vertex ids are the slice of connects starting at offsets[polygonId],
    // counts[polygonId] long.
    for (int i = 0; i < m.counts[static_cast<std::size_t>(polygonId)]; ++i)
        vertexList.append(m.connects[static_cast<std::size_t>(m.offsets[static_cast<std::size_t>(polygonId)] + i)]);
    return MStatus::kSuccess;
}

MStatus MFnMesh::getPolygonNormal(int polygonId, MVector& normal, MSpace::Space space) const {
    auto n = MeshNode(object_);
    if (!n || polygonId < 0 || polygonId >= n->mesh->faceCount())
        return MStatus::kInvalidParameter;
    normal = NormalInSpace(*n, mayaimpl::FaceNormal(*n->mesh, polygonId), space);
    return MStatus::kSuccess;
}

int MFnMesh::numUVSets(MStatus* status) const {
    auto n = MeshNode(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? static_cast<int>(n->mesh->uvSets.size()) : 0;
}

MStatus MFnMesh::getUVSetNames(MStringArray& names) const {
    names.clear();
    auto n = MeshNode(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    for (const MeshData::UVSet& s : n->mesh->uvSets)
        names.append(MString(s.name));
    return MStatus::kSuccess;
}

MStatus MFnMesh::getCurrentUVSetName(MString& name) const {
    auto n = MeshNode(object_);
    if (!n || n->mesh->uvSets.empty())
        return MStatus::kInvalidParameter;
    // The name comes from the set at index current, and an empty set list is rejected before
    // indexing.
    name = MString(n->mesh->uvSets[static_cast<std::size_t>(n->mesh->current)].name);
    return MStatus::kSuccess;
}

MStatus MFnMesh::setCurrentUVSetName(const MString& name) {
    auto n = MeshNode(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    // The first set whose name matches exactly becomes current. An unknown name leaves current
    // unchanged.
    for (std::size_t i = 0; i < n->mesh->uvSets.size(); ++i)
        if (n->mesh->uvSets[i].name == name.str()) {
            n->mesh->current = static_cast<int>(i);
            return MStatus::kSuccess;
        }
    return MStatus::kInvalidParameter;
}

MStatus MFnMesh::createUVSet(const MString& name) {
    auto n = MeshNode(object_);
    // Empty names and names already in use are rejected.
    if (!n || name.isEmpty() || n->mesh->findSet(name.str()))
        return MStatus::kInvalidParameter;
    // The new set has no UVs and one id per corner, all -1, so every face starts unmapped.
    n->mesh->uvSets.push_back({name.str(), {}, {}, std::vector<int>(n->mesh->connects.size(), -1)});
    return MStatus::kSuccess;
}

MStatus MFnMesh::copyUVSet(const MString& from, const MString& to) {
    auto n = MeshNode(object_);
    if (!n || to.isEmpty() || n->mesh->findSet(to.str()) || !n->mesh->findSet(from.str()))
        return MStatus::kInvalidParameter;
    // Copies the UVs and the per-corner ids under the new name. The current set is not changed.
    MeshData::UVSet copy = *n->mesh->findSet(from.str());
    copy.name = to.str();
    n->mesh->uvSets.push_back(std::move(copy));
    return MStatus::kSuccess;
}

int MFnMesh::numUVs(MStatus* status) const {
    auto n = MeshNode(object_);
    const MeshData::UVSet* s = n ? n->mesh->set(nullptr) : nullptr;
    Report(status, s ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return s ? static_cast<int>(s->u.size()) : 0;
}

int MFnMesh::numUVs(const MString& uvSet, MStatus* status) const {
    auto n = MeshNode(object_);
    const MeshData::UVSet* s = n ? n->mesh->findSet(uvSet.str()) : nullptr;
    Report(status, s ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return s ? static_cast<int>(s->u.size()) : 0;
}

MStatus MFnMesh::clearUVs(const MString* uvSet) {
    auto n = MeshNode(object_);
    std::string holder;
    MeshData::UVSet* s = n ? n->mesh->set(SetName(uvSet, holder)) : nullptr;
    if (!s)
        return MStatus::kInvalidParameter;
    s->u.clear();
    s->v.clear();
    // The id array keeps one entry per corner but every corner becomes unmapped.
    std::fill(s->ids.begin(), s->ids.end(), -1);
    return MStatus::kSuccess;
}

MStatus MFnMesh::setUVs(const MFloatArray& u, const MFloatArray& v, const MString* uvSet) {
    auto n = MeshNode(object_);
    std::string holder;
    MeshData::UVSet* s = n ? n->mesh->set(SetName(uvSet, holder)) : nullptr;
    // Both arrays must have the same length, capped at kMaxUVs.
    if (!s || u.length() != v.length() || static_cast<long long>(u.length()) > kMaxUVs)
        return MStatus::kInvalidParameter;
    s->u = u.items();
    s->v = v.items();
    // Corners pointing past the new end lose their UV.
    for (int& id : s->ids)
        if (id >= static_cast<int>(s->u.size()))
            id = -1;
    return MStatus::kSuccess;
}

// Writing past the end grows both arrays with zeros. Setting id 5 on a set of 2 leaves ids 2 to 4
// at (0,0).
MStatus MFnMesh::setUV(int uvId, float u, float v, const MString* uvSet) {
    auto n = MeshNode(object_);
    std::string holder;
    MeshData::UVSet* s = n ? n->mesh->set(SetName(uvSet, holder)) : nullptr;
    if (!s || uvId < 0 || uvId >= kMaxUVs)
        return MStatus::kInvalidParameter;
    if (uvId >= static_cast<int>(s->u.size())) {
        s->u.resize(static_cast<std::size_t>(uvId) + 1, 0.0f);
        s->v.resize(static_cast<std::size_t>(uvId) + 1, 0.0f);
    }
    s->u[static_cast<std::size_t>(uvId)] = u;
    s->v[static_cast<std::size_t>(uvId)] = v;
    return MStatus::kSuccess;
}

MStatus MFnMesh::getUV(int uvId, float& u, float& v, const MString* uvSet) const {
    auto n = MeshNode(object_);
    std::string holder;
    const MeshData::UVSet* s = n ? n->mesh->set(SetName(uvSet, holder)) : nullptr;
    if (!s || uvId < 0 || uvId >= static_cast<int>(s->u.size()))
        return MStatus::kInvalidParameter;
    u = s->u[static_cast<std::size_t>(uvId)];
    v = s->v[static_cast<std::size_t>(uvId)];
    return MStatus::kSuccess;
}

MStatus MFnMesh::getUVs(MFloatArray& u, MFloatArray& v, const MString* uvSet) const {
    auto n = MeshNode(object_);
    std::string holder;
    const MeshData::UVSet* s = n ? n->mesh->set(SetName(uvSet, holder)) : nullptr;
    if (!s)
        return MStatus::kInvalidParameter;
    u.items() = s->u;
    v.items() = s->v;
    return MStatus::kSuccess;
}

MStatus MFnMesh::assignUVs(const MIntArray& uvCounts, const MIntArray& uvIds, const MString* uvSet) {
    auto n = MeshNode(object_);
    std::string holder;
    MeshData::UVSet* s = n ? n->mesh->set(SetName(uvSet, holder)) : nullptr;
    if (!s)
        return MStatus::kInvalidParameter;
    const MeshData& m = *n->mesh;
    // All checks run before any write, so a rejected call leaves the set untouched.
    if (static_cast<int>(uvCounts.length()) != m.faceCount())
        return MStatus::kInvalidParameter;
    long long total = 0;
    for (int f = 0; f < m.faceCount(); ++f) {
        int c = uvCounts[static_cast<unsigned int>(f)];
        // Each face's entry must be 0, meaning unmapped, or exactly its corner count. Mixed values
        // are rejected.
        if (c != 0 && c != m.counts[static_cast<std::size_t>(f)])
            return MStatus::kInvalidParameter;
        total += c;
    }
    if (total != static_cast<long long>(uvIds.length()))
        return MStatus::kInvalidParameter;
    for (unsigned int i = 0; i < uvIds.length(); ++i)
        if (uvIds[i] < 0 || uvIds[i] >= static_cast<int>(s->u.size()))
            return MStatus::kInvalidParameter;
    // For faces with counts {3,4}, uvCounts {0,4} and 4 uvIds, face 0's corners become -1 and face
    // 1's corners take the 4 ids in order.
    unsigned int next = 0;
    for (int f = 0; f < m.faceCount(); ++f) {
        int first = m.offsets[static_cast<std::size_t>(f)];
        bool mapped = uvCounts[static_cast<unsigned int>(f)] != 0;
        for (int i = 0; i < m.counts[static_cast<std::size_t>(f)]; ++i)
            s->ids[static_cast<std::size_t>(first + i)] = mapped ? uvIds[next++] : -1;
    }
    return MStatus::kSuccess;
}

MStatus MFnMesh::getAssignedUVs(MIntArray& uvCounts, MIntArray& uvIds, const MString* uvSet) const {
    uvCounts.clear();
    uvIds.clear();
    auto n = MeshNode(object_);
    std::string holder;
    const MeshData::UVSet* s = n ? n->mesh->set(SetName(uvSet, holder)) : nullptr;
    if (!s)
        return MStatus::kInvalidParameter;
    const MeshData& m = *n->mesh;
    for (int f = 0; f < m.faceCount(); ++f) {
        // A face with any unmapped corner is reported as 0 and contributes no ids, so the output
        // can be fed back into assignUVs.
        if (!FaceMapped(m, *s, f)) {
            uvCounts.append(0);
            continue;
        }
        uvCounts.append(m.counts[static_cast<std::size_t>(f)]);
        for (int i = 0; i < m.counts[static_cast<std::size_t>(f)]; ++i)
            uvIds.append(s->ids[static_cast<std::size_t>(m.offsets[static_cast<std::size_t>(f)] + i)]);
    }
    return MStatus::kSuccess;
}

MStatus MFnMesh::getPolygonUVid(int polygonId, int vertexIndex, int& uvId, const MString* uvSet) const {
    auto n = MeshNode(object_);
    std::string holder;
    const MeshData::UVSet* s = n ? n->mesh->set(SetName(uvSet, holder)) : nullptr;
    if (!s || polygonId < 0 || polygonId >= n->mesh->faceCount() || vertexIndex < 0 ||
        vertexIndex >= n->mesh->counts[static_cast<std::size_t>(polygonId)])
        return MStatus::kInvalidParameter;
    int corner = n->mesh->offsets[static_cast<std::size_t>(polygonId)] + vertexIndex;
    // Bad indices give kInvalidParameter, while a valid but unmapped corner gives kFailure, so
    // callers can tell the two apart.
    if (!CornerMapped(*s, corner))
        return MStatus::kFailure;
    uvId = s->ids[static_cast<std::size_t>(corner)];
    return MStatus::kSuccess;
}

MStatus MFnMesh::getPolygonUV(int polygonId, int vertexIndex, float& u, float& v, const MString* uvSet) const {
    int id = -1;
    MStatus s = getPolygonUVid(polygonId, vertexIndex, id, uvSet);
    if (!s)
        return s;
    // The same set name is used for both lookups, so the id is resolved in the set it came from.
    return getUV(id, u, v, uvSet);
}

MStatus MFnMesh::getConnectedShaders(unsigned int instanceNumber, MObjectArray& shaders, MIntArray& indices) const {
    shaders.clear();
    indices.clear();
    auto n = MeshNode(object_);
    // Only instance 0 is answered.
    if (!n || instanceNumber != 0)
        return MStatus::kInvalidParameter;
    std::vector<std::shared_ptr<Node>> groups;
    std::vector<int> perFace;
    // Fills the shading groups and one group index per face, and both are copied out in that
    // order.
    mayaimpl::ShadingGroupsOf(*n, groups, perFace);
    for (const auto& g : groups)
        shaders.append(Access::object(g));
    for (int i : perFace)
        indices.append(i);
    return MStatus::kSuccess;
}

MStatus MFnMesh::updateSurface() {
    // Only checks that the bound object is a mesh. There is no other effect.
    return MeshNode(object_) ? MStatus::kSuccess : MStatus::kInvalidParameter;
}

// ---- MItMeshPolygon ----------------------------------------------------------------------------

MItMeshPolygon::MItMeshPolygon(const MObject& mesh, MStatus* status) {
    // Without a component, the iterator visits every face from 0 upward.
    mesh_ = MeshNode(mesh);
    if (mesh_)
        for (int f = 0; f < mesh_->mesh->faceCount(); ++f)
            faces_.push_back(f);
    Report(status, mesh_ ? MStatus::kSuccess : MStatus::kInvalidParameter);
}

MItMeshPolygon::MItMeshPolygon(const MDagPath& mesh, const MObject& component, MStatus* status) {
    auto shape = mayaimpl::ShapeOf(Access::node(mesh));
    // The shape must still be alive and hold mesh data.
    mesh_ = shape && shape->alive && shape->mesh ? shape : nullptr;
    auto c = mayaimpl::ComponentOf(component);
    // A non-null component must be a polygon component. On rejection mesh_ is cleared so every
    // later call sees an invalid iterator.
    if (!mesh_ || (!component.isNull() && (!c || c->type != MFn::kMeshPolygonComponent))) {
        mesh_.reset();
        Report(status, MStatus::kInvalidParameter);
        return;
    }
    int count = mesh_->mesh->faceCount();
    if (!c) {
        for (int f = 0; f < count; ++f)
            faces_.push_back(f);
    } else {
        // Out-of-range face ids are dropped, but order and duplicates are kept: elements {2,7,2}
        // on a 5-face mesh give faces {2,2}.
        for (int f : c->elements)
            if (f >= 0 && f < count)
                faces_.push_back(f);
    }
    Report(status, MStatus::kSuccess);
}

bool MItMeshPolygon::valid() const {
    // Liveness and face count are rechecked on every call, so deleting the node or shrinking the
    // mesh ends the iteration.
    return mesh_ && mesh_->alive && pos_ < faces_.size() && faces_[pos_] < mesh_->mesh->faceCount();
}

bool MItMeshPolygon::isDone(MStatus* status) const {
    // Always reports success. Only the return value signals the end.
    Report(status, MStatus::kSuccess);
    return !valid();
}

MStatus MItMeshPolygon::next() {
    // At the end, the position stays put and kFailure is returned.
    if (!valid())
        return MStatus::kFailure;
    ++pos_;
    return MStatus::kSuccess;
}

MStatus MItMeshPolygon::reset() {
    // Only the position is reset. The face list chosen at construction stays the same.
    pos_ = 0;
    return MStatus::kSuccess;
}

unsigned int MItMeshPolygon::count(MStatus* status) const {
    Report(status, mesh_ ? MStatus::kSuccess : MStatus::kInvalidParameter);
    // The size of the face list, independent of the current position.
    return static_cast<unsigned int>(faces_.size());
}

int MItMeshPolygon::index(MStatus* status) const {
    Report(status, valid() ? MStatus::kSuccess : MStatus::kFailure);
    return valid() ? faces_[pos_] : -1;
}

unsigned int MItMeshPolygon::polygonVertexCount(MStatus* status) const {
    Report(status, valid() ? MStatus::kSuccess : MStatus::kFailure);
    return valid() ? static_cast<unsigned int>(mesh_->mesh->counts[static_cast<std::size_t>(faces_[pos_])]) : 0;
}

int MItMeshPolygon::vertexIndex(int corner, MStatus* status) const {
    if (!valid() || corner < 0 || corner >= mesh_->mesh->counts[static_cast<std::size_t>(faces_[pos_])]) {
        Report(status, MStatus::kInvalidParameter);
        return -1;
    }
    Report(status, MStatus::kSuccess);
    const MeshData& m = *mesh_->mesh;
    return m.connects[static_cast<std::size_t>(m.offsets[static_cast<std::size_t>(faces_[pos_])] + corner)];
}

MStatus MItMeshPolygon::getVertices(MIntArray& vertices) const {
    vertices.clear();
    if (!valid())
        return MStatus::kFailure;
    for (int i = 0; i < static_cast<int>(polygonVertexCount()); ++i)
        vertices.append(vertexIndex(i));
    return MStatus::kSuccess;
}

MPoint MItMeshPolygon::point(int corner, MSpace::Space space, MStatus* status) const {
    // vertexIndex sets the status. An invalid corner yields the default point.
    int v = vertexIndex(corner, status);
    if (v < 0)
        return MPoint();
    return InSpace(*mesh_, mesh_->mesh->points[static_cast<std::size_t>(v)], space);
}

MStatus MItMeshPolygon::getNormal(MVector& normal, MSpace::Space space) const {
    if (!valid())
        return MStatus::kFailure;
    normal = NormalInSpace(*mesh_, mayaimpl::FaceNormal(*mesh_->mesh, faces_[pos_]), space);
    return MStatus::kSuccess;
}

MStatus MItMeshPolygon::getNormal(unsigned int corner, MVector& normal, MSpace::Space space) const {
    if (!valid() || corner >= polygonVertexCount())
        return MStatus::kInvalidParameter;
    const MeshData& m = *mesh_->mesh;
    // Stored corner normals are indexed by global corner. Without them every corner gets the face
    // normal.
    MVector n = m.cornerNormals.empty()
                    ? mayaimpl::FaceNormal(m, faces_[pos_])
                    : m.cornerNormals[static_cast<std::size_t>(m.offsets[static_cast<std::size_t>(faces_[pos_])]) + corner];
    normal = NormalInSpace(*mesh_, n, space);
    return MStatus::kSuccess;
}

bool MItMeshPolygon::hasUVs(MStatus* status) const {
    Report(status, valid() ? MStatus::kSuccess : MStatus::kFailure);
    // Uses the default set chosen by MeshData::set. The status reports only whether the iterator
    // is valid.
    const MeshData::UVSet* s = valid() ? mesh_->mesh->set(nullptr) : nullptr;
    return s && FaceMapped(*mesh_->mesh, *s, faces_[pos_]);
}

bool MItMeshPolygon::hasUVs(const MString& uvSet, MStatus* status) const {
    const MeshData::UVSet* s = valid() ? mesh_->mesh->findSet(uvSet.str()) : nullptr;
    // kInvalidParameter covers both an invalid iterator and an unknown set name.
    Report(status, s ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return s && FaceMapped(*mesh_->mesh, *s, faces_[pos_]);
}

MStatus MItMeshPolygon::getUVs(MFloatArray& u, MFloatArray& v, const MString* uvSet) const {
    std::string holder;
    const MeshData::UVSet* s = valid() ? mesh_->mesh->set(SetName(uvSet, holder)) : nullptr;
    if (!s)
        return MStatus::kInvalidParameter;
    const MeshData& m = *mesh_->mesh;
    int face = faces_[pos_];
    if (!FaceMapped(m, *s, face))
        return MStatus::kFailure;
    // The outputs are cleared only after the checks pass, so a failed call leaves their old
    // contents.
    u.clear();
    v.clear();
    for (int i = 0; i < m.counts[static_cast<std::size_t>(face)]; ++i) {
        int id = s->ids[static_cast<std::size_t>(m.offsets[static_cast<std::size_t>(face)] + i)];
        u.append(s->u[static_cast<std::size_t>(id)]);
        v.append(s->v[static_cast<std::size_t>(id)]);
    }
    return MStatus::kSuccess;
}

MStatus MItMeshPolygon::getUVIndex(int corner, int& uvId, const MString* uvSet) const {
    std::string holder;
    const MeshData::UVSet* s = valid() ? mesh_->mesh->set(SetName(uvSet, holder)) : nullptr;
    if (!s || corner < 0 || corner >= static_cast<int>(polygonVertexCount()))
        return MStatus::kInvalidParameter;
    int c = mesh_->mesh->offsets[static_cast<std::size_t>(faces_[pos_])] + corner;
    // A corner with no UV gives kFailure, as opposed to kInvalidParameter for a bad set or corner.
    if (!CornerMapped(*s, c))
        return MStatus::kFailure;
    uvId = s->ids[static_cast<std::size_t>(c)];
    return MStatus::kSuccess;
}
