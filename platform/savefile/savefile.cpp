#include "savefile.h"

#include "savefile_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace savefile {

namespace {

constexpr int kMaxLinks = 40;         // symlinks followed before giving up (as the kernel does)
constexpr int kMaxLevelsAbove = 64;   // folders above a folder of another user looked at for one of ours
// Room the prefix, pid, random part, a group's per-file part and dots take; a longer target name is
// shortened in the temporary's name (and a hash of it added) so that the name still fits.
constexpr size_t kLongestComponent = NAME_MAX - kPrefixLength - 1 - 10 - 1 - kRandomDigits - 1 - kPartDigits;

}  // namespace

std::string Hex(uint64_t value, size_t digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(digits, '0');
    for (size_t i = digits; i-- > 0; value >>= 4)
        out[i] = kDigits[value & 15];
    return out;
}

std::string ComponentOf(const std::string& name) {
    if (name.size() <= kLongestComponent)
        return name;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    return name.substr(0, kLongestComponent - 9) + "~" + Hex(hash, 8);
}

uint64_t RandomBits() {
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    // No entropy yet (early boot): the clock is enough, O_EXCL catches a repeat.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_nsec) * 2654435761u ^ static_cast<uint64_t>(now.tv_sec) << 32 ^
           static_cast<uint64_t>(getpid());
}

namespace {

// The parts of a path, in order, without empty ones ("a//b/" has two).
std::vector<std::string> PartsOf(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            parts.emplace_back(path, at, slash - at);
        at = slash + 1;
    }
    return parts;
}

std::string Joined(const std::vector<std::string>& parts, bool absolute) {
    std::string path = absolute ? "/" : "";
    for (const std::string& part : parts) {
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += part;
    }
    return path.empty() ? std::string(1, '.') : path;
}

// Fails a walk: *why names the path and the reason, errno is kept.
int WalkFailure(std::string* why, const std::string& text) {
    const int saved = errno;
    if (why)
        *why = text;
    errno = saved;
    return 0;
}

// The name of a group's lock file: the prefix, the pid and the group's random part.
std::string GroupLockName(const std::string& pid, const std::string& key) { return kPrefix + pid + "." + key; }

bool IsLowerHex(const std::string& text, size_t at, size_t count) {
    return at + count <= text.size() &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + count),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A pid as the names hold it: decimal digits, no more than an int takes.
bool ParsePid(const std::string& text, size_t at, size_t end, long* pid) {
    if (at >= end)
        return false;
    long value = 0;
    for (size_t i = at; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9' || value > INT_MAX / 10)
            return false;
        value = value * 10 + (c - '0');
    }
    *pid = value;
    return true;
}

}  // namespace

bool ParseTemporary(const std::string& name, TemporaryParts* parts) {
    if (name.size() < kPrefixLength + 4 + kRandomDigits || name.compare(0, kPrefixLength, kPrefix) != 0)
        return false;
    size_t keyEnd = name.size();
    const size_t partAt = name.size() - kPartDigits;
    // The last part is a full random part, or a per-file part after one: their lengths differ.
    if (name.size() >= kPrefixLength + 5 + kRandomDigits + kPartDigits && name[partAt - 1] == '.' &&
        IsLowerHex(name, partAt, kPartDigits) && name[partAt - 2 - kRandomDigits] == '.')
        keyEnd = partAt - 1;
    const size_t keyAt = keyEnd - kRandomDigits;
    if (name[keyAt - 1] != '.' || !IsLowerHex(name, keyAt, kRandomDigits))
        return false;
    const size_t pidDot = name.rfind('.', keyAt - 2);
    if (pidDot == std::string::npos || pidDot < kPrefixLength + 1)
        return false;
    long pid = 0;
    if (!ParsePid(name, pidDot + 1, keyAt - 1, &pid))
        return false;
    parts->componentLength = pidDot - kPrefixLength;
    parts->pid = pid;
    parts->key = name.substr(keyAt, kRandomDigits);
    return true;
}

bool ParseGroupLock(const std::string& name, long* pid, std::string* key) {
    if (name.size() < kPrefixLength + 2 + kRandomDigits || name.compare(0, kPrefixLength, kPrefix) != 0)
        return false;
    size_t end = name.size();
    if (end >= kPrefixLength + 3 + kRandomDigits + kPartDigits && name[end - kPartDigits - 1] == '.' &&
        IsLowerHex(name, end - kPartDigits, kPartDigits))
        end -= kPartDigits + 1;
    const size_t keyAt = end - kRandomDigits;
    if (name[keyAt - 1] != '.' || !IsLowerHex(name, keyAt, kRandomDigits) ||
        !ParsePid(name, kPrefixLength, keyAt - 1, pid))
        return false;
    *key = name.substr(keyAt, kRandomDigits);
    return true;
}

