#include "CvCommon.h"

#include "CvBuildProfile.h"
#include "CvString.h"
#include "windows.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

int CvStrCmp(const char* a, const char* b) {
    int r = std::strcmp(a ? a : "", b ? b : "");  // strcmp compares as unsigned char
    return (r > 0) - (r < 0);
}

int CvStrNCmp(const char* a, const char* b, int count) {
    if (count <= 0)
        return 0;
    return std::strncmp(a ? a : "", b ? b : "", static_cast<size_t>(count));
}

static int FoldAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

int CvStrICmp(const char* a, const char* b) {
    const auto* p = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* q = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (;; ++p, ++q) {
        int d = FoldAscii(*p) - FoldAscii(*q);
        if (d || !*p)
            return (d > 0) - (d < 0);
    }
}

int CvStrLen(const char* text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

// Leading white space and a '+' sign, which from_chars does not take.
static const char* SkipNumberPrefix(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    if (*text == '+' && text[1] != '-')
        ++text;
    return text;
}

int CvAtoI(const char* text) {
    if (!text)
        return 0;
    const char* p = SkipNumberPrefix(text);
    long long value = 0;
    auto [end, ec] = std::from_chars(p, p + std::strlen(p), value);
    (void)end;
    if (ec == std::errc::result_out_of_range)
        return *p == '-' ? INT_MIN : INT_MAX;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

double CvAtoF(const char* text) {
    if (!text)
        return 0.0;
    const char* p = SkipNumberPrefix(text);
    double value = 0.0;
    auto [end, ec] = std::from_chars(p, p + std::strlen(p), value);
    (void)end;
    if (ec == std::errc::result_out_of_range)
        return 0.0;
    return value;
}

uint32_t CvTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t CvMilliseconds() {
    static std::once_flag once;
    static uint32_t base;
    uint32_t now = CvTickCount();
    // The first caller fixes the base from its own reading, so it sees exactly 0x20000000.
    std::call_once(once, [now] { base = now - 0x20000000u; });
    return now - base;
}

int CvSleep(int ms) {
    if (ms < 0)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 1;
}

double CvWrapValue(double value, double low, double high) {
    double period = high - low;
    if (!(period > 0.0))
        return low;  // an empty or reversed range has no period to wrap by
    if (value >= low && value < high)
        return value;
    if (value >= high && value - high < period)
        return value - period;
    if (value < low) {
        for (int k = 1; k <= 3; ++k) {
            if (value + k * period >= low)
                return value + k * period;
        }
    }
    double r = (value - low) / period;
    return low + period * (r - std::floor(r));
}

static std::atomic<CvAssertHandler> g_assertHandler{nullptr};

void CvAssert(int line, const char* file, int outcome, int level, const char* message, const char* author) {
    CvAssertHandler handler = g_assertHandler.load();
    if (handler)
        handler(line, file, outcome, level, message, author);
}

CvAssertHandler CvSetAssertHandler(CvAssertHandler handler) {
    return g_assertHandler.exchange(handler);
}

namespace {

// A process-wide object made on first use and never destroyed, so that it stays usable from other
// objects' destructors to the end. It lives in static storage, not on the heap: a plug-in that
// holds one leaves nothing behind when its host unloads it.
template <class T>
T& Lasting() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = ::new (static_cast<void*>(storage)) T;
    return *object;
}

struct ShutdownEntry {
    CvShutdownCallback callback;
    CvString name;
};

struct ShutdownRegistry {
    std::mutex mutex;
    std::vector<ShutdownEntry> entries;  // oldest first; runs from the back
};

// Never destroyed, so registration and running stay valid in other objects' destructors; the
// entries themselves are freed, uncalled, when the module unloads.
ShutdownRegistry& Registry() {
    return Lasting<ShutdownRegistry>();
}

struct ShutdownRegistryUnload {
    ~ShutdownRegistryUnload() {
        std::lock_guard<std::mutex> lock(Registry().mutex);
        std::vector<ShutdownEntry>().swap(Registry().entries);
    }
} g_shutdownRegistryUnload;

}  // namespace

int CvRegisterShutdownCallback(CvShutdownCallback callback, const char* name) {
    ShutdownRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.push_back({callback, CvString(name)});
    return 1;
}

int CvRunShutdownCallbacks() {
    ShutdownRegistry& r = Registry();
    std::vector<ShutdownEntry> run;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        run.swap(r.entries);
    }
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
        if (it->callback)
            it->callback();
    }
    std::vector<ShutdownEntry> lateComers;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        lateComers.swap(r.entries);  // registered during the run: dropped uncalled
    }
    return 1;
}

namespace {

std::mutex g_refusalMutex;
std::string g_lastRefusal;

// "user nobody (uid 65534)", or the number alone when the name service knows no such user.
std::string OwnerText(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    std::string text = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return "user " + std::string(found->pw_name) + " (" + text + ")";
    return text;
}

// The per-user runtime folder when the system offers a sound one: an absolute path to a directory
// of ours that nobody else may enter. Nobody else can plant anything inside it.
bool RuntimeFolder(std::string* out) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return false;
    struct stat st;
    if (stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return false;
    *out = runtime;
    return true;
}

}  // namespace

