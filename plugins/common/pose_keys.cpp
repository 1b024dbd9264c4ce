#include "pose_keys.h"

#include "ox_api.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace {

// How far from halfway a key added between two is looked for where the motion has no turn.
constexpr int kSearchFrames = 64;
constexpr double kAxes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// The most a span may turn before it is split: a turn checked at its quarters cannot hide there.
constexpr double kQuarterTurn = 1.5707963267948966;
// The pieces the spans of given keys may be split into for their checks, in caps.
constexpr size_t kPiecesPerCap = 4;
// How near (a part of the bound) a key's triple must give its turn.
constexpr double kCloseTriple = 0.125;

// A key's values a share f of the way to another, as the reader's straight lines give them.
PoseKey Between(const PoseKey& from, const PoseKey& to, double f) {
    PoseKey key;
    for (int a = 0; a < 3; ++a) {
        key.angles[a] = static_cast<float>(from.angles[a] + f * (to.angles[a] - from.angles[a]));
        key.at[a] = from.at[a] + f * (to.at[a] - from.at[a]);
        key.scale[a] = from.scale[a] + f * (to.scale[a] - from.scale[a]);
    }
    return key;
}

// How many of a float's steps at the largest angle a turn may miss by unseen: a key's angles, and
// those the engine plays between two keys, are floats rounded a step or so from their own values
// (two steps let every straight spin keep its keys; three leave room).
constexpr double kAngleSteps = 3;

// The step between floats at the largest angle of the keys: past a few hundred radians it passes
// the bound, and no key of floats plays a turn nearer than a few such steps.
double AngleStep(std::initializer_list<const PoseKey*> keys) {
    float largest = 0;
    for (const PoseKey* key : keys)
        for (const float angle : key->angles)
            if (std::isfinite(angle))
                largest = std::max(largest, std::fabs(angle));
    return static_cast<double>(std::nextafter(largest, HUGE_VALF)) - largest;
}

// How many float steps of a coordinate's own size a key's place may miss it by unseen: a key is
// written as floats, and the matrices the place came through round a step or so each.
constexpr double kPlaceSteps = 2;

// The step between floats at a value (its magnitude).
double FloatStep(double value) {
    const float v = static_cast<float>(std::fabs(value));
    if (!std::isfinite(v))
        return 0;
    return static_cast<double>(std::nextafter(v, HUGE_VALF)) - v;
}

// How many float steps of a coordinate's own size (its largest over the item's frames, at least 1)
// the rounding of the matrices it came through may take it from zero: about 1e-6 at 1.
constexpr double kZeroSteps = 8;

// How far a place stands from the wanted one, each coordinate past a few float steps of its own
// size, relative to the extent of the item's path and its reach (each at least 1).
double PlaceDeparture(const double at[3], const PoseSample& want, double extent, double reach) {
    double d2 = 0;
    for (int c = 0; c < 3; ++c) {
        // Each coordinate against its own size: a small one beside one far out is held as itself,
        // never to the rounding of the far one.
        const double d = std::max(0.0, std::fabs(at[c] - want.at[c]) - kPlaceSteps * FloatStep(want.at[c]));
        d2 += d * d;
    }
    // Against the extent of the item's path, not its distance from the origin: a rig keyed far out
    // is held as near as at the origin, but for the float steps of where it stands.
    return std::sqrt(d2) / std::max({1.0, extent, reach});
}

