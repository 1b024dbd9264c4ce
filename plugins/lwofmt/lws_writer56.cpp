// The LightWave scene writer's 5.6 body: one motion block of key lines per item, on whole frames,
// with the repeats and spline tracks that layout cannot name written out frame by frame.
#include "lws_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lwo_module.h"
#include "lws_writer_internal.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_kfsave.h"
#include "ox_objects.h"
#include "ox_scene.h"

using namespace lwswrite;

namespace {

// Keys between frames (a curve sampled densely, a held step) would round onto their neighbours'
// frames and move them: such a key gives way to keys sampled at the whole frames on either side of
// it, and a key of its own on a frame wins over one sampled there (of several, the one the frame
// plays). One pass for the keys of motions and of light envelopes: timeOf gives a key's time
// (seconds), sampleAt the key sampled at a time.
template <typename Key, typename TimeOf, typename SampleAt>
void FoldOntoFrames(std::vector<Key>* keys, double rate, ox_KFSAVE* collector, TimeOf timeOf, SampleAt sampleAt) {
    // Mostly every key is on a frame of its own already (a track sampled by the frame): nothing moves.
    const auto onItsFrame = [&](const Key& key, int* frame) {
        *frame = collector->TimeToFrame(timeOf(key));
        return OnFrame(timeOf(key), rate);
    };
    bool settled = true;
    int previous = 0;
    for (size_t i = 0; settled && i < keys->size(); ++i) {
        int frame = 0;
        settled = onItsFrame((*keys)[i], &frame) && (i == 0 || frame > previous);
        previous = frame;
    }
    if (settled)
        return;
    struct Framed {
        int frame;
        bool own;
        Key key;
    };
    std::vector<Framed> framed;
    framed.reserve(keys->size() * 2);
    for (const Key& key : *keys) {
        int frame = 0;
        if (onItsFrame(key, &frame)) {
            framed.push_back({frame, true, key});
            continue;
        }
        const double at = static_cast<double>(timeOf(key)) * rate;
        for (const double side : {std::floor(at), std::ceil(at)})
            framed.push_back({static_cast<int>(side), false, sampleAt(static_cast<float>(side / rate))});
    }
    std::stable_sort(framed.begin(), framed.end(), [](const Framed& a, const Framed& b) { return a.frame < b.frame; });
    std::vector<Key> out;
    out.reserve(framed.size());
    for (size_t i = 0; i < framed.size();) {
        // Of the keys on a frame, the one the frame plays: the last at or before its time.
        const float at = static_cast<float>(framed[i].frame / rate);
        size_t end = i, pick = i;
        for (; end < framed.size() && framed[end].frame == framed[i].frame; ++end)
            if (framed[end].own && (!framed[pick].own || timeOf(framed[end].key) <= at))
                pick = end;
        out.push_back(framed[pick].key);
        i = end;
    }
    keys->swap(out);
}

// The time the engine plays a repeating track at (its keys from first to last, first < last).
float WrapLikeEngine(float t, float first, float last, int flags) {
    const float range = last - first;
    if (t < first && (flags & kOxTrackRepeatBefore))
        return t + range * std::trunc((first - t) / range + 1);
    if (t > last && (flags & kOxTrackRepeatAfter))
        return t - range * std::trunc((t - first) / range);
    return t;
}

// The whole frames a written repeat range [lo, hi] (seconds) leaves outside itself on its repeating
// sides, within the scene's frames [first, last].
void FramesOutside(double lo, double hi, int writtenFlags, double rate, long long first, long long last,
                   std::vector<FrameSpan>* out) {
    if (writtenFlags & kOxTrackRepeatBefore)
        out->push_back({first, std::min(last, static_cast<long long>(std::ceil(lo * rate - kOnFrame)) - 1)});
    if (writtenFlags & kOxTrackRepeatAfter)
        out->push_back({std::max(first, static_cast<long long>(std::floor(hi * rate + kOnFrame)) + 1), last});
}

// What the angles of a written key are worked out from: its rotation, its own angles and those of
// the key before, and the angles written before it. Equal inputs give equal angles.
struct AnglesCall {
    float rotation[4] = {};
    bool hasOwn = false, hasBefore = false;
    float own[3] = {}, before[3] = {}, previous[3] = {};
    AnglesCall() = default;
    AnglesCall(const LwsWriter::Placement& key, const LwsWriter::Placement* earlier, const float written[3])
        : hasOwn(key.hasAngles), hasBefore(earlier && earlier->hasAngles) {
        std::copy_n(key.rotation.value, 4, rotation);
        if (hasOwn)
            std::copy_n(key.angles, 3, own);
        if (hasBefore)
            std::copy_n(earlier->angles, 3, before);
        std::copy_n(written, 3, previous);
    }
    // Bit for bit: a rotation of -0 is not taken for one of 0.
    bool operator==(const AnglesCall& o) const {
        return hasOwn == o.hasOwn && hasBefore == o.hasBefore && !std::memcmp(rotation, o.rotation, sizeof rotation) &&
               !std::memcmp(own, o.own, sizeof own) && !std::memcmp(before, o.before, sizeof before) &&
               !std::memcmp(previous, o.previous, sizeof previous);
    }
};

}  // namespace

// ---- The keys of an item's motion -----------------------------------------------------------------

