#include "SafeSave_internal.h"

#include "CvIO.h"
#include "UIString.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// A name in the target's folder that no other save uses: ".<name>.<pid>.<n>.tmp", created
// exclusively so that nothing else is overwritten.
static int CreateTemporary(const std::string& target, std::string* out) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = dir + "." + name + "." + std::to_string(getpid()) + "." +
                                std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat st;
            if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                (void)fchmod(fd, st.st_mode & 07777);
            close(fd);
            *out = std::move(candidate);
            return 1;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

// The saves running on this thread, innermost last: (temporary file, target).
static thread_local std::vector<std::pair<std::string, std::string>> t_runningSaves;

std::string CvSaveTargetOf(const std::string& url) {
    for (auto it = t_runningSaves.rbegin(); it != t_runningSaves.rend(); ++it) {
        if (it->first == url)
            return it->second;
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
    std::string temporary;
    if (!CreateTemporary(target, &temporary))
        return fail(target + ": cannot create a file beside it: " + std::strerror(errno));
    CvIO io;
    if (!io.Open(temporary.c_str(), CVIO_CREATE)) {
        std::remove(temporary.c_str());
        return fail(temporary + ": cannot be opened for writing");
    }
    t_runningSaves.emplace_back(temporary, target);
    int ok = write(io);
    t_runningSaves.pop_back();
    if (ok == 1) {
        // CvIO's flush does not report; the runtime library's error state does.
        FILE* file = nullptr;
        io.GetFile(&file);
        if (file && (std::fflush(file) != 0 || std::ferror(file)))
            ok = fail(target + ": the data could not be written: " + std::strerror(errno));
    }
    io.Close();
    if (ok != 1) {
        std::remove(temporary.c_str());
        return ok;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        return fail(target + ": cannot replace the file: " + why);
    }
    return 1;
}
