// Tests of a side decided exactly: the rounded determinant where its error bound allows, sums of
// products split into their rounded values and rounding errors elsewhere.
#include "triang32_internal.h"

#include <cmath>
#include <vector>

namespace triang32 {

namespace {

// a + b as the rounded sum and its rounding error, exactly.
void TwoSum(double a, double b, double& sum, double& error) {
    sum = a + b;
    const double bv = sum - a;
    error = (a - (sum - bv)) + (b - bv);
}

// Adds the term to the parts (`used` of them, smallest first), which do not overlap: each new term
// is added to them in turn, keeping the rounding errors and dropping the ones that are zero. The
// parts hold their exact sum still; one more part at most. Returns how many there are.
int AddToParts(double* parts, int used, double term) {
    double carry = term;
    int kept = 0;
    for (int k = 0; k < used; ++k) {
        double sum, error;
        TwoSum(carry, parts[k], sum, error);
        if (error != 0)
            parts[kept++] = error;
        carry = sum;
    }
    if (carry != 0)
        parts[kept++] = carry;
    return kept;
}

// The sign of the exact sum the parts hold: that of the largest part that is not zero.
int SignOfParts(const double* parts, int used) {
    for (int k = used - 1; k >= 0; --k)
        if (parts[k] != 0)
            return parts[k] > 0 ? 1 : -1;
    return 0;
}

// The sign of the exact sum of the terms, which every product of two doubles is split into.
int SignOfExactSum(const double* terms, int count) {
    double parts[2 * 6 * 2];
    int used = 0;
    for (int i = 0; i < count; ++i)
        used = AddToParts(parts, used, terms[i]);
    return SignOfParts(parts, used);
}

// a - b as the rounded difference and its rounding error, exactly.
void TwoDiff(double a, double b, double& difference, double& error) {
    difference = a - b;
    const double bv = a - difference;
    error = (a - (bv + difference)) + (bv - b);
}

}  // namespace

// The sign of (ax - ox)(by - oy) - (ay - oy)(bx - ox) computed without loss. Where the four
// differences are exact (corners near each other, whole numbers, points on one line) the two
// products, each split into its rounded value and its exact rounding error, are summed exactly;
// otherwise the determinant is multiplied out (the ox * oy terms cancel) into six such products.
int ExactOrient(double ox, double oy, double ax, double ay, double bx, double by) {
    double dx1, dy2, dy1, dx2, e1, e2, e3, e4;
    TwoDiff(ax, ox, dx1, e1);
    TwoDiff(by, oy, dy2, e2);
    TwoDiff(ay, oy, dy1, e3);
    TwoDiff(bx, ox, dx2, e4);
    if (e1 == 0 && e2 == 0 && e3 == 0 && e4 == 0) {
        const double left = dx1 * dy2, right = dy1 * dx2;
        const double terms[4] = {left, std::fma(dx1, dy2, -left), -right, -std::fma(dy1, dx2, -right)};
        return SignOfExactSum(terms, 4);
    }
    const double factors[6][2] = {{ax, by}, {-ax, oy}, {-ox, by}, {-ay, bx}, {ay, ox}, {oy, bx}};
    double terms[12];
    for (int i = 0; i < 6; ++i) {
        const double product = factors[i][0] * factors[i][1];
        terms[2 * i] = product;
        terms[2 * i + 1] = std::fma(factors[i][0], factors[i][1], -product);
    }
    return SignOfExactSum(terms, 12);
}

// The ring's twice area as the sum of x_i * y_j - x_j * y_i over its edges i -> j, each product
// split into its rounded value and its rounding error: four exact terms an edge. The parts of the
// sum can number no more than the terms added.
int ExactRingSign(const double* xy, size_t count) {
    std::vector<double> parts(4 * count);
    int used = 0;
    for (size_t i = 0, j = count - 1; i < count; j = i++) {
        const double ax = xy[2 * j], ay = xy[2 * j + 1], bx = xy[2 * i], by = xy[2 * i + 1];
        const double left = ax * by, right = bx * ay;
        used = AddToParts(parts.data(), used, left);
        used = AddToParts(parts.data(), used, std::fma(ax, by, -left));
        used = AddToParts(parts.data(), used, -right);
        used = AddToParts(parts.data(), used, -std::fma(bx, ay, -right));
    }
    return SignOfParts(parts.data(), used);
}

bool EdgeBelow(const Vertex* e, const Vertex* f) {
    if (e == f)
        return false;
    const Vertex *el = LeftEnd(e), *er = RightEnd(e), *fl = LeftEnd(f), *fr = RightEnd(f);
    if (!Before(fl, el)) {
        int side = Orient(el, er, fl);
        if (side == 0)
            side = Orient(el, er, fr);
        return side != 0 ? side > 0 : e->id < f->id;
    }
    int side = Orient(fl, fr, el);
    if (side == 0)
        side = Orient(fl, fr, er);
    return side != 0 ? side < 0 : e->id < f->id;
}

}  // namespace triang32
