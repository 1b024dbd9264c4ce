// Writing the paint project file.
#include "ProjectFile.h"
#include "ProjectFile_internal.h"

#include "CvIO.h"
#include "CvMaterial.h"
#include "CvMesh.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "ImageIO.h"
#include "Progress.h"
#include "UIString.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>

namespace {

// A texture coordinate as the file's 16.16 word, truncated toward zero; values outside the int
// range are held at its ends.
int32_t Fixed16(double value) {
    // Scales by 2^16, so 0.5 gives 32768 and -1.25 gives -81920.
    const double scaled = value * 65536.0;
    // A NaN is the only value unequal to itself, and it is written as 0.
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    // The cast truncates toward zero: 1.00001 scales to 65536.65, which is written as 65536.
    return static_cast<int32_t>(scaled);
}

// The vertex table of one part: positions as written, merged when all three floats are equal.
class VertexTable {
public:
    // Positions get dense indices in first-seen order, so the index of a new entry is always the
    // current size of entries_. A repeated key returns the index of its first entry, and that
    // first entry's floats are kept.
    int32_t Index(float x, float y, float z) {
        const Key key{Canonical(x), Canonical(y), Canonical(z)};
        auto [it, added] = index_.emplace(key, static_cast<int32_t>(entries_.size()));
        if (added)
            entries_.push_back({x, y, z});
        return it->second;
    }
    const std::vector<std::array<float, 3>>& Entries() const { return entries_; }

private:
    using Key = std::array<uint32_t, 3>;
    // -0.0 equals 0.0, so both share a key.
    static uint32_t Canonical(float f) {
        // The comparison is true for -0.0 as well, and assigning +0.0 gives both the same bit
        // pattern.
        if (f == 0.0f)
            f = 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    std::map<Key, int32_t> index_;
    std::vector<std::array<float, 3>> entries_;
};

// Writes an n by n identity matrix of floats, row by row.
void Identity(CvProjectBytes& out, int n) {
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            out.F32(r == c ? 1.0f : 0.0f);
}

// One part: its record, triangle records, tail and vertex table.
void WritePart(CvProjectBytes& out, CvMesh* mesh, const std::string& name) {
    // Runs two passes over the faces. The first finds the bounding box and the triangle count that
    // the part record needs before any triangle record is written. The second writes the triangle
    // records and fills the vertex table, which is written last.
    CvPolygon poly;
    const int faces = mesh->GetFaceCount();
    // A part with no readable polygon keeps an all-zero box.
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool first = true;
    int32_t triangles = 0;
    for (int f = 0; f < faces; ++f) {
        if (!mesh->GetPolygon(f, &poly))
            continue;
        // A face of n corners gives n - 2 fan triangles. This matches the second pass, which skips
        // faces under 3 corners, so the count equals the records written.
        triangles += std::max(0, poly.GetCornerCount() - 2);
        for (int c = 0; c < poly.GetCornerCount(); ++c) {
            const CvVector3& p = poly.Positions()[c];
            const float v[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) {
                lo[k] = first ? v[k] : std::min(lo[k], v[k]);
                hi[k] = first ? v[k] : std::max(hi[k], v[k]);
            }
            first = false;
        }
    }
    out.I32(0);
    out.I32(0);
    out.I32(1);
    // Writes the box in the file's axes, where y and z are negated, so the negated minimum becomes
    // the maximum. For example, y in [-1, 3] is written as min -3 and max 1.
    for (float v : {lo[0], -hi[1], -lo[2], hi[0], -lo[1], -hi[2]})
        out.F32(v);
    out.I32(0);
    out.I32(0);
    out.Fixed(name, 32);
    out.I32(triangles);

    // Indices come from the table as triangles are written, so the table can only be emitted after
    // all records.
    VertexTable table;
    int32_t lastMaterial = 0, previousMaterial = 0;
    int counted = 0;
    for (int f = 0; f < faces; ++f) {
        if (!mesh->GetPolygon(f, &poly))
            continue;
        const int n = poly.GetCornerCount();
        if (n < 3)
            continue;
        const CvVector3* p = poly.Positions();
        const CvVector3* nrm = poly.Normals();
        // The unit face normal of the first three corners.
        const double ax = p[1].x - p[0].x, ay = p[1].y - p[0].y, az = p[1].z - p[0].z;
        const double bx = p[2].x - p[0].x, by = p[2].y - p[0].y, bz = p[2].z - p[0].z;
        double fx = ay * bz - az * by, fy = az * bx - ax * bz, fz = ax * by - ay * bx;
        const double length = std::sqrt(fx * fx + fy * fy + fz * fz);
        if (length > 0) {
            fx /= length;
            fy /= length;
            fz /= length;
        }
        // Fan triangulation from corner 0: a quad gives (0,1,2) and (0,2,3).
        for (int k = 0; k + 2 < n; ++k) {
            const int corners[3] = {0, k + 1, k + 2};
            for (int c : corners)
                out.I32(table.Index(p[c].x, -p[c].y, -p[c].z));
            for (int c : corners) {
                out.I32(Fixed16(poly.U()[c]));
                // V is flipped: v = 0.25 is written as Fixed16(0.75) = 49152.
                out.I32(Fixed16(1.0 - poly.V()[c]));
            }
            // Flags the first triangle of the face (k == 0) and its last (k + 3 == n). A plain
            // triangle has both set.
            out.I32(k == 0 ? 1 : 0);
            out.I32(1);
            out.I32(k + 3 == n ? 1 : 0);
            out.I32(0);
            out.I32(poly.groupId);
            for (int c : corners) {
                out.F32(nrm[c].x);
                out.F32(-nrm[c].y);
                out.F32(-nrm[c].z);
            }
            out.F32(static_cast<float>(fx));
            out.F32(static_cast<float>(-fy));
            out.F32(static_cast<float>(-fz));
        }
        // Keeps the group ids of the last two faces written, for the material word after the
        // matrices.
        previousMaterial = lastMaterial;
        lastMaterial = poly.groupId;
        ++counted;
    }
    Identity(out, 4);
    Identity(out, 4);
    // The rule of the application's own files: -2 when the part's last two faces differ.
    out.I32(counted >= 2 && previousMaterial != lastMaterial ? -2 : lastMaterial);
    out.I32(static_cast<int32_t>(table.Entries().size()));
    for (const auto& v : table.Entries())
        for (float f : v)
            out.F32(f);
}

// Holds one 0/1 flag per channel, indexed in kCvProjectChannels order.
struct MaterialOut {
    int active[5] = {};
    std::vector<std::string> files;  // the path list entries of the material's active channels
};

}  // namespace

// Builds the whole file in memory, then copies it to the stream. Returns 1 on success and 0 when
// the model or stream is missing, the path does not fit, a channel path is too long, or the stream
// takes fewer bytes. The last of these can happen after part of the file was written.
int CvProjectFileFormat::Write(CvModel* model, const char* options, Progress* progress, void* extra) {
    CvIO* stream = GetStream();
    if (!model || !stream || !stream->IsOpen())
        return 0;
    // extra, when given, names the file as recorded inside it; otherwise the stream's own URL is
    // used.
    const UIString target = extra ? *static_cast<const UIString*>(extra) : stream->GetURL();
    const std::string path = target.Text() ? target.Text() : "";
    // Rejecting a length equal to the field as well keeps at least one zero byte at the end of the
    // path field.
    if (path.size() >= static_cast<size_t>(kCvProjectPathField))
        return 0;  // a cut path would name another file
    // The path list is on by default and turned off by an option string starting with 'p'. When it
    // is off, existing channel files are ignored, saved images get bare names, and no list is
    // written.
    const bool pathList = !(options && options[0] == 'p');
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    // Pictures go where this file is written (the stream may reach the folder through a descriptor
    // while extra names it as the application finds it); the file names them as extra does.
    const UIString url = stream->GetURL();
    const std::string written = url.Text() ? url.Text() : "";
    const size_t cut = written.find_last_of('/');
    const std::string writeFolder = cut == std::string::npos ? "" : written.substr(0, cut + 1);
    // base is the file name without folder or extension: "/a/b/scene.prj" gives "scene".
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos)
        base.erase(dot);

