// One horizontal run of pixels in one colour-space code, and the free list that recycles them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CvColor.h"
#include "CvMemBlock.h"

class HLinePool;

/// A row of pixels. Image readers fill one line per row; the span samplers fill lines from
/// textures. The pixel block keeps its storage across Allocate calls, so a line reused for the
/// same or a shorter length does not allocate.
class HLine {
public:
    HLine() = default;
    HLine(const HLine&) = delete;
    HLine& operator=(const HLine&) = delete;

    /// Sets code, bytes per pixel and length (negative counts as 0) and sizes the pixel block to
    /// length x bytes per pixel. The pixels are not cleared. Returns 1.
    int Allocate(CvEColorSpace code, int length);

    /// The first pixel, null while the line has no pixels.
    uint8_t* GetPixelData() { return pixels_.GetData(); }
    const uint8_t* GetPixelData() const { return pixels_.GetData(); }
    uint8_t* GetData() { return pixels_.GetData(); }
    const uint8_t* GetData() const { return pixels_.GetData(); }
    int GetLength() const { return length_; }
    CvEColorSpace GetColorSpace() const { return code_; }
    int GetBytesPerPixel() const { return bytesPerPixel_; }

    /// Writes an ARGB32 word into pixel index of the line's code: ARGB32 as it is, RGBA32 rotated
    /// left by 8 bits, BGRAZZ as the word with z 0, any other code through the pixel converter.
    /// Returns 0 when the index lies outside [0, length), else 1.
    int SetPixel(int index, uint32_t argb);

private:
    friend class HLinePool;

    HLine* next_ = nullptr;             // free-list link while the line sits in a pool
    CvMemBlock pixels_;
    CvEColorSpace code_ = static_cast<CvEColorSpace>(0);
    int bytesPerPixel_ = 0;
    int length_ = 0;
};

/// Free list of lines. The pool owns every line it made: lines handed out stay valid until they
/// are drained after their return or until the pool is destroyed.
class HLinePool {
public:
    HLinePool() = default;
    ~HLinePool();
    HLinePool(const HLinePool&) = delete;
    HLinePool& operator=(const HLinePool&) = delete;

    /// A line from the free list, or a new empty one. Never null.
    HLine* Acquire();
    /// Puts a line acquired from this pool back at the head of the free list; null is ignored.
    /// Returns 1.
    int Release(HLine* line);
    /// Deletes every line on the free list.
    void Drain();

    /// Lines handed out and not yet returned, and the most there ever were at once.
    int GetOutstanding() const { return outstanding_; }
    int GetPeak() const { return peak_; }

private:
    HLine* freeList_ = nullptr;
    int outstanding_ = 0;
    int peak_ = 0;
    std::vector<std::unique_ptr<HLine>> lines_;   // every line made here and not yet drained
};
