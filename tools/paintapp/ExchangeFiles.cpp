/*
 * Parses a paint project file already held in memory and writes the two files sent back, with
 * every read bounds-checked. ReadPaintProject first verifies the trailer checksum and the title.
 * It then walks a Cursor, limited to the bytes before the 8-byte trailer, through the header, each
 * part (ReadPart), each material (ReadMaterial), a skipped tail and an optional path list
 * (ReadPathText). Any failure returns 0 through Fail with one line of error and leaves the output
 * untouched. ReadForeignFile and ExchangeNameFromLog load files left by another program within a
 * byte limit, and WriteCorrespondence and WritePathList serialise results and hand them to
 * WriteThroughTemporary.
 */
#include "ExchangeFiles.h"

#include "CvCommon.h"
#include "CvIO.h"
#include "SafeSave.h"
#include "UIString.h"
#include "peer_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

using peer::Fail;
using peer::FixedText;
using peer::Le32;

// Fixed record sizes of the project format. ReadPaintProject treats part record plus part tail,
// and material plus layer, as the least each header entry can occupy, so impossible counts are
// refused before anything is allocated.
constexpr size_t kHeaderBytes = 324;
constexpr size_t kPartRecordBytes = 80;
constexpr size_t kTriangleBytes = 104;
constexpr size_t kPartTailBytes = 136;
constexpr size_t kVertexBytes = 12;
constexpr size_t kMaterialBytes = 348;
constexpr size_t kLayerBytes = 68;
constexpr size_t kTailRecordBytes = 44;
constexpr int32_t kMaxPathText = 511;  // length field of a path entry, its zero byte included
constexpr char kTitle[] = "Tessara Project File\n";

// Appends v as four bytes, least significant first, so WriteCorrespondence's output is
// little-endian whatever the host's byte order.
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the float's bit pattern into an integer with memcpy and writes that, so the stored bytes
// are the float's own bits rather than a converted value.
void PutFloat(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutLe32(out, v);
}

// A cursor over the file's bytes that refuses to move past `end`.
class Cursor {
public:
    // The position starts at 0, and end may be smaller than bytes.size(); that is how
    // ReadPaintProject keeps the checksum trailer out of reach. Only the data pointer is kept, so
    // the vector must outlive the cursor.
    Cursor(const std::vector<uint8_t>& bytes, size_t end) : data_(bytes.data()), end_(end) {}
    size_t Left() const { return end_ - at_; }
    size_t At() const { return at_; }
    // Refuses without moving when fewer than n bytes remain, so a failed Skip leaves the position
    // unchanged. n is 64-bit so callers can pass a count times a record size without wrapping
    // size_t first.
    [[nodiscard]] bool Skip(uint64_t n) {
        if (n > Left())
            return false;
        at_ += static_cast<size_t>(n);
        return true;
    }
    // Reads a little-endian 32-bit value and advances by 4. With fewer than 4 bytes left it
    // returns false and leaves *v as it was.
    [[nodiscard]] bool Int(int32_t* v) {
        if (Left() < 4)
            return false;
        *v = static_cast<int32_t>(Le32(data_ + at_));
        at_ += 4;
        return true;
    }
    // Callers read fixed offsets from this pointer only after checking Left() covers them.
    const uint8_t* Here() const { return data_ + at_; }

private:
    const uint8_t* data_;
    size_t end_;
    size_t at_ = 0;
};

// Formats the position in hex for error text, e.g. position 340 gives "at 0x154".
std::string Where(const Cursor& in) {
    char text[32];
    std::snprintf(text, sizeof text, "at 0x%zx", in.At());
    return text;
}

