#include "ox_logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include "ox_engine.h"
#include "ox_message.h"
#include "ox_settings.h"
#include "ox_stream.h"
#include "ox_text.h"

namespace {

constexpr int kDefaultLimitKb = 30;
constexpr size_t kNameBytes = 2048;

// One instance for the library, closed when it unloads. Only the main thread writes.
struct LogFile {
    bool disabled = false;
    int limitKb = kDefaultLimitKb;
    std::string path;
    int fd = -1;
    ~LogFile() { Close(); }
    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};
LogFile g_file;

bool Open() {
    if (g_file.fd >= 0)
        return true;
    g_file.disabled = SettingsReadInt("", "LogFileDisabled", 0) != 0;
    if (g_file.disabled) {
        g_file.Close();
        return false;
    }
    char16_t name[kNameBytes / 2];
    if (SettingsReadStringW("", "LogFileFullName", name, kNameBytes) && name[0])
        g_file.path = OxNativePath(name);
    else
        g_file.path = OxDefaultLogFilePath();
    g_file.limitKb = SettingsReadInt("", "LogFileSizeKb", kDefaultLimitKb);
    if (g_file.path.empty())
        return false;
    g_file.fd = OxCreateFile(OxToWide(g_file.path).c_str(), 3, kOxOpenAlways);
    return g_file.fd >= 0;
}

bool ReadAt(int fd, off_t at, char* out, size_t n, size_t* got) {
    ssize_t r;
    do
        r = pread(fd, out, n, at);
    while (r < 0 && errno == EINTR);
    *got = r > 0 ? static_cast<size_t>(r) : 0;
    return r >= 0;
}

bool WriteAt(int fd, off_t at, const char* in, size_t n) {
    while (n > 0) {
        ssize_t w = pwrite(fd, in, n, at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        in += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

constexpr std::string_view kCutMark = "...\r\n";
// The piece a cut moves the kept lines down by; one piece holds the whole kept part at the
// default limit.
constexpr size_t kCopyPiece = 64 * 1024;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Makes room for n more bytes in a file of `size` bytes that would pass `limit` with them: the
// oldest lines go, so that the cut mark, the lines kept and the n bytes fill no more than three
// quarters of the limit, and the lines kept are whole ones. The kept part is copied down in one
// pass with large pieces; the quarter left free lets the lines after it append without a cut.
// The new size, or -1 when the file could not be read or written.
off_t DropOldest(int fd, off_t size, off_t n, off_t limit) {
    static char piece[kCopyPiece];
    const off_t room = limit / 4 * 3 - static_cast<off_t>(kCutMark.size()) - n;
    off_t from = room > 0 ? std::max<off_t>(size - room, 0) : size;
    // Whole lines only: the kept part starts after the first line end in it, unless it starts a
    // line already.
    if (from > 0 && from < size) {
        size_t got = 0;
        bool lineStart = false;
        if (!ReadAt(fd, from - 1, piece, 1, &got))
            return -1;
        lineStart = got == 1 && piece[0] == '\n';
        while (!lineStart && from < size) {
            if (!ReadAt(fd, from, piece, static_cast<size_t>(std::min<off_t>(size - from, kCopyPiece)), &got))
                return -1;
            if (got == 0)
                break;
            const void* end = std::memchr(piece, '\n', got);
            if (end) {
                from += static_cast<const char*>(end) - piece + 1;
                lineStart = true;
            } else {
                from += static_cast<off_t>(got);
            }
        }
        if (!lineStart)
            from = size;
    }
    if (!WriteAt(fd, 0, kCutMark.data(), kCutMark.size()))
        return -1;
    off_t to = static_cast<off_t>(kCutMark.size());
    while (from < size) {
        size_t got = 0;
        if (!ReadAt(fd, from, piece, static_cast<size_t>(std::min<off_t>(size - from, kCopyPiece)), &got))
            return -1;
        if (got == 0 || !WriteAt(fd, to, piece, got))
            break;
        from += static_cast<off_t>(got);
        to += static_cast<off_t>(got);
    }
    if (ftruncate(fd, to) != 0)
        return -1;
    return to;
}

std::string KindText(int kind) {
    static const int kKindTexts[4] = {1484, 1485, 1486, 1483};
    const char16_t* name = kind >= 0 && kind < 4 ? OxLanguageText(kKindTexts[kind]) : nullptr;
    std::string number = std::to_string(kind);
    return name ? OxToAnsi(name) + "(" + number + ") " : number + " ";
}

void WriteLine(std::string_view middle, const char16_t* text) {
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
    // The whole line in one append: a cut then never falls inside it.
    std::string line = stamp;
    line += ": ";
    line += middle;
    if (text)
        line += OxToAnsi(text);
    line += "\r\n";
    OxLogFileAppend(line);
}

}  // namespace

std::string OxDefaultLogFilePath() {
    std::string folder;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state && *state == '/')
        folder = state;
    else if (home && *home == '/')
        folder = std::string(home) + "/.local/state";
    else
        return {};
    folder += "/corvane";
    // Each level as needed; only our own folder gets the private mode.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), 0755);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return folder + "/Vistara log file.log";
}

int OxLogFileAppend(std::string_view bytes) {
    if (!Open())
        return 0;
    struct stat st;
    if (fstat(g_file.fd, &st) != 0)
        return 0;
    const off_t limit = static_cast<off_t>(g_file.limitKb > 0 ? g_file.limitKb : kDefaultLimitKb) * 1024;
    off_t size = st.st_size;
    const auto n = static_cast<off_t>(bytes.size());
    if (size + n <= limit)
        return WriteAt(g_file.fd, size, bytes.data(), bytes.size());
    // Text longer than the file may hold keeps its end, from the first whole character on.
    const auto fits = static_cast<size_t>(std::max<off_t>(limit - static_cast<off_t>(kCutMark.size()), 0));
    bool whole = true;
    if (bytes.size() > fits) {
        size_t skip = bytes.size() - fits;
        while (skip < bytes.size() && IsContinuation(static_cast<unsigned char>(bytes[skip])))
            ++skip;
        bytes.remove_prefix(skip);
        whole = false;
    }
    size = DropOldest(g_file.fd, size, static_cast<off_t>(bytes.size()), limit);
    if (size < 0)
        return 0;
    return WriteAt(g_file.fd, size, bytes.data(), bytes.size()) && whole;
}

void OxLogFileWriteBeginEnd(bool begin) { WriteLine(begin ? "Begin" : "End", nullptr); }

void OxLogFileWriteMessage(const ox_MESSAGE* entry) {
    if (g_file.disabled || !entry)
        return;
    WriteLine(KindText(entry->kind), entry->text ? entry->text : u"");
}

void OxLogFileClose() {
    g_file.Close();
    g_file.disabled = false;
}