namespace {

RenameCall gRenameCall = nullptr;
SyncSeams gSyncSeams;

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
    const std::string& release = gSyncSeams.kernelRelease.empty() ? kSystemRelease : gSyncSeams.kernelRelease;
    if (!ReleaseAtLeast(release, 5, 8))
        return false;
    long type = gSyncSeams.fileSystemType;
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

int RenameIn(int folder, const std::string& from, const std::string& to, unsigned int flags) {
    return RenameBetween(folder, from, folder, to, flags);
}

int RenameBetween(int fromFolder, const std::string& from, int toFolder, const std::string& to, unsigned int flags) {
    if (gRenameCall)
        return gRenameCall(fromFolder, from.c_str(), toFolder, to.c_str(), flags);
    return renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), flags);
}

// ---- knowing a file again ---------------------------------------------------------------------------

namespace {

// A file's id and, where asked, its state from what statx told.
void FromStatx(const struct statx& x, FileId* id, struct stat* st) {
    id->device = makedev(x.stx_dev_major, x.stx_dev_minor);
    id->inode = static_cast<ino_t>(x.stx_ino);
    id->born = (x.stx_mask & STATX_BTIME) != 0 && !gSyncSeams.noBirthTime;
    id->bornSeconds = id->born ? x.stx_btime.tv_sec : 0;
    id->bornNanoseconds = id->born ? x.stx_btime.tv_nsec : 0;
    if (!st)
        return;
    *st = {};
    st->st_dev = id->device;
    st->st_ino = id->inode;
    st->st_mode = x.stx_mode;
    st->st_nlink = x.stx_nlink;
    st->st_uid = x.stx_uid;
    st->st_gid = x.stx_gid;
    st->st_size = static_cast<off_t>(x.stx_size);
    st->st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
    st->st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
    st->st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
}

constexpr unsigned kIdMask = STATX_BASIC_STATS | STATX_BTIME;

}  // namespace

bool IdOf(int fd, FileId* id) {
    struct statx x;
    if (statx(fd, "", AT_EMPTY_PATH, kIdMask, &x) != 0)
        return false;
    FromStatx(x, id, nullptr);
    return true;
}

bool Look(int folder, const std::string& name, FileId* id, struct stat* st) {
    struct statx x;
    if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, kIdMask, &x) != 0)
        return false;
    FromStatx(x, id, st);
    return true;
}

bool SameFile(const FileId& a, const FileId& b) {
    return a.device == b.device && a.inode == b.inode &&
           (!a.born || !b.born || (a.bornSeconds == b.bornSeconds && a.bornNanoseconds == b.bornNanoseconds));
}

bool Holds(int folder, const std::string& name, const FileId& id) {
    FileId seen;
    struct stat st;
    return Look(folder, name, &seen, &st) && S_ISREG(st.st_mode) && SameFile(seen, id);
}

bool ParseOutFolder(const std::string& name, long* pid) {
    constexpr size_t prefix = sizeof kOutPrefix - 1;
    if (name.size() < prefix + 2 + kRandomDigits || name.compare(0, prefix, kOutPrefix) != 0)
        return false;
    const size_t keyAt = name.size() - kRandomDigits;
    return name[keyAt - 1] == '.' && IsLowerHex(name, keyAt, kRandomDigits) && ParsePid(name, prefix, keyAt - 1, pid);
}

std::string GoneName(unsigned long n, const FileId& id) {
    std::string name = kGonePrefix + std::to_string(n) + "." + std::to_string(id.device) + "." + std::to_string(id.inode);
    if (id.born)
        name += "." + std::to_string(id.bornSeconds) + "." + std::to_string(id.bornNanoseconds);
    return name;
}

bool ParseGoneName(const std::string& name, FileId* id) {
    constexpr size_t prefix = sizeof kGonePrefix - 1;
    if (name.compare(0, prefix, kGonePrefix) != 0)
        return false;
    const char* at = name.data() + prefix;
    const char* end = name.data() + name.size();
    // Each number, and the dot after it but the last.
    const auto number = [&](auto* value, bool last) {
        const auto read = std::from_chars(at, end, *value);
        if (read.ec != std::errc() || read.ptr == at || (last ? read.ptr != end : read.ptr == end || *read.ptr != '.'))
            return false;
        at = read.ptr + (last ? 0 : 1);
        return true;
    };
    unsigned long n = 0;
    FileId read;
    if (!number(&n, false) || !number(&read.device, false))
        return false;
    const char* inodeAt = at;
    if (!number(&read.inode, true)) {
        at = inodeAt;
        if (!number(&read.inode, false) || !number(&read.bornSeconds, false) || !number(&read.bornNanoseconds, true))
            return false;
        read.born = true;
    }
    *id = read;
    return true;
}

