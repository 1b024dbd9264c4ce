// The one way files are saved: the new contents go to a temporary file beside the target, which
// takes the target's name only once everything is written and on the disk. Both the host bridges
// and the viewer build their writers on it; it needs nothing but the system's file calls.
//
// The rule, step by step:
// - The path is walked one part at a time, each folder held open as a descriptor, so the folder
//   whose links were checked is the folder written. A link is followed only where it is the
//   saver's own or root's, whatever folder holds it: a link another user made decides nothing
//   about where the saver's file goes (stricter than the kernel's protected-links rule, which
//   follows another user's link wherever the folder is not sticky, and a colleague's link in a
//   folder of their group). Any other link, at the target or on the way, is neither followed nor
//   replaced: the save fails, naming the link, its owner and where it leads (escaped). A link of
//   the process file system ("/proc/self/fd/N/...") is opened by the kernel, never followed by its
//   text: it stands for the open folder itself, whatever became of the folder's name.
// - A symlinked target (a link of the saver's own or root's) is written through: the file the link
//   names is replaced, the link stays.
// - A target the user may not write (no write permission, or write-protected: no write bit at
//   all, which also holds for the superuser) is refused, and so is anything but a regular file.
// - The temporary is ".~sv." + the target's name + "." + pid + "." + a random part, created with
//   O_CREAT | O_EXCL | O_NOFOLLOW in the target's folder (held open as a descriptor, so every step
//   stays in that folder) and locked while the save runs. A planted name is never followed.
// - It takes the mode, the access list (system.posix_acl_access) and, where allowed, the owner of
//   the file it replaces; a new file gets the creation mode less the umask (0666 & ~umask unless the
//   caller asks for less), or what the folder's default access list gives it. A replaced file that
//   had no list gets none, whatever the folder's default list would give. Bits the caller rules out
//   (Options::withoutBits) are dropped either way, from the list's owner, owning-group, mask and
//   others' entries too. Where the file system takes no lists the mode decides; where a list cannot
//   be carried over, the file gets none and its group only what the list gave the owning group, and
//   one line on standard error says so once the file is in place.
// - In a folder that is sticky and writable by others (/tmp, say; or through a group not the owner's
//   own private group, or an access list: OtherWriters) the temporary is never handed to
//   another owner, and a file owned by neither the saver nor the folder's owner is not replaced
//   (the kernel's protected-regular rule): a saver who may override the sticky bit would otherwise
//   hand a file another user planted there its contents. The refusal names the file and its owner.
// - Commit: fsync of the file, rename over the target, fsync of the folder. In a folder others may
//   change names in (another user's, or one others may write that is not sticky) and in one that
//   is sticky and writable by others, the file is swapped in and the name looked at again: a file
//   moved under the temporary's name is swapped back out and the save fails, and a file planted at
//   the target after Begin is no more replaced than one found then.
// - Temporaries that a killed save left (their process is gone, nobody holds their lock, they are
//   ours) are removed by the next save in that folder, whatever its target; a group reads each of
//   its folders once and removes the leftovers there. Only where nobody else may change names in the
//   folder (the saver's or root's, and sticky or written by nobody else) is a name removed as it is.
//   Elsewhere (a folder of another user, who may swap any two names in it between a check and a
//   removal, or one others may write through its mode or access list that is not sticky) nothing is
//   removed by name: what goes is first moved into a folder of the saver's own, ".~sv.out." + pid +
//   "." + a random part, mode 0700, made beside the target (else in a folder above of the saver's or
//   root's), looked at there and removed once it shows to be the save's own; anything else goes back
//   where it was (beside its name, "<name>.back-<random>", where that was taken meanwhile). What
//   stays is named in one line on standard error. A killed save leaves its own folder, which nobody
//   else may change names in: the next save empties it of what it can tell for the save's own and
//   removes it, in a folder of another user too.
// - Many files saved as one (SaveGroup) are written and closed one by one, so that a group of any
//   size holds two descriptors per folder: the folder and one lock file (".~sv." + pid + "." + the
//   group's random part, made before the group's first temporary there; where that name is taken,
//   "." and a part drawn afresh follow), whose lock stands for every temporary of the group (they
//   share its pid and random part; one whose name was taken adds "." and a part drawn afresh); in a
//   folder others may change names in, two more: the save's own folder there and the folder that
//   holds it, for removing it at the end. A
//   temporary counts as live while its own lock or its group's lock is held. Commit puts every file
//   on the disk in one sweep (one sync of each file system the group writes to), then renames.
// - A file is known again by its device, inode and, where the file system keeps it, birth time. In a
//   folder where others may remove a group's closed temporaries (another user's, or one that is not
//   sticky and others may write), each temporary keeps a second name in the save's own folder until
//   the commit, so that no file made under its name can take its inode number; where the file system
//   gives no second name (vfat, exFAT, some network file systems), its birth time tells such a file
//   apart, and where it keeps none either, the group is refused there with one line.
// - A write error the disk reports late (a full disk, a quota, an I/O error) fails the group before
//   anything is replaced. One sync of a whole file system reports such errors only on a kernel of
//   5.8 or later and only on a local file system known to pass them on (ext2/3/4, xfs, btrfs, f2fs,
//   tmpfs, ramfs): only there is it trusted. On any other file system or kernel, unknown ones
//   included (NFS, CIFS and FUSE report a failed flush at close; FUSE's sync of the file system may
//   sync nothing), Add syncs each temporary before it closes it and fails when the sync or the
//   close fails, and Commit syncs every folder's lock file (the record) and every folder before its
//   first rename. Where the one sync fails, the message says that the error may come from another
//   file on that file system.
// - A group is all or nothing where the file system swaps two names in one step (RENAME_EXCHANGE),
//   a crash included: before its first rename Commit writes a record into the lock file of each of
//   its folders (every folder, each target, the device, inode, size and modification time of the
//   new file that takes it, and the device, inode and birth time of the old file it replaces), and
//   marks it committed after its last rename. A save that later finds such a lock free, its process
//   gone and its record not committed swaps the group's files back in all its folders before it
//   removes anything, so a crash leaves the old files or the new ones, never a mix (where every
//   target already holds its new file, the new set stays). It swaps back only that very old file
//   (whatever else lies under the temporary's name, another user's file or the saver's own, is not
//   put in place), and where no file had the name it removes the new file and puts nothing there
//   (in a folder of another user, root aside, it leaves it and names it).
//   A new file changed since the crash (edited in place, or replaced) stays; the old one waiting for
//   it is kept beside it as "<name>.kept-<hex>.<ext>", and one line on standard error names both.
//   What it cannot swap back it leaves in place and names on standard error. Only a lock file of
//   the scanning user's own, mode 0600 and not a link, is read for a record; of a record an older
//   save wrote (without the old file's inode), only a file of the saver's own is put back. On a file system without the exchange (network and some
//   user-space file systems) a failed Commit can only remove the files it created, and names those
//   it already replaced; a crash there leaves the files already replaced with their new contents.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace savefile {

