// The application's play bar: a "VIEW_ANIMATE_WND" below the top window, with its toolbar and
// track bar, driven by an animation the script describes.
#pragma once

#include <sstream>
#include <string>

#include "windows.h"

namespace viewerapp {

/// Makes the play bar below the top window when the frame has none, and hands it the top window's
/// current scene (again after every open, so that it never plays a scene that is gone).
void SetUpPlayBar(HWND frame, HWND top, HINSTANCE engine);

/// One play-bar command of the script; false when the word is not one of them.
///   animation <length>      the animation's length in seconds; the clock stops at its current
///                           value and moves only with "tick": "result <set-up's answer>"
///   bar <command>           a command to the play bar (201 play, 205/206 step, 207 stop, 209 play
///                           backward, 1280-1282 the loop modes, 10000 + n item n): "time <t>"
///   tick <ms> [nowait]      moves the clock and waits for the bar's step: "time <t>", with
///                           " idle" when no step came; nowait only moves the clock: "ticked"
///   animation-state         "animation time <t> length <l> rate <r> lock <0|1> item <n> sets <n>"
bool PlayBarCommand(const std::string& command, std::istringstream& words);

}  // namespace viewerapp
