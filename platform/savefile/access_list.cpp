// A file's access list as the kernel keeps it (the extended attribute system.posix_acl_access): read,
// taken apart, and carried over from the file a save replaces to the file that replaces it.
#include "savefile_parts_internal.h"

#include "savefile_internal.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace savefile {

namespace {

constexpr char kAccessName[] = "system.posix_acl_access";
constexpr uint32_t kAccessVersion = 2;  // the form's version, the list's first 4 bytes
constexpr size_t kEntryBytes = 8;       // tag 2, permissions 2, id 4
constexpr uint32_t kNoId = 0xffffffff;  // the id of an entry that names nobody (owner, group, mask, others)

uint32_t LittleEndian(const std::string& bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void PutLittleEndian(std::string* bytes, uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i)
        *bytes += static_cast<char>(value >> (8 * i) & 0xff);
}

// The permissions as ls shows them ("r-x").
std::string PermissionText(uint16_t permissions) {
    return std::string(1, permissions & 4 ? 'r' : '-') + (permissions & 2 ? 'w' : '-') + (permissions & 1 ? 'x' : '-');
}

// Removes whatever access list the file open on fd holds beyond its mode (one its folder's default
// list gave it): 1 when it holds none now, or its file system takes none; 0 with errno.
int DropAccessList(int fd) {
    if (fremovexattr(fd, kAccessName) == 0 || errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)
        return 1;
    // A list of the mode's own three entries is no list: the kernel keeps none for it.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    const std::vector<AccessEntry> mode = {{kAclUserOwner, static_cast<uint16_t>(st.st_mode >> 6 & 7), kNoId},
                                           {kAclGroupOwner, static_cast<uint16_t>(st.st_mode >> 3 & 7), kNoId},
                                           {kAclOther, static_cast<uint16_t>(st.st_mode & 7), kNoId}};
    const std::string bytes = AccessListBytes(mode);
    return fsetxattr(fd, kAccessName, bytes.data(), bytes.size(), 0) == 0;
}

}  // namespace

bool ReadAccessList(int fd, std::string* bytes) {
    // A descriptor opened only for its path answers no attribute: the process file system opens it.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    bool byPath = false;
    const auto get = [&](char* into, size_t size) {
        if (!byPath) {
            const ssize_t n = fgetxattr(fd, kAccessName, into, size);
            if (n >= 0 || errno != EBADF)
                return n;
            byPath = true;
        }
        return getxattr(self, kAccessName, into, size);
    };
    std::string got(512, '\0');  // room for 63 entries; a longer list is measured first
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = get(got.data(), got.size());
        if (n < 0 && errno == ERANGE) {
            n = get(nullptr, 0);
            if (n >= 0) {
                got.assign(static_cast<size_t>(n), '\0');
                continue;  // grown since it was measured: measured again
            }
        }
        if (n < 0) {
            if (errno == ENOTSUP)
                errno = EOPNOTSUPP;
            return false;
        }
        got.resize(static_cast<size_t>(n));
        *bytes = std::move(got);
        return true;
    }
    errno = ERANGE;
    return false;
}

bool ParseAccessList(const std::string& bytes, std::vector<AccessEntry>* entries) {
    if (bytes.size() < 4 || (bytes.size() - 4) % kEntryBytes != 0 || LittleEndian(bytes, 0, 4) != kAccessVersion)
        return false;
    entries->clear();
    for (size_t at = 4; at < bytes.size(); at += kEntryBytes)
        entries->push_back({static_cast<uint16_t>(LittleEndian(bytes, at, 2)),
                            static_cast<uint16_t>(LittleEndian(bytes, at + 2, 2)), LittleEndian(bytes, at + 4, 4)});
    return true;
}

