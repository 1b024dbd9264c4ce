// A small integer per node in one flat table: the scene's walks and commits number the nodes they
// meet (places in the node list, groups of children) without a heap block per node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// Integers keyed by node pointer, with open addressing in one array that doubles when half full.
class OxNodeSlots {
public:
    /// Room for count keys before the table grows.
    void Reserve(size_t count) {
        size_t want = 16;
        while (want < 2 * count)
            want *= 2;
        if (want > keys_.size())
            Rehash(want);
    }
    /// The value of key; -1 when it has none.
    [[nodiscard]] int Find(const void* key) const {
        if (keys_.empty() || !key)
            return -1;
        for (size_t at = Home(key);; at = (at + 1) & (keys_.size() - 1)) {
            if (keys_[at] == key)
                return values_[at];
            if (!keys_[at])
                return -1;
        }
    }
    /// The value key holds; when it holds none it gets value first. A null key holds nothing (-1).
    int Insert(const void* key, int value) {
        if (!key)
            return -1;
        if (2 * (size_ + 1) > keys_.size())
            Rehash(keys_.empty() ? 16 : 2 * keys_.size());
        size_t at = Home(key);
        while (keys_[at] && keys_[at] != key)
            at = (at + 1) & (keys_.size() - 1);
        if (!keys_[at]) {
            keys_[at] = key;
            values_[at] = value;
            ++size_;
        }
        return values_[at];
    }
    /// true when key held no value and now holds value; false (and nothing changed) when it held one.
    bool Add(const void* key, int value) {
        const size_t before = size_;
        Insert(key, value);
        return size_ != before;
    }
    /// Gives key the value, whether it held one or not.
    void Set(const void* key, int value) {
        if (Insert(key, value) != value)
            values_[Slot(key)] = value;
    }
    [[nodiscard]] size_t Size() const { return size_; }

private:
    // Fibonacci hashing of the pointer without its alignment bits; the table's size is a power of two.
    [[nodiscard]] size_t Home(const void* key) const {
        const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) >> 3;
        return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & (keys_.size() - 1);
    }
    [[nodiscard]] size_t Slot(const void* key) const {
        size_t at = Home(key);
        while (keys_[at] != key)
            at = (at + 1) & (keys_.size() - 1);
        return at;
    }
    void Rehash(size_t size) {
        std::vector<const void*> keys(size, nullptr);
        std::vector<int> values(size, -1);
        keys.swap(keys_);
        values.swap(values_);
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i]) {
                size_t at = Home(keys[i]);
                while (keys_[at])
                    at = (at + 1) & (keys_.size() - 1);
                keys_[at] = keys[i];
                values_[at] = values[i];
            }
    }

    std::vector<const void*> keys_;
    std::vector<int> values_;
    size_t size_ = 0;
};
