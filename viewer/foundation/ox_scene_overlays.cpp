// What a frame draws besides the meshes: the ground, axis tripods, boxes, normals and tangents,
// skin weights, bone glyphs and their limits, motion paths and sprites. Everything is sized from
// the scene box, so that it keeps its proportions whatever the scene's units.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ox_animation.h"
#include "ox_driver.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_picture.h"
#include "ox_scene.h"
#include "ox_scene_internal.h"
#include "ox_skin.h"

using oxscene::At;

namespace {

// Used for the angles of the circle and spoke segments in the bone limits and the sprite end
// markers.
constexpr double kPi = 3.141592653589793;
constexpr COLORREF kCubeColour = 0xC0C0C0;
constexpr COLORREF kPathColour = 0x00FFFF;
constexpr COLORREF kFirstTangent = 0xFF0000;
constexpr COLORREF kSecondTangent = 0x0000FF;

// The letters as strokes in axis units: (along the axis, to the side) pairs.
struct Stroke {
    // The stroke runs from (a0, s0) to (a1, s1). "Along" is in axis lengths, so 1 is the axis tip
    // and each letter sits between 1.1 and 1.24 beyond it. "Side" is measured along the axis
    // chosen in the sides table of DrawAxisTripod.
    float a0, s0, a1, s1;
};
// Half the width of a letter across its axis, in axis lengths.
constexpr float kSide = 0.0435f;
// X is two crossing diagonals. Y is two strokes meeting at 1.17 plus a stem back to 1.1. Z is a
// far bar, a diagonal and a near bar.
constexpr Stroke kLetterX[] = {{1.1f, -kSide, 1.24f, kSide}, {1.1f, kSide, 1.24f, -kSide}};
constexpr Stroke kLetterY[] = {{1.24f, -kSide, 1.17f, 0}, {1.24f, kSide, 1.17f, 0}, {1.17f, 0, 1.1f, 0}};
constexpr Stroke kLetterZ[] = {{1.24f, -kSide, 1.24f, kSide}, {1.24f, kSide, 1.1f, -kSide}, {1.1f, -kSide, 1.1f, kSide}};

// Multiplies each of the three low bytes by f and clamps each to 255, so brightening saturates
// instead of carrying into the next channel. The top byte is dropped. For example, a channel of
// 0xC8 (200) at 0.6 becomes 120.
COLORREF Scaled(COLORREF c, float f) {
    auto channel = [&](int shift) { return static_cast<COLORREF>(std::min(255.0f, ((c >> shift) & 0xFF) * f)) << shift; };
    return channel(0) | channel(8) | channel(16);
}

// Component-wise helpers used to build the line end points below.
ox_VECTOR Add(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
ox_VECTOR Mul(const ox_VECTOR& a, float f) { return {a.x * f, a.y * f, a.z * f}; }

// Two unit vectors perpendicular to d and to each other.
void Perpendiculars(const ox_VECTOR& d, ox_VECTOR* u, ox_VECTOR* v) {
    // The helper must not be parallel to d, or the cross product would vanish. When |d.x| is at
    // least 0.9, x is nearly parallel, so y is used instead. Callers pass a normalised d, so u is
    // perpendicular to d, and v = d × u is perpendicular to both.
    const ox_VECTOR helper = std::fabs(d.x) < 0.9f ? ox_VECTOR{1, 0, 0} : ox_VECTOR{0, 1, 0};
    OxVectorCross(u, &d, &helper);
    u->Normalize();
    OxVectorCross(v, &d, u);
    v->Normalize();
}

// The length of row i of the 3 x 3 part: the matrix's scale on that axis, 1 for none.
float AxisScale(const ox_MATRIX& m, int i) {
    // A zero-length row returns 1, so callers that divide by the result never divide by zero.
    const double s = std::sqrt(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
    return s > 0 ? static_cast<float>(s) : 1.0f;
}

// What must stay in front of the meshes (a tripod, the selection marks, a sprite so flagged) is
// drawn inside the driver's front stretch; everything else is depth-tested.
class InFront {
public:
    // A tripod passed front = false keeps a null driver, so neither query is sent. Because the
    // begin/end pair lives in the constructor and destructor, the end query is issued on every
    // exit from the enclosing scope.
    InFront(ox_DRIVER* driver, bool front) : driver_(front ? driver : nullptr) {
        if (driver_)
            driver_->Query(kOxQueryFrontSpriteBegin);
    }
    ~InFront() {
        if (driver_)
            driver_->Query(kOxQueryFrontSpriteEnd);
    }
    // Copying is removed so that one begin is matched by exactly one end.
    InFront(const InFront&) = delete;
    InFront& operator=(const InFront&) = delete;

private:
    ox_DRIVER* driver_;
};

}  // namespace

// The largest extent of the scene box is the length unit for the overlays: normals use 5% of it,
// tangents 7% and node tripods 30%.
float ox_SCENE::SceneSize() const {
    const ox_VECTOR size = sceneBox_.GetSize();
    return std::max({size.x, size.y, size.z});
}

// Glyph 0 is drawn at the point with no rotation or scale.
void ox_SCENE::DrawPointGlyph(const ox_VECTOR& at) {
    ox_MATRIX placement;
    placement.SetIdentity();
    placement.SetTranslation(at);
    DrawGlyph(0, &placement, 0);
}

// ---- Tripods ------------------------------------------------------------------------------------------

int ox_SCENE::DrawAxisTripod(const ox_MATRIX& matrix, float length, int cube) {
    // Returns 0 without a driver and 1 once drawn.
    if (!driver_)
        return 0;
    const InFront front(driver_, true);
    // Colour slots 14, 15 and 16 give the x, y and z axes.
    const COLORREF colours[3] = {viewColors_[14], viewColors_[15], viewColors_[16]};
    const Stroke* letters[3] = {kLetterX, kLetterY, kLetterZ};
    const int strokes[3] = {2, 3, 3};
    // Index 1 is y and index 0 is x.
    const int sides[3] = {1, 0, 0};  // the letter of x lies in the x-y plane, the others beside x
    ox_VECTOR origin;
    matrix.TransformPoint(&origin, {0, 0, 0});
    // Points in axis units divided by the matrix's scale on each axis keep the given length.
    const float unit[3] = {length / AxisScale(matrix, 0), length / AxisScale(matrix, 1), length / AxisScale(matrix, 2)};
    // Builds a local point `along` units down one axis and `across` units along another, then maps
    // it through the matrix. This is how the axis lines and the letter strokes follow the matrix's
    // rotation.
    auto point = [&](int axis, float along, int side, float across) {
        float local[3] = {0, 0, 0};
        local[axis] = along * unit[axis];
        local[side] += across * unit[side];
        ox_VECTOR out;
        matrix.TransformPoint(&out, {local[0], local[1], local[2]});
        return out;
    };
    for (int axis = 0; axis < 3; ++axis) {
        // The axis line itself runs from the transformed origin to one axis length.
        DrawLine(origin, point(axis, 1, sides[axis], 0), colours[axis]);
        for (int k = 0; k < strokes[axis]; ++k) {
            const Stroke& s = letters[axis][k];
            DrawLine(point(axis, s.a0, sides[axis], s.s0), point(axis, s.a1, sides[axis], s.s1), colours[axis]);
        }
    }
    if (cube) {
        // The half-size in axis lengths, so the cube spans ±5% of the tripod length on each axis.
        const float h = 0.05f;
        // The box is given in the same per-axis units as the points. DrawBox then places it with
        // the tripod matrix.
        ox_BOX local = {{-h * unit[0], -h * unit[1], -h * unit[2]}, {h * unit[0], h * unit[1], h * unit[2]}};
        DrawBox(local, &matrix, kCubeColour, false);
        // The cube is joined to each axis: the four corners of the face the axis leaves through
        // meet the axis one half-size past that face.
        for (int axis = 0; axis < 3; ++axis) {
            // u and v are the two other axes, in cyclic order.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const ox_VECTOR tip = point(axis, 2 * h, u, 0);
            for (int corner = 0; corner < 4; ++corner) {
                float at[3] = {0, 0, 0};
                at[axis] = h * unit[axis];
                // Bit 0 of corner picks the sign on u and bit 1 picks it on v, giving the four
                // corners of the face at +h.
                at[u] = (corner & 1 ? h : -h) * unit[u];
                at[v] = (corner & 2 ? h : -h) * unit[v];
                ox_VECTOR from;
                matrix.TransformPoint(&from, {at[0], at[1], at[2]});
                DrawLine(from, tip, kCubeColour);
            }
        }
    }
    return 1;
}

// Sprites get no tripod. Other nodes get one 30% of the scene size long, without the cube.
void ox_SCENE::DrawNodeAxes(ox_NODE* node) {
    if (node && node->NodeType() != kOxNodeSprite)
        DrawAxisTripod(node->Matrix(), 0.3f * SceneSize(), 0);
}

int ox_SCENE::DrawFloorTripod() {
    const ox_BOX& b = sceneBox_;
    const ox_VECTOR size = b.GetSize();
    const float a = std::max({size.x, size.y, size.z});
    // Positions 0 and 1 mean an x-y ground with z as height; 4 and 5 mean an x-z ground with y as
    // height. Any other position draws no tripod and returns 0.
    const bool upright = groundPosition_ == 0 || groundPosition_ == 1;
    if (!upright && groundPosition_ != 4 && groundPosition_ != 5)
        return 0;
    // The second ground axis: y on an x-y ground, z on an x-z ground.
    const float second = upright ? size.y : size.z;
    // h is the larger of the two ground extents, and the base offset from the box corner is h/12
    // on both ground axes.
    const float h = std::max(size.x, second);
    // t and g push the tripod further out along the shorter ground side. For example, with x = 12
    // and second = 6: h = 12, t = 2.5 and g = 0, so at.x = min.x − 1 and the across coordinate is
    // min − 3.5.
    const float t = second < size.x ? 5.0f / 12 * (size.x - second) : 0;
    const float g = second > size.x ? 5.0f / 12 * (second - size.x) : 0;
    ox_VECTOR at;
    at.x = b.min[0] - (g + h / 12);
    const float across = (upright ? b.min[1] : b.min[2]) - (h / 12 + t);
    // Positions 0 and 4 put the tripod below the box and 1 and 5 put it above. The 0.4% of h keeps
    // it clear of the box face.
    const bool below = groundPosition_ == 0 || groundPosition_ == 4;
    const int heightAxis = upright ? 2 : 1;
    const float height = below ? b.min[heightAxis] - 0.004f * h : b.max[heightAxis] + 0.004f * h;
    at.y = upright ? across : height;
    at.z = upright ? height : across;
    ox_MATRIX m;
    m.SetIdentity();
    m.SetTranslation(at);
    // The tripod is a third of the largest scene extent long and uses the translation-only matrix,
    // so its axes stay world-aligned.
    return DrawAxisTripod(m, a / 3, 0);
}

// ---- Ground -------------------------------------------------------------------------------------------

std::vector<ox_VECTOR> ox_SCENE::GroundPoints(int* perSide) const {
    // At least one cell is used even when gridDivisions is zero or negative. perSide is always
    // written, even when no points are returned.
    const int cells = std::max<int>(1, settings_->gridDivisions);
    *perSide = cells + 1;
    const ox_BOX& b = sceneBox_;
    const ox_VECTOR size = b.GetSize(), c = b.GetCenter();
    // The ground square is 1.5 times the largest scene extent on each side, centred on the box
    // centre.
    const float e = 1.5f * std::max({size.x, size.y, size.z});
    std::vector<ox_VECTOR> points;
    int heightAxis;
    float height;
    switch (groundPosition_) {
    // Each case sets the plane just beyond the matching box face by 0.5% of e. These are the same
    // four positions DrawFloorTripod accepts.
    case 0: heightAxis = 2, height = b.min[2] - 0.005f * e; break;
    case 1: heightAxis = 2, height = b.max[2] + 0.005f * e; break;
    case 4: heightAxis = 1, height = b.min[1] - 0.005f * e; break;
    case 5: heightAxis = 1, height = b.max[1] + 0.005f * e; break;
    // Any other position returns an empty vector, which callers take as "no ground".
    default: return points;
    }
    const float centre[3] = {c.x, c.y, c.z};
    // The second ground axis is y for an x-y ground and z for an x-z ground. x is always the first
    // ground axis.
    const int across = heightAxis == 2 ? 1 : 2;
    points.reserve(static_cast<size_t>(*perSide) * static_cast<size_t>(*perSide));
    // Points are row-major, with index row * perSide + col and x varying along col. For example,
    // with 4 cells and e = 6, the columns sit at centre.x − 3, −1.5, 0, 1.5 and 3.
    for (int row = 0; row <= cells; ++row)
        for (int col = 0; col <= cells; ++col) {
            float p[3];
            p[0] = centre[0] - e / 2 + e * static_cast<float>(col) / static_cast<float>(cells);
            p[across] = centre[across] - e / 2 + e * static_cast<float>(row) / static_cast<float>(cells);
            p[heightAxis] = height;
            points.push_back({p[0], p[1], p[2]});
        }
    return points;
}

int ox_SCENE::DrawGround() {
    int n = 0;
    // The points are built first so that n is known. An empty result means the ground position has
    // no ground.
    const std::vector<ox_VECTOR> points = GroundPoints(&n);
    if (!driver_ || points.empty() || !settings_->ground)
        return 0;
    std::vector<ox_CLIPVERTEX> records(points.size());
    // All grid points are converted to driver space once. The lambda below then reads the records
    // with the same row-major index.
    ToDriverSpace(points.data(), records.data(), static_cast<int>(points.size()));
    auto at = [&](int row, int col) -> const ox_CLIPVERTEX& { return records[static_cast<size_t>(row * n + col)]; };
    // Mode 1 is a wire grid: n full-length lines each way, joining opposite edge points.
    if (settings_->ground == 1) {
        for (int i = 0; i < n; ++i) {
            DrawProjectedLine(at(i, 0), at(i, n - 1), viewColors_[17]);
            DrawProjectedLine(at(0, i), at(n - 1, i), viewColors_[17]);
        }
        return 1;
    }
    // Mode 3 uses the translucent colour pair (slots 8 and 9) and fill mode 3. Other nonzero modes
    // use slots 6 and 7 with mode 1.
    const bool translucent = settings_->ground == 3;
    const COLORREF even = viewColors_[translucent ? 8 : 6], odd = viewColors_[translucent ? 9 : 7];
    for (int row = 0; row + 1 < n; ++row)
        for (int col = 0; col + 1 < n; ++col) {
            // Corners are taken in order around the cell so the polygon does not cross itself.
            const ox_CLIPVERTEX cell[4] = {at(row, col), at(row, col + 1), at(row + 1, col + 1), at(row + 1, col)};
            // (row + col) parity alternates the two colours into a checkerboard.
            DrawPolygon(cell, 4, (row + col) % 2 ? odd : even, translucent ? 3 : 1);
        }
    return 1;
}

// ---- Boxes --------------------------------------------------------------------------------------------

int ox_SCENE::NodeBox(ox_NODE* node, ox_VECTOR corners[8]) {
    // Fills eight world-space corners and returns 1, or returns 0 when the node has no usable box.
    ox_BOX box;
    const ox_MATRIX* placement = nullptr;
    if (!node) {
        // With no node, the view box is used as it stands, with no placement matrix.
        box = viewBox_;
    } else if (node->NodeType() == kOxNodeMesh) {
        auto* mesh = static_cast<ox_MESH*>(node);
        if (!mesh->vertices || mesh->vertexCount <= 0)
            return 0;
        // The bounds are refreshed first. The object-space box is then mapped through the mesh
        // matrix below.
        mesh->Update(kOxMeshBounds);
        box = mesh->ObjectBounds();
        placement = &mesh->Matrix();
    } else if (node->NodeType() == kOxNodeDummy) {
        // A dummy's box is the one of its geometry: none without any.
        if (!node->GetBounds(&box, 1))
            return 0;
    } else if (node->NodeType() == kOxNodeProcedural) {
        // A procedural node is updated and then boxed through the mesh it holds, exactly as a mesh
        // would be.
        node->Update(0x240);
        ox_MESH* mesh = static_cast<ox_PROCEDURAL*>(node)->mesh;
        if (!mesh || !mesh->vertices || mesh->vertexCount <= 0)
            return 0;
        mesh->Update(kOxMeshBounds);
        box = mesh->ObjectBounds();
        placement = &mesh->Matrix();
    } else {
        return 0;
    }
    // A box whose max x is below its min x is empty, and nothing is drawn.
    if (box.max[0] < box.min[0])
        return 0;
    for (int i = 0; i < 8; ++i) {
        corners[i] = box.GetCorner(i);
        if (placement) {
            const ox_VECTOR local = corners[i];
            placement->TransformPoint(&corners[i], local);
        }
    }
    return 1;
}

int ox_SCENE::DrawBox(ox_NODE* node, COLORREF colour, int flags) {
    // Each pair is two corner indices differing in one bit: four edges for bit 0, four for bit 1
    // and four for bit 2.
    static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                          {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    // Faces wound counter-clockwise seen from outside; the shading by the face's side.
    static constexpr int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
    // Opposite faces share a shade, so the three face pairs read as three brightness levels.
    static constexpr float kShade[6] = {1.0f, 1.0f, 0.7f, 0.7f, 0.4f, 0.4f};
    if (!driver_)
        return 0;
    ox_VECTOR corners[8];
    // Even when the node has no box, the corner marks and children below are still handled.
    if (NodeBox(node, corners)) {
        ox_CLIPVERTEX records[8];
        ToDriverSpace(corners, records, 8);
        bool projectable = true;
        ox_VECTOR screen[8];
        for (int i = 0; i < 8; ++i)
            projectable = projectable && (DriverTransforms() || WorldToScreenPoint(corners[i], &screen[i]));
        if (projectable) {
            // Flag bits: 0x2 draws the edges, 0x1 the shaded faces, 0x10 the corner marks, 0x4 the
            // children, and 0x8 dims the children.
            if (flags & 0x2)
                for (const auto& e : kEdges)
                    DrawProjectedLine(records[e[0]], records[e[1]], colour);
            if (flags & 0x1)
                for (int f = 0; f < 6; ++f) {
                    const int* q = kFaces[f];
                    if (!DriverTransforms()) {
                        // Twice the signed screen area of the face, by the shoelace sum. Faces
                        // whose sum is positive are skipped by their winding. When the driver
                        // transforms, all six faces are drawn.
                        double area = 0;
                        for (int k = 0; k < 4; ++k) {
                            const ox_VECTOR& p = screen[q[k]];
                            const ox_VECTOR& r = screen[q[(k + 1) % 4]];
                            area += static_cast<double>(p.x) * r.y - static_cast<double>(r.x) * p.y;
                        }
                        if (area > 0)
                            continue;
                    }
                    const ox_CLIPVERTEX face[4] = {records[q[0]], records[q[1]], records[q[2]], records[q[3]]};
                    // The face colour is slot 18 scaled by the face's shade, filled with mode 3.
                    DrawPolygon(face, 4, Scaled(viewColors_[18], kShade[f]), 3);
                }
        }
    }
    // Corner marks go only on the node the call began with, because the recursion clears 0x10.
    if ((flags & 0x10) && node)
        DrawCornerBox(node, colour);
    if ((flags & 0x4) && node) {
        // With 0x8 set, each level of descendants is dimmed again: 60% for children and 36% for
        // grandchildren.
        const COLORREF childColour = (flags & 0x8) ? Scaled(colour, 0.6f) : colour;
        // Children are found by scanning meshes_ for nodes whose parent is this node. The
        // recursion keeps 0x4, so the whole subtree is boxed.
        for (int i = 0; i < meshes_->Count(); ++i) {
            ox_NODE* child = At<ox_NODE>(meshes_, i);
            if (child->Parent() == node)
                DrawBox(child, childColour, flags & ~0x10);
        }
    }
    return 1;
}

int ox_SCENE::DrawCornerBox(ox_NODE* node, COLORREF colour) {
    if (!node || !driver_)
        return 0;
    // Unlike NodeBox, the bounds are read with the second argument 0 and used as they are, with no
    // matrix applied.
    node->Update(0x440);
    ox_BOX box;
    if (!node->GetBounds(&box, 0) || box.max[0] < box.min[0])
        return 0;
    static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                          {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : kEdges) {
        const ox_VECTOR a = box.GetCorner(e[0]), b = box.GetCorner(e[1]);
        // Only the outer 20% at each end of each edge is drawn, leaving the middle 60% of every
        // edge empty.
        const ox_VECTOR step = Mul(Sub(b, a), 0.2f);
        DrawLine(a, Add(a, step), colour);
        DrawLine(Sub(b, step), b, colour);
    }
    return 1;
}

// ---- Normals, tangents, skin weights ------------------------------------------------------------------

int ox_SCENE::DrawNormals(ox_MESH* mesh) {
    // Requires exactly one normal per vertex, since normals are indexed by vertex.
    if (!driver_ || !mesh || !settings_->vertexNormals || !mesh->vertices || !mesh->normals ||
        mesh->normalCount != mesh->vertexCount)
        return 0;
    // Normals are normalised after transforming, so every line is 5% of the scene size whatever
    // the normal's length or the matrix's scale.
    const float length = 0.05f * SceneSize();
    int lines = 0;
    for (int v = 0; v < mesh->vertexCount; ++v) {
        ox_VECTOR at, along;
        mesh->Matrix().TransformPoint(&at, mesh->vertices[v]);
        mesh->Matrix().TransformVector(&along, mesh->normals[v]);
        along.Normalize();
        DrawLine(at, Add(at, Mul(along, length)), viewColors_[22]);
        ++lines;
    }
    // The count returned equals the vertex count.
    return lines;
}

int ox_SCENE::DrawTangents(ox_MESH* mesh) {
    if (!driver_ || !mesh || !mesh->bumpTangents || !mesh->triangles || !mesh->faces)
        return 0;
    const float length = 0.07f * SceneSize();
    // The bias is raised for the lines and lowered again afterwards. Every path past this point
    // reaches the reset.
    driver_->SetDepthBias(1);
    int drawn = 0;
    for (int t = 0; t < mesh->triangleCount; ++t) {
        const ox_RENDERTRI& tri = mesh->triangles[t];
        if (tri.face < 0 || tri.face >= mesh->faceCount || !mesh->faces[tri.face])
            continue;
        // Six floats per render triangle: the first tangent in 0–2 and the second in 3–5.
        const float* tangent = mesh->bumpTangents + 6 * static_cast<ptrdiff_t>(t);
        ox_VECTOR first, second;
        mesh->Matrix().TransformVector(&first, {tangent[0], tangent[1], tangent[2]});
        mesh->Matrix().TransformVector(&second, {tangent[3], tangent[4], tangent[5]});
        first.Normalize();
        second.Normalize();
        for (int k = 0; k < 3; ++k) {
            // tri.corners index into the face's vertex list. Out-of-range entries are skipped one
            // by one, not the whole triangle.
            const int corner = tri.corners[k];
            if (corner < 0 || corner >= mesh->FaceLength(tri.face))
                continue;
            const int v = mesh->faces[tri.face][corner];
            if (v < 0 || v >= mesh->vertexCount)
                continue;
            ox_VECTOR at;
            mesh->Matrix().TransformPoint(&at, mesh->vertices[v]);
            DrawLine(at, Add(at, Mul(first, length)), kFirstTangent);
            DrawLine(at, Add(at, Mul(second, length)), kSecondTangent);
        }
        // Counts each triangle with a valid face, even if some of its corners were skipped.
        ++drawn;
    }
    driver_->SetDepthBias(-1);
    return drawn;
}

int ox_SCENE::DrawSkinMarkers(ox_MESH* mesh, ox_NODE* bone) {
    ox_SKIN* skin = FindSkinOf(mesh);
    const COLORREF* colours = skin ? skin->GetVertexColours(bone) : nullptr;
    // Markers are coloured per vertex, so the skin's vertex count must match the mesh's.
    if (!driver_ || !colours || skin->VertexCount() != mesh->vertexCount)
        return 0;
    driver_->SetDepthBias(1);
    // The bias pairing matches DrawTangents. The driver's result is returned as the count.
    const int drawn = driver_->DrawMarkers(mesh, nullptr, skin->VertexCount(), colours);
    driver_->SetDepthBias(-1);
    return drawn;
}

// A null bone asks the skin for its colouring with no particular bone.
int ox_SCENE::DrawSkinWeights(ox_MESH* mesh) { return DrawSkinMarkers(mesh, nullptr); }

// ---- Bones --------------------------------------------------------------------------------------------

int ox_SCENE::DrawBone(ox_BONE* bone, COLORREF colour) {
    ox_VECTOR points[6];
    // GlyphPoints fills six points, and the segment table pairs indices into them.
    if (!driver_ || !bone || !bone->GlyphPoints(points))
        return 0;
    for (const auto& s : ox_BONE::kGlyphSegments)
        DrawLine(points[s[0]], points[s[1]], colour);
    return 1;
}

int ox_SCENE::DrawBoneLimits(ox_BONE* bone, COLORREF inner, COLORREF outer) {
    if (!driver_ || !bone)
        return 0;
    ox_VECTOR start, end;
    bone->Matrix().TransformPoint(&start, bone->start);
    bone->Matrix().TransformPoint(&end, bone->end);
    ox_VECTOR d = Sub(end, start);
    // The negated test also rejects NaN. A zero-length bone has no direction for the limits.
    if (!(d.Length() > 0))
        return 0;
    d.Normalize();
    ox_VECTOR u, v;
    Perpendiculars(d, &u, &v);
    // The radii are in the bone's own units: the node matrix's scale along the first side.
    ox_VECTOR scaledSide;
    bone->Matrix().TransformVector(&scaledSide, {1, 0, 0});
    const float scale = scaledSide.Length() > 0 ? scaledSide.Length() : 1.0f;
    const float radii[2] = {bone->innerRadius, bone->outerRadius};
    const COLORREF colours[2] = {inner, outer};
    int drawn = 0;
    for (int k = 0; k < 2; ++k) {
        const float r = radii[k] * scale;
        // A zero or negative radius is skipped, so the count returned is 0, 1 or 2.
        if (!(r > 0))
            continue;
        const COLORREF c = colours[k];
        // Four lines at ±u and ±v run the bone's length, outlining a cylinder of radius r.
        for (const ox_VECTOR& side : {u, Mul(u, -1), v, Mul(v, -1)})
            DrawLine(Add(start, Mul(side, r)), Add(end, Mul(side, r)), c);
        // A full circle of 32 segments around each end.
        for (const ox_VECTOR& centre : {start, end})
            for (int i = 0; i < 32; ++i) {
                // i runs from 0 to 31, so the 32 segments close a full turn in the plane of u and
                // v.
                const double a0 = 2 * kPi * i / 32, a1 = 2 * kPi * (i + 1) / 32;
                const ox_VECTOR p0 = Add(centre, Add(Mul(u, r * static_cast<float>(std::cos(a0))), Mul(v, r * static_cast<float>(std::sin(a0)))));
                const ox_VECTOR p1 = Add(centre, Add(Mul(u, r * static_cast<float>(std::cos(a1))), Mul(v, r * static_cast<float>(std::sin(a1)))));
                DrawLine(p0, p1, c);
            }
        // Half circles of 16 segments closing the ends, in the two planes through the bone.
        for (int end2 = 0; end2 < 2; ++end2) {
            const ox_VECTOR centre = end2 ? end : start;
            // out points away from the bone, −d at the start and +d at the end. Angles from 0 to π
            // sweep from +side through centre + out·r (at π/2) to −side, forming a half circle.
            const ox_VECTOR out = end2 ? d : Mul(d, -1);
            for (const ox_VECTOR& side : {u, v})
                for (int i = 0; i < 16; ++i) {
                    const double a0 = kPi * i / 16, a1 = kPi * (i + 1) / 16;
                    const ox_VECTOR p0 = Add(centre, Add(Mul(side, r * static_cast<float>(std::cos(a0))), Mul(out, r * static_cast<float>(std::sin(a0)))));
                    const ox_VECTOR p1 = Add(centre, Add(Mul(side, r * static_cast<float>(std::cos(a1))), Mul(out, r * static_cast<float>(std::sin(a1)))));
                    DrawLine(p0, p1, c);
                }
        }
        ++drawn;
    }
    return drawn;
}

// ---- Motion paths -------------------------------------------------------------------------------------

int ox_SCENE::DrawMotionPath(ox_NODE* node, ox_NODE_ANIMATION* track) {
    if (!driver_ || !node || !track)
        return 0;
    // The start and span of the interval the path samples, as the host gives them.
    const float start = GetHostValue20(), length = GetHostValue4();
    if (!(length > 0))
        return 0;
    // 101 samples at fractions i/100 include both ends. For example, start 2 and length 5 give
    // times 2, 2.05, …, 7.
    constexpr int kSamples = 101;
    std::vector<ox_VECTOR> path(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        ox_MATRIX m;
        track->EvaluateWorld(start + length * static_cast<float>(i) / 100, &m);
        // Only the translation of each world matrix is kept as the path point.
        m.GetTranslation(&path[static_cast<size_t>(i)]);
    }
    DrawPolyline(path.data(), kSamples, kPathColour);
    DrawPointGlyph(path.front());
    DrawPointGlyph(path.back());
    ox_VECTOR pivot = {0, 0, 0};
    track->GetPivot(&pivot);
    // A nonzero pivot gets a tripod with the cube, placed at the pivot mapped through the node
    // matrix and keeping the node's rotation.
    if (pivot.x != 0 || pivot.y != 0 || pivot.z != 0) {
        ox_MATRIX m = node->Matrix();
        ox_VECTOR moved;
        m.TransformPoint(&moved, pivot);
        m.SetTranslation(moved);
        DrawAxisTripod(m, 0.3f * SceneSize(), 1);
    }
    // The sample count is returned whether or not a pivot tripod was drawn.
    return kSamples;
}

// ---- Sprites ------------------------------------------------------------------------------------------

void ox_SCENE::DrawEndMarker(const ox_SPRITE& sprite, const ox_VECTOR& at, const ox_VECTOR& direction) {
    // markerKind 1 is a point glyph, 2 a fan of spokes, 3 a ring and 4 a filled band. Other kinds
    // draw nothing.
    const COLORREF colour = sprite.textColour;
    switch (sprite.markerKind) {
    case 1: DrawPointGlyph(at); break;
    case 2: {
        // Seven lines fanned around the direction, as long as a fifth of what 30 pixels cover.
        ox_VECTOR view;
        WorldToView(&at, &view, 1);
        // When the projector's output is not float, its focal value is divided by 256. The world
        // size of a pixel at depth z is z / focal. For example, at z = 100 and focal 500, size =
        // 0.2 · 30 · 100 / 500 = 1.2.
        const float focal = projector_->floatOutput ? projector_->focal : projector_->focal / 256;
        // A point at or behind the viewer, or a non-positive focal value, draws no spokes.
        if (view.z <= 0 || focal <= 0)
            break;
        const float size = 0.2f * 30 * view.z / focal;
        ox_VECTOR d = direction;
        // A zero direction falls back to x, so Normalize always gets a nonzero vector.
        if (!(d.Length() > 0))
            d = {1, 0, 0};
        d.Normalize();
        ox_VECTOR u, v;
        Perpendiculars(d, &u, &v);
        for (int i = 0; i < 7; ++i) {
            const double a = 2 * kPi * i / 7;
            // Each spoke is d plus half a unit of the ring direction, tilted about 26.6° off d,
            // with a length of about 1.118 · size.
            const ox_VECTOR spoke = Add(d, Mul(Add(Mul(u, static_cast<float>(std::cos(a))), Mul(v, static_cast<float>(std::sin(a)))), 0.5f));
            DrawLine(at, Add(at, Mul(spoke, size)), colour);
        }
        break;
    }
    case 3:
    case 4: {
        if (!sprite.quadValid)
            break;
        // Around the quad's centre, with half its larger side as the radius, a little in front.
        const float cx = (sprite.quad[0][0] + sprite.quad[2][0]) / 2, cy = (sprite.quad[0][1] + sprite.quad[2][1]) / 2;
        const float r = std::max(sprite.quad[2][0] - sprite.quad[0][0], sprite.quad[2][1] - sprite.quad[0][1]) / 2;
        auto ring = [&](float radius, int i) {
            // Steps of π/16 make 32 per full turn.
            const double a = kPi * i / 16;
            return POINT{static_cast<LONG>(std::lround(cx + radius * std::cos(a))), static_cast<LONG>(std::lround(cy + radius * std::sin(a)))};
        };
        // Screen vertices at the sprite's depth, a little in front.
        const float depth = std::trunc(sprite.quad[0][2] - 0.1f);
        auto vertex = [&](const POINT& p) {
            ox_CLIPVERTEX v = {};
            // The ring points are in pixels and are stored multiplied by 256.
            v.x = static_cast<float>(p.x) * 256, v.y = static_cast<float>(p.y) * 256, v.z = depth;
            return v;
        };
        if (sprite.markerKind == 3) {
            // 33 points, where i = 32 repeats angle 0 so the line strip closes.
            ox_CLIPVERTEX circle[33];
            ox_CLIPVERTEX* list[33];
            for (int i = 0; i <= 32; ++i) {
                circle[i] = vertex(ring(r, i));
                list[i] = &circle[i];
            }
            driver_->DrawLines(list, 33, colour);
        } else {
            for (int i = 0; i < 32; ++i) {
                // 32 quads between radius r and r + 10 pixels fill a band around the quad.
                ox_CLIPVERTEX quad[4] = {vertex(ring(r, i)), vertex(ring(r, i + 1)), vertex(ring(r + 10, i + 1)), vertex(ring(r + 10, i))};
                ox_CLIPVERTEX* list[4] = {&quad[0], &quad[1], &quad[2], &quad[3]};
                driver_->FillPolygon(list, 4, colour, 1);
            }
        }
        break;
    }
    default: break;
    }
}

int ox_SCENE::DrawSprite(ox_SPRITE* sprite) {
    if (!driver_ || !sprite)
        return 0;
    // Called before the anchors, label, offset and quad are read below.
    sprite->OnChanged(0);
    const InFront front(driver_, (sprite->spriteFlags & kOxSpriteInFront) != 0);
    const COLORREF colour = sprite->textColour;
    const ox_VECTOR& a = sprite->anchors[0].result;
    switch (sprite->kind) {
    case kOxSpriteAnchorNote:
    case kOxSpriteCoordinate:
        // Notes and coordinates get one marker pointing from the anchor point toward the first
        // anchor, and a leader line from the label.
        DrawEndMarker(*sprite, a, Sub(a, sprite->AnchorPoint()));
        DrawLine(sprite->LabelPoint(), a, colour);
        break;
    case kOxSpriteDistance: {
        const ox_VECTOR& b = sprite->anchors[1].result;
        DrawEndMarker(*sprite, a, Sub(a, b));
        DrawEndMarker(*sprite, b, Sub(b, a));
        // For distances, the markers point away from each other. Extension lines run 5% past the
        // offset, and the dimension line joins the two offset ends.
        const ox_VECTOR reach = Mul(sprite->offset, 1.05f);
        DrawLine(a, Add(a, reach), colour);
        DrawLine(b, Add(b, reach), colour);
        DrawLine(Add(a, sprite->offset), Add(b, sprite->offset), colour);
        break;
    }
    default: break;
    }
    int drawn = 0;
    // The return counts only the text quad. It is drawn when the quad is valid and the first text
    // is not empty; otherwise 0 is returned.
    if (sprite->quadValid && !sprite->texts[0].IsEmpty())
        drawn = driver_->DrawSpriteQuad(sprite);
    return drawn;
}

// ---- The overlays of a frame --------------------------------------------------------------------------

void ox_SCENE::DrawBonesOfFrame() {
    // Bones are found by scanning every node, not only the selection.
    for (int i = 0; i < nodes_->Count(); ++i) {
        auto* node = At<ox_NODE>(nodes_, i);
        if (node->NodeType() != kOxNodeBone)
            continue;
        auto* bone = static_cast<ox_BONE*>(node);
        // Join runs on every bone, hidden ones included, before the hidden check.
        bone->Join();
        if (node->Flags() & kOxNodeHidden)
            continue;
        if (settings_->boneGlyphs) {
            float c[3] = {1, 1, 1};
            // c starts white, the colour used if property 103 leaves it unchanged.
            bone->GetProperty(103, c);
            // Each component is clamped to 0–1, scaled to 255 and truncated. The first goes in the
            // low byte and the third in bits 16–23.
            auto byte = [](float v) { return static_cast<COLORREF>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
            DrawBone(bone, byte(c[0]) | (byte(c[1]) << 8) | (byte(c[2]) << 16));
        }
        // Both limit radii use colour slot 24.
        if (settings_->drawLights)
            DrawBoneLimits(bone, viewColors_[24], viewColors_[24]);
    }
}

void ox_SCENE::DrawSelectionOverlays() {
    // Selection bits: 0x1 boxes, 0x40 skin markers and 0x80 motion paths. View flags: 0x10
    // normals, 0x20 tangents and 0x40 skin weights.
    const uint8_t bits = settings_->selectionBits;
    const uint8_t viewFlags = settings_->viewFlags;
    auto* animation = static_cast<ox_ANIMATION*>(animation_);
    for (int i = 0; i < selection_->Count(); ++i) {
        auto* node = At<ox_NODE>(selection_, i);
        // Sprites are drawn by DrawSprites instead.
        if (node->NodeType() == kOxNodeSprite)
            continue;
        if (bits & 0x1) {
            const InFront front(driver_, true);
            // 30 is 0x2 | 0x4 | 0x8 | 0x10: edges, dimmed children and corner marks, with no
            // shaded faces, all in front of the meshes.
            DrawBox(node, viewColors_[4], 30);
        }
        if (settings_->nodeAxes)
            DrawNodeAxes(node);
        if (node->NodeType() == kOxNodeMesh) {
            auto* mesh = static_cast<ox_MESH*>(node);
            if (viewFlags & 0x10)
                DrawNormals(mesh);
            if (viewFlags & 0x20)
                DrawTangents(mesh);
            if (viewFlags & 0x40)
                DrawSkinWeights(mesh);
            // The view-flags byte has no room for this bit; the high byte of the selection
            // display word carries it.
            if ((settings_->selectionBitsHigh & 0x1) && mesh->subdivided)
                DrawControlMesh(mesh);
        }
        // A node counts as skinned if it is used as a bone, is a bone, or is a mesh with a skin.
        const bool skinned = (node->Flags() & kOxNodeUsedAsBone) || node->NodeType() == kOxNodeBone ||
                             (node->NodeType() == kOxNodeMesh && FindSkinOf(static_cast<ox_MESH*>(node)));
        if ((bits & 0x40) && skinned)
            for (int k = 0; k < deformers_->Count(); ++k) {
                auto* skin = At<ox_SKIN>(deformers_, k);
                if (skin->Mesh() == node)
                    DrawSkinMarkers(skin->Mesh(), nullptr);
                else if (skin->UsesBone(node))
                    DrawSkinMarkers(skin->Mesh(), node);
            }
        // A path is drawn only when an animation exists and holds a track for this node.
        if ((bits & 0x80) && animation)
            if (ox_NODE_ANIMATION* track = animation->FindNodeAnimation(node))
                DrawMotionPath(node, track);
    }
}

void ox_SCENE::DrawSprites() {
    // sprites_ is checked on every pass, so a null list draws nothing. Hidden sprites are skipped.
    for (int i = 0; sprites_ && i < sprites_->Count(); ++i) {
        auto* sprite = At<ox_SPRITE>(sprites_, i);
        if (!(sprite->Flags() & kOxNodeHidden))
            DrawSprite(sprite);
    }
}
