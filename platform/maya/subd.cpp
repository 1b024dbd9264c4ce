// Subdivision surfaces: Catmull-Clark refinement of the base mesh, and the function sets.
#include "maya/MDoubleArray.h"
#include "maya/MFnSubd.h"
#include "maya/MFnSubdNames.h"

#include <algorithm>
#include <map>
#include <optional>

#include "scene_internal.h"

using mayaimpl::Access;
using mayaimpl::MeshData;
using mayaimpl::Node;
using mayaimpl::Report;
using mayaimpl::SubdData;

namespace mayaimpl {

namespace {

using UV = std::optional<std::pair<double, double>>;

// Polygon cage in flat form. counts[f] is the corner count of face f, connects lists point indices
// face after face, and uvs runs parallel to connects with one optional UV per face corner. A
// nullopt entry marks an unmapped corner.
struct CageMesh {
    std::vector<MPoint> points;
    std::vector<int> counts, connects;
    std::vector<UV> uvs;  // per face corner
};

// Component-wise mean of the points. An empty list divides by 1 instead of 0, so the result is the
// origin rather than NaN.
MPoint Average(const std::vector<MPoint>& pts) {
    double x = 0, y = 0, z = 0;
    for (const MPoint& p : pts) {
        x += p.x;
        y += p.y;
        z += p.z;
    }
    double n = pts.empty() ? 1.0 : static_cast<double>(pts.size());
    return MPoint(x / n, y / n, z / n);
}

// Weighted sum with no normalisation. The callers in Refine pass weights that add up to 1:
// 0.75+0.125+0.125, and 1/n+2/n+(n-3)/n.
MPoint Mix(const std::vector<std::pair<MPoint, double>>& terms) {
    double x = 0, y = 0, z = 0;
    for (const auto& [p, w] : terms) {
        x += p.x * w;
        y += p.y * w;
        z += p.z * w;
    }
    return MPoint(x, y, z);
}

// Orders the endpoints so that edge a-b and edge b-a give the same key. This is how two adjacent
// faces find their shared edge.
std::pair<int, int> EdgeKey(int a, int b) {
    return {std::min(a, b), std::max(a, b)};
}

// Midpoint of two corner UVs. The result is unmapped if either end is unmapped.
UV MidUV(const UV& a, const UV& b) {
    if (!a || !b)
        return std::nullopt;
    return std::make_pair(0.5 * (a->first + b->first), 0.5 * (a->second + b->second));
}

// One Catmull-Clark step; UVs are refined linearly per face (face-varying).
CageMesh Refine(const CageMesh& in) {
    // Start of each face's corners in connects, as a running sum. Example: counts {4,3} gives
    // offsets {0,4}.
    const std::size_t nv = in.points.size();
    std::vector<int> offsets(in.counts.size());
    for (std::size_t f = 0, c = 0; f < in.counts.size(); c += static_cast<std::size_t>(in.counts[f]), ++f)
        offsets[f] = static_cast<int>(c);
    // Wraps i around the face, negatives included, so i-1 and i+1 name the neighbouring corners.
    // For n=4, i=-1 gives ((-1%4)+4)%4 = 3 and i=4 gives 0.
    auto corner = [&](std::size_t f, int i) {
        int n = in.counts[f];
        return static_cast<std::size_t>(offsets[f] + ((i % n) + n) % n);
    };

    std::vector<MPoint> facePoints;
    for (std::size_t f = 0; f < in.counts.size(); ++f) {
        std::vector<MPoint> pts;
        for (int i = 0; i < in.counts[f]; ++i)
            pts.push_back(in.points[static_cast<std::size_t>(in.connects[corner(f, i)])]);
        facePoints.push_back(Average(pts));
    }
    // Edges are numbered in first-seen order. edgeFaces[e] lists every face that uses edge e, so a
    // face can appear twice if it uses the same edge twice.
    std::map<std::pair<int, int>, int> edgeIndex;
    std::vector<std::pair<int, int>> edges;
    std::vector<std::vector<std::size_t>> edgeFaces;
    auto edgeOf = [&](int a, int b) {
        std::pair<int, int> key = EdgeKey(a, b);
        auto [it, added] = edgeIndex.try_emplace(key, static_cast<int>(edges.size()));
        if (added) {
            edges.push_back(key);
            edgeFaces.emplace_back();
        }
        return it->second;
    };
    // Corner i and corner i+1 of each face form one edge. This pass registers every edge before
    // edgeIndex is read further down.
    for (std::size_t f = 0; f < in.counts.size(); ++f)
        for (int i = 0; i < in.counts[f]; ++i)
            edgeFaces[static_cast<std::size_t>(edgeOf(in.connects[corner(f, i)], in.connects[corner(f, i + 1)]))].push_back(f);

    // An edge shared by exactly two faces averages both endpoints and both face points. Boundary
    // edges, and edges with three or more faces, fall back to the plain midpoint.
    std::vector<MPoint> edgePoints;
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const MPoint& a = in.points[static_cast<std::size_t>(edges[e].first)];
        const MPoint& b = in.points[static_cast<std::size_t>(edges[e].second)];
        if (edgeFaces[e].size() == 2)
            edgePoints.push_back(Average({a, b, facePoints[edgeFaces[e][0]], facePoints[edgeFaces[e][1]]}));
        else
            edgePoints.push_back(Average({a, b}));
    }

