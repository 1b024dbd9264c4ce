// Resources carried by modules (see win32_resources.h for how a module carries them).
#include "winmodule.h"

#include <charconv>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "kernel_internal.h"
#include "text_internal.h"
#include "win32_resources.h"

namespace {

/// A resource name or type as the caller gave it: an id, or a text in the form names compare in.
struct ResourceName {
    // is_id says which member counts: id when true, folded otherwise, with the other left zero or
    // empty.
    bool is_id = false;
    WORD id = 0;
    std::string folded;
};

// Text such as "#123" becomes id 123. A lone "#", "#12a" or "#70000" fails the checks and is kept
// as folded text instead.
ResourceName FromText(const std::string& text) {
    ResourceName n;
    if (text.size() > 1 && text[0] == '#') {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), value);
        // The whole rest must be digits and fit in 16 bits, so "#65535" is an id but "#65536" is
        // text.
        if (ec == std::errc() && end == text.data() + text.size() && value <= 0xFFFF) {
            n.is_id = true;
            n.id = static_cast<WORD>(value);
            return n;
        }
    }
    n.folded = win32::FoldCase(text);
    return n;
}

ResourceName NameOf(LPCSTR name) {
    // An integer resource carries its id in the pointer value itself, so the low 16 bits are taken
    // and nothing is read through the pointer.
    if (IS_INTRESOURCE(name))
        return {true, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)), {}};
    return FromText(name);
}

ResourceName NameOf(LPCWSTR name) {
    if (IS_INTRESOURCE(name))
        return {true, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)), {}};
    return FromText(win32::Utf16ToUtf8(name));
}

// A wanted id matches only an entry with no text, so id 5 never matches an entry named "5". Text
// is compared after folding both sides into the same form.
bool Matches(const ResourceName& wanted, const char16_t* text, WORD id) {
    if (wanted.is_id)
        return !text && id == wanted.id;
    return text && win32::FoldCase(win32::Utf16ToUtf8(text)) == wanted.folded;
}

/// The resource table a module exports itself; null when it carries none.
const Win32ResourceDirectory* DirectoryOf(HMODULE module) {
    // A module opened as a data file has its table looked up first, before any loader handle is
    // opened.
    if (const Win32ResourceDirectory* data_file = win32::DataFileDirectory(module))
        return data_file;
    win32::ModuleInfo info;
    // A null module stands for the main module.
    if (!win32::FindModule(module ? module : win32::MainModule(), info))
        return nullptr;
    void* handle = win32::OpenLoaderHandle(info, 0);
    if (!handle)
        return nullptr;
    void* symbol = ::dlsym(handle, WIN32_RESOURCE_DIRECTORY_SYMBOL);
    ::dlclose(handle);
    // A table that the lookup found in a library this module depends on is not this module's.
    Dl_info where;
    if (!symbol || !::dladdr(symbol, &where) || where.dli_fbase != info.base)
        return nullptr;
    auto* directory = static_cast<const Win32ResourceDirectory*>(symbol);
    // A table of another layout version is treated as absent rather than read.
    return directory->version == WIN32_RESOURCE_DIRECTORY_VERSION ? directory : nullptr;
}

