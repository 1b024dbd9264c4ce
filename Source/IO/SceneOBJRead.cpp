// The OBJ format object and its reader.
#include "SceneOBJ.h"

#include "CvActor.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "ObjText_internal.h"
#include "SceneOBJRead_internal.h"
#include "Progress.h"
#include "SceneMTL.h"
#include "Shader.h"
#include "UIString.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unordered_map>
#include <vector>

CvSceneFormatOBJ::CvSceneFormatOBJ() : CvSceneFormat("OBJ") {}

CvSceneFormatOBJ::~CvSceneFormatOBJ() = default;

int CvSceneFormatOBJ::Describe(int index, int, CvString& description, CvString& pattern, CvString& name) {
    if (index != 0)
        return 0;
    description = "Wavefront OBJ File";
    pattern = "*.obj";
    name = "OBJ";
    return 1;
}

int CvSceneFormatOBJ::Probe() {
    if (!GetStream())
        return 0;
    UIString extension;
    if (!GetStream()->GetURL().Extension(extension))
        return 0;
    return UIString::PathEquals(extension, UIString("OBJ"));
}

int CvSceneFormatOBJ::IsName(const char* name) {
    return name && std::strcmp(name, "OBJ") == 0 ? 1 : 0;
}

int RegisterSceneOBJ() {
    SceneIORegisterFormat(new CvSceneFormatOBJ);
    return 1;
}

namespace {

// The text check looks at up to this many blocks of this many bytes.
constexpr int kTextCheckBlocks = 8;
constexpr int kTextCheckBlockSize = 64;
// A file that has given no v, vt or vn record in this many bytes of lines other than comments,
// blank lines and records this reader knows (object names, groups, libraries, free-form curves) is
// not read further.
constexpr int64_t kObjDataWindow = 2048;

struct Vec3 {
    float x, y, z;
};
struct Vec2 {
    float u, v;
};

// Indices of one face corner as written (0 = none): position, texture coordinate, normal.
struct ObjCorner {
    int64_t slot[3];
};

// Growable array of plain records that doubles its room, so reading n records copies O(n) bytes.
// Past a megabyte it is a mapping of its own, grown by moving its pages rather than copying them,
// in 2 MiB pages where the system has them: a large file's records are written once each, and
// fresh small pages cost more than the writes.
template <class T>
class ObjRecords {
public:
    explicit ObjRecords(int initial) { (void)Reserve(initial); }  // Data() stays null on failure
    ~ObjRecords() {
        if (mapped_)
            (void)munmap(data_, Bytes(capacity_));
        else
            std::free(data_);
    }
    ObjRecords(const ObjRecords&) = delete;
    ObjRecords& operator=(const ObjRecords&) = delete;

    [[nodiscard]] bool Reserve(int64_t n) {
        if (n <= capacity_)
            return true;
        if (static_cast<uint64_t>(n) > SIZE_MAX / sizeof(T) / 2)
            return false;
        const size_t bytes = Bytes(n);
        void* grown = nullptr;
        if (bytes < kMapped) {
            grown = std::realloc(data_, bytes);
        } else if (mapped_) {
            grown = mremap(data_, Bytes(capacity_), bytes, MREMAP_MAYMOVE);
        } else {
            grown = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (grown != MAP_FAILED) {
                // The whole room moves, as realloc and mremap move it: the corner scratch is
                // filled through Data() and keeps no count.
                if (data_)
                    std::memcpy(grown, data_, sizeof(T) * static_cast<size_t>(capacity_));
                std::free(data_);
            }
        }
        if (!grown || grown == MAP_FAILED)
            return false;
        if (bytes >= kMapped)
            (void)madvise(grown, bytes, MADV_HUGEPAGE);  // only a hint
        mapped_ = bytes >= kMapped;
        data_ = static_cast<T*>(grown);
        capacity_ = n;
        return true;
    }
    [[nodiscard]] bool Append(const T& value) {
        if (count_ == capacity_ && !Reserve(capacity_ < 16 ? 16 : capacity_ * 2))
            return false;
        data_[count_++] = value;
        return true;
    }
    int64_t Count() const { return count_; }
    int64_t Capacity() const { return capacity_; }
    const T& operator[](int64_t i) const { return data_[i]; }
    T* Data() { return data_; }

private:
    static constexpr size_t kMapped = size_t{1} << 20;
    // Mappings come in whole pages.
    static size_t Bytes(int64_t n) {
        const size_t bytes = sizeof(T) * static_cast<size_t>(n);
        return bytes < kMapped ? bytes : (bytes + 4095) & ~size_t{4095};
    }

