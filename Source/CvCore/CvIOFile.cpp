// The file kind of CvIO: a buffered runtime-library FILE.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvIOKind.h"

static bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals name ignoring ASCII case, or "" when none does.
static std::string FindNoCase(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return {};
    std::string found;
    while (const dirent* e = ::readdir(d)) {
        if (CvStrICmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

static std::string SlashPath(const char* path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

int CvResolveFilePath(const char* path, std::string* out) {
    if (!path || !*path || !out)
        return 0;
    const std::string wanted = SlashPath(path);
    if (Exists(wanted)) {
        *out = wanted;
        return 1;
    }
    std::string built = wanted[0] == '/' ? "/" : "";
    size_t start = 0;
    while (start <= wanted.size()) {
        size_t end = wanted.find('/', start);
        if (end == std::string::npos)
            end = wanted.size();
        const std::string part = wanted.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        std::string next = built + part;
        if (!Exists(next)) {
            const std::string match = FindNoCase(built, part);
            if (match.empty())
                return 0;
            next = built + match;
        }
        built = next;
        if (end < wanted.size())
            built += '/';
    }
    if (!Exists(built))
        return 0;
    *out = built;
    return 1;
}

namespace {

// A file whose writer never reads it back is written through a write-only FILE: the runtime
// library then has no read buffer to refill after every seek (on a read-write FILE each seek reads
// the block it lands in). The descriptor itself is opened for reading and writing, so the first
// read, or handing the FILE out, turns the stream into a read-write one in place.
//
// The kind keeps the position (and, for a file it made, the size) itself: a seek to where the
// stream already is, such as the seek to the end before each appended piece, costs no call at
// all. Once the FILE has been handed out, whoever took it may move it: the kind then asks the
// FILE again, as it does for a file someone else may change.
class FileKind final : public CvIOKind {
public:
    static constexpr int kLargeWrite = 32 * 1024;

    using CvIOKind::CvIOKind;
    ~FileKind() override { Close(); }

    int Open(const char* url, int mode) override {
        std::string path;
        if (mode == CVIO_CREATE) {
            path = SlashPath(url);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0)
                return 0;
            return OverDescriptor(fd, 0, 0);
        }
        const char* how = mode == CVIO_READ ? "rbe" : mode == CVIO_UPDATE ? "r+be" : nullptr;
        if (!how)
            return 0;
        // Existing files may be named as another system wrote them: other separators or case.
        if (!CvResolveFilePath(url, &path))
            return 0;
        file_ = std::fopen(path.c_str(), how);
        if (!file_)
            return 0;
        Start(false, -1, 0);
        return 1;
    }

    // Over a descriptor someone else opened: the FILE gets a duplicate of its own, and starts where
    // the descriptor stands.
    int Adopt(int fd) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return 0;
        struct stat st;
        const off_t at = ::lseek(copy, 0, SEEK_CUR);
        if (at < 0 || ::fstat(copy, &st) != 0) {
            ::close(copy);
            return 0;
        }
        return OverDescriptor(copy, S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1, at);
    }

    int Close() override {
        if (file_) {
            std::fclose(file_);  // flushes
            file_ = nullptr;
        }
        return 1;
    }

    // A full disk shows here first: buffered writes succeeded, so a save must see this fail.
    int Flush() override {
        if (!file_)
            return 1;
        return std::fflush(file_) == 0 ? 1 : 0;
    }

    int64_t Tell() override {
        if (!file_)
            return 0;
        if (tracked_)
            return static_cast<int64_t>(state_.position);
        const off_t at = ::ftello(file_);
        return at < 0 ? 0 : static_cast<int64_t>(at);
    }

    int IsSeekable() override { return file_ ? 1 : 0; }
    int IsOpen() override { return file_ ? 1 : 0; }

    int Read(void* buffer, int n) override {
        if (!file_ || !Turn(Direction::kReading))
            return 0;
        const size_t got = std::fread(buffer, 1, static_cast<size_t>(n), file_);
        state_.position += got;
        return static_cast<int>(got);
    }

    int Write(const void* data, int n) override {
        if (!file_ || !Turn(Direction::kWriting))
            return 0;
        // The FILE first fills its buffer from a large piece, writes that and then the rest: two
        // calls for every piece once a few bytes are buffered. After a seek its buffer takes
        // nothing, and the piece goes out in one call. (A read-write FILE would read the block it
        // lands on, so only a write-only one is sought.)
        if (n >= kLargeWrite && writeOnly_ && tracked_ &&
            ::fseeko(file_, static_cast<off_t>(state_.position), SEEK_SET) != 0)
            return 0;
        const size_t put = std::fwrite(data, 1, static_cast<size_t>(n), file_);
        Wrote(put);
        return static_cast<int>(put);
    }

    int Seek(int64_t offset, int whence) override {
        if (!file_)
            return 0;
        int64_t target = -1;  // where the seek lands when the kind knows it beforehand
        int origin = SEEK_SET;
        switch (whence) {
        case CVIO_SEEK_ABSOLUTE:
            target = offset;
            break;
        case CVIO_SEEK_RELATIVE:
            if (offset == 0)
                return 1;
            origin = SEEK_CUR;
            if (tracked_ && !AddOverflows(static_cast<int64_t>(state_.position), offset))
                target = static_cast<int64_t>(state_.position) + offset;
            break;
        case CVIO_SEEK_END:
            origin = SEEK_END;
            if (tracked_ && size_ >= 0 && !AddOverflows(size_, offset))
                target = size_ + offset;
            break;
        default:
            return 1;  // an unknown origin does not move
        }
        if (target >= 0 && tracked_ && direction_ != Direction::kUnknown &&
            target == static_cast<int64_t>(state_.position))
            return 1;  // already there: the FILE keeps its buffer and its direction
        const bool ok = target >= 0 ? ::fseeko(file_, static_cast<off_t>(target), SEEK_SET) == 0
                                    : ::fseeko(file_, static_cast<off_t>(offset), origin) == 0;
        if (!ok)
            return 0;  // the position stays where it was
        direction_ = Direction::kNone;
        if (target >= 0) {
            state_.position = static_cast<uint64_t>(target);
        } else {
            const off_t at = ::ftello(file_);
            state_.position = at < 0 ? 0 : static_cast<uint64_t>(at);
        }
        return 1;
    }

    int ReadLine(char* buffer, int size) override {
        if (!file_ || !buffer || size < 2 || !Turn(Direction::kReading))
            return 0;
        int stored = 0, consumed = 0;
        while (stored < size - 1) {
            const int c = std::fgetc(file_);
            if (c == EOF)
                break;
            ++consumed;
            if (c == 0)
                break;
            buffer[stored++] = static_cast<char>(c);
            if (c == '\n')
                break;
            if (c == '\r') {
                const int next = std::fgetc(file_);
                if (next == '\n')
                    ++consumed;
                else if (next != EOF)
                    std::ungetc(next, file_);
                break;
            }
        }
        buffer[stored] = 0;
        state_.position += static_cast<uint64_t>(consumed);
        return consumed;
    }

    int ReadCString(char* buffer, int size) override {
        if (!file_ || !buffer || size < 1 || !Turn(Direction::kReading))
            return 0;
        int stored = 0, consumed = 0;
        for (;;) {
            const int c = std::fgetc(file_);
            if (c == EOF)
                break;
            ++consumed;
            if (stored < size - 1)
                buffer[stored++] = static_cast<char>(c);
            if (c == 0)
                break;
        }
        buffer[stored] = 0;
        state_.position += static_cast<uint64_t>(consumed);
        return consumed;
    }

    int WriteText(const char* text) override {
        if (!text)
            return 0;
        const int len = static_cast<int>(std::strlen(text));
        return WriteRawText(text) == len && file_ ? len + 1 : 0;
    }

    int WriteRawText(const char* text) override {
        if (!file_ || !text || !Turn(Direction::kWriting))
            return 0;
        const size_t put = std::fwrite(text, 1, std::strlen(text), file_);
        Wrote(put);
        return static_cast<int>(put);
    }

    FILE* File() override {
        // Whoever takes the FILE may read or write through it and move it.
        if (file_ && writeOnly_)
            (void)MakeReadable();  // failing, the FILE still writes
        direction_ = Direction::kUnknown;
        tracked_ = false;
        size_ = -1;
        if (file_) {
            const off_t at = ::ftello(file_);
            state_.position = at < 0 ? 0 : static_cast<uint64_t>(at);
        }
        return file_;
    }

private:
    enum class Direction { kNone, kReading, kWriting, kUnknown };

    static bool AddOverflows(int64_t a, int64_t b) {
        int64_t sum;
        return __builtin_add_overflow(a, b, &sum);
    }

    void Start(bool writeOnly, int64_t size, int64_t position) {
        writeOnly_ = writeOnly;
        size_ = size;
        tracked_ = true;
        direction_ = Direction::kNone;
        state_.position = static_cast<uint64_t>(position);
    }

    // A write-only FILE over fd (taken over: closed with the stream); size is the file's size
    // when known, else -1.
    int OverDescriptor(int fd, int64_t size, int64_t position) {
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            ::close(fd);
            return 0;
        }
        Start(true, size, position);
        return 1;
    }

    void Wrote(size_t put) {
        state_.position += put;
        if (size_ >= 0)
            size_ = std::max(size_, static_cast<int64_t>(state_.position));
    }

    // Replaces the write-only FILE by a read-write one over the same open file, at the same
    // position: pending bytes are written first, and the two descriptors share their offset.
    bool MakeReadable() {
        // A failed write must stay visible in the FILE's error state, which a new FILE would lose.
        if (std::ferror(file_) || std::fflush(file_) != 0)
            return false;
        const int copy = ::fcntl(::fileno(file_), F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return false;
        FILE* both = ::fdopen(copy, "r+b");
        if (!both) {  // a descriptor opened for writing only: the stream stays write-only
            ::close(copy);
            return false;
        }
        std::fclose(file_);
        file_ = both;
        writeOnly_ = false;
        direction_ = Direction::kNone;
        return true;
    }

    // A FILE opened for update must not switch between reading and writing without a seek in
    // between; a zero relative seek is that seek. A write-only FILE becomes a read-write one
    // before its first read.
    bool Turn(Direction to) {
        if (to == Direction::kReading && writeOnly_ && !MakeReadable())
            return false;
        if (direction_ != to && direction_ != Direction::kNone) {
            if (::fseeko(file_, 0, SEEK_CUR) != 0)
                return false;
        }
        direction_ = to;
        return true;
    }

    FILE* file_ = nullptr;
    Direction direction_ = Direction::kNone;
    bool writeOnly_ = false;  // file_ is write-only over a descriptor that can read
    bool tracked_ = true;     // state_.position is the FILE's position
    int64_t size_ = -1;       // the file's size while only this stream changes it, else -1
};

}  // namespace

std::unique_ptr<CvIOKind> CvCreateFileKind(CvIOState& state, CvIOURLKind /*kind*/) {
    return std::make_unique<FileKind>(state);
}

std::unique_ptr<CvIOKind> CvCreateFileKindOver(CvIOState& state, int fd) {
    auto kind = std::make_unique<FileKind>(state);
    if (!kind->Adopt(fd))
        return nullptr;
    return kind;
}
