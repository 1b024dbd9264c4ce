// Curves keyed anew, made lean: keys their straight lines pass by within a part of the bound are
// left out, and keys of a value that is no number are dropped (and the model named).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "xsi_module.h"
#include "xsi_writer.h"

namespace {

constexpr double kDegrees = kXsiDegreesPerRadian;
// A key of a curve keyed anew is left out where the line between the keys kept beside it passes
// within this part of the bound of its values (looked at over at most so many keys): a channel that
// moves along a line (a place beside a turn keyed at every frame) keeps its ends alone, and the
// motion stays within the bound and this part of it.
constexpr double kLinePartOfBound = 1.0 / 16;
constexpr size_t kLongestLine = 64;
// How many float steps of its values a key may lie off the line and still be left out: the values
// themselves are floats, whose steps far from the origin pass a part of the bound. One, so that
// with the half step each written value rounds by, a coordinate far out still plays within two
// float steps of its own size where a key is left out (four, counted as its size over 2^23, let a
// rig half a million out miss by seven).
constexpr double kThinFloatSteps = 1;

}  // namespace

void TXSIWriter::ThinCurves(Curves* curves, double bound) {
    for (int c = 0; c < 3; ++c) {
        // Places against the extent of their own curve (at least 1), so that a motion thins alike
        // wherever the scene stands; scales against their size (at least 1), angles (degrees) as
        // they are; each besides within a few float steps of its values.
        const bool angles = c == kOxKfRotation - 1;
        const bool places = c == kOxKfTranslation - 1;
        const double tolerance = bound * kLinePartOfBound * (angles ? kDegrees : 1.0);
        std::vector<int>& frames = curves->frames[c];
        std::vector<float>& values = curves->values[c];
        const size_t n = frames.size();
        if (n < 2)
            continue;
        double extent[3] = {1, 1, 1};
        for (size_t axis = 0; axis < 3 && places; ++axis) {
            float lo = values[axis], hi = values[axis];
            for (size_t k = 1; k < n; ++k) {
                lo = std::min(lo, values[3 * k + axis]);
                hi = std::max(hi, values[3 * k + axis]);
            }
            const double span = static_cast<double>(hi) - lo;
            extent[axis] = std::isfinite(span) ? std::max(1.0, span) : 1.0;
        }
        // Whether key j lies on the line between keys a and b within the tolerance.
        const auto onLine = [&](size_t a, size_t b, size_t j) {
            const double f = a == b ? 0.0 : static_cast<double>(frames[j] - frames[a]) / (frames[b] - frames[a]);
            for (size_t axis = 0; axis < 3; ++axis) {
                const float from = values[3 * a + axis], to = values[3 * b + axis], at = values[3 * j + axis];
                const double line = from + f * (static_cast<double>(to) - from);
                const double size = angles   ? 1.0
                                    : places ? extent[axis]
                                             : std::max(1.0, std::fabs(static_cast<double>(at)));
                const double miss = std::fabs(line - at);
                if (miss <= tolerance * size)
                    continue;
                // The step between floats at the largest of the three.
                const float largest = std::max({std::fabs(from), std::fabs(to), std::fabs(at)});
                const double steps =
                    kThinFloatSteps * (static_cast<double>(std::nextafter(largest, HUGE_VALF)) - largest);
                if (!(miss <= tolerance * size + steps))
                    return false;
            }
            return true;
        };
        std::vector<size_t> kept = {0};
        for (size_t i = 1; i + 1 < n; ++i) {
            const size_t a = kept.back();
            bool drop = i - a <= kLongestLine;
            for (size_t j = a + 1; j <= i && drop; ++j)
                drop = onLine(a, i + 1, j);
            if (!drop)
                kept.push_back(i);
        }
        kept.push_back(n - 1);
        // Values are held before the first key and after the last: ends that hold need no key.
        const auto same = [&](size_t a, size_t b) { return onLine(a, a, b); };
        while (kept.size() > 1 && same(kept[kept.size() - 2], kept.back()))
            kept.pop_back();
        while (kept.size() > 1 && same(kept[1], kept[0]))
            kept.erase(kept.begin());
        if (kept.size() == n)
            continue;
        for (size_t k = 0; k < kept.size(); ++k) {
            frames[k] = frames[kept[k]];
            std::copy_n(values.begin() + 3 * static_cast<std::ptrdiff_t>(kept[k]), 3,
                        values.begin() + 3 * static_cast<std::ptrdiff_t>(k));
        }
        frames.resize(kept.size());
        values.resize(3 * kept.size());
    }
}

void TXSIWriter::DropKeysOfNoNumber(ox_KFNODE* record, Curves* curves) {
    bool dropped = false;
    for (int c = 0; c < 3; ++c) {
        std::vector<int>& frames = curves->frames[c];
        std::vector<float>& values = curves->values[c];
        size_t kept = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            const float* v = &values[3 * k];
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
                dropped = true;
                continue;
            }
            frames[kept] = frames[k];
            std::copy_n(v, 3, values.begin() + 3 * static_cast<std::ptrdiff_t>(kept));
            ++kept;
        }
        frames.resize(kept);
        values.resize(3 * kept);
    }
    if (dropped)
        NoteNoNumber(record);
}
