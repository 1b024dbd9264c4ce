// The Reg* calls over the registry store. A handle remembers its root, its path and its access
// rights; every call finds the key again in the current tree, so a handle sees changes made by
// other handles and other processes, and a key deleted under it gives ERROR_KEY_DELETED.
#include "winreg.h"

#include <cstring>
#include <mutex>
#include <set>

#include "registry_internal.h"
#include "text_internal.h"

using win32::reg::Key;
using win32::reg::Tree;
using win32::reg::Value;

// Handle state. It keeps no pointer into the tree, only the root index and the path segments. Each
// call looks the key up again, so a handle stays valid as a pointer even after its key is deleted.
struct HKEY__ {
    int root;
    // Segments below the root in the store's form; empty when the handle stands for the root
    // itself.
    std::vector<std::string> path;
    // Rights checked by ResolveWithAccess. NewHandle has already widened MAXIMUM_ALLOWED to
    // KEY_ALL_ACCESS.
    REGSAM access;
};

namespace {

// Names as the store keeps them: 8-bit names byte for byte, 16-bit names as UTF-8.
std::string NameOf(LPCSTR name) {
    // A null 8-bit name becomes the empty string, so a null name and "" reach the same key or
    // value.
    return name ? std::string(name) : std::string();
}

std::string NameOf(LPCWSTR name) {
    return win32::Utf16ToUtf8(name);
}

// Every live handle allocated by NewHandle. Resolve and RegCloseKey check membership before
// touching a pointer, so a closed or unknown handle gives ERROR_INVALID_HANDLE instead of being
// dereferenced.
struct OpenHandles {
    std::mutex mutex;
    std::set<HKEY__*> open;
};

OpenHandles& Handles() {
    static OpenHandles* handles = new OpenHandles;  // keys may be closed from static destructors
    return *handles;
}

/// The root of a predefined handle, with or without sign extension of its 32-bit value; -1 if none.
int PredefinedRoot(HKEY key) {
    // Example: a predefined handle built from the 32-bit value 0x80000002 and sign-extended on a
    // 64-bit build arrives as 0xFFFFFFFF80000002. Its upper half is all ones, so the mask leaves
    // 0x80000002, which maps to root 2.
    auto value = reinterpret_cast<ULONG_PTR>(key);
    if ((value >> 32) == 0xFFFFFFFFu)
        value &= 0xFFFFFFFFu;
    // The root is the offset above 0x80000000, accepted only when it falls below kRootCount.
    // Anything else is treated as an opened handle.
    if (value >= 0x80000000u && value < 0x80000000u + win32::reg::kRootCount)
        return static_cast<int>(value - 0x80000000u);
    return -1;
}

// A copy of a handle's fields, taken under the lock. Later steps work on this copy and never touch
// the handle, which another thread may close and delete meanwhile.
struct KeyRef {
    int root = 0;
    std::vector<std::string> path;
    REGSAM access = 0;
};

/// What a handle stands for; ERROR_INVALID_HANDLE when it is neither a root nor open.
LONG Resolve(HKEY key, KeyRef& ref) {
    // Predefined roots need no entry in the open set, and they always carry full access.
    int root = PredefinedRoot(key);
    if (root >= 0) {
        ref.root = root;
        ref.path.clear();
        ref.access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    OpenHandles& h = Handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Membership is tested before any dereference. The fields are copied while the lock is still
    // held, so a concurrent RegCloseKey cannot free the handle mid-copy.
    if (!key || !h.open.count(key))
        return ERROR_INVALID_HANDLE;
    ref.root = key->root;
    ref.path = key->path;
    ref.access = key->access;
    return ERROR_SUCCESS;
}

/// Resolve, then ERROR_ACCESS_DENIED unless the handle was opened with the right it needs.
LONG ResolveWithAccess(HKEY key, REGSAM needed, KeyRef& ref) {
    if (LONG status = Resolve(key, ref))
        return status;
    // Passes when any bit of needed is present; each caller here asks for a single right.
    return (ref.access & needed) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG NewHandle(const KeyRef& ref, REGSAM access, PHKEY result) {
    // MAXIMUM_ALLOWED is granted as KEY_ALL_ACCESS, so later checks never see that bit alone.
    if (access & MAXIMUM_ALLOWED)
        access = KEY_ALL_ACCESS;
    // The set owns the handle until RegCloseKey erases and deletes it.
    auto* key = new HKEY__{ref.root, ref.path, access};
    OpenHandles& h = Handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.open.insert(key);
    *result = key;
    return ERROR_SUCCESS;
}

/// Appends the segments of a sub-key path. A single trailing '\' is allowed; a leading one or an
/// empty segment inside is ERROR_BAD_PATHNAME; a name longer than the system allows, or a path
/// deeper than it allows below the root, is ERROR_INVALID_PARAMETER.
LONG AppendPath(const std::string& sub_key, std::vector<std::string>& path) {
    // An empty sub-key leaves the path unchanged, so the result names the handle's own key.
    if (sub_key.empty())
        return ERROR_SUCCESS;
    if (sub_key.front() == '\\')
        return ERROR_BAD_PATHNAME;
    std::string_view rest = sub_key;
    // Only one trailing separator is stripped. Example: "a\\" becomes "a\", whose second segment
    // is empty, so it gives ERROR_BAD_PATHNAME.
    if (rest.back() == '\\')
        rest.remove_suffix(1);
    while (true) {
        size_t slash = rest.find('\\');
        std::string_view segment = rest.substr(0, slash);
        if (segment.empty())
            return ERROR_BAD_PATHNAME;
        // The depth test counts the handle's own segments too, because path already holds them. It
        // runs before each push, so the total never exceeds kMaxKeyDepth.
        if (!win32::reg::KeyNameFits(segment) || path.size() == win32::reg::kMaxKeyDepth)
            return ERROR_INVALID_PARAMETER;
        path.emplace_back(segment);
        if (slash == std::string_view::npos)
            return ERROR_SUCCESS;
        // Drops the segment and its separator. The final segment ends the loop through the npos
        // branch.
        rest.remove_prefix(slash + 1);
    }
}

/// What handle\sub_key stands for; handle_depth gets the length of the handle's own path.
LONG ResolveSubKey(HKEY handle, const std::string& sub_key, KeyRef& ref, size_t& handle_depth) {
    if (LONG status = Resolve(handle, ref))
        return status;
    // Recorded before appending, so callers can tell a vanished handle key (ERROR_KEY_DELETED)
    // from a missing sub-key.
    handle_depth = ref.path.size();
    return AppendPath(sub_key, ref.path);
}

// Walks from the root one child per segment and returns nullptr at the first missing one. An empty
// path gives the root. The const_cast lets WriteStore callbacks modify the key they find.
Key* Find(const Tree& tree, int root, const std::vector<std::string>& path) {
    auto* key = const_cast<Key*>(&tree.roots[root]);
    for (const std::string& segment : path) {
        key = key->Child(segment);
        if (!key)
            return nullptr;
    }
    return key;
}

/// The key a handle stands for in the tree: ERROR_KEY_DELETED when it is gone.
LONG FindHandleKey(const Tree& tree, const KeyRef& ref, Key*& key) {
    key = Find(tree, ref.root, ref.path);
    return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// ---------------------------------------------------------------------------------------------
// Value data in either width

/// The data of a value as a caller of the given width reads it.
std::string DataFor(const Value& v, bool wide) {
    // Non-string types, and strings already stored in the caller's width, are returned as stored.
    if (!win32::reg::IsStringType(v.type) || v.wide == wide)
        return v.data;
    // Narrow-stored text read by a wide caller is converted into UTF-16 bytes, so "ab" (2 bytes)
    // comes back as 4 bytes.
    if (wide) {
        std::u16string units = win32::Utf8ToUtf16(v.data);
        return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
    }
    // Wide-stored text read by a narrow caller becomes size/2 UTF-16 units, so a trailing odd byte
    // is dropped. For example, 5 bytes yield 2 units before conversion to UTF-8.
    std::u16string units(v.data.size() / 2, u'\0');
    std::memcpy(units.data(), v.data.data(), units.size() * sizeof(char16_t));
    return win32::Utf16ToUtf8(std::u16string_view(units));
}

/// Fills type, data and size as RegQueryValueEx does.
LONG ReturnData(const Value& v, bool wide, LPDWORD type, LPBYTE data, LPDWORD size) {
    // A buffer without a size to bound it is rejected before anything is written.
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::string bytes = DataFor(v, wide);
    if (type)
        *type = v.type;
    // With no size pointer, only the type is reported.
    if (!size)
        return ERROR_SUCCESS;
    DWORD capacity = *size;
    *size = static_cast<DWORD>(bytes.size());
    // A null buffer is a size query.
    if (!data)
        return ERROR_SUCCESS;
    if (bytes.size() > capacity)
        return ERROR_MORE_DATA;
    std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

/// Copies a name into a caller's buffer of *size characters (terminator included); ERROR_MORE_DATA
/// when it does not fit, else *size becomes the length without terminator.
LONG ReturnName(const std::string& name, LPSTR buffer, LPDWORD size) {
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    // The terminator counts toward *size. "abc" needs *size of at least 4 and leaves *size at 3.
    // On ERROR_MORE_DATA, *size is left unchanged.
    if (name.size() + 1 > *size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG ReturnName(const std::string& name, LPWSTR buffer, LPDWORD size) {
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    // Length is measured in UTF-16 units after conversion, so a character outside the basic plane
    // needs two.
    std::u16string units = win32::Utf8ToUtf16(name);
    if (units.size() + 1 > *size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, units.c_str(), (units.size() + 1) * sizeof(char16_t));
    *size = static_cast<DWORD>(units.size());
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// The calls, once the names are in the store's form

LONG CreateKey(HKEY root, bool sub_key_given, const std::string& sub_key, REGSAM access, PHKEY result,
               LPDWORD disposition) {
    // The result is cleared first, so every failure below leaves the caller's handle null.
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // A null sub-key is rejected here. An empty one is allowed and opens the handle's own key.
    if (!sub_key_given)
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    size_t handle_depth = 0;
    LONG status = ResolveSubKey(root, sub_key, ref, handle_depth);
    if (status != ERROR_SUCCESS)
        return status;
    bool created = false;
    status = win32::reg::WriteStore([&](Tree& tree, bool& changed) -> LONG {
        Key* key = &tree.roots[ref.root];
        size_t depth = 0;
        // Follows the longest prefix of the path that already exists.
        while (depth < ref.path.size()) {
            Key* child = key->Child(ref.path[depth]);
            if (!child)
                break;
            key = child;
            ++depth;
        }
        // Stopping inside the handle's own segments means its key was deleted under it.
        if (depth < handle_depth)
            return ERROR_KEY_DELETED;
        // The whole path exists, so the key is opened without needing KEY_CREATE_SUB_KEY.
        if (depth == ref.path.size())
            return ERROR_SUCCESS;
        // The create right is taken from the parent handle, and it is checked only when something
        // must be made.
        if (!(ref.access & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        // Creates every missing segment in turn, each stored under its FoldName while the Key
        // keeps the spelling as given.
        for (; depth < ref.path.size(); ++depth) {
            auto child = std::make_unique<Key>();
            child->name = ref.path[depth];
            Key* next = child.get();
            key->children[win32::reg::FoldName(ref.path[depth])] = std::move(child);
            key = next;
        }
        created = changed = true;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    // The disposition is written only once the store call has succeeded.
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    // The new handle gets the requested access, not the parent's.
    return NewHandle(ref, access, result);
}

LONG OpenKey(HKEY root, const std::string& sub_key, REGSAM access, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyRef ref;
    size_t handle_depth = 0;
    LONG status = ResolveSubKey(root, sub_key, ref, handle_depth);
    if (status != ERROR_SUCCESS)
        return status;
    status = win32::reg::ReadStore([&](const Tree& tree) -> LONG {
        // Checks the handle's own prefix first, so a deleted handle reports ERROR_KEY_DELETED
        // rather than ERROR_FILE_NOT_FOUND.
        std::vector<std::string> own(ref.path.begin(), ref.path.begin() + static_cast<long>(handle_depth));
        if (!Find(tree, ref.root, own))
            return ERROR_KEY_DELETED;
        return Find(tree, ref.root, ref.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (status != ERROR_SUCCESS)
        return status;
    // Opening checks no right on the parent handle.
    return NewHandle(ref, access, result);
}

LONG QueryValue(HKEY handle, const std::string& name, bool wide, LPDWORD type, LPBYTE data, LPDWORD size) {
    KeyRef ref;
    if (LONG status = ResolveWithAccess(handle, KEY_QUERY_VALUE, ref))
        return status;
    return win32::reg::ReadStore([&](const Tree& tree) -> LONG {
        Key* key;
        if (LONG s = FindHandleKey(tree, ref, key))
            return s;
        const Value* v = key->FindValue(name);
        return v ? ReturnData(*v, wide, type, data, size) : ERROR_FILE_NOT_FOUND;
    });
}

LONG SetValue(HKEY handle, const std::string& name, bool wide, DWORD type, const BYTE* data, DWORD size) {
    KeyRef ref;
    if (LONG status = ResolveWithAccess(handle, KEY_SET_VALUE, ref))
        return status;
    // Null data is accepted only with size 0, which stores an empty value.
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    Value v;
    v.name = name;
    v.type = type;
    // Width is recorded only for string types, so DataFor converts nothing else.
    v.wide = wide && win32::reg::IsStringType(type);
    v.data.assign(reinterpret_cast<const char*>(data), size);
    return win32::reg::WriteStore([&](Tree& tree, bool& changed) -> LONG {
        Key* key;
        if (LONG s = FindHandleKey(tree, ref, key))
            return s;
        Value* existing = key->FindValue(name);
        // New values are appended, so RegEnumValue indexes follow creation order.
        if (!existing) {
            key->values.push_back(std::move(v));
            changed = true;
        } else if (existing->type != v.type || existing->wide != v.wide || existing->data != v.data) {
            existing->type = v.type;
            existing->wide = v.wide;
            existing->data = std::move(v.data);
            changed = true;
        }
        return ERROR_SUCCESS;
    });
}

LONG DeleteValue(HKEY handle, const std::string& name) {
    KeyRef ref;
    if (LONG status = ResolveWithAccess(handle, KEY_SET_VALUE, ref))
        return status;
    return win32::reg::WriteStore([&](Tree& tree, bool& changed) -> LONG {
        Key* key;
        if (LONG s = FindHandleKey(tree, ref, key))
            return s;
        // Names are compared through FoldName, and only the first match is erased.
        std::string folded = win32::reg::FoldName(name);
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (win32::reg::FoldName(it->name) == folded) {
                key->values.erase(it);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

/// Deletes handle\sub_key: only when it has no sub-keys unless whole_tree. With contents_only
/// (tree delete without a sub-key) the key stays and loses its values and sub-keys.
LONG DeleteKey(HKEY handle, const std::string& sub_key, bool whole_tree, bool contents_only) {
    KeyRef ref;
    size_t handle_depth = 0;
    if (LONG status = ResolveSubKey(handle, sub_key, ref, handle_depth))
        return status;
    // An empty path arises only from a predefined root with an empty sub-key. Any other handle
    // with an empty sub-key names its own key, which RegDeleteKey then removes.
    if (ref.path.empty() && !contents_only)
        return ERROR_ACCESS_DENIED;  // a predefined root cannot be deleted
    return win32::reg::WriteStore([&](Tree& tree, bool& changed) -> LONG {
        // There is no access check and no handle_depth test here, so a handle whose key is gone
        // gets ERROR_FILE_NOT_FOUND.
        Key* key = Find(tree, ref.root, ref.path);
        if (!key)
            return ERROR_FILE_NOT_FOUND;
        // The lines a key keeps of keys left out below it are its sub-keys by the file's word: they
        // go with a tree, and keep a key from a delete that refuses sub-keys.
        if (contents_only) {
            // Emptying a key that was already empty reports no change.
            changed = !key->values.empty() || !key->children.empty() || !key->kept_lines.empty();
            key->values.clear();
            key->children.clear();
            key->kept_lines.clear();
            return ERROR_SUCCESS;
        }
        if (!whole_tree && (!key->children.empty() || !key->kept_lines.empty()))
            return ERROR_ACCESS_DENIED;
        // The path is non-empty here because the empty case returned above unless contents_only.
        // The parent exists because its child was just found.
        std::vector<std::string> parent_path(ref.path.begin(), ref.path.end() - 1);
        Key* parent = Find(tree, ref.root, parent_path);
        parent->children.erase(win32::reg::FoldName(ref.path.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

/// Name of the sub-key at index, in the store's form.
LONG SubKeyName(HKEY handle, DWORD index, std::string& name) {
    KeyRef ref;
    if (LONG status = ResolveWithAccess(handle, KEY_ENUMERATE_SUB_KEYS, ref))
        return status;
    return win32::reg::ReadStore([&](const Tree& tree) -> LONG {
        Key* key;
        if (LONG s = FindHandleKey(tree, ref, key))
            return s;
        // Indexes follow the iteration order of children; past the end gives ERROR_NO_MORE_ITEMS.
        if (index >= key->children.size())
            return ERROR_NO_MORE_ITEMS;
        auto it = key->children.begin();
        // Stepping is linear in index, so enumerating n sub-keys walks the map about n²/2 times.
        std::advance(it, index);
        name = it->second->name;
        return ERROR_SUCCESS;
    });
}

// Char selects the ReturnName overload. The class is always reported empty and the write time as
// zero.
template <typename Char>
LONG EnumKey(HKEY handle, DWORD index, Char* name, LPDWORD size, Char* key_class, LPDWORD class_size,
             PFILETIME write_time) {
    std::string found;
    LONG status = SubKeyName(handle, index, found);
    if (status != ERROR_SUCCESS)
        return status;
    status = ReturnName(found, name, size);
    if (status != ERROR_SUCCESS)
        return status;
    // The class buffer gets an empty string only when it has room for the terminator.
    if (key_class && class_size && *class_size > 0)
        key_class[0] = 0;
    if (class_size)
        *class_size = 0;
    if (write_time)
        *write_time = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

template <typename Char>
LONG EnumValue(HKEY handle, DWORD index, Char* name, LPDWORD name_size, LPDWORD type, LPBYTE data,
               LPDWORD data_size) {
    KeyRef ref;
    if (LONG status = ResolveWithAccess(handle, KEY_QUERY_VALUE, ref))
        return status;
    // Two-byte characters mean a wide caller, which controls how string data is converted.
    constexpr bool kWide = sizeof(Char) == 2;
    return win32::reg::ReadStore([&](const Tree& tree) -> LONG {
        Key* key;
        if (LONG s = FindHandleKey(tree, ref, key))
            return s;
        if (index >= key->values.size())
            return ERROR_NO_MORE_ITEMS;
        const Value& v = key->values[index];
        // The name is returned before the data, so a name that does not fit leaves the data buffer
        // and size untouched.
        if (LONG s = ReturnName(v.name, name, name_size))
            return s;
        return ReturnData(v, kWide, type, data, data_size);
    });
}

}  // namespace

// The reserved word, class, options and security attributes are ignored.
LSTATUS RegCreateKeyExA(HKEY root, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM access,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    return CreateKey(root, sub_key != nullptr, NameOf(sub_key), access, result, disposition);
}

LSTATUS RegCreateKeyExW(HKEY root, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM access,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    return CreateKey(root, sub_key != nullptr, NameOf(sub_key), access, result, disposition);
}

// A null sub-key becomes empty here, so it reopens the handle's own key, unlike RegCreateKeyEx.
LSTATUS RegOpenKeyExA(HKEY root, LPCSTR sub_key, DWORD, REGSAM access, PHKEY result) {
    return OpenKey(root, NameOf(sub_key), access, result);
}

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR sub_key, DWORD, REGSAM access, PHKEY result) {
    return OpenKey(root, NameOf(sub_key), access, result);
}

// Closing a predefined root succeeds and frees nothing.
LSTATUS RegCloseKey(HKEY key) {
    if (PredefinedRoot(key) >= 0)
        return ERROR_SUCCESS;
    OpenHandles& h = Handles();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        // The handle leaves the set under the lock and is deleted after it. From then on, other
        // threads' Resolve rejects it.
        if (!key || h.open.erase(key) == 0)
            return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

// The reserved argument is ignored; string data is returned in 8-bit form.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    return QueryValue(key, NameOf(name), false, type, data, size);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    return QueryValue(key, NameOf(name), true, type, data, size);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    return SetValue(key, NameOf(name), false, type, data, size);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    return SetValue(key, NameOf(name), true, type, data, size);
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) {
    return DeleteValue(key, NameOf(name));
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
    return DeleteValue(key, NameOf(name));
}

// A null sub-key is rejected, while "" deletes the key the handle stands for.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
    return sub_key ? DeleteKey(key, NameOf(sub_key), false, false) : ERROR_INVALID_PARAMETER;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
    return sub_key ? DeleteKey(key, NameOf(sub_key), false, false) : ERROR_INVALID_PARAMETER;
}

// A null or empty sub-key clears the handle's key but keeps the key itself.
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key) {
    return DeleteKey(key, NameOf(sub_key), true, !sub_key || !*sub_key);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
    return DeleteKey(key, NameOf(sub_key), true, !sub_key || !*sub_key);
}

// size is passed by value, so the length written back is discarded. No class or time is asked for.
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size) {
    return EnumKey<char>(key, index, name, &size, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD size) {
    return EnumKey<char16_t>(key, index, name, &size, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD size, LPDWORD, LPSTR key_class,
                      LPDWORD class_size, PFILETIME write_time) {
    // Char is deduced from the buffer type, so the class buffer must have the same width as the
    // name.
    return EnumKey(key, index, name, size, key_class, class_size, write_time);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD size, LPDWORD, LPWSTR key_class,
                      LPDWORD class_size, PFILETIME write_time) {
    return EnumKey(key, index, name, size, key_class, class_size, write_time);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD data_size) {
    return EnumValue(key, index, name, name_size, type, data, data_size);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD data_size) {
    return EnumValue(key, index, name, name_size, type, data, data_size);
}
