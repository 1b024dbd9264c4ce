// Array of owning pointers whose indices are stable: removing an object leaves an empty slot that
// the next add fills, so an index can serve as an object's id.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>

#include "CvCommon.h"
#include "ScopedPointer.h"

// Neither finding an object's slot nor finding the first empty one walks the slots: a list of
// tens of thousands of shaders or textures is filled in time in proportion to its length. An
// array past kScannedSlots keeps a table from object to slot; every array keeps its empty slots as
// runs, so an array without one (the usual case) spends nothing on them.
template <class T>
class ScopedPointerArray {
public:
    explicit ScopedPointerArray(int growStep = 5) : growStep_(growStep) {}
    ~ScopedPointerArray() { Clear(); }
    ScopedPointerArray(const ScopedPointerArray&) = delete;
    ScopedPointerArray& operator=(const ScopedPointerArray&) = delete;

    /// Slots in use, empty ones inside the range included.
    int Count() const { return count_; }
    int Capacity() const { return capacity_; }

    /// The object in slot i (null for an empty slot); an index outside 0..count-1 is fatal.
    T* Get(int i) const {
        if (i < 0 || i >= count_)
            CvFatalError(nullptr);
        return slots_[i].Get();
    }
    T* operator[](int i) const { return Get(i); }

    /// Takes ownership of object and puts it into the first empty slot, or a new last slot.
    /// Null is ignored. Adding an object the array already holds is fatal. Returns 1.
    int Add(T* object) {
        if (!object)
            return 1;
        if (Find(object) >= 0)
            CvFatalError(nullptr);
        if (!holes_.empty()) {
            Fill(holes_.begin()->first, object);
            return 1;
        }
        GrowTo(int64_t{count_} + 1);
        Fill(count_ - 1, object);
        return 1;
    }

    /// Takes ownership of a new object (one the array does not hold) into a new last slot,
    /// without the check Add makes; for callers that make many objects, such as a reader filling
    /// a model. Null is ignored (-1); else returns the slot.
    int Append(T* object) {
        if (!object)
            return -1;
        GrowTo(int64_t{count_} + 1);
        Fill(count_ - 1, object);
        return count_ - 1;
    }

    /// Takes ownership of object and puts it into slot i, growing the array to i + 1 slots when
    /// needed and deleting what slot i held. Setting the object a slot already holds does
    /// nothing; one held by another slot is fatal. Returns 1. A null object returns 0; i < 0
    /// deletes object (unless this array holds it) and returns 0.
    int SetAt(T* object, int i) {
        if (!object)
            return 0;
        int held = Find(object);
        if (i < 0) {
            if (held < 0)
                delete object;
            return 0;
        }
        if (held == i)
            return 1;
        if (held >= 0)
            CvFatalError(nullptr);
        if (i >= count_)
            GrowTo(int64_t{i} + 1);
        else if (slots_[i])
            Unindex(slots_[i].Get());
        Fill(i, object);
        return 1;
    }

    /// Deletes object and empties its slot (the count stays). Returns 0 when no slot holds it.
    int Remove(T* object) {
        int i = object ? Find(object) : -1;
        if (i < 0)
            return 0;
        Empty(i);
        slots_[i].Reset();
        return 1;
    }

    /// Deletes the object in slot i and empties the slot. Returns 0 for an empty slot or an index
    /// outside 0..count-1.
    int RemoveAt(int i) {
        if (i < 0 || i >= count_ || !slots_[i])
            return 0;
        Empty(i);
        slots_[i].Reset();
        return 1;
    }

    /// Empties slot i and hands its object to the caller (null for an empty slot or an index
    /// outside 0..count-1).
    T* Take(int i) {
        if (i < 0 || i >= count_ || !slots_[i])
            return nullptr;
        Empty(i);
        return slots_[i].Take();
    }

