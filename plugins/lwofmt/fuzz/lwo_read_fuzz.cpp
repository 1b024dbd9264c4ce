// libFuzzer target of the LightWave object reader: an engine is started once with a private
// registry and an empty plug-in folder; every input is read from a memory stream into a fresh
// scene, which is then taken in as the viewer takes a loaded scene. Built only with CORVANE_FUZZ=ON
// under clang; scripts/fuzz-plugins.sh runs it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "lwo_module.h"
#include "lwo_reader.h"
#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_text.h"

namespace {

OX_API* StartEngine() {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("corvane-lwo-fuzz-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(root / "plugins", ec);
    setenv("CORVANE_REGISTRY_FILE", (root / "registry").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\LwofmtFuzz");
    OxSetMainThread();
    const std::u16string folder = OxToWide((root / "plugins").string());
    ox_INITW init{};
    init.size = sizeof init;
    init.pluginFolder = folder.c_str();
    auto* api = reinterpret_cast<OX_API*>(InitVistara3D(&init));
    LwoSetApi(api, nullptr);
    return api;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static OX_API* api = StartEngine();
    if (!api || size > 0x7FFFFFFF)
        return 0;
    ox_IOSTREAM* in = api->OpenStreamA(nullptr, nullptr, 0x303);
    ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
    if (in && scene) {
        in->Write(data, static_cast<int>(size));
        in->Seek(0, 0);
        {
            TLWOReader reader(in, scene);
            reader.Read();
            ox_LIST* meshes = reader.Meshes();
            for (int i = 0; meshes && i < meshes->GetCount(); ++i)
                if (auto* mesh = static_cast<ox_MESH*>(meshes->Get(i)))
                    mesh->SplitByMaterial();
        }
        scene->FlipCoordinateSystem(0xFFFF);
        scene->UpdateMeshes();
    }
    if (in)
        in->Release();
    if (scene)
        scene->Release();
    return 0;
}