struct Options {
    mode_t newMode = 0666;     // mode of a file that did not exist yet, before the umask
    bool followLinks = true;   // a link of the saver's own or root's at the target is written
                               // through (another user's link is refused either way); false: any
                               // link at the target is refused (shared folders)
    int folder = AT_FDCWD;     // a relative target is found from this folder (a descriptor the
                               // caller keeps open for the call), else from the current folder
    mode_t withoutBits = 0;    // mode bits the saved file never has, whatever the replaced one had
                               // (S_IWGRP | S_IWOTH: a file read only when nobody else may write it)
};

class SaveGroup;
class Remover;

/// A file as a save knows it again: its device and inode and, where the file system keeps one, its
/// birth time. An inode number is given to a new file as soon as the old one is gone; its birth
/// time tells the two apart.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool born = false;  // the birth time is known
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
};

/// One save in progress. Begin makes the temporary; the caller writes through Descriptor() (or a
/// duplicate of it); Commit puts the file in place. Destroying it without a Commit removes the
/// temporary, and the target stays as it was.
class PendingSave {
public:
    PendingSave() = default;
    ~PendingSave();
    PendingSave(PendingSave&& other) noexcept;
    PendingSave& operator=(PendingSave&& other) noexcept;
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;

    /// Starts a save of target (a path; '/' separates). 1 with the temporary open for writing; 0
    /// when the target may not be replaced or the temporary cannot be made: Error() says why and
    /// errno holds the cause. Nothing of the target changes either way.
    [[nodiscard]] int Begin(const std::string& target, const Options& options = Options());

    /// The temporary's descriptor (-1 when none is open). Still the caller's to write through,
    /// never to close.
    [[nodiscard]] int Descriptor() const { return fd_; }
    /// The temporary's path, for messages.
    [[nodiscard]] const std::string& TemporaryPath() const { return temporaryPath_; }
    /// The file that Commit replaces (a symlinked target resolved).
    [[nodiscard]] const std::string& Target() const { return target_; }
    [[nodiscard]] bool Active() const { return fd_ >= 0; }
    /// The reason of the last failure ("" when none). It holds paths and a link's text as they are
    /// (any byte but NUL): whatever prints it escapes it (printable::Line).
    [[nodiscard]] const std::string& Error() const { return error_; }