    T* data_ = nullptr;
    int64_t count_ = 0;
    int64_t capacity_ = 0;
    bool mapped_ = false;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The white space of "%s".
bool IsScanSpaceChar(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// atoi of the text at p, saturated to the int range instead of overflowing, into *value; the
// first character after the number.
char* ReadIndex(char* p, int64_t* value) {
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    int64_t v = 0;
    while (IsDigit(*p)) {
        if (v < INT32_MAX)
            v = v * 10 + (*p - '0');
        ++p;
    }
    if (v > INT32_MAX)
        v = INT32_MAX;
    *value = negative ? -v : v;
    return p;
}

// The kinds of line, by their keyword.
enum class ObjRecord {
    kPosition,  // v
    kTexture,   // vt
    kNormal,    // vn
    kFace,      // f, fo
    kGroup,     // g
    kLibrary,   // mtllib
    kMaterial,  // usemtl
    kIgnored,   // a record taken without acting on it (IgnoredKeywords)
    kUnknown,   // a word this reader does not know
};

// Records the reader takes without acting on them: smoothing groups, object names, points, lines
// and the free-form curve and surface records (a model holds faces only).
constexpr const char* kIgnoredKeywords[] = {"s",    "o",    "p",    "l",    "vp",   "cstype", "deg",
                                            "bmat", "step", "curv", "curv2", "surf", "parm",   "trim",
                                            "hole", "scrv", "sp",   "end",  "con"};

// The kind of a lower-case keyword. Nearly every line of a large file is a v, vt, vn or f line:
// those are told by their letters, the rest by name.
ObjRecord RecordOf(const char* k) {
    if (k[0] == 'v' && (k[1] == 0 || (k[2] == 0 && (k[1] == 't' || k[1] == 'n'))))
        return k[1] == 0 ? ObjRecord::kPosition : k[1] == 't' ? ObjRecord::kTexture : ObjRecord::kNormal;
    if (k[0] == 'f' && (k[1] == 0 || (k[1] == 'o' && k[2] == 0)))
        return ObjRecord::kFace;
    static constexpr struct {
        const char* keyword;
        ObjRecord record;
    } kNamed[] = {{"g", ObjRecord::kGroup}, {"mtllib", ObjRecord::kLibrary}, {"usemtl", ObjRecord::kMaterial}};
    for (const auto& n : kNamed)
        if (std::strcmp(k, n.keyword) == 0)
            return n.record;
    for (const char* ignored : kIgnoredKeywords)
        if (std::strcmp(k, ignored) == 0)
            return ObjRecord::kIgnored;
    return ObjRecord::kUnknown;
}

// What the count pass found of one group from where it began: its faces and their corners.
struct GroupCount {
    int64_t faces = 0;
    int64_t corners = 0;
    bool reserved = false;  // the group's mesh was given room for them
};

// The faces of each group's lines, by the key Group() gives the group, and of the lines before the
// first group: counted in a pass of their own, so that each group's mesh is sized for its faces (a
// mesh grown face by face stores its faces past the first megabyte in small pages, each faulted on
// its own). The pass reads the file a second time: it is made only once a group proves large
// (kFacesBeforeCount, kCornersBeforeCount), so that a file of small groups is read once, and counts
// from there on, the faces read so far being built. The counts are hints: a line the pass reads
// otherwise than the reader only makes them less exact.
struct GroupFaceCounts {
    std::unordered_map<std::string, GroupCount> byKey;
    GroupCount ungrouped;
    bool counted = false;
};

// The faces, or corners, of one group after which the groups' faces are counted: the first
// megabyte of a mesh's faces, which it takes from memory shared with the other meshes, holds 4,096
// faces of up to six corners, and fewer faces of more corners; the count must come before the mesh
// takes a block of its own, which only a reservation made before sizes for the faces to come.
constexpr int kFacesBeforeCount = 4096;
constexpr int64_t kCornersBeforeCount = 6 * int64_t{kFacesBeforeCount};

// Whether c separates words as ObjKeyword() and the reader's line joining take it.
bool IsLineWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads physical lines as the reader joins them into logical ones and counts their faces and
// corners into the group each face goes to.
class GroupFaceCounter {
public:
    GroupFaceCounter(GroupFaceCounts& counts, GroupCount* current) : counts_(counts), current_(current) {}

    // Takes the physical line [p, end), without its line end.
    void Line(const char* p, const char* end) {
        // A line whose last character other than white space is a backslash goes on in the next,
        // the backslash taken as a space (ReadOBJLine).
        const char* last = end;
        while (last > p && IsLineWhite(last[-1]))
            --last;
        const bool goesOn = last > p && last[-1] == '\\';
        if (goesOn)
            --last;
        if (!continued_)
            Begin(p, last, &p);
        switch (kind_) {
        case Kind::kFace:
            corners_ += Words(p, last);
            break;
        case Kind::kGroup:
            LastWord(p, last);
            break;
        case Kind::kOther:
            break;
        }
        continued_ = goesOn;
        if (!goesOn)
            End();
    }

private:
    enum class Kind { kFace, kGroup, kOther };

    // The keyword of a logical line at [p, end): the kind of line, *rest after the keyword.
    void Begin(const char* p, const char* end, const char** rest) {
        while (p < end && IsLineWhite(*p))
            ++p;
        *rest = p;
        corners_ = 0;
        kind_ = Kind::kOther;
        // Most lines are v, vt and vn lines: told by their first letter.
        const char first = p < end ? static_cast<char>(*p | 0x20) : 0;
        if (first != 'f' && first != 'g')
            return;
        const char* word = p;
        while (p < end && !IsLineWhite(*p))
            ++p;
        *rest = p;
        key_.clear();
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        const ptrdiff_t length = p - word;
        if (length >= 1 && lower(word[0]) == 'f' && (length == 1 || (length == 2 && lower(word[1]) == 'o')))
            kind_ = Kind::kFace;  // f and fo, as RecordOf() takes them
        else if (length == 1 && lower(word[0]) == 'g')
            kind_ = Kind::kGroup;
        else
            kind_ = Kind::kOther;
    }

    void End() {
        switch (kind_) {
        case Kind::kFace:
            ++current_->faces;
            current_->corners += corners_;
            break;
        case Kind::kGroup:
            // The last name of the line keys the group, as in Group().
            current_ = &counts_.byKey[key_];
            break;
        case Kind::kOther:
            break;
        }
        kind_ = Kind::kOther;
    }

    // The words of [p, end) between spaces and tabs: a face's corners, give or take words the reader
    // reads as none. Eight bytes at a time: the pass reads every face line of a large file, which
    // byte by byte took a sixth of the load of a model of quads.
    static int64_t Words(const char* p, const char* end) {
        constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
        // The high bit of each byte of w that is 0.
        const auto zeros = [](uint64_t w) { return ~(((w & kLow7) + kLow7) | w | kLow7); };
        int64_t words = 0;
        uint64_t before = 0x80;  // the high bit of the byte before is set: it is blank
        const auto take = [&](uint64_t w) {
            const uint64_t blank = zeros(w ^ (kOnes * ' ')) | zeros(w ^ (kOnes * '\t'));
            // A word starts at each byte that is not blank after one that is (little-endian bytes).
            const uint64_t starts = ~blank & ((blank << 8) | before) & (kOnes << 7);
            words += static_cast<int64_t>(((starts >> 7) * kOnes) >> 56);  // the sum of the bytes' flags
            before = blank >> 56;
        };
        for (; end - p >= 8; p += 8) {
            uint64_t w;
            std::memcpy(&w, p, sizeof w);
            take(w);
        }
        if (p < end) {
            // The last few bytes, the rest of the word blank.
            uint64_t w = 0;
            for (int i = 7; i >= 0; --i)
                w = w << 8 | static_cast<unsigned char>(p + i < end ? p[i] : ' ');
            take(w);
        }
        return words;
    }

    // Keeps the last word of [p, end), when it holds one, as the group's key.
    void LastWord(const char* p, const char* end) {
        while (end > p && IsScanSpaceChar(end[-1]))
            --end;
        const char* word = end;
        while (word > p && !IsScanSpaceChar(word[-1]))
            --word;
        if (word < end)
            key_.assign(word, end);
    }

    GroupFaceCounts& counts_;
    GroupCount* current_;
    Kind kind_ = Kind::kOther;  // of the logical line being read
    bool continued_ = false;    // the last physical line goes on in the next
    int64_t corners_ = 0;       // of the face being read
    std::string key_;           // of the group line being read
};

// The counts of the stream's lines from its position on, which is left at the stream's end; faces
// before the first group line there go to *current.
void CountGroupFaces(CvIO& stream, GroupFaceCounts& counts, GroupCount* current) {
    // From the heap and never cleared: a larger buffer would be mapped and faulted afresh by every
    // load, which for a small model costs more than its whole pass.
    constexpr size_t kChunk = size_t{64} << 10;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    if (!buffer)
        return;
    GroupFaceCounter counter(counts, current);
    size_t held = 0;        // bytes of a line not yet ended, at the buffer's start
    bool skipping = false;  // the line at the start is longer than the buffer: it is not counted
    for (bool end = false; !end;) {
        const int got = stream.ReadBytes(buffer.get() + held, static_cast<int>(kChunk - held));
        end = got <= 0;
        if (got > 0)
            held += static_cast<size_t>(got);
        const char* p = buffer.get();
        const char* last = p + held;
        while (p < last) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(last - p)));
            if (!newline && !end)
                break;
            const char* lineEnd = newline ? newline : last;
            if (!skipping)
                counter.Line(p, lineEnd);
            skipping = false;
            p = newline ? newline + 1 : last;
        }
        if (p == buffer.get() && held == kChunk) {
            skipping = true;
            p = last;
        }
        held = static_cast<size_t>(last - p);
        std::memmove(buffer.get(), p, held);
    }
}

