#include "savefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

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

// Whether the group a temporary may belong to still holds its lock. A group's lock file whose lock
// is free is the leftover of a killed group, and goes with its temporaries.
bool GroupHeld(int folder, const std::string& temporaryName) {
    const size_t randomAt = temporaryName.size() - kRandomDigits;
    const size_t pidDot = temporaryName.rfind('.', randomAt - 2);
    const std::string lockName =
        GroupLockName(temporaryName.substr(pidDot + 1, randomAt - 2 - pidDot), temporaryName.substr(randomAt));
    const int fd = openat(folder, lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
        (void)unlinkat(folder, lockName.c_str(), 0);
    close(fd);
    return held;
}

RenameCall gRenameCall = nullptr;

int RenameIn(int folder, const std::string& from, const std::string& to, unsigned int flags) {
    if (gRenameCall)
        return gRenameCall(folder, from.c_str(), folder, to.c_str(), flags);
    return renameat2(folder, from.c_str(), folder, to.c_str(), flags);
}

// Removes what saves of name that were killed half-way left in folder: temporaries of ours whose
// process is gone and whose lock (their own, or their group's) nobody holds.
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
            flock(fd, LOCK_EX | LOCK_NB) == 0 && !GroupHeld(folder, entry->d_name) &&
            fstatat(folder, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino)
            (void)unlinkat(folder, entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
    errno = saved;
}

}  // namespace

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

bool MayFollowLink(const struct stat& folder, const struct stat& link) {
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return link.st_uid == geteuid() || !shared || link.st_uid == folder.st_uid;
}

std::string OwnerText(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    const std::string number = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return "user " + std::string(found->pw_name) + " (" + number + ")";
    return number;
}

