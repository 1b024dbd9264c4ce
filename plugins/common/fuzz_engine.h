// For the format plug-ins' fuzz targets: the engine an input is read into, started once in the
// fuzzing process without plug-ins, with a registry file and folders of its own in a private
// temporary folder (as the benchmarks start theirs), and the input handed to the reader in an
// engine memory stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_engine.h"
#include "ox_api.h"
#include "ox_objects.h"
#include "ox_scene.h"

/// The engine, started on the first call in $TMPDIR/<name>-XXXXXX with the settings key given and
/// then handed to the plug-in by `attach`; null when it cannot be started. A fuzz target is a
/// program of its own with one engine: later calls return that engine, whatever they pass.
inline OX_API* FuzzEngine(const char* name, const char* settingsKey, void (*attach)(OX_API*)) {
    static std::string folder;
    static OX_API* const api = [&] {
        OX_API* started = StartBenchEngine(name, {}, settingsKey, &folder);
        // The fuzzer ends the process with exit(): its folder goes with it.
        std::atexit([] {
            std::error_code ec;
            if (!folder.empty())
                std::filesystem::remove_all(folder, ec);
        });
        if (started)
            attach(started);
        return started;
    }();
    return api;
}

/// A new growable engine memory stream holding the bytes given, at its start; null when it cannot
/// be made or the bytes do not fit a stream (2 GiB or more).
inline ox_IOSTREAM* FuzzMemoryStream(OX_API* api, const void* data, size_t size) {
    if (size > 0x7FFFFFFF)
        return nullptr;
    ox_IOSTREAM* stream = api->OpenStream(nullptr, nullptr, 0x303);
    if (stream && (stream->Write(data, static_cast<int>(size)) != static_cast<int>(size) || stream->Seek(0, 0) != 0)) {
        stream->Release();
        return nullptr;
    }
    return stream;
}

/// Reads the input as the engine imports a file: `read(stream, scene)` gets a memory stream holding
/// it and a fresh scene, both released afterwards. Nothing is read when either cannot be made.
template <class Read>
void FuzzReadIntoScene(OX_API* api, const uint8_t* data, size_t size, Read read) {
    ox_IOSTREAM* in = FuzzMemoryStream(api, data, size);
    ox_SCENE* scene = ox_SCENE::Create();
    if (in && scene)
        read(in, scene);
    if (scene)
        scene->Release();
    if (in)
        in->Release();
}
