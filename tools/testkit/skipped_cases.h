// Test helper: the cases of a table test that cannot run here. The others still run; at its end
// the test reports itself skipped, naming the cases left out and why, so a missing tool or right
// shows in the test summary instead of passing unseen.
#pragma once

#include <gtest/gtest.h>

#include <string>

class SkippedCases {
public:
    /// Notes the case as left out for the reason.
    void Add(const std::string& what, const std::string& why) {
        text_ += (text_.empty() ? "" : "; ") + what + " (" + why + ")";
    }
    bool Empty() const { return text_.empty(); }
    /// "case (why); case (why)".
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

/// At the end of a table test: skips it, naming the cases left out, when there are any. A test
/// that already failed stays failed.
#define SKIP_IF_CASES_LEFT_OUT(cases)                                \
    if (!(cases).Empty())                                            \
    GTEST_SKIP() << "cases left out: " << (cases).Text()
