#include "savefile.h"

#include "savefile_internal.h"
#include "savefile_parts_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace savefile {

namespace {

// Room the prefix, pid, random part, a group's per-file part and dots take; a longer target name is
// shortened in the temporary's name (and a hash of it added) so that the name still fits.
constexpr size_t kLongestComponent = NAME_MAX - kPrefixLength - 1 - 10 - 1 - kRandomDigits - 1 - kPartDigits;

RenameCall gRenameCall = nullptr;
SyncSeams gSyncSeams;

// A descriptor closed as it goes (-1: none).
struct OwnDescriptor {
    explicit OwnDescriptor(int opened) : fd(opened) {}
    ~OwnDescriptor() {
        if (fd >= 0)
            close(fd);
    }
    OwnDescriptor(const OwnDescriptor&) = delete;
    OwnDescriptor& operator=(const OwnDescriptor&) = delete;
    int fd;
};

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

bool IsLowerHex(const std::string& text, size_t at, size_t count) {
    return at + count <= text.size() &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + count),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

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

int RenameIn(int folder, const std::string& from, const std::string& to, unsigned int flags) {
    return RenameBetween(folder, from, folder, to, flags);
}

int RenameBetween(int fromFolder, const std::string& from, int toFolder, const std::string& to, unsigned int flags) {
    if (gRenameCall)
        return gRenameCall(fromFolder, from.c_str(), toFolder, to.c_str(), flags);
    return renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), flags);
}

void SetRenameCall(RenameCall call) { gRenameCall = call; }

void SetSyncSeams(const SyncSeams& seams) { gSyncSeams = seams; }

const SyncSeams& Seams() { return gSyncSeams; }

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

// ---- putting a file in place -------------------------------------------------------------------

bool SharedSticky(int fd, const struct stat& folderStat) {
    return (folderStat.st_mode & S_ISVTX) && !OtherWriters(fd, folderStat).empty();
}

bool MayReplaceIn(bool sharedSticky, const struct stat& folderStat, const struct stat& st, const std::string& target,
                  std::string* why) {
    if (!sharedSticky || st.st_uid == geteuid() || st.st_uid == folderStat.st_uid)
        return true;
    *why = target + ": a file of " + OwnerText(st.st_uid) + " in a folder others may write (sticky, owned by " +
           OwnerText(folderStat.st_uid) + ") is not replaced";
    return false;
}

int PlaceFile(int folder, const struct stat& state, const std::string& temporary, const std::string& name,
              const std::string& target, const FileId& written, bool keepOld, Placed* placed, FileId* replaced,
              std::string* why) {
    if (!Holds(folder, temporary, written)) {
        errno = ESTALE;
        *why = target + ": the file written for it was changed before it took its name";
        return 0;
    }
    const bool shared = SharedSticky(folder, state);
    const bool swap = keepOld || shared;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        struct stat st;
        FileId seen;
        const bool exists = Look(folder, name, &seen, &st);
        if (exists && !MayReplaceIn(shared, state, st, target, why)) {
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
            if (!exists || !Look(folder, temporary, &outId, &out) || MayReplaceIn(shared, state, out, target, &refusal))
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

namespace {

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

// ---- one file ---------------------------------------------------------------------------------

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
    note_ = std::move(other.note_);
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
    note_.clear();
    synced_ = false;
    if (path.empty()) {
        errno = ENOENT;
        return Fail("no file name");
    }
    WalkRules rules;
    std::string leadsTo;
    rules.leadsTo = &leadsTo;
    // Where the link leads is named, so that the user may save to that place itself. Its text is
    // anyone's, as the target's path is: whatever prints the reason escapes it, once.
    rules.link = [&leadsTo](const struct stat&, const struct stat& link, const std::string& at, std::string* why) {
        if (MayFollowLink(link))
            return 1;
        *why = at + ": a link of " + OwnerText(link.st_uid) +
               " is not followed (a save follows only links of its own user or of root); it leads to " +
               (leadsTo.empty() ? std::string("a place that cannot be read") : leadsTo);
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
    // first temporary; a single save does the same without a lock, so that what a save killed before
    // it made its own folder left goes with the next save there, whatever its target.
    if (!group) {
        RemoveStaleTemporaries(folder_, std::string());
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
    // Held open as it is looked at: the file whose mode and access list the temporary takes is the
    // file looked at.
    struct stat st;
    const OwnDescriptor old(openat(folder_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    bool exists = old.fd >= 0 && fstat(old.fd, &st) == 0;
    if (!exists && (old.fd >= 0 || errno != ENOENT)) {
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

    const bool shared = SharedSticky(folder_, folderStat);
    std::string refusal;
    if (exists && !MayReplaceIn(shared, folderStat, st, target_, &refusal)) {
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
            // clears set-id bits, which the mode then puts back. In a sticky folder others may write
            // the file stays the saver's: whoever made the old one there does not get the new one.
            if (!shared && (st.st_uid != geteuid() || st.st_gid != getegid()))
                (void)fchown(fd, st.st_uid, st.st_gid);
            // Its access list too, or the mode's group bits (the list's mask) would let the owning
            // group write and the named users lose theirs.
            std::string why;
            if (!CarryAccessList(old.fd, fd, st, options.withoutBits, target_, &note_, &why)) {
                const int saved = errno;
                fd_ = fd;
                temporaryName_ = std::move(candidate);
                Discard();
                error_ = why;
                errno = saved;
                return 0;
            }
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
    // Where others may change names in the folder, the file is swapped in and the name looked at
    // afterwards, as a group's are: a rename by name would put in place whatever they moved under the
    // temporary's name between the look and the rename.
    const int put = PlaceFile(folder_, folderState_, temporaryName_, name_, target_, written,
                              /*keepOld=*/OthersMayChangeNames(folder_, folderState_), &placed, &replaced, &why);
    if (put != 1) {
        const int saved = errno;
        if (put < 0)
            temporaryName_.clear();  // the name holds the file that came out of the swap: it stays
        Discard();
        error_ = why;
        errno = saved;
        return 0;
    }
    // Swapped in (a folder others may change names in): the replaced file waits under the
    // temporary's name, and goes as a group's does.
    if (placed == Placed::kExchanged) {
        Remover remover;
        (void)remover.Remove(folder_, temporaryName_, replaced);
    }
    temporaryName_.clear();
    if (!note_.empty())
        std::fprintf(stderr, "%s\n", PrintableLine(note_).c_str());
    (void)flock(fd_, LOCK_UN);  // a duplicate the caller keeps must not hold the target locked
    (void)fsync(folder_);
    Close();
    return 1;
}

int SaveBytes(const std::string& path, const void* data, size_t n, std::string* error, const Options& options) {
    PendingSave save;
    const int ok = save.Begin(path, options) && save.WriteAll(data, n) && save.Commit();
    if (!ok && error)
        *error = save.Error();
    return ok;
}

}  // namespace savefile
