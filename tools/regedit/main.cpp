// regedit: lists, reads, sets and deletes values of the stand-in registry, so that a person or a
// test script can seed install paths and settings. Uses the same file as every other program
// (CORVANE_REGISTRY_FILE, else the per-user default).
//
//   regedit list KEY                      the key's values and sub-keys, all the way down
//   regedit get KEY NAME                  one value's data
//   regedit set [--dword|--binary] KEY NAME DATA
//                                         text (REG_SZ), a number (REG_DWORD), or hex bytes (REG_BINARY)
//   regedit delete KEY NAME               one value
//   regedit delete-key KEY                the key and everything under it (never a whole root)
//
// KEY starts with its root (HKEY_CURRENT_USER or HKCU, HKEY_LOCAL_MACHINE or HKLM,
// HKEY_CLASSES_ROOT or HKCR, HKEY_USERS or HKU), then '\' and the path; one '\' at its end is taken
// as none (HKCU\Software\ is HKCU\Software), two are refused. NAME "" is the key's
// default value. Exit code 0 on success, 1 when the key or value is missing or a call fails, 2 for
// a wrong command line.
//
// Names and data come from whoever wrote the registry, and messages echo the command line: every
// line printed goes through printable::Line, so a byte a terminal would act on prints as \xNN and a
// backslash in a value's name or data as \\. A key's name holds no backslash (the registry leaves
// out a key the file names with one, saying so, as no path could reach it, and keeps its lines in
// the file unchanged): a key's path prints
// its parts escaped and joined by one backslash, as it is typed, unless a part holds a byte printed
// \xNN, when the whole path prints escaped (each separator \\), so that no two paths print alike.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "printable.h"
#include "windows.h"

namespace {

/// Writes text as one escaped line to out.
void Say(FILE* out, const std::string& text) {
    std::fprintf(out, "%s\n", printable::Line(text).c_str());
}

struct KeyPath {
    HKEY root = nullptr;
    std::string root_name;
    std::string sub_key;
};

bool ParseKey(std::string_view text, KeyPath& key) {
    static const struct {
        const char* name;
        const char* short_name;
        HKEY root;
    } kRoots[] = {
        {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
        {"HKEY_USERS", "HKU", HKEY_USERS},
    };
    size_t slash = text.find('\\');
    std::string_view root = text.substr(0, slash);
    for (const auto& r : kRoots) {
        if (root == r.name || root == r.short_name) {
            key.root = r.root;
            key.root_name = r.name;
            key.sub_key = slash == std::string_view::npos ? "" : std::string(text.substr(slash + 1));
            // A separator at the end names no part: the listing's paths would take it as an empty one.
            // One more is refused: the registry would take it as none as well, and the listing would
            // print paths with an empty part, which paste back as no key.
            if (!key.sub_key.empty() && key.sub_key.back() == '\\') {
                key.sub_key.pop_back();
                if (key.sub_key.empty() || key.sub_key.back() == '\\') {
                    Say(stderr, "regedit: " + std::string(text) + ": a key's path ends with one separator at most");
                    return false;
                }
            }
            return true;
        }
    }
    Say(stderr, "regedit: " + std::string(root) +
                    ": unknown root (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS)");
    return false;
}

/// A key's path (its root's name, then its parts, each after a backslash) as the tool prints it:
/// each part escaped, joined by one backslash, so that a path printed can be typed back; where a
/// part prints a byte as \xNN (or is empty), the whole path escaped, each separator doubled as the
/// backslash it is, for "\x41" after one backslash would read as a part of its own.
std::string KeyText(const std::string& path) {
    std::string shown;
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find('\\', at), path.size());
        const std::string part = printable::Line(std::string_view(path).substr(at, end - at));
        if (part.empty() || part.find('\\') != std::string::npos)
            return printable::Line(path);
        shown += (at == 0 ? "" : "\\") + part;
        at = end + 1;
    }
    return shown;
}

int Fail(const char* what, const std::string& where, LONG status) {
    std::fprintf(stderr, "regedit: %s %s: error %ld\n", what, KeyText(where).c_str(), static_cast<long>(status));
    return 1;
}

const char* TypeName(DWORD type) {
    switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "REG_NONE";
    }
}

/// A value's data as the tool prints it: text without its terminator, a DWORD in decimal, anything
/// else as hex bytes.
std::string DataText(DWORD type, const std::string& data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::string text = data;
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        return text;
    }
    if (type == REG_DWORD && data.size() == 4) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
        return std::to_string(v);
    }
    std::string hex;
    char byte[4];
    for (unsigned char c : data) {
        std::snprintf(byte, sizeof byte, hex.empty() ? "%02x" : " %02x", c);
        hex += byte;
    }
    return hex;
}

/// Reads a value whole, asking again when it grew between the size query and the read.
LONG ReadValue(HKEY key, const char* name, DWORD& type, std::string& data) {
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    while (status == ERROR_SUCCESS) {
        data.resize(size);
        status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_SUCCESS)
            data.resize(size);
        if (status != ERROR_MORE_DATA)
            return status;
        status = ERROR_SUCCESS;
    }
    return status;
}

