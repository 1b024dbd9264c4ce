// What the writers of this folder know of a save through a temporary file (SafeSave.h).
#pragma once

#include "SafeSave.h"

#include <string>

/// The file a stream really writes to: when url is the temporary file of a CvSaveThroughTemporary
/// that runs on this thread, its target path; otherwise url itself. Writers that put a second
/// file beside their output (a material library beside a model) name it after this.
[[nodiscard]] std::string CvSaveTargetOf(const std::string& url);
