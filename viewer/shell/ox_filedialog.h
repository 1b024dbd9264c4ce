// The engine's open and save file dialogs: a filter in the engine's one-separator form, the initial
// folder, file and filter entry taken from the caller's current name, one of the engine's dialog
// templates below the system dialog, and the read-only box remembered between opens.
#pragma once

#include <cstddef>
#include <string>

#include "windows.h"

/// Flags of OxFileDialog.
enum : int {
    kOxFileSave = 0x1,           // a save dialog, else an open dialog
    kOxFileReadOnlyBox = 0x2,    // open: show the read-only box, preset from the remembered state
    kOxFileSaveObjects = 0x4,    // save: template "FILEOPEN"
    kOxFileRenderTo = 0x8,       // save: template "FILERENDERTO" ("FILERENDERTOEX" with 0x20)
    kOxFileOpenSettings = 0x10,  // open: template "FILEOPENPROP" with the hook
    kOxFileRenderToEx = 0x20,
    kOxFileSave2D = 0x40,        // save: template "FILESAVEPROP2D"
    kOxFileFrames = 0x80,        // save: template "FILEFRAMES" (without 0x40)
};

/// Characters of the caller's file name buffer, and of the longest default extension.
constexpr size_t kOxFileDialogNameChars = 260;
constexpr size_t kOxMaxDefaultExtension = 10;
/// The filter OxFileDialogForTypes builds is at most this long, separators included.
constexpr size_t kOxTypeFilterChars = 4096;

/// The filter text: a default extension, then description and mask pairs, each item followed by the
/// separator, which is the text's last character. name is the caller's buffer of
/// kOxFileDialogNameChars units: in, the current name; out, the chosen path. 1 when a file was
/// chosen; 0 (name emptied) for a cancel, a failure, an empty filter or an over-long default
/// extension.
int OxFileDialog(HWND owner, char16_t* name, const char16_t* filter, int flags);
/// The same with the ANSI dialog; name holds kOxFileDialogNameChars bytes.
int OxFileDialogA(HWND owner, char* name, const char* filter, int flags);
/// OxFileDialog with a filter of every enabled file type: the first type's extension as default, an
/// entry of all their masks, then one entry per type; entries that do not fit are left out whole.
int OxFileDialogForTypes(HWND owner, char16_t* name, int flags);
/// The filter OxFileDialogForTypes uses, in the one-separator form with '|'.
[[nodiscard]] std::u16string OxFileTypeFilter();

/// The hook given with the templates and with every save dialog: it handles nothing.
UINT_PTR OxFileDialogHook(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