    // vertexFaces holds a face once for each of its corners at v. vertexEdges holds each edge once
    // per endpoint.
    std::vector<std::vector<std::size_t>> vertexFaces(nv), vertexEdges(nv);
    for (std::size_t f = 0; f < in.counts.size(); ++f)
        for (int i = 0; i < in.counts[f]; ++i)
            vertexFaces[static_cast<std::size_t>(in.connects[corner(f, i)])].push_back(f);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        vertexEdges[static_cast<std::size_t>(edges[e].first)].push_back(e);
        vertexEdges[static_cast<std::size_t>(edges[e].second)].push_back(e);
    }
    std::vector<MPoint> vertexPoints;
    for (std::size_t v = 0; v < nv; ++v) {
        const MPoint& p = in.points[v];
        std::vector<std::size_t> boundary;
        bool manifold = true;
        // An edge with one face is a boundary edge. Any count other than one or two makes the
        // vertex non-manifold.
        for (std::size_t e : vertexEdges[v]) {
            if (edgeFaces[e].size() == 1)
                boundary.push_back(e);
            else if (edgeFaces[e].size() != 2)
                manifold = false;
        }
        // Points are left unmoved in three cases: vertices with a non-manifold edge, vertices that
        // no face uses, and boundary vertices whose boundary edge count is not two, such as one
        // where four boundary edges meet.
        if (!manifold || vertexFaces[v].empty() || (!boundary.empty() && boundary.size() != 2)) {
            vertexPoints.push_back(p);  // corners and odd vertices stay put
            continue;
        }
        // Boundary rule. The point keeps 3/4 of itself and takes 1/8 from each neighbour along the
        // boundary; interior edges play no part.
        if (boundary.size() == 2) {
            auto other = [&](std::size_t e) {
                return in.points[static_cast<std::size_t>(edges[e].first == static_cast<int>(v) ? edges[e].second : edges[e].first)];
            };
            vertexPoints.push_back(Mix({{p, 0.75}, {other(boundary[0]), 0.125}, {other(boundary[1]), 0.125}}));
            continue;
        }
        // Interior rule (F + 2R + (n-3)P)/n, with n the number of edges at the vertex. F averages
        // the adjacent face points and R averages the edge midpoints. For n=4 the weights are
        // 0.25, 0.5 and 0.25.
        double n = static_cast<double>(vertexEdges[v].size());
        std::vector<MPoint> faces, mids;
        for (std::size_t f : vertexFaces[v])
            faces.push_back(facePoints[f]);
        for (std::size_t e : vertexEdges[v])
            mids.push_back(Average({in.points[static_cast<std::size_t>(edges[e].first)], in.points[static_cast<std::size_t>(edges[e].second)]}));
        vertexPoints.push_back(Mix({{Average(faces), 1.0 / n}, {Average(mids), 2.0 / n}, {p, (n - 3.0) / n}}));
    }

