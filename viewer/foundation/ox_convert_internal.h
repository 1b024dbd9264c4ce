// Conversion helpers shared by the node kinds of this folder.
#pragma once

#include <cstdint>
#include <vector>

#include "ox_convert.h"

class ox_NODE;

/// Frees what Convert put into the request, whatever node kind made it: the result meshes, the
/// result list and the working state. 1, or 0 when the request holds no working state.
int OxReleaseConversion(ox_CONVERT* request);

/// Distinct keys of a fixed number of 32-bit words; each new key gets the next id from 0.
/// Keys are compared bit for bit, so 0 and -0 stay apart and a NaN finds itself.
class OxKeyTable {
public:
    explicit OxKeyTable(int words) : words_(words) {}
    /// The key's id; *added tells whether it was new.
    int Add(const uint32_t* key, bool* added = nullptr);
    /// Room for count keys without growing.
    void Reserve(int count);
    [[nodiscard]] int Count() const { return static_cast<int>(hashes_.size()); }
    [[nodiscard]] const uint32_t* Key(int id) const { return keys_.data() + static_cast<size_t>(id) * words_; }
    [[nodiscard]] int Words() const { return words_; }
    void Clear();

private:
    void Grow();

    int words_;
    std::vector<uint32_t> keys_;    // Count() keys of words_ words
    std::vector<uint32_t> hashes_;  // per key
    std::vector<int32_t> slots_;    // open addressing over ids, -1 free; a power of two long
};
