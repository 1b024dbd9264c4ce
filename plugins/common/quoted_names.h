// Names as the plug-ins' warnings list them.
#pragma once

#include <string>
#include <vector>

/// Names in double quotes, separated by commas; a long list is cut short ("and N more").
[[nodiscard]] std::string QuotedNames(const std::vector<std::string>& names);
