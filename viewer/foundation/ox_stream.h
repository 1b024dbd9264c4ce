// The engine's byte streams: files, growable memory blocks, a read window over another stream and
// the null stream, with typed values, length-prefixed strings, text lines and range copies on top.
// Errors are kept in the stream (ErrorState) and reported to the resource error routine; nothing
// is shown. The state is sticky: only a successful seek from the start (or a window move of a
// buffered stream) clears it. A failed write is remembered apart (WriteFailed), and nothing clears
// that: a writer that seeks back to patch a header after a full disk cannot pass for a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "savefile.h"
#include "windows.h"

enum OxStreamState : uint8_t {
    kOxStreamOk = 0,
    kOxStreamError = 1,        // an error was reported, an open failed, or ReadLine found no data
    kOxStreamSetEndFailed = 3,
    kOxStreamWriteReadOnly = 254,
    kOxStreamShort = 255,      // a short read (file, memory or read window) or a failed write
};

/// The null stream, and the base of every kind.
class ox_STREAM {
public:
    ox_STREAM() = default;
    virtual ~ox_STREAM() = default;
    ox_STREAM(const ox_STREAM&) = delete;
    ox_STREAM& operator=(const ox_STREAM&) = delete;

    /// Reports resource text `code` and sets the error state to 1.
    virtual void ReportError(int code);
    virtual int Flush() { return 0; }
    /// Hands the bytes the stream holds back to where they go (no sync to the disk); a refusal
    /// sets the error state and WriteFailed. 1 when none were refused (or none are held back).
    [[nodiscard]] virtual int FlushWrites() { return 1; }
    virtual int64_t Tell() { return 0; }
    virtual int64_t GetSize() { return 0; }
    /// origin 0 from the start, 1 from the current position, 2 from the end. Returns the new
    /// position, or -1 on failure.
    virtual int64_t Seek(int64_t, int) { return 0; }
    virtual int SetEnd() { return 0; }
    /// Returns the bytes read.
    virtual size_t Read(void*, size_t) { return 0; }
    /// Returns the bytes written.
    virtual size_t Write(const void*, size_t) { return 0; }
    /// One text line without its line end into buffer (size bytes, terminated); returns its
    /// length. No data left: "", error state 1, 0.
    virtual int ReadLine(char* buffer, size_t size);
    /// 1 when the size is 0 or the position is outside [0, size).
    virtual int IsEOF();
    /// The stream's file name, or null.
    virtual const char16_t* GetFileName() { return nullptr; }
    /// The name a plug-in is told: the file the bytes are meant for (a save's target while its
    /// temporary file is written), else the file name.
    virtual const char16_t* GetShownName() { return GetFileName(); }
    /// Releases the underlying handle early. 1 when everything written reached it; 0 when a
    /// write was refused or dropped on the way (then or earlier, see WriteFailed).
    virtual int Close() { return writeFailed_ ? 0 : 1; }
    /// A stream of a file being saved (ox_SAVE_FILE) answers 1 and, unless ask, notes that its
    /// writer put the target in place itself (a scene saved as one with the files beside it), so
    /// that the save drops its own temporary instead of committing it; any other stream answers 0.
    virtual int SaveTargetWritten(bool /*ask*/) { return 0; }

    [[nodiscard]] uint8_t ErrorState() const { return state_; }
    void SetErrorState(uint8_t state) { state_ = state; }
    /// Whether a write (or a cut at SetEnd) ever failed or was refused on this stream; no seek
    /// clears it.
    [[nodiscard]] bool WriteFailed() const { return writeFailed_; }
    /// Records that bytes meant for this stream were dropped on their way (by a stream written
    /// through it), so that what it holds cannot pass for whole.
    void MarkWriteFailed() { writeFailed_ = true; }
    /// 0: lines end with CR LF; else the single byte written after each WriteLine.
    void SetLineEnd(uint8_t byte) { lineEnd_ = byte; }

