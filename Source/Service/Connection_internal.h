// Test hooks of the connection.
#pragma once

#include <cstddef>
#include <cstdint>

/// Called by every Start of this process with the name it was given, once that name is published
/// and before Start returns, on Start's thread: a test may reach the endpoint from there.
using ConnectionStartHook = void (*)(const char* name, void* user);
/// Sets the hook (null: none) and its user pointer.
void ConnectionSetStartHookForTesting(ConnectionStartHook hook, void* user);
/// Replaces the 1000 ms between peer scans of this process (0 restores it).
void ConnectionSetScanIntervalForTesting(uint32_t ms);
/// Replaces the time each accepted connection has to be read whole (0 restores
/// kConnectionReadDeadlineMs).
void ConnectionSetReadDeadlineForTesting(int ms);
/// Replaces the 512 connections that may be read at once (0 restores it).
void ConnectionSetMostWaitingForTesting(size_t count);
/// Replaces the 10 s a quit (or a receive callback being replaced) waits for the turns already
/// taken to run (0 restores it).
void ConnectionSetQuitWaitForTesting(int ms);
/// Replaces the minute between the lines of a quit that still waits for a handler past its wait
/// (0 restores it).
void ConnectionSetStillWaitingRepeatForTesting(int ms);
/// The reading thread's next wait on its connections fails with `error` (as poll does), once.
void ConnectionFailNextPollForTesting(int error);
/// Connections the endpoints of this process have accepted so far (before any check or reading).
uint64_t ConnectionAcceptedForTesting();
/// Turns the endpoints of this process hold: messages read whole and waiting, and connections
/// dropped after an earlier turn that has not run yet.
size_t ConnectionTurnsWaitingForTesting();
