// What a mesh computes for drawing on top of its render triangles: the cached items a render mode
// needs, the order of opaque and transparent triangles, and lit vertex and triangle colours for
// the software renderer.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ox_camera.h"
#include "ox_light.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_scene.h"

namespace {

ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const ox_VECTOR& a, const ox_VECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
ox_VECTOR Times(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// Clamps to 0..1, then scales and truncates: 0.5 gives 127, 1.2 gives 255 and -0.1 gives 0.
uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); }

// A null material counts as opaque.
bool IsTransparent(const MATERIAL3D* material) { return material && material->transparent; }

// Lights one point with normal n: the diffuse colour, and the colour with the highlight added.
class Lighting {
public:
    // A null light list makes every Light call return the ambient colour only; the list is not
    // owned.
    Lighting(ox_PTRLIST* lights, const ox_VECTOR& eye) : lights_(lights), eye_(eye) {}

    // first gets ambient plus the summed diffuse terms, and second gets first plus the summed
    // highlight. For example, ambient 0.1 plus one light with factor 0.5, colour 1 and diffuse 0.8
    // gives 0.1 + 0.4 = 0.5, stored as 127. With no material, ambient and diffuse are black.
    void Light(const ox_VECTOR& p, const ox_VECTOR& n, const MATERIAL3D* material, bool specular, uint8_t first[3],
               uint8_t second[3]) const {
        const ox_VECTOR& ambient = material ? material->litAmbient : kBlack;
        // With no list, both outputs get the ambient colour. An empty list reaches the loop and
        // ends with the same result.
        if (!lights_) {
            first[0] = second[0] = ToByte(ambient.x);
            first[1] = second[1] = ToByte(ambient.y);
            first[2] = second[2] = ToByte(ambient.z);
            return;
        }
        ox_VECTOR c = ambient;
        const ox_VECTOR diffuse = material ? material->renderDiffuse : kBlack;
        // Null or disabled lights are skipped in both the diffuse and the highlight pass.
        for (int i = 0; i < lights_->Count(); ++i) {
            const auto* light = static_cast<const ox_LIGHT*>(lights_->Get(i));
            if (!light || !light->enabled)
                continue;
            const float f = DiffuseFactor(*light, p, n);
            const ox_VECTOR term = Times(light->renderColour, diffuse);
            c = {c.x + f * term.x, c.y + f * term.y, c.z + f * term.z};
        }
        // second starts as a copy of first, so every early return below leaves both outputs equal.
        first[0] = ToByte(c.x), first[1] = ToByte(c.y), first[2] = ToByte(c.z);
        second[0] = first[0], second[1] = first[1], second[2] = first[2];
        if (!specular || !material)
            return;
        // v must be a unit vector because SpecularFactor adds it to a unit light direction to form
        // the half vector.
        ox_VECTOR v = Sub(eye_, p);
        v.Normalize();
        // A surface facing away from the eye gets no highlight.
        if (Dot(n, v) < 0)
            return;
        ox_VECTOR sum = {0, 0, 0};
        for (int i = 0; i < lights_->Count(); ++i) {
            const auto* light = static_cast<const ox_LIGHT*>(lights_->Get(i));
            if (!light || !light->enabled)
                continue;
            const float f = SpecularFactor(*light, p, n, v, material->specularPower);
            const ox_VECTOR term = Times(light->renderColour, material->renderSpecular);
            sum = {sum.x + f * term.x, sum.y + f * term.y, sum.z + f * term.z};
        }
        // The highlight is added to the already truncated diffuse bytes and clamped. For example,
        // first 200 plus 0.3 gives 200 + 76.5, which clamps to 255.
        const float add[3] = {sum.x, sum.y, sum.z};
        for (int k = 0; k < 3; ++k)
            second[k] = static_cast<uint8_t>(std::clamp(first[k] + add[k] * 255.0f, 0.0f, 255.0f));
    }

private:
    static constexpr ox_VECTOR kBlack = {0, 0, 0};

    // With falloffMode 0 the light reaches the point unchanged; otherwise light.Attenuate gets
    // value, and a false result drops the light.
    static bool Attenuated(const ox_LIGHT& light, const ox_VECTOR& p, float* value) {
        return light.falloffMode == 0 || light.Attenuate(&p, value);
    }

