/*
 * Byte streams over files, movable memory blocks, resources and a sliding read window, plus the
 * path, temp-folder and file helpers they use, all built on POSIX calls. ox_STREAM builds
 * little-endian integers, count-prefixed strings, lines and CopyRange on the virtual Read, Write,
 * Seek and Tell of each kind. ox_FILE_STREAM collects small writes in a pending buffer that is
 * written out before any read, seek, truncation, flush or close; Tell and GetSize count those
 * pending bytes instead. ox_SAVE_FILE writes through a temporary whose own descriptor the stream
 * uses, and Commit places it; reasons for failure go to a per-thread last-save-error string.
 * ox_DIRSCAN lists a folder's entries through a case-blind wildcard mask.
 */
#include "ox_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ox_report.h"
#include "ox_text.h"
#include "ox_win32.h"
#include "windows.h"

// The count is stored as a 16-bit value, so a string holds at most 32767 units; wide strings store
// the count negated.
static constexpr int16_t kMaxStringUnits = 32767;

// ---- base stream

void ox_STREAM::ReportError(int code) {
    OxReportResourceError(code, GetFileName());
    // The error state makes the later integer and string reads return 0 or null.
    state_ = kOxStreamError;
}

int ox_STREAM::IsEOF() {
    int64_t size = GetSize(), pos = Tell();
    // An empty stream or a failed Tell counts as at the end.
    return size == 0 || pos < 0 || pos >= size;
}

int ox_STREAM::ReadLine(char* buffer, size_t size) {
    // Reads ahead size - 7 bytes and seeks back behind the line end it found.
    if (!buffer || size < 8) {
        if (buffer && size > 0)
            buffer[0] = 0;
        return 0;
    }
    int64_t p0 = Tell();
    // Reads size - 7 bytes, leaving room for the terminator.
    size_t n = Read(buffer, size - 7);
    if (n < 1) {
        buffer[0] = 0;
        state_ = kOxStreamError;
        return 0;
    }
    size_t i = 0;
    while (i < n && buffer[i] != '\r' && buffer[i] != '\n')
        ++i;
    // No line end in what was read: the whole chunk is returned and the stream stays behind it, so
    // a long line comes in pieces.
    if (i == n) {
        buffer[n] = 0;
        return static_cast<int>(n);
    }
    // Skips a run of the first end character, then a run of the other: "ab\r\n\r\ncd" yields "ab"
    // and stops at the second "\r", while "\n\n" is skipped at once, losing the blank line.
    char first = buffer[i], other = first == '\r' ? '\n' : '\r';
    size_t end = i;
    while (end < n && buffer[end] == first)
        ++end;
    while (end < n && buffer[end] == other)
        ++end;
    buffer[i] = 0;
    // Seeks back to just past the consumed line end, as more was read than the line needed.
    Seek(p0 + static_cast<int64_t>(end), 0);
    return static_cast<int>(i);
}

int ox_STREAM::WriteInt16(int16_t v) {
    auto u = static_cast<uint16_t>(v);
    // Little-endian: low byte first.
    unsigned char b[2] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8)};
    return Write(b, 2) == 2;
}

int ox_STREAM::WriteInt32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    unsigned char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(u >> (8 * i));
    return Write(b, 4) == 4;
}

int16_t ox_STREAM::ReadInt16() {
    if (state_ != kOxStreamOk)
        return 0;
    unsigned char b[2] = {0, 0};
    if (Read(b, 2) != 2)
        return 0;  // the bytes that were there make no value
    return static_cast<int16_t>(b[0] | (b[1] << 8));
}

int32_t ox_STREAM::ReadInt32() {
    if (state_ != kOxStreamOk)
        return 0;
    unsigned char b[4] = {0, 0, 0, 0};
    if (Read(b, 4) != 4)
        return 0;
    // b[3] is widened before the shift by 24 so the top bit cannot overflow an int.
    uint32_t u = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
    return static_cast<int32_t>(u);
}

// Written as a 16-bit count, then the bytes without a terminator; a null text writes the count 0
// alone.
int ox_STREAM::WriteString(const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > static_cast<size_t>(kMaxStringUnits)) {
        state_ = kOxStreamError;
        return 0;
    }
    if (!WriteInt16(static_cast<int16_t>(n)))
        return 0;
    return n == 0 || Write(text, n) == n;
}

int ox_STREAM::WriteStringW(const char16_t* text) {
    size_t n = WStrLen(text);
    if (n > static_cast<size_t>(kMaxStringUnits)) {
        state_ = kOxStreamError;
        return 0;
    }
    // A wide string stores its count negated, then each unit low byte first: u"hi" gives FE FF 68
    // 00 69 00.
    if (!WriteInt16(static_cast<int16_t>(-static_cast<int>(n))))
        return 0;
    std::string bytes;
    for (size_t i = 0; i < n; ++i) {
        bytes += static_cast<char>(text[i] & 0xFF);
        bytes += static_cast<char>(text[i] >> 8);
    }
    return n == 0 || Write(bytes.data(), bytes.size()) == bytes.size();
}

// Fails when the stream was already in error or the count's read failed.
bool ox_STREAM::ReadCount(int16_t* count) {
    if (state_ != kOxStreamOk)
        return false;
    *count = ReadInt16();
    return state_ == kOxStreamOk;
}

