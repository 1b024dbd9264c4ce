/*
 * Builds TurnGauge's measure: Add, AddPlacing and AddAngles turn each track's keys into a Track of
 * key times and running turn totals, and AddTrack keeps only tracks that repeat, turn or have an
 * unbounded span, and drops the cached sum. The first Across after any addition calls Settle.
 * Settle splits the tracks into those that repeat, which are measured one by one, and the rest,
 * which are folded into still_ with their unbounded spans merged into gaps_. TurnedBy reads every
 * track, wrapping a time beyond a repeating track's keys back into them and adding one round per
 * pass. Compact makes the fold lasting and carries its gaps in keptGaps_.
 */
#include "turn_gauge.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_object.h"
#include "scene_pose.h"

namespace {

// How far a rotation track turns from one key to the next, by the form the track's first key
// gives it (the form the engine plays the whole track in).
double TurnBetween(const ox_ROTKEY& from, const ox_ROTKEY& to, int mode) {
    // Every key is read through the fields of mode, the first key's form, whatever form the key
    // itself carries.
    switch (mode) {
    case ox_ROTKEY::kEuler:
        return std::fabs(static_cast<double>(to.euler.x) - from.euler.x) +
               std::fabs(static_cast<double>(to.euler.y) - from.euler.y) +
               std::fabs(static_cast<double>(to.euler.z) - from.euler.z);
    case ox_ROTKEY::kQuaternion: {
        // The shorter arc, as the engine's interpolation takes it.
        const double d = static_cast<double>(from.quat.x) * to.quat.x + static_cast<double>(from.quat.y) * to.quat.y +
                         static_cast<double>(from.quat.z) * to.quat.z + static_cast<double>(from.quat.w) * to.quat.w;
        // A dot product that is not finite makes the span unbounded, because Append treats
        // HUGE_VAL as no bound. Otherwise |d| is clamped to 1 so rounding cannot push acos out of
        // its domain; d = -1 gives |d| = 1 and a turn of 0.
        return std::isfinite(d) ? 2 * std::acos(std::fmin(std::fabs(d), 1.0)) : HUGE_VAL;
    }
    case ox_ROTKEY::kAxisAngle:
    // An axis-angle key carries its own turn from the key before, so only the later key's angle
    // counts. Unknown modes are measured the same way.
    default: return std::fabs(static_cast<double>(to.axis.angle));
    }
}

// Added to each track's round for the jump back to its first key; the round is used only past the
// keys of a repeat.
constexpr double kHalfTurn = 3.141592653589793;

}  // namespace

void TurnGauge::AddPlacing(ox_ANIMATION* animation, ox_NODE* node) {
    if (!animation || !node)
        return;
    // A chain longer than the list would be a loop.
    const int most = animation->GetNodeAnimationCount();
    int walked = 0;
    for (ox_NODE_ANIMATION* a = animation->FindNodeAnimation(node); a && walked <= most; a = a->GetParent(), ++walked)
        Add(a);
}

void TurnGauge::Add(ox_NODE_ANIMATION* animation) {
    if (!animation || !seen_.insert(animation).second)
        return;
    // A track that holds one value neither turns nor jumps back, repeated or not.
    Track rotation;
    int mode = -1;
    const ox_ROTKEY* before = nullptr;
    // A track holding one value gets no keys here and so is never added, not even for a repeat's
    // jump.
    const int keys = HoldsOneValue(animation, kOxTrackRotation) ? 0 : animation->GetKeyCount(kOxTrackRotation);
    for (int k = 0; k < keys; ++k) {
        const auto* key = static_cast<const ox_ROTKEY*>(animation->GetKey(kOxTrackRotation, k));
        // A null key leaves before as it was, so the next key's turn is taken from the last key
        // read.
        if (!key)
            continue;
        if (mode < 0)
            mode = key->mode;
        rotation.Append(key->time, before ? TurnBetween(*before, *key, mode) : 0.0);
        before = key;
    }
    // One key spans no time and turns nothing.
    if (rotation.times.size() > 1)
        AddTrack(std::move(rotation), animation->GetTrackFlags(kOxTrackRotation));
    // Positions and scales turn nothing themselves; their repeats jump.
    for (const int type : {kOxTrackPosition, kOxTrackScale}) {
        const int n = animation->GetKeyCount(type);
        const ox_KEY* first = n > 1 && !HoldsOneValue(animation, type) ? animation->GetKey(type, 0) : nullptr;
        const ox_KEY* last = n > 1 ? animation->GetKey(type, n - 1) : nullptr;
        if (!first || !last)
            continue;
        // Only the first and last times matter. AddTrack drops this track unless it repeats, and
        // then each round costs just kHalfTurn because turned stays 0.
        Track held;
        held.times = {first->time, last->time};
        held.turned = {0, 0};
        AddTrack(std::move(held), animation->GetTrackFlags(type));
    }
}

