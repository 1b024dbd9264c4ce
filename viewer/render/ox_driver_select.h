// Choosing, planting and releasing render drivers, the callbacks the engine plants in drivers made
// by plug-ins, and the detection of the video card's vendor.
#pragma once

#include "ox_driver.h"

/// The built-in driver's name.
constexpr char kOxBuiltInDriverName[] = "Kobalt (Z Buffer)";

/// Fills a driver slot with the driver of a name (null or "": the built-in one). A held driver of
/// that name (without regard to case) stays as it is; otherwise the held driver is released. A name
/// other than the built-in one is asked of OxCreateExtension; a driver that does not answer
/// kOxDriverVersion is released and logged as an error, and, as when nothing serves the name, the
/// built-in driver is selected. 1 on success; 0 only when no driver could be made.
int OxSelectDriver(ox_DRIVER** slot, const char* name);
/// The same under the wait cursor.
int OxSelectDriverWait(ox_DRIVER** slot, const char* name);
/// Drops the driver data of its scene, then releases the driver. 1; 0 for null.
int OxReleaseDriver(ox_DRIVER* driver);

/// The callbacks planted in drivers made by plug-ins (OxDriverWarningFn, OxDriverSettingFn).
intptr_t OxDriverLogWarning(const char* text);
int OxDriverQuerySetting(ox_SCENE* scene, int code);

/// What the scene offers drivers. Each may be null: nothing is done, and settings come from the
/// engine's defaults.
struct ox_SCENEDRIVERHOOKS {
    void (*ReleaseDriverData)(ox_SCENE* scene, int flags);  // drops driver data of pictures and materials
    void (*SetDriver)(ox_SCENE* scene, ox_DRIVER* driver);   // the scene's driver field
    int (*QuerySetting)(ox_SCENE* scene, int code);          // the scene's (null: default) settings record
};
void OxSetSceneDriverHooks(const ox_SCENEDRIVERHOOKS& hooks);
[[nodiscard]] const ox_SCENEDRIVERHOOKS& OxSceneDriverHooks();

/// Installs what the engine needs of the drivers: the scene's driver field behind Attach, the
/// release of the scene's driver data and the scene's render settings (each unless a hook is set
/// already), and the default driver that OX_API::LoadScene attaches to its scenes.
void OxInstallDriverHooks();

enum OxVideoVendor { kOxVendorUnchecked = 0, kOxVendorOther = 1, kOxVendorNVidia = 2, kOxVendorMatrox = 4 };
/// The vendor of the primary display adapter, else of the remembered "OpenGLVendor" text; 0 when
/// "Render" "NoCheckVendor" is set. A new card name is remembered in "VideoCard" and the vendor
/// text of the OpenGL configuration object in "OpenGLVendor".
int OxDetectVideoVendor();
/// kOxVendorNVidia or kOxVendorMatrox when the text names one (without regard to case), else 1.
int OxScanVendorText(const char* text);
