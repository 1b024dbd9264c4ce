// What the parts of the save (savefile.cpp, file_id.cpp, remover.cpp, path_walk.cpp,
// save_group.cpp) share beyond savefile_internal.h: the seams a test set, the digits of names, and
// how a file is put in place, which a single save and a group do alike.
#pragma once

#include "savefile.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace savefile {

/// The seams SetSyncSeams put in place (the system's answers where none was set).
[[nodiscard]] const SyncSeams& Seams();

/// Whether text holds count lower-case hexadecimal digits from at.
[[nodiscard]] bool IsLowerHex(const std::string& text, size_t at, size_t count);
/// A pid as the names hold it, text[at, end): decimal digits, no more than an int takes; true with
/// *pid set.
[[nodiscard]] bool ParsePid(const std::string& text, size_t at, size_t end, long* pid);

/// A folder (open on fd, folderStat its state) that is sticky and that others besides its owner may
/// write (such as /tmp; or through its group, or its access list: OtherWriters).
[[nodiscard]] bool SharedSticky(int fd, const struct stat& folderStat);

// ---- access lists (access_list.cpp) ------------------------------------------------------------

// An access list as the kernel keeps it (system.posix_acl_access): a version of 4 bytes (2), then
// entries of 8, each a tag of 2 bytes, permissions of 2 and an id of 4, little-endian.
inline constexpr uint16_t kAclUserOwner = 0x01, kAclUser = 0x02, kAclGroupOwner = 0x04, kAclGroup = 0x08,
                          kAclMask = 0x10, kAclOther = 0x20;
inline constexpr uint16_t kAclWrite = 0x02;
struct AccessEntry {
    uint16_t tag = 0;
    uint16_t permissions = 0;  // read 4, write 2, execute 1
    uint32_t id = 0;           // the named user's or group's
};

/// The access list of the file open on fd (a descriptor of O_PATH too), its bytes as the kernel
/// keeps them: true with *bytes set; false with errno ENODATA where it has none beyond the mode,
/// EOPNOTSUPP where the file system takes none, or the cause where it cannot be read.
[[nodiscard]] bool ReadAccessList(int fd, std::string* bytes);
/// The entries of such bytes: true with *entries set; false where the form does not fit them.
[[nodiscard]] bool ParseAccessList(const std::string& bytes, std::vector<AccessEntry>* entries);
/// The bytes of a list of those entries, in their order.
[[nodiscard]] std::string AccessListBytes(const std::vector<AccessEntry>& entries);
/// Gives to (a new file of the saver's, mode 0600) who may read and write the file open on from
/// (any descriptor, O_PATH too; st its state) as a save keeps it: its mode and its access list, less
/// withoutBits in both (in the list from the owner's, the owning group's, the mask's and others'
/// entries). A file with no list gives none: a list the folder's default gave to goes. Where the
/// file system takes no lists the mode decides. Where the list cannot be carried over (or read),
/// to gets none and its group bits from the list's owning-group entry (bounded by its mask; none
/// where it could not be read), and *note says so in one line for the caller to print once the file
/// is in place. 1; 0 with *why and errno when a list to gave itself cannot be taken off.
[[nodiscard]] int CarryAccessList(int from, int to, const struct stat& st, mode_t withoutBits,
                                  const std::string& target, std::string* note, std::string* why);

/// Whether a file of st's owner in the folder of folderStat may be replaced: in a folder that is
/// sticky and writable by others (sharedSticky, as SharedSticky answers), only a file of the saver or
/// of the folder's owner (the kernel's protected-regular rule, which only a saver that may override
/// the sticky bit would reach). *why names the file and its owner otherwise.
[[nodiscard]] bool MayReplaceIn(bool sharedSticky, const struct stat& folderStat, const struct stat& st,
                                const std::string& target, std::string* why);

// How a file was put in place, for putting it back should a later one of its group fail.
enum class Placed {
    kExchanged,    // swapped with the file it replaces, which waits under the temporary's name
    kCreated,      // no file had the name
    kOverwritten,  // replaced in one step: cannot be put back
};

/// Puts the temporary in folder (state: its owner and mode) in place of name. Where keepOld, or the
/// folder is sticky and writable by others, it is swapped with the file there (RENAME_EXCHANGE) or
/// renamed onto the free name (RENAME_NOREPLACE), so that the file it replaces is looked at again
/// once it came out, and what went in is looked at too (the file written, not one swapped in under
/// the temporary's name); elsewhere, and on a file system without those, renamed over it. written is
/// the temporary as written: one changed since is not put in place. 1 with *placed and, where a
/// file was swapped out, *replaced the file that had the name when it was looked at; 0 with errno
/// and *why, the target as it was; -1 when a file it may not replace came out of the swap and could
/// not go back: *why says so, the target then holds the new file and the other (*replaced) waits
/// under the temporary's name.
[[nodiscard]] int PlaceFile(int folder, const struct stat& state, const std::string& temporary,
                            const std::string& name, const std::string& target, const FileId& written, bool keepOld,
                            Placed* placed, FileId* replaced, std::string* why);

}  // namespace savefile