void TurnGauge::AddAngles(ox_KEYTRACK* track) {
    if (!track || !seen_.insert(track).second)
        return;
    Track angles;
    // The first key's step is ignored by Append, so the first angle only sets the base. Keys 0.5,
    // 2.0, 1.0 give turned {0, 1.5, 2.5}, and a key that is no number makes both spans beside it
    // unbounded.
    double value = 0;
    for (int k = 0, n = track->GetKeyCount(); k < n; ++k) {
        ox_VALUEKEY* key = track->GetKey(k);
        if (!key)
            continue;
        const double next = key->GetFloat();
        angles.Append(key->time, std::fabs(next - value));
        value = next;
    }
    // Values all alike neither turn nor jump back, repeated or not.
    if (angles.times.size() > 1 && !(angles.turned.back() == 0 && angles.unbounded.empty()))
        AddTrack(std::move(angles), track->GetTrackFlags());
}

// The total grows only by finite steps, so turned stays finite and its last entry can size a
// round.
void TurnGauge::Track::Append(double time, double step) {
    if (times.empty()) {
        turned.push_back(0);
    } else if (std::isfinite(step)) {
        turned.push_back(turned.back() + step);
    } else {
        // This key's index is times.size() before the push, so the span runs from the key before
        // to this one.
        unbounded.push_back(times.size());
        turned.push_back(turned.back());
    }
    times.push_back(time);
}

bool TurnGauge::Track::Unbounded(double lo, double hi) const {
    if (unbounded.empty())
        return false;
    // A repeat plays every span again.
    if ((before && lo < times.front()) || (after && hi > times.back()))
        return true;
    // The first such span that ends after lo, and whether it begins before hi.
    const auto span = std::upper_bound(unbounded.begin(), unbounded.end(), lo,
                                       [&](double t, size_t end) { return t < times[end]; });
    // Spans are open. With times {0, 1, 2} and span 2 unbounded, [0.5, 1] misses it because
    // times[1] < 1 fails, while [0.5, 1.5] meets it.
    return span != unbounded.end() && times[*span - 1] < hi;
}

void TurnGauge::AddTrack(Track track, int flags) {
    const double range = track.times.back() - track.times.front();
    // A repeat needs a range above zero, since TurnedBy divides by the range when it wraps.
    track.before = (flags & kOxTrackRepeatBefore) != 0 && range > 0;
    track.after = (flags & kOxTrackRepeatAfter) != 0 && range > 0;
    if (!track.before && !track.after && track.turned.back() == 0 && track.unbounded.empty())
        return;  // turns nowhere, ever
    track.round = track.turned.back() + kHalfTurn;
    tracks_.push_back(std::move(track));
    // Any addition voids Settle's folded sum and gaps, which the next Across or Compact rebuilds.
    settled_ = false;
    repeating_.clear();
    still_ = Track();
    gaps_.clear();
}

double TurnGauge::TurnedBy(const Track& track, double time) {
    const double first = track.times.front(), last = track.times.back(), range = last - first;
    // Beyond the keys a repeat plays them again from the time the engine wraps to.
    double rounds = 0;
    if (time < first) {
        if (!track.before)
            return 0;
        // With keys at 0 and 2 (range 2), time -3 gives rounds = -trunc(2.5) = -2 and is wrapped
        // to 1.
        rounds = -std::trunc((first - time) / range + 1);
        time -= range * rounds;
    } else if (time > last) {
        if (!track.after)
            return track.turned.back();
        // With keys at 0 and 2, time 5 gives rounds 2 and is wrapped to 1.
        rounds = std::trunc((time - first) / range);
        time -= range * rounds;
    }
    const auto after = std::upper_bound(track.times.begin(), track.times.end(), time);
    double turned = track.turned.back();
    if (after == track.times.begin()) {
        turned = 0;
    } else if (after != track.times.end()) {
        const size_t j = static_cast<size_t>(after - track.times.begin());
        const double span = track.times[j] - track.times[j - 1];
        // Between keys the turn is linear: times {0, 2}, turned {0, 1.2}, time 0.5 give share 0.25
        // and 0.3. Keys at one time take the later total.
        const double share = span > 0 ? (time - track.times[j - 1]) / span : 1.0;
        turned = track.turned[j - 1] + share * (track.turned[j] - track.turned[j - 1]);
    }
    // Leaving out the product when rounds is 0 keeps an infinite round (finite steps whose sum
    // overflowed) from giving 0 * inf, which is NaN.
    return rounds == 0 ? turned : rounds * track.round + turned;
}

