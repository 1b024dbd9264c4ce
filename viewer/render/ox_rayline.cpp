// Line art: the tracer renders at two or four times the picture's size while it keeps, per pixel,
// the normals, coverage and depth of its camera rays; afterwards an edge pass turns them into an ink
// picture, which is coloured, blended with the shaded image when asked, and reduced into the picture.
#include "ox_message.h"
#include "ox_picture.h"
#include "ox_pictures.h"
#include "ox_raytracer.h"
#include "ox_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace {

// Marks a pixel that no camera ray hit. It equals kOxRayNoHit, so such pixels fail the lineDepth_
// < kNoDepth test and stay out of dmax.
constexpr float kNoDepth = 1e30f;
constexpr float kHalfPi = 1.57079632679f;

}  // namespace

// On every refusal refused_ is set and the render goes no further. Otherwise the caller's picture
// becomes finalPicture_, and rendering goes to a new picture lineScale_ times larger on each side.
void TRayTracer::SetupLineArt() {
    finalPicture_ = picture_;
    picture_ = nullptr;
    lineScale_ = settings_.lineArtAa ? 4 : 2;
    const int w = finalPicture_ ? OxPictureWidth(finalPicture_) : 0;
    const int h = finalPicture_ ? OxPictureHeight(finalPicture_) : 0;
    // The scaled sizes are taken in 64 bits, so a large picture cannot overflow int before the
    // limits are checked. For example, 4000 × 3000 at scale 4 gives 16000 × 12000 = 192 million
    // pixels.
    const uint64_t sw = static_cast<uint64_t>(std::max(w, 0)) * static_cast<uint64_t>(lineScale_);
    const uint64_t sh = static_cast<uint64_t>(std::max(h, 0)) * static_cast<uint64_t>(lineScale_);
    if (!scene_ || sw == 0 || sh == 0 || sw * sh > kMaxLineArtPixels || sw > static_cast<uint64_t>(kOxMaxPictureSide) ||
        sh > static_cast<uint64_t>(kOxMaxPictureSide)) {
        refused_ = true;
        return;
    }
    const size_t pixels = static_cast<size_t>(sw * sh);
    // assign can throw bad_alloc partway through the four buffers; ReleaseLineArt then drops those
    // already filled.
    try {
        lineNormals_.assign(pixels, ox_VECTOR{0, 0, 0});
        lineCoverage_.assign(pixels, 0.0f);
        lineDepth_.assign(pixels, kNoDepth);
        lineSamples_.assign(pixels, 0);
    } catch (const std::bad_alloc&) {
        ReleaseLineArt();
        refused_ = true;
        return;
    }
    picture_ = OxNewPictureSized(static_cast<int>(sw), static_cast<int>(sh), false);
    if (!picture_) {
        ReleaseLineArt();
        refused_ = true;
        return;
    }
    // The viewport takes the scaled size, so camera rays and RecordLineArt work in the render
    // picture's pixels.
    scene_->SetViewportSize(static_cast<int>(sw), static_cast<int>(sh), 1);
    // One plain pass; the 2 × 2 antialias grid applies only when settings_.aa is on.
    adaptive_ = false;
    passes_ = 1;
    aaColumns_ = aaRows_ = 2;
    aaOn_ = settings_.aa != 0;
    // lineArtImage is a percentage. Below 20 (for example 19 gives 0.19), map filtering is
    // switched off. Reflection and shadows are always off in this mode, which Shade relies on when
    // it gathers opacity.
    if (settings_.lineArtImage * 0.01 < 0.2)
        settings_.filterMaps = 0;
    settings_.reflection = 0;
    settings_.shadows = 0;
}

// Does nothing unless lineArt_ is set. After LineArtPost has run, picture_ already equals
// finalPicture_, so only the ink picture and the buffers are freed here.
void TRayTracer::ReleaseLineArt() {
    if (!lineArt_)
        return;
    if (ink_) {
        ink_->Release();
        ink_ = nullptr;
    }
    if (picture_ && picture_ != finalPicture_) {
        // The render picture of a render that never reached its post-processing.
        picture_->Release();
        if (scene_ && finalPicture_)
            scene_->SetViewportSize(OxPictureWidth(finalPicture_), OxPictureHeight(finalPicture_), 1);
    }
    picture_ = finalPicture_;
    // Assigning {} frees each vector's storage, not just its contents.
    lineNormals_ = {};
    lineCoverage_ = {};
    lineDepth_ = {};
    lineSamples_ = {};
}