    // Returns the weight of a light's diffuse term, never negative. Spot lights multiply
    // SpotFactor by n·toLight. Infinite lights use n·spotDirection. Beam lights multiply
    // RadiusFalloff by n·spotDirection. Any other kind uses the cosine towards worldPosition, with
    // optional range falloff.
    static float DiffuseFactor(const ox_LIGHT& light, const ox_VECTOR& p, const ox_VECTOR& n) {
        switch (light.kind) {
        case kOxLightSpot: {
            ox_VECTOR toLight = {0, 0, 0};
            const float s = light.SpotFactor(&p, &toLight);
            float d = Dot(n, toLight);
            return s > 0 && d > 0 && Attenuated(light, p, &d) ? s * d : 0;
        }
        case kOxLightInfinite: return std::max(0.0f, Dot(n, light.spotDirection));
        case kOxLightBeam: {
            const float s = light.RadiusFalloff(&p);
            float d = Dot(n, light.spotDirection);
            return s > 0 && d > 0 && Attenuated(light, p, &d) ? s * d : 0;
        }
        default: {
            const ox_VECTOR u = Sub(light.worldPosition, p);
            const float length = u.Length();
            // A light sitting exactly on the point returns 0 instead of dividing by a zero length.
            if (length <= 0)
                return 0;
            float d = Dot(n, u) / length;
            return d > 0 && (light.falloffMode == 0 || light.RangeFalloff(length, &d)) ? d : 0;
        }
        }
    }

    // Highlight weight from the half vector of l and v, raised to power. Point lights aim l at
    // worldPosition; every other kind keeps spotDirection as l. Spot and beam lights return 0
    // outside their cone or radius.
    static float SpecularFactor(const ox_LIGHT& light, const ox_VECTOR& p, const ox_VECTOR& n, const ox_VECTOR& v,
                                float power) {
        ox_VECTOR l = light.spotDirection;
        float spot = 1;
        if (light.kind == kOxLightPoint) {
            l = Sub(light.worldPosition, p);
            l.Normalize();
        } else if (light.kind == kOxLightSpot && (spot = light.SpotFactor(&p, nullptr)) <= 0) {
            return 0;
        } else if (light.kind == kOxLightBeam && light.RadiusFalloff(&p) <= 0) {
            return 0;
        }
        // A light behind the surface gives no highlight, even if the half vector faces the normal.
        if (Dot(n, l) <= 0)
            return 0;
        ox_VECTOR h = {l.x + v.x, l.y + v.y, l.z + v.z};
        h.Normalize();
        float cosine = Dot(n, h);
        // The cut below 0.00001 keeps pow from receiving a zero or negative base.
        if (cosine <= 0.00001f)
            return 0;
        if (light.falloffMode != 0 && !light.Attenuate(&p, &cosine))
            return 0;
        // With a high power, a cosine below 0.8 is negligible: 0.8 to the 50th is about 1.4e-5.
        // The pow call is skipped.
        if (power > 50 && cosine < 0.8f)
            return 0;
        // For example, cosine 0.9 with power 10 gives about 0.35, which is then scaled by the spot
        // factor.
        return std::pow(cosine, power) * spot;
    }

    ox_PTRLIST* lights_;
    ox_VECTOR eye_;
};

}  // namespace

