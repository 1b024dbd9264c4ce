#include "pending_save_stream.h"

#include "savefile.h"

#include <climits>

int PendingSaveStream::Seek(int offset, int origin) {
    // Only where the stream stands: the end of what was written.
    const int64_t target = origin == 0 ? offset : written_ + offset;  // from the start, or from here (the end)
    return target == written_ ? static_cast<int>(written_) : -1;
}

int PendingSaveStream::Write(const void* buffer, int count) {
    if (!buffer || count <= 0 || failed_)
        return 0;
    if (written_ > INT_MAX - static_cast<int64_t>(count) || !save_.WriteAll(buffer, static_cast<size_t>(count))) {
        failed_ = true;
        return 0;
    }
    written_ += count;
    return count;
}