// The keys the 5.6 body writes for an item, in rising time: some held (its own, and samples beside
// them), the others runs of whole frames, each made only when it is read. A run's frame f stands at
// the float nearest f / rate seconds.
class LwsWriter::Keys56 {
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
            if (FrameOf(Time(mid), rate_) < frame)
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
        for (size_t i = FirstFrom(frame); i < size_ && FrameOf(Time(i), rate_) == frame; ++i) {
            const float t = Time(i);
            if (!OnFrame(t, rate_))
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

bool LwsWriter::SpansRange(float front, float back, float lo, float hi) const {
    for (const float t : {front, back, lo, hi})
        if (!OnFrame(t, frameRate_) || !(std::fabs(static_cast<double>(t) * frameRate_) < kFrameLimit))
            return false;
    return FrameOf(front, frameRate_) == FrameOf(lo, frameRate_) && FrameOf(back, frameRate_) == FrameOf(hi, frameRate_);
}

long long LwsWriter::TakeFrames(long long wanted, const ox_KFNODE* record, bool whole) {
    const long long granted = whole && wanted > framesLeft_ ? 0 : std::clamp(wanted, 0LL, framesLeft_);
    framesLeft_ -= granted;
    if (granted < wanted && record) {
        const std::string name = DisplayName(const_cast<ox_KFNODE*>(record), KindOf(record));
        if (std::find(cut_.begin(), cut_.end(), name) == cut_.end())
            cut_.push_back(name);
    }
    return granted;
}

int LwsWriter::NeededRepeats(int written, double lo, double hi) const {
    std::vector<FrameSpan> spans;
    const long long first = collector_->TimeToFrame(collector_->StartTime());
    const long long last = collector_->TimeToFrame(collector_->EndTime());
    int needed = 0;
    for (const int side : {int(kOxTrackRepeatBefore), int(kOxTrackRepeatAfter)}) {
        spans.clear();
        FramesOutside(lo, hi, written & side, frameRate_, first, last, &spans);
        if (!spans.empty() && spans.front().from <= spans.front().to)
            needed |= side;
    }
    return needed;
}

int LwsWriter::LightFrames56(const ox_KFNODE* record, ox_KEYTRACK* track, int property, int flags,
                             std::vector<ValueKey>* keys, std::vector<FrameSpan>* added) {
    added->clear();
    if (!track) {
        // The keys alone: between them the straight line, beyond them their ends.
        FoldOntoFrames(keys, frameRate_, collector_, [](const ValueKey& k) { return k.time; }, [&](float time) {
            const auto after = std::upper_bound(keys->begin(), keys->end(), time,
                                                [](float t, const ValueKey& k) { return t < k.time; });
            ValueKey v = after == keys->begin() ? keys->front() : *(after - 1);
            if (after != keys->begin() && after != keys->end() && after->time > v.time) {
                const float f = (time - v.time) / (after->time - v.time);
                for (int c = 0; c < 3; ++c)
                    v.value[c] += f * (after->value[c] - v.value[c]);
            }
            v.time = time;
            std::fill_n(v.params, 5, 0.0f);
            return v;
        });
        return kBehaviourConstant;
    }
    FoldOntoFrames(keys, frameRate_, collector_, [](const ValueKey& k) { return k.time; },
                   [&](float time) { return LightValueAt(track, property, time); });
    PlayedOnTheirFrames(track, property, keys);
    const int n = track->GetKeyCount();
    const ox_VALUEKEY* firstKey = n >= 2 ? track->GetKey(0) : nullptr;
    const ox_VALUEKEY* lastKey = n >= 2 ? track->GetKey(n - 1) : nullptr;
    if (!firstKey || !lastKey || !(lastKey->time > firstKey->time) || keys->empty())
        return kBehaviourConstant;
    // A track that holds one value plays it under any repeat.
    const bool still = std::all_of(keys->begin(), keys->end(), [&](const ValueKey& k) {
        return std::equal(k.value, k.value + 3, keys->front().value);
    });
    const float a = collector_->WrittenTime(firstKey->time), b = collector_->WrittenTime(lastKey->time);
    const float lo = std::min(a, b), hi = std::max(a, b);
    // A repeat before the keys that no frame of the file meets plays nothing.
    int written = still ? 0 : WrittenRepeats(flags & (kOxTrackRepeatBefore | kOxTrackRepeatAfter));
    if (!NeededRepeats(written & kOxTrackRepeatBefore, lo, hi))
        written &= ~kOxTrackRepeatBefore;
    // The one end behaviour repeats all the keys written: only where they are the range's own and
    // nothing is written out before them.
    const bool named = (written & kOxTrackRepeatAfter) && !(written & kOxTrackRepeatBefore) &&
                       SpansRange(keys->front().time, keys->back().time, lo, hi);
    if (named)
        return kBehaviourRepeat;
    std::vector<FrameSpan> spans;
    FramesOutside(lo, hi, written, frameRate_, collector_->TimeToFrame(collector_->StartTime()),
                  collector_->TimeToFrame(collector_->EndTime()), &spans);
    for (const FrameSpan& span : spans)
        if (const long long left = TakeFrames(span.to - span.from + 1, record); left > 0)
            added->push_back({span.from, span.from + left - 1});
    return kBehaviourConstant;
}

void LwsWriter::PlayedOnTheirFrames(ox_KEYTRACK* track, int property, std::vector<ValueKey>* keys) const {
    // The reader plays a key's frame at frame / the float rate, which may lie a float step after the
    // key's own time (frame / 29.97): where the engine plays another value there (a repeat's wrap
    // right after the key), the key takes it, and the frame before it is keyed too where the span
    // from the key before crosses frames, so that those frames keep their line. The list is made
    // anew only from the first key that changes.
    constexpr double kSame = 1e-6;
    std::vector<ValueKey> played;
    bool changed = false;
    for (size_t i = 0; i < keys->size(); ++i) {
        const ValueKey& key = (*keys)[i];
        const float time = key.time;
        const long long frame = collector_->TimeToFrame(time);
        const float at = static_cast<float>(static_cast<double>(frame) / frameRate_);
        ValueKey there;
        bool moves = BesideItsFrame(time);
        if (moves) {
            there = LightValueAt(track, property, at);
            moves = false;
            for (int c = 0; c < 3; ++c)
                moves = moves || std::fabs(static_cast<double>(there.value[c]) - key.value[c]) >
                                     kSame * std::max(1.0, std::fabs(static_cast<double>(key.value[c])));
        }
        if (!moves) {
            if (changed)
                played.push_back(key);
            continue;
        }
        if (!changed) {
            played.assign(keys->begin(), keys->begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }
        if (!played.empty() && collector_->TimeToFrame(played.back().time) < frame - 1)
            played.push_back(LightValueAt(track, property, static_cast<float>(static_cast<double>(frame - 1) / frameRate_)));
        there.time = time;
        std::copy_n(key.params, 5, there.params);
        played.push_back(there);
    }
    if (changed)
        keys->swap(played);
}

void LwsWriter::WriteEnvelope56(const std::vector<ValueKey>& keys, const std::vector<FrameSpan>& added,
                                ox_KEYTRACK* track, int property, int channels, float scale, int endBehaviour) {
    line_.assign("  ");
    AppendInt(line_, channels);
    Line(line_);
    // The keys and the added frames (which lie beyond them), made as they are written, in time order.
    long long count = static_cast<long long>(keys.size());
    for (const FrameSpan& span : added)
        count += span.to - span.from + 1;
    line_.assign("  ");
    AppendInt(line_, count);
    Line(line_);
    const auto write = [&](const ValueKey& key) {
        line_.assign(" ");
        for (int c = 0; c < channels; ++c) {
            line_ += ' ';
            LwsAppendFloat(line_, static_cast<double>(key.value[c]) * scale);
        }
        Line(line_);
        line_.assign("  ");
        AppendInt(line_, collector_->TimeToFrame(key.time));
        // Linear spans: the engine plays value tracks along straight lines. Tension, continuity
        // and bias as the key keeps them.
        line_ += " 1 ";
        AppendFixed6(line_, key.params[0]);
        line_ += ' ';
        AppendFixed6(line_, key.params[1]);
        line_ += ' ';
        AppendFixed6(line_, key.params[2]);
        Line(line_);
    };
    const auto timeOf = [this](long long frame) { return static_cast<float>(static_cast<double>(frame) / frameRate_); };
    size_t k = 0;
    for (const FrameSpan& span : added)
        for (long long frame = span.from; frame <= span.to && !failed_; ++frame) {
            const float time = timeOf(frame);
            for (; k < keys.size() && keys[k].time <= time; ++k)
                write(keys[k]);
            write(LightValueAt(track, property, time));
        }
    for (; k < keys.size() && !failed_; ++k)
        write(keys[k]);
    Line(endBehaviour == kBehaviourRepeat ? "  EndBehavior 2" : "  EndBehavior 1");
}

void LwsWriter::WriteBody56() {
    Line("1");
    Line("");
    WriteFrameLines();
    framesLeft_ = kMaxAddedFrames;
    cut_.clear();
    unpivoted56_.clear();
    for (const ox_KFNODE* record : items_) {
        const ox_KFNODE* target = record->target;
        const int type = NodeType(record);
        if ((type == kOxNodeLight || type == kOxNodeCamera) && target && Target56(record) == target &&
            (target->pivot.x != 0 || target->pivot.y != 0 || target->pivot.z != 0) &&
            !(collector_->config.flags & kOxKfNoKeys))
            unpivoted56_.insert(target);
    }
    // The reader plays a light unscaled: one that some key scales is keyed from its played pose.
    unscaled56_.clear();
    for (const ox_KFNODE* record : items_) {
        if (NodeType(record) != kOxNodeLight || static_cast<const ox_LIGHT*>(record->node)->kind == kOxLightPoint ||
            (collector_->config.flags & kOxKfNoKeys))
            continue;
        for (int i = 0, n = collector_->KeyCount(const_cast<ox_KFNODE*>(record), kOxKfScaling); i < n; ++i) {
            ox_KFKEY key = {};
            collector_->GetScaleKey(const_cast<ox_KFNODE*>(record), i, &key);
            if (key.value[0] != 1 || key.value[1] != 1 || key.value[2] != 1) {
                unscaled56_.insert(record);
                break;
            }
        }
    }
    ridesOnPosed_.clear();
    posedInFile_.clear();
    writtenWorlds_.clear();
    for (ox_KFNODE* record : items_) {
        if (failed_)
            return;
        Line("");
        const std::string* file = nullptr;
        const int kind = ItemKind(record, &file);
        const std::string name = DisplayName(record, kind);
        if (kind == 1) {
            Line("LoadObject " + *file + ".lwo");
            Line("ShowObject 7 7");
        } else if (kind == 2) {
            Line("AddLight");
            Line("LightName " + name);
        } else if (kind == 3) {
            Line("ShowCamera");
            Line("CameraName " + name);
        } else {
            Line("AddNullObject " + name);
            Line("ShowObject 7 7");
        }
        // The pivot and the parent before the motion, as in the newer layout: each block closes
        // with the lines of its kind. A camera's parent then also stays inside its block, which
        // the "RenderMode" line ends.
        if (!unpivoted56_.count(record))
            WritePivot(record, "PivotPoint");
        if (const ox_KFNODE* parent = WrittenParent(record)) {
            line_.assign("ParentObject ");
            AppendInt(line_, ItemPosition(parent));
            Line(line_);
        }
        Line(kind == 2 ? "LightMotion (unnamed)" : kind == 3 ? "CameraMotion (unnamed)" : "ObjectMotion (unnamed)");
        const int endBehaviour = WriteMotion56(record, MotionChannels(record, kind));
        line_.assign("EndBehavior ");
        AppendInt(line_, endBehaviour);
        Line(line_);
        if (kind == 1) {
            line_.assign("ShadowOptions ");
            AppendInt(line_, ObjectShadows(record->node));
            Line(line_);
        } else if (kind == 2) {
            // Every light that has a target aims at it, whatever its kind; the older reader counts
            // every item from 1.
            if (const ox_KFNODE* target = Target56(record)) {
                NotePivotAim(record, target);
                line_.assign("TargetObject ");
                AppendInt(line_, ItemPosition(target));
                Line(line_);
            }
            WriteLightLines(record, true);
        } else if (kind == 3) {
            // A target the file leaves out (another camera) is item 0, which names none.
            if (record->target) {
                const ox_KFNODE* target = Target56(record);
                if (target)
                    NotePivotAim(record, target);
                line_.assign("TargetObject ");
                AppendInt(line_, target ? ItemPosition(target) : 0);
                Line(line_);
            }
            Line("FieldRendering 0");
            Line("MotionBlur 0");
            Line("DepthOfField 0");
            // The zoom closes a camera's block in both layouts.
            WriteZoomFactor(record);
            Line("RenderMode 2");
        }
    }
    WarnLeftOut();
    if (cut_.empty())
        return;
    // Said once for the file, as the reader says what it thinned.
    const std::string text = "LightWave scene export: the 5.6 layout writes repeats and spline tracks out frame by frame, at most " +
                             std::to_string(kMaxAddedFrames) + " frames a file; past them these items hold their last key: " +
                             QuotedNames(cut_);
    LwoApi()->AddMessageA(2, text.c_str());
}

int LwsWriter::WriteMotion56(ox_KFNODE* record, int channels) {
    OX_API* api = LwoApi();
    if (ox_CAMERA* camera = ViewedCamera(record)) {
        // The view as the scene plays it, on whole frames in straight spans, held past its ends.
        const std::vector<PoseKey> view = ViewKeys(record, camera);
        if (!view.empty()) {
            WritePoseKeys56(view, channels);
            return kBehaviourConstant;
        }
    }
    if (PosedInFile(record)) {
        // Folded out of the light or camera it rides on, written without its pivot, turned by
        // Euler keys of another order, shining at a camera the file leaves out, a light that
        // some key scales, or riding on such an item: its pose as the scene plays it, keyed where
        // straight spans would depart from it.
        const std::vector<PoseKey> folded = FoldedKeys(record);
        if (!folded.empty()) {
            WritePoseKeys56(folded, channels);
            return kBehaviourConstant;
        }
    }
    Keys56 given(frameRate_);
    if (WrittenParent(record) != record->parent) {
        std::vector<Placement> own;
        Placements56(record, &own);
        given = Keys56(std::move(own), frameRate_);
    } else {
        OwnKeys56(record, &given);
    }
    const Motion56 motion = MotionOf(record, given);
    TrimHeldEnds(record, &given);
    const int endBehaviour = EndBehaviour56(motion, given);
    // Each step gives the keys of the one before as they are, or new keys that read them.
    Keys56 repeated(frameRate_), splined(frameRate_), folded(frameRate_);
    const Keys56* keys = &given;
    if (endBehaviour != kBehaviourRepeat && RepeatToFrames(record, motion, *keys, &repeated))
        keys = &repeated;
    if (SplinesByFrame(record, motion, *keys, &splined))
        keys = &splined;
    if (OnWholeFrames(motion, *keys, &folded))
        keys = &folded;
    // One flag a key for all channels: spline spans where a track is played along the spline (the
    // others then have a key at every frame, or none that moves).
    const bool linear = !Splined(record, kOxTrackPosition) && !Splined(record, kOxTrackScale);
    // Keys that take what their frame plays (PlayedOnItsFrame) end the span from the key before on
    // another value than the scene's: where that span crosses frames, the frame before the key is
    // keyed as the scene plays it, so that those frames keep their line.
    std::vector<size_t> bridged;
    for (size_t i = 1; i < keys->Size(); ++i) {
        Placement key;
        if (!motion.track || !BesideItsFrame(keys->Time(i)) || !PlayedOnItsFrame(motion, *keys, keys->At(i), &key))
            continue;
        if (collector_->TimeToFrame(keys->Time(i - 1)) < collector_->TimeToFrame(keys->Time(i)) - 1)
            bridged.push_back(i);
    }
    line_.clear();
    AppendInt(line_, channels);
    Line(line_);
    line_.clear();
    AppendInt(line_, static_cast<long long>(keys->Size() + bridged.size()));
    Line(line_);
    float angles[3] = {0, 0, 0};
    // The angles of a key whose rotation, own angles and angles before are those of the key before
    // are the same again: a still rotation beside a long moving track is worked out once. Each key
    // is made as it is written.
    AnglesCall last;
    Placement before;
    bool first = true;
    const auto write = [&](const Placement& key) {
        const AnglesCall call(key, first ? nullptr : &before, angles);
        if (first || !(call == last)) {
            ox_MATRIX m;
            LightWaveRotation(record, key.rotation.value, &m);
            LightWaveAngles(api, &m, first, key.hasAngles ? key.angles : nullptr,
                            !first && before.hasAngles ? before.angles : nullptr, angles);
        }
        first = false;
        last = call;
        before = key;
        Placement placed = key;
        AddItemOffset(record, placed.rotation.value, placed.scale.value, placed.position.value);
        LightWavePosition(record, placed.position.value);
        // The reader plays a light unscaled: its scale is written 1 (a light that some key scales
        // is keyed from its pose, unscaled56_).
        const bool light = NodeType(record) == kOxNodeLight;
        const double values[9] = {placed.position.value[0], placed.position.value[1], placed.position.value[2],
                                  angles[2] * kDegrees,     angles[1] * kDegrees,     angles[0] * kDegrees,
                                  light ? 1.0 : placed.scale.value[0], light ? 1.0 : placed.scale.value[2],
                                  light ? 1.0 : placed.scale.value[1]};
        // A value of finite keys that comes out as no finite number (far beyond a float's range)
        // is written as 0, and told.
        if (!std::all_of(values, values + 9, [](double v) { return std::isfinite(static_cast<float>(v)); }))
            NoteNonFinite(record);
        // Run backwards, a spline leans the other way: its bias changes sign.
        const float params[3] = {placed.position.params[0], placed.position.params[1],
                                 !linear && reversed_ ? -placed.position.params[2] : placed.position.params[2]};
        WriteKey56(values, collector_->TimeToFrame(placed.position.time), linear, params);
    };
    size_t bridge = 0;
    for (size_t i = 0; i < keys->Size() && !failed_; ++i) {
        Placement key = keys->At(i);
        if (bridge < bridged.size() && bridged[bridge] == i) {
            ++bridge;
            write(PlacementAt(motion, *keys, keys->TimeOfFrame(collector_->TimeToFrame(key.position.time) - 1)));
        }
        if (motion.track && BesideItsFrame(key.position.time)) {
            Placement played;
            if (PlayedOnItsFrame(motion, *keys, key, &played))
                key = played;
        }
        write(key);
    }
    return endBehaviour;
}

void LwsWriter::WritePoseKeys56(const std::vector<PoseKey>& keys, int channels) {
    line_.clear();
    AppendInt(line_, channels);
    Line(line_);
    line_.clear();
    AppendInt(line_, static_cast<long long>(keys.size()));
    Line(line_);
    constexpr float kNoSpline[3] = {0, 0, 0};
    for (const PoseKey& key : keys) {
        const double values[9] = {key.at[0],    key.at[1],    key.at[2],
                                  key.angles[2] * kDegrees, key.angles[1] * kDegrees, key.angles[0] * kDegrees,
                                  key.scale[0], key.scale[1], key.scale[2]};
        WriteKey56(values, key.frame, /*linear=*/true, kNoSpline);
    }
}

void LwsWriter::WriteKey56(const double values[9], long long frame, bool linear, const float params[3]) {
    KeyText56& text = keyText56_;
    line_.clear();
    for (int v = 0; v < 9; ++v) {
        if (v)
            line_ += ' ';
        uint64_t bits = 0;
        std::memcpy(&bits, &values[v], sizeof bits);
        if (!text.known[v] || text.bits[v] != bits) {
            text.values[v].clear();
            LwsAppendFloat(text.values[v], values[v]);
            text.bits[v] = bits;
            text.known[v] = true;
        }
        line_ += text.values[v];
    }
    Line(line_);
    uint32_t spanBits[4] = {linear ? 1u : 0u, 0, 0, 0};
    std::memcpy(spanBits + 1, params, 3 * sizeof(float));
    if (!text.spanKnown || !std::equal(spanBits, spanBits + 4, text.spanBits)) {
        text.span = linear ? " 1 " : " 0 ";
        // Tension, continuity and bias, in the order both the engine's keys and the file keep them.
        AppendFixed6(text.span, params[0]);
        text.span += ' ';
        AppendFixed6(text.span, params[1]);
        text.span += ' ';
        AppendFixed6(text.span, params[2]);
        std::copy_n(spanBits, 4, text.spanBits);
        text.spanKnown = true;
    }
    line_.clear();
    AppendInt(line_, frame);
    line_ += text.span;
    Line(line_);
}

LwsWriter::OwnChannels LwsWriter::OwnChannelsOf(ox_KFNODE* record) const {
    OwnChannels c;
    const int counts[3] = {collector_->KeyCount(record, kOxKfTranslation), collector_->KeyCount(record, kOxKfRotation),
                           collector_->KeyCount(record, kOxKfScaling)};
    // The channels are aligned, so key i of each belongs to the same time; a record without keys
    // still gets its own placement as one key.
    c.n = std::max({counts[0], counts[1], counts[2], 1});
    c.timing = counts[0] >= c.n ? 0 : counts[1] >= c.n ? 1 : 2;
    c.angles = counts[1] >= c.n;
    // The spline parameters a key carries are the spline track's (the position's before the scale's).
    c.scaleParams = counts[2] >= c.n && Splined(record, kOxTrackScale) && !Splined(record, kOxTrackPosition);
    // The channels the engine keys (the others hold the item's place where the scene stands).
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    for (int part = 0; part < 3; ++part)
        c.keyed[part] = track && track->GetKeyCount(part == 0 ? kOxTrackPosition : part == 1 ? kOxTrackRotation : kOxTrackScale) > 0;
    return c;
}

bool LwsWriter::OwnPlacementAt(ox_KFNODE* record, const OwnChannels& c, int i, Placement* out) {
    Placement key;
    collector_->GetPositionKey(record, i, &key.position);
    collector_->GetRotationKey(record, i, &key.rotation);
    key.hasAngles = c.angles && collector_->GetRotationAngles(record, i, key.angles);
    collector_->GetScaleKey(record, i, &key.scale);
    const ox_KFKEY& timed = c.timing == 0 ? key.position : c.timing == 1 ? key.rotation : key.scale;
    key.position.time = timed.time;
    std::copy_n(c.scaleParams ? key.scale.params : timed.params, 3, key.position.params);
    // A value that is no finite number is left out, and told: a channel the engine does not
    // key stands still at the origin, unturned, unscaled; a key of a keyed channel goes.
    key.hasAngles = key.hasAngles && std::all_of(key.angles, key.angles + 3, [](float a) { return std::isfinite(a); });
    ox_KFKEY* parts[3] = {&key.position, &key.rotation, &key.scale};
    bool finite = std::all_of(key.position.params, key.position.params + 3, [](float p) { return std::isfinite(p); });
    for (int part = 0; part < 3 && finite; ++part) {
        if (FiniteKey(*parts[part], part == 1 ? 4 : 3))
            continue;
        NoteNonFinite(record);
        if (c.keyed[part]) {
            finite = false;
            continue;
        }
        const float time = parts[part]->time;
        *parts[part] = ox_KFKEY{};
        parts[part]->time = time;
        if (part == 1)
            parts[part]->value[3] = 1;
        if (part == 2)
            std::fill_n(parts[part]->value, 3, 1.0f);
    }
    if (!finite) {
        NoteNonFinite(record);
        return false;
    }
    *out = key;
    return true;
}

void LwsWriter::StillPlacement(Placement* key) const {
    // Nothing finite is left: the item stands at the origin, unturned, at the file's first frame.
    *key = Placement{};
    key->position.time = collector_->StartTime();
    key->rotation.value[3] = 1;
    std::fill_n(key->scale.value, 3, 1.0f);
}

void LwsWriter::OwnPlacements(ox_KFNODE* record, std::vector<Placement>* out) {
    const OwnChannels c = OwnChannelsOf(record);
    out->clear();
    out->reserve(static_cast<size_t>(c.n));
    Placement key;
    for (int i = 0; i < c.n; ++i)
        if (OwnPlacementAt(record, c, i, &key))
            out->push_back(key);
    if (out->empty())
        StillPlacement(&out->emplace_back());
}

void LwsWriter::OwnKeys56(ox_KFNODE* record, Keys56* out) {
    // Each key by its index among the collector's, made when read: a long sampled track's
    // placements would take a hundred bytes a key.
    const OwnChannels c = OwnChannelsOf(record);
    Placement key;
    for (int i = 0; i < c.n; ++i)
        if (OwnPlacementAt(record, c, i, &key))
            out->Refer({0, static_cast<uint64_t>(i), 1}, key.position.time);
    if (out->Empty()) {
        StillPlacement(&key);
        out->Hold(key);
        return;
    }
    // The last keys made are kept: frames written out between keys read the two beside them at
    // every frame, and a repeat those of its range.
    struct Made {
        std::array<uint64_t, 4> order;
        std::array<Placement, 4> keys;
        size_t next = 0;
    };
    auto made = std::make_shared<Made>();
    made->order.fill(UINT64_MAX);
    out->SetResolver([this, record, c, made](const Keys56::Ref& ref) {
        for (size_t i = 0; i < made->order.size(); ++i)
            if (made->order[i] == ref.order)
                return made->keys[i];
        Placement& key = made->keys[made->next];
        if (!OwnPlacementAt(record, c, static_cast<int>(ref.order), &key))
            StillPlacement(&key);  // not met: the list names kept keys only
        made->order[made->next] = ref.order;
        made->next = (made->next + 1) % made->order.size();
        return key;
    });
}

namespace {

using Placement = LwsWriter::Placement;

// A rising list of placements held in a vector, read as LwsWriter::Keys56 is.
struct HeldKeys {
    const std::vector<Placement>& keys;
    [[nodiscard]] size_t Size() const { return keys.size(); }
    [[nodiscard]] const Placement& At(size_t i) const { return keys[i]; }
    [[nodiscard]] size_t UpperBound(float time) const {
        return static_cast<size_t>(std::upper_bound(keys.begin(), keys.end(), time,
                                                    [](float t, const Placement& k) { return t < k.position.time; }) -
                                   keys.begin());
    }
};

// The rotation of angles in the collector's order, Ry(y) × Rx(x) × Rz(z), as a quaternion.
void QuaternionOfAngles(OX_API* api, const float angles[3], float q[4]) {
    ox_MATRIX m;
    api->MatrixIdentity(&m);
    const float y[3] = {0, angles[1], 0}, x[3] = {angles[0], 0, 0}, z[3] = {0, 0, angles[2]};
    api->MatrixRotateXYZ(&m, y);
    api->MatrixRotateXYZ(&m, x);
    api->MatrixRotateXYZ(&m, z);
    api->MatrixToQuaternion(&m, q);
}

// Whether a key's angles stand for its rotation (a mirrored item's rotation is turned half a turn
// from its angles).
bool AnglesGiveRotation(OX_API* api, const Placement& key) {
    constexpr double kSameTurn = 1e-5;
    float q[4];
    QuaternionOfAngles(api, key.angles, q);
    const float* r = key.rotation.value;
    const double dot = static_cast<double>(q[0]) * r[0] + static_cast<double>(q[1]) * r[1] +
                       static_cast<double>(q[2]) * r[2] + static_cast<double>(q[3]) * r[3];
    return std::fabs(dot) >= 1 - kSameTurn;
}

// A sampled placement between two keys whose own angles differ by half a turn or more about some
// axis: the shorter arc the sample was given turns the other way round (or not at all, for a whole
// turn). It takes the angles the engine plays there, in a straight line between the keys' own, and
// their rotation; the angles go with it so that the turns are counted on. So does a sample where
// the engine plays the angles in straight lines (straight) and the keys' angles are their
// rotations: the arc departs from that line as soon as two angles move (a pitch past upright beside
// a moving heading, by 0.03 over three frames). Elsewhere, between keys that turn less or about one
// axis, the sample stays as it is.
void TurnAlongAngles(OX_API* api, const Placement& a, const Placement& b, bool straight, Placement* sample) {
    constexpr float kHalfTurn = 3.14159265f;
    if (!a.hasAngles || !b.hasAngles)
        return;
    bool far = false;
    int moving = 0;
    for (int c = 0; c < 3; ++c) {
        far = far || std::fabs(b.angles[c] - a.angles[c]) >= kHalfTurn;
        moving += b.angles[c] != a.angles[c] ? 1 : 0;
    }
    // One angle alone turns about one axis, as the arc does.
    if (!far && !(straight && moving > 1 && AnglesGiveRotation(api, a) && AnglesGiveRotation(api, b)))
        return;
    const float time = sample->position.time;
    const float span = b.position.time - a.position.time;
    const float f = span > 0 ? (time - a.position.time) / span : 0.0f;
    for (int c = 0; c < 3; ++c)
        sample->angles[c] = a.angles[c] + f * (b.angles[c] - a.angles[c]);
    QuaternionOfAngles(api, sample->angles, sample->rotation.value);
    sample->hasAngles = true;
}

// A placement at a time between (or outside) a record's aligned keys: straight lines between
// positions and scales, the shorter arc between rotations, the end keys held outside. A sample
// taken along the turn (alongTurn) is no key's own: it keeps angles only where TurnAlongAngles
// gives them (straightAngles: where the engine plays the angles in straight lines).
template <typename Keys>
Placement Sample(OX_API* api, const Keys& keys, float time, bool alongTurn, bool straightAngles = false) {
    const size_t after = keys.UpperBound(time);
    if (after == 0 || after == keys.Size()) {
        Placement held = keys.At(after == 0 ? 0 : keys.Size() - 1);
        held.position.time = time;
        held.hasAngles = held.hasAngles && !alongTurn;
        return held;
    }
    const Placement a = keys.At(after - 1);
    const Placement b = keys.At(after);
    const float span = b.position.time - a.position.time;
    const float f = span > 0 ? (time - a.position.time) / span : 0.0f;
    Placement out = a;
    out.position.time = time;
    for (int c = 0; c < 3; ++c) {
        out.position.value[c] = a.position.value[c] + f * (b.position.value[c] - a.position.value[c]);
        out.scale.value[c] = a.scale.value[c] + f * (b.scale.value[c] - a.scale.value[c]);
    }
    api->QuaternionSlerp(out.rotation.value, a.rotation.value, b.rotation.value, f, 0);
    // Between keys a few degrees apart the engine's slerp blends the two quaternions in a straight
    // line, which falls short of unit length: its matrix would shrink the rows by up to 5e-4.
    const float* q = out.rotation.value;
    const double length = std::sqrt(static_cast<double>(q[0]) * q[0] + static_cast<double>(q[1]) * q[1] +
                                    static_cast<double>(q[2]) * q[2] + static_cast<double>(q[3]) * q[3]);
    if (length > 0)
        for (float& v : out.rotation.value)
            v = static_cast<float>(v / length);
    if (alongTurn) {
        out.hasAngles = false;
        TurnAlongAngles(api, a, b, straightAngles, &out);
    }
    return out;
}

// Scale, then rotation, then translation (row vectors).
void PlacementMatrix(OX_API* api, const Placement& key, ox_MATRIX* m) {
    api->MatrixFromQuaternion(m, key.rotation.value);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m->m[r][c] *= key.scale.value[r];
        m->m[3][r] = key.position.value[r];
    }
}

// The placement of a matrix made by PlacementMatrix products; a shear that such a product may
// hold is lost.
void SplitPlacement(OX_API* api, const ox_MATRIX& m, Placement* key) {
    ox_MATRIX rotation = m;
    for (int r = 0; r < 3; ++r) {
        const double length = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
        key->scale.value[r] = static_cast<float>(length);
        for (int c = 0; c < 3; ++c)
            rotation.m[r][c] = length > 0 ? m.m[r][c] / length : (r == c ? 1.0 : 0.0);
        key->position.value[r] = static_cast<float>(m.m[3][r]);
        rotation.m[3][r] = 0;
    }
    api->MatrixToQuaternion(&rotation, key->rotation.value);
}

}  // namespace

void LwsWriter::Placements56(ox_KFNODE* record, std::vector<Placement>* out) {
    OwnPlacements(record, out);
    // The ancestors between the record and the item it is written under (lights, cameras and
    // records that are no item) are folded into its keys, at every time any of them has a key.
    const ox_KFNODE* under = WrittenParent(record);
    struct Ancestor {
        std::vector<Placement> keys;
        ox_VECTOR pivot;  // its children are placed from it, as the node is
    };
    std::vector<Ancestor> folded;
    std::vector<float> times;
    for (ox_KFNODE* up = record->parent; up && up != under; up = up->parent) {
        folded.push_back({{}, up->pivot});
        OwnPlacements(up, &folded.back().keys);
        for (const Placement& key : folded.back().keys)
            times.push_back(key.position.time);
    }
    if (folded.empty())
        return;
    OX_API* api = LwoApi();
    for (const Placement& key : *out)
        times.push_back(key.position.time);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<Placement> keys;
    keys.reserve(times.size());
    for (float time : times) {
        Placement key = Sample(api, HeldKeys{*out}, time, /*alongTurn=*/false);
        key.hasAngles = false;  // the folded rotation is no key's own
        // Spline parameters only where the record has a key of its own.
        const bool own = std::any_of(out->begin(), out->end(), [&](const Placement& k) { return k.position.time == time; });
        if (!own)
            std::fill_n(key.position.params, 3, 0.0f);
        ox_MATRIX m, step;
        PlacementMatrix(api, key, &m);
        for (const Ancestor& ancestor : folded) {
            PlacementMatrix(api, Sample(api, HeldKeys{ancestor.keys}, time, /*alongTurn=*/false), &step);
            // Moved by minus the pivot first (row vectors: the translation gains -pivot × step).
            const float p[3] = {ancestor.pivot.x, ancestor.pivot.y, ancestor.pivot.z};
            for (int c = 0; c < 3; ++c)
                step.m[3][c] -= p[0] * step.m[0][c] + p[1] * step.m[1][c] + p[2] * step.m[2][c];
            api->MatrixMultiply(&m, &step, &m);
        }
        SplitPlacement(api, m, &key);
        keys.push_back(key);
    }
    out->swap(keys);
}

bool LwsWriter::OnWholeFrames(const Motion56& motion, const Keys56& keys, Keys56* out) const {
    // A run's frames are its own where a float tells each from the next by well under a frame.
    const double rate = frameRate_;
    const auto exactRun = [&](long long from, long long to) {
        const float far = std::max(std::fabs(keys.TimeOfFrame(from)), std::fabs(keys.TimeOfFrame(to)));
        return std::nextafter(far, std::numeric_limits<float>::infinity()) - far <= 0.25 / rate;
    };
    // Mostly every key is on a frame of its own already (a track sampled by the frame): nothing moves.
    bool settled = true;
    long long previous = LLONG_MIN;
    keys.Walk(
        [&](size_t, float time) {
            const long long frame = collector_->TimeToFrame(time);
            settled = settled && OnFrame(time, rate) && frame > previous;
            previous = frame;
        },
        [&](size_t, long long from, long long to) {
            settled = settled && from > previous && exactRun(from, to);
            previous = to;
        });
    if (settled)
        return false;
    // Keys between frames (a curve sampled densely, a held step) would round onto their
    // neighbours' frames and move them: such a key gives way to keys sampled at the whole frames on
    // either side of it, and a key on its frame wins over one sampled there. Of keys on one frame
    // the first wins. Runs stay runs where no held key wins a frame of theirs.
    // Each point names its key (own: the key itself, else the placement at its frame), made only
    // when written: a million of them take 16 MB, not the placements' hundreds.
    using Point = Keys56::Ref;
    std::vector<Point> points;
    struct Run {
        long long from, to;
        size_t first;
    };
    std::vector<Run> runs;
    const auto take = [&](size_t order, float time) {
        if (OnFrame(time, rate)) {
            points.push_back({collector_->TimeToFrame(time), order, 1});
            return;
        }
        const double at = static_cast<double>(time) * rate;
        for (const double side : {std::floor(at), std::ceil(at)})
            points.push_back({static_cast<int>(side), order, 0});
    };
    keys.Walk(take,
              [&](size_t first, long long from, long long to) {
                  if (exactRun(from, to)) {
                      runs.push_back({from, to, first});
                      return;
                  }
                  for (long long frame = from; frame <= to; ++frame)
                      take(first + static_cast<size_t>(frame - from), keys.TimeOfFrame(frame));
              });
    // By frame, and on one frame in the order of the keys (as they were taken): a sort in place.
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.order < b.order;
    });
    out->SetMaker(keys.GetMaker());
    out->SetResolver([this, &motion, &keys](const Point& point) {
        return point.own ? keys.At(point.order) : PlacementAt(motion, keys, keys.TimeOfFrame(point.frame));
    });
    const auto refer = [&](const Point& point) {
        out->Refer(point, point.own ? keys.Time(point.order) : keys.TimeOfFrame(point.frame));
    };
    size_t p = 0;
    // The winner of the points on p's frame (p moves past them): of the keys on it the one the
    // frame plays (the last at or before the frame's time, as Keys56::KeyOnFrame picks), else the
    // first; one that a run's own frame of an earlier place beats gives null.
    const auto winner = [&](const Run* run) -> const Point* {
        const long long frame = points[p].frame;
        const float at = keys.TimeOfFrame(frame);
        const Point* best = nullptr;
        for (; p < points.size() && points[p].frame == frame; ++p)
            if (!best || (points[p].own && (!best->own || keys.Time(points[p].order) <= at)))
                best = &points[p];
        if (run && (!best->own || best->order > run->first + static_cast<size_t>(frame - run->from)))
            return nullptr;
        return best;
    };
    for (const Run& run : runs) {
        while (p < points.size() && points[p].frame < run.from)
            refer(*winner(nullptr));
        long long next = run.from;
        while (p < points.size() && points[p].frame <= run.to) {
            const long long frame = points[p].frame;
            if (const Point* held = winner(&run)) {
                out->Run(next, frame - 1);
                refer(*held);
                next = frame + 1;
            }
        }
        out->Run(next, run.to);
    }
    while (p < points.size())
        refer(*winner(nullptr));
    return true;
}

