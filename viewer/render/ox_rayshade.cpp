// What the tracer does with one ray: the nearest triangle, the surface there, its lights, shadows,
// and the reflected and transmitted rays that follow.
#include "ox_light.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_meshtex_internal.h"
#include "ox_picture.h"
#include "ox_pictures.h"
#include "ox_ray_internal.h"
#include "ox_raytracer.h"
#include "ox_scene.h"

#include <algorithm>
#include <cmath>

namespace {

// kPi is used to turn reflection directions into map coordinates.
constexpr float kPi = 3.14159265358979f;
// A shadow ray gives up after this many transparent occluders (coplanar faces could otherwise
// hand it back and forth forever); the light then counts as reaching the point.
constexpr int kMaxOccluders = 256;

// Small vector helpers for this file; Mul is component by component, as used for colours.
float Dot(const ox_VECTOR& a, const ox_VECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
ox_VECTOR Scale(const ox_VECTOR& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
ox_VECTOR Add(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
ox_VECTOR Mul(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
ox_VECTOR Unit(ox_VECTOR v) {
    v.Normalize();
    return v;
}
// Rec. 601 luma weights, used wherever a map's colour drives a scalar.
float Luminance(const float c[3]) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }
// g = 0 gives 2, g = 0.5 gives 64, g = 1 gives 2048.
float GlossToSpecularPower(float g) { return 2 * std::exp2(10 * g); }

// Each channel of the material, in the order they are applied.
constexpr int kChannelOrder[] = {0, 6, 7, 5, 8, 9, 2, 1};

}  // namespace

// meshIndex must lie within meshes_; it is used without a check.
const TRayTracer::MeshData& TRayTracer::DataOf(const TRayTriangle& triangle) const {
    return meshes_[triangle.meshIndex];
}

// A primary ray with a screen-cell list tests every entry in it. Each hit shortens
// ray.hit.distance, so the last one accepted is the nearest. Without a list the spatial structure
// decides, or nothing is found when there is none.
const TRayTriangle* TRayTracer::FindNearest(TRay& ray) const {
    if (!ray.candidates) {
        const TRaySpatial* spatial = Spatial();
        return spatial ? spatial->FindNearest(ray) : nullptr;
    }
    const TRayTriangle* found = nullptr;
    for (const TRayCandidate* c = ray.candidates; c; c = c->next)
        if (OxRayIntersect(ray, *c->triangle, epsilon_))
            found = c->triangle;
    return found;
}

// The depth is checked before it is raised and restored afterwards, so Shade sees depth 1 for a
// camera ray started at 0. Children copy that raised depth, so each level of nesting counts once.
int TRayTracer::Trace(TRay& ray) {
    if (ray.depth > kMaxDepth)
        return 0;
    ++ray.depth;
    const TRayTriangle* hit = FindNearest(ray);
    if (hit)
        Shade(ray, *hit);
    --ray.depth;
    return hit ? 1 : 0;
}

// Interpolates the three corners' texture coordinates with the hit's weights. It fails for bare
// triangles (no tri), a channel that cannot load, or any corner without a coordinate index.
int TRayTracer::TexCoordsAt(const TRayHit& hit, const TRayTriangle& triangle, int channel, float* u, float* v) const {
    TMeshTexChannel tex;
    if (!triangle.tri || !tex.Load(triangle.mesh, channel))
        return 0;
    float su = 0, sv = 0;
    for (int k = 0; k < 3; ++k) {
        const int index = tex.Index(triangle.mesh, triangle.tri->face, triangle.tri->corners[k]);
        if (index < 0)
            return 0;
        su += hit.weights[k] * tex.coords[2 * static_cast<ptrdiff_t>(index)];
        sv += hit.weights[k] * tex.coords[2 * static_cast<ptrdiff_t>(index) + 1];
    }
    *u = su;
    *v = sv;
    return 1;
}

int TRayTracer::SampleChannel(MATERIAL3D* material, int channel, float u, float v, float texel[4]) const {
    const ox_TEXCHANNEL& c = material->channels[channel];
    if (!c.picture)
        return 0;
    ox_TEXSAMPLE sample = {};
    sample.u = u;
    sample.v = v;
    // Channel flag 0x1 stops wrapping in u and 0x2 in v; filterMaps turns on bilinear sampling.
    sample.flags = ((c.flags & 0x1) ? 0u : uint32_t{kOxSampleWrapU}) | ((c.flags & 0x2) ? 0u : uint32_t{kOxSampleWrapV}) |
                   (settings_.filterMaps ? uint32_t{kOxSampleBilinear} : 0u);
    if (!OxSampleTexture(c.picture, &sample))
        return 0;
    for (int k = 0; k < 3; ++k)
        texel[k] = (c.flags & 0x20) ? std::clamp(1 - sample.colour[k], 0.0f, 1.0f) : sample.colour[k];
    texel[3] = sample.alpha;
    return 1;
}

// Coordinates are reloaded only when a channel names a different coordinate set than the previous
// one. Starting at -2 forces the first load, since negative sets are skipped. A failed load is
// remembered too, so later channels on the same set are skipped.
void TRayTracer::ApplyChannels(const TRay& ray, const TRayTriangle& triangle, TRaySurface* s) {
    MATERIAL3D* m = s->material;
    int lastCoordChannel = -2;
    bool haveCoords = false;
    float u0 = 0, v0 = 0;
    for (int channel : kChannelOrder) {
        const ox_TEXCHANNEL& c = m->channels[channel];
        if (!c.picture || c.texChannel < 0)
            continue;
        if (c.texChannel != lastCoordChannel) {
            lastCoordChannel = c.texChannel;
            haveCoords = TexCoordsAt(ray.hit, triangle, c.texChannel, &u0, &v0) != 0;
        }
        if (!haveCoords)
            continue;
        const float raw[2] = {u0, v0};
        float uv[2];
        m->TransformTexCoord(raw, uv, channel);
        const float a = c.amount;
        // The bump channel tilts the normal against the triangle's two tangents, taken six floats
        // per triangle, by the map's gradient times 4 × amount. The normal is then renormalised.
        if (channel == 1) {
            const float* tangents = triangle.mesh->bumpTangents;
            if (!tangents || triangle.triangleIndex >= triangle.mesh->triangleCount)
                continue;
            ox_TEXSAMPLE sample = {};
            sample.u = uv[0];
            sample.v = uv[1];
            sample.flags = ((c.flags & 0x1) ? 0u : uint32_t{kOxSampleWrapU}) |
                           ((c.flags & 0x2) ? 0u : uint32_t{kOxSampleWrapV}) |
                           (settings_.filterMaps ? uint32_t{kOxSampleBilinear} : 0u);
            if (!OxSampleGradient(c.picture, &sample))
                continue;
            const float* t = tangents + 6 * static_cast<ptrdiff_t>(triangle.triangleIndex);
            const float k = 4 * a;
            const ox_VECTOR T = {t[0], t[1], t[2]}, U = {t[3], t[4], t[5]};
            s->normal = Unit(Sub(s->normal, Add(Scale(T, k * sample.colour[0]), Scale(U, k * sample.colour[1]))));
            continue;
        }
        float texel[4];
        if (!SampleChannel(m, channel, uv[0], uv[1], texel))
            continue;
        const ox_VECTOR colour = {texel[0], texel[1], texel[2]};
        const float L = Luminance(texel);
        // SplitMapColour splits the target into a part kept as it is and a part the texel colour
        // multiplies.
        auto mapped = [&](ox_VECTOR* target) {
            ox_VECTOR colourPart, mapPart;
            m->SplitMapColour(channel, target, &colourPart, &mapPart);
            *target = Add(Mul(colour, mapPart), colourPart);
        };
        switch (channel) {
        case 0:
            mapped(&s->diffuse);
            // Without a specular map and with flag 0x10, the diffuse texel also tints the specular
            // colour. Texel alpha always scales opacity.
            if (!m->channels[5].picture && (c.flags & 0x10))
                s->specular = Mul(s->specular, colour);
            s->opacity *= texel[3];
            break;
        case 6: mapped(&s->ambient); break;
        case 7: mapped(&s->emissive); break;
        case 5: mapped(&s->specular); break;
        // Scalar maps blend the old value toward the map's luminance by amount: level 1, L 0.6 and
        // amount 0.25 give 0.75 + 0.15 = 0.9. Above 1 the old value drops out and L × amount can
        // exceed L.
        case 8: s->level = (1 - std::min(a, 1.0f)) * s->level + L * a; break;
        case 9: s->power = (1 - std::min(a, 1.0f)) * s->power + GlossToSpecularPower(L) * a; break;
        case 2: s->opacity = (1 - std::min(a, 1.0f)) * s->opacity + L * a; break;
        default: break;
        }
    }
}

// Without a material the surface is white with no specular or reflection. Opacity is always the
// mesh's times the material's.
void TRayTracer::SurfaceAt(const TRay& ray, const TRayTriangle& triangle, TRaySurface* s) {
    ox_MESH* mesh = triangle.mesh;
    const ox_RENDERTRI* rt = triangle.tri;
    MATERIAL3D* m = mesh && rt ? mesh->FaceMaterial(rt->face) : nullptr;
    s->material = m;
    const ox_VECTOR white = {1, 1, 1};
    s->ambient = m ? m->ambient : white;
    s->diffuse = m ? m->diffuse : white;
    s->specular = m ? m->specular : ox_VECTOR{0, 0, 0};
    s->emissive = m ? m->emissive : ox_VECTOR{0, 0, 0};
    s->power = m ? m->specularPower : 0;
    s->level = m ? m->specularLevel : 1;
    s->reflection = m ? m->reflection : 0;
    s->refractiveIndex = m ? m->refractiveIndex : 1;
    s->opacity = (mesh ? mesh->opacity : 1) * (m ? m->opacity : 1);

    // The smooth normal from the render vertices, else the face plane's.
    s->normal = triangle.normal;
    // The smooth normal is used only when all three render vertices are in range and have normals;
    // otherwise the face plane's normal stays.
    if (mesh && rt && mesh->renderVertices) {
        ox_VECTOR n = {0, 0, 0};
        bool usable = true;
        for (int k = 0; k < 3 && usable; ++k) {
            const int32_t rv = rt->renderVertices[k];
            usable = rv >= 0 && rv < mesh->renderVertexCount && mesh->renderVertices[rv].normal;
            if (usable)
                n = Add(n, Scale(*mesh->renderVertices[rv].normal, ray.hit.weights[k]));
        }
        if (usable && Dot(n, n) > 0)
            s->normal = Unit(n);
    }
    // Flipped triangles are shaded from behind, so the normal is reversed before the bump channel
    // perturbs it.
    if (triangle.flags & kOxRayFlipped)
        s->normal = Scale(s->normal, -1);

    if (m)
        ApplyChannels(ray, triangle, s);

    // Vertex colours light the surface by themselves.
    if (mesh && rt) {
        const int face = rt->face;
        // Per-face colours replace emissive outright. Otherwise per-corner colours are
        // interpolated, and vertex alpha scales opacity. Any corner out of range leaves both as
        // they were.
        if (mesh->faceColours) {
            s->emissive = mesh->faceColours[face];
        } else if (mesh->colours && mesh->colourFaces && mesh->colourFaces[face]) {
            const int32_t* list = mesh->colourFaces[face];
            const int length = mesh->FaceLength(face);
            ox_VECTOR c = {0, 0, 0};
            float alpha = 0;
            bool usable = true;
            for (int k = 0; k < 3 && usable; ++k) {
                const int corner = rt->corners[k];
                const int32_t index = corner >= 0 && corner < length ? list[corner] : -1;
                usable = index >= 0 && index < mesh->colourCount;
                if (usable) {
                    c = Add(c, Scale(mesh->colours[index], ray.hit.weights[k]));
                    if (mesh->vertexAlpha)
                        alpha += mesh->vertexAlpha[index] * ray.hit.weights[k];
                }
            }
            if (usable) {
                s->emissive = c;
                if (mesh->vertexAlpha)
                    s->opacity *= alpha;
            }
        }
    }
    // Specular is scaled by the level only now, after any level map has changed it. ambientTerm
    // adds the scene's ambient light times the ambient colour, the scene colour and emissive.
    s->specular = Scale(s->specular, s->level);
    s->ambientTerm = Add(Add(Mul(s->ambient, scene_->AmbientColour()), scene_->Colour32()), s->emissive);
}

int TRayTracer::LightAt(const ox_LIGHT& light, const ox_VECTOR& point, ox_VECTOR* L, float* I) const {
    if (!light.enabled)
        return 0;
    auto inRange = [&](float* intensity) {
        if (light.falloffMode == 0)
            return true;
        const ox_VECTOR d = Sub(light.worldPosition, point);
        return light.RangeFalloff(std::sqrt(Dot(d, d)), intensity) != 0;
    };
    switch (light.kind) {
    case kOxLightSpot:
        *I = light.SpotFactor(&point, L);
        return *I > 0 && inRange(I) && *I > 0;
    case kOxLightInfinite:
        *L = light.spotDirection;
        *I = 1;
        return 1;
    case kOxLightBeam:
        *I = light.RadiusFalloff(&point);
        *L = light.spotDirection;
        return *I > 0 && inRange(I) && *I > 0;
    case kOxLightPoint:
    default: {
        const ox_VECTOR d = Sub(light.worldPosition, point);
        // A point exactly at the light has no direction and gets no light.
        if (Dot(d, d) == 0)
            return 0;
        *L = Unit(d);
        *I = 1;
        return inRange(I) && *I > 0;
    }
    }
}

// Returns 1 when the light is blocked. Returns 0 when it gets through, with colour scaled by each
// transparent occluder's pass. Two occluders of opacity 0.5 leave a quarter of the light; an
// opaque one gives pass 0 and returns 1 at once.
int TRayTracer::Shadow(const ox_LIGHT& light, const TRayTriangle& triangle, const ox_VECTOR& point, float colour[3]) {
    const bool infinite = light.kind == kOxLightInfinite;
    TRay ray;
    ray.shadow = true;
    ray.origin = point;
    // The shadow ray never hits the surface it starts on. For lights with a position, the limit
    // stops it at the light, so triangles behind the light do not count.
    ray.hit.exclude = &triangle;
    if (infinite) {
        ray.direction = Unit(light.spotDirection);
    } else {
        const ox_VECTOR d = Sub(light.worldPosition, point);
        const float distance = std::sqrt(Dot(d, d));
        if (!(distance > 0))
            return 0;
        ray.direction = Scale(d, 1 / distance);
        ray.limit = distance;
    }
    float transmission = 1;
    const TRaySpatial* spatial = Spatial();
    for (int occluders = 0; occluders < kMaxOccluders; ++occluders) {
        ++counters_.shadow;
        const TRayTriangle* occluder = spatial ? spatial->FindNearest(ray) : nullptr;
        if (!occluder)
            return 0;
        ox_MESH* mesh = occluder->mesh;
        MATERIAL3D* m = mesh && occluder->tri ? mesh->FaceMaterial(occluder->tri->face) : nullptr;
        float b = (mesh ? mesh->opacity : 1) * (m ? m->opacity : 1);
        // An alpha-textured occluder's opacity becomes the opacity map's luminance × amount × its
        // plain opacity, when the map can be sampled there.
        if ((occluder->flags & kOxRayAlphaTextured) && m && m->channels[2].picture) {
            const ox_TEXCHANNEL& c = m->channels[2];
            float u, v, texel[4];
            if (c.texChannel >= 0 && TexCoordsAt(ray.hit, *occluder, c.texChannel, &u, &v)) {
                const float raw[2] = {u, v};
                float uv[2];
                m->TransformTexCoord(raw, uv, 2);
                if (SampleChannel(m, 2, uv[0], uv[1], texel))
                    b = Luminance(texel) * c.amount * b;
            }
        }
        // Each occluder's transmission scales the light once; the running product decides when
        // nothing gets through any more.
        const float pass = std::clamp(1 - b, 0.0f, 1.0f);
        transmission *= pass;
        for (int k = 0; k < 3; ++k)
            colour[k] *= pass;
        if (transmission < 0.001f)
            return 1;
        const ox_VECTOR from = ray.hit.point;
        ray.origin = from;
        // The hit is reset so the next search starts with no distance. It then continues from this
        // occluder's hit point, excluding the occluder.
        ray.hit = TRayHit{};
        ray.hit.exclude = occluder;
        if (!infinite) {
            const ox_VECTOR d = Sub(light.worldPosition, from);
            ray.limit = std::sqrt(Dot(d, d));
            if (!(ray.limit > 0))
                return 0;
        }
    }
    return 0;
}

void TRayTracer::Shade(TRay& ray, const TRayTriangle& triangle) {
    TRaySurface s;
    SurfaceAt(ray, triangle, &s);
    const ox_VECTOR D = ray.direction;
    const ox_VECTOR P = ray.hit.point;
    const ox_VECTOR N = s.normal;
    // cosNV > 0 means the ray meets the surface's front.
    const float cosNV = -Dot(N, D);
    const bool front = cosNV > 0;
    const float w = ray.weight;

    ox_VECTOR sum = s.ambientTerm;
    for (int i = 0; lights_ && i < lights_->Count(); ++i) {
        const auto* light = static_cast<const ox_LIGHT*>(lights_->Get(i));
        ox_VECTOR L;
        float I;
        if (!light || !LightAt(*light, P, &L, &I))
            continue;
        const float cosNL = Dot(N, L);
        // Lights behind the surface add nothing, not even through shadows.
        if (!(cosNL > 0))
            continue;
        float lc[3] = {light->renderColour.x, light->renderColour.y, light->renderColour.z};
        // Shadows need the setting, a light that casts them and a triangle that receives them. A
        // light that gets through uses the colour Shadow dimmed.
        if (settings_.shadows && (light->Flags() & kOxNodeCastsShadows) && (triangle.flags & kOxRayReceivesShadows) &&
            Shadow(*light, triangle, P, lc))
            continue;
        const ox_VECTOR Lc = {lc[0], lc[1], lc[2]};
        sum = Add(sum, Scale(Mul(s.diffuse, Lc), cosNL * I));
        if (front) {
            const float cosNH = Dot(N, Unit(Sub(L, D)));
            // With a power above 50 and cosNH below 0.8, the term is skipped: 0.8 to the power 51
            // is about 1.1e-5.
            if (cosNH > 0 && (cosNH >= 0.8f || s.power <= 50))
                sum = Add(sum, Scale(Mul(s.specular, Lc), std::pow(cosNH, s.power) * I));
        }
    }

    // Contributions of child rays and of the reflection map carry their weight once: they are
    // added after the surface's own colour has been weighted.
    ox_VECTOR extra = {0, 0, 0};
    // R is the mirror direction of D about N.
    const ox_VECTOR R = Unit(Sub(D, Scale(N, 2 * Dot(N, D))));
    MATERIAL3D* m = s.material;
    // A reflection map (channel 3) takes the place of a traced reflection. u comes from R's angle
    // to -z (R = (0, 0, -1) gives u = 0.5) and v from its angle in the x-y plane.
    if (m && m->channels[3].picture) {
        const float a = m->channels[3].amount * w;
        float texel[4];
        if (a > kMinWeight &&
            SampleChannel(m, 3, std::acos(std::clamp(-R.z, -1.0f, 1.0f)) / kPi + 0.5f,
                          static_cast<float>(AngleOfVector(R.x, R.y) / (2 * kPi)) + 0.5f, texel))
            extra = Add(extra, Scale({texel[0], texel[1], texel[2]}, a));
    } else if (settings_.reflection) {
        // The traced reflection's weight is reflection × w; below kMinWeight no child is traced.
        const float a = s.reflection * w;
        if (a > kMinWeight) {
            TRay child;
            child.origin = P;
            child.direction = R;
            child.weight = a;
            child.depth = ray.depth;
            child.imageX = ray.imageX;
            child.imageY = ray.imageY;
            child.refractiveIndex = ray.refractiveIndex;
            child.hit.exclude = &triangle;
            ++counters_.secondary;
            if (Trace(child))
                extra = Add(extra, {child.colour[0], child.colour[1], child.colour[2]});
        }
    }

    // own is this surface's share of the ray, its weight times opacity; extra is added unscaled.
    const float own = w * s.opacity;
    if (lineArt_) {
        // What the line art keeps of a camera ray: the first surface's normal and the opacity
        // gathered along the ray (reflection is off in that mode, so every ray here continues it).
        if (ray.depth == 1)
            shadeNormal_ = N;
        // shadeOpacity_ sums own over the camera ray and its transmitted children, so it grows by
        // each surface's weighted opacity.
        shadeOpacity_ += own;
    }
    ox_VECTOR colour = Add(Scale(sum, own), extra);

    if (s.opacity < 1) {
        // The transmitted share: for example, opacity 0.3 at weight 1 leaves 0.7.
        const float t = (1 - s.opacity) * w;
        TRay child;
        bool traced = false;
        if (settings_.refraction) {
            if (t > kMinWeight) {
                const float nt = front ? s.refractiveIndex : 1.0f;
                // e is the ratio of refractive indices across the surface, and k is 1 - e²·sin² of
                // the incidence. e = 1.5 with cos² = 0.5 gives k = -0.125, which is total internal
                // reflection: no child is traced.
                const float e = nt != 0 ? ray.refractiveIndex / nt : 1.0f;
                const float k = e * e * (cosNV * cosNV - 1) + 1;
                if (k > kMinWeight) {
                    child.origin = P;
                    child.direction = Unit(Add(Scale(N, e * cosNV - std::sqrt(k)), Scale(D, e)));
                    child.weight = t;
                    child.depth = ray.depth;
                    child.refractiveIndex = front ? nt : 1.0f;
                    traced = true;
                }
            }
        } else {
            // Without refraction the ray continues straight on and keeps its screen-cell list, so
            // a primary ray stays with the same candidates.
            child.origin = P;
            child.direction = D;
            child.weight = t;
            child.depth = ray.depth;
            child.refractiveIndex = ray.refractiveIndex;
            child.candidates = ray.candidates;
            traced = true;
        }
        if (traced) {
            child.imageX = ray.imageX;
            child.imageY = ray.imageY;
            child.hit.exclude = &triangle;
            ++counters_.secondary;
            if (Trace(child)) {
                colour = Add(colour, {child.colour[0], child.colour[1], child.colour[2]});
            } else if (ray.depth == 1) {
                float bg[3];
                Background(ray.imageX, ray.imageY, bg);
                colour = Add(colour, Scale({bg[0], bg[1], bg[2]}, t));
            }
        }
    }
    // The caller reads the result from ray.colour; Trace's parents add it to their own colour.
    ray.colour[0] = colour.x;
    ray.colour[1] = colour.y;
    ray.colour[2] = colour.z;
}
