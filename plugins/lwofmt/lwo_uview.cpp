// Explicit texture coordinates of LightWave 5 objects: the UVIM and UVCV chunks inside the object,
// and the UView text file beside it (numbered forms 1 and 2, keyword form 4). Both fill channel 0 of
// the object's mesh and give its materials their images. A read changes the mesh only when it
// finishes: its coordinates are added after those the mesh already has, so faces it does not name
// keep theirs, and a read that fails or stops early leaves the mesh as it was.
#include "lwo_module.h"
#include "lwo_reader.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ox_api.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

constexpr int kMaxUViewSurfaces = 65536;
constexpr int kTexFaces = 900;

// Folds case by setting bit 0x20 on both characters, so 'A' and 'a' compare equal. The loop stops
// at the end of the shorter string, and the last test then requires both strings to end there, so
// "NUL" does not equal "NULL".
int EqualsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20))
            return 0;
    return *a == *b;
}

// A name of NULL, in any letter case, stands for no image.
int IsNull(const char* text) { return EqualsNoCase(text, "NULL"); }

// Leaves the material as it is when there is no material, the name is empty or it is NULL.
// Otherwise the address of the text is passed as the property value.
void SetImage(MATERIAL3D* material, const char* file) {
    if (material && file[0] && !IsNull(file))
        material->SetProperty(204, reinterpret_cast<intptr_t>(file));
}

// Null when the scene has no material list or no material has that name.
MATERIAL3D* FindMaterial(ox_SCENE* scene, const char* name) {
    ox_LIST* materials = scene->View(ox_SCENE::kViewMaterials);
    return materials ? static_cast<MATERIAL3D*>(materials->FindByName(name)) : nullptr;
}

// Indices outside the list give null, which SetImage then ignores, so surplus names in a file
// change nothing.
MATERIAL3D* MaterialAt(ox_SCENE* scene, int index) {
    ox_LIST* materials = scene->View(ox_SCENE::kViewMaterials);
    if (!materials || index < 0 || index >= materials->GetCount())
        return nullptr;
    return static_cast<MATERIAL3D*>(materials->Get(index));
}

// The rest of a stream split into lines in place: every line end (LF or CR LF) becomes a zero, so
// each line is a C string of any length.
class UViewLines {
public:
    // Reads from the current position to the end. data_ is then cut to the bytes actually read and
    // a zero is appended, so it always ends in a zero; a stream at or past its end gives data
    // holding that zero alone.
    explicit UViewLines(ox_IOSTREAM* stream) {
        const int position = stream->Tell();
        const int size = stream->GetSize();
        if (size > position && position >= 0) {
            data_.resize(static_cast<size_t>(size - position) + 1);
            const int got = stream->Read(data_.data(), size - position);
            data_.resize(got > 0 ? static_cast<size_t>(got) : 0);
        }
        data_.push_back('\0');
    }
    /// The next line, null at the end of the data.
    char* Next() {
        // Only the final zero is left once at_ reaches it. The search for LF is limited to the
        // bytes before that zero, and a last line without LF ends at it. Pointers stay valid as
        // long as this object, since data_ is never resized after construction. Example: "1\r\n2"
        // is stored as five bytes. The first call gives "1" and leaves at_ at 3, the second gives
        // "2" and leaves at_ at 4, and the third gives null. A blank line gives an empty string,
        // not null.
        if (at_ + 1 >= data_.size())
            return nullptr;
        char* line = data_.data() + at_;
        const size_t left = data_.size() - 1 - at_;
        auto* nl = static_cast<char*>(std::memchr(line, '\n', left));
        size_t length = nl ? static_cast<size_t>(nl - line) : left;
        at_ += nl ? length + 1 : length;
        // The CR of a CR LF line end is cut as well.
        if (length > 0 && line[length - 1] == '\r')
            --length;
        line[length] = '\0';
        return line;
    }

private:
    std::vector<char> data_;
    size_t at_ = 0;
};

// Skips blanks and one leading '+', which from_chars does not accept. On success the text is moved
// past the number. On a malformed or out-of-range number it returns 0 and leaves the text where it
// was. Example: " +3.5 0.25" gives 3.5 and leaves the text at " 0.25".
template <typename T>
int ParseNumber(const char** text, T* value) {
    const char* p = SkipBlanks(*text);
    const char* end = p + std::strlen(p);
    if (*p == '+')
        ++p;
    auto [next, error] = std::from_chars(p, end, *value);
    if (error != std::errc())
        return 0;
    *text = next;
    return 1;
}

}  // namespace

const char* SkipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

