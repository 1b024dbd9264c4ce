// The rasteriser's exact division: what edge and span set-up divide by, shared with its tests.
#pragma once

#include <cassert>
#include <cstdint>

// floor((2^64 - 1) / d) for the small divisors d.
struct OxRasterReciprocals {
    static constexpr int kCount = 1024;
    uint64_t m[kCount] = {};
    constexpr OxRasterReciprocals() {
        for (int d = 1; d < kCount; ++d)
            m[d] = UINT64_MAX / static_cast<uint64_t>(d);
    }
};
inline constexpr OxRasterReciprocals kOxRasterReciprocals{};

// Division by a positive integer through its reciprocal: the set-up of an edge or a span divides at
// most once (small divisors come from a table), and every quotient and remainder is exactly what
// / and % give, so the pixels do not depend on which way they were computed.
class OxRasterDivisor {
public:
    static constexpr int kTabled = OxRasterReciprocals::kCount;  // divisors below this take theirs from the table

    /// d > 0.
    explicit OxRasterDivisor(int64_t d)
        : d_(static_cast<uint64_t>(d)), m_(d < kTabled ? kOxRasterReciprocals.m[d] : UINT64_MAX / static_cast<uint64_t>(d)) {
        assert(d > 0 && "the rasteriser divides by positive counts only");
    }
    /// n / d and n % d as the language truncates them, for |n| < 2^62 (positions, depths, colours
    /// and texture coordinates stay far below). With m = floor((2^64 - 1) / d) the high half of
    /// n * m is the quotient or one less, so one correction makes it exact.
    void DivMod(int64_t n, int64_t* quotient, int64_t* remainder) const {
        const uint64_t sign = static_cast<uint64_t>(n >> 63);  // all ones when negative
        const uint64_t a = (static_cast<uint64_t>(n) ^ sign) - sign;
        assert(a < (uint64_t{1} << 62) && "a numerator beyond the rasteriser's ranges");
        uint64_t q = static_cast<uint64_t>((Wide{a} * m_) >> 64);
        uint64_t r = a - q * d_;
        if (r >= d_) {
            ++q;
            r -= d_;
        }
        *quotient = static_cast<int64_t>((q ^ sign) - sign);
        *remainder = static_cast<int64_t>((r ^ sign) - sign);
    }
    [[nodiscard]] int64_t Div(int64_t n) const {
        int64_t q, r;
        DivMod(n, &q, &r);
        return q;
    }

private:
    using Wide = unsigned __int128;

    uint64_t d_, m_;
};
