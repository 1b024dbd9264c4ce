// Continuity of rotation angles along an animation curve: of the Euler triples that describe a
// key's rotation, the one nearest the previous key's, so that an interpolating reader does not
// spin the object the long way round. Triples (x, y, z) stand for Rx(x) * Ry(y) * Rz(z).
#pragma once

struct ox_MATRIX;

/// step * n, n being a / step + 0.5 truncated toward zero.
[[nodiscard]] double RoundToMultiple(double a, double step);
/// The values for one axis that may stand for current next to previous (at most eight).
void EulerAxisCandidates(float previous, float current, float out[8], int* count);
/// |a.z - b.z| + |a.y - b.y| + |a.x - b.x|.
[[nodiscard]] double EulerDistance(const float a[3], const float b[3]);
/// The triple of the rotation matrix nearest previous; the plain conversion when no other
/// candidate gives the same matrix. Uses the engine's matrix operations.
void MakeEulerContinuous(float out[3], const ox_MATRIX* matrix, const float previous[3]);
/// Of angle + k * 2pi, the one nearest reference.
[[nodiscard]] float NearestEquivalentAngle(float angle, float reference);
