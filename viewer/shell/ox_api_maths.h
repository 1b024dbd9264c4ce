// The vector, matrix, quaternion, plane and box arithmetic that OX_API hands to plug-ins: thin
// adapters over the engine's maths with the argument order and data forms of the interface.
#pragma once

#include "ox_math.h"

void OxApiMatrixIdentity(ox_MATRIX* m);
/// count 16: all elements row by row; 12: four rows of three (the fourth column stays); else nothing.
void OxApiMatrixFromFloats(ox_MATRIX* m, const float* v, int count);
void OxApiMatrixFromDoubles(ox_MATRIX* m, const double* v, int count);
void OxApiMatrixMultiply(const ox_MATRIX* a, const ox_MATRIX* b, ox_MATRIX* out);
void OxApiTransformPoints(const ox_MATRIX* m, const ox_VECTOR* in, ox_VECTOR* out, int count);
void OxApiTransformVectors(const ox_MATRIX* m, const ox_VECTOR* in, ox_VECTOR* out, int count);
void OxApiMatrixInvert(ox_MATRIX* m);
void OxApiMatrixSetTranslation(ox_MATRIX* m, const ox_VECTOR* v);
void OxApiMatrixTranslate(ox_MATRIX* m, const ox_VECTOR* v);
void OxApiMatrixScale(ox_MATRIX* m, const ox_VECTOR* v);
/// angles: three floats in radians; M = M × Rx × Ry × Rz.
void OxApiMatrixRotateXYZ(ox_MATRIX* m, const float* angles);
void OxApiMatrixPostMultiply(ox_MATRIX* m, const ox_MATRIX* other);
/// A tolerance of 0 or less means 1e-20.
int OxApiMatrixIsIdentity(const ox_MATRIX* m, double tolerance);
/// Tolerance 0: exactly equal; else no element differs by more.
int OxApiMatrixEquals(const ox_MATRIX* a, const ox_MATRIX* b, double tolerance);
void OxApiMatrixRotation(ox_MATRIX* m, int axis, float angle);
/// out = a × inverse(b); out = inverse(b) × a.
void OxApiMatrixMultiplyInverse(const ox_MATRIX* a, ox_MATRIX* out, const ox_MATRIX* b);
void OxApiMatrixInverseMultiply(const ox_MATRIX* a, const ox_MATRIX* b, ox_MATRIX* out);
/// Quaternions as four floats x, y, z, w.
void OxApiQuaternionInvert(float* q);
void OxApiQuaternionMultiply(float* out, const float* a, const float* b);
void OxApiQuaternionNormalize(float* q);
void OxApiVec3Clamp(ox_VECTOR* v, float low, float high);
void OxApiVec3Normalize(ox_VECTOR* v);
float OxApiVec3Length(const ox_VECTOR* v);
/// Unit normal of (p1 - p0) x (p2 - p0); for points on a line 1, 1, 1 and 0.
int OxApiGetPlaneNormal(const ox_VECTOR* p0, const ox_VECTOR* p1, const ox_VECTOR* p2, float* a, float* b, float* c);
/// The normal and d with a x + b y + c z + d = 0 through the points; nothing for points on a line.
void OxApiGetPlaneEquation(const ox_VECTOR* p0, const ox_VECTOR* p1, const ox_VECTOR* p2, float* a, float* b,
                           float* c, float* d);
/// Rows X = unit(up x d), Y = unit(d x X), Z = unit(d), then Rz(roll) x that; up is (0, 0, 1),
/// or (0, 1, 0) for a direction along Z, where (0, 0, 1) would leave X undefined. Returns 1.
int OxApiMatrixFromDirection(ox_MATRIX* m, const ox_VECTOR* direction, float roll);
void OxApiMatrixNormalizeAxes(ox_MATRIX* m);
int OxApiMatrixClearTranslation(ox_MATRIX* m);
/// Exchanges the y and z axes: rows 1 and 2 and columns 1 and 2.
void OxApiMatrixSwapYZ(ox_MATRIX* m);
/// Boxes as six floats: minima, then maxima.
void OxApiBoxUnion(float* box, const float* other);
void OxApiBoxAddPoint(float* box, const ox_VECTOR* p);
void OxApiMatrixTransposeCopy(ox_MATRIX* m);
/// Weights of the point for the corners a, b, c; (1, 0, 0) for a degenerate triangle.
void OxApiBarycentric(float* out, const ox_VECTOR* p, const ox_VECTOR* a, const ox_VECTOR* b, const ox_VECTOR* c);
