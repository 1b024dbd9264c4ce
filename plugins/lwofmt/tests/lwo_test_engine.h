// An engine of the test's own: its registry file and settings key, and a plug-in folder.
#pragma once

#include <cstdlib>
#include <string>

#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_message.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "scratch_dir.h"
#include "win32_testing.h"

namespace lwotest {

/// Starts the engine with the plug-ins of dir's folder "plugins"; its OX_API object or null.
inline OX_API* StartEngine(ScratchDir& dir) {
    setenv("CORVANE_REGISTRY_FILE", dir.File("registry").c_str(), 1);
    setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
    win32test::ForgetRegistry();
    OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\LwofmtTest");
    OxSetMainThread();
    std::u16string folder = OxToWide(dir.File("plugins"));
    ox_INITW init{};
    init.size = sizeof init;
    init.pluginFolder = folder.c_str();
    return reinterpret_cast<OX_API*>(InitVistara3D(&init));
}

inline void StopEngine() {
    while (OxEngine().Started())
        DoneVistara3D();
    OxClearMessageLog();
    win32test::ForgetRegistry();
}

}  // namespace lwotest
