// Where a scene's animation places its nodes and points its cameras at a time, worked out from the
// node animations and value tracks alone, as the animation's own time pass would: the scene, its
// time and its nodes stay as they are, whatever the host's time callback does when asked to move
// the scene. The writers key what they see through it.
#pragma once

#include <unordered_set>
#include <vector>

#include "ox_math.h"

class ox_ANIMATION;
class ox_CAMERA;
class ox_KEYTRACK;
class ox_NODE;
class ox_NODE_ANIMATION;
struct OX_API;

/// Whether the keys of a node animation's track of the kind (kOxTrackPosition, kOxTrackRotation or
/// kOxTrackScale) all hold one value: the value it plays between and beyond them, whatever curve or
/// repeat it is played along. Rotation keys after the first of an axis-angle track turn on from the
/// key before: they hold the value when they turn by nothing.
[[nodiscard]] bool HoldsOneValue(ox_NODE_ANIMATION* track, int kind);

/// How far the rotation tracks of node animations and value tracks of angles (a roll) turn between
/// two scene times: an upper bound of the angle, summed over the tracks, that counts whole turns
/// (where a matrix taken at each end would see none). Between two keys a rotation track turns at
/// one speed: Euler keys by the sum of their angles' changes, axis-angle keys by their angle,
/// quaternion keys by the arc between them; the span on either side of a key that is no number
/// turns without bound, the others as before. A track that repeats turns as much again each time
/// round, and a repeat of any track (positions too) counts half a turn more each time, for the
/// jump back to its first key.
class TurnGauge {
public:
    /// The tracks of the node animation that places node and of those above it, each once.
    void AddPlacing(ox_ANIMATION* animation, ox_NODE* node);
    /// The tracks of one node animation.
    void Add(ox_NODE_ANIMATION* animation);
    /// A value track of angles in radians.
    void AddAngles(ox_KEYTRACK* track);
    /// The turn between two scene times, in either order (radians; infinite across a span beside a
    /// key that is no number); 0 without tracks.
    [[nodiscard]] double Across(double from, double to) const;
    [[nodiscard]] bool Empty() const { return tracks_.empty(); }

private:
    struct Track {
        std::vector<double> times;   // the keys' times, rising
        std::vector<double> turned;  // the turn from the first key to each, over the spans of a bound
        std::vector<size_t> unbounded;  // the spans whose turn is no number, by their last key, rising
        double round = 0;            // the turn of one time round a repeat, with its jump back
        bool before = false, after = false;
        /// The next key: its time and the turn from the key before (none for the first).
        void Append(double time, double step);
        /// Whether [lo, hi] meets a span whose turn is no number, played again by a repeat or not.
        [[nodiscard]] bool Unbounded(double lo, double hi) const;
    };
    [[nodiscard]] static double TurnedBy(const Track& track, double time);
    void AddTrack(Track track, int flags);
    std::vector<Track> tracks_;
    std::unordered_set<const void*> seen_;
};

class ScenePose {
public:
    /// animation may be null: every node then stays where it stands.
    ScenePose(OX_API* api, ox_ANIMATION* animation) : api_(api), animation_(animation) {}

    /// The node's world matrix at the scene time: its node animation's, carried by those above it
    /// as the animation's time pass carries it; a node without a node animation where it stands.
    [[nodiscard]] ox_MATRIX WorldAt(ox_NODE* node, float time) const;

    /// A camera's view in world space: its eye, the point it looks at, and the unit up direction
    /// across its line of sight.
    struct View {
        ox_VECTOR eye, aim;
        double up[3];
    };
    /// The camera's view at the scene time: its eye and up point carried by its node, its aim at
    /// its target node's origin (else its own target point), and, while its roll track has keys,
    /// its up turned from the default up by the roll there. false (out untouched) when it has no
    /// line of sight or up then: the aim on the eye, an up along the line of sight, a roll or a
    /// place that is no number.
    bool CameraAt(ox_CAMERA* camera, float time, View* out) const;

    /// The scene times of the position, rotation and scale keys of every node animation that
    /// places the camera or its target (their own and those above them, each once), in the order
    /// met, neither sorted nor merged; none without an animation.
    [[nodiscard]] std::vector<float> PlacingKeyTimes(ox_CAMERA* camera) const;
    /// The same for any node and the node it looks at (either may be null).
    [[nodiscard]] std::vector<float> PlacingKeyTimes(ox_NODE* node, ox_NODE* target) const;
    /// The turns of the same node animations (TurnGauge).
    [[nodiscard]] TurnGauge PlacingTurns(ox_CAMERA* camera) const;

private:
    OX_API* api_;
    ox_ANIMATION* animation_;
};

/// The inverse of an affine matrix; the identity for a singular one. Not the engine's
/// MatrixInvert: that one also gives the identity where the determinant is small beside its
/// terms, so a node flattened almost to nothing would lose its inverse.
[[nodiscard]] ox_MATRIX PoseInverse(const ox_MATRIX& m);
