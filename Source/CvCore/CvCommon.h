// Process-wide services of the host-bridge code base: thin wrappers over the runtime library and the
// clock, periodic wrapping, the assertion hook, the shutdown-callback registry, the debug log, the
// private per-user folder and the one fatal-error routine.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CvString;

/// Byte-wise comparison of unsigned bytes: -1, 0 or 1. A null text reads as "".
int CvStrCmp(const char* a, const char* b);
/// strncmp; a null text reads as "".
int CvStrNCmp(const char* a, const char* b, int count);
/// Case-insensitive comparison (ASCII letters only, so it does not depend on the locale);
/// negative, 0 or positive. A null text reads as "".
int CvStrICmp(const char* a, const char* b);
/// strlen; 0 for null.
int CvStrLen(const char* text);
/// atoi and atof of the "C" locale; 0 for null.
int CvAtoI(const char* text);
double CvAtoF(const char* text);

/// Monotonic clock in milliseconds, truncated to 32 bits (wraps after about 49 days).
uint32_t CvTickCount();
/// Process-relative milliseconds: the first call returns 0x20000000, later calls that plus the
/// milliseconds elapsed since, modulo 2^32. Safe from any thread.
uint32_t CvMilliseconds();
/// Sleeps for ms milliseconds and returns 1; a negative value returns 0 at once.
int CvSleep(int ms);
/// Moves value by whole periods (high - low) into [low, high).
double CvWrapValue(double value, double low, double high);

/// Internal consistency check: outcome 1 means the condition holds. Does nothing unless a handler
/// is installed, so a failed check never changes behaviour.
void CvAssert(int line, const char* file, int outcome, int level, const char* message, const char* author);
using CvAssertHandler = void (*)(int line, const char* file, int outcome, int level, const char* message,
                                 const char* author);
/// Installs a handler that CvAssert calls with every record (null removes it); returns the previous
/// one. For tests and diagnostic builds; nothing in the product installs one.
CvAssertHandler CvSetAssertHandler(CvAssertHandler handler);

/// Shutdown callback: its result is ignored.
using CvShutdownCallback = int (*)();
/// Adds a callback at the front of the registry, so callbacks run newest first; the name is for
/// diagnostics only (null reads as ""). Returns 1.
int CvRegisterShutdownCallback(CvShutdownCallback callback, const char* name);
/// Calls every registered callback once, newest first, then empties the registry. A callback
/// registered while they run is not called and is dropped with the rest. Returns 1.
int CvRunShutdownCallbacks();
/// The names of the registered callbacks in the order they would run (newest first); for tests
/// and diagnostics.
std::vector<std::string> CvShutdownCallbackNames();

/// Writes the message to the debugger output and, unless it is exactly "MoraineQuit", appends it
/// (no line end added) to "MoraineLog.txt" in the private per-user folder, which the first message
/// after start-up or after a quit opens and empties. "MoraineQuit" closes the file. Safe from any
/// thread. Returns 1, also when the file cannot be opened.
int CvDebugLog(const char* message);

/// The private per-user folder "<base>/corvane-<uid>/", created with mode 0700 when missing. The
/// base is the per-user runtime folder XDG_RUNTIME_DIR when that is a directory of this user that
/// nobody else may enter (so nobody can plant the folder first), else TMPDIR when that is an
/// absolute path, else /tmp. Refused
/// (0, out untouched) when the path exists but is not a directory owned by this user, or cannot
/// be created; the refusal is noted (see CvNoteRefusal). A wrong mode on our own folder is
/// corrected to 0700. On success out holds the path with its trailing '/' and the result is 1.
/// Debug log, transfer files and temporary files live here. Reads the variables on every call.
int CvPrivateFolder(std::string* out);
int CvPrivateFolder(CvString* out);

/// Opens a folder this user shares with another of its programs (an exchange folder), so that it is
/// used through the descriptor from then on and a link put in place of its name later changes
/// nothing. The rule both programs follow: the path's last part is no link, and the folder is this
/// user's with mode 0700 (bits beyond the permissions aside). With create, a missing folder is made
/// so. Returns the descriptor (a folder, close-on-exec; the caller closes it), or -1 with *error
/// (when not null) naming the path as what ("the exchange folder"), its owner and mode or the
/// system's error, and what to do.
[[nodiscard]] int CvOpenPrivateFolder(const std::string& path, const char* what, bool create, std::string* error);

/// Notes that path was refused as what ("the private folder"): a line naming the path, why (its
/// owner, or a link, or the error) and the remedy goes to the debugger output once, and is kept
/// for CvLastRefusal. error (when not 0) is that of the call that failed: where path is a folder
/// of this user after all, the line names that error alone and no remedy (a process out of
/// descriptors has nothing to remove).
void CvNoteRefusal(const char* path, const char* what, const char* remedy, int error = 0);
/// The last refusal noted in this process, or empty.
std::string CvLastRefusal();

/// Exit code of a process ended by CvFatalError.
constexpr int kCvFatalErrorExitCode = 3;

/// Shows a message box captioned "Crash" with the text (a fixed sentence for null; no box when
/// CvBuildFatalErrorBox answers 0), then ends the process at once with kCvFatalErrorExitCode: no
/// shutdown callbacks, no static destructors. Inside a fatal-error interception on the calling
/// thread (see below) it throws CvFatalErrorException instead, after the box was shown, so a host
/// that runs plug-in actions inside an interception keeps running.
[[noreturn]] void CvFatalError(const char* message);

// Fatal-error interception.
//
// The JPEG and TIFF format operations run their library calls inside an interception, so that a
// fatal error raised from a library callback (libjpeg's error exit) fails that one operation with 0
// instead of ending the process:
//
//     int ok = CvInterceptFatalError([&] { return ReadJpegBody(...); });   // 0 when intercepted
//     jpeg_destroy_decompress(&cinfo);   // C frames in between were unwound without clean-up
//
// The interception applies to the calling thread only, from the start to the end of the call; other
// threads still end the process. Interceptions nest: the innermost one catches. The exception
// does not derive from std::exception, so no generic handler takes it by mistake; code between the
// interception and CvFatalError must not catch (...). C library frames in between (libjpeg) are
// unwound without running their own clean-up: release C library state after the interception
// returns. A fatal error raised inside a destructor or another noexcept function still ends the
// process (std::terminate). CvFatalErrorScope is the RAII form for code that catches
// CvFatalErrorException itself.

/// Thrown by CvFatalError inside an interception; message is the text shown in the box.
struct CvFatalErrorException {
    std::string message;
};

/// Marks the calling thread as intercepting fatal errors for the scope's lifetime.
class CvFatalErrorScope {
public:
    CvFatalErrorScope();
    ~CvFatalErrorScope();
    CvFatalErrorScope(const CvFatalErrorScope&) = delete;
    CvFatalErrorScope& operator=(const CvFatalErrorScope&) = delete;
};

/// Calls fn() (which returns int) inside an interception: fn's result, or 0 when a fatal error was
/// raised inside it (its box has been shown; the process goes on). message, when not null,
/// receives the fatal error's text.
template <class Fn>
int CvInterceptFatalError(Fn&& fn, std::string* message = nullptr) {
    try {
        CvFatalErrorScope scope;
        return std::forward<Fn>(fn)();
    } catch (const CvFatalErrorException& e) {
        if (message)
            *message = e.message;
        return 0;
    }
}
