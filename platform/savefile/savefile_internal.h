// What the save itself and the recovery of a killed group (save_recovery.cpp) share: the names of
// temporaries and lock files, and the calls both make in a folder held open.
#pragma once

#include "savefile.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace savefile {

inline constexpr char kPrefix[] = ".~sv.";
inline constexpr size_t kPrefixLength = sizeof kPrefix - 1;
inline constexpr size_t kRandomDigits = 8;
inline constexpr size_t kPartDigits = 6;    // a group's temporary whose first name was taken adds these
inline constexpr int kCreateAttempts = 64;  // random names tried before giving up

/// value as digits lower-case hexadecimal digits, leading zeros kept.
[[nodiscard]] std::string Hex(uint64_t value, size_t digits);
/// The target's name as it appears in its temporaries' names (a long one shortened, with a hash).
[[nodiscard]] std::string ComponentOf(const std::string& name);
/// Random bits for names (the clock's where the system has no entropy yet).
[[nodiscard]] uint64_t RandomBits();

// The parts of a temporary's name: "<prefix><component>.<pid>.<key>", where a group's temporary
// whose first name was taken adds ".<part>". The key is a single save's random part, or the
// group's random part that its lock file carries.
struct TemporaryParts {
    size_t componentLength = 0;
    long pid = 0;
    std::string key;
};

/// Whether name is a temporary's name; true with *parts filled.
[[nodiscard]] bool ParseTemporary(const std::string& name, TemporaryParts* parts);
/// Whether name is a group's lock file ("<prefix><pid>.<key>", with ".<part>" after it where that
/// name was taken), and whose. The key's eight digits leave no room for a dot of a part inside them,
/// and a temporary's name has its target's name before the pid: the three kinds never meet.
[[nodiscard]] bool ParseGroupLock(const std::string& name, long* pid, std::string* key);

/// renameat2 of from to to, both in folder, through the call a test may set (SetRenameCall).
[[nodiscard]] int RenameIn(int folder, const std::string& from, const std::string& to, unsigned int flags);
/// renameat2 of from in fromFolder to to in toFolder, through the same call.
[[nodiscard]] int RenameBetween(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                                unsigned int flags);
/// Whether a name checked in a folder of that state may then be removed by name: not where the
/// folder belongs to another user (root aside), who may swap any two names in it between the check
/// and the removal, so that the file removed would be one the check never saw. What killed saves
/// left in such a folder stays there for its owner; what a save removes itself goes through a
/// Remover.
[[nodiscard]] bool RemovesByName(const struct stat& folder);

/// Removes the files a save made or replaced (its temporaries, its group's lock files, the old
/// files it swapped out) without ever removing a file of someone else by name. In a folder the
/// saver or root owns a name goes as it is. In a folder of another user, who may swap any two names
/// in it at any time, the name is first moved (RENAME_NOREPLACE) into a folder of the saver's own
/// on that file system, where nobody else may change names: mode 0700, ".~sv.out.<pid>.<random>",
/// made in the nearest folder above that the saver or root owns and that nobody else may change
/// names in (not writable by others, or sticky). There it is looked at, removed when it is the file
/// expected, and put back where it came from when it is not (beside it under a name of its own
/// when that name was taken since). Where no such folder can be had (no folder above may take it,
/// or the rename leaves the mount), the name stays for the folder's owner, and one line on standard
/// error names what stayed. The folders it made go when it is destroyed.
class Remover {
public:
    Remover() = default;
    ~Remover();
    Remover(const Remover&) = delete;
    Remover& operator=(const Remover&) = delete;

    /// Removes name from folder, in a folder of another user only when it is the regular file of
    /// that device and inode. true when the name holds that file no longer (removed, or gone).
    bool Remove(int folder, const std::string& name, dev_t device, ino_t inode);

private:
    struct Out {
        dev_t device = 0;  // the file system it is on
        int above = -1;    // the folder that holds it
        int fd = -1;       // the folder itself
        std::string name;  // its name in above
        bool keep = false;  // a file it holds could not be put back: it stays, and is named
    };
    /// The folder to move names of folder (state its owner and mode) into; null when none can be had.
    Out* OutFor(int folder, const struct stat& state);
    /// Notes what stays for a folder's owner.
    void Leave(int folder, const std::string& name);

    std::vector<Out> outs_;
    std::vector<std::pair<std::string, std::string>> left_;  // the folder's path, and the names left in it
    unsigned long taken_ = 0;  // names moved so far, for names in the folders made
};
/// Whether name in folder is the file of that device and inode (a link is never one).
[[nodiscard]] bool Holds(int folder, const std::string& name, dev_t device, ino_t inode);
/// Writes all n bytes at the descriptor's position: 1, or 0 with errno.
[[nodiscard]] int WriteFully(int fd, const char* bytes, size_t n);
/// The folder's path as the kernel names it, for a record another process opens it by ("" when it
/// cannot tell).
[[nodiscard]] std::string KernelPath(int fd);
/// name in folder, for messages (folder "" gives name alone).
[[nodiscard]] std::string InFolder(const std::string& folder, const std::string& name);
/// Renames from (in folder) to a name of its own beside name, that no later save takes for a
/// leftover: name with ".kept-" and a random part before its extension ("a.kept-1f2e3d4c.lwo"). 1
/// with *keptName set; 0 with errno.
[[nodiscard]] int KeepAside(int folder, const std::string& from, const std::string& name, std::string* keptName);

/// text as one line to print: a backslash as \\, and a control character (below 0x20, 0x7F, and
/// U+0080 to U+009F byte by byte) or a byte that is no part of valid UTF-8 as \xNN; every other
/// character as it is.
[[nodiscard]] std::string PrintableLine(const std::string& text);

/// Removes what killed saves left in folder, in one reading of it: temporaries of ours whose process
/// is gone and whose lock (their own, or their group's) nobody holds, those of targetName only or,
/// when it is empty, of every target; and every group lock of ours that nobody holds, with all the
/// temporaries of its group whatever their targets, once its record (if any) shows nothing to undo
/// or the group's renames are undone. In a folder of another user (root aside), who may swap names
/// in it under the scan, nothing is removed: a killed group is undone there, and its leftovers stay.
void RemoveStaleTemporaries(int folder, const std::string& targetName);

}  // namespace savefile
