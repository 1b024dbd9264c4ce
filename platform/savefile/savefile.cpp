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
constexpr size_t kPartDigits = 6;     // a group's temporary whose first name was taken adds these
constexpr int kMaxLinks = 40;         // symlinks followed before giving up (as the kernel does)
constexpr int kCreateAttempts = 64;   // random names tried before giving up
// Room the prefix, pid, random part, a group's per-file part and dots take; a longer target name is
// shortened in the temporary's name (and a hash of it added) so that the name still fits.
constexpr size_t kLongestComponent = NAME_MAX - kPrefixLength - 1 - 10 - 1 - kRandomDigits - 1 - kPartDigits;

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

// The parts of a temporary's name: "<prefix><component>.<pid>.<key>", where a group's temporary
// whose first name was taken adds ".<part>". The key is a single save's random part, or the
// group's random part that its lock file carries.
struct TemporaryParts {
    size_t componentLength = 0;
    long pid = 0;
    std::string key;
};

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

// Whether name is a group's lock file ("<prefix><pid>.<key>"), and whose.
bool ParseGroupLock(const std::string& name, long* pid, std::string* key) {
    if (name.size() < kPrefixLength + 2 + kRandomDigits || name.compare(0, kPrefixLength, kPrefix) != 0)
        return false;
    const size_t keyAt = name.size() - kRandomDigits;
    if (name[keyAt - 1] != '.' || !IsLowerHex(name, keyAt, kRandomDigits) ||
        !ParsePid(name, kPrefixLength, keyAt - 1, pid))
        return false;
    *key = name.substr(keyAt);
    return true;
}

// Whether a process still runs, or is not ours to ask about; answers are kept for the scan.
class LiveProcesses {
public:
    bool Live(long pid) {
        if (pid <= 0)
            return true;
        for (const auto& [known, live] : known_)
            if (known == pid)
                return live;
        const bool live = kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
        known_.emplace_back(pid, live);
        return live;
    }

private:
    std::vector<std::pair<long, bool>> known_;
};

// Removes name from folder when it is still the regular file of ours that nobody holds locked, and
// (for a temporary) whose group, if any, holds its lock no longer. The lock is taken on our own
// descriptor, so a save that starts meanwhile cannot lose a file it holds.
bool GroupHeld(int folder, long pid, const std::string& key);

bool RemoveIfStale(int folder, const char* name, bool asTemporary, long pid, const std::string& key) {
    struct stat seen;
    // Names of other users are left at once, without opening them.
    if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != geteuid())
        return false;
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat held, now;
    bool removed = false;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && (!asTemporary || !GroupHeld(folder, pid, key)) &&
        fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino)
        removed = unlinkat(folder, name, 0) == 0;
    close(fd);
    return removed;
}

