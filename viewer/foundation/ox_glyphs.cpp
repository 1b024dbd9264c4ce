// The small shaded models the view shows for lights and cameras (and a point marker), and their
// drawing: each triangle corner is shaded by how much its normal faces the viewer.
#include "ox_glyphs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ox_camera.h"
#include "ox_light.h"
#include "ox_list.h"
#include "ox_scene.h"

namespace {

constexpr double kPi = 3.141592653589793;

// A run of consecutive triangles of a model, all drawn in one colour; runs are used in order along
// the triangle list.
struct Run {
    COLORREF colour;  // kLightColour: the light's own colour
    int triangles;
};
// A marker colour, not a real one: OxDrawGlyph swaps it for the caller's own colour.
constexpr COLORREF kLightColour = 0xFFFFFFFFu;

// A model: points with one normal each, and triangles of three point indices (the normal indices
// are the same).
struct Model {
    std::vector<ox_VECTOR> points;
    std::vector<ox_VECTOR> normals;
    std::vector<std::array<uint16_t, 3>> triangles;
};

// A closed surface of revolution about z from -0.5 to 0.5 with s sides and k rings between two
// poles (s k + 2 points, 2 s k triangles), radius(t) for t in (0, 1); then padded to the table's
// sizes: spare points at the far pole, spare triangles as back faces of the first ones.
Model Lathe(int s, int k, float (*radius)(float), int points, int triangles) {
    // The near pole is point 0, each ring adds s points, and the far pole follows them.
    Model m;
    m.points.push_back({0, 0, -0.5f});
    for (int r = 1; r <= k; ++r) {
        // t steps evenly and never reaches the poles: with k = 22, t runs from 1/23 to 22/23.
        const float t = static_cast<float>(r) / (k + 1);
        const float rad = radius(t);
        for (int i = 0; i < s; ++i) {
            const double a = 2 * kPi * i / s;
            m.points.push_back({static_cast<float>(rad * std::cos(a)), static_cast<float>(rad * std::sin(a)), t - 0.5f});
        }
    }
    m.points.push_back({0, 0, 0.5f});
    const int last = static_cast<int>(m.points.size()) - 1;
    // Index of point i of ring r; i % s sends i == s back to the ring's first point, which closes
    // the ring. With s = 6, ring(2, 6) = 1 + 6 + 0 = 7.
    auto ring = [s](int r, int i) { return static_cast<uint16_t>(1 + (r - 1) * s + (i % s)); };
    for (int i = 0; i < s; ++i)
        m.triangles.push_back({0, ring(1, i + 1), ring(1, i)});
    for (int r = 1; r < k; ++r)
        for (int i = 0; i < s; ++i) {
            // Each quad between rings r and r + 1 becomes two triangles.
            m.triangles.push_back({ring(r, i), ring(r, i + 1), ring(r + 1, i + 1)});
            m.triangles.push_back({ring(r + 1, i + 1), ring(r + 1, i), ring(r, i)});
        }
    for (int i = 0; i < s; ++i)
        m.triangles.push_back({ring(k, i), ring(k, i + 1), static_cast<uint16_t>(last)});
    // Spare points copy the far pole, so they add no shape. For example, Lathe(6, 22) makes 134
    // points and 264 triangles, which are padded to 138 and 268.
    while (static_cast<int>(m.points.size()) < points)
        m.points.push_back(m.points[last]);
    // The loop reads from the start of the list while pushing to its end; t is taken as a copy
    // because push_back may reallocate.
    for (size_t i = 0; static_cast<int>(m.triangles.size()) < triangles; ++i) {
        const auto t = m.triangles[i];
        m.triangles.push_back({t[0], t[2], t[1]});
    }
    for (const ox_VECTOR& p : m.points) {
        // The normal is the position with z halved, then normalised; pole points get (0, 0, -1)
        // and (0, 0, 1).
        ox_VECTOR n = {p.x, p.y, p.z * 0.5f};
        n.Normalize();
        m.normals.push_back(n);
    }
    return m;
}

// Radius profiles over t in (0, 1). Sphere peaks at 0.5 at mid height. Arrow keeps a 0.12 shaft up
// to t = 0.6, then a head that tapers from 0.35 to 0. Cone widens from 0.1, Tube is constant, and
// Body narrows to 0.2 past t = 0.8.
float Sphere(float t) { return 0.5f * static_cast<float>(std::sin(kPi * t)); }
float Arrow(float t) { return t < 0.6f ? 0.12f : 0.35f * (1 - t) / 0.4f; }
float Cone(float t) { return 0.1f + 0.4f * t; }
float Tube(float) { return 0.3f; }
float Body(float t) { return t < 0.8f ? 0.4f : 0.2f; }

struct Glyph {
    Model model;
    std::vector<Run> runs;
};

// The table is indexed in the order of OxGlyph (PointLight, Directional, Spot, Beam, Camera,
// Point) and is built on the first call. Each glyph's run lengths add up to its padded triangle
// count; for Spot, 43 + 11 + 14 + 8 + 10 + 51 + 48 = 185.
const Glyph& GlyphOf(OxGlyph kind) {
    static const Glyph kGlyphs[] = {
        {Lathe(6, 22, Sphere, 138, 268), {{kLightColour, 224}, {0x80A0DC, 44}}},
        {Lathe(4, 15, Arrow, 64, 120), {{kLightColour, 120}}},
        {Lathe(6, 14, Cone, 87, 185),
         {{0xFF9880, 43}, {0xFFFFFF, 11}, {0xFF9880, 14}, {0xFFFFFF, 8}, {0xFF9880, 10}, {kLightColour, 51}, {0xFFFFFF, 48}}},
        {Lathe(5, 10, Tube, 52, 112), {{kLightColour, 32}, {0xFFFFFF, 48}, {kLightColour, 32}}},
        {Lathe(4, 15, Body, 64, 124), {{0x989880, 124}}},
        {Lathe(4, 21, Sphere, 86, 168), {{0x00FFFF, 168}}},
    };
    return kGlyphs[static_cast<int>(kind)];
}

// A COLORREF keeps red in its low byte, then green, then blue; each byte is scaled to the range 0
// to 1.
ox_VECTOR ColourOf(COLORREF c) {
    return {static_cast<float>(c & 0xFF) / 255, static_cast<float>((c >> 8) & 0xFF) / 255,
            static_cast<float>((c >> 16) & 0xFF) / 255};
}

// Clamps to 0..1, then truncates, so 0.999 becomes 254 and only 1.0 gives 255.
uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255); }

