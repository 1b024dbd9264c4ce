// The 3ds max build's courier: it answers the applications' requests with the current selection,
// applies the UVs and materials they send back, and raises the 3ds max window. Whatever thread a
// request arrives on, the 3ds max work runs on the main thread (CvMaxMainThread.h).
#pragma once

#include "Courier.h"
#include "CvString.h"
#include "MediaProject.h"

#include <cstdint>
#include <memory>
#include <string>

class CvMaxCourier : public CvCourier {
public:
    explicit CvMaxCourier(const char* application);
    ~CvMaxCourier() override;

    /// The host courier factory bound into the 3ds max build; null when allocation fails.
    static CvCourier* Create(const char* application);

    /// The project of the document: the current selection when the document is CvMaxSceneName
    /// (compared as paths), else empty. Built on the main thread; a request from another thread
    /// that the main thread does not serve within the bound gets an empty project. A panel export
    /// and a request each keep their own project until the next of their kind. Never null unless
    /// memory runs out. Requests from other threads come one at a time, under the transfer
    /// engine's mutex. A request arriving while an export runs on the main thread waits for its
    /// end (within the bound); an export asked for on the main thread inside another one (from
    /// its message box) gets the empty project.
    MediaProject* GetMediaProject(const UIString& document, int32_t items, int selected_only, int32_t request) override;
    /// Applies the project's first scene on the main thread: UVs (item bit 0), materials with a
    /// bitmap reload (bits 1 and 2), and one complete redraw. 0 when the project has no scene or
    /// the main thread did not run the change within the bound; else 1. The caller's project is
    /// used until this returns and never after: a change the main thread has started is waited
    /// for to its end, also past the bound.
    int ApplyDocumentChange(MediaProject* project, const UIString& document, int32_t items, int32_t extra) override;
    /// Applies the project as ApplyDocumentChange does, keeping it alive while the main thread
    /// uses it.
    int DocumentChanged(std::unique_ptr<MediaProject> project, const UIString& document, int32_t items,
                        int32_t extra) override;
    /// Posts a message box to the main thread saying that the changes of the document were not
    /// applied and why their file did not load, and returns without waiting for it (see
    /// CvMaxPostToMainThread: a box still queued when the plug-in stops is dropped).
    void ChangedFileNotLoaded(const UIString& document, const UIString& path, const std::string& why) override;
    /// Restores the "3DSMAX" window when minimised and brings it to the top without leaving it
    /// topmost. Returns 1, also without such a window.
    int WindowToFront() override;
    /// "Max".
    void GetHostName(CvString& out) const;
    /// "material": the shaders of an export are 3ds max materials.
    const char* ShaderWord() const override;
    /// Loads the cv3 file and applies its UVs; *applied is set to 0. Returns 1.
    int ApplyReceivedFile(const UIString& path, int* applied);

private:
    int Apply(std::shared_ptr<MediaProject> project, int32_t items);

    std::unique_ptr<MediaProject> exported_;   // the panel's exports, on the main thread
    std::unique_ptr<MediaProject> requested_;  // the applications' requests, one at a time
};
