/*
 * Implements a stream addressed by URL by handing every operation to a kind object, which a
 * factory picked by the URL's prefix builds over the shared CvIOState. Open runs RawOpen, which
 * closes any earlier use, strips a leading '%' that marks a scrambled resource file and opens the
 * kind; Open then seeks past the header. Tell, absolute Seek and Size hide that header, and Read
 * unscrambles by raw file offset. Typed reads and writes build values with shifts in the stream's
 * byte order, and the array forms work through a 4096-byte buffer.
 */
#include "CvIO.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

// Members are destroyed in reverse order, so the kind is released before the state it holds a
// reference to.
struct CvIOImpl {
    CvIOState state;                 // declared first: the kind refers to it
    std::unique_ptr<CvIOKind> kind;  // null while closed
};

// impl_ is always allocated, so the methods below dereference it without a null check.
CvIO::CvIO() : impl_(std::make_unique<CvIOImpl>()) {}

// Delegating first guarantees impl_ exists before Open runs; a failed open leaves a closed stream,
// which callers detect with IsOpen.
CvIO::CvIO(const UIString& url, int mode) : CvIO() {
    Open(url, mode);
}

CvIO::~CvIO() {
    // Runs while impl_ still exists; the unique_ptr frees impl_ only after this body returns.
    Close();
}

std::unique_ptr<CvIO> CvIO::CvIOFromURL(const UIString& url, int mode) {
    return std::make_unique<CvIO>(url, mode);
}

// The kind of a URL by its prefix; anything that matches no prefix is a file path.
static const CvIOKindEntry* KindFor(const char* url) {
    // Entries are tried in table order and the first match wins; strncmp over the prefix's own
    // length matches "tcp:host" against "tcp:".
    int count = 0;
    const CvIOKindEntry* table = CvIOKindTable(&count);
    for (int i = 0; i < count; ++i)
        if (std::strncmp(url, table[i].prefix, std::strlen(table[i].prefix)) == 0)
            return &table[i];
    return nullptr;
}

int CvIO::RawOpen(const UIString& url, int mode) {
    // Copied first: url may be this stream's own URL, which Close empties.
    const std::string text = url.Text() ? url.Text() : "";
    // Close runs before any check, so even a failing open leaves the stream closed.
    Close();
    CvIOState& s = impl_->state;
    if (text.empty())
        return 0;
    const char* path = text.c_str();
    // The '%' marks a scrambled file and is left out of both the stored URL and the path given to
    // the kind.
    if (path[0] == '%') {
        s.scrambled = 1;
        ++path;
    }
    s.mode = mode;
    // A URL that is just "%" leaves an empty path and falls through to the failure path below.
    if (*path) {
        const CvIOKindEntry* entry = KindFor(path);
        s.url_kind = entry ? entry->url_kind : CVIO_KIND_FILE;
        const CvIOKindFactory factory = entry ? entry->factory : &CvCreateFileKind;
        // A table entry with a null factory is a recognised prefix with no kind, so the open
        // returns 0.
        if (factory) {
            s.url.Set(path);
            impl_->kind = factory(s, s.url_kind);
            if (impl_->kind && impl_->kind->Open(path, mode))
                return 1;
            // A kind that was built but failed to open is dropped, so IsOpen and every delegating
            // method see a closed stream.
            impl_->kind.reset();
        }
    }
    // On failure mode and url_kind keep the values just set; only the URL and the scrambled flag
    // are reset.
    s.url.Clear();
    s.scrambled = 0;
    return 0;
}

int CvIO::OpenDescriptor(int fd, const UIString& url) {
    const std::string text = url.Text() ? url.Text() : "";
    Close();
    if (fd < 0 || text.empty())
        return 0;
    CvIOState& s = impl_->state;
    // CVIO_CREATE makes CanWrite true, so Write and the text writers let bytes through.
    s.mode = CVIO_CREATE;
    s.url_kind = CVIO_KIND_FILE;
    s.url.Set(text.c_str());
    // The file kind duplicates fd, so the caller keeps ownership of the descriptor it passed.
    impl_->kind = CvCreateFileKindOver(s, fd);
    if (impl_->kind)
        return 1;
    s.url.Clear();
    return 0;
}

int CvIO::Open(const UIString& url, int mode) {
    const int ok = RawOpen(url, mode);
    if (ok && impl_->state.scrambled)
        Seek(0, CVIO_SEEK_ABSOLUTE);  // past the header
    return ok;
}

int CvIO::Open(const char* url, int mode) {
    return Open(UIString(url), mode);
}

