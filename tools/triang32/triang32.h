// triang32.dll: triangulates flat polygons with holes. One entry point; its answer is a list of
// triangles whose corners are positions in the point array, held by the library until its next call.
#pragma once

#include <cstdint>

/// One triangle of the answer.
struct PT_TRIANGLE {
    int32_t corner[3];      // positions in the point array
    uint8_t edgeFlags;      // left 0 for the caller
    PT_TRIANGLE* next;      // null at the end
};

/// points: (x, y) pairs of doubles, every contour one after the other, the outer contour first;
/// sizes: the point count of each contour; holes: the number of contours after the outer one.
/// *success becomes 1 with the first triangle returned, or 0 with null (bad input, no memory).
extern "C" [[gnu::visibility("default")]] PT_TRIANGLE* PT_TriangulatePolygons(const double* points, const int32_t* sizes, int32_t holes,
                                               int32_t* success);