// A part is an 80-byte record holding the name and triangle count, then the triangle records, a
// 136-byte tail holding the vertex count, then three little-endian floats per vertex. The
// triangles come before the vertex count in the file, so their start is remembered and they are
// decoded only after the vertices, when each corner can be checked against v.
int ReadPart(Cursor& in, int32_t materials, ProjectPart* part, std::string* error) {
    if (in.Left() < kPartRecordBytes)
        return Fail(error, "part record " + Where(in) + " runs past the end");
    part->name = FixedText(in.Here() + 44, 32);
    const int32_t t = static_cast<int32_t>(Le32(in.Here() + 76));
    if (!in.Skip(kPartRecordBytes))
        return 0;
    // The negative test comes first so the cast cannot turn -1 into a huge count, and the product
    // is taken in 64 bits: 2^31-1 triangles times 104 bytes cannot wrap.
    if (t < 0 || static_cast<uint64_t>(t) * kTriangleBytes > in.Left())
        return Fail(error, "part " + part->name + ": " + std::to_string(t) + " triangle records do not fit");
    const uint8_t* records = in.Here();
    // The tail's size is checked before its vertex count at offset 132 is read.
    if (!in.Skip(static_cast<uint64_t>(t) * kTriangleBytes) || in.Left() < kPartTailBytes)
        return Fail(error, "part " + part->name + ": tail runs past the end");
    const int32_t v = static_cast<int32_t>(Le32(in.Here() + 132));
    // The whole vertex table must fit in what is left, so each float read below has its four
    // bytes; e.g. v = 10 needs 120 bytes.
    if (!in.Skip(kPartTailBytes) || v < 0 || static_cast<uint64_t>(v) * kVertexBytes > in.Left())
        return Fail(error, "part " + part->name + ": " + std::to_string(v) + " vertices do not fit");
    part->vertices.resize(static_cast<size_t>(v));
    for (auto& vertex : part->vertices)
        for (float& f : vertex) {
            const uint32_t bits = Le32(in.Here());
            std::memcpy(&f, &bits, 4);
            if (!in.Skip(4))
                return 0;
        }
    part->triangles.resize(static_cast<size_t>(t));
    // Each saved record holds its corner indices in bytes 0 to 11, six 16.16 texture words from
    // byte 12 and the material index at byte 52.
    for (int32_t k = 0; k < t; ++k) {
        const uint8_t* r = records + static_cast<size_t>(k) * kTriangleBytes;
        ProjectTriangle& tri = part->triangles[static_cast<size_t>(k)];
        for (int c = 0; c < 3; ++c) {
            tri.vertex[c] = static_cast<int32_t>(Le32(r + 4 * c));
            // Indices must lie in 0..v-1 of this part's own table; with v = 0 every triangle
            // fails. This is what lets WriteCorrespondence index vertices without checking again.
            if (tri.vertex[c] < 0 || tri.vertex[c] >= v)
                return Fail(error, "part " + part->name + ": triangle " + std::to_string(k) + " names vertex " +
                                       std::to_string(tri.vertex[c]) + " of " + std::to_string(v));
        }
        for (int i = 0; i < 6; ++i)
            tri.uv[i] = static_cast<int32_t>(Le32(r + 12 + 4 * i));
        tri.material = static_cast<int32_t>(Le32(r + 52));
        // The material must be one of the header's materials; with a material count of 0, any
        // triangle fails.
        if (tri.material < 0 || tri.material >= materials)
            return Fail(error, "part " + part->name + ": triangle " + std::to_string(k) + " names material " +
                                   std::to_string(tri.material) + " of " + std::to_string(materials));
    }
    return 1;
}

// A material record and the one layer record the writer puts after it.
int ReadMaterial(Cursor& in, std::string* name, std::string* error) {
    // Both records are checked together because the writer always puts one layer record after each
    // material. The name is the 32 bytes at offset 292 of the material record.
    if (in.Left() < kMaterialBytes + kLayerBytes)
        return Fail(error, "material record " + Where(in) + " runs past the end");
    *name = FixedText(in.Here() + 292, 32);
    return in.Skip(kMaterialBytes + kLayerBytes) ? 1 : 0;
}

// One string of the path list: its length with the zero byte, then the text; 0 alone is empty.
int ReadPathText(Cursor& in, std::string* text, std::string* error) {
    int32_t length = 0;
    if (!in.Int(&length))
        return Fail(error, "path list entry " + Where(in) + " runs past the end");
    // A zero length stands for an empty entry with no text bytes following; the caller drops empty
    // entries.
    if (length == 0) {
        text->clear();
        return 1;
    }
    // The length counts the terminating zero, so it must be 1..511 and fit in what is left, and
    // its last byte must be zero; e.g. length 5 covers four characters and the zero. The byte at
    // length-1 is read only after the length is known to fit.
    if (length < 0 || length > kMaxPathText || static_cast<size_t>(length) > in.Left() ||
        in.Here()[length - 1] != 0)
        return Fail(error, "path list entry " + Where(in) + " of length " + std::to_string(length) + " is broken");
    *text = FixedText(in.Here(), static_cast<size_t>(length));
    return in.Skip(static_cast<uint64_t>(length)) ? 1 : 0;
}

}  // namespace

// Totals over all parts; WriteCorrespondence uses it for the record count and buffer size.
size_t PaintProject::TriangleCount() const {
    size_t n = 0;
    for (const ProjectPart& part : parts)
        n += part.triangles.size();
    return n;
}

