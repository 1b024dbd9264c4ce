// The grid of buckets that holds the reflex corners of a ring while its ears are cut.
#include "triang32_internal.h"

#include <cmath>
#include <limits>

namespace triang32 {

void CornerGrid::Build(const std::vector<Vertex*>& corners, const Vertex* ring, size_t buckets) {
    count_ = static_cast<int64_t>(corners.size());
    minX_ = minY_ = std::numeric_limits<double>::infinity();
    double maxX = -minX_, maxY = -minY_;
    const Vertex* v = ring;
    do {
        minX_ = std::min(minX_, v->x);
        maxX = std::max(maxX, v->x);
        minY_ = std::min(minY_, v->y);
        maxY = std::max(maxY, v->y);
        v = v->next;
    } while (v != ring);
    const double w = maxX - minX_, h = maxY - minY_;
    const double n = static_cast<double>(std::max<size_t>(buckets, 1));
    // Buckets about square, about as many as asked; a flat box gets one row or column.
    double across = w > 0 && h > 0 ? std::sqrt(n * w / h) : (w > 0 ? n : 1);
    across = std::clamp(std::round(across), 1.0, n);
    columns_ = static_cast<int32_t>(across);
    rows_ = static_cast<int32_t>(std::clamp(std::round(n / across), 1.0, n));
    toColumn_ = w > 0 ? columns_ / w : 0;
    toRow_ = h > 0 ? rows_ / h : 0;
    heads_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), nullptr);
    inRow_.assign(static_cast<size_t>(rows_), 0);
    for (Vertex* corner : corners)
        Place(corner);
}

void CornerGrid::Place(Vertex* v) {
    v->cell = Row(v->y) * columns_ + Column(v->x);
    ++inRow_[static_cast<size_t>(v->cell / columns_)];
    Vertex*& head = heads_[static_cast<size_t>(v->cell)];
    v->prevInCell = nullptr;
    v->nextInCell = head;
    if (head)
        head->prevInCell = v;
    head = v;
}

}  // namespace triang32