// A case-insensitive prefix match that must end at the end of the text or at a blank, so "VERT"
// does not match "VERT_CUV" and "SURFACE" does not match "SURFACE_NAME". On a match the text moves
// past the keyword and the blanks after it; on a miss it is unchanged.
int MatchKeyword(const char** text, const char* keyword) {
    const char* p = *text;
    for (; *keyword; ++p, ++keyword)
        if (!*p || (*p | 0x20) != (*keyword | 0x20))
            return 0;
    if (*p && *p != ' ' && *p != '\t')
        return 0;
    *text = SkipBlanks(p);
    return 1;
}

// Called after every read, finished or not, so the staged pairs never outlive it and StartUVPairs
// can begin the next one.
void TLWOReader::AbandonUView() {
    if (uvPairs_)
        uvPairs_->Release();
    uvPairs_ = nullptr;
    uvCorners_.clear();
}

// Only the pair array and the corner list change. The mesh is untouched until FinishUView writes
// the index Add returned into that corner.
void TLWOReader::StageUV(int face, int corner, const float* pair) {
    int id = 0;
    uvPairs_->Add(pair, &id);
    uvCorners_.push_back({face, corner, id});
}

// Returns 1 also when nothing was staged, and releases the staging in every case.
int TLWOReader::FinishUView(ox_MESH* mesh) {
    // A read that gave nothing leaves the mesh as it was.
    if (!uvCorners_.empty()) {
        if (!mesh->texFaces && !mesh->CreateTexFaces(1, 1)) {
            AbandonUView();
            return Message(1, "lwo: no memory for the texture faces of %d polygons", mesh->faceCount);
        }
        // Staged corners are written in the order they were read, so a corner given twice keeps
        // the later pair. Faces without a texture list are passed over.
        for (const StagedUV& c : uvCorners_)
            if (int32_t** list = mesh->GetFaceList(c.face, kTexFaces); list && *list)
                (*list)[c.corner] = c.pair;
        // The ids in uvCorners_ index uvPairs_, which StartUVPairs seeded through
        // AddMeshCoordinates, so the whole array is copied once the indices are written.
        uvPairs_->CopyTo(mesh);
    }
    AbandonUView();
    return 1;
}

// Reads one image name per surface, in order, with the first going to the material at index 1. The
// loop stops when ReadString moves no further, so a chunk it cannot read does not loop forever.
// Returns 1 whatever it read.
int TLWOReader::ReadUVIM(const LwoChunk& chunk) {
    int surface = 1;
    std::string name;
    while (Tell() < chunk.end) {
        const int64_t before = Tell();
        ReadString(&name, chunk.end);
        SetImage(MaterialAt(scene_, surface), name.c_str());
        ++surface;
        if (Tell() <= before)
            break;
    }
    return 1;
}

bool TLWOReader::StartUVPairs(ox_MESH* mesh) {
    // While one read is staging, a second one fails until AbandonUView runs.
    if (uvPairs_)
        return false;
    uvPairs_ = LwoApi()->CreateARRAY2D();
    if (!uvPairs_)
        return false;
    uvCorners_.clear();
    AddMeshCoordinates(mesh, uvPairs_);
    return true;
}

// Each record holds a 4-byte polygon number and a 4-byte corner count. Then, for each corner, it
// holds two floats and a skipped 4-byte value, 12 bytes a corner, so a triangle's record is 8 + 36
// = 44 bytes. Records must number the faces 0, 1, 2 in order and give their exact corner counts.
int TLWOReader::ReadUVCV(ox_MESH* mesh, const LwoChunk& chunk) {
    if (!mesh || mesh->faceCount <= 0 || !StartUVPairs(mesh))
        return 0;
    int read = 0;  // whole records
    for (; read < mesh->faceCount && Tell() + 8 <= chunk.end; ++read) {
        const uint32_t number = ReadU4();
        const uint32_t corners = ReadU4();
        if (number != static_cast<uint32_t>(read)) {
            Message(1, "Wrong Poly order in .UV file");
            AbandonUView();
            return 0;
        }
        if (corners != static_cast<uint32_t>(mesh->FaceLength(read))) {
            Message(1, "Wrong Number of Verts in Poly per .UV file");
            AbandonUView();
            return 0;
        }
        // The product is taken in 64 bits so it cannot overflow.
        if (static_cast<int64_t>(corners) * 12 > chunk.end - Tell())
            break;  // the record runs past the chunk
        for (uint32_t j = 0; j < corners; ++j) {
            const float pair[2] = {ReadF4(), ReadF4()};
            ReadU4();
            StageUV(read, static_cast<int>(j), pair);
        }
    }
    // Coordinates are kept only when every face got its record.
    if (read < mesh->faceCount) {
        Message(2, "lwo: chunk UVCV at %lld: %d of the %d polygons have coordinates; the chunk is left out",
                static_cast<long long>(chunk.start - 8), read, mesh->faceCount);
        AbandonUView();
        return 0;
    }
    FinishUView(mesh);
    return 0;
}

