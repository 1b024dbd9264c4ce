// Texture coordinates of LWO2 surfaces from the projection of their image texture: the points go
// into texture space through the inverse of the texture's placement, and a pair is computed per
// face corner.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "lwo_module.h"
#include "lwo_projection.h"
#include "lwo_reader.h"
#include "ox_api.h"
#include "ox_material.h"
#include "ox_math.h"
#include "ox_mesh.h"
#include "ox_objects.h"

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// A wrap width or height above this is replaced by 1 in Sane.
constexpr float kMaxWrap = 1e6f;

// The pair is narrowed to float, and the index that Add gives is what face corners hold.
int AddPair(ox_ARRAY2D* pairs, double u, double v) {
    const float pair[2] = {static_cast<float>(u), static_cast<float>(v)};
    int index = 0;
    pairs->Add(pair, &index);
    return index;
}

// A value the file gave that would make coordinates infinite or NaN, replaced with a warning.
void Sane(TLWOReader* reader, float* value, float fallback, const char* what, bool wrap = false) {
    if (std::isfinite(*value) && !(wrap && *value > kMaxWrap))
        return;
    reader->Message(2, "lwo: texture %s %g is replaced by %g", what, static_cast<double>(*value),
                    static_cast<double>(fallback));
    *value = fallback;
}

// A full turn of 2π maps to wrapWidth: with a width of 2, an angle of π gives 1.
double WrapScale(double angle, const LwoTextureLayer* texture) { return angle * texture->wrapWidth / kTwoPi; }

// Texture space is centred on zero, so adding 0.5 moves the texture's centre to (0.5, 0.5), and v
// falls as the up coordinate rises. Example on axis 2: the point (0, 0.5, 0) gives (0.5, 1).
int PlanarUV(int axis, const ox_VECTOR& p, ox_ARRAY2D* pairs) {
    switch (axis) {
    case 0: return AddPair(pairs, p.z + 0.5, 1 - p.y + 0.5);
    case 1: return AddPair(pairs, p.x + 0.5, 1 - p.z + 0.5);
    case 2: return AddPair(pairs, p.x + 0.5, 1 - p.y + 0.5);
    default: return AddPair(pairs, 0.5, 0.5);
    }
}

// u is the angle around the axis scaled by the wrap width, and v is taken along the axis as in the
// planar map. A point on the axis itself keeps angle 0, so its u is 0.
int CylindricalUV(const LwoTextureLayer* t, const ox_VECTOR& p, ox_ARRAY2D* pairs) {
    double angle = 0;
    switch (t->axis) {
    case 0:
        if (p.y != 0 || p.z != 0)
            angle = std::numbers::pi - AngleOf360(p.y, p.z);
        return AddPair(pairs, WrapScale(angle, t), 1 - p.x + 0.5);
    case 1:
        if (p.z != 0 || p.x != 0)
            angle = kTwoPi - AngleOf360(p.z, p.x);
        return AddPair(pairs, WrapScale(angle, t), 1 - p.y + 0.5);
    case 2:
        if (p.x != 0 || p.y != 0)
            angle = 1.5 * std::numbers::pi - AngleOf(p.x, p.y);
        return AddPair(pairs, WrapScale(angle, t), 1 - p.z + 0.5);
    default: return AddPair(pairs, 0, 0);
    }
}

// Axes 0 and 1 rearrange the coordinates so that c lies along the chosen axis; any other axis uses
// x, y and z as they are. r is the distance from that axis. u is the longitude, raised by 2π when
// negative, as a share of a full turn times wrapWidth. v is the latitude as a share of π times
// wrapHeight.
int SphericalUV(const LwoTextureLayer* t, const ox_VECTOR& p, ox_ARRAY2D* pairs) {
    double a = p.x, h = p.y, c = p.z;
    if (t->axis == 0) {
        a = p.y;
        h = p.z;
        c = p.x;
    } else if (t->axis == 1) {
        a = p.x;
        h = p.z;
        c = p.y;
    }
    const double r = std::sqrt(h * h + a * a);
    double longitude = AngleOf(a, h);
    if (longitude < 0)
        longitude += kTwoPi;
    const double latitude = AngleOf(c, r);
    return AddPair(pairs, longitude / kTwoPi * t->wrapWidth, latitude / std::numbers::pi * t->wrapHeight);
}

}  // namespace

