#include "SceneCV3.h"

#include "Coder.h"
#include "CoderBuilder.h"
#include "CvBuildProfile.h"
#include "Cv3Chunk_internal.h"
#include "CvActor.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "CvString.h"
#include "ModelIO.h"
#include "Progress.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Field type codes of the info records (the shader attributes use the shader value codes).
constexpr uint32_t kFieldText8 = 40;      // 8-bit text
constexpr uint32_t kFieldPath = 50;       // 16-bit text: big-endian in binary info records, '...' in text
constexpr uint32_t kFieldText = 60;       // 16-bit little-endian text, %...% in text

static const char kTextPreamble[] = "#!/bin/sh\necho Corvane Temporary FileFormat!\nexit 0\n###\n";
static const char kDefaultShaderName[] = "DefaultMaterial";
static const char kReadShaderName[] = "UntitledShader";

// ==== writing

namespace {

// Distinct vertex values in first-appearance order; each value's index is its place in that
// order. Values compare exactly, component by component, with -0.0 equal to +0.0. An open-addressing
// table over the value list keeps a lookup to a few probes without an allocation per value.
class VertexList {
public:
    uint32_t Add(float x, float y, float z) {
        if (2 * (values_.size() + 1) > slots_.size())
            Grow();
        const uint32_t key[3] = {Bits(x), Bits(y), Bits(z)};
        const size_t mask = slots_.size() - 1;
        for (size_t at = Hash(key) & mask;; at = (at + 1) & mask) {
            const uint32_t slot = slots_[at];
            if (slot == 0) {
                values_.push_back(CvVector3(x, y, z));
                slots_[at] = static_cast<uint32_t>(values_.size());
                return static_cast<uint32_t>(values_.size() - 1);
            }
            const CvVector3& v = values_[slot - 1];
            if (Bits(v.x) == key[0] && Bits(v.y) == key[1] && Bits(v.z) == key[2])
                return slot - 1;
        }
    }
    const std::vector<CvVector3>& Values() const { return values_; }

private:
    // The bit pattern, with -0.0 taken as +0.0.
    static uint32_t Bits(float f) {
        if (f == 0.0f)
            f = 0.0f;
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }
    static size_t Hash(const uint32_t* k) {
        uint64_t h = k[0] * 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 29)) + k[1] * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 31)) + k[2] * 0x94D049BB133111EBull;
        return static_cast<size_t>(h ^ (h >> 32));
    }
    void Grow() {
        std::vector<uint32_t> bigger(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
        const size_t mask = bigger.size() - 1;
        for (size_t i = 0; i < values_.size(); ++i) {
            const CvVector3& v = values_[i];
            const uint32_t key[3] = {Bits(v.x), Bits(v.y), Bits(v.z)};
            size_t at = Hash(key) & mask;
            while (bigger[at] != 0)
                at = (at + 1) & mask;
            bigger[at] = static_cast<uint32_t>(i + 1);
        }
        slots_.swap(bigger);
    }

    std::vector<uint32_t> slots_;  // index + 1 into values_, 0 for an empty slot
    std::vector<CvVector3> values_;
};

// How many bytes of text the text form keeps: at most kCv3MaxText16LE, ending before a UTF-8
// sequence the cut would split.
size_t TextFormKeeps(const UIString& text) {
    const size_t length = static_cast<size_t>(text.Length());
    if (length <= static_cast<size_t>(kCv3MaxText16LE))
        return length;
    size_t keep = static_cast<size_t>(kCv3MaxText16LE);
    while (keep > 0 && (static_cast<unsigned char>(text.Text()[keep]) & 0xC0) == 0x80)
        --keep;
    return keep;
}

// What the text form keeps of text.
UIString CutForTextForm(const UIString& text) {
    const size_t keep = TextFormKeeps(text);
    if (keep == static_cast<size_t>(text.Length()))
        return text;
    return UIString::FromText(std::string(text.Text(), keep).c_str());
}

class SceneWriter {
public:
    /// codes, when not null, counts every position and texture coordinate value written.
    SceneWriter(Cv3Writer& w, Progress* progress, CoderBuilder* codes) : w_(w), progress_(progress), codes_(codes) {}

    void WriteScene(CvScene& scene);
    /// The text form's code table of the counted values: a "CodeTable" chunk with the entry count
    /// and one line "value,length,bits" per distinct value in ascending order. Nothing is written
    /// when no value was counted or a code does not fit.
    void WriteCodeTable();

private:
    void SceneInfoText8(const char* key, const char* value);
    void SceneInfoText16(const char* key, const UIString& value);
    void ModelInfoText8(const char* key, const CvString& value);
    void WriteShader(Shader& shader);
    void WriteAttribute(const CvString& name, const ShaderValue& value);
    /// number: the model's place in the scene, to name it in a failure when it has no name.
    void WriteModel(CvModel& model, size_t number);
    void WriteBucket(const std::vector<CvVector3>& values, int components);

    Cv3Writer& w_;
    Progress* progress_;
    CoderBuilder* codes_;
    std::vector<Shader*> shaders_;
    std::unordered_map<const Shader*, uint32_t> shaderIndex_;
};

void SceneWriter::WriteScene(CvScene& scene) {
    for (int n = 0; Shader* s = scene.GetShader(n); ++n) {
        shaderIndex_.emplace(s, static_cast<uint32_t>(shaders_.size()));
        shaders_.push_back(s);
    }
    std::vector<CvModel*> models;
    for (int n = 0; CvModel* m = scene.GetModel(n); ++n)
        models.push_back(m);
    const int actors = scene.GetActorCount();
    ProgressSetLimit(progress_, static_cast<double>(shaders_.size() + models.size()) + actors);

    SceneInfoText8("NativeApplication", scene.GetNativeApplication());
    SceneInfoText8("NativeFileType", scene.GetNativeFileType());
    UIString path;
    scene.GetNativeFileName(path);
    SceneInfoText16("NativeFileName", path);
    scene.GetNativeImageDirectory(path);
    SceneInfoText16("NativeImageDirectory", path);

    for (size_t k = 0; k < shaders_.size(); ++k) {
        WriteShader(*shaders_[k]);
        ProgressSetValue(progress_, static_cast<double>(k + 1));
    }
    for (size_t k = 0; k < models.size() && w_.Ok(); ++k) {
        CvModel* m = models[k];
        WriteModel(*m, k);
        if (progress_)
            progress_->AddValue(1.0);
    }
    // Actors are not stored (their transforms, cameras and lights are not part of the format);
    // they only count towards the progress.
    for (int i = 0; i < actors && progress_; ++i)
        progress_->AddValue(1.0);
}

