// Kernel helpers shared inside the stand-in.
#pragma once

#include <string>

#include "windows.h"

namespace win32 {

/// The private per-user folder "${TMPDIR:-/tmp}/corvane-<uid>/" with its trailing '/', created
/// with mode 0700 when missing. ERROR_SUCCESS, else ERROR_ACCESS_DENIED when the name is taken by
/// something that is not our own folder, or ERROR_PATH_NOT_FOUND.
DWORD PrivateTempFolder(std::string& folder);

}  // namespace win32