// What a mesh is asked to make room for: faces, edges and the faces' corners, as CvMesh::Reserve
// takes them.
struct ObjReservation {
    int faces = 0;
    int edges = 0;
    int64_t corners = 0;
};

// The room for faces of so many corners in all. The faces' storage is sized by their corners, and
// the edges are those a surface of them closed has, one for every two corners: the table the
// mesh's edge build makes for such faces whatever it is told, so a reservation never makes one it
// would replace.
ObjReservation ReservationFor(int64_t faces, int64_t corners) {
    constexpr int64_t kMost = INT32_MAX;
    const int64_t edges = (corners + 1) / 2;
    return {static_cast<int>(std::min(faces, kMost)), static_cast<int>(std::min(edges, kMost)), corners};
}

class ObjReader {
public:
    ObjReader(CvScene& scene, CvIO& stream, Progress* progress, CvSceneFormatOBJ::GroupTable& groups)
        : scene_(scene), stream_(stream), progress_(progress), groups_(groups) {}

    // 1 on success; 0 with the reason in Error().
    int Run();
    const std::string& Error() const { return error_; }

private:
    // The file's lines into the scene's models, before their normals are repaired.
    [[nodiscard]] int ReadLines();
    [[nodiscard]] int Fail(std::string why);
    [[nodiscard]] int FailLine(const char* why);
    [[nodiscard]] int CheckText();
    [[nodiscard]] int Line(ObjRecord record, char* data);
    [[nodiscard]] int Vertex(char* data);
    [[nodiscard]] int TextureVertex(char* data);
    [[nodiscard]] int Normal(char* data);
    [[nodiscard]] int Face(char* data);
    // The corners of a face line as writers write them (indices of digits and an optional leading
    // '-' joined by '/', corners between spaces and tabs) into corners_: their count, or 0 for any
    // other text, which GeneralCorners reads. counts: the v, vt and vn records read so far.
    int64_t PlainCorners(const char* p, const int64_t counts[3]);
    // Any face line's corners into corners_, *last the index of the last; 0 with the reason when it
    // has none, or an index 0.
    [[nodiscard]] int GeneralCorners(char* data, const int64_t counts[3], int64_t* last);
    [[nodiscard]] int Group(char* data);
    void MaterialLibrary(char* data);
    // Opens the library name beside the OBJ file and reads it; false when it cannot be opened.
    bool LoadMaterialLibrary(const char* name);
    void UseMaterial(char* data);
    CvModel* NewModel();
    // The faces added to model_ since it was last touched move its stamps; part_ is forgotten.
    void TouchModel();
    void RepairNormals();

