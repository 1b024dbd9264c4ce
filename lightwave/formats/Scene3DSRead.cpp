// Reading 3D Studio files: a tree of chunks (16-bit id, 32-bit length counting the 6-byte header),
// little-endian. Each chunk is clamped to its parent, so a damaged length cannot reach outside.
#include "Scene3DS.h"

#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "LWFormat_internal.h"
#include "Progress.h"
#include "Shader.h"
#include "ShaderNode.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

namespace {

constexpr int kMaxDepth = 64;           // deeper nesting than any real file; keeps the stack small
constexpr size_t kObjectNameLook = 1000;
constexpr size_t kGroupNameLook = 511;
constexpr size_t kMaterialNameLook = 500;

struct Chunk3DS {
    uint16_t id = 0;
    uint32_t length = 0;
};

// Reads the next chunk header of range and hands out its contents, clamped to range. False at the
// end of range and for a length below the header's 6 bytes, which ends range's walk.
bool NextChunk(LWCursor& range, Chunk3DS& c, LWCursor& body) {
    if (range.Left() < 6)
        return false;
    range.U16(c.id);
    range.U32(c.length);
    if (c.length < 6)
        return false;
    body = range.Sub(c.length - 6);
    return true;
}

// Material chunks that set a colour attribute or put a map on one.
struct MaterialChunk {
    uint16_t id;
    bool map;
    const char* attribute;
};
constexpr MaterialChunk kMaterialChunks[] = {
    {0xA010, false, "AmbientColor"}, {0xA020, false, "DiffuseColor"}, {0xA030, false, "SpecularColor"},
    {0xA200, true, "DiffuseColor"},  {0xA210, true, "Opacity"},       {0xA220, true, "Reflection"},
    {0xA230, true, "Bump"},          {0xA33C, true, "SpecularColor"},
};

class Reader3DS {
public:
    // file: the bytes read from the stream position base on.
    Reader3DS(CvModel* model, Progress* progress, size_t base, const uint8_t* file)
        : model_(model), progress_(progress), base_(base), file_(file), shaders_(model) {}

    void Walk(LWCursor& range, int depth) {
        Chunk3DS c;
        LWCursor body;
        for (;;) {
            // The stream position of the next chunk, wherever in the tree it lies.
            const size_t at = base_ + static_cast<size_t>(range.Data() - file_) + range.Pos();
            ProgressSetValue(progress_, static_cast<double>(at));
            if (!NextChunk(range, c, body))
                return;
            Handle(c, body, depth);
        }
    }

private:
    void Handle(const Chunk3DS& c, LWCursor& body, int depth) {
        switch (c.id) {
        case 0x3D3D:  // mesh data
        case 0x4100:  // triangle object
        case 0xAFFF:  // material entry
            if (depth < kMaxDepth)
                Walk(body, depth + 1);
            return;
        case 0x4000: {  // named object: the name, then the object's chunks
            std::string name;
            body.CString(name, kObjectNameLook);
            if (depth < kMaxDepth)
                Walk(body, depth + 1);
            return;
        }
        case 0x4110:
            Points(body);
            return;
        case 0x4140:
            TextureVertices(body);
            return;
        case 0x4120:
            Faces(body, depth);
            return;
        case 0x4130:
            MaterialGroup(body);
            return;
        case 0xA000:
            MaterialName(body);
            return;
        default:
            break;
        }
        for (const MaterialChunk& m : kMaterialChunks) {
            if (m.id != c.id)
                continue;
            if (m.map)
                Map(body, m.attribute);
            else
                Colour(body, m.attribute);
        }
        // Anything else is skipped by its length.
    }

    void Points(LWCursor& body) {
        uint16_t count = 0;
        body.U16(count);
        const size_t n = std::min<size_t>(count, body.Left() / 12);
        points_.assign(n, CvVector3());
        for (CvVector3& p : points_) {
            float x, y, z;
            body.F32(x);
            body.F32(y);
            body.F32(z);
            p = CvVector3(x, z, -y);
        }
    }

    void TextureVertices(LWCursor& body) {
        uint16_t count = 0;
        body.U16(count);
        const size_t n = std::min<size_t>(count, body.Left() / 8);
        uvs_.assign(n, {0.0f, 0.0f});
        for (auto& t : uvs_) {
            body.F32(t[0]);
            body.F32(t[1]);
            t[1] = 1.0f - t[1];
        }
    }

public:
    // The faces of every object of range, as Faces will read them; the objects' faces all go into
    // one part, which is reserved for them once (Faces).
    static size_t CountFaces(LWCursor& range, int depth) {
        size_t faces = 0;
        Chunk3DS c;
        LWCursor body;
        while (NextChunk(range, c, body)) {
            switch (c.id) {
            case 0x3D3D:
            case 0x4100:
                if (depth < kMaxDepth)
                    faces += CountFaces(body, depth + 1);
                break;
            case 0x4000: {
                std::string name;
                body.CString(name, kObjectNameLook);
                if (depth < kMaxDepth)
                    faces += CountFaces(body, depth + 1);
                break;
            }
            case 0x4120: {
                uint16_t count = 0;
                body.U16(count);
                faces += std::min<size_t>(count, body.Left() / 8);
                break;
            }
            default:
                break;
            }
        }
        return faces;
    }