    // Parts without faces are neither counted nor written, so the header count matches the part
    // records that follow.
    int partsWithFaces = 0;
    for (int n = 0; n < model->GetPartCount(); ++n)
        if (CvMesh* mesh = model->GetPart(n); mesh && mesh->GetFaceCount() > 0)
            ++partsWithFaces;
    const int materials = model->GetMaterialCount();
    if (progress)
        progress->SetLimit(partsWithFaces + materials + 2);

    CvProjectBytes out;
    out.Fixed(kCvProjectTitle, 32);
    out.Fixed(kCvProjectVersion, 8);
    out.F32(0.0f);
    out.F32(0.0f);
    out.I32(partsWithFaces);
    out.I32(materials);
    out.I32(0);
    out.I32(0);
    out.I32(3);
    out.Fixed(path, kCvProjectPathField);
    // The header sums cover every word so far. They go through U32, so they themselves feed the
    // running sums that Trailer writes.
    const uint32_t headerSum = out.Sum(), headerXor = out.Xor();
    out.U32(headerSum);
    out.U32(headerXor);
    if (progress)
        progress->AddValue(1);

    for (int n = 0; n < model->GetPartCount(); ++n) {
        CvMesh* mesh = model->GetPart(n);
        if (mesh && mesh->GetFaceCount() > 0)
            WritePart(out, mesh, mesh->GetName() ? mesh->GetName() : "");
        if (progress)
            progress->AddValue(1);
    }

