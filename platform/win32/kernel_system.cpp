// The thread's last error, the tick count, the temporary folder and the system version.
#include "winkernel.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel_internal.h"
#include "text_internal.h"
#include "win32_testing.h"

namespace {

thread_local DWORD t_last_error = 0;

std::atomic<bool> g_tick_frozen{false};
std::atomic<DWORD> g_frozen_tick{0};

struct ReportedVersion {
    std::atomic<DWORD> major{5}, minor{1}, build{2600}, platform{VER_PLATFORM_WIN32_NT};
};

ReportedVersion& Version() {
    static ReportedVersion version;
    return version;
}

template <typename Info>
BOOL FillVersion(Info* info, size_t plain_size, size_t ex_size) {
    if (!info || (info->dwOSVersionInfoSize != plain_size && info->dwOSVersionInfoSize != ex_size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    size_t size = info->dwOSVersionInfoSize;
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
    auto ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

namespace win32 {

DWORD PrivateTempFolder(std::string& folder) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        base.clear();
    uid_t uid = ::getuid();
    std::string path = base + "/corvane-" + std::to_string(uid);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return ERROR_PATH_NOT_FOUND;
    struct stat st;
    // lstat: a symbolic link planted under our name is refused, not followed.
    if (::lstat(path.c_str(), &st) != 0)
        return ERROR_PATH_NOT_FOUND;
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid)
        return ERROR_ACCESS_DENIED;
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return ERROR_ACCESS_DENIED;
    folder = path + "/";
    return ERROR_SUCCESS;
}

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
    g_frozen_tick = value;
    g_tick_frozen = true;
}

void AdvanceTickCount(DWORD ms) {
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
    SetReportedVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT);
}

}  // namespace win32test