LwsWriter::Motion56 LwsWriter::MotionOf(const ox_KFNODE* record, const Keys56& keys) const {
    Motion56 motion;
    // Ancestors folded into the keys move by keys of their own: the keys alone place the record. So
    // do keys beside values that are no finite number, which the engine's curves would carry on.
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (!track || keys.Empty() || WrittenParent(record) != record->parent || !FiniteTrack(record))
        return motion;
    motion.track = track;
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)}) {
        const int n = track->GetKeyCount(kind);
        const float first = n > 0 ? track->GetKey(kind, 0)->time : 0.0f, last = n > 0 ? track->GetKey(kind, n - 1)->time : 0.0f;
        // A track that holds one value plays it under its repeats too.
        if (const int flags = RepeatFlags(record, kind); flags && last > first && !HoldsOneValue(track, kind))
            motion.ranges[kind - 1] = {flags, first, last};
        if (kind == kOxTrackRotation) {
            bool euler = !(track->GetTrackFlags(kind) & kOxTrackSpline);
            for (int i = 0; euler && i < n; ++i) {
                const auto* key = static_cast<const ox_ROTKEY*>(track->GetKey(kind, i));
                euler = key && key->mode == ox_ROTKEY::kEuler && key->order == kAnglesOrder;
            }
            motion.straightAngles = euler;
            continue;
        }
        const int part = kind == kOxTrackPosition ? 0 : 1;
        if (n <= 1) {
            motion.still[part] = true;
            track->EvaluateTrack(kind, 0.0f, &motion.stillValue[part]);
        }
        // The collector's keys lie beside the engine's values where a parent's pivot moves them:
        // the offset is taken at a key where both play the track's own keys (inside its range).
        size_t at = 0;
        for (size_t i = 0; i < keys.Size(); ++i) {
            const float scene = collector_->SceneTime(keys.Time(i));
            if (n < 2 || (scene >= first && scene <= last)) {
                at = i;
                break;
            }
        }
        const Placement key = keys.At(at);
        ox_VECTOR v = {0, 0, 0};
        track->EvaluateTrack(kind, collector_->SceneTime(key.position.time), &v);
        const ox_KFKEY& value = kind == kOxTrackPosition ? key.position : key.scale;
        const float engine[3] = {v.x, v.y, v.z};
        for (int c = 0; c < 3; ++c) {
            if (kind == kOxTrackPosition) {
                motion.offset[0][c] = value.value[c] - engine[c];
                continue;
            }
            // A mirrored item's scale comes out of the collector with the sign of two axes turned
            // (its rotation turned half a turn to match): the engine's scale takes the same signs.
            motion.offset[1][c] = (value.value[c] < 0) != (engine[c] < 0) && engine[c] != 0 && value.value[c] != 0 ? -1.0f : 1.0f;
        }
    }
    return motion;
}

