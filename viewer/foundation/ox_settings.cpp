/*
 * Reads, writes and deletes named values in the Windows registry under a root and key path that
 * the first three functions keep behind a mutex. Each Settings* call turns its section into a full
 * key path with OxSettingsSectionKey. It then either hands the root and path to a Reg* helper or
 * opens the key itself, so every key is opened and closed within one call. Numbers go through
 * text: ReadNumber scans the stored text with ScanNumber, and the int and float writers format
 * with std::to_chars. The local Key class closes whatever key Open or Create put in it.
 */
#include "ox_settings.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include "ox_message.h"
#include "ox_text.h"

namespace {

// Guards g_root and g_path. The readers below return copies taken under the lock, so a concurrent
// OxSetSettingsKey cannot change a path while it is being read.
std::mutex g_keyMutex;
// Null until OxSetSettingsKey supplies a root; OxSettingsRoot then answers HKEY_CURRENT_USER.
HKEY g_root = nullptr;
std::string g_path;

constexpr const char* kDefaultPath = "Software\\Corvane Ltd\\Folioset";

// Closes the key it holds when it goes out of scope.
class Key {
public:
    Key() = default;
    ~Key() {
        if (key_)
            RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool Open(HKEY root, const char* subKey, REGSAM access) {
        // A null root fails without calling the registry. A null subKey becomes "", which opens
        // the root key itself.
        return root && RegOpenKeyExA(root, subKey ? subKey : "", 0, access, &key_) == ERROR_SUCCESS;
    }
    bool Create(HKEY root, const char* subKey) {
        // RegCreateKeyExA opens the key when it exists and creates it otherwise, so writers never
        // need a separate existence check.
        return root && RegCreateKeyExA(root, subKey ? subKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                       nullptr, &key_, nullptr) == ERROR_SUCCESS;
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The number at the start of a text as "%d" would scan it: leading blanks and a sign allowed.
template <typename T>
bool ScanNumber(const char* text, T* out) {
    // Only space, tab, newline and carriage return are skipped. std::from_chars rejects a leading
    // '+', so a single one is stepped over, while "+-5" keeps its '+' and fails instead of reading
    // -5.
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    if (*text == '+' && text[1] != '-')
        ++text;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, *out);
    // ptr != text demands at least one parsed character, and whatever follows the number is
    // ignored, so "12px" gives 12. A value out of T's range sets ec and gives false.
    return ec == std::errc() && ptr != text;
}

void LogRegistryFailure(LSTATUS status) {
    std::string text = "registry key could not be created (error " + std::to_string(status) + ")";
    OxLogMessageA(kOxMessageWarning, text.c_str());
}

}  // namespace

void OxSetSettingsKey(HKEY root, const char* path) {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    g_root = root;
    // A null or empty path stores the default, so g_path is never empty after this call.
    g_path = path && *path ? path : kDefaultPath;
}

HKEY OxSettingsRoot() {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    return g_root ? g_root : HKEY_CURRENT_USER;
}

std::string OxSettingsPath() {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    // Before any OxSetSettingsKey call g_path is empty, and the default path is returned.
    return g_path.empty() ? kDefaultPath : g_path;
}

std::string OxSettingsSectionKey(const char* section) {
    std::string key = OxSettingsPath();
    // A null or empty section leaves the bare settings path; "Render" gives the path followed by
    // "\Render".
    if (section && *section)
        key += std::string("\\") + section;
    return key;
}

int RegReadValue(HKEY root, const char* subKey, const char* name, void* buffer, DWORD size) {
    Key key;
    if (!buffer || size == 0 || !key.Open(root, subKey, KEY_READ))
        return 0;
    DWORD stored = 0;
    // The first query asks only for the stored size. stored >= size rejects a value that would
    // leave no byte for a terminator: a 64-byte buffer takes at most 63 stored bytes.
    if (RegQueryValueExA(key.get(), name, nullptr, nullptr, nullptr, &stored) != ERROR_SUCCESS || stored >= size)
        return 0;
    DWORD got = size;
    if (RegQueryValueExA(key.get(), name, nullptr, nullptr, static_cast<BYTE*>(buffer), &got) != ERROR_SUCCESS)
        return 0;
    // The store is user-editable: a text stored without terminator still ends inside the buffer.
    static_cast<char*>(buffer)[got < size ? got : size - 1] = 0;
    return 1;
}

int RegWriteString(HKEY root, const char* subKey, const char* name, const char* text) {
    Key key;
    if (!key.Create(root, subKey))
        return 0;
    const char* value = text ? text : "";
    // The byte count includes the terminator: "ab" is written as 3 bytes.
    auto bytes = static_cast<DWORD>(std::strlen(value) + 1);
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
}


int RegWriteStringW(HKEY root, const char* subKey, const char* name, const char16_t* text) {
    HKEY raw = nullptr;
    // Same creation as Key::Create, but the status is kept so the warning can report it; a null
    // root is reported as ERROR_INVALID_HANDLE.
    LSTATUS status = root ? RegCreateKeyExA(root, subKey ? subKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_ALL_ACCESS, nullptr, &raw, nullptr)
                          : ERROR_INVALID_HANDLE;
    if (status != ERROR_SUCCESS) {
        LogRegistryFailure(status);
        return 0;
    }
    const char16_t* value = text ? text : u"";
    // Two bytes per UTF-16 unit plus two for the terminator: u"ab" is written as 6 bytes.
    auto bytes = static_cast<DWORD>(2 * WStrLen(value) + 2);
    std::u16string wideName = OxToWide(name ? name : "");
    int ok = RegSetValueExW(raw, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) ==
             ERROR_SUCCESS;
    RegCloseKey(raw);
    return ok;
}

int RegReadStringW(HKEY root, const char* subKey, const char* name, char16_t* buffer, DWORD size) {
    // size is in bytes, and an odd last byte is never used: size 9 gives 4 units.
    DWORD units = size / 2;
    if (buffer && units > 0)
        buffer[0] = 0;
    if (!root || !buffer || units == 0)
        return 0;
    std::u16string wideKey = OxToWide(subKey ? subKey : ""), wideName = OxToWide(name ? name : "");
    HKEY raw = nullptr;
    if (RegOpenKeyExW(root, wideKey.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS)
        return 0;
    // got goes in as the buffer's byte capacity and comes back as the bytes actually stored.
    DWORD got = units * 2;
    LSTATUS status = RegQueryValueExW(raw, wideName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &got);
    RegCloseKey(raw);
    if (status != ERROR_SUCCESS) {
        // Cleared again so that a failed query also leaves empty text.
        buffer[0] = 0;
        return 0;
    }
    DWORD end = got / 2;
    // 6 bytes read give end 3, so buffer[3] is zeroed. A value that fills every unit has its last
    // unit overwritten by the terminator.
    buffer[end < units ? end : units - 1] = 0;
    return 1;
}

int RegDeleteValueIn(HKEY root, const char* subKey, const char* name) {
    Key key;
    if (!key.Open(root, subKey, KEY_ALL_ACCESS))
        return 0;
    return RegDeleteValueA(key.get(), name) == ERROR_SUCCESS;
}

int RegDeleteKeyTree(HKEY root, const char* subKey) {
    {
        // The inner scope closes the key before RegDeleteKeyA runs on root and subKey at the end.
        Key key;
        if (!key.Open(root, subKey, KEY_ALL_ACCESS))
            return 0;
        // Always child 0: each deletion shifts the rest. Stop at a child that will not go, so a
        // protected child cannot make this loop forever.
        char child[256];
        while (RegEnumKeyA(key.get(), 0, child, sizeof child) == ERROR_SUCCESS && RegDeleteKeyTree(key.get(), child)) {
        }
    }
    // RegDeleteKeyA fails while the key still has sub-keys, so a child that would not go makes the
    // whole call return 0.
    return RegDeleteKeyA(root, subKey) == ERROR_SUCCESS;
}

// ---- settings

int SettingsReadString(const char* section, const char* name, char* buffer, DWORD size) {
    // A null or empty section reads straight from the settings key itself.
    return RegReadValue(OxSettingsRoot(), OxSettingsSectionKey(section).c_str(), name, buffer, size);
}

int SettingsWriteString(const char* section, const char* name, const char* text) {
    return RegWriteString(OxSettingsRoot(), OxSettingsSectionKey(section).c_str(), name, text);
}

int SettingsReadStringW(const char* section, const char* name, char16_t* buffer, DWORD size) {
    return RegReadStringW(OxSettingsRoot(), OxSettingsSectionKey(section).c_str(), name, buffer, size);
}

int SettingsWriteStringW(const char* section, const char* name, const char16_t* text) {
    return RegWriteStringW(OxSettingsRoot(), OxSettingsSectionKey(section).c_str(), name, text);
}

// The stored text read as a T; def when the value is missing or is not a number.
template <typename T>
static T ReadNumber(const char* section, const char* name, T def) {
    // Stored text of 64 bytes or more fails RegReadValue, so the default is returned.
    char text[64];
    T value = 0;
    if (!SettingsReadString(section, name, text, sizeof text) || !ScanNumber(text, &value))
        return def;
    return value;
}

int SettingsReadInt(const char* section, const char* name, int def) {
    return ReadNumber(section, name, def);
}

int SettingsWriteInt(const char* section, const char* name, int value) {
    char text[16];
    // One byte is held back for the terminator; 16 bytes hold "-2147483648" and its terminator.
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
    *end = 0;
    return SettingsWriteString(section, name, text);
}

// A stored number beyond float's range makes from_chars report an error, so the default is
// returned.
float SettingsReadFloat(const char* section, const char* name, float def) {
    return ReadNumber(section, name, def);
}

int SettingsWriteFloat(const char* section, const char* name, double value) {
    char text[400];  // "%f" of the largest double has 309 digits before the point
    // Fixed notation with six decimals: 0.5 is written as "0.500000". ec is set only when the text
    // does not fit in the buffer.
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return 0;
    *end = 0;
    return SettingsWriteString(section, name, text);
}

DWORD SettingsReadBinary(const char* section, const char* name, void* buffer, DWORD size) {
    // Cleared first, so a failed read leaves a zero first byte.
    if (buffer && size > 0)
        static_cast<BYTE*>(buffer)[0] = 0;
    Key key;
    if (!key.Open(OxSettingsRoot(), OxSettingsSectionKey(section).c_str(), KEY_READ))
        return 0;
    DWORD stored = 0;
    if (RegQueryValueExA(key.get(), name, nullptr, nullptr, nullptr, &stored) != ERROR_SUCCESS)
        return 0;
    // The path SettingsValueSize takes: with no buffer or no room, only the stored size is
    // reported.
    if (!buffer || size == 0 || stored == 0)
        return stored;
    DWORD got = size;
    // A buffer smaller than the stored value makes the query fail, and 0 is returned.
    if (RegQueryValueExA(key.get(), name, nullptr, nullptr, static_cast<BYTE*>(buffer), &got) != ERROR_SUCCESS)
        return 0;
    return got;
}

int SettingsWriteBinary(const char* section, const char* name, const void* data, DWORD size) {
    Key key;
    if (!key.Create(OxSettingsRoot(), OxSettingsSectionKey(section).c_str()))
        return 0;
    return RegSetValueExA(key.get(), name, 0, REG_BINARY, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

DWORD SettingsValueSize(const char* section, const char* name) { return SettingsReadBinary(section, name, nullptr, 0); }

int SettingsDeleteValue(const char* section, const char* name) {
    return RegDeleteValueIn(OxSettingsRoot(), OxSettingsSectionKey(section).c_str(), name);
}

int SettingsDeleteSection(const char* section) {
    // Unlike RegDeleteKeyTree, this deletes no children. A null or empty section targets the
    // settings key itself.
    return RegDeleteKeyA(OxSettingsRoot(), OxSettingsSectionKey(section).c_str()) == ERROR_SUCCESS;
}