    CvScene& scene_;
    CvIO& stream_;
    Progress* progress_;
    CvSceneFormatOBJ::GroupTable& groups_;
    std::unique_ptr<ObjLineSource> source_;

    ObjRecords<Vec3> positions_{1000};
    ObjRecords<Vec2> uvs_{1000};
    ObjRecords<Vec3> normals_{1000};
    ObjRecords<ObjCorner> corners_{8};
    CvPolygon polygon_;

    CvModel* model_ = nullptr;
    Shader* shader_ = nullptr;
    int64_t faces_ = 0;
    bool missingNormals_ = false;
    bool records_ = false;  // a g, mtllib, usemtl or ignored record was read
    GroupFaceCounts groupFaces_;
    // The count of the group just opened, whose mesh is given room for its faces at its next face.
    GroupCount* reserveFor_ = nullptr;
    std::string groupKey_;  // the group faces go to, while groupFaces_ is not counted
    // The corners of model_'s faces while groupFaces_ is not counted; those of a group's model
    // left for another are kept beside it in groups_, in the entry of group_.
    int64_t modelCorners_ = 0;
    CvSceneFormatOBJ::Group* group_ = nullptr;  // the group model_ is of; null for the ungrouped model
    CvMesh* part_ = nullptr;    // model_'s part, once its first face made it
    // The corners of model_'s faces whose normal is bad: in its group's entry, or ungroupedBad_.
    int64_t* modelBad_ = nullptr;
    int64_t ungroupedBad_ = 0;
    // The models this read made, in the order it made them (the scene's), with their bad normals.
    std::vector<std::pair<CvModel*, const int64_t*>> made_;
    bool grouped_ = false;      // a group line came (else faces go to the ungrouped model)
    ObjLine line_;
    std::string error_;
};

int ObjReader::Fail(std::string why) {
    error_ = std::move(why);
    return 0;
}

int ObjReader::FailLine(const char* why) {
    return Fail("line " + std::to_string(source_ ? source_->LineNumber() : 0) + ": " + why);
}

int ObjReader::CheckText() {
    uint8_t block[kTextCheckBlockSize];
    for (int b = 0; b < kTextCheckBlocks; ++b) {
        if (stream_.ReadBytes(block, kTextCheckBlockSize) < kTextCheckBlockSize)
            return 1;
        // A byte-order mark at the start is read past (ObjLineSource skips it too).
        const int first = b == 0 && std::memcmp(block, kUtf8ByteOrderMark, 3) == 0 ? 3 : 0;
        for (int i = first; i < kTextCheckBlockSize; ++i) {
            const uint8_t c = block[i];
            if (c > 0x7F || (c < 0x1E && c != '\t' && c != '\n' && c != '\r')) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02x", c);
                return Fail(std::string("not a text file (byte ") + hex + " at offset " +
                            std::to_string(b * kTextCheckBlockSize + i) + ")");
            }
        }
    }
    return 1;
}