Placement LwsWriter::PlacementAt(const Motion56& motion, const Keys56& keys, float time) const {
    OX_API* api = LwoApi();
    const float scene = motion.track ? collector_->SceneTime(time) : 0.0f;
    // Rotations along the keys, wrapped into their range where they repeat. The sample gives the
    // rotation alone where the engine's track gives the rest.
    float turnTime = time;
    if (const Motion56::Range& turn = motion.ranges[kOxTrackRotation - 1]; motion.track && turn.flags) {
        const float wrapped = WrapLikeEngine(scene, turn.first, turn.last, turn.flags);
        if (wrapped != scene)
            turnTime = collector_->WrittenTime(wrapped);
    }
    // A sampled rotation is no key's own, unless the keys beside it turn far.
    Placement p = Sample(api, keys, turnTime, /*alongTurn=*/true, motion.straightAngles);
    std::fill_n(p.position.params, 3, 0.0f);
    p.position.time = time;
    if (!motion.track)
        return p;
    // Positions and scales as the engine plays them: along its splines, through its repeats.
    for (int kind : {int(kOxTrackPosition), int(kOxTrackScale)}) {
        const int part = kind == kOxTrackPosition ? 0 : 1;
        ox_VECTOR v = motion.stillValue[part];
        if (!motion.still[part])
            motion.track->EvaluateTrack(kind, scene, &v);
        const float engine[3] = {v.x, v.y, v.z};
        ox_KFKEY& key = kind == kOxTrackPosition ? p.position : p.scale;
        for (int c = 0; c < 3; ++c)
            key.value[c] = kind == kOxTrackPosition ? engine[c] + motion.offset[0][c] : engine[c] * motion.offset[1][c];
    }
    return p;
}

