// Hooks that let tests script and inspect the headless Windows stand-in.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "windows.h"
#include "win32_ui_testing.h"

namespace win32test {

struct MessageBoxRecord {
    HWND owner;
    std::string caption;  // UTF-8
    std::string text;     // UTF-8
    UINT style;
    int answer;
};

/// Every box shown since the last clear, oldest first.
std::vector<MessageBoxRecord> MessageBoxLog();
void ClearMessageBoxLog();
/// Answers for the next boxes, used in order; once used up, boxes answer their default button.
void ScriptMessageBoxAnswers(std::vector<int> answers);
/// A box's stand-in for the person: runs on the thread that shows the box, while it is up (where
/// the box's own message loop would let other work through), and gives the answer.
using MessageBoxHandler = std::function<int(const MessageBoxRecord& box)>;
/// Handlers for the next boxes, used in order and before any scripted answer.
void ScriptMessageBoxHandlers(std::vector<MessageBoxHandler> handlers);

/// While capturing, OutputDebugString appends to a buffer instead of writing to stderr.
void CaptureDebugOutput(bool on);
/// Returns and clears what was captured.
std::string TakeDebugOutput();

/// Drops the registry kept in memory: the next registry call reads the file again, as a process
/// that has just started would.
void ForgetRegistry();
/// The next registry save writes half of the new file to its temporary file and then ends the
/// process with exit code 3, as a crash in the middle of the save would.
void CrashDuringNextRegistrySave();
/// How long a registry write waits for the registry file's lock that another process holds before
/// it fails (ERROR_REGISTRY_IO_FAILED); answers the patience it replaces.
int SetRegistryLockPatience(int ms);
/// How long after a write gave up on a held lock later writes try that lock once only, without
/// waiting; answers the time it replaces.
int SetRegistryLockMemory(int ms);

/// GetTickCount answers value (plus what AdvanceTickCount adds) until ThawTickCount.
void FreezeTickCount(DWORD value);
void AdvanceTickCount(DWORD ms);
void ThawTickCount();

/// What GetVersionEx reports; ResetReportedVersion goes back to NT 5.1 build 2600.
void SetReportedVersion(DWORD major, DWORD minor, DWORD build, DWORD platform);
void ResetReportedVersion();

}  // namespace win32test
