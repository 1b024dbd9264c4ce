// Test helper: gives a file or folder an access list with entries beyond its mode, written as the
// kernel keeps it (the extended attribute system.posix_acl_access), without a library for it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace access_list {

// The tags of the kernel's form, and its read, write and execute bits.
enum Tag : uint16_t { kUserOwner = 0x01, kUser = 0x02, kGroupOwner = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };
constexpr uint16_t kRead = 4, kWrite = 2, kExecute = 1;

struct Entry {
    Tag tag;
    uint16_t permissions;  // kRead | kWrite | kExecute
    uint32_t id;           // the named user's or group's; ignored for the others
};

/// The list in the kernel's form: owner's, group's and others' entries from mode, the named entries
/// given and a mask (mask's permissions).
inline std::string Bytes(mode_t mode, const std::vector<Entry>& named, uint16_t mask) {
    std::string bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>(value >> (8 * i) & 0xff);
    };
    const auto entry = [&put](uint16_t tag, uint16_t permissions, uint32_t id) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    };
    constexpr uint32_t kNoId = 0xffffffff;
    put(2, 4);  // the form's version
    entry(kUserOwner, (mode >> 6) & 7, kNoId);
    for (const Entry& e : named)
        if (e.tag == kUser)
            entry(e.tag, e.permissions, e.id);
    entry(kGroupOwner, (mode >> 3) & 7, kNoId);
    for (const Entry& e : named)
        if (e.tag == kGroup)
            entry(e.tag, e.permissions, e.id);
    entry(kMask, mask, kNoId);
    entry(kOther, mode & 7, kNoId);
    return bytes;
}

/// Sets path's access list (attribute "system.posix_acl_access"), or a folder's default list
/// ("system.posix_acl_default"), to Bytes of its mode, named and mask (the mode's group bits show the
/// mask afterwards). 0, or the errno of the failure: EOPNOTSUPP where the file system takes no
/// access lists.
inline int Set(const std::string& path, const std::vector<Entry>& named, uint16_t mask,
               const char* attribute = "system.posix_acl_access") {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    const std::string bytes = Bytes(st.st_mode, named, mask);
    if (setxattr(path.c_str(), attribute, bytes.data(), bytes.size(), 0) != 0)
        return errno == ENOTSUP ? EOPNOTSUPP : errno;
    return 0;
}

/// Gives folder a default access list, as Set does.
inline int SetDefault(const std::string& folder, const std::vector<Entry>& named, uint16_t mask) {
    return Set(folder, named, mask, "system.posix_acl_default");
}

}  // namespace access_list