void CvNoteRefusal(const char* path, const char* what, const char* remedy, int error) {
    std::string text = std::string(path) + ": refused as " + what;
    struct stat st;
    if (lstat(path, &st) == 0 && error && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        // Nothing is wrong with the folder: the call failed for its own reason (no descriptor left,
        // say), which no removal mends.
        text += std::string(": ") + std::strerror(error);
    } else if (lstat(path, &st) == 0) {
        if (S_ISLNK(st.st_mode))
            text += ": it is a symbolic link";
        else if (st.st_uid != geteuid())
            text += ": it belongs to " + OwnerText(st.st_uid) + ", not to " + OwnerText(geteuid());
        else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            text += ": it is neither a folder nor a file";
        else
            text += S_ISDIR(st.st_mode) ? ": it is a folder" : ": it is a file";
        text += std::string("; ") + remedy;
    } else {
        text += std::string(": ") + std::strerror(errno) + "; " + remedy;
    }
    {
        std::lock_guard<std::mutex> lock(g_refusalMutex);
        if (text == g_lastRefusal)
            return;  // said once is enough for a folder asked for with every message
        g_lastRefusal = text;
    }
    OutputDebugStringA((text + "\n").c_str());
}

std::string CvLastRefusal() {
    std::lock_guard<std::mutex> lock(g_refusalMutex);
    return g_lastRefusal;
}

std::vector<std::string> CvShutdownCallbackNames() {
    ShutdownRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::string> names;
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
        names.push_back(it->name.Text());
    return names;
}

int CvPrivateFolder(std::string* out) {
    std::string dir;
    const bool runtime = RuntimeFolder(&dir);
    if (!runtime) {
        // A relative TMPDIR would name another folder in every working folder.
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir == "/")
        dir.clear();
    dir += "/corvane-" + std::to_string(getuid());
    // error: that of the call that failed, named when the folder itself is sound.
    auto refuse = [&](int error) {
        CvNoteRefusal(dir.c_str(), "the private folder",
                      runtime ? "remove it" : "remove it, or set TMPDIR (or XDG_RUNTIME_DIR) to a folder of your own",
                      error);
        return 0;
    };
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(errno);
    // Look at what is there without following a link, and fix the mode through the same handle.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refuse(errno);
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
    int error = 0;
    if (ok && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        ok = false;
        error = errno;
    }
    close(fd);
    if (!ok)
        return refuse(error);
    if (out)
        *out = dir + "/";
    return 1;
}

int CvOpenPrivateFolder(const std::string& path, const char* what, bool create, std::string* error) {
    const auto refuse = [&](const std::string& why, const std::string& remedy) {
        if (error)
            *error = path + ": refused as " + what + ": " + why + "; " + remedy;
        return -1;
    };
    if (path.empty())
        return refuse("no path is given", "name a folder of your own");
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(std::strerror(errno), "make it yourself (mkdir -m 700 " + path + ")");
    // Not through a link: whoever owns the link decides where it leads, now and at every later use.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return refuse("it is a symbolic link of " + OwnerText(link.st_uid),
                          "remove it, or name the folder it leads to when that is yours");
        if (err == ENOTDIR)
            return refuse("it is not a folder", "remove it, or name a folder of your own");
        return refuse(std::strerror(err), "name a folder of your own");
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return refuse(std::strerror(err), "name a folder of your own");
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (st.st_uid != geteuid()) {
        close(fd);
        return refuse("it belongs to " + OwnerText(st.st_uid) + ", not to " + OwnerText(geteuid()) + " (mode " + mode + ")",
                      "name a folder of your own");
    }
    if ((st.st_mode & 0777) != 0700) {
        close(fd);
        return refuse(std::string("others may enter or write it (mode ") + mode + ", owner " + OwnerText(st.st_uid) + ")",
                      "make it private (chmod 700 " + path + ") if nobody else can have put files in it");
    }
    return fd;
}

int CvPrivateFolder(CvString* out) {
    std::string dir;
    if (!CvPrivateFolder(&dir))
        return 0;
    if (out)
        out->SetText(dir.c_str());
    return 1;
}

namespace {

struct DebugLogFile {
    std::mutex mutex;  // one open at a time, and whole messages
    int fd = -1;
    bool unloaded = false;  // the module is going: no message opens the file again
};

DebugLogFile& DebugLog() {
    return Lasting<DebugLogFile>();  // shut-down writes the quit message late
}

// A host that unloads the module without the quit message (or a bridge whose shut-down does not
// write it) must not be left with the module's descriptor: one per load would use up the process's
// descriptors. A message from a later destructor goes to the debugger output only.
struct DebugLogUnload {
    ~DebugLogUnload() {
        DebugLogFile& log = DebugLog();
        std::lock_guard<std::mutex> lock(log.mutex);
        if (log.fd >= 0)
            close(log.fd);
        log.fd = -1;
        log.unloaded = true;
    }
} g_debugLogUnload;

void WriteAll(int fd, const char* text, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

int CvDebugLog(const char* message) {
    const char* text = message ? message : "";
    OutputDebugStringA(text);
    DebugLogFile& log = DebugLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (std::strcmp(text, "MoraineQuit") == 0) {
        if (log.fd >= 0)
            close(log.fd);
        log.fd = -1;
        return 1;
    }
    if (log.fd < 0 && !log.unloaded) {
        std::string dir;
        if (CvPrivateFolder(&dir)) {
            std::string path = dir + "MoraineLog.txt";
            log.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
    }
    if (log.fd >= 0)
        WriteAll(log.fd, text, std::strlen(text));
    return 1;
}

static thread_local int t_fatalInterceptions = 0;

CvFatalErrorScope::CvFatalErrorScope() {
    ++t_fatalInterceptions;
}

CvFatalErrorScope::~CvFatalErrorScope() {
    --t_fatalInterceptions;
}

void CvFatalError(const char* message) {
    const char* text = message ? message : "An internal error occurred.";
    if (CvBuildFatalErrorBox())
        MessageBoxA(nullptr, text, "Crash", MB_OK);
    if (t_fatalInterceptions > 0)
        throw CvFatalErrorException{text};
    std::_Exit(kCvFatalErrorExitCode);
}
