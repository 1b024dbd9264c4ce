// Finding and starting the paint application: its executable comes from the registry (HKCU
// "Software\Corvane\Tessara\Directories": "EXE Path", else "Base Directory" + "\Tessara.exe"), or
// from the user when that file cannot be read.
#pragma once

#include "windows.h"

#include <sys/types.h>

#include <string>

class CWnd;

/// How long the dialog waits for the paint application. The values are the product's; tests
/// shorten them.
struct PaintLinkTiming {
    UINT answerMs = 10000;    // for the answer to the broadcast
    UINT collectMs = 30000;   // for the application to collect the sent block
    UINT pollMs = 1000;       // between looks for the running application's atom after a launch
    int maxPolls = 40;        // looks before the launch counts as failed
};
extern PaintLinkTiming g_paintLinkTiming;

/// The executable to start, asking the user (owner's file dialog) until a readable file is chosen;
/// a chosen file is kept as "EXE Path". 1 with *path set, or 0 when the user cancelled.
[[nodiscard]] int FindPaintExecutable(CWnd* owner, std::string* path);

/// Starts the executable in its own folder, as a process group of its own, with no arguments and
/// no descriptors of ours: standard input is /dev/null, standard output and error go to
/// "<name>.log" in the temporary folder (named in our debug output). 1 with *pid set, or 0 when
/// the program could not be started.
[[nodiscard]] int LaunchPaintApplication(const std::string& path, pid_t* pid);

/// Collects the exit status of started programs that have ended, so none is left as a zombie.
void ReapPaintApplications();

/// 1 when the window belongs to a process of this user.
[[nodiscard]] int IsOwnUsersWindow(HWND hwnd);
