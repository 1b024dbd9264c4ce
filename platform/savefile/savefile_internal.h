// What the save itself and the recovery of a killed group (save_recovery.cpp) share: the names of
// temporaries and lock files, and the calls both make in a folder held open.
#pragma once

#include "savefile.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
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
/// Whether a folder of that state is the saver's or root's: not one of another user, who may swap
/// any two names in it between a check and a removal, so that the file removed would be one the
/// check never saw. Where that holds, others may still change names in it through its mode or access
/// list (OthersMayChangeNames); wherever anyone else may, what a save removes goes through a Remover.
[[nodiscard]] bool RemovesByName(const struct stat& folder);
/// Whether someone besides the saver may remove or rename the saver's files in the folder open on fd
/// (state its owner and mode): its owner, where that is another user (root aside), or anyone who may
/// write it where it is not sticky (its mode, its group or its access list: OtherWriters).
[[nodiscard]] bool OthersMayChangeNames(int fd, const struct stat& folder);

/// The file open on fd: true with *id set.
[[nodiscard]] bool IdOf(int fd, FileId* id);
/// The file name in folder is (a link itself, not what it names): true with *id and, where given, *st
/// (its type, owner, group, mode, size and times) set; false with errno.
[[nodiscard]] bool Look(int folder, const std::string& name, FileId* id, struct stat* st = nullptr);
/// Whether two ids are one file: one device and inode, and one birth time where both know it.
[[nodiscard]] bool SameFile(const FileId& a, const FileId& b);
/// Whether name in folder is the regular file id names (a link is never one).
[[nodiscard]] bool Holds(int folder, const std::string& name, const FileId& id);

// The saver's own folder for what a save removes in a folder others may change names in:
// ".~sv.out.<pid>.<random>", mode 0700, locked while the save runs. A killed save leaves it; the
// next save empties and removes it (save_recovery.cpp), in a folder of another user too, since nobody
// but the saver may change names inside it.
// What it holds: "held.<n>", a second name of a file the save wrote, which keeps the file's inode
// number taken; and "gone.<n>.<device>.<inode>[.<birth s>.<birth ns>]", a name moved there to be
// removed, with the file the save meant to remove.
inline constexpr char kOutPrefix[] = ".~sv.out.";
inline constexpr char kHeldPrefix[] = "held.";
inline constexpr char kGonePrefix[] = "gone.";
/// Whether name is such a folder's ("<kOutPrefix><pid>.<random>"), and whose (*pid). A temporary of
/// a file named "out" has the same form: only a folder is one.
[[nodiscard]] bool ParseOutFolder(const std::string& name, long* pid);
/// The name in such a folder of a file moved there to be removed: numbered n, for the file id.
[[nodiscard]] std::string GoneName(unsigned long n, const FileId& id);
/// Whether name is one GoneName gives; true with *id set to the file it was meant for.
[[nodiscard]] bool ParseGoneName(const std::string& name, FileId* id);

/// Removes the files a save made or replaced (its temporaries, its group's lock files, the old
/// files it swapped out) without ever removing a file of someone else by name. Where nobody else
/// may change names (a folder the saver or root owns that is sticky or that nobody else may write) a
/// name goes as it is. Elsewhere (a folder of another user, who may swap any two names in it at any
/// time, or one others may write through its mode or access list), the name is first moved
/// (RENAME_NOREPLACE) into a folder of the saver's own on that file system, where nobody else may
/// change names (".~sv.out.<pid>.<random>", above): made first in the folder itself (on its file
/// system, and writable wherever the save could write), used only through its descriptor; else in
/// the nearest folder above that the saver or root owns and that nobody else may change names in
/// (not writable by others, or sticky). There it is looked at, removed when it is the file
/// expected, and put back where it came from when it is not (beside it under a name of its own when
/// that name was taken since). Such a folder made where others may remove names may be removed by
/// them while it is empty: a name that stands after its move found no folder is moved into a new one,
/// up to 4 folders. Where no such folder can be had, or the rename leaves the mount, the name stays. Whatever stays or is put back, and why, is named in one line on standard error per
/// folder by Finish, which (as the destructor) also removes the folders it made, each only while its
/// name still holds it.
class Remover {
public:
    Remover() = default;
    ~Remover() { Finish(); }
    Remover(const Remover&) = delete;
    Remover& operator=(const Remover&) = delete;

    /// Removes name from folder, where others may change names only when it is the regular file id
    /// names. true when the name holds that file no longer (removed, or gone); false when it stays
    /// (Finish names it).
    bool Remove(int folder, const std::string& name, const FileId& id);
    /// Gives the file open on fd, written in folder (state its owner and mode), a second name in the
    /// saver's own folder for folder, so that no other file can take its inode number until Finish.
    /// 1; 0 with errno when no such folder can be had or the file system gives no file a second
    /// name.
    int Hold(int folder, const struct stat& state, int fd);
    /// Removes the second names Hold gave and the folders made, and says in one line on standard
    /// error what stays. The remover may be used again afterwards.
    void Finish();

private:
    struct Out {
        dev_t device = 0;      // the folder itself
        ino_t inode = 0;
        dev_t homeDevice = 0;  // the folder it was made in for that folder's names (0: one further up)
        ino_t homeInode = 0;
        int above = -1;        // the folder that holds it
        int fd = -1;           // the folder itself, locked
        std::string name;      // its name in above
        std::vector<std::string> held;  // the second names Hold gave
        bool keep = false;     // a file it holds could not be put back: it stays, and is named
        bool gone = false;     // removed by someone else (an empty folder where others may remove names)
    };
    /// The folder to move names of folder (state its owner and mode) into; null when none can be had.
    Out* OutFor(int folder, const struct stat& state);
    /// Makes such a folder in where (for the names of home, when it is that folder): null when it
    /// cannot be made there. One made but renamed before it was opened goes under the name it has
    /// now, or is named as left.
    Out* MakeOut(int where, dev_t homeDevice, ino_t homeInode);
    /// Whether out was removed (its links none): then marked gone, for OutFor to make another. errno
    /// is kept.
    bool Removed(Out* out);
    /// Notes what stays in a folder (name, with why where it is not the folder's owner's doing).
    void Leave(int folder, const std::string& name);

    std::deque<Out> outs_;  // the addresses OutFor gives stay as more are made
    std::vector<std::pair<std::string, std::string>> left_;  // the folder's path with why names stay there,
                                                             // and the names left in it
    unsigned long taken_ = 0;  // names moved so far, for names in the folders made
    unsigned long held_ = 0;   // second names given so far
};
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
/// or the group's renames are undone; and the folders of the saver's own that killed saves left
/// (kOutPrefix), emptied of what can be told for theirs and removed. By name only where nobody else
/// may change names in folder; elsewhere (a folder of another user, or one others may write that is
/// not sticky) through a Remover, which moves each name into a folder of the saver's own first and
/// looks at it there. What stays is named in one line on standard error.
void RemoveStaleTemporaries(int folder, const std::string& targetName);

}  // namespace savefile
