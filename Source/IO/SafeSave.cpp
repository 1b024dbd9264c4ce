#include "SafeSave_internal.h"

#include "CvIO.h"
#include "UIString.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct SplitPath {
    std::string dir;   // with its trailing '/', or empty for the working folder
    std::string name;
};

SplitPath Split(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    if (slash == std::string::npos)
        return {std::string(), target};
    return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

// A temporary file of one save: its name and a descriptor that holds an exclusive lock on it for
// as long as the save runs, which tells a live save's file from one a killed save left behind.
struct Temporary {
    std::string path;
    std::string target;
    int lock = -1;

    void Release() {
        if (lock >= 0)
            close(lock);
        lock = -1;
    }
    void Discard() {
        std::remove(path.c_str());
        Release();
    }
};

// Whether a folder entry is a temporary file of a save of name: ".<name>.<pid>.<n>.tmp". Gives
// the pid it was made by.
bool IsTemporaryOf(std::string_view entry, const std::string& name, long* pid) {
    const std::string_view suffix = ".tmp";
    if (entry.size() < name.size() + 2 + suffix.size() || entry[0] != '.' ||
        entry.compare(1, name.size(), name) != 0 || entry[1 + name.size()] != '.' ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string_view middle = entry.substr(name.size() + 2, entry.size() - name.size() - 2 - suffix.size());
    const size_t dot = middle.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == middle.size() ||
        middle.find_first_not_of("0123456789.") != std::string_view::npos ||
        middle.find('.', dot + 1) != std::string_view::npos)
        return false;
    *pid = 0;
    for (char c : middle.substr(0, dot)) {
        if (*pid > 100000000)
            return false;
        *pid = *pid * 10 + (c - '0');
    }
    return true;
}

// Removes what saves of target killed half-way left: our own user's temporary files whose process
// is gone and whose lock nobody holds.
void RemoveStaleTemporaries(const std::string& target) {
    const SplitPath where = Split(target);
    DIR* dir = opendir(where.dir.empty() ? "." : where.dir.c_str());
    if (!dir)
        return;
    while (const struct dirent* entry = readdir(dir)) {
        long pid = 0;
        if (!IsTemporaryOf(entry->d_name, where.name, &pid))
            continue;
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;  // its process still runs (or is not ours to ask about)
        const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)unlinkat(dirfd(dir), entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

// A name in the target's folder that no other save uses, created exclusively so that nothing else
// is overwritten, and locked.
int CreateTemporary(const std::string& target, Temporary* out) {
    static std::atomic<unsigned> counter{0};
    const SplitPath where = Split(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = where.dir + "." + where.name + "." + std::to_string(getpid()) + "." +
                                std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat st;
            if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                (void)fchmod(fd, st.st_mode & 07777);
            (void)flock(fd, LOCK_EX | LOCK_NB);
            out->path = std::move(candidate);
            out->target = target;
            out->lock = fd;
            return 1;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

// Makes a rename in the folder of path durable.
void SyncFolderOf(const std::string& path) {
    const SplitPath where = Split(path);
    const int fd = open(where.dir.empty() ? "." : where.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

// A save running on this thread: its own temporary file and the finished temporary files of the
// saves made inside it, which take their names only when the outer save succeeds. Each lives in
// its call's frame; they are linked from the innermost out.
struct RunningSave {
    Temporary own;
    std::vector<Temporary> companions;
    RunningSave* outer = nullptr;
};

// The innermost save running on this thread. A plain pointer: a thread-local object with a
// destructor would keep the library that holds it loaded for as long as the thread runs.
thread_local RunningSave* t_innermostSave = nullptr;

// Makes save the thread's innermost running save for the life of the object.
class RunningScope {
public:
    explicit RunningScope(RunningSave* save) : save_(save) {
        save_->outer = t_innermostSave;
        t_innermostSave = save_;
    }
    ~RunningScope() { t_innermostSave = save_->outer; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    RunningSave* save_;
};

}  // namespace

std::string CvSaveTargetOf(const std::string& url) {
    for (const RunningSave* save = t_innermostSave; save; save = save->outer) {
        if (save->own.path == url)
            return save->own.target;
    }
    return url;
}

int CvSaveThroughTemporary(const UIString& path, const std::function<int(CvIO&)>& write, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return 0;
    };
    const std::string target = path.Text() ? path.Text() : "";
    if (target.empty())
        return fail("no file name");
    RemoveStaleTemporaries(target);
    RunningSave save;
    if (!CreateTemporary(target, &save.own))
        return fail(target + ": cannot create a file beside it: " + std::strerror(errno));
    auto discardAll = [&save] {
        save.own.Discard();
        for (Temporary& t : save.companions)
            t.Discard();
    };
    CvIO io;
    if (!io.Open(save.own.path.c_str(), CVIO_CREATE)) {
        discardAll();
        return fail(save.own.path + ": cannot be opened for writing");
    }
    int ok = 0;
    {
        RunningScope running(&save);
        ok = write(io);
    }
    if (ok == 1) {
        // CvIO's flush does not report; the runtime library's error state does. The data must be
        // on the disk before the file takes the target's name: a power loss after the rename
        // would otherwise leave an empty file where the user's file was.
        FILE* file = nullptr;
        io.GetFile(&file);
        if (file && (std::fflush(file) != 0 || std::ferror(file) || fsync(fileno(file)) != 0))
            ok = fail(target + ": the data could not be written: " + std::strerror(errno));
    }
    io.Close();
    if (ok != 1) {
        discardAll();
        return ok;
    }
    if (save.outer) {
        // Inside another save (a material library written with its model): this file takes its
        // name only when the outer file does, so that a failed outer save changes neither.
        std::vector<Temporary>& outer = save.outer->companions;
        outer.insert(outer.end(), save.companions.begin(), save.companions.end());
        outer.push_back(save.own);
        return 1;
    }
    save.companions.push_back(save.own);
    for (size_t i = 0; i < save.companions.size(); ++i) {
        Temporary& t = save.companions[i];
        if (std::rename(t.path.c_str(), t.target.c_str()) != 0) {
            const std::string why = std::strerror(errno);
            for (size_t j = i; j < save.companions.size(); ++j)
                save.companions[j].Discard();
            return fail(t.target + ": cannot replace the file: " + why);
        }
        SyncFolderOf(t.target);
        t.Release();
    }
    return 1;
}
