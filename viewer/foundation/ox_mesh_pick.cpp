// Picking a mesh under a screen point, and the screen-space hit tests it uses.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ox_camera.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_scene.h"

namespace {

// Six box faces, each as four indices into boxCorners. A corner's index bits pick the maximum on x
// (1), y (2) and z (4). So {2, 3, 1, 0} is the face at minimum z and {4, 5, 7, 6} the face at
// maximum z; the other four are the y and x sides.
constexpr int kBoxFaces[6][4] = {{2, 3, 1, 0}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};

}  // namespace

// ---- Hit tests on screen points (pixels, depth) -----------------------------------------------------

int ox_SCENE::PickPolygon(const ox_VECTOR* p, int count, float x, float y, float* nearest, bool cull) const {
    // Fewer than three points enclose nothing.
    if (count < 3)
        return 0;
    // With cull set, the sign of the screen cross product of (p1 - p0) and (p2 - p0) rejects the
    // polygon when positive. E.g. p0=(0,0), p1=(10,0), p2=(0,10) gives 10*10 - 0 = 100, so it is
    // culled. Only the first three points decide.
    if (cull && (p[2].y - p[0].y) * (p[1].x - p[0].x) - (p[1].y - p[0].y) * (p[2].x - p[0].x) > 0)
        return 0;
    bool inside = false;
    // Even-odd rule: a ray from the pick point toward +x toggles inside at each edge it crosses.
    // The half-open test (p.y > y) counts a vertex lying exactly at height y once. It also keeps
    // horizontal edges, whose division would be by zero, out of the test.
    for (int i = 0, j = count - 1; i < count; j = i++)
        if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            inside = !inside;
    if (!inside)
        return 0;
    // The plane of the first three points gives the depth at the pick point.
    const double ax = p[1].x - p[0].x, ay = p[1].y - p[0].y, az = p[1].z - p[0].z;
    const double bx = p[2].x - p[0].x, by = p[2].y - p[0].y, bz = p[2].z - p[0].z;
    double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // A degenerate first triangle, or a plane seen edge-on (nz == 0), has no single depth at the
    // point and counts as a miss.
    if (length == 0 || nz == 0)
        return 0;
    nx /= length, ny /= length, nz /= length;
    const double d = -(nx * p[0].x + ny * p[0].y + nz * p[0].z);
    // Solves nx*x + ny*y + nz*z + d = 0 for z. For a polygon whose points all have z = 5, the
    // normal is (0, 0, ±1) and depth comes out 5.
    const double depth = -(nx * x + ny * y + d) / nz;
    // Only a strictly nearer depth wins, so ties keep the earlier hit and a NaN depth never
    // replaces it. On a hit, *nearest becomes the bound for every later test.
    if (!(depth < *nearest))
        return 0;
    *nearest = static_cast<float>(depth);
    return 1;
}

int ox_SCENE::PickSegment(const ox_VECTOR& a, const ox_VECTOR& b, float x, float y, float* nearest) const {
    // Quick reject: the segment's box with truncated ends, widened by 3 pixels on each side and
    // compared strictly.
    const float left = std::trunc(std::min(a.x, b.x)) - 3, right = std::trunc(std::max(a.x, b.x)) + 3;
    const float top = std::trunc(std::min(a.y, b.y)) - 3, bottom = std::trunc(std::max(a.y, b.y)) + 3;
    if (!(x > left && x < right && y > top && y < bottom))
        return 0;
    bool hit;
    // Vertical and horizontal segments are tested by a 3-pixel distance along one axis, which also
    // keeps the slope below from dividing by zero.
    if (a.x == b.x) {
        hit = std::fabs(x - a.x) <= 3;
    } else if (a.y == b.y) {
        hit = std::fabs(y - a.y) <= 3;
    } else {
        const float slope = (b.y - a.y) / (b.x - a.x);
        auto yAt = [&](float px) { return a.y + (px - a.x) * slope; };
        auto xAt = [&](float py) { return a.x + (py - a.y) / slope; };
        // A slanted segment hits when the line, taken 2 pixels either side of the point along x or
        // y, passes within 2 pixels. E.g. a=(0,0), b=(10,10) and point (5,7): yAt(3)=3 misses by
        // 4, but yAt(7)=7 matches, so it hits.
        hit = std::fabs(yAt(x - 2) - y) <= 2 || std::fabs(yAt(x + 2) - y) <= 2 || std::fabs(xAt(y - 2) - x) <= 2 ||
              std::fabs(xAt(y + 2) - x) <= 2;
    }
    if (!hit)
        return 0;
    float depth = a.z;
    // Depth follows the segment at a parameter t measured along its longer axis, which cannot have
    // zero length here. The clamp gives points past the ends, inside the margin, the end's depth.
    // A single point keeps a.z.
    if (a.x != b.x || a.y != b.y) {
        const bool byX = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
        const float t = byX ? (x - a.x) / (b.x - a.x) : (y - a.y) / (b.y - a.y);
        depth = a.z + (b.z - a.z) * std::clamp(t, 0.0f, 1.0f);
    }
    // Same strict nearer-only rule as PickPolygon.
    if (!(depth < *nearest))
        return 0;
    *nearest = depth;
    return 1;
}

