// An engine of the test's own for the dotXSI plug-in: its registry file and settings key, and a
// plug-in folder.
#pragma once

#include "plugin_test_engine.h"
#include "xsi_module.h"

namespace xsitest {

inline constexpr const char* kSettingsKey = "Software\\Corvane Ltd\\XsifmtTest";

/// Starts the engine with the plug-ins of dir's folder "plugins"; its OX_API object or null.
inline OX_API* StartEngine(ScratchDir& dir) { return plugintest::StartEngine(dir, kSettingsKey); }

inline void StopEngine() { plugintest::StopEngine(); }

}  // namespace xsitest
