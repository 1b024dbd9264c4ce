#include "Coder.h"

#include <algorithm>
#include <cfloat>
#include <limits>

static float ToFloat(double value) {
    // A double beyond float's range has no defined conversion: saturate to infinity.
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

int Coder::AddCode(double value, int32_t bits, int32_t length) {
    auto before = [](const CoderEntry& e, const CoderEntry& key) {
        return e.length != key.length ? e.length < key.length : e.bits < key.bits;
    };
    CoderEntry entry{ToFloat(value), bits, length};
    auto at = std::lower_bound(entries_.begin(), entries_.end(), entry, before);
    if (at != entries_.end() && at->length == length && at->bits == bits)
        return 1;
    entries_.insert(at, entry);
    return 1;
}
