// Common body of the host's value arrays (MIntArray, MFloatArray, MStringArray, ...).
#pragma once

#include <cstddef>
#include <vector>

#include "maya/MStatus.h"

// Wraps a std::vector behind the host's unsigned-index interface. Every mutator answers an
// MStatus, and only remove and insert can fail, on an index out of range.
template <typename T>
class MValueArray {
public:
    MValueArray() = default;
    MValueArray(unsigned int count, const T& value = T()) : items_(count, value) {}
    MValueArray(const T* values, unsigned int count) : items_(values, values + count) {}

    unsigned int length() const { return static_cast<unsigned int>(items_.size()); }
    /// Element access; the index must be below length().
    T& operator[](unsigned int i) { return items_[i]; }
    const T& operator[](unsigned int i) const { return items_[i]; }
    MStatus append(const T& value) { items_.push_back(value); return MStatus::kSuccess; }
    /// Grows the array as needed.
    MStatus set(const T& value, unsigned int i) {
        // Setting past the end fills the gap with default-constructed values: setting index 5 on a
        // 2-element array gives length 6, with elements 2 to 4 holding T().
        if (i >= items_.size())
            items_.resize(static_cast<std::size_t>(i) + 1);
        items_[i] = value;
        return MStatus::kSuccess;
    }
    MStatus setLength(unsigned int count) { items_.resize(count); return MStatus::kSuccess; }
    MStatus remove(unsigned int i) {
        if (i >= items_.size())
            return MStatus::kInvalidParameter;
        items_.erase(items_.begin() + i);
        return MStatus::kSuccess;
    }
    MStatus insert(const T& value, unsigned int i) {
        // insert accepts i equal to length(), which appends; remove needs i below length().
        if (i > items_.size())
            return MStatus::kInvalidParameter;
        items_.insert(items_.begin() + i, value);
        return MStatus::kSuccess;
    }
    MStatus clear() { items_.clear(); return MStatus::kSuccess; }

    // Exposes the underlying vector directly, for callers that need a standard container.
    const std::vector<T>& items() const { return items_; }
    std::vector<T>& items() { return items_; }

private:
    std::vector<T> items_;
};
