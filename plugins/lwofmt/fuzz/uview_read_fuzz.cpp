// libFuzzer target of the ".uv" texture coordinate reader: a fixed LightWave 5 object (three
// surfaces, a quad and a triangle) is read once per input into a fresh scene, then the input is read
// as its ".uv" file, numbered or keyword form, from an engine memory stream. Inputs of odd length
// go through the keyword reader directly. The engine runs in this process as in lwo_read_fuzz.cpp.
// Built only with CORVANE_FUZZ=ON under clang; scripts/fuzz-plugins.sh runs it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "lwo_module.h"
#include "lwo_reader.h"
#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_text.h"

namespace {

OX_API* Engine() {
    static OX_API* api = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/uview-fuzz-XXXXXX";
        if (!mkdtemp(folder.data()))
            return static_cast<OX_API*>(nullptr);
        setenv("CORVANE_REGISTRY_FILE", (folder + "/registry").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
        mkdir((folder + "/plugins").c_str(), 0700);
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\UViewFuzz");
        OxSetMainThread();
        const std::u16string plugins = OxToWide(folder + "/plugins");
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = plugins.c_str();
        auto* started = reinterpret_cast<OX_API*>(InitVistara3D(&init));
        LwoSetApi(started, nullptr);
        return started;
    }();
    return api;
}

std::string U2(int v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string U4(uint32_t v) { return U2(static_cast<int>(v >> 16)) + U2(static_cast<int>(v & 0xFFFF)); }
std::string Chunk(const std::string& id, const std::string& body) {
    return id + U4(static_cast<uint32_t>(body.size())) + body + (body.size() & 1 ? std::string(1, '\0') : "");
}

// Three surfaces, four points, a quad of surface 1 and a triangle of surface 2.
const std::string& Object() {
    static const std::string object = [] {
        std::string points;
        for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f}) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            points += U4(bits);
        }
        const std::string body = Chunk("SRFS", std::string("Body\0\0Glass\0Tyre\0\0", 18)) + Chunk("PNTS", points) +
                                 Chunk("POLS", U2(4) + U2(0) + U2(1) + U2(2) + U2(3) + U2(1) + U2(3) + U2(0) + U2(1) +
                                                   U2(2) + U2(2));
        return "FORM" + U4(static_cast<uint32_t>(body.size() + 4)) + "LWOB" + body;
    }();
    return object;
}

ox_IOSTREAM* MemoryStream(OX_API* api, const void* data, size_t size) {
    ox_IOSTREAM* stream = api->OpenStream(nullptr, nullptr, 0x303);  // a new growable memory stream
    if (stream && (stream->Write(data, static_cast<int>(size)) != static_cast<int>(size) || stream->Seek(0, 0) != 0)) {
        stream->Release();
        return nullptr;
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OX_API* api = Engine();
    if (!api || size > 0x7FFFFFFF)
        return 0;
    ox_SCENE* scene = ox_SCENE::Create();
    ox_IOSTREAM* object = MemoryStream(api, Object().data(), Object().size());
    ox_IOSTREAM* uv = MemoryStream(api, data, size);
    if (scene && object && uv) {
        TLWOReader reader(object, scene);
        reader.Read();
        ox_LIST* meshes = reader.Meshes();
        auto* mesh = meshes && meshes->GetCount() > 0 ? static_cast<ox_MESH*>(meshes->Get(0)) : nullptr;
        if (mesh) {
            if (size & 1)
                reader.ReadUViewText(uv, mesh);
            else
                reader.ReadUViewStream(uv, mesh);
        }
    }
    if (uv)
        uv->Release();
    if (object)
        object->Release();
    if (scene)
        scene->Release();
    return 0;
}
