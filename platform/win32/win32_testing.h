// Hooks that let tests script and inspect the headless Windows stand-in.
#pragma once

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

/// While capturing, OutputDebugString appends to a buffer instead of writing to stderr.
void CaptureDebugOutput(bool on);
/// Returns and clears what was captured.
std::string TakeDebugOutput();

}  // namespace win32test
