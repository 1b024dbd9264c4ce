#include "euler_continuity.h"

#include "ox_api.h"
#include "ox_math.h"

#include <algorithm>
#include <cmath>

namespace {

// The float values of pi and 2pi, widened.
constexpr double kPi = static_cast<double>(3.1415927f);
constexpr double kTwoPi = static_cast<double>(6.2831855f);
constexpr double kSameMatrix = 0.0001;

}  // namespace

void EulerMatrixXYZ(OX_API* api, ox_MATRIX* m, const float t[3]) {
    if (std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2])) {
        // The engine's three turns, each a turn about x, y and z two of which are none, multiplied
        // onto the identity: nine matrices and nine products whose extra terms are zeros. Of the
        // terms that are not, the same products summed in the same order: the same numbers, but
        // for the sign of a zero, which no comparison of turns sees. A value that is no number
        // spreads through those zeros: such a triple takes the engine's way.
        const double a = t[0], b = t[1], c = t[2];
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        const double cc = std::cos(c), sc = std::sin(c);
        const double sasb = sa * sb, casb = ca * sb;
        auto& r = m->m;
        r[0][0] = cb * cc;
        r[0][1] = cb * sc;
        r[0][2] = -sb;
        r[1][0] = sasb * cc + ca * -sc;
        r[1][1] = sasb * sc + ca * cc;
        r[1][2] = sa * cb;
        r[2][0] = casb * cc + -sa * -sc;
        r[2][1] = casb * sc + -sa * cc;
        r[2][2] = ca * cb;
        r[0][3] = r[1][3] = r[2][3] = r[3][0] = r[3][1] = r[3][2] = 0;
        r[3][3] = 1;
        return;
    }
    api->MatrixIdentity(m);
    const float x[3] = {t[0], 0, 0};
    const float y[3] = {0, t[1], 0};
    const float z[3] = {0, 0, t[2]};
    api->MatrixRotateXYZ(m, x);
    api->MatrixRotateXYZ(m, y);
    api->MatrixRotateXYZ(m, z);
}

void EulerMatrixZXY(OX_API* api, ox_MATRIX* m, const float t[3]) {
    api->MatrixIdentity(m);
    const float z[3] = {0, 0, t[0]};
    const float x[3] = {t[1], 0, 0};
    const float y[3] = {0, t[2], 0};
    api->MatrixRotateXYZ(m, z);
    api->MatrixRotateXYZ(m, x);
    api->MatrixRotateXYZ(m, y);
}

// The nearest multiple, below zero as above: truncating a / step + 0.5 toward zero would take -1.6
// steps to -1, and a key just past a downward wrap would be compared with the wrong turn.
double RoundToMultiple(double a, double step) { return step * std::round(a / step); }

void EulerAxisCandidates(float previous, float current, float out[8], int* count) {
    const double m = RoundToMultiple(previous, kPi);
    const double c = current;
    const double values[8] = {m - c - kTwoPi, m - c - kPi, m - c, m - c + kPi, m - c + kTwoPi,
                              m + c - kPi,    m + c + kPi, m + c};
    int n = 0;
    for (double v : values) {
        if (!(std::fabs(v - previous) < kPi))
            continue;
        const float f = static_cast<float>(v);
        bool seen = false;
        for (int i = 0; i < n; ++i)
            seen = seen || out[i] == f;
        if (!seen)
            out[n++] = f;
    }
    if (n == 0)
        for (double v : values)
            out[n++] = static_cast<float>(v);
    *count = n;
}

double EulerDistance(const float a[3], const float b[3]) {
    return std::fabs(static_cast<double>(a[2]) - b[2]) + std::fabs(static_cast<double>(a[1]) - b[1]) +
           std::fabs(static_cast<double>(a[0]) - b[0]);
}

// How far an angle lies from a whole number of turns.
static double OffWholeTurns(double a) { return std::fabs(a - RoundToMultiple(a, kTwoPi)); }

bool IsTwinTriple(const float written[3], const float own[3]) {
    double same = 0, twin = 0;
    for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(written[c]) - own[c];
        same += OffWholeTurns(d);
        twin += OffWholeTurns(c == 1 ? static_cast<double>(written[c]) + own[c] - kPi : d - kPi);
    }
    return twin < same;
}

