/*
 * Hands gathered text to an engine stream in slices of at most block bytes, stopping at the first
 * short write; the text is emptied either way.
 */
#include "stream_blocks.h"

#include <algorithm>

#include "ox_objects.h"

bool FlushToStream(ox_IOSTREAM* stream, std::string& text, size_t block) {
    bool good = true;
    for (size_t at = 0; good && at < text.size(); at += block) {
        const int n = static_cast<int>(std::min(text.size() - at, block));
        good = stream->Write(text.data() + at, n) == n;
    }
    text.clear();
    // Even when every write was full, a positive GetError still counts as failure.
    return good && stream->GetError() <= 0;
}
