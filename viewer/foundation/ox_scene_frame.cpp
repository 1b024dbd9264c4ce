// The scene's view: projection set-up, the view bounds, coordinate conversions, the drawing
// primitives handed to the render driver, and the frame itself.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ox_driver.h"
#include "ox_engine.h"
#include "ox_glyphs.h"
#include "ox_light.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_node.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_text.h"

namespace {

constexpr int kMaxPolygon = 64;  // DrawPolygon's records: callers hand triangles, boxes and glyph faces

// Compares raw bytes, so 0.0 and -0.0 count as different and identical NaN bits count as equal.
// ComputeViewBounds uses it only to decide whether the drawn boxes changed.
bool SameBox(const ox_BOX& a, const ox_BOX& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Scales each axis about its centre. With min 0, max 10 and factor 1.1, the centre is 5 and the
// half-size 5.5, giving -0.5 to 10.5.
ox_BOX Grown(const ox_BOX& box, float factor) {
    ox_BOX out = box;
    for (int i = 0; i < 3; ++i) {
        const float c = (box.min[i] + box.max[i]) / 2, h = (box.max[i] - box.min[i]) / 2 * factor;
        out.min[i] = c - h;
        out.max[i] = c + h;
    }
    return out;
}

// Bit 0 of the index picks max x, bit 1 max y and bit 2 max z, so corner 5 is (max x, min y, max
// z). The edges in kBoxEdges join corners that differ in a single bit.
void BoxCorners(const ox_BOX& b, ox_VECTOR out[8]) {
    for (int i = 0; i < 8; ++i)
        out[i] = {(i & 1) ? b.max[0] : b.min[0], (i & 2) ? b.max[1] : b.min[1], (i & 4) ? b.max[2] : b.min[2]};
}

// The twelve edges and six faces of a box over the corners of BoxCorners.
constexpr int kBoxEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                  {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Each face lists its four corners as a ring. {2, 3, 1, 0}, for example, walks the four corners at
// min z.
constexpr int kBoxFaces[6][4] = {{2, 3, 1, 0}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};

// Channels are clamped to 0..1, scaled by 255 and truncated, with red in the low byte. (1, 0.5, 0)
// gives 255 | 127 << 8.
COLORREF ToColorRef(const ox_VECTOR& c) {
    auto byte = [](float v) { return static_cast<COLORREF>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    return byte(c.x) | (byte(c.y) << 8) | (byte(c.z) << 16);
}

}  // namespace

// ---- Projection ---------------------------------------------------------------------------------------

int ox_SCENE::SetViewportSize(int width, int height, int force) {
    // Returns 0 and changes nothing when the size is unchanged, unless force is set.
    if (!force && width == viewportWidth_ && height == viewportHeight_)
        return 0;
    viewportWidth_ = width;
    viewportHeight_ = height;
    projector_->width = width;
    projector_->height = height;
    // Without an active camera the projection flag is left alone; SetupProjection copies the
    // viewport size into the projector again anyway.
    if (activeCamera_) {
        flags_ &= ~kOxSceneProjectionValid;
        Invalidate(7);
    }
    return 1;
}

// Fills the projector's size and depth constants before SetupFromCamera receives it. The float or
// integer constants follow kOxSceneFloatCoordinates, which SyncDriverCaps sets from the driver.
void ox_SCENE::SetupProjection() {
    if (!activeCamera_)
        return;
    activeCamera_->OnChanged(0);
    projector_->width = viewportWidth_;
    projector_->height = viewportHeight_;
    const bool floats = (flags_ & kOxSceneFloatCoordinates) != 0;
    projector_->floatOutput = floats ? 1 : 0;
    projector_->depthA = floats ? 0.8 : 268435456.0;
    projector_->depthB = floats ? 0.0 : -134217728.0;
    projector_->SetupFromCamera(activeCamera_, this);
}

ox_BOX ox_SCENE::SceneBounds() {
    // Every visible node kind counts (bones, sprites, procedural meshes, and the cameras of a
    // scene that is a single point), so automatic lights never collapse onto one spot. The
    // projection is being rebuilt here: the meshes' view matrices are left alone.
    return CollectSceneBounds(0, kOxMeshBounds);
}

// The third box stays all zero here. computedBoxes_ is updated on every call, but drawnBoxes_ and
// the projection are touched only when the result differs from what was last drawn. For example, a
// scene box of x 0..10, y 0..4, z 0..2 at ground position 0 gives l = 10 and centre (5, 2, 1), so
// the ground box spans x -5..15, y -8..12 at z = 0.
void ox_SCENE::ComputeViewBounds() {
    ox_BOX computed[3] = {};
    viewBox_ = SceneBounds();
    computed[0] = Grown(viewBox_, 1.1f);
    int count = 1;
    if (settings_->ground || settings_->groundTripod) {
        const ox_BOX& s = sceneBox_;
        float l = 0;
        for (int k = 0; k < 3; ++k)
            l = std::max(l, s.max[k] - s.min[k]);
        const ox_VECTOR c = {(s.min[0] + s.max[0]) / 2, (s.min[1] + s.max[1]) / 2, (s.min[2] + s.max[2]) / 2};
        // Positions 0 and 1 lay the ground at the scene box's min or max z, and 4 and 5 at its min
        // or max y. Any other value uses the scene box unchanged.
        switch (groundPosition_) {
        case 0: computed[1] = {{c.x - l, c.y - l, s.min[2]}, {c.x + l, c.y + l, s.min[2]}}; break;
        case 1: computed[1] = {{c.x - l, c.y - l, s.max[2]}, {c.x + l, c.y + l, s.max[2]}}; break;
        case 4: computed[1] = {{c.x - l, s.min[1], c.z - l}, {c.x + l, s.min[1], c.z + l}}; break;
        case 5: computed[1] = {{c.x - l, s.max[1], c.z - l}, {c.x + l, s.max[1], c.z + l}}; break;
        default: computed[1] = s; break;
        }
        count = 2;
    }
    // Unchanged means the same box count and all three boxes equal byte for byte.
    bool same = count == boxCount_;
    for (int i = 0; i < 3; ++i)
        same = same && SameBox(computed[i], drawnBoxes_[i]);
    flags_ &= ~kOxSceneViewBoundsStale;
    for (int i = 0; i < 3; ++i)
        computedBoxes_[i] = computed[i];
    // On this early return the projection flag keeps its current state, so the projection is not
    // rebuilt.
    if (same && (flags_ & kOxSceneViewBoundsValid))
        return;
    for (int i = 0; i < 3; ++i)
        drawnBoxes_[i] = computed[i];
    boxCount_ = count;
    flags_ |= kOxSceneViewBoundsValid;
    flags_ &= ~kOxSceneProjectionValid;
}

// Builds lazily: bounds first, because a bounds change clears kOxSceneProjectionValid and the
// projection must then be rebuilt in the same call. Bit 2 of viewDirty_ makes RenderFrame refresh
// the lighting states.
void ox_SCENE::EnsureProjection() {
    if ((flags_ & kOxSceneViewBoundsStale) || !(flags_ & kOxSceneViewBoundsValid))
        ComputeViewBounds();
    if (!(flags_ & kOxSceneProjectionValid)) {
        SetupProjection();
        flags_ |= kOxSceneProjectionValid;
        viewDirty_ |= 2;
    }
}

// Applies only the view matrix. There is no perspective divide and no clipping.
int ox_SCENE::WorldToView(const ox_VECTOR* in, ox_VECTOR* out, int count) {
    EnsureProjection();
    for (int i = 0; i < count; ++i)
        projector_->viewMatrix.TransformPoint(&out[i], in[i]);
    return 1;
}

int ox_SCENE::ViewToWorld(const ox_VECTOR* in, ox_VECTOR* out, int count) {
    EnsureProjection();
    for (int i = 0; i < count; ++i)
        projector_->ViewToWorld(&in[i], &out[i]);
    return 1;
}

// Integer records hold x and y with eight fraction bits, so n[0] = 1280 gives 5.0. z is passed
// through unscaled.
ox_VECTOR ox_SCENE::ScreenRecordToPoint(const ox_SCREENPOINT& record) const {
    if (projector_->floatOutput)
        return {record.v.f[0], record.v.f[1], record.v.f[2]};
    return {record.v.n[0] / 256.0f, record.v.n[1] / 256.0f, static_cast<float>(record.v.n[2])};
}

// A point in the eye's plane yields (0, 0), so callers cannot tell it apart from a real screen
// origin.
int ox_SCENE::WorldToScreen(const ox_VECTOR* in, POINT* out, int count) {
    ox_VECTOR points[1];
    for (int i = 0; i < count; ++i) {
        if (!WorldToScreenPoint(in[i], points))
            out[i] = {0, 0};
        else
            out[i] = {static_cast<LONG>(std::lround(points[0].x)), static_cast<LONG>(std::lround(points[0].y))};
    }
    return 1;
}

int ox_SCENE::WorldToScreenPoint(const ox_VECTOR& in, ox_VECTOR* out) {
    ox_VECTOR v;
    WorldToView(&in, &v, 1);
    // The view matrix carries float rounding (sin pi is not 0), so a point in the eye's plane
    // comes out a hair off it; measured against the point's size, that counts as the plane.
    if (std::fabs(v.z) <= 1e-6f * std::max({1.0f, std::fabs(v.x), std::fabs(v.y)})) {
        *out = {0, 0, 0};
        return 0;
    }
    ox_SCREENPOINT record = {};
    projector_->ProjectPoints(&in, &record, 1, sizeof record);
    *out = ScreenRecordToPoint(record);
    return 1;
}

// The input is already in view space and clipCode stays zero, so no clipping is done. This
// function does not call EnsureProjection itself.
int ox_SCENE::ViewToScreen(const ox_VECTOR* in, POINT* out, int count) {
    for (int i = 0; i < count; ++i) {
        ox_CLIPVERTEX v = {};
        v.x = in[i].x, v.y = in[i].y, v.z = in[i].z;
        out[i] = ProjectRecord(v);
    }
    return 1;
}

// ---- Driver space and primitives ----------------------------------------------------------------------

bool ox_SCENE::DriverTransforms() const { return (flags_ & kOxSceneDriverTransforms) != 0; }

// When the driver transforms vertices, world coordinates pass through untouched. Otherwise each
// point goes to view space and then through the projector, which fills its clip codes. The
// projection must already be current, since this function does not ensure it.
void ox_SCENE::ToDriverSpace(const ox_VECTOR* points, ox_CLIPVERTEX* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = {};
        if (DriverTransforms()) {
            out[i].x = points[i].x, out[i].y = points[i].y, out[i].z = points[i].z;
            continue;
        }
        ox_VECTOR v;
        projector_->viewMatrix.TransformPoint(&v, points[i]);
        projector_->TransformPoints(&v, &out[i], 1);
    }
}

// ProjectToScreenVertex leaves x and y in 1/256 pixel units in both output modes, so dividing by
// 256 gives pixels, truncated toward zero. For example, a float x of 100.7 becomes 25779 and then
// 100.
POINT ox_SCENE::ProjectRecord(const ox_CLIPVERTEX& v) const {
    ox_CLIPVERTEX screen = v;
    ProjectToScreenVertex(&screen);
    return {static_cast<LONG>(screen.x / 256), static_cast<LONG>(screen.y / 256)};
}

// In float mode x and y are multiplied by 256 to match the integer mode's fixed point. z is
// truncated but not scaled.
void ox_SCENE::ProjectToScreenVertex(ox_CLIPVERTEX* v) const {
    ox_VECTOR p = {v->x, v->y, v->z};
    ox_VECTOR* one = &p;
    projector_->ProjectViewPoints(&one, 1);
    const float scale = projector_->floatOutput ? 256.0f : 1.0f;
    v->x = std::trunc(p.x * scale), v->y = std::trunc(p.y * scale), v->z = std::trunc(p.z);
}

// Clip codes of 3 or below count as inside. If both ends share a bit above the low two, both lie
// beyond the same plane and nothing is drawn. Otherwise ClipLine trims the copies a and b.
int ox_SCENE::DrawProjectedLine(ox_CLIPVERTEX a, ox_CLIPVERTEX b, COLORREF colour) {
    if (!driver_)
        return 0;
    // The pointers refer to a and b themselves, so the clipping and projection below change what
    // the driver receives.
    ox_CLIPVERTEX* const pair[2] = {&a, &b};
    if (DriverTransforms())
        return driver_->DrawLines(pair, 2, colour);
    if (a.clipCode > 3 || b.clipCode > 3) {
        if (a.clipCode & b.clipCode & 0xFC)
            return 0;
        if (!projector_->ClipLine(&a, &b))
            return 0;
    }
    ProjectToScreenVertex(&a);
    ProjectToScreenVertex(&b);
    return driver_->DrawLines(pair, 2, colour);
}

int ox_SCENE::DrawLine(const ox_VECTOR& a, const ox_VECTOR& b, COLORREF colour) {
    ox_CLIPVERTEX ends[2];
    const ox_VECTOR points[2] = {a, b};
    ToDriverSpace(points, ends, 2);
    return DrawProjectedLine(ends[0], ends[1], colour);
}

// Accepts 3 to kMaxPolygon records and returns 0 when there is no driver. any collects every clip
// bit and all keeps only the bits shared by every vertex.
int ox_SCENE::DrawPolygon(const ox_CLIPVERTEX* records, int count, COLORREF colour, int mode) {
    if (!driver_ || count < 3 || count > kMaxPolygon)
        return 0;
    ox_CLIPVERTEX in[kMaxPolygon];
    ox_CLIPVERTEX* pointers[kMaxPolygon];
    ox_CLIPVERTEX clipped[kMaxPolygon + 5];
    int any = 0, all = 0xFF;
    for (int i = 0; i < count; ++i) {
        in[i] = records[i];
        pointers[i] = &in[i];
        any |= in[i].clipCode;
        all &= in[i].clipCode;
    }
    const ox_CLIPVERTEX* ring = in;
    int n = count;
    // The projector clips only when the scene does the transforms. A polygon whose shared bits
    // exceed 3 lies wholly outside one plane, and clipping may leave fewer than three vertices.
    if (!DriverTransforms() && any > 3) {
        if (all > 3)
            return 0;
        if (!projector_->ClipPolygon(pointers, &n, clipped) || n < 3)
            return 0;
        ring = clipped;
    }
    ox_CLIPVERTEX screen[kMaxPolygon + 5];
    ox_CLIPVERTEX* list[kMaxPolygon + 5];
    for (int i = 0; i < n; ++i) {
        screen[i] = ring[i];
        if (!DriverTransforms())
            ProjectToScreenVertex(&screen[i]);
        list[i] = &screen[i];
    }
    return driver_->FillPolygon(list, n, colour, mode);
}

// A count of 0 or 1 draws nothing but still returns 1. The results of the individual lines are not
// checked.
int ox_SCENE::DrawPolyline(const ox_VECTOR* points, int count, COLORREF colour) {
    if (!points)
        return 0;
    for (int i = 0; i + 1 < count; ++i)
        DrawLine(points[i], points[i + 1], colour);
    return 1;
}

// Only the first colour is used, the trailing argument is ignored, and the triangle is filled with
// mode 1.
int ox_SCENE::DrawTriangle(const ox_VECTOR* points, const COLORREF* colours, int) {
    if (!points)
        return 0;
    ox_CLIPVERTEX records[3];
    ToDriverSpace(points, records, 3);
    return DrawPolygon(records, 3, colours ? colours[0] : 0, 1);
}

// Hands the vectors to the driver as packed floats, three per point.
int ox_SCENE::DrawVertexMarkers(const ox_VECTOR* points, int count, COLORREF colour) {
    return driver_ ? driver_->DrawMarkers(nullptr, reinterpret_cast<const float*>(points), count, &colour) : 0;
}

// The corners are placed in world space first and then converted once. An outline draws the 12
// edges; a filled box draws the 6 faces with mode 3.
int ox_SCENE::DrawBox(const ox_BOX& box, const ox_MATRIX* placement, COLORREF colour, bool filled) {
    ox_VECTOR corners[8];
    BoxCorners(box, corners);
    if (placement)
        for (ox_VECTOR& c : corners) {
            const ox_VECTOR local = c;
            placement->TransformPoint(&c, local);
        }
    ox_CLIPVERTEX records[8];
    ToDriverSpace(corners, records, 8);
    if (!filled) {
        for (const auto& e : kBoxEdges)
            DrawProjectedLine(records[e[0]], records[e[1]], colour);
        return 1;
    }
    for (const auto& f : kBoxFaces) {
        const ox_CLIPVERTEX face[4] = {records[f[0]], records[f[1]], records[f[2]], records[f[3]]};
        DrawPolygon(face, 4, colour, 3);
    }
    return 1;
}

// Returns 0 for a null end or a line that clips away entirely. out, when given, receives the two
// pixel endpoints after clipping.
int ox_SCENE::ProjectLine(const ox_VECTOR* a, const ox_VECTOR* b, POINT* out) {
    if (!a || !b)
        return 0;
    EnsureProjection();
    const ox_VECTOR points[2] = {*a, *b};
    ox_CLIPVERTEX ends[2];
    for (int i = 0; i < 2; ++i) {
        ox_VECTOR v;
        projector_->viewMatrix.TransformPoint(&v, points[i]);
        ends[i] = {};
        projector_->TransformPoints(&v, &ends[i], 1);
    }
    if ((ends[0].clipCode > 3 || ends[1].clipCode > 3) && !projector_->ClipLine(&ends[0], &ends[1]))
        return 0;
    if (out) {
        out[0] = ProjectRecord(ends[0]);
        out[1] = ProjectRecord(ends[1]);
    }
    return 1;
}

// When no vertex has a clip bit above the low two, out receives count unclipped points and the
// result is 0. After clipping, the result is the clipped vertex count, and 0 means rejected.
int ox_SCENE::ProjectPolygon(const ox_VECTOR* points, int count, POINT* out) {
    if (!points || count < 3 || count > kMaxPolygon)
        return 0;
    EnsureProjection();
    ox_CLIPVERTEX in[kMaxPolygon];
    ox_CLIPVERTEX* pointers[kMaxPolygon];
    int any = 0, all = 0xFF;
    for (int i = 0; i < count; ++i) {
        ox_VECTOR v;
        projector_->viewMatrix.TransformPoint(&v, points[i]);
        in[i] = {};
        projector_->TransformPoints(&v, &in[i], 1);
        pointers[i] = &in[i];
        any |= in[i].clipCode;
        all &= in[i].clipCode;
    }
    if (any < 4) {
        for (int i = 0; out && i < count; ++i)
            out[i] = ProjectRecord(in[i]);
        return 0;
    }
    // A bit shared by every vertex means the whole polygon lies beyond one plane.
    if (all & 0xFC)
        return 0;
    ox_CLIPVERTEX clipped[kMaxPolygon + 5];
    int n = count;
    if (!projector_->ClipPolygon(pointers, &n, clipped))
        return 0;
    for (int i = 0; out && i < n; ++i)
        out[i] = ProjectRecord(clipped[i]);
    return n;
}

// ---- Driver capabilities ------------------------------------------------------------------------------

int ox_SCENE::DriverHasCap7() { return driver_ && driver_->Query(kOxQueryTransformsVertices) ? 1 : 0; }

// The float-coordinate flag and driverCapability8_ (0 or 1) are taken from the driver. When the
// previous value was 2 or is unchanged, materials are left alone.
void ox_SCENE::SyncDriverCaps() {
    if (!driver_)
        return;
    flags_ = driver_->Query(kOxQueryFloatCoordinates) ? (flags_ | kOxSceneFloatCoordinates)
                                                      : (flags_ & ~kOxSceneFloatCoordinates);
    const uint8_t before = driverCapability8_;
    driverCapability8_ = static_cast<uint8_t>(driver_->Query(kOxQueryMaterialMode) ? 1 : 0);
    if (before == 2 || before == driverCapability8_)
        return;
    bool alphaChanged = false;
    // Each material is recomputed. If any material's transparent flag flips, every mesh re-sorts
    // its transparency.
    for (int i = 0; i < materials_->Count(); ++i) {
        auto* material = static_cast<MATERIAL3D*>(materials_->Get(i));
        const uint8_t was = material->transparent;
        material->OnChanged(0);
        alphaChanged = alphaChanged || was != material->transparent;
    }
    if (alphaChanged)
        for (int i = 0; i < meshes_->Count(); ++i)
            static_cast<ox_MESH*>(meshes_->Get(i))->SortTransparency();
}

// Paints the rectangle with the button-face brush and restores the previously selected object.
// Returns 0 on a null dc or rect, or when PatBlt fails.
int ox_SCENE::FillBackground(HDC dc, const RECT* rect) {
    if (!dc || !rect)
        return 0;
    HGDIOBJ old = SelectObject(dc, GetSysColorBrush(COLOR_BTNFACE));
    const BOOL done = PatBlt(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, PATCOPY);
    SelectObject(dc, old);
    return done ? 1 : 0;
}

// ---- Glyphs ------------------------------------------------------------------------------------------

void ox_SCENE::DrawGlyphs() {
    // Lights marked kOxNodeNoSceneCommands are skipped.
    if (ox_PTRLIST* lights = GetActiveLights())
        for (int i = 0; i < lights->Count(); ++i) {
            const auto* light = static_cast<const ox_LIGHT*>(lights->Get(i));
            if (light && !(light->Flags() & kOxNodeNoSceneCommands))
                OxDrawLightGlyph(this, *light);
        }
    for (int i = 0; i < cameras_->Count(); ++i) {
        auto* camera = static_cast<ox_CAMERA*>(cameras_->Get(i));
        // The active camera and the reference camera get no glyph.
        if (camera && camera != activeCamera_ && camera != referenceCamera_)
            OxDrawCameraGlyph(this, *camera);
    }
}

// The colour and the first argument are unused. Points on or behind the eye plane return 0.
int ox_SCENE::DrawGlyph(int, const ox_MATRIX* placement, COLORREF) {
    if (!placement)
        return 0;
    EnsureProjection();
    ox_VECTOR at, view;
    placement->GetTranslation(&at);
    projector_->viewMatrix.TransformPoint(&view, at);
    // In integer mode focal carries eight fraction bits. With focal 500 and z 1000, size is 6
    // world units, which spans 3 pixels.
    const float focal = projector_->floatOutput ? projector_->focal : projector_->focal / 256;
    if (view.z <= 0 || focal <= 0)
        return 0;
    // As large as three pixels at the point's distance.
    const float size = 3 * view.z / focal;
    ox_MATRIX m;
    m.SetIdentity();
    m.SetScale({size, size, size});
    // The translation is written after SetScale, so scaling does not move the glyph.
    m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z;
    return OxDrawGlyph(this, OxGlyph::Point, m, 0, false);
}

// ---- The frame ----------------------------------------------------------------------------------------

void ox_SCENE::DrawRecord(ox_MESH* mesh, ox_DRAWPARAMS record) {
    // Mode 0 draws nothing. The back-face flag is replaced, not combined, so it follows
    // IsDoubleSided alone.
    if (!driver_ || record.mode == 0)
        return;
    record.flags = (record.flags & ~kOxDrawBackFaces) | (mesh->IsDoubleSided() ? kOxDrawBackFaces : 0u);
    // The mesh's render order lifts it above coplanar geometry for the whole draw.
    const int bias = mesh->renderOrder;
    // The bias is removed by adding its negative, so the driver's bias is back to its earlier
    // value after the draw.
    if (bias)
        driver_->SetDepthBias(bias);
    DrawRecordUnbiased(mesh, record);
    if (bias)
        driver_->SetDepthBias(-bias);
}

void ox_SCENE::DrawRecordUnbiased(ox_MESH* mesh, ox_DRAWPARAMS record) {
    // The clipped driver paths are used only for meshes marked as crossing, and only when the
    // scene does the projection.
    const bool clipped = (mesh->stateFlags & kOxMeshStateCrossing) && !DriverTransforms();
    switch (record.mode) {
    // Modes 1 and 2 draw the object bounds as an outline or filled box in viewColors_[3].
    case 1:
    case 2: {
        const ox_MATRIX placement = mesh->Matrix();
        DrawBox(mesh->ObjectBounds(), &placement, viewColors_[3], record.mode == 2);
        break;
    }
    case 4:
        // Per-vertex colours are used only when there is exactly one per vertex.
        if (mesh->colours && mesh->colourCount == mesh->vertexCount)
            driver_->DrawVerticesColored(mesh);
        else
            driver_->DrawVertices(mesh, viewColors_[5]);
        break;
    case 5: driver_->DrawLitVertices(mesh); break;
    case 6:
    case 7: {
        // Mode 6 uses the mesh's wire colour. Mode 7 passes colour 0 and sets the driver's last
        // argument.
        const COLORREF colour = record.mode == 6 ? ToColorRef(mesh->wireColour) : 0;
        if (clipped)
            driver_->DrawWireframeClipped(mesh, colour, record.mode == 7);
        else
            driver_->DrawWireframe(mesh, colour, record.mode == 7);
        break;
    }
    case 8:
        // An empty triangle range returns before textures are considered.
        if (record.count == 0)
            return;
        if (settings_->textures && mesh->texCoords && mesh->texFaces)
            record.flags |= kOxDrawTextures;
        if (clipped)
            driver_->DrawMeshClipped(mesh, &record);
        else
            driver_->DrawMesh(mesh, &record);
        break;
    default: break;
    }
}

// Adds one unit of bias around DrawRecord, which also applies the mesh's own render order.
void ox_SCENE::DrawWithBias(ox_MESH* mesh, const ox_DRAWPARAMS& record) {
    driver_->SetDepthBias(1);
    DrawRecord(mesh, record);
    driver_->SetDepthBias(-1);
}

uint32_t ox_SCENE::FrameMeshFlags() const {
    // Bit 0x20000000 is always present; the other four follow the settings and whether the driver
    // transforms vertices.
    uint32_t f = 0x20000000u;
    if (settings_->meshFlag48)
        f |= 0x08000000u;
    if (settings_->textures)
        f |= 0x40000000u;
    if (settings_->vertexNormals)
        f |= 0x10000000u;
    if (DriverTransforms())
        f |= 0x80000000u;
    return f;
}

// A failed subdivision sets kOxMeshModeSubdivisionFailed, so later frames draw the control mesh
// without trying again.
ox_MESH* ox_SCENE::DisplayedMesh(ox_MESH* mesh) {
    if (!(mesh->modeFlags & kOxMeshModeSubdivision) || (mesh->modeFlags & kOxMeshModeSubdivisionFailed))
        return mesh;
    mesh->Update(kOxMeshSubdivision);
    ox_MESH* display = mesh->subdivided;
    if (!display) {
        mesh->modeFlags |= kOxMeshModeSubdivisionFailed;
        return mesh;
    }
    // The look of the surface is the control mesh's; the display mesh copies what the draw reads.
    display->wireColour = mesh->wireColour;
    display->opacity = mesh->opacity;
    display->renderOrder = mesh->renderOrder;
    return display;
}

void ox_SCENE::DrawControlMesh(ox_MESH* mesh) {
    if (!driver_ || !mesh->subdivided)
        return;
    // The wire colour is replaced only for this draw and restored before the vertices are drawn in
    // white. For example, byte 128 becomes 128.5 / 255, and ToColorRef turns it back into 128.
    const ox_VECTOR wire = mesh->wireColour;
    const COLORREF colour = viewColors_[25];
    // Half a step up, so that the draw's truncation back to bytes lands on the same colour.
    auto level = [](BYTE b) { return (static_cast<float>(b) + 0.5f) / 255.0f; };
    mesh->wireColour = {level(GetRValue(colour)), level(GetGValue(colour)), level(GetBValue(colour))};
    driver_->Query(1000);
    if (mesh->Update(static_cast<int>(FrameMeshFlags() | static_cast<uint32_t>(mesh->GetDrawFlags(6, static_cast<int>(FrameMeshFlags()))))))
        DrawRecord(mesh, {6, 0, mesh->triangleCount, 1.0f, 0});
    driver_->Query(1001);
    mesh->wireColour = wire;
    driver_->DrawVertices(mesh, RGB(255, 255, 255));
}

// Each mesh's immediate record is drawn here. A record that must come after everything else is
// packed into lateDraw and queued in deferred_ for LatePass.
void ox_SCENE::MeshPass(uint32_t frameFlags) {
    const bool inOrder = settings_->transparentInOrder != 0;
    const uint8_t selectionBits = settings_->selectionBits;
    for (int i = 0; i < meshes_->Count(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(meshes_->Get(i));
        if (!mesh || (mesh->Flags() & kOxNodeHidden) || !mesh->vertices || mesh->vertexCount <= 0)
            continue;
        // A render mode of 0 falls back to the scene default.
        const int ownMode = mesh->renderMode ? mesh->renderMode : settings_->defaultRenderMode;
        const bool selected = (mesh->Flags() & kOxNodeSelected) != 0;
        // Selection is read from the control mesh before the displayed mesh takes its place.
        mesh = DisplayedMesh(mesh);
        ox_DRAWPARAMS normal = {ownMode, 0, 0, 1.0f, 0};
        ox_DRAWPARAMS late = {0, 0, 0, 1.0f, 0};
        // A selected mesh's own draw is suppressed unless selection bit 0x8 is set.
        if (selected && !(selectionBits & 0x8))
            normal.mode = 0;
        // Triangles are built on demand for modes 8 to 11.
        if (!mesh->triangles && normal.mode >= 8 && normal.mode <= 11 && mesh->faces)
            mesh->Update(kOxMeshTriangles);
        const int all = mesh->triangleCount;
        // Triangles before firstTransparent are opaque. With 100 triangles and firstTransparent
        // 70, the normal record covers 0..70 and the late record 70 onward, 30 triangles.
        const int opaque = mesh->firstTransparent >= 0 ? mesh->firstTransparent : all;
        int outline = 0;
        // Modes 2 and 3 defer a filled box, and 3 also draws an outline box now. Modes 9 and 11
        // defer the whole mesh blended at 0.6. Modes 10 and 11 add a biased wireframe outline.
        switch (normal.mode) {
        case 2:
        case 3:
            late.mode = 2;
            normal.mode = normal.mode == 3 ? 1 : 0;
            break;
        case 9:
        case 11:
            outline = normal.mode == 11 ? 6 : 0;
            late = {8, 0, all, 0.6f, kOxDrawBlend | (inOrder ? 0u : kOxDrawMaterialOpacity)};
            normal.mode = 0;
            break;
        case 8:
        case 10:
            outline = normal.mode == 10 ? 6 : 0;
            normal.mode = 8;
            // A translucent mesh goes entirely into the late pass unless transparency is drawn in
            // order.
            if (mesh->opacity < 1.0f && !inOrder) {
                late = {8, 0, all, 1.0f, kOxDrawBlend | kOxDrawMaterialOpacity};
                normal.mode = 0;
            } else if ((mesh->stateFlags & kOxMeshStateTransparent) && !inOrder) {
                // The opaque part is drawn now only if the mesh reports opaque triangles; the
                // transparent tail is deferred.
                normal = {(mesh->stateFlags & kOxMeshStateOpaque) ? 8 : 0, 0, opaque, 1.0f, 0};
                late = {8, opaque, all - opaque, 1.0f, kOxDrawBlend | kOxDrawMaterialOpacity};
            } else {
                normal = {8, 0, all, 1.0f, kOxDrawMaterialOpacity};
            }
            break;
        default: break;
        }
        // Flags for every mode that will draw are merged, so one Update prepares all of them.
        uint32_t wanted = 0;
        for (int mode : {late.mode, outline, normal.mode})
            if (mode)
                wanted |= static_cast<uint32_t>(mesh->GetDrawFlags(mode, static_cast<int>(frameFlags)));
        if (selected) {
            // Each pair maps a selection bit to the mode it adds: 0x1 adds 1, 0x2 adds 4, 0x4 adds
            // 6.
            const int extra[3][2] = {{0x1, 1}, {0x2, 4}, {0x4, 6}};
            for (const auto& e : extra)
                if (selectionBits & e[0])
                    wanted |= static_cast<uint32_t>(mesh->GetDrawFlags(e[1], static_cast<int>(frameFlags)));
        }
        // A failed Update skips every draw for this mesh, including curves and markers.
        if (!mesh->Update(static_cast<int>(frameFlags | wanted)))
            continue;
        DrawRecord(mesh, normal);
        // The outline covers only the opaque triangle range.
        if (outline)
            DrawWithBias(mesh, {6, 0, opaque, 1.0f, 0});
        if (late.mode) {
            // The five slots hold mode, first, count, opacity and flags. The opacity's float bits
            // are copied into an int slot and read back the same way.
            mesh->lateDraw[0] = late.mode;
            mesh->lateDraw[1] = late.first;
            mesh->lateDraw[2] = late.count;
            std::memcpy(&mesh->lateDraw[3], &late.opacity, sizeof(float));
            mesh->lateDraw[4] = static_cast<int32_t>(late.flags);
            deferred_->Add(mesh);
        }
        // Curves are drawn when the normal record is empty or above mode 5.
        if (mesh->polylineCount > 0 && (normal.mode == 0 || normal.mode > 5))
            driver_->DrawCurves(mesh);
        if (settings_->vertexMarkers) {
            driver_->SetDepthBias(1);
            driver_->DrawVertexCrosses(mesh, viewColors_[19]);
            driver_->SetDepthBias(-1);
        }
        if (selected && (selectionBits & 0x2))
            DrawWithBias(mesh, {4, 0, all, 1.0f, 0});
        if (selected && (selectionBits & 0x4))
            DrawWithBias(mesh, {6, 0, all, 1.0f, 0});
    }
}

// Meshes are drawn in the order MeshPass queued them. Records with material opacity are scaled by
// the mesh's opacity and skipped when it is zero or less. The list is emptied afterwards.
void ox_SCENE::LatePass() {
    for (int i = 0; i < deferred_->Count(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(deferred_->Get(i));
        ox_DRAWPARAMS record = {mesh->lateDraw[0], mesh->lateDraw[1], mesh->lateDraw[2], 1.0f,
                                static_cast<uint32_t>(mesh->lateDraw[4])};
        std::memcpy(&record.opacity, &mesh->lateDraw[3], sizeof(float));
        if (record.flags & kOxDrawMaterialOpacity) {
            if (mesh->opacity <= 0)
                continue;
            record.opacity *= mesh->opacity;
        }
        DrawRecord(mesh, record);
    }
    while (deferred_->Count() > 0)
        deferred_->RemoveAt(deferred_->Count() - 1);
}

void ox_SCENE::ReportFrameRate(DWORD start) {
    if (flags_ & kOxSceneSilent)
        return;
    const DWORD elapsed = GetTickCount() - start;  // unsigned: right across the tick count's wrap
    // A zero elapsed time reports 100. 30 ms gives 33.333…, which is rounded to 33.33.
    const double fps = elapsed ? 1000.0 / elapsed : 100.0;
    framesPerSecond_ = std::floor(fps * 100 + 0.5) * 0.01;
    const char16_t* format = OxLanguageText(2318);
    // The language text replaces the format when present; it must hold one conversion that takes a
    // double.
    const std::string pattern = OxToAnsi(format ? format : u"Fps: %g");
    char text[64];
    std::snprintf(text, sizeof text, pattern.c_str(), framesPerSecond_);
    OxShowStatus(this, 2, OxToWide(text).c_str());
}

// While updateCounter_ is nonzero and bit 1 of flags is clear, only the background is filled and a
// redraw is marked pending.
int ox_SCENE::RenderFrame(HDC dc, const RECT* rect, int flags) {
    if (updateCounter_ && !(flags & 1)) {
        flags_ |= kOxSceneRedrawPending;
        return FillBackground(dc, rect);
    }
    OxSetEngineActivity(4);
    const DWORD start = GetTickCount();
    if (!driver_) {
        const int filled = FillBackground(dc, rect);
        OxSetEngineActivity(0);
        return filled;
    }
    // Every path after this lock reaches Lock(0), whose result becomes the return value.
    driver_->Lock(1);
    const bool transforms = DriverHasCap7() != 0;
    // A change in who transforms vertices marks the view dirty and notifies every mesh, because
    // driver-space data depends on it.
    if (transforms != DriverTransforms()) {
        viewDirty_ |= 3;
        flags_ = transforms ? (flags_ | kOxSceneDriverTransforms) : (flags_ & ~kOxSceneDriverTransforms);
        const OxBoundsNoticePass pass;  // a nest of meshes is reduced once, not once per mesh
        for (int i = 0; i < meshes_->Count(); ++i)
            static_cast<ox_MESH*>(meshes_->Get(i))->OnChanged(0xFDE6);
    }
    if (flags_ & kOxSceneViewportSize) {
        driver_->Resize(viewportWidth_, viewportHeight_);
        flags_ &= ~kOxSceneViewportSize;
    }
    EnsureProjection();
    if (driver_->Query(kOxQueryRedrawAll))
        viewDirty_ |= 4;
    // viewDirty_ bits 1 and 2 refresh lighting, and only bit 2 is cleared here. Bits 1 and 4
    // trigger the scene redraw below.
    if (viewDirty_ & 3) {
        UpdateLightingStates();
        viewDirty_ &= ~2;
        FollowHeadlight();
    }
    // The background is cleared whenever the view is dirty, but the scene is drawn only if
    // FrameStage(0) returns nonzero.
    if ((viewDirty_ & 5) && (driver_->ClearBackground(viewColors_[0]), driver_->FrameStage(0))) {
        if (settings_->groundTripod)
            DrawFloorTripod();
        // Bones are joined to their neighbours and drawn; procedural nodes make their meshes.
        DrawBonesOfFrame();
        for (int i = 0; i < nodes_->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(nodes_->Get(i));
            if (node->NodeType() != kOxNodeProcedural)
                continue;
            // The generated mesh sits in the mesh list: it takes the node's visibility.
            auto* procedural = static_cast<ox_PROCEDURAL*>(node);
            const bool hidden = (node->Flags() & kOxNodeHidden) != 0;
            // Hidden procedural nodes are not regenerated.
            if (!hidden)
                node->Update(0x20000);
            if (ox_MESH* mesh = procedural->mesh)
                mesh->SetFlags(hidden ? (mesh->Flags() | kOxNodeHidden) : (mesh->Flags() & ~kOxNodeHidden));
        }
        UpdateDeformers();
        if (settings_->drawLights)
            DrawGlyphs();
        // Opaque meshes come before the late pass. Ground mode 3 is drawn after the deferred
        // transparent records, while modes 1 and 2 come before them.
        MeshPass(FrameMeshFlags());
        DrawSelectionOverlays();
        if (settings_->drawSceneBox)
            DrawBox(sceneBox_, nullptr, viewColors_[1], false);
        if (settings_->ground == 1 || settings_->ground == 2)
            DrawGround();
        if (settings_->sprites)
            DrawSprites();
        LatePass();
        if (settings_->ground == 3)
            DrawGround();
        ReportFrameRate(start);
        viewDirty_ &= ~5;
        if (frameCallback_)
            frameCallback_(this, 2);
        driver_->FrameStage(1);
    }
    // The driver's image is presented even when nothing was redrawn this call.
    if (dc)
        driver_->Present(dc, rect);
    const int result = driver_->Lock(0);
    OxSetEngineActivity(0);
    return result;
}