int CvIO::Close() {
    CvIOState& s = impl_->state;
    if (impl_->kind) {
        impl_->kind->Close();
        impl_->kind.reset();
    }
    // Byte order, timeout and fail-on-short-read are not reset, so they carry over to the next
    // Open.
    s.position = 0;
    s.url.Clear();
    s.scrambled = 0;
    return 1;
}

int CvIO::Flush() {
    return impl_->kind ? impl_->kind->Flush() : 1;
}

int CvIO::HalfClose() {
    return impl_->kind ? impl_->kind->HalfClose() : 0;
}

int CvIO::CloseWithReset() {
    // Abort runs before Close so the kind can drop its connection at once; Close then releases it
    // as usual.
    if (impl_->kind)
        impl_->kind->Abort();
    return Close();
}

int64_t CvIO::Size64() {
    if (!IsSeekable())
        return 0;
    // Measured by seeking to the end and back; the restore's result is ignored, and because saved
    // is header-relative, Seek adds the header back.
    const int64_t saved = Tell();
    if (!Seek(0, CVIO_SEEK_END))
        return 0;
    const int64_t size = Tell();
    Seek(saved, CVIO_SEEK_ABSOLUTE);
    // A scrambled file shorter than its header has nothing after it.
    return size < 0 ? 0 : size;
}

int CvIO::Size() {
    const int64_t size = Size64();
    // Sizes above INT_MAX, such as 3 GiB, give -1 instead of a wrapped value.
    return size > INT_MAX ? -1 : static_cast<int>(size);
}

int64_t CvIO::RawTell() {
    return impl_->kind ? impl_->kind->Tell() : 0;
}

static int64_t HeaderOf(const CvIOState& s) {
    return s.scrambled ? kCvResourceHeaderSize : 0;
}

int64_t CvIO::Tell() {
    // For example, a raw position of 90 in a scrambled file reports 8; unscrambled streams report
    // RawTell unchanged.
    return RawTell() - HeaderOf(impl_->state);
}

int CvIO::RawSeek(int64_t offset, int whence) {
    if (!IsOpen() || !IsSeekable())
        return 0;
    return impl_->kind->Seek(offset, whence);
}

int CvIO::Seek(int64_t offset, int whence) {
    // Only absolute targets are moved; relative and end offsets are measured from points that
    // already include the header.
    if (whence == CVIO_SEEK_ABSOLUTE) {
        const int64_t header = HeaderOf(impl_->state);
        // Refuses a target that would overflow once the header is added, leaving the position
        // unchanged.
        if (offset > INT64_MAX - header)
            return 0;
        offset += header;
    }
    return RawSeek(offset, whence);
}

int CvIO::IsSeekable() {
    return impl_->kind ? impl_->kind->IsSeekable() : 0;
}

int CvIO::IsOpen() {
    return impl_->kind ? impl_->kind->IsOpen() : 0;
}

int CvIO::CanWrite() {
    const int mode = impl_->state.mode;
    return mode == CVIO_CREATE || mode == CVIO_UPDATE ? 1 : 0;
}

// A fixed table of 1024 bytes (a linear congruential sequence), and the substitution of one byte
// at a file offset: the offset's low ten bits and its next ten bits each pick an entry, and the
// byte is combined with both. Combining by exclusive or makes the substitution its own inverse.
static const std::array<uint8_t, 1024> kScrambleTable = [] {
    // Built once during static initialisation; every stream reads the same table.
    std::array<uint8_t, 1024> table{};
    uint32_t x = 0x2F6B1E4Du;
    for (uint8_t& entry : table) {
        x = x * 1664525u + 1013904223u;
        entry = static_cast<uint8_t>(x >> 24);
    }
    return table;
}();

void CvResourceScramble(uint64_t offset, uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The key depends only on the absolute raw offset, so bytes unscramble the same however
        // reads split them; offset 5 uses table[5] ^ table[0] ^ 0.
        const uint64_t at = offset + i;
        bytes[i] ^= static_cast<uint8_t>(kScrambleTable[at & 1023] ^ kScrambleTable[(at >> 10) & 1023] ^
                                         static_cast<uint8_t>(at >> 20));
    }
}

int CvIO::Read(void* buffer, int n) {
    if (n <= 0 || !buffer || !impl_->kind)
        return 0;
    // Taken before the read, which advances the kind's position; it is the raw offset, header
    // included, matching the offsets used to scramble.
    const int64_t at = impl_->state.scrambled ? impl_->kind->Tell() : 0;
    const int got = impl_->kind->Read(buffer, n);
    if (got > 0 && impl_->state.scrambled)
        CvResourceScramble(static_cast<uint64_t>(at), static_cast<uint8_t*>(buffer), static_cast<size_t>(got));
    return got;
}