void SceneWriter::SceneInfoText8(const char* key, const char* value) {
    if (!value || !*value)
        return;
    w_.OpenChunk("SceneInfo");
    if (w_.Binary()) {
        w_.WriteVarint(kFieldText8, 1);
        w_.Text8(key);
        w_.Text8(value);
    } else {
        w_.Raw(key);
        w_.Raw("=\"");
        w_.Raw(value);
        w_.Raw("\"\n");
    }
    w_.CloseBracket();
}

void SceneWriter::SceneInfoText16(const char* key, const UIString& value) {
    if (value.Length() == 0)
        return;
    w_.OpenChunk("SceneInfo");
    if (w_.Binary()) {
        w_.WriteVarint(kFieldPath, 1);
        w_.Text8(key);
        w_.Text16BE(value, key);
    } else {
        // The text form keeps every 16-bit value little-endian, in at most 124 characters. These
        // texts only say where the scene came from (nothing finds a file by them), so a longer one
        // is cut (CvCv3TextFormCuts tells the user) rather than fail the save.
        w_.Raw(key);
        w_.Raw("='");
        w_.Text16LE(CutForTextForm(value), key);
        w_.Raw("'\n");
    }
    w_.CloseBracket();
}

void SceneWriter::ModelInfoText8(const char* key, const CvString& value) {
    if (value.IsEmpty())
        return;
    if (w_.Binary()) {
        w_.OpenChunk("ModelInfo");
        w_.WriteVarint(kFieldText8, 1);
        w_.Text8(key);
        w_.Text8(value.Text());
        w_.CloseBracket();
        return;
    }
    w_.WriteIndent();
    w_.Raw(key);
    w_.Raw("=\"");
    w_.Raw(value.Text());
    w_.Raw("\"\n");
}

void SceneWriter::WriteShader(Shader& shader) {
    w_.OpenChunk("Shader");
    for (ShaderNode* node = shader.GetNextNode(-1); node && w_.Ok(); node = shader.GetNextNode(node->GetId())) {
        w_.OpenChunk("ShaderAttribute");
        if (w_.Binary()) {
            w_.Text8("ID");
            w_.Int32(node->GetId());
        } else {
            w_.WriteIndent();
            w_.Raw("ID=");
            w_.Decimal(node->GetId());
            w_.Raw("\n");
        }
        for (int i = 0; i < node->GetCount(); ++i) {
            CvString name;
            node->GetNameAt(i, name);
            if (name == "Magic" || name == "Pixel")
                continue;
            if (const ShaderValue* value = node->GetValueAt(i))
                WriteAttribute(name, *value);
        }
        w_.CloseBracket();
    }
    w_.CloseBracket();
}

void SceneWriter::WriteAttribute(const CvString& name, const ShaderValue& value) {
    const int32_t type = value.GetType();
    const bool binary = w_.Binary();
    const std::string what = "shader attribute '" + std::string(name.Text()) + "'";
    if (binary) {
        w_.OpenBracket();  // a tagless record
        w_.WriteVarint(static_cast<uint32_t>(type), 1);
        w_.Text8(name.Text());
    } else {
        w_.WriteIndent();
        w_.Raw(name.Text());
    }
    switch (type) {
    case kShaderInt: {
        int v = 0;
        value.GetInt(&v);
        if (binary) {
            w_.Int32(v);
        } else {
            w_.Raw("=");
            w_.Decimal(v);
            w_.Raw("i");
        }
        break;
    }
    case kShaderDouble: {
        double v = 0.0;
        value.GetDouble(&v);
        if (binary) {
            w_.Float(static_cast<float>(v));
        } else {
            w_.Raw("=");
            w_.Real(v);
            w_.Raw("r");
        }
        break;
    }
    case kShaderColor: {
        double c[4] = {};
        value.GetColor(&c[0], &c[1], &c[2], &c[3]);
        if (!binary)
            w_.Raw("=RGBA(");
        for (int k = 0; k < 4; ++k) {
            if (binary) {
                w_.Float(static_cast<float>(c[k]));
            } else {
                w_.Real(c[k]);
                w_.Raw(k < 3 ? "," : ")");
            }
        }
        break;
    }
    case kShaderString: {
        CvString text;
        value.GetString(text);
        if (binary) {
            w_.Text8(text.Text());
        } else {
            w_.Raw("=\"");
            w_.Raw(text.Text());
            w_.Raw("\"");
        }
        break;
    }
    case kShaderPath:
    case kShaderText: {
        UIString text;
        if (type == kShaderPath)
            value.GetUIString(text);
        else
            value.GetUIText(text);
        const char* delimiter = type == kShaderPath ? "'" : "%";
        if (!binary) {
            w_.Raw("=");
            w_.Raw(delimiter);
        }
        w_.Text16LE(text, what.c_str());
        if (!binary)
            w_.Raw(delimiter);
        break;
    }
    case kShaderNodeRef: {
        const ShaderNode* target = value.GetNodeRef(nullptr);
        const uint32_t id = target ? static_cast<uint32_t>(target->GetId()) : 0;
        if (binary) {
            w_.WriteVarint(id, 1);
        } else {
            w_.Raw("=ID(");
            w_.Decimal(id);
            w_.Raw(")");
        }
        break;
    }
    case kShaderNodeRef2:
    case kShaderBytes:
        break;  // name only: pointers and raw bytes mean nothing in another process
    case kShaderNone:
    default:
        if (!binary)
            w_.Raw("???");
        break;
    }
    if (binary)
        w_.CloseBracket();
    else
        w_.Raw("\n");
}

// How a failure names a model: its display name, else its ASCII name, else its place.
std::string ModelLabel(CvModel& model, size_t number) {
    UIString uiName;
    model.GetUIName(uiName);
    if (uiName.Length() > 0)
        return "model '" + std::string(uiName.Text()) + "'";
    if (!model.GetASCIIName().IsEmpty())
        return "model '" + std::string(model.GetASCIIName().Text()) + "'";
    return "model " + std::to_string(number + 1) + " (unnamed)";
}

