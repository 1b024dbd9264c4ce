// File-type icons: the engine's two image lists (16 and 32 pixels), the icon groups plug-ins
// register for their types, the image index a type shows, and where a type's icon lives inside a
// library (for file associations).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ox_api.h"
#include "windows.h"

struct ox_FILETYPE_RECORD;

/// The engine's own file icons are resources 100 to 110; image i of both lists is icon 100 + i.
constexpr int kOxEngineIconFirst = 100;
constexpr int kOxEngineIconLast = 110;
/// Images the engine falls back to: a type of no known kind, the FOLDER pseudo-type, a scene
/// type and a picture type without an icon group of their own.
constexpr int kOxImageGeneric = 0;
constexpr int kOxImageFolder = 2;
constexpr int kOxImageScene = 7;
constexpr int kOxImagePicture = 9;

/// An icon group a plug-in registered (or the cache remembered).
struct ox_ICONGROUP {
    HMODULE module = nullptr;   // null for a group read from the cache
    std::u16string name;        // the resource name; empty when the group is a numeric id
    uint16_t id = 0;
    GUID group{};
    int imageIndex = 0;         // in both lists; 0 when the group has no image
    std::u16string pluginFile;  // the owning plug-in's file name, kept for groups read from the cache
};

/// One image of a list as plain pixels: size x size colours (blue, green, red) and the 1-bit mask
/// (size / 8 bytes a row, a set bit is transparent), rows from top to bottom.
struct OxIconImage {
    int size = 0;
    std::vector<uint8_t> colours;
    std::vector<uint8_t> mask;
};

/// Makes the two lists and fills them with the engine's icons (with the OX_API object); the lists
/// stay when they exist.
void OxCreateImageLists();
/// Destroys both lists (engine shut-down).
void OxDestroyImageLists();
/// The 16- or 32-pixel list; null for other sizes or before the lists exist.
[[nodiscard]] HIMAGELIST OxImageList(int size);
/// The pixels of image index of the size's list; false when there is no such image.
[[nodiscard]] bool OxReadListImage(int size, int index, OxIconImage* out);
/// Appends an image of image.size pixels to that size's list; its index, or -1.
int OxAppendListImage(const OxIconImage& image);

/// OX_API::RegisterICON: the group's image index; -1 for a null group, 0 when no icon loaded.
int OxRegisterIcon(HMODULE module, const char16_t* name, const GUID* group);
/// Replaces image index of both lists with the pair (-1 appends); the small list's index, or 0 and
/// nothing changes when either icon is missing.
int OxSetIconPair(HICON small, HICON large, int index);

/// The icon groups in registration order.
[[nodiscard]] const std::vector<std::unique_ptr<ox_ICONGROUP>>& OxIconGroups();
/// Appends a group read from the cache; the first group with images sets the first plug-in index.
void OxAddIconGroup(std::unique_ptr<ox_ICONGROUP> group);
/// The image index of the first icon group added with images; -1 while there is none.
[[nodiscard]] int OxFirstPluginImageIndex();
/// Forgets every icon group (with the OX_API object).
void OxFreeIconGroups();

/// The image a type shows: a type without owner keeps its own; else its icon group's, else the
/// engine's picture, scene or generic image by kind.
void OxResolveImageIndex(ox_FILETYPE_RECORD& type);
/// Where the type's icon lives: the library path and the icon's position among that library's
/// icon groups in resource order. 1, or 0 (outputs unchanged) when it cannot be told.
int OxTypeIconLocation(const ox_FILETYPE_RECORD& type, std::u16string* path, int* position);

/// 1 when the two 16-byte identifiers are equal.
int OxGuidEqual(const GUID* a, const GUID* b);
/// 1 when all 16 bytes are zero.
int OxGuidIsNull(const GUID* id);
