// libFuzzer target of the LightWave scene reader: every input is imported through the plug-in's
// scene callback from an engine memory stream into a fresh scene, as the engine imports a file.
// A memory stream has no folder, no content folder is set and nobody is asked, so every object the
// scene names stays an empty mesh: the target exercises the scene text alone. The engine runs in
// this process, started once without plug-ins, with a registry file and folders of its own in a
// private temporary folder. Built only with CORVANE_FUZZ=ON under clang; scripts/fuzz-plugins.sh
// runs it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "lwo_entry.h"
#include "lwo_module.h"
#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_text.h"

namespace {

// The engine, started on the first input; null when it cannot be.
OX_API* Engine() {
    static OX_API* api = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/lws-fuzz-XXXXXX";
        if (!mkdtemp(folder.data()))
            return static_cast<OX_API*>(nullptr);
        setenv("CORVANE_REGISTRY_FILE", (folder + "/registry").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
        mkdir((folder + "/plugins").c_str(), 0700);
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\LwsFuzz");
        OxSetMainThread();
        const std::u16string plugins = OxToWide(folder + "/plugins");
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = plugins.c_str();
        auto* started = reinterpret_cast<OX_API*>(InitVistara3D(&init));
        LwoSetApi(started, nullptr);
        if (started) {
            started->SetOptionInt(&kLwsTypeId, "propmt0", 0);
            started->SetOptionInt(&kLwsTypeId, "prompt2", 0);
        }
        return started;
    }();
    return api;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OX_API* api = Engine();
    if (!api || size > 0x7FFFFFFF)
        return 0;
    ox_IOSTREAM* in = api->OpenStream(nullptr, nullptr, 0x303);  // a new growable memory stream
    ox_SCENE* scene = ox_SCENE::Create();
    if (in && scene && in->Write(data, static_cast<int>(size)) == static_cast<int>(size) && in->Seek(0, 0) == 0) {
        LwsFormatCallback(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
        scene->UpdateMeshes();
    }
    if (scene)
        scene->Release();
    if (in)
        in->Release();
    return 0;
}
