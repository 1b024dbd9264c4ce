/*
 * Ray-traces a scene into a 24-bit picture. The constructor reads the settings and picks an
 * antialiasing mode. Prepare switches the scene to float coordinates, copies the traced meshes'
 * vertices to world space and builds the triangle table. It then sets the camera frame and a grid
 * of screen cells, each listing the triangles that cover it, so a primary ray tests only its own
 * cell's list. The structure for secondary rays is built once, on first demand, by Spatial. Render
 * runs a plain or a two-pass adaptive loop and reports to an optional dialog; once Prepare has
 * begun, the destructor restores the scene.
 */
#include "ox_raytracer.h"

#include "ox_api_object.h"
#include "ox_camera.h"
#include "ox_lng.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_node.h"
#include "ox_picture.h"
#include "ox_pictures.h"
#include "ox_ray_internal.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "commctrl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr char kSection[] = "Render\\VistaraRay";

// Triangles a thread of the preparation takes at least: fewer are not worth a thread.
constexpr size_t kTrianglesPerPart = 16384;

// The dialog's controls.
enum : int {
    kIdCancel = 2,
    kIdProgressBar = 353,
    kIdPercent = 354,
    kIdTriangles = 356,
    kIdStatus = 359,
    kIdMemory = 360,
};

// A coordinate to an index in [0, count), clamped before the conversion (NaN gives 0).
int ClampIndex(float f, int count) {
    // The negated test sends NaN and negatives to 0, and the comparison before the cast keeps
    // large values from overflowing int: 1e10 with count 10 gives 9.
    if (!(f >= 0))
        return 0;
    if (f >= static_cast<float>(count - 1))
        return count - 1;
    return static_cast<int>(f);
}

}  // namespace

// A missing key takes the default shown, so filtered maps and adaptive antialiasing (AA 1) are on
// and the background is white unless the settings say otherwise.
TRaySettings TRaySettings::Read() {
    TRaySettings s;
    s.filterMaps = SettingsReadInt(kSection, "FilterMaps", 1);
    s.showHidden = SettingsReadInt(kSection, "ShowHidden", 0);
    s.reflection = SettingsReadInt(kSection, "Reflection", 0);
    s.refraction = SettingsReadInt(kSection, "Refraction", 0);
    s.shadows = SettingsReadInt(kSection, "Shadows", 0);
    s.aa = SettingsReadInt(kSection, "AA", 1);
    s.lineArtAa = SettingsReadInt(kSection, "o_aa", 0);
    s.lineArtImage = SettingsReadInt(kSection, "o_image", 0);
    s.lineArtShadow = SettingsReadInt(kSection, "o_shadow", 20);
    s.lineArtEdge = SettingsReadInt(kSection, "o_edge", 20);
    s.outlineColor = static_cast<COLORREF>(SettingsReadInt(kSection, "outline_color", 0));
    s.backColor = static_cast<COLORREF>(SettingsReadInt(kSection, "bk_color", 0xFFFFFF));
    return s;
}

// ---- Construction and restoring the scene --------------------------------------------------------

TRayTracer::TRayTracer(ox_SCENE* scene, TPicture* output, int lineArt)
    : settings_(TRaySettings::Read()), scene_(scene), picture_(output), lineArt_(lineArt != 0) {
    // Each jitter value is scaled by 1/32767; the sampling loops add these values to sub-cell
    // indices to place samples inside their sub-cells.
    for (float& j : jitter_)
        j = static_cast<float>(OxRandom15()) * (1.0f / 32767.0f);
    // Clears the shared status word that Cancelled also polls, so a leftover non-zero value does
    // not cancel this render at once.
    std::atomic_ref<int>(OxLoadStatusWord()).store(0, std::memory_order_relaxed);
    // AA 0 or less takes one sample. AA 1 selects the adaptive two-pass render with a 2 by 2 grid.
    // Any larger n takes a fixed n by n jittered grid, with n capped at 64.
    if (settings_.aa <= 0) {
        aaColumns_ = aaRows_ = 1;
    } else if (settings_.aa == 1) {
        aaOn_ = adaptive_ = true;
        aaColumns_ = aaRows_ = 2;
        passes_ = 2;
    } else {
        aaOn_ = true;
        aaColumns_ = aaRows_ = std::min(settings_.aa, 64);
    }
    if (scene_) {
        background_ = scene_->GetBackgroundPicture();
        lights_ = scene_->GetActiveLights();
    }
    if (lineArt_)
        SetupLineArt();
}

// Only a render whose Prepare began changed the scene's flags and projection, so only then is
// there anything to put back.
TRayTracer::~TRayTracer() {
    ReleaseLineArt();
    if (!scene_ || !prepared_)
        return;
    scene_->ClearFlags(kOxSceneFloatCoordinates | kOxSceneProjectionValid);
    // Puts back just the float-coordinate bit as it was before Prepare set it, leaving the scene's
    // other flags alone.
    scene_->AddFlags(savedSceneFlag_);
    scene_->Invalidate(6);
    scene_->EnsureProjection();
    const OxBoundsNoticePass pass;  // a nest of meshes is reduced once, not once per mesh
    for (const MeshData& m : meshes_) {
        m.mesh->Invalidate(0xFDE6);
        m.mesh->ClearValid(32);
    }
}

