#include "SharedMeshBlock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Characters a shared-memory name keeps; anything else becomes '_'.
bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

void AppendSanitised(std::string* out, const char* text) {
    for (; *text; ++text)
        out->push_back(IsNameChar(*text) ? *text : '_');
}

// Whether the name still refers to the object open as fd: once the other program has removed it,
// the name may belong to a newer block that is not ours to remove.
bool NameStillOurs(const std::string& name, int fd) {
    struct stat ours {}, named {};
    const int other = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (other < 0)
        return false;
    const bool same = ::fstat(fd, &ours) == 0 && ::fstat(other, &named) == 0 && ours.st_dev == named.st_dev &&
                      ours.st_ino == named.st_ino;
    ::close(other);
    return same;
}

// "user nobody (uid 65534)", or the number alone when the system knows no such user.
std::string OwnerText(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    const std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return "user " + std::string(found->pw_name) + " (" + number + ")";
    return number;
}

// A block of that name whose creator has gone: it is this user's and nobody holds its lock (the
// creator holds it for the block's life, and a crash lets it go). Such a block is removed, so the
// name can be made again; any other block is left alone. True when the name was freed.
bool RemoveAbandoned(const std::string& name) {
    const int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st {};
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameStillOurs(name, fd))
        removed = ::shm_unlink(name.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

std::string SharedMeshBlock::DescribeExisting() {
    const std::string name = SystemName();
    // Shared-memory objects are the files of this folder; its name says where to look.
    const std::string path = "/dev/shm" + name;
    struct stat st {};
    if (name.empty() || ::lstat(path.c_str(), &st) != 0)
        return "The shared block " + (name.empty() ? std::string(kName) : path) +
               " could not be looked at" + (name.empty() ? "" : std::string(": ") + std::strerror(errno)) +
               ".\nSoftImage may need to be restarted.";
    if (st.st_uid != ::geteuid())
        return "The shared block " + path + " belongs to " + OwnerText(st.st_uid) + ", not to you.\nRemove it (rm " +
               path + ") or ask its owner to, then try again.";
    return "The shared block " + path + " is yours and still held by a transfer that has not ended.\nSoftImage may " +
           "need to be restarted, or remove it (rm " + path + ") and try again.";
}

std::string SharedMeshBlock::SystemName() {
    std::string name = "/cv-" + std::to_string(::geteuid()) + "-";
    const char* ns = std::getenv("CORVANE_SHM_NAMESPACE");
    if (ns && *ns) {
        AppendSanitised(&name, ns);
        name.push_back('-');
    }
    AppendSanitised(&name, kName);
    if (name.size() - 1 > NAME_MAX)
        return {};
    return name;
}

SharedMeshBlock::CreateResult SharedMeshBlock::Create(uint64_t size) {
    Close();
    const std::string name = SystemName();
    if (name.empty() || size == 0 || size > static_cast<uint64_t>(SSIZE_MAX))
        return kFailed;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool exists = fd < 0 && errno == EEXIST;
    if (exists && RemoveAbandoned(name)) {
        fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        exists = fd < 0 && errno == EEXIST;
    }
    if (fd < 0)
        return exists ? kExists : kFailed;
    // The lock is held for as long as the block is open: it tells a live block from one whose
    // creator crashed. A lock someone else took first belongs to a program about to remove it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return kExists;
    }
    // The mode is set again: a umask may have taken bits the creator asked for, never added any.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        return kFailed;
    }
    fd_ = fd;
    size_ = size;
    name_ = name;
    created_ = true;
    return kCreated;
}

int SharedMeshBlock::Open() {
    Close();
    const std::string name = SystemName();
    if (name.empty())
        return 0;
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 ||
        st.st_size <= 0) {
        ::close(fd);
        return 0;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    name_ = name;
    created_ = false;
    return 1;
}

int SharedMeshBlock::Map() {
    if (fd_ < 0)
        return 0;
    if (view_)
        return 1;
    void* view = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED)
        return 0;
    view_ = static_cast<uint8_t*>(view);
    return 1;
}

void SharedMeshBlock::Unmap() {
    if (view_)
        ::munmap(view_, size_);
    view_ = nullptr;
}

void SharedMeshBlock::Close() {
    Unmap();
    if (created_ && fd_ >= 0 && NameStillOurs(name_, fd_))
        ::shm_unlink(name_.c_str());
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
    name_.clear();
    created_ = false;
}