bool LwsWriter::BesideItsFrame(float time) const {
    if (!OnFrame(time, frameRate_) || !(std::fabs(static_cast<double>(time) * frameRate_) < kFrameLimit))
        return false;
    const long long frame = collector_->TimeToFrame(time);
    return static_cast<float>(static_cast<double>(frame) / frameRate_) != time;
}

bool LwsWriter::PlayedOnItsFrame(const Motion56& motion, const Keys56& keys, const Placement& key, Placement* out) const {
    const float time = key.position.time;
    if (!motion.track || !BesideItsFrame(time))
        return false;
    const float played = keys.TimeOfFrame(collector_->TimeToFrame(time));
    // A float step apart, a motion that goes on plays the same matrix to well within the bound.
    constexpr double kSame = 1e-6;
    ox_MATRIX own, there, child;
    motion.track->Evaluate(collector_->SceneTime(time), &own, &child);
    motion.track->Evaluate(collector_->SceneTime(played), &there, &child);
    double apart = 0, size = 1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            apart = std::max(apart, std::fabs(static_cast<double>(there.m[r][c]) - own.m[r][c]));
            size = std::max(size, std::fabs(static_cast<double>(own.m[r][c])));
        }
    if (apart <= kSame * size)
        return false;
    OX_API* api = LwoApi();
    *out = PlacementAt(motion, keys, played);
    out->position.time = time;
    // The turn: the engine's there (its rows over its scale), carried as the key's turn is carried
    // from the engine's at the key. A mirrored item's key is turned half a turn from the engine's,
    // about the axis whose scale sign the collector keeps (two axes' signs turned); any other
    // difference keeps the key's turn, which the sample between the keys beside it holds.
    const auto turnOf = [&](const ox_MATRIX& m, float at, ox_MATRIX* turn) {
        ox_VECTOR scale = {1, 1, 1};
        motion.track->EvaluateTrack(kOxTrackScale, collector_->SceneTime(at), &scale);
        const float s[3] = {scale.x, scale.y, scale.z};
        api->MatrixIdentity(turn);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                turn->m[r][c] = s[r] != 0 ? m.m[r][c] / s[r] : m.m[r][c];
    };
    ox_MATRIX keyTurn, ownTurn, thereTurn;
    api->MatrixFromQuaternion(&keyTurn, key.rotation.value);
    turnOf(own, time, &ownTurn);
    turnOf(there, played, &thereTurn);
    constexpr double kSameTurn = 1e-5;
    double turned = 0;
    bool carried = true;
    float flip[3] = {1, 1, 1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            turned = std::max(turned, std::fabs(static_cast<double>(thereTurn.m[r][c]) - ownTurn.m[r][c]));
            // Row r of the key's turn against row c of the engine's: 0, or +-1 on the diagonal.
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += static_cast<double>(keyTurn.m[r][k]) * ownTurn.m[c][k];
            if (r == c && std::fabs(std::fabs(dot) - 1) <= kSameTurn)
                flip[r] = dot < 0 ? -1.0f : 1.0f;
            else if (r == c || std::fabs(dot) > kSameTurn)
                carried = false;
        }
    if (turned <= kSameTurn || !carried) {
        std::copy_n(key.rotation.value, 4, out->rotation.value);
        out->hasAngles = key.hasAngles;
        std::copy_n(key.angles, 3, out->angles);
        return true;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            thereTurn.m[r][c] *= flip[r];
    api->MatrixToQuaternion(&thereTurn, out->rotation.value);
    out->hasAngles = false;
    return true;
}

