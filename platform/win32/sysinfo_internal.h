// System settings that tests may change.
#pragma once

#include <string>
#include <vector>

#include "ui_internal.h"

namespace win32 {

constexpr int kSysColorCount = 31;

struct DisplayDeviceEntry {
    std::string name, description, id, key;
    DWORD state = 0;
};

// Defaults describe a 1024 by 768 screen at 32 bits per pixel and common controls version 4.72;
// every system colour starts at zero and the display list starts empty.
struct SystemState {
    int screen_width = 1024;
    int screen_height = 768;
    int screen_bpp = 32;
    COLORREF colors[kSysColorCount] = {};
    DWORD comctl_major = 4;
    DWORD comctl_minor = 72;
    std::vector<DisplayDeviceEntry> displays;
};

SystemState& SystemLocked();
int SystemMetricLocked(int index);
void ResetSysColorsLocked();

}  // namespace win32