// View-space records to screen points, clipped against the view first when any lies outside it.
int ox_SCENE::ScreenPolygon(const ox_CLIPVERTEX* records, int count, std::vector<ox_VECTOR>* out) {
    // out is emptied first, so a return of 0 also leaves no points.
    out->clear();
    // The records are copied so ClipPolygon gets pointers into a local array; clipped has count +
    // 5 slots for its output.
    std::vector<ox_CLIPVERTEX> in(records, records + count), clipped(static_cast<size_t>(count) + 5);
    std::vector<ox_CLIPVERTEX*> pointers;
    int any = 0;
    for (ox_CLIPVERTEX& v : in) {
        pointers.push_back(&v);
        any |= v.clipCode;
    }
    const ox_CLIPVERTEX* ring = in.data();
    int n = count;
    // Clipping starts only when the combined clip code is above 3; lower codes go to pixels
    // unchanged.
    if (any > 3) {
        // Clipping that fails, or that leaves fewer than three points, returns 0 with out empty.
        if (!projector_->ClipPolygon(pointers.data(), &n, clipped.data()) || n < 3)
            return 0;
        ring = clipped.data();
    }
    for (int i = 0; i < n; ++i)
        out->push_back(ViewToPixels({ring[i].x, ring[i].y, ring[i].z}));
    // Returns the number of points written to out.
    return n;
}

ox_VECTOR ox_SCENE::ViewToPixels(const ox_VECTOR& view) const {
    ox_VECTOR p = view;
    ox_VECTOR* one = &p;
    // ProjectViewPoints takes an array of pointers, so the single point goes in as a one-entry
    // array and is projected in place.
    projector_->ProjectViewPoints(&one, 1);
    // Without floatOutput the projector's x and y are 256 times the pixel value, so they are
    // scaled down; z stays as the depth.
    if (!projector_->floatOutput)
        p = {p.x / 256, p.y / 256, p.z};
    return p;
}

// ---- The mesh's pick operation ------------------------------------------------------------------------

