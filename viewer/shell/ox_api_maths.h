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

// Rotations. Across the interface a quaternion is four floats x, y, z, w, an axis-angle four floats
// (unit axis, angle in radians), an axis rotation seven (point, axis, angle) and Euler angles three
// floats in radians. A quaternion names the rotation of the matrix it builds as stored (element
// [r][c] of the matrix is that of the quaternion's column-vector matrix), so for a row-vector
// matrix it names the inverse of the motion; axis-angles read from quaternions or matrices share
// that sense, while MatrixFromAxisAngle turns points by the right-hand rule.

/// M = M × the rotation about the axis through the point.
void OxApiMatrixRotateAround(ox_MATRIX* m, const float* axisRotation);
/// M = M × the rotation about the axis through the origin.
void OxApiMatrixRotateAxisAngle(ox_MATRIX* m, const float* axisAngle);
void OxApiMatrixFromQuaternion(ox_MATRIX* m, const float* q);
void OxApiMatrixFromAxisAngle(ox_MATRIX* m, const float* axisAngle);
void OxApiMatrixToAxisAngle(const ox_MATRIX* m, float* axisAngle);
/// angle = 2 acos(w), axis the normalised vector part; a zero vector part gives (1, 0, 0) and 0.
void OxApiQuaternionToAxisAngle(float* axisAngle, const float* q);
/// Euler angles enter as Rx(x) × Ry(-y) × Rz(z).
void OxApiAxisAngleFromEuler(float* axisAngle, const float* angles);
void OxApiQuaternionFromEuler(float* q, const float* angles);
void OxApiQuaternionFromAxisAngle(float* q, const float* axisAngle);
void OxApiQuaternionFromMatrix(float* q, const ox_MATRIX* m);
void OxApiQuaternionSlerp(float* out, const float* a, const float* b, float t, int spins);
/// The engine's Euler order for an interface order code: the low byte names the axes (0 XYZ ...
/// 11 ZYZ), 0x100 asks for rotating axes; any other low byte means static XYZ.
[[nodiscard]] int OxApiEulerOrder(int code);
/// Euler angles of the matrix read in column-vector form (its transpose).
void OxApiMatrixToEuler(const ox_MATRIX* m, float* angles, int order);
void OxApiQuaternionToEuler(const float* q, float* angles, int order);

// Decompositions.

/// The matrix's translation, rotation angles, scale, shears (xy, xz, yz) and perspective (four
/// floats); every output may be null. 1, or 0 for a singular matrix (outputs untouched).
int OxApiMatrixDecompose(const ox_MATRIX* m, float* translation, float* angles, float* scale, float* shear,
                         float* perspective);
int OxApiMatrixGetRotation(const ox_MATRIX* m, float* angles);
int OxApiMatrixGetScale(const ox_MATRIX* m, float* scale);
/// Affine parts as 15 floats: translation (3), rotation quaternion (4), stretch quaternion (4),
/// stretch factors (3), sign of the determinant (1). The rotation quaternion is in the engine's
/// quaternion sense (see above). Returns 1.
int OxApiMatrixToAffineParts(const ox_MATRIX* m, float* parts);
/// The parts of the inverse transform. Returns 1.
int OxApiAffinePartsInverse(const float* parts, float* inverse);
/// The rotation quaternion of OxApiMatrixToAffineParts. Returns 1.
int OxApiMatrixToQuaternion(const ox_MATRIX* m, float* q);
/// The rotation angles of the quaternion's matrix; 0 when it does not decompose.
int OxApiQuaternionToRotation(float* angles, const float* q);
/// Replaces q by the quaternion of its transposed matrix (the inverse rotation). Returns 1.
int OxApiQuaternionInverseRotation(float* q);
/// The inverse of the look-at rotation from origin towards xPoint with planePoint as up, moved to
/// the origin: local +Z runs towards xPoint and planePoint lies in the local YZ plane at positive y.
void OxApiMatrixFromPoints(ox_MATRIX* m, const ox_VECTOR* origin, const ox_VECTOR* xPoint,
                           const ox_VECTOR* planePoint);

// Triangulation. The answer is the engine's index buffer, three corners per triangle, valid until
// the next triangulation through the interface; null (and a count of 0) on failure.

/// A 3D polygon: points, point count, the index list of the contours one after the other, the
/// contour sizes, the contour count and the flags of the engine's triangulation.
int* OxApiTriangulatePolygon(const ox_VECTOR* points, int pointCount, const int* index, const int* sizes,
                             int contours, int flags, int* triangles);
/// A flat polygon with holes in the XY plane (z is not read), the outer contour first; corners are
/// positions in the point list.
int* OxApiTriangulatePolygons(const ox_VECTOR* points, const int* sizes, int contours, int* triangles);
