// The registration record of a file format, as a plug-in fills it for OX_API::RegisterTYPE and as
// OX_API::GetTypeInfo and GetTypeByIndex fill it for a caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ox_api.h"
#include "windows.h"

/// The picture types the engine knows by identifier. In the usual GUID text they are
/// {A14F5ADB-2B47-4741-B266-6234D7D93CB1} (BMP, the type the engine writes itself) and
/// {8C9BB66C-65DC-47D3-AFF2-9B02E82B4CAA} (JPEG): bytes 8 and 9 are B2 66 and AF F2. Only
/// OX_API::GUIDToString shows that group as a little-endian word (66B2, F2AF).
constexpr GUID kOxBmpType = {0xA14F5ADB, 0x2B47, 0x4741, {0xB2, 0x66, 0x62, 0x34, 0xD7, 0xD9, 0x3C, 0xB1}};
constexpr GUID kOxJpegType = {0x8C9BB66C, 0x65DC, 0x47D3, {0xAF, 0xF2, 0x9B, 0x02, 0xE8, 0x2B, 0x4C, 0xAA}};

/// The format callback: (a1, a2, a3, code) -> result. The engine serialises the calls of one type.
using OxFileTypeHandler = int (*)(intptr_t a1, intptr_t a2, intptr_t a3, int code);

/// Codes of the format callback of a 3D type.
enum : int {
    kOxFormatImport = 1,         // a1 the input ox_IOSTREAM, a2 the target ox_SCENE; nonzero: read
    kOxFormatExport = 2,         // a1 the output ox_IOSTREAM, a2 the source ox_SCENE; nonzero: written
    kOxFormatSceneReleased = 4,  // a2 a scene read through the type goes; once per scene and type
    kOxFormatExportPages = 5,    // a3 the ox_PROPSHEET of the export options
    kOxFormatImportPages = 9,    // a3 the ox_PROPSHEET of the import options
};

/// Kinds (the low byte of the flags).
constexpr uint32_t kOxType3D = 1;
constexpr uint32_t kOxTypePicture = 2;
constexpr uint32_t kOxTypeVideo = 4;
constexpr uint32_t kOxTypeArchive = 8;
constexpr uint32_t kOxTypeAudio = 16;
constexpr uint32_t kOxTypeShader = 0x84;
constexpr uint32_t kOxTypeMaterial = 0x88;
/// Flag bits above the kind.
constexpr uint32_t kOxTypeWrites = 0x400;
constexpr uint32_t kOxTypeReads = 0x800;
constexpr uint32_t kOxTypeImportPages = 0x1000;
constexpr uint32_t kOxTypeExportPages = 0x2000;
constexpr uint32_t kOxTypeScriptOwnExtensions = 0x4000;
constexpr uint32_t kOxTypeConstantTexts = 0x8000;
constexpr uint32_t kOxTypeUnserialised = 0x20000;

struct ox_FILETYPE {
    /// 0 or at least sizeof: the whole record; a smaller size counts only the fields that end
    /// within it (the rest read as zero).
    uint32_t size;
    uint32_t flags;
    /// Extensions without dots, separated by ','; an entry starting with '*' or '?' is a
    /// wildcard pattern for the whole file name. When the engine fills the record: a buffer of
    /// extensionsCapacity units (260 when 0) that receives the list, or null.
    char16_t* extensions;
    char16_t* formatName;       // likewise with formatNameCapacity
    GUID iconGroup;
    HMODULE module;             // the registering plug-in's module
    const char* script;         // signature script or null
    OxFileTypeHandler handler;
    GUID type;                  // required
    GUID secondType;            // all zero: the type identifier
    uint32_t imageIndex;
    uint8_t secondaryOrder;     // larger sorts first among equals
    uint8_t primaryOrder;       // larger sorts first
    uint32_t extensionsCapacity;
    uint32_t formatNameCapacity;
};
static_assert(offsetof(ox_FILETYPE, extensions) == 8 && offsetof(ox_FILETYPE, iconGroup) == 24 &&
              offsetof(ox_FILETYPE, module) == 40 && offsetof(ox_FILETYPE, handler) == 56 &&
              offsetof(ox_FILETYPE, type) == 64 && offsetof(ox_FILETYPE, imageIndex) == 96 &&
              offsetof(ox_FILETYPE, secondaryOrder) == 100 && offsetof(ox_FILETYPE, primaryOrder) == 101 &&
              sizeof(ox_FILETYPE) == 112);