std::string AccessListBytes(const std::vector<AccessEntry>& entries) {
    std::string bytes;
    PutLittleEndian(&bytes, kAccessVersion, 4);
    for (const AccessEntry& entry : entries) {
        PutLittleEndian(&bytes, entry.tag, 2);
        PutLittleEndian(&bytes, entry.permissions, 2);
        PutLittleEndian(&bytes, entry.id, 4);
    }
    return bytes;
}

int CarryAccessList(int from, int to, const struct stat& st, mode_t withoutBits, const std::string& target,
                    std::string* note, std::string* why) {
    const mode_t mode = st.st_mode & 07777 & ~withoutBits;
    std::string bytes;
    std::vector<AccessEntry> entries;
    const bool found = ReadAccessList(from, &bytes);
    const int readError = found ? 0 : errno;
    // No list beyond the mode, or a file system that takes none: the mode says it all, and what the
    // folder's default list gave the temporary goes.
    if (!found && (readError == ENODATA || readError == EOPNOTSUPP)) {
        if (!DropAccessList(to)) {
            const int saved = errno;
            *why = target + ": the file written for it took its folder's default access list, which cannot be taken "
                            "off again: " + std::strerror(saved);
            errno = saved;
            return 0;
        }
        (void)fchmod(to, mode);
        return 1;
    }
    std::string reason = found ? "it is not in the form the kernel keeps" : std::strerror(readError);
    const bool parsed = found && ParseAccessList(bytes, &entries);
    if (parsed) {
        // Bits the caller rules out go from the entries the mode's bits show: the owner's, the mask
        // (which bounds every named entry and the owning group's) and the owning group's, and others'.
        const auto without = [&](uint16_t permissions, int shift) {
            return static_cast<uint16_t>(permissions & ~(withoutBits >> shift & 7));
        };
        for (AccessEntry& entry : entries) {
            if (entry.tag == kAclUserOwner)
                entry.permissions = without(entry.permissions, 6);
            else if (entry.tag == kAclGroupOwner || entry.tag == kAclMask)
                entry.permissions = without(entry.permissions, 3);
            else if (entry.tag == kAclOther)
                entry.permissions = without(entry.permissions, 0);
        }
        // Set before the mode: the temporary stays 0600 until the list decides who else may open it.
        // The mode's permission bits then agree with the list (its group bits are the list's mask);
        // the mode adds its set-id and sticky bits.
        const std::string copy = AccessListBytes(entries);
        if (fsetxattr(to, kAccessName, copy.data(), copy.size(), 0) == 0 || errno == ENOTSUP ||
            errno == EOPNOTSUPP) {
            (void)fchmod(to, mode);
            return 1;
        }
        reason = std::strerror(errno);
    }
    // The list cannot be carried over: the file gets none, and its group only what the list gave the
    // owning group (bounded by the mask), never the mask itself, which spoke for named entries too.
    uint16_t group = 0, mask = 7;  // a list without a mask has no named entries: its group entry holds
    for (const AccessEntry& entry : entries) {
        if (entry.tag == kAclGroupOwner)
            group = entry.permissions;
        else if (entry.tag == kAclMask)
            mask = entry.permissions;
    }
    const mode_t groupBits = static_cast<mode_t>(group & mask & 7) << 3;
    if (!DropAccessList(to)) {
        const int saved = errno;
        *why = target + ": the file written for it took its folder's default access list, which cannot be taken off "
                        "again: " + std::strerror(saved);
        errno = saved;
        return 0;
    }
    const mode_t narrowed = ((mode & ~static_cast<mode_t>(S_IRWXG)) | groupBits) & ~withoutBits;
    (void)fchmod(to, narrowed);
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(narrowed));
    *note = target + ": its access list was not kept (" + reason + "): the saved file has none, and mode " + shown +
            (parsed ? ", which gives its group what the list gave its owning group (" +
                          PermissionText(static_cast<uint16_t>(groupBits >> 3)) + ")"
                    : ", which gives its group nothing") +
            " and no named user or group anything";
    return 1;
}

}  // namespace savefile
