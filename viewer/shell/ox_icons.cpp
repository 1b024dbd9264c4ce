/*
 * Keeps a 16-pixel and a 32-pixel image list in step, so one index names the same image in both,
 * together with a list of icon groups that plug-ins register or the cache restores.
 * OxCreateImageLists fills the lists with the engine icons. OxRegisterIcon then appends each
 * plug-in group's pair and records its index, and the first group added with a positive index
 * marks where plug-in images begin. OxResolveImageIndex maps a file type to an index through the
 * groups, and OxTypeIconLocation maps an index back to a library path and an icon position. Pixels
 * move in and out of the lists as plain arrays through 24-bit top-down DIBs.
 */
#include "ox_icons.h"

#include <cstring>

#include "ox_filetypes.h"
#include "ox_lng.h"
#include "ox_message.h"
#include "ox_plugins.h"
#include "ox_shell.h"
#include "ox_text.h"

namespace {

constexpr int kSmall = 16;
constexpr int kLarge = 32;
constexpr int kListInitial = 16;
constexpr int kListGrow = 8;

HIMAGELIST g_small = nullptr;
HIMAGELIST g_large = nullptr;
std::vector<std::unique_ptr<ox_ICONGROUP>> g_groups;
bool g_groupsCreated = false;  // the first group ever added decides the first plug-in index
// Stays -1 until NoteGroupAdded sees a positive index; while it is negative, OxTypeIconLocation
// treats every index as an engine image.
int g_firstPluginIndex = -1;

HICON LoadIconOfSize(HMODULE module, const char16_t* name, int size) {
    return static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// A numeric resource is shown as its decimal id: MAKEINTRESOURCE(5) shows as "5".
std::u16string ResourceText(const char16_t* name) {
    if (IS_INTRESOURCE(name))
        return OxToWide(std::to_string(reinterpret_cast<uintptr_t>(name)));
    return name;
}

void WarnMissing(HMODULE module, const char16_t* name) {
    ox_PLUGIN* plugin = OxPluginOfModule(module);
    std::u16string text = LngTextDef(66, u"RegisterICON: not found ");
    text += plugin && !plugin->fileName.empty() ? plugin->fileName : u"Unknown plugin";
    text += u" [" + ResourceText(name) + u" ]";
    OxLogMessageW(kOxMessageWarning, text.c_str());
}

// Only a group with images says where the plug-ins' images begin.
void NoteGroupAdded(int index) {
    // Index 0 is what OxSetIconPair returns on failure and what a group without images holds, so
    // it cannot mark the start. The flag lets only the first positive index count until
    // OxFreeIconGroups.
    if (!g_groupsCreated && index > 0) {
        g_groupsCreated = true;
        g_firstPluginIndex = index;
    }
}

// A DIB header of 24 bits a pixel, rows from top to bottom.
BITMAPINFO TopDown24(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes GDI deliver rows from top to bottom.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// The pixels of one bitmap, 24 bits a pixel, rows from top to bottom (stride padded to 4 bytes).
bool ReadBitmap(HBITMAP bitmap, int* width, int* height, std::vector<uint8_t>* pixels) {
    BITMAP b{};
    if (!bitmap || !GetObjectW(bitmap, sizeof b, &b) || b.bmWidth <= 0 || b.bmHeight <= 0)
        return false;
    BITMAPINFO info = TopDown24(b.bmWidth, b.bmHeight);
    // Each row is padded to a multiple of 4 bytes: 5 pixels take 15 bytes, stored in 16.
    size_t stride = (static_cast<size_t>(b.bmWidth) * 3 + 3) / 4 * 4;
    pixels->assign(stride * static_cast<size_t>(b.bmHeight), 0);
    HDC dc = CreateCompatibleDC(nullptr);
    int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(b.bmHeight), pixels->data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    *width = b.bmWidth;
    *height = b.bmHeight;
    // Succeeds only when GetDIBits converted every row; the mask bitmap is read through the same
    // 24-bit format.
    return rows == b.bmHeight;
}

}  // namespace

void OxCreateImageLists() {
    // When only one list exists, it is destroyed and both are rebuilt, so their indices stay
    // aligned.
    if (g_small && g_large)
        return;
    OxDestroyImageLists();
    g_small = ImageList_Create(kSmall, kSmall, ILC_COLOR24 | ILC_MASK, kListInitial, kListGrow);
    g_large = ImageList_Create(kLarge, kLarge, ILC_COLOR24 | ILC_MASK, kListInitial, kListGrow);
    HMODULE module = OxResourceModule();
    for (int id = kOxEngineIconFirst; id <= kOxEngineIconLast; ++id) {
        // Both sizes or neither: the two lists must keep the same indices.
        HICON small = LoadIconOfSize(module, MAKEINTRESOURCEW(id), kSmall);
        HICON large = small ? LoadIconOfSize(module, MAKEINTRESOURCEW(id), kLarge) : nullptr;
        if (small && large)
            OxSetIconPair(small, large, -1);
        // The lists keep their own copies of the icons, so the loaded icons are destroyed on every
        // path.
        if (small)
            DestroyIcon(small);
        if (large)
            DestroyIcon(large);
    }
}

void OxDestroyImageLists() {
    if (g_small)
        ImageList_Destroy(g_small);
    if (g_large)
        ImageList_Destroy(g_large);
    g_small = nullptr;
    g_large = nullptr;
}

HIMAGELIST OxImageList(int size) {
    if (size == kSmall)
        return g_small;
    if (size == kLarge)
        return g_large;
    return nullptr;
}

bool OxReadListImage(int size, int index, OxIconImage* out) {
    HIMAGELIST list = OxImageList(size);
    IMAGEINFO info{};
    if (!list || !out || index < 0 || !ImageList_GetImageInfo(list, index, &info))
        return false;
    int w = 0, h = 0, mw = 0, mh = 0;
    std::vector<uint8_t> colour, mask;
    if (!ReadBitmap(info.hbmImage, &w, &h, &colour) || !ReadBitmap(info.hbmMask, &mw, &mh, &mask))
        return false;
    int x0 = info.rcImage.left, y0 = info.rcImage.top;
    // The image rectangle must lie inside both the colour bitmap and the mask bitmap, whose sizes
    // come from separate reads.
    if (x0 < 0 || y0 < 0 || x0 + size > w || y0 + size > h || x0 + size > mw || y0 + size > mh)
        return false;
    size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
    size_t maskStride = (static_cast<size_t>(mw) * 3 + 3) / 4 * 4;
    out->size = size;
    out->colours.assign(static_cast<size_t>(size) * size * 3, 0);
    // Two bytes a row for 16 pixels and four for 32; the flat index (y * size + x) / 8 needs size
    // to be a multiple of 8.
    out->mask.assign(static_cast<size_t>(size) * size / 8, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const uint8_t* c = &colour[(y0 + y) * stride + (x0 + x) * 3];
            std::memcpy(&out->colours[(static_cast<size_t>(y) * size + x) * 3], c, 3);
            const uint8_t* m = &mask[(y0 + y) * maskStride + (x0 + x) * 3];
            // Any non-black mask pixel sets a bit, with the leftmost pixel of each byte in its top
            // bit: x = 10 sets 0x20 of byte (y * size + 10) / 8.
            if (m[0] | m[1] | m[2])
                out->mask[(static_cast<size_t>(y) * size + x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    return true;
}

int OxAppendListImage(const OxIconImage& image) {
    HIMAGELIST list = OxImageList(image.size);
    size_t s = static_cast<size_t>(image.size);
    // Sizes other than 16 and 32 find no list, and the vectors must have exactly the lengths
    // OxReadListImage produces.
    if (!list || image.colours.size() != s * s * 3 || image.mask.size() != s * s / 8)
        return -1;
    BITMAPINFO info = TopDown24(image.size, image.size);
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Rows of a 1-bit bitmap are padded to 16 bits: s / 8 bytes already are for 16 and 32.
    HBITMAP mask = CreateBitmap(image.size, image.size, 1, 1, image.mask.data());
    int index = -1;
    if (colour && bits && mask) {
        // Rows are copied one at a time because DIB rows are padded; for 16 and 32 pixels the
        // stride equals s * 3 (48 or 96).
        size_t stride = (s * 3 + 3) / 4 * 4;
        for (size_t y = 0; y < s; ++y)
            std::memcpy(static_cast<uint8_t*>(bits) + y * stride, &image.colours[y * s * 3], s * 3);
        // The list copies both bitmaps, so they are deleted afterwards on every path; -1 is
        // returned when any of them could not be made.
        index = ImageList_Add(list, colour, mask);
    }
    if (colour)
        DeleteObject(colour);
    if (mask)
        DeleteObject(mask);
    return index;
}

int OxSetIconPair(HICON small, HICON large, int index) {
    // 0 doubles as "no image" for callers and NoteGroupAdded, because the engine's first image
    // sits at 0.
    if (!small || !large || !g_small || !g_large)
        return 0;
    // Only the small list's index is returned; because both lists are always filled together, the
    // large list gets the same index.
    int at = ImageList_ReplaceIcon(g_small, index, small);
    ImageList_ReplaceIcon(g_large, index, large);
    return at;
}

int OxRegisterIcon(HMODULE module, const char16_t* name, const GUID* group) {
    HICON small = LoadIconOfSize(module, name, kSmall);
    HICON large = LoadIconOfSize(module, name, kLarge);
    // A missing icon is only logged, and registration goes on.
    if (!small || !large)
        WarnMissing(module, name);
    auto destroy = [&] {
        if (small)
            DestroyIcon(small);
        if (large)
            DestroyIcon(large);
    };
    if (!group) {
        destroy();
        return -1;
    }
    // Registering a GUID that already exists reuses its group. The new pair replaces the group's
    // image, and the group's index is returned, unchanged when the replacement failed.
    for (auto& g : g_groups)
        if (OxGuidEqual(&g->group, group)) {
            // A group recorded without images gets its own place rather than overwriting the
            // engine's first icon.
            if (g->imageIndex > 0)
                OxSetIconPair(small, large, g->imageIndex);
            else if (int at = OxSetIconPair(small, large, -1); at > 0)
                g->imageIndex = at;
            destroy();
            return g->imageIndex;
        }
    // With no icon at all, no group is added. With only one of the two, the pair is not stored and
    // the group is recorded with index 0.
    if (!small && !large)
        return 0;
    int index = OxSetIconPair(small, large, -1);
    auto added = std::make_unique<ox_ICONGROUP>();
    added->module = module;
    // A numeric name is kept in id with name left empty, which CountGroups relies on to choose
    // numeric matching.
    if (IS_INTRESOURCE(name))
        added->id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
    else
        added->name = name;
    added->group = *group;
    added->imageIndex = index;
    NoteGroupAdded(index);
    g_groups.push_back(std::move(added));
    destroy();
    return index;
}

const std::vector<std::unique_ptr<ox_ICONGROUP>>& OxIconGroups() { return g_groups; }

void OxAddIconGroup(std::unique_ptr<ox_ICONGROUP> group) {
    if (!group)
        return;
    NoteGroupAdded(group->imageIndex);
    g_groups.push_back(std::move(group));
}

int OxFirstPluginImageIndex() { return g_firstPluginIndex; }

void OxFreeIconGroups() {
    g_groups.clear();
    g_groupsCreated = false;
    g_firstPluginIndex = -1;
}

void OxResolveImageIndex(ox_FILETYPE_RECORD& type) {
    if (!type.owner)
        return;
    for (const auto& g : g_groups)
        if (OxGuidEqual(&g->group, &type.record.iconGroup)) {
            type.imageIndex = g->imageIndex;
            return;
        }
    uint32_t flags = type.record.flags;
    // The picture bit wins over the scene bit: flags 3 gives kOxImagePicture, 1 gives
    // kOxImageScene and 0 gives the generic image.
    type.imageIndex = flags & 0x2 ? kOxImagePicture : flags & 0x1 ? kOxImageScene : kOxImageGeneric;
}

namespace {

// Passed through EnumResourceNamesW's parameter; count is the number of icon groups enumerated
// before the match.
struct IconSearch {
    const ox_ICONGROUP* wanted;  // null: the engine icon wantedId
    uint16_t wantedId;
    int count = 0;
    bool found = false;
};

BOOL CountGroups(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* s = reinterpret_cast<IconSearch*>(param);
    bool numeric = IS_INTRESOURCE(name);
    bool same;
    // The engine's icons and groups registered by number compare by id; a named group compares
    // names without case and never matches a numeric resource.
    if (!s->wanted || s->wanted->name.empty()) {
        same = numeric && static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name)) == s->wantedId;
    } else {
        same = !numeric && WStrCompareNoCase(name, s->wanted->name.c_str()) == 0;
    }
    if (same) {
        s->found = true;
        // Returning FALSE stops the enumeration at the match, so count is the match's position
        // counted from 0.
        return FALSE;
    }
    ++s->count;
    return TRUE;
}

std::u16string ModulePath(HMODULE module) {
    char16_t buffer[kOxPathChars] = {};
    DWORD n = GetModuleFileNameW(module, buffer, kOxPathChars);
    // Gives an empty path when the call fails or when the path fills the buffer and may be cut.
    return n > 0 && n < kOxPathChars ? std::u16string(buffer, n) : std::u16string();
}

}  // namespace

int OxTypeIconLocation(const ox_FILETYPE_RECORD& type, std::u16string* path, int* position) {
    if (!OxApiObject() || !path || !position)
        return 0;
    IconSearch search{nullptr, 1};
    HMODULE module = type.record.module;
    const ox_ICONGROUP* group = nullptr;
    // While no plug-in group has images, every index counts as an engine image: index 7 looks for
    // resource 107 in the engine's library.
    if (type.imageIndex < OxFirstPluginImageIndex() || OxFirstPluginImageIndex() < 0) {
        // The engine's own icons live in the engine's library, whatever the type's module is.
        module = OxResourceModule();
        search.wantedId = static_cast<uint16_t>(type.imageIndex + kOxEngineIconFirst);
    } else {
        for (const auto& g : g_groups)
            if (g->imageIndex == type.imageIndex) {
                group = g.get();
                break;
            }
        if (!group)
            return 0;
        search.wanted = group;
        search.wantedId = group->id;
    }
    std::u16string where;
    HMODULE dataFile = nullptr;
    // A group registered at run time carries its module. A group read from the cache carries only
    // its plug-in's file name, so the plug-in's loaded module is used, or its file is mapped as
    // data just for the enumeration.
    if (group && group->module) {
        module = group->module;
    } else if (group) {
        ox_PLUGIN* plugin = OxPluginOfFile(group->pluginFile.c_str());
        if (!plugin || plugin->path.empty())
            return 0;
        module = plugin->module;
        if (!module)
            module = dataFile = LoadLibraryExW(plugin->path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        where = plugin->path;
        if (!module)
            return 0;
    }
    EnumResourceNamesW(module, RT_GROUP_ICON, CountGroups, reinterpret_cast<LONG_PTR>(&search));
    if (where.empty()) {
        // A module other than the type's and the engine's is named by its plug-in's path, not by
        // the module's own file name.
        if (module != type.record.module && module != OxResourceModule()) {
            ox_PLUGIN* plugin = OxPluginOfModule(module);
            if (!plugin || plugin->path.empty())
                return 0;
            where = plugin->path;
        } else {
            where = ModulePath(module);
        }
    }
    if (dataFile)
        FreeLibrary(dataFile);
    if (where.empty())
        return 0;
    *path = where;
    *position = search.count;
    return 1;
}

// Null on either side gives 0, so two null pointers are not equal.
int OxGuidEqual(const GUID* a, const GUID* b) { return a && b && std::memcmp(a, b, sizeof(GUID)) == 0 ? 1 : 0; }

int OxGuidIsNull(const GUID* id) {
    static const GUID zero{};
    return OxGuidEqual(id, &zero);
}
