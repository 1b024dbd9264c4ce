// The thread's last error, the tick count, the temporary folder and the system version.
#include "winkernel.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel_internal.h"
#include "windows.h"
#include "text_internal.h"
#include "win32_testing.h"

namespace {

// Each thread keeps its own last error, starting at 0, so one thread's failure never shows in
// another thread's GetLastError.
thread_local DWORD t_last_error = 0;

// While the flag is set, GetTickCount returns g_frozen_tick instead of reading the clock.
std::atomic<bool> g_tick_frozen{false};
std::atomic<DWORD> g_frozen_tick{0};

struct ReportedVersion {
    // These are the values reported until a test replaces them through SetReportedVersion. Each
    // field is atomic on its own.
    std::atomic<DWORD> major{5}, minor{1}, build{2600}, platform{VER_PLATFORM_WIN32_NT};
};

// As a function-local static, it is built on first use whatever the order of static
// initialization.
ReportedVersion& Version() {
    static ReportedVersion version;
    return version;
}

template <typename Info>
BOOL FillVersion(Info* info, size_t plain_size, size_t ex_size) {
    // Only the two sizes the caller's structure can have are accepted. Any other size, or a null
    // pointer, fails with ERROR_INSUFFICIENT_BUFFER.
    if (!info || (info->dwOSVersionInfoSize != plain_size && info->dwOSVersionInfoSize != ex_size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    size_t size = info->dwOSVersionInfoSize;
    // Everything after the leading size field is zeroed, so the text and extended fields come back
    // empty while the size the caller set stays.
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    ReportedVersion& v = Version();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platform;
    return TRUE;
}

}  // namespace

DWORD GetLastError() {
    return t_last_error;
}

void SetLastError(DWORD code) {
    t_last_error = code;
}

DWORD GetTickCount() {
    if (g_tick_frozen)
        return g_frozen_tick;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Gives milliseconds from the monotonic clock, truncated to 32 bits, so the count wraps every
    // 2^32 ms, about 49.7 days.
    auto ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

namespace win32 {

namespace {

// "user nobody (uid 65534)", or the number alone when the system knows no such user.
std::string OwnerText(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    const std::string number = "uid " + std::to_string(uid);
    // Only the number is given if the lookup fails, no such user exists, or the 1024-byte buffer
    // is too small for the entry.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return "user " + std::string(found->pw_name) + " (" + number + ")";
    return number;
}

// The per-user runtime folder when it is sound: an absolute path to a folder of ours nobody else
// may enter, so nobody can have planted anything in it.
bool RuntimeFolder(std::string& out) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    // The folder is refused if it is unset, relative, not a folder, owned by another user, or open
    // in any way to group or others (any of the 077 bits).
    if (!runtime || runtime[0] != '/' || ::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return false;
    out = runtime;
    return true;
}

// Says once on the debug output why the folder was refused, in the words the core uses. error is
// that of the call that failed, named alone when the folder itself is sound.
void NoteRefusal(const std::string& path, bool runtime, int error) {
    // These are shared by all threads. last holds the previous message, so a refusal repeated on
    // every call is written only once.
    static std::mutex mutex;
    static std::string last;
    std::string text = path + ": refused as the private folder";
    struct stat st;
    const char* remedy =
        runtime ? "; remove it" : "; remove it, or set TMPDIR (or XDG_RUNTIME_DIR) to a folder of your own";
    // A folder of our own together with an error means the call itself failed, so only the error
    // is named and no remedy is offered.
    if (::lstat(path.c_str(), &st) == 0 && error && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        text += std::string(": ") + std::strerror(error);
        remedy = "";
    } else if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            text += ": it is a symbolic link";
        else if (st.st_uid != ::geteuid())
            text += ": it belongs to " + OwnerText(st.st_uid) + ", not to " + OwnerText(::geteuid());
        else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            text += ": it is neither a folder nor a file";
        else
            text += S_ISDIR(st.st_mode) ? ": it is a folder" : ": it is a file";
    } else {
        // The path could not be looked at at all, so errno here is that of lstat, not the caller's
        // error.
        text += std::string(": ") + std::strerror(errno);
    }
    text += remedy;
    std::lock_guard<std::mutex> lock(mutex);
    if (text == last)
        return;
    last = text;
    OutputDebugStringA((text + "\n").c_str());
}

}  // namespace

DWORD PrivateTempFolder(std::string& folder) {
    std::string base;
    const bool runtime = RuntimeFolder(base);
    if (!runtime) {
        // A relative TMPDIR would name another folder in every working folder.
        const char* tmpdir = std::getenv("TMPDIR");
        base = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
    }
    // Trailing slashes are dropped, so "/tmp//" becomes "/tmp". A bare "/" becomes empty, so the
    // result starts with a single slash.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        base.clear();
    uid_t uid = ::getuid();
    std::string path = base + "/corvane-" + std::to_string(uid);
    // The folder is created for the owner alone. An existing one is accepted here and checked
    // below, since it may belong to someone else or be a link.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        NoteRefusal(path, runtime, errno);
        return ERROR_PATH_NOT_FOUND;
    }
    // Looked at without following a link, and the mode fixed through the same handle.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    struct stat st;
    // O_NOFOLLOW makes open fail on a link, and fstat checks the very folder that was opened,
    // including that it belongs to our uid.
    bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    // Looser or unusual permission bits on our own folder are tightened to 0700. If that fails,
    // the folder is refused.
    if (ours && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        ours = false;
        error = errno;
    }
    if (fd >= 0)
        ::close(fd);
    if (!ours) {
        NoteRefusal(path, runtime, error);
        return ERROR_ACCESS_DENIED;
    }
    // The result ends in a slash.
    folder = path + "/";
    return ERROR_SUCCESS;
}

// Reads to end of file, retrying reads interrupted by a signal. Any other read error gives false,
// with text holding what was read before it.
bool ReadAll(int fd, std::string& text) {
    text.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would never make progress, so it counts as failure, like an error.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace win32

template <typename Char, typename Text>
static DWORD ReturnTempPath(DWORD size, Char* buffer, const Text& text) {
    // When the buffer is null or too small, the size needed including the terminator is returned;
    // a 20-character folder asks for 21.
    if (text.size() + 1 > size || !buffer)
        return static_cast<DWORD>(text.size() + 1);
    return static_cast<DWORD>(win32::CopyTruncated(text, buffer, size));
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    std::string folder;
    if (DWORD error = win32::PrivateTempFolder(folder)) {
        SetLastError(error);
        return 0;
    }
    return ReturnTempPath(size, buffer, folder);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
    std::string folder;
    if (DWORD error = win32::PrivateTempFolder(folder)) {
        SetLastError(error);
        return 0;
    }
    // The W form measures the size in UTF-16 units of the converted path.
    return ReturnTempPath(size, buffer, win32::Utf8ToUtf16(folder));
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    return FillVersion(info, sizeof(OSVERSIONINFOA), sizeof(OSVERSIONINFOEXA));
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    return FillVersion(info, sizeof(OSVERSIONINFOW), sizeof(OSVERSIONINFOEXW));
}

namespace win32test {

void FreezeTickCount(DWORD value) {
    // The value is stored before the flag, so a reader that sees the flag set also sees the new
    // value.
    g_frozen_tick = value;
    g_tick_frozen = true;
}

void AdvanceTickCount(DWORD ms) {
    // Wraps modulo 2^32 like the real count, and matters only while the count is frozen.
    g_frozen_tick += ms;
}

void ThawTickCount() {
    g_tick_frozen = false;
}

void SetReportedVersion(DWORD major, DWORD minor, DWORD build, DWORD platform) {
    ReportedVersion& v = Version();
    v.major = major;
    v.minor = minor;
    v.build = build;
    v.platform = platform;
}

void ResetReportedVersion() {
    // Restores the values ReportedVersion starts with.
    SetReportedVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT);
}

}  // namespace win32test
