// The engine's picture factories installed for one test and put back as they were when it ends:
// a test of the 3D view that expects none (a note's label is then not drawn) may run after it.
#pragma once

#include "ox_api_object.h"
#include "ox_pictures.h"
#include "ox_scenelink.h"

class ScopedPictureHooks {
public:
    ScopedPictureHooks()
        : fromDib_(OxSetPictureFromDibHook(nullptr)),
          loadFile_(OxSetLoadPictureFileHook(nullptr)),
          create_(OxSetCreatePictureHook(nullptr)) {
        OxInstallPictureHooks();
    }
    ~ScopedPictureHooks() {
        OxSetPictureFromDibHook(fromDib_);
        OxSetLoadPictureFileHook(loadFile_);
        OxSetCreatePictureHook(create_);
    }
    ScopedPictureHooks(const ScopedPictureHooks&) = delete;
    ScopedPictureHooks& operator=(const ScopedPictureHooks&) = delete;

private:
    OxPictureFromDibFn fromDib_;
    OxLoadPictureFileFn loadFile_;
    OxCreatePictureFn create_;
};