// The buffers match width_ × height_ only while line art is set up. !(x >= 0) also turns away NaN.
// x or y equal to the size falls on the last column or row.
void TRayTracer::RecordLineArt(float x, float y, const TRay* hit) {
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    if (lineSamples_.size() != static_cast<size_t>(w) * static_cast<size_t>(h) || !(x >= 0) || !(y >= 0))
        return;
    const int px = std::min(static_cast<int>(x), w - 1), py = std::min(static_cast<int>(y), h - 1);
    const size_t i = static_cast<size_t>(py) * w + px;
    // The sample count saturates at UINT16_MAX instead of wrapping.
    if (lineSamples_[i] < UINT16_MAX)
        ++lineSamples_[i];
    // A miss still counts as a sample, so it lowers the coverage averaged in LineArtPost; for
    // example, 2 hits out of 4 give 0.5 with full opacity.
    if (!hit)
        return;
    ox_VECTOR& n = lineNormals_[i];
    n.x += shadeNormal_.x, n.y += shadeNormal_.y, n.z += shadeNormal_.z;
    lineCoverage_[i] += shadeOpacity_;
    // Normal and opacity come from shadeNormal_ and shadeOpacity_ as Shade left them for this ray.
    // Depth is overwritten, so the last hitting sample's distance is kept.
    lineDepth_[i] = hit->hit.distance;
}

TRayTracer::LineArtPixel TRayTracer::LineArtAt(int x, int y) const {
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    if (x < 0 || y < 0 || x >= w || y >= h || lineSamples_.size() != static_cast<size_t>(w) * static_cast<size_t>(h))
        return {0, 0, {0, 0, 0}, kNoDepth};
    const size_t i = static_cast<size_t>(y) * w + x;
    return {lineSamples_[i], lineCoverage_[i], lineNormals_[i], lineDepth_[i]};
}

// x is the cosine between two unit normals, so e = 1 - |x| runs from 0 (parallel) to 1
// (perpendicular), ramping linearly from min to max. With edge 0 (max ≈ 0.5, min ≈ 0.4), normals
// 60° apart give e = 0.5 and weight ≈ 1.
float TRayTracer::EdgeWeight(float x, float min, float max) {
    const float e = 1 - std::fabs(x);
    if (e < min)
        return 0;
    if (e >= max)
        return 1;
    return (e - min) / (max - min);
}

// q is the cosine between the camera ray and the normal. The weight is 0 for |q| ≥ 0.5 and 1 for
// |q| ≤ 0.05, linear between, so |q| = 0.275 gives 0.5.
float TRayTracer::Silhouette(float q) {
    const float h = kHalfPi - std::fabs(q);
    const float low = kHalfPi - 0.5f, high = kHalfPi - 0.05f;
    if (h < low)
        return 0;
    if (h >= high)
        return 1;
    return (h - low) / (high - low);
}

// edge 0 gives max 0.500125 and min 0.4001. edge 100 gives max 0.00025. edge -100 gives max 1 and
// min 0.8. Raising edge lowers both, so smaller normal changes ink.
void TRayTracer::EdgeThresholds(int edge, double* max, double* min) {
    *max = 1 - (edge + 100) * 0.00499875;
    *min = 0.8 * *max;
}

