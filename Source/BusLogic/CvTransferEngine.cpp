#include "CvTransferEngine.h"

#include "Connection.h"
#include "Courier.h"
#include "CvChunkStream.h"
#include "CvCommon.h"
#include "CvScene.h"
#include "CvString.h"
#include "MediaProject.h"
#include "NameService.h"
#include "Progress.h"
#include "SceneIO.h"
#include "Transfer_internal.h"
#include "printable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

// What the bridge knows of a transfer file it saved: the project's change stamp, and the file's
// identity right after the save, so that a file someone replaced or edited since is not taken as
// current.
struct CvTransferEngine::SavedFile {
    int32_t stamp = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
};

static bool StatRegular(const UIString& path, struct stat* st) {
    return path.Text() && ::stat(path.Text(), st) == 0 && S_ISREG(st->st_mode);
}

std::unique_ptr<MediaProject> CvLoadTransferFile(const UIString& path, const char* progress_text, std::string* why) {
    auto refuse = [&path, why](const std::string& reason) {
        CvDebugLog(("CvCourier: \"" + printable::Line(path.Text() ? path.Text() : "", printable::Quotes::kEscaped) +
                    "\" " + printable::Line(reason) + "\n")
                       .c_str());
        if (why)
            *why = reason;
        return nullptr;
    };
    struct stat st;
    if (!StatRegular(path, &st))
        return refuse("is not a regular file; not loaded");
    std::unique_ptr<MediaProject> project = MediaProject::Create();
    auto scene = std::make_unique<CvScene>();
    if (!project)
        return nullptr;
    Progress progress(progress_text);
    if (SceneIOLoad(scene.get(), path, "", &progress) != 1)
        return refuse("did not load: " + SceneIOGetLastError());
    project->AddScene(std::move(scene));
    return project;
}

