/*
 * Checks and copies rational B-spline surfaces, evaluates them, and turns them into one triangle
 * mesh. AddSurface passes the caller's arrays through Assign, which stores each control point
 * premultiplied by its weight and flags points whose weight is not positive. Begin empties the
 * list, so the expected order is Begin, AddSurface for each surface, then CreateNode. CreateNode
 * has every surface Tessellate into shared vertex and triangle lists. Tessellate cuts each nonzero
 * knot span into equal steps, evaluates that grid through EvaluateGrid, which builds basis
 * functions per parameter value with MakeSample, and keeps only the cells whose spans hold no bad
 * weight.
 */
#include "oxext_nurbs.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ox_api.h"
#include "ox_mesh.h"
#include "ox_scene.h"

namespace oxext {

namespace {

// Bounds both orders; the Sample basis array and the left and right scratch arrays hold this many
// values.
constexpr int kMaxOrder = 16;
// Message level passed to AddMessageA with each refusal.
constexpr int kWarning = 2;

// Also rejects NaN and infinite knots, since isfinite fails for them.
bool Nondecreasing(const double* knots, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(knots[i]) || (i > 0 && knots[i] < knots[i - 1]))
            return false;
    return true;
}

}  // namespace

bool NurbsSurface::Assign(int countV, const double* knotsV, int countU, const double* knotsU, int rowStride,
                          int pointSize, const double* points, int orderU, int orderV, const char** why) {
    const char* reason = nullptr;
    if (orderU < 1 || orderU > kMaxOrder || orderV < 1 || orderV > kMaxOrder)
        reason = "order outside 1 to 16";
    else if (!knotsU || !knotsV || !points || pointSize < 4 || rowStride < pointSize)
        reason = "no points, or a point size below 4 or a row shorter than a point";
    else if (countU != rowStride / pointSize + orderU || countU - orderU < orderU)
        reason = "first-direction knot count is not points + order";
    else if (countV - orderV < orderV)
        reason = "second-direction knot count is not points + order";
    else if (!Nondecreasing(knotsU, countU) || !Nondecreasing(knotsV, countV))
        reason = "knots decrease";
    else if (!(knotsU[orderU - 1] < knotsU[countU - orderU]) || !(knotsV[orderV - 1] < knotsV[countV - orderV]))
        reason = "no knot span of nonzero length";
    if (reason) {
        if (why)
            *why = reason;
        return false;
    }
    orderU_ = orderU;
    orderV_ = orderV;
    // Control point counts per direction; the domain ends at knots[n], which is knots[count -
    // order].
    nu_ = countU - orderU;
    nv_ = countV - orderV;
    knotsU_.assign(knotsU, knotsU + countU);
    knotsV_.assign(knotsV, knotsV + countV);
    points_.assign(static_cast<size_t>(nu_) * nv_ * 4, 0.0);
    badWeight_.assign(static_cast<size_t>(nu_) * nv_, 0);
    for (int j = 0; j < nv_; ++j)
        for (int i = 0; i < nu_; ++i) {
            // Row j starts j * rowStride doubles in, and point i of that row i * pointSize doubles
            // further; only its first four values are read.
            const double* p = points + static_cast<size_t>(j) * rowStride + static_cast<size_t>(i) * pointSize;
            const size_t at = static_cast<size_t>(j) * nu_ + i;
            const double w = p[3];
            double* h = &points_[at * 4];
            // The negated test also catches NaN, because every comparison with NaN is false.
            if (!(w > 0) || !std::isfinite(w)) {
                badWeight_[at] = 1;
                continue;  // contributes nothing; the spans it shapes are left out
            }
            h[0] = p[0] * w;
            h[1] = p[1] * w;
            h[2] = p[2] * w;
            h[3] = w;
        }
    return true;
}

double NurbsSurface::DomainMin(int direction) const {
    return direction == 0 ? knotsU_[orderU_ - 1] : knotsV_[orderV_ - 1];
}

// Since nu_ = countU - orderU, this is the knot Assign checked to lie above DomainMin.
double NurbsSurface::DomainMax(int direction) const { return direction == 0 ? knotsU_[nu_] : knotsV_[nv_]; }

