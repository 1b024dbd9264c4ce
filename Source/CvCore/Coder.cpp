/*
 * Keeps the code table sorted by length, then bits, so adding a code and looking one up each take
 * one binary search over the entries.
 */
#include "Coder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

static float ToFloat(double value) {
    // A double beyond float's range has no defined conversion: saturate to infinity.
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Orders by length first, then bits, both compared as signed ints; the value plays no part in the
// order.
static bool Before(const CoderEntry& e, const CoderEntry& key) {
    return e.length != key.length ? e.length < key.length : e.bits < key.bits;
}

int Coder::AddCode(double value, int32_t bits, int32_t length) {
    CoderEntry entry{ToFloat(value), bits, length};
    auto at = std::lower_bound(entries_.begin(), entries_.end(), entry, Before);
    // An existing (bits, length) pair keeps its first value, and the call still returns 1.
    if (at != entries_.end() && at->length == length && at->bits == bits)
        return 1;
    entries_.insert(at, entry);
    return 1;
}

int Coder::Lookup(int32_t bits, int32_t length, float* value) const {
    // The key's value is a placeholder, since Before never reads it.
    const CoderEntry key{0.0f, bits, length};
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key, Before);
    if (at == entries_.end() || at->length != length || at->bits != bits)
        return 0;
    if (value)
        *value = std::isfinite(at->value) ? at->value : 0.0f;
    return 1;
}
