// The process-wide registry store: one tree in memory, kept in step with the registry file.
//
// Every call looks at the file first (path, device, inode, size and modification time) and reads
// it again when another process replaced it. The file read last stays open, so that its inode
// cannot be reused by a later file while we compare against it. Changes are made under an
// exclusive lock on "<file>.lock" beside the file (other processes; where the path is a link,
// beside the file it leads to, and beside the link as well where its folder is held to the rule
// below), waited for a few seconds at most (a lock given up on is tried once only for a few
// seconds after), and the store's mutex (other threads), and saved by the one save rule
// (savefile.h): a temporary beside the file, flushed to the disk and renamed over it. Missing
// folders of the path are made one at a time as the walk reaches them, only in folders held to
// that rule. The registry names programs the bridges start: a file another
// user may have written (not the user's own, writable by others, or in a folder others may write)
// is neither read nor written, and the store starts from the built-in defaults, as for plug-in
// folders. Where the path is a symbolic link, the folder looked at is the one of the file the link
// leads to: the file read is opened from that very folder, and a save's temporary and the lock
// land there.
#include "registry_internal.h"

#include "kernel_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "printable.h"
#include "savefile.h"
#include "win32_testing.h"

namespace win32::reg {

namespace {

struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileStamp StampOf(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    return s;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The last lock a write gave up on, and when.
struct GaveUp {
    bool set = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::chrono::steady_clock::time_point at;
    int patience = 0;  // the wait it gave up after, which its line names
};

struct Store {
    std::mutex mutex;
    bool loaded = false;
    std::string path;    // file the tree was read from
    FileStamp stamp;     // of that file when it was read or saved
    Fd held;             // that file, kept open (see the top of this file)
    bool corrupt = false;
    bool refused = false;  // the file or its folder is not to be trusted
    Tree tree;
    GaveUp gaveUp;
};

Store& TheStore() {
    static Store* store = new Store;  // registry calls may come from static destructors
    return *store;
}

std::atomic<bool> g_crash_during_next_save{false};

// How long a write waits for the registry file's lock before it gives up: a process that holds it
// for ever (stopped, or another user's) must not stall every registry write with it.
constexpr int kLockPatienceMs = 5000;
std::atomic<int> g_lock_patience_ms{kLockPatienceMs};
// The largest registry file whose size is taken at its word when room is made to read it.
constexpr off_t kLargestReserve = off_t{1} << 30;
// How long after a write gave up on a held lock later writes try it once only, without waiting.
constexpr int kLockMemoryMs = 5000;
std::atomic<int> g_lock_memory_ms{kLockMemoryMs};

// The rule a registry file and its folder are held to, in the plug-in folders' words.
constexpr char kFileRule[] =
    "; it must belong to you and be writable by no one else (its group only when that is your own private group, "
    "and nobody through an access list)";
constexpr char kFolderRule[] =
    "; it must belong to you or root and be writable by no one else (its group only when that is your own "
    "private group, and nobody through an access list)";

/// Writes message as one line of standard error. Paths and reasons come from folders and links
/// anyone may have named: escaped whole, no byte of theirs starts a new line or reaches a terminal
/// as a command.
void Say(const std::string& message) {
    std::fprintf(stderr, "%s\n", printable::Line(message).c_str());
}

/// The link rule of every walk of the registry path, the save's: a link of anyone but the user and
/// root is not followed, and *refused (false until then) tells so.
std::function<int(const struct stat&, const struct stat&, const std::string&, std::string*)> LinkRule(bool* refused) {
    *refused = false;
    return [refused](const struct stat&, const struct stat& link, const std::string& at, std::string* said) {
        if (savefile::MayFollowLink(link))
            return 1;
        *refused = true;
        // Where it leads is named, as a save names it, so that the user may name that place.
        std::string leads(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), leads.data(), leads.size());
        leads.resize(n > 0 && static_cast<size_t>(n) < leads.size() ? static_cast<size_t>(n) : 0);
        const size_t slash = at.rfind('/');
        if (!leads.empty() && leads[0] != '/' && slash != std::string::npos)
            leads = at.substr(0, slash + 1) + leads;
        *said = "the link " + at + " belongs to " + savefile::OwnerText(link.st_uid) +
                ", and only links of your own or of root are followed; it leads to " +
                (leads.empty() ? std::string("a place that cannot be read") : leads);
        errno = EACCES;
        return 0;
    };
}

/// The folder of the registry file path leads to, links followed as opening and saving the file
/// follow them (a link of another user is not followed). 1
/// with *out set; 0 with *why set and *refused telling a refused link from a path that cannot be
/// walked (a missing folder, a link loop).
int WalkToFile(const std::string& path, savefile::WalkedPath* out, std::string* why, bool* refused) {
    savefile::WalkRules rules;
    rules.link = LinkRule(refused);
    return savefile::WalkPath(AT_FDCWD, path, /*followLast=*/true, rules, out, why);
}

/// Why a folder (open on fd, state its owner and mode, path its path) is not one to keep a registry
/// file in or to make folders in: "its folder ... (owner, mode: who else may write it, its access
/// list included); it must ..."; "" when it is.
std::string DistrustFolder(int fd, const struct stat& state, const std::string& path) {
    const std::string writers = savefile::OtherWriters(fd, state);
    if ((state.st_uid == ::geteuid() || state.st_uid == 0) && writers.empty())
        return std::string();
    return "its folder " + path + " (" + savefile::StateText(state) + (writers.empty() ? "" : ": " + writers) + ")" +
           kFolderRule;
}

/// Why the registry file (open on fd, st its state; null when there is none yet) in the folder walked
/// to (its folder and the folder's path) or that folder is not to be trusted; "" when both are (or
/// the folder cannot be examined: reading or saving then fails by itself).
std::string Distrust(const savefile::WalkedPath& walked, int fd, const struct stat* st) {
    struct stat state;
    if (walked.folder < 0 || ::fstat(walked.folder, &state) != 0)
        return std::string();
    if (std::string why = DistrustFolder(walked.folder, state, walked.folderPath); !why.empty())
        return why;
    if (!st)
        return std::string();
    if (!S_ISREG(st->st_mode))
        return "it is not a file";
    const std::string writers = savefile::OtherWriters(fd, *st);
    if (st->st_uid != ::geteuid() || !writers.empty())
        return savefile::StateText(*st) + (writers.empty() ? "" : ": " + writers) + kFileRule;
    return std::string();
}

/// Makes the folders the registry path names that are missing, one at a time from the last folder
/// the walk reached, with mode 0700, each only in a folder held to the registry's rule (so never in
/// a folder others may write, nor through a link another user planted: the walk refuses it before
/// anything is made). ERROR_SUCCESS when the path's folders are there, or when the walk stopped at
/// a refused link (reading the file refuses it, saying so); otherwise the error, said in one line.
LONG MakeParentFolders(const std::string& path) {
    bool refused = false;
    savefile::WalkRules rules;
    rules.link = LinkRule(&refused);
    rules.missing = [](int folder, const struct stat& state, const std::string& name, const std::string& at,
                       std::string* why) {
        const size_t slash = at.find_last_of('/');
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
        if (const std::string distrust = DistrustFolder(folder, state, parent); !distrust.empty()) {
            *why = "the folder " + at + " is not made: " + distrust;
            errno = EACCES;
            return 0;
        }
        if (::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "the folder " + at + " cannot be made: " + std::strerror(errno);
            return 0;
        }
        return 1;
    };
    savefile::WalkedPath walked;
    std::string why;
    if (savefile::WalkPath(AT_FDCWD, path, /*followLast=*/true, rules, &walked, &why) || refused)
        return ERROR_SUCCESS;
    const LONG error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    Say("registry: the change is not saved to " + path + ": " + why);
    return error;
}

/// The processes /proc/locks shows holding a lock on the file st describes, for a message: " (pid
/// 1234)", or "" when it shows none (another pid namespace, a file system whose device it names
/// otherwise). The kernel makes that file a page at a time, and a lock taken or dropped elsewhere
/// between two pages shifts the lines: one may show twice or not at all. So it is read a few times
/// and each holder named once.
std::string LockHolders(const struct stat& st) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131090 0 EOF"; a waiter's line has "->" after the number.
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::vector<long> holders;
    constexpr int kReadings = 3;
    for (int reading = 0; reading < kReadings; ++reading) {
        std::FILE* locks = std::fopen("/proc/locks", "re");
        if (!locks)
            break;
        char line[256];
        while (std::fgets(line, sizeof line, locks)) {
            const char* at = std::strstr(line, wanted);
            if (!at || std::strstr(line, "->"))
                continue;
            const char* pid = at;
            while (pid > line && pid[-1] != ' ')
                --pid;
            long value = 0;
            const auto read = std::from_chars(pid, at, value);
            if (read.ec != std::errc() || read.ptr != at || value <= 0)
                continue;
            if (std::find(holders.begin(), holders.end(), value) == holders.end())
                holders.push_back(value);
        }
        std::fclose(locks);
    }
    std::string pids;
    for (const long holder : holders)
        pids += (pids.empty() ? "" : ", ") + std::to_string(holder);
    return pids.empty() ? std::string() : " (pid " + pids + ")";
}

/// name in the folder of that path, for messages.
std::string Beside(const std::string& folder, const std::string& name) {
    return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
}

/// Opens the lock file name in folder (shown: its path, for messages), making it where it is
/// missing. 1 with *lock open and *st its state; 0 having said why in one line.
int OpenLock(int folder, const std::string& name, const std::string& shown, Fd* lock, struct stat* st) {
    lock->reset(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (lock->get() >= 0 && ::fstat(lock->get(), st) == 0 && S_ISREG(st->st_mode))
        return 1;
    Say("registry: the lock " + shown + " cannot be made: " + (lock->get() < 0 ? std::strerror(errno) : "it is not a file") +
        "; the change is not saved");
    lock->close();
    return 0;
}

/// Takes the lock (open; st its state, shown its path) by the deadline; one this process gave up on
/// within the lock's memory is tried once only (each write of a program whose options are saved one
/// by one would wait the whole patience again). 1 when taken; 0 having said why in one line, the
/// same line each time while the same lock is held.
int WaitForLock(Store& s, const Fd& lock, const struct stat& st, const std::string& shown,
                std::chrono::steady_clock::time_point deadline, int patience) {
    const auto now = std::chrono::steady_clock::now();
    GaveUp& gaveUp = s.gaveUp;
    const bool remembered = gaveUp.set && gaveUp.dev == st.st_dev && gaveUp.ino == st.st_ino &&
                            now - gaveUp.at < std::chrono::milliseconds(g_lock_memory_ms.load());
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            if (gaveUp.set && gaveUp.dev == st.st_dev && gaveUp.ino == st.st_ino)
                gaveUp.set = false;
            return 1;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Say("registry: the lock " + shown + " cannot be taken: " + std::strerror(errno) + "; the change is not saved");
            return 0;
        }
        if (remembered || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!remembered)
        gaveUp = {true, st.st_dev, st.st_ino, std::chrono::steady_clock::now(), patience};
    Say("registry: the lock " + shown + " is held by another process" + LockHolders(st) + " for longer than " +
        std::to_string(gaveUp.patience) + " ms; the change is not saved");
    return 0;
}

/// Takes the exclusive lock on "<name>.lock" beside the registry file, in the folder walked to
/// (where a link leads), waiting at most the lock patience. Where the path is a link in a folder
/// held to the registry's rule, "<link>.lock" beside the link is taken first, within the same
/// patience: a build that locks beside the path as given then excludes this one and the other way
/// round. In a folder others may write nothing is made beside the link. 1 with *lock (and
/// *linkLock, where taken) open and locked; 0 having said why in one line (nothing is made when the
/// path cannot be walked).
int TakeFileLock(Store& s, const std::string& path, Fd* lock, Fd* linkLock) {
    savefile::WalkedPath walked;
    std::string why;
    bool refused = false;
    if (!WalkToFile(path, &walked, &why, &refused) || walked.name.empty()) {
        Say("registry: the change is not saved to " + path + ": " + (why.empty() ? "a folder, not a file" : why));
        return 0;
    }
    // Judged again: the link may have changed since the file was read.
    if (const std::string distrust = Distrust(walked, -1, nullptr); !distrust.empty()) {
        Say("registry: " + path + " refused: " + distrust + "; the change is not saved");
        return 0;
    }
    const int patience = g_lock_patience_ms.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience);
    savefile::WalkedPath beside;
    struct stat link, folder, st;
    bool linkRefused = false;
    savefile::WalkRules rules;
    rules.link = LinkRule(&linkRefused);
    if (savefile::WalkPath(AT_FDCWD, path, /*followLast=*/false, rules, &beside, &why) && !beside.name.empty() &&
        ::fstatat(beside.folder, beside.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
        ::fstat(beside.folder, &folder) == 0 && DistrustFolder(beside.folder, folder, beside.folderPath).empty()) {
        const std::string shown = Beside(beside.folderPath, beside.name + ".lock");
        if (!OpenLock(beside.folder, beside.name + ".lock", shown, linkLock, &st) ||
            !WaitForLock(s, *linkLock, st, shown, deadline, patience)) {
            linkLock->close();
            return 0;
        }
    }
    const std::string name = walked.name + ".lock";
    const std::string shown = Beside(walked.folderPath, name);
    if (!OpenLock(walked.folder, name, shown, lock, &st) || !WaitForLock(s, *lock, st, shown, deadline, patience)) {
        lock->close();
        linkLock->close();
        return 0;
    }
    return 1;
}

/// Leaves the file alone, saying why in one line; the tree stays empty (the built-in defaults).
void Refuse(Store& s, const std::string& why) {
    Say("registry: " + s.path + " refused: " + why + ". The built-in defaults are used and the file is left alone");
    s.refused = true;
}

/// Brings the tree in step with the file; the store's mutex is held.
void Refresh(Store& s) {
    std::string path = RegistryFilePath();
    struct stat st;
    FileStamp now;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0)
        now = StampOf(st);
    if (s.loaded && path == s.path && now == s.stamp)
        return;

