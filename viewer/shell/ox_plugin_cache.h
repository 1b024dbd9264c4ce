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
#include "windows.h"

class ox_STREAM;

constexpr int32_t kOxPluginCacheVersion = 8;

/// The plug-in folder, resolved once and held open: libraries are loaded, and "$cache$.$p$" and
/// "$plugin$.cfg" read and written, through its descriptor, so that the folder checked is the
/// folder used whatever happens to the names above it later.
class OxPluginFolder {
public:
    OxPluginFolder() = default;
    ~OxPluginFolder();
    OxPluginFolder(const OxPluginFolder&) = delete;
    OxPluginFolder& operator=(const OxPluginFolder&) = delete;

    /// Makes folder absolute, walks it from the root (links replaced by what they name) and opens
    /// it. The engine may run libraries from it only when nobody else could put one there: every
    /// folder above it belongs to this user or root and others may write it only when it is
    /// sticky; every link on the way belongs to this user or root; the folder itself, checked on
    /// its descriptor, belongs to this user or root and nobody else may write it (its group only
    /// when that is the user's own private group). 1; or 0 with a sentence in *why (when not null)
    /// naming the path refused, its owner, group and mode, and the folder stays closed.
    int Open(const char16_t* folder, std::u16string* why);
    void Close();
    /// The folder's descriptor; -1 when closed.
    [[nodiscard]] int Descriptor() const { return fd_; }
    /// Its path as resolved by Open, without a trailing '/' ("" when closed).
    [[nodiscard]] const std::u16string& Path() const { return path_; }
    /// The path of a file of the folder.
    [[nodiscard]] std::u16string PathOf(const std::u16string& name) const;

private:
    int fd_ = -1;
    std::u16string path_;
};

/// Loads the plug-in library of that name from the folder: opened there without following a link,
/// checked on its descriptor (a regular file of this user or root that nobody else may write) and
/// loaded through that descriptor; the module's file name is the folder's path and the name. Null
/// when it is refused (*why says why, when not null) or does not load.
HMODULE OxLoadPluginLibrary(const OxPluginFolder& folder, const std::u16string& fileName, std::u16string* why);

/// Reads the cache, matches it with the plug-in files of the folder (mask: setting "Plugins" "ext",
/// default "*.oxd") and drops what the folder no longer holds. Plug-in files and a cache that are
/// not trusted (links, files others may write, files of other users) are passed over, each with a
/// line in the message log. 1 when the cache is still valid: it read whole and cleanly, and every
/// plug-in file is the one it remembers.
int ScanPlugins(const OxPluginFolder& folder);
/// Writes the whole cache into the folder: a temporary file renamed over the old cache. 1 when
/// written; 0 leaves the old file as it was.
int WritePluginCache(const OxPluginFolder& folder);
/// Reads the folder's configuration when it is there and trusted (a line in the message log when
/// it is there and not). 1 when it was read.
int OxReadPluginConfigIn(const OxPluginFolder& folder);

/// Applies a configuration text: plug-ins and types switched on or off, and the user's order of
/// types. 1 when the stream could be read.
int OxReadPluginConfig(ox_STREAM* in);
/// Writes the configuration of the plug-ins and types as they stand. 1 when anything beyond the two
/// section headers was written.
int OxWritePluginConfig(ox_STREAM* out);
/// Writes the configuration to the file through a temporary file renamed over it, or deletes the
/// file when nothing needs keeping; the engine's plug-in folder through the descriptor it holds,
/// another folder after OxPluginFolder::Open checked it. 1 on success; 0 leaves the old file as it
/// was (also when the folder is not trusted).
int OxSavePluginConfig(const char16_t* path);

/// The image data of an icon: its colours in packets, then the mask rows.
void OxEncodeIconImage(const OxIconImage& image, std::vector<uint8_t>* out);
/// Reads the image data of an icon of the size from the stream; false when the data runs past the
/// stream or its packets past size x size colours (the image is left as it was then).
[[nodiscard]] bool OxDecodeIconImage(ox_STREAM* in, int size, OxIconImage* image);
