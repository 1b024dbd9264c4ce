// Growable array of plain elements. Growing adds at least the grow step (8) to the capacity;
// shrinking always reallocates to the exact new size, and size 0 frees the storage.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "CvCommon.h"

template <class T>
class CvArrayBase {
    static_assert(std::is_trivially_copyable_v<T>, "CvArray moves its elements as bytes");

public:
    static constexpr int kGrowStep = 8;

    CvArrayBase() = default;
    CvArrayBase(const CvArrayBase& other) { CopyElements(other); }
    CvArrayBase(CvArrayBase&& other) noexcept { TakeFrom(other); }
    CvArrayBase& operator=(const CvArrayBase& other) {
        if (this != &other)
            CopyElements(other);
        return *this;
    }
    CvArrayBase& operator=(CvArrayBase&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            TakeFrom(other);
        }
        return *this;
    }
    virtual ~CvArrayBase() { std::free(data_); }

    /// Sets the element count to n (below 0 counts as 0). Growing past the capacity allocates
    /// max(n, capacity + grow step); shrinking reallocates to exactly n, and 0 frees the storage.
    /// Elements gained are not initialised. Returns 1, or 0 with the array unchanged when growing
    /// cannot get the storage (shrinking always succeeds).
    virtual int SetSize(int n) {
        if (n < 0)
            n = 0;
        if (capacity_ < n) {
            int64_t want = int64_t{capacity_} + growStep_;
            if (want < n)
                want = n;
            if (want > INT_MAX)
                want = n;
            if (!Reallocate(static_cast<int>(want), count_))
                return 0;
        } else if (n < count_) {
            if (n == 0) {
                std::free(data_);
                data_ = nullptr;
                capacity_ = 0;
            } else {
                Reallocate(n, n);  // when that fails the larger storage simply stays
            }
        }
        count_ = n;
        return 1;
    }

    /// Inserts value at position (-1 appends; position == count appends too). Returns the index,
    /// or -1 with the array unchanged for a position outside -1..count or when storage fails.
    virtual int Insert(int position, const T& value) {
        if (position == -1)
            position = count_;
        if (position < 0 || position > count_)
            return -1;
        T copy = value;  // value may live in this array
        int old = count_;
        if (!SetSize(old + 1))
            return -1;
        if (position < old)
            std::memmove(static_cast<void*>(data_ + position + 1), data_ + position, sizeof(T) * (old - position));
        data_[position] = copy;
        return position;
    }

    virtual int IsValid() const { return 1; }

    /// Resets to no storage, grow step 8, count 0 (the storage is freed). Returns 1.
    virtual int Init() {
        std::free(data_);
        data_ = nullptr;
        growStep_ = kGrowStep;
        count_ = 0;
        capacity_ = 0;
        return 1;
    }

    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    int GrowStep() const { return growStep_; }
    /// The elements, null when there is no storage.
    T* Data() { return data_; }
    const T* Data() const { return data_; }

    /// Element i; an index outside 0..count-1 is fatal.
    T& operator[](int i) {
        CheckIndex(i);
        return data_[i];
    }
    const T& operator[](int i) const {
        CheckIndex(i);
        return data_[i];
    }

protected:
    void CheckIndex(int i) const {
        if (i < 0 || i >= count_)
            CvFatalError(nullptr);
    }

private:
    bool Reallocate(int capacity, int keep) {
        if (static_cast<uint64_t>(capacity) > SIZE_MAX / sizeof(T))
            return false;
        T* fresh = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(capacity)));
        if (!fresh)
            return false;
        if (keep > 0)
            std::memcpy(static_cast<void*>(fresh), data_, sizeof(T) * static_cast<size_t>(keep));
        std::free(data_);
        data_ = fresh;
        capacity_ = capacity;
        return true;
    }

    void CopyElements(const CvArrayBase& other) {
        T* fresh = nullptr;
        if (other.count_ > 0) {
            fresh = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(other.count_)));
            if (!fresh)
                CvFatalError("Futility\n");
            std::memcpy(static_cast<void*>(fresh), other.data_, sizeof(T) * static_cast<size_t>(other.count_));
        }
        std::free(data_);
        data_ = fresh;
        growStep_ = other.growStep_;
        count_ = other.count_;
        capacity_ = other.count_;
    }

    void TakeFrom(CvArrayBase& other) {
        data_ = other.data_;
        growStep_ = other.growStep_;
        count_ = other.count_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.count_ = 0;
        other.capacity_ = 0;
    }

    T* data_ = nullptr;
    int growStep_ = kGrowStep;
    int count_ = 0;
    int capacity_ = 0;
};

template <class T>
class CvArray : public CvArrayBase<T> {
public:
    /// Sets the size to 0, which frees the storage.
    virtual void Clear() { this->SetSize(0); }
    /// Adds value at the end. Returns 1, or 0 with the array unchanged when storage fails.
    virtual int Append(const T& value) {
        T copy = value;  // value may live in this array
        int old = this->Count();
        if (!this->SetSize(old + 1))
            return 0;
        this->Data()[old] = copy;
        return 1;
    }
    /// Removes element position: keepOrder moves the later elements down, otherwise the last
    /// element takes its place. Reallocates to the new count. A position outside 0..count-1 is
    /// fatal. Returns 1.
    virtual int RemoveAt(int position, int keepOrder) {
        this->CheckIndex(position);
        T* d = this->Data();
        int last = this->Count() - 1;
        if (keepOrder)
            std::memmove(static_cast<void*>(d + position), d + position + 1, sizeof(T) * (last - position));
        else
            d[position] = d[last];
        this->SetSize(last);
        return 1;
    }
};

/// 16-bit array for UTF-16 text; users append and read the units directly.
using CvWideArray = CvArray<char16_t>;