// Uses the object's name with its extension replaced: "C:\obj\car.lwo" gives "C:\obj\car.uv". A
// dot before the last slash is not an extension, so "dir.v1/car" gives "dir.v1/car.uv".
int TLWOReader::ReadUViewFile(ox_MESH* mesh) {
    if (!mesh || mesh->faceCount <= 0)
        return 0;
    constexpr int kNameUnits = 4096;
    std::vector<char16_t> buffer(kNameUnits, u'\0');
    stream_->GetFileName(buffer.data(), kNameUnits);
    std::u16string path(buffer.data());
    if (path.empty())
        return 0;
    // A name that fills the buffer may have been cut short.
    if (path.size() >= kNameUnits - 1)
        return Message(1, "lwo: the object's file name is too long for its .uv file");
    const size_t slash = path.find_last_of(u"/\\");
    const size_t dot = path.find_last_of(u'.');
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
        path.resize(dot);
    path += u".uv";

    ox_IOSTREAM* uv = LwoApi()->OpenStream(nullptr, path.c_str(), 0x901);
    if (!uv) {
        // The same name in another letter case in the same folder.
        std::error_code error;
        const std::filesystem::path wanted(path);
        const std::filesystem::path folder = wanted.has_parent_path() ? wanted.parent_path() : ".";
        const std::string want = wanted.filename().string();
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string found = entry.path().filename().string();
            if (EqualsNoCase(found.c_str(), want.c_str())) {
                path = wanted.has_parent_path() ? (folder / found).u16string() : entry.path().filename().u16string();
                uv = LwoApi()->OpenStream(nullptr, path.c_str(), 0x901);
                break;
            }
        }
        if (!uv)
            return 0;
    }
    // The file is linked into the scene whether or not it was read, with 0 or 3 as the last
    // argument according to the result.
    const int result = ReadUViewStream(uv, mesh);
    const size_t nameAt = path.find_last_of(u"/\\");
    const std::u16string name = nameAt == std::u16string::npos ? path : path.substr(nameAt + 1);
    scene_->AddLink(name.c_str(), path.c_str(), reinterpret_cast<intptr_t>(u"UView"), result ? 0 : 3);
    uv->Release();
    // Releases any staging a failed read left behind.
    if (!result)
        AbandonUView();
    uviewResult_ = result;
    return result;
}

// Reads a numbered file, which may turn out to be keyword form 4.
int TLWOReader::ReadUViewStream(ox_IOSTREAM* stream, ox_MESH* mesh) {
    UViewLines lines(stream);
    return ReadUViewLines(&lines, mesh);
}

// Reads keyword lines from the start of the stream. No version line is required, and a VERSION
// line is ignored.
int TLWOReader::ReadUViewText(ox_IOSTREAM* stream, ox_MESH* mesh) {
    UViewLines lines(stream);
    return ReadUViewKeywords(&lines, mesh);
}

// Line order is: version; surface count, which must equal surfaceCount_; in form 2, one material
// name per surface; one image per surface; polygon count, which must equal the face count. Then
// each face has a line with an ignored number and its corner count, followed by one "u v" line per
// corner. Example, form 1 with two surfaces and one triangle: "1", "2", "a.iff", "b.iff", "1", "0
// 3" and three pair lines.
int TLWOReader::ReadUViewLines(void* source, ox_MESH* mesh) {
    auto* lines = static_cast<UViewLines*>(source);
    const char* line = lines->Next();
    int version = 0;
    if (!line || !ParseNumber(&line, &version) || (version != 1 && version != 2 && version != 4))
        return Message(1, "uv version not supported");
    // Form 4 carries on with the lines after the version line.
    if (version == 4)
        return ReadUViewKeywords(lines, mesh);

    line = lines->Next();
    int surfaces = -1;
    if (!line || !ParseNumber(&line, &surfaces) || surfaces != surfaceCount_)
        return Message(1, "Wrong Number of Images in .UV file");
    std::vector<MATERIAL3D*> named;
    if (version == 2) {
        for (int i = 0; i < surfaces; ++i) {
            char* name = lines->Next();
            if (!name)
                return Message(1, "uv file cut short");
            named.push_back(FindMaterial(scene_, name));
        }
    }
    // Images reach the materials as they are read, before the polygon part is checked, so a later
    // failure keeps them. Form 2 matches images to the names by position; form 1 gives them to
    // materials 1, 2 and so on.
    for (int i = 0; i < surfaces; ++i) {
        char* image = lines->Next();
        if (!image)
            return Message(1, "uv file cut short");
        SetImage(version == 2 ? named[static_cast<size_t>(i)] : MaterialAt(scene_, i + 1), image);
    }

    line = lines->Next();
    long long polygons = -1;
    if (!line || !ParseNumber(&line, &polygons) || polygons != mesh->faceCount)
        return Message(1, "Wrong Number of Polygons in .UV file");
    if (!StartUVPairs(mesh))
        return 0;
    for (int i = 0; i < mesh->faceCount; ++i) {
        line = lines->Next();
        long long unused = 0, corners = -1;
        if (!line || !ParseNumber(&line, &unused)) {
            AbandonUView();
            return Message(1, "uv file cut short");
        }
        if (!ParseNumber(&line, &corners) || corners != mesh->FaceLength(i)) {
            AbandonUView();
            return Message(1, "Wrong Number of Verts in Poly per .UV file");
        }
        for (int j = 0; j < corners; ++j) {
            line = lines->Next();
            float pair[2] = {0, 0};
            if (!line || !ParseNumber(&line, &pair[0]) || !ParseNumber(&line, &pair[1])) {
                AbandonUView();
                return Message(1, "uv file cut short");
            }
            StageUV(i, j, pair);
        }
    }
    return FinishUView(mesh);
}