    /// Writes all n bytes at the descriptor's position. 1, or 0 (errno, Error()) when not all went
    /// out; the save is then still open and the caller discards it.
    [[nodiscard]] int WriteAll(const void* data, size_t n);
    /// Puts the written bytes on the disk. 1, or 0 (the save stays open).
    [[nodiscard]] int Sync();
    /// Syncs the file, renames it over the target and syncs the folder. 1 when the target now holds
    /// the new file; 0 otherwise, with the temporary removed and the target as it was (in a folder
    /// that is sticky and writable by others, also when a file it may not replace took the target's
    /// name after Begin: Error() names it and its owner).
    [[nodiscard]] int Commit();
    /// Removes the temporary now; the target stays as it was. May be called twice.
    void Discard();

private:
    friend class SaveGroup;
    /// Begin, with the random part given (a temporary of a group, whose lock stands for it; a name
    /// taken adds a part drawn afresh) or, when empty, drawn afresh for each attempt. A group's
    /// file scans its folder for leftovers, and makes the group's lock there, only when it is the
    /// group's first there; *folderIndex is then the folder's place in the group.
    int Open(const std::string& path, const Options& options, const std::string& key, SaveGroup* group,
             size_t* folderIndex);
    int Fail(const std::string& why);
    void Close();

    int fd_ = -1;                // the temporary, locked
    int folder_ = -1;            // the target's folder
    struct stat folderState_ {};  // its owner and mode at Begin
    std::string name_;           // the target's name in folder_
    std::string temporaryName_;  // the temporary's name in folder_
    std::string target_;
    std::string temporaryPath_;
    std::string error_;
    std::string note_;  // a line to print once the file is in place (its access list not kept)
    bool synced_ = false;
};

/// Many files saved as one: Commit puts all of them in place or none. Each file added is written to
/// a temporary beside its target and closed at once; Commit puts them all on the disk before the
/// first takes its name. The group keeps one folder descriptor and one lock per folder, whatever the
/// number of files, and two more per folder others may change names in (see above). Destroying it
/// without a Commit removes the temporaries, and every target stays as it was.
class SaveGroup {
public:
    SaveGroup();
    ~SaveGroup();
    SaveGroup(const SaveGroup&) = delete;
    SaveGroup& operator=(const SaveGroup&) = delete;

