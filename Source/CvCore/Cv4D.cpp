/*
 * Reads and writes the parts of the row-major 4x4 matrix; translation and rotation occupy separate
 * elements, so setting one leaves the other untouched.
 */
#include "Cv4D.h"

CvMatrix4::CvMatrix4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

void CvMatrix4::Copy(const CvMatrix4& other) {
    *this = other;
}

CvVector3 CvMatrix4::GetTranslation() const {
    return CvVector3(m[3], m[7], m[11]);
}

int CvMatrix4::SetTranslation(const CvVector3& t) {
    m[3] = t.x;
    m[7] = t.y;
    m[11] = t.z;
    return 1;
}

int CvMatrix4::GetRotation(CvMatrix3* out) const {
    if (!out)
        return 0;
    // Row r starts at m[r * 4]; its fourth float belongs to the translation and is skipped.
    for (int r = 0; r < 3; ++r)
        out->row[r] = CvVector3(m[r * 4], m[r * 4 + 1], m[r * 4 + 2]);
    return 1;
}

int CvMatrix4::SetRotation(const CvMatrix3& rot) {
    for (int r = 0; r < 3; ++r) {
        m[r * 4] = rot.row[r].x;
        m[r * 4 + 1] = rot.row[r].y;
        m[r * 4 + 2] = rot.row[r].z;
    }
    return 1;
}
