// Removing what a save made without removing a file of someone else by name (Remover).
#include "savefile_internal.h"
#include "savefile_parts_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace savefile {

namespace {

constexpr int kMaxLevelsAbove = 64;  // folders above a folder of another user looked at for one of ours
constexpr int kOutAttempts = 4;      // folders of the save's own made for one name, each removed by someone else

}  // namespace

bool OthersMayChangeNames(int fd, const struct stat& folder) {
    return !RemovesByName(folder) || (!(folder.st_mode & S_ISVTX) && !OtherWriters(fd, folder).empty());
}

namespace {

// Removes the empty folder of the save's own made in above as name, under that name while it holds
// the folder, else where someone who may rename in above renamed it, under the name it has now. mine
// tells the folder by its name, id and state; inode, where known (else 0), spares looking at every
// other name. true when it went, or (known by its inode) is nowhere in above.
bool RemoveOwnFolder(int above, const std::string& name, ino_t inode,
                     const std::function<bool(const char*, const FileId&, const struct stat&)>& mine) {
    const auto removeIfMine = [&](const char* at) {
        FileId id;
        struct stat st;
        return Look(above, at, &id, &st) && S_ISDIR(st.st_mode) && mine(at, id, st) &&
               unlinkat(above, at, AT_REMOVEDIR) == 0;
    };
    if (removeIfMine(name.c_str()))
        return true;
    const int scan = openat(above, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!dir) {
        if (scan >= 0)
            close(scan);
        return false;
    }
    bool found = false, removed = false;
    while (const struct dirent* entry = readdir(dir)) {
        if (inode != 0 ? entry->d_ino != inode : (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        removed = removeIfMine(entry->d_name);
        if (inode != 0 || removed) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return removed || (inode != 0 && !found);
}

// Whether where holds a folder that may be one of the saver's own made since since: the saver's,
// private, and born since (or of a file system that keeps no birth time); true too when where cannot
// be read.
bool MayHoldMade(int where, const struct timespec& since) {
    const int scan = openat(where, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!dir) {
        if (scan >= 0)
            close(scan);
        return true;
    }
    bool may = false;
    while (const struct dirent* entry = readdir(dir)) {
        FileId id;
        struct stat st;
        if ((entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) && Look(where, entry->d_name, &id, &st) &&
            S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700 &&
            (!id.born || id.bornSeconds >= since.tv_sec)) {
            may = true;
            break;
        }
    }
    closedir(dir);
    return may;
}

}  // namespace

void Remover::Finish() {
    const int saved = errno;
    for (Out& out : outs_) {
        if (out.gone) {  // removed by whoever may remove names where it was: nothing of it is left
            close(out.fd);
            close(out.above);
            continue;
        }
        for (const std::string& held : out.held)
            (void)unlinkat(out.fd, held.c_str(), 0);
        struct stat self;
        const bool known = fstat(out.fd, &self) == 0;
        close(out.fd);
        const auto isSelf = [&](const char*, const FileId& id, const struct stat&) {
            return id.device == self.st_dev && id.inode == self.st_ino;
        };
        if (!out.keep && known && !RemoveOwnFolder(out.above, out.name, self.st_ino, isSelf))
            Leave(out.above, out.name + " (the save's own folder, which could not be removed)");
        close(out.above);
    }
    outs_.clear();
    for (const auto& [where, names] : left_)
        std::fprintf(stderr, "%s\n", PrintableLine(where + ": " + names).c_str());
    left_.clear();
    errno = saved;
}

Remover::Out* Remover::MakeOut(int where, dev_t homeDevice, ino_t homeInode) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string name = kOutPrefix + std::to_string(getpid()) + "." + Hex(RandomBits(), kRandomDigits);
        struct timespec since {};
        (void)clock_gettime(CLOCK_REALTIME_COARSE, &since);  // the clock a file's birth is stamped from
        if (mkdirat(where, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;  // not ours to write
        }
        // Opened by the name just made: whoever may rename in where may have put another folder
        // there, which is taken only where it is ours and private, as the one made would be.
        const int fd = openat(where, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Removed before it was opened (whoever may remove names in where may remove an empty folder
        // there): where no folder that may be it is left, another is made.
        if (fd < 0 && errno == ENOENT && !MayHoldMade(where, since))
            continue;
        struct stat made;
        if (fd >= 0 && fstat(fd, &made) == 0 && made.st_uid == geteuid() && (made.st_mode & 07777) == 0700) {
            const int above = fcntl(where, F_DUPFD_CLOEXEC, 0);
            if (above >= 0) {
                // Locked while the save runs: a later save tells a killed save's folder by its free lock.
                (void)flock(fd, LOCK_EX | LOCK_NB);
                outs_.push_back({made.st_dev, made.st_ino, homeDevice, homeInode, above, fd, name, {}, false, false});
                return &outs_.back();
            }
        }
        if (fd >= 0)
            close(fd);
        // Renamed, or swapped with something else, before it was opened: it is the empty private
        // folder of ours born since the mkdir, and no other save's by its name.
        const auto isMade = [&](const char* at, const FileId& id, const struct stat& st) {
            long pid = 0;
            return st.st_uid == geteuid() && (st.st_mode & 07777) == 0700 && id.born &&
                   id.bornSeconds >= since.tv_sec && (at == name || !ParseOutFolder(at, &pid));
        };
        if (!RemoveOwnFolder(where, name, 0, isMade))
            Leave(where, name + " (a folder the save made, renamed before it could be used)");
        return nullptr;
    }
    return nullptr;
}

Remover::Out* Remover::OutFor(int folder, const struct stat& state) {
    for (Out& out : outs_)
        if (!out.gone && out.homeDevice == state.st_dev && out.homeInode == state.st_ino)
            return &out;
    // First in the folder itself: on its file system, and writable wherever the save could write.
    if (Out* made = MakeOut(folder, state.st_dev, state.st_ino))
        return made;
    for (Out& out : outs_)
        if (!out.gone && out.device == state.st_dev)
            return &out;
    // Else a folder above, on the same file system, in which nobody else may rename what the saver makes.
    int above = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    Out* made = nullptr;
    for (int level = 0; above >= 0 && level < kMaxLevelsAbove && !made; ++level) {
        struct stat st;
        if (fstat(above, &st) != 0 || st.st_dev != state.st_dev)
            break;
        if (!OthersMayChangeNames(above, st) && (made = MakeOut(above, 0, 0)))
            break;
        const int parent = openat(above, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat up;
        const bool top = parent < 0 || fstat(parent, &up) != 0 || (up.st_dev == st.st_dev && up.st_ino == st.st_ino);
        close(above);
        above = parent;
        if (top)
            break;
    }
    if (above >= 0)
        close(above);
    return made;
}

void Remover::Leave(int folder, const std::string& name) {
    // What holds there: the owner of another user's folder may change its names whatever the save
    // does; in a folder of the saver's own or root's, those its mode or access list lets write may.
    std::string where = KernelPath(folder) + ": left";
    struct stat state;
    if (fstat(folder, &state) == 0 && !RemovesByName(state)) {
        where += " for the folder's owner (" + OwnerText(state.st_uid) + "), who may change the names in it, and not "
                 "removed by name";
    } else if (fstat(folder, &state) == 0 && OthersMayChangeNames(folder, state)) {
        where += " and not removed by name, since others may change the names in the folder (" +
                 OtherWriters(folder, state) + ")";
    }
    for (auto& [path, names] : left_)
        if (path == where) {
            names += ", " + name;
            return;
        }
    left_.emplace_back(where, name);
}

int Remover::Hold(int folder, const struct stat& state, int fd) {
    if (Seams().noHardLinks) {
        errno = EPERM;
        return 0;
    }
    for (int attempt = 0; attempt < kOutAttempts; ++attempt) {
        Out* out = OutFor(folder, state);
        if (!out)
            return 0;
        const std::string name = kHeldPrefix + std::to_string(held_++);
        // Linked from the descriptor, never by a name someone else may have changed: through the
        // process file system, or where that is missing, the descriptor itself (which needs privilege).
        char open[64];
        std::snprintf(open, sizeof open, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, open, out->fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && linkat(fd, "", out->fd, name.c_str(), AT_EMPTY_PATH) == 0)) {
            out->held.push_back(name);
            return 1;
        }
        if (errno != ENOENT || !Removed(out))
            return 0;
    }
    return 0;
}

bool Remover::Removed(Out* out) {
    const int saved = errno;
    struct stat self;
    if (fstat(out->fd, &self) == 0 && self.st_nlink == 0)
        out->gone = true;
    errno = saved;
    return out->gone;
}

bool Remover::Remove(int folder, const std::string& name, const FileId& id) {
    struct stat state;
    const bool known = fstat(folder, &state) == 0;
    // Where nobody else may change names in the folder, the name holds what the save put there.
    if (known && !OthersMayChangeNames(folder, state)) {
        if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
            return true;
        Leave(folder, name + " (it cannot be removed: " + std::strerror(errno) + ")");
        return false;
    }
    // Elsewhere a name looked at may change hands before it is removed: it is moved where nobody
    // else may change names first, and looked at there.
    Out* out = nullptr;
    std::string taken;
    for (int attempt = 0;; ++attempt) {
        out = known ? OutFor(folder, state) : nullptr;
        if (!out) {
            FileId seen;
            if (!Look(folder, name, &seen) && errno == ENOENT)
                return true;
            Leave(folder, name);
            return false;
        }
        // Named for the file meant: a save killed before it looked leaves the recovery what to compare.
        taken = GoneName(taken_++, id);
        if (RenameBetween(folder, name, out->fd, taken, RENAME_NOREPLACE) == 0)
            break;
        const int why = errno;
        FileId seen;
        // No such name: gone, or the save's own folder is, which whoever may remove names where it was
        // made may remove while it is empty. Where the name still stands, it is moved again (into a
        // new folder of the save's own where that one was removed).
        if (why == ENOENT && !Look(folder, name, &seen) && errno == ENOENT)
            return true;
        if (why == ENOENT)
            (void)Removed(out);
        if (why != ENOENT || attempt + 1 == kOutAttempts) {
            Leave(folder, name + " (it cannot be moved out to be removed: " +
                              (why == ENOENT && out->gone ? "the save's own folder for it was removed each time it "
                                                            "was made, " + std::to_string(attempt + 1) + " times"
                                                          : std::string(std::strerror(why))) +
                              ")");
            return false;
        }
    }
    // Where nobody else may change names: what is here is what the name held.
    if (Holds(out->fd, taken, id)) {
        if (unlinkat(out->fd, taken.c_str(), 0) == 0)
            return true;
        out->keep = true;
        Leave(folder, name + " (moved out to be removed, which failed: " + std::strerror(errno) + "; it is in " +
                          InFolder(KernelPath(out->fd), taken) + ")");
        return false;
    }
    // Not the save's: it goes back, beside its name where that was taken since.
    if (RenameBetween(out->fd, taken, folder, name, RENAME_NOREPLACE) == 0) {
        Leave(folder, name + " (not this save's file: put back)");
        return false;
    }
    for (int attempt = 0; attempt < kCreateAttempts && errno == EEXIST; ++attempt) {
        const std::string beside = name + ".back-" + Hex(RandomBits(), kRandomDigits);
        if (RenameBetween(out->fd, taken, folder, beside, RENAME_NOREPLACE) == 0) {
            Leave(folder, name + " (not this save's file: put back as " + beside + ")");
            return false;
        }
    }
    out->keep = true;
    Leave(folder, name + " (not this save's file, and it could not be put back: it is in " +
                      InFolder(KernelPath(out->fd), taken) + ")");
    return false;
}

}  // namespace savefile