    /// Deletes every object, last slot first, and frees the slots.
    void Clear() {
        for (int i = count_ - 1; i >= 0; --i)
            slots_[i].Reset();
        delete[] slots_;
        slots_ = nullptr;
        count_ = 0;
        capacity_ = 0;
        index_.clear();
        indexed_ = false;
        holes_.clear();
    }

private:
    // Arrays up to this many slots are searched; longer ones keep index_.
    static constexpr int kScannedSlots = 16;

    int Find(const T* object) const {
        if (indexed_) {
            const auto at = index_.find(object);
            return at == index_.end() ? -1 : at->second;
        }
        for (int i = 0; i < count_; ++i) {
            if (slots_[i].Get() == object)
                return i;
        }
        return -1;
    }

    // Slot i (empty, or past the holes when just grown) takes object.
    void Fill(int i, T* object) {
        FillHole(i);
        slots_[i].Reset(object);
        if (indexed_)
            index_[object] = i;
    }

    // Slot i, which holds an object, is about to be emptied.
    void Empty(int i) {
        Unindex(slots_[i].Get());
        AddHole(i, i + 1);
    }

    void Unindex(const T* object) {
        if (indexed_)
            index_.erase(object);
    }

    // The empty slots [first, end) join the runs, merged with the runs they touch.
    void AddHole(int first, int end) {
        auto next = holes_.lower_bound(first);
        if (next != holes_.end() && next->first == end) {
            end = next->second;
            next = holes_.erase(next);
        }
        if (next != holes_.begin()) {
            auto before = std::prev(next);
            if (before->second == first) {
                before->second = end;
                return;
            }
        }
        holes_.emplace_hint(next, first, end);
    }

    // Slot i leaves the run that holds it, if any.
    void FillHole(int i) {
        auto run = holes_.upper_bound(i);
        if (run == holes_.begin())
            return;
        --run;
        if (run->second <= i)
            return;
        const int first = run->first, end = run->second;
        holes_.erase(run);
        if (first < i)
            holes_.emplace(first, i);
        if (i + 1 < end)
            holes_.emplace(i + 1, end);
    }

    // Makes n > count slots available: the new ones below n - 1 are empty slots, and the caller
    // fills slot n - 1. The capacity grows by half at least, so n appends take time in proportion
    // to n.
    void GrowTo(int64_t n) {
        if (n > INT32_MAX)
            CvFatalError("Futility\n");
        if (n > capacity_) {
            int64_t capacity = int64_t{capacity_} + std::max<int64_t>(growStep_, capacity_ / 2);
            if (capacity < n)
                capacity = n;
            if (capacity > INT32_MAX)
                capacity = n;
            GrowCapacity(capacity);
        }
        if (n - 1 > count_)
            AddHole(count_, static_cast<int>(n - 1));
        count_ = static_cast<int>(n);
        if (!indexed_ && count_ > kScannedSlots) {
            for (int i = 0; i < count_; ++i)
                if (slots_[i])
                    index_.emplace(slots_[i].Get(), i);
            indexed_ = true;
        }
    }

    // Moves the slots into a block of capacity > capacity_ slots.
    void GrowCapacity(int64_t capacity) {
        auto* fresh = new (std::nothrow) ScopedPointer<T>[static_cast<size_t>(capacity)];
        if (!fresh)
            CvFatalError("Futility\n");
        for (int i = 0; i < count_; ++i)
            fresh[i] = std::move(slots_[i]);
        delete[] slots_;
        slots_ = fresh;
        capacity_ = static_cast<int>(capacity);
    }

    ScopedPointer<T>* slots_ = nullptr;  // capacity_ slots; those from count_ on are empty
    int growStep_;
    int count_ = 0;
    int capacity_ = 0;
    // Object -> slot of every object held, once the array has grown past kScannedSlots.
    std::unordered_map<const T*, int> index_;
    bool indexed_ = false;
    // The runs of empty slots below count_: first slot -> one past the last.
    std::map<int, int> holes_;
};
