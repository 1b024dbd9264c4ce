// Rasteriser bound to one image: copies pixel lines into image rows with clipping and colour
// conversion, and reads and writes single pixels at real-valued coordinates. Image readers make
// one per read, so that a file's row order can be flipped in one place.
#pragma once

#include <cstdint>
#include <memory>

class CvImage;
class HLine;
struct RastBody;

class Rast {
public:
    /// Binds the image (not owned): its pixel pointer, size, code and pixel size are copied now, so
    /// the image must not be reallocated while the rasteriser is in use. The clip rectangle becomes
    /// the whole image. With flip set, y coordinates count from the bottom row.
    Rast(CvImage* image, int flip);
    ~Rast();
    Rast(const Rast&) = delete;
    Rast& operator=(const Rast&) = delete;

    /// Copies the line into row y from column x, clipped to the image, converting the pixels when
    /// the line's code differs from the image's. A row outside the image copies nothing. Returns 0
    /// when the clipped length is negative (the line lies wholly right of the image, or wholly left
    /// of it by more than its length), else 1, also when nothing was copied.
    int PutLine(const HLine& line, int x, int y);
    /// The pixel at (x, y), coordinates truncated toward zero, as an ARGB32 word: through the
    /// image's fetch sampler (coordinates clamped into the image) or, without one, the image's
    /// GetPixel (0 outside).
    uint32_t GetPixel(double x, double y) const;
    /// Writes the ARGB32 word at (x, y) when left <= x < right and top <= y < bottom of the clip
    /// rectangle (tested before the flip). 1 when written, else 0.
    int SetPixel(double x, double y, uint32_t argb);

private:
    std::unique_ptr<RastBody> body_;
};
