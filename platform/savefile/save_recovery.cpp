// A group's record of its renames and the recovery a later save makes from it: the record's text,
// undoing the renames of a group killed in its Commit, and the scan that removes what killed saves
// left in a folder.
#include "savefile_internal.h"

#include "printable.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace savefile {

namespace {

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

// Removes name from folder when it is still the regular file of ours that nobody holds locked,
// through remover: by name where nobody else may change names in folder; elsewhere, where a name
// checked may change hands before it is removed, moved into a folder of the saver's own first and
// looked at there. What cannot be removed the remover names. The lock is taken on our own
// descriptor, so a save that starts meanwhile cannot lose a file it holds.
bool RemoveIfStale(int folder, const char* name, Remover* remover) {
    struct stat seen;
    // Names of other users are left at once, without opening them.
    if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != geteuid())
        return false;
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat held;
    FileId id;
    bool removed = false;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && IdOf(fd, &id) && Holds(folder, name, id))
        removed = remover->Remove(folder, name, id);
    close(fd);
    return removed;
}

// ---- a group's record, for undoing a crash in its renames ------------------------------------------

// The record a group's Commit writes into each of its lock files before its first rename, and marks
// committed after its last:
//   savefile group record 2
//   folder <device> <inode> <length>:<lock file's name> <length>:<path>      one per folder
//   file <folder> <device> <inode> <size> <mtime s> <mtime ns> <0|1 existed> <old device> <old inode>
//        <old birth s> <old birth ns> <length>:<name> <length>:<temporary's name>   one line per file
//   end
//   committed
// The new file's device, inode, size and modification time (the renames change only its change
// time), and the device, inode and birth time of the old file it replaces (zeros where none existed;
// the birth time zero where the file system keeps none, since an inode number of a removed file
// comes again): a later save swaps back only that very old file, and only over a new file nobody
// changed since. Names and paths are counted, so any byte but NUL may be in them. A record without
// its "end" was cut short by a crash before any rename. Records of the first head ("savefile group
// record 1", without the size, time and old file) are still read: their old files are put back only
// where they are the saver's own.
constexpr char kRecordHead[] = "savefile group record 2\n";
constexpr char kRecordHeadFirst[] = "savefile group record 1\n";
constexpr char kRecordEnd[] = "end\n";
constexpr char kRecordCommitted[] = "committed\n";
constexpr off_t kLongestRecord = off_t{64} << 20;

struct RecordFolder {
    dev_t device = 0;
    ino_t inode = 0;
    std::string lockName;
    std::string path;  // absolute, as the kernel named it
};

struct RecordFile {
    size_t folder = 0;  // index into the folders
    dev_t device = 0;   // the new file
    ino_t inode = 0;
    off_t size = 0;     // the new file as written (not in a record of the first head)
    time_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    bool existed = false;  // a file had the name when the renames began
    dev_t oldDevice = 0;   // that file (not in a record of the first head)
    ino_t oldInode = 0;
    int64_t oldBornSeconds = 0;  // its birth time; both 0 where unknown
    uint32_t oldBornNanoseconds = 0;
    bool stamped = false;  // size, time and old file known: a record of the second head
    std::string name;
    std::string temporaryName;
};

struct GroupRecord {
    std::vector<RecordFolder> folders;
    std::vector<RecordFile> files;
    bool complete = false;   // written whole: the renames may have begun
    bool committed = false;  // the renames all done
};

void PutText(std::string* out, const std::string& text) {
    *out += std::to_string(text.size());
    *out += ':';
    *out += text;
}

