// Text the writers gather and hand to an engine stream in blocks.
#pragma once

#include <cstddef>
#include <string>

class ox_IOSTREAM;

/// Writes text to the stream in blocks of at most block bytes, then empties it; false when a write
/// falls short (nothing more is written) or the stream reports an error.
bool FlushToStream(ox_IOSTREAM* stream, std::string& text, size_t block);
