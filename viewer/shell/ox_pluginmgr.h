// The plug-in manager: a resizable two-page sheet in which the user switches plug-ins and file
// formats on and off, reorders the formats and opens a format's option sheets. OK commits the
// choices and writes the plug-in configuration file.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

struct ox_FILETYPE_RECORD;
struct ox_PLUGIN;

/// Runs the dialog; 0.
int ShowPluginManager(HWND owner);

/// The dialog procedures of the two pages (dialogs 116 and 117).
INT_PTR OxPluginsPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR OxFormatsPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam);

/// The text of a plug-in's tree item for one of its types: "name [extensions]" and " Import",
/// "/", "Export" by the type's flags.
[[nodiscard]] std::u16string OxPluginTypeItemText(const ox_FILETYPE_RECORD& type);
/// Marks every type that shares an extension (any case) with another type; clears the others.
void OxMarkFileTypeConflicts();
/// The type list after the shown types were put in the shown order: each shown type takes the
/// place one of them held; every other type keeps its place.
[[nodiscard]] std::vector<ox_FILETYPE_RECORD*> OxOrderWithShownTypes(const std::vector<ox_FILETYPE_RECORD*>& shown);