// The extent of places: the diagonal of the box around those that are finite numbers.
template <typename Places>
double ExtentOf(const Places& places) {
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    bool any = false;
    for (const double* at : places) {
        if (!std::isfinite(at[0]) || !std::isfinite(at[1]) || !std::isfinite(at[2]))
            continue;
        any = true;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], at[c]);
            hi[c] = std::max(hi[c], at[c]);
        }
    }
    if (!any)
        return 0;
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// The largest distance between the same row of two turns (times the reach), less what the floats
// of angles a step apart (angleStep) account for, between two places relative to the extent (less
// a few float steps of the place), and between two scales relative to the wanted one's size.
double Departure(const PoseKeying& how, const PoseKey& key, const PoseSample& want, double angleStep, double extent) {
    ox_MATRIX played;
    how.convention(how.api, &played, key.angles);
    double worst = 0;
    const auto image = [&](const double v[3]) {
        double d2 = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = v[0] * (played.m[0][c] - want.turn.m[0][c]) + v[1] * (played.m[1][c] - want.turn.m[1][c]) +
                             v[2] * (played.m[2][c] - want.turn.m[2][c]);
            d2 += d * d;
        }
        worst = std::max(worst, std::sqrt(d2));
    };
    if (how.axes.empty())
        for (const double* axis : {kAxes[0], kAxes[1], kAxes[2]})
            image(axis);
    for (const std::array<double, 3>& axis : how.axes)
        image(axis.data());
    worst = std::max(0.0, worst - kAngleSteps * angleStep) * std::max(how.reach, 1.0);
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::fabs(key.scale[c] - want.scale[c]) / std::max(1.0, std::fabs(want.scale[c])));
    // A departure that is no number counts as too far.
    const double departure = std::max(worst, PlaceDeparture(key.at, want, extent, how.reach));
    return std::isnan(departure) ? HUGE_VAL : departure;
}

// The largest distance between the same row of a triple's turn and a wanted turn.
double TurnMiss(const PoseKeying& how, const float angles[3], const ox_MATRIX& want) {
    ox_MATRIX turn;
    how.convention(how.api, &turn, angles);
    double worst = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(turn.m[r][c] - want.m[r][c]));
    return std::isnan(worst) ? HUGE_VAL : worst;
}

// Whether the item turns more than a quarter turn between two frames (a measure that is no number
// counts as more).
bool TurnsMuch(const PoseKeying& how, int from, int to) {
    if (!how.turning)
        return false;
    const double turned = how.turning(from, to);
    return !(turned <= kQuarterTurn);
}

// The worst departure, at a quarter, half and three quarters of [from, to] (inside the span of two
// keys), of the straight lines between the keys from the motion.
template <typename At>
double WorstAtQuarters(const PoseKeying& how, const PoseKey& before, const PoseKey& after, int from, int to, At& at,
                       double extent) {
    const long long span = static_cast<long long>(after.frame) - before.frame;
    const long long piece = static_cast<long long>(to) - from;
    const double step = AngleStep({&before, &after});
    double worst = 0;
    for (const int quarter : {1, 2, 3}) {
        const int c = static_cast<int>(from + piece * quarter / 4);
        if (c <= from || c >= to)
            continue;
        const PoseSample& there = at(c);
        if (!there.valid)
            continue;
        const double f = static_cast<double>(c - before.frame) / static_cast<double>(span);
        worst = std::max(worst, Departure(how, Between(before, after, f), there, step, extent));
    }
    return worst;
}

// The keying's extent, or where it has none that of the keys' places.
double ExtentOfKeys(const PoseKeying& how, const std::vector<PoseKey>& keys) {
    if (how.extent > 0)
        return how.extent;
    std::vector<const double*> places;
    places.reserve(keys.size());
    for (const PoseKey& key : keys)
        places.push_back(key.at);
    return ExtentOf(places);
}

}  // namespace

void NextPoseTriple(const PoseKeying& how, const ox_MATRIX& want, bool first, float previous[3]) {
    float before[3];
    std::copy_n(previous, 3, before);
    NextEulerTriple(how.api, &want, first, previous, how.eulerOrder, how.convention);
    const double close = how.bound * kCloseTriple;
    if (first || TurnMiss(how, previous, want) <= close)
        return;
    float current[3] = {0, 0, 0};
    how.api->MatrixToEuler(&want, current, how.eulerOrder);
    float candidates[3][8];
    int counts[3];
    for (int a = 0; a < 3; ++a)
        EulerAxisCandidates(before[a], current[a], candidates[a], &counts[a]);
    double nearest = HUGE_VAL;
    for (int x = 0; x < counts[0]; ++x)
        for (int y = 0; y < counts[1]; ++y)
            for (int z = 0; z < counts[2]; ++z) {
                const float triple[3] = {candidates[0][x], candidates[1][y], candidates[2][z]};
                const double distance = EulerDistance(before, triple);
                if (distance < nearest && TurnMiss(how, triple, want) <= close) {
                    nearest = distance;
                    std::copy_n(triple, 3, previous);
                }
            }
    if (nearest < HUGE_VAL)
        return;
    constexpr double kTurn = 2 * 3.141592653589793;
    for (int a = 0; a < 3; ++a)
        previous[a] = static_cast<float>(current[a] + RoundToMultiple(static_cast<double>(before[a]) - current[a], kTurn));
}

