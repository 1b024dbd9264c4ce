// How far the node animations and angle tracks that place an item turn between two scene times,
// whole turns included: the measure that tells the key writers where a span must be split.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

class ox_ANIMATION;
class ox_KEYTRACK;
class ox_NODE;
class ox_NODE_ANIMATION;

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
    /// Folds the tracks that do not repeat into one, so that a copy costs their key times rather
    /// than their number: for a gauge built down a chain, each node animation's from the one
    /// above. The tracks added before are forgotten as added (adding one again counts it twice).
    void Compact();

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
    // The tracks that do not repeat, as one: their turns summed at the times of all their keys
    // (each turns only forward, so the sum's turn across a span is the sum of theirs), and the
    // spans whose turn is no number as open intervals, those that overlap joined. Made at the
    // first measure, so that a measure costs the same however many tracks place the item.
    void Settle() const;
    [[nodiscard]] bool UnboundedSettled(double lo, double hi) const;
    std::vector<Track> tracks_;
    std::unordered_set<const void*> seen_;
    mutable bool settled_ = false;
    mutable std::vector<size_t> repeating_;  // indexes into tracks_
    mutable Track still_;                                  // the sum of the others (no times: none)
    mutable std::vector<std::pair<double, double>> gaps_;  // (begin, end), rising, apart
    std::vector<std::pair<double, double>> keptGaps_;      // those of the tracks Compact folded
};
