// What the common dialogs and the shell's folder browser share: the table that lets test steps
// find the dialog they act on, and the empty dialog template they run on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace win32 {

enum class CommonDialogKind { kFile, kColor, kFolder };

/// Notes that a running dialog is a common dialog of a kind, with its state (borrowed; the dialog
/// unregisters before the state goes).
void RegisterCommonDialog(HWND dialog, CommonDialogKind kind, void* state);
void UnregisterCommonDialog(HWND dialog);
/// The state of a running common dialog of that kind; null for any other window.
void* FindCommonDialog(HWND dialog, CommonDialogKind kind);

/// A standard dialog template without items, WORD-aligned as templates must be.
std::vector<WORD> EmptyDialogTemplate(DWORD style, const std::u16string& title, short cx, short cy);

}  // namespace win32
