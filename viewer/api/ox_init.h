// The start-up record the viewer application hands to the engine, and the engine's entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows.h"

/// The start-up record, ANSI texts. Every text may be null (the engine's default); an empty text
/// counts as null. The engine writes its own module handle into `module` before reading anything.
struct ox_INIT {
    uint32_t size;              // must be sizeof(ox_INIT)
    uint32_t reserved;          // copied into the wide record, otherwise unread
    HKEY settingsRoot;          // null: HKEY_CURRENT_USER
    const char* settingsKey;    // null: "Software\Corvane Ltd\Folioset"
    const char* pluginFolder;   // null: the "PluginsFromOX" rule, else the application folder + "plugins/"
    const char* appFolder;      // null: the folder an earlier start set, else the engine library's
    HMODULE module;             // out: the engine library's module handle
    const char* language;       // base name of the language files; null: "eng"
    const uint8_t* hostId;      // null, or 16 bytes naming the host application (copied)
    uint32_t hostValue;         // kept with the host identifier
};

/// The same record with UTF-16 texts. Here an empty text is a value: an empty settings key is the
/// root key itself, an empty plug-in folder loads no plug-ins.
struct ox_INITW {
    uint32_t size;
    uint32_t reserved;
    HKEY settingsRoot;
    const char16_t* settingsKey;
    const char16_t* pluginFolder;
    const char16_t* appFolder;
    HMODULE module;
    const char16_t* language;
    const uint8_t* hostId;
    uint32_t hostValue;
};

static_assert(offsetof(ox_INIT, settingsRoot) == 8 && offsetof(ox_INIT, settingsKey) == 16 &&
              offsetof(ox_INIT, pluginFolder) == 24 && offsetof(ox_INIT, appFolder) == 32 &&
              offsetof(ox_INIT, module) == 40 && offsetof(ox_INIT, language) == 48 &&
              offsetof(ox_INIT, hostId) == 56 && offsetof(ox_INIT, hostValue) == 64 && sizeof(ox_INIT) == 72);
static_assert(sizeof(ox_INITW) == sizeof(ox_INIT) && offsetof(ox_INITW, module) == offsetof(ox_INIT, module) &&
              offsetof(ox_INITW, hostValue) == offsetof(ox_INIT, hostValue));

class OX_API;

/// Starts the engine (or applies the record again while it runs). A null record or a size other
/// than sizeof returns 0 and does nothing; otherwise the record's module field receives the engine
/// module and the answer is the OX_API object as an integer (0 while there is none).
uintptr_t InitVistara3D(ox_INIT* init);
uintptr_t InitVistara3D(ox_INITW* init);
/// Stops the engine once every start has been matched; answers 0.
extern "C" uint32_t DoneVistara3D();

// The names the application looks up in the loaded library: C names for the two overloads.
extern "C" uintptr_t InitVistara3DA(ox_INIT* init);
extern "C" uintptr_t InitVistara3DW(ox_INITW* init);
/// Tells the application every message the engine logs (its errors, warnings and notes), as it
/// comes, on the engine's main thread: kind 0 a note, 1 an error, 2 a warning, 3 a commentary. The
/// text lives for the call. Null stops it; the answer is the observer it replaces.
using OxMessageObserverFn = void (*)(int kind, const char16_t* text);
extern "C" OxMessageObserverFn ObserveMessagesVistara3D(OxMessageObserverFn observer);
using OxInitAFn = uintptr_t (*)(ox_INIT*);
using OxInitWFn = uintptr_t (*)(ox_INITW*);
using OxDoneFn = uint32_t (*)();