int ObjReader::ReadLines() {
    if (!positions_.Data() || !uvs_.Data() || !normals_.Data() || !corners_.Data())
        return Fail("out of memory");
    groups_.clear();
    if (!CheckText())
        return 0;
    if (progress_) {
        stream_.Seek(0, CVIO_SEEK_END);
        ProgressSetLimit(progress_, static_cast<double>(stream_.Tell()));
    }
    stream_.Seek(0, CVIO_SEEK_ABSOLUTE);
    source_ = std::make_unique<ObjLineSource>(stream_);

    int64_t dataBytes = 0;
    for (;;) {
        // Most lines are read where they lie in the source's buffer; the others are put together.
        char* text = nullptr;
        int64_t got = 0;
        if (!source_->LineInPlace(&text, &got)) {
            got = ReadOBJLine(*source_, line_);
            if (got < 0)
                return FailLine("a line too long to hold in memory");
            if (got == 0)
                break;
            text = line_.Data();
        }
        // The keywords are short; a longer first word is none of them.
        char keyword[8];
        char* data = nullptr;
        const bool word = ObjKeyword(text, keyword, sizeof keyword, &data);
        const ObjRecord record = word ? RecordOf(keyword) : ObjRecord::kUnknown;
        // Records the reader knows (object names, groups, libraries) may come first in any number.
        if (record == ObjRecord::kUnknown && ObjLineHoldsData(text))
            dataBytes += got;
        const bool noData = positions_.Count() == 0 && uvs_.Count() == 0 && normals_.Count() == 0;
        if (noData && dataBytes >= kObjDataWindow)
            return Fail("no v, vt or vn record in the first " + std::to_string(kObjDataWindow) +
                        " bytes of data: not an OBJ file");
        if (progress_)
            ProgressSetValue(progress_, static_cast<double>(source_->Position()));
        if (word && !Line(record, data))
            return 0;
    }
    // A scene without faces is written as groups and a library line alone: such a file is read
    // back as the scene it was. Text with no OBJ record at all is no OBJ file.
    if (positions_.Count() == 0 && uvs_.Count() == 0 && normals_.Count() == 0 && !records_)
        return Fail("no v, vt or vn record and no other OBJ record in the file");
    return 1;
}

int ObjReader::Run() {
    const int read = ReadLines();
    // Whether or not the file was read whole, the faces the scene holds moved their model's stamps.
    TouchModel();
    if (read)
        RepairNormals();
    return read;
}

int ObjReader::Line(ObjRecord record, char* data) {
    switch (record) {
    case ObjRecord::kPosition:
        return Vertex(data);
    case ObjRecord::kTexture:
        return TextureVertex(data);
    case ObjRecord::kNormal:
        return Normal(data);
    case ObjRecord::kFace:
        return Face(data);
    case ObjRecord::kGroup:
        records_ = true;
        return Group(data);
    case ObjRecord::kLibrary:
        records_ = true;
        MaterialLibrary(data);
        return 1;
    case ObjRecord::kMaterial:
        records_ = true;
        UseMaterial(data);
        return 1;
    case ObjRecord::kIgnored:
        records_ = true;
        return 1;
    case ObjRecord::kUnknown:
        return 1;  // every other keyword has no effect
    }
    return 1;
}

int ObjReader::Vertex(char* data) {
    CleanOBJNumberText(data);
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    ParseOBJFloats(data, xyz, 3);
    if (!positions_.Append(Vec3{xyz[0], xyz[1], xyz[2]}))
        return Fail("out of memory");
    return 1;
}

int ObjReader::TextureVertex(char* data) {
    CleanOBJNumberText(data);
    float uv[2] = {0.0f, 0.0f};
    if (ParseOBJFloats(data, uv, 2) < 1)
        return FailLine("vt record without a number");
    // Models keep v flipped.
    if (!uvs_.Append(Vec2{uv[0], 1.0f - uv[1]}))
        return Fail("out of memory");
    return 1;
}

int ObjReader::Normal(char* data) {
    CleanOBJNumberText(data);
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    if (ParseOBJFloats(data, xyz, 3) < 3)
        return FailLine("vn record with fewer than three numbers");
    if (!normals_.Append(Vec3{xyz[0], xyz[1], xyz[2]}))
        return Fail("out of memory");
    return 1;
}

// The first digit, '-' or '/' at or after p; null at the end of the text.
char* NextIndexStart(char* p) {
    for (; *p; ++p)
        if (IsDigit(*p) || *p == '-' || *p == '/')
            return p;
    return nullptr;
}

// The first '/', space or tab at or after p; null at the end of the text.
char* NextIndexEnd(char* p) {
    for (; *p; ++p)
        if (*p == '/' || *p == ' ' || *p == '\t')
            return p;
    return nullptr;
}