void SceneWriter::WriteModel(CvModel& model, size_t number) {
    w_.OpenChunk("Model");
    ModelInfoText8("ASCIIName", model.GetASCIIName());
    ModelInfoText8("UVSetName", model.GetUVSetName());
    UIString uiName;
    model.GetUIName(uiName);
    if (uiName.Text()) {  // a name set to "" is written empty; a name never set is not written
        const std::string what = "model name '" + std::string(uiName.Text()) + "'";
        if (w_.Binary()) {
            w_.OpenChunk("ModelInfo");
            w_.WriteVarint(kFieldText, 1);
            w_.Text8("Name");
            w_.Text16LE(uiName, what.c_str());
            w_.CloseBracket();
        } else {
            w_.WriteIndent();
            w_.Raw("Name=%");
            w_.Text16LE(uiName, what.c_str());
            w_.Raw("%\n");
        }
    }

    // One walk over every face of every part: the distinct positions and texture coordinates, and
    // per face its corner count, index pairs and shader index.
    VertexList positions, uvs;
    std::vector<uint32_t> faces;
    faces.reserve(static_cast<size_t>(model.GetPolygonCount()) * 8);  // triangles: 1 + 3 x 2 + 1
    uint32_t faceCount = 0;
    CvPolygonLite face;
    CvFaceCursor c;
    for (model.FirstFace(&c); c.IsValid(); model.NextFace(c, &c)) {
        if (!model.GetFaceLite(c, &face))
            continue;
        const int n = face.GetCornerCount();
        // Both readers refuse other corner counts: a file they cannot read back is not written.
        if (n < kCv3MinCorners || n > kCv3MaxCorners) {
            w_.Fail(ModelLabel(model, number) + " has a face of " + std::to_string(n) + " corners; a cv3 face holds " +
                    std::to_string(kCv3MinCorners) + " to " + std::to_string(kCv3MaxCorners));
            return;
        }
        faces.push_back(static_cast<uint32_t>(n));
        for (int i = 0; i < n; ++i) {
            const CvVector3& p = face.Positions()[i];
            faces.push_back(positions.Add(p.x, p.y, p.z));
            faces.push_back(uvs.Add(face.U()[i], face.V()[i], 0.0f));
        }
        // A face without a shader is written with index 0: peers read the table that way.
        auto it = face.shader ? shaderIndex_.find(face.shader) : shaderIndex_.end();
        faces.push_back(it == shaderIndex_.end() ? 0 : it->second);
        ++faceCount;
    }
    WriteBucket(positions.Values(), 3);
    WriteBucket(uvs.Values(), 2);

    w_.OpenChunk("Polygon");
    if (w_.Binary()) {
        w_.WriteVarint(faceCount, 1);
        for (uint32_t v : faces)
            w_.WriteVarint(v, 1);
    } else {
        for (size_t k = 0; k < faces.size() && w_.Ok();) {
            const uint32_t n = faces[k++];
            w_.WriteIndent();
            w_.Decimal(n);
            w_.Raw(":");
            for (uint32_t i = 0; i < 2 * n + 1; ++i) {
                w_.Raw(" ");
                w_.Decimal(faces[k++]);
            }
            w_.Raw("\n");
        }
    }
    w_.CloseBracket();
    w_.CloseBracket();
}

void SceneWriter::WriteBucket(const std::vector<CvVector3>& values, int components) {
    for (size_t i = 0; codes_ && i < values.size(); ++i) {
        codes_->AddValue(values[i].x);
        codes_->AddValue(values[i].y);
        if (components > 2)
            codes_->AddValue(values[i].z);
    }
    w_.OpenChunk("Bucket");
    if (w_.Binary()) {
        w_.WriteVarint(static_cast<uint32_t>(components), 1);
        w_.WriteVarint(static_cast<uint32_t>(values.size()), 1);
        for (const CvVector3& v : values) {
            w_.Float(v.x);
            w_.Float(v.y);
            if (components > 2)
                w_.Float(v.z);
        }
    } else {
        w_.WriteIndent();
        w_.Decimal(static_cast<long long>(values.size()));
        w_.Raw("\n");
        for (const CvVector3& v : values) {
            if (!w_.Ok())
                break;
            w_.WriteIndent();
            w_.Real(v.x);
            w_.Raw(",");
            w_.Real(v.y);
            if (components > 2) {
                w_.Raw(",");
                w_.Real(v.z);
            }
            w_.Raw("\n");
        }
    }
    w_.CloseBracket();
}

void SceneWriter::WriteCodeTable() {
    if (!codes_ || codes_->Count() == 0 || !codes_->Build())
        return;
    w_.OpenChunk("CodeTable");
    w_.WriteIndent();
    w_.Decimal(codes_->Count());
    w_.Raw("\n");
    double value = 0;
    int bits = 0, length = 0;
    for (int k = 0; w_.Ok() && codes_->GetEntry(k, &value, &bits, &length); ++k) {
        w_.WriteIndent();
        w_.Real(value);
        w_.Raw(",");
        w_.Decimal(length);
        w_.Raw(",");
        w_.Decimal(bits);
        w_.Raw("\n");
    }
    w_.CloseBracket();
}

}  // namespace

std::string CvCv3TextFormCuts(CvScene& scene) {
    std::string cut;
    UIString path;
    const auto note = [&](const char* key) {
        if (path.Length() <= kCv3MaxText16LE)
            return;
        cut += std::string(cut.empty() ? "the text form keeps the first " : " and the first ") +
               std::to_string(TextFormKeeps(path)) + " bytes of the scene's " + key + " (" +
               std::to_string(path.Length()) + " bytes)";
    };
    scene.GetNativeFileName(path);
    note("NativeFileName");
    scene.GetNativeImageDirectory(path);
    note("NativeImageDirectory");
    return cut;
}

std::vector<Cv3LongText> CvCv3LongTexts(CvScene& scene) {
    std::vector<Cv3LongText> found;
    auto check = [&found](Cv3LongText::Kind kind, const UIString& text) {
        if (text.Length() > kCv3MaxNameChars)
            found.push_back(Cv3LongText{kind, text.Text(), text.Length()});
    };
    for (int n = 0; Shader* shader = scene.GetShader(n); ++n) {
        const ShaderNode* root = shader->GetRootNode();
        for (ShaderNode* node = shader->GetNextNode(-1); node; node = shader->GetNextNode(node->GetId())) {
            for (int i = 0; i < node->GetCount(); ++i) {
                const ShaderValue* value = node->GetValueAt(i);
                if (!value || (value->GetType() != kShaderPath && value->GetType() != kShaderText))
                    continue;
                CvString name;
                node->GetNameAt(i, name);
                UIString text;
                if (value->GetType() == kShaderPath) {
                    value->GetUIString(text);
                    check(Cv3LongText::kTexturePath, text);
                    continue;
                }
                value->GetUIText(text);
                const bool isName = name == "Name";
                check(!isName ? Cv3LongText::kShaderText
                      : node == root ? Cv3LongText::kShaderName
                                     : Cv3LongText::kNodeName,
                      text);
            }
        }
    }
    for (int n = 0; CvModel* model = scene.GetModel(n); ++n) {
        UIString name;
        model->GetUIName(name);
        check(Cv3LongText::kModelName, name);
    }
    return found;
}