    // Output point layout is vertex points at v, edge points at nv+e, then face points at nv+E+f.
    // edgeBase and faceBase depend on this order.
    CageMesh out;
    out.points = vertexPoints;
    out.points.insert(out.points.end(), edgePoints.begin(), edgePoints.end());
    out.points.insert(out.points.end(), facePoints.begin(), facePoints.end());
    const int edgeBase = static_cast<int>(nv), faceBase = static_cast<int>(nv + edges.size());
    for (std::size_t f = 0; f < in.counts.size(); ++f) {
        int n = in.counts[f];
        // Mean of the face's corner UVs. Once any corner is unmapped the value becomes nullopt,
        // and the !faceUV test keeps it null for the rest of the face.
        UV faceUV = std::make_pair(0.0, 0.0);
        for (int i = 0; i < n; ++i) {
            const UV& uv = in.uvs[corner(f, i)];
            if (!uv || !faceUV) {
                faceUV = std::nullopt;
                continue;
            }
            faceUV = std::make_pair(faceUV->first + uv->first / n, faceUV->second + uv->second / n);
        }
        // Each n-sided face becomes n quads, built from the corner vertex, the edge point toward
        // the next corner, the face point and the edge point from the previous corner. The UVs
        // follow the same order, so a triangle gives 3 quads and a quad gives 4. The edgeIndex[]
        // lookups only hit keys registered above.
        for (int i = 0; i < n; ++i) {
            int prev = in.connects[corner(f, i - 1)], cur = in.connects[corner(f, i)], next = in.connects[corner(f, i + 1)];
            out.counts.push_back(4);
            out.connects.insert(out.connects.end(), {cur, edgeBase + edgeIndex[EdgeKey(cur, next)],
                                                     faceBase + static_cast<int>(f), edgeBase + edgeIndex[EdgeKey(prev, cur)]});
            const UV& uvCur = in.uvs[corner(f, i)];
            out.uvs.insert(out.uvs.end(), {uvCur, MidUV(uvCur, in.uvs[corner(f, i + 1)]), faceUV,
                                           MidUV(in.uvs[corner(f, i - 1)], uvCur)});
        }
    }
    return out;
}

}  // namespace

// Copies the base cage with its per-corner UVs and refines it levels times; levels of zero or less
// return the base cage. The result is emitted as a MeshData with a single UV set.
std::unique_ptr<MeshData> SubdivideToMesh(const SubdData& subd, int levels) {
    CageMesh cage{subd.points, subd.counts, subd.connects, {}};
    for (std::size_t f = 0; f < subd.counts.size(); ++f) {
        // A face's UVs are used only when its useUVs flag is set and faceU holds exactly one value
        // per corner. Otherwise every corner of the face is unmapped.
        bool mapped = f < subd.useUVs.size() && subd.useUVs[f] && f < subd.faceU.size() &&
                      subd.faceU[f].size() == static_cast<std::size_t>(subd.counts[f]);
        for (int i = 0; i < subd.counts[f]; ++i)
            cage.uvs.push_back(mapped ? UV(std::make_pair(subd.faceU[f][static_cast<std::size_t>(i)],
                                                          subd.faceV[f][static_cast<std::size_t>(i)]))
                                      : std::nullopt);
    }
    // After the first level every face is a quad, and each later level multiplies the face count
    // by 4.
    for (int l = 0; l < levels; ++l)
        cage = Refine(cage);

    auto mesh = std::make_unique<MeshData>();
    mesh->points = std::move(cage.points);
    mesh->counts = std::move(cage.counts);
    mesh->connects = std::move(cage.connects);
    MeshData::UVSet set{"map1", {}, {}, {}};
    // Corner UVs are pooled after rounding to float, so corners with an equal float pair share one
    // id. Id -1 marks an unmapped corner.
    std::map<std::pair<float, float>, int> index;
    for (const UV& uv : cage.uvs) {
        if (!uv) {
            set.ids.push_back(-1);
            continue;
        }
        std::pair<float, float> key{static_cast<float>(uv->first), static_cast<float>(uv->second)};
        auto [it, added] = index.try_emplace(key, static_cast<int>(set.u.size()));
        if (added) {
            set.u.push_back(key.first);
            set.v.push_back(key.second);
        }
        set.ids.push_back(it->second);
    }
    mesh->uvSets.push_back(std::move(set));
    // The check below walks faces through mesh->offsets and faceCount(), which it reads after
    // finishTopology() has run.
    mesh->finishTopology();
    // A face is mapped only when all its corners are.
    MeshData::UVSet& s = mesh->uvSets[0];
    // Example: for a base face without a faceUV, each child quad has only its face-point corner
    // unmapped, yet all four of its ids become -1.
    for (int f = 0; f < mesh->faceCount(); ++f) {
        std::size_t first = static_cast<std::size_t>(mesh->offsets[static_cast<std::size_t>(f)]);
        bool all = true;
        for (int i = 0; i < mesh->counts[static_cast<std::size_t>(f)]; ++i)
            all = all && s.ids[first + static_cast<std::size_t>(i)] >= 0;
        if (!all)
            for (int i = 0; i < mesh->counts[static_cast<std::size_t>(f)]; ++i)
                s.ids[first + static_cast<std::size_t>(i)] = -1;
    }
    return mesh;
}