// Relaxed loads are used because only the flag's value is polled; no other data is read through
// it.
bool TRayTracer::Cancelled() const {
    return cancel_.load(std::memory_order_relaxed) != 0 ||
           std::atomic_ref<int>(OxLoadStatusWord()).load(std::memory_order_relaxed) != 0;
}

// ---- Preparation ---------------------------------------------------------------------------------

int TRayTracer::TileSize(int side) {
    // Cell side in pixels: 1 up to 100, 2 below 600, otherwise side / 200. For example, 1000 gives
    // 5-pixel cells, 200 to a side.
    if (side <= 100)
        return 1;
    if (side >= 600)
        return side / 200;
    return 2;
}

// Returns 0 when a world-vertex table cannot be allocated or when the triangle total passes
// INT32_MAX. A mesh that has no triangles after Update is skipped.
int TRayTracer::CollectMeshes() {
    meshes_.clear();
    triangleCount_ = 0;
    ox_PTRLIST* list = scene_->Meshes();
    const bool cap7 = scene_->DriverHasCap7() != 0;
    size_t total = 0;
    auto traced = [](ox_MESH* mesh) {
        return mesh && mesh->GetProperty(100, nullptr) && mesh->vertices && mesh->vertexCount > 0 &&
               mesh->faceCount > 0 && !mesh->subdivided;
    };
    if (cap7) {
        // Every mesh is invalidated before any is brought up to date: one bounds notice pass then
        // reduces each line of ancestors once.
        const OxBoundsNoticePass pass;
        for (int i = 0; list && i < list->Count(); ++i)
            if (auto* mesh = static_cast<ox_MESH*>(list->Get(i)); traced(mesh))
                mesh->Invalidate(0xFDE6);
    }
    for (int i = 0; list && i < list->Count(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(list->Get(i));
        if (!traced(mesh))
            continue;
        // triangles and triangleCount are read only after Update.
        mesh->Update(0x1003A71);
        if (!mesh->triangles || mesh->triangleCount <= 0)
            continue;
        MeshData data;
        data.mesh = mesh;
        if (!data.world.Allocate(static_cast<size_t>(mesh->vertexCount)))
            return 0;
        // The vertices are moved to world space once here, and BuildTriangles reads every triangle
        // corner from this copy.
        mesh->TransformPoints(mesh->vertices, data.world.get(), mesh->vertexCount);
        total += static_cast<size_t>(mesh->triangleCount);
        memory_ += data.world.size() * sizeof(ox_VECTOR);
        meshes_.push_back(std::move(data));
    }
    // triangleCount_ is an int, so a larger total is refused rather than truncated.
    if (total > static_cast<size_t>(INT32_MAX))
        return 0;
    triangleCount_ = static_cast<int>(total);
    return 1;
}

// The triangle table: the mesh-wide settings once per mesh on this thread, then the triangles in
// parallel. Each part writes its usable triangles from its own first slot on; the gaps that
// degenerate triangles leave are closed afterwards, so the table has the order of a serial walk.
int TRayTracer::BuildTriangles() {
    // One entry per collected mesh, in meshes_ order, so runs[m] and meshes_[m] describe the same
    // mesh.
    struct MeshRun {
        size_t first;  // the slot of the mesh's first triangle
        uint32_t flags;
        bool twoSided;
    };
    std::vector<MeshRun> runs;
    runs.reserve(meshes_.size());
    size_t slots = 0;
    for (MeshData& data : meshes_) {
        ox_MESH* mesh = data.mesh;
        mesh->CreateBumpTangents(3, nullptr);
        // The showHidden setting or the mesh's property 223 makes every triangle of the mesh
        // two-sided.
        MeshRun run = {slots, 0, settings_.showHidden || mesh->GetProperty(223, nullptr)};
        if (mesh->Flags() & kOxNodeCastsShadows)
            run.flags |= kOxRayCastsShadows;
        if (mesh->Flags() & kOxNodeReceivesShadows)
            run.flags |= kOxRayReceivesShadows;
        runs.push_back(run);
        // A negative count adds no slots, so the firsts stay sorted for the upper_bound below.
        slots += static_cast<size_t>(std::max(mesh->triangleCount, 0));
    }
    // Allocating at least one element keeps the table's pointer non-null even when there are no
    // triangles.
    if (slots > static_cast<size_t>(INT32_MAX) || !triangles_.Allocate(std::max<size_t>(slots, 1)))
        return 0;
    memory_ += sizeof(TRayTriangle) * std::max<size_t>(slots, 1);

    // 1 when the mesh's triangle t is usable; tri then holds it.
    auto setup = [this](size_t m, const MeshRun& run, int t, TRayTriangle& tri) {
        const MeshData& data = meshes_[m];
        const ox_MESH* mesh = data.mesh;
        const ox_RENDERTRI& rt = mesh->triangles[t];
        // A triangle with a bad face, corner or vertex index is dropped like a degenerate one
        // instead of being read out of range.
        if (rt.face < 0 || rt.face >= mesh->faceCount || !mesh->faces[rt.face])
            return false;
        const int length = mesh->FaceLength(rt.face);
        ox_VECTOR p[3];
        for (int k = 0; k < 3; ++k) {
            const int corner = rt.corners[k];
            const int32_t vertex = corner >= 0 && corner < length ? mesh->faces[rt.face][corner] : -1;
            if (vertex < 0 || vertex >= mesh->vertexCount)
                return false;
            p[k] = data.world[static_cast<size_t>(vertex)];
        }
        if (!OxSetupRayTriangle(&tri, p[0], p[1], p[2]))
            return false;  // degenerate: dropped from the table
        tri.tri = &rt;
        tri.mesh = data.mesh;
        tri.meshIndex = static_cast<uint32_t>(m);
        tri.triangleIndex = t;
        tri.flags = run.flags;
        MATERIAL3D* material = mesh->FaceMaterial(rt.face);
        // Any one of the three sources (the mesh run, the material flag or the face flag) makes
        // the triangle two-sided.
        if (run.twoSided || (material && (material->materialFlags & kOxMatTwoSided)) ||
            (mesh->FaceFlagsOf(rt.face) & 0x10))
            tri.flags |= kOxRayTwoSided;
        if (material) {
            TPicture* diffuse = material->channels[0].picture;
            // A 32-bit diffuse picture, or any picture in channel 2, marks the triangle as
            // alpha-textured.
            if ((diffuse && OxPictureBits(diffuse) == 32) || material->channels[2].picture)
                tri.flags |= kOxRayAlphaTextured;
        }
        return true;
    };
    const int parts = OxRayParts(slots, kTrianglesPerPart);
    std::vector<size_t> kept(static_cast<size_t>(parts), 0);
    OxRayParallel(slots, parts, [&](size_t begin, size_t end, int part) {
        // The last mesh that starts at or before begin.
        size_t m = static_cast<size_t>(std::upper_bound(runs.begin(), runs.end(), begin,
                                                        [](size_t slot, const MeshRun& r) { return slot < r.first; }) -
                                       runs.begin()) - 1;
        size_t n = begin;
        // n never passes i, so each usable triangle lands at or before its own slot and a part
        // writes only inside [begin, end).
        for (size_t i = begin; i < end; ++i) {
            // Meshes with no triangles share their first slot with the next mesh, so the loop may
            // step over several of them at once.
            while (m + 1 < runs.size() && i >= runs[m + 1].first)
                ++m;
            if (setup(m, runs[m], static_cast<int>(i - runs[m].first), triangles_[n]))
                ++n;
        }
        kept[static_cast<size_t>(part)] = n - begin;
    });
    // Closes the gaps part by part, in order. Parts starting at 0 and 100 that kept 98 and 97 move
    // the second block from 100 to 98, leaving n = 195. memmove is used because the source and
    // destination can overlap.
    size_t n = 0;
    for (int part = 0; part < parts; ++part) {
        const size_t begin = OxRayPartBegin(slots, parts, part), count = kept[static_cast<size_t>(part)];
        if (n != begin && count)
            std::memmove(static_cast<void*>(&triangles_[n]), &triangles_[begin], count * sizeof(TRayTriangle));
        n += count;
    }
    triangleCount_ = static_cast<int>(n);
    return 1;
}

// Without a camera the eye sits at the origin and looks down -z. With a target node, the target
// becomes that node's origin in world space.
void TRayTracer::SetupCamera() {
    ox_PROJECTOR* projector = scene_->Projector();
    ox_CAMERA* camera = scene_->GetActiveCamera();
    ox_VECTOR target = {0, 0, -1};
    eye_ = {0, 0, 0};
    if (camera) {
        camera->GetEye(&eye_, 1);
        camera->GetTargetPoint(&target, 1);
        if (camera->target) {
            const ox_VECTOR origin = {0, 0, 0};
            camera->target->TransformPoints(&origin, &target, 1);
        }
    }
    const float ta = static_cast<float>(std::tan(projector->GetHalfAngleX()));
    const float tb = static_cast<float>(std::tan(projector->GetHalfAngleY()));
    const float dx = target.x - eye_.x, dy = target.y - eye_.y, dz = target.z - eye_.z;
    float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A target lying on the eye gives distance 1 instead of a frame of zero size.
    if (!(distance > 0))
        distance = 1;
    // Top-left, top-right, bottom-right, bottom-left, in the projector's view space, where x grows
    // to the right of the screen and y downwards: a camera ray through a pixel passes through the
    // points the projector maps to that pixel.
    const ox_VECTOR view[4] = {{-ta, -tb, 1}, {ta, -tb, 1}, {ta, tb, 1}, {-ta, tb, 1}};
    ox_MATRIX inverse;
    // The inverse of the view matrix takes the frame corners from view space back to world space,
    // where the rays are cast.
    ox_MATRIX::InvertAffine(&inverse, projector->viewMatrix);
    for (int i = 0; i < 4; ++i) {
        // Scaling by the distance puts the frame at the target's distance from the eye.
        const ox_VECTOR scaled = {view[i].x * distance, view[i].y * distance, view[i].z * distance};
        inverse.TransformPoint(&corners_[i], scaled);
    }
}

namespace {

// The screen cells of the picture.
struct TileGrid {
    int width, height;   // pixels a cell
    int columns, rows;
};

// The cells a triangle's screen rectangle covers, inclusive; c0 < 0: none.
struct CellRect {
    int c0, c1, r0, r1;
};

// The cells the triangle covers on screen, after clipping it to the view; none when it lies
// outside or shows its back while one-sided. Also sets its plane's distance seen from the eye and
// marks it flipped when its back faces the camera.
void CoverCells(ox_PROJECTOR* projector, const ox_VECTOR& eye, const TileGrid& grid, TRayTriangle& tri,
                CellRect* rect) {
    const ox_VECTOR& n = tri.normal;
    // Computed once per triangle here so that every primary ray from the eye reuses it in
    // FindNearestFromEye.
    tri.eyeDistance = -(tri.offset + n.x * eye.x + n.y * eye.y + n.z * eye.z);
    rect->c0 = -1;
    ox_CLIPVERTEX in[3], clipped[8];
    for (int k = 0; k < 3; ++k) {
        ox_VECTOR v;
        projector->viewMatrix.TransformPoint(&v, tri.corners[k]);
        in[k] = {};
        in[k].x = v.x, in[k].y = v.y, in[k].z = v.z;
        in[k].clipCode = projector->ClipCode(v);
    }
    // When all three clip codes share a bit of 0xFC, the triangle is dropped without clipping.
    if (in[0].clipCode & in[1].clipCode & in[2].clipCode & 0xFC)
        return;
    const ox_CLIPVERTEX* ring = in;
    int count = 3;
    // Clipping happens only when some corner has such a bit; the result goes into clipped, which
    // holds up to 8 vertices.
    if ((in[0].clipCode | in[1].clipCode | in[2].clipCode) & 0xFC) {
        ox_CLIPVERTEX* pointers[3] = {&in[0], &in[1], &in[2]};
        if (!projector->ClipPolygon(pointers, &count, clipped) || count < 3)
            return;
        ring = clipped;
    }
    float xs[8], ys[8];
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    for (int k = 0; k < count; ++k) {
        // A depth of exactly zero is replaced by a tiny one, so the projection never divides by
        // zero.
        const float z = ring[k].z != 0 ? ring[k].z : 1e-20f;
        xs[k] = projector->centreX + projector->focal * ring[k].x / z;
        ys[k] = projector->centreY + projector->focal * ring[k].y / z;
        x0 = std::min(x0, xs[k]), x1 = std::max(x1, xs[k]);
        y0 = std::min(y0, ys[k]), y1 = std::max(y1, ys[k]);
    }
    // Twice the signed screen area, by the shoelace sum, computed in doubles; its sign gives the
    // winding as seen on screen.
    double area = 0;
    for (int k = 0; k < count; ++k) {
        const int next = (k + 1) % count;
        area += double(xs[k]) * ys[next] - double(xs[next]) * ys[k];
    }
    if (area > 0) {  // facing away (screen y grows downwards)
        if (!(tri.flags & kOxRayTwoSided))
            return;
        tri.flags |= kOxRayFlipped;
    }
    // Pixel bounds become cells, clamped into the grid. With 5-pixel cells, x from 12.3 to 47.9
    // covers columns 2 to 9.
    rect->c0 = ClampIndex(std::floor(x0 / grid.width), grid.columns);
    rect->c1 = ClampIndex(std::floor(x1 / grid.width), grid.columns);
    rect->r0 = ClampIndex(std::floor(y0 / grid.height), grid.rows);
    rect->r1 = ClampIndex(std::floor(y1 / grid.height), grid.rows);
}

// Calls file(cell, triangle) for every cell of the rows [row0, row1) each rectangle covers, the
// triangles in table order.
template <typename File>
void WalkCells(const CellRect* rects, int count, const TileGrid& grid, int row0, int row1, File file) {
    for (int i = 0; i < count; ++i) {
        const CellRect& rect = rects[i];
        // Skips triangles that cover no cell and rectangles wholly outside the band, then clips
        // the rows to the band, so each thread files only into its own cells.
        if (rect.c0 < 0 || rect.r1 < row0 || rect.r0 >= row1)
            continue;
        const int r1 = std::min(rect.r1, row1 - 1);
        for (int r = std::max(rect.r0, row0); r <= r1; ++r)
            for (int c = rect.c0; c <= rect.c1; ++c)
                file(static_cast<size_t>(r) * grid.columns + c, i);
    }
}

// Each cell's list as one run of the candidate table, in table order: a primary ray walks its
// candidates through memory in order. The parts own bands of cell rows and each walks every
// rectangle but files only into its own rows, so no two threads touch one cell.
bool FillCells(const CellRect* rects, const TRayTriangle* triangles, int count, const TileGrid& grid, int parts,
               std::vector<const TRayCandidate*>* tiles, TRayTable<TRayCandidate>* candidates) {
    // At first, first[cell + 1] counts each cell's triangles. The prefix sum below turns first[t]
    // into the start of cell t's run and first.back() into the total: counts 2, 0, 3 give 0, 2, 2,
    // 5. Bands write disjoint entries, so the counting needs no locks.
    std::vector<size_t> first(tiles->size() + 1, 0);
    OxRayParallel(static_cast<size_t>(grid.rows), parts, [&](size_t row0, size_t row1, int) {
        WalkCells(rects, count, grid, static_cast<int>(row0), static_cast<int>(row1),
                  [&first](size_t cell, int) { ++first[cell + 1]; });
    });
    for (size_t t = 0; t < tiles->size(); ++t)
        first[t + 1] += first[t];
    // With no covered cells the table stays empty, and every tiles entry below becomes null.
    if (!candidates->Allocate(first.back()))
        return false;
    OxRayParallel(static_cast<size_t>(grid.rows), parts, [&](size_t row0, size_t row1, int) {
        const size_t cell0 = row0 * static_cast<size_t>(grid.columns), cell1 = row1 * static_cast<size_t>(grid.columns);
        // next holds this band's write positions as a copy, so the shared offsets stay intact for
        // the linking loop.
        std::vector<size_t> next(first.begin() + static_cast<ptrdiff_t>(cell0), first.begin() + static_cast<ptrdiff_t>(cell1));
        WalkCells(rects, count, grid, static_cast<int>(row0), static_cast<int>(row1), [&](size_t cell, int i) {
            (*candidates)[next[cell - cell0]++].triangle = &triangles[i];
        });
        for (size_t t = cell0; t < cell1; ++t) {
            TRayCandidate* run = candidates->get() + first[t];
            const size_t length = first[t + 1] - first[t];
            for (size_t k = 0; k < length; ++k)
                run[k].next = k + 1 < length ? &run[k + 1] : nullptr;
            (*tiles)[t] = length ? run : nullptr;
        }
    });
    return true;
}

}  // namespace

// Returns 0 only when a table cannot be allocated. The grid size is a rounded-up division: 1003
// pixels wide with 5-pixel cells gives 201 columns. An empty viewport leaves no cells and
// succeeds.
int TRayTracer::BuildTiles() {
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    tileWidth_ = TileSize(w);
    tileHeight_ = TileSize(h);
    tileColumns_ = (w + tileWidth_ - 1) / tileWidth_;
    tileRows_ = (h + tileHeight_ - 1) / tileHeight_;
    tiles_.assign(static_cast<size_t>(tileColumns_) * tileRows_, nullptr);
    candidates_.Reset();
    memory_ += tiles_.size() * sizeof(TRayCandidate*);
    if (tiles_.empty())
        return 1;
    // First the screen rectangle of cells each triangle covers, in parallel over the triangles,
    // then the lists, in parallel over bands of cell rows.
    const TileGrid grid = {tileWidth_, tileHeight_, tileColumns_, tileRows_};
    TRayTable<CellRect> rects;
    // At least one element, so rects has storage even with no triangles.
    if (!rects.Allocate(static_cast<size_t>(std::max(triangleCount_, 1))))
        return 0;
    const size_t count = static_cast<size_t>(triangleCount_);
    ox_PROJECTOR* projector = scene_->Projector();
    OxRayParallel(count, OxRayParts(count, kTrianglesPerPart), [&](size_t begin, size_t end, int) {
        for (size_t i = begin; i < end; ++i)
            CoverCells(projector, eye_, grid, triangles_[i], &rects[i]);
    });
    // FillCells splits by rows, so there are never more parts than cell rows.
    const int parts = std::min(OxRayParts(count, kTrianglesPerPart), tileRows_);
    if (!FillCells(rects.get(), triangles_.get(), triangleCount_, grid, parts, &tiles_, &candidates_))
        return 0;
    memory_ += candidates_.size() * sizeof(TRayCandidate);
    return 1;
}

// Only the first call does the work; later calls return prepareResult_, which is set to 1 only
// when every step succeeded. The order matters: BuildTriangles needs the meshes, and BuildTiles
// needs both the triangles and the eye from SetupCamera.
int TRayTracer::Prepare() {
    if (prepared_)
        return prepareResult_;
    memory_ = 0;
    width_ = static_cast<float>(std::max(scene_->ViewportWidth(), 0));
    height_ = static_cast<float>(std::max(scene_->ViewportHeight(), 0));
    savedSceneFlag_ = scene_->Flags() & kOxSceneFloatCoordinates;
    scene_->AddFlags(kOxSceneFloatCoordinates);
    scene_->SetupProjection();
    // The near plane sits almost at the eye, so clipping in CoverCells removes as little as
    // possible in front of the camera.
    scene_->Projector()->nearZ = 1e-10f;
    prepared_ = true;  // from here on the destructor restores the scene
    prepareTimes_ = {};
    // Runs one step and stores its wall-clock seconds in the given field, passing the step's
    // result through.
    auto step = [](double* seconds, auto&& run) {
        const auto start = std::chrono::steady_clock::now();
        auto result = run();
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    };
    if (!step(&prepareTimes_.meshes, [this] { return CollectMeshes(); }) ||
        !step(&prepareTimes_.triangles, [this] { return BuildTriangles(); }))
        return 0;
    if (!step(&prepareTimes_.cells, [this] {
            SetupCamera();
            return BuildTiles();
        }))
        return 0;
    // Primary rays test with the epsilon of the structure the secondary ones will walk.
    epsilon_ = OxSpatialEpsilon(triangles_.get(), triangleCount_);
    prepareResult_ = 1;
    return 1;
}

// The acquire load returns an already built structure without locking. call_once makes concurrent
// first callers wait for a single build. The result is null unless Prepare has succeeded.
const TRaySpatial* TRayTracer::Spatial() const {
    if (const TRaySpatial* made = spatialMade_.load(std::memory_order_acquire))
        return made;
    if (!prepared_ || prepareResult_ != 1)
        return nullptr;
    std::call_once(spatialOnce_, [this] {
        const auto start = std::chrono::steady_clock::now();
        spatial_ = OxBuildSpatial(triangles_.get(), triangleCount_);
        spatialSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        spatialMade_.store(spatial_.get(), std::memory_order_release);
    });
    return spatialMade_.load(std::memory_order_acquire);
}

// The spatial structure counts only once it has been built.
size_t TRayTracer::Memory() const {
    const TRaySpatial* made = spatialMade_.load(std::memory_order_acquire);
    return memory_ + (made ? made->Memory() : 0);
}

TRayPrepareTimes TRayTracer::PrepareTimes() const {
    TRayPrepareTimes times = prepareTimes_;
    // spatialSeconds_ is reported only after the build has finished.
    if (SpatialMade())
        times.spatial = spatialSeconds_;
    return times;
}

// Maps a pixel to its cell: with 5-pixel cells, pixel (12, 7) is column 2, row 1. Returns null
// outside the grid and for cells with no triangles.
const TRayCandidate* TRayTracer::Cell(int x, int y) const {
    const int c = x / tileWidth_, r = y / tileHeight_;
    if (x < 0 || y < 0 || c >= tileColumns_ || r >= tileRows_)
        return nullptr;
    return tiles_[static_cast<size_t>(r) * tileColumns_ + c];
}

// ---- Camera rays and background -----------------------------------------------------------------

void TRayTracer::CameraRay(float x, float y, TRay* ray) const {
    // A bilinear blend of the four frame corners. fx moves along the top and bottom edges and fy
    // between them, so (0, 0) aims at the top-left corner and (width, height) at the bottom-right.
    const float fx = width_ > 0 ? x / width_ : 0, fy = height_ > 0 ? y / height_ : 0;
    const ox_VECTOR& c0 = corners_[0];
    const ox_VECTOR& c1 = corners_[1];
    const ox_VECTOR& c2 = corners_[2];
    const ox_VECTOR& c3 = corners_[3];
    const ox_VECTOR top = {c0.x + fx * (c1.x - c0.x), c0.y + fx * (c1.y - c0.y), c0.z + fx * (c1.z - c0.z)};
    const ox_VECTOR bottom = {c3.x + fx * (c2.x - c3.x), c3.y + fx * (c2.y - c3.y), c3.z + fx * (c2.z - c3.z)};
    ox_VECTOR d = {top.x + fy * (bottom.x - top.x) - eye_.x, top.y + fy * (bottom.y - top.y) - eye_.y,
                   top.z + fy * (bottom.z - top.z) - eye_.z};
    d.Normalize();
    ray->origin = eye_;
    ray->direction = d;
    ray->imageX = x;
    ray->imageY = y;
}

void TRayTracer::Background(float x, float y, float out[3]) const {
    if (background_ && width_ > 0 && height_ > 0) {
        ox_TEXSAMPLE sample = {};
        sample.u = x / width_;
        // v counts from the bottom, so the top row of the viewport samples near v = 1.
        sample.v = 1 - y / height_;
        sample.flags = kOxSampleWrapU | kOxSampleWrapV | kOxSampleBilinear;
        if (OxSampleTexture(background_, &sample)) {
            out[0] = sample.colour[0], out[1] = sample.colour[1], out[2] = sample.colour[2];
            return;
        }
    }
    // Without a background picture, or when sampling fails, the scene's first view colour is used.
    const COLORREF c = scene_->ViewColors()[0];
    out[0] = GetRValue(c) / 255.0f;
    out[1] = GetGValue(c) / 255.0f;
    out[2] = GetBValue(c) / 255.0f;
}

// Returns 1 when the ray hits a triangle and 0 when it shows the background; either way, line art
// records the sample.
int TRayTracer::TracePrimary(float x, float y, const TRayCandidate* cell, float out[3]) {
    TRay ray;
    CameraRay(x, y, &ray);
    ray.candidates = cell;
    ray.depth = 1;
    ++counters_.primary;
    shadeOpacity_ = 0;
    if (const TRayTriangle* hit = FindNearestFromEye(ray)) {
        Shade(ray, *hit);
        out[0] = ray.colour[0], out[1] = ray.colour[1], out[2] = ray.colour[2];
        if (lineArt_)
            RecordLineArt(x, y, &ray);
        return 1;
    }
    if (lineArt_)
        RecordLineArt(x, y, nullptr);
    Background(x, y, out);
    return 0;
}

// Every candidate in the cell is tested, and the result is the last one OxRayIntersectAt accepts
// in table order.
const TRayTriangle* TRayTracer::FindNearestFromEye(TRay& ray) const {
    const TRayTriangle* hit = nullptr;
    for (const TRayCandidate* c = ray.candidates; c; c = c->next)
        if (OxRayIntersectAt(ray, *c->triangle, epsilon_, c->triangle->eyeDistance))
            hit = c->triangle;
    return hit;
}

// ---- Pixel loops ---------------------------------------------------------------------------------

float TRayTracer::NextJitter() {
    // Cycles through 256 precomputed values; the mask wraps index 255 back to 0.
    const float r = jitter_[jitterIndex_];
    jitterIndex_ = (jitterIndex_ + 1) & 255;
    return r;
}

// Bytes are stored blue, green, red, so colour[0] lands at p[2]. Each channel is clamped to [0, 1]
// and scaled, so 0.5 becomes 127.
void TRayTracer::WritePixel(int x, int y, const float colour[3]) {
    uint8_t* row = picture_->GetRow(y);
    if (!row)
        return;
    uint8_t* p = row + 3 * static_cast<size_t>(x);
    for (int c = 0; c < 3; ++c)
        p[2 - c] = static_cast<uint8_t>(std::clamp(colour[c], 0.0f, 1.0f) * 255);
}

void TRayTracer::PixelColour(int x, int y, float out[3]) {
    const TRayCandidate* cell = Cell(x, y);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    out[0] = out[1] = out[2] = 0;
    // A pixel with no cell cannot hit anything, so it averages four background samples at the
    // quarter points.
    if (!cell) {
        const float offsets[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
        for (const auto& o : offsets) {
            float c[3];
            Background(fx + o[0], fy + o[1], c);
            for (int k = 0; k < 3; ++k)
                out[k] += c[k] * 0.25f;
        }
        return;
    }
    if (!aaOn_) {
        TracePrimary(fx + 0.5f, fy + 0.5f, cell, out);
        return;
    }
    // Sample (i, j) lies in sub-cell (i, j) at a jittered spot: with 2 columns, i = 1 and jitter
    // 0.3 give x + 0.65.
    for (int i = 0; i < aaColumns_; ++i)
        for (int j = 0; j < aaRows_; ++j) {
            const float r1 = NextJitter(), r2 = NextJitter();
            float c[3];
            TracePrimary(fx + (i + r1) / aaColumns_, fy + (j + r2) / aaRows_, cell, c);
            for (int k = 0; k < 3; ++k)
                out[k] += c[k];
        }
    const float n = static_cast<float>(aaColumns_ * aaRows_);
    for (int k = 0; k < 3; ++k)
        out[k] /= n;
}

// A cancel breaks out of the row early, and the check after the progress report then ends the
// loop.
void TRayTracer::RenderPlain() {
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float c[3];
            PixelColour(x, y, c);
            WritePixel(x, y, c);
            if (Cancelled())
                break;
        }
        Progress(kProgressRow, y);
        if (Cancelled())
            return;
    }
}

