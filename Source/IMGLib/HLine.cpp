/*
 * Sizes and writes single pixel rows and pools them. HLinePool hands out lines from a free list
 * linked through each line's next_, and it keeps ownership of every line it creates in lines_.
 * Drain destroys only the lines currently on the free list.
 */
#include "HLine.h"

#include "Pixel_internal.h"

#include <algorithm>
#include <cstring>

int HLine::Allocate(CvEColorSpace code, int length) {
    code_ = code;
    bytesPerPixel_ = CvColorBytesPerPixel(code);
    length_ = std::max(length, 0);
    (void)pixels_.Resize(static_cast<uint32_t>(length_), static_cast<uint32_t>(bytesPerPixel_));
    return 1;
}

int HLine::SetPixel(int index, uint32_t argb) {
    if (index < 0 || index >= length_ || bytesPerPixel_ <= 0)
        return 0;
    uint8_t* pixel = pixels_.GetData() + static_cast<size_t>(index) * static_cast<size_t>(bytesPerPixel_);
    if (code_ == CVECOL_RGBA32) {
        // Example: 0x80FF2010 becomes 0xFF201080, which moves alpha from the top byte to the
        // bottom one.
        const uint32_t rotated = (argb << 8) | (argb >> 24);
        std::memcpy(pixel, &rotated, 4);
        return 1;
    }
    (void)CvWriteARGBPixel(code_, pixel, argb);
    return 1;
}

HLinePool::~HLinePool() = default;

HLine* HLinePool::Acquire() {
    HLine* line = freeList_;
    if (line) {
        freeList_ = line->next_;
    } else {
        lines_.push_back(std::make_unique<HLine>());
        line = lines_.back().get();
    }
    // Clearing next_ means a handed-out line carries no stale free-list link.
    line->next_ = nullptr;
    ++outstanding_;
    peak_ = std::max(peak_, outstanding_);
    return line;
}

int HLinePool::Release(HLine* line) {
    if (!line)
        return 1;
    // A second release of the same line would tie the free list into a loop.
    for (HLine* l = freeList_; l; l = l->next_)
        if (l == line)
            return 1;
    line->next_ = freeList_;
    freeList_ = line;
    --outstanding_;
    return 1;
}

void HLinePool::Drain() {
    while (freeList_) {
        HLine* line = freeList_;
        freeList_ = line->next_;
        // Finds the owning unique_ptr by linear search, and erasing it destroys the line. Lines
        // that are handed out are not on the free list, so they survive Drain.
        auto owned = std::find_if(lines_.begin(), lines_.end(),
                                  [line](const std::unique_ptr<HLine>& p) { return p.get() == line; });
        if (owned != lines_.end())
            lines_.erase(owned);
    }
}
