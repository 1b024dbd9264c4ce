// The LightWave bridge as a Modeler module: start-up and shut-down, the activation of its command
// server, the host services it acquires, its main panel with five buttons, the help panel, and
// the messages every button action shares.
//
// Everything runs on the host's user-interface thread; the module-wide state below is shared by
// all actions.
#pragma once

#include "lightwave/lwglobals.h"
#include "lightwave/lwmeshedit.h"
#include "lightwave/lwmodule.h"
#include "lightwave/lwpanel.h"

#include <cstdint>
#include <functional>

/// 0 no error, 1 the object must be saved first (or a surface look-up failed), 2 an action ended
/// by an exception or a fatal error. Each button action sets it to 0 before it starts.
extern int CvLWErrorState;

/// The host services the bridge uses, acquired at every activation.
struct CvLWGlobals {
    LWSurfaceFuncs* surfaces = nullptr;
    LWSceneObjectFuncs* sceneObjects = nullptr;
    LWChannelInfoFuncs* channelInfo = nullptr;
    LWTextureFuncs* textures = nullptr;
    LWStateQueryFuncs* query = nullptr;
    LWImageListFuncs* images = nullptr;
    LWPanelFuncs* panels = nullptr;
    LWMessageFuncs* messages = nullptr;
    LWMonitorFuncs* monitors = nullptr;
    LWSurfEdFuncs* surfaceEditor = nullptr;
};
CvLWGlobals& CvLWGlobal();

/// The version "Product Info" gave at the last activation.
struct CvLWProductVersion {
    int build = 0;
    int major = 0;
    int minor = 0;
};
const CvLWProductVersion& CvLWProduct();
/// Decodes a packed "Product Info" value: build (v >> 4) & 0xFFF, minor (v >> 16) & 0xF, major
/// (v >> 20) & 0xF.
CvLWProductVersion CvLWDecodeProductInfo(uintptr_t value);

/// The module's copy of the command local given to the last activation; every Modeler command and
/// mesh edit goes through it.
LWModCommand* CvLWCommand();

/// Start-up: reads "Resource Directory" of the paint application's key, makes it the resource
/// folder and loads the English string table. Without the value no table is loaded (every text is
/// its bracketed key). Always returns the non-null value 4.
void* CvLWStartup();
/// Shut-down: releases the string table and rewrites its key list, then runs the shut-down
/// callbacks (freeing the format registries the first activation made; the next activation
/// registers them again).
void CvLWShutdown(void* serverData);
/// The command server's activation: 1 for a version other than 3; otherwise registers the image
/// formats and the bridge's formats (once per module), acquires the globals, copies the local and
/// opens the main panel, and returns 0 (also when a global is missing: then no panel opens).
int CvLWActivate(int version, LWGlobalFunc global, void* local, void* serverData);
/// Requests the globals in their order; 1 when all were given, else 0 (the first missing one ends
/// the requests). Versions of the host other than 6 and 7 have no scene-object, channel or texture
/// services here, so they fail.
int CvLWAcquireGlobals(LWGlobalFunc global);
/// Opens the main panel "  version 1.0" with its five buttons and picture. Returns 1.
int CvLWOpenMainPanel();

// The buttons' event callbacks.
void CvLWPaintButton(LWControlID control, void* userData);
void CvLWRetrieveUVsButton(LWControlID control, void* userData);
void CvLWRetrieveTexturesButton(LWControlID control, void* userData);
void CvLWSurfaceEditorButton(LWControlID control, void* userData);
void CvLWHelpButton(LWControlID control, void* userData);

/// The panel picture: kCvLWPictureWidth x kCvLWPictureHeight pixels of red, green and blue bytes,
/// row by row; the first row is drawn at the bottom.
inline constexpr int kCvLWPictureWidth = 156;
inline constexpr int kCvLWPictureHeight = 200;
const uint8_t* CvLWPanelPicture();
/// The panel's user-draw callback: draws the picture. Returns 0.
int CvLWDrawPanelPicture(LWPanelID panel, void* userData, int mode);

/// Runs a button action: CvLWErrorState is set to 0, then the action runs inside a fatal-error
/// interception and a catch-all; a fatal error or exception ends only the action, sets
/// CvLWErrorState to 2 and shows the exception message.
void CvLWRunAction(const std::function<void()>& action);

// Messages made of string-table texts; each takes keys.
/// The information message with the texts of two keys (a null key gives an empty line).
void CvLWShowInfo(const char* key1, const char* key2);
/// The information message with two texts as they are.
void CvLWShowInfoText(const char* line1, const char* line2);
/// The OK/Cancel question: title and two lines. 0 when the user cancelled.
int CvLWAsk(const char* titleKey, const char* key2, const char* key3);
/// The waiting panel "Error" listing the texts of two keys.
void CvLWShowErrorPanel(const char* key1, const char* key2);
/// The exception message (LW_TSRA_Exception_line1 and _line2).
void CvLWShowException();
