// The log file: every message of the message log as one text line, with a "Begin" line when the
// log starts and an "End" line when it is cleared. The file keeps within a size limit by losing its
// oldest lines, a quarter of the limit at a time, and then starts with a line "...". Settings (in
// the settings key itself): "LogFileDisabled" (nonzero: no file), "LogFileFullName" (the file;
// empty: "Vistara log file.log" in the per-user state folder) and "LogFileSizeKb" (limit in KB; 0
// or missing: 30).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct ox_MESSAGE;

/// The "Begin" line (begin) or the "End" line; these also read "LogFileDisabled" again when the
/// file is closed.
void OxLogFileWriteBeginEnd(bool begin);
/// The line of a message: date, time, kind name and number, text. Nothing while disabled.
void OxLogFileWriteMessage(const ox_MESSAGE* entry);
/// Appends UTF-8 bytes. When the file would pass its limit its oldest lines go first, down to three
/// quarters of the limit with the bytes (whole lines kept, the cut marked by a first line "...");
/// bytes longer than the limit keep their end. 1 when all were written.
int OxLogFileAppend(std::string_view bytes);
/// Closes the file; the next line opens it again (reading the settings).
void OxLogFileClose();
/// "${XDG_STATE_HOME:-$HOME/.local/state}/corvane/Vistara log file.log"; the folder is made 0700.
std::string OxDefaultLogFilePath();