int CvIO::Write(const void* data, int n) {
    if (n <= 0 || !data || !impl_->kind || !CanWrite())
        return 0;
    // Bytes go out unchanged; CvResourceScramble is not applied on a scrambled stream.
    return impl_->kind->Write(data, n);
}

UIString CvIO::GetURL() const {
    return impl_->state.url;
}

UIString CvIO::GetURLDirectory() const {
    UIString dir;
    impl_->state.url.Directory(dir);
    return dir;
}

int CvIO::GetFile(FILE** out) {
    if (out)
        *out = impl_->kind ? impl_->kind->File() : nullptr;
    return 1;
}

void* CvIO::MappedData() {
    return impl_->kind ? impl_->kind->MappedData() : nullptr;
}

CvIOURLKind CvIO::GetURLKind() const {
    return impl_->state.url_kind;
}

void CvIO::SetByteOrder(int order) {
    impl_->state.byte_order = order;
}

int CvIO::GetByteOrder() const {
    return impl_->state.byte_order;
}

void CvIO::SetTimeout(int ms) {
    impl_->state.timeout_ms = ms;
}

void CvIO::SetFailOnShortRead(int on) {
    impl_->state.fail_on_short_read = on;
}

// Values travel in the stream's byte order whatever the host's: composed and split by shifts.
static bool LittleEndian(int order) {
    return order == CVIO_LITTLE_ENDIAN;
}

static uint64_t Compose(const uint8_t* p, int bytes, bool little) {
    // i counts significance: little-endian takes p[i], otherwise p[bytes-1-i]; bytes {0x12,0x34}
    // give 0x3412 or 0x1234.
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(p[little ? i : bytes - 1 - i]) << (8 * i);
    return v;
}

