// Saving through a temporary file: the writer fills a new file beside the target, which replaces
// the target only when everything was written, so a failed save never damages an existing file.
#pragma once

#include <functional>
#include <string>

class CvIO;
class UIString;

/// Creates a temporary file in path's folder by the one save rule (platform/savefile: created
/// exclusively, written through its own descriptor, leftovers of killed saves removed), opens it as
/// a CvIO in CVIO_CREATE mode and calls write(io). When write returns 1 and the data reach the disk
/// (flush and fsync checked), the temporary file takes path's name, keeping the mode of a file it
/// replaces (a symlinked path: the file it names is replaced); otherwise it is removed and path is
/// untouched. A path the user may not write is refused before write is called. Returns write's
/// result, or 0 when the temporary file could not be made, written or renamed; error (when not
/// null) then names the problem.
[[nodiscard]] int CvSaveThroughTemporary(const UIString& path, const std::function<int(CvIO&)>& write,
                                         std::string* error);
