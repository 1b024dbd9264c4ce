// The LightWave scene writer's 5.6 keys (LwsKeys56): an item's own keys, the ancestors that layout
// cannot name folded in, repeats and splines written out frame by frame, and the keys' list
// (LwsKeys56::Keys56), some held, the others runs of whole frames made as they are read. Inside the
// writer only.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "lws_writer.h"
#include "lws_writer_internal.h"

// The 5.6 keys of the writer, which its 5.6 body writes.
class LwsKeys56 : public LwsWriter {
public:
    using LwsWriter::LwsWriter;

protected:
    /// For a scale the engine's track gave as 1 at a scene time: where an axis is scaled to nothing
    /// there (the engine then gives 1), the scale along each row of the matrix the animation plays
    /// against the rotation given (a quaternion), into scale; else scale is left as it is.
    static void ScaleOfNothing(ox_NODE_ANIMATION* track, float scene, const float rotation[4], float scale[3]);
    /// Gives each axis of scale the sign that row of a played matrix (own) has along the same row
    /// of the rotation written with it (a quaternion); an axis whose row has no length along it
    /// keeps its sign.
    static void SignsAlongTurn(const ox_MATRIX& own, const float rotation[4], float scale[3]);
    /// The record's own keys (the collector's aligned channels); a key holding a value that is no
    /// finite number is left out (and the record named), and one at the origin stands for none.
    void OwnPlacements(ox_KFNODE* record, std::vector<Placement>* out);
    /// What OwnPlacementAt needs of a record's channels, worked out once.
    struct OwnChannels {
        int n = 1;                // keys in the longest channel (at least 1)
        int timing = 0;           // the channel whose keys give the times (0 position, 1 rotation, 2 scale)
        bool angles = false;      // the rotation keys carry their own angles
        bool scaleParams = false;  // the spline parameters are the scale track's
        bool keyed[3] = {false, false, false};  // the engine keys the position, rotation, scale
    };
    [[nodiscard]] OwnChannels OwnChannelsOf(ox_KFNODE* record) const;
    /// Key i of OwnPlacements; false where it is left out (a value that is no finite number in a
    /// keyed channel, the record named).
    bool OwnPlacementAt(ox_KFNODE* record, const OwnChannels& channels, int i, Placement* out);
    /// The one key of a record with no finite key: at the origin, unturned, at the first frame.
    void StillPlacement(Placement* key) const;
    /// The keys the 5.6 body writes for a record: its own, with the ancestors that body cannot
    /// name as its parent folded in.
    void Placements56(ox_KFNODE* record, std::vector<Placement>* out);
    /// The keys of an item's motion in the 5.6 body: held, or whole frames made as they are read.
    class Keys56;
    /// OwnPlacements as a list of the keys by reference (each made when read), into *out (empty).
    void OwnKeys56(ox_KFNODE* record, Keys56* out);
    /// What the 5.6 body knows of a record's tracks while it writes its motion: the engine's own
    /// track (its splines and repeats) and the collector's offset from it, and each track's range.
    struct Motion56 {
        ox_NODE_ANIMATION* track = nullptr;  // null: the keys alone place the record (ancestors folded in)
        // The position: the collector's value minus the engine's; the scale: the sign (1 or -1) that
        // turns the engine's into the collector's.
        float offset[2][3] = {{0, 0, 0}, {1, 1, 1}};
        struct Range {
            int flags = 0;             // the engine's repeat flags, set only for a range
            float first = 0, last = 0;  // scene times, first < last
        } ranges[3];                   // position, rotation, scale
        // The engine plays the rotation's keys as straight lines of the collector's angles (Euler
        // keys in its order, no spline), which a sample between two keys that give them follows.
        bool straightAngles = false;
        // The engine's position and scale where its track has no key or one, which it plays at
        // every time: worked out once, not at every frame.
        bool still[2] = {false, false};
        ox_VECTOR stillValue[2] = {};
        // Some scale key of the engine's track is negative along an axis: the signs of the scale it
        // plays are taken along the turn written with it (PlacementAt).
        bool signedScale = false;
    };
    /// The record's Motion56 beside its keys (the placements the 5.6 body writes).
    [[nodiscard]] Motion56 MotionOf(const ox_KFNODE* record, const Keys56& keys) const;
    /// The record's placement at a written time: between and outside the keys as the engine plays
    /// it (its splines, its repeats), the rotations along the keys.
    [[nodiscard]] Placement PlacementAt(const Motion56& motion, const Keys56& keys, float time) const;
    /// A key beside its frame (BesideItsFrame) as that frame plays: where the engine plays the
    /// item otherwise at the frame's time (a reset, a step or a repeat's wrap between the two
    /// times), the placement there into *out and true; false, *out untouched, elsewhere.
    bool PlayedOnItsFrame(const Motion56& motion, const Keys56& keys, const Placement& key, Placement* out) const;
    /// The 5.6 body's one behaviour after an item's keys: 2 (repeat) when every track of the record
    /// that moves repeats after its keys, none before them that a frame of the file meets, all over
    /// one range, and the keys written for the item begin and end where that range does, on whole
    /// frames; else 1 (hold). A track that holds one value has no say.
    [[nodiscard]] int EndBehaviour56(const Motion56& motion, const Keys56& keys) const;
    /// The repeats that EndBehaviour56 does not name, as placements at the whole frames of the
    /// scene where a track lies outside its range on a repeating side, into *out (made when read);
    /// false, *out left alone, where the keys stay as they are.
    bool RepeatToFrames(const ox_KFNODE* record, const Motion56& motion, const Keys56& keys, Keys56* out);
    /// Keys at the ends that only hold the values next to them go, where no spline track begins
    /// or ends among them: a key ahead of a spline track would bend its first span.
    void TrimHeldEnds(const ox_KFNODE* record, Keys56* keys) const;
    /// A track the engine plays along its spline keeps its curve in the file only through exactly
    /// its own keys on whole frames: otherwise the keys become every whole frame between the first
    /// and the last (into *out, made when read; false where the keys stay as they are).
    bool SplinesByFrame(const ox_KFNODE* record, const Motion56& motion, const Keys56& keys, Keys56* out);
    /// The 5.6 body's keys on whole frames, as it writes them: a frame with keys takes one, the
    /// key on it as it is or the placement at the frame's own time (into *out; false where the
    /// keys are so already).
    bool OnWholeFrames(const Motion56& motion, const Keys56& keys, Keys56* out) const;
};

