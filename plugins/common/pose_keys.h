// Keys for a motion that a reader plays as straight lines between keys (angles and positions
// alike), where the motion itself turns along no straight line of angles (a camera that looks at a
// moving node, a rolling camera): keyed at the frames it must be keyed at, and between two keys
// wherever the straight line departs from the motion by more than a bound, up to a cap.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "euler_continuity.h"
#include "ox_math.h"

struct OX_API;

/// The motion at a frame: the turn (its rows are where the item's own axes point) and the place.
struct PoseSample {
    bool valid = false;  // false: the motion has no turn there (it is left out of the keys)
    ox_MATRIX turn;
    double at[3] = {0, 0, 0};
};

/// A key: its frame, the Euler triple of its turn (continuing the key before's) and its place.
struct PoseKey {
    int frame = 0;
    float angles[3] = {0, 0, 0};
    double at[3] = {0, 0, 0};
};

struct PoseKeying {
    OX_API* api = nullptr;
    /// The convention of the triples: the order code of the plain conversion and the matrix a
    /// triple stands for.
    int eulerOrder = 0;
    EulerTripleMatrix convention = EulerMatrixXYZ;
    /// The largest departure allowed: of each of the turn's axes (unit vectors), and of the place
    /// relative to its distance from the origin (at least 1).
    double bound = 5e-5;
    /// The most keys.
    size_t cap = 1 << 14;
    /// The directions of the item's own frame whose turned images are held to the bound (unit
    /// vectors, as rows); none: its three axes.
    std::vector<std::array<double, 3>> axes;
};

/// The keys of a motion at the frames given (any order; each once) and at the frames between two
/// of them where it is needed: a frame is added halfway between two keys while, at a quarter,
/// half or three quarters of their span, the straight line between them departs from the motion
/// by more than the bound. Frames where the motion has no turn are left out. *thinned is set when
/// the cap left frames out (the frames given spread over the keys it allows, no frame added
/// past it).
std::vector<PoseKey> KeyPoses(const PoseKeying& how, std::vector<int> frames,
                              const std::function<PoseSample(int frame)>& wanted, bool* thinned);

/// The frames of the written times of keys (rounded to the nearest frame at the rate), each once,
/// rising; times beyond the frames an int counts are left out.
[[nodiscard]] std::vector<int> FramesOfTimes(const std::vector<float>& times, double rate);
