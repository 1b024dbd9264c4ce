// How the host bridges find programs and files on the machine: install paths of the applications
// and hosts from the registry, resource meta paths ("Tag:name") resolved below the base folder,
// and the start of an application's executable.
#pragma once

#include "UIString.h"
#include "windows.h"

/// The Maya version whose install key this build reads ("4.0", "4.5" or "3.0"). The core library
/// carries a weak definition that answers "4.0"; the Maya 4.5 and 3.0 entry code defines it again.
const char* CvBuildMayaVersion();

/// Reads a string value of at most 1024 bytes: out gets its text, or "" when the key or value
/// cannot be read. Returns 1.
int CvRegistryString(HKEY root, const char* key, const char* value, UIString& out);

/// Install path of a known application or host, compared case-sensitively:
///   "ExporterMaya"  Maya's install location (its Setup\InstallPath key);
///   "ExporterMax"   3ds max's application path;
///   "Tessara"       the paint application's executable, "Base Directory" of
///                   "Software\Corvane\Tessara\Directories" + "/Tessara";
///   "Flatmap"       the UV application's executable, "Base Directory" of
///                   "Software\Corvane Ltd\Flatmap\Directories" + "/Flatmap".
/// The two executables are given only when the file exists (its name matched case-insensitively
/// when needed). out is "" for any other name or when nothing was found. Returns 1.
int CvAppInstallPath(UIString& out, const char* name);

/// Sets the process-wide base path that meta paths resolve below. Returns 1.
int CvSetBasePath(const UIString& path);
/// Copy of the base path ("" until set).
UIString CvGetBasePath();

/// Sets the process-wide resource folder that resource meta paths resolve below, in place of the
/// base path: the folder with exactly one trailing '/' (trailing '/' and '\\' are replaced; "" sets
/// none, so the base path serves again). Any length. Returns 1.
int CvSetResourceDirectory(const UIString& folder);
/// Copy of the resource folder ("" until set).
UIString CvGetResourceDirectory();

/// Resolves a meta path into out and returns 1:
///   no ':'              "CvFileNameForMeta..Invalid MetaTag" + the meta path
///   "App:name"          CvAppInstallPath of the name
///   "BasePath:..."      the base path
///   "SimsGameData:..."  "" (these builds have no game-data folder)
///   a resource tag      base + folder + "/" + name + extension, base being the resource folder
///                       when one is set, else the base path ("ADG:x" is base + "Scripts/x.adg";
///                       a folder that starts with '/' is used without the base; the extension is
///                       left out for an empty name; "StringTable:n" names "ST_n" except
///                       "AuthoritativeStringList")
///   any other tag       "NO META RULE MATCHED... NO MERCY SHOWN", or, when
///                       CvBuildInvalidMetaTagText answers 1, "CvFileNameForMeta..Invalid MetaTag"
///                       + the meta path
int CvFileNameForMeta(UIString& out, const char* meta);

/// Starts the executable at path with no arguments, the caller's environment, its own folder as
/// working directory, a process group of its own, and no descriptor of the caller: standard input
/// is /dev/null, standard output and error go to "<name>.log" in the private folder (the name
/// without its extension; a new log each start), which the debug log names. Does not wait; the
/// child is reaped in the background when it ends. 1 when the process was started; 0 for an
/// empty path or when the system refuses.
int CvLaunchProcess(const UIString& path);
