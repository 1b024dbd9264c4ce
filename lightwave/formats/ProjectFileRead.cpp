// Probing, checking and reading the paint project file. The file comes from another program, so
// every count, index and text is checked against the bytes that are there before it is used, and
// nothing reaches the model before the whole file has been read.
#include "ProjectFile.h"
#include "ProjectFile_internal.h"

#include "CvIO.h"
#include "CvMaterial.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "LWFormat_internal.h"
#include "UIString.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The channel file given to each active channel when the file's path-list word is zero.
constexpr char kUnlistedFile[] = "c:/files/images/textures/skin.bmp";

// Staging records: the whole file is parsed into these first, and the model is filled only from
// them afterwards.
struct Corner {
    std::array<float, 3> position{}, normal{};
    float u = 0, v = 0;
};
struct Triangle {
    Corner corners[3];
    std::array<float, 3> faceNormal{};
    int32_t material = 0;
};
struct Part {
    std::string name;
    std::vector<Triangle> triangles;
};
struct Material {
    std::string name;
    int32_t flags = 0;
    bool active[5] = {};
    int32_t opacity = 0;
    bool hasOpacity = false;
    std::string files[5];
};

// The sum and xor of the whole words before the last 8 bytes.
void Checksum(const std::vector<uint8_t>& data, uint32_t* sum, uint32_t* xr) {
    *sum = 0;
    *xr = 0;
    // Counts whole words before the 8-byte trailer only. A 23-byte file gives (23 − 8) / 4 = 3
    // words, so bytes 12 to 14 are ignored.
    const size_t words = data.size() >= 8 ? (data.size() - 8) / 4 : 0;
    for (size_t i = 0; i < words; ++i) {
        const uint8_t* p = data.data() + 4 * i;
        const uint32_t w = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        *sum += w;
        *xr ^= w;
    }
}

// The trailer holds the sum, then the xor, as little-endian words in the last 8 bytes.
int TrailerMatches(const std::vector<uint8_t>& data) {
    if (data.size() < 8)
        return 0;
    uint32_t sum, xr, storedSum = 0, storedXor = 0;
    Checksum(data, &sum, &xr);
    LWCursor tail(data.data() + data.size() - 8, 8, /*bigEndian=*/false);
    tail.U32(storedSum);
    tail.U32(storedXor);
    return storedSum == sum && storedXor == xr ? 1 : 0;
}

bool Vec3(LWCursor& in, std::array<float, 3>& v) {
    return in.F32(v[0]) && in.F32(v[1]) && in.F32(v[2]);
}

// A text of the path list: its length with the zero byte, then the characters; 0 alone is empty.
bool Text(LWCursor& in, std::string& out) {
    int32_t length = 0;
    if (!in.I32(length))
        return false;
    out.clear();
    if (length == 0)
        return true;
    // The length counts the zero byte. A length that is negative, above kCvProjectMaxPathText + 1,
    // or beyond the bytes left is refused before any text is taken.
    if (length < 1 || length > kCvProjectMaxPathText + 1 || static_cast<size_t>(length) > in.Left())
        return false;
    LWCursor text = in.Sub(static_cast<uint64_t>(length));
    // The zero byte must be the last of the length bytes. With length 4, "abc\0" passes, but
    // "ab\0\0" fails because the cursor stops at 3 and is not at the end.
    return text.CString(out, static_cast<size_t>(length)) && text.AtEnd();
}