// Whether the text from p on holds nothing but line ends.
bool OnlyLineEnds(const char* p) {
    while (*p == '\r' || *p == '\n')
        ++p;
    return *p == 0;
}

int64_t ObjReader::PlainCorners(const char* p, const int64_t counts[3]) {
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!IsDigit(*p) && *p != '-')
        return 0;
    // The records a corner names are fetched while the rest of the line is read.
    const char* const records[3] = {reinterpret_cast<const char*>(positions_.Data()),
                                    reinterpret_cast<const char*>(uvs_.Data()),
                                    reinterpret_cast<const char*>(normals_.Data())};
    constexpr size_t kRecordBytes[3] = {sizeof(Vec3), sizeof(Vec2), sizeof(Vec3)};
    ObjCorner* corners = corners_.Data();
    int64_t corner = 0;
    for (;;) {
        if (corner >= corners_.Capacity()) {
            if (!corners_.Reserve(2 * corners_.Capacity()))
                return 0;
            corners = corners_.Data();
        }
        ObjCorner& c = corners[corner++];
        c = ObjCorner{{0, 0, 0}};
        for (int slot = 0;;) {
            if (IsDigit(*p) || *p == '-') {
                int64_t index = 0;
                p = ReadIndex(const_cast<char*>(p), &index);
                if (index == 0)
                    return 0;  // refused by the general reading, which says where
                // Negative indices count back from the last record read: -1 is the last one.
                if (index < 0)
                    index = counts[slot] + index + 1;
                if (index >= 1 && index <= counts[slot])
                    __builtin_prefetch(records[slot] + kRecordBytes[slot] * static_cast<size_t>(index - 1));
                c.slot[slot] = index;
            }
            if (*p != '/')
                break;
            if (++slot == 3)
                return 0;  // a fourth index, which the general reading passes over
            ++p;
        }
        const char* end = p;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == 0 || ((*p == '\r' || *p == '\n') && OnlyLineEnds(p)))
            return corner;
        // The next corner starts after a blank, at a number.
        if (p == end || (!IsDigit(*p) && *p != '-'))
            return 0;
    }
}

int ObjReader::GeneralCorners(char* data, const int64_t counts[3], int64_t* last) {
    char* p = NextIndexStart(data);
    if (!p)
        return FailLine("face without an index");
    ObjCorner* corners = corners_.Data();
    int64_t corner = 0;
    int slot = 0;
    bool pending = false;
    corners[0] = ObjCorner{{0, 0, 0}};
    while (*p && *p != '\n' && *p != '\r') {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
            pending = true;
            p = NextIndexStart(p);
            if (!p)
                break;
        } else if (c == '/') {
            ++slot;
            ++p;
        } else if (IsDigit(c) || c == '-') {
            int64_t index = 0;
            char* end = ReadIndex(p, &index);
            if (pending) {
                pending = false;
                ++corner;
                slot = 0;
                if (corner >= corners_.Capacity() && !corners_.Reserve(2 * corners_.Capacity()))
                    return Fail("out of memory");
                corners = corners_.Data();
                corners[corner] = ObjCorner{{0, 0, 0}};
            }
            if (index == 0)
                return FailLine("face with the index 0");
            if (slot < 3) {
                // Negative indices count back from the last record read: -1 is the last one.
                if (index < 0)
                    index = counts[slot] + index + 1;
                corners[corner].slot[slot] = index;
            }
            // The number holds no '/', space or tab: the search goes on from its end.
            p = NextIndexEnd(end);
            if (!p)
                break;
        } else {
            ++p;
        }
    }
    *last = corner;
    return 1;
}