// The length of the view box's diagonal; every glyph size is a fraction of it.
float Diagonal(const ox_BOX& box) {
    const float dx = box.max[0] - box.min[0], dy = box.max[1] - box.min[1], dz = box.max[2] - box.min[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Scale by s, then the rotation that turns +z to look along direction, then the position.
ox_MATRIX Placement(float s, const ox_VECTOR& at, const ox_VECTOR& direction) {
    ox_MATRIX scale, look, out;
    scale.SetIdentity();
    scale.SetScale({s, s, s});
    ox_MATRIX::LookAt(&look, {0, 0, 0}, direction, {0, 0, 0});
    ox_MATRIX turn;
    ox_MATRIX::InvertAffine(&turn, look);  // LookAt takes the direction to +z; its inverse turns +z to it
    ox_MATRIX::Multiply(&out, scale, turn);
    // The translation goes into row 3, replacing whatever the product left there.
    out.m[3][0] = at.x, out.m[3][1] = at.y, out.m[3][2] = at.z;
    return out;
}

// A directional light's glyph stands off the scene centre on the side the light comes from.
ox_VECTOR DirectionalGlyphAt(ox_SCENE* scene, const ox_LIGHT& light, float d) {
    const ox_BOX& b = scene->ViewBox();
    // The offset from the box centre grows with the diagonal and with the scene setting value84.
    const float reach = 0.6f * d * scene->Settings().value84;
    return {(b.min[0] + b.max[0]) / 2 + reach * light.spotDirection.x, (b.min[1] + b.max[1]) / 2 + reach * light.spotDirection.y,
            (b.min[2] + b.max[2]) / 2 + reach * light.spotDirection.z};
}

}  // namespace

// Always returns 1; the counts are those of the padded model.
int OxGlyphSize(OxGlyph kind, int* points, int* triangles) {
    const Glyph& g = GlyphOf(kind);
    *points = static_cast<int>(g.model.points.size());
    *triangles = static_cast<int>(g.model.triangles.size());
    return 1;
}

int OxDrawGlyph(ox_SCENE* scene, OxGlyph kind, const ox_MATRIX& placement, COLORREF own, bool dim) {
    const Glyph& glyph = GlyphOf(kind);
    const Model& m = glyph.model;
    ox_PROJECTOR* projector = scene->Projector();
    std::vector<ox_VECTOR> world(m.points.size());
    for (size_t i = 0; i < m.points.size(); ++i)
        placement.TransformPoint(&world[i], m.points[i]);
    std::vector<ox_CLIPVERTEX> records(world.size());
    // Converts every placed point once; each triangle then copies its corners from these records.
    scene->ToDriverSpace(world.data(), records.data(), static_cast<int>(world.size()));
    // ANDing the clip codes leaves a bit set only when every point has it. When any such bit falls
    // in 0xFC, the whole glyph is culled.
    int all = 0xFF;
    for (const ox_CLIPVERTEX& r : records)
        all &= r.clipCode;
    if (all & 0xFC)
        return 0;  // wholly outside the view
    ox_MATRIX toView;
    // Normals go through the placement and then the view matrix; only the view-space z of each
    // normal is used.
    ox_MATRIX::Multiply(&toView, placement, projector->viewMatrix);
    size_t run = 0;
    // The run walk: left counts the triangles still to draw in the current run.
    int left = glyph.runs.empty() ? 0 : glyph.runs[0].triangles;
    for (const auto& t : m.triangles) {
        // Skips runs of zero length. Once the last run is used up, later triangles stay in the
        // last run's colour.
        while (left == 0 && run + 1 < glyph.runs.size())
            left = glyph.runs[++run].triangles;
        --left;
        const COLORREF base = glyph.runs[run].colour == kLightColour ? own : glyph.runs[run].colour;
        const ox_VECTOR c = ColourOf(base);
        ox_CLIPVERTEX corners[3];
        for (int k = 0; k < 3; ++k) {
            corners[k] = records[t[k]];
            ox_VECTOR n;
            toView.TransformVector(&n, m.normals[t[k]]);
            n.Normalize();
            // A normal facing the viewer, or facing straight away from it, gives |n.z| = 1 and
            // full shade; an edge-on normal gives half shade. dim halves either value, so a
            // disabled light ranges from 0.25 to 0.5.
            const float shade = (0.5f + std::fabs(n.z) / 2) * (dim ? 0.5f : 1.0f);
            corners[k].r = Byte(c.x * shade), corners[k].g = Byte(c.y * shade), corners[k].b = Byte(c.z * shade);
        }
        // Opaque, each corner in its own shade.
        scene->DrawPolygon(corners, 3, RGB(corners[0].r, corners[0].g, corners[0].b), 0);
    }
    return 1;
}

namespace {

// Which glyph a light shows and where.
OxGlyph LightGlyph(ox_SCENE* scene, const ox_LIGHT& light, ox_MATRIX* placement) {
    // A directional light gets the arrow at a quarter of the diagonal, placed off the box centre
    // and turned along lightVector. Spot, beam and every other render type sit at the light's
    // position at a twelfth of the diagonal, turned along spotDirection; any other type falls back
    // to the point-light sphere.
    const float d = Diagonal(scene->ViewBox());
    switch (light.renderType) {
    case kOxLightRenderDirectional:
        *placement = Placement(d / 4, DirectionalGlyphAt(scene, light, d), light.lightVector);
        return OxGlyph::Directional;
    case kOxLightRenderSpot:
        *placement = Placement(d / 12, light.worldPosition, light.spotDirection);
        return OxGlyph::Spot;
    case kOxLightRenderBeam:
        *placement = Placement(d / 12, light.worldPosition, light.spotDirection);
        return OxGlyph::Beam;
    default:
        *placement = Placement(d / 12, light.worldPosition, light.spotDirection);
        return OxGlyph::PointLight;
    }
}

ox_MATRIX CameraGlyphPlacement(ox_SCENE* scene, ox_CAMERA& camera) {
    ox_VECTOR eye, target;
    camera.GetEye(&eye, 1);
    camera.GetTargetPoint(&target, 1);
    // The camera glyph is an eighth of the diagonal, at the eye, pointing at the target.
    return Placement(Diagonal(scene->ViewBox()) / 8, eye, {target.x - eye.x, target.y - eye.y, target.z - eye.z});
}

}  // namespace

int OxDrawLightGlyph(ox_SCENE* scene, const ox_LIGHT& light) {
    // Packs the clamped colour as a COLORREF, so (1, 0.5, 0) becomes 0x007FFF.
    const COLORREF own = Byte(light.colour.x) | (Byte(light.colour.y) << 8) | (Byte(light.colour.z) << 16);
    ox_MATRIX placement;
    const OxGlyph kind = LightGlyph(scene, light, &placement);
    return OxDrawGlyph(scene, kind, placement, own, !light.enabled);
}

int OxPickGlyph(ox_SCENE* scene, OxGlyph kind, const ox_MATRIX& placement, ox_PICK* pick) {
    const Model& m = GlyphOf(kind).model;
    std::vector<ox_VECTOR> screen(m.points.size());
    std::vector<bool> shown(m.points.size());
    for (size_t i = 0; i < m.points.size(); ++i) {
        ox_VECTOR world;
        placement.TransformPoint(&world, m.points[i]);
        ox_VECTOR view;
        scene->WorldToView(&world, &view, 1);
        // A point is usable only when it lies in front of the eye and its screen projection
        // succeeds.
        shown[i] = view.z > 0 && scene->WorldToScreenPoint(world, &screen[i]) != 0;  // behind the eye: not seen
    }
    int hit = 0;
    for (const auto& t : m.triangles) {
        if (!shown[t[0]] || !shown[t[1]] || !shown[t[2]])
            continue;
        const ox_VECTOR corners[3] = {screen[t[0]], screen[t[1]], screen[t[2]]};
        // Results are ORed, so any hit counts; PickPolygon is handed the record's depth for every
        // triangle.
        hit |= scene->PickPolygon(corners, 3, pick->x, pick->y, &pick->depth, false);
    }
    return hit;
}

int OxPickLightGlyph(ox_SCENE* scene, const ox_LIGHT& light, ox_PICK* pick) {
    ox_MATRIX placement;
    const OxGlyph kind = LightGlyph(scene, light, &placement);
    return OxPickGlyph(scene, kind, placement, pick);
}

int OxPickCameraGlyph(ox_SCENE* scene, ox_CAMERA& camera, ox_PICK* pick) {
    return OxPickGlyph(scene, OxGlyph::Camera, CameraGlyphPlacement(scene, camera), pick);
}

int OxDrawCameraGlyph(ox_SCENE* scene, ox_CAMERA& camera) {
    ox_VECTOR eye, target;
    camera.GetEye(&eye, 1);
    camera.GetTargetPoint(&target, 1);
    const ox_VECTOR aim = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    // A selected camera's glyph is drawn in the first colour, others in the second.
    const COLORREF colour = (camera.Flags() & kOxNodeSelected) ? 0xFFFFFF : 0x989880;
    OxDrawGlyph(scene, OxGlyph::Camera, CameraGlyphPlacement(scene, camera), colour, false);

    // The view pyramid: apex at the eye, the far rectangle at the target's distance.
    const float distance = aim.Length();
    // With the target on the eye, only the glyph is drawn.
    if (distance <= 0)
        return 1;
    // The half extents of the far rectangle: with a ProjectionFov of π/2 and a distance of 10,
    // halfWidth is 10, and an aspect of 2 gives a halfHeight of 5. An aspect of 0 keeps the
    // rectangle square.
    const float halfWidth = std::tan(camera.ProjectionFov() / 2) * distance;
    const float aspect = camera.GetAspect();
    const float halfHeight = aspect != 0 ? halfWidth / aspect : halfWidth;
    ox_MATRIX view, inverse;
    camera.GetViewMatrix(&view, 1);
    ox_MATRIX::InvertAffine(&inverse, view);
    // Camera space looks along +z (LookAt); the rectangle's corners there, back to world space.
    ox_VECTOR corners[4];
    // The corners are listed in order around the rectangle, so consecutive entries form its edges.
    const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i)
        inverse.TransformPoint(&corners[i], {signs[i][0] * halfWidth, signs[i][1] * halfHeight, distance});
    for (int i = 0; i < 4; ++i) {
        // Each pass draws one rectangle edge and one edge from the eye to a corner.
        scene->DrawLine(corners[i], corners[(i + 1) % 4], 0xC8C800);
        scene->DrawLine(eye, corners[i], 0xC8C800);
    }
    scene->DrawLine(eye, target, 0xC8C800);
    return 1;
}

