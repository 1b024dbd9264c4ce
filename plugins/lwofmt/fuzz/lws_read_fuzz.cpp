// libFuzzer target of the LightWave scene reader: every input is imported through the plug-in's
// scene callback from an engine memory stream into a fresh scene, as the engine imports a file.
// A memory stream has no folder, no content folder is set and nobody is asked, so every object the
// scene names stays an empty mesh: the target exercises the scene text alone. The engine runs in
// this process (fuzz_engine.h). Built only with CORVANE_FUZZ=ON under clang;
// scripts/fuzz-plugins.sh runs it.
#include <cstddef>
#include <cstdint>

#include "fuzz_engine.h"
#include "lwo_entry.h"
#include "lwo_module.h"
#include "ox_api.h"
#include "ox_objects.h"
#include "ox_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OX_API* api = FuzzEngine("lws-fuzz", "Software\\Corvane Ltd\\LwsFuzz", [](OX_API* started) {
        LwoSetApi(started, nullptr);
        started->SetOptionInt(&kLwsTypeId, "propmt0", 0);
        started->SetOptionInt(&kLwsTypeId, "prompt2", 0);
    });
    if (!api)
        return 0;
    FuzzReadIntoScene(api, data, size, [](ox_IOSTREAM* in, ox_SCENE* scene) {
        LwsFormatCallback(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
        scene->UpdateMeshes();
    });
    return 0;
}
