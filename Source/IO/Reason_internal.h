// The reason a thread's last load or save failed, kept for the caller to show: each reader and
// writer of this folder keeps its own, in a thread-local character array. A plain array: a
// thread-local object with a destructor would keep the library that holds it loaded for as long as
// the thread runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

/// Copies text into buffer, cut to N - 1 bytes (a longer text ends in "...").
template <size_t N>
void CvKeepReason(char (&buffer)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    if (n < text.size() && n >= 3)
        std::memcpy(buffer + n - 3, "...", 3);
}
