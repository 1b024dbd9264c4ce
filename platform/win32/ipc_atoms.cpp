// The per-user table of registered message names and global atoms: a file "atoms" in the private
// folder, rewritten through a temporary file and renamed, while the lock file "atoms.lock" is held.
//
// File layout, little-endian: "CVATOMS1", count (32 bits), then per name: atom (16 bits), references
// (32 bits), flags (8 bits; 1 = a registered message name, kept for good), length in UTF-16 units
// (16 bits), the units. A file that does not read whole is taken as an empty table.
#include "windows.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "ipc_internal.h"
#include "savefile.h"
#include "kernel_internal.h"
#include "text_internal.h"
#include "ui_internal.h"

namespace win32 {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'A', 'T', 'O', 'M', 'S', '1'};
constexpr size_t kMaxNameUnits = 255;
constexpr WORD kFirstAtom = 0xC000;
constexpr uint8_t kRegisteredMessage = 1;

struct Entry {
    WORD atom = 0;
    uint32_t references = 0;
    uint8_t flags = 0;
    std::u16string name;
};

bool ParseTable(const std::vector<uint8_t>& bytes, std::vector<Entry>& out) {
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    std::vector<uint8_t> rest(bytes.begin() + sizeof kMagic, bytes.end());
    ByteReader in(rest);
    uint32_t count = 0;
    if (!in.U32(count) || count > 0x4000)
        return false;
    std::vector<bool> used(0x4000, false);
    for (uint32_t i = 0; i < count; ++i) {
        Entry e;
        if (!in.U16(e.atom) || !in.U32(e.references) || !in.U8(e.flags) || !in.Units(e.name, kMaxNameUnits))
            return false;
        if (e.atom < kFirstAtom || used[e.atom - kFirstAtom] || e.name.empty())
            return false;
        used[e.atom - kFirstAtom] = true;
        out.push_back(std::move(e));
    }
    return in.AtEnd();
}

std::string FormatTable(const std::vector<Entry>& table) {
    std::vector<uint8_t> bytes;
    ByteWriter out(bytes);
    out.U32(static_cast<uint32_t>(table.size()));
    for (const Entry& e : table)
        out.U16(e.atom).U32(e.references).U8(e.flags).Units(e.name, kMaxNameUnits);
    return std::string(kMagic, sizeof kMagic) + std::string(bytes.begin(), bytes.end());
}

