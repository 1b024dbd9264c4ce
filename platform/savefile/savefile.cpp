#include "savefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace savefile {

namespace {

constexpr char kPrefix[] = ".~sv.";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kRandomDigits = 8;
constexpr int kMaxLinks = 40;         // symlinks followed before giving up (as the kernel does)
constexpr int kCreateAttempts = 64;   // random names tried before giving up
// Room the prefix, pid, random part and dots take; a longer target name is shortened in the
// temporary's name (and a hash of it added) so that the name still fits.
constexpr size_t kLongestComponent = NAME_MAX - kPrefixLength - 1 - 10 - 1 - kRandomDigits;

std::string Hex(uint64_t value, size_t digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(digits, '0');
    for (size_t i = digits; i-- > 0; value >>= 4)
        out[i] = kDigits[value & 15];
    return out;
}

// The target's name as it appears in its temporaries' names.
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

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.find_last_of('/');
    // Built from characters: an assignment from a literal makes GCC 12 at -O3 warn wrongly
    // (-Wrestrict).
    if (slash == std::string::npos)
        folder->assign(1, '.');
    else if (slash == 0)
        folder->assign(1, '/');
    else
        folder->assign(path, 0, slash);
    name->assign(path, slash == std::string::npos ? 0 : slash + 1, std::string::npos);
}

// Follows symlinks at the end of path until it names something else or nothing; *out is the path
// of that file. 0 with errno on a loop or an unreadable link.
int ResolveLinks(const std::string& path, std::string* out) {
    std::string at = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = at;
            return 1;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size())
            return 0;
        link.resize(static_cast<size_t>(n));
        if (link.empty() || link[0] == '/') {
            at = link;
            continue;
        }
        std::string folder, name;
        SplitPath(at, &folder, &name);
        at = (folder == "/" ? "/" : folder + "/") + link;
    }
    errno = ELOOP;
    return 0;
}

// Removes what saves of name that were killed half-way left in folder: temporaries of ours whose
// process is gone and whose lock nobody holds.
void RemoveStaleTemporaries(int folder, const std::string& name) {
    const int scan = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0)
        return;
    DIR* dir = fdopendir(scan);
    if (!dir) {
        close(scan);
        return;
    }
    const int saved = errno;
    while (const struct dirent* entry = readdir(dir)) {
        long pid = 0;
        if (!IsTemporaryName(entry->d_name, name, &pid))
            continue;
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;  // its process still runs, or is not ours to ask about
        const int fd = openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held, now;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(folder, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            (void)unlinkat(folder, entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
    errno = saved;
}

}  // namespace

bool IsTemporaryName(const std::string& name, const std::string& targetName, long* pid) {
    if (name.size() < kPrefixLength + 5 + kRandomDigits || name.compare(0, kPrefixLength, kPrefix) != 0)
        return false;
    const size_t randomAt = name.size() - kRandomDigits;
    if (name[randomAt - 1] != '.' ||
        name.find_first_not_of("0123456789abcdef", randomAt) != std::string::npos)
        return false;
    const size_t pidDot = name.rfind('.', randomAt - 2);
    if (pidDot == std::string::npos || pidDot < kPrefixLength + 1 || pidDot + 1 == randomAt - 1)
        return false;
    long value = 0;
    for (size_t i = pidDot + 1; i < randomAt - 1; ++i) {
        const char c = name[i];
        if (c < '0' || c > '9' || value > INT_MAX / 10)
            return false;
        value = value * 10 + (c - '0');
    }
    if (!targetName.empty() &&
        name.compare(kPrefixLength, pidDot - kPrefixLength, ComponentOf(targetName)) != 0)
        return false;
    if (pid)
        *pid = value;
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
    if (fd_ >= 0 && folder_ >= 0 && !temporaryName_.empty())
        (void)unlinkat(folder_, temporaryName_.c_str(), 0);
    Close();
    temporaryName_.clear();
    errno = saved;
}

int PendingSave::Begin(const std::string& path, const Options& options) {
    Discard();
    error_.clear();
    synced_ = false;
    if (path.empty()) {
        errno = ENOENT;
        return Fail("no file name");
    }
    std::string resolved = path;
    if (options.followLinks && !ResolveLinks(path, &resolved))
        return Fail(path + ": the link cannot be followed");
    std::string folder;
    SplitPath(resolved, &folder, &name_);
    if (name_.empty() || name_ == "." || name_ == "..") {
        errno = EISDIR;
        return Fail(resolved + ": not a file name");
    }
    target_ = resolved;
    folder_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        return Fail(target_ + ": its folder cannot be opened");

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

    RemoveStaleTemporaries(folder_, name_);
    const std::string component = ComponentOf(name_);
    const std::string pid = std::to_string(getpid());
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string candidate = kPrefix + component + "." + pid + "." + Hex(RandomBits(), kRandomDigits);
        const int fd = openat(folder_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              exists ? 0600 : options.newMode);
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
            // clears set-id bits, which the mode then puts back.
            if (st.st_uid != geteuid() || st.st_gid != getegid())
                (void)fchown(fd, st.st_uid, st.st_gid);
            (void)fchmod(fd, st.st_mode & 07777);
        }
        fd_ = fd;
        temporaryName_ = std::move(candidate);
        temporaryPath_ = (folder == "/" ? "/" : folder + "/") + temporaryName_;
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
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t put = write(fd_, bytes + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return Fail(target_ + ": the data could not be written");
        }
        done += static_cast<size_t>(put);
    }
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
    if (!Sync()) {
        const int why = errno;
        Discard();
        errno = why;
        return 0;
    }
    if (renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) != 0) {
        const int why = errno;
        Discard();
        errno = why;
        return Fail(target_ + ": cannot replace the file");
    }
    temporaryName_.clear();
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