void NextEulerTriple(OX_API* api, const ox_MATRIX* matrix, bool first, float previous[3], int order,
                     EulerTripleMatrix candidate) {
    float out[3] = {0, 0, 0};
    if (first)
        api->MatrixToEuler(matrix, out, order);
    else
        MakeEulerContinuous(api, out, matrix, previous, order, candidate);
    std::copy_n(out, 3, previous);
}

void NextEulerTripleTurning(OX_API* api, const ox_MATRIX* matrix, bool first, float previous[3], const float* own,
                            const float* ownBefore, int order, EulerTripleMatrix candidate) {
    if (!own || (!first && !ownBefore)) {
        NextEulerTriple(api, matrix, first, previous, order, candidate);
        return;
    }
    // The triple written before may be the previous key's own angles or their twin
    // (a0 + pi, pi - a1, a2 + pi), which gives the same rotation (a key written without own angles
    // before it, continued from the plain conversion); along the twin the middle angle turns the
    // other way.
    const float middle = !first && IsTwinTriple(previous, ownBefore) ? -1.0f : 1.0f;
    float reference[3];
    for (int c = 0; c < 3; ++c)
        reference[c] = first ? own[c] : previous[c] + (c == 1 ? middle : 1.0f) * (own[c] - ownBefore[c]);
    float out[3] = {0, 0, 0};
    MakeEulerContinuous(api, out, matrix, reference, order, candidate);
    std::copy_n(out, 3, previous);
}

void MakeEulerContinuous(OX_API* api, float out[3], const ox_MATRIX* matrix, const float previous[3], int order,
                         EulerTripleMatrix candidateMatrix) {
    float current[3] = {0, 0, 0};
    api->MatrixToEuler(matrix, current, order);
    for (int i = 0; i < 3; ++i)
        out[i] = current[i];
    if (current[0] == previous[0] && current[1] == previous[1] && current[2] == previous[2])
        return;
    const double plainDistance = EulerDistance(previous, current);
    float xs[8], ys[8], zs[8];
    int nx = 0, ny = 0, nz = 0;
    EulerAxisCandidates(previous[0], current[0], xs, &nx);
    EulerAxisCandidates(previous[1], current[1], ys, &ny);
    EulerAxisCandidates(previous[2], current[2], zs, &nz);
    // Only a triple nearer than the plain conversion can replace it, and of those that give the same
    // matrix the nearest wins (the first in axis order on a tie): so the nearer triples are tested in
    // order of distance, each matrix built only until one matches.
    struct Candidate {
        double distance;
        int place;  // in axis order
        float triple[3];
    };
    Candidate nearer[8 * 8 * 8];
    int count = 0;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                Candidate& c = nearer[count];
                c.triple[0] = xs[i];
                c.triple[1] = ys[j];
                c.triple[2] = zs[k];
                c.place = count;
                c.distance = EulerDistance(previous, c.triple);
                if (c.distance < plainDistance)
                    ++count;
            }
    // Taken from a heap rather than sorted whole: the first one or two usually match.
    const auto later = [](const Candidate& a, const Candidate& b) {
        return a.distance > b.distance || (a.distance == b.distance && a.place > b.place);
    };
    std::make_heap(nearer, nearer + count, later);
    for (int left = count; left > 0; --left) {
        std::pop_heap(nearer, nearer + left, later);
        const Candidate& c = nearer[left - 1];
        ox_MATRIX m;
        candidateMatrix(api, &m, c.triple);
        if (api->MatrixEquals(&m, matrix, kSameMatrix) == 1) {
            for (int a = 0; a < 3; ++a)
                out[a] = c.triple[a];
            return;
        }
    }
}

float NearestEquivalentAngle(float angle, float reference) {
    const double d = RoundToMultiple(reference, kTwoPi);
    double bound = 1e10;
    double best = angle;
    for (int k = -2; k <= 2; ++k) {
        const double candidate = angle + d + k * kTwoPi;
        const double distance = std::fabs(candidate - reference);
        if (distance < bound) {
            bound = distance;
            best = candidate;
        }
    }
    return static_cast<float>(best);
}
