/*
 * Locates the exchange folder through the registry and works on the files in it only through one
 * open descriptor. The path helpers open a CvLWExchangeFolder (creating the folder with mode 0700
 * when it is missing) and close it before they return; an action that keeps the object reaches
 * each file with openat, fstatat, unlinkat or PathOf. The file helpers refuse links and anything
 * that is not a regular file of this user, and they report every failure through Fail as 0 plus an
 * optional message. Log files are written through savefile in the checked TSRALOG folder, named by
 * the CvLWLogId hash of the exchange file name.
 */
#include "CvLWPaths.h"

#include "CvCommon.h"
#include "savefile.h"
#include "windows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

int CvLWReadDirectoryValue(const char* value, std::string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kCvLWDirectoriesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    // Ask for the size first, so a value of any length is read whole rather than cut.
    DWORD size = 0;
    DWORD type = 0;
    // This first query, with no buffer, only learns the stored size.
    LSTATUS status = RegQueryValueExA(key, value, nullptr, &type, nullptr, &size);
    // The extra byte leaves room to add a terminator when the stored string has none. The buffer
    // is allocated even when the first query failed, and the function returns 0 right after.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return 0;
    // The clamp keeps the index inside the buffer whatever size the second query reports.
    buffer[std::min<size_t>(size, buffer.size() - 1)] = '\0';
    out->assign(buffer.data());  // a stored terminator ends the text
    return 1;
}

void CvLWTrimPath(std::string& text) {
    while (!text.empty() && (text.back() == '\\' || text.back() == '\n'))
        text.pop_back();
}

uint32_t CvLWLogId(const char* name) {
    uint32_t h = 0;
    for (const char* p = name ? name : ""; *p; ++p) {
        // Each byte is sign-extended, so 0xE9 contributes 0xFFFFFFE9 rather than 0xE9.
        const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
        h ^= b;
        // Rotates right by 9. For the name "A", h = 65 after the XOR; 65 >> 9 is 0 and 65 << 23 is
        // 545259520, which is the result.
        h = (h >> 9) | (h << 23);
    }
    return h;
}

// error may be null, in which case only 0 is returned.
static int Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return 0;
}

// The folder the registry names, trimmed and with '/' for '\\'; 0 with error set when none.
static int TempDirectoryName(std::string* out, std::string* error) {
    std::string folder;
    if (!CvLWReadDirectoryValue("Temp Directory", &folder))
        return Fail(error, "Unable to open temp directory key under <HKEY_CURRENT_USER> at <Temp Directory>");
    // For example, "C:\Temp\" loses its trailing backslash to CvLWTrimPath and then becomes
    // "C:/Temp".
    CvLWTrimPath(folder);
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    // Trailing slashes are dropped, but a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return Fail(error, "The temp directory value under <HKEY_CURRENT_USER> at <Temp Directory> is empty");
    *out = folder;
    return 1;
}

int CvLWGetTempDirectory(std::string* out, std::string* error) {
    // The folder is opened (and created when missing) only to check the rule. The destructor
    // closes it and just its name is returned.
    CvLWExchangeFolder folder;
    if (!folder.Open(error))
        return 0;
    *out = folder.Name();
    return 1;
}

int CvLWExchangeFolder::Open(std::string* error) {
    // Closing first means a failed reopen leaves nothing open, not the previous folder.
    Close();
    std::string name;
    if (!TempDirectoryName(&name, error))
        return 0;
    std::string why;
    const int fd = CvOpenPrivateFolder(name, "the exchange folder", /*create=*/true, &why);
    if (fd < 0)
        return Fail(error, why);
    fd_ = fd;
    name_ = name;
    return 1;
}

void CvLWExchangeFolder::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    name_.clear();
}

std::string CvLWExchangeFolder::PathOf(const std::string& name) const {
    // The kernel resolves this name to the open folder itself, not to whatever its name now names.
    return fd_ < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
}

int CvLWExchangeFolder::PrepareFile(const std::string& name, bool* created, std::string* error) const {
    *created = false;
    if (fd_ < 0)
        return Fail(error, "The exchange folder is not open");
    // O_EXCL tells a new file from an existing one. O_NOFOLLOW makes the open fail when the name
    // is a link.
    int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        *created = true;
    else if (errno == EEXIST)
        fd = ::openat(fd_, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "Unable to write " + NameOf(name) + ": " + std::strerror(errno));
    struct stat st;
    // Checks run on the opened descriptor, so they judge the object that was actually opened. The
    // mode is set only when it is a regular file owned by this user.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    const bool set = ours && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return set ? 1 : Fail(error, "Unable to write " + NameOf(name) + ": not a file of this user");
}

int CvLWExchangeFolder::ReadFile(const std::string& name, uint64_t limit, std::vector<uint8_t>* out,
                                 std::string* error) const {
    if (fd_ < 0)
        return Fail(error, "The exchange folder is not open");
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "Unable to read " + NameOf(name) + ": " + std::strerror(errno));
    struct stat st;
    std::vector<uint8_t> bytes;
    int ok = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail(error, "Unable to read " + NameOf(name) + ": not a regular file");
    } else if (static_cast<uint64_t>(st.st_size) > limit) {
        Fail(error, "Unable to read " + NameOf(name) + ": larger than " + std::to_string(limit) + " bytes");
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // Reading stops at the size fstat gave or when read returns 0 or -1. A file that shrank
        // meanwhile fails as "cut short"; bytes added after the fstat are not read.
        for (ssize_t n; got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0;)
            got += static_cast<size_t>(n);
        ok = got == bytes.size() ? 1 : Fail(error, "Unable to read " + NameOf(name) + ": cut short");
    }
    ::close(fd);
    if (ok)
        *out = std::move(bytes);
    return ok;
}