// Reads the whole payload of a string whose count was read: ANSI bytes or UTF-16 units.
bool ox_STREAM::ReadPayload(int16_t count, std::string* ansi, std::u16string* wide) {
    // The count's sign picks the form: -3 means 3 UTF-16 units in 6 bytes, 3 means 3 ANSI bytes.
    size_t units = count < 0 ? static_cast<size_t>(-count) : static_cast<size_t>(count);
    size_t bytes = count < 0 ? 2 * units : units;
    std::string raw(bytes, '\0');
    if (bytes > 0 && Read(raw.data(), bytes) != bytes)
        return false;
    // Either form is converted, so both ansi and wide are filled.
    if (count > 0) {
        *ansi = std::move(raw);
        *wide = OxToWide(*ansi);
    } else {
        wide->resize(units);
        for (size_t i = 0; i < units; ++i)
            (*wide)[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                               (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
        *ansi = OxToAnsi(*wide);
    }
    return true;
}

char16_t* ox_STREAM::ReadStringW() {
    int16_t count = 0;
    std::string ansi;
    std::u16string wide;
    // A zero count returns null, not an empty string.
    if (!ReadCount(&count) || count == 0 || !ReadPayload(count, &ansi, &wide))
        return nullptr;
    return DupStringW(wide.c_str());
}

char* ox_STREAM::ReadString() {
    int16_t count = 0;
    std::string ansi;
    std::u16string wide;
    if (!ReadCount(&count) || count == 0 || !ReadPayload(count, &ansi, &wide))
        return nullptr;
    return DupString(ansi.c_str());
}

// Answers the stored count with its sign, also when the read failed; the buffer is left empty
// then, and a longer string is cut by OxCopyBounded.
int ox_STREAM::ReadStringToBuffer(char* buffer, size_t size) {
    if (buffer && size > 0)
        buffer[0] = 0;
    int16_t count = 0;
    std::string ansi;
    std::u16string wide;
    if (!ReadCount(&count) || count == 0 || !ReadPayload(count, &ansi, &wide))
        return count;
    OxCopyBounded(buffer, size, ansi);
    return count;
}

int ox_STREAM::ReadStringToBufferW(char16_t* buffer, size_t size) {
    if (buffer && size > 0)
        buffer[0] = 0;
    int16_t count = 0;
    std::string ansi;
    std::u16string wide;
    if (!ReadCount(&count) || count == 0 || !ReadPayload(count, &ansi, &wide))
        return count < 0 ? -count : count;
    OxCopyBounded(buffer, size, wide);
    return count < 0 ? -count : count;
}

int ox_STREAM::WriteLine(const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > 0 && Write(text, n) != n)
        return 0;
    // A set lineEnd_ replaces the two-byte "\r\n" with that one character.
    if (lineEnd_)
        return Write(&lineEnd_, 1) == 1;
    return Write("\r\n", 2) == 2;
}

int ox_STREAM::WriteLineW(const char16_t* text) {
    // Each unit goes out as a 16-bit little-endian value, then CR and LF as two more, with no
    // count before them.
    size_t n = WStrLen(text);
    for (size_t i = 0; i < n; ++i)
        if (!WriteInt16(static_cast<int16_t>(text[i])))
            return 0;
    return WriteInt16(13) && WriteInt16(10);
}

// Copies count bytes from offset in 0x6000-byte chunks and answers how many the target accepted;
// it stops at a short read or once either stream leaves the Ok state.
int64_t ox_STREAM::CopyRange(ox_STREAM* target, int64_t offset, int64_t count) {
    constexpr size_t kChunk = 0x6000;
    if (!target || count <= 0)
        return 0;
    int64_t back = Tell();
    Seek(offset, 0);
    std::vector<unsigned char> chunk(kChunk);
    int64_t copied = 0;
    while (count > 0 && state_ == kOxStreamOk && target->ErrorState() == kOxStreamOk) {
        size_t want = count < static_cast<int64_t>(kChunk) ? static_cast<size_t>(count) : kChunk;
        size_t got = Read(chunk.data(), want);
        if (got == 0)
            break;
        copied += static_cast<int64_t>(target->Write(chunk.data(), got));
        count -= static_cast<int64_t>(got);
    }
    // The source's position is restored, also after a failure.
    Seek(back, 0);
    return copied;
}

// ---- paths and the private temporary folder

std::string OxNativePath(const char16_t* name) {
    // Backslashes become slashes, so Windows-style names reach POSIX calls.
    std::string path = OxToAnsi(name ? std::u16string_view(name) : std::u16string_view());
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::string OxPrivateTempFolder() {
    char folder[PATH_MAX];
    DWORD n = GetTempPathA(sizeof folder, folder);
    // Accepted only when it fits with room to spare; otherwise an empty folder, which callers
    // treat as none.
    return n > 0 && n < sizeof folder ? std::string(folder, n) : std::string();
}

int OxGetTempPath(size_t n, char16_t* buffer) {
    std::string folder = OxPrivateTempFolder();
    if (folder.empty() || !buffer || n == 0)
        return 0;
    return static_cast<int>(OxCopyBounded(buffer, n, OxToWide(folder)));
}

int IsExistingFolder(const char16_t* path) {
    DWORD attributes = OxGetFileAttributes(path);
    return attributes != kOxInvalidFileAttributes && (attributes & kOxFileAttributeDirectory) != 0;
}

FILETIME OxFileTimeOf(const struct stat& st) {
    // FILETIME counts 100 ns ticks since 1601: a modification time of 0 s gives
    // 116444736000000000.
    constexpr uint64_t kEpochDelta = 11644473600ull;  // seconds from 1601 to 1970
    uint64_t t = (static_cast<uint64_t>(st.st_mtim.tv_sec) + kEpochDelta) * 10000000ull +
                 static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
    // Low 32 bits first, then the high ones.
    return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Opens a regular file without blocking on FIFOs or devices; -1 for anything else.
static int OpenRegular(const std::string& path, int flags, mode_t perms) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; it is cleared again below once the file is
    // known to be regular.
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, perms);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Anything but a regular file fails with EINVAL.
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int OxCreateFile(const char16_t* name, int access, int disposition) {
    if (!name || !*name)
        return -1;
    // Access 3 is read-write, 2 write-only, any other value read-only.
    int flags = access == 3 ? O_RDWR : access == 2 ? O_WRONLY : O_RDONLY;
    // Without either disposition the file must already exist, as O_CREAT is not set.
    if (disposition == kOxCreateAlways)
        flags |= O_CREAT | O_TRUNC;
    else if (disposition == kOxOpenAlways)
        flags |= O_CREAT;
    return OpenRegular(OxNativePath(name), flags, 0666);
}

int OxFileExists(const char16_t* name) {
    struct stat st;
    // Only regular files count; folders and devices answer 0.
    return name && *name && stat(OxNativePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int OxDeleteFile(const char16_t* name) { return name && *name && unlink(OxNativePath(name).c_str()) == 0; }

int GetFileWriteTime(const char16_t* name, FILETIME* out) {
    struct stat st;
    if (!name || !*name || stat(OxNativePath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    if (out)
        *out = OxFileTimeOf(st);
    return 1;
}

// Each thread keeps its own reason for the last failed save.
static thread_local std::string t_lastSaveError;

const std::string& OxLastSaveError() { return t_lastSaveError; }

void OxSetSaveError(std::string reason) { t_lastSaveError = std::move(reason); }

ox_SAVE_FILE::ox_SAVE_FILE(const char16_t* target, uint32_t flags) {
    // Cleared at the start of each save, so a stale reason never survives a new attempt.
    t_lastSaveError.clear();
    if (!target || !*target) {
        t_lastSaveError = "no file name";
        return;
    }
    if (!save_.Begin(OxNativePath(target))) {
        t_lastSaveError = save_.Error();
        if (!(flags & kOxOpenQuiet))
            OxReportResourceError(kOxErrOpenFile, target);
        return;
    }
    // The stream writes through the temporary's own descriptor, never through its name.
    stream_ = std::make_unique<ox_FILE_STREAM>(fcntl(save_.Descriptor(), F_DUPFD_CLOEXEC, 0),
                                               OxToWide(save_.TemporaryPath()).c_str(),
                                               kOxOpenReadWrite | (flags & kOxOpenQuiet));
    if (!stream_->IsOpen()) {
        t_lastSaveError = OxToAnsi(target) + ": cannot be written";
        Discard();
        return;
    }
    stream_->SetShownName(target);  // writers name what they write beside it after the target
    stream_->MarkAsSave();
}

ox_SAVE_FILE::~ox_SAVE_FILE() { Discard(); }

int ox_FILE_STREAM::SaveTargetWritten(bool ask) {
    // Streams that are not saves answer 0; others answer 1, and ask false also marks the target as
    // placed.
    if (save_ == SaveState::kNone)
        return 0;
    if (!ask)
        save_ = SaveState::kPlaced;
    return 1;
}

void ox_SAVE_FILE::Discard() {
    stream_.reset();
    save_.Discard();
}

int ox_SAVE_FILE::Commit() {
    // When the stream reports the target already written, the temporary is discarded and the save
    // counts as done.
    if (stream_ && stream_->TargetWritten()) {
        Discard();
        return 1;
    }
    // Any flush refusal, error state or earlier dropped write discards the temporary and fails the
    // save.
    if (!save_.Active() || !stream_ || !stream_->FlushWrites() || stream_->ErrorState() != kOxStreamOk ||
        stream_->WriteFailed()) {
        t_lastSaveError = save_.Target() + ": the data could not be written";
        Discard();
        return 0;
    }
    // The stream is released before the temporary is committed.
    stream_.reset();
    if (save_.Commit())
        return 1;
    t_lastSaveError = save_.Error();
    return 0;
}

int OxCopyFile(const char16_t* source, const char16_t* target) {
    ox_FILE_STREAM in(source, kOxOpenRead | kOxOpenQuiet);
    if (!in.IsOpen() || !target || !*target) {
        t_lastSaveError = OxToAnsi(source ? source : u"") + ": cannot be read";
        return 0;
    }
    // Written beside the target and renamed, so a failed copy never leaves half a file.
    ox_SAVE_FILE out(target, kOxOpenQuiet);
    if (!out.Stream())
        return 0;
    int64_t size = in.GetSize();
    // A short copy is blamed on the target when its stream recorded a failed write, else on the
    // source.
    if (in.CopyRange(out.Stream(), 0, size) != size) {
        t_lastSaveError = out.Stream()->WriteFailed() ? OxToAnsi(target) + ": the data could not be written"
                                                      : OxToAnsi(source) + ": cannot be read whole";
        return 0;
    }
    return out.Commit();
}

static bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

template <typename Ch>
static int FolderOf(const Ch* path, Ch* out, size_t n) {
    // Cuts at the last separator: "a/b/c.txt" gives "a/b" and 1, "c.txt" and "/c.txt" give an
    // empty folder and 0.
    std::basic_string_view<Ch> p = path ? std::basic_string_view<Ch>(path) : std::basic_string_view<Ch>();
    size_t cut = p.size();
    while (cut > 0 && !IsSeparator(static_cast<char16_t>(p[cut - 1])))
        --cut;
    if (cut <= 1) {  // no separator, or only one at position 0
        OxCopyBounded(out, n, std::basic_string_view<Ch>());
        return 0;
    }
    OxCopyBounded(out, n, p.substr(0, cut - 1));
    return 1;
}

int GetFolderOfPath(const char* path, char* out, size_t n) { return FolderOf(path, out, n); }
int GetFolderOfPathW(const char16_t* path, char16_t* out, size_t n) { return FolderOf(path, out, n); }

template <typename Ch>
static void AppendSeparator(Ch* path, size_t n) {
    if (!path || !*path)
        return;
    size_t len = 0;
    while (len < n && path[len])
        ++len;
    if (len + 1 >= n || IsSeparator(static_cast<char16_t>(path[len - 1])))
        return;
    path[len] = '/';
    path[len + 1] = 0;
}

void AppendBackslash(char* path, size_t n) { AppendSeparator(path, n); }
void AppendBackslashW(char16_t* path, size_t n) { AppendSeparator(path, n); }

// Answers 0 for empty or drive-relative paths, 1 for absolute and 2 for relative: "C:/x" gives 1,
// "C:x" 0, "\\\\srv" 1, "ab" and "C:" 2; leading spaces and tabs are skipped.
int OxPathKind(const char16_t* path) {
    if (!path)
        return 0;
    while (*path == u' ' || *path == u'\t')
        ++path;
    std::u16string_view p(path);
    if (p.empty())
        return 0;
    if (p[0] == u'/')
        return 1;  // absolute on this platform
    if (p.size() <= 2)
        return 2;
    size_t colon = p.find(u':');
    if (colon != std::u16string_view::npos)
        return colon + 1 < p.size() && IsSeparator(p[colon + 1]) ? 1 : 0;
    return p[0] == u'\\' && p[1] == u'\\' ? 1 : 2;
}

// Slashes are made uniform, the base gets a trailing '/', and each leading "../" drops one folder:
// base "a/b/c" with "../d" gives "a/b/d"; "../" elsewhere and "./" are kept as written.
int ResolveRelativePath(const char16_t* base, const char16_t* relative, char16_t* out, size_t n) {
    if (out && n > 0)
        out[0] = 0;
    if (!relative || !*relative || !out || n == 0)
        return 0;
    std::u16string rel(relative), result(base ? base : u"");
    for (char16_t& c : rel)
        if (c == u'\\')
            c = u'/';
    for (char16_t& c : result)
        if (c == u'\\')
            c = u'/';
    if (result.empty() || result.back() != u'/')
        result += u'/';
    while (rel.compare(0, 3, u"../") == 0) {
        rel.erase(0, 3);
        // Cut after the separator before the final one; one at position 0 stays, and without an
        // earlier one nothing is cut (a drive root such as "C:/" stays).
        size_t prev = result.size() >= 2 ? result.rfind(u'/', result.size() - 2) : std::u16string::npos;
        if (prev != std::u16string::npos)
            result.erase(prev + 1);
    }
    result += rel;
    OxCopyBounded(out, n, result);
    return 1;
}

// ---- file stream

ox_FILE_STREAM::ox_FILE_STREAM(const char16_t* name, uint32_t mode) : mode_(mode) {
    // A null name makes a fresh temporary in the private folder, marked for deletion when the
    // stream ends unless kOxOpenKeepTemp is set.
    if (!name) {
        std::string folder = OxPrivateTempFolder();
        std::string path = folder + "oxdXXXXXX";
        fd_ = folder.empty() ? -1 : mkstemp(path.data());  // O_EXCL, mode 0600
        if (fd_ >= 0) {
            fcntl(fd_, F_SETFD, FD_CLOEXEC);
            name_ = OxToWide(path);
            temporary_ = true;
            return;
        }
    } else {
        name_ = name;
        // The mode picks access 1, 2 or 3 for OxCreateFile; only kOxOpenCreate creates or
        // truncates, and larger modes open nothing.
        static const int kAccess[4] = {1, 2, 3, 3};
        uint32_t m = mode & kOxOpenModeMask;
        if (m <= kOxOpenCreate && !name_.empty())
            fd_ = OxCreateFile(name, kAccess[m], m == kOxOpenCreate ? kOxCreateAlways : kOxOpenExisting);
        if (fd_ >= 0)
            return;
    }
    state_ = kOxStreamError;
    if (!(mode & kOxOpenQuiet))
        OxReportResourceError(kOxErrOpenFile, GetFileName());
}

ox_FILE_STREAM::ox_FILE_STREAM(int descriptor, const char16_t* name, uint32_t mode)
    : fd_(descriptor), name_(name ? name : u""), mode_(mode) {
    // A negative descriptor leaves the stream in error.
    if (fd_ >= 0)
        return;
    state_ = kOxStreamError;
    if (!(mode & kOxOpenQuiet))
        OxReportResourceError(kOxErrOpenFile, GetFileName());
}

ox_FILE_STREAM::~ox_FILE_STREAM() {
    Close();
    // The temporary is removed by name after its descriptor is closed.
    if (temporary_ && !(mode_ & kOxOpenKeepTemp))
        unlink(OxNativePath(name_.c_str()).c_str());
}

int ox_FILE_STREAM::Close() {
    if (fd_ >= 0) {
        // A refusal here is recorded in WriteFailed, which the answer reads.
        (void)FlushWrites();
        // A file system may report a write it could not place only when the file is closed.
        if (close(fd_) != 0 && writable_ > 0)
            writeFailed_ = true;
    }
    fd_ = -1;
    // Answers 0 when any write failed during the stream's life, not only at close.
    return writeFailed_ ? 0 : 1;
}

void ox_FILE_STREAM::ReportError(int code) {
    OxReportResourceError(code, GetFileName());
    state_ = kOxStreamError;
}

// Pending bytes are written, then the file's data is synced.
int ox_FILE_STREAM::Flush() { return FlushWrites() && fd_ >= 0 && fdatasync(fd_) == 0; }

int64_t ox_FILE_STREAM::Tell() {
    // Pending bytes are not written here; they are counted instead.
    off_t pos = fd_ >= 0 ? lseek(fd_, 0, SEEK_CUR) : -1;
    if (pos < 0) {
        ReportError(kOxErrFileIo);
        return 0;
    }
    // lseek at 100 with 20 bytes pending answers 120; a failure reports, sets the error and
    // answers 0.
    return pos + static_cast<off_t>(pendingBytes_);
}

int64_t ox_FILE_STREAM::GetSize() {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0)
        return 0;
    // With nothing pending the file's size is the answer.
    if (pendingBytes_ == 0)
        return st.st_size;
    // The buffered bytes land at the offset, possibly past the end.
    const off_t pos = lseek(fd_, 0, SEEK_CUR);
    const off_t end = pos < 0 ? st.st_size : pos + static_cast<off_t>(pendingBytes_);
    return end > st.st_size ? end : st.st_size;
}

int64_t ox_FILE_STREAM::Seek(int64_t offset, int origin) {
    (void)FlushWrites();  // a refusal sets the state; a seek from the start may clear it, WriteFailed stays
    static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Origins 0, 1 and 2 map to start, current and end; any other origin fails.
    off_t pos = fd_ >= 0 && origin >= 0 && origin <= 2 ? lseek(fd_, offset, kWhence[origin]) : -1;
    // A seek from the start that lands elsewhere also fails.
    if (pos < 0 || (origin == 0 && pos != offset)) {
        ReportError(kOxErrFileIo);
        return -1;
    }
    // Only a seek from the start clears an earlier short read or error.
    if (origin == 0)
        state_ = kOxStreamOk;
    return pos;
}

// Truncates at the current position after the pending bytes are out; a failure marks both the
// state and WriteFailed.
int ox_FILE_STREAM::SetEnd() {
    if (!FlushWrites())
        return 0;
    off_t pos = fd_ >= 0 ? lseek(fd_, 0, SEEK_CUR) : -1;
    if (pos < 0 || ftruncate(fd_, pos) != 0) {
        state_ = kOxStreamSetEndFailed;
        writeFailed_ = true;
        return 0;
    }
    return 1;
}

size_t ox_FILE_STREAM::Read(void* buffer, size_t n) {
    auto* out = static_cast<unsigned char*>(buffer);
    if (pendingBytes_ > 0)
        (void)FlushWrites();  // a refusal sets the state, which the check below meets
    // A stream in any error state zero-fills the whole buffer and reads nothing.
    if (state_ != kOxStreamOk || fd_ < 0) {
        if (out && n > 0)
            std::memset(out, 0, n);
        return 0;
    }
    size_t got = 0;
    // Partial reads and EINTR are retried until n bytes arrive or the file ends.
    while (got < n) {
        ssize_t r = read(fd_, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    // A short read zero-fills the rest and sets kOxStreamShort, which blocks further reads until a
    // seek from the start.
    if (got < n) {
        state_ = kOxStreamShort;
        std::memset(out + got, 0, n - got);
    }
    return got;
}

size_t ox_FILE_STREAM::Write(const void* buffer, size_t n) {
    if (n == 0)
        return 0;
    if (state_ != kOxStreamOk) {
        writeFailed_ = true;  // the bytes are dropped: the file would miss them
        return 0;
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    // -1 means not yet known; the descriptor's access mode decides once.
    if (writable_ < 0)
        writable_ = fd_ >= 0 && (fcntl(fd_, F_GETFL) & O_ACCMODE) != O_RDONLY ? 1 : 0;
    if (!writable_)
        return WriteThrough(in, n);  // refused at once, as it always was
    // Bytes that do not fit behind the pending ones flush those first; every path below writes
    // only after earlier pending bytes are out, so the file keeps call order.
    if (pendingBytes_ + n > kWriteBuffer && !FlushWrites())
        return 0;
    if (n >= kWriteBuffer)
        return WriteThrough(in, n);  // large writes go straight to the file
    // The buffer is allocated on first use; if that fails, the bytes go straight to the file.
    if (!pending_) {
        pending_.reset(new (std::nothrow) unsigned char[kWriteBuffer]);
        if (!pending_)
            return WriteThrough(in, n);
    }
    std::memcpy(pending_.get() + pendingBytes_, in, n);
    pendingBytes_ += n;
    return n;
}

int ox_FILE_STREAM::FlushWrites() {
    if (pendingBytes_ == 0)
        return 1;
    const size_t n = pendingBytes_;
    // Zeroed before writing, so a refused flush is not retried with the same bytes; WriteThrough
    // marks the loss in writeFailed_.
    pendingBytes_ = 0;
    return WriteThrough(pending_.get(), n) == n ? 1 : 0;
}

// Loops over partial writes and EINTR; on failure a read-only stream on a named file answers 0
// with kOxStreamWriteReadOnly, any other answers the bytes placed with kOxStreamShort.
size_t ox_FILE_STREAM::WriteThrough(const unsigned char* in, size_t n) {
    size_t put = 0;
    while (fd_ >= 0 && put < n) {
        ssize_t w = write(fd_, in + put, n - put);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        put += static_cast<size_t>(w);
    }
    if (put == n)
        return n;
    writeFailed_ = true;
    if ((mode_ & kOxOpenModeMask) == kOxOpenRead && !temporary_) {
        OxReportResourceError(kOxErrWriteDisk, GetFileName());
        state_ = kOxStreamWriteReadOnly;
        return 0;
    }
    OxReportResourceError(kOxErrWriteFile, GetFileName());
    state_ = kOxStreamShort;
    return put;
}

// ---- memory stream

ox_MEMORY_STREAM::ox_MEMORY_STREAM() : ox_MEMORY_STREAM(true, GlobalAlloc(GMEM_MOVEABLE, kInitialSize)) {}

ox_MEMORY_STREAM::ox_MEMORY_STREAM(bool owns, HGLOBAL block) : handle_(block), owns_(owns) {
    // The block stays locked for the stream's whole life; a failure leaves data_ null, so writes
    // fail.
    data_ = block ? static_cast<unsigned char*>(GlobalLock(block)) : nullptr;
    if (!data_) {
        OxReportResourceError(kOxErrBadGlobalMemory);
        return;
    }
    capacity_ = GlobalSize(block);
}

std::unique_ptr<ox_MEMORY_STREAM> ox_MEMORY_STREAM::FromHandle(HGLOBAL block) {
    std::unique_ptr<ox_MEMORY_STREAM> stream(new (std::nothrow) ox_MEMORY_STREAM(false, block));
    // The whole block counts as content, and the caller keeps ownership.
    if (stream)
        stream->size_ = stream->capacity_;
    return stream;
}

ox_MEMORY_STREAM::ox_MEMORY_STREAM(const void* data, size_t size)
    : view_(static_cast<const unsigned char*>(data)), size_(data ? size : 0), capacity_(size_) {
    if (!data)
        state_ = kOxStreamError;
}

ox_MEMORY_STREAM::ox_MEMORY_STREAM(HMODULE module, const char16_t* name, const char16_t* type) {
    HRSRC found = FindResourceW(module, name, type);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    // The resource is viewed in place and never freed by the stream.
    view_ = loaded ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
    if (!view_) {
        state_ = kOxStreamError;
        return;
    }
    size_ = capacity_ = SizeofResource(module, found);
}

void ox_MEMORY_STREAM::Unlock() {
    if (data_ && handle_)
        GlobalUnlock(handle_);
    data_ = nullptr;
}

ox_MEMORY_STREAM::~ox_MEMORY_STREAM() {
    Unlock();
    // A caller's block stays the caller's, whatever happened to the stream.
    if (owns_ && handle_)
        GlobalFree(handle_);
}

// Hands the block to the caller: the stream becomes empty and frees nothing later.
HGLOBAL ox_MEMORY_STREAM::TakeHandle() {
    Unlock();
    HGLOBAL block = handle_;
    handle_ = nullptr;
    owns_ = false;
    size_ = position_ = capacity_ = 0;
    return block;
}

void ox_MEMORY_STREAM::ReportError(int code) {
    // Beyond the base behaviour, the stream is emptied and its view dropped.
    ox_STREAM::ReportError(code);
    Unlock();
    view_ = nullptr;
    size_ = position_ = capacity_ = 0;
}

int64_t ox_MEMORY_STREAM::Seek(int64_t offset, int origin) {
    // Seeking to exactly size_ is allowed, past it not; a successful seek clears the state.
    int64_t target = offset + (origin == 1 ? static_cast<int64_t>(position_) : origin == 2 ? static_cast<int64_t>(size_) : 0);
    if (origin < 0 || origin > 2 || target < 0 || target > static_cast<int64_t>(size_))
        return -1;
    state_ = kOxStreamOk;
    position_ = static_cast<size_t>(target);
    return target;
}

// Re-sizes the locked block; on failure the old block stays locked and in use.
static bool Resize(HGLOBAL* handle, unsigned char** data, size_t bytes) {
    GlobalUnlock(*handle);
    HGLOBAL resized = GlobalReAlloc(*handle, bytes, GMEM_MOVEABLE);
    if (resized)
        *handle = resized;
    *data = static_cast<unsigned char*>(GlobalLock(*handle));
    // Fails if either the re-size or the new lock failed.
    return resized != nullptr && *data != nullptr;
}

int ox_MEMORY_STREAM::SetEnd() {
    if (!data_)
        return 0;
    size_ = position_;
    // The size always follows the position; the block shrinks only for a non-empty stream, and a
    // failed shrink still answers 1.
    if (size_ != 0 && Resize(&handle_, &data_, size_))
        capacity_ = size_;
    return 1;
}

int ox_MEMORY_STREAM::Reserve(size_t end) {
    if (!data_)
        return 0;
    if (end <= capacity_)
        return 1;
    // Keeps the doublings and steps below from overflowing size_t.
    if (end > SIZE_MAX / 2 - kGrowStep)
        return 0;
    // The next multiple of the step above end, but at least twice the capacity (rounded up to the
    // step): a stream written in many small pieces is copied O(size) bytes in all, not O(size^2).
    const size_t doubled = (2 * capacity_ + kGrowStep - 1) / kGrowStep * kGrowStep;
    const size_t grown = std::max((end / kGrowStep + 1) * kGrowStep, doubled);
    if (!Resize(&handle_, &data_, grown)) {
        if (!data_)  // not even the old block could be locked again: drop the view
            size_ = position_ = capacity_ = 0;
        return 0;
    }
    capacity_ = grown;
    return 1;
}

size_t ox_MEMORY_STREAM::Read(void* buffer, size_t n) {
    auto* out = static_cast<unsigned char*>(buffer);
    if (!out || n == 0)
        return 0;
    const unsigned char* bytes = Bytes();
    // Bytes left from the position; 0 when it stands at or past the end.
    size_t left = position_ < size_ ? size_ - position_ : 0;
    if (state_ != kOxStreamOk || !bytes || left == 0) {
        std::memset(out, 0, n);
        if (state_ == kOxStreamOk)
            state_ = kOxStreamShort;  // a read past the end, as a file stream marks it
        return 0;
    }
    size_t got = n < left ? n : left;
    std::memcpy(out, bytes + position_, got);
    if (got < n) {
        std::memset(out + got, 0, n - got);
        state_ = kOxStreamShort;
    }
    position_ += got;
    return got;
}

size_t ox_MEMORY_STREAM::Write(const void* buffer, size_t n) {
    if (!buffer || n == 0)
        return 0;
    if (state_ != kOxStreamOk || !data_) {
        writeFailed_ = true;
        return 0;
    }
    // Refuses when position + n would overflow; the state then blocks later writes.
    if (n > SIZE_MAX - position_ || !Reserve(position_ + n)) {
        writeFailed_ = true;
        state_ = kOxStreamError;
        OxReportResourceError(kOxErrBadGlobalMemory);
        return 0;
    }
    std::memcpy(data_ + position_, buffer, n);
    position_ += n;
    // Writing past the end extends the content; writing inside it overwrites.
    if (position_ > size_)
        size_ = position_;
    return n;
}

int ox_MEMORY_STREAM::ReadLine(char* buffer, size_t size) {
    if (!buffer || size < 2) {
        if (buffer && size > 0)
            buffer[0] = 0;
        return 0;
    }
    const unsigned char* bytes = Bytes();
    // Reading at the end sets the error state rather than kOxStreamShort.
    if (!bytes || position_ >= size_) {
        buffer[0] = 0;
        state_ = kOxStreamError;
        return 0;
    }
    size_t left = size_ - position_;
    // At most size - 1 bytes are scanned, so the line and its terminator fit.
    size_t scan = left < size - 1 ? left : size - 1;
    const unsigned char* p = bytes + position_;
    size_t len = 0;
    while (len < scan && p[len] != '\r' && p[len] != '\n')
        ++len;
    if (len == scan && scan == size - 1) {
        // No line end within the buffer: hand over size - 2 bytes and go on from there next time.
        len = size - 2;
        std::memcpy(buffer, p, len);
        buffer[len] = 0;
        position_ += len;
        return static_cast<int>(len);
    }
    std::memcpy(buffer, p, len);
    buffer[len] = 0;
    size_t end = len;
    // The line end is skipped as in ox_STREAM::ReadLine: a run of the first character, then of the
    // other; a last line without one is returned whole.
    if (end < left) {
        unsigned char first = p[end], other = first == '\r' ? '\n' : '\r';
        while (end < left && p[end] == first)
            ++end;
        while (end < left && p[end] == other)
            ++end;
    }
    position_ += end;
    return static_cast<int>(len);
}

// ---- buffered stream

ox_BUFFERED_STREAM::ox_BUFFERED_STREAM(ox_STREAM* inner, size_t window)
    : inner_(inner), windowSize_(window < 2 ? 2 : window), window_(windowSize_) {
    if (!inner_) {
        state_ = kOxStreamError;
        return;
    }
    // Starts at the inner stream's position and size, with the first window read from 0.
    position_ = inner_->Tell();
    total_ = inner_->GetSize();
    LoadWindow(0);
    // A position past the end puts the offset at the window's end, so reads return nothing.
    if (position_ >= 0 && position_ < static_cast<int64_t>(windowLength_))
        offset_ = static_cast<size_t>(position_);
    else if (position_ >= 0 && position_ < total_)
        SetPosition(position_);
    else
        offset_ = windowLength_;
}

void ox_BUFFERED_STREAM::LoadWindow(int64_t start) {
    inner_->Seek(start, 0);
    inner_->Read(window_.data(), windowSize_);
    windowStart_ = start;
    int64_t left = total_ - start;
    // The length comes from total_, not from how many bytes the read brought.
    windowLength_ = left < 0 ? 0 : left < static_cast<int64_t>(windowSize_) ? static_cast<size_t>(left) : windowSize_;
}

void ox_BUFFERED_STREAM::SetPosition(int64_t p) {
    // Outside the window, the new start is half * (p / half - 1), at least 0: with an 8-byte
    // window and p = 13, the window covers 8 to 15 and p sits at offset 5.
    if (p < windowStart_ || p >= windowStart_ + static_cast<int64_t>(windowLength_)) {
        if (p < 0 || p >= total_) {
            state_ = kOxStreamError;
            return;
        }
        int64_t half = static_cast<int64_t>(windowSize_ / 2);
        int64_t c = half * (p / half - 1);
        if (c < 0)
            c = 0;
        // Moving forward by exactly half of a full window keeps its upper half: at 0 to 7 with p =
        // 9, bytes 4 to 7 move down and 8 to 11 are read behind them.
        if (c == windowStart_ + half && windowLength_ == windowSize_) {
            // Slide by half a window: keep the upper part, read the next half behind it.
            size_t keep = windowSize_ - static_cast<size_t>(half);
            std::memmove(window_.data(), window_.data() + half, keep);
            inner_->Seek(windowStart_ + static_cast<int64_t>(windowSize_), 0);
            inner_->Read(window_.data() + keep, static_cast<size_t>(half));
            windowStart_ = c;
            int64_t left = total_ - c;
            windowLength_ = left < static_cast<int64_t>(windowSize_) ? static_cast<size_t>(left) : windowSize_;
        } else {
            LoadWindow(c);
        }
    }
    // Any successful positioning clears the state.
    state_ = kOxStreamOk;
    offset_ = static_cast<size_t>(p - windowStart_);
    position_ = p;
}

size_t ox_BUFFERED_STREAM::Write(const void*, size_t n) {
    if (n == 0)
        return 0;
    // The bytes go nowhere: a save written through the window must not pass for whole.
    writeFailed_ = true;
    if (state_ == kOxStreamOk)
        state_ = kOxStreamShort;
    if (inner_)
        inner_->MarkWriteFailed();
    return 0;
}

int64_t ox_BUFFERED_STREAM::Seek(int64_t offset, int origin) {
    int64_t target = offset + (origin == 1 ? position_ : origin == 2 ? total_ : 0);
    // A target outside [0, total_] is ignored; either way the current position is answered.
    if (target >= 0 && target <= total_)
        SetPosition(target);
    return position_;
}

size_t ox_BUFFERED_STREAM::Read(void* buffer, size_t n) {
    if (!buffer || n == 0)
        return 0;
    if (!inner_ || position_ < 0 || position_ >= total_) {
        if (state_ == kOxStreamOk)
            state_ = kOxStreamShort;
        return 0;
    }
    // A read running past a full window moves it ahead and back, so the window starts up to one
    // half below the position: at 6 with 4 wanted in an 8-byte window it slides to 4 to 11; reads
    // longer than the window still get only what it holds.
    if (offset_ + n > windowLength_ && windowLength_ == windowSize_) {
        int64_t here = position_;
        int64_t ahead = position_ + static_cast<int64_t>(n);
        SetPosition(ahead < total_ ? ahead : total_ - 1);
        SetPosition(here);
    }
    size_t avail = windowLength_ > offset_ ? windowLength_ - offset_ : 0;
    size_t got = n < avail ? n : avail;
    if (got > 0)
        std::memcpy(buffer, window_.data() + offset_, got);
    offset_ += got;
    position_ += static_cast<int64_t>(got);
    if (got < n && state_ == kOxStreamOk)
        state_ = kOxStreamShort;
    return got;
}

// ---- directory scan

// Windows wildcard match, without case: '*' any run, '?' one character.
static bool MatchMask(std::u16string_view name, std::u16string_view mask) {
    // Greedy matching that backtracks to the last '*': "*.txt" matches "a.TXT", and trailing stars
    // match nothing.
    size_t n = 0, m = 0, starM = std::u16string_view::npos, starN = 0;
    auto same = [](char16_t a, char16_t b) {
        char16_t x[2] = {a, 0}, y[2] = {b, 0};
        return WStrCompareNoCase(x, y) == 0;
    };
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == u'?' || (mask[m] != u'*' && same(mask[m], name[n])))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (starM != std::u16string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

ox_DIRSCAN::ox_DIRSCAN(const char16_t* folder, const char16_t* mask, int options)
    : folder_(folder ? folder : u""), mask_(mask ? mask : u""), options_(options) {}

ox_DIRSCAN::~ox_DIRSCAN() {
    if (dir_)
        closedir(static_cast<DIR*>(dir_));
}

int ox_DIRSCAN::Next() {
    if (ended_)
        return 0;
    // The folder is opened on the first call; if that fails, the scan ends at once.
    if (!started_) {
        started_ = true;
        dir_ = opendir(OxNativePath(folder_.c_str()).c_str());
    }
    if (!dir_) {
        ended_ = true;
        name_.clear();
        return 0;
    }
    std::string base = OxNativePath(folder_.c_str());
    if (!base.empty() && base.back() != '/')
        base += '/';
    while (dirent* e = readdir(static_cast<DIR*>(dir_))) {
        if (e->d_name[0] == '.')  // ".", ".." and hidden entries
            continue;
        std::u16string name = OxToWide(e->d_name);
        // An empty mask lets every entry through.
        if (!mask_.empty() && !MatchMask(name, mask_))
            continue;
        struct stat st;
        // stat follows links; entries it cannot read, and anything but folders and regular files,
        // are skipped.
        if (stat((base + e->d_name).c_str(), &st) != 0)
            continue;
        bool folder = S_ISDIR(st.st_mode);
        if (!folder && !S_ISREG(st.st_mode))
            continue;
        // Option bit 2 takes both kinds, else bit 1 takes folders only, else files only.
        bool wanted = (options_ & 2) ? true : (options_ & 1) ? folder : !folder;
        if (!wanted)
            continue;
        name_ = std::move(name);
        isFolder_ = folder;
        size_ = static_cast<uint64_t>(st.st_size);
        writeTime_ = OxFileTimeOf(st);
        return 1;
    }
    // Once ended, later calls answer 0 without reading.
    ended_ = true;
    name_.clear();
    return 0;
}

void ox_DIRSCAN::GetFullPath(char16_t* out, size_t n) const {
    // Joins the folder as given, backslashes kept, with '/' and the current name.
    std::u16string path = folder_;
    if (!path.empty() && !IsSeparator(path.back()))
        path += u'/';
    OxCopyBounded(out, n, path + name_);
}

int ox_DIRSCAN::GetWriteTime(FILETIME* out) const {
    // Always answers 1 with the last entry's time, also after the scan has ended.
    if (out)
        *out = writeTime_;
    return 1;
}
