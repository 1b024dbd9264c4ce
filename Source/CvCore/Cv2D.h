// Two-dimensional scale-and-offset record; the pixel samplers give its four values their meaning.
#pragma once

struct CvScaleOffset2D {
    float v[4] = {1.0f, 1.0f, 0.0f, 0.0f};

    /// Stores the four doubles as floats, in order.
    void Set(double v0, double v1, double v2, double v3);
    void Copy(const CvScaleOffset2D& other);
};
static_assert(sizeof(CvScaleOffset2D) == 16);
