// Do-nothing engine objects for tests to derive from: every operation answers as an empty object
// would, so a test's own stream or list overrides only the operations its case is about.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "inert_stream.h"
#include "ox_objects.h"

/// A stream with nothing in it: reads and writes take nothing, Close and Truncate succeed. Its file
/// name is the one given (none by default).
class StubStream : public InertStream {
public:
    StubStream() = default;
    explicit StubStream(std::u16string name) : name_(std::move(name)) {}
    int GetFileName(char16_t* buffer, int size) override {
        if (!buffer || size <= 0)
            return 0;
        const size_t n = std::min(name_.size(), static_cast<size_t>(size - 1));
        std::copy_n(name_.data(), n, buffer);
        buffer[n] = 0;
        return static_cast<int>(n);
    }

private:
    std::u16string name_;
};

/// An empty list that takes nothing in: finds nothing, adds nothing, allows duplicates.
class StubList : public ox_LIST {
public:
    int GetCount() override { return 0; }
    void* Get(int) override { return nullptr; }
    int RemoveAt(int) override { return 0; }
    int InsertAt(int, void*) override { return 0; }
    int SetAt(int, void*) override { return 0; }
    int Remove(void*) override { return 0; }
    void Clear() override {}
    int IndexOf(const void*) override { return -1; }
    int Add(void*) override { return -1; }
    int Swap(int, int) override { return 0; }
    int IsValidIndex(int) override { return 0; }
    void* FindByKey(int) override { return nullptr; }
    void* FindByName(const char*) override { return nullptr; }
    void* const* GetItems() override { return nullptr; }
    void* FindByNameW(const char16_t*) override { return nullptr; }
    int Find(const void*, int*) override { return 0; }
    int AllowDuplicates(int) override { return 1; }
};
