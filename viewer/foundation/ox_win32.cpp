#include "ox_win32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "ox_stream.h"
#include "ox_text.h"

HMODULE OxLoadLibraryEx(const char16_t* name, HANDLE reserved, DWORD flags) {
    return LoadLibraryExW(name, reserved, flags);
}

DWORD OxGetModuleFileName(HMODULE module, char16_t* buffer, DWORD n) {
    if (!buffer || n == 0)
        return 0;
    DWORD len = GetModuleFileNameW(module, buffer, n);
    return len < n ? len : static_cast<DWORD>(WStrLen(buffer));
}

UINT OxGetTempFileName(const char16_t* folder, const char16_t* prefix, UINT unique, char16_t* out) {
    if (out)
        out[0] = 0;
    if (!folder || !out)
        return 0;
    std::u16string base(folder);
    if (!base.empty() && base.back() != u'/' && base.back() != u'\\')
        base += u'/';
    base += std::u16string_view(prefix ? prefix : u"").substr(0, 3);
    auto nameFor = [&](UINT number) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X.tmp", number & 0xFFFF);
        return base + OxToWide(hex);
    };
    if (unique != 0) {
        OxCopyBounded(out, kOxPathChars, nameFor(unique));
        return unique;
    }
    // Like the system: numbers from a time-based start, the first free one taken exclusively.
    UINT start = static_cast<UINT>(std::time(nullptr) ^ getpid()) & 0xFFFF;
    for (UINT i = 0; i < 0xFFFF; ++i) {
        UINT number = (start + i) % 0xFFFF + 1;
        std::u16string name = nameFor(number);
        int fd = open(OxNativePath(name.c_str()).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            OxCopyBounded(out, kOxPathChars, name);
            return number;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

DWORD OxGetFileAttributes(const char16_t* name) {
    struct stat st;
    if (!name || !*name || stat(OxNativePath(name).c_str(), &st) != 0)
        return kOxInvalidFileAttributes;
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= kOxFileAttributeDirectory;
    if (!(st.st_mode & S_IWUSR))
        attributes |= kOxFileAttributeReadOnly;
    std::u16string_view path(name);
    size_t slash = path.find_last_of(u"/\\");
    std::u16string_view leaf = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    if (!leaf.empty() && leaf[0] == u'.' && leaf != u"." && leaf != u"..")
        attributes |= kOxFileAttributeHidden;
    return attributes ? attributes : kOxFileAttributeNormal;
}

int IsTextMenuItemType(UINT type) { return (type & (0x4 | 0x800)) == 0; }
