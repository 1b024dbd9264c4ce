// Code table of the cv3 format: variable-length codes, each with a float value, ordered by code
// length, then by code bits.
#pragma once

#include <cstdint>
#include <vector>

struct CoderEntry {
    float value;
    int32_t bits;    // the code in the low bits; its first bit is the most significant of them
    int32_t length;  // number of bits
};

class Coder {
public:
    /// Adds the code unless the table has one of the same length and bits (then it keeps the
    /// first value). value is stored as float (beyond float's range as infinity). Returns 1.
    int AddCode(double value, int32_t bits, int32_t length);

    /// Finds the code (bits, length): 1 with its value in *value (0.0 for a value that is not
    /// finite); 0 when the table has no such code, *value left alone.
    int Lookup(int32_t bits, int32_t length, float* value) const;

    /// The entries ordered by length, then bits (both signed).
    const std::vector<CoderEntry>& Entries() const { return entries_; }

private:
    std::vector<CoderEntry> entries_;
};
