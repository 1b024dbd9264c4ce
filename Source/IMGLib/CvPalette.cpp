/*
 * Stores palette colours as ARGB32 words in a growable block and answers nearest-colour queries
 * through an index keyed by red. SetEntry and Clear mark the index stale, and FindNearest rebuilds
 * it on first use after a change. The rebuild threads each entry into one of 256 singly linked
 * chains by its red byte. The search then scans outward from the query's red value, one ring at a
 * time.
 */
#include "CvPalette.h"

#include <cstring>

// Larger than any squared RGB distance (3 x 255 x 255).
static constexpr int kNoDistance = 0x30000;

static int RedOf(uint32_t argb) { return static_cast<int>((argb >> 16) & 0xFF); }

CvPalette::CvPalette() {
    Clear();
}

CvPalette::~CvPalette() = default;

int CvPalette::Clear() {
    (void)entries_.Resize(0, 1);
    (void)chains_.Resize(0, 1);
    indexValid_ = 0;
    entryCode_ = CVECOL_ARGB32;
    count_ = 0;
    entrySize_ = CvColorBytesPerPixel(entryCode_);
    return 1;
}

int CvPalette::SetEntry(int index, uint32_t argb) {
    if (index < 0 || index >= kMaxEntries)
        return 0;
    // Any change makes the red index stale, so the next FindNearest rebuilds it.
    indexValid_ = 0;
    int oldCount = count_;
    // Example: with count 3, SetEntry(6, c) raises the count to 7, and the loop below zeroes
    // entries 3 to 5.
    if (index + 1 > count_)
        count_ = index + 1;
    (void)entries_.Resize(static_cast<uint32_t>(count_), 4);
    (void)chains_.Resize(static_cast<uint32_t>(count_), 4);
    // chains_ was resized with entries_, so RebuildIndex has one link slot per entry.
    auto* words = reinterpret_cast<uint32_t*>(entries_.GetData());
    // Entries skipped over by a higher index read as black rather than as leftover memory.
    for (int i = oldCount; i < index; ++i)
        words[i] = 0;
    words[index] = argb;
    return 1;
}

uint32_t CvPalette::GetEntry(int index) const {
    if (index < 0)
        return 0;
    if (index >= count_)
        return 0xFFFFFFFF;
    return reinterpret_cast<const uint32_t*>(entries_.GetData())[index];
}

int CvPalette::CopyFrom(const CvPalette& other) {
    // Without this guard, Clear would empty other before any of its entries were read.
    if (&other == this)
        return 1;
    Clear();
    for (int i = 0; i < other.count_; ++i)
        (void)SetEntry(i, other.GetEntry(i));
    return 1;
}

void CvPalette::RebuildIndex() {
    for (int32_t& head : buckets_)
        head = -1;
    const auto* words = reinterpret_cast<const uint32_t*>(entries_.GetData());
    auto* chain = reinterpret_cast<int32_t*>(chains_.GetData());
    // Pushing in ascending order leaves each bucket listing its entries from the highest index down.
    for (int i = 0; i < count_; ++i) {
        int red = RedOf(words[i]);
        // Prepends entry i to the chain of its red bucket.
        chain[i] = buckets_[red];
        buckets_[red] = i;
    }
    indexValid_ = 1;
}

int CvPalette::FindNearest(uint32_t argb) {
    if (count_ == 0)
        return 0;
    if (!indexValid_)
        RebuildIndex();
    const auto* words = reinterpret_cast<const uint32_t*>(entries_.GetData());
    const auto* chain = reinterpret_cast<const int32_t*>(chains_.GetData());
    const int red = RedOf(argb);
    const int green = static_cast<int>((argb >> 8) & 0xFF);
    const int blue = static_cast<int>(argb & 0xFF);

    int best = kNoDistance;
    int bestIndex = 0;
    // Ring 256 still reaches red 0 or 255 from any query red, so every bucket can be visited.
    // Example: if ring 0 finds a best distance of 50, ring 7 (49) is still scanned and ring 8 (64)
    // ends the loop.
    for (int ring = 0; ring <= 256; ++ring) {
        const int dRed = ring * ring;
        // Every later ring is farther in red alone, so nothing there can beat the best.
        if (dRed >= best)
            break;
        const int reds[2] = {red + ring, red - ring};
        for (int side = 0; side < (ring == 0 ? 1 : 2); ++side) {
            const int r = reds[side];
            if (r < 0 || r > 255)
                continue;
            for (int i = buckets_[r]; i >= 0; i = chain[i]) {
                const uint32_t e = words[i];
                // Green is added before blue, so an entry that is already no nearer is rejected
                // without reading blue.
                const int dg = static_cast<int>((e >> 8) & 0xFF) - green;
                int d = dRed + dg * dg;
                // Strict comparisons keep the first entry found among equal distances.
                if (d >= best)
                    continue;
                const int db = static_cast<int>(e & 0xFF) - blue;
                d += db * db;
                if (d >= best)
                    continue;
                best = d;
                bestIndex = i;
                if (d == 0)
                    return i;
            }
        }
    }
    return bestIndex;
}
