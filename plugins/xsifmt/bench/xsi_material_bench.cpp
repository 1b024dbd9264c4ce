// Writes 10,000 generated materials (colours and powers drawn with a fixed seed, each with a diffuse
// texture file of its own; 100 when CORVANE_BENCH_SMALL is set) as realtime shader chains in a
// dotXSI file through the engine's save, and the same materials through Assimp's DirectX text
// exporter (Material templates with TextureFilename), the two taking turns round by round. The
// materials are those of one triangle each: one mesh whose faces each use their own material on our
// side, one mesh per material on Assimp's, which writes materials only with the meshes using them.
// Building the scenes is not timed; pictures are not exported (the file names are written as they are). At the end a
// summary prints both figures and the speed (Assimp's time over ours).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench_ratio.h"
#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_pictures.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "xsi_module.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#endif

namespace {

int MaterialCount() { return Small() ? 100 : 10000; }

struct Generated {
    float diffuse[3], specular[3], emissive[3], ambient[3];
    float alpha, power;
    std::string name, texture;
};

const std::vector<Generated>& Materials() {
    static const std::vector<Generated> materials = [] {
        std::vector<Generated> list;
        std::mt19937 random(2468);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f), power(1.0f, 128.0f);
        for (int i = 0; i < MaterialCount(); ++i) {
            Generated g{};
            for (float* colour : {g.diffuse, g.specular, g.emissive, g.ambient})
                for (int k = 0; k < 3; ++k)
                    colour[k] = unit(random);
            g.alpha = unit(random);
            g.power = power(random);
            g.name = "material" + std::to_string(i);
            g.texture = "texture" + std::to_string(i) + ".bmp";
            list.push_back(std::move(g));
        }
        return list;
    }();
    return materials;
}

// The engine that saves, with the plug-in and the collector's plug-in in its folder, a registry file
// and folders of its own in a private temporary folder.
BenchEngine& Engine() {
    return TheBenchEngine("xsi-material-bench", {kOxextPlugin, kXsifmtPlugin},
                          "Software\\Corvane Ltd\\XsiMaterialBench");
}

// The materials on the faces of one engine mesh; null without a picture to give them.
ox_SCENE* OurScene() {
    const std::vector<Generated>& list = Materials();
    const int n = static_cast<int>(list.size());
    ox_SCENE* scene = ox_SCENE::Create();
    TPicture* picture = OxNewPicture();
    if (!picture || !picture->Create(24, 4, 4)) {
        if (picture)
            picture->Release();
        scene->Release();
        return nullptr;
    }
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetName("faces");
    mesh->SetVertexCount(3 * n, 0);
    mesh->SetFaceCount(n, 3, 0);
    mesh->CreateFaceMaterials();
    for (int i = 0; i < n; ++i) {
        const Generated& g = list[static_cast<size_t>(i)];
        MATERIAL3D* m = scene->CreateMaterial();
        m->SetName(g.name.c_str());
        m->SetProperty(201, reinterpret_cast<intptr_t>(g.diffuse));
        m->SetProperty(202, reinterpret_cast<intptr_t>(g.specular));
        m->SetProperty(215, reinterpret_cast<intptr_t>(g.emissive));
        m->SetProperty(200, reinterpret_cast<intptr_t>(g.ambient));
        m->SetProperty(210, reinterpret_cast<intptr_t>(&g.alpha));
        m->SetProperty(224, reinterpret_cast<intptr_t>(&g.power));
        m->SetProperty(0x4008, reinterpret_cast<intptr_t>(g.texture.c_str()));
        m->SetProperty(0x400B, reinterpret_cast<intptr_t>(picture));
        for (int c = 0; c < 3; ++c) {
            mesh->vertices[3 * i + c] = ox_VECTOR{static_cast<float>(i), static_cast<float>(c == 1), static_cast<float>(c == 2)};
            mesh->faces[i][c] = 3 * i + c;
        }
        mesh->faceMaterials[i] = reinterpret_cast<uintptr_t>(m);
    }
    picture->Release();
    return scene;
}