// frame is read as unsigned bit flags. Returns 0 when there are no vertices or mode is outside
// 1..11. The mode picks a base set, frame bits pick variants, and every nonzero result includes
// 0x2240. Example: mode 7, specular, not own transform gives 0x80F | 0x8020 | 0x2240 = 0xAA6F.
int ox_MESH::GetDrawFlags(int mode, int frame) {
    const uint32_t f = static_cast<uint32_t>(frame);
    if (!vertices || vertexCount <= 0 || mode < 1 || mode > 11)
        return 0;
    const bool ownTransform = (f & 0x80000000u) != 0;
    const bool specular = (f & 0x08000000u) != 0;
    uint32_t b = 0;
    switch (mode) {
    case 1:
    case 2:
    // Modes 1 to 3 depend only on the scene's vertexMarkers setting, plus the constant bits.
    case 3: b = ownerScene_ && ownerScene_->Settings().vertexMarkers ? 0x8020 : 0; break;
    case 4: break;
    case 5: b = specular ? 0x1991 : 0x1891; break;
    case 6: b = 0x9; break;
    case 7: b = specular ? 0x80F : 0x80B; break;
    // Modes 8 to 11.
    default: {
        const bool smooth = (f & 0x10000000u) != 0;
        b = smooth && (stateFlags & kOxMeshStateAllSourced) ? 0x1 : 0x801;
        // Modes 10 and 11 add 0x8 to either base.
        if (mode >= 10)
            b |= 0x8;
        // Smooth shading needs the render normals whoever transforms and lights the vertices.
        if (ownTransform) {
            if (smooth)
                b |= 0x10;
            // With its own transform, the lighting bits below are left out; only the
            // smooth-shading bit is kept.
            break;
        }
        if (smooth)
            b |= 0x1010 | 0x80 | (specular ? 0x100 : 0);
        else
            b |= 0x2 | (specular ? 0x4 : 0);
    }
    }
    // Modes 1 to 3 are left out here; they get 0x8020 only from the marker setting above.
    if (!ownTransform && mode >= 4)
        b |= 0x8020;
    return static_cast<int>(b | 0x2240);
}

// A per-face entry at or above 0x10000 is taken as the material pointer. Otherwise the mesh
// material is used, then the scene default; the result can be null. An out-of-range face falls
// back the same way.
MATERIAL3D* ox_MESH::FaceMaterial(int face) const {
    if (faceMaterials && face >= 0 && face < faceCount && faceMaterials[face] >= 0x10000)
        return reinterpret_cast<MATERIAL3D*>(faceMaterials[face]);
    if (material)
        return material;
    return ownerScene_ ? ownerScene_->DefaultMaterial() : nullptr;
}

// With countAll zero, returns 1 at the first element using m, which makes it an existence test.
// Otherwise returns faces plus polylines using m; for example, 3 faces and 1 polyline give 4. The
// comma expression counts before testing countAll.
int ox_MESH::CountMaterialUse(const MATERIAL3D* m, int countAll) const {
    if (!m)
        return 0;
    // An entry below 0x10000 is no material of its own: the element uses the mesh's.
    auto uses = [&](const uintptr_t* entries, int i) {
        return entries && entries[i] >= 0x10000 ? reinterpret_cast<const MATERIAL3D*>(entries[i]) == m : material == m;
    };
    int n = 0;
    for (int f = 0; faces && f < faceCount; ++f)
        if (uses(faceMaterials, f) && (++n, !countAll))
            return 1;
    for (int l = 0; polylines && l < polylineCount; ++l)
        if (uses(lineMaterials, l) && (++n, !countAll))
            return 1;
    return n;
}

void ox_MESH::LocalToWorld(const ox_VECTOR& in, ox_VECTOR* out) const { matrix_.TransformPoint(out, in); }

// Does nothing when either pointer is null or count is not positive.
void ox_MESH::LocalToWorld(const ox_VECTOR* in, ox_VECTOR* out, int count) const {
    for (int i = 0; in && out && i < count; ++i) {
        // Copying the point first lets in and out be the same array.
        const ox_VECTOR p = in[i];
        matrix_.TransformPoint(&out[i], p);
    }
}