namespace {

// The adaptive sub-grid for a contrast, and whether its centre sample is skipped.
struct SubGrid {
    int columns, rows;
    bool skipCentre;
};

// For example, a contrast of 0.35 gives a 3 by 3 grid without its centre: 8 new samples plus the
// pass-1 colour.
SubGrid GridForContrast(float contrast) {
    if (contrast <= 0.01f)
        return {0, 0, false};
    if (contrast < 0.1f)
        return {2, 1, false};
    if (contrast < 0.3f)
        return {2, 2, false};
    if (contrast < 0.4f)
        return {3, 3, true};
    if (contrast < 0.7f)
        return {4, 3, false};
    if (contrast < 0.85f)
        return {4, 4, false};
    return {5, 5, true};
}

}  // namespace

// Returns false only when the buffers cannot be had; a cancel still returns true. Pass 1 traces
// each pixel once at its centre, storing its colour and whether it hit. Pass 2 refines the inner
// pixels whose 3 by 3 neighbourhood shows contrast.
bool TRayTracer::RenderAdaptive() {
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const size_t pixels = static_cast<size_t>(w) * h;
    // 13 bytes a pixel on top of the picture: a large request may not get them, which is an
    // answer (0), not an abort.
    std::unique_ptr<float[]> colourBuffer(new (std::nothrow) float[pixels * 3]());
    std::unique_ptr<uint8_t[]> hitBuffer(new (std::nothrow) uint8_t[pixels]());
    if (!colourBuffer || !hitBuffer)
        return false;
    float* const colours = colourBuffer.get();
    uint8_t* const hit = hitBuffer.get();
    memory_ += pixels * 3 * sizeof(float) + pixels;

    SetPass(1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            float* c = &colours[3 * i];
            if (const TRayCandidate* cell = Cell(x, y))
                hit[i] = static_cast<uint8_t>(TracePrimary(x + 0.5f, y + 0.5f, cell, c));
            else
                Background(x + 0.5f, y + 0.5f, c);
            WritePixel(x, y, c);
            if (Cancelled())
                break;
        }
        Progress(kProgressRow, y);
        if (Cancelled())
            return true;
    }

    SetPass(2);
    // Refined colours reach the buffer a row late, so every contrast test reads pass-1 colours.
    std::vector<float> previous(static_cast<size_t>(w) * 3), current(static_cast<size_t>(w) * 3);
    int previousRow = -1;
    // The border rows and columns lack a full neighbourhood, so they keep their pass-1 colours.
    for (int y = 1; y < h - 1; ++y) {
        // current starts as a copy of pass-1 row y, so pixels that are not refined keep their
        // colour when the row is written back.
        std::copy(colours + 3 * static_cast<size_t>(y) * w, colours + 3 * (static_cast<size_t>(y) + 1) * w,
                  current.begin());
        for (int x = 1; x < w - 1; ++x) {
            const float* centre = &colours[3 * (static_cast<size_t>(y) * w + x)];
            bool anyHit = false;
            float contrast = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const size_t n = static_cast<size_t>(y + dy) * w + (x + dx);
                    // A neighbourhood where no pixel hit a triangle shows only background and is
                    // left as it is.
                    anyHit = anyHit || hit[n];
                    for (int k = 0; k < 3; ++k)
                        contrast = std::max(contrast, std::fabs(centre[k] - colours[3 * n + k]));
                }
            const SubGrid grid = anyHit ? GridForContrast(contrast) : SubGrid{0, 0, false};
            if (grid.columns > 0) {
                const TRayCandidate* cell = Cell(x, y);
                float sum[3] = {centre[0], centre[1], centre[2]};
                for (int i = 0; i < grid.columns; ++i)
                    for (int j = 0; j < grid.rows; ++j) {
                        if (grid.skipCentre && i == grid.columns / 2 && j == grid.rows / 2)
                            continue;
                        const float r1 = NextJitter(), r2 = NextJitter();
                        const float sx = x + (i + r1) / grid.columns, sy = y + (j + r2) / grid.rows;
                        float c[3];
                        if (cell)
                            TracePrimary(sx, sy, cell, c);
                        else
                            Background(sx, sy, c);
                        for (int k = 0; k < 3; ++k)
                            sum[k] += c[k];
                    }
                // The pass-1 centre colour is always in the sum and stands in for the skipped
                // sample. A 3 by 3 grid without its centre gives 8 + 1 = 9; a 2 by 2 grid gives 4
                // + 1 = 5.
                const float n = static_cast<float>(grid.columns * grid.rows + (grid.skipCentre ? 0 : 1));
                float* out = &current[3 * static_cast<size_t>(x)];
                for (int k = 0; k < 3; ++k)
                    out[k] = sum[k] / n;
                WritePixel(x, y, out);
            }
            if (Cancelled())
                break;
        }
        if (previousRow >= 0)
            std::copy(previous.begin(), previous.end(), colours + 3 * static_cast<size_t>(previousRow) * w);
        previous.swap(current);
        previousRow = y;
        Progress(kProgressRow, y);
        if (Cancelled())
            return true;
    }
    // The last refined row has no later row to write it back, so it is copied here.
    if (previousRow >= 0)
        std::copy(previous.begin(), previous.end(), colours + 3 * static_cast<size_t>(previousRow) * w);
    return true;
}

