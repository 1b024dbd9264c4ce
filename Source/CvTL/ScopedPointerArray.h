// Array of owning pointers whose indices are stable: removing an object leaves an empty slot that
// the next add fills, so an index can serve as an object's id.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "CvCommon.h"
#include "ScopedPointer.h"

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
        for (int i = 0; i < count_; ++i) {
            if (!slots_[i]) {
                slots_[i].Reset(object);
                return 1;
            }
        }
        GrowTo(int64_t{count_} + 1);
        slots_[count_ - 1].Reset(object);
        return 1;
    }

    /// Takes ownership of a new object (one the array does not hold) into a new last slot,
    /// without the searches Add makes; the capacity grows by at least half, so n appends take time
    /// in proportion to n. For callers that make many objects, such as a reader filling a model.
    /// Null is ignored (-1); else returns the slot.
    int Append(T* object) {
        if (!object)
            return -1;
        if (count_ >= capacity_) {
            const int64_t wanted = int64_t{capacity_} + std::max<int64_t>(growStep_, capacity_ / 2);
            GrowCapacity(std::min<int64_t>(wanted, INT32_MAX));
        }
        GrowTo(int64_t{count_} + 1);
        slots_[count_ - 1].Reset(object);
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
        slots_[i].Reset(object);
        return 1;
    }

    /// Deletes object and empties its slot (the count stays). Returns 0 when no slot holds it.
    int Remove(T* object) {
        int i = object ? Find(object) : -1;
        if (i < 0)
            return 0;
        slots_[i].Reset();
        return 1;
    }

    /// Deletes the object in slot i and empties the slot. Returns 0 for an empty slot or an index
    /// outside 0..count-1.
    int RemoveAt(int i) {
        if (i < 0 || i >= count_ || !slots_[i])
            return 0;
        slots_[i].Reset();
        return 1;
    }

    /// Empties slot i and hands its object to the caller (null for an empty slot or an index
    /// outside 0..count-1).
    T* Take(int i) {
        if (i < 0 || i >= count_)
            return nullptr;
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
    }

private:
    int Find(const T* object) const {
        for (int i = 0; i < count_; ++i) {
            if (slots_[i].Get() == object)
                return i;
        }
        return -1;
    }

    // Makes n > count slots available; the new ones are empty.
    void GrowTo(int64_t n) {
        if (n > INT32_MAX)
            CvFatalError("Futility\n");
        if (n > capacity_) {
            int64_t capacity = int64_t{capacity_} + growStep_;
            if (capacity < n)
                capacity = n;
            if (capacity > INT32_MAX)
                capacity = n;
            GrowCapacity(capacity);
        }
        count_ = static_cast<int>(n);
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
};