// Copies the topology and turns the mesh's UV set from mesh.set(nullptr) into per-face u/v arrays.
// Corner reading stops at the first id that is negative or past the end of u.
std::unique_ptr<SubdData> SubdFromMesh(const MeshData& mesh) {
    auto subd = std::make_unique<SubdData>();
    subd->points = mesh.points;
    subd->counts = mesh.counts;
    subd->connects = mesh.connects;
    const MeshData::UVSet* set = mesh.set(nullptr);
    for (int f = 0; f < mesh.faceCount(); ++f) {
        std::vector<double> u, v;
        bool mapped = set != nullptr;
        for (int i = 0; mapped && i < mesh.counts[static_cast<std::size_t>(f)]; ++i) {
            int id = set->ids[static_cast<std::size_t>(mesh.offsets[static_cast<std::size_t>(f)] + i)];
            mapped = id >= 0 && id < static_cast<int>(set->u.size());
            if (mapped) {
                u.push_back(set->u[static_cast<std::size_t>(id)]);
                v.push_back(set->v[static_cast<std::size_t>(id)]);
            }
        }
        // A face with any bad corner gets empty arrays and useUVs false. The partly gathered
        // values are dropped.
        subd->faceU.push_back(mapped ? u : std::vector<double>{});
        subd->faceV.push_back(mapped ? v : std::vector<double>{});
        subd->useUVs.push_back(mapped);
    }
    return subd;
}

}  // namespace mayaimpl

// ---- MFnSubdNames ------------------------------------------------------------------------------

MStatus MFnSubdNames::toMUint64(MUint64& id, int baseFaceIndex, int firstLevelIndex, int secondLevelIndex, int level,
                                int path) {
    // The four sub-fields must each fit in one byte, 0 to 255.
    auto byte = [](int v) { return v >= 0 && v <= 255; };
    if (baseFaceIndex < 0 || !byte(firstLevelIndex) || !byte(secondLevelIndex) || !byte(level) || !byte(path))
        return MStatus::kInvalidParameter;
    // Bit layout: base face in bits 0-31, first level in 32-39, second level in 40-47, level in
    // 48-55 and path in 56-63. Example: base 5 with all other fields 0 gives id 5.
    id = static_cast<MUint64>(static_cast<std::uint32_t>(baseFaceIndex)) | static_cast<MUint64>(firstLevelIndex) << 32 |
         static_cast<MUint64>(secondLevelIndex) << 40 | static_cast<MUint64>(level) << 48 |
         static_cast<MUint64>(path) << 56;
    return MStatus::kSuccess;
}

// Only the low 31 bits are kept, so the result is never negative.
int MFnSubdNames::base(MUint64 id) {
    return static_cast<int>(id & 0x7fffffffu);
}

// Reads bits 48-55.
int MFnSubdNames::level(MUint64 id) {
    return static_cast<int>((id >> 48) & 0xffu);
}

// ---- MFnSubd -----------------------------------------------------------------------------------

namespace {

// Returns the node only when the object names one with subd data, otherwise null.
std::shared_ptr<Node> SubdNode(const MObject& o) {
    auto n = Access::node(o);
    return n && n->subd ? n : nullptr;
}

// The base face an id names, -1 unless it is a level-0 id of an existing face.
int BaseFace(const Node& n, MUint64 id) {
    int f = MFnSubdNames::base(id);
    // Any set bit from 32 upward, where the level and path fields live, rejects the id. So does a
    // face index past the base face count.
    if (MFnSubdNames::level(id) != 0 || (id >> 32) != 0 || f >= static_cast<int>(n.subd->counts.size()))
        return -1;
    return f;
}

}  // namespace

