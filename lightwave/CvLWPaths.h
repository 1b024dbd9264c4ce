// Where the bridge and the paint application meet: the exchange folder named in the registry, the
// exchange and correspondence files in it, the log file whose name tells the application which
// exchange file a request is about, and the path list the application writes back.
//
// The folder is shared with another program, so it must be this user's and closed to others: a
// folder owned by someone else, or one others may write, is refused rather than written into.
#pragma once

#include <cstdint>
#include <string>

/// The registry key of the paint application's folders (under HKEY_CURRENT_USER).
inline constexpr const char* kCvLWDirectoriesKey = "Software\\Corvane\\Tessara\\Directories";

/// Reads the string value `value` of kCvLWDirectoriesKey whole, whatever its length; the key is
/// opened for reading only. 1 with out set; 0 (out untouched) when the key or value is missing.
[[nodiscard]] int CvLWReadDirectoryValue(const char* value, std::string* out);

/// Removes trailing '\\' and '\n' characters.
void CvLWTrimPath(std::string& text);

/// The id of an exchange file name: for every byte, taken as a signed char and sign-extended,
/// h = rotate-right-by-9(h XOR byte), from h = 0.
uint32_t CvLWLogId(const char* name);

/// The exchange folder: "Temp Directory" of kCvLWDirectoriesKey, trimmed, '\\' read as '/'. A
/// missing folder is made with mode 0700; an existing one must be a folder of this user that
/// nobody else may write. 1 with out set; 0 with error set (out untouched).
[[nodiscard]] int CvLWGetTempDirectory(std::string* out, std::string* error);
/// The log folder, "TSRALOG" in the exchange folder. 1 or 0 as CvLWGetTempDirectory.
[[nodiscard]] int CvLWGetLogDirectory(std::string* out, std::string* error);

/// The exchange file `name` in the exchange folder. An empty name gives "maya.tsr" in the private
/// per-user folder without reading the registry. On failure out holds that default, error the
/// reason, and the result is 0.
[[nodiscard]] int CvLWGetExchangeFilePath(const char* name, std::string* out, std::string* error);
/// As CvLWGetExchangeFilePath, with the name's extension replaced by (or, without one, extended
/// with) ".cor"; the default is "maya.cor".
[[nodiscard]] int CvLWGetCorrespondenceFilePath(const char* name, std::string* out, std::string* error);

/// Writes the log file of the exchange file `name`: "<log folder>/<id>.log" holding the name and a
/// line end, mode 0600, through a temporary file beside it. The log folder is made (0700) when
/// missing and must otherwise be a folder of this user closed to others; a log file that is not a
/// regular file (a planted link) is refused. id receives CvLWLogId(name) in every case. 1, or 0
/// with error set and nothing written.
[[nodiscard]] int CvLWOpenLogFile(uint32_t* id, const char* name, std::string* error);

/// The path list that belongs to an exchange file: its extension replaced by "tsrpaths".
std::string CvLWPathListFile(const std::string& path);

/// Deletes the path list of `path`. 1 when it is gone (or was never there); 0 with error set when
/// it could not be removed.
[[nodiscard]] int CvLWRemoveFile(const std::string& path, std::string* error);