std::string CvCv3DescribeLongTexts(const std::vector<Cv3LongText>& texts, const char* shaderWord) {
    std::string out;
    for (const Cv3LongText& t : texts) {
        const char* kind = "";
        switch (t.kind) {
        case Cv3LongText::kShaderName:
            kind = shaderWord;
            break;
        case Cv3LongText::kNodeName:
            kind = "texture node";
            break;
        case Cv3LongText::kTexturePath:
            kind = "texture path";
            break;
        case Cv3LongText::kShaderText:
            kind = "text";
            break;
        case Cv3LongText::kModelName:
            kind = "node";
            break;
        }
        if (!out.empty())
            out += ", ";
        out += std::string(kind) + " \"" + t.text + "\" (" + std::to_string(t.length) + " characters, at most " +
               std::to_string(kCv3MaxNameChars) + ")";
    }
    return out;
}

// ==== reading: what both forms build

namespace {

// The scene content as the reader rebuilds it; the binary chunk handlers and the text lines both
// drive it.
class SceneBuilder {
public:
    SceneBuilder(CvScene* scene, Cv3Progress& progress)
        : scene_(scene), progress_(progress), defaultShader_(std::make_unique<Shader>(kDefaultShaderName)) {}

    CvScene* Scene() const { return scene_; }
    Cv3Progress& ProgressRule() { return progress_; }
    CvModel* CurrentModel() const { return model_; }

    // Models.
    void StartModel();
    void EndModel() { model_ = nullptr; }
    void SetModelField(const std::string& key, uint32_t type, const std::string& value);
    void SetSceneField(const std::string& key, uint32_t type, const std::string& value);

    // Buckets: the next bucket's list, emptied (null from the fourth on: read and dropped).
    std::vector<CvVector3>* StartBucket();
    void ResetBuckets() { bucketNumber_ = 0; }

    // Polygons: one face from its corner count, index pairs and shader index. A face whose
    // indices lie outside the buckets is dropped.
    void AddPolygon(uint32_t corners, const uint32_t* pairs, uint32_t shaderIndex);
    /// The polygon block about to be read counts this many faces in bytes: the mesh makes room for
    /// them with its first face, for no more edges than those bytes can hold corners.
    void ExpectPolygons(uint32_t count, uint64_t bytes) {
        expectedPolygons_ = count;
        expectedBytes_ = bytes;
    }
    /// Rebuilds the normals of the current model after a polygon block.
    void FinishPolygons();

    // Shaders.
    void StartShader();
    /// A node: the shader's root for the shader's first, else a new node. A new shader is made
    /// first when none exists for this block, or when forceNewShader.
    ShaderNode* StartNode(bool forceNewShader = false);
    void SetNodeId(uint32_t id, ShaderNode* node) { nodeTable_[id] = node; }
    void AddReference(ShaderNode* node, const std::string& name, uint32_t id) { pending_.push_back({node, name, id}); }
    /// Resolves the references of the shader block (or drops them).
    void EndShader(bool resolve);
    Shader* CurrentShader() const { return shader_; }

    /// Hands the default shader to the scene when a face used it.
    void Finish();

private:
    struct Pending {
        ShaderNode* node;
        std::string name;
        uint32_t id;
    };

    CvScene* scene_;
    Cv3Progress& progress_;
    CvModel* model_ = nullptr;
    std::vector<CvVector3> buckets_[3];
    std::vector<CvVector3> dropped_;
    int bucketNumber_ = 0;
    std::vector<Shader*> shaders_;
    std::unique_ptr<Shader> defaultShader_;
    bool defaultUsed_ = false;
    CvPolygon polygon_;
    uint32_t expectedPolygons_ = 0;
    uint64_t expectedBytes_ = 0;
    // Shader block state.
    Shader* shader_ = nullptr;
    std::unordered_map<uint32_t, ShaderNode*> nodeTable_;
    std::vector<Pending> pending_;
};

void SceneBuilder::StartModel() {
    auto model = std::make_unique<CvModel>();
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(model.get());
    model_ = model.get();
    scene_->AddModel(std::move(model));
    scene_->AddActor(std::move(actor));
    bucketNumber_ = 0;
    for (auto& b : buckets_)
        b.clear();
}

void SceneBuilder::SetModelField(const std::string& key, uint32_t type, const std::string& value) {
    if (!model_)
        return;
    if (type == kFieldText8 && key == "ASCIIName")
        model_->GetASCIIName().SetText(value.c_str());
    else if (type == kFieldText8 && key == "UVSetName")
        model_->GetUVSetName().SetText(value.c_str());
    else if (type == kFieldText && key == "Name")
        model_->SetUIName(UIString::FromText(value.c_str()));
}

void SceneBuilder::SetSceneField(const std::string& key, uint32_t type, const std::string& value) {
    if (type == kFieldText8 && key == "NativeFileType")
        scene_->SetNativeFileType(value.c_str());
    else if (type == kFieldText8 && key == "NativeApplication")
        scene_->SetNativeApplication(value.c_str());
    else if (type == kFieldPath && key == "NativeFileName")
        scene_->SetNativeFileName(UIString(value.c_str()));
    else if (type == kFieldPath && key == "NativeImageDirectory")
        scene_->SetNativeImageDirectory(UIString(value.c_str()));
}

std::vector<CvVector3>* SceneBuilder::StartBucket() {
    std::vector<CvVector3>* list = bucketNumber_ < 3 ? &buckets_[bucketNumber_] : &dropped_;
    ++bucketNumber_;
    list->clear();
    return list;
}

void SceneBuilder::AddPolygon(uint32_t corners, const uint32_t* pairs, uint32_t shaderIndex) {
    if (!model_ || corners < kCv3MinCorners || corners > kCv3MaxCorners)
        return;
    const std::vector<CvVector3>& positions = buckets_[0];
    const std::vector<CvVector3>& uvs = buckets_[1];
    for (uint32_t i = 0; i < corners; ++i) {
        if (pairs[2 * i] >= positions.size() || pairs[2 * i + 1] >= uvs.size())
            return;  // refers outside what the buckets hold: drop the face
    }
    if (!polygon_.SetCornerCount(static_cast<int>(corners)))
        return;
    for (uint32_t i = 0; i < corners; ++i) {
        // The record is reused from face to face: give every corner its defaults again.
        polygon_.Normals()[i] = CvVector3(0.0f, 1.0f, 0.0f);
        polygon_.Neighbours()[i].Reset();
        polygon_.EdgeWeights()[i] = 1.0f;
        polygon_.Positions()[i] = positions[pairs[2 * i]];
        const CvVector3& uv = uvs[pairs[2 * i + 1]];
        polygon_.U()[i] = uv.x;
        polygon_.V()[i] = uv.y;
    }
    if (shaderIndex < shaders_.size()) {
        polygon_.shader = shaders_[shaderIndex];
    } else {
        polygon_.shader = defaultShader_.get();
        defaultUsed_ = true;
    }
    if (!model_->AddFace(&polygon_) || expectedPolygons_ == 0)
        return;
    // A closed mesh of faces like the first has corners / 2 edges per face; the count may lie, but
    // every corner takes at least two bytes of the block, and every face three corners. The mesh
    // maps room for the faces it is told of (touched only as they come).
    const uint64_t faces = std::min<uint64_t>(expectedPolygons_ - 1, expectedBytes_ / 6);
    const uint64_t edges = std::min(faces * corners / 2, expectedBytes_ / 2);
    expectedPolygons_ = 0;
    if (CvMesh* part = model_->GetPart(model_->GetCurrentPartIndex()))
        part->Reserve(static_cast<int>(faces), static_cast<int>(std::min<uint64_t>(edges, INT32_MAX)));
}

void SceneBuilder::FinishPolygons() {
    expectedPolygons_ = 0;
    if (!model_)
        return;
    model_->MarkAllCreases(0.5, 1);
    model_->SmoothAllNormals(0.4);
    model_->TouchAll();
}

void SceneBuilder::StartShader() {
    shader_ = nullptr;
    nodeTable_.clear();
    pending_.clear();
}

ShaderNode* SceneBuilder::StartNode(bool forceNewShader) {
    if (shader_ && !forceNewShader)
        return shader_->AddNode();
    auto shader = std::make_unique<Shader>(kReadShaderName);
    shader_ = shader.get();
    scene_->AddShader(std::move(shader));
    shaders_.push_back(shader_);
    nodeTable_.clear();
    return shader_->GetRootNode();
}

void SceneBuilder::EndShader(bool resolve) {
    if (resolve) {
        for (const Pending& p : pending_) {
            auto it = nodeTable_.find(p.id);
            if (it != nodeTable_.end())
                p.node->SetNodeRef(p.name.c_str(), it->second, "OutColor");
        }
    }
    StartShader();
}

void SceneBuilder::Finish() {
    if (defaultUsed_ && scene_)
        scene_->AddShader(std::move(defaultShader_));
    defaultShader_.reset();
}

// A path value: an absolute path is split into its folder (kept as "BasePathName") and its last
// component, so that the receiver can look for the file beside the scene.
void SetPathValue(ShaderNode* node, const std::string& name, const std::string& text) {
    UIString path(text.c_str());
    if (name != "BasePathName" && path.IsAbsolutePath()) {
        UIString base, file;
        path.DirectoryWithSlash(base);
        if (path.FileName(file)) {
            node->SetUIString("BasePathName", base);
            path = file;
        }
    }
    node->SetUIString(name.c_str(), path);
}

}  // namespace

