#include "ox_logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool IsContinuation(int fd, off_t at) {
    char c = 0;
    size_t got = 0;
    return ReadAt(fd, at, &c, 1, &got) && got == 1 && (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Drops the first `excess` bytes, then marks the cut with "...". The cut moves on by the few bytes
// that keep the file valid UTF-8 after the mark.
void DropOldest(int fd, off_t size, off_t excess) {
    off_t cut = excess;
    while (cut + 3 < size && IsContinuation(fd, cut + 3))
        ++cut;
    off_t to = 0;
    if (cut < size) {
        char piece[1024];
        for (off_t from = cut;;) {
            size_t got = 0;
            if (!ReadAt(fd, from, piece, sizeof piece, &got) || got == 0 || !WriteAt(fd, to, piece, got))
                break;
            from += static_cast<off_t>(got);
            to += static_cast<off_t>(got);
            if (got < sizeof piece)
                break;
        }
    }
    if (ftruncate(fd, to) != 0)
        return;
    if (to > 0)
        WriteAt(fd, 0, "...", to < 3 ? static_cast<size_t>(to) : 3);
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
    // In pieces, each kept within the limit, as the file is read by people while it grows.
    OxLogFileAppend(stamp);
    OxLogFileAppend(": ");
    OxLogFileAppend(middle);
    if (text)
        OxLogFileAppend(OxToAnsi(text));
    OxLogFileAppend("\r\n");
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
    off_t limit = static_cast<off_t>(g_file.limitKb > 0 ? g_file.limitKb : kDefaultLimitKb) * 1024;
    off_t excess = st.st_size + static_cast<off_t>(bytes.size()) - limit;
    off_t size = st.st_size;
    if (excess > 0) {
        DropOldest(g_file.fd, size, excess);
        if (fstat(g_file.fd, &st) != 0)
            return 0;
        size = st.st_size;
    }
    return WriteAt(g_file.fd, size, bytes.data(), bytes.size());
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