int LwsWriter::EndBehaviour56(const Motion56& motion, const Keys56& keys) const {
    if (!motion.track || keys.Empty())
        return kBehaviourConstant;
    bool repeats = false;
    float first = 0, last = 0;
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)}) {
        const int n = motion.track->GetKeyCount(kind);
        if (n < 2)
            continue;
        const float a = motion.track->GetKey(kind, 0)->time, b = motion.track->GetKey(kind, n - 1)->time;
        // A track that holds one value plays it under any end behaviour.
        if (!(b > a) || HoldsOneValue(motion.track, kind))
            continue;
        // The body has no behaviour before the first key (a repeat there that no frame of the file
        // meets plays nothing), and one range for all of the item.
        int flags = WrittenRepeats(motion.track->GetTrackFlags(kind));
        const float wa = collector_->WrittenTime(a), wb = collector_->WrittenTime(b);
        if (!NeededRepeats(flags & kOxTrackRepeatBefore, std::min(wa, wb), std::max(wa, wb)))
            flags &= ~kOxTrackRepeatBefore;
        if (!(flags & kOxTrackRepeatAfter) || (flags & kOxTrackRepeatBefore) || (repeats && (a != first || b != last)))
            return kBehaviourConstant;
        repeats = true;
        first = a;
        last = b;
    }
    if (!repeats)
        return kBehaviourConstant;
    // LightWave repeats the item's keys from the first to the last: they must be the range's.
    const float a = collector_->WrittenTime(first), b = collector_->WrittenTime(last);
    return SpansRange(keys.Time(0), keys.Time(keys.Size() - 1), std::min(a, b), std::max(a, b))
               ? kBehaviourRepeat
               : kBehaviourConstant;
}

