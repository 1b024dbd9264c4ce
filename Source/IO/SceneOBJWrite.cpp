// The OBJ writer.
#include "SceneOBJ.h"

#include "CvActor.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "ModelIO.h"
#include "ObjText_internal.h"
#include "Progress.h"
#include "SafeSave_internal.h"
#include "SceneMTL.h"
#include "Shader.h"
#include "UIString.h"

#include <string>

namespace {

// Calls use(polygon) for every face of the model that has corners, part by part. A face the model
// cannot hand out is skipped; both passes of the writer see the same faces in the same order.
template <class Use>
void ForEachFace(const CvModel& model, CvPolygonLite& polygon, Use&& use) {
    for (int part = 0; part < model.GetPartCount(); ++part) {
        const CvMesh* mesh = model.GetPart(part);
        const int n = mesh ? mesh->GetFaceCount() : 0;
        CvFaceCursor cursor;
        model.FirstFaceInPart(part, &cursor);
        for (int k = 0; k < n; ++k) {
            bool ok = model.GetFaceLite(cursor, &polygon) != 0;
            while (!ok && cursor.IsValid()) {
                model.NextFaceInPart(part, cursor, &cursor);
                ok = cursor.IsValid() && model.GetFaceLite(cursor, &polygon) != 0;
            }
            if (ok && polygon.GetCornerCount() > 0)
                use(static_cast<const CvPolygonLite&>(polygon));
            model.NextFaceInPart(part, cursor, &cursor);
        }
    }
}

CvWeldRecord TextureRecord(const CvPolygonLite& polygon, int corner) {
    return CvWeldRecord(polygon.U()[corner], polygon.V()[corner], 0.0);
}

void AppendVectors(ObjTextWriter& out, const char* keyword, const CvWeldTable& table, int components) {
    std::string& text = out.Text();
    const int count = table.GetCount();
    for (int k = 0; k < count; ++k) {
        const CvWeldRecord r = table.GetRecord(k);
        text += keyword;
        for (int c = 0; c < components; ++c) {
            text += ' ';
            // Texture coordinates go out with v flipped back. The file is read as floats, so each
            // value is written as the float it reads back as, with every digit that float needs.
            const float value = components == 2 && c == 1 ? static_cast<float>(1.0 - r.v[1]) : r.v[c];
            AppendOBJFloat(text, value, /*width=*/12);
        }
        text += '\n';
        out.Flush();
    }
    text += '\n';
}

// Counts, vertex lists and faces of one model; the offsets number its records after the earlier
// models' (1-based in the file).
void WriteModel(ObjTextWriter& out, CvModel& model, Progress* progress, int64_t offsets[3]) {
    std::string& text = out.Text();
    UIString name;
    model.GetUIName(name);
    text += "# model:\ng ";
    AppendOBJName(text, name.Text());
    text += "\n\n";
    ProgressSetLimit(progress, 2.0 * model.GetPolygonCount());

    CvWeldTable positions(0), normals(0), uvs(0);
    // The light record: the faces' neighbours would make the mesh build its edges for nothing.
    CvPolygonLite polygon;
    int64_t faces = 0;
    ForEachFace(model, polygon, [&](const CvPolygonLite& p) {
        ++faces;
        for (int c = 0; c < p.GetCornerCount(); ++c) {
            positions.Insert(CvWeldRecord(p.Positions()[c]));
            normals.Insert(CvWeldRecord(p.Normals()[c]));
            uvs.Insert(TextureRecord(p, c));
        }
    });

    text += "# summary for object:\n#     vertices   (v)  = ";
    AppendOBJInt(text, positions.GetCount());
    text += "\n#     UV coords  (vt) = ";
    AppendOBJInt(text, uvs.GetCount());
    text += "\n#     normals    (vn) = ";
    AppendOBJInt(text, normals.GetCount());
    text += "\n#     faces      (f)  = ";
    AppendOBJInt(text, faces);
    text += "\n\n";

    text += "# vertices\n\n";
    AppendVectors(out, "v", positions, 3);
    text += "# normals\n\n";
    AppendVectors(out, "vn", normals, 3);
    text += "# texture vertices\n\n";
    AppendVectors(out, "vt", uvs, 2);

    std::string material;
    ForEachFace(model, polygon, [&](const CvPolygonLite& p) {
        if (p.shader) {
            UIString shaderName;
            p.shader->GetRootNode()->GetUIText("Name", shaderName);
            const char* now = shaderName.Text() ? shaderName.Text() : "";
            if (material != now) {
                material = now;
                text += "\nusemtl ";
                AppendOBJName(text, now);
                text += "\n\n";
            }
        }
        text += "f ";
        for (int c = 0; c < p.GetCornerCount(); ++c) {
            AppendOBJInt(text, offsets[0] + positions.Find(CvWeldRecord(p.Positions()[c])) + 1);
            text += '/';
            AppendOBJInt(text, offsets[1] + uvs.Find(TextureRecord(p, c)) + 1);
            text += '/';
            AppendOBJInt(text, offsets[2] + normals.Find(CvWeldRecord(p.Normals()[c])) + 1);
            text += ' ';
        }
        text += '\n';
        out.Flush();
    });
    offsets[0] += positions.GetCount();
    offsets[1] += uvs.GetCount();
    offsets[2] += normals.GetCount();
}

}  // namespace

int CvSceneFormatOBJ::Write(CvScene* scene, const char*, Progress* progress) {
    ClearError();
    CvIO* stream = GetStream();
    if (!scene || !stream || !stream->IsOpen())
        return Fail("no scene or no open stream");
    // The library goes beside the file the stream stands for, which a save through a temporary
    // file names.
    const UIString url = stream->GetURL();
    const std::string target = CvSaveTargetOf(url.Text() ? url.Text() : "");
    UIString baseName;
    UIString(target.c_str()).BaseName(baseName);
    const std::string libraryName = std::string(baseName.Text() ? baseName.Text() : "") + ".mtl";

    ObjTextWriter out(*stream);
    std::string& text = out.Text();
    text += "# OBJ (Wavefront) file\n";
    text += "# Output from Corvane's OBJ Saver.\n";
    text += kObjWebLine;
    text += "\nmtllib ";
    AppendOBJName(text, libraryName.c_str());
    text += "\n\n";

    // A library that cannot be written is left out; the "mtllib" line stays. Inside a save through
    // a temporary file the library takes its name only when the model does.
    const UIString libraryPath((ObjFolderOf(target) + libraryName).c_str());
    (void)CvSaveThroughTemporary(
        libraryPath, [&](CvIO& library) { return WriteOBJMaterialLibrary(scene, &library); }, nullptr);

    int64_t offsets[3] = {0, 0, 0};
    for (int i = 0; CvActor* actor = scene->GetActor(i); ++i) {
        // Lights and cameras show no model; the models after them are still written.
        if (CvModel* model = actor->GetModel())
            WriteModel(out, *model, progress, offsets);
    }
    text += "\n# end of file\n\n";
    if (!out.Finish())
        return Fail("the stream did not take all of the text");
    return 1;
}
