// This process's presence on the courier network. The Connection opens a TCP listener on a port
// the system picks, publishes the listener's URL in its own name-service slot and keeps that slot
// alive; it accepts incoming connections, reads each one whole on a single reading thread and hands
// the messages to the receive callback one at a time, in the order the connections were accepted,
// on a single handling thread; it watches the other slots and reports peers that appear or go, each
// on a thread of its own; and it opens streams to peers. Everything periodic is one janitor task
// with a 50 ms period (slot, heartbeat, accepts) and a peer scan once a second.
//
// A peer ends its side of each connection once its message is sent, so a message is handled only
// once its connection has ended: a connection not ended within kConnectionReadDeadlineMs of its
// accept (time this process did not run aside), or past the bound in bytes, is dropped with a line
// in the debug log. Messages wait for their turn in the order of acceptance, so a stalled
// connection holds up the ones accepted after it for at most that time; a callback holds up the
// later ones for as long as it runs. At most 512 connections are read at once; messages read whole
// and waiting for their turn are bounded in bytes only.
//
// The sender learns whether its message was taken (ConnectionAwaitReceipt): the endpoint ends its
// side of a connection only once the message was read whole, passed the message check and waits
// for its turn, and resets every connection it does not take. A sender that gives up waiting
// resets the connection, and a message whose connection was reset before the endpoint's end went
// out is not handled. Only a reset crossing that end on the way goes unseen: its message is handled
// though its sender gave up. A message taken is handled before the endpoint goes (its destructor,
// or a receive callback replaced, runs the turns already taken, 10 s at most; the messages whose
// turn did not come are named in the debug log); a process killed or crashed loses the messages it
// had taken and not yet handled.
//
// Only processes of this user reach the listener (the stream kind checks every connection), and
// streams are opened only to peers whose published URL is "tcp://" on a loopback address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CvString.h"
#include "NameService.h"
#include "UIString.h"

class CvIO;
struct ConnectionEndpoint;

/// Gets each accepted connection's message, read whole, as a stream of its bytes (the connection
/// itself is closed by then), on the handling thread; the stream is deleted when it returns.
using ConnectionReceiveCallback = int (*)(CvIO* stream, void* user);

/// What a message check says of the bytes a connection has sent so far. The connection keeps it
/// from one check to the next, so that a check goes on where the last one stopped.
struct ConnectionMessageVerdict {
    bool refused = false;  // the connection is dropped at once
    std::string why;       // when refused: why, for the log line
    std::string sender;    // who the bytes say sent them, when they say it; for the log line (short)
    size_t checked = 0;    // the check's own: bytes looked at for good
    int parts = 0;         // the check's own: what it counted in them
};
/// Judges the bytes of one connection each time more came (ended: the peer ended the stream),
/// given the verdict it left the last time (a new one at first).
using ConnectionMessageCheck = void (*)(const uint8_t* bytes, size_t size, bool ended, ConnectionMessageVerdict* out);

/// How long an accepted connection has, from its accept, to send its message whole and end.
inline constexpr int kConnectionReadDeadlineMs = 4000;
/// Gets each peer change on its peer thread: appeared 1 (the entry is live now) or 0 (gone).
using ConnectionPeerCallback = int (*)(int appeared, NameServiceEntry* peer, void* user);

