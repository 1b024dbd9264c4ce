// Reading studio models. Every table is checked against the file before it is read: counts and
// offsets come from the file and may be anything, and records may share what they point at, so
// the work done is also bounded by the file's size (see MdlReader's budgets).
#include "SceneMDL.h"

#include "CvImage.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "LWFormat_internal.h"
#include "Progress.h"
#include "SceneMDL_records.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr size_t kMaxTriangleCommandBytes = 65530;
constexpr uint32_t kPaletteBytes = 768;

// Rotation (3 x 3, row-major) and translation of a bone, or of a bone chain.
struct BoneTransform {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double t[3] = {0, 0, 0};

    CvVector3 Apply(float x, float y, float z) const {
        const double v[3] = {x, y, z};
        double out[3];
        for (int r = 0; r < 3; ++r)
            out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2] + t[r];
        return CvVector3(static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2]));
    }
    // parent x this
    BoneTransform After(const BoneTransform& parent) const {
        BoneTransform out;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                out.m[r][c] = parent.m[r][0] * m[0][c] + parent.m[r][1] * m[1][c] + parent.m[r][2] * m[2][c];
            out.t[r] = parent.m[r][0] * t[0] + parent.m[r][1] * t[1] + parent.m[r][2] * t[2] + parent.t[r];
        }
        return out;
    }
};

// Rotation about Z (angles[2]), then Y (angles[1]), then X (angles[0]) applied to the vector last
// to first: R = Rz * Ry * Rx.
BoneTransform BoneFromValues(const float (&value)[6]) {
    const double sx = std::sin(value[3]), cx = std::cos(value[3]);
    const double sy = std::sin(value[4]), cy = std::cos(value[4]);
    const double sz = std::sin(value[5]), cz = std::cos(value[5]);
    BoneTransform b;
    b.m[0][0] = cy * cz;
    b.m[1][0] = cy * sz;
    b.m[2][0] = -sy;
    b.m[0][1] = sx * sy * cz - cx * sz;
    b.m[1][1] = sx * sy * sz + cx * cz;
    b.m[2][1] = sx * cy;
    b.m[0][2] = cx * sy * cz + sx * sz;
    b.m[1][2] = cx * sy * sz - sx * cz;
    b.m[2][2] = cx * cy;
    for (int i = 0; i < 3; ++i)
        b.t[i] = std::isfinite(value[i]) ? value[i] : 0.0f;
    return b;
}

// Every 20-byte mesh record may point at the same triangle list and every 80-byte texture record
// at the same pixels, so a small file could ask for unbounded work. A list or pixel block is
// therefore converted once (a later texture naming the same pixels shares the image; a later mesh
// naming the same list is left out), and what is converted is bounded by the file: a triangle
// takes at least 8 bytes of its own list and a pixel 1 byte of its own block, so no file whose
// records point at their own data comes near either budget. The command bytes walked are bounded
// by the file's size too: lists that start a few bytes apart inside one run of commands (of one or
// two corners, which make no triangle) would otherwise each walk that run again.
class MdlReader {
public:
    MdlReader(const std::vector<uint8_t>& data, CvModel* model, Progress* progress)
        : data_(data),
          model_(model),
          progress_(progress),
          triangleBudget_(data.size() / kCornerBytes),
          commandBudget_(data.size()),
          pixelBudget_(data.size()) {}

