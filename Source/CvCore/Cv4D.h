// Row-major 4x4 float matrix: the upper-left 3x3 block is the rotation part and elements 3, 7 and 11
// (the fourth column of the first three rows) the translation. A new matrix is the identity.
#pragma once

#include "Cv3D.h"

struct CvMatrix4 {
    float m[16];

    CvMatrix4();

    void Copy(const CvMatrix4& other);
    /// Element (r, c) is m[r * 4 + c].
    float Element(int r, int c) const { return m[r * 4 + c]; }

    /// (m[3], m[7], m[11]).
    CvVector3 GetTranslation() const;
    /// Stores the translation; returns 1.
    int SetTranslation(const CvVector3& t);
    /// Copies the rotation block into out; 0 for a null out, else 1.
    int GetRotation(CvMatrix3* out) const;
    /// Replaces the rotation block; returns 1.
    int SetRotation(const CvMatrix3& r);
};
static_assert(sizeof(CvMatrix4) == 64);
