// Shared by the LightWave plug-in's benchmarks: the plug-in their engines load, its type callbacks,
// and timed reads through a callback and through Assimp.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_engine.h"
#include "lwo_module.h"
#include "ox_filetype.h"
#include "ox_objects.h"
#include "ox_scene.h"

#ifdef CORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

/// The callback of the type the plug-in registered under id; null when there is none.
inline OxFileTypeHandler TypeHandler(OX_API* api, const GUID& id) {
    ox_FILETYPE type{};
    return api && api->GetTypeInfo(&id, &type) ? type.handler : nullptr;
}

/// The scene type's callback, its prompts while reading switched off; null when the plug-in did not
/// register the type.
inline OxFileTypeHandler SceneHandler(OX_API* api) {
    OxFileTypeHandler handler = TypeHandler(api, kLwsTypeId);
    if (handler) {
        api->SetOptionInt(&kLwsTypeId, "propmt0", 0);
        api->SetOptionInt(&kLwsTypeId, "prompt2", 0);
    }
    return handler;
}

/// Reads path through the callback of the type given (the scene type's with its prompts off) into
/// a fresh engine scene once per iteration (opening the file, making the scene and the check
/// timed; freeing them not). whole(read, scene) says whether a read came in whole; when one did
/// not, or the plug-in did not register the type, the benchmark reports failure.
template <class Whole>
void TimeCallbackReads(benchmark::State& state, OX_API* api, const GUID& type, const std::string& path,
                       const char* failure, Whole whole) {
    const bool scene = &type == &kLwsTypeId;
    const OxFileTypeHandler handler = scene ? SceneHandler(api) : TypeHandler(api, type);
    if (!handler) {
        state.SkipWithError(scene ? "the plug-in did not register its scene type"
                                  : "the plug-in did not register its type");
        return;
    }
    for (auto _ : state) {
        ox_IOSTREAM* in = api->OpenStreamA(nullptr, path.c_str(), 0x901);
        ox_SCENE* read = api->LoadSceneA(nullptr, 0);
        const int result = handler(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(read), 0, 1);
        benchmark::DoNotOptimize(result);
        if (!whole(result, read))
            state.SkipWithError(failure);
        state.PauseTiming();
        in->Release();
        read->Release();
        state.ResumeTiming();
    }
}

#ifdef CORVANE_HAVE_ASSIMP
/// The peer's side: path read through Assimp's importer without post-processing once per
/// iteration (freeing the scene not timed); a read without meshes reports failure.
inline void TimeAssimpReads(benchmark::State& state, const std::string& path, const char* failure) {
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        benchmark::DoNotOptimize(scene);
        if (!scene || scene->mNumMeshes == 0)
            state.SkipWithError(failure);
        state.PauseTiming();
        importer.FreeScene();
        state.ResumeTiming();
    }
}
#endif
