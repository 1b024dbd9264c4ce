// Test hooks of the janitor.
#pragma once

#include <cstdint>

/// How long CvShutdownJanitorThread waits for the tasks to be removed (5000 ms unless changed).
void JanitorSetShutdownWaitForTesting(int ms);
/// Cycles the janitor threads of this process have finished so far.
uint64_t JanitorCyclesForTesting();