    /// Writes n bytes as the next file of the group, for target (a path, as PendingSave::Begin
    /// takes it). 1 when the temporary is written and closed (on a file system whose one sync is
    /// trusted it is put on the disk by Commit, which reports a write error only the disk reports;
    /// elsewhere it is synced here); 0 when the target may not be replaced or the file cannot be
    /// written, synced or closed: Error() says which file and why, the temporary is gone, and the
    /// files added before stay in the group.
    [[nodiscard]] int Add(const std::string& target, const void* data, size_t n, const Options& options = Options());
    /// The same, with the file's bytes written by write straight into the temporary (through
    /// PendingSave::WriteAll, or the descriptor) rather than handed over whole: write answers 1 when
    /// it wrote them all. On 0 Error() holds the save's reason, or is empty when write answered 0
    /// without a failed write; the temporary is gone either way.
    [[nodiscard]] int Add(const std::string& target, const std::function<int(PendingSave&)>& write,
                          const Options& options = Options());
    /// Puts every file on the disk, then in place, in the order added. 1 when all are; 0 when the
    /// files cannot be put on the disk (every target stays as it was) or one cannot be put in place:
    /// the files it already replaced are put back as they were (a file that did not exist is removed
    /// again), every temporary is removed, and Error() names the file that failed and why. Should
    /// an old file fail to come back, it is kept under a name of its own beside the target (the
    /// target's name with ".kept-" and a random part before its extension, which no later save
    /// takes for a leftover), which Error() gives beside the file that now holds the new contents;
    /// where even that rename fails it stays under its temporary's name, which Error() gives, and
    /// the first save in that folder once this process has ended puts it back. All or nothing holds
    /// only where the file system swaps two names in one step (RENAME_EXCHANGE): elsewhere each
    /// existing file is replaced outright, a later failure removes the files the group created, and
    /// Error() names every file already replaced. The group is empty afterwards either way.
    [[nodiscard]] int Commit();
    /// Removes every temporary; the targets stay as they were. May be called twice.
    void Discard();
    /// The number of files waiting for Commit.
    [[nodiscard]] size_t Count() const { return files_.size(); }
    [[nodiscard]] const std::string& Error() const { return error_; }
    /// After a Commit that answered 0: whether every target is as it was before it (false when an
    /// old file could not be put back, was replaced outright on a file system without the exchange,
    /// or a file the group created could not be removed again).
    [[nodiscard]] bool Untouched() const { return untouched_; }

private:
    struct Folder {
        int fd = -1;    // the folder, for the *at calls
        int lock = -1;  // the group's lock file in it, locked
        dev_t device = 0;
        ino_t inode = 0;
        struct stat state {};  // its owner and mode, when the group came
        std::string lockName;
        std::string path;  // as the kernel names it, for the record a later save undoes a crash with
        bool syncedWhole = false;  // its file system's one sync reports every write error (else each
                                   // temporary is synced by Add)
        bool held = false;  // others may remove the temporaries in it: each keeps a second name, so
                            // that no file made in its place can take its inode number
    };
    struct File {
        size_t folder = 0;  // index into folders_
        std::string name;   // the target's name in its folder
        std::string temporaryName;
        std::string target;         // for messages
        std::string temporaryPath;  // for messages
        FileId id;                  // the new file written under temporaryName
        off_t size = 0;             // and as written: a later save puts back no file changed since
        struct timespec modified {};
        std::string note;           // a line to print once the group is in place
    };
    friend class PendingSave;
    /// The folder of a new temporary, held once: a folder the group holds already gives its index;
    /// a new one (st its state) is scanned for leftovers and kept through a duplicate of fd with its
    /// lock file made. fd stays the caller's. 1 with *index set, 0 with *why (naming the lock and
    /// its folder, for the caller to put the target before) when its lock cannot be made.
    int AdoptFolder(int fd, const struct stat& st, size_t* index, std::string* why);
    /// Writes the record a later save undoes a crash in the renames with into every lock file. 1, or
    /// 0 with error_ set.
    int WriteRecords();
    /// Marks every lock file's record committed, on the disk, after the last rename.
    void MarkCommitted();
    /// Puts every temporary and record on the disk: one sync of each file system whose sync is
    /// trusted, else each lock file and folder (Add synced each temporary). 1, or 0 with error_ set.
    int SyncAll();
    /// Closes every folder and lock, removing the lock files unless keepLocks (a record a later save
    /// undoes what is left with), and ends the removals: the group is empty afterwards.
    void CloseAll(bool keepLocks = false);
    /// What removes the group's files and holds its temporaries' second names.
    Remover& Removal();

    std::unique_ptr<Remover> remover_;
    std::vector<Folder> folders_;
    std::vector<File> files_;
    std::string key_;  // the random part of every temporary of the group
    std::string error_;
    bool untouched_ = true;
};

/// The call renames with flags go through (a group's Commit, a single save in a folder that is
/// sticky and writable by others, a later save undoing a killed group): renameat2's arguments,
/// answering 0 or -1 with errno; null puts the system's call back. Lets a test make a chosen rename
/// fail.
using RenameCall = int (*)(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);
void SetRenameCall(RenameCall call);

/// What a group asks the system to choose how it puts its files on the disk and how it knows them
/// again, and the calls it syncs and closes each temporary with: a test stands for an older kernel,
/// another file system or a disk that fails a write with them. A member left empty asks the system.
struct SyncSeams {
    std::string kernelRelease;           // as uname gives it ("5.4.0"); "" asks uname
    long fileSystemType = 0;             // statfs's f_type of every folder; 0 asks statfs
    int (*fsync)(int fd) = nullptr;      // syncs a temporary (the per-file path)
    int (*close)(int fd) = nullptr;      // closes a temporary, answering its write errors
    bool noHardLinks = false;            // the file system gives no file a second name (vfat)
    bool noBirthTime = false;            // the file system keeps no file's birth time
};
/// Puts seams in place for every later group; SyncSeams() puts the system's answers back.
void SetSyncSeams(const SyncSeams& seams);

// ---- walking a path one part at a time -------------------------------------------------------------

/// The folder that holds a walked path's last part, open with O_PATH for the *at calls, and that
/// part's name. Closes the folder when destroyed.
class WalkedPath {
public:
    WalkedPath() = default;
    ~WalkedPath() { Close(); }
    WalkedPath(WalkedPath&& other) noexcept;
    WalkedPath& operator=(WalkedPath&& other) noexcept;
    WalkedPath(const WalkedPath&) = delete;
    WalkedPath& operator=(const WalkedPath&) = delete;
    void Close();