int ObjReader::Face(char* data) {
    const int64_t counts[3] = {positions_.Count(), uvs_.Count(), normals_.Count()};
    int64_t corner = PlainCorners(data, counts) - 1;
    if (corner < 0 && !GeneralCorners(data, counts, &corner))
        return 0;
    ObjCorner* corners = corners_.Data();
    const int64_t count = corner + 1;
    if (count < 3)
        return FailLine("face with fewer than three corners");
    for (int64_t i = 0; i < count; ++i) {
        if (corners[i].slot[0] == 0)
            return FailLine("face corner without a position index");
        // Texture and normal indices follow the first corner: all corners have one or none.
        if (i > 0) {
            for (int s = 1; s < 3; ++s) {
                if (corners[i - 1].slot[s] == 0)
                    corners[i].slot[s] = 0;
                else if (corners[i].slot[s] == 0)
                    corners[i].slot[s] = corners[i - 1].slot[s];
            }
        }
    }

    if (!shader_)
        shader_ = scene_.FindShader("DefaultShader", 1);
    CvPolygon& poly = polygon_;
    if (!poly.SetCornerCount(static_cast<int>(count)))
        return Fail("out of memory");
    poly.shader = shader_;
    poly.groupId = 0;
    poly.faceNormal = CvVector3(0.0f, 0.0f, 0.0f);
    CvVector3* positions = poly.Positions();
    CvVector3* normals = poly.Normals();
    float* u = poly.U();
    float* v = poly.V();
    float* weights = poly.EdgeWeights();
    int64_t bad = 0;
    for (int64_t i = 0; i < count; ++i) {
        // Every edge of a face read from OBJ starts as a crease.
        positions[i] = normals[i] = CvVector3(0.0f, 0.0f, 0.0f);
        u[i] = v[i] = weights[i] = 0.0f;
        const int64_t pi = corners[i].slot[0];
        const int64_t ti = corners[i].slot[1];
        const int64_t ni = corners[i].slot[2];
        // Indices refer to the records read before this line; others give zeros.
        if (pi >= 1 && pi <= counts[0]) {
            const Vec3& r = positions_[pi - 1];
            positions[i] = CvVector3(r.x, r.y, r.z);
        }
        if (ni >= 1 && ni <= counts[2]) {
            const Vec3& r = normals_[ni - 1];
            normals[i] = CvVector3(r.x, r.y, r.z);
        } else if (ni != 0) {
            missingNormals_ = true;
        }
        // Counted here, while the normal is at hand, rather than in a pass over every corner of the
        // model before its repair: the test of CvMesh::CountBadNormals.
        const double length = double(normals[i].x) * normals[i].x + double(normals[i].y) * normals[i].y +
                              double(normals[i].z) * normals[i].z;
        bad += length < 0.25 || length > 9.0 || std::isnan(length) ? 1 : 0;
        if (ti >= 1 && ti <= counts[1]) {
            u[i] = uvs_[ti - 1].u;
            v[i] = uvs_[ti - 1].v;
        }
    }
    if (!model_) {
        model_ = NewModel();
        modelBad_ = &ungroupedBad_;
        made_.push_back({model_, modelBad_});
        reserveFor_ = groupFaces_.counted ? &groupFaces_.ungrouped : nullptr;
    }
    // The model takes its first face itself, which makes its part; the part takes the others, the
    // model's stamps moved once when the reader leaves it (TouchModel), not at every face.
    if (!part_) {
        model_->AddFace(&poly);
        part_ = model_->GetPart(model_->GetCurrentPartIndex());
        if (!part_)
            return Fail("out of memory");
    } else if (!part_->AddPolygon(&poly)) {
        return Fail("out of memory");
    }
    *modelBad_ += bad;
    // The face just added is not among the faces to come, which a count made now starts after.
    bool added = true;
    if (!groupFaces_.counted) {
        modelCorners_ += count;
        CvMesh* part = part_;
        if (part->GetFaceCount() >= kFacesBeforeCount || modelCorners_ >= kCornersBeforeCount) {
            // The faces from the next line on: the groups read so far are built, but for the faces
            // still to come. The line source reads on from where the stream is, so the pass puts the
            // stream back there.
            const int64_t at = stream_.Tell();
            groupFaces_.counted = true;
            GroupCount* current = grouped_ ? &groupFaces_.byKey[groupKey_] : &groupFaces_.ungrouped;
            if (at >= 0 && stream_.Seek(source_->Position(), CVIO_SEEK_ABSOLUTE)) {
                CountGroupFaces(stream_, groupFaces_, current);
                if (!stream_.Seek(at, CVIO_SEEK_ABSOLUTE))
                    return Fail("the stream cannot go back to where it was read after the count of its faces");
            }
            reserveFor_ = current;
            added = false;
        }
    }
    if (reserveFor_ && !reserveFor_->reserved) {
        // Once a group: a group opened again finds the room its faces still need made.
        reserveFor_->reserved = true;
        const int64_t faces = reserveFor_->faces - (added ? 1 : 0);
        const int64_t corners = std::max<int64_t>(reserveFor_->corners - (added ? count : 0), 0);
        if (faces > 0) {
            const ObjReservation room = ReservationFor(faces, corners);
            part_->Reserve(room.faces, room.edges, room.corners);
        }
    }
    reserveFor_ = nullptr;
    ++faces_;
    return 1;
}

void ObjReader::TouchModel() {
    if (model_ && part_)
        model_->TouchAll();
    part_ = nullptr;
}

CvModel* ObjReader::NewModel() {
    auto model = std::make_unique<CvModel>();
    CvModel* m = model.get();
    scene_.AddModel(std::move(model));
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(m);
    scene_.AddActor(std::move(actor));
    return m;
}

