// Writing a model as an LWO2 object: big-endian IFF built in memory, chunk sizes filled in when
// each chunk closes, odd chunks padded, the form size patched last.
#include "SceneLWO.h"

#include "CvIO.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "ModelIO.h"
#include "Progress.h"
#include "SafeSave.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Faces with more corners, or with fewer than three, are left out of every part.
constexpr int kMaxPolygonCorners = 0x3FF;   // the corner count's 10 bits
constexpr float kGlossiness = 0.4f;

// Appends big-endian fields; Open/Close frame a chunk with a 32-bit (or 16-bit) size.
class IffBuffer {
public:
    // Only the low byte of v is kept.
    void U8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v);
    }
    void F32(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        U32(u);
    }
    void Id(const char* id) { bytes_.insert(bytes_.end(), id, id + 4); }
    void VX(uint32_t index) {
        // Indices below 0xFF00 take two bytes; larger ones take four, with 0xFF in the top byte,
        // e.g. 0x12345 is written FF 01 23 45.
        if (index < 0xFF00)
            U16(index);
        else
            U32(0xFF000000u | index);
    }
    void S0(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        U8(0);
        // The text plus its terminator is padded to an even length: "ab" and "abc" both take 4
        // bytes.
        if ((text.size() + 1) % 2 != 0)
            U8(0);
    }
    /// Starts a chunk; returns where its size goes.
    size_t Open(const char* id, bool shortSize) {
        Id(id);
        const size_t at = bytes_.size();
        if (shortSize)
            U16(0);
        else
            U32(0);
        return at;
    }
    /// Fills in the size of the chunk opened at `at` and pads an odd one.
    void Close(size_t at, bool shortSize) {
        // The size counts only the contents after the size field; the pad byte added afterwards is
        // not counted.
        const size_t size = bytes_.size() - at - (shortSize ? 2 : 4);
        Patch(at, static_cast<uint32_t>(size), shortSize);
        if (size % 2 != 0)
            U8(0);
    }
    void Patch(size_t at, uint32_t v, bool shortSize) {
        if (shortSize) {
            bytes_[at] = static_cast<uint8_t>(v >> 8);
            bytes_[at + 1] = static_cast<uint8_t>(v);
            return;
        }
        for (int i = 0; i < 4; ++i)
            bytes_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A float sub-chunk followed by envelope 0.
void FloatSub(IffBuffer& out, const char* id, float value) {
    const size_t at = out.Open(id, true);
    out.F32(value);
    out.VX(0);
    out.Close(at, true);
}

std::string PartName(const CvModel& model, int part) {
    const CvMesh* mesh = model.GetPart(part);
    const char* name = mesh ? mesh->GetName() : nullptr;
    return name && *name ? std::string(name) : "g" + std::to_string(part);
}

std::string ShaderName(ScopedPointerArray<Shader>& shaders, int k) {
    Shader* s = shaders.Get(k);
    const char* name = s ? s->GetNameText() : "";
    return name && *name ? std::string(name) : "m" + std::to_string(k);
}

// Corner (x, y, z) of the model in the file's axes: the reader turns a file point (x, y, z) into
// the corner (x, y, -z), so the writer undoes that.
CvWeldRecord CornerRecord(const CvVector3& p, float u, float v) {
    CvWeldRecord r(p.x, p.y, -p.z);
    r.v[3] = u;
    r.v[4] = v;
    return r;
}

class LWOWriter {
public:
    LWOWriter(CvModel* model, Progress* progress) : model_(model), progress_(progress) {}

    void Run() {
        const int parts = model_->GetPartCount();
        ProgressSetLimit(progress_, 2.0 * parts);
        out_.Id("FORM");
        out_.U32(0);
        out_.Id("LWO2");
        Tags(parts);
        ComputeBox();
        for (int c = 0; c < parts; ++c)
            Part(c);
        // The form size at offset 4 counts everything after the FORM id and the size field.
        out_.Patch(4, static_cast<uint32_t>(out_.Bytes().size() - 8), false);
    }
    const std::vector<uint8_t>& Bytes() const { return out_.Bytes(); }
    /// Why the object is not whole ("" when it is): a corner the point table could not give back.
    const std::string& Error() const { return error_; }

private:
    void Tags(int parts) {
        auto& shaders = model_->GetShaderList();
        const size_t at = out_.Open("TAGS", false);
        // One tag per shader per part, named by the shader name followed by the part name, with
        // all of one part's tags before the next part's.
        for (int c = 0; c < parts; ++c) {
            const std::string part = PartName(*model_, c);
            for (int k = 0; k < shaders.Count(); ++k)
                out_.S0(ShaderName(shaders, k) + part);
        }
        out_.Close(at, false);
    }

    template <class Fn>
    void ForEachFace(int part, Fn&& fn) {
        CvFaceCursor cursor;
        for (model_->FirstFaceInPart(part, &cursor); cursor.IsValid() && cursor.part == part;
             model_->NextFaceInPart(part, cursor, &cursor)) {
            // face_ is reused for every face; only faces with 3 to kMaxPolygonCorners corners
            // reach fn.
            if (model_->GetFace(cursor, &face_) && face_.GetCornerCount() > 2 &&
                face_.GetCornerCount() <= kMaxPolygonCorners)
                fn(face_);
        }
    }

    void ComputeBox() {
        // The bounds start inverted, so the first corner sets both ends.
        box_[0] = box_[1] = box_[2] = FLT_MAX;
        box_[3] = box_[4] = box_[5] = -FLT_MAX;
        bool any = false;
        for (int c = 0; c < model_->GetPartCount(); ++c) {
            ForEachFace(c, [&](const CvPolygon& f) {
                for (int k = 0; k < f.GetCornerCount(); ++k) {
                    const CvWeldRecord r = CornerRecord(f.Positions()[k], 0, 0);
                    for (int a = 0; a < 3; ++a) {
                        box_[a] = std::min(box_[a], r.v[a]);
                        box_[3 + a] = std::max(box_[3 + a], r.v[a]);
                    }
                    any = true;
                }
            });
        }
        // A model without faces writes an all-zero box.
        if (!any)
            std::fill(std::begin(box_), std::end(box_), 0.0f);
    }

    void Part(int c) {
        model_->SetCurrentPart(c);
        const std::string name = PartName(*model_, c);
        // Each distinct corner record, position and UV together, becomes one point, so a position
        // with two UVs gives two points.
        CvWeldTable points(0);
        ForEachFace(c, [&](const CvPolygon& f) {
            for (int k = 0; k < f.GetCornerCount(); ++k)
                points.Insert(CornerRecord(f.Positions()[k], f.U()[k], f.V()[k]));
        });
        // The first half of the part's progress step ends once its points are gathered.
        ProgressSetValue(progress_, 2.0 * c + 1);

        size_t at = out_.Open("LAYR", false);
        // The layer number is the part index, with zero flags and a zero pivot.
        out_.U16(static_cast<uint32_t>(c));
        out_.U16(0);
        out_.F32(0);
        out_.F32(0);
        out_.F32(0);
        out_.S0(name);
        out_.Close(at, false);

        const int count = points.GetCount();
        at = out_.Open("PNTS", false);
        for (int i = 0; i < count; ++i) {
            const CvWeldRecord r = points.GetRecord(i);
            out_.F32(r.v[0]);
            out_.F32(r.v[1]);
            out_.F32(r.v[2]);
        }
        out_.Close(at, false);

        at = out_.Open("VMAP", false);
        out_.Id("TXUV");
        out_.U16(2);
        // The map is named after the part, and the surface blocks name the same map.
        out_.S0("txuv_" + name);
        for (int i = 0; i < count; ++i) {
            const CvWeldRecord r = points.GetRecord(i);
            out_.VX(static_cast<uint32_t>(i));
            out_.F32(r.v[3]);
            // v is stored flipped, undoing the flip the reader applies.
            out_.F32(1.0f - r.v[4]);
        }
        out_.Close(at, false);

        at = out_.Open("BBOX", false);
        // Every layer gets the box of the whole model.
        for (float v : box_)
            out_.F32(v);
        out_.Close(at, false);

        at = out_.Open("POLS", false);
        out_.Id("FACE");
        ForEachFace(c, [&](const CvPolygon& f) {
            const int n = f.GetCornerCount();
            out_.U16(static_cast<uint32_t>(n));
            // Corners are written in reverse, matching the reversal in the reader.
            for (int k = n - 1; k >= 0; --k) {
                const CvVector3& p = f.Positions()[k];
                const int index = points.Find(CornerRecord(p, f.U()[k], f.V()[k]));
                // A position that is not a number has no point of its own: the table takes a NaN
                // for any value, so such a corner would be written as another point.
                const bool lost = index < 0 || std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z);
                if (lost && error_.empty())
                    error_ = "lwo: part \"" + name + "\": a corner at (" + std::to_string(p.x) + ", " +
                             std::to_string(p.y) + ", " + std::to_string(p.z) + ") matches no point of the part";
                // A lost corner is written as point 0; the error kept above makes the write fail.
                out_.VX(static_cast<uint32_t>(std::max(index, 0)));
            }
        });
        out_.Close(at, false);

        auto& shaders = model_->GetShaderList();
        // One surface per shader per part, named like its tag.
        for (int k = 0; k < shaders.Count(); ++k)
            Surface(ShaderName(shaders, k) + name, shaders.Get(k), name);
        ProgressSetValue(progress_, 2.0 * c + 2);
    }

    void Surface(const std::string& surfaceName, const Shader* shader, const std::string& part) {
        const size_t at = out_.Open("SURF", false);
        out_.S0(surfaceName);
        out_.S0("");
        double r = 1.0, g = 1.0, b = 1.0, a = 1.0;
        // Without a shader, the colour stays white.
        if (shader)
            shader->GetRootNode()->GetColor("DiffuseColor", &r, &g, &b, &a);
        const size_t colour = out_.Open("COLR", true);
        out_.F32(static_cast<float>(r));
        out_.F32(static_cast<float>(g));
        out_.F32(static_cast<float>(b));
        out_.VX(0);
        out_.Close(colour, true);
        FloatSub(out_, "DIFF", 1.0f);
        FloatSub(out_, "LUMI", 0.5f);
        FloatSub(out_, "SPEC", 1.0f);
        FloatSub(out_, "REFL", 1.0f);
        FloatSub(out_, "TRAN", 0.0f);
        FloatSub(out_, "TRNL", 0.0f);
        FloatSub(out_, "GLOS", kGlossiness);
        // Each block uses UV projection with the part's map.
        for (const char* channel : {"COLR", "BUMP", "SPEC", "TRAN"})
            Block(channel, part);
        out_.Close(at, false);
    }

    void Block(const char* channel, const std::string& part) {
        const size_t block = out_.Open("BLOK", true);
        const size_t header = out_.Open("IMAP", true);
        out_.S0("ABCD");
        size_t at = out_.Open("CHAN", true);
        out_.Id(channel);
        out_.Close(at, true);
        at = out_.Open("ENAB", true);
        out_.U16(1);
        out_.Close(at, true);
        out_.Close(header, true);
        at = out_.Open("PROJ", true);
        // Projection 5 is the one the reader resolves through the block's VMAP name.
        out_.U16(5);
        out_.Close(at, true);
        at = out_.Open("VMAP", true);
        out_.S0("txuv_" + part);
        out_.Close(at, true);
        out_.Close(block, true);
    }

    CvModel* model_;
    Progress* progress_;
    IffBuffer out_;
    CvPolygon face_;
    float box_[6] = {};
    std::string error_;
};

}  // namespace

