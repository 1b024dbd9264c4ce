// Byte stream addressed by a URL. The URL's prefix picks the kind: named shared memory ("memory:"),
// a socket handle ("socket:"), a TCP or UDP endpoint ("tcp:", "udp:"), a bare name ("connection:"),
// or, for anything else, a file path. Multi-byte values are read and written in the stream's byte
// order: 2 little-endian, anything else big-endian (a new stream has 3).
//
// A URL that begins with '%' names a scrambled resource file: its first 82 bytes are a header that
// Open, Seek (absolute targets), Tell and Size hide, and Read unscrambles every byte it returns.
//
// Positions and sizes are 64-bit. A stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "CvIOKind.h"
#include "UIString.h"

struct CvIOImpl;

class CvIO {
public:
    /// A closed stream (kind 0).
    CvIO();
    /// A stream opened with Open(url, mode); check IsOpen.
    CvIO(const UIString& url, int mode);
    /// Closes the stream (unsent socket bytes are dropped; writers Flush first).
    virtual ~CvIO();
    CvIO(const CvIO&) = delete;
    CvIO& operator=(const CvIO&) = delete;

    /// A new stream opened on url; never null (check IsOpen).
    static std::unique_ptr<CvIO> CvIOFromURL(const UIString& url, int mode);

    /// Closes any previous use, then opens url with mode. 1 on success with the URL kept (without
    /// its '%'); 0 with the URL empty when the URL is empty, the kind is not built, the mode is not
    /// one the kind accepts or the open fails. A scrambled resource file is then positioned after
    /// its header.
    int Open(const UIString& url, int mode);
    int Open(const char* url, int mode);
    /// Closes any previous use, then opens the file kind over a duplicate of fd (a file open for
    /// reading and writing) in CVIO_CREATE mode, under url, the name the file has. fd stays the
    /// caller's. 1 on success; 0 leaves the stream closed. Saves write their temporary file this
    /// way, so that nothing but the file they created receives the bytes.
    int OpenDescriptor(int fd, const UIString& url);
    /// Open without the positioning of scrambled files.
    virtual int RawOpen(const UIString& url, int mode);
    /// Releases the file, mapping or socket; position 0, URL empty, scrambled flag cleared; byte
    /// order, timeout and fail-on-short-read stay. Returns 1.
    virtual int Close();
    /// Writes buffered bytes out. 1, or 0 when a socket could not send everything.
    virtual int Flush();
    /// On a TCP connection: sends what is buffered, then ends this side's writing, so the peer
    /// reads the end of the stream; reading goes on, and a close no longer waits for the peer. 1 when
    /// done; 0 for other streams, or when the send or the shutdown failed.
    int HalfClose();
    /// On a TCP connection: closes it with a reset rather than an orderly end, so that the peer
    /// learns at once that this side gave up (unsent bytes are dropped). Other streams are closed as
    /// Close does. Returns 1.
    int CloseWithReset();

    /// Stream size in bytes, after the header of a scrambled file: 0 when not seekable, -1 when the
    /// size does not fit in an int (use Size64). The position is kept.
    int Size();
    virtual int64_t Size64();
    /// Position in the underlying file or mapping (the header of a scrambled file included); 0 for
    /// other kinds.
    virtual int64_t RawTell();
    /// RawTell, less the header of a scrambled file.
    int64_t Tell();
    /// whence CVIO_SEEK_RELATIVE, CVIO_SEEK_END or CVIO_SEEK_ABSOLUTE (others succeed without
    /// moving). 1 on success; 0 when the stream is not open or not seekable, or the target is
    /// refused (the position then stays).
    virtual int RawSeek(int64_t offset, int whence);
    /// RawSeek, with absolute targets of a scrambled file moved past its header.
    int Seek(int64_t offset, int whence);

    virtual int CanRead() { return 1; }
    virtual int IsSeekable();
    virtual int IsOpen();
    /// 1 when the stream was opened with CVIO_CREATE or CVIO_UPDATE.
    virtual int CanWrite();

    /// Reads up to n bytes; returns the number read (0 for n <= 0 or a closed stream).
    virtual int Read(void* buffer, int n);
    /// Writes n bytes when the stream can be written; returns the number written (0 otherwise).
    virtual int Write(const void* data, int n);
    int ReadBytes(void* buffer, int n) { return Read(buffer, n); }
    int WriteBytes(const void* data, int n) { return Write(data, n); }