// ==== reading the binary form

namespace {

class BinaryReader : public Cv3ChunkHandler {
public:
    BinaryReader(SceneBuilder& b, uint64_t fileSize) : b_(b), fileSize_(fileSize) {}
    std::unique_ptr<Coder> TakeCodeTable() { return std::move(coder_); }

    bool OnChunk(const Cv3ChunkHeader& chunk, Cv3Cursor& content) override;
    void OnLeave(uint32_t tag) override {
        if (tag == kCv3TagModel)
            b_.EndModel();
    }

private:
    void ReadInfo(Cv3Cursor& c, bool scene);
    void ReadBucket(Cv3Cursor& c);
    void ReadPolygons(Cv3Cursor& c);
    void ReadShader(Cv3Cursor& c);
    void ReadNode(Cv3Cursor& c, ShaderNode* node);
    void ReadCodeTable(Cv3Cursor& c);

    SceneBuilder& b_;
    uint64_t fileSize_;
    std::unique_ptr<Coder> coder_;  // the file's code table, handed to the format after the read
    std::vector<uint32_t> pairs_;
};

bool BinaryReader::OnChunk(const Cv3ChunkHeader& chunk, Cv3Cursor& content) {
    if (!b_.Scene())
        return false;  // a probe-only read: nothing to build
    switch (chunk.tag) {
    case kCv3TagFile:
        b_.ProgressRule().SetLimit(chunk.end);
        return true;
    case kCv3TagModel:
        b_.StartModel();
        return true;
    case kCv3TagModelInfo:
        ReadInfo(content, false);
        return false;
    case kCv3TagSceneInfo:
        ReadInfo(content, true);
        return false;
    case kCv3TagBucket:
        ReadBucket(content);
        return false;
    case kCv3TagPolygon:
        if (b_.CurrentModel())
            ReadPolygons(content);
        return false;
    case kCv3TagShader:
        ReadShader(content);
        return false;
    case kCv3TagCodeTable:
        ReadCodeTable(content);
        return false;
    default:
        return false;
    }
}

void BinaryReader::ReadInfo(Cv3Cursor& c, bool scene) {
    const uint32_t type = c.Varint();
    std::string key, value;
    c.Text8(key);
    if (type == kFieldText8)
        c.Text8(value);
    else if (type == kFieldPath)
        c.Text16(value, 0);
    else if (type == kFieldText)
        c.Text16(value, 1);
    else
        return;
    if (!c.Ok())
        return;
    if (scene)
        b_.SetSceneField(key, type, value);
    else
        b_.SetModelField(key, type, value);
}

void BinaryReader::ReadBucket(Cv3Cursor& c) {
    const uint32_t components = c.Varint();
    const uint32_t count = c.Varint();
    const uint64_t entryBytes = components < 3 ? 8 : 12;
    if (!c.Ok())
        return;
    if (count > c.Left() / entryBytes) {
        c.Fail("a bucket holds more entries than its chunk");
        return;
    }
    std::vector<CvVector3>* list = b_.StartBucket();
    list->reserve(count);
    for (uint32_t i = 0; i < count && c.Ok(); ++i) {
        CvVector3 v;
        v.x = c.Float();
        v.y = c.Float();
        if (components >= 3)
            v.z = c.Float();
        list->push_back(v);
        if ((i & 127) == 0)
            b_.ProgressRule().At(c.Tell());
    }
}

void BinaryReader::ReadPolygons(Cv3Cursor& c) {
    const uint32_t count = c.Varint();
    // The smallest polygon takes 8 bytes: a corner count, three index pairs and a shader index.
    if (c.Ok() && count > c.Left() / 8) {
        c.Fail("a polygon chunk counts more polygons than it holds");
        return;
    }
    b_.ExpectPolygons(count, c.Left());
    for (uint32_t k = 0; k < count && c.Ok(); ++k) {
        const uint32_t corners = c.Varint();
        if (!c.Ok())
            break;
        if (corners < kCv3MinCorners || corners > kCv3MaxCorners) {
            c.Fail("a polygon has a corner count outside 3..19999");
            break;
        }
        if (2ull * corners + 1 > c.Left()) {
            c.Fail("a polygon has more corners than its chunk holds");
            break;
        }
        pairs_.resize(2 * size_t{corners});
        for (uint32_t& index : pairs_)
            index = c.Varint();
        const uint32_t shaderIndex = c.Varint();
        if (!c.Ok())
            break;
        b_.AddPolygon(corners, pairs_.data(), shaderIndex);
        if ((k & 127) == 0)
            b_.ProgressRule().At(c.Tell());
    }
    b_.FinishPolygons();
}

void BinaryReader::ReadShader(Cv3Cursor& c) {
    b_.StartShader();
    while (c.Ok() && c.Left() > 0) {
        Cv3ChunkHeader h;
        if (!Cv3ReadChunkHeader(c, fileSize_, &h)) {
            if (!c.Ok())
                return;
            b_.EndShader(false);  // a zero tag ends the shader at once
            return;
        }
        b_.ProgressRule().At(h.lengthAt);
        if (h.tag != kCv3TagShaderAttribute)
            continue;  // another chunk inside a shader: its content is read as further chunks
        ShaderNode* node = b_.StartNode();
        Cv3Cursor attribute(c.Input(), h.end);
        ReadNode(attribute, node);
        if (!attribute.Ok()) {
            c.Fail(attribute.Failure());
            return;
        }
        c.Input().Seek(h.end);
    }
    b_.EndShader(true);
}

void BinaryReader::ReadNode(Cv3Cursor& c, ShaderNode* node) {
    std::string key, name, text;
    c.Text8(key);  // "ID"
    const uint32_t id = static_cast<uint32_t>(c.Int32());
    if (!c.Ok())
        return;
    b_.SetNodeId(id, node);
    while (c.Ok() && c.Left() > 0) {
        Cv3ChunkHeader record;
        if (!Cv3ReadRecordHeader(c, &record))
            return;
        Cv3Cursor r(c.Input(), record.end);
        const uint32_t type = r.Varint();
        r.Text8(name);
        switch (type) {
        case kShaderInt: {
            const int32_t v = r.Int32();
            if (r.Ok())
                node->SetInt(name.c_str(), v);
            break;
        }
        case kShaderDouble: {
            const float v = r.Float();
            if (r.Ok())
                node->SetDouble(name.c_str(), v);
            break;
        }
        case kShaderColor: {
            float v[4];
            for (float& x : v)
                x = r.Float();
            if (r.Ok())
                node->SetColor(name.c_str(), v[0], v[1], v[2], v[3]);
            break;
        }
        case kShaderString:
            if (r.Text8(text))
                node->SetString(name.c_str(), text.c_str());
            break;
        case kShaderPath:
            if (r.Text16(text, 1))
                SetPathValue(node, name, text);
            break;
        case kShaderText:
            if (r.Text16(text, 1))
                node->SetUIText(name.c_str(), UIString::FromText(text.c_str()));
            break;
        case kShaderNodeRef: {
            const uint32_t target = r.Varint();
            if (r.Ok())
                b_.AddReference(node, name, target);
            break;
        }
        default:
            break;
        }
        if (!r.Ok()) {
            c.Fail(r.Failure());
            return;
        }
        c.Input().Seek(record.end);
    }
}

void BinaryReader::ReadCodeTable(Cv3Cursor& c) {
    const uint32_t count = c.Varint();
    // An entry takes at least 6 bytes: a float and two one-byte numbers.
    if (c.Ok() && count > c.Left() / 6) {
        c.Fail("a code table counts more entries than it holds");
        return;
    }
    coder_ = std::make_unique<Coder>();
    for (uint32_t i = 0; i < count && c.Ok(); ++i) {
        const float value = c.Float();
        const uint32_t length = c.Varint();
        const uint32_t bits = c.Varint();
        if (c.Ok())
            coder_->AddCode(value, static_cast<int32_t>(bits), static_cast<int32_t>(length));
    }
}

}  // namespace

