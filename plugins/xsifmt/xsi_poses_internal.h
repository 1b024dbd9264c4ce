// What the dotXSI writer's pose code shares between its files: the tests of a world's rows (whether
// they hold numbers, lie flat, span the same plane) used both where flat worlds are opened and
// where poses are worked out.
#pragma once

#include "ox_math.h"

namespace xsipose {

/// a . b.
[[nodiscard]] double Dot(const double a[3], const double b[3]);
/// Whether every number of the matrix's rows and place is a finite number.
[[nodiscard]] bool Finite(const ox_MATRIX& m);
/// Whether an axis of the matrix has no length (a scale of 0 along it).
[[nodiscard]] bool Flat(const ox_MATRIX& m);
/// A world's volume against the lengths of its axes below this is none: an axis of no length, or
/// axes that lie in one plane (what rides on a flat model), but for the rounding of floats.
constexpr double kFlatVolume = 1e-5;
/// Whether a world with finite numbers leaves its rows in a plane or a line: its own axis, or one
/// of a model it rides on, scaled to nothing.
[[nodiscard]] bool FlatWorld(const ox_MATRIX& m);
/// An orthonormal basis of the span of the rows given (as many as it has), rows shorter against
/// the longest than a flat world's volume counting as none: how many it found.
int SpanBasis(const double rows[3][3], double basis[3][3]);
/// How much of a direction lies off the span of an orthonormal basis, against its length: 0 for
/// a direction in it, 1 for one square to it.
[[nodiscard]] double OffSpan(const double v[3], const double basis[3][3], int count);
/// Whether the rows of two matrices span the same plane or line (or all of space), but for rounding.
[[nodiscard]] bool SameSpan(const ox_MATRIX& a, const ox_MATRIX& b);
/// Whether a camera's up, carried by its world m from its own up point and eye, falls along its
/// line of sight (the unit direction given) or onto its eye, but for rounding (what it has across
/// the line against the most the world could make of it).
[[nodiscard]] bool UpAlongSight(const ox_MATRIX& m, const ox_VECTOR& eye, const ox_VECTOR& upPoint,
                                const double sight[3]);
/// Whether a world leaves what it carries no inverse: its rows flat (a scale of 0), or a number none.
[[nodiscard]] bool WithoutInverse(const ox_MATRIX& m);

}  // namespace xsipose
