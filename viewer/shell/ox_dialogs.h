// Small helpers the engine's dialogs share (number, angle and time texts, anchoring a control on
// resize, blank trimming, the plug-in name order), the "Animation Options" dialog and the about box.
#pragma once

#include <cstddef>
#include <string>

#include "windows.h"

class ox_SCENE;

/// The item's text: "%g" of the value, or "0" when |value| < epsilon; whatever the locale.
void OxSetDlgItemFloat(HWND dialog, int id, double value, double epsilon = 0);
/// The item's text: "%g°" of the angle in degrees rounded to thousandths; "0°" when |radians| <
/// epsilon.
void OxSetDlgItemAngle(HWND dialog, int id, double radians, double epsilon);
/// The text "%g" of the value, without regard to the locale.
void OxSetDlgItemFloatG(HWND dialog, int id, double value);
/// "%g" of a number as text, without regard to the locale.
[[nodiscard]] std::u16string OxGText(double value);

/// "minutes:seconds" of a time, with ",hh" (two digits of hundredths) when the hundredths are not
/// zero: 75.5 gives "1:15,50", 60 gives "1:0". Written into buffer[0, n), cut and terminated;
/// returns the units written.
size_t OxFormatTime(double seconds, char16_t* buffer, size_t n);

/// Removes the leading spaces and tabs of the text in place.
void OxTrimBlanks(char* text);

/// Anchor flags of OxAnchorDlgItem.
enum : int {
    kOxAnchorLeft = 0x01,        // left edge at the margin
    kOxAnchorTop = 0x02,         // top edge at the margin
    kOxAnchorRight = 0x04,       // right edge at the client width - margin
    kOxAnchorBottom = 0x08,      // bottom edge at the client height - margin
    kOxAnchorKeepWidth = 0x10,   // keep the width, right edge where 0x04 puts it (0x01 then has no say)
    kOxAnchorKeepHeight = 0x20,  // keep the height, bottom edge where 0x08 puts it (0x02 then has no say)
    kOxAnchorErase = 0x40,       // erase the background when the control is redrawn
};
/// Moves and sizes one control against the dialog's client rectangle; nothing when the dialog has
/// no such item.
void OxAnchorDlgItem(HWND dialog, int id, int flags, int margin);

/// List-view sort callback: the file names of two plug-in records (ox_PLUGIN*) without regard to
/// case; negative, zero or positive.
int ComparePluginNames(LPARAM a, LPARAM b, LPARAM unused);

/// The animation settings the play bar reads (section "Animate").
constexpr char kOxAnimateSection[] = "Animate";
/// How the play bar shows time: 0 frames, 1 seconds, 2 minutes and seconds, 3 SMPTE.
[[nodiscard]] int OxDisplayTimeSetting();

/// The modal "Animation Options" dialog for the scene (may be null): 1 after OK, 0 after Cancel.
int ShowAnimationOptions(HWND owner, ox_SCENE* scene);
/// The modal about box with the loaded plug-ins; returns when it closes. What the top window's
/// host message "show the about box" and OX_API::ShowEngineDialog kind 0 run.
void ShowAboutBox(HWND owner);
/// The version texts the about box shows.
constexpr char kOxAboutVersion[] = "2.00.1048";
constexpr char kOxAboutDate[] = "Oct 10 2002";
