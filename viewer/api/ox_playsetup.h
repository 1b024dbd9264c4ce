// The animation play bar's set-up: a host makes a "VIEW_ANIMATE_WND" window with an "Ox_Toolbar"
// and a "KB_TrackBar3d" window and hands them, with the scene and its controller, to the bar.
#pragma once

#include <cstdint>

#include "windows.h"

class ox_SCENE;

/// The play bar's controller: (owner, scene, operation, a, b, out), nonzero when handled.
/// Operations: 2 set the time (out: float), 3 the time (float into out), 4 the length (float into
/// out), 5 set a rate (out: float), 7 the item count (result), 8 the name of item a into the
/// buffer b (256 UTF-16 units), 9 select item a, 10 the current item (result), 14 the lock state
/// (result), 15 set the lock state to a.
using OxPlayControllerFn = int (*)(void* owner, ox_SCENE* scene, int operation, intptr_t a, intptr_t b, void* out);

/// Sent to the play bar's window with lParam pointing at the record (same process only); answers
/// 1 when the bar took it, 0 for a record it refuses.
constexpr UINT kOxPlayBarSetup = WM_USER + 100;

/// Play bar options.
enum : uint32_t { kOxPlayBarLockButton = 0x40 };

struct ox_PLAYBARSETUP {
    uint32_t size;                    // sizeof(ox_PLAYBARSETUP)
    HWND toolbar;                     // "Ox_Toolbar"; the bar adds its buttons when it has none
    HWND trackBar;                    // "KB_TrackBar3d", or null
    ox_SCENE* scene;
    OxPlayControllerFn controller;
    void* owner;                      // the controller's first argument
    HWND top;                         // the top window the bar belongs to, or null
    HWND view;                        // the 3D view the bar plays into, or null
    uint32_t options;                 // kOxPlayBarLockButton
};