    /// Little-endian values; writes return 1 when all bytes went out.
    int WriteInt16(int16_t v);
    int WriteInt32(int32_t v);
    /// 0 without reading while the error state is set, and 0 when fewer bytes than the value
    /// takes were left (a short read); else the value read.
    int16_t ReadInt16();
    int32_t ReadInt32();
    /// Length-prefixed strings: a signed 16-bit count, then count ANSI bytes (count > 0) or
    /// -count UTF-16 units (count < 0); no terminator. A text longer than 32767 units is refused:
    /// nothing is written, the error state becomes 1 and the result is 0. 1 on success.
    int WriteString(const char* text);
    int WriteStringW(const char16_t* text);
    /// New copies (delete[]) in the asked width, converted when stored in the other; null for an
    /// empty string or a failed read.
    [[nodiscard]] char16_t* ReadStringW();
    [[nodiscard]] char* ReadString();
    /// Reads a string into buffer (size units, truncated and terminated, converted when stored in
    /// the other width); the rest of a longer string is skipped so the next read starts after it.
    /// Returns the stored count of characters.
    int ReadStringToBuffer(char* buffer, size_t size);
    int ReadStringToBufferW(char16_t* buffer, size_t size);
    /// The text, then the line end. 1 when all was written.
    int WriteLine(const char* text);
    /// The UTF-16 units, then the 16-bit values 13 and 10.
    int WriteLineW(const char16_t* text);
    /// Copies count bytes from offset into target in 24 KB chunks while neither stream is in error,
    /// then returns to the position it had. Returns the bytes written to target.
    int64_t CopyRange(ox_STREAM* target, int64_t offset, int64_t count);

protected:
    uint8_t state_ = kOxStreamOk;
    uint8_t lineEnd_ = 0;
    bool writeFailed_ = false;

private:
    // Reads the count of a length-prefixed string; false when the read failed.
    bool ReadCount(int16_t* count);
    bool ReadPayload(int16_t count, std::string* ansi, std::u16string* wide);
};

/// Open modes of file streams (bits 0-2), and flags.
enum : uint32_t {
    kOxOpenRead = 0,
    kOxOpenWrite = 1,       // existing file
    kOxOpenReadWrite = 2,   // existing file
    kOxOpenCreate = 3,      // read and write, created or truncated
    kOxOpenModeMask = 7,
    kOxOpenQuiet = 8,       // do not report a failed open
    kOxOpenKeepTemp = 0x10, // keep a temporary file at destruction
};

/// A file. Only regular files open (a FIFO or device would block the caller). Writes collect in a
/// buffer of kWriteBuffer bytes that goes to the file when full and before anything else touches
/// the file (read, seek, size, cut, flush, close); a write the system then refuses sets the error
/// state and WriteFailed as a refused write always did.
class ox_FILE_STREAM : public ox_STREAM {
public:
    static constexpr size_t kWriteBuffer = 64 * 1024;

    /// A null name makes a new temporary file (created exclusively, mode 0600) in the private
    /// temporary folder, deleted at destruction unless kOxOpenKeepTemp. On failure the stream has
    /// no file and error state 1 (reported unless kOxOpenQuiet).
    ox_FILE_STREAM(const char16_t* name, uint32_t mode);
    /// A stream over an open descriptor, which it closes at destruction; name is what the file is
    /// called (for messages). A negative descriptor gives error state 1.
    ox_FILE_STREAM(int descriptor, const char16_t* name, uint32_t mode);
    ~ox_FILE_STREAM() override;

    void ReportError(int code) override;
    int Flush() override;
    int64_t Tell() override;
    int64_t GetSize() override;
    int64_t Seek(int64_t offset, int origin) override;
    int SetEnd() override;
    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void* buffer, size_t n) override;
    const char16_t* GetFileName() override { return name_.empty() ? nullptr : name_.c_str(); }
    const char16_t* GetShownName() override { return shownName_.empty() ? GetFileName() : shownName_.c_str(); }
    void SetShownName(const char16_t* name) { shownName_ = name ? name : u""; }
    int SaveTargetWritten(bool ask) override;
    /// Marks the stream as the one of a file being saved, whose writer may place the target itself.
    void MarkAsSave() { save_ = SaveState::kPending; }
    [[nodiscard]] bool TargetWritten() const { return save_ == SaveState::kPlaced; }
    /// Hands the buffered bytes over, then closes the descriptor. 0 when that last hand-over, the
    /// close or any earlier write was refused.
    int Close() override;

    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    [[nodiscard]] bool IsTemporary() const { return temporary_; }
    [[nodiscard]] int FlushWrites() override;

private:
    size_t WriteThrough(const unsigned char* in, size_t n);

    int fd_ = -1;
    // Bytes written but not yet handed over; they belong at the descriptor's offset.
    std::unique_ptr<unsigned char[]> pending_;
    size_t pendingBytes_ = 0;
    int8_t writable_ = -1;  // whether the descriptor takes writes; -1 until the first write asks
    std::u16string name_;
    std::u16string shownName_;
    bool temporary_ = false;
    enum class SaveState : uint8_t { kNone, kPending, kPlaced };
    SaveState save_ = SaveState::kNone;
    uint32_t mode_;
};

/// A block of global memory: growable and owned until its creator takes the handle, a caller's
/// block (never freed here), or a read-only view of a module's resource or of a caller's bytes.
class ox_MEMORY_STREAM : public ox_STREAM {
public:
    static constexpr size_t kInitialSize = 65400;
    static constexpr size_t kGrowStep = 65536;