std::string RecordText(const GroupRecord& record) {
    std::string out = kRecordHead;
    for (const RecordFolder& folder : record.folders) {
        out += "folder " + std::to_string(folder.device) + " " + std::to_string(folder.inode) + " ";
        PutText(&out, folder.lockName);
        out += ' ';
        PutText(&out, folder.path);
        out += '\n';
    }
    for (const RecordFile& file : record.files) {
        out += "file " + std::to_string(file.folder) + " " + std::to_string(file.device) + " " +
               std::to_string(file.inode) + " " + std::to_string(file.size) + " " +
               std::to_string(file.mtimeSeconds) + " " + std::to_string(file.mtimeNanoseconds) +
               (file.existed ? " 1 " : " 0 ") + std::to_string(file.oldDevice) + " " +
               std::to_string(file.oldInode) + " " + std::to_string(file.oldBornSeconds) + " " +
               std::to_string(file.oldBornNanoseconds) + " ";
        PutText(&out, file.name);
        out += ' ';
        PutText(&out, file.temporaryName);
        out += '\n';
    }
    return out + kRecordEnd;
}

class RecordReader {
public:
    explicit RecordReader(const std::string& text) : text_(text) {}
    bool Literal(const char* word) {
        const size_t n = std::strlen(word);
        if (text_.compare(at_, n, word) != 0)
            return false;
        at_ += n;
        return true;
    }
    template <class T>
    bool Number(T* value) {
        const char* first = text_.data() + at_;
        const auto read = std::from_chars(first, text_.data() + text_.size(), *value);
        if (read.ec != std::errc() || read.ptr == first)
            return false;
        at_ = static_cast<size_t>(read.ptr - text_.data());
        return true;
    }
    bool Text(std::string* out) {
        size_t n = 0;
        if (!Number(&n) || !Literal(":") || n > text_.size() - at_)
            return false;
        out->assign(text_, at_, n);
        at_ += n;
        return true;
    }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    const std::string& text_;
    size_t at_ = 0;
};

bool ParseRecord(const std::string& text, GroupRecord* record) {
    RecordReader in(text);
    const bool stamped = in.Literal(kRecordHead);
    if (!stamped && !in.Literal(kRecordHeadFirst))
        return false;
    for (;;) {
        if (in.Literal("folder ")) {
            RecordFolder folder;
            if (!in.Number(&folder.device) || !in.Literal(" ") || !in.Number(&folder.inode) || !in.Literal(" ") ||
                !in.Text(&folder.lockName) || !in.Literal(" ") || !in.Text(&folder.path) || !in.Literal("\n"))
                return false;
            record->folders.push_back(std::move(folder));
            continue;
        }
        if (in.Literal("file ")) {
            RecordFile file;
            int existed = 0;
            if (!in.Number(&file.folder) || file.folder >= record->folders.size() || !in.Literal(" ") ||
                !in.Number(&file.device) || !in.Literal(" ") || !in.Number(&file.inode) || !in.Literal(" "))
                return false;
            if (stamped && (!in.Number(&file.size) || !in.Literal(" ") || !in.Number(&file.mtimeSeconds) ||
                            !in.Literal(" ") || !in.Number(&file.mtimeNanoseconds) || !in.Literal(" ")))
                return false;
            if (!in.Number(&existed) || !in.Literal(" "))
                return false;
            if (stamped && (!in.Number(&file.oldDevice) || !in.Literal(" ") || !in.Number(&file.oldInode) ||
                            !in.Literal(" ") || !in.Number(&file.oldBornSeconds) || !in.Literal(" ") ||
                            !in.Number(&file.oldBornNanoseconds) || !in.Literal(" ")))
                return false;
            if (!in.Text(&file.name) || !in.Literal(" ") || !in.Text(&file.temporaryName) || !in.Literal("\n"))
                return false;
            file.existed = existed != 0;
            file.stamped = stamped;
            record->files.push_back(std::move(file));
            continue;
        }
        break;
    }
    if (!in.Literal(kRecordEnd))
        return false;
    record->complete = true;
    record->committed = in.Literal(kRecordCommitted) && in.AtEnd();
    return true;
}