static void Decompose(uint64_t v, uint8_t* p, int bytes, bool little) {
    for (int i = 0; i < bytes; ++i)
        p[little ? i : bytes - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

int CvIO::ReadOrdered(uint64_t* value, int bytes) {
    uint8_t raw[8];
    // raw holds at most 8 bytes; the callers here pass 1, 2 or 4.
    if (Read(raw, bytes) != bytes) {
        *value = 0;
        return 0;
    }
    *value = Compose(raw, bytes, LittleEndian(impl_->state.byte_order));
    return 1;
}

int CvIO::WriteOrdered(uint64_t value, int bytes) {
    uint8_t raw[8];
    Decompose(value, raw, bytes, LittleEndian(impl_->state.byte_order));
    return Write(raw, bytes) == bytes ? 1 : 0;
}

uint8_t CvIO::ReadUInt8() {
    uint64_t v;
    ReadOrdered(&v, 1);
    return static_cast<uint8_t>(v);
}

int8_t CvIO::ReadInt8() {
    return static_cast<int8_t>(ReadUInt8());
}

uint16_t CvIO::ReadUInt16() {
    uint64_t v;
    ReadOrdered(&v, 2);
    return static_cast<uint16_t>(v);
}

int16_t CvIO::ReadInt16() {
    return static_cast<int16_t>(ReadUInt16());
}

int32_t CvIO::ReadInt32() {
    uint64_t v;
    ReadOrdered(&v, 4);
    // Going through uint32_t keeps the bit pattern, so 0xFFFFFFFF becomes -1.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

float CvIO::ReadFloat() {
    // Reinterprets the 32-bit pattern; no numeric conversion happens.
    return std::bit_cast<float>(static_cast<uint32_t>(ReadInt32()));
}

// Reads count values of `bytes` bytes each in pieces through a small buffer; stores whole values
// through put and zero for the rest. Returns the number of whole values read.
template <class Put>
static int ReadValueArray(CvIO& io, int count, int bytes, bool little, Put put) {
    if (count <= 0)
        return 0;
    constexpr int kChunkBytes = 4096;
    uint8_t chunk[kChunkBytes];
    // That is 2048 values of 2 bytes or 1024 of 4 bytes per Read call.
    const int per_chunk = kChunkBytes / bytes;
    int whole = 0;
    bool short_read = false;
    while (whole < count && !short_read) {
        const int want = std::min(per_chunk, count - whole);
        const int got = io.Read(chunk, want * bytes);
        const int values = got / bytes;
        for (int i = 0; i < values; ++i)
            put(whole + i, Compose(chunk + i * bytes, bytes, little));
        whole += values;
        // Stops at the first short read: with count 3 and 4-byte values, a 10-byte read stores 2
        // values, drops 2 bytes, zeroes the third and returns 2.
        short_read = got < want * bytes;
    }
    for (int i = whole; i < count; ++i)
        put(i, 0);
    return whole;
}

int CvIO::ReadUInt16Array(uint16_t* values, int count) {
    if (!values)
        return 0;
    return ReadValueArray(*this, count, 2, LittleEndian(GetByteOrder()),
                          [&](int i, uint64_t v) { values[i] = static_cast<uint16_t>(v); });
}

int CvIO::ReadInt32Array(int32_t* values, int count) {
    if (!values)
        return 0;
    return ReadValueArray(*this, count, 4, LittleEndian(GetByteOrder()),
                          [&](int i, uint64_t v) { values[i] = static_cast<int32_t>(static_cast<uint32_t>(v)); });
}

int CvIO::ReadFloatArray(float* values, int count) {
    if (!values)
        return 0;
    return ReadValueArray(*this, count, 4, LittleEndian(GetByteOrder()),
                          [&](int i, uint64_t v) { values[i] = std::bit_cast<float>(static_cast<uint32_t>(v)); });
}

int CvIO::ReadSwapped(void* buffer, int n, int order) {
    if (!buffer || n <= 0)
        return 0;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    // Single bytes, or an order matching the host's, need no reversal.
    const bool as_is = n == 1 || LittleEndian(order) == (std::endian::native == std::endian::little);
    const int got = Read(p, n);
    if (as_is)
        return got;
    if (got < n) {
        // A partial value cannot be reversed meaningfully, so the whole buffer is zeroed instead.
        std::memset(p, 0, static_cast<size_t>(n));
        return got;
    }
    for (int i = 0, j = n - 1; i < j; ++i, --j)
        std::swap(p[i], p[j]);
    return got;
}

int CvIO::ReadPadded(void* buffer, int n) {
    if (!buffer || n <= 0)
        return 0;
    const int got = Read(buffer, n);
    std::memset(static_cast<uint8_t*>(buffer) + got, 0, static_cast<size_t>(n - got));
    return got;
}

int CvIO::WriteInt8(int8_t value) {
    return WriteOrdered(static_cast<uint8_t>(value), 1);
}

int CvIO::WriteInt16(int16_t value) {
    return WriteOrdered(static_cast<uint16_t>(value), 2);
}

int CvIO::WriteInt32(int32_t value) {
    return WriteOrdered(static_cast<uint32_t>(value), 4);
}

// Writes count values of `bytes` bytes each, taken through get, in pieces through a small buffer.
template <class Get>
static int WriteValueArray(CvIO& io, int count, int bytes, bool little, Get get) {
    constexpr int kChunkBytes = 4096;
    uint8_t chunk[kChunkBytes];
    const int per_chunk = kChunkBytes / bytes;
    // A count of 0 or less writes nothing and returns 1; a failure after the first chunk leaves
    // earlier chunks written.
    for (int done = 0; done < count;) {
        const int n = std::min(per_chunk, count - done);
        for (int i = 0; i < n; ++i)
            Decompose(get(done + i), chunk + i * bytes, bytes, little);
        if (io.Write(chunk, n * bytes) != n * bytes)
            return 0;
        done += n;
    }
    return 1;
}

int CvIO::WriteInt8Array(const int8_t* values, int count) {
    if (!values && count > 0)
        return 0;
    // Single bytes have no byte order, so the little flag has no effect here.
    return WriteValueArray(*this, count, 1, true, [&](int i) { return uint64_t(uint8_t(values[i])); });
}

int CvIO::WriteInt16Array(const int16_t* values, int count) {
    if (!values && count > 0)
        return 0;
    return WriteValueArray(*this, count, 2, LittleEndian(GetByteOrder()),
                           [&](int i) { return uint64_t(uint16_t(values[i])); });
}

int CvIO::WriteInt32Array(const int32_t* values, int count) {
    if (!values && count > 0)
        return 0;
    return WriteValueArray(*this, count, 4, LittleEndian(GetByteOrder()),
                           [&](int i) { return uint64_t(uint32_t(values[i])); });
}

int CvIO::ReadLine(char* buffer, int size) {
    return impl_->kind ? impl_->kind->ReadLine(buffer, size) : 0;
}

int CvIO::ReadCString(char* buffer, int size) {
    return impl_->kind ? impl_->kind->ReadCString(buffer, size) : 0;
}

int CvIO::WriteText(const char* text) {
    // Mode is checked here because the kind's text writers do not look at it.
    return impl_->kind && CanWrite() ? impl_->kind->WriteText(text) : 0;
}

int CvIO::WriteRawText(const char* text) {
    return impl_->kind && CanWrite() ? impl_->kind->WriteRawText(text) : 0;
}