// Scans the entries in table order and returns the first whose type and name both match. The
// handle is the entry's own address, which EntryOf turns back into the entry.
HRSRC Find(HMODULE module, const ResourceName& name, const ResourceName& type) {
    const Win32ResourceDirectory* directory = DirectoryOf(module);
    if (!directory) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Lets a miss tell the two cases apart: no entry of the type gives
    // ERROR_RESOURCE_TYPE_NOT_FOUND, while entries of the type with no matching name give
    // ERROR_RESOURCE_NAME_NOT_FOUND.
    bool type_seen = false;
    for (DWORD i = 0; i < directory->count; ++i) {
        const Win32ResourceEntry& e = directory->entries[i];
        if (!Matches(type, e.type_name, e.type_id))
            continue;
        type_seen = true;
        if (Matches(name, e.name, e.name_id))
            return reinterpret_cast<HRSRC>(const_cast<Win32ResourceEntry*>(&e));
    }
    SetLastError(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

const Win32ResourceEntry* EntryOf(HRSRC resource) {
    return reinterpret_cast<const Win32ResourceEntry*>(resource);
}

/// The string id of the module's string table: the units inside the resource; false when missing.
bool FindString(HMODULE module, UINT id, std::u16string_view& text) {
    if (id > 0xFFFF)
        return false;
    // The string table has type 6, and string id goes to block id / 16 + 1. For example, id 35
    // lies in block 3 as its string 3, since 35 % 16 is 3.
    HRSRC block = Find(module, {true, static_cast<WORD>(id / 16 + 1), {}}, {true, 6, {}});
    if (!block)
        return false;
    const Win32ResourceEntry* e = EntryOf(block);
    // A block holds 16 strings, each a 16-bit length and that many units.
    const auto* units = static_cast<const char16_t*>(e->data);
    size_t count = e->size / 2, at = 0;
    // Each skipped string moves past its length unit and its units. For index 2 with first lengths
    // 0 and 4, at goes 0, 1, 6.
    for (UINT skip = id % 16; skip > 0; --skip) {
        if (at >= count)
            return false;
        at += 1 + static_cast<size_t>(units[at]);
    }
    // An empty slot counts as missing. A length reaching past the block's end is rejected before
    // the view is made.
    if (at >= count || units[at] == 0 || units[at] > count - at - 1)
        return false;
    // The view points into the resource data itself; nothing is copied.
    text = std::u16string_view(units + at + 1, units[at]);
    return true;
}

/// Calls fn for each distinct type (names_of null) or each name of one type, in table order,
/// until it returns FALSE. The table is kept in the system's order by the resource compiler.
template <typename Fn>
BOOL Enumerate(HMODULE module, const ResourceName* names_of, Fn fn) {
    const Win32ResourceDirectory* directory = DirectoryOf(module);
    if (!directory) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    bool any = false;
    for (DWORD i = 0; i < directory->count; ++i) {
        const Win32ResourceEntry& e = directory->entries[i];
        if (names_of) {
            if (!Matches(*names_of, e.type_name, e.type_id))
                continue;
        } else if (i > 0) {
            const Win32ResourceEntry& p = directory->entries[i - 1];
            bool same = e.type_name ? p.type_name && win32::Utf16ToUtf8(p.type_name) == win32::Utf16ToUtf8(e.type_name)
                                    : !p.type_name && p.type_id == e.type_id;
            if (same)
                continue;
        }
        any = true;
        const char16_t* text = names_of ? e.name : e.type_name;
        WORD id = names_of ? e.name_id : e.type_id;
        // A FALSE from the callback ends the walk, but the enumeration still returns TRUE.
        if (!fn(text, id))
            return TRUE;
    }
    // When nothing matched, a name walk reports the type as missing, and a type walk over an empty
    // table reports no data.
    if (!any)
        SetLastError(names_of ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
    return any ? TRUE : FALSE;
}

}  // namespace

BOOL EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA fn, LONG_PTR param) {
    // A null callback fails without setting the last error.
    return fn ? Enumerate(module, nullptr, [&](const char16_t* text, WORD id) {
        // The narrow copy lives only for this one call, so the pointer the callback gets is valid
        // only while it runs. Types named by id are passed as integer resources.
        std::string name = text ? win32::Utf16ToUtf8(text) : std::string();
        return fn(module, text ? name.data() : MAKEINTRESOURCEA(id), param) != FALSE;
    }) : FALSE;
}

BOOL EnumResourceTypesW(HMODULE module, ENUMRESTYPEPROCW fn, LONG_PTR param) {
    return fn ? Enumerate(module, nullptr, [&](const char16_t* text, WORD id) {
        std::u16string name = text ? std::u16string(text) : std::u16string();
        return fn(module, text ? name.data() : MAKEINTRESOURCEW(id), param) != FALSE;
    }) : FALSE;
}

BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA fn, LONG_PTR param) {
    if (!fn || !type)
        return FALSE;
    // Matching uses the parsed form, while the callback receives the type exactly as the caller
    // gave it.
    ResourceName wanted = NameOf(type);
    return Enumerate(module, &wanted, [&](const char16_t* text, WORD id) {
        std::string name = text ? win32::Utf16ToUtf8(text) : std::string();
        return fn(module, type, text ? name.data() : MAKEINTRESOURCEA(id), param) != FALSE;
    });
}

BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW fn, LONG_PTR param) {
    if (!fn || !type)
        return FALSE;
    ResourceName wanted = NameOf(type);
    return Enumerate(module, &wanted, [&](const char16_t* text, WORD id) {
        std::u16string name = text ? std::u16string(text) : std::u16string();
        return fn(module, type, text ? name.data() : MAKEINTRESOURCEW(id), param) != FALSE;
    });
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Both name and type go through NameOf, so "#12" finds the same entry as MAKEINTRESOURCE(12).
    return Find(module, NameOf(name), NameOf(type));
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Find(module, NameOf(name), NameOf(type));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    // The module argument is ignored, because the handle already names the entry. The returned
    // pointer is the entry's own data.
    return resource ? const_cast<void*>(EntryOf(resource)->data) : nullptr;
}

LPVOID LockResource(HGLOBAL loaded) {
    // LoadResource already returns the data address, so locking hands it straight back.
    return loaded;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    return resource ? EntryOf(resource)->size : 0;
}

BOOL FreeResource(HGLOBAL) {
    // Nothing was allocated, so there is nothing to free and FALSE is returned.
    return FALSE;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    std::u16string_view text;
    // A null buffer, a non-positive size or a missing string all give 0. The text is converted to
    // UTF-8 before it is copied in.
    if (!buffer || size <= 0 || !FindString(module, id, text))
        return 0;
    return static_cast<int>(win32::CopyTruncated(win32::Utf16ToUtf8(text), buffer, static_cast<size_t>(size)));
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
    std::u16string_view text;
    if (!buffer || size < 0 || !FindString(module, id, text))
        return 0;
    // With size 0, the buffer receives the address of the text inside the resource rather than its
    // units, and the unit count is returned. The caller must use that count, since the block
    // stores lengths, not terminators.
    if (size == 0) {
        const char16_t* inside = text.data();
        std::memcpy(buffer, &inside, sizeof inside);
        return static_cast<int>(text.size());
    }
    return static_cast<int>(win32::CopyTruncated(text, buffer, static_cast<size_t>(size)));
}
