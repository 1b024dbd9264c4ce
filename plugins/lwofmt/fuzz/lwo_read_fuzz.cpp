// libFuzzer target of the LightWave object reader: every input is imported through the plug-in's
// format callback from an engine memory stream into a fresh scene, as the engine imports a file,
// and the scene's meshes are then prepared as the view prepares them. Inputs of odd length are read
// with "breakobject" on, so meshes are split by material as well. The engine runs in this process
// (fuzz_engine.h). Built only with CORVANE_FUZZ=ON under clang; scripts/fuzz-plugins.sh runs it.
#include <cstddef>
#include <cstdint>

#include "fuzz_engine.h"
#include "lwo_entry.h"
#include "lwo_module.h"
#include "ox_api.h"
#include "ox_objects.h"
#include "ox_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OX_API* api = FuzzEngine("lwo-fuzz", "Software\\Corvane Ltd\\LwoFuzz", [](OX_API* started) {
        LwoSetApi(started, nullptr);
    });
    if (!api)
        return 0;
    api->SetOptionInt(&kLwoTypeId, "breakobject", static_cast<int>(size & 1));
    FuzzReadIntoScene(api, data, size, [](ox_IOSTREAM* in, ox_SCENE* scene) {
        LwoFormatCallback(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
        scene->UpdateMeshes();
    });
    return 0;
}
