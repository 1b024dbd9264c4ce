// The LWOB object writer: every mesh's points merged into one list, surface names, polygons with
// their surface numbers and version-5 surfaces; texture coordinates in a ".uv" text file beside the
// object or in UVIM/UVCV chunks.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "lwo_module.h"
#include "lwo_writer.h"
#include "ox_api.h"
#include "ox_convert.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_scene.h"
#include "ox_texexport.h"
#include "savefile.h"
#include "windows.h"

namespace {

// Largest point count written: the point indexes in POLS go out as two-byte numbers.
constexpr int kLargestPointCount = 65536;
// Passed to the conversion as its largestFace.
constexpr int kLargestFaceRequest = 200;
constexpr int kLargestPolygon = 0x3FF;
constexpr int kPathBytes = 4096;
// Material property asked for a texture file name in ImageName.
constexpr int kTextureFileName = 204;

constexpr char16_t kTooManyPoints[] =
    u"File can't be exported to LWO 5.6.The maximum number of points in a LightWave object file is 65,536\n"
    u"This is an inherient limitation of this current format.";

// Each line ends in CR LF.
void AppendLine(std::string* text, const std::string& line) {
    *text += line;
    *text += "\r\n";
}

// "%f" in the "C" locale.
std::string Fixed(float value) {
    // to_chars ignores the locale, so the separator is always '.'. Six decimals match "%f", and a
    // failed conversion still writes "0.000000".
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                            std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(buffer, end) : std::string("0.000000");
}

}  // namespace

// Size of points_, or 0 before the list exists.
int TLWOWriter::PointCount() const { return points_ ? points_->GetCount() : 0; }

// Converts every scene node, or only node_ when one is set, into meshes. Each face is appended as
// an LwobPolygon to the list from firstPolygon_ to lastPolygon_, counted in polygonCount_. Corner
// positions go through points_->Add, whose reported id is the index a corner stores. Everything
// stops once Failed() is true.
void TLWOWriter::GatherPolygons() {
    ox_LIST* nodes = scene_->View(ox_SCENE::kViewNodes);
    const bool wantUV = saveUV_ || saveUVIM_;
    for (int i = 0; nodes && points_ && i < nodes->GetCount() && !Failed(); ++i) {
        auto* node = static_cast<ox_NODE*>(nodes->Get(i));
        if (!node || (node_ && node != node_))
            continue;
        NoteDropped(node);
        ox_CONVERT request{};
        request.size = sizeof request;
        request.caller = 1;
        request.largestFace = kLargestFaceRequest;
        // Whole-scene exports ask for world-space geometry, while a single node keeps its own
        // space. Texture coordinates are asked for only when some UV output is on.
        request.flags = (node_ ? 0u : static_cast<uint32_t>(kOxConvWorldSpace)) |
                        (wantUV ? static_cast<uint32_t>(kOxConvTexCoords) : 0u);
        if (!node->Convert(&request)) {
            // A node asked for alone that cannot be converted leaves nothing to save.
            if (node_)
                Fail("Lightwave export: the node gave no polygons to write");
            continue;
        }
        NoteUncut(node, request);
        ox_MESH* meshes[1] = {request.resultMesh};
        const int listed = request.resultList ? request.resultList->GetCount() : 0;
        // The loop starts at -1 to take resultMesh before the meshes of resultList.
        for (int m = -1; m < listed && !Failed(); ++m) {
            ox_MESH* mesh = m < 0 ? meshes[0] : static_cast<ox_MESH*>(request.resultList->Get(m));
            if (!mesh)
                continue;
            const bool hasUV = wantUV && mesh->texCoords && mesh->texCoordCount > 0 && mesh->texFaces;
            for (int f = 0; f < mesh->faceCount; ++f) {
                const int n = mesh->FaceLength(f);
                // A failure also stops the outer loops through Failed(); polygons already listed
                // stay.
                if (n < 0 || n > kLargestPolygon) {
                    Fail("Lightwave export: face %d has %d corners, more than a polygon can hold (1023)", f, n);
                    break;
                }
                auto* polygon = static_cast<LwobPolygon*>(Zeroed(sizeof(LwobPolygon)));
                auto* indexes = n ? static_cast<int32_t*>(Zeroed(sizeof(int32_t) * static_cast<size_t>(n))) : nullptr;
                if (!polygon || (n && !indexes)) {
                    Fail("Lightwave export: out of memory for the polygons");
                    break;
                }
                polygon->count = static_cast<uint16_t>(n);
                polygon->points = indexes;
                polygon->tag = TagOf(mesh, f);
                const int32_t* corners = mesh->faces[f];
                for (int k = 0; k < n; ++k) {
                    const int p = corners[k];
                    // A corner with an out-of-range point index is written at the origin rather
                    // than dropped, so the polygon keeps n corners.
                    const ox_VECTOR point = p >= 0 && p < mesh->vertexCount ? mesh->vertices[p] : ox_VECTOR{0, 0, 0};
                    int id = 0;
                    points_->Add(&point, &id);
                    indexes[k] = id;
                }
                const int32_t* texFace = hasUV ? mesh->texFaces[f] : nullptr;
                if (texFace && n) {
                    polygon->uv = static_cast<float*>(Zeroed(sizeof(float) * 2 * static_cast<size_t>(n)));
                    for (int k = 0; polygon->uv && k < n; ++k) {
                        const int t = texFace[k];
                        if (t < 0 || t >= mesh->texCoordCount)
                            continue;
                        polygon->uv[2 * k] = mesh->texCoords[2 * t];
                        // v is flipped for output: a mesh v of 0.25 is stored as 0.75.
                        polygon->uv[2 * k + 1] = 1 - mesh->texCoords[2 * t + 1];
                    }
                }
                // Appending at the tail keeps polygons in gather order, which is the numbering
                // used by UVCV and the .uv file.
                if (lastPolygon_)
                    lastPolygon_->next = polygon;
                else
                    firstPolygon_ = polygon;
                lastPolygon_ = polygon;
                ++polygonCount_;
            }
        }
        // Conversion results are released per node, once their data has been copied into points_
        // and the polygon list.
        node->ReleaseConversion(&request);
    }
}