// The keys the 5.6 body writes for an item, in rising time: some held (its own, and samples beside
// them), the others runs of whole frames, each made only when it is read. A run's frame f stands at
// the float nearest f / rate seconds.
class LwsKeys56::Keys56 {
public:
    using Maker = std::function<Placement(long long frame)>;
    /// A held key named, not kept: a key of another list (own) by its index there, or a sample at
    /// a whole frame. 16 bytes where a placement takes 112: a list of a million keys that only
    /// picks among others' stays small.
    struct Ref {
        long long frame;
        uint64_t order : 63;  // the key's index in the other list
        uint64_t own : 1;
    };
    using Resolver = std::function<Placement(const Ref& ref)>;

    explicit Keys56(double rate) : rate_(rate) {}
    Keys56(std::vector<Placement> held, double rate) : held_(std::move(held)), rate_(rate), size_(held_.size()) {}

    /// Appends a held key, or a run of frames [from, to] that the maker makes (after every key
    /// appended so far).
    void Hold(const Placement& key) {
        held_.push_back(key);
        ++size_;
    }
    void Run(long long from, long long to) {
        if (to < from)
            return;
        runs_.push_back({from, to, size_, frames_});
        size_ += static_cast<size_t>(to - from + 1);
        frames_ += static_cast<size_t>(to - from + 1);
    }
    /// Appends a held key by reference; a list holds keys either by value (Hold) or by reference,
    /// which the resolver makes when read.
    void Refer(const Ref& ref, float time) {
        refs_.push_back(ref);
        times_.push_back(time);
        ++size_;
    }
    void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }
    /// Keeps the keys [begin, end) of a list of held keys alone (no runs).
    void KeepHeld(size_t begin, size_t end) {
        assert(runs_.empty() && begin <= end && end <= size_);
        const auto keep = [&](auto& list) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(end), list.end());
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(begin));
        };
        if (refs_.empty()) {
            keep(held_);
        } else {
            keep(refs_);
            keep(times_);
        }
        size_ = end - begin;
    }
    void SetMaker(Maker maker) { maker_ = std::move(maker); }
    [[nodiscard]] const Maker& GetMaker() const { return maker_; }

    [[nodiscard]] size_t Size() const { return size_; }
    [[nodiscard]] bool Empty() const { return size_ == 0; }
    [[nodiscard]] float TimeOfFrame(long long frame) const { return static_cast<float>(static_cast<double>(frame) / rate_); }
    [[nodiscard]] float Time(size_t i) const {
        long long frame = 0;
        const size_t held = Locate(i, &frame);
        if (held == kInRun)
            return TimeOfFrame(frame);
        return HeldTime(held);
    }
    [[nodiscard]] Placement At(size_t i) const {
        long long frame = 0;
        const size_t held = Locate(i, &frame);
        return held != kInRun ? Held(held) : maker_(frame);
    }
    /// The first key after the time. Times are mostly asked in rising order: the answer before,
    /// or the one after it, is tried before the search.
    [[nodiscard]] size_t UpperBound(float time) const {
        const auto fits = [&](size_t at) {
            return at <= size_ && (at == 0 || !(time < Time(at - 1))) && (at == size_ || time < Time(at));
        };
        for (const size_t at : {lastUpper_, lastUpper_ + 1})
            if (fits(at))
                return lastUpper_ = at;
        size_t lo = 0, hi = size_;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (time < Time(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lastUpper_ = lo;
    }
    /// The first key on the frame or after it (frames rounded as FrameOf rounds them).
    [[nodiscard]] size_t FirstFrom(long long frame) const {
        size_t lo = 0, hi = size_;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (lwswrite::FrameOf(Time(mid), rate_) < frame)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    /// The key a frame plays of those on it (frames as FrameOf rounds them, times on a frame as
    /// OnFrame takes them): the last at or before the frame's own time, else the first; Size() where
    /// no key is on the frame. The reader plays the frame at that time, and a key a float step before
    /// it (a step, a reset or a repeat's wrap after it) is not what the frame shows.
    [[nodiscard]] size_t KeyOnFrame(long long frame) const {
        const float at = TimeOfFrame(frame);
        size_t pick = size_;
        for (size_t i = FirstFrom(frame); i < size_ && lwswrite::FrameOf(Time(i), rate_) == frame; ++i) {
            const float t = Time(i);
            if (!lwswrite::OnFrame(t, rate_))
                continue;
            if (t > at)
                return pick != size_ ? pick : i;
            pick = i;
        }
        return pick;
    }
    /// Each held key (its index in the list, its time: the key is not made) and each run (the
    /// index of its first frame, its frames), in order.
    template <typename OnHeld, typename OnRun>
    void Walk(OnHeld onHeld, OnRun onRun) const {
        size_t held = 0;
        for (const RunOf& run : runs_) {
            for (; held + run.framesBefore < run.first; ++held)
                onHeld(held + run.framesBefore, HeldTime(held));
            onRun(run.first, run.from, run.to);
        }
        for (; held < HeldCount(); ++held)
            onHeld(held + frames_, HeldTime(held));
    }

private:
    static constexpr size_t kInRun = static_cast<size_t>(-1);
    struct RunOf {
        long long from, to;
        size_t first;         // the list index of its first frame
        size_t framesBefore;  // the frames of the runs before it
    };
    // Key i: the index of a held key, or kInRun with its frame. Keys are mostly read in order: the
    // run found last, or the one after it, is tried before the search.
    [[nodiscard]] size_t Locate(size_t i, long long* frame) const {
        const auto starts = [&](size_t r) { return r == runs_.size() || i < runs_[r].first; };
        size_t after = lastAfter_;
        if (!(after <= runs_.size() && (after == 0 || !starts(after - 1)) && starts(after))) {
            ++after;
            if (!(after <= runs_.size() && !starts(after - 1) && starts(after)))
                after = static_cast<size_t>(
                    std::upper_bound(runs_.begin(), runs_.end(), i, [](size_t at, const RunOf& r) { return at < r.first; }) -
                    runs_.begin());
        }
        lastAfter_ = after;
        if (after == 0)
            return i;
        const RunOf& run = runs_[after - 1];
        const size_t length = static_cast<size_t>(run.to - run.from + 1);
        if (i < run.first + length) {
            *frame = run.from + static_cast<long long>(i - run.first);
            return kInRun;
        }
        return i - run.framesBefore - length;
    }

    [[nodiscard]] size_t HeldCount() const { return refs_.empty() ? held_.size() : refs_.size(); }
    [[nodiscard]] Placement Held(size_t held) const { return refs_.empty() ? held_[held] : resolver_(refs_[held]); }
    [[nodiscard]] float HeldTime(size_t held) const { return refs_.empty() ? held_[held].position.time : times_[held]; }

    std::vector<Placement> held_;
    std::vector<Ref> refs_;      // held keys by reference, in place of held_
    std::vector<float> times_;   // their times
    std::vector<RunOf> runs_;
    Maker maker_;
    Resolver resolver_;
    double rate_;
    size_t size_ = 0;
    size_t frames_ = 0;
    mutable size_t lastAfter_ = 0;  // the run after the key Locate found last
    mutable size_t lastUpper_ = 0;  // the key UpperBound gave last
};
