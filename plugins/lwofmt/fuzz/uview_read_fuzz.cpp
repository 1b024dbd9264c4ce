// libFuzzer target of the ".uv" texture coordinate reader: a fixed LightWave 5 object (three
// surfaces, a quad and a triangle) is read once per input into a fresh scene, then the input is read
// as its ".uv" file, numbered or keyword form, from an engine memory stream. Inputs of odd length
// go through the keyword reader directly. The engine runs in this process (fuzz_engine.h).
// Built only with CORVANE_FUZZ=ON under clang; scripts/fuzz-plugins.sh runs it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_engine.h"
#include "lwo_module.h"
#include "lwo_reader.h"
#include "ox_api.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OX_API* api = FuzzEngine("uview-fuzz", "Software\\Corvane Ltd\\UViewFuzz", [](OX_API* started) {
        LwoSetApi(started, nullptr);
    });
    if (!api)
        return 0;
    ox_SCENE* scene = ox_SCENE::Create();
    ox_IOSTREAM* object = FuzzMemoryStream(api, Object().data(), Object().size());
    ox_IOSTREAM* uv = FuzzMemoryStream(api, data, size);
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
