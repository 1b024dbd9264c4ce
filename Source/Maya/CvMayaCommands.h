// The plug-in's MEL commands: export to the paint or UV application, launch them, apply what came
// back, write an empty texture file, map NURBS patches, connect; and the internal command that
// builds a requested document on the main thread.
#pragma once

#include "UIString.h"

#include "maya/MFnPlugin.h"

struct CvMayaCommandEntry {
    const char* name;
    MCreatorFunction creator;
};

/// The ten commands in registration order, then the internal one; ended by a null name.
extern const CvMayaCommandEntry CvMayaCommandTable[];
/// The command names in the order the plug-in exit deregisters them; ended by null.
extern const char* const CvMayaCommandExitOrder[];

/// The current scene's name ("file -q -sn"), or "MayaUnsaveFile" and the next number for a scene
/// never saved; it becomes the current scene name.
UIString CvGetMayaSceneName();
/// Starts the commands' state afresh (plug-in load): no held project, no current scene name, the
/// unsaved-scene numbers from 0 again.
void CvMayaResetCommandState();
/// The transfer file the commands load when no project is held.
void CvMayaSetTransferPath(const UIString& path);
UIString CvMayaTransferPath();
