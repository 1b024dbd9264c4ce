// The application-mode name: one constant text per deliverable that says which kind of build it is
// ("ExporterMaya" in the Maya plug-ins, "ExporterMax" in the 3ds max plug-in). The shared code asks
// it whether it runs inside a host as an exporter, whether it is the UV application's build, and
// under which name it registers with the name service.
//
// The name comes from CvBuildAppMode. The core library carries a weak definition that answers
// "ExporterMaya"; a deliverable of another mode defines the function once in its entry code, and the
// linker takes that definition instead:
//
//     const char* CvBuildAppMode() { return "ExporterMax"; }
#pragma once

/// The build's mode name; see above. Never null.
const char* CvBuildAppMode();

/// The application-mode name of this build.
const char* CvGetAppMode();
/// 1 when the mode name begins with "Exporter" (bytes, case-sensitive), else 0.
int CvIsExporterMode();
/// The name the build registers under and names its courier with: the mode name, except that the
/// mode "ExporterTSRA" gives "Tessara".
const char* CvGetApplicationName();
/// 1 when the mode name is exactly "Flatmap", else 0.
int CvIsUVApplicationMode();

/// The rules above applied to a given mode name (null reads as ""), for code that reasons about
/// another build's mode.
int CvIsExporterModeName(const char* mode);
const char* CvApplicationNameForMode(const char* mode);
int CvIsUVApplicationModeName(const char* mode);
