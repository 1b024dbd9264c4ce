// The file kind of CvIO: a buffered runtime-library FILE.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

class FileKind final : public CvIOKind {
public:
    using CvIOKind::CvIOKind;
    ~FileKind() override { Close(); }

    int Open(const char* url, int mode) override {
        const char* how = nullptr;
        std::string path;
        switch (mode) {
        case CVIO_READ:
            how = "rbe";
            break;
        case CVIO_UPDATE:
            how = "r+be";
            break;
        case CVIO_CREATE:
            how = "w+be";
            path = SlashPath(url);
            break;
        default:
            return 0;
        }
        // Existing files may be named as another system wrote them: other separators or case.
        if (path.empty() && !CvResolveFilePath(url, &path))
            return 0;
        file_ = std::fopen(path.c_str(), how);
        if (!file_)
            return 0;
        direction_ = Direction::kNone;
        state_.position = 0;
        return 1;
    }

    // Over a descriptor someone else opened: the FILE gets a duplicate of its own.
    int Adopt(int fd) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return 0;
        file_ = ::fdopen(copy, "r+b");
        if (!file_) {
            ::close(copy);
            return 0;
        }
        direction_ = Direction::kNone;
        state_.position = 0;
        return 1;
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
        const size_t put = std::fwrite(data, 1, static_cast<size_t>(n), file_);
        state_.position += put;
        return static_cast<int>(put);
    }

    int Seek(int64_t offset, int whence) override {
        if (!file_)
            return 0;
        int ok = 1;
        switch (whence) {
        case CVIO_SEEK_ABSOLUTE:
            ok = ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
            break;
        case CVIO_SEEK_RELATIVE:
            if (offset == 0)
                return 1;
            ok = ::fseeko(file_, static_cast<off_t>(offset), SEEK_CUR) == 0;
            break;
        case CVIO_SEEK_END:
            ok = ::fseeko(file_, static_cast<off_t>(offset), SEEK_END) == 0;
            break;
        default:
            return 1;  // an unknown origin does not move
        }
        if (!ok)
            return 0;  // the position stays where it was
        direction_ = Direction::kNone;
        state_.position = static_cast<uint64_t>(Tell());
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
        state_.position = static_cast<uint64_t>(Tell());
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
        state_.position = static_cast<uint64_t>(Tell());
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
        state_.position = static_cast<uint64_t>(Tell());
        return static_cast<int>(put);
    }

    FILE* File() override {
        direction_ = Direction::kUnknown;  // whoever takes the FILE may read or write through it
        return file_;
    }

private:
    enum class Direction { kNone, kReading, kWriting, kUnknown };

    // A FILE opened for update must not switch between reading and writing without a seek in
    // between; a zero relative seek is that seek.
    bool Turn(Direction to) {
        if (direction_ != to && direction_ != Direction::kNone) {
            if (::fseeko(file_, 0, SEEK_CUR) != 0)
                return false;
        }
        direction_ = to;
        return true;
    }

    FILE* file_ = nullptr;
    Direction direction_ = Direction::kNone;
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