size_t PaintProject::VertexCount() const {
    size_t n = 0;
    for (const ProjectPart& part : parts)
        n += part.vertices.size();
    return n;
}

// Sums and xors every whole 4-byte word before the last 8 bytes, which hold the stored sum and
// xor; 1 to 3 stray bytes before the trailer are left out. For a 20-byte file words = (20-8)/4 =
// 3, covering bytes 0 to 11. Unsigned addition wraps modulo 2^32.
void ProjectChecksum(const uint8_t* data, size_t size, uint32_t* sum, uint32_t* xr) {
    *sum = 0;
    *xr = 0;
    const size_t words = size >= 8 ? (size - 8) / 4 : 0;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = Le32(data + 4 * i);
        *sum += w;
        *xr ^= w;
    }
}

// No field is trusted before the checksum over the whole file matches. The minimum size is the
// header, the 8 bytes after it, and the 8-byte trailer.
int ReadPaintProject(const std::vector<uint8_t>& bytes, PaintProject* out, std::string* error) {
    const size_t size = bytes.size();
    if (size < kHeaderBytes + 8 + 8)
        return Fail(error, "file of " + std::to_string(size) + " bytes is too short for a project");
    uint32_t sum, xr;
    ProjectChecksum(bytes.data(), size, &sum, &xr);
    // The trailer is the last 8 bytes, the sum first and then the xor.
    if (Le32(bytes.data() + size - 8) != sum || Le32(bytes.data() + size - 4) != xr)
        return Fail(error, "checksum does not match the trailer");
    if (std::memcmp(bytes.data(), kTitle, sizeof kTitle - 1) != 0)
        return Fail(error, "not a project file (title)");
    // The cursor ends before the trailer, so no record or path entry can be read from it.
    Cursor in(bytes, size - 8);
    // Header offsets 48, 52 and 56 hold the counts of parts, materials and tail records.
    const int32_t parts = static_cast<int32_t>(Le32(bytes.data() + 48));
    const int32_t materials = static_cast<int32_t>(Le32(bytes.data() + 52));
    const int32_t tail_records = static_cast<int32_t>(Le32(bytes.data() + 56));
    if (parts < 0 || materials < 0 || tail_records < 0)
        return Fail(error, "negative count in the header");
    // Each part and material takes at least its fixed record: bounds the loops before any allocation.
    if (static_cast<uint64_t>(parts) * (kPartRecordBytes + kPartTailBytes) +
            static_cast<uint64_t>(materials) * (kMaterialBytes + kLayerBytes) >
        size)
        return Fail(error, std::to_string(parts) + " parts and " + std::to_string(materials) +
                               " materials do not fit the file");
    // The first part record starts right after the header and 8 further bytes.
    if (!in.Skip(kHeaderBytes + 8))
        return 0;
    PaintProject project;
    project.parts.resize(static_cast<size_t>(parts));
    for (ProjectPart& part : project.parts)
        if (!ReadPart(in, materials, &part, error))
            return 0;
    project.materials.resize(static_cast<size_t>(materials));
    for (std::string& name : project.materials)
        if (!ReadMaterial(in, &name, error))
            return 0;
    // Tail: four ints, the 44-byte records, two ints, two 3 x 3 matrices, a float and three ints.
    if (!in.Skip(16) || !in.Skip(static_cast<uint64_t>(tail_records) * kTailRecordBytes) ||
        !in.Skip(8 + 72 + 16))
        return Fail(error, "tail runs past the end");
    // A nonzero flag means everything left up to the trailer is path entries. Each entry must
    // parse whole, and the loop ends only when the bytes run out exactly. A zero flag means no
    // path list, and any remaining bytes are ignored.
    int32_t flag = 0;
    if (!in.Int(&flag))
        return Fail(error, "path-list flag missing");
    if (flag != 0)
        while (in.Left() > 0) {
            std::string text;
            if (!ReadPathText(in, &text, error))
                return 0;
            if (!text.empty())
                project.paths.push_back(text);
        }
    *out = std::move(project);
    return 1;
}

// O_NOFOLLOW refuses a symbolic link at path, and O_NONBLOCK keeps an open of a FIFO from waiting.
// fstat then rejects anything that is not a regular file. The size comes from fstat and the file
// is read in a loop because read may return fewer bytes than asked. The descriptor is closed on
// every path, and out is set only on success.
int ReadForeignFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* out, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    struct stat st;
    std::vector<uint8_t> bytes;
    int ok = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        Fail(error, path + " is not a regular file");
    else if (static_cast<uint64_t>(st.st_size) > limit)
        Fail(error, path + " is larger than " + std::to_string(limit) + " bytes");
    else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            // A zero return (the file shrank after fstat) or an error ends the loop, and the size
            // comparison below turns it into a failure.
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ok = got == bytes.size() ? 1 : Fail(error, "cannot read " + path);
    }
    ::close(fd);
    if (ok)
        *out = std::move(bytes);
    return ok;
}