    s.tree = Tree();
    s.corrupt = false;
    s.refused = false;
    s.held.close();
    s.path = path;
    s.stamp = FileStamp();
    s.loaded = true;
    savefile::WalkedPath walked;
    std::string why;
    bool refused = false;
    if (!path.empty() && !WalkToFile(path, &walked, &why, &refused) && refused) {
        Refuse(s, why);
        s.stamp = now;  // said once, until the file changes
        return;
    }
    if (!now.exists) {
        // No file yet: an empty registry, saved there only in a folder to trust.
        if (const std::string distrust = Distrust(walked, -1, nullptr); !distrust.empty())
            Refuse(s, distrust);
        return;
    }
    // Opened from the folder looked at. Not blocking on a pipe put in its place: what is no file is
    // refused below.
    Fd fd(walked.folder >= 0 ? ::openat(walked.folder, walked.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)
                             : -1);
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0) {
        if (const std::string why = Distrust(walked, fd.get(), &st); !why.empty()) {
            Refuse(s, why);
            s.stamp = StampOf(st);  // said once, until the file changes
            return;
        }
    }
    // Room for the whole file at once rather than by doubling, which copies it and touches fresh
    // memory over and over (where the file says it is of a size to read at all).
    std::string text;
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && st.st_size > 0 && st.st_size < kLargestReserve)
        text.reserve(static_cast<size_t>(st.st_size));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !ReadAll(fd.get(), text)) {
        Say("registry: cannot read " + path + "; it is left alone");
        s.corrupt = true;
        return;
    }
    int bad_line = 0;
    std::vector<LeftOutKey> left_out;
    ParseTree(text, s.tree, &bad_line, &left_out);
    // The key's parts are escaped already, each between quotes of its own: the line around them is
    // escaped on its own.
    for (const LeftOutKey& key : left_out)
        std::fprintf(stderr, "%s%s%s\n",
                     printable::Line("registry: " + path + ": line " + std::to_string(key.line) + ": the key ").c_str(),
                     key.path.c_str(),
                     " is left out, with its values and the keys below it: a key's name holds no backslash; its "
                     "lines are kept as they stand and written back unchanged");
    if (bad_line) {
        Say("registry: " + path + ": line " + std::to_string(bad_line) + " cannot be read; the file is read but not written");
        s.corrupt = true;
    }
    s.stamp = StampOf(st);
    s.held.reset(fd.get() >= 0 ? ::dup(fd.get()) : -1);
}