// Keywords may come in any order. Blank lines are skipped and lines with an unknown keyword are
// ignored. SURFACE_NAME and SURFACE_IMAGE_FILE take their value from the next non-blank line,
// whole, after its leading blanks. SURFACE picks a slot of the table sized by the first nonzero
// SURFACE_COUNT, POLY picks a face and VERT a corner. VERT_CUV stages its pair only for channel 0
// and a valid face and corner. Example: "POLY 5", "VERT 2", "VERT_CUV 0 0.25 0.75" stages (0.25,
// 0.75) for corner 2 of face 5.
int TLWOReader::ReadUViewKeywords(void* source, ox_MESH* mesh) {
    auto* lines = static_cast<UViewLines*>(source);
    if (!StartUVPairs(mesh))
        return 0;
    enum class Next { kNormal, kName, kImage } next = Next::kNormal;
    std::vector<MATERIAL3D*> table;
    long long surface = 0, corner = 0;
    int polygon = -1;
    while (const char* raw = lines->Next()) {
        const char* line = SkipBlanks(raw);
        if (!*line)
            continue;
        // Checked before the value line is taken, so a SURFACE outside the table, or one given
        // before SURFACE_COUNT, drops the name or image that follows.
        const bool inTable = surface >= 0 && surface < static_cast<long long>(table.size());
        if (next == Next::kName) {
            if (inTable)
                table[static_cast<size_t>(surface)] = FindMaterial(scene_, line);
            next = Next::kNormal;
            continue;
        }
        if (next == Next::kImage) {
            if (inTable)
                SetImage(table[static_cast<size_t>(surface)], line);
            next = Next::kNormal;
            continue;
        }
        long long value = 0;
        if (MatchKeyword(&line, "VERSION")) {
        } else if (MatchKeyword(&line, "VERT_CUV")) {
            int channel = -1;
            float pair[2];
            if (polygon < 0 || corner < 0 || corner >= mesh->FaceLength(polygon) || !ParseNumber(&line, &channel) ||
                !ParseNumber(&line, &pair[0]) || !ParseNumber(&line, &pair[1]) || channel != 0)
                continue;
            StageUV(polygon, static_cast<int>(corner), pair);
        } else if (MatchKeyword(&line, "SURFACE_COUNT")) {
            if (!ParseNumber(&line, &value) || value < 0 || value > kMaxUViewSurfaces) {
                Message(1, "uv surface count out of range");
                continue;
            }
            // Only the first nonzero count sizes the table; later counts are checked but change
            // nothing.
            if (table.empty() && value > 0)
                table.assign(static_cast<size_t>(value), nullptr);
        } else if (MatchKeyword(&line, "CHANNEL")) {
        } else if (MatchKeyword(&line, "SURFACE_NAME")) {
            next = Next::kName;
        } else if (MatchKeyword(&line, "SURFACE_IMAGE_FILE")) {
            next = Next::kImage;
        } else if (MatchKeyword(&line, "SURFACE")) {
            surface = ParseNumber(&line, &value) ? value : -1;
        } else if (MatchKeyword(&line, "POLY")) {
            polygon = ParseNumber(&line, &value) && value >= 0 && value < mesh->faceCount ? static_cast<int>(value) : -1;
        } else if (MatchKeyword(&line, "VERT")) {
            corner = ParseNumber(&line, &value) ? value : -1;
        }
    }
    // Returns 1 even when no pair was staged.
    return FinishUView(mesh);
}
