// Named shared memory behind "memory:" streams: how a system name becomes a POSIX shared-memory
// object, and the object's fixed geometry.
#pragma once

#include <cstdint>
#include <string>

/// Every named shared-memory object is this large (sparse: only touched pages use memory).
inline constexpr uint64_t kCvSharedMemorySize = 0x4000000;
/// A stream sees the object through windows of this size, mapped at multiples of it.
inline constexpr uint64_t kCvSharedMemoryWindow = 0x100000;

/// Environment variable whose non-empty value separates one set of cooperating processes (a test
/// run, say) from every other on the machine.
inline constexpr const char* kCvSharedMemoryNamespaceVariable = "CORVANE_SHM_NAMESPACE";

/// The POSIX shared-memory name of the system name `name` ("memory://NAME", "memory:NAME" or just
/// "NAME"): "/cv-<uid>-NAME", or "/cv-<uid>-<ns>-NAME" while CORVANE_SHM_NAMESPACE is set and not
/// empty, with every character outside [A-Za-z0-9._-] of NAME and ns replaced by '_'. Returns 1 and
/// fills out; 0 (out untouched) for a null or empty NAME or a result too long for a name.
[[nodiscard]] int CvSharedMemoryName(const char* name, std::string* out);

/// For a process about to end at once, without closing what it holds: removes every shared-memory
/// object this process opened and is the last to hold, as closing its streams would (an object
/// other processes hold stays theirs). Leaves every stream open. Safe from any thread.
void CvSharedMemoryLeave();