// The record in a group's lock file (open), when the file is one to trust: a regular file of ours,
// mode 0600 (opened without following a link). Only then true, with *record filled.
bool ReadRecord(int lock, GroupRecord* record) {
    struct stat st;
    if (fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0600 ||
        st.st_size <= 0 || st.st_size > kLongestRecord)
        return false;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    for (size_t done = 0; done < text.size();) {
        const ssize_t got = pread(lock, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return ParseRecord(text, record);
}

// Appends the committed mark to a record and puts it on the disk.
void MarkRecordCommitted(int lock) {
    if (lseek(lock, 0, SEEK_END) >= 0 && WriteFully(lock, kRecordCommitted, sizeof kRecordCommitted - 1))
        (void)fdatasync(lock);
}

// Opens a group's lock file of ours for the scan, for writing where it may: -1 when it is not there,
// not a regular file of ours, or a link.
int OpenGroupLock(int folder, const std::string& name) {
    struct stat seen;
    // Names of other users are left at once, without opening them.
    if (fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != geteuid())
        return -1;
    int fd = openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        return -1;
    }
    return fd;
}

// The folder of a record, opened by its path when it is still that folder (device and inode): -1
// otherwise.
int OpenRecordedFolder(const RecordFolder& folder) {
    if (folder.path.empty() || folder.path[0] != '/')
        return -1;
    const int fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != folder.device || st.st_ino != folder.inode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a new file is still as its group wrote it: the same size and modification time (a record
// of the first head holds neither).
bool Unchanged(const struct stat& st, const RecordFile& file) {
    return !file.stamped || (st.st_size == file.size && st.st_mtim.tv_sec == file.mtimeSeconds &&
                             st.st_mtim.tv_nsec == file.mtimeNanoseconds);
}

// The birth time of name in folder (a link not followed): true where the file system keeps one.
bool BirthOf(int folder, const std::string& name, struct statx_timestamp* born) {
    struct statx st;
    if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return false;
    *born = st.stx_btime;
    return true;
}

// Whether name in folder (st: what lies there) is the very old file the group moved there: of a
// record of the second head, the device, inode and birth time it gives; of the first, which gives
// none, a regular file of the saver's own.
bool IsOldFile(int folder, const std::string& name, const struct stat& st, const RecordFile& file) {
    if (!S_ISREG(st.st_mode))
        return false;
    if (!file.stamped)
        return st.st_uid == geteuid();
    if (st.st_dev != file.oldDevice || st.st_ino != file.oldInode)
        return false;
    if (file.oldBornSeconds == 0 && file.oldBornNanoseconds == 0)
        return true;
    struct statx_timestamp born {};
    return BirthOf(folder, name, &born) && born.tv_sec == file.oldBornSeconds && born.tv_nsec == file.oldBornNanoseconds;
}

// Puts back one file of a group killed in its renames, where its target holds the group's new file
// as the group wrote it: swapped with the very old file waiting under the temporary's name, or
// removed where no file had the name (whatever lies under the temporary's name then is not the
// group's, and is not put in place). A new file changed since (edited in place, or replaced) stays, and the old
// one waiting under the temporary's name is kept beside it under a name of its own. false when an
// old file is there but can neither come back nor be kept so (it stays where it is); what cannot be
// done goes to *notes; remover removes a new file where none was (and names it where it stays).
bool UndoFile(int folder, const std::string& folderPath, const RecordFile& file, Remover* remover,
              std::vector<std::string>* notes) {
    const std::string target = InFolder(folderPath, file.name);
    const std::string waiting = InFolder(folderPath, file.temporaryName);
    struct stat now, old;
    const bool holdsNew = Holds(folder, file.name, FileId{file.device, file.inode}) &&
                          fstatat(folder, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    const bool oldWaits = file.existed && fstatat(folder, file.temporaryName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                          IsOldFile(folder, file.temporaryName, old, file);
    // Without the old file's inode (a record of the first head) a target that no longer holds the
    // new file was never renamed, or was put back already.
    if (!holdsNew && !(oldWaits && file.stamped))
        return true;
    if (!holdsNew || !Unchanged(now, file)) {
        const std::string changed = target + " was changed since a save that was killed while putting its files "
                                             "in place gave it new contents, and is left as it is";
        if (!oldWaits) {
            notes->push_back(changed);
            return true;
        }
        std::string keptName;
        if (!KeepAside(folder, file.temporaryName, file.name, &keptName)) {
            notes->push_back(changed + "; its old version stays as " + waiting + " (" + std::strerror(errno) + ")");
            return false;
        }
        notes->push_back(changed + "; its old version is kept as " + InFolder(folderPath, keptName));
        return true;
    }
    const std::string killed = " holds the new file of a save that was killed while putting its files in place";
    if (!file.existed) {
        // No file had the name: the new one goes, and nothing takes its place (where it stays, the
        // remover names it).
        if (now.st_uid != geteuid())
            notes->push_back(target + killed + "; no file had that name before, and it is not removed");
        else
            (void)remover->Remove(folder, file.name, FileId{file.device, file.inode});
        return true;
    }
    if (oldWaits) {
        if (RenameIn(folder, file.temporaryName, file.name, RENAME_EXCHANGE) != 0) {
            notes->push_back(target + killed + "; its old one is kept as " + waiting + " (" + std::strerror(errno) + ")");
            return false;
        }
        // A name changed hands between the look and the swap: what took it goes back.
        struct stat back;
        if (!Holds(folder, file.temporaryName, FileId{file.device, file.inode}) ||
            fstatat(folder, file.name.c_str(), &back, AT_SYMLINK_NOFOLLOW) != 0 ||
            !IsOldFile(folder, file.name, back, file)) {
            (void)RenameIn(folder, file.temporaryName, file.name, RENAME_EXCHANGE);
            notes->push_back(target + " changed while a killed save's files were put back, and is left as it is");
        }
        return true;
    }
    struct stat other;
    if (fstatat(folder, file.temporaryName.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0)
        notes->push_back(target + killed + "; " + waiting + " is not its old one (" + StateText(other) +
                         "), and is not put in its place");
    else
        notes->push_back(target + killed + "; its old one cannot be put back (the file system cannot exchange "
                                          "files, or the old one is gone)");
    return true;
}

// Undoes the renames of a group killed in its Commit (its record whole and not committed), in every
// folder it names whose lock of the group this save can take; here is the scanning folder (state its
// device and inode), whose lock (hereLock) is held. Where every target already holds its new file
// the renames were all done: the new set stays, and the record is marked committed. Answers whether
// the group's leftovers here may go: false when here is not a folder the record names, or an old
// file here cannot come back. What cannot be done goes to *notes; remover removes what the group made.
bool RollBack(int here, const struct stat& state, int hereLock, const GroupRecord& record, Remover* remover,
              std::vector<std::string>* notes) {
    struct Place {
        int fd = -1;      // the folder, -1 when it cannot be reached
        int lock = -1;    // its lock of the group, held; -1 when not taken
        bool own = false;  // fd and lock opened here
    };
    std::vector<Place> places(record.folders.size());
    size_t hereIndex = places.size();
    for (size_t i = 0; i < places.size(); ++i) {
        const RecordFolder& folder = record.folders[i];
        if (folder.device == state.st_dev && folder.inode == state.st_ino) {
            places[i] = {here, hereLock, false};
            hereIndex = i;
            continue;
        }
        Place& place = places[i];
        place.fd = OpenRecordedFolder(folder);
        place.own = place.fd >= 0;
        // A lock gone means that folder's own scan dealt with the group; a lock held, that another
        // save is dealing with it now.
        if (place.fd >= 0 && (place.lock = OpenGroupLock(place.fd, folder.lockName)) >= 0 &&
            flock(place.lock, LOCK_EX | LOCK_NB) != 0) {
            close(place.lock);
            place.lock = -1;
        }
    }
    bool allNew = true;
    for (const RecordFile& file : record.files)
        if (places[file.folder].fd < 0 || !Holds(places[file.folder].fd, file.name, FileId{file.device, file.inode})) {
            allNew = false;
            break;
        }
    bool hereUndone = hereIndex < places.size();
    if (!hereUndone)
        notes->push_back(KernelPath(here) + ": a save killed while putting its files in place left a record that "
                                            "does not name this folder; its files here are left as they are");
    if (allNew) {
        for (const Place& place : places)
            if (place.lock >= 0)
                MarkRecordCommitted(place.lock);
    } else {
        std::vector<bool> stuck(places.size(), false);
        for (const RecordFile& file : record.files) {
            const Place& place = places[file.folder];
            if (place.lock >= 0 && !UndoFile(place.fd, record.folders[file.folder].path, file, remover, notes))
                stuck[file.folder] = true;
        }
        for (const Place& place : places)
            if (place.lock >= 0)
                (void)fsync(place.fd);
        if (hereUndone && stuck[hereIndex])
            hereUndone = false;
    }
    for (const Place& place : places)
        if (place.own) {
            if (place.lock >= 0)
                close(place.lock);
            close(place.fd);
        }
    return hereUndone;
}

// Empties and removes the folder name in folder that a killed save of ours moved names into (see
// kOutPrefix), when it is still ours, private and unlocked: the second names it gave its files go,
// and a file moved there to be removed goes where it is the very file the save meant. Nobody but
// the saver may change names inside it, so this holds in a folder of another user too. true when it
// was such a folder, with *stays naming what it held that could not be told for the save's own (the
// folder then stays), or else *failed why the emptied folder could not be removed ("" when it went);
// false when it is not one to touch.
bool EmptyOutFolder(int folder, const std::string& name, std::string* stays, std::string* failed) {
    struct stat seen, held;
    if (fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
        seen.st_uid != geteuid())
        return false;
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (fstat(fd, &held) != 0 || held.st_dev != seen.st_dev || held.st_ino != seen.st_ino ||
        held.st_uid != geteuid() || (held.st_mode & 07777) != 0700 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    const int scan = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!dir) {
        if (scan >= 0)
            close(scan);
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    stays->clear();
    failed->clear();
    for (const std::string& inside : names) {
        FileId meant, there;
        struct stat st;
        const bool file = Look(fd, inside, &there, &st) && S_ISREG(st.st_mode);
        const bool second = inside.compare(0, sizeof kHeldPrefix - 1, kHeldPrefix) == 0;
        if (file && (second || (ParseGoneName(inside, &meant) && SameFile(there, meant))) &&
            unlinkat(fd, inside.c_str(), 0) == 0)
            continue;
        *stays += (stays->empty() ? "" : ", ") + inside;
    }
    // Removed only while its name holds it: in a folder of another user, who may rename in it, an
    // empty folder is all a swap since the look could put in its place.
    struct stat now;
    if (stays->empty() && fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino && unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 &&
        errno != ENOENT)
        *failed = std::strerror(errno);
    close(fd);
    return true;
}

}  // namespace

bool RemovesByName(const struct stat& folder) { return folder.st_uid == geteuid() || folder.st_uid == 0; }

std::string PrintableLine(const std::string& text) {
    return printable::Line(text);
}

void RemoveStaleTemporaries(int folder, const std::string& targetName) {
    struct stat state;
    if (fstat(folder, &state) != 0)
        return;
    // By name only where nobody else may change names in the folder. Elsewhere (a folder of another
    // user, or one others may write that is not sticky) a name checked may change hands before it is
    // removed: what goes is moved into a folder of the saver's own first and looked at there, and
    // what stays is named in one line as the remover ends.
    const bool byName = !OthersMayChangeNames(folder, state);
    Remover remover;
    const auto removeStale = [&](const std::string& name) { return RemoveIfStale(folder, name.c_str(), &remover); };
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
    std::vector<std::string> outs;  // the folders of killed saves, for what they removed
    LiveProcesses processes;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        TemporaryParts parts;
        long pid = 0;
        std::string key;
        struct stat st;
        if (ParseOutFolder(name, &pid) &&
            (entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && fstatat(folder, name.c_str(), &st,
                                                                                AT_SYMLINK_NOFOLLOW) == 0 &&
                                         S_ISDIR(st.st_mode)))) {
            if (!processes.Live(pid))
                outs.push_back(name);
        } else if (ParseTemporary(name, &parts)) {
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
    // A killed group's lock goes with every temporary of its group, then the lock itself; a group
    // whose lock is held, or whose renames here cannot be undone, keeps them all.
    std::vector<const Found*> keptGroups;
    for (const Found& lock : locks) {
        const int fd = OpenGroupLock(folder, lock.name);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            keptGroups.push_back(&lock);
            close(fd);
            continue;
        }
        GroupRecord record;
        bool undone = true;
        if (ReadRecord(fd, &record) && record.complete && !record.committed) {
            std::vector<std::string> notes;
            undone = RollBack(folder, state, fd, record, &remover, &notes);
            // Names come from folders and files anyone may have named: one note, one line, and no
            // byte of theirs taken by a terminal for a command.
            for (const std::string& note : notes)
                std::fprintf(stderr, "%s\n", PrintableLine(note).c_str());
            if (undone && !byName)
                MarkRecordCommitted(fd);  // nothing left to undo, should the lock stay
        }
        if (!undone) {
            keptGroups.push_back(&lock);
            close(fd);
            continue;
        }
        for (Found& temporary : temporaries)
            if (temporary.pid == lock.pid && temporary.key == lock.key && removeStale(temporary.name))
                temporary.candidate = false;
        FileId id;
        if (IdOf(fd, &id))
            (void)remover.Remove(folder, lock.name, id);
        close(fd);
    }
    for (const Found& temporary : temporaries) {
        if (!temporary.candidate)
            continue;
        const bool kept = std::any_of(keptGroups.begin(), keptGroups.end(), [&](const Found* lock) {
            return lock->pid == temporary.pid && lock->key == temporary.key;
        });
        if (!kept)
            (void)removeStale(temporary.name);
    }
    // Last: a killed group's roll-back above knew its files by inode numbers that their second names
    // in these folders kept taken.
    std::vector<std::string> notes;
    for (const std::string& out : outs) {
        std::string stays, failed;
        if (!EmptyOutFolder(folder, out, &stays, &failed))
            continue;
        if (!stays.empty())
            notes.push_back(InFolder(KernelPath(folder), out) + ": a killed save's own folder holds what it could not "
                                                                 "tell for its own, and is left: " + stays);
        else if (!failed.empty())
            notes.push_back(InFolder(KernelPath(folder), out) + ": a killed save's own folder, emptied, cannot be "
                                                                 "removed (" + failed + "), and is left");
    }
    for (const std::string& note : notes)
        std::fprintf(stderr, "%s\n", PrintableLine(note).c_str());
    remover.Finish();
    errno = saved;
}

int SaveGroup::WriteRecords() {
    GroupRecord record;
    for (const Folder& folder : folders_)
        record.folders.push_back({folder.device, folder.inode, folder.lockName, folder.path});
    for (const File& file : files_) {
        RecordFile entry;
        entry.folder = file.folder;
        entry.device = file.id.device;
        entry.inode = file.id.inode;
        entry.size = file.size;
        entry.mtimeSeconds = file.modified.tv_sec;
        entry.mtimeNanoseconds = file.modified.tv_nsec;
        struct stat old;
        entry.existed = fstatat(folders_[file.folder].fd, file.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        struct statx_timestamp born {};
        if (entry.existed) {
            entry.oldDevice = old.st_dev;
            entry.oldInode = old.st_ino;
            if (BirthOf(folders_[file.folder].fd, file.name, &born)) {
                entry.oldBornSeconds = born.tv_sec;
                entry.oldBornNanoseconds = born.tv_nsec;
            }
        }
        entry.stamped = true;
        entry.name = file.name;
        entry.temporaryName = file.temporaryName;
        record.files.push_back(std::move(entry));
    }
    const std::string text = RecordText(record);
    for (const Folder& folder : folders_)
        if (!WriteFully(folder.lock, text.data(), text.size())) {
            error_ = InFolder(folder.path, folder.lockName) + ": the save's record cannot be written: " +
                     std::strerror(errno);
            return 0;
        }
    return 1;
}

void SaveGroup::MarkCommitted() {
    for (const Folder& folder : folders_)
        if (WriteFully(folder.lock, kRecordCommitted, sizeof kRecordCommitted - 1))
            (void)fdatasync(folder.lock);
}

}  // namespace savefile
