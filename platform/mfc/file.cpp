/*
 * Implements the exception texts and CFile over a POSIX file descriptor. Open turns Windows-style
 * paths and the class library's mode flags into an open call; Read, Write, Seek and GetLength
 * report failure by throwing a heap-allocated CFileException whose cause comes from errno through
 * OsErrorToException. fd_ is -1 whenever no file is open, and Close and the destructor release it.
 */
#include "mfc/afxfile.h"

#include "mfc/afxwin.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// AfxMessageBox looks up its caller's module, so the caption comes from the application of the
// module holding this code.
int CException::ReportError(unsigned int type, unsigned int) {
    return AfxMessageBox(GetErrorText(), type);
}

int CException::GetErrorMessage(char* text, unsigned int max, unsigned int* helpContext) const {
    if (helpContext)
        *helpContext = 0;
    if (!text || max == 0)
        return 0;
    const CString message = GetErrorText();
    const std::string whole = static_cast<const char*>(message);
    // Keeps room for the terminator: with max 4 and "Disk full", "Dis" is copied and text[3] is
    // zeroed.
    const size_t n = std::min<size_t>(whole.size(), max - 1);
    whole.copy(text, n);
    text[n] = '\0';
    return 1;
}

// Several errno values share a cause, e.g. ENOTDIR and ENAMETOOLONG both give badPath; unlisted
// values give genericException.
int CFileException::OsErrorToException(long error) {
    switch (error) {
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return accessDenied;
    case ENOSPC: return diskFull;
    case EIO: return hardIO;
    case ESPIPE:
    case EINVAL: return badSeek;
    default: return genericException;
    }
}

CString CFileException::GetErrorText() const {
    static const char* const kTexts[] = {
        "No error occurred",          "An unspecified error occurred",    "was not found",
        "contains an invalid path",   "Too many files are open",          "Access to the file was denied",
        "is an invalid file",         "The current folder cannot be removed", "The folder is full",
        "A seek error occurred",      "A hardware I/O error occurred",    "A sharing violation occurred",
        "A locking violation occurred", "The disk is full",               "The end of the file was reached",
    };
    // kTexts follows the Cause enum from none to endOfFile, so any cause outside that range shows
    // the generic text.
    const char* text = m_cause >= 0 && m_cause <= endOfFile ? kTexts[m_cause] : kTexts[genericException];
    CString out;
    // Gives e.g. "data.bin: was not found."; without a file name, "(unknown file)" is used.
    out.Format("%s: %s.", m_strFileName.IsEmpty() ? "(unknown file)" : static_cast<const char*>(m_strFileName), text);
    return out;
}

// '\' separators and a drive letter ("C:") from a Windows path.
static std::string LocalPath(const char* name) {
    // Backslashes become '/' and a leading drive letter is dropped: C:\dir\a.txt becomes
    // /dir/a.txt; a null name gives an empty path.
    std::string path = name ? name : "";
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        path.erase(0, 2);
    return path;
}

CFile::CFile(const char* fileName, unsigned int flags) {
    CFileException error;
    // Thrown by pointer, so whoever catches it owns it and calls Delete.
    if (!Open(fileName, flags, &error))
        throw new CFileException(error);
}

CFile::~CFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

int CFile::Open(const char* fileName, unsigned int flags, CFileException* error) {
    // An earlier descriptor is closed first, so reopening the same object leaks none.
    Close();
    path_ = fileName;
    int mode = O_RDONLY;
    // modeReadWrite wins when both bits are set; with neither, modeRead (0) keeps O_RDONLY.
    if (flags & modeWrite)
        mode = O_WRONLY;
    if (flags & modeReadWrite)
        mode = O_RDWR;
    // modeCreate truncates an existing file unless modeNoTruncate is also given; a new file gets
    // 0644 before the umask.
    if (flags & modeCreate)
        mode |= O_CREAT | ((flags & modeNoTruncate) ? 0 : O_TRUNC);
    // O_CLOEXEC keeps the descriptor out of programs started with exec.
    fd_ = ::open(LocalPath(fileName).c_str(), mode | O_CLOEXEC, 0644);
    if (fd_ >= 0)
        return 1;
    if (error)
        *error = CFileException(CFileException::OsErrorToException(errno), errno, fileName);
    return 0;
}

void CFile::Throw(long error) const {
    throw new CFileException(CFileException::OsErrorToException(error), error, path_);
}

unsigned int CFile::Read(void* buffer, unsigned int count) {
    if (fd_ < 0)
        Throw(EBADF);
    size_t done = 0;
    // Loops until count bytes arrive or read returns 0, so a short result means end of file; EINTR
    // retries.
    while (done < count) {
        const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Throw(errno);
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<unsigned int>(done);
}

void CFile::Write(const void* buffer, unsigned int count) {
    if (fd_ < 0)
        Throw(EBADF);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes no bytes would loop forever, so it is reported as a full disk.
        if (n <= 0)
            Throw(n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
}

int64_t CFile::Seek(int64_t offset, unsigned int from) {
    if (fd_ < 0)
        Throw(EBADF);
    // Any from other than begin or current counts as end.
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0)
        Throw(errno);
    return at;
}

uint64_t CFile::GetLength() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        Throw(fd_ < 0 ? EBADF : errno);
    return static_cast<uint64_t>(st.st_size);
}

void CFile::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