/// Writes the tree to the file; the store's mutex and the file's lock are held.
bool Save(Store& s) {
    std::string text = SerializeTree(s.tree);
    savefile::Options options;
    options.newMode = 0600;  // a user's settings: private, unless the user made the file otherwise
    savefile::PendingSave save;
    if (!save.Begin(s.path, options))
        return false;
    if (g_crash_during_next_save.exchange(false)) {
        // What a crash in the middle of the save leaves behind: half a temporary file.
        (void)save.WriteAll(text.data(), text.size() / 2);
        ::_exit(3);
    }
    struct stat st;
    if (!save.WriteAll(text.data(), text.size()) || ::fstat(save.Descriptor(), &st) != 0)
        return false;
    Fd kept(::fcntl(save.Descriptor(), F_DUPFD_CLOEXEC, 0));
    if (kept.get() < 0 || !save.Commit())
        return false;
    s.stamp = StampOf(st);
    s.held.reset(kept.release());
    return true;
}

}  // namespace

std::string RegistryFilePath() {
    const char* file = std::getenv("CORVANE_REGISTRY_FILE");
    if (file && *file)
        return file;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')  // a relative value is to be ignored
        return std::string(config) + "/corvane/registry";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const struct passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/.config/corvane/registry";
}

LONG ReadStore(const std::function<LONG(const Tree&)>& fn) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    Refresh(s);
    return fn(s.tree);
}

