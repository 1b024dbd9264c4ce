// Where containers and streams report failures: a numbered resource text (and for streams the
// file name). The shell installs its formatter at start-up; the foundation itself shows nothing.
#pragma once

enum OxResourceError {
    kOxErrOpenFile = 1,         // "Unable open file"
    kOxErrFileIo = 2,           // "File I/O error!"
    kOxErrWriteFile = 3,        // (no text in the string table)
    kOxErrWriteDisk = 4,        // "Error while writing to disk! File"
    kOxErrBadIndex = 10,        // "Invalid index in collection !"
    kOxErrTooManyItems = 11,    // "To many items in collection !"
    kOxErrBadGlobalMemory = 13, // "Invalid global memory HANDLE!"
};

using OxResourceErrorHandler = void (*)(int code, const char16_t* fileName);

/// Hands the report to the installed handler; without one it is dropped.
void OxReportResourceError(int code, const char16_t* fileName = nullptr);
/// Installs the handler (null removes it); returns the previous one.
OxResourceErrorHandler OxSetResourceErrorHandler(OxResourceErrorHandler handler);
