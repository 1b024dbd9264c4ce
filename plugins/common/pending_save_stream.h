// An engine stream that writes straight into a save that has begun (savefile.h): a writer handed it
// puts its bytes into the save's temporary with no copy between, and the caller decides whether the
// save is committed, alone or as a file of a group.
#pragma once

#include <cstdint>

#include "inert_stream.h"

namespace savefile {
class PendingSave;
}

/// A write-only stream over a save that has begun: Write appends through the save, GetError
/// answers 1 once a write fell short, Tell and GetSize give the bytes written, a seek succeeds only
/// to where it stands. Nothing else is offered (reads, lines and numbers answer 0; like the
/// engine's memory streams it has no name, so a writer is given its target's path apart). The
/// save stays the caller's; the stream lives on the caller's stack and is never destroyed through
/// Release.
class PendingSaveStream final : public InertStream {
public:
    explicit PendingSaveStream(savefile::PendingSave& save) : save_(save) {}
    ~PendingSaveStream() = default;
    PendingSaveStream(const PendingSaveStream&) = delete;
    PendingSaveStream& operator=(const PendingSaveStream&) = delete;

    int Destroy() override { return 0; }
    int CanDestroy() override { return 0; }
    int AddRef() override { return ++refCount_; }
    int Release() override { return refCount_ > 1 ? --refCount_ : refCount_; }

    int Seek(int offset, int origin) override;
    int Tell() override { return static_cast<int>(written_); }
    int GetSize() override { return static_cast<int>(written_); }
    int GetError() override { return failed_ ? 1 : 0; }
    int Write(const void* buffer, int count) override;

private:
    savefile::PendingSave& save_;
    int64_t written_ = 0;
    bool failed_ = false;
};
