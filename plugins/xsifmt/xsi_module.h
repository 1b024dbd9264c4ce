// What the plug-in keeps for the whole time it is loaded: the engine's interface object, its own
// module and the identifiers it registers its file type under.
#pragma once

#include "ox_api.h"

struct ox_PLUGIN;

/// The format's type id in the engine, and the key of all of the plug-in's options.
inline constexpr GUID kXsiTypeId = {0xC02EBB3D, 0x1E07, 0x4AA0, {0x80, 0x9D, 0xCC, 0x56, 0xCD, 0x77, 0x5A, 0x47}};
/// The identity of the file type's icon group.
inline constexpr GUID kXsiIconGroup = {0xD7D3DA1C, 0x821A, 0x4D07, {0x9B, 0x1E, 0x87, 0xE4, 0x52, 0xCF, 0xED, 0x7C}};

/// Degrees in a radian. The file's angles are degrees and the engine's radians: both ways convert
/// in double with this one factor, so that an angle read and written again comes back as it was.
inline constexpr double kXsiDegreesPerRadian = 57.29577951308232;

/// The engine's interface object given with the start command; null before it.
OX_API* XsiApi();
/// Set by the start command (and by tests that drive the reader on an engine of their own).
void XsiSetApi(OX_API* api, HMODULE module);
HMODULE XsiModule();
ox_PLUGIN* XsiPluginRecord();
