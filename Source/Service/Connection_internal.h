// Test hooks of the connection.
#pragma once

#include <cstdint>

/// Replaces the 1000 ms between peer scans of this process (0 restores it).
void ConnectionSetScanIntervalForTesting(uint32_t ms);
/// Replaces the time each accepted connection has to be read whole (0 restores
/// kConnectionReadDeadlineMs).
void ConnectionSetReadDeadlineForTesting(int ms);