namespace {

ox_BOX Around(const ox_VECTOR& c, float half) {
    return {{c.x - half, c.y - half, c.z - half}, {c.x + half, c.y + half, c.z + half}};
}

}  // namespace

std::vector<ox_BOX> OxGlyphBoxes(ox_SCENE* scene) {
    std::vector<ox_BOX> boxes;
    const float d = Diagonal(scene->ViewBox());
    // Without an active lights list, only cameras get boxes.
    if (ox_PTRLIST* lights = scene->GetActiveLights())
        for (int i = 0; i < lights->Count(); ++i) {
            const auto* light = static_cast<const ox_LIGHT*>(lights->Get(i));
            // Null entries are skipped, as are lights flagged kOxNodeNoSceneCommands.
            if (!light || (light->Flags() & kOxNodeNoSceneCommands))
                continue;
            switch (light->renderType) {
            // Each box is a cube given by its half side; a point light's is d/24, half of its d/12
            // drawing scale.
            case kOxLightRenderPoint: boxes.push_back(Around(light->worldPosition, d / 24)); break;
            case kOxLightRenderSpot:
            case kOxLightRenderBeam: boxes.push_back(Around(light->worldPosition, d / 12)); break;
            case kOxLightRenderDirectional: boxes.push_back(Around(DirectionalGlyphAt(scene, *light, d), d / 4)); break;
            // Unknown render types get a generous cube with a half side of 0.2 d.
            default: boxes.push_back(Around(light->worldPosition, 0.2f * d)); break;
            }
        }
    const ox_PTRLIST* cameras = scene->Cameras();
    for (int i = 0; i < cameras->Count(); ++i) {
        auto* camera = static_cast<ox_CAMERA*>(cameras->Get(i));
        // Null entries are skipped, as are the active camera and the default camera.
        if (!camera || camera == scene->GetActiveCamera() || camera == scene->DefaultCamera())
            continue;
        ox_VECTOR eye;
        camera->GetEye(&eye, 1);
        boxes.push_back(Around(eye, d / 8));
    }
    return boxes;
}