    // One entry is kept per material so that the path list, written after all material records,
    // follows material order.
    std::vector<MaterialOut> lists(static_cast<size_t>(materials));
    int flags = 0;
    for (int i = 0; i < materials; ++i) {
        std::unique_ptr<CvMaterial> stand;
        CvMaterial* m = model->GetMaterial(i, 0);
        // A missing material is written from a temporary CvMaterial(i), freed at the end of the
        // iteration.
        if (!m) {
            stand = std::make_unique<CvMaterial>(i);
            m = stand.get();
        }
        MaterialOut& mo = lists[static_cast<size_t>(i)];
        for (int c = 0; c < 5; ++c) {
            const char* channel = kCvProjectChannels[c].name;
            UIString file;
            m->GetChannelFile(file, channel);
            // With the path list on, an existing channel file is used as is. Otherwise the
            // channel's image is saved as TGA.
            if (file.Length() > 0 && pathList) {
                mo.active[c] = 1;
            } else if (CvImage* image = m->GetChannelImage(channel)) {
                char name[64];
                // Material 3's Bump channel becomes "M3BM0.tga", or "scene-M3BM0.tga" when the
                // path list is on.
                std::snprintf(name, sizeof name, "M%d%cM0.tga", i, kCvProjectChannels[c].letter);
                const std::string file = (pathList ? base + "-" : "") + name;
                const std::string saved = folder + file;
                // The image goes into the stream's folder, while the channel file records it under
                // the target's folder.
                if (ImageIOSave(image, UIString((writeFolder + file).c_str()), "TGA", nullptr)) {
                    mo.active[c] = 1;
                    if (pathList)
                        m->SetChannelFile(channel, UIString(saved.c_str()));
                }
            }
            if (mo.active[c] && pathList) {
                m->GetChannelFile(file, channel);
                // A path that is too long ends the write before anything reaches the stream.
                if (file.Length() > kCvProjectMaxPathText)
                    return 0;
                mo.files.push_back(file.Text());
            }
        }
        // The size of the material's first image that loads.
        int width = 0, height = 0;
        // Only the first channel naming a file is tried. If its image does not load, width and
        // height stay 0.
        for (const CvProjectChannel& ch : kCvProjectChannels) {
            UIString file;
            m->GetChannelFile(file, ch.name);
            if (file.Length() == 0)
                continue;
            if (auto image = ImageIOCreateImage(file, m->GetBaseFolder())) {
                width = image->GetWidth();
                height = image->GetHeight();
            }
            break;
        }
        out.I32(1);
        out.I32(m->GetFlags());
        out.I32(5);
        for (int c = 0; c < 5; ++c) {
            const char* channel = kCvProjectChannels[c].name;
            // Channel indices 0, 2 and 4 are DiffuseColor, Ambient and Opacity.
            const bool coloured = c == 0 || c == 2 || c == 4;  // diffuse, ambient, opacity
            out.I32(mo.active[c]);
            out.Fixed(channel, 32);
            out.I32(256);
            out.I32(0);
            out.I32(coloured ? m->GetChannelColour(channel) : 0);
            out.I32(256);
            out.I32(c);
        }
        out.Fixed(m->GetName() ? m->GetName() : "", 32);
        out.I32(width);
        out.I32(height);
        out.F32(1.0f);
        out.I32(0);
        out.I32(256);
        out.I32(1);
        for (int a : mo.active)
            out.I32(a);
        for (int k = 0; k < 3; ++k)
            out.I32(0);
        out.Fixed("Base Layer", 32);
        out.I32(256);
        // ORs together the flags of all materials, for the word written after the records.
        flags |= m->GetFlags();
        if (progress)
            progress->AddValue(1);
    }

    out.I32(25000);
    out.I32(50000);
    out.I32(flags);
    out.I32(0);
    out.I32(62);
    out.I32(6);
    Identity(out, 3);
    Identity(out, 3);
    out.F32(1.0f);
    out.I32(0);
    out.I32(0);
    out.I32(0);
    out.I32(pathList ? 1 : 0);
    // A non-empty text is its length plus one, then its bytes and a single zero byte. "a.tga"
    // gives 6 and then six bytes. An empty text is just a 0 word.
    auto text = [&](const std::string& s) {
        if (s.empty()) {
            out.I32(0);
            return;
        }
        out.I32(static_cast<int32_t>(s.size() + 1));
        out.Fixed(s, s.size() + 1);
    };
    // The list is one empty entry, then for each material every file followed by an empty entry,
    // then an empty entry closing that material.
    if (pathList) {
        text("");
        for (const MaterialOut& mo : lists) {
            for (const std::string& f : mo.files) {
                text(f);
                text("");
            }
            text("");
        }
    }
    out.I32(0);
    // The two trailer words sum every whole word before them but are not counted themselves.
    out.Trailer();

    const std::vector<uint8_t>& data = out.Data();
    // Writes in pieces of at most 1 MiB so each length fits the int that Write takes. A short
    // write returns 0.
    for (size_t at = 0; at < data.size();) {
        const int n = static_cast<int>(std::min<size_t>(data.size() - at, 1 << 20));
        if (stream->Write(data.data() + at, n) != n)
            return 0;
        at += static_cast<size_t>(n);
    }
    if (progress)
        progress->AddValue(1);
    return 1;
}

int CvRegisterProjectFileFormat() {
    // Passes on whatever ModelIORegisterFormat returns.
    return ModelIORegisterFormat(new CvProjectFileFormat);
}