// ==== reading the text form

namespace {

// Splits at the characters the polygon lines use between numbers.
bool IsPolygonSeparator(char c) {
    return c == ' ' || c == '\t' || c == ':' || c == ',' || c == '(' || c == ')' || c == '\r' || c == '\n';
}

// Parses an integer token; false when the token is not exactly a decimal number.
bool ParseInt(std::string_view t, long long* out) {
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
    return ec == std::errc() && end == t.data() + t.size();
}

// Reads a real the way "%f" does from the start of t: blanks, an optional sign, digits. Returns
// the characters consumed, 0 when no number starts there.
template <class T>
size_t ParseReal(std::string_view t, T* out) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    if (i < t.size() && t[i] == '+' && i + 1 < t.size() && t[i + 1] != '-')
        ++i;
    auto [end, ec] = std::from_chars(t.data() + i, t.data() + t.size(), *out);
    if (ec != std::errc())
        return 0;
    return static_cast<size_t>(end - t.data());
}

class TextReader {
public:
    TextReader(Cv3Input& in, SceneBuilder& b) : in_(in), b_(b) {}
    /// 0 when the file has no "CV3File" line, or when it ends before every chunk it opened is
    /// closed (a file cut short), with the reason in Error().
    int Read();
    const std::string& Error() const { return error_; }
    std::unique_ptr<Coder> TakeCodeTable() { return std::move(coder_); }

private:
    struct Line {
        std::string raw;
        uint64_t start = 0;
        std::string_view text;  // trimmed, into raw
        size_t offset = 0;      // where text starts in raw
    };
    bool Next(Line& line);
    // The 16-bit value after the delimiter at index i of text; line reading goes on after its
    // zero unit.
    std::string WideValue(const Line& line, size_t i);
    // Splits "key=value"; false without '='. A value starting with '%' or '\'' is read from the
    // stream into wide (and *type is 60 or 50); a value in double quotes gives type 40.
    bool KeyValue(const Line& line, std::string* key, std::string* value, uint32_t* type);

    // Each block reader returns false when the file ends before the block's closing bracket.
    bool ReadPolygons();
    bool ReadBucket();
    bool ReadShader();
    void ShaderLine(const Line& line, ShaderNode*& node);
    bool ReadCodeTable();

    Cv3Input& in_;
    SceneBuilder& b_;
    std::vector<uint32_t> pairs_;
    std::unique_ptr<Coder> coder_;
    std::string error_;
};

bool TextReader::Next(Line& line) {
    if (!Cv3ReadLine(in_, line.raw, &line.start))
        return false;
    line.text = Cv3TrimLine(line.raw, &line.offset);
    return true;
}

std::string TextReader::WideValue(const Line& line, size_t i) {
    in_.Seek(line.start + line.offset + i + 1);
    std::string text;
    for (;;) {
        uint8_t unit[2];
        if (in_.Read(unit, 2) != 2 || (unit[0] == 0 && unit[1] == 0) || text.size() >= kCv3MaxLine)
            break;
        text.push_back(static_cast<char>(unit[0]));
    }
    return text;
}