bool LwsWriter::RepeatToFrames(const ox_KFNODE* record, const Motion56& motion, const Keys56& given, Keys56* out) {
    if (!motion.track || given.Empty())
        return false;
    const long long firstFrame = collector_->TimeToFrame(collector_->StartTime());
    const long long lastFrame = collector_->TimeToFrame(collector_->EndTime());
    std::vector<FrameSpan> spans;
    for (const Motion56::Range& r : motion.ranges) {
        if (!r.flags)
            continue;
        const double a = collector_->WrittenTime(r.first), b = collector_->WrittenTime(r.last);
        FramesOutside(std::min(a, b), std::max(a, b), WrittenRepeats(r.flags), frameRate_, firstFrame, lastFrame, &spans);
    }
    if (spans.empty())
        return false;
    const auto repeating = [&](float time) {
        const float scene = collector_->SceneTime(time);
        for (const Motion56::Range& r : motion.ranges)
            if (r.flags && WrapLikeEngine(scene, r.first, r.last, r.flags) != scene)
                return true;
        return false;
    };
    // The frames each span adds (its frames that no span before took, within the file's bound).
    std::sort(spans.begin(), spans.end(), [](const FrameSpan& x, const FrameSpan& y) { return x.from < y.from; });
    std::vector<FrameSpan> added;
    long long next = LLONG_MIN;  // the first frame no span has taken yet
    for (const FrameSpan& span : spans) {
        const long long from = std::max(span.from, next);
        if (from > span.to)
            continue;
        next = span.to + 1;
        if (const long long left = TakeFrames(span.to - from + 1, record); left > 0)
            added.push_back({from, from + left - 1});
    }
    // The added frames are the engine's placements there, made as they are written.
    out->SetMaker([this, &motion, &given, out](long long frame) { return PlacementAt(motion, given, out->TimeOfFrame(frame)); });
    // The collector's keys in time order among them (first of equal times: on a frame that both
    // have, its key is kept, OnWholeFrames), each holding where the engine repeats.
    // Each key by reference (its placement made when written): the key, or where the engine
    // repeats, the placement at its time.
    out->SetResolver([this, &motion, &given](const Keys56::Ref& ref) {
        return ref.own ? given.At(ref.order) : PlacementAt(motion, given, given.Time(ref.order));
    });
    size_t k = 0;
    const auto holdUpTo = [&](float time) {
        for (; k < given.Size() && given.Time(k) <= time; ++k)
            out->Refer({0, k, repeating(given.Time(k)) ? 0u : 1u}, given.Time(k));
    };
    for (const FrameSpan& span : added)
        for (long long frame = span.from; frame <= span.to;) {
            const size_t held = k;
            holdUpTo(out->TimeOfFrame(frame));
            // A key just held on the frame takes it, as OnWholeFrames gives it (the first of a
            // frame's keys on it wins): the frame is not made again beside it. A track the collector
            // keys at every frame then stays as it is, one key a frame.
            if (k > held && OnFrame(given.Time(k - 1), frameRate_) && collector_->TimeToFrame(given.Time(k - 1)) == frame &&
                collector_->TimeToFrame(out->TimeOfFrame(frame)) == frame) {
                ++frame;
                continue;
            }
            // The span's frames before the next key.
            long long end = span.to;
            if (k < given.Size()) {
                const float t = given.Time(k);
                long long before = static_cast<long long>(std::ceil(static_cast<double>(t) * frameRate_)) - 1;
                while (before + 1 <= span.to && out->TimeOfFrame(before + 1) < t)
                    ++before;
                while (before >= frame && !(out->TimeOfFrame(before) < t))
                    --before;
                end = std::min(end, before);
            }
            out->Run(frame, end);
            frame = end + 1;
        }
    holdUpTo(std::numeric_limits<float>::infinity());
    return true;
}

