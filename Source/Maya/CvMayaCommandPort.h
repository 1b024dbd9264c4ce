// Client side of Maya's command port: work that has to run on Maya's main thread is handed over
// as MEL text through a named command port that the plug-in opens in Maya and connects to.
#pragma once

/// The command port the plug-in opens in Maya.
inline constexpr const char* kCvCommandPortName = "CorvanePort";
/// Maya's shared table of named command ports.
inline constexpr const char* kCvCommandPortTable = "Maya_Unix_Socket_Share";

/// Opens Maya's port "CorvanePort" (MEL, echoed) and connects to it, unless the socket is open
/// already and Maya has not closed its end (a socket Maya closed is dropped and made anew). 1 when
/// the socket is connected afterwards; 0 leaves it closed, and the next call tries again.
int CvOpenCommandPort();
/// Connects to a command port by name: "host:service" or ":port" directly (with the TCPMUX
/// fallback), any other name through Maya's table. Only a listener that belongs to this user is
/// accepted. The connected socket (close-on-exec, TCP_NODELAY), or -1.
int CvConnectCommandPort(const char* name);
/// Sends the whole text (no terminator is added) on the open socket; sends from several threads
/// never interleave. 1 when every byte went out; 0 when no socket is open, Maya has closed its end
/// or the send failed, and then the socket is closed (the next CvOpenCommandPort reconnects).
int CvSendToCommandPort(const char* text);
/// 1 while the client socket is open.
int CvCommandPortIsOpen();
/// Closes the client socket; 1 when one was open.
int CvCloseCommandPort();