    int folder = -1;         // O_PATH descriptor of the folder (-1 when none)
    std::string name;        // the last part: "" when the path ends in a folder ("/", "a/..")
    std::string folderPath;  // the folder's path as walked, links replaced by what they name
};

/// Questions a walk asks; an empty one lets everything through.
struct WalkRules {
    /// Before a link is followed: the folder that holds it, the link itself and the link's path.
    /// 1 follows it; 0 stops the walk with *why set.
    std::function<int(const struct stat& folder, const struct stat& link, const std::string& path, std::string* why)> link;
    /// Where given, set before link is asked to where the link leads: its text, after the path of
    /// the folder that holds it where the text is relative ("" when it cannot be read).
    std::string* leadsTo = nullptr;
    /// For every folder the walk enters, the starting one included (open with O_PATH as fd, state
    /// its owner and mode): 1 goes on; 0 stops the walk with *why set.
    std::function<int(int fd, const struct stat& folder, const std::string& path, std::string* why)> folder;
    /// For a folder the path itself names before its last part (not one the text of a link names)
    /// that is missing: the folder that should hold it (open; state its owner and mode), its name
    /// there and its path. 1 once a folder has that name (the walk then opens it and judges it as any
    /// other part); 0 stops the walk with *why and errno set. Without it a missing folder stops the
    /// walk.
    std::function<int(int folder, const struct stat& state, const std::string& name, const std::string& path,
                      std::string* why)>
        missing;
};

/// Walks path from base (a folder descriptor or AT_FDCWD; an absolute path starts at "/") one
/// part at a time, never through a name that changed under it: ".." and links are resolved as
/// the kernel resolves them, a link of the last part only when followLast. A link of the process
/// file system is opened by the kernel (the walk goes on from the folder it stands for; its name
/// stays in folderPath) and leads only to a folder: as the last part it leaves out->name empty.
/// 1 with *out set; 0 with errno and *why (naming the path) when a part is missing or no folder, a
/// rule refused, or links nest deeper than the kernel allows. A missing last part is no failure:
/// out->name names it.
[[nodiscard]] int WalkPath(int base, const std::string& path, bool followLast, const WalkRules& rules, WalkedPath* out,
                           std::string* why);

/// Whether a save follows the link of that state: only a link of the caller's own or of root.
[[nodiscard]] bool MayFollowLink(const struct stat& link);

/// A user for messages: "user nobody (uid 65534)", or "uid 1234" when the system knows no name.
[[nodiscard]] std::string OwnerText(uid_t uid);

// ---- who may write a file --------------------------------------------------------------------------

/// A group for messages: "group staff (gid 50)", or "gid 50" when the system knows no name.
[[nodiscard]] std::string GroupText(gid_t gid);
/// A file's owner, group and mode for messages: "owner user nobody (uid 65534), group staff (gid
/// 50), mode 0664".
[[nodiscard]] std::string StateText(const struct stat& st);
/// Whether gid is this user's private group: the user's own primary group, named as the user and
/// with no other members, so that group write gives nobody else a way in.
[[nodiscard]] bool IsOwnPrivateGroup(gid_t gid);
/// Who besides its owner may write the file open on fd (any descriptor, O_PATH too; st its state),
/// for messages: "anyone may write it", "its group may write it" (a group that is not this user's
/// private group), "its access list lets user nobody (uid 65534) write it", or "" when nobody. Where
/// the file has an access list with entries beyond the mode, the mode's group bits are the list's
/// mask and the list names who may write: its owning-group entry counts as the mode's group does
/// (not where the group is this user's private group), every named user but the owner and every
/// named group count whatever they are. Where
/// the file system takes no access lists (or fd is -1) the mode bits decide alone; where the list
/// cannot be read, group write counts as others'.
[[nodiscard]] std::string OtherWriters(int fd, const struct stat& st);

/// Whether name is the temporary of a save of the file targetName ("" for any target), and of
/// which process (*pid). For tests and tools that clean folders.
[[nodiscard]] bool IsTemporaryName(const std::string& name, const std::string& targetName, long* pid);

/// Writes bytes to path under the rule above: 1 on success, 0 with *error (when given) set.
[[nodiscard]] int SaveBytes(const std::string& path, const void* data, size_t n, std::string* error,
                            const Options& options = Options());

}  // namespace savefile