// Returns 0 once a render has been refused; later calls are refused at once. Without a scene or
// picture there is nothing to draw, which counts as success.
int TRayTracer::Render() {
    if (refused_)
        return 0;
    if (!scene_ || !picture_)
        return 1;
    start_ = GetTickCount();
    if (!Prepare()) {
        // Without the screen cells every pixel gets the background.
        tiles_.clear();
        tileColumns_ = tileRows_ = 0;
    }
    if (dialog_)
        SendMessageW(dialog_, WM_USER + 100, 0, reinterpret_cast<LPARAM>(this));
    Progress(kProgressStart, 0);
    // The loops write three bytes a pixel into the picture's rows: it must hold the viewport.
    if (width_ >= 1 && height_ >= 1 && OxPictureBits(picture_) == 24 && OxPictureWidth(picture_) >= width_ &&
        OxPictureHeight(picture_) >= height_) {
        if (!adaptive_)
            RenderPlain();
        else if (!RenderAdaptive())
            refused_ = true;  // the reports still run to the end, so that a dialog closes
    }
    // The post and end reports run even when nothing was drawn, so a dialog always receives its
    // final update.
    Progress(kProgressPost, 0);
    if (lineArt_)
        LineArtPost();
    Progress(kProgressEnd, 0);
    return refused_ ? 0 : 1;
}

