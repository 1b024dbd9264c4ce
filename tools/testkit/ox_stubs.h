// Do-nothing engine objects for tests to derive from: every operation answers as an empty object
// would, so a test's own stream or list overrides only the operations its case is about.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "ox_objects.h"

/// A stream with nothing in it: reads and writes take nothing, Close and Truncate succeed. Its file
/// name is the one given (none by default).
class StubStream : public ox_IOSTREAM {
public:
    StubStream() = default;
    explicit StubStream(std::u16string name) : name_(std::move(name)) {}
    int Seek(int, int) override { return 0; }
    int Tell() override { return 0; }
    int GetSize() override { return 0; }
    int GetError() override { return 0; }
    int Read(void*, int) override { return 0; }
    int Write(const void*, int) override { return 0; }
    int ReadLine(char*, int) override { return 0; }
    int WriteLineA(const char*) override { return 0; }
    int GetFileName(char16_t* buffer, int size) override {
        if (!buffer || size <= 0)
            return 0;
        const size_t n = std::min(name_.size(), static_cast<size_t>(size - 1));
        std::copy_n(name_.data(), n, buffer);
        buffer[n] = 0;
        return static_cast<int>(n);
    }
    int WriteInt16(int) override { return 0; }
    int16_t ReadInt16() override { return 0; }
    int WriteInt32(int) override { return 0; }
    int32_t ReadInt32() override { return 0; }
    int EnableReadBuffer(int) override { return 0; }
    int Close() override { return 1; }
    int CopyTo(ox_IOSTREAM*, int, int) override { return 0; }
    int WriteLine(const char16_t*) override { return 0; }
    int GetFileNameA(char* buffer, int size) override {
        if (buffer && size > 0)
            buffer[0] = 0;
        return 0;
    }
    int Truncate() override { return 1; }
    int PrintF(const char16_t*, ...) override { return 0; }
    int PrintFA(const char*, ...) override { return 0; }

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