PoseKey PoseKeyAt(const std::vector<PoseKey>& keys, int frame) {
    const auto after = std::upper_bound(keys.begin(), keys.end(), frame,
                                        [](int f, const PoseKey& key) { return f < key.frame; });
    if (after == keys.begin())
        return keys.front();
    const PoseKey& before = *(after - 1);
    if (after == keys.end() || before.frame == frame)
        return before;
    PoseKey key = Between(before, *after, static_cast<double>(frame - before.frame) / (after->frame - before.frame));
    key.frame = frame;
    return key;
}

std::vector<int> FramesOfTimes(const std::vector<float>& times, double rate) {
    // Every time is within half a frame of its nearest.
    return FramesBesideTimes(times, rate, 0.5);
}

std::vector<int> FramesBesideTimes(const std::vector<float>& times, double rate, double onFrame) {
    std::vector<int> frames;
    frames.reserve(times.size());
    for (const float time : times) {
        const double at = static_cast<double>(time) * rate;
        const double nearest = std::round(at);
        const bool on = std::fabs(at - nearest) <= onFrame;
        for (const double frame : {on ? nearest : std::floor(at), on ? nearest : std::ceil(at)})
            if (std::isfinite(frame) && frame >= INT_MIN && frame <= INT_MAX)
                frames.push_back(static_cast<int>(frame));
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

std::vector<PoseKey> KeyPoses(const PoseKeying& how, std::vector<int> frames,
                              const std::function<PoseSample(int frame)>& wanted, bool* thinned) {
    *thinned = false;
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    const size_t cap = std::max<size_t>(how.cap, 2);
    if (frames.size() > cap) {
        // Spread over the keys allowed, the first and the last kept.
        std::vector<int> kept;
        kept.reserve(cap);
        for (size_t i = 0; i < cap; ++i)
            kept.push_back(frames[i * (frames.size() - 1) / (cap - 1)]);
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        frames.swap(kept);
        *thinned = true;
    }
    std::unordered_map<int, PoseSample> seen;
    const auto at = [&](int frame) -> const PoseSample& {
        auto it = seen.find(frame);
        if (it == seen.end())
            it = seen.emplace(frame, wanted(frame)).first;
        return it->second;
    };

    // The extent of the places (where the keying gives none), and each coordinate's own size: the
    // largest it stands at over the frames.
    std::vector<const double*> places;
    places.reserve(frames.size());
    double largest[3] = {1, 1, 1};
    for (const int frame : frames)
        if (const PoseSample& sample = at(frame); sample.valid) {
            places.push_back(sample.at);
            for (int c = 0; c < 3; ++c)
                if (std::isfinite(sample.at[c]))
                    largest[c] = std::max(largest[c], std::fabs(sample.at[c]));
        }
    const double extent = how.extent > 0 ? how.extent : ExtentOf(places);

    std::vector<PoseKey> keys;
    // The frames still to key, the next one last.
    std::vector<int> pending(frames.rbegin(), frames.rend());
    while (!pending.empty()) {
        const int frame = pending.back();
        const PoseSample& want = at(frame);
        if (!want.valid) {
            pending.pop_back();
            continue;
        }
        PoseKey key;
        key.frame = frame;
        // A coordinate within the rounding of its own size of zero is zero: the rounding of the
        // matrices it came through would otherwise change from save to save. Never one that
        // stands for more (a small coordinate of a rig far out along another axis), nor where the
        // place so keyed leaves the bound.
        double snapped[3];
        bool snaps = false;
        for (int c = 0; c < 3; ++c) {
            // (A zero of either sign is written 0.)
            key.at[c] = snapped[c] = want.at[c] == 0 ? 0.0 : want.at[c];
            key.scale[c] = want.scale[c];
            const double size = std::max(largest[c], std::fabs(want.at[c]));
            if (key.at[c] != 0 && std::fabs(want.at[c]) <= kZeroSteps * FloatStep(size)) {
                snapped[c] = 0;
                snaps = true;
            }
        }
        if (snaps && PlaceDeparture(snapped, want, extent, how.reach) <= how.bound)
            std::copy_n(snapped, 3, key.at);
        if (keys.empty()) {
            NextPoseTriple(how, want.turn, true, key.angles);
            keys.push_back(key);
            pending.pop_back();
            continue;
        }
        const PoseKey& before = keys.back();
        std::copy_n(before.angles, 3, key.angles);
        NextPoseTriple(how, want.turn, false, key.angles);
        const long long span = static_cast<long long>(frame) - before.frame;
        if (span > 1) {
            // A span that turns more than a quarter turn is keyed halfway without a look: a turn
            // that comes round again within it would pass its checks.
            const double worst = TurnsMuch(how, before.frame, frame)
                                     ? HUGE_VAL
                                     : WorstAtQuarters(how, before, key, before.frame, frame, at, extent);
            if (worst > how.bound) {
                // Halfway, or the frame nearest it where the motion has a turn.
                int split = 0;
                bool found = false;
                const int middle = static_cast<int>(before.frame + span / 2);
                for (int d = 0; d < kSearchFrames && !found; ++d)
                    for (const int c : {middle - d, middle + d})
                        if (!found && c > before.frame && c < frame && at(c).valid) {
                            split = c;
                            found = true;
                        }
                if (found && keys.size() + pending.size() < cap) {
                    pending.push_back(split);
                    continue;
                }
                *thinned = *thinned || found;
            }
        }
        keys.push_back(key);
        pending.pop_back();
    }
    return keys;
}

bool PosesFollow(const PoseKeying& how, const std::vector<PoseKey>& keys,
                 const std::function<PoseSample(int frame)>& wanted) {
    const double extent = ExtentOfKeys(how, keys);
    // Each frame is looked at once at most: no frame is both a key and inside a span, and the
    // pieces of a span share only the frames they are split at, which are checked there.
    const auto follows = [&](const PoseKey& key, int frame, double angleStep) {
        const PoseSample want = wanted(frame);
        return !want.valid || Departure(how, key, want, angleStep, extent) <= how.bound;
    };
    for (const PoseKey& key : keys)
        if (!follows(key, key.frame, AngleStep({&key})))
            return false;
    const size_t most = kPiecesPerCap * std::max<size_t>(how.cap, 2);
    size_t pieces = 0;
    std::vector<std::pair<int, int>> open;
    for (size_t i = 1; i < keys.size(); ++i) {
        const PoseKey& before = keys[i - 1];
        const PoseKey& after = keys[i];
        const double span = static_cast<double>(after.frame) - before.frame;
        // Keys on neighbouring frames leave no frame between them to look at, nor a piece to count.
        if (span <= 1)
            continue;
        // A turn adds up along a span, so the span splits into at least as many pieces as it
        // turns quarter turns: where those pass what is left, it gives up before looking.
        if (how.turning && !(how.turning(before.frame, after.frame) / kQuarterTurn <= static_cast<double>(most - pieces)))
            return false;
        open.assign(1, {before.frame, after.frame});
        while (!open.empty()) {
            const auto [from, to] = open.back();
            open.pop_back();
            if (static_cast<long long>(to) - from <= 1)
                continue;
            if (TurnsMuch(how, from, to)) {
                if (++pieces > most)
                    return false;
                const int middle = static_cast<int>(from + (static_cast<long long>(to) - from) / 2);
                if (!follows(Between(before, after, (middle - before.frame) / span), middle, AngleStep({&before, &after})))
                    return false;
                open.emplace_back(middle, to);
                open.emplace_back(from, middle);
                continue;
            }
            PoseSample held;
            const auto at = [&](int frame) -> const PoseSample& {
                held = wanted(frame);
                return held;
            };
            if (WorstAtQuarters(how, before, after, from, to, at, extent) > how.bound)
                return false;
        }
    }
    return true;
}