int ObjReader::Group(char* data) {
    // The display name is every name of the line joined; the last name keys the group.
    std::string joined;
    std::string key;
    const char* p = data;
    for (;;) {
        while (*p && IsScanSpaceChar(*p))
            ++p;
        if (!*p)
            break;
        const char* end = p;
        while (*end && !IsScanSpaceChar(*end))
            ++end;
        key.assign(p, end);
        joined += key;
        p = end;
    }
    CvString groupKey(key.c_str());
    groupKey_ = key;
    grouped_ = true;
    // The group's faces still to come, when they were counted; none left, none reserved.
    const auto counted = groupFaces_.byKey.find(key);
    reserveFor_ = counted == groupFaces_.byKey.end() ? nullptr : &counted->second;
    // The ungrouped model is never gone back to: its tally is not kept.
    if (!groupFaces_.counted && group_)
        group_->corners = modelCorners_;
    TouchModel();
    // One search finds the group or where it goes.
    auto found = groups_.lower_bound(groupKey);
    if (found == groups_.end() || groups_.key_comp()(groupKey, found->first))
        found = groups_.emplace_hint(found, groupKey, CvSceneFormatOBJ::Group{});
    if (found->second.model) {
        group_ = &found->second;
        model_ = group_->model;
        modelCorners_ = group_->corners;
        modelBad_ = &group_->badNormals;
        return 1;
    }
    modelCorners_ = 0;
    auto model = std::make_unique<CvModel>();
    model_ = model.get();
    group_ = &found->second;
    *group_ = CvSceneFormatOBJ::Group{model_, 0, 0};
    modelBad_ = &group_->badNormals;
    made_.push_back({model_, modelBad_});
    scene_.AddModel(std::move(model));
    model_->SetUIName(UIString(joined.c_str()));
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(model_);
    scene_.AddActor(std::move(actor));
    return 1;
}

void ObjReader::MaterialLibrary(char* data) {
    char* name = TrimOBJText(data);
    if (!*name || LoadMaterialLibrary(name))
        return;
    // "mtllib a.mtl b.mtl": when no file carries the whole text as its name, each blank-separated
    // name is a library of its own.
    if (!std::strpbrk(name, " \t"))
        return;
    const char* p = name;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        const char* end = p + std::strcspn(p, " \t");
        LoadMaterialLibrary(std::string(p, end).c_str());
        p = end;
    }
}

bool ObjReader::LoadMaterialLibrary(const char* name) {
    UIString url = stream_.GetURL();
    std::string path = ObjFolderOf(url.Text() ? url.Text() : "") + name;
    // Names written on another system may use '\\' or another case than the file on disk.
    std::string found;
    if (CvResolveFilePath(path.c_str(), &found))
        path = found;
    CvIO library;
    if (!library.Open(path.c_str(), CVIO_READ))
        return false;
    ReadOBJMaterialLibrary(&scene_, &library, progress_);
    library.Close();
    return true;
}

void ObjReader::UseMaterial(char* data) {
    char* name = TrimOBJText(data);
    UnderscoreOBJName(name);
    if (*name)
        shader_ = scene_.FindShader(name, 1);
}

// Whether reads repair normals (see CvOBJSetNormalRepair); always but in benchmarks.
std::atomic<int> gNormalRepair{1};

void ObjReader::RepairNormals() {
    const bool repair = gNormalRepair.load(std::memory_order_relaxed) != 0;
    const bool noNormals = normals_.Count() == 0;
    // The models are listed once: the scene lists them anew (walking every face's shader) after
    // each one is touched.
    std::vector<CvModel*> models;
    for (int n = 0; CvModel* model = scene_.GetModel(n); ++n)
        models.push_back(model);
    // The scene lists the models this read made after those it held, in the order they were made.
    size_t next = 0;
    for (CvModel* model : models) {
        const int64_t* bad = nullptr;
        if (next < made_.size() && made_[next].first == model)
            bad = made_[next++].second;
        for (int part = 0; part < model->GetPartCount(); ++part) {
            // The faces of a model this read made are in its one part, their bad normals counted.
            const auto needsNormals = [&] {
                if (part != 0 || !bad || model->GetPartCount() != 1)
                    return model->PartNeedsNormals(part) != 0;
                const CvMesh* mesh = model->GetPart(0);
                return mesh && CvModel::NormalsNeedRepair(mesh->GetFaceCount(), *bad) != 0;
            };
            if (repair && (noNormals || missingNormals_ || needsNormals())) {
                model->SetCurrentPart(part);
                model->MarkCurrentPartCreases(0.5, /*absolute=*/1);
                model->SmoothCurrentPartNormals(0.4);
                // The edges served the repair alone: the next part builds its own in their memory
                // rather than in fresh pages, and a part kept from the scene holds only its faces.
                model->GetPart(part)->ReleaseEdges();
            }
        }
        model->TouchAll();
    }
}

}  // namespace

int CvOBJSetNormalRepair(int on) {
    return gNormalRepair.exchange(on ? 1 : 0);
}

int CvSceneFormatOBJ::Read(CvScene* scene, const char*, Progress* progress) {
    ClearError();
    CvIO* stream = GetStream();
    if (!scene || !stream || !stream->IsOpen())
        return Fail("no scene or no open stream");
    auto reader = std::make_unique<ObjReader>(*scene, *stream, progress, groups_);
    if (!reader->Run())
        return Fail(reader->Error());
    return 1;
}