class Connection {
public:
    /// Makes the endpoint on the name service (the process-wide one by default; null makes a
    /// connection that never gets a slot) and starts it with an empty name.
    explicit Connection(NameService* names = NameService::Instance());
    /// Stops the janitor task, frees the slot, resets the connections still being read, runs the
    /// turns already taken (10 s at most, see SetReceiveCallback), waits for every peer thread to
    /// end and closes the listener. A receive callback whose user goes first is withdrawn first
    /// (SetReceiveCallback with null), so that those turns find it still there. It waits for the
    /// threads its callbacks run on, so it is never called from one of its own callbacks.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Publishes `name` (cut to 511 bytes) in the own slot. The first call also opens the listener
    /// on "tcp://" + CvGetHostName() + ":0", publishes its URL (an empty URL when it cannot be
    /// opened) and adds the janitor task. Returns 1.
    int Start(const char* name);
    /// The receive callback and its user pointer; a later call replaces the earlier. Connections
    /// accepted afterwards go to the new one, none taken while there is none. Replacing one resets
    /// the connections still being read for it and returns once the messages already taken for it
    /// were handled (10 s at most; those whose turn did not come are named in the debug log, and
    /// the callback running is let finish), so that its user may go; called from the callback
    /// itself, it returns at once. Withdrawing it (null) is its user's quit, as the destructor is:
    /// while either waits, a SIGTERM or SIGINT the host left to the default action (and unblocked
    /// in a thread of its own) ends the process, naming on standard error what it leaves
    /// unhandled. Returns 1.
    int SetReceiveCallback(ConnectionReceiveCallback callback, void* user);
    /// The peer callback and its user pointer; a later call replaces the earlier. Threads started
    /// afterwards use the new one. A peer callback set hears, from the next peer scan, of every live
    /// peer already there as appeared. Returns 1.
    int SetPeerCallback(ConnectionPeerCallback callback, void* user);
    /// The check of the bytes each connection accepted afterwards sends (null: none, only the bound
    /// in bytes). Returns 1.
    int SetMessageCheck(ConnectionMessageCheck check);
    /// The own slot index (0 until one is claimed). Returns 1.
    int GetOwnIndex(int* out) const;
    /// The own name. Returns 1.
    int GetOwnName(CvString* out) const;
    /// A new stream connected to the peer's listener (CVIO_UPDATE, byte order 1), which the caller
    /// owns; null when the peer's URL is not "tcp://" on a loopback address or the connection fails
    /// (errno then says why: ECONNRESET when the peer took the connection and reset it at once).
    std::unique_ptr<CvIO> OpenStreamToPeer(const NameServiceEntry& peer) const;

    /// The process-wide connection (null before the courier services start and after they stop).
    static Connection* Instance();
    /// Sets the process-wide connection; the caller keeps ownership.
    static void SetInstance(Connection* connection);

private:
    std::unique_ptr<ConnectionEndpoint> endpoint_;
};

/// How long a sender waits by default for the peer to take its message (see ConnectionAwaitReceipt),
/// from its last byte: generous, since a loaded machine may be slow to accept and read.
inline constexpr int kConnectionReceiptWaitMs = 10000;

/// After the last write to a peer: ends the stream's writing side (CvIO::HalfClose) and waits up to
/// the receipt wait until the peer has taken the message (its endpoint ends its side once it has
/// read the message whole and checked it). 1 when it did; 0 when the stream is closed, broke, the
/// peer reset it, or the wait passed without it (the connection is then reset, so that the peer
/// drops the message): the message then counts as not delivered. *why
/// (when given) then says which: "closed the connection without taking the message" (the peer
/// dropped it, refused us, or was killed) or "did not take the message within N ms" (the peer is
/// there but does not answer: stopped, say), and *waited_out (when given) is true for the latter.
int ConnectionAwaitReceipt(CvIO* stream, std::string* why = nullptr, bool* waited_out = nullptr);
/// The receipt wait in milliseconds (kConnectionReceiptWaitMs unless changed); returns it.
int ConnectionReceiptWait();
/// Sets the receipt wait of this process (a value of 0 or below restores the default); returns
/// the previous one.
int ConnectionSetReceiptWait(int ms);

/// Sets how long a quit, or a receive callback being replaced, waits for the messages already taken
/// to be handled (10 s; a value of 0 or below restores it); returns the previous wait.
int ConnectionSetQuitWait(int ms);

/// This machine's host name, starting sockets first when needed; "CvGetHostNameFailure" when
/// sockets cannot be started or the name cannot be had.
UIString CvGetHostName();
