// CFile and the exceptions the class library throws by pointer.
#pragma once

#include "mfc/afxstr.h"

#include <cstdint>

/// Base of the class library's exceptions, thrown by pointer; the catcher calls Delete.
class CException {
public:
    virtual ~CException() = default;
    /// Shows the exception in a message box (the application's caption); returns the answer.
    virtual int ReportError(unsigned int type = 0x30 /* MB_ICONEXCLAMATION */, unsigned int messageId = 0);
    /// Frees the exception.
    void Delete() { delete this; }
    /// The text ReportError shows.
    virtual CString GetErrorText() const { return "An unknown error occurred."; }
    /// GetErrorText into text, cut to max - 1 bytes and terminated; 0 (text untouched) when text is
    /// null or max is 0. helpContext, when given, is set to 0.
    int GetErrorMessage(char* text, unsigned int max, unsigned int* helpContext = nullptr) const;
};

class CMemoryException : public CException {
public:
    CString GetErrorText() const override { return "Out of memory."; }
};

class CFileException : public CException {
public:
    enum Cause { none, genericException, fileNotFound, badPath, tooManyOpenFiles, accessDenied, invalidFile,
                 removeCurrentDir, directoryFull, badSeek, hardIO, sharingViolation, lockViolation, diskFull,
                 endOfFile };
    CFileException(int cause = none, long osError = -1, const char* fileName = nullptr)
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}
    CString GetErrorText() const override;

    int m_cause;
    long m_lOsError;
    CString m_strFileName;

    /// The cause that matches an errno value.
    static int OsErrorToException(long error);
};

/// A file opened by path ('\' and a drive letter are taken the usual way). Failures throw a
/// CFileException* (or CMemoryException*); writes are whole or throw.
class CFile {
public:
    enum OpenFlags : unsigned int {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeBinary = 0x8000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    /// Opens at once; throws on failure.
    CFile(const char* fileName, unsigned int flags);
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    /// TRUE on success; on failure FALSE, and *error (when given) describes it.
    virtual int Open(const char* fileName, unsigned int flags, CFileException* error = nullptr);
    /// Bytes read (0 at the end).
    virtual unsigned int Read(void* buffer, unsigned int count);
    virtual void Write(const void* buffer, unsigned int count);
    virtual int64_t Seek(int64_t offset, unsigned int from);
    virtual uint64_t GetLength() const;
    virtual void Close();
    CString GetFilePath() const { return path_; }

private:
    [[noreturn]] void Throw(long error) const;

    int fd_ = -1;
    CString path_;
};