LONG WriteStore(const std::function<LONG(Tree&, bool& changed)>& fn) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string path = RegistryFilePath();
    if (path.empty())
        return ERROR_REGISTRY_IO_FAILED;
    if (const LONG made = MakeParentFolders(path); made != ERROR_SUCCESS)
        return made;
    // Nothing is made beside a file that is refused, not even the lock.
    Refresh(s);
    if (s.refused)
        return ERROR_ACCESS_DENIED;
    Fd lock_file, link_lock;
    if (!TakeFileLock(s, path, &lock_file, &link_lock))
        return ERROR_REGISTRY_IO_FAILED;
    Refresh(s);
    if (s.refused)
        return ERROR_ACCESS_DENIED;
    if (s.corrupt)
        return ERROR_REGISTRY_CORRUPT;
    bool changed = false;
    LONG result = fn(s.tree, changed);
    if (result != ERROR_SUCCESS || !changed)
        return result;
    if (!Save(s)) {
        s.loaded = false;  // drop the change that did not reach the file
        return ERROR_REGISTRY_IO_FAILED;
    }
    return ERROR_SUCCESS;
}

}  // namespace win32::reg

namespace win32test {

void ForgetRegistry() {
    win32::reg::Store& s = win32::reg::TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.loaded = false;
    s.tree = win32::reg::Tree();
    s.held.close();
    s.gaveUp = win32::reg::GaveUp();
}

void CrashDuringNextRegistrySave() {
    win32::reg::g_crash_during_next_save = true;
}

int SetRegistryLockPatience(int ms) {
    return win32::reg::g_lock_patience_ms.exchange(ms);
}

int SetRegistryLockMemory(int ms) {
    return win32::reg::g_lock_memory_ms.exchange(ms);
}

}  // namespace win32test
