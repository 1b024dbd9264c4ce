// Continuity of rotation angles along an animation curve: of the Euler triples that describe a
// key's rotation, the one nearest the previous key's, so that an interpolating reader does not
// spin the object the long way round. The convention of a triple is the caller's: the order code
// of the engine's plain conversion and the matrix a candidate triple stands for.
#pragma once

struct OX_API;
struct ox_MATRIX;

/// Builds the matrix that a triple stands for, with the engine's matrix operations.
using EulerTripleMatrix = void (*)(OX_API* api, ox_MATRIX* out, const float triple[3]);

/// Rx(t0) * Ry(t1) * Rz(t2): the dotXSI convention, beside order code 0.
void EulerMatrixXYZ(OX_API* api, ox_MATRIX* out, const float triple[3]);
/// Rz(t0) * Rx(t1) * Ry(t2): the LightWave convention, beside order code 8.
void EulerMatrixZXY(OX_API* api, ox_MATRIX* out, const float triple[3]);

/// The multiple of step nearest a (halfway: the one farther from zero).
[[nodiscard]] double RoundToMultiple(double a, double step);
/// The values for one axis that may stand for current next to previous (at most eight).
void EulerAxisCandidates(float previous, float current, float out[8], int* count);
/// |a.z - b.z| + |a.y - b.y| + |a.x - b.x|.
[[nodiscard]] double EulerDistance(const float a[3], const float b[3]);
/// The triple of the rotation matrix nearest previous; the plain conversion (MatrixToEuler with
/// order) when no other candidate gives the same matrix.
void MakeEulerContinuous(OX_API* api, float out[3], const ox_MATRIX* matrix, const float previous[3], int order = 0,
                         EulerTripleMatrix candidate = EulerMatrixXYZ);
/// The next key's triple along a curve: the plain conversion for the first key, else the one
/// nearest the previous key's; previous becomes it.
void NextEulerTriple(OX_API* api, const ox_MATRIX* matrix, bool first, float previous[3], int order = 0,
                     EulerTripleMatrix candidate = EulerMatrixXYZ);
/// NextEulerTriple for keys whose own angles are known, in the curve's convention (own: this key's,
/// ownBefore: the previous key's; null when unknown): the triple that turns on from the previous
/// key's as far as the own angles do, whole turns included, so that a turn of half a turn or more
/// between two keys is kept. Without them, NextEulerTriple.
void NextEulerTripleTurning(OX_API* api, const ox_MATRIX* matrix, bool first, float previous[3], const float* own,
                            const float* ownBefore, int order = 0, EulerTripleMatrix candidate = EulerMatrixXYZ);
/// Whether written lies nearer the twin of own (own0 + pi, pi - own1, own2 + pi, the triple of the
/// same rotation about the same axes) than own itself, whole turns apart.
[[nodiscard]] bool IsTwinTriple(const float written[3], const float own[3]);
/// Of angle + k * 2pi, the one nearest reference.
[[nodiscard]] float NearestEquivalentAngle(float angle, float reference);
