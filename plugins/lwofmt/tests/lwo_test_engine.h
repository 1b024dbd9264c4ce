// An engine of the test's own for the object and scene format plug-in: its registry file and
// settings key, and a plug-in folder.
#pragma once

#include "lwo_module.h"
#include "plugin_test_engine.h"

namespace lwotest {

inline constexpr const char* kSettingsKey = "Software\\Corvane Ltd\\LwofmtTest";

/// Starts the engine with the plug-ins of dir's folder "plugins"; its OX_API object or null.
inline OX_API* StartEngine(ScratchDir& dir) { return plugintest::StartEngine(dir, kSettingsKey); }

inline void StopEngine() { plugintest::StopEngine(); }

/// The engine started with the plug-in in its folder; type_ is the file type given.
class LwoEngineTest : public plugintest::PluginEngineTest {
protected:
    explicit LwoEngineTest(const GUID& typeId = kLwoTypeId)
        : PluginEngineTest(LWOFMT_PLUGIN, "Lwofmt.oxd", kSettingsKey, typeId) {}
};

}  // namespace lwotest
