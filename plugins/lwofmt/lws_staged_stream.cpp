#include "lws_staged_stream.h"

#include "savefile.h"

#include <climits>

int LwsStagedStream::Seek(int offset, int origin) {
    // Only where the stream stands: the end of what was written.
    const int64_t target = origin == 0 ? offset : written_ + offset;  // from the start, or from here (the end)
    return target == written_ ? static_cast<int>(written_) : -1;
}

int LwsStagedStream::Write(const void* buffer, int count) {
    if (!buffer || count <= 0 || failed_)
        return 0;
    if (written_ > INT_MAX - static_cast<int64_t>(count) || !save_.WriteAll(buffer, static_cast<size_t>(count))) {
        failed_ = true;
        return 0;
    }
    written_ += count;
    return count;
}

int LwsStagedStream::GetFileName(char16_t* buffer, int size) {
    if (buffer && size > 0)
        buffer[0] = u'\0';
    return 0;
}

int LwsStagedStream::GetFileNameA(char* buffer, int size) {
    if (buffer && size > 0)
        buffer[0] = '\0';
    return 0;
}
