// The utility's roll-up pages: the main page with the commands that send the selection to the
// applications, start or raise them and refresh bitmaps, and the mapping options that choose the
// map channel each selected node sends.
#pragma once

#include "UIString.h"

#include <windows.h>

#include <cstdint>

/// Numbers the names of scenes never saved; never reset.
extern int32_t CvMaxUnsavedCounter;

/// Template 101.
INT_PTR CvMaxPluginDlgProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
/// Template 106.
INT_PTR CvMappingOptionsDlgProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);

/// Sets CvMaxSceneName to the current scene's file name, or to "MaxUnsaveFile<n>" for a scene
/// never saved (n counting up), and returns a copy.
UIString CvGetMaxSceneName();
/// "Paint Selection": the selection to the paint application under the exchange scene name.
/// Returns 1.
int CvMaxPaintSelection();