// Reorders triangles so that opaque ones come first and transparent ones follow, and sets
// firstTransparent and the opaque/transparent state bits. Whole-mesh opacity below 1 marks
// everything transparent from index 0 without reordering.
void ox_MESH::SortTransparency() {
    if (!triangles || triangleCount <= 0)
        return;
    // Both bits are cleared so that only the result of this pass remains.
    stateFlags &= ~(kOxMeshStateTransparent | kOxMeshStateOpaque);
    if (opacity < 1.0f) {
        firstTransparent = 0;
        stateFlags |= kOxMeshStateTransparent;
        return;
    }
    // Without per-face materials all triangles share one material, so the first triangle decides,
    // as it does for a single triangle. Index -1 makes FaceMaterial fall back to the mesh
    // material.
    if (!faceMaterials || triangleCount == 1) {
        const bool transparent = IsTransparent(FaceMaterial(faceMaterials ? triangles[0].face : -1));
        firstTransparent = transparent ? 0 : -1;
        stateFlags |= transparent ? kOxMeshStateTransparent : kOxMeshStateOpaque;
        return;
    }
    auto transparentAt = [&](int t) { return IsTransparent(FaceMaterial(triangles[t].face)); };
    bool exchanged = false;
    // j scans forward for a transparent triangle and i scans back for an opaque one, and the two
    // are swapped. For example, T O T O becomes O O T T after one swap. The order within each
    // group is not kept.
    int i = triangleCount - 1;
    for (int j = 0; j < i; ++j) {
        if (!transparentAt(j))
            continue;
        while (i > j && transparentAt(i))
            --i;
        if (i <= j)
            break;
        std::swap(triangles[j], triangles[i]);
        exchanged = true;
        --i;
    }
    // After partitioning, firstTransparent is the number of opaque triangles, or -1 when there are
    // none; both state bits are set if both kinds occur.
    firstTransparent = -1;
    for (int t = 0; t < triangleCount; ++t) {
        if (transparentAt(t)) {
            stateFlags |= kOxMeshStateTransparent;
            if (firstTransparent < 0)
                firstTransparent = t;
        } else {
            stateFlags |= kOxMeshStateOpaque;
        }
    }
    // Cached drawing data is invalidated only when some triangle actually moved.
    if (exchanged)
        Invalidate(0x186);
}

// Returns 1 on the first rule that holds: the scene's both-sides setting, the mesh state bit,
// default face flag 0x10 when there are no per-face flags, or a two-sided mesh material when there
// are no per-face materials.
int ox_MESH::IsDoubleSided() {
    if (ownerScene_ && ownerScene_->Settings().bothSides)
        return 1;
    if (stateFlags & kOxMeshStateDoubleSided)
        return 1;
    if (!faceFlags && (defaultFaceFlags & 0x10))
        return 1;
    return !faceMaterials && material && (material->materialFlags & kOxMatTwoSided) ? 1 : 0;
}

// wanted bits 0x180 fill litColours per render vertex, and bits 0x6 fill triangleColours per
// triangle; 0x100 and 0x4 add the highlight to each. Each filled part sets its bits in
// validFlags_.
void ox_MESH::LightColours(uint32_t wanted) {
    if (!triangles || triangleCount <= 0)
        return;
    ox_SCENE* scene = ownerScene_;
    // Without a scene there is no light list, so only ambient colours come out.
    ox_PTRLIST* lights = scene ? scene->GetActiveLights() : nullptr;
    // Without an active camera the eye stays at the origin for highlights.
    ox_VECTOR eye = {0, 0, 0};
    if (scene && scene->GetActiveCamera())
        scene->GetActiveCamera()->GetEye(&eye, 1);
    const Lighting lighting(lights, eye);
    // Vertices are moved by matrix_ only when the mesh is flagged as moved; otherwise local
    // positions are lit directly.
    auto point = [&](int vertex) {
        ox_VECTOR p = vertices[vertex];
        if (stateFlags & kOxMeshStateMoved)
            matrix_.TransformPoint(&p, vertices[vertex]);
        return p;
    };

    if ((wanted & 0x180) && renderVertices && renderVertexCount > 0) {
        // The zeroed buffer is allocated once, sized by renderVertexCount, and reused on later
        // calls.
        if (!litColours)
            litColours = std::calloc(static_cast<size_t>(renderVertexCount), sizeof(ox_LITCOLOUR));
        auto* records = static_cast<ox_LITCOLOUR*>(litColours);
        if (records) {
            // Triangles are walked from last to first, so a render vertex shared by faces of
            // different materials ends with the material of its lowest-numbered triangle.
            for (int t = triangleCount - 1; t >= 0; --t)
                for (int k = 0; k < 3; ++k)
                    records[triangles[t].renderVertices[k]].material = FaceMaterial(triangles[t].face);
            for (int r = 0; r < renderVertexCount; ++r) {
                // A render vertex without a normal is lit with +Z.
                const ox_VECTOR* n = renderVertices[r].normal;
                lighting.Light(point(renderVertices[r].vertex), n ? *n : ox_VECTOR{0, 0, 1}, records[r].material,
                               (wanted & 0x100) != 0, records[r].first, records[r].second);
            }
            validFlags_ |= wanted & 0x180;
        }
    }
    // triangleColours must already exist. Each triangle has 6 bytes: the diffuse RGB, then RGB
    // with highlight.
    if ((wanted & 0x6) && triangleColours) {
        for (int t = 0; t < triangleCount; ++t) {
            const ox_RENDERTRI& tri = triangles[t];
            // tri.corners index the face's own corner list, which holds vertex numbers.
            const int32_t* list = faces[tri.face];
            ox_VECTOR centre = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const ox_VECTOR p = point(list[tri.corners[k]]);
                centre = {centre.x + p.x, centre.y + p.y, centre.z + p.z};
            }
            // The triangle is lit at its centroid; 0.33333334f is the float nearest to 1/3.
            centre = {centre.x * 0.33333334f, centre.y * 0.33333334f, centre.z * 0.33333334f};
            uint8_t* record = triangleColours + static_cast<size_t>(t) * 6;
            lighting.Light(centre, tri.normal, FaceMaterial(tri.face), (wanted & 0x4) != 0, record, record + 3);
        }
        validFlags_ |= wanted & 0x6;
    }
}

