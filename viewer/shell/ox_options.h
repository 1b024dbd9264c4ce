// The engine's preferences: the options sheet with its six pages (view colours, 3D view, file
// associations, texture folders, OpenGL values, 2D viewer), the material defaults dialog, the
// folder chooser and the display driver's configuration.
#pragma once

#include "windows.h"

/// Settings names of the 2D view's two colours: 8-bit names whose fourth or fifth byte is 0xD1,
/// byte for byte as the 2D view reads them.
constexpr char kOx2dSection[] = "2d";
constexpr char kOx2dBackgroundName[] = "Bk\xD1olor";
constexpr char kOx2dMarkerName[] = "Mark\xD1olor";

/// Runs the modal "Vistara options" sheet from the page (a negative page shows the first); the
/// sheet's answer: 0 when nothing was shown, 1, or 2 after Cancel. Plug-ins add pages through
/// command 65; a nonzero answer is announced with command 67.
int ShowOptionsSheet(HWND owner, int startPage);
/// The modal "Material defaults" dialog: 1 after OK, 0 after Cancel.
int ShowMaterialDefaults(HWND owner);
/// The shell's folder browser starting at path (260 units, one trailing separator dropped): 1 with
/// the chosen folder in path, 0 when cancelled or when the choice does not fit (path unchanged; a
/// message box owned by owner says so).
int OxChooseFolder(HWND owner, char16_t* path, const char16_t* title);
/// Runs the display driver's configuration object, telling the window's grandparent before and
/// after; its answer, 0 when no driver object answers.
int OxConfigureDisplayDriver(HWND window);

/// The detected video vendor (0 unchecked, 1 other, 2 nVidia, 4 Matrox) comes from the rendering
/// side; without a hook it counts as unchecked. Returns the previous hook.
using OxVideoVendorFn = int (*)();
OxVideoVendorFn OxSetVideoVendorHook(OxVideoVendorFn hook);
