// Test hooks of the janitor.
#pragma once

#include <cstdint>

/// How long CvShutdownJanitorThread waits for the tasks to be removed (5000 ms unless changed).
void JanitorSetShutdownWaitForTesting(int ms);
/// Cycles the janitor threads of this process have finished so far.
uint64_t JanitorCyclesForTesting();
/// The milliseconds the latest finished cycle chose to wait before the next one (the wait is cut
/// short by a wake-up or a watched descriptor).
int JanitorLastWaitForTesting();
/// The milliseconds every janitor reads instead of CvMilliseconds (nullptr: CvMilliseconds
/// again), so that a test sets the time the janitor sees and counts what it runs by it.
void JanitorSetClockForTesting(uint32_t (*clock)());
/// Cuts the running janitor's wait short, as an addition does, so that it looks at the time again.
void JanitorWakeForTesting();