// Whether the group a temporary may belong to (by its pid and key) still holds its lock. A group's
// lock file whose lock is free is the leftover of a killed group, and goes.
bool GroupHeld(int folder, long pid, const std::string& key) {
    const std::string lockName = GroupLockName(std::to_string(pid), key);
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

// Removes what killed saves left in folder, in one reading of it: temporaries of ours whose process
// is gone and whose lock (their own, or their group's) nobody holds, those of targetName only or,
// when it is empty, of every target; and every group lock of ours that nobody holds, with all the
// temporaries of its group whatever their targets.
void RemoveStaleTemporaries(int folder, const std::string& targetName) {
    const int scan = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0)
        return;
    DIR* dir = fdopendir(scan);
    if (!dir) {
        close(scan);
        return;
    }
    const int saved = errno;
    const std::string component = targetName.empty() ? std::string() : ComponentOf(targetName);
    struct Found {
        std::string name;
        long pid;
        std::string key;
        bool candidate;  // one of the temporaries this scan is for
    };
    std::vector<Found> temporaries;
    std::vector<Found> locks;
    LiveProcesses processes;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        TemporaryParts parts;
        long pid = 0;
        std::string key;
        if (ParseTemporary(name, &parts)) {
            if (processes.Live(parts.pid))
                continue;  // its process still runs, or is not ours to ask about
            const bool candidate =
                component.empty() || name.compare(kPrefixLength, parts.componentLength, component) == 0;
            temporaries.push_back({name, parts.pid, std::move(parts.key), candidate});
        } else if (ParseGroupLock(name, &pid, &key) && !processes.Live(pid)) {
            locks.push_back({name, pid, std::move(key), true});
        }
    }
    closedir(dir);
    // A killed group's lock goes with every temporary of its group, then the lock itself.
    for (const Found& lock : locks) {
        struct stat st;
        if (fstatat(folder, lock.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        const int fd = openat(folder, lock.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            for (Found& temporary : temporaries)
                if (temporary.pid == lock.pid && temporary.key == lock.key &&
                    RemoveIfStale(folder, temporary.name.c_str(), /*asTemporary=*/false, 0, {}))
                    temporary.candidate = false;
            (void)unlinkat(folder, lock.name.c_str(), 0);
        }
        close(fd);
    }
    for (const Found& temporary : temporaries)
        if (temporary.candidate)
            (void)RemoveIfStale(folder, temporary.name.c_str(), /*asTemporary=*/true, temporary.pid, temporary.key);
    errno = saved;
}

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

int PendingSave::Begin(const std::string& path, const Options& options) { return Open(path, options, {}, nullptr); }

int PendingSave::Open(const std::string& path, const Options& options, const std::string& key, SaveGroup* group) {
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

    struct stat folderStat;
    if (fstat(folder_, &folderStat) != 0) {
        const int why = errno;
        Close();
        errno = why;
        return Fail(target_ + ": its folder cannot be examined");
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

    // A group reads each of its folders once, at its first file there, and then removes what any
    // killed save left in it; a single save looks for its own target's leftovers.
    if (!group)
        RemoveStaleTemporaries(folder_, name_);
    else if (group->FirstVisit(folderStat))
        RemoveStaleTemporaries(folder_, std::string());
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
    visited_.clear();
}

bool SaveGroup::FirstVisit(const struct stat& folder) {
    for (const auto& [device, inode] : visited_)
        if (device == folder.st_dev && inode == folder.st_ino)
            return false;
    visited_.emplace_back(folder.st_dev, folder.st_ino);
    return true;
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
    folder.state = st;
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
    if (!save.Open(target, options, key_, this) || !AdoptFolder(save.folder_, &folder)) {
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
    file.temporaryPath = save.temporaryPath_;
    save.temporaryName_.clear();  // the group's now: closing the save keeps it
    save.Close();
    files_.push_back(std::move(file));
    return 1;
}

int SaveGroup::Commit() {
    error_.clear();
    // How each file was put in place, for putting it back should a later one fail.
    enum class Placed {
        kExchanged,    // swapped with the file it replaces, which waits under the temporary's name
        kCreated,      // no file had the name
        kOverwritten,  // replaced in one step (no exchange on this file system): cannot be put back
    };
    std::vector<Placed> placed;
    placed.reserve(files_.size());
    size_t done = 0;
    for (; done < files_.size(); ++done) {
        const File& file = files_[done];
        const Folder& folder = folders_[file.folder];
        struct stat st;
        const bool exists = fstatat(folder.fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // A file planted at the name since the group began is no more replaced than one found then.
        std::string refusal;
        if (exists && !MayReplaceIn(folder.state, st, file.target, &refusal)) {
            error_ = refusal;
            break;
        }
        if (RenameIn(folder.fd, file.temporaryName, file.name, exists ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
            placed.push_back(exists ? Placed::kExchanged : Placed::kCreated);
            continue;
        }
        // A file system without the exchange still gets the file, replaced in one step: it cannot
        // be put back should a later one fail.
        if ((errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) &&
            RenameIn(folder.fd, file.temporaryName, file.name, 0) == 0) {
            placed.push_back(exists ? Placed::kOverwritten : Placed::kCreated);
            continue;
        }
        error_ = file.target + ": cannot replace the file: " + std::strerror(errno);
        break;
    }
    const bool failed = done < files_.size();
    std::string kept, overwritten, stayed;
    for (size_t i = done; i-- > 0;) {
        const File& file = files_[i];
        const int folder = folders_[file.folder].fd;
        switch (placed[i]) {
        case Placed::kExchanged:
            // The old file lies under the temporary's name: it goes once the new one may stay,
            // or comes back; when it cannot come back it stays there, and the message says where.
            if (failed && RenameIn(folder, file.temporaryName, file.name, RENAME_EXCHANGE) != 0) {
                kept += "; " + file.target + " holds the new file, its old one is kept as " + file.temporaryPath +
                        " (" + std::strerror(errno) + ")";
                break;
            }
            (void)unlinkat(folder, file.temporaryName.c_str(), 0);
            break;
        case Placed::kCreated:
            if (failed && unlinkat(folder, file.name.c_str(), 0) != 0)
                stayed += (stayed.empty() ? "" : ", ") + file.target;
            break;
        case Placed::kOverwritten:
            if (failed)
                overwritten = file.target + (overwritten.empty() ? "" : ", ") + overwritten;
            break;
        }
    }
    for (size_t i = done; i < files_.size(); ++i)
        (void)unlinkat(folders_[files_[i].folder].fd, files_[i].temporaryName.c_str(), 0);
    for (const Folder& folder : folders_)
        (void)fsync(folder.fd);
    untouched_ = kept.empty() && overwritten.empty() && stayed.empty();
    if (failed) {
        error_ += kept;
        if (!overwritten.empty())
            error_ += "; already replaced, and not put back (the file system cannot exchange files): " + overwritten;
        if (!stayed.empty())
            error_ += "; new, and not removed again: " + stayed;
    }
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
