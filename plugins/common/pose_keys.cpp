#include "pose_keys.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_map>

namespace {

// How far from halfway a key added between two is looked for where the motion has no turn.
constexpr int kSearchFrames = 64;
// Relative to a place's largest coordinate (at least 1): a few float steps.
constexpr double kRoundingOfZero = 1e-6;
constexpr double kAxes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The largest distance between the same row of two turns, and between two places relative to the
// wanted one's distance from the origin.
double Departure(const PoseKeying& how, const float angles[3], const double at[3], const PoseSample& want) {
    ox_MATRIX played;
    how.convention(how.api, &played, angles);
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
    double d2 = 0, size2 = 0;
    for (int c = 0; c < 3; ++c) {
        d2 += (at[c] - want.at[c]) * (at[c] - want.at[c]);
        size2 += want.at[c] * want.at[c];
    }
    const double place = std::sqrt(d2) / std::max(1.0, std::sqrt(size2));
    // A departure that is no number counts as too far.
    const double departure = std::max(worst, place);
    return std::isnan(departure) ? HUGE_VAL : departure;
}

}  // namespace

std::vector<int> FramesOfTimes(const std::vector<float>& times, double rate) {
    std::vector<int> frames;
    frames.reserve(times.size());
    for (const float time : times) {
        const double frame = std::round(static_cast<double>(time) * rate);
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
        // A coordinate within rounding of zero beside the others is zero: the rounding of the
        // matrices it came through would otherwise change from save to save.
        const double size = std::max({1.0, std::fabs(want.at[0]), std::fabs(want.at[1]), std::fabs(want.at[2])});
        for (int c = 0; c < 3; ++c)
            key.at[c] = std::fabs(want.at[c]) <= kRoundingOfZero * size ? 0.0 : want.at[c];
        if (keys.empty()) {
            NextEulerTriple(how.api, &want.turn, true, key.angles, how.eulerOrder, how.convention);
            keys.push_back(key);
            pending.pop_back();
            continue;
        }
        const PoseKey& before = keys.back();
        std::copy_n(before.angles, 3, key.angles);
        NextEulerTriple(how.api, &want.turn, false, key.angles, how.eulerOrder, how.convention);
        const long long span = static_cast<long long>(frame) - before.frame;
        if (span > 1) {
            double worst = 0;
            for (const int quarter : {1, 2, 3}) {
                const int c = static_cast<int>(before.frame + span * quarter / 4);
                if (c <= before.frame || c >= frame)
                    continue;
                const PoseSample& there = at(c);
                if (!there.valid)
                    continue;
                const double f = static_cast<double>(c - before.frame) / static_cast<double>(span);
                float angles[3];
                double place[3];
                for (int a = 0; a < 3; ++a) {
                    angles[a] = static_cast<float>(before.angles[a] + f * (key.angles[a] - before.angles[a]));
                    place[a] = before.at[a] + f * (key.at[a] - before.at[a]);
                }
                worst = std::max(worst, Departure(how, angles, place, there));
            }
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
