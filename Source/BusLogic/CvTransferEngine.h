// The courier's message engine: decodes the courier messages that arrive on this process's
// listener and acts on them through the courier's host operations, and writes and sends the
// messages the bridge originates.
//
// Message payloads, every field following the one before with no padding ("wide" is 16-bit text
// with a zero unit, "8-bit" text ends with a zero byte):
//
//     HOST  int32 sender's name-service slot; 8-bit sender name
//     APCM  8-bit command text
//     EXPT  wide document name; wide path of the cv3 transfer file
//     DCUP  wide document name; int32 request value;          then item chunks
//     DCRQ  wide document name; wide path; int32 request value; then item chunks
//     DCCH  wide document name; wide path;                     then item chunks
//
// Item chunks are empty level-1 chunks, written GEOM, UV, SHDR, IMAG for the flags set.
//
// The connection reads each accepted connection whole and runs Dispatch on its messages once those
// of every connection accepted before it have been handled: a peer sends each message on a
// connection of its own, the next once the last was taken, so messages are handled once each and
// in the order they were sent. The engine's mutex serialises what touches documents:
// building and saving the answer to a document request, and loading and handing over a document
// that arrived (EXPT) or changed (DCCH) (Dispatch called directly, as tests do, runs at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CvMutex.h"
#include "UIString.h"

class Connection;
struct ConnectionMessageVerdict;
class CvChunkReader;
class CvChunkWriter;
class CvCourier;
class CvIO;
class NameServiceEntry;

class CvTransferEngine {
public:
    /// Takes the process-wide Connection (making and owning one when there is none), publishes this
    /// process under application_name and installs Dispatch and OnPeerEvent on it. Messages and
    /// peer events that arrive before Open wait for it (up to 5 s each).
    CvTransferEngine(CvCourier* courier, const char* application_name);
    /// Withdraws the callbacks and waits until no handler of this engine runs any more.
    ~CvTransferEngine();
    CvTransferEngine(const CvTransferEngine&) = delete;
    CvTransferEngine& operator=(const CvTransferEngine&) = delete;

    /// The receive callback: handles every message on the stream in turn. Returns 0.
    static int Dispatch(CvIO* stream, void* engine);
    /// The connection's check of what a peer sends (ConnectionMessageCheck): refuses a broken chunk,
    /// more than kCvCourierMostChunks chunks or kCvCourierMostBytes bytes, and a stream that ended
    /// inside a chunk; names the sender its HOST gives (its name escaped and cut to a few dozen
    /// bytes). Goes on after the chunks the verdict says it has looked at.
    static void CheckMessage(const uint8_t* bytes, size_t size, bool ended, ConnectionMessageVerdict* out);
    /// The peer callback: the courier's PeerAppeared (appeared 1) or PeerGone; its result.
    static int OnPeerEvent(int appeared, NameServiceEntry* peer, void* engine);

    // Handlers, each given the reader on its message chunk; 1 when handled.
    int OnHOST(CvChunkReader& reader);
    int OnAPCM(CvChunkReader& reader);
    int OnEXPT(CvChunkReader& reader);
    int OnDCUP(CvChunkReader& reader);
    int OnDCRQ(CvChunkReader& reader);
    int OnDCCH(CvChunkReader& reader);

    // Writers: each writes one message and its items to the writer. 1 when every chunk reached the
    // writer's stream; 0 when a text is longer than kCvCourierMaxText characters (nothing is
    // written then, and the refusal goes to the debug log) or the stream refused bytes.
    static int WriteHOST(CvChunkWriter& writer, const char* own_name, int32_t own_index);
    static int WriteAPCM(CvChunkWriter& writer, const char* command);
    static int WriteEXPT(CvChunkWriter& writer, const char* document, const char* path);
    /// DCUP is sent by the applications only; the writer serves peers and tests.
    static int WriteDCUP(CvChunkWriter& writer, const char* document, int32_t request, int32_t items);
    static int WriteDCRQ(CvChunkWriter& writer, const char* document, const char* path, int32_t items,
                         int32_t request);
    static int WriteDCCH(CvChunkWriter& writer, const char* document, const char* path, int32_t items);

    // Senders: each opens a new connection to the peer, writes, ends its side, waits until the peer
    // has read the message whole and checked it (ConnectionAwaitReceipt) and closes. 1 when the
    // message was delivered; 0 when the peer cannot be found or reached, the connection broke, the
    // peer dropped the message (a reset) or did not take it within the receipt wait
    // (ConnectionReceiptWait). why (when not null) then receives the reason, a phrase naming the
    // peer ("Tessara (slot 2) did not take the message within ...").
    /// APCM to the live application of that name. *reached (when given) is set when the message
    /// reached the application but was not taken within the receipt wait: the application is
    /// there, not answering (stopped, say). A reset is not that: the application dropped this
    /// connection alone (it stalled, say), and may well take the next.
    int SendAPCM(const char* application, const char* command, std::string* why = nullptr, bool* reached = nullptr);
    /// EXPT to the live application of that name.
    int SendEXPT(const char* application, const char* document, const char* path, std::string* why = nullptr);
    /// HOST, then DCCH or DCRQ, to the peer in that name-service slot; refused when the slot holds
    /// this process's own name.
    int SendDCCH(int32_t slot, const char* document, const char* path, int32_t items, std::string* why = nullptr);
    int SendDCRQ(int32_t slot, const char* document, const char* path, int32_t items, int32_t request,
                 std::string* why = nullptr);
    /// HOST, then DCUP, to the live application of that name (what an application sends when its
    /// copy of a document changed).
    int SendDCUP(const char* application, const char* document, int32_t request, int32_t items,
                 std::string* why = nullptr);

    /// From now on messages and peer events reach the courier's host operations. Returns 1.
    int Open();

    CvCourier* GetCourier() const { return courier_; }
    /// The mutex that serialises document work (recursive). Handlers hold it while they build,
    /// save, load or hand over a document; a host holds it while it changes the document it gives
    /// GetMediaProject, so no request saves it half changed.
    CvMutex& GetMutex() { return mutex_; }

private:
    struct SavedFile;
    // A stream to the live peer of that name (when application is not null) or in that slot;
    // null when there is none.
    // peer_name receives the peer's name and slot for messages.
    std::unique_ptr<CvIO> OpenPeer(const char* application, int32_t slot, bool refuse_own_name,
                                   std::string* peer_name);
    // Writes HOST and then the message through `write` to the peer, flushes, waits for its
    // receipt and closes; why and reached as the senders'.
    template <class Write>
    int SendTo(const char* application, int32_t slot, bool with_host, std::string* why, Write write,
               bool* reached = nullptr);
    int HandleMessage(CvChunkReader& reader);
    bool SavedFileIsCurrent(const UIString& path, int32_t stamp);

    CvCourier* courier_;
    std::unique_ptr<Connection> own_connection_;  // only when no process-wide one existed
    Connection* connection_;
    CvMutex mutex_{10};
    std::map<UIString, SavedFile> saved_;  // under mutex_
};
