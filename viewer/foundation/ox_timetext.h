// Animation times as the user sees and types them: frames, seconds, minutes and seconds, or
// minutes, seconds and frame, as the "DisplayTime" setting of section "Animate" chooses. Texts
// never depend on the process locale.
#pragma once

/// The display mode setting, read at every call (0 when it is missing; not clamped).
int OxTimeDisplayMode();

/// The whole part of x × 100 + 0.5, times 0.01.
float RoundToHundredths(float x);

/// Writes the text of a time (seconds) in a display mode at a frame rate into size bytes (cut to
/// fit, always terminated); its length. Modes other than 1 to 3 show the frame number.
int FormatTimeText(float seconds, char* buffer, int size, int mode, float fps);
/// The same in UTF-16, size in units.
int FormatTimeTextW(float seconds, char16_t* buffer, int size, int mode, float fps);
/// Reads a time typed in a display mode: 1 with *seconds set, 0 (nothing written) when the text
/// does not fit the mode, the mode needs a frame rate and fps is not above 0, or the mode is unknown.
int ParseTimeText(const char* text, int mode, float fps, double* seconds);
