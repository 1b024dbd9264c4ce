// The engine's OX_API object. One instance lives from start-up to shut-down.
#pragma once

#include "ox_api.h"

/// Makes the object when there is none and hands it to OxSetApiObject; returns it.
OX_API* OxCreateApiObject();
/// Destroys the object (after the plug-ins are gone).
void OxDestroyApiObject();

/// OX_API::CreatePicture: a new empty picture (rendering installs the factory; null without it).
using OxCreatePictureFn = TPicture* (*)();
OxCreatePictureFn OxSetCreatePictureHook(OxCreatePictureFn hook);

/// The engine-wide load status word (OX_API::GetGlobalRecord); other threads use std::atomic_ref.
[[nodiscard]] int& OxLoadStatusWord();

/// The identifier text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": the fourth group is the
/// little-endian word of bytes 8 and 9. buffer holds at least kOxGuidTextChars bytes.
constexpr size_t kOxGuidTextChars = 39;
char* OxGuidToString(const GUID& id, char* buffer);
/// 1 when the text parses (id then set); 0 and id all zero otherwise.
int OxStringToGuid(const char* text, GUID* id);

/// The start-up and shut-down steps of the plug-in interface, installed as the engine's defaults.
void OxApiStepCreate();
void OxApiStepLoadPlugins();
void OxApiStepStartupDone();
void OxApiStepUnload();