void ListKey(HKEY key, const std::string& path) {
    std::printf("[%s]\n", KeyText(path).c_str());
    std::vector<char> name(16384);
    for (DWORD i = 0;; ++i) {
        DWORD name_size = static_cast<DWORD>(name.size());
        if (RegEnumValueA(key, i, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        DWORD type = 0;
        std::string data;
        if (ReadValue(key, name.data(), type, data) != ERROR_SUCCESS)
            continue;
        // The name between quotes, its own quotes escaped; the data to the line's end as it is.
        std::printf("\"%s\" = %s %s\n", printable::Line(name.data(), printable::Quotes::kEscaped).c_str(),
                    TypeName(type), printable::Line(DataText(type, data)).c_str());
    }
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        DWORD name_size = static_cast<DWORD>(name.size());
        if (RegEnumKeyExA(key, i, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name.data(), name_size);
    }
    for (const std::string& child : children) {
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS)
            continue;
        ListKey(sub, path + "\\" + child);
        RegCloseKey(sub);
    }
}

bool ParseData(const char* kind, const char* text, DWORD& type, std::string& data) {
    std::string_view s = text;
    if (!kind) {
        type = REG_SZ;
        data.assign(s);
        data += '\0';
        return true;
    }
    if (std::strcmp(kind, "--dword") == 0) {
        uint32_t v = 0;
        int base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            s.remove_prefix(2);
            base = 16;
        }
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
        if (ec != std::errc() || end != s.data() + s.size())
            return false;
        type = REG_DWORD;
        data.clear();
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>(v >> (8 * i) & 0xFF);
        return true;
    }
    if (std::strcmp(kind, "--binary") == 0) {
        type = REG_BINARY;
        data.clear();
        std::string digits;
        for (char c : s)
            if (c != ' ' && c != ',' && c != ':')
                digits += c;
        if (digits.size() % 2)
            return false;
        for (size_t i = 0; i < digits.size(); i += 2) {
            unsigned v = 0;
            auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16);
            if (ec != std::errc() || end != digits.data() + i + 2)
                return false;
            data += static_cast<char>(v);
        }
        return true;
    }
    return false;
}

int Usage(FILE* out = stderr) {
    std::fputs("usage: regedit list KEY\n"
               "       regedit get KEY NAME\n"
               "       regedit set [--dword|--binary] KEY NAME DATA\n"
               "       regedit delete KEY NAME\n"
               "       regedit delete-key KEY\n",
               out);
    return 2;
}

int UnknownOption(const char* option) {
    Say(stderr, "regedit: unknown option " + std::string(option));
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage();
    std::string_view command = args[0];
    if (command == "--help" || command == "-h") {
        Usage(stdout);
        return 0;
    }
    if (command[0] == '-')
        return UnknownOption(args[0]);
    args.erase(args.begin());
    const char* kind = nullptr;
    if (command == "set" && !args.empty() && args[0][0] == '-') {
        kind = args[0];
        args.erase(args.begin());
        if (std::strcmp(kind, "--dword") != 0 && std::strcmp(kind, "--binary") != 0)
            return UnknownOption(kind);
    }
    size_t wanted = command == "list" || command == "delete-key" ? 1
                    : command == "get" || command == "delete"    ? 2
                    : command == "set"                           ? 3
                                                                 : 0;
    if (wanted == 0 || args.size() != wanted)
        return Usage();
    KeyPath path;
    if (!ParseKey(args[0], path))
        return 2;
    std::string full = path.root_name + (path.sub_key.empty() ? "" : "\\" + path.sub_key);

    if (command == "delete-key") {
        if (path.sub_key.empty()) {
            std::fprintf(stderr, "regedit: delete-key needs a key below the root\n");
            return 2;
        }
        LONG status = RegDeleteTreeA(path.root, path.sub_key.c_str());
        return status == ERROR_SUCCESS ? 0 : Fail("delete-key", full, status);
    }
    HKEY key = nullptr;
    LONG status;
    if (command == "set") {
        DWORD type = 0;
        std::string data;
        if (!ParseData(kind, args[2], type, data))
            return Usage();
        status = RegCreateKeyExA(path.root, path.sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
            return Fail("create", full, status);
        status = RegSetValueExA(key, args[1], 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size()));
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? 0 : Fail("set", full, status);
    }
    status = RegOpenKeyExA(path.root, path.sub_key.c_str(), 0, command == "delete" ? KEY_ALL_ACCESS : KEY_READ, &key);
    if (status != ERROR_SUCCESS)
        return Fail("open", full, status);
    int result = 0;
    if (command == "list") {
        ListKey(key, full);
    } else if (command == "get") {
        DWORD type = 0;
        std::string data;
        status = ReadValue(key, args[1], type, data);
        if (status == ERROR_SUCCESS)
            Say(stdout, DataText(type, data));
        else
            result = Fail("get", full, status);
    } else {
        status = RegDeleteValueA(key, args[1]);
        if (status != ERROR_SUCCESS)
            result = Fail("delete", full, status);
    }
    RegCloseKey(key);
    return result;
}