    // The file's faces to come (CountFaces), for the part's one reservation.
    void ExpectFaces(size_t faces) { facesAhead_ = faces; }

private:
    // The face list; the chunks after the faces (material groups, smoothing) are walked too.
    void Faces(LWCursor& body, int depth) {
        uint16_t count = 0;
        body.U16(count);
        const size_t n = std::min<size_t>(count, body.Left() / 8);
        faceSlots_.assign(n, -1);
        // The counts are bounded by the chunks' bytes: the part is sized for the file's triangles
        // at once, rather than grown a small page at a time, and once, rather than for each object
        // (a large model is many objects of at most 65,535 faces).
        if (n > 0 && facesAhead_ > 0) {
            if (!model_->GetPart(model_->GetCurrentPartIndex()))
                model_->SetCurrentPart(0);
            if (CvMesh* part = model_->GetPart(model_->GetCurrentPartIndex()))
                part->Reserve(static_cast<int>(std::min<size_t>(facesAhead_, INT_MAX)), 0);
            facesAhead_ = 0;
        }
        CvPolygon polygon;
        polygon.SetCornerCount(3);
        for (size_t f = 0; f < n; ++f) {
            uint16_t index[3], flags;
            body.U16(index[0]);
            body.U16(index[1]);
            body.U16(index[2]);
            body.U16(flags);
            if (index[0] >= points_.size() || index[1] >= points_.size() || index[2] >= points_.size())
                continue;
            for (int k = 0; k < 3; ++k) {
                polygon.Positions()[k] = points_[index[k]];
                const bool hasUV = index[k] < uvs_.size();
                polygon.U()[k] = hasUV ? uvs_[index[k]][0] : 0.0f;
                polygon.V()[k] = hasUV ? uvs_[index[k]][1] : 0.0f;
                polygon.EdgeWeights()[k] = 1.0f;
            }
            CvVector3 normal;
            polygon.ComputeFaceNormal(&normal);
            for (int k = 0; k < 3; ++k)
                polygon.Normals()[k] = normal;
            polygon.shader = material_;
            const int before = model_->GetCurrentPartPolygonCount();
            if (model_->AddFace(&polygon) && model_->GetCurrentPartPolygonCount() > before)
                faceSlots_[f] = before;
        }
        uvs_.clear();
        if (depth < kMaxDepth)
            Walk(body, depth + 1);
    }

    void MaterialGroup(LWCursor& body) {
        std::string name;
        body.CString(name, kGroupNameLook);
        Shader* shader = shaders_.Named(name);
        uint16_t count = 0;
        body.U16(count);
        const size_t n = std::min<size_t>(count, body.Left() / 2);
        for (size_t k = 0; k < n; ++k) {
            uint16_t face = 0;
            body.U16(face);
            if (face < faceSlots_.size() && faceSlots_[face] >= 0)
                model_->SetFaceShader(faceSlots_[face], shader);
        }
    }

    void MaterialName(LWCursor& body) {
        std::string name;
        body.CString(name, kMaterialNameLook);
        material_ = shaders_.Named(name);
        if (material_)
            material_->GetRootNode()->SetString("BaseType", "BRDF");
    }

    // The first colour sub-chunk: 0x0011 and 0x0012 hold three bytes, 0x0010 and 0x0013 three
    // floats in 0..1.
    void Colour(LWCursor& body, const char* attribute) {
        if (!material_)
            return;
        Chunk3DS c;
        LWCursor sub;
        while (NextChunk(body, c, sub)) {
            uint32_t rgb[3] = {0, 0, 0};
            if (c.id == 0x0011 || c.id == 0x0012) {
                if (sub.Left() < 3)
                    return;
                for (uint32_t& v : rgb) {
                    uint8_t b = 0;
                    sub.U8(b);
                    v = b;
                }
            } else if (c.id == 0x0010 || c.id == 0x0013) {
                if (sub.Left() < 12)
                    return;
                for (uint32_t& v : rgb) {
                    float f = 0.0f;
                    sub.F32(f);
                    const double scaled = std::isfinite(f) ? std::clamp(f * 255.0, 0.0, 255.0) : 0.0;
                    v = static_cast<uint32_t>(scaled + 0.5);
                }
            } else {
                continue;
            }
            material_->GetRootNode()->SetColorARGB(attribute, 0xFF000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]);
            return;
        }
    }

    // A map: its file name sub-chunk (0xA300) becomes an image node on the attribute.
    void Map(LWCursor& body, const char* attribute) {
        Chunk3DS c;
        LWCursor sub;
        while (NextChunk(body, c, sub)) {
            if (c.id != 0xA300)
                continue;
            std::string name;
            sub.CString(name, sub.Left());
            if (material_ && !name.empty())
                LWAddImageNode(material_, attribute, LWPathFromFile(name));
            return;
        }
    }

    CvModel* model_;
    Progress* progress_;
    size_t base_;                               // stream position of the first byte read
    const uint8_t* file_;                       // the first byte read
    std::vector<CvVector3> points_;             // of the current object, converted
    std::vector<std::array<float, 2>> uvs_;     // of the current object, v flipped
    std::vector<int> faceSlots_;                // file face number -> face of the part, -1 if left out
    size_t facesAhead_ = 0;                     // faces of the file not reserved for yet
    Shader* material_ = nullptr;
    LWShaderTable shaders_;
};

}  // namespace

int CvSceneFormat3DS::Read(CvScene* scene, const char* options, Progress* progress) {
    std::vector<uint8_t> data;
    if (!LoadData(scene, data))
        return 0;
    CvModel* model = LWBeginModel(scene, options);
    ProgressSetLimit(progress, static_cast<double>(data.size()));
    LWCursor all(data.data(), data.size(), /*bigEndian=*/false);
    all.Skip(6);  // the main chunk's header; its length is often wrong, so the stream's end holds
    Reader3DS reader(model, progress, static_cast<size_t>(GetOffset()), data.data());
    LWCursor counted = all;
    reader.ExpectFaces(Reader3DS::CountFaces(counted, 0));
    reader.Walk(all, 0);
    LWFinishModel(model);
    return 1;
}