// ---- Visibility and projection ------------------------------------------------------------------------

int ox_MESH::TestVisibility(uint32_t flags) {
    // The box test runs only while validFlags_ bit 0x2000 is clear; later calls reuse stateFlags
    // until that bit is cleared elsewhere.
    ox_PROJECTOR* projector = ownerScene_ ? ownerScene_->Projector() : nullptr;
    if (!(validFlags_ & 0x2000)) {
        validFlags_ |= 0x2000;
        // Without vertices or a projector the mesh is marked out of view and 0 is returned.
        if (!vertices || vertexCount <= 0 || !projector) {
            stateFlags &= ~kOxMeshStateInView;
            return 0;
        }
        // ClassifyBox reads viewMatrix_, so it is brought up to date first.
        ox_NODE::Update(kOxValidViewMatrix);
        // Clip code 0 means the box is fully in view, a set 0x4000 bit is treated as out of view,
        // and any other code means the box crosses the view edges.
        clipCode = projector->ClassifyBox(viewMatrix_, boxCorners, 8);
        if (clipCode == 0) {
            stateFlags = (stateFlags & ~kOxMeshStateCrossing) | kOxMeshStateInView;
        } else if (clipCode & 0x4000) {
            stateFlags &= ~kOxMeshStateInView;
            // Flag 0x1000000 lets the caller go on to project a mesh whose box is out of view.
            if (!(flags & 0x1000000))
                return 0;
        } else {
            stateFlags |= kOxMeshStateCrossing | kOxMeshStateInView;
        }
    }
    const bool outside = !(stateFlags & kOxMeshStateInView);
    // Projection is skipped for an out-of-view mesh unless flag 0x1000000 is set; otherwise the
    // result follows the in-view bit as ProjectVertices leaves it.
    if ((outside && !(flags & 0x1000000)) || ProjectVertices(flags))
        return (stateFlags & kOxMeshStateInView) ? 1 : 0;
    return 0;
}

