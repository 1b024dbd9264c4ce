// An engine stream that does nothing, for streams of our own (a plug-in's, the engine's, a test's) that
// offer only a few operations. Not part of what the engine hands out: a base to derive from.
#pragma once

#include <cstdint>

#include "ox_objects.h"

/// Every operation answers as an empty stream with no name would: reads and writes take nothing,
/// seeks and sizes are 0, Close and Truncate succeed. A derived stream overrides only the
/// operations it offers.
class InertStream : public ox_IOSTREAM {
public:
    int Seek(int, int) override { return 0; }
    int Tell() override { return 0; }
    int GetSize() override { return 0; }
    int GetError() override { return 0; }
    int Read(void*, int) override { return 0; }
    int Write(const void*, int) override { return 0; }
    int ReadLine(char*, int) override { return 0; }
    int WriteLineA(const char*) override { return 0; }
    int GetFileName(char16_t* buffer, int size) override {
        if (buffer && size > 0)
            buffer[0] = u'\0';
        return 0;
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
            buffer[0] = '\0';
        return 0;
    }
    int Truncate() override { return 1; }
    int PrintF(const char16_t*, ...) override { return 0; }
    int PrintFA(const char*, ...) override { return 0; }
};
