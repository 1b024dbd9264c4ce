// An engine stream that writes straight into a staged save: the scene export hands it to the object
// writer, so each object file goes from the writer's block to its temporary with no copy between.
#pragma once

#include <cstdint>

#include "ox_objects.h"

namespace savefile {
class PendingSave;
}

/// A write-only stream over a save that has begun: Write appends through the save, GetError
/// answers 1 once a write fell short, Tell and GetSize give the bytes written. Nothing else is
/// offered (reads, seeks away from the end, lines and numbers answer 0; like the engine's memory
/// streams it has no name), which is all the object writer asks of its stream when it is given its
/// target's path. The save stays the caller's; the stream lives on the caller's stack and is never
/// destroyed through Release.
class LwsStagedStream final : public ox_IOSTREAM {
public:
    explicit LwsStagedStream(savefile::PendingSave& save) : save_(save) {}
    ~LwsStagedStream() = default;
    LwsStagedStream(const LwsStagedStream&) = delete;
    LwsStagedStream& operator=(const LwsStagedStream&) = delete;

    int Destroy() override { return 0; }
    int CanDestroy() override { return 0; }
    int AddRef() override { return ++refCount_; }
    int Release() override { return refCount_ > 1 ? --refCount_ : refCount_; }

    int Seek(int offset, int origin) override;
    int Tell() override { return static_cast<int>(written_); }
    int GetSize() override { return static_cast<int>(written_); }
    int GetError() override { return failed_ ? 1 : 0; }
    int Read(void*, int) override { return 0; }
    int Write(const void* buffer, int count) override;
    int ReadLine(char*, int) override { return 0; }
    int WriteLineA(const char*) override { return 0; }
    int GetFileName(char16_t* buffer, int size) override;
    int WriteInt16(int) override { return 0; }
    int16_t ReadInt16() override { return 0; }
    int WriteInt32(int) override { return 0; }
    int32_t ReadInt32() override { return 0; }
    int EnableReadBuffer(int) override { return 0; }
    int Close() override { return 1; }
    int CopyTo(ox_IOSTREAM*, int, int) override { return 0; }
    int WriteLine(const char16_t*) override { return 0; }
    int GetFileNameA(char* buffer, int size) override;
    int Truncate() override { return 0; }
    int PrintF(const char16_t*, ...) override { return 0; }
    int PrintFA(const char*, ...) override { return 0; }

private:
    savefile::PendingSave& save_;
    int64_t written_ = 0;
    bool failed_ = false;
};
