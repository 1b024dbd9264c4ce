// libFuzzer target of the dotXSI reader: every input is imported through the plug-in's format
// callback from an engine memory stream into a fresh scene, as the engine imports a file. The
// engine runs in this process (fuzz_engine.h). Built only with CORVANE_FUZZ=ON under clang;
// scripts/fuzz-plugins.sh runs it.
#include <cstddef>
#include <cstdint>

#include "fuzz_engine.h"
#include "ox_api.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "xsi_entry.h"
#include "xsi_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OX_API* api = FuzzEngine("xsi-fuzz", "Software\\Corvane Ltd\\XsiFuzz", [](OX_API* started) {
        XsiSetApi(started, nullptr);
    });
    if (!api)
        return 0;
    FuzzReadIntoScene(api, data, size, [](ox_IOSTREAM* in, ox_SCENE* scene) {
        XsiFormatCallback(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
    });
    OxClearMessageLog();
    return 0;
}
