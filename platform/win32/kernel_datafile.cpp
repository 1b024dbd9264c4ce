// Libraries opened as data files: the resource table is read from the section the resource
// compiler writes (see win32_resources.h), found through the ELF section headers of the file.
#include "kernel_internal.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace win32 {
namespace {

struct DataFile {
    std::string path;
    std::string bytes;  // the section
    std::vector<std::u16string> names;
    std::vector<Win32ResourceEntry> entries;
    Win32ResourceDirectory directory{};
};

struct DataFiles {
    std::mutex mutex;
    std::map<uintptr_t, std::unique_ptr<DataFile>> open;
};

DataFiles& Files() {
    static auto* files = new DataFiles;
    return *files;
}

uint64_t Le(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

/// The bytes of the named section of a 64-bit little-endian ELF file; false when the file is no
/// such file, a header lies outside it, or the section is missing.
bool FindSection(const std::string& file, const std::string& wanted, std::string& out) {
    if (file.size() < 64 || file.compare(0, 4, "\x7F" "ELF") != 0 || file[4] != 2 || file[5] != 1)
        return false;
    uint64_t shoff = Le(file, 0x28, 8), entsize = Le(file, 0x3A, 2), count = Le(file, 0x3C, 2),
             strndx = Le(file, 0x3E, 2);
    if (entsize < 64 || strndx >= count || shoff > file.size() || count > (file.size() - shoff) / entsize)
        return false;
    auto header = [&](uint64_t i) { return shoff + i * entsize; };
    uint64_t strings = Le(file, header(strndx) + 0x18, 8), strings_size = Le(file, header(strndx) + 0x20, 8);
    if (strings > file.size() || strings_size > file.size() - strings)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t name = Le(file, header(i), 4);
        if (name >= strings_size || file.compare(strings + name, wanted.size() + 1, wanted.c_str(), wanted.size() + 1) != 0)
            continue;
        uint64_t offset = Le(file, header(i) + 0x18, 8), size = Le(file, header(i) + 0x20, 8);
        if (offset > file.size() || size > file.size() - offset)
            return false;
        out = file.substr(offset, size);
        return true;
    }
    return false;
}

/// A terminated UTF-16 text at `at`, inside the section.
bool TextAt(const std::string& s, uint64_t at, std::u16string& out) {
    out.clear();
    for (uint64_t i = at; i + 1 < s.size(); i += 2) {
        auto c = static_cast<char16_t>(Le(s, i, 2));
        if (c == 0)
            return true;
        out.push_back(c);
    }
    return false;
}

/// The table: "W32R", version 1, count, then count entries of type id, name id (16 bits each),
/// offsets of the type and name texts (0 for ids), offset and size of the data.
bool ReadTable(DataFile& f) {
    const std::string& s = f.bytes;
    if (s.size() < 12 || s.compare(0, 4, "W32R") != 0 || Le(s, 4, 4) != 1)
        return false;
    uint64_t count = Le(s, 8, 4);
    if (count > (s.size() - 12) / 20)
        return false;
    f.names.reserve(count * 2);  // entries point into it: no reallocation after this
    for (uint64_t i = 0; i < count; ++i) {
        size_t e = 12 + 20 * i;
        Win32ResourceEntry entry{};
        entry.type_id = static_cast<WORD>(Le(s, e, 2));
        entry.name_id = static_cast<WORD>(Le(s, e + 2, 2));
        uint64_t type_at = Le(s, e + 4, 4), name_at = Le(s, e + 8, 4), data_at = Le(s, e + 12, 4), size = Le(s, e + 16, 4);
        for (auto [at, slot] : {std::pair{type_at, &entry.type_name}, std::pair{name_at, &entry.name}}) {
            if (!at)
                continue;
            std::u16string text;
            if (!TextAt(s, at, text))
                return false;
            f.names.push_back(std::move(text));
            *slot = f.names.back().c_str();
        }
        if (data_at > s.size() || size > s.size() - data_at)
            return false;
        entry.data = size ? s.data() + data_at : nullptr;
        entry.size = static_cast<DWORD>(size);
        f.entries.push_back(entry);
    }
    f.directory = Win32ResourceDirectory{WIN32_RESOURCE_DIRECTORY_VERSION, static_cast<DWORD>(f.entries.size()),
                                         f.entries.data()};
    return true;
}

DataFile* FindLocked(HMODULE module) {
    auto it = Files().open.find(reinterpret_cast<uintptr_t>(module));
    return it == Files().open.end() ? nullptr : it->second.get();
}

}  // namespace

HMODULE LoadDataFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto f = std::make_unique<DataFile>();
    f->path = path;
    std::string file = buffer.str();
    if (!FindSection(file, WIN32_RESOURCE_SECTION, f->bytes) || !ReadTable(*f)) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(Files().mutex);
    auto handle = reinterpret_cast<uintptr_t>(f.get()) | 1;  // odd: never a mapped module's address
    Files().open.emplace(handle, std::move(f));
    return reinterpret_cast<HMODULE>(handle);
}

const Win32ResourceDirectory* DataFileDirectory(HMODULE module) {
    std::lock_guard<std::mutex> lock(Files().mutex);
    DataFile* f = FindLocked(module);
    return f ? &f->directory : nullptr;
}

bool DataFilePath(HMODULE module, std::string& path) {
    std::lock_guard<std::mutex> lock(Files().mutex);
    DataFile* f = FindLocked(module);
    if (f)
        path = f->path;
    return f != nullptr;
}

bool FreeDataFile(HMODULE module) {
    std::lock_guard<std::mutex> lock(Files().mutex);
    return Files().open.erase(reinterpret_cast<uintptr_t>(module)) > 0;
}

}  // namespace win32