int CvLWExchangeFolder::RemoveFile(const std::string& name, std::string* error) const {
    if (fd_ < 0)
        return Fail(error, "The exchange folder is not open");
    // A name that is already missing counts as removed.
    if (::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT)
        return 1;
    return Fail(error, "failed remove of: [" + NameOf(name) + "], possibly read-only");
}

int CvLWGetLogDirectory(std::string* out, std::string* error) {
    std::string folder;
    if (!CvLWGetTempDirectory(&folder, error))
        return 0;
    *out = folder + "/TSRALOG";
    return 1;
}

// The exchange folder + "/" + name; an empty name gives the fallback in the private folder.
static int ExchangePath(const std::string& name, const char* fallback, std::string* out, std::string* error) {
    std::string mine;
    // When the private folder is not found, the fallback stands alone as a relative name.
    if (!CvPrivateFolder(&mine))
        mine.clear();
    *out = mine + fallback;
    if (name.empty())
        return 1;
    std::string folder;
    if (!CvLWGetTempDirectory(&folder, error))
        return 0;
    *out = folder + "/" + name;
    return 1;
}

int CvLWGetExchangeFilePath(const char* name, std::string* out, std::string* error) {
    return ExchangePath(name ? name : "", "maya.tsr", out, error);
}

int CvLWGetCorrespondenceFilePath(const char* name, std::string* out, std::string* error) {
    std::string cor = name ? name : "";
    if (!cor.empty()) {
        // For example, "scene.tsr" becomes "scene.cor" and "scene" becomes "scene.cor".
        const size_t dot = cor.rfind('.');
        if (dot != std::string::npos)
            cor.erase(dot);
        cor += ".cor";
    }
    return ExchangePath(cor, "maya.cor", out, error);
}

int CvLWOpenLogFile(uint32_t* id, const char* name, std::string* error) {
    CvLWExchangeFolder folder;
    return folder.Open(error) ? folder.WriteLogFile(id, name, error) : 0;
}

int CvLWExchangeFolder::WriteLogFile(uint32_t* id, const char* name, std::string* error) const {
    *id = CvLWLogId(name);
    if (fd_ < 0)
        return Fail(error, "The exchange folder is not open");
    const std::string logs = NameOf("TSRALOG");
    // An existing TSRALOG is accepted here; the open and checks that follow decide whether it is
    // usable.
    if (::mkdirat(fd_, "TSRALOG", 0700) != 0 && errno != EEXIST)
        return Fail(error, "Unable to create log file directory: " + logs + ": " + std::strerror(errno));
    // O_DIRECTORY with O_NOFOLLOW makes the open fail when TSRALOG is a file or a link.
    const int dir = ::openat(fd_, "TSRALOG", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return Fail(error, "The log file directory is not a folder: " + logs + ": " + std::strerror(errno));
    struct stat st;
    std::string why;
    if (::fstat(dir, &st) != 0)
        why = std::strerror(errno);
    else if (st.st_uid != ::geteuid())
        why = "it belongs to another user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = "it may be written by other users";
    if (!why.empty()) {
        ::close(dir);
        return Fail(error, "The log file directory is refused: " + logs + ": " + why);
    }
    const std::string file = std::to_string(*id) + ".log";
    const std::string shown = logs + "/" + file;
    // With AT_SYMLINK_NOFOLLOW a link at the name is seen as a link and refused. A missing file
    // makes fstatat fail and is fine.
    if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        ::close(dir);
        return Fail(error, "Failed to open log file: " + shown + ": not a regular file");
    }

    // Written beside the target and renamed (the one save rule, savefile.h), through the open log
    // folder: the application never reads half a line, and a link planted at the name is refused,
    // never followed.
    savefile::Options options;
    options.newMode = 0600;
    options.followLinks = false;
    // Because the save works relative to the open TSRALOG descriptor, renaming the folder
    // meanwhile does not redirect it.
    options.folder = dir;
    const std::string line = std::string(name ? name : "") + "\n";
    const int saved = savefile::SaveBytes(file, line.data(), line.size(), &why, options);
    ::close(dir);
    if (!saved)
        return Fail(error, "Failed to open log file: " + shown + ": " + why);
    return 1;
}

std::string CvLWPathListFile(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // Only a dot after the last slash starts an extension. "x/scene.tsr" gives "x/scene.tsrpaths",
    // while "C:/a.b/scene" gives "C:/a.b/scene.tsrpaths".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + ".tsrpaths";
}

int CvLWRemoveFile(const std::string& path, std::string* error) {
    const std::string list = CvLWPathListFile(path);
    // This unlinks by plain path, not through an open folder descriptor. ENOENT counts as success.
    if (::unlink(list.c_str()) == 0 || errno == ENOENT)
        return 1;
    return Fail(error, "failed remove of: [" + list + "], possibly read-only");
}