int WalkPath(int base, const std::string& path, bool followLast, const WalkRules& rules, WalkedPath* out,
             std::string* why) {
    if (!out) {
        errno = EINVAL;
        return WalkFailure(why, "no place for the result");
    }
    // The parts still to walk; a link's target is put in front of them.
    std::deque<std::string> left;
    for (std::string& part : PartsOf(path))
        left.push_back(std::move(part));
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
    while (!left.empty()) {
        const std::string part = std::move(left.front());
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
        if (entry < 0) {
            if (errno == ENOENT && last) {
                result.name = part;
                break;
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
            left.insert(left.begin(), parts.begin(), parts.end());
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

int PendingSave::Begin(const std::string& path, const Options& options) { return Open(path, options, {}); }

int PendingSave::Open(const std::string& path, const Options& options, const std::string& key) {
    Discard();
    error_.clear();
    synced_ = false;
    if (path.empty()) {
        errno = ENOENT;
        return Fail("no file name");
    }
    WalkRules rules;
    rules.link = [](const struct stat& folder, const struct stat& link, const std::string& at, std::string* why) {
        if (MayFollowLink(folder, link))
            return 1;
        *why = at + ": a link of " + OwnerText(link.st_uid) + " in a folder everybody may write (sticky, owned by " +
               OwnerText(folder.st_uid) + ") is not followed";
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
    // A group's temporaries share its random part: a name taken is not tried again.
    const int attempts = key.empty() ? kCreateAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string candidate = kPrefix + component + "." + pid + "." + (key.empty() ? Hex(RandomBits(), kRandomDigits) : key);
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
            // clears set-id bits, which the mode then puts back.
            if (st.st_uid != geteuid() || st.st_gid != getegid())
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

// ---- many files as one -------------------------------------------------------------------------

void SetRenameCall(RenameCall call) { gRenameCall = call; }

SaveGroup::~SaveGroup() { Discard(); }

void SaveGroup::CloseAll() {
    for (Folder& folder : folders_) {
        if (folder.lock >= 0) {
            (void)unlinkat(folder.fd, folder.lockName.c_str(), 0);
            close(folder.lock);
        }
        if (folder.fd >= 0)
            close(folder.fd);
    }
    folders_.clear();
    files_.clear();
}

void SaveGroup::Discard() {
    const int saved = errno;
    for (const File& file : files_)
        (void)unlinkat(folders_[file.folder].fd, file.temporaryName.c_str(), 0);
    CloseAll();
    errno = saved;
}

int SaveGroup::AdoptFolder(int fd, size_t* index) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error_ = std::string("a folder of the group cannot be examined: ") + std::strerror(errno);
        return 0;
    }
    for (size_t i = 0; i < folders_.size(); ++i)
        if (folders_[i].device == st.st_dev && folders_[i].inode == st.st_ino) {
            *index = i;
            return 1;
        }
    Folder folder;
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    folder.lockName = GroupLockName(std::to_string(getpid()), key_);
    folder.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (folder.fd >= 0)
        folder.lock = openat(folder.fd, folder.lockName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (folder.lock < 0 || flock(folder.lock, LOCK_EX | LOCK_NB) != 0) {
        error_ = folder.lockName + ": the save's lock cannot be made: " + std::strerror(errno);
        if (folder.lock >= 0) {
            (void)unlinkat(folder.fd, folder.lockName.c_str(), 0);
            close(folder.lock);
        }
        if (folder.fd >= 0)
            close(folder.fd);
        return 0;
    }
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
    if (!save.Open(target, options, key_) || !AdoptFolder(save.folder_, &folder)) {
        if (error_.empty())
            error_ = save.Error();
        return 0;
    }
    if (!write(save) || !save.Sync()) {
        error_ = save.Error();
        return 0;
    }
    File file;
    file.folder = folder;
    file.name = save.name_;
    file.temporaryName = std::move(save.temporaryName_);
    file.target = save.target_;
    save.temporaryName_.clear();  // the group's now: closing the save keeps it
    save.Close();
    files_.push_back(std::move(file));
    return 1;
}

int SaveGroup::Commit() {
    error_.clear();
    // The files put in place so far, and whether each replaced one (which then waits under the
    // temporary's name until all are done).
    std::vector<bool> replaced;
    replaced.reserve(files_.size());
    size_t done = 0;
    for (; done < files_.size(); ++done) {
        const File& file = files_[done];
        const int folder = folders_[file.folder].fd;
        struct stat st;
        const bool exists = fstatat(folder, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (RenameIn(folder, file.temporaryName, file.name, exists ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
            replaced.push_back(exists);
            continue;
        }
        // A file system without the exchange still gets the file, replaced in one step: it cannot
        // be put back should a later one fail.
        if ((errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) &&
            RenameIn(folder, file.temporaryName, file.name, 0) == 0) {
            replaced.push_back(false);
            files_[done].temporaryName.clear();
            continue;
        }
        error_ = file.target + ": cannot replace the file: " + std::strerror(errno);
        break;
    }
    const bool failed = done < files_.size();
    for (size_t i = done; i-- > 0;) {
        File& file = files_[i];
        const int folder = folders_[file.folder].fd;
        if (file.temporaryName.empty())
            continue;
        if (!failed) {
            // The replaced file, now under the temporary's name, goes.
            if (replaced[i])
                (void)unlinkat(folder, file.temporaryName.c_str(), 0);
        } else if (replaced[i]) {
            (void)RenameIn(folder, file.temporaryName, file.name, RENAME_EXCHANGE);
            (void)unlinkat(folder, file.temporaryName.c_str(), 0);
        } else {
            (void)unlinkat(folder, file.name.c_str(), 0);
        }
        file.temporaryName.clear();
    }
    for (size_t i = done; i < files_.size(); ++i)
        (void)unlinkat(folders_[files_[i].folder].fd, files_[i].temporaryName.c_str(), 0);
    for (const Folder& folder : folders_)
        (void)fsync(folder.fd);
    files_.clear();
    CloseAll();
    return failed ? 0 : 1;
}

int SaveBytes(const std::string& path, const void* data, size_t n, std::string* error, const Options& options) {
    PendingSave save;
    const int ok = save.Begin(path, options) && save.WriteAll(data, n) && save.Commit();
    if (!ok && error)
        *error = save.Error();
    return ok;
}

}  // namespace savefile
