// The plug-in's entry and its two format callbacks, as the engine calls them.
#pragma once

#include <cstdint>

extern "C" {
/// The plug-in entry: 16 the interface version, 1 start (p1 OX_API, p2 module), 32 and 33 the
/// version text and description into a 512-unit wide buffer; 0 for every other command.
__attribute__((visibility("default"))) intptr_t OxDLLFunc(int command, void* p1, void* p2);
}

/// The object type's callback: code 1 reads a1 (stream) into a2 (scene), code 2 writes a2 to a1;
/// 1 done, 0 failed; other codes answer 0.
int LwoFormatCallback(intptr_t a1, intptr_t a2, intptr_t a3, int code);
/// The scene type's callback: code 1 reads a1 (stream) into a2 (scene), code 4 (a scene of the
/// type closes) forgets the folders picked for missing objects; other codes answer 0.
int LwsFormatCallback(intptr_t a1, intptr_t a2, intptr_t a3, int code);