#ifdef CORVANE_HAVE_ASSIMP
// The same materials, each on a mesh of its own, as an Assimp scene.
std::unique_ptr<aiScene> PeerScene() {
    const std::vector<Generated>& list = Materials();
    const unsigned n = static_cast<unsigned>(list.size());
    auto made = std::make_unique<aiScene>();
    aiScene& scene = *made;
    scene.mRootNode = new aiNode("root");
    scene.mNumMaterials = n;
    scene.mMaterials = new aiMaterial*[n];
    scene.mNumMeshes = n;
    scene.mMeshes = new aiMesh*[n];
    scene.mRootNode->mNumMeshes = n;
    scene.mRootNode->mMeshes = new unsigned[n];
    for (unsigned i = 0; i < n; ++i) {
        const Generated& g = list[i];
        auto* material = new aiMaterial();
        const aiString name(g.name), texture(g.texture);
        const aiColor4D diffuse(g.diffuse[0], g.diffuse[1], g.diffuse[2], g.alpha);
        const aiColor3D specular(g.specular[0], g.specular[1], g.specular[2]);
        const aiColor3D emissive(g.emissive[0], g.emissive[1], g.emissive[2]);
        material->AddProperty(&name, AI_MATKEY_NAME);
        material->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
        material->AddProperty(&specular, 1, AI_MATKEY_COLOR_SPECULAR);
        material->AddProperty(&emissive, 1, AI_MATKEY_COLOR_EMISSIVE);
        material->AddProperty(&g.power, 1, AI_MATKEY_SHININESS);
        material->AddProperty(&texture, AI_MATKEY_TEXTURE_DIFFUSE(0));
        scene.mMaterials[i] = material;
        auto* mesh = new aiMesh();
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        mesh->mNumVertices = 3;
        mesh->mVertices = new aiVector3D[3]{{static_cast<float>(i), 0, 0}, {static_cast<float>(i), 1, 0},
                                             {static_cast<float>(i), 0, 1}};
        mesh->mNumFaces = 1;
        mesh->mFaces = new aiFace[1];
        mesh->mFaces[0].mNumIndices = 3;
        mesh->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
        mesh->mMaterialIndex = i;
        scene.mMeshes[i] = mesh;
        scene.mRootNode->mMeshes[i] = i;
    }
    return made;
}
#endif

// Ours and Assimp's DirectX text exporter (where found) alternately, round by round.
void XsifmtMaterialsBesideAssimp(benchmark::State& state) {
    OX_API* api = Engine().api;
    if (!api) {
        state.SkipWithError("no engine");
        return;
    }
    api->SetOptionInt(&kXsiTypeId, "SaveAsVersion", 0);
    api->SetOptionInt(&kXsiTypeId, "TxtMaps", 0);
    ox_SCENE* scene = OurScene();
    if (!scene) {
        state.SkipWithError("no picture");
        return;
    }
    const std::string path = Engine().folder + "/materials.xsi";
    std::vector<BenchSide> sides = {{"ours", [&](SideClock& clock) { return SaveThroughEngine(clock, scene, kXsiTypeId, path); }}};
#ifdef CORVANE_HAVE_ASSIMP
    const std::unique_ptr<aiScene> peerScene = PeerScene();
    Assimp::Exporter exporter;
    const std::string peerPath = Engine().folder + "/materials.x";
    sides.push_back({"peer", [&](SideClock& clock) { return ExportThroughAssimp(clock, exporter, *peerScene, "x", peerPath); }});
#endif
    RunAlternately(state, sides);
    scene->Release();
}
BENCHMARK(XsifmtMaterialsBesideAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    RunBenchmarks(&argc, argv);
    PrintSecondsRatio("write of " + std::to_string(MaterialCount()) + " materials", "Xsifmt", "Assimp (DirectX text)",
                      "write");
    StopBenchEngine(Engine().folder);
    return 0;
}
