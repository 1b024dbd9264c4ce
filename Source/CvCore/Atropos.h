// Base of the reference-counted scene objects (the actors).
#pragma once

#include <atomic>
#include <cstdint>

#include "CvString.h"
#include "ScopedPointerArray.h"

class Atropos {
public:
    /// A new object's flag word: flags 26, 28 and 30 set, reference count 0.
    static constexpr uint32_t kInitialFlags = 0x54000000u;
    /// Bits 0 to 24 of the flag word: the reference count.
    static constexpr uint32_t kCountMask = 0x01FFFFFFu;
    static constexpr uint32_t kFlag29 = 1u << 29;

    Atropos() = default;
    /// Reports a nonzero reference count through CvAssert (level 5), then frees the owned strings.
    virtual ~Atropos();
    Atropos(const Atropos&) = delete;
    Atropos& operator=(const Atropos&) = delete;

    /// Sets bit 29 in one atomic step, leaving every other bit as it is; returns 1.
    virtual int SetFlag29();

    uint32_t FlagWord() const { return flags_.load(); }

protected:
    /// Owned strings, freed with the object; nothing in the bridges fills the list.
    ScopedPointerArray<CvString>& OwnedStrings() { return strings_; }

private:
    std::atomic<uint32_t> flags_{kInitialFlags};
    ScopedPointerArray<CvString> strings_{5};
};
