// Test hooks for the common dialogs, the shell and the windows shared between processes.
// Included by win32_ui_testing.h.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace win32test {

// ---- Common dialogs (run these from ScriptDialogs steps) -----------------------------------------

/// Chooses a path (UTF-8) in an open or save dialog, with the read-only box checked or not. A name
/// without extension gets the default extension; a relative name lies in the initial folder.
/// OFN_PATHMUSTEXIST and OFN_FILEMUSTEXIST refuse a missing folder or file: false, and the dialog
/// waits for the next step. Otherwise the dialog ends (true).
bool ChooseFilePath(HWND dialog, const std::string& path, bool read_only = false);
/// Ends a file dialog as a name the system rejects does: FALSE with FNERR_INVALIDFILENAME.
bool RejectFileName(HWND dialog);
/// Chooses a colour in a colour dialog; custom colours given replace the first ones of the
/// caller's 16.
bool ChooseColorValue(HWND dialog, COLORREF rgb, const std::vector<COLORREF>& custom = {});
/// Chooses a folder (UTF-8) in a folder browser; false (the browser waits) when it is not an
/// existing folder.
bool ChooseFolderPath(HWND dialog, const std::string& path);

struct FileDialogRecord {
    bool save = false;
    bool wide = true;
    DWORD flags = 0;
    std::vector<std::pair<std::string, std::string>> filters;  // description, masks (UTF-8)
    DWORD filter_index = 0;
    std::string initial_folder;
    std::string initial_file;
    std::string default_extension;
    std::string title;
    std::string template_name;  // "#<id>", the name, or ""
    HINSTANCE instance = nullptr;
    bool hook = false;
    UINT_PTR hook_answer = 0;  // what the hook answered to WM_INITDIALOG
    BOOL result = FALSE;
    DWORD error = 0;
    std::string chosen;  // the path written to the caller
};
/// Every file dialog since the last clear, oldest first (once it ended, or failed to start).
std::vector<FileDialogRecord> FileDialogLog();
void ClearFileDialogLog();

// ---- Shell ---------------------------------------------------------------------------------------

/// The program ShellExecute starts (its only argument is the target); empty: xdg-open.
void SetOpener(const std::string& path);
struct ShellRecord {
    std::string call;    // "ShellExecute", "SHChangeNotify", "SHBrowseForFolder"
    std::string verb;    // ShellExecute: verb, or "" for null
    std::string target;  // ShellExecute: file; SHBrowseForFolder: the chosen folder
    std::string parameters;
    std::string folder;  // ShellExecute: folder; SHBrowseForFolder: the start folder selected
    int show = 0;
    INT_PTR result = 0;        // ShellExecute: its answer; SHChangeNotify: the event
    std::vector<std::string> argv;  // the opener's arguments when one was started
    int pid = 0;                    // the opener's process
    int exit_status = -1;           // the opener's exit status once it was reaped
};
std::vector<ShellRecord> ShellLog();
void ClearShellLog();
/// Waits until every opener started so far has ended and been reaped; false on time-out.
bool WaitForOpeners(DWORD timeout_ms);

// ---- Windows of other processes ------------------------------------------------------------------

/// The handle under which a window of ours would belong to process pid: calls on it go to that
/// process (and are refused when its owner is another user).
HWND SetWindowProcess(HWND hwnd, DWORD pid);
/// The folder of the process channels ("<private folder>windows/").
std::string WindowChannelFolder();
/// How long a question to another process (its windows, a window's text or place) waits for the
/// answer before that process counts as hung (5000 ms unless set). Returns the previous value.
UINT SetPeerAnswerTimeout(UINT ms);
/// Questions to other processes that went unanswered in time, since this process started.
unsigned PeerQuestionsTimedOut();

}  // namespace win32test