int ox_MESH::Pick(ox_PICK* pick) {
    ox_SCENE* scene = ownerScene_;
    // Hidden, empty or sceneless meshes and a null pick are never hit.
    if (!pick || !scene || !vertices || vertexCount <= 0 || (flags_ & kOxNodeHidden))
        return 0;
    const int mode = pick->renderMode;
    // Takes the draw flags for the pick's mode, clears the 0x1986 bits (among them the 0x186 bits
    // that make Update light colours) and sets 0x20004000. Here 0x4000 makes Update compute
    // screenRect, and 0x20000000 makes a failed visibility test fail the update.
    const uint32_t wanted = (static_cast<uint32_t>(GetDrawFlags(mode, 0x20000000)) & ~0x1986u) | 0x20004000u;
    if (!Update(static_cast<int>(wanted)))
        return 0;
    // For a crossing mesh the records hold view-space points with clip codes, not pixels. The
    // screen-rectangle reject is therefore skipped, and each test projects and clips its own
    // points.
    const bool crossing = (stateFlags & kOxMeshStateCrossing) != 0;
    // One pixel of slack around screenRect.
    if (!crossing && (pick->x < screenRect[0] - 1 || pick->x > screenRect[2] + 1 || pick->y < screenRect[1] - 1 ||
                      pick->y > screenRect[3] + 1))
        return 0;
    ox_PROJECTOR* projector = scene->Projector();
    // Update's projected output, indexed by vertex.
    const auto* records = static_cast<const ox_SCREENPOINT*>(projected);
    // A vertex as a screen point, or as a view-space record of a crossing mesh.
    auto screenOf = [&](int v) { return scene->ScreenRecordToPoint(records[v]); };
    auto viewOf = [&](int v) {
        ox_CLIPVERTEX c = {};
        c.x = records[v].v.f[0], c.y = records[v].v.f[1], c.z = records[v].v.f[2];
        c.clipCode = records[v].clipCode;
        return c;
    };
    // Runs both ends of a segment through the nearest-depth test. For a crossing mesh, ClipLine
    // first cuts the segment to the view when either end's code is above 3; if ClipLine returns 0,
    // the segment is dropped.
    auto pickSegment = [&](int a, int b) {
        if (!records)
            return 0;
        if (!crossing)
            return scene->PickSegment(screenOf(a), screenOf(b), pick->x, pick->y, &pick->depth);
        ox_CLIPVERTEX ca = viewOf(a), cb = viewOf(b);
        if ((ca.clipCode > 3 || cb.clipCode > 3) && !projector->ClipLine(&ca, &cb))
            return 0;
        return scene->PickSegment(scene->ViewToPixels({ca.x, ca.y, ca.z}), scene->ViewToPixels({cb.x, cb.y, cb.z}),
                                  pick->x, pick->y, &pick->depth);
    };
    int hit = 0;
    std::vector<ox_VECTOR> polygon;
    // Every test below updates pick->depth only on a strictly nearer hit. So the index and kind
    // written last belong to the nearest hit across all loops.
    switch (mode) {
    case 1:
    case 2:
    case 3: {
        // Box corners need the current view matrix; they go through it, then through the projector
        // into clip vertices.
        ox_NODE::Update(kOxValidViewMatrix);
        ox_CLIPVERTEX corners[8];
        for (int i = 0; i < 8; ++i) {
            ox_VECTOR v;
            viewMatrix_.TransformPoint(&v, boxCorners[i]);
            corners[i] = {};
            projector->TransformPoints(&v, &corners[i], 1);
        }
        for (const auto& f : kBoxFaces) {
            const ox_CLIPVERTEX face[4] = {corners[f[0]], corners[f[1]], corners[f[2]], corners[f[3]]};
            // Modes 1 to 3 pick the bounding box. All six faces are tested without culling, and a
            // hit reports index 0 and kind 0. Polylines are not tested in these modes.
            if (scene->ScreenPolygon(face, 4, &polygon) &&
                scene->PickPolygon(polygon.data(), static_cast<int>(polygon.size()), pick->x, pick->y, &pick->depth, false)) {
                pick->index = 0;
                pick->kind = 0;
                hit = 1;
            }
        }
        return hit;
    }
    case 4:
    case 5:
        // Modes 4 and 5 pick vertices within 2 pixels on each axis, compared strictly. A crossing
        // mesh skips vertices whose code is above 3 instead of clipping them. No polylines are
        // tested.
        for (int v = 0; records && v < vertexCount; ++v) {
            if (crossing && records[v].clipCode > 3)
                continue;
            const ox_VECTOR p = crossing ? scene->ViewToPixels({records[v].v.f[0], records[v].v.f[1], records[v].v.f[2]})
                                         : screenOf(v);
            if (std::fabs(p.x - pick->x) < 2 && std::fabs(p.y - pick->y) < 2 && p.z < pick->depth) {
                pick->depth = p.z;
                pick->index = v;
                pick->kind = 1;
                hit = 1;
            }
        }
        return hit;
    case 6:
    case 7:
        // Modes 6 and 7 pick from the edge table; a hit reports the edge's first triangle with
        // kind 299, as a triangle hit does.
        for (int e = 0; edges && e < edgeCount; ++e) {
            const ox_RENDERTRI& tri = triangles[edges[e].firstTriangle];
            const int32_t* list = faces[tri.face];
            // The low two bits hold the corner of the edge's lower-numbered vertex, and the next
            // two bits the other corner, as BuildEdges packs them.
            const int lower = edges[e].corners & 3, higher = (edges[e].corners >> 2) & 3;
            if (pickSegment(list[tri.corners[lower]], list[tri.corners[higher]])) {
                pick->index = edges[e].firstTriangle;
                pick->kind = 299;
                hit = 1;
            }
        }
        break;
    default: {
        // Back faces are culled unless the mesh is double-sided, the face's material is two-sided,
        // or face flag 0x10 is set.
        const bool bothSides = IsDoubleSided() != 0;
        for (int t = 0; records && t < triangleCount; ++t) {
            const ox_RENDERTRI& tri = triangles[t];
            const int32_t* list = faces[tri.face];
            const int v[3] = {list[tri.corners[0]], list[tri.corners[1]], list[tri.corners[2]]};
            const MATERIAL3D* m = FaceMaterial(tri.face);
            const bool cull = !bothSides && !(m && (m->materialFlags & kOxMatTwoSided)) && !(FaceFlagsOf(tri.face) & 0x10);
            // A crossing triangle is clipped to the view first. It may come back with more than
            // three points, or with none, which skips it.
            if (crossing) {
                const ox_CLIPVERTEX corners[3] = {viewOf(v[0]), viewOf(v[1]), viewOf(v[2])};
                if (!scene->ScreenPolygon(corners, 3, &polygon))
                    continue;
            } else {
                polygon = {screenOf(v[0]), screenOf(v[1]), screenOf(v[2])};
            }
            if (scene->PickPolygon(polygon.data(), static_cast<int>(polygon.size()), pick->x, pick->y, &pick->depth, cull)) {
                pick->index = t;
                pick->kind = 299;
                hit = 1;
            }
        }
        break;
    }
    }
    // Polyline segments are tested after edges or triangles; a nearer polyline hit reports its
    // polyline number with kind 201.
    for (int l = 0; polylines && l < polylineCount; ++l) {
        const int length = ListLength(*polylineDesc, l);
        for (int i = 0; i + 1 < length; ++i)
            if (pickSegment(polylines[l][i], polylines[l][i + 1])) {
                pick->index = l;
                pick->kind = 201;
                hit = 1;
            }
    }
    return hit;
}
