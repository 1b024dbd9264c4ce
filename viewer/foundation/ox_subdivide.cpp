/*
 * Performs Catmull-Clark refinement of a mesh into a separate display mesh owned by the control
 * mesh. ox_SUBDIVIDER::Build indexes the triangles and quadrilaterals of one mesh, finds each
 * unique edge and computes the face, edge and vertex points. Emit then writes them as
 * quadrilaterals, with texture coordinates, into a target mesh. ox_MESH::BuildSubdivision first
 * sends larger faces and holes through a conversion and checks the face count for all levels. It
 * then runs Build and Emit once per level, each level's output becoming the next level's input and
 * being destroyed after use. Emit reads the mesh that Build saw, so that mesh must outlive the
 * Emit call.
 */
#include "ox_subdivider.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ox_convert.h"
#include "ox_mesh.h"
#include "ox_object.h"
#include "ox_scene.h"

namespace {

// Face flag bit tested by NeedsCutting; a face carrying it sends the mesh through the conversion.
constexpr uint32_t kFaceHole = 0x200;
constexpr int kLargestWholeFace = 4;

ox_VECTOR Add(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
ox_VECTOR Scale(const ox_VECTOR& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// A face takes part only with 3 or 4 corners and a non-null corner list; every other face is left
// out of the refined output.
bool Refinable(const ox_MESH& mesh, int face) {
    const int n = mesh.FaceLength(face);
    return n >= 3 && n <= kLargestWholeFace && mesh.faces[face];
}

}  // namespace

// ---- One level ---------------------------------------------------------------------------------

int64_t ox_SUBDIVIDER::RefinedFaces(const ox_MESH& mesh) {
    // Each refinable face of n corners becomes n quadrilaterals, so 10 triangles and 5 quads give
    // 50; the sum is kept in 64 bits so it can be checked against kOxMaxSubdividedFaces.
    int64_t quads = 0;
    for (int f = 0; f < mesh.faceCount; ++f)
        if (Refinable(mesh, f))
            quads += mesh.FaceLength(f);
    return quads;
}

int ox_SUBDIVIDER::Build(const ox_MESH& mesh) {
    *this = ox_SUBDIVIDER();
    if (RefinedFaces(mesh) > kOxMaxSubdividedFaces)
        return 0;
    mesh_ = &mesh;
    const int vertexCount = mesh.vertexCount;
    const ox_VECTOR* points = mesh.vertices;
    for (int f = 0; f < mesh.faceCount; ++f) {
        if (!Refinable(mesh, f))
            continue;
        const int n = mesh.FaceLength(f);
        faces_.push_back({static_cast<int32_t>(corners_.size()), n, f});
        for (int k = 0; k < n; ++k) {
            const int32_t v = mesh.faces[f][k];
            // Corner indexes outside the vertex array are read as vertex 0, so later lookups into
            // the per-vertex arrays stay in range.
            corners_.push_back(v >= 0 && v < vertexCount ? v : 0);
        }
    }

    // Face points, and each vertex's faces.
    std::vector<int32_t> faceUses(static_cast<size_t>(vertexCount));
    facePoints_.resize(faces_.size());
    for (size_t j = 0; j < faces_.size(); ++j) {
        const Face& face = faces_[j];
        ox_VECTOR sum = {};
        for (int k = 0; k < face.count; ++k) {
            const int32_t v = corners_[static_cast<size_t>(face.first + k)];
            sum = Add(sum, points[v]);
            ++faceUses[static_cast<size_t>(v)];
        }
        // The face point is the mean of its corners: a triangle at (0,0,0), (3,0,0), (0,3,0) gives
        // (1,1,0).
        facePoints_[j] = Scale(sum, 1.0f / static_cast<float>(face.count));
    }

    // Edges, kept per lower vertex; the newest is listed first, as output takes them.
    std::vector<std::vector<int32_t>> edgesOf(static_cast<size_t>(vertexCount));
    faceEdges_.resize(corners_.size());
    for (size_t j = 0; j < faces_.size(); ++j) {
        const Face& face = faces_[j];
        for (int k = 0; k < face.count; ++k) {
            const int32_t a0 = corners_[static_cast<size_t>(face.first + k)];
            const int32_t b0 = corners_[static_cast<size_t>(face.first + (k + 1) % face.count)];
            const int32_t a = std::min(a0, b0), b = std::max(a0, b0);
            // An edge is keyed by its lower vertex and found by scanning that vertex's list for
            // the higher one, so the edge from 7 to 2 and the edge from 2 to 7 are the same edge.
            auto& list = edgesOf[static_cast<size_t>(a)];
            int32_t found = -1;
            for (int32_t e : list)
                if (edges_[static_cast<size_t>(e)].high == b) {
                    found = e;
                    break;
                }
            // A new edge records its first face; a later face fills the second slot only while it
            // is empty and only if it is a different face. An edge used by three or more faces
            // therefore keeps just the first two, and a face meeting an edge twice does not make
            // it interior.
            if (found < 0) {
                found = static_cast<int32_t>(edges_.size());
                Edge edge{a, b, {static_cast<int32_t>(j), -1}, Scale(Add(points[a], points[b]), 0.5f), {}};
                edges_.push_back(edge);
                list.insert(list.begin(), found);
            } else if (edges_[static_cast<size_t>(found)].faces[1] < 0 &&
                       edges_[static_cast<size_t>(found)].faces[0] != static_cast<int32_t>(j)) {
                edges_[static_cast<size_t>(found)].faces[1] = static_cast<int32_t>(j);
            }
            // faceEdges_ runs parallel to corners_: entry first + k is the edge from corner k to
            // corner k + 1, which Emit uses for both quads beside that edge.
            faceEdges_[static_cast<size_t>(face.first + k)] = found;
        }
    }

    // Edge points, and the edges touching each vertex.
    std::vector<int32_t> edgeUses(static_cast<size_t>(vertexCount));
    std::vector<ox_VECTOR> midSum(static_cast<size_t>(vertexCount)), borderSum(static_cast<size_t>(vertexCount));
    std::vector<int32_t> borderUses(static_cast<size_t>(vertexCount));
    for (Edge& e : edges_) {
        const bool boundary = e.faces[1] < 0;
        // On a boundary the edge point is the midpoint; inside it is (2·mid + F0 + F1) / 4, the
        // mean of both endpoints and both face points.
        e.point = boundary ? e.mid
                           : Scale(Add(Add(Scale(e.mid, 2.0f), facePoints_[static_cast<size_t>(e.faces[0])]),
                                       facePoints_[static_cast<size_t>(e.faces[1])]),
                                   0.25f);
        // Every edge adds its midpoint to the sums of both endpoints; boundary edges also feed the
        // separate boundary sums used by the boundary rule below.
        for (int32_t v : {e.low, e.high}) {
            ++edgeUses[static_cast<size_t>(v)];
            midSum[static_cast<size_t>(v)] = Add(midSum[static_cast<size_t>(v)], e.mid);
            if (boundary) {
                ++borderUses[static_cast<size_t>(v)];
                borderSum[static_cast<size_t>(v)] = Add(borderSum[static_cast<size_t>(v)], e.mid);
            }
        }
    }

    // Vertex points: Q the mean face point, R the mean edge midpoint.
    std::vector<ox_VECTOR> faceSum(static_cast<size_t>(vertexCount));
    for (size_t j = 0; j < faces_.size(); ++j)
        for (int k = 0; k < faces_[j].count; ++k) {
            const size_t v = static_cast<size_t>(corners_[static_cast<size_t>(faces_[j].first + k)]);
            faceSum[v] = Add(faceSum[v], facePoints_[j]);
        }
    vertexPoints_.resize(static_cast<size_t>(vertexCount));
    for (int v = 0; v < vertexCount; ++v) {
        const size_t i = static_cast<size_t>(v);
        const int k = edgeUses[i], j = faceUses[i];
        if (k == 0) {
            vertexPoints_[i] = points[v];  // in no face: it stays where it is
        } else if (j < k) {
            // A vertex with more edges than faces lies on a boundary and moves to the mean of
            // itself and its boundary edge midpoints, e.g. (P + m1 + m2) / 3 with two boundary
            // edges.
            vertexPoints_[i] = Scale(Add(points[v], borderSum[i]), 1.0f / static_cast<float>(borderUses[i] + 1));
        } else {
            const ox_VECTOR q = Scale(faceSum[i], 1.0f / static_cast<float>(j));
            const ox_VECTOR r = Scale(midSum[i], 1.0f / static_cast<float>(k));
            // Interior rule (Q + 2R + (k − 3)P) / k for k edges; at valence 4 the weights are Q
            // 1/4, R 1/2 and P 1/4.
            vertexPoints_[i] = Scale(Add(Add(q, Scale(r, 2.0f)), Scale(points[v], static_cast<float>(k - 3))),
                                     1.0f / static_cast<float>(k));
        }
    }

    // Edge points are numbered after the vertex points: walking edgesOf by lower vertex, newest
    // edge first, the first edge reached gets vertexCount, the next vertexCount + 1, and so on.
    edgeIndex_.assign(edges_.size(), 0);
    edgeOrder_.clear();
    edgeOrder_.reserve(edges_.size());
    for (const auto& list : edgesOf)
        for (int32_t e : list) {
            edgeIndex_[static_cast<size_t>(e)] = vertexCount + static_cast<int32_t>(edgeOrder_.size());
            edgeOrder_.push_back(e);
        }
    return 1;
}

int ox_SUBDIVIDER::Emit(ox_MESH* target) const {
    if (!mesh_ || !target)
        return 0;
    const ox_MESH& in = *mesh_;
    // Output vertices are vertex points, then edge points in edgeOrder_, then face points; with 8
    // vertices and 12 edges, face j's point is vertex 20 + j.
    const int vertexCount = static_cast<int>(vertexPoints_.size());
    const int edgeCount = static_cast<int>(edges_.size());
    const int faceCount = static_cast<int>(faces_.size());
    const int quadCount = static_cast<int>(corners_.size());
    const int firstFacePoint = vertexCount + edgeCount;

    // Whatever arrays the target held are dropped here, before the new counts are set.
    target->FreeArrays();
    target->modeFlags |= kOxMeshModeQuads;
    if (!target->SetVertexCount(firstFacePoint + faceCount, 0) || !target->SetFaceCount(quadCount, 4, 0))
        return 0;
    std::copy(vertexPoints_.begin(), vertexPoints_.end(), target->vertices);
    for (int i = 0; i < edgeCount; ++i)
        target->vertices[vertexCount + i] = edges_[static_cast<size_t>(edgeOrder_[static_cast<size_t>(i)])].point;
    std::copy(facePoints_.begin(), facePoints_.end(), target->vertices + firstFacePoint);
    if (in.faceMaterials && !target->CreateFaceMaterials())
        return 0;

    int q = 0;
    for (int j = 0; j < faceCount; ++j) {
        const Face& face = faces_[static_cast<size_t>(j)];
        for (int s = 0; s < face.count; ++s, ++q) {
            // Quad s of a face runs corner s, the edge point after it, the face point, and the
            // edge point of the edge before it; for a triangle, s = 0 uses edges 0 and 2.
            const int before = (s + face.count - 1) % face.count;
            int32_t* quad = target->faces[q];
            quad[0] = corners_[static_cast<size_t>(face.first + s)];
            quad[1] = edgeIndex_[static_cast<size_t>(faceEdges_[static_cast<size_t>(face.first + s)])];
            quad[2] = firstFacePoint + j;
            quad[3] = edgeIndex_[static_cast<size_t>(faceEdges_[static_cast<size_t>(face.first + before)])];
            // Each quad takes the material of the mesh face it came from.
            if (in.faceMaterials)
                target->faceMaterials[q] = in.faceMaterials[face.source];
        }
    }

    // Texture coordinates are written only when the input has coordinates and per-face UV lists;
    // otherwise the geometry alone counts as success.
    if (!in.texCoords || in.texCoordCount <= 0 || !in.texFaces)
        return 1;
    // Coordinates: the input's, one face UV per face, then each textured face's own edge UVs.
    int64_t edgeUvs = 0;
    for (const Face& face : faces_)
        if (in.texFaces[face.source])
            edgeUvs += face.count;
    // Input coordinates, plus one face UV per face, plus one edge UV per corner of each textured
    // face, so edge UVs are not shared between neighbours: 10 input coordinates and 2 textured
    // quads give 10 + 2 + 8 = 20.
    const int64_t uvCount = in.texCoordCount + faceCount + edgeUvs;
    if (uvCount > kOxMaxSubdividedFaces * 4 || !target->SetTexVertexCount(static_cast<int>(uvCount), 0) ||
        !target->CreateTexFaces(/*allocate=*/0, /*keep=*/0))
        return 0;
    const int t0 = in.texCoordCount;
    // Reads UV pair k of a face's list; an index outside the input coordinates gives (0, 0).
    auto uvOf = [&](const int32_t* list, int k, float* out) {
        const int32_t i = list[k];
        out[0] = (i >= 0 && i < t0) ? in.texCoords[2 * i] : 0.0f;
        out[1] = (i >= 0 && i < t0) ? in.texCoords[2 * i + 1] : 0.0f;
    };
    float* uv = target->texCoords;
    std::copy(in.texCoords, in.texCoords + 2 * static_cast<size_t>(t0), uv);
    for (int j = 0; j < faceCount; ++j) {
        const Face& face = faces_[static_cast<size_t>(j)];
        float mean[2] = {0, 0};
        // A face without a UV list gets (0, 0) as its face UV, so the slot t0 + j still exists for
        // every face j.
        if (const int32_t* list = in.texFaces[face.source]) {
            for (int k = 0; k < face.count; ++k) {
                float c[2];
                uvOf(list, k, c);
                mean[0] += c[0] / static_cast<float>(face.count);
                mean[1] += c[1] / static_cast<float>(face.count);
            }
        }
        uv[2 * (t0 + j)] = mean[0];
        uv[2 * (t0 + j) + 1] = mean[1];
    }
    int next = t0 + faceCount;
    q = 0;
    for (int j = 0; j < faceCount; ++j) {
        const Face& face = faces_[static_cast<size_t>(j)];
        const int32_t* list = in.texFaces[face.source];
        if (!list) {
            // Untextured faces still advance q, so q keeps matching the quad order of the geometry
            // pass.
            q += face.count;
            continue;
        }
        // Edge UV s of this face is the midpoint of corner UVs s and s + 1, stored at firstEdgeUv
        // + s.
        const int firstEdgeUv = next;
        for (int s = 0; s < face.count; ++s, ++next) {
            float a[2], b[2];
            uvOf(list, s, a);
            uvOf(list, (s + 1) % face.count, b);
            uv[2 * next] = (a[0] + b[0]) * 0.5f;
            uv[2 * next + 1] = (a[1] + b[1]) * 0.5f;
        }
        for (int s = 0; s < face.count; ++s, ++q) {
            int32_t** tex = target->GetFaceList(q, kOxArrTexFaces);
            if (!tex || !*tex)
                return 0;
            // The texture quad mirrors the geometry quad: corner UV, following edge UV, face UV,
            // preceding edge UV; a corner index out of range becomes 0.
            const int32_t corner = list[s];
            (*tex)[0] = (corner >= 0 && corner < t0) ? corner : 0;
            (*tex)[1] = firstEdgeUv + s;
            (*tex)[2] = t0 + j;
            (*tex)[3] = firstEdgeUv + (s + face.count - 1) % face.count;
        }
    }
    return 1;
}

// ---- The display mesh --------------------------------------------------------------------------

namespace {

// Faces larger than a quadrilateral, holes and faces with holes leave as their render triangles,
// with every texture channel and the vertex colours.
ox_MESH* CutToQuadrilaterals(ox_MESH& control) {
    ox_CONVERT request{};
    request.size = sizeof request;
    request.caller = 1;
    request.largestFace = kLargestWholeFace;
    // Served by this mesh itself, not by the display mesh being built.
    request.flags = kOxConvTexCoords | kOxConvAllChannels | kOxConvColours | kOxConvFromSubdivision;
    if (!control.Convert(&request))
        return nullptr;
    // The result mesh is taken out of the request before ReleaseConversion, so the release does
    // not receive it; the caller owns the copy and destroys it after the first level.
    ox_MESH* copy = request.resultMesh;
    request.resultMesh = nullptr;
    control.ReleaseConversion(&request);
    if (copy)
        copy->SetFlags(copy->Flags() | 0x804);
    return copy;
}

bool NeedsCutting(ox_MESH& mesh) {
    // One face with more than four corners or with the hole flag sends the whole mesh through the
    // conversion.
    for (int f = 0; f < mesh.faceCount; ++f)
        if (mesh.FaceLength(f) > kLargestWholeFace || (mesh.FaceFlagsOf(f) & kFaceHole))
            return true;
    return false;
}

}  // namespace

int ox_MESH::BuildSubdivision() {
    // A mesh that already has a display mesh, no faces or no vertex array builds nothing and
    // returns 0.
    if (subdivided || faceCount <= 0 || !vertices)
        return 0;
    ox_MESH* input = this;
    if (NeedsCutting(*this) && !(input = CutToQuadrilaterals(*this)))
        return 0;
    // Every level multiplies the quadrilaterals by four: count in 64 bits before building any.
    int64_t faces = ox_SUBDIVIDER::RefinedFaces(*input);
    // RefinedFaces already counts level 1, so the loop multiplies by four subdivisionLevels − 1
    // times: 100 quads over 3 levels give 400, 1600, then 6400. It stops once the limit is passed,
    // so the product cannot overflow.
    for (int level = 1; level < subdivisionLevels && faces <= kOxMaxSubdividedFaces; ++level)
        faces *= 4;
    if (faces > kOxMaxSubdividedFaces || faces == 0) {
        if (input != this)
            input->Destroy();
        // The failure is recorded in modeFlags, and the cut copy, if any, is destroyed because
        // nothing else holds it.
        modeFlags |= kOxMeshModeSubdivisionFailed;
        return 0;
    }
    // The display mesh belongs to this mesh alone and stays out of the scene's lists, so that
    // scene-wide commands and the scene's teardown never meet it.
    ox_MESH* display = ox_MESH::Create(ownerScene_, nullptr);
    if (!display) {
        if (input != this)
            input->Destroy();
        return 0;
    }
    display->SetFlags(display->Flags() | 0x804);
    display->matrix_ = matrix_;
    display->material = material;
    ox_SUBDIVIDER step;
    bool built = true;
    // step is reused across levels because Build resets it. Each level's input is destroyed right
    // after its Emit, which is the last use of the mesh Build kept a pointer to, and only the
    // final level writes into display.
    for (int level = 0; level < subdivisionLevels && built; ++level) {
        const bool last = level + 1 == subdivisionLevels;
        ox_MESH* target = last ? display : ox_MESH::Create(ownerScene_, nullptr);
        if (!target) {
            built = false;
            break;
        }
        if (!last)
            target->SetFlags(target->Flags() | 0x804);
        // Emit runs only after a successful Build.
        built = step.Build(*input) && step.Emit(target);
        if (input != this)
            input->Destroy();
        input = target;
    }
    if (!built) {
        // Here input is either the last target made or, when creating a target failed, the
        // previous level's mesh; it is destroyed unless it is this mesh or display, which is
        // destroyed on the next line.
        if (input != this && input != display)
            input->Destroy();
        display->Destroy();
        modeFlags |= kOxMeshModeSubdivisionFailed;
        return 0;
    }
    subdivided = display;
    return 1;
}

void ox_MESH::ReleaseSubdivision() {
    if (!subdivided)
        return;
    ox_MESH* display = subdivided;
    // The pointer is cleared before Destroy, so the mesh never refers to a display mesh being torn
    // down.
    subdivided = nullptr;
    display->Destroy();
}
