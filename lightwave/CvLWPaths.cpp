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
    LSTATUS status = RegQueryValueExA(key, value, nullptr, &type, nullptr, &size);
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return 0;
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
        const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
        h ^= b;
        h = (h >> 9) | (h << 23);
    }
    return h;
}

static int Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return 0;
}

// A folder we may trust with the exchange: made (0700) when missing; else a folder (links are
// followed only when followLinks says so) of this user that others cannot write.
static int CheckFolder(const std::string& folder, bool followLinks, const char* what, std::string* error) {
    struct stat st;
    int rc = followLinks ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st);
    if (rc != 0 && errno == ENOENT) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return Fail(error, std::string("Unable to create ") + what + ": " + folder + ": " + std::strerror(errno));
        rc = ::lstat(folder.c_str(), &st);
    }
    if (rc != 0)
        return Fail(error, std::string("Unable to open ") + what + ": " + folder + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return Fail(error, std::string("The ") + what + " is not a folder: " + folder);
    if (st.st_uid != ::geteuid())
        return Fail(error, std::string("The ") + what + " belongs to another user: " + folder);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Fail(error, std::string("The ") + what + " may be written by other users: " + folder);
    return 1;
}

int CvLWGetTempDirectory(std::string* out, std::string* error) {
    std::string folder;
    if (!CvLWReadDirectoryValue("Temp Directory", &folder))
        return Fail(error, "Unable to open temp directory key under <HKEY_CURRENT_USER> at <Temp Directory>");
    CvLWTrimPath(folder);
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return Fail(error, "The temp directory value under <HKEY_CURRENT_USER> at <Temp Directory> is empty");
    if (!CheckFolder(folder, /*followLinks=*/true, "temp directory", error))
        return 0;
    *out = folder;
    return 1;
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
        const size_t dot = cor.rfind('.');
        if (dot != std::string::npos)
            cor.erase(dot);
        cor += ".cor";
    }
    return ExchangePath(cor, "maya.cor", out, error);
}

int CvLWOpenLogFile(uint32_t* id, const char* name, std::string* error) {
    std::string folder;
    if (!CvLWGetLogDirectory(&folder, error))
        return 0;
    *id = CvLWLogId(name);
    if (!CheckFolder(folder, /*followLinks=*/false, "log file directory", error))
        return 0;
    const std::string path = folder + "/" + std::to_string(*id) + ".log";
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Fail(error, "Failed to open log file: " + path + ": not a regular file");

    // Written beside the target and renamed (the one save rule, savefile.h): the application never
    // reads half a line, and a link planted at the name is refused, never followed.
    savefile::Options options;
    options.newMode = 0600;
    options.followLinks = false;
    const std::string line = std::string(name ? name : "") + "\n";
    std::string why;
    if (!savefile::SaveBytes(path, line.data(), line.size(), &why, options))
        return Fail(error, "Failed to open log file: " + path + ": " + why);
    return 1;
}

std::string CvLWPathListFile(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + ".tsrpaths";
}

int CvLWRemoveFile(const std::string& path, std::string* error) {
    const std::string list = CvLWPathListFile(path);
    if (::unlink(list.c_str()) == 0 || errno == ENOENT)
        return 1;
    return Fail(error, "failed remove of: [" + list + "], possibly read-only");
}