// ---- Progress reports ----------------------------------------------------------------------------

void TRayTracer::SetPass(int pass) {
    pass_ = pass;
    if (!dialog_)
        return;
    char16_t text[128];
    // A non-positive pass, or a failed format, shows text 516 instead of the pass count.
    if (pass <= 0 || !LngFormatW(text, 128, 515, pass, passes_))
        OxCopyBounded(text, 128, LngText(516));
    SetDlgItemTextW(dialog_, kIdStatus, text);
}

void TRayTracer::Progress(ProgressKind kind, int row) {
    // The end report stores the elapsed ticks and becomes a row report for the full height, so the
    // bar shows 100%.
    if (kind == kProgressEnd) {
        elapsed_ = GetTickCount() - start_;
        row = static_cast<int>(height_);
        kind = kProgressRow;
    }
    if (!dialog_)
        return;
    char text[64];
    switch (kind) {
    case kProgressRow:
        // A row report for row 0 falls through to the start report, which refreshes the triangle
        // count and memory and enables Cancel. Other rows set the percentage: row 300 of a
        // 600-pixel height shows 50%.
        if (row != 0) {
            lastRow_ = row;
            const int percent = height_ > 0 ? static_cast<int>(row * 100.0f / height_) : 100;
            std::snprintf(text, sizeof text, "%d%%", percent);
            SetDlgItemTextA(dialog_, kIdPercent, text);
            SendDlgItemMessageW(dialog_, kIdProgressBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
            return;
        }
        [[fallthrough]];
    case kProgressStart:
        std::snprintf(text, sizeof text, "%d", triangleCount_);
        SetDlgItemTextA(dialog_, kIdTriangles, text);
        std::snprintf(text, sizeof text, "%gk", static_cast<double>(Memory()) / 1024);
        SetDlgItemTextA(dialog_, kIdMemory, text);
        EnableWindow(GetDlgItem(dialog_, kIdCancel), TRUE);
        if (pass_ <= 0)
            SetDlgItemTextW(dialog_, kIdStatus, LngText(516));
        return;
    case kProgressPost: SetDlgItemTextA(dialog_, kIdStatus, "Postprocessing"); return;
    case kProgressEnd: return;
    }
}