void TLWOWriter::WriteLwobPoints() {
    LwoChunkRecord chunk;
    out_.BeginChunk(&chunk, "PNTS");
    for (const ox_POINTNODE* p = points_->GetFirst(); p; p = p->next)
        out_.WriteVEC12(p->v[0], p->v[2], p->v[1]);
    out_.EndChunk(chunk);
}

void TLWOWriter::WriteLwobPolygons() {
    LwoChunkRecord chunk;
    out_.BeginChunk(&chunk, "POLS");
    for (const LwobPolygon* polygon = firstPolygon_; polygon; polygon = polygon->next) {
        out_.WriteU2(polygon->count);
        // Corners go out in reverse, flipping the winding: a triangle 0, 1, 2 is written 2, 1, 0.
        // UVCV and the .uv text reverse the same way, so each UV stays with its corner.
        for (int k = polygon->count - 1; k >= 0; --k)
            out_.WriteU2(static_cast<uint32_t>(polygon->points[k]));
        // Surface numbers count from 1 in SRFS order; a polygon without a tag takes surface 1.
        out_.WriteU2(polygon->tag ? static_cast<uint32_t>(polygon->tag->index + 1) : 1);
    }
    out_.EndChunk(chunk);
}

// An untextured tag gives "NULL". Otherwise the exported picture's text is used, then an unloaded
// texture's file name, then the material's texture file property without its folder. Failing all
// of these, "NULL" is returned.
std::string TLWOWriter::ImageName(const LwoWriteTag* tag) const {
    if (!tag->textured)
        return "NULL";
    if (const ox_TEXEXPORTENTRY* entry = EntryOf(tag->material->GetChannelPicture(0)))
        return ExportedText(entry);
    if (std::string unloaded = UnloadedTextureName(tag->material, 0); !unloaded.empty())
        return unloaded;
    char name[kPathBytes] = {};
    if (!tag->material->GetProperty(kTextureFileName, name) || !name[0])
        return "NULL";
    // Only the part after the last backslash is kept; a name without one is returned whole.
    const char* last = std::strrchr(name, '\\');
    return last ? last + 1 : name;
}

bool TLWOWriter::AnyTextured() const {
    for (int i = 0; tags_ && i < tags_->GetCount(); ++i)
        if (static_cast<LwoWriteTag*>(tags_->Get(i))->textured)
            return true;
    return false;
}

// UVIM holds one image name per surface, in tag order. UVCV holds each polygon's number and corner
// count, then per corner in POLS order u, v and a zero. A polygon without UVs writes zeros.
void TLWOWriter::WriteUVChunks() {
    LwoChunkRecord chunk;
    out_.BeginChunk(&chunk, "UVIM");
    for (int i = 0; i < tags_->GetCount(); ++i)
        out_.WriteS0(ImageName(static_cast<LwoWriteTag*>(tags_->Get(i))).c_str());
    out_.EndChunk(chunk);
    out_.BeginChunk(&chunk, "UVCV");
    uint32_t k = 0;
    for (const LwobPolygon* polygon = firstPolygon_; polygon; polygon = polygon->next, ++k) {
        out_.WriteU4(k);
        out_.WriteU4(polygon->count);
        for (int c = polygon->count - 1; c >= 0; --c) {
            out_.WriteF4(polygon->uv ? polygon->uv[2 * c] : 0);
            out_.WriteF4(polygon->uv ? polygon->uv[2 * c + 1] : 0);
            out_.WriteU4(0);
        }
    }
    out_.EndChunk(chunk);
}

