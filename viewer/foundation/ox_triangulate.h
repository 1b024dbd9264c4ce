// Polygon triangulation through the outside library "triang32.dll": loading it, projecting 3D
// polygons into their plane, retrying polygons that are not flat, and marking the triangle edges
// that lie on the outline. Callers hold OxTriangulationLock from the call until they have copied
// the answer, which lives until the next triangulation.
#pragma once

#include <cstdint>

#include "ox_math.h"

/// One triangle of an answer (the library's node layout: the library owns the nodes it answers).
struct ox_TRIANGLE {
    int32_t corner[3];
    uint8_t edgeFlags;   // bit i: the edge from corner i to corner i + 1 (2 to 0) lies on a contour
    ox_TRIANGLE* next;   // null at the end
};

/// Flags of TriangulatePolygon.
enum : int {
    kOxTriangulatePositions = 0x1,  // corners stay positions in the index list
    kOxTriangulateCleaned = 0x100,  // the input was already cleaned of repeated points
};

/// 1 when the library's entry is available. A failed load is reported once (message log and a
/// box) and never tried again until UnloadTriang32.
int LoadTriang32();
/// Frees the library; the result of freeing it, 0 when it was not loaded.
int UnloadTriang32();
/// The library on 2D input ((x, y) doubles, contour sizes, count contours, the outer one first):
/// its success flag; 0 also without the library or with a first contour under 3 points.
int TriangulatePolygons(const double* points, const int32_t* sizes, int count);
/// A 3D polygon: index lists the points of the contours one after the other. 1 (or the library's
/// flag) with the answer in OxTriangleList(), 0 on failure (the list is then null).
int TriangulatePolygon(const ox_VECTOR* points, int pointCount, const int32_t* index, const int32_t* sizes,
                       int contours, int flags);
/// The answer of the last call; null after a failure.
[[nodiscard]] ox_TRIANGLE* OxTriangleList();

/// The unit normal of (b - a) x (c - a) and 1 (flag 0); (1, 1, 1), flag 1.0 and 0 for a
/// degenerate triangle. flag may be null.
int TriangleNormal(const ox_VECTOR& a, const ox_VECTOR& b, const ox_VECTOR& c, double* nx, double* ny, double* nz,
                   double* flag);
int TriangleNormalF(const ox_VECTOR& a, const ox_VECTOR& b, const ox_VECTOR& c, ox_VECTOR* normal);
/// TriangleNormal and the plane constant d with n . p + d = 0 (all 1 and d 0 when degenerate).
int TrianglePlaneCoefficients(const ox_VECTOR& a, const ox_VECTOR& b, const ox_VECTOR& c, double* nx, double* ny,
                              double* nz, double* d);
