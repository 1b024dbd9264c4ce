// The plug-in cache "$cache$.$p$" (what each plug-in registered, so that plug-ins can stay unloaded
// until needed) and the configuration "$plugin$.cfg" (plug-ins and formats the user switched off,
// and the order of formats), both in the plug-in folder.
//
// The cache is little-endian, field by field: a header string, the version (8), then records of a
// 16-bit tag (1 plug-in, 2 file type, 3 icon group, 4 extension) up to tag 0. Strings are a signed
// 16-bit count followed by ANSI bytes (count > 0) or UTF-16 units (count < 0); 0 is an absent text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ox_icons.h"

class ox_STREAM;

constexpr int32_t kOxPluginCacheVersion = 8;

/// Whether the engine may run libraries and read its plug-in files ("$cache$.$p$", "$plugin$.cfg")
/// from the folder: the folder (and a link naming it) belongs to this user or to root, and neither
/// its group nor others may write it, so that nobody else can put a library there for the engine
/// to run. 1; or 0 with a sentence in *why (when not null) naming the path, its owner and its mode.
[[nodiscard]] int OxTrustedPluginFolder(const char16_t* folder, std::u16string* why);
/// The same for one file of a trusted folder: it belongs to this user or to root and others may
/// not write it. A missing file is not trusted (why names the error).
[[nodiscard]] int OxTrustedPluginFile(const char16_t* path, std::u16string* why);

/// Reads the cache, matches it with the plug-in files of the folder (mask: setting "Plugins" "ext",
/// default "*.oxd") and drops what the folder no longer holds. Plug-in files and a cache that are not
/// trusted (OxTrustedPluginFile) are passed over, each with a line in the message log. 1 when the
/// cache is still valid: it read whole and cleanly, and every plug-in file is the one it remembers.
int ScanPlugins(const char16_t* folder, const char16_t* cachePath);
/// Writes the whole cache: a temporary file in the folder renamed over the old cache. 1 when
/// written; 0 leaves the old file as it was.
int WritePluginCache(const char16_t* folder, const char16_t* cachePath);

/// Applies a configuration text: plug-ins and types switched on or off, and the user's order of
/// types. 1 when the stream could be read.
int OxReadPluginConfig(ox_STREAM* in);
/// Writes the configuration of the plug-ins and types as they stand. 1 when anything beyond the two
/// section headers was written.
int OxWritePluginConfig(ox_STREAM* out);
/// Writes the configuration to the file through a temporary file renamed over it, or deletes the
/// file when nothing needs keeping. 1 on success; 0 leaves the old file as it was (also when the
/// file's folder is not trusted: OxTrustedPluginFolder).
int OxSavePluginConfig(const char16_t* path);

/// The image data of an icon: its colours in packets, then the mask rows.
void OxEncodeIconImage(const OxIconImage& image, std::vector<uint8_t>* out);
/// Reads the image data of an icon of the size from the stream; false when the data runs past the
/// stream or its packets past size x size colours (the image is left as it was then).
[[nodiscard]] bool OxDecodeIconImage(ox_STREAM* in, int size, OxIconImage* image);