void TurnGauge::Compact() {
    if (!settled_)
        Settle();
    // Key times that are no number leave every track as it is.
    if (repeating_.size() == tracks_.size())
        return;
    // Compact also returns early when every track repeats, since nothing is left to fold.
    std::vector<Track> kept;
    if (still_.times.size() > 1)
        kept.push_back(still_);
    for (const size_t i : repeating_)
        kept.push_back(std::move(tracks_[i]));
    tracks_.swap(kept);
    // gaps_ already holds keptGaps_ merged with the folded tracks' spans; still_ carries no
    // unbounded spans of its own.
    keptGaps_ = gaps_;
    // Clearing seen_ lets a folded animation be added again, and then it counts twice.
    seen_.clear();
    settled_ = false;
    repeating_.clear();
    still_ = Track();
    gaps_.clear();
}

void TurnGauge::Settle() const {
    settled_ = true;
    std::vector<const Track*> still;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        if (tracks_[i].before || tracks_[i].after)
            repeating_.push_back(i);
        else
            still.push_back(&tracks_[i]);
    }
    std::vector<double> times;
    // Folded tracks keep their unbounded spans only through keptGaps_.
    gaps_ = keptGaps_;
    for (const Track* track : still) {
        times.insert(times.end(), track->times.begin(), track->times.end());
        for (const size_t end : track->unbounded)
            gaps_.emplace_back(track->times[end - 1], track->times[end]);
    }
    // Key times that are no number give no order: such tracks are measured as they are.
    if (std::any_of(times.begin(), times.end(), [](double t) { return std::isnan(t); })) {
        // Every track is then measured on its own through Track::Unbounded and TurnedBy, and
        // still_ stays empty.
        repeating_.clear();
        for (size_t i = 0; i < tracks_.size(); ++i)
            repeating_.push_back(i);
        gaps_ = keptGaps_;
        return;
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Each still track is linear between its own keys, and the union holds all of them, so still_
    // is exact between its times. A track adds 0 before its first key and its total after its
    // last.
    for (const double time : times) {
        double sum = 0;
        for (const Track* track : still)
            sum += TurnedBy(*track, time);
        still_.times.push_back(time);
        still_.turned.push_back(sum);
    }
    std::sort(gaps_.begin(), gaps_.end());
    std::vector<std::pair<double, double>> joined;
    // Gaps that overlap join, while gaps that only touch stay apart as open intervals: (0,2),
    // (1,3), (3,4) become (0,3), (3,4).
    for (const auto& gap : gaps_) {
        if (!joined.empty() && gap.first < joined.back().second)
            joined.back().second = std::max(joined.back().second, gap.second);
        else
            joined.push_back(gap);
    }
    gaps_.swap(joined);
}

bool TurnGauge::UnboundedSettled(double lo, double hi) const {
    // The first gap that ends after lo, and whether it begins before hi.
    const auto gap = std::upper_bound(gaps_.begin(), gaps_.end(), lo,
                                      [](double t, const std::pair<double, double>& g) { return t < g.second; });
    // With gaps (0,3) and (3,4), the range [3, 3] meets neither, while [2.5, 3] meets (0,3).
    return gap != gaps_.end() && gap->first < hi;
}

double TurnGauge::Across(double from, double to) const {
    if (!settled_)
        Settle();
    const double lo = std::min(from, to), hi = std::max(from, to);
    if (UnboundedSettled(lo, hi))
        return HUGE_VAL;
    // still_ has no times when no track is still, or when key times that are no number sent every
    // track to repeating_.
    double sum = still_.times.empty() ? 0.0 : std::fabs(TurnedBy(still_, to) - TurnedBy(still_, from));
    for (const size_t i : repeating_) {
        if (tracks_[i].Unbounded(lo, hi))
            return HUGE_VAL;
        sum += std::fabs(TurnedBy(tracks_[i], to) - TurnedBy(tracks_[i], from));
    }
    // A NaN from any track is reported as infinite, the same as a span with no bound.
    return std::isnan(sum) ? HUGE_VAL : sum;
}
