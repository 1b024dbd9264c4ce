// Builds the variable-length (Huffman) code of a multiset of float values: add the values one by
// one, build, then read each distinct value's code bits and length. The finished codes are what a
// Coder table holds.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

class CoderBuilder {
public:
    /// Longest code that fits the int code bits.
    static constexpr int kMaxCodeLength = 31;

    CoderBuilder() = default;
    ~CoderBuilder() = default;
    CoderBuilder(const CoderBuilder&) = delete;
    CoderBuilder& operator=(const CoderBuilder&) = delete;

    /// Counts the value, narrowed to float (a double and its float count as one value). Returns 1.
    int AddValue(double value);
    /// Gives every distinct value its code: the two least frequent nodes combine first, the first
    /// of them (the smaller value among equal counts) becoming the 0 branch. One distinct value
    /// gets code 0 of length 0. Returns 1; 0 when a code would be longer than kMaxCodeLength bits,
    /// and then the table keeps no entries.
    int Build();
    /// Number of distinct values.
    int Count() const { return static_cast<int>(table_.size()); }
    /// The k-th distinct value in ascending order with its code: 1, or 0 for k outside
    /// [0, Count()) with the outputs untouched. Null outputs are skipped.
    int GetEntry(int k, double* value, int* bits, int* length) const;
    /// The code of a value (narrowed to float): 1, or 0 when the value was never added.
    int Find(double value, int* bits, int* length) const;

private:
    struct Entry {
        int64_t count = 0;
        int bits = 0;
        int length = 0;
    };
    // Values compare with "less than"; NaNs, which compare with nothing, sort last as one value.
    struct Less {
        bool operator()(float a, float b) const;
    };
    using Table = std::map<float, Entry, Less>;

    Table table_;
    mutable std::vector<Table::const_iterator> order_;  // table_ in order for GetEntry, built on demand
};