NurbsSurface::Sample NurbsSurface::MakeSample(int direction, double t) const {
    const std::vector<double>& k = direction == 0 ? knotsU_ : knotsV_;
    const int n = direction == 0 ? nu_ : nv_;
    const int p = (direction == 0 ? orderU_ : orderV_) - 1;
    // The knot search picks k[span] <= t < k[span + 1]; with cubic knots 0,0,0,0,1,2,2,2,2 (p 3, n
    // 5) and t 1.5, the first knot above t is k[5], so span is 4.
    t = std::clamp(t, k[p], k[n]);
    // The last span of nonzero length whose start is at or before t.
    int span = n - 1;
    if (t < k[n]) {
        span = static_cast<int>(std::upper_bound(k.begin() + p, k.begin() + n + 1, t) - k.begin()) - 1;
    } else {
        // At the domain's end no knot lies above t, so the span steps back over trailing
        // zero-length spans to the last one of nonzero length.
        while (span > p && !(k[span] < k[span + 1]))
            --span;
    }
    return MakeSampleInSpan(direction, t, span);
}

NurbsSurface::Sample NurbsSurface::MakeSampleInSpan(int direction, double t, int span) const {
    const std::vector<double>& k = direction == 0 ? knotsU_ : knotsV_;
    const int p = (direction == 0 ? orderU_ : orderV_) - 1;
    Sample s{};
    s.t = t;
    s.span = span;
    double left[kMaxOrder], right[kMaxOrder];
    s.basis[0] = 1;
    // Builds the p + 1 basis functions that are nonzero in the span one degree at a time; basis[r]
    // weights control point span - p + r, and together they sum to 1.
    for (int j = 1; j <= p; ++j) {
        left[j] = t - k[span + 1 - j];
        right[j] = k[span + j] - t;
        double saved = 0;
        for (int r = 0; r < j; ++r) {
            // Never zero: the span itself has nonzero length and lies inside every such interval.
            const double temp = s.basis[r] / (right[r + 1] + left[j - r]);
            s.basis[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        s.basis[j] = saved;
    }
    return s;
}

bool NurbsSurface::SpanHasBadWeight(int spanU, int spanV) const {
    for (int j = spanV - orderV_ + 1; j <= spanV; ++j)
        for (int i = spanU - orderU_ + 1; i <= spanU; ++i)
            if (badWeight_[static_cast<size_t>(j) * nu_ + i])
                return true;
    return false;
}

bool NurbsSurface::Combine(const Sample& su, const Sample& sv, double out[3]) const {
    double h[4] = {0, 0, 0, 0};
    for (int j = 0; j < orderV_; ++j) {
        // The orderU by orderV block of control points that shape this span starts at point
        // (su.span - orderU + 1, sv.span - orderV + 1).
        const double* row = &points_[(static_cast<size_t>(sv.span - orderV_ + 1 + j) * nu_ + su.span - orderU_ + 1) * 4];
        double r[4] = {0, 0, 0, 0};
        for (int i = 0; i < orderU_; ++i)
            for (int c = 0; c < 4; ++c)
                r[c] += su.basis[i] * row[i * 4 + c];
        for (int c = 0; c < 4; ++c)
            h[c] += sv.basis[j] * r[c];
    }
    // Checked after blending so that the division below never sees a zero or negative weight sum.
    if (!(h[3] > 0) || SpanHasBadWeight(su.span, sv.span))
        return false;
    for (int c = 0; c < 3; ++c)
        out[c] = h[c] / h[3];
    return true;
}

bool NurbsSurface::Evaluate(double u, double v, double out[3]) const {
    if (nu_ == 0)
        return false;
    return Combine(MakeSample(0, u), MakeSample(1, v), out);
}

void NurbsSurface::EvaluateGrid(const std::vector<double>& us, const std::vector<double>& vs, std::vector<double>* out,
                                std::vector<char>* valid, bool spanWeights) const {
    // Skipped points keep 0, 0, 0 in out and 0 in valid.
    out->assign(us.size() * vs.size() * 3, 0.0);
    if (valid)
        valid->assign(us.size() * vs.size(), 0);
    if (nu_ == 0)
        return;
    std::vector<Sample> su;
    su.reserve(us.size());
    for (double u : us)
        su.push_back(MakeSample(0, u));
    // Per v: the rows blended once into one homogeneous row, then per u only orderU points.
    std::vector<double> blended(static_cast<size_t>(nu_) * 4);
    // Blending the orderV rows costs nu_ * 4 * orderV per v instead of repeating it for each u.
    for (size_t j = 0; j < vs.size(); ++j) {
        const Sample sv = MakeSample(1, vs[j]);
        std::fill(blended.begin(), blended.end(), 0.0);
        for (int r = 0; r < orderV_; ++r) {
            const double b = sv.basis[r];
            const double* row = &points_[static_cast<size_t>(sv.span - orderV_ + 1 + r) * nu_ * 4];
            for (size_t c = 0; c < blended.size(); ++c)
                blended[c] += b * row[c];
        }
        for (size_t i = 0; i < su.size(); ++i) {
            const Sample& s = su[i];
            const double* at = &blended[static_cast<size_t>(s.span - orderU_ + 1) * 4];
            double h[4] = {0, 0, 0, 0};
            for (int k = 0; k < orderU_; ++k)
                for (int c = 0; c < 4; ++c)
                    h[c] += s.basis[k] * at[k * 4 + c];
            const size_t point = j * su.size() + i;
            // Tessellate passes false because a knot value belongs to the span above it, so
            // testing here would drop points that a neighbouring good cell shares; cells test
            // their own spans instead.
            if (!(h[3] > 0) || (spanWeights && SpanHasBadWeight(s.span, sv.span)))
                continue;
            const double inv = 1.0 / h[3];
            (*out)[point * 3] = h[0] * inv;
            (*out)[point * 3 + 1] = h[1] * inv;
            (*out)[point * 3 + 2] = h[2] * inv;
            if (valid)
                (*valid)[point] = 1;
        }
    }
}

void NurbsSurface::Tessellate(int segmentsPerSpan, std::vector<ox_VECTOR>* vertices, std::vector<int>* triangles) const {
    if (nu_ == 0)
        return;
    segmentsPerSpan = std::clamp(segmentsPerSpan, 1, 64);
    // Parameter values of one direction: every span of nonzero length cut into equal segments, the
    // knot between two spans shared. cellSpan[k] is the span of the cell from value k to k + 1.
    auto samples = [&](int direction, std::vector<double>* values, std::vector<int>* cellSpan) {
        const std::vector<double>& k = direction == 0 ? knotsU_ : knotsV_;
        const int n = direction == 0 ? nu_ : nv_;
        const int p = (direction == 0 ? orderU_ : orderV_) - 1;
        // Zero-length spans yield no values; the next span starts at the same knot, so the sharing
        // still holds.
        for (int s = p; s < n; ++s) {
            if (!(k[s] < k[s + 1]))
                continue;
            // Only the first span emits its start; later ones start at i = 1 because their start
            // is the previous span's end.
            for (int i = values->empty() ? 0 : 1; i <= segmentsPerSpan; ++i) {
                // The last value is the knot itself, not a computed fraction, so the shared knot
                // is exact.
                values->push_back(i == segmentsPerSpan ? k[s + 1] : k[s] + (k[s + 1] - k[s]) * i / segmentsPerSpan);
                // Each value after the first closes one cell, so cellSpan has one entry fewer than
                // values; two spans at two segments give 5 values and cells of spans s, s, s + 1,
                // s + 1.
                if (values->size() > 1)
                    cellSpan->push_back(s);
            }
        }
    };
    std::vector<double> us, vs;
    std::vector<int> spanU, spanV;
    samples(0, &us, &spanU);
    samples(1, &vs, &spanV);
    std::vector<double> xyz;
    std::vector<char> valid;
    EvaluateGrid(us, vs, &xyz, &valid, false);
    const size_t width = us.size();
    std::vector<int> index(valid.size(), -1);
    // Appends a grid point on first use only, so vertices of dropped cells are never added;
    // indices count from the list's current size, which already holds earlier surfaces' vertices.
    auto vertexAt = [&](size_t i, size_t j) {
        const size_t at = j * width + i;
        if (index[at] < 0) {
            index[at] = static_cast<int>(vertices->size());
            vertices->push_back({static_cast<float>(xyz[at * 3]), static_cast<float>(xyz[at * 3 + 1]),
                                 static_cast<float>(xyz[at * 3 + 2])});
        }
        return index[at];
    };
    for (size_t j = 0; j + 1 < vs.size(); ++j)
        for (size_t i = 0; i + 1 < width; ++i) {
            if (!valid[j * width + i] || !valid[j * width + i + 1] || !valid[(j + 1) * width + i] ||
                !valid[(j + 1) * width + i + 1] || SpanHasBadWeight(spanU[i], spanV[j]))  // a cell of its own span
                continue;
            const int a = vertexAt(i, j), b = vertexAt(i + 1, j), c = vertexAt(i + 1, j + 1), d = vertexAt(i, j + 1);
            // Splits the cell (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1) along its diagonal
            // from a to c.
            triangles->insert(triangles->end(), {a, b, c, a, c, d});
        }
}

int NurbsService::SetMaterial(MATERIAL3D* material) {
    material_ = material;
    return 1;
}

int NurbsService::Begin() {
    // Forgets the surfaces of the previous node; the material set earlier stays.
    surfaces_.clear();
    return 1;
}

int NurbsService::AddSurface(int countV, const double* knotsV, int countU, const double* knotsU, int rowStride,
                             int pointSize, const double* points, int orderU, int orderV, int) {
    NurbsSurface surface;
    const char* why = nullptr;
    if (!surface.Assign(countV, knotsV, countU, knotsU, rowStride, pointSize, points, orderU, orderV, &why)) {
        // A refused surface is dropped; the warning goes out only when an engine interface was
        // given.
        if (api_)
            api_->AddMessageA(kWarning, (std::string("NURBS surface refused: ") + why).c_str());
        return 0;
    }
    surfaces_.push_back(std::move(surface));
    return 1;
}

int NurbsService::SegmentsPerSpan() const {
    double step = params_.tolerance;
    // The tolerance is the grid step in spans; anything below 1/64, and NaN, becomes the finest
    // step.
    if (!(step >= 1.0 / 64))  // also NaN
        step = 1.0 / 64;
    step = std::min(step, 1.0);
    // The small subtraction keeps an exact quotient, such as 1 / 0.5 = 2, from being pushed to 3
    // by rounding; 0.3 gives 3.33, so 4 segments.
    return std::clamp(static_cast<int>(std::ceil(1.0 / step - 1e-9)), 1, 64);
}

ox_NODE* NurbsService::CreateNode(ox_SCENE* scene) {
    if (!scene || surfaces_.empty())
        return nullptr;
    std::vector<ox_VECTOR> vertices;
    std::vector<int> triangles;
    // All surfaces share one vertex list, so each Tessellate appends indices that are already
    // offset into it.
    for (const NurbsSurface& s : surfaces_)
        s.Tessellate(SegmentsPerSpan(), &vertices, &triangles);
    ox_MESH* mesh = scene->CreateMesh();
    if (!mesh)
        return nullptr;
    const int faces = static_cast<int>(triangles.size() / 3);
    // When the counts cannot be set, the mesh is returned without the vertices or faces copied in.
    if (!mesh->SetVertexCount(static_cast<int>(vertices.size()), 0) || (faces && !mesh->SetFaceCount(faces, 3, 0)))
        return mesh;  // an empty mesh rather than a node the scene does not hold
    std::copy(vertices.begin(), vertices.end(), mesh->vertices);
    for (int f = 0; f < faces; ++f)
        for (int c = 0; c < 3; ++c)
            mesh->faces[f][c] = triangles[static_cast<size_t>(f) * 3 + c];
    mesh->material = material_;
    // Run after the vertices are copied, so the bounds cover the tessellated surface.
    mesh->UpdateBounds();
    return mesh;
}

}  // namespace oxext
