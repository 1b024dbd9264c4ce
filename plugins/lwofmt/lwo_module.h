// What the plug-in keeps for the whole time it is loaded (the engine's interface object, its own
// module, the identifiers of its two file types) and what one load on one thread passes from the
// scene reader down to the object reader.
#pragma once

#include "ox_api.h"

struct ox_PLUGIN;

/// The object type's id in the engine, and the key of all object options.
inline constexpr GUID kLwoTypeId = {0xE4E7E40D, 0xF5D2, 0x46EA, {0xA6, 0xFB, 0xF1, 0xCD, 0x27, 0xB5, 0x2A, 0xC7}};
/// The scene type's id, and the key of the scene options.
inline constexpr GUID kLwsTypeId = {0xCBE87BD6, 0x5BCE, 0x40EF, {0x94, 0xF6, 0x3A, 0x61, 0x49, 0xE4, 0x76, 0x9C}};
/// The icon groups of the two types.
inline constexpr GUID kLwoIconGroup = {0xDD6E342F, 0x33D4, 0x4E87, {0x80, 0x5A, 0x0E, 0xF4, 0xFC, 0x5C, 0xF0, 0x4A}};
inline constexpr GUID kLwsIconGroup = {0x802F02DB, 0xE9C3, 0x482B, {0x9E, 0x82, 0x57, 0x16, 0x7A, 0x42, 0x3C, 0xEA}};

/// The engine's interface object given with the start command; null before it.
OX_API* LwoApi();
/// Set by the start command (and by tests that drive the reader on an engine of their own).
void LwoSetApi(OX_API* api, HMODULE module);
HMODULE LwoModule();
ox_PLUGIN* LwoPluginRecord();

/// What the scene reader tells the object reader while it loads the objects of a scene. Each
/// loading thread has its own, so two loads never see each other's values.
struct LwoLoadContext {
    int sceneImport = 0;   // 1: the scene reader flips the whole scene itself afterwards
    int layerFilter = -1;  // the one LWO2 layer to load, -1 every layer
};
/// The calling thread's context.
LwoLoadContext& LwoLoad();

/// 1 when the calling thread's layer filter is negative or equals number.
int IsLayerWanted(int number);
