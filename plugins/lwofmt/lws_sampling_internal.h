// How the scene reader turns a channel's keys into engine keys. The engine knows two curves per
// track: the TCB spline through every key (position and scale tracks with the spline flag and three
// keys or more) and straight lines between keys; beyond the keys it holds the end values or, with
// its repeat flags, repeats the whole track over its keys. A track the engine plays as the file
// means keeps its keys; any other is sampled along its own curves at the frames of the scene's
// rate, and the engine plays straight lines between the samples.
//
// Samples are made once the whole file is read: every sampled track first says how many keys it
// asks for, then one allowance for the file is shared among them (TrackSampler).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "lws_reader.h"

enum : int { kSpanTcb = 0, kSpanHermite = 1, kSpanBezier = 2, kSpanLinear = 3, kSpanStepped = 4, kSpanBezier2 = 5 };
enum : int {
    kBehaviourReset = 0,
    kBehaviourConstant = 1,
    kBehaviourRepeat = 2,
    kBehaviourOscillate = 3,
    kBehaviourOffset = 4,
    kBehaviourLinear = 5,
};

/// One channel's keys as the format's span shapes and behaviours define its curve. Each key's
/// tangents are read by its own shape: tension, continuity and bias for TCB, the tangents p4 (in)
/// and p5 (out) for Hermite and one-dimensional Bezier keys, the handles (time offset, value) p1, p2
/// (in) and p3, p4 (out) for two-dimensional Bezier keys.
class SpanCurve {
public:
    explicit SpanCurve(const LwsEnvelope& channel);

    [[nodiscard]] size_t Count() const { return keys_.size(); }
    [[nodiscard]] double First() const { return keys_.front().time; }
    [[nodiscard]] double Last() const { return keys_.back().time; }
    /// The channel has a range of times its behaviours act on.
    [[nodiscard]] bool Ranged() const { return keys_.size() > 1 && Last() > First(); }
    [[nodiscard]] int Pre() const { return pre_; }
    [[nodiscard]] int Post() const { return post_; }

    /// The curve at a time, its behaviours outside the keys included. Times that rise from one
    /// call to the next find their span from *cursor (the span used last) in a few steps.
    [[nodiscard]] double Value(double time, size_t* cursor) const;
    /// Span i runs from key i - 1 to key i: true when the curve there is the straight line between
    /// its keys (a linear span, or tangents that equal the chord).
    [[nodiscard]] bool Straight(size_t i) const;
    [[nodiscard]] bool AllStraight() const;
    /// The curve holds its end value on the side, before or after its keys: its behaviour there is
    /// to hold it, or every key has one value with straight spans between (no behaviour but a
    /// reset then moves it).
    [[nodiscard]] bool Holds(bool before) const;
    /// The time a stepped span i needs as a key of straight lines: its held value just before the
    /// next key, far below a frame and far enough from the key that the key gatherer of a save
    /// keeps both. Appended to times when there is room for it.
    void HoldTime(size_t i, std::vector<float>* times) const;

    [[nodiscard]] int Shape(size_t i) const { return keys_[i].shape; }
    [[nodiscard]] double Time(size_t i) const { return keys_[i].time; }
    [[nodiscard]] float Continuity(size_t i) const { return static_cast<float>(keys_[i].continuity); }
    [[nodiscard]] float Bias(size_t i) const { return static_cast<float>(keys_[i].bias); }

private:
    struct Key {
        double time;
        double value;
        int shape;
        double tension, continuity, bias;
        double param[4];
    };

    double InRange(double time, size_t* cursor) const;
    double Outgoing(size_t i) const;
    double Incoming(size_t i) const;
    double SpanValue(size_t i, double time) const;

    std::vector<Key> keys_;
    std::vector<double> out_, in_;  // per key: the tangent leaving it, and the one arriving at it
    int pre_, post_;
};

/// Up to three channels of one track.
struct TrackChannels {
    TrackChannels() = default;
    TrackChannels(const LwsEnvelope* const* blocks, int count);
    std::vector<SpanCurve> curves;

    [[nodiscard]] bool AnyKey() const;
    /// The last key time of every channel (the time of a track whose channels each hold one value).
    [[nodiscard]] double Last() const;
};

/// The rate a track was read at and the scene's frames, in seconds, that its behaviours play over.
struct SampleWindow {
    double fps = 30;
    double first = 0, last = 0;
};

/// How a track is made: its keys as they are, or sampled; the repeat flags the engine plays it with.
struct TrackPlan {
    bool sampled = false;
    bool splined = false;  // its keys as they are, played through the engine's spline
    bool before = false;   // sampled before the keys, each channel by its own behaviour
    bool after = false;    // and after them
    int flags = 0;         // kOxTrackRepeatBefore, kOxTrackRepeatAfter
};

/// keysAgree: the channels have their keys at the same times with the same parameters.
/// splineKind: the engine splines the track (position, scale) when it has three keys or more.
/// engineRepeats: the engine repeats the track by its flags (morph tracks are not repeated).
[[nodiscard]] TrackPlan PlanTrack(const TrackChannels& track, bool keysAgree, bool splineKind, bool engineRepeats,
                                  const SampleWindow& window);

/// The sampled keys a file may make: 64 for every byte of its envelope key lines, at least 1 Mi and
/// at most 16 Mi.
[[nodiscard]] size_t SampleAllowance(size_t keyLineBytes);

/// What one sampled track asks for: the keys it cannot go without (its key times and holds) and
/// the frames it would take at every frame.
struct TrackNeed {
    double fixed = 0;
    double frames = 0;
};
/// The common cap on the frames of each track: every track keeps its fixed keys and at most that
/// many frames, tracks that ask for fewer keep all of theirs, and all together stay within the
/// allowance. Infinity when every track keeps everything; 0 when the fixed keys alone take the
/// allowance.
[[nodiscard]] double ShareAllowance(const std::vector<TrackNeed>& needs, double allowance);

/// Sampled tracks kept until the file is read, then made within one allowance.
class TrackSampler {
public:
    TrackSampler();
    ~TrackSampler();
    TrackSampler(const TrackSampler&) = delete;
    TrackSampler& operator=(const TrackSampler&) = delete;

    /// Makes one sample's key from its time and up to three channel values; false when the key
    /// could not be made.
    using Sink = std::function<bool(float time, const float values[3])>;

    /// A track to sample by its plan over the window; its samples go to sink in rising time.
    void Add(LwsItem* item, TrackChannels channels, const TrackPlan& plan, const SampleWindow& window, Sink sink);
    /// Shares the allowance among the tracks and makes their samples, in the order they were
    /// added. The tracks are then forgotten.
    void Run(size_t allowance);

    /// A track thinned by the last Run: its item, and the frames it took (one in step; 0: at its
    /// keys only).
    struct Thinned {
        LwsItem* item;
        double step;
    };
    [[nodiscard]] const std::vector<Thinned>& ThinnedTracks() const { return thinned_; }
    /// Items of the last Run with a sample whose key could not be made.
    [[nodiscard]] const std::vector<LwsItem*>& Failed() const { return failed_; }
    /// The keys the last Run was asked for at every frame, and those it made.
    [[nodiscard]] double Asked() const { return asked_; }
    [[nodiscard]] double Made() const { return made_; }

private:
    struct Track;
    void Sample(Track& track, double step);

    std::vector<Track> tracks_;
    std::vector<Thinned> thinned_;
    std::vector<LwsItem*> failed_;
    double asked_ = 0, made_ = 0;
};
