// Test helper: bounds that only an optimised build is held to. Tests that wait for other processes
// give a loaded machine long waits; the same tests, labelled "optimised" and run in CI's optimised
// pass, also check that what they waited for came within a bound derived from the optimised
// figures, so that a tenfold slowdown still fails somewhere.
#pragma once

#include <string>

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
inline constexpr bool kOptimisedBuild = true;
#else
inline constexpr bool kOptimisedBuild = false;
#endif

/// Empty when the figure keeps within bound or the build is not optimised; otherwise a message
/// naming what took how long against which bound, for the test to fail with.
inline std::string OverOptimisedBound(const char* what, double figure, double bound, const char* unit) {
    if (!kOptimisedBuild || figure <= bound)
        return {};
    return std::string(what) + " took " + std::to_string(figure) + " " + unit + ", over the " + std::to_string(bound) +
           " " + unit + " an optimised build must keep within";
}
