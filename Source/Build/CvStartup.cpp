/*
 * Registers the image, model and scene formats and the shutdown callbacks of the shared core, and
 * tears them down again; CvShutdownCore undoes the start by running those callbacks, then clears
 * the base path and cleans up sockets.
 */
#include "CvStartup.h"

#include "Courier.h"
#include "CvCommon.h"
#include "CvInstallPaths.h"
#include "ImageBMP.h"
#include "ImageIFF.h"
#include "ImageIO.h"
#include "ImageIOMisc.h"
#include "ImageJPEG.h"
#include "ImagePNM.h"
#include "ImageTIFF.h"
#include "ModelIO.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "SceneOBJ.h"
#include "Socket.h"

// Does nothing and succeeds, so its registration only gives the application data tree a named
// place in the shutdown order.
static int AppDataTreeDone() {
    return 1;
}

int CvStartupFormats() {
    ImageIORegisterAllFormats();
    ModelIOInitialize();
    RegisterSceneOBJ();
    RegisterSceneCV3();
    SceneIOInitialize();
    return 1;
}

int CvStartupAppDataTree() {
    CvRegisterShutdownCallback(&AppDataTreeDone, "Main application data tree (appData)");
    return 1;
}

int CvStartupCore() {
    CvStartupFormats();
    CvStartupAppDataTree();
    return 1;
}

int CvStartupCourier() {
    CvCreateCourier();
    return 1;
}

int CvShutdownCore() {
    CvRunShutdownCallbacks();
    // Empties the base path that the plug-in's start set.
    CvSetBasePath(UIString());
    CvSocketCleanup();
    CvDebugLog("MoraineQuit");
    return 1;
}
