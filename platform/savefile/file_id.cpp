// Knowing a file again: its id (device, inode, birth time where kept), and the names a save's own
// folder gives the files moved into it.
#include "savefile_internal.h"
#include "savefile_parts_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <string>

namespace savefile {

namespace {

// A file's id and, where asked, its state from what statx told.
void FromStatx(const struct statx& x, FileId* id, struct stat* st) {
    id->device = makedev(x.stx_dev_major, x.stx_dev_minor);
    id->inode = static_cast<ino_t>(x.stx_ino);
    // The birth time counts only when statx reported it and the seam does not turn it off;
    // otherwise both birth fields are zero, so SameFile and GoneName treat the id as having no
    // birth time.
    id->born = (x.stx_mask & STATX_BTIME) != 0 && !Seams().noBirthTime;
    id->bornSeconds = id->born ? x.stx_btime.tv_sec : 0;
    id->bornNanoseconds = id->born ? x.stx_btime.tv_nsec : 0;
    if (!st)
        return;
    *st = {};
    // Fields statx does not supply stay zero from the reset above; the device is rebuilt from its
    // major and minor numbers.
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

// The birth time is only requested; a file system that does not keep it leaves STATX_BTIME out of
// stx_mask.
constexpr unsigned kIdMask = STATX_BASIC_STATS | STATX_BTIME;

}  // namespace

bool IdOf(int fd, FileId* id) {
    struct statx x;
    // With an empty name and AT_EMPTY_PATH, statx examines the descriptor itself.
    if (statx(fd, "", AT_EMPTY_PATH, kIdMask, &x) != 0)
        return false;
    FromStatx(x, id, nullptr);
    return true;
}

bool Look(int folder, const std::string& name, FileId* id, struct stat* st) {
    struct statx x;
    // A symlink is described itself, never its target.
    if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, kIdMask, &x) != 0)
        return false;
    FromStatx(x, id, st);
    return true;
}

bool SameFile(const FileId& a, const FileId& b) {
    // The birth time decides only when both ids carry one, so an id without it matches on device
    // and inode alone.
    return a.device == b.device && a.inode == b.inode &&
           (!a.born || !b.born || (a.bornSeconds == b.bornSeconds && a.bornNanoseconds == b.bornNanoseconds));
}

bool Holds(int folder, const std::string& name, const FileId& id) {
    FileId seen;
    struct stat st;
    // The checks are ordered so that st is read only after Look succeeds.
    return Look(folder, name, &seen, &st) && S_ISREG(st.st_mode) && SameFile(seen, id);
}

bool ParseOutFolder(const std::string& name, long* pid) {
    constexpr size_t prefix = sizeof kOutPrefix - 1;
    // The shortest accepted name is the prefix, one pid digit, a dot and kRandomDigits hex digits.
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
        // A number that is not last must be followed by a dot, and the last number must end the
        // name.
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
    // The three-number form is tried first; if text follows the inode, the walk rewinds and reads
    // the five-number form, so "7.2049.131" gives no birth time and "7.2049.131.40.5" gives one.
    if (!number(&read.inode, true)) {
        at = inodeAt;
        if (!number(&read.inode, false) || !number(&read.bornSeconds, false) || !number(&read.bornNanoseconds, true))
            return false;
        read.born = true;
    }
    *id = read;
    return true;
}

}  // namespace savefile