// Builds the .uv text in this order: a 2, the surface count, the surface names, the image names
// and the polygon count. Then each polygon's number and corner count come with one "u v 0" line
// per corner in POLS order. Last, each surface gets a 4 and four fixed triples.
std::string TLWOWriter::UViewText() {
    std::string text;
    AppendLine(&text, "2");
    const int tags = tags_->GetCount();
    AppendLine(&text, std::to_string(tags));
    for (int i = 0; i < tags; ++i)
        AppendLine(&text, static_cast<LwoWriteTag*>(tags_->Get(i))->name);
    for (int i = 0; i < tags; ++i) {
        AppendLine(&text, ImageName(static_cast<LwoWriteTag*>(tags_->Get(i))));
    }
    AppendLine(&text, std::to_string(polygonCount_));
    size_t k = 0;
    for (const LwobPolygon* polygon = firstPolygon_; polygon; polygon = polygon->next, ++k) {
        AppendLine(&text, std::to_string(k) + " " + std::to_string(polygon->count));
        for (int c = polygon->count - 1; c >= 0; --c) {
            const float u = polygon->uv ? polygon->uv[2 * c] : 0, v = polygon->uv ? polygon->uv[2 * c + 1] : 0;
            AppendLine(&text, Fixed(u) + " " + Fixed(v) + " 0");
        }
    }
    for (int i = 0; i < tags; ++i) {
        AppendLine(&text, "4");
        for (int j = 0; j < 3; ++j)
            AppendLine(&text, "0.000000 0.000000 0.000000");
        AppendLine(&text, "1.000000 1.000000 1.000000");
    }
    return text;
}

// The path comes from target_, or else from the stream's file name, with the extension replaced by
// ".uv". It returns 0 when no name is known. With companions_ set, path and text are handed over
// instead of written.
int TLWOWriter::WriteUViewFile() {
    std::string path = target_;
    if (path.empty()) {
        char name[kPathBytes] = {};
        if (!stream_->GetFileNameA(name, sizeof name) || !name[0])
            return 0;
        path = name;
        // A name that fills the buffer may be cut short, so it is refused.
        if (path.size() >= sizeof name - 1)
            return Fail("Lightwave export: the object's file name is too long for its \".uv\" file");
    }
    for (char& c : path)
        if (c == '\\')
            c = '/';
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // Only a dot after the last separator starts an extension. "C:/a.b/model" becomes
    // "C:/a.b/model.uv", while "C:/a/model.lwo" becomes "C:/a/model.uv".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.erase(dot);
    path += ".uv";
    std::string text = UViewText();
    if (companions_) {
        companions_->push_back({std::move(path), std::move(text)});
        return 1;
    }
    std::string error;
    // Like the object itself, the file takes its name only once it is complete; one that cannot
    // be written is left out.
    return savefile::SaveBytes(path, text.data(), text.size(), &error);
}

// Steps run in order: tags, then polygons and points, then the point check, then PrepareTextures.
// The FORM is written next, and the .uv file only after Finish(1) succeeds. Each failure returns 0
// before anything later happens.
int TLWOWriter::WriteLWOB() {
    if (!BuildTags())
        return 0;
    // The points are counted before anything is written or any texture file is made.
    GatherPolygons();
    if (Failed())
        return 0;
    const int points = PointCount();
    // Above 65536 points the indexes would not fit two bytes; a message box is shown and nothing
    // is written.
    if (points > kLargestPointCount) {
        MessageBoxW(LwoApi()->GetMainWindow(0), kTooManyPoints, u"Error", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    PrepareTextures();
    if (Failed())
        return 0;
    LwoChunkRecord form;
    out_.BeginChunk(&form, "FORM");
    out_.WriteID("LWOB");
    // With no points the FORM holds only its LWOB id and, when asked for, the UV chunks.
    if (points > 0) {
        WriteLwobPoints();
        LwoChunkRecord names;
        out_.BeginChunk(&names, "SRFS");
        for (int i = 0; i < tags_->GetCount(); ++i)
            out_.WriteS0(static_cast<LwoWriteTag*>(tags_->Get(i))->name);
        out_.EndChunk(names);
        WriteLwobPolygons();
        for (int i = 0; i < tags_->GetCount(); ++i)
            WriteLwobSurface(static_cast<LwoWriteTag*>(tags_->Get(i)));
    }
    // Texture coordinates go out for a texture whose picture did not load as for a loaded one.
    const bool textured = textures_ || AnyTextured();
    // Needs a texture collected by PrepareTextures or a textured tag whose picture did not load.
    if (saveUVIM_ && textured)
        WriteUVChunks();
    out_.EndChunk(form);
    if (!Finish(1))
        return 0;
    if (saveUV_ && textured)
        WriteUViewFile();
    return 1;
}