bool TextReader::KeyValue(const Line& line, std::string* key, std::string* value, uint32_t* type) {
    const size_t eq = line.text.find('=');
    if (eq == std::string_view::npos)
        return false;
    *key = std::string(line.text.substr(0, eq));
    std::string_view v = line.text.substr(eq + 1);
    *type = 0;
    value->clear();
    if (v.empty())
        return true;
    if (v[0] == '%' || v[0] == '\'') {
        *type = v[0] == '%' ? kFieldText : kFieldPath;
        *value = WideValue(line, eq + 1);
    } else if (v[0] == '"' && v.size() >= 2 && (v.back() == '"' || *key == "ASCIIName")) {
        *type = kFieldText8;
        *value = std::string(v.substr(1, v.size() - 2));
    } else {
        *value = std::string(v);
    }
    return true;
}

int TextReader::Read() {
    Line line;
    bool found = false;
    while (Next(line)) {
        if (line.raw.compare(0, 7, "CV3File") == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        error_ = "no CV3File line: not a cv3 scene";
        return 0;
    }
    // The chunks this loop sees open and close (the root, models, scene info); the blocks read
    // below consume their own brackets. A file that ends with any of them open was cut short.
    int open = 0;
    bool rootClosed = false;
    auto cutShort = [this](const char* where) {
        error_ = std::string("the file ends inside ") + where + ": it was cut short";
        return 0;
    };
    while (Next(line)) {
        const std::string_view t = line.text;
        if (t.starts_with("Polygon")) {
            if (!ReadPolygons())
                return cutShort("a Polygon block");
            b_.ResetBuckets();
        } else if (t.starts_with("Shader")) {
            if (!ReadShader())
                return cutShort("a Shader block");
        } else if (t.starts_with("Bucket")) {
            if (!ReadBucket())
                return cutShort("a Bucket block");
        } else if (t.starts_with("Model")) {
            b_.StartModel();
        } else if (t == "CodeTable") {
            if (!ReadCodeTable())
                return cutShort("a CodeTable block");
        } else if (!t.empty() && t[0] == '(') {
            ++open;
        } else if (!t.empty() && t[0] == ')') {
            if (--open == 0)
                rootClosed = true;
        } else {
            std::string key, value;
            uint32_t type = 0;
            if (!KeyValue(line, &key, &value, &type) || type == 0)
                continue;
            b_.SetSceneField(key, type, value);
            b_.SetModelField(key, type, value);
        }
    }
    if (open > 0 || !rootClosed)
        return cutShort(open > 1 ? "a chunk" : "the CV3File chunk");
    return 1;
}

bool TextReader::ReadPolygons() {
    Line line;
    std::vector<long long> numbers;
    bool closed = false;
    while (Next(line)) {
        if (!line.text.empty() && line.text[0] == ')') {
            closed = true;
            break;
        }
        numbers.clear();
        const std::string_view t = line.text;
        bool readable = true;
        for (size_t i = 0; i < t.size();) {
            while (i < t.size() && IsPolygonSeparator(t[i]))
                ++i;
            size_t j = i;
            while (j < t.size() && !IsPolygonSeparator(t[j]))
                ++j;
            if (j == i)
                break;
            long long v = 0;
            if (!ParseInt(t.substr(i, j - i), &v) || v < 0 || v > 0xFFFFFFFFll) {
                readable = false;
                break;
            }
            numbers.push_back(v);
            i = j;
        }
        // The corner count comes first; a line without one (the bracket line) is passed over.
        if (numbers.empty() || numbers[0] < kCv3MinCorners || numbers[0] > kCv3MaxCorners)
            continue;
        const size_t corners = static_cast<size_t>(numbers[0]);
        if (!readable || numbers.size() < 2 * corners + 2)
            continue;  // indices missing or unreadable: the polygon is dropped
        pairs_.resize(2 * corners);
        for (size_t k = 0; k < 2 * corners; ++k)
            pairs_[k] = static_cast<uint32_t>(numbers[1 + k]);
        b_.AddPolygon(static_cast<uint32_t>(corners), pairs_.data(), static_cast<uint32_t>(numbers[1 + 2 * corners]));
    }
    b_.FinishPolygons();
    return closed;
}

bool TextReader::ReadBucket() {
    std::vector<CvVector3>* list = b_.StartBucket();
    Line line;
    bool counted = false;
    while (Next(line)) {
        const std::string_view t = line.text;
        if (!t.empty() && t[0] == ')')
            return true;
        if (!t.empty() && t[0] == '(')
            continue;
        if (!counted) {
            counted = true;  // the entry count: not needed
            continue;
        }
        float v[3] = {0.0f, 0.0f, 0.0f};
        int got = 0;
        size_t at = 0;
        while (got < 3) {
            const size_t used = ParseReal(t.substr(at), &v[got]);
            if (used == 0)
                break;
            ++got;
            at += used;
            if (at >= t.size() || t[at] != ',')
                break;
            ++at;
        }
        if (got >= 2)
            list->push_back(CvVector3(v[0], v[1], got == 3 ? v[2] : 0.0f));
    }
    return false;
}

// Lines "value,length,bits" up to the closing bracket; the count line and lines that do not
// hold three numbers are passed over.
bool TextReader::ReadCodeTable() {
    coder_ = std::make_unique<Coder>();
    Line line;
    while (Next(line)) {
        const std::string_view t = line.text;
        if (!t.empty() && t[0] == ')')
            return true;
        float value = 0.0f;
        size_t at = ParseReal(t, &value);
        if (at == 0 || at >= t.size() || t[at] != ',')
            continue;
        const size_t comma = t.find(',', at + 1);
        if (comma == std::string_view::npos)
            continue;
        long long length = 0, bits = 0;
        if (!ParseInt(t.substr(at + 1, comma - at - 1), &length) || !ParseInt(t.substr(comma + 1), &bits) ||
            length < 0 || length > CoderBuilder::kMaxCodeLength || bits < 0 || bits > INT32_MAX)
            continue;
        coder_->AddCode(value, static_cast<int32_t>(bits), static_cast<int32_t>(length));
    }
    return false;
}

bool TextReader::ReadShader() {
    b_.StartShader();
    ShaderNode* node = nullptr;
    Line line;
    int brackets = 0;
    while (Next(line)) {
        const std::string_view t = line.text;
        if (!t.empty() && t[0] == '(') {
            ++brackets;
            continue;
        }
        if (!t.empty() && t[0] == ')') {
            if (--brackets <= 0) {
                b_.EndShader(true);
                return true;
            }
            continue;
        }
        ShaderLine(line, node);
    }
    b_.EndShader(true);
    return false;
}

void TextReader::ShaderLine(const Line& line, ShaderNode*& node) {
    const std::string_view t = line.text;
    if (t == "ShaderAttribute") {
        node = b_.StartNode();
        return;
    }
    std::string key, value;
    uint32_t type = 0;
    if (!KeyValue(line, &key, &value, &type))
        return;
    long long number = 0;
    if (key == "ID" && type == 0) {
        if (node && ParseInt(value, &number))
            b_.SetNodeId(static_cast<uint32_t>(number), node);
        return;
    }
    if (key == "BRDF" && type == 0) {
        node = b_.StartNode(true);
        if (ParseInt(value, &number))
            b_.SetNodeId(static_cast<uint32_t>(number), node);
        return;
    }
    if (key == "Image" && type == 0) {
        if (!b_.CurrentShader())
            return;
        node = b_.StartNode();
        node->SetString("BaseType", "Image");
        if (ParseInt(value, &number))
            b_.SetNodeId(static_cast<uint32_t>(number), node);
        return;
    }
    if (type == 0 && value.starts_with("ID(") && value.ends_with(")")) {
        if (node && ParseInt(std::string_view(value).substr(3, value.size() - 4), &number) && number >= 1)
            b_.AddReference(node, key, static_cast<uint32_t>(number));
        return;
    }
    if (!node)
        return;
    switch (type) {
    case kFieldText8:
        node->SetString(key.c_str(), value.c_str());
        return;
    case kFieldText:
        node->SetUIText(key.c_str(), UIString::FromText(value.c_str()));
        return;
    case kFieldPath:
        SetPathValue(node, key, value);
        return;
    default:
        break;
    }
    if (value.empty())
        return;
    const std::string_view v = value;
    if ((std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-') && v.size() >= 2) {
        const std::string_view digits = v.substr(0, v.size() - 1);
        if (v.back() == 'i') {
            long long i = 0;
            if (ParseInt(digits, &i) && i >= INT32_MIN && i <= INT32_MAX)
                node->SetInt(key.c_str(), static_cast<int>(i));
        } else if (v.back() == 'r') {
            double d = 0.0;
            if (ParseReal(digits, &d) == digits.size())
                node->SetDouble(key.c_str(), d);
        }
        return;
    }
    if (v.starts_with("RGBA(") && v.ends_with(")")) {
        double c[4];
        std::string_view rest = v.substr(5, v.size() - 6);
        for (int k = 0; k < 4; ++k) {
            const size_t used = ParseReal(rest, &c[k]);
            if (used == 0)
                return;
            rest.remove_prefix(used);
            if (k < 3) {
                if (rest.empty() || rest[0] != ',')
                    return;
                rest.remove_prefix(1);
            }
        }
        if (c[3] >= 0.0)
            node->SetColor(key.c_str(), c[0], c[1], c[2], c[3]);
    }
}

}  // namespace

// ==== the format object

CvSceneFormatCV3::CvSceneFormatCV3() : CvSceneFormat("CV3") {}

CvSceneFormatCV3::~CvSceneFormatCV3() = default;

int CvSceneFormatCV3::Describe(int index, int, CvString& description, CvString& pattern, CvString& name) {
    if (index != 0)
        return 0;
    description = "CV3 Scene File";
    pattern = "*.cv3";
    name = "CV3";
    return 1;
}

int CvSceneFormatCV3::IsName(const char* name) {
    return name && std::strcmp(name, "CV3") == 0 ? 1 : 0;
}

int CvSceneFormatCV3::Probe() {
    CvString name;
    return ProbeHeader(&name);
}

int CvSceneFormatCV3::ProbeHeader(CvString* name) {
    CvIO* io = GetStream();
    if (!io)
        return 0;
    uint8_t head[150] = {};
    (void)io->Read(head, sizeof head);  // what does not arrive stays zero
    bool accepted = std::memcmp(head, kCv3Magic, sizeof kCv3Magic) == 0;
    for (int i = 0; i < 100 && !accepted; ++i)
        accepted = std::memcmp(head + i, "exit", 4) == 0;
    if (!accepted)
        return 0;
    if (name)
        *name = "CV3";
    return 1;
}

int CvSceneFormatCV3::Write(CvScene* scene, const char* options, Progress* progress) {
    ClearError();
    CvIO* io = GetStream();
    if (!io || !io->IsOpen())
        return Fail("no stream to write to");
    const int binary = ModelIOUtilGetIntOption(options, "ascii", 0) == 0;
    if (!io->Seek(static_cast<int64_t>(GetOffset()), CVIO_SEEK_ABSOLUTE))
        return Fail("cannot move to the start of the scene");
    Cv3Output out(io);
    Cv3Writer w(out, binary);
    if (binary) {
        out.Bytes(kCv3Magic, sizeof kCv3Magic);
        io->SetByteOrder(1);  // everything after the magic is big-endian
    } else {
        w.Raw(kTextPreamble);
    }
    w.OpenChunk("CV3File");
    if (scene) {
        CoderBuilder codes;
        const bool codeTable = !binary && CvBuildCv3TextCodeTable();
        SceneWriter sw(w, progress, codeTable ? &codes : nullptr);
        sw.WriteScene(*scene);
        sw.WriteCodeTable();
    }
    w.CloseBracket();
    if (!binary) {
        w.Raw("\nexit 0\n");
        w.Raw("\n");
    }
    const int finished = out.Finish();
    if (!w.Ok() || !finished)
        return Fail(w.Error());
    return 1;
}

int CvSceneFormatCV3::Read(CvScene* scene, const char*, Progress* progress) {
    ClearError();
    codeTable_.reset();
    CvIO* io = GetStream();
    if (!io || !io->IsOpen())
        return Fail("no stream to read from");
    if (!io->Seek(static_cast<int64_t>(GetOffset()), CVIO_SEEK_ABSOLUTE))
        return Fail("cannot move to the start of the scene");
    Cv3Input in(io);
    uint8_t head[8] = {};
    const bool binary = in.Read(head, sizeof head) == sizeof head && std::memcmp(head, kCv3Magic, sizeof head) == 0;
    Cv3Progress rule(progress);
    SceneBuilder builder(scene, rule);
    int ok = 1;
    std::string error;
    if (binary) {
        io->SetByteOrder(1);
        BinaryReader reader(builder, in.Size());
        ok = Cv3ReadChunks(in, reader, rule, &error);
        codeTable_ = reader.TakeCodeTable();
    } else if (scene) {
        in.Seek(GetOffset());
        TextReader reader(in, builder);
        ok = reader.Read();
        codeTable_ = reader.TakeCodeTable();
        error = reader.Error();
    }
    builder.Finish();
    if (!ok)
        return Fail(error);
    return 1;
}

int RegisterSceneCV3() {
    return SceneIORegisterFormat(new CvSceneFormatCV3);
}