// Layout: an 80-byte record (name at 44, triangle count at 76), the triangle records, a 136-byte
// tail (vertex count at 132), then the vertex table. Sub cursors set the triangle bytes aside so
// they can be decoded after the vertices they index are read.
bool ReadPart(LWCursor& in, int32_t materials, Part& part) {
    LWCursor record = in.Sub(kCvProjectPartBytes);
    int32_t count = 0;
    if (record.Size() < kCvProjectPartBytes)
        return false;
    record.Seek(44);
    record.CString(part.name, 32);  // a name filling its field has no zero byte
    record.Seek(76);
    // The count is checked against the bytes left before it is multiplied or used to size
    // anything, and the product is formed in 64 bits.
    if (!record.I32(count) || count < 0 ||
        static_cast<uint64_t>(count) * kCvProjectTriangleBytes > in.Left())
        return false;
    LWCursor triangles = in.Sub(static_cast<uint64_t>(count) * kCvProjectTriangleBytes);
    LWCursor tail = in.Sub(kCvProjectPartTailBytes);
    int32_t vertexCount = 0;
    tail.Seek(132);
    // Seek(132) clamps on a short tail, and the Size test then refuses it.
    if (tail.Size() < kCvProjectPartTailBytes || !tail.I32(vertexCount) || vertexCount < 0 ||
        static_cast<uint64_t>(vertexCount) * kCvProjectVertexBytes > in.Left())
        return false;
    std::vector<std::array<float, 3>> vertices(static_cast<size_t>(vertexCount));
    for (auto& v : vertices)
        if (!Vec3(in, v))
            return false;
    part.triangles.resize(static_cast<size_t>(count));
    for (Triangle& t : part.triangles) {
        // A 104-byte triangle record holds 14 words (three vertex indices, six u/v words, four
        // unused words, the material: 56 bytes), then three corner normals (36) and the face
        // normal (12).
        int32_t index[3], words[6], skipped[4];
        for (int32_t& i : index)
            if (!triangles.I32(i) || i < 0 || i >= vertexCount)
                return false;
        for (int32_t& w : words)
            if (!triangles.I32(w))
                return false;
        for (int32_t& s : skipped)
            if (!triangles.I32(s))
                return false;
        // The material index must fall inside the header's material count, so every face later
        // finds its material.
        if (!triangles.I32(t.material) || t.material < 0 || t.material >= materials)
            return false;
        for (int c = 0; c < 3; ++c) {
            t.corners[c].position = vertices[static_cast<size_t>(index[c])];
            // The u/v words are 16.16 fixed point: 32768 gives 0.5 and 65536 gives 1.0.
            t.corners[c].u = static_cast<float>(words[2 * c] / 65536.0);
            t.corners[c].v = static_cast<float>(words[2 * c + 1] / 65536.0);
            if (!Vec3(triangles, t.corners[c].normal))
                return false;
        }
        if (!Vec3(triangles, t.faceNormal))
            return false;
    }
    return true;
}

// The 348-byte record holds flags at 4, the channel count at 8, the name at 292 and the layer
// count at 344. Only the first 68-byte layer is decoded: five active words, then the opacity at
// 64. All the layers are consumed.
bool ReadMaterial(LWCursor& in, Material& m) {
    LWCursor record = in.Sub(kCvProjectMaterialBytes);
    int32_t channels = 0, layers = 0;
    record.Seek(4);
    if (record.Size() < kCvProjectMaterialBytes || !record.I32(m.flags) || !record.I32(channels))
        return false;
    record.Seek(292);
    record.CString(m.name, 32);
    record.Seek(344);
    if (!record.I32(layers))
        return false;
    // The writer puts one layer record after the material: the five channels' active words first.
    if (channels < 0 || channels > 5 || layers < 1 ||
        static_cast<uint64_t>(layers) * kCvProjectLayerBytes > in.Left())
        return false;
    LWCursor layer = in.Sub(static_cast<uint64_t>(layers) * kCvProjectLayerBytes);
    for (int c = 0; c < 5; ++c) {
        int32_t word = 0;
        if (!layer.I32(word))
            return false;
        // A channel counts as active only if it lies below the channel count. With channels 2 and
        // words {1,1,1,0,0}, only the first two are active.
        m.active[c] = c < channels && word != 0;
    }
    layer.Seek(64);
    if (!layer.I32(m.opacity))
        return false;
    // An opacity colour is kept only when at least one channel is active.
    for (bool a : m.active)
        m.hasOpacity = m.hasOpacity || a;
    return true;
}

}  // namespace

int CvProjectFileFormat::Probe() {
    CvIO* stream = GetStream();
    if (!stream || !stream->IsOpen() || !stream->Seek(static_cast<int64_t>(GetOffset()), CVIO_SEEK_ABSOLUTE))
        return 0;
    // The title is compared without its terminating zero. A stream shorter than the title returns
    // fewer bytes and is refused.
    char title[sizeof kCvProjectTitle - 1] = {};
    return stream->Read(title, sizeof title) == static_cast<int>(sizeof title) &&
                   std::memcmp(title, kCvProjectTitle, sizeof title) == 0
               ? 1
               : 0;
}

int CvProjectFileFormat::CheckTrailer() {
    CvIO* stream = GetStream();
    if (!stream || !stream->IsOpen())
        return 0;
    // The position is saved first and restored whether or not the check passes, so probing callers
    // can go on reading.
    const int64_t at = stream->Tell();
    std::vector<uint8_t> data;
    const int ok = LWReadStream(stream, GetOffset(), data) && TrailerMatches(data);
    stream->Seek(at, CVIO_SEEK_ABSOLUTE);
    return ok;
}