// Opens the folder through CvOpenPrivateFolder without creating it and closes the descriptor at
// once; only the check's result is kept.
int CheckPrivateFolder(const std::string& path, std::string* error) {
    // The bridges' own rule, so that both ends of the exchange accept the same folders.
    const int fd = CvOpenPrivateFolder(path, "the exchange folder", /*create=*/false, error);
    if (fd < 0)
        return 0;
    ::close(fd);
    return 1;
}

// Reads at most 4096 bytes of the log, keeps the text before the first newline and strips trailing
// carriage returns; e.g. "mesh.bin\r\n" gives "mesh.bin". The name is refused when empty, ".", or
// holding a slash or backslash, "..", or a zero byte, so it can only name an entry directly in the
// folder.
int ExchangeNameFromLog(const std::string& folder, uint32_t id, std::string* name, std::string* error) {
    constexpr uint64_t kMaxLogBytes = 4096;
    std::vector<uint8_t> bytes;
    const std::string path = folder + "/TSRALOG/" + std::to_string(id) + ".log";
    if (!ReadForeignFile(path, kMaxLogBytes, &bytes, error))
        return 0;
    std::string line(bytes.begin(), bytes.end());
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty() || line == "." || line.find_first_of("/\\") != std::string::npos ||
        line.find("..") != std::string::npos || line.find('\0') != std::string::npos)
        return Fail(error, "log " + std::to_string(id) + " names no plain file: " + line);
    *name = line;
    return 1;
}

// The size is checked against INT32_MAX before n is used, since the write callback counts in int.
// The callback reports success only when all n bytes were written.
int WriteThroughTemporary(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    const int n = static_cast<int>(bytes.size());
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return Fail(error, path + ": too large");
    return CvSaveThroughTemporary(
        UIString(path.c_str()), [&](CvIO& io) { return io.Write(bytes.data(), n) == n ? 1 : 0; }, error);
}

// Writes "CORR", the triangle count, then per corner of each triangle its three position floats
// and its u and v converted from 16.16 fixed point and shifted by du and dv. That is 5 floats (20
// bytes) per corner and 60 per triangle; e.g. a stored u of 32768 with du = 0 gives 0.5. The count
// limit keeps 60 * n within INT32_MAX, the limit WriteThroughTemporary enforces. Vertex indices
// are not checked here, so the project must be one that ReadPaintProject accepted.
int WriteCorrespondence(const std::string& path, const PaintProject& project, float du, float dv,
                        std::string* error) {
    const size_t n = project.TriangleCount();
    if (n > static_cast<size_t>(INT32_MAX) / 60)
        return Fail(error, "too many triangle records");
    std::vector<uint8_t> out = {'C', 'O', 'R', 'R'};
    out.reserve(8 + 60 * n);
    PutLe32(out, static_cast<uint32_t>(n));
    for (const ProjectPart& part : project.parts)
        for (const ProjectTriangle& tri : part.triangles)
            for (int c = 0; c < 3; ++c) {
                for (float f : part.vertices[static_cast<size_t>(tri.vertex[c])])
                    PutFloat(out, f);
                PutFloat(out, static_cast<float>(tri.uv[2 * c]) / 65536.0f + du);
                PutFloat(out, static_cast<float>(tri.uv[2 * c + 1]) / 65536.0f + dv);
            }
    return WriteThroughTemporary(path, out, error);
}

// Paths holding CR or LF are refused because each map takes exactly one line; e.g. material 2,
// channel 0, path /tmp/a.png gives "m=2 c=0 p=/tmp/a.png".
int WritePathList(const std::string& path, const std::vector<PaintedMap>& maps, std::string* error) {
    std::string text = ">exportpaths\n";
    for (const PaintedMap& map : maps) {
        if (map.path.find_first_of("\r\n") != std::string::npos)
            return Fail(error, "picture path holds a line break");
        text += "m=" + std::to_string(map.material) + " c=" + std::to_string(map.channel) + " p=" + map.path + "\n";
    }
    return WriteThroughTemporary(path, std::vector<uint8_t>(text.begin(), text.end()), error);
}
