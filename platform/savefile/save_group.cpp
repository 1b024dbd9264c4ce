// Many files saved as one (SaveGroup); its record and the recovery of a killed group are in
// save_recovery.cpp.
#include "savefile.h"

#include "savefile_internal.h"
#include "savefile_parts_internal.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace savefile {

namespace {

// The name of a group's lock file: the prefix, the pid and the group's random part.
std::string GroupLockName(const std::string& pid, const std::string& key) { return kPrefix + pid + "." + key; }

// Whether the kernel's release ("6.1.0-13-amd64") is major.minor or later.
bool ReleaseAtLeast(const std::string& release, int major, int minor) {
    int have[2] = {0, 0};
    const char* at = release.data();
    const char* end = at + release.size();
    for (int i = 0; i < 2; ++i) {
        const auto read = std::from_chars(at, end, have[i]);
        if (read.ec != std::errc() || read.ptr == at)
            return false;
        at = read.ptr;
        if (i == 0 && (at == end || *at++ != '.'))
            return false;
    }
    return have[0] > major || (have[0] == major && have[1] >= minor);
}

// Whether one sync of the file system that holds folder reports every write error of every file on
// it: from kernel 5.8, syncfs answers the errors write-back met since the descriptor was opened, and
// only local file systems whose write-back records them on the file system pass them on. Unknown
// file systems (FUSE, network ones, any other) are not trusted.
bool WholeSyncTrusted(int folder) {
    static const std::string kSystemRelease = [] {
        struct utsname names {};
        return uname(&names) == 0 ? std::string(names.release) : std::string();
    }();
    const std::string& release = Seams().kernelRelease.empty() ? kSystemRelease : Seams().kernelRelease;
    if (!ReleaseAtLeast(release, 5, 8))
        return false;
    long type = Seams().fileSystemType;
    struct statfs fs;
    if (type == 0 && fstatfs(folder, &fs) == 0)
        type = static_cast<long>(fs.f_type);
    switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

SaveGroup::SaveGroup() = default;

SaveGroup::~SaveGroup() { Discard(); }

Remover& SaveGroup::Removal() {
    if (!remover_)
        remover_ = std::make_unique<Remover>();
    return *remover_;
}

void SaveGroup::CloseAll(bool keepLocks) {
    for (Folder& folder : folders_) {
        if (folder.lock >= 0) {
            FileId id;
            if (!keepLocks && IdOf(folder.lock, &id))
                (void)Removal().Remove(folder.fd, folder.lockName, id);
            close(folder.lock);
        }
        if (folder.fd >= 0)
            close(folder.fd);
    }
    folders_.clear();
    files_.clear();
    // Last: the temporaries' second names kept their inode numbers taken until every file is where
    // it stays.
    if (remover_)
        remover_->Finish();
}

void SaveGroup::Discard() {
    const int saved = errno;
    for (const File& file : files_)
        (void)Removal().Remove(folders_[file.folder].fd, file.temporaryName, file.id);
    CloseAll();
    errno = saved;
}

int SaveGroup::AdoptFolder(int fd, const struct stat& st, size_t* index, std::string* why) {
    for (size_t i = 0; i < folders_.size(); ++i)
        if (folders_[i].device == st.st_dev && folders_[i].inode == st.st_ino) {
            *index = i;
            return 1;
        }
    RemoveStaleTemporaries(fd, std::string());
    Folder folder;
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    folder.state = st;
    folder.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const std::string lockName = GroupLockName(std::to_string(getpid()), key_);
    // The group's key shows in the names of its first folder's temporaries: a lock name someone
    // made from it in a later folder gives way to one with a part drawn afresh.
    for (int attempt = 0; folder.fd >= 0 && attempt < kCreateAttempts; ++attempt) {
        folder.lockName = attempt == 0 ? lockName : lockName + "." + Hex(RandomBits(), kPartDigits);
        folder.lock = openat(folder.fd, folder.lockName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (folder.lock >= 0 || errno != EEXIST)
            break;
    }
    // Mode 0600 whatever the umask: a later save reads a record only from such a file.
    if (folder.lock < 0 || flock(folder.lock, LOCK_EX | LOCK_NB) != 0 || fchmod(folder.lock, 0600) != 0) {
        const int saved = errno;
        // Named with its folder, as the kernel names the folder held open.
        const std::string folderPath = KernelPath(fd);
        *why = "the save's lock " + (folder.lockName.empty() ? "in " + folderPath : InFolder(folderPath, folder.lockName)) +
               " cannot be made: " + std::strerror(saved);
        FileId made;
        if (folder.lock >= 0 && IdOf(folder.lock, &made)) {
            Remover remover;
            (void)remover.Remove(folder.fd, folder.lockName, made);
        }
        if (folder.lock >= 0)
            close(folder.lock);
        if (folder.fd >= 0)
            close(folder.fd);
        errno = saved;
        return 0;
    }
    folder.path = KernelPath(folder.fd);
    folder.syncedWhole = WholeSyncTrusted(folder.fd);
    folder.held = OthersMayChangeNames(folder.fd, st);
    folders_.push_back(std::move(folder));
    *index = folders_.size() - 1;
    return 1;
}

int SaveGroup::Add(const std::string& target, const void* data, size_t n, const Options& options) {
    return Add(target, [data, n](PendingSave& save) { return save.WriteAll(data, n); }, options);
}

int SaveGroup::Add(const std::string& target, const std::function<int(PendingSave&)>& write, const Options& options) {
    error_.clear();
    if (key_.empty() || folders_.empty())
        key_ = Hex(RandomBits(), kRandomDigits);
    PendingSave save;
    size_t folder = 0;
    if (!save.Open(target, options, key_, this, &folder)) {
        error_ = save.Error();
        return 0;
    }
    struct stat written;
    FileId id;
    if (!write(save) || fstat(save.fd_, &written) != 0 || !IdOf(save.fd_, &id)) {
        error_ = save.Error();
        return 0;
    }
    // Closed below, the temporary's inode number would be free for a file made in its place once
    // someone who may remove names in the folder removed it: a second name in a folder of the
    // saver's own keeps it taken until the Commit. Where the file system gives no second name, the
    // file's birth time tells such a file apart; where it keeps none either, nothing does.
    if (folders_[folder].held && !Removal().Hold(save.folder_, folders_[folder].state, save.fd_) && !id.born) {
        (void)save.Fail(save.target_ + ": not saved: others may replace the file written for it in its folder before "
                                       "it takes its name, and its file system can neither give it a second name nor "
                                       "tell a file made in its place by its birth time");
        error_ = save.Error();
        return 0;
    }
    // Where the file system's one sync at the Commit would miss a write error, the temporary is
    // synced now; either way its close answers too (NFS and CIFS report a failed flush there).
    const bool syncHere = !folders_[folder].syncedWhole && !save.synced_;
    if (syncHere && (Seams().fsync ? Seams().fsync(save.fd_) : fsync(save.fd_)) != 0) {
        (void)save.Fail(save.target_ + ": the data could not be written");
        error_ = save.Error();
        return 0;
    }
    const int fd = std::exchange(save.fd_, -1);
    if ((Seams().close ? Seams().close(fd) : close(fd)) != 0) {
        (void)save.Fail(save.target_ + ": the data could not be written");
        error_ = save.Error();
        (void)Removal().Remove(save.folder_, save.temporaryName_, id);
        save.temporaryName_.clear();
        return 0;
    }
    File file;
    file.folder = folder;
    file.name = save.name_;
    file.temporaryName = std::move(save.temporaryName_);
    file.target = save.target_;
    file.temporaryPath = save.temporaryPath_;
    file.id = id;
    file.size = written.st_size;
    file.modified = written.st_mtim;
    file.note = std::move(save.note_);
    save.temporaryName_.clear();  // the group's now: closing the save keeps it
    save.Close();
    files_.push_back(std::move(file));
    return 1;
}

int SaveGroup::SyncAll() {
    // One sync of each file system puts every temporary (and every record) on the disk in one
    // sweep; a file's own sync would cost a flush of the disk each. Where that sync is not trusted
    // Add synced each temporary, and the record and the folders' new names are synced here.
    std::vector<dev_t> synced;
    for (size_t i = 0; i < folders_.size(); ++i) {
        const Folder& folder = folders_[i];
        const auto fail = [&](const char* what, const char* why) {
            const int saved = errno;
            const auto first = std::find_if(files_.begin(), files_.end(), [i](const File& f) { return f.folder == i; });
            error_ = (first == files_.end() ? InFolder(folder.path, "") : first->target) + what +
                     std::strerror(saved) + why;
            errno = saved;
            return 0;
        };
        if (!folder.syncedWhole) {
            if (fsync(folder.lock) != 0)
                return fail(": the save's record could not be put on the disk: ", "");
            if (fsync(folder.fd) != 0)
                return fail(": the files saved there could not be put on the disk: ", "");
            continue;
        }
        if (std::find(synced.begin(), synced.end(), folder.device) != synced.end())
            continue;
        synced.push_back(folder.device);
        if (syncfs(folder.fd) != 0)
            return fail(": the files saved there could not be put on the disk: ",
                        " (the error may come from another file on that file system)");
    }
    return 1;
}

int SaveGroup::Commit() {
    error_.clear();
    untouched_ = true;
    // The record goes to the disk with the files: a crash in the renames below is undone by the next
    // save in any of the group's folders.
    if (!files_.empty() && (!WriteRecords() || !SyncAll())) {
        Discard();
        return 0;
    }
    std::vector<Placed> placed;
    std::vector<FileId> old;  // of each file placed, the file it swapped out
    placed.reserve(files_.size());
    old.reserve(files_.size());
    size_t done = 0;
    bool failed = false;
    for (; done < files_.size(); ++done) {
        const File& file = files_[done];
        const Folder& folder = folders_[file.folder];
        Placed how = Placed::kCreated;
        FileId replaced;
        // A file planted at the name since the group began is no more replaced than one found then.
        const int put = PlaceFile(folder.fd, folder.state, file.temporaryName, file.name, file.target, file.id,
                                  /*keepOld=*/true, &how, &replaced, &error_);
        if (put != 0) {
            placed.push_back(how);
            old.push_back(replaced);
        }
        if (put == 1)
            continue;
        if (put < 0)
            ++done;  // swapped, and the refused file could not go back: it is put back below with the others
        failed = true;
        break;
    }
    if (!failed) {
        for (const Folder& folder : folders_)
            (void)fsync(folder.fd);
        MarkCommitted();
        for (const File& file : files_)
            if (!file.note.empty())
                std::fprintf(stderr, "%s\n", PrintableLine(file.note).c_str());
        // The old files, each under its temporary's name, go once every new one stays.
        for (size_t i = 0; i < files_.size(); ++i)
            if (placed[i] == Placed::kExchanged)
                (void)Removal().Remove(folders_[files_[i].folder].fd, files_[i].temporaryName, old[i]);
        CloseAll();
        return 1;
    }
    Remover& remover = Removal();
    std::string kept, overwritten, stayed;
    bool recordNeeded = false;  // an old file waits under its temporary's name for a later save
    for (size_t i = done; i-- > 0;) {
        const File& file = files_[i];
        const int folder = folders_[file.folder].fd;
        switch (placed[i]) {
        case Placed::kExchanged: {
            // The old file lies under the temporary's name: it comes back or, where it cannot, takes
            // a name of its own that no later save removes, which the message gives.
            if (RenameIn(folder, file.temporaryName, file.name, RENAME_EXCHANGE) == 0) {
                if (Holds(folder, file.name, old[i])) {
                    (void)remover.Remove(folder, file.temporaryName, file.id);
                    break;
                }
                // Another file took the temporary's name while the old one waited there: the new
                // file goes back in, and the old one is wherever that name's owner put it.
                (void)RenameIn(folder, file.temporaryName, file.name, RENAME_EXCHANGE);
                kept += "; " + file.target + " holds the new file, its old one could not be put back (the name it "
                                             "waited under changed hands)";
                break;
            }
            const std::string reason = std::strerror(errno);
            const std::string shownFolder = file.temporaryPath.substr(0, file.temporaryPath.size() - file.temporaryName.size());
            std::string keptAs;
            if (KeepAside(folder, file.temporaryName, file.name, &keptAs)) {
                keptAs = shownFolder + keptAs;
            } else {
                recordNeeded = true;
                keptAs = file.temporaryPath + " until the first save in that folder once this program has ended "
                                              "puts it back";
            }
            kept += "; " + file.target + " holds the new file, its old one is kept as " + keptAs + " (" + reason + ")";
            break;
        }
        case Placed::kCreated:
            if (!remover.Remove(folder, file.name, file.id))
                stayed += (stayed.empty() ? "" : ", ") + file.target;
            break;
        case Placed::kOverwritten:
            overwritten = file.target + (overwritten.empty() ? "" : ", ") + overwritten;
            break;
        }
    }
    for (size_t i = done; i < files_.size(); ++i)
        (void)remover.Remove(folders_[files_[i].folder].fd, files_[i].temporaryName, files_[i].id);
    for (const Folder& folder : folders_)
        (void)fsync(folder.fd);
    untouched_ = kept.empty() && overwritten.empty() && stayed.empty();
    error_ += kept;
    if (!overwritten.empty())
        error_ += "; already replaced, and not put back (the file system cannot exchange files): " + overwritten;
    if (!stayed.empty())
        error_ += "; new, and not removed again: " + stayed;
    files_.clear();
    CloseAll(/*keepLocks=*/recordNeeded);
    return 0;
}

}  // namespace savefile
