// Colour table of an indexed image, with a nearest-colour search.
#pragma once

#include <cstdint>

#include "CvColor.h"
#include "CvMemBlock.h"

/// Table of CVECOL_ARGB32 entries addressed by index 0..65535. The nearest-colour search buckets the
/// entries by red and is rebuilt lazily after a change.
class CvPalette {
public:
    static constexpr int kMaxEntries = 65536;

    CvPalette();
    ~CvPalette();
    CvPalette(const CvPalette&) = delete;
    CvPalette& operator=(const CvPalette&) = delete;

    /// No entries, search index invalid. Returns 1.
    int Clear();
    /// Stores the entry; the count grows to index + 1 when needed and entries skipped over become 0.
    /// Returns 0 (nothing changes) when the index lies outside 0..65535, else 1.
    int SetEntry(int index, uint32_t argb);
    /// The entry; 0 for a negative index, 0xFFFFFFFF for an index at or beyond the count.
    uint32_t GetEntry(int index) const;
    /// Number of entries.
    int GetCount() const { return count_; }
    /// Clear, then every entry of other in ascending order. Returns 1.
    int CopyFrom(const CvPalette& other);
    /// Index of the entry nearest to the colour (squared RGB distance, alpha ignored). Among equal
    /// distances the entry found first wins: nearer in red, above the query's red before below it,
    /// and the higher index within one red value. 0 for an empty palette.
    int FindNearest(uint32_t argb);

private:
    void RebuildIndex();

    CvMemBlock entries_;            // count_ ARGB32 words
    CvMemBlock chains_;             // per entry: next entry index in the same red bucket, -1 at the end
    int32_t buckets_[256];          // per red value: first entry index, -1 when empty
    int indexValid_ = 0;            // 1 when buckets_ and chains_ reflect entries_
    CvEColorSpace entryCode_ = CVECOL_ARGB32;
    int count_ = 0;
    int entrySize_ = 4;
};