int ox_MESH::ProjectVertices(uint32_t flags) {
    // Without flag 0x20, or with both top flags set, returns 1 without projecting anything.
    if (((flags & 0x80000000u) && (flags & 0x20000000u)) || !(flags & 0x20))
        return 1;
    ox_PROJECTOR* projector = ownerScene_ ? ownerScene_->Projector() : nullptr;
    if (!projector || !vertices || vertexCount <= 0)
        return 0;
    // The screen-point buffer is allocated once, sized by vertexCount.
    if (!projected && !(projected = std::calloc(static_cast<size_t>(vertexCount), sizeof(ox_SCREENPOINT))))
        return 0;
    auto* records = static_cast<ox_SCREENPOINT*>(projected);
    ox_NODE::Update(kOxValidViewMatrix);
    // A mesh not crossing the edges is projected directly and all its clip codes are zeroed.
    if (!(stateFlags & kOxMeshStateCrossing)) {
        projector->ProjectNodePoints(this, vertices, records, vertexCount, sizeof(ox_SCREENPOINT));
        for (int i = 0; i < vertexCount; ++i)
            records[i].clipCode = 0;
        stateFlags |= kOxMeshStateInView;
        validFlags_ |= 0x20;
        return 1;
    }
    // any ORs and all ANDs the clip codes. For example, codes 0x04 and 0x08 give all 0 and any
    // 0x0C, which is the mixed case. Two 0x04 codes give all 0x04, which is out of view.
    int any = 0, all = 0xFF;
    for (int i = 0; i < vertexCount; ++i) {
        ox_VECTOR v;
        viewMatrix_.TransformPoint(&v, vertices[i]);
        records[i].v.f[0] = v.x, records[i].v.f[1] = v.y, records[i].v.f[2] = v.z;
        records[i].clipCode = projector->ClipCode(v);
        any |= records[i].clipCode;
        all &= records[i].clipCode;
    }
    validFlags_ |= 0x20;
    // Only the bits in 0xFC decide here; the lowest two bits of a clip code are ignored.
    if (all & 0xFC) {
        stateFlags &= ~kOxMeshStateInView;
        return 0;
    }
    stateFlags |= kOxMeshStateInView;
    if (any & 0xFC)
        return 1;  // mixed: the points stay in view space for clipped drawing
    // Projection runs in place over the view-space points, stepping by the record size.
    float* first = records[0].v.f;
    projector->ProjectViewPointsStrided(first, vertexCount, sizeof(ox_SCREENPOINT));
    // For integer output, each coordinate is truncated to int32 and its bits are stored in the
    // same slot; memcpy keeps the type pun well defined.
    if (!projector->floatOutput)
        for (int i = 0; i < vertexCount; ++i)
            for (float& c : records[i].v.f) {
                const auto n = static_cast<int32_t>(c);
                std::memcpy(&c, &n, sizeof n);
            }
    // Clearing the crossing bit sends later calls through the direct projection above and stops
    // ComputeScreenRect from skipping.
    stateFlags &= ~kOxMeshStateCrossing;
    return 1;
}

// Sets screenRect to the min x, min y, max x, max y of the eight projected box corners. While
// crossing, it does nothing unless forced. It needs a projector.
void ox_MESH::ComputeScreenRect(bool force) {
    if (!force && (stateFlags & kOxMeshStateCrossing))
        return;
    ox_PROJECTOR* projector = ownerScene_ ? ownerScene_->Projector() : nullptr;
    if (!projector)
        return;
    validFlags_ |= 0x4000;
    ox_SCREENPOINT corners[8];
    projector->ProjectNodePoints(this, boxCorners, corners, 8, sizeof(ox_SCREENPOINT));
    for (int i = 0; i < 8; ++i) {
        float x = corners[i].v.f[0], y = corners[i].v.f[1];
        // Integer coordinates are divided by 256, so 25600 becomes 100.0.
        if (!projector->floatOutput)
            x = static_cast<float>(corners[i].v.n[0]) / 256, y = static_cast<float>(corners[i].v.n[1]) / 256;
        // Corner 0 seeds all four bounds; later corners widen them.
        screenRect[0] = i ? std::min(screenRect[0], x) : x;
        screenRect[1] = i ? std::min(screenRect[1], y) : y;
        screenRect[2] = i ? std::max(screenRect[2], x) : x;
        screenRect[3] = i ? std::max(screenRect[3], y) : y;
    }
}

// ---- Bump tangents ------------------------------------------------------------------------------------