void TRayTracer::LineArtPost() {
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Runs only while the scaled render picture is still separate from finalPicture_ and the
    // buffers are intact, so it works at most once per setup.
    if (!picture_ || picture_ == finalPicture_ || lineSamples_.size() != pixels)
        return;

    // Normalise, and find the farthest hit.
    float dmax = 0;
    // Coverage becomes the mean opacity per sample, and summed normals become unit length. A pixel
    // never hit keeps the zero normal.
    for (size_t i = 0; i < pixels; ++i) {
        if (lineSamples_[i] > 0) {
            lineCoverage_[i] /= lineSamples_[i];
            ox_VECTOR& n = lineNormals_[i];
            const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            if (length > 0)
                n = {n.x / length, n.y / length, n.z / length};
        }
        if (lineDepth_[i] < kNoDepth)
            dmax = std::max(dmax, lineDepth_[i]);
    }
    double maxD, minD;
    EdgeThresholds(settings_.lineArtEdge, &maxD, &minD);
    char message[96];
    std::snprintf(message, sizeof message, "MAX %g MIN %g", maxD, minD);
    OxLogMessageA(kOxMessageNormal, message);
    const float max = static_cast<float>(maxD), min = static_cast<float>(minD);

    if (ink_)
        ink_->Release();
    ink_ = OxNewPicture();
    // An 8-bit grey ink picture at the scaled size. On failure the scaled picture stays as
    // picture_, so ReleaseLineArt can still release it.
    if (!ink_ || !ink_->Create(8, w, h) || !ink_->SetGrayPalette())
        return;  // the render picture stays: the destructor releases it
    // Half the lineArtShadow percentage: for example, 60 weighs silhouettes by 0.3.
    const float shadow = static_cast<float>(settings_.lineArtShadow) * 0.01f * 0.5f;
    static constexpr int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    static constexpr int kDirect[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (int y = 0; y < h; ++y) {
        uint8_t* row = ink_->GetRow(y);
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const ox_VECTOR& n = lineNormals_[i];
            const float cov = lineCoverage_[i], z = lineDepth_[i];
            bool depthEdge = false;
            float ink = 0;
            // Coverage steps with all eight neighbours add ink; a fully covered pixel beside an
            // empty one gains 1. A depth edge needs a difference from dmax/300 up to dmax, so a
            // neighbour with kNoDepth (1e30) never makes one.
            for (const auto& d : kNeighbours) {
                const int nx = x + d[0], ny = y + d[1];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                    continue;
                const size_t j = static_cast<size_t>(ny) * w + nx;
                ink += std::fabs(cov - lineCoverage_[j]);
                const float dz = std::fabs(z - lineDepth_[j]);
                if (dmax / 300 <= dz && dz <= dmax)
                    depthEdge = true;
            }
            // A pixel where nothing was hit has no normal to compare: it is inked only by the
            // coverage step at the border of what was hit.
            if (n.x != 0 || n.y != 0 || n.z != 0)
                for (const auto& d : kDirect) {
                    // A hit pixel's neighbour with a zero normal gives x = 0, hence e = 1 and full
                    // weight.
                    const int nx = x + d[0], ny = y + d[1];
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const ox_VECTOR& m = lineNormals_[static_cast<size_t>(ny) * w + nx];
                    ink += EdgeWeight(n.x * m.x + n.y * m.y + n.z * m.z, min, max);
                }
            // Only covered pixels compare the camera ray through the pixel with their normal.
            if (cov != 0) {
                TRay ray;
                CameraRay(static_cast<float>(x), static_cast<float>(y), &ray);
                const float q = ray.direction.x * n.x + ray.direction.y * n.y + ray.direction.z * n.z;
                if (settings_.lineArtShadow)
                    ink += Silhouette(q) * shadow;
                // Depth edges are inked only on surfaces facing the camera (|q| > 0.7), by |q|;
                // for example, 0.9 adds 0.9.
                if (depthEdge && std::fabs(q) > 0.7f)
                    ink += std::fabs(q);
            }
            // Ink is capped at 1 and inverted: no ink is 255 and full ink is 0.
            ink = std::min(ink, 1.0f);
            row[x] = static_cast<uint8_t>(255 - static_cast<int>(ink * 255));
        }
    }

    // Lines and background in their colours.
    const COLORREF outline = settings_.outlineColor, back = settings_.backColor;
    OxDibView view;
    // The palette is recoloured only when the colours are not black on white. Entry 0 takes the
    // outline colour and entry 255 the background, linear between. RGBQUAD is blue, green, red,
    // hence the order of the GetXValue calls.
    if ((outline != 0 || back != 0xFFFFFF) && OxPictureView(ink_, &view) && view.palette && view.paletteCount >= 256) {
        auto* palette = const_cast<RGBQUAD*>(view.palette);  // the ink picture is ours
        auto mix = [](int o, int b, int i) { return static_cast<BYTE>(o + (b - o) * i / 255); };
        for (int i = 0; i < 256; ++i)
            palette[i] = {mix(GetBValue(outline), GetBValue(back), i), mix(GetGValue(outline), GetGValue(back), i),
                          mix(GetRValue(outline), GetRValue(back), i), 0};
    }

    TPicture* composition = ink_->Clone();
    if (!composition)
        return;
    // g is the shaded image's share: ink brightness × lineArtImage fraction × coverage. With 50
    // percent, white ink and full coverage, g = 0.5. Dark ink gives g near 0, so the line stays.
    if (settings_.lineArtImage) {
        const float b = static_cast<float>(settings_.lineArtImage) * 0.01f;
        for (int y = 0; y < h; ++y) {
            const uint8_t* inkRow = ink_->GetRow(y);
            const uint8_t* shaded = picture_->GetRow(y);
            uint8_t* out = composition->GetRow(y);
            if (!inkRow || !shaded || !out)
                continue;
            for (int x = 0; x < w; ++x) {
                const float g = inkRow[x] * b * lineCoverage_[static_cast<size_t>(y) * w + x] / 255;
                for (int k = 0; k < 3; ++k) {
                    uint8_t& c = out[3 * x + k];
                    c = static_cast<uint8_t>(std::clamp(static_cast<int>(g * shaded[3 * x + k] + (1 - g) * c), 0, 255));
                }
            }
        }
    }
    // The composition is reduced to the final size. Afterwards picture_ and the viewport are back
    // to the caller's picture, which makes later calls of this function return at once.
    OxPictureResampleToTarget(composition, finalPicture_);
    composition->Release();
    picture_->Release();
    picture_ = finalPicture_;
    scene_->SetViewportSize(OxPictureWidth(finalPicture_), OxPictureHeight(finalPicture_), 1);
}