int CvProjectFileFormat::Read(CvModel* model, const char*, Progress*, void*) {
    std::vector<uint8_t> data;
    if (!model || !LWReadStream(GetStream(), GetOffset(), data))
        return 0;
    // The smallest file is the header, 8 more bytes and the trailer. The cursor then excludes the
    // trailer, so parsing never consumes checksum bytes.
    if (data.size() < kCvProjectHeaderBytes + 8 + 8 || !TrailerMatches(data))
        return 0;
    LWCursor in(data.data(), data.size() - 8, /*bigEndian=*/false);
    if (std::memcmp(data.data(), kCvProjectTitle, sizeof kCvProjectTitle - 1) != 0)
        return 0;
    int32_t parts = 0, materials = 0, tailRecords = 0;
    in.Seek(48);
    if (!in.I32(parts) || !in.I32(materials) || !in.I32(tailRecords) || parts < 0 || materials < 0 ||
        tailRecords < 0)
        return 0;
    // Every part and material takes at least its fixed records: the counts are bounded by the
    // file's size before anything is sized by them.
    const uint64_t least = static_cast<uint64_t>(parts) * (kCvProjectPartBytes + kCvProjectPartTailBytes) +
                           static_cast<uint64_t>(materials) * (kCvProjectMaterialBytes + kCvProjectLayerBytes) +
                           static_cast<uint64_t>(tailRecords) * kCvProjectTailRecordBytes;
    // Each part, material and tail record needs at least its fixed bytes. For example, one part
    // and one material need 216 + 416 = 632 bytes, which stops a forged count from sizing huge
    // vectors.
    if (least > data.size())
        return 0;
    in.Seek(kCvProjectHeaderBytes + 8);

    std::vector<Part> readParts(static_cast<size_t>(parts));
    for (Part& part : readParts)
        if (!ReadPart(in, materials, part))
            return 0;
    std::vector<Material> readMaterials(static_cast<size_t>(materials));
    for (Material& m : readMaterials)
        if (!ReadMaterial(in, m))
            return 0;
    // Between the materials and the path-list word lie 16 bytes, the tail records and 96 more
    // bytes, all skipped.
    if (!in.Skip(16) || !in.Skip(static_cast<uint64_t>(tailRecords) * kCvProjectTailRecordBytes) ||
        !in.Skip(8 + 72 + 16))
        return 0;
    int32_t listed = 0;
    if (!in.I32(listed))
        return 0;
    std::string text;
    // With a path list, one leading text is read and discarded. Then each active channel has its
    // file and another text, and each material ends with one more text, so the active flags decide
    // how the list is walked.
    if (listed && !Text(in, text))
        return 0;
    for (Material& m : readMaterials) {
        for (int c = 0; c < 5; ++c) {
            if (!m.active[c])
                continue;
            if (!listed) {
                m.files[c] = kUnlistedFile;
                continue;
            }
            // Each listed channel: its file, then an empty text.
            if (!Text(in, m.files[c]) || !Text(in, text))
                return 0;
        }
        if (listed && !Text(in, text))
            return 0;
    }

    // Everything was read: now the model.
    const int firstPart = model->GetPartCount();
    CvPolygon poly;
    for (size_t p = 0; p < readParts.size(); ++p) {
        const int n = firstPart + static_cast<int>(p);
        model->SetPartName(n, readParts[p].name.c_str());
        model->SetCurrentPart(n);
        for (const Triangle& t : readParts[p].triangles) {
            // The face's material is created before the face refers to it through groupId.
            model->GetMaterial(t.material, /*create=*/1);
            poly.SetCornerCount(3);
            for (int c = 0; c < 3; ++c) {
                const Corner& k = t.corners[c];
                poly.Positions()[c] = CvVector3(k.position[0], k.position[1], k.position[2]);
                poly.Normals()[c] = CvVector3(k.normal[0], k.normal[1], k.normal[2]);
                poly.U()[c] = k.u;
                poly.V()[c] = k.v;
            }
            poly.faceNormal = CvVector3(t.faceNormal[0], t.faceNormal[1], t.faceNormal[2]);
            poly.groupId = t.material;
            model->AddFace(&poly);
        }
    }
    for (size_t i = 0; i < readMaterials.size(); ++i) {
        const Material& r = readMaterials[i];
        // Materials are addressed from index 0, not after existing ones, so the file's materials
        // take indices 0 onward.
        CvMaterial* m = model->GetMaterial(static_cast<int>(i), /*create=*/1);
        if (!m)
            return 0;
        m->SetFlags(r.flags);
        m->SetName(r.name.c_str());
        m->SetValue0(64.0);
        for (int c = 0; c < 5; ++c)
            if (r.active[c])
                m->SetChannelFile(kCvProjectChannels[c].name, UIString(r.files[c].c_str()));
        if (r.hasOpacity)
            m->SetOpacityColour(r.opacity);
    }
    return 1;
}
