/*
 * Set narrows each double to float in order; Copy assigns all four values at once.
 */
#include "Cv2D.h"

void CvScaleOffset2D::Set(double v0, double v1, double v2, double v3) {
    v[0] = static_cast<float>(v0);
    v[1] = static_cast<float>(v1);
    v[2] = static_cast<float>(v2);
    v[3] = static_cast<float>(v3);
}

void CvScaleOffset2D::Copy(const CvScaleOffset2D& other) {
    *this = other;
}
