// Keys for a motion that a reader plays as straight lines between keys (angles, positions and
// scales alike), where the motion itself follows no straight line of them (a camera that looks at a
// moving node, a rolling camera, a node turning about its pivot or along a spline): keyed at the
// frames it must be keyed at, and between two keys wherever the straight line departs from the
// motion by more than a bound, up to a cap.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "euler_continuity.h"
#include "ox_math.h"

struct OX_API;

/// The motion at a frame: the turn (its rows are where the item's own axes point), the place and
/// the scale along the item's own axes.
struct PoseSample {
    bool valid = false;  // false: the motion has no turn there (it is left out of the keys)
    ox_MATRIX turn;
    double at[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
};

/// A key: its frame, the Euler triple of its turn (continuing the key before's), its place and its
/// scale.
struct PoseKey {
    int frame = 0;
    float angles[3] = {0, 0, 0};
    double at[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
};

struct PoseKeying {
    OX_API* api = nullptr;
    /// The convention of the triples: the order code of the plain conversion and the matrix a
    /// triple stands for.
    int eulerOrder = 0;
    EulerTripleMatrix convention = EulerMatrixXYZ;
    /// The largest departure allowed: of each of the turn's axes (unit vectors), of the place
    /// relative to the extent (below) past a few float steps of the place's own size (which no
    /// key of floats comes nearer), and of each scale relative to its size (at least 1).
    double bound = 5e-5;
    /// How far the item's path and what it carries reach, against which a place's miss counts (at
    /// least 1, and at least the reach): the same wherever the whole scene stands. 0: KeyPoses
    /// takes the extent of the places at the frames it is given, PosesFollow that of the keys.
    double extent = 0;
    /// The most keys.
    size_t cap = 1 << 14;
    /// The directions of the item's own frame whose turned images are held to the bound (unit
    /// vectors, as rows); none: its three axes.
    std::vector<std::array<double, 3>> axes;
    /// How far from the item's origin what it carries reaches (at least 1): a turn's departure
    /// counts that many times, so that a point that far away stays within the bound.
    double reach = 1;
    /// How far (radians) the item, or anything that places it, turns at most between two frames,
    /// in either order (an upper bound); unset: none that matters. A span that turns more than a
    /// quarter turn is split before it is checked, so that no turn that comes round again within
    /// the span can hide from the checks.
    std::function<double(int from, int to)> turning;
};

/// The keys of a motion at the frames given (any order; each once) and at the frames between two
/// of them where it is needed: a frame is added halfway between two keys while the item turns
/// more than a quarter turn across their span (PoseKeying::turning) or, at a quarter, half or three
/// quarters of the span, the straight line between them departs from the motion by more than the
/// bound. Frames where the motion has no turn are left out. *thinned is set when the cap left
/// frames out (the frames given spread over the keys it allows, no frame added past it). A key's
/// coordinate within a few float steps of zero, counted at that coordinate's own size (the largest
/// it stands at over the frames given, at least 1), is keyed 0 where the place so keyed keeps
/// within the bound: a rounding of zero is written the same on every save, and a small coordinate
/// beside a large one keeps its value.
[[nodiscard]] std::vector<PoseKey> KeyPoses(const PoseKeying& how, std::vector<int> frames,
                                            const std::function<PoseSample(int frame)>& wanted, bool* thinned);

/// Whether the straight lines between keys (frames rising, each once) play the motion within the
/// bound: at each key's own frame, and between two keys at a quarter, half and three quarters of
/// each piece their span is split into where it turns more than a quarter turn. A frame where the
/// motion has no turn is not checked. false too where the spans would need more than four times
/// the cap of pieces: such a motion is keyed anew (KeyPoses), and the cap says so.
[[nodiscard]] bool PosesFollow(const PoseKeying& how, const std::vector<PoseKey>& keys,
                               const std::function<PoseSample(int frame)>& wanted);

/// The values the straight lines between keys (frames rising, at least one key) give at a frame,
/// held before the first key and after the last.
[[nodiscard]] PoseKey PoseKeyAt(const std::vector<PoseKey>& keys, int frame);

/// The Euler triple of the next key's turn, nearest the key before's (previous, which it
/// replaces; the plain conversion for the first). The engine's continuity takes a triple within a
/// ten-thousandth of the turn, which near a zero angle may be the triple with that angle's sign
/// turned round: a key off by more than the bound, that no key between could mend. The triple
/// taken gives the turn within an eighth of the bound where any near the key before's does, else
/// it is the plain conversion with each angle moved by whole turns toward the key before's.
void NextPoseTriple(const PoseKeying& how, const ox_MATRIX& turn, bool first, float previous[3]);

/// The frames of the written times of keys (rounded to the nearest frame at the rate), each once,
/// rising; times beyond the frames an int counts are left out.
[[nodiscard]] std::vector<int> FramesOfTimes(const std::vector<float>& times, double rate);
/// The same with a time between two frames (more than onFrame of a frame from the nearest) giving
/// both frames beside it.
[[nodiscard]] std::vector<int> FramesBesideTimes(const std::vector<float>& times, double rate, double onFrame);