namespace {

bool SamePlacement(const Placement& a, const Placement& b) {
    return std::equal(a.position.value, a.position.value + 3, b.position.value) &&
           std::equal(a.scale.value, a.scale.value + 3, b.scale.value) &&
           std::equal(a.rotation.value, a.rotation.value + 4, b.rotation.value) && a.hasAngles == b.hasAngles &&
           (!a.hasAngles || std::equal(a.angles, a.angles + 3, b.angles));
}

}  // namespace

void LwsWriter::TrimHeldEnds(const ox_KFNODE* record, Keys56* keys) const {
    // The written range of the spline tracks: no key within it goes.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    if (ox_NODE_ANIMATION* track = NodeAnimation(record))
        for (int kind : {int(kOxTrackPosition), int(kOxTrackScale)}) {
            const int n = track->GetKeyCount(kind);
            if (!Splined(record, kind) || n < 1)
                continue;
            for (const float t : {collector_->WrittenTime(track->GetKey(kind, 0)->time),
                                  collector_->WrittenTime(track->GetKey(kind, n - 1)->time)}) {
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
        }
    const float tolerance = static_cast<float>(kOnFrame / frameRate_);
    size_t begin = 0, end = keys->Size();
    while (end - begin > 1 && keys->Time(begin) < lo - tolerance && SamePlacement(keys->At(begin), keys->At(begin + 1)))
        ++begin;
    while (end - begin > 1 && keys->Time(end - 1) > hi + tolerance && SamePlacement(keys->At(end - 1), keys->At(end - 2)))
        --end;
    keys->KeepHeld(begin, end);
}

bool LwsWriter::SplinesByFrame(const ox_KFNODE* record, const Motion56& motion, const Keys56& keys, Keys56* out) {
    if (!motion.track || keys.Empty())
        return false;
    if (!Splined(record, kOxTrackPosition) && !Splined(record, kOxTrackScale))
        return false;
    bool exact = true;
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)}) {
        const int n = motion.track->GetKeyCount(kind);
        // A track of straight lines beside a spline track: the one span flag of a key cannot say
        // both, unless the track holds one value, which it plays under either flag.
        if (!Splined(record, kind)) {
            exact = exact && (n < 2 || HoldsOneValue(motion.track, kind));
            continue;
        }
        std::vector<float> own(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            own[static_cast<size_t>(i)] = collector_->WrittenTime(motion.track->GetKey(kind, i)->time);
        std::sort(own.begin(), own.end());
        exact = exact && own.size() == keys.Size();
        for (size_t i = 0; exact && i < own.size(); ++i)
            exact = SpansRange(keys.Time(i), keys.Time(i), own[i], own[i]);
    }
    if (exact)
        return false;
    // Every whole frame from the first key to the last, each the engine's placement there (a key
    // on a frame kept as it is), made as it is written.
    const long long from = static_cast<long long>(std::ceil(keys.Time(0) * static_cast<double>(frameRate_) - kOnFrame));
    const long long to = static_cast<long long>(std::floor(keys.Time(keys.Size() - 1) * static_cast<double>(frameRate_) + kOnFrame));
    if (to < from || TakeFrames(to - from + 1, record, /*whole=*/true) == 0)
        return false;
    out->SetMaker([this, &motion, &keys, out](long long frame) {
        if (const size_t at = keys.KeyOnFrame(frame); at < keys.Size())
            return keys.At(at);
        return PlacementAt(motion, keys, out->TimeOfFrame(frame));
    });
    out->Run(from, to);
    return true;
}