    /// Copy of the URL as opened (without '%'); empty when closed.
    UIString GetURL() const;
    /// The directory part of the URL (UIString::Directory).
    UIString GetURLDirectory() const;
    /// The file kind's FILE (null for other kinds), for libraries that read through the runtime
    /// library. Returns 1.
    int GetFile(FILE** out);
    /// The memory kind's current window, else null.
    void* MappedData();
    CvIOURLKind GetURLKind() const;

    void SetByteOrder(int order);
    int GetByteOrder() const;
    /// Milliseconds an accept or a read of a closed connection keeps trying (socket kinds).
    void SetTimeout(int ms);
    /// Makes a socket read that delivers less than asked close the stream and return 0.
    void SetFailOnShortRead(int on);

    // Typed reads: a short read gives 0 for the value.
    uint8_t ReadUInt8();
    int8_t ReadInt8();
    uint16_t ReadUInt16();
    int16_t ReadInt16();
    int32_t ReadInt32();
    float ReadFloat();
    /// Reads count values; returns the number of whole values read. The values from the first
    /// incomplete one on are 0.
    int ReadUInt16Array(uint16_t* values, int count);
    int ReadInt32Array(int32_t* values, int count);
    int ReadFloatArray(float* values, int count);
    /// Reads n bytes as one value of byte order `order` into host order: as they are when n is 1
    /// or the order matches the host's, else reversed. A short read of a reversed value zero-fills
    /// the whole buffer. Returns the bytes read.
    int ReadSwapped(void* buffer, int n, int order);
    /// Reads n bytes; bytes not delivered are set to 0. Returns the bytes read.
    int ReadPadded(void* buffer, int n);
    int ReadZeroFilled(void* buffer, int n) { return ReadPadded(buffer, n); }

    // Typed writes in the stream's byte order: 1 when every byte was written, else 0 (arrays stop at
    // the first short write).
    int WriteInt8(int8_t value);
    int WriteInt16(int16_t value);
    int WriteInt32(int32_t value);
    int WriteInt8Array(const int8_t* values, int count);
    int WriteInt16Array(const int16_t* values, int count);
    int WriteInt32Array(const int32_t* values, int count);

    // Text helpers of the file kind (other kinds answer 0). They do not unscramble.
    /// Reads one line into buffer: a line feed ends it and is stored; a carriage return ends it
    /// and is stored, and a line feed right after it is consumed but not stored; a 0 byte or the
    /// end of the file ends it unstored. At most size - 1 characters are stored, always
    /// terminated; a longer line comes in pieces. Returns the bytes consumed (0 at the end of the
    /// file, or when buffer is null or size < 2).
    int ReadLine(char* buffer, int size);
    /// Reads up to and including a 0 byte (stored) or the end of the file; at most size - 1
    /// characters stored, always terminated. Returns the bytes consumed.
    int ReadCString(char* buffer, int size);
    /// Writes the text; returns its length + 1, or 0 when it was not all written (no file open,
    /// a stream that cannot be written, null text, a full disk).
    int WriteText(const char* text);
    /// Writes the text's characters; returns the number written (its length when all went out), 0
    /// when no file is open, the stream cannot be written or text is null.
    int WriteRawText(const char* text);

private:
    int WriteOrdered(uint64_t value, int bytes);
    int ReadOrdered(uint64_t* value, int bytes);

    std::unique_ptr<CvIOImpl> impl_;
};

/// Size of the header that scrambled resource files begin with.
constexpr int kCvResourceHeaderSize = 82;

/// Scrambles or unscrambles (the substitution is its own inverse) n bytes that lie at file offset
/// `offset` of a resource file. Resource files are made with it; Read of a '%' URL undoes it.
void CvResourceScramble(uint64_t offset, uint8_t* bytes, size_t n);

/// Finds an existing file for a path that may come from a file written on another system: '\\'
/// is taken as '/', and when the path does not exist as written, each component is matched
/// case-insensitively (the first match in directory order wins). 1 with the path found in out;
/// 0 (out unchanged) when there is none.
int CvResolveFilePath(const char* path, std::string* out);