// Does nothing unless this reader made the material and both the material and the mesh carry
// reader data.
void TLWOReader::ProjectUV(ox_MESH* mesh, MATERIAL3D* material, ox_ARRAY2D* uvPoints) {
    if (!mesh || !material || !uvPoints ||
        std::find(madeMaterials_.begin(), madeMaterials_.end(), material) == madeMaterials_.end())
        return;
    auto* surface = static_cast<LwoSurface*>(material->PluginData());
    auto* layer = static_cast<LwoLayer*>(mesh->PluginData());
    if (!surface || !layer)
        return;
    if (!surface->textureLayers) {
        // Without an image the newest UV map of the layer gives the coordinates.
        for (auto m = layer->vertexMaps.rbegin(); m != layer->vertexMaps.rend(); ++m) {
            if (!ChunkIdEquals(m->type, "TXUV"))
                continue;
            if (!mesh->texFaces)
                mesh->CreateTexFaces(0, 1);
            // A temporary layer used only to name the map. When the layer has no TXUV map, no
            // coordinates are made.
            LwoTextureLayer named{};
            named.uvMapName = m->name.data();
            ApplyUVMap(mesh, &named, material, uvPoints);
            break;
        }
        return;
    }
    // The last layer on channel 0 wins; if there is none, the first layer is used.
    const LwoTextureLayer* chosen = surface->textureLayers;
    for (LwoTextureLayer* t = surface->textureLayers; t; t = t->next)
        if (t->channel == 0)
            chosen = t;
    surface->material = material;

    // A copy whose values cannot make a coordinate infinite or NaN.
    LwoTextureLayer t = *chosen;
    // Only the copy is changed, so the surface keeps its values as read.
    for (int k = 0; k < 3; ++k) {
        Sane(this, &t.size[k], 1.0f, "size");
        Sane(this, &t.centre[k], 0.0f, "centre");
        Sane(this, &t.rotation[k], 0.0f, "rotation");
    }
    Sane(this, &t.wrapWidth, 1.0f, "wrap width", true);
    Sane(this, &t.wrapHeight, 1.0f, "wrap height", true);

    // The placement is built as size, then rotation, then centre, and inverted below so that it
    // carries object points into texture space.
    enum { kCentre, kSize, kRotation };
    OX_API* api = LwoApi();
    ox_MATRIX matrix;
    api->MatrixIdentity(&matrix);
    if (t.given[kSize]) {
        // A zero size component becomes 1 so the matrix stays invertible.
        const ox_VECTOR size = {t.size[0] != 0 ? t.size[0] : 1.0f, t.size[1] != 0 ? t.size[1] : 1.0f,
                                t.size[2] != 0 ? t.size[2] : 1.0f};
        api->MatrixScale(&matrix, &size);
    }
    if (t.given[kRotation]) {
        ox_MATRIX r, x, y;
        api->MatrixRotationZ(&r, -t.rotation[2]);
        api->MatrixRotationX(&x, t.rotation[1]);
        api->MatrixRotationY(&y, -t.rotation[0]);
        api->MatrixPostMultiply(&r, &x);
        api->MatrixPostMultiply(&r, &y);
        api->MatrixPostMultiply(&matrix, &r);
    }
    if (t.given[kCentre]) {
        const ox_VECTOR centre = {t.centre[0], t.centre[1], t.centre[2]};
        api->MatrixTranslate(&matrix, &centre);
    }
    api->MatrixInvert(&matrix);
    if (!mesh->texFaces)
        mesh->CreateTexFaces(0, 1);

    auto toTexture = [&](int32_t point) {
        ox_VECTOR p = mesh->vertices[point];
        ox_VECTOR out{};
        api->TransformPoints(&matrix, &p, &out, 1);
        return out;
    };
    // Every face of the material with three corners or more, all naming points.
    auto eachFace = [&](auto&& corner) {
        // With no per-face materials every face counts. A face without a texture list is passed
        // over.
        for (int f = 0; f < mesh->faceCount; ++f) {
            if (mesh->faceMaterials && mesh->faceMaterials[f] != reinterpret_cast<uintptr_t>(material))
                continue;
            const int count = mesh->FaceLength(f);
            const int32_t* points = mesh->faces ? mesh->faces[f] : nullptr;
            if (count < 3 || !points || !FacePointsInside(mesh, points, count))
                continue;
            int32_t** list = mesh->GetFaceList(f, 900);
            if (!list || !*list)
                continue;
            corner(f, points, count, *list);
        }
    };
    const char* description = "";
    switch (t.projection) {
    // The front projection uses the planar map, and frontWarned_ limits the warning to once per
    // material.
    case 4:
        // Once per material, however many meshes use it.
        if (std::find(frontWarned_.begin(), frontWarned_.end(), material) == frontWarned_.end()) {
            frontWarned_.push_back(material);
            Message(3, "FrontMap not supported, planar map is used");
        }
        [[fallthrough]];
    case 0:
        eachFace([&](int, const int32_t* points, int count, int32_t* tex) {
            for (int k = 0; k < count; ++k)
                tex[k] = PlanarUV(t.axis, toTexture(points[k]), uvPoints);
        });
        description = t.projection == 4 ? "MAP:Front\r\n" : "MAP:Planar\r\n";
        break;
    case 1:
        eachFace([&](int, const int32_t* points, int count, int32_t* tex) {
            for (int k = 0; k < count; ++k)
                tex[k] = CylindricalUV(&t, toTexture(points[k]), uvPoints);
        });
        // FixWrap runs for cylindrical maps, and for spherical ones only on axis 1.
        FixWrap(mesh, 1, uvPoints, material);
        description = "MAP:Cylindrical\r\n";
        break;
    case 2:
        eachFace([&](int, const int32_t* points, int count, int32_t* tex) {
            for (int k = 0; k < count; ++k)
                tex[k] = SphericalUV(&t, toTexture(points[k]), uvPoints);
        });
        if (t.axis == 1)
            FixWrap(mesh, 1, uvPoints, material);
        description = "MAP:Spherical\r\n";
        break;
    case 3:
        eachFace([&](int, const int32_t* points, int count, int32_t* tex) {
            // Each face takes one axis from the normal of its first three corners in texture
            // space, so all its corners are projected onto the same plane.
            const ox_VECTOR a = toTexture(points[0]), b = toTexture(points[1]), c = toTexture(points[2]);
            float n[3] = {0, 0, 0};
            api->GetPlaneNormal(&a, &b, &c, &n[0], &n[1], &n[2]);
            const int axis = DominantAxis(n);
            for (int k = 0; k < count; ++k) {
                const ox_VECTOR p = toTexture(points[k]);
                // Here v is 0.5 minus the up coordinate, which is one less than in the planar map.
                tex[k] = axis == 0   ? AddPair(uvPoints, p.z + 0.5, 0.5 - p.y)
                         : axis == 1 ? AddPair(uvPoints, p.x + 0.5, 0.5 - p.z)
                                     : AddPair(uvPoints, p.x + 0.5, 0.5 - p.y);
            }
        });
        description = "MAP:Cubic\r\n";
        break;
    case 5:
        // Takes the layer as the file gave it, not the checked copy.
        ApplyUVMap(mesh, chosen, material, uvPoints);
        description = "MAP:Uv\r\n";
        break;
    // Other projection numbers add no coordinates and set the empty description.
    default: break;
    }
    // The description is set for every projection that reaches this point.
    material->SetProperty(1, reinterpret_cast<intptr_t>(description));
}
