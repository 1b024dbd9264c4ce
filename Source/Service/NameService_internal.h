// Test hooks of the name service.
#pragma once

#include <cstdint>

/// Replaces the 10000 ms liveness window of this process (0 restores it), so that tests of slots
/// ageing out need not wait 10 s.
void NameServiceSetLiveWindowForTesting(uint32_t ms);