// ---- removing what a save made ---------------------------------------------------------------------

bool OthersMayChangeNames(const struct stat& folder) {
    return !RemovesByName(folder) || (!(folder.st_mode & S_ISVTX) && !OtherWriters(folder).empty());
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

}  // namespace

void Remover::Finish() {
    const int saved = errno;
    for (Out& out : outs_) {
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
    for (const auto& [folder, names] : left_)
        std::fprintf(stderr, "%s\n",
                     PrintableLine(folder + ": left for the folder's owner, who may change the names in it, and not "
                                            "removed by name: " +
                                   names)
                         .c_str());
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
        struct stat made;
        if (fd >= 0 && fstat(fd, &made) == 0 && made.st_uid == geteuid() && (made.st_mode & 07777) == 0700) {
            const int above = fcntl(where, F_DUPFD_CLOEXEC, 0);
            if (above >= 0) {
                // Locked while the save runs: a later save tells a killed save's folder by its free lock.
                (void)flock(fd, LOCK_EX | LOCK_NB);
                outs_.push_back({made.st_dev, made.st_ino, homeDevice, homeInode, above, fd, name, {}, false});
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
        if (out.homeDevice == state.st_dev && out.homeInode == state.st_ino)
            return &out;
    // First in the folder itself: on its file system, and writable wherever the save could write.
    if (Out* made = MakeOut(folder, state.st_dev, state.st_ino))
        return made;
    for (Out& out : outs_)
        if (out.device == state.st_dev)
            return &out;
    // Else a folder above, on the same file system, in which nobody else may rename what the saver makes.
    int above = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    Out* made = nullptr;
    for (int level = 0; above >= 0 && level < kMaxLevelsAbove && !made; ++level) {
        struct stat st;
        if (fstat(above, &st) != 0 || st.st_dev != state.st_dev)
            break;
        const bool closed = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
        if ((st.st_uid == geteuid() || st.st_uid == 0) && closed && (made = MakeOut(above, 0, 0)))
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
    const std::string path = KernelPath(folder);
    for (auto& [where, names] : left_)
        if (where == path) {
            names += ", " + name;
            return;
        }
    left_.emplace_back(path, name);
}

int Remover::Hold(int folder, const struct stat& state, int fd) {
    if (gSyncSeams.noHardLinks) {
        errno = EPERM;
        return 0;
    }
    Out* out = OutFor(folder, state);
    if (!out)
        return 0;
    const std::string name = kHeldPrefix + std::to_string(held_++);
    // Linked from the descriptor, never by a name someone else may have changed: through the process
    // file system, or where that is missing, the descriptor itself (which needs privilege).
    char open[64];
    std::snprintf(open, sizeof open, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, open, out->fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        (errno != ENOENT || linkat(fd, "", out->fd, name.c_str(), AT_EMPTY_PATH) != 0))
        return 0;
    out->held.push_back(name);
    return 1;
}

bool Remover::Remove(int folder, const std::string& name, const FileId& id) {
    struct stat state;
    const bool known = fstat(folder, &state) == 0;
    if (known && RemovesByName(state))
        return unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    Out* out = known ? OutFor(folder, state) : nullptr;
    if (!out) {
        FileId seen;
        if (!Look(folder, name, &seen) && errno == ENOENT)
            return true;
        Leave(folder, name);
        return false;
    }
    // Named for the file meant: a save killed before it looked leaves the recovery what to compare.
    const std::string taken = GoneName(taken_++, id);
    if (RenameBetween(folder, name, out->fd, taken, RENAME_NOREPLACE) != 0) {
        if (errno == ENOENT)
            return true;
        Leave(folder, name);
        return false;
    }
    // Where nobody else may change names: what is here is what the name held.
    if (Holds(out->fd, taken, id))
        return unlinkat(out->fd, taken.c_str(), 0) == 0;
    // Not the save's: it goes back, beside its name where that was taken since.
    if (RenameBetween(out->fd, taken, folder, name, RENAME_NOREPLACE) == 0)
        return false;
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

int WriteFully(int fd, const char* bytes, size_t n) {
    for (size_t done = 0; done < n;) {
        const ssize_t put = write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return 0;
        }
        done += static_cast<size_t>(put);
    }
    return 1;
}

std::string KernelPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = readlink(link, path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/')
        return std::string();
    path.resize(static_cast<size_t>(n));
    return path;
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder == "/" ? "/" + name : folder + "/" + name;
}

namespace {

// A folder that is sticky and that everybody may write (such as /tmp).
bool SharedSticky(const struct stat& folderStat) {
    return (folderStat.st_mode & S_ISVTX) && (folderStat.st_mode & S_IWOTH);
}

// Whether a file of st's owner in the folder of folderStat may be replaced: in a folder that is
// sticky and writable by others, only a file of the saver or of the folder's owner (the kernel's
// protected-regular rule, which only a saver that may override the sticky bit would reach).
// *why names the file and its owner otherwise.
bool MayReplaceIn(const struct stat& folderStat, const struct stat& st, const std::string& target, std::string* why) {
    if (!SharedSticky(folderStat) || st.st_uid == geteuid() || st.st_uid == folderStat.st_uid)
        return true;
    *why = target + ": a file of " + OwnerText(st.st_uid) + " in a folder everybody may write (sticky, owned by " +
           OwnerText(folderStat.st_uid) + ") is not replaced";
    return false;
}

// How a file was put in place, for putting it back should a later one of its group fail.
enum class Placed {
    kExchanged,    // swapped with the file it replaces, which waits under the temporary's name
    kCreated,      // no file had the name
    kOverwritten,  // replaced in one step: cannot be put back
};

// Puts the temporary in folder (state: its owner and mode) in place of name. Where keepOld, or the
// folder is sticky and writable by others, it is swapped with the file there (RENAME_EXCHANGE) or
// renamed onto the free name (RENAME_NOREPLACE), so that the file it replaces is looked at again
// once it came out, and what went in is looked at too (the file written, not one swapped in under
// the temporary's name); elsewhere, and on a file system without those, renamed over it. written is
// the temporary as written: one changed since is not put in place. 1 with *placed and, where a
// file was swapped out, *replaced the file that had the name when it was looked at; 0 with errno
// and *why, the target as it was; -1 when a file it may not replace came out of the swap and could
// not go back: *why says so, the target then holds the new file and the other (*replaced) waits
// under the temporary's name.
int PlaceFile(int folder, const struct stat& state, const std::string& temporary, const std::string& name,
              const std::string& target, const FileId& written, bool keepOld, Placed* placed, FileId* replaced,
              std::string* why) {
    if (!Holds(folder, temporary, written)) {
        errno = ESTALE;
        *why = target + ": the file written for it was changed before it took its name";
        return 0;
    }
    const bool swap = keepOld || SharedSticky(state);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        struct stat st;
        FileId seen;
        const bool exists = Look(folder, name, &seen, &st);
        if (exists && !MayReplaceIn(state, st, target, why)) {
            errno = EACCES;
            return 0;
        }
        if (swap && RenameIn(folder, temporary, name, exists ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
            *placed = exists ? Placed::kExchanged : Placed::kCreated;
            if (exists)
                *replaced = seen;
            // Swapped in under the temporary's name by whoever may rename in the folder: it goes back.
            if (!Holds(folder, name, written)) {
                const bool back = exists ? RenameIn(folder, temporary, name, RENAME_EXCHANGE) == 0
                                         : RenameIn(folder, name, temporary, RENAME_NOREPLACE) == 0;
                *why = target + ": the file written for it was changed while it took its name" +
                       (back ? "" : "; what took the name could not be moved back");
                errno = ESTALE;
                return 0;
            }
            struct stat out;
            FileId outId;
            std::string refusal;
            if (!exists || !Look(folder, temporary, &outId, &out) || MayReplaceIn(state, out, target, &refusal))
                return 1;
            // Planted between the look and the swap: it goes back.
            if (RenameIn(folder, temporary, name, RENAME_EXCHANGE) != 0) {
                *why = refusal + "; it took the name while the file was put in place and could not be put back (" +
                       std::strerror(errno) + "): it is kept beside it as " + temporary;
                *replaced = outId;  // what a group's roll-back puts back
                errno = EACCES;
                return -1;
            }
            *why = refusal;
            errno = EACCES;
            return 0;
        }
        // The name was taken or freed between the look and the rename: look again.
        if (swap && ((errno == EEXIST && !exists) || (errno == ENOENT && exists)))
            continue;
        if (!swap || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // A file system without the exchange still gets the file, replaced in one step.
            const int renamed = swap ? RenameIn(folder, temporary, name, 0)
                                     : renameat(folder, temporary.c_str(), folder, name.c_str());
            if (renamed == 0) {
                *placed = exists ? Placed::kOverwritten : Placed::kCreated;
                return 1;
            }
        }
        *why = target + ": cannot replace the file: " + std::strerror(errno);
        return 0;
    }
    errno = EAGAIN;
    *why = target + ": cannot replace the file: its name kept changing hands";
    return 0;
}

// A name for an old file a group could not put back: the target's name with ".kept-" and a random
// part before its extension ("a.kept-1f2e3d4c.lwo"), shortened where it would not fit. Not a
// temporary's name, so no later save takes it for a leftover.
std::string KeptName(const std::string& name) {
    const std::string base = name.size() + 14 <= NAME_MAX ? name : ComponentOf(name);
    const size_t dot = base.rfind('.');
    const size_t at = dot == std::string::npos || dot == 0 ? base.size() : dot;
    return base.substr(0, at) + ".kept-" + Hex(RandomBits(), kRandomDigits) + base.substr(at);
}

}  // namespace

int KeepAside(int folder, const std::string& from, const std::string& name, std::string* keptName) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string candidate = KeptName(name);
        if (RenameIn(folder, from, candidate, RENAME_NOREPLACE) == 0) {
            *keptName = std::move(candidate);
            return 1;
        }
        if (errno != EEXIST)
            return 0;
    }
    errno = EEXIST;
    return 0;
}

// ---- walking a path ----------------------------------------------------------------------------

WalkedPath::WalkedPath(WalkedPath&& other) noexcept { *this = std::move(other); }

WalkedPath& WalkedPath::operator=(WalkedPath&& other) noexcept {
    if (this == &other)
        return *this;
    Close();
    folder = std::exchange(other.folder, -1);
    name = std::move(other.name);
    folderPath = std::move(other.folderPath);
    return *this;
}

void WalkedPath::Close() {
    if (folder >= 0)
        close(folder);
    folder = -1;
}

bool MayFollowLink(const struct stat& link) { return link.st_uid == geteuid() || link.st_uid == 0; }

std::string OwnerText(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    const std::string number = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return "user " + std::string(found->pw_name) + " (" + number + ")";
    return number;
}

bool IsOwnPrivateGroup(gid_t gid) {
    struct passwd user;
    struct passwd* foundUser = nullptr;
    char userBuffer[1024];
    if (getpwuid_r(geteuid(), &user, userBuffer, sizeof userBuffer, &foundUser) != 0 || !foundUser ||
        user.pw_gid != gid || !user.pw_name)
        return false;
    struct group group;
    struct group* foundGroup = nullptr;
    std::vector<char> groupBuffer(16384);
    if (getgrgid_r(gid, &group, groupBuffer.data(), groupBuffer.size(), &foundGroup) != 0 || !foundGroup ||
        !group.gr_name || std::strcmp(group.gr_name, user.pw_name) != 0)
        return false;
    for (char** member = group.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user.pw_name) != 0)
            return false;
    return true;
}

std::string GroupText(gid_t gid) {
    struct group group;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    const std::string number = "gid " + std::to_string(gid);
    if (getgrgid_r(gid, &group, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
        return "group " + std::string(found->gr_name) + " (" + number + ")";
    return number;
}

std::string StateText(const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "owner " + OwnerText(st.st_uid) + ", " + GroupText(st.st_gid) + ", mode " + mode;
}

std::string OtherWriters(const struct stat& st) {
    if (st.st_mode & S_IWOTH)
        return "anyone may write it";
    if ((st.st_mode & S_IWGRP) && !IsOwnPrivateGroup(st.st_gid))
        return "its group may write it";
    return "";
}

int WalkPath(int base, const std::string& path, bool followLast, const WalkRules& rules, WalkedPath* out,
             std::string* why) {
    if (!out) {
        errno = EINVAL;
        return WalkFailure(why, "no place for the result");
    }
    // The parts still to walk, each marked when the path itself names it; a link's target is put in
    // front of them.
    struct Part {
        std::string name;
        bool named = false;  // by the path, not by a link's text
    };
    std::deque<Part> left;
    for (std::string& part : PartsOf(path))
        left.push_back({std::move(part), true});
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> walked;  // the current folder's path from the start
    bool walkedAbsolute = absolute;
    int current = absolute ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                           : openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0)
        return WalkFailure(why, (absolute ? std::string("/") : path) + ": the folder to start from cannot be opened");
    WalkedPath result;
    result.folder = current;
    auto enter = [&](int folder) {
        struct stat st;
        if (fstat(folder, &st) != 0)
            return WalkFailure(why, Joined(walked, walkedAbsolute) + ": cannot be examined");
        if (rules.folder && !rules.folder(st, Joined(walked, walkedAbsolute), why)) {
            errno = EACCES;
            return 0;
        }
        return 1;
    };
    if (!enter(current))
        return 0;
    int links = 0;
    std::string made;  // the folder just made for a missing part, opened next
    while (!left.empty()) {
        const bool named = left.front().named;
        const std::string part = std::move(left.front().name);
        left.pop_front();
        const bool last = left.empty();
        if (part == ".")
            continue;
        if (part == "..") {
            const int parent = openat(result.folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (parent < 0)
                return WalkFailure(why, Joined(walked, walkedAbsolute) + "/..: cannot be opened");
            close(result.folder);
            result.folder = parent;
            if (!walked.empty() && walked.back() != "..")
                walked.pop_back();
            else if (!walkedAbsolute)
                walked.emplace_back("..");
            if (!enter(result.folder))
                return 0;
            continue;
        }
        const int entry = openat(result.folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const bool justMade = std::exchange(made, std::string()) == part;
        if (entry < 0) {
            if (errno == ENOENT && last) {
                result.name = part;
                break;
            }
            // Made only from the folder the walk holds, every part before it judged: a folder the
            // path names is never made through a link nobody looked at.
            if (errno == ENOENT && named && rules.missing && !justMade) {
                const std::string here = Joined(walked, walkedAbsolute);
                walked.push_back(part);
                struct stat state;
                if (fstat(result.folder, &state) != 0)
                    return WalkFailure(why, here + ": cannot be examined");
                if (!rules.missing(result.folder, state, part, Joined(walked, walkedAbsolute), why))
                    return 0;
                walked.pop_back();
                left.push_front({part, true});
                made = part;
                continue;
            }
            walked.push_back(part);
            return WalkFailure(why, Joined(walked, walkedAbsolute) + ": cannot be reached");
        }
        struct stat st;
        if (fstat(entry, &st) != 0) {
            const int saved = errno;
            close(entry);
            errno = saved;
            walked.push_back(part);
            return WalkFailure(why, Joined(walked, walkedAbsolute) + ": cannot be examined");
        }
        if (S_ISLNK(st.st_mode) && (!last || followLast)) {
            std::vector<std::string> at = walked;
            at.push_back(part);
            const std::string linkPath = Joined(at, walkedAbsolute);
            struct stat folder;
            if (++links > kMaxLinks) {
                close(entry);
                errno = ELOOP;
                return WalkFailure(why, linkPath + ": too many links");
            }
            if (fstat(result.folder, &folder) != 0) {
                close(entry);
                return WalkFailure(why, Joined(walked, walkedAbsolute) + ": cannot be examined");
            }
            if (rules.link && !rules.link(folder, st, linkPath, why)) {
                close(entry);
                errno = EACCES;
                return 0;
            }
            // A link of the process file system ("/proc/self/fd/N", "/proc/self/cwd") stands for an
            // open folder; its text is only that folder's name at this moment, which after a removal
            // reads "<name> (deleted)", a name anyone may then make. The kernel opens the folder itself.
            struct statfs fs;
            if (fstatfs(entry, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
                close(entry);
                const int opened = openat(result.folder, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (opened < 0)
                    return WalkFailure(why, linkPath + (errno == ENOTDIR ? ": names no folder (a descriptor's link is "
                                                                           "followed only to a folder)"
                                                                         : ": the folder it names cannot be opened"));
                close(result.folder);
                result.folder = opened;
                walked.push_back(part);  // messages name it as given
                if (!enter(result.folder))
                    return 0;
                continue;
            }
            // Read through the descriptor: the link examined is the link read.
            std::string target(PATH_MAX, '\0');
            const ssize_t n = readlinkat(entry, "", target.data(), target.size());
            close(entry);
            if (n <= 0 || static_cast<size_t>(n) >= target.size())
                return WalkFailure(why, linkPath + ": the link cannot be read");
            target.resize(static_cast<size_t>(n));
            std::vector<std::string> parts = PartsOf(target);
            for (size_t i = parts.size(); i-- > 0;)
                left.push_front({std::move(parts[i]), false});
            if (target[0] == '/') {
                const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0)
                    return WalkFailure(why, linkPath + ": the folder it names cannot be opened");
                close(result.folder);
                result.folder = root;
                walked.clear();
                walkedAbsolute = true;
                if (!enter(result.folder))
                    return 0;
            }
            if (left.empty())  // a link to "/" or to "."
                break;
            continue;
        }
        if (last) {
            close(entry);
            result.name = part;
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(entry);
            walked.push_back(part);
            errno = ENOTDIR;
            return WalkFailure(why, Joined(walked, walkedAbsolute) + ": not a folder");
        }
        close(result.folder);
        result.folder = entry;
        walked.push_back(part);
        if (!enter(result.folder))
            return 0;
    }
    result.folderPath = Joined(walked, walkedAbsolute);
    *out = std::move(result);
    return 1;
}

bool IsTemporaryName(const std::string& name, const std::string& targetName, long* pid) {
    TemporaryParts parts;
    if (!ParseTemporary(name, &parts))
        return false;
    if (!targetName.empty() && name.compare(kPrefixLength, parts.componentLength, ComponentOf(targetName)) != 0)
        return false;
    if (pid)
        *pid = parts.pid;
    return true;
}

PendingSave::~PendingSave() { Discard(); }

PendingSave::PendingSave(PendingSave&& other) noexcept { *this = std::move(other); }

PendingSave& PendingSave::operator=(PendingSave&& other) noexcept {
    if (this == &other)
        return *this;
    Discard();
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::exchange(other.folder_, -1);
    name_ = std::move(other.name_);
    temporaryName_ = std::move(other.temporaryName_);
    target_ = std::move(other.target_);
    temporaryPath_ = std::move(other.temporaryPath_);
    error_ = std::move(other.error_);
    folderState_ = other.folderState_;
    synced_ = other.synced_;
    return *this;
}

int PendingSave::Fail(const std::string& why) {
    const int saved = errno;
    error_ = why;
    if (saved != 0)
        error_ += std::string(": ") + std::strerror(saved);
    errno = saved;
    return 0;
}

void PendingSave::Close() {
    if (fd_ >= 0)
        close(fd_);
    if (folder_ >= 0)
        close(folder_);
    fd_ = folder_ = -1;
}

void PendingSave::Discard() {
    const int saved = errno;
    FileId id;
    if (fd_ >= 0 && folder_ >= 0 && !temporaryName_.empty() && IdOf(fd_, &id)) {
        Remover remover;
        (void)remover.Remove(folder_, temporaryName_, id);
    }
    Close();
    temporaryName_.clear();
    errno = saved;
}

int PendingSave::Begin(const std::string& path, const Options& options) {
    return Open(path, options, {}, nullptr, nullptr);
}

int PendingSave::Open(const std::string& path, const Options& options, const std::string& key, SaveGroup* group,
                      size_t* folderIndex) {
    Discard();
    error_.clear();
    synced_ = false;
    if (path.empty()) {
        errno = ENOENT;
        return Fail("no file name");
    }
    WalkRules rules;
    rules.link = [](const struct stat&, const struct stat& link, const std::string& at, std::string* why) {
        if (MayFollowLink(link))
            return 1;
        *why = at + ": a link of " + OwnerText(link.st_uid) +
               " is not followed (a save follows only links of its own user or of root)";
        return 0;
    };
    WalkedPath walked;
    std::string why;
    if (!WalkPath(options.folder, path, options.followLinks, rules, &walked, &why))
        return Fail(why.compare(0, path.size(), path) == 0 ? why : path + ": " + why);
    name_ = walked.name;
    const std::string& folder = walked.folderPath;
    const std::string prefix = folder == "." ? "" : folder == "/" ? "/" : folder + "/";
    target_ = prefix + name_;
    if (name_.empty() || name_ == "." || name_ == "..") {
        errno = EISDIR;
        return Fail(path + ": not a file name");
    }
    folder_ = openat(walked.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        return Fail(target_ + ": its folder cannot be opened");

    struct stat folderStat;
    if (fstat(folder_, &folderStat) != 0) {
        const int why = errno;
        Close();
        errno = why;
        return Fail(target_ + ": its folder cannot be examined");
    }
    folderState_ = folderStat;
    // What killed saves left goes first (a killed group's renames undone), so that the target looked
    // at below is the one this save replaces. A group reads each of its folders once, at its first
    // file there, removing what any killed save left in it, and makes its lock there before its
    // first temporary; a single save looks for its own target's leftovers.
    if (!group) {
        RemoveStaleTemporaries(folder_, name_);
    } else {
        std::string why;
        if (!group->AdoptFolder(folder_, folderStat, folderIndex, &why)) {
            const int saved = errno;
            Close();
            errno = saved;
            error_ = target_ + ": " + why;
            return 0;
        }
    }
    struct stat st;
    bool exists = fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        const int why = errno;
        Close();
        errno = why;
        return Fail(target_ + ": cannot be examined");
    }
    if (exists && !S_ISREG(st.st_mode)) {
        Close();
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return Fail(target_ + (S_ISLNK(st.st_mode) ? ": a symbolic link is not replaced here" : ": not a regular file"));
    }
    // Write-protected: no write bit at all refuses even the superuser, as a read-only file would.
    if (exists && ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                   faccessat(folder_, name_.c_str(), W_OK, AT_EACCESS) != 0)) {
        Close();
        errno = EACCES;
        return Fail(target_ + ": the file may not be written");
    }

    std::string refusal;
    if (exists && !MayReplaceIn(folderStat, st, target_, &refusal)) {
        Close();
        errno = EACCES;
        return Fail(refusal);
    }

    const std::string component = ComponentOf(name_);
    const std::string pid = std::to_string(getpid());
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // A group's temporaries carry its random part, which its lock file names; one whose name
        // is taken (made by someone who saw the group's first) adds a part drawn afresh.
        std::string random = key.empty() ? Hex(RandomBits(), kRandomDigits)
                             : attempt == 0 ? key
                                            : key + "." + Hex(RandomBits(), kPartDigits);
        std::string candidate = kPrefix + component + "." + pid + "." + random;
        const int fd = openat(folder_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              exists ? 0600 : options.newMode & ~options.withoutBits);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            const int why = errno;
            Close();
            errno = why;
            return Fail(target_ + ": cannot create a file beside it");
        }
        // Locked for as long as the save runs: a later save tells a killed save's leftover by its
        // free lock, whatever became of the pid.
        (void)flock(fd, LOCK_EX | LOCK_NB);
        if (exists) {
            // The replaced file's owner (where we may give it) and then its mode: a change of owner
            // clears set-id bits, which the mode then puts back. In a folder everybody may write
            // the file stays the saver's: whoever made the old one there does not get the new one.
            if (!SharedSticky(folderStat) && (st.st_uid != geteuid() || st.st_gid != getegid()))
                (void)fchown(fd, st.st_uid, st.st_gid);
            (void)fchmod(fd, st.st_mode & 07777 & ~options.withoutBits);
        }
        fd_ = fd;
        temporaryName_ = std::move(candidate);
        temporaryPath_ = prefix + temporaryName_;
        return 1;
    }
    Close();
    errno = EEXIST;
    return Fail(target_ + ": no free name for a file beside it");
}

int PendingSave::WriteAll(const void* data, size_t n) {
    if (fd_ < 0) {
        errno = EBADF;
        return Fail("no save is open");
    }
    if (!WriteFully(fd_, static_cast<const char*>(data), n))
        return Fail(target_ + ": the data could not be written");
    synced_ = false;
    return 1;
}

int PendingSave::Sync() {
    if (fd_ < 0) {
        errno = EBADF;
        return Fail("no save is open");
    }
    if (!synced_ && fsync(fd_) != 0)
        return Fail(target_ + ": the data could not be written");
    synced_ = true;
    return 1;
}

int PendingSave::Commit() {
    // On the disk before it takes the target's name, so that a power loss leaves the old file or
    // the new one, never an empty one.
    FileId written;
    if (!Sync() || !IdOf(fd_, &written)) {
        const int why = errno;
        Discard();
        errno = why;
        return 0;
    }
    Placed placed = Placed::kOverwritten;
    FileId replaced;
    std::string why;
    const int put = PlaceFile(folder_, folderState_, temporaryName_, name_, target_, written, /*keepOld=*/false,
                              &placed, &replaced, &why);
    if (put != 1) {
        const int saved = errno;
        if (put < 0)
            temporaryName_.clear();  // the name holds the file that came out of the swap: it stays
        Discard();
        error_ = why;
        errno = saved;
        return 0;
    }
    // Swapped in (a folder everybody may write): the replaced file waits under the temporary's name.
    if (placed == Placed::kExchanged) {
        Remover remover;
        (void)remover.Remove(folder_, temporaryName_, replaced);
    }
    temporaryName_.clear();
    (void)flock(fd_, LOCK_UN);  // a duplicate the caller keeps must not hold the target locked
    (void)fsync(folder_);
    Close();
    return 1;
}

// ---- many files as one -------------------------------------------------------------------------

void SetRenameCall(RenameCall call) { gRenameCall = call; }

void SetSyncSeams(const SyncSeams& seams) { gSyncSeams = seams; }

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
    folder.held = OthersMayChangeNames(st);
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
    if (syncHere && (gSyncSeams.fsync ? gSyncSeams.fsync(save.fd_) : fsync(save.fd_)) != 0) {
        (void)save.Fail(save.target_ + ": the data could not be written");
        error_ = save.Error();
        return 0;
    }
    const int fd = std::exchange(save.fd_, -1);
    if ((gSyncSeams.close ? gSyncSeams.close(fd) : close(fd)) != 0) {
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

int SaveBytes(const std::string& path, const void* data, size_t n, std::string* error, const Options& options) {
    PendingSave save;
    const int ok = save.Begin(path, options) && save.WriteAll(data, n) && save.Commit();
    if (!ok && error)
        *error = save.Error();
    return ok;
}

}  // namespace savefile