/// Opens a file of ours, never through a link; -1 when it is someone else's.
int OpenOwn(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Runs `change` on the table under the lock and writes the table back when it returns true.
/// False when the table cannot be had or written.
template <typename Change>
bool WithTable(Change change) {
    std::string folder;
    if (PrivateTempFolder(folder) != ERROR_SUCCESS)
        return false;
    int lock_fd = OpenOwn(folder + "atoms.lock", O_RDWR | O_CREAT);
    if (lock_fd < 0)
        return false;
    while (::flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::vector<Entry> table;
    std::string path = folder + "atoms";
    int fd = OpenOwn(path, O_RDONLY);
    if (fd >= 0) {
        std::string bytes;
        if (!ReadAll(fd, bytes) || !ParseTable(std::vector<uint8_t>(bytes.begin(), bytes.end()), table))
            table.clear();  // a corrupt table starts empty
        ::close(fd);
    }
    bool ok = true;
    if (change(table)) {
        // The one save rule (savefile.h); a link at the table's name is refused, never followed.
        savefile::Options options;
        options.newMode = 0600;
        options.followLinks = false;
        std::string bytes = FormatTable(table);
        ok = savefile::SaveBytes(path, bytes.data(), bytes.size(), nullptr, options) == 1;
    }
    ::close(lock_fd);  // drops the lock
    return ok;
}

Entry* FindName(std::vector<Entry>& table, const std::u16string& name) {
    for (Entry& e : table)
        if (EqualNoCase(e.name, name))
            return &e;
    return nullptr;
}

/// Adds the name with the lowest free number; null when the table is full.
Entry* AddName(std::vector<Entry>& table, const std::u16string& name) {
    std::vector<bool> used(0x4000, false);
    for (const Entry& e : table)
        used[e.atom - kFirstAtom] = true;
    for (size_t i = 0; i < used.size(); ++i)
        if (!used[i]) {
            table.push_back(Entry{static_cast<WORD>(kFirstAtom + i), 0, 0, name});
            return &table.back();
        }
    return nullptr;
}

bool ValidName(const std::u16string& name) {
    return !name.empty() && name.size() <= kMaxNameUnits;
}

/// Registered names never change their number, so each process remembers the ones it asked for
/// (per table: tests move the private folder).
std::map<std::string, UINT>& RegisteredCache() {
    static auto* cache = new std::map<std::string, UINT>;
    return *cache;
}

std::mutex& CacheMutex() {
    static auto* m = new std::mutex;
    return *m;
}

ATOM AddAtom(const std::u16string& name) {
    if (!ValidName(name))
        return 0;
    ATOM atom = 0;
    WithTable([&](std::vector<Entry>& table) {
        Entry* e = FindName(table, name);
        if (!e)
            e = AddName(table, name);
        if (!e)
            return false;
        ++e->references;
        atom = e->atom;
        return true;
    });
    return atom;
}

ATOM FindAtom(const std::u16string& name) {
    if (!ValidName(name))
        return 0;
    ATOM atom = 0;
    WithTable([&](std::vector<Entry>& table) {
        if (Entry* e = FindName(table, name))
            atom = e->atom;
        return false;
    });
    return atom;
}

bool AtomName(ATOM atom, std::u16string& name) {
    bool found = false;
    WithTable([&](std::vector<Entry>& table) {
        for (const Entry& e : table)
            if (e.atom == atom) {
                name = e.name;
                found = true;
            }
        return false;
    });
    return found;
}

/// An integer atom given in place of a name (MAKEINTATOM): true with its value (0 when it is
/// out of range).
bool IntegerAtom(const void* name, ATOM& atom) {
    if (!IsIntResource(name))
        return false;
    auto v = reinterpret_cast<uintptr_t>(name);
    atom = static_cast<ATOM>(v < kFirstAtom ? v : 0);
    return true;
}

}  // namespace

UINT RegisterSharedName(const std::u16string& name) {
    if (!ValidName(name))
        return 0;
    std::string folder;
    if (PrivateTempFolder(folder) != ERROR_SUCCESS)
        return 0;
    std::string key = folder + '\n' + FoldCase(Utf16ToUtf8(name));
    {
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto it = RegisteredCache().find(key);
        if (it != RegisteredCache().end())
            return it->second;
    }
    UINT number = 0;
    WithTable([&](std::vector<Entry>& table) {
        Entry* e = FindName(table, name);
        if (e && (e->flags & kRegisteredMessage)) {
            number = e->atom;
            return false;
        }
        if (!e)
            e = AddName(table, name);
        if (!e)
            return false;
        e->flags |= kRegisteredMessage;
        number = e->atom;
        return true;
    });
    if (number) {
        std::lock_guard<std::mutex> lock(CacheMutex());
        RegisteredCache()[key] = number;
    }
    return number;
}

}  // namespace win32

using namespace win32;

extern "C" {

ATOM GlobalAddAtomA(LPCSTR name) {
    ATOM atom = 0;
    return IntegerAtom(name, atom) ? atom : AddAtom(Utf8ToUtf16(name));
}

ATOM GlobalAddAtomW(LPCWSTR name) {
    ATOM atom = 0;
    return IntegerAtom(name, atom) ? atom : AddAtom(name);
}

ATOM GlobalFindAtomA(LPCSTR name) {
    ATOM atom = 0;
    return IntegerAtom(name, atom) ? atom : FindAtom(Utf8ToUtf16(name));
}

ATOM GlobalFindAtomW(LPCWSTR name) {
    ATOM atom = 0;
    return IntegerAtom(name, atom) ? atom : FindAtom(name);
}

ATOM GlobalDeleteAtom(ATOM atom) {
    if (atom < kFirstAtom)
        return 0;  // integer atoms are not in the table
    bool deleted = false;
    WithTable([&](std::vector<Entry>& table) {
        for (size_t i = 0; i < table.size(); ++i) {
            Entry& e = table[i];
            if (e.atom != atom || e.references == 0)
                continue;
            deleted = true;
            if (--e.references == 0 && !(e.flags & kRegisteredMessage))
                table.erase(table.begin() + static_cast<ptrdiff_t>(i));
            return true;
        }
        return false;
    });
    return deleted ? 0 : atom;
}

UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size) {
    std::u16string name;
    if (!AtomName(atom, name))
        return 0;
    return static_cast<UINT>(CopyOut(Utf16ToUtf8(name.c_str()), buffer, size));
}

UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size) {
    std::u16string name;
    if (!AtomName(atom, name))
        return 0;
    return static_cast<UINT>(CopyOut(name, buffer, size));
}

}  // extern "C"
