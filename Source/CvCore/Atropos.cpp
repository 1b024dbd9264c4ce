/*
 * The destructor asserts that the reference count is zero, then frees the owned strings; SetFlag29
 * sets one bit atomically.
 */
#include "Atropos.h"

#include "CvCommon.h"

Atropos::~Atropos() {
    CvAssert(__LINE__, __FILE__, (flags_.load() & kCountMask) == 0, 5,
             "Reference count nonzero when Atropos destroyed!\n", "Atropos");
    strings_.Clear();
}

int Atropos::SetFlag29() {
    flags_.fetch_or(kFlag29);
    return 1;
}
