// The bridge's single entry point to the application link. The host adapter asks the courier to
// export a document to the paint or UV application, to launch or raise an application, or to send
// it a command; it derives its own courier, which answers the host operations below: build a
// media project of the host's selection, apply a received project, accept an update.
//
// The courier owns the transfer engine that carries the messages. Host operations are called on
// connection and peer threads; the base versions touch no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "UIString.h"

class CvTransferEngine;
class MediaProject;
class NameServiceEntry;

/// The transfer file's name in the transfer directory.
inline constexpr const char* kCvTransferFileName = "cvscene.cv3";
/// How long LaunchApplication waits for a started application to register, in milliseconds.
inline constexpr int kCvLaunchWaitMs = 30000;

class CvCourier {
public:
    /// Starts the courier services when needed, makes the transfer engine (which publishes this
    /// process under application_name) and becomes the process's courier. A second courier is a
    /// fatal error. Messages are handled from Open on, once the derived courier is complete.
    explicit CvCourier(const char* application_name);
    /// Stops and deletes the transfer engine. Delete a courier through CvDestroyCourier, which
    /// stops the engine while the derived courier is still whole.
    virtual ~CvCourier();
    CvCourier(const CvCourier&) = delete;
    CvCourier& operator=(const CvCourier&) = delete;

    // Host operations.
    /// The project of the named document's items, or null. It stays the courier's: callers use it
    /// and never delete it. The base stops the process with a fatal error: a host courier must
    /// answer it.
    virtual MediaProject* GetMediaProject(const UIString& document, int32_t items, int selected_only,
                                          int32_t request);
    /// Applies a received project to the named document; base 0.
    virtual int ApplyDocumentChange(MediaProject* project, const UIString& document, int32_t items, int32_t extra);
    /// A changed document arrived: ApplyDocumentChange, then the project is deleted; its result.
    virtual int DocumentChanged(std::unique_ptr<MediaProject> project, const UIString& document, int32_t items,
                                int32_t extra);
    /// A peer's changes of a document came in a file that does not load (reason: why); nothing was
    /// applied. The base tells the debug log only (done already); a host courier tells the user.
    /// Called on the connection thread, after the transfer engine's mutex is released.
    virtual void ChangedFileNotLoaded(const UIString& document, const UIString& path, const std::string& why);
    /// A document arrived to be imported; the base deletes the project and returns 0.
    virtual int ImportReceived(std::unique_ptr<MediaProject> project, const UIString& document);
    /// Loads the cv3 file at path (progress "Importing...") into a new project and hands it to
    /// ImportReceived. A file that is not a regular file or does not load is not passed on (0).
    virtual int ImportFile(const UIString& path, const UIString& document);
    /// A peer's slot became live, or stopped being live; base 1.
    virtual int PeerAppeared(const NameServiceEntry& peer);
    virtual int PeerGone(const NameServiceEntry& peer);
    /// A peer announced changed items of a document; items may be narrowed to those wanted. 1 asks
    /// for them (the base accepts all), 0 declines.
    virtual int AcceptUpdate(const UIString& document, int32_t& items, int32_t& out_value);
    /// A peer asked this process's window to come to the front; base 0.
    virtual int WindowToFront();
    virtual int LoadReceivedFile(const UIString& path);
    /// LoadReceivedFile(path).
    virtual int ForwardLoadReceivedFile(const UIString& path);

    /// Lets the engine hand messages and peer events to this courier's host operations; until
    /// then they wait. CvCreateCourier calls it; code that makes a courier itself calls it once
    /// the courier is constructed. Returns 1.
    int Open();

    /// The process's courier, or null.
    static CvCourier* Instance();

    /// Sends the command text to the live application of that name. 1 when it went out.
    int SendCommand(const char* application, const char* command);
    /// Builds the project of the document (GetMediaProject), saves its first scene as the transfer
    /// file (cv3, "AbsolutePaths=1", progress "Saving export data..."), launches or raises the
    /// application and tells it with EXPT to load the file. 1 when EXPT went out; 0 when there is
    /// no project, no scene, no private folder, a text of the scene is too long for the file
    /// (CvCv3LongTexts: nothing is saved), the save fails, the document's name or the file's path
    /// is too long for a message, or the application cannot be found, started or reached. The
    /// reason of every such failure is kept for the user (CvLastExportProblem).
    int Export(const char* application, const UIString& document, int32_t items, int selected_only, int32_t request);
    /// Asks a running application to come to the front (1), or finds a registered one (1), or
    /// starts its executable ("App:" meta path) and, with wait, polls the name service every 100 ms
    /// until it registers (1) or the launch limit passes (0). 0 when it cannot be started. An
    /// application whose listener is reached but does not take the raise is there but not
    /// answering: nothing is started (1).
    int LaunchApplication(const char* application, int wait);

    /// The word the host's user knows shaders by, in the messages of Export; base "shader".
    virtual const char* ShaderWord() const;

    CvTransferEngine* GetEngine() const { return engine_.get(); }
    /// Deletes the engine, waiting for handlers that still run. Used before the courier goes away.
    void StopEngine();

    /// Milliseconds LaunchApplication waits for a started application (kCvLaunchWaitMs unless
    /// changed, for tests). Returns the previous value.
    static int SetLaunchWaitLimit(int ms);

private:
    /// LaunchApplication; when it gives up, or the application did not take the raise, why (when
    /// not null) receives the reason as a phrase for the user ("Tessara is not running, and no
    /// installed Tessara was found to start", "Tessara (slot 2) did not take the message within
    /// 10000 ms").
    int LaunchApplication(const char* application, int wait, std::string* why);

    std::unique_ptr<CvTransferEngine> engine_;
};

/// The host adapter's courier factory, bound when the deliverable is built: the adapter defines it
/// once (the Maya build makes its Maya courier). Without an adapter, or when it makes none (null),
/// CvCreateCourier makes a plain CvCourier.
CvCourier* CvCreateHostCourier(const char* application_name);

/// When no courier exists: the host's courier for CvGetApplicationName(), else a plain CvCourier,
/// opened, and CvDestroyCourier registered as the shutdown callback "Courier2". Returns 1.
int CvCreateCourier();
/// Clears the process's courier, then stops its engine and deletes it. Returns 1.
int CvDestroyCourier();
/// The first call makes the process-wide NameService and Connection (each when absent) and
/// registers CvDestroyCourierServices as "Courier1"; later calls do nothing. Returns 1.
int CvCreateCourierServices();
/// Deletes the Connection, then the NameService, that CvCreateCourierServices made. Returns 1.
int CvDestroyCourierServices();

/// Why the last CvCourier::Export of the module sent nothing, whatever thread ran it, as a sentence
/// for the user: the texts too long for the transfer file, the reason its save failed, or what
/// else stopped it (no private folder, no scene, the application not found, started or reached).
/// Empty after an export that went out.
std::string CvLastExportProblem();

/// Export with all items to the named application through the process's courier; 0 without one.
int CvExportToApplication(const char* application, const UIString& document, int selected_only, int32_t request);
int CvExportToTessara(const UIString& document, int selected_only, int32_t request);
int CvExportToFlatmap(const UIString& document, int selected_only, int32_t request);

/// The transfer directory: the private per-user folder (with its trailing '/'). 1 with out set; 0
/// with out empty when the folder cannot be had (it exists but is not this user's directory).
int CvGetTransferDirectory(UIString& out);
/// The transfer directory + kCvTransferFileName; 0 with out empty as above.
int CvGetTransferPath(UIString& out);