    /// An empty growable stream over a new block of kInitialSize bytes.
    ox_MEMORY_STREAM();
    /// A stream over a caller's global memory block (size = capacity = its size, position 0). The
    /// block is locked while the stream lives and stays the caller's; growing it may change its
    /// handle, which Handle() then tells.
    [[nodiscard]] static std::unique_ptr<ox_MEMORY_STREAM> FromHandle(HGLOBAL block);
    /// A read-only stream over bytes that outlive it.
    ox_MEMORY_STREAM(const void* data, size_t size);
    /// A read-only stream over a module's resource; a missing resource gives error state 1.
    ox_MEMORY_STREAM(HMODULE module, const char16_t* name, const char16_t* type);
    ~ox_MEMORY_STREAM() override;

    /// Reports, then drops the view: size, position and capacity become 0. The block itself is
    /// freed only by the destructor, and only when the stream owns it.
    void ReportError(int code) override;
    int64_t Tell() override { return static_cast<int64_t>(position_); }
    int64_t GetSize() override { return static_cast<int64_t>(size_); }
    int64_t Seek(int64_t offset, int origin) override;
    int SetEnd() override;
    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void* buffer, size_t n) override;
    int ReadLine(char* buffer, size_t size) override;

    /// Makes room for `end` bytes (growing to the next multiple of 64 KB above it, and to at least
    /// twice the capacity); 0 when that is not possible (nothing changes then).
    int Reserve(size_t end);
    [[nodiscard]] size_t Capacity() const { return capacity_; }
    [[nodiscard]] const unsigned char* Data() const { return data_; }
    /// The current handle of the block (null for a view).
    [[nodiscard]] HGLOBAL Handle() const { return handle_; }
    /// Hands the block to the caller, unlocked (for example for the clipboard); the stream is empty
    /// afterwards and frees nothing.
    [[nodiscard]] HGLOBAL TakeHandle();

private:
    ox_MEMORY_STREAM(bool owns, HGLOBAL block);
    void Unlock();

    HGLOBAL handle_ = nullptr;             // the global memory block (null for a view)
    bool owns_ = false;                    // free the block at destruction
    const unsigned char* view_ = nullptr;  // a read-only view
    unsigned char* data_ = nullptr;        // the locked block, null once the view is dropped
    size_t size_ = 0;
    size_t position_ = 0;
    size_t capacity_ = 0;

    const unsigned char* Bytes() const { return data_ ? data_ : view_; }
};

/// A read window over another stream (not owned), sliding by half windows.
class ox_BUFFERED_STREAM : public ox_STREAM {
public:
    /// window must be at least 2 bytes.
    ox_BUFFERED_STREAM(ox_STREAM* inner, size_t window);

    int64_t Tell() override { return position_; }
    int64_t GetSize() override { return total_; }
    int64_t Seek(int64_t offset, int origin) override;
    size_t Read(void* buffer, size_t n) override;
    /// A read window takes no bytes: the write fails, and so does the stream below it.
    size_t Write(const void* buffer, size_t n) override;
    const char16_t* GetFileName() override { return inner_ ? inner_->GetFileName() : nullptr; }
    const char16_t* GetShownName() override { return inner_ ? inner_->GetShownName() : nullptr; }
    int SaveTargetWritten(bool ask) override { return inner_ ? inner_->SaveTargetWritten(ask) : 0; }

private:
    void LoadWindow(int64_t start);
    void SetPosition(int64_t p);

    int64_t position_ = 0;
    int64_t total_ = 0;
    ox_STREAM* inner_;
    size_t windowSize_;
    std::vector<unsigned char> window_;
    int64_t windowStart_ = 0;
    size_t windowLength_ = 0;
    size_t offset_ = 0;  // of the position in the window
};

/// A file written under a temporary name beside its target, by the save rule of savefile.h (the
/// target's mode kept, a symlinked target written through, a write-protected one refused, leftovers
/// of killed saves removed): Commit puts it on the disk and renames it over the target; without a
/// Commit the destructor deletes it. The target is never touched before Commit.
class ox_SAVE_FILE {
public:
    /// mode: the open flags of the stream besides its create mode (kOxOpenQuiet or 0).
    explicit ox_SAVE_FILE(const char16_t* target, uint32_t flags = 0);
    ~ox_SAVE_FILE();
    ox_SAVE_FILE(const ox_SAVE_FILE&) = delete;
    ox_SAVE_FILE& operator=(const ox_SAVE_FILE&) = delete;

    /// The stream to write (null when the temporary file could not be made).
    [[nodiscard]] ox_FILE_STREAM* Stream() { return stream_.get(); }
    /// Hands the stream's buffered bytes over, then renames the written file over the target; 1
    /// when the target now holds it. A stream in an error state, or one on which any write failed
    /// (its last buffered bytes among them), is not committed. When the stream's writer placed the
    /// target itself (SaveTargetWritten), the temporary is only removed, and the answer is 1.
    int Commit();
    /// Deletes the temporary file now.
    void Discard();
    /// Why the save could not begin or be committed ("" when it did, or when only the stream
    /// failed): the target and the reason, a refused link with its owner among them.
    [[nodiscard]] const std::string& Error() const { return save_.Error(); }

private:
    savefile::PendingSave save_;
    std::unique_ptr<ox_FILE_STREAM> stream_;
};

