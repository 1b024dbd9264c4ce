// Walking a path part by part on descriptors, and the owners and modes its rules judge.
#include "savefile.h"

#include "savefile_parts_internal.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace savefile {

namespace {

constexpr int kMaxLinks = 40;  // symlinks followed before giving up (as the kernel does)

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

}  // namespace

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

namespace {

// Who besides the owner of a file of state st an access list (its bytes as the kernel keeps them)
// lets write it: "" when nobody. The owning group counts as it does without a list, not where it is
// the saver's own private group; a named group counts whatever it is. A list the form does not fit
// is taken as the mode's group bits (which show its mask) let write.
std::string AccessListWriters(const std::string& list, const struct stat& st) {
    std::vector<AccessEntry> entries;
    if (!ParseAccessList(list, &entries))
        return (st.st_mode & S_IWGRP) ? "its access list may let others write it" : "";
    bool maskWrites = true;  // a list without a mask has no entry beyond the mode
    std::vector<std::string> writers;
    for (const AccessEntry& entry : entries) {
        const bool writes = (entry.permissions & kAclWrite) != 0;
        if (entry.tag == kAclMask)
            maskWrites = writes;
        else if (writes && entry.tag == kAclUser && entry.id != st.st_uid)
            writers.push_back(OwnerText(entry.id));
        else if (writes && entry.tag == kAclGroup)
            writers.push_back(GroupText(entry.id));
        else if (writes && entry.tag == kAclGroupOwner && !IsOwnPrivateGroup(st.st_gid))
            writers.push_back("its " + GroupText(st.st_gid));
    }
    if (!maskWrites || writers.empty())
        return "";
    std::string text = "its access list lets ";
    for (size_t i = 0; i < writers.size(); ++i)
        text += (i == 0 ? "" : i + 1 == writers.size() ? " and " : ", ") + writers[i];
    return text + " write it";
}

}  // namespace

std::string OtherWriters(int fd, const struct stat& st) {
    if (st.st_mode & S_IWOTH)
        return "anyone may write it";
    if (!(st.st_mode & S_IWGRP))
        return "";  // an access list's mask shows in the group bits: none of its entries may write
    // With entries beyond the mode the group bits are the list's mask, not the group's: the list says
    // who may write, its owning group judged as the mode's group is.
    std::string list;
    if (fd >= 0 && ReadAccessList(fd, &list))
        return AccessListWriters(list, st);
    if (fd < 0 || errno == ENODATA || errno == EOPNOTSUPP)
        return IsOwnPrivateGroup(st.st_gid) ? "" : "its group may write it";
    return "its group may write it (its access list cannot be read: " + std::string(std::strerror(errno)) + ")";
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
        if (rules.folder && !rules.folder(folder, st, Joined(walked, walkedAbsolute), why)) {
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
            if (rules.leadsTo) {
                std::string text(PATH_MAX, '\0');
                const ssize_t n = readlinkat(entry, "", text.data(), text.size());
                text.resize(n > 0 && static_cast<size_t>(n) < text.size() ? static_cast<size_t>(n) : 0);
                const std::string here = Joined(walked, walkedAbsolute);
                *rules.leadsTo = text.empty() || text[0] == '/' || here == "." ? text
                                 : here == "/"                                ? "/" + text
                                                                              : here + "/" + text;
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

}  // namespace savefile
