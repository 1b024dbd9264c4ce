// Process-wide start-up and clean-up of the socket layer. BSD sockets need no start-up; the flag is
// kept so that callers can ask whether sockets were started, as they would on other systems.
// Start-up changes no signal disposition of the host process: socket code sends with MSG_NOSIGNAL so
// that a peer that went away gives EPIPE instead of SIGPIPE.
#pragma once

/// Starts sockets once; later calls return 1 at once. Returns 1 on success, 0 on failure.
int CvSocketStartup();
/// 1 once CvSocketStartup succeeded, until CvSocketCleanup.
int CvSocketsStarted();
/// Clears the started flag; returns 1.
int CvSocketCleanup();
/// The calling thread's last socket error (errno), which is then reset to 0.
int CvSocketLastError();
/// 1 for a non-zero error code, 0 otherwise; reports nothing.
int CvSocketReportError(int error);