/// Opens a file; access: 1 read, 2 write, 3 both; disposition: kOxOpenExisting, kOxCreateAlways or
/// kOxOpenAlways. Backslashes in the name are separators. Returns a descriptor, -1 on failure.
enum { kOxOpenExisting = 3, kOxCreateAlways = 2, kOxOpenAlways = 4 };
int OxCreateFile(const char16_t* name, int access, int disposition);
/// 1 when the name is an existing regular file.
int OxFileExists(const char16_t* name);
int OxDeleteFile(const char16_t* name);
/// Copies source over target (written beside it and renamed); 1 when all bytes were copied, else 0
/// with the reason in OxLastSaveError().
int OxCopyFile(const char16_t* source, const char16_t* target);
/// Why the last ox_SAVE_FILE of this thread that began, or was committed, failed: the target and the
/// save rule's reason ("" when the last one did not fail), or what OxSetSaveError set since. Lets a
/// caller of a save that answers only 1 or 0 (a picture's, a copy's) tell the user why.
[[nodiscard]] const std::string& OxLastSaveError();
/// Sets the reason OxLastSaveError gives. A save that fails before it begins a file (a picture type
/// that cannot write) tells its own reason so; "" forgets the last one, so that a caller about to
/// run a save reads afterwards that save's reason or "", never an earlier save's.
void OxSetSaveError(std::string reason);
/// Last-write time of a regular file (100 ns steps since 1601, UTC); 0 when it cannot be read.
int GetFileWriteTime(const char16_t* name, FILETIME* out);
/// The last-write time a stat record holds, as GetFileWriteTime gives it.
[[nodiscard]] FILETIME OxFileTimeOf(const struct stat& st);
/// The name with backslashes turned into slashes, as UTF-8 for the system calls.
std::string OxNativePath(const char16_t* name);

/// The path up to its last separator ("/" or "\"), into out (n units). 1; 0 with out = "" when there
/// is no separator past position 0. The ANSI form splits at "\" and "/" alike.
int GetFolderOfPath(const char* path, char* out, size_t n);
int GetFolderOfPathW(const char16_t* path, char16_t* out, size_t n);
/// Appends "/" to a non-empty path (of capacity n units) that does not end in a separator.
void AppendBackslash(char* path, size_t n);
void AppendBackslashW(char16_t* path, size_t n);
/// 0 for null, empty or drive-relative ("C:x"); 1 for absolute ("C:\x", "\\server", "/x");
/// 2 for relative.
int OxPathKind(const char16_t* path);
/// base + relative, with leading "../" steps taken off base; separators become "/". 1, or 0 (out
/// = "") for an empty relative path.
int ResolveRelativePath(const char16_t* base, const char16_t* relative, char16_t* out, size_t n);

/// The private per-user temporary folder, with a trailing "/"; "" when it cannot be made safe.
std::string OxPrivateTempFolder();
/// OxPrivateTempFolder into a buffer of n units; returns its length, 0 on failure.
int OxGetTempPath(size_t n, char16_t* buffer);
/// 1 when the path is an existing folder.
int IsExistingFolder(const char16_t* path);

/// Walks the entries of a folder that match a mask ("*" and "?", compared without case). Options:
/// 0 files only, bit 0 folders only, bit 1 both. ".", "..", names starting with "." and anything but
/// regular files and folders are never returned.
class ox_DIRSCAN {
public:
    ox_DIRSCAN(const char16_t* folder, const char16_t* mask, int options);
    ~ox_DIRSCAN();
    ox_DIRSCAN(const ox_DIRSCAN&) = delete;
    ox_DIRSCAN& operator=(const ox_DIRSCAN&) = delete;

    /// Advances to the next entry; 0 at the end.
    int Next();
    const char16_t* GetName() const { return name_.c_str(); }
    /// Folder, a separator when needed, and the name, into out (n units).
    void GetFullPath(char16_t* out, size_t n) const;
    int GetWriteTime(FILETIME* out) const;
    uint32_t GetSize() const { return static_cast<uint32_t>(size_); }
    [[nodiscard]] bool IsFolder() const { return isFolder_; }

private:
    std::u16string folder_;
    std::u16string mask_;
    int options_;
    void* dir_ = nullptr;  // DIR*
    bool started_ = false;
    bool ended_ = false;
    std::u16string name_;
    bool isFolder_ = false;
    uint64_t size_ = 0;
    FILETIME writeTime_{};
};
