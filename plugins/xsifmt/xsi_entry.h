// The plug-in's entry and its format callback, as the engine calls them.
#pragma once

#include <cstdint>

extern "C" {
/// The plug-in entry: 16 the interface version, 1 start (p1 OX_API, p2 module), 32 and 33 the
/// version text and description into a 512-unit wide buffer; 0 for every other command.
__attribute__((visibility("default"))) intptr_t OxDLLFunc(int command, void* p1, void* p2);
}

/// The format callback of the dotXSI type: code 1 imports a1 (stream) into a2 (scene), code 2
/// exports a2 (scene) to a1 (stream); both answer 1 done, 0 failed. Other codes answer 0.
int XsiFormatCallback(intptr_t a1, intptr_t a2, intptr_t a3, int code);
