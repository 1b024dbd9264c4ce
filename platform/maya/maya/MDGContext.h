// Evaluation context of plug reads. The host evaluates nothing over time; only the normal
// context exists.
#pragma once

class MDGContext {
public:
    MDGContext() = default;
    bool isNormal() const { return true; }

    static MDGContext fsNormal;
};
