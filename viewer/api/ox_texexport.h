// The texture export record a format plug-in hands to ox_SCENE::ReadTextureExportOptions and
// ox_SCENE::ExportTextures, and the entries the export gives back: where each picture went and under
// which name the exported file refers to it. Natural structs, sizes by sizeof.
#pragma once

#include <cstdint>

#include "windows.h"

class TPicture;
class ox_LIST;
class ox_ALLOCATOR;

/// Flags of the record.
enum : int32_t {
    kOxTexAlwaysCopy = 0x8,         // write copies, never link
    kOxTexDestinationIsFile = 0x10, // the destination is the exported file: its folder is meant
    kOxTexPlanOnly = 0x20,          // plan names, write nothing
    kOxTexKeepExisting = 0x40,      // a file of the planned name is used as it is
    kOxTexPowerOfTwo = 0x80,        // copies rescaled to powers of two (at most 1024)
    kOxTexFreeName = 0x100,         // names of existing files are skipped
    kOxTexSourceNames = 0x200,      // copies named after their source files
    kOxTexWideEntries = 0x800,      // entry texts stay wide (else ANSI)
    kOxTexShortNames = 0x1000,      // base names cut for 8.3 names
    kOxTexTemporary = 0x2000,       // temporary files for embedding
};

/// One exported picture. Copies and temporary files are chained from the record in picture order;
/// links are not.
struct ox_TEXEXPORTENTRY {
    void* path;                // wide or ANSI (kOxTexWideEntries)
    void* name;                // the part of the path after its last separator
    int32_t existed;           // 1 for a link; for a copy, 1 when the planned file existed already
    int32_t unused;
    TPicture* picture;
    ox_TEXEXPORTENTRY* next;
    uint8_t temporary;         // 1 for a temporary file
    GUID type;                 // picture type of the file
};

struct ox_TEXEXPORT {
    ox_LIST* pictures;            // the pictures to export (TPicture*)
    ox_ALLOCATOR* allocator;      // the plug-in's: entries and their texts come from it
    ox_TEXEXPORTENTRY* first;     // out: the chain of copies and temporary files
    const char16_t* destination;  // a folder, or the exported file (kOxTexDestinationIsFile)
    const char16_t* pattern;      // copy names with one %d; null: "pic%d.bmp"
    int32_t linkTypeCount;
    const GUID* linkTypes;        // picture types whose files are linked, not copied
    GUID type;                    // the picture type copies are written in
    float quality;                // JPEG quality 0..1
    int32_t flags;
    int32_t maxSize;              // largest side of a copy in pixels, 0 for no limit
    const char16_t* alternateExtension;  // instead of the type's own, or null
};
