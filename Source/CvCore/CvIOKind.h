// The pluggable side of CvIO streams. A stream opened on a URL picks a kind by the URL's prefix
// (CvIOKinds.cpp lists them) and hands every kind-specific operation to that kind's object; the
// common part (open modes, byte order, typed values, scrambled resource files) stays in CvIO.
//
// Adding a kind: derive from CvIOKind, write a factory, and put the factory into the kind table
// of CvIOKinds.cpp (one line). A kind reads and updates the stream's shared state through the
// CvIOState it was made with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "UIString.h"

/// Open modes. A stream can be written only when opened with CVIO_CREATE or CVIO_UPDATE.
constexpr int CVIO_READ = 0x1231;    // an existing file / mapping / a listener
constexpr int CVIO_CREATE = 0x2345;  // created or emptied
constexpr int CVIO_UPDATE = 0x3234;  // an existing file opened for reading and writing / a connect

/// Seek origins.
constexpr int CVIO_SEEK_RELATIVE = 0;
constexpr int CVIO_SEEK_END = 2;
constexpr int CVIO_SEEK_ABSOLUTE = 4;

/// Byte orders: 2 is little-endian, every other value big-endian; a new stream has 3.
constexpr int CVIO_LITTLE_ENDIAN = 2;
constexpr int CVIO_BIG_ENDIAN = 3;

/// URL kinds, decided by prefix ("memory:", "socket:", "tcp:", "udp:", "connection:"; anything else
/// is a file path). 0 before the first open.
enum CvIOURLKind : int {
    CVIO_KIND_NONE = 0,
    CVIO_KIND_FILE = 1,
    CVIO_KIND_MEMORY = 2,
    CVIO_KIND_SOCKET = 3,
    CVIO_KIND_TCP = 4,
    CVIO_KIND_UDP = 5,
    CVIO_KIND_CONNECTION = 6,
};

/// State of one stream shared by CvIO and its kind. Settings survive a close; position and URL do
/// not.
struct CvIOState {
    uint64_t position = 0;          // kept by the seekable kinds
    int byte_order = CVIO_BIG_ENDIAN;
    int mode = 0;                   // the mode given to the last open
    CvIOURLKind url_kind = CVIO_KIND_NONE;
    int timeout_ms = 0;             // socket reads and accepts
    int fail_on_short_read = 0;     // socket reads
    int scrambled = 0;              // the URL began with '%'
    UIString url;                   // as opened, without '%'; a kind's Open may rewrite it
};

class CvIOKind {
public:
    explicit CvIOKind(CvIOState& state) : state_(state) {}
    /// Releases everything the kind holds, as Close does.
    virtual ~CvIOKind() = default;
    CvIOKind(const CvIOKind&) = delete;
    CvIOKind& operator=(const CvIOKind&) = delete;

    /// Opens url (the whole URL, prefix included, without a leading '%') with mode: 1 when the
    /// stream counts as opened (its URL is then kept), 0 after releasing whatever was made.
    virtual int Open(const char* url, int mode) = 0;
    /// Releases everything; may be called twice. Returns 1.
    virtual int Close() = 0;
    virtual int Flush() { return 1; }
    /// Ends the writing side of a connection; see CvIO::HalfClose. 0 for kinds without one.
    virtual int HalfClose() { return 0; }
    /// Closes a connection with a reset at once (see CvIO::CloseWithReset); nothing for kinds
    /// without one, which the Close that follows closes.
    virtual void Abort() {}
    /// Current position; 0 for kinds without one.
    virtual int64_t Tell() { return 0; }
    virtual int IsSeekable() { return 0; }
    virtual int IsOpen() = 0;
    /// Up to n (> 0) bytes; returns the number read.
    virtual int Read(void* buffer, int n) = 0;
    /// n (> 0) bytes of a writable stream; returns the number written.
    virtual int Write(const void* data, int n) = 0;
    /// whence is one of the CVIO_SEEK_ values (others succeed without moving); 1 on success.
    virtual int Seek(int64_t /*offset*/, int /*whence*/) { return 0; }

    // Text helpers; kinds without them answer 0. See CvIO for their meaning.
    virtual int ReadLine(char* /*buffer*/, int /*size*/) { return 0; }
    virtual int ReadCString(char* /*buffer*/, int /*size*/) { return 0; }
    virtual int WriteText(const char* /*text*/) { return 0; }
    virtual int WriteRawText(const char* /*text*/) { return 0; }

    /// The runtime library's FILE of the file kind, else null.
    virtual FILE* File() { return nullptr; }
    /// The memory kind's window, else null.
    virtual void* MappedData() { return nullptr; }

protected:
    CvIOState& state_;
};

using CvIOKindFactory = std::unique_ptr<CvIOKind> (*)(CvIOState& state, CvIOURLKind kind);

/// One row of the kind table: URLs beginning with prefix (compared case-sensitively) are of kind
/// url_kind and made by factory (null while that kind is not built: opening such a URL fails).
struct CvIOKindEntry {
    const char* prefix;
    CvIOURLKind url_kind;
    CvIOKindFactory factory;
};

/// The kind table of CvIOKinds.cpp, in the order prefixes are tried; count in *count.
const CvIOKindEntry* CvIOKindTable(int* count);

/// The file kind, used for every URL that matches no prefix.
std::unique_ptr<CvIOKind> CvCreateFileKind(CvIOState& state, CvIOURLKind kind);
/// The file kind, opened over a duplicate of descriptor fd; null when it cannot be.
std::unique_ptr<CvIOKind> CvCreateFileKindOver(CvIOState& state, int fd);
