// Saving through a temporary file: the writer fills a new file beside the target, which replaces
// the target only when everything was written, so a failed save never damages an existing file.
#pragma once

#include <functional>
#include <string>

class CvIO;
class UIString;

/// Creates a temporary file in path's folder, opens it as a CvIO in CVIO_CREATE mode and calls
/// write(io). When write returns 1 and the data reach the file (flush checked), the temporary file
/// takes path's name (keeping the permissions of a file it replaces); otherwise it is removed and
/// path is untouched. Returns write's result, or 0 when the temporary file could not be made,
/// flushed or renamed; error (when not null) then names the problem.
[[nodiscard]] int CvSaveThroughTemporary(const UIString& path, const std::function<int(CvIO&)>& write,
                                         std::string* error);