int CvSceneFormatLWO::Write(CvScene* scene, const char*, Progress* progress) {
    ClearError();
    CvModel* model = scene ? scene->GetFirstModel() : nullptr;
    if (!model)
        return Fail("lwo: the scene shows no model");
    CvIO* stream = GetStream();
    if (!stream || !stream->IsOpen())
        return Fail("lwo: no stream to write to");
    LWOWriter writer(model, progress);
    writer.Run();
    // The whole object is built before anything is written, so a lost corner fails the write
    // without touching the stream.
    if (!writer.Error().empty())
        return Fail(writer.Error());
    const std::vector<uint8_t>& bytes = writer.Bytes();
    // Above this size, the byte count no longer fits the int that Write takes.
    if (bytes.size() > 0x7FFFFFFFu)
        return Fail("lwo: the object exceeds the 2 GiB an IFF form holds");
    // The object is written at the format's offset in the stream.
    if (!stream->Seek(static_cast<int64_t>(GetOffset()), CVIO_SEEK_ABSOLUTE))
        return Fail("lwo: the stream cannot be positioned");
    if (stream->Write(bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        return Fail("lwo: the stream did not take every byte");
    return 1;
}

int SceneLWOSave(CvScene* scene, const UIString& path, const char* options, Progress* progress, std::string* error) {
    CvSceneFormatLWO format;
    const int ok = CvSaveThroughTemporary(
        path,
        [&](CvIO& io) {
            // The format writes to the stream the save provides, starting at offset 0.
            format.Attach(&io, 0);
            return format.Write(scene, options, progress);
        },
        error);
    // When the save fails without a message of its own, the format's error is reported.
    if (!ok && error && error->empty())
        *error = format.GetError();
    return ok;
}
