// Shell services around files the engine ships with: path macros and the help file.
#pragma once

#include <string>

#include "windows.h"

/// Replaces a leading "($CDROM)", "($PLUGINS)" or "($APP)" (any case) and one separator after it:
/// output = expansion, '/', rest. 1 when a macro was expanded; 0 with the text copied when there is
/// none; 0 with an empty output when "($CDROM)" has no folder (no "Folders" "CdRom" setting).
int OxExpandPathMacros(const char16_t* text, std::u16string* output);

/// Shows a help topic from the help file (null: "($app)3d.chm"); with no topic or option -1 the
/// help windows are closed and the help library freed. When the help library cannot be loaded,
/// the engine's notice dialog is shown once per process.
void OxShowHelp(const char16_t* topic, int option, const char16_t* helpFile);

/// The help viewer's entry (caller, file, command, data): command 0 shows the topic data points to,
/// 0x12 closes every help window.
using OxHelpViewerFn = HWND (*)(HWND caller, const char16_t* file, UINT command, DWORD_PTR data);
/// Replaces the help library's viewer (null: the library again); returns the previous hook.
OxHelpViewerFn OxSetHelpViewerHook(OxHelpViewerFn hook);