int CvSaveTransferFile(CvScene* scene, const UIString& path, const char* options, const char* what) {
    Progress progress(what);
    if (SceneIOSave(scene, path, "CV3", options, &progress) != 1)
        return 0;
    const std::string& unsaved = SceneIOGetLastError();
    if (!unsaved.empty()) {
        // The user would otherwise never learn that a texture did not reach the disk. The debug
        // log is standard error unless a debugger takes it: one line, not two.
        CvDebugLog(("CvCourier: " + printable::Line(unsaved) + "\n").c_str());
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Engines in use
//
// The connection hands its threads the engine as a plain pointer. A thread may start its callback
// while the courier that owns the engine is still being made (its derived part does not exist yet)
// or just as the engine goes away. Callbacks therefore look the pointer up here first, wait until
// the engine is open, and count themselves in; the destructor takes the engine out and waits until
// the count drops to 0.

namespace {

struct LiveEngines {
    std::mutex mutex;
    std::condition_variable changed;
    struct Use {
        int running = 0;
        bool open = false;     // the courier is complete: host operations may be called
        bool leaving = false;  // the engine is going away: no new callback starts
    };
    std::map<const CvTransferEngine*, Use> engines;
};

LiveEngines& Live() {
    static LiveEngines live;
    return live;
}

// How long a callback that arrives while the courier is still being made waits for it.
constexpr auto kOpenWait = std::chrono::seconds(5);

class EngineUse {
public:
    explicit EngineUse(void* user) {
        LiveEngines& live = Live();
        std::unique_lock<std::mutex> lock(live.mutex);
        const auto* key = static_cast<const CvTransferEngine*>(user);
        auto state = [&]() -> LiveEngines::Use* {
            auto it = live.engines.find(key);
            return it == live.engines.end() || it->second.leaving ? nullptr : &it->second;
        };
        live.changed.wait_for(lock, kOpenWait, [&] { return !state() || state()->open; });
        LiveEngines::Use* use = state();
        if (!use || !use->open) {
            not_opened_ = use != nullptr;
            return;
        }
        ++use->running;
        engine_ = static_cast<CvTransferEngine*>(user);
    }
    ~EngineUse() {
        if (!engine_)
            return;
        LiveEngines& live = Live();
        std::lock_guard<std::mutex> lock(live.mutex);
        --live.engines[engine_].running;
        live.changed.notify_all();
    }
    EngineUse(const EngineUse&) = delete;
    EngineUse& operator=(const EngineUse&) = delete;

    CvTransferEngine* Get() const { return engine_; }
    /// The engine is there, but its courier was not opened within the wait.
    bool NotOpened() const { return not_opened_; }

private:
    CvTransferEngine* engine_ = nullptr;
    bool not_opened_ = false;
};

}  // namespace

CvTransferEngine::CvTransferEngine(CvCourier* courier, const char* application_name)
    : courier_(courier), connection_(Connection::Instance()) {
    if (!connection_) {
        own_connection_ = std::make_unique<Connection>();
        connection_ = own_connection_.get();
    }
    // Everything a connection meets is in place before the name is published: a peer may connect
    // as soon as it finds us, and its message must be checked and go to us from the first one
    // (callbacks find the engine live, and wait until it is open).
    {
        LiveEngines& live = Live();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.engines[this] = {};
    }
    connection_->SetMessageCheck(&CvTransferEngine::CheckMessage);
    connection_->SetReceiveCallback(&CvTransferEngine::Dispatch, this);
    connection_->SetPeerCallback(&CvTransferEngine::OnPeerEvent, this);
    connection_->Start(application_name);
}

CvTransferEngine::~CvTransferEngine() {
    // The courier's quit: withdrawn, the callback's wait for the messages taken is bounded, and a
    // SIGTERM or SIGINT ends a wait on a handler that does not return (Connection::SetReceiveCallback).
    connection_->SetReceiveCallback(nullptr, nullptr);
    connection_->SetPeerCallback(nullptr, nullptr);
    {
        LiveEngines& live = Live();
        std::unique_lock<std::mutex> lock(live.mutex);
        live.engines[this].leaving = true;
        live.changed.notify_all();
        live.changed.wait(lock, [&] { return live.engines[this].running == 0; });
        live.engines.erase(this);
    }
    own_connection_.reset();
}

int CvTransferEngine::Open() {
    LiveEngines& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.engines[this].open = true;
    live.changed.notify_all();
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Receiving

// A sender name shown in a log line: its first bytes, escaped; a peer may send a name of 64 KB.
static std::string SenderText(int32_t slot, const char* name, size_t size) {
    constexpr size_t kMostShown = 96;
    return "slot " + std::to_string(slot) + " \"" +
           printable::Line(std::string_view(name, std::min(size, kMostShown)), printable::Quotes::kEscaped) + "\"" +
           (size > kMostShown ? "..." : "");
}

void CvTransferEngine::CheckMessage(const uint8_t* bytes, size_t size, bool ended, ConnectionMessageVerdict* out) {
    const auto refuse = [out](std::string why) {
        out->refused = true;
        out->why = std::move(why);
    };
    if (size > kCvCourierMostBytes)
        return refuse("more than " + std::to_string(kCvCourierMostBytes) + " bytes");
    // Whole chunks already looked at stay as they were: the check goes on after them, so that a
    // peer sending a byte at a time costs the reading thread no more than its bytes.
    size_t pos = out->checked;
    while (pos < size) {
        CvChunkHead head;
        const int found = CvFindChunk(bytes, size, pos, &head);
        if (found < 0)
            return refuse("a broken chunk (a length above " + std::to_string(kCvChunkMaxPayload) + " bytes or a bad number)");
        if (found == 0)
            break;
        if (out->parts == kCvCourierMostChunks)
            return refuse("more than " + std::to_string(kCvCourierMostChunks) + " chunks");
        if (head.tag == CV_MSG_HOST && head.level == 0 && head.length >= 4) {
            const uint8_t* p = bytes + head.payload;
            const int32_t slot = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                                      (uint32_t{p[2]} << 8) | uint32_t{p[3]});
            const auto* name = reinterpret_cast<const char*>(p + 4);
            out->sender = SenderText(slot, name, strnlen(name, head.length - 4));
        }
        pos = head.payload + head.length;
        out->checked = pos;
        ++out->parts;
    }
    if (ended && pos < size)
        return refuse("the message was cut short");
}

int CvTransferEngine::Dispatch(CvIO* stream, void* user) {
    // The connection hands the message on read whole, once every connection accepted before its
    // own has been handled, so a peer's messages are handled in the order it sent them, each once
    // (an export's raise before its document, a request before the next change).
    EngineUse use(user);
    CvTransferEngine* engine = use.Get();
    if (use.NotOpened() && stream) {
        // Its sender was told it was taken: it is not lost without a word.
        CvDebugLog(("CvCourier: a message taken while the courier was being made was not handled: the courier was "
                    "not opened within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kOpenWait).count()) + " s\n")
                       .c_str());
    }
    if (!engine || !stream)
        return 0;
    stream->SetTimeout(4000);  // for a stream given directly; a connection's message is all here
    stream->SetFailOnShortRead(1);
    CvChunkReader reader(stream);
    if (!stream->IsOpen() || !reader.NextChunk(0))
        return 0;
    do {
        engine->HandleMessage(reader);
        stream->SetTimeout(0);
        stream->SetFailOnShortRead(0);
        // A handler that read its items stopped at the next message, which NextChunk hands back.
    } while (stream->IsOpen() && reader.NextChunk(0));
    return 0;
}

int CvTransferEngine::HandleMessage(CvChunkReader& reader) {
    switch (reader.GetTag()) {
    case CV_MSG_APCM: return OnAPCM(reader);
    case CV_MSG_DCCH: return OnDCCH(reader);
    case CV_MSG_DCRQ: return OnDCRQ(reader);
    case CV_MSG_DCUP: return OnDCUP(reader);
    case CV_MSG_EXPT: return OnEXPT(reader);
    case CV_MSG_HOST: return OnHOST(reader);
    }
    return 0;  // another tag: skipped with its items
}

int CvTransferEngine::OnPeerEvent(int appeared, NameServiceEntry* peer, void* user) {
    EngineUse use(user);
    CvTransferEngine* engine = use.Get();
    if (!engine || !peer)
        return 0;
    return appeared ? engine->courier_->PeerAppeared(*peer) : engine->courier_->PeerGone(*peer);
}

int CvTransferEngine::OnHOST(CvChunkReader& reader) {
    const int32_t index = reader.ReadInt32();
    const CvString name = reader.ReadText8();
    reader.SetSender(index, name.Text());
    return 1;
}

int CvTransferEngine::OnAPCM(CvChunkReader& reader) {
    if (reader.ReadText8() == "::WindowToFront()")
        courier_->WindowToFront();
    return 1;
}

int CvTransferEngine::OnEXPT(CvChunkReader& reader) {
    const UIString document = reader.ReadWideText();
    const UIString path = reader.ReadWideText();
    CvMutexLocker lock(mutex_);
    courier_->ImportFile(path, document);
    return 1;
}

// An answer that did not reach the peer that asked for it is told where the user looks, as one line
// in the debug log (standard error unless a debugger takes it): the peer waits for it, and nothing
// else will say why. The document's name is the peer's, and so is the name its slot holds, which
// the reason gives: both are shown escaped.
static int AnswerSent(int sent, const char* what, const UIString& document, const std::string& why) {
    if (sent)
        return 1;
    CvDebugLog((std::string("CvCourier: the ") + what + " for \"" +
                printable::Line(document.Text() ? document.Text() : "", printable::Quotes::kEscaped) +
                "\" was not delivered: " + printable::Line(why) + "\n")
                   .c_str());
    return 0;
}

int CvTransferEngine::OnDCUP(CvChunkReader& reader) {
    const UIString document = reader.ReadWideText();
    const int32_t request = reader.ReadInt32();
    int32_t items = reader.ReadItemFlags();
    int32_t out_value = 0;  // the courier's to use; it does not travel
    if (!courier_->AcceptUpdate(document, items, out_value))
        return 1;
    int32_t sender = 0;
    reader.GetSender(&sender, nullptr);
    UIString path;
    if (!CvGetTransferPath(path))
        return 0;
    std::string why_not;
    return AnswerSent(SendDCRQ(sender, document.Text(), path.Text(), items, request, &why_not), "request", document,
                      why_not);
}

bool CvTransferEngine::SavedFileIsCurrent(const UIString& path, int32_t stamp) {
    const auto it = saved_.find(path);
    struct stat st;
    if (it == saved_.end() || it->second.stamp != stamp || !StatRegular(path, &st))
        return false;
    const SavedFile& f = it->second;
    return f.device == st.st_dev && f.inode == st.st_ino && f.size == st.st_size &&
           f.mtime.tv_sec == st.st_mtim.tv_sec && f.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

int CvTransferEngine::OnDCRQ(CvChunkReader& reader) {
    const UIString document = reader.ReadWideText();
    const UIString path = reader.ReadWideText();
    const int32_t request = reader.ReadInt32();
    const int32_t items = reader.ReadItemFlags();
    int32_t sender = 0;
    reader.GetSender(&sender, nullptr);

    bool saved = false;
    {
        CvMutexLocker lock(mutex_);
        MediaProject* project = courier_->GetMediaProject(document, items, 0, request);
        CvScene* scene = project ? project->GetNextScene(nullptr) : nullptr;
        if (!scene)
            return 0;
        // An unchanged project whose file is still the one saved last needs no new save. The stamp
        // is recorded only once a save has worked, so a failed save is tried again next time.
        const int32_t stamp = project->GetChangeStamp();
        saved = SavedFileIsCurrent(path, stamp);
        if (!saved) {
            const char* options = (items & CV_ITEMS_IMAGES) ? "AbsolutePaths=1" : "AbsolutePaths=1 SaveImages=0";
            struct stat st;
            saved = CvSaveTransferFile(scene, path, options, "Saving transfer data...") == 1 && StatRegular(path, &st);
            if (saved)
                saved_[path] = {stamp, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
            else
                CvDebugLog(("CvCourier: the requested document could not be saved: " +
                            printable::Line(SceneIOGetLastError()) + "\n")
                               .c_str());
        }
    }
    // Announcing a file that was not written would hand the peer a stale or missing scene.
    if (!saved)
        return 0;
    std::string why_not;
    return AnswerSent(SendDCCH(sender, document.Text(), path.Text(), items, &why_not), "changed document", document,
                      why_not);
}

int CvTransferEngine::OnDCCH(CvChunkReader& reader) {
    const UIString document = reader.ReadWideText();
    const UIString path = reader.ReadWideText();
    const int32_t items = reader.ReadItemFlags();
    std::string why;
    {
        // One change at a time: a second one waits here instead of being dropped, so no change
        // the user made in the application is lost.
        CvMutexLocker lock(mutex_);
        std::unique_ptr<MediaProject> project = CvLoadTransferFile(path, "Retrieving updated items...", &why);
        if (project) {
            courier_->DocumentChanged(std::move(project), document, items, 0);
            return 1;
        }
    }
    // Told with the mutex released: a host that waits for its user here holds up no other change.
    courier_->ChangedFileNotLoaded(document, path, why);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Sending

std::unique_ptr<CvIO> CvTransferEngine::OpenPeer(const char* application, int32_t slot, bool refuse_own_name,
                                                std::string* peer_name) {
    NameService* names = NameService::Instance();
    *peer_name = application ? application : "the peer in slot " + std::to_string(slot);
    if (!names)
        return nullptr;
    if (application) {
        slot = names->FindByName(application, 0);
        if (slot < 0)
            return nullptr;
    }
    NameServiceEntry peer;
    if (!names->ReadEntry(&peer, slot))
        return nullptr;
    const CvString name = peer.GetName();
    *peer_name = std::string(name.Text() ? name.Text() : "") + " (slot " + std::to_string(slot) + ")";
    if (refuse_own_name) {
        CvString own;
        connection_->GetOwnName(&own);
        if (CvString::Equals(peer.GetName(), own))
            return nullptr;
    }
    return connection_->OpenStreamToPeer(peer);
}

template <class Write>
int CvTransferEngine::SendTo(const char* application, int32_t slot, bool with_host, std::string* why, Write write,
                             bool* reached) {
    std::string peer;
    const auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return 0;
    };
    errno = 0;
    std::unique_ptr<CvIO> stream = OpenPeer(application, slot, /*refuse_own_name=*/!application, &peer);
    // A peer that takes the connection and resets it at once is there, but refuses what it cannot
    // read now (a flood: more connections than it reads at once).
    if (!stream)
        return fail(peer + (errno == ECONNRESET ? " refused the connection: it is too busy"
                                                : " is not running or cannot be reached"));
    CvChunkWriter writer(stream.get());
    if (with_host) {
        int own_index = 0;
        CvString own_name;
        connection_->GetOwnIndex(&own_index);
        connection_->GetOwnName(&own_name);
        if (!WriteHOST(writer, own_name.Text(), own_index))
            return fail("the message to " + peer + " could not be written");
    }
    // Unflushed bytes are dropped with the stream, so a refused message sends nothing.
    if (!write(writer))
        return fail("the message to " + peer + " could not be written");
    if (!stream->Flush())
        return fail("the connection to " + peer + " broke while the message was sent");
    // Sent is not yet delivered: the peer may still drop it (it stalled, it is flooded, it is being
    // stopped), so the sender waits until the peer has read it whole and checked it, and says so.
    std::string not_taken;
    bool waited_out = false;
    if (!ConnectionAwaitReceipt(stream.get(), &not_taken, &waited_out)) {
        // A reset says only that this connection was dropped; a peer that never answers is there.
        if (reached && waited_out)
            *reached = true;
        return fail(peer + " " + not_taken);
    }
    return 1;
}

int CvTransferEngine::SendAPCM(const char* application, const char* command, std::string* why, bool* reached) {
    if (!application)
        return 0;
    return SendTo(
        application, 0, false, why, [&](CvChunkWriter& w) { return WriteAPCM(w, command); }, reached);
}

int CvTransferEngine::SendEXPT(const char* application, const char* document, const char* path, std::string* why) {
    if (!application || !CvCourierTextsFit(document, path))
        return 0;
    return SendTo(application, 0, false, why, [&](CvChunkWriter& w) { return WriteEXPT(w, document, path); });
}

int CvTransferEngine::SendDCUP(const char* application, const char* document, int32_t request, int32_t items,
                               std::string* why) {
    if (!application || !CvCourierTextsFit(document))
        return 0;
    return SendTo(application, 0, true, why,
                  [&](CvChunkWriter& w) { return WriteDCUP(w, document, request, items); });
}

int CvTransferEngine::SendDCCH(int32_t slot, const char* document, const char* path, int32_t items, std::string* why) {
    if (!CvCourierTextsFit(document, path))
        return 0;
    return SendTo(nullptr, slot, true, why, [&](CvChunkWriter& w) { return WriteDCCH(w, document, path, items); });
}

int CvTransferEngine::SendDCRQ(int32_t slot, const char* document, const char* path, int32_t items, int32_t request,
                               std::string* why) {
    if (!CvCourierTextsFit(document, path))
        return 0;
    return SendTo(nullptr, slot, true, why,
                  [&](CvChunkWriter& w) { return WriteDCRQ(w, document, path, items, request); });
}
