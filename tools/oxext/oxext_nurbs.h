// The "NURBS" service: rational B-spline surfaces tessellated into one mesh node.
//
// A surface's control points are (x, y, z, w): the Euclidean point and its weight. Each surface
// is evaluated on a uniform grid per knot span of both directions, the grid step (in spans) taken
// from the parameter block's tolerance and clamped to [1/64, 1]; 0.5 gives two segments per span.
// The triangles of a grid cell face the surface normal (the u derivative crossed with the v
// derivative). A cell is left out when its knot span has zero length, when one of the control
// points that shape it has a weight of zero or below, or when the weighted sum at one of its
// corners is not positive; nothing is divided by zero.
#pragma once

#include <vector>

#include "ox_math.h"
#include "ox_nurbs.h"

class OX_API;

namespace oxext {

/// One surface, copied out of the caller's arrays and checked.
class NurbsSurface {
public:
    /// Checks and copies a surface as ox_NURBS::AddSurface takes it; false (with the reason in
    /// *why) when it is refused.
    bool Assign(int countV, const double* knotsV, int countU, const double* knotsU, int rowStride, int pointSize,
                const double* points, int orderU, int orderV, const char** why);

    /// The point at (u, v), u and v clamped into the surface's domain; false when the weighted sum
    /// there is not positive.
    bool Evaluate(double u, double v, double out[3]) const;

    /// Evaluates every (us[i], vs[j]); out receives x, y, z per point, u fastest. valid (when
    /// given) receives 1 where the point exists. Parameters are clamped into the domain. Without
    /// spanWeights a point is kept when only its span holds a bad weight (the grid's cells test
    /// their own spans).
    void EvaluateGrid(const std::vector<double>& us, const std::vector<double>& vs, std::vector<double>* out,
                      std::vector<char>* valid, bool spanWeights = true) const;

    /// Appends the surface's grid: vertices, and triangles as index triples into the whole list.
    void Tessellate(int segmentsPerSpan, std::vector<ox_VECTOR>* vertices, std::vector<int>* triangles) const;

    [[nodiscard]] int CountU() const { return nu_; }
    [[nodiscard]] int CountV() const { return nv_; }
    [[nodiscard]] double DomainMin(int direction) const;
    [[nodiscard]] double DomainMax(int direction) const;

private:
    // One parameter value of a direction: its span and the nonzero basis functions there.
    struct Sample {
        double t;
        int span;
        double basis[16];
    };
    Sample MakeSample(int direction, double t) const;
    Sample MakeSampleInSpan(int direction, double t, int span) const;
    // The weighted point at a (u, v) sample pair, and whether its defining weights are all positive.
    bool Combine(const Sample& su, const Sample& sv, double out[3]) const;
    [[nodiscard]] bool SpanHasBadWeight(int spanU, int spanV) const;

    int nu_ = 0, nv_ = 0;
    int orderU_ = 0, orderV_ = 0;
    std::vector<double> knotsU_, knotsV_;
    std::vector<double> points_;  // homogeneous (x w, y w, z w, w), u fastest
    std::vector<char> badWeight_;  // per control point: weight of zero or below
};

/// The object the plug-in lends under the name "NURBS".
class NurbsService final : public ox_NURBS {
public:
    /// Warnings go to the engine's message log when an interface is given.
    explicit NurbsService(OX_API* api) : api_(api) {}

    ox_NURBSPARAMS* Params() override { return &params_; }
    int SetMaterial(MATERIAL3D* material) override;
    int Begin() override;
    int AddSurface(int countV, const double* knotsV, int countU, const double* knotsU, int rowStride, int pointSize,
                   const double* points, int orderU, int orderV, int flags) override;
    int End() override { return 1; }
    ox_NODE* CreateNode(ox_SCENE* scene) override;
    void Destroy() override { delete this; }

    /// The segments per knot span the parameter block asks for, after clamping.
    [[nodiscard]] int SegmentsPerSpan() const;
    [[nodiscard]] const std::vector<NurbsSurface>& Surfaces() const { return surfaces_; }

private:
    ~NurbsService() = default;

    OX_API* api_;
    ox_NURBSPARAMS params_ = {0.5, {1, 1}, {0, 0}};
    MATERIAL3D* material_ = nullptr;
    std::vector<NurbsSurface> surfaces_;
};

}  // namespace oxext