namespace {

// A bump map is present when channel 1 has a picture or a nonempty file name.
bool HasBumpMap(const MATERIAL3D* material) {
    return material && (material->channels[1].picture || material->channels[1].fileName.Length() > 0);
}

// Solves (u, v, 1) * M = position for the three corners: the rows of M are the position's
// derivatives along u and v and its value at (0, 0). 0 when the corners' (u, v) are collinear.
int SolveTextureFrame(const float uv[3][2], const ox_VECTOR p[3], ox_VECTOR* du, ox_VECTOR* dv) {
    // Row k is (u, v, 1) of corner k. The determinant is expanded along the first row.
    const double a[3][3] = {{uv[0][0], uv[0][1], 1}, {uv[1][0], uv[1][1], 1}, {uv[2][0], uv[2][1], 1}};
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // A determinant near zero means the (u, v) corners are collinear and no frame exists.
    if (std::fabs(det) < 1e-20)
        return 0;
    // The first two rows of the inverse: the coefficients of the corners in d/du and d/dv.
    const double inv0[3] = {(a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det, -(a[0][1] * a[2][2] - a[0][2] * a[2][1]) / det,
                            (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det};
    const double inv1[3] = {-(a[1][0] * a[2][2] - a[1][2] * a[2][0]) / det, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det,
                            -(a[0][0] * a[1][2] - a[0][2] * a[1][0]) / det};
    // Applies a row of the inverse to the corner positions. With uv (0,0), (1,0), (0,1), du = p1 -
    // p0 and dv = p2 - p0.
    auto combine = [&](const double w[3]) {
        return ox_VECTOR{static_cast<float>(w[0] * p[0].x + w[1] * p[1].x + w[2] * p[2].x),
                         static_cast<float>(w[0] * p[0].y + w[1] * p[1].y + w[2] * p[2].y),
                         static_cast<float>(w[0] * p[0].z + w[1] * p[1].z + w[2] * p[2].z)};
    };
    *du = combine(inv0);
    *dv = combine(inv1);
    // Only the directions are kept; the lengths are lost by normalising.
    du->Normalize();
    dv->Normalize();
    return 1;
}

}  // namespace

// Writes du then dv, 6 floats per triangle, into bumpTangents. Element size 24 is 6 four-byte
// floats. Flag 0x1 first requires some bump map. Flag 0x2 clears the object-tangent mode bit and
// uses world positions unless points is given. Returns 0 without texture faces or triangles.
int ox_MESH::CreateBumpTangents(int flags, const ox_VECTOR* points) {
    if (!texFaces || !triangles || triangleCount <= 0)
        return 0;
    if (flags & 0x1) {
        bool any = false;
        // With per-face materials every face is checked; otherwise the mesh material is checked
        // once.
        for (int f = 0; !any && f < (faceMaterials ? faceCount : 1); ++f)
            any = HasBumpMap(faceMaterials ? FaceMaterial(f) : material);
        if (!any)
            return 0;
    }
    modeFlags = (flags & 0x2) ? (modeFlags & ~kOxMeshModeObjectTangents) : (modeFlags | kOxMeshModeObjectTangents);
    if (!CreateCountArray(kOxArrBumpTangents, triangleCount, 0, 24) || !bumpTangents)
        return 0;
    // world must outlive the loop, because points may point into it.
    std::vector<ox_VECTOR> world;
    if (!points && (flags & 0x2) && !matrix_.IsIdentity()) {
        world.resize(static_cast<size_t>(vertexCount));
        for (int i = 0; i < vertexCount; ++i)
            matrix_.TransformPoint(&world[i], vertices[i]);
        points = world.data();
    }
    if (!points)
        points = vertices;
    MATERIAL3D* current = nullptr;
    int32_t** uvFaces = nullptr;
    float* uvs = nullptr;
    for (int t = 0; t < triangleCount; ++t) {
        const ox_RENDERTRI& tri = triangles[t];
        MATERIAL3D* m = FaceMaterial(tri.face);
        // The texture channel is looked up again only when the material changes between
        // consecutive triangles. t == 0 forces the first lookup even when that material is null,
        // like the starting value.
        if (m != current || t == 0) {
            current = m;
            uvFaces = nullptr;
            uvs = nullptr;
            if (!m || !GetTexChannel(m->channels[1].texChannel, &uvFaces, &uvs))
                uvFaces = nullptr;
        }
        ox_VECTOR du = {0, 0, 0}, dv = {0, 0, 0};
        // Triangles without a texture list for their face keep zero tangents, as do degenerate
        // ones below.
        if (uvFaces && uvs && uvFaces[tri.face]) {
            float uv[3][2];
            ox_VECTOR p[3];
            for (int k = 0; k < 3; ++k) {
                const float* raw = uvs + 2 * static_cast<ptrdiff_t>(uvFaces[tri.face][tri.corners[k]]);
                // Each corner's raw coordinate passes through the material's texture transform
                // before solving.
                current->TransformTexCoord(raw, uv[k], 1);
                p[k] = points[faces[tri.face][tri.corners[k]]];
            }
            if (!SolveTextureFrame(uv, p, &du, &dv))
                du = dv = {0, 0, 0};
        }
        float* out = bumpTangents + 6 * static_cast<ptrdiff_t>(t);
        out[0] = du.x, out[1] = du.y, out[2] = du.z;
        out[3] = dv.x, out[4] = dv.y, out[5] = dv.z;
    }
    return 1;
}