    void Run() {
        if (!Header())
            return;
        Bones();
        const bool haveModel = FirstModel();
        if (haveModel)
            Vertices();
        Textures();
        if (haveModel)
            Meshes();
    }

private:
    // A cursor at offset when count records of size bytes lie inside the file.
    bool Table(int64_t offset, int64_t count, uint32_t size, LWCursor& out) const {
        if (offset < 0 || count < 0)
            return false;
        const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) * size;
        if (end > data_.size())
            return false;
        out = LWCursor(data_.data(), data_.size(), /*bigEndian=*/false);
        out.Seek(static_cast<size_t>(offset));
        return true;
    }

    static int32_t I32At(LWCursor& c, size_t at) {
        c.Seek(at);
        int32_t v = 0;
        c.I32(v);
        return v;
    }

    bool Header() {
        LWCursor c;
        if (!Table(0, 1, kMdlHeaderSize, c))
            return false;
        header_.boneCount = I32At(c, 140);
        header_.boneOffset = I32At(c, 144);
        header_.textureCount = I32At(c, 180);
        header_.textureOffset = I32At(c, 184);
        header_.bodyPartCount = I32At(c, 204);
        header_.bodyPartOffset = I32At(c, 208);
        return true;
    }

    void Bones() {
        LWCursor c;
        if (!Table(header_.boneOffset, header_.boneCount, kMdlBoneSize, c))
            return;
        bones_.resize(static_cast<size_t>(header_.boneCount));
        for (size_t i = 0; i < bones_.size(); ++i) {
            const size_t at = static_cast<size_t>(header_.boneOffset) + i * kMdlBoneSize;
            MdlBone bone;
            bone.parent = I32At(c, at + 32);
            c.Seek(at + 64);
            for (float& v : bone.value)
                c.F32(v);
            bones_[i] = BoneFromValues(bone.value);
            // A parent must come before its child; any other index leaves the bone a root.
            if (bone.parent >= 0 && static_cast<size_t>(bone.parent) < i)
                bones_[i] = bones_[i].After(bones_[static_cast<size_t>(bone.parent)]);
        }
    }

    bool FirstModel() {
        LWCursor c;
        if (header_.bodyPartCount < 1 || !Table(header_.bodyPartOffset, 1, kMdlBodyPartSize, c))
            return false;
        MdlBodyPart part;
        part.modelCount = I32At(c, static_cast<size_t>(header_.bodyPartOffset) + 64);
        part.modelOffset = I32At(c, static_cast<size_t>(header_.bodyPartOffset) + 72);
        if (part.modelCount < 1 || !Table(part.modelOffset, 1, kMdlModelSize, c))
            return false;
        const size_t at = static_cast<size_t>(part.modelOffset);
        model_record_.meshCount = I32At(c, at + 72);
        model_record_.meshOffset = I32At(c, at + 76);
        model_record_.vertexCount = I32At(c, at + 80);
        model_record_.vertexBoneOffset = I32At(c, at + 84);
        model_record_.vertexOffset = I32At(c, at + 88);
        return true;
    }

    void Vertices() {
        LWCursor bonesOf, positions;
        const int32_t n = model_record_.vertexCount;
        if (!Table(model_record_.vertexBoneOffset, n, 1, bonesOf) || !Table(model_record_.vertexOffset, n, 12, positions))
            return;
        vertices_.resize(static_cast<size_t>(n));
        for (CvVector3& v : vertices_) {
            uint8_t bone = 0;
            float x, y, z;
            bonesOf.U8(bone);
            positions.F32(x);
            positions.F32(y);
            positions.F32(z);
            const CvVector3 placed = bone < bones_.size() ? bones_[bone].Apply(x, y, z) : CvVector3(x, y, z);
            v = CvVector3(placed.x, placed.z, -placed.y);
        }
    }

    void Textures() {
        const int32_t count = header_.textureCount;
        LWCursor c;
        if (!Table(header_.textureOffset, count, kMdlTextureSize, c))
            return;
        ProgressSetLimit(progress_, count - 1);
        textureSizes_.assign(static_cast<size_t>(count), {0, 0});
        for (int32_t i = 0; i < count; ++i) {
            ProgressSetValue(progress_, i);
            const size_t at = static_cast<size_t>(header_.textureOffset) + static_cast<size_t>(i) * kMdlTextureSize;
            MdlTexture t{};
            c.Seek(at);
            c.Bytes(t.name, 64);
            t.width = I32At(c, at + 68);
            t.height = I32At(c, at + 72);
            t.pixelOffset = I32At(c, at + 76);
            Texture(i, t);
        }
    }

    static constexpr size_t kCornerBytes = 8;

    void Warn(const std::string& what) { LWDebugLine("![mdl] " + what); }

    void Texture(int32_t i, const MdlTexture& t) {
        Shader* shader = model_->GetShader(i, 0);
        if (!shader) {
            shader = new Shader(t.name);
            shader->GetRootNode()->SetUIText("Name", UIString(t.name));
            model_->GetShaderList().SetAt(shader, i);
        }
        shader->GetRootNode()->SetString("BaseType", "BRDF");
        ShaderNode* node = shader->AddNode();
        node->SetString("BaseType", "Image");
        shader->GetRootNode()->SetNodeRef("DiffuseColor", node, "OutColor");

        LWCursor pixels;
        if (t.width < 1 || t.height < 1)
            return;
        textureSizes_[static_cast<size_t>(i)] = {t.width, t.height};
        const uint64_t area = static_cast<uint64_t>(t.width) * static_cast<uint64_t>(t.height);
        if (area > CvImage::kMaxBytes / 4 || !Table(t.pixelOffset, static_cast<int64_t>(area + kPaletteBytes), 1, pixels))
            return;
        const auto key = std::make_tuple(t.pixelOffset, t.width, t.height);
        if (auto known = images_.find(key); known != images_.end()) {
            node->SetPointer("ShaderImage", known->second);
            shader->Touch();
            return;
        }
        if (area > pixelBudget_) {
            if (imagesRefused_++ == 0)
                Warn("texture " + std::to_string(i) + ": its pixels at " + std::to_string(t.pixelOffset) +
                     " would take the images past the file's size; left out, as any such texture after it");
            return;
        }
        pixelBudget_ -= area;
        CvImage paletted;
        if (!paletted.Allocate(t.width, t.height, CVECOL_INDEX8))
            return;
        const uint8_t* indexes = data_.data() + t.pixelOffset;
        const uint8_t* rgb = indexes + area;
        for (int e = 0; e < 256; ++e) {
            paletted.GetPalette()->SetEntry(
                e, 0xFF000000u | (uint32_t{rgb[3 * e]} << 16) | (uint32_t{rgb[3 * e + 1]} << 8) | rgb[3 * e + 2]);
        }
        for (int y = 0; y < t.height; ++y)
            std::memcpy(paletted.GetData() + static_cast<size_t>(y) * paletted.GetRowBytes(),
                        indexes + static_cast<size_t>(y) * static_cast<size_t>(t.width), static_cast<size_t>(t.width));
        auto image = std::make_unique<CvImage>();
        if (!image->Allocate(t.width, t.height, CVECOL_ARGB32))
            return;
        for (int y = 0; y < t.height; ++y) {
            for (int x = 0; x < t.width; ++x)
                image->SetPixelARGB(x, y, paletted.GetPalette()->GetEntry(paletted.GetIndex(x, y)));
        }
        auto shaderImage = std::make_unique<ShaderImage>();
        shaderImage->SetFileName(UIString("Internal"));
        shaderImage->SetImage(std::move(image));
        node->SetPointer("ShaderImage", shaderImage.get());
        images_.emplace(key, shaderImage.get());
        model_->GetShaderImageList().Add(shaderImage.release());
        shader->Touch();
    }

    void Meshes() {
        LWCursor c;
        if (!Table(model_record_.meshOffset, model_record_.meshCount, kMdlMeshSize, c))
            return;
        for (int32_t m = 0; m < model_record_.meshCount; ++m) {
            const size_t at = static_cast<size_t>(model_record_.meshOffset) + static_cast<size_t>(m) * kMdlMeshSize;
            MdlMesh mesh;
            mesh.triangleOffset = I32At(c, at + 4);
            mesh.skinReference = I32At(c, at + 8);
            if (mesh.triangleOffset < 0 || static_cast<size_t>(mesh.triangleOffset) >= data_.size())
                continue;
            if (!lists_.insert(mesh.triangleOffset).second) {
                if (listsRefused_++ == 0)
                    Warn("mesh " + std::to_string(m) + ": its triangle list at " +
                         std::to_string(mesh.triangleOffset) +
                         " was converted for an earlier mesh; left out, as any such mesh after it");
                continue;
            }
            if (triangleBudget_ == 0 || commandBudget_ == 0) {
                Warn("mesh " + std::to_string(m) + " and those after it: the " +
                     (triangleBudget_ == 0 ? "triangles would outnumber" : "command bytes walked would exceed") +
                     " the file's bytes; left out");
                return;
            }
            LWCursor commands(data_.data() + mesh.triangleOffset,
                              std::min(kMaxTriangleCommandBytes, data_.size() - static_cast<size_t>(mesh.triangleOffset)),
                              /*bigEndian=*/false);
            // A skin reference outside the textures keeps the triangles, without shader or scaling.
            const bool skinned = mesh.skinReference >= 0 && static_cast<size_t>(mesh.skinReference) < textureSizes_.size();
            Triangles(commands, skinned ? model_->GetShader(mesh.skinReference, 0) : nullptr,
                      skinned ? textureSizes_[static_cast<size_t>(mesh.skinReference)] : std::pair<int32_t, int32_t>(0, 0));
        }
    }

    struct Corner {
        int16_t vertex, normal, s, t;
    };

    void Triangles(LWCursor& c, Shader* shader, std::pair<int32_t, int32_t> size) {
        const double width = size.first > 0 ? size.first : 1;
        const double height = size.second > 0 ? size.second : 1;
        CvPolygon face;
        face.SetCornerCount(3);
        face.shader = shader;
        std::vector<Corner> list;
        for (;;) {
            if (commandBudget_ < 2)
                return;
            commandBudget_ -= 2;
            int16_t n = 0;
            if (!c.I16(n) || n == 0)
                return;
            const bool fan = n < 0;
            const int count = fan ? -n : n;
            const size_t cornerBytes = static_cast<size_t>(count) * kCornerBytes;
            if (cornerBytes > c.Left() || cornerBytes > commandBudget_)
                return;
            commandBudget_ -= cornerBytes;
            list.resize(static_cast<size_t>(count));
            for (Corner& k : list) {
                c.I16(k.vertex);
                c.I16(k.normal);
                c.I16(k.s);
                c.I16(k.t);
            }
            for (int i = 2; i < count; ++i) {
                if (triangleBudget_ == 0)
                    return;
                --triangleBudget_;
                Corner tri[3] = {fan ? list[0] : list[static_cast<size_t>(i - 2)], list[static_cast<size_t>(i - 1)],
                                 list[static_cast<size_t>(i)]};
                if (!fan && (i - 2) % 2 == 1)
                    std::swap(tri[1], tri[2]);
                bool inside = true;
                for (int k = 0; k < 3; ++k) {
                    if (tri[k].vertex < 0 || static_cast<size_t>(tri[k].vertex) >= vertices_.size()) {
                        inside = false;
                        break;
                    }
                    face.Positions()[k] = vertices_[static_cast<size_t>(tri[k].vertex)];
                    face.U()[k] = static_cast<float>(tri[k].s / width);
                    face.V()[k] = static_cast<float>(tri[k].t / height);
                }
                if (inside)
                    model_->AddFace(&face);
            }
        }
    }

    const std::vector<uint8_t>& data_;
    CvModel* model_;
    Progress* progress_;
    MdlHeader header_{};
    MdlModel model_record_{};
    std::vector<BoneTransform> bones_;
    std::vector<CvVector3> vertices_;
    std::vector<std::pair<int32_t, int32_t>> textureSizes_;     // per texture, (0, 0) when unusable
    std::map<std::tuple<int32_t, int32_t, int32_t>, ShaderImage*> images_;    // (offset, width, height) -> image
    std::set<int32_t> lists_;       // offsets of the triangle lists converted
    int listsRefused_ = 0;
    int imagesRefused_ = 0;
    size_t triangleBudget_;         // triangles still to be decoded
    size_t commandBudget_;          // bytes of triangle commands still to be walked
    uint64_t pixelBudget_;          // pixels still to be converted
};

}  // namespace

int CvSceneFormatMDL::Read(CvScene* scene, const char* options, Progress* progress) {
    std::vector<uint8_t> data;
    if (!LoadData(scene, data))
        return 0;
    CvModel* model = LWBeginModel(scene, options);
    MdlReader reader(data, model, progress);
    reader.Run();
    LWFinishModel(model);
    return 1;
}