// Report hands the setObject status to the caller's status pointer.
MFnSubd::MFnSubd(const MObject& subd, MStatus* status) {
    Report(status, setObject(subd));
}

MFnSubd::MFnSubd(const MDagPath& subd, MStatus* status) {
    Report(status, setObject(subd));
}

bool MFnSubd::accepts(const MObject& object) const {
    return SubdNode(object) != nullptr;
}

// Only level 0 is answered. An object without subd data gives kInvalidParameter, while a subd
// object asked for another level gives kNotImplemented.
int MFnSubd::polygonCount(int level, MStatus* status) const {
    auto n = SubdNode(object_);
    if (!n || level != 0) {
        Report(status, n ? MStatus::kNotImplemented : MStatus::kInvalidParameter);
        return 0;
    }
    Report(status, MStatus::kSuccess);
    return static_cast<int>(n->subd->counts.size());
}

int MFnSubd::vertexBaseMeshCount(MStatus* status) const {
    auto n = SubdNode(object_);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? static_cast<int>(n->subd->points.size()) : 0;
}

// Corner count of a base face. Returns 0 with kInvalidParameter for a bad object or id.
int MFnSubd::polygonVertexCount(MUint64 polyId, MStatus* status) const {
    auto n = SubdNode(object_);
    int f = n ? BaseFace(*n, polyId) : -1;
    Report(status, f >= 0 ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return f >= 0 ? n->subd->counts[static_cast<std::size_t>(f)] : 0;
}

// u and v must both hold one value per corner of the face. The per-face arrays are grown to the
// face count on demand. Storing UVs does not set useUVs, and SubdivideToMesh needs both.
MStatus MFnSubd::polygonSetVertexUVs(MUint64 polyId, const MDoubleArray& u, const MDoubleArray& v) {
    auto n = SubdNode(object_);
    int f = n ? BaseFace(*n, polyId) : -1;
    if (f < 0 || u.length() != v.length() || static_cast<int>(u.length()) != n->subd->counts[static_cast<std::size_t>(f)])
        return MStatus::kInvalidParameter;
    SubdData& s = *n->subd;
    s.faceU.resize(s.counts.size());
    s.faceV.resize(s.counts.size());
    s.useUVs.resize(s.counts.size(), false);
    s.faceU[static_cast<std::size_t>(f)] = u.items();
    s.faceV[static_cast<std::size_t>(f)] = v.items();
    return MStatus::kSuccess;
}

// Fails when the face has no stored UVs. Stored values are returned whatever the useUVs flag says.
MStatus MFnSubd::polygonGetVertexUVs(MUint64 polyId, MDoubleArray& u, MDoubleArray& v) const {
    auto n = SubdNode(object_);
    int f = n ? BaseFace(*n, polyId) : -1;
    if (f < 0 || static_cast<std::size_t>(f) >= n->subd->faceU.size() || n->subd->faceU[static_cast<std::size_t>(f)].empty())
        return MStatus::kInvalidParameter;
    u.items() = n->subd->faceU[static_cast<std::size_t>(f)];
    v.items() = n->subd->faceV[static_cast<std::size_t>(f)];
    return MStatus::kSuccess;
}

// The flag can be set before any UVs are stored. In that case polygonHasVertexUVs still returns
// false.
MStatus MFnSubd::polygonSetUseUVs(MUint64 polyId, bool useUVs) {
    auto n = SubdNode(object_);
    int f = n ? BaseFace(*n, polyId) : -1;
    if (f < 0)
        return MStatus::kInvalidParameter;
    n->subd->useUVs.resize(n->subd->counts.size(), false);
    n->subd->useUVs[static_cast<std::size_t>(f)] = useUVs;
    return MStatus::kSuccess;
}

// True only when the flag is set and the face has stored u values.
bool MFnSubd::polygonHasVertexUVs(MUint64 polyId, MStatus* status) const {
    auto n = SubdNode(object_);
    int f = n ? BaseFace(*n, polyId) : -1;
    Report(status, f >= 0 ? MStatus::kSuccess : MStatus::kInvalidParameter);
    if (f < 0)
        return false;
    const SubdData& s = *n->subd;
    std::size_t i = static_cast<std::size_t>(f);
    return i < s.useUVs.size() && s.useUVs[i] && i < s.faceU.size() && !s.faceU[i].empty();
}
