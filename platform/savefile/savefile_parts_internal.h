// What the parts of the save (savefile.cpp, file_id.cpp, remover.cpp, path_walk.cpp,
// save_group.cpp) share beyond savefile_internal.h: the seams a test set, the digits of names, and
// how a file is put in place, which a single save and a group do alike.
#pragma once

#include "savefile.h"

#include <sys/stat.h>

#include <cstddef>
#include <string>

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
