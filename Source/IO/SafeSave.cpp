#include "SafeSave_internal.h"

#include "CvIO.h"
#include "UIString.h"
#include "savefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A temporary file of one save (savefile.h: created exclusively beside the file it replaces, locked
// while the save runs, so a later save removes it if this one is killed).
struct Temporary {
    savefile::PendingSave file;
    std::string path;    // the temporary's path, the URL the writer sees
    std::string target;  // the path the caller gave

    void Discard() { file.Discard(); }
};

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
    RunningSave save;
    if (!save.own.file.Begin(target))
        return fail(save.own.file.Error());
    save.own.path = save.own.file.TemporaryPath();
    save.own.target = target;
    auto discardAll = [&save] {
        save.own.Discard();
        for (Temporary& t : save.companions)
            t.Discard();
    };
    // The writer writes through the temporary's own descriptor, never through its name.
    CvIO io;
    if (!io.OpenDescriptor(save.own.file.Descriptor(), UIString(save.own.path.c_str()))) {
        const std::string why = save.own.path + ": cannot be opened for writing";
        discardAll();
        return fail(why);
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
        if (!file || std::fflush(file) != 0 || std::ferror(file))
            ok = fail(target + ": the data could not be written: " + std::strerror(errno));
        else if (!save.own.file.Sync())
            ok = fail(save.own.file.Error());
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
        for (Temporary& t : save.companions)
            outer.push_back(std::move(t));
        outer.push_back(std::move(save.own));
        return 1;
    }
    save.companions.push_back(std::move(save.own));
    for (size_t i = 0; i < save.companions.size(); ++i) {
        Temporary& t = save.companions[i];
        if (!t.file.Commit()) {
            const std::string why = t.file.Error();
            for (size_t j = i; j < save.companions.size(); ++j)
                save.companions[j].Discard();
            return fail(why);
        }
    }
    return 1;
}
