// The Maya build's courier: it builds the project of the current Maya scene when a document is
// exported or asked for, and keeps a project sent back for the update commands, which it has Maya
// run on its main thread through the command port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Courier.h"
#include "CvString.h"
#include "MediaProject.h"

/// How long a document request from a connection thread waits for Maya's main thread to build
/// the project.
inline constexpr int kCvMainThreadWaitMs = 30000;
/// The internal command (registered with the ten, not in the menu) that builds a requested
/// project on the main thread.
inline constexpr const char* kCvServeRequestCommand = "CvServeDocumentRequest";

class CvMayaCourier : public CvCourier {
public:
    explicit CvMayaCourier(const char* application);
    ~CvMayaCourier() override;

    /// The host courier factory bound into the Maya build.
    static CvCourier* Create(const char* application);

    /// On the main thread: builds the project of the current scene (empty when the document is
    /// not the current scene). On another thread: has the main thread build it (through the
    /// command port and kCvServeRequestCommand) and waits up to the main-thread limit; null when
    /// that passes or the plug-in unloads meanwhile. Requests and exports keep separate projects.
    MediaProject* GetMediaProject(const UIString& document, int32_t items, int selected_only, int32_t request) override;
    /// Tells the user, on standard error, that the changes of the document were not applied and
    /// why their file did not load.
    void ChangedFileNotLoaded(const UIString& document, const UIString& path, const std::string& why) override;
    /// Holds the project and has Maya run the update commands, each its own statement; only for
    /// the current scene (0 and nothing held or sent otherwise). No items: holds it and sends
    /// nothing. 0 also when a command could not be sent (one line on standard error and in the
    /// debug log names them; the project stays held).
    int DocumentChanged(std::unique_ptr<MediaProject> project, const UIString& document, int32_t items,
                        int32_t extra) override;
    int WindowToFront() override { return 1; }
    /// Loads the file into a new project that replaces the held one and has Maya run CvUpdateUVs.
    /// A file that does not load changes nothing. Returns 1.
    int LoadReceivedFile(const UIString& path) override;
    CvString GetHostName() const { return CvString("Maya"); }

private:
    std::unique_ptr<MediaProject> exported_;   // main-thread exports
    std::unique_ptr<MediaProject> requested_;  // document requests
};

/// Marks the calling thread as Maya's main thread (the plug-in entry and tests call it).
void CvMayaSetMainThread();
/// 1 on the thread CvMayaSetMainThread marked.
int CvMayaOnMainThread();
/// Builds the waiting document request on the main thread (the internal command's body).
void CvMayaServeDocumentRequest();
/// Ends every waiting document request at once and lets no later one wait (unload), until the
/// next CvMayaSetMainThread (load).
void CvMayaCancelDocumentRequests();
/// Sets the main-thread wait limit in milliseconds (tests); returns the previous one.
int CvMayaSetMainThreadWait(int ms);

/// The project sent back last, shared with the command that reads it; null when none is held.
std::shared_ptr<MediaProject> CvMayaHeldProject();
/// Replaces (or, with null, drops) the held project.
void CvMayaSetHeldProject(std::shared_ptr<MediaProject> project);
/// The document name of the current scene that exports carry (guarded copy).
UIString CvMayaCurrentSceneName();
void CvMayaSetCurrentSceneName(const UIString& name);
