// The ray tracer's per-render tables and the threads that fill them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

/// Zero-filled memory of at least bytes, aligned to 64; *mapped tells how it must be freed. A
/// table of 1 MiB and more is mapped on its own with the huge-page hint: every fresh 4 KiB page
/// faults on its first write, and for the tables of a million triangles those faults cost more
/// than filling them. Null when no memory can be had.
[[nodiscard]] void* OxRayTableAlloc(size_t bytes, bool* mapped);
void OxRayTableFree(void* memory, size_t bytes, bool mapped);

/// An owned, zero-filled array of count elements of a type that needs no destructor; all-zero
/// bytes are its empty state.
template <typename T>
class TRayTable {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
    static_assert(alignof(T) <= 64);

public:
    TRayTable() = default;
    ~TRayTable() { Reset(); }
    TRayTable(const TRayTable&) = delete;
    TRayTable& operator=(const TRayTable&) = delete;
    TRayTable(TRayTable&& other) noexcept { Take(other); }
    TRayTable& operator=(TRayTable&& other) noexcept {
        if (this != &other) {
            Reset();
            Take(other);
        }
        return *this;
    }

    /// Releases what was held and takes count zeroed elements; false (and empty) when no memory.
    [[nodiscard]] bool Allocate(size_t count) {
        Reset();
        if (count == 0 || count > SIZE_MAX / sizeof(T))
            return count == 0;
        data_ = static_cast<T*>(OxRayTableAlloc(count * sizeof(T), &mapped_));
        if (!data_)
            return false;
        count_ = count;
        return true;
    }
    void Reset() {
        if (data_)
            OxRayTableFree(data_, count_ * sizeof(T), mapped_);
        data_ = nullptr;
        count_ = 0;
    }
    [[nodiscard]] T* get() const { return data_; }
    [[nodiscard]] size_t size() const { return count_; }
    T& operator[](size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    void Take(TRayTable& other) {
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        mapped_ = other.mapped_;
    }

    T* data_ = nullptr;
    size_t count_ = 0;
    bool mapped_ = false;
};

/// How many parts OxRayParallel splits count items into when each part should have at least
/// grain of them: 1 for small counts, never more than the machine has cores (and at most 16).
[[nodiscard]] int OxRayParts(size_t count, size_t grain);

/// Calls work(begin, end, part) for parts consecutive ranges covering [0, count), each on a thread
/// of its own (part 0 on the caller's); returns when every part is done. A part whose thread
/// cannot be started runs on the caller's thread afterwards.
void OxRayParallel(size_t count, int parts, const std::function<void(size_t, size_t, int)>& work);

/// The first item of a part.
[[nodiscard]] inline size_t OxRayPartBegin(size_t count, int parts, int part) {
    return count / static_cast<size_t>(parts) * static_cast<size_t>(part) +
           std::min(count % static_cast<size_t>(parts), static_cast<size_t>(part));
}
